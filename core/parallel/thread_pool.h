#pragma once
// The worker pool that keeps threads between parallel regions, and the thread settings of a
// run. The stage driver fixes the worker-thread setting, then calls threadSettings (which
// makes the pool unless KIVO_MTHREAD_POOL is 0); after the stages the pool is released, also
// when the run ends through an exception (ThreadPoolGuard).

#include <cstdint>

namespace vorbix {

inline constexpr int32_t kMaxPoolThreads = 256;

// Reads KIVO_MTHREAD_SPIN, KIVO_MTHREAD_WAIT and KIVO_MTHREAD_POOL once per run, makes the
// pool when pooling is on and logs the worker-thread setting.
void threadSettings();
// Makes a pool of one worker per worker thread of the setting (1 to 256); only while the record
// store is set up (RunState::recordStoreClearPending). A pool that exists is released first.
// The workers' threads start when a region first needs them; a pool's last worker, whose place
// the calling thread takes, never needs one. A thread that cannot start ends the run there.
void createThreadPool();
// Ends and joins the pool workers and logs their count; the next run reads the thread
// settings again and makes a new pool.
void releaseThreadPool();

// Workers in the pool (0 when there is none).
int32_t threadPoolSize();
// Index of the calling pool worker (0, 1, 2 ...), or -1 on a thread outside the pool.
int32_t poolWorkerIndex();
// Pooling flag (KIVO_MTHREAD_POOL; 1 by default) and wait in milliseconds after fresh threads
// are started (KIVO_MTHREAD_WAIT; 0 by default).
int32_t threadPoolFlag();
int32_t threadWaitSetting();
// Whether threadSettings has run since the last release.
bool threadSettingsRead();

// Releases the pool when the scope ends, on every way out of a run.
class ThreadPoolGuard {
 public:
  ThreadPoolGuard() = default;
  ~ThreadPoolGuard();
  ThreadPoolGuard(const ThreadPoolGuard&) = delete;
  ThreadPoolGuard& operator=(const ThreadPoolGuard&) = delete;
};

}  // namespace vorbix
