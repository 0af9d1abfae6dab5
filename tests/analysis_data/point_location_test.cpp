/*
 * Tests locatePointInElement, which decides whether a point lies in one element and, when it does,
 * writes the element's shape values at that point. Helpers build node arrays for the unit
 * tetrahedron, for affine-mapped tensor-product elements and for randomly distorted meshes. The
 * locate wrapper pre-fills the output with -99, so each test can tell whether the function wrote
 * anything. Most checks confirm that located values sum to one and map back to the point through
 * sum N_i x_i. The mesh tests compare against the test's own shape functions and a Newton inverse
 * mapping, and every random draw uses a fixed seed so each run sees the same points.
 */
#include "analysis_data/point_location.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "analysis_data/element_types.h"
#include "geometry_test_support.h"
#include "support/recording_window.h"

namespace vorbix::test {
namespace {

using Vec3 = std::array<double, 3>;

// Used for the partition-of-unity check: located shape values must total one.
double sum(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

// sum of N_i x_i over nodes of d coordinates.
std::vector<double> mapped(const std::vector<double>& N, const std::vector<double>& nodes, int d) {
  // nodes are packed d values per node, so coordinate c of node n sits at n*d + c; d is 1, 2 or 3
  // in these tests.
  std::vector<double> x(static_cast<std::size_t>(d), 0.0);
  for (std::size_t n = 0; n < N.size(); ++n) {
    for (int c = 0; c < d; ++c) x[static_cast<std::size_t>(c)] += N[n] * nodes[n * static_cast<std::size_t>(d) + c];
  }
  return x;
}

int32_t locate(const std::vector<double>& point, const std::vector<double>& nodes, std::vector<double>& N, int32_t type,
               int32_t count, double tn = 0.0, double tv = 0.0, double tt = 0.0) {
  // Pre-filling with -99 lets a test see whether the call wrote values; a rejection made before
  // any search leaves every entry at -99.
  N.assign(static_cast<std::size_t>(count), -99.0);
  // Passing nullptr as the centre leaves the centre to the function; the far-point test compares
  // this with a given centre.
  return locatePointInElement(point.data(), nodes.data(), N.data(), type, count, nullptr, tn, tv, tt);
}

// The unit tetrahedron as a tetra10 (corners 0, 2, 5, 9) and as a tetra4.
const Vec3 kCorner[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Orders the nodes as corner 0, mid 0-1, corner 1, mid 0-2, mid 1-2, corner 2, the three midpoints
// towards corner 3, then corner 3, so the corners land at nodes 0, 2, 5 and 9.
std::vector<double> tetra10Nodes(const Vec3* c) {
  auto mid = [](const Vec3& a, const Vec3& b) { return Vec3{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}; };
  const Vec3 nodes[10] = {c[0],
                          mid(c[0], c[1]),
                          c[1],
                          mid(c[0], c[2]),
                          mid(c[1], c[2]),
                          c[2],
                          mid(c[0], c[3]),
                          mid(c[1], c[3]),
                          mid(c[2], c[3]),
                          c[3]};
  std::vector<double> out;
  for (const Vec3& n : nodes) out.insert(out.end(), n.begin(), n.end());
  return out;
}

std::vector<double> tetra4Nodes(const Vec3* c) {
  std::vector<double> out;
  for (int i = 0; i < 4; ++i) out.insert(out.end(), c[i].begin(), c[i].end());
  return out;
}

// Tensor-product nodes of orders n per direction (n = 1 in unused directions), mapped by
// x = A xi + b (rows of A per coordinate of d).
std::vector<double> tensorNodes(const int* n, int d, const std::vector<double>& A, const std::vector<double>& b) {
  std::vector<double> out;
  // Spaces natural coordinates evenly on [-1, 1]: count 3 gives -1, 0, 1 and count 4 gives -1,
  // -1/3, 1/3, 1; a single node sits at 0.
  auto position = [](int i, int count) { return count == 1 ? 0.0 : -1.0 + 2.0 * i / (count - 1); };
  // i runs fastest, so the node index is i + n0*(j + n1*k); with eight nodes, bits 0, 1 and 2 of
  // the index select the upper side in xi, eta and zeta.
  for (int k = 0; k < n[2]; ++k) {
    for (int j = 0; j < n[1]; ++j) {
      for (int i = 0; i < n[0]; ++i) {
        const double xi[3] = {position(i, n[0]), position(j, n[1]), position(k, n[2])};
        // Only the first d rows of the 3x3 A and of b are used, so a 2-D element keeps only the
        // mapped x and y.
        for (int r = 0; r < d; ++r) {
          double x = b[static_cast<std::size_t>(r)];
          for (int c = 0; c < 3; ++c) x += A[static_cast<std::size_t>(r * 3 + c)] * xi[c];
          out.push_back(x);
        }
      }
    }
  }
  return out;
}

// Every test runs in three dimensions unless it opens its own DimensionScope, and messages written
// during a test can be read back from window_.
class PointLocation : public ::testing::Test {
 protected:
  DimensionScope dimension_{3};
  RecordingWindow window_;
};

TEST_F(PointLocation, Tetra10CornerGivesOneThereAndZeroElsewhere) {
  const std::vector<double> nodes = tetra10Nodes(kCorner);
  for (int corner : {0, 2, 5, 9}) {
    // The point is exactly a corner node, so the shape values must reduce to a Kronecker delta
    // there.
    std::vector<double> point(nodes.begin() + corner * 3, nodes.begin() + corner * 3 + 3), N;
    ASSERT_EQ(locate(point, nodes, N, kElementTetra10, 10), 1) << corner;
    for (int n = 0; n < 10; ++n) EXPECT_NEAR(N[static_cast<std::size_t>(n)], n == corner ? 1.0 : 0.0, 1e-15) << n;
  }
  // A mid-edge node.
  std::vector<double> point(nodes.begin() + 12, nodes.begin() + 15), N;
  // Coordinates 12 to 14 belong to node 4, the midpoint of corners 1 and 2 at (0.5, 0.5, 0).
  ASSERT_EQ(locate(point, nodes, N, kElementTetra10, 10), 1);
  EXPECT_NEAR(N[4], 1.0, 1e-15);
  EXPECT_NEAR(sum(N), 1.0, 1e-15);
}

TEST_F(PointLocation, SimplexTolerances) {
  struct Case {
    std::string name;
    int32_t type;
    std::vector<double> point;
    double tn, tv, tt;
    int32_t result;
  };
  // These rows expect zero tolerances to act like t_n 0.001, t_v 1e-6, t_t 0.001: 0.0009 outside
  // is located either way, 0.0011 is not, and t_n 0.01 admits 0.002. Past the slanted face, 0.4 +
  // 0.4 + 0.2005 leaves the first volume coordinate at -0.0005.
  const std::vector<Case> cases = {
      {"tetra4 0.0005 outside a face", kElementTetra4, {0.2, 0.2, -0.0005}, 0, 0, 0, 1},
      {"tetra4 0.0009 outside, tolerances 0", kElementTetra4, {0.2, 0.2, -0.0009}, 0, 0, 0, 1},
      {"tetra4 0.0009 outside, explicit defaults", kElementTetra4, {0.2, 0.2, -0.0009}, 0.001, 1e-6, 0.001, 1},
      {"tetra4 0.0011 outside, tolerances 0", kElementTetra4, {0.2, 0.2, -0.0011}, 0, 0, 0, 0},
      {"tetra4 0.002 outside", kElementTetra4, {0.2, 0.2, -0.002}, 0, 0, 0, 0},
      {"tetra4 0.002 outside, t_n 0.01", kElementTetra4, {0.2, 0.2, -0.002}, 0.01, 0, 0, 1},
      {"tetra4 past the slanted face", kElementTetra4, {0.4, 0.4, 0.2005}, 0, 0, 0, 1},
      {"tetra4 on an edge", kElementTetra4, {0.5, 0, 0}, 0, 0, 0, 1},
      {"tetra4 well outside", kElementTetra4, {1, 1, 1}, 0, 0, 0, 0},
  };
  const std::vector<double> nodes = tetra4Nodes(kCorner);
  for (const Case& c : cases) {
    std::vector<double> N;
    EXPECT_EQ(locate(c.point, nodes, N, c.type, 4, c.tn, c.tv, c.tt), c.result) << c.name;
    if (c.result == 1) {
      EXPECT_NEAR(sum(N), 1.0, 1e-14) << c.name;
      // The located values must reproduce the point through the linear map even when one of them
      // is slightly negative.
      const std::vector<double> x = mapped(N, nodes, 3);
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(x[static_cast<std::size_t>(i)], c.point[static_cast<std::size_t>(i)], 1e-14);
    } else {
      EXPECT_EQ(N[0], -99.0) << c.name << ": the closed form writes only a located point";
    }
  }
  // The 0.0005 case has one slightly negative value, the fourth corner's.
  std::vector<double> N;
  // For the unit tetrahedron the fourth corner's value equals z, so a point 0.0005 below the face
  // z = 0 gives -0.0005.
  ASSERT_EQ(locate({0.2, 0.2, -0.0005}, nodes, N, kElementTetra4, 4), 1);
  EXPECT_NEAR(N[3], -0.0005, 1e-15);

  // The degenerate volume is absolute: t_v cubed.
  const double s = 1e-7;  // volume s^3 / 6 < (1e-6)^3
  const Vec3 tiny[4] = {{0, 0, 0}, {s, 0, 0}, {0, s, 0}, {0, 0, s}};
  const std::vector<double> tinyNodes = tetra4Nodes(tiny);
  // With the default t_v of 1e-6 the threshold is 1e-18, far above the volume of about 1.7e-22, so
  // the tetrahedron is rejected.
  EXPECT_EQ(locate({s / 4, s / 4, s / 4}, tinyNodes, N, kElementTetra4, 4), 0);
  // t_v 1e-8 lowers the threshold to 1e-24, below the volume, and the same point is located.
  EXPECT_EQ(locate({s / 4, s / 4, s / 4}, tinyNodes, N, kElementTetra4, 4, 0, 1e-8, 0), 1);
  // A wrongly oriented tetrahedron counts as degenerate.
  const Vec3 flipped[4] = {kCorner[0], kCorner[2], kCorner[1], kCorner[3]};
  // Swapping corners 1 and 2 makes the signed volume negative, so even a point inside the unit
  // tetrahedron is rejected.
  EXPECT_EQ(locate({0.2, 0.2, 0.2}, tetra4Nodes(flipped), N, kElementTetra4, 4), 0);
}

TEST_F(PointLocation, TrianglesUseTheProjectionOnTheirPlane) {
  // A right triangle with legs of length 2 in the plane z = 0.
  const std::vector<double> tri3 = {0, 0, 0, 2, 0, 0, 0, 2, 0};
  // tri6: corners 0, 2, 5; mid-side 1 (0-2), 3 (0-5), 4 (2-5).
  const std::vector<double> tri6 = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 0, 2, 0};
  struct Case {
    std::string name;
    const std::vector<double>* nodes;
    int32_t type, count;
    std::vector<double> point;
    double tt;
    int32_t result;
  };
  // The edge rows are consistent with t_t acting on the area coordinate, not the distance. The
  // coordinate of corner (0, 2, 0) is y / 2, so y = -0.0018 gives -0.0009, within 0.001, while
  // -0.0022 gives -0.0011, beyond it.
  const std::vector<Case> cases = {
      {"tri3 inside, far above the plane", &tri3, kElementTri3, 3, {0.5, 0.5, 7}, 0, 1},
      {"tri3 within t_t of an edge", &tri3, kElementTri3, 3, {1, -0.0018, 0}, 0, 1},
      {"tri3 beyond t_t", &tri3, kElementTri3, 3, {1, -0.0022, 0}, 0, 0},
      {"tri3 beyond the default, larger t_t", &tri3, kElementTri3, 3, {1, -0.0022, 0}, 0.01, 1},
      {"shell3 on a vertex", &tri3, kElementShell3, 3, {0, 2, 0}, 0, 1},
      {"tri6 inside", &tri6, kElementTri6, 6, {0.3, 0.9, 0}, 0, 1},
      {"shell6 outside", &tri6, kElementShell6, 6, {1.5, 1.5, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<double> N;
    EXPECT_EQ(locate(c.point, *c.nodes, N, c.type, c.count, 0, 0, c.tt), c.result) << c.name;
    if (c.result == 1) {
      EXPECT_NEAR(sum(N), 1.0, 1e-14) << c.name;
      // The mapped point is the projection onto z = 0: x and y must match the point and z must be
      // zero, even for the point 7 above the plane.
      const std::vector<double> x = mapped(N, *c.nodes, 3);
      EXPECT_NEAR(x[0], c.point[0], 1e-14) << c.name;
      EXPECT_NEAR(x[1], c.point[1], 1e-14) << c.name;
      EXPECT_NEAR(x[2], 0.0, 1e-14) << c.name;
    }
  }
  // A triangle without area.
  std::vector<double> N;
  // Collinear nodes give a triangle of zero area, which is rejected.
  EXPECT_EQ(locate({1, 0, 0}, {0, 0, 0, 1, 0, 0, 2, 0, 0}, N, kElementTri3, 3), 0);
  // In two dimensions.
  DimensionScope plane(2);
  // At (0.5, 0.5) in this triangle the area coordinates of the corners (2, 0) and (0, 2) are 0.25
  // each, leaving 0.5 for the first corner.
  EXPECT_EQ(locate({0.5, 0.5}, {0, 0, 2, 0, 0, 2}, N, kElementTri3, 3), 1);
  EXPECT_NEAR(N[0], 0.5, 1e-15);
}

TEST_F(PointLocation, HexaCentreIsFoundInTheFirstPass) {
  const int orders[3] = {2, 2, 2};
  // With xi = 0 the map x = A xi + b puts the centre exactly at b = (3, 4, 5).
  const std::vector<double> nodes = tensorNodes(orders, 3, {1, 0.2, 0, 0, 2, 0.1, 0, 0, 0.5}, {3, 4, 5});
  std::vector<double> N;
  ASSERT_EQ(locate({3, 4, 5}, nodes, N, kElementHexa8, 8), 1);
  // Uses exact equality: the centre must give eight values of precisely 1/8.
  for (double n : N) EXPECT_EQ(n, 0.125);
}

TEST_F(PointLocation, HexaNaturalTolerance) {
  const int orders[3] = {2, 2, 2};
  const std::vector<double> A = {1, 0.2, 0, 0, 2, 0.1, 0, 0, 0.5};
  const std::vector<double> b = {3, 4, 5};
  const std::vector<double> nodes = tensorNodes(orders, 3, A, b);
  struct Case {
    std::vector<double> xi;
    double tn;
    int32_t result;
  };
  // The t_n 0 rows are consistent with a natural tolerance of 0.001: 1.0009 is located and 1.0011
  // is not. t_n 0.003 admits 1.002.
  const std::vector<Case> cases = {
      {{1, 1, 1}, 0, 1},      {{-1, 0.5, 1}, 0, 1},   {{1.0009, 0, 0}, 0, 1},     {{0, -1.0009, 0.3}, 0, 1},
      {{1.0011, 0, 0}, 0, 0}, {{0, 0, -1.002}, 0, 0}, {{0, 0, -1.002}, 0.003, 1},
  };
  for (const Case& c : cases) {
    std::vector<double> point(3);
    // Because this hexahedron is affine, x = A xi + b places the point at exactly the listed
    // natural coordinates.
    for (int r = 0; r < 3; ++r) {
      point[static_cast<std::size_t>(r)] = b[static_cast<std::size_t>(r)];
      for (int j = 0; j < 3; ++j)
        point[static_cast<std::size_t>(r)] +=
            A[static_cast<std::size_t>(r * 3 + j)] * c.xi[static_cast<std::size_t>(j)];
    }
    std::vector<double> N;
    EXPECT_EQ(locate(point, nodes, N, kElementHexa8, 8, c.tn), c.result) << c.xi[0] << " " << c.xi[1] << " " << c.xi[2];
  }
}

TEST_F(PointLocation, QuadrilateralInThreeDimensionsTakesTheProjection) {
  const std::vector<double> quad = {0, 0, 0, 2, 0, 0, 0, 2, 0, 2, 2, 0};
  std::vector<double> N;
  // The point sits 0.5 above the quadrilateral's plane, so only the mapped x and y are compared
  // with it.
  ASSERT_EQ(locate({0.6, 0.4, 0.5}, quad, N, kElementQuad4, 4), 1);
  const std::vector<double> x = mapped(N, quad, 3);
  EXPECT_NEAR(x[0], 0.6, 1e-12);
  EXPECT_NEAR(x[1], 0.4, 1e-12);
  // x = 2.5 lies beyond the edge x = 2, so the projected point is outside.
  EXPECT_EQ(locate({2.5, 0.4, 0.5}, quad, N, kElementQuad4, 4), 0);
}

TEST_F(PointLocation, FarPointsAreRejectedWithoutSearch) {
  const int orders[3] = {2, 2, 2};
  // The identity map gives the cube [-1, 1]^3, whose centre is the origin and whose corners lie
  // sqrt(3) from it.
  const std::vector<double> nodes = tensorNodes(orders, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0});
  // Radius sqrt(3): a point 2r + 0.01 from the centre.
  const double far = 2 * std::sqrt(3.0) + 0.01;
  std::vector<double> N;
  EXPECT_EQ(locate({far, 0, 0}, nodes, N, kElementHexa8, 8), 0);
  // N still holds -99, so the point was rejected before any values were written.
  EXPECT_EQ(N[0], -99.0);
  // A given centre replaces the mean of the nodes.
  N.assign(8, -99.0);
  // With the centre placed at the point itself, the point is no longer far from the centre; the
  // test expects the search to run and write N although the result stays 0.
  const double centre[3] = {far, 0, 0};
  const double point[3] = {far, 0, 0};
  EXPECT_EQ(locatePointInElement(point, nodes.data(), N.data(), kElementHexa8, 8, centre, 0, 0, 0), 0);
  EXPECT_NE(N[0], -99.0) << "searched from the given centre";
}

TEST_F(PointLocation, ShellQuadrilateralsOnlyAtTheirCentre) {
  const int orders[3] = {2, 2, 1};
  // The third row of A is zero, so the four nodes lie flat at z = 0 around the square [-1, 1]^2.
  const std::vector<double> nodes = tensorNodes(orders, 3, {1, 0, 0, 0, 1, 0, 0, 0, 0}, {0, 0, 0});
  std::vector<double> N;
  EXPECT_EQ(locate({1, 1, 0}, nodes, N, kElementShell4, 4), 0) << "corner";
  EXPECT_EQ(locate({0.1, 0, 0}, nodes, N, kElementShell4, 4), 0) << "inside, off centre";
  // Only the exact centre is located, where all four values equal 1/4.
  ASSERT_EQ(locate({0, 0, 0}, nodes, N, kElementShell4, 4), 1);
  for (double n : N) EXPECT_EQ(n, 0.25);
  const int nine[3] = {3, 3, 1};
  const std::vector<double> shell9 = tensorNodes(nine, 3, {1, 0, 0, 0, 1, 0, 0, 0, 0}, {0, 0, 0});
  // With orders 3 by 3, node 4 has i = 1 and j = 1, the centre node, whose value must be exactly
  // one.
  ASSERT_EQ(locate({0, 0, 0}, shell9, N, kElementShell9, 9), 1);
  EXPECT_EQ(N[4], 1.0);
}

TEST_F(PointLocation, TensorElementsOfEveryOrder) {
  struct Case {
    std::string name;
    int32_t type;
    int d;
    int orders[3];
  };
  // Unused directions have order 1, so their natural coordinate stays 0 in both the nodes and the
  // sampled points.
  const std::vector<Case> cases = {
      {"rod in 1-D", kElementRod, 1, {2, 1, 1}}, {"beam in 2-D", kElementBeam, 2, {2, 1, 1}},
      {"quad4", kElementQuad4, 2, {2, 2, 1}},    {"quad9", kElementQuad9, 2, {3, 3, 1}},
      {"quad16", kElementQuad16, 2, {4, 4, 1}},  {"hexa8", kElementHexa8, 3, {2, 2, 2}},
      {"hexa27", kElementHexa27, 3, {3, 3, 3}},  {"hexa64", kElementHexa64, 3, {4, 4, 4}},
  };
  const std::vector<double> A = {1.2, 0.3, -0.1, 0.2, 0.9, 0.25, -0.1, 0.15, 1.1};
  const std::vector<double> b = {0.5, -1, 2};
  // The fixed seed makes the samples repeatable, and |xi| of at most 0.95 keeps every sample
  // strictly inside.
  std::mt19937 generator(7);
  std::uniform_real_distribution<double> natural(-0.95, 0.95);
  for (const Case& c : cases) {
    DimensionScope dimension(c.d);
    const std::vector<double> nodes = tensorNodes(c.orders, c.d, A, b);
    // The node count is the product of the orders, for example 4*4*4 = 64 for hexa64.
    const int count = c.orders[0] * c.orders[1] * c.orders[2];
    for (int trial = 0; trial < 5; ++trial) {
      double xi[3] = {0, 0, 0};
      for (int j = 0; j < 3; ++j) xi[j] = c.orders[j] > 1 ? natural(generator) : 0.0;
      std::vector<double> point(static_cast<std::size_t>(c.d));
      for (int r = 0; r < c.d; ++r) {
        point[static_cast<std::size_t>(r)] = b[static_cast<std::size_t>(r)];
        for (int j = 0; j < 3; ++j)
          point[static_cast<std::size_t>(r)] += A[static_cast<std::size_t>(r * 3 + j)] * xi[j];
      }
      std::vector<double> N;
      ASSERT_EQ(locate(point, nodes, N, c.type, count), 1) << c.name;
      EXPECT_NEAR(sum(N), 1.0, 1e-12) << c.name;
      const std::vector<double> x = mapped(N, nodes, c.d);
      for (int r = 0; r < c.d; ++r) {
        EXPECT_NEAR(x[static_cast<std::size_t>(r)], point[static_cast<std::size_t>(r)], 1e-5) << c.name;
      }
    }
    // Outside across a face.
    std::vector<double> outside(static_cast<std::size_t>(c.d));
    for (int r = 0; r < c.d; ++r) {
      // b plus 1.05 times the first column of A is the point at xi = (1.05, 0, 0), past the face
      // xi = 1 by more than the default tolerance.
      outside[static_cast<std::size_t>(r)] = b[static_cast<std::size_t>(r)] + A[static_cast<std::size_t>(r * 3)] * 1.05;
    }
    std::vector<double> N;
    EXPECT_EQ(locate(outside, nodes, N, c.type, count), 0) << c.name;
  }
  // A rod or beam in three dimensions is never located.
  const std::vector<double> rod = {0, 0, 0, 2, 0, 0};
  std::vector<double> N;
  EXPECT_EQ(locate({1, 0, 0}, rod, N, kElementRod, 2), 0);
  EXPECT_EQ(locate({1, 0, 0}, rod, N, kElementBeam, 2), 0);
}

TEST_F(PointLocation, UnsupportedTypesStopTheRun) {
  // The 192 zeros cover 64 nodes of three coordinates each, the largest count passed.
  const std::vector<double> nodes(3 * 64, 0.0);
  for (int32_t type : {kElementBeam3, kElementBeam4, kElementTri10, kElementTetra20, kElementShell10, 1, 99}) {
    // Clearing before each type means the message search sees only that call's output.
    window_.clear();
    std::vector<double> N(64);
    const double point[3] = {0, 0, 0};
    EXPECT_THROW(locatePointInElement(point, nodes.data(), N.data(), type, 64, nullptr, 0, 0, 0), ProcessError) << type;
    EXPECT_NE(window_.text().find("point element relationship is not available"), std::string::npos) << type;
  }
  std::vector<double> N(8);
  const double point[3] = {0, 0, 0};
  // A supported type called with a node count that does not match it (four for hexa8) also throws.
  EXPECT_THROW(locatePointInElement(point, nodes.data(), N.data(), kElementHexa8, 4, nullptr, 0, 0, 0), ProcessError);
}

// A quad4 in two dimensions and a hexa8, both not parallelograms, against points given by
// their natural coordinates: inside, on an edge or face, at a vertex, just inside and just
// outside the natural tolerance, and far outside; with the default tolerance and with the
// contact search's t_n of 0.05. The shape values of a located point are the products of
// (1 +- xi) / 2.
TEST_F(PointLocation, QuadAndHexaAgainstNaturalCoordinates) {
  struct Element {
    std::string name;
    int32_t type, d;
    std::vector<double> nodes;  // tensor order
  };
  // The corner nodes are perturbed so neither element is a parallelogram. Nodes follow tensor
  // order: bit j of the node index selects the upper side in direction j.
  const std::vector<Element> elements = {
      {"quad4", kElementQuad4, 2, {0, 0, 2.2, 0.1, -0.2, 1.7, 2.5, 2.3}},
      {"hexa8",
       kElementHexa8,
       3,
       {0, 0, 0, 2, 0.1, 0, 0.1, 1.8, 0.2, 2.3, 2.1, -0.1, 0, 0.2, 1.5, 2.1, 0, 1.7, -0.2, 2, 1.9, 2.4, 2.2, 2.1}},
  };
  struct Case {
    std::string name;
    std::array<double, 3> xi;
    double tn;
    int32_t result;
  };
  const std::vector<Case> cases = {
      {"inside", {0.3, -0.4, 0.6}, 0, 1},
      {"on an edge or face", {1, 0.2, -0.5}, 0, 1},
      {"at a vertex", {-1, -1, -1}, 0, 1},
      {"at the opposite vertex", {1, 1, 1}, 0, 1},
      {"0.0008 outside", {0.2, -1.0008, 0.1}, 0, 1},
      {"0.005 outside", {1.005, 0.2, 0.1}, 0, 0},
      {"0.005 outside, t_n 0.05", {1.005, 0.2, 0.1}, 0.05, 1},
      {"0.03 outside, t_n 0.05", {0.1, 0.2, -1.03}, 0.05, 1},
      {"0.08 outside, t_n 0.05", {0.1, 1.08, 0.2}, 0.05, 0},
      {"far outside", {3, 0, 0}, 0, 0},
  };
  for (const Element& element : elements) {
    DimensionScope dimension(element.d);
    // count is 4 for quad4 and 8 for hexa8.
    const int32_t count = element.d == 2 ? 4 : 8;
    for (const Case& c : cases) {
      SCOPED_TRACE(element.name + ", " + c.name);
      // N_i = prod (1 + s xi) / 2 over the directions, s = -1 for the lower and +1 for the upper node.
      std::vector<double> shape(static_cast<std::size_t>(count));
      for (int32_t n = 0; n < count; ++n) {
        double value = 1.0;
        // For the quad only the first two xi are read, so the third listed coordinate is ignored.
        // For example, quad node 3 (bits 11) gets (1 + xi)(1 + eta)/4.
        for (int32_t j = 0; j < element.d; ++j) {
          const double sign = ((n >> j) & 1) != 0 ? 1.0 : -1.0;
          value *= 0.5 * (1.0 + sign * c.xi[static_cast<std::size_t>(j)]);
        }
        shape[static_cast<std::size_t>(n)] = value;
      }
      // The point is mapped forward from the chosen xi, so the expected shape values are known
      // exactly.
      const std::vector<double> point = mapped(shape, element.nodes, element.d);
      std::vector<double> N;
      ASSERT_EQ(locate(point, element.nodes, N, element.type, count, c.tn), c.result);
      // The search stops within t_n x 2r x 0.001 of the point.
      if (c.result == 1) expectValues(N.data(), shape, std::max(1e-6, 2e-3 * c.tn), "shape values");
    }
  }
}

// ---- Meshes of distorted elements against a brute-force inverse mapping ----

struct Mesh {
  int32_t type = 0;
  int nodesPerElement = 0;
  std::vector<double> coordinates;         // three per node
  std::vector<std::vector<int>> elements;  // node numbers in the element's order

  // Gathers one element's node coordinates, in its node order, into the packed x, y, z layout that
  // locatePointInElement reads.
  std::vector<double> elementNodes(std::size_t e) const {
    std::vector<double> out;
    for (int n : elements[e]) out.insert(out.end(), coordinates.begin() + n * 3, coordinates.begin() + n * 3 + 3);
    return out;
  }
};

// Gives three cells per direction, so 4 nodes per edge and 64 nodes in all.
constexpr int kCells = 3;

// A (kCells + 1)^3 grid of [0, 3]^3 whose interior nodes are moved at random by up to 0.25.
std::vector<double> distortedGrid() {
  std::mt19937 generator(11);
  std::uniform_real_distribution<double> shift(-0.25, 0.25);
  std::vector<double> xyz;
  for (int k = 0; k <= kCells; ++k) {
    for (int j = 0; j <= kCells; ++j) {
      for (int i = 0; i <= kCells; ++i) {
        const int ijk[3] = {i, j, k};
        for (int c = 0; c < 3; ++c) {
          const bool interior = ijk[c] > 0 && ijk[c] < kCells;
          // A coordinate is shifted only when its own index is interior. Nodes with index 0 or
          // kCells in a direction keep that coordinate at exactly 0 or 3, so the outer faces stay
          // planes.
          xyz.push_back(ijk[c] + (interior ? shift(generator) : 0.0));
        }
      }
    }
  }
  return xyz;
}

// i runs fastest, matching the loop order in distortedGrid.
int gridNode(int i, int j, int k) { return (k * (kCells + 1) + j) * (kCells + 1) + i; }

Mesh hexaMesh() {
  Mesh mesh{kElementHexa8, 8, distortedGrid(), {}};
  for (int k = 0; k < kCells; ++k) {
    for (int j = 0; j < kCells; ++j) {
      for (int i = 0; i < kCells; ++i) {
        std::vector<int> element;
        // Bits 0, 1 and 2 of c choose the i, j and k offsets, the same tensor order as
        // tensorNodes; the loops give 27 hexahedra.
        for (int c = 0; c < 8; ++c) element.push_back(gridNode(i + (c & 1), j + ((c >> 1) & 1), k + ((c >> 2) & 1)));
        mesh.elements.push_back(element);
      }
    }
  }
  return mesh;
}

// Returns the scalar triple product of the edges from a, which is six times the signed volume and
// positive for a right-handed b, c, d.
double volume6(const double* a, const double* b, const double* c, const double* d) {
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double w[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
  return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0]);
}

// Each cell cut into six tetrahedra around its diagonal from corner 0 to corner 7 (the same cut
// in every cell, so neighbouring cells share faces), positively oriented.
Mesh tetraMesh(bool quadratic) {
  const Mesh hexa = hexaMesh();
  Mesh mesh{quadratic ? kElementTetra10 : kElementTetra4, quadratic ? 10 : 4, hexa.coordinates, {}};
  // Each pair (a, b) names the path corner 0 to a to b to corner 7 along cube edges; the six paths
  // fill the cell.
  const int paths[6][2] = {{1, 3}, {1, 5}, {2, 3}, {2, 6}, {4, 5}, {4, 6}};
  for (const std::vector<int>& cell : hexa.elements) {
    for (const auto& path : paths) {
      std::array<int, 4> t = {cell[0], cell[static_cast<std::size_t>(path[0])], cell[static_cast<std::size_t>(path[1])],
                              cell[7]};
      const double* x = mesh.coordinates.data();
      // Swapping the middle vertices flips the sign, so every tetrahedron ends positively
      // oriented; the flipped case above shows negative ones are rejected.
      if (volume6(x + t[0] * 3, x + t[1] * 3, x + t[2] * 3, x + t[3] * 3) < 0) std::swap(t[1], t[2]);
      if (!quadratic) {
        mesh.elements.emplace_back(t.begin(), t.end());
        continue;
      }
      // Straight mid-edge nodes appended to the node table.
      auto mid = [&mesh](int a, int b) {
        const int n = static_cast<int>(mesh.coordinates.size() / 3);
        for (int c = 0; c < 3; ++c) {
          mesh.coordinates.push_back(0.5 * (mesh.coordinates[static_cast<std::size_t>(a * 3 + c)] +
                                            mesh.coordinates[static_cast<std::size_t>(b * 3 + c)]));
        }
        return n;
      };
      // Uses the same node order as tetra10Nodes, with corners at positions 0, 2, 5 and 9.
      mesh.elements.push_back({t[0], mid(t[0], t[1]), t[1], mid(t[0], t[2]), mid(t[1], t[2]), t[2], mid(t[0], t[3]),
                               mid(t[1], t[3]), mid(t[2], t[3]), t[3]});
    }
  }
  return mesh;
}

// The test's own shape functions: hexa8 by natural coordinates, tetra10 and tetra4 by the
// volume coordinates (L, K, J) of corners 2, 5, 9 (1, 2, 3 for tetra4), M = 1 - L - K - J.
std::vector<double> shapes(int32_t type, const double* q) {
  if (type == kElementHexa8) {
    std::vector<double> N(8);
    for (int c = 0; c < 8; ++c) {
      // The signs come from the bits of c, as in hexaMesh, giving the trilinear product divided by
      // 8.
      const double s[3] = {(c & 1) ? 1.0 : -1.0, (c & 2) ? 1.0 : -1.0, (c & 4) ? 1.0 : -1.0};
      N[static_cast<std::size_t>(c)] = (1 + s[0] * q[0]) * (1 + s[1] * q[1]) * (1 + s[2] * q[2]) / 8;
    }
    return N;
  }
  const double L = q[0], K = q[1], J = q[2], M = 1 - L - K - J;
  if (type == kElementTetra4) return {M, L, K, J};
  // A corner takes L(2L - 1) and a mid-edge takes 4LK. At a corner vertex one value is 1 and the
  // rest are 0.
  return {M * (2 * M - 1), 4 * M * L, L * (2 * L - 1), 4 * M * K, 4 * L * K,
          K * (2 * K - 1), 4 * M * J, 4 * L * J,       4 * K * J, J * (2 * J - 1)};
}

// Newton on x(q) = point with a central-difference Jacobian; false when it does not converge.
bool inverseMap(int32_t type, const std::vector<double>& nodes, const double* point, double* q) {
  // Starts at the element's centre: xi = 0 for the hexahedron, and all four volume coordinates at
  // 0.25 for the tetrahedra.
  q[0] = q[1] = q[2] = type == kElementHexa8 ? 0.0 : 0.25;
  for (int iteration = 0; iteration < 60; ++iteration) {
    const std::vector<double> x = mapped(shapes(type, q), nodes, 3);
    const double r[3] = {point[0] - x[0], point[1] - x[1], point[2] - x[2]};
    double J[9];
    for (int c = 0; c < 3; ++c) {
      double qp[3] = {q[0], q[1], q[2]}, qm[3] = {q[0], q[1], q[2]};
      // Steps 1e-6 each way; dividing by 2e-6 gives the column dx/dq_c.
      qp[c] += 1e-6;
      qm[c] -= 1e-6;
      const std::vector<double> xp = mapped(shapes(type, qp), nodes, 3);
      const std::vector<double> xm = mapped(shapes(type, qm), nodes, 3);
      for (int row = 0; row < 3; ++row)
        J[row * 3 + c] = (xp[static_cast<std::size_t>(row)] - xm[static_cast<std::size_t>(row)]) / 2e-6;
    }
    const double det =
        J[0] * (J[4] * J[8] - J[5] * J[7]) - J[1] * (J[3] * J[8] - J[5] * J[6]) + J[2] * (J[3] * J[7] - J[4] * J[6]);
    // A nearly singular Jacobian ends the attempt as not converged.
    if (std::fabs(det) < 1e-14) return false;
    // Cramer's rule for J dq = r.
    double dq[3];
    for (int c = 0; c < 3; ++c) {
      double m[9];
      std::copy(J, J + 9, m);
      for (int row = 0; row < 3; ++row) m[row * 3 + c] = r[row];
      dq[c] = (m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
               m[2] * (m[3] * m[7] - m[4] * m[6])) /
              det;
    }
    for (int c = 0; c < 3; ++c) q[c] += dq[c];
    // Converges once the step's summed magnitude falls below 1e-13; 60 iterations without that
    // return false.
    if (std::fabs(dq[0]) + std::fabs(dq[1]) + std::fabs(dq[2]) < 1e-13) return true;
  }
  return false;
}

// How far outside the element the coordinates lie (0 inside, negative: that far inside).
double outsideBy(int32_t type, const double* q) {
  // For example, xi = (0.3, -1.02, 0) gives 0.02 outside, and (0.5, 0, 0) gives -0.5, which is
  // inside.
  if (type == kElementHexa8) return std::max({std::fabs(q[0]), std::fabs(q[1]), std::fabs(q[2])}) - 1.0;
  const double M = 1 - q[0] - q[1] - q[2];
  // The most negative of M and the three volume coordinates, negated, is how far outside the point
  // lies.
  return -std::min({M, q[0], q[1], q[2]});
}

void checkMesh(const Mesh& mesh) {
  std::mt19937 generator(5);
  // Points stay 0.02 inside [0, 3]^3, whose outer faces are planar, so some element holds each of
  // them.
  std::uniform_real_distribution<double> inside(0.02, kCells - 0.02);
  int located = 0;
  for (int trial = 0; trial < 150; ++trial) {
    const double point[3] = {inside(generator), inside(generator), inside(generator)};
    // Brute force: every element's inverse mapping; the element that holds the point most deeply.
    double deepest = 1e9;
    for (std::size_t e = 0; e < mesh.elements.size(); ++e) {
      double q[3];
      if (inverseMap(mesh.type, mesh.elementNodes(e), point, q)) deepest = std::min(deepest, outsideBy(mesh.type, q));
    }
    ASSERT_LE(deepest, 0.0) << "the grid covers the point";
    // The first element that locates the point.
    std::vector<double> N(static_cast<std::size_t>(mesh.nodesPerElement));
    std::size_t found = mesh.elements.size();
    // Stops at the first element that returns nonzero. A point near a shared face may be taken by
    // either neighbour.
    for (std::size_t e = 0; e < mesh.elements.size() && found == mesh.elements.size(); ++e) {
      const std::vector<double> nodes = mesh.elementNodes(e);
      if (locatePointInElement(point, nodes.data(), N.data(), mesh.type, mesh.nodesPerElement, nullptr, 0, 0, 0)) {
        found = e;
      }
    }
    ASSERT_LT(found, mesh.elements.size()) << "point " << point[0] << " " << point[1] << " " << point[2];
    ++located;
    const std::vector<double> nodes = mesh.elementNodes(found);
    double q[3];
    ASSERT_TRUE(inverseMap(mesh.type, nodes, point, q));
    // The chosen element may hold the point only within the default tolerance of 0.001 in natural
    // or volume coordinates, plus rounding.
    EXPECT_LE(outsideBy(mesh.type, q), 0.001 + 1e-9) << "element " << found << " does not hold the point";
    const std::vector<double> expected = shapes(mesh.type, q);
    // The function's values must match the test's own shape functions at q to within 2e-5.
    for (std::size_t n = 0; n < N.size(); ++n) EXPECT_NEAR(N[n], expected[n], 2e-5) << "element " << found;
    const std::vector<double> x = mapped(N, nodes, 3);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(x[static_cast<std::size_t>(c)], point[c], 1e-5);
    if (mesh.type == kElementHexa8) {
      // The natural coordinates from the shape values: xi = sum of N_i xi_i.
      for (int c = 0; c < 3; ++c) {
        double xi = 0.0;
        // For the trilinear product, summing N_n times node n's sign in direction c returns q[c],
        // because the other two factors sum to one.
        for (int n = 0; n < 8; ++n) xi += N[static_cast<std::size_t>(n)] * (((n >> c) & 1) ? 1.0 : -1.0);
        EXPECT_NEAR(xi, q[c], 2e-5);
      }
    }
  }
  EXPECT_EQ(located, 150);

  // Points outside the mesh are located in no element.
  std::uniform_real_distribution<double> along(-0.5, kCells + 0.5);
  std::uniform_real_distribution<double> gap(0.005, 0.5);
  for (int trial = 0; trial < 60; ++trial) {
    double point[3] = {along(generator), along(generator), along(generator)};
    const int axis = trial % 3;
    // The axis cycles through x, y and z, and the side switches every three trials between below 0
    // and above 3, by 0.005 to 0.5. The other two coordinates may also lie beyond the mesh.
    point[axis] = (trial / 3) % 2 == 0 ? -gap(generator) : kCells + gap(generator);
    std::vector<double> N(static_cast<std::size_t>(mesh.nodesPerElement));
    // Every element must reject the point, not only the nearest one.
    for (std::size_t e = 0; e < mesh.elements.size(); ++e) {
      const std::vector<double> nodes = mesh.elementNodes(e);
      EXPECT_EQ(locatePointInElement(point, nodes.data(), N.data(), mesh.type, mesh.nodesPerElement, nullptr, 0, 0, 0),
                0)
          << "element " << e << " at " << point[0] << " " << point[1] << " " << point[2];
    }
  }
}

// Each mesh rebuilds the grid from seed 11, so the tetrahedral meshes cut exactly the distorted
// cells of this hexahedral mesh.
TEST_F(PointLocation, DistortedHexa8Mesh) { checkMesh(hexaMesh()); }
TEST_F(PointLocation, DistortedTetra4Mesh) { checkMesh(tetraMesh(false)); }
TEST_F(PointLocation, DistortedTetra10Mesh) { checkMesh(tetraMesh(true)); }

}  // namespace
}  // namespace vorbix::test
