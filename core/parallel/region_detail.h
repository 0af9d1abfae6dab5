#pragma once
// Shared between the region driver and the pool; not for other callers.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/parallel/parallel_task.h"

namespace vorbix::parallel_detail {

// The text every task receives as its argument.
inline constexpr char kTaskArgument[8] = "KIVO Th";

// Runs the task and, when an exception leaves it, lowers the region status by one.
void runTaskContract(const ParallelTask& task, void* argument) noexcept;
// Whether a task ran out of memory since the last call (the mark is cleared).
bool takeTaskOutOfMemory();

// Runs the task n times: on pool workers 0..n-2, woken for it, and on the calling thread in the
// place of worker n - 1; returns when all have finished (n <= pool size). When workHandedOut
// says, after the calling thread's own task, that the region's work is all handed out, the
// calling thread runs the tasks of the workers that have not begun yet itself (each once, under
// that worker's index) instead of waiting for them to wake.
void runOnPool(const ParallelTask& task, int32_t n, const std::function<bool()>& workHandedOut = {});

// Test seam for the failure of a thread start: after the given number of further starts
// succeed, every start fails as the system would (std::system_error); -1 (the default) never.
void failThreadStartsAfter(int32_t starts);
// Whether the next start is to fail (counts the start when it is not).
bool threadStartFails();
// Test seam for a worker that is slow to be scheduled: while the gate holds false, a woken pool
// worker waits before it takes its place in the region; nullptr (the default) never.
void holdWorkersAtGate(const std::atomic<bool>* gate);

// Starts a thread as std::thread does, honouring the test seam.
template <class Routine, class... Arguments>
std::thread startThread(Routine&& routine, Arguments&&... arguments) {
  if (threadStartFails()) throw std::system_error(EAGAIN, std::generic_category(), "thread start");
  return std::thread(std::forward<Routine>(routine), std::forward<Arguments>(arguments)...);
}

}  // namespace vorbix::parallel_detail
