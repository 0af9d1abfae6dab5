#pragma once
// The field-equation kernel: for one integration point, the terms that several physics fields
// share and the whole heat equation. Consistent mass or capacity (eigenvalue and frequency-domain
// stages), lumped inertia and capacity of dynamic stages with the nodal lumped-inertia records
// (database 214), mass-proportional damping of velocities, the projection rows that carry
// point results as nodal variables, the heat-flux projection, and the temperature equation with
// volume source, convection by the flow velocity (plain or with an upwind limit) and isotropic or
// anisotropic conduction.

#include <cstdint>
#include <span>
#include <vector>

#include "core/store/keyword_code.h"
#include "elements/common/element_context.h"

namespace vorbix {

// field: the field keyword (positive or negated). Adds into the element arrays of the context.
void fieldPointKernel(const ElementPointContext& context, KeywordCode field);

// Adds lumped-inertia terms to the node records in the order given, under one taking of the
// records' lock; the first form also empties the list.
void addLumpedInertiaTerms(std::vector<LumpedInertiaTerm>& terms);
void addLumpedInertiaTerms(std::span<const LumpedInertiaTerm> terms);

// Adds f sum_k row_k^T row_k into the square matrix M (order n U) at the c consecutive variables
// from a (and, for shells, three more from b); directors: 6 values per node (V1 then V2).
void addConsistentMass(double* M, double f, int32_t n, int32_t U, int32_t c, int32_t a, int32_t b, const double* N,
                       const double* directors, double thickness, bool shellFlag);
// Writes the row-diagonal lumped form of the same matrix into Dm (n U values).
void addLumpedMass(double* Dm, double f, int32_t n, int32_t U, int32_t c, int32_t a, int32_t b, const double* N,
                   const double* directors, double thickness, bool shellFlag);

}  // namespace vorbix
