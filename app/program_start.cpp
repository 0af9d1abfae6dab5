#include "app/program_start.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/memory_watch.h"
#include "core/job_path.h"
#include "core/run_report.h"
#include "core/scratch_marker.h"
#include "core/store/mdb.h"
#include "core/text.h"
#include "solver/pcglss_binding.h"
#include "solver/run_analysis.h"

// The start of the program's initialised data (the C runtime's) and the end of its zeroed data
// (the linker's).
extern "C" char __data_start[];
extern "C" char _end[];

namespace vorbix {

namespace {

// The program with the window, beside this one.
constexpr char kWindowProgram[] = "vorbix-window";
// The program name a run is given, as the run entry expects it.
constexpr wchar_t kRunProgramName[] = L"Vorbix64.exe";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isBlankText(const std::string& text) { return std::all_of(text.cbegin(), text.cend(), isBlank); }

// The first word of the text from the given place on, leading blanks skipped.
std::string firstWord(const std::string& text, std::size_t from) {
  std::size_t at = from;
  while (at < text.size() && isBlank(text[at])) ++at;
  std::size_t end = at;
  while (end < text.size() && !isBlank(text[end])) ++end;
  return at < text.size() ? text.substr(at, end - at) : std::string();
}

bool isAutoExitLetter(const std::string& argument) {
  return argument.size() >= 2 && argument[0] == '-' && (argument[1] == 'o' || argument[1] == 'O');
}

// The folder of the running program, from the kernel's link to it; empty when unreadable.
std::string programFolder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.parent_path().string();
}

// A model's run without a display: what the window's document does for it, on this thread,
// without the window. Returns the run's result.
int32_t runWithoutWindow(const std::string& modelPath) {
  // The path as given, whatever its bytes: the run opens the file of that name.
  const std::wstring widePath = fileNameToWide(modelPath);
  std::array<std::wstring, 3> arguments{kRunProgramName, widePath, std::wstring()};
  std::array<wchar_t*, 3> argv{arguments[0].data(), arguments[1].data(), arguments[2].data()};
  clearRunAbort();
  // The equation solver library loads beside the run's input and set-up, before it is needed.
  // While it loads, no thread can be made (the loader holds the lock that a new thread's storage
  // needs): the run's stop watch and memory watch are made first, so that the run does not wait
  // for the load there.
  beginMemoryWatchAhead();
  startStopWatch();
  // What dead runs left in the working folder is looked for beside the start (a shared folder may
  // hold thousands of files), on a thread made before the load as well.
  std::string workingFolder = runWorkingDirectory();
  if (!workingFolder.empty() && workingFolder.back() != '/') workingFolder += '/';
  beginDeadRunsScanAhead(workingFolder);
  startPcglssPreload();
#if !defined(__SANITIZE_ADDRESS__)
  // The process ends when the run has written and closed its files (a sanitised build goes the
  // long way, freeing what it holds for its leak check).
  leaveRecordStoreMemoryToProcessEnd(true);
#endif
  const int32_t result = runThroughEntry(runAnalysis, static_cast<int32_t>(argv.size()), argv.data(), nullptr, nullptr);
  endPcglssPreload();
  endDeadRunsScanAhead();
  return result;
}

}  // namespace

ProgramArguments parseProgramArguments(const std::vector<std::string>& arguments) {
  ProgramArguments line;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.empty()) continue;
    if (argument[0] != '-') {
      // One run per program: a second model would be left without a word.
      if (!line.modelPath.empty()) {
        line.fault = "More than one model file: " + argument + " after " + line.modelPath +
                     "; the program runs one model at a time (start it once for each)";
        return line;
      }
      line.modelPath = absoluteModelPath(argument);
      continue;
    }
    if (argument == "--help" || argument == "-h") {
      line.help = true;
      return line;
    }
    if (argument == "--version") {
      line.version = true;
      return line;
    }
    if (isAutoExitLetter(argument)) {
      std::string option = argument;
      std::string word;
      if (argument.size() == 2) {
        // The gap to the next argument is the separator; blank arguments count as blanks.
        while (i + 1 < arguments.size() && isBlankText(arguments[i + 1])) ++i;
        if (i + 1 < arguments.size()) {
          ++i;
          option += ' ' + arguments[i];
          word = firstWord(arguments[i], 0);
        }
      } else {
        word = firstWord(argument, 3);
      }
      if (word == "autoexit") {
        line.autoExit = true;
        continue;
      }
      line.fault = "Unknown option: " + option;
      return line;
    }
    line.fault = "Unknown option: " + argument;
    return line;
  }
  return line;
}

std::string absoluteModelPath(const std::string& path) {
  std::filesystem::path full(path);
  if (full.is_relative()) {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    if (!error) full = folder / full;
  }
  std::string clean = full.lexically_normal().string();
  // "a/." cleans to "a/": only a separator the user wrote stays at the end.
  if (clean.size() > 1 && clean.back() == '/' && path.back() != '/') clean.pop_back();
  return clean;
}

int32_t runThroughEntry(const AnalysisEntry& entry, int32_t argc, wchar_t** argv, ProgressBar* bar, MainWindow* window) {
  resetRunReport();
  try {
    return entry(argc, argv, bar, window);
  } catch (...) {
    return 1;
  }
}

bool windowUnseen() { return chooseDisplayPlatform() || onOffscreenPlatform(); }

bool chooseDisplayPlatform() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool none = (display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0');
  if (none && std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return none;
}

bool onOffscreenPlatform() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return platform != nullptr && std::strncmp(platform, "offscreen", 9) == 0;
}

void useNumericCLocale() { std::setlocale(LC_NUMERIC, "C"); }

void startBlasWithoutWorkers() {
  // The solver library's BLAS starts one worker per processor as it is loaded, and they poll for
  // work for about a tenth of a second, beside the run's own threads. The library sets the
  // workers it wants before each factorisation, so the BLAS starts with none (unless the user
  // chose a count); set now, before the process has other threads.
  if (std::getenv("OPENBLAS_NUM_THREADS") == nullptr) ::setenv("OPENBLAS_NUM_THREADS", "1", 1);
}

void startOpenMpWaitingPassively() {
  // By default an idle OpenMP thread spins for a while before it sleeps: between two short
  // parallel regions of a solution it never sleeps, and on a machine with other work it takes the
  // processors the working threads need. The runtime reads the policy once, as the solver library
  // loads it; set now, before the process has other threads.
  if (std::getenv("OMP_WAIT_POLICY") == nullptr && std::getenv("GOMP_SPINCOUNT") == nullptr) {
    ::setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
  }
}

void startMpiOnThisProcessAlone() {
  // The multigrid library solves on this process alone (MPI_COMM_SELF), but a plain MPI start
  // spawns a helper daemon and opens every network transport it finds: about a second of every run
  // on that route, whatever the thread count. Set now, before the process has other threads; a
  // process started by an MPI launcher keeps what the launcher set.
  for (const char* launched : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK"}) {
    if (std::getenv(launched) != nullptr) return;
  }
  ::setenv("OMPI_MCA_ess_singleton_isolated", "1", 0);
  ::setenv("OMPI_MCA_pml", "ob1", 0);
  ::setenv("OMPI_MCA_btl", "self", 0);
}

const char* blasCoreTypeFor(bool avx512, bool avx2, bool avx) {
  if (avx512) return "SkylakeX";
  if (avx2) return "Haswell";
  if (avx) return "Sandybridge";
  return nullptr;
}

void chooseBlasCoreType() {
  // The BLAS picks its kernels by the processor's model number; a model it does not know (as a
  // virtual machine reports) gets its oldest x86-64 kernels, several times slower at the
  // factorisation's block products. Named here by the instructions the processor has, unless the
  // user named a type; set now, before the BLAS is loaded and the process has other threads.
  if (std::getenv("OPENBLAS_CORETYPE") != nullptr) return;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  const bool avx = __builtin_cpu_supports("avx");
  if (const char* type = blasCoreTypeFor(avx512, avx2, avx)) ::setenv("OPENBLAS_CORETYPE", type, 1);
#endif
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

namespace {

// Whether the folder is a folder (not a link) of this user's that only the user may enter.
bool isPrivateFolder(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & 0777) == 0700;
}

}  // namespace

void providePrivateRuntimeFolder() {
  const char* given = std::getenv("XDG_RUNTIME_DIR");
  if (given != nullptr && *given != '\0') return;
  std::string folder = "/tmp/vorbix-runtime-" + std::to_string(::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) folder.clear();
  if (!folder.empty() && !isPrivateFolder(folder)) {
    // Ours but opened up (a umask, a copy): closed again; anyone else's: another name.
    struct stat status {};
    const bool ours = ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
    if (!ours || ::chmod(folder.c_str(), 0700) != 0 || !isPrivateFolder(folder)) folder.clear();
  }
  if (folder.empty()) {
    char pattern[] = "/tmp/vorbix-runtime-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    folder = pattern;
  }
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

void keepHeapsWithinAddressLimit() {
  // Every thread that allocates gets a heap of its own, 64 MB of address space however little it
  // uses: a run's thirty-odd threads would take 2 GB of it. Under an address-space limit (ulimit
  // -v) that is room the run's memory never gets (a small model on eight threads finds 1 GB
  // full), so there the threads share two heaps; without a limit address space costs nothing.
  // Set now, before the process has other threads; a count the user set (MALLOC_ARENA_MAX) holds.
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  ::mallopt(M_ARENA_MAX, kHeapsWithinAddressLimit);
}

int exitStatusOf(int32_t result) { return result == 0 ? 0 : 1; }

void prepareProcessBeforeThreads() {
  keepHeapsWithinAddressLimit();
  populateProgramData();
  startBlasWithoutWorkers();
  startOpenMpWaitingPassively();
  startMpiOnThisProcessAlone();
  chooseBlasCoreType();
}

int launchProgram(int argc, char** argv) {
  prepareProcessBeforeThreads();
  const bool withoutDisplay = windowUnseen();
  const std::vector<std::string> arguments(argv, argv + argc);
  const ProgramArguments line = parseProgramArguments(arguments);
  // Only a plain run goes without the window program.
  if (withoutDisplay && !line.modelPath.empty() && !line.help && !line.version && line.fault.empty()) {
    // The toolkit takes the user's locale as it starts; the run does the same, numbers aside.
    std::setlocale(LC_ALL, "");
    useNumericCLocale();
    installStopSignals();
    const int status = statusAfterStopSignal(exitStatusOf(runWithoutWindow(line.modelPath)));
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // (A sanitised build goes the long way: its leak check runs at the exit.)
    return status;
#else
    // The run has written and closed its files: the process ends here rather than take the
    // libraries down piece by piece.
    std::_Exit(status);
#endif
  }
  const std::string folder = programFolder();
  const std::string window = (folder.empty() ? std::string(".") : folder) + '/' + kWindowProgram;
  ::execv(window.c_str(), argv);
  std::fprintf(stderr, "Vorbix: cannot start %s: %s\n", window.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace vorbix
