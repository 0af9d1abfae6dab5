#pragma once
// The flow kernel: at one integration point of an incompressible flow element, the
// least-squares form of the Navier-Stokes equations as a first-order system in velocity,
// pressure and vorticity (omega = half the curl of the velocity), Newton-linearised, optionally
// with the heat equation in temperature and heat flux. The point operator is one coefficient
// matrix per spatial derivative, a zeroth-order matrix and a right-hand side; the kernel turns
// it into scaled least-squares rows and adds their normal equations to the element arrays.

#include <cstdint>

#include "elements/common/element_context.h"

namespace vorbix {

// Columns of the coefficient matrices (the operator stores this many per row, rows at most 15).
inline constexpr int32_t kFlowOperatorColumns = 15;

// The point operator: A[k] for d/dx_k (k < 3) and A[3] the zeroth-order matrix.
struct FlowOperator {
  int32_t rows = 0;
  int32_t columns = 0;
  double A[4][kFlowOperatorColumns][kFlowOperatorColumns] = {};
  double F[kFlowOperatorColumns] = {};
};

// The point values the operator is built from: velocity, pressure, vorticity, temperature and
// their gradients (gradient[i][j] = d value_i / d x_j), current and previous.
struct FlowPointValues {
  double velocity[3] = {};
  double velocityGradient[3][3] = {};
  double pressure = 0.0;
  double pressureGradient[3] = {};
  double vorticity[3] = {};
  double vorticityGradient[3][3] = {};
  double temperature = 0.0;
  double temperatureGradient[3] = {};
};

struct FlowMaterialValues {
  double viscosity = 0.0;     // mu
  double density = 0.0;       // rho
  double conductivity = 0.0;  // k
  double capacity = 0.0;      // c
  double expansion = 0.0;     // beta
  double expansionReference = 0.0;
  double gc = 1.0;                        // unitGc: rho' = rho / gc
  double bodyForce[3] = {};               // per unit mass, times gc
  bool buoyancy = false;                  // thermal field without the coupled least-squares heat rows
};

// Variables 2-D: u, v, p, omega (+ T, qx, qy with heat); rows 4 (8 with heat).
void flowOperator2d(FlowOperator& op, bool heat, const FlowMaterialValues& m, const FlowPointValues& current,
                    const FlowPointValues& previous, bool dynamic, double dt, bool axisymmetric, double radius);
// Variables 3-D: u, v, w, p, omega x, y, z (+ T, qx, qy, qz with heat); rows 8 (15 with heat).
void flowOperator3d(FlowOperator& op, bool heat, const FlowMaterialValues& m, const FlowPointValues& current,
                    const FlowPointValues& previous, bool dynamic, double dt);

// Adds the point's least-squares terms to the element tangent, residual and lumped diagonal of
// the context, and sets the point's stress values when the stress group is present.
void flowPointKernel(const ElementPointContext& context);

// The normal equations of least-squares rows B x = F (rows x columns, row-major): M = Bᵀ B
// (columns x columns) and the residual r = M x - Bᵀ F at the nodal values x, written into zeroed
// M and r; shared by the flow and magnetic kernels.
void addLeastSquaresNormalEquations(const double* B, const double* F, const double* x, int32_t rows, int32_t columns,
                                    double* M, double* r);

}  // namespace vorbix
