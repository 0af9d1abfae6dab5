#include "elements/materials/plasticity.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/numerics/small_dense.h"
#include "core/numerics/tensor_rotation.h"
#include "elements/materials/material_point_state.h"
#include "elements/simd/scaled_norm.h"
#include "libs/usrapp/usrapp16.h"

namespace vorbix {

std::atomic<int32_t>& elasticPassBeyondYieldMark() {
  static std::atomic<int32_t> mark{0};
  return mark;
}

namespace {

constexpr double kOverflowedYield = 1.797693134862316e302;
// Tolerances of the correction, relative to the size of xi at the start of the call: below
// kElasticTolerance the point is elastic, below kYieldTolerance the yield function counts as
// zero, and two trials closer than kStagnationTolerance end the multiplier search.
constexpr double kElasticTolerance = 1e-10;
constexpr double kYieldTolerance = 1e-12;
constexpr double kStagnationTolerance = 1e-15;
// Floors for a point whose xi is zero.
constexpr double kToleranceFloor = 1e-280;
// How far inside its surfaces, relative to the size of xi, a point must start a step to count as
// inside it. A point that flowed ends its step on its surface only to the accuracy of the
// iteration that ended the step (its start values come back from that balanced state), a few
// 1e-9 at an error norm of 1e-6: within this margin it is on its surface.
constexpr double kInsideMargin = 1e-6;

// Euclidean norm of nine values, scaled so that huge trial stresses do not overflow.
double norm9(const double* a) { return scaledNorm9(a); }

// The deviator of xi and sqrt(J2) = sqrt(s:s / 2) (without overflow for huge trials).
double deviatorOf(const double* xi, double* dev) {
  const double mean = xi[0] / 3.0 + xi[4] / 3.0 + xi[8] / 3.0;
  for (int32_t i = 0; i < 9; ++i) dev[i] = xi[i] - ((i % 4 == 0) ? mean : 0.0);
  return norm9(dev) / std::sqrt(2.0);
}

// The von Mises yield value of xi with one shear entry m (m % 4 != 0) moved, as
// evaluatePlasticity gives it for the von Mises surface alone: the mean of the diagonal stays,
// so the deviator is xi's but for entry m, and while the largest size stays too, the quotients
// and squares of norm9 but m's are xi's and their sum up to m is the same. Each value is formed
// by the operations of the full evaluation; a moved entry that changes the largest size takes
// the full evaluation.
class ShearShiftedYield {
 public:
  ShearShiftedYield(const double* xi, const PlasticityInput& in) {
    K_ = in.yieldStress;
    if (in.isotropicHardening) K_ += (1.0 - in.kinematicFraction) * in.hardening * in.equivalentPlasticStrain;
    const double mean = xi[0] / 3.0 + xi[4] / 3.0 + xi[8] / 3.0;
    double size[9];
    largest_ = 0.0;
    for (int32_t i = 0; i < 9; ++i) {
      dev_[i] = xi[i] - ((i % 4 == 0) ? mean : 0.0);
      size[i] = std::max(0.0, std::fabs(dev_[i]));  // a NaN counts as 0, as norm9 leaves it out
      largest_ = std::max(largest_, size[i]);
    }
    usable_ = largest_ != 0.0 && std::isfinite(largest_);
    if (!usable_) return;
    for (int32_t m = 0; m < 9; ++m) {
      double others = 0.0;
      for (int32_t i = 0; i < 9; ++i) {
        if (i != m) others = std::max(others, size[i]);
      }
      largestWithout_[m] = others;
    }
    for (int32_t i = 0; i < 9; ++i) {
      const double q = dev_[i] / largest_;
      square_[i] = q * q;
    }
    sumBefore_[1] = square_[0];
    for (int32_t k = 1; k < 8; ++k) sumBefore_[k + 1] = sumBefore_[k] + square_[k];
  }

  // The yield value with entry m (a shear entry) at x.
  double value(int32_t m, double x) const {
    const double largest = std::max(largestWithout_[m], std::max(0.0, std::fabs(x)));
    double root = 0.0;
    if (usable_ && largest == largest_) {
      const double q = x / largest;
      double s = sumBefore_[m] + q * q;
      for (int32_t i = m + 1; i < 9; ++i) s += square_[i];
      root = largest * std::sqrt(s);
    } else {
      double dev[9];
      std::copy(dev_, dev_ + 9, dev);
      dev[m] = x;
      root = norm9(dev);
    }
    const double rootJ2 = root / std::sqrt(2.0);
    return std::sqrt(3.0) * rootJ2 - K_;
  }

 private:
  double K_ = 0.0;
  double dev_[9] = {};
  double largest_ = 0.0;
  bool usable_ = false;
  double largestWithout_[9] = {};
  double square_[9] = {};
  double sumBefore_[9] = {};  // sumBefore_[k]: the sum of the first k squares in order, k >= 1
};

bool mohrCoulombSurface(YieldSurfaceId surface) {
  return surface >= kSurfaceMohrCoulomb12 && surface <= kSurfaceMohrCoulombApex;
}

// Whether the point starts the step inside its surfaces by more than kInsideMargin: the yield
// value of the stress and back stress of the step's start with its equivalent plastic strain (the
// surfaces' values do not depend on the frame the tensors are written in). A point that flowed
// in the last step ends it on its surface and is not inside.
bool startsInside(const MaterialPointState& s, PlasticityInput in, bool keepsEquivalentPlasticStrain,
                  bool keepsBackStress) {
  double xi[9];
  for (int32_t m = 0; m < 9; ++m) xi[m] = s.stressIn[m] - (keepsBackStress ? s.backStressOld[m] : 0.0);
  in.equivalentPlasticStrain = keepsEquivalentPlasticStrain ? s.equivalentPlasticStrainOld : 0.0;
  YieldSurfaceId surface = kSurfaceNone;
  double f = 0.0, yieldValue = 0.0;
  evaluatePlasticity(in, 1, surface, xi, f, yieldValue);
  return f < -std::max(kInsideMargin * norm9(xi), kToleranceFloor);
}

// The elastic pass of a point that starts the step inside its surfaces and whose trial lies
// outside: the trial stands and the pass is marked.
bool keepsElasticTrial(const MaterialPointState& s, const PlasticityInput& in, bool keepsEquivalentPlasticStrain,
                       bool keepsBackStress) {
  if (!in.elasticPass || !startsInside(s, in, keepsEquivalentPlasticStrain, keepsBackStress)) return false;
  elasticPassBeyondYieldMark().store(1, std::memory_order_relaxed);
  return true;
}

}  // namespace

void evaluatePlasticity(const PlasticityInput& in, int32_t mode, YieldSurfaceId& surface, const double* xi,
                        double& value, double& yieldValue) {
  value = kNoYieldValue;
  YieldSurfaceId winner = kSurfaceNone;
  const bool select = mode == 1;
  const bool any = surface == kSurfaceNone;
  const auto offer = [&](double f, YieldSurfaceId id) {
    if (select) {
      if (f > value) {
        value = f;
        winner = id;
      }
    } else {
      value = f;
    }
  };

  // 1. The user surface; its outputs start at the no-yield value, so a routine that leaves them
  // unset never yields.
  if (in.user && ((select && (any || surface == kSurfaceUser)) || (!select && surface == kSurfaceUser))) {
    const int32_t modeFlag = select ? 1 : 0;
    double fs = kNoYieldValue, fe = kNoYieldValue;
    usrprop_plasticity(&in.element, &in.point, &modeFlag, &in.timeIncrement, &in.parameterCount, in.parameters,
                       in.oldValues, in.currentValues, in.totalStrainOld, in.plasticStrainOld, in.strainIncrement,
                       in.plasticStrainIncrement, in.userVariablesOld, in.userVariablesCurrent, xi, &fs, &fe);
    offer(select ? fs : fe, kSurfaceUser);
  }

  // 2. The built-in surfaces.
  if (in.vonMises) {
    if ((select && (any || surface == kSurfaceVonMises)) || (!select && surface == kSurfaceVonMises)) {
      double dev[9];
      const double rootJ2 = deviatorOf(xi, dev);
      double K = in.yieldStress;
      if (in.isotropicHardening) K += (1.0 - in.kinematicFraction) * in.hardening * in.equivalentPlasticStrain;
      offer(std::sqrt(3.0) * rootJ2 - K, kSurfaceVonMises);
    }
  } else if (in.mohrCoulomb) {
    const bool given = mohrCoulombSurface(surface);
    if ((select && (any || given)) || (!select && given)) {
      double p[3];
      principalValues(xi, p);
      const double phi = in.frictionAngle;
      const double c = in.cohesion;
      const double sinPhi = std::sin(phi);
      const double cosPhi = std::cos(phi);
      bool apexRegion = false;
      if ((select && any && phi > 0.0) || surface == kSurfaceMohrCoulombApex) {
        double f8 = kNoYieldValue;
        if (sinPhi != 0.0) {
          const double apex = c * cosPhi / sinPhi;
          const double d[3] = {p[0] - apex, p[1] - apex, p[2] - apex};
          const double h = (d[0] + d[1] + d[2]) / std::sqrt(3.0);
          apexRegion = h > 0.0;
          if (apexRegion || surface == kSurfaceMohrCoulombApex) f8 = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        }
        offer(f8, kSurfaceMohrCoulombApex);
      }
      if (!apexRegion) {
        static constexpr int32_t kPairs[3][2] = {{0, 1}, {1, 2}, {2, 0}};
        for (int32_t k = 0; k < 3; ++k) {
          const YieldSurfaceId id = kSurfaceMohrCoulomb12 + k;
          if (!(select && any) && surface != id) continue;
          const double a = p[kPairs[k][0]], b = p[kPairs[k][1]];
          offer(sinPhi * (a + b) / 2.0 + std::fabs(a - b) / 2.0 - c * cosPhi, id);
        }
      }
    }
  }

  yieldValue = value;
  if (select && any) surface = winner;
}

namespace {

// The unit normal n = grad f / |grad f| of a surface at xi by central differences of its yield
// function (the normaliser leaves a vector shorter than 1e-50 alone).
void yieldSurfaceNormal(const PlasticityInput& in, YieldSurfaceId selected, const double* xi, double* normal) {
  const double h = 1e-5 * norm9(xi);
  // The von Mises surface alone: its shear entries through ShearShiftedYield.
  const bool vonMisesAlone = selected == kSurfaceVonMises && in.vonMises;
  std::optional<ShearShiftedYield> shear;
  if (vonMisesAlone) shear.emplace(xi, in);
  for (int32_t m = 0; m < 9; ++m) {
    double plus = 0.0, minus = 0.0;
    if (shear && m % 4 != 0) {
      plus = shear->value(m, xi[m] + h);
      minus = shear->value(m, xi[m] - h);
    } else {
      double shifted[9];
      std::copy(xi, xi + 9, shifted);
      double scratch = 0.0;
      shifted[m] = xi[m] + h;
      evaluatePlasticity(in, 2, selected, shifted, plus, scratch);
      shifted[m] = xi[m] - h;
      evaluatePlasticity(in, 2, selected, shifted, minus, scratch);
    }
    normal[m] = (plus - minus) / 2e-5;
  }
  const double length = norm9(normal);
  if (length >= 1e-50) {
    for (int32_t m = 0; m < 9; ++m) normal[m] /= length;
  }
}

}  // namespace

PlasticCorrection correctPlasticStrain(MaterialPointState& s, PlasticityInput& in, PlasticTrialStress& stress,
                                       bool keepsEquivalentPlasticStrain, bool keepsBackStress, bool twoTrials) {
  PlasticCorrection out;
  const double backModulus = 2.0 / 3.0 * in.kinematicFraction * in.hardening;
  in.plasticStrainIncrement = s.plasticStrainIncrement;
  s.equivalentPlasticStrain = s.equivalentPlasticStrainOld;
  std::copy(s.backStressOld, s.backStressOld + 9, s.backStressNew);

  double scale = norm9(s.strainIncrement);
  if (scale < 1e-5) scale = 1e-5;
  const int32_t limit = twoTrials ? 2 : 1000;
  double A[9] = {}, n[9] = {}, xi[9] = {};
  double lambda = 0.0, lambdaPrevious = 0.0, fPrevious = 0.0, f = 0.0;
  double elasticTolerance = 0.0, yieldTolerance = 0.0, stagnationTolerance = 0.0;
  int32_t i = 0, j = 0;
  YieldSurfaceId surface = kSurfaceNone;

  const auto trial = [&](const double* dEp) {
    const double equivalent = std::sqrt(2.0 / 3.0) * norm9(dEp);
    if (keepsEquivalentPlasticStrain) s.equivalentPlasticStrain = s.equivalentPlasticStrainOld + equivalent;
    if (keepsBackStress) {
      for (int32_t m = 0; m < 9; ++m) s.backStressNew[m] = s.backStressOld[m] + backModulus * dEp[m];
    }
    in.equivalentPlasticStrain = keepsEquivalentPlasticStrain ? s.equivalentPlasticStrain : 0.0;
    stress.evaluate(dEp);
    for (int32_t m = 0; m < 9; ++m) xi[m] = s.stressOut[m] - (keepsBackStress ? s.backStressNew[m] : 0.0);
  };

  while (j < limit) {
    ++i;
    ++j;
    ++out.trials;
    double dEp[9];
    for (int32_t m = 0; m < 9; ++m) dEp[m] = A[m] + scale * lambda * n[m];
    trial(dEp);

    if (i == 1) {
      // A fresh selection and normal.
      surface = kSurfaceNone;
      evaluatePlasticity(in, 1, surface, xi, f, s.yieldValue);
      if (j == 1) {
        const double size = norm9(xi);
        elasticTolerance = std::max(kElasticTolerance * size, kToleranceFloor);
        yieldTolerance = std::max(kYieldTolerance * size, kToleranceFloor);
        stagnationTolerance = std::max(kStagnationTolerance * size, kToleranceFloor);
      }
      if (f < elasticTolerance) break;
      if (j == 1 && keepsElasticTrial(s, in, keepsEquivalentPlasticStrain, keepsBackStress)) break;
      out.plastic = true;
      ++out.normals;
      out.surface = surface;
      lambda = 0.001;
      fPrevious = f;
      lambdaPrevious = 0.0;
      yieldSurfaceNormal(in, surface, xi, n);
      if (out.normals == 1 && surface == kSurfaceVonMises) {
        double dev[9];
        const double rootJ2 = deviatorOf(xi, dev);
        out.trialEquivalentStress = std::sqrt(3.0) * rootJ2;
        const double devNorm = std::sqrt(2.0) * rootJ2;
        for (int32_t m = 0; m < 9; ++m) out.trialNormal[m] = devNorm > 0.0 ? dev[m] / devNorm : 0.0;
      }
      continue;
    }

    YieldSurfaceId current = surface;
    evaluatePlasticity(in, 1, current, xi, f, s.yieldValue);
    if (!(f <= kOverflowedYield)) {  // overflowed, or not a number
      logMessage("Errror in plastic normality flow calculations, possibly large load/time step.\n");
      fatalExit(99);
    }
    if (std::fabs(f) >= yieldTolerance && std::fabs(f - fPrevious) >= stagnationTolerance) {
      if (f > fPrevious) {
        lambda = 0.5 * (lambda + lambdaPrevious);
      } else {
        // The secant through the last two trials; the correction's own damping is the halving above.
        const double next = lambdaPrevious - (lambda - lambdaPrevious) * fPrevious / (f - fPrevious);
        lambdaPrevious = lambda;
        fPrevious = f;
        lambda = next;
      }
      continue;
    }
    // Acceptance: the surface may have changed; a state still outside starts a new normal.
    for (int32_t m = 0; m < 9; ++m) A[m] += scale * lambda * n[m];
    surface = kSurfaceNone;
    evaluatePlasticity(in, 1, surface, xi, f, s.yieldValue);
    if (std::fabs(f) >= yieldTolerance) {
      lambda = 0.0;
      i = 0;
      continue;
    }
    break;
  }

  if (out.plastic && out.normals == 1 && out.surface == kSurfaceVonMises) {
    out.singleVonMisesFlow = true;
    out.equivalentIncrement = std::sqrt(2.0 / 3.0) * norm9(s.plasticStrainIncrement);
  }
  return out;
}

int32_t mohrCoulombReturn(const double* trialStress, double cohesion, double frictionAngle, double shearModulus,
                          double lameLambda, double* plasticStrainIncrement) {
  std::fill(plasticStrainIncrement, plasticStrainIncrement + 9, 0.0);
  double sym[9];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) sym[i * 3 + j] = 0.5 * (trialStress[i * 3 + j] + trialStress[j * 3 + i]);
  }
  double V[9], d[3];
  symmetricEigen3(sym, V, d);
  // Descending principal stresses and their directions (columns of V).
  const double sigma[3] = {d[2], d[1], d[0]};
  const int32_t column[3] = {2, 1, 0};
  const double G = shearModulus, lambda = lameLambda;
  const double sinPhi = std::sin(frictionAngle), cosPhi = std::cos(frictionAngle);
  const double cc = cohesion * cosPhi;
  const double scale = std::fabs(sigma[0]) + std::fabs(sigma[2]) + std::fabs(cc);
  const double tiny = 1e-12 * scale;

  // Plane normals in principal space: the main plane (1, 3), and the planes (2, 3) and (1, 2)
  // of the two edges.
  const double a[3] = {(1.0 + sinPhi) / 2.0, 0.0, -(1.0 - sinPhi) / 2.0};
  const double b23[3] = {0.0, (1.0 + sinPhi) / 2.0, -(1.0 - sinPhi) / 2.0};
  const double b12[3] = {(1.0 + sinPhi) / 2.0, -(1.0 - sinPhi) / 2.0, 0.0};
  const auto D = [&](const double* v, double* out) {
    const double trace = v[0] + v[1] + v[2];
    for (int32_t k = 0; k < 3; ++k) out[k] = lambda * trace + 2.0 * G * v[k];
  };
  const auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
  const auto value = [&](const double* normal, const double* s) { return dot(normal, s) - cc; };

  double dEp[3] = {0.0, 0.0, 0.0};
  int32_t planes = 0;
  const double fa = value(a, sigma);
  if (fa <= tiny) return 0;

  double Da[3];
  D(a, Da);
  const double aDa = dot(a, Da);
  const double gammaMain = fa / aDa;
  const double mainStress[3] = {sigma[0] - gammaMain * Da[0], sigma[1] - gammaMain * Da[1],
                                sigma[2] - gammaMain * Da[2]};
  if (mainStress[0] >= mainStress[1] - tiny && mainStress[1] >= mainStress[2] - tiny) {
    for (int32_t k = 0; k < 3; ++k) dEp[k] = gammaMain * a[k];
    planes = 1;
  } else {
    // The edge on the side that the main return crossed.
    const bool edge12 = mainStress[1] > mainStress[0];
    const double* b = edge12 ? b23 : b12;
    double Db[3];
    D(b, Db);
    const double fb = value(b, sigma);
    const double m11 = aDa, m12 = dot(a, Db), m22 = dot(b, Db);
    const double det = m11 * m22 - m12 * m12;
    bool edge = false;
    if (det != 0.0) {
      const double ga = (fa * m22 - fb * m12) / det;
      const double gb = (m11 * fb - m12 * fa) / det;
      double s[3];
      for (int32_t k = 0; k < 3; ++k) s[k] = sigma[k] - ga * Da[k] - gb * Db[k];
      const bool ordered = edge12 ? s[1] >= s[2] - tiny : s[0] >= s[1] - tiny;
      const double apex = sinPhi > 0.0 ? cc / sinPhi : 0.0;
      const bool belowApex = sinPhi <= 0.0 || (s[0] + s[1] + s[2]) / 3.0 <= apex + tiny;
      if (ga >= -tiny / aDa && gb >= -tiny / aDa && ordered && belowApex) {
        for (int32_t k = 0; k < 3; ++k) dEp[k] = ga * a[k] + gb * b[k];
        planes = 2;
        edge = true;
      }
    }
    if (!edge) {
      if (sinPhi > 0.0) {
        // The apex: the whole difference to the apex stress is plastic.
        const double apex = cc / sinPhi;
        const double mean = (sigma[0] + sigma[1] + sigma[2]) / 3.0;
        const double bulk = lambda + 2.0 * G / 3.0;
        for (int32_t k = 0; k < 3; ++k) dEp[k] = (sigma[k] - mean) / (2.0 * G) + (mean - apex) / (3.0 * bulk);
        planes = 3;
      } else {
        for (int32_t k = 0; k < 3; ++k) dEp[k] = gammaMain * a[k];
        planes = 1;
      }
    }
  }
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t c = column[k];
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 3; ++j) plasticStrainIncrement[i * 3 + j] += dEp[k] * V[i * 3 + c] * V[j * 3 + c];
    }
  }
  return planes;
}

PlasticCorrection returnToMohrCoulomb(MaterialPointState& s, PlasticityInput& in, PlasticTrialStress& stress,
                                      double shearModulus, double lameLambda, bool keepsEquivalentPlasticStrain,
                                      bool keepsBackStress) {
  PlasticCorrection out;
  in.plasticStrainIncrement = s.plasticStrainIncrement;
  s.equivalentPlasticStrain = s.equivalentPlasticStrainOld;
  std::copy(s.backStressOld, s.backStressOld + 9, s.backStressNew);
  in.equivalentPlasticStrain = keepsEquivalentPlasticStrain ? s.equivalentPlasticStrainOld : 0.0;
  const auto xiOf = [&](double* xi) {
    for (int32_t m = 0; m < 9; ++m) xi[m] = s.stressOut[m] - (keepsBackStress ? s.backStressNew[m] : 0.0);
  };
  const double zero[9] = {};
  stress.evaluate(zero);
  out.trials = 1;
  double xi[9], f = 0.0;
  xiOf(xi);
  YieldSurfaceId surface = kSurfaceNone;
  evaluatePlasticity(in, 1, surface, xi, f, s.yieldValue);
  if (f < std::max(kElasticTolerance * norm9(xi), kToleranceFloor)) return out;
  double dEp[9];
  const int32_t planes = mohrCoulombReturn(xi, in.cohesion, in.frictionAngle, shearModulus, lameLambda, dEp);
  if (planes == 0) return out;
  if (keepsElasticTrial(s, in, keepsEquivalentPlasticStrain, keepsBackStress)) return out;
  out.plastic = true;
  out.surface = surface;
  out.normals = planes;
  if (keepsEquivalentPlasticStrain) {
    s.equivalentPlasticStrain = s.equivalentPlasticStrainOld + std::sqrt(2.0 / 3.0) * norm9(dEp);
  }
  stress.evaluate(dEp);
  ++out.trials;
  xiOf(xi);
  surface = kSurfaceNone;
  evaluatePlasticity(in, 1, surface, xi, f, s.yieldValue);
  return out;
}

namespace {

// The Kronecker deltas of the entries ((i j) k l) of a tensor of order four, and its deviatoric
// unit part (ik jl + il jk) / 2 - ij kl / 3, formed once as the tangent formed them entry by entry.
struct TangentDeltas {
  double dij[81], dkl[81], deviatoric[81];
};

constexpr TangentDeltas tangentDeltas() {
  TangentDeltas t{};
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      for (int32_t k = 0; k < 3; ++k) {
        for (int32_t l = 0; l < 3; ++l) {
          const int32_t entry = ((i * 3 + j) * 3 + k) * 3 + l;
          const double dij = i == j ? 1.0 : 0.0, dkl = k == l ? 1.0 : 0.0;
          const double dik = i == k ? 1.0 : 0.0, djl = j == l ? 1.0 : 0.0;
          const double dil = i == l ? 1.0 : 0.0, djk = j == k ? 1.0 : 0.0;
          const double symmetric = 0.5 * (dik * djl + dil * djk);
          t.dij[entry] = dij;
          t.dkl[entry] = dkl;
          t.deviatoric[entry] = symmetric - dij * dkl / 3.0;
        }
      }
    }
  }
  return t;
}

constexpr TangentDeltas kTangentDeltas = tangentDeltas();

}  // namespace

void vonMisesConsistentTangent(double youngModulus, double poissonRatio, double hardening,
                               const PlasticCorrection& correction, double* C) {
  const double G = youngModulus / (2.0 * (1.0 + poissonRatio));
  const double K = youngModulus / (3.0 * (1.0 - 2.0 * poissonRatio));
  const double q = correction.trialEquivalentStress;
  const double a = 6.0 * G * G / (3.0 * G + hardening);
  const double b = q > 0.0 ? 6.0 * G * G * correction.equivalentIncrement / q : 0.0;
  const double* n = correction.trialNormal;
  for (int32_t ij = 0; ij < 9; ++ij) {
    for (int32_t kl = 0; kl < 9; ++kl) {
      const int32_t entry = ij * 9 + kl;
      const double dij = kTangentDeltas.dij[entry], dkl = kTangentDeltas.dkl[entry];
      const double deviatoric = kTangentDeltas.deviatoric[entry];
      const double nn = n[ij] * n[kl];
      C[entry] = K * dij * dkl + 2.0 * G * deviatoric - a * nn - b * (deviatoric - nn);
    }
  }
}

}  // namespace vorbix
