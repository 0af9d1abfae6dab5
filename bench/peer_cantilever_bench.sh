#!/usr/bin/env bash
# Runs the same hexa8 cantilever in the program and in the peer solver CalculiX (ccx, SPOOLES) at
# two mesh sizes and prints the wall times, their ratio, the peak memory of each, and the
# program's one-thread to many-thread ratio.
#
#   bench/peer_cantilever_bench.sh [build folder] [NXxNYxNZ ...]
#
# Default build folder: build; default sizes: 80x8x8 160x16x16. THREADS (default 8) is the thread
# count of the parallel runs of both programs. The peer solver comes from the Debian package
# calculix-ccx, installed here when ccx is missing (apt-get, as root); set PEER=0 to skip it.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(80x8x8 160x16x16)
threads="${THREADS:-8}"
peer="${PEER:-1}"

. "$top/bench/bench_tools.sh"
bench_program_and_generator
if [ ! -x /usr/bin/time ]; then
  echo "GNU time (/usr/bin/time, Debian package time) measures the runs: install it first." >&2
  exit 1
fi
if [ "$peer" = 1 ] && ! command -v ccx > /dev/null; then
  echo "Installing the peer solver (Debian package calculix-ccx)..." >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y calculix-ccx > /dev/null
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/vorbix-peer-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen LC_ALL=C KIVO_PROCESSEXIT=
unset DISPLAY WAYLAND_DISPLAY KIVO_AUTOEXIT KIVO_DEBUG
mkdir -p "$work/temp" "$work/config"
export KIVO_TEMP="$work/temp" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work"

# Runs a command under GNU time; sets `seconds` and `megabytes`, or fails with the tail of its log.
measure() {
  local log="$1"
  shift
  if ! /usr/bin/time -f "%e %M" -o "$work/usage" "$@" > "$log" 2>&1; then
    echo "failed: $* (see below)" >&2
    tail -n 5 "$log" >&2
    return 1
  fi
  read -r seconds kilobytes < <(tail -n 1 "$work/usage")
  megabytes=$(awk -v k="$kilobytes" 'BEGIN { printf "%.0f", k / 1024 }')
}

printf '%-11s %9s | %9s %9s %9s | %9s %9s | %9s %9s\n' "mesh" "equations" "vbx ${threads}t s" "vbx MB" "vbx 1t s" \
  "ccx ${threads}t s" "ccx MB" "vbx/ccx" "1t/${threads}t"
for size in "${sizes[@]}"; do
  IFS=x read -r nx ny nz <<< "$size"
  model="$("$generator" cantilever "$nx" "$ny" "$nz" "$work/jobs")"
  equations=$(( nx * (ny + 1) * (nz + 1) * 3 ))

  NUMBER_OF_PROCESSORS="$threads" measure "$work/vorbix.out" "$program" "$model" -o autoexit
  many=$seconds many_mb=$megabytes
  NUMBER_OF_PROCESSORS=1 measure "$work/vorbix.out" "$program" "$model" -o autoexit
  one=$seconds

  peer_s="-" peer_mb="-" ratio="-"
  if [ "$peer" = 1 ]; then
    mkdir -p "$work/peer"
    python3 "$top/bench/fe_to_ccx.py" "$model" "$work/peer/cantilever.inp"
    measure "$work/ccx.out" env -C "$work/peer" OMP_NUM_THREADS="$threads" CCX_NPROC_STIFFNESS="$threads" \
      CCX_NPROC_EQUATION_SOLVER="$threads" NUMBER_OF_CPUS="$threads" ccx -i cantilever
    peer_s=$seconds peer_mb=$megabytes
    ratio=$(awk -v a="$many" -v b="$peer_s" 'BEGIN { printf "%.2f", a / b }')
  fi
  printf '%-11s %9d | %9s %9s %9s | %9s %9s | %9s %9s\n' "$size" "$equations" "$many" "$many_mb" "$one" \
    "$peer_s" "$peer_mb" "$ratio" "$(awk -v a="$one" -v b="$many" 'BEGIN { printf "%.2f", a / b }')"
done
