#pragma once
// The geometry selection of a boundary-condition set: a flat integer list of items, each a kind
// followed by its words:
//   0 element          1 element face (element, face)      2 element edge (element, node, node, edge)
//   3 node             4 body (27 -> nodes 28)             5 surface (33 -> nodes 29)
//   6, 7 face set (facenode 38)   8, 9 edge set (edgenode 40)   10 vertex (vertexnode 41)
//   11, 12 line set (linenode 36)  13, 14 and above 16 no word   15, 16 one word
// An item whose words run past the end of the list ends the walk. (Before a set is applied,
// checkGeometryItems refuses kinds outside 0 to 16 and items cut short.)

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vorbix {

struct cboundary_condition;

// Words of an item, the kind included.
int32_t geometryItemWords(int32_t kind);

// Calls visit(kind, position of the kind word, words after the kind) for every whole item.
void walkGeometryItems(std::span<const int32_t> geometry,
                       const std::function<void(int32_t kind, std::size_t at, std::span<const int32_t> args)>& visit);

// Appends the nodes that an item selects. With rigidBodyRule, a body, face or edge set whose
// first node belongs to a rigid body selects the body's reference node instead.
void geometryItemNodes(int32_t kind, std::span<const int32_t> args, bool rigidBodyRule, std::vector<int32_t>& nodes);

// Checks the geometry items of every enabled set of the model against the mesh and the
// geometry file: a kind outside 0 to 16, an item cut short by the end of the list, a missing
// element, a face number outside the element's faces, a node without coordinates, a group that
// the geometry file does not hold (or holds empty; a nodal condition needs the group's node
// list), and a group that lists a node or element not in the mesh. The first bad item of each
// set is reported with the set and the item's position; result 0 then, else 1.
int32_t checkGeometryItems();

}  // namespace vorbix
