#!/usr/bin/env bash
# The layering check on a small tree of its own: a clean tree passes; an include, a link and
# a call against the floors, a target on no floor, a cycle of links and an include against the
# rooms of elements/ or of constraints/contact/ each fail the check by name.
# Usage: layering_test.sh <project folder>
set -euo pipefail
project="$1"
check="$project/scripts/check-layering.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

# A tree of two floors: the solver calls the core, as it may.
make_tree() {
  local tree=$1
  mkdir -p "$tree/core" "$tree/solver" "$tree/build/core" "$tree/build/solver"
  printf '#pragma once\nnamespace vorbix { int coreValue(); }\n' > "$tree/core/value.h"
  printf '#include "core/value.h"\nnamespace vorbix { int coreValue() { return 1; } }\n' > "$tree/core/value.cpp"
  printf '#pragma once\nnamespace vorbix { int solverValue(); }\n' > "$tree/solver/solve.h"
  printf '#include "solver/solve.h"\n#include "core/value.h"\nnamespace vorbix { int solverValue() { return coreValue() + 1; } }\n' \
    > "$tree/solver/solve.cpp"
  printf 'add_library(core STATIC value.cpp)\n' > "$tree/core/CMakeLists.txt"
  printf 'add_library(solver STATIC solve.cpp)\ntarget_link_libraries(solver PUBLIC core)\n' > "$tree/solver/CMakeLists.txt"
}

build_tree() {
  local tree=$1 folder
  for folder in core solver; do
    rm -f "$tree/build/$folder/lib$folder.a"
    for source in "$tree/$folder"/*.cpp; do
      c++ -std=c++20 -c -I "$tree" "$source" -o "$tree/build/$folder/$(basename "$source").o"
    done
    ar rcs "$tree/build/$folder/lib$folder.a" "$tree/build/$folder"/*.o
  done
}

# The objects of a tree whose sources make the same code as the clean tree's (a changed CMake file,
# an include of a header that declares only, headers of its own): the clean tree's archives, copied,
# stand for them. Compiling each tree anew took most of this test's time.
copy_build() {
  local tree=$1
  rm -rf "$tree/build"
  cp -r "$work/clean/build" "$tree/build"
}

expect_pass() {
  local out
  out=$("$check" "$1" "$1/build" 2>&1) || fail "a clean tree fails the check: $out"
}

expect_crossing() {
  local tree=$1 text=$2 out status=0
  out=$("$check" "$tree" "$tree/build" 2>&1) || status=$?
  [[ $status -eq 1 ]] || fail "expected status 1 for '$text', got $status: $out"
  grep -qF "$text" <<<"$out" || fail "expected '$text' in: $out"
}

# A clean tree.
make_tree "$work/clean"
build_tree "$work/clean"
expect_pass "$work/clean"

# An include against the floors (only a header, no call).
make_tree "$work/include"
printf '#include "solver/solve.h"\n' >> "$work/include/core/value.cpp"
copy_build "$work/include"
expect_crossing "$work/include" "include against the floors: core/value.cpp:3 includes solver/ from core/"

# A link against the floors.
make_tree "$work/link"
printf 'target_link_libraries(core PRIVATE solver)\n' >> "$work/link/core/CMakeLists.txt"
copy_build "$work/link"
expect_crossing "$work/link" "link against the floors: core/CMakeLists.txt links core to solver"

# A call no include shows: the core declares the solver's function itself.
make_tree "$work/call"
printf 'namespace vorbix { int solverValue(); int coreTwice() { return 2 * solverValue(); } }\n' \
  >> "$work/call/core/value.cpp"
build_tree "$work/call"
expect_crossing "$work/call" "call against the floors: value.cpp.o (core) uses vorbix::solverValue() of solver"

# A target the floors do not know, defined in a floor's folder and linked by another.
make_tree "$work/unknown"
printf 'add_library(solver_helpers STATIC solve.cpp)\ntarget_link_libraries(solver PRIVATE solver_helpers)\n' \
  >> "$work/unknown/solver/CMakeLists.txt"
copy_build "$work/unknown"
expect_crossing "$work/unknown" "unknown target: solver/CMakeLists.txt defines solver_helpers, which stands on no floor"
expect_crossing "$work/unknown" "unknown target: solver/CMakeLists.txt links solver to solver_helpers, which stands on no floor"

# Two libraries of one floor that link each other: no floor is crossed, the cycle is named.
make_tree "$work/cycle"
mkdir -p "$work/cycle/analysis_data"
printf 'add_library(analysis_layout STATIC a.cpp)\nadd_library(analysis_data STATIC b.cpp)\n' \
  > "$work/cycle/analysis_data/CMakeLists.txt"
printf 'target_link_libraries(analysis_layout PUBLIC analysis_data core)\n' >> "$work/cycle/analysis_data/CMakeLists.txt"
printf 'target_link_libraries(analysis_data PUBLIC analysis_layout)\n' >> "$work/cycle/analysis_data/CMakeLists.txt"
copy_build "$work/cycle"
expect_crossing "$work/cycle" "link cycle: analysis_"

# The rooms of elements/: an include of a room further on, a file outside the rooms and a room
# the check does not know each fail by name; includes of the rooms before pass.
make_tree "$work/rooms"
mkdir -p "$work/rooms/elements/common" "$work/rooms/elements/solid" "$work/rooms/elements/pass"
printf '#pragma once\nnamespace vorbix { struct Context {}; }\n' > "$work/rooms/elements/common/context.h"
printf '#pragma once\n#include "elements/common/context.h"\n' > "$work/rooms/elements/solid/kernel.h"
printf '#pragma once\n#include "elements/solid/kernel.h"\n' > "$work/rooms/elements/pass/pass.h"
copy_build "$work/rooms"
expect_pass "$work/rooms"
printf '#include "elements/pass/pass.h"\n' > "$work/rooms/elements/solid/kernel.cpp"
printf '#pragma once\n' > "$work/rooms/elements/loose.h"
mkdir -p "$work/rooms/elements/misc"
expect_crossing "$work/rooms" "include against the rooms: elements/solid/kernel.cpp:1 includes elements/pass/ from elements/solid/"
expect_crossing "$work/rooms" "file outside the rooms: elements/loose.h stands in elements/ itself"
expect_crossing "$work/rooms" "unknown room: elements/misc/ is no room of the element floor"

# The rooms of constraints/contact/ the same way: the law including the step rules, and a file in
# the folder itself, fail by name; the step rules including the pass's header pass.
make_tree "$work/contact"
mkdir -p "$work/contact/constraints/contact/law" "$work/contact/constraints/contact/pass" \
  "$work/contact/constraints/contact/steps"
printf '#pragma once\nnamespace vorbix { int contactPass(); }\n' > "$work/contact/constraints/contact/pass/contact_pass.h"
printf '#include "constraints/contact/pass/contact_pass.h"\n' > "$work/contact/constraints/contact/steps/rules.cpp"
copy_build "$work/contact"
expect_pass "$work/contact"
printf '#pragma once\n#include "constraints/contact/steps/rules.h"\n' > "$work/contact/constraints/contact/law/law.h"
printf '#pragma once\n' > "$work/contact/constraints/contact/loose.h"
expect_crossing "$work/contact" "include against the rooms: constraints/contact/law/law.h:2 includes constraints/contact/steps/ from constraints/contact/law/"
expect_crossing "$work/contact" "file outside the rooms: constraints/contact/loose.h stands in constraints/contact/ itself"

# Without a build folder the sources alone are read; a missing folder is a bad command line.
out=$("$check" "$work/clean" 2>&1) || fail "sources-only check of a clean tree fails: $out"
status=0
"$check" "$work/missing" >/dev/null 2>&1 || status=$?
[[ $status -eq 2 ]] || fail "a missing source folder gives status $status, not 2"
echo "layering check: clean tree passes, include, link and call crossings, unknown targets and link cycles fail," \
  "and so do includes against the rooms of elements/ and of constraints/contact/"
