#pragma once
// Quillet's window: a single-document program whose document is a facet file. Opening one (from
// the command line or File > Open) converts it at once into the .fe, .geo and .xmd files beside
// it (an existing .xmd is kept), reports the outcome in a message box and, after a success,
// closes the program. Everything runs on the GUI thread.

#include <QDialog>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QTextEdit>
#include <ostream>
#include <string_view>

#include "core/window.h"
#include "mesher/quillet_dialogs.h"

class QAction;
class QToolBar;

namespace vorbix {

class CReportDoc;

// The view: an ordinary editable rich-text view without word wrap.
class CReportView : public QTextEdit {
  Q_OBJECT

 public:
  explicit CReportView(QWidget* parent = nullptr);
  // Adds the text at the end, whatever is selected, and scrolls to it.
  void appendText(const QString& text);
};

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

// The main frame: menu, toolbar, status bar and the view. Its placement is kept in the profile
// section "MainFrame Placement" ("Status", "Top", "Left", "Bottom", "Right").
class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  CMainFrame(CReportDoc& document, QuilletDialogs& dialogs);

  CReportView* view() const { return view_; }
  QToolBar* toolBar() const { return toolBar_; }
  // The frame's command by its menu or toolbar text (for tests), or null.
  QAction* action(const QString& text) const;
  // Sets the geometry from the profile (or the default placement) and shows the frame with
  // the saved show state.
  void showWithPlacement();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void savePlacement();
  void onAppAbout();
  void onFileNew();
  void onFilePrint();

  CReportDoc& document_;
  QuilletDialogs& dialogs_;
  CReportView* view_ = nullptr;
  QToolBar* toolBar_ = nullptr;
};

// The document: the facet file's path. Each open runs one conversion to its end.
class CReportDoc {
 public:
  CReportDoc(QuilletDialogs& dialogs, std::ostream& out, std::ostream& err);

  void setFrame(CMainFrame* frame) { frame_ = frame; }
  // File > Open: the prompt with the initial name "*.facet", then OnOpenDocument.
  void onOpenFacetFile();
  // Runs the conversion for the path under the wait cursor. Always true.
  bool OnOpenDocument(const QString& path);
  // Empties the document path (File > New).
  void OnNewDocument();
  // The conversion of the document path; the outcome (0 success) is kept in lastOutcome. The
  // reason of a failure goes to the error stream; the outcome box shows it as well, and after a
  // success it tells when the model file is only a template. Without a display the box's text
  // goes to the error stream too, so there it is only the outcome line.
  int runFacetConversion();

  const QString& path() const { return path_; }
  // 0 after a successful conversion or when none ran, 1 after a failed one.
  int lastOutcome() const { return lastOutcome_; }

 private:
  int convert();

  QuilletDialogs& dialogs_;
  std::ostream& out_;
  std::ostream& err_;
  CMainFrame* frame_ = nullptr;
  QString path_;
  int lastOutcome_ = 0;
};

// The application: the document, the frame and Quillet's message sink (every message of the
// shared run-time code is shown in a message box).
class CReportApp : public MainWindow {
 public:
  CReportApp(QuilletDialogs& dialogs, std::ostream& out, std::ostream& err);
  ~CReportApp() override;
  CReportApp(const CReportApp&) = delete;
  CReportApp& operator=(const CReportApp&) = delete;

  // Makes the frame, opens the file named on the command line (the first argument after the
  // program's name) or starts with an empty document, and shows the frame. True.
  bool InitInstance(const QStringList& arguments);

  CMainFrame* frame() const { return frame_; }
  CReportDoc& document() { return document_; }
  // The program's exit status: the outcome of the last conversion.
  int exitStatus() const { return document_.lastOutcome(); }

  // Quillet's message sink.
  void messageBoxSink(std::string_view text);
  void appendLog(std::string_view text) override { messageBoxSink(text); }
  void statusText(int /*pane*/, std::string /*text*/) override {}
  void threadCount(int /*first*/, int /*second*/) override {}

 private:
  QuilletDialogs& dialogs_;
  CReportDoc document_;
  CMainFrame* frame_ = nullptr;
};

// What the program prints for -h and --help, and after a command line it does not understand.
QString quilletUsageText();
// The line --version prints: the program's name and the build's version text, as vorbix's.
QString quilletVersionLine();

// The command line: at most one facet file (empty arguments are none), or one of the options
// -h, --help and --version, which end the program at once.
struct QuilletCommandLine {
  enum class Action { Convert, Help, Version, Refuse };
  Action action = Action::Convert;
  QString file;   // empty when none is given
  QString fault;  // for Refuse: what is wrong, printed before the usage
};
QuilletCommandLine parseQuilletCommandLine(const QStringList& arguments);

// The path with the extension of its file name replaced by ".facet" (appended when the name has
// none); a dot in a folder name is no extension.
QString facetPathOf(const QString& path);

// A file name of any bytes as text, and the text back as the same bytes: UTF-8 is decoded, and a
// byte that is no part of valid UTF-8 is kept as a lone surrogate (see fileNameToWide), where
// the toolkit's own reading would make it a replacement character and lose the file.
QString fileNameText(const std::string& bytes);
std::string nativeFileName(const QString& text);

}  // namespace vorbix
