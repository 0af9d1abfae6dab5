// Runs of the real analysis in one window of the application, as a user makes them: the same
// job run again after another one gives the same results and log, and bad input shows its
// message and the error box and leaves the model files alone.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/log_view.h"
#include "app/main_frame.h"
#include "bad_input_cases.h"
#include "example_jobs.h"
#include "support/env_guard.h"
#include "support/oub_reader.h"
#include "support/qt_test_application.h"
#include "support/recording_dialogs.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr int kWaitMs = 600000;
const QString kErrorMessage =
    QStringLiteral("Error or Warning found! Please review the solution status and log file!");

class RunsInOneWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "work");
    env_.set("NUMBER_OF_PROCESSORS", "1")
        .set("KIVO_TEMP", dir_.file("work"))
        .set("KIVO_MAXMEMORY", "2000")
        .unset("KIVO_AUTOEXIT")
        .unset("KIVO_PROCESSEXIT")
        .unset("KIVO_OPTION")
        .unset("KIVO_V4")
        .unset("KIVO_SW")
        .unset("KIVO_AFEM");
  }

  // Waits until the run has ended and everything it handed over has reached the window.
  static void waitForEnd(CKIVOApp& app) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.document()->state() != 2; }, kWaitMs));
    app.document()->joinFinishedRun();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }

  // Opens the model in the window and runs it to its end.
  static void openAndRun(CKIVOApp& app, const std::string& model) {
    app.frame()->openDocumentFile(QString::fromStdString(model));
    ASSERT_EQ(app.document()->state(), 1);
    ASSERT_TRUE(app.document()->startProcessing());
    waitForEnd(app);
  }

  static std::string logText(CKIVOApp& app) { return app.frame()->view()->toPlainText().toStdString(); }

  EnvGuard env_;
  TempDir dir_;
  RecordingDialogs dialogs_;
};

// The log without what differs from run to run: the start date and the times.
std::string withoutTimes(const std::string& log) {
  static const std::regex startDate("Analysis started at [^\n]*");
  static const std::regex number("[0-9]+(\\.[0-9]+)?");
  std::string out;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    end = end == std::string::npos ? log.size() : end + 1;
    std::string line = log.substr(at, end - at);
    line = std::regex_replace(line, startDate, "Analysis started at #");
    if (line.find(" sec") != std::string::npos || line.find("runtime") != std::string::npos) {
      line = std::regex_replace(line, number, "#");
    }
    out += line;
    at = end;
  }
  return out;
}

TEST_F(RunsInOneWindow, SameJobAgainAfterAnotherGivesIdenticalResults) {
  const std::string bar = copyExample("bar", dir_.path());
  const std::string plate = copyExample("plate", dir_.path());
  CKIVOApp app(dialogs_);
  ASSERT_TRUE(app.InitInstance({QStringLiteral("vorbix")}));

  openAndRun(app, bar);
  ASSERT_EQ(app.document()->exitStatus(), 0) << logText(app);
  const std::string firstLog = logText(app);
  const std::string firstResults = readFile(dir_.file("bar.oub"));

  openAndRun(app, plate);
  EXPECT_EQ(app.document()->exitStatus(), 0) << logText(app);

  openAndRun(app, bar);
  EXPECT_EQ(app.document()->exitStatus(), 0) << logText(app);
  EXPECT_EQ(withoutTimes(logText(app)), withoutTimes(firstLog));
  EXPECT_TRUE(dialogs_.messages().isEmpty());

  const oub::File first = oub::readOub(firstResults);
  const oub::File second = oub::readOubFile(dir_.file("bar.oub"));
  ASSERT_TRUE(first.sound()) << first.report();
  ASSERT_TRUE(second.sound()) << second.report();
  EXPECT_EQ(second.nodeNames, first.nodeNames);
  ASSERT_EQ(second.steps.size(), first.steps.size());
  for (std::size_t s = 0; s < first.steps.size(); ++s) {
    EXPECT_EQ(second.steps[s].time, first.steps[s].time);
    EXPECT_EQ(second.steps[s].rows, first.steps[s].rows) << "step " << s;
    EXPECT_EQ(second.steps[s].elements.size(), first.steps[s].elements.size()) << "step " << s;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "work"));
}

TEST_F(RunsInOneWindow, BadInputShowsItsMessageAndTheErrorBox) {
  for (const BadInput& c : badInputs()) {
    SCOPED_TRACE(c.what);
    TempDir job;
    const std::string model = c.prepare(job.path());
    const auto before = folderFiles(job.path());
    RecordingDialogs dialogs;
    CKIVOApp app(dialogs);
    ASSERT_TRUE(app.InitInstance({QStringLiteral("vorbix"), QString::fromStdString(model)}));
    waitForEnd(app);

    EXPECT_NE(app.document()->exitStatus(), 0);
    EXPECT_NE(logText(app).find(c.message), std::string::npos) << logText(app);
    EXPECT_EQ(dialogs.messages(), QStringList{kErrorMessage});
    const auto after = folderFiles(job.path());
    for (const auto& [file, bytes] : before) {
      ASSERT_EQ(after.count(file), 1u) << file << " was removed";
      EXPECT_TRUE(after.at(file) == bytes) << file << " was changed";
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "work"));
}

}  // namespace
}  // namespace vorbix::test
