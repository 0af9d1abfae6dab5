#pragma once
// Construction of a refined mesh: every element of the current mesh (version 0) is replaced by
// the elements made from it, written into version 2 with nodes and elements numbered from 1 in
// the order they are made. Tensor-product elements (rods, beams, quadrilaterals, quadrilateral
// shells, hexahedra) are cut into sub-elements per direction at a new order; triangles,
// tetrahedra and triangular shells are split into four or eight by edge midpoints and moved
// between their linear and quadratic forms. Shared nodes are made once through the
// coincident-node index (refinement_edges.h). Per old element, database 235 gets the numbers of
// its children followed by its three divisions (three zeros for simplex elements).

#include <cstdint>
#include <vector>

namespace vorbix {

// Nodes per element direction that the refinement works with (2 to 4), 0 for a type it does not
// handle; simplex tells the triangle and tetrahedron family.
int32_t adaptiveElementOrder(int32_t type, bool* simplex);

// The counters of the refined mesh (each new node or element takes the counter plus one).
struct RefinedMeshCounters {
  int32_t nodes = 0;
  int32_t elements = 0;
};

// Refines one tensor element of version 0. divisions: sub-elements per direction (the
// directions the element does not have are taken as 1); order: nodes per direction of the new
// elements (2 to 4), 0 to keep the element's own.
void refineTensorElement(int32_t element, const int32_t divisions[3], int32_t order, RefinedMeshCounters& counters);

// Refines one simplex element (its record given: type and nodes). order 2 gives the linear form,
// anything else the quadratic one; division 1 or 2. The new element numbers are appended to
// children (the caller writes the refinement record).
void refineSimplexElement(int32_t order, int32_t division, int32_t element, const int32_t* record,
                          int32_t recordLength, RefinedMeshCounters& counters, std::vector<int32_t>& children);

// The plan of a refinement: divisions per direction, the new order (nodes per direction) when
// p refinement is on, and per-element divisions from the edge chains (varying).
struct RefinementPlan {
  int32_t divisions[3] = {1, 1, 1};
  int32_t order = 2;
  bool pRefine = false;
  bool varying = false;
};

// The number of elements that buildRefinedMesh would make under the plan (with varying
// divisions, the edge chains must be in place); nothing is built.
int64_t refinedElementCount(const RefinementPlan& plan, int32_t dimension);

// Refines every element of version 0 in index order into version 2 and writes the refinement
// records (database 235). Elements of types outside the refinement are left out. Returns true
// when a simplex element was asked for a division above 2 (it was split in two per edge).
bool buildRefinedMesh(const RefinementPlan& plan, int32_t dimension, RefinedMeshCounters& counters);

// The new type of a tensor element at an order (nodes per direction), or of a simplex element
// in its linear (order 2) or quadratic form.
int32_t refinedElementType(int32_t type, int32_t order);

}  // namespace vorbix
