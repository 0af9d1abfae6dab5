#pragma once
// The nodal variable flags of a mesh: which variables are unknowns at each node (database 253,
// one integer per variable position: 0 free, 1 fixed, 2 held), from the fields of the
// materials of the elements at the node; and the consecutive renumbering of the nodes and
// elements of a record-store version.

#include <cstdint>

namespace vorbix {

// Checks every element's material and fields, fills the equation-variable table and writes
// the fixed flags of every node, then checks the elements' mesh geometry
// (checkMeshElementGeometry). Returns the equations per node. A bad material number, an
// unknown field code or an element inverted or flat at every point stops the run.
int32_t validateElementMaterials();
// Set when the flow field runs with another field and some element's material lacks
// flow_field.
int32_t& solidInFlowMark();

}  // namespace vorbix
