#pragma once
// A fresh record store, a log file and a recording window per test, so that tests can read
// what went to the log window and what went to the log file only.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/store/buffer_memory.h"
#include "core/store/mdb.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"
#include "support/record_store_scope.h"

namespace vorbix::test {

class ElementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startRecordStore();
    logPath_ = dir_.file("job.log");
    ASSERT_TRUE(openLogFile(logPath_));
  }
  void TearDown() override {
    closeLogFile();
    stopRecordStore();
  }
  void initSchema(int32_t dimension) {
    runState().dimension = dimension;
    mdbInitSchema();
  }
  // What the log file holds so far.
  std::string logFileText() const { return readFile(logPath_); }
  // What reached the log window so far.
  std::string windowText() const { return window_.text(); }

  TempDir dir_;
  RecordingWindow window_;
  std::string logPath_;
};

// |a - b| <= abs + rel |b|.
inline ::testing::AssertionResult near(double a, double b, double abs = 1e-12, double rel = 1e-12) {
  if (std::fabs(a - b) <= abs + rel * std::fabs(b)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a << " differs from " << b << " by " << (a - b);
}

}  // namespace vorbix::test
