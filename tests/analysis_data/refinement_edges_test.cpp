// The coincident-node index and the edge chains of the mesh refinement.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "analysis_data/refinement_edges.h"
#include "checks_fixture.h"

namespace vorbix::test {
namespace {

class RefinementTools : public CheckRun {
 protected:
  void SetUp() override {
    CheckRun::SetUp();
    useDimension(3);
    freeEdgeChains();
  }
  void TearDown() override {
    freeEdgeChains();
    clearCoincidentSearch();
    CheckRun::TearDown();
  }
  // Enters the point as the caller of the refinement does: look it up, make the node when new.
  int32_t nodeAt(int32_t& count, std::array<double, 3> x) {
    int32_t found = -1;
    findOrAddCoincidentNode(count, x.data(), &found, kAddCoincidentNode);
    if (found >= 0) return found;
    ++count;
    int32_t three = 3;
    mdbAccessRecord(kDbNode, count, nullptr, x.data(), &three, 2, kAccessWrite);
    return count;
  }
};

TEST_F(RefinementTools, PointsAtOnePlaceGiveOneNode) {
  node(0, 0, 0, 0);
  node(1, 2, 1, 1);
  int32_t count = 0;
  const int32_t a = nodeAt(count, {0.5, 0.5, 0.5});
  const int32_t b = nodeAt(count, {1.0, 0.5, 0.5});
  const int32_t c = nodeAt(count, {0.5, 0.5, 0.5});
  const int32_t d = nodeAt(count, {1.0, 0.5, 0.5 + 1e-12});
  // Same distance from the centroid (1, 0.5, 0.5), other place: a node of its own.
  const int32_t e = nodeAt(count, {1.5, 0.5, 0.5});
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, a);
  EXPECT_EQ(d, b);
  EXPECT_EQ(e, 3);
  EXPECT_EQ(count, 3);
}

TEST_F(RefinementTools, WithFewerThanTwoOldNodesNoPointMatches) {
  node(0, 1, 1, 1);
  int32_t count = 0;
  nodeAt(count, {0.0, 0.0, 0.0});
  nodeAt(count, {0.0, 0.0, 0.0});
  EXPECT_EQ(nodeCloudBounds().tolerance, 0.0);
  EXPECT_EQ(count, 2);
}

TEST_F(RefinementTools, AManyNodeGridFindsEveryNodeAgain) {
  node(0, 0, 0, 0);
  node(1, 1, 1, 1);
  int32_t count = 0;
  constexpr int kSide = 20;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i <= kSide; ++i) {
      for (int j = 0; j <= kSide; ++j) {
        for (int k = 0; k <= kSide; ++k) {
          const int32_t expected = 1 + (i * (kSide + 1) + j) * (kSide + 1) + k;
          const int32_t n = nodeAt(count, {1.0 * i / kSide, 1.0 * j / kSide, 1.0 * k / kSide});
          ASSERT_EQ(n, expected);
        }
      }
    }
  }
  EXPECT_EQ(count, (kSide + 1) * (kSide + 1) * (kSide + 1));
}

// The chains as sorted lists of sorted node pairs.
std::vector<std::vector<std::pair<int32_t, int32_t>>> chains() {
  std::vector<std::vector<std::pair<int32_t, int32_t>>> out;
  for (const auto& chain : edgeChains()) {
    std::vector<std::pair<int32_t, int32_t>> edges;
    for (const RefinementEdge& e : chain) edges.emplace_back(std::min(e.first, e.second), std::max(e.first, e.second));
    std::sort(edges.begin(), edges.end());
    out.push_back(edges);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(RefinementTools, OppositeEdgesOfQuadrilateralsShareChains) {
  linkFaceEdges(4, 1, 2, 3, 4);
  using C = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(chains(), (std::vector<C>{{{1, 2}, {3, 4}}, {{1, 4}, {2, 3}}}));
  // A second face sharing edge (2, 3): its opposite edge (5, 6) joins that chain.
  linkFaceEdges(4, 2, 5, 6, 3);
  EXPECT_EQ(chains(), (std::vector<C>{{{1, 2}, {3, 4}}, {{1, 4}, {2, 3}, {5, 6}}, {{2, 5}, {3, 6}}}));
  // A face that links (1, 2) with (5, 6) merges the two chains.
  linkFaceEdges(4, 1, 2, 5, 6);
  const auto all = chains();
  EXPECT_EQ(all.size(), 2u);
}

TEST_F(RefinementTools, ADegenerateFaceIsATriangleOfOneChain) {
  linkFaceEdges(4, 1, 1, 2, 3);
  using C = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(chains(), (std::vector<C>{{{1, 2}, {1, 3}, {2, 3}}}));
}

TEST_F(RefinementTools, ARemovedEdgeLeavesTheListAndItsChain) {
  using C = std::vector<std::pair<int32_t, int32_t>>;
  linkFaceEdges(4, 1, 2, 3, 4);
  linkFaceEdges(4, 2, 5, 6, 3);
  // Given in either direction; its chain keeps the other edges in their order.
  EXPECT_TRUE(removeEdge(3, 2));
  EXPECT_EQ(findEdge(2, 3), nullptr);
  EXPECT_EQ(chains(), (std::vector<C>{{{1, 2}, {3, 4}}, {{1, 4}, {5, 6}}, {{2, 5}, {3, 6}}}));
  EXPECT_FALSE(removeEdge(2, 3));
  EXPECT_FALSE(removeEdge(1, 6));
  // The last edges of a chain take the chain with them; the edges left keep their addresses.
  RefinementEdge* kept = findEdge(2, 5);
  EXPECT_TRUE(removeEdge(1, 2));
  EXPECT_TRUE(removeEdge(4, 3));
  EXPECT_EQ(chains(), (std::vector<C>{{{1, 4}, {5, 6}}, {{2, 5}, {3, 6}}}));
  EXPECT_EQ(findEdge(5, 2), kept);
  // A removed edge made again is new, in no chain, at level 1.
  bool created = false;
  const RefinementEdge* again = findOrAddEdge(2, 1, &created);
  EXPECT_TRUE(created);
  EXPECT_EQ(again->chain, -1);
  EXPECT_EQ(again->level, 1);
}

TEST_F(RefinementTools, ChainLevelsFollowTheNodeLevelsUpToTheCap) {
  linkFaceEdges(4, 1, 2, 3, 4);
  std::vector<int32_t> levels = {0, 2, 3, 9, 9};
  int32_t highest = 0;
  assignChainLevels(levels, &highest, 4);
  // (1, 2): 2.5 -> 2, (3, 4): 9 capped at 4 -> chain level 4; (2, 3) 3, (4, 1) 5 -> 4.
  for (const auto& chain : edgeChains()) {
    for (const RefinementEdge& e : chain) EXPECT_EQ(e.level, 4);
  }
  EXPECT_EQ(highest, 4);
  freeEdgeChains();
  linkFaceEdges(4, 1, 2, 3, 4);
  levels = {0, 2, 3, 2, 3};
  assignChainLevels(levels, &highest, 4);
  EXPECT_EQ(findEdge(2, 1)->level, 2);
  EXPECT_EQ(findEdge(2, 3)->level, 2);
  // A chain with an edge of a triangular face gets level 2 whatever its nodes say.
  freeEdgeChains();
  linkFaceEdges(3, 1, 2, 3, 3);
  levels = {0, 5, 5, 5};
  assignChainLevels(levels, &highest, 5);
  EXPECT_EQ(findEdge(1, 2)->level, 2);
  EXPECT_EQ(findEdge(3, 1)->level, 2);
  EXPECT_EQ(highest, 2);
}

}  // namespace
}  // namespace vorbix::test
