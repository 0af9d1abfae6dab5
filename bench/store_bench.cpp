// Record-store rates: records of 8 doubles written and read per second in the record store, and
// the paged store's write and read throughput once its data exceeds the page frames (the pages
// then go through the scratch file in KIVO_TEMP, else the job path).
//
//   cmake -S . -B build-bench -G Ninja -DVORBIX_BUILD_BENCH=ON && cmake --build build-bench
//   build-bench/bench/store_bench

#include <benchmark/benchmark.h>

#include <vector>

#include "core/run_state.h"
#include "core/store/buffer_memory.h"
#include "core/store/fdb.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"

namespace {

using namespace vorbix;

class StoreForRun {
 public:
  explicit StoreForRun(const BufferMemoryConfig& config = BufferMemoryConfig{}) {
    resetRunState();
    setBufferMemoryConfig(config);
    mdbReset();
    runState().dimension = 3;
    mdbInitSchema();
  }
  ~StoreForRun() {
    mdbClearPending();
    setBufferMemoryConfig(BufferMemoryConfig{});
    resetRunState();
  }
};

void BM_RecordStoreWrite(benchmark::State& state) {
  StoreForRun store;
  const int32_t records = static_cast<int32_t>(state.range(0));
  std::vector<double> values(8, 1.5);
  for (auto _ : state) {
    for (int32_t i = 0; i < records; ++i) {
      int32_t count = 8;
      mdbAccessRecord(kDbElementStiffnessFactor, i, nullptr, values.data(), &count, 0, kAccessWrite);
    }
    state.PauseTiming();
    mdbClearDatabase(kDbElementStiffnessFactor, 0);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_RecordStoreWrite)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_RecordStoreRead(benchmark::State& state) {
  StoreForRun store;
  const int32_t records = static_cast<int32_t>(state.range(0));
  std::vector<double> values(8, 1.5);
  for (int32_t i = 0; i < records; ++i) mdbWriteRealRecord(kDbElementStiffnessFactor, i, values.data(), 8);
  for (auto _ : state) {
    for (int32_t i = 0; i < records; ++i) {
      int32_t count = 0;
      mdbAccessRecord(kDbElementStiffnessFactor, i, nullptr, values.data(), &count, 0, kAccessRead);
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_RecordStoreRead)->Arg(100000)->Unit(benchmark::kMillisecond);

// Paged records of 1000 doubles: range(0) megabytes in all against 96 frames of 10,240,000 bytes
// (983 MB), so the larger size pages through the scratch file.
void BM_PagedStoreBeyondFrames(benchmark::State& state) {
  const int64_t bytes = state.range(0) * 1000000;
  const int32_t records = static_cast<int32_t>(bytes / 8000);
  std::vector<double> values(1000, 2.5);
  for (auto _ : state) {
    StoreForRun store;
    int32_t db = kStiffnessValueDatabase;
    int32_t version = 0;
    int32_t maximum = 1000;
    fdbCreateDatabase(&db, &version, &maximum);
    for (int32_t i = 0; i < records; ++i) {
      int32_t count = 1000;
      fdbAccessRecord(kStiffnessValueDatabase, i, nullptr, values.data(), &count, 0, kAccessWrite);
    }
    for (int32_t i = 0; i < records; ++i) {
      int32_t count = 0;
      fdbAccessRecord(kStiffnessValueDatabase, i, nullptr, values.data(), &count, 0, kAccessRead);
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes * 2);
}
BENCHMARK(BM_PagedStoreBeyondFrames)->Arg(500)->Arg(1500)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
