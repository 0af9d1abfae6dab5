#pragma once
// Spin locks of the parallel regions. A lock is taken and released only while a
// region of two or more threads runs (the region flag is set); otherwise both do nothing.
// Always take them through SpinGuard, so an unwinding task releases what it holds.

#include <atomic>
#include <cstdint>

namespace vorbix {

class SpinLock {
 public:
  void lock() noexcept;
  void unlock() noexcept;
  bool heldForTesting() const noexcept { return word_.load(std::memory_order_relaxed) != 0; }
  // Whether a waiter has gone to sleep on the lock (it is then held).
  bool sleepersForTesting() const noexcept { return word_.load(std::memory_order_relaxed) == 2; }

 private:
  // 0 free, 1 held, 2 held while a waiter may sleep on it (a futex word). The region flag changes only at a region's start
  // and end, when no task runs, so lock and unlock always agree on whether the word is used.
  std::atomic<uint32_t> word_{0};
};

// The shared lock (record-store copies and growth, paged-store access, property evaluation,
// the multigrid assembly), the locks of the two region counters, and the lock of the progress
// bar's steps from the index hand-out (a step hands a call to the window's thread: it must not
// hold up the workers that wait for the shared lock meanwhile).
SpinLock& sharedLock();
SpinLock& workerCounterLock();
SpinLock& sequenceCounterLock();
SpinLock& progressLock();

class SpinGuard {
 public:
  explicit SpinGuard(SpinLock& lock) noexcept : lock_(lock) { lock_.lock(); }
  ~SpinGuard() { lock_.unlock(); }
  SpinGuard(const SpinGuard&) = delete;
  SpinGuard& operator=(const SpinGuard&) = delete;

 private:
  SpinLock& lock_;
};

void lockRecordStore() noexcept;
void unlockRecordStore() noexcept;

// Scoped form of lockRecordStore/unlockRecordStore.
class RecordStoreGuard : public SpinGuard {
 public:
  RecordStoreGuard() noexcept : SpinGuard(sharedLock()) {}
};

}  // namespace vorbix
