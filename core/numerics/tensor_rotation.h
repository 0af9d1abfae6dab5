#pragma once
// Fixed-size routines on 3 by 3 matrices (nine doubles in row order, element (i, j) at
// 3 i + j), symmetric tensors (SymmetricTensor: xx, xy, yy, xz, yz, zz) and quaternions
// (w, x, y, z). Angle triples are roll (about x), pitch (about y), yaw (about z), in radians.
// Eigenvector records are three records of four doubles: record k holds vector k as x, y, z;
// the fourth double is never written. Nothing here reports: non-numbers propagate (but see
// tensorEigen), and no routine keeps state.

#include <cstdint>

#include "core/numerics/quaternion.h"
#include "core/numerics/symmetric_tensor.h"

namespace vorbix {

// result = A B; result must not share storage with A or B. Returns result.
double* multiplyMatrix3x3(const double* A, double* result, const double* B);

// Eigen-solution of a symmetric 3 by 3 matrix A (unchanged) by Householder
// tridiagonalisation and implicit QL: eigenvalues d ascending, eigenvector k in column k of V.
void symmetricEigen3(const double* A, double* V, double* d);
// Eigenvalues ascending and (when vectors is not null) their vectors; nothing is written
// when xx + yy + zz is not a number.
void tensorEigen(const SymmetricTensor& t, double* values, double (*vectors)[4]);
// Eigenvalues (unsorted) and vectors by cyclic Jacobi rotations, at most 50 sweeps.
void jacobiEigen3(const SymmetricTensor& t, double* values, double (*vectors)[4]);
// Principal values in descending order, closed form by the Lode angle.
void tensorPrincipalValues(const SymmetricTensor& t, double* values);
// The largest of the three half differences of the principal values, as a magnitude.
double tensorMaxShear(const SymmetricTensor& t);
// Inverse by cofactors (no test for a zero determinant).
void tensorInverse(const SymmetricTensor& t, SymmetricTensor& inverse);
// F = V R (left) and F = R U (right), V and U symmetric positive definite, R a rotation,
// for F with a positive determinant (otherwise non-numbers result).
void leftPolarDecomposition(const double* F, SymmetricTensor& V, double* R);
void rightPolarDecomposition(const double* F, double* R, SymmetricTensor& U);

// Rotations.
// Roll, pitch and yaw of a quaternion; also returns the yaw.
double quaternionToEuler(const Quaternion& q, double& roll, double& pitch, double& yaw);
void eulerToQuaternion(Quaternion& q, double roll, double pitch, double yaw);
// R = Rz(yaw) Ry(pitch) Rx(roll).
void eulerToMatrix(double* result, const double* angles);
// Through the rotation matrix of q, then matrixToEuler.
void quaternionToEulerViaMatrix(const Quaternion& q, double* angles);
// Angle triple of a rotation matrix; the gimbal case (|R(2,0)| within 1e-12 of 1) takes yaw 0
// and pitch -+1.570796326794895.
void matrixToEuler(const double* R, double* angles);
// Spherical interpolation from q1 (t = 0) to q2 (t = 1) along the shorter arc.
void quaternionSlerp(Quaternion& result, const Quaternion& q1, const Quaternion& q2, double t);
// Quaternion of a rotation matrix read in the transposed convention: for the matrix of q as
// quaternionToEulerViaMatrix builds it, the result is the conjugate (w, -x, -y, -z).
void matrixToQuaternion(const double* R, Quaternion& q);

}  // namespace vorbix
