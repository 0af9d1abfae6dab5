#pragma once
// The routes of the continuum material update beside its elastic law: what the hyperelastic
// user routines receive of a point, the creep route, the yield data of the plastic correction
// and the tangent of an inelastic update by central differences (continuum_material.h).

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "elements/materials/hyperelastic.h"
#include "elements/materials/material_point_state.h"
#include "elements/materials/plasticity.h"

namespace vorbix {

// What the hyperelastic user routines receive of the point (step 7): the iteration (database
// 280, 1 when absent), the stage (222, 0), the time (245) and the step increment (248).
HyperelasticContext hyperelasticContext(const MaterialPointState& s);

// The creep route (step 11): the step's creep and plastic strains by the sub-stepped
// integration, from the state at the start of the step; the creep state block of the record
// (origins, plastic mark and active origin) carried from the old record to the new one. Code 3
// is the power law of prop_visco_powercreep (c1 through the evaluator, c2 and c3 as stored),
// code 10 the user law. The tangent is the integration's elastic matrix.
void integrateCreepRoute(MaterialPointState& s, int32_t creepLawCode, int32_t temperature, bool planeStress,
                         bool keepsEquivalentPlasticStrain, bool keepsBackStress, const double* thermalIncrement,
                         double* Cp);

// The yield data of the point's material (step 8): sigma_y, H and beta through the property
// evaluator, the Mohr-Coulomb constants as stored (phi in radians).
PlasticityInput plasticityInput(const MaterialPointState& s, bool userPlasticity, const double* state);

// The tangent of an inelastic update by central differences of its stress over the strain
// (both the increment and the new total strain move): C(ij, kl) = d sigma_ij / d gamma_kl, the
// shear pairs perturbed half on each side so that gamma_kl moves by the full step.
template <class Update>
void numericalTangent(const MaterialPointState& start, Update& update, double* C) {
  double size = 0.0, sizeIncrement = 0.0;
  for (int32_t i = 0; i < 9; ++i) {
    size += start.totalStrainNew[i] * start.totalStrainNew[i];
    sizeIncrement += start.strainIncrement[i] * start.strainIncrement[i];
  }
  const double h = std::max(1e-6 * std::sqrt(std::max(size, sizeIncrement)), 1e-12);
  std::fill(C, C + 81, 0.0);
  for (int32_t k = 0; k < 3; ++k) {
    for (int32_t l = k; l < 3; ++l) {
      double stress[2][9];
      for (int32_t side = 0; side < 2; ++side) {
        MaterialPointState t = start;
        const double step = side == 0 ? h : -h;
        const double share = k == l ? step : 0.5 * step;
        for (const int32_t index : {k * 3 + l, l * 3 + k}) {
          t.strainIncrement[index] += share;
          t.totalStrainNew[index] += share;
          if (k == l) break;
        }
        update(t);
        std::copy(t.stressOut, t.stressOut + 9, stress[side]);
      }
      for (int32_t ij = 0; ij < 9; ++ij) {
        const double derivative = (stress[0][ij] - stress[1][ij]) / (2.0 * h);
        C[ij * 9 + k * 3 + l] = derivative;
        C[ij * 9 + l * 3 + k] = derivative;
      }
    }
  }
}

}  // namespace vorbix
