#pragma once

#include <cstdint>

namespace vorbix {

// Measure of an element from its corner coordinates in database 1 (read mode: a missing node
// ends the run): in one dimension the distance of the first two nodes; in two the triangle
// area of nodes 0, 1, 2 (tri3, type 9) or else 0, 2, 5; in three the tetrahedron volume of
// nodes 0, 1, 2, 3 (tetra4, type 12) or else 0, 2, 5, 9. nodes are the element's node
// numbers; the dimension is runState().dimension (any other value writes nothing).
void elementMeasure(int32_t typeCode, const int32_t* nodes, int32_t version, double* out);

}  // namespace vorbix
