#pragma once
// Parallel regions: one task routine runs on several threads at once, and every thread takes
// loop indices one at a time from a shared counter until it passes its own bound. One region
// runs at a time, always started from the analysis thread, which waits for all its threads.
//
// A task follows this shape:
//
//   uint32_t elementTask(void*) {
//     int32_t worker;
//     nextLockedCounter(&worker);              // 0, 1, 2 ... chooses the private scratch
//     int32_t i = 0;
//     while (nextParallelIndex(&i), i <= highestElement) { ... }
//     return 0;
//   }
//   runParallel(elementTask, 0, 0, kLastParallelIndex, highestElement);
//
// runParallel wraps every task: an exception that leaves a task ends that task only and lowers
// the region status by one. After the join the driver reports the failed tasks and throws
// ProcessError("Error found!") when any task failed. Locks held by a task are released by
// their guards as the exception unwinds.

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "core/parallel/parallel_task.h"
#include "core/parallel/progress.h"
#include "core/parallel/thread_pool.h"

namespace vorbix {

// The last index every caller hands out: tasks stop at their own bound.
inline constexpr int32_t kLastParallelIndex = std::numeric_limits<int32_t>::max();

// Runs the task on the region's threads and waits for all of them (the calling thread runs one
// of the tasks, so that a region of one thread runs on it alone). Indices first..last are handed
// out; afterwards every hand-out gives end + 1. A requested count of 0 or less takes the
// worker-thread setting. Throws ProcessError("Error found!") when a task failed.
void runParallel(const ParallelTask& task, int32_t requested, int32_t first, int32_t last, int32_t end);

// Thread count of a region: the requested count when it is above 0 and below the setting,
// else the setting (taken as 1 to 256); one fewer from 12 threads on.
int32_t regionThreadCount(int32_t requested, int32_t setting);

// Threads a loop of items pays for: one per itemsPerThread items (at least one, at most limit),
// so that a small loop does not wake more workers than its work is worth.
int32_t threadsForWork(int64_t items, int64_t itemsPerThread, int32_t limit);

// Processors other processes leave to this run at this moment: those it may run on less the
// threads of other processes that run or wait for a processor (the kernel's count of runnable
// threads, less the calling thread), at least 1.
int32_t processorsLeftFree();
// Threads of a loop worth `wanted` beside the work of other processes: at most the processors
// they leave free, but two where it is worth two or more. A thread more than the free processors
// takes its turns with the other processes' threads, and the loop waits at its join for whichever
// of its threads the machine has set aside: a run on eight threads beside six busy processes on
// eight processors was slower than on one, which had a processor to itself; on two it was not.
// Once other threads take every processor, a run on one thread waits its turns as well, and each
// further thread wins the run a share of the turns (beside six busy processes on a machine that
// other work kept busy as well, the thread benchmark's runs on eight threads took 0.47 to 0.94 of
// their time on one): the loop then takes all it is worth.
int32_t threadsBesideOtherWork(int32_t wanted);
// Test seam: the threads of other processes taken as running (0: a machine with nothing else to
// do), or -1 (the default) the machine's count.
void assumeOtherRunningThreads(int32_t count);
// The running threads of the kernel's count in a /proc/loadavg text ("0.50 0.40 0.30 3/345 123"),
// or -1 when the text has none.
int32_t runningThreadsOfLoadText(const char* text);

// Writes the next index, or end + 1 once the last index has been handed out; returns the last
// index, or end + 1. Steps the progress bar while a progress range runs.
int32_t nextParallelIndex(int32_t* index);
// Worker number of the calling task: 0, 1, 2 ... within a region. Call once per task.
void nextLockedCounter(int32_t* counter);
// Raises the region's sequence counter and writes it to both: 1, 2, 3 ... within a region.
void nextLockedId(int32_t* id, int32_t* copy);

// Indices 0 .. count - 1 cut into one run of consecutive indices per pool worker of a region
// (ranges runs, worker w's the run w % ranges). A worker takes the indices of its own run
// first, then those left in the runs after it, so that every index is handed out once and a
// worker that takes the same run in every region meets the records it wrote in the last one
// still in its caches. Threads outside the pool start at run 0. Once every index is handed out,
// the region ends without waiting for its workers that have not begun (their tasks run on the
// calling thread in their places and find nothing left), as a loop of nextParallelIndex does.
class HomeRanges {
 public:
  HomeRanges(int32_t count, int32_t ranges);
  // The calling thread's next index, or count once every index is handed out.
  int32_t next();

 private:
  int32_t bound(int32_t range) const;
  struct alignas(64) Counter {
    std::atomic<int32_t> value{0};
  };
  int32_t count_;
  int32_t ranges_;
  std::vector<Counter> next_;
};

// Sleeps the milliseconds only while a region of two or more threads runs.
void regionSleep(int32_t milliseconds);

}  // namespace vorbix
