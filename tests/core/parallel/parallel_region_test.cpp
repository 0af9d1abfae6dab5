#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/alloc.h"
#include "core/fatal.h"
#include "core/spin_lock.h"
#include "parallel_fixture.h"

namespace vorbix::test {
namespace {

using ::testing::ElementsAre;

// Runs a region and records how many tasks ran and which worker numbers they drew.
struct TaskCensus {
  std::atomic<int> tasks{0};
  std::mutex mutex;
  std::vector<int32_t> workers;

  ParallelTask task() {
    return [this](void*) -> uint32_t {
      int32_t worker = -1;
      nextLockedCounter(&worker);
      tasks.fetch_add(1);
      std::lock_guard<std::mutex> lock(mutex);
      workers.push_back(worker);
      return 0;
    };
  }
  std::vector<int32_t> sortedWorkers() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<int32_t> sorted = workers;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
};

std::vector<int32_t> zeroTo(int32_t n) {
  std::vector<int32_t> values(static_cast<std::size_t>(n));
  std::iota(values.begin(), values.end(), 0);
  return values;
}

// The element-pass shape: every worker keeps private hit counts by its worker number, and the
// caller adds them up after the join.
std::vector<int> coverIndices(int32_t requested, int32_t bound) {
  std::vector<std::vector<int>> perWorker(kMaxPoolThreads, std::vector<int>(static_cast<std::size_t>(bound) + 1, 0));
  runParallel(
      [&](void*) -> uint32_t {
        int32_t worker = -1;
        nextLockedCounter(&worker);
        std::vector<int>& hits = perWorker[static_cast<std::size_t>(worker)];
        int32_t i = 0;
        while (nextParallelIndex(&i), i <= bound) ++hits[static_cast<std::size_t>(i)];
        return 0;
      },
      requested, 0, kLastParallelIndex, bound);
  std::vector<int> total(static_cast<std::size_t>(bound) + 1, 0);
  for (const auto& hits : perWorker) {
    for (std::size_t i = 0; i < hits.size(); ++i) total[i] += hits[i];
  }
  return total;
}

using ParallelRegionThreadCount = ParallelFixture;

TEST_F(ParallelRegionThreadCount, RuleOfTheThreadCount) {
  struct Case {
    int32_t setting, requested, threads;
  };
  const Case cases[] = {{16, 0, 15}, {16, 4, 4},   {16, 20, 15},  {16, 16, 15}, {16, -2, 15}, {1, 0, 1},
                        {1, 8, 1},   {11, 0, 11},  {12, 0, 11},   {13, 0, 12},  {256, 0, 255}, {300, 0, 255},
                        {8, 7, 7},   {0, 0, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(regionThreadCount(c.requested, c.setting), c.threads) << "setting " << c.setting << " requested " << c.requested;
  }
}

TEST_F(ParallelRegionThreadCount, RegionsRunTheCountedThreadsAndPostThem) {
  startRun(16);
  ASSERT_EQ(threadPoolSize(), 16);
  const std::pair<int32_t, int32_t> cases[] = {{0, 15}, {4, 4}, {20, 15}};
  for (const auto& [requested, threads] : cases) {
    window_.clear();
    TaskCensus census;
    runParallel(census.task(), requested, 0, kLastParallelIndex, 0);
    EXPECT_EQ(census.tasks.load(), threads) << "requested " << requested;
    EXPECT_EQ(census.sortedWorkers(), zeroTo(threads)) << "requested " << requested;
    EXPECT_THAT(window_.threadCounts(), ElementsAre(std::make_pair(threads, 16))) << "requested " << requested;
    EXPECT_EQ(runState().regionFlag.load(), 0);
    EXPECT_EQ(runState().regionStatus.load(), 0);
  }
}

TEST_F(ParallelRegionThreadCount, SettingOfOneRunsOneThreadWithoutLocksOrFlag) {
  startRun(1);
  int tasks = 0;
  int32_t flagSeen = -1;
  bool lockTaken = true;
  runParallel(
      [&](void*) -> uint32_t {
        ++tasks;
        flagSeen = runState().regionFlag.load();
        RecordStoreGuard guard;
        lockTaken = sharedLock().heldForTesting();
        return 0;
      },
      0, 0, kLastParallelIndex, 0);
  EXPECT_EQ(tasks, 1);
  EXPECT_EQ(flagSeen, 0);
  EXPECT_FALSE(lockTaken);
  EXPECT_THAT(window_.threadCounts(), ElementsAre(std::make_pair(1, 1)));
}

// The calling thread runs one of a region's tasks, each task on a thread of its own: a region of
// one thread runs on the caller alone. A failing task is reported whichever thread ran it.
TEST_F(ParallelRegionThreadCount, CallingThreadRunsOneTaskOfTheRegion) {
  startRun(4);
  const std::thread::id caller = std::this_thread::get_id();
  for (const auto& [requested, threadCount] : {std::pair{1, 1}, std::pair{2, 2}, std::pair{0, 4}}) {
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    runParallel(
        [&](void*) -> uint32_t {
          std::lock_guard<std::mutex> lock(mutex);
          threads.push_back(std::this_thread::get_id());
          return 0;
        },
        requested, 0, kLastParallelIndex, 0);
    EXPECT_EQ(std::count(threads.begin(), threads.end(), caller), 1) << "requested " << requested;
    EXPECT_EQ(std::set<std::thread::id>(threads.begin(), threads.end()).size(), static_cast<std::size_t>(threadCount))
        << "requested " << requested;
    EXPECT_EQ(threads.size(), static_cast<std::size_t>(threadCount)) << "requested " << requested;
  }
  for (const int32_t requested : {1, 3}) {
    std::atomic<int> tasks{0};
    EXPECT_THROW(runParallel(
                     [&](void*) -> uint32_t {
                       tasks.fetch_add(1);
                       if (std::this_thread::get_id() == caller) throw std::runtime_error("task");
                       return 0;
                     },
                     requested, 0, kLastParallelIndex, 0),
                 ProcessError)
        << "requested " << requested;
    EXPECT_EQ(tasks.load(), requested);
    EXPECT_EQ(runState().regionFlag.load(), 0);
    EXPECT_EQ(runState().regionStatus.load(), 0);
  }
}

TEST_F(ParallelRegionThreadCount, ThreadsForWorkWakeOneWorkerPerShare) {
  struct Case {
    int64_t items, perThread;
    int32_t limit, threads;
  };
  const Case cases[] = {{0, 2048, 8, 1},     {1, 2048, 8, 1},    {2048, 2048, 8, 1}, {2049, 2048, 8, 2},
                        {6561, 2048, 8, 4},  {46529, 2048, 8, 8}, {46529, 2048, 0, 1}, {10, 0, 8, 8},
                        {-5, 4, 8, 1},       {14, 4, 8, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(threadsForWork(c.items, c.perThread, c.limit), c.threads)
        << c.items << " items, " << c.perThread << " a thread, limit " << c.limit;
  }
}

// The kernel's count of runnable threads is the first number of the fourth field of /proc/loadavg.
TEST_F(ParallelRegionThreadCount, RunningThreadsAreReadFromTheLoadText) {
  const std::pair<const char*, int32_t> cases[] = {
      {"0.50 0.40 0.30 3/345 12345\n", 3}, {"13.40 18.09 22.28 17/204 20383", 17}, {"0 0 0 0/1 1", 0},
      {"0.50 0.40 0.30 3 12345", -1},       {"0.50 0.40 0.30 x/345 1", -1},         {"0.50 0.40", -1},
      {"", -1},
  };
  for (const auto& [text, running] : cases) EXPECT_EQ(runningThreadsOfLoadText(text), running) << text;
}

// A loop takes no more threads than the processors other processes leave free (the calling thread
// counts as one of the run's), but two where it is worth two or more, and all it is worth once the
// other processes take every processor.
TEST_F(ParallelRegionThreadCount, LoopsTakeOnlyTheProcessorsOtherProcessesLeaveFree) {
  const int32_t processors = availableProcessors();
  struct Case {
    int32_t others, wanted, threads;
  };
  const Case cases[] = {
      {0, 8, std::max(std::min(8, processors), 2)},
      {0, 1, 1},
      {0, 0, 1},
      {std::max(processors - 3, 0), 8, std::max(std::min(3, processors), 2)},
      {std::max(processors - 2, 0), 8, 2},
      {std::max(processors - 1, 0), 8, 2},
      {std::max(processors - 1, 0), 2, 2},
      {processors, 8, 8},
      {4 * processors, 8, 8},
      {4 * processors, 1, 1},
  };
  for (const Case& c : cases) {
    assumeOtherRunningThreads(c.others);
    EXPECT_EQ(threadsBesideOtherWork(c.wanted), c.threads) << c.others << " others, " << c.wanted << " wanted";
    EXPECT_EQ(processorsLeftFree(), std::clamp(processors - c.others, 1, processors)) << c.others << " others";
  }
  assumeOtherRunningThreads(-1);
  const int32_t free = processorsLeftFree();
  EXPECT_GE(free, 1);
  EXPECT_LE(free, processors);
}

TEST_F(ParallelRegionThreadCount, MultiThreadRegionSetsTheFlagAndTakesTheLock) {
  startRun(4);
  std::atomic<int> flagSet{0};
  std::atomic<int> lockHeld{0};
  runParallel(
      [&](void*) -> uint32_t {
        if (runState().regionFlag.load() == 1) flagSet.fetch_add(1);
        RecordStoreGuard guard;
        if (sharedLock().heldForTesting()) lockHeld.fetch_add(1);
        return 0;
      },
      0, 0, kLastParallelIndex, 0);
  EXPECT_EQ(flagSet.load(), 4);
  EXPECT_EQ(lockHeld.load(), 4);
  EXPECT_FALSE(sharedLock().heldForTesting());
}

// A section held long (as a page of the paged store goes to its scratch file) is waited for
// asleep; the sleepers wake when it is let go, and the lock still lets one holder in at a time,
// short sections and long ones mixed.
TEST_F(ParallelRegionThreadCount, WaitersOfALongHeldLockSleepAndWakeOneHolderAtATime) {
  startRun(4);
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  std::atomic<bool> sleeperSeen{false};
  int64_t sum = 0;  // written under the lock only
  constexpr int kSections = 2000;
  const auto section = [&](int64_t add) {
    const int now = inside.fetch_add(1) + 1;
    int most = mostInside.load();
    while (now > most && !mostInside.compare_exchange_weak(most, now)) {
    }
    sum += add;
    inside.fetch_sub(1);
  };
  runParallel(
      [&](void*) -> uint32_t {
        int32_t worker = -1;
        nextLockedCounter(&worker);
        if (worker == 0) {
          // Holds the lock until another worker sleeps on it (it has nothing else to do meanwhile);
          // a lock whose waiters never sleep is let go after a minute, and the test fails.
          RecordStoreGuard guard;
          section(1);
          const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
          while (!sharedLock().sleepersForTesting() && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
          }
          sleeperSeen.store(sharedLock().sleepersForTesting());
          return 0;
        }
        for (int k = 0; k < kSections; ++k) {
          RecordStoreGuard guard;
          section(1);
        }
        return 0;
      },
      0, 0, kLastParallelIndex, 0);
  EXPECT_TRUE(sleeperSeen.load());
  EXPECT_EQ(mostInside.load(), 1);
  EXPECT_EQ(sum, 1 + 3 * kSections);
  EXPECT_FALSE(sharedLock().heldForTesting());
}

using ParallelRegionIndex = ParallelFixture;

TEST_F(ParallelRegionIndex, EveryIndexOnceInPoolMode) {
  startRun(8);
  ASSERT_EQ(threadPoolSize(), 8);
  const std::vector<int> hits = coverIndices(0, 20000);
  EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<std::ptrdiff_t>(hits.size()));
  // A second region of the same run starts from its own first index again.
  const std::vector<int> again = coverIndices(3, 777);
  EXPECT_EQ(std::count(again.begin(), again.end(), 1), static_cast<std::ptrdiff_t>(again.size()));
}

TEST_F(ParallelRegionIndex, EveryIndexOnceWithFreshThreads) {
  env_.set("KIVO_MTHREAD_POOL", "0").set("KIVO_MTHREAD_WAIT", "5");
  startRun(8);
  EXPECT_EQ(threadPoolSize(), 0);
  EXPECT_EQ(threadPoolFlag(), 0);
  EXPECT_EQ(threadWaitSetting(), 5);
  TaskCensus census;
  runParallel(census.task(), 0, 0, kLastParallelIndex, 0);
  EXPECT_EQ(census.sortedWorkers(), zeroTo(8));
  const std::vector<int> hits = coverIndices(0, 20000);
  EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<std::ptrdiff_t>(hits.size()));
  EXPECT_EQ(threadPoolSize(), 0);
  EXPECT_TRUE(linesStartingWith("Multithread pool total threads initialized").empty());
}

TEST_F(ParallelRegionIndex, WithoutRecordStoreNoPoolIsMadeAndFreshThreadsDoTheWork) {
  runState().recordStoreClearPending = 0;
  startRun(4);
  EXPECT_EQ(threadPoolSize(), 0);
  TaskCensus census;
  runParallel(census.task(), 0, 0, kLastParallelIndex, 0);
  EXPECT_EQ(census.sortedWorkers(), zeroTo(4));
  const std::vector<int> hits = coverIndices(0, 5000);
  EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<std::ptrdiff_t>(hits.size()));
}

// Regions of every size, one after the other on one pool (the workers wake one another): each
// runs exactly its own count of tasks, numbered 0 .. n - 1.
TEST_F(ParallelRegionIndex, RegionsOfEverySizeRunTheirTasksOnce) {
  startRun(9);
  ASSERT_EQ(threadPoolSize(), 9);
  for (const int32_t n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 3, 9, 1, 8}) {
    for (int round = 0; round < 3; ++round) {
      TaskCensus census;
      runParallel(census.task(), n, 0, kLastParallelIndex, 0);
      EXPECT_EQ(census.sortedWorkers(), zeroTo(n)) << n;
    }
  }
}

// Every index once, whatever the number of runs against the number of threads, in pool mode
// (each worker starts in its own run) and on fresh threads (all start in the first).
TEST_F(ParallelRegionIndex, HomeRangesHandOutEveryIndexOnce) {
  struct Case {
    int32_t count, ranges, threads;
    bool pool;
  };
  const Case cases[] = {{0, 4, 4, true},    {1, 8, 8, true},     {7, 8, 8, true},      {5000, 8, 8, true},
                        {5000, 3, 8, true}, {5000, 8, 3, true},  {4099, 1, 4, true},   {20000, 5, 5, false},
                        {3, 1, 1, true},    {1000, 4, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " indices, " << c.ranges << " runs, " << c.threads << " threads");
    if (!c.pool) env_.set("KIVO_MTHREAD_POOL", "0");
    startRun(c.threads);
    HomeRanges homes(c.count, c.ranges);
    std::vector<std::atomic<int>> hits(static_cast<std::size_t>(c.count));
    runParallel(
        [&](void*) -> uint32_t {
          for (int32_t i; (i = homes.next()) < c.count;) hits[static_cast<std::size_t>(i)].fetch_add(1);
          EXPECT_EQ(homes.next(), c.count);
          return 0;
        },
        c.threads, 0, kLastParallelIndex, 0);
    for (int32_t i = 0; i < c.count; ++i) EXPECT_EQ(hits[static_cast<std::size_t>(i)].load(), 1) << i;
    releaseThreadPool();
    env_.unset("KIVO_MTHREAD_POOL");
  }
}

// Pool workers that all start before any takes an index each take the first index of their
// own run: the runs of 4 workers over 400 indices start at 0, 100, 200, 300.
TEST_F(ParallelRegionIndex, HomeRangesGiveEachPoolWorkerItsOwnRunFirst) {
  startRun(4);
  HomeRanges homes(400, 4);
  std::atomic<int> started{0}, taken{0};
  std::mutex mutex;
  std::vector<int32_t> firsts;
  runParallel(
      [&](void*) -> uint32_t {
        started.fetch_add(1);
        while (started.load() < 4) std::this_thread::yield();
        const int32_t first = homes.next();
        {
          std::lock_guard<std::mutex> lock(mutex);
          firsts.push_back(first);
        }
        // The rest only once every worker has its first.
        taken.fetch_add(1);
        while (taken.load() < 4) std::this_thread::yield();
        while (homes.next() < 400) {
        }
        return 0;
      },
      4, 0, kLastParallelIndex, 0);
  std::sort(firsts.begin(), firsts.end());
  EXPECT_THAT(firsts, ElementsAre(0, 100, 200, 300));
}

TEST_F(ParallelRegionIndex, HandOutPastTheLastIndexGivesEndPlusOne) {
  startRun(1);
  std::vector<std::pair<int32_t, int32_t>> handed;  // (written index, result)
  runParallel(
      [&](void*) -> uint32_t {
        for (int k = 0; k < 9; ++k) {
          int32_t i = -7;
          const int32_t result = nextParallelIndex(&i);
          handed.emplace_back(i, result);
        }
        return 0;
      },
      0, 3, 6, 100);
  EXPECT_THAT(handed, ElementsAre(std::make_pair(3, 6), std::make_pair(4, 6), std::make_pair(5, 6), std::make_pair(6, 6),
                                  std::make_pair(101, 101), std::make_pair(101, 101), std::make_pair(101, 101),
                                  std::make_pair(101, 101), std::make_pair(101, 101)));
}

TEST_F(ParallelRegionIndex, WorkerNumbersAndSequenceIdsStartAgainInEveryRegion) {
  startRun(4);
  for (int region = 0; region < 2; ++region) {
    std::mutex mutex;
    std::vector<int32_t> workers;
    std::vector<int32_t> ids;
    std::atomic<bool> pairsEqual{true};
    runParallel(
        [&](void*) -> uint32_t {
          int32_t worker = -1;
          nextLockedCounter(&worker);
          std::vector<int32_t> mine;
          for (int k = 0; k < 50; ++k) {
            int32_t id = 0;
            int32_t copy = -1;
            nextLockedId(&id, &copy);
            if (id != copy) pairsEqual.store(false);
            mine.push_back(id);
          }
          std::lock_guard<std::mutex> lock(mutex);
          workers.push_back(worker);
          ids.insert(ids.end(), mine.begin(), mine.end());
          return 0;
        },
        0, 0, kLastParallelIndex, 0);
    std::sort(workers.begin(), workers.end());
    std::sort(ids.begin(), ids.end());
    std::vector<int32_t> expectedIds(200);
    std::iota(expectedIds.begin(), expectedIds.end(), 1);
    EXPECT_EQ(workers, zeroTo(4)) << "region " << region;
    EXPECT_EQ(ids, expectedIds) << "region " << region;
    EXPECT_TRUE(pairsEqual.load());
  }
}

using ParallelRegionFailure = ParallelFixture;

// The number after the early-finish warning, or a very small value when it is missing.
int earlyFinishCount(const std::vector<std::string>& lines) {
  const std::string prefix = "Warning! Thread process early finish count = ";
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0 && line.back() == '\n') return std::stoi(line.substr(prefix.size()));
  }
  return -1000;
}

// Runs a region one of whose tasks fails in the given way (holding the shared lock) while the
// others hand out indices: the first to take an index from 10 on, whichever worker it is (a
// given worker may find the indices gone before it takes one, on a busy machine); returns the
// text of the thrown error, or "" when none was thrown.
std::string runFailingRegion(int32_t requested, const std::function<void()>& fail) {
  std::atomic<bool> failed{false};
  try {
    runParallel(
        [&](void*) -> uint32_t {
          int32_t worker = -1;
          nextLockedCounter(&worker);
          int32_t i = 0;
          while (nextParallelIndex(&i), i <= 2000) {
            if (i >= 10 && !failed.exchange(true)) {
              RecordStoreGuard guard;
              fail();
            }
          }
          return 0;
        },
        requested, 0, kLastParallelIndex, 2000);
  } catch (const ProcessError& error) {
    return error.what();
  }
  return "";
}

TEST_F(ParallelRegionFailure, OneFailingTaskIsReportedAndRaisesErrorFound) {
  startRun(4);
  const std::string thrown = runFailingRegion(0, [] { throw std::runtime_error("element failed"); });
  EXPECT_EQ(thrown, "Error found!");
  EXPECT_THAT(window_.lines(), testing::IsSupersetOf({std::string("Warning! Thread process early finish count = 1\n"),
                                                       std::string("Error encounterred in individual multithread task!\n")}));
  const std::vector<std::string> lines = window_.lines();
  const auto warning = std::find(lines.begin(), lines.end(), "Warning! Thread process early finish count = 1\n");
  const auto error = std::find(lines.begin(), lines.end(), "Error encounterred in individual multithread task!\n");
  EXPECT_LT(warning, error);
  EXPECT_FALSE(sharedLock().heldForTesting());
  EXPECT_EQ(runState().regionFlag.load(), 0);
  EXPECT_EQ(runState().regionStatus.load(), 0);

  // The pool is still whole: the next region runs normally.
  const std::vector<int> hits = coverIndices(0, 3000);
  EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<std::ptrdiff_t>(hits.size()));
}

// A task that cannot have its memory ends the region with the run's memory message naming the
// budget, not the region's word for a failed task; the next region runs normally.
TEST_F(ParallelRegionFailure, ATaskShortOfMemoryEndsTheRegionWithTheMemoryMessage) {
  env_.set("KIVO_MAXMEMORY", "70");
  for (const int32_t setting : {1, 4}) {
    SCOPED_TRACE(setting);
    releaseThreadPool();
    window_.clear();
    startRun(setting);
    EXPECT_EQ(runFailingRegion(0, [] { throw std::bad_alloc(); }), "Error found!");
    const std::vector<std::string> lines = window_.lines();
    const std::string failedTask = "Error encounterred in individual multithread task!\n";
    // What would help: fewer threads where the run has more than one.
    const std::string memory =
        "Error! Out of memory: a multithread task of the run needs more memory than the 70 MB the run has (of 70 MB, "
        "KIVO_MAXMEMORY). " +
        std::string(setting > 1 ? "Fewer threads (KIVO_MAXTHREAD below 4) or a higher KIVO_MAXMEMORY would help.\n"
                                : "A higher KIVO_MAXMEMORY would help.\n");
    EXPECT_THAT(lines, testing::Contains(memory));
    EXPECT_THAT(lines, testing::Not(testing::Contains(failedTask)));
    EXPECT_EQ(runState().regionStatus.load(), 0);
    EXPECT_FALSE(sharedLock().heldForTesting());
    window_.clear();
    EXPECT_EQ(runFailingRegion(0, [] { throw std::runtime_error("x"); }), "Error found!");
    EXPECT_THAT(window_.lines(), testing::Contains(failedTask));
  }
}

// Guarded blocks that every task of a region fails to get (the heap is exhausted for all of
// them): the run's memory message once, with each block's own line, and not the region's word
// for a failed task; the next region runs normally.
TEST_F(ParallelRegionFailure, GuardedBlocksShortInSeveralTasksGiveTheMemoryMessageOnce) {
  env_.set("KIVO_MAXMEMORY", "70");
  startRun(4);
  std::atomic<int> reached{0};
  std::string thrown;
  simulateAllocationFailure(true);
  try {
    runParallel(
        [&](void*) -> uint32_t {
          int32_t worker = -1;
          nextLockedCounter(&worker);
          reached.fetch_add(1);
          // Every task is under way before any fails.
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (reached.load() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
          freeInts(allocInts(9));
          return 0;
        },
        0, 0, kLastParallelIndex, 0);
  } catch (const ProcessError& error) {
    thrown = error.what();
  }
  simulateAllocationFailure(false);
  EXPECT_EQ(thrown, "Error found!");
  const std::vector<std::string> lines = window_.lines();
  EXPECT_EQ(linesStartingWith("Error! Out of memory: "),
            std::vector<std::string>{"Error! Out of memory: the run's next block (9 integers) needs more memory than "
                                     "the 70 MB the run has (of 70 MB, KIVO_MAXMEMORY). Fewer threads (KIVO_MAXTHREAD "
                                     "below 4) or a higher KIVO_MAXMEMORY would help.\n"});
  EXPECT_EQ(linesStartingWith("Error! System memory allocation failed: int size  9").size(), 4u);
  EXPECT_THAT(lines, testing::Not(testing::Contains(std::string("Error encounterred in individual multithread task!\n"))));
  EXPECT_FALSE(sharedLock().heldForTesting());
  EXPECT_EQ(runState().regionStatus.load(), 0);
  const std::vector<int> hits = coverIndices(0, 3000);
  EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<std::ptrdiff_t>(hits.size()));
}

TEST_F(ParallelRegionFailure, FatalExitInsideARegionMarksItFailed) {
  startRun(4);
  const std::string thrown = runFailingRegion(0, [] { fatalExit(0); });
  EXPECT_EQ(thrown, "Error found!");
  const std::vector<std::string> lines = window_.lines();
  // -99 from the mark, one lower from the task's own catch: 4 - (-100) at least.
  EXPECT_GE(earlyFinishCount(lines), 104);
  EXPECT_THAT(lines, testing::Contains(std::string("Error encounterred in individual multithread task!\n")));
  EXPECT_FALSE(sharedLock().heldForTesting());
  EXPECT_EQ(runState().regionStatus.load(), 0);
}

TEST_F(ParallelRegionFailure, EveryKindOfFailureRaisesWhateverTheRegionSize) {
  struct Case {
    const char* name;
    int32_t setting;
    std::function<void()> fail;
    int minimumCount;
  };
  const Case cases[] = {
      {"exception, one thread", 1, [] { throw std::runtime_error("x"); }, 1},
      {"fatal exit, one thread", 1, [] { fatalExit(0); }, 1},
      {"solver error, four threads", 4, [] { fatalExit(999); }, 1},
      {"data file error, four threads", 4, [] { fatalExit(91); }, 104},
      {"non-standard exception, two threads", 2, [] { throw 42; }, 1},
  };
  for (const Case& c : cases) {
    releaseThreadPool();
    window_.clear();
    startRun(c.setting);
    EXPECT_EQ(runFailingRegion(0, c.fail), "Error found!") << c.name;
    const std::vector<std::string> lines = window_.lines();
    if (c.minimumCount == 1) {
      EXPECT_EQ(earlyFinishCount(lines), 1) << c.name;
    } else {
      EXPECT_GE(earlyFinishCount(lines), c.minimumCount) << c.name;
    }
    EXPECT_THAT(lines, testing::Contains(std::string("Error encounterred in individual multithread task!\n"))) << c.name;
  }
}

TEST_F(ParallelRegionFailure, FreshThreadsThatCannotStartMarkTheRegionAndAreNotJoined) {
  env_.set("KIVO_MTHREAD_POOL", "0");
  startRun(4);
  parallel_detail::failThreadStartsAfter(1);
  std::vector<int> hits;
  std::string thrown;
  try {
    hits = coverIndices(0, 500);
  } catch (const ProcessError& error) {
    thrown = error.what();
  }
  EXPECT_EQ(thrown, "Error found!");
  const std::vector<std::string> lines = window_.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Error! The system cannot create a multithread task!"), 3);
  EXPECT_GE(earlyFinishCount(lines), 104);
  EXPECT_THAT(lines, testing::Contains(std::string("Error encounterred in individual multithread task!\n")));
}

TEST_F(ParallelRegionFailure, CleanRegionLogsNoWarning) {
  startRun(4);
  window_.clear();
  const std::vector<int> hits = coverIndices(0, 1000);
  EXPECT_EQ(earlyFinishCount(window_.lines()), -1000);
  EXPECT_TRUE(window_.lines().empty());
}

}  // namespace
}  // namespace vorbix::test
