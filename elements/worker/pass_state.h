#pragma once
// What the element pass keeps for the elements of one pass to read: the blend weights of the
// strain-enriched mode, the Dravo weights of the nodes, and the largest residual norm of the
// error indicator.

#include <cstdint>

namespace vorbix {

// The weights with which the standard element keeps each field's share in the strain-enriched
// mode (the Dravo element takes the complements). Computed from the dimension and the
// least-squares flag at every pass, so that every run gets its own.
struct DravoBlendCoefficients {
  double hexahedron = 1.0;
  double shell = 1.0;
  double flow = 1.0;
  double thermalElectric = 1.0;
  double magnetic = 1.0;
};
DravoBlendCoefficients dravoBlendCoefficients(int32_t dimension, bool leastSquares);
// The blend weights of the current pass (all 1 outside the strain-enriched mode), set by the
// pass at its start.
const DravoBlendCoefficients& currentDravoBlendCoefficients();
void setCurrentDravoBlendCoefficients(const DravoBlendCoefficients& coefficients);

// Mean of the first values of the nodes' kDbNodeDravoWeight records (missing records count 0).
double meanNodeDravoWeight(int32_t nodeCount, const int32_t* nodes);
// 1 minus the node's kDbNodeDravoWeight value.
double nodeSmoothingShare(int32_t node);

// The largest residual norm of the error indicator in the current pass.
double& largestResidualNorm();

}  // namespace vorbix
