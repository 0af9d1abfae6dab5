/*
 * The main window, which can be built at once or later through buildWindow. Until its widgets
 * exist, it holds back log text, pane texts and thread counts and shows them when they are built.
 * Other threads reach it through runOnGuiThread, so their log lines and status texts arrive in
 * order on the frame's thread. Commands go to the attached FrameDocument, and its answers enable
 * or disable the actions. When someone can see the window, its placement and recent files are
 * stored in QSettings.
 */
#include "app/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QUrl>
#include <algorithm>
#include <array>
#include <utility>

#include "app/about_dialog.h"
#include "app/command_ids.h"
#include "app/gui_thread.h"
#include "app/log_view.h"
#include "app/progress_bar.h"
#include "app/shell_dialogs.h"
#include "core/parallel/progress.h"
#include "core/settings.h"

namespace vorbix {

namespace {

// The settings group that PreCreateWindow reads and savePlacement writes, with the keys Status,
// Top, Left, Bottom and Right.
const QString kPlacementSection = QStringLiteral("MainFrame Placement");
const QString kIdleText = QStringLiteral("Ready");
const QString kApplicationTitle = QStringLiteral("Vorbix");
constexpr int kPane0Width = 100;
// A stored placement narrower or lower than these sizes is not used.
constexpr int kSmallestKeptWidth = 320;
constexpr int kSmallestKeptHeight = 240;

// For example, first 4 and second 8 give "Thread/Max=4/8".
QString threadCountText(int first, int second) {
  return QStringLiteral("Thread/Max=%1/%2").arg(first).arg(second);
}

}  // namespace

CMainFrame::CMainFrame(ShellDialogs& dialogs, QWidget* parent) : CMainFrame(dialogs, Build::kNow, parent) {}

// The placement is read before anything is shown. With kLater the progress bar exists from the
// start, without panes, so a run can report to it before the widgets are built.
CMainFrame::CMainFrame(ShellDialogs& dialogs, Build build, QWidget* parent) : QMainWindow(parent), dialogs_(dialogs) {
  PreCreateWindow();
  setWindowTitle(QStringLiteral("Vorbix64"));
  setDocumentTitle(QString());
  recentFiles_.load();
  if (build == Build::kLater) progressBar_ = new CProgressBar(this);
  setMainWindow(this);
  // A window that nobody sees (no display, or the offscreen platform) is not drawn: its log,
  // panes and progress bar still take every line and value, as they do on a screen.
  if (!dialogs_.interactive()) setUpdatesEnabled(false);
  // Every way out of the event loop keeps the placement, not only a close.
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
    // keepsProfile is false without a display, so runs nobody sees never overwrite the stored
    // placement.
    if (keepsProfile()) savePlacement();
  });
  // With kLater the view, bars and menus wait until buildWindow is called.
  if (build == Build::kNow) buildWindow();
}

// A second call does nothing, because view_ is set. The view comes first because the pending log
// goes into it and createMenus connects Copy to it. The status bar comes before the progress bar,
// which takes its panes. The menus come before the toolbars, which look their actions up by
// identifier.
void CMainFrame::buildWindow() {
  if (view_ != nullptr) return;
  view_ = new CKIVOView(this);
  setCentralWidget(view_);
  // std::exchange hands over the held-back text and leaves pendingLog_ empty.
  if (!pendingLog_.isEmpty()) view_->appendText(std::exchange(pendingLog_, QString()));

  createStatusBar();
  createMenus();
  createToolBars();
  // A count reported before pane 1 existed is shown now; otherwise it starts as 1 of the available
  // processors.
  if (pendingThreads_[0] >= 0) {
    showThreadCount(pendingThreads_[0], pendingThreads_[1]);
  } else {
    showThreadCount(1, availableProcessors());
  }

  // With kNow there is no bar yet; with kLater the early bar is given its panes.
  if (progressBar_ == nullptr) {
    progressBar_ = new CProgressBar(this, statusBar(), {pane0_, pane1_});
  } else {
    progressBar_->attachPanes(statusBar(), {pane0_, pane1_});
  }
  // The texts the panes were given last come after the progress bar's.
  for (int index = 0; index < 2; ++index) {
    if (paneTextPending_[index]) pane(index)->setText(pendingPane_[index]);
    // Each held-back text is applied only once.
    paneTextPending_[index] = false;
  }
  // Needs fileMenu_ and the recentEnd_ separator that createMenus has just made.
  rebuildRecentFileMenu();
  setAcceptDrops(true);
  // The actions exist only now, so their states can be set.
  updateCommandStates();
}

// The placement and recent files are stored only when the window can be seen.
bool CMainFrame::keepsProfile() const { return dialogs_.interactive(); }

// Ends the registrations made through setMainWindow and setProgressWindow, and the keep-awake
// request.
CMainFrame::~CMainFrame() {
  setMainWindow(nullptr);
  setProgressWindow(nullptr, nullptr);
  setKeepAwake(false);
}

void CMainFrame::attachDocument(FrameDocument* document) {
  document_ = document;
  updateCommandStates();
}

// The identifier is both the action's data and its key in actions_; inserting a second action with
// the same identifier replaces the entry.
QAction* CMainFrame::makeAction(int id, const QString& text, const QString& statusTip) {
  auto* action = new QAction(text, this);
  action->setData(id);
  if (!statusTip.isEmpty()) action->setStatusTip(statusTip);
  actions_.insert(id, action);
  return action;
}

// Null for an identifier that has no action.
QAction* CMainFrame::action(int id) const { return actions_.value(id, nullptr); }

void CMainFrame::createMenus() {
  QStyle* look = style();
  // A window that nobody sees shows no icons: they are not looked up (nor the icon theme and the
  // image readers loaded for them).
  const bool seen = dialogs_.interactive();
  // The icon comes from a callable, so no style or theme lookup happens when nobody sees the
  // window.
  auto setIcon = [seen](QAction* action, const auto& icon) {
    if (seen) action->setIcon(icon());
  };

  QAction* openModel = makeAction(command::kOpenModel, QStringLiteral("&Open...\tCtrl+O"),
                                  QStringLiteral("Open the specified file and start computation."));
  setIcon(openModel, [&] { return look->standardIcon(QStyle::SP_DialogOpenButton); });
  openModel->setIconText(QStringLiteral("Open"));
  QAction* start = makeAction(command::kStartProcessing, QStringLiteral("Start Processing"),
                              QStringLiteral("Start the computation of the opened model."));
  // Runs the open model again after a run; on the toolbar in the place of Save.
  start->setShortcut(QKeySequence(Qt::Key_F5));
  setIcon(start, [&] { return look->standardIcon(QStyle::SP_MediaPlay); });
  start->setIconText(QStringLiteral("Run"));
  start->setToolTip(QStringLiteral("Run the open model (F5)"));
  QAction* abort = makeAction(command::kAbortProcessing, QStringLiteral("Abort Processing..."),
                              QStringLiteral("Abort the computation"));
  abort->setToolTip(QStringLiteral("Abort Process"));
  setIcon(abort, [&] { return look->standardIcon(QStyle::SP_BrowserStop); });
  abort->setIconText(QStringLiteral("Abort"));
  QAction* print = makeAction(command::kFilePrint, QStringLiteral("&Print...\tCtrl+P"),
                              QStringLiteral("Print the active document"));
  print->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  setIcon(print, [&] {
    return QIcon::fromTheme(QStringLiteral("document-print"), look->standardIcon(QStyle::SP_FileIcon));
  });
  print->setIconText(QStringLiteral("Print"));
  QAction* preview = makeAction(command::kFilePrintPreview, QStringLiteral("Print Pre&view"),
                                QStringLiteral("Display full pages"));
  QAction* printSetup = makeAction(command::kFilePrintSetup, QStringLiteral("P&rint Setup..."),
                                   QStringLiteral("Change the printer and printing options"));
  QAction* exitAction = makeAction(command::kAppExit, QStringLiteral("E&xit"), QStringLiteral("Quit the application"));

  QAction* undo = makeAction(command::kEditUndo, QStringLiteral("&Undo\tCtrl+Z"));
  undo->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::ALT | Qt::Key_Backspace)});
  QAction* cut = makeAction(command::kEditCut, QStringLiteral("Cu&t\tCtrl+X"));
  cut->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)});
  // Without an icon theme the toolbar shows the words.
  setIcon(cut, [&] { return QIcon::fromTheme(QStringLiteral("edit-cut")); });
  cut->setIconText(QStringLiteral("Cut"));
  QAction* copy = makeAction(command::kEditCopy, QStringLiteral("&Copy\tCtrl+C"),
                             QStringLiteral("Copy the selection and put it on the Clipboard"));
  copy->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)});
  setIcon(copy, [&] { return QIcon::fromTheme(QStringLiteral("edit-copy")); });
  copy->setIconText(QStringLiteral("Copy"));
  QAction* paste = makeAction(command::kEditPaste, QStringLiteral("&Paste\tCtrl+V"));
  paste->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)});
  setIcon(paste, [&] { return QIcon::fromTheme(QStringLiteral("edit-paste")); });
  paste->setIconText(QStringLiteral("Paste"));
  // The log is read-only: only copying applies, and only to a selection.
  undo->setEnabled(false);
  cut->setEnabled(false);
  paste->setEnabled(false);
  // Copy is enabled later only through the view's copyAvailable signal, that is, when text is
  // selected.
  copy->setEnabled(false);

  QAction* viewToolbar = makeAction(command::kViewToolbar, QStringLiteral("&Toolbar"),
                                    QStringLiteral("Show or hide the toolbar"));
  viewToolbar->setCheckable(true);
  viewToolbar->setChecked(true);
  QAction* viewStatus = makeAction(command::kViewStatusBar, QStringLiteral("&Status Bar"),
                                   QStringLiteral("Show or hide the status bar"));
  viewStatus->setCheckable(true);
  viewStatus->setChecked(true);
  QAction* about = makeAction(command::kAppAbout, QStringLiteral("&About KIVO FE Solver..."),
                              QStringLiteral("Display program information, version number and copyright"));
  setIcon(about, [&] { return look->standardIcon(QStyle::SP_MessageBoxQuestion); });
  about->setIconText(QStringLiteral("About"));

  // Keys without a menu item.
  QAction* fileNew = makeAction(command::kFileNew, QStringLiteral("&New"));
  fileNew->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  QAction* fileOpen = makeAction(command::kFileOpen, QStringLiteral("&Open..."));
  fileOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  // The document has no stored form: saving would only empty the model file, so the key does
  // nothing and the toolbar has no Save button.
  QAction* save = makeAction(command::kFileSave, QStringLiteral("&Save"));
  save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  save->setEnabled(false);
  QAction* nextPane = makeAction(command::kNextPane, QStringLiteral("Next Pane"));
  nextPane->setShortcut(QKeySequence(Qt::Key_F6));
  QAction* previousPane = makeAction(command::kPreviousPane, QStringLiteral("Previous Pane"));
  previousPane->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6));
  // Added to the window itself, so their keys work without a menu item.
  addActions({fileNew, fileOpen, save, nextPane, previousPane});

  fileMenu_ = menuBar()->addMenu(QStringLiteral("&File"));
  fileMenu_->addAction(openModel);
  fileMenu_->addAction(start);
  fileMenu_->addAction(abort);
  fileMenu_->addSeparator();
  fileMenu_->addAction(print);
  fileMenu_->addAction(preview);
  fileMenu_->addAction(printSetup);
  fileMenu_->addSeparator();
  // Recent-file entries are inserted just before this separator, between the print group and Exit.
  recentEnd_ = fileMenu_->addSeparator();
  fileMenu_->addAction(exitAction);

  QMenu* editMenu = menuBar()->addMenu(QStringLiteral("&Edit"));
  editMenu->addAction(undo);
  editMenu->addSeparator();
  editMenu->addAction(cut);
  editMenu->addAction(copy);
  editMenu->addAction(paste);

  QMenu* viewMenu = menuBar()->addMenu(QStringLiteral("&View"));
  viewMenu->addAction(viewToolbar);
  viewMenu->addAction(viewStatus);

  QMenu* helpMenu = menuBar()->addMenu(QStringLiteral("&Help"));
  helpMenu->addAction(about);

  // Without an attached document the menu commands do nothing.
  connect(openModel, &QAction::triggered, this, [this] {
    if (document_ != nullptr) document_->onOpenModel();
  });
  connect(start, &QAction::triggered, this, [this] {
    if (document_ != nullptr) document_->onStartProcessing();
  });
  connect(abort, &QAction::triggered, this, [this] {
    if (document_ != nullptr) document_->onAbortProcessing();
  });
  connect(print, &QAction::triggered, this, &CMainFrame::onPrint);
  connect(preview, &QAction::triggered, this, &CMainFrame::onPrintPreview);
  connect(printSetup, &QAction::triggered, this, &CMainFrame::onPrintSetup);
  // Exit goes through close, so closeEvent still asks the document during a run.
  connect(exitAction, &QAction::triggered, this, &QWidget::close);
  // view_ must already exist here, which buildWindow ensures.
  connect(copy, &QAction::triggered, view_, &QPlainTextEdit::copy);
  connect(view_, &QPlainTextEdit::copyAvailable, copy, &QAction::setEnabled);
  connect(viewStatus, &QAction::toggled, statusBar(), &QWidget::setVisible);
  connect(about, &QAction::triggered, this, &CMainFrame::onAppAbout);
  connect(fileNew, &QAction::triggered, this, &CMainFrame::newDocument);
  connect(fileOpen, &QAction::triggered, this, &CMainFrame::onAppOpen);
  connect(nextPane, &QAction::triggered, this, [this] { focusNextChild(); });
  connect(previousPane, &QAction::triggered, this, [this] { focusPreviousChild(); });
}

void CMainFrame::createToolBars() {
  standardToolBar_ = addToolBar(QStringLiteral("Standard"));
  standardToolBar_->setObjectName(QStringLiteral("toolbar128"));
  standardToolBar_->setIconSize(QSize(16, 15));
  standardToolBar_->addAction(action(command::kOpenModel));
  standardToolBar_->addAction(action(command::kStartProcessing));
  standardToolBar_->addSeparator();
  standardToolBar_->addAction(action(command::kEditCut));
  standardToolBar_->addAction(action(command::kEditCopy));
  standardToolBar_->addAction(action(command::kEditPaste));
  standardToolBar_->addSeparator();
  standardToolBar_->addAction(action(command::kFilePrint));
  standardToolBar_->addSeparator();
  standardToolBar_->addAction(action(command::kAppAbout));

  abortToolBar_ = addToolBar(QStringLiteral("Abort"));
  abortToolBar_->setObjectName(QStringLiteral("toolbar130"));
  abortToolBar_->setIconSize(QSize(16, 15));
  abortToolBar_->addAction(action(command::kAbortProcessing));

  // Only the standard toolbar follows the Toolbar item; the Abort toolbar stays visible.
  connect(action(command::kViewToolbar), &QAction::toggled, standardToolBar_, &QWidget::setVisible);
}

// Pane 0 stretches. Pane 1 is fixed at the right, and its trailing spaces give it room for larger
// counts.
void CMainFrame::createStatusBar() {
  pane0_ = new QLabel(kIdleText, this);
  pane0_->setMinimumWidth(kPane0Width);
  pane1_ = new QLabel(QStringLiteral("Thread/Max=1/1    "), this);
  statusBar()->addWidget(pane0_, 1);
  statusBar()->addPermanentWidget(pane1_);
}

// Null for other indexes and before the panes are built; onStdioCommand uses that to hold texts
// back.
QLabel* CMainFrame::pane(int index) const {
  if (index == 0) return pane0_;
  if (index == 1) return pane1_;
  return nullptr;
}

QString CMainFrame::paneText(int index) const {
  QLabel* label = pane(index);
  return label != nullptr ? label->text() : QString();
}

void CMainFrame::updateCommandStates() {
  // A window still being built has no commands yet: it sets them when it has.
  if (actions_.isEmpty()) return;
  // Start needs an opened model that is not running, and Abort needs a running one.
  const bool opened = document_ != nullptr && document_->onUpdateStartProcessing();
  const bool abortable = document_ != nullptr && document_->onUpdateAbortProcessing();
  const bool opens = document_ == nullptr || document_->opensAllowed();
  action(command::kStartProcessing)->setEnabled(opened);
  action(command::kAbortProcessing)->setEnabled(abortable);
  // With no document attached, opens stay allowed.
  for (int id : {command::kOpenModel, command::kFileOpen, command::kFileNew}) action(id)->setEnabled(opens);
  for (int i = 0; i < RecentFileList::kMaxEntries; ++i) {
    // Recent entries are enabled only when the list has paths, so the placeholder stays disabled.
    if (QAction* entry = action(command::kFileRecent1 + i)) entry->setEnabled(opens && !recentFiles_.paths().isEmpty());
  }
}

// Entries are removed by their identifier range. deleteLater is used because a rebuild can run
// inside an entry's own triggered signal, through openDocumentFile, and deleting its sender at
// once would happen during the emission.
void CMainFrame::rebuildRecentFileMenu() {
  if (fileMenu_ == nullptr) return;
  for (int i = 0; i < RecentFileList::kMaxEntries; ++i) {
    if (QAction* old = actions_.take(command::kFileRecent1 + i)) {
      fileMenu_->removeAction(old);
      old->deleteLater();
    }
  }
  const QStringList& paths = recentFiles_.paths();
  if (paths.isEmpty()) {
    // The placeholder takes the first recent identifier, so the next rebuild removes it too.
    QAction* placeholder = makeAction(command::kFileRecent1, QStringLiteral("Recent File"));
    placeholder->setEnabled(false);
    fileMenu_->insertAction(recentEnd_, placeholder);
    return;
  }
  // For example, the paths a.xmd and b.xmd give "&1 a.xmd" with identifier 57616 and "&2 b.xmd"
  // with identifier 57617; the ampersand makes the digit the menu key.
  for (int i = 0; i < static_cast<int>(paths.size()); ++i) {
    // Each entry captures its own copy of the path, so later changes to the list do not change
    // what it opens.
    const QString path = paths[i];
    QAction* entry = makeAction(command::kFileRecent1 + i, QStringLiteral("&%1 %2").arg(i + 1).arg(path),
                                QStringLiteral("Open this document"));
    connect(entry, &QAction::triggered, this, [this, path] { openDocumentFile(path); });
    fileMenu_->insertAction(recentEnd_, entry);
  }
  updateCommandStates();
}

void CMainFrame::setDocumentTitle(const QString& name) {
  // For example, "model.xmd - Vorbix", or "Untitled - Vorbix" with no name.
  setWindowTitle((name.isEmpty() ? QStringLiteral("Untitled") : name) + QStringLiteral(" - ") + kApplicationTitle);
}

// The text is converted from UTF-8 on the calling thread. The append then runs on the frame's
// thread, in the order the calls were made.
void CMainFrame::appendLog(std::string_view text) {
  QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  runOnGuiThread(this, [this, line = std::move(line)] { onCopyData(line); });
}

// The same hand-over for status texts, which keeps their order with the log lines.
void CMainFrame::statusText(int paneIndex, std::string text) {
  QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  runOnGuiThread(this, [this, paneIndex, line = std::move(line)] { onStdioCommand(paneIndex, line); });
}

void CMainFrame::threadCount(int first, int second) {
  runOnGuiThread(this, [this, first, second] { onThreadCount(first, second); });
}

// Called directly rather than queued, so only from the frame's own thread.
void CMainFrame::showIdleStatus() { onStdioCommand(0, kIdleText); }

// Before the view exists, text builds up in pendingLog_ until buildWindow flushes it.
void CMainFrame::onCopyData(const QString& text) {
  if (view_ != nullptr) {
    view_->appendText(text);
  } else {
    pendingLog_ += text;
  }
}

// Other indexes are ignored. statusLabel_ records the last text given to either pane, and a pane
// not yet built keeps its text until buildWindow.
void CMainFrame::onStdioCommand(int paneIndex, const QString& text) {
  if (paneIndex != 0 && paneIndex != 1) return;
  statusLabel_ = text;
  if (QLabel* label = pane(paneIndex)) {
    label->setText(text);
  } else {
    pendingPane_[paneIndex] = text;
    paneTextPending_[paneIndex] = true;
  }
}

void CMainFrame::onThreadCount(int first, int second) {
  if (pane1_ == nullptr) {
    // Stored while pane 1 does not exist. A negative first value is kept as 0, so buildWindow's
    // test treats the count as given.
    pendingThreads_[0] = std::max(first, 0);
    pendingThreads_[1] = second;
  }
  showThreadCount(first, second);
}

void CMainFrame::showThreadCount(int first, int second) {
  if (pane1_ != nullptr) pane1_->setText(threadCountText(first, second));
}

void CMainFrame::setKeepAwake(bool /*on*/) {}

// Reads the five placement values; the first one absent (read as -1) drops the whole placement. A
// stored -1 counts as absent as well.
void CMainFrame::PreCreateWindow() {
  QSettings profile;
  profile.beginGroup(kPlacementSection);
  static constexpr std::array<const char*, 5> kKeys = {"Status", "Top", "Left", "Bottom", "Right"};
  std::array<int, 5> values{};
  bool complete = true;
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    values[i] = profile.value(QLatin1String(kKeys[i]), -1).toInt();
    if (values[i] == -1) {
      complete = false;
      break;
    }
  }
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a screen, an 800 x 600 area is assumed.
  const QRect screenRect = screen != nullptr ? screen->geometry() : QRect(0, 0, 800, 600);
  const QRect workArea = screen != nullptr ? screen->availableGeometry() : screenRect;
  // A window smaller than this was never sized by anyone (earlier versions kept the offscreen
  // window's 200 x 200 of a run without a display): such a placement is not used.
  if (complete && (values[4] - values[2] < kSmallestKeptWidth || values[3] - values[1] < kSmallestKeptHeight)) {
    complete = false;
  }
  if (complete) {
    const auto [status, top, left, bottom, right] = values;
    const int icon = style()->pixelMetric(QStyle::PM_LargeIconSize);
    // Kept for showWithPlacement, which chooses maximised, minimised or normal from it.
    showCommand_ = status;
    // Stored positions are relative to the work area. The clamp keeps at least one large icon's
    // size of the window on the screen: with a screen 1920 wide, an icon of 32 and a left of 2000,
    // x becomes 1888.
    const int x = std::min(left + workArea.x(), screenRect.width() - icon);
    const int y = std::min(top + workArea.y(), screenRect.height() - icon);
    setGeometry(x, y, right - left, bottom - top);
  } else {
    // Room for the log's lines: about 60 % of the screen each way.
    setGeometry(screenRect.width() / 25, screenRect.height() / 25, screenRect.width() * 3 / 5,
                screenRect.height() * 3 / 5);
  }
}

void CMainFrame::savePlacement() const {
  // A maximised or minimised window stores its restored size, not the full screen or the icon.
  const QRect normal = (isMaximized() || isMinimized()) ? normalGeometry() : geometry();
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect workArea = screen != nullptr ? screen->availableGeometry() : QRect();
  const int status = isMinimized() ? kShowMinimized : isMaximized() ? kShowMaximized : kShowNormal;
  // Positions are stored relative to the work area, and PreCreateWindow adds it back; Bottom and
  // Right are Top and Left plus the height and width.
  const int left = normal.x() - workArea.x();
  const int top = normal.y() - workArea.y();
  QSettings profile;
  profile.beginGroup(kPlacementSection);
  profile.setValue(QStringLiteral("Status"), status);
  profile.setValue(QStringLiteral("Top"), top);
  profile.setValue(QStringLiteral("Left"), left);
  profile.setValue(QStringLiteral("Bottom"), top + normal.height());
  profile.setValue(QStringLiteral("Right"), left + normal.width());
}

void CMainFrame::showWithPlacement() {
  if (showCommand_ == kShowMaximized) {
    showMaximized();
  } else if (showCommand_ == kShowMinimized) {
    showMinimized();
  } else {
    show();
  }
}

// Unlike onOpenModel, this only opens the model; its run starts through OnShowViews or the Start
// command. The absolute path keeps one form of each file in the recent list.
void CMainFrame::openDocumentFile(const QString& path) {
  if (document_ == nullptr || !document_->opensAllowed()) return;
  const QString absolute = QFileInfo(path).absoluteFilePath();
  if (!document_->OnOpenDocument(absolute)) return;
  // Only a visible window changes the stored recent list.
  if (keepsProfile()) {
    recentFiles_.add(absolute);
    rebuildRecentFileMenu();
  }
  setDocumentTitle(QFileInfo(absolute).fileName());
}

void CMainFrame::newDocument() {
  if (document_ == nullptr || !document_->opensAllowed()) return;
  if (document_->OnNewDocument()) setDocumentTitle(QString());
}

QString CMainFrame::documentFilters() {
  return QStringLiteral("Vorbix Files (*.xmd);;All Files (*)");
}

void CMainFrame::onAppOpen() {
  if (document_ == nullptr || !document_->opensAllowed()) return;
  // Unlike onOpenModel, no default file pattern is passed, only the filters.
  const QString path = dialogs_.askOpenFile(this, QStringLiteral("Open"), QString(), documentFilters());
  if (!path.isEmpty()) openDocumentFile(path);
}

QPrinter* CMainFrame::printer() {
  // Made when first needed: a printer loads the print support of the system, which a run
  // started from the command line never uses.
  if (!printer_) printer_ = std::make_unique<QPrinter>();
  return printer_.get();
}

void CMainFrame::onPrint() {
  QPrintDialog dialog(printer(), this);
  // Prints only when the dialog is accepted; the print actions exist only once buildWindow has
  // made view_.
  if (dialog.exec() == QDialog::Accepted) view_->printLog(printer());
}

void CMainFrame::onPrintPreview() {
  QPrintPreviewDialog preview(printer(), this);
  // The preview draws through printLog each time it asks for pages, with the same zero margins.
  connect(&preview, &QPrintPreviewDialog::paintRequested, view_, &CKIVOView::printLog);
  preview.exec();
}

void CMainFrame::onPrintSetup() {
  QPageSetupDialog dialog(printer(), this);
  dialog.exec();
}

void CMainFrame::onAppAbout() {
  CAboutDlg about(this);
  about.exec();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // The placement is kept even when the close is then refused.
  if (keepsProfile()) savePlacement();
  if (document_ != nullptr && !document_->CanCloseFrame()) {
    event->ignore();
    return;
  }
  event->accept();
}

void CMainFrame::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Each show, including the first one by showWithPlacement, lets the document start an opened
  // model that has not run yet.
  if (document_ != nullptr) document_->OnShowViews(true);
}

void CMainFrame::hideEvent(QHideEvent* event) {
  QMainWindow::hideEvent(event);
  // Only a hide by the window system (minimising) counts; closing the window also hides it.
  if (document_ != nullptr && event->spontaneous()) document_->OnShowViews(false);
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  const bool files = std::any_of(urls.cbegin(), urls.cend(), [](const QUrl& url) { return url.isLocalFile(); });
  // Accepted when at least one URL is a local file and opens are allowed.
  if (files && (document_ == nullptr || document_->opensAllowed())) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  for (const QUrl& url : urls) {
    // Each local file is opened in turn, so only the last one stays open; the earlier ones reach
    // only the recent list.
    if (url.isLocalFile()) openDocumentFile(url.toLocalFile());
  }
  event->acceptProposedAction();
}

}  // namespace vorbix
