/*
 * Quaternion and small 3 x 3 algebra for rigid-body rotations: the Hamilton product,
 * normalisation, rotating a vector as q (0, v) q*, the rotation matrix of a quaternion, the
 * quaternion of a rotation vector, conjugate and inverse, and row-major matrix and vector
 * products. The functions hold no state. quaternionFromRotationVector normalises its result, while
 * rotateByQuaternion and quaternionToMatrix use q as given and so expect a unit quaternion.
 */
#include "constraints/rigid_bodies/quaternion.h"

#include <cmath>

namespace vorbix {

Quaternion multiplyQuaternion(const Quaternion& p, const Quaternion& q) {
  // Components are (w, x, y, z), and the product does not commute: p = (0, 1, 0, 0) with q = (0,
  // 0, 1, 0) gives (0, 0, 0, 1), while q (x) p gives (0, 0, 0, -1).
  return {p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z, p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
          p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x, p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w};
}

double normalizeQuaternion(Quaternion& q) {
  const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  // Only an exactly zero norm takes this branch, and returning 1 means the returned norm is never
  // 0.
  if (n == 0.0) {
    q = Quaternion{};
    return 1.0;
  }
  q.w /= n;
  q.x /= n;
  q.y /= n;
  q.z /= n;
  return n;
}

void rotateByQuaternion(const Quaternion& q, double* v) {
  if (std::isnan(q.w) || (std::isnan(q.x) && std::isnan(q.y) && std::isnan(q.z))) return;
  // For a non-unit q the result is also scaled by |q|^2; v must hold three doubles.
  const Quaternion r = multiplyQuaternion(multiplyQuaternion(q, Quaternion{0.0, v[0], v[1], v[2]}), conjugate(q));
  v[0] = r.x;
  v[1] = r.y;
  v[2] = r.z;
}

Matrix3 quaternionToMatrix(const Quaternion& q) {
  const double w = q.w, x = q.x, y = q.y, z = q.z;
  // For q = (cos 45°, 0, 0, sin 45°), a quarter turn about z, the first column is (0, 1, 0), so x
  // maps to y.
  return {{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
           {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
           {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
}

Quaternion quaternionFromRotationVector(const double* theta) {
  const double angle = std::sqrt(theta[0] * theta[0] + theta[1] * theta[1] + theta[2] * theta[2]);
  if (angle == 0.0) return Quaternion{};
  // Dividing sin(angle / 2) by angle turns theta into the unit axis times sin(angle / 2): theta =
  // (0, 0, pi) gives (0, 0, 0, 1).
  const double s = std::sin(angle / 2) / angle;
  Quaternion q{std::cos(angle / 2), s * theta[0], s * theta[1], s * theta[2]};
  normalizeQuaternion(q);
  return q;
}

Quaternion conjugate(const Quaternion& q) { return {q.w, -q.x, -q.y, -q.z}; }

Quaternion inverse(const Quaternion& q) {
  const double n2 = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
  // A zero quaternion yields the default quaternion instead of a division by zero.
  if (n2 == 0.0) return Quaternion{};
  return {q.w / n2, -q.x / n2, -q.y / n2, -q.z / n2};
}

Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
  Matrix3 c{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
    }
  }
  return c;
}

Matrix3 transpose(const Matrix3& a) {
  Matrix3 t{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
  }
  return t;
}

Vector3 multiply(const Matrix3& a, const Vector3& v) {
  return {a[0][0] * v[0] + a[0][1] * v[1] + a[0][2] * v[2], a[1][0] * v[0] + a[1][1] * v[1] + a[1][2] * v[2],
          a[2][0] * v[0] + a[2][1] * v[1] + a[2][2] * v[2]};
}

Vector3 cross(const Vector3& a, const Vector3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double dot(const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Vector3& a) { return std::sqrt(dot(a, a)); }

Matrix3 skew(const Vector3& v) { return {{{0.0, -v[2], v[1]}, {v[2], 0.0, -v[0]}, {-v[1], v[0], 0.0}}}; }

}  // namespace vorbix
