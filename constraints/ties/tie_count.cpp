// The count of dependent nodes that the rest of the analysis asks for (through the constraint
// hooks below the element code).

#include "analysis_data/bc_element_lists.h"
#include "analysis_data/node_topology.h"
#include "constraints/ties/ties.h"

namespace vorbix {

int32_t constrainedNodeCount() { return tieState().committedCount + tieState().oversetTies; }

}  // namespace vorbix
