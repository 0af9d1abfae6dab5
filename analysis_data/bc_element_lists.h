#pragma once
// Per element the boundary-condition sets that load it (database 235: set indices, one entry
// per geometry item naming the element), the conversion of total values into values per unit
// area, length or node, the fixed-node sets generated from inflow and outflow conditions, and
// the generated interface sets (fluid-structure interface, least-squares boundary, magnet and
// permeability boundaries).
//
// Set indices are positions in the model's boundary_condition array and are valid only after
// the set-up of the current mesh: fixed-node sets are inserted just before their source,
// interface sets appended at the end. A later set-up replaces the sets that the previous one
// generated.

#include <cstdint>

namespace vorbix {

// Clears database 235, prepares the sets, builds the lists and generates the interface sets.
void buildElementLoadLists();
// The model's own sets checked (checkConditionSets, the sets the last set-up generated left out): a
// bad set ends the run. A mesh set-up runs it before contact and radiation read the sets.
void checkModelConditionSets();
// The boundary-condition lists of a mesh set-up: checks the model's sets first
// (checkModelConditionSets), then the element load lists above.
void buildBoundaryNodeLists();
// Converts totals in place (once per set), inserts the generated fixed-node sets and disables
// sets that cannot be measured.
void generateDerivedNodalBcs();
// Appends the set index to the element's database-235 record.
void appendElementLoadSet(int32_t element, int32_t set);

}  // namespace vorbix
