#pragma once
// The layout of the view-factor result file, shared by the library that writes it and the
// solver that reads it: a 32-byte text header "TSVF 1 3 <vertices> <n>" padded with NUL bytes,
// n float32 facet areas, then for each row i = 1..n an int32 i followed by the n - i + 1
// float32 entries of the row from the diagonal on. All numbers little-endian.

#include <cstdint>

namespace kivovf {

inline constexpr int32_t kHeaderBytes = 32;
inline constexpr const char* kHeaderWord = "TSVF";
// Facet counts above this are refused (the dense matrices would not fit in memory).
inline constexpr int32_t kMaximumFacets = 6000;

// Bytes of the row records of an n-facet matrix (row numbers and upper triangle).
constexpr int64_t rowBytes(int64_t n) { return 4 * n + 2 * n * (n + 1); }
// Bytes of the whole result file.
constexpr int64_t resultFileBytes(int64_t n) { return kHeaderBytes + 4 * n + rowBytes(n); }

}  // namespace kivovf
