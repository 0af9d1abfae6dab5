#pragma once
// The residual measure of a Newton iteration: every node's residual split into out-of-balance
// forces at free values and reactions at fixed or constrained values, related to the iterate's
// own force scale (its reactions, contact forces and applied nodal loads, and in a dynamic stage
// its inertia forces), and the last correction related to the size of the solution; both summed
// per residual group. The residuals of nodes in contact go to the contact norm. Publishes the
// error norm (database 281), the left-hand-side norm (283), the summed squared reactions (282)
// and the group values of runControl().

#include <cstdint>

namespace vorbix {

void computeReactions();

// Measures the nodal loads at free values that the boundary conditions of this iteration put into
// the residual records (called after they are applied and before the element pass adds to them):
// part of the force scale of computeReactions.
void measureAppliedLoads();

// Notes that the iterate last measured is accepted: its force scale is one that iterates
// without a force of their own may be measured against.
void noteAcceptedIterate();

// True when the step's first iterate and the iterate last measured carry no force of any kind (no
// load, no reaction, no force of a temperature or of a prescribed value) and every value of the
// solution is 0: nothing acts in the step.
bool stepCarriesNothing();

// The reference reactions of the run (kept from iteration to iteration, started afresh for
// every run).
void resetResidualHistory();

}  // namespace vorbix
