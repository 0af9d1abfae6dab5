#pragma once
// The library's worker threads, shared by the element read and the factorisation.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace pcglss {

// A worker's ticket is waited for asleep in the kernel: no spin and no yield between looks (the
// standard wait yields a dozen times before it sleeps, which on a busy machine is a dozen trips
// through the scheduler for every idle worker at every dispatch).
inline void sleepUntilChanged(std::atomic<uint32_t>& word, uint32_t seen) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  while (word.load(std::memory_order_acquire) == seen) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
  }
}

// Wakes the thread asleep on the word, if one is.
inline void wakeSleeper(std::atomic<uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

inline void pauseOnce() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Pauses a waiter spins through before it sleeps: a few microseconds, about what a wake-up from
// the kernel costs, so that a change close behind is met awake and a longer wait costs no processor.
constexpr int kWaitSpinPauses = 256;

// A word that threads wait on for a change: each spins a short while, then sleeps in the kernel
// until the thread that changes the word wakes it. No yields: on a busy machine every yield is a
// trip through the scheduler that hands the processor to nobody in particular. The thread that
// changes `value` (sequentially consistent, the default order) calls wakeAll() after; it makes a
// system call only when a waiter sleeps.
class WakeWord {
 public:
  std::atomic<uint32_t> value{0};

  // Returns once the word no longer holds `seen`.
  void waitWhile(uint32_t seen, int spins = kWaitSpinPauses) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    for (int k = 0; k < spins; ++k) {
      if (value.load(std::memory_order_acquire) != seen) return;
      pauseOnce();
    }
    // Counted before the last look: a changer that stores after that look sees the count and
    // wakes this thread; one that stored before it is seen here (or by the kernel's own look).
    sleepers_.fetch_add(1);
    while (value.load() == seen) {
      ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&value), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    }
    sleepers_.fetch_sub(1);
  }

  // Wakes every waiter asleep on the word (after a change of `value`).
  void wakeAll() {
    if (sleepers_.load() == 0) return;
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&value), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
  }

  // Moves the word on by one and wakes the waiters: an event count.
  void advance() {
    value.fetch_add(1);
    wakeAll();
  }

 private:
  std::atomic<uint32_t> sleepers_{0};
};

// The threads a call of `count` threads may take: the workers beside its caller and a kept thread
// for each task that may run beside it (0: none). They are started together, and kept, where the
// call first needs one of them (startWantedThreads), so that a run of many solutions starts them
// all at its first call that shares any work, and a call whose work is all too small to share
// starts none: a thread costs a good part of a millisecond to start.
inline void wantThreads(size_t count);
// Starts the threads wanted by wantThreads, once: called where the library is about to hand work
// to a thread of its own.
inline void startWantedThreads();

// The library's worker threads, kept from one call to the next: a factorisation of a few
// milliseconds, repeated at every Newton iteration, would otherwise spend a good part of its time
// starting threads and waiting for them to run. Started when first asked for; between calls each
// sleeps on its own word (no spinning beside the program's threads); ended when the library is
// unloaded or the process ends.
class Workers {
 public:
  static Workers& shared() {
    static Workers workers;
    return workers;
  }

  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  // The workers end once done with their work; when a call is still running (the process ends
  // under it), they are left to the end of the process instead of waited for.
  ~Workers() {
    std::unique_lock<std::mutex> lock(busy_, std::try_to_lock);
    stopping_ = true;
    for (const std::unique_ptr<Slot>& slot : slots_) {
      slot->ticket.fetch_add(1);
      wakeSleeper(slot->ticket);
    }
    for (std::thread& thread : threads_) {
      if (lock.owns_lock()) {
        thread.join();
      } else {
        thread.detach();
      }
    }
  }

  // Runs work(t) for t = 0 .. count - 1, t = 0 on this thread and each other on its own worker,
  // all at the same time (they may wait on each other); the first exception is passed on once all
  // are done. False, with nothing run, when the workers are taken (by another thread, or this is
  // one of them) or cannot be started.
  template <class Work>
  bool run(size_t count, Work& work) {
    return dispatch(count, work, false);
  }

  // As run, for work(t) that never waits on another t (a share of a product, of a loop): once its
  // own share is done, the calling thread also does the shares of the workers that have not begun
  // theirs, and waits only for those that have. A worker that is slow to be woken (on a busy
  // machine, one that waits for a processor) then never holds up the call; the shares and their
  // sums are the same whoever does them.
  template <class Work>
  bool runShared(size_t count, Work& work) {
    return dispatch(count, work, true);
  }

  // Test seam: while the gate holds false, a woken worker waits before it begins its share (as a
  // worker the machine is slow to schedule); nullptr (the default) never.
  static void holdWorkersAtGate(const std::atomic<bool>* gate) { workerGate().store(gate); }

  // Starts the workers a run() of `count` takes, unless they are taken; those that cannot be
  // started are started when asked for.
  void reserve(size_t count) {
    if (inWorker || count < 2) return;
    std::unique_lock<std::mutex> lock(busy_, std::try_to_lock);
    if (!lock.owns_lock() || stopping_) return;
    try {
      startThreads(count - 1);
    } catch (...) {
    }
  }

  // Threads started so far (each is kept).
  uint64_t started() const { return started_.load(std::memory_order_relaxed); }
  // Adds the kernel's ids of the threads to `ids` when no call runs (none otherwise).
  void idleThreadIds(std::vector<int32_t>& ids) {
    std::unique_lock<std::mutex> lock(busy_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    for (const std::unique_ptr<Slot>& slot : slots_) {
      const int32_t id = slot->threadId.load(std::memory_order_relaxed);
      if (id != 0) ids.push_back(id);
    }
  }

 private:
  // A worker's share in the current call: set to kShareWaiting before the worker is woken, then
  // taken once, by the worker (kShareBegun) or, in runShared, by the calling thread
  // (kShareTakenByCaller). A wake that finds the share taken does nothing.
  enum : uint32_t { kShareNone = 0, kShareWaiting = 1, kShareBegun = 2, kShareTakenByCaller = 3 };

  struct alignas(64) Slot {
    std::atomic<uint32_t> ticket{0};
    std::atomic<int32_t> threadId{0};  // the kernel's id of the slot's thread, once it runs
    std::atomic<uint32_t> share{kShareNone};
  };

  static std::atomic<const std::atomic<bool>*>& workerGate() {
    static std::atomic<const std::atomic<bool>*> gate{nullptr};
    return gate;
  }

  template <class Work>
  bool dispatch(size_t count, Work& work, bool callerTakesShares) {
    if (inWorker) return false;
    if (count >= 2) startWantedThreads();
    std::unique_lock<std::mutex> lock(busy_, std::try_to_lock);
    if (!lock.owns_lock() || stopping_) return false;
    try {
      startThreads(count - 1);
    } catch (...) {
      return false;
    }
    call_ = [](void* context, size_t t) { (*static_cast<Work*>(context))(t); };
    context_ = &work;
    error_ = nullptr;
    pending_.value = static_cast<uint32_t>(count - 1);
    // Every share waits before any worker is woken (and the call is written before them).
    for (size_t t = 1; t < count; ++t) slots_[t - 1]->share.store(kShareWaiting);
    for (size_t t = 1; t < count; ++t) {
      slots_[t - 1]->ticket.fetch_add(1);
      wakeSleeper(slots_[t - 1]->ticket);
    }
    perform(0);
    if (callerTakesShares) {
      for (size_t t = 1; t < count; ++t) {
        uint32_t waiting = kShareWaiting;
        if (!slots_[t - 1]->share.compare_exchange_strong(waiting, kShareTakenByCaller)) continue;
        perform(t);
        pending_.value.fetch_sub(1);
      }
    }
    for (uint32_t left = pending_.value.load(); left != 0; left = pending_.value.load()) pending_.waitWhile(left);
    std::exception_ptr error;
    {
      std::lock_guard<std::mutex> guard(errorGuard_);
      error = std::exchange(error_, nullptr);
    }
    if (error != nullptr) std::rethrow_exception(error);
    return true;
  }

  // With busy_ held.
  void startThreads(size_t wanted) {
    if (threads_.size() < wanted) {
      slots_.reserve(wanted);
      threads_.reserve(wanted);
    }
    while (threads_.size() < wanted) {
      auto slot = std::make_unique<Slot>();
      std::thread thread(&Workers::serve, this, slot.get(), threads_.size() + 1);
      slots_.push_back(std::move(slot));
      threads_.push_back(std::move(thread));
      started_.fetch_add(1, std::memory_order_relaxed);
    }
  }

  void perform(size_t t) {
    try {
      call_(context_, t);
    } catch (...) {
      std::lock_guard<std::mutex> guard(errorGuard_);
      if (error_ == nullptr) error_ = std::current_exception();
    }
  }

  void serve(Slot* slot, size_t index) {
    inWorker = true;
    slot->threadId.store(static_cast<int32_t>(::gettid()), std::memory_order_relaxed);
    uint32_t seen = 0;
    for (;;) {
      sleepUntilChanged(slot->ticket, seen);
      seen = slot->ticket.load();
      if (stopping_) return;
      if (const std::atomic<bool>* gate = workerGate().load()) {
        while (!gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      uint32_t waiting = kShareWaiting;
      if (!slot->share.compare_exchange_strong(waiting, kShareBegun)) continue;
      perform(index);
      if (pending_.value.fetch_sub(1) == 1) pending_.wakeAll();
    }
  }

  static inline thread_local bool inWorker = false;
  std::mutex busy_;  // held by the caller of run()
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopping_{false};
  void (*call_)(void*, size_t) = nullptr;
  void* context_ = nullptr;
  // Workers of the current call not yet done; the caller waits for none.
  WakeWord pending_;
  std::mutex errorGuard_;
  std::exception_ptr error_;
  std::atomic<uint64_t> started_{0};
};

// Threads for the library's tasks that run beside the caller (the ordering computed while the
// matrix is read, the threads lent to it, a reading team...): a task goes to a kept thread that
// is idle, and a thread is started only when none is (or beforehand, by reserve), so a run of
// many solutions starts its threads once. An idle thread sleeps on its own word. Every task gets
// a thread of its own at once, as a newly started thread would: tasks may wait for each other.
class KeptThreads {
 public:
  // The state of one task, shared by its thread and its KeptThread.
  struct Task {
    std::function<void()> work;
    WakeWord done;  // 1 once the work is done
  };

  static KeptThreads& shared() {
    static KeptThreads threads;
    return threads;
  }

  KeptThreads() = default;
  KeptThreads(const KeptThreads&) = delete;
  KeptThreads& operator=(const KeptThreads&) = delete;
  // Idle threads end and are joined; a thread still at a task (the process ends under it) is
  // left to the end of the process.
  ~KeptThreads() {
    std::vector<std::thread> idle;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      for (const std::unique_ptr<Member>& member : members_) {
        if (member->task == nullptr) {
          idle.push_back(std::move(member->thread));
        } else {
          member->thread.detach();
        }
        member->ticket.fetch_add(1);
        wakeSleeper(member->ticket);
      }
    }
    for (std::thread& thread : idle) thread.join();
  }

  // Hands the task to an idle thread, or to a new one. Throws std::system_error when no thread
  // can be started (or the process is ending), as starting a std::thread does.
  void start(const std::shared_ptr<Task>& task) {
    startWantedThreads();
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    Member* chosen = nullptr;
    for (const std::unique_ptr<Member>& member : members_) {
      if (member->task == nullptr) {
        chosen = member.get();
        break;
      }
    }
    if (chosen == nullptr) chosen = startMember();
    chosen->task = task;
    chosen->ticket.fetch_add(1);
    wakeSleeper(chosen->ticket);
  }

  // Starts threads until there are `count`: as many tasks as may run beside a caller of that many
  // threads find a thread each without one being started. Those that cannot be started are
  // started when asked for.
  void reserve(size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    try {
      while (members_.size() < count) startMember();
    } catch (...) {
    }
  }

  // Threads started so far (each is kept).
  uint64_t started() const { return started_.load(std::memory_order_relaxed); }
  // Adds the kernel's ids of the threads without a task to `ids`.
  void idleThreadIds(std::vector<int32_t>& ids) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::unique_ptr<Member>& member : members_) {
      const int32_t id = member->threadId.load(std::memory_order_relaxed);
      if (member->task == nullptr && id != 0) ids.push_back(id);
    }
  }

 private:
  struct Member {
    std::thread thread;
    std::shared_ptr<Task> task;  // null while idle (under mutex_)
    std::atomic<uint32_t> ticket{0};
    std::atomic<int32_t> threadId{0};
  };

  // With mutex_ held: a new idle member.
  Member* startMember() {
    members_.reserve(members_.size() + 1);
    auto member = std::make_unique<Member>();
    member->thread = std::thread(&KeptThreads::serve, this, member.get());
    Member* started = member.get();
    members_.push_back(std::move(member));
    started_.fetch_add(1, std::memory_order_relaxed);
    return started;
  }

  void serve(Member* member) {
    member->threadId.store(static_cast<int32_t>(::gettid()), std::memory_order_relaxed);
    uint32_t seen = 0;
    for (;;) {
      sleepUntilChanged(member->ticket, seen);
      seen = member->ticket.load();
      std::shared_ptr<Task> task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        task = member->task;
      }
      if (task == nullptr) continue;
      task->work();
      task->work = nullptr;
      // Idle before the task is seen done: the next task its joiner starts finds this thread.
      {
        std::lock_guard<std::mutex> lock(mutex_);
        member->task = nullptr;
      }
      task->done.value.store(1);
      task->done.wakeAll();
    }
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Member>> members_;
  bool stopping_ = false;
  std::atomic<uint64_t> started_{0};
};

// The count of the last wantThreads whose threads are not started.
inline std::atomic<size_t> wantedThreads{0};

inline void wantThreads(size_t count) { wantedThreads.store(count); }

inline void startWantedThreads() {
  // A look first: once they are started, a hand-over costs no write of a shared word.
  if (wantedThreads.load(std::memory_order_relaxed) == 0) return;
  const size_t count = wantedThreads.exchange(0);
  if (count < 2) return;
  Workers::shared().reserve(count);
  KeptThreads::shared().reserve(count);
}

// A task on a kept thread, started and joined as a std::thread is (the work must not throw).
// Destroying one that is still joinable joins it.
class KeptThread {
 public:
  KeptThread() = default;
  template <class Work, class... Arguments>
  explicit KeptThread(Work&& work, Arguments&&... arguments) : task_(std::make_shared<KeptThreads::Task>()) {
    task_->work = std::bind(std::forward<Work>(work), std::forward<Arguments>(arguments)...);
    KeptThreads::shared().start(task_);
  }
  KeptThread(KeptThread&&) noexcept = default;
  KeptThread& operator=(KeptThread&& other) noexcept {
    if (this != &other) {
      join();
      task_ = std::move(other.task_);
    }
    return *this;
  }
  ~KeptThread() { join(); }

  bool joinable() const { return task_ != nullptr; }
  void join() {
    if (task_ == nullptr) return;
    task_->done.waitWhile(0);
    task_.reset();
  }

 private:
  std::shared_ptr<KeptThreads::Task> task_;
};

// The library's threads in this process (the workers and the kept threads): how many were
// started, how many are idle and, when asked (it may take a moment), how many of those sleep in
// the kernel.
struct LibraryThreads {
  uint64_t started = 0;
  size_t idle = 0;
  size_t asleep = 0;
};
LibraryThreads libraryThreads(bool sleepers);


}  // namespace pcglss
