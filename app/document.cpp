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

namespace vorbix {

namespace {

const QString kAbortQuestion = QStringLiteral("Abort the current execution and exit?");
const QString kErrorMessage =
    QStringLiteral("Error or Warning found! Please review the solution status and log file!");
constexpr wchar_t kProgramName[] = L"Vorbix64.exe";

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
  int32_t result = 1;
  try {
    result = block->analysisEntry(block->argc, block->argv.data(), block->progressBar, block->mainWindow);
  } catch (...) {
    // The run entry catches its own failures; anything that still escapes fails the run
    // instead of ending the program.
    result = 1;
  }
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
  QCoreApplication::sendPostedEvents(&frame_, QEvent::MetaCall);
  if (CKIVOView* view = frame_.view()) view->DeleteContents();
}

void CKIVODoc::OnShowViews(bool /*visible*/) { startProcessing(); }

bool CKIVODoc::CanCloseFrame() {
  if (state() != 2) return true;
  if (!dialogs_.askYesNo(&frame_, kAbortQuestion)) return false;
  endProgram();
  return true;
}

void CKIVODoc::onOpenModel() {
  if (!opensAllowed()) return;
  const QString path = dialogs_.askOpenFile(&frame_, QStringLiteral("Open"), QStringLiteral("*.xmd"),
                                            CMainFrame::documentFilters());
  if (path.isEmpty()) return;
  OnOpenDocument(path);
}

void CKIVODoc::onAbortProcessing() {
  if (state() != 2) return;
  if (!dialogs_.askYesNo(&frame_, kAbortQuestion)) return;
  endProgram();
}

void CKIVODoc::endProgram() {
  // The run may have ended while the question was open; then its result stands.
  if (state() == 2) endedDuringRun_.store(true);
  // Ends the event loop at once; quit() would first try to close the window, and so ask again.
  QCoreApplication::exit(0);
}

int CKIVODoc::exitStatus() const {
  if (endedDuringRun_.load()) return 1;
  return lastResult_.load();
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
  setState(2);
  frame_.progressBar()->create(QStringLiteral("Initializing"), 100, 100, 0);
  analysisThread_ = std::thread(analysisThreadProc, block_);
  return true;
}

void CKIVODoc::processingFinished(int32_t result) {
  lastResult_.store(result);
  setState(0);
  CProgressBar* bar = frame_.progressBar();
  bar->clear();
  bar->setText(L"Finished");
  CMainFrame::setKeepAwake(false);
  CMainFrame* frame = &frame_;
  if (result != 0) {
    ShellDialogs* dialogs = &dialogs_;
    runOnGuiThread(frame, [frame, dialogs] {
      dialogs->showMessage(frame, kErrorMessage, true);
      // Without a display nobody can review the log in the window: end with the run's result.
      if (!dialogs->interactive()) frame->close();
    });
    return;
  }
  // Without a display nobody can close the window: the program ends with the run.
  if (!autoExit_.load() && std::getenv("KIVO_AUTOEXIT") == nullptr && dialogs_.interactive()) return;
  runOnGuiThread(frame, [frame] { frame->close(); });
}

}  // namespace vorbix
