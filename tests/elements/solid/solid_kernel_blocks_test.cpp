// The node-block form of the equation-order matrix written out as rows: every entry of the lower
// triangle is the block entry bit for bit (signed zeros and NaN payloads too), every entry above
// the diagonal +0, for the node counts with a fast path and for others.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "elements/solid/solid_kernel.h"

namespace vorbix::test {
namespace {

uint64_t bitsOf(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

double fromBits(uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

TEST(EquationBlocksToRows, LowerTriangleBitForBitAndZerosAbove) {
  for (const int32_t n : {1, 2, 4, 7, 8, 9, 20}) {
    SCOPED_TRACE(n);
    const int32_t ndof = 3 * n;
    std::vector<double> blocks(static_cast<std::size_t>(9 * n * n));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      // Distinct values, with signed zeros, a NaN with a payload and infinities among them.
      switch (i % 11) {
        case 3: blocks[i] = -0.0; break;
        case 5: blocks[i] = fromBits(0x7ff8000000001234ULL + i); break;
        case 7: blocks[i] = i % 2 == 0 ? std::numeric_limits<double>::infinity() : -1e300; break;
        default: blocks[i] = std::sin(1.0 + static_cast<double>(i)) * 1e3;
      }
    }
    std::vector<double> E(static_cast<std::size_t>(ndof * ndof), -7.5);
    equationBlocksToRows(blocks.data(), n, E.data());
    for (int32_t row = 0; row < ndof; ++row) {
      for (int32_t column = 0; column < ndof; ++column) {
        const double got = E[static_cast<std::size_t>(row * ndof + column)];
        const double want = column <= row ? blocks[equationBlockIndex(n, row, column)] : 0.0;
        ASSERT_EQ(bitsOf(got), bitsOf(want)) << "row " << row << " column " << column;
      }
    }
  }
}

}  // namespace
}  // namespace vorbix::test
