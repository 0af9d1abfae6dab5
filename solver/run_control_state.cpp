#include "solver/run_control_state.h"

#include "analysis_data/ale_remeshing.h"
#include "analysis_data/view_radiation.h"
#include "analysis_data/view_radiation_state.h"
#include "core/run_state.h"
#include "solver/arc_length.h"
#include "solver/residual_norms.h"
#include "solver/step_completion.h"

namespace vorbix {

PhaseTimers& phaseTimers() {
  static PhaseTimers timers;
  return timers;
}

RunControl& runControl() {
  static RunControl control;
  return control;
}

void resetRunControl() {
  runState().capabilityMissing.store(0);
  phaseTimers() = PhaseTimers{};
  runControl() = RunControl{};
  resetResidualHistory();
  resetStepCompletionState();
  resetArcLengthState();
  resetViewRadiation();
  resetAleRemeshing();
}

}  // namespace vorbix
