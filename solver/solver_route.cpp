#include "solver/solver_route.h"

#include "analysis_data/equation_layout.h"
#include "core/message_sink.h"
#include "elements/worker/packed_matrix.h"

namespace vorbix {

void SolverRoute::prepare(int32_t) {
  equationDofMap().directAmgAssembly = 0;
  setDirectAmgAssembly(nullptr);
}

void logPivotWarning(int32_t badPivots) {
  if (badPivots <= 0) return;
  logIntValue("Warning! Negative or zero pivot found! Total bad count ", badPivots);
  logMessage("Check the material properties and boundary conditions or try a different solver!\n");
}

}  // namespace vorbix
