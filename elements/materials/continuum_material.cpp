#include "elements/materials/continuum_material.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/elastic_constants.h"
#include "analysis_data/user_subroutines.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "core/text.h"
#include "elements/common/element_context.h"
#include "elements/materials/creep.h"
#include "elements/materials/damage.h"
#include "elements/materials/elastic_matrices.h"
#include "elements/materials/hyperelastic.h"
#include "elements/materials/material_routes.h"
#include "elements/materials/plasticity.h"
#include "elements/materials/point_state_view.h"
#include "elements/simd/double_pair.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

constexpr int32_t kMaxStressPasses = 1000;

// Copies count doubles (count a multiple of 2 plus at most 1) two at a time.
template <int32_t count>
void copyValues(const double* from, double* to) {
#pragma GCC unroll 18
  for (int32_t i = 0; i + 1 < count; i += 2) storePair(to + i, loadPair(from + i));
  if constexpr (count % 2 != 0) to[count - 1] = from[count - 1];
}

const csystem* runSystem() {
  const cfeamodel* model = analysisLayout().model;
  return model ? model->system.get() : nullptr;
}

int32_t systemOption(int32_t value) { return isUnset(value) ? 0 : value; }

void tensorContraction(const double* C, const double* e, double* s) {
  for (int32_t ij = 0; ij < 9; ++ij) {
    double sum = 0.0;
    for (int32_t kl = 0; kl < 9; ++kl) sum += C[ij * 9 + kl] * e[kl];
    s[ij] = sum;
  }
}

// The entries of a tensor that are not exactly 0, row by row. isotropicPattern: exactly the
// entries of an isotropic law with E and nu not 0 (normal rows xx, yy, zz on the three normal
// columns, each shear row on its own pair ij and ji).
struct TensorTerms {
  int8_t count[9] = {};
  int8_t column[9][9] = {};
  bool isotropicPattern = false;
};

// Columns of the isotropic pattern for each row ij (-1 ends a row of two).
constexpr int8_t kIsotropicColumns[9][3] = {{0, 4, 8}, {1, 3, -1}, {2, 6, -1}, {1, 3, -1}, {0, 4, 8},
                                            {5, 7, -1}, {2, 6, -1}, {5, 7, -1}, {0, 4, 8}};

TensorTerms tensorTerms(const double* C) {
  TensorTerms terms;
  for (int32_t ij = 0; ij < 9; ++ij) {
    for (int32_t kl = 0; kl < 9; ++kl) {
      if (C[ij * 9 + kl] != 0.0) terms.column[ij][terms.count[ij]++] = static_cast<int8_t>(kl);
    }
  }
  terms.isotropicPattern = true;
  for (int32_t ij = 0; ij < 9; ++ij) {
    const int32_t count = kIsotropicColumns[ij][2] < 0 ? 2 : 3;
    if (terms.count[ij] != count) terms.isotropicPattern = false;
    for (int32_t q = 0; q < count && q < terms.count[ij]; ++q) {
      if (terms.column[ij][q] != kIsotropicColumns[ij][q]) terms.isotropicPattern = false;
    }
  }
  return terms;
}

// The same sums without the zero entries of C (a sum that starts at +0 is the same without a
// product with an exact zero). The isotropic pattern is written out: the same terms in the same
// order.
void tensorContraction(const double* C, const TensorTerms& terms, const double* e, double* s) {
  if (terms.isotropicPattern) {
    const auto three = [&](int32_t ij) {
      const double* row = C + ij * 9;
      double sum = 0.0;
      sum += row[0] * e[0];
      sum += row[4] * e[4];
      sum += row[8] * e[8];
      s[ij] = sum;
    };
    const auto two = [&](int32_t ij, int32_t a, int32_t b) {
      const double* row = C + ij * 9;
      double sum = 0.0;
      sum += row[a] * e[a];
      sum += row[b] * e[b];
      s[ij] = sum;
    };
    three(0);
    two(1, 1, 3);
    two(2, 2, 6);
    two(3, 1, 3);
    three(4);
    two(5, 5, 7);
    two(6, 2, 6);
    two(7, 5, 7);
    three(8);
    return;
  }
  for (int32_t ij = 0; ij < 9; ++ij) {
    double sum = 0.0;
    for (int32_t q = 0; q < terms.count[ij]; ++q) {
      const int32_t kl = terms.column[ij][q];
      sum += C[ij * 9 + kl] * e[kl];
    }
    s[ij] = sum;
  }
}

// The 3 x 3 normal block (ii, jj) of a tangent tensor.
void normalBlock(const double* C, double* Q) {
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) Q[i * 3 + j] = C[tangentIndex(i, i, j, j)];
  }
}

constexpr double kZeroTensor[9] = {};

// The stress of the point for a plastic strain increment (steps 10.1 to 10.3 of the update):
// the elastic strains, the stress of the elastic law, and the thickness correction of a
// plane-stress point.
class StressEvaluation final : public PlasticTrialStress {
 public:
  MaterialPointState* s = nullptr;
  const double* C = nullptr;  // the elastic tangent tensor of the stress
  const TensorTerms* terms = nullptr;  // its entries that are not 0, when known
  int32_t stressForm = 2;
  bool thicknessIteration = false;
  bool thermal = false;
  const double* thermalCurrent = nullptr;
  const double* thermalIncrement = nullptr;
  bool damage = false;             // the layout keeps the damage variable
  bool damageScalesNormal = false;  // and the system's plane-stress option is on
  // The hyperelastic law (kind 1 or 2; 0 none), its point context and the tangent it fills
  // (81 values; null while only the stress is wanted).
  int32_t hyperelasticKind = 0;
  const HyperelasticContext* hyperelastic = nullptr;
  double* H = nullptr;
  int32_t passes = 0;

  void evaluate(const double* dEp) override {
    MaterialPointState& t = *s;
    double elasticStrain[9];
    // Entry by entry, two at a time.
    for (int32_t i = 0; i < 8; i += 2) {
      const DoublePair plastic = loadPair(dEp + i);
      storePair(t.plasticStrainIncrement + i, plastic);
      storePair(t.elasticStrainIncrement + i, loadPair(t.strainIncrement + i) - plastic);
      storePair(elasticStrain + i, loadPair(t.totalStrainNew + i) - loadPair(t.plasticStrainOld + i) - plastic);
    }
    t.plasticStrainIncrement[8] = dEp[8];
    t.elasticStrainIncrement[8] = t.strainIncrement[8] - dEp[8];
    elasticStrain[8] = t.totalStrainNew[8] - t.plasticStrainOld[8] - dEp[8];
    if (thermal) {
      for (int32_t i = 0; i < 9; ++i) {
        if (stressForm == 1) {
          elasticStrain[i] += thermalCurrent[i];
        } else {
          t.elasticStrainIncrement[i] += thermalIncrement[i];
        }
      }
    }
    for (int32_t pass = 0; pass < kMaxStressPasses; ++pass) {
      ++passes;
      if (stressForm == 1) {
        if (terms != nullptr) {
          tensorContraction(C, *terms, elasticStrain, t.stressOut);
        } else {
          tensorContraction(C, elasticStrain, t.stressOut);
        }
      } else {
        if (terms != nullptr) {
          tensorContraction(C, *terms, t.elasticStrainIncrement, t.stressOut);
        } else {
          tensorContraction(C, t.elasticStrainIncrement, t.stressOut);
        }
        for (int32_t i = 0; i < 9; ++i) t.stressOut[i] += t.stressIn[i];
      }
      double Q[9] = {};
      if (thicknessIteration) normalBlock(C, Q);
      if (hyperelasticKind != 0) addHyperelasticStress(t, elasticStrain, Q);
      if (damage) {
        t.damage = evaluateDamageLaw(t.material, elasticStrain, t.stressOut, t.damageOld);
        const double intact = 1.0 - t.damage;
        for (double& v : t.stressOut) v *= intact;
        if (damageScalesNormal) {
          for (double& v : Q) v *= intact;
        }
      }
      if (!thicknessIteration) break;
      if (correctThicknessStress(Q, t.strainIncrement, t.elasticStrainIncrement, t.totalStrainNew, elasticStrain,
                                 t.stressOut) != 0) {
        break;
      }
    }
  }

 private:
  // The hyperelastic stress at the elastic strain (total form) or its change from the start of
  // the step (incremental form) added to the stress; the normal block of its tangent to Q.
  void addHyperelasticStress(MaterialPointState& t, const double* elasticStrain, double* Q) {
    const cmaterial& m = *t.materialData;
    double S[9], T[81] = {};
    double* tangent = H ? H : T;
    const bool tangentWanted = H != nullptr || thicknessIteration;
    int32_t made = 0;
    hyperelasticStress(m, *hyperelastic, t.currentValues, elasticStrain, S, tangent, tangentWanted ? 1 : 0, &made,
                       hyperelasticKind);
    if (stressForm != 1) {
      double start[9], S0[9];
      for (int32_t i = 0; i < 9; ++i) start[i] = t.totalStrainOld[i] - t.plasticStrainOld[i];
      hyperelasticStress(m, *hyperelastic, t.oldValues, start, S0, T, 0, &made, hyperelasticKind);
      for (int32_t i = 0; i < 9; ++i) S[i] -= S0[i];
    }
    for (int32_t i = 0; i < 9; ++i) t.stressOut[i] += S[i];
    if (thicknessIteration) {
      // d sigma_ii / d eps_jj: the spatial tangent acts on the rate d_jj = d eps_jj / (1 + eps_jj).
      for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = 0; j < 3; ++j) Q[i * 3 + j] += tangent[tangentIndex(i, i, j, j)] / (1.0 + elasticStrain[j * 4]);
      }
    }
  }
};

// The isotropic elasticity tensor of the last E and nu a thread evaluated (compared bit for bit).
struct IsotropicTensorCache {
  bool valid = false;
  uint64_t E = 0, nu = 0;
  int32_t made = 0;
  double C[81] = {};
  TensorTerms terms;
  // The point tangent of the plain elastic update with this law: +0 + (+0 + C), as the general
  // update sums it (its H is 0 there).
  double tangent[36] = {};

  static uint64_t bits(double v) {
    uint64_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
  }
  bool holds(double young, double poisson) const { return valid && E == bits(young) && nu == bits(poisson); }
  void keep(double young, double poisson, int32_t madeFlag) {
    E = bits(young);
    nu = bits(poisson);
    made = madeFlag;
    terms = tensorTerms(C);
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = i; j < 3; ++j) {
        for (int32_t k = 0; k < 3; ++k) {
          for (int32_t l = k; l < 3; ++l) {
            double entry = 0.0;
            entry += 0.0 + C[tangentIndex(i, j, k, l)];
            tangent[symmetricIndex(i, j) * 6 + symmetricIndex(k, l)] = entry;
          }
        }
      }
    }
    valid = true;
  }
};

// For each entry (symmetricIndex(i, j), symmetricIndex(k, l)) of the 6 x 6 point tangent, i <= j,
// k <= l, its place tangentIndex(i, j, k, l) in the 81-value tensor.
constexpr std::array<int8_t, 36> kPointTangentSource = [] {
  std::array<int8_t, 36> source{};
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = i; j < 3; ++j) {
      for (int32_t k = 0; k < 3; ++k) {
        for (int32_t l = k; l < 3; ++l) {
          source[static_cast<std::size_t>(symmetricIndex(i, j) * 6 + symmetricIndex(k, l))] =
              static_cast<int8_t>(tangentIndex(i, j, k, l));
        }
      }
    }
  }
  return source;
}();

// The thread's isotropic three-dimensional law for E and nu (rebuilt when they change).
IsotropicTensorCache& threadIsotropicTensor() {
  thread_local IsotropicTensorCache isotropicTensor;
  return isotropicTensor;
}

const IsotropicTensorCache& isotropicTensorOf(double E, double nu, const double* normal, bool localFrame) {
  IsotropicTensorCache& isotropicTensor = threadIsotropicTensor();
  if (!isotropicTensor.holds(E, nu)) {
    std::fill(isotropicTensor.C, isotropicTensor.C + 81, 0.0);
    int32_t kept = 0;
    isotropicElasticMatrix(E, nu, isotropicTensor.C, &kept, {kElasticIsotropicLaw, -kKwOff}, normal, false,
                           localFrame);
    isotropicTensor.keep(E, nu, kept);
  }
  return isotropicTensor;
}

}  // namespace

void orthotropicElasticMatrix(const cmaterial& material, double* tensor81) {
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
  const double normal[3] = {0.0, 0.0, 1.0};
  const double shellAxes[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
  orthotropicElasticMatrix(E, nu, G, axes, tensor81, &made, {kElasticAnisotropicLaw, -kKwOff}, normal, shellAxes,
                           false, false);
}

namespace {

// Young's modulus and Poisson's ratio of an isotropic point, judged where they are taken (through
// multipliers they may follow the state).
// The thread's isotropic law holds only constants that passed.
void isotropicConstants(const MaterialPointState& s, const double* state, double& E, double& nu) {
  const cmaterial* m = s.materialData;
  E = firstPropertyValue(m->prop_young_modulus.get(), s.element, state, 0.0);
  nu = firstPropertyValue(m->prop_poisson_ratio.get(), s.element, state, 0.0);
  if (threadIsotropicTensor().holds(E, nu)) return;
  if (const std::string problem = elasticConstantsProblem(E, nu); !problem.empty()) {
    logFormat("Error! Element %d, material %d: Young's modulus %g, Poisson's ratio %g at point %d; %s\n", s.element,
              s.material, E, nu, s.point, problem.c_str());
    fatalExit(99);
  }
}

// What the steps of a point's update after its law data take from the steps before.
struct PointUpdateSetting {
  int32_t stressForm = 2;  // 1 total, 2 incremental
  int32_t planeStressOption = 0;
  bool thicknessIteration = false;
  KeywordCode planeStressKeyword = 0;
  bool planeLocal = false;
  int32_t temperature = -1;  // the temperature group's first value, -1 without it
  const double* thermalCurrent = nullptr;  // 9, the thermal strains (stored with a negative sign)
  const double* thermalIncrement = nullptr;
  bool userPlasticity = false;
  int32_t creepLawCode = 0;
};

// 3. The thermal strains of a point with a temperature (stored with a negative sign): current, old
// and their increment, 9 each (left 0 without an expansion).
void thermalStrains(const MaterialPointState& s, const double* state, int32_t temperature, bool planeStrainThermal,
                    double* thermalCurrent, double* thermalOld, double* thermalIncrement) {
  const cmaterial* m = s.materialData;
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
    // The expansion tensor in global axes, shear terms included when the frame is turned.
    for (int32_t i = 0; i < 9; ++i) {
      thermalCurrent[i] = -(T - Tref) * P[i];
      thermalOld[i] = -(T0 - Tref) * P[i];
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
    for (double* e : {thermalCurrent, thermalOld}) {
      e[0] += f1 * e[8];
      e[4] += f2 * e[8];
      e[8] = 0.0;
    }
  }
  for (int32_t i = 0; i < 9; ++i) thermalIncrement[i] = thermalCurrent[i] - thermalOld[i];
  if (planeStrainThermal) thermalIncrement[8] = 0.0;
}

// A plain isotropic elastic point of a three-dimensional law: the stress of the thread's law at
// the elastic strain and the law as tangent.
void updateIsotropicElasticPoint(MaterialPointState& s, const double* state, int32_t stressForm, int32_t temperature,
                                 const double* thermalCurrent, const double* thermalIncrement) {
  double E = 0.0, nu = 0.0;
  isotropicConstants(s, state, E, nu);
  const double zeroNormal[3] = {0.0, 0.0, 1.0};
  const IsotropicTensorCache& law = isotropicTensorOf(E, nu, s.normal ? s.normal : zeroNormal, s.localFrame);
  s.yieldValue = kNoYieldValue;
  s.equivalentPlasticStrain = s.equivalentPlasticStrainOld;
  copyValues<9>(s.backStressOld, s.backStressNew);
  copyValues<9>(s.creepStrainOld, s.creepStrainNew);
  s.damage = s.damageOld;
  StressEvaluation evaluation;
  evaluation.s = &s;
  evaluation.C = law.C;
  evaluation.terms = &law.terms;
  evaluation.stressForm = stressForm;
  evaluation.thermal = temperature >= 0;
  evaluation.thermalCurrent = thermalCurrent;
  evaluation.thermalIncrement = thermalIncrement;
  evaluation.evaluate(kZeroTensor);
  s.stressPasses = evaluation.passes;
  copyValues<36>(law.tangent, s.tangent);
}

// The elastic law of a point and what its plastic correction reads of it.
struct ElasticLaw {
  const TensorTerms* elasticTerms = nullptr;  // the entries of C that are not 0, when known
  bool isotropic = false;
  double youngModulus = 0.0, poissonRatio = 0.0;
  HyperelasticContext hyperelastic;
};

// 7. The elastic law: C of the stress, C' (Cp) of the tangent (81 each).
void elasticLaw(const MaterialPointState& s, const double* state, const PointUpdateSetting& setting, double (&C)[81],
                double (&Cp)[81], ElasticLaw& law) {
  const cmaterial* m = s.materialData;
  const bool thicknessIteration = setting.thicknessIteration;
  const KeywordCode planeStressKeyword = setting.planeStressKeyword;
  const bool planeLocal = setting.planeLocal;
  const TensorTerms*& elasticTerms = law.elasticTerms;
  bool& isotropic = law.isotropic;
  double& youngModulus = law.youngModulus;
  double& poissonRatio = law.poissonRatio;
  HyperelasticContext& hyperelastic = law.hyperelastic;
  int32_t made = 0;
  const double zeroNormal[3] = {0.0, 0.0, 1.0};
  const double* normal = s.normal ? s.normal : zeroNormal;
  const double noAxes[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
  const double* shellAxes = s.shellAxes ? s.shellAxes : noAxes;
  if (s.hyperelasticKind != 0 && m) {
    // The law holds its volumetric part: C and C' stay zero.
    hyperelastic = hyperelasticContext(s);
  } else if (m && m->mat_aniso_stress.get()) {
    const cmat_aniso_stress* aniso = m->mat_aniso_stress.get();
    double E[3] = {}, nu[3] = {}, G[3] = {}, axes[6] = {};
    const auto three = [&](const auto* property, double* out) {
      if (!property) return;
      double values[64];
      int32_t count = 0;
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
    if (thicknessIteration) {
      orthotropicElasticMatrix(E, nu, G, axes, Cp, &made, {kElasticAnisotropicLaw, planeStressKeyword}, normal,
                               shellAxes, s.rotationDofs, s.localFrame, s.material);
    } else {
      std::copy(C, C + 81, Cp);
    }
  } else if (m && m->prop_young_modulus.get()) {
    double E = 0.0, nu = 0.0;
    isotropicConstants(s, state, E, nu);
    isotropic = true;
    youngModulus = E;
    poissonRatio = nu;
    if (planeLocal) {
      isotropicElasticMatrix(E, nu, C, &made, {kElasticIsotropicLaw, -kKwOff}, normal, planeLocal, s.localFrame);
    } else {
      // The three-dimensional law depends on E and nu alone: the tensor of the previous point
      // with the same two values is copied.
      const IsotropicTensorCache& isotropicTensor = isotropicTensorOf(E, nu, normal, s.localFrame);
      std::copy(isotropicTensor.C, isotropicTensor.C + 81, C);
      made = isotropicTensor.made;
      elasticTerms = &isotropicTensor.terms;
    }
    if (thicknessIteration) {
      isotropicElasticMatrix(E, nu, Cp, &made, {kElasticIsotropicLaw, planeStressKeyword}, normal, s.rotationDofs,
                             s.localFrame);
    } else {
      std::copy(C, C + 81, Cp);
    }
  }
}

// 6 to 11. A point with a law of its own (every law but the user law alone): its elastic law,
// hardening and yield data, then the creep route or the plastic correction. C, Cp and H (81 each,
// 0 on entry): the elastic law of the stress, and the tangent's elastic and hyperelastic parts.
void updateLawPoint(MaterialPointState& s, const double* state, const PointUpdateSetting& setting, double (&C)[81],
                    double (&Cp)[81], double (&H)[81]) {
  const ElementPassLayout& layout = *s.layout;
  const cmaterial* m = s.materialData;
  const AnalysisLayout& a = analysisLayout();
  const int32_t stressForm = setting.stressForm;
  const int32_t planeStressOption = setting.planeStressOption;
  const bool thicknessIteration = setting.thicknessIteration;
  const int32_t temperature = setting.temperature;
  const double* thermalCurrent = setting.thermalCurrent;
  const double* thermalIncrement = setting.thermalIncrement;
  const bool userPlasticity = setting.userPlasticity;
  int32_t creepLawCode = setting.creepLawCode;

  // 6. Law selection of the creep route.
  if (m && m->mat_creep.get() && m->mat_creep->prop_visco_powercreep.get()) creepLawCode = 3;

  // 7. Elastic law.
  ElasticLaw law;
  elasticLaw(s, state, setting, C, Cp, law);
  const TensorTerms* elasticTerms = law.elasticTerms;
  const bool isotropic = law.isotropic;
  const double youngModulus = law.youngModulus, poissonRatio = law.poissonRatio;
  HyperelasticContext& hyperelastic = law.hyperelastic;

  // 8. Hardening constants and the yield data.
  PlasticityInput plastic = plasticityInput(s, userPlasticity, state);
  const bool keepsEquivalentPlasticStrain = layout.hasGroup(kGroupEquivalentPlasticStrain);
  const bool keepsBackStress = layout.hasGroup(kGroupBackStress);
  const bool damageGroup = layout.hasGroup(kGroupDamage);
  s.yieldValue = kNoYieldValue;
  s.equivalentPlasticStrain = s.equivalentPlasticStrainOld;
  std::copy(s.backStressOld, s.backStressOld + 9, s.backStressNew);
  std::copy(s.creepStrainOld, s.creepStrainOld + 9, s.creepStrainNew);
  s.damage = s.damageOld;

  // 11. The creep route.
  if (creepLawCode >= 3) {
    integrateCreepRoute(s, creepLawCode, temperature, thicknessIteration, keepsEquivalentPlasticStrain,
                        keepsBackStress, thermalIncrement, Cp);
    std::fill(H, H + 81, 0.0);
  } else {
    // 9 and 10. The plastic correction through the stress evaluation.
    StressEvaluation evaluation;
    evaluation.C = C;
    evaluation.terms = elasticTerms;
    evaluation.stressForm = stressForm;
    evaluation.thicknessIteration = thicknessIteration;
    evaluation.thermal = temperature >= 0;
    evaluation.thermalCurrent = thermalCurrent;
    evaluation.thermalIncrement = thermalIncrement;
    evaluation.damage = damageGroup;
    evaluation.damageScalesNormal = planeStressOption > 0;
    evaluation.hyperelasticKind = m ? s.hyperelasticKind : 0;
    evaluation.hyperelastic = &hyperelastic;
    evaluation.H = H;
    // A law whose stress is linear in the plastic strain with the isotropic C: the von Mises
    // return has its tangent in closed form and Mohr-Coulomb its return.
    const bool plainIsotropic = isotropic && !thicknessIteration && s.hyperelasticKind == 0 && !damageGroup;
    const double hardeningModulus =
        (plastic.isotropicHardening ? (1.0 - plastic.kinematicFraction) * plastic.hardening : 0.0) +
        (keepsBackStress ? plastic.kinematicFraction * plastic.hardening : 0.0);
    const bool mohrCoulombClosedForm = plastic.mohrCoulomb && !plastic.vonMises && !plastic.user && plainIsotropic &&
                                       (!keepsBackStress || plastic.kinematicFraction * plastic.hardening == 0.0);
    const bool twoTrials = layout.hasGroup(kGroupTwoTrialCorrection);
    const auto inelastic = [&](MaterialPointState& t) {
      evaluation.s = &t;
      evaluation.passes = 0;
      PlasticityInput in = plastic;
      in.totalStrainOld = t.totalStrainOld;
      in.plasticStrainOld = t.plasticStrainOld;
      in.strainIncrement = t.strainIncrement;
      if (!in.anySurface()) {
        evaluation.evaluate(kZeroTensor);
        return PlasticCorrection{};
      }
      if (mohrCoulombClosedForm) {
        return returnToMohrCoulomb(t, in, evaluation, youngModulus / (2.0 * (1.0 + poissonRatio)),
                                   youngModulus * poissonRatio / ((1.0 + poissonRatio) * (1.0 - 2.0 * poissonRatio)),
                                   keepsEquivalentPlasticStrain, keepsBackStress);
      }
      return correctPlasticStrain(t, in, evaluation, keepsEquivalentPlasticStrain, keepsBackStress, twoTrials);
    };
    // start: the state before the update, for a numerical tangent (copied only for a point with
    // a yield surface, the only one that can flow).
    const auto update = [&](const MaterialPointState* start) {
      const PlasticCorrection correction = inelastic(s);
      s.stressPasses = evaluation.passes;
      // The perturbed updates of a numerical tangent need no hyperelastic tangent of their own.
      evaluation.H = nullptr;
      // The tangent of the return replaces the elastic one from the second iteration of a step
      // on. The first iterate comes from the step's predictor, which continues the last step's
      // loading: after a load reversal it lies on the old plastic branch, and the softer tangent
      // would send Newton's method to the far side of the elastic range it should come back to.
      if (correction.plastic && a.newtonIteration > 1) {
        if (correction.singleVonMisesFlow && plainIsotropic) {
          vonMisesConsistentTangent(youngModulus, poissonRatio, hardeningModulus, correction, Cp);
        } else {
          numericalTangent(*start, inelastic, Cp);
        }
        std::fill(H, H + 81, 0.0);  // the differences hold the hyperelastic part already
      } else if (damageGroup) {
        // The damaged point's elastic stiffness.
        for (double& v : Cp) v *= 1.0 - s.damage;
        for (double& v : H) v *= 1.0 - s.damage;
      }
      // The plane-stress option: the hyperelastic tangent with its thickness direction
      // condensed, as the elastic laws give theirs.
      if (s.hyperelasticKind != 0 && thicknessIteration && !s.localFrame) condensePlaneStressTensor(H);
    };
    if (plastic.anySurface()) {
      const MaterialPointState start = s;
      update(&start);
    } else {
      update(nullptr);
    }
  }
}

void updatePoint(MaterialPointState& s, bool elasticShortcut) {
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
  if (m && m->prop_user_initdata.get()) {
    stressForm = s.formulation == -kKwUpdatedLagrangian ? 1 : 2;
  } else if (s.hyperelasticKind != 0 && s.formulation != -kKwUpdatedLagrangian) {
    // A hyperelastic stress is a function of the current strain, which the linear and the total
    // Lagrangian kinematics give whole whether the layout keeps it or not.
    stressForm = 1;
  } else if (s.formulation == -kKwLinear || s.formulation == -kKwTotalLagrangian || s.hyperelasticKind != 0) {
    stressForm = a.switchOn(kGroupTotalStrain) != 0 ? 1 : 2;
  }

  // 2. System options.
  if (axisymmetric > 0 && planeStressOption > 0) {
    logMessage("Error! Axisymmetric geometry and plane stress material!\n");
    fatalExit(99);
  }
  const bool thicknessIteration = (axisymmetric <= 0 && planeStressOption > 0) || s.localFrame;
  const KeywordCode planeStressKeyword = planeStressOption > 0 ? -kKwOn : -kKwOff;
  const bool planeLocal = s.rotationDofs && !s.localFrame;
  const bool planeStrainThermal = !thicknessIteration && layout.dimension == 2 && axisymmetric <= 0;

  // 3. Thermal strains (stored with a negative sign).
  double thermalCurrent[9] = {}, thermalOld[9] = {}, thermalIncrement[9] = {};
  const int32_t temperature = layout.groupStart(kGroupTemperature);
  if (temperature >= 0 && m) {
    thermalStrains(s, state, temperature, planeStrainThermal, thermalCurrent, thermalOld, thermalIncrement);
  }

  // 4. Law data.
  int32_t userLawId = -1;
  int32_t creepLawCode = 0;
  bool userPlasticity = false;
  if (m && s.hyperelasticKind != 2) {
    const cprop_user_matlaw* law = m->prop_user_matlaw.get();
    if (law && !law->r_item_value.empty()) {
      userLawId = static_cast<int32_t>(law->r_item_value[0]);
    } else if (m->prop_user_plasticity.get()) {
      userPlasticity = true;
    } else if (m->mat_creep.get() && m->mat_creep->prop_user_viscoplasticity.get()) {
      creepLawCode = 10;
    }
  }

  // A plain isotropic elastic point of a three-dimensional law (no yield surface, hardening, creep,
  // damage, user or hyperelastic law, plane stress or plane frame): the steps below reduce to the
  // stress of the law at the elastic strain and the law as tangent; the thread's law is used in
  // place and its tangent taken as summed when the law was built.
  if (elasticShortcut && m && userLawId < 0 && !userPlasticity && creepLawCode == 0 && s.hyperelasticKind == 0 &&
      !thicknessIteration && !planeLocal && m->prop_young_modulus.get() && !m->mat_aniso_stress.get() &&
      !m->mat_creep.get() && !m->prop_vonmises_yield.get() && !m->prop_isotropic_hardening.get() &&
      !m->prop_kinematic_hardening.get() && !m->prop_mohrcoulomb.get() && !layout.hasGroup(kGroupDamage)) {
    updateIsotropicElasticPoint(s, state, stressForm, temperature, thermalCurrent, thermalIncrement);
    return;
  }

  // C is the elastic law of the stress, C' the one of the tangent (condensed under plane stress).
  double C[81] = {}, Cp[81] = {}, H[81] = {};
  std::fill(s.tangent, s.tangent + 36, 0.0);
  if (userLawId != 0) {
    PointUpdateSetting setting;
    setting.stressForm = stressForm;
    setting.planeStressOption = planeStressOption;
    setting.thicknessIteration = thicknessIteration;
    setting.planeStressKeyword = planeStressKeyword;
    setting.planeLocal = planeLocal;
    setting.temperature = temperature;
    setting.thermalCurrent = thermalCurrent;
    setting.thermalIncrement = thermalIncrement;
    setting.userPlasticity = userPlasticity;
    setting.creepLawCode = creepLawCode;
    updateLawPoint(s, state, setting, C, Cp, H);
  }

  // 12. User material.
  if (s.hyperelasticKind != 2 && userLawId >= 0) {
    const cprop_user_matlaw* law = m->prop_user_matlaw.get();
    callUserMaterial(s.element, s.material, s.point, stressForm, static_cast<int32_t>(law->r_item_value.size()),
                     law->r_item_value.data(), s.coordinates, s.userVariablesOld, s.userVariablesCurrent, s.oldValues,
                     s.currentValues, s.totalStrainOld, s.strainIncrement, s.totalStrainNew, thermalIncrement,
                     s.stressIn, s.stressOut, s.oldDeformationGradient, s.deformationGradient, s.rotation,
                     s.tangent, &s.heatGeneration, s.rotationDofs ? 1 : 0, s.normal);
    if (userLawId == 0) {
      if (temperature >= 0 && stressForm == 2) {
        for (int32_t i = 0; i < 9; ++i) s.elasticStrainIncrement[i] += thermalIncrement[i];
      }
      return;
    }
  }

  // 13. Tangent.
  for (int32_t entry = 0; entry < 36; ++entry) {
    const int32_t from = kPointTangentSource[static_cast<std::size_t>(entry)];
    s.tangent[entry] += H[from] + Cp[from];
  }
}

}  // namespace

void updateContinuumMaterial(MaterialPointState& state) { updatePoint(state, true); }

void updateContinuumMaterialGeneral(MaterialPointState& state) { updatePoint(state, false); }

}  // namespace vorbix
