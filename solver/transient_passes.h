#pragma once
// The element pass at the start of a linear transient step, taken from the passes that ended the
// two steps before it. In a stage whose matrix is kept (linear_transient.h) the element pass is
// affine in the nodal state: its sums without the inertia terms, G(u) = E(t) - K u, follow the
// displacements, and the first iterate of a step carries the last step's motion on in full,
// u* = u_n + dt v_n = 2 u_n - u_{n-1}. Where the loads the pass applies through faces follow their
// time functions on one straight line over the three times as well, G(u*) = 2 G(u_n) - G(u_{n-1}):
// the step's first sums come from those of the two passes that ended the steps before, and each
// step runs one element pass, the one after its solution. A stage that starts at rest (zero
// displacements, or one temperature throughout) has known sums there, those of its face loads at
// their factors' zero: they stand for the pass before the first step. A solid stage's first pass,
// run at rest, gives the face loads E(f_1) alone; a first iterate whose loads leave their line by
// s f_1 (the end of a ramp) takes s times its sums beside the others. A conduction stage's first
// iterate is the last step's temperatures T_n but for the prescribed ones, moved by d: it takes
// the last pass's sums less K d. A pass that ran at such an iterate leaves -K d as the difference
// of its sums and the last pass's (or the start's at rest); a later step whose move is r d (the
// same r at every node: a ramp in fixed steps) takes r times that, so only the first step of a
// ramp from rest runs a pass of its own for its first iterate. Whatever the checks do not find as
// stated (a changed step size, a support that moves, a load off the line other than so, a move
// not in one ratio to the kept one, other iterates) runs the pass.

#include <cstdint>

namespace vorbix {

// Around the element pass of an iteration: the nodal sums of the pass (residual, diagonal, lumped
// inertia) are kept when the step is one of a linear transient stage.
void beforeElementPass();
void afterElementPass(int32_t iteration);

// In the first iteration of a linear transient step that reuses the kept factorisation: true when
// the element pass's sums, its lumped inertia and its side-load measure were added from the kept
// passes (the pass is then not run).
bool elementPassFromKeptPasses(int32_t iteration);

// The kept passes are let go (the pass of a step outside a linear transient stage does so).
void forgetKeptPasses();

}  // namespace vorbix
