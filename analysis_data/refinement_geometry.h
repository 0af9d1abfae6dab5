#pragma once
// The geometry items of a job (.geo: bodies, faces, lines, edges, vertices and the item lists of
// the condition sets and local frames) after a refinement: every element is replaced by the
// elements made from it (database 235) and every node by the new node at its position.

#include <cstdint>
#include <vector>

namespace vorbix {

// The positions, in an element's refinement record, of the children that lie on one of its
// sides: tensor elements (type of the old element, divisions hx, hy, hz; faces of hexahedra
// with edges false, their edges with edges true; the four sides of plane elements and shells)
// and simplex elements split in two (edges, or the faces of tetrahedra). A single child stands
// alone.
std::vector<int32_t> childrenOnSide(int32_t type, const int32_t divisions[3], int32_t childCount, int32_t side,
                                    bool edges);

// Runs after the refined mesh is complete in version 2 and before it replaces version 0: writes
// the element lists (27, 33, 35), face pairs (37), edge quadruples (39), face and edge node lists
// (38, 40), vertex nodes (41) and the item lists (45, 63) of the refined mesh into version 2.
// The coincident-node index of the refinement must still hold the new nodes.
void updateGeometryAfterRefinement(int32_t dimension);

// Renumbers nodes and elements for a small equation profile (profile_renumbering.h) and every
// geometry reference with them. Returns 1 when the mesh was renumbered, 0 when it was left as it
// is (no better numbering, or nodes that no element uses).
int32_t renumberMeshForProfile();

}  // namespace vorbix
