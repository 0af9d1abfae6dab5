#include "core/spin_lock.h"

#include <chrono>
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

// Spins before a waiter gives its processor away, and how long it then yields before it sleeps:
// a section held longer than that (a page of the paged store written to or read from its scratch
// file) is waited for asleep rather than by calling the scheduler again and again, while the short
// ones, and a holder that lost its processor for a moment, are still waited for awake.
constexpr unsigned kSpins = 256;
constexpr std::chrono::microseconds kYieldingWait{500};

}  // namespace

void SpinLock::lock() noexcept {
  if (!regionRunning()) return;
  // Sections are short (record copies, counter updates), so spin; on an oversubscribed
  // machine the holder may be descheduled, so yield after a while instead of burning the core.
  std::chrono::steady_clock::time_point yieldingUntil{};
  for (unsigned spins = 0;; ++spins) {
    uint8_t expected = 0;
    if (byte_.load(std::memory_order_relaxed) == 0 &&
        byte_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      return;
    }
    if (spins < kSpins) {
      cpuRelax();
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (spins == kSpins) {
      yieldingUntil = now + kYieldingWait;
    } else if (now >= yieldingUntil) {
      break;
    }
    std::this_thread::yield();
  }
  // Asleep: the byte says 2 while a waiter may sleep, so that the release wakes the sleepers. A
  // waiter that takes the lock leaves 2 behind (others may still sleep), so that its release
  // wakes them in turn.
  while (byte_.exchange(2, std::memory_order_acquire) != 0) byte_.wait(2, std::memory_order_relaxed);
}

void SpinLock::unlock() noexcept {
  if (!regionRunning()) return;
  if (byte_.exchange(0, std::memory_order_release) == 2) byte_.notify_all();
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
