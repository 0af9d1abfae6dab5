#pragma once
// The kinds of the boundary-condition types (a set's resolved type keyword) that the nodal
// conditions apply node by node.

#include "core/store/keyword_code.h"

namespace vorbix {

// Prescribed values: fixed values, rigid rotations, the user's nodal left-hand sides and fixed
// rigid bodies.
bool isPrescribed(KeywordCode type);
// Applied loads: nodal forces and the forces on rigid bodies.
bool isLoad(KeywordCode type);
// Nodal matrix terms: stiffness, mass, damping, the user's nodal terms and rigid-body joints.
bool isMatrix(KeywordCode type);
// True for the types applied node by node: prescribed values, loads and nodal matrix terms.
bool appliedAtNodes(KeywordCode type);

}  // namespace vorbix
