/*
 * Builds hyperelastic stress, tangent and volumetric stiffness at a point from a strain-energy
 * value alone. cauchyGreen turns the strain into C, hyperelasticEnergy or the user routine gives W
 * at C, and hyperelasticStressFromEnergy differences W over the upper triangle of C with a step
 * from differenceStep. hyperelasticTangent differences that stress over the strain with the same
 * step, and hyperelasticStress runs the two in turn. hyperelasticBulkStress is independent of the
 * energy: it forms an isotropic tensor from the law's moduli and the Poisson ratio.
 */
#include "elements/hyperelastic.h"

#include <algorithm>
#include <cmath>

#include "core/numerics/small_dense.h"
#include "elements/continuum_material.h"
#include "elements/elastic_matrices.h"
#include "libs/usrapp/usrapp16.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

constexpr double kSmallestVolume = 1e-15;  // smallest third invariant of C

// Right Cauchy-Green tensor of F = I + strain.
void cauchyGreen(const double* strain, double* C) {
  double F[9];
  // Indices 0, 4 and 8 (i % 4 == 0) are the diagonal of the row-by-row 3 x 3 array, so F = I +
  // strain.
  for (int32_t i = 0; i < 9; ++i) F[i] = strain[i] + (i % 4 == 0 ? 1.0 : 0.0);
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      double s = 0.0;
      // C_ij = sum over k of F_ki F_kj, which is F^T F.
      for (int32_t k = 0; k < 3; ++k) s += F[k * 3 + i] * F[k * 3 + j];
      C[i * 3 + j] = s;
    }
  }
}

// The difference step: 0.01 |strain| within [0.001, 0.01], shrunk with the smallest principal
// value of C below 1 (a compressed direction), where the energy changes fastest: the step stays
// a small part of every entry of C, so the stress keeps its accuracy at large stretches.
double differenceStep(const double* strain) {
  double norm = 0.0;
  for (int32_t i = 0; i < 9; ++i) norm += strain[i] * strain[i];
  double C[9], principal[3];
  cauchyGreen(strain, C);
  principalValues(C, principal);
  const double smallest = std::min({principal[0], principal[1], principal[2]});
  // Example: |strain| 0.5 gives 0.005, and a smallest principal value of 0.25 shrinks it to
  // 0.00125; |strain| 2 gives 0.02, clamped to 0.01. The second clamp keeps the factor within
  // [0.001, 1].
  return std::clamp(0.01 * std::sqrt(norm), 0.001, 0.01) * std::clamp(smallest, 1e-3, 1.0);
}

// The Poisson ratio at the point and the number of values the evaluation returned (0 without
// the property).
double poissonRatio(const cmaterial& material, int32_t element, const double* pointValues, double fallback,
                    int32_t* count) {
  *count = 0;
  const cprop_poisson_ratio* p = material.prop_poisson_ratio.get();
  if (p == nullptr) return fallback;
  double values[64];
  // The first evaluated value is the ratio; a failed evaluation or zero values falls back and
  // reports a count of 0.
  if (evaluateMaterialProperty(p, p->prop_multiplier, element, pointValues, values, count) == 0 || *count < 1) {
    *count = 0;
    return fallback;
  }
  return values[0];
}

double mooneyRivlinCoefficient(double c) { return isUnset(c) ? 0.0 : c; }

double userEnergy(const cmaterial& material, const HyperelasticContext& x, const double* C) {
  const cprop_user_hyperelasticity* user = material.prop_user_hyperelasticity.get();
  // Without user parameters the routine gets a count of 0 and a null parameter pointer.
  const int32_t count = user ? static_cast<int32_t>(user->r_item_value.size()) : 0;
  const double* parameters = count > 0 ? user->r_item_value.data() : nullptr;
  double energy = 0.0;
  usrprop_hyperelasticity(&x.element, &x.point, &x.stage, &x.iteration, &x.time, &x.stepIncrement, &count, parameters,
                          x.rotation, x.strainStart, x.strain, x.deformationGradientOld, x.deformationGradient,
                          x.oldValues, x.currentValues, x.userVariablesOld, x.userVariablesCurrent, C, &energy);
  return energy;
}

}  // namespace

double hyperelasticEnergy(const cmaterial& material, int32_t element, const double* pointValues, const double* C) {
  double invariants[3];
  tensorInvariants(C, invariants);
  double I3 = invariants[2];
  // A NaN volume invariant yields zero energy, so differences across it contribute nothing.
  if (std::isnan(I3)) return 0.0;
  // The floor keeps cbrt, sqrt and pow(J, -beta) finite for collapsed or inverted C.
  if (I3 < kSmallestVolume) I3 = kSmallestVolume;
  const double I1 = invariants[0], I2 = invariants[1];
  double W = 0.0;
  if (const cprop_mooney_rivlin* mr = material.prop_mooney_rivlin.get()) {
    const double r = std::cbrt(I3);
    // At C = I, I1 = I2 = 3 and I3 = 1, so a = b = 0 and every term vanishes.
    const double a = I1 / r - 3.0, b = I2 / (r * r) - 3.0;
    // Only c10 and c01 map an unset value to 0; the higher coefficients are used as stored.
    const double c[9] = {mooneyRivlinCoefficient(mr->c10), mooneyRivlinCoefficient(mr->c01), mr->c20, mr->c11,
                         mr->c02, mr->c30, mr->c21, mr->c12, mr->c03};
    const double terms[9] = {a, b, a * a, a * b, b * b, a * a * a, a * a * b, a * b * b, b * b * b};
    for (int32_t k = 0; k < 9; ++k) {
      if (c[k] != 0.0) W += c[k] * terms[k];
    }
  } else if (const cprop_blatz_ko* bk = material.prop_blatz_ko.get()) {
    const double mu = isUnset(bk->shear_modulus) ? 0.0 : bk->shear_modulus;
    int32_t count = 0;
    const double nu = poissonRatio(material, element, pointValues, 0.49, &count);
    const double J = std::sqrt(I3);
    // Example: nu = 0.49 gives beta = 0.98 / 0.02 = 49; when 1 - 2 nu is exactly 0, beta is taken
    // as -1.
    const double beta = (1.0 - 2.0 * nu) == 0.0 ? -1.0 : 2.0 * nu / (1.0 - 2.0 * nu);
    W = 0.5 * mu * ((I1 - 3.0) + (2.0 / beta) * (std::pow(J, -beta) - 1.0));
  }
  return std::max(W, 0.0);
}

void hyperelasticStressFromEnergy(const cmaterial& material, const HyperelasticContext& context,
                                  const double* pointValues, const double* strain, int32_t kind, double* S) {
  double C[9];
  cauchyGreen(strain, C);
  const double delta = differenceStep(strain);
  // kind 2 selects the user energy; every other kind uses the built-in law.
  const auto energy = [&](const double* c) {
    return kind == 2 ? userEnergy(material, context, c) : hyperelasticEnergy(material, context.element, pointValues, c);
  };
  for (int32_t j = 0; j < 3; ++j) {
    for (int32_t k = j; k < 3; ++k) {
      const double kept = C[j * 3 + k];
      // Only the (j, k) entry moves; its mirror (k, j) keeps its value.
      C[j * 3 + k] = kept + delta;
      const double plus = energy(C);
      C[j * 3 + k] = kept - delta;
      const double minus = energy(C);
      C[j * 3 + k] = kept;
      // S = 2 dW/dC and the central difference is (plus - minus) / (2 delta), so the factors of 2
      // cancel.
      S[j * 3 + k] = (plus - minus) / delta;
    }
  }
  // The lower triangle copies the upper one.
  S[3] = S[1];
  S[6] = S[2];
  S[7] = S[5];
}

void hyperelasticTangent(const cmaterial& material, const HyperelasticContext& context, const double* pointValues,
                         const double* strain, int32_t kind, double* T) {
  // The step is fixed from the unperturbed strain and reused for every perturbation, though each
  // stress call picks its own inner step.
  const double delta = differenceStep(strain);
  double eps[9];
  std::copy(strain, strain + 9, eps);
  for (int32_t j = 0; j < 3; ++j) {
    for (int32_t k = j; k < 3; ++k) {
      double plus[9], minus[9];
      const double kept = eps[j * 3 + k];
      eps[j * 3 + k] = kept + delta;
      hyperelasticStressFromEnergy(material, context, pointValues, eps, kind, plus);
      eps[j * 3 + k] = kept - delta;
      hyperelasticStressFromEnergy(material, context, pointValues, eps, kind, minus);
      eps[j * 3 + k] = kept;
      for (int32_t l = 0; l < 3; ++l) {
        for (int32_t m = l; m < 3; ++m) {
          double t = (plus[l * 3 + m] - minus[l * 3 + m]) / (2.0 * delta);
          // Only the diagonal derivative, dS_jk / d strain_jk, is clipped at zero.
          if (l == j && m == k) t = std::max(t, 0.0);
          T[tangentIndex(l, m, j, k)] = t;
          // Writing both orders means a later pair (j, k) overwrites the mirror written for an
          // earlier one.
          T[tangentIndex(j, k, l, m)] = t;
        }
      }
    }
  }
}

void hyperelasticStress(const cmaterial& material, const HyperelasticContext& context, const double* pointValues,
                        const double* strain, double* S, double* T, int32_t tangentWanted, int32_t* made,
                        int32_t kind) {
  *made = 1;
  hyperelasticStressFromEnergy(material, context, pointValues, strain, kind, S);
  // T is touched only when tangentWanted is positive.
  if (tangentWanted > 0) hyperelasticTangent(material, context, pointValues, strain, kind, T);
}

void hyperelasticBulkStress(const cmaterial& material, const HyperelasticContext& context, const double* pointValues,
                            const double* strain, double* Cv, bool planeStress, int32_t kind) {
  double C[9];
  cauchyGreen(strain, C);
  // The determinant of C is floored like the invariant in hyperelasticEnergy.
  const double I3 = std::max(determinant(C, 3), kSmallestVolume);
  const double J = std::sqrt(I3);
  int32_t count = 0;
  double nu = poissonRatio(material, context.element, pointValues, 0.48, &count);
  double Ev = 0.0;
  if (kind == 2) {
    const cprop_user_hyperelasticity* user = material.prop_user_hyperelasticity.get();
    if (user != nullptr && !user->r_item_value.empty()) {
      double K = 0.0;
      usrprop_hyperelastic_bulk(&context.element, &context.point, &context.stage, &context.iteration, &context.time,
                                &context.stepIncrement, context.rotation, context.strainStart, context.strain,
                                context.deformationGradientOld, context.deformationGradient, &nu, &count,
                                user->r_item_value.data(), &K);
      // Young's modulus from the user bulk modulus, E = 3 K (1 - 2 nu).
      Ev = 3.0 * K * (1.0 - 2.0 * nu);
    }
  } else if (const cprop_mooney_rivlin* mr = material.prop_mooney_rivlin.get()) {
    // E = 2 G (1 + nu) with G = 2 (c10 + c01).
    Ev = 4.0 * (mooneyRivlinCoefficient(mr->c10) + mooneyRivlinCoefficient(mr->c01)) * (1.0 + nu);
  } else if (const cprop_blatz_ko* bk = material.prop_blatz_ko.get()) {
    Ev = 2.0 * (isUnset(bk->shear_modulus) ? 0.0 : bk->shear_modulus) * (1.0 + nu);
  }
  // At J = 1, ln J = 0, so Ev is 0 and the return below leaves Cv untouched; the tensor grows as
  // the volume departs from its reference.
  Ev *= std::fabs(std::log(J) / J);
  if (Ev == 0.0) return;
  double D[36] = {};
  // d is lambda + 2G and e is lambda; the direct block fills rows 0 to 2 and the shear moduli the
  // diagonal of rows 3 to 5.
  const double d = (1.0 - nu) * Ev / ((1.0 - 2.0 * nu) * (1.0 + nu));
  const double e = d * nu / (1.0 - nu);
  const double G = Ev / (2.0 * (1.0 + nu));
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) D[i * 6 + j] = i == j ? d : e;
    D[(3 + i) * 6 + 3 + i] = G;
  }
  // The 6 x 6 Voigt matrix is condensed first and then passed to expandVoigtMatrix to write Cv.
  if (planeStress) condensePlaneStress(D);
  expandVoigtMatrix(D, Cv);
}

}  // namespace vorbix
