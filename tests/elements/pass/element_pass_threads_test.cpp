// The nodal sums of the element pass are the same bit for bit on 1 to 8 worker threads, on meshes
// of fewer elements than threads and of elements that share nodes, and stay so when an element's
// node list changes between two passes.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "continuum_fixture.h"
#include "core/parallel/parallel_region.h"
#include "core/parallel/progress.h"
#include "core/parallel/thread_pool.h"
#include "core/settings.h"
#include "elements/pass/element_pass.h"

namespace vorbix::test {
namespace {

struct Box {
  const char* name;
  int32_t nx, ny, nz;
};

class ElementPassThreadsTest : public ContinuumTest {
 protected:
  // The diagonal and residual records of every node after the passes, as bytes. With turn, element
  // 0 is turned half a revolution about its z axis between the passes: the same nodes in another
  // order in its list.
  // workPerThread: the element loop's share of work per thread; 1 wakes every worker whatever the
  // mesh (these meshes are smaller than the loop would wake eight workers for), 0 the default.
  // handOff: what bringing fresh workers up costs the loop in microseconds; 0 wakes them at once.
  // otherRunning: the threads of other processes the passes see running (0: a machine with
  // nothing else to do, whatever runs beside the test).
  std::vector<double> run(const Box& box, int32_t threads, int32_t passes, bool turn, int64_t workPerThread = 1,
                          double handOff = 0.0, int32_t otherRunning = 0) {
    setElementWorkPerThread(workPerThread);
    setFreshWorkerHandOff(handOff);
    assumeOtherRunningThreads(otherRunning);
    setUpRun(3, Physics::Structural, 0.5);
    elastic(500.0, 0.28);
    runState().workerThreadSetting = threads;
    hexaBox(box.nx, box.ny, box.nz, 1.0 * box.nx, 1.0 * box.ny, 1.0 * box.nz,
            [](std::array<double, 3> x, int32_t i, int32_t j, int32_t k) {
              return std::array<double, 3>{x[0] + 0.05 * std::sin(j + 2.0 * k), x[1] + 0.04 * std::cos(i + k), x[2] + 0.03 * std::sin(1.0 * i * j)};
            });
    setNodal(kGroupVelocity, [&](int32_t node, int32_t k) { return 1e-3 * std::sin(node + 3.0 * k); }, 3);
    setNodal(kGroupDisplacement, [&](int32_t node, int32_t k) { return 5e-4 * std::cos(2.0 * node + k); }, 3);
    for (int32_t pass = 0; pass < passes; ++pass) {
      if (pass > 0) {
        freeElementMatrixStores();
        if (turn) {
          const std::span<int32_t> record = mdbIntView(kDbElement, 0, 0);
          std::vector<int32_t> list(record.begin() + 1, record.end());
          std::vector<int32_t> turned(list.size());
          for (std::size_t l = 0; l < list.size(); ++l) turned[l] = list[l ^ 3u];
          element(0, kElementHexa8, turned);
        }
      }
      runPass();
    }
    releaseThreadPool();
    setElementWorkPerThread(0);
    setFreshWorkerHandOff(-1.0);
    assumeOtherRunningThreads(-1);
    std::vector<double> sums;
    for (int32_t i = 0; i < static_cast<int32_t>(coordinates_.size()); ++i) {
      for (const int32_t database : {kDbNodeDiagonal, kDbNodeResidual}) {
        const std::span<double> r = mdbRealView(database, i, 0);
        sums.push_back(static_cast<double>(r.size()));
        sums.insert(sums.end(), r.begin(), r.end());
      }
    }
    return sums;
  }
  std::vector<double> fresh(const Box& box, int32_t threads, int32_t passes, bool turn, int64_t workPerThread = 1) {
    TearDown();
    SetUp();
    return run(box, threads, passes, turn, workPerThread);
  }
  // The (threads, setting) pairs the regions of the passes posted, with the window's record of them.
  std::vector<std::pair<int, int>> regionsOf(const Box& box, int32_t threads, int32_t passes, double handOff,
                                             std::vector<double>& sums, int32_t otherRunning = 0) {
    TearDown();
    SetUp();
    window_.clear();
    setProgressWindow(nullptr, &window_);
    sums = run(box, threads, passes, false, 1, handOff, otherRunning);
    setProgressWindow(nullptr, nullptr);
    return window_.threadCounts();
  }
};

bool sameBytes(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST_F(ElementPassThreadsTest, NodalSumsAreTheSameOnOneToEightThreads) {
  const std::vector<Box> boxes = {
      {"one element", 1, 1, 1},
      {"fewer elements than threads", 3, 1, 1},
      {"eight elements around one node", 2, 2, 2},
      {"a block", 5, 4, 3},
  };
  for (const Box& box : boxes) {
    SCOPED_TRACE(box.name);
    const std::vector<double> one = fresh(box, 1, 2, false);
    ASSERT_FALSE(one.empty());
    for (int32_t threads = 2; threads <= 8; ++threads) {
      SCOPED_TRACE(threads);
      EXPECT_TRUE(sameBytes(fresh(box, threads, 2, false), one));
    }
  }
}

TEST_F(ElementPassThreadsTest, ANodeListThatChangesBetweenPassesIsFollowed) {
  for (const Box& box : {Box{"one element", 1, 1, 1}, Box{"a block", 3, 2, 2}}) {
    SCOPED_TRACE(box.name);
    const std::vector<double> one = fresh(box, 1, 2, true);
    EXPECT_FALSE(sameBytes(fresh(box, 1, 2, false), one));
    for (const int32_t threads : {2, 8}) {
      SCOPED_TRACE(threads);
      EXPECT_TRUE(sameBytes(fresh(box, threads, 2, true), one));
    }
  }
}

// The element loop wakes one thread per share of estimated work: an element of n nodes with u
// equations each is 64 + (n u)^2 of it, a thread is woken per 8192, never more than the workers.
TEST_F(ElementPassThreadsTest, TheElementLoopWakesOneThreadPerShareOfWork) {
  struct Case {
    int64_t elements;
    int32_t nodes, equations, workers, threads;
  };
  const Case cases[] = {
      {0, 8, 3, 8, 1},      {1, 8, 3, 8, 1},      {12, 8, 3, 8, 1},       {13, 8, 3, 8, 2},
      {60, 8, 3, 8, 5},     {640, 8, 3, 8, 8},    {60, 8, 3, 4, 4},       {64, 8, 1, 8, 1},
      {65, 8, 1, 8, 2},     {450, 8, 1, 8, 8},    {1920, 4, 3, 8, 8},     {39, 4, 3, 8, 1},
      {40, 4, 3, 8, 2},     {100, 20, 3, 8, 8},   {1000, 8, 3, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(elementLoopThreads(c.elements, c.nodes, c.equations, c.workers), c.threads)
        << c.elements << " elements of " << c.nodes << " nodes, " << c.equations << " equations, " << c.workers
        << " workers";
  }
}

// A block of 60 hexa8 elements is worth five threads of the element loop: on eight workers the
// loop runs on five, and its sums are those of one thread and of all eight, bit for bit.
TEST_F(ElementPassThreadsTest, ASmallMeshRunsItsLoopOnFewerThreadsWithTheSameSums) {
  const Box box{"a block", 5, 4, 3};
  const std::vector<double> one = fresh(box, 1, 2, false);
  const std::vector<double> all = fresh(box, 8, 2, false);
  TearDown();
  SetUp();
  setProgressWindow(nullptr, &window_);
  const std::vector<double> capped = run(box, 8, 2, false, 0);
  setProgressWindow(nullptr, nullptr);
  EXPECT_TRUE(sameBytes(capped, one));
  EXPECT_TRUE(sameBytes(all, one));
  const std::vector<std::pair<int, int>> counts = window_.threadCounts();
  EXPECT_NE(std::find(counts.begin(), counts.end(), std::make_pair(5, 8)), counts.end());
  EXPECT_EQ(std::find(counts.begin(), counts.end(), std::make_pair(8, 8)), counts.end());
}

// Workers that have not yet taken an element in the run are woken once the share of the loop they
// would take off, (time alone before + time left) (1 - 1 / threads), passes what their start costs.
TEST_F(ElementPassThreadsTest, FreshWorkersAreWokenOnceTheirShareOfTheLoopPaysForTheirStart) {
  struct Case {
    double before, left;
    int32_t threads;
    double handOff;
    bool wakes;
  };
  const Case cases[] = {
      // One pass of a tied modal run: 41 elements left at 171 us, 4 threads: 5.3 ms of 8.
      {0.0, 41 * 171.0, 4, 8000.0, false},
      // A large loop pays at once.
      {0.0, 60000.0, 4, 8000.0, true},
      // Passes of 4 ms alone: the third wakes them (ski rental: 8 + 4 = 12 ms, 9 ms of it theirs).
      {0.0, 4000.0, 4, 8000.0, false},
      {4000.0, 4000.0, 4, 8000.0, false},
      {8000.0, 4000.0, 4, 8000.0, true},
      // Two threads take off half, eight seven eighths.
      {0.0, 16000.0, 2, 8000.0, false},
      {0.0, 16001.0, 2, 8000.0, true},
      {0.0, 9200.0, 8, 8000.0, true},
      // One thread has no one to wake; nothing left, nothing to gain.
      {1e9, 1e9, 1, 8000.0, false},
      {0.0, 0.0, 8, 8000.0, false},
      // A hand-off of nothing wakes them for any work.
      {0.0, 1.0, 4, 0.0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(elementLoopWakesFreshWorkers(c.before, c.left, c.threads, c.handOff), c.wakes)
        << c.before << " before, " << c.left << " left, " << c.threads << " threads, hand-off " << c.handOff;
  }
}

// With fresh workers whose start the loop never pays for, every pass runs on the calling thread
// alone (no region of eight); with a start that costs nothing, the first pass takes its first runs
// alone (a region of one before the first of eight) and hands the rest to all eight, and the
// second wakes them at once. The sums are those of one thread bit for bit either way.
TEST_F(ElementPassThreadsTest, AFreshLoopStartsAloneAndHandsOffWhenItsPaceSaysSo) {
  const Box box{"a block", 5, 4, 3};
  const std::vector<double> one = fresh(box, 1, 2, false);
  std::vector<double> sums;
  const std::vector<std::pair<int, int>> alone = regionsOf(box, 8, 2, 1e12, sums);
  EXPECT_TRUE(sameBytes(sums, one));
  EXPECT_FALSE(alone.empty());
  EXPECT_EQ(std::find(alone.begin(), alone.end(), std::make_pair(8, 8)), alone.end());
  const std::vector<std::pair<int, int>> handed = regionsOf(box, 8, 2, 1e-3, sums);
  EXPECT_TRUE(sameBytes(sums, one));
  const auto firstWide = std::find(handed.begin(), handed.end(), std::make_pair(8, 8));
  ASSERT_NE(firstWide, handed.end());
  EXPECT_NE(std::find(handed.begin(), firstWide, std::make_pair(1, 8)), firstWide);
  EXPECT_EQ(std::count(handed.begin(), handed.end(), std::make_pair(8, 8)), 2);
}

// The sums follow the threads that run the loop, not the workers there are: a loop on one thread
// (one worker, a mesh worth one thread, or a lone start that never hands off to its fresh workers)
// adds into its slot in element order; a hand-off keeps the lone start's sums in slot 0 and the
// rest per element, summed on from slot 0's after the join; a loop on several threads keeps them
// all per element. Every way gives one thread's sums bit for bit, over one pass and over two.
TEST_F(ElementPassThreadsTest, TheSumsFollowTheThreadsThatRunTheLoop) {
  const Box box{"a block", 5, 4, 3};
  struct Case {
    const char* name;
    int32_t threads;
    int64_t workPerThread;
    double handOff;
    ElementLoopSums firstPass;
    std::vector<ElementLoopSums> secondPass;
  };
  const Case cases[] = {
      {"one worker", 1, 1, 0.0, ElementLoopSums::InSlots, {ElementLoopSums::InSlots}},
      {"a mesh worth one thread", 8, int64_t{1} << 40, 0.0, ElementLoopSums::InSlots, {ElementLoopSums::InSlots}},
      {"a lone start that never hands off", 8, 1, 1e12, ElementLoopSums::InSlots, {ElementLoopSums::InSlots}},
      // A worker that took no run of the first pass (one the machine was slow to schedule) is still
      // fresh at the second, which may then start alone again.
      {"a lone start that hands off after five runs", 8, 1, 1e-3, ElementLoopSums::InSlotUntilHandOff,
       {ElementLoopSums::PerElement, ElementLoopSums::InSlotUntilHandOff}},
      {"workers woken at once", 8, 1, 0.0, ElementLoopSums::PerElement, {ElementLoopSums::PerElement}},
      {"the default share on eight workers", 8, 0, 0.0, ElementLoopSums::PerElement, {ElementLoopSums::PerElement}},
  };
  for (const int32_t passes : {1, 2}) {
    SCOPED_TRACE(passes);
    const std::vector<double> one = fresh(box, 1, passes, false);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      EXPECT_TRUE(sameBytes(run(box, c.threads, passes, false, c.workPerThread, c.handOff), one));
      const ElementLoopSums made = lastElementLoopSums();
      if (passes == 1) {
        EXPECT_EQ(made, c.firstPass);
      } else {
        EXPECT_NE(std::find(c.secondPass.begin(), c.secondPass.end(), made), c.secondPass.end())
            << static_cast<int>(made);
      }
    }
  }
}

// Beside other processes that leave three processors free, no region of the pass runs on more
// than three threads (on eight workers, a mesh worth eight), beside one processor less than there
// are on more than two, and beside as many as there are on all eight; the sums are one thread's
// bit for bit.
TEST_F(ElementPassThreadsTest, BesideBusyProcessesTheRegionsTakeOnlyTheFreeProcessors) {
  const Box box{"a block", 5, 4, 3};
  const int32_t processors = availableProcessors();
  const std::vector<double> one = fresh(box, 1, 2, false);
  for (const int32_t others : {std::max(processors - 3, 0), std::max(processors - 1, 0), processors}) {
    SCOPED_TRACE(others);
    std::vector<double> sums;
    const std::vector<std::pair<int, int>> regions = regionsOf(box, 8, 2, 0.0, sums, others);
    EXPECT_TRUE(sameBytes(sums, one));
    ASSERT_FALSE(regions.empty());
    const int widest = std::max_element(regions.begin(), regions.end())->first;
    EXPECT_EQ(widest, others >= processors ? 8 : std::clamp(processors - others, 2, 8));
  }
}

}  // namespace
}  // namespace vorbix::test
