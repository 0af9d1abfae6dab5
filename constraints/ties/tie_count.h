#pragma once
// The count of dependent nodes that the rest of the analysis asks for.

#include "constraints/ties/ties.h"

namespace vorbix {

// The constrained nodes of the tie set-up (committed ties and overset ties).
int32_t constrainedNodeCount();

}  // namespace vorbix
