#pragma once
// The order of the six strain and stress rows (xx, xy, xz, yy, yz, zz): the pair of directions
// of each row, and the row of each pair.

#include <cstdint>

namespace vorbix {

inline constexpr int32_t kStrainRowFirst[6] = {0, 0, 0, 1, 1, 2};
inline constexpr int32_t kStrainRowSecond[6] = {0, 1, 2, 1, 2, 2};
// Voigt row of the pair (i, j).
inline constexpr int32_t kStrainRowOfPair[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
// The strain rows of each pair of dofs (u, v) of a node block: the normal rows and the shear rows
// of u and v; kDiagonalRows[u] of (u, u), kPairRows[u + v - 1] of (u, v) and (v, u).
inline constexpr int32_t kDiagonalRows[3][5] = {{0, 1, 2, 3, 5}, {0, 1, 3, 4, 5}, {0, 2, 3, 4, 5}};
inline constexpr int32_t kPairRows[3][4] = {{0, 1, 3, 5}, {0, 2, 3, 5}, {0, 3, 4, 5}};  // (0,1) (0,2) (1,2)

}  // namespace vorbix
