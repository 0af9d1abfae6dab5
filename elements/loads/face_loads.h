#pragma once
// Natural face and edge loads: the distributed boundary conditions of one element, integrated
// over the faces (solids in three dimensions) and edges (plane elements, shells' edges, and
// line items in three dimensions) that the element's sets select, and added to the element's
// diagonal, matrix and load vector. Shell surfaces go to the element code's shell surface
// loads (elementFaceLoads); the least-squares face conditions to integrateFaceLoad. The rows of
// the least-squares and electromagnetic conditions are in side_rows.h, their operators in
// boundary_operators.h.
//
// Called once per element and element pass from the workers of the element pass: all state is
// on the call's stack, the outputs are the caller's own arrays, and the sets' geometry is only
// read (an edge whose local number is still unknown is looked up, not cached).

#include <atomic>
#include <cstdint>

namespace vorbix {

// The squared face and edge loads that the element passes since the last clear added to the
// elements' load vectors, summed per element (not per node): the size of the loads a pass
// applied through the sides, for an iterate whose supports carry nothing and which has no
// nodal load. Cleared by the caller before the pass.
std::atomic<double>& sideLoadSquares();

// Adds the squares of after - before over count values to sideLoadSquares.
void addSideLoadSquares(const double* before, const double* after, int32_t count);

// Element arrays: coordinates (dimension values per node), nodal values (valuesPerNode per
// node), diagonal and load vector (variablesPerNode per node), matrix square of order
// nodeCount x variablesPerNode (row-major). The outputs are added to, never cleared. The set
// list is the element's database-235 record; a set named there more than once is integrated
// once. thickness is the out-of-plane factor of plane elements.
void integrateBoundaryLoads(int32_t element, int32_t type, int32_t nodeCount, int32_t regularNodeCount,
                            const int32_t* nodes, int32_t material, const int32_t* sets, int32_t setCount,
                            const double* coordinates, const double* nodalValues, double* diagonal, double* matrix,
                            double* loadVector, double* secondLoadVector, double thickness, int32_t shellFlag);

}  // namespace vorbix
