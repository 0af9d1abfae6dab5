#include "core/spin_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/run_state.h"

namespace vorbix {

namespace {

inline void cpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

bool regionRunning() noexcept { return runState().regionFlag.load(std::memory_order_acquire) != 0; }

// Pauses a waiter spins through before it sleeps: a few microseconds, about what a sleep and a
// wake-up in the kernel cost. The sections are short (record copies, counter updates), so a waiter
// mostly gets the lock awake; one whose holder lost its processor, or holds the lock longer,
// sleeps until the release wakes it. No yields: on a busy machine a yield hands the processor
// to no one in particular and comes back at once, again and again.
constexpr unsigned kSpins = 256;

void sleepWhile(std::atomic<uint32_t>& word, uint32_t value) noexcept {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void wakeOne(std::atomic<uint32_t>& word) noexcept {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

void SpinLock::lock() noexcept {
  if (!regionRunning()) return;
  for (unsigned spins = 0; spins < kSpins; ++spins) {
    uint32_t expected = 0;
    if (word_.load(std::memory_order_relaxed) == 0 &&
        word_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      return;
    }
    cpuRelax();
  }
  // Asleep: the word says 2 while a waiter may sleep, so that the release wakes one. A waiter
  // that takes the lock leaves 2 behind (others may still sleep), so that its release wakes the
  // next in turn.
  while (word_.exchange(2, std::memory_order_acquire) != 0) sleepWhile(word_, 2);
}

void SpinLock::unlock() noexcept {
  if (!regionRunning()) return;
  if (word_.exchange(0, std::memory_order_release) == 2) wakeOne(word_);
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
