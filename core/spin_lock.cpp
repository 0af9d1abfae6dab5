#include "core/spin_lock.h"

#include <thread>

#include "core/run_state.h"

namespace vorbix {

namespace {

inline void cpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

bool regionRunning() noexcept { return runState().regionFlag.load(std::memory_order_acquire) != 0; }

}  // namespace

void SpinLock::lock() noexcept {
  if (!regionRunning()) return;
  // Sections are short (record copies, counter updates), so spin; on an oversubscribed
  // machine the holder may be descheduled, so yield after a while instead of burning the core.
  for (unsigned spins = 0;; ++spins) {
    if (byte_.load(std::memory_order_relaxed) == 0 && byte_.exchange(1, std::memory_order_acquire) == 0) return;
    if (spins < 256) {
      cpuRelax();
    } else {
      std::this_thread::yield();
    }
  }
}

void SpinLock::unlock() noexcept {
  if (!regionRunning()) return;
  byte_.store(0, std::memory_order_release);
}

SpinLock& sharedLock() {
  static SpinLock lock;
  return lock;
}

SpinLock& workerCounterLock() {
  static SpinLock lock;
  return lock;
}

SpinLock& sequenceCounterLock() {
  static SpinLock lock;
  return lock;
}

SpinLock& progressLock() {
  static SpinLock lock;
  return lock;
}

void lockRecordStore() noexcept { sharedLock().lock(); }
void unlockRecordStore() noexcept { sharedLock().unlock(); }

}  // namespace vorbix
