#pragma once
// Splitting of quadrilaterals and hexahedra into triangles and tetrahedra: quad4 into 4 tri3 and
// hexa8 into 12 tetra4 around a new centre node, quad9 into 4 tri6 and hexa27 into 6 tetra10.
// Existing nodes keep their numbers, new nodes follow the highest one with the means of the
// coordinates and values of the nodes they are made from, and all elements are numbered again
// from 0. The analysis data is then rebuilt for the new mesh.

#include <cstdint>

namespace vorbix {

void refineMesh(int32_t version);
// The split alone: the new mesh replaces the version's records, nothing is rebuilt.
void splitMeshElements(int32_t version);

}  // namespace vorbix
