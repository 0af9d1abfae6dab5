#!/usr/bin/env bash
# Modal analysis of a slender hexa8 cantilever by both eigen solvers of the program in a build
# folder (the PCGLSS library's Lanczos solution and the subspace iteration on the frontal
# solver), headless and on one worker thread: wall time, peak memory, equations and the first
# and last frequency of each run.
#
#   bench/eigen_bench.sh [build folder] [ACROSSxALONG ...]
#
# Default build folder: build; default size: 8x576 (8 x 8 cube elements across, 576 along:
# 140,211 equation slots, about 140,000 equations), 20 modes (MODES may set another count).
# NUMBER_OF_PROCESSORS may be set to use more threads. The subspace iteration writes its
# scratch files (pivot and mass rows, about 1.5 GB at the default size) beside the job, in a
# temporary folder under TMPDIR.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(8x576)
modes="${MODES:-20}"

. "$top/bench/bench_tools.sh"
bench_program_and_generator
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed for the peak memory." >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/vorbix-eigen-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen LC_ALL=C KIVO_PROCESSEXIT=
export NUMBER_OF_PROCESSORS="${NUMBER_OF_PROCESSORS:-1}"
unset DISPLAY WAYLAND_DISPLAY KIVO_AUTOEXIT KIVO_DEBUG
mkdir -p "$work/temp" "$work/config"
export KIVO_TEMP="$work/temp" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work"

printf '%-10s %-9s %10s %10s %12s  %-12s %-12s %s\n' "mesh" "solver" "equations" "wall (s)" "peak (MB)" \
  "first (Hz)" "last (Hz)" "result"
for size in "${sizes[@]}"; do
  IFS=x read -r across along <<< "$size"
  for solver in lanczos subspace; do
    model="$("$generator" modal-cantilever "$across" "$along" "$modes" "$solver" "$work/$solver")"
    log="${model%.xmd}.log"
    status=0
    /usr/bin/time -f "%e %M" -o "$work/usage" "$program" "$model" -o autoexit 2> "$work/stderr" || status=$?
    read -r seconds kilobytes < <(tail -n 1 "$work/usage")
    equations=$(grep -o -m 1 -E 'No of equations=[0-9]+' "$log" | grep -o -E '[0-9]+' || true)
    hertz=($(awk '/^Mode   Hertz/ { table = 1; next } table && NF == 4 { print $2 } table && NF != 4 { table = 0 }' "$log"))
    first="${hertz[0]:--}"
    last="${hertz[${#hertz[@]}-1]:--}"
    result="exit $status"
    [ "$status" -eq 0 ] || result="$result, see the log: $(tail -n 3 "$log" 2>/dev/null | tr '\n' ' ')"
    printf '%-10s %-9s %10s %10s %12.1f  %-12s %-12s %s\n' "$size" "$solver" "${equations:--}" "$seconds" \
      "$(awk -v k="$kilobytes" 'BEGIN { print k / 1024 }')" "$first" "$last" "$result"
    rm -rf "$work/$solver"
  done
done
