#include "core/run_report.h"

#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <string_view>
#include <thread>

namespace vorbix {

namespace {

std::atomic<bool> abortRequested{false};
std::atomic<int> stopSignal{0};
std::atomic<bool> runHoldsFiles{false};
// The run's end is being made, by the run itself or by the stop watch: the first to claim it.
std::atomic<bool> runEndClaimed{false};
std::atomic<double> stepStart{0.0};
std::atomic<void (*)(int)> stopHook{nullptr};
// Posted by the stop signal's handler (sem_post may be called there) and by the run's end.
sem_t stopWake;
std::thread stopWatch;
std::atomic<bool> stopWatchEnds{false};
// The stop watch's thread is there (made, not yet joined): the run's end may let it go.
std::atomic<bool> stopWatchMade{false};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the stop signal's handler may only touch lock-free atomics");

void onStopSignal(int signal) {
  // A second stop signal does not wait for the step to end (a run stuck in a step): the default
  // action, the files left to the next run's clean-up.
  const bool again = stopSignal.exchange(signal) != 0;
  if (signal == SIGHUP) {
    // The terminal is gone: a last word written to it must not end the process before the run
    // has removed its files (a write to a pipe without a reader would raise SIGPIPE).
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
  }
  if (runHoldsFiles.load() && !again) {
    abortRequested.store(true);
    ::sem_post(&stopWake);
    return;
  }
  // Nothing to remove: the default action, as if no handler were there.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Lines that say only that the run failed, not why (a caught fatal exit logs them).
bool isGenericLine(std::string_view line) {
  return line.rfind("Error found", 0) == 0 || line == "Process error encounterred!" || line == "Solver error!";
}

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

RunReport& lastRunReport() {
  static RunReport report;
  return report;
}

void resetRunReport() { lastRunReport() = RunReport{}; }

void noteRunWarning(const std::string& line) {
  std::string& warnings = lastRunReport().warnings;
  if (warnings.find(line) == std::string::npos) warnings += line;
}

std::string abortedLine(double time) {
  char text[96];
  std::snprintf(text, sizeof text, "Run aborted by the user at t = %g", time);
  return text;
}

std::string stoppedLine(const RunReport& report) {
  if (report.stopSignal == 0) return abortedLine(report.abortedAt);
  std::string line = "Run stopped by " + signalName(report.stopSignal);
  if (report.aborted) {
    char time[48];
    std::snprintf(time, sizeof time, " at t = %g", report.abortedAt);
    line += time;
  } else {
    line += " after its last step";
  }
  return line;
}

std::string runEndStatus(const RunReport& report) {
  if (report.aborted || report.stopSignal != 0) return stoppedLine(report);
  if (report.result != 0) return report.reason.empty() ? "Run failed" : "Run failed: " + report.reason;
  if (report.resultsPath.empty()) return "Run finished: no results file was written";
  return "Run finished: results in " + report.resultsPath;
}

std::string logFileLine(const RunReport& report) {
  return report.logPath.empty() ? "No log file was written." : "Log file: " + report.logPath;
}

std::string runEndTerminalText(const RunReport& report) {
  if (!report.aborted && report.stopSignal == 0 && report.result == 0) {
    std::string line = runEndStatus(report);
    if (!report.logPath.empty()) line += (report.resultsPath.empty() ? "; log in " : ", log in ") + report.logPath;
    return line + '\n' + report.warnings;
  }
  std::string text = runEndStatus(report) + '\n';
  std::string_view rest = report.linesWithoutLog;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = trimmed(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || isGenericLine(line) || line == report.reason) continue;
    text.append(line).push_back('\n');
  }
  // What the run left out may be the failure's cause (a support without a time function).
  return text + report.warnings + logFileLine(report) + '\n';
}

void printRunEnd(const RunReport& report) {
  const bool clean = !report.aborted && report.stopSignal == 0 && report.result == 0;
  std::FILE* stream = clean ? stdout : stderr;
  const std::string text = runEndTerminalText(report);
  // A clean run's warnings (they end its text) go to standard error, its line to standard output.
  const std::size_t warnings = clean ? report.warnings.size() : 0;
  std::fputs(text.substr(0, text.size() - warnings).c_str(), stream);
  std::fflush(stream);
  if (warnings > 0) {
    std::fputs(report.warnings.c_str(), stderr);
    std::fflush(stderr);
  }
}

void requestRunAbort() { abortRequested.store(true); }
bool runAbortRequested() { return abortRequested.load(); }
void clearRunAbort() { abortRequested.store(false); }

void noteRunAborted(double time) {
  RunReport& report = lastRunReport();
  report.aborted = true;
  report.abortedAt = time;
  report.stopSignal = stopSignal.load();
}

void installStopSignals() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted reads and writes go on: the run stops at its next step, not in a transfer.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // A hang-up (a closed terminal, a logout, a dropped session) stops the run as SIGTERM does; a
  // program started with hang-ups ignored (nohup) keeps ignoring them to its end.
  struct sigaction hangUp {};
  if (::sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN) {
    ::sigaction(SIGHUP, &action, nullptr);
  }
}

namespace {

// The stop watch of a run: a stop signal asks the run to stop before its next step; a run that
// has not come to its end by then (a long step, a factorisation, a write) is ended here, as it
// would end itself.
void watchForStop() {
  for (;;) {
    while (::sem_wait(&stopWake) != 0) {
    }
    if (stopWatchEnds.load()) return;
    if (stopSignal.load() == 0) continue;
    // One wait for the grace, which the run's end cuts short: on a busy machine every wake-up of
    // a thread costs a turn for the CPU, so polling would stretch the grace.
    timespec deadline {};
    ::clock_gettime(CLOCK_REALTIME, &deadline);
    const auto grace = std::chrono::duration_cast<std::chrono::nanoseconds>(kStopGrace).count();
    deadline.tv_sec += static_cast<time_t>((deadline.tv_nsec + grace) / 1000000000);
    deadline.tv_nsec = static_cast<long>((deadline.tv_nsec + grace) % 1000000000);
    while (!stopWatchEnds.load()) {
      if (::sem_timedwait(&stopWake, &deadline) != 0 && errno == ETIMEDOUT) break;
    }
    if (stopWatchEnds.load()) return;
    void (*hook)(int) = stopHook.load();
    if (hook != nullptr && !runEndClaimed.exchange(true)) hook(stopSignal.load());
  }
}

}  // namespace

void startStopWatch() {
  if (stopWatch.joinable()) return;
  static const bool ready = ::sem_init(&stopWake, 0, 0) == 0;
  stopWatchEnds.store(false);
  if (!ready) return;
  try {
    stopWatch = std::thread(watchForStop);
    stopWatchMade.store(true);
  } catch (const std::system_error&) {
    // Without a stop watch a stop still takes effect before the next step.
  }
}

void beginRunHoldingFiles() {
  runEndClaimed.store(false);
  stepStart.store(0.0);
  runHoldsFiles.store(true);
  startStopWatch();
  // A signal that came before the run held anything ended the process then.
}

void endRunHoldingFiles() {
  runHoldsFiles.store(false);
  if (stopWatch.joinable()) {
    stopWatchEnds.store(true);
    ::sem_post(&stopWake);
    stopWatch.join();
    stopWatchMade.store(false);
    while (::sem_trywait(&stopWake) == 0) {
    }
  }
}

bool claimRunEnd() {
  if (runEndClaimed.exchange(true)) return false;
  // Once the end is claimed the stop watch can do nothing more: it is let go now, while the run
  // closes its files, rather than woken when the run is done with them and waited for (on a
  // busy machine a woken thread can wait milliseconds for a processor).
  if (stopWatchMade.load()) {
    stopWatchEnds.store(true);
    ::sem_post(&stopWake);
  }
  return true;
}
void setRunStopHook(void (*hook)(int signal)) { stopHook.store(hook); }
void noteStepStart(double time) { stepStart.store(time); }
double lastStepStart() { return stepStart.load(); }
int stopSignalReceived() { return stopSignal.load(); }

std::string signalName(int signal) {
  if (signal == SIGINT) return "SIGINT";
  if (signal == SIGTERM) return "SIGTERM";
  if (signal == SIGHUP) return "SIGHUP";
  return "signal " + std::to_string(signal);
}

int statusAfterStopSignal(int status) {
  const int signal = stopSignal.load();
  return signal != 0 ? 128 + signal : status;
}

}  // namespace vorbix
