/*
 * Small dense numerical routines on flat row-major double arrays: matrix products and copies,
 * invariants, principal values and eigen solvers for 3 by 3 tensors, small inversions, LU solvers
 * with full or scaled partial pivoting, lookup in tables of (x, y) pairs, simplex areas and
 * volumes, scalar helpers, a per-thread random generator, and a skyline LDL^T factorisation that
 * the polynomial fit builds on. The functions share no state except the thread-local generator
 * states and the problem dimension read from runState() by the area routines. Some calls must come
 * in order: luSolve and luSolveScaled in mode 2 reuse a factor left by an earlier call on the same
 * rows, skylineSolve needs skylineFactor first, and normalDeviate draws its inputs from
 * uniformDeviate.
 */
#include "core/numerics/small_dense.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/numerics/vector_ops.h"

namespace vorbix {

// ---------------------------------------------------------------- products and copies

void matrixMultiply(const double* A, const double* B, double* C, int32_t r, int32_t k, int32_t c) {
  // C (r by c) = A (r by k) times B (k by c), all row-major; C is written while A and B are still
  // read, so it must not overlap either.
  for (int32_t i = 0; i < r; ++i) {
    for (int32_t j = 0; j < c; ++j) {
      double sum = 0.0;
      for (int32_t m = 0; m < k; ++m) sum += A[i * k + m] * B[m * c + j];
      C[i * c + j] = sum;
    }
  }
}

void matrixMultiplyTransposed(const double* A, const double* B, double* C, int32_t k, int32_t r, int32_t c) {
  // C (r by c) = A^T B, with A stored k by r and B stored k by c.
  for (int32_t i = 0; i < r; ++i) {
    for (int32_t j = 0; j < c; ++j) {
      double sum = 0.0;
      for (int32_t m = 0; m < k; ++m) sum += A[m * r + i] * B[m * c + j];
      C[i * c + j] = sum;
    }
  }
}

void matrixMultiplyByTranspose(const double* A, const double* B, double* C, int32_t r, int32_t k, int32_t c) {
  // C (r by c) = A B^T, with A stored r by k and B stored c by k.
  for (int32_t i = 0; i < r; ++i) {
    for (int32_t j = 0; j < c; ++j) {
      double sum = 0.0;
      for (int32_t m = 0; m < k; ++m) sum += A[i * k + m] * B[j * k + m];
      C[i * c + j] = sum;
    }
  }
}

void symmetricTransposeProduct(const double* A, const double* B, double* C, int32_t k, int32_t r, int32_t s) {
  // Only the j <= i entries of A^T B are computed and then mirrored, so C equals A^T B only when
  // that product is symmetric. C has row length r, and columns 0 to r - 1 of B (row length s) are
  // read, so s must be at least r.
  for (int32_t i = 0; i < r; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      double sum = 0.0;
      for (int32_t m = 0; m < k; ++m) sum += A[m * r + i] * B[m * s + j];
      C[i * r + j] = sum;
      C[j * r + i] = sum;
    }
  }
}

void matrixTripleProduct(const double* A, const double* B, double* R, double* work, int32_t n, int32_t m) {
  // R (m by m) = A^T B A for A stored n by m and B n by n; work holds the m by n product A^T B and
  // needs m * n values.
  matrixMultiplyTransposed(A, B, work, n, m, n);  // m by n
  matrixMultiply(work, A, R, m, n, m);
}

void squareTripleProduct(const double* A, const double* B, double* R, double* work, int32_t n) {
  // R = A B A^T for n by n matrices; work holds A B.
  matrixMultiply(A, B, work, n, n, n);
  matrixMultiplyByTranspose(work, A, R, n, n, n);
}

void outerProduct(const double* a, const double* b, double* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) out[i * n + j] = a[i] * b[j];
  }
}

void diagonalMatrix(double* out, double value, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) out[i * n + j] = i == j ? value : 0.0;
  }
}

void copyMatrix(const double* source, double* destination, int32_t r, int32_t c) {
  // Writes the transpose: destination becomes c by r. A single row has the same layout as its
  // transpose, so that case is a plain copy.
  if (r == 1) {
    copyDoubles(source, destination, c);
    return;
  }
  for (int32_t i = 0; i < r; ++i) {
    for (int32_t j = 0; j < c; ++j) destination[j * r + i] = source[i * c + j];
  }
}

void scatterAddBlock(const double* block, int32_t r, int32_t c, double* target, int32_t rowOffset,
                     int32_t columnOffset, int32_t targetRowLength) {
  for (int32_t i = 0; i < r; ++i) {
    // The row offset is formed in 64 bits so that a large target does not overflow the index
    // product.
    double* row = target + static_cast<int64_t>(rowOffset + i) * targetRowLength + columnOffset;
    for (int32_t j = 0; j < c; ++j) row[j] += block[i * c + j];
  }
}

void tensorDoubleContraction(const double* A, const double* B, double* C) {
  // C(ij) = sum over kl of A(ij, kl) B(kl), with A a 9 by 9 table and B and C nine values each.
  for (int32_t ij = 0; ij < 9; ++ij) {
    double sum = 0.0;
    for (int32_t kl = 0; kl < 9; ++kl) sum += A[ij * 9 + kl] * B[kl];
    C[ij] = sum;
  }
}

void expandSymmetricTensor(const RowPackedSymmetricTensor& t, double* out) { expandToFull(t, out); }

void copyRowsToColumns(double* table, int32_t n) {
  // Each pair is visited twice in order: at (i, j) with i < j the lower entry takes the upper one,
  // and at (j, i) the upper entry takes that same value back. The net effect copies the upper
  // triangle into the lower one and leaves the upper triangle unchanged.
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) table[j * n + i] = table[i * n + j];
  }
}

// ---------------------------------------------------------------- 3 by 3 tensors

double determinant(const double* m, int32_t n) {
  // Handles only 3 and 2. Any other n returns m[0], as for a 1 by 1 matrix.
  if (n == 3) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
  }
  if (n == 2) return m[0] * m[3] - m[2] * m[1];
  return m[0];
}

double tensorInvariants(const double* t, double* out) {
  // The three invariants: the trace, the sum of the principal 2 by 2 minors, and the determinant,
  // which is also returned.
  out[0] = t[0] + t[4] + t[8];
  out[1] = t[0] * t[4] + t[4] * t[8] + t[0] * t[8] - t[1] * t[3] - t[5] * t[7] - t[2] * t[6];
  out[2] = determinant(t, 3);
  return out[2];
}

double principalValues(const double* tensor, double* out) {
  double invariants[3];
  tensorInvariants(tensor, invariants);
  // The roots of the characteristic cubic are shifted by a = -I1 / 3 into depressed form. For
  // diag(1, 2, 3), I = (6, 11, 6), a = -2 and q = 0, so the first branch gives roots -1, 1, 0 with
  // p = 1. Adding 2 yields 1, 3, 2; the values come out unsorted and the third is returned.
  const double a = -invariants[0] / 3.0;
  const double q = 2.0 * a * a * a - invariants[1] * a - invariants[2];
  const double p = std::fabs(invariants[1] - 3.0 * a * a);
  double roots[3];
  if (std::fabs(q) < 1e-30) {
    roots[0] = -std::sqrt(p);
    roots[1] = std::sqrt(p);
    roots[2] = 0.0;
  } else {
    const double g = std::sqrt(p / 3.0);
    const double h = std::copysign(g, q);
    double w = q / (2.0 * h * h * h);
    // Rounding can push the cosine argument slightly outside [-1, 1], where acos would give NaN.
    if (w > 1.0) w = 1.0;
    if (w < -1.0) w = -1.0;
    const double phi = std::acos(w);
    roots[0] = -2.0 * h * std::cos(phi / 3.0);
    // The two offsets are 2 pi / 3 and 4 pi / 3, so these are the three trigonometric roots.
    roots[1] = -2.0 * h * std::cos(phi / 3.0 + 2.0943951023932);
    roots[2] = -2.0 * h * std::cos(phi / 3.0 + 4.1887902047864);
  }
  for (int32_t i = 0; i < 3; ++i) out[i] = roots[i] - a;
  return out[2];
}

void sortPrincipalValues(double* values, double* directions) {
  // Reorders the values to descending order and moves the rows of directions (three values per
  // value) along with them. The comparisons are strict, so largest and smallest stay on the same
  // index only when all three values are equal.
  int32_t largest = 0;
  int32_t smallest = 0;
  for (int32_t i = 1; i < 3; ++i) {
    if (values[i] > values[largest]) largest = i;
    if (values[i] < values[smallest]) smallest = i;
  }
  if (largest == smallest) return;  // all three equal
  // The three indices sum to 3, so this is the remaining index; ties such as (2, 2, 1) still give
  // three distinct indices.
  const int32_t middle = 3 - largest - smallest;
  const int32_t order[3] = {largest, middle, smallest};
  double v[3];
  double d[9];
  for (int32_t i = 0; i < 3; ++i) {
    v[i] = values[order[i]];
    for (int32_t k = 0; k < 3; ++k) d[3 * i + k] = directions[3 * order[i] + k];
  }
  copyDoubles(v, values, 3);
  copyDoubles(d, directions, 9);
}

// ---------------------------------------------------------------- inversion and solution

int32_t invertMatrix(const double* source, double* inverse, double* det, int32_t n) {
  // Returns 0 when the determinant is exactly 0, with a zero inverse and a log message only for n
  // == 3. Returns -1 when |det| is at most 1e-20, with the inverse still written, and 1 otherwise.
  // Any n other than 2 or 3 is treated as 1 by 1.
  const int32_t size = n == 3 ? 9 : n == 2 ? 4 : 1;
  const double d = determinant(source, n);
  *det = d;
  if (d == 0.0) {
    fillDoubles(inverse, 0.0, size);
    if (n == 3) writeLogOnly("warning, matrix inversion failed!\n");
    return 0;
  }
  // All results are formed from the source before being copied out, so inverse may be the same
  // array as source.
  double result[9];
  const double* m = source;
  if (n == 3) {
    result[0] = (m[4] * m[8] - m[5] * m[7]) / d;
    result[1] = (m[2] * m[7] - m[1] * m[8]) / d;
    result[2] = (m[1] * m[5] - m[2] * m[4]) / d;
    result[3] = (m[5] * m[6] - m[3] * m[8]) / d;
    result[4] = (m[0] * m[8] - m[2] * m[6]) / d;
    result[5] = (m[2] * m[3] - m[0] * m[5]) / d;
    result[6] = (m[3] * m[7] - m[4] * m[6]) / d;
    result[7] = (m[1] * m[6] - m[0] * m[7]) / d;
    result[8] = (m[0] * m[4] - m[1] * m[3]) / d;
  } else if (n == 2) {
    result[0] = m[3] / d;
    result[1] = -m[1] / d;
    result[2] = -m[2] / d;
    result[3] = m[0] / d;
  } else {
    result[0] = 1.0 / d;
  }
  copyDoubles(result, inverse, size);
  return std::fabs(d) <= 1e-20 ? -1 : 1;
}

namespace {

// The cyclic Jacobi sweeps; N > 0 fixes the order at compile time (the same steps in the same
// order, so the same bits).
template <int32_t N>
void jacobiSweeps(double* a, int32_t nAtRunTime, double* eigenvalues, double* eigenvectors, int32_t* rotations) {
  // Only the upper off-diagonal triangle of a is read and rotated; it is zeroed as the sweeps
  // proceed. The diagonal of a is never written: the eigenvalues accumulate in d, and the
  // eigenvectors accumulate as the columns of v.
  const int32_t n = N > 0 ? N : nAtRunTime;
  double* d = eigenvalues;
  double* v = eigenvectors;
  // Fixed arrays of 10 values, which is why the public entry rejects n above 10.
  double b[10];
  double z[10];
  for (int32_t p = 0; p < n; ++p) {
    for (int32_t q = 0; q < n; ++q) v[p * n + q] = p == q ? 1.0 : 0.0;
    b[p] = d[p] = a[p * n + p];
    z[p] = 0.0;
  }
  *rotations = 0;
  // x' = x - s (y + x tau), y' = y + s (x - y tau) on the pair (x, y).
  auto rotate = [](double& x, double& y, double s, double tau) {
    const double g = x;
    const double h = y;
    x = g - s * (h + g * tau);
    y = h + s * (g - h * tau);
  };
  for (int32_t sweep = 1; sweep <= 50; ++sweep) {
    double sm = 0.0;
    for (int32_t p = 0; p < n - 1; ++p) {
      for (int32_t q = p + 1; q < n; ++q) sm += std::fabs(a[p * n + q]);
    }
    if (sm < 1e-15) return;
    // In the first three sweeps only entries above a fifth of the mean off-diagonal magnitude are
    // rotated; afterwards every nonzero entry is.
    const double threshold = sweep < 4 ? 0.2 * sm / (n * n) : 0.0;
    for (int32_t p = 0; p < n - 1; ++p) {
      for (int32_t q = p + 1; q < n; ++q) {
        double& apq = a[p * n + q];
        const double g = 100.0 * std::fabs(apq);
        // After four sweeps, an entry too small to change either diagonal value in floating point
        // is set to zero without a rotation.
        if (sweep > 4 && std::fabs(d[p]) + g == std::fabs(d[p]) && std::fabs(d[q]) + g == std::fabs(d[q])) {
          apq = 0.0;
        } else if (std::fabs(apq) > threshold) {
          double h = d[q] - d[p];
          double t;
          // When apq is negligible beside the diagonal gap h, the tangent of the rotation angle is
          // approximated by apq / h. Otherwise t is taken as the smaller root of t^2 + 2 theta t -
          // 1 = 0, which keeps the rotation angle at most pi / 4.
          if (std::fabs(h) + g == std::fabs(h)) {
            t = apq / h;
          } else {
            const double theta = 0.5 * h / apq;
            t = 1.0 / (std::fabs(theta) + std::sqrt(1.0 + theta * theta));
            if (theta < 0.0) t = -t;
          }
          const double c = 1.0 / std::sqrt(1.0 + t * t);
          const double s = t * c;
          const double tau = s / (1.0 + c);
          h = t * apq;
          z[p] -= h;
          z[q] += h;
          d[p] -= h;
          d[q] += h;
          apq = 0.0;
          for (int32_t j = 0; j < p; ++j) rotate(a[j * n + p], a[j * n + q], s, tau);
          for (int32_t j = p + 1; j < q; ++j) rotate(a[p * n + j], a[j * n + q], s, tau);
          for (int32_t j = q + 1; j < n; ++j) rotate(a[p * n + j], a[q * n + j], s, tau);
          for (int32_t j = 0; j < n; ++j) rotate(v[j * n + p], v[j * n + q], s, tau);
          ++*rotations;
        }
      }
    }
    // d is rebuilt from b plus the sweep's accumulated changes z, which limits rounding drift
    // across sweeps. After 50 sweeps the routine returns without any report.
    for (int32_t p = 0; p < n; ++p) {
      b[p] += z[p];
      d[p] = b[p];
      z[p] = 0.0;
    }
  }
}

}  // namespace

void jacobiEigenvalues(double* a, int32_t n, double* eigenvalues, double* eigenvectors, int32_t* rotations) {
  // Ends the program for n above 10. The 3 by 3 case uses the instantiation with a compile-time
  // order; every other n takes its order at run time.
  if (n > 10) {
    logMessage("Jacobi eigen calc error!");
    fatalExit(0);
  }
  if (n == 3) {
    jacobiSweeps<3>(a, n, eigenvalues, eigenvectors, rotations);
  } else {
    jacobiSweeps<0>(a, n, eigenvalues, eigenvectors, rotations);
  }
}

namespace {

// The unit eigenvector of the simple eigenvalue l of the symmetric a: the longest cross product
// of two rows of a - l I. False when every one vanishes.
bool simpleEigenvector(const double* a, double l, double* v) {
  const double r0[3] = {a[0] - l, a[1], a[2]};
  const double r1[3] = {a[3], a[4] - l, a[5]};
  const double r2[3] = {a[6], a[7], a[8] - l};
  double c[3][3];
  crossProduct(r0, r1, c[0]);
  crossProduct(r0, r2, c[1]);
  crossProduct(r1, r2, c[2]);
  int32_t longest = 0;
  double longestSquare = -1.0;
  for (int32_t k = 0; k < 3; ++k) {
    const double square = c[k][0] * c[k][0] + c[k][1] * c[k][1] + c[k][2] * c[k][2];
    if (square > longestSquare) {
      longestSquare = square;
      longest = k;
    }
  }
  if (!(longestSquare > 0.0)) return false;
  const double inverseLength = 1.0 / std::sqrt(longestSquare);
  for (int32_t i = 0; i < 3; ++i) v[i] = c[longest][i] * inverseLength;
  return true;
}

// A unit eigenvector of the symmetric a in the plane normal to its unit eigenvector v0: of the
// larger of the two eigenvalues there when larger, else of the smaller, from the 2 by 2
// restriction of a to that plane in closed form, exact whatever the two eigenvalues' spacing (a
// vector from a - l I at an eigenvalue l known only to part of the precision would mix the two
// where they nearly meet, and their Rayleigh quotients with it).
void planeEigenvector(const double* a, const double* v0, bool larger, double* v1) {
  double u[3], w[3];
  // Zeroes one component of v0 to build a normal u. Branching on the larger of the first two
  // components keeps the normalising length at least sqrt(1/2) for a unit v0: for example, |v0[1]|
  // < |v0[0]| forces v0[1]^2 < 1/2.
  if (std::fabs(v0[0]) > std::fabs(v0[1])) {
    const double inverseLength = 1.0 / std::sqrt(v0[0] * v0[0] + v0[2] * v0[2]);
    u[0] = -v0[2] * inverseLength;
    u[1] = 0.0;
    u[2] = v0[0] * inverseLength;
  } else {
    const double inverseLength = 1.0 / std::sqrt(v0[1] * v0[1] + v0[2] * v0[2]);
    u[0] = 0.0;
    u[1] = v0[2] * inverseLength;
    u[2] = -v0[1] * inverseLength;
  }
  // w = v0 x u is a unit vector normal to both, so (u, w) is an orthonormal basis of the plane.
  crossProduct(v0, u, w);
  double au[3], aw[3];
  for (int32_t i = 0; i < 3; ++i) {
    au[i] = a[i * 3] * u[0] + a[i * 3 + 1] * u[1] + a[i * 3 + 2] * u[2];
    aw[i] = a[i * 3] * w[0] + a[i * 3 + 1] * w[1] + a[i * 3 + 2] * w[2];
  }
  // The entries of the symmetric 2 by 2 restriction of a in the (u, w) basis.
  const double m00 = u[0] * au[0] + u[1] * au[1] + u[2] * au[2];
  const double m01 = u[0] * aw[0] + u[1] * aw[1] + u[2] * aw[2];
  const double m11 = w[0] * aw[0] + w[1] * aw[1] + w[2] * aw[2];
  // With d = (m11 - m00) / 2 and h = sqrt(d^2 + m01^2), the larger eigenvalue is (m00 + m11) / 2 + h
  // with the vector (m01, d + h) from the first row, or (h - d, m01) from the second, whichever
  // adds quantities of one sign; the smaller one's is normal to it.
  const double d = 0.5 * (m11 - m00);
  const double h = std::sqrt(d * d + m01 * m01);
  double x = d >= 0.0 ? m01 : h - d;
  double y = d >= 0.0 ? d + h : m01;
  const double square = x * x + y * y;
  // Both components are zero only when m01 = 0 and d = 0, that is, when the two eigenvalues are
  // equal and every vector in the plane is an eigenvector; u is then chosen.
  if (square > 0.0) {
    const double inverseLength = 1.0 / std::sqrt(square);
    x *= inverseLength;
    y *= inverseLength;
  } else {
    x = 1.0;
    y = 0.0;
  }
  if (larger) {
    for (int32_t i = 0; i < 3; ++i) v1[i] = x * u[i] + y * w[i];
  } else {
    // The smaller eigenvalue's vector has plane coordinates (-y, x), a quarter turn of the larger
    // one's.
    for (int32_t i = 0; i < 3; ++i) v1[i] = x * w[i] - y * u[i];
  }
}

}  // namespace

double largestDepressedCubicRoot(double t) {
  // A cubic in t within 7.3e-5 of the root over [0, 1] (least squares at Chebyshev points), then
  // two Newton steps: f = x^3 - 3 x - 2 t is convex there with f' >= 6, so each step squares the
  // error times at most x / (x^2 - 1) <= 0.87 (7.3e-5 -> 4.6e-9 -> 1.9e-17), from above after the
  // first.
  double x = 1.7321237599287787 + t * (0.3308083340324023 + t * (-0.08176200907325336 + t * 0.018887107949051445));
  // For example, t = 0 gives the root sqrt(3) of x^3 - 3 x, and t = 1 gives the root 2, since x^3
  // - 3 x - 2 = (x - 2)(x + 1)^2.
  for (int32_t step = 0; step < 2; ++step) {
    const double square = x * x;
    x -= ((square - 3.0) * x - 2.0 * t) / (3.0 * (square - 1.0));
  }
  return x;
}

void symmetricEigenSystem(const double* a, double* eigenvalues, double* eigenvectors) {
  static constexpr double kIdentity[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  copyDoubles(kIdentity, eigenvectors, 9);
  // Scaled by the power of two that brings the largest entry into [1, 2) (exactly), so that no
  // square overflows or underflows.
  double largest = 0.0;
  for (int32_t i = 0; i < 9; ++i) largest = std::max(largest, std::fabs(a[i]));
  // A zero, infinite or NaN largest entry falls back to the diagonal of a with the identity as
  // eigenvectors.
  if (!(largest > 0.0) || !std::isfinite(largest)) {
    for (int32_t k = 0; k < 3; ++k) eigenvalues[k] = a[k * 4];
    return;
  }
  // The biased exponent e gives inverse = 2^(1023 - e) and size = 2^(e - 1023). For a largest
  // entry of 6, e = 1025, inverse = 0.25, the scaled largest entry is 1.5 and size = 4.
  const uint64_t exponent = (std::bit_cast<uint64_t>(largest) >> 52) & 0x7ff;
  double inverse = 0.0, size = 0.0;
  // Exponent 0 (subnormal) and 2046, where the bit pattern for inverse would be all zeros, are
  // handled by plain division instead.
  if (exponent > 0 && exponent < 2046) {
    inverse = std::bit_cast<double>((2046 - exponent) << 52);
    size = std::bit_cast<double>(exponent << 52);
  } else {
    inverse = 1.0 / largest;
    size = largest;
  }
  double s[9];
  for (int32_t i = 0; i < 9; ++i) s[i] = a[i] * inverse;
  // Only the upper off-diagonal entries s[1], s[2], s[5] are read here and in the determinant, so
  // a is taken as symmetric. An already diagonal a returns its own diagonal.
  const double offDiagonal = s[1] * s[1] + s[2] * s[2] + s[5] * s[5];
  if (offDiagonal == 0.0) {
    for (int32_t k = 0; k < 3; ++k) eigenvalues[k] = a[k * 4];
    return;
  }
  // The deviator b = s - q I scaled by p: its eigenvalues x are the roots of x^3 - 3 x = det(b) / p^3.
  const double q = (s[0] + s[4] + s[8]) * (1.0 / 3.0);
  const double b00 = s[0] - q, b11 = s[4] - q, b22 = s[8] - q;
  // p is chosen so that (s - q I) / p has a squared Frobenius norm of 6, which makes its
  // characteristic polynomial x^3 - 3 x - det; hence the half determinant lies in [-1, 1] up to
  // rounding, which the clamp removes.
  const double p = std::sqrt((b00 * b00 + b11 * b11 + b22 * b22 + 2.0 * offDiagonal) * (1.0 / 6.0));
  const double c00 = b11 * b22 - s[5] * s[5];
  const double c01 = s[1] * b22 - s[5] * s[2];
  const double c02 = s[1] * s[5] - b11 * s[2];
  const double halfDeterminant = std::clamp((b00 * c00 - s[1] * c01 + s[2] * c02) / (2.0 * p * p * p), -1.0, 1.0);
  // The roots of x^3 - 3 x = 2 r (r the half determinant) are sign(r) times those at |r|, of which
  // the largest is the one farthest from the other two: the vector of that eigenvalue (the
  // largest of a when the determinant is not negative, else the smallest) from the rows of
  // a - l I, then of the middle one in the plane normal to it.
  const int32_t first = halfDeterminant >= 0.0 ? 2 : 0;
  const double farthest = q + p * ((first == 2 ? 1.0 : -1.0) * largestDepressedCubicRoot(std::fabs(halfDeterminant)));
  double v[3][3];
  if (!simpleEigenvector(s, farthest, v[first])) {
    for (int32_t k = 0; k < 3; ++k) eigenvalues[k] = a[k * 4];
    return;
  }
  planeEigenvector(s, v[first], first == 2, v[1]);
  // Either cross product makes (v0, v1, v2) a right-handed orthonormal set, so the eigenvector
  // matrix has determinant +1.
  if (first == 2) {
    crossProduct(v[1], v[2], v[0]);
  } else {
    crossProduct(v[0], v[1], v[2]);
  }
  // The eigenvalues as the Rayleigh quotients of the vectors, exact to the square of their error.
  for (int32_t k = 0; k < 3; ++k) {
    double quotient = 0.0;
    for (int32_t i = 0; i < 3; ++i) {
      quotient += v[k][i] * (s[i * 3] * v[k][0] + s[i * 3 + 1] * v[k][1] + s[i * 3 + 2] * v[k][2]);
    }
    // The scaling factor size is multiplied back in, and eigenvector k is stored as column k.
    eigenvalues[k] = quotient * size;
    for (int32_t i = 0; i < 3; ++i) eigenvectors[i * 3 + k] = v[k][i];
  }
}

namespace {

// Forward elimination with the stored multipliers and back substitution by the pivots of a
// factor held in rows; y receives the solution in pivot order.
void eliminateAndSubstitute(double* const* rows, const double* rhs, double* y, int32_t n) {
  // Unit lower multipliers lie below the diagonal and U lies on and above it. y may be the same
  // array as rhs; the initial copy is then a no-op.
  for (int32_t i = 0; i < n; ++i) y[i] = rhs[i];
  for (int32_t l = 0; l < n; ++l) {
    for (int32_t i = l + 1; i < n; ++i) y[i] -= rows[i][l] * y[l];
  }
  for (int32_t k = n - 1; k >= 0; --k) {
    double sum = y[k];
    for (int32_t j = k + 1; j < n; ++j) sum -= rows[k][j] * y[j];
    y[k] = sum / rows[k][k];
  }
}

void swapRowContents(double* a, double* b, int32_t n) {
  for (int32_t j = 0; j < n; ++j) {
    const double t = a[j];
    a[j] = b[j];
    b[j] = t;
  }
}

}  // namespace

// Mode 2 reuses a factor from an earlier call with the same rows, rowOrder and columnOrder; any
// other mode factors rows in place first. Returns 1 when a pivot magnitude falls below 1e-50 (also
// for NaN), leaving rows partly eliminated; returns 0 on success with rhs replaced by the
// solution. n <= 0 touches nothing.
int32_t luSolve(double** rows, double* rhs, int32_t mode, int32_t n, int32_t* rowOrder, int32_t* columnOrder) {
  if (n <= 0) return 0;
  std::vector<double> y(static_cast<std::size_t>(n));
  if (mode == 2) {
    // The factorisation permuted the rows, so the new right-hand side is permuted the same way:
    // position k takes original row rowOrder[k].
    for (int32_t k = 0; k < n; ++k) y[k] = rhs[rowOrder[k]];
    copyDoubles(y.data(), rhs, n);
  } else {
    for (int32_t i = 0; i < n; ++i) rowOrder[i] = columnOrder[i] = i;
    for (int32_t l = 0; l < n; ++l) {
      int32_t pivotRow = l;
      int32_t pivotColumn = l;
      double largest = -1.0;
      for (int32_t i = l; i < n; ++i) {
        for (int32_t j = l; j < n; ++j) {
          // Full pivoting: the largest magnitude in the whole remaining submatrix is chosen, and
          // the first one found wins ties.
          if (std::fabs(rows[i][j]) > largest) {
            largest = std::fabs(rows[i][j]);
            pivotRow = i;
            pivotColumn = j;
          }
        }
      }
      if (!(largest >= 1e-50)) return 1;
      if (pivotColumn != l) {
        // Column swaps apply to every row, including rows already eliminated, so each stored row
        // stays consistent with columnOrder.
        swapInts(columnOrder + l, columnOrder + pivotColumn);
        for (int32_t i = 0; i < n; ++i) {
          const double t = rows[i][l];
          rows[i][l] = rows[i][pivotColumn];
          rows[i][pivotColumn] = t;
        }
      }
      if (pivotRow != l) {
        swapInts(rowOrder + l, rowOrder + pivotRow);
        swapRowContents(rows[l], rows[pivotRow], n);
        const double t = rhs[l];
        rhs[l] = rhs[pivotRow];
        rhs[pivotRow] = t;
      }
      const double pivot = rows[l][l];
      for (int32_t i = l + 1; i < n; ++i) {
        const double multiplier = rows[i][l] / pivot;
        rows[i][l] = multiplier;
        for (int32_t j = l + 1; j < n; ++j) rows[i][j] -= multiplier * rows[l][j];
      }
    }
  }
  eliminateAndSubstitute(rows, rhs, y.data(), n);
  // Unknown k of the permuted system belongs to original column columnOrder[k].
  for (int32_t k = 0; k < n; ++k) rhs[columnOrder[k]] = y[k];
  return 0;
}

// Partial pivoting by column, with each row's candidate weighted by the reciprocal of its largest
// magnitude. Without column swaps the solution needs no unpermuting and is formed in rhs itself. A
// zero row or a scaled pivot below 1e-50 returns 1; mode 2 reuses rowOrder from an earlier
// factorisation.
int32_t luSolveScaled(double** rows, double* rhs, double* scale, int32_t mode, int32_t n, int32_t* rowOrder) {
  if (n <= 0) return 0;
  std::vector<double> y(static_cast<std::size_t>(n));
  if (mode == 2) {
    for (int32_t k = 0; k < n; ++k) y[k] = rhs[rowOrder[k]];
    copyDoubles(y.data(), rhs, n);
  } else {
    for (int32_t i = 0; i < n; ++i) {
      rowOrder[i] = i;
      double largest = 0.0;
      for (int32_t j = 0; j < n; ++j) largest = std::fmax(largest, std::fabs(rows[i][j]));
      if (largest == 0.0) return 1;
      scale[i] = 1.0 / largest;
    }
    for (int32_t l = 0; l < n; ++l) {
      int32_t pivotRow = l;
      double largest = -1.0;
      for (int32_t i = l; i < n; ++i) {
        const double candidate = std::fabs(rows[i][l]) * scale[i];
        if (candidate > largest) {
          largest = candidate;
          pivotRow = i;
        }
      }
      if (!(largest >= 1e-50)) return 1;
      // scale moves with its row, so later pivot searches weigh each row by its own original size.
      if (pivotRow != l) {
        swapInts(rowOrder + l, rowOrder + pivotRow);
        swapRowContents(rows[l], rows[pivotRow], n);
        double t = rhs[l];
        rhs[l] = rhs[pivotRow];
        rhs[pivotRow] = t;
        t = scale[l];
        scale[l] = scale[pivotRow];
        scale[pivotRow] = t;
      }
      const double pivot = rows[l][l];
      for (int32_t i = l + 1; i < n; ++i) {
        const double multiplier = rows[i][l] / pivot;
        rows[i][l] = multiplier;
        for (int32_t j = l + 1; j < n; ++j) rows[i][j] -= multiplier * rows[l][j];
      }
    }
  }
  eliminateAndSubstitute(rows, rhs, rhs, n);
  return 0;
}

// ---------------------------------------------------------------- tables

namespace {

inline double pairX(const double* table, int32_t i) { return table[2 * i]; }
inline double pairY(const double* table, int32_t i) { return table[2 * i + 1]; }

// The value at x once segment i (x(i-1) < x <= x(i)) is known.
double segmentValue(const double* table, int32_t pairs, int32_t i, double x, bool step) {
  // In step mode x = x(i) moves to the last of any pairs that share that x; x < x(i) falls back to
  // pair i - 1. This gives the y of the last pair whose x does not exceed x.
  if (step) {
    // The last pair whose x does not exceed x.
    int32_t j = i;
    if (pairX(table, j) <= x) {
      while (j + 1 < pairs && pairX(table, j + 1) <= x) ++j;
    } else {
      j = i - 1;
    }
    return pairY(table, j);
  }
  const double x0 = pairX(table, i - 1);
  const double y0 = pairY(table, i - 1);
  // For pairs (0, 0) and (2, 10), x = 0.5 gives 0 + 10 * 0.5 / 2 = 2.5, whereas the step mode
  // gives 0.
  return y0 + (pairY(table, i) - y0) * (x - x0) / (pairX(table, i) - x0);
}

// Handles the ends; returns 0 when x lies inside (the caller then searches the segment).
int32_t tableEnds(const double* table, int32_t pairs, double x, double* value) {
  // A table is a run of (x, y) pairs with ascending x. Values at or below the first x, and NaN,
  // take the first y and return 1; values above the last x take the last y and return the pair
  // count.
  if (!(x > pairX(table, 0))) {
    *value = pairY(table, 0);
    return 1;
  }
  if (x > pairX(table, pairs - 1)) {
    *value = pairY(table, pairs - 1);
    return pairs;
  }
  return 0;
}

int32_t scanTable(const double* table, int32_t count, double x, double* value, bool step) {
  if (count < 2) return 0;
  // An odd count drops the last double. A count below 2 returns 0 with value untouched. Tables of
  // more than 15 pairs go to the binary search, which yields the same segment for ascending x.
  const int32_t pairs = count / 2;
  if (pairs > 15) return searchTable(table, count, x, value, step ? 1 : 0);
  if (const int32_t end = tableEnds(table, pairs, x, value); end != 0) return end;
  for (int32_t i = 1; i < pairs; ++i) {
    if (x <= pairX(table, i)) {
      *value = segmentValue(table, pairs, i, x, step);
      return i;
    }
  }
  return 0;  // not reached: x <= the last x here
}

}  // namespace

int32_t interpolateTable(const double* table, int32_t count, double x, double* value) {
  return scanTable(table, count, x, value, false);
}

int32_t stepTableValue(const double* table, int32_t count, double x, double* value) {
  return scanTable(table, count, x, value, true);
}

int32_t searchTable(const double* table, int32_t count, double x, double* value, int32_t stepFlag) {
  if (count < 2) return 0;
  const int32_t pairs = count / 2;
  if (const int32_t end = tableEnds(table, pairs, x, value); end != 0) return end;
  // x(low) < x <= x(high).
  int32_t low = 0;
  int32_t high = pairs - 1;
  // The ends check leaves x(0) < x <= x(pairs - 1), and each step keeps x(low) < x <= x(high). At
  // the end high is the first pair with x <= x(high), which is the segment the linear scan also
  // finds.
  while (high - low > 1) {
    const int32_t middle = low + (high - low) / 2;
    if (x <= pairX(table, middle)) {
      high = middle;
    } else {
      low = middle;
    }
  }
  *value = segmentValue(table, pairs, high, x, stepFlag != 0);
  return high;
}

// ---------------------------------------------------------------- simplex measures

double tetrahedronVolume(const double* a, const double* b, const double* c, const double* d) {
  // Signed volume -(a - d) . ((b - d) x (c - d)) / 6. For d at the origin, b = (1, 0, 0), c = (0,
  // 1, 0) and a = (0, 0, 1), this gives -1/6, so the sign follows the vertex order.
  double ad[3], bd[3], cd[3], cross[3];
  subtractVectors(a, d, ad, 3);
  subtractVectors(b, d, bd, 3);
  subtractVectors(c, d, cd, 3);
  crossProduct(bd, cd, cross);
  return -dotProduct(ad, cross, 3) / 6.0;
}

namespace {

// The first `dimension` coordinates of p, the rest 0.
void planarPoint(const double* p, double* out) {
  int32_t dimension = runState().dimension;
  // Coordinates beyond the run's dimension are zeroed, so in 2D the normal lies along z. A
  // dimension outside 1 to 3 is treated as 3.
  if (dimension < 1 || dimension > 3) dimension = 3;
  for (int32_t i = 0; i < 3; ++i) out[i] = i < dimension ? p[i] : 0.0;
}

void areaNormal(const double* p, const double* q, const double* r, double* normal) {
  double a[3], b[3], c[3], u[3], v[3];
  planarPoint(p, a);
  planarPoint(q, b);
  planarPoint(r, c);
  subtractVectors(b, a, u, 3);
  subtractVectors(c, a, v, 3);
  // The normal is not normalised; its length is twice the area of the triangle p, q, r.
  crossProduct(u, v, normal);
}

}  // namespace

double triangleArea(const double* p, const double* q, const double* r, double* normal) {
  double n[3];
  areaNormal(p, q, r, n);
  if (normal != nullptr) copyDoubles(n, normal, 3);
  return vectorNorm(n, 3) / 2.0;
}

double quadrilateralArea(const double* p, const double* q, const double* r, const double* s, double* normal) {
  double n1[3], n2[3];
  areaNormal(p, q, r, n1);
  areaNormal(p, r, s, n2);
  // The quadrilateral is split along the diagonal p-r. The area sums the two triangles' magnitudes
  // while the normal sums their vectors, so the normal's length equals twice the area only when
  // both triangle normals point the same way.
  if (normal != nullptr) addVectors(n1, n2, normal, 3);
  return (vectorNorm(n1, 3) + vectorNorm(n2, 3)) / 2.0;
}

// ---------------------------------------------------------------- scalars

double absValue(double x) { return std::fabs(x); }

int32_t databaseIndex(int32_t code) { return code < 0 ? -code : code; }

double integerPower(double x, int32_t n) {
  // The magnitude in 64 bits: -INT32_MIN does not fit in 32.
  int64_t m = n < 0 ? -static_cast<int64_t>(n) : n;
  double result = 1.0;
  // Full groups of eight factors are taken first, then the remainder: for n = -11, one group of
  // eight and three single factors give x^11, whose reciprocal is returned. n = 0 gives 1.
  for (; m >= 8; m -= 8) result = result * x * x * x * x * x * x * x * x;
  for (; m > 0; --m) result *= x;
  return n < 0 ? 1.0 / result : result;
}

double safePow(double base, double exponent) {
  // Exponents within 1e-12 of zero give 1, even for a zero base. A zero base gives 0 for every
  // other exponent, negative ones included.
  if (std::fabs(exponent) < 1e-12) return 1.0;
  if (base == 0.0) return 0.0;
  return std::pow(base, exponent);
}

double maxReal(double a, double b) { return a > b ? a : b; }
double minReal(double a, double b) { return a < b ? a : b; }
int32_t maxInt(int32_t a, int32_t b) { return a > b ? a : b; }
// Zero and NaN give -1.
double signOf(double x) { return x > 0.0 ? 1.0 : -1.0; }
double squareOf(double x) { return x * x; }
void emptyNumericHook() {}

// ---------------------------------------------------------------- record-store table helpers

void copyIntPointerRange(int32_t* const* source, int32_t** destination, int32_t first, int32_t end) {
  // These helpers work on the half-open range [first, end) and copy or store the pointers
  // themselves, not what they point to.
  for (int32_t i = first; i < end; ++i) destination[i] = source[i];
}

void copyDoublePointerRange(double* const* source, double** destination, int32_t first, int32_t end) {
  for (int32_t i = first; i < end; ++i) destination[i] = source[i];
}

void fillTextPointerRange(char** table, char* value, int32_t first, int32_t end) {
  for (int32_t i = first; i < end; ++i) table[i] = value;
}

void fillIntPointerRange(int32_t** table, int32_t* value, int32_t first, int32_t end) {
  for (int32_t i = first; i < end; ++i) table[i] = value;
}

void fillDoublePointerRange(double** table, double* value, int32_t first, int32_t end) {
  for (int32_t i = first; i < end; ++i) table[i] = value;
}

// ---------------------------------------------------------------- random numbers

namespace {

// ix1 and ix2 are stepped together to make shuffled values, ix3 picks the table slot, and slot 0
// is unused.
struct UniformState {
  bool filled = false;
  int64_t ix1 = 0, ix2 = 0, ix3 = 0;
  double table[98] = {};  // entries 1 to 97
};

struct NormalState {
  bool haveSpare = false;
  double spare = 0.0;
};

// Each thread keeps its own sequence and its own spare normal value.
thread_local UniformState uniformState;
thread_local NormalState normalState;

constexpr int64_t kM1 = 259200, kA1 = 7141, kC1 = 54773;
constexpr int64_t kM2 = 134456, kA2 = 8121, kC2 = 28411;
constexpr int64_t kM3 = 243000, kA3 = 4561, kC3 = 51349;
constexpr double kR1 = 1.0 / kM1;
constexpr double kR2 = 1.0 / kM2;

}  // namespace

double uniformDeviate(int32_t* seed) {
  UniformState& s = uniformState;
  // A negative seed, or the first call on a thread, rebuilds the state from the seed and sets seed
  // to 1, so later calls with that seed continue the same sequence.
  if (*seed < 0 || !s.filled) {
    s.filled = true;
    s.ix1 = (kC1 - *seed) % kM1;
    s.ix1 = (kA1 * s.ix1 + kC1) % kM1;
    s.ix2 = s.ix1 % kM2;
    s.ix1 = (kA1 * s.ix1 + kC1) % kM1;
    s.ix3 = s.ix1 % kM3;
    for (int32_t j = 1; j <= 97; ++j) {
      s.ix1 = (kA1 * s.ix1 + kC1) % kM1;
      s.ix2 = (kA2 * s.ix2 + kC2) % kM2;
      // ix1 gives the coarse part and ix2 / kM2 a finer fraction; with ix1 < kM1 and ix2 < kM2 the
      // value stays below 1.
      s.table[j] = (static_cast<double>(s.ix1) + static_cast<double>(s.ix2) * kR2) * kR1;
    }
    *seed = 1;
  }
  s.ix1 = (kA1 * s.ix1 + kC1) % kM1;
  s.ix2 = (kA2 * s.ix2 + kC2) % kM2;
  s.ix3 = (kA3 * s.ix3 + kC3) % kM3;
  // Maps ix3 proportionally onto slots 1 to 97.
  const int64_t j = 1 + (97 * s.ix3) / kM3;
  if (j > 97 || j < 1) {
    logMessage("internal data error!");
    fatalExit(1);
  }
  const double value = s.table[j];
  // The slot that was read is refilled, so each output comes from a value produced at an earlier
  // call.
  s.table[j] = (static_cast<double>(s.ix1) + static_cast<double>(s.ix2) * kR2) * kR1;
  return value;
}

double normalDeviate(int32_t* seed) {
  NormalState& s = normalState;
  // The spare from the previous pair is returned before the seed is looked at, so a negative seed
  // takes effect only on the call after the spare is used.
  if (s.haveSpare) {
    s.haveSpare = false;
    return s.spare;
  }
  double v1, v2, rsq;
  do {
    v1 = 2.0 * uniformDeviate(seed) - 1.0;
    v2 = 2.0 * uniformDeviate(seed) - 1.0;
    rsq = v1 * v1 + v2 * v2;
  } while (rsq >= 1.0 || rsq == 0.0);
  const double factor = std::sqrt(-2.0 * std::log(rsq) / rsq);
  s.spare = v1 * factor;
  s.haveSpare = true;
  return v2 * factor;
}

// ---------------------------------------------------------------- least squares

int32_t skylineFactor(double** rows, const int32_t* firstColumn, const int32_t* skip, int32_t n) {
  // Profile storage: row i holds columns firstColumn[i] to i, and the factor overwrites it with D
  // on the diagonal and the strictly lower part of a unit lower L, so that A = L D L^T. Rows whose
  // skip entry is nonzero stay untouched, and their entries in other rows become 0.
  auto at = [&](int32_t i, int32_t j) -> double& { return rows[i][j - firstColumn[i]]; };
  int32_t replaced = 0;
  double smallest = 0.0;
  double largest = 0.0;
  bool anyPivot = false;
  for (int32_t i = 0; i < n; ++i) {
    if (skip[i] != 0) continue;
    // Row i of L: L(i, j) = (a(i, j) - sum L(i, k) D(k) L(j, k)) / D(j).
    for (int32_t j = firstColumn[i]; j < i; ++j) {
      if (skip[j] != 0) {
        at(i, j) = 0.0;
        continue;
      }
      double sum = at(i, j);
      // Entries left of either row's first stored column are zero, so the sum starts at the later
      // of the two.
      const int32_t from = firstColumn[i] > firstColumn[j] ? firstColumn[i] : firstColumn[j];
      for (int32_t k = from; k < j; ++k) {
        if (skip[k] == 0) sum -= at(i, k) * at(k, k) * at(j, k);
      }
      at(i, j) = sum / at(j, j);
    }
    double pivot = at(i, i);
    for (int32_t k = firstColumn[i]; k < i; ++k) {
      if (skip[k] == 0) pivot -= at(i, k) * at(i, k) * at(k, k);
    }
    // A pivot whose magnitude is below 1e-50 is replaced by 1e-50 and counted, so the solve can
    // still divide by it.
    if (std::fabs(pivot) < 1e-50) {
      pivot = 1e-50;
      ++replaced;
    }
    at(i, i) = pivot;
    const double magnitude = std::fabs(pivot);
    if (!anyPivot || magnitude < smallest) smallest = magnitude;
    if (!anyPivot || magnitude > largest) largest = magnitude;
    anyPivot = true;
  }
  if (replaced > 0) return 0;
  // Returns 0 after any replacement, or when the smallest to largest pivot magnitude ratio is
  // below 1e-10 (also for NaN). The factor stays written either way. With every row skipped, the
  // result is 1.
  if (anyPivot && !(smallest / largest >= 1e-10)) return 0;
  return 1;
}

void skylineSolve(double* const* rows, const int32_t* firstColumn, const int32_t* skip, int32_t n, double* rhs) {
  // Needs the factor from skylineFactor. It solves L y = b forward, divides by D, then solves L^T
  // x = y backward by columns; skipped unknowns come out as 0.
  auto at = [&](int32_t i, int32_t j) { return rows[i][j - firstColumn[i]]; };
  for (int32_t i = 0; i < n; ++i) {
    if (skip[i] != 0) {
      rhs[i] = 0.0;
      continue;
    }
    for (int32_t k = firstColumn[i]; k < i; ++k) {
      if (skip[k] == 0) rhs[i] -= at(i, k) * rhs[k];
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    if (skip[i] == 0) rhs[i] /= at(i, i);
  }
  for (int32_t i = n - 1; i >= 0; --i) {
    if (skip[i] != 0) continue;
    for (int32_t k = firstColumn[i]; k < i; ++k) {
      if (skip[k] == 0) rhs[k] -= at(i, k) * rhs[i];
    }
  }
}

int32_t polynomialFit(const double* pairs, int32_t count, double* coefficients, int32_t m) {
  if (count <= 0 || m <= 0 || count < m) return 0;
  // The lower triangle is packed row after row, with row i holding i + 1 values and every first
  // column 0, so the skyline is full.
  std::vector<double> storage(static_cast<std::size_t>(m) * static_cast<std::size_t>(m + 1) / 2);
  std::vector<double*> rows(static_cast<std::size_t>(m));
  std::vector<int32_t> first(static_cast<std::size_t>(m), 0);
  std::vector<int32_t> skip(static_cast<std::size_t>(m), 0);
  std::size_t offset = 0;
  for (int32_t i = 0; i < m; ++i) {
    rows[i] = storage.data() + offset;
    offset += static_cast<std::size_t>(i) + 1;
  }
  std::vector<double> rhs(static_cast<std::size_t>(m), 0.0);
  for (int32_t p = 0; p < count; ++p) {
    const double x = pairs[2 * p];
    const double y = pairs[2 * p + 1];
    for (int32_t i = 0; i < m; ++i) {
      // These are the normal equations of the least-squares polynomial with m coefficients: sums
      // of x^(i + j) on the left and of y x^i on the right. safePow makes 0^0 equal to 1, so
      // points at x = 0 still count in the constant term.
      for (int32_t j = 0; j <= i; ++j) rows[i][j] += safePow(x, static_cast<double>(i + j));
      rhs[i] += y * safePow(x, static_cast<double>(i));
    }
  }
  // Ill-conditioning returns 0 with coefficients untouched. For pairs (0, 1), (1, 3) and m = 2,
  // the system [[2, 1], [1, 1]] c = (4, 3) factors to D = (2, 0.5) and L(1, 0) = 0.5, and solves
  // to c = (1, 2), so y = 1 + 2 x with coefficients in ascending powers.
  if (skylineFactor(rows.data(), first.data(), skip.data(), m) == 0) return 0;
  skylineSolve(rows.data(), first.data(), skip.data(), m, rhs.data());
  copyDoubles(rhs.data(), coefficients, m);
  return 1;
}

}  // namespace vorbix
