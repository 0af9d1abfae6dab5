#pragma once
// The continuum integration-point kernel: everything one integration point of a continuum
// element contributes to the mechanical equations. It reads the point's stored state, forms its
// kinematics, updates the material, rotates the results into the global frame, adds the point's
// stiffness, internal and body forces, damping and initial-stress terms, the nodal terms that
// carry the point's internal variables, and writes the point's new state.
//
// Standard form: the nodal unknowns are velocities, so the stiffness is dt w B^T D B and the
// internal force w B^T sigma. Least-squares form (the layout's least-squares flag): the stresses
// are nodal unknowns too, and the point adds the normal equations of the first-order system
// (equilibrium rows, then one constitutive row per stress component).

#include <cstddef>
#include <cstdint>

#include "elements/assembly/least_squares_assembly.h"
#include "elements/common/element_context.h"
#include "elements/common/equation_blocks.h"

namespace vorbix {

void solidPointKernel(const ElementPointContext& context);

// Expands six components (row-packed order) into the 3 x 3 tensor S and writes the 9 x 9 matrix
// diag(S, S, S).
void symmetricTensorToBlock(const double* s6, double* S9);

}  // namespace vorbix
