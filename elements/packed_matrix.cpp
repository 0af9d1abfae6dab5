#include "elements/packed_matrix.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"

namespace vorbix {

namespace {

std::atomic<DirectAmgAssembly> directAssembly{nullptr};

// The order of a full matrix of valueCount values.
int32_t matrixOrder(int32_t valueCount) {
  auto n = static_cast<int32_t>(std::sqrt(static_cast<double>(std::max(valueCount, 0))));
  while (static_cast<int64_t>(n) * n > valueCount) --n;
  while (static_cast<int64_t>(n + 1) * (n + 1) <= valueCount) ++n;
  return n;
}

std::atomic<bool> widePackingAllowed{true};

bool widePacking() {
  static const bool avx = __builtin_cpu_supports("avx") != 0;
  return avx && widePackingAllowed.load(std::memory_order_relaxed);
}

// Entries c .. end - 1 of row r: each value goes to values[k] and its word to w[k], and k moves on
// past the non-zero ones (a zero is written over by the next entry). k never passes the entry
// read, so the values are compacted in place.
inline int32_t packRowEntries(double* values, const double* row, int32_t r, int32_t c, int32_t end, int32_t* w,
                              int32_t k) {
  for (; c < end; ++c) {
    const double v = row[c];
    w[k] = packedIndexWord(r, c);
    values[k] = v;
    k += v != 0.0 ? 1 : 0;
  }
  return k;
}

// The non-zero entries of the lower triangle of the order-n matrix in row order: their values to
// the front of values, their words to w. Returns their count.
int32_t packLowerTriangle(double* values, int32_t n, int32_t* w) {
  int32_t k = 0;
  for (int32_t r = 0; r < n; ++r) k = packRowEntries(values, values + static_cast<int64_t>(r) * n, r, 0, r + 1, w, k);
  return k;
}

// packLowerTriangle with AVX: four entries of a row without a zero among them are moved together.
__attribute__((target("avx"))) int32_t packLowerTriangleWide(double* values, int32_t n, int32_t* w) {
  const __m256d zeros = _mm256_setzero_pd();
  const __m128i steps = _mm_setr_epi32(0, 1 << 16, 2 << 16, 3 << 16);
  int32_t k = 0;
  for (int32_t r = 0; r < n; ++r) {
    const double* row = values + static_cast<int64_t>(r) * n;
    int32_t c = 0;
    for (; c + 4 <= r + 1; c += 4) {
      const __m256d x = _mm256_loadu_pd(row + c);
      // NaN compares unequal to zero, as in the scalar test.
      if (_mm256_movemask_pd(_mm256_cmp_pd(x, zeros, _CMP_NEQ_UQ)) != 0xF) {
        k = packRowEntries(values, row, r, c, c + 4, w, k);
        continue;
      }
      _mm256_storeu_pd(values + k, x);
      const __m128i words = _mm_add_epi32(_mm_set1_epi32(packedIndexWord(r, c)), steps);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w + k), words);
      k += 4;
    }
    k = packRowEntries(values, row, r, c, r + 1, w, k);
  }
  return k;
}

}  // namespace

void setWidePackingAllowed(bool allowed) { widePackingAllowed.store(allowed); }

void setDirectAmgAssembly(DirectAmgAssembly assembly) { directAssembly.store(assembly); }
bool directAmgAssemblyInstalled() { return directAssembly.load() != nullptr; }

namespace {
std::atomic<AmgSetup> amgSetup{nullptr};
}  // namespace

void setAmgSetup(AmgSetup setup) { amgSetup.store(setup); }

void setupAmgSolver() {
  if (AmgSetup setup = amgSetup.load()) setup();
}

void packElementMatrix(int32_t valueDatabase, int32_t indexDatabase, int32_t index, int32_t version,
                       int32_t valueCount, double* values, WorkBuffer& words) {
  const int32_t n = matrixOrder(valueCount);
  // The stiffness matrix goes to the multigrid library while it assembles directly; a second
  // (mass or geometric) matrix is always stored.
  if (DirectAmgAssembly assembly = directAssembly.load(); assembly != nullptr && valueDatabase == kStiffnessValueDatabase) {
    assembly(index, values, n);
    return;
  }
  // The order must fit the 16-bit fields of the index words.
  if (n > kMaxPackedOrder) {
    logIntValue("Error! Element matrix order exceeds the packed-matrix limit, element=", index);
    fatalExit(0);
  }
  // Room for the largest possible count (the lower triangle) and the order word.
  const int64_t needed = static_cast<int64_t>(n) * (n + 1) / 2 + 1;
  if (words.capacity() < needed) {
    const auto grown = static_cast<int64_t>(static_cast<float>(valueCount) * 1.5f);
    words.ensureCapacity(static_cast<int32_t>(std::min<int64_t>(std::max(grown, needed), INT32_MAX)));
  }
  int32_t* w = words.words();
  const int32_t k = widePacking() ? packLowerTriangleWide(values, n, w) : packLowerTriangle(values, n, w);
  if (k > 0) {
    int32_t count = k;
    fdbAccessRecord(valueDatabase, index, nullptr, values, &count, version, kAccessWrite);
  }
  w[k] = packedIndexWord(n, 0);
  int32_t count = k + 1;
  mdbAccessRecord(indexDatabase, index, w, nullptr, &count, version, kAccessWrite);
}

void unpackElementMatrix(int32_t valueDatabase, int32_t indexDatabase, int32_t index, int32_t version,
                         int32_t* count, double* output, int32_t triangular) {
  int32_t length = 0;
  const int32_t* words = mdbIntRecordWithLength(indexDatabase, index, &length, version);
  if (!words || length <= 0) {
    *count = 0;
    return;
  }
  const int32_t n = std::max(packedRow(words[length - 1]), 0);
  int32_t m = 0;
  const double* values = fdbReadRecordWithLength(valueDatabase, index, &m, version);
  if (!values) m = 0;
  m = std::min(m, length - 1);
  const int64_t total = triangular ? static_cast<int64_t>(n) * (n + 1) / 2 : static_cast<int64_t>(n) * n;
  std::fill(output, output + total, 0.0);
  for (int32_t i = 0; i < m; ++i) {
    const int64_t r = packedRow(words[i]);
    const int64_t c = packedColumn(words[i]);
    output[triangular ? r * (r + 1) / 2 + c : r * n + c] = values[i];
  }
  *count = static_cast<int32_t>(total);
}

}  // namespace vorbix
