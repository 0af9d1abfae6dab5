#pragma once
// The exact polar decomposition F = R U of a point's deformation gradient, and what the
// continuum point takes from it: the rotation of the step's start under updated_lagrangian and
// the right stretch of a decomposed point.

#include "elements/kinematics/point_kinematics.h"

namespace vorbix {

// F = R U to the precision of the arithmetic, whatever rotation the point stored (the stress of
// a Hencky point and its tangent take R and ln U of the same F): R and, when logU is given, ln U,
// by the eigenvectors of F^T F (ln U needs its eigenvalues to that precision, and takes Jacobi's
// sweeps). Without logU, when axes and stretches are given: the eigenvectors of F^T F in closed
// form (symmetricEigenSystem; in columns, for a tangent), the stretches their square roots, R = F
// U^-1 and U itself (exactly symmetric) where stretchTensor is given too; else R by Newton's
// iteration (exactRotation). False (nothing written) for a volume that is not positive.
bool exactPolarDecomposition(const double* F, double* R, double* logU, double* axes = nullptr,
                             double* stretches = nullptr, double* stretchTensor = nullptr);

// R0 of the polar decomposition of a point's total deformation gradient at the step's start
// under updated_lagrangian, from the current-configuration gradients of the kinematics (F holds
// I + du/dx, F0 I + du_old/dx): F = (I - du/dx)^-1 and F_old = I + (du_old/dx) F. False (R0
// not written) for a singular or inverted configuration.
bool updatedLagrangianStartRotation(const PointKinematicsResult& k, double* R0);

// The right stretch U = R^T F of a point (R^T in k.Rt), made exactly symmetric.
void rightStretch(const PointKinematicsResult& k, double* U);

}  // namespace vorbix
