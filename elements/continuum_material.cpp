/*
 * Computes the stress and tangent of a continuum material point, and checks a model's elastic
 * constants. updateContinuumMaterial works in a fixed order on the shared MaterialPointState. It
 * chooses the total or incremental stress form, reads the axisymmetric and plane stress options
 * and builds thermal strains. It then picks a user or built-in law, forms an isotropic or
 * orthotropic elastic tensor and evaluates the elastic stress, iterating the thickness condition
 * where needed. Finally it may call a user material and adds the tangent. On the built-in route,
 * creep, hyperelasticity, plasticity and damage end the run.
 */
#include "elements/continuum_material.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "analysis_data/analysis_layout.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/text.h"
#include "elements/elastic_matrices.h"
#include "elements/element_context.h"
#include "elements/user_subroutines.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// kNoYield marks a point without a yield surface; kMaxStressPasses bounds the thickness iteration.
constexpr double kNoYield = -1e15;
constexpr int32_t kMaxStressPasses = 1000;

// Laws not yet available in this version stop here with the law named.
[[noreturn]] void lawNotAvailable(const char* law, int32_t material) {
  logFormat("Error! The %s material law is not available in this version, material %d\n", law, material);
  endRunForMissingCapability();
}

const csystem* runSystem() {
  const cfeamodel* model = analysisLayout().model;
  return model ? model->system.get() : nullptr;
}

// Unset options count as 0 (off).
int32_t systemOption(int32_t value) { return isUnset(value) ? 0 : value; }

// A full 9 x 9 contraction over all nine components, so each shear pair enters twice, once as ij
// and once as ji.
void tensorContraction(const double* C, const double* e, double* s) {
  for (int32_t ij = 0; ij < 9; ++ij) {
    double sum = 0.0;
    for (int32_t kl = 0; kl < 9; ++kl) sum += C[ij * 9 + kl] * e[kl];
    s[ij] = sum;
  }
}

// The 3 x 3 normal block (ii, jj) of a tangent tensor.
void normalBlock(const double* C, double* Q) {
  for (int32_t i = 0; i < 3; ++i) {
    // Picks the couplings between normal components only, which is the block the thickness
    // correction uses.
    for (int32_t j = 0; j < 3; ++j) Q[i * 3 + j] = C[tangentIndex(i, i, j, j)];
  }
}

}  // namespace

void emptyElementHook(int32_t, int32_t, int32_t, const double*) {}

void orthotropicElasticMatrix(const cmaterial& material, double* tensor81) {
  // Zeroed first, so a material without anisotropic stress data yields an all-zero tensor.
  std::fill_n(tensor81, 81, 0.0);
  const cmat_aniso_stress* aniso = material.mat_aniso_stress.get();
  if (aniso == nullptr) return;
  // The first three double members of a property (E1 E2 E3, nu, G), taken without multipliers.
  const auto three = [](const cXNorm* property, double* out) {
    if (property == nullptr) return;
    double members[64];
    const int32_t count = propertyDoubleMembers(*property, members);
    for (int32_t k = 0; k < 3 && k < count; ++k) out[k] = members[k];
  };
  double E[3] = {}, nu[3] = {}, G[3] = {}, axes[6] = {};
  three(aniso->prop_anisotropic_young.get(), E);
  three(aniso->prop_anisotropic_poisson.get(), nu);
  three(aniso->prop_anisotropic_shear.get(), G);
  if (const cprop_anisotropic_axes* ax = aniso->prop_anisotropic_axes.get()) {
    const double values[6] = {ax->ax, ax->ay, ax->az, ax->bx, ax->by, ax->bz};
    std::copy(values, values + 6, axes);
  }
  int32_t made = 0;
  // The z normal and x-y shell axes are passed with neither the local-plane flag nor the
  // local-frame flag set.
  const double normal[3] = {0.0, 0.0, 1.0};
  const double shellAxes[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
  orthotropicElasticMatrix(E, nu, G, axes, tensor81, &made, {kElasticAnisotropicLaw, -kKwOff}, normal, shellAxes,
                           false, false);
}

std::string elasticConstantsProblem(double young, double poisson) {
  // The negated comparisons also reject NaN, and the range is open: nu = 0.5 or E = 0 fails.
  if (!std::isfinite(young) || !(young > 0.0)) return "Young's modulus must be a finite number above 0";
  if (!std::isfinite(poisson) || !(poisson > -1.0) || !(poisson < 0.5)) {
    return "Poisson's ratio must be a finite number above -1 and below 0.5";
  }
  return {};
}

int32_t checkMaterialElasticConstants(const cfeamodel& model) {
  int32_t result = 1;
  for (std::size_t i = 0; i < model.material.size(); ++i) {
    const cmaterial* m = model.material[i];
    if (m == nullptr || m->disabled > 0) continue;
    const cprop_young_modulus* e = m->prop_young_modulus.get();
    const cprop_poisson_ratio* p = m->prop_poisson_ratio.get();
    if (e == nullptr && p == nullptr) continue;
    // Without a modulus the ratio is judged alone; an empty ratio is 0.
    const double young = e == nullptr ? 1.0 : isUnset(e->value) ? 0.0 : e->value;
    const double poisson = p == nullptr || isUnset(p->value) ? 0.0 : p->value;
    const std::string problem = elasticConstantsProblem(young, poisson);
    if (problem.empty()) continue;
    const std::string name = m->name ? toNarrowText(std::wstring(m->name.view())) : std::string();
    logFormat("Error! material %d (%s) of the model file: prop_young_modulus %g, prop_poisson_ratio %g; %s\n",
              static_cast<int32_t>(i), name.c_str(), young, poisson, problem.c_str());
    // The loop goes on, so every bad material is logged before 0 is returned.
    result = 0;
  }
  return result;
}

void updateContinuumMaterial(MaterialPointState& s) {
  const ElementPassLayout& layout = *s.layout;
  const cmaterial* m = s.materialData;
  const AnalysisLayout& a = analysisLayout();
  const csystem* system = runSystem();
  const int32_t axisymmetric = system ? systemOption(system->opt_axisymmetric) : 0;
  const int32_t planeStressOption = system ? systemOption(system->opt_planestress) : 0;
  const double* state = s.currentValues;
  s.stressPasses = 0;

  // 1. Stress form: 1 total, 2 incremental.
  int32_t stressForm = 2;
  // With user initial data, the formulation alone decides: updated Lagrangian gives total form,
  // anything else incremental. Otherwise linear, total Lagrangian or hyperelastic points use total
  // form only when the total strain group is switched on; the rest stay incremental.
  if (m && m->prop_user_initdata.get()) {
    stressForm = s.formulation == -kKwUpdatedLagrangian ? 1 : 2;
  } else if (s.formulation == -kKwLinear || s.formulation == -kKwTotalLagrangian || s.hyperelasticKind != 0) {
    stressForm = a.switchOn(kGroupTotalStrain) != 0 ? 1 : 2;
  }

  // 2. System options.
  if (axisymmetric > 0 && planeStressOption > 0) {
    logMessage("Error! Axisymmetric geometry and plane stress material!\n");
    fatalExit(99);
  }
  // The thickness condition is iterated for plane stress outside axisymmetry, and always in a
  // local frame.
  const bool thicknessIteration = (axisymmetric <= 0 && planeStressOption > 0) || s.localFrame;
  const KeywordCode planeStressKeyword = planeStressOption > 0 ? -kKwOn : -kKwOff;
  const bool planeLocal = s.rotationDofs && !s.localFrame;
  // The plane strain thermal handling applies only to 2-D, non-axisymmetric points without the
  // thickness iteration.
  const bool planeStrainThermal = !thicknessIteration && layout.dimension == 2 && axisymmetric <= 0;

  // 3. Thermal strains (stored with a negative sign).
  double thermalCurrent[9] = {}, thermalOld[9] = {}, thermalIncrement[9] = {};
  // A negative start means the pass has no temperature, and all thermal strains stay 0.
  const int32_t temperature = layout.groupStart(kGroupTemperature);
  if (temperature >= 0 && m) {
    const double T = s.currentValues[temperature];
    const double T0 = s.oldValues[temperature];
    const double Tref = firstPropertyValue(m->prop_thermal_expansion_ref.get(), s.element, state, 0.0);
    double f1 = 0.0, f2 = 0.0;
    bool any = false;
    const cmat_aniso_stress* anisoStress = m->mat_aniso_stress.get();
    const cmat_aniso_thermal* anisoThermal = m->mat_aniso_thermal.get();
    if (anisoStress && anisoThermal && anisoThermal->prop_anisotropic_axes.get()) {
      double alpha[3] = {};
      if (const auto* e = anisoThermal->prop_anisotropic_expansion.get()) {
        double values[64];
        int32_t count = 0;
        if (evaluateMaterialProperty(e, e->prop_multiplier, s.element, state, values, &count) != 0) {
          for (int32_t k = 0; k < 3 && k < count; ++k) alpha[k] = values[k];
        }
      }
      const cprop_anisotropic_axes* ax = anisoThermal->prop_anisotropic_axes.get();
      const double axes[6] = {ax->ax, ax->ay, ax->az, ax->bx, ax->by, ax->bz};
      double P[9], frame[9];
      const double zero[3] = {0.0, 0.0, 1.0};
      materialFrameFromDirections(alpha, P, axes, frame, s.normal ? s.normal : zero, s.rotationDofs);
      for (int32_t i = 0; i < 3; ++i) {
        const double rowSum = P[i * 3] + P[i * 3 + 1] + P[i * 3 + 2];
        // i * 4 is the diagonal (0, 4, 8) of the row-major 3 x 3 tensor. For example, T = 30, Tref
        // = 20 and a row sum of 1e-5 give -1e-4.
        thermalCurrent[i * 4] = -(T - Tref) * rowSum;
        thermalOld[i * 4] = -(T0 - Tref) * rowSum;
      }
      if (const auto* p = anisoStress->prop_anisotropic_poisson.get()) {
        double values[64];
        int32_t count = 0;
        if (evaluateMaterialProperty(p, p->prop_multiplier, s.element, state, values, &count) != 0 && count >= 3) {
          f1 = values[1];
          f2 = values[2];
        }
      }
      any = true;
    } else if (m->prop_thermal_expansion.get()) {
      const double alpha = firstPropertyValue(m->prop_thermal_expansion.get(), s.element, state, 0.0);
      for (int32_t i = 0; i < 3; ++i) {
        thermalCurrent[i * 4] = -(T - Tref) * alpha;
        thermalOld[i * 4] = -(T0 - Tref) * alpha;
      }
      f1 = f2 = firstPropertyValue(m->prop_poisson_ratio.get(), s.element, state, 0.0);
      any = true;
    }
    if (any && planeStrainThermal) {
      // Under plane strain the out-of-plane thermal strain is moved into the xx and yy strains,
      // weighted by f1 and f2, then cleared. For example, e[8] = -1e-4 and f1 = 0.3 add -3e-5 to
      // e[0].
      for (double* e : {thermalCurrent, thermalOld}) {
        e[0] += f1 * e[8];
        e[4] += f2 * e[8];
        e[8] = 0.0;
      }
    }
    for (int32_t i = 0; i < 9; ++i) thermalIncrement[i] = thermalCurrent[i] - thermalOld[i];
    if (planeStrainThermal) thermalIncrement[8] = 0.0;
  }

  // 4. Law data.
  int32_t userLawId = -1;
  int32_t creepLawCode = 0;
  bool userPlasticity = false;
  // A user hyperelastic law (kind 2) skips the user law, user plasticity and creep selection, so
  // userLawId stays -1.
  if (m && s.hyperelasticKind != 2) {
    const cprop_user_matlaw* law = m->prop_user_matlaw.get();
    if (law && !law->r_item_value.empty()) {
      // The first data value is the law's id. Id 0 skips the built-in stress below and leaves
      // stress and tangent to the user routine.
      userLawId = static_cast<int32_t>(law->r_item_value[0]);
    } else if (m->prop_user_plasticity.get()) {
      userPlasticity = true;
    } else if (m->mat_creep.get() && m->mat_creep->prop_user_viscoplasticity.get()) {
      creepLawCode = 10;
    }
  }

  // C is the elastic law of the stress, C' the one of the tangent (condensed under plane stress).
  double C[81] = {}, Cp[81] = {};
  std::fill(s.tangent, s.tangent + 36, 0.0);
  if (userLawId != 0) {
    // 6. Law selection of the creep route.
    if (m && m->mat_creep.get() && m->mat_creep->prop_visco_powercreep.get()) creepLawCode = 3;
    if (creepLawCode != 0) lawNotAvailable("creep", s.material);
    if (s.hyperelasticKind != 0) lawNotAvailable("hyperelastic", s.material);

    // 7. Elastic law.
    int32_t made = 0;
    const double zeroNormal[3] = {0.0, 0.0, 1.0};
    const double* normal = s.normal ? s.normal : zeroNormal;
    const double noAxes[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
    const double* shellAxes = s.shellAxes ? s.shellAxes : noAxes;
    if (m && m->mat_aniso_stress.get()) {
      const cmat_aniso_stress* aniso = m->mat_aniso_stress.get();
      double E[3] = {}, nu[3] = {}, G[3] = {}, axes[6] = {};
      const auto three = [&](const auto* property, double* out) {
        if (!property) return;
        double values[64];
        int32_t count = 0;
        // A property whose multipliers all lack data returns 0, so its values stay at the defaults
        // of 0.
        if (evaluateMaterialProperty(property, property->prop_multiplier, s.element, state, values, &count) == 0) {
          return;
        }
        for (int32_t k = 0; k < 3 && k < count; ++k) out[k] = values[k];
      };
      three(aniso->prop_anisotropic_young.get(), E);
      three(aniso->prop_anisotropic_poisson.get(), nu);
      three(aniso->prop_anisotropic_shear.get(), G);
      if (const cprop_anisotropic_axes* ax = aniso->prop_anisotropic_axes.get()) {
        const double values[6] = {ax->ax, ax->ay, ax->az, ax->bx, ax->by, ax->bz};
        std::copy(values, values + 6, axes);
      }
      orthotropicElasticMatrix(E, nu, G, axes, C, &made, {kElasticAnisotropicLaw, -kKwOff}, normal, shellAxes,
                               planeLocal, s.localFrame, s.material);
      // C carries no plane stress keyword and is used for the stress. Under the thickness
      // iteration, Cp gets the plane stress keyword with s.rotationDofs as its plane flag;
      // otherwise Cp equals C.
      if (thicknessIteration) {
        orthotropicElasticMatrix(E, nu, G, axes, Cp, &made, {kElasticAnisotropicLaw, planeStressKeyword}, normal,
                                 shellAxes, s.rotationDofs, s.localFrame, s.material);
      } else {
        std::copy(C, C + 81, Cp);
      }
    } else if (m && m->prop_young_modulus.get()) {
      const double E = firstPropertyValue(m->prop_young_modulus.get(), s.element, state, 0.0);
      const double nu = firstPropertyValue(m->prop_poisson_ratio.get(), s.element, state, 0.0);
      // Values that follow the state through multipliers are judged where they are taken.
      if (const std::string problem = elasticConstantsProblem(E, nu); !problem.empty()) {
        logFormat("Error! Element %d, material %d: Young's modulus %g, Poisson's ratio %g at point %d; %s\n",
                  s.element, s.material, E, nu, s.point, problem.c_str());
        fatalExit(99);
      }
      isotropicElasticMatrix(E, nu, C, &made, {kElasticIsotropicLaw, -kKwOff}, normal, planeLocal, s.localFrame);
      if (thicknessIteration) {
        isotropicElasticMatrix(E, nu, Cp, &made, {kElasticIsotropicLaw, planeStressKeyword}, normal, s.rotationDofs,
                               s.localFrame);
      } else {
        std::copy(C, C + 81, Cp);
      }
    }

    // 9. The plastic correction: without a yield surface the point stays elastic.
    if (m && (m->prop_vonmises_yield.get() || m->prop_mohrcoulomb.get() || userPlasticity)) {
      lawNotAvailable("plasticity", s.material);
    }
    if (layout.hasGroup(kGroupDamage)) lawNotAvailable("damage", s.material);
    // With no plastic correction, every history value carries over unchanged from its old state.
    s.yieldValue = kNoYield;
    s.equivalentPlasticStrain = s.equivalentPlasticStrainOld;
    std::copy(s.backStressOld, s.backStressOld + 9, s.backStressNew);
    std::copy(s.creepStrainOld, s.creepStrainOld + 9, s.creepStrainNew);
    s.damage = s.damageOld;

    // 10. Stress evaluation for dEp = 0.
    double elasticStrain[9];
    for (int32_t i = 0; i < 9; ++i) {
      s.plasticStrainIncrement[i] = 0.0;
      s.elasticStrainIncrement[i] = s.strainIncrement[i];
      // The total form works from the total strain less the old plastic strain; the incremental
      // form works from the strain increment.
      elasticStrain[i] = s.totalStrainNew[i] - s.plasticStrainOld[i];
    }
    if (temperature >= 0) {
      for (int32_t i = 0; i < 9; ++i) {
        // Thermal strains are stored negated, so adding them removes the thermal expansion from
        // the strain that produces stress.
        if (stressForm == 1) {
          elasticStrain[i] += thermalCurrent[i];
        } else {
          s.elasticStrainIncrement[i] += thermalIncrement[i];
        }
      }
    }
    // The loop repeats only under the thickness iteration, and a non-zero return from
    // correctThicknessStress ends it. After kMaxStressPasses passes the last stress stands, and
    // stressPasses records the count.
    for (int32_t pass = 0; pass < kMaxStressPasses; ++pass) {
      ++s.stressPasses;
      if (stressForm == 1) {
        tensorContraction(C, elasticStrain, s.stressOut);
      } else {
        tensorContraction(C, s.elasticStrainIncrement, s.stressOut);
        // The incremental form adds the stress increment to the stress at the start of the step.
        for (int32_t i = 0; i < 9; ++i) s.stressOut[i] += s.stressIn[i];
      }
      if (!thicknessIteration) break;
      double Q[9];
      normalBlock(C, Q);
      if (correctThicknessStress(Q, s.strainIncrement, s.elasticStrainIncrement, s.totalStrainNew, elasticStrain,
                                 s.stressOut) != 0) {
        break;
      }
    }
  }

  // 12. User material.
  if (s.hyperelasticKind != 2 && userLawId >= 0) {
    // userLawId is set only when m is non-null, so m can be dereferenced here. For an id above 0
    // the routine is called after the built-in stress was written to stressOut.
    const cprop_user_matlaw* law = m->prop_user_matlaw.get();
    callUserMaterial(s.element, s.material, s.point, stressForm, static_cast<int32_t>(law->r_item_value.size()),
                     law->r_item_value.data(), s.coordinates, s.userVariablesOld, s.userVariablesCurrent, s.oldValues,
                     s.currentValues, s.totalStrainOld, s.strainIncrement, s.totalStrainNew, thermalIncrement,
                     s.stressIn, s.stressOut, s.oldDeformationGradient, s.deformationGradient, s.rotation,
                     s.tangent, &s.heatGeneration, s.rotationDofs ? 1 : 0, s.normal);
    // With id 0 the built-in stress evaluation did not run, so only the thermal increment is
    // folded into the elastic increment here. The Cp tangent is skipped.
    if (userLawId == 0) {
      if (temperature >= 0 && stressForm == 2) {
        for (int32_t i = 0; i < 9; ++i) s.elasticStrainIncrement[i] += thermalIncrement[i];
      }
      return;
    }
  }

  // 13. Tangent.
  for (int32_t i = 0; i < 3; ++i) {
    // Adds Cp in 6 x 6 symmetric form, using only pairs with i <= j and k <= l. The += keeps
    // whatever the user routine wrote into the tangent, which was zeroed before the law ran.
    for (int32_t j = i; j < 3; ++j) {
      for (int32_t k = 0; k < 3; ++k) {
        for (int32_t l = k; l < 3; ++l) {
          s.tangent[symmetricIndex(i, j) * 6 + symmetricIndex(k, l)] += Cp[tangentIndex(i, j, k, l)];
        }
      }
    }
  }
}

}  // namespace vorbix
