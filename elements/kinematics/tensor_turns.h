#pragma once
// The turns of a point's tensors by a rotation R: a second-order tensor S to R S R^T, and the
// point tangent D (rows and columns xx, xy, xz, yy, yz, zz) to the same tangent in the turned
// frame. The inline ones are built into the kernels that call them, with their instruction set.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "elements/simd/solid_vector_kernels.h"

namespace vorbix {

// R S R^T in place.
void rotateTensor(const double* R, double* S);

// R S R^T in place for a symmetric S: the entries at and above the diagonal as rotateTensor forms
// them, mirrored below it.
__attribute__((always_inline)) inline void turnSymmetricTensor(const double* R, double* S) {
  double RS[9];
#pragma GCC unroll 3
  for (int32_t i = 0; i < 3; ++i) {
#pragma GCC unroll 3
    for (int32_t j = 0; j < 3; ++j) {
      double s = 0.0;
#pragma GCC unroll 3
      for (int32_t k = 0; k < 3; ++k) s += R[i * 3 + k] * S[k * 3 + j];
      RS[i * 3 + j] = s;
    }
  }
#pragma GCC unroll 3
  for (int32_t i = 0; i < 3; ++i) {
#pragma GCC unroll 3
    for (int32_t j = i; j < 3; ++j) {
      double s = 0.0;
#pragma GCC unroll 3
      for (int32_t k = 0; k < 3; ++k) s += RS[i * 3 + k] * R[j * 3 + k];
      S[i * 3 + j] = S[j * 3 + i] = s;
    }
  }
}

// D (the point tangent, rows and columns xx, xy, xz, yy, yz, zz, entry (ij, kl) holding
// C(ij, kl)) turned by R: C'(ij, kl) = R_ia R_jb R_kc R_ld C(ab, cd). As C(ab, cd) depends on
// the pairs {a, b} and {c, d} only, the sums over a, b and over c, d each gather into one 6 x 6
// map T of the pairs, T(ij, p) = sum of R_ia R_jb over the (a, b) of pair p (one term on the
// diagonal, two off it), and C' = T D T^T.
__attribute__((always_inline)) inline void rotatePointTangent(const double* R, double* D) {
  constexpr int32_t kPairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
  double T[36];
  for (int32_t r = 0; r < 6; ++r) {
    const int32_t i = kPairs[r][0], j = kPairs[r][1];
    for (int32_t p = 0; p < 6; ++p) {
      const int32_t a = kPairs[p][0], b = kPairs[p][1];
      T[r * 6 + p] = a == b ? R[i * 3 + a] * R[j * 3 + a] : R[i * 3 + a] * R[j * 3 + b] + R[i * 3 + b] * R[j * 3 + a];
    }
  }
  // DT = D T^T, then D = T DT.
  double DT[36];
  for (int32_t p = 0; p < 6; ++p) {
    for (int32_t q = 0; q < 6; ++q) {
      double sum = 0.0;
      for (int32_t s = 0; s < 6; ++s) sum += D[p * 6 + s] * T[q * 6 + s];
      DT[p * 6 + q] = sum;
    }
  }
  for (int32_t r = 0; r < 6; ++r) {
    for (int32_t q = 0; q < 6; ++q) {
      double sum = 0.0;
      for (int32_t p = 0; p < 6; ++p) sum += T[r * 6 + p] * DT[p * 6 + q];
      D[r * 6 + q] = sum;
    }
  }
}

// rotatePointTangent for a symmetric D: C' = T D T^T with T D formed row by row (each row of D
// scaled and added) and each row of the product with T^T likewise from the rows of T^T, a row in
// one register with AVX-512 (turnSymmetricTangentEight), else in vectors of four and two columns
// (each lane the sum of the scalar loop, term by term, from +0); only the upper triangle is kept,
// mirrored.
__attribute__((always_inline)) inline void turnSymmetricPointTangent(const double* R, double* D) {
  using Quad = double __attribute__((vector_size(32)));
  using Pair = double __attribute__((vector_size(16)));
  constexpr int32_t kPairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
  // Tt[p][r] = T[r][p].
  alignas(32) double Tt[6][8];
#pragma GCC unroll 6
  for (int32_t r = 0; r < 6; ++r) {
    const int32_t i = kPairs[r][0], j = kPairs[r][1];
#pragma GCC unroll 6
    for (int32_t p = 0; p < 6; ++p) {
      const int32_t a = kPairs[p][0], b = kPairs[p][1];
      Tt[p][r] = a == b ? R[i * 3 + a] * R[j * 3 + a] : R[i * 3 + a] * R[j * 3 + b] + R[i * 3 + b] * R[j * 3 + a];
    }
  }
  if (tangentTurnEightAvailable()) {
    turnSymmetricTangentEight(Tt, D);
    return;
  }
  // Rows of six as a quad (columns 0 to 3) and a pair (4 and 5).
  const auto rowTimes = [](const double* coefficients, int32_t stride, const double* rows, int32_t rowStride,
                           Quad& low, Pair& high) __attribute__((always_inline)) {
    low = Quad{0.0, 0.0, 0.0, 0.0};
    high = Pair{0.0, 0.0};
#pragma GCC unroll 6
    for (int32_t p = 0; p < 6; ++p) {
      const double f = coefficients[p * stride];
      Quad x;
      Pair y;
      std::memcpy(&x, rows + p * rowStride, sizeof x);
      std::memcpy(&y, rows + p * rowStride + 4, sizeof y);
      low += f * x;
      high += f * y;
    }
  };
  alignas(32) double TD[6][8];
#pragma GCC unroll 6
  for (int32_t r = 0; r < 6; ++r) {
    Quad low;
    Pair high;
    rowTimes(&Tt[0][r], 8, D, 6, low, high);
    std::memcpy(&TD[r][0], &low, sizeof low);
    std::memcpy(&TD[r][4], &high, sizeof high);
  }
#pragma GCC unroll 6
  for (int32_t r = 0; r < 6; ++r) {
    Quad low;
    Pair high;
    rowTimes(&TD[r][0], 1, &Tt[0][0], 8, low, high);
    alignas(32) double row[8];
    std::memcpy(&row[0], &low, sizeof low);
    std::memcpy(&row[4], &high, sizeof high);
#pragma GCC unroll 6
    for (int32_t q = r; q < 6; ++q) D[r * 6 + q] = D[q * 6 + r] = row[q];
  }
}

// True when D is an isotropic tangent (lambda 1 x 1 + 2 mu I, to 1e-12 of its size): turning it
// changes nothing.
__attribute__((always_inline)) inline bool isotropicTangent(const double* D) {
  constexpr int32_t kNormal[3] = {0, 3, 5}, kShear[3] = {1, 2, 4};  // xx yy zz, xy xz yz
  const double a = D[0], b = D[kNormal[1]], g = D[1 * 6 + 1];
  const double tolerance = 1e-12 * (std::fabs(a) + std::fabs(b) + std::fabs(g));
  // Every test taken (no early way out: an isotropic law passes them all).
  const auto near = [tolerance](double x, double y) { return std::fabs(x - y) <= tolerance; };
  bool isotropic = near(a - b, 2.0 * g);
#pragma GCC unroll 3
  for (int32_t i = 0; i < 3; ++i) {
#pragma GCC unroll 3
    for (int32_t j = 0; j < 3; ++j) {
      isotropic &= near(D[kNormal[i] * 6 + kNormal[j]], i == j ? a : b);
      isotropic &= near(D[kShear[i] * 6 + kShear[j]], i == j ? g : 0.0);
      isotropic &= near(D[kNormal[i] * 6 + kShear[j]], 0.0) & near(D[kShear[j] * 6 + kNormal[i]], 0.0);
    }
  }
  return isotropic;
}

}  // namespace vorbix
