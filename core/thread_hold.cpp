#include "core/thread_hold.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <ctime>

namespace vorbix {

namespace {

// The threads sent the signal, and those parked (each parked thread writes its own id). A process
// has at most a few hundred; past the tables' ends threads are still signalled but not waited for.
constexpr std::size_t kMostThreads = 4096;
pid_t signalled[kMostThreads];
std::size_t signalledCount = 0;
std::atomic<pid_t> parkedThreads[kMostThreads];
std::atomic<std::size_t> parkedCount{0};

void parkHere(int) {
  const std::size_t slot = parkedCount.fetch_add(1);
  if (slot < kMostThreads) parkedThreads[slot].store(static_cast<pid_t>(::syscall(SYS_gettid)));
  for (;;) ::pause();
}

bool parked(pid_t thread) {
  const std::size_t count = std::min(parkedCount.load(), kMostThreads);
  for (std::size_t k = 0; k < count; ++k) {
    if (parkedThreads[k].load() == thread) return true;
  }
  return false;
}

// Whether every thread signalled is parked or has ended (a thread on its way out, its signals
// blocked, ends without taking the signal).
bool allParkedOrEnded() {
  for (std::size_t k = 0; k < signalledCount; ++k) {
    if (!parked(signalled[k]) && ::syscall(SYS_tgkill, ::getpid(), signalled[k], 0) == 0) return false;
  }
  return true;
}

bool wasSignalled(pid_t thread) {
  for (std::size_t k = 0; k < signalledCount; ++k) {
    if (signalled[k] == thread) return true;
  }
  return false;
}

// Signals the threads of the process not yet signalled (other than the caller); how many were new.
// Reads the task folder with getdents64 into a buffer on the stack: no allocation, as threads
// signalled before may already hold the allocator's lock.
std::size_t signalNewThreads(int signal, pid_t self) {
  const int folder = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return 0;
  std::size_t added = 0;
  alignas(8) char buffer[8192];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
      unsigned short length = 0;
      std::memcpy(&length, buffer + at + 16, sizeof length);
      const char* name = buffer + at + 19;
      at += length;
      if (name[0] < '0' || name[0] > '9') continue;
      pid_t thread = 0;
      for (const char* c = name; *c >= '0' && *c <= '9'; ++c) thread = thread * 10 + (*c - '0');
      if (thread == self || wasSignalled(thread)) continue;
      if (::syscall(SYS_tgkill, ::getpid(), thread, signal) != 0) continue;
      if (signalledCount < kMostThreads) signalled[signalledCount++] = thread;
      ++added;
    }
  }
  ::close(folder);
  return added;
}

bool before(const timespec& now, const timespec& deadline) {
  return now.tv_sec < deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec < deadline.tv_nsec);
}

}  // namespace

bool holdOtherThreads(std::chrono::milliseconds wait) {
  const int signal = SIGRTMIN + 2;
  struct sigaction action {};
  action.sa_handler = parkHere;
  sigfillset(&action.sa_mask);
  if (::sigaction(signal, &action, nullptr) != 0) return false;
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signal);
  ::pthread_sigmask(SIG_BLOCK, &own, nullptr);

  timespec deadline {};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  const long long nanoseconds = static_cast<long long>(wait.count()) * 1000000LL + deadline.tv_nsec;
  deadline.tv_sec += static_cast<time_t>(nanoseconds / 1000000000LL);
  deadline.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);

  const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  signalNewThreads(signal, self);
  for (;;) {
    // Once every thread signalled is parked, none can make another: a look that finds no new one
    // ends the hold.
    if (allParkedOrEnded() && signalNewThreads(signal, self) == 0) return true;
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (!before(now, deadline)) return false;
    const timespec pauseFor{0, 200000};
    ::nanosleep(&pauseFor, nullptr);
  }
}

}  // namespace vorbix
