// Moving-least-squares shape functions: partition of unity and linear reproduction over a
// table of clouds, the Shepard and one-node cases, the failing inversion, the weight's ends and
// the distance helper.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "elements/common/mls_shape_functions.h"

namespace vorbix::test {
namespace {

// One row of the reproduction table: the spatial dimension, the node coordinates stored node after
// node, the evaluation point x, and the basis size that mlsBasisSize is expected to report for
// that cloud.
struct Cloud {
  const char* name;
  int32_t dimension;
  std::vector<double> nodes;  // node-major
  std::vector<double> x;
  int32_t basisSize;
};

// Gives the Euclidean distance from x to the farthest node. The test uses it as c with rho = 2c,
// so every node sits strictly inside the support and keeps a positive weight.
double largestDistance(const Cloud& c) {
  double largest = 0.0;
  for (std::size_t i = 0; i < c.nodes.size() / c.dimension; ++i) {
    double s = 0.0;
    for (int32_t k = 0; k < c.dimension; ++k) s += std::pow(c.x[k] - c.nodes[i * c.dimension + k], 2);
    largest = std::max(largest, std::sqrt(s));
  }
  return largest;
}

// The tying code's choice: c the largest distance to a cloud node, rho = 2c.
TEST(MlsShapeFunctions, ReproduceConstantAndLinearFields) {
  // The expected basis sizes are 3 in 2-D and 4 in 3-D, one constant plus one linear term per
  // direction, so each cloud must reproduce linear fields exactly.
  const std::vector<Cloud> clouds = {
      {"2-D, four nodes", 2, {0, 0, 1, 0, 0, 1, 1.2, 0.9}, {0.3, 0.4}, 3},
      {"2-D, seven scattered nodes", 2, {0, 0, 2, 0.1, 0.2, 1.7, 1.9, 2.2, 1, 1, -0.5, 0.8, 0.7, -0.6}, {0.9, 0.6}, 3},
      {"3-D, five nodes (LU path)", 3, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1.3}, {0.2, 0.3, 0.25}, 4},
      {"3-D, eight nodes of a distorted cube", 3,
       {0, 0, 0, 1.1, 0, 0, 0, 0.9, 0, 1, 1, 0.1, 0, 0, 1, 1, 0, 1.2, 0, 1, 1, 1.1, 1.1, 1},
       {0.4, 0.55, 0.6}, 4},
      {"3-D, point outside the cloud's hull", 3, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1}, {1.3, -0.2, 0.4}, 4},
  };
  for (const Cloud& c : clouds) {
    SCOPED_TRACE(c.name);
    const int32_t n = static_cast<int32_t>(c.nodes.size()) / c.dimension;
    EXPECT_EQ(mlsBasisSize(c.dimension, n), c.basisSize);
    const double h = largestDistance(c);
    // Prefilling with -7 means an entry that mlsShapeFunctions leaves unwritten would spoil both
    // the partition-of-unity sum and the reproduction checks.
    std::vector<double> phi(static_cast<std::size_t>(n), -7.0);
    ASSERT_NE(mlsShapeFunctions(c.dimension, n, h, 2.0 * h, c.x.data(), c.nodes.data(), phi.data()), 0);
    double sum = 0.0;
    std::vector<double> reproduced(static_cast<std::size_t>(c.dimension), 0.0);
    for (int32_t i = 0; i < n; ++i) {
      sum += phi[i];
      for (int32_t k = 0; k < c.dimension; ++k) reproduced[k] += phi[i] * c.nodes[i * c.dimension + k];
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    for (int32_t k = 0; k < c.dimension; ++k) EXPECT_NEAR(reproduced[k], c.x[k], 1e-12) << "direction " << k;
    // A general linear field a + g.x is reproduced too.
    double field = 0.0, exact = 1.5;
    // Only the first dimension entries of g are read, so the 2-D clouds ignore the 3.25.
    const double g[3] = {-2.0, 0.75, 3.25};
    for (int32_t k = 0; k < c.dimension; ++k) exact += g[k] * c.x[k];
    for (int32_t i = 0; i < n; ++i) {
      double value = 1.5;
      for (int32_t k = 0; k < c.dimension; ++k) value += g[k] * c.nodes[i * c.dimension + k];
      field += phi[i] * value;
    }
    EXPECT_NEAR(field, exact, 1e-11);
  }
}

TEST(MlsShapeFunctions, OneDimensionalQuadraticBasisReproducesParabolas) {
  const std::vector<double> nodes = {0.0, 0.4, 1.1, 1.5, 2.0};
  const double x = 0.8;
  std::vector<double> phi(nodes.size());
  // Here c = 1.2 is the distance from 0.8 to the farthest node at 2.0, matching the table's
  // choice. The checks need constant and squared terms to be reproduced: the sum of phi is 1 and
  // the sum of phi times the node squared is 0.64.
  ASSERT_NE(mlsShapeFunctions(1, 5, 1.2, 2.4, &x, nodes.data(), phi.data()), 0);
  double s0 = 0.0, s2 = 0.0;
  for (std::size_t i = 0; i < nodes.size(); ++i) s0 += phi[i], s2 += phi[i] * nodes[i] * nodes[i];
  EXPECT_NEAR(s0, 1.0, 1e-12);
  EXPECT_NEAR(s2, x * x, 1e-12);
}

// The node lies about 111.8 away, far past rho = 2, yet a single node still succeeds and gets a
// weight of exactly 1.
TEST(MlsShapeFunctions, OneNodeGivesOneAtAnyDistance) {
  const double node[2] = {100.0, -50.0};
  const double x[2] = {0.0, 0.0};
  double phi = -1.0;
  EXPECT_NE(mlsShapeFunctions(2, 1, 1.0, 2.0, x, node, &phi), 0);
  EXPECT_EQ(phi, 1.0);
}

// With three nodes in 2-D the basis drops to the constant alone. The shape functions then reduce
// to each weight divided by the sum of the weights. The farthest node, (0, 2), is about 1.52 away,
// inside rho = 4.
TEST(MlsShapeFunctions, ThreeNodesIn2DAreShepardWeights) {
  const double nodes[6] = {0, 0, 1, 0, 0, 2};
  const double x[2] = {0.25, 0.5};
  const double c = 2.0, rho = 4.0;
  EXPECT_EQ(mlsBasisSize(2, 3), 1);
  double phi[3];
  ASSERT_NE(mlsShapeFunctions(2, 3, c, rho, x, nodes, phi), 0);
  double w[3], total = 0.0;
  for (int i = 0; i < 3; ++i) {
    w[i] = mlsWeight(std::hypot(x[0] - nodes[2 * i], x[1] - nodes[2 * i + 1]), c, rho);
    total += w[i];
  }
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(phi[i], w[i] / total, 1e-14);
}

// The nearest node is about 7.07 from the origin, beyond rho = 2. The call reports failure with 0
// and must not touch phi, which is why phi is checked for its -3 fill.
TEST(MlsShapeFunctions, NoNodeWithinTheSupportFailsAndLeavesPhiUnwritten) {
  const double nodes[8] = {5, 5, 6, 5, 5, 6, 6, 6};
  const double x[2] = {0.0, 0.0};
  double phi[4] = {-3, -3, -3, -3};
  EXPECT_EQ(mlsShapeFunctions(2, 4, 1.0, 2.0, x, nodes, phi), 0);
  for (double v : phi) EXPECT_EQ(v, -3.0);
  // The same in 3-D goes through the LU inversion.
  const double nodes3[15] = {5, 5, 5, 6, 5, 5, 5, 6, 5, 5, 5, 6, 6, 6, 6};
  const double x3[3] = {0, 0, 0};
  double phi3[5] = {-3, -3, -3, -3, -3};
  EXPECT_EQ(mlsShapeFunctions(3, 5, 1.0, 2.0, x3, nodes3, phi3), 0);
  for (double v : phi3) EXPECT_EQ(v, -3.0);
}

// Both r = rho and r beyond rho give exactly zero. At r = c = 1.5 with rho/c = 2, the expected
// weight is (e^-1 - e^-4) / (1 - e^-4).
TEST(MlsShapeFunctions, WeightIsOneAtTheNodeAndZeroAtTheSupportEdge) {
  EXPECT_DOUBLE_EQ(mlsWeight(0.0, 1.5, 3.0), 1.0);
  EXPECT_EQ(mlsWeight(3.0, 1.5, 3.0), 0.0);
  EXPECT_EQ(mlsWeight(3.1, 1.5, 3.0), 0.0);
  const double mid = mlsWeight(1.5, 1.5, 3.0);
  EXPECT_NEAR(mid, (std::exp(-1.0) - std::exp(-4.0)) / (1.0 - std::exp(-4.0)), 1e-15);
}

// m = 3 and 4 are the linear basis sizes in 2-D and 3-D. Adding 4 to a diagonal of positive terms
// of at most 1 keeps A invertible, and A times inv is checked against the identity entry by entry.
TEST(MlsShapeFunctions, InverseOfTheMomentMatrixOnBothPaths) {
  for (int32_t m : {3, 4}) {
    std::vector<double> A(static_cast<std::size_t>(m * m)), inv(A.size());
    for (int32_t i = 0; i < m; ++i)
      for (int32_t j = 0; j < m; ++j) A[i * m + j] = (i == j ? 4.0 : 0.0) + 1.0 / (1.0 + i + j);
    ASSERT_NE(mlsInvertMoment(A.data(), inv.data(), m), 0);
    for (int32_t i = 0; i < m; ++i)
      for (int32_t j = 0; j < m; ++j) {
        double s = 0.0;
        for (int32_t k = 0; k < m; ++k) s += A[i * m + k] * inv[k * m + j];
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-13);
      }
  }
}

// The offset from p to source is (3, 4, 0), so both the return value and the written distance are
// 5. The destination receives a copy of source.
TEST(MlsShapeFunctions, PointDistanceCopiesAndMeasures) {
  const double p[3] = {1, 2, 3};
  const double source[3] = {4, 6, 3};
  double destination[3] = {}, distance = 0.0;
  EXPECT_DOUBLE_EQ(pointDistance(3, p, source, destination, &distance), 5.0);
  EXPECT_DOUBLE_EQ(distance, 5.0);
  EXPECT_EQ(destination[0], 4.0);
  EXPECT_EQ(destination[1], 6.0);
  EXPECT_EQ(destination[2], 3.0);
}

}  // namespace
}  // namespace vorbix::test
