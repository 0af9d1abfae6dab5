#pragma once
// The continuum integration-point kernel: everything one integration point of a continuum
// element contributes to the mechanical equations. It reads the point's stored state, forms its
// kinematics, updates the material, rotates the results into the global frame, adds the point's
// stiffness, internal and body forces, damping and initial-stress terms, the nodal terms that
// carry the point's internal variables, and writes the point's new state.
//
// Standard form: the nodal unknowns are velocities, so the stiffness is dt w B^T D B and the
// internal force w B^T sigma. Least-squares form (the layout's least-squares flag): the stresses
// are nodal unknowns too, and the point adds the normal equations of the first-order system
// (equilibrium rows, then one constitutive row per stress component).

#include <cstddef>
#include <cstdint>

#include "elements/common/element_context.h"
#include "elements/common/equation_blocks.h"

namespace vorbix {

void solidPointKernel(const ElementPointContext& context);

// Expands six components (row-packed order) into the 3 x 3 tensor S and writes the 9 x 9 matrix
// diag(S, S, S).
void symmetricTensorToBlock(const double* s6, double* S9);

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
