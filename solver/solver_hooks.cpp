#include "solver/solver_hooks.h"

#include "analysis_data/body_loads.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/local_frames.h"
#include "analysis_data/user_subroutines.h"
#include "constraints/contact/common/contact.h"
#include "constraints/contact/common/contact_surfaces.h"
#include "elements/worker/packed_matrix.h"
#include "results/result_sources.h"
#include "solver/arc_length.h"
#include "solver/solver_dispatch.h"

namespace vorbix {

namespace {

// Contact faces and analytic surfaces, when the model has contact nodes.
int32_t contactSurfaceCount() {
  const ContactState& c = contactState();
  return c.nodeCount > 0 ? c.faceCount + c.surfaceCount : 0;
}

}  // namespace

void installSolverHooks() {
  ResultSources& s = resultSources();
  s.arcLengthActive = arcLengthOn;
  s.arcLengthLoadFactor = [] { return arcLengthControl().loadFactor; };
  s.localFrameCount = localNodalFrameCount;
  s.cylindricalOutput = cylindricalOutputOn;
  s.cylindricalDirections = cylindricalComponents;
  s.contactSurfaceCount = contactSurfaceCount;
  s.historyVariableNames = userHistoryVariableNames;
  solverHooks().amgSetup.store(&prepareRouteForElementPass);
}

}  // namespace vorbix
