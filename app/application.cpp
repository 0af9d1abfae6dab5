#include "app/application.h"

#include <QApplication>
#include <QFileInfo>
#include <QtGlobal>
#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "app/about_dialog.h"
#include "app/main_frame.h"
#include "app/shell_dialogs.h"
#include "solver/pcglss_binding.h"
#include "solver/run_analysis.h"

// The start of the program's initialised data (the C runtime's) and the end of its zeroed data
// (the linker's).
extern "C" char __data_start[];
extern "C" char _end[];

namespace vorbix {

namespace {

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

bool isBlankText(const QString& text) { return std::all_of(text.cbegin(), text.cend(), isBlank); }

// The first word of the text from the given place on, leading blanks skipped.
QString firstWord(const QString& text, qsizetype from) {
  qsizetype at = from;
  while (at < text.size() && isBlank(text[at])) ++at;
  qsizetype end = at;
  while (end < text.size() && !isBlank(text[end])) ++end;
  return at < text.size() ? text.mid(at, end - at) : QString();
}

bool isAutoExitLetter(const QString& argument) {
  return argument.size() >= 2 && argument[0] == QLatin1Char('-') &&
         (argument[1] == QLatin1Char('o') || argument[1] == QLatin1Char('O'));
}

const QString kAutoExitWord = QStringLiteral("autoexit");

void printTo(std::FILE* stream, const QString& text) { std::fputs(text.toLocal8Bit().constData(), stream); }

QtMessageHandler toolkitMessageHandler = nullptr;

bool onOffscreenPlatform() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return platform != nullptr && std::strncmp(platform, "offscreen", 9) == 0;
}

void dropOffscreenPlatformNoise(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && onOffscreenPlatform() &&
      isOffscreenPlatformNoise(QLatin1String(context.category != nullptr ? context.category : ""), message)) {
    return;
  }
  toolkitMessageHandler(type, context, message);
}

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
  CommandLine line;
  const QStringList rest = arguments.mid(1);
  for (qsizetype i = 0; i < rest.size(); ++i) {
    const QString& argument = rest[i];
    if (argument.isEmpty()) continue;
    if (!argument.startsWith(QLatin1Char('-'))) {
      if (line.modelPath.isEmpty()) line.modelPath = QFileInfo(argument).absoluteFilePath();
      continue;
    }
    if (argument == QLatin1String("--help")) {
      line.help = true;
      return line;
    }
    if (argument == QLatin1String("--version")) {
      line.version = true;
      return line;
    }
    if (isAutoExitLetter(argument)) {
      QString option = argument;
      QString word;
      if (argument.size() == 2) {
        // The gap to the next argument is the separator; blank arguments count as blanks.
        while (i + 1 < rest.size() && isBlankText(rest[i + 1])) ++i;
        if (i + 1 < rest.size()) {
          ++i;
          option += QLatin1Char(' ') + rest[i];
          word = firstWord(rest[i], 0);
        }
      } else {
        word = firstWord(argument, 3);
      }
      if (word == kAutoExitWord) {
        line.autoExit = true;
        continue;
      }
      line.fault = QStringLiteral("Unknown option: %1").arg(option);
      return line;
    }
    line.fault = QStringLiteral("Unknown option: %1").arg(argument);
    return line;
  }
  return line;
}

QString usageText() {
  return QStringLiteral(
      "Usage: vorbix [model.xmd] [-o autoexit]\n"
      "       vorbix --help | --version\n"
      "Opens the model and runs its analysis; the log and the results are written beside the model.\n"
      "  -o autoexit  end the program when the run ends without an error or a warning\n"
      "  --help       print this text and end\n"
      "  --version    print the version and end\n"
      "Without a display the program ends when the run ends. The exit status is the run's result\n"
      "(0 for a clean run), or 2 for a command line it does not understand.\n");
}

QString versionLine() {
  VersionNumbers version;
  const QString stamp = readProgramVersion(version) ? formatBuildStamp(version) : QString();
  return QStringLiteral("Vorbix ") + versionText(stamp) + QLatin1Char('\n');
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

  frame_ = std::make_unique<CMainFrame>(dialogs_, CMainFrame::Build::kLater);
  document_ = std::make_unique<CKIVODoc>(*frame_, dialogs_, entry_);
  frame_->attachDocument(document_.get());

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
    running = document_->state() == 2;
  }

  // An unseen window of a run is built by the document if it stays after the run.
  if (!(windowUnseen_ && running)) frame_->buildWindow();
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

void startBlasWithoutWorkers() {
  // The solver library's BLAS starts one worker per processor as it is loaded, and they poll for
  // work for about a tenth of a second, beside the run's own threads. The library sets the
  // workers it wants before each factorisation, so the BLAS starts with none (unless the user
  // chose a count); set now, before the process has other threads.
  if (std::getenv("OPENBLAS_NUM_THREADS") == nullptr) ::setenv("OPENBLAS_NUM_THREADS", "1", 1);
}

void populateProgramData() {
#if defined(MADV_POPULATE_WRITE)
  // The first write to a page of the program's data (the record store's tables, the element
  // tables...) copies it, and once the run's threads exist every such copy stops all of them to
  // flush their address translations: on a virtual machine tens of microseconds a page. Made
  // writable now, while the process has one thread; a kernel without this advice refuses it.
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(__data_start) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(_end) + page - 1) & ~(page - 1);
  if (page > 0 && end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#endif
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
  populateProgramData();
  startBlasWithoutWorkers();
  // A window on the offscreen platform is seen by no one either.
  const bool withoutDisplay = chooseDisplayPlatform() || onOffscreenPlatform();
  setDialogsWithoutDisplay(withoutDisplay);
  quietOffscreenPlatform();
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

  CKIVOApp app(standardDialogs());
  app.setWindowUnseen(withoutDisplay);
  if (!app.InitInstance(QCoreApplication::arguments())) return 1;
  QApplication::exec();

  CKIVODoc* document = app.document();
  if (document->runInFlight()) {
    // Ended during a run: the analysis thread cannot be stopped from outside, so it ends with
    // the process. Its log file is flushed after every message.
    std::_Exit(document->exitStatus());
  }
  document->joinFinishedRun();
  endPcglssPreload();
  const int status = document->exitStatus();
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
