#include "app/application.h"

#include <QApplication>
#include <QFileInfo>
#include <clocale>
#include <cstdlib>

#include "app/about_dialog.h"
#include "app/main_frame.h"
#include "app/shell_dialogs.h"
#include "solver/run_analysis.h"

namespace vorbix {

namespace {

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

}  // namespace

bool hasAutoExitOption(const QString& commandLine) {
  const qsizetype dash = commandLine.lastIndexOf(QLatin1Char('-'));
  if (dash < 0 || dash + 1 >= commandLine.size()) return false;
  const QChar letter = commandLine[dash + 1];
  if (letter != QLatin1Char('o') && letter != QLatin1Char('O')) return false;
  qsizetype at = dash + 3;
  while (at < commandLine.size() && isBlank(commandLine[at])) ++at;
  qsizetype end = at;
  while (end < commandLine.size() && !isBlank(commandLine[end])) ++end;
  return at < commandLine.size() && commandLine.mid(at, end - at) == QLatin1String("autoexit");
}

CommandLine parseCommandLine(const QStringList& arguments) {
  CommandLine line;
  const QStringList rest = arguments.mid(1);
  for (const QString& argument : rest) {
    if (!argument.isEmpty() && !argument.startsWith(QLatin1Char('-'))) {
      line.modelPath = QFileInfo(argument).absoluteFilePath();
      break;
    }
  }
  line.autoExit = hasAutoExitOption(rest.join(QLatin1Char(' ')));
  return line;
}

CKIVOApp::CKIVOApp(ShellDialogs& dialogs, AnalysisEntry entry) : dialogs_(dialogs), entry_(std::move(entry)) {
  if (!entry_) entry_ = runAnalysis;
}

CKIVOApp::~CKIVOApp() {
  // The document waits for an ending run before the frame it reports to goes.
  if (frame_) frame_->attachDocument(nullptr);
  document_.reset();
  frame_.reset();
}

bool CKIVOApp::InitInstance(const QStringList& arguments) {
  VersionNumbers version;
  if (readProgramVersion(version)) setBuildStamp(formatBuildStamp(version));

  QCoreApplication::setOrganizationName(QStringLiteral("Drelvane"));
  QCoreApplication::setApplicationName(QStringLiteral("Vorbix"));

  frame_ = std::make_unique<CMainFrame>(dialogs_);
  document_ = std::make_unique<CKIVODoc>(*frame_, dialogs_, entry_);
  frame_->attachDocument(document_.get());

  const CommandLine line = parseCommandLine(arguments);
  autoExit_ = line.autoExit;
  document_->setAutoExit(autoExit_);
  if (line.modelPath.isEmpty()) {
    frame_->newDocument();
  } else {
    frame_->openDocumentFile(line.modelPath);
  }

  frame_->showWithPlacement();
  return true;
}

bool chooseDisplayPlatform() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool none = (display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0');
  if (none && std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return none;
}

void useNumericCLocale() { std::setlocale(LC_NUMERIC, "C"); }

int vorbixMain(int argc, char** argv) {
  setDialogsWithoutDisplay(chooseDisplayPlatform());
  QApplication application(argc, argv);
  useNumericCLocale();

  CKIVOApp app(standardDialogs());
  if (!app.InitInstance(QCoreApplication::arguments())) return 1;
  QApplication::exec();

  CKIVODoc* document = app.document();
  if (document->runInFlight()) {
    // Ended during a run: the analysis thread cannot be stopped from outside, so it ends with
    // the process. Its log file is flushed after every message.
    std::_Exit(document->exitStatus());
  }
  document->joinFinishedRun();
  return document->exitStatus();
}

}  // namespace vorbix
