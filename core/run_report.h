#pragma once
// What a run tells whoever started it when it ends (the window's status and error box, the
// terminal), and the user's request to stop a run between two of its steps.
//
// The run entry fills the report on the analysis thread and the shell reads it there after the
// entry has returned; the abort request may be made from any thread.

#include <chrono>
#include <cstdint>
#include <string>

namespace vorbix {

struct RunReport {
  // The run entry's result: 0 for a clean run.
  int32_t result = 0;
  // A failed run: its first error line (else the last line it logged before it failed).
  std::string reason;
  // A run that ended before its log file existed: the lines it logged (they are nowhere else).
  std::string linesWithoutLog;
  // The run's log file; empty when none was written.
  std::string logPath;
  // The results file of the run; empty when none was written.
  std::string resultsPath;
  // Stopped at the user's request, at this analysis time.
  bool aborted = false;
  double abortedAt = 0.0;
  // The signal (SIGINT, SIGTERM, SIGHUP) that stopped the run; 0 for the window's Abort or none.
  int stopSignal = 0;
  // Warnings of what the run left undone that the terminal repeats after the run's line (a set the
  // run leaves out, a static step in which nothing acts), each ending with a line feed.
  std::string warnings;
};

// Adds a warning line (ending with a line feed) to the latest run's report, once.
void noteRunWarning(const std::string& line);

// The report of the latest run; resetRunReport empties it before a run.
RunReport& lastRunReport();
void resetRunReport();

// The window's status line at the end of the run: "Run finished: results in <file>",
// "Run failed: <reason>" or "Run aborted by the user at t = <time>".
std::string runEndStatus(const RunReport& report);
// The same for the terminal: a clean run gives one line naming the results file and the log,
// then the report's warnings;
// any other run gives its status line, the lines it logged when it had no log file, the report's
// warnings and the log file's path. Each line ends with a line feed.
std::string runEndTerminalText(const RunReport& report);
// "Log file: <path>", or "No log file was written." for a run that had none.
std::string logFileLine(const RunReport& report);
// The terminal text on standard output for a clean run (its warnings on standard error), else on
// standard error.
void printRunEnd(const RunReport& report);
// "Run aborted by the user at t = <time>".
std::string abortedLine(double time);
// The last line of a run that was stopped: abortedLine for the window's Abort, "Run stopped by
// SIGTERM at t = <time>" for a signal (without the time when the run had passed its last step).
std::string stoppedLine(const RunReport& report);

// The window's Abort: the run stops before its next step. The shell clears the request before
// it starts a run and the run entry clears it when the run ends.
void requestRunAbort();
bool runAbortRequested();
void clearRunAbort();
// The stage driver stopped the run at the request, at this analysis time.
void noteRunAborted(double time);

// SIGINT, SIGTERM and SIGHUP take the path of the window's Abort while a run holds files (its
// lock, scratch base and scratch files): the run stops before its next step and removes them,
// and the process then ends with 128 + the signal number. Without a run, and at a second stop
// signal, the signal ends the process at once, as it would by default. SIGHUP is left ignored
// when the program was started with it ignored (nohup). Installed once by each program.
void installStopSignals();
// Between these two the run holds files that a stop signal must let it remove. A stop watch
// runs beside the run meanwhile: when the run has not come to its end kStopGrace after a stop
// signal (it is inside a long step), the stop watch claims the run's end and calls the stop hook.
void beginRunHoldingFiles();
void endRunHoldingFiles();
// Starts the stop watch ahead of the run (beginRunHoldingFiles starts it when it is not running):
// a thread is made only while no library is being loaded, so a program that loads one on a
// thread of its own beside the run starts the watch first. The watch acts only while a run
// holds files; endRunHoldingFiles ends it.
void startStopWatch();
inline constexpr std::chrono::milliseconds kStopGrace{400};
// The run's end is made once: by the run (claimRunEnd true) or by the stop hook. A run whose
// claim fails waits for the hook to end the process. A claim that succeeds lets the stop watch
// go at once (endRunHoldingFiles then finds it ending or ended).
bool claimRunEnd();
// Ends a run that a stop signal did not stop in time: writes what the run's end would (the stop
// line, the results cut back to their last complete step), removes the run's files and ends the
// process with 128 + the signal. Called on the stop watch's thread.
void setRunStopHook(void (*hook)(int signal));
// The analysis time at which the step under way began (the stop line of a run ended by the hook).
void noteStepStart(double time);
double lastStepStart();
// The stop signal received, 0 when none.
int stopSignalReceived();
// "SIGINT", "SIGTERM", "SIGHUP", else "signal <n>".
std::string signalName(int signal);
// 128 + the stop signal received, else the given status.
int statusAfterStopSignal(int status);

}  // namespace vorbix
