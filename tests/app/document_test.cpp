#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <chrono>
#include <fstream>
#include <thread>
#include <stdexcept>
#include <string>

#include "app/application.h"
#include "app/command_ids.h"
#include "app/log_view.h"
#include "app/main_frame.h"
#include "app/progress_bar.h"
#include "core/run_report.h"
#include "scripted_run.h"
#include "support/env_guard.h"
#include "support/qt_test_application.h"
#include "support/recording_dialogs.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr int kWaitMs = 30000;
const QString kCloseQuestion = QStringLiteral("Abort the current execution and exit?");
const QString kAbortQuestion = QStringLiteral("Abort the current execution?");
const QString kErrorMessage =
    QStringLiteral("Error or Warning found! Please review the solution status and log file!");

// Lets a gated run finish before the application (declared before this) waits for it.
struct ReleaseOnExit {
  ScriptedRun& run;
  ~ReleaseOnExit() { run.release(); }
};

class ShellRun : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.unset("KIVO_AUTOEXIT");
    model_ = QString::fromStdString(dir_.file("job.xmd"));
    std::ofstream(dir_.file("job.xmd")) << "<feamodel/>\n";
  }

  // Starts the application with the program's arguments after the program name.
  std::unique_ptr<CKIVOApp> start(ScriptedRun& run, const QStringList& arguments) {
    auto app = std::make_unique<CKIVOApp>(dialogs_, run.entry());
    EXPECT_TRUE(app->InitInstance(QStringList{QStringLiteral("vorbix")} + arguments));
    return app;
  }

  // Waits until the run has ended and everything it handed over has reached the window.
  static void waitForEnd(CKIVOApp& app) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.document()->state() != 2; }, kWaitMs));
    app.document()->joinFinishedRun();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }

  static QProgressBar& control(CKIVOApp& app) {
    QProgressBar* created = app.frame()->progressBar()->control();
    if (created == nullptr) throw std::runtime_error("the progress bar has no control");
    return *created;
  }

  static QString logText(CKIVOApp& app) { return app.frame()->view()->toPlainText(); }

  // Runs the event loop until the program asks to end it; false when it never does.
  static bool execUntilQuit(const std::function<void()>& action) {
    QTimer::singleShot(0, action);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(kWaitMs);
    return QApplication::exec() == 0;
  }

  EnvGuard env_;
  TempDir dir_;
  QString model_;
  RecordingDialogs dialogs_;
};

TEST_F(ShellRun, ModelOnTheCommandLineRunsOnceTheWindowShows) {
  ScriptedRun run(0, 5, true);
  auto app = start(run, {model_});
  ReleaseOnExit releaser{run};
  CMainFrame* frame = app->frame();

  // Shown by start-up: the run started without a command.
  EXPECT_TRUE(frame->isVisible());
  EXPECT_EQ(app->document()->state(), 2);
  EXPECT_EQ(frame->paneText(0), QStringLiteral("Initializing"));
  EXPECT_FALSE(control(*app).isHidden());
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("job.xmd - Vorbix"));

  ASSERT_TRUE(QTest::qWaitFor([&] { return run.started() && logText(*app).contains("line 4"); }, kWaitMs));
  EXPECT_EQ(logText(*app), QStringLiteral("line 0\nline 1\nline 2\nline 3\nline 4\n"));
  EXPECT_EQ(frame->paneText(0), QStringLiteral("Element pass"));
  EXPECT_GT(control(*app).value(), 0);
  EXPECT_EQ(run.argc(), 3);
  EXPECT_EQ(run.programName(), L"Vorbix64.exe");
  EXPECT_EQ(QString::fromStdWString(run.modelPath()), model_);

  run.release();
  waitForEnd(*app);
  EXPECT_EQ(app->document()->state(), 0);
  // The status says that the run finished and where its results are; the log pane ends with it.
  EXPECT_EQ(frame->paneText(0), QStringLiteral("Run finished: results in ") + QString(model_).replace(".xmd", ".oub"));
  EXPECT_TRUE(logText(*app).endsWith(QStringLiteral("line 4\nProcess finished.\n") + frame->paneText(0) + "\n"))
      << logText(*app).toStdString();
  EXPECT_TRUE(control(*app).isHidden());
  EXPECT_EQ(frame->progressBar()->label(), QStringLiteral("Finished"));
  EXPECT_TRUE(frame->isVisible());
  EXPECT_TRUE(dialogs_.messages().isEmpty());
  EXPECT_EQ(run.calls(), 1);
  EXPECT_EQ(app->document()->exitStatus(), 0);
}

TEST_F(ShellRun, EndOfRunClosesOrReportsByResultOptionAndEnvironment) {
  struct Case {
    int32_t result;
    bool option;
    bool environment;
    bool closes;
    bool display = true;
  };
  const Case cases[] = {
      {0, false, false, false}, {0, true, false, true},   {0, false, true, true},
      {1, true, true, false},   {3, false, false, false}, {2, true, false, false},
      // Without a display nobody can close the window: a clean run ends the program by itself
      // (a failed one does too, after its message; see the program's own tests).
      {0, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "result " << c.result << " option " << c.option << " env " << c.environment
                                      << " display " << c.display);
    RecordingDialogs dialogs;
    dialogs.setInteractive(c.display);
    EnvGuard env;
    if (c.environment) {
      env.set("KIVO_AUTOEXIT", "");
    } else {
      env.unset("KIVO_AUTOEXIT");
    }
    ScriptedRun run(c.result);
    CKIVOApp app(dialogs, run.entry());
    QStringList arguments{QStringLiteral("vorbix"), model_};
    if (c.option) arguments << QStringLiteral("-o") << QStringLiteral("autoexit");
    ASSERT_TRUE(app.InitInstance(arguments));
    EXPECT_EQ(app.autoExit(), c.option);
    waitForEnd(app);

    EXPECT_EQ(app.frame()->isVisible(), !c.closes);
    EXPECT_EQ(app.document()->exitStatus(), c.result);
    if (c.result != 0) {
      // The box names the first error line and the log.
      const QString log = QString(model_).replace(".xmd", ".log");
      EXPECT_EQ(dialogs.messages(),
                QStringList{kErrorMessage + "\n\nRun failed: Error! the scripted run fails\nLog file: " + log});
      EXPECT_TRUE(dialogs.lastTopmost());
      EXPECT_EQ(app.frame()->paneText(0), QStringLiteral("Run failed: Error! the scripted run fails"));
    } else {
      EXPECT_TRUE(dialogs.messages().isEmpty());
    }
  }
}

// A window nobody sees is not built beside the run: the program ends with the run (cleanly or
// not) and the window was never built; a window that stays after its run is built then, with all
// the run handed over.
TEST_F(ShellRun, UnseenWindowIsBuiltOnlyWhenItStaysAfterTheRun) {
  for (const int32_t result : {0, 1}) {
    SCOPED_TRACE(result);
    RecordingDialogs headless;
    headless.setInteractive(false);
    ScriptedRun run(result);
    CKIVOApp app(headless, run.entry());
    app.setWindowUnseen(true);
    ASSERT_TRUE(app.InitInstance({QStringLiteral("vorbix"), model_}));
    waitForEnd(app);
    EXPECT_FALSE(app.frame()->isVisible());
    EXPECT_FALSE(app.frame()->windowBuilt());
    EXPECT_EQ(app.document()->exitStatus(), result);
  }
  // The window stays (a display, no automatic exit).
  ScriptedRun run(0);
  CKIVOApp app(dialogs_, run.entry());
  app.setWindowUnseen(true);
  ASSERT_TRUE(app.InitInstance({QStringLiteral("vorbix"), model_}));
  waitForEnd(app);
  ASSERT_TRUE(app.frame()->windowBuilt());
  EXPECT_TRUE(app.frame()->isVisible());
  EXPECT_EQ(app.frame()->paneText(0), QStringLiteral("Run finished: results in ") + QString(model_).replace(".xmd", ".oub"));
  EXPECT_TRUE(logText(app).endsWith(QStringLiteral("Process finished.\n") + app.frame()->paneText(0) + "\n"))
      << logText(app).toStdString();
  // The run's progress range ended before the panes came: no bar shows.
  QProgressBar* bar = app.frame()->progressBar()->control();
  EXPECT_TRUE(bar == nullptr || bar->isHidden());
}

TEST_F(ShellRun, CommandsFollowTheDocumentState) {
  ScriptedRun run(0, 3, true);
  auto app = start(run, {});
  ReleaseOnExit releaser{run};
  CMainFrame* frame = app->frame();
  QAction* startAction = frame->action(command::kStartProcessing);
  QAction* abortAction = frame->action(command::kAbortProcessing);

  // 0 without a model: nothing to start or abort.
  EXPECT_EQ(app->document()->state(), 0);
  EXPECT_FALSE(startAction->isEnabled());
  EXPECT_FALSE(abortAction->isEnabled());
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("Untitled - Vorbix"));

  // 1 through the application's Open (Ctrl+O): opened, not started.
  dialogs_.setOpenAnswer(model_);
  frame->action(command::kFileOpen)->trigger();
  EXPECT_EQ(app->document()->state(), 1);
  EXPECT_TRUE(startAction->isEnabled());
  // Nothing runs yet: Abort is disabled, and a trigger all the same does nothing, not even ask.
  EXPECT_FALSE(abortAction->isEnabled());
  app->document()->onAbortProcessing();
  EXPECT_TRUE(dialogs_.questions().isEmpty());
  EXPECT_EQ(run.calls(), 0);

  // 2: a running model cannot be started again, and nothing else can be opened.
  startAction->trigger();
  EXPECT_EQ(app->document()->state(), 2);
  QCoreApplication::processEvents();
  EXPECT_FALSE(startAction->isEnabled());
  EXPECT_TRUE(abortAction->isEnabled());
  EXPECT_FALSE(frame->action(command::kFileOpen)->isEnabled());
  EXPECT_FALSE(frame->action(command::kOpenModel)->isEnabled());
  frame->openDocumentFile(QString::fromStdString(dir_.file("other.xmd")));
  EXPECT_EQ(app->document()->modelPath(), model_);
  EXPECT_EQ(app->document()->state(), 2);
  run.release();
  waitForEnd(*app);

  // 0 after the run: the model stays open, and Start (F5, the toolbar's Run) runs it again.
  EXPECT_TRUE(startAction->isEnabled());
  EXPECT_FALSE(abortAction->isEnabled());
  EXPECT_TRUE(frame->action(command::kFileOpen)->isEnabled());
  // (The run is no longer gated: it may have ended by the time the key returns.)
  QTest::keyClick(frame, Qt::Key_F5);
  waitForEnd(*app);
  EXPECT_EQ(run.calls(), 2);

  // The File menu's Open opens the model and starts its run, without a recent-file entry or a
  // new title.
  const QString other = QString::fromStdString(dir_.file("other.xmd"));
  dialogs_.setOpenAnswer(other);
  frame->action(command::kOpenModel)->trigger();
  EXPECT_EQ(dialogs_.openPrompts().back(), QStringLiteral("Open|*.xmd|Vorbix Files (*.xmd);;All Files (*)"));
  EXPECT_EQ(app->document()->modelPath(), other);
  EXPECT_FALSE(frame->recentFiles().paths().contains(other));
  waitForEnd(*app);
  EXPECT_EQ(run.calls(), 3);
  EXPECT_EQ(QString::fromStdWString(run.modelPath()), other);

  // New closes the model: nothing to run.
  frame->action(command::kFileNew)->trigger();
  EXPECT_FALSE(startAction->isEnabled());
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("Untitled - Vorbix"));
}

TEST_F(ShellRun, ReopenedModelRunsAgainLikeTheFirstTime) {
  ScriptedRun run(0, 2);
  auto app = start(run, {model_});
  waitForEnd(*app);
  const QString first = logText(*app);
  EXPECT_EQ(first, QStringLiteral("line 0\nline 1\nProcess finished.\nRun finished: results in ") +
                       QString(model_).replace(".xmd", ".oub") + "\n");

  // The application's Open goes through the document template.
  dialogs_.setOpenAnswer(model_);
  app->frame()->action(command::kFileOpen)->trigger();
  EXPECT_EQ(app->document()->state(), 1);
  EXPECT_TRUE(logText(*app).isEmpty());
  EXPECT_EQ(app->frame()->paneText(0), QStringLiteral("Ready"));
  app->frame()->action(command::kStartProcessing)->trigger();
  waitForEnd(*app);
  EXPECT_EQ(run.calls(), 2);
  EXPECT_EQ(logText(*app), first);
  // Run again without opening: the same run once more.
  app->frame()->action(command::kStartProcessing)->trigger();
  waitForEnd(*app);
  EXPECT_EQ(run.calls(), 3);
  EXPECT_EQ(logText(*app), first);
}

TEST_F(ShellRun, OpeningClearsTheLogAfterWhatTheEndedRunHandedOver) {
  ScriptedRun run(0, 50);
  auto app = start(run, {model_});
  // The window handles no events while the run goes on, so all it handed over is still on
  // its way when the model is opened again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (app->document()->state() == 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(app->document()->state(), 0);
  app->document()->joinFinishedRun();
  EXPECT_TRUE(logText(*app).isEmpty());
  app->frame()->openDocumentFile(model_);
  QCoreApplication::processEvents();
  EXPECT_TRUE(logText(*app).isEmpty()) << logText(*app).toStdString();
  EXPECT_EQ(app->frame()->paneText(0), QStringLiteral("Ready"));
}

// Closing during a run asks; Yes stops the run, and the window closes once it has stopped, with
// the run's end in the log and a non-zero exit status.
TEST_F(ShellRun, CloseDuringRunAsksAndYesStopsTheRunThenCloses) {
  ScriptedRun run(0, 1, true);
  auto app = start(run, {model_});
  ReleaseOnExit releaser{run};
  ASSERT_TRUE(QTest::qWaitFor([&] { return run.started(); }, kWaitMs));

  dialogs_.answer(false);
  app->frame()->close();
  EXPECT_EQ(dialogs_.questions(), QStringList{kCloseQuestion});
  EXPECT_TRUE(app->frame()->isVisible());
  EXPECT_EQ(app->document()->state(), 2);
  EXPECT_FALSE(runAbortRequested());

  dialogs_.answer(true);
  app->frame()->close();
  EXPECT_EQ(dialogs_.questions().size(), 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app->frame()->isVisible(); }, kWaitMs));
  EXPECT_EQ(app->document()->state(), 0);
  EXPECT_FALSE(app->document()->runInFlight());
  EXPECT_EQ(app->document()->exitStatus(), 1);
  EXPECT_TRUE(logText(*app).endsWith(QStringLiteral("Run aborted by the user at t = 0.5\n")));
  EXPECT_EQ(dialogs_.questions().size(), 2) << "asked once more";
  EXPECT_TRUE(dialogs_.messages().isEmpty());
  EXPECT_FALSE(runAbortRequested()) << "a later run must not stop at once";
}

// Abort stops the run, not the program: the window stays, says where the run stopped, shows no
// error box, and runs the model again.
TEST_F(ShellRun, AbortDuringRunAsksAndYesStopsTheRunOnly) {
  ScriptedRun run(0, 1, true);
  auto app = start(run, {model_});
  ReleaseOnExit releaser{run};
  ASSERT_TRUE(QTest::qWaitFor([&] { return run.started(); }, kWaitMs));
  QAction* abortAction = app->frame()->action(command::kAbortProcessing);

  dialogs_.answer(false);
  abortAction->trigger();
  EXPECT_EQ(dialogs_.questions(), QStringList{kAbortQuestion});
  EXPECT_EQ(app->document()->state(), 2);
  EXPECT_FALSE(runAbortRequested());

  dialogs_.answer(true);
  EXPECT_TRUE(abortAction->isEnabled());
  abortAction->trigger();
  waitForEnd(*app);
  EXPECT_EQ(dialogs_.questions().size(), 2);
  EXPECT_TRUE(app->frame()->isVisible());
  EXPECT_EQ(app->document()->state(), 0);
  EXPECT_NE(app->document()->exitStatus(), 0);
  EXPECT_TRUE(logText(*app).endsWith(QStringLiteral("Run aborted by the user at t = 0.5\n")));
  EXPECT_EQ(app->frame()->paneText(0), QStringLiteral("Run aborted by the user at t = 0.5"));
  EXPECT_TRUE(dialogs_.messages().isEmpty());
  EXPECT_FALSE(runAbortRequested());

  // The next run goes to its end.
  run.release();
  app->frame()->action(command::kStartProcessing)->trigger();
  waitForEnd(*app);
  EXPECT_EQ(run.calls(), 2);
  EXPECT_EQ(app->document()->exitStatus(), 0);
  EXPECT_TRUE(logText(*app).endsWith(QStringLiteral("Process finished.\n") + app->frame()->paneText(0) + "\n"))
      << logText(*app).toStdString();
}

// Answers Yes only after the run has ended on its own.
class LateYes : public RecordingDialogs {
 public:
  explicit LateYes(ScriptedRun& run) : run_(run) {}
  CKIVOApp* app = nullptr;
  bool askYesNo(QWidget* parent, const QString& text) override {
    RecordingDialogs::askYesNo(parent, text);
    run_.release();
    EXPECT_TRUE(QTest::qWaitFor([this] { return app->document()->state() == 0; }, kWaitMs));
    return true;
  }

 private:
  ScriptedRun& run_;
};

TEST_F(ShellRun, AbortAnsweredAfterTheRunEndedKeepsTheRunsResult) {
  ScriptedRun run(0, 1, true);
  LateYes dialogs(run);
  CKIVOApp app(dialogs, run.entry());
  ReleaseOnExit releaser{run};
  dialogs.app = &app;
  ASSERT_TRUE(app.InitInstance({QStringLiteral("vorbix"), model_}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return run.started(); }, kWaitMs));

  app.frame()->action(command::kAbortProcessing)->trigger();
  app.document()->joinFinishedRun();
  QCoreApplication::processEvents();
  EXPECT_FALSE(runAbortRequested());
  EXPECT_EQ(app.document()->exitStatus(), 0);
  EXPECT_TRUE(app.frame()->isVisible());
  EXPECT_TRUE(logText(app).endsWith(QStringLiteral("Process finished.\n") + app.frame()->paneText(0) + "\n"))
      << logText(app).toStdString();
}

TEST_F(ShellRun, RunOfAFileThatIsNoModelFileFailsWithItsMessage) {
  for (const char* name : {"job.xml", "job.xmd.bak", "job"}) {
    SCOPED_TRACE(name);
    RecordingDialogs dialogs;
    CKIVOApp app(dialogs);
    ASSERT_TRUE(app.InitInstance({QStringLiteral("vorbix"), QString::fromStdString(dir_.file(name))}));
    waitForEnd(app);
    EXPECT_NE(app.document()->exitStatus(), 0);
    EXPECT_TRUE(logText(app).contains(QStringLiteral("Error: Only XMD data file accepted!\n"))) << logText(app).toStdString();
    // The box and the status name the reason; the run never started, so there is no log file
    // and no timing table.
    EXPECT_EQ(dialogs.messages(),
              QStringList{kErrorMessage +
                          "\n\nRun failed: Error: Only XMD data file accepted!\nNo log file was written."});
    EXPECT_EQ(app.frame()->paneText(0), QStringLiteral("Run failed: Error: Only XMD data file accepted!"));
    EXPECT_FALSE(logText(app).contains(QStringLiteral("Total execution time")));
  }
}

TEST_F(ShellRun, RunThatThrowsEndsAsAFailedRun) {
  CKIVOApp app(dialogs_, [](int32_t, wchar_t**, ProgressBar*, MainWindow*) -> int32_t {
    throw std::runtime_error("escaped");
  });
  ASSERT_TRUE(app.InitInstance({QStringLiteral("vorbix"), model_}));
  waitForEnd(app);
  EXPECT_EQ(app.document()->exitStatus(), 1);
  EXPECT_EQ(dialogs_.messages(), QStringList{kErrorMessage});
  EXPECT_TRUE(app.frame()->isVisible());
}

TEST_F(ShellRun, SavingNeverTouchesTheModelFile) {
  ScriptedRun run(0, 1);
  auto app = start(run, {model_});
  waitForEnd(*app);
  QAction* save = app->frame()->action(command::kFileSave);
  // Nothing can be saved: the key does nothing and no toolbar shows the command.
  EXPECT_FALSE(save->isEnabled());
  EXPECT_FALSE(app->frame()->standardToolBar()->actions().contains(save));
  save->trigger();
  QTest::keyClick(app->frame(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(readFile(dir_.file("job.xmd")), "<feamodel/>\n");
}

TEST_F(ShellRun, StandardDialogsShowTheTextsAndTakeTheAnswer) {
  QWidget parent;
  QString seen;
  bool topmost = false;
  auto answerWith = [&](QMessageBox::StandardButton button) {
    QTimer::singleShot(0, [&, button] {
      ASSERT_TRUE(QTest::qWaitFor([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
                                  kWaitMs));
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      seen = box->text();
      topmost = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      box->button(button)->click();
    });
  };

  answerWith(QMessageBox::No);
  EXPECT_FALSE(standardDialogs().askYesNo(&parent, kAbortQuestion));
  EXPECT_EQ(seen, kAbortQuestion);

  answerWith(QMessageBox::Yes);
  EXPECT_TRUE(standardDialogs().askYesNo(&parent, kAbortQuestion));

  answerWith(QMessageBox::Ok);
  standardDialogs().showMessage(&parent, kErrorMessage, true);
  EXPECT_EQ(seen, kErrorMessage);
  EXPECT_TRUE(topmost);
}

TEST(CommandLine, ModelPathOptionsAndFaults) {
  struct Case {
    QStringList arguments;
    const char* model;  // the end of the model path; null for none
    bool autoExit;
    bool help;
    bool version;
    const char* fault;  // null for none
  };
  const Case cases[] = {
      {{"m.xmd", "-o", "autoexit"}, "/m.xmd", true, false, false, nullptr},
      {{"-o", "autoexit", "m.xmd"}, "/m.xmd", true, false, false, nullptr},
      {{"m.xmd", "-O", "autoexit"}, "/m.xmd", true, false, false, nullptr},
      {{"m.xmd", "-o", "", " ", "autoexit"}, "/m.xmd", true, false, false, nullptr},
      {{"m.xmd", "-o  autoexit"}, "/m.xmd", true, false, false, nullptr},
      {{"m.xmd", "-o=autoexit"}, "/m.xmd", true, false, false, nullptr},
      {{"/data/my-out.xmd"}, "/data/my-out.xmd", false, false, false, nullptr},
      {{"m.xmd"}, "/m.xmd", false, false, false, nullptr},
      {{}, nullptr, false, false, false, nullptr},
      {{"--help"}, nullptr, false, true, false, nullptr},
      {{"m.xmd", "--version", "--bad"}, "/m.xmd", false, false, true, nullptr},
      // The word in capitals, with further letters, joined to the letter, or missing.
      {{"m.xmd", "-o", "AUTOEXIT"}, "/m.xmd", false, false, false, "Unknown option: -o AUTOEXIT"},
      {{"m.xmd", "-o", "autoexits"}, "/m.xmd", false, false, false, "Unknown option: -o autoexits"},
      {{"m.xmd", "-oautoexit"}, "/m.xmd", false, false, false, "Unknown option: -oautoexit"},
      {{"m.xmd", "-o"}, "/m.xmd", false, false, false, "Unknown option: -o"},
      {{"-o", "m.xmd"}, nullptr, false, false, false, "Unknown option: -o m.xmd"},
      {{"m.xmd", "-x", "autoexit"}, "/m.xmd", false, false, false, "Unknown option: -x"},
      {{"m.xmd", "-o", "autoexit", "-v"}, "/m.xmd", true, false, false, "Unknown option: -v"},
      {{"--bad", "--help"}, nullptr, false, false, false, "Unknown option: --bad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(QLatin1Char('|')).toStdString());
    const CommandLine line = parseCommandLine(QStringList{QStringLiteral("vorbix")} + c.arguments);
    if (c.model == nullptr) {
      EXPECT_TRUE(line.modelPath.isEmpty()) << line.modelPath.toStdString();
    } else {
      EXPECT_TRUE(line.modelPath.endsWith(QLatin1String(c.model))) << line.modelPath.toStdString();
      EXPECT_TRUE(line.modelPath.startsWith(QLatin1Char('/')));
    }
    EXPECT_EQ(line.autoExit, c.autoExit);
    EXPECT_EQ(line.help, c.help);
    EXPECT_EQ(line.version, c.version);
    EXPECT_EQ(line.fault, c.fault == nullptr ? QString() : QString::fromLatin1(c.fault));
  }
  // A second model is a fault, not left without a word.
  const CommandLine two = parseCommandLine({QStringLiteral("vorbix"), QStringLiteral("m.xmd"), QStringLiteral("-o"),
                                            QStringLiteral("autoexit"), QStringLiteral("later")});
  EXPECT_TRUE(two.fault.startsWith(QStringLiteral("More than one model file: later after /"))) << two.fault.toStdString();
  EXPECT_TRUE(two.fault.endsWith(QStringLiteral("/m.xmd; the program runs one model at a time (start it once for each)")))
      << two.fault.toStdString();
}

TEST(CommandLine, UsageNamesEveryOptionAndVersionIsTheAboutBoxLine) {
  const QString usage = usageText();
  for (const char* part : {"Usage: vorbix [model.xmd] [-o autoexit]\n", "--help", "--version"}) {
    EXPECT_TRUE(usage.contains(QLatin1String(part))) << part;
  }
  EXPECT_TRUE(usage.endsWith(QLatin1Char('\n')));
  const QString version = versionLine();
  EXPECT_EQ(version.toStdString(), "Vorbix 11.000 (x64), Build 478.594, March 20, 2026\n");
  EXPECT_TRUE(version.endsWith(QLatin1Char('\n')));
  EXPECT_EQ(version.count(QLatin1Char('\n')), 1);
}

TEST(OffscreenPlatform, OnlyTheToolkitsRuntimeDirectoryAndSizeHintWarningsAreNoise) {
  struct Case {
    const char* category;
    const char* message;
    bool noise;
  };
  const Case cases[] = {
      {"default", "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-me'", true},
      {"default", "QStandardPaths: wrong permissions on runtime directory /tmp/x, 0755 instead of 0700", true},
      {"default", "This plugin does not support propagateSizeHints()", true},
      {"qt.qpa.fonts", "This plugin does not support propagateSizeHints()", false},
      {"default", "This plugin does not support propagateSizeHints() here", false},
      {"default", "QStandardPaths: unable to write the settings", false},
      {"default", "Error or Warning found! Please review the solution status and log file!", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isOffscreenPlatformNoise(QLatin1String(c.category), QLatin1String(c.message)), c.noise)
        << c.category << ": " << c.message;
  }
}

}  // namespace
}  // namespace vorbix::test
