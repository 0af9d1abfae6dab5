#pragma once
// What an item of a set's geometry selects for the set's type, where the set would otherwise load
// nothing with it: the conditions that act on element sides (pressures, distributed forces, face
// fluxes, films and radiation) take faces, edges and shell surfaces, never nodes or bodies, and
// only sides an element has; a nodal condition in a 2-D model takes no (element, face) item.

#include <cstdint>
#include <span>
#include <string>

#include "core/store/keyword_code.h"

namespace vorbix {

// The types integrated over element sides (faces of solids and shells, edges of plane elements).
bool actsOnSides(KeywordCode type);

// The number of sides an element of the type has in a pair of a face group (faceelface) or a
// (element, face) item: faces of a solid, the two sides of a shell, edges of a plane element.
int32_t elementSideCount(int32_t type, int32_t dimension);

// The reason an item selects nothing for a set of the type (named `typeName` in the text), as the
// words after "names " in the item's error line: the group or member it names, the kind it got,
// the kinds the type takes and what to write instead. Empty when the item selects what it names.
// Items that name no element, node or group of the mesh are reported by the general item check
// before this one runs.
std::string sideItemProblem(KeywordCode type, const std::string& typeName, int32_t kind, std::span<const int32_t> args,
                            int32_t dimension);

// A pair of face group `group` naming a side its element lacks, for any set that takes the
// group's faceelface pairs; empty when every pair is one of its element's sides.
std::string faceGroupPairProblem(int32_t group, int32_t dimension);

}  // namespace vorbix
