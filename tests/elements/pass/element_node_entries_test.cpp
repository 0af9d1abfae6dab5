// The node-by-node list of the element entries of a pass: a node's sums read from it equal, bit
// for bit, the sums a single worker makes adding the elements in element order, and the split of
// the nodes into blocks covers every node once.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "elements/pass/element_node_entries.h"

namespace vorbix::test {
namespace {

// One element's list: per summed node the node and whether recovery values follow.
struct Entry {
  int32_t node;
  bool recovery;
};

constexpr int32_t kU = 3;
constexpr int32_t kV = 2;

// Accumulators of the given element lists, with values that do not add up exactly in any other
// order (so that an order other than the element order shows in the last bits).
class NodeEntriesTest : public ::testing::Test {
 protected:
  void fill(ElementPassAccumulators& acc, int32_t nodes, const std::vector<std::vector<Entry>>& lists, int32_t seed) {
    const std::size_t elements = std::max<std::size_t>(lists.size(), 1);
    acc.nodes = nodes;
    // Each element's room as long as its own list (rooms of different lengths, one after another).
    std::vector<int64_t> rooms(elements + 1, 0);
    for (std::size_t e = 0; e < lists.size(); ++e) rooms[e + 1] = rooms[e] + static_cast<int64_t>(lists[e].size());
    if (acc.elementNodeCount.size() != elements || acc.elementRoomStart != rooms) {
      acc.elementRoomStart = rooms;
      acc.valuesPerRoom = 2 * kU + kV;
      acc.elementNodes.assign(2 * static_cast<std::size_t>(rooms.back()) + 1, 0);
      acc.elementValues.assign(static_cast<std::size_t>(rooms.back()) * acc.valuesPerRoom + 1, 0.0);
      acc.elementNodeCount.assign(elements, 0);
    }
    for (std::size_t e = 0; e < lists.size(); ++e) {
      int32_t* words = acc.elementNodes.data() + 2 * static_cast<std::size_t>(acc.elementRoomStart[e]);
      double* values = acc.elementValues.data() + static_cast<std::size_t>(acc.elementRoomStart[e]) * acc.valuesPerRoom;
      for (const Entry& entry : lists[e]) {
        *words++ = entry.node;
        *words++ = entry.recovery ? 1 : 0;
        const int32_t width = 2 * kU + (entry.recovery ? kV : 0);
        for (int32_t k = 0; k < width; ++k) {
          const double x = static_cast<double>((seed + 7 * static_cast<int32_t>(e) + 3 * entry.node + k) % 23) - 11.0;
          *values++ = x * (1.0 + 1e-16 * (1 + k)) / 3.0 + (k % 2 == 0 ? 1e15 : -1e-15);
        }
      }
      acc.elementNodeCount[e] = static_cast<int32_t>(lists[e].size());
    }
  }

  // The sums of one worker adding the elements in element order into a cleared slot.
  static void slotSums(const ElementPassAccumulators& acc, int32_t elements, std::vector<int32_t>& counts,
                       std::vector<double>& residual, std::vector<double>& diagonal, std::vector<double>& recovery) {
    const auto n = static_cast<std::size_t>(acc.nodes);
    counts.assign(n, 0);
    residual.assign(n * kU, 0.0);
    diagonal.assign(n * kU, 0.0);
    recovery.assign(n * kV, 0.0);
    for (int32_t e = 0; e < elements; ++e) {
      const int32_t* words = acc.elementNodes.data() + 2 * static_cast<std::size_t>(acc.elementRoomStart[static_cast<std::size_t>(e)]);
      const double* values =
          acc.elementValues.data() + static_cast<std::size_t>(acc.elementRoomStart[static_cast<std::size_t>(e)]) * acc.valuesPerRoom;
      for (int32_t j = 0; j < acc.elementNodeCount[static_cast<std::size_t>(e)]; ++j, words += 2) {
        const auto node = static_cast<std::size_t>(words[0]);
        counts[node] += 1;
        for (int32_t k = 0; k < kU; ++k) {
          residual[node * kU + k] += values[k];
          diagonal[node * kU + k] += values[kU + k];
        }
        if (words[1] != 0) {
          for (int32_t k = 0; k < kV; ++k) recovery[node * kV + k] += values[2 * kU + k];
        }
        values += 2 * kU + (words[1] != 0 ? kV : 0);
      }
    }
  }

  // Every node's sums from the list equal the single worker's, bit for bit.
  static void expectSlotSums(const ElementPassAccumulators& acc, int32_t elements) {
    std::vector<int32_t> counts;
    std::vector<double> residual, diagonal, recovery;
    slotSums(acc, elements, counts, residual, diagonal, recovery);
    for (int32_t node = 0; node < acc.nodes; ++node) {
      double r[kU], d[kU], v[kV];
      const int32_t count = sumNodeEntries(acc, node, kU, kV, true, r, d, v);
      const auto at = static_cast<std::size_t>(node);
      EXPECT_EQ(count, counts[at]) << node;
      EXPECT_EQ(std::memcmp(r, residual.data() + at * kU, sizeof r), 0) << node;
      EXPECT_EQ(std::memcmp(d, diagonal.data() + at * kU, sizeof d), 0) << node;
      EXPECT_EQ(std::memcmp(v, recovery.data() + at * kV, sizeof v), 0) << node;
    }
  }
};

TEST_F(NodeEntriesTest, NodeSumsAreTheSingleWorkersBitForBit) {
  struct Case {
    const char* name;
    int32_t nodes;
    std::vector<std::vector<Entry>> lists;
  };
  const std::vector<Case> cases = {
      {"one element", 4, {{{0, true}, {1, true}, {2, false}, {3, true}}}},
      {"one element, nodes it does not use", 9, {{{7, true}, {2, true}}}},
      {"every element on one node", 3,
       {{{1, true}, {0, false}}, {{1, true}}, {{2, true}, {1, false}}, {{1, true}}, {{1, false}, {0, true}}}},
      {"a node twice in one element", 3, {{{0, true}, {2, true}, {0, true}}, {{2, false}, {2, true}}}},
      {"elements without entries", 5, {{}, {{4, true}, {3, true}}, {}, {}, {{3, true}, {0, false}}, {}}},
      {"more nodes than entries", 40, {{{39, true}}, {{0, true}}, {{20, false}, {39, true}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElementPassAccumulators acc;
    fill(acc, c.nodes, c.lists, 5);
    buildNodeEntries(acc, static_cast<int32_t>(c.lists.size()) - 1, kU, kV);
    ASSERT_TRUE(acc.nodeEntriesValid);
    expectSlotSums(acc, static_cast<int32_t>(c.lists.size()));
  }
}

// Lists built anew after an element's list changed (same lengths, nodes in another order) give the
// new sums; the recovery values without the flag are left alone.
TEST_F(NodeEntriesTest, ListsBuiltAgainFollowTheElements) {
  ElementPassAccumulators acc;
  fill(acc, 6, {{{0, true}, {1, true}, {2, true}}, {{2, true}, {3, false}, {4, true}}, {{4, true}, {5, true}, {0, false}}}, 1);
  buildNodeEntries(acc, 2, kU, kV);
  expectSlotSums(acc, 3);
  fill(acc, 6, {{{0, true}, {1, true}, {2, true}}, {{4, true}, {3, false}, {2, true}}, {{4, true}, {5, true}, {0, false}}}, 2);
  buildNodeEntries(acc, 2, kU, kV);
  expectSlotSums(acc, 3);

  double r[kU], d[kU], v[kV] = {7.0, 7.0};
  EXPECT_EQ(sumNodeEntries(acc, 3, kU, kV, false, r, d, v), 1);
  EXPECT_EQ(v[0], 7.0);
}

TEST_F(NodeEntriesTest, BlocksCoverEveryNodeOnceWithWorkSpreadEvenly) {
  ElementPassAccumulators acc;
  // Nodes 0 .. 99, of which 10 .. 19 carry nearly all entries.
  std::vector<std::vector<Entry>> lists;
  for (int32_t e = 0; e < 60; ++e) lists.push_back({{10 + e % 10, false}, {10 + (e + 3) % 10, false}, {e + 40, false}});
  fill(acc, 100, lists, 0);
  buildNodeEntries(acc, 59, kU, kV);
  for (const int32_t blocks : {1, 3, 8, 64, 100, 1000}) {
    SCOPED_TRACE(blocks);
    const std::vector<int32_t> bounds = balancedNodeBlocks(acc, blocks, 8);
    ASSERT_GE(bounds.size(), 2u);
    EXPECT_LE(static_cast<int32_t>(bounds.size()) - 1, blocks);
    EXPECT_EQ(bounds.front(), 0);
    EXPECT_EQ(bounds.back(), 100);
    for (std::size_t b = 1; b < bounds.size(); ++b) EXPECT_LT(bounds[b - 1], bounds[b]);
    if (blocks == 8) {
      // A block of the ten busy nodes holds at most a few of them: no block carries much more than
      // its share of the 8 x 180 + 100 units of work.
      const auto work = [&](int32_t n) { return 8 * acc.nodeEntryStart[static_cast<std::size_t>(n)] + n; };
      for (std::size_t b = 1; b < bounds.size(); ++b) EXPECT_LE(work(bounds[b]) - work(bounds[b - 1]), 1540 / 8 + 8 * 12 + 1);
    }
  }
  ElementPassAccumulators empty;
  EXPECT_EQ(balancedNodeBlocks(empty, 8, 8), std::vector<int32_t>{0});
}

}  // namespace
}  // namespace vorbix::test
