#pragma once
// Fills the analysis data's result hooks (analysis_data/result_hooks.h) with the result
// writers: the run entry calls it before a run, a test before it sets up conditions that write
// or read results.

namespace vorbix {

void installResultHooks();

}  // namespace vorbix
