/*
 * Tests element queries on a small 2-D mesh. The fixture builds four nodes at the corners of a 4
 * by 2 rectangle, a tri3, a quad4 and a rod over them, and one continuum material. The constraint
 * hook's count of constrained nodes is routed through the file-level tiedNodes, so a test turns
 * tie handling on by setting it. TearDown puts back default hooks, so no later test sees the
 * lambda.
 */
#include "analysis_data/element_queries.h"

#include <gtest/gtest.h>

#include <vector>

#include "analysis_data/constraint_hooks.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/node_topology.h"
#include "analysis_data/rigid_body_lookup.h"
#include "checks_fixture.h"

namespace vorbix {
namespace test {
namespace {

// The tie set-up's count of constrained nodes, as a test sets it.
int32_t tiedNodes = 0;

class ElementQueries : public CheckRun {
 protected:
  void SetUp() override {
    CheckRun::SetUp();
    tiedNodes = 0;
    // The lambda reads tiedNodes each time it is called, so a later change inside a test takes
    // effect without installing the hook again.
    constraintHooks().constrainedNodeCount = [] { return tiedNodes; };
    useDimension(2);
    addMaterial({kKwContinuumField});
    node(1, 0, 0);
    node(2, 4, 0);
    node(3, 0, 2);
    node(4, 4, 2);
    element(1, kDbTri3, {1, 2, 3});
    element(2, kDbQuad4, {1, 2, 3, 4});
    element(3, kDbRod, {2, 4});
  }
  void TearDown() override {
    constraintHooks() = ConstraintHooks{};
    tiedNodes = 0;
    CheckRun::TearDown();
  }
};

TEST_F(ElementQueries, SetsPositionsAndCentroids) {
  mdbWriteIntRecord(kDbFaceelement, 0, Ints{7}.data(), 1);
  mdbWriteIntRecord(kDbFaceelement, 1, Ints{5, 2}.data(), 2);
  mdbWriteIntRecord(kDbBodyelement, 0, Ints{3}.data(), 1);
  // Face set 1 names elements 5 and 2. Element 5 has no record, so the expected list holds only
  // the quad's nodes.
  EXPECT_EQ(collectEntityNodes(1, kDbFaceelement, kDbFacenodes, 0), 1);
  EXPECT_EQ(intRecord(kDbFacenodes, 1), (Ints{1, 2, 3, 4})) << "the nodes of the set's elements";
  EXPECT_EQ(positionInElementSet(0, 3), 0);
  // Positions are zero-based: node 4 is the fourth entry of {1, 2, 3, 4}.
  EXPECT_EQ(positionInFaceNodes(1, 4), 3);
  EXPECT_EQ(positionInBodyNodes(0, 2), -1);

  const int32_t nodes[] = {1, 2, 4, 99};
  double centre[2] = {9, 9};
  // Node 99 has no coordinates, so the mean is over nodes 1, 2 and 4: ((0+4+4)/3, (0+0+2)/3) =
  // (8/3, 2/3).
  nodeCentroid(4, nodes, centre, 0);
  EXPECT_NEAR(centre[0], 8.0 / 3.0, 1e-15) << "nodes without coordinates are left out";
  EXPECT_NEAR(centre[1], 2.0 / 3.0, 1e-15);
  const double points[] = {0, 0, 4, 1, 2, 3};
  double size = 0;
  pointCloudHalfExtent(3, points, &size);
  // For the points (0,0), (4,1) and (2,3) the extents are 4 and 3, and the expected size is half
  // their mean, 1.75.
  EXPECT_DOUBLE_EQ(size, 0.5 * (4 + 3) / 2);
}

TEST_F(ElementQueries, MidsideValuesOfQuadraticSides) {
  const double c[4] = {2, 4, 6, 8};
  double v[9] = {};
  interpolateMidsideValues(kDbTri6, c, v);
  EXPECT_EQ(Reals(v, v + 3), (Reals{2, 3, 4}));
  interpolateMidsideValues(kDbShell6, c, v);
  EXPECT_EQ(Reals(v, v + 6), (Reals{2, 3, 4, 4, 5, 6}));
  interpolateMidsideValues(kDbHexa27, c, v);
  EXPECT_EQ(Reals(v, v + 9), (Reals{2, 3, 4, 4, 5, 6, 6, 7, 8}));
  double untouched[3] = {-1, -1, -1};
  interpolateMidsideValues(kDbQuad4, c, untouched);
  EXPECT_EQ(Reals(untouched, untouched + 3), (Reals{-1, -1, -1}));
}

TEST_F(ElementQueries, TiedAndPartnerNodesExtendTheElementLists) {
  // Node 2 is tied to nodes 3 and 4 (two further words, the kind last).
  mdbWriteIntRecord(kDbConstraintList, 2, Ints{3, 4, 0, 0}.data(), 4);
  extendElementsWithTiedNodes(kDbElement, 0, 0, 0, 0);
  EXPECT_TRUE(intRecord(kDbElementExtendedNodes, 1).empty()) << "nothing without constrained nodes";
  tiedNodes = 1;
  extendElementsWithTiedNodes(kDbElement, 0, 0, 0, 0);
  EXPECT_EQ(intRecord(kDbElementExtendedNodes, 1), (Ints{4, 1, 2, 3, 4, 2, 3}));
  EXPECT_EQ(intRecord(kDbElementExtendedNodes, 2), (Ints{4, 1, 2, 3, 4, 2, 3}));
  EXPECT_EQ(intRecord(kDbElementExtendedNodes, 3), (Ints{3, 2, 4, 3, 2, 1}));
  EXPECT_EQ(largestElementNodeCount(), 4);

  // Node 4 has an interface partner, node 20.
  mdbWriteIntRecord(kDbNodePhysicsFlags, 4, Ints{8 | 0x200, 2, 1, 20, 0}.data(), 5);
  // With partner node 20 on node 4, the elements holding node 4 are expected to become type 24
  // with node 20 appended, which raises the largest node count to 5.
  buildSolverElementList();
  scanFlaggedNodes(kDbSolverElement, 0, 0, 0, 0);
  EXPECT_EQ(intRecord(kDbSolverElement, 1), (Ints{kDbTri3, 1, 2, 3}));
  EXPECT_EQ(intRecord(kDbSolverElement, 2), (Ints{24, 1, 2, 3, 4, 20}));
  EXPECT_EQ(intRecord(kDbSolverElement, 3), (Ints{24, 2, 4, 20}));
  EXPECT_EQ(largestElementNodeCount(), 5);
}

}  // namespace
}  // namespace test
}  // namespace vorbix
