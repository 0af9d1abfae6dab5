#include "elements/simd/point_values.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>

#include "elements/simd/double_pair.h"

namespace vorbix {

namespace {

// Copies a record of the record store into out (count values; a shorter or missing record
// leaves the rest 0). Returns false when the record is missing.
inline bool copyRealRecord(std::span<const double> record, double* out, int32_t count) {
  const int32_t copied =
      static_cast<int32_t>(std::min<std::size_t>(record.size(), static_cast<std::size_t>(std::max(count, 0))));
  // A few values: two at a time in place, not through the library's copy and fill.
  const double* in = record.data();
  int32_t i = 0;
  for (; i + 1 < copied; i += 2) storePair(out + i, loadPair(in + i));
  for (; i < copied; ++i) out[i] = in[i];
  for (; i < count; ++i) out[i] = 0.0;
  return !record.empty();
}

// copyRealRecord with AVX, four values at a time.
__attribute__((target("avx"), always_inline)) inline bool copyRealRecordAvx(std::span<const double> record, double* out,
                                                                            int32_t count) {
  const int32_t copied =
      static_cast<int32_t>(std::min<std::size_t>(record.size(), static_cast<std::size_t>(std::max(count, 0))));
  const double* in = record.data();
  int32_t i = 0;
  for (; i + 3 < copied; i += 4) _mm256_storeu_pd(out + i, _mm256_loadu_pd(in + i));
  for (; i + 1 < copied; i += 2) _mm_storeu_pd(out + i, _mm_loadu_pd(in + i));
  for (; i < copied; ++i) out[i] = in[i];
  for (; i < count; ++i) out[i] = 0.0;
  return !record.empty();
}

}  // namespace

int32_t copyNodeRecordsReference(int32_t n, int32_t V, int32_t d, const std::span<double>* views, double* valuesOld,
                                 double* valuesCurrent, double* placesOld, double* placesCurrent) {
  int32_t missing = -1;
  for (int32_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::size_t>(i) * V;
    const auto x = static_cast<std::size_t>(i) * d;
    copyRealRecord(views[i], valuesOld + v, V);
    copyRealRecord(views[n + i], valuesCurrent + v, V);
    if (!copyRealRecord(views[2 * n + i], placesOld + x, d) && missing < 0) missing = i;
    if (!copyRealRecord(views[3 * n + i], placesCurrent + x, d)) std::copy_n(placesOld + x, d, placesCurrent + x);
  }
  return missing;
}

__attribute__((target("avx"))) int32_t copyNodeRecordsAvx(int32_t n, int32_t V, int32_t d,
                                                          const std::span<double>* views, double* valuesOld,
                                                          double* valuesCurrent, double* placesOld,
                                                          double* placesCurrent) {
  int32_t missing = -1;
  for (int32_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::size_t>(i) * V;
    const auto x = static_cast<std::size_t>(i) * d;
    copyRealRecordAvx(views[i], valuesOld + v, V);
    copyRealRecordAvx(views[n + i], valuesCurrent + v, V);
    if (!copyRealRecordAvx(views[2 * n + i], placesOld + x, d) && missing < 0) missing = i;
    if (!copyRealRecordAvx(views[3 * n + i], placesCurrent + x, d)) std::copy_n(placesOld + x, d, placesCurrent + x);
  }
  return missing;
}

// Two at a time.
__attribute__((optimize("no-tree-loop-distribute-patterns"))) void clearDoublesReference(double* out, int64_t count) {
  const DoublePair zeros = {0.0, 0.0};
  int64_t i = 0;
#pragma GCC unroll 4
  for (; i + 1 < count; i += 2) storePair(out + i, zeros);
  if (i < count) out[i] = 0.0;
}

// Four at a time.
__attribute__((target("avx"), optimize("no-tree-loop-distribute-patterns"))) void clearDoublesAvx(double* out,
                                                                                                  int64_t count) {
  const __m256d zeros = _mm256_setzero_pd();
  int64_t i = 0;
#pragma GCC unroll 4
  for (; i + 3 < count; i += 4) _mm256_storeu_pd(out + i, zeros);
  for (; i < count; ++i) out[i] = 0.0;
}

namespace {

// The pairs and the odd last value of interpolateNodalValues, two values side by side. Node i's
// values at xo + i IS and xc + i IS (IS > 0, fixed at compile time), else at i V. NT > 0 fixes n.
template <int32_t NT = 0, int32_t IS = 0>
void interpolateNodalValuesOfPairs(int32_t nAtRunTime, int32_t V, const double* __restrict N,
                                   const double* __restrict xo, const double* __restrict xc, const int32_t* pairs,
                                   int32_t pairCount, bool lastNodal, double* __restrict so, double* __restrict sc) {
  const int32_t n = NT > 0 ? NT : nAtRunTime;
  const std::size_t stride = IS > 0 ? IS : static_cast<std::size_t>(V);
  for (int32_t q = 0; q < pairCount; ++q) {
    const int32_t v = pairs[q];
    DoublePair o = {0.0, 0.0}, c = {0.0, 0.0};
#pragma GCC unroll 8
    for (int32_t i = 0; i < n; ++i) {
      const double Ni = N[i];
      o += Ni * loadPair(xo + static_cast<std::size_t>(i) * stride + v);
      c += Ni * loadPair(xc + static_cast<std::size_t>(i) * stride + v);
    }
    storePair(so + v, o);
    storePair(sc + v, c);
  }
  if (lastNodal) {
    const int32_t v = V - 1;
    double o = 0.0, c = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      o += N[i] * xo[static_cast<std::size_t>(i) * V + v];
      c += N[i] * xc[static_cast<std::size_t>(i) * V + v];
    }
    so[v] = o;
    sc[v] = c;
  }
}

// interpolateNodalValuesOfPairs with AVX: the same sums, two neighbouring pairs four values side
// by side.
template <int32_t NT = 0, int32_t IS = 0>
__attribute__((target("avx"))) void interpolateNodalValuesOfQuads(int32_t nAtRunTime, int32_t V, const double* N,
                                                                  const double* xo, const double* xc,
                                                                  const int32_t* pairs, int32_t pairCount,
                                                                  bool lastNodal, double* so, double* sc) {
  const int32_t n = NT > 0 ? NT : nAtRunTime;
  const std::size_t stride = IS > 0 ? IS : static_cast<std::size_t>(V);
  for (int32_t q = 0; q < pairCount;) {
    const int32_t v = pairs[q];
    const double* po = xo + v;
    const double* pc = xc + v;
    if (q + 1 < pairCount && pairs[q + 1] == v + 2) {
      __m256d o = _mm256_setzero_pd(), c = o;
#pragma GCC unroll 8
      for (int32_t i = 0; i < n; ++i) {
        const __m256d Ni = _mm256_broadcast_sd(N + i);
        o = _mm256_add_pd(o, _mm256_mul_pd(Ni, _mm256_loadu_pd(po + i * stride)));
        c = _mm256_add_pd(c, _mm256_mul_pd(Ni, _mm256_loadu_pd(pc + i * stride)));
      }
      _mm256_storeu_pd(so + v, o);
      _mm256_storeu_pd(sc + v, c);
      q += 2;
      continue;
    }
    __m128d o = _mm_setzero_pd(), c = o;
#pragma GCC unroll 8
    for (int32_t i = 0; i < n; ++i) {
      const __m128d Ni = _mm_loaddup_pd(N + i);
      o = _mm_add_pd(o, _mm_mul_pd(Ni, _mm_loadu_pd(po + i * stride)));
      c = _mm_add_pd(c, _mm_mul_pd(Ni, _mm_loadu_pd(pc + i * stride)));
    }
    _mm_storeu_pd(so + v, o);
    _mm_storeu_pd(sc + v, c);
    ++q;
  }
  if (lastNodal) {
    const int32_t v = V - 1;
    double o = 0.0, c = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      o += N[i] * xo[static_cast<std::size_t>(i) * V + v];
      c += N[i] * xc[static_cast<std::size_t>(i) * V + v];
    }
    so[v] = o;
    sc[v] = c;
  }
}

}  // namespace

void interpolateNodalValuesReference(int32_t n, int32_t V, const double* N, const double* xo, const double* xc,
                                     const int32_t* pairs, int32_t pairCount, bool lastNodal, double* so, double* sc) {
  if (n == 8) {
    interpolateNodalValuesOfPairs<8>(n, V, N, xo, xc, pairs, pairCount, lastNodal, so, sc);
  } else {
    interpolateNodalValuesOfPairs<>(n, V, N, xo, xc, pairs, pairCount, lastNodal, so, sc);
  }
}

void interpolateNodalValuesAvx(int32_t n, int32_t V, const double* N, const double* xo, const double* xc,
                               const int32_t* pairs, int32_t pairCount, bool lastNodal, double* so, double* sc) {
  if (n == 8) {
    interpolateNodalValuesOfQuads<8>(n, V, N, xo, xc, pairs, pairCount, lastNodal, so, sc);
  } else {
    interpolateNodalValuesOfQuads<>(n, V, N, xo, xc, pairs, pairCount, lastNodal, so, sc);
  }
}

void interpolateFirstEightReference(int32_t V, const double* N, const double* xo, const double* xc,
                                    const int32_t* pairs, int32_t pairCount, double* so, double* sc) {
  interpolateNodalValuesOfPairs<8, 8>(8, V, N, xo, xc, pairs, pairCount, false, so, sc);
}

void interpolateFirstEightAvx(int32_t V, const double* N, const double* xo, const double* xc, const int32_t* pairs,
                              int32_t pairCount, double* so, double* sc) {
  interpolateNodalValuesOfQuads<8, 8>(8, V, N, xo, xc, pairs, pairCount, false, so, sc);
}

namespace {

// One gradient set, two values side by side: row j of the derivatives at derivatives + j S. Node
// i's values at nodal + i IS (IS > 0, fixed at compile time), else at nodal + i V. NT > 0 fixes n.
template <int32_t NT = 0, int32_t IS = 0>
void gradientSetOfPairs(const ValuePairs& set, int32_t nAtRunTime, int32_t V, int32_t S, const double* derivatives,
                        const double* nodal, double* gradient) {
  const int32_t n = NT > 0 ? NT : nAtRunTime;
  const std::size_t stride = IS > 0 ? IS : static_cast<std::size_t>(V);
  const double* r0 = derivatives;
  const double* r1 = derivatives + S;
  const double* r2 = derivatives + 2 * static_cast<std::ptrdiff_t>(S);
  for (int32_t q = 0; q < set.count; ++q) {
    const int32_t v = set.first[q];
    DoublePair g0 = {0.0, 0.0}, g1 = {0.0, 0.0}, g2 = {0.0, 0.0};
    const double* x = nodal + v;
#pragma GCC unroll 8
    for (int32_t i = 0; i < n; ++i) {
      const DoublePair xi = loadPair(x + i * stride);
      g0 += DoublePair{r0[i], r0[i]} * xi;
      g1 += DoublePair{r1[i], r1[i]} * xi;
      g2 += DoublePair{r2[i], r2[i]} * xi;
    }
    storePair(gradient + v, g0);
    storePair(gradient + V + v, g1);
    storePair(gradient + 2 * static_cast<std::size_t>(V) + v, g2);
  }
}

// gradientSetOfPairs with AVX: the same sums, two neighbouring pairs four values side by side.
template <int32_t NT = 0, int32_t IS = 0>
__attribute__((target("avx"), noinline)) void gradientSetOfQuads(const ValuePairs& set, int32_t nAtRunTime, int32_t V,
                                                                 int32_t S, const double* derivatives,
                                                                 const double* nodal, double* gradient) {
  const int32_t n = NT > 0 ? NT : nAtRunTime;
  const std::size_t stride = IS > 0 ? IS : static_cast<std::size_t>(V);
  const double* r0 = derivatives;
  const double* r1 = derivatives + S;
  const double* r2 = derivatives + 2 * static_cast<std::ptrdiff_t>(S);
  double* row1 = gradient + V;
  double* row2 = gradient + 2 * static_cast<std::ptrdiff_t>(V);
  for (int32_t q = 0; q < set.count;) {
    const int32_t v = set.first[q];
    const double* x = nodal + v;
    if (q + 1 < set.count && set.first[q + 1] == v + 2) {
      __m256d g0 = _mm256_setzero_pd(), g1 = g0, g2 = g0;
#pragma GCC unroll 8
      for (int32_t i = 0; i < n; ++i) {
        const __m256d xi = _mm256_loadu_pd(x + i * stride);
        g0 = _mm256_add_pd(g0, _mm256_mul_pd(_mm256_broadcast_sd(r0 + i), xi));
        g1 = _mm256_add_pd(g1, _mm256_mul_pd(_mm256_broadcast_sd(r1 + i), xi));
        g2 = _mm256_add_pd(g2, _mm256_mul_pd(_mm256_broadcast_sd(r2 + i), xi));
      }
      _mm256_storeu_pd(gradient + v, g0);
      _mm256_storeu_pd(row1 + v, g1);
      _mm256_storeu_pd(row2 + v, g2);
      q += 2;
      continue;
    }
    __m128d g0 = _mm_setzero_pd(), g1 = g0, g2 = g0;
#pragma GCC unroll 8
    for (int32_t i = 0; i < n; ++i) {
      const __m128d xi = _mm_loadu_pd(x + i * stride);
      g0 = _mm_add_pd(g0, _mm_mul_pd(_mm_loaddup_pd(r0 + i), xi));
      g1 = _mm_add_pd(g1, _mm_mul_pd(_mm_loaddup_pd(r1 + i), xi));
      g2 = _mm_add_pd(g2, _mm_mul_pd(_mm_loaddup_pd(r2 + i), xi));
    }
    _mm_storeu_pd(gradient + v, g0);
    _mm_storeu_pd(row1 + v, g1);
    _mm_storeu_pd(row2 + v, g2);
    ++q;
  }
}

// The odd last value of each set alone.
void addOddLastGradients(int32_t n, int32_t V, int32_t S, const double* dNdx, const double* dNdX,
                         const double* nodalOld, const double* nodalCurrent, const ValuePairs* sets,
                         double* gradientOld, double* gradientCurrent, double* gradientReference) {
  const double* derivatives[3] = {dNdx, dNdx, dNdX};
  const double* nodal[3] = {nodalOld, nodalCurrent, nodalCurrent};
  double* gradients[3] = {gradientOld, gradientCurrent, gradientReference};
  for (int32_t k = 0; k < 3; ++k) {
    if (!sets[k].oddLast) continue;
    const int32_t v = V - 1;
    for (int32_t j = 0; j < 3; ++j) {
      double g = 0.0;
      for (int32_t i = 0; i < n; ++i) g += derivatives[k][j * S + i] * nodal[k][static_cast<std::size_t>(i) * V + v];
      gradients[k][static_cast<std::size_t>(j) * V + v] = g;
    }
  }
}

template <int32_t NT = 0>
void pointGradientsOfPairs(int32_t n, int32_t V, int32_t S, const double* dNdx, const double* dNdX,
                           const double* nodalOld, const double* nodalCurrent, const ValuePairs* sets,
                           double* gradientOld, double* gradientCurrent, double* gradientReference) {
  if (sets[0].count > 0) gradientSetOfPairs<NT>(sets[0], n, V, S, dNdx, nodalOld, gradientOld);
  if (sets[1].count > 0) gradientSetOfPairs<NT>(sets[1], n, V, S, dNdx, nodalCurrent, gradientCurrent);
  if (sets[2].count > 0) gradientSetOfPairs<NT>(sets[2], n, V, S, dNdX, nodalCurrent, gradientReference);
  addOddLastGradients(n, V, S, dNdx, dNdX, nodalOld, nodalCurrent, sets, gradientOld, gradientCurrent,
                      gradientReference);
}

template <int32_t NT = 0>
void pointGradientsOfQuads(int32_t n, int32_t V, int32_t S, const double* dNdx, const double* dNdX,
                           const double* nodalOld, const double* nodalCurrent, const ValuePairs* sets,
                           double* gradientOld, double* gradientCurrent, double* gradientReference) {
  if (sets[0].count > 0) gradientSetOfQuads<NT>(sets[0], n, V, S, dNdx, nodalOld, gradientOld);
  if (sets[1].count > 0) gradientSetOfQuads<NT>(sets[1], n, V, S, dNdx, nodalCurrent, gradientCurrent);
  if (sets[2].count > 0) gradientSetOfQuads<NT>(sets[2], n, V, S, dNdX, nodalCurrent, gradientReference);
  addOddLastGradients(n, V, S, dNdx, dNdX, nodalOld, nodalCurrent, sets, gradientOld, gradientCurrent,
                      gradientReference);
}

}  // namespace

void gradientsOfValuePairsReference(int32_t n, int32_t V, int32_t S, const double* dNdx, const double* dNdX,
                                    const double* nodalOld, const double* nodalCurrent, const ValuePairs* sets,
                                    double* gradientOld, double* gradientCurrent, double* gradientReference) {
  if (n == 8) {
    pointGradientsOfPairs<8>(n, V, S, dNdx, dNdX, nodalOld, nodalCurrent, sets, gradientOld, gradientCurrent,
                             gradientReference);
  } else {
    pointGradientsOfPairs<>(n, V, S, dNdx, dNdX, nodalOld, nodalCurrent, sets, gradientOld, gradientCurrent,
                            gradientReference);
  }
}

void gradientsOfValuePairsAvx(int32_t n, int32_t V, int32_t S, const double* dNdx, const double* dNdX,
                              const double* nodalOld, const double* nodalCurrent, const ValuePairs* sets,
                              double* gradientOld, double* gradientCurrent, double* gradientReference) {
  if (n == 8) {
    pointGradientsOfQuads<8>(n, V, S, dNdx, dNdX, nodalOld, nodalCurrent, sets, gradientOld, gradientCurrent,
                             gradientReference);
  } else {
    pointGradientsOfQuads<>(n, V, S, dNdx, dNdX, nodalOld, nodalCurrent, sets, gradientOld, gradientCurrent,
                            gradientReference);
  }
}

void gradientSetOfFirstEightReference(const ValuePairs& set, int32_t V, int32_t S, const double* derivatives,
                                      const double* nodal, double* gradient) {
  gradientSetOfPairs<8, 8>(set, 8, V, S, derivatives, nodal, gradient);
}

void gradientSetOfFirstEightAvx(const ValuePairs& set, int32_t V, int32_t S, const double* derivatives,
                                const double* nodal, double* gradient) {
  gradientSetOfQuads<8, 8>(set, 8, V, S, derivatives, nodal, gradient);
}

void gradientsOfFourAndSixReference(int32_t o, int32_t c, int32_t V, int32_t S, const double* derivatives,
                                    const double* nodalOld, const double* nodalCurrent, double* gradientOld,
                                    double* gradientCurrent) {
  for (int32_t j = 0; j < 3; ++j) {
    const double* r = derivatives + j * static_cast<std::ptrdiff_t>(S);
    for (int32_t k = 0; k < 4; ++k) {
      double g = 0.0;
      for (int32_t i = 0; i < 8; ++i) g += r[i] * nodalOld[8 * i + o + k];
      gradientOld[j * static_cast<std::ptrdiff_t>(V) + o + k] = g;
    }
    for (int32_t k = 0; k < 6; ++k) {
      double g = 0.0;
      for (int32_t i = 0; i < 8; ++i) g += r[i] * nodalCurrent[8 * i + c + k];
      gradientCurrent[j * static_cast<std::ptrdiff_t>(V) + c + k] = g;
    }
  }
}

// The same sums, term by term: the four old values and the first four current ones side by side,
// the last two current ones a pair.
__attribute__((target("avx"), noinline)) void gradientsOfFourAndSixAvx(int32_t o, int32_t c, int32_t V, int32_t S,
                                                                       const double* derivatives,
                                                                       const double* nodalOld,
                                                                       const double* nodalCurrent, double* gradientOld,
                                                                       double* gradientCurrent) {
  const double* r0 = derivatives;
  const double* r1 = derivatives + S;
  const double* r2 = derivatives + 2 * static_cast<std::ptrdiff_t>(S);
  const double* xo = nodalOld + o;
  const double* xc = nodalCurrent + c;
  __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, b0 = a0, b1 = a0, b2 = a0;
  __m128d p0 = _mm_setzero_pd(), p1 = p0, p2 = p0;
#pragma GCC unroll 8
  for (int32_t i = 0; i < 8; ++i) {
    const __m256d d0 = _mm256_broadcast_sd(r0 + i);
    const __m256d d1 = _mm256_broadcast_sd(r1 + i);
    const __m256d d2 = _mm256_broadcast_sd(r2 + i);
    const __m256d x = _mm256_loadu_pd(xo + 8 * i);
    a0 = _mm256_add_pd(a0, _mm256_mul_pd(d0, x));
    a1 = _mm256_add_pd(a1, _mm256_mul_pd(d1, x));
    a2 = _mm256_add_pd(a2, _mm256_mul_pd(d2, x));
    const __m256d y = _mm256_loadu_pd(xc + 8 * i);
    b0 = _mm256_add_pd(b0, _mm256_mul_pd(d0, y));
    b1 = _mm256_add_pd(b1, _mm256_mul_pd(d1, y));
    b2 = _mm256_add_pd(b2, _mm256_mul_pd(d2, y));
    const __m128d z = _mm_loadu_pd(xc + 8 * i + 4);
    p0 = _mm_add_pd(p0, _mm_mul_pd(_mm256_castpd256_pd128(d0), z));
    p1 = _mm_add_pd(p1, _mm_mul_pd(_mm256_castpd256_pd128(d1), z));
    p2 = _mm_add_pd(p2, _mm_mul_pd(_mm256_castpd256_pd128(d2), z));
  }
  _mm256_storeu_pd(gradientOld + o, a0);
  _mm256_storeu_pd(gradientOld + V + o, a1);
  _mm256_storeu_pd(gradientOld + 2 * static_cast<std::ptrdiff_t>(V) + o, a2);
  _mm256_storeu_pd(gradientCurrent + c, b0);
  _mm256_storeu_pd(gradientCurrent + V + c, b1);
  _mm256_storeu_pd(gradientCurrent + 2 * static_cast<std::ptrdiff_t>(V) + c, b2);
  _mm_storeu_pd(gradientCurrent + c + 4, p0);
  _mm_storeu_pd(gradientCurrent + V + c + 4, p1);
  _mm_storeu_pd(gradientCurrent + 2 * static_cast<std::ptrdiff_t>(V) + c + 4, p2);
}

}  // namespace vorbix
