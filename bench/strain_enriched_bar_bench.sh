#!/usr/bin/env bash
# The plastic bar of bench/peer_models.py (a sliding support at x = 0, an axial traction raised past
# yield in 10 fixed increments) meshed in tetra4 (each hexa8 of the generator's grid cut into six
# along its diagonal) and run in the strain-enriched mode on several thread counts, the counts in
# turn in each round (paired, so that the machine's other work weighs on all alike). Prints each
# run's wall, user and system seconds and its element seconds (the log's time summary), then per
# count the median wall and element seconds and their ratios to the first count's.
#
#   bench/strain_enriched_bar_bench.sh [--rounds R] [build folder] [NXxNYxNZ] [threads ...]
#
# Default: 5 rounds, build folder build, size 20x4x4, threads 1 4.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

rounds=5
if [ "${1:-}" = "--rounds" ]; then
  [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] || { echo "--rounds takes a count above 0." >&2; exit 2; }
  rounds="$2"
  shift 2
fi
build="${1:-build}"
shift || true
size="${1:-20x4x4}"
shift || true
[[ "$size" =~ ^[1-9][0-9]*x[1-9][0-9]*x[1-9][0-9]*$ ]] || { echo "A size is NXxNYxNZ, not '$size'." >&2; exit 2; }
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 4)
for count in "${counts[@]}"; do
  [[ "$count" =~ ^[1-9][0-9]*$ ]] || { echo "A thread count is a number above 0, not '$count'." >&2; exit 2; }
done
. "$top/bench/bench_tools.sh"
bench_program_and_generator
command -v python3 > /dev/null || { echo "python3 writes the decks: install it first." >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed for the CPU times." >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/vorbix-enriched-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen LC_ALL=C KIVO_PROCESSEXIT= KIVO_DEBUG=0
unset DISPLAY WAYLAND_DISPLAY KIVO_AUTOEXIT KIVO_MAXTHREAD
mkdir -p "$work/config" "$work/temp"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work" KIVO_TEMP="$work/temp"

bench_write_enriched_bar "$size" "$work"

echo "Strain-enriched plastic tetra4 bar $size: $rounds round(s), threads ${counts[*]}, $(nproc) processors"
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), load at start:$(uptime | sed 's/.*load average://')"
printf '%-6s %8s | %8s %8s %8s %10s  %s\n' "round" "threads" "wall s" "user s" "sys s" "element s" "result"
: > "$work/runs"
for ((round = 1; round <= rounds; round++)); do
  for count in "${counts[@]}"; do
    rm -f "$work/deck/job.log"
    status=0
    NUMBER_OF_PROCESSORS="$count" /usr/bin/time -f "%e %U %S" -o "$work/usage" "$program" "$work/deck/job.xmd" \
      -o autoexit > "$work/stdout" 2>&1 || status=$?
    read -r wall user sys < <(tail -n 1 "$work/usage")
    element=$(awk '/^[[:space:]]*Element:/ { print $2 }' "$work/deck/job.log" 2> /dev/null || true)
    result="exit $status"
    [ "$status" -eq 0 ] || result="$result: $(tail -n 3 "$work/deck/job.log" 2> /dev/null | tr '\n' ' ')"
    printf '%-6d %8d | %8.2f %8.2f %8.2f %10s  %s\n' "$round" "$count" "$wall" "$user" "$sys" "${element:-?}" "$result"
    echo "$count $wall ${element:-0}" >> "$work/runs"
  done
done
echo "median per thread count (ratio to ${counts[0]} thread(s)):"
for count in "${counts[@]}"; do
  for column in 2 3; do
    awk -v c="$count" -v k="$column" '$1 == c { print $k }' "$work/runs" | sort -g |
      awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
  done | paste -sd' ' | awk -v c="$count" '{ print c, $1, $2 }'
done | awk 'NR == 1 { w = $2; e = $3 }
  { printf "  %3d thread(s): wall %.2f s (%.2f), element %.3f s (%.2f)\n", $1, $2, (w > 0 ? $2 / w : 0), $3,
      (e > 0 ? $3 / e : 0) }'
echo "load at end:  $(uptime | sed 's/.*load average://')"
