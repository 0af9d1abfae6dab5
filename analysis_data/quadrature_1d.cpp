/*
 * Tabulates Gauss-Legendre and Gauss-Lobatto rules of one to five points on [-1, 1], and evaluates
 * the equally spaced Lagrange shape functions and their derivatives at a point. gaussPoints and
 * lobattoWeights copy one row of the constant tables. The line and surface builders take their
 * points from gaussPoints, evaluate the shape functions at each point, and scale the halved
 * weights back to the full length: 2 for a line, 4 for a square. Shape evaluation ends the program
 * through checkNodeCount when the node count is outside 1 to 5.
 */
#include "analysis_data/quadrature_1d.h"

#include <cmath>

#include "core/fatal.h"
#include "core/message_sink.h"

namespace vorbix {

namespace {

// Arrays are sized for the largest rule; a rule of n points fills only its first n entries, and
// only those are copied.
struct Rule {
  double points[kMaxRulePoints];
  double weights[kMaxRulePoints];  // halved
};

// Gauss-Legendre points and halved weights, n = 1 to 5.
constexpr Rule kGauss[kMaxRulePoints] = {
    {{0.0}, {1.0}},
    {{-0.57735026918962576, 0.57735026918962576}, {0.5, 0.5}},
    {{-0.77459666924148338, 0.0, 0.77459666924148338},
     {0.27777777777777778, 0.44444444444444444, 0.27777777777777778}},
    {{-0.86113631159405258, -0.33998104358485626, 0.33998104358485626, 0.86113631159405258},
     {0.17392742256872693, 0.32607257743127307, 0.32607257743127307, 0.17392742256872693}},
    {{-0.90617984593866399, -0.53846931010568309, 0.0, 0.53846931010568309, 0.90617984593866399},
     {0.11846344252809454, 0.23931433524968324, 0.28444444444444444, 0.23931433524968324, 0.11846344252809454}},
};

// Gauss-Lobatto points and halved weights, n = 1 to 5.
constexpr Rule kLobatto[kMaxRulePoints] = {
    {{0.0}, {1.0}},
    {{-1.0, 1.0}, {0.5, 0.5}},
    {{-1.0, 0.0, 1.0}, {1.0 / 6.0, 2.0 / 3.0, 1.0 / 6.0}},
    {{-1.0, -0.44721359549995794, 0.44721359549995794, 1.0}, {1.0 / 12.0, 5.0 / 12.0, 5.0 / 12.0, 1.0 / 12.0}},
    {{-1.0, -0.65465367070797714, 0.0, 0.65465367070797714, 1.0},
     {1.0 / 20.0, 49.0 / 180.0, 16.0 / 45.0, 49.0 / 180.0, 1.0 / 20.0}},
};

// Only the first n entries are written, so a caller's buffers need room for n values.
void copyRule(const Rule& rule, int32_t n, double* points, double* weights) {
  for (int32_t i = 0; i < n; ++i) {
    points[i] = rule.points[i];
    weights[i] = rule.weights[i];
  }
}

// Callers never pass a node count outside 1 to 5; one that does is a program error.
void checkNodeCount(int32_t n) {
  if (n < 1 || n > kMaxRulePoints) {
    logFormat("Error! Lagrange shape functions of %d nodes requested (1 to 5 exist)\n", n);
    fatalExit(0);
  }
}

}  // namespace

// Row n - 1 holds the n-point rule; n = 3, for example, copies the points -0.7746, 0, 0.7746 with
// halved weights 5/18, 4/9, 5/18, which sum to 1.
int32_t gaussPoints(int32_t n, double* points, double* weights) {
  if (n < 1 || n > kMaxRulePoints) return 0;
  copyRule(kGauss[n - 1], n, points, weights);
  return 1;
}

// Unlike gaussPoints, an out-of-range n falls back to the five-point rule, so the buffers must
// hold five values whenever n may be out of range.
int32_t lobattoWeights(int32_t n, double* points, double* weights) {
  if (n < 1 || n > kMaxRulePoints) n = kMaxRulePoints;
  copyRule(kLobatto[n - 1], n, points, weights);
  return 1;
}

// The n - 1 gaps span a length of 2: n = 3 gives -1, 0, 1 and n = 4 gives -1, -1/3, 1/3, 1. n = 1
// is handled first because n - 1 would be zero.
int32_t lagrangeNodePositions(int32_t n, double* positions) {
  if (n < 1 || n > kMaxRulePoints) return 0;
  if (n == 1) {
    positions[0] = 0.0;
    return 1;
  }
  for (int32_t i = 0; i < n; ++i) positions[i] = -1.0 + 2.0 * i / (n - 1);
  return 1;
}

// Each function is the product of (x - p_j) / (p_i - p_j) over the other nodes, so it is 1 at its
// own node and 0 at the others; for n = 3 at x = 0 the values are 0, 1, 0.
void lagrangeShapeValues(double x, int32_t n, double* values) {
  checkNodeCount(n);
  if (n == 1) {
    values[0] = 1.0;
    return;
  }
  if (n == 2) {
    values[0] = 0.5 * (1.0 - x);
    values[1] = 0.5 * (1.0 + x);
    return;
  }
  double p[kMaxRulePoints];
  lagrangeNodePositions(n, p);
  for (int32_t i = 0; i < n; ++i) {
    double v = 1.0;
    for (int32_t j = 0; j < n; ++j) {
      if (j != i) v *= (x - p[j]) / (p[i] - p[j]);
    }
    values[i] = v;
  }
}

// Values are filled first, so one call gives both. By the product rule, each derivative sums, over
// each other node j, 1 / (p_i - p_j) times the product over the remaining nodes. For n = 2 the
// slopes are the constants -0.5 and 0.5.
void lagrangeShapeDerivatives(double x, int32_t n, double* values, double* derivatives) {
  lagrangeShapeValues(x, n, values);
  if (n == 1) {
    derivatives[0] = 0.0;
    return;
  }
  if (n == 2) {
    derivatives[0] = -0.5;
    derivatives[1] = 0.5;
    return;
  }
  double p[kMaxRulePoints];
  lagrangeNodePositions(n, p);
  for (int32_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (int32_t j = 0; j < n; ++j) {
      if (j == i) continue;
      double term = 1.0 / (p[i] - p[j]);
      for (int32_t k = 0; k < n; ++k) {
        if (k != i && k != j) term *= (x - p[k]) / (p[i] - p[k]);
      }
      sum += term;
    }
    derivatives[i] = sum;
  }
}

// Gauss point p writes its m values and m derivatives at offset p * rowLength, so rowLength must
// be at least m. Doubling the halved weights makes them sum to 2.
void buildLineRule(double* values, double* derivatives, double* weights, int32_t n, int32_t m, int32_t rowLength) {
  double points[5];
  double halved[5];
  gaussPoints(n, points, halved);
  for (int32_t p = 0; p < n; ++p) {
    lagrangeShapeDerivatives(points[p], m, values + p * rowLength, derivatives + p * rowLength);
    weights[p] = 2.0 * halved[p];
  }
}

// reduction lowers the point count in both directions: with a = b = 3 and reduction 1 the rule has
// 2 by 2 = 4 points. Derivative row 2p holds the xi derivatives and row 2p + 1 the eta
// derivatives. The weight factor 4 is 2 per direction.
int32_t buildSurfaceRule(double* values, double* derivatives, double* weights, int32_t a, int32_t b,
                         int32_t nodeCount, int32_t reduction, int32_t rowLength) {
  const int32_t na = a - reduction;
  const int32_t nb = b - reduction;
  double pa[5], wa[5], pb[5], wb[5];
  gaussPoints(na, pa, wa);
  gaussPoints(nb, pb, wb);
  for (int32_t j = 0; j < nb; ++j) {
    for (int32_t i = 0; i < na; ++i) {
      const int32_t p = i + na * j;
      double n0[5], d0[5], n1[5], d1[5];
      lagrangeShapeDerivatives(pa[i], a, n0, d0);
      lagrangeShapeDerivatives(pb[j], b, n1, d1);
      double* v = values + p * rowLength;
      double* dXi = derivatives + (2 * p) * rowLength;
      double* dEta = derivatives + (2 * p + 1) * rowLength;
      // Node index r + a * c runs fastest along the first direction. Nodes at or beyond nodeCount
      // or a * b are not written.
      for (int32_t node = 0; node < nodeCount && node < a * b; ++node) {
        const int32_t r = node % a;
        const int32_t c = node / a;
        v[node] = n0[r] * n1[c];
        dXi[node] = d0[r] * n1[c];
        dEta[node] = n0[r] * d1[c];
      }
      weights[p] = 4.0 * wa[i] * wb[j];
    }
  }
  return na * nb;
}

}  // namespace vorbix
