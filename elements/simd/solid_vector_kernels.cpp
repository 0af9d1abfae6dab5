#include "elements/simd/solid_vector_kernels.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include <immintrin.h>

#include "elements/common/strain_rows.h"
#include "elements/simd/double_pair.h"

namespace vorbix {

namespace {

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

}  // namespace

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

namespace {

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

bool wideBlocks() { return instructionSetUsable(InstructionSet::Avx); }

bool widestBlocks() { return instructionSetUsable(InstructionSet::Avx512f); }

}  // namespace

bool fullProductBlocksAvailable() { return widestBlocks(); }

bool tangentTurnEightAvailable() { return widestBlocks(); }

namespace {

// The blocks two columns at a time (an odd node count a column at a time). N > 0 fixes n at
// compile time.
template <int32_t N>
void addBlocksTwoColumns(const double* B, int32_t nAtRunTime, const double* D, double tw, double* E,
                         double (*kDiagonal)[kEquationBlockNodes]) {
  const int32_t n = N > 0 ? N : nAtRunTime;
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
  addBlocksTwoColumns<N>(B, n, D, tw, E, kDiagonal);
}

}  // namespace

void addContinuumBlocks(const double* B, int32_t n, const double* D, double tw, double* E,
                        double (*kDiagonal)[kEquationBlockNodes]) {
  if (n == 8) {
    addContinuumBlocks<8>(B, n, D, tw, E, kDiagonal);
  } else {
    addContinuumBlocks<0>(B, n, D, tw, E, kDiagonal);
  }
}

void addContinuumBlocksTwoColumns(const double* B, int32_t n, const double* D, double tw, double* E,
                                  double (*kDiagonal)[kEquationBlockNodes]) {
  if (n == 8) {
    addBlocksTwoColumns<8>(B, n, D, tw, E, kDiagonal);
  } else {
    addBlocksTwoColumns<0>(B, n, D, tw, E, kDiagonal);
  }
}

void addContinuumBlocksFourColumns(const double* B, int32_t n, const double* D, double tw, double* E,
                                   double (*kDiagonal)[kEquationBlockNodes]) {
  if (n == 8) {
    addBlocksByColumnQuads<8>(B, n, D, tw, E, kDiagonal);
  } else {
    addBlocksByColumnQuads<0>(B, n, D, tw, E, kDiagonal);
  }
}

// f = B^T sigma (B 6 rows of ndof) for the columns of whole groups of four, with AVX: the sums of
// the two-column loop in assembleStandard, term by term. Returns the columns done.
__attribute__((target("avx"))) int32_t internalForceFourColumnsAvx(const double* B, const double* sigma6,
                                                                  int32_t ndof, double* f) {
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

namespace {

// The diagonal of B^T D B for the columns first, first + L, ... below end (L lanes of the vector
// type V, one column each): D B's column by strain row, then B's column times it, every sum from
// +0 in the order of lowerPointStiffness. Returns the columns done.
template <class V, int32_t L>
__attribute__((always_inline)) inline int32_t stiffnessDiagonalColumns(const double* B, const double* D, int32_t ndof,
                                                                      int32_t first, bool uncoupled, double* diagonal) {
  int32_t col = first;
  for (; col + L <= ndof; col += L) {
    V b[6], db[6];
#pragma GCC unroll 6
    for (int32_t r = 0; r < 6; ++r) std::memcpy(&b[r], B + r * ndof + col, sizeof(V));
    if (uncoupled) {
      // The normal rows take the three normal columns, a shear row its own.
#pragma GCC unroll 3
      for (const int32_t r : {0, 3, 5}) db[r] = ((V{} + D[r * 6 + 0] * b[0]) + D[r * 6 + 3] * b[3]) + D[r * 6 + 5] * b[5];
#pragma GCC unroll 3
      for (const int32_t r : {1, 2, 4}) db[r] = V{} + D[r * 6 + r] * b[r];
    } else {
#pragma GCC unroll 6
      for (int32_t r = 0; r < 6; ++r) {
        V sum{};
#pragma GCC unroll 6
        for (int32_t q = 0; q < 6; ++q) sum += D[r * 6 + q] * b[q];
        db[r] = sum;
      }
    }
    V sum{};
#pragma GCC unroll 6
    for (int32_t r = 0; r < 6; ++r) sum += b[r] * db[r];
    std::memcpy(diagonal + col, &sum, sizeof(V));
  }
  return col;
}

__attribute__((target("avx"))) int32_t stiffnessDiagonalFourColumnsAvx(const double* B, const double* D, int32_t ndof,
                                                                      bool uncoupled, double* diagonal) {
  return stiffnessDiagonalColumns<DoubleQuad, 4>(B, D, ndof, 0, uncoupled, diagonal);
}

}  // namespace

void pointStiffnessDiagonal(const double* B, const double* D, int32_t ndof, double* diagonal) {
  const bool uncoupled = normalShearUncoupled(D);
  int32_t col = instructionSetUsable(InstructionSet::Avx) ? stiffnessDiagonalFourColumnsAvx(B, D, ndof, uncoupled, diagonal)
                                                          : 0;
  col = stiffnessDiagonalColumns<DoublePair, 2>(B, D, ndof, col, uncoupled, diagonal);
  stiffnessDiagonalColumns<double, 1>(B, D, ndof, col, uncoupled, diagonal);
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

}  // namespace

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

void equationBlocksToRows(const double* blocks, int32_t n, double* E) {
  if (n == 8 && instructionSetUsable(InstructionSet::Avx)) {
    eightNodeBlocksToRows(blocks, E);
    return;
  }
  equationBlocksToRowsReference(blocks, n, E);
}

}  // namespace vorbix
