#pragma once
// Fills the analysis data's constraint hooks (analysis_data/constraint_hooks.h) with the rigid
// bodies, the ties and the contact: the run entry calls it before a run, a test before it sets
// up a model with constraints.

namespace vorbix {

void installConstraintHooks();

}  // namespace vorbix
