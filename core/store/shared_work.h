#pragma once
// Work of the record stores shared out to the run's worker pool: items that are independent of
// each other and write disjoint memory, so that what the items leave behind is the same whatever
// thread runs which item, and the same as when they run one after the other.

#include <cstdint>
#include <functional>

namespace vorbix {

// Whether the pool can take store work now: the run's pool exists with two or more workers, no
// parallel region runs and no progress range is open. The stores never make a pool themselves.
bool storePoolAvailable();

// Runs item(0) .. item(count - 1): on the pool when it is available and there are two items or
// more, else in order on the calling thread. An item may not use the record stores' lock. A worker
// is woken for every itemsPerThread items (the items are too small to pay for one each); with
// fewer than twice that many they run on the calling thread.
void forEachStoreItem(int32_t count, const std::function<void(int32_t)>& item, int32_t itemsPerThread = 1);

}  // namespace vorbix
