#pragma once
// The record-store fixture of the text result, export and earlier-result tests: a small model of
// three nodes (index 0 absent) with displacements and velocities, the model's title, and the
// run's messages kept in a log file of the test's folder.

#include <string>

#include "core/message_sink.h"
#include "model/model_classes.h"
#include "support/env_guard.h"
#include "tests/results/results_fixture.h"

namespace vorbix::test {

class SavedFilesTest : public ResultsTest {
 protected:
  void SetUp() override {
    ResultsTest::SetUp();
    env_.unset("KIVO_V4");
    env_.unset("KIVO_SW");
    model_.system.reset(std::make_unique<csystem>());
    model_.system->data_title = L"Small model";
    layout().model = &model_;
    ASSERT_TRUE(openLogFile(dir().file("messages.log")));
  }
  void TearDown() override {
    closeLogFile();
    layout().model = nullptr;
    ResultsTest::TearDown();
  }

  // The messages of the test so far.
  std::string messages() {
    closeLogFile();
    kept_ += readFile(dir().file("messages.log"));
    openLogFile(dir().file("messages.log"));
    return kept_;
  }

  // The small model written as text in two steps: at time 1.5, then at time 2 with node 2's
  // displacement (6, 8, 0).
  void writeTwoTextSteps() {
    buildSmallModel();
    env_.set("KIVO_V4", "1");
    writeStepResults(false);
    realRecord(kDbCurrentTime, 0, {2.0});
    realRecord(kDbNodeValues, 2, {6, 8, 0, 1, 1, 1});
    writeStepResults(false);
  }

  EnvGuard env_;

 private:
  cfeamodel model_;
  std::string kept_;
};

}  // namespace vorbix::test
