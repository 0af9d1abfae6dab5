/*
 * Checks one-dimensional Gauss and Lobatto rules and equally spaced Lagrange interpolation on [-1,
 * 1]. The rules' weights sum to 1, so each integral here doubles them to match the interval's
 * length of 2, and exactness is measured against exact monomial integrals. Point counts outside 1
 * to 5 return 0 and leave the outputs alone, except Lobatto, which falls back to its five-point
 * rule. The shape functions are checked by their values at the nodes, partition of unity,
 * reproduction of x^(n-1) and a central-difference derivative; out-of-range node counts throw
 * ProcessError.
 */
#include "analysis_data/quadrature_1d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/fatal.h"

namespace vorbix {
namespace {

// Exact integral of x^k over [-1, 1].
double monomialIntegral(int k) { return k % 2 == 1 ? 0.0 : 2.0 / (k + 1); }

// The rule's integral of x^k with the weights doubled to the interval of length 2.
double ruleIntegral(const std::vector<double>& points, const std::vector<double>& weights, int k) {
  // Sums 2 w_i x_i^k; for the one-point Gauss rule (x = 0, w = 1) and k = 0 this gives 2, the
  // length of the interval.
  double sum = 0.0;
  for (std::size_t i = 0; i < points.size(); ++i) sum += 2.0 * weights[i] * std::pow(points[i], k);
  return sum;
}

// An n-point Gauss rule must be exact up to degree 2n - 1, measurably wrong at degree 2n, and
// return its points in ascending order.
TEST(Quadrature1d, GaussRulesIntegratePolynomialsOfDegree2nMinus1Exactly) {
  for (int32_t n = 1; n <= 5; ++n) {
    std::vector<double> x(n);
    std::vector<double> w(n);
    ASSERT_EQ(gaussPoints(n, x.data(), w.data()), 1);
    double sum = 0.0;
    for (double weight : w) sum += weight;
    EXPECT_NEAR(sum, 1.0, 1e-14) << n;
    for (int k = 0; k <= 2 * n - 1; ++k) EXPECT_NEAR(ruleIntegral(x, w, k), monomialIntegral(k), 1e-14) << n << " " << k;
    EXPECT_GT(std::fabs(ruleIntegral(x, w, 2 * n) - monomialIntegral(2 * n)), 1e-6) << "degree 2n is not exact";
    for (int32_t i = 1; i < n; ++i) EXPECT_LT(x[i - 1], x[i]);
  }
}

// Lobatto rules include both ends exactly, which costs two degrees: exact up to 2n - 3 and wrong
// at 2n - 2.
TEST(Quadrature1d, LobattoRulesIntegratePolynomialsOfDegree2nMinus3Exactly) {
  for (int32_t n = 2; n <= 5; ++n) {
    std::vector<double> x(n);
    std::vector<double> w(n);
    ASSERT_EQ(lobattoWeights(n, x.data(), w.data()), 1);
    EXPECT_EQ(x.front(), -1.0);
    EXPECT_EQ(x.back(), 1.0);
    double sum = 0.0;
    for (double weight : w) sum += weight;
    EXPECT_NEAR(sum, 1.0, 1e-14) << n;
    for (int k = 0; k <= 2 * n - 3; ++k) EXPECT_NEAR(ruleIntegral(x, w, k), monomialIntegral(k), 1e-14) << n << " " << k;
    EXPECT_GT(std::fabs(ruleIntegral(x, w, 2 * n - 2) - monomialIntegral(2 * n - 2)), 1e-6) << n;
  }
}

TEST(Quadrature1d, RuleValuesAndOutOfRangeCounts) {
  // Filling both arrays with 7 lets the check below see any write, since each untouched x[i] +
  // w[i] stays 14.
  double x[6] = {7, 7, 7, 7, 7, 7};
  double w[6] = {7, 7, 7, 7, 7, 7};
  EXPECT_EQ(gaussPoints(6, x, w), 0);
  EXPECT_EQ(gaussPoints(0, x, w), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(x[i] + w[i], 14.0) << "outputs untouched";
  EXPECT_EQ(gaussPoints(1, x, w), 1);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(w[0], 1.0);

  ASSERT_EQ(lobattoWeights(3, x, w), 1);
  EXPECT_EQ(x[0], -1.0);
  EXPECT_EQ(x[1], 0.0);
  EXPECT_EQ(x[2], 1.0);
  // Simpson's weights 1/3 and 4/3 on [-1, 1], halved to sum to 1.
  EXPECT_DOUBLE_EQ(w[0], 1.0 / 6.0);
  EXPECT_DOUBLE_EQ(w[1], 2.0 / 3.0);
  // Counts of 0, -2 and 7 still return 1 and give the five-point rule: interior point -sqrt(3/7)
  // and weights 49/90 and 32/45 halved.
  for (int32_t n : {0, -2, 7}) {
    ASSERT_EQ(lobattoWeights(n, x, w), 1);
    EXPECT_DOUBLE_EQ(x[1], -std::sqrt(3.0 / 7.0)) << n;
    EXPECT_DOUBLE_EQ(w[1], 49.0 / 180.0) << n;
    EXPECT_DOUBLE_EQ(w[2], 16.0 / 45.0) << n;
  }
  // The four-point rule: interior points plus or minus 1/sqrt(5), each with weight 5/6, halved to
  // 5/12.
  ASSERT_EQ(lobattoWeights(4, x, w), 1);
  EXPECT_DOUBLE_EQ(x[2], 1.0 / std::sqrt(5.0));
  EXPECT_DOUBLE_EQ(w[1], 5.0 / 12.0);
}

// n points evenly spaced over [-1, 1]; for n = 4 the spacing is 2/3.
TEST(Quadrature1d, LagrangeNodePositions) {
  double p[5];
  EXPECT_EQ(lagrangeNodePositions(4, p), 1);
  EXPECT_DOUBLE_EQ(p[0], -1.0);
  EXPECT_DOUBLE_EQ(p[1], -1.0 / 3.0);
  EXPECT_DOUBLE_EQ(p[2], 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(p[3], 1.0);
  EXPECT_EQ(lagrangeNodePositions(1, p), 1);
  EXPECT_EQ(p[0], 0.0);
  p[0] = 9.0;
  // Six nodes are out of range: the call returns 0 and leaves the array as the test set it.
  EXPECT_EQ(lagrangeNodePositions(6, p), 0);
  EXPECT_EQ(p[0], 9.0);
}

TEST(Quadrature1d, LagrangeShapeFunctions) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> anywhere(-1.0, 1.0);
  for (int32_t n = 1; n <= 5; ++n) {
    double p[5];
    double N[5];
    double dN[5];
    lagrangeNodePositions(n, p);
    for (int32_t j = 0; j < n; ++j) {
      // The Kronecker property: N_i is 1 at its own node and 0 at every other node.
      lagrangeShapeValues(p[j], n, N);
      for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(N[i], i == j ? 1.0 : 0.0, 1e-14) << n;
    }
    for (int trial = 0; trial < 10; ++trial) {
      const double x = anywhere(random);
      lagrangeShapeDerivatives(x, n, N, dN);
      double sum = 0.0;
      double derivativeSum = 0.0;
      double interpolated = 0.0;
      for (int32_t i = 0; i < n; ++i) {
        sum += N[i];
        derivativeSum += dN[i];
        // With n nodes the basis reproduces any polynomial of degree n - 1 exactly; for n = 1 this
        // is the constant 1.
        interpolated += N[i] * std::pow(p[i], n - 1);
      }
      EXPECT_NEAR(sum, 1.0, 1e-13);
      EXPECT_NEAR(derivativeSum, 0.0, 1e-12);
      EXPECT_NEAR(interpolated, std::pow(x, n - 1), 1e-13) << "degree n-1 is reproduced";
      // A central difference with step 1e-6 is accurate to about h squared, well inside the 1e-7
      // tolerance.
      const double h = 1e-6;
      double up[5];
      double down[5];
      lagrangeShapeValues(x + h, n, up);
      lagrangeShapeValues(x - h, n, down);
      for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(dN[i], (up[i] - down[i]) / (2 * h), 1e-7) << n << " " << i;
    }
  }
}

// The valid range is 1 to 5 nodes, the same range the node positions accept.
TEST(Quadrature1d, ShapeFunctionsRefuseNodeCountsOutsideTheirRange) {
  double N[6];
  EXPECT_THROW(lagrangeShapeValues(0.0, 6, N), ProcessError);
  EXPECT_THROW(lagrangeShapeValues(0.0, 0, N), ProcessError);
}

}  // namespace
}  // namespace vorbix
