/*
 * Prepares the point data that three material laws take from a MaterialPointState: the context
 * handed to the hyperelastic user routines, the whole creep route, and the inputs of the
 * plasticity update. Run-wide step values (Newton iteration, stage, time, time increment) come
 * from record 0 of their databases, with a fallback when the record is empty. The creep route
 * turns the point's 3 x 3 tensors into six-value vectors, calls integrateCreepStrain, and writes
 * the stress, strains and back stress back as full tensors. It carries the creep state from the
 * old point record to the new one and expands the Voigt tangent into an 81-value tensor.
 */
#include "elements/materials/material_routes.h"

#include <span>

#include "analysis_data/analysis_layout.h"
#include "core/store/mdb.h"
#include "elements/common/element_context.h"
#include "elements/materials/creep.h"
#include "elements/materials/point_state_view.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// Value 0 of record 0 of the given database and version. An empty view means the record is absent,
// and then the fallback is returned.
int32_t firstInt(int32_t database, int32_t version, int32_t fallback) {
  const std::span<int32_t> record = mdbIntView(database, 0, version);
  return record.empty() ? fallback : record[0];
}

double firstReal(int32_t database, int32_t version, double fallback) {
  const std::span<double> record = mdbRealView(database, 0, version);
  return record.empty() ? fallback : record[0];
}

}  // namespace

HyperelasticContext hyperelasticContext(const MaterialPointState& s) {
  HyperelasticContext x;
  x.element = s.element;
  x.point = s.point;
  // With no records the iteration is 1 and the stage is 0. Time and increment are read from
  // version 1, the current values; the creep route reads the step-start time from version 0.
  x.iteration = firstInt(kDbNewtonIteration, 0, 1);
  x.stage = firstInt(kDbStageNumber, 0, 0);
  x.time = firstReal(kDbCurrentTime, 1, 0.0);
  x.stepIncrement = firstReal(kDbTimeIncrement, 1, 0.0);
  x.rotation = s.rotation;
  x.strainStart = s.totalStrainOld;
  x.strain = s.totalStrainNew;
  x.deformationGradientOld = s.oldDeformationGradient;
  x.deformationGradient = s.deformationGradient;
  x.oldValues = s.oldValues;
  x.currentValues = s.currentValues;
  x.userVariablesOld = s.userVariablesOld;
  x.userVariablesCurrent = s.userVariablesCurrent;
  return x;
}

// Needs s.layout, s.materialData and its mat_creep to be set. Code 3 reads prop_visco_powercreep
// and any other code reads prop_user_viscoplasticity, so the chosen property must exist.
// temperature is an index into the point values, below 0 for none. Cp receives 81 values.
void integrateCreepRoute(MaterialPointState& s, int32_t creepLawCode, int32_t temperature, bool planeStress,
                         bool keepsEquivalentPlasticStrain, bool keepsBackStress, const double* thermalIncrement,
                         double* Cp) {
  const ElementPassLayout& layout = *s.layout;
  const cmaterial& m = *s.materialData;
  const cmat_creep& law = *m.mat_creep;
  CreepPoint p;
  p.element = s.element;
  p.point = s.point;
  p.material = &m;
  p.startValues = s.oldValues;
  p.currentValues = s.currentValues;
  p.stepIncrement = s.stepIncrement;
  p.stepStartTime = firstReal(kDbCurrentTime, 0, 0.0);
  double parameters[7] = {};
  if (creepLawCode == 3) {
    const cprop_visco_powercreep* power = law.prop_visco_powercreep.get();
    p.law = kCreepPowerLaw;
    // The first value of the power-creep property fills slot 0, and unset c2 and c3 become 0. The
    // remaining four of the seven parameters stay 0.
    parameters[0] = firstPropertyValue(power, s.element, s.currentValues, 0.0);
    parameters[1] = isUnset(power->c2) ? 0.0 : power->c2;
    parameters[2] = isUnset(power->c3) ? 0.0 : power->c3;
    p.parameterCount = 7;
    p.parameters = parameters;
  } else {
    const cprop_user_viscoplasticity* user = law.prop_user_viscoplasticity.get();
    p.law = kCreepUserLaw;
    p.parameterCount = static_cast<int32_t>(user->r_item_value.size());
    p.parameters = user->r_item_value.empty() ? nullptr : user->r_item_value.data();
  }
  p.thermal = temperature >= 0;
  if (p.thermal) {
    p.temperatureStart = s.oldValues[temperature];
    p.temperatureEnd = s.currentValues[temperature];
    p.referenceTemperature = firstPropertyValue(m.prop_thermal_expansion_ref.get(), s.element, s.currentValues, 0.0);
  }
  p.planeStress = planeStress;
  p.kinematicHardening = keepsBackStress;
  p.isotropicHardening = keepsEquivalentPlasticStrain;
  // Six values (xx, yy, zz, xy, xz, yz) of a tensor; strains with engineering shear.
  const auto stressSix = [](const double* t) { return CreepVector{t[0], t[4], t[8], t[1], t[2], t[5]}; };
  // Shear terms are doubled into engineering shear on the way in and halved on the way out. A
  // tensor xy of 0.01 becomes 0.02 in the vector and 0.01 again in strainNine.
  const auto strainSix = [](const double* t) { return CreepVector{t[0], t[4], t[8], 2 * t[1], 2 * t[2], 2 * t[5]}; };
  const auto stressNine = [](const CreepVector& v, double* t) {
    const double full[9] = {v[0], v[3], v[4], v[3], v[1], v[5], v[4], v[5], v[2]};
    std::copy(full, full + 9, t);
  };
  const auto strainNine = [&](const CreepVector& v, double* t) {
    stressNine(CreepVector{v[0], v[1], v[2], 0.5 * v[3], 0.5 * v[4], 0.5 * v[5]}, t);
  };
  p.stress = stressSix(s.stressIn);
  p.totalStrainStart = strainSix(s.totalStrainOld);
  p.totalStrainEnd = strainSix(s.totalStrainNew);
  p.plasticStrain = strainSix(s.plasticStrainOld);
  p.creepStrain = strainSix(s.creepStrainOld);
  p.backStress = stressSix(s.backStressOld);
  p.equivalentPlasticStrain = s.equivalentPlasticStrainOld;
  const PointGroups groups = pointStateGroups(layout, 0);
  const bool keepsCreepState = groups.creepStateStart >= 0;
  // The creep state is copied only when the layout has the group and an old record exists.
  // Otherwise p.creepState keeps its defaults.
  if (keepsCreepState && s.oldRecord) {
    const PointStateView previous(s.oldRecord, groups, layout.valuesPerVariable);
    for (int32_t k = 0; k < kCreepStateValues; ++k) p.creepState[static_cast<std::size_t>(k)] = previous.creepState(k);
  }

  integrateCreepStrain(p);

  stressNine(p.stress, s.stressOut);
  strainNine(p.creepStrain, s.creepStrainNew);
  stressNine(p.backStress, s.backStressNew);
  s.equivalentPlasticStrain = p.equivalentPlasticStrain;
  s.yieldValue = p.yieldValue;
  double plastic[9];
  strainNine(p.plasticStrain, plastic);
  // Under plane stress the integrator sets the total zz strain, and the zz increment moves by the
  // same amount. For example, a total zz of 0.001 returned as 0.0007 lowers the increment by
  // 0.0003, so old total plus increment still gives the new total.
  if (planeStress) {
    const double zz = p.totalStrainEnd[2];
    s.strainIncrement[8] += zz - s.totalStrainNew[8];
    s.totalStrainNew[8] = zz;
  }
  for (int32_t i = 0; i < 9; ++i) {
    s.plasticStrainIncrement[i] = plastic[i] - s.plasticStrainOld[i];
    // The elastic increment is the strain increment minus the plastic and creep increments.
    // thermalIncrement is added only when a temperature index is given.
    s.elasticStrainIncrement[i] = s.strainIncrement[i] - s.plasticStrainIncrement[i] -
                                  (s.creepStrainNew[i] - s.creepStrainOld[i]) +
                                  (temperature >= 0 ? thermalIncrement[i] : 0.0);
  }
  if (keepsCreepState && s.newRecord) {
    const WritablePointStateView record(s.newRecord, groups, layout.valuesPerVariable);
    for (int32_t k = 0; k < kCreepStateValues; ++k) record.setCreepState(k, p.creepState[static_cast<std::size_t>(k)]);
  }
  // Cp is cleared first because expandVoigtMatrix adds into it.
  std::fill(Cp, Cp + 81, 0.0);
  expandVoigtMatrix(p.tangent, Cp);
}

// Property values are evaluated at `state`. The first Newton iteration is flagged as the elastic
// pass. Without material data only the point fields are filled, and userPlasticity needs
// prop_user_plasticity to be present.
PlasticityInput plasticityInput(const MaterialPointState& s, bool userPlasticity, const double* state) {
  PlasticityInput in;
  const cmaterial* m = s.materialData;
  in.element = s.element;
  in.point = s.point;
  in.timeIncrement = s.stepIncrement;
  in.oldValues = s.oldValues;
  in.currentValues = s.currentValues;
  in.userVariablesOld = s.userVariablesOld;
  in.userVariablesCurrent = s.userVariablesCurrent;
  in.elasticPass = analysisLayout().newtonIteration == 1;
  if (m == nullptr) return in;
  if (m->prop_vonmises_yield.get()) {
    in.vonMises = true;
    in.yieldStress = firstPropertyValue(m->prop_vonmises_yield.get(), s.element, state, 0.0);
  }
  if (m->prop_isotropic_hardening.get()) {
    in.isotropicHardening = true;
    in.hardening = firstPropertyValue(m->prop_isotropic_hardening.get(), s.element, state, 0.0);
  }
  if (m->prop_kinematic_hardening.get()) {
    // Only a value is set here, with no flag, so an absent property leaves kinematicFraction at
    // its default.
    in.kinematicFraction = firstPropertyValue(m->prop_kinematic_hardening.get(), s.element, state, 0.0);
  }
  if (const cprop_mohrcoulomb* mc = m->prop_mohrcoulomb.get()) {
    in.mohrCoulomb = true;
    // Unset cohesion or friction angle is taken as 0.
    in.cohesion = isUnset(mc->cohesion) ? 0.0 : mc->cohesion;
    in.frictionAngle = isUnset(mc->friction_angle) ? 0.0 : mc->friction_angle;
  }
  if (userPlasticity) {
    const cprop_user_plasticity* user = m->prop_user_plasticity.get();
    in.user = true;
    in.parameterCount = static_cast<int32_t>(user->r_item_value.size());
    in.parameters = user->r_item_value.empty() ? nullptr : user->r_item_value.data();
  }
  return in;
}

}  // namespace vorbix
