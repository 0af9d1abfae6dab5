#include "elements/materials/hyperelastic.h"

#include <algorithm>
#include <cmath>

#include "core/numerics/small_dense.h"
#include "elements/common/property_evaluation.h"
#include "elements/materials/elastic_matrices.h"
#include "libs/usrapp/usrapp16.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

constexpr double kSmallestVolume = 1e-15;  // smallest third invariant of C
constexpr double kLargestPoisson = 0.4999;  // of the volumetric energy's bulk modulus
// Central-difference steps of the user energy, parts of the smallest principal value of C: the
// stress from the energy, the material tangent from the stress.
constexpr double kStressStep = 1e-4;
constexpr double kTangentStep = 1e-3;

constexpr double kIdentity[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};

// An energy as a function of the invariants (I1, I2, I3) of C: its value, its first derivatives
// and its second derivatives.
struct InvariantEnergy {
  double W = 0.0;
  double d[3] = {};
  double dd[3][3] = {};
};

// Right Cauchy-Green tensor of F.
void rightCauchyGreen(const double* F, double* C) {
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int32_t k = 0; k < 3; ++k) s += F[k * 3 + i] * F[k * 3 + j];
      C[i * 3 + j] = s;
    }
  }
}

// The Poisson ratio at the point and the number of values the evaluation returned (0 without
// the property).
double poissonRatio(const cmaterial& material, int32_t element, const double* pointValues, double fallback,
                    int32_t* count) {
  *count = 0;
  const cprop_poisson_ratio* p = material.prop_poisson_ratio.get();
  if (p == nullptr) return fallback;
  double values[64];
  if (evaluateMaterialProperty(p, p->prop_multiplier, element, pointValues, values, count) == 0 || *count < 1) {
    *count = 0;
    return fallback;
  }
  return values[0];
}

double mooneyRivlinCoefficient(double c) { return isUnset(c) ? 0.0 : c; }

// W = sum of c_pq a^p b^q over the nine terms, a = I1 I3^-1/3 - 3 and b = I2 I3^-2/3 - 3 (the
// invariants of the isochoric part of C).
void addMooneyRivlin(const cprop_mooney_rivlin& mr, double I1, double I2, double I3, InvariantEnergy& e) {
  const double c10 = mooneyRivlinCoefficient(mr.c10), c01 = mooneyRivlinCoefficient(mr.c01);
  const double c20 = mr.c20, c11 = mr.c11, c02 = mr.c02, c30 = mr.c30, c21 = mr.c21, c12 = mr.c12, c03 = mr.c03;
  const double r = std::cbrt(I3);
  const double a = I1 / r - 3.0, b = I2 / (r * r) - 3.0;
  e.W += c10 * a + c01 * b + c20 * a * a + c11 * a * b + c02 * b * b + c30 * a * a * a + c21 * a * a * b +
         c12 * a * b * b + c03 * b * b * b;
  const double Pa = c10 + 2.0 * c20 * a + c11 * b + 3.0 * c30 * a * a + 2.0 * c21 * a * b + c12 * b * b;
  const double Pb = c01 + c11 * a + 2.0 * c02 * b + c21 * a * a + 2.0 * c12 * a * b + 3.0 * c03 * b * b;
  const double Paa = 2.0 * c20 + 6.0 * c30 * a + 2.0 * c21 * b;
  const double Pab = c11 + 2.0 * c21 * a + 2.0 * c12 * b;
  const double Pbb = 2.0 * c02 + 2.0 * c12 * a + 6.0 * c03 * b;
  // Derivatives of a and b by (I1, I2, I3).
  const double da[3] = {1.0 / r, 0.0, -(a + 3.0) / (3.0 * I3)};
  const double db[3] = {0.0, 1.0 / (r * r), -2.0 * (b + 3.0) / (3.0 * I3)};
  double dda[3][3] = {}, ddb[3][3] = {};
  dda[0][2] = dda[2][0] = -1.0 / (3.0 * r * I3);
  dda[2][2] = 4.0 * (a + 3.0) / (9.0 * I3 * I3);
  ddb[1][2] = ddb[2][1] = -2.0 / (3.0 * r * r * I3);
  ddb[2][2] = 10.0 * (b + 3.0) / (9.0 * I3 * I3);
  for (int32_t i = 0; i < 3; ++i) {
    e.d[i] += Pa * da[i] + Pb * db[i];
    for (int32_t j = 0; j < 3; ++j) {
      e.dd[i][j] += Paa * da[i] * da[j] + Pab * (da[i] * db[j] + db[i] * da[j]) + Pbb * db[i] * db[j] +
                    Pa * dda[i][j] + Pb * ddb[i][j];
    }
  }
}

// W = (mu / 2) [(I1 - 3) + (2 / beta)(J^-beta - 1)], J = I3^1/2, beta = 2 nu / (1 - 2 nu) (-1 when
// 1 - 2 nu is 0).
void addBlatzKo(const cmaterial& material, const cprop_blatz_ko& bk, int32_t element, const double* pointValues,
                double I1, double I3, InvariantEnergy& e) {
  const double mu = isUnset(bk.shear_modulus) ? 0.0 : bk.shear_modulus;
  int32_t count = 0;
  const double nu = poissonRatio(material, element, pointValues, 0.49, &count);
  const double beta = (1.0 - 2.0 * nu) == 0.0 ? -1.0 : 2.0 * nu / (1.0 - 2.0 * nu);
  const double power = std::pow(I3, -0.5 * beta);  // J^-beta
  e.W += 0.5 * mu * ((I1 - 3.0) + (2.0 / beta) * (power - 1.0));
  e.d[0] += 0.5 * mu;
  e.d[2] += -0.5 * mu * power / I3;
  e.dd[2][2] += 0.5 * mu * (0.5 * beta + 1.0) * power / (I3 * I3);
}

// W = K/2 ln^2 J = K/8 ln^2 I3.
void addVolumetric(double K, double I3, InvariantEnergy& e) {
  if (K == 0.0) return;
  const double lnI3 = std::log(I3);
  e.W += 0.125 * K * lnI3 * lnI3;
  e.d[2] += 0.25 * K * lnI3 / I3;
  e.dd[2][2] += 0.25 * K * (1.0 - lnI3) / (I3 * I3);
}

// Adds S = 2 sum_a W_a dI_a/dC and L = 4 sum_ab W_ab dI_a/dC (x) dI_b/dC + 4 sum_a W_a d2I_a/dC dC,
// with dI1/dC = I, dI2/dC = I1 I - C, dI3/dC = I3 C^-1, d2I2/dC dC = I (x) I - Is and
// d2I3/dC dC = I3 (C^-1 (x) C^-1 - C^-1 (.) C^-1) ((A (.) B)_IJKL = (A_IK B_JL + A_IL B_JK) / 2,
// Is = I (.) I).
void addInvariantStress(const InvariantEnergy& e, const double* C, const double* Cinv, double I1, double I3,
                        double* S, double* L) {
  double A[3][9];
  for (int32_t k = 0; k < 9; ++k) {
    A[0][k] = kIdentity[k];
    A[1][k] = I1 * kIdentity[k] - C[k];
    A[2][k] = I3 * Cinv[k];
  }
  for (int32_t k = 0; k < 9; ++k) S[k] += 2.0 * (e.d[0] * A[0][k] + e.d[1] * A[1][k] + e.d[2] * A[2][k]);
  if (L == nullptr) return;
  for (int32_t I = 0; I < 3; ++I) {
    for (int32_t J = 0; J < 3; ++J) {
      for (int32_t K = 0; K < 3; ++K) {
        for (int32_t M = 0; M < 3; ++M) {
          const int32_t ij = I * 3 + J, km = K * 3 + M;
          double v = 0.0;
          for (int32_t a = 0; a < 3; ++a) {
            for (int32_t b = 0; b < 3; ++b) v += e.dd[a][b] * A[a][ij] * A[b][km];
          }
          const double identities =
              kIdentity[ij] * kIdentity[km] - 0.5 * (kIdentity[I * 3 + K] * kIdentity[J * 3 + M] +
                                                      kIdentity[I * 3 + M] * kIdentity[J * 3 + K]);
          const double inverses =
              Cinv[ij] * Cinv[km] - 0.5 * (Cinv[I * 3 + K] * Cinv[J * 3 + M] + Cinv[I * 3 + M] * Cinv[J * 3 + K]);
          L[tangentIndex(I, J, K, M)] += 4.0 * (v + e.d[1] * identities + e.d[2] * I3 * inverses);
        }
      }
    }
  }
}

// The built-in energy of the material as a function of the invariants of C (I3 clamped).
InvariantEnergy builtInEnergy(const cmaterial& material, int32_t element, const double* pointValues, double I1,
                              double I2, double I3) {
  InvariantEnergy e;
  if (const cprop_mooney_rivlin* mr = material.prop_mooney_rivlin.get()) {
    addMooneyRivlin(*mr, I1, I2, I3, e);
  } else if (const cprop_blatz_ko* bk = material.prop_blatz_ko.get()) {
    addBlatzKo(material, *bk, element, pointValues, I1, I3, e);
  }
  return e;
}

double userEnergy(const cmaterial& material, const HyperelasticContext& x, const double* C) {
  const cprop_user_hyperelasticity* user = material.prop_user_hyperelasticity.get();
  const int32_t count = user ? static_cast<int32_t>(user->r_item_value.size()) : 0;
  const double* parameters = count > 0 ? user->r_item_value.data() : nullptr;
  double energy = 0.0;
  usrprop_hyperelasticity(&x.element, &x.point, &x.stage, &x.iteration, &x.time, &x.stepIncrement, &count, parameters,
                          x.rotation, x.strainStart, x.strain, x.deformationGradientOld, x.deformationGradient,
                          x.oldValues, x.currentValues, x.userVariablesOld, x.userVariablesCurrent, C, &energy);
  return energy;
}

// The difference step of the user energy at C: a part of the smallest principal value of C
// (within [1e-3, 1]), so that it stays a small part of every stretch.
double userStep(const double* C, double part) {
  double principal[3];
  principalValues(C, principal);
  const double smallest = std::min({principal[0], principal[1], principal[2]});
  return part * std::clamp(std::isfinite(smallest) ? smallest : 1.0, 1e-3, 1.0);
}

// C moved by t along the symmetric unit direction of the pair (j, k): t on a diagonal entry,
// t / 2 on both entries off the diagonal.
void moveSymmetric(double* C, int32_t j, int32_t k, double t) {
  if (j == k) {
    C[j * 4] += t;
  } else {
    C[j * 3 + k] += 0.5 * t;
    C[k * 3 + j] += 0.5 * t;
  }
}

// S = 2 dW/dC of the user energy by central differences, each pair of C moved symmetrically.
void userStress(const cmaterial& material, const HyperelasticContext& context, const double* C, double* S) {
  const double delta = userStep(C, kStressStep);
  for (int32_t j = 0; j < 3; ++j) {
    for (int32_t k = j; k < 3; ++k) {
      double moved[9];
      std::copy(C, C + 9, moved);
      moveSymmetric(moved, j, k, delta);
      const double plus = userEnergy(material, context, moved);
      std::copy(C, C + 9, moved);
      moveSymmetric(moved, j, k, -delta);
      const double minus = userEnergy(material, context, moved);
      S[j * 3 + k] = S[k * 3 + j] = (plus - minus) / delta;
    }
  }
}

// L = 2 dS/dC of the user energy by central differences of its stress, made symmetric.
void userTangent(const cmaterial& material, const HyperelasticContext& context, const double* C, double* L) {
  const double h = userStep(C, kTangentStep);
  for (int32_t k = 0; k < 3; ++k) {
    for (int32_t m = k; m < 3; ++m) {
      double moved[9], plus[9], minus[9];
      std::copy(C, C + 9, moved);
      moveSymmetric(moved, k, m, h);
      userStress(material, context, moved, plus);
      std::copy(C, C + 9, moved);
      moveSymmetric(moved, k, m, -h);
      userStress(material, context, moved, minus);
      for (int32_t ij = 0; ij < 9; ++ij) {
        const double t = (plus[ij] - minus[ij]) / h;
        L[ij * 9 + k * 3 + m] = t;
        L[ij * 9 + m * 3 + k] = t;
      }
    }
  }
  for (int32_t a = 0; a < 9; ++a) {
    for (int32_t b = a + 1; b < 9; ++b) {
      const double mean = 0.5 * (L[a * 9 + b] + L[b * 9 + a]);
      L[a * 9 + b] = L[b * 9 + a] = mean;
    }
  }
}

// One index of a tangent tensor contracted with F: out(..i..) = sum_I F_iI in(..I..), the index
// at position `slot` (0 first, 3 last).
void contractSlot(const double* F, const double* in, double* out, int32_t slot) {
  const int32_t stride = slot == 0 ? 27 : slot == 1 ? 9 : slot == 2 ? 3 : 1;
  for (int32_t index = 0; index < 81; ++index) {
    const int32_t own = (index / stride) % 3;
    const int32_t base = index - own * stride;
    double s = 0.0;
    for (int32_t I = 0; I < 3; ++I) s += F[own * 3 + I] * in[base + I * stride];
    out[index] = s;
  }
}

}  // namespace

double hyperelasticBulkModulus(const cmaterial& material, const HyperelasticContext& context,
                               const double* pointValues, int32_t kind) {
  int32_t count = 0;
  double nu = poissonRatio(material, context.element, pointValues, 0.48, &count);
  if (kind == 2) {
    const cprop_user_hyperelasticity* user = material.prop_user_hyperelasticity.get();
    if (user == nullptr || user->r_item_value.empty()) return 0.0;
    double K = 0.0;
    usrprop_hyperelastic_bulk(&context.element, &context.point, &context.stage, &context.iteration, &context.time,
                              &context.stepIncrement, context.rotation, context.strainStart, context.strain,
                              context.deformationGradientOld, context.deformationGradient, &nu, &count,
                              user->r_item_value.data(), &K);
    return K;
  }
  const cprop_mooney_rivlin* mr = material.prop_mooney_rivlin.get();
  if (mr == nullptr) return 0.0;
  nu = std::min(nu, kLargestPoisson);
  if (!(nu > -1.0)) return 0.0;
  const double mu = 2.0 * (mooneyRivlinCoefficient(mr->c10) + mooneyRivlinCoefficient(mr->c01));
  return 2.0 * mu * (1.0 + nu) / (3.0 * (1.0 - 2.0 * nu));
}

double hyperelasticEnergy(const cmaterial& material, const HyperelasticContext& context, const double* pointValues,
                          const double* C, int32_t kind, double bulkModulus) {
  double invariants[3];
  tensorInvariants(C, invariants);
  if (std::isnan(invariants[2])) return 0.0;
  const double I3 = std::max(invariants[2], kSmallestVolume);
  InvariantEnergy e;
  if (kind == 2) {
    e.W = userEnergy(material, context, C);
  } else {
    e = builtInEnergy(material, context.element, pointValues, invariants[0], invariants[1], I3);
  }
  addVolumetric(bulkModulus, I3, e);
  return e.W;
}

void hyperelasticSecondPiolaKirchhoff(const cmaterial& material, const HyperelasticContext& context,
                                      const double* pointValues, const double* C, int32_t kind, double bulkModulus,
                                      double* S, double* L) {
  std::fill(S, S + 9, 0.0);
  if (L != nullptr) std::fill(L, L + 81, 0.0);
  double invariants[3];
  tensorInvariants(C, invariants);
  if (!std::isfinite(invariants[2])) return;
  const double I1 = invariants[0], I2 = invariants[1], I3 = std::max(invariants[2], kSmallestVolume);
  double Cinv[9], det = 0.0;
  invertMatrix(C, Cinv, &det, 3);
  InvariantEnergy e;
  if (kind == 2) {
    userStress(material, context, C, S);
    if (L != nullptr) userTangent(material, context, C, L);
  } else {
    e = builtInEnergy(material, context.element, pointValues, I1, I2, I3);
  }
  addVolumetric(bulkModulus, I3, e);
  addInvariantStress(e, C, Cinv, I1, I3, S, L);
}

void hyperelasticStress(const cmaterial& material, const HyperelasticContext& context, const double* pointValues,
                        const double* strain, double* sigma, double* T, int32_t tangentWanted, int32_t* made,
                        int32_t kind) {
  *made = 1;
  const bool tangent = tangentWanted > 0;
  double F[9], C[9];
  for (int32_t i = 0; i < 9; ++i) F[i] = strain[i] + kIdentity[i];
  rightCauchyGreen(F, C);
  const double K = hyperelasticBulkModulus(material, context, pointValues, kind);
  double S[9], L[81];
  hyperelasticSecondPiolaKirchhoff(material, context, pointValues, C, kind, K, S, tangent ? L : nullptr);
  const double I3 = determinant(C, 3);
  const double J = std::sqrt(std::max(std::isfinite(I3) ? I3 : 1.0, kSmallestVolume));
  // sigma = F S F^T / J.
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int32_t I = 0; I < 3; ++I) {
        for (int32_t M = 0; M < 3; ++M) s += F[i * 3 + I] * S[I * 3 + M] * F[j * 3 + M];
      }
      sigma[i * 3 + j] = s / J;
    }
  }
  if (!tangent) return;
  // T = F F F F : L / J, one index at a time.
  double work[81];
  contractSlot(F, L, work, 3);
  contractSlot(F, work, T, 2);
  contractSlot(F, T, work, 1);
  contractSlot(F, work, T, 0);
  for (int32_t k = 0; k < 81; ++k) T[k] /= J;
}

}  // namespace vorbix
