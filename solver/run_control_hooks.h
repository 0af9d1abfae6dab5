#pragma once
// The routines of the floors below that the run control calls and the solution route of each
// solver kind, through one table so that a test can put stand-ins in its fields: the element
// pass with its matrix stores and accumulators (elements/pass/element_pass.h), the element
// post-processing after a step (elements/pass/element_failure.h), the removal of the contact elements
// after the nodal update (constraints/contact/common/contact.h) and the routes (solver_route.h) the
// dispatch hands the solutions to (solver_dispatch.h). The table starts with the built-in
// routines and routes; a test that changes it keeps a copy and puts the copy back. Read on the
// analysis thread.

#include <array>
#include <cstdint>

#include "solver/solver_route.h"
#include "solver/solver_state.h"

namespace vorbix {

struct RunControlHooks {
  void (*allocateMatrixStores)();
  void (*freeMatrixStores)();
  void (*releaseAccumulators)();
  // One element pass; returns its wall-clock milliseconds.
  int64_t (*run)();
  void (*computeErrorIndicator)();
  // time: the end of the step; changed: set to 0 when elements were deleted.
  void (*processFailure)(double time, int32_t* changed);
  void (*removeContactElements)();
  // The route of each solver kind: the frontal route (0), the multigrid route (1, 7, 8), the
  // PCGLSS route (2, 3, 4) and the SPOOLES route (5, 6). A route outlives its place here.
  std::array<SolverRoute*, kSolverKindCount> routes;
};

// The process-wide table.
RunControlHooks& runControlHooks();

}  // namespace vorbix
