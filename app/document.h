#pragma once
// The document: the path of one model file and the state of its run, with the commands that
// open a model, start its run on a thread of its own and abort it.
//
// State: 0 idle, 1 model opened, 2 running. The GUI thread sets 1 and 2, the analysis thread
// sets 0 at the end of a run.

#include <QObject>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/main_frame.h"
#include "app/program_start.h"
#include "core/window.h"

namespace vorbix {

class CKIVODoc;
struct RunReport;
class ShellDialogs;

// The arguments of one run. Filled before the thread starts and only read by it; the document
// keeps it until the next start, and the thread holds it as long as it runs.
struct CProgressThread {
  CKIVODoc* document = nullptr;
  AnalysisEntry analysisEntry;
  int32_t argc = 3;
  // argv[0] the program name, argv[1] the model path, argv[2] unused.
  std::array<std::wstring, 3> arguments;
  std::array<wchar_t*, 3> argv{};
  ProgressBar* progressBar = nullptr;
  MainWindow* mainWindow = nullptr;

  // The document, the frame's progress bar and the frame as the run's window; no entry yet.
  void setup(CKIVODoc& doc, CMainFrame& frame);
  // Fills the argument texts and points argv at them.
  void setArguments(const std::wstring& programName, const std::wstring& modelPath);
};

// The analysis thread's routine: runs the entry, then the document's end of run.
void analysisThreadProc(std::shared_ptr<CProgressThread> block);

class CKIVODoc : public QObject, public FrameDocument {
  Q_OBJECT

 public:
  CKIVODoc(CMainFrame& frame, ShellDialogs& dialogs, AnalysisEntry entry);
  // Waits for a run that is ending; a program that ends during a run leaves before this.
  ~CKIVODoc() override;

  int state() const { return state_.load(); }
  const QString& modelPath() const { return modelPath_; }
  CMainFrame& frame() { return frame_; }

  // The "autoexit" option of the command line.
  void setAutoExit(bool on) { autoExit_.store(on); }

  // A new, empty document: no model is open.
  bool OnNewDocument() override;
  bool OnOpenDocument(const QString& path) override;
  void DeleteContents();
  // The frame was shown or hidden: starts a run when a model has been opened and not yet run.
  void OnShowViews(bool visible) override;
  // Asks before a close during a run; false keeps the window. On Yes the run is stopped and the
  // window closes when it has ended.
  bool CanCloseFrame() override;

  // Opens a model through the file prompt and starts its run.
  void onOpenModel() override;
  // Runs the open model (again).
  void onStartProcessing() override;
  // Asks, then stops the run before its next step; the window stays for the next run.
  void onAbortProcessing() override;
  bool onUpdateStartProcessing() const override { return state() != 2 && !modelPath_.isEmpty(); }
  // Only a running model can be aborted: an opened one that has not started has nothing to stop.
  bool onUpdateAbortProcessing() const override { return state() == 2; }
  // Opens are refused while a run goes on, so a start never meets a block in use.
  bool opensAllowed() const override { return state() != 2; }

  bool startProcessing();
  // End of run, on the analysis thread.
  void processingFinished(int32_t result);

  // True when the program ends while a run goes on: the analysis thread then ends with the
  // process. The exit status is the last run's result (0 with no run), and 1 when the program
  // ends during a run.
  bool runInFlight() const { return state() == 2; }
  int exitStatus() const;
  // The text of the error box after a failed run with this report.
  static QString failureMessage(const RunReport& report);
  // Waits until an ended run's thread has finished its hand-over (nothing when none ended).
  void joinFinishedRun();

 signals:
  // Emitted on whichever thread changed the state.
  void stateChanged();

 private:
  void setState(int state);

  CMainFrame& frame_;
  ShellDialogs& dialogs_;
  AnalysisEntry entry_;
  std::shared_ptr<CProgressThread> block_;
  std::thread analysisThread_;
  QString modelPath_;
  std::atomic<int> state_{0};
  std::atomic<bool> autoExit_{false};
  std::atomic<int32_t> lastResult_{0};
  // The user closed the window during the run: it closes when the run has stopped.
  std::atomic<bool> closeAfterRun_{false};
};

}  // namespace vorbix
