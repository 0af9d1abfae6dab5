#!/usr/bin/env bash
# The project's command script (./run) with stand-in build tools that record what it asks of
# them. The README's two commands work in either order on one build tree: the test command
# configures its trees with the tests and never accepts a test run that finds no test; the
# example command builds the program without switching the tree's tests off.
# Usage: run_script_test.sh <project folder>
set -euo pipefail
project="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

mkdir -p "$work/project/scripts" "$work/tools"
cp "$project/run" "$work/project/run"
cat > "$work/project/scripts/setup.sh" <<'SCRIPT'
#!/usr/bin/env bash
exit 0
SCRIPT
cat > "$work/project/scripts/run-example.sh" <<'SCRIPT'
#!/usr/bin/env bash
echo "example $*" >> "$CALLS"
SCRIPT

# cmake: a configure keeps the tree's test switch in <tree>/tests (given, else as before, else
# the option's default ON); a build does nothing.
cat > "$work/tools/cmake" <<'SCRIPT'
#!/usr/bin/env bash
echo "cmake $*" >> "$CALLS"
[ "$1" = "--build" ] && exit 0
tree=""; switch=""
while [ $# -gt 0 ]; do
  case "$1" in
    -B) tree="$2"; shift ;;
    -DVORBIX_BUILD_TESTS=*) switch="${1#-DVORBIX_BUILD_TESTS=}" ;;
  esac
  shift
done
mkdir -p "$tree"
if [ -n "$switch" ]; then
  echo "$switch" > "$tree/tests"
elif [ ! -f "$tree/tests" ]; then
  echo ON > "$tree/tests"
fi
SCRIPT
# ctest: a tree without tests finds none, which is an error only with --no-tests=error.
cat > "$work/tools/ctest" <<'SCRIPT'
#!/usr/bin/env bash
echo "ctest $*" >> "$CALLS"
tree=""; strict=0
while [ $# -gt 0 ]; do
  case "$1" in
    --test-dir) tree="$2"; shift ;;
    --no-tests=error) strict=1 ;;
  esac
  shift
done
if [ "$(cat "$tree/tests")" != ON ]; then
  echo "No tests were found!!!"
  [ "$strict" -eq 1 ] && exit 8
fi
exit 0
SCRIPT
chmod +x "$work/tools/cmake" "$work/tools/ctest"

export PATH="$work/tools:$PATH"
export CALLS="$work/calls"

# Runs one command of the script on a fresh record of calls; fails the test when it fails.
run_command() {
  : > "$CALLS"
  (cd "$work/project" && ./run "$@" > "$work/output" 2>&1) || { cat "$work/output" >&2; fail "./run $*"; }
}

check_tests_command() {
  grep -q -- "-B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORBIX_BUILD_TESTS=ON" "$CALLS" ||
    fail "the test command does not configure build with the tests"
  [ "$(cat "$work/project/build/tests")" = ON ] || fail "build has no tests after the test command"
  local runs
  runs="$(grep -c '^ctest ' "$CALLS")"
  [ "$runs" -eq 5 ] || fail "$runs test runs instead of 5 (build, ThreadSanitizer, three AddressSanitizer)"
  if grep '^ctest ' "$CALLS" | grep -v -q -- '--no-tests=error'; then
    fail "a test run accepts finding no test"
  fi
  for tree in build build-tsan build-asan; do
    grep -q -- "^ctest --test-dir $tree " "$CALLS" || fail "no test run in $tree"
  done
  grep -q -- "-B build-asan .*-DVORBIX_ASAN=ON" "$CALLS" || fail "no AddressSanitizer tree"
  grep -q -- "--build build-asan .*--target asan_checks" "$CALLS" || fail "the AddressSanitizer tree builds more than asan_checks"
}

check_example_command() {
  ! grep -q -- "-DVORBIX_BUILD_TESTS=OFF" "$CALLS" || fail "the example command switches the tests off"
  grep -q -- "--build build .*--target vorbix quillet" "$CALLS" ||
    fail "the example command does not build both programs"
  grep -q -- "^example build ${1:-bar}\$" "$CALLS" || fail "the example command does not run the example ${1:-bar}"
}

# A tree that an earlier example command configured without tests.
mkdir -p "$work/project/build"
echo OFF > "$work/project/build/tests"
run_command tests
check_tests_command

# Example first, then the tests, on a fresh tree.
rm -rf "$work/project/build"
run_command example
check_example_command
[ "$(cat "$work/project/build/tests")" = ON ] || fail "a fresh tree configured by the example command has no tests"
run_command tests
check_tests_command

# Tests first, then the example, then the tests again: the tree keeps its tests.
rm -rf "$work/project/build"
run_command tests
run_command example
check_example_command
[ "$(cat "$work/project/build/tests")" = ON ] || fail "the example command switched the tests off"
run_command tests
check_tests_command

# The example command runs the example it is given.
run_command example heated_slab
check_example_command heated_slab

# The stand-in is faithful where it matters: the real ctest fails on a tree without tests
# when it is asked to.
mkdir -p "$work/empty"
if PATH="${PATH#"$work/tools:"}" ctest --test-dir "$work/empty" --no-tests=error > /dev/null 2>&1; then
  fail "ctest --no-tests=error accepts a tree without tests"
fi

echo "run script: both orders pass"
