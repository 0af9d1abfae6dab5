#include "core/parallel/parallel_region.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/parallel/region_detail.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/spin_lock.h"

namespace vorbix {

namespace {

// The one region of the process. The driver writes the bounds before any thread starts;
// threads change the counters only under their locks (or alone, in a region of one thread).
struct ParallelRegion {
  // 64-bit, so that handing out the last index 2^31 - 1 and counting on cannot overflow.
  std::atomic<int64_t> next{0};
  int32_t last = 0;
  int32_t endValue = 0;
  int32_t workerCounter = -1;
  int32_t sequenceCounter = 0;
  // Set once a HomeRanges loop of the region has handed out its last index (its runs are taken
  // by shared counters of their own, not by the region's index).
  std::atomic<bool> homesHandedOut{false};
};

ParallelRegion& region() {
  static ParallelRegion state;
  return state;
}

// end + 1; an end value of 2^31 - 1 has no successor and stays as it is.
int32_t pastEnd(int32_t end) { return end < kLastParallelIndex ? end + 1 : end; }

// Puts the region flag and status back to 0 on every way out of the driver.
class RegionStateReset {
 public:
  RegionStateReset() = default;
  ~RegionStateReset() {
    runState().regionFlag.store(0);
    runState().regionStatus.store(0);
  }
  RegionStateReset(const RegionStateReset&) = delete;
  RegionStateReset& operator=(const RegionStateReset&) = delete;
};

// Joins the threads that were started, on every way out.
class ThreadJoiner {
 public:
  explicit ThreadJoiner(std::vector<std::thread>& threads) : threads_(threads) {}
  ~ThreadJoiner() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  ThreadJoiner(const ThreadJoiner&) = delete;
  ThreadJoiner& operator=(const ThreadJoiner&) = delete;

 private:
  std::vector<std::thread>& threads_;
};

// A failure of the driver itself (a thread that could not start) counts like a failed task.
void markStartFailure(const char* text) {
  logMessage(text);
  try {
    fatalExit(0);
  } catch (...) {
    runState().regionStatus.fetch_sub(1);
  }
}

// One fresh thread per task; the threads end with their task.
void runFreshThreads(const ParallelTask& task, int32_t n) {
  char argument[sizeof parallel_detail::kTaskArgument];
  std::memcpy(argument, parallel_detail::kTaskArgument, sizeof argument);

  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(n));
  ThreadJoiner joiner(threads);
  for (int32_t i = 0; i < n; ++i) {
    bool started = true;
    try {
      threads.push_back(
          parallel_detail::startThread([&task, &argument] { parallel_detail::runTaskContract(task, argument); }));
    } catch (const std::system_error&) {
      started = false;
    }
    if (!started) markStartFailure("Error! The system cannot create a multithread task!");
  }
  if (threadWaitSetting() > 0 && n > 1) regionSleep(threadWaitSetting());
}

}  // namespace

namespace parallel_detail {

namespace {
std::atomic<int32_t> startsBeforeFailure{-1};
// A task of the region ran out of memory (an allocation it could not have).
std::atomic<bool> taskOutOfMemory{false};
}  // namespace

void failThreadStartsAfter(int32_t starts) { startsBeforeFailure.store(starts); }

bool threadStartFails() {
  int32_t left = startsBeforeFailure.load();
  while (left > 0) {
    if (startsBeforeFailure.compare_exchange_weak(left, left - 1)) return false;
  }
  return left == 0;
}

void runTaskContract(const ParallelTask& task, void* argument) noexcept {
  try {
    task(argument);
  } catch (const std::bad_alloc&) {
    taskOutOfMemory.store(true);
    runState().regionStatus.fetch_sub(1);
  } catch (...) {
    runState().regionStatus.fetch_sub(1);
  }
}

bool takeTaskOutOfMemory() { return taskOutOfMemory.exchange(false); }

}  // namespace parallel_detail

int32_t regionThreadCount(int32_t requested, int32_t setting) {
  const int32_t limit = std::clamp(setting, 1, kMaxPoolThreads);
  int32_t n = (requested > 0 && requested < limit) ? requested : limit;
  if (n >= 12) n -= 1;
  return n;
}

void runParallel(const ParallelTask& task, int32_t requested, int32_t first, int32_t last, int32_t end) {
  RunState& state = runState();
  ParallelRegion& r = region();
  r.workerCounter = -1;
  const int32_t setting = state.workerThreadSetting;
  if (!threadSettingsRead()) threadSettings();
  int32_t n = regionThreadCount(requested, setting);
  postThreadCount(n, setting);

  // The pool is made (or found) before the region starts, so that the region runs exactly as
  // many tasks as it counts. Without a record store no pool can be made: fresh threads then.
  bool usePool = threadPoolFlag() != 0;
  if (usePool) {
    if (threadPoolSize() == 0) createThreadPool();
    if (threadPoolSize() == 0) {
      usePool = false;
    } else {
      n = std::min(n, threadPoolSize());
    }
  }

  RegionStateReset reset;
  const bool memoryReportedBefore = outOfMemoryReported();
  state.regionStatus.store(n);
  r.next.store(first);
  state.regionFlag.store(n > 1 ? 1 : 0);
  r.last = last;
  r.endValue = end;
  r.sequenceCounter = 0;
  r.homesHandedOut.store(false, std::memory_order_relaxed);

  if (usePool) {
    // The calling thread runs one of the tasks; a region of one thread wakes no worker.
    // The region's indices are all handed out once the counter has passed both the last index
    // and the tasks' bound (a task that takes no index never lets it pass), or once the loop's
    // home ranges have handed out theirs.
    const auto handedOut = [&r] {
      return r.next.load(std::memory_order_relaxed) > static_cast<int64_t>(std::min(r.last, r.endValue)) ||
             r.homesHandedOut.load(std::memory_order_relaxed);
    };
    parallel_detail::runOnPool(task, n, handedOut);
  } else {
    runFreshThreads(task, n);
  }

  if (progressRunning()) {
    postThreadCount(1, n);
    endProgress();
    clearProgressRunning();
  }

  const int32_t status = state.regionStatus.load();
  state.regionFlag.store(0);
  state.regionStatus.store(0);
  // A task short of memory (an exception for it, or a guarded block it could not have): the
  // run's memory message is the word for the region.
  const bool outOfMemory =
      parallel_detail::takeTaskOutOfMemory() || (!memoryReportedBefore && outOfMemoryReported());
  if (status < n && outOfMemory) {
    reportOutOfMemory("a multithread task of the run");
    throw ProcessError(kErrorFoundText);
  }
  if (status < n) {
    logIntValue("Warning! Thread process early finish count =", n - status);
    logMessage("Error encounterred in individual multithread task!\n");
    throw ProcessError(kErrorFoundText);
  }
}

namespace {
std::atomic<int32_t> assumedOtherRunning{-1};
}  // namespace

void assumeOtherRunningThreads(int32_t count) { assumedOtherRunning.store(count < 0 ? -1 : count); }

int32_t runningThreadsOfLoadText(const char* text) {
  // The fourth field: running/total.
  const char* at = text;
  for (int field = 0; field < 3; ++field) {
    while (*at == ' ') ++at;
    while (*at != '\0' && *at != ' ') ++at;
  }
  while (*at == ' ') ++at;
  if (std::isdigit(static_cast<unsigned char>(*at)) == 0) return -1;
  int64_t running = 0;
  for (; std::isdigit(static_cast<unsigned char>(*at)) != 0; ++at) running = std::min<int64_t>(running * 10 + (*at - '0'), INT32_MAX);
  return *at == '/' ? static_cast<int32_t>(running) : -1;
}

namespace {

// Threads of other processes that run or wait for a processor, or 0 when the machine cannot tell.
int32_t otherRunningThreads() {
  const int32_t assumed = assumedOtherRunning.load();
  if (assumed >= 0) return assumed;
  // A read of a few microseconds, made once per loop that asks, through a descriptor kept for the
  // run: the kernel writes the count afresh at every read from the file's start.
  static KeptFile loadFile("/proc/loadavg");
  char text[128] = {};
  if (loadFile.read(text, sizeof text) == 0) return 0;
  const int32_t running = runningThreadsOfLoadText(text);
  // The calling thread is running; the run's other threads wait passively between loops.
  return std::max(running - 1, 0);
}

}  // namespace

int32_t processorsLeftFree() {
  const int32_t processors = availableProcessors();
  return std::clamp(processors - otherRunningThreads(), 1, processors);
}

int32_t threadsBesideOtherWork(int32_t wanted) {
  const int32_t most = std::max(wanted, 1);
  const int32_t processors = availableProcessors();
  const int32_t others = otherRunningThreads();
  if (others >= processors) return most;
  return std::clamp(processors - others, std::min(most, 2), most);
}

int32_t threadsForWork(int64_t items, int64_t itemsPerThread, int32_t limit) {
  const int64_t per = std::max<int64_t>(itemsPerThread, 1);
  const int64_t wanted = (std::max<int64_t>(items, 0) + per - 1) / per;
  return static_cast<int32_t>(std::clamp<int64_t>(wanted, 1, std::max(limit, 1)));
}

int32_t nextParallelIndex(int32_t* index) {
  ParallelRegion& r = region();
  // The index is handed out without a lock; only a due step of the bar takes the bar's lock.
  const int64_t handed = r.next.fetch_add(1, std::memory_order_relaxed);
  if (progressRunning() && countProgressCall()) {
    SpinGuard guard(progressLock());
    stepProgressBar();
  }
  if (handed > r.last) {
    *index = pastEnd(r.endValue);
    return *index;
  }
  *index = static_cast<int32_t>(handed);
  return r.last;
}

void nextLockedCounter(int32_t* counter) {
  SpinGuard guard(workerCounterLock());
  *counter = ++region().workerCounter;
}

void nextLockedId(int32_t* id, int32_t* copy) {
  SpinGuard guard(sequenceCounterLock());
  ++region().sequenceCounter;
  *id = region().sequenceCounter;
  *copy = region().sequenceCounter;
}

HomeRanges::HomeRanges(int32_t count, int32_t ranges)
    : count_(std::max(count, 0)), ranges_(std::max(ranges, 1)), next_(static_cast<std::size_t>(ranges_)) {
  for (int32_t r = 0; r < ranges_; ++r) next_[static_cast<std::size_t>(r)].value.store(bound(r), std::memory_order_relaxed);
}

int32_t HomeRanges::bound(int32_t range) const {
  return static_cast<int32_t>(static_cast<int64_t>(count_) * range / ranges_);
}

int32_t HomeRanges::next() {
  const int32_t own = poolWorkerIndex();
  const int32_t home = own >= 0 ? own % ranges_ : 0;
  for (int32_t k = 0; k < ranges_; ++k) {
    const int32_t r = (home + k) % ranges_;
    std::atomic<int32_t>& at = next_[static_cast<std::size_t>(r)].value;
    const int32_t end = bound(r + 1);
    // A run already used up is passed without a write to its counter.
    if (at.load(std::memory_order_relaxed) >= end) continue;
    const int32_t index = at.fetch_add(1, std::memory_order_relaxed);
    if (index < end) return index;
  }
  // Every run is used up: a worker of the region that has not begun would find nothing, so the
  // region's driver may run its task in its place rather than wait for it.
  region().homesHandedOut.store(true, std::memory_order_relaxed);
  return count_;
}

void regionSleep(int32_t milliseconds) {
  if (runState().regionFlag.load() != 0 && milliseconds > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

}  // namespace vorbix
