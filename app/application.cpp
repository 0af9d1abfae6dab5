#include "app/application.h"

#include <QApplication>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/about_dialog.h"
#include "app/main_frame.h"
#include "app/shell_dialogs.h"
#include "core/run_report.h"
#include "solver/pcglss_binding.h"
#include "solver/run_analysis.h"

namespace vorbix {

namespace {

void printTo(std::FILE* stream, const QString& text) { std::fputs(text.toLocal8Bit().constData(), stream); }

QtMessageHandler toolkitMessageHandler = nullptr;

void dropOffscreenPlatformNoise(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && onOffscreenPlatform() &&
      isOffscreenPlatformNoise(QLatin1String(context.category != nullptr ? context.category : ""), message)) {
    return;
  }
  toolkitMessageHandler(type, context, message);
}

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(arguments.size()));
  for (const QString& argument : arguments) texts.push_back(argument.toStdString());
  const ProgramArguments read = parseProgramArguments(texts);
  CommandLine line;
  line.modelPath = QString::fromStdString(read.modelPath);
  line.autoExit = read.autoExit;
  line.help = read.help;
  line.version = read.version;
  line.fault = QString::fromStdString(read.fault);
  return line;
}

QString usageText() {
  return QStringLiteral(
      "Usage: vorbix [model.xmd] [-o autoexit]\n"
      "       vorbix -h | --help | --version\n"
      "Opens the model and runs its analysis; the log and the results are written beside the model.\n"
      "  -o autoexit  end the program when the run ends without an error (status 0)\n"
      "  -h, --help   print this text and end\n"
      "  --version    print the version and end\n"
      "Without a display the program ends when the run ends. The exit status is the run's result\n"
      "(0 for a clean run), or 2 for a command line it does not understand.\n");
}

QString versionLine() { return plainVersionLine() + QLatin1Char('\n'); }

CKIVOApp::CKIVOApp(ShellDialogs& dialogs, AnalysisEntry entry) : dialogs_(dialogs), entry_(std::move(entry)) {
  if (!entry_) entry_ = runAnalysis;
}

CKIVOApp::~CKIVOApp() {
  // The document waits for an ending run before the frame it reports to goes.
  if (frame_) {
    if (document_) QObject::disconnect(document_.get(), nullptr, frame_.get(), nullptr);
    frame_->attachDocument(nullptr);
  }
  document_.reset();
  frame_.reset();
}

bool CKIVOApp::InitInstance(const QStringList& arguments) {
  VersionNumbers version;
  if (readProgramVersion(version)) setBuildStamp(formatBuildStamp(version));

  QCoreApplication::setOrganizationName(QStringLiteral("Drelvane"));
  QCoreApplication::setApplicationName(QStringLiteral("Vorbix"));

  frame_ = std::make_unique<CMainFrame>(dialogs_, CMainFrame::Build::kLater);
  document_ = std::make_unique<CKIVODoc>(*frame_, dialogs_, entry_);
  frame_->attachDocument(document_.get());
  QObject::connect(document_.get(), &CKIVODoc::stateChanged, frame_.get(), &CMainFrame::updateCommandStates);

  const CommandLine line = parseCommandLine(arguments);
  autoExit_ = line.autoExit;
  document_->setAutoExit(autoExit_);
  bool running = false;
  if (line.modelPath.isEmpty()) {
    frame_->newDocument();
  } else {
    frame_->openDocumentFile(line.modelPath);
    // The model's run starts now, while the window is built: what it reports waits in the
    // window's event queue, and the window takes it in order once it is shown.
    document_->startProcessing();
    // Started, whether still going or (a run that fails at once) already ended: what the run's
    // end decides about the window is queued behind this.
    running = document_->state() != 1;
  }

  // An unseen window of a run is built by the document if it stays after the run.
  if (!(windowUnseen_ && running)) frame_->buildWindow();
  frame_->showWithPlacement();
  return true;
}

bool isOffscreenPlatformNoise(const QString& category, const QString& message) {
  if (category != QLatin1String("default")) return false;
  if (message == QLatin1String("This plugin does not support propagateSizeHints()")) return true;
  return message.startsWith(QLatin1String("QStandardPaths: ")) &&
         (message.contains(QLatin1String("XDG_RUNTIME_DIR")) || message.contains(QLatin1String("runtime directory")));
}

void quietOffscreenPlatform() {
  if (toolkitMessageHandler != nullptr) return;
  toolkitMessageHandler = qInstallMessageHandler(dropOffscreenPlatformNoise);
}

int vorbixMain(int argc, char** argv) {
  prepareProcessBeforeThreads();
  const bool withoutDisplay = windowUnseen();
  setDialogsWithoutDisplay(withoutDisplay);
  quietOffscreenPlatform();
  providePrivateRuntimeFolder();
  QApplication application(argc, argv);
  useNumericCLocale();

  const CommandLine line = parseCommandLine(QCoreApplication::arguments());
  if (line.help) {
    printTo(stdout, usageText());
    return 0;
  }
  if (line.version) {
    printTo(stdout, versionLine());
    return 0;
  }
  if (!line.fault.isEmpty()) {
    printTo(stderr, line.fault + QLatin1Char('\n') + usageText());
    return 2;
  }
  if (withoutDisplay && line.modelPath.isEmpty()) {
    // Nobody could open a model in the window.
    printTo(stderr, QStringLiteral("No model file given.\n") + usageText());
    return 2;
  }

  // A stop signal during a run takes the Abort's path; the program then ends with the run.
  installStopSignals();
  CKIVOApp app(standardDialogs());
  app.setWindowUnseen(withoutDisplay);
  if (!app.InitInstance(QCoreApplication::arguments())) return 1;
  QApplication::exec();

  CKIVODoc* document = app.document();
  if (document->runInFlight()) {
    // Ended during a run: the analysis thread cannot be stopped from outside, so it ends with
    // the process. Its log file is flushed after every message.
    std::_Exit(exitStatusOf(document->exitStatus()));
  }
  document->joinFinishedRun();
  endPcglssPreload();
  const int status = statusAfterStopSignal(exitStatusOf(document->exitStatus()));
#if !defined(__SANITIZE_ADDRESS__)
  // (A sanitised build goes the long way: its leak check runs at the exit.)
  if (withoutDisplay) {
    // Nobody sees the window, and the run has written and closed its files: the process ends
    // here rather than take the window, the toolkit and the libraries down piece by piece.
    std::fflush(nullptr);
    std::_Exit(status);
  }
#endif
  return status;
}

}  // namespace vorbix
