#pragma once
// The routines that frame each step of the stage driver: the work that belongs to the end of
// the previous step (run when a step is set up), the step's body loads, and the after-interval
// processing: the eigen solution of eigen stages, or the step results at the output interval,
// adaptive refinement and the joint commit.

#include <cstdint>

#include "core/store/keyword_code.h"

namespace vorbix {

void endOfStepHooks(double time, int32_t* committed);
void setupStepLoads();
// All but the solver word by reference: the output counter, the stage index (set to -1 when a
// refinement restarts the analysis), the time and the run's result may change.
void runEigenStep(KeywordCode solverWord, double& time, double& increment, int32_t& eigenMode, int32_t& outputInterval,
                  int32_t& outputCounter, int32_t& stage, int32_t& result);

// Refinement counters and settings back to their start values (start of every run).
void resetStepCompletionState();

struct RefinementState {
  int32_t largestCount = 1;
  int32_t stepInterval = 1;
  int32_t counter = 0;
  int32_t stepCounter = 0;
  int32_t restart = 0;
};
RefinementState& refinementState();

}  // namespace vorbix
