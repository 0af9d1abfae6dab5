#pragma once
// The material point of the flat shells.

#include "elements/shell/flat_shell.h"

namespace vorbix {

// The material point of a flat shell (one through-thickness point of its centre): the strain
// increment from the shell, the continuum material update in the element's frame, the point's
// stress and its share of the resultants, the point's state (local frame) and its body force,
// initial-stress matrix and nodal terms of the point variables. frame: rows e1, e2, e3 of the
// element; zeta the point's thickness coordinate and thicknessWeight its share of the thickness.
void continuumElement(const ElementPointContext& context, ShellWorkspace& ws, const double* frame, double zeta,
                      double thicknessWeight);

}  // namespace vorbix
