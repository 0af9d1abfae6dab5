#pragma once
// The stage driver: the run-wide solution set-up, one or two analysis stages, and within each
// stage time (or load) walked from the start to the finish time in target intervals and steps,
// with or without automatic step control. Each step is solved by Newton iterations, a
// converged step is committed by copying record-store versions 1 to 0, and after each interval
// the step completion runs.

#include <cstdint>
#include <vector>

#include "core/store/keyword_code.h"

namespace vorbix {

// 0 when a stage reached its finish time converged, 1 otherwise, or the value of an integer
// exception above 10 raised inside an iteration.
int32_t runAnalysisStages();

// What a stage type sets before the stage.
struct StageType {
  KeywordCode code;
  KeywordCode dynamic;      // -on or -off
  KeywordCode integration;  // -static or -dynamic
  int32_t stressStiffness;
  int32_t mass;
  int32_t eigenMode;
};
// The row of a type code; null for a code outside the table (none included).
const StageType* findStageType(KeywordCode code);

// Solver word of the model (solver1 or solver2) as a negated keyword, the record of database 221
// ("solver_direct" direct, "solver_sparse_iterative" iterative, "solver_frontal" frontal,
// "solver_iterative" ebe_iterative, "solver_gpu" GPU; compared without regard to case); a
// missing, empty or unknown word gives -direct.
KeywordCode solverWordCode(const wchar_t* word);

// Step control with automatic stepping.
// After a failed step: x 0.75 right after a success (the success counter is cleared), else x 0.5.
double reducedIncrement(double increment, int32_t& successCounter);
// After a converged step: factor (limit - used) x 0.75 / limit + 1, capped at the largest increment.
double grownIncrement(double increment, int32_t iterationsUsed, int32_t iterationLimit, double largest,
                      int32_t& successCounter);
// Output interval after an output-table value: v + 0.5 truncated when v + 0.5 > 1, else unchanged.
int32_t outputIntervalFor(double value, int32_t current);

}  // namespace vorbix
