#include "core/parallel/thread_pool.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstring>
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

// A pool worker sleeps until it is woken for a region (wakeSet) or the pool shuts down. After
// the task it clears its wake flag and then sets its finished flag, so a wake for the next
// region, which the driver gives only after the join, is never lost.
struct PoolWorker {
  std::thread thread;
  std::condition_variable wake;
  bool wakeSet = false;
  bool finishedSet = false;
  // Decimal text of the worker's number, handed to the thread as it starts.
  char startText[12] = {};
  // The task's argument: "KIVO Th".
  char argumentSlot[8] = {};
};

// The flags, the task slot and the shutdown flag are guarded by mutex. The size and the
// threads are changed only by the analysis thread, between regions.
struct ThreadPool {
  std::mutex mutex;
  std::condition_variable finished;
  bool shutdown = false;
  int32_t size = 0;
  const ParallelTask* task = nullptr;
  std::array<PoolWorker, kMaxPoolThreads> workers;

  ThreadPool() = default;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // A pool still alive at the end of the process is shut down quietly.
  ~ThreadPool() { shutDown(); }

  // Ends every worker (they are idle between regions) and waits for them; returns how many
  // threads there were.
  int32_t shutDown() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      shutdown = true;
    }
    for (int32_t i = 0; i < size; ++i) workers[static_cast<std::size_t>(i)].wake.notify_one();
    int32_t count = 0;
    for (int32_t i = 0; i < size; ++i) {
      std::thread& thread = workers[static_cast<std::size_t>(i)].thread;
      if (!thread.joinable()) continue;
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
      ++count;
    }
    std::lock_guard<std::mutex> lock(mutex);
    shutdown = false;
    size = 0;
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

}  // namespace

void poolWorker(const char* startText) {
  int index = 0;
  if (std::sscanf(startText, "%d", &index) != 1 || index < 0 || index >= kMaxPoolThreads) return;
  ThreadPool& pool = threadPool();
  PoolWorker& self = pool.workers[static_cast<std::size_t>(index)];
  std::unique_lock<std::mutex> lock(pool.mutex);
  for (;;) {
    self.wake.wait(lock, [&] { return self.wakeSet || pool.shutdown; });
    if (!self.wakeSet) return;
    const ParallelTask* task = pool.task;
    lock.unlock();
    if (task != nullptr) parallel_detail::runTaskContract(*task, self.argumentSlot);
    lock.lock();
    self.wakeSet = false;
    self.finishedSet = true;
    pool.finished.notify_one();
  }
}

namespace parallel_detail {

void runOnPool(const ParallelTask& task, int32_t n) {
  ThreadPool& pool = threadPool();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.task = &task;
  }
  // The workers are woken one after the other without pauses between them, so that a short
  // region does not wait for its last workers to be let in and more threads never make it slower.
  for (int32_t i = 0; i < n; ++i) {
    PoolWorker& worker = pool.workers[static_cast<std::size_t>(i)];
    {
      std::lock_guard<std::mutex> lock(pool.mutex);
      worker.finishedSet = false;
      worker.wakeSet = true;
    }
    worker.wake.notify_one();
  }
  std::unique_lock<std::mutex> lock(pool.mutex);
  pool.finished.wait(lock, [&] {
    for (int32_t i = 0; i < n; ++i) {
      if (!pool.workers[static_cast<std::size_t>(i)].finishedSet) return false;
    }
    return true;
  });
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
  const int32_t size = std::clamp(runState().workerThreadSetting, 1, kMaxPoolThreads);
  pool.task = nullptr;
  for (int32_t i = 0; i < size; ++i) {
    PoolWorker& worker = pool.workers[static_cast<std::size_t>(i)];
    std::snprintf(worker.startText, sizeof worker.startText, "%d", i);
    std::memcpy(worker.argumentSlot, parallel_detail::kTaskArgument, sizeof worker.argumentSlot);
    worker.wakeSet = false;
    worker.finishedSet = false;
    try {
      worker.thread = parallel_detail::startThread(poolWorker, static_cast<const char*>(worker.startText));
    } catch (const std::system_error&) {
      // The workers started so far stay in the pool and are released with it.
      logMessage("Error! The system can not create a multithread pool task!");
      fatalExit(0);
    }
    pool.size = i + 1;
  }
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
