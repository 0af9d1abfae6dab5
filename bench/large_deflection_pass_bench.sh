#!/usr/bin/env bash
# The element pass of the large-deflection hexa8 cantilever (the nlgeom model of
# bench/peer_models.py: total Lagrangian, 10 fixed increments), per pass: each run prints the
# element seconds of its log's time summary, its element passes (Newton iterations) and the
# element seconds per pass. Given a second build folder, the two programs run in turn (paired
# runs, so that the machine's other work weighs on both alike) and the ratio of their median
# seconds per pass is printed, the first build's over the second's.
#
#   bench/large_deflection_pass_bench.sh [--threads N] [--pairs P] BUILD [REFERENCE_BUILD] [NXxNYxNZ ...]
#
# Default: 1 thread, 5 pairs, size 40x4x4. The generator of the models is the first build's
# (tests/e2e/make_examples); the reference build needs only its program.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

threads=1
pairs=5
while [ $# -gt 0 ]; do
  case "$1" in
    --threads | --pairs)
      [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] || { echo "$1 takes a count above 0." >&2; exit 2; }
      if [ "$1" = --threads ]; then threads="$2"; else pairs="$2"; fi
      shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: $0 [--threads N] [--pairs P] BUILD [REFERENCE_BUILD] [NXxNYxNZ ...]" >&2; exit 2; }
build="$1"
shift
reference=""
if [ $# -gt 0 ] && ! [[ "$1" =~ ^[0-9]+x[0-9]+x[0-9]+$ ]]; then
  reference="$1"
  shift
fi
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(40x4x4)
for size in "${sizes[@]}"; do
  [[ "$size" =~ ^[1-9][0-9]*x[1-9][0-9]*x[1-9][0-9]*$ ]] || { echo "A size is NXxNYxNZ, not '$size'." >&2; exit 2; }
done
. "$top/bench/bench_tools.sh"
bench_program_and_generator
programs=("$program")
if [ -n "$reference" ]; then
  case "$reference" in /*) ;; *) reference="$top/$reference" ;; esac
  [ -x "$reference/bin/vorbix" ] || { echo "No $reference/bin/vorbix: build it first." >&2; exit 1; }
  programs+=("$reference/bin/vorbix")
fi
command -v python3 > /dev/null || { echo "python3 writes the decks: install it first." >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/vorbix-pass-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen LC_ALL=C KIVO_PROCESSEXIT= KIVO_DEBUG=0 NUMBER_OF_PROCESSORS="$threads"
unset DISPLAY WAYLAND_DISPLAY KIVO_AUTOEXIT KIVO_MAXTHREAD
mkdir -p "$work/config" "$work/temp"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work" KIVO_TEMP="$work/temp"

# One run of program $1 on the deck in folder $2: prints "element-seconds passes".
run_once() {
  local program="$1" deck="$2" status=0
  rm -f "$deck/job.log"
  "$program" "$deck/job.xmd" -o autoexit > "$work/stdout" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "The run of $program ended with $status: $(tail -n 3 "$deck/job.log" 2>/dev/null | tr '\n' ' ')" >&2
    exit 1
  fi
  awk '/^[[:space:]]*Element:/ { seconds = $2 } /^Iter [0-9]+ / { passes++ }
       END { printf "%s %d\n", seconds, passes }' "$deck/job.log"
}

echo "Large-deflection element pass: $threads thread(s), $pairs pair(s), $(nproc) processors"
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), load at start:$(uptime | sed 's/.*load average://')"
for size in "${sizes[@]}"; do
  IFS=x read -r nx ny nz <<< "$size"
  rm -rf "$work/jobs" "$work/peer"
  "$generator" cantilever "$nx" "$ny" "$nz" "$work/jobs" > /dev/null
  for p in "${!programs[@]}"; do
    python3 "$top/bench/peer_models.py" write nlgeom "$work/jobs/cantilever_hexa8_$size/cantilever_hexa8_$size.fe" \
      "$work/deck$p" "$work/peer" > /dev/null
  done
  printf '%-10s %-4s %4s | %10s %7s %12s\n' "mesh" "pair" "prog" "element s" "passes" "ms per pass"
  : > "$work/per_pass"
  for ((pair = 1; pair <= pairs; pair++)); do
    for p in "${!programs[@]}"; do
      read -r seconds passes < <(run_once "${programs[$p]}" "$work/deck$p")
      awk -v size="$size" -v pair="$pair" -v p="$p" -v s="$seconds" -v n="$passes" -v out="$work/per_pass" 'BEGIN {
        ms = n > 0 ? 1000 * s / n : 0
        printf "%-10s %-4d %4s | %10.3f %7d %12.2f\n", size, pair, p == 0 ? "new" : "ref", s, n, ms
        print p, ms >> out }'
    done
  done
  # Medians of the milliseconds per pass of each program, and their ratio.
  for p in "${!programs[@]}"; do
    awk -v p="$p" '$1 == p { print $2 }' "$work/per_pass" | sort -g |
      awk -v name="$([ "$p" -eq 0 ] && echo "$program" || echo "${programs[1]}")" -v size="$size" \
        '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
          printf "%-10s median %.2f ms per pass: %s\n", size, m, name; print m > "/dev/stderr" }' 2>> "$work/medians"
  done
  if [ ${#programs[@]} -eq 2 ]; then
    awk -v size="$size" 'NR == 1 { a = $1 } NR == 2 { b = $1 }
      END { printf "%-10s ratio (first build over reference) %.2f\n", size, (b > 0 ? a / b : 0) }' "$work/medians"
  fi
  rm -f "$work/medians"
done
echo "load at end:  $(uptime | sed 's/.*load average://')"
