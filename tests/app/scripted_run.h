#pragma once
// A run entry for the shell tests: it logs numbered lines through the message sink, drives the
// progress bar like the run entry does, can wait at a gate until the test lets it finish (or the
// window's Abort stops it), and returns a chosen result. Like the run entry it reports its end:
// the log and results files beside the model (a clean run), its first error line (a failed
// one), or where it stopped.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "app/document.h"
#include "core/message_sink.h"
#include "core/parallel/progress.h"
#include "core/run_report.h"

namespace vorbix::test {

class ScriptedRun {
 public:
  // progressItems: the item count of the progress range the run opens.
  explicit ScriptedRun(int32_t result = 0, int lines = 5, bool gated = false, int32_t progressItems = 10)
      : result_(result), lines_(lines), gated_(gated), progressItems_(progressItems) {}

  AnalysisEntry entry() {
    return [this](int32_t argc, wchar_t** argv, ProgressBar* bar, MainWindow* window) {
      return run(argc, argv, bar, window);
    };
  }

  // Lets a gated run finish.
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool started() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }
  int calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::wstring modelPath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return modelPath_;
  }
  int32_t argc() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return argc_;
  }
  std::wstring programName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return programName_;
  }

 private:
  int32_t run(int32_t argc, wchar_t** argv, ProgressBar* bar, MainWindow* window) {
    setProgressWindow(bar, window);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++calls_;
      argc_ = argc;
      programName_ = argv[0];
      modelPath_ = argv[1];
    }
    beginProgressLabel("Element pass", progressItems_);
    for (int i = 0; i < lines_; ++i) {
      logFormat("line %d\n", i);
      stepProgress();
    }
    if (result_ != 0) logMessage("Error! the scripted run fails\n");
    bool aborted = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      started_ = true;
      changed_.notify_all();
      while (gated_ && !released_ && !aborted) {
        changed_.wait_for(lock, std::chrono::milliseconds(5));
        aborted = runAbortRequested();
      }
    }
    const std::string job = narrow(modelPath()).substr(0, narrow(modelPath()).rfind('.'));
    RunReport& report = lastRunReport();
    report.logPath = job + ".log";
    if (aborted) {
      logMessage("Run aborted by the user at t = 0.5\n");
      noteRunAborted(0.5);
      report.resultsPath = job + ".oub";
      return 1;
    }
    logMessage("Process finished.\n");
    if (result_ == 0) report.resultsPath = job + ".oub";
    if (result_ != 0) report.reason = "Error! the scripted run fails";
    return result_;
  }

  static std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

  const int32_t result_;
  const int lines_;
  const bool gated_;
  const int32_t progressItems_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  bool started_ = false;
  int calls_ = 0;
  int32_t argc_ = 0;
  std::wstring programName_;
  std::wstring modelPath_;
};

}  // namespace vorbix::test
