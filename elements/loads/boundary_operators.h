#pragma once
// The small boundary operators of a unit normal that the least-squares and electromagnetic side
// rows are built from, and the coupling blocks of the magnet condition.

#include <cstdint>

namespace vorbix {

// The coupling blocks of the magnet condition: for each component c below the dimension,
// rhs[c] = n_c factor, coupling(c, dimension) = -n_c and diagonal entry c of block k = s n_k;
// with withReference and a non-zero reference value, rhs[dimension] = reference and
// coupling(dimension, c) = n_c. Blocks and coupling are `rows` by `width`, row-major.
void fillBoundaryCouplingBlocks(int32_t rows, int32_t width, int32_t withReference, double s, double factor,
                                double reference, const double* n, double* block0, double* block1, double* block2,
                                double* block3, double* coupling, double* rhs);

// Boundary operators of a unit normal n (outputs zeroed first).
// Traction over (xx, xy, yy): 2 by 3; over (xx, xy, xz, yy, yz, zz): 3 by 6.
void tractionOperator2D(const double* n, double* out);
void tractionOperator3D(const double* n, double* out);
// (nx, ny); (nx, ny, nz) twice.
void normalOperator2D(const double* n, double* out);
void normalOperator3D(const double* n, double* out);
// (-ny, nx).
void tangentOperator2D(const double* n, double* out);
// The cross-product matrix of n, rows (0, -nz, ny), (nz, 0, -nx), (-ny, nx, 0), in a 36-value
// block (6 by 6, the matrix in its first three rows and columns).
void crossProductOperator3D(const double* n, double* out);
// Material interface: (-ny, nx, ny, -nx) then (nx q1, ny q1, -nx q2, -ny q2).
void interfaceOperator2D(const double* n, double q1, double q2, double* out);
// Rows 0-2: the cross-product rows for both sides (3 by 6); row 3: (n q1, -n q2); row 4: the
// same with the second property pair.
void interfaceOperator3D(const double* n, double q1, double q2, double p1, double p2, double* out);

}  // namespace vorbix
