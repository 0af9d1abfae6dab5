#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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
    // the range: thread count (1, threads), then the bar is cleared and reset.
    EXPECT_THAT(window_.status(), ElementsAre(std::make_pair(0, std::string("Element pass")),
                                              std::make_pair(0, std::string("Element pass"))));
    EXPECT_THAT(window_.threadCounts(), ElementsAre(std::make_pair(1, 1), std::make_pair(1, 1)));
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

}  // namespace
}  // namespace vorbix::test
