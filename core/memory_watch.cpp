#include "core/memory_watch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/run_report.h"

namespace vorbix {

namespace {

constexpr uint64_t kMebibyte = uint64_t{1} << 20;
// The fastest a run is taken to fill fresh memory (bytes a microsecond): eight threads touching
// new pages reach 10 GB/s for a millisecond or two.
constexpr uint64_t kFillBytesPerMicrosecond = 16000;

std::atomic<void (*)()> memoryShortHook{nullptr};
std::thread watch;
std::mutex watchMutex;
std::condition_variable watchWake;
bool watchEnds = false;
// The watch's thread has not returned.
std::atomic<bool> watchRunning{false};
// The next run's watch was begun ahead of it (beginMemoryWatchAhead).
bool watchBegunAhead = false;

// What the cgroup holds, through its two files kept open for the run (no open at every look).
class CgroupHeld {
 public:
  explicit CgroupHeld(const CgroupMemory& cgroup)
      : charge_(cgroupChargeFile(cgroup)), stat_(cgroupStatFile(cgroup)), unified_(cgroup.unified) {}
  uint64_t now() {
    if (charge_.read(chargeText_, sizeof chargeText_) == 0) return 0;
    stat_.read(statText_, sizeof statText_);
    return cgroupMemoryHeldFrom(chargeText_, statText_, unified_);
  }

 private:
  KeptFile charge_;
  KeptFile stat_;
  bool unified_;
  char chargeText_[64];
  char statText_[8192];
};

void watchMemory(CgroupMemory cgroup) {
  struct Ends {
    ~Ends() { watchRunning.store(false); }
  } ends;
  std::unique_lock<std::mutex> lock(watchMutex);
  CgroupHeld cgroupHeld(cgroup);
  for (;;) {
    const uint64_t held = cgroupHeld.now();
    if (memoryRunsShort(held, cgroup.limit)) {
      void (*hook)() = memoryShortHook.load();
      if (hook != nullptr && claimRunEnd()) {
        lock.unlock();
        hook();
      }
      return;
    }
    const uint64_t room = cgroup.limit - memoryWatchMargin(cgroup.limit) - held;
    if (watchWake.wait_for(lock, memoryWatchPause(room), [] { return watchEnds; })) return;
  }
}

}  // namespace

uint64_t memoryWatchMargin(uint64_t limit) { return std::clamp(limit / 16, 32 * kMebibyte, 256 * kMebibyte); }

std::chrono::microseconds memoryWatchPause(uint64_t left) {
  const uint64_t micros = std::clamp<uint64_t>(left / kFillBytesPerMicrosecond, 500, 100000);
  return std::chrono::microseconds(static_cast<int64_t>(micros));
}

bool memoryRunsShort(uint64_t held, uint64_t limit) {
  return limit > 0 && held + memoryWatchMargin(limit) >= limit;
}

void setMemoryShortHook(void (*hook)()) { memoryShortHook.store(hook); }

void beginMemoryWatchOf(const CgroupMemory& cgroup) {
  endMemoryWatch();
  if (cgroup.limit == 0) return;
  {
    std::lock_guard<std::mutex> lock(watchMutex);
    watchEnds = false;
  }
  try {
    watchRunning.store(true);
    watch = std::thread(watchMemory, cgroup);
  } catch (const std::system_error&) {
    watchRunning.store(false);
    // Without the watch a run past the limit is ended by the system, as before.
  }
}

void beginMemoryWatch() {
  // A watch begun ahead serves the run while it watches (one that found the memory short before
  // the run set its hook has ended without a word: it is begun again).
  if (std::exchange(watchBegunAhead, false) && (!watch.joinable() || watchRunning.load())) return;
  readRunMemoryLimits();
  beginMemoryWatchOf(runCgroupMemory());
}

void beginMemoryWatchAhead() {
  beginMemoryWatch();
  watchBegunAhead = true;
}

void endMemoryWatch() {
  if (!watch.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(watchMutex);
    watchEnds = true;
  }
  watchWake.notify_all();
  watch.join();
}

}  // namespace vorbix
