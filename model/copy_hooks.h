#pragma once
// Copy hooks: what a copy constructor carries over besides the bound members. By default a
// copy starts its derived (unbound) members from their initial values; a class whose copy
// must carry them declares an overload here and defines it beside its other code.

#include "model/model_classes.h"

namespace vorbix {

inline void copyDerivedMembers(cXNorm& /*target*/, const cXNorm& /*source*/) {}

}  // namespace vorbix
