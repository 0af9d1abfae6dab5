#pragma once
// The main window: menus, the standard and abort toolbars, the status bar with its two panes
// and the progress bar, the log view, the recent-file list and the window placement kept in
// the profile. It is also the window the analysis side writes to: log lines, status texts and
// the thread count arrive from any thread and are handed to the GUI thread in order.

#include <QMainWindow>
#include <QMap>
#include <QString>
#include <memory>
#include <string>
#include <string_view>

#include "app/recent_files.h"
#include "core/window.h"

class QAction;
class QLabel;
class QMenu;
class QPrinter;
class QToolBar;

namespace vorbix {

class CKIVOView;
class CProgressBar;
class ShellDialogs;

// The commands of the document a frame carries (CKIVODoc in document.h, which drives the frame
// through a run): the frame hands them its menu commands, its close and its showing, and reads
// the command states from them. Whoever attaches a document to a frame also has the frame read
// the states again when the document's state changes (updateCommandStates).
class FrameDocument {
 public:
  virtual ~FrameDocument() = default;
  // A new, empty document: no model is open.
  virtual bool OnNewDocument() = 0;
  virtual bool OnOpenDocument(const QString& path) = 0;
  // The frame was shown or hidden.
  virtual void OnShowViews(bool visible) = 0;
  // False keeps the window open.
  virtual bool CanCloseFrame() = 0;
  virtual void onOpenModel() = 0;
  virtual void onStartProcessing() = 0;
  virtual void onAbortProcessing() = 0;
  virtual bool onUpdateStartProcessing() const = 0;
  virtual bool onUpdateAbortProcessing() const = 0;
  // False while the document may not open another model.
  virtual bool opensAllowed() const = 0;
};

class CMainFrame : public QMainWindow, public MainWindow {
  Q_OBJECT

 public:
  // Show commands of the saved placement.
  static constexpr int kShowNormal = 1;
  static constexpr int kShowMinimized = 2;
  static constexpr int kShowMaximized = 3;

  // How much of the window the constructor makes: all of it, or only what a run needs to start
  // (the placement, the progress bar's state and the hand-over), the rest coming with
  // buildWindow while the run goes on.
  enum class Build { kNow, kLater };

  explicit CMainFrame(ShellDialogs& dialogs, QWidget* parent = nullptr);
  CMainFrame(ShellDialogs& dialogs, Build build, QWidget* parent = nullptr);
  ~CMainFrame() override;

  // The log view, the bars and the menus of a frame made with Build::kLater; nothing on a built
  // one. Everything handed over before comes to the window after this, when its events are
  // next handled; what was handled before it is built (the log lines, the pane texts and the
  // thread count) is shown as it is built.
  void buildWindow();
  bool windowBuilt() const { return view_ != nullptr; }
  // Forgets the log lines kept for a window not built yet.
  void dropPendingLog() { pendingLog_.clear(); }

  // The document whose commands the window carries; null detaches it.
  void attachDocument(FrameDocument* document);
  FrameDocument* document() const { return document_; }
  // The enabled states of the commands, read again from the document.
  void updateCommandStates();
  CKIVOView* view() const { return view_; }
  CProgressBar* progressBar() const { return progressBar_; }
  // The action of a command identifier; null when there is none.
  QAction* action(int id) const;
  QToolBar* standardToolBar() const { return standardToolBar_; }
  QToolBar* abortToolBar() const { return abortToolBar_; }
  QString paneText(int pane) const;
  QLabel* pane(int index) const;
  const QString& statusLabel() const { return statusLabel_; }
  RecentFileList& recentFiles() { return recentFiles_; }
  QMenu* fileMenu() const { return fileMenu_; }

  // MainWindow, from any thread.
  void appendLog(std::string_view text) override;
  void statusText(int pane, std::string text) override;
  void threadCount(int first, int second) override;

  // Pane 0 back to the idle text "Ready" (GUI thread).
  void showIdleStatus();

  // GUI-thread ends of the hand-over.
  void onCopyData(const QString& text);
  void onStdioCommand(int pane, const QString& text);
  void onThreadCount(int first, int second);
  void showThreadCount(int first, int second);

  // Keeping the machine awake during a run has no Linux counterpart here: it does nothing.
  static void setKeepAwake(bool on);

  // Placement kept in the profile section "MainFrame Placement": PreCreateWindow restores it
  // before the window is first shown (the constructor calls it), savePlacement keeps it. The
  // window keeps it, and its recent files, only when someone sees it (not without a display):
  // at every close and whenever the program ends otherwise.
  void PreCreateWindow();
  void savePlacement() const;
  int placementShowCommand() const { return showCommand_; }
  void showWithPlacement();

  // Opening through the document template (application Open, recent files, drops, command
  // line): the document opens the path, the path joins the recent files and the title shows
  // the file's name.
  void openDocumentFile(const QString& path);
  void newDocument();

  // "Vorbix Files (*.xmd)" and all files, for the open prompts.
  static QString documentFilters();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QAction* makeAction(int id, const QString& text, const QString& statusTip = QString());
  void createMenus();
  void createToolBars();
  void createStatusBar();
  // True when someone sees the window: only then does it write the profile.
  bool keepsProfile() const;
  void rebuildRecentFileMenu();
  void setDocumentTitle(const QString& name);

  void onAppOpen();
  void onPrint();
  void onPrintPreview();
  void onPrintSetup();
  void onAppAbout();
  QPrinter* printer();

  ShellDialogs& dialogs_;

  FrameDocument* document_ = nullptr;
  CKIVOView* view_ = nullptr;
  CProgressBar* progressBar_ = nullptr;
  QToolBar* standardToolBar_ = nullptr;
  QToolBar* abortToolBar_ = nullptr;
  QLabel* pane0_ = nullptr;
  QLabel* pane1_ = nullptr;
  QMenu* fileMenu_ = nullptr;
  QAction* recentEnd_ = nullptr;  // separator after the recent files
  QMap<int, QAction*> actions_;
  QString statusLabel_ = QStringLiteral(" ");
  // What came before the window was built: the log text, each pane's last text, the last
  // thread count (first < 0: none).
  QString pendingLog_;
  QString pendingPane_[2];
  bool paneTextPending_[2] = {false, false};
  int pendingThreads_[2] = {-1, -1};
  RecentFileList recentFiles_;
  std::unique_ptr<QPrinter> printer_;  // made by printer() on first use
  int showCommand_ = kShowNormal;
};

}  // namespace vorbix
