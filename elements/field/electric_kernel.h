#pragma once
// The electric kernel: at one integration point of an element whose material carries
// electric_field, the current-conservation equation of the voltage (isotropic or anisotropic
// conductivity, volume source), the projections of the electric intensity E = -grad(phi) and of
// the current density J = -sigma grad(phi) (or the electric displacement) onto their nodal
// groups, the piezoelectric coupling of the voltage with the continuum rows, and the Joule heat
// of the temperature equation.

#include "elements/common/element_context.h"

namespace vorbix {

// thermalField: the thermal field applies to the material (Joule heat goes to its temperature
// rows). The continuum part of the point (context B) carries the piezoelectric coupling.
void electricPointKernel(const ElementPointContext& context, bool thermalField);

}  // namespace vorbix
