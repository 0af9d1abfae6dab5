// Runs of the real analysis in one window of the application, as a user makes them: the same
// job run again after another one gives the same results and log, a clean run's status names
// its results, bad input shows its message and the error box with its reason and leaves the
// model files alone, and a long run shows its steps and stops at the user's Abort with the
// window ready for the next run.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QProgressBar>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/command_ids.h"
#include "app/log_view.h"
#include "app/main_frame.h"
#include "app/progress_bar.h"
#include "bad_input_cases.h"
#include "example_jobs.h"
#include "falling_block_run.h"
#include "program_run.h"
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
  EXPECT_EQ(app.frame()->paneText(0).toStdString(), "Run finished: results in " + dir_.file("bar.oub"));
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

// After a run the log pane ends with the line the status bar shows, and the thread pane shows
// how many threads the run used at once, over the count it was given: a run on eight threads
// says 8/8, not the count of the last small region it ran.
TEST_F(RunsInOneWindow, TheLogPaneEndsWithTheStatusAndTheThreadPaneWithTheThreadsUsed) {
  env_.set("NUMBER_OF_PROCESSORS", "8");
  const std::string model = copyExample("cantilever_hexa8_40x4x4", dir_.path());
  CKIVOApp app(dialogs_);
  ASSERT_TRUE(app.InitInstance({QStringLiteral("vorbix")}));
  openAndRun(app, model);
  ASSERT_EQ(app.document()->exitStatus(), 0) << logText(app);
  const std::string status = app.frame()->paneText(0).toStdString();
  EXPECT_EQ(status, "Run finished: results in " + dir_.file("cantilever_hexa8_40x4x4.oub"));
  EXPECT_TRUE(endsWith(logText(app), "Process finished.\n" + status + "\n")) << logText(app);
  EXPECT_EQ(app.frame()->paneText(1).trimmed().toStdString(), "Thread/Max=8/8");
  // The log file itself ends as before.
  EXPECT_TRUE(endsWith(readFile(dir_.file("cantilever_hexa8_40x4x4.log")), "Process finished.\n"));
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
    // The box names the reason and the log; the status says that the run failed, and why.
    ASSERT_EQ(dialogs.messages().size(), 1);
    const std::string box = dialogs.messages().front().toStdString();
    const std::string log = std::filesystem::path(model).replace_extension(".log").string();
    EXPECT_EQ(box.rfind(kErrorMessage.toStdString() + "\n\nRun failed: ", 0), 0u) << box;
    EXPECT_TRUE(endsWith(box, c.logged ? "\nLog file: " + log : "\nNo log file was written.")) << box;
    const std::string status = app.frame()->paneText(0).toStdString();
    EXPECT_EQ(status.rfind("Run failed: ", 0), 0u) << status;
    EXPECT_NE(box.find("\n" + status + "\n"), std::string::npos) << box << "\n" << status;
    const auto after = folderFiles(job.path());
    for (const auto& [file, bytes] : before) {
      ASSERT_EQ(after.count(file), 1u) << file << " was removed";
      EXPECT_TRUE(after.at(file) == bytes) << file << " was changed";
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "work"));
}

TEST_F(RunsInOneWindow, ALongRunShowsItsStepsAndAbortStopsItForTheNextRun) {
  examples::FallingBlockData d;
  d.finish = 2000.0;
  const std::string model = writeFallingBlock(dir_.path(), d);
  CKIVOApp app(dialogs_);
  ASSERT_TRUE(app.InitInstance({QStringLiteral("vorbix")}));
  CMainFrame* frame = app.frame();
  frame->openDocumentFile(QString::fromStdString(model));
  ASSERT_TRUE(app.document()->startProcessing());

  // What the status and the bar show while the run goes: "Step n, t = n dt of 2000" (with the
  // stage of the step after it: ": assembling 40%", ": factorising"), the bar at the share of the
  // time done (within a step of it), and never "Ready".
  static const std::regex stepLine("Step ([0-9]+), t = ([0-9.]+) of 2000(: [a-z ]+( [0-9]+%)?)?");
  int lastStep = 0;
  int stepsSeen = 0;
  QStringList wrong;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QString text = frame->paneText(0);
        std::smatch m;
        const std::string line = text.toStdString();
        if (std::regex_match(line, m, stepLine)) {
          const int step = std::stoi(m[1]);
          const double time = std::stod(m[2]);
          if (std::abs(time - step * d.increment) > 1e-9) wrong << text;
          const int position = frame->progressBar()->control()->value();
          if (position < 50 * (time - 2 * d.increment) / d.finish - 1 || position > 50 * time / d.finish + 1) {
            wrong << text + QStringLiteral(" at bar position %1").arg(position);
          }
          if (step != lastStep) ++stepsSeen;
          lastStep = step;
        } else if (text == QStringLiteral("Ready") || lastStep > 0) {
          // Before the first step the set-up may name its phases; after it only steps.
          wrong << text;
        }
        // A fast machine may pass forty steps between two looks: wait for a second step seen.
        return lastStep >= 40 && stepsSeen > 1;
      },
      kWaitMs));
  EXPECT_TRUE(wrong.isEmpty()) << wrong.join(QLatin1Char('|')).toStdString();
  EXPECT_GT(stepsSeen, 1);
  ASSERT_EQ(app.document()->state(), 2) << "the run ended before it was aborted";

  dialogs_.answer(true);
  frame->action(command::kAbortProcessing)->trigger();
  waitForEnd(app);
  EXPECT_EQ(dialogs_.questions(), QStringList{QStringLiteral("Abort the current execution?")});
  EXPECT_TRUE(frame->isVisible());
  EXPECT_NE(app.document()->exitStatus(), 0);
  EXPECT_TRUE(dialogs_.messages().isEmpty()) << dialogs_.messages().join(QLatin1Char('|')).toStdString();

  // Stopped between two steps, at the time of the last step written.
  const std::string log = readFile(dir_.file("block.log"));
  static const std::regex abortedLine("\nRun aborted by the user at t = ([0-9.]+)\n$");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, abortedLine)) << log.substr(log.size() > 600 ? log.size() - 600 : 0);
  const double stoppedAt = std::stod(m[1]);
  EXPECT_GE(stoppedAt, 40 * d.increment);
  EXPECT_LT(stoppedAt, d.finish);
  EXPECT_EQ(frame->paneText(0).toStdString(), "Run aborted by the user at t = " + std::string(m[1]));
  EXPECT_TRUE(endsWith(logText(app), m[0]));
  expectFreeFall(dir_.file("block.oub"), d, stoppedAt);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("block.lck")));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "work"));

  // The window runs the job again, now to a nearer end.
  d.finish = 1.0;
  writeFallingBlock(dir_.path(), d);
  ASSERT_TRUE(frame->action(command::kStartProcessing)->isEnabled());
  frame->action(command::kStartProcessing)->trigger();
  waitForEnd(app);
  EXPECT_EQ(app.document()->exitStatus(), 0) << logText(app);
  EXPECT_TRUE(endsWith(readFile(dir_.file("block.log")), "Process finished.\n"));
  EXPECT_EQ(frame->paneText(0).toStdString(), "Run finished: results in " + dir_.file("block.oub"));
  expectFreeFall(dir_.file("block.oub"), d, d.finish);
}

}  // namespace
}  // namespace vorbix::test
