#pragma once
// Two doubles that go through the same operations side by side (one SSE2 register). Each lane is
// computed exactly as the scalar code computes it, term by term and without fused operations, so
// a loop over independent outputs may take them two at a time and stay bit for bit the same.

#include <cstring>

namespace vorbix {

using DoublePair = double __attribute__((vector_size(16)));

inline DoublePair loadPair(const double* p) {
  DoublePair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void storePair(double* p, DoublePair v) { std::memcpy(p, &v, sizeof v); }

}  // namespace vorbix
