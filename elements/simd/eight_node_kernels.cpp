#include "elements/simd/solid_vector_kernels.h"

#include <immintrin.h>

#include "elements/common/strain_rows.h"

namespace vorbix {

namespace {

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

}  // namespace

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

// The node blocks of an eight-node element through the full products, as lowerPointStiffness
// forms them for a D that couples normal and shear components (every term of D B, then every
// strain row of B^T (D B), each from +0 in order) and as assembleEquationOrder adds them: a block
// row (eight columns) in one register. A row a takes all eight columns; the entries b > a land
// in the block's unused upper part.
__attribute__((target("avx512f"))) void addEightNodeFullBlocks(const double* B, const double* D, double tw, double* E,
                                                               double (*kDiagonal)[kEquationBlockNodes]) {
  const EightNodeDofIndices indices = eightNodeDofIndices();
  Eight db[6][3];
  for (int32_t r = 0; r < 6; ++r) {
    Eight d[6];
#pragma GCC unroll 6
    for (int32_t q = 0; q < 6; ++q) d[q] = _mm512_set1_pd(D[r * 6 + q]);
    Eight row[3];
#pragma GCC unroll 3
    for (int32_t k = 0; k < 3; ++k) {
      Eight sum = _mm512_setzero_pd();
#pragma GCC unroll 6
      for (int32_t q = 0; q < 6; ++q) sum = add8(sum, mul8(d[q], _mm512_loadu_pd(B + q * 24 + 8 * k)));
      row[k] = sum;
    }
#pragma GCC unroll 3
    for (int32_t u = 0; u < 3; ++u) db[r][u] = dofOfRow(indices, row, u);
  }
  const Eight scale = _mm512_set1_pd(tw);
  for (int32_t u = 0; u < 3; ++u) {
    for (int32_t a = 0; a < 8; ++a) {
      Eight x[6];
#pragma GCC unroll 6
      for (int32_t r = 0; r < 6; ++r) x[r] = _mm512_set1_pd(B[r * 24 + 3 * a + u]);
#pragma GCC unroll 3
      for (int32_t v = 0; v < 3; ++v) {
        Eight sum = _mm512_setzero_pd();
#pragma GCC unroll 6
        for (int32_t r = 0; r < 6; ++r) sum = add8(sum, mul8(x[r], db[r][v]));
        double* e = E + (3 * u + v) * 64 + a * 8;
        _mm512_storeu_pd(e, add8(_mm512_loadu_pd(e), mul8(scale, sum)));
        if (v == u) _mm512_mask_storeu_pd(kDiagonal[u], static_cast<__mmask8>(1u << a), sum);
      }
    }
  }
}

// The turn of a symmetric point tangent with AVX-512, a row of six in one register (the two lanes
// above it zero): the rows of T D from the rows of D, then each row of the product from the rows of
// T^T, the sums of turnSymmetricTangentReference lane by lane.
__attribute__((target("avx512f"))) void turnSymmetricTangentEight(const double (*Tt)[8], double* D) {
  constexpr __mmask8 kSix = 0x3F;
  Eight d[6], t[6];
#pragma GCC unroll 6
  for (int32_t p = 0; p < 6; ++p) {
    d[p] = _mm512_maskz_loadu_pd(kSix, D + 6 * p);
    t[p] = _mm512_maskz_loadu_pd(kSix, Tt[p]);
  }
  alignas(64) double TD[6][8];
#pragma GCC unroll 6
  for (int32_t r = 0; r < 6; ++r) {
    Eight sum = _mm512_setzero_pd();
#pragma GCC unroll 6
    for (int32_t p = 0; p < 6; ++p) sum = add8(sum, mul8(_mm512_set1_pd(Tt[p][r]), d[p]));
    _mm512_store_pd(TD[r], sum);
  }
#pragma GCC unroll 6
  for (int32_t r = 0; r < 6; ++r) {
    Eight sum = _mm512_setzero_pd();
#pragma GCC unroll 6
    for (int32_t p = 0; p < 6; ++p) sum = add8(sum, mul8(_mm512_set1_pd(TD[r][p]), t[p]));
    alignas(64) double row[8];
    _mm512_store_pd(row, sum);
#pragma GCC unroll 6
    for (int32_t q = r; q < 6; ++q) D[r * 6 + q] = D[q * 6 + r] = row[q];
  }
}

// The node blocks of an eight-node element as bilinear forms of its gradients: block (i, k), row
// a, column b is g_a^T M_ik g_b (g the three gradient rows of eight entries, stride apart). The
// products M_ik g of every block first (27 registers), then each row a once over the nine blocks.
// A row a takes all eight columns; the entries b > a land in the block's unused upper part.
__attribute__((target("avx512f"))) void addEightNodeGradientBlocks(const double* dN, int32_t stride, const double* M,
                                                                   double tw, double* E,
                                                                   double (*kDiagonal)[kEquationBlockNodes]) {
  const Eight g[3] = {_mm512_loadu_pd(dN), _mm512_loadu_pd(dN + stride), _mm512_loadu_pd(dN + 2 * stride)};
  Eight mg[9][3];
#pragma GCC unroll 9
  for (int32_t block = 0; block < 9; ++block) {
#pragma GCC unroll 3
    for (int32_t p = 0; p < 3; ++p) {
      const double* m = M + 9 * block + 3 * p;
      Eight sum = mul8(_mm512_set1_pd(m[0]), g[0]);
      sum = add8(sum, mul8(_mm512_set1_pd(m[1]), g[1]));
      mg[block][p] = add8(sum, mul8(_mm512_set1_pd(m[2]), g[2]));
    }
  }
  const Eight scale = _mm512_set1_pd(tw);
  for (int32_t a = 0; a < 8; ++a) {
    const Eight x = _mm512_set1_pd(dN[a]), y = _mm512_set1_pd(dN[stride + a]), z = _mm512_set1_pd(dN[2 * stride + a]);
#pragma GCC unroll 9
    for (int32_t block = 0; block < 9; ++block) {
      const Eight sum = add8(add8(mul8(x, mg[block][0]), mul8(y, mg[block][1])), mul8(z, mg[block][2]));
      double* e = E + block * 64 + a * 8;
      _mm512_storeu_pd(e, add8(_mm512_loadu_pd(e), mul8(scale, sum)));
      if (block % 4 == 0) _mm512_mask_storeu_pd(kDiagonal[block / 4], static_cast<__mmask8>(1u << a), sum);
    }
  }
}

}  // namespace vorbix
