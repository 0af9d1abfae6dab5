#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/spin_lock.h"
#include "parallel_fixture.h"

namespace vorbix::test {
namespace {

using ::testing::ElementsAre;

using ParallelRegionProgress = ParallelFixture;

int stepCount(const std::vector<std::string>& calls) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), std::string("stepIt")));
}

TEST_F(ParallelRegionProgress, BarStepsFollowTheCountOnOneThread) {
  struct Case {
    int32_t count;
    std::string range;   // the setRange call
    int callsPerBarStep;  // hand-outs between two bar steps
  };
  const Case cases[] = {{1000, "setRange(50)", 21}, {60, "setRange(60)", 2}, {50, "setRange(50)", 2}, {99, "setRange(99)", 2}, {101, "setRange(50)", 3},
                        {150, "setRange(50)", 4},   {7, "setRange(7)", 2}};
  startRun(1);
  for (const Case& c : cases) {
    RecordingProgressBar bar;
    setProgressWindow(&bar, &window_);
    window_.clear();
    beginProgress("Element pass", c.count);
    ASSERT_THAT(bar.calls(), ElementsAre("setText(Element pass)", c.range)) << c.count;

    // After each hand-out the bar has stepped once per full group of calls.
    std::vector<int> stepsAfterCall;
    runParallel(
        [&](void*) -> uint32_t {
          int32_t i = 0;
          do {
            nextParallelIndex(&i);
            stepsAfterCall.push_back(stepCount(bar.calls()));
          } while (i <= 99);
          return 0;
        },
        0, 0, kLastParallelIndex, 99);
    ASSERT_EQ(stepsAfterCall.size(), 101u);
    for (std::size_t call = 1; call <= stepsAfterCall.size(); ++call) {
      ASSERT_EQ(stepsAfterCall[call - 1], static_cast<int>(call) / c.callsPerBarStep) << "count " << c.count << " call " << call;
    }

    // The label is posted by the label routine and by beginProgress; the region's end closes
    // the range: thread count (1, threads), which the window already shows from the region's
    // start and so is not posted again, then the bar is cleared and reset.
    EXPECT_THAT(window_.status(), ElementsAre(std::make_pair(0, std::string("Element pass")),
                                              std::make_pair(0, std::string("Element pass"))));
    EXPECT_THAT(window_.threadCounts(), ElementsAre(std::make_pair(1, 1)));
    const std::vector<std::string> calls = bar.calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(calls.end() - 3, calls.end()), ElementsAre("clear", "setText(Ready)", "setPos(0)"));
    EXPECT_FALSE(progressRunning());
  }
}

TEST_F(ParallelRegionProgress, BarStepsUnderTheLockAddUpOnFourThreads) {
  startRun(4);
  beginProgress("Contact pass", 1000);
  const int32_t bound = 999;
  runParallel(
      [&](void*) -> uint32_t {
        int32_t i = 0;
        while (nextParallelIndex(&i), i <= bound) {
        }
        return 0;
      },
      0, 0, kLastParallelIndex, bound);
  // 1000 hand-outs below the bound and one past it per thread; a step per 21 calls.
  EXPECT_EQ(stepCount(bar_.calls()), (1000 + 4) / 21);
  EXPECT_THAT(window_.threadCounts(), ElementsAre(std::make_pair(4, 4), std::make_pair(1, 4)));
}

// A due step of the bar from the index hand-out hands a call to the window's thread: it holds
// the bar's own lock, one step at a time, and leaves the record store's lock to the workers.
TEST_F(ParallelRegionProgress, BarStepsFromTheHandOutHoldTheBarsLockNotTheStoresLock) {
  struct LockProbeBar : RecordingProgressBar {
    int stepIt() override {
      steps.fetch_add(1);
      if (sharedLock().heldForTesting()) storeLockHeld.fetch_add(1);
      if (progressLock().heldForTesting()) barLockHeld.fetch_add(1);
      return RecordingProgressBar::stepIt();
    }
    std::atomic<int> steps{0};
    std::atomic<int> storeLockHeld{0};
    std::atomic<int> barLockHeld{0};
  };
  LockProbeBar bar;
  setProgressWindow(&bar, &window_);
  startRun(4);
  beginProgress("Element pass", 1000);
  runParallel(
      [](void*) -> uint32_t {
        int32_t i = 0;
        while (nextParallelIndex(&i), i <= 999) {
        }
        return 0;
      },
      0, 0, kLastParallelIndex, 999);
  EXPECT_EQ(bar.steps.load(), (1000 + 4) / 21);
  EXPECT_EQ(bar.barLockHeld.load(), bar.steps.load());
  EXPECT_EQ(bar.storeLockHeld.load(), 0);
  EXPECT_FALSE(progressLock().heldForTesting());
  setProgressWindow(&bar_, &window_);
}

// Every post of the thread count wakes the window's thread: regions post it only when it
// changes, and a new run (or window) gets it again.
TEST_F(ParallelRegionProgress, ThreadCountIsPostedOnlyWhenItChanges) {
  startRun(4);
  const auto region = [](int32_t threads) { runParallel([](void*) -> uint32_t { return 0; }, threads, 0, kLastParallelIndex, 0); };
  for (const int32_t threads : {4, 4, 1, 1, 1, 4, 2, 2}) region(threads);
  EXPECT_THAT(window_.threadCounts(), ElementsAre(std::make_pair(4, 4), std::make_pair(1, 4), std::make_pair(4, 4),
                                                  std::make_pair(2, 4)));
  window_.clear();
  beginRunProgress();
  region(2);
  region(2);
  setProgressWindow(&bar_, &window_);
  region(2);
  endRunProgress();
  EXPECT_THAT(window_.threadCounts(), ElementsAre(std::make_pair(2, 4), std::make_pair(2, 4)));
}

TEST_F(ParallelRegionProgress, CountOfZeroOnlyPostsTheLabel) {
  startRun(2);
  beginProgress("Nodal update", 0);
  EXPECT_FALSE(progressRunning());
  runParallel(
      [](void*) -> uint32_t {
        int32_t i = 0;
        while (nextParallelIndex(&i), i <= 100) {
        }
        return 0;
      },
      0, 0, kLastParallelIndex, 100);
  EXPECT_TRUE(bar_.calls().empty());
  EXPECT_THAT(window_.status(), ElementsAre(std::make_pair(0, std::string("Nodal update"))));
  EXPECT_THAT(window_.threadCounts(), ElementsAre(std::make_pair(2, 2)));
}

TEST_F(ParallelRegionProgress, WithoutWindowOrBarNothingIsCalled) {
  setProgressWindow(nullptr, nullptr);
  startRun(2);
  beginProgress("Element pass", 500);
  runParallel(
      [](void*) -> uint32_t {
        int32_t i = 0;
        while (nextParallelIndex(&i), i <= 600) {
        }
        return 0;
      },
      0, 0, kLastParallelIndex, 600);
  EXPECT_TRUE(window_.status().empty());
  EXPECT_TRUE(window_.threadCounts().empty());
  EXPECT_FALSE(progressRunning());
}

// During a run the status never falls back to "Ready": between phases it shows the run's own
// line ("Initializing" before the first step), and from the first step on the bar and the status
// show the step and its time against the stage's end, the phases moving the bar only within
// the step's share. After the run the phases end with "Ready" again.
TEST_F(ParallelRegionProgress, DuringARunTheStatusShowsTheStepAndItsTimeNeverReady) {
  RecordingProgressBar bar;
  setProgressWindow(&bar, &window_);
  std::size_t seen = 0;
  // The bar's calls since the last look.
  const auto newCalls = [&] {
    const std::vector<std::string> all = bar.calls();
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    return fresh;
  };
  beginRunProgress();
  beginProgressLabel("Element pass", 10);
  endProgress();
  EXPECT_THAT(newCalls(), ElementsAre("setText(Element pass)", "setRange(10)", "setText(Initializing)", "setPos(0)"));
  EXPECT_EQ(window_.status().back(), std::make_pair(0, std::string("Initializing")));

  window_.clear();
  // The step from 30 to 32.5 of a stage from 0 to 80: the bar at 30/80 of its 50 positions.
  showRunStep(1300, 30.0, 32.5, 0.0, 80.0);
  EXPECT_THAT(newCalls(), ElementsAre("setRange(50)", "setText(Step 1300, t = 32.5 of 80)", "setPos(19)"));
  EXPECT_THAT(window_.status(), ElementsAre(std::make_pair(0, std::string("Step 1300, t = 32.5 of 80"))));

  // A phase of the step of 1000 items: the line names its stage after the run's and the share
  // done (counted at every 21st item: 483 of 1000 after 500), the bar moves from 30/80 towards
  // 32.5/80 (19 to 20).
  window_.clear();
  beginProgressLabel("SparseSolve", 1000);
  EXPECT_THAT(newCalls(), ElementsAre("setText(Step 1300, t = 32.5 of 80: reading the matrix 0%)"));
  for (int i = 0; i < 500; ++i) stepProgress();
  std::vector<std::string> calls = newCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "setText(Step 1300, t = 32.5 of 80: reading the matrix 48%)");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "setPos(20)"), 1);
  // A stage whose progress is not known (the library factorises) by its name, the bar at the
  // step's start; the phase's end brings back the run's line.
  showRunStage("factorising");
  EXPECT_THAT(newCalls(), ElementsAre("setText(Step 1300, t = 32.5 of 80: factorising)", "setPos(19)"));
  EXPECT_EQ(window_.status().back(), std::make_pair(0, std::string("Step 1300, t = 32.5 of 80: factorising")));
  endProgress();
  EXPECT_THAT(newCalls(), ElementsAre("setText(Step 1300, t = 32.5 of 80)"));
  EXPECT_EQ(window_.status().back(), std::make_pair(0, std::string("Step 1300, t = 32.5 of 80")));

  // The last step of the stage ends the bar at its end; a stage without a span of time leaves
  // it at its start.
  showRunStep(1301, 77.5, 80.0, 0.0, 80.0);
  showRunStep(1302, 1.0, 1.0, 1.0, 1.0);
  EXPECT_THAT(newCalls(), ElementsAre("setText(Step 1301, t = 80 of 80)", "setPos(48)",
                                      "setText(Step 1302, t = 1 of 1)", "setPos(0)"));

  // After the run a phase ends with "Ready" again.
  endRunProgress();
  beginProgressLabel("Element pass", 10);
  endProgress();
  EXPECT_THAT(newCalls(), ElementsAre("setText(Element pass)", "setRange(10)", "clear", "setText(Ready)", "setPos(0)"));
  setProgressWindow(&bar_, &window_);
}

}  // namespace
}  // namespace vorbix::test
