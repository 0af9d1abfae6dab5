/*
 * Runs a count of independent items either inline or on the run's worker pool. storePoolAvailable
 * reads the run state and the pool, and forEachStoreItem sizes the thread count with
 * threadsForWork, falling back to a plain loop when that gives fewer than two threads or the pool
 * is not free.
 */
#include "core/store/shared_work.h"

#include "core/parallel/parallel_region.h"
#include "core/parallel/progress.h"
#include "core/parallel/thread_pool.h"
#include "core/run_state.h"

namespace vorbix {

bool storePoolAvailable() {
  const RunState& state = runState();
  // A region of one thread leaves the flag at 0 but its status above it.
  return state.regionFlag.load() == 0 && state.regionStatus.load() == 0 && threadSettingsRead() && threadPoolSize() > 1 &&
         state.workerThreadSetting > 1 && !progressRunning();
}

void forEachStoreItem(int32_t count, const std::function<void(int32_t)>& item, int32_t itemsPerThread) {
  if (count <= 0) return;
  const int32_t threads = threadsForWork(count, itemsPerThread, runState().workerThreadSetting);
  // Any one of these three sends the work to a plain in-order loop on the calling thread.
  if (count < 2 || threads < 2 || !storePoolAvailable()) {
    for (int32_t i = 0; i < count; ++i) item(i);
    return;
  }
  const int32_t last = count - 1;
  runParallel(
      [&](void*) -> uint32_t {
        int32_t i = 0;
        while (nextParallelIndex(&i), i <= last) item(i);
        return 0;
      },
      threads, 0, last, last);
}

}  // namespace vorbix
