#pragma once
// The memory watch of a run in a cgroup with a memory limit. Past that limit the system ends the
// process at once, with no word, its lock and scratch files left behind: no allocation fails
// first, as one does under the process's address-space limit. The watch reads what the cgroup
// holds while the run lasts; when the run comes within a margin of the limit it claims the
// run's end (claimRunEnd) and calls the memory hook, which ends the run with its memory
// message, as a run that found no memory would end.

#include <chrono>
#include <cstdint>

#include "core/settings.h"

namespace vorbix {

// The margin below a cgroup's limit at which the run is ended: a sixteenth of the limit, at
// least 32 MiB and at most 256 MiB (the memory the run may still take while the watch waits
// for its turn on a busy machine and while the run's end is written).
uint64_t memoryWatchMargin(uint64_t limit);
// How long the watch sleeps with this much memory left above the margin: the time the run
// would take to fill it at 16 GB/s, from 0.5 ms to 100 ms.
std::chrono::microseconds memoryWatchPause(uint64_t left);
// Whether a cgroup holding held bytes of its limit leaves the run too little.
bool memoryRunsShort(uint64_t held, uint64_t limit);

// Called on the watch's thread once the run's end is claimed; it does not return.
void setMemoryShortHook(void (*hook)());
// Reads the run's memory limits (readRunMemoryLimits) and starts the watch when the process is
// in a cgroup with a memory limit (nothing else); ends it. A run that ends by itself first ends
// the watch. The watch alone reads what the cgroup holds while the run lasts.
void beginMemoryWatch();
void endMemoryWatch();
// The same, ahead of the next run, whose beginMemoryWatch then keeps this watch: for a program
// that loads a library on a thread of its own beside the run, since no thread can be made while
// a library loads.
void beginMemoryWatchAhead();
// The watch of the cgroup given (for tests): the same as beginMemoryWatch with that cgroup.
void beginMemoryWatchOf(const CgroupMemory& cgroup);

}  // namespace vorbix
