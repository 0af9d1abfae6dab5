#pragma once
// A linear transient stage solves every step with one matrix. A dynamic stage of linear elastic
// solids under small strain (M/dt + dt K with its damping) or of linear conduction (C/dt + K) has
// a matrix that changes only with the step size, the supports and the equation numbering. The
// direct route factorises it at the stage's first step and keeps the factorisation; the passes of
// the later steps form no stiffness and their solutions reuse it. A step whose size, supports or
// numbering differ from those of the kept factorisation factorises afresh and keeps that one.
// Anything that may make the matrix change from step to step (contact, ties, rigid bodies, a
// nonlinear material or geometry, a user routine, a condition whose terms are not linear in the
// unknowns) keeps the stage on the path that factorises at every solution, and the log says once
// a stage why.

#include <cstdint>
#include <string>

#include "core/store/keyword_code.h"

namespace vorbix {

// What the decision reads of the step the Newton iterations are about to solve.
struct TransientStep {
  KeywordCode stageType = kKwStatic;  // positive code
  int32_t eigenMode = 0;
  KeywordCode firstSolverWord = -kKwDirect;
  KeywordCode secondSolverWord = -kKwDirect;
  double increment = 0.0;  // the step increment dt
};

// True when the step belongs to a linear transient stage that the direct route solves. A step of a
// dynamic stage that cannot keep its factorisation logs why, once a stage for each reason. A film
// or nodal spring, mass or damper whose time factor changes from the step before changes the
// matrix: that step factorises, and the next one with the same factor factorises and keeps it.
bool linearTransientStep(const TransientStep& in);

// Called before a step's iterations: decides whether the step is one of a linear transient stage
// and whether the kept factorisation serves it. When it does, the stiffness flag is cleared for
// the step's passes (no stiffness is formed, the solutions reuse the factorisation). Returns true
// for a linear transient step, reused or not.
bool beginLinearTransientStep(const TransientStep& in);

// Called after the passes of a step's first iteration, which applied the step's conditions: false
// when the supports are no longer those of the kept factorisation. The stiffness flag is then set,
// and the passes must run again to form the stiffness of a new factorisation.
bool linearTransientFactorisationHolds();

// True while the running step is one of a linear transient stage: the direct route keeps the
// factorisation it makes, and reuses it while the stiffness flag is clear.
bool linearTransientKeepsFactorisation();

// True while the running step is one of a linear transient stage whose passes form no stiffness:
// its solutions reuse the kept factorisation.
bool linearTransientReusesFactorisation();

// A stage begins: its path is not decided yet.
void beginLinearTransientStage();

// The path the running stage's dynamic steps took, for the stage's summary: the kept
// factorisation, or why the stage factorises at every step; empty when no step of the stage was
// a dynamic one.
std::string linearTransientStagePath();

// The kept factorisation is forgotten: the next linear transient step factorises afresh.
void forgetLinearTransientFactorisation();

}  // namespace vorbix
