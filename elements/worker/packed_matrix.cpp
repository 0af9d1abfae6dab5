#include "elements/worker/packed_matrix.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "elements/simd/packed_triangle.h"

namespace vorbix {

namespace {

// The order of a full matrix of valueCount values.
int32_t matrixOrder(int32_t valueCount) {
  auto n = static_cast<int32_t>(std::sqrt(static_cast<double>(std::max(valueCount, 0))));
  while (static_cast<int64_t>(n) * n > valueCount) --n;
  while (static_cast<int64_t>(n + 1) * (n + 1) <= valueCount) ++n;
  return n;
}

// Whether the first n (n + 1) / 2 words name the entries of the lower triangle of order n one after
// the other, row by row.
bool wordsInTriangleOrder(const int32_t* words, int32_t n) {
  bool inOrder = true;
  for (int32_t r = 0; r < n; ++r) {
    const int32_t* row = words + static_cast<int64_t>(r) * (r + 1) / 2;
    for (int32_t c = 0; c <= r; ++c) inOrder &= row[c] == packedIndexWord(r, c);
    if (!inOrder) return false;
  }
  return true;
}

}  // namespace

SolverHooks& solverHooks() {
  static SolverHooks hooks;
  return hooks;
}

bool directAmgAssemblyInstalled() { return solverHooks().directAmgAssembly.load() != nullptr; }

void setupAmgSolver() {
  if (AmgSetup setup = solverHooks().amgSetup.load()) setup();
}

void packElementMatrix(int32_t valueDatabase, int32_t indexDatabase, int32_t index, int32_t version,
                       int32_t valueCount, double* values, WorkBuffer& words) {
  const int32_t n = matrixOrder(valueCount);
  // The stiffness matrix goes to the multigrid library while it assembles directly; a second
  // (mass or geometric) matrix is always stored.
  if (DirectAmgAssembly assembly = solverHooks().directAmgAssembly.load(); assembly != nullptr && valueDatabase == kStiffnessValueDatabase) {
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
  const int32_t k = packLowerTriangle(values, n, w);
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
  // A triangle without a zero entry holds every entry in row order: its values are the packed
  // triangle as it stands, copied in one move.
  if (triangular && m == total && wordsInTriangleOrder(words, n)) {
    std::copy_n(values, m, output);
    *count = static_cast<int32_t>(total);
    return;
  }
  std::fill(output, output + total, 0.0);
  for (int32_t i = 0; i < m; ++i) {
    const int64_t r = packedRow(words[i]);
    const int64_t c = packedColumn(words[i]);
    output[triangular ? r * (r + 1) / 2 + c : r * n + c] = values[i];
  }
  *count = static_cast<int32_t>(total);
}

}  // namespace vorbix
