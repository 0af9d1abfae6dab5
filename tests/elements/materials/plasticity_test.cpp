// Plasticity of the continuum material update, one integration point at a time: a uniaxial
// point (lateral stresses driven to zero with the point's own tangent) follows the closed form
// of linear mixed hardening through loading, elastic unloading and reversed loading; the
// tangent of the return is the derivative of its stress; the yield-function selection and the
// Mohr-Coulomb return (plane, edge, apex) against their defining conditions.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "continuum_fixture.h"
#include "core/fatal.h"
#include "core/store/fdb.h"
#include "elements/materials/continuum_material.h"
#include "elements/materials/elastic_matrices.h"
#include "elements/materials/plasticity.h"
#include "elements/pass/element_procedure.h"

namespace vorbix::test {
namespace {

constexpr double kE = 200000.0;
constexpr double kNu = 0.3;
constexpr double kYield = 250.0;
constexpr double kH = 20000.0;

// The committed state of one point between increments.
struct PointHistory {
  double stress[9] = {};
  double totalStrain[9] = {};
  double plasticStrain[9] = {};
  double backStress[9] = {};
  double equivalentPlasticStrain = 0.0;
};

// Uniaxial stress, mixed hardening (kinematic fraction beta), in one dimension: the exact return
// for a strain increment. kappa is the accumulated plastic strain, alpha the uniaxial back
// stress.
struct UniaxialModel {
  double beta = 0.0;
  double plastic = 0.0, alpha = 0.0, kappa = 0.0, stress = 0.0;
  void strainTo(double strain) {
    const double trial = kE * (strain - plastic);
    const double xi = trial - alpha;
    const double radius = kYield + (1.0 - beta) * kH * kappa;
    const double f = std::fabs(xi) - radius;
    if (f <= 0.0) {
      stress = trial;
      return;
    }
    const double dk = f / (kE + kH);
    const double sign = xi > 0.0 ? 1.0 : -1.0;
    plastic += sign * dk;
    alpha += sign * beta * kH * dk;
    kappa += dk;
    stress = kE * (strain - plastic);
  }
};

class PlasticPointTest : public ContinuumTest {
 protected:
  void setUpPlastic(double beta, bool kinematic, bool hardening = true) {
    extraGroups_ = {{kGroupYield, 1}, {kGroupEquivalentPlasticStrain, 1}, {kGroupPlasticStrain, 6}};
    if (kinematic) extraGroups_.push_back({kGroupBackStress, 6});
    setUpRun(3, Physics::Structural);
    elastic(kE, kNu);
    material_->prop_vonmises_yield.reset(std::make_unique<cprop_vonmises_yield>());
    material_->prop_vonmises_yield->value = kYield;
    if (hardening) {
      material_->prop_isotropic_hardening.reset(std::make_unique<cprop_isotropic_hardening>());
      material_->prop_isotropic_hardening->value = kH;
    }
    if (kinematic) {
      material_->prop_kinematic_hardening.reset(std::make_unique<cprop_kinematic_hardening>());
      material_->prop_kinematic_hardening->value = beta;
    }
    values_.assign(static_cast<std::size_t>(layout_.valuesPerNode), 0.0);
    // A later iteration of the step: plastic points take the tangent of their return.
    analysisLayout().newtonIteration = 2;
  }

  // The material update from the committed state to the total strain.
  MaterialPointState update(const PointHistory& h, const double* strain) {
    MaterialPointState s;
    s.layout = &layout_;
    s.materialData = material_;
    s.oldValues = s.currentValues = values_.data();
    s.formulation = -kKwLinear;
    for (int32_t i = 0; i < 9; ++i) {
      s.stressIn[i] = h.stress[i];
      s.totalStrainOld[i] = h.totalStrain[i];
      s.totalStrainNew[i] = strain[i];
      s.strainIncrement[i] = strain[i] - h.totalStrain[i];
      s.plasticStrainOld[i] = h.plasticStrain[i];
      s.backStressOld[i] = h.backStress[i];
    }
    s.equivalentPlasticStrainOld = h.equivalentPlasticStrain;
    updateContinuumMaterial(s);
    return s;
  }

  static void commit(PointHistory& h, const MaterialPointState& s) {
    for (int32_t i = 0; i < 9; ++i) {
      h.stress[i] = s.stressOut[i];
      h.totalStrain[i] = s.totalStrainNew[i];
      h.plasticStrain[i] += s.plasticStrainIncrement[i];
      h.backStress[i] = s.backStressNew[i];
    }
    h.equivalentPlasticStrain = s.equivalentPlasticStrain;
  }

  // Uniaxial stress at the axial strain: the lateral strain (yy = zz) is found by Newton's method
  // with the point tangent until the lateral stress vanishes. residuals receives |sigma_yy| of
  // every iteration.
  MaterialPointState uniaxial(const PointHistory& h, double axial, double& lateral, std::vector<double>* residuals) {
    for (int32_t iteration = 0; iteration < 30; ++iteration) {
      double strain[9] = {axial, 0, 0, 0, lateral, 0, 0, 0, lateral};
      const MaterialPointState s = update(h, strain);
      const double r = s.stressOut[4];
      if (residuals) residuals->push_back(std::fabs(r));
      if (std::fabs(r) < 1e-9 * kYield) return s;
      const double slope = s.tangent[symmetricIndex(1, 1) * 6 + symmetricIndex(1, 1)] +
                           s.tangent[symmetricIndex(1, 1) * 6 + symmetricIndex(2, 2)];
      lateral -= r / slope;
    }
    ADD_FAILURE() << "the lateral stress did not vanish";
    return update(h, std::array<double, 9>{axial, 0, 0, 0, lateral, 0, 0, 0, lateral}.data());
  }

  // The internal forces (velocity rows of the residual, three per node) of the one element of
  // count nodes at the displacements v (3 per node; both: the start values too), its stiffness
  // formed in the given order.
  std::vector<double> elementResidual(ElementPassAccumulators& acc, ElementWorker& worker, int32_t count,
                                      const std::vector<double>& v, bool both, StiffnessOrder order) {
    const int32_t U = layout_.variablesPerNode;
    const int32_t velocity = layout_.groupVariable(kGroupVelocity);
    setNodal(kGroupDisplacement, [&](int32_t node, int32_t a) { return v[static_cast<std::size_t>(3 * node + a)]; }, 3,
             both);
    acc.residualSums.assign(static_cast<std::size_t>(count * U), 0.0);
    elementProcedure(0, 0, count - 1, worker, order);
    std::vector<double> r(static_cast<std::size_t>(3 * count));
    for (int i = 0; i < count; ++i)
      for (int a = 0; a < 3; ++a) {
        r[static_cast<std::size_t>(3 * i + a)] = acc.residualSums[static_cast<std::size_t>(i * U + velocity + a)];
      }
    return r;
  }

  std::vector<double> values_;
};

// Load past yield, unload elastically, load in reverse past the reversed yield point and back:
// the axial stress and the equivalent plastic strain follow the one-dimensional closed form at
// every increment, for isotropic, mixed and kinematic hardening.
TEST_F(PlasticPointTest, UniaxialPathFollowsLinearHardening) {
  const double ey = kYield / kE;
  const std::vector<double> path = {0.5 * ey, 1.5 * ey, 3 * ey, 5 * ey, 4 * ey, 2 * ey, 0, -2 * ey,
                                    -4 * ey,  -6 * ey,  -5 * ey, -1 * ey, 2 * ey, 4 * ey};
  for (const double beta : {0.0, 0.5, 1.0}) {
    SCOPED_TRACE(beta);
    setUpPlastic(beta, beta > 0.0);
    UniaxialModel model{beta};
    PointHistory h;
    double lateral = 0.0;
    for (const double axial : path) {
      SCOPED_TRACE(axial / ey);
      model.strainTo(axial);
      const MaterialPointState s = uniaxial(h, axial, lateral, nullptr);
      EXPECT_TRUE(near(s.stressOut[0], model.stress, 1e-9 * kYield, 1e-9));
      EXPECT_TRUE(near(s.equivalentPlasticStrain, model.kappa, 1e-12, 1e-8));
      EXPECT_NEAR(s.stressOut[8], 0.0, 1e-9 * kYield);
      // Plastic flow keeps the volume: the lateral plastic strains are half the axial one.
      EXPECT_TRUE(near(h.plasticStrain[4] + s.plasticStrainIncrement[4],
                       -0.5 * (h.plasticStrain[0] + s.plasticStrainIncrement[0]), 1e-14, 1e-8));
      commit(h, s);
    }
    TearDown();
    SetUp();
  }
}

// Kinematic hardening: after loading to sigma_max the reversed yield lies at sigma_max - 2 sigma_y
// (isotropic hardening: at -sigma_max).
TEST_F(PlasticPointTest, ReversedYieldShowsTheBauschingerShift) {
  const double ey = kYield / kE;
  for (const bool kinematic : {true, false}) {
    SCOPED_TRACE(kinematic);
    setUpPlastic(kinematic ? 1.0 : 0.0, kinematic);
    PointHistory h;
    double lateral = 0.0;
    MaterialPointState s = uniaxial(h, 4 * ey, lateral, nullptr);
    commit(h, s);
    const double peak = s.stressOut[0];
    ASSERT_GT(peak, kYield * 1.2);
    const double reversed = kinematic ? peak - 2 * kYield : -peak;
    const double plasticAxial = h.plasticStrain[0];
    // Just before and just past the reversed yield stress, elastically from the peak.
    for (const double margin : {-1e-3, 1e-3}) {
      PointHistory g = h;
      const double axial = plasticAxial + reversed * (1.0 + margin) / kE;
      double l = lateral;
      const MaterialPointState r = uniaxial(g, axial, l, nullptr);
      if (margin < 0) {
        EXPECT_NEAR(r.plasticStrainIncrement[0], 0.0, 1e-15);
        EXPECT_LT(r.yieldValue, 0.0);
      } else {
        EXPECT_LT(r.plasticStrainIncrement[0], -1e-9);
      }
    }
    TearDown();
    SetUp();
  }
}

// Below yield: one trial, no plastic strain, and the yield value sqrt(3 J2) - sigma_y.
TEST_F(PlasticPointTest, BelowYieldTheCorrectionEndsAfterOneTrial) {
  setUpPlastic(0.0, false);
  PointHistory h;
  const double strain[9] = {5e-4, 2e-4, 0, 2e-4, -1e-4, 0, 0, 0, 1e-4};
  const MaterialPointState s = update(h, strain);
  EXPECT_EQ(s.stressPasses, 1);
  for (double v : s.plasticStrainIncrement) EXPECT_EQ(v, 0.0);
  const double mean = (s.stressOut[0] + s.stressOut[4] + s.stressOut[8]) / 3;
  double j2 = 0;
  for (int i = 0; i < 9; ++i) {
    const double d = s.stressOut[i] - (i % 4 == 0 ? mean : 0.0);
    j2 += 0.5 * d * d;
  }
  EXPECT_TRUE(near(s.yieldValue, std::sqrt(3 * j2) - kYield, 1e-9));
  EXPECT_LT(s.yieldValue, 0.0);
  // The elastic tangent: C(xx, xx) = E (1 - nu) / ((1 + nu)(1 - 2 nu)).
  EXPECT_TRUE(near(s.tangent[0], kE * (1 - kNu) / ((1 + kNu) * (1 - 2 * kNu)), 1e-6));
}

// The first pass of a step (Newton iteration 1): a point that starts the step inside its surface
// keeps its elastic trial beyond yield, with the elastic tangent, and marks the pass; a point
// that starts on its surface (it flowed in the last step) flows as in a later pass, with the
// tangent of its return from iteration 2 on; an elastic trial leaves the mark alone. Isotropic and
// kinematic hardening, under a multiaxial strain.
TEST_F(PlasticPointTest, FirstPassKeepsTheElasticTrialOfAPointInside) {
  const double ey = kYield / kE;
  const double elasticC = kE * (1 - kNu) / ((1 + kNu) * (1 - 2 * kNu));
  for (const double beta : {0.0, 1.0}) {
    SCOPED_TRACE(beta);
    setUpPlastic(beta, beta > 0.0);
    PointHistory h;
    const double strain[9] = {3 * ey, 0.5 * ey, 0, 0.5 * ey, -ey, 0, 0, 0, -0.5 * ey};
    // Later pass from the unstrained start: the point flows.
    const MaterialPointState later = update(h, strain);
    ASSERT_GT(later.plasticStrainIncrement[0], 1e-6);
    // First pass from the same start: the elastic trial stands, beyond yield, and marks the pass.
    analysisLayout().newtonIteration = 1;
    elasticPassBeyondYieldMark().store(0);
    const MaterialPointState first = update(h, strain);
    EXPECT_EQ(elasticPassBeyondYieldMark().load(), 1);
    for (double v : first.plasticStrainIncrement) EXPECT_EQ(v, 0.0);
    EXPECT_GT(first.yieldValue, 0.1 * kYield);
    EXPECT_EQ(first.equivalentPlasticStrain, 0.0);
    EXPECT_TRUE(near(first.tangent[0], elasticC, 1e-12));
    EXPECT_TRUE(near(first.stressOut[0], elasticC * strain[0] + (elasticC - 2 * kE / (2 * (1 + kNu))) * (strain[4] + strain[8]),
                     1e-9));
    // From the state the later pass reached, on the surface: a further strain along the same way
    // flows in the first pass as in a later one (the same stress), marking nothing.
    PointHistory onSurface = h;
    commit(onSurface, later);
    double further[9];
    for (int32_t i = 0; i < 9; ++i) further[i] = 1.5 * strain[i];
    elasticPassBeyondYieldMark().store(0);
    const MaterialPointState flowing = update(onSurface, further);
    EXPECT_EQ(elasticPassBeyondYieldMark().load(), 0);
    EXPECT_GT(flowing.plasticStrainIncrement[0], 1e-6);
    analysisLayout().newtonIteration = 2;
    const MaterialPointState flowingLater = update(onSurface, further);
    for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(flowing.stressOut[i], flowingLater.stressOut[i]) << i;
    // The first pass takes the elastic tangent, a later one the softer tangent of the return.
    EXPECT_TRUE(near(flowing.tangent[0], elasticC, 1e-12));
    EXPECT_LT(flowingLater.tangent[0], flowing.tangent[0] - 1.0);
    // An elastic trial in the first pass (unloading from the surface) marks nothing.
    analysisLayout().newtonIteration = 1;
    double back[9];
    for (int32_t i = 0; i < 9; ++i) back[i] = 0.9 * later.totalStrainNew[i];
    const MaterialPointState unloading = update(onSurface, back);
    EXPECT_EQ(elasticPassBeyondYieldMark().load(), 0);
    EXPECT_LT(unloading.yieldValue, 0.0);
    elasticPassBeyondYieldMark().store(0);
    TearDown();
    SetUp();
  }
}

// A perfectly plastic point under a general strain ends on the surface, with a plastic strain
// increment along the deviator of the final stress and without volume change.
TEST_F(PlasticPointTest, PerfectlyPlasticPointEndsOnTheSurface) {
  setUpPlastic(0.0, false, false);
  PointHistory h;
  const double strain[9] = {4e-3, 1e-3, -5e-4, 1e-3, -2e-3, 3e-4, -5e-4, 3e-4, 1e-3};
  const MaterialPointState s = update(h, strain);
  const double mean = (s.stressOut[0] + s.stressOut[4] + s.stressOut[8]) / 3;
  double dev[9], j2 = 0, dd = 0, dp = 0, pp = 0;
  for (int i = 0; i < 9; ++i) {
    dev[i] = s.stressOut[i] - (i % 4 == 0 ? mean : 0.0);
    j2 += 0.5 * dev[i] * dev[i];
    dd += dev[i] * dev[i];
    dp += dev[i] * s.plasticStrainIncrement[i];
    pp += s.plasticStrainIncrement[i] * s.plasticStrainIncrement[i];
  }
  EXPECT_NEAR(std::sqrt(3 * j2), kYield, 1e-9 * kYield);
  EXPECT_NEAR(dp / std::sqrt(dd * pp), 1.0, 1e-9);
  EXPECT_NEAR(s.plasticStrainIncrement[0] + s.plasticStrainIncrement[4] + s.plasticStrainIncrement[8], 0.0, 1e-15);
  EXPECT_NEAR(s.yieldValue, 0.0, 1e-9 * kYield);
}

// The tangent of a plastic step is the derivative of its stress: the closed form of the von
// Mises return against central differences of the update, entry by entry, for isotropic and
// mixed hardening.
TEST_F(PlasticPointTest, ReturnTangentIsTheDerivativeOfTheStress) {
  for (const double beta : {0.0, 0.6}) {
    SCOPED_TRACE(beta);
    setUpPlastic(beta, beta > 0);
    PointHistory h;
    const double first[9] = {2e-3, 4e-4, 0, 4e-4, -5e-4, 1e-4, 0, 1e-4, -3e-4};
    commit(h, update(h, first));
    const double strain[9] = {3e-3, 9e-4, -2e-4, 9e-4, -1e-3, 2e-4, -2e-4, 2e-4, 1e-4};
    const MaterialPointState s = update(h, strain);
    ASSERT_GT(s.equivalentPlasticStrain, h.equivalentPlasticStrain);
    const double step = 1e-8;
    for (int32_t k = 0; k < 3; ++k) {
      for (int32_t l = k; l < 3; ++l) {
        double plus[9], minus[9];
        std::copy(strain, strain + 9, plus);
        std::copy(strain, strain + 9, minus);
        const double share = k == l ? step : step / 2;
        plus[k * 3 + l] += share;
        minus[k * 3 + l] -= share;
        if (k != l) {
          plus[l * 3 + k] += share;
          minus[l * 3 + k] -= share;
        }
        const MaterialPointState a = update(h, plus), b = update(h, minus);
        for (int32_t i = 0; i < 3; ++i) {
          for (int32_t j = i; j < 3; ++j) {
            const double fd = (a.stressOut[i * 3 + j] - b.stressOut[i * 3 + j]) / (2 * step);
            EXPECT_NEAR(s.tangent[symmetricIndex(i, j) * 6 + symmetricIndex(k, l)], fd, 1e-5 * kE)
                << "(" << i << j << ", " << k << l << ")";
          }
        }
      }
    }
    TearDown();
    SetUp();
  }
}

// Newton's method on the two lateral strains of a point under axial strain and shear (both
// lateral stresses driven to zero, from a poor start) converges quadratically with the return's
// tangent: each residual is at most a modest multiple of the square of the one before (relative
// to the yield stress), down to the accuracy of the numerical flow normal (about 1e-10 of the
// stress).
TEST_F(PlasticPointTest, LateralNewtonConvergesQuadratically) {
  setUpPlastic(0.5, true);
  PointHistory h;
  const double ey = kYield / kE;
  double yy = 3 * ey, zz = -2 * ey;
  std::vector<double> residuals;
  for (int32_t iteration = 0; iteration < 20; ++iteration) {
    const double strain[9] = {5 * ey, 2 * ey, 0, 2 * ey, yy, 0, 0, 0, zz};
    const MaterialPointState s = update(h, strain);
    const double ry = s.stressOut[4], rz = s.stressOut[8];
    residuals.push_back(std::hypot(ry, rz) / kYield);
    if (residuals.back() < 1e-9) break;
    const int32_t y = symmetricIndex(1, 1), z = symmetricIndex(2, 2);
    const double a = s.tangent[y * 6 + y], b = s.tangent[y * 6 + z], c = s.tangent[z * 6 + y], d = s.tangent[z * 6 + z];
    const double det = a * d - b * c;
    yy -= (d * ry - b * rz) / det;
    zz -= (a * rz - c * ry) / det;
  }
  ASSERT_GE(residuals.size(), 4u);
  EXPECT_LT(residuals.back(), 1e-9);
  for (std::size_t k = 1; k < residuals.size(); ++k) {
    EXPECT_LE(residuals[k], 10.0 * residuals[k - 1] * residuals[k - 1] + 1e-9) << "iteration " << k;
  }
}

// A plastic hexa8 under total_lagrangian (the logarithmic strain of the blended deformation),
// yielded in a first step of stretch, shear and a turn of 0.3 rad, then carried on in a second
// step to a further stretch, shear and a turn of 0.5 rad: in a later iteration of the step its
// stiffness is the derivative of its internal force, column by column against central
// differences of the residual, for isotropic and for mixed hardening, with the centre point of
// the default rule (the blended volume) and with the plain Gauss rule.
TEST_F(PlasticPointTest, LargeStrainElementStiffnessIsTheDerivativeOfTheInternalForce) {
  struct Case {
    double beta;
    KeywordCode integration;
    double tolerance;  // relative to the largest entry
  };
  // Mixed hardening carries a back stress through the turn, and the default rule takes the
  // start of the step at its points from the exact deformation of the old displacements (with
  // the blended one, which moves with the current configuration, the start stress would follow
  // the iterate: 3e-4 off).
  const Case cases[] = {
      {0.0, kKwDefault, 1e-5}, {0.5, kKwDefault, 1e-5}, {0.0, kKwIntgauss, 1e-5}, {0.5, kKwIntgauss, 1e-5}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "beta " << k.beta << (k.integration == kKwDefault ? ", default" : ", Gauss")
                                      << " rule");
    const double dt = 0.5;
    setUpPlastic(k.beta, k.beta > 0.0);
    setStepIncrement(dt);
    analysisLayout().geometryFormulation = kKwTotalLagrangian;
    material_->integrationKeyword = k.integration;
    const int count = 8, size = 24;
    const std::vector<std::array<double, 3>> X = {{0, 0, 0},   {1.1, 0, 0.1}, {0, 0.9, 0}, {1.2, 1.0, -0.1},
                                                  {0.1, 0, 1}, {1, 0.1, 1.1}, {0, 1, 0.9}, {1, 1.1, 1}};
    nodes(X);
    element(0, kElementHexa8, {0, 1, 2, 3, 4, 5, 6, 7});
    // u = (R G - I) X plus a bending of the faces, for the turn angle and the stretch G.
    const auto displacement = [&](double angle, const double (&G)[3][3], double bend) {
      const double c = std::cos(angle), sn = std::sin(angle);
      std::vector<double> u(static_cast<std::size_t>(size), 0.0);
      for (int i = 0; i < count; ++i) {
        const auto& x = X[static_cast<std::size_t>(i)];
        double y[3];
        for (int a = 0; a < 3; ++a) y[a] = G[a][0] * x[0] + G[a][1] * x[1] + G[a][2] * x[2];
        y[2] += bend * (0.08 * x[0] * x[0] - 0.05 * x[1] * x[0]);
        const double z[3] = {c * y[0] - sn * y[1], sn * y[0] + c * y[1], y[2]};
        for (int a = 0; a < 3; ++a) u[static_cast<std::size_t>(3 * i + a)] = z[a] - x[a];
      }
      return u;
    };
    const double G0[3][3] = {{1.12, 0.03, 0.01}, {-0.01, 0.95, 0.02}, {0.0, 0.01, 0.94}};
    const double G1[3][3] = {{1.25, 0.08, 0.03}, {-0.03, 0.9, 0.05}, {0.01, 0.0, 0.88}};
    const std::vector<double> u0 = displacement(0.3, G0, 0.5), u1 = displacement(0.5, G1, 1.0);
    ElementPassAccumulators acc;
    ElementWorker worker;
    const int32_t length = static_cast<int32_t>(elementStateLength(28, layout_.valuesPerNode));
    prepareSingleElementWorker(worker, acc, count, length);
    // The variable-order path, whose element matrix the worker keeps whole.
    const auto residual = [&](const std::vector<double>& v, bool both) {
      return elementResidual(acc, worker, count, v, both, StiffnessOrder::Variable);
    };
    // The first step, to a plastic state from rest: its state is committed as the old one.
    residual(std::vector<double>(static_cast<std::size_t>(size), 0.0), true);
    analysisLayout().newtonIteration = 2;
    residual(u0, false);
    {
      int32_t stateCount = 0;
      std::vector<double> state(static_cast<std::size_t>(length));
      ASSERT_NE(fdbAccessRecord(kElementStateDatabase, 0, nullptr, state.data(), &stateCount, 1, kAccessRead), 0);
      fdbAccessRecord(kElementStateDatabase, 0, nullptr, state.data(), &stateCount, 0, kAccessWrite);
    }
    setNodal(kGroupDisplacement, [&](int32_t node, int32_t a) { return u0[static_cast<std::size_t>(3 * node + a)]; }, 3,
             true);
    const std::vector<double> r1 = residual(u1, false);
    const int32_t U = layout_.variablesPerNode;
    const int32_t velocity = layout_.groupVariable(kGroupVelocity);
    const int32_t order = count * U;
    std::vector<double> K(static_cast<std::size_t>(size * size));
    double largest = 0.0;
    for (int r = 0; r < size; ++r)
      for (int q = 0; q < size; ++q) {
        const double v = worker.stiffness[static_cast<std::size_t>((r / 3 * U + velocity + r % 3) * order + q / 3 * U +
                                                                   velocity + q % 3)];
        K[static_cast<std::size_t>(r * size + q)] = v;
        largest = std::max(largest, std::fabs(v));
      }
    const double h = 1e-5;
    for (int q = 0; q < size; ++q) {
      std::vector<double> plus = u1, minus = u1;
      plus[static_cast<std::size_t>(q)] += h;
      minus[static_cast<std::size_t>(q)] -= h;
      const std::vector<double> rp = residual(plus, false), rm = residual(minus, false);
      for (int r = 0; r < size; ++r) {
        const double difference = -dt * (rp[static_cast<std::size_t>(r)] - rm[static_cast<std::size_t>(r)]) / (2 * h);
        EXPECT_NEAR(K[static_cast<std::size_t>(r * size + q)], difference, k.tolerance * largest) << r << " " << q;
      }
    }
    TearDown();
    SetUp();
  }
}

// The same plastic hexa8 of mixed hardening, yielded in a first step of stretch and a turn of
// 0.3 rad, then held, then turned rigidly by 0.7 rad about a tilted axis: its stress and back
// stress turn with it (the law continues from them in the axes of the unturned body), so held its
// nodal internal forces stay those of the first step, turned they are those forces turned, and it
// flows no further (to the accuracy of the numerical return of mixed hardening, about 1e-6).
TEST_F(PlasticPointTest, LargeStrainStressTurnsWithARigidTurnOfTheBody) {
  setUpPlastic(0.5, true);
  analysisLayout().geometryFormulation = kKwTotalLagrangian;
  const int count = 8, size = 24;
  const std::vector<std::array<double, 3>> X = {{0, 0, 0},   {1.1, 0, 0.1}, {0, 0.9, 0}, {1.2, 1.0, -0.1},
                                                {0.1, 0, 1}, {1, 0.1, 1.1}, {0, 1, 0.9}, {1, 1.1, 1}};
  nodes(X);
  element(0, kElementHexa8, {0, 1, 2, 3, 4, 5, 6, 7});
  // The turn about the unit axis n by the angle a (Rodrigues).
  const auto turn = [](const double (&n)[3], double a) {
    std::array<double, 9> R{};
    const double c = std::cos(a), sn = std::sin(a);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) R[static_cast<std::size_t>(i * 3 + j)] = (i == j ? c : 0.0) + (1 - c) * n[i] * n[j];
    R[1] -= sn * n[2];
    R[2] += sn * n[1];
    R[3] += sn * n[2];
    R[5] -= sn * n[0];
    R[6] -= sn * n[1];
    R[7] += sn * n[0];
    return R;
  };
  const double axisZ[3] = {0.0, 0.0, 1.0};
  const double tilted[3] = {0.48, -0.6, 0.64};
  const std::array<double, 9> R0 = turn(axisZ, 0.3), Q = turn(tilted, 0.7);
  const double G[3][3] = {{1.15, 0.04, 0.0}, {-0.02, 0.93, 0.03}, {0.01, 0.0, 0.95}};
  std::vector<double> u0(static_cast<std::size_t>(size)), u1(static_cast<std::size_t>(size));
  for (int i = 0; i < count; ++i) {
    const auto& x = X[static_cast<std::size_t>(i)];
    double y[3], z[3];
    for (int a = 0; a < 3; ++a) y[a] = G[a][0] * x[0] + G[a][1] * x[1] + G[a][2] * x[2] + 0.03 * x[0] * x[1];
    for (int a = 0; a < 3; ++a) z[a] = R0[a * 3] * y[0] + R0[a * 3 + 1] * y[1] + R0[a * 3 + 2] * y[2];
    for (int a = 0; a < 3; ++a) {
      u0[static_cast<std::size_t>(3 * i + a)] = z[a] - x[a];
      u1[static_cast<std::size_t>(3 * i + a)] = Q[a * 3] * z[0] + Q[a * 3 + 1] * z[1] + Q[a * 3 + 2] * z[2] - x[a];
    }
  }
  ElementPassAccumulators acc;
  ElementWorker worker;
  const int32_t length = static_cast<int32_t>(elementStateLength(28, layout_.valuesPerNode));
  prepareSingleElementWorker(worker, acc, count, length);
  const auto residual = [&](const std::vector<double>& v, bool both) {
    return elementResidual(acc, worker, count, v, both, StiffnessOrder::EquationWhereItApplies);
  };
  const auto commitState = [&]() {
    int32_t stateCount = 0;
    std::vector<double> state(static_cast<std::size_t>(length));
    ASSERT_NE(fdbAccessRecord(kElementStateDatabase, 0, nullptr, state.data(), &stateCount, 1, kAccessRead), 0);
    fdbAccessRecord(kElementStateDatabase, 0, nullptr, state.data(), &stateCount, 0, kAccessWrite);
  };
  residual(std::vector<double>(static_cast<std::size_t>(size), 0.0), true);
  const std::vector<double> f0 = residual(u0, false);
  commitState();
  setNodal(kGroupDisplacement, [&](int32_t node, int32_t a) { return u0[static_cast<std::size_t>(3 * node + a)]; }, 3,
           true);
  // The first step's state again, from its own committed state: the same forces.
  const std::vector<double> again = residual(u0, false);
  const std::vector<double> f1 = residual(u1, false);
  double largest = 0.0;
  for (const double v : f0) largest = std::max(largest, std::fabs(v));
  ASSERT_GT(largest, 0.0);
  for (int i = 0; i < count; ++i) {
    for (int a = 0; a < 3; ++a) {
      double turned = 0.0;
      for (int b = 0; b < 3; ++b) turned += Q[static_cast<std::size_t>(a * 3 + b)] * f0[static_cast<std::size_t>(3 * i + b)];
      EXPECT_NEAR(again[static_cast<std::size_t>(3 * i + a)], f0[static_cast<std::size_t>(3 * i + a)], 1e-5 * largest)
          << i << " " << a;
      EXPECT_NEAR(f1[static_cast<std::size_t>(3 * i + a)], turned, 1e-5 * largest) << i << " " << a;
    }
  }
}

// A plane-stress point (the thickness correction inside every trial, the tangent by differences
// of the whole update): under in-plane uniaxial loading the point's tangent drives the lateral
// stress to zero in a few steps, the point ends on the surface of linear hardening
// (sigma = sigma_y + H eps_p) with no stress through the thickness, and the load-strain curve
// follows the closed form to first order in the step (the flow takes the normal of the trial
// state, which turns on the way back under plane stress): within 1% of the yield stress at steps
// of twice the yield strain.
TEST_F(PlasticPointTest, PlaneStressPointFollowsLinearHardening) {
  extraGroups_ = {{kGroupYield, 1}, {kGroupEquivalentPlasticStrain, 1}, {kGroupPlasticStrain, 6}};
  setUpRun(2, Physics::Structural);
  elastic(kE, kNu);
  system().opt_planestress = 1;
  material_->prop_vonmises_yield.reset(std::make_unique<cprop_vonmises_yield>());
  material_->prop_vonmises_yield->value = kYield;
  material_->prop_isotropic_hardening.reset(std::make_unique<cprop_isotropic_hardening>());
  material_->prop_isotropic_hardening->value = kH;
  values_.assign(static_cast<std::size_t>(layout_.valuesPerNode), 0.0);
  analysisLayout().newtonIteration = 2;
  UniaxialModel model{0.0};
  PointHistory h;
  double lateral = 0.0;
  const double ey = kYield / kE;
  for (const double axial : {0.5 * ey, 2 * ey, 4 * ey, 3 * ey}) {
    SCOPED_TRACE(axial / ey);
    const UniaxialModel before = model;
    model.strainTo(axial);
    MaterialPointState s;
    std::vector<double> residuals;
    for (int32_t iteration = 0; iteration < 30; ++iteration) {
      double strain[9] = {axial, 0, 0, 0, lateral, 0, 0, 0, h.totalStrain[8]};
      s = update(h, strain);
      residuals.push_back(std::fabs(s.stressOut[4]));
      if (residuals.back() < 1e-8 * kYield) break;
      lateral -= s.stressOut[4] / s.tangent[symmetricIndex(1, 1) * 6 + symmetricIndex(1, 1)];
    }
    ASSERT_LT(residuals.back(), 1e-8 * kYield);
    EXPECT_LE(residuals.size(), 6u) << "the point's tangent drives the lateral stress to zero in a few steps";
    if (model.kappa > before.kappa) {
      // On the surface, to the accuracy of the thickness correction inside the trials.
      EXPECT_NEAR(s.stressOut[0], kYield + kH * s.equivalentPlasticStrain, 1e-5 * kYield);
      EXPECT_NEAR(s.yieldValue, 0.0, 1e-5 * kYield);
    }
    EXPECT_NEAR(s.stressOut[8], 0.0, 1e-9 * kYield);
    EXPECT_NEAR(s.stressOut[0], model.stress, 0.01 * kYield);
    commit(h, s);
  }
}

// With the layout switch kGroupTwoTrialCorrection the correction stops after two trials.
TEST_F(PlasticPointTest, TwoTrialSwitchLimitsTheCorrection) {
  extraGroups_ = {{kGroupYield, 1}, {kGroupTwoTrialCorrection, 1}, {kGroupEquivalentPlasticStrain, 1}};
  setUpRun(3, Physics::Structural);
  elastic(kE, kNu);
  material_->prop_vonmises_yield.reset(std::make_unique<cprop_vonmises_yield>());
  material_->prop_vonmises_yield->value = kYield;
  values_.assign(static_cast<std::size_t>(layout_.valuesPerNode), 0.0);
  analysisLayout().newtonIteration = 2;
  PointHistory h;
  const double strain[9] = {5e-3, 0, 0, 0, 0, 0, 0, 0, 0};
  const MaterialPointState s = update(h, strain);
  // Two trials (each one pass of the stress evaluation); the second is the first multiplier
  // step, still outside the surface.
  EXPECT_EQ(s.stressPasses, 2);
  EXPECT_GT(s.yieldValue, 1.0);
  EXPECT_GT(s.plasticStrainIncrement[0], 0.0);
}

// A stress evaluation that overflows stops the run with the correction's message.
TEST_F(PlasticPointTest, OverflowingYieldStopsTheRun) {
  setUpPlastic(0.0, false);
  PointHistory h;
  const double strain[9] = {1e300, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_THROW(update(h, strain), ProcessError);
  EXPECT_NE(windowText().find("Errror in plastic normality flow calculations, possibly large load/time step.\n"),
            std::string::npos);
}

// The selection of evaluatePlasticity.
TEST(YieldSelection, SurfacesOfTheSelection) {
  PlasticityInput mc;
  mc.mohrCoulomb = true;
  mc.cohesion = 10.0;
  mc.frictionAngle = std::numbers::pi / 6;
  const double apex = 10.0 * std::sqrt(3.0);  // c cot 30 degrees
  double value = 0, yield = 0;
  // Hydrostatic tension beyond the apex: the apex wins with the distance to it.
  {
    const double xi[9] = {apex + 3, 0, 0, 0, apex + 3, 0, 0, 0, apex + 3};
    YieldSurfaceId surface = kSurfaceNone;
    evaluatePlasticity(mc, 1, surface, xi, value, yield);
    EXPECT_EQ(surface, kSurfaceMohrCoulombApex);
    EXPECT_NEAR(value, 3 * std::sqrt(3.0), 1e-12);
    EXPECT_EQ(yield, value);
  }
  // A deviatoric state below the apex: the largest plane value, (s1 - s3)/2 + sin(phi)(s1 + s3)/2 -
  // c cos(phi), whatever order the principal values come in.
  {
    const double xi[9] = {-5, 0, 0, 0, 20, 0, 0, 0, -40};
    YieldSurfaceId surface = kSurfaceNone;
    evaluatePlasticity(mc, 1, surface, xi, value, yield);
    EXPECT_GE(surface, kSurfaceMohrCoulomb12);
    EXPECT_LE(surface, kSurfaceMohrCoulomb31);
    EXPECT_NEAR(value, 0.5 * (20.0 - 40.0) / 2.0 + (20.0 + 40.0) / 2.0 - 10.0 * std::cos(std::numbers::pi / 6), 1e-9);
    // Mode 2 on the winner gives the same value; the apex on request gives the distance.
    double again = 0;
    evaluatePlasticity(mc, 2, surface, xi, again, yield);
    EXPECT_NEAR(again, value, 1e-12);
    YieldSurfaceId apexSurface = kSurfaceMohrCoulombApex;
    evaluatePlasticity(mc, 2, apexSurface, xi, again, yield);
    const double d[3] = {-5 - apex, 20 - apex, -40 - apex};
    EXPECT_NEAR(again, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 1e-9);
  }
  // phi = 0: no apex, half the largest principal difference minus c.
  {
    PlasticityInput tresca = mc;
    tresca.frictionAngle = 0.0;
    const double xi[9] = {100, 0, 0, 0, 100, 0, 0, 0, 100};
    YieldSurfaceId surface = kSurfaceNone;
    evaluatePlasticity(tresca, 1, surface, xi, value, yield);
    EXPECT_NE(surface, kSurfaceMohrCoulombApex);
    EXPECT_NEAR(value, -10.0, 1e-9);
  }
  // von Mises and Mohr-Coulomb together: von Mises only.
  {
    PlasticityInput both = mc;
    both.vonMises = true;
    both.yieldStress = 5.0;
    const double xi[9] = {apex + 3, 0, 0, 0, apex + 3, 0, 0, 0, apex + 3};
    YieldSurfaceId surface = kSurfaceNone;
    evaluatePlasticity(both, 1, surface, xi, value, yield);
    EXPECT_EQ(surface, kSurfaceVonMises);
    EXPECT_EQ(value, -5.0);
  }
  // No surface: the no-yield value and no winner.
  {
    PlasticityInput none;
    const double xi[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    YieldSurfaceId surface = kSurfaceNone;
    evaluatePlasticity(none, 1, surface, xi, value, yield);
    EXPECT_EQ(surface, kSurfaceNone);
    EXPECT_EQ(value, kNoYieldValue);
  }
}

// The Mohr-Coulomb return on a table of trial stresses. Each result is checked against the
// conditions that define the closest-point return, not against the return's own formulas: the
// returned stress lies on the surface, exactly on the planes of its kind (one plane, an edge
// where two principal stresses meet, or the apex c cot(phi)), and the plastic strain
// C^-1 (trial - returned) is a non-negative combination of the normals of the active planes.
TEST(MohrCoulombReturn, PlaneEdgeAndApexOnATableOfStresses) {
  const double c = 10.0, phi = std::numbers::pi / 6, G = 80.0, lambda = 120.0;
  const double s = std::sin(phi), apex = c * std::cos(phi) / s;
  struct Case {
    std::array<double, 3> principal;
    int32_t planes;
  } cases[] = {
      {{5, 0, -5}, 0},       {{30, 0, -40}, 1},     {{10, 5, -60}, 2},      {{40, -49, -50}, 2},
      {{40, -50, -50}, 2},   {{40, 39, -50}, 2},    {{30, 30, 30}, 3},      {{30, 25, 20}, 3},
      {{apex + 1, apex, apex - 1}, 1},
  };
  // A rotation that mixes all three axes.
  const double a = 0.3, b = -0.5, g = 0.8;
  const double Rx[9] = {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)};
  const double Ry[9] = {std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b)};
  const double Rz[9] = {std::cos(g), -std::sin(g), 0, std::sin(g), std::cos(g), 0, 0, 0, 1};
  double R[9], T[9];
  const auto mul = [](const double* A, const double* B, double* C) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        C[i * 3 + j] = 0;
        for (int k = 0; k < 3; ++k) C[i * 3 + j] += A[i * 3 + k] * B[k * 3 + j];
      }
  };
  mul(Rx, Ry, T);
  mul(T, Rz, R);
  for (const Case& cs : cases) {
    for (const bool rotated : {false, true}) {
      SCOPED_TRACE(::testing::Message() << cs.principal[0] << " " << cs.principal[1] << " " << cs.principal[2]
                                        << (rotated ? " rotated" : ""));
      // trial = R diag R^T
      double trial[9] = {};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          for (int k = 0; k < 3; ++k) {
            const double rik = rotated ? R[i * 3 + k] : (i == k ? 1.0 : 0.0);
            const double rjk = rotated ? R[j * 3 + k] : (j == k ? 1.0 : 0.0);
            trial[i * 3 + j] += rik * cs.principal[static_cast<std::size_t>(k)] * rjk;
          }
      double dEp[9];
      const int32_t planes = mohrCoulombReturn(trial, c, phi, G, lambda, dEp);
      EXPECT_EQ(planes, cs.planes);
      // The returned stress, back in the principal frame of the trial.
      double returned[9];
      const double trace = dEp[0] + dEp[4] + dEp[8];
      for (int i = 0; i < 9; ++i) returned[i] = trial[i] - (2 * G * dEp[i] + (i % 4 == 0 ? lambda * trace : 0.0));
      double p[3], ep[3];
      for (int k = 0; k < 3; ++k) {
        p[k] = ep[k] = 0;
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) {
            const double rik = rotated ? R[i * 3 + k] : (i == k ? 1.0 : 0.0);
            const double rjk = rotated ? R[j * 3 + k] : (j == k ? 1.0 : 0.0);
            p[k] += rik * returned[i * 3 + j] * rjk;
            ep[k] += rik * dEp[i * 3 + j] * rjk;
          }
      }
      const double main = s * (p[0] + p[2]) / 2 + (p[0] - p[2]) / 2 - c * std::cos(phi);
      const double tol = 1e-9 * 100;
      if (cs.planes == 0) {
        for (double v : dEp) EXPECT_EQ(v, 0.0);
        continue;
      }
      EXPECT_NEAR(main, 0.0, tol);
      EXPECT_GE(p[0], p[1] - tol);
      EXPECT_GE(p[1], p[2] - tol);
      // Normals of the planes (1,3), (2,3) and (1,2) in principal space.
      const std::array<double, 3> n13 = {(1 + s) / 2, 0, -(1 - s) / 2};
      const std::array<double, 3> n23 = {0, (1 + s) / 2, -(1 - s) / 2};
      const std::array<double, 3> n12 = {(1 + s) / 2, -(1 - s) / 2, 0};
      if (cs.planes == 1) {
        // ep = gamma n13, gamma > 0.
        const double gamma = ep[0] / n13[0];
        EXPECT_GT(gamma, 0.0);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(ep[k], gamma * n13[static_cast<std::size_t>(k)], 1e-12);
        EXPECT_GT(p[0] - p[1], tol);
        EXPECT_GT(p[1] - p[2], tol);
      } else if (cs.planes == 2) {
        const bool upper = std::fabs(p[0] - p[1]) < std::fabs(p[1] - p[2]);
        EXPECT_NEAR(upper ? p[0] - p[1] : p[1] - p[2], 0.0, tol);
        const std::array<double, 3>& other = upper ? n23 : n12;
        // ep = ga n13 + gb other: solved from the first and last components, checked on the middle.
        double M[2][2], r[2];
        const int32_t rows[2] = {0, 2};
        for (int q = 0; q < 2; ++q) {
          M[q][0] = n13[static_cast<std::size_t>(rows[q])];
          M[q][1] = other[static_cast<std::size_t>(rows[q])];
          r[q] = ep[rows[q]];
        }
        const double det = M[0][0] * M[1][1] - M[0][1] * M[1][0];
        const double ga = (r[0] * M[1][1] - r[1] * M[0][1]) / det;
        const double gb = (M[0][0] * r[1] - M[1][0] * r[0]) / det;
        EXPECT_GE(ga, -1e-12);
        EXPECT_GE(gb, -1e-12);
        EXPECT_NEAR(ep[1], ga * n13[1] + gb * other[1], 1e-12);
      } else {
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], apex, tol);
      }
    }
  }
}

}  // namespace
}  // namespace vorbix::test
