#pragma once
// The node-block layout of an element's equation-order matrix, which the continuum point fills
// and its vector kernels write out as rows.

#include <cstddef>
#include <cstdint>

namespace vorbix {

// The node-block form of the equation-order matrix of an element of n nodes with three dofs each
// (ElementPointContext::equationBlocks): the entry of row 3 a + u and column 3 b + v (b v at or
// below a u) at ((3 u + v) n + a) n + b, so that the columns of one dof lie side by side.
inline constexpr int32_t kEquationBlockNodes = 32;
inline bool equationBlocksApply(int32_t dimension, int32_t dofPerNode, int32_t nodes) {
  return dimension == 3 && dofPerNode == 3 && nodes > 0 && nodes <= kEquationBlockNodes;
}
inline std::size_t equationBlockIndex(int32_t n, int32_t row, int32_t column) {
  return (static_cast<std::size_t>(3 * (row % 3) + column % 3) * static_cast<std::size_t>(n) +
          static_cast<std::size_t>(row / 3)) * static_cast<std::size_t>(n) + static_cast<std::size_t>(column / 3);
}
// Writes the node-block form in blocks (9 n n doubles) into E as the row-major lower triangle
// of order 3 n, the entries above the diagonal 0.
void equationBlocksToRows(const double* blocks, int32_t n, double* E);

}  // namespace vorbix
