#pragma once
// A fresh record store per test: names and signatures filled, nothing else set up; the paged
// store and the buffer memory are released afterwards.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "core/run_state.h"
#include "core/store/buffer_memory.h"
#include "core/store/mdb.h"
#include "support/record_store_scope.h"

namespace vorbix::test {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startRecordStore();
  }
  void TearDown() override {
    stopRecordStore();
  }
  // The schema in the given spatial dimension.
  void initSchema(int32_t dimension) {
    runState().dimension = dimension;
    mdbInitSchema();
  }
};

// Runs write(i) once for every i in 0 .. count - 1 on `threads` threads that take the indices in
// turn, inside a parallel region as the record stores see it.
inline void writeInARegion(int32_t threads, int32_t count, const std::function<void(int32_t)>& write) {
  runState().regionFlag.store(1);
  runState().regionStatus.store(threads);
  std::atomic<int32_t> next{0};
  std::vector<std::thread> workers;
  for (int32_t t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int32_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) write(i);
    });
  }
  for (auto& worker : workers) worker.join();
  runState().regionFlag.store(0);
  runState().regionStatus.store(0);
}

}  // namespace vorbix::test
