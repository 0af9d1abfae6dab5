// The analysis entry: one run from the model path to the result code.

#include "solver/run_analysis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "analysis_data/ale_remeshing.h"
#include "analysis_data/analysis_context.h"
#include "analysis_data/analysis_layout.h"
#include "analysis_data/data_file.h"
#include "analysis_data/model_check.h"
#include "analysis_data/model_data.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/view_radiation.h"
#include "analysis_data/view_radiation_state.h"
#include "constraints/constraint_hooks.h"
#include "constraints/contact/common/contact.h"
#include "constraints/contact/common/contact_surfaces.h"
#include "core/fatal.h"
#include "core/job_lock.h"
#include "core/job_path.h"
#include "core/memory_watch.h"
#include "core/message_sink.h"
#include "core/parallel/progress.h"
#include "core/paths.h"
#include "core/run_report.h"
#include "core/run_state.h"
#include "core/scratch_marker.h"
#include "core/settings.h"
#include "core/store/mdb.h"
#include "core/text.h"
#include "core/thread_hold.h"
#include "elements/kinematics/mesh_jacobian_check.h"
#include "model/model_classes.h"
#include "model/model_file.h"
#include "model/model_reader.h"
#include "results/result_files.h"
#include "results/result_hooks.h"
#include "results/step_results.h"
#include "solver/accepted_state.h"
#include "solver/analysis_stages.h"
#include "solver/arc_length.h"
#include "solver/pcglss_binding.h"
#include "solver/residual_norms.h"
#include "solver/run_control_hooks.h"
#include "solver/run_control_state.h"
#include "solver/solver_dispatch.h"
#include "solver/solver_hooks.h"
#include "solver/step_completion.h"

namespace vorbix {

namespace {

constexpr const char* kProgramName = "Vorbixx64";
constexpr float kProgramVersion = 11.0f;
constexpr const char* kReleaseDate = "March 20, 2026";
constexpr const char* kBuildText = "Build 478.594";

// The job name: the job base path after its last folder separator.
std::wstring jobName(const std::wstring& jobBase) {
  const std::wstring::size_type slash = jobBase.rfind(L'/');
  return slash == std::wstring::npos ? jobBase : jobBase.substr(slash + 1);
}

// Room kept in a scratch-file name for the longest extension the run appends to the scratch
// base (".t20", ".PCS", ".clg" and the numbered variants of makeUniqueFileName), and for the
// number that makes the base unique ("_99").
constexpr std::size_t kScratchExtensionRoom = 12;
constexpr std::size_t kScratchUniqueRoom = 3;
constexpr int kScratchBaseTries = 100;

// The name of the scratch files of a run: the job name and the time of day, cut so that the
// name with any of its extensions stays within the file-system's limit of the folder.
std::string scratchFileName(const std::string& folder, const std::string& job, int32_t hhmmss) {
  long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = 255;
  const std::string time = std::to_string(hhmmss);
  const std::size_t reserved = time.size() + kScratchExtensionRoom + kScratchUniqueRoom;
  const std::size_t room = static_cast<std::size_t>(limit) - std::min<std::size_t>(static_cast<std::size_t>(limit), reserved);
  std::string name = job.substr(0, room);
  // Never end inside a UTF-8 sequence.
  while (!name.empty() && name.size() < job.size() && (static_cast<unsigned char>(job[name.size()]) & 0xC0) == 0x80) {
    name.pop_back();
  }
  return name + time;
}

// The scratch base the run holds: a marker of that name, made exclusively, stands for it while
// the run goes on, so that a run of a job of the same name (from another folder) started in the
// same second takes another base instead of sharing its scratch files. Removed at the end.
void releaseScratchBase() { releaseScratchMarker(); }

// Makes the scratch base (or, when another run holds it, the base with "_1", "_2" ... appended)
// as a new marker and keeps it for the run; the base taken is returned in scratchBase. False
// (errno set) when no file can be made in the folder: it does not exist, or is full or read-only.
bool holdScratchBase(std::string& scratchBase) {
  for (int n = 0; n < kScratchBaseTries; ++n) {
    const std::string candidate = n == 0 ? scratchBase : scratchBase + "_" + std::to_string(n);
    if (holdScratchMarker(candidate)) {
      scratchBase = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

// The run's lock beside its job, held from the path check to the end of the run.
// The run's log file, for the stop hook; empty until it is open.
std::string& runLogPath() {
  static std::string path;
  return path;
}

JobLock& runJobLock() {
  static JobLock lock;
  return lock;
}

void logTimeSummary(int64_t totalMilliseconds) {
  PhaseTimers& t = phaseTimers();
  t.total = static_cast<int32_t>(std::min<int64_t>(totalMilliseconds, INT32_MAX));
  const double total = static_cast<double>(t.total);
  const double misc = total - t.solver - t.element - t.contact;
  const double divisor = total < 1.0 ? 1.0 : total / 100.0;
  const double seconds = total / 1000.0;
  const int minutes = static_cast<int>(seconds / 60.0);
  logFormat(
      "Total execution time: %i min %.2f sec (%.2f seconds)\n  Solver: \t%.3f sec %.2f%% \n  Element:\t%.3f sec "
      "%.2f%% \n  BC:\t%.3f sec %.2f%% \n  Misc:\t%.3f sec %.2f%% \n",
      minutes, seconds - minutes * 60.0, seconds, t.solver / 1000.0, t.solver / divisor, t.element / 1000.0,
      t.element / divisor, t.contact / 1000.0, t.contact / divisor, misc / 1000.0, misc / divisor);
  logFormat("  Element passes: %d (stiffness formed in %d), factorisations: %d\n", t.elementPasses, t.stiffnessPasses,
            t.factorisations);
}

// Why the model file cannot be opened for reading (an errno value): it or its folder is missing,
// it is a folder, or it may not be read. 0 otherwise; what else is wrong with a file that is
// there (not a regular file, not a model) the model reader reports in the log.
int modelFileError(const std::wstring& path) {
  const std::string name = nativePath(path);
  struct stat status {};
  if (::stat(name.c_str(), &status) != 0) return errno;
  if (S_ISDIR(status.st_mode)) return EISDIR;
  if (!S_ISREG(status.st_mode)) return 0;
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

// What the run entry keeps of a run for its report.
struct RunMarks {
  int32_t failures = 0;
  // The run's log file, once it is open.
  std::string logPath;
  // The line that says why the run failed, taken where it failed; and the warning of a model
  // read that counts as a failure while the run goes on.
  std::string failedOn;
  std::string readWarning;
};

// The model path of the command line, which must name a readable .xmd file (the run ends
// otherwise); it becomes the run's model path and its job base.
std::wstring takeModelPath(int32_t argc, wchar_t** argv) {
  if (argc < 2 || argv == nullptr || argv[1] == nullptr) {
    // The run's fixed text for a call without a model path, kept letter for letter.
    logMessage("Missing input data file speci" "fication !\n");
    fatalExit(1);
  }
  const std::wstring path = argv[1];
  analysisLayout().modelPath = path;
  std::wstring base;
  std::wstring extension;
  splitFileExtension(base, extension, path);
  if (path.find(L'.') == std::wstring::npos) extension.clear();
  toLowerWide(extension);
  if (extension != L"xmd") {
    logMessage("Error: Only XMD data file accepted!\n");
    fatalExit(1);
  }
  // A model that cannot be read (missing, in a missing folder, unreadable) ends the run before
  // it writes anything beside the model.
  if (const int error = modelFileError(path); error != 0) {
    logFormat("Error! cannot open %s: %s\n", nativePath(path).c_str(), std::strerror(error));
    fatalExit(1);
  }
  runState().jobBasePath = base;
  return path;
}

// Takes the run's scratch base in the working folder, after what dead runs left there.
void holdRunScratchBase(const std::wstring& jobBase) {
  int32_t hhmmss = 0;
  currentDateText(nullptr, &hhmmss);
  std::string folder = runWorkingDirectory();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  // What runs that ended without cleaning up (killed, or the machine stopped) left here goes first
  // (unless a scan begun ahead of the run takes it away beside the run's start).
  if (!deadRunsScannedAhead(folder)) removeDeadRunsScratch(folder);
  runState().scratchBase = folder + scratchFileName(folder, toNarrowText(jobName(jobBase)), hhmmss);
  if (!holdScratchBase(runState().scratchBase)) {
    const int error = errno;
    logMessage("Working directory does not exist or full!\n");
    logFormat("Error! Cannot create a file in the working directory %s: %s\n", folder.c_str(), std::strerror(error));
    fatalExit(1);
  }
}

// One run of a job at a time: a second run would write into the first one's results.
void lockJob(const std::wstring& path) {
  const std::string lockPath = nativePath(makeJobPath(L".lck"));
  switch (runJobLock().acquire(lockPath)) {
    case JobLock::Result::kTaken:
      break;
    case JobLock::Result::kBusy:
      logFormat("Error! The job %s is being run by another process (lock file %s).\n", nativePath(path).c_str(),
                lockPath.c_str());
      fatalExit(1);
    case JobLock::Result::kFailed:
      logFormat("Error! Cannot create the lock file %s: %s\n", lockPath.c_str(), std::strerror(errno));
      fatalExit(1);
  }
}

// Opens the run's log and writes its head; the run ends when the log cannot be written or a
// run-time setting is out of its range.
void openRunLog(RunMarks& marks) {
  const std::string logPath = nativePath(makeJobPath(L".log"));
  if (!openLogFile(logPath)) {
    logFormat("Error! Cannot create the log file %s: %s\n", logPath.c_str(), std::strerror(errno));
    fatalExit(1);
  }
  marks.logPath = logPath;
  runLogPath() = logPath;
  logFormat("%s Version %.3f release date: %s %s\nAnalysis started at %s", kProgramName,
            static_cast<double>(kProgramVersion), kReleaseDate, kBuildText, currentDateText().c_str());
  logMessage("Initializing and data checking...\n");
  // A log that cannot be written (a full disk) would leave no record of the run: it stops here,
  // its lines going to standard error.
  if (!logWriteFailure().empty()) fatalExit(1);
  // A setting out of its range would be taken as something else (a wait of days, option bits
  // cut to 32).
  if (const std::string problem = environmentSettingProblem(); !problem.empty()) {
    logMessage((problem + "\n").c_str());
    fatalExit(1);
  }
  // A memory budget that is no number would be taken as none at all.
  if (std::string value; !memoryLimitSettingValid(&value)) {
    logFormat("Error! KIVO_MAXMEMORY is \"%s\": the run's memory budget is a whole number of megabytes above 0\n",
              value.c_str());
    fatalExit(1);
  }
}

// Reads the model file into the model root. True when its read warning has counted the run as
// failed already.
bool readModelFile(cfeamodel* model, const std::wstring& path, RunMarks& marks) {
  analysisLayout().modelFromRecordStore = 0;
  std::optional<std::wstring> readError;
  if (readXmlDocument(model, path, readError) == nullptr) {
    // The reader has logged why the file is no model (its XML error and place): the set-up
    // fails for want of a system section, and nothing else need be said.
  } else if (readError) {
    logWideMessage((L"\nWarning: model read is newer or incompatible: " + *readError + L"\n").c_str());
    marks.readWarning = lastLine();
    ++marks.failures;
    return true;
  } else if (!model->system) {
    const bool empty = model->material.empty() && model->boundary_condition.empty();
    logFormat(empty ? "Error! The model file %s holds no model data.\n"
                    : "Error! The model file %s has no system section.\n",
              nativePath(path).c_str());
  }
  return false;
}

// The model's data, its version check and its analysis fields: above 0 when the stages can run.
int32_t setUpModel(cfeamodel* model) {
  if (!model->system) return 0;
  runState().modelThreadRequest = &model->system->opt_multithread;
  int32_t status = readModelData(model->system->field_dimension);
  if (status > 0) status = checkModelVersion(model);
  if (status > 0) {
    writeFieldGroups(model);
    status = setupSystemFields(1);
    if (status <= 0) logMessage("\nError! The analysis fields could not be set up: no stage was run.\n");
  }
  return status;
}

// The run's steps from the path check to the stage driver. Returns the run status and adds to
// the failure count.
int32_t runSetupAndStages(int32_t argc, wchar_t** argv, cfeamodel* model, int64_t start, RunMarks& marks) {
  const std::wstring path = takeModelPath(argc, argv);
  holdRunScratchBase(runState().jobBasePath);
  lockJob(path);
  openRunLog(marks);

  // The results of an earlier run of the job go before anything else can fail, so that they are
  // never taken for this run's (the numbered series of a refined mesh is known only after the
  // set-up and goes then).
  deleteResultFiles(true);
  clearJobFileNames();

  const bool readFailureCounted = readModelFile(model, path, marks);
  if (setUpModel(model) <= 0) {
    // The failure counts once (also when the model's read warning already counted it, as for a
    // misspelt name); a negative status must not cancel it in the result.
    marks.failedOn = lastLine();
    if (!readFailureCounted) ++marks.failures;
    return 0;
  }

  // The solver library, loading beside the set-up, loads what the ordering of a graph of this
  // many nodes needs.
  announcePcglssModelSize(mdbLastIndex(kDbNode, nullptr, 0));
  logTiming(static_cast<int32_t>(steadyMilliseconds() - start), "**Initiation and Data file input");
  deleteResultFiles(true);
  clearJobFileNames();
  logMessage("Start Processing...\n");
  const int64_t marksBefore = failureMarks();
  const int32_t stages = runAnalysisStages();
  // The stages mark the step they failed on; else their last line says why they ended.
  if (stages != 0) marks.failedOn = failureMarks() != marksBefore ? failureLine() : lastLine();
  return stages;
}

// The results file a run wrote: its binary step results, else its mode shapes, else its text
// results; empty when it wrote none of them.
std::string writtenResultsFile() {
  const ResultFileNames& names = resultFileNames();
  for (const std::wstring* name : {&names.oub, &names.eib, &names.eig, &names.out}) {
    if (name->empty()) continue;
    const std::string path = nativePath(*name);
    if (::access(path.c_str(), F_OK) == 0) return path;
  }
  return std::string();
}

// How long a run that ends from a watch thread waits for its other threads to be held before it
// removes its files (a thread inside a long system call is held when the call returns).
constexpr std::chrono::milliseconds kHoldOtherThreads{250};

// The end of a run that a stop signal did not stop in time (its step goes on): what the run's
// own end would write and remove, from the stop watch's thread, and the process ends. The run's
// thread is left where it is; the results file is cut back to its last complete step and not
// written after.
void endStoppedRunNow(int signal) {
  const double written = cutStepResultsToCompleteSteps(std::chrono::milliseconds(300));
  RunReport report;
  report.aborted = true;
  // A step that was written in full before the next one noted its start was reached: the log
  // names the time the results end at.
  report.abortedAt = std::isnan(written) ? lastStepStart() : std::max(lastStepStart(), written);
  report.stopSignal = signal;
  const std::string line = stoppedLine(report);
  if (!runLogPath().empty()) {
    logMessage((line + "\n").c_str());
    closeLogFile();
  }
  report.logPath = runLogPath();
  const std::string text = line + '\n' + logFileLine(report) + '\n';
  // The run's thread would go on making files (a solver's summary, a scratch file) after they are
  // removed: it and every other thread are held first.
  holdOtherThreads(kHoldOtherThreads);
  removeHeldScratchMarkerWithFiles();
  runJobLock().release();
  if (::write(2, text.data(), text.size()) < 0) {
    // Nothing more can be said.
  }
  ::_exit(128 + signal);
}

// The end of a run that came within a margin of its cgroup's memory limit, from the memory
// watch's thread: past the limit the system would end the process with no word and leave its
// files. The run's memory message, the results cut back to their last complete step, the run's
// files removed, and the process ends with status 1. The run's thread is left where it is.
void endRunShortOfMemoryNow() {
  cutStepResultsToCompleteSteps(std::chrono::milliseconds(300));
  reportOutOfMemory("the run");
  RunReport report;
  report.result = 1;
  report.reason = firstErrorLine();
  report.logPath = runLogPath();
  if (!report.logPath.empty()) {
    logMessage("Process finished.\n");
    closeLogFile();
  }
  report.linesWithoutLog = takeLinesWithoutLog();
  const std::string text = runEndTerminalText(report);
  holdOtherThreads(kHoldOtherThreads);
  removeHeldScratchMarkerWithFiles();
  runJobLock().release();
  if (::write(2, text.data(), text.size()) < 0) {
    // Nothing more can be said.
  }
  ::_exit(1);
}

}  // namespace

void resetRunControl() {
  runState().capabilityMissing.store(0);
  phaseTimers() = PhaseTimers{};
  runControl() = RunControl{};
  resetResidualHistory();
  resetAcceptedState();
  resetStepCompletionState();
  resetArcLengthState();
  resetViewRadiation();
  resetAleRemeshing();
}

int32_t runAnalysis(int32_t argc, wchar_t** argv, ProgressBar* progressBar, MainWindow* mainWindow) {
  // 1. The model root and the run's context.
  auto model = std::make_unique<cfeamodel>();
  AnalysisContext context;
  createAnalysisContext(&context);
  context.model = model.get();
  analysisLayout().model = model.get();
  // 2. Keeping the machine awake is the desktop's business on Linux: nothing to request.
  // 3. One run, one state.
  setProgressWindow(progressBar, mainWindow);
  // Lines of a run that fails before its log file exists are shown on standard error; the
  // run's lines are watched for the first error line its report names.
  keepLinesUntilLogOpens();
  watchRunLines();
  resetRunReport();
  runLogPath().clear();
  setRunStopHook(endStoppedRunNow);
  setMemoryShortHook(endRunShortOfMemoryNow);
  beginRunHoldingFiles();
  beginRunProgress();
  const int64_t start = steadyMilliseconds();
  installElementHooks();
  installConstraintHooks();
  installResultHooks();
  installSolverHooks();
  resetRunControl();
  beginOutOfMemoryReport();
  clearSolutionMemoryNote();
  beginMemoryWatch();
  resetEquationSolvers();
  runControlHooks().releaseAccumulators();
  resetContactState();
  resetResultWriterState();
  clearDataFileNames();

  int32_t status = 0;
  RunMarks marks;
  try {
    status = runSetupAndStages(argc, argv, model.get(), start, marks);
  } catch (const ProcessError& e) {
    // The fatal exit took the line that said why as it was raised.
    marks.failedOn = failureLine();
    logTextValue("\nError found...", e.what());
    status = 1;
  } catch (const std::bad_alloc&) {
    // One message for memory that ran out, whatever asked for it: what, and the budget.
    reportOutOfMemory("the run");
    marks.failedOn = lastLine();
    status = 1;
  } catch (const std::exception& e) {
    marks.failedOn = lastLine();
    logTextValue("\nError found...", e.what());
    status = 1;
  } catch (...) {
    marks.failedOn = lastLine();
    logTextValue("\nError found...", kProcessErrorText);
    status = 1;
  }
  // A stop signal's hook that has begun to end the run ends the process.
  if (!claimRunEnd()) {
    for (;;) ::pause();
  }
  endMemoryWatch();
  RunReport& report = lastRunReport();
  report.resultsPath = writtenResultsFile();

  // 14. Clean-up.
  try {
    resetRecordStore();
    runControlHooks().releaseAccumulators();
  } catch (...) {
    logMessage(kProcessErrorText);
  }
  commitMaterialFlags(model.get());
  runState().modelThreadRequest = nullptr;
  analysisLayout().model = nullptr;
  context.model = nullptr;
  model.reset();

  // 15. and 16. A run that ended before its log file existed never started: it has no times to
  // show. A run stopped by the user ends its log with where it stopped.
  const bool started = !marks.logPath.empty();
  // A stop signal that came after the last step still stops the run: it says so.
  report.stopSignal = stopSignalReceived();
  if (started) {
    logTimeSummary(steadyMilliseconds() - start);
    const bool stopped = report.aborted || report.stopSignal != 0;
    logMessage(stopped ? (stoppedLine(report) + "\n").c_str() : "Process finished.\n");
  }
  closeLogFile();
  // A run whose log could not be written all through is not clean.
  if (!logWriteFailure().empty()) ++marks.failures;
  releaseScratchBase();
  runJobLock().release();
  endRunHoldingFiles();
  clearRunAbort();
  endRunProgress();

  const int32_t result = status + marks.failures;
  report.result = result;
  report.logPath = marks.logPath;
  report.linesWithoutLog = takeLinesWithoutLog();
  if (result != 0 && !report.aborted) {
    report.reason = firstErrorLine();
    if (report.reason.empty()) report.reason = !marks.failedOn.empty() ? marks.failedOn : marks.readWarning;
  }
  if (result == 0) report.aborted = false;
  // A failed run's results are not the model's; a stopped run's are, up to where it stopped.
  if (result != 0 && !report.aborted) report.resultsPath.clear();
  printRunEnd(report);
  // 17. The process ends with the run's result, so a calling script sees a failed run.
  if (std::getenv("KIVO_PROCESSEXIT") != nullptr) {
    ::_exit(statusAfterStopSignal(result == 0 ? 0 : 1));
  }
  // 18.
  destroyAnalysisContext(&context);
  return result;
}

}  // namespace vorbix
