// The analysis entry: one run from the model path to the result code.

#include "solver/run_analysis.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/data_file.h"
#include "analysis_data/model_check.h"
#include "analysis_data/nodal_layout.h"
#include "constraints/contact/contact.h"
#include "core/fatal.h"
#include "core/job_lock.h"
#include "core/job_path.h"
#include "core/message_sink.h"
#include "core/parallel/progress.h"
#include "core/paths.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/store/mdb.h"
#include "core/text.h"
#include "elements/element_kinematics.h"
#include "elements/element_pass.h"
#include "model/model_classes.h"
#include "model/model_file.h"
#include "results/result_files.h"
#include "results/step_results.h"
#include "solver/analysis_stages.h"
#include "solver/run_control_state.h"
#include "solver/solver_dispatch.h"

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
// base (".t20", ".PCS", ".clg" and the numbered variants of makeUniqueFileName).
constexpr std::size_t kScratchExtensionRoom = 12;

// The name of the scratch files of a run: the job name and the time of day, cut so that the
// name with any of its extensions stays within the file-system's limit of the folder.
std::string scratchFileName(const std::string& folder, const std::string& job, int32_t hhmmss) {
  long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = 255;
  const std::string time = std::to_string(hhmmss);
  const std::size_t room = static_cast<std::size_t>(limit) - std::min<std::size_t>(static_cast<std::size_t>(limit),
                                                                                 time.size() + kScratchExtensionRoom);
  std::string name = job.substr(0, room);
  // Never end inside a UTF-8 sequence.
  while (!name.empty() && name.size() < job.size() && (static_cast<unsigned char>(job[name.size()]) & 0xC0) == 0x80) {
    name.pop_back();
  }
  return name + time;
}

// Whether a file can be written in the folder of the scratch base: the scratch base is made as
// a new file (never taking over an existing one) and removed at once. On failure errno says why.
bool workingDirectoryWritable(const std::string& scratchBase) {
  const int fd = ::open(scratchBase.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(scratchBase.c_str());
    return true;
  }
  if (errno != EEXIST) return false;
  const std::string::size_type slash = scratchBase.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : scratchBase.substr(0, slash + 1);
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// The run's lock beside its job, held from the path check to the end of the run.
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
}

// The run's steps from the path check to the stage driver. Returns the run status and adds to
// the failure count.
int32_t runSetupAndStages(int32_t argc, wchar_t** argv, cfeamodel* model, int64_t start, int32_t& failures) {
  AnalysisLayout& a = analysisLayout();
  if (argc < 2 || argv == nullptr || argv[1] == nullptr) {
    // The run's fixed text for a call without a model path, kept letter for letter.
    logMessage("Missing input data file speci" "fication !\n");
    fatalExit(1);
  }
  const std::wstring path = argv[1];
  a.modelPath = path;
  std::wstring base;
  std::wstring extension;
  splitFileExtension(base, extension, path);
  if (path.find(L'.') == std::wstring::npos) extension.clear();
  toLowerWide(extension);
  if (extension != L"xmd") {
    logMessage("Error: Only XMD data file accepted!\n");
    fatalExit(1);
  }
  runState().jobBasePath = base;

  int32_t hhmmss = 0;
  currentDateText(nullptr, &hhmmss);
  std::string folder = runWorkingDirectory();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  runState().scratchBase = folder + scratchFileName(folder, toNarrowText(jobName(base)), hhmmss);
  if (!workingDirectoryWritable(runState().scratchBase)) {
    const int error = errno;
    logMessage("Working directory does not exist or full!\n");
    logFormat("Error! Cannot create a file in the working directory %s: %s\n", folder.c_str(), std::strerror(error));
    fatalExit(1);
  }

  // One run of a job at a time: a second run would write into the first one's results.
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

  const std::string logPath = nativePath(makeJobPath(L".log"));
  if (!openLogFile(logPath)) {
    logFormat("Error! Cannot create the log file %s: %s\n", logPath.c_str(), std::strerror(errno));
    fatalExit(1);
  }
  logFormat("%s Version %.3f release date: %s %s\nAnalysis started at %s", kProgramName,
            static_cast<double>(kProgramVersion), kReleaseDate, kBuildText, currentDateText().c_str());
  logMessage("Initializing and data checking...\n");

  // The results of an earlier run of the job go before anything else can fail, so that they are
  // never taken for this run's (the numbered series of a refined mesh is known only after the
  // set-up and goes then).
  deleteResultFiles(true);
  clearJobFileNames();

  a.modelFromRecordStore = 0;
  std::optional<std::wstring> readError;
  readXmlDocument(model, path, readError);
  if (readError) {
    logWideMessage((L"\nWarning: model read is newer or incompatible: " + *readError + L"\n").c_str());
    ++failures;
  } else if (!model->system) {
    const bool empty = model->material.empty() && model->boundary_condition.empty();
    logFormat(empty ? "Error! The model file %s holds no model data.\n"
                    : "Error! The model file %s has no system section.\n",
              nativePath(path).c_str());
  }

  int32_t status = 0;
  if (model->system) {
    runState().modelThreadRequest = &model->system->opt_multithread;
    status = readModelData(model->system->field_dimension);
    if (status > 0) status = checkModelVersion(model);
    if (status > 0) {
      writeFieldGroups(model);
      status = setupSystemFields(1);
      if (status <= 0) logMessage("\nError! The analysis fields could not be set up: no stage was run.\n");
    }
  }
  if (status <= 0) {
    // The failure counts once; a negative status must not cancel it in the result.
    ++failures;
    return 0;
  }

  logTiming(static_cast<int32_t>(steadyMilliseconds() - start), "**Initiation and Data file input");
  deleteResultFiles(true);
  clearJobFileNames();
  logMessage("Start Processing...\n");
  return runAnalysisStages();
}

}  // namespace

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
  // Lines of a run that fails before its log file exists are shown on standard error.
  keepLinesUntilLogOpens();
  const int64_t start = steadyMilliseconds();
  registerMeshGeometryCheck();
  resetRunControl();
  resetEquationSolvers();
  releaseElementPassAccumulators();
  resetContactState();
  resetResultWriterState();
  clearDataFileNames();

  int32_t status = 0;
  int32_t failures = 0;
  try {
    status = runSetupAndStages(argc, argv, model.get(), start, failures);
  } catch (const std::exception& e) {
    logTextValue("\nError found...", e.what());
    status = 1;
  } catch (...) {
    logTextValue("\nError found...", kProcessErrorText);
    status = 1;
  }

  // 14. Clean-up.
  try {
    resetRecordStore();
    releaseElementPassAccumulators();
  } catch (...) {
    logMessage(kProcessErrorText);
  }
  commitMaterialFlags(model.get());
  runState().modelThreadRequest = nullptr;
  analysisLayout().model = nullptr;
  context.model = nullptr;
  model.reset();

  // 15. and 16.
  logTimeSummary(steadyMilliseconds() - start);
  logMessage("Process finished.\n");
  closeLogFile();
  runJobLock().release();
  if (const std::string lines = takeLinesWithoutLog(); !lines.empty()) {
    std::fputs(lines.c_str(), stderr);
    std::fflush(stderr);
  }

  const int32_t result = status + failures;
  // 17. The process ends with the run's result, so a calling script sees a failed run.
  if (std::getenv("KIVO_PROCESSEXIT") != nullptr) {
    ::_exit(result == 0 ? 0 : std::clamp(result, 1, 255));
  }
  // 18.
  destroyAnalysisContext(&context);
  return result;
}

}  // namespace vorbix
