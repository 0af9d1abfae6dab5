#!/usr/bin/env bash
# Runs the hexa8 cantilever of the examples with the program in a build folder, headless, at
# each thread count, and prints the wall time of the run, the time its Newton iterations took
# (from the run's log) and the rest: the serial set-up before the first iteration and the end of
# the run (result writing, freeing).
#
#   bench/setup_bench.sh [build folder] [NXxNYxNZ ...]
#
# Default build folder: build; default size: 160x16x16. THREADS (default "1 8") lists the thread
# counts; REPEAT (default 1) runs each case that many times.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(160x16x16)
threads="${THREADS:-1 8}"
repeat="${REPEAT:-1}"

case "$build" in /*) ;; *) build="$top/$build" ;; esac
program="$build/bin/vorbix"
if [ ! -x "$program" ]; then
  echo "No program at $program: build it first (cmake --build $build --target vorbix)." >&2
  exit 1
fi
generator="$build/tests/e2e/make_examples"
if [ ! -x "$generator" ]; then
  echo "No example generator at $generator: build it first (cmake --build $build --target make_examples)." >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/vorbix-setup-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen LC_ALL=C KIVO_PROCESSEXIT=
unset DISPLAY WAYLAND_DISPLAY KIVO_AUTOEXIT
mkdir -p "$work/temp" "$work/config"
export KIVO_TEMP="$work/temp" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work"

printf '%-12s %8s %10s %16s %16s  %s\n' "mesh" "threads" "wall (s)" "iterations (s)" "the rest (s)" "result"
for size in "${sizes[@]}"; do
  IFS=x read -r nx ny nz <<< "$size"
  for count in $threads; do
    for ((run = 0; run < repeat; ++run)); do
      rm -rf "$work/jobs"
      model="$("$generator" cantilever "$nx" "$ny" "$nz" "$work/jobs")"
      status=0
      start=$(date +%s.%N)
      NUMBER_OF_PROCESSORS="$count" "$program" "$model" -o autoexit > /dev/null 2> "$work/stderr" || status=$?
      end=$(date +%s.%N)
      log="${model%.xmd}.log"
      # "Iter N ... runtime A/B sec": A is the iteration's wall time.
      iterations=$(sed -n 's/^Iter .* runtime \([0-9.]*\)\/.*/\1/p' "$log" 2>/dev/null | awk '{ s += $1 } END { printf "%.3f", s }')
      awk -v size="$size" -v count="$count" -v start="$start" -v end="$end" -v it="$iterations" -v status="$status" \
        'BEGIN { wall = end - start; printf "%-12s %8d %10.3f %16.3f %16.3f  exit %d\n", size, count, wall, it, wall - it, status }'
    done
  done
done
