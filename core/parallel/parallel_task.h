#pragma once
// The routine a parallel region runs on each of its threads (parallel_region.h), which the pool
// (thread_pool.h) hands to its workers.

#include <cstdint>
#include <functional>

namespace vorbix {

// A task routine. Its argument is the worker's text "KIVO Th", which tasks do not need; its
// result is not read. Called concurrently on every thread of the region.
using ParallelTask = std::function<uint32_t(void* argument)>;

}  // namespace vorbix
