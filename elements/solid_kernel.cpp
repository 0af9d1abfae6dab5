#include "elements/solid_kernel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/body_loads.h"
#include "analysis_data/constraint_hooks.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "elements/continuum_material.h"
#include "elements/double_pair.h"
#include "elements/elastic_matrices.h"
#include "elements/hyperelastic_point.h"
#include "elements/point_kinematics.h"
#include "elements/strain_operators.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// R S R^T in place.
void rotateTensor(const double* R, double* S) {
  double RS[9];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int32_t k = 0; k < 3; ++k) s += R[i * 3 + k] * S[k * 3 + j];
      RS[i * 3 + j] = s;
    }
  }
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int32_t k = 0; k < 3; ++k) s += RS[i * 3 + k] * R[j * 3 + k];
      S[i * 3 + j] = s;
    }
  }
}

// D (the point tangent, rows and columns xx, xy, xz, yy, yz, zz, entry (ij, kl) holding
// C(ij, kl)) turned by R: C'(ij, kl) = R_ia R_jb R_kc R_ld C(ab, cd).
void rotatePointTangent(const double* R, double* D) {
  constexpr int32_t kPairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
  double C[81];
  for (int32_t a = 0; a < 3; ++a) {
    for (int32_t b = 0; b < 3; ++b) {
      for (int32_t c = 0; c < 3; ++c) {
        for (int32_t d = 0; d < 3; ++d) {
          C[((a * 3 + b) * 3 + c) * 3 + d] = D[symmetricIndex(a, b) * 6 + symmetricIndex(c, d)];
        }
      }
    }
  }
  for (int32_t r = 0; r < 6; ++r) {
    for (int32_t q = 0; q < 6; ++q) {
      const int32_t i = kPairs[r][0], j = kPairs[r][1], k = kPairs[q][0], l = kPairs[q][1];
      double sum = 0.0;
      for (int32_t a = 0; a < 3; ++a) {
        for (int32_t b = 0; b < 3; ++b) {
          const double ab = R[i * 3 + a] * R[j * 3 + b];
          if (ab == 0.0) continue;
          for (int32_t c = 0; c < 3; ++c) {
            for (int32_t d = 0; d < 3; ++d) sum += ab * R[k * 3 + c] * R[l * 3 + d] * C[((a * 3 + b) * 3 + c) * 3 + d];
          }
        }
      }
      D[r * 6 + q] = sum;
    }
  }
}

double contract(const double* a, const double* b) {
  double s = 0.0;
  for (int32_t i = 0; i < 9; ++i) s += a[i] * b[i];
  return s;
}

// Whether D (rows and columns xx, xy, xz, yy, yz, zz) couples no normal component to a shear one
// and no shear component to another, as isotropic and axis-aligned orthotropic laws do.
struct CouplingMask {
  alignas(16) uint64_t bits[36];
};
constexpr CouplingMask couplingMask() {
  // The entries (r, q), r != q, with a shear row or column (1, 2 and 4), all their bits but the sign.
  CouplingMask m{};
  for (int32_t r = 0; r < 6; ++r) {
    for (int32_t q = 0; q < 6; ++q) {
      const bool shear = r == 1 || r == 2 || r == 4 || q == 1 || q == 2 || q == 4;
      m.bits[r * 6 + q] = r != q && shear ? ~(uint64_t{1} << 63) : 0;
    }
  }
  return m;
}
constexpr CouplingMask kCouplingMask = couplingMask();

bool normalShearUncoupled(const double* D) {
  // D[k] == 0.0 for every coupling entry k: the bits of each but the sign are 0 (a NaN is not 0).
  using Bits = uint64_t __attribute__((vector_size(16)));
  Bits bits = {0, 0};
#pragma GCC unroll 18
  for (int32_t k = 0; k < 36; k += 2) {
    Bits entry, mask;
    std::memcpy(&entry, D + k, sizeof entry);
    std::memcpy(&mask, kCouplingMask.bits + k, sizeof mask);
    bits |= entry & mask;
  }
  return (bits[0] | bits[1]) == 0;
}

// D B (6 rows of ndof) and the lower triangle of Kp = B^T (D B) (column <= row; the entries above
// it are not meaningful). Every entry is summed in the order of the full product, term by term
// without fused operations, so it is bit for bit the entry the full product gives; two columns
// go through the same operations side by side. NDOF > 0 fixes the size at compile time.
template <int32_t NDOF>
void lowerPointStiffness(const double* B, const double* D, int32_t ndofAtRunTime, double* DB, double* Kp) {
  const int32_t ndof = NDOF > 0 ? NDOF : ndofAtRunTime;
  const int32_t pairs = ndof / 2 * 2;
  if (normalShearUncoupled(D)) {
    // The zero terms of D's rows left out (a sum that starts at +0 stays what it was when a zero
    // product is added to it): the normal rows take the three normal columns, a shear row its own.
    for (const int32_t r : {0, 3, 5}) {
      const double d0 = D[r * 6 + 0], d3 = D[r * 6 + 3], d5 = D[r * 6 + 5];
      double* out = DB + r * ndof;
      int32_t col = 0;
      for (; col < pairs; col += 2) {
        DoublePair sum = {0.0, 0.0};
        sum += d0 * loadPair(B + col);
        sum += d3 * loadPair(B + 3 * ndof + col);
        sum += d5 * loadPair(B + 5 * ndof + col);
        storePair(out + col, sum);
      }
      for (; col < ndof; ++col) out[col] = ((0.0 + d0 * B[col]) + d3 * B[3 * ndof + col]) + d5 * B[5 * ndof + col];
    }
    for (const int32_t r : {1, 2, 4}) {
      const double dr = D[r * 6 + r];
      double* out = DB + r * ndof;
      const double* b = B + r * ndof;
      for (int32_t col = 0; col < ndof; ++col) out[col] = 0.0 + dr * b[col];
    }
  } else {
    for (int32_t r = 0; r < 6; ++r) {
      const double* Dr = D + r * 6;
      double* out = DB + r * ndof;
      int32_t col = 0;
      for (; col < pairs; col += 2) {
        DoublePair sum = {0.0, 0.0};
        for (int32_t q = 0; q < 6; ++q) sum += Dr[q] * loadPair(B + q * ndof + col);
        storePair(out + col, sum);
      }
      for (; col < ndof; ++col) {
        double sum = 0.0;
        for (int32_t q = 0; q < 6; ++q) sum += Dr[q] * B[q * ndof + col];
        out[col] = sum;
      }
    }
  }
  for (int32_t row = 0; row < ndof; ++row) {
    double b[6];
    for (int32_t r = 0; r < 6; ++r) b[r] = B[r * ndof + row];
    double* k = Kp + static_cast<std::size_t>(row) * ndof;
    const int32_t last = std::min(row + 1, pairs);
    int32_t col = 0;
    for (; col < last; col += 2) {
      const double* db = DB + col;
      DoublePair sum = {0.0, 0.0};
      sum += b[0] * loadPair(db);
      sum += b[1] * loadPair(db + ndof);
      sum += b[2] * loadPair(db + 2 * ndof);
      sum += b[3] * loadPair(db + 3 * ndof);
      sum += b[4] * loadPair(db + 4 * ndof);
      sum += b[5] * loadPair(db + 5 * ndof);
      storePair(k + col, sum);
    }
    for (; col <= row; ++col) {
      double sum = 0.0;
      for (int32_t r = 0; r < 6; ++r) sum += b[r] * DB[r * ndof + col];
      k[col] = sum;
    }
  }
}

// The fixed sizes of the common elements: tri3, quad4, tetra4, quad9, hexa8, tetra10, hexa27.
void lowerPointStiffness(const double* B, const double* D, int32_t ndof, double* DB, double* Kp) {
  switch (ndof) {
    case 6: lowerPointStiffness<6>(B, D, ndof, DB, Kp); break;
    case 8: lowerPointStiffness<8>(B, D, ndof, DB, Kp); break;
    case 12: lowerPointStiffness<12>(B, D, ndof, DB, Kp); break;
    case 18: lowerPointStiffness<18>(B, D, ndof, DB, Kp); break;
    case 24: lowerPointStiffness<24>(B, D, ndof, DB, Kp); break;
    case 30: lowerPointStiffness<30>(B, D, ndof, DB, Kp); break;
    case 81: lowerPointStiffness<81>(B, D, ndof, DB, Kp); break;
    default: lowerPointStiffness<0>(B, D, ndof, DB, Kp); break;
  }
}

// The equation-order path (ElementPointContext::equationStiffness) without damping, geometric
// matrix or rotations: the loads as in assembleStandard and the lower triangle of dt w Kp added
// to the equation-order matrix, whose row j d + i is the velocity component i of node j.
void assembleEquationOrder(const ElementPointContext& c, const double* f, const double* Kp, double rho,
                           const double* body) {
  const ElementPassLayout& L = *c.layout;
  const int32_t d = L.dimension;
  const int32_t U = L.variablesPerNode;
  const int32_t n = c.nodeCount;
  const int32_t ndof = n * d;
  const double w = c.weight;
  const double tw = c.stepIncrement * w;
  const double half = 0.5 * n;
  const int32_t velocityVariable = L.groupVariable(kGroupVelocity);
  double* E = c.equationStiffness;
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t i = 0; i < d; ++i) {
      const int32_t r = j * U + velocityVariable + i;
      const int32_t prow = j * d + i;
      if (body != nullptr) c.residual[r] += rho * c.N[j] * body[i] * w;
      c.residual[r] -= w * f[prow];
      const double* k = Kp + static_cast<std::size_t>(prow) * ndof;
      if (c.equationBlocks) {
        for (int32_t pcol = 0; pcol <= prow; ++pcol) E[equationBlockIndex(n, prow, pcol)] += tw * k[pcol];
      } else {
        double* e = E + static_cast<std::size_t>(prow) * ndof;
        const int32_t pairEnd = (prow + 1) / 2 * 2;
        int32_t pcol = 0;
        for (; pcol < pairEnd; pcol += 2) storePair(e + pcol, loadPair(e + pcol) + tw * loadPair(k + pcol));
        for (; pcol <= prow; ++pcol) e[pcol] += tw * k[pcol];
      }
      c.diagonal[r] += tw * k[prow] * half;
    }
  }
}

// The node-block path of a 3-D continuum point (ElementPointContext::equationBlocks) whose D
// couples no normal component to a shear one and whose B has the continuum's zeros: the shear
// row of the pair (i, j) is zero in the column of the third direction of every node. The entry
// (a u, b v) of B^T D B then takes the term of a strain row only when the row has B entries in
// both dofs u and v (the three normal rows, and the shear rows of u and v); every other term is
// a product with an exact zero, and a sum that starts at +0 is the same without it. The kept
// terms are added in the order of the full product, two columns (b, v), (b + 1, v) side by side,
// and dt w times the entry goes straight into the block, as assembleEquationOrder adds it.

// Whether the shear rows of B (6 rows of 3 n) are zero in the column of the third direction.
bool continuumShearZeros(const double* B, int32_t n) {
  const int32_t ndof = 3 * n;
  // Every entry == 0.0: the bits of each but the sign are 0 (a NaN is not 0).
  uint64_t bits = 0;
  for (int32_t b = 0; b < n; ++b) {
    uint64_t xy, xz, yz;
    std::memcpy(&xy, B + 1 * ndof + 3 * b + 2, sizeof xy);
    std::memcpy(&xz, B + 2 * ndof + 3 * b + 1, sizeof xz);
    std::memcpy(&yz, B + 4 * ndof + 3 * b + 0, sizeof yz);
    bits |= xy | xz | yz;
  }
  return (bits & ~(uint64_t{1} << 63)) == 0;
}

// D B by strain row, dof and node: DBt[r][v][b] = (D B)(r, 3 b + v), the terms of
// lowerPointStiffness's uncoupled D.
using DofRows = double[6][3][kEquationBlockNodes];

// The block (u, v): rows a of node a's dof u, columns b <= a (b < a when v > u), the terms of
// the K strain rows rows[0..K-1] in order. The diagonal entries (u == v, b == a) go to
// kDiagonal[a]. (One small loop for every block: the point's code stays short.)
template <int32_t K>
void addBlock(const double* B, int32_t n, const DofRows& DBt, int32_t u, int32_t v, const int32_t* rows, double tw,
              double* E, double* kDiagonal) {
  const int32_t ndof = 3 * n;
  double* block = E + static_cast<std::size_t>(3 * u + v) * n * n;
  const double* db[K];
#pragma GCC unroll 5
  for (int32_t t = 0; t < K; ++t) db[t] = DBt[rows[t]][v];
  for (int32_t a = 0; a < n; ++a) {
    double br[K];
#pragma GCC unroll 5
    for (int32_t t = 0; t < K; ++t) br[t] = B[rows[t] * ndof + 3 * a + u];
    const int32_t bEnd = v <= u ? a + 1 : a;
    double* e = block + static_cast<std::size_t>(a) * n;
    int32_t b = 0;
    for (; b + 1 < bEnd; b += 2) {
      DoublePair sum = {0.0, 0.0};
#pragma GCC unroll 5
      for (int32_t t = 0; t < K; ++t) sum += br[t] * loadPair(db[t] + b);
      storePair(e + b, loadPair(e + b) + tw * sum);
      if (u == v && b + 1 == a) kDiagonal[a] = sum[1];
    }
    if (b < bEnd) {
      double sum = 0.0;
#pragma GCC unroll 5
      for (int32_t t = 0; t < K; ++t) sum += br[t] * db[t][b];
      e[b] += tw * sum;
      if (u == v && b == a) kDiagonal[a] = sum;
    }
  }
}

// The strain rows (0 xx, 1 xy, 2 xz, 3 yy, 4 yz, 5 zz) of each dof pair: the normal rows and
// the shear rows of u and v.
constexpr int32_t kDiagonalRows[3][5] = {{0, 1, 2, 3, 5}, {0, 1, 3, 4, 5}, {0, 2, 3, 4, 5}};
constexpr int32_t kPairRows[3][4] = {{0, 1, 3, 5}, {0, 2, 3, 5}, {0, 3, 4, 5}};  // (0,1) (0,2) (1,2)

// B by strain row, dof and node, each entry in both lanes: Bt[r][u][a] = B(r, 3 a + u).
using DofPairs = DoublePair[6][3][kEquationBlockNodes];

// The block (u, v) of an element with an even number of nodes, column pair by column pair: the
// K D B pairs of columns (b, b + 1) stay in registers while the rows a run down the block. Every
// entry is the sum addBlock forms, term for term; a row's pair may reach one entry past the
// triangle the rows take (the entry above the diagonal of the block, or the diagonal of a block
// v > u), which lands in the block's unused upper part and is never read. N > 0 fixes n.
template <int32_t K, int32_t N>
void addBlockByColumnPairs(const DofPairs& Bt, const DofRows& DBt, int32_t nAtRunTime, int32_t u, int32_t v,
                           const int32_t* rows, double tw, double* E, double* kDiagonal) {
  const int32_t n = N > 0 ? N : nAtRunTime;
  double* block = E + static_cast<std::size_t>(3 * u + v) * n * n;
  const DoublePair* br[K];
  const double* db[K];
#pragma GCC unroll 5
  for (int32_t t = 0; t < K; ++t) {
    br[t] = Bt[rows[t]][u];
    db[t] = DBt[rows[t]][v];
  }
  const int32_t lag = v <= u ? 0 : 1;
  for (int32_t b = 0; b < n; b += 2) {
    DoublePair d[K];
#pragma GCC unroll 5
    for (int32_t t = 0; t < K; ++t) d[t] = loadPair(db[t] + b);
    int32_t a = b + lag;
    if (kDiagonal != nullptr) {
      // The rows b and b + 1 hold the block's diagonal entries (b, b) and (b + 1, b + 1).
      for (; a < b + 2; ++a) {
        DoublePair sum = {0.0, 0.0};
#pragma GCC unroll 5
        for (int32_t t = 0; t < K; ++t) sum += br[t][a] * d[t];
        double* e = block + static_cast<std::size_t>(a) * n + b;
        storePair(e, loadPair(e) + tw * sum);
        kDiagonal[a] = sum[a - b];
      }
    }
    for (; a < n; ++a) {
      DoublePair sum = {0.0, 0.0};
#pragma GCC unroll 5
      for (int32_t t = 0; t < K; ++t) sum += br[t][a] * d[t];
      double* e = block + static_cast<std::size_t>(a) * n + b;
      storePair(e, loadPair(e) + tw * sum);
    }
  }
}

// The shear rows of formDofRows in their two dofs (the third is never read).
template <int32_t N>
__attribute__((always_inline)) inline void formShearDofRows(const double* B, int32_t nAtRunTime, const double* D,
                                                            DofRows& DBt) {
  const int32_t n = N > 0 ? N : nAtRunTime;
  const int32_t ndof = 3 * n;
  for (const int32_t r : {1, 2, 4}) {
    const double dr = D[r * 6 + r];
    const int32_t first = kStrainRowFirst[r], second = kStrainRowSecond[r];
#pragma GCC unroll 8
    for (int32_t b = 0; b < n; ++b) {
      DBt[r][first][b] = 0.0 + dr * B[r * ndof + 3 * b + first];
      DBt[r][second][b] = 0.0 + dr * B[r * ndof + 3 * b + second];
    }
  }
}

// D B of the uncoupled D by strain row, dof and node (DofRows), formed inline in the caller (and
// so in its instruction set). N > 0 fixes n.
template <int32_t N>
__attribute__((always_inline)) inline void formDofRows(const double* B, int32_t nAtRunTime, const double* D,
                                                       DofRows& DBt) {
  const int32_t n = N > 0 ? N : nAtRunTime;
  const int32_t ndof = 3 * n;
  // The normal rows two columns at a time in B's order, then by dof and node.
  double row[3 * kEquationBlockNodes];
  for (const int32_t r : {0, 3, 5}) {
    const double d0 = D[r * 6 + 0], d3 = D[r * 6 + 3], d5 = D[r * 6 + 5];
    int32_t col = 0;
    for (; col + 1 < ndof; col += 2) {
      DoublePair sum = {0.0, 0.0};
      sum += d0 * loadPair(B + col);
      sum += d3 * loadPair(B + 3 * ndof + col);
      sum += d5 * loadPair(B + 5 * ndof + col);
      storePair(row + col, sum);
    }
    for (; col < ndof; ++col) row[col] = ((0.0 + d0 * B[col]) + d3 * B[3 * ndof + col]) + d5 * B[5 * ndof + col];
#pragma GCC unroll 8
    for (int32_t b = 0; b < n; ++b) {
      DBt[r][0][b] = row[3 * b];
      DBt[r][1][b] = row[3 * b + 1];
      DBt[r][2][b] = row[3 * b + 2];
    }
  }
  formShearDofRows<N>(B, n, D, DBt);
}

// Four doubles side by side (one AVX register), each lane computed as the scalar code computes
// it. Used only inside functions built for AVX, chosen at run time where the processor has it.
using DoubleQuad = double __attribute__((vector_size(32)));

// Three quads of a row in B's order, the columns of four nodes (x0 y0 z0 x1 | y1 z1 x2 y2 |
// z2 x3 y3 z3), split by dof into out[0] = x0 .. x3, out[1] = y0 .. y3, out[2] = z0 .. z3.
__attribute__((target("avx"), always_inline)) inline void splitFourNodes(__m256d o0, __m256d o1, __m256d o2,
                                                                        __m256d* out) {
  const __m256d xy = _mm256_blend_pd(o0, o1, 0b1100);         // x0 y0 | x2 y2
  const __m256d zx = _mm256_permute2f128_pd(o0, o2, 0x21);    // z0 x1 | z2 x3
  const __m256d yz = _mm256_blend_pd(o1, o2, 0b1100);         // y1 z1 | y3 z3
  out[0] = _mm256_shuffle_pd(xy, zx, 0b1010);
  out[1] = _mm256_shuffle_pd(xy, yz, 0b0101);
  out[2] = _mm256_shuffle_pd(zx, yz, 0b1010);
}

// formDofRows for a node count that is a multiple of four, four columns at a time (the same sums,
// term by term): the normal rows in B's order, then split by dof four nodes at a time; a shear
// row's entries split by dof first.
template <int32_t N>
__attribute__((target("avx"), always_inline)) inline void formDofRowsFourColumns(const double* B, int32_t nAtRunTime,
                                                                                const double* D, DofRows& DBt) {
  const int32_t n = N > 0 ? N : nAtRunTime;
  const int32_t ndof = 3 * n;
  for (const int32_t r : {0, 3, 5}) {
    const __m256d d0 = _mm256_set1_pd(D[r * 6 + 0]), d3 = _mm256_set1_pd(D[r * 6 + 3]);
    const __m256d d5 = _mm256_set1_pd(D[r * 6 + 5]);
    for (int32_t b = 0; b < n; b += 4) {
      __m256d row[3];
#pragma GCC unroll 3
      for (int32_t k = 0; k < 3; ++k) {
        const int32_t col = 3 * b + 4 * k;
        __m256d sum = _mm256_setzero_pd();
        sum = _mm256_add_pd(sum, _mm256_mul_pd(d0, _mm256_loadu_pd(B + col)));
        sum = _mm256_add_pd(sum, _mm256_mul_pd(d3, _mm256_loadu_pd(B + 3 * ndof + col)));
        sum = _mm256_add_pd(sum, _mm256_mul_pd(d5, _mm256_loadu_pd(B + 5 * ndof + col)));
        row[k] = sum;
      }
      __m256d dof[3];
      splitFourNodes(row[0], row[1], row[2], dof);
      _mm256_storeu_pd(DBt[r][0] + b, dof[0]);
      _mm256_storeu_pd(DBt[r][1] + b, dof[1]);
      _mm256_storeu_pd(DBt[r][2] + b, dof[2]);
    }
  }
  for (const int32_t r : {1, 2, 4}) {
    const __m256d dr = _mm256_set1_pd(D[r * 6 + r]);
    const int32_t first = kStrainRowFirst[r], second = kStrainRowSecond[r];
    for (int32_t b = 0; b < n; b += 4) {
      const double* x = B + r * ndof + 3 * b;
      __m256d dof[3];
      splitFourNodes(_mm256_loadu_pd(x), _mm256_loadu_pd(x + 4), _mm256_loadu_pd(x + 8), dof);
      _mm256_storeu_pd(DBt[r][first] + b, _mm256_add_pd(_mm256_setzero_pd(), _mm256_mul_pd(dr, dof[first])));
      _mm256_storeu_pd(DBt[r][second] + b, _mm256_add_pd(_mm256_setzero_pd(), _mm256_mul_pd(dr, dof[second])));
    }
  }
}

// The four entries (a, b .. b + 3) of the block (U, V): e += tw * sum over the block's strain
// rows r (kDiagonalRows, kPairRows) of B(r, 3 a + U), held in x[r] in every lane, times the
// D B columns; returns the sum.
template <int32_t U, int32_t V>
__attribute__((target("avx"), always_inline)) inline DoubleQuad addQuadEntries(const DoubleQuad* x, const DofRows& DBt,
                                                                              int32_t b, double tw, double* e) {
  constexpr int32_t K = U == V ? 5 : 4;
  constexpr const int32_t* rows = U == V ? kDiagonalRows[U] : kPairRows[U + V - 1];
  DoubleQuad sum = {0.0, 0.0, 0.0, 0.0};
#pragma GCC unroll 5
  for (int32_t t = 0; t < K; ++t) {
    DoubleQuad d;
    std::memcpy(&d, DBt[rows[t]][V] + b, sizeof d);
    sum += x[rows[t]] * d;
  }
  DoubleQuad old;
  std::memcpy(&old, e, sizeof old);
  old += tw * sum;
  std::memcpy(e, &old, sizeof old);
  return sum;
}

// Row a of the blocks (U, 0), (U, 1) and (U, 2), four columns b .. b + 3: B's entries of the
// row's dof read once for the three blocks. Returns the sum of the block (U, U).
template <int32_t U>
__attribute__((target("avx"), always_inline)) inline DoubleQuad addQuadRowOfDof(const double* B, int32_t n,
                                                                               const DofRows& DBt, int32_t a,
                                                                               int32_t b, double tw, double* E) {
  // The strain rows with entries in dof U: the normal rows and U's two shear rows.
  constexpr int32_t kRows[3][5] = {{0, 1, 2, 3, 5}, {0, 1, 3, 4, 5}, {0, 2, 3, 4, 5}};
  const int32_t ndof = 3 * n;
  DoubleQuad x[6];
#pragma GCC unroll 5
  for (int32_t t = 0; t < 5; ++t) {
    const double entry = B[kRows[U][t] * ndof + 3 * a + U];
    x[kRows[U][t]] = DoubleQuad{entry, entry, entry, entry};
  }
  const std::size_t at = static_cast<std::size_t>(a) * n + b;
  const std::size_t square = static_cast<std::size_t>(n) * n;
  double* blocks = E + 3 * U * square + at;
  const DoubleQuad s0 = addQuadEntries<U, 0>(x, DBt, b, tw, blocks);
  const DoubleQuad s1 = addQuadEntries<U, 1>(x, DBt, b, tw, blocks + square);
  const DoubleQuad s2 = addQuadEntries<U, 2>(x, DBt, b, tw, blocks + 2 * square);
  return U == 0 ? s0 : U == 1 ? s1 : s2;
}

// The blocks of an element whose node count is a multiple of four, four columns (b .. b + 3) at a
// time, with AVX: the same sums as addBlockByColumnPairs, entry for entry. The rows a >= b of
// each column group are formed in every block; the entries past the triangle a block takes (up
// to four in a row) land in its unused upper part. U and N > 0 are fixed at compile time.
template <int32_t N, int32_t U>
__attribute__((target("avx"))) void addDofBlocksByColumnQuads(const double* B, const DofRows& DBt, int32_t nAtRunTime,
                                                              double tw, double* E, double* kDiagonal) {
  const int32_t n = N > 0 ? N : nAtRunTime;
  for (int32_t b = 0; b < n; b += 4) {
    int32_t a = b;
    // The rows b .. b + 3 hold the diagonal entries of the block (U, U).
#pragma GCC unroll 4
    for (int32_t lane = 0; lane < 4; ++lane, ++a) kDiagonal[a] = addQuadRowOfDof<U>(B, n, DBt, a, b, tw, E)[lane];
    for (; a < n; ++a) addQuadRowOfDof<U>(B, n, DBt, a, b, tw, E);
  }
}

// addDofBlocksByColumnQuads of an eight-node element, row by row: B's entries of row a taken once
// for both column groups, every address fixed, and the rows of a block (U, V), V > U, that take
// no entry of a group (a = b: the columns b < a only) left out.
template <int32_t U>
__attribute__((target("avx"), always_inline)) inline void addEightNodeDofRowsByQuads(const double* B,
                                                                                    const DofRows& DBt, double tw,
                                                                                    double* E, double* kDiagonal) {
  constexpr int32_t kRows[3][5] = {{0, 1, 2, 3, 5}, {0, 1, 3, 4, 5}, {0, 2, 3, 4, 5}};
  const __m256d scale = _mm256_set1_pd(tw);
#pragma GCC unroll 8
  for (int32_t a = 0; a < 8; ++a) {
    __m256d x[6];
#pragma GCC unroll 5
    for (int32_t t = 0; t < 5; ++t) x[kRows[U][t]] = _mm256_broadcast_sd(B + kRows[U][t] * 24 + 3 * a + U);
#pragma GCC unroll 2
    for (int32_t b = 0; b <= a; b += 4) {
#pragma GCC unroll 3
      for (int32_t v = 0; v < 3; ++v) {
        if (v > U && a == b) continue;
        const int32_t K = U == v ? 5 : 4;
        const int32_t* rows = U == v ? kDiagonalRows[U] : kPairRows[U + v - 1];
        __m256d sum = _mm256_setzero_pd();
#pragma GCC unroll 5
        for (int32_t t = 0; t < K; ++t) {
          sum = _mm256_add_pd(sum, _mm256_mul_pd(x[rows[t]], _mm256_loadu_pd(DBt[rows[t]][v] + b)));
        }
        double* e = E + (3 * U + v) * 64 + a * 8 + b;
        _mm256_storeu_pd(e, _mm256_add_pd(_mm256_loadu_pd(e), _mm256_mul_pd(scale, sum)));
        if (v == U && a - b < 4) kDiagonal[a] = sum[a - b];
      }
    }
  }
}

template <int32_t N>
__attribute__((target("avx"))) void addBlocksByColumnQuads(const double* B, int32_t n, const double* D, double tw,
                                                           double* E, double (*kDiagonal)[kEquationBlockNodes]) {
  alignas(32) DofRows DBt;
  formDofRowsFourColumns<N>(B, n, D, DBt);
  if constexpr (N == 8) {
    addEightNodeDofRowsByQuads<0>(B, DBt, tw, E, kDiagonal[0]);
    addEightNodeDofRowsByQuads<1>(B, DBt, tw, E, kDiagonal[1]);
    addEightNodeDofRowsByQuads<2>(B, DBt, tw, E, kDiagonal[2]);
    return;
  }
  addDofBlocksByColumnQuads<N, 0>(B, DBt, n, tw, E, kDiagonal[0]);
  addDofBlocksByColumnQuads<N, 1>(B, DBt, n, tw, E, kDiagonal[1]);
  addDofBlocksByColumnQuads<N, 2>(B, DBt, n, tw, E, kDiagonal[2]);
}

std::atomic<bool> wideBlocksAllowed{true};
std::atomic<bool> widestBlocksAllowed{true};

bool avxAvailable() {
  static const bool avx = __builtin_cpu_supports("avx") != 0;
  return avx;
}

bool wideBlocks() { return avxAvailable() && wideBlocksAllowed.load(std::memory_order_relaxed); }

bool widestBlocks() {
  static const bool avx512 = __builtin_cpu_supports("avx512f") != 0;
  return avx512 && wideBlocksAllowed.load(std::memory_order_relaxed) &&
         widestBlocksAllowed.load(std::memory_order_relaxed);
}

// The node blocks of an eight-node element with AVX-512, where a block row (eight columns) is one
// register: the same sums as addBlocksByColumnQuads, entry for entry (every lane goes through the
// operations of its entry in the same order, no fused operations). A row a takes all eight
// columns; the entries b > a land in the block's unused upper part.
using Eight = __m512d;

// Products and sums through the rounding-mode forms of the instructions (the current mode), which
// the compiler never fuses into one multiply-add: AVX-512 brings FMA with it.
// (The compiler's own header leaves the unused merge operand of these uninitialised on purpose.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
__attribute__((target("avx512f"), always_inline)) inline Eight mul8(Eight a, Eight b) {
  return _mm512_mul_round_pd(a, b, _MM_FROUND_CUR_DIRECTION);
}
__attribute__((target("avx512f"), always_inline)) inline Eight add8(Eight a, Eight b) {
  return _mm512_add_round_pd(a, b, _MM_FROUND_CUR_DIRECTION);
}
#pragma GCC diagnostic pop

// The entries of dof u of a row of B (24 doubles in three registers): the positions 3 b + u, first
// those below 16 from the first two registers, then the rest from the third.
struct EightNodeDofIndices {
  __m512i low[3], high[3];
};

__attribute__((target("avx512f"), always_inline)) inline EightNodeDofIndices eightNodeDofIndices() {
  return {{_mm512_setr_epi64(0, 3, 6, 9, 12, 15, 0, 0), _mm512_setr_epi64(1, 4, 7, 10, 13, 0, 0, 0),
           _mm512_setr_epi64(2, 5, 8, 11, 14, 0, 0, 0)},
          {_mm512_setr_epi64(0, 1, 2, 3, 4, 5, 8 + 2, 8 + 5), _mm512_setr_epi64(0, 1, 2, 3, 4, 8 + 0, 8 + 3, 8 + 6),
           _mm512_setr_epi64(0, 1, 2, 3, 4, 8 + 1, 8 + 4, 8 + 7)}};
}

__attribute__((target("avx512f"), always_inline)) inline Eight dofOfRow(const EightNodeDofIndices& x, const Eight* row,
                                                                       int32_t u) {
  return _mm512_permutex2var_pd(_mm512_permutex2var_pd(row[0], x.low[u], row[1]), x.high[u], row[2]);
}

// Row a of the blocks (U, 0), (U, 1) and (U, 2).
template <int32_t U>
__attribute__((target("avx512f"), always_inline)) inline void addEightNodeRows(const double* B, const Eight (&db)[6][3],
                                                                              double tw, double* E, double* kDiagonal) {
  constexpr int32_t kRows[3][5] = {{0, 1, 2, 3, 5}, {0, 1, 3, 4, 5}, {0, 2, 3, 4, 5}};
  const Eight scale = _mm512_set1_pd(tw);
  for (int32_t a = 0; a < 8; ++a) {
    Eight x[6];
#pragma GCC unroll 5
    for (int32_t t = 0; t < 5; ++t) x[kRows[U][t]] = _mm512_set1_pd(B[kRows[U][t] * 24 + 3 * a + U]);
#pragma GCC unroll 3
    for (int32_t v = 0; v < 3; ++v) {
      const int32_t K = U == v ? 5 : 4;
      const int32_t* rows = U == v ? kDiagonalRows[U] : kPairRows[U + v - 1];
      Eight sum = _mm512_setzero_pd();
#pragma GCC unroll 5
      for (int32_t t = 0; t < K; ++t) sum = add8(sum, mul8(x[rows[t]], db[rows[t]][v]));
      double* e = E + (3 * U + v) * 64 + a * 8;
      _mm512_storeu_pd(e, add8(_mm512_loadu_pd(e), mul8(scale, sum)));
      if (v == U) _mm512_mask_storeu_pd(kDiagonal, static_cast<__mmask8>(1u << a), sum);
    }
  }
}

__attribute__((target("avx512f"))) void addEightNodeBlocks(const double* B, const double* D, double tw, double* E,
                                                           double (*kDiagonal)[kEquationBlockNodes]) {
  const EightNodeDofIndices indices = eightNodeDofIndices();
  // D B by strain row and dof (the rows of formDofRows, the same sums).
  Eight db[6][3];
  for (const int32_t r : {0, 3, 5}) {
    const Eight d0 = _mm512_set1_pd(D[r * 6 + 0]), d3 = _mm512_set1_pd(D[r * 6 + 3]), d5 = _mm512_set1_pd(D[r * 6 + 5]);
    Eight row[3];
#pragma GCC unroll 3
    for (int32_t k = 0; k < 3; ++k) {
      Eight sum = _mm512_setzero_pd();
      sum = add8(sum, mul8(d0, _mm512_loadu_pd(B + 8 * k)));
      sum = add8(sum, mul8(d3, _mm512_loadu_pd(B + 3 * 24 + 8 * k)));
      sum = add8(sum, mul8(d5, _mm512_loadu_pd(B + 5 * 24 + 8 * k)));
      row[k] = sum;
    }
#pragma GCC unroll 3
    for (int32_t u = 0; u < 3; ++u) db[r][u] = dofOfRow(indices, row, u);
  }
  for (const int32_t r : {1, 2, 4}) {
    const Eight dr = _mm512_set1_pd(D[r * 6 + r]);
    const double* x = B + r * 24;
    const Eight row[3] = {_mm512_loadu_pd(x), _mm512_loadu_pd(x + 8), _mm512_loadu_pd(x + 16)};
    const int32_t first = kStrainRowFirst[r], second = kStrainRowSecond[r];
    db[r][first] = add8(_mm512_setzero_pd(), mul8(dr, dofOfRow(indices, row, first)));
    db[r][second] = add8(_mm512_setzero_pd(), mul8(dr, dofOfRow(indices, row, second)));
  }
  addEightNodeRows<0>(B, db, tw, E, kDiagonal[0]);
  addEightNodeRows<1>(B, db, tw, E, kDiagonal[1]);
  addEightNodeRows<2>(B, db, tw, E, kDiagonal[2]);
}

// N > 0 fixes n at compile time.
template <int32_t N>
void addContinuumBlocks(const double* B, int32_t nAtRunTime, const double* D, double tw, double* E,
                        double (*kDiagonal)[kEquationBlockNodes]) {
  const int32_t n = N > 0 ? N : nAtRunTime;
  if (N == 8 && widestBlocks()) {
    addEightNodeBlocks(B, D, tw, E, kDiagonal);
    return;
  }
  if (n % 4 == 0 && wideBlocks()) {
    addBlocksByColumnQuads<N>(B, n, D, tw, E, kDiagonal);
    return;
  }
  const int32_t ndof = 3 * n;
  alignas(16) DofRows DBt;
  formDofRows<N>(B, n, D, DBt);
  if (n % 2 != 0) {
    for (int32_t u = 0; u < 3; ++u) {
      addBlock<5>(B, n, DBt, u, u, kDiagonalRows[u], tw, E, kDiagonal[u]);
      for (int32_t v = 0; v < 3; ++v) {
        if (v == u) continue;
        addBlock<4>(B, n, DBt, u, v, kPairRows[u + v - 1], tw, E, nullptr);
      }
    }
    return;
  }
  // B's entries in both lanes: the normal rows in every dof, a shear row in its two.
  static constexpr int32_t kRowDofs[15][2] = {{0, 0}, {0, 1}, {0, 2}, {3, 0}, {3, 1}, {3, 2}, {5, 0}, {5, 1},
                                              {5, 2}, {1, 0}, {1, 1}, {2, 0}, {2, 2}, {4, 1}, {4, 2}};
  alignas(16) DofPairs Bt;
  for (const auto& [r, u] : kRowDofs) {
    const double* x = B + r * ndof + u;
    DoublePair* out = Bt[r][u];
#pragma GCC unroll 8
    for (int32_t a = 0; a < n; ++a) out[a] = DoublePair{x[3 * a], x[3 * a]};
  }
  for (int32_t u = 0; u < 3; ++u) {
    for (int32_t v = 0; v < 3; ++v) {
      if (v == u) {
        addBlockByColumnPairs<5, N>(Bt, DBt, n, u, u, kDiagonalRows[u], tw, E, kDiagonal[u]);
      } else {
        addBlockByColumnPairs<4, N>(Bt, DBt, n, u, v, kPairRows[u + v - 1], tw, E, nullptr);
      }
    }
  }
}

// The loads and the node-block stiffness of the path above (the loads as in
// assembleEquationOrder).
void assembleContinuumBlocks(const ElementPointContext& c, const double* f, const double* B, const double* D,
                             double rho, const double* body) {
  const ElementPassLayout& L = *c.layout;
  const int32_t U = L.variablesPerNode;
  const int32_t n = c.nodeCount;
  const double w = c.weight;
  const double tw = c.stepIncrement * w;
  const double half = 0.5 * n;
  const int32_t velocityVariable = L.groupVariable(kGroupVelocity);
  double kDiagonal[3][kEquationBlockNodes];
  if (n == 8) {
    addContinuumBlocks<8>(B, n, D, tw, c.equationStiffness, kDiagonal);
  } else {
    addContinuumBlocks<0>(B, n, D, tw, c.equationStiffness, kDiagonal);
  }
  double* __restrict residual = c.residual + velocityVariable;
  double* __restrict diagonal = c.diagonal + velocityVariable;
  const double* N = c.N;
  if (body != nullptr) {
    for (int32_t j = 0; j < n; ++j) {
#pragma GCC unroll 3
      for (int32_t i = 0; i < 3; ++i) {
        const int32_t r = j * U + i;
        residual[r] += rho * N[j] * body[i] * w;
        residual[r] -= w * f[j * 3 + i];
        diagonal[r] += tw * kDiagonal[i][j] * half;
      }
    }
    return;
  }
  // The same terms, the first two dofs of a node side by side.
  for (int32_t j = 0; j < n; ++j) {
    double* res = residual + j * U;
    double* diag = diagonal + j * U;
    const double* fj = f + 3 * j;
    storePair(res, loadPair(res) - w * loadPair(fj));
    res[2] -= w * fj[2];
    const DoublePair k01 = {kDiagonal[0][j], kDiagonal[1][j]};
    storePair(diag, loadPair(diag) + tw * k01 * half);
    diag[2] += tw * kDiagonal[2][j] * half;
  }
}

// f = B^T sigma (B 6 rows of ndof) for the columns of whole groups of four, with AVX: the sums of
// the two-column loop in assembleStandard, term by term. Returns the columns done.
__attribute__((target("avx"))) int32_t internalForceFourColumns(const double* B, const double* sigma6, int32_t ndof,
                                                               double* f) {
  DoubleQuad s[6];
#pragma GCC unroll 6
  for (int32_t r = 0; r < 6; ++r) s[r] = DoubleQuad{sigma6[r], sigma6[r], sigma6[r], sigma6[r]};
  int32_t column = 0;
  for (; column + 3 < ndof; column += 4) {
    DoubleQuad sum = {0.0, 0.0, 0.0, 0.0};
#pragma GCC unroll 6
    for (int32_t r = 0; r < 6; ++r) {
      DoubleQuad b;
      std::memcpy(&b, B + r * ndof + column, sizeof b);
      sum += b * s[r];
    }
    std::memcpy(f + column, &sum, sizeof sum);
  }
  return column;
}

// The initial-stress stiffness of a director shell under finite rotations (per unit weight, into
// Kp, ndof = n dof): G^T sigma G, sigma the point's stress and G its displacement-gradient
// operator (whose rotational columns move the directors), and the second change of the
// directors: a node's director d turned by the spin omega changes by omega x d, and to second
// order by omega1 x (omega2 x d), which at the point's stress does the work h/2 m . (omega1 x
// (omega2 x d)) with m = sigma g (g the gradient of zeta N_k): the symmetric block
// h/2 M^T ((d m^T + m d^T)/2 - (m . d) I) M on the node's rotations (M its rotation map).
void addDirectorShellInitialStress(const ElementPointContext& c, const double* sigma6, int32_t dof, double* Kp,
                                   double* SG) {
  const DirectorShellPoint& shell = *c.directorShell;
  const int32_t n = c.nodeCount;
  const int32_t ndof = n * dof;
  double S[9];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) S[i * 3 + j] = sigma6[symmetricIndex(i, j)];
  }
  const double* G = c.G;
  // SG (9 ndof of scratch): SG[(3 i + j) ndof + col] = sum_q S[j][q] G[(3 i + q)][col]; then
  // Kp += G^T SG.
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      double* out = SG + static_cast<std::size_t>(3 * i + j) * ndof;
      for (int32_t col = 0; col < ndof; ++col) {
        out[col] = S[j * 3] * G[(3 * i) * ndof + col] + S[j * 3 + 1] * G[(3 * i + 1) * ndof + col] +
                   S[j * 3 + 2] * G[(3 * i + 2) * ndof + col];
      }
    }
  }
  for (int32_t r = 0; r < 9; ++r) {
    const double* g = G + static_cast<std::size_t>(r) * ndof;
    const double* sg = SG + static_cast<std::size_t>(r) * ndof;
    for (int32_t row = 0; row < ndof; ++row) {
      if (g[row] == 0.0) continue;
      double* target = Kp + static_cast<std::size_t>(row) * ndof;
      for (int32_t col = 0; col < ndof; ++col) target[col] += g[row] * sg[col];
    }
  }
  for (int32_t k = 0; k < n; ++k) {
    const double* g = shell.gradients + static_cast<std::size_t>(k) * shell.gradientStride;
    const double* d = shell.directors + 3 * k;
    double m[3];
    for (int32_t i = 0; i < 3; ++i) m[i] = S[i * 3] * g[0] + S[i * 3 + 1] * g[1] + S[i * 3 + 2] * g[2];
    const double md = m[0] * d[0] + m[1] * d[1] + m[2] * d[2];
    double H[9];
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 3; ++j) {
        H[3 * i + j] = shell.halfThickness * (0.5 * (d[i] * m[j] + m[i] * d[j]) - (i == j ? md : 0.0));
      }
    }
    double block[9];
    if (shell.rotationMaps != nullptr) {
      const double* M = shell.rotationMaps + 9 * k;
      double HM[9];
      for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = 0; j < 3; ++j) {
          HM[3 * i + j] = H[3 * i] * M[j] + H[3 * i + 1] * M[3 + j] + H[3 * i + 2] * M[6 + j];
        }
      }
      for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = 0; j < 3; ++j) block[3 * i + j] = M[i] * HM[j] + M[3 + i] * HM[3 + j] + M[6 + i] * HM[6 + j];
      }
    } else {
      std::copy(H, H + 9, block);
    }
    for (int32_t i = 0; i < 3; ++i) {
      double* target = Kp + static_cast<std::size_t>(k * dof + 3 + i) * ndof + k * dof + 3;
      for (int32_t j = 0; j < 3; ++j) target[j] += block[3 * i + j];
    }
  }
}

// Standard form: stiffness dt w B^T D B (plus stiffness damping), internal force w B^T sigma,
// body force, and the initial-stress matrix dt w G^T diag(S, S, S) G into the geometric matrix.
// (Built also for AVX, as solidPointKernel.)
__attribute__((always_inline)) inline void assembleStandardBody(const ElementPointContext& c, const MaterialPointState& s,
                                                                double beta, bool damping, double rho, const double* body,
                                                                const HyperelasticPoint& hyper) {
  const ElementPassLayout& L = *c.layout;
  const AnalysisLayout& a = analysisLayout();
  const int32_t d = L.dimension;
  const int32_t U = L.variablesPerNode;
  const int32_t t = L.valuesPerVariable;
  const int32_t n = c.nodeCount;
  const int32_t dof = c.dofPerNode;
  const int32_t ndof = n * dof;
  const int32_t order = n * U;
  const double dt = c.stepIncrement;
  const double w = c.weight;
  const bool bodyLoad = body != nullptr;
  const int32_t velocity = L.groupStart(kGroupVelocity);
  double* Kp = c.work;
  double* f = Kp + static_cast<std::size_t>(ndof) * ndof;
  double* Gp = f + ndof;
  double* DB = Gp + (c.geometric ? static_cast<std::size_t>(ndof) * ndof : 0);
  double sigma6[6];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = i; j < 3; ++j) sigma6[symmetricIndex(i, j)] = s.stressOut[i * 3 + j];
  }
  const double* B = c.B;
  int32_t column = ndof >= 4 && avxAvailable() ? internalForceFourColumns(B, sigma6, ndof, f) : 0;
  for (; column + 1 < ndof; column += 2) {
    DoublePair sum = {0.0, 0.0};
#pragma GCC unroll 6
    for (int32_t r = 0; r < 6; ++r) sum += loadPair(B + r * ndof + column) * sigma6[r];
    storePair(f + column, sum);
  }
  for (; column < ndof; ++column) {
    double sum = 0.0;
    for (int32_t r = 0; r < 6; ++r) sum += B[r * ndof + column] * sigma6[r];
    f[column] = sum;
  }
  // A hyperelastic point of a stage without the geometric matrix takes its initial stress into
  // the stiffness.
  const bool initialStress = hyper.active && a.geometricMatrixMode == 0;
  // The equation-order path stores the lower triangle alone; stiffness damping reads whole rows.
  if (c.equationStiffness != nullptr && !damping && !initialStress) {
    if (c.equationBlocks && equationBlocksApply(d, dof, n) && normalShearUncoupled(s.tangent) &&
        continuumShearZeros(B, n)) {
      assembleContinuumBlocks(c, f, B, s.tangent, rho, body);
      return;
    }
    lowerPointStiffness(B, s.tangent, ndof, DB, Kp);
    assembleEquationOrder(c, f, Kp, rho, body);
    return;
  }
  for (int32_t r = 0; r < 6; ++r) {
    for (int32_t col = 0; col < ndof; ++col) {
      double sum = 0.0;
      for (int32_t q = 0; q < 6; ++q) sum += s.tangent[r * 6 + q] * B[q * ndof + col];
      DB[r * ndof + col] = sum;
    }
  }
  for (int32_t row = 0; row < ndof; ++row) {
    for (int32_t col = 0; col < ndof; ++col) {
      double sum = 0.0;
      for (int32_t r = 0; r < 6; ++r) sum += B[r * ndof + row] * DB[r * ndof + col];
      Kp[row * ndof + col] = sum;
    }
  }
  if (initialStress) addHyperelasticInitialStress(c, hyper, s.stressOut, Kp);
  if (c.directorShell != nullptr && c.G != nullptr && dof >= d + 3) {
    addDirectorShellInitialStress(c, sigma6, dof, Kp, DB + 6 * ndof);
  }
  const bool geometric = c.geometric != nullptr && a.geometricMatrixMode != 0 && c.G != nullptr;
  if (geometric) {
    double S[9];
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 3; ++j) S[i * 3 + j] = sigma6[symmetricIndex(i, j)];
    }
    const double* Gop = c.G;
    for (int32_t row = 0; row < ndof; ++row) {
      for (int32_t col = 0; col < ndof; ++col) {
        double sum = 0.0;
        for (int32_t i = 0; i < 3; ++i) {
          for (int32_t j = 0; j < 3; ++j) {
            const double gj = Gop[(3 * i + j) * ndof + row];
            if (gj == 0.0) continue;
            for (int32_t q = 0; q < 3; ++q) sum += gj * S[j * 3 + q] * Gop[(3 * i + q) * ndof + col];
          }
        }
        Gp[row * ndof + col] = sum;
      }
    }
  }
  const bool rotations = c.rotationDofs && dof >= d + 3;
  const double massFactor =
      (rotations && a.strainEnrichedFlag == 0) ? (n == 6 ? 3.0 : n == 9 ? 1.5 : 1.0) : 1.0;
  const int32_t velocityVariable = L.groupVariable(kGroupVelocity);
  const int32_t rotationalVariable = L.groupVariable(kGroupRotationalVelocity);
  const int32_t V = L.valuesPerNode;
  double* K = c.stiffness;
  double* E = c.equationStiffness;  // the equation-order path with damping (no rotations)
  double* Rv = c.residual;
  double* Dg = c.diagonal;
  double* M = c.geometric;
  const double half = 0.5 * n;
  for (int32_t j = 0; j < n && velocityVariable >= 0; ++j) {
    for (int32_t i = 0; i < d; ++i) {
      const int32_t r = j * U + velocityVariable + i;
      const int32_t prow = j * dof + i;
      if (bodyLoad) Rv[r] += rho * c.N[j] * body[i] * w;
      Rv[r] -= w * f[prow];
      const int32_t r2 = rotations ? j * U + rotationalVariable + i : -1;
      if (rotations) Rv[r2] -= w * f[prow + 3];
      for (int32_t kk = 0; kk < n; ++kk) {
        for (int32_t l = 0; l < d; ++l) {
          const int32_t col = kk * U + velocityVariable + l;
          const int32_t pcol = kk * dof + l;
          const double kp = Kp[prow * ndof + pcol];
          double sv = dt * w * kp;
          if (damping) {
            sv += beta * w * kp;
            Rv[r] -= beta * w * kp * c.currentNodalValues[kk * V + velocity + l * t];
          }
          if (E != nullptr) {
            if (pcol <= prow) {
              E[c.equationBlocks ? equationBlockIndex(n, prow, pcol) : static_cast<std::size_t>(prow) * ndof + pcol] += sv;
            }
          } else {
            K[static_cast<std::size_t>(r) * order + col] += sv;
          }
          if (r == col) Dg[r] += sv * half;
          if (geometric) M[static_cast<std::size_t>(r) * order + col] += dt * w * massFactor * Gp[prow * ndof + pcol];
          if (rotations) {
            const int32_t col2 = kk * U + rotationalVariable + l;
            const double tw = dt * w;
            const double rr = tw * Kp[(prow + 3) * ndof + pcol + 3];
            K[static_cast<std::size_t>(r2) * order + col2] += rr;
            if (r2 == col2) Dg[r2] += rr * half;
            K[static_cast<std::size_t>(r2) * order + col] += tw * Kp[(prow + 3) * ndof + pcol];
            K[static_cast<std::size_t>(r) * order + col2] += tw * Kp[prow * ndof + pcol + 3];
            if (geometric) {
              M[static_cast<std::size_t>(r2) * order + col2] += tw * massFactor * Gp[(prow + 3) * ndof + pcol + 3];
            }
          }
        }
      }
    }
  }

}

__attribute__((target("avx"))) void assembleStandardAvx(const ElementPointContext& c, const MaterialPointState& s,
                                                        double beta, bool damping, double rho, const double* body,
                                                        const HyperelasticPoint& hyper) {
  assembleStandardBody(c, s, beta, damping, rho, body, hyper);
}

void assembleStandardPlain(const ElementPointContext& c, const MaterialPointState& s, double beta, bool damping,
                           double rho, const double* body, const HyperelasticPoint& hyper) {
  assembleStandardBody(c, s, beta, damping, rho, body, hyper);
}

void assembleStandard(const ElementPointContext& c, const MaterialPointState& s, double beta, bool damping, double rho,
                      const double* body, const HyperelasticPoint& hyper) {
  if (avxAvailable()) {
    assembleStandardAvx(c, s, beta, damping, rho, body, hyper);
  } else {
    assembleStandardPlain(c, s, beta, damping, rho, body, hyper);
  }
}

// Least-squares form: the scaled rows of the first-order system at the point, Kp = L^T L and the
// residual of the element's current velocities and stresses.
void assembleLeastSquares(const ElementPointContext& c, const double* tangent, double rho, const double* body,
                          const double* acceleration) {
  const ElementPassLayout& L = *c.layout;
  const int32_t d = L.dimension;
  const int32_t U = L.variablesPerNode;
  const int32_t V = L.valuesPerNode;
  const int32_t n = c.nodeCount;
  const int32_t order = n * U;
  const double w = c.weight;
  const int32_t q = d == 3 ? 9 : 5;
  const int32_t m = q;
  double Ax[9][9] = {}, Ay[9][9] = {}, Az[9][9] = {}, A0[9][9] = {}, f[9] = {};
  const double zero[3] = {};
  if (d == 3) {
    leastSquaresOperator3d(9, 9, Ax, Ay, Az, A0, f, rho, acceleration, body ? body : zero, tangent);
  } else {
    leastSquaresOperator2d(5, 5, Ax, Ay, A0, f, rho, acceleration, body ? body : zero, tangent);
  }
  const int32_t nq = n * q;
  double* rows = c.work;                                   // m x nq
  double* Kp = rows + static_cast<std::size_t>(m) * nq;    // nq x nq
  double* values = Kp + static_cast<std::size_t>(nq) * nq; // nq
  double* rp = values + nq;                                // nq
  const double mix = c.centrePoint && c.centreN != nullptr ? 0.995 : 0.0;
  const int32_t stride = c.shapeStride;
  for (int32_t e = 0; e < m; ++e) {
    double largest = 0.0;
    for (int32_t k = 0; k < n; ++k) {
      const double Nk = mix * (c.centreN ? c.centreN[k] : 0.0) + (1.0 - mix) * c.N[k];
      double dN[3] = {};
      for (int32_t j = 0; j < d; ++j) {
        dN[j] = mix * (c.centreDN ? c.centreDN[j * stride + k] : 0.0) + (1.0 - mix) * c.dN[j * stride + k];
      }
      for (int32_t u = 0; u < q; ++u) {
        double v = A0[e][u] * Nk + Ax[e][u] * dN[0] + Ay[e][u] * dN[1];
        if (d == 3) v += Az[e][u] * dN[2];
        rows[static_cast<std::size_t>(e) * nq + k * q + u] = v;
        largest = std::max(largest, std::fabs(v));
      }
    }
    if (largest > 0.0) {
      const double scale = 1.0 / (largest * std::sqrt(w));
      for (int32_t col = 0; col < nq; ++col) rows[static_cast<std::size_t>(e) * nq + col] *= scale;
      f[e] *= scale;
    }
  }
  // Element positions of the q unknowns: velocity components, then the least-squares stresses.
  int32_t position[9];
  const int32_t velocityVariable = L.groupVariable(kGroupVelocity);
  const int32_t stressVariable = L.groupVariable(kGroupLeastSquaresStress);
  const int32_t velocityStart = L.groupStart(kGroupVelocity);
  const int32_t stressStart = L.groupStart(kGroupLeastSquaresStress);
  int32_t valuePosition[9];
  for (int32_t u = 0; u < q; ++u) {
    position[u] = u < d ? velocityVariable + u : stressVariable + (u - d);
    valuePosition[u] = u < d ? velocityStart + u : stressStart + (u - d);
  }
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t u = 0; u < q; ++u) values[k * q + u] = c.currentNodalValues[k * V + valuePosition[u]];
  }
  for (int32_t i = 0; i < nq; ++i) {
    for (int32_t j = 0; j < nq; ++j) {
      double sum = 0.0;
      for (int32_t e = 0; e < m; ++e) sum += rows[static_cast<std::size_t>(e) * nq + i] * rows[static_cast<std::size_t>(e) * nq + j];
      Kp[static_cast<std::size_t>(i) * nq + j] = sum;
    }
  }
  for (int32_t i = 0; i < nq; ++i) {
    double sum = 0.0;
    for (int32_t j = 0; j < nq; ++j) sum += Kp[static_cast<std::size_t>(i) * nq + j] * values[j];
    for (int32_t e = 0; e < m; ++e) sum -= rows[static_cast<std::size_t>(e) * nq + i] * f[e];
    rp[i] = sum;
  }
  const double half = 0.5 * n;
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t u = 0; u < q; ++u) {
      const int32_t r = j * U + position[u];
      c.residual[r] -= w * rp[j * q + u];
      for (int32_t k = 0; k < n; ++k) {
        for (int32_t v = 0; v < q; ++v) {
          const int32_t col = k * U + position[v];
          const double kv = w * Kp[static_cast<std::size_t>(j * q + u) * nq + k * q + v];
          c.stiffness[static_cast<std::size_t>(r) * order + col] += kv;
          if (r == col) c.diagonal[r] += kv * half;
        }
      }
    }
  }
}

}  // namespace

void leastSquaresOperator3d(int32_t rows, int32_t columns, double (*Ax)[9], double (*Ay)[9], double (*Az)[9],
                            double (*A0)[9], double* f, double rho, const double* acceleration,
                            const double* bodyAcceleration, const double* D) {
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < columns; ++c) Ax[r][c] = Ay[r][c] = Az[r][c] = A0[r][c] = 0.0;
    f[r] = 0.0;
  }
  Ax[0][3] = Ax[1][4] = Ax[2][5] = 1.0;
  Ay[0][4] = Ay[1][6] = Ay[2][7] = 1.0;
  Az[0][5] = Az[1][7] = Az[2][8] = 1.0;
  const auto Dv = [D](int32_t row, int32_t i, int32_t j) { return D[row * 6 + symmetricIndex(i, j)]; };
  for (int32_t r = 0; r < 6; ++r) {
    const int32_t e = 3 + r;  // stress component r in the order xx, xy, xz, yy, yz, zz
    A0[e][e] = 1.0;
    Ax[e][0] = -Dv(r, 0, 0);
    Ax[e][1] = -Dv(r, 0, 1) / 2.0;
    Ax[e][2] = -Dv(r, 0, 2) / 2.0;
    Ay[e][0] = -Dv(r, 0, 1) / 2.0;
    Ay[e][1] = -Dv(r, 1, 1);
    Ay[e][2] = -Dv(r, 1, 2) / 2.0;
    Az[e][0] = -Dv(r, 0, 2) / 2.0;
    Az[e][1] = -Dv(r, 1, 2) / 2.0;
    Az[e][2] = -Dv(r, 2, 2);
  }
  for (int32_t i = 0; i < 3; ++i) f[i] = rho * (bodyAcceleration[i] - acceleration[i]);
}

void leastSquaresOperator2d(int32_t rows, int32_t columns, double (*Ax)[9], double (*Ay)[9], double (*A0)[9],
                            double* f, double rho, const double* acceleration, const double* bodyAcceleration,
                            const double* D) {
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < columns; ++c) Ax[r][c] = Ay[r][c] = A0[r][c] = 0.0;
    f[r] = 0.0;
  }
  Ax[0][2] = Ax[1][3] = 1.0;
  Ay[0][3] = Ay[1][4] = 1.0;
  const int32_t components[3] = {symmetricIndex(0, 0), symmetricIndex(0, 1), symmetricIndex(1, 1)};
  const auto Dv = [D](int32_t row, int32_t i, int32_t j) { return D[row * 6 + symmetricIndex(i, j)]; };
  for (int32_t r = 0; r < 3; ++r) {
    const int32_t e = 2 + r;
    const int32_t sr = components[r];
    A0[e][e] = 1.0;
    Ax[e][0] = -Dv(sr, 0, 0);
    Ax[e][1] = -Dv(sr, 0, 1) / 2.0;
    Ay[e][0] = -Dv(sr, 0, 1) / 2.0;
    Ay[e][1] = -Dv(sr, 1, 1);
  }
  for (int32_t i = 0; i < 2; ++i) f[i] = rho * (bodyAcceleration[i] - acceleration[i]);
}

namespace {

// Bit masks of the row-major lower triangle of order 24: kLowerEight[row][column] keeps the
// entries at or left of the diagonal.
struct LowerTriangleMasks {
  alignas(32) uint64_t bits[24][24];
};
constexpr LowerTriangleMasks lowerTriangleMasks() {
  LowerTriangleMasks m{};
  for (int32_t row = 0; row < 24; ++row) {
    for (int32_t column = 0; column < 24; ++column) m.bits[row][column] = column <= row ? ~uint64_t{0} : 0;
  }
  return m;
}
constexpr LowerTriangleMasks kLowerEight = lowerTriangleMasks();

// Four nodes' entries of one row of the blocks (u, 0), (u, 1) and (u, 2) interleaved in column
// order, x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3, and masked to the lower triangle.
__attribute__((target("avx"), always_inline)) inline void interleaveFourNodes(const double* x, const double* y,
                                                                             const double* z, const uint64_t* mask,
                                                                             double* e) {
  const __m256d X = _mm256_loadu_pd(x), Y = _mm256_loadu_pd(y), Z = _mm256_loadu_pd(z);
  const __m256d xy = _mm256_unpacklo_pd(X, Y);       // x0 y0 | x2 y2
  const __m256d zx = _mm256_shuffle_pd(Z, X, 0b1010);  // z0 x1 | z2 x3
  const __m256d yz = _mm256_unpackhi_pd(Y, Z);       // y1 z1 | y3 z3
  const __m256d o0 = _mm256_permute2f128_pd(xy, zx, 0x20);
  const __m256d o1 = _mm256_blend_pd(yz, xy, 0b1100);
  const __m256d o2 = _mm256_permute2f128_pd(zx, yz, 0x31);
  const double* m = reinterpret_cast<const double*>(mask);
  _mm256_storeu_pd(e, _mm256_and_pd(o0, _mm256_load_pd(m)));
  _mm256_storeu_pd(e + 4, _mm256_and_pd(o1, _mm256_load_pd(m + 4)));
  _mm256_storeu_pd(e + 8, _mm256_and_pd(o2, _mm256_load_pd(m + 8)));
}

// equationBlocksToRows of an eight-node element with AVX: every row in full, the entries past
// the diagonal masked to +0.
__attribute__((target("avx"))) void eightNodeBlocksToRows(const double* blocks, double* E) {
  for (int32_t u = 0; u < 3; ++u) {
    const double* x = blocks + 3 * u * 64;
    for (int32_t a = 0; a < 8; ++a) {
      const int32_t row = 3 * a + u;
      const double* xa = x + 8 * a;
      const uint64_t* mask = kLowerEight.bits[row];
      double* e = E + 24 * row;
      interleaveFourNodes(xa, xa + 64, xa + 128, mask, e);
      interleaveFourNodes(xa + 4, xa + 68, xa + 132, mask + 12, e + 12);
    }
  }
}

}  // namespace

void equationBlocksToRows(const double* blocks, int32_t n, double* E) {
  if (n == 8 && avxAvailable()) {
    eightNodeBlocksToRows(blocks, E);
    return;
  }
  const int32_t ndof = 3 * n;
  for (int32_t a = 0; a < n; ++a) {
    for (int32_t u = 0; u < 3; ++u) {
      const int32_t row = 3 * a + u;
      double* e = E + static_cast<std::size_t>(row) * ndof;
      // Row a of the blocks (u, 0), (u, 1) and (u, 2): the columns of the nodes b < a, then
      // node a's up to the diagonal.
      const double* x = blocks + (static_cast<std::size_t>(3 * u) * n + a) * n;
      const double* y = x + static_cast<std::size_t>(n) * n;
      const double* z = y + static_cast<std::size_t>(n) * n;
      for (int32_t b = 0; b < a; ++b) {
        e[3 * b] = x[b];
        e[3 * b + 1] = y[b];
        e[3 * b + 2] = z[b];
      }
      e[3 * a] = x[a];
      if (u >= 1) e[3 * a + 1] = y[a];
      if (u >= 2) e[3 * a + 2] = z[a];
      std::fill(e + row + 1, e + ndof, 0.0);
    }
  }
}

void symmetricTensorToBlock(const double* s6, double* S9) {
  std::fill(S9, S9 + 81, 0.0);
  for (int32_t b = 0; b < 3; ++b) {
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 3; ++j) S9[(3 * b + i) * 9 + 3 * b + j] = s6[symmetricIndex(i, j)];
    }
  }
}

void setWideContinuumBlocksAllowed(bool allowed) { wideBlocksAllowed.store(allowed); }

void setWidestContinuumBlocksAllowed(bool allowed) { widestBlocksAllowed.store(allowed); }

namespace {

// Built also for AVX and chosen at run time where the processor has it (wider clearing and
// copying of the point state; neither build fuses a multiply and an add, so the numbers are the
// same). The choice is made by a test of the processor, not by the loader: a loader-resolved
// choice runs before a sanitizer's run time is set up.
__attribute__((always_inline)) inline void solidPointKernelBody(const ElementPointContext& c) {
  const ElementPassLayout& L = *c.layout;
  const AnalysisLayout& a = analysisLayout();
  const cmaterial* m = c.materialData;
  const int32_t d = L.dimension;
  const int32_t U = L.variablesPerNode;
  const int32_t t = L.valuesPerVariable;
  const int32_t n = c.nodeCount;
  const double dt = c.stepIncrement;
  const double w = c.weight;
  const double* state = c.currentValues;

  // 1. Material data.
  double beta = m ? firstPropertyValue(m->prop_stiffness_damping.get(), c.element, state, 0.0) : 0.0;
  const double heatFraction = m ? firstPropertyValue(m->prop_plastic_heatgeneration.get(), c.element, state, 0.0) : 0.0;
  double rho = m ? firstPropertyValue(m->prop_mass_density.get(), c.element, state, 0.0) : 0.0;

  // 2. Damping.
  bool damping = false;
  if (std::abs(a.stageAnalysisType) != kKwFrequencydomain) {
    // The stabilising stiffness damping of a hyperelastic point acts in dynamic stages only: in a
    // static stage the velocity is the step's displacement over its pseudo-time, and a force
    // beta K v would shift the equilibrium (by beta K tr(v) in the pressure of a nearly
    // incompressible law).
    if (c.hyperelasticKind != 0 && a.dynamicSwitch == -kKwOn) {
      double Z = beta + 1e-4;
      if (constraintHooks().contactSurfacesPresent()) Z += 0.02;
      beta += a.newtonIteration > 3 ? Z : (4 - a.newtonIteration) * Z;
    }
    damping = beta > 0.0;
  }

  // 3. Body load.
  const int32_t velocity = L.groupStart(kGroupVelocity);
  const int32_t temperature = L.groupStart(kGroupTemperature);
  double body[3] = {};
  double point[3] = {c.coordinates[0], d > 1 ? c.coordinates[1] : 0.0, d > 2 ? c.coordinates[2] : 0.0};
  bool bodyLoad = addAccelerationLoad(body, point) != 0;
  if (bodyLoad && a.dynamicSwitch == -kKwOn && velocity >= 0) {
    double v[3] = {};
    for (int32_t i = 0; i < d; ++i) v[i] = state[velocity + i * t];
    addCoriolisTerm(body, v);
  }
  if (temperature >= 0 && m) {
    const double alpha = firstPropertyValue(m->prop_thermal_expansion.get(), c.element, state, 0.0);
    const double Tref = firstPropertyValue(m->prop_thermal_expansion_ref.get(), c.element, state, 0.0);
    rho *= 1.0 - alpha * (state[temperature] - Tref);
  }

  // 4. Point variables.
  const int32_t stressStart = L.groupStart(kGroupStress);
  const int32_t elasticStart = L.groupStart(kGroupElasticStrain);
  const int32_t plasticStart = L.groupStart(kGroupPlasticStrain);
  const int32_t creepStart = L.groupStart(kGroupCreepStrain);
  const int32_t totalStart = L.groupStart(kGroupTotalStrain);
  const int32_t backStart = L.groupStart(kGroupBackStress);
  const int32_t damageStart = L.groupStart(kGroupDamage);
  const int32_t epsPlasticStart = L.groupStart(kGroupEquivalentPlasticStrain);
  const int32_t yieldStart = L.groupStart(kGroupYield);
  const int32_t userStart = L.groupStart(kGroupUserVariables);
  const int32_t voidStart = L.groupStart(kGroupVoidRatio);
  const int32_t energyStart = L.groupStart(kGroupEnergy);
  const int32_t userCount = userStart >= 0 ? a.userVariableCount : 0;

  MaterialPointState s;
  s.layout = &L;
  s.materialData = m;
  s.element = c.element;
  s.material = c.material;
  s.point = c.point;
  s.coordinates = point;
  s.volumeSums = c.volumeSums;
  s.oldValues = c.oldValues;
  s.currentValues = c.currentValues;
  s.oldRecord = c.oldRecord;
  s.newRecord = c.newRecord;
  const int32_t leastSquaresStart = L.groupStart(kGroupLeastSquaresStress);
  const bool leastSquaresStress = leastSquaresStart >= 0;
  // The tensors of absent groups stay 0 as s starts.
  if (a.leastSquaresFlag != 0 && leastSquaresStress) {
    readPresentSymmetricTensorGroup(c.oldValues, leastSquaresStart, 1, s.stressIn);
  } else if (stressStart >= 0) {
    readPresentSymmetricTensorGroup(c.oldValues, stressStart, t, s.stressIn);
  }
  if (totalStart >= 0) readPresentSymmetricTensorGroup(c.oldValues, totalStart, t, s.totalStrainOld);
  if (plasticStart >= 0) readPresentSymmetricTensorGroup(c.oldValues, plasticStart, t, s.plasticStrainOld);
  if (creepStart >= 0) readPresentSymmetricTensorGroup(c.oldValues, creepStart, t, s.creepStrainOld);
  if (backStart >= 0) readPresentSymmetricTensorGroup(c.oldValues, backStart, t, s.backStressOld);
  double userOld[64] = {}, userCurrent[64] = {};
  for (int32_t k = 0; k < userCount && k < 64; ++k) {
    userOld[k] = c.oldValues[userStart + k];
    userCurrent[k] = c.currentValues[userStart + k];
  }
  s.userVariablesOld = userOld;
  s.userVariablesCurrent = userCurrent;
  s.damageOld = damageStart >= 0 ? c.oldValues[damageStart] : 0.0;
  s.damage = damageStart >= 0 ? c.currentValues[damageStart] : 0.0;
  s.equivalentPlasticStrainOld = epsPlasticStart >= 0 ? c.oldValues[epsPlasticStart] : 0.0;

  // 5. Kinematics (the initial state of a first pass enters as the old state only).
  PointKinematicsResult k;
  pointKinematics(L, c.material, c.oldValues, c.currentValues, c.gradientOld, c.gradientCurrent, s.totalStrainOld,
                  point, c.rotationState, c.formulation, c.smallRotation, c.axisymmetric, dt, k);
  const HyperelasticPoint hyper = hyperelasticPointKinematics(c, s.totalStrainOld, k);
  std::copy(k.strainIncrement, k.strainIncrement + 9, s.strainIncrement);
  std::copy(k.totalStrainNew, k.totalStrainNew + 9, s.totalStrainNew);
  s.oldDeformationGradient = k.F0;
  s.deformationGradient = k.F;
  s.rotation = k.Ru;
  s.normal = c.normal;
  s.shellAxes = c.shellAxes;
  s.formulation = c.formulation;
  s.rotationDofs = c.rotationDofs;
  s.hyperelasticKind = c.hyperelasticKind;
  s.stepIncrement = dt;

  // 7. Material update.
  updateContinuumMaterial(s);
  if (hyper.volumeScale != 1.0) {
    for (double& v : s.stressOut) v *= hyper.volumeScale;
    for (double& v : s.tangent) v *= hyper.volumeScale;
  }

  // 8. Rotation to the global frame.
  const double* R = c.formulation == -kKwUpdatedLagrangian ? k.Ru
                    : c.formulation == -kKwTotalLagrangian ? k.Rt
                                                           : nullptr;
  if (R) {
    rotateTensor(R, s.stressOut);
    rotateTensor(R, s.backStressNew);
    // A hyperelastic law gives its tangent in the frame of its stress: it turns with it. So does
    // a director shell's under the finite-rotation formulations, whose law works in the axes of
    // the unturned shell: its strain operator is that of the current configuration.
    if (c.hyperelasticKind != 0 || c.directorShell != nullptr) rotatePointTangent(R, s.tangent);
  }

  // 9. Assembly.
  if (a.leastSquaresFlag != 0) {
    double acceleration[3] = {};
    if (a.dynamicSwitch == -kKwOn && velocity >= 0) {
      for (int32_t i = 0; i < d; ++i) acceleration[i] = (c.currentValues[velocity + i * t] - c.oldValues[velocity + i * t]) / dt;
    }
    assembleLeastSquares(c, s.tangent, rho, bodyLoad ? body : nullptr, acceleration);
  } else {
    assembleStandard(c, s, beta, damping, rho, bodyLoad ? body : nullptr, hyper);
  }

  // 10. Nodal terms of the point variables. Every term goes to its own row of a node (the
  // temperature row alone takes two, added in the order below), so the terms may be taken group
  // by group; what a term needs is formed only when its group is there.
  double* Rv = c.residual;
  const double* dPlastic = s.plasticStrainIncrement;
  const double plasticVolume = dPlastic[0] + dPlastic[4] + dPlastic[8];
  const double voidRatio = voidStart >= 0 ? c.currentValues[voidStart] : 0.0;
  double energyIncrement = 0.0;
  if (energyStart >= 0) {
    for (int32_t i = 0; i < 9; ++i) energyIncrement += (s.stressOut[i] - s.stressIn[i]) * s.strainIncrement[i];
  }
  const bool plasticHeating = plasticStart >= 0 && temperature >= 0;
  const double plasticHeat = plasticHeating ? heatFraction * contract(s.stressOut, dPlastic) : 0.0;
  // The rows of a tensor group: the six changes (upper triangle, in the order of the group's
  // variables) of the point, to, or to minus from, added node by node.
  struct TensorRows {
    int32_t variable;
    double six[6];
  };
  TensorRows tensors[6];  // the first tensorCount set below
  int32_t tensorCount = 0;
  // The upper triangle (0, 1, 2, 4, 5 and 8 of the full tensor) in the order of the group's
  // variables (symmetricIndex).
  constexpr int32_t kUpper[6] = {0, 1, 2, 4, 5, 8};
  const auto addTensorGroup = [&](int32_t start, const double* to, const double* from) {
    if (start < 0) return;
    TensorRows& rows = tensors[tensorCount++];
    rows.variable = start / t;
    if (from != nullptr) {
#pragma GCC unroll 6
      for (int32_t v = 0; v < 6; ++v) rows.six[v] = to[kUpper[v]] - from[kUpper[v]];
    } else {
#pragma GCC unroll 6
      for (int32_t v = 0; v < 6; ++v) rows.six[v] = to[kUpper[v]];
    }
  };
  addTensorGroup(leastSquaresStress ? -1 : stressStart, s.stressOut, s.stressIn);
  addTensorGroup(backStart, s.backStressNew, s.backStressOld);
  addTensorGroup(elasticStart, s.elasticStrainIncrement, nullptr);
  addTensorGroup(plasticStart, dPlastic, nullptr);
  addTensorGroup(creepStart, s.creepStrainNew, s.creepStrainOld);
  addTensorGroup(totalStart, s.strainIncrement, nullptr);
  const bool scalarTerms = userCount > 0 || damageStart >= 0 || yieldStart >= 0 || epsPlasticStart >= 0 ||
                           plasticHeating || (voidStart >= 0 && plasticStart >= 0) || energyStart >= 0 ||
                           (temperature >= 0 && a.userSubroutinesActive != 0);
  const double scale = 1.0 / dt;
  // The nodes that take the terms and their weights w N_j, a chunk at a time.
  constexpr int32_t kChunk = 32;
  for (int32_t first = 0; first < n; first += kChunk) {
    int32_t nodes[kChunk];
    double weights[kChunk];
    int32_t count = 0;
    const int32_t end = std::min(n, first + kChunk);
    for (int32_t j = first; j < end; ++j) {
      if (std::fabs(c.N[j]) <= 1e-10) continue;
      nodes[count] = j * U;
      weights[count] = w * c.N[j];
      ++count;
    }
    for (int32_t g = 0; g < tensorCount; ++g) {
      // The first four rows side by side (one AVX register where the code is built for it), then two.
      using Quad = double __attribute__((vector_size(32)));
      Quad s0123;
      std::memcpy(&s0123, tensors[g].six, sizeof s0123);
      const DoublePair s45 = loadPair(tensors[g].six + 4);
      double* rows = Rv + tensors[g].variable;
      for (int32_t i = 0; i < count; ++i) {
        double* r = rows + nodes[i];
        const double wN = weights[i];
        Quad r0123;
        std::memcpy(&r0123, r, sizeof r0123);
        r0123 += wN * s0123 * scale;
        std::memcpy(r, &r0123, sizeof r0123);
        storePair(r + 4, loadPair(r + 4) + wN * s45 * scale);
      }
    }
    if (!scalarTerms) continue;
    for (int32_t i = 0; i < count; ++i) {
      const double wN = weights[i];
      const int32_t base = nodes[i];
      for (int32_t q = 0; q < userCount; ++q) Rv[base + userStart / t + q] += wN * (userCurrent[q] - userOld[q]) / dt;
      if (damageStart >= 0) Rv[base + damageStart / t] += wN * (s.damage - s.damageOld) / dt;
      if (yieldStart >= 0) Rv[base + yieldStart / t] += wN * (s.yieldValue - c.oldValues[yieldStart]) / dt;
      if (epsPlasticStart >= 0) {
        Rv[base + epsPlasticStart / t] += wN * (s.equivalentPlasticStrain - s.equivalentPlasticStrainOld) / dt;
      }
      if (plasticHeating) Rv[base + temperature / t] += wN * plasticHeat / dt;
      if (voidStart >= 0 && plasticStart >= 0) {
        Rv[base + voidStart / t] += wN * (1.0 - voidRatio) * voidRatio * plasticVolume;
      }
      if (energyStart >= 0) Rv[base + energyStart / t] += wN * (energyIncrement - c.currentValues[energyStart]);
      if (temperature >= 0 && a.userSubroutinesActive != 0) Rv[base + temperature / t] += wN * s.heatGeneration;
    }
  }

  // 11. The point's new state.
  double* out = c.newRecord;
  if (!leastSquaresStress) writeSymmetricTensorGroup(out, stressStart, t, s.stressOut);
  if (elasticStart >= 0) {
    double e[9];
    readPresentSymmetricTensorGroup(c.oldRecord, elasticStart, t, e);
    for (int32_t i = 0; i < 9; ++i) e[i] += s.elasticStrainIncrement[i];
    writeSymmetricTensorGroup(out, elasticStart, t, e);
  }
  if (plasticStart >= 0) {
    double e[9];
    readPresentSymmetricTensorGroup(c.oldRecord, plasticStart, t, e);
    for (int32_t i = 0; i < 9; ++i) e[i] += dPlastic[i];
    writeSymmetricTensorGroup(out, plasticStart, t, e);
  }
  writeSymmetricTensorGroup(out, creepStart, t, s.creepStrainNew);
  writeSymmetricTensorGroup(out, totalStart, t, s.totalStrainNew);
  writeSymmetricTensorGroup(out, backStart, t, s.backStressNew);
  if (damageStart >= 0) out[damageStart] = s.damage;
  if (epsPlasticStart >= 0) out[epsPlasticStart] = s.equivalentPlasticStrain;
  if (yieldStart >= 0) out[yieldStart] = s.yieldValue;
  for (int32_t q = 0; q < userCount; ++q) out[userStart + q] = userCurrent[q];
  if (temperature >= 0 && plasticStart >= 0) out[temperature] += plasticHeat;
  if (voidStart >= 0 && plasticStart >= 0) out[voidStart] = plasticVolume * (1.0 - voidRatio) * voidRatio;
  if (energyStart >= 0) out[energyStart] = energyIncrement;
  if (temperature >= 0 && userCount > 0) out[temperature] += s.heatGeneration;
}

__attribute__((target("avx"))) void solidPointKernelAvx(const ElementPointContext& c) { solidPointKernelBody(c); }

void solidPointKernelPlain(const ElementPointContext& c) { solidPointKernelBody(c); }

}  // namespace

void solidPointKernel(const ElementPointContext& c) {
  if (avxAvailable()) {
    solidPointKernelAvx(c);
  } else {
    solidPointKernelPlain(c);
  }
}

}  // namespace vorbix
