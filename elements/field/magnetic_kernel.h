#pragma once
// The magnetic kernel: at one integration point of an element whose material carries
// magnetic_field, the least-squares form of the first-order Maxwell system in the electric
// intensity E and the magnetic intensity H (Ampere's law with Ohm's current and an applied
// current density J, Faraday's law with an applied magnetic current density K, and the two
// divergence conditions), the projections of the flux density mu H and of the electric
// displacement eps E, and the magnetic force density on the continuum rows.

#include <cstdint>

#include "elements/common/element_context.h"

namespace vorbix {

inline constexpr int32_t kMagneticOperatorColumns = 8;

// A[k] for d/dx_k (k < 3), A[3] the zeroth-order matrix; rows 4 (2-D) or 8 (3-D).
struct MagneticOperator {
  int32_t rows = 0;
  int32_t columns = 0;
  double A[4][kMagneticOperatorColumns][kMagneticOperatorColumns] = {};
  double F[kMagneticOperatorColumns] = {};
};

// 2-D variables (E_z, H_x, H_y), or (H_z, E_x, E_y) with transverseElectric.
void magneticOperator2d(MagneticOperator& op, double mu, double eps, double sigma, const double* J, const double* K,
                        bool transverseElectric, bool axisymmetric, double radius);
// 3-D variables (E_x, E_y, E_z, H_x, H_y, H_z).
void magneticOperator3d(MagneticOperator& op, double mu, double eps, double sigma, const double* J, const double* K);

void magneticFieldKernel(const ElementPointContext& context);

}  // namespace vorbix
