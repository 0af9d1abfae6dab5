#!/usr/bin/env bash
# The multigrid route (libhypresol.so, solver word "solver_frontal") against the direct route
# ("solver_direct") on the hexa8 cantilever of the examples, with the program of a build folder,
# headless, on 1 and 8 worker threads: wall time, peak memory and the multigrid iterations.
#
#   bench/multigrid_bench.sh [build folder] [NXxNYxNZ ...]
#
# Default sizes: 160x16x16 (about 140 000 equations) and 320x32x32 (about 1 050 000 equations).
# Needs GNU time (/usr/bin/time).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(160x16x16 320x32x32)

case "$build" in /*) ;; *) build="$top/$build" ;; esac
program="$build/bin/vorbix"
if [ ! -x "$program" ] || [ ! -f "$build/bin/libhypresol.so" ]; then
  echo "No program or multigrid library in $build/bin: build them first (targets vorbix hypresol)." >&2
  exit 1
fi
if [ ! -x /usr/bin/time ]; then
  echo "GNU time (/usr/bin/time) is needed for the peak memory." >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/vorbix-mgbench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
generator="$build/tests/e2e/make_examples"
if [ ! -x "$generator" ]; then
  generator="$work/make_examples"
  "${CXX:-c++}" -std=c++20 -O2 -I"$top/examples" "$top/examples/example_models.cpp" \
    "$top/examples/make_examples.cpp" -o "$generator"
fi

export QT_QPA_PLATFORM=offscreen LC_ALL=C KIVO_PROCESSEXIT=
unset DISPLAY WAYLAND_DISPLAY KIVO_AUTOEXIT
mkdir -p "$work/temp" "$work/config"
export KIVO_TEMP="$work/temp" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work"

printf '%-12s %12s %-15s %8s %12s %14s %8s  %s\n' "mesh" "equations" "solver" "threads" "wall (s)" "peak (MB)" "iter" "result"
for size in "${sizes[@]}"; do
  IFS=x read -r nx ny nz <<< "$size"
  model="$("$generator" cantilever "$nx" "$ny" "$nz" "$work/jobs")"
  equations=$(( 3 * (nx + 1) * (ny + 1) * (nz + 1) ))
  for word in solver_direct solver_frontal; do
    sed -i "s|<solver1>[a-z_]*</solver1>|<solver1>$word</solver1>|; s|<solver2>[a-z_]*</solver2>|<solver2>$word</solver2>|" "$model"
    for threads in 1 8; do
      status=0
      NUMBER_OF_PROCESSORS=$threads /usr/bin/time -f "%e %M" -o "$work/usage" "$program" "$model" -o autoexit \
        2> "$work/stderr" || status=$?
      read -r seconds kilobytes < <(tail -n 1 "$work/usage")
      log="${model%.xmd}.log"
      iterations="$(grep -o 'Solver iter=[0-9]*' "$log" 2>/dev/null | head -n 1 | cut -d= -f2 || true)"
      result="exit $status"
      [ "$status" -eq 0 ] || result="$result, see the log: $(tail -n 3 "$log" 2>/dev/null | tr '\n' ' ')"
      printf '%-12s %12d %-15s %8d %12s %14.1f %8s  %s\n' "$size" "$equations" "$word" "$threads" "$seconds" \
        "$(awk -v k="$kilobytes" 'BEGIN { print k / 1024 }')" "${iterations:--}" "$result"
    done
  done
done
