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

  // Three nodes 1 to 3 (index 0 absent) in 3-D with displacement and velocity groups, the
  // displacement and reaction flags on, and a current time of 1.5.
  void buildSmallModel() {
    mdbSetDerivedWidths(6, 6);
    realRecord(kDbNode, 1, {0, 0, 0});
    realRecord(kDbNode, 2, {1, 0, 0});
    realRecord(kDbNode, 3, {1, 2, 0.5});
    intRecord(kDb223, 0, {kKwDispx, kKwDispy, kKwDispz, kKwVelx, kKwVely, kKwVelz});
    realRecord(kDb254, 1, {0, 0, 0, 0, 0, 0});
    realRecord(kDb254, 2, {3, 4, 0, 1, 1, 1});
    realRecord(kDb254, 3, {0.5, -0.25, 1, 0, 0, 0});
    realRecord(kDb260, 1, {0, 0, 0, -10, 0, 2.5});
    realRecord(kDb260, 3, {0, 0, 0, 0.125, 0, 0});
    realRecord(kDb245, 0, {1.5});
    AnalysisLayout& a = layout();
    a.stageAnalysisType = kKwStatic;
    a.highestNode = 3;
    a.rotationComponents = 3;
    a.valuesPerNode = 6;
    setSwitch(kSwitchDisplacement, 1);
    setSwitch(kSwitchVelocity, 1);  // the reaction flag
    a.groupStart[kStartDisplacement] = 0;
    a.groupStart[kStartVelocity] = 3;
  }

  EnvGuard env_;

 private:
  cfeamodel model_;
  std::string kept_;
};

}  // namespace vorbix::test
