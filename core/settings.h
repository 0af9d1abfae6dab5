#pragma once
// Settings from the environment, the memory budget, the date text and the timing line.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace vorbix {

// -1 when the variable is not set, 0 when it is empty, else the C library's conversion of its
// leading decimal digits (after optional blanks and a sign; "7x" gives 7, "abc" gives 0).
int32_t getEnvInt(const char* name);

// Number of CPUs this process may run on (its affinity mask), at least 1.
int32_t availableProcessors();

// Fixes the worker-thread setting, the user runtime option and the solver I/O mode of the
// run state from NUMBER_OF_PROCESSORS (unset: the available CPUs), KIVO_MAXTHREAD (unset:
// 256), the model's thread request, KIVO_OPTION and KIVO_IOMODE.
void readRuntimeSettings();

// A file read again and again through one descriptor, from its start each time: the system makes
// a /proc or cgroup file anew at every read from its start, so one open serves all the readings of
// a run. Opened at the first reading; a forked child opens it anew (its /proc/self is its own).
// Safe from any thread.
class KeptFile {
 public:
  explicit KeptFile(std::string path, bool forWriting = false);
  ~KeptFile();
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;
  // The file's text into buffer, NUL-terminated (cut at size - 1 bytes); its length, 0 when it
  // cannot be read.
  std::size_t read(char* buffer, std::size_t size);
  // Writes text at the file's start; false when it cannot.
  bool write(const char* text);

 private:
  int descriptor();
  std::string path_;
  bool forWriting_;
  std::mutex guard_;
  int fd_ = -1;
  int owner_ = 0;
};

// What sets the memory budget: the smallest of the physical memory, the process's address-space
// limit (ulimit -v, less what the process already maps) and the cgroup's memory limit, and a
// limit the user gives (KIVO_MAXMEMORY, the model's opt_max_memory) within those.
enum class MemoryBudgetSource : int32_t {
  PhysicalMemory = 0,
  ModelLimit = 1,
  Environment = 2,
  ProcessLimit = 3,
  CgroupLimit = 4
};

struct MemoryStatus {
  uint64_t availablePhysical = 0;
  uint64_t totalVirtual = 0;
  uint64_t availableVirtual = 0;
  MemoryBudgetSource source = MemoryBudgetSource::PhysicalMemory;
  // The whole of the limit that sets the budget (the budget under a process limit is what is
  // left of it).
  uint64_t sourceLimit = 0;
};

// The smallest memory limit of the cgroups a process is in and of the cgroups above them: the v2
// memory.max and the v1 memory.limit_in_bytes (2^62 and more is none), found through the
// process's cgroup list (/proc/<pid>/cgroup) and mount table (/proc/<pid>/mountinfo) under the
// folder root ("" for the system's own). 0 when there is none.
uint64_t cgroupMemoryLimitFrom(const std::string& cgroups, const std::string& mounts, const std::string& root);
// The same with the cgroup whose limit it is: its folder, and whether it is of the v2 hierarchy.
struct CgroupMemory {
  uint64_t limit = 0;
  std::string folder;
  bool unified = false;
};
CgroupMemory cgroupMemoryFrom(const std::string& cgroups, const std::string& mounts, const std::string& root);
// The cgroup of this process whose memory limit is the smallest (limit 0 when none), read now.
CgroupMemory processCgroupMemory();
// The limits the system holds a run to do not change while it runs: the physical memory, the
// memory available at its start and its cgroup's limit are read once a run, here (the memory
// watch calls it as the run starts; a process that has not read them reads them at its first
// budget). The process limit (getrlimit, no file) and what the process maps are asked anew.
void readRunMemoryLimits();
// The cgroup of the run's limit, as readRunMemoryLimits found it.
CgroupMemory runCgroupMemory();
// What the cgroup holds that the system cannot take back without ending a process: its charge
// (v2 memory.current, v1 memory.usage_in_bytes) less its inactive file pages (memory.stat). 0
// when there is no limit or the files cannot be read.
uint64_t cgroupMemoryHeld(const CgroupMemory& cgroup);
// The same from the texts of the charge's file and of memory.stat.
uint64_t cgroupMemoryHeldFrom(const char* charge, const char* stat, bool unified);
// The files cgroupMemoryHeld reads: the charge's and memory.stat, in the cgroup's folder.
std::string cgroupChargeFile(const CgroupMemory& cgroup);
std::string cgroupStatFile(const CgroupMemory& cgroup);

// The memory budget in bytes: KIVO_MAXMEMORY (megabytes of 1000000 bytes) when set, else the
// model's opt_max_memory (megabytes), else the physical memory; never more than the process
// limit and the cgroup limit allow.
uint64_t memoryBudget(MemoryStatus* status);
// What a source is called in a message: "the physical memory", "the process limit (ulimit -v)",
// "the cgroup memory limit", "KIVO_MAXMEMORY", "opt_max_memory of the model".
const char* memoryBudgetSourceName(MemoryBudgetSource source);
// The one message of a run that ran out of memory: what it needs, what it has and what would help:
// "Error! Out of memory: <what> needs <n> MB, more than the <h> MB the run has (of <m> MB,
// <source>). <help>\n", with "needs more memory than the <h> MB ..." when the need is not known
// (neededBytes 0 or less). A limit of its own (megabytes, above 0) is named in place of the
// budget. <help>: "Fewer threads (KIVO_MAXTHREAD below <t>) or a higher <limit> would
// help." on a run of more than one thread, else "A higher <limit> would help." (the limit named
// as its source is: "process limit (ulimit -v)", "cgroup memory limit", "KIVO_MAXMEMORY",
// "opt_max_memory in the model"; "more physical memory" for the physical memory).
std::string outOfMemoryMessage(const std::string& what, double neededBytes = 0.0, double limitMegabytes = 0.0);
// The run ran out of memory: logs its memory message (outOfMemoryMessage with what) unless the
// run has given it already, so that a run says it once whatever ran short first. The reserve
// kept for saying so is given back first: the message is composed where nothing else could be
// had (a small block that failed because the limit is reached).
void reportOutOfMemory(const char* what, double neededBytes = 0.0, double limitMegabytes = 0.0);
// Whether the run has given its memory message.
bool outOfMemoryReported();
// A new run: its memory message not yet given, and a reserve of address space kept for it.
void beginOutOfMemoryReport();
// The memory the process has resident now, and the most it had resident since the peak was last
// started anew (bytes; 0 when the system does not say). Read through kept files: no file is
// opened for them at every solution.
uint64_t residentBytes();
uint64_t residentPeakBytes();
// Starts the resident peak anew from what is resident now; false when the system cannot.
bool restartResidentPeak();
// The memory the equation solutions of the current mesh took beyond what the run held before
// each of them (the largest noted), for the adaptive refinement to foresee the solutions of a
// finer mesh; 0 when none was noted.
void noteSolutionMemory(uint64_t bytes);
uint64_t solutionMemoryNoted();
// What the solutions of a mesh took, and its element count.
struct MeshSolutionMemory {
  int64_t elements = 0;
  uint64_t bytes = 0;
};
// The mesh (of the given element count) gives way to another: what its solutions took is kept as
// the previous mesh's, and the note starts anew.
void keepSolutionMemoryOfMesh(int64_t elements);
MeshSolutionMemory previousMeshSolutionMemory();
// A run's start: nothing noted, no previous mesh.
void clearSolutionMemoryNote();

// KIVO_MAXMEMORY when set must be a whole number of megabytes above 0: false (the text in
// value) when it is anything else.
bool memoryLimitSettingValid(std::string* value);

// The first numeric environment variable that is set to anything but a whole number within its
// range, as the run's error line ("Error! <name> is \"<text>\": ..."); empty when all are sound.
// KIVO_MAXMEMORY has a check of its own.
std::string environmentSettingProblem();

// "Thu Mar  5 07:04:09 2026\n" for now in local time; date as yyyymmdd and time as hhmmss
// when the outputs are given.
std::string currentDateText(int32_t* date = nullptr, int32_t* time = nullptr);
// The same for a given moment (seconds since the epoch).
std::string dateTextAt(int64_t secondsSinceEpoch, int32_t* date = nullptr, int32_t* time = nullptr);

// Writes "\n<label> = %12.3f sec\n" (milliseconds / 1000) to the run's log file only.
void logTiming(int32_t milliseconds, const char* label);

// Milliseconds of the steady clock, for run times and timing lines.
int64_t steadyMilliseconds();

}  // namespace vorbix
