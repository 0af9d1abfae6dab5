#pragma once
// The least-squares form of a continuum point: the stresses are nodal unknowns too, and the point
// adds the normal equations of the first-order system (equilibrium rows, then one constitutive
// row per stress component), scaled row by row.

#include <cstdint>

#include "elements/common/element_context.h"

namespace vorbix {

// Kp = L^T L of the point's scaled rows and the residual of the element's current velocities and
// stresses: tangent the point's (global frame), rho the density, body the body acceleration
// (null for none), acceleration the point's.
// Least-squares form: the scaled rows of the first-order system at the point, Kp = L^T L and the
// residual of the element's current velocities and stresses.
void assembleLeastSquares(const ElementPointContext& c, const double* tangent, double rho, const double* body,
                          const double* acceleration);

// Operators of the least-squares system (rows of nine doubles; 3-D: 9 x 9, unknowns vx, vy, vz,
// then the stresses xx, xy, xz, yy, yz, zz; 2-D: 5 x 5, vx, vy, xx, xy, yy): derivative operators
// Ax, Ay (Az), the plain operator A0 and the right-hand side f = rho (b - a) in the equilibrium
// rows. D is the point tangent (rows and columns xx, xy, xz, yy, yz, zz).
void leastSquaresOperator3d(int32_t rows, int32_t columns, double (*Ax)[9], double (*Ay)[9], double (*Az)[9],
                            double (*A0)[9], double* f, double rho, const double* acceleration,
                            const double* bodyAcceleration, const double* D);
void leastSquaresOperator2d(int32_t rows, int32_t columns, double (*Ax)[9], double (*Ay)[9], double (*A0)[9],
                            double* f, double rho, const double* acceleration, const double* bodyAcceleration,
                            const double* D);

}  // namespace vorbix
