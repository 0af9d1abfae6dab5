#pragma once
// Tensor and vector helpers shared by the result writers and the element code. Symmetric
// tensors come row-packed: xx, xy, xz, yy, yz, zz, shears as tensor (not engineering) values.

#include <cstdint>

#include "core/numerics/symmetric_tensor.h"

namespace vorbix {

// The five stress measures of the result columns sig_equiv, sig_tresca, sig_max, sig_int and
// sig_min: von Mises, Tresca (max - min) and the principal values largest first.
struct StressInvariants {
  double equivalent = 0.0;
  double tresca = 0.0;
  double maximum = 0.0;
  double intermediate = 0.0;
  double minimum = 0.0;
};

StressInvariants stressInvariants(const RowPackedSymmetricTensor& s);
// sqrt(1.5 (|dev s|^2 with the shears counted twice)).
double equivalentStress(const RowPackedSymmetricTensor& s);
// The same of six values stored row-packed (xx, xy, xz, yy, yz, zz) at six[c stride].
double equivalentStress(const double* six, int32_t stride);
// equivalentStress times 2/3, that is sqrt(2/3 (the same sum)), for tensor shear strains.
double equivalentStrain(const RowPackedSymmetricTensor& e);
// Euclidean length of the first `dimension` values of the run (the spatial dimension).
double vectorMagnitude(const double* values);
double vectorMagnitude(const double* values, int32_t count);

}  // namespace vorbix
