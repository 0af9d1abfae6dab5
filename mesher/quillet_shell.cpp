/*
 * Runs one facet conversion per opened document inside a single-window program. CReportApp makes
 * the frame, hands it to the document with setFrame and opens the command-line file.
 * CReportDoc::runFacetConversion sets up the shared stores; convert() maps the given name to its
 * .facet path, calls convertFacetFile, writes the reason to the error stream and reports through
 * QuilletDialogs; then the stores are closed. A success, or a failure without a display, queues
 * the frame's close, and closeEvent saves its placement to QSettings. Free functions parse the
 * command line and carry file names between bytes and QString.
 */
#include "mesher/quillet_shell.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTextCursor>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <filesystem>
#include <sstream>
#include <string>

#include "core/fatal.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "core/store/unit_signature.h"
#include "core/text.h"
#include "mesher/facet_mesh.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

const QString kPlacementSection = QStringLiteral("MainFrame Placement");
// The order matters: index 0 is the show state, then top, left, bottom and right, and
// showWithPlacement destructures the values in this same order.
const std::array<QString, 5> kPlacementKeys = {QStringLiteral("Status"), QStringLiteral("Top"), QStringLiteral("Left"),
                                               QStringLiteral("Bottom"), QStringLiteral("Right")};
// Show commands kept in "Status".
constexpr int kShowNormal = 1;
constexpr int kShowMinimized = 2;
constexpr int kShowMaximized = 3;
// Room kept visible of a frame restored beyond the screen's right or bottom edge.
constexpr int kIconSize = 32;

#ifndef QUILLET_VERSION_TWEAK
#define QUILLET_VERSION_TWEAK 0
#endif

const QString kSuccessText = QStringLiteral("xmd/fe/geo created!");
const QString kFailureText = QStringLiteral("Error or Warning found! Please review the solution status!");
// After a success that found a model file beside the facet file and kept it.
const QString kModelKeptText = QStringLiteral("fe/geo created! The existing model file %1 was kept.");

// Builds the text from the string's length rather than a terminating zero, using the local 8-bit
// encoding that the stream output also uses.
QString localText(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// The close is queued, so it runs once control is back in the event loop. A direct call during
// InitInstance would come before showWithPlacement shows the frame, and the frame would then stay
// open. A null frame is ignored.
void closeLater(QWidget* window) {
  if (window != nullptr) QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
}

}  // namespace

// --- View and about box ---------------------------------------------------------------------------

CReportView::CReportView(QWidget* parent) : QTextEdit(parent) { setLineWrapMode(QTextEdit::NoWrap); }

// A separate cursor at the document's end keeps the user's selection from deciding where the text
// goes; making it the view's cursor afterwards lets ensureCursorVisible scroll to the new end.
void CReportView::appendText(const QString& text) {
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  setTextCursor(cursor);
  ensureCursorVisible();
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About Sandrowe"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("KIVO Mesh generator"), this));
  layout->addWidget(new QLabel(QStringLiteral("Shell meshes from facet files"), this));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

// --- Main frame -----------------------------------------------------------------------------------

CMainFrame::CMainFrame(CReportDoc& document, QuilletDialogs& dialogs) : document_(document), dialogs_(dialogs) {
  setWindowTitle(QStringLiteral("Untitled - Sandrowe"));
  view_ = new CReportView(this);
  setCentralWidget(view_);

  QAction* newFile = new QAction(QStringLiteral("&New"), this);
  newFile->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  connect(newFile, &QAction::triggered, this, &CMainFrame::onFileNew);
  QAction* open = new QAction(QStringLiteral("&Open facet file to create Quillet..."), this);
  open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  // Open goes through the document, which shows the prompt with the frame as parent and converts
  // the chosen file.
  connect(open, &QAction::triggered, this, [this] { document_.onOpenFacetFile(); });
  // The document writes nothing: saving would overwrite the facet file with an empty one.
  QAction* save = new QAction(QStringLiteral("&Save"), this);
  save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  save->setEnabled(false);
  QAction* recent = new QAction(QStringLiteral("Recent File"), this);
  recent->setEnabled(false);
  QAction* exit = new QAction(QStringLiteral("E&xit"), this);
  // Exit closes the frame, which passes through closeEvent and so saves the placement.
  connect(exit, &QAction::triggered, this, &QWidget::close);
  QAction* print = new QAction(QStringLiteral("&Print..."), this);
  print->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  connect(print, &QAction::triggered, this, &CMainFrame::onFilePrint);
  QAction* cut = new QAction(QStringLiteral("Cu&t"), this);
  connect(cut, &QAction::triggered, view_, &QTextEdit::cut);
  QAction* copy = new QAction(QStringLiteral("&Copy"), this);
  connect(copy, &QAction::triggered, view_, &QTextEdit::copy);
  QAction* paste = new QAction(QStringLiteral("&Paste"), this);
  connect(paste, &QAction::triggered, view_, &QTextEdit::paste);
  QAction* about = new QAction(QStringLiteral("&About Sandrowe..."), this);
  connect(about, &QAction::triggered, this, &CMainFrame::onAppAbout);
  // Actions that live on no menu still answer their keys.
  addActions({newFile, save, print});

  toolBar_ = new QToolBar(QStringLiteral("Toolbar"), this);
  toolBar_->setObjectName(QStringLiteral("toolbar"));
  toolBar_->addActions({newFile, open, save});
  toolBar_->addSeparator();
  toolBar_->addActions({cut, copy, paste});
  toolBar_->addSeparator();
  toolBar_->addActions({print, about});
  addToolBar(Qt::TopToolBarArea, toolBar_);

  QMenu* fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
  fileMenu->addAction(open);
  fileMenu->addSeparator();
  fileMenu->addSeparator();
  fileMenu->addAction(recent);
  fileMenu->addSeparator();
  fileMenu->addAction(exit);
  QMenu* viewMenu = menuBar()->addMenu(QStringLiteral("&View"));
  // The toolbar's own toggle action stays in step with the toolbar, including when the toolbar is
  // hidden from its context menu.
  QAction* showToolBar = toolBar_->toggleViewAction();
  showToolBar->setText(QStringLiteral("&Toolbar"));
  viewMenu->addAction(showToolBar);
  QAction* showStatusBar = new QAction(QStringLiteral("&Status Bar"), this);
  showStatusBar->setCheckable(true);
  showStatusBar->setChecked(true);
  // Starts checked because the status bar starts visible; toggling shows or hides the bar
  // directly.
  connect(showStatusBar, &QAction::toggled, statusBar(), &QWidget::setVisible);
  viewMenu->addAction(showStatusBar);
  QMenu* helpMenu = menuBar()->addMenu(QStringLiteral("&Help"));
  helpMenu->addAction(about);

  statusBar()->showMessage(QStringLiteral("Ready"));
}

// Linear search over every QAction child, including the toolbar's toggle action; the first exact
// match wins, ampersands included, so "&Copy" matches and "Copy" does not.
QAction* CMainFrame::action(const QString& text) const {
  const QList<QAction*> all = findChildren<QAction*>();
  for (QAction* a : all) {
    if (a->text() == text) return a;
  }
  return nullptr;
}

void CMainFrame::showWithPlacement() {
  // QSettings with no arguments uses the organization and application names that quilletMain sets,
  // both "Quillet".
  QSettings profile;
  profile.beginGroup(kPlacementSection);
  std::array<int, 5> values{};
  bool complete = true;
  for (std::size_t k = 0; k < kPlacementKeys.size(); ++k) {
    // -1 marks a missing key, and the first one abandons the whole saved placement, so a partial
    // profile falls back to the default; a stored -1 is read the same way.
    values[k] = profile.value(kPlacementKeys[k], -1).toInt();
    if (values[k] == -1) {
      complete = false;
      break;
    }
  }
  profile.endGroup();

  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen, a 1024 by 768 rectangle at the origin is used for both the screen
  // and the work area.
  const QRect screenRect = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
  const QRect workArea = screen ? screen->availableGeometry() : screenRect;
  int show = kShowNormal;
  if (complete) {
    const auto [status, top, left, bottom, right] = values;
    show = status;
    // Offsets are stored relative to the work area's corner and clamped so at least kIconSize
    // pixels stay on screen. For example, Left 2000 on a 1920-wide screen with the work area at 0
    // gives x = min(2000, 1888) = 1888. The size comes from the stored edges, at least 1.
    const int x = std::min(left + workArea.left(), screenRect.width() - kIconSize);
    const int y = std::min(top + workArea.top(), screenRect.height() - kIconSize);
    setGeometry(x, y, std::max(right - left, 1), std::max(bottom - top, 1));
  } else {
    // The default is a fifth of the screen offset by a twenty-fifth: on a 1920 by 1080 screen that
    // is 384 by 216 at (76, 43).
    setGeometry(screenRect.width() / 25, screenRect.height() / 25, screenRect.width() / 5, screenRect.height() / 5);
  }
  // Any stored status other than the maximized or minimized codes, including 1, shows the frame
  // normally.
  if (show == kShowMaximized) {
    showMaximized();
  } else if (show == kShowMinimized) {
    showMinimized();
  } else {
    // this-> is needed because the local int show hides QWidget::show.
    this->show();
  }
}

void CMainFrame::savePlacement() {
  // When the frame is maximized or minimized, the normal rectangle is saved, so the next run
  // restores that size and reapplies the state from Status.
  const QRect normal = (isMaximized() || isMinimized()) ? normalGeometry() : geometry();
  const int status = isMaximized() ? kShowMaximized : (isMinimized() ? kShowMinimized : kShowNormal);
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QPoint origin = screen ? screen->availableGeometry().topLeft() : QPoint(0, 0);
  QSettings profile;
  profile.beginGroup(kPlacementSection);
  profile.setValue(kPlacementKeys[0], status);
  // Saved relative to the work area and as edges: bottom = top + height and right = left + width.
  // A 400 by 300 frame at (100, 50), with the work area at (0, 0), stores Top 50, Left 100, Bottom
  // 350 and Right 500.
  profile.setValue(kPlacementKeys[1], normal.top() - origin.y());
  profile.setValue(kPlacementKeys[2], normal.left() - origin.x());
  profile.setValue(kPlacementKeys[3], normal.top() - origin.y() + normal.height());
  profile.setValue(kPlacementKeys[4], normal.left() - origin.x() + normal.width());
  profile.endGroup();
  profile.sync();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  savePlacement();
  // The close is always accepted; closeLater's queued close also passes through here and saves the
  // placement.
  event->accept();
}

void CMainFrame::onAppAbout() {
  CAboutDlg dialog(this);
  dialog.exec();
}

void CMainFrame::onFileNew() {
  // Clears the view and the document's path; nothing is converted.
  view_->clear();
  document_.OnNewDocument();
  setWindowTitle(QStringLiteral("Untitled - Sandrowe"));
}

void CMainFrame::onFilePrint() {
  QPrinter printer;
  QPrintDialog dialog(&printer, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // Zero margins are applied after the dialog is accepted, replacing whatever margins the dialog
  // chose; a cancelled dialog prints nothing.
  printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
  view_->print(&printer);
}

// --- Document -------------------------------------------------------------------------------------

CReportDoc::CReportDoc(QuilletDialogs& dialogs, std::ostream& out, std::ostream& err)
    : dialogs_(dialogs), out_(out), err_(err) {}

void CReportDoc::onOpenFacetFile() {
  // The initial name is a wildcard pattern. An empty answer, from a cancel or from any prompt
  // without a display, leaves the document unchanged.
  const QString path = dialogs_.askOpenFile(frame_, QStringLiteral("*.facet"));
  if (!path.isEmpty()) OnOpenDocument(path);
}

bool CReportDoc::OnOpenDocument(const QString& path) {
  // path_ is what convert() reads, so it must be set first. The returned true says nothing of the
  // outcome, which is kept in lastOutcome.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  path_ = path;
  runFacetConversion();
  QApplication::restoreOverrideCursor();
  return true;
}

void CReportDoc::OnNewDocument() { path_.clear(); }

int CReportDoc::runFacetConversion() {
  // The start-up shared with the solver: the record store's names and unit tables, an empty
  // model root and the paged store with the mesh generator's sizes. The conversion reads
  // nothing of them. A failure here has already been shown through the message sink.
  try {
    // Order: reset the record store, create a model root that lives for this scope, then give the
    // paged store its defaults. After the try, the stores are closed and the unit tables freed,
    // both on success and after either caught error.
    mdbReset();
    cfeamodel model;
    setFdbDefaults();
    lastOutcome_ = convert();
  } catch (const ProcessError&) {
    lastOutcome_ = 1;
  } catch (const FatalErrorText&) {
    lastOutcome_ = 1;
  }
  fdbCloseAll();
  freeUnitTables();
  // Without a display nobody can act on the window a failure leaves open.
  if (lastOutcome_ != 0 && !dialogs_.interactive()) closeLater(frame_);
  // Callers read the outcome through lastOutcome; this return value does not carry it.
  return 0;
}

int CReportDoc::convert() {
  // An empty path arrives from InitInstance when there is no display and no file argument.
  if (path_.isEmpty()) {
    dialogs_.showMessage(frame_, QStringLiteral("model file is empty!"), false);
    return 1;
  }
  // facetPathOf swaps the extension: /data/part.xmd becomes /data/part.facet, and /data/v1.2/part
  // becomes /data/v1.2/part.facet. Both that name and the given one are turned back into bytes for
  // the file system.
  const std::string facetPath = nativeFileName(facetPathOf(path_));
  int outcome = 1;
  // Stays Written unless convertFacetFile changes it through the pointer.
  ModelFileOutcome model = ModelFileOutcome::Written;
  // The errors are gathered in a string so that the same text can go to the error stream and, with
  // a display, into the box.
  std::ostringstream errors;
  const std::string given = nativeFileName(path_);
  std::error_code ignored;
  // The check runs only when the given name differs from the facet path; a given .facet file goes
  // straight to the converter. If exists fails, it fills the error code and returns false, which
  // counts as not found.
  if (given != facetPath && !std::filesystem::exists(facetPath, ignored)) {
    // Another file's name stands for the facet file of its base name: when that is not there, the
    // file given is named too, so that the cause (not a facet file) is plain.
    errors << "Error: Cannot open facet info file: " << facetPath << " (No such file or directory); " << given
           << " was given, and Quillet converts the facet file of its base name (" << facetPath
           << "), no other kind of file\n";
  } else {
    try {
      outcome = convertFacetFile(facetPath, out_, errors, &model);
    } catch (...) {
      outcome = 1;
    }
  }
  const std::string reason = errors.str();
  // Flushed at once, so the reason is out before any blocking box appears.
  err_ << reason << std::flush;
  // Without a display the box's text would go to the error stream, where the details already are.
  const bool details = dialogs_.interactive();
  if (outcome != 0) {
    // The reason's line first, as on the error stream. Without a display the reason is the last
    // word: the box's general text would only hide it.
    if (details) dialogs_.showMessage(frame_, localText(reason) + kFailureText, true);
    return outcome;
  }
  // For example, part.facet gives part.xmd.
  const std::string modelPath = replaceExtension(facetPath, ".xmd");
  // Written gives the plain success text; any other outcome names the kept model file in place of
  // %1.
  QString text = model == ModelFileOutcome::Written ? kSuccessText : kModelKeptText.arg(localText(modelPath));
  // The template note is added only with a display, and never for KeptOwn.
  if (details && model != ModelFileOutcome::KeptOwn) {
    text += QLatin1Char('\n') + localText(modelTemplateNote(modelPath));
  }
  dialogs_.showMessage(frame_, text, true);
  // A success always ends the program: the box is modal, and the queued close runs after it has
  // been answered.
  closeLater(frame_);
  return 0;
}

QString quilletUsageText() {
  return QStringLiteral(
      "Usage: quillet [file.facet]\n"
      "       quillet -h | --help | --version\n"
      "Converts the facet file into a shell mesh: file.fe and file.geo beside it, and the model file\n"
      "file.xmd when none exists yet (an existing model file is kept). Another extension of the same\n"
      "base name (file.xmd) converts file.facet. The .fe and .geo files of an earlier conversion are\n"
      "removed once the facet file is read, so a failed conversion leaves none behind. The model file\n"
      "Quillet writes is only a template: add a material, loads and an analysis before vorbix runs it.\n"
      "  -h, --help   print this text and end\n"
      "  --version    print the version and end\n"
      "Without a file the window opens for File > Open; without a display a file must be given. The\n"
      "exit status is 0 after a successful conversion, 1 after a failed one and 2 for a command line\n"
      "it does not understand.\n");
}

QString quilletVersionLine() {
  // The build of the whole package: the same text as vorbix's version line, one plain line.
  constexpr double kDataVersion = 11.0;
  // With %.3f the data version prints as 11.000.
  return QStringLiteral("Quillet ") + QString::asprintf("%.3f (x64), ", kDataVersion) +
         QStringLiteral("Build 478.594, March 20, 2026") + QLatin1Char('\n');
}

QuilletCommandLine parseQuilletCommandLine(const QStringList& arguments) {
  QuilletCommandLine line;
  // Index 0 is the program's name and is skipped. Arguments are handled in order, so "a.facet -h"
  // prints the help while "-x -h" is refused at -x.
  for (qsizetype k = 1; k < arguments.size(); ++k) {
    const QString& argument = arguments[k];
    // An empty argument is skipped, so quillet "" opens the window with no file.
    if (argument.isEmpty()) continue;
    if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
      line.action = QuilletCommandLine::Action::Help;
      return line;
    }
    if (argument == QLatin1String("--version")) {
      line.action = QuilletCommandLine::Action::Version;
      return line;
    }
    if (argument.startsWith(QLatin1Char('-'))) {
      line.action = QuilletCommandLine::Action::Refuse;
      line.fault = QStringLiteral("Unknown option: ") + argument;
      return line;
    }
    if (!line.file.isEmpty()) {
      line.action = QuilletCommandLine::Action::Refuse;
      line.fault = QStringLiteral("More than one facet file given: ") + argument;
      return line;
    }
    // Any other argument is taken as the file, whatever its extension; convert() maps it to the
    // facet file later.
    line.file = argument;
  }
  return line;
}

QString facetPathOf(const QString& path) {
  // nameStart is one past the last forward slash, or 0 when there is none, and a dot before it
  // belongs to a folder. "dir.v2/part" has nameStart 7 and dot 3, so the whole path gets ".facet".
  // "dir/.cfg" has dot equal to nameStart and becomes "dir/.facet".
  const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  const QString base = dot >= nameStart ? path.left(dot) : path;
  return base + QStringLiteral(".facet");
}

QString fileNameText(const std::string& bytes) {
  QString text;
  // Each wide character is one code point. Those of 0x10000 and above become a surrogate pair; the
  // rest, lone surrogates included, become a single QChar.
  for (const wchar_t c : fileNameToWide(bytes)) {
    const auto code = static_cast<char32_t>(c);
    if (code >= 0x10000) {
      text.append(QChar(QChar::highSurrogate(code)));
      text.append(QChar(QChar::lowSurrogate(code)));
    } else {
      text.append(QChar(static_cast<char16_t>(code)));
    }
  }
  return text;
}

std::string nativeFileName(const QString& text) {
  std::wstring wide;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    // The inverse: a high surrogate followed by a low one joins into one code point, and any other
    // unit, a lone surrogate included, is copied on its own for toNarrowText to turn back into
    // bytes.
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      wide += static_cast<wchar_t>(QChar::surrogateToUcs4(c, text.at(i + 1)));
      ++i;
    } else {
      wide += static_cast<wchar_t>(c.unicode());
    }
  }
  return toNarrowText(wide);
}

// --- Application ----------------------------------------------------------------------------------

CReportApp::CReportApp(QuilletDialogs& dialogs, std::ostream& out, std::ostream& err)
    : dialogs_(dialogs), document_(dialogs, out, err) {
  // Registers itself through setMainWindow; the destructor clears that registration with null
  // before deleting the frame.
  setMainWindow(this);
}

CReportApp::~CReportApp() {
  setMainWindow(nullptr);
  // The frame is created without a parent, so the application owns and deletes it.
  delete frame_;
}

bool CReportApp::InitInstance(const QStringList& arguments) {
  const QString path = arguments.size() > 1 ? arguments[1] : QString();
  // A path starting with a dash gets a message, as a box or as a line without a display, and
  // false, which makes quilletMain exit with 1.
  if (path.startsWith(QLatin1Char('-'))) {
    dialogs_.showMessage(nullptr, QStringLiteral("Unknown option: ") + path, false);
    return false;
  }
  frame_ = new CMainFrame(document_, dialogs_);
  // Set before the open below, so the conversion's boxes have a parent and closeLater has a window
  // to close.
  document_.setFrame(frame_);
  if (!path.isEmpty()) {
    frame_->setWindowTitle(QFileInfo(path).fileName() + QStringLiteral(" - Sandrowe"));
  }
  // Without a display there is no File > Open: a run without a file reports the empty path.
  if (arguments.size() > 1 || !dialogs_.interactive()) document_.OnOpenDocument(path);
  frame_->showWithPlacement();
  return true;
}

void CReportApp::messageBoxSink(std::string_view text) {
  // Messages from the shared code become boxes that are not kept on top, with the frame as parent
  // once InitInstance has made it.
  dialogs_.showMessage(frame_, QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())), false);
}

}  // namespace vorbix
