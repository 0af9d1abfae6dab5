#include "elements/materials/creep.h"

#include <algorithm>
#include <cmath>

#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/numerics/small_dense.h"
#include "elements/materials/material_point_state.h"
#include "elements/materials/elastic_matrices.h"
#include "libs/usrapp/usrapp16.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

constexpr double kNoYieldStress = 1e50;
constexpr double kTiny = 1e-10;
constexpr double kEndFraction = 0.999995;

[[noreturn]] void stop(const char* text) {
  logMessage(text);
  fatalExit(99);
}

[[noreturn]] void stopWith(const char* text, int32_t value) {
  logIntValue(text, value);
  fatalExit(99);
}

// The material properties of one point state, and their blend at a fraction of the step.
struct CreepProperties {
  double young = 0.0;
  double poisson = 0.0;
  double yield = kNoYieldStress;
  double tangentModulus = 0.0;  // E_t = h E / (h + E) of the isotropic hardening h
  double expansion = 0.0;
};

CreepProperties propertiesAt(const CreepPoint& p, const double* values) {
  const cmaterial& m = *p.material;
  CreepProperties q;
  if (m.prop_young_modulus.get() == nullptr) {
    stopWith("Error! There is no isotropic Young's modulus definition in element ", p.element);
  }
  q.young = firstPropertyValue(m.prop_young_modulus.get(), p.element, values, 0.0);
  q.poisson = firstPropertyValue(m.prop_poisson_ratio.get(), p.element, values, 0.0);
  if (m.prop_vonmises_yield.get()) q.yield = firstPropertyValue(m.prop_vonmises_yield.get(), p.element, values, 0.0);
  if (m.prop_isotropic_hardening.get()) {
    const double h = firstPropertyValue(m.prop_isotropic_hardening.get(), p.element, values, 0.0);
    q.tangentModulus = h + q.young != 0.0 ? h * q.young / (h + q.young) : 0.0;
  }
  q.expansion = firstPropertyValue(m.prop_thermal_expansion.get(), p.element, values, 0.0);
  return q;
}

CreepProperties interpolateCreepProperties(const CreepProperties& a, const CreepProperties& b, double fraction) {
  const double f = std::clamp(fraction, 0.0, 1.0);
  const auto mix = [f](double x, double y) { return x + (y - x) * f; };
  return {mix(a.young, b.young), mix(a.poisson, b.poisson), mix(a.yield, b.yield),
          mix(a.tangentModulus, b.tangentModulus), mix(a.expansion, b.expansion)};
}

// The elastic constants and the isotropic Voigt matrix at a fraction of the step.
struct ElasticConstants {
  double shear = 0.0;      // G
  double lame = 0.0;       // lambda
  double poisson = 0.0;
  double hardening = 0.0;  // H = E E_t / (E - E_t)
  double yield = 0.0;
  double expansion = 0.0;
  double D[36] = {};
};

ElasticConstants elasticConstantsAt(const CreepProperties& q, bool planeStress) {
  ElasticConstants e;
  e.poisson = q.poisson;
  e.shear = q.young / (2.0 * (1.0 + q.poisson));
  e.lame = 2.0 * e.shear * q.poisson / (1.0 - 2.0 * q.poisson);
  e.hardening = q.young != q.tangentModulus ? q.young * q.tangentModulus / (q.young - q.tangentModulus) : 0.0;
  e.yield = q.yield;
  e.expansion = q.expansion;
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) e.D[i * 6 + j] = i == j ? 2.0 * e.shear + e.lame : e.lame;
    e.D[(3 + i) * 6 + 3 + i] = e.shear;
  }
  if (planeStress) condensePlaneStress(e.D);
  return e;
}

// xi:eta for tensor-shear vectors (shear products counted twice).
double contract(const CreepVector& a, const CreepVector& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + 2.0 * (a[3] * b[3] + a[4] * b[4] + a[5] * b[5]);
}

double squaredNorm(const CreepVector& a) {
  double s = 0.0;
  for (double v : a) s += v * v;
  return s;
}

CreepVector multiply(const double* D, const CreepVector& v) {
  CreepVector r{};
  for (int32_t i = 0; i < 6; ++i) {
    for (int32_t j = 0; j < 6; ++j) r[i] += D[i * 6 + j] * v[j];
  }
  return r;
}

// The state of the point at the start of a sub-step, kept for a restart.
struct SubstepState {
  double time = 0.0;  // tau
  CreepVector stress{}, creep{}, plastic{}, back{};
  double equivalentPlastic = 0.0;
  std::array<double, kCreepStateValues> state{};
};

}  // namespace

double creepLawRate(const CreepPoint& p, int32_t law, double sigma, double creepStrain, double temperature, double t,
                    double dtau) {
  const double* v = p.parameters;
  const int32_t count = p.parameterCount;
  if (law == kCreepPowerLaw) {
    const double c1 = count > 0 ? v[0] : 0.0, c2 = count > 1 ? v[1] : 0.0, c3 = count > 2 ? v[2] : 0.0;
    if (c3 > 0.0 && c3 != 1.0 && dtau > 0.0) return powerLawIncrement(c1, c2, c3, sigma, creepStrain, dtau) / dtau;
    if (c3 == 0.0) return 0.0;
    const double hardening = (c3 == 1.0 || creepStrain == 0.0) ? 1.0 : safePow(creepStrain, (c3 - 1.0) / c3);
    return c3 * safePow(c1, 1.0 / c3) * safePow(sigma, c2 / c3) * hardening;
  }
  if (law == kCreepExponentialLaw) {
    double c[7] = {};
    for (int32_t k = 0; k < 7 && k < count; ++k) c[k] = v[k];
    const double a = c[0] * std::exp(c[1] * sigma);
    const double r = c[3] != 0.0 ? c[2] * safePow(sigma / c[3], c[4]) : 0.0;
    const double b = c[5] * std::exp(c[6] * sigma);
    return a * r * std::exp(-r * (t + dtau)) + b;
  }
  if (law == kCreepUserLaw) {
    const double end = t + dtau;
    double increment = 0.0, rate = 0.0;
    usrprop_viscoplastic(&p.element, &p.point, &count, v, &t, &end, &temperature, &sigma, &creepStrain, p.startValues,
                         p.currentValues, &increment, &rate);
    return rate;
  }
  stop("Error! Unknown creep law type!");
}


namespace {

// The convergence history of an iteration over the stress (CreepStep::converged).
struct History {
  double c[64] = {};
  double e[64] = {};
};

// The values of a sub-step [tau, tau + dtau].
struct Substep {
  double a0 = 0.0, a = 0.0;
  CreepVector strain0{}, strain{};
  double temperatureTheta = 0.0, thermal0 = 0.0, thermal = 0.0, time = 0.0;
  ElasticConstants begin, end;
  bool temperatureChanged = false;
};

// The result of the iteration of one sub-step (CreepStep::iterate).
struct Iteration {
  CreepVector sigma{}, dCreep{}, dPlastic{}, back{};
  std::array<double, kCreepStateValues> state{};
  double dEquivalent = 0.0;  // equivalent plastic strain increment
  double rate = 0.0;         // equivalent creep rate of the last law evaluation
  double effective = 0.0;    // effective creep strain at the sub-step start
  double reference = 0.0;    // the strain of the accuracy bound
  // 1 converged; 2 a growing change, 4 beyond the accuracy bound on the first iteration (both
  // cut the sub-step by `factor`); 3 past the iteration limit.
  int32_t verdict = 1;
  double factor = 1.0;
};

// One point's step of integrateCreepStrain: the values fixed over the step, the state that the
// sub-steps advance, and the pieces of a sub-step.
struct CreepStep {
  explicit CreepStep(CreepPoint& point)
      : p(point),
        control(creepControls(p.material->mat_creep.get(), p.law)),
        dt(p.stepIncrement),
        maxSubsteps(control.maxSubsteps),
        theta(control.theta),
        implicit(theta > 0.0 && p.law != kCreepUserLaw && p.law != kCreepExponentialLaw),
        creep(p.law == kCreepPowerLaw ? (p.parameterCount > 0 && p.parameters[0] != 0.0) : true),
        start(propertiesAt(p, p.startValues)),
        end(propertiesAt(p, p.currentValues)),
        kinematic(p.material->prop_kinematic_hardening.get()
                      ? firstPropertyValue(p.material->prop_kinematic_hardening.get(), p.element, p.currentValues, 0.0)
                      : 0.0),
        T0(p.thermal ? p.temperatureStart : 0.0),
        T1(p.thermal ? p.temperatureEnd : 0.0),
        c2(p.law == kCreepPowerLaw && p.parameterCount > 1 ? p.parameters[1] : 0.0),
        c3(p.law == kCreepPowerLaw && p.parameterCount > 2 ? p.parameters[2] : 1.0),
        dtau0(dt / maxSubsteps),
        dtau((control.automatic && !creep) ? dt : dtau0),
        elastic(elasticConstantsAt(interpolateCreepProperties(start, end, 0.0), p.planeStress)),
        stressExponent(c3 != 0.0 ? c2 / c3 : c2),
        kinematicShare(p.kinematicHardening ? kinematic : 0.0),
        substepLimit(maxSubsteps),
        yields(end.yield < kNoYieldStress || start.yield < kNoYieldStress) {
    // The state that the sub-steps advance.
    now.stress = p.stress;
    now.creep = p.creepStrain;
    now.plastic = p.plasticStrain;
    now.back = p.backStress;
    now.equivalentPlastic = p.equivalentPlasticStrain;
    now.state = p.creepState;
    p.yieldValue = 0.0;
    p.substeps = 0;
    if (dt <= 0.0) dtau = 0.0;
  }

  CreepPoint& p;
  const CreepControls control;
  const double dt;
  const int32_t maxSubsteps;
  const double theta;
  const bool implicit;
  const bool creep;
  const CreepProperties start;
  const CreepProperties end;
  const double kinematic;
  const double T0, T1;
  const double c2, c3;
  SubstepState now;
  const double dtau0;
  double dtau;
  int32_t j = 1;
  ElasticConstants elastic;
  // d ln(rate) / d ln(sigma) of the last evaluation of the power law, for the stress update.
  double stressExponent;
  // The hardening modulus H is shared as in the plasticity of the material update: (1 - c_k) H
  // grows the radius, c_k H moves the back stress (c_k the kinematic fraction, when the back
  // stress is kept).
  const double kinematicShare;
  int32_t substepLimit;  // n_s, which a yield crossing may raise
  double lastMultiplier = 1.0, lastReference = 0.0;
  bool lastActive = false;  // the rate term of the last sub-step was above 1e-10
  bool plasticPath = false;
  int32_t passes = 0;
  const bool yields;

  CreepVector strainAt(double a) const {
    CreepVector e{};
    for (int32_t k = 0; k < 6; ++k) e[k] = p.totalStrainStart[k] + a * (p.totalStrainEnd[k] - p.totalStrainStart[k]);
    return e;
  }
  double thermalAt(double a, const ElasticConstants& c) const {
    return p.thermal ? (T0 + a * (T1 - T0) - p.referenceTemperature) * c.expansion : 0.0;
  }
  // The trial stress D (eps - eps_p - eps_c - d eps_c - eps_th).
  CreepVector trialStress(const ElasticConstants& c, const CreepVector& strain, const CreepVector& plastic,
                          const CreepVector& creepStart, const CreepVector& dCreep, double thermal) const {
    CreepVector elasticStrain{};
    for (int32_t k = 0; k < 6; ++k) {
      elasticStrain[k] = strain[k] - plastic[k] - creepStart[k] - dCreep[k] - (k < 3 ? thermal : 0.0);
    }
    return multiply(c.D, elasticStrain);
  }
  // The creep strain increment of the law at the theta-weighted stress: returns the rate. The
  // effective creep strain is the one at the sub-step start (found on the first iteration, with
  // the origins): the law integrates its own hardening over the sub-step.
  double evaluateCreepLaw(std::array<double, kCreepStateValues>& state, const CreepVector& sigmaTheta,
                          const CreepVector& creepTheta, double temperature, double t, double step, bool first,
                          double& effective, double& factor, CreepVector& dCreep) {
    CreepVector s{};
    const double seff = stressDeviator(sigmaTheta, s);
    if (first) effective = creepStrainFromOrigin(state, creepTheta, sigmaTheta);
    factor = 0.0;
    dCreep = {};
    if (seff <= kTiny) return 0.0;
    const double rate = creepLawRate(p, p.law, seff, effective, temperature, t, step);
    if (p.law == kCreepPowerLaw && c3 != 1.0 && c3 > 0.0) {
      powerLawIncrement(p.parameters[0], c2, c3, seff, effective, step, &stressExponent);
    }
    factor = 1.5 * rate / seff;
    for (int32_t k = 0; k < 3; ++k) {
      dCreep[k] = factor * step * s[k];
      dCreep[k + 3] = factor * step * 2.0 * s[k + 3];
    }
    return rate;
  }
  // The linearised implicit stress update: (I + V) sigma = sigma_tr + V sigma_k, V = 2 G theta
  // dtau J; the creep increment takes the change.
  CreepVector creepStressUpdate(const ElasticConstants& c, const CreepVector& trial, const CreepVector& previous,
                                const CreepVector& sigmaTheta, double factor, double step, CreepVector& dCreep) const {
    CreepVector s{};
    const double seff = stressDeviator(sigmaTheta, s);
    if (!implicit || seff <= kTiny) return trial;
    const double S = factor, Q = S / 3.0;
    const double R = 1.5 * (stressExponent - 1.0) * S / (seff * seff);
    double J[36] = {};
    for (int32_t a = 0; a < 3; ++a) {
      for (int32_t b = 0; b < 3; ++b) {
        J[a * 6 + b] = R * s[a] * s[b] + (a == b ? 2.0 * Q : -Q);
        J[a * 6 + 3 + b] = 2.0 * R * s[a] * s[3 + b];
        J[(3 + a) * 6 + b] = 2.0 * R * s[3 + a] * s[b];
        J[(3 + a) * 6 + 3 + b] = 2.0 * R * s[3 + a] * s[3 + b] + (a == b ? S : 0.0);
      }
    }
    double A[36], rhs[6];
    double* rows[6];
    for (int32_t a = 0; a < 6; ++a) {
      rhs[a] = trial[a];
      for (int32_t b = 0; b < 6; ++b) {
        const double v = 2.0 * c.shear * theta * step * J[a * 6 + b];
        A[a * 6 + b] = (a == b ? 1.0 : 0.0) + v;
        rhs[a] += v * previous[b];
      }
      rows[a] = A + a * 6;
    }
    double Vsaved[36];
    for (int32_t a = 0; a < 36; ++a) Vsaved[a] = 2.0 * c.shear * theta * step * J[a];
    int32_t rowOrder[6], columnOrder[6];
    if (luSolve(rows, rhs, 1, 6, rowOrder, columnOrder) != 0) {
      stop("The creep law coefficients create a singular stress matrix! Please specify proper coefficients!\n");
    }
    CreepVector next{};
    for (int32_t a = 0; a < 6; ++a) next[a] = rhs[a];
    if (c.shear != 0.0) {
      for (int32_t a = 0; a < 6; ++a) {
        double change = 0.0;
        for (int32_t b = 0; b < 6; ++b) change += Vsaved[a * 6 + b] * (next[b] - previous[b]);
        dCreep[a] += change / (2.0 * c.shear);
      }
    }
    return next;
  }
  // The convergence rule of an iteration over the stress: 0 go on, 1 converged, 2 cut the
  // sub-step (growing change), 3 failed (past the iteration limit).
  int32_t converged(History& h, int32_t k, const CreepVector& next, const CreepVector& previous) const {
    if (k >= 64) return 3;
    if (k >= 4) h.c[k] = squaredNorm(next);
    if (k >= 5) {
      CreepVector d{};
      for (int32_t a = 0; a < 6; ++a) d[a] = next[a] - previous[a];
      h.e[k] = squaredNorm(d);
    }
    if (k < 6) return 0;
    if (h.e[k] > h.e[k - 1]) {
      const double threshold = std::max(1e-20, 1e-5 * h.c[k - 2]);
      return (h.e[k - 1] < threshold && h.e[k] < threshold) ? 1 : 2;
    }
    const bool ok = h.c[k - 2] <= 1e-20
                        ? h.e[k - 1] <= 1e-20
                        : h.e[k - 1] <= control.toleranceStress * control.toleranceStress * h.c[k - 2];
    if (ok) return 1;
    return k >= control.maxIterations ? 3 : 0;
  }
  // The values of a sub-step [tau, tau + dtau].
  Substep substepOf(double tau, double step) const {
    Substep q;
    q.a0 = tau / dt;
    q.a = std::min((tau + step) / dt, 1.0);
    q.strain0 = strainAt(q.a0);
    q.strain = strainAt(q.a);
    const double Ta = T0 + q.a * (T1 - T0), Tb = T0 + q.a0 * (T1 - T0);
    q.temperatureTheta = theta * Ta + (1.0 - theta) * Tb;
    q.temperatureChanged = Ta != Tb;
    q.begin = elasticConstantsAt(interpolateCreepProperties(start, end, q.a0), p.planeStress);
    q.end = elasticConstantsAt(interpolateCreepProperties(start, end, q.a), p.planeStress);
    q.thermal0 = thermalAt(q.a0, q.begin);
    q.thermal = thermalAt(q.a, q.end);
    q.time = p.stepStartTime + tau;
    return q;
  }
  CreepVector shifted(const CreepVector& stress, const CreepVector& back) const {
    CreepVector xi{};
    stressDeviator(stress, xi);
    if (p.kinematicHardening) {
      for (int32_t m = 0; m < 6; ++m) xi[m] -= back[m];
    }
    return xi;
  }
  double radius(const ElasticConstants& c, double equivalent) const {
    return c.yield + (p.isotropicHardening ? (1.0 - kinematicShare) * c.hardening * equivalent : 0.0);
  }
  double yieldFunction(const CreepVector& stress, const CreepVector& back, const ElasticConstants& c,
                       double equivalent) const {
    const CreepVector xi = shifted(stress, back);
    const double sy = radius(c, equivalent);
    return contract(xi, xi) - 2.0 / 3.0 * sy * sy;
  }

  // The plastic multiplier of a sub-step from the consistency of the yield function along it,
  // with the shifted deviator xi of the theta-weighted stress:
  //   lambda = [G xi:(d eps - d eps_c - d eps_th I) + (dG / 2G) xi:sigma - (1/3) sigma_y d sigma_y]
  //            / [(2/3) sigma_y^2 (G + (H_iso + H_kin) / 3)],
  // with G, sigma_y and the hardening moduli at the sub-step start and d sigma_y the change of the
  // yield radius with the properties over the sub-step. The plastic strain increment is
  // lambda xi (engineering shear). G xi:d eps is taken as xi:D d eps / 2 and G in the
  // denominator as xi:D xi / 2 xi:xi, the same for the isotropic matrix, and under plane stress
  // those of the reduced matrix, whose stress has no thickness component whatever the thickness
  // strain. numerator: the bracket above (no plastic flow when at most 1e-10 on the first
  // iteration).
  double plasticCreepCorrection(const Substep& q, const SubstepState& from, const CreepVector& xi,
                                const CreepVector& sigmaTheta, const CreepVector& dCreep, double& numerator) const {
    const ElasticConstants& b = q.begin;
    CreepVector dStrain{}, flow{};
    for (int32_t m = 0; m < 6; ++m) {
      const double thermal = m < 3 ? q.thermal - q.thermal0 : 0.0;
      dStrain[m] = q.strain[m] - q.strain0[m] - dCreep[m] - thermal;
      flow[m] = m < 3 ? xi[m] : 2.0 * xi[m];
    }
    const double size = contract(xi, xi);
    const double shear = size > 0.0 ? 0.5 * contract(xi, multiply(b.D, flow)) / size : b.shear;
    const double sy = radius(b, from.equivalentPlastic);
    const double dSy = radius(q.end, from.equivalentPlastic) - sy;
    const double dG = q.end.shear - b.shear;
    numerator = 0.5 * contract(xi, multiply(b.D, dStrain)) +
                (b.shear != 0.0 ? dG / (2.0 * b.shear) : 0.0) * contract(xi, sigmaTheta) - sy * dSy / 3.0;
    const double Hiso = p.isotropicHardening ? (1.0 - kinematicShare) * b.hardening : 0.0;
    const double Hkin = kinematicShare * b.hardening;
    const double denominator = 2.0 / 3.0 * sy * sy * (shear + (Hiso + Hkin) / 3.0);
    return denominator > 0.0 ? numerator / denominator : 0.0;
  }

  // The strain that a sub-step's inelastic increment is measured against: the effective creep
  // strain (plus the equivalent plastic strain on the plastic path) at the sub-step start, or
  // the equivalent elastic strain sigma / 3G of the stress when that is larger. Against the
  // inelastic strain alone a step that starts from none could grow its sub-steps only by the
  // tolerance each (a tenth by default) from the first one of dt / n_s, and would exhaust the
  // sub-steps (and at the first yield of a point that has not crept there is nothing to divide
  // by); against the elastic strain the bound keeps the stress change that the inelastic strain
  // of a sub-step makes (3G times its increment) within the tolerance. The explicit update
  // (theta 0, the user and the exponential laws), whose error grows with that change, takes the
  // tolerance times the elastic strain: a hundredth of the stress by default.
  double referenceStrain(double accumulated, const CreepVector& sigmaTheta, const ElasticConstants& c) const {
    CreepVector s{};
    const double elasticStrain = c.shear > 0.0 ? stressDeviator(sigmaTheta, s) / (3.0 * c.shear) : 0.0;
    return std::max(accumulated, (implicit ? 1.0 : control.toleranceStrain) * elasticStrain);
  }

  // The iteration of one sub-step [tau, tau + step] from the state `from`: the creep increment by
  // the theta rule with the implicit stress update and, on the plastic path, the plastic strain
  // increment of the multiplier, evaluated on the first iteration and again while the iterate
  // lies outside the yield surface.
  void iterate(const Substep& q, const SubstepState& from, double step, bool onPlasticPath, Iteration& r) {
    r = Iteration{};
    r.back = from.back;
    r.state = from.state;
    CreepVector sigma = from.stress;
    double factor = 0.0, lambda = 0.0;
    bool flowing = onPlasticPath;
    const double Hkin = kinematicShare * q.begin.hardening;
    History history;
    for (int32_t k = 1;; ++k) {
      CreepVector sigmaTheta{}, creepTheta{};
      for (int32_t m = 0; m < 6; ++m) {
        sigmaTheta[m] = theta * sigma[m] + (1.0 - theta) * from.stress[m];
        creepTheta[m] = from.creep[m] + theta * r.dCreep[m];
      }
      CreepVector s{};
      if (creep && (stressDeviator(sigmaTheta, s) > kTiny || k == 1)) {
        double effective = r.effective;
        r.rate = evaluateCreepLaw(r.state, sigmaTheta, creepTheta, q.temperatureTheta, q.time, step, k == 1, effective,
                                  factor, r.dCreep);
        if (k == 1) r.effective = effective;
      }
      r.reference = referenceStrain(r.effective + (onPlasticPath ? from.equivalentPlastic : 0.0), sigmaTheta, q.end);
      // The accuracy bound already holds for the rate at the start of the sub-step: a sub-step
      // far beyond it is cut at once rather than iterated.
      if (!onPlasticPath && k == 1 && creep && r.rate > kTiny && r.reference > kTiny) {
        const double M = step * r.rate / (r.reference * control.toleranceStrain);
        if (M > 1.0) {
          r.verdict = 4;
          r.factor = 1.0 / M;
          return;
        }
      }
      if (flowing && (k == 1 || yieldFunction(sigma, r.back, q.end, from.equivalentPlastic + r.dEquivalent) > 0.0)) {
        CreepVector backTheta{};
        for (int32_t m = 0; m < 6; ++m) backTheta[m] = from.back[m] + theta * (r.back[m] - from.back[m]);
        const CreepVector xi = shifted(sigmaTheta, backTheta);
        double numerator = 0.0;
        lambda = plasticCreepCorrection(q, from, xi, sigmaTheta, r.dCreep, numerator);
        if (k == 1 && numerator <= kTiny) {
          flowing = false;
          lambda = 0.0;
        }
        for (int32_t m = 0; m < 3; ++m) {
          r.dPlastic[m] = lambda * xi[m];
          r.dPlastic[m + 3] = 2.0 * lambda * xi[m + 3];
        }
        r.dEquivalent = equivalentStrainDifference(r.dPlastic, CreepVector{});
        for (int32_t m = 0; m < 6; ++m) {
          const double move = 2.0 / 3.0 * Hkin * r.dPlastic[m];
          r.back[m] = from.back[m] + (m < 3 ? move : 0.5 * move);
        }
      }
      CreepVector plastic{};
      for (int32_t m = 0; m < 6; ++m) plastic[m] = from.plastic[m] + r.dPlastic[m];
      const CreepVector trial = trialStress(q.end, q.strain, plastic, from.creep, r.dCreep, q.thermal);
      const CreepVector next = creep ? creepStressUpdate(q.end, trial, sigma, sigmaTheta, factor, step, r.dCreep) : trial;
      // One pass: the explicit update, or a sub-step with neither creep nor plastic flow.
      if (theta == 0.0 || (!creep && !flowing)) {
        r.sigma = next;
        return;
      }
      const int32_t verdict = converged(history, k, next, sigma);
      sigma = next;
      r.sigma = sigma;
      if (verdict == 0) continue;
      r.verdict = verdict;
      if (verdict == 2) r.factor = std::sqrt(history.e[k - 1] / history.e[k]) / 5.0;
      return;
    }
  }
  void countPass() {
    if (++passes > 100000) {
      stop("Creep stress integration loop failed to converge!\nTry use smaller time/load step increment or increase "
           "the allowable creep iterations!\n");
    }
  }

  // The creep part of a sub-step: false when it is cut (dtau made smaller) and is to be taken
  // again. active and M: the accuracy bound's rate term and its multiplier.
  bool creepSubstepStands(const Substep& q, Iteration& r, bool& active, double& M) {
    iterate(q, now, dtau, false, r);
    if (r.verdict == 3) {
      stop("Creep stress integration loop failed to converge!\nTry use smaller time/load step increment or "
           "increase the allowable creep iterations!\n");
    }
    if (r.verdict == 2) {
      if (j >= substepLimit) {
        stopWith("Failed in inelastic creep strain calculation! Need more equal substep size! Element=", p.element);
      }
      dtau *= r.factor;
      return false;
    }
    // The creep-strain accuracy bound of the sub-step.
    active = creep && r.rate > kTiny && r.reference > kTiny;
    M = active ? dtau * r.rate / (r.reference * control.toleranceStrain) : 0.0;
    if (r.verdict == 4 || M > 1.0) {
      if (j >= substepLimit) {
        stop("Need larger equal creep sub steps for inelastic strain calcucation, or decrease the time/load step "
             "size!\n");
      }
      dtau *= r.verdict == 4 ? r.factor : 1.0 / M;
      return false;
    }
    return true;
  }

  // 6. The plastic check of the sub-step's stress: whether it leaves the yield surface.
  bool leavesYieldSurface(const Substep& q, const Iteration& r) {
    bool yielding = false;
    CreepVector dSigma{}, dDeviator{};
    for (int32_t m = 0; m < 6; ++m) dSigma[m] = r.sigma[m] - now.stress[m];
    stressDeviator(dSigma, dDeviator);
    if (squaredNorm(dDeviator) > 0.0 || q.temperatureChanged) {
      p.yieldValue = yieldFunction(r.sigma, now.back, q.end, now.equivalentPlastic);
      yielding = yields && p.yieldValue > 0.0;
    }
    return yielding;
  }

  // The creep sub-step stands.
  void acceptCreepSubstep(const Substep& q, const Iteration& r) {
    now.stress = r.sigma;
    for (int32_t m = 0; m < 6; ++m) now.creep[m] += r.dCreep[m];
    now.state = r.state;
    now.time += dtau;
    elastic = q.end;
  }

  // The part of the sub-step up to the yield surface stands: true when that ends the step.
  bool crossToYieldSurface(const Substep& q, const Iteration& r) {
    // The fraction s of the sub-step at which the stress path meets the yield surface:
    // f(s) = A s^2 + 2 B s + C along sigma_start + s d sigma. From inside the surface (C < 0)
    // the root within the sub-step; a point that has yielded before counts as inside when its
    // equivalent stress is below the radius by more than the stress tolerance (reloaded from
    // inside, it would otherwise flow from there, keeping the yield value it started from).
    // From the surface, where the path first turns inward (B < 0), the point where it comes
    // back out.
    const CreepVector xiStart = shifted(now.stress, now.back);
    CreepVector dXi{}, dSigma{};
    for (int32_t m = 0; m < 6; ++m) dSigma[m] = r.sigma[m] - now.stress[m];
    stressDeviator(dSigma, dXi);
    const double syStart = radius(q.begin, now.equivalentPlastic);
    const double dSy = radius(q.end, now.equivalentPlastic) - syStart;
    const double C = contract(xiStart, xiStart) - 2.0 / 3.0 * syStart * syStart;
    const double B = contract(xiStart, dXi) - 2.0 / 3.0 * syStart * dSy;
    const double A = contract(dXi, dXi) - 2.0 / 3.0 * dSy * dSy;
    const bool inside = now.state[12] == 2.0
                            ? C < -2.0 * control.toleranceStress * 2.0 / 3.0 * syStart * syStart
                            : C < 0.0;
    double s = 0.0;
    if (inside) {
      s = std::fabs(A) <= kTiny ? -C / (2.0 * B) : (std::sqrt(std::max(B * B - C * A, 0.0)) - B) / A;
    } else if (A > kTiny && B < 0.0) {
      s = -2.0 * B / A;
    }
    if (!(s > 0.0)) s = 0.0;
    s = std::min(s, 1.0);
    for (int32_t m = 0; m < 6; ++m) {
      now.stress[m] += s * dSigma[m];
      now.creep[m] += s * r.dCreep[m];
    }
    now.state = r.state;
    now.state[12] = 2.0;
    plasticPath = true;
    now.time += s * dtau;
    if (s > kTiny) {
      ++j;
      ++p.substeps;
      if (j > substepLimit) substepLimit = j;
    }
    elastic = q.end;
    if (now.time >= kEndFraction * dt) {
      p.yieldValue = yieldFunction(now.stress, now.back, q.end, now.equivalentPlastic);
      return true;
    }
    return false;
  }

  // The plastic sub-step over an even share of the rest of the step, cut until its
  // iteration converges and it meets the accuracy bound.
  void plasticSubstep(Iteration& r, bool& active, double& M) {
    dtau = (dt - now.time) / std::max(substepLimit - j + 1, 1);
    for (;;) {
      countPass();
      const Substep qp = substepOf(now.time, dtau);
      iterate(qp, now, dtau, true, r);
      if (r.verdict == 3) {
        stop("Creep calculation failed to converge!\nTry to allow a larger stress tolerance or allow more "
             "iteration per sub-step!\n");
      }
      if (r.verdict == 2) {
        if (!control.automatic || j >= substepLimit) {
          stop("Need larger creep subdivision size for inesaltic strain calcucation!\nEither increase the equal "
               "sub-step size, or decrease load/step increment!\n");
        }
        dtau *= r.factor;
        continue;
      }
      const double term = (creep ? dtau * r.rate : 0.0) + r.dEquivalent;
      active = term > kTiny && r.reference > kTiny;
      M = active ? term / (r.reference * control.toleranceStrain) : 0.0;
      if (M > 1.0) {
        if (j >= substepLimit) {
          stop("Need larger creep subdivision size in equal stepping control for inesaltic strain "
               "calcucation!\n");
        }
        dtau /= M;
        continue;
      }
      now.stress = r.sigma;
      for (int32_t m = 0; m < 6; ++m) {
        now.creep[m] += r.dCreep[m];
        now.plastic[m] += r.dPlastic[m];
      }
      now.back = r.back;
      now.equivalentPlastic += r.dEquivalent;
      now.state = r.state;
      now.state[12] = 2.0;
      now.time += dtau;
      elastic = qp.end;
      p.yieldValue = yieldFunction(now.stress, now.back, qp.end, now.equivalentPlastic);
      break;
    }
  }

  // 7. The sub-step stands; the size of the next one. False when the step is done.
  bool nextSubstep() {
    ++j;
    ++p.substeps;
    if (now.time >= kEndFraction * dt) return false;
    if (!control.automatic) {
      if (j > substepLimit) return false;
      dtau = (dt - now.time) / std::max(substepLimit - j + 1, 1);
      return true;
    }
    if (!creep && !plasticPath) {
      dtau = dt - now.time;
    } else if (lastActive) {
      dtau /= std::max(lastMultiplier, 1e-300);
    } else if (lastReference <= kTiny) {
      dtau = dtau0;
    } else {
      dtau = dt - now.time;
    }
    if (now.time + dtau >= kEndFraction * dt) dtau = dt - now.time;
    if (j >= substepLimit && now.time + dtau < kEndFraction * dt) {
      if (plasticPath) {
        stop("Automatic creep stepping failed to reach the time increment used!\nTry to increase the allowable "
             "sub-stepping size or decrease the time/step loads!\n");
      }
      stopWith("Error! maximum automatic creep sub-division steps reached!\nTry decrease time/load step increment or "
               "allow a larger sub-step size. Current max sub-step is =",
               substepLimit);
    }
    return true;
  }

  // 4 to 7. The sub-steps: the creep part of each; when its stress leaves the yield surface, the
  // part up to the surface and then the plastic sub-step over an even share of the rest.
  void run() {
    Iteration r;
    while (dt > 0.0 && now.time < kEndFraction * dt) {
      countPass();
      const Substep q = substepOf(now.time, dtau);
      bool active = false;
      double M = 0.0;
      if (!creepSubstepStands(q, r, active, M)) continue;
      if (!leavesYieldSurface(q, r)) {
        acceptCreepSubstep(q, r);
      } else {
        if (crossToYieldSurface(q, r)) break;
        plasticSubstep(r, active, M);
      }
      lastActive = active;
      lastMultiplier = M;
      lastReference = r.reference;
      if (!nextSubstep()) break;
    }
  }

  // 8. Results.
  void writeResults() {
    p.stress = now.stress;
    p.creepStrain = now.creep;
    p.plasticStrain = now.plastic;
    p.backStress = now.back;
    p.equivalentPlasticStrain = now.equivalentPlastic;
    if (p.planeStress) {
      const double nu = elastic.poisson;
      const double thermal = thermalAt(1.0, elastic);
      const double exx = p.totalStrainEnd[0] - now.plastic[0] - now.creep[0] - thermal;
      const double eyy = p.totalStrainEnd[1] - now.plastic[1] - now.creep[1] - thermal;
      p.totalStrainEnd[2] = nu / (nu - 1.0) * (exx + eyy) + now.plastic[2] + now.creep[2] + thermal;
    }
    std::copy(elastic.D, elastic.D + 36, p.tangent);
    if (control.followOrigins != 0) {
      p.creepState = now.state;
    } else {
      p.creepState[12] = now.state[12];
      p.creepState[13] = now.state[13];
    }
  }
};

}  // namespace

void integrateCreepStrain(CreepPoint& p) {
  CreepStep step(p);
  step.run();
  step.writeResults();
}

}  // namespace vorbix
