// The count of dependent nodes that the rest of the analysis asks for (its own object file, so
// that a test may stand in for it).

#include "analysis_data/pending_services.h"
#include "constraints/ties/ties.h"

namespace vorbix {

int32_t constrainedNodeCount() { return tieState().committedCount + tieState().oversetTies; }

}  // namespace vorbix
