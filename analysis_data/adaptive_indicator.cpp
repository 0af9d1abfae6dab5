// The place of the nodal error indicator (the `residual` group) in a node's values, read from
// the group code of every value (database 225, index 0).

#include <algorithm>
#include <cstdint>

#include "analysis_data/analysis_layout.h"
#include "core/store/mdb.h"

namespace vorbix {

// Position of the error indicator in a node's values (database 254), -1 without one.
int32_t errorIndicatorPosition() {
  const AnalysisLayout& a = analysisLayout();
  if (a.switchOn(kGroupResidual) == 0) return -1;
  const int32_t t = std::max(a.valuesPerVariable, 1);
  const std::span<const int32_t> groups = mdbIntView(kDbLayoutGroupCodes, 0, 0);
  for (std::size_t v = 0; v < groups.size() && static_cast<int32_t>(v) < a.valuesPerNode; ++v) {
    if (-groups[v] == kGroupResidual) return static_cast<int32_t>(v) / t * t;
  }
  return -1;
}

}  // namespace vorbix
