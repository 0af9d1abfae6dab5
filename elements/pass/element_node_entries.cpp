#include "elements/pass/element_node_entries.h"

#include <algorithm>

#include "core/fatal.h"
#include "core/message_sink.h"
#include "elements/simd/double_pair.h"

namespace vorbix {

void buildNodeEntries(ElementPassAccumulators& acc, int32_t highestElement, int32_t U, int32_t V) {
  acc.nodeEntriesValid = false;
  const auto nodes = static_cast<std::size_t>(std::max(acc.nodes, 0));
  const auto elements = static_cast<std::size_t>(std::max(highestElement + 1, 0));
  if (elements > acc.elementNodeCount.size()) fatalExit(99);
  if (acc.nodeEntryStart.size() != nodes + 1) {
    acc.nodeEntryStart.assign(nodes + 1, 0);
  } else {
    std::fill_n(acc.nodeEntryStart.data(), nodes + 1, int64_t{0});
  }
  int64_t* start = acc.nodeEntryStart.data();
  // Entries per node, at start[node + 1].
  std::size_t total = 0;
  if (acc.elementRoomStart.size() < elements + 1) fatalExit(99);
  for (std::size_t e = 0; e < elements; ++e) {
    const int32_t count = acc.elementNodeCount[e];
    const int32_t* words = acc.elementNodes.data() + 2 * static_cast<std::size_t>(acc.elementRoomStart[e]);
    for (int32_t j = 0; j < count; ++j, words += 2) {
      if (words[0] < 0 || static_cast<std::size_t>(words[0]) >= nodes) {
        logIntValue("Error! Node out of range in the element pass sums, element=", static_cast<int32_t>(e));
        fatalExit(99);
      }
      ++start[static_cast<std::size_t>(words[0]) + 1];
    }
    total += static_cast<std::size_t>(std::max(count, 0));
  }
  for (std::size_t n = 0; n < nodes; ++n) start[n + 1] += start[n];
  if (acc.nodeEntries.size() < total) acc.nodeEntries.assign(total, 0);
  // Each node's entries in element order: the next free place of every node walks up from its start.
  std::vector<int64_t> next(start, start + nodes);
  const auto u = static_cast<std::size_t>(U);
  const auto v = static_cast<std::size_t>(V);
  for (std::size_t e = 0; e < elements; ++e) {
    const int32_t count = acc.elementNodeCount[e];
    const int32_t* words = acc.elementNodes.data() + 2 * static_cast<std::size_t>(acc.elementRoomStart[e]);
    std::size_t offset = static_cast<std::size_t>(acc.elementRoomStart[e]) * acc.valuesPerRoom;
    for (int32_t j = 0; j < count; ++j, words += 2) {
      const bool recovery = words[1] != 0;
      auto& place = next[static_cast<std::size_t>(words[0])];
      acc.nodeEntries[static_cast<std::size_t>(place++)] = static_cast<int64_t>(2 * offset + (recovery ? 1 : 0));
      offset += 2 * u + (recovery ? v : 0);
    }
  }
  acc.nodeEntriesValid = true;
}

namespace {

// How many nodes ahead sumNodeEntries asks for the entries it will add.
constexpr std::size_t kNodesAhead = 3;

// sums[k] = +0 for the count values, two at a time.
__attribute__((always_inline)) inline void clearSums(double* sums, int32_t count) {
  const DoublePair zeros = {0.0, 0.0};
  int32_t k = 0;
  for (; k + 1 < count; k += 2) storePair(sums + k, zeros);
  if (k < count) sums[k] = 0.0;
}

// sums[k] += values[k] for the count values, two at a time (each sum as one at a time).
__attribute__((always_inline)) inline void addToSums(double* __restrict sums, const double* __restrict values, int32_t count) {
  int32_t k = 0;
  for (; k + 1 < count; k += 2) storePair(sums + k, loadPair(sums + k) + loadPair(values + k));
  if (k < count) sums[k] += values[k];
}

}  // namespace

// The few sums are cleared in place, not through the library's fill.
__attribute__((optimize("no-tree-loop-distribute-patterns"))) int32_t sumNodeEntries(const ElementPassAccumulators& acc, int32_t node, int32_t U, int32_t V, bool recoveryOn,
                       double* residual, double* diagonal, double* recovery, bool continueSums) {
  const auto u = static_cast<std::size_t>(U);
  if (!continueSums) {
    clearSums(residual, U);
    clearSums(diagonal, U);
    if (recoveryOn) clearSums(recovery, V);
  }
  const int64_t first = acc.nodeEntryStart[static_cast<std::size_t>(node)];
  const int64_t end = acc.nodeEntryStart[static_cast<std::size_t>(node) + 1];
  // The entries were mostly written by other workers, and the nodes are summed in order: the
  // entries of a node a few places on are asked for now, so that their transfers overlap with
  // this node's sums instead of stalling the next ones.
  const std::size_t ahead = static_cast<std::size_t>(node) + kNodesAhead;
  if (ahead + 1 < acc.nodeEntryStart.size()) {
    for (int64_t i = acc.nodeEntryStart[ahead]; i < acc.nodeEntryStart[ahead + 1]; ++i) {
      const double* own = acc.elementValues.data() + static_cast<std::size_t>(acc.nodeEntries[static_cast<std::size_t>(i)] >> 1);
      __builtin_prefetch(own);
      __builtin_prefetch(own + 2 * u - 1);
    }
  }
  for (int64_t i = first; i < end; ++i) {
    const int64_t entry = acc.nodeEntries[static_cast<std::size_t>(i)];
    const double* own = acc.elementValues.data() + static_cast<std::size_t>(entry >> 1);
    addToSums(residual, own, U);
    addToSums(diagonal, own + u, U);
    if ((entry & 1) != 0 && recoveryOn) addToSums(recovery, own + 2 * u, V);
  }
  return static_cast<int32_t>(end - first);
}

std::vector<int32_t> balancedNodeBlocks(const ElementPassAccumulators& acc, int32_t blocks, int32_t entryWeight) {
  const int32_t nodes = std::max(acc.nodes, 0);
  std::vector<int32_t> bounds{0};
  if (nodes == 0) return bounds;
  const int64_t* start = acc.nodeEntryStart.data();
  const auto work = [&](int32_t n) { return static_cast<int64_t>(entryWeight) * start[n] + n; };
  const int64_t total = work(nodes);
  const int64_t count = std::clamp<int64_t>(blocks, 1, nodes);
  for (int64_t b = 1; b < count; ++b) {
    const int64_t target = total * b / count;
    // The first node whose work before it reaches the target.
    int32_t low = bounds.back() + 1, high = nodes;
    while (low < high) {
      const int32_t middle = low + (high - low) / 2;
      if (work(middle) >= target) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    if (low < nodes) bounds.push_back(low);
  }
  bounds.push_back(nodes);
  return bounds;
}

}  // namespace vorbix
