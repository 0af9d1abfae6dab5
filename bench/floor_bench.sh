#!/usr/bin/env bash
# How far linear static runs of the hexa8 cantilever are from what the machine could do: each
# model is run once by the program in a build folder, headless, and compared with its flop-bound
# floor, the time its factorisation and element pass would take at the rate this machine
# multiplies dense blocks on as many threads.
#
#   bench/floor_bench.sh [--threads N] [build folder] [NXxNYxNZ ...]
#
# Default: 8 threads (or NUMBER_OF_PROCESSORS), build folder build, sizes 160x16x16 200x20x20
# (300x30x30 needs about 13.5 GB: give it alone, on a machine with the memory to spare).
#
# Printed for every model: the equations, the factorisation's flops (the solver library's own
# count, from its log), the floor, the wall time and its ratio to the floor, the user and the
# system (kernel) CPU seconds and the kernel's share of the CPU, the minor page faults, the
# kernel's CPU seconds per GB of pages faulted in, and the peak memory; and the seconds of the
# factorisations (the sum of the solver library's log) and the wall time outside them, the part
# that is the program's own rather than the factorisation's.
#   floor = (factor flops + element pass flops) / rate
#   rate  = the flops per second of N threads, each multiplying blocks of the factorisation's
#           shape (dgemm, 512 x 96 times 96 x 96, one BLAS thread each, on the kernels the
#           program names for the processor) side by side, measured just before and just after
#           every model (so a busy machine lowers the floor's rate as it slows the run): the best
#           of nine rounds each time, on threads started, blocks touched and kernels warmed before
#           the first, and the better of the two times
#   element pass flops = 70,000 an element (eight Gauss points, each D B and B' D B of a hexa8)
# The solutions after the factorisation and reading and writing the files are in the wall time
# but not in the floor. Wall times move with the machine's other work (the load is printed);
# the page faults, the system time and the peak memory much less.
# The kernel's seconds per GB faulted tell the machine's price of fresh memory from the run's
# demand for it: a kernel that zeroes a page it already holds takes about 0.1-0.3 s a GB of one
# thread; a virtual machine whose host takes back the memory its guest frees, and backs it
# again only at the next touch, can take ten times that and more. The run cannot choose which:
# it can only fault in fewer pages.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

. "$top/bench/bench_tools.sh"
bench_threads_build_sizes 160x16x16 200x20x20 -- "$@"
bench_program_and_generator
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed for the CPU times and page faults." >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/vorbix-floor-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The rate of N threads multiplying blocks side by side, one BLAS thread each.
cat > "$work/rate.cpp" <<'EOF'
#include <dlfcn.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <algorithm>
#include <vector>
using Dgemm = void (*)(const char*, const char*, const int*, const int*, const int*, const double*, const double*,
                       const int*, const double*, const int*, const double*, double*, const int*, size_t, size_t);
int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 1;
  // The kernels of the processor's widest vectors, as the program names them for its BLAS.
  __builtin_cpu_init();
  const char* type = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq")
                         ? "SkylakeX"
                     : __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? "Haswell"
                     : __builtin_cpu_supports("avx")                                   ? "Sandybridge"
                                                                                       : nullptr;
  if (type != nullptr && std::getenv("OPENBLAS_CORETYPE") == nullptr) ::setenv("OPENBLAS_CORETYPE", type, 1);
  ::setenv("OPENBLAS_NUM_THREADS", "1", 1);
  void* blas = ::dlopen("libblas.so.3", RTLD_NOW);
  if (blas == nullptr) {
    std::fprintf(stderr, "no libblas.so.3\n");
    return 1;
  }
  const auto dgemm = reinterpret_cast<Dgemm>(::dlsym(blas, "dgemm_"));
  if (dgemm == nullptr) return 1;
  const int m = 512, n = 96, k = 96, repeats = 600, rounds = 9;
  // Every thread keeps its blocks and starts each round at the same moment; a round's time is from
  // that start to the last thread's end. The blocks are touched, the threads started and the
  // kernels warmed before the first round, so no round pays for them; the best of the rounds is the
  // rate, the one the run's factorisation could reach at its best moments on this machine.
  std::atomic<int> arrived{0}, round{-1};
  std::vector<std::chrono::steady_clock::time_point> ends(static_cast<size_t>(threads));
  auto work = [&](int t) {
    std::vector<double> a(static_cast<size_t>(m) * k, 1e-3), b(static_cast<size_t>(n) * k, 1e-3), c(static_cast<size_t>(m) * n, 0.0);
    const double minusOne = -1.0, one = 1.0;
    for (int r = 0; r < 20; ++r)
      dgemm("N", "T", &m, &n, &k, &minusOne, a.data(), &m, b.data(), &n, &one, c.data(), &m, 1, 1);
    for (int next = 0; next < rounds; ++next) {
      ++arrived;
      while (round.load() < next) {}
      for (int r = 0; r < repeats; ++r)
        dgemm("N", "T", &m, &n, &k, &minusOne, a.data(), &m, b.data(), &n, &one, c.data(), &m, 1, 1);
      ends[static_cast<size_t>(t)] = std::chrono::steady_clock::now();
    }
  };
  std::vector<std::thread> team;
  for (int t = 0; t < threads; ++t) team.emplace_back(work, t);
  double best = 0.0;
  for (int next = 0; next < rounds; ++next) {
    while (arrived.load() < threads * (next + 1)) {}
    const auto start = std::chrono::steady_clock::now();
    round = next;
    while (arrived.load() < threads * (next + 2) && next + 1 < rounds) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (next + 1 == rounds)
      for (std::thread& t : team) t.join();
    auto end = start;
    for (const auto& e : ends) end = std::max(end, e);
    const double seconds = std::chrono::duration<double>(end - start).count();
    const double rate = 2.0 * m * n * k * repeats * threads / seconds;
    if (rate > best) best = rate;
  }
  std::printf("%.6g\n", best);
}
EOF
"${CXX:-c++}" -std=c++20 -O2 -pthread "$work/rate.cpp" -o "$work/rate" -ldl

export QT_QPA_PLATFORM=offscreen LC_ALL=C KIVO_PROCESSEXIT= KIVO_DEBUG=0 NUMBER_OF_PROCESSORS="$threads"
unset DISPLAY WAYLAND_DISPLAY KIVO_AUTOEXIT KIVO_MAXTHREAD
mkdir -p "$work/config"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work"

echo "Floor benchmark: $program, $threads thread(s), $(nproc) processors"
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), load at start:$(uptime | sed 's/.*load average://')"
printf '%-10s %8s %9s %8s %9s %8s %6s | %8s %9s | %8s %7s %6s | %9s %6s %9s  %s\n' "mesh" "equ." "GFlop" "GFlop/s" \
  "floor s" "wall s" "x" "factor s" "outside s" "user s" "sys s" "sys %" "faults" "s/GB" "peak MB" "result"
status=0
for size in "${sizes[@]}"; do
  IFS=x read -r nx ny nz <<< "$size"
  before="$("$work/rate" "$threads")"
  rm -rf "$work/jobs" "$work/temp"
  mkdir -p "$work/temp"
  model="$("$generator" cantilever "$nx" "$ny" "$nz" "$work/jobs")"
  run=0
  KIVO_TEMP="$work/temp" /usr/bin/time -f "%e %U %S %R %M" -o "$work/usage" "$program" "$model" -o autoexit \
    > "$work/stdout" 2>&1 || run=$?
  read -r wall user sys faults kilobytes < <(tail -n 1 "$work/usage")
  after="$("$work/rate" "$threads")"
  rate="$(awk -v a="$before" -v b="$after" 'BEGIN { print (a > b ? a : b) }')"
  equations=$(grep -o -m 1 -E 'No of equations=[0-9]+' "${model%.xmd}.log" | grep -o -E '[0-9]+' || echo 0)
  flops=$(cat "$work"/temp/*.clg 2> /dev/null | grep -o -m 1 -E 'flops [0-9.e+]+' | awk '{ print $2 }' || true)
  factor=$(cat "$work"/temp/*.clg 2> /dev/null | grep -o -E 'factorisation [0-9.e+-]+ s' | awk '{ s += $2 } END { print s + 0 }')
  result="exit $run"
  if [ "$run" -ne 0 ] || [ -z "$flops" ]; then
    [ "$run" -ne 0 ] || result="no flop count in the solver's log"
    status=1
    flops=0
  fi
  awk -v size="$size" -v eq="$equations" -v fl="$flops" -v el=$((nx * ny * nz)) -v rate="$rate" -v wall="$wall" \
    -v factor="$factor" -v user="$user" -v sys="$sys" -v faults="$faults" -v kb="$kilobytes" -v result="$result" 'BEGIN {
      total = fl + 7e4 * el; floor = total / rate
      faulted = faults * 4096 / 1e9
      printf "%-10s %8d %9.0f %8.1f %9.2f %8.2f %6.2f | %8.2f %9.2f | %8.1f %7.2f %5.1f%% | %9d %6.2f %9.0f  %s\n", size, eq,
        total / 1e9, rate / 1e9, floor, wall, (floor > 0 ? wall / floor : 0), factor, wall - factor, user, sys,
        100 * sys / (user + sys + 1e-9),
        faults, (faulted > 0 ? sys / faulted : 0), kb / 1024, result }'
done
echo "load at end:  $(uptime | sed 's/.*load average://')"
echo "x = wall / floor; sys % = the kernel's share of the run's CPU time (user + system);"
echo "s/GB = the kernel's CPU seconds per GB of 4 KB pages faulted in."
exit "$status"
