// Cost of one parallel region with no work, and the rate of the shared index hand-out, at
// 1, 2 and 8 threads (pool mode). Regions of two or more threads space the wake-ups of their
// first four workers by 4, 3, 2 and 1 ms, so the empty region is dominated by that spacing.
//
//   cmake -S . -B build-bench -G Ninja -DVORBIX_BUILD_BENCH=ON && cmake --build build-bench
//   build-bench/bench/parallel_bench

#include <benchmark/benchmark.h>

#include <atomic>

#include "core/parallel/parallel_region.h"
#include "core/parallel/thread_pool.h"
#include "core/run_state.h"

namespace {

using namespace vorbix;

class PoolForThreads {
 public:
  explicit PoolForThreads(int threads) {
    resetRunState();
    runState().recordStoreClearPending = 1;
    runState().workerThreadSetting = threads;
    threadSettings();
  }
  ~PoolForThreads() {
    releaseThreadPool();
    resetRunState();
  }
};

void BM_EmptyRegion(benchmark::State& state) {
  PoolForThreads pool(static_cast<int>(state.range(0)));
  const ParallelTask task = [](void*) -> uint32_t {
    int32_t worker = 0;
    nextLockedCounter(&worker);
    int32_t i = 0;
    nextParallelIndex(&i);
    return 0;
  };
  for (auto _ : state) runParallel(task, 0, 0, kLastParallelIndex, -1);
}
BENCHMARK(BM_EmptyRegion)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IndexHandOut(benchmark::State& state) {
  PoolForThreads pool(static_cast<int>(state.range(0)));
  constexpr int32_t kIndices = 1'000'000;
  std::atomic<int64_t> sum{0};
  const ParallelTask task = [&sum](void*) -> uint32_t {
    int32_t worker = 0;
    nextLockedCounter(&worker);
    int64_t local = 0;
    int32_t i = 0;
    while (nextParallelIndex(&i), i < kIndices) local += i;
    sum += local;
    return 0;
  };
  for (auto _ : state) runParallel(task, 0, 0, kLastParallelIndex, kIndices);
  benchmark::DoNotOptimize(sum.load());
  state.SetItemsProcessed(state.iterations() * kIndices);
}
BENCHMARK(BM_IndexHandOut)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
