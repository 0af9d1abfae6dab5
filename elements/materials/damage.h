#pragma once
// Scalar damage of a continuum point: the stress evaluation of the material update scales the
// point's stress by (1 - D) when the layout keeps the damage variable. The law splits the
// response into a tensile and a compressive branch, weighted by the share of the tensile
// principal strains, each softening exponentially beyond the strain threshold kappa0; damage
// never decreases.
//
// Parameters: the record of database 287 at the material's index (doubles): kappa0, At, Bt, Ac,
// Bc, b. Strain and stress are nine values row by row.

#include <cstdint>

namespace vorbix {

struct DamageParameters {
  double threshold = 0.0;  // kappa0
  double tensileA = 0.0, tensileB = 0.0;
  double compressiveA = 0.0, compressiveB = 0.0;
  double exponent = 0.0;  // b
};

// D from the parameters, the elastic strain, the stress and the damage of the last converged
// state D0:
//   eps_eq = sqrt(sum of the squared positive principal strains) r, r = -sqrt(sum s_i^2) / sum s_i
//   over the negative principal stresses s_i (1 without them);
//   beyond kappa0: alpha_t = eps_eq^2 / |eps|^2 (in [0, 1]), D_x = 1 - (1 - A_x) kappa0 / eps_eq -
//   A_x exp(-B_x (eps_eq - kappa0)) (in [0, 1]); D = (1 - alpha_t)^b D_c + alpha_t^b D_t;
//   D = max(D, D0).
double damageLaw(const DamageParameters& parameters, const double* elasticStrain, const double* stress, double D0);

// D for the material: the law with the parameters of database 287 when it holds a record for
// the material (six values), D0 otherwise.
double evaluateDamageLaw(int32_t material, const double* elasticStrain, const double* stress, double D0);

}  // namespace vorbix
