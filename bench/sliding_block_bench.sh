#!/usr/bin/env bash
# The sliding block's wall time with this build paired against another (a build of a week ago, or
# of the day before), the runs alternating (other, this, other, this, ...), with each build's
# median, the ratio of this build's median to the other's, the files each build's run opens (counted
# by strace when it is installed: the opens of the whole run, and those of the files its memory
# budget reads, /proc/self/*, /proc/meminfo and the cgroups' memory files), and whether the two
# builds' results are the same bits.
#
#   bench/sliding_block_bench.sh [--runs N] [--threads N] OTHER_BUILD [BUILD]
#
#   --runs N      timed rounds (default 7)
#   --threads N   NUMBER_OF_PROCESSORS of the runs (default 1)
#   OTHER_BUILD   the build folder to compare with (its bin/vorbix)
#   BUILD         this build's folder (default build); its tests/e2e/make_sliding_block writes
#                 the model
#
# The model (make_sliding_block, the run of the test ContactSlide): a block of 3 x 3 x 2 hexa8
# pressed onto a base of 10 x 4 x 2 with friction (mu 0.2, a penalty of 1e5 per unit area) and
# carried 0.02 along it in 16 increments, under the sparse direct solver: its sliding increments
# solve again with the kept factorisation, some 200 solutions of the solver library in 56 Newton
# iterations. A run's time is the whole process's wall time in milliseconds. The results are
# compared past the .oub file's date of writing (its bytes 4 to 35). A run that fails ends the
# script with status 1.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

runs=7
threads=1
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || { echo "--runs takes a count above 0." >&2; exit 2; }; runs="$2"; shift 2 ;;
    --threads) [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || { echo "--threads takes a count above 0." >&2; exit 2; }; threads="$2"; shift 2 ;;
    -*) echo "Unknown option $1." >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 [--runs N] [--threads N] OTHER_BUILD [BUILD]" >&2; exit 2; }
absolute() { case "$1" in /*) echo "$1" ;; *) echo "$top/$1" ;; esac; }
other="$(absolute "$1")"
build="$(absolute "${2:-build}")"
generator="$build/tests/e2e/make_sliding_block"
for tool in "$other/bin/vorbix" "$build/bin/vorbix" "$generator"; do
  [ -x "$tool" ] || { echo "No $tool: build it first." >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$generator" "$work/model" > /dev/null
names=(other this)
programs=("$other/bin/vorbix" "$build/bin/vorbix")

# run INDEX FOLDER [strace arguments...]: the model in a fresh copy under FOLDER, by the build of
# that index; prints the milliseconds it took.
run() {
  local index="$1" folder="$2"
  shift 2
  rm -rf "$folder"
  cp -r "$work/model" "$folder"
  local start end
  start=$(date +%s%N)
  if ! (cd "$folder" && env NUMBER_OF_PROCESSORS="$threads" KIVO_PROCESSEXIT= KIVO_TEMP="$folder" \
        "$@" "${programs[$index]}" contact.xmd -o autoexit > /dev/null 2>&1); then
    echo "The run of the ${names[$index]} build failed: see $folder/contact.log" >&2
    trap - EXIT
    exit 1
  fi
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

times_other=()
times_this=()
for round in $(seq "$runs"); do
  times_other+=("$(run 0 "$work/run0")")
  times_this+=("$(run 1 "$work/run1")")
done
m_other=$(median "${times_other[@]}")
m_this=$(median "${times_this[@]}")
echo "sliding block, $threads thread(s), $runs rounds"
printf '  %-6s %8s ms median   (runs: %s)\n' other "$m_other" "${times_other[*]}"
printf '  %-6s %8s ms median   (runs: %s)\n' this "$m_this" "${times_this[*]}"
awk -v a="$m_this" -v b="$m_other" 'BEGIN { printf "  this / other = %.3f\n", a / b }'

if cmp -s <(tail -c +37 "$work/run0/contact.oub") <(tail -c +37 "$work/run1/contact.oub"); then
  echo "  results: the same bits"
else
  echo "  results: DIFFERENT"
fi

if command -v strace > /dev/null 2>&1; then
  for index in 0 1; do
    trace="$work/opens$index.txt"
    run "$index" "$work/trace$index" strace -f -qq -e trace=open,openat,creat -o "$trace" > /dev/null
    all=$(grep -c '"' "$trace" || true)
    budget=$(grep -Ec '"(/proc/self/|/proc/meminfo|/sys/fs/cgroup/[^"]*memory\.)' "$trace" || true)
    printf '  %-6s %6s files opened, %6s of them for the memory budget\n' "${names[$index]}" "$all" "$budget"
  done
else
  echo "  (no strace: the file opens are not counted; apt-get install strace)"
fi
