/*
 * Tests the main window: its menus, toolbars, shortcuts and command ids, its status panes and log
 * view fed from other threads, and a window built only after a run. It also covers the placement
 * kept in the settings profile, the recent-file list, dropped files, the view commands and
 * printing. Each test starts from a cleared profile and builds its own frames against recording
 * dialogs. Work done on other threads is joined first, then the event loop is pumped with qWaitFor
 * until the handed-over text shows.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/command_ids.h"
#include "app/log_view.h"
#include "app/main_frame.h"
#include "app/progress_bar.h"
#include "core/message_sink.h"
#include "core/settings.h"
#include "scripted_run.h"
#include "support/env_guard.h"
#include "support/qt_test_application.h"
#include "support/recording_dialogs.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// Bounds each qWaitFor and future wait below, so a hand-over that never arrives fails the test
// instead of hanging it.
constexpr int kWaitMs = 30000;

// The items of a menu as "id text", separators as "-".
QStringList menuItems(const QMenu* menu) {
  QStringList items;
  for (const QAction* action : menu->actions()) {
    if (action->isSeparator()) {
      items << QStringLiteral("-");
    } else {
      // The command id sits in the action's data as an int, and the text keeps any tab and
      // shortcut, e.g. "32776 &Open...\tCtrl+O".
      items << QStringLiteral("%1 %2").arg(action->data().toInt()).arg(action->text());
    }
  }
  return items;
}

// Like menuItems but only the id, read from the action's data as a string, e.g. "32775";
// separators are "-".
QStringList toolBarItems(const QToolBar* bar) {
  QStringList items;
  for (const QAction* action : bar->actions()) items << (action->isSeparator() ? QStringLiteral("-") : action->data().toString());
  return items;
}

class Frame : public ::testing::Test {
 protected:
  // QSettings persists between tests, so a placement or recent list written by an earlier test
  // would otherwise change the geometry and menus seen here.
  void SetUp() override { clearProfile(); }
  // Passed to each frame; the non-interactive RecordingDialogs made in some tests stands for a run
  // without a display.
  RecordingDialogs dialogs_;
  TempDir dir_;
};

TEST_F(Frame, MenusToolbarsAndKeysCarryTheirCommands) {
  CMainFrame frame(dialogs_);
  const QList<QAction*> menus = frame.menuBar()->actions();
  // File, Edit, View and Help in that order; the indexes below rely on it.
  ASSERT_EQ(menus.size(), 4);
  EXPECT_EQ(menus[0]->text(), QStringLiteral("&File"));
  EXPECT_THAT(menuItems(menus[0]->menu()),
              ::testing::ElementsAre("32776 &Open...\tCtrl+O", "32775 Start Processing", "32773 Abort Processing...", "-",
                                     "57607 &Print...\tCtrl+P", "57609 Print Pre&view", "57606 P&rint Setup...", "-",
                                     "57616 Recent File", "-", "57665 E&xit"));
  // The single Recent File placeholder stays disabled while the cleared profile holds no recent
  // files.
  EXPECT_FALSE(frame.action(command::kFileRecent1)->isEnabled());
  EXPECT_EQ(menus[1]->text(), QStringLiteral("&Edit"));
  EXPECT_THAT(menuItems(menus[1]->menu()), ::testing::ElementsAre("57643 &Undo\tCtrl+Z", "-", "57635 Cu&t\tCtrl+X",
                                                                  "57634 &Copy\tCtrl+C", "57637 &Paste\tCtrl+V"));
  EXPECT_EQ(menus[2]->text(), QStringLiteral("&View"));
  EXPECT_THAT(menuItems(menus[2]->menu()), ::testing::ElementsAre("59392 &Toolbar", "59393 &Status Bar"));
  EXPECT_EQ(menus[3]->text(), QStringLiteral("&Help"));
  EXPECT_THAT(menuItems(menus[3]->menu()), ::testing::ElementsAre("57664 &About KIVO FE Solver..."));

  // Run (Start Processing) in the place of Save: the document has nothing to save.
  EXPECT_THAT(toolBarItems(frame.standardToolBar()),
              ::testing::ElementsAre("32776", "32775", "-", "57635", "57634", "57637", "-", "57607", "-", "57664"));
  // Start Processing shows as Run on the toolbar and also answers F5.
  EXPECT_EQ(frame.action(command::kStartProcessing)->iconText(), QStringLiteral("Run"));
  EXPECT_EQ(frame.action(command::kStartProcessing)->shortcut(), QKeySequence(Qt::Key_F5));
  // Abort sits alone on its own toolbar, so hiding the standard toolbar leaves it visible.
  EXPECT_THAT(toolBarItems(frame.abortToolBar()), ::testing::ElementsAre("32773"));

  // Ctrl+O is the template open, not the File menu's Open item.
  EXPECT_TRUE(frame.action(command::kOpenModel)->shortcut().isEmpty());
  EXPECT_EQ(frame.action(command::kFileOpen)->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
  EXPECT_EQ(frame.action(command::kFileNew)->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));
  EXPECT_EQ(frame.action(command::kFilePrint)->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));
  EXPECT_EQ(frame.action(command::kStartProcessing)->statusTip(),
            QStringLiteral("Start the computation of the opened model."));
  EXPECT_EQ(frame.action(command::kOpenModel)->statusTip(),
            QStringLiteral("Open the specified file and start computation."));
  EXPECT_EQ(frame.action(command::kAbortProcessing)->statusTip(), QStringLiteral("Abort the computation"));
  EXPECT_EQ(frame.action(command::kAbortProcessing)->toolTip(), QStringLiteral("Abort Process"));
}

TEST_F(Frame, StatusPanesShowReadyThreadsAndPostedTexts) {
  CMainFrame frame(dialogs_);
  frame.show();
  EXPECT_EQ(frame.paneText(0), QStringLiteral("Ready"));
  // Pane one starts at one thread out of the machine's processor count.
  EXPECT_EQ(frame.paneText(1), QStringLiteral("Thread/Max=1/%1").arg(availableProcessors()));

  // From another thread, through the window the analysis side sees.
  std::thread analysis([] {
    // The analysis side reaches the frame only through this interface; its calls from this thread
    // show nothing until the GUI thread runs its events.
    MainWindow* window = mainWindow();
    window->threadCount(3, 8);
    window->statusText(0, "Element pass");
    window->statusText(1, "pane one");
    window->statusText(2, "ignored");
  });
  analysis.join();
  // Waiting for the last pane update is enough, since the hand-overs keep their order: pane 0 was
  // set before it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return frame.paneText(1) == QStringLiteral("pane one"); }, kWaitMs));
  EXPECT_EQ(frame.paneText(0), QStringLiteral("Element pass"));
  frame.threadCount(3, 8);
  EXPECT_EQ(frame.paneText(1), QStringLiteral("Thread/Max=3/8"));
  // statusLabel() follows the latest accepted statusText call: pane 1's, as the call for index 2
  // left it unchanged.
  EXPECT_EQ(frame.statusLabel(), QStringLiteral("pane one"));
}

TEST_F(Frame, LogLinesFromManyThreadsArriveWholeAndInOrderWithoutWaiting) {
  CMainFrame frame(dialogs_);
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  // The GUI thread handles no events while the threads log: a hand-over that waited for the
  // window would never finish.
  auto logging = std::async(std::launch::async, [] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        // Each thread logs its own lines in order; lines of different threads may interleave but
        // must each arrive whole.
        for (int i = 0; i < kLines; ++i) logFormat("thread %d line %d\n", t, i);
      });
    }
    for (std::thread& thread : threads) thread.join();
  });
  // Every logFormat call must return while the GUI thread is blocked here, proving none of them
  // waits for the window.
  ASSERT_EQ(logging.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
  // Nothing shows yet because the text is applied only when the GUI thread processes events.
  EXPECT_TRUE(frame.view()->toPlainText().isEmpty());

  // The trailing newline leaves an empty last block, so 4 x 300 = 1200 lines make 1201 blocks,
  // hence greater-than.
  ASSERT_TRUE(QTest::qWaitFor([&] { return frame.view()->blockCount() > kThreads * kLines; }, kWaitMs));
  const QStringList lines = frame.view()->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), kThreads * kLines);
  std::vector<int> next(kThreads, 0);
  for (const QString& line : lines) {
    const QStringList words = line.split(QLatin1Char(' '));
    // "thread t line i" is four words; a line split or merged with another would give another
    // count.
    ASSERT_EQ(words.size(), 4) << line.toStdString();
    const int t = words[1].toInt();
    EXPECT_EQ(words[3].toInt(), next[static_cast<std::size_t>(t)]++) << line.toStdString();
  }
}

// Counts the paint events of a widget.
class PaintCounter : public QObject {
 public:
  // Qt removes the filter when this object is destroyed, so it may die before the widget.
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int count() const { return count_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count_;
    // Counts without consuming the event: the base call returns false and the widget still paints.
    return QObject::eventFilter(watched, event);
  }

 private:
  int count_ = 0;
};

TEST_F(Frame, WindowThatNobodySeesIsNotDrawnButTakesTheLogStatusAndProgress) {
  RecordingDialogs headless;
  // A non-interactive dialogs object makes this frame behave as one nobody sees.
  headless.setInteractive(false);
  CMainFrame seen(dialogs_);
  CMainFrame unseen(headless);
  PaintCounter seenPaints(seen.view()->viewport());
  PaintCounter unseenPaints(unseen.view()->viewport());
  seen.show();
  unseen.show();
  // The bar is created on the GUI thread; only its later setPos comes from the analysis thread.
  ASSERT_TRUE(unseen.progressBar()->create(QStringLiteral("Initializing"), 100, 100, 0));
  std::thread analysis([&] {
    for (CMainFrame* frame : {&seen, &unseen}) {
      frame->appendLog("first line\n");
      frame->appendLog("second line\n");
      frame->statusText(1, "pane one");
    }
    // Only the unseen frame's bar is moved, to show progress still reaches a frame that is not
    // drawn.
    unseen.progressBar()->setPos(30);
  });
  analysis.join();
  for (CMainFrame* frame : {&seen, &unseen}) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->view()->blockCount() > 2; }, kWaitMs));
    EXPECT_EQ(frame->view()->toPlainText(), QStringLiteral("first line\nsecond line\n"));
    EXPECT_EQ(frame->paneText(1), QStringLiteral("pane one"));
  }
  ASSERT_NE(unseen.progressBar()->control(), nullptr);
  EXPECT_EQ(unseen.progressBar()->control()->value(), 30);
  // The seen frame must paint at least once, so zero paints of the unseen one below mean drawing
  // is off, not merely late.
  ASSERT_TRUE(QTest::qWaitFor([&] { return seenPaints.count() > 0; }, kWaitMs));
  EXPECT_TRUE(seen.updatesEnabled());
  // Updates are disabled for the window nobody sees, and its viewport gets no paint event.
  EXPECT_FALSE(unseen.updatesEnabled());
  EXPECT_EQ(unseenPaints.count(), 0);
  // Nor are its icons looked up; the words stay.
  EXPECT_FALSE(seen.action(command::kOpenModel)->icon().isNull());
  EXPECT_TRUE(unseen.action(command::kOpenModel)->icon().isNull());
  EXPECT_EQ(unseen.action(command::kOpenModel)->iconText(), QStringLiteral("Open"));
}

// A window built only after a run (one nobody sees, which stays after its run) shows what the run
// handed over before: the log in order, each pane's last text and the last thread count.
TEST_F(Frame, WindowBuiltAfterTheRunShowsWhatCameBefore) {
  // Build::kLater defers the widgets until buildWindow(); what is handed over before is kept, not
  // shown.
  CMainFrame frame(dialogs_, CMainFrame::Build::kLater);
  frame.show();
  std::thread analysis([&] {
    frame.appendLog("first line\n");
    frame.threadCount(3, 8);
    frame.statusText(0, "Element pass");
    frame.appendLog("second line\n");
    frame.statusText(0, "Run finished");
    frame.threadCount(1, 8);
  });
  analysis.join();
  // Lets any hand-over run; the unbuilt frame still has no view to show it in.
  QCoreApplication::processEvents();
  EXPECT_FALSE(frame.windowBuilt());
  // statusLabel() answers before the build too, with the last pane-0 text.
  EXPECT_EQ(frame.statusLabel(), QStringLiteral("Run finished"));

  // Building replays what was kept: the whole log in order and only the last value per pane, so
  // "Element pass" and Thread/Max=3/8 are superseded.
  frame.buildWindow();
  ASSERT_TRUE(frame.windowBuilt());
  EXPECT_EQ(frame.view()->toPlainText(), QStringLiteral("first line\nsecond line\n"));
  EXPECT_EQ(frame.paneText(0), QStringLiteral("Run finished"));
  EXPECT_EQ(frame.paneText(1), QStringLiteral("Thread/Max=1/8"));
  // Once built, an append from the GUI thread shows at once, without processing events.
  frame.appendLog("third line\n");
  EXPECT_EQ(frame.view()->toPlainText(), QStringLiteral("first line\nsecond line\nthird line\n"));

  // A frame that is never handed anything shows the idle texts.
  CMainFrame quiet(dialogs_, CMainFrame::Build::kLater);
  quiet.buildWindow();
  EXPECT_EQ(quiet.paneText(0), QStringLiteral("Ready"));
  EXPECT_EQ(quiet.paneText(1), QStringLiteral("Thread/Max=1/%1").arg(availableProcessors()));
  EXPECT_TRUE(quiet.view()->toPlainText().isEmpty());
}

TEST_F(Frame, LogViewAppendsAtTheEndIsReadOnlyAndDoesNotWrap) {
  CMainFrame frame(dialogs_);
  frame.show();
  CKIVOView* view = frame.view();
  view->appendText(QStringLiteral("first line\nsecond line\n"));
  // Selects characters 2 to 5 to show that an append ignores the user's cursor and selection.
  QTextCursor selection(view->document());
  selection.setPosition(2);
  selection.setPosition(5, QTextCursor::KeepAnchor);
  view->setTextCursor(selection);

  const QString longLine(500, QLatin1Char('x'));
  view->appendText(longLine + QLatin1Char('\n'));
  EXPECT_EQ(view->toPlainText(), QStringLiteral("first line\nsecond line\n") + longLine + QLatin1Char('\n'));
  // characterCount() includes the final paragraph separator, so minus one is the very end: the
  // cursor moved there after the append.
  EXPECT_EQ(view->textCursor().position(), view->document()->characterCount() - 1);
  // A 500-character line needs horizontal scrolling because lines are not wrapped.
  EXPECT_GT(view->horizontalScrollBar()->maximum(), 0);
  const QTextBlock block = view->document()->findBlockByNumber(2);
  ASSERT_NE(block.layout(), nullptr);
  // Block 2 is the long line; a single layout line means it was not wrapped.
  EXPECT_EQ(block.layout()->lineCount(), 1);

  view->setFocus();
  // The view is read-only, so the typed keys and the Backspace leave the text as it was.
  QTest::keyClicks(view, QStringLiteral("typed"));
  QTest::keyClick(view, Qt::Key_Backspace);
  EXPECT_EQ(view->toPlainText(), QStringLiteral("first line\nsecond line\n") + longLine + QLatin1Char('\n'));
}

// Default geometry: offset by 1/25 of the screen and sized 3/5 of it; on 1920 x 1080 that is (76,
// 43, 1152, 648).
QRect firstPlacement() {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  return QRect(screen.width() / 25, screen.height() / 25, screen.width() * 3 / 5, screen.height() * 3 / 5);
}

TEST_F(Frame, FirstPlacementIsThreeFifthsOfTheScreen) {
  CMainFrame frame(dialogs_);
  EXPECT_EQ(frame.geometry(), firstPlacement());
  EXPECT_EQ(frame.placementShowCommand(), CMainFrame::kShowNormal);
}

TEST_F(Frame, PlacementIsSavedOnCloseAndRestored) {
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  {
    CMainFrame frame(dialogs_);
    // Set again once exposed, since the window manager may place the window on its first show.
    frame.setGeometry(work.x() + 40, work.y() + 30, 500, 400);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    frame.setGeometry(work.x() + 40, work.y() + 30, 500, 400);
    frame.close();
  }
  QSettings profile;
  profile.beginGroup(QStringLiteral("MainFrame Placement"));
  // Status plus the four edges.
  EXPECT_EQ(profile.childKeys().size(), 5);
  EXPECT_EQ(profile.value("Status").toInt(), 1);
  // Edges are kept relative to the work area, with Right and Bottom past the edge: 40 + 500 = 540
  // and 30 + 400 = 430.
  EXPECT_EQ(profile.value("Left").toInt(), 40);
  EXPECT_EQ(profile.value("Top").toInt(), 30);
  EXPECT_EQ(profile.value("Right").toInt(), 540);
  EXPECT_EQ(profile.value("Bottom").toInt(), 430);

  CMainFrame restored(dialogs_);
  // A new frame reads the five keys back and takes the same geometry.
  EXPECT_EQ(restored.geometry(), QRect(work.x() + 40, work.y() + 30, 500, 400));
}

// The placement is kept however the program ends (here its event loop ends without a close),
// and only when someone sees the window: without a display a run writes neither the placement
// nor the recent files.
TEST_F(Frame, PlacementIsKeptAtEveryEndAndTheProfileOnlyWithADisplay) {
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  {
    CMainFrame frame(dialogs_);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    frame.setGeometry(work.x() + 60, work.y() + 50, 640, 480);
    // Ends the event loop without closing the frame, so the placement must be written at this
    // other kind of end.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QApplication::exec();
    // The frame is still open, so the values checked below were written without a close.
    EXPECT_TRUE(frame.isVisible());
  }
  {
    QSettings profile;
    profile.beginGroup(QStringLiteral("MainFrame Placement"));
    EXPECT_EQ(profile.value("Left").toInt(), 60);
    EXPECT_EQ(profile.value("Top").toInt(), 50);
    // 60 + 640 = 700 and 50 + 480 = 530.
    EXPECT_EQ(profile.value("Right").toInt(), 700);
    EXPECT_EQ(profile.value("Bottom").toInt(), 530);
  }

  clearProfile();
  EnvGuard env;
  env.unset("KIVO_AUTOEXIT");
  RecordingDialogs headless;
  headless.setInteractive(false);
  // A clean and a failed scripted run; without a display neither may write to the profile.
  for (const int32_t result : {0, 1}) {
    ScriptedRun run(result, 1);
    CKIVOApp app(headless, run.entry());
    ASSERT_TRUE(app.InitInstance({QStringLiteral("vorbix"), QString::fromStdString(dir_.file("job.xmd"))}));
    // Without a display the window closes with the run, clean or not.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.frame()->isVisible(); }, kWaitMs));
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QApplication::exec();
  }
  QSettings profile;
  // Not a single key: neither placement nor recent files came from the runs without a display.
  EXPECT_TRUE(profile.allKeys().isEmpty()) << profile.allKeys().join(QLatin1Char(' ')).toStdString();
}

TEST_F(Frame, SavedPlacementIsPulledBackOrIgnoredWhenIncomplete) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  CMainFrame probe(dialogs_);
  // Large-icon size of the frame's style, the margin by which an off-screen window is pulled back.
  const int icon = probe.style()->pixelMetric(QStyle::PM_LargeIconSize);
  {
    QSettings profile;
    profile.beginGroup(QStringLiteral("MainFrame Placement"));
    profile.setValue("Status", 1);
    profile.setValue("Top", 5000);
    profile.setValue("Left", 5000);
    profile.setValue("Bottom", 5300);
    profile.setValue("Right", 5400);
  }
  {
    CMainFrame frame(dialogs_);
    // The far-off placement is moved so its top-left lies one icon size inside the screen's
    // bottom-right, keeping the saved size 5400 - 5000 by 5300 - 5000.
    EXPECT_EQ(frame.geometry(), QRect(screen.width() - icon, screen.height() - icon, 400, 300));
  }
  {
    QSettings profile;
    profile.setValue("MainFrame Placement/Status", 3);
    profile.setValue("MainFrame Placement/Left", 10);
    profile.setValue("MainFrame Placement/Top", 10);
    profile.setValue("MainFrame Placement/Right", 400);
    profile.setValue("MainFrame Placement/Bottom", 300);
  }
  {
    CMainFrame frame(dialogs_);
    // Status 3 restores maximized; the normal geometry spans 10,10 to 400,300 of the work area,
    // 390 x 290.
    EXPECT_EQ(frame.geometry(), QRect(work.x() + 10, work.y() + 10, 390, 290));
    EXPECT_EQ(frame.placementShowCommand(), CMainFrame::kShowMaximized);
  }
  {
    // 200 x 200: what runs without a display once kept; nobody sized the window so.
    QSettings profile;
    // With Left and Top at 10 this gives 200 x 200, a size the frame refuses in favour of the
    // first placement.
    profile.setValue("MainFrame Placement/Right", 210);
    profile.setValue("MainFrame Placement/Bottom", 210);
  }
  {
    CMainFrame frame(dialogs_);
    EXPECT_EQ(frame.geometry(), firstPlacement());
  }
  {
    QSettings profile;
    profile.setValue("MainFrame Placement/Right", 400);
    // A missing edge makes the placement incomplete, so it is ignored.
    profile.remove("MainFrame Placement/Bottom");
  }
  CMainFrame frame(dialogs_);
  EXPECT_EQ(frame.geometry(), firstPlacement());
}

TEST_F(Frame, RecentFilesKeepTheLatestEightAcrossStarts) {
  EnvGuard env;
  env.unset("KIVO_AUTOEXIT");
  ScriptedRun run(0, 1);
  QStringList opened;
  {
    CKIVOApp app(dialogs_, run.entry());
    ASSERT_TRUE(app.InitInstance({QStringLiteral("vorbix")}));
    // Ten opens and then model5 again: the list keeps eight, most recent first, and moves a
    // reopened file to the front instead of adding it twice.
    for (int i = 0; i < 10; ++i) {
      opened << QString::fromStdString(dir_.file("model" + std::to_string(i) + ".xmd"));
      app.frame()->openDocumentFile(opened.back());
    }
    app.frame()->openDocumentFile(opened[5]);
    EXPECT_EQ(app.frame()->windowTitle(), QStringLiteral("model5.xmd - Vorbix"));
  }
  // model5 first, then 9 down to 6, then 4 down to 2; model1 and model0 dropped off the end.
  const QStringList expected{opened[5], opened[9], opened[8], opened[7], opened[6], opened[4], opened[3], opened[2]};

  // A fresh app reads the list back from the profile.
  CKIVOApp app(dialogs_, run.entry());
  ASSERT_TRUE(app.InitInstance({QStringLiteral("vorbix")}));
  EXPECT_EQ(app.frame()->recentFiles().paths(), expected);
  // The eight recent entries replace the single placeholder at index 8 of the File menu.
  QStringList items = menuItems(app.frame()->fileMenu()).mid(8, 8);
  for (int i = 0; i < 8; ++i) {
    // Each entry has id kFileRecent1 + i, accelerator &1 to &8 and the full path.
    EXPECT_EQ(items[i], QStringLiteral("%1 &%2 %3").arg(command::kFileRecent1 + i).arg(i + 1).arg(expected[i]));
  }
  // An entry opens through the template: the model is opened, not started.
  app.frame()->action(command::kFileRecent1 + 3)->trigger();
  EXPECT_EQ(app.document()->modelPath(), expected[3]);
  // State 1 with no call to the scripted run: opening a recent file loads the model without
  // starting it.
  EXPECT_EQ(app.document()->state(), 1);
  EXPECT_EQ(app.frame()->recentFiles().paths().front(), expected[3]);
  EXPECT_EQ(run.calls(), 0);
}

TEST_F(Frame, DroppedFilesAreOpenedButNotStarted) {
  ScriptedRun run(0, 1);
  CKIVOApp app(dialogs_, run.entry());
  ASSERT_TRUE(app.InitInstance({QStringLiteral("vorbix")}));
  const QString first = QString::fromStdString(dir_.file("a.xmd"));
  const QString second = QString::fromStdString(dir_.file("b.xmd"));
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  // Straight to the window's handlers; the drag machinery of the platform is not involved.
  QObject* window = app.frame();
  window->event(&enter);
  // The drag is accepted, so the window takes the drop that follows.
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  window->event(&drop);

  // Both files are opened in turn, so the last one, b.xmd, becomes the model and heads the recent
  // list.
  EXPECT_EQ(app.document()->modelPath(), second);
  EXPECT_EQ(app.document()->state(), 1);
  EXPECT_EQ(app.frame()->recentFiles().paths(), (QStringList{second, first}));
  EXPECT_EQ(app.frame()->windowTitle(), QStringLiteral("b.xmd - Vorbix"));
  // Any queued start would run here; the run count stays zero.
  QCoreApplication::processEvents();
  EXPECT_EQ(run.calls(), 0);
}

TEST_F(Frame, ViewCommandsHideTheBarsAndPrintPreviewOpens) {
  CMainFrame frame(dialogs_);
  frame.show();
  // kViewToolbar hides only the standard toolbar; the abort toolbar stays.
  frame.action(command::kViewToolbar)->trigger();
  EXPECT_TRUE(frame.standardToolBar()->isHidden());
  EXPECT_FALSE(frame.abortToolBar()->isHidden());
  frame.action(command::kViewStatusBar)->trigger();
  EXPECT_TRUE(frame.statusBar()->isHidden());
  // A second trigger shows the status bar again.
  frame.action(command::kViewStatusBar)->trigger();
  EXPECT_FALSE(frame.statusBar()->isHidden());

  frame.view()->appendText(QStringLiteral("Process finished.\n"));
  bool previewed = false;
  // trigger() blocks in the modal preview's loop; this queued callback runs inside that loop,
  // finds the dialog and closes it.
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(QTest::qWaitFor([] { return qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget()); },
                                kWaitMs));
    previewed = true;
    QApplication::activeModalWidget()->close();
  });
  frame.action(command::kFilePrintPreview)->trigger();
  // True only if the callback ran before trigger() returned, that is while the dialog was open.
  EXPECT_TRUE(previewed);
}

TEST_F(Frame, LogPrintsToPdf) {
  CMainFrame frame(dialogs_);
  for (int i = 0; i < 200; ++i) frame.view()->appendText(QStringLiteral("Iteration %1 residual 1.0e-%2\n").arg(i).arg(i % 9));
  const std::string path = std::string(VORBIX_TEST_ARTIFACT_DIR) + "/log-print.pdf";
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(path));
  frame.view()->printLog(&printer);
  const std::string pdf = readFile(path);
  // Only the PDF header and at least one page object are checked, not the printed text.
  ASSERT_GT(pdf.size(), 4u);
  EXPECT_EQ(pdf.substr(0, 4), "%PDF");
  EXPECT_NE(pdf.find("/Type /Page"), std::string::npos);
}

}  // namespace
}  // namespace vorbix::test
