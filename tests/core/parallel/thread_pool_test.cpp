#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/fatal.h"
#include "parallel_fixture.h"

namespace vorbix::test {
namespace {

using ::testing::ElementsAre;

// Threads of this process, from /proc.
int processThreads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// ThreadSanitizer starts a helper thread of its own at some point of the process; it is not ours.
#if defined(__SANITIZE_THREAD__)
constexpr int kForeignThreads = 1;
#else
constexpr int kForeignThreads = 0;
#endif

void expectNoThreadLeft(int threadsBefore) {
  EXPECT_GE(processThreads(), threadsBefore);
  EXPECT_LE(processThreads(), threadsBefore + kForeignThreads);
}

uint32_t emptyTask(void*) { return 0; }

using ParallelRegionPoolLife = ParallelFixture;

TEST_F(ParallelRegionPoolLife, TwoRunsEachMakeAndReleaseTheirPool) {
  const int threadsBefore = processThreads();
  for (const int32_t setting : {3, 2}) {
    ThreadPoolGuard pool;
    startRun(setting);
    EXPECT_TRUE(threadSettingsRead());
    EXPECT_EQ(threadPoolSize(), setting);
    runParallel(emptyTask, 0, 0, kLastParallelIndex, 0);
    runParallel(emptyTask, 0, 0, kLastParallelIndex, 0);
  }
  EXPECT_EQ(threadPoolSize(), 0);
  EXPECT_FALSE(threadSettingsRead());
  EXPECT_THAT(window_.lines(), ElementsAre("Multithread pool total threads initialized = 3\n",
                                           "Maximum parallel multithread size = 3\n",
                                           "Multithread pool total threads released = 3\n",
                                           "Multithread pool total threads initialized = 2\n",
                                           "Maximum parallel multithread size = 2\n",
                                           "Multithread pool total threads released = 2\n"));
  expectNoThreadLeft(threadsBefore);
}

TEST_F(ParallelRegionPoolLife, SecondRunReadsTheVariablesAgain) {
  {
    ThreadPoolGuard pool;
    EnvGuard env;
    env.set("KIVO_MTHREAD_POOL", "0").set("KIVO_MTHREAD_WAIT", "").set("KIVO_MTHREAD_SPIN", "7");
    startRun(2);
    EXPECT_EQ(threadPoolSize(), 0);
    runParallel(emptyTask, 0, 0, kLastParallelIndex, 0);
  }
  EXPECT_THAT(window_.lines(), ElementsAre("User requested multithread wait time (in milliseconds) =  7\n",
                                           "User requested multithread wait time (in milliseconds) =  0\n",
                                           "User requested multithread pooling = 0\n",
                                           "Maximum parallel multithread size = 2\n"));
  window_.clear();
  {
    // The variables are gone: pooling is on again and the wait is back to none.
    ThreadPoolGuard pool;
    startRun(2);
    EXPECT_EQ(threadPoolFlag(), 1);
    EXPECT_EQ(threadWaitSetting(), 0);
    EXPECT_EQ(threadPoolSize(), 2);
    runParallel(emptyTask, 0, 0, kLastParallelIndex, 0);
  }
  EXPECT_THAT(window_.lines(), ElementsAre("Multithread pool total threads initialized = 2\n",
                                           "Maximum parallel multithread size = 2\n",
                                           "Multithread pool total threads released = 2\n"));
}

TEST_F(ParallelRegionPoolLife, RegionWithoutThreadSettingsReadsThemAndMakesThePool) {
  runState().workerThreadSetting = 3;
  runParallel(emptyTask, 0, 0, kLastParallelIndex, 0);
  EXPECT_TRUE(threadSettingsRead());
  EXPECT_EQ(threadPoolSize(), 3);
  EXPECT_THAT(window_.lines(), ElementsAre("Multithread pool total threads initialized = 3\n",
                                           "Maximum parallel multithread size = 3\n"));
}

TEST_F(ParallelRegionPoolLife, RunEndingThroughAnExceptionStillReleasesThePool) {
  const int threadsBefore = processThreads();
  std::string thrown;
  try {
    ThreadPoolGuard pool;
    startRun(4);
    ASSERT_EQ(threadPoolSize(), 4);
    runParallel([](void*) -> uint32_t { throw std::runtime_error("element failed"); }, 0, 0, kLastParallelIndex, 0);
  } catch (const ProcessError& error) {
    thrown = error.what();
  }
  EXPECT_EQ(thrown, "Error found!");
  EXPECT_EQ(threadPoolSize(), 0);
  EXPECT_FALSE(threadSettingsRead());
  EXPECT_THAT(linesStartingWith("Multithread pool total threads released"),
              ElementsAre("Multithread pool total threads released = 4\n"));
  expectNoThreadLeft(threadsBefore);
}

// The workers' threads start when a region first needs them (a thread start waits while another
// thread loads a library), and the calling thread runs a region's last task in the place of the
// pool's last worker, so that place never has a thread: a run on one thread starts none. Every
// task still runs, each on a thread of its own.
TEST_F(ParallelRegionPoolLife, WorkersStartAsRegionsNeedThemAndTheCallersPlaceHasNoThread) {
  // A sanitiser's own background thread starts with the process's first thread: started (and
  // counted) before the pool's are.
  std::thread([] {}).join();
  for (const int32_t setting : {1, 2, 5}) {
    const int threadsBefore = processThreads();
    {
      ThreadPoolGuard pool;
      startRun(setting);
      EXPECT_EQ(threadPoolSize(), setting);
      EXPECT_EQ(processThreads(), threadsBefore) << setting;
      runParallel(emptyTask, 1, 0, kLastParallelIndex, 0);
      EXPECT_EQ(processThreads(), threadsBefore) << setting;
      if (setting > 2) {
        runParallel(emptyTask, 2, 0, kLastParallelIndex, 0);
        EXPECT_EQ(processThreads(), threadsBefore + 1) << setting;
      }
      for (int round = 0; round < 3; ++round) {
        std::mutex mutex;
        std::vector<int32_t> workers;
        std::vector<std::thread::id> threads;
        runParallel(
            [&](void*) -> uint32_t {
              int32_t worker = 0;
              nextLockedCounter(&worker);
              std::lock_guard<std::mutex> lock(mutex);
              workers.push_back(worker);
              threads.push_back(std::this_thread::get_id());
              return 0;
            },
            0, 0, kLastParallelIndex, 0);
        std::sort(workers.begin(), workers.end());
        std::vector<int32_t> expected(static_cast<std::size_t>(setting));
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(workers, expected) << setting;
        std::sort(threads.begin(), threads.end());
        EXPECT_EQ(std::unique(threads.begin(), threads.end()), threads.end()) << setting;
        EXPECT_EQ(std::count(threads.begin(), threads.end(), std::this_thread::get_id()), 1) << setting;
        EXPECT_EQ(processThreads(), threadsBefore + setting - 1) << setting;
      }
    }
    EXPECT_EQ(linesStartingWith("Multithread pool total threads released").back(),
              "Multithread pool total threads released = " + std::to_string(setting) + "\n");
    expectNoThreadLeft(threadsBefore);
  }
}

// What each task of a region saw: its worker number, its pool index, its thread and the indices it
// took.
struct RegionRecord {
  std::mutex mutex;
  std::vector<int32_t> workers, poolIndices, indices;
  std::vector<std::thread::id> threads;

  // Notes the task running now: its worker number, its pool index and its thread.
  void noteTask() {
    int32_t worker = 0;
    nextLockedCounter(&worker);
    std::lock_guard<std::mutex> lock(mutex);
    workers.push_back(worker);
    poolIndices.push_back(poolWorkerIndex());
    threads.push_back(std::this_thread::get_id());
  }
  void took(int32_t index) {
    std::lock_guard<std::mutex> lock(mutex);
    indices.push_back(index);
  }
  static std::vector<int32_t> sorted(std::vector<int32_t> values) {
    std::sort(values.begin(), values.end());
    return values;
  }
};

std::vector<int32_t> zeroTo(int32_t n) {
  std::vector<int32_t> values(static_cast<std::size_t>(n));
  std::iota(values.begin(), values.end(), 0);
  return values;
}

// Workers held at the gate stand for workers the machine does not schedule: once the calling
// thread has taken every index of a loop, the region ends without them. Their tasks run on the
// calling thread in their places (each once, with its own worker number and pool index) and
// find the loop done; the workers, let go later, find their places taken and sleep again.
TEST_F(ParallelRegionPoolLife, JoinDoesNotWaitForWorkersThatTookNoWork) {
  startRun(4);
  runParallel(emptyTask, 0, 0, kLastParallelIndex, 0);  // the workers' threads are started
  std::atomic<bool> gate{false};
  parallel_detail::holdWorkersAtGate(&gate);
  const std::thread::id caller = std::this_thread::get_id();
  constexpr int32_t kLast = 99;
  for (int round = 0; round < 3; ++round) {
    RegionRecord record;
    runParallel(
        [&](void*) -> uint32_t {
          record.noteTask();
          int32_t i = 0;
          while (nextParallelIndex(&i), i <= kLast) record.took(i);
          return 0;
        },
        0, 0, kLastParallelIndex, kLast);
    EXPECT_EQ(RegionRecord::sorted(record.workers), zeroTo(4)) << round;
    EXPECT_EQ(RegionRecord::sorted(record.poolIndices), zeroTo(4)) << round;
    EXPECT_EQ(std::count(record.threads.begin(), record.threads.end(), caller), 4) << round;
    EXPECT_EQ(RegionRecord::sorted(record.indices), zeroTo(kLast + 1)) << round;
    EXPECT_EQ(runState().regionStatus.load(), 0);
  }
  gate.store(true);
  parallel_detail::holdWorkersAtGate(nullptr);
  // The workers let go run the next regions in their own places, on their own threads.
  for (int round = 0; round < 3; ++round) {
    RegionRecord record;
    runParallel(
        [&](void*) -> uint32_t {
          record.noteTask();
          return 0;
        },
        0, 0, kLastParallelIndex, 0);
    EXPECT_EQ(RegionRecord::sorted(record.workers), zeroTo(4)) << round;
    EXPECT_EQ(RegionRecord::sorted(record.poolIndices), zeroTo(4)) << round;
    std::sort(record.threads.begin(), record.threads.end());
    EXPECT_EQ(std::unique(record.threads.begin(), record.threads.end()), record.threads.end()) << round;
  }
}

// The same for a loop of home ranges (the element loop, the reduction of its sums), whose runs are
// taken by counters of their own: once the calling thread has taken every index, the workers that
// have not begun are not waited for.
TEST_F(ParallelRegionPoolLife, JoinDoesNotWaitForWorkersThatTookNoWorkOfAHomeRangesLoop) {
  startRun(4);
  runParallel(emptyTask, 0, 0, kLastParallelIndex, 0);  // the workers' threads are started
  // Static, so that a worker the machine schedules only after the test has ended still reads it.
  static std::atomic<bool> gate;
  gate.store(false);
  parallel_detail::holdWorkersAtGate(&gate);
  const std::thread::id caller = std::this_thread::get_id();
  constexpr int32_t kCount = 40;
  for (const int32_t threads : {2, 4}) {
    RegionRecord record;
    HomeRanges homes(kCount, threads);
    runParallel(
        [&](void*) -> uint32_t {
          record.noteTask();
          for (int32_t i = homes.next(); i < kCount; i = homes.next()) record.took(i);
          return 0;
        },
        threads, 0, kLastParallelIndex, kCount - 1);
    EXPECT_EQ(RegionRecord::sorted(record.workers), zeroTo(threads)) << threads;
    EXPECT_EQ(std::count(record.threads.begin(), record.threads.end(), caller), threads) << threads;
    EXPECT_EQ(RegionRecord::sorted(record.indices), zeroTo(kCount)) << threads;
  }
  gate.store(true);
  parallel_detail::holdWorkersAtGate(nullptr);
  // A region whose tasks take no index waits for every worker: each has passed the gate after it.
  runParallel(emptyTask, 4, 0, kLastParallelIndex, 0);
  RegionRecord record;
  HomeRanges homes(kCount, 4);
  runParallel(
      [&](void*) -> uint32_t {
        record.noteTask();
        for (int32_t i = homes.next(); i < kCount; i = homes.next()) record.took(i);
        return 0;
      },
      4, 0, kLastParallelIndex, kCount - 1);
  EXPECT_EQ(RegionRecord::sorted(record.workers), zeroTo(4));
  EXPECT_EQ(RegionRecord::sorted(record.indices), zeroTo(kCount));
}

// A region whose indices are not all handed out when the calling thread's task ends (here its
// tasks take none) waits for its workers, however late they come, and each runs its own task.
TEST_F(ParallelRegionPoolLife, JoinWaitsForLateWorkersWhileWorkRemains) {
  startRun(4);
  runParallel(emptyTask, 0, 0, kLastParallelIndex, 0);
  std::atomic<bool> gate{false};
  parallel_detail::holdWorkersAtGate(&gate);
  std::thread opener([&gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    gate.store(true);
  });
  RegionRecord record;
  runParallel(
      [&](void*) -> uint32_t {
        record.noteTask();
        return 0;
      },
      0, 0, kLastParallelIndex, 7);
  opener.join();
  EXPECT_TRUE(gate.load());
  EXPECT_EQ(RegionRecord::sorted(record.workers), zeroTo(4));
  std::sort(record.threads.begin(), record.threads.end());
  EXPECT_EQ(std::unique(record.threads.begin(), record.threads.end()), record.threads.end());
}

TEST_F(ParallelRegionPoolLife, PoolThreadThatCannotStartStopsTheRunAndTheStartedOnesAreReleased) {
  const int threadsBefore = processThreads();
  std::string thrown;
  int tasks = 0;
  try {
    ThreadPoolGuard pool;
    parallel_detail::failThreadStartsAfter(2);
    startRun(5);
    window_.clear();
    runParallel(
        [&tasks](void*) -> uint32_t {
          ++tasks;
          return 0;
        },
        0, 0, kLastParallelIndex, 0);
  } catch (const ProcessError& error) {
    thrown = error.what();
  }
  EXPECT_EQ(thrown, "Process error encounterred!\n");
  EXPECT_EQ(tasks, 0);
  EXPECT_EQ(runState().regionFlag.load(), 0);
  EXPECT_EQ(runState().regionStatus.load(), 0);
  EXPECT_THAT(window_.lines(), ElementsAre("Error! The system can not create a multithread pool task!\n",
                                           "Multithread pool total threads released = 2\n"));
  EXPECT_EQ(threadPoolSize(), 0);
  expectNoThreadLeft(threadsBefore);
}

}  // namespace
}  // namespace vorbix::test
