#include "analysis_data/view_radiation_state.h"

#include "libs/kivovf64/view_factor_file.h"

namespace vorbix {

ViewRadiationState& viewRadiationState() {
  static ViewRadiationState state;
  return state;
}

void resetViewRadiation() { viewRadiationState() = ViewRadiationState{}; }

int64_t radiationRowBytes(int32_t n) { return kivovf::rowBytes(n); }

}  // namespace vorbix
