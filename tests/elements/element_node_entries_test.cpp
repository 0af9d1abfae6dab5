// The node-by-node list of the element entries of a pass: a node's sums read from it equal, bit
// for bit, the sums a single worker makes adding the elements in element order, and the split of
// the nodes into blocks covers every node once.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "elements/element_node_entries.h"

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
  // Each entry's values are made by value(e, node, k) (k < 2 kU + kV: residual, diagonal, recovery)
  // and kept in dense as the single worker adds them; the default differs in its last bits from
  // one place to the next.
  using ValueOf = double (*)(int32_t seed, int32_t e, int32_t node, int32_t k);
  static double mixedValue(int32_t seed, int32_t e, int32_t node, int32_t k) {
    const double x = static_cast<double>((seed + 7 * e + 3 * node + k) % 23) - 11.0;
    return x * (1.0 + 1e-16 * (1 + k)) / 3.0 + (k % 2 == 0 ? 1e15 : -1e-15);
  }

  void fill(ElementPassAccumulators& acc, int32_t nodes, const std::vector<std::vector<Entry>>& lists, int32_t seed,
            ValueOf value = mixedValue) {
    std::size_t longest = 1;
    for (const auto& list : lists) longest = std::max(longest, list.size());
    const std::size_t elements = std::max<std::size_t>(lists.size(), 1);
    acc.nodes = nodes;
    acc.nodeStride = 2 * longest;
    acc.valueStride = longest * nodeEntryWidth(kU, kV);
    if (acc.elementNodeCount.size() != elements) {
      acc.elementNodes.assign(elements * acc.nodeStride, 0);
      acc.elementValues.assign(elements * acc.valueStride, 0.0);
      acc.elementNodeCount.assign(elements, 0);
    }
    dense_.assign(lists.size(), {});
    for (std::size_t e = 0; e < lists.size(); ++e) {
      int32_t* words = acc.elementNodes.data() + e * acc.nodeStride;
      double* values = acc.elementValues.data() + e * acc.valueStride;
      for (const Entry& entry : lists[e]) {
        *words++ = entry.node;
        *words++ = entry.recovery ? 1 : 0;
        const auto first = dense_[e].size();
        for (int32_t k = 0; k < 2 * kU + kV; ++k) dense_[e].push_back(value(seed, static_cast<int32_t>(e), entry.node, k));
        const double* own = dense_[e].data() + first;
        writeNodeEntryValues(values, kU, kV, own, own + kU, entry.recovery ? own + 2 * kU : nullptr);
        values += nodeEntryWidth(kU, entry.recovery ? kV : 0);
      }
      acc.elementNodeCount[e] = static_cast<int32_t>(lists[e].size());
    }
  }

  // The sums of one worker adding the elements' dense values in element order into a cleared slot.
  void slotSums(const ElementPassAccumulators& acc, int32_t elements, std::vector<int32_t>& counts,
                std::vector<double>& residual, std::vector<double>& diagonal, std::vector<double>& recovery) const {
    const auto n = static_cast<std::size_t>(acc.nodes);
    counts.assign(n, 0);
    residual.assign(n * kU, 0.0);
    diagonal.assign(n * kU, 0.0);
    recovery.assign(n * kV, 0.0);
    for (int32_t e = 0; e < elements; ++e) {
      const int32_t* words = acc.elementNodes.data() + static_cast<std::size_t>(e) * acc.nodeStride;
      const double* values = dense_[static_cast<std::size_t>(e)].data();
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
        values += 2 * kU + kV;
      }
    }
  }

  // Every node's sums from the list equal the single worker's, bit for bit.
  void expectSlotSums(const ElementPassAccumulators& acc, int32_t elements) const {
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

 private:
  std::vector<std::vector<double>> dense_;  // per element, 2 kU + kV values per entry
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

// Zeros are not kept in an entry; the sums are still those of adding every value, also in the
// sign of a zero: a node whose values are all -0.0, or +0.0 and -0.0 mixed, sums to +0.0 as the
// single worker's does, and a NaN or an infinity is kept.
TEST_F(NodeEntriesTest, ZerosLeftOutGiveTheSameSumsSignOfZeroIncluded) {
  struct Case {
    const char* name;
    ValueOf value;
  };
  const std::vector<Case> cases = {
      {"all +0.0", [](int32_t, int32_t, int32_t, int32_t) { return 0.0; }},
      {"all -0.0", [](int32_t, int32_t, int32_t, int32_t) { return -0.0; }},
      {"+0.0 and -0.0 by element",
       [](int32_t, int32_t e, int32_t, int32_t k) { return (e + k) % 2 == 0 ? -0.0 : 0.0; }},
      {"-0.0 between values that cancel",
       [](int32_t, int32_t e, int32_t node, int32_t k) {
         return (e + node + k) % 3 == 0 ? -0.0 : ((e % 2 == 0) ? 1.0 : -1.0) * (0.1 + k);
       }},
      {"sparse, like a stiffness with few equations",
       [](int32_t seed, int32_t e, int32_t node, int32_t k) { return k % kU == 1 ? mixedValue(seed, e, node, k) : 0.0; }},
      {"NaN and infinity among zeros",
       [](int32_t, int32_t e, int32_t node, int32_t k) {
         if (e == 1 && node == 2 && k == 0) return std::numeric_limits<double>::quiet_NaN();
         if (e == 2 && k == kU) return -std::numeric_limits<double>::infinity();
         return (k + node) % 2 == 0 ? -0.0 : 0.0;
       }},
  };
  const std::vector<std::vector<Entry>> lists = {
      {{0, true}, {1, false}, {2, true}}, {{2, true}, {1, true}}, {{1, false}, {2, false}, {0, true}}, {{0, true}, {2, true}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElementPassAccumulators acc;
    fill(acc, 3, lists, 4, c.value);
    buildNodeEntries(acc, static_cast<int32_t>(lists.size()) - 1, kU, kV);
    expectSlotSums(acc, static_cast<int32_t>(lists.size()));
  }
  // An entry of zeros writes its two words of bits only (and the recovery values it carries).
  const double zeros[kU] = {0.0, -0.0, 0.0};
  const double recovery[kV] = {-0.0, 2.0};
  double out[nodeEntryWidth(kU, kV)];
  EXPECT_EQ(writeNodeEntryValues(out, kU, kV, zeros, zeros, nullptr), out + 2);
  EXPECT_EQ(writeNodeEntryValues(out, kU, kV, zeros, zeros, recovery), out + 2 + kV);
  EXPECT_EQ(std::memcmp(out + 2, recovery, sizeof recovery), 0);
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
