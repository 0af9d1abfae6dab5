#include "elements/materials/creep.h"

#include <cmath>

#include "core/numerics/small_dense.h"
#include "model/model_classes.h"

namespace vorbix {

CreepControls creepControls(const cmat_creep* creep, int32_t law) {
  CreepControls c;
  if (creep != nullptr) {
    c.followOrigins = isUnset(creep->follow_ornl3) ? 1 : creep->follow_ornl3;
    // An unset control keeps the automatic sub-steps (equal ones cannot start a creep strain
    // from zero within the accuracy bound), an unset sub-step limit the default 50 (the
    // accuracy bound lets the creep strain grow by a tenth per sub-step, so a step from no creep
    // needs about 40 sub-steps).
    const int32_t control = creep->timestep_control;
    c.automatic = isUnset(control) || control == 0 || control >= 2;
    // Members the model does not give keep the defaults of a material without mat_creep.
    if (!isUnset(creep->max_substep)) c.maxSubsteps = creep->max_substep < 15 ? 15 : creep->max_substep;
    if (!isUnset(creep->max_iter_per_substep)) {
      c.maxIterations = creep->max_iter_per_substep < 7 ? 6 : creep->max_iter_per_substep;
    }
    if (!isUnset(creep->strain_timestep_control)) c.theta = creep->strain_timestep_control;
    if (!isUnset(creep->tolerance_stress)) {
      c.toleranceStress = creep->tolerance_stress <= 0.0 ? 0.005 : creep->tolerance_stress;
    }
    if (!isUnset(creep->tolerance_strain)) {
      c.toleranceStrain = creep->tolerance_strain <= 0.0 ? 0.1 : creep->tolerance_strain;
    }
  }
  if (law == kCreepUserLaw) c.theta = 0.0;
  return c;
}

double equivalentStrainDifference(const CreepVector& a, const CreepVector& b) {
  double normal = 0.0, shear = 0.0;
  for (int32_t i = 0; i < 3; ++i) {
    normal += (a[i] - b[i]) * (a[i] - b[i]);
    shear += (a[i + 3] - b[i + 3]) * (a[i + 3] - b[i + 3]);
  }
  return std::sqrt(2.0 / 3.0 * normal + 1.0 / 3.0 * shear);
}

double stressDeviator(const CreepVector& sigma, CreepVector& deviator) {
  const double mean = (sigma[0] + sigma[1] + sigma[2]) / 3.0;
  double normal = 0.0, shear = 0.0;
  for (int32_t i = 0; i < 3; ++i) {
    deviator[i] = sigma[i] - mean;
    deviator[i + 3] = sigma[i + 3];
    normal += deviator[i] * deviator[i];
    shear += deviator[i + 3] * deviator[i + 3];
  }
  return std::sqrt(1.5 * normal + 3.0 * shear);
}

double powerLawIncrement(double c1, double c2, double c3, double sigma, double creepStrain, double dtau,
                         double* exponent) {
  const double scale = c1 * safePow(sigma, c2);  // the creep strain at t = 1
  if (exponent != nullptr) *exponent = c3 != 0.0 ? c2 / c3 : c2;
  if (!(scale > 0.0) || !(c3 > 0.0) || !(dtau > 0.0)) return 0.0;
  if (!(creepStrain > 0.0)) {
    if (exponent != nullptr) *exponent = c2;
    return scale * safePow(dtau, c3);
  }
  // eps_end / eps = ((t_eq + dtau) / t_eq)^c3, taken through log1p and expm1 so that a short
  // sub-step far into the creep keeps its digits.
  const double equivalentTime = std::pow(creepStrain / scale, 1.0 / c3);
  const double increment = creepStrain * std::expm1(c3 * std::log1p(dtau / equivalentTime));
  if (exponent != nullptr && increment > 0.0) {
    *exponent = c2 * dtau / (equivalentTime + dtau) * (creepStrain + increment) / increment;
  }
  return increment;
}

double creepStrainFromOrigin(std::array<double, kCreepStateValues>& state, const CreepVector& creepStrain,
                             const CreepVector& stress) {
  CreepVector origin[2];
  for (int32_t k = 0; k < 6; ++k) {
    origin[0][k] = state[k];
    origin[1][k] = state[6 + k];
  }
  int32_t active = state[13] != 0.0 ? 1 : 0;
  const auto against = [&](const CreepVector& o) {
    double product = 0.0;
    for (int32_t k = 0; k < 6; ++k) product += (creepStrain[k] - o[k]) * stress[k];
    return product < 0.0;
  };
  const double between = equivalentStrainDifference(origin[0], origin[1]);
  if (against(origin[active])) {
    const int32_t other = 1 - active;
    const double distance = equivalentStrainDifference(creepStrain, origin[active]);
    const bool stays = between >= distance && against(origin[other]) &&
                       distance >= equivalentStrainDifference(creepStrain, origin[other]);
    if (!stays) {
      if (between < distance) {
        for (int32_t k = 0; k < 6; ++k) state[6 * other + k] = creepStrain[k];
        origin[other] = creepStrain;
      }
      active = other;
    }
  }
  state[13] = active;
  return equivalentStrainDifference(creepStrain, origin[active]);
}

}  // namespace vorbix
