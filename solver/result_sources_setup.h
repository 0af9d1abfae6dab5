#pragma once
// Hands the result writers the settings that the solver, the analysis data and the element code
// keep beside the analysis layout (see results/result_sources.h).

namespace vorbix {

// Fills every entry of resultSources(); the stage driver calls it when a run starts.
void connectResultSources();

}  // namespace vorbix
