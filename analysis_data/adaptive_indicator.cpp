// The place of the nodal error indicator in a node's values, kept apart from the refinement
// because the element pass layout brings the element type names with it.

#include <cstdint>

#include "analysis_data/analysis_layout.h"
#include "elements/element_context.h"

namespace vorbix {

// Position of the error indicator in a node's values (database 254), -1 without one.
int32_t errorIndicatorPosition() {
  if (analysisLayout().switchOn(kGroupResidual) == 0) return -1;
  const ElementPassLayout L = currentElementPassLayout();
  const int32_t r = L.groupVariable(kGroupResidual);
  return r < 0 ? -1 : r * L.valuesPerVariable;
}

}  // namespace vorbix
