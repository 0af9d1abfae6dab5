/*
 * Solves symmetric 3 by 3 eigenproblems two ways, Householder tridiagonalisation with implicit QL
 * and cyclic Jacobi, and adds a closed-form principal-value formula. Tensor square roots, inverses
 * and polar decompositions are built on these. The polar decompositions chain transpose, product,
 * symmetricPart, tensorSquareRoot (through tensorEigen) and tensorInverse. The rotation half
 * converts between quaternions, angle triples and rotation matrices and interpolates quaternions.
 * Every routine works only on its own locals and the caller's buffers.
 */
#include "core/numerics/tensor_rotation.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace vorbix {

double* multiplyMatrix3x3(const double* A, double* result, const double* B) {
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      // Each result entry is written as soon as it is computed while A and B are still being read,
      // which is why result may not alias either input.
      result[3 * i + j] = A[3 * i] * B[j] + A[3 * i + 1] * B[3 + j] + A[3 * i + 2] * B[6 + j];
    }
  }
  return result;
}

namespace {

double hypot2(double a, double b) { return std::sqrt(a * a + b * b); }

// Householder reduction of the symmetric matrix in V to tridiagonal form (diagonal d,
// subdiagonal e(1), e(2)); V receives the orthogonal transformation.
void tridiagonalize3(double V[3][3], double d[3], double e[3]) {
  constexpr int32_t n = 3;
  // d starts as the last row; each pass of the outer loop reduces row i against the rows above it.
  for (int32_t j = 0; j < n; ++j) d[j] = V[n - 1][j];
  for (int32_t i = n - 1; i > 0; --i) {
    double scale = 0.0;
    double h = 0.0;
    for (int32_t k = 0; k < i; ++k) scale += std::fabs(d[k]);
    // A row that is already zero left of the diagonal needs no reflection; its subdiagonal is
    // copied and row and column i are cleared.
    if (scale == 0.0) {
      e[i] = d[i - 1];
      for (int32_t j = 0; j < i; ++j) {
        d[j] = V[i - 1][j];
        V[i][j] = 0.0;
        V[j][i] = 0.0;
      }
    } else {
      for (int32_t k = 0; k < i; ++k) {
        d[k] /= scale;
        h += d[k] * d[k];
      }
      double f = d[i - 1];
      double g = std::sqrt(h);
      // g takes the sign opposite to f so that f - g adds magnitudes instead of cancelling.
      if (f > 0.0) g = -g;
      e[i] = scale * g;
      h = h - f * g;
      d[i - 1] = f - g;
      for (int32_t j = 0; j < i; ++j) e[j] = 0.0;
      for (int32_t j = 0; j < i; ++j) {
        f = d[j];
        V[j][i] = f;
        g = e[j] + V[j][j] * f;
        for (int32_t k = j + 1; k <= i - 1; ++k) {
          g += V[k][j] * d[k];
          e[k] += V[k][j] * f;
        }
        e[j] = g;
      }
      f = 0.0;
      for (int32_t j = 0; j < i; ++j) {
        e[j] /= h;
        f += e[j] * d[j];
      }
      const double hh = f / (h + h);
      for (int32_t j = 0; j < i; ++j) e[j] -= hh * d[j];
      for (int32_t j = 0; j < i; ++j) {
        f = d[j];
        g = e[j];
        for (int32_t k = j; k <= i - 1; ++k) V[k][j] -= (f * e[k] + g * d[k]);
        d[j] = V[i - 1][j];
        V[i][j] = 0.0;
      }
    }
    d[i] = h;
  }
  // Accumulate the transformations.
  for (int32_t i = 0; i < n - 1; ++i) {
    V[n - 1][i] = V[i][i];
    V[i][i] = 1.0;
    const double h = d[i + 1];
    if (h != 0.0) {
      for (int32_t k = 0; k <= i; ++k) d[k] = V[k][i + 1] / h;
      for (int32_t j = 0; j <= i; ++j) {
        double g = 0.0;
        for (int32_t k = 0; k <= i; ++k) g += V[k][i + 1] * V[k][j];
        for (int32_t k = 0; k <= i; ++k) V[k][j] -= g * d[k];
      }
    }
    for (int32_t k = 0; k <= i; ++k) V[k][i + 1] = 0.0;
  }
  // At exit d holds the tridiagonal's diagonal, e[1] and e[2] its subdiagonal, and e[0] is 0.
  for (int32_t j = 0; j < n; ++j) {
    d[j] = V[n - 1][j];
    V[n - 1][j] = 0.0;
  }
  V[n - 1][n - 1] = 1.0;
  e[0] = 0.0;
}

// Implicit QL iteration on the tridiagonal form; eigenvalues into d, vectors into the columns
// of V, sorted ascending.
void tridiagonalQL3(double V[3][3], double d[3], double e[3]) {
  constexpr int32_t n = 3;
  // Shifts the subdiagonal down so that e[i] couples d[i] and d[i + 1], with e[2] set to 0 as a
  // terminator.
  for (int32_t i = 1; i < n; ++i) e[i - 1] = e[i];
  e[n - 1] = 0.0;
  double f = 0.0;
  double tst1 = 0.0;
  // eps is 2^-52; an off-diagonal counts as negligible once it is below eps times the largest |d|
  // + |e| seen so far.
  const double eps = std::ldexp(1.0, -52);
  for (int32_t l = 0; l < n; ++l) {
    tst1 = std::fmax(tst1, std::fabs(d[l]) + std::fabs(e[l]));
    // m becomes the first index at or after l whose coupling e[m] is negligible, so the block l..m
    // is split off and iterated on alone.
    int32_t m = l;
    while (m < n - 1) {
      if (std::fabs(e[m]) <= eps * tst1) break;
      ++m;
    }
    if (m > l) {
      do {
        double g = d[l];
        // Wilkinson-style shift from the 2 by 2 block at l; r takes the sign of p so that p + r
        // never cancels.
        double p = (d[l + 1] - g) / (2.0 * e[l]);
        double r = hypot2(p, 1.0);
        if (p < 0.0) r = -r;
        d[l] = e[l] / (p + r);
        d[l + 1] = e[l] * (p + r);
        const double dl1 = d[l + 1];
        double h = g - d[l];
        for (int32_t i = l + 2; i < n; ++i) d[i] -= h;
        // f accumulates every shift, and each eigenvalue gets it added back once its block has
        // converged.
        f += h;
        // Plane rotations from m - 1 down to l.
        p = d[m];
        double c = 1.0, c2 = c, c3 = c;
        const double el1 = e[l + 1];
        double s = 0.0, s2 = 0.0;
        for (int32_t i = m - 1; i >= l; --i) {
          c3 = c2;
          c2 = c;
          s2 = s;
          g = c * e[i];
          h = c * p;
          r = hypot2(p, e[i]);
          e[i + 1] = s * r;
          s = e[i] / r;
          c = p / r;
          p = c * d[i] - s * g;
          d[i + 1] = h + s * (c * g + s * d[i]);
          for (int32_t k = 0; k < n; ++k) {
            h = V[k][i + 1];
            V[k][i + 1] = s * V[k][i] + c * h;
            V[k][i] = c * V[k][i] - s * h;
          }
        }
        // Applies the last rotation's correction to e[l] and d[l]; the loop repeats until e[l]
        // itself is negligible.
        p = -s * s2 * c3 * el1 * e[l] / dl1;
        e[l] = s * p;
        d[l] = c * p;
      } while (std::fabs(e[l]) > eps * tst1);
    }
    d[l] = d[l] + f;
    e[l] = 0.0;
  }
  // Ascending, the first smallest of the rest moved into place with its column.
  for (int32_t i = 0; i < n - 1; ++i) {
    int32_t k = i;
    double p = d[i];
    for (int32_t j = i + 1; j < n; ++j) {
      if (d[j] < p) {
        k = j;
        p = d[j];
      }
    }
    if (k != i) {
      d[k] = d[i];
      d[i] = p;
      for (int32_t j = 0; j < n; ++j) std::swap(V[j][i], V[j][k]);
    }
  }
}

void writeVectors(const double V[3][3], double (*vectors)[4]) {
  for (int32_t k = 0; k < 3; ++k) {
    // Column k of V becomes record k, as tensorEigen also does; the fourth double of each record
    // is left untouched.
    for (int32_t i = 0; i < 3; ++i) vectors[k][i] = V[i][k];
  }
}

// The deviatoric part and the norm (square root of the sum of squares of all nine entries).
double deviatoric(const double* t, double* out) {
  const double mean = (t[0] + t[4] + t[8]) / 3.0;
  double sum = 0.0;
  for (int32_t k = 0; k < 9; ++k) {
    // k % 4 == 0 picks indices 0, 4 and 8, the diagonal of a row-ordered 3 by 3 matrix.
    out[k] = t[k] - (k % 4 == 0 ? mean : 0.0);
    sum += out[k] * out[k];
  }
  return std::sqrt(sum);
}

// sum over k of sqrt(value k) v_k v_k^T, packed, for the eigen-solution of a tensor.
SymmetricTensor tensorSquareRoot(const SymmetricTensor& t) {
  double values[3];
  double vectors[3][4];
  tensorEigen(t, values, vectors);
  double full[9] = {};
  for (int32_t k = 0; k < 3; ++k) {
    // A negative eigenvalue gives a NaN root and so non-numbers in the result; the tensor must be
    // positive semidefinite.
    const double root = std::sqrt(values[k]);
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 3; ++j) full[3 * i + j] += root * vectors[k][i] * vectors[k][j];
    }
  }
  return packUpperTriangle<SymmetricTensor>(full);
}

SymmetricTensor symmetricPart(const double* m) {
  double s[9];
  for (int32_t i = 0; i < 3; ++i) {
    // Averaging with the transpose gives the exact symmetric part; packUpperTriangle then keeps
    // only its upper triangle.
    for (int32_t j = 0; j < 3; ++j) s[3 * i + j] = 0.5 * (m[3 * i + j] + m[3 * j + i]);
  }
  return packUpperTriangle<SymmetricTensor>(s);
}

void transpose3(const double* m, double* out) {
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) out[3 * j + i] = m[3 * i + j];
  }
}

}  // namespace

void symmetricEigen3(const double* A, double* V, double* d) {
  double v[3][3];
  double e[3];
  // The working copy v is what gets overwritten, so A is only read; V is written row-major with
  // eigenvector k in column k.
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) v[i][j] = A[3 * i + j];
  }
  tridiagonalize3(v, d, e);
  tridiagonalQL3(v, d, e);
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) V[3 * i + j] = v[i][j];
  }
}

void tensorEigen(const SymmetricTensor& t, double* values, double (*vectors)[4]) {
  if (std::isnan(t.xx + t.yy + t.zz)) return;
  double full[9];
  expandToFull(t, full);
  double V[9];
  double d[3];
  symmetricEigen3(full, V, d);
  for (int32_t k = 0; k < 3; ++k) values[k] = d[k];
  if (vectors != nullptr) {
    for (int32_t k = 0; k < 3; ++k) {
      // Column k of the row-major V becomes record k.
      for (int32_t i = 0; i < 3; ++i) vectors[k][i] = V[3 * i + k];
    }
  }
}

void jacobiEigen3(const SymmetricTensor& t, double* values, double (*vectors)[4]) {
  double a[3][3];
  double full[9];
  expandToFull(t, full);
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) a[i][j] = full[3 * i + j];
  }
  double v[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
  double d[3] = {a[0][0], a[1][1], a[2][2]};
  double b[3] = {d[0], d[1], d[2]};
  double z[3] = {0.0, 0.0, 0.0};
  auto rotate = [](double& x, double& y, double s, double tau) {
    const double g = x;
    const double h = y;
    x = g - s * (h + g * tau);
    y = h + s * (g - h * tau);
  };
  // The three upper off-diagonal pairs, visited in the same order each sweep; only the upper
  // triangle of a is ever updated.
  constexpr int32_t kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (int32_t sweep = 1; sweep <= 50; ++sweep) {
    // sm is the sum of off-diagonal magnitudes; the loop stops early only when it reaches exactly
    // zero, otherwise after 50 sweeps with whatever d holds.
    const double sm = std::fabs(a[0][1]) + std::fabs(a[0][2]) + std::fabs(a[1][2]);
    if (sm == 0.0) break;
    // During the first three sweeps only elements above 0.2 sm / 9 are rotated; from sweep 4 every
    // nonzero one is.
    const double threshold = sweep < 4 ? 0.2 * sm / 9.0 : 0.0;
    for (const auto& pair : kPairs) {
      const int32_t p = pair[0];
      const int32_t q = pair[1];
      const double g = 100.0 * std::fabs(a[p][q]);
      // After sweep 4, an element too small to change either diagonal entry even when multiplied
      // by 100 is simply set to zero.
      if (sweep > 4 && std::fabs(d[p]) + g == std::fabs(d[p]) && std::fabs(d[q]) + g == std::fabs(d[q])) {
        a[p][q] = 0.0;
      } else if (std::fabs(a[p][q]) > threshold) {
        double h = d[q] - d[p];
        double tangent;
        // If h dwarfs the element, tangent = a/h avoids overflow in theta; otherwise tangent is
        // the smaller-magnitude root of t² + 2θt - 1 = 0.
        if (std::fabs(h) + g == std::fabs(h)) {
          tangent = a[p][q] / h;
        } else {
          const double theta = 0.5 * h / a[p][q];
          tangent = 1.0 / (std::fabs(theta) + std::sqrt(1.0 + theta * theta));
          if (theta < 0.0) tangent = -tangent;
        }
        const double c = 1.0 / std::sqrt(1.0 + tangent * tangent);
        const double s = tangent * c;
        // tau = s / (1 + c) lets rotate update entries by small corrections, which loses less
        // precision than forming c x - s y directly.
        const double tau = s / (1.0 + c);
        h = tangent * a[p][q];
        // z collects this sweep's diagonal changes; b is updated from z only at the end of the
        // sweep, and d is reset from b to limit drift.
        z[p] -= h;
        z[q] += h;
        d[p] -= h;
        d[q] += h;
        a[p][q] = 0.0;
        // The three ranges j < p, p < j < q and j > q address each affected element in
        // upper-triangle form, so the lower triangle is never read.
        for (int32_t j = 0; j < p; ++j) rotate(a[j][p], a[j][q], s, tau);
        for (int32_t j = p + 1; j < q; ++j) rotate(a[p][j], a[j][q], s, tau);
        for (int32_t j = q + 1; j < 3; ++j) rotate(a[p][j], a[q][j], s, tau);
        for (int32_t j = 0; j < 3; ++j) rotate(v[j][p], v[j][q], s, tau);
      }
    }
    for (int32_t p = 0; p < 3; ++p) {
      b[p] += z[p];
      d[p] = b[p];
      z[p] = 0.0;
    }
  }
  for (int32_t k = 0; k < 3; ++k) values[k] = d[k];
  if (vectors != nullptr) writeVectors(v, vectors);
}

void tensorPrincipalValues(const SymmetricTensor& t, double* values) {
  double full[9];
  expandToFull(t, full);
  // Uniaxial xx = σ traces through as n = σ sqrt(2/3), contraction over n nd = 1 and theta =
  // asin(1)/3, giving values σ, 0, 0.
  const double mean = (full[0] + full[4] + full[8]) / 3.0;
  double s[9];
  const double n = deviatoric(full, s);
  double square[9];
  multiplyMatrix3x3(s, square, s);
  double d[9];
  // The contraction of s with dev(s s) equals tr(s³) because s is traceless; dividing by both
  // norms gives the Lode-angle sine.
  const double nd = deviatoric(square, d);
  // A zero deviator, or one whose square is isotropic, takes the all-equal branch, so a
  // hydrostatic tensor returns its mean three times.
  if (n * nd > 0.0) {
    double contraction = 0.0;
    for (int32_t k = 0; k < 9; ++k) contraction += s[k] * d[k];
    double r = contraction / (n * nd);
    if (r > 1.0) r = 1.0;
    if (r < -1.0) r = -1.0;
    // Clamping r keeps asin defined, so theta stays within ±(1/3)(asin of 1).
    const double theta = std::asin(r) / 3.0;
    const double k = n / std::sqrt(2.0);
    const double root3 = std::sqrt(3.0);
    values[0] = mean + (std::cos(theta) + std::sin(theta) / root3) * k;
    values[1] = mean - std::sqrt(2.0 / 3.0) * n * std::sin(theta);
    values[2] = mean + (std::sin(theta) / root3 - std::cos(theta)) * k;
  } else {
    values[0] = values[1] = values[2] = mean;
  }
}

double tensorMaxShear(const SymmetricTensor& t) {
  double p[3];
  tensorPrincipalValues(t, p);
  // Each difference is taken as a magnitude, so the order of p does not matter; for principal
  // values σ, 0, 0 the result is σ/2.
  const double a = 0.5 * std::fabs(p[0] - p[1]);
  const double b = 0.5 * std::fabs(p[2] - p[0]);
  const double c = 0.5 * std::fabs(p[1] - p[2]);
  return std::fmax(a, std::fmax(b, c));
}

void tensorInverse(const SymmetricTensor& t, SymmetricTensor& inverse) {
  const double cxx = t.yy * t.zz - t.yz * t.yz;
  // These are the cofactors of the first row; det expands along that row, and a zero det gives
  // infinities or NaN through the divisions.
  const double cxy = t.yz * t.xz - t.xy * t.zz;
  const double cxz = t.xy * t.yz - t.yy * t.xz;
  const double det = t.xx * cxx + t.xy * cxy + t.xz * cxz;
  SymmetricTensor out;
  out.xx = cxx / det;
  out.xy = cxy / det;
  out.xz = cxz / det;
  out.yy = (t.xx * t.zz - t.xz * t.xz) / det;
  out.yz = (t.xy * t.xz - t.xx * t.yz) / det;
  out.zz = (t.xx * t.yy - t.xy * t.xy) / det;
  // The result is built in a local and assigned last, so inverse may be the same object as t.
  inverse = out;
}

void leftPolarDecomposition(const double* F, SymmetricTensor& V, double* R) {
  double ft[9], b[9];
  transpose3(F, ft);
  // b = F Fᵀ, V = sqrt(b), and then R = V⁻¹ F; R is copied from a local only after F's last read,
  // so R may share storage with F.
  multiplyMatrix3x3(F, b, ft);
  const SymmetricTensor v = tensorSquareRoot(symmetricPart(b));
  SymmetricTensor inverse;
  tensorInverse(v, inverse);
  double inverseFull[9];
  expandToFull(inverse, inverseFull);
  double r[9];
  multiplyMatrix3x3(inverseFull, r, F);
  for (int32_t k = 0; k < 9; ++k) R[k] = r[k];
  V = v;
}

void rightPolarDecomposition(const double* F, double* R, SymmetricTensor& U) {
  double ft[9], c[9];
  transpose3(F, ft);
  // C = Fᵀ F, U = sqrt(C), and then R = F U⁻¹; as in the left form, R is written last and may
  // share storage with F.
  multiplyMatrix3x3(ft, c, F);
  const SymmetricTensor u = tensorSquareRoot(symmetricPart(c));
  SymmetricTensor inverse;
  tensorInverse(u, inverse);
  double inverseFull[9];
  expandToFull(inverse, inverseFull);
  double r[9];
  multiplyMatrix3x3(F, r, inverseFull);
  for (int32_t k = 0; k < 9; ++k) R[k] = r[k];
  U = u;
}

// ---------------------------------------------------------------- rotations

double quaternionToEuler(const Quaternion& q, double& roll, double& pitch, double& yaw) {
  roll = std::atan2(2.0 * (q.w * q.x + q.y * q.z), 1.0 - 2.0 * (q.x * q.x + q.y * q.y));
  // Clamping keeps asin defined when q is not exactly of unit length.
  double sine = 2.0 * (q.w * q.y - q.z * q.x);
  if (sine > 1.0) sine = 1.0;
  if (sine < -1.0) sine = -1.0;
  pitch = std::asin(sine);
  yaw = std::atan2(2.0 * (q.w * q.z + q.x * q.y), 1.0 - 2.0 * (q.y * q.y + q.z * q.z));
  return yaw;
}

void eulerToQuaternion(Quaternion& q, double roll, double pitch, double yaw) {
  // Half angles are used because the quaternion is composed of half-angle rotations; the products
  // give the same Rz Ry Rx order as eulerToMatrix.
  const double cr = std::cos(0.5 * roll), sr = std::sin(0.5 * roll);
  const double cp = std::cos(0.5 * pitch), sp = std::sin(0.5 * pitch);
  const double cy = std::cos(0.5 * yaw), sy = std::sin(0.5 * yaw);
  q.w = cr * cp * cy + sr * sp * sy;
  q.x = sr * cp * cy - cr * sp * sy;
  q.y = cr * sp * cy + sr * cp * sy;
  q.z = cr * cp * sy - sr * sp * cy;
}

void eulerToMatrix(double* result, const double* angles) {
  const double cr = std::cos(angles[0]), sr = std::sin(angles[0]);
  const double cp = std::cos(angles[1]), sp = std::sin(angles[1]);
  const double cy = std::cos(angles[2]), sy = std::sin(angles[2]);
  const double rz[9] = {cy, -sy, 0.0, sy, cy, 0.0, 0.0, 0.0, 1.0};
  const double ry[9] = {cp, 0.0, sp, 0.0, 1.0, 0.0, -sp, 0.0, cp};
  const double rx[9] = {1.0, 0.0, 0.0, 0.0, cr, -sr, 0.0, sr, cr};
  double zy[9];
  // The temporary zy is needed because multiplyMatrix3x3 cannot write over one of its own inputs.
  multiplyMatrix3x3(rz, zy, ry);
  multiplyMatrix3x3(zy, result, rx);
}

void quaternionToEulerViaMatrix(const Quaternion& q, double* angles) {
  const double w = q.w, x = q.x, y = q.y, z = q.z;
  // This is the rotation matrix of q in row order; it is a rotation only if q has unit length, and
  // it is not normalised here.
  const double R[9] = {1.0 - 2.0 * (y * y + z * z), 2.0 * (x * y - w * z),       2.0 * (x * z + w * y),
                       2.0 * (x * y + w * z),       1.0 - 2.0 * (x * x + z * z), 2.0 * (y * z - w * x),
                       2.0 * (x * z - w * y),       2.0 * (y * z + w * x),       1.0 - 2.0 * (x * x + y * y)};
  matrixToEuler(R, angles);
}

void matrixToEuler(const double* R, double* angles) {
  constexpr double kHalfPi = 1.570796326794895;
  double roll, pitch, yaw;
  // R[6] is element (2, 0), which equals -sin(pitch); near ±1, cos(pitch) is about 0, so roll and
  // yaw cannot be separated and yaw is fixed at 0.
  if (std::fabs(std::fabs(R[6]) - 1.0) < 1e-12) {
    yaw = 0.0;
    if (R[6] < 0.0) {
      pitch = kHalfPi;
      roll = std::atan2(R[1], R[2]);
    } else {
      pitch = -kHalfPi;
      roll = std::atan2(-R[1], -R[2]);
    }
  } else {
    pitch = -std::asin(R[6]);
    // c is positive because asin keeps pitch inside ±kHalfPi, so dividing both atan2 arguments by
    // it leaves the quadrant unchanged.
    const double c = std::cos(pitch);
    roll = std::atan2(R[7] / c, R[8] / c);
    yaw = std::atan2(R[3] / c, R[0] / c);
  }
  angles[0] = roll;
  angles[1] = pitch;
  angles[2] = yaw;
}

void quaternionSlerp(Quaternion& result, const Quaternion& q1, const Quaternion& q2, double t) {
  Quaternion b = q2;
  double dot = q1.w * b.w + q1.x * b.x + q1.y * b.y + q1.z * b.z;
  // q and -q stand for the same rotation, so flipping b when dot is negative makes the
  // interpolation take the shorter arc.
  if (dot < 0.0) {
    b = {-b.w, -b.x, -b.y, -b.z};
    dot = -dot;
  }
  Quaternion out;
  // Above this dot the angle is small and dividing by sin(angle) would lose precision, so the else
  // branch blends linearly and renormalises instead.
  if (dot < 0.949999988079071) {
    const double angle = std::acos(dot);
    const double sine = std::sin(angle);
    const double fa = std::sin((1.0 - t) * angle) / sine;
    const double fb = std::sin(t * angle) / sine;
    out = {q1.w * fa + b.w * fb, q1.x * fa + b.x * fb, q1.y * fa + b.y * fb, q1.z * fa + b.z * fb};
  } else {
    out = {(1.0 - t) * q1.w + t * b.w, (1.0 - t) * q1.x + t * b.x, (1.0 - t) * q1.y + t * b.y,
           (1.0 - t) * q1.z + t * b.z};
    const double norm = std::sqrt(out.w * out.w + out.x * out.x + out.y * out.y + out.z * out.z);
    // A zero-length blend falls back to the identity quaternion.
    if (norm == 0.0) {
      out = {1.0, 0.0, 0.0, 0.0};
    } else {
      out = {out.w / norm, out.x / norm, out.y / norm, out.z / norm};
    }
  }
  result = out;
}

void matrixToQuaternion(const double* R, Quaternion& q) {
  auto at = [R](int32_t i, int32_t j) { return R[3 * i + j]; };
  double m;
  Quaternion out;
  // The branch picks the largest of the four candidate values for m, keeping sqrt(m) far from
  // zero; the identity matrix gives m = 4, out = (4, 0, 0, 0), factor 0.25, so q = (1, 0, 0, 0).
  if (at(2, 2) < 0.0) {
    if (at(0, 0) > at(1, 1)) {
      m = 1.0 + at(0, 0) - at(1, 1) - at(2, 2);
      out = {at(1, 2) - at(2, 1), m, at(1, 0) + at(0, 1), at(2, 0) + at(0, 2)};
    } else {
      m = 1.0 - at(0, 0) + at(1, 1) - at(2, 2);
      out = {at(2, 0) - at(0, 2), at(1, 0) + at(0, 1), m, at(1, 2) + at(2, 1)};
    }
  } else {
    if (at(0, 0) < -at(1, 1)) {
      m = 1.0 - at(0, 0) - at(1, 1) + at(2, 2);
      out = {at(0, 1) - at(1, 0), at(2, 0) + at(0, 2), at(1, 2) + at(2, 1), m};
    } else {
      m = 1.0 + at(0, 0) + at(1, 1) + at(2, 2);
      out = {m, at(1, 2) - at(2, 1), at(2, 0) - at(0, 2), at(0, 1) - at(1, 0)};
    }
  }
  const double factor = 0.5 / std::sqrt(m);
  q = {out.w * factor, out.x * factor, out.y * factor, out.z * factor};
}

}  // namespace vorbix
