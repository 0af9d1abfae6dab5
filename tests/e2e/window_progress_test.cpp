// The window's status bar during a real run on a real X server (Debian's Xvfb): the run's line
// names the stage the step is in, with its share done where it is known. A one-step run of the
// 60 x 20 x 20 hexa8 cantilever (80,706 unknowns, some seconds of factorisation) shows
// "Step 1, t = 1 of 1: assembling <n>%" while the element pass goes and "Step 1, t = 1 of 1:
// factorising" while the solver library factorises, the bar empty then (its progress is not
// known); the build before showed "Step 1, t = 1 of 1" with a full bar all through. The run's
// mean tip deflection is the beam's, PL^3/3EI + PL/(kappa G A) (nu 0.3: 0.020156), within 2 %.
// Skipped when Xvfb is not installed.

#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "app/application.h"
#include "app/log_view.h"
#include "app/main_frame.h"
#include "app/program_start.h"
#include "example_jobs.h"
#include "own_display.h"
#include "program_run.h"
#include "shell_run.h"
#include "support/env_guard.h"
#include "support/recording_dialogs.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr int kWaitMs = 600000;

TEST(WindowProgress, TheStatusBarNamesTheStageOfTheStepAndItsShare) {
  const OwnDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "no Xvfb for a display of the test's own";
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "work");
  EnvGuard env;
  env.set("DISPLAY", display.name()).set("QT_QPA_PLATFORM", "xcb").unset("KIVO_AUTOEXIT").unset("KIVO_PROCESSEXIT");
  env.set("XDG_CONFIG_HOME", dir.file("config")).set("XDG_RUNTIME_DIR", dir.path().string());
  env.set("NUMBER_OF_PROCESSORS", "2").set("KIVO_TEMP", dir.file("work")).set("KIVO_MAXMEMORY", "4000");
  examples::CantileverData beam;
  beam.poisson = 0.3;
  const examples::Job job = examples::hexaCantilever(60, 20, 20, beam);
  const std::string model = writeJob(job, dir.path());

  int argc = 1;
  char name[] = "vorbix";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  useNumericCLocale();
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  QApplication::setQuitOnLastWindowClosed(false);

  RecordingDialogs dialogs;
  CKIVOApp app(dialogs);
  ASSERT_TRUE(app.InitInstance({QStringLiteral("vorbix")}));
  CMainFrame* frame = app.frame();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
  frame->openDocumentFile(QString::fromStdString(model));
  ASSERT_TRUE(app.document()->startProcessing());

  // What pane 0 says while the run goes, each text once, and the bar's value beside the
  // factorisation's line.
  std::set<std::string> seen;
  std::set<int> barWhileFactorising;
  QProgressBar* bar = frame->findChild<QProgressBar*>();
  const auto look = [&] {
    const std::string text = frame->paneText(0).toStdString();
    seen.insert(text);
    if (bar != nullptr && bar->isVisible() && text.find(": factorising") != std::string::npos) {
      barWhileFactorising.insert(bar->value());
    }
    return app.document()->state() != 2;
  };
  ASSERT_TRUE(QTest::qWaitFor(look, kWaitMs));
  app.document()->joinFinishedRun();
  QCoreApplication::processEvents();
  ASSERT_EQ(app.document()->exitStatus(), 0) << frame->view()->toPlainText().toStdString();

  std::string all;
  for (const std::string& text : seen) all += "\n  " + text;
  EXPECT_EQ(seen.count("Step 1, t = 1 of 1: factorising"), 1u) << all;
  static const std::regex assembling("Step 1, t = 1 of 1: assembling [0-9]+%");
  bool assemblingSeen = false;
  for (const std::string& text : seen) assemblingSeen = assemblingSeen || std::regex_match(text, assembling);
  EXPECT_TRUE(assemblingSeen) << all;
  for (const int value : barWhileFactorising) EXPECT_EQ(value, 0) << "the bar while the library factorises";
  EXPECT_EQ(frame->paneText(0).toStdString(), "Run finished: results in " + dir.file(job.name + ".oub"));

  const std::map<int32_t, Point> nodes = meshNodes(dir.file(job.name + ".fe"));
  const std::map<int32_t, Point> u = lastStepDisplacements(dir.file(job.name + ".oub"));
  ASSERT_EQ(u.size(), nodes.size());
  EXPECT_NEAR(meanEndDeflection(nodes, u, beam.length), beam.tipDeflection(), 0.02 * beam.tipDeflection());
}

}  // namespace
}  // namespace vorbix::test
