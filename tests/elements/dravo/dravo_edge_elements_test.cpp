// Edge-based Dravo elements: the edge table, and the edge records of two hexahedra that share a
// face and of two quadrilaterals that share an edge, counted by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/face_list.h"
#include "core/store/mdb.h"
#include "element_fixture.h"
#include "elements/dravo/dravo_edge_elements.h"

namespace vorbix::test {
namespace {

using Ints = std::vector<int32_t>;

TEST(DravoEdgeTable, EdgesInEitherDirectionOnceForEachElement) {
  DravoEdgeTable table;
  EXPECT_EQ(table.highestBucket(), -1);
  EXPECT_TRUE(table.insert(7, 3, 1).second);
  EXPECT_TRUE(table.insert(3, 5, 1).second);
  EXPECT_TRUE(table.insert(3, 7, 2).second);
  // The same edge and element from the other end: the entry that was there.
  const auto again = table.insert(3, 7, 1);
  EXPECT_FALSE(again.second);
  EXPECT_EQ((Ints{again.first.smaller, again.first.larger, again.first.element}), (Ints{3, 7, 1}));
  EXPECT_TRUE(table.insert(0, 9, 4).second);
  EXPECT_EQ(table.entryCount(), 4);
  EXPECT_EQ(table.highestBucket(), 3);
  // Sorted by the larger end node; one edge's elements in the order they came.
  Ints bucket;
  for (const DravoEdgeTable::Entry& e : table.bucket(3)) bucket.insert(bucket.end(), {e.larger, e.element});
  EXPECT_EQ(bucket, (Ints{5, 1, 7, 1, 7, 2}));
  EXPECT_TRUE(table.bucket(1).empty());
  EXPECT_TRUE(table.bucket(-1).empty());
  EXPECT_TRUE(table.bucket(500).empty());
  // The buckets reach past the smaller node that made them grow: 3 + 7 / 8 + 20 at the first.
  EXPECT_EQ(table.bucketCount(), 23);
  table.insert(40, 800, 9);
  EXPECT_EQ(table.bucketCount(), 40 + 800 / 8 + 20);
}

class DravoEdgeElements : public ElementTest {
 protected:
  void SetUp() override {
    ElementTest::SetUp();
    analysisLayout().rigidBodyCount = 0;
    largestElementNodeCount() = 0;
  }
  void TearDown() override {
    largestElementNodeCount() = 0;
    ElementTest::TearDown();
  }
  static void node(int32_t n, std::array<double, 3> x) {
    mdbWriteRealRecord(kDbNode, n, x.data(), runState().dimension);
  }
  static void element(int32_t e, int32_t type, const Ints& nodes) {
    Ints record{type};
    record.insert(record.end(), nodes.begin(), nodes.end());
    mdbWriteIntRecord(kDbElement, e, record.data(), static_cast<int32_t>(record.size()));
    const int32_t material = 0;
    mdbWriteIntRecord(kDbElementMaterialtype, e, &material, 1);
  }
  static std::vector<Ints> edgeRecords() {
    std::vector<Ints> out;
    for (int32_t i = 0; i <= mdbLastIndex(kDbDravoEdge, nullptr, 0); ++i) {
      const std::span<const int32_t> r = mdbIntView(kDbDravoEdge, i, 0);
      out.emplace_back(r.begin(), r.end());
    }
    return out;
  }
};

// Unit cube A (nodes 1 to 8, tensor order) and B beside it across x = 1 (nodes 2, 9, 4, 10, 6,
// 11, 8, 12): 12 + 12 - 4 = 20 edges, the four of the shared face with both elements.
TEST_F(DravoEdgeElements, TwoHexahedraSharingAFace) {
  initSchema(3);
  int32_t n = 1;
  for (int32_t k = 0; k <= 1; ++k) {
    for (int32_t j = 0; j <= 1; ++j) {
      for (int32_t i = 0; i <= 1; ++i) node(n++, {double(i), double(j), double(k)});
    }
  }
  node(9, {2, 0, 0});
  node(10, {2, 1, 0});
  node(11, {2, 0, 1});
  node(12, {2, 1, 1});
  element(1, kDbHexa8, {1, 2, 3, 4, 5, 6, 7, 8});
  element(2, kDbHexa8, {2, 9, 4, 10, 6, 11, 8, 12});
  buildDravoEdgeElements();
  const std::vector<Ints> records = edgeRecords();
  ASSERT_EQ(records.size(), 21u);
  EXPECT_TRUE(records[0].empty());  // numbered from 1
  std::set<std::pair<int32_t, int32_t>> edges;
  std::pair<int32_t, int32_t> previous{-1, -1};
  const std::set<std::pair<int32_t, int32_t>> shared = {{2, 4}, {2, 6}, {4, 8}, {6, 8}};
  for (std::size_t i = 1; i < records.size(); ++i) {
    const Ints& r = records[i];
    ASSERT_GE(r.size(), 6u);
    const std::pair<int32_t, int32_t> edge{r[1], r[2]};
    EXPECT_LT(previous, edge) << "records in the order of their end nodes";
    previous = edge;
    edges.insert(edge);
    const int32_t nodeCount = r[r.size() - 2], elementCount = r[r.size() - 1];
    EXPECT_EQ(r[0], 24);
    EXPECT_EQ(r[r.size() - 3], 2);
    EXPECT_EQ(r.size(), static_cast<std::size_t>(1 + nodeCount + elementCount + 3));
    if (shared.count(edge) != 0) {
      EXPECT_EQ(nodeCount, 12) << r[1] << "-" << r[2];
      EXPECT_EQ((Ints{r[r.size() - 5], r[r.size() - 4]}), (Ints{1, 2}));
    } else {
      EXPECT_EQ(nodeCount, 8) << r[1] << "-" << r[2];
      EXPECT_EQ(elementCount, 1);
    }
  }
  // The cube's twelve edges: no diagonal of a face, no node joined to itself.
  EXPECT_EQ(edges.size(), 20u);
  for (const auto& [a, b] : {std::pair{1, 4}, std::pair{2, 3}, std::pair{1, 6}}) EXPECT_EQ(edges.count({a, b}), 0u);
  for (const auto& [a, b] : {std::pair{1, 2}, std::pair{1, 3}, std::pair{3, 4}, std::pair{4, 8}, std::pair{9, 10}}) {
    EXPECT_EQ(edges.count({a, b}), 1u) << a << "-" << b;
  }
  // The edge 2-4 of the shared face: the other nodes of A, then those of B.
  const Ints expected = {24, 2, 4, 1, 3, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2, 2, 12, 2};
  EXPECT_NE(std::find(records.begin(), records.end(), expected), records.end());
  // Averages over the records + 1: (4 x 12 + 16 x 8) / 21 + 1 and (4 x 2 + 16) / 21 + 1.
  EXPECT_NE(windowText().find("Maximum Dravo element size= 12, average=9. Maximum sub-elements=2, average=2\n"),
            std::string::npos)
      << windowText();
  EXPECT_EQ(largestElementNodeCount(), 12);
  // The neighbour tables as buildFaceNeighbourTables leaves them, and the face list freed.
  EXPECT_EQ(elementFaceList().faceCount, 0);
  const std::span<const int32_t> across = mdbIntView(kDbFaceNeighbour, 1, 0);
  ASSERT_EQ(across.size(), 12u);
  EXPECT_EQ(std::count(across.begin(), across.end(), 2), 1);
  EXPECT_TRUE(mdbHasRecord(kDbNodePhysicsFlags, 1, 0));
}

// Two quadrilaterals sharing the edge 2-5 (nodes 1 2 3 / 4 5 6): their sides are the edges.
TEST_F(DravoEdgeElements, TwoQuadrilateralsSharingAnEdge) {
  initSchema(2);
  for (int32_t n = 1; n <= 6; ++n) node(n, {double((n - 1) % 3), double((n - 1) / 3), 0.0});
  element(1, kDbQuad4, {1, 2, 4, 5});
  element(2, kDbQuad4, {2, 3, 5, 6});
  // An earlier record of database 242 is cleared.
  const int32_t stale[3] = {1, 2, 3};
  mdbWriteIntRecord(kDbDravoEdge, 30, stale, 3);
  largestElementNodeCount() = 20;
  buildDravoEdgeElements();
  const std::vector<Ints> records = edgeRecords();
  ASSERT_EQ(records.size(), 8u);
  EXPECT_EQ(records[1], (Ints{24, 1, 2, 4, 5, 1, 2, 4, 1}));
  EXPECT_EQ(records[3], (Ints{24, 2, 3, 5, 6, 2, 2, 4, 1}));
  EXPECT_EQ(records[4], (Ints{24, 2, 5, 1, 4, 3, 6, 1, 2, 2, 6, 2}));
  // Never lowered.
  EXPECT_EQ(largestElementNodeCount(), 20);
}

}  // namespace
}  // namespace vorbix::test
