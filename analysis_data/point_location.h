#pragma once
// Point location in one element: whether a point lies in (or on) an element and, when it
// does, the element's shape-function values there, which callers use as interpolation weights
// over the element's nodes.
//
// Simplexes are located in closed form: triangles (tri3, tri6, shell3, shell6) by the
// barycentric coordinates of the point's projection on the corners' plane (the distance from
// that plane is not tested), tetrahedra (tetra4, tetra10) by volume coordinates of the corners
// (a tetra10 counts as straight-sided). Tensor-product elements (rod and beam in one or two
// dimensions, quad4/9/16, hexa8/27/64) are located by a damped Gauss-Newton search on the
// natural coordinates of at most 501 passes (a quadrilateral in three dimensions, or a rod in
// two, takes the point's nearest projection). shell4, shell9 and shell16 are located only at
// their mapped centre.
//
// Node orders: triangles with corners 0, 1, 2; six-node triangles with corners 0, 2, 5 and
// mid-side nodes 1 (0-2), 3 (0-5), 4 (2-5); tetra4 corners 0 to 3; tetra10 corners 0, 2, 5, 9
// with mid-edge nodes 1 (0-2), 3 (0-5), 4 (2-5), 6 (0-9), 7 (2-9), 8 (5-9); tensor-product
// elements node (i, j, k) at (k n_eta + j) n_xi + i.
//
// Threads: locatePointInElement keeps its work on the stack and reads only the run's spatial
// dimension: any number of threads may call it at once.

#include <cstdint>

namespace vorbix {

inline constexpr double kDefaultNaturalTolerance = 0.001;
inline constexpr double kDefaultVolumeTolerance = 1e-6;
inline constexpr double kDefaultTriangleTolerance = 0.001;

// point: d doubles (d the run's spatial dimension); nodes: nodeCount points of d doubles in the
// element's node order; shapeValues: nodeCount doubles out; centre: d doubles or null (then the
// mean of the nodes). Tolerances at or below zero take their defaults: naturalTolerance t_n
// (natural coordinates of the search and volume coordinates, 0.001), volumeTolerance t_v (a
// tetrahedron of volume below t_v^3 is degenerate, 1e-6) and triangleTolerance t_t (barycentric
// coordinates, 0.001).
// Returns 1 when the point is located, with the shape values; 0 otherwise (the closed forms
// then leave shapeValues untouched; the search may have written it). A rod or beam in three
// dimensions and a degenerate triangle or tetrahedron give 0. Any element type not listed
// above logs "point element relationship is not available" and takes the fatal exit.
int32_t locatePointInElement(const double* point, const double* nodes, double* shapeValues, int32_t elementType,
                             int32_t nodeCount, const double* centre, double naturalTolerance, double volumeTolerance,
                             double triangleTolerance);

}  // namespace vorbix
