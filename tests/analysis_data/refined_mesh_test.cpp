// Construction of refined meshes: tensor elements cut per direction at a new order, simplex
// elements split by edge midpoints and moved between their linear and quadratic forms.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <vector>

#include "analysis_data/refined_mesh.h"
#include "analysis_data/refinement_edges.h"
#include "checks_fixture.h"

namespace vorbix::test {
namespace {

// Builds small meshes in version 0 of the store, refines them into version 2, and reads the result
// back.
class RefinedMesh : public CheckRun {
 protected:
  void TearDown() override {
    // Clears the coincident-node search that building a refined mesh fills, before the base
    // fixture's teardown.
    clearCoincidentSearch();
    CheckRun::TearDown();
  }
  static std::array<double, 3> newPoint(int32_t node) {
    // Zero-initialised, so 2D nodes read back with z = 0 and a missing record gives the origin.
    std::array<double, 3> x{};
    const std::span<const double> r = mdbRealView(kDbNode, node, 2);
    for (std::size_t k = 0; k < r.size() && k < 3; ++k) x[k] = r[k];
    return x;
  }
  static std::vector<int32_t> newElement(int32_t e) {
    // The version 2 element record: the type first, then the node numbers.
    const std::span<const int32_t> r = mdbIntView(kDbElement, e, 2);
    return {r.begin(), r.end()};
  }
  static std::vector<int32_t> refinementRecord(int32_t e) {
    // Per original element in version 0; the tests expect the child element numbers followed by
    // three trailing values, e.g. 13, 14, 15, 16 then 2, 2, 1 for a quad cut in two in 2D.
    const std::span<const int32_t> r = mdbIntView(kDbElementLoadSets, e, 0);
    return {r.begin(), r.end()};
  }
  // An n x n grid of quad4 elements on the unit square, nodes from 1 and elements from 1.
  static void quadGrid(int32_t n) {
    for (int32_t j = 0; j <= n; ++j) {
      // Node at column i and row j is 1 + j(n + 1) + i; for n = 2 the first quad has nodes 1, 2,
      // 4, 5 in tensor order.
      for (int32_t i = 0; i <= n; ++i) node(1 + j * (n + 1) + i, double(i) / n, double(j) / n);
    }
    for (int32_t j = 0; j < n; ++j) {
      for (int32_t i = 0; i < n; ++i) {
        const int32_t a = 1 + j * (n + 1) + i;
        element(1 + j * n + i, kDbQuad4, {a, a + 1, a + n + 1, a + n + 2});
      }
    }
  }
  static double tetVolume(const std::vector<int32_t>& r) {
    const auto a = newPoint(r[1]), b = newPoint(r[2]), c = newPoint(r[3]), d = newPoint(r[4]);
    double u[3], v[3], w[3];
    for (int k = 0; k < 3; ++k) {
      u[k] = b[k] - a[k];
      v[k] = c[k] - a[k];
      w[k] = d[k] - a[k];
    }
    // Signed volume from the scalar triple product over six; r[0] is the type, so the corners are
    // r[1] to r[4].
    return (u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0])) / 6.0;
  }
};

// Two quads per direction in a 2 x 2 grid gives 16 children on a 5 x 5 lattice of 25 nodes, so a
// node on a shared edge must be made only once.
TEST_F(RefinedMesh, QuadGridDividedInTwoMakesSharedNodesOnce) {
  useDimension(2);
  quadGrid(2);
  RefinementPlan plan;
  plan.divisions[0] = plan.divisions[1] = plan.divisions[2] = 2;
  RefinedMeshCounters counters;
  buildRefinedMesh(plan, 2, counters);
  EXPECT_EQ(counters.elements, 16);
  EXPECT_EQ(counters.nodes, 25);
  std::set<std::pair<int, int>> points;
  for (int32_t n = 1; n <= 25; ++n) {
    const auto x = newPoint(n);
    // Scaling by 4 puts every new node on integer lattice points 0 to 4; 25 distinct points means
    // no two nodes share a place.
    points.insert({int(std::lround(x[0] * 4)), int(std::lround(x[1] * 4))});
  }
  EXPECT_EQ(points.size(), 25u);
  for (int32_t e = 1; e <= 16; ++e) {
    const std::vector<int32_t> r = newElement(e);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0], kDbQuad4);
    // Tensor order kept: node 1 - node 0 along x, node 2 - node 0 along y, a quarter long.
    EXPECT_NEAR(newPoint(r[2])[0] - newPoint(r[1])[0], 0.25, 1e-12);
    EXPECT_NEAR(newPoint(r[3])[1] - newPoint(r[1])[1], 0.25, 1e-12);
  }
  const std::vector<int32_t> record = refinementRecord(4);
  ASSERT_EQ(record.size(), 7u);
  // Children are numbered parent by parent, four each, so the last parent, element 4, owns 13 to
  // 16.
  EXPECT_EQ(record, (std::vector<int32_t>{13, 14, 15, 16, 2, 2, 1}));
  // The material record goes with the children.
  EXPECT_TRUE(mdbHasRecord(kDbElementMaterialtype, 16, 2));
}

TEST_F(RefinedMesh, QuadRaisedToOrderThreeHasBilinearMidNodes) {
  useDimension(2);
  node(1, 0, 0);
  node(2, 4, 0.5);
  node(3, 0.5, 3);
  node(4, 5, 4);
  element(1, kDbQuad4, {1, 2, 3, 4});
  RefinementPlan plan;
  // Order 3 means three nodes per direction, so the quad becomes a quad9 with 3 x 3 nodes.
  plan.order = 3;
  plan.pRefine = true;
  RefinedMeshCounters counters;
  buildRefinedMesh(plan, 2, counters);
  ASSERT_EQ(counters.elements, 1);
  const std::vector<int32_t> r = newElement(1);
  ASSERT_EQ(r.size(), 10u);
  EXPECT_EQ(r[0], kDbQuad9);
  const double X[4][2] = {{0, 0}, {4, 0.5}, {0.5, 3}, {5, 4}};
  for (int32_t j = 0; j < 3; ++j) {
    for (int32_t i = 0; i < 3; ++i) {
      // Mid nodes sit on the bilinear map of the corners at s, t in {0, 1/2, 1}; the centre is the
      // corner average (2.375, 1.875).
      const double s = i / 2.0, t = j / 2.0;
      const auto x = newPoint(r[static_cast<std::size_t>(1 + j * 3 + i)]);
      for (int k = 0; k < 2; ++k) {
        const double expected =
            (1 - s) * (1 - t) * X[0][k] + s * (1 - t) * X[1][k] + (1 - s) * t * X[2][k] + s * t * X[3][k];
        EXPECT_NEAR(x[static_cast<std::size_t>(k)], expected, 1e-12) << i << " " << j;
      }
    }
  }
  EXPECT_EQ(refinementRecord(1), (std::vector<int32_t>{1, 1, 1, 1}));
}

// A beam has no higher-order type (see the order table test), and the tests expect two divisions
// at order 3 to give four unit beams over five nodes.
TEST_F(RefinedMesh, BeamDividedInTwoAtOrderThreeGivesFourBeams) {
  useDimension(3);
  node(1, 0, 0, 0);
  node(2, 4, 0, 0);
  element(1, kDbBeam, {1, 2});
  RefinementPlan plan;
  plan.divisions[0] = 2;
  plan.order = 3;
  plan.pRefine = true;
  RefinedMeshCounters counters;
  buildRefinedMesh(plan, 3, counters);
  EXPECT_EQ(counters.elements, 4);
  EXPECT_EQ(counters.nodes, 5);
  for (int32_t e = 1; e <= 4; ++e) {
    const std::vector<int32_t> r = newElement(e);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], kDbBeam);
    EXPECT_NEAR(newPoint(r[1])[0], e - 1.0, 1e-12);
    // Child e spans x from e - 1 to e, so children are numbered along the beam.
    EXPECT_NEAR(newPoint(r[2])[0], double(e), 1e-12);
  }
  EXPECT_EQ(refinementRecord(1), (std::vector<int32_t>{1, 2, 3, 4, 2, 1, 1}));
}

// The box is 2 x 1 x 3, volume 6; two cuts per direction give 8 children and 3 x 3 x 3 = 27 nodes.
TEST_F(RefinedMesh, HexaDividedInTwoKeepsItsVolume) {
  useDimension(3);
  const double X[8][3] = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {2, 1, 0}, {0, 0, 3}, {2, 0, 3}, {0, 1, 3}, {2, 1, 3}};
  for (int32_t k = 0; k < 8; ++k) node(k + 1, X[k][0], X[k][1], X[k][2]);
  element(1, kDbHexa8, {1, 2, 3, 4, 5, 6, 7, 8});
  RefinementPlan plan;
  plan.divisions[0] = plan.divisions[1] = plan.divisions[2] = 2;
  RefinedMeshCounters counters;
  buildRefinedMesh(plan, 3, counters);
  EXPECT_EQ(counters.elements, 8);
  EXPECT_EQ(counters.nodes, 27);
  double volume = 0.0;
  for (int32_t e = 1; e <= 8; ++e) {
    const std::vector<int32_t> r = newElement(e);
    ASSERT_EQ(r.size(), 9u);
    // r[1] and r[8] are the first and last nodes in tensor order, opposite corners of an
    // axis-aligned child, so the product of their differences is its volume.
    const auto a = newPoint(r[1]), b = newPoint(r[8]);
    volume += (b[0] - a[0]) * (b[1] - a[1]) * (b[2] - a[2]);
  }
  EXPECT_NEAR(volume, 6.0, 1e-12);
  EXPECT_EQ(refinementRecord(1).back(), 2);
}

// Splitting at the six edge midpoints gives four corner tetrahedra and four from the inner
// octahedron, over 4 + 6 = 10 nodes.
TEST_F(RefinedMesh, TetraSplitInEightKeepsItsVolume) {
  useDimension(3);
  node(1, 0, 0, 0);
  node(2, 2, 0, 0);
  node(3, 0, 3, 0);
  node(4, 0.5, 0.5, 4);
  element(1, kDbTetra4, {1, 2, 3, 4});
  RefinementPlan plan;
  plan.divisions[0] = plan.divisions[1] = plan.divisions[2] = 2;
  RefinedMeshCounters counters;
  buildRefinedMesh(plan, 3, counters);
  EXPECT_EQ(counters.elements, 8);
  EXPECT_EQ(counters.nodes, 10);
  // m02 and m13 are the midpoints of the edges (0,2) and (1,3).
  const std::array<double, 3> m02 = {0, 1.5, 0}, m13 = {1.25, 0.25, 2};
  double volume = 0.0;
  for (int32_t e = 1; e <= 8; ++e) {
    const std::vector<int32_t> r = newElement(e);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0], kDbTetra4);
    const double v = tetVolume(r);
    // Each child must keep a positive orientation.
    EXPECT_GT(v, 0.0) << e;
    volume += v;
    // Children 5 to 8 cut the inner octahedron along the diagonal from the midpoint of edge (0, 2)
    // to that of edge (1, 3), so each has both ends among its nodes.
    if (e >= 5) {
      int found = 0;
      for (int k = 1; k <= 4; ++k) {
        const auto x = newPoint(r[static_cast<std::size_t>(k)]);
        const auto near = [&x](const std::array<double, 3>& p) {
          return std::abs(x[0] - p[0]) + std::abs(x[1] - p[1]) + std::abs(x[2] - p[2]) < 1e-12;
        };
        found += near(m02) + near(m13);
      }
      EXPECT_EQ(found, 2) << e;
    }
  }
  // Base triangle area 2 * 3 / 2 = 3 times height 4, over 3, gives volume 4.
  EXPECT_NEAR(volume, 2.0 * 3.0 / 2.0 * 4.0 / 3.0, 1e-12);
  // The tetrahedron record lists the eight children and three trailing zeros.
  EXPECT_EQ(refinementRecord(1), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0}));
}

// Order 2 lowers the tri6 to tri3 children, and the split reuses its mid-edge nodes instead of
// making new ones, so the node count stays at 6.
TEST_F(RefinedMesh, Tri6LoweredAndSplitUsesItsOwnSixNodes) {
  useDimension(2);
  // Row by row: corners 0, 2, 5; mid-edge nodes 1 (0-2), 3 (0-5), 4 (2-5).
  node(1, 0, 0);
  node(2, 1, 0);
  node(3, 2, 0);
  node(4, 0, 1);
  node(5, 1, 1);
  node(6, 0, 2);
  element(1, kDbTri6, {1, 2, 3, 4, 5, 6});
  RefinementPlan plan;
  plan.divisions[0] = plan.divisions[1] = 2;
  plan.order = 2;
  plan.pRefine = true;
  RefinedMeshCounters counters;
  buildRefinedMesh(plan, 2, counters);
  EXPECT_EQ(counters.elements, 4);
  EXPECT_EQ(counters.nodes, 6);
  double area = 0.0;
  for (int32_t e = 1; e <= 4; ++e) {
    const std::vector<int32_t> r = newElement(e);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0], kDbTri3);
    const auto a = newPoint(r[1]), b = newPoint(r[2]), c = newPoint(r[3]);
    const double twice = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    // The triangle has legs of 2; each of the four children has legs of 1, twice-area 1 and area
    // 0.5, totalling 2.
    EXPECT_NEAR(std::abs(twice), 1.0, 1e-12);
    area += 0.5 * std::abs(twice);
  }
  EXPECT_NEAR(area, 2.0, 1e-12);
}

// Order 3 turns the children into tri6; two cuts plus mid-edge nodes put four points per side,
// giving 5 * 6 / 2 = 15 nodes.
TEST_F(RefinedMesh, Tri3RaisedAndSplitGivesQuadraticChildrenOnMidpoints) {
  useDimension(2);
  node(1, 0, 0);
  node(2, 4, 0);
  node(3, 0, 4);
  element(1, kDbTri3, {1, 2, 3});
  RefinementPlan plan;
  plan.divisions[0] = plan.divisions[1] = 2;
  plan.order = 3;
  plan.pRefine = true;
  RefinedMeshCounters counters;
  buildRefinedMesh(plan, 2, counters);
  EXPECT_EQ(counters.elements, 4);
  EXPECT_EQ(counters.nodes, 15);  // the nodes of a tri6 grid of four cells
  for (int32_t e = 1; e <= 4; ++e) {
    const std::vector<int32_t> r = newElement(e);
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[0], kDbTri6);
    // Each mid-edge node lies halfway between its corners (positions 0, 2, 5).
    const auto check = [&](int mid, int a, int b) {
      // r[0] is the type, so local position k is read from r[k + 1].
      const auto m = newPoint(r[static_cast<std::size_t>(mid + 1)]);
      const auto p = newPoint(r[static_cast<std::size_t>(a + 1)]), q = newPoint(r[static_cast<std::size_t>(b + 1)]);
      for (int k = 0; k < 2; ++k) EXPECT_NEAR(m[k], 0.5 * (p[k] + q[k]), 1e-12);
    };
    check(1, 0, 2);
    check(3, 0, 5);
    check(4, 2, 5);
  }
}

// Order counts nodes along an edge here: quad9 and tetra10 have order 3, and the flag tells
// simplex types from tensor ones.
TEST_F(RefinedMesh, OrderTableAndNewTypes) {
  bool simplex = true;
  EXPECT_EQ(adaptiveElementOrder(kDbQuad9, &simplex), 3);
  EXPECT_FALSE(simplex);
  EXPECT_EQ(adaptiveElementOrder(kDbTetra10, &simplex), 3);
  EXPECT_TRUE(simplex);
  // kDbBeam3 has no order in this table, so the call returns 0.
  EXPECT_EQ(adaptiveElementOrder(kDbBeam3, &simplex), 0);
  // Order 4 takes shell4 to shell16, order 2 takes hexa64 down to hexa8, and a beam keeps its type
  // at any order.
  EXPECT_EQ(refinedElementType(kDbShell4, 4), kDbShell16);
  EXPECT_EQ(refinedElementType(kDbHexa64, 2), kDbHexa8);
  EXPECT_EQ(refinedElementType(kDbTetra4, 3), kDbTetra10);
  EXPECT_EQ(refinedElementType(kDbBeam, 3), kDbBeam);
}

}  // namespace
}  // namespace vorbix::test
