#pragma once
// The geometry items of a job (.geo: bodies, faces, lines, edges, vertices and the item lists of
// the condition sets and local frames) after a refinement: every element is replaced by the
// elements made from it (database 235) and every node by the new node at its position.

#include <cstdint>
#include <string>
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

// Mesh editing that no step of a run uses.
// Deletes the element's records (25, 66, 42) and every reference to it: its entries in the
// element lists (27, 33, 35), the face pairs (37) and edge quadruples (39) that name it, and the
// items of the condition sets and local frames (45, 63) that name it (element, face, edge).
void deleteElementEverywhere(int32_t element);
// Deletes the node's coordinates (database 1) and every reference to it: its entries in the node
// lists (38, 40, 36, 41), the edge quadruples (39) that hold it as an end node, and the items of
// 45 and 63 that name it (node, and edge by either end). The elements that use it keep it.
// Both leave no empty record behind; everything is in version 0.
void deleteNodeEverywhere(int32_t node);
// Merges another job's mesh and geometry (path without extension: path.fe, path.geo) into the
// record store after the current nodes, elements and groups: node numbers in the new elements,
// node lists and edge quadruples are shifted by the node count, element numbers in the element
// lists, face pairs and edge quadruples by the element count (counts: highest index + 1), and
// each kind of group (bodies 26/27; faces 32/33/37/38; lines 34/35/36; edges 39/40; vertices 41)
// goes after the groups of that kind. A job without a geometry file merges its mesh alone. False
// when the mesh file cannot be opened, or a read or its check fails; the store is then as it was.
bool mergeJobMesh(const std::wstring& path);

}  // namespace vorbix
