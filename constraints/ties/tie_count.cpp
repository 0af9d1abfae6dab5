// The count of dependent nodes that the rest of the analysis asks for (through the constraint
// hooks below the element code).

#include "constraints/ties/tie_count.h"
#include "constraints/ties/tie_state.h"
#include "constraints/ties/ties.h"

namespace vorbix {

int32_t constrainedNodeCount() { return tieState().committedCount + tieState().oversetTies; }

}  // namespace vorbix
