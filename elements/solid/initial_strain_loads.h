#pragma once
// The loads that the thermal strains of an element apply to it: the nodal forces the element would
// carry if it did not deform, for a continuum element w B^T (D eps_T) summed over its points.
// Their squares, summed per element, are the size of the loads an element pass applied through
// the temperatures: the forces that balance a bar heated freely on rollers, whose supports carry
// nothing, and the scale its residual's round-off is measured against.

#include <atomic>
#include <cstdint>

#include "elements/common/element_context.h"

namespace vorbix {

// The squared forces that the element passes since the last clear added up, per element. Cleared
// by the caller before a pass.
std::atomic<double>& initialStrainLoadSquares();

// A point's share of its element's forces (ElementPointContext::initialStrainForces, in the point's
// dof order, node by node): w B^T D eps_T, D the point's tangent (six by six, the rows of B), eps_T
// the thermal strain at the point's temperature (value position `temperature` of its current
// values) from its material's expansion. Nothing without an expansion or a temperature change.
void addInitialStrainForces(const ElementPointContext& c, const double* tangent, int32_t temperature);

// Adds the squared forces of one element that works them out itself (a rod's or a beam's axial
// force E A eps_T at both ends).
void addInitialStrainLoad(double squares);

// Adds the squares of the element's count forces to initialStrainLoadSquares and clears them.
void addInitialStrainSquares(double* forces, int32_t count);

}  // namespace vorbix
