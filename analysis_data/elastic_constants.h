#pragma once
// The judgement of an isotropic pair of elastic constants, shared by the model check (the values
// the model file gives) and the continuum material update (the values evaluated at a point).

#include <cstdint>
#include <string>

namespace vorbix {

struct cfeamodel;

// Why an isotropic pair of elastic constants cannot describe a material, or "" when it can:
// Young's modulus must be finite and above 0, Poisson's ratio finite, above -1 and below 0.5.
std::string elasticConstantsProblem(double young, double poisson);
// Checks the isotropic constants that every enabled material of the model gives as values
// (prop_young_modulus, prop_poisson_ratio; a modulus without a value counts as 0). Each bad
// material is logged with its position, its name and the values; result 0 then, else 1.
int32_t checkMaterialElasticConstants(const cfeamodel& model);

}  // namespace vorbix
