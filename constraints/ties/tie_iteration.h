#pragma once
// The ties in the Newton iteration, called by the solver's run control.

#include "constraints/ties/ties.h"

namespace vorbix {

// buildTieEquationMap with the tie count left by clearTieDatabases.
int32_t fillTiedValues(int32_t database, int32_t version, int32_t blocks, bool paged);

// Before the element pass: the working copy of the tie records, the time factors and releases
// of the sets, and the dependent values of constraint equations placed on their equations at
// the first iteration of a step.
void updateActiveTies();
// After the element pass: the dependent nodes' residuals handed over to their masters.
void applyTieConstraints(int32_t iteration);
// After a solution (and for each mode shape): the dependent values of the nodal values of the
// database and version from their masters (blocks solutions; paged: the paged store).
void buildTieEquationMap(int32_t database, int32_t version, int32_t blocks, int32_t paged);
// Drops the overset ties of the iteration (version 1 of the tie records) and returns the
// equation count to the set-up's.
void clearTieDatabases();
// The renewal count of the moving-least-squares tying (database 275 is cleared when it rose).
int32_t& mlsRenewalCount();

}  // namespace vorbix
