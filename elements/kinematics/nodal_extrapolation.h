#pragma once
// How the values at an element's integration points reach its nodes. Elements of corner nodes
// only (tri3, quad4, tetra4, hexa8, shell3, shell4) take the lumped projection: a node's value is
// the mean of the point values around it weighted by w N_node. Elements with nodes beyond their
// corners (tri6, quad9, quad16, tetra10, hexa27, hexa64, shell6, shell9, shell16), whose integrals
// of N_node may vanish or turn negative, extrapolate their point values to their nodes instead:
//
//   v_node = sum_p E[node][p] v_p,
//
// with E the element's extrapolation matrix (below), and a node takes the mean of its elements'
// extrapolated values, each element weighing its volume over its node count.
//
// E, by family:
// - quadrilaterals, bricks and quadrilateral shells: the one-dimensional Lagrange polynomials
//   through the rule's points in each direction, at the node's natural coordinates (with as many
//   points as nodes per direction this is the inverse of the point-evaluation matrix; a reduced
//   rule extrapolates with the polynomials of its own order);
// - triangles, tetrahedra and triangle shells with at least as many points as nodes: the
//   least-squares fit of the point values in the element's own shape functions,
//   E = (A^T A)^-1 A^T with A[p][node] = N_node(p);
// - triangles and tetrahedra with fewer points than nodes (tri6 three points, tetra10 four or
//   five): the least-squares fit of the point values in 1, x, y (, z), evaluated at the nodes, the
//   coordinates taken about the element's centre in units of its size (so that the fit is the
//   same wherever the element lies);
// - shells: the in-plane rule's extrapolation, with the thickness points of each in-plane point
//   averaged by their weights (the mid-surface value).
// Each reproduces a field linear in space at every node of a straight-sided element (of a
// trilinear image of the cube for the bricks, of a bilinear one for the quadrilaterals); the
// full rules of the tensor elements and the fit in the shape functions reproduce every field
// of the element's own interpolation.

#include <cstdint>

#include "analysis_data/element_types.h"
#include "elements/kinematics/kinematics_records.h"

namespace vorbix {

// Whether the element type extrapolates its point values to its nodes (it has nodes beyond its
// corners).
bool extrapolatesToNodes(ElementTypeCode type);

// The extrapolation matrix of an element whose kinematics are evaluated: E[node P + p] for its
// nodeCount mesh nodes (the first of its solver nodes) and the P regular points of `points`;
// coordinates are the nodes' (dimension values each), in the configuration the points were
// evaluated in. False (E untouched) for a type that does not extrapolate, a node count other than
// the type's, or a fit the points do not determine (a degenerate element); the element then takes
// the lumped projection, and the element pass says so in the log.
bool nodalExtrapolation(ElementTypeCode type, const PointKinematics& points, const double* coordinates,
                        int32_t nodeCount, double* E);

// Says in the log that an element of a type that extrapolates takes the lumped projection, its
// points not determining the fit (nothing for a type that does not extrapolate).
void noteLumpedProjection(ElementTypeCode type, int32_t element);

}  // namespace vorbix
