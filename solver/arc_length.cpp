#include "solver/arc_length.h"

#include "analysis_data/equation_layout.h"
#include "core/fatal.h"

namespace vorbix {

ArcLengthState& arcLengthState() {
  static ArcLengthState state;
  return state;
}

void resetArcLengthState() { arcLengthState() = ArcLengthState{}; }

int32_t arcLengthOn() { return arcLengthControl().active != 0 ? 1 : 0; }

void switchArcLengthOff() { arcLengthControl().active = 0; }

// The constraint equations are not built yet: a model with a bc_arclength set stops here, before
// its first stage.
void initArcLength() {
  switchArcLengthOff();
  refuseCapability("arc-length control (bc_arclength)");
}

void beginArcLengthStep(int32_t) {}

int32_t updateArcLength(int32_t) { return 0; }

void applyLoadIncrement(double, int32_t) {}

double adaptArcLengthRadius(int32_t, int32_t, double, double, int32_t) { return 1.0; }

}  // namespace vorbix
