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

  EnvGuard env_;

 private:
  cfeamodel model_;
  std::string kept_;
};

}  // namespace vorbix::test
