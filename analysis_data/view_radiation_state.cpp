/*
 * Keeps one radiation state for the whole run, created on first use; the reset assigns fresh
 * defaults to it.
 */
#include "analysis_data/view_radiation_state.h"

namespace vorbix {

ViewRadiationState& viewRadiationState() {
  static ViewRadiationState state;
  return state;
}

void resetViewRadiation() { viewRadiationState() = ViewRadiationState{}; }

}  // namespace vorbix
