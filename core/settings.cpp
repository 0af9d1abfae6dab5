#include "core/settings.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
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

// A value of a /proc/meminfo or /proc/self/status text ("Name:   1234 kB"), in bytes; 0 when absent.
uint64_t kilobytesIn(const char* text, const char* key) {
  const std::size_t length = std::strlen(key);
  for (const char* line = text; line != nullptr && *line != '\0';) {
    if (std::strncmp(line, key, length) == 0 && line[length] == ':') {
      return std::strtoull(line + length + 1, nullptr, 10) * 1024;
    }
    line = std::strchr(line, '\n');
    if (line != nullptr) ++line;
  }
  return 0;
}

uint64_t procKilobytes(const char* file, const char* key) {
  char text[4096];
  KeptFile once(file);
  return once.read(text, sizeof text) > 0 ? kilobytesIn(text, key) : 0;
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

std::string cgroupChargeFile(const CgroupMemory& cgroup) {
  return cgroup.folder + (cgroup.unified ? "/memory.current" : "/memory.usage_in_bytes");
}
std::string cgroupStatFile(const CgroupMemory& cgroup) { return cgroup.folder + "/memory.stat"; }

uint64_t cgroupMemoryHeldFrom(const char* charge, const char* stat, bool unified) {
  // Charged to the cgroup: its processes' memory and the file pages they read and wrote.
  char* end = nullptr;
  const uint64_t charged = std::strtoull(charge, &end, 10);
  if (end == charge) return 0;
  // The file pages not used of late are what the system takes back first, before it ends a
  // process for want of memory (v1 counts those of the cgroups below under "total_").
  const char* key = unified ? "inactive_file " : "total_inactive_file ";
  const std::size_t length = std::strlen(key);
  for (const char* line = stat; line != nullptr && *line != '\0';) {
    if (std::strncmp(line, key, length) == 0) {
      const uint64_t inactive = std::strtoull(line + length, nullptr, 10);
      return charged > inactive ? charged - inactive : 0;
    }
    line = std::strchr(line, '\n');
    if (line != nullptr) ++line;
  }
  return charged;
}

uint64_t cgroupMemoryHeld(const CgroupMemory& cgroup) {
  if (cgroup.limit == 0) return 0;
  const std::string charge = fileText(cgroupChargeFile(cgroup));
  if (charge.empty()) return 0;
  return cgroupMemoryHeldFrom(charge.c_str(), fileText(cgroupStatFile(cgroup)).c_str(), cgroup.unified);
}

namespace {

// The limits of the run (readRunMemoryLimits).
struct RunMemoryLimits {
  std::mutex guard;
  bool read = false;
  uint64_t totalPhysical = 0;
  uint64_t availablePhysical = 0;
  CgroupMemory cgroup;
};

RunMemoryLimits& runMemoryLimits() {
  static RunMemoryLimits limits;
  return limits;
}

// The process's own files, read through kept descriptors.
KeptFile& statmFile() {
  static KeptFile file("/proc/self/statm");
  return file;
}
KeptFile& statusFile() {
  static KeptFile file("/proc/self/status");
  return file;
}
KeptFile& clearRefsFile() {
  static KeptFile file("/proc/self/clear_refs", true);
  return file;
}

// The fields of /proc/self/statm in bytes: 0 the mapped size, 1 the resident memory.
uint64_t statmBytes(int field) {
  char text[256];
  if (statmFile().read(text, sizeof text) == 0) return 0;
  const char* at = text;
  unsigned long long pages = 0;
  for (int f = 0; f <= field; ++f) {
    char* end = nullptr;
    pages = std::strtoull(at, &end, 10);
    if (end == at) return 0;
    at = end;
  }
  const long pageBytes = ::sysconf(_SC_PAGESIZE);
  return pageBytes > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageBytes) : 0;
}

}  // namespace

KeptFile::KeptFile(std::string path, bool forWriting) : path_(std::move(path)), forWriting_(forWriting) {}

KeptFile::~KeptFile() {
  if (fd_ >= 0) ::close(fd_);
}

int KeptFile::descriptor() {
  const int self = static_cast<int>(::getpid());
  if (fd_ >= 0 && owner_ != self) {
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) {
    fd_ = ::open(path_.c_str(), (forWriting_ ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    owner_ = self;
  }
  return fd_;
}

std::size_t KeptFile::read(char* buffer, std::size_t size) {
  if (size == 0) return 0;
  buffer[0] = '\0';
  std::lock_guard<std::mutex> lock(guard_);
  const int fd = descriptor();
  if (fd < 0) return 0;
  std::size_t length = 0;
  while (length + 1 < size) {
    const ssize_t got = ::pread(fd, buffer + length, size - 1 - length, static_cast<off_t>(length));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
  }
  buffer[length] = '\0';
  return length;
}

bool KeptFile::write(const char* text) {
  std::lock_guard<std::mutex> lock(guard_);
  const int fd = descriptor();
  if (fd < 0) return false;
  const std::size_t length = std::strlen(text);
  ssize_t written = -1;
  do {
    written = ::pwrite(fd, text, length, 0);
  } while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(length);
}

CgroupMemory processCgroupMemory() {
  return cgroupMemoryFrom(fileText("/proc/self/cgroup"), fileText("/proc/self/mountinfo"), "");
}

void readRunMemoryLimits() {
  struct sysinfo info {};
  uint64_t totalPhysical = 0;
  if (sysinfo(&info) == 0) totalPhysical = static_cast<uint64_t>(info.totalram) * info.mem_unit;
  const uint64_t available = procKilobytes("/proc/meminfo", "MemAvailable");
  CgroupMemory cgroup = processCgroupMemory();
  RunMemoryLimits& limits = runMemoryLimits();
  std::lock_guard<std::mutex> lock(limits.guard);
  limits.totalPhysical = totalPhysical;
  limits.availablePhysical = available;
  limits.cgroup = std::move(cgroup);
  limits.read = true;
}

CgroupMemory runCgroupMemory() {
  RunMemoryLimits& limits = runMemoryLimits();
  {
    std::lock_guard<std::mutex> lock(limits.guard);
    if (limits.read) return limits.cgroup;
  }
  readRunMemoryLimits();
  std::lock_guard<std::mutex> lock(limits.guard);
  return limits.cgroup;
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

  RunMemoryLimits& limits = runMemoryLimits();
  uint64_t totalPhysical = 0, availablePhysical = 0, cgroupLimit = 0;
  bool read = false;
  {
    std::lock_guard<std::mutex> lock(limits.guard);
    read = limits.read;
  }
  if (!read) readRunMemoryLimits();
  {
    std::lock_guard<std::mutex> lock(limits.guard);
    totalPhysical = limits.totalPhysical;
    availablePhysical = limits.availablePhysical;
    cgroupLimit = limits.cgroup.limit;
  }
  // The limits the system holds the process to: what it cannot pass whatever it is told.
  uint64_t hardLimit = UINT64_MAX;
  uint64_t hardWhole = UINT64_MAX;
  MemoryBudgetSource hardSource = MemoryBudgetSource::PhysicalMemory;
  // Inside a container the cgroup limit is what this process can really have.
  if (cgroupLimit > 0) {
    hardLimit = cgroupLimit;
    hardWhole = cgroupLimit;
    hardSource = MemoryBudgetSource::CgroupLimit;
  }
  s.availablePhysical = std::min(availablePhysical, std::min(totalPhysical, hardLimit));

  struct rlimit limit {};
  const bool processLimited = getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
  s.totalVirtual = processLimited ? static_cast<uint64_t>(limit.rlim_cur) : (uint64_t{1} << 47);
  // What the process maps is asked only under the limit, where it counts.
  const uint64_t used = processLimited ? statmBytes(0) : 0;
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

namespace {

// What would raise the limit of a source, as the memory message says it.
const char* higherLimitText(MemoryBudgetSource source) {
  switch (source) {
    case MemoryBudgetSource::ModelLimit: return "a higher opt_max_memory in the model";
    case MemoryBudgetSource::Environment: return "a higher KIVO_MAXMEMORY";
    case MemoryBudgetSource::ProcessLimit: return "a higher process limit (ulimit -v)";
    case MemoryBudgetSource::CgroupLimit: return "a higher cgroup memory limit";
    case MemoryBudgetSource::PhysicalMemory: break;
  }
  return "more physical memory";
}

}  // namespace

std::string outOfMemoryMessage(const std::string& what, double neededBytes, double limitMegabytes) {
  MemoryStatus status;
  const uint64_t budget = memoryBudget(&status);
  const double megabytes = limitMegabytes > 0.0 ? limitMegabytes : static_cast<double>(budget) / 1e6;
  char need[64] = "more memory than";
  if (neededBytes > 0.0) std::snprintf(need, sizeof need, "%.0f MB, more than", std::ceil(neededBytes / 1e6));
  // Every thread of a run takes memory of its own (its stack, its heap, its scratch arrays and,
  // in the solver, the BLAS's work buffer): fewer of them leave more for the rest.
  const int32_t threads = runState().workerThreadSetting;
  char help[160];
  if (threads > 1) {
    std::snprintf(help, sizeof help, " Fewer threads (KIVO_MAXTHREAD below %d) or %s would help.", threads,
                  higherLimitText(status.source));
  } else {
    std::snprintf(help, sizeof help, " %s would help.", higherLimitText(status.source));
    help[1] = static_cast<char>(std::toupper(static_cast<unsigned char>(help[1])));
  }
  char text[400];
  std::snprintf(text, sizeof text, " needs %s the %.0f MB the run has (of %.0f MB, %s).%s\n", need, megabytes,
                static_cast<double>(status.sourceLimit) / 1e6, memoryBudgetSourceName(status.source), help);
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

void reportOutOfMemory(const char* what, double neededBytes, double limitMegabytes) {
  releaseReportReserve();
  const auto deadline = std::chrono::steady_clock::now() + kReportWait;
  for (;;) {
    int state = kNotSaid;
    if (reportState.compare_exchange_strong(state, kBeingSaid)) break;
    if (state == kSaid || std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::yield();
  }
  try {
    logMessage(outOfMemoryMessage(what, neededBytes, limitMegabytes).c_str());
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

uint64_t residentBytes() { return statmBytes(1); }

uint64_t residentPeakBytes() {
  char text[4096];
  return statusFile().read(text, sizeof text) > 0 ? kilobytesIn(text, "VmHWM") : 0;
}

// Writing 5 to the process's clear_refs sets its resident peak to what is resident now.
bool restartResidentPeak() { return clearRefsFile().write("5"); }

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
