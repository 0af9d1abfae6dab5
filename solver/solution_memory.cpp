#include "solver/solution_memory.h"
#include "solver/element_pass_hooks.h"

#include <malloc.h>

#include "core/store/buffer_memory.h"
#include "core/store/fdb.h"

namespace vorbix {

void releasePassBuffersForSolution() {
  elementPassHooks().releaseAccumulators();
  ::malloc_trim(0);
}

int32_t releaseStorePagesForSolution() {
  // Records that fit the memory the store starts with stay: a small run writes no scratch file.
  if (fdbTotalUsedBytes() <= bufferMemoryConfig().defaultBytes) return 0;
  return pageOutBufferFrames();
}

}  // namespace vorbix
