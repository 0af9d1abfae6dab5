#!/usr/bin/env bash
# Times eight models in the program and in the peer solver CalculiX (Debian's calculix-ccx),
# run in turn (ours, peer, ours, peer, ...), and prints for each the ratio of the wall times
# ours/peer (min, median, max over the pairs), both medians in seconds, and a check that both
# gave the same answer.
#
#   bench/peer_models_bench.sh [--runs N] [--models LIST] [--keep] [build folder]
#
#   --runs N       timed pairs of each model (default 5)
#   --models LIST  the models to run, numbers and ranges: 1,2,3 or 1-6 (default 1-8); 7 and 8
#                  are the long ones (about 2 minutes and 45 s a pair), 1-6 take a minute together
#   --keep         keep the work folder with the decks and the last run's results, and say where
#   build folder   default: build
#
#   1  two hexa8 (a 2x1x1 cantilever), linear static, 1 thread: start-up
#   2  40x4x4 hexa8 cantilever, linear static, 1 thread
#   3  the same on 8 threads
#   4  40x4x4 hexa8 bar, von Mises plasticity with linear hardening, 10 increments, 8 and 1 threads
#   5  40x4x4 cantilever, large deflection (geometrically nonlinear), 10 increments, 1 thread
#   6  the same on 8 threads
#   7  80x8x8 cantilever, 10 natural frequencies (our subspace iteration, the peer's *FREQUENCY),
#      8 threads
#   8  160x16x16 cantilever, linear static, 1 and 8 threads
#
# The meshes come from the example generator (make_examples cantilever NX NY NZ: a 10 x 1 x 1
# beam along x); bench/peer_models.py writes both decks from the same mesh (E = 210000, nu = 0.3,
# the same nodal loads, supports and fixed increments, the plain 2x2x2 Gauss rule in both) and
# compares the answers of the last run: a MISMATCH (more than 1 % apart) makes the exit status 1.
# Threads: ours NUMBER_OF_PROCESSORS; the peer OMP_NUM_THREADS, CCX_NPROC_EQUATION_SOLVER,
# CCX_NPROC_STIFFNESS (and NUMBER_OF_CPUS, OPENBLAS_NUM_THREADS). A run's wall time is the whole
# process (start-up, input and result files included), taken with bash's clock. The load of the
# machine (uptime) is printed at the start and at the end: other work on it moves the times.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() { sed -n '7,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2; }
runs=5
models="1-8"
keep=0
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) [ $# -ge 2 ] || usage; runs="$2"; shift 2 ;;
    --models) [ $# -ge 2 ] || usage; models="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) usage ;;
    -*) echo "Unknown option $1" >&2; usage ;;
    *) build="$1"; shift ;;
  esac
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "--runs takes a count above 0, not '$runs'." >&2; exit 2; }

# The selected model numbers, in order.
declare -A wanted=()
IFS=, read -r -a parts <<< "$models"
for part in "${parts[@]}"; do
  if [[ "$part" =~ ^([1-8])-([1-8])$ ]]; then
    for ((m = BASH_REMATCH[1]; m <= BASH_REMATCH[2]; ++m)); do wanted[$m]=1; done
  elif [[ "$part" =~ ^[1-8]$ ]]; then
    wanted[$part]=1
  else
    echo "--models takes model numbers 1 to 8 and ranges such as 1-6, not '$part'." >&2
    exit 2
  fi
done

case "$build" in /*) ;; *) build="$top/$build" ;; esac
program="$build/bin/vorbix"
if [ ! -x "$program" ]; then
  echo "No program at $program: build it first (cmake --build $build --target vorbix)." >&2
  exit 1
fi
peer="$(command -v ccx || true)"
if [ -z "$peer" ]; then
  echo "No peer solver ccx on the PATH: install the Debian package calculix-ccx." >&2
  exit 1
fi
command -v python3 > /dev/null || { echo "python3 writes the decks: install it first." >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/vorbix-peer-models-XXXXXX")"
if [ "$keep" = 1 ]; then
  trap 'echo "Decks and last results kept in $work"' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi

# The generator of the meshes: the build's own when there is one, else compiled here.
generator="$build/tests/e2e/make_examples"
if [ ! -x "$generator" ]; then
  generator="$work/make_examples"
  "${CXX:-c++}" -std=c++20 -O2 -I"$top/examples" "$top/examples/example_models.cpp" \
    "$top/examples/make_examples.cpp" -o "$generator"
fi

export QT_QPA_PLATFORM=offscreen LC_ALL=C KIVO_PROCESSEXIT=
unset DISPLAY WAYLAND_DISPLAY KIVO_AUTOEXIT KIVO_DEBUG KIVO_V4 KIVO_SW KIVO_MAXTHREAD OPENBLAS_NUM_THREADS \
  OMP_NUM_THREADS NUMBER_OF_PROCESSORS CCX_NPROC_EQUATION_SOLVER CCX_NPROC_STIFFNESS NUMBER_OF_CPUS
mkdir -p "$work/temp" "$work/config"
export KIVO_TEMP="$work/temp" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work"

# model number, label, kind of peer_models.py, mesh, thread counts
table=(
  "1|start-up, linear|linear|2x1x1|1"
  "2|cantilever, linear|linear|40x4x4|1"
  "3|cantilever, linear|linear|40x4x4|8"
  "4|bar, plastic, 10 inc|plastic|40x4x4|8 1"
  "5|cantilever, nlgeom, 10 inc|nlgeom|40x4x4|1"
  "6|cantilever, nlgeom, 10 inc|nlgeom|40x4x4|8"
  "7|10 modes, subspace|modal|80x8x8|8"
  "8|cantilever, linear|linear|160x16x16|1 8"
)

# The mesh file of a size, made once.
mesh() {
  local nx ny nz
  IFS=x read -r nx ny nz <<< "$1"
  if [ ! -f "$work/meshes/cantilever_hexa8_$1/cantilever_hexa8_$1.fe" ]; then
    "$generator" cantilever "$nx" "$ny" "$nz" "$work/meshes" > /dev/null
  fi
  echo "$work/meshes/cantilever_hexa8_$1/cantilever_hexa8_$1.fe"
}

# Runs one command, its output into a file; sets `seconds` (wall) and returns its status.
timed() {
  local out="$1"
  shift
  local start="$EPOCHREALTIME" status=0
  "$@" > "$out" 2>&1 || status=$?
  seconds=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f", b - a }')
  return "$status"
}

# min, median and max of numbers, one a line.
spread() { sort -g | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
  printf "%s %s %s\n", v[1], m, v[NR] }'; }

version="$({ "$peer" -v 2>&1 || true; } | grep -o -m 1 'Version [0-9.]*' || echo "version unknown")"
echo "Peer benchmark: ours $program, peer $peer ($version)"
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) processors, $runs timed pair(s) a model, models $models"
echo "load at start:$(uptime | sed 's/.*load average://')"
echo
printf '%-2s %-26s %-9s %6s %3s | %8s %8s | %5s %6s %5s | %s\n' "#" "model" "mesh" "nodes" "thr" "ours s" "peer s" \
  "min" "median" "max" "check: ours / peer"
failed=0
for row in "${table[@]}"; do
  IFS='|' read -r number label kind size threads <<< "$row"
  [ -n "${wanted[$number]:-}" ] || continue
  fe="$(mesh "$size")"
  IFS=x read -r nx ny nz <<< "$size"
  nodes=$(( (nx + 1) * (ny + 1) * (nz + 1) ))
  for t in $threads; do
    dir="$work/m$number-${t}t"
    python3 "$top/bench/peer_models.py" write "$kind" "$fe" "$dir/ours" "$dir/peer"
    ours_times=() peer_times=() ratios=() problem=""
    for ((r = 1; r <= runs; ++r)); do
      if ! timed "$dir/ours.out" env NUMBER_OF_PROCESSORS="$t" "$program" "$dir/ours/job.xmd" -o autoexit; then
        problem="ours failed: $(tail -n 2 "$dir/ours/job.log" 2> /dev/null | tr '\n' ' ')"
        break
      fi
      ours_times+=("$seconds")
      if ! timed "$dir/peer.out" env -C "$dir/peer" OMP_NUM_THREADS="$t" CCX_NPROC_EQUATION_SOLVER="$t" \
          CCX_NPROC_STIFFNESS="$t" NUMBER_OF_CPUS="$t" OPENBLAS_NUM_THREADS="$t" "$peer" -i job ||
          grep -q '\*ERROR' "$dir/peer.out"; then
        problem="peer failed: $(grep -m 1 -A 1 '\*ERROR' "$dir/peer.out" | tr '\n' ' ')"
        break
      fi
      peer_times+=("$seconds")
      ratios+=("$(awk -v a="${ours_times[-1]}" -v b="$seconds" 'BEGIN { printf "%.4f", a / b }')")
    done
    if [ -n "$problem" ]; then
      printf '%-2s %-26s %-9s %6d %3s | %s\n' "$number" "$label" "$size" "$nodes" "$t" "$problem"
      failed=1
      continue
    fi
    read -r _ ours_median _ < <(printf '%s\n' "${ours_times[@]}" | spread)
    read -r _ peer_median _ < <(printf '%s\n' "${peer_times[@]}" | spread)
    read -r low middle high < <(printf '%s\n' "${ratios[@]}" | spread)
    verdict="$(python3 "$top/bench/peer_models.py" check "$kind" "$dir/ours" "$dir/peer" 2>&1)" || failed=1
    printf '%-2s %-26s %-9s %6d %3s | %8.3f %8.3f | %5.2f %6.2f %5.2f | %s\n' "$number" "$label" "$size" "$nodes" "$t" \
      "$ours_median" "$peer_median" "$low" "$middle" "$high" "$verdict"
  done
done
echo
echo "load at end:  $(uptime | sed 's/.*load average://')"
echo "ratio = our wall time / the peer's, pair by pair (below 1: ours is faster); seconds are medians."
exit "$failed"
