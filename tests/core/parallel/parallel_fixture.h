#pragma once
// A run of the analysis as far as the parallel regions see it: a record store that is set up,
// a worker-thread setting, the window and progress bar fakes, and no thread variables.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/parallel/parallel_region.h"
#include "core/parallel/region_detail.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "support/env_guard.h"
#include "support/recording_window.h"

namespace vorbix::test {

class ParallelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.unset("KIVO_MTHREAD_POOL").unset("KIVO_MTHREAD_WAIT").unset("KIVO_MTHREAD_SPIN");
    resetRunState();
    runState().recordStoreClearPending = 1;
    setProgressWindow(&bar_, &window_);
  }

  void TearDown() override {
    parallel_detail::failThreadStartsAfter(-1);
    parallel_detail::holdWorkersAtGate(nullptr);
    releaseThreadPool();
    clearProgressRunning();
    setProgressWindow(nullptr, nullptr);
    resetRunState();
  }

  // What the stage driver does at the start of the stages.
  void startRun(int32_t setting) {
    runState().workerThreadSetting = setting;
    threadSettings();
    beginOutOfMemoryReport();
  }

  // Log lines that begin with the prefix, in order.
  std::vector<std::string> linesStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : window_.lines()) {
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
  }

  EnvGuard env_;
  RecordingWindow window_;
  RecordingProgressBar bar_;
};

}  // namespace vorbix::test
