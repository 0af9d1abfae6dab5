// Creep and viscoplastic point integration, one point at a time: the power law under constant
// stress and Norton relaxation against their closed forms, a step cut in two against the uncut
// one, the control values, the origins of the creep strain, creep with plasticity, the messages,
// and the creep route of the material update.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "continuum_fixture.h"
#include "core/fatal.h"
#include "elements/materials/continuum_material.h"
#include "elements/materials/creep.h"
#include "elements/materials/elastic_matrices.h"

namespace vorbix::test {
namespace {

constexpr double kE = 1000.0;
constexpr double kNu = 0.3;

class CreepPointTest : public ContinuumTest {
 protected:
  void SetUp() override {
    ContinuumTest::SetUp();
    setUpRun(3, Physics::Structural);
    elastic(kE, kNu);
    material_->mat_creep.reset(std::make_unique<cmat_creep>());
    values_.assign(static_cast<std::size_t>(layout_.valuesPerNode), 0.0);
  }
  void powerLaw(double c1, double c2, double c3) {
    material_->mat_creep->prop_visco_powercreep.reset(std::make_unique<cprop_visco_powercreep>());
    parameters_[0] = c1;
    parameters_[1] = c2;
    parameters_[2] = c3;
  }
  // A point with the committed state of history and the total strain at the end of the step.
  CreepPoint point(const CreepPoint& history, const CreepVector& strain, double dt, double time) {
    CreepPoint p = history;
    p.material = material_;
    p.startValues = p.currentValues = values_.data();
    p.parameters = parameters_;
    p.parameterCount = 7;
    p.stepIncrement = dt;
    p.stepStartTime = time;
    p.totalStrainStart = history.totalStrainEnd;
    p.totalStrainEnd = strain;
    return p;
  }
  // The step that takes the point to the axial stress sigma with stress-free lateral sides (the
  // strain found with the elastic compliance, the creep following it).
  CreepPoint uniaxialStress(const CreepPoint& history, double sigma, double dt, double time) {
    CreepVector strain = history.totalStrainEnd;
    for (int32_t iteration = 0; iteration < 200; ++iteration) {
      CreepPoint p = point(history, strain, dt, time);
      integrate(p);
      if (HasFatalFailure()) return history;
      substeps_ = p.substeps;
      const double r[3] = {sigma - p.stress[0], -p.stress[1], -p.stress[2]};
      if (std::fabs(r[0]) + std::fabs(r[1]) + std::fabs(r[2]) < 1e-10 * std::fabs(sigma)) return p;
      strain[0] += (r[0] - kNu * (r[1] + r[2])) / kE;
      strain[1] += (r[1] - kNu * (r[0] + r[2])) / kE;
      strain[2] += (r[2] - kNu * (r[0] + r[1])) / kE;
    }
    ADD_FAILURE() << "the uniaxial stress was not reached";
    return history;
  }
  // The step to the axial strain with stress-free lateral sides.
  CreepPoint uniaxialStrain(const CreepPoint& history, double axial, double dt, double time) {
    CreepVector strain = history.totalStrainEnd;
    strain[0] = axial;
    for (int32_t iteration = 0; iteration < 200; ++iteration) {
      CreepPoint p = point(history, strain, dt, time);
      integrate(p);
      if (HasFatalFailure()) return history;
      if (std::fabs(p.stress[1]) + std::fabs(p.stress[2]) < 1e-12 * kE) return p;
      // d sigma_yy = (lambda + 2G) d e_yy + lambda d e_zz with d e_yy = d e_zz.
      const double lambda = kE * kNu / ((1 + kNu) * (1 - 2 * kNu)), G = kE / (2 * (1 + kNu));
      strain[1] -= p.stress[1] / (2 * lambda + 2 * G);
      strain[2] -= p.stress[2] / (2 * lambda + 2 * G);
    }
    ADD_FAILURE() << "the lateral stresses did not vanish";
    return history;
  }
  // The integration; a stop fails the test with the log's text.
  void integrate(CreepPoint& p) {
    try {
      integrateCreepStrain(p);
    } catch (const ProcessError&) {
      FAIL() << windowText();
    }
  }
  std::vector<double> values_;
  double parameters_[7] = {};
  int32_t substeps_ = 0;
};

// Constant uniaxial stress (applied in a first, very short step) under the default controls:
// the creep strain of the power law is c1 sigma^c2 t^c3, with c3 = 1 (a constant rate, exact),
// c3 = 0.5 (strain hardening, decelerating) and c3 = 1.5 (accelerating), over steps of different
// sizes; the first step after the load starts from next to no creep strain. With c3 other than
// 1 the strain of a step, taken linear in time, holds the stress at sigma only at the step's
// ends: half a percent.
TEST_F(CreepPointTest, ConstantStressCreepFollowsThePowerLaw) {
  const double sigma = 50.0;
  for (const double c3 : {1.0, 0.5, 1.5}) {
    SCOPED_TRACE(c3);
    const double c1 = 2e-6, c2 = 1.5;
    powerLaw(c1, c2, c3);
    CreepPoint h;
    double time = 0.0;
    for (const double dt : {1e-9, 0.5, 0.5, 1.0, 2.0, 4.0}) {
      const CreepPoint p = uniaxialStress(h, sigma, dt, time);
      time += dt;
      h = p;
      if (dt < 1e-6) continue;  // the loading step: the stress ramps up within it
      const double expected = c1 * std::pow(sigma, c2) * std::pow(time, c3);
      EXPECT_NEAR(p.creepStrain[0], expected, (c3 == 1.0 ? 1e-6 : 5e-3) * expected) << time;
      // The lateral creep strains are half the axial one (no volume change).
      EXPECT_NEAR(p.creepStrain[1], -0.5 * p.creepStrain[0], 1e-9 * expected);
      EXPECT_LE(substeps_, 50);
    }
  }
}

// A first step that strains the point from rest and creeps within it, under the default
// controls: the axial strain rises linearly to eps1 with stress-free sides, and the creep strain
// at the step end is that of the uniaxial ODE d eps_c / dt = c1 (E (eps1 t / dt - eps_c))^n
// (Runge-Kutta, a thousand steps). Creep of a fifth of the strain or more is met within 2 % of
// itself; smaller creep, whose sub-steps are held to the elastic strain rather than to the
// creep strain, within 2 % of the strain (a creep of 3 % of the strain comes out at about half).
TEST_F(CreepPointTest, LoadingStepCreepsFromNoCreepStrain) {
  const double eps1 = 0.06, n = 3.0, dt = 4.0;
  for (const double c1 : {1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4}) {
    SCOPED_TRACE(c1);
    powerLaw(c1, n, 1.0);
    const CreepPoint p = uniaxialStrain(CreepPoint{}, eps1, dt, 0.0);
    ASSERT_FALSE(HasFailure());
    const auto rate = [&](double t, double creep) { return c1 * std::pow(kE * (eps1 * t / dt - creep), n); };
    double creep = 0.0;
    const int32_t steps = 1000;
    const double h = dt / steps;
    for (int32_t k = 0; k < steps; ++k) {
      const double t = k * h;
      const double k1 = rate(t, creep), k2 = rate(t + h / 2, creep + h / 2 * k1);
      const double k3 = rate(t + h / 2, creep + h / 2 * k2), k4 = rate(t + h, creep + h * k3);
      creep += h / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
    }
    EXPECT_NEAR(p.creepStrain[0], creep, 0.02 * eps1);
    if (creep >= 0.2 * eps1) {
      EXPECT_NEAR(p.creepStrain[0], creep, 0.02 * creep);
    }
    EXPECT_NEAR(p.stress[0], kE * (eps1 - p.creepStrain[0]), 1e-6 * kE * eps1);
    EXPECT_LE(p.substeps, 50);
  }
}

// Norton relaxation (c3 = 1, n = c2) at a held axial strain: sigma(t) = [sigma0^(1-n) +
// (n - 1) E c1 t]^(1/(1-n)), within the stress tolerance of the integration.
TEST_F(CreepPointTest, NortonRelaxationFollowsTheClosedForm) {
  const double c1 = 1e-7, n = 3.0;
  powerLaw(c1, n, 1.0);
  CreepPoint h;
  h = uniaxialStrain(h, 0.1, 1e-9, 0.0);
  const double sigma0 = h.stress[0];
  ASSERT_NEAR(sigma0, 100.0, 1e-3);
  double time = 1e-9;
  for (const double dt : {0.25, 0.25, 0.5, 1.0, 2.0, 4.0, 8.0}) {
    h = uniaxialStrain(h, 0.1, dt, time);
    time += dt;
    const double expected = std::pow(std::pow(sigma0, 1 - n) + (n - 1) * kE * c1 * time, 1 / (1 - n));
    EXPECT_NEAR(h.stress[0], expected, 0.005 * expected) << time;
  }
  EXPECT_LT(h.stress[0], 0.5 * sigma0);
}

// A step cut in two (and a step computed and thrown away, as a rejected step is) gives the
// history of the uncut run: at a held strain the relaxation of the common times agrees within
// the stress tolerance, and the rejected attempt leaves no trace.
TEST_F(CreepPointTest, CutStepGivesTheUncutHistory) {
  powerLaw(1e-7, 3.0, 1.0);
  CreepPoint start;
  start = uniaxialStrain(start, 0.1, 1e-9, 0.0);
  const CreepVector held = start.totalStrainEnd;
  const auto relax = [&](const CreepPoint& h, double dt, double time) {
    CreepPoint p = point(h, held, dt, time);
    integrate(p);
    return p;
  };
  double time = 1e-9;
  CreepPoint uncut = relax(start, 2.0, time);
  // The cut run: a rejected attempt of the whole step at another strain, then two halves.
  CreepPoint rejected = point(start, CreepVector{0.12, 0, 0, 0, 0, 0}, 50.0, time);
  integrate(rejected);
  CreepPoint cut = relax(start, 1.0, time);
  cut = relax(cut, 1.0, time + 1.0);
  time += 2.0;
  EXPECT_LT(uncut.stress[0], 0.8 * start.stress[0]);
  EXPECT_NEAR(cut.stress[0], uncut.stress[0], 0.005 * uncut.stress[0]);
  EXPECT_NEAR(cut.creepStrain[0], uncut.creepStrain[0], 0.005 * uncut.creepStrain[0]);
  // Both go on alike.
  uncut = relax(uncut, 4.0, time);
  cut = relax(cut, 4.0, time);
  EXPECT_NEAR(cut.stress[0], uncut.stress[0], 0.005 * uncut.stress[0]);
}

// The control values of mat_creep.
TEST(CreepControls, ValuesAndTheirLimits) {
  const CreepControls none = creepControls(nullptr, kCreepPowerLaw);
  EXPECT_EQ(none.followOrigins, 1);
  EXPECT_TRUE(none.automatic);
  EXPECT_EQ(none.maxSubsteps, 50);
  EXPECT_EQ(none.maxIterations, 15);
  EXPECT_EQ(none.theta, 0.5);
  EXPECT_EQ(none.toleranceStress, 0.005);
  EXPECT_EQ(none.toleranceStrain, 0.1);
  cmat_creep c;
  c.max_substep = 4;
  c.max_iter_per_substep = 3;
  c.tolerance_stress = 0.0;
  c.tolerance_strain = -1.0;
  c.timestep_control = 0;
  c.strain_timestep_control = 0.75;
  CreepControls k = creepControls(&c, kCreepPowerLaw);
  EXPECT_EQ(k.maxSubsteps, 15);
  EXPECT_EQ(k.maxIterations, 6);
  EXPECT_EQ(k.toleranceStress, 0.005);
  EXPECT_EQ(k.toleranceStrain, 0.1);
  EXPECT_TRUE(k.automatic);
  EXPECT_EQ(k.theta, 0.75);
  c.timestep_control = 3;
  EXPECT_TRUE(creepControls(&c, kCreepPowerLaw).automatic);
  c.timestep_control = 1;
  EXPECT_FALSE(creepControls(&c, kCreepPowerLaw).automatic);
  c.timestep_control = -2;
  EXPECT_FALSE(creepControls(&c, kCreepPowerLaw).automatic);
  c.timestep_control = kUnsetInt;  // unset: the automatic default
  EXPECT_TRUE(creepControls(&c, kCreepPowerLaw).automatic);
  c.max_iter_per_substep = 20;
  EXPECT_EQ(creepControls(&c, kCreepPowerLaw).maxIterations, 20);
  // The user law is explicit.
  EXPECT_EQ(creepControls(&c, kCreepUserLaw).theta, 0.0);
  // Unset members keep the defaults.
  cmat_creep unset;
  const CreepControls u = creepControls(&unset, kCreepPowerLaw);
  EXPECT_EQ(u.theta, 0.5);
  EXPECT_EQ(u.toleranceStress, 0.005);
  EXPECT_EQ(u.toleranceStrain, 0.1);
  EXPECT_EQ(u.maxSubsteps, 50);
  EXPECT_EQ(u.maxIterations, 15);
  EXPECT_TRUE(u.automatic);
  EXPECT_EQ(u.followOrigins, 1);
}

// The rates of the power law: c1 sigma^c2 at c3 = 1 and no creep strain yet; the time-hardening
// start c1 sigma^c2 dtau^c3 / dtau at c3 = 0.5 and no creep strain; from a creep strain reached
// at t0, the law's own increment c1 sigma^c2 ((t0 + dtau)^c3 - t0^c3) over a sub-step of any
// length, which for a short one is dtau times the strain-hardening rate; and no increment
// without stress.
TEST_F(CreepPointTest, PowerLawRates) {
  powerLaw(2e-6, 1.5, 1.0);
  CreepPoint p = point(CreepPoint{}, CreepVector{}, 1.0, 0.0);
  EXPECT_NEAR(creepLawRate(p, kCreepPowerLaw, 50.0, 0.0, 0.0, 0.0, 0.1), 2e-6 * std::pow(50.0, 1.5), 1e-15);
  parameters_[2] = 0.5;
  EXPECT_NEAR(creepLawRate(p, kCreepPowerLaw, 50.0, 0.0, 0.0, 0.0, 0.1),
              2e-6 * std::pow(50.0, 1.5) * std::sqrt(0.1) / 0.1, 1e-12);
  for (const double c3 : {0.5, 0.3, 1.5}) {
    SCOPED_TRACE(c3);
    const double c1 = 2e-6, c2 = 1.5, sigma = 50.0, t0 = 3.0, scale = c1 * std::pow(sigma, c2);
    parameters_[2] = c3;
    const double strain = scale * std::pow(t0, c3);
    for (const double dtau : {2.0, 0.01}) {
      const double increment = scale * (std::pow(t0 + dtau, c3) - std::pow(t0, c3));
      EXPECT_NEAR(creepLawRate(p, kCreepPowerLaw, sigma, strain, 0.0, 0.0, dtau) * dtau, increment, 1e-12 * strain);
      EXPECT_NEAR(powerLawIncrement(c1, c2, c3, sigma, strain, dtau), increment, 1e-12 * strain);
    }
    const double hardening = c3 * std::pow(c1, 1 / c3) * std::pow(sigma, c2 / c3) * std::pow(strain, (c3 - 1) / c3);
    EXPECT_NEAR(creepLawRate(p, kCreepPowerLaw, sigma, strain, 0.0, 0.0, 1e-7), hardening, 1e-6 * hardening);
    // The stress exponent of the increment: c2 from no creep strain, c2 / c3 for a short sub-step.
    double exponent = 0.0;
    powerLawIncrement(c1, c2, c3, sigma, 0.0, 0.5, &exponent);
    EXPECT_NEAR(exponent, c2, 1e-12);
    powerLawIncrement(c1, c2, c3, sigma, strain, 1e-7, &exponent);
    EXPECT_NEAR(exponent, c2 / c3, 1e-6);
    // Against a difference quotient in sigma over a long sub-step.
    powerLawIncrement(c1, c2, c3, sigma, strain, 2.0, &exponent);
    const double up = powerLawIncrement(c1, c2, c3, sigma * 1.0001, strain, 2.0);
    const double down = powerLawIncrement(c1, c2, c3, sigma / 1.0001, strain, 2.0);
    EXPECT_NEAR(exponent, std::log(up / down) / (2 * std::log(1.0001)), 1e-6);
  }
  // A stress-free point does not creep.
  p = point(CreepPoint{}, CreepVector{}, 1.0, 0.0);
  integrateCreepStrain(p);
  for (double v : p.creepStrain) EXPECT_EQ(v, 0.0);
  EXPECT_THROW(creepLawRate(p, 5, 50.0, 0.0, 0.0, 0.0, 0.1), ProcessError);
  EXPECT_NE(windowText().find("Error! Unknown creep law type!"), std::string::npos);
}

// The origins: a reversal with equal origin distances switches the active origin; a reversal
// beyond the distance between the origins moves the other origin to the current creep strain.
TEST(CreepOrigins, ReversalsSwitchOrMoveTheOrigin) {
  std::array<double, kCreepStateValues> state{};
  // Origins at 0 and at (0.002 in xx); active 1; creep strain at 0.001 and a stress back toward 0.
  state[6] = 0.002;
  state[13] = 1;
  const CreepVector strain{0.001, 0, 0, 0, 0, 0};
  const CreepVector pulling{100, 0, 0, 0, 0, 0};
  // (eps - O1) . sigma < 0: reversed; the distance to O1 (0.001 in xx) is below the origins'
  // distance, and against O0 the product is positive: the other origin becomes active.
  double d = creepStrainFromOrigin(state, strain, pulling);
  EXPECT_EQ(state[13], 0.0);
  EXPECT_NEAR(d, std::sqrt(2.0 / 3.0) * 0.001, 1e-15);
  // Beyond the origins' distance: the other origin moves to the creep strain.
  std::array<double, kCreepStateValues> far{};
  far[6] = 0.001;
  far[13] = 1;
  const CreepVector strain2{-0.002, 0, 0, 0, 0, 0};
  d = creepStrainFromOrigin(far, strain2, pulling);
  EXPECT_EQ(far[13], 0.0);
  EXPECT_EQ(far[0], -0.002);
  EXPECT_EQ(d, 0.0);
  // No reversal: the origin stays.
  std::array<double, kCreepStateValues> same{};
  const CreepVector pushing{-100, 0, 0, 0, 0, 0};
  creepStrainFromOrigin(same, strain2, pushing);
  EXPECT_EQ(same[13], 0.0);
}

// Von Mises plasticity with linear isotropic hardening H, strain-driven, by the radial return
// over fine increments: the reference of the plastic path of the creep integration.
struct RadialReturn {
  double E, nu, yield, H;
  CreepVector stress{}, plastic{}, strain{};
  double equivalent = 0.0;
  void strainTo(const CreepVector& target, int32_t increments) {
    const CreepVector from = strain;
    const double G = E / (2 * (1 + nu)), lambda = E * nu / ((1 + nu) * (1 - 2 * nu));
    for (int32_t k = 1; k <= increments; ++k) {
      for (int32_t m = 0; m < 6; ++m) strain[m] = from[m] + (target[m] - from[m]) * k / increments;
      CreepVector e{};
      for (int32_t m = 0; m < 6; ++m) e[m] = strain[m] - plastic[m];
      const double trace = e[0] + e[1] + e[2];
      CreepVector trial{};
      for (int32_t m = 0; m < 3; ++m) {
        trial[m] = lambda * trace + 2 * G * e[m];
        trial[m + 3] = G * e[m + 3];
      }
      CreepVector s{};
      const double q = stressDeviator(trial, s);
      const double radius = yield + H * equivalent;
      stress = trial;
      if (q <= radius) continue;
      const double dEq = (q - radius) / (3 * G + H);
      for (int32_t m = 0; m < 3; ++m) {
        plastic[m] += dEq * 1.5 * s[m] / q;
        plastic[m + 3] += dEq * 3.0 * s[m + 3] / q;
        stress[m] -= 2 * G * dEq * 1.5 * s[m] / q;
        stress[m + 3] -= G * dEq * 3.0 * s[m + 3] / q;
      }
      equivalent += dEq;
    }
  }
};

class CreepPlasticityTest : public CreepPointTest {
 protected:
  void yieldAt(double yield, double hardening) {
    material_->prop_vonmises_yield.reset(std::make_unique<cprop_vonmises_yield>());
    material_->prop_vonmises_yield->value = yield;
    material_->prop_isotropic_hardening.reset();
    if (hardening > 0.0) {
      material_->prop_isotropic_hardening.reset(std::make_unique<cprop_isotropic_hardening>());
      material_->prop_isotropic_hardening->value = hardening;
    }
  }
  // One step to the total strain, from the committed point h.
  CreepPoint strainTo(const CreepPoint& h, const CreepVector& strain, double dt, double time) {
    CreepPoint p = point(h, strain, dt, time);
    integrate(p);
    return p;
  }
};

// The plastic path under the default controls against the radial return over fine increments
// (perfect plasticity, and a hardening modulus of 0.3 E; no creep to speak of), step by step along
// a path that stretches past yield, turns to shear at the held stretch (the flow direction
// turns), unloads and reloads from inside the surface of a point that has yielded before and
// goes on past it, by several yield strains in each step. The consistency multiplier over the
// sub-steps keeps the stress and the plastic strain within 0.2 % of the reference and the stress
// on the surface; unloading adds no plastic strain; the point is marked plastic.
TEST_F(CreepPlasticityTest, PlasticPathFollowsTheRadialReturnOverFineIncrements) {
  const double yield = 50.0, ey = yield / kE;
  for (const double H : {0.0, 300.0}) {
    SCOPED_TRACE(H);
    powerLaw(1e-14, 1.0, 1.0);
    yieldAt(yield, H);
    RadialReturn reference{kE, kNu, yield, H};
    CreepPoint h;
    h.isotropicHardening = true;
    // Past yield; shear at the held stretch; unloading by 60 % of the elastic strain; reloading
    // on past the old surface.
    std::vector<CreepVector> path = {{4 * ey, -2 * ey, -1.5 * ey, 0, 0, 0}, {4 * ey, -2 * ey, -1.5 * ey, 6 * ey, 0, 0}};
    double time = 0.0;
    for (std::size_t k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      if (k == 2) {
        CreepVector unloaded{};
        for (int32_t m = 0; m < 6; ++m) unloaded[m] = path[1][m] - 0.6 * (path[1][m] - reference.plastic[m]);
        path.push_back(unloaded);
        path.push_back({5 * ey, -2.5 * ey, -2 * ey, 9 * ey, 0, 0});
      }
      const CreepVector plasticBefore = h.plasticStrain;
      h = strainTo(h, path[k], 1.0, time);
      time += 1.0;
      reference.strainTo(path[k], 20000);
      CreepVector s{};
      const double q = stressDeviator(h.stress, s), radius = yield + H * h.equivalentPlasticStrain;
      for (int32_t m = 0; m < 6; ++m) {
        EXPECT_NEAR(h.stress[m], reference.stress[m], 2e-3 * radius) << m;
        EXPECT_NEAR(h.plasticStrain[m], reference.plastic[m], 2e-3 * reference.equivalent) << m;
      }
      EXPECT_NEAR(h.equivalentPlasticStrain, reference.equivalent, 2e-3 * reference.equivalent);
      if (k == 2) {
        EXPECT_LT(q, 0.9 * radius);
        for (int32_t m = 0; m < 6; ++m) EXPECT_EQ(h.plasticStrain[m], plasticBefore[m]) << m;
      } else {
        EXPECT_NEAR(q, radius, 1e-3 * radius);
        EXPECT_NEAR(h.yieldValue, 0.0, 2e-3 * radius * radius);
      }
      EXPECT_EQ(h.creepState[12], 2.0);
      EXPECT_LE(h.substeps, 52);
    }
  }
}

// Norton creep of a point held at a stretch past yield (perfect plasticity): the stretch of the
// first, very short step flows plastically to sigma_y; held, the point relaxes from sigma_y as
// Norton, sigma(t) = [sigma_y^(1-n) + (n - 1) E c1 t]^(1/(1-n)), without further plastic strain.
TEST_F(CreepPlasticityTest, HeldPointRelaxesFromTheYieldStress) {
  const double yield = 50.0, c1 = 2e-7, n = 3.0, stretch = 0.15;
  powerLaw(c1, n, 1.0);
  yieldAt(yield, 0.0);
  CreepPoint h;
  h.isotropicHardening = true;
  h = uniaxialStrain(h, stretch, 1e-6, 0.0);
  ASSERT_NEAR(h.stress[0], yield, 1e-3 * yield);
  EXPECT_NEAR(h.plasticStrain[0], stretch - yield / kE, 1e-4 * stretch);
  const double plastic = h.plasticStrain[0];
  double time = 1e-6;
  for (const double dt : {0.25, 0.25, 0.5, 1.0, 2.0, 4.0}) {
    h = uniaxialStrain(h, stretch, dt, time);
    time += dt;
    const double expected = std::pow(std::pow(yield, 1 - n) + (n - 1) * kE * c1 * (time - 1e-6), 1 / (1 - n));
    EXPECT_NEAR(h.stress[0], expected, 0.005 * expected) << time;
    EXPECT_NEAR(h.plasticStrain[0], plastic, 1e-9) << time;
    EXPECT_NEAR(h.creepStrain[0], stretch - plastic - h.stress[0] / kE, 1e-6) << time;
  }
  EXPECT_LT(h.stress[0], 0.6 * yield);
}

// Norton creep at a constant stress above the first yield (linear hardening H): the load step
// leaves the plastic strain (sigma - sigma_y) / H, and the creep that follows at the same stress
// is c1 sigma^n t with no more plastic strain.
TEST_F(CreepPlasticityTest, CreepAtAStressAboveTheFirstYield) {
  const double yield = 40.0, H = 500.0, sigma = 50.0, c1 = 1e-7, n = 3.0;
  powerLaw(c1, n, 1.0);
  yieldAt(yield, H);
  CreepPoint h;
  h.isotropicHardening = true;
  h = uniaxialStress(h, sigma, 1e-6, 0.0);
  ASSERT_FALSE(HasFailure());
  const double plastic = (sigma - yield) / H;
  EXPECT_NEAR(h.plasticStrain[0], plastic, 2e-3 * plastic);
  EXPECT_NEAR(h.plasticStrain[1], -0.5 * h.plasticStrain[0], 1e-9);
  double time = 1e-6;
  for (const double dt : {0.5, 1.0, 2.0, 4.0}) {
    h = uniaxialStress(h, sigma, dt, time);
    ASSERT_FALSE(HasFailure());
    time += dt;
    const double creep = c1 * std::pow(sigma, n) * time;
    EXPECT_NEAR(h.creepStrain[0], creep, 2e-3 * creep) << time;
    EXPECT_NEAR(h.plasticStrain[0], plastic, 2e-3 * plastic) << time;
  }
}

// Plane stress (the reduced elastic matrix, as in plane-stress models and shells): a uniaxial
// stretch to yield and on past it in two steps, with linear hardening H, follows the
// one-dimensional closed form sigma = sigma_y + H eps_p, E (eps - eps_p) = sigma (the side strain
// grows in proportion along each plastic step, so the stress stays uniaxial within them), with
// the plastic strain along the stress deviator, and the thickness strain the integration returns
// is -nu sigma / E - eps_p / 2.
TEST_F(CreepPlasticityTest, PlaneStressStretchFollowsLinearHardening) {
  const double yield = 50.0, H = 300.0, ey = yield / kE;
  powerLaw(1e-14, 1.0, 1.0);
  yieldAt(yield, H);
  CreepPoint h;
  h.isotropicHardening = true;
  h.planeStress = true;
  double time = 0.0;
  h = uniaxialStrain(h, ey, 1.0, time);
  EXPECT_NEAR(h.stress[0], yield, 1e-9 * yield);
  for (const double stretch : {4 * ey, 8 * ey}) {
    SCOPED_TRACE(stretch);
    time += 1.0;
    h = uniaxialStrain(h, stretch, 1.0, time);
    const double plastic = (kE * stretch - yield) / (kE + H), sigma = yield + H * plastic;
    EXPECT_NEAR(h.stress[0], sigma, 2e-3 * sigma);
    EXPECT_NEAR(h.plasticStrain[0], plastic, 2e-3 * plastic);
    EXPECT_NEAR(h.plasticStrain[1], -0.5 * plastic, 2e-3 * plastic);
    EXPECT_NEAR(h.equivalentPlasticStrain, plastic, 2e-3 * plastic);
    EXPECT_NEAR(h.totalStrainEnd[2], -kNu * sigma / kE - 0.5 * plastic, 2e-3 * plastic);
  }
}

// Linear hardening H shared between the radius and the back stress by the kinematic fraction
// beta of prop_kinematic_hardening (the creep route keeps both the equivalent plastic strain and
// the back stress): a uniaxial stretch past yield and back into compression follows the
// one-dimensional closed forms, sigma = sigma_y + H eps_p in tension either way, and in reverse
// the yield at sigma_max - 2 sigma_y (beta 1, Bauschinger) or at -sigma_max (beta 0), each
// branch with the modulus H. Each step is elastic or plastic throughout, so the stress stays
// uniaxial within it.
TEST_F(CreepPlasticityTest, KinematicFractionSharesTheHardening) {
  const double yield = 50.0, H = 300.0, ey = yield / kE;
  for (const double beta : {0.0, 1.0}) {
    SCOPED_TRACE(beta);
    powerLaw(1e-14, 1.0, 1.0);
    yieldAt(yield, H);
    material_->prop_kinematic_hardening.reset(std::make_unique<cprop_kinematic_hardening>());
    material_->prop_kinematic_hardening->value = beta;
    CreepPoint h;
    h.isotropicHardening = true;
    h.kinematicHardening = true;
    h = uniaxialStrain(h, ey, 1.0, 0.0);
    const double stretch = 4 * ey;
    h = uniaxialStrain(h, stretch, 1.0, 1.0);
    const double plastic = (kE * stretch - yield) / (kE + H), top = yield + H * plastic;
    EXPECT_NEAR(h.stress[0], top, 2e-3 * top);
    EXPECT_NEAR(h.plasticStrain[0], plastic, 2e-3 * plastic);
    // Back to the reversed yield, elastic throughout.
    const double reversed = beta == 1.0 ? top - 2 * yield : -top;
    h = uniaxialStrain(h, plastic + reversed / kE, 1.0, 2.0);
    EXPECT_NEAR(h.stress[0], reversed, 2e-3 * top);
    EXPECT_NEAR(h.plasticStrain[0], plastic, 2e-3 * plastic);
    // On into compression, plastic throughout.
    const double strain = plastic + reversed / kE - 3 * ey;
    h = uniaxialStrain(h, strain, 1.0, 3.0);
    const double back = beta == 1.0 ? (kE * strain + yield) / (kE + H) : (kE * strain + yield + 2 * H * plastic) / (kE + H);
    EXPECT_NEAR(h.plasticStrain[0], back, 2e-3 * plastic);
    EXPECT_NEAR(h.stress[0], kE * (strain - back), 2e-3 * top);
  }
}

// A step that takes a point from rest to 40 yield strains of plastic strain needs more plastic
// sub-steps than the default 50 allow (each may add a tenth of the plastic strain reached): it
// stops with the message of the automatic stepping, and with max_substep 200 it ends on the
// surface with the plastic strain of perfect plasticity.
TEST_F(CreepPlasticityTest, LargePlasticStepNeedsMoreSubsteps) {
  const double yield = 50.0, ey = yield / kE;
  powerLaw(1e-14, 1.0, 1.0);
  yieldAt(yield, 0.0);
  const CreepVector strain{41 * ey, -20.5 * ey, -20.5 * ey, 0, 0, 0};
  CreepPoint h;
  h.isotropicHardening = true;
  CreepPoint p = point(h, strain, 1.0, 0.0);
  EXPECT_THROW(integrateCreepStrain(p), ProcessError);
  EXPECT_NE(windowText().find("Automatic creep stepping failed to reach the time increment used!\nTry to increase the "
                              "allowable sub-stepping size or decrease the time/step loads!\n"),
            std::string::npos)
      << windowText();
  material_->mat_creep->max_substep = 200;
  p = strainTo(h, strain, 1.0, 0.0);
  EXPECT_NEAR(p.stress[0] - p.stress[1], yield, 1e-3 * yield);
  // No volume change: the deviatoric elastic strain sigma_y / 3G along x, the rest plastic.
  const double G = kE / (2 * (1 + kNu));
  EXPECT_NEAR(p.plasticStrain[0], 41 * ey - yield / (3 * G), 1e-3 * 40 * ey);
  EXPECT_NEAR(p.plasticStrain[1], -0.5 * p.plasticStrain[0], 1e-9);
}

// Without a Young's modulus the integration stops naming the element.
TEST_F(CreepPointTest, MissingYoungModulusStopsTheRun) {
  powerLaw(1e-7, 3.0, 1.0);
  material_->prop_young_modulus.reset();
  CreepPoint p = point(CreepPoint{}, CreepVector{0.01, 0, 0, 0, 0, 0}, 1.0, 0.0);
  p.element = 17;
  EXPECT_THROW(integrateCreepStrain(p), ProcessError);
  EXPECT_NE(windowText().find("Error! There is no isotropic Young's modulus definition in element  17"),
            std::string::npos)
      << windowText();
}

// The creep route of the material update: the power law's parameters from the material, the
// creep strain and the creep state block of the record, and the elastic tangent.
TEST_F(CreepPointTest, MaterialUpdateTakesTheCreepRoute) {
  extraGroups_ = {{kGroupCreepStrain, 6}, {kGroupCreepState, 14}, {kGroupPlasticStrain, 6}, {kGroupYield, 1}};
  TearDown();
  SetUp();
  material_->mat_creep->prop_visco_powercreep.reset(std::make_unique<cprop_visco_powercreep>());
  material_->mat_creep->prop_visco_powercreep->c1 = 1e-7;
  material_->mat_creep->prop_visco_powercreep->c2 = 3.0;
  material_->mat_creep->prop_visco_powercreep->c3 = 1.0;
  const int32_t V = layout_.valuesPerNode;
  std::vector<double> oldRecord(static_cast<std::size_t>(V), 0.0), newRecord(static_cast<std::size_t>(V), -1.0);
  setStepIncrement(2.0);
  MaterialPointState s;
  s.layout = &layout_;
  s.materialData = material_;
  s.oldValues = s.currentValues = values_.data();
  s.oldRecord = oldRecord.data();
  s.newRecord = newRecord.data();
  s.formulation = -kKwLinear;
  s.stepIncrement = 2.0;
  const double lambda = kE * kNu / ((1 + kNu) * (1 - 2 * kNu)), G = kE / (2 * (1 + kNu));
  s.stressIn[0] = (lambda + 2 * G) * 0.1;
  s.stressIn[4] = s.stressIn[8] = lambda * 0.1;
  s.totalStrainOld[0] = s.totalStrainNew[0] = 0.1;
  updateContinuumMaterial(s);
  EXPECT_GT(s.creepStrainNew[0], 0.0);
  EXPECT_NEAR(s.creepStrainNew[4], -0.5 * s.creepStrainNew[0], 1e-12);
  EXPECT_LT(s.stressOut[0], s.stressIn[0]);
  const int32_t block = layout_.groupStart(kGroupCreepState);
  for (int32_t k = 0; k < kCreepStateValues; ++k) EXPECT_GE(newRecord[static_cast<std::size_t>(block + k)], 0.0) << k;
  EXPECT_NEAR(s.tangent[0], lambda + 2 * G, 1e-9);
  EXPECT_NEAR(s.tangent[symmetricIndex(0, 1) * 6 + symmetricIndex(0, 1)], G, 1e-9);
}

}  // namespace
}  // namespace vorbix::test
