#pragma once
// Kinematics of one continuum integration point: deformation gradients, the strain measure of
// the geometry formulation (small strain under linear; accumulated incremental strain of the
// velocity gradient under updated_lagrangian; Biot strain of F under total_lagrangian) and the
// rotations that carry stresses between steps. Structural unknowns are velocities: the
// incremental gradient is E = I + dt grad v.
//
// Tensors are nine doubles row by row. A point's rotation is a quaternion stored as x, y, z, w
// (all zeros: the identity) in its own block of the element state record.

#include <cstdint>

#include "core/store/keyword_code.h"

namespace vorbix {

struct ElementPassLayout;

struct PointKinematicsResult {
  double F0[9] = {};  // old deformation gradient
  double F[9] = {};   // current deformation gradient
  double strainIncrement[9] = {};
  double totalStrainNew[9] = {};
  double preRotation[9] = {};  // always the identity
  double Ru[9] = {};           // updated_lagrangian rotation
  double Rt[9] = {};           // total_lagrangian rotation (identity otherwise)
};

// gradOld and gradCurrent hold dimension rows of V values (row j: d/dx_j). quaternion is the
// point's stored rotation, updated in place; null for a point that keeps none (a director shell's
// record has no room for it): the decomposition then starts from the identity. stepIncrement is dt. A formulation other than
// linear, total_lagrangian and updated_lagrangian reports database 162 and stops the run.
// logarithmic: under total_lagrangian the strain is the Hencky strain ln U instead of the Biot
// strain U - I (the plasticity laws work on it, so that plastic flow keeps the volume).
// outOfPlane: a two-dimensional point whose out-of-plane normal strain is blended (plane strain
// and axisymmetric quadrilaterals): what the blend adds to it, of the old and the current
// displacements and of the velocity (outOfPlaneBlendStrain), added to F0, F and E at (z, z).
// exactDecompositionFollows: under total_lagrangian the caller decomposes F itself (exactly, and
// by iteratedTotalLagrangianStrain where that fails): only F0 and F are formed; Rt stays the
// identity and the strains zero.
void pointKinematics(const ElementPassLayout& layout, int32_t material, const double* oldValues,
                     const double* currentValues, const double* gradOld, const double* gradCurrent,
                     const double* totalStrainOld, const double* coordinates, double* quaternion,
                     KeywordCode formulation, bool smallRotation, bool axisymmetric, double stepIncrement,
                     PointKinematicsResult& out, bool logarithmic = false, bool exactDecompositionFollows = false,
                     const double* outOfPlane = nullptr);

// The total_lagrangian part of pointKinematics: out.Rt and U of out.F = R U by polarDecomposition
// from the stored rotation (updated; null: the identity, nothing stored), out.totalStrainNew the
// Biot strain U - I (ln U when logarithmic) and out.strainIncrement its change from totalStrainOld.
void iteratedTotalLagrangianStrain(double* quaternion, const double* totalStrainOld, bool logarithmic,
                                   PointKinematicsResult& out);

// R of F = R U (nine values, row by row), U symmetric positive definite, to the precision of the
// arithmetic: Newton's iteration X <- (z X + X^-T / z) / 2 from X = F, with z = |det X|^(-1/3)
// (its series to the second order where det X is within 0.5 of 1) while X is far from a rotation
// (1 after), until a step changes no entry by 1e-9 (the error of its result is then of the order
// of that step squared). False (R not written) where det F is not positive.
bool exactRotation(const double* F, double* R);

// Stores the rotation R (nine values, row by row) as the unit quaternion (x, y, z, w) that
// polarDecomposition starts from; nothing for a null quaternion.
void storeRotation(const double* R, double* quaternion);

// ln U of a symmetric positive definite U (nine values, row by row; its symmetric part is used).
void logarithmicStrain(const double* U, double* out);

// A = R U, R a rotation, iterated from the stored rotation quaternion (x, y, z, w); with store the
// quaternion is written back.
void polarDecomposition(const double* A, double* U, double* R, double* quaternion, bool store);

// Director part of a shell point's Jacobian J (3 x 3 row by row): rows 1 and 2 get
// zeta t/2 dN_i/dxi d_i and zeta t/2 dN_i/deta d_i, row 3 gets t/2 N_i d_i (the position is
// x = sum N_i (x_i + zeta t/2 d_i)). dN holds the two rows of derivatives, rowStride apart
// (the node count when 0).
void addShellDirectorJacobian(int32_t nodeCount, double* J, const double* directors, const double* dN,
                              const double* N, double zeta, double thickness, int32_t rowStride = 0);

}  // namespace vorbix
