// Geometry items after a refinement and after a renumbering for a small profile.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis_data/refined_mesh.h"
#include "analysis_data/refinement_edges.h"
#include "analysis_data/refinement_geometry.h"
#include "checks_fixture.h"

namespace vorbix::test {
namespace {

class RefinementGeometry : public CheckRun {
 protected:
  void TearDown() override {
    clearCoincidentSearch();
    CheckRun::TearDown();
  }
  static Ints record(int32_t database, int32_t index, int32_t version) {
    const std::span<const int32_t> r = mdbIntView(database, index, version);
    return {r.begin(), r.end()};
  }
  // Coordinate c of node n in a version; NaN when the node has no such record or coordinate.
  static double coordinate(int32_t n, std::size_t c, int32_t version) {
    const std::span<const double> x = mdbRealView(kDbNode, n, version);
    return c < x.size() ? x[c] : std::nan("");
  }
  static void list(int32_t database, int32_t index, const Ints& values) {
    mdbWriteIntRecord(database, index, values.data(), static_cast<int32_t>(values.size()));
  }
  // An n x m grid of quad4 on [0, n] x [0, m], nodes and elements from 1 row by row.
  static void quadGrid(int32_t n, int32_t m) {
    for (int32_t j = 0; j <= m; ++j) {
      for (int32_t i = 0; i <= n; ++i) node(1 + j * (n + 1) + i, i, j);
    }
    for (int32_t j = 0; j < m; ++j) {
      for (int32_t i = 0; i < n; ++i) {
        const int32_t a = 1 + j * (n + 1) + i;
        element(1 + j * n + i, kDbQuad4, {a, a + 1, a + n + 1, a + n + 2});
      }
    }
  }
  static void refine(int32_t h) {
    RefinementPlan plan;
    plan.divisions[0] = plan.divisions[1] = plan.divisions[2] = h;
    RefinedMeshCounters counters;
    buildRefinedMesh(plan, 2, counters);
  }
};

TEST_F(RefinementGeometry, FaceItemOfOneQuadListsItsFourChildrenAndNineNodes) {
  useDimension(2);
  quadGrid(2, 1);
  list(kDbFaceelement, 1, {2});
  list(kDbBcGeometry, 0, {0, 2, 7, 5, 3, 3});
  list(kDbFacenode, 4, {1, 3});  // a group given by its nodes alone
  refine(2);
  updateGeometryAfterRefinement(2);
  const Ints children = record(kDbFaceelement, 1, 2);
  EXPECT_EQ(children, (Ints{5, 6, 7, 8}));
  Ints nodes = record(kDbFacenode, 1, 2);
  EXPECT_EQ(nodes.size(), 9u);
  const Ints byNodes = record(kDbFacenode, 4, 2);
  ASSERT_EQ(byNodes.size(), 2u);
  EXPECT_DOUBLE_EQ(coordinate(byNodes[1], 0, 2), 2.0);
  // bc_geometry: element 2 -> its four children; code 7 kept; node 3 (2, 0) -> the new node there.
  const Ints items = record(kDbBcGeometry, 0, 2);
  ASSERT_EQ(items.size(), 12u);
  EXPECT_EQ(items[0], 0);
  EXPECT_EQ(items[1], 5);
  EXPECT_EQ((Ints{items[8], items[9]}), (Ints{7, 5}));
  EXPECT_EQ(items[10], 3);
  const std::span<const double> x = mdbRealView(kDbNode, items[11], 2);
  ASSERT_GE(x.size(), 2u);
  EXPECT_DOUBLE_EQ(x[0], 2.0);
  EXPECT_DOUBLE_EQ(x[1], 0.0);
}

TEST_F(RefinementGeometry, EdgeOfAQuadDividedThreeTimesGoesToTheChildrenAlongIt) {
  useDimension(2);
  quadGrid(1, 1);
  // Side 1 of the quad: its nodes 1 and 3 of the tensor order (x = 1).
  list(kDbEdgeelside, 1, {1, 2, 4, 1});
  list(kDbVertexnode, 1, {4});
  refine(3);
  updateGeometryAfterRefinement(2);
  const Ints quads = record(kDbEdgeelside, 1, 2);
  ASSERT_EQ(quads.size(), 12u);
  EXPECT_EQ((Ints{quads[0], quads[4], quads[8]}), (Ints{3, 6, 9}));  // children 2, 5, 8 of 1..9
  for (std::size_t k = 0; k < 12; k += 4) {
    EXPECT_LT(quads[k + 1], quads[k + 2]);
    EXPECT_EQ(quads[k + 3], 1);
    for (int32_t n : {quads[k + 1], quads[k + 2]}) EXPECT_DOUBLE_EQ(coordinate(n, 0, 2), 1.0);
  }
  EXPECT_EQ(record(kDbEdgenode, 1, 2).size(), 4u);
  const Ints vertex = record(kDbVertexnode, 1, 2);
  ASSERT_EQ(vertex.size(), 1u);
  EXPECT_DOUBLE_EQ(coordinate(vertex[0], 1, 2), 1.0);
}

TEST_F(RefinementGeometry, HexaFaceGoesToTheChildrenOnIt) {
  int32_t divisions[3] = {2, 2, 2};
  EXPECT_EQ(childrenOnSide(kDbHexa8, divisions, 8, 4, false), (Ints{0, 1, 2, 3}));
  EXPECT_EQ(childrenOnSide(kDbHexa8, divisions, 8, 1, false), (Ints{1, 3, 5, 7}));
  EXPECT_EQ(childrenOnSide(kDbHexa8, divisions, 8, 9, true), (Ints{1, 5}));
  EXPECT_EQ(childrenOnSide(kDbHexa8, divisions, 8, 6, true), (Ints{6, 7}));
  int32_t none[3] = {0, 0, 0};
  EXPECT_EQ(childrenOnSide(kDbTetra4, none, 8, 3, false), (Ints{1, 2, 3, 7}));
  EXPECT_EQ(childrenOnSide(kDbTri3, none, 4, 2, true), (Ints{0, 2}));
  EXPECT_EQ(childrenOnSide(kDbTri3, none, 1, 2, true), (Ints{0}));
}

TEST_F(RefinementGeometry, RenumberingMovesNodesElementsAndGroups) {
  useDimension(2);
  // A strip of eight quads, the bottom row numbered before the top row (a wide profile) and the
  // elements in a scrambled order.
  constexpr int32_t kLength = 8;
  const auto at = [](int32_t x, int32_t y) { return 1 + y * (kLength + 1) + x; };
  for (int32_t y = 0; y <= 1; ++y) {
    for (int32_t x = 0; x <= kLength; ++x) node(at(x, y), x, y);
  }
  const int32_t elementAt[kLength] = {5, 2, 8, 1, 7, 3, 6, 4};
  for (int32_t i = 0; i < kLength; ++i) {
    element(elementAt[i], kDbQuad4, {at(i, 0), at(i + 1, 0), at(i, 1), at(i + 1, 1)});
  }
  list(kDbBodyelement, 1, {1, 2, 3, 4, 5, 6, 7, 8});
  list(kDbFacenode, 1, {at(kLength, 0), at(kLength, 1)});
  list(kDbEdgeelside, 1, {elementAt[kLength - 1], at(kLength, 0), at(kLength, 1), 1});
  list(kDbBcGeometry, 0, {3, at(0, 0), 0, elementAt[0], 7, 9});
  ASSERT_EQ(renumberMeshForProfile(), 1);
  // Every element still joins the same places; the groups name the same places.
  const auto x = [](int32_t n) { return coordinate(n, 0, 0); };
  const auto y = [](int32_t n) { return coordinate(n, 1, 0); };
  int32_t last = -1;
  mdbLastIndex(kDbElement, &last, 0);
  EXPECT_EQ(last, kLength);
  bool moved = false;
  for (int32_t e = 1; e <= kLength; ++e) {
    const Ints r = record(kDbElement, e, 0);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_DOUBLE_EQ(x(r[2]) - x(r[1]), 1.0);
    EXPECT_DOUBLE_EQ(y(r[3]) - y(r[1]), 1.0);
    moved = moved || x(r[1]) != elementAt[0] - 1;
  }
  EXPECT_TRUE(moved);
  // The new numbering is banded: neighbours along the strip differ by a few numbers.
  for (int32_t e = 1; e <= kLength; ++e) {
    const Ints r = record(kDbElement, e, 0);
    EXPECT_LE(*std::max_element(r.begin() + 1, r.end()) - *std::min_element(r.begin() + 1, r.end()), 4);
  }
  const Ints face = record(kDbFacenode, 1, 0);
  ASSERT_EQ(face.size(), 2u);
  EXPECT_DOUBLE_EQ(x(face[0]), kLength);
  EXPECT_DOUBLE_EQ(x(face[1]), kLength);
  const Ints edge = record(kDbEdgeelside, 1, 0);
  ASSERT_EQ(edge.size(), 4u);
  EXPECT_DOUBLE_EQ(x(record(kDbElement, edge[0], 0).at(2)), kLength);
  EXPECT_DOUBLE_EQ(x(edge[1]), kLength);
  const Ints items = record(kDbBcGeometry, 0, 0);
  ASSERT_EQ(items.size(), 6u);
  EXPECT_DOUBLE_EQ(x(items[1]), 0.0);
  EXPECT_DOUBLE_EQ(x(record(kDbElement, items[3], 0).at(1)), 0.0);
  EXPECT_EQ((Ints{items[4], items[5]}), (Ints{7, 9}));
  EXPECT_TRUE(mdbHasRecord(kDbElementMaterialtype, 1, 0));
}

TEST_F(RefinementGeometry, RenumberingWithAnUnusedNodeChangesNothing) {
  useDimension(2);
  quadGrid(3, 1);
  node(20, 9, 9);
  const Ints before = record(kDbElement, 1, 0);
  EXPECT_EQ(renumberMeshForProfile(), 0);
  EXPECT_EQ(record(kDbElement, 1, 0), before);
}

// Two quads (elements 1, 2 over nodes 1 to 6) with groups and items that name element 2 and
// node 3 among others.
class MeshEditing : public RefinementGeometry {
 protected:
  void SetUp() override {
    RefinementGeometry::SetUp();
    useDimension(2);
    quadGrid(2, 1);
    const int32_t material = 4;
    mdbWriteIntRecord(kDbElementmaterial, 2, &material, 1);
    list(kDbBodyelement, 0, {1, 2});
    list(kDbFaceelement, 1, {2});
    list(kDbLineelement, 0, {2});
    list(kDbFaceelface, 0, {1, 0, 2, 1});
    list(kDbEdgeelside, 0, {2, 2, 3, 0, 1, 1, 2, 0});
    list(kDbFacenode, 0, {1, 3, 5});
    list(kDbEdgenode, 0, {3});
    list(kDbLinenode, 0, {3, 4});
    list(kDbVertexnode, 0, {3});
    // element 2, face (2, 1), edge (2, 2, 3, 1), node 5, code 7, element 1 | node 3, edge (1, 1, 2, 0), node 4
    list(kDbBcGeometry, 0, {0, 2, 1, 2, 1, 2, 2, 2, 3, 1, 3, 5, 7, 5, 0, 1});
    list(kDbBcGeometry, 1, {3, 3, 2, 1, 1, 2, 0, 3, 4});
    // A code that is not recognised ends the walk: what follows it is kept as it is.
    list(kDbNodeLocalCoord, 0, {0, 2, 99, 0, 2, 3, 3});
  }
};

TEST_F(MeshEditing, ADeletedElementLeavesEveryGroupAndItem) {
  deleteElementEverywhere(2);
  for (int32_t database : {kDbElement, kDbElementMaterialtype, kDbElementmaterial}) {
    EXPECT_FALSE(mdbHasRecord(database, 2, 0)) << database;
  }
  EXPECT_EQ(record(kDbElement, 1, 0), (Ints{kDbQuad4, 1, 2, 4, 5}));
  EXPECT_EQ(record(kDbBodyelement, 0, 0), (Ints{1}));
  // Lists left empty are deleted.
  EXPECT_FALSE(mdbHasRecord(kDbFaceelement, 1, 0));
  EXPECT_FALSE(mdbHasRecord(kDbLineelement, 0, 0));
  EXPECT_EQ(record(kDbFaceelface, 0, 0), (Ints{1, 0}));
  EXPECT_EQ(record(kDbEdgeelside, 0, 0), (Ints{1, 1, 2, 0}));
  EXPECT_EQ(record(kDbBcGeometry, 0, 0), (Ints{3, 5, 7, 5, 0, 1}));
  EXPECT_EQ(record(kDbBcGeometry, 1, 0), (Ints{3, 3, 2, 1, 1, 2, 0, 3, 4}));
  EXPECT_EQ(record(kDbNodeLocalCoord, 0, 0), (Ints{99, 0, 2, 3, 3}));
  // Node lists do not name elements.
  EXPECT_EQ(record(kDbFacenode, 0, 0), (Ints{1, 3, 5}));
}

TEST_F(MeshEditing, ADeletedNodeLeavesEveryGroupAndItemButNotTheElements) {
  deleteNodeEverywhere(3);
  EXPECT_FALSE(mdbHasRecord(kDbNode, 3, 0));
  EXPECT_TRUE(mdbHasRecord(kDbNode, 2, 0));
  EXPECT_EQ(record(kDbElement, 2, 0), (Ints{kDbQuad4, 2, 3, 5, 6}));
  EXPECT_EQ(record(kDbFacenode, 0, 0), (Ints{1, 5}));
  EXPECT_FALSE(mdbHasRecord(kDbEdgenode, 0, 0));
  EXPECT_EQ(record(kDbLinenode, 0, 0), (Ints{4}));
  EXPECT_FALSE(mdbHasRecord(kDbVertexnode, 0, 0));
  EXPECT_EQ(record(kDbEdgeelside, 0, 0), (Ints{1, 1, 2, 0}));
  // The edge item with node 3 as its end and the node item go; element and face items stay.
  EXPECT_EQ(record(kDbBcGeometry, 0, 0), (Ints{0, 2, 1, 2, 1, 3, 5, 7, 5, 0, 1}));
  EXPECT_EQ(record(kDbBcGeometry, 1, 0), (Ints{2, 1, 1, 2, 0, 3, 4}));
  EXPECT_EQ(record(kDbNodeLocalCoord, 0, 0), (Ints{0, 2, 99, 0, 2, 3, 3}));
  EXPECT_EQ(record(kDbBodyelement, 0, 0), (Ints{1, 2}));
}

// A second job of one quad on [10, 11] x [0, 1] with a body, a face pair, a face node list, an
// edge and a vertex.
constexpr const char* kOtherMesh =
    "node 1 10 0\nnode 2 11 0\nnode 3 10 1\nnode 4 11 1\nquad4 1 0 1 2 3 4\n";
constexpr const char* kOtherGeometry =
    "bodyelement 1 = Other\nbodyelement 1 1\nfaceelface 0 1 2\nfacenode 0 3 4\nedgeelside 0 1 1 2 0\n"
    "vertexnode 0 4\n";

TEST_F(MeshEditing, AMergedJobFollowsTheCurrentNodesElementsAndGroups) {
  const std::string other = dir_.file("other");
  writeFile(other + ".fe", kOtherMesh);
  writeFile(other + ".geo", kOtherGeometry);
  ASSERT_TRUE(mergeJobMesh(wide(other)));
  // Node and element counts before: 7 and 3 (highest index + 1).
  EXPECT_DOUBLE_EQ(coordinate(8, 0, 0), 10.0);
  EXPECT_DOUBLE_EQ(coordinate(11, 0, 0), 11.0);
  EXPECT_DOUBLE_EQ(coordinate(11, 1, 0), 1.0);
  EXPECT_EQ(mdbLastIndex(kDbNode, nullptr, 0), 11);
  EXPECT_EQ(record(kDbElement, 4, 0), (Ints{kDbQuad4, 8, 9, 10, 11}));
  EXPECT_EQ(record(kDbElementMaterialtype, 4, 0), (Ints{0}));
  EXPECT_EQ(record(kDbElement, 2, 0), (Ints{kDbQuad4, 2, 3, 5, 6}));
  // Each kind of group after the groups of its kind: bodies after body 0, faces after the two
  // face groups (faceelement 1), edges and vertices after their one group.
  EXPECT_EQ(record(kDbBodyelement, 2, 0), (Ints{4}));
  EXPECT_EQ(recordName(kDbBodyelement, 2), "Other");
  EXPECT_EQ(record(kDbBodyelement, 0, 0), (Ints{1, 2}));
  EXPECT_EQ(record(kDbFaceelface, 2, 0), (Ints{4, 2}));
  EXPECT_EQ(record(kDbFacenode, 2, 0), (Ints{10, 11}));
  EXPECT_EQ(record(kDbFacenode, 0, 0), (Ints{1, 3, 5}));
  EXPECT_EQ(record(kDbEdgeelside, 1, 0), (Ints{4, 8, 9, 0}));
  EXPECT_EQ(record(kDbVertexnode, 1, 0), (Ints{11}));
  EXPECT_EQ(record(kDbVertexnode, 0, 0), (Ints{3}));
}

TEST_F(MeshEditing, AMergeThatCannotBeReadLeavesTheStoreAsItWas) {
  const std::string other = dir_.file("other");
  // No mesh file.
  EXPECT_FALSE(mergeJobMesh(wide(other)));
  EXPECT_TRUE(logged("Error ! cannot open *.fe data file"));
  EXPECT_EQ(mdbLastIndex(kDbNode, nullptr, 0), 6);
  // A mesh file whose third record is no number: the two nodes read before it go again.
  writeFile(other + ".fe", "node 1 10 0\nnode 2 11 0\nnode 3 ten 1\n");
  EXPECT_FALSE(mergeJobMesh(wide(other)));
  EXPECT_EQ(mdbLastIndex(kDbNode, nullptr, 0), 6);
  EXPECT_EQ(mdbLastIndex(kDbElement, nullptr, 0), 2);
  // A geometry file cut short: neither its groups nor the mesh stay.
  writeFile(other + ".fe", kOtherMesh);
  writeFile(other + ".geo", "bodyelement 1 1\nfacenode\n");
  EXPECT_FALSE(mergeJobMesh(wide(other)));
  EXPECT_EQ(mdbLastIndex(kDbNode, nullptr, 0), 6);
  EXPECT_EQ(mdbLastIndex(kDbElement, nullptr, 0), 2);
  EXPECT_EQ(mdbLastIndex(kDbBodyelement, nullptr, 0), 0);
  // Without a geometry file the mesh alone is merged.
  std::filesystem::remove(other + ".geo");
  window_.clear();
  EXPECT_TRUE(mergeJobMesh(wide(other)));
  EXPECT_TRUE(logged("The file specified does not have geometry file *.geo !"));
  EXPECT_EQ(record(kDbElement, 4, 0), (Ints{kDbQuad4, 8, 9, 10, 11}));
  EXPECT_EQ(mdbLastIndex(kDbBodyelement, nullptr, 0), 0);
}

}  // namespace
}  // namespace vorbix::test
