#pragma once
// Natural face and edge loads: the distributed boundary conditions of one element, integrated
// over the faces (solids in three dimensions) and edges (plane elements, shells' edges, and
// line items in three dimensions) that the element's sets select, and added to the element's
// diagonal, matrix and load vector. Shell surfaces go to the element code's shell surface
// loads (elementFaceLoads); the least-squares face conditions to integrateFaceLoad.
//
// Called once per element and element pass from the workers of the element pass: all state is
// on the call's stack, the outputs are the caller's own arrays, and the sets' geometry is only
// read (an edge whose local number is still unknown is looked up, not cached).

#include <cstdint>

namespace vorbix {

// Element arrays: coordinates (dimension values per node), nodal values (valuesPerNode per
// node), diagonal and load vector (variablesPerNode per node), matrix square of order
// nodeCount x variablesPerNode (row-major). The outputs are added to, never cleared. The set
// list is the element's database-235 record; a set named there more than once is integrated
// once. thickness is the out-of-plane factor of plane elements.
void integrateBoundaryLoads(int32_t element, int32_t type, int32_t nodeCount, int32_t regularNodeCount,
                            const int32_t* nodes, int32_t material, const int32_t* sets, int32_t setCount,
                            const double* coordinates, const double* nodalValues, double* diagonal, double* matrix,
                            double* loadVector, double* secondLoadVector, double thickness, int32_t shellFlag);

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
