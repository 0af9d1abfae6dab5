#include "core/parallel/thread_pool.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/parallel/region_detail.h"
#include "core/run_state.h"
#include "core/settings.h"

namespace vorbix {

void poolWorker(const char* startText);

namespace {

// Sleeps in the kernel while the word holds the value (no spinning); returns at once when it
// does not, and may return early: the caller checks the word again.
void sleepWhile(std::atomic<uint32_t>& word, uint32_t value) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

// Wakes the thread sleeping on the word, if one is.
void wakeSleeper(std::atomic<uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// A pool worker sleeps on its own word until the driver raises it, for a region or for the
// shutdown, so that waking one worker never makes another wait for a shared lock. The last
// worker to finish a region wakes the driver, which sleeps on the pool's done word meanwhile.
struct alignas(64) PoolWorker {
  std::thread thread;
  // Raised once per wake; the worker remembers the value it last answered.
  std::atomic<uint32_t> wakeWord{0};
  // Decimal text of the worker's number, handed to the thread as it starts.
  char startText[12] = {};
  // The task's argument: "KIVO Th".
  char argumentSlot[8] = {};
  // The worker's place in the current region (PoolWorkerState): set pending by the driver before
  // the wake, then taken either by the worker or, when the region's work is all handed out
  // before the worker got to it, by the driver, which runs the task in its place.
  std::atomic<uint32_t> state{0};
};

// A worker's place in a region.
enum PoolWorkerState : uint32_t { kPlaceIdle = 0, kPlacePending = 1, kPlaceTaken = 2, kPlaceTakenByDriver = 3 };

// The task slot and the shutdown flag are written by the analysis thread before it raises the
// workers' words, and read by the workers after they see them raised. The size and the threads
// are changed only by the analysis thread, between regions.
struct ThreadPool {
  std::mutex mutex;
  std::atomic<bool> shutdown{false};
  int32_t size = 0;
  // Workers 0 .. started - 1 have their threads (started when a region first needs them).
  int32_t started = 0;
  const ParallelTask* task = nullptr;
  // Workers in the current region (0 .. regionSize - 1).
  int32_t regionSize = 0;
  // The workers of the region still running; the done word turns 1 when the last has finished.
  alignas(64) std::atomic<int32_t> running{0};
  std::atomic<uint32_t> doneWord{0};
  std::array<PoolWorker, kMaxPoolThreads> workers;

  // Raises worker i's word and wakes it.
  void wake(int32_t i) {
    PoolWorker& worker = workers[static_cast<std::size_t>(i)];
    worker.wakeWord.fetch_add(1, std::memory_order_release);
    wakeSleeper(worker.wakeWord);
  }

  // Counts a place of the region as finished; the last wakes the driver.
  void finishPlace() {
    if (running.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      doneWord.store(1, std::memory_order_release);
      wakeSleeper(doneWord);
    }
  }

  ThreadPool() = default;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // A pool still alive at the end of the process is shut down quietly.
  ~ThreadPool() { shutDown(); }

  // Ends every worker (they are idle between regions) and waits for them; returns the pool's
  // size (workers whose threads were never needed, the calling thread's place among them,
  // count as well).
  int32_t shutDown() {
    shutdown.store(true, std::memory_order_release);
    for (int32_t i = 0; i < started; ++i) wake(i);
    for (int32_t i = 0; i < started; ++i) {
      std::thread& thread = workers[static_cast<std::size_t>(i)].thread;
      if (!thread.joinable()) continue;
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    shutdown.store(false, std::memory_order_relaxed);
    const int32_t count = size;
    size = 0;
    started = 0;
    task = nullptr;
    return count;
  }
};

ThreadPool& threadPool() {
  static ThreadPool pool;
  return pool;
}

// Thread settings of the current run.
struct ThreadSettings {
  bool settingsRead = false;
  int32_t poolFlag = 1;
  int32_t waitSetting = 0;
};

ThreadSettings& settingsState() {
  static ThreadSettings state;
  return state;
}

constexpr const char* kWaitTimeText = "User requested multithread wait time (in milliseconds) = ";

// Worker i of a region wakes workers 2i + 2 and 2i + 3 of the region, if it has them.
void wakeRegionChildren(ThreadPool& pool, int32_t index) {
  const int32_t size = pool.regionSize;
  for (int32_t child = 2 * index + 2; child <= 2 * index + 3 && child < size; ++child) pool.wake(child);
}

// The test gate woken workers wait at before they take their places (holdWorkersAtGate).
std::atomic<const std::atomic<bool>*> workerGate{nullptr};

// Index of the pool worker running on this thread.
thread_local int32_t workerIndex = -1;

// Pauses the driver of a region spends looking at the done word before it sleeps on it (a few
// microseconds: the other tasks mostly end soon after the driver's own). No yield: on a busy
// machine a waiting thread gives its processor up by sleeping, not by asking again and again.
constexpr uint32_t kJoinSpinPauses = 256;

// Spins for at most the given number of pauses while the word holds the value.
void spinWhile(const std::atomic<uint32_t>& word, uint32_t value, uint32_t pauses) {
  for (uint32_t spin = 0; spin < pauses && word.load(std::memory_order_acquire) == value; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

// Starts the threads of workers 0 .. count - 1 that have none yet. A region of n tasks runs its
// last on the calling thread in the place of worker n - 1, so a pool's last worker never gets a
// thread, and a run whose regions all run on one thread starts none. The threads start when a
// region first needs them rather than with the pool: a thread start waits while another thread
// loads a library (as the solver library is loaded beside the run's set-up).
void startPoolWorkers(ThreadPool& pool, int32_t count) {
  for (int32_t i = pool.started; i < std::min(count, pool.size - 1); ++i) {
    PoolWorker& worker = pool.workers[static_cast<std::size_t>(i)];
    std::snprintf(worker.startText, sizeof worker.startText, "%d", i);
    std::memcpy(worker.argumentSlot, parallel_detail::kTaskArgument, sizeof worker.argumentSlot);
    // The thread starts answering from 0 (it is joined, or not yet started).
    worker.wakeWord.store(0, std::memory_order_relaxed);
    try {
      worker.thread = parallel_detail::startThread(poolWorker, static_cast<const char*>(worker.startText));
    } catch (const std::system_error& error) {
      // The workers started so far stay in the pool, which has only them now, and are released
      // with it.
      pool.size = pool.started;
      // Under a memory limit a thread whose stack cannot be mapped is memory that ran out.
      MemoryStatus status;
      memoryBudget(&status);
      const int code = error.code().value();
      const bool limited =
          status.source == MemoryBudgetSource::ProcessLimit || status.source == MemoryBudgetSource::CgroupLimit;
      if ((code == EAGAIN || code == ENOMEM) && limited) {
        reportOutOfMemory("a worker thread of the run");
      } else {
        logMessage("Error! The system can not create a multithread pool task!\n");
      }
      fatalExit(0);
    }
    pool.started = i + 1;
  }
}

}  // namespace

int32_t poolWorkerIndex() { return workerIndex; }

void poolWorker(const char* startText) {
  int index = 0;
  if (std::sscanf(startText, "%d", &index) != 1 || index < 0 || index >= kMaxPoolThreads) return;
  workerIndex = index;
  ThreadPool& pool = threadPool();
  PoolWorker& self = pool.workers[static_cast<std::size_t>(index)];
  // The word as it was when the worker was made: the first raise is the first wake.
  uint32_t answered = 0;
  for (;;) {
    uint32_t word = self.wakeWord.load(std::memory_order_acquire);
    while (word == answered) {
      sleepWhile(self.wakeWord, answered);
      word = self.wakeWord.load(std::memory_order_acquire);
    }
    answered = word;
    if (pool.shutdown.load(std::memory_order_acquire)) return;
    // The place is the worker's only while it is pending: a wake that comes after the driver
    // ran the task in the worker's place (or a second wake of one region) finds it taken and
    // the worker sleeps again without touching the region.
    if (const std::atomic<bool>* gate = workerGate.load(std::memory_order_acquire)) {
      while (!gate->load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    uint32_t pending = kPlacePending;
    if (!self.state.compare_exchange_strong(pending, kPlaceTaken, std::memory_order_acq_rel)) continue;
    // The region's workers are woken as a tree: each passes the wake on to two more before it
    // starts, so that the last starts after a few wake-ups rather than after one per worker
    // (a wake-up that has to rouse an idle processor is slow, in a virtual machine above all).
    wakeRegionChildren(pool, index);
    const ParallelTask* task = pool.task;
    if (task != nullptr) parallel_detail::runTaskContract(*task, self.argumentSlot);
    pool.finishPlace();
  }
}

namespace parallel_detail {

void holdWorkersAtGate(const std::atomic<bool>* gate) { workerGate.store(gate, std::memory_order_release); }

void runOnPool(const ParallelTask& task, int32_t n, const std::function<bool()>& workHandedOut) {
  ThreadPool& pool = threadPool();
  if (n <= 0) return;
  startPoolWorkers(pool, n - 1);
  // The calling thread runs the last of the n tasks itself, in the place of pool worker n - 1,
  // which stays asleep: the region starts on a thread that is already running, and has one
  // wake-up less to wait for.
  const int32_t woken = n - 1;
  pool.task = &task;
  pool.regionSize = woken;
  pool.running.store(woken, std::memory_order_relaxed);
  pool.doneWord.store(woken > 0 ? 0 : 1, std::memory_order_relaxed);
  // The places are pending before any worker is woken (and the task is written before them).
  for (int32_t i = 0; i < woken; ++i) pool.workers[static_cast<std::size_t>(i)].state.store(kPlacePending, std::memory_order_release);
  // The driver wakes workers 0 and 1; every worker wakes two more as it starts (see poolWorker).
  for (int32_t i = 0; i < std::min(woken, 2); ++i) pool.wake(i);
  const int32_t ownIndex = workerIndex;
  workerIndex = n - 1;
  char argument[sizeof kTaskArgument];
  std::memcpy(argument, kTaskArgument, sizeof argument);
  runTaskContract(task, argument);
  // Once every index of the region is handed out, a worker that has not begun yet would only
  // find nothing to do: the driver runs such a task in the worker's place at once (it takes its
  // worker number and finds the loop done) rather than wait for a thread that the machine may
  // not schedule for a long time. Every task still runs once, under the same worker index.
  if (woken > 0 && workHandedOut && workHandedOut()) {
    for (int32_t i = 0; i < woken; ++i) {
      uint32_t pending = kPlacePending;
      if (!pool.workers[static_cast<std::size_t>(i)].state.compare_exchange_strong(pending, kPlaceTakenByDriver,
                                                                                    std::memory_order_acq_rel)) {
        continue;
      }
      workerIndex = i;
      std::memcpy(argument, kTaskArgument, sizeof argument);
      runTaskContract(task, argument);
      pool.finishPlace();
    }
  }
  workerIndex = ownIndex;
  // The workers that took their places: a short spin, then asleep until the last of them
  // wakes the driver.
  spinWhile(pool.doneWord, 0, kJoinSpinPauses);
  while (pool.doneWord.load(std::memory_order_acquire) == 0) sleepWhile(pool.doneWord, 0);
  pool.task = nullptr;
}

}  // namespace parallel_detail

void threadSettings() {
  ThreadSettings& settings = settingsState();
  if (settings.settingsRead) return;
  // Every run starts from the defaults, so that a run without the variables behaves alike
  // whatever an earlier run in the same process read.
  settings.poolFlag = 1;
  settings.waitSetting = 0;

  const int32_t spin = getEnvInt("KIVO_MTHREAD_SPIN");
  if (spin > 0) logIntValue(kWaitTimeText, spin);
  const int32_t wait = getEnvInt("KIVO_MTHREAD_WAIT");
  if (wait >= 0) {
    settings.waitSetting = wait;
    logIntValue(kWaitTimeText, wait);
  }
  const int32_t pooling = getEnvInt("KIVO_MTHREAD_POOL");
  if (pooling >= 0) {
    settings.poolFlag = pooling;
    logIntValue("User requested multithread pooling =", pooling);
  }
  if (settings.poolFlag != 0) createThreadPool();
  logIntValue("Maximum parallel multithread size =", runState().workerThreadSetting);
  settings.settingsRead = true;
}

void createThreadPool() {
  if (runState().recordStoreClearPending == 0) return;
  ThreadPool& pool = threadPool();
  if (pool.size > 0) {
    logIntValue("Multithread pool total threads released =", pool.shutDown());
  }
  pool.task = nullptr;
  pool.started = 0;
  // The workers' threads start as regions need them (startPoolWorkers).
  pool.size = std::clamp(runState().workerThreadSetting, 1, kMaxPoolThreads);
  logIntValue("Multithread pool total threads initialized =", pool.size);
}

void releaseThreadPool() {
  ThreadPool& pool = threadPool();
  if (settingsState().poolFlag != 0 || pool.size > 0) {
    logIntValue("Multithread pool total threads released =", pool.shutDown());
  }
  settingsState().settingsRead = false;
}

int32_t threadPoolSize() { return threadPool().size; }

int32_t threadPoolFlag() { return settingsState().poolFlag; }

int32_t threadWaitSetting() { return settingsState().waitSetting; }

bool threadSettingsRead() { return settingsState().settingsRead; }

ThreadPoolGuard::~ThreadPoolGuard() {
  try {
    releaseThreadPool();
  } catch (...) {
    // Releasing only logs; nothing may leave a destructor.
  }
}

}  // namespace vorbix
