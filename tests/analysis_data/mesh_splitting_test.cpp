// Splitting of quadrilaterals and hexahedra into triangles and tetrahedra.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis_data/mesh_splitting.h"
#include "checks_fixture.h"

namespace vorbix::test {
namespace {

class MeshSplitting : public CheckRun {
 protected:
  // Copies the element record at index e; the expectations read it as the type code followed by
  // the node ids.
  static Ints record(int32_t e) {
    const std::span<const int32_t> r = mdbIntView(kDbElement, e, 0);
    return {r.begin(), r.end()};
  }
  // Writes the single value v into the node-value record of node, one entry in write mode.
  static void value(int32_t node, double v) {
    int32_t one = 1;
    mdbAccessRecord(kDbNodeValues, node, nullptr, &v, &one, 0, kAccessWrite);
  }
  static int32_t lastElement() {
    int32_t last = -1;
    mdbLastIndex(kDbElement, &last, 0);
    return last;
  }
};

// Corners (0,0), (2,0), (0,2), (2,2) carry 10, 20, 30, 40; centre node 5 lands at their mean (1,1)
// with value (10+20+30+40)/4 = 25, and the triangles join it to edges 1-2, 2-4, 4-3, 3-1, walking
// the corners as 1, 2, 4, 3.
TEST_F(MeshSplitting, QuadBecomesFourTrianglesAroundANewCentreNode) {
  useDimension(2);
  node(1, 0, 0);
  node(2, 2, 0);
  node(3, 0, 2);
  node(4, 2, 2);
  for (int32_t n = 1; n <= 4; ++n) value(n, 10.0 * n);
  element(1, kDbQuad4, {1, 2, 3, 4});
  splitMeshElements(0);
  // Last index 3 means four children at indices 0 to 3; the input id 1 is not kept.
  EXPECT_EQ(lastElement(), 3);
  EXPECT_EQ(record(0), (Ints{kDbTri3, 1, 2, 5}));
  EXPECT_EQ(record(1), (Ints{kDbTri3, 2, 4, 5}));
  EXPECT_EQ(record(2), (Ints{kDbTri3, 4, 3, 5}));
  EXPECT_EQ(record(3), (Ints{kDbTri3, 3, 1, 5}));
  const std::span<const double> x = mdbRealView(kDbNode, 5, 0);
  ASSERT_GE(x.size(), 2u);
  EXPECT_DOUBLE_EQ(x[0], 1.0);
  EXPECT_DOUBLE_EQ(x[1], 1.0);
  const std::span<const double> values = mdbRealView(kDbNodeValues, 5, 0);
  ASSERT_FALSE(values.empty());
  EXPECT_DOUBLE_EQ(values[0], 25.0);
  // The material goes with the children.
  EXPECT_TRUE(mdbHasRecord(kDbElementMaterialtype, 3, 0));
}

// Ids 3 and 7 become indices 0 and 1 in id order, with their node lists unchanged and no node
// added.
TEST_F(MeshSplitting, SimplexElementsAreOnlyRenumberedWithoutGaps) {
  useDimension(3);
  node(1, 0, 0, 0);
  node(2, 1, 0, 0);
  node(3, 0, 1, 0);
  node(4, 0, 0, 1);
  element(3, kDbTetra4, {1, 2, 3, 4});
  element(7, kDbTri3, {1, 2, 3});
  splitMeshElements(0);
  EXPECT_EQ(lastElement(), 1);
  EXPECT_EQ(record(0), (Ints{kDbTetra4, 1, 2, 3, 4}));
  EXPECT_EQ(record(1), (Ints{kDbTri3, 1, 2, 3}));
  int32_t lastNode = -1;
  mdbLastIndex(kDbNode, &lastNode, 0);
  EXPECT_EQ(lastNode, 4);
}

// A 2 by 1 by 3 box has volume 6; twelve tetrahedra summing to it show they fill it without gap or
// overlap.
TEST_F(MeshSplitting, HexaKeepsItsVolumeAndHexa27NeedsNoNewNode) {
  useDimension(3);
  const double X[8][3] = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {2, 1, 0}, {0, 0, 3}, {2, 0, 3}, {0, 1, 3}, {2, 1, 3}};
  for (int32_t k = 0; k < 8; ++k) node(k + 1, X[k][0], X[k][1], X[k][2]);
  element(1, kDbHexa8, {1, 2, 3, 4, 5, 6, 7, 8});
  splitMeshElements(0);
  ASSERT_EQ(lastElement(), 11);
  double volume = 0.0;
  for (int32_t e = 0; e <= 11; ++e) {
    const Ints r = record(e);
    ASSERT_EQ(r.size(), 5u);
    double p[4][3];
    for (int k = 0; k < 4; ++k) {
      const std::span<const double> x = mdbRealView(kDbNode, r[static_cast<std::size_t>(k) + 1], 0);
      ASSERT_EQ(x.size(), 3u) << "node " << r[static_cast<std::size_t>(k) + 1];
      for (int c = 0; c < 3; ++c) p[k][c] = x[static_cast<std::size_t>(c)];
    }
    double u[3], v[3], w[3];
    for (int c = 0; c < 3; ++c) {
      u[c] = p[1][c] - p[0][c];
      v[c] = p[2][c] - p[0][c];
      w[c] = p[3][c] - p[0][c];
    }
    // The absolute scalar triple product u·(v×w) over 6 is one tetrahedron's volume.
    volume += std::abs(u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
                       u[2] * (v[0] * w[1] - v[1] * w[0])) / 6.0;
  }
  EXPECT_NEAR(volume, 6.0, 1e-12);

  mdbClearDatabase(kDbElement, 0);
  Ints nodes;
  for (int32_t k = 0; k < 27; ++k) {
    // Node 100+k sits at x = k%3, y = (k/3)%3, z = k/9, a 3 by 3 by 3 grid.
    node(100 + k, k % 3, (k / 3) % 3, k / 9);
    nodes.push_back(100 + k);
  }
  element(0, kDbHexa27, nodes);
  int32_t before = -1;
  mdbLastIndex(kDbNode, &before, 0);
  splitMeshElements(0);
  // The Hexa27 becomes six ten-node tetrahedra at indices 0 to 5.
  EXPECT_EQ(lastElement(), 5);
  // Record 0 has corners 100 (0,0,0), 102 (2,0,0), 106 (0,2,0), 118 (0,0,2), and each of its six
  // mid-edge nodes is an existing grid node, such as 101 at (1,0,0) between 100 and 102.
  EXPECT_EQ(record(0), (Ints{kDbTetra10, 100, 101, 102, 103, 104, 106, 109, 110, 112, 118}));
  int32_t after = -1;
  mdbLastIndex(kDbNode, &after, 0);
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace vorbix::test
