#pragma once
// The library's worker threads, shared by the element read and the factorisation.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace pcglss {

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
      slot->ticket.notify_one();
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
    if (inWorker) return false;
    std::unique_lock<std::mutex> lock(busy_, std::try_to_lock);
    if (!lock.owns_lock() || stopping_) return false;
    try {
      const size_t wanted = count - 1;
      if (threads_.size() < wanted) {
        slots_.reserve(wanted);
        threads_.reserve(wanted);
      }
      while (threads_.size() < wanted) {
        auto slot = std::make_unique<Slot>();
        std::thread thread(&Workers::serve, this, slot.get(), threads_.size() + 1);
        slots_.push_back(std::move(slot));
        threads_.push_back(std::move(thread));
      }
    } catch (...) {
      return false;
    }
    call_ = [](void* context, size_t t) { (*static_cast<Work*>(context))(t); };
    context_ = &work;
    error_ = nullptr;
    pending_ = static_cast<int64_t>(count - 1);
    for (size_t t = 1; t < count; ++t) {
      slots_[t - 1]->ticket.fetch_add(1);
      slots_[t - 1]->ticket.notify_one();
    }
    perform(0);
    for (int64_t left = pending_.load(); left != 0; left = pending_.load()) pending_.wait(left);
    std::exception_ptr error;
    {
      std::lock_guard<std::mutex> guard(errorGuard_);
      error = std::exchange(error_, nullptr);
    }
    if (error != nullptr) std::rethrow_exception(error);
    return true;
  }

 private:
  struct alignas(64) Slot {
    std::atomic<uint32_t> ticket{0};
  };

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
    uint32_t seen = 0;
    for (;;) {
      slot->ticket.wait(seen);
      seen = slot->ticket.load();
      if (stopping_) return;
      perform(index);
      if (pending_.fetch_sub(1) == 1) pending_.notify_one();
    }
  }

  static inline thread_local bool inWorker = false;
  std::mutex busy_;  // held by the caller of run()
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopping_{false};
  void (*call_)(void*, size_t) = nullptr;
  void* context_ = nullptr;
  std::atomic<int64_t> pending_{0};
  std::mutex errorGuard_;
  std::exception_ptr error_;
};


}  // namespace pcglss
