#!/usr/bin/env bash
# Paired timings of two models as a user brings them from a mesher, this build against the peer
# solver CalculiX (ccx, Debian's calculix-ccx) on the same meshes. Run by hand; it is no test.
#
#   bench/user_models_bench.sh [BUILD] [RUNS]
#
# BUILD (default build) is the build folder (relative to this checkout unless absolute); RUNS
# (default 5) the timed runs of each program, taken in turn (ours, the peer's, ours ...) after one
# pair not counted. Before the timings each model's answers are compared (bench/user_models.py
# check: the plate's tip deflection within 10 %, the lug's displacements and temperatures within
# 1e-4 of the largest); a mismatch ends the script. Printed for each model and thread count: the
# median wall seconds of each, the ratio ours/peer beside its target, then our log's summary (the
# stage lines: steps, factorisations, path, equations per field; the element passes) and the
# peer's increments and iterations (its job.sta). KEEP=1 keeps the models and the runs' folders;
# MODELS (default "plate lug") the models timed.
#
#   plate  the dynamic tetra10 plate 100 x 40 x 5 of bench/linear_transient_bench.sh (4,165
#          nodes) with its tip shear of 1000 N as consistent nodal forces, one bc_nodeapplied set per
#          value, ramped over 30 implicit steps of 1e-6, both solver words direct; the peer's
#          *DYNAMIC, DIRECT with the same *CLOAD; on 1 and on 4 threads. Target: at most 0.15 of the
#          peer's time on one thread (the matrix factorised once for the 30 steps)
#   lug    a heated tetra10 lug of 12,600 nodes: the bore held at 120, a film on the top face, the
#          shank's end clamped; ours the one-job thermal-stress run, the peer's *HEAT TRANSFER,
#          STEADY STATE then *STATIC of its temperatures in one deck, and the same steps as two
#          jobs (the static job reading the heat job's temperatures, as a linear step: the faster
#          of the peer's two ways); on 1 thread. Target: at most 0.8 of the peer's time once the
#          static stage solves the displacements alone (today it also solves the temperatures)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
case "${1:-}" in -h | --help) sed -n '2,28p' "$0" >&2; exit 2 ;; esac
build="${1:-build}"
runs="${2:-5}"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "RUNS is a count above 0, not '$runs'." >&2; exit 2; }
. "$top/bench/bench_tools.sh"
bench_program_and_generator
command -v ccx > /dev/null || { echo "No ccx: install Debian's calculix-ccx (apt-get install calculix-ccx)." >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/vorbix-user-models-XXXXXX")"
[ "${KEEP:-0}" = 1 ] && echo "models and runs kept in $work" >&2 || trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen LC_ALL=C KIVO_PROCESSEXIT=
unset DISPLAY WAYLAND_DISPLAY KIVO_AUTOEXIT KIVO_DEBUG KIVO_TEMP TEMP TMPDIR

"$generator" tetra-cantilever 24 8 2 "$work/gen" > /dev/null
python3 "$top/bench/user_models.py" write plate "$work/gen/cantilever_tetra10_24x8x2/cantilever_tetra10_24x8x2.fe" \
  "$work/plate" "$work/peer_plate"
python3 "$top/bench/user_models.py" write lug "$work/lug" "$work/peer_lug"

# run_ours NAME THREADS and run_peer NAME THREADS [two]: a fresh copy of the model run in
# $work/NAME-ours, $work/NAME-peer or (the peer's two jobs, heat.inp then job.inp) $work/NAME-two;
# each prints its wall seconds.
run_ours() {
  local folder="$work/$1-ours"
  rm -rf "$folder" && cp -r "$work/$1" "$folder"
  (cd "$folder" && NUMBER_OF_PROCESSORS="$2" bench_seconds "$folder/out" "$program" job.xmd -o autoexit)
}
run_peer() {
  local folder="$work/$1-peer" source="$work/peer_$1" jobs="ccx -i job"
  if [ "${3:-}" = two ]; then
    folder="$work/$1-two" source="$work/peer_$1/two" jobs="ccx -i heat && ccx -i job"
  fi
  rm -rf "$folder" && cp -r "$source" "$folder"
  (cd "$folder" && OMP_NUM_THREADS="$2" CCX_NPROC_STIFFNESS="$2" CCX_NPROC_EQUATION_SOLVER="$2" \
    CCX_NPROC_RESULTS="$2" OPENBLAS_NUM_THREADS=1 bench_seconds "$folder/out" sh -c "$jobs")
}

# summary NAME: our log's stage lines and element passes, the peer's increments and iterations
# (of its two jobs too, where it has them).
summary() {
  grep -E '^Stage [0-9]+ \(|^  Element passes: ' "$work/$1-ours/job.log" | sed 's/^ */       ours: /'
  local sta name
  for sta in peer/job two/heat two/job; do
    [ -f "$work/$1-$sta.sta" ] || continue
    case "$sta" in peer/job) name="peer" ;; two/heat) name="peer's heat job" ;; *) name="peer's static job" ;; esac
    awk -v name="$name" 'FNR > 2 && NF >= 4 { increments++; iterations += $4 }
      END { printf "       %s: %d increments, %d iterations\n", name, increments, iterations }' "$work/$1-$sta.sta"
  done
}

# pair NAME THREADS TARGET: ours and the peer's in turn (and the peer's two jobs, where it has
# them), the first round not counted.
pair() {
  local name="$1" threads="$2" target="$3" a=() b=() c=() i t
  for i in $(seq 0 "$runs"); do
    t="$(run_ours "$name" "$threads")"
    [ "$i" = 0 ] || a+=("$t")
    t="$(run_peer "$name" "$threads")"
    [ "$i" = 0 ] || b+=("$t")
    if [ -d "$work/peer_$name/two" ]; then
      t="$(run_peer "$name" "$threads" two)"
      [ "$i" = 0 ] || c+=("$t")
    fi
  done
  local ma mb mc
  ma="$(printf '%s\n' "${a[@]}" | bench_median)"
  mb="$(printf '%s\n' "${b[@]}" | bench_median)"
  printf '%-5s %d thr | ours %8.3f s  peer %8.3f s  ours/peer %5.3f  (target %s)\n' "$name" "$threads" "$ma" "$mb" \
    "$(awk -v a="$ma" -v b="$mb" 'BEGIN { print a / b }')" "$target"
  if [ ${#c[@]} -gt 0 ]; then
    mc="$(printf '%s\n' "${c[@]}" | bench_median)"
    printf '%-5s %d thr |                 peer as two jobs %8.3f s  ours/that %5.3f  (target %s)\n' "$name" \
      "$threads" "$mc" "$(awk -v a="$ma" -v b="$mc" 'BEGIN { print a / b }')" "$target"
  fi
  summary "$name"
}

# check NAME: one run of each on 4 threads and the comparison of their answers (the peer's two
# jobs' too, where it has them).
check() {
  run_ours "$1" 4 > /dev/null
  run_peer "$1" 4 > /dev/null
  printf '%-5s check | ' "$1"
  python3 "$top/bench/user_models.py" check "$1" "$work/$1-ours" "$work/$1-peer"
  if [ -d "$work/peer_$1/two" ]; then
    run_peer "$1" 4 two > /dev/null
    printf '%-5s check | two jobs: ' "$1"
    python3 "$top/bench/user_models.py" check "$1" "$work/$1-ours" "$work/$1-two"
  fi
}

for model in ${MODELS:-plate lug}; do
  case "$model" in
    plate) check plate && pair plate 1 "<= 0.15" && pair plate 4 "none" ;;
    lug) check lug && pair lug 1 "<= 0.8" ;;
    *) echo "No model $model (plate, lug)." >&2 ;;
  esac
done
