#!/usr/bin/env bash
# The include-loop check on a small tree of its own: includes that run one way inside a folder,
# includes across folders and a build folder's copies pass; a loop of two units through their
# sources and one of three through a header each fail by folder and units.
# Usage: include_cycles_test.sh <project folder>
set -euo pipefail
project="$1"
check="$project/scripts/check-include-cycles.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

# core/: c uses b, b uses a (through the sources), nothing comes back; model/ and core/ use each
# other, which is the floors' business, not a loop of a folder.
make_tree() {
  local tree=$1
  mkdir -p "$tree/core/store" "$tree/model" "$tree/core/build"
  printf '#pragma once\nint a();\n' > "$tree/core/a.h"
  printf '#include "core/a.h"\nint a() { return 1; }\n' > "$tree/core/a.cpp"
  printf '#pragma once\nint b();\n' > "$tree/core/store/b.h"
  printf '#include "core/store/b.h"\n#include "core/a.h"\nint b() { return a(); }\n' > "$tree/core/store/b.cpp"
  printf '#pragma once\n#include "core/store/b.h"\nint c();\n' > "$tree/core/c.h"
  printf '#include "core/c.h"\n#include <vector>\nint c() { return b(); }\n' > "$tree/core/c.cpp"
  printf '#pragma once\n#include "core/c.h"\nint m();\n' > "$tree/model/m.h"
  printf '#include "model/m.h"\n' > "$tree/core/d.cpp"
  # A build folder's copies are not read.
  printf '#include "core/c.h"\n' > "$tree/core/build/a.cpp"
}

expect_pass() {
  local out
  out=$("$check" "${@}" 2>&1) || fail "a clean tree fails the check ($*): $out"
}

expect_loop() {
  local text=$1 out status=0
  shift
  out=$("$check" "$@" 2>&1) || status=$?
  [[ $status -eq 1 ]] || fail "expected status 1 for '$text', got $status: $out"
  grep -qF "$text" <<<"$out" || fail "expected '$text' in: $out"
}

make_tree "$work/clean"
expect_pass "$work/clean" core model

make_tree "$work/two"
printf '#include "core/a.h"\n#include "core/c.h"\nint a() { return c(); }\n' > "$work/two/core/a.cpp"
expect_loop "include loop in core/ (3 units): core/a core/c core/store/b" "$work/two" core model

make_tree "$work/pair"
printf '#pragma once\n#include "model/m.h"\nint n();\n' > "$work/pair/model/n.h"
printf '#include "model/m.h"\n#include "model/n.h"\nint m() { return n(); }\n' > "$work/pair/model/m.cpp"
printf '#include "model/n.h"\n#include "model/m.h"\nint n() { return m(); }\n' > "$work/pair/model/n.cpp"
expect_loop "include loop in model/ (2 units): model/m model/n" "$work/pair" core model

# A bad command line.
status=0
"$check" "$work/clean" >/dev/null 2>&1 || status=$?
[[ $status -eq 2 ]] || fail "expected status 2 without a folder, got $status"
status=0
"$check" "$work/clean" nothing >/dev/null 2>&1 || status=$?
[[ $status -eq 2 ]] || fail "expected status 2 for a folder that is not there, got $status"
echo "include-loop check: all cases as expected"
