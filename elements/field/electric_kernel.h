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

// The change over the step of the piezoelectric part of the stress at the point, P grad(phi)
// (six components xx, xy, xz, yy, yz, zz, global axes) of a material that carries the continuum
// and the electric field and has piezoelectric coefficients: the continuum's stress projection
// adds it to the elastic stress so that the nodal stress is the body's total stress. False (and
// change untouched) when the point has no such coupling.
bool piezoelectricStressChange(const ElementPointContext& context, double* change);

}  // namespace vorbix
