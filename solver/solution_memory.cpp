#include "solver/solution_memory.h"
#include "solver/element_pass_hooks.h"

#include <malloc.h>

#include <algorithm>

#include "core/store/buffer_memory.h"
#include "core/store/fdb.h"

namespace vorbix {

namespace {

// Below this the memory is not worth giving back: the pass after the solution would make the
// accumulators again (and fault their pages in), the pages would be written to the scratch file
// and read back, which costs a small run more than the factorisation gains from the memory.
constexpr int64_t kWorthReleasingBytes = int64_t{64} << 20;

}  // namespace

void releasePassBuffersForSolution() {
  const ElementPassHooks& hooks = elementPassHooks();
  if (hooks.accumulatorBytes != nullptr && hooks.accumulatorBytes() <= kWorthReleasingBytes) return;
  hooks.releaseAccumulators();
  ::malloc_trim(0);
}

int32_t releaseStorePagesForSolution() {
  // Records that fit the memory the store starts with, or a small multiple, stay: a small run
  // writes no scratch file.
  if (fdbTotalUsedBytes() <= std::max(bufferMemoryConfig().defaultBytes, kWorthReleasingBytes)) return 0;
  return pageOutBufferFrames();
}

}  // namespace vorbix
