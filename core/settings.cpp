#include "core/settings.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include "core/core_hooks.h"
#include "core/message_sink.h"
#include "core/run_state.h"

namespace vorbix {

namespace {

constexpr uint64_t kBytesPerMegabyte = 1000000;

// Megabytes to bytes, saturating: a limit of 2^64 bytes or more becomes the largest count,
// a negative one 0.
uint64_t megabytesToBytes(double megabytes) {
  const double bytes = megabytes * static_cast<double>(kBytesPerMegabyte);
  if (!(bytes > 0.0)) return 0;
  if (bytes >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(bytes);
}

// A value from /proc/meminfo or /proc/self/status ("Name:   1234 kB"), in bytes; 0 when absent.
uint64_t procKilobytes(const char* file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() && line[key.size()] == ':') {
      std::istringstream fields(line.substr(key.size() + 1));
      uint64_t kilobytes = 0;
      fields >> kilobytes;
      return kilobytes * 1024;
    }
  }
  return 0;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> splitText(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// The limit a cgroup file holds ("max", or a v1 limit of 2^62 and more: none, 0).
uint64_t limitIn(const std::string& path) {
  std::ifstream in(path);
  std::string value;
  if (!(in >> value) || value == "max") return 0;
  errno = 0;
  char* end = nullptr;
  const unsigned long long limit = std::strtoull(value.c_str(), &end, 10);
  if (errno != 0 || end == value.c_str() || *end != '\0' || limit >= (1ULL << 62)) return 0;
  return static_cast<uint64_t>(limit);
}

}  // namespace

CgroupMemory cgroupMemoryFrom(const std::string& cgroups, const std::string& mounts, const std::string& root) {
  // The process's cgroup in the memory hierarchies: v2 ("0::<path>") and v1 ("<n>:...memory...:<path>").
  std::string unifiedPath, memoryPath;
  bool unified = false, memory = false;
  for (const std::string& line : splitText(cgroups, '\n')) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      unified = true;
      unifiedPath = path;
    }
    for (const std::string& c : splitText(controllers, ',')) {
      if (c == "memory") {
        memory = true;
        memoryPath = path;
      }
    }
  }
  CgroupMemory smallest;
  const auto take = [&smallest](uint64_t limit, const std::string& folder, bool v2) {
    if (limit > 0 && (smallest.limit == 0 || limit < smallest.limit)) smallest = {limit, folder, v2};
  };
  // Every mount of those hierarchies: the limits of the cgroup and of each cgroup above it.
  for (const std::string& line : splitText(mounts, '\n')) {
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    const std::vector<std::string> before = splitText(line.substr(0, dash), ' ');
    const std::vector<std::string> after = splitText(line.substr(dash + 3), ' ');
    if (before.size() < 5 || after.size() < 3) continue;
    const std::string& mountRoot = before[3];
    const std::string& mountPoint = before[4];
    const std::string& type = after[0];
    bool v1Memory = false;
    for (const std::string& option : splitText(after[2], ',')) v1Memory = v1Memory || option == "memory";
    const bool v2 = type == "cgroup2" && unified;
    if (!v2 && !(type == "cgroup" && v1Memory && memory)) continue;
    std::string path = v2 ? unifiedPath : memoryPath;
    // The path is the cgroup's from the hierarchy's root; the mount shows the part under its own root.
    if (mountRoot != "/") {
      if (path.compare(0, mountRoot.size(), mountRoot) != 0) continue;
      path = path.substr(mountRoot.size());
    }
    const char* file = v2 ? "/memory.max" : "/memory.limit_in_bytes";
    std::string folder = root + mountPoint + (path == "/" ? std::string() : path);
    const std::string top = root + mountPoint;
    for (;;) {
      take(limitIn(folder + file), folder, v2);
      if (folder.size() <= top.size()) break;
      folder.erase(folder.rfind('/'));
      if (folder.size() < top.size()) break;
    }
  }
  return smallest;
}

uint64_t cgroupMemoryLimitFrom(const std::string& cgroups, const std::string& mounts, const std::string& root) {
  return cgroupMemoryFrom(cgroups, mounts, root).limit;
}

uint64_t cgroupMemoryHeld(const CgroupMemory& cgroup) {
  if (cgroup.limit == 0) return 0;
  // Charged to the cgroup: its processes' memory and the file pages they read and wrote.
  std::ifstream usage(cgroup.folder + (cgroup.unified ? "/memory.current" : "/memory.usage_in_bytes"));
  uint64_t charged = 0;
  if (!(usage >> charged)) return 0;
  // The file pages not used of late are what the system takes back first, before it ends a
  // process for want of memory (v1 counts those of the cgroups below under "total_").
  const std::string key = cgroup.unified ? "inactive_file" : "total_inactive_file";
  std::ifstream stat(cgroup.folder + "/memory.stat");
  std::string name;
  uint64_t value = 0;
  while (stat >> name >> value) {
    if (name == key) return charged > value ? charged - value : 0;
  }
  return charged;
}

namespace {

// The memory limit of this process's cgroups (v2 and v1, up their hierarchies), or 0 when there
// is none.
uint64_t cgroupMemoryLimit() { return processCgroupMemory().limit; }

}  // namespace

CgroupMemory processCgroupMemory() {
  return cgroupMemoryFrom(fileText("/proc/self/cgroup"), fileText("/proc/self/mountinfo"), "");
}

namespace {

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

int32_t getEnvInt(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return -1;
  // The leading decimal integer after blanks and a sign, as the C library reads it, kept
  // within 32 bits.
  errno = 0;
  const long long v = std::strtoll(value, nullptr, 10);
  return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

int32_t availableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  return 1;
}

void readRuntimeSettings() {
  RunState& state = runState();
  // NUMBER_OF_PROCESSORS is a Windows variable: when it is not set, the CPUs available to
  // this process are the processor count.
  const int32_t processors = std::getenv("NUMBER_OF_PROCESSORS") != nullptr ? getEnvInt("NUMBER_OF_PROCESSORS")
                                                                            : availableProcessors();
  const int32_t maxThreads = std::getenv("KIVO_MAXTHREAD") != nullptr ? getEnvInt("KIVO_MAXTHREAD") : 256;

  int32_t* request = state.modelThreadRequest;
  int32_t count = processors;
  if (request != nullptr && *request > 0) {
    if (*request > processors) {
      logMessage("Warning! Requested number of computing thread is more than the amount of system CPU detected!\n");
    }
    count = *request;
  }
  count = std::clamp(std::min(count, maxThreads), 1, 256);
  if (request != nullptr && *request != 0) *request = count;
  state.workerThreadSetting = count;

  if (std::getenv("KIVO_OPTION") != nullptr) {
    state.userRuntimeOption = getEnvInt("KIVO_OPTION");
    logFormat("User runtime option=%d\n", state.userRuntimeOption);
  }
  if (std::getenv("KIVO_IOMODE") != nullptr) {
    state.solverIoMode = getEnvInt("KIVO_IOMODE");
    logFormat("Memory/File mode KIVO_IOMODE=%d\n", state.solverIoMode);
  }
}

uint64_t memoryBudget(MemoryStatus* status) {
  MemoryStatus local;
  MemoryStatus& s = status != nullptr ? *status : local;

  struct sysinfo info {};
  uint64_t totalPhysical = 0;
  if (sysinfo(&info) == 0) totalPhysical = static_cast<uint64_t>(info.totalram) * info.mem_unit;
  // The limits the system holds the process to: what it cannot pass whatever it is told.
  uint64_t hardLimit = UINT64_MAX;
  uint64_t hardWhole = UINT64_MAX;
  MemoryBudgetSource hardSource = MemoryBudgetSource::PhysicalMemory;
  // Inside a container the cgroup limit is what this process can really have.
  const uint64_t cgroupLimit = cgroupMemoryLimit();
  if (cgroupLimit > 0) {
    hardLimit = cgroupLimit;
    hardWhole = cgroupLimit;
    hardSource = MemoryBudgetSource::CgroupLimit;
  }
  s.availablePhysical = std::min(procKilobytes("/proc/meminfo", "MemAvailable"), std::min(totalPhysical, hardLimit));

  struct rlimit limit {};
  const bool processLimited = getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
  s.totalVirtual = processLimited ? static_cast<uint64_t>(limit.rlim_cur) : (uint64_t{1} << 47);
  const uint64_t used = procKilobytes("/proc/self/status", "VmSize");
  s.availableVirtual = s.totalVirtual > used ? s.totalVirtual - used : 0;
  // Under ulimit -v what the process may still map is all the run can have.
  if (processLimited && s.availableVirtual < hardLimit) {
    hardLimit = s.availableVirtual;
    hardWhole = s.totalVirtual;
    hardSource = MemoryBudgetSource::ProcessLimit;
  }

  s.source = MemoryBudgetSource::PhysicalMemory;
  uint64_t budget = totalPhysical;

  double modelLimit = 0.0;
  if (coreHooks().readModelMemoryLimit.load()(&modelLimit)) {
    budget = megabytesToBytes(modelLimit);
    s.source = MemoryBudgetSource::ModelLimit;
  }
  if (std::getenv("KIVO_MAXMEMORY") != nullptr) {
    const int64_t megabytes = getEnvInt("KIVO_MAXMEMORY");
    budget = megabytes > 0 ? static_cast<uint64_t>(megabytes) * kBytesPerMegabyte : 0;
    s.source = MemoryBudgetSource::Environment;
  }
  s.sourceLimit = budget;
  if (hardLimit < budget) {
    budget = hardLimit;
    s.source = hardSource;
    s.sourceLimit = hardWhole;
  }
  return budget;
}

const char* memoryBudgetSourceName(MemoryBudgetSource source) {
  switch (source) {
    case MemoryBudgetSource::ModelLimit: return "opt_max_memory of the model";
    case MemoryBudgetSource::Environment: return "KIVO_MAXMEMORY";
    case MemoryBudgetSource::ProcessLimit: return "the process limit (ulimit -v)";
    case MemoryBudgetSource::CgroupLimit: return "the cgroup memory limit";
    case MemoryBudgetSource::PhysicalMemory: break;
  }
  return "the physical memory";
}

std::string outOfMemoryMessage(const std::string& what, double limitMegabytes) {
  MemoryStatus status;
  const uint64_t budget = memoryBudget(&status);
  const double megabytes = limitMegabytes > 0.0 ? limitMegabytes : static_cast<double>(budget) / 1e6;
  char text[200];
  std::snprintf(text, sizeof text, " needs more memory than the %.0f MB the run has (of %.0f MB, %s).\n", megabytes,
                static_cast<double>(status.sourceLimit) / 1e6, memoryBudgetSourceName(status.source));
  return "Error! Out of memory: " + what + text;
}

namespace {

// Address space mapped (never touched, so it holds no memory) to be given back when the run runs
// out of memory, so that the message can be composed: the heap's own fallback asks for at least
// a megabyte at a time.
constexpr std::size_t kReportReserveBytes = std::size_t{4} << 20;
std::atomic<void*> reportReserve{nullptr};
// The run's memory message: not said, being said (by one thread), said.
enum ReportState : int { kNotSaid = 0, kBeingSaid = 1, kSaid = 2 };
std::atomic<int> reportState{kNotSaid};
// How long a thread waits for another that is saying the message, so that its own lines come
// after it; bounded, as the one saying it may need a lock the waiting one holds.
constexpr auto kReportWait = std::chrono::seconds(2);

void releaseReportReserve() {
  if (void* block = reportReserve.exchange(nullptr)) ::munmap(block, kReportReserveBytes);
}

}  // namespace

void reportOutOfMemory(const char* what, double limitMegabytes) {
  releaseReportReserve();
  const auto deadline = std::chrono::steady_clock::now() + kReportWait;
  for (;;) {
    int state = kNotSaid;
    if (reportState.compare_exchange_strong(state, kBeingSaid)) break;
    if (state == kSaid || std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::yield();
  }
  try {
    logMessage(outOfMemoryMessage(what, limitMegabytes).c_str());
  } catch (const std::bad_alloc&) {
    // Not even the message could be had: whoever catches this says it, with what the unwinding
    // gave back.
    reportState.store(kNotSaid);
    throw;
  }
  reportState.store(kSaid);
}

bool outOfMemoryReported() { return reportState.load() == kSaid; }

void beginOutOfMemoryReport() {
  reportState.store(kNotSaid);
  if (reportReserve.load() != nullptr) return;
  void* block = ::mmap(nullptr, kReportReserveBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
  if (block == MAP_FAILED) return;  // a run without it still reports, if it can
  void* expected = nullptr;
  if (!reportReserve.compare_exchange_strong(expected, block)) ::munmap(block, kReportReserveBytes);
}

uint64_t residentBytes() { return procKilobytes("/proc/self/status", "VmRSS"); }
uint64_t residentPeakBytes() { return procKilobytes("/proc/self/status", "VmHWM"); }

bool restartResidentPeak() {
  // Writing 5 to the process's clear_refs sets its resident peak to what is resident now.
  std::FILE* file = std::fopen("/proc/self/clear_refs", "w");
  if (file == nullptr) return false;
  const bool written = std::fputs("5", file) >= 0;
  return std::fclose(file) == 0 && written;
}

namespace {
std::atomic<uint64_t> solutionMemory{0};
std::atomic<int64_t> previousMeshElements{0};
std::atomic<uint64_t> previousMeshSolution{0};
}  // namespace

void noteSolutionMemory(uint64_t bytes) {
  uint64_t noted = solutionMemory.load();
  while (bytes > noted && !solutionMemory.compare_exchange_weak(noted, bytes)) {
  }
}
uint64_t solutionMemoryNoted() { return solutionMemory.load(); }
void keepSolutionMemoryOfMesh(int64_t elements) {
  previousMeshElements.store(elements);
  previousMeshSolution.store(solutionMemory.exchange(0));
}
MeshSolutionMemory previousMeshSolutionMemory() { return {previousMeshElements.load(), previousMeshSolution.load()}; }
void clearSolutionMemoryNote() {
  solutionMemory.store(0);
  previousMeshElements.store(0);
  previousMeshSolution.store(0);
}

bool memoryLimitSettingValid(std::string* value) {
  const char* text = std::getenv("KIVO_MAXMEMORY");
  if (text == nullptr) return true;
  if (value != nullptr) *value = text;
  const char* at = text;
  while (*at == ' ' || *at == '\t') ++at;
  if (*at == '+') ++at;
  const char* digits = at;
  long long megabytes = 0;
  while (*at >= '0' && *at <= '9') {
    megabytes = std::min<long long>(megabytes * 10 + (*at - '0'), INT32_MAX + 1LL);
    ++at;
  }
  const bool number = at != digits;
  while (*at == ' ' || *at == '\t') ++at;
  return number && *at == '\0' && megabytes > 0 && megabytes <= INT32_MAX;
}

namespace {

// A numeric variable and its range: what the program does with it holds only within that.
struct NumericSetting {
  const char* name;
  long long lowest;
  long long highest;
  const char* meaning;
};

constexpr NumericSetting kNumericSettings[] = {
    {"NUMBER_OF_PROCESSORS", 1, 4096, "the processor count"},
    {"KIVO_MAXTHREAD", 1, 256, "the most worker threads of a run"},
    {"KIVO_MTHREAD_WAIT", 0, 10000, "the milliseconds a parallel region waits after starting its threads"},
    {"KIVO_MTHREAD_POOL", 0, 1, "0 (no pool of worker threads) or 1 (one pool)"},
    {"KIVO_MTHREAD_SPIN", INT32_MIN, INT32_MAX, "a number that is only logged"},
    {"KIVO_V4", INT32_MIN, INT32_MAX, "the switch of the text results"},
    {"KIVO_SW", INT32_MIN, INT32_MAX, "the switch of the export and bolt files"},
    {"KIVO_DEBUG", INT32_MIN, INT32_MAX, "the switch that keeps the solver's scratch files"},
    {"KIVO_OPTION", 0, INT32_MAX, "the run's option bits"},
    {"KIVO_IOMODE", INT32_MIN, INT32_MAX, "the solver's input and output mode"},
    {"KIVO_AFEM", INT32_MIN, INT32_MAX, "the switch of the extra solutions"},
};

// The whole text as a decimal integer between blanks (an empty text is 0); false when it is
// anything else or beyond 64 bits.
bool wholeInteger(const char* text, long long& value) {
  const char* at = text;
  while (*at == ' ' || *at == '\t') ++at;
  if (*at == '\0') {
    value = 0;
    return true;
  }
  errno = 0;
  char* end = nullptr;
  value = std::strtoll(at, &end, 10);
  if (end == at || errno == ERANGE) return false;
  while (*end == ' ' || *end == '\t') ++end;
  return *end == '\0';
}

}  // namespace

std::string environmentSettingProblem() {
  for (const NumericSetting& setting : kNumericSettings) {
    const char* text = std::getenv(setting.name);
    if (text == nullptr) continue;
    long long value = 0;
    if (wholeInteger(text, value) && value >= setting.lowest && value <= setting.highest) continue;
    std::string shown(text, ::strnlen(text, 60));
    if (shown.size() == 60) shown += "...";
    return std::string("Error! ") + setting.name + " is \"" + shown + "\": it is " + setting.meaning +
           ", a whole number from " + std::to_string(setting.lowest) + " to " + std::to_string(setting.highest) +
           " (docs/environment.md)";
  }
  return {};
}

std::string dateTextAt(int64_t secondsSinceEpoch, int32_t* date, int32_t* time) {
  const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm local{};
  localtime_r(&t, &local);
  if (date != nullptr) *date = (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
  if (time != nullptr) *time = local.tm_hour * 10000 + local.tm_min * 100 + local.tm_sec;
  // The fixed English form of the C library's asctime, whatever the user's locale.
  char text[64];
  std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDayNames[local.tm_wday % 7],
                kMonthNames[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                local.tm_year + 1900);
  return text;
}

std::string currentDateText(int32_t* date, int32_t* time) {
  return dateTextAt(static_cast<int64_t>(std::time(nullptr)), date, time);
}

void logTiming(int32_t milliseconds, const char* label) {
  char line[512];
  std::snprintf(line, sizeof line, "\n%s = %12.3f sec\n", label, milliseconds / 1000.0);
  writeLogOnly(line);
}

int64_t steadyMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace vorbix
