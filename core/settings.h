#pragma once
// Settings from the environment, the memory budget, the date text and the timing line.

#include <cstdint>
#include <cstdio>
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

// The memory budget in bytes: KIVO_MAXMEMORY (megabytes of 1000000 bytes) when set, else the
// model's opt_max_memory (megabytes), else the physical memory; never more than the process
// limit and the cgroup limit allow.
uint64_t memoryBudget(MemoryStatus* status);
// What a source is called in a message: "the physical memory", "the process limit (ulimit -v)",
// "the cgroup memory limit", "KIVO_MAXMEMORY", "opt_max_memory of the model".
const char* memoryBudgetSourceName(MemoryBudgetSource source);
// The one message of a run that ran out of memory: "Error! Out of memory: <what> needs more
// memory than the <n> MB the run has (of <m> MB, <source>).\n". A limit of its own
// (megabytes, above 0) is named in place of the budget.
std::string outOfMemoryMessage(const std::string& what, double limitMegabytes = 0.0);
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
