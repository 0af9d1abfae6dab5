#pragma once
// Rotations of the rigid bodies and joints: unit quaternions (w, x, y, z), Hamilton products,
// and the small 3 x 3 products of the joint matrices. A symmetric 3 x 3 tensor is packed as
// (S11, S12, S22, S13, S23, S33) (SymmetricUpper, below).

#include <array>

#include "core/numerics/quaternion.h"

namespace vorbix {

using Vector3 = std::array<double, 3>;
using Matrix3 = std::array<std::array<double, 3>, 3>;  // rows
// Packing (S11, S12, S22, S13, S23, S33).
using SymmetricUpper = std::array<double, 6>;

// p (x) q.
Quaternion multiplyQuaternion(const Quaternion& p, const Quaternion& q);
// q divided by its norm; the norm is returned. A zero quaternion becomes (1, 0, 0, 0), giving 1.
double normalizeQuaternion(Quaternion& q);
// v replaced by q (x) (0, v) (x) q* (q taken as unit); left as it is when w is not a number or
// x, y and z all are not numbers.
void rotateByQuaternion(const Quaternion& q, double* v);
Matrix3 quaternionToMatrix(const Quaternion& q);
// The rotation by |theta| about theta/|theta|, normalised; the identity for theta = 0.
Quaternion quaternionFromRotationVector(const double* theta);
Quaternion conjugate(const Quaternion& q);
// The inverse q* / |q|^2.
Quaternion inverse(const Quaternion& q);

Matrix3 multiply(const Matrix3& a, const Matrix3& b);
Matrix3 transpose(const Matrix3& a);
Vector3 multiply(const Matrix3& a, const Vector3& v);
Vector3 cross(const Vector3& a, const Vector3& b);
double dot(const Vector3& a, const Vector3& b);
double norm(const Vector3& a);
// [v]x: the matrix with [v]x u = v x u.
Matrix3 skew(const Vector3& v);

}  // namespace vorbix
