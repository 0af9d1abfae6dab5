/*
 * Holds one process-wide set of Dravo blend coefficients, derived from the dimension and the
 * least-squares switch and read or replaced through accessors. It also reads nodes' Dravo weights
 * from the record store, and keeps the largest residual norm in a static that callers read and
 * write by reference.
 */
#include "elements/worker/pass_state.h"

#include <span>

#include "core/store/mdb.h"

namespace vorbix {

namespace {

DravoBlendCoefficients& blendStorage() {
  static DravoBlendCoefficients coefficients;
  return coefficients;
}

// Repeated multiplication; an exponent of 0 or less gives 1.0.
double power(double base, int32_t exponent) {
  double r = 1.0;
  for (int32_t k = 0; k < exponent; ++k) r *= base;
  return r;
}

}  // namespace

DravoBlendCoefficients dravoBlendCoefficients(int32_t dimension, bool leastSquares) {
  DravoBlendCoefficients c;
  const double h = leastSquares ? 0.5 : 0.6;
  c.hexahedron = power(h, dimension);
  c.shell = 0.1 * 0.1;
  c.flow = power(0.001, dimension);
  c.thermalElectric = power(0.4, dimension);
  c.magnetic = power(0.01, dimension);
  return c;
}

const DravoBlendCoefficients& currentDravoBlendCoefficients() { return blendStorage(); }

void setCurrentDravoBlendCoefficients(const DravoBlendCoefficients& coefficients) { blendStorage() = coefficients; }

// A node without a record adds 0 but still counts: weights 0.4 and none over 2 nodes give 0.2.
double meanNodeDravoWeight(int32_t nodeCount, const int32_t* nodes) {
  if (nodeCount <= 0) return 0.0;
  double sum = 0.0;
  for (int32_t i = 0; i < nodeCount; ++i) {
    const std::span<double> r = mdbRealView(kDbNodeDravoWeight, nodes[i], 0);
    if (!r.empty()) sum += r[0];
  }
  return sum / nodeCount;
}

// A node without a record has weight 0, so its share is 1.
double nodeSmoothingShare(int32_t node) {
  const std::span<double> r = mdbRealView(kDbNodeDravoWeight, node, 0);
  return 1.0 - (r.empty() ? 0.0 : r[0]);
}

double& largestResidualNorm() {
  static double norm = 0.0;
  return norm;
}

}  // namespace vorbix
