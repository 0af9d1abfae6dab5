#pragma once
// The continuum material update of one integration point: from its strains to its stress, its
// elastic, plastic and creep strain parts, its internal variables and its tangent. The law
// follows the property objects of the point's material: user material law, isotropic or
// orthotropic elasticity with thermal strains and the plane-stress thickness correction,
// hyperelasticity (hyperelastic.h), plasticity (plasticity.h) with the tangent
// of its return, damage (damage.h), and creep with its own plasticity
// (creep.h). The point's record, MaterialPointState, is in material_point_state.h.

#include "elements/materials/material_point_state.h"

namespace vorbix {

struct cmaterial;

// Raises the fatal exit, with the element, the material and the values, when the isotropic
// constants evaluated at a point cannot describe a material (see elasticConstantsProblem in
// analysis_data/elastic_constants.h).
void updateContinuumMaterial(MaterialPointState& state);
// The same update through the general route alone, without the shortcut of plain isotropic
// elastic points; both give the same bits.
void updateContinuumMaterialGeneral(MaterialPointState& state);


// The three-dimensional elasticity tensor of the material's mat_aniso_stress data (E, nu and G
// of the three axes, the axes a1 and a2), as the orthotropic law builds it, into 81 doubles
// (TangentTensor order, C(ij, kl) at (3i + j) 9 + 3k + l). The property values are taken without
// their multipliers. All zeros for a material without mat_aniso_stress.
void orthotropicElasticMatrix(const cmaterial& material, double* tensor81);

}  // namespace vorbix
