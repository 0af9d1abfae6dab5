#include "app/document.h"

#include <QCoreApplication>
#include <QEvent>
#include <cstdlib>
#include <utility>

#include "app/gui_thread.h"
#include "app/log_view.h"
#include "app/main_frame.h"
#include "app/progress_bar.h"
#include "app/shell_dialogs.h"
#include "core/run_report.h"
#include "solver/pcglss_binding.h"

namespace vorbix {

namespace {

const QString kCloseQuestion = QStringLiteral("Abort the current execution and exit?");
const QString kAbortQuestion = QStringLiteral("Abort the current execution?");
const QString kErrorMessage =
    QStringLiteral("Error or Warning found! Please review the solution status and log file!");
const std::string kStopping = "Aborting: the run stops after its current step";
const std::string kStoppingToClose = "Aborting: the program ends after the current step";
constexpr wchar_t kProgramName[] = L"Vorbix64.exe";

// The window stays after the run: built now if it was not (a run without a display), after
// what the run handed over before.
void keepWindow(CMainFrame* frame) {
  runOnGuiThread(frame, [frame] { frame->buildWindow(); });
}

}  // namespace

void CProgressThread::setup(CKIVODoc& doc, CMainFrame& frame) {
  analysisEntry = nullptr;
  document = &doc;
  progressBar = frame.progressBar();
  mainWindow = &frame;
}

void CProgressThread::setArguments(const std::wstring& programName, const std::wstring& modelPath) {
  arguments[0] = programName;
  arguments[1] = modelPath;
  arguments[2].clear();
  for (std::size_t i = 0; i < arguments.size(); ++i) argv[i] = arguments[i].data();
  argc = 3;
}

void analysisThreadProc(std::shared_ptr<CProgressThread> block) {
  const int32_t result =
      runThroughEntry(block->analysisEntry, block->argc, block->argv.data(), block->progressBar, block->mainWindow);
  block->document->processingFinished(result);
}

CKIVODoc::CKIVODoc(CMainFrame& frame, ShellDialogs& dialogs, AnalysisEntry entry)
    : QObject(nullptr), frame_(frame), dialogs_(dialogs), entry_(std::move(entry)) {}

CKIVODoc::~CKIVODoc() {
  if (analysisThread_.joinable()) analysisThread_.join();
}

void CKIVODoc::setState(int state) {
  state_.store(state);
  emit stateChanged();
}

bool CKIVODoc::OnNewDocument() {
  DeleteContents();
  modelPath_.clear();
  setState(0);
  return true;
}

bool CKIVODoc::OnOpenDocument(const QString& path) {
  DeleteContents();
  modelPath_ = path;
  setState(1);
  return true;
}

void CKIVODoc::DeleteContents() {
  // What an ended run handed over and the window has not shown yet belongs before the clear.
  runQueuedGuiCalls();
  QCoreApplication::sendPostedEvents(&frame_, QEvent::MetaCall);
  if (CKIVOView* view = frame_.view()) {
    view->DeleteContents();
  } else {
    frame_.dropPendingLog();
  }
  // What the last run reported does not concern what comes now.
  if (state() != 2) frame_.showIdleStatus();
}

void CKIVODoc::OnShowViews(bool /*visible*/) { startProcessing(); }

bool CKIVODoc::CanCloseFrame() {
  if (state() != 2) return true;
  // Already stopping to close: the window goes when the run has ended.
  if (closeAfterRun_.load()) return false;
  if (!dialogs_.askYesNo(&frame_, kCloseQuestion)) return false;
  closeAfterRun_.store(true);
  // The run may have ended while the question was open: then the window closes now.
  if (state() != 2) return true;
  requestRunAbort();
  frame_.statusText(0, kStoppingToClose);
  return false;
}

void CKIVODoc::onOpenModel() {
  if (!opensAllowed()) return;
  const QString path = dialogs_.askOpenFile(&frame_, QStringLiteral("Open"), QStringLiteral("*.xmd"),
                                            CMainFrame::documentFilters());
  if (path.isEmpty()) return;
  // "Open the specified file and start computation."
  if (OnOpenDocument(path)) startProcessing();
}

void CKIVODoc::onStartProcessing() {
  if (state() == 2 || modelPath_.isEmpty()) return;
  // After a run the model stays open: Start runs it again.
  setState(1);
  startProcessing();
}

void CKIVODoc::onAbortProcessing() {
  if (state() != 2) return;
  if (!dialogs_.askYesNo(&frame_, kAbortQuestion)) return;
  // The run may have ended while the question was open; then there is nothing to stop.
  if (state() != 2) return;
  requestRunAbort();
  frame_.statusText(0, kStopping);
}

int CKIVODoc::exitStatus() const {
  if (runInFlight()) return 1;
  return lastResult_.load();
}

QString CKIVODoc::failureMessage(const RunReport& report) {
  if (report.reason.empty() && report.linesWithoutLog.empty() && report.logPath.empty()) return kErrorMessage;
  return kErrorMessage + QStringLiteral("\n\n") + QString::fromStdString(runEndTerminalText(report)).trimmed();
}

void CKIVODoc::joinFinishedRun() {
  if (state() != 2 && analysisThread_.joinable()) analysisThread_.join();
}

bool CKIVODoc::startProcessing() {
  if (state() != 1) return true;
  // A previous run has passed its end (state 0) and only finishes handing over; wait for it,
  // so that what it handed over comes before the clear and its block is let go only now.
  joinFinishedRun();
  DeleteContents();
  block_ = std::make_shared<CProgressThread>();
  block_->setup(*this, frame_);
  block_->analysisEntry = entry_;
  block_->setArguments(kProgramName, modelPath_.toStdWString());
  CMainFrame::setKeepAwake(true);
  clearRunAbort();
  closeAfterRun_.store(false);
  setState(2);
  frame_.progressBar()->create(QStringLiteral("Initializing"), 100, 100, 0);
  // The equation solver library loads beside the run's input and set-up, before it is needed.
  // While it loads, no thread can be made (the loader holds the lock that a new thread's storage
  // needs): the run's thread is made first, so that the window does not wait for the load there.
  analysisThread_ = std::thread(analysisThreadProc, block_);
  startPcglssPreload();
  return true;
}

void CKIVODoc::processingFinished(int32_t result) {
  // A request that came too late for the run must not stop the next one.
  clearRunAbort();
  RunReport report = lastRunReport();
  report.result = result;
  if (result == 0) report.aborted = false;
  lastResult_.store(result);
  setState(0);
  CProgressBar* bar = frame_.progressBar();
  bar->clear();
  bar->setText(L"Finished");
  CMainFrame::setKeepAwake(false);
  // The status says how the run ended (the bar's clear above showed "Ready" first), and the log
  // pane ends with the same line; a stopped run has logged its own line already.
  const std::string status = runEndStatus(report);
  frame_.statusText(0, status);
  if (!report.aborted && report.stopSignal == 0) frame_.appendLog(status + "\n");
  CMainFrame* frame = &frame_;
  // A run stopped by a signal ends the program, as the signal would have.
  if (closeAfterRun_.load() || stopSignalReceived() != 0) {
    runOnGuiThread(frame, [frame] { frame->close(); });
    return;
  }
  // A run the user stopped is no failure to report: the window stays for the next run.
  if (report.aborted) {
    keepWindow(frame);
    return;
  }
  if (result != 0) {
    ShellDialogs* dialogs = &dialogs_;
    const QString message = failureMessage(report);
    runOnGuiThread(frame, [frame, dialogs, message] {
      // Without a display the run entry has put the same on standard error, and nobody can
      // review the log in the window: end with the run's result.
      if (!dialogs->interactive()) {
        frame->close();
        return;
      }
      frame->buildWindow();
      dialogs->showMessage(frame, message, true);
    });
    return;
  }
  // Without a display nobody can close the window: the program ends with the run.
  if (!autoExit_.load() && std::getenv("KIVO_AUTOEXIT") == nullptr && dialogs_.interactive()) {
    keepWindow(frame);
    return;
  }
  runOnGuiThread(frame, [frame] { frame->close(); });
}

}  // namespace vorbix
