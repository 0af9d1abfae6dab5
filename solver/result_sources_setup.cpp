/*
 * Points each entry of the result writers' shared resultSources() at the solver, analysis-data or
 * element function that answers it, so the writers ask for these settings when they need them.
 */
#include "solver/result_sources_setup.h"

#include "analysis_data/body_loads.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/local_frames.h"
#include "elements/user_subroutines.h"
#include "results/result_sources.h"
#include "solver/arc_length.h"
#include "solver/solver_routes.h"

namespace vorbix {

namespace {

// This build has no contact surfaces (contact is not built).
int32_t noContactSurfaces() { return 0; }

}  // namespace

void connectResultSources() {
  ResultSources& s = resultSources();
  s.arcLengthActive = arcLengthOn;
  // The lambda reads the arc-length load factor at each call, so the writers get its current value
  // and not the one from when the run started.
  s.arcLengthLoadFactor = [] { return arcLengthControl().loadFactor; };
  s.localFrameCount = localNodalFrameCount;
  s.cylindricalOutput = cylindricalOutputOn;
  s.cylindricalDirections = cylindricalComponents;
  s.contactSurfaceCount = noContactSurfaces;
  s.historyVariableNames = userHistoryVariableNames;
}

}  // namespace vorbix
