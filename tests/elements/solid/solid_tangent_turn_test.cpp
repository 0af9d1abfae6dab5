// A hexa8 under the total Lagrangian formulation, strained by about 1 % and turned rigidly through
// 0, 0.2 and 1 rad about a skew axis: its element matrix is the symmetric part of the slope of its
// residual by the nodal velocities (central differences), for an isotropic law (nu 0.3) and an
// orthotropic one whose axes are not the global ones, to the precision of the differences at every
// turn. The point's strain is that of Fbar, whose rate is exactly the blended operator's, and the
// matrix carries the law's tangent at the rate of U, the spin of R against the body's and the
// stress's own terms. The slope's skew part, which a symmetric matrix cannot hold, stays of the
// order of the strain. (With the strain of the blended gradients, whose volume part took the
// turn's rate for a stretch, the entries missed the slope by percents that grew with the turn.)
// Under the full Gauss rule (no centre point, the plain operator) the equation-order path forms
// the law's tangent and the stress's own terms as one bilinear form of the gradients where AVX-512
// is usable; with AVX at most it takes the products of the operator and the stress rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "analysis_data/material_access.h"
#include "continuum_fixture.h"
#include "core/store/fdb.h"
#include "elements/pass/element_procedure.h"
#include "elements/simd/instruction_set.h"

namespace vorbix::test {
namespace {

// The element runs on the variable-order path, whose element matrix the worker keeps whole (the
// equation-order one gives the same matrix).
class SolidTangentTurn : public ContinuumTest {
 protected:
  void TearDown() override {
    setInstructionSetCeiling(InstructionSet::Avx512f);
    ContinuumTest::TearDown();
  }
};

struct TurnCase {
  const char* name;
  bool orthotropic;
  double turn;         // about the axis (1, 2, 3)/|.|, rad
  bool gauss = false;  // the full Gauss rule: no centre point, so the plain operator, no blend
  InstructionSet ceiling = InstructionSet::Avx512f;  // the widest set the kernels may use
};

TEST_F(SolidTangentTurn, MatrixIsTheSlopeOfTheForcesAfterAFiniteTurn) {
  const TurnCase cases[] = {
      {"isotropic, no turn", false, 0.0},        {"isotropic, 0.2 rad", false, 0.2},
      {"isotropic, 1 rad", false, 1.0},          {"orthotropic, no turn", true, 0.0},
      {"orthotropic, 0.2 rad", true, 0.2},       {"orthotropic, 1 rad", true, 1.0},
      {"isotropic, Gauss rule, 0.2 rad", false, 0.2, true},
      {"isotropic, Gauss rule, 1 rad", false, 1.0, true},
      {"orthotropic, Gauss rule, 1 rad", true, 1.0, true},
      {"isotropic, Gauss rule, 1 rad, AVX", false, 1.0, true, InstructionSet::Avx},
      {"orthotropic, 1 rad, AVX", true, 1.0, false, InstructionSet::Avx},
  };
  for (const TurnCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    TearDown();
    SetUp();
    setInstructionSetCeiling(tc.ceiling);
    const double dt = 0.5;
    setUpRun(3, Physics::Structural, dt);
    analysisLayout().geometryFormulation = kKwTotalLagrangian;
    if (tc.orthotropic) {
      auto aniso = std::make_unique<cmat_aniso_stress>();
      auto young = std::make_unique<cprop_anisotropic_young>();
      young->ea = 2000.0;
      young->eb = 200.0;
      young->ec = 500.0;
      auto poisson = std::make_unique<cprop_anisotropic_poisson>();
      poisson->vab = 0.03;
      poisson->vca = 0.1;
      poisson->vcb = 0.3;
      auto shear = std::make_unique<cprop_anisotropic_shear>();
      shear->gab = 100.0;
      shear->gca = 80.0;
      shear->gcb = 60.0;
      auto axes = std::make_unique<cprop_anisotropic_axes>();
      axes->ax = 0.8;
      axes->ay = 0.6;
      axes->az = 0.0;
      axes->bx = -0.6;
      axes->by = 0.8;
      axes->bz = 0.0;
      aniso->prop_anisotropic_young.reset(std::move(young));
      aniso->prop_anisotropic_poisson.reset(std::move(poisson));
      aniso->prop_anisotropic_shear.reset(std::move(shear));
      aniso->prop_anisotropic_axes.reset(std::move(axes));
      material_->mat_aniso_stress.reset(std::move(aniso));
    }
    elastic(2000.0, 0.3);
    if (tc.gauss) materialIntegrationKeyword(*material_) = kKwIntgauss;
    // A distorted brick about 1 x 0.8 x 0.6.
    const std::vector<std::array<double, 3>> points = {
        {0.0, 0.0, 0.0},   {1.0, 0.05, 0.0},  {0.1, 0.8, 0.02},  {1.05, 0.85, 0.0},
        {0.02, 0.0, 0.6},  {0.95, 0.1, 0.65}, {0.0, 0.9, 0.6},   {1.1, 0.8, 0.7}};
    nodes(points);
    element(0, kElementHexa8, {0, 1, 2, 3, 4, 5, 6, 7});
    ElementPassAccumulators acc;
    ElementWorker worker;
    prepareSingleElementWorker(worker, acc, 8, 27 * layout_.valuesPerNode + 64);
    const int32_t U = layout_.variablesPerNode;
    const int32_t order = 8 * U;
    const int32_t velocity = layout_.groupVariable(kGroupVelocity);
    // The turn Q about a skew axis and a strain of about 1 % that varies over the element.
    double Q[9];
    {
      const double n0[3] = {1.0 / std::sqrt(14.0), 2.0 / std::sqrt(14.0), 3.0 / std::sqrt(14.0)};
      const double c = std::cos(tc.turn), s = std::sin(tc.turn);
      for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = 0; j < 3; ++j) {
          double cross = 0.0;
          if (i != j) {
            const int32_t k = 3 - i - j;
            const double sign = (j - i + 3) % 3 == 1 ? -1.0 : 1.0;
            cross = sign * n0[k];
          }
          Q[i * 3 + j] = (i == j ? c : 0.0) + (1.0 - c) * n0[i] * n0[j] + s * cross;
        }
      }
    }
    const auto motion = [&](double factor) {
      std::vector<double> out(24);
      for (int32_t k = 0; k < 8; ++k) {
        const auto& X = points[static_cast<std::size_t>(k)];
        double y[3];
        for (int32_t c = 0; c < 3; ++c) {
          y[c] = X[c] + factor * (0.01 * X[(c + 1) % 3] + 0.006 * X[c] * (1.0 + X[(c + 2) % 3]) +
                                  0.002 * std::sin(1.0 + 0.7 * k + 1.3 * c));
        }
        for (int32_t c = 0; c < 3; ++c) {
          double x = 0.0;
          for (int32_t q = 0; q < 3; ++q) x += Q[c * 3 + q] * y[q];
          out[static_cast<std::size_t>(3 * k + c)] = x - X[c];
        }
      }
      return out;
    };
    // The step's start: the same turn with the strain at 0.7 of its final size, committed.
    const std::vector<double> old = motion(0.7);
    setNodal(kGroupDisplacement, [&](int32_t k, int32_t c) { return old[static_cast<std::size_t>(3 * k + c)]; }, 3);
    elementProcedure(0, 0, 7, worker, StiffnessOrder::Variable);
    {
      std::vector<double> record(static_cast<std::size_t>(27 * layout_.valuesPerNode + 64));
      int32_t count = 0;
      ASSERT_EQ(fdbAccessRecord(kElementStateDatabase, 0, nullptr, record.data(), &count, 1, kAccessReadIfPresent), 1);
      fdbAccessRecord(kElementStateDatabase, 0, nullptr, record.data(), &count, 0, kAccessWrite);
    }
    setNodal(kGroupDisplacement, [&](int32_t k, int32_t c) { return old[static_cast<std::size_t>(3 * k + c)]; }, 3, true);
    setNodal(kGroupVelocity, [&](int32_t, int32_t) { return 0.0; }, 3, true);
    const auto residualAt = [&](const std::vector<double>& s,
                                StiffnessOrder stiffnessOrder = StiffnessOrder::Variable) {
      setNodal(kGroupDisplacement, [&](int32_t k, int32_t c) { return s[static_cast<std::size_t>(3 * k + c)]; }, 3);
      setNodal(kGroupVelocity,
               [&](int32_t k, int32_t c) {
                 return (s[static_cast<std::size_t>(3 * k + c)] - old[static_cast<std::size_t>(3 * k + c)]) / dt;
               },
               3);
      elementProcedure(0, 0, 7, worker, stiffnessOrder);
      return std::vector<double>(worker.residual.begin(), worker.residual.begin() + order);
    };
    const std::vector<double> state = motion(1.0);
    residualAt(state);
    const std::vector<double> K(worker.stiffness.begin(), worker.stiffness.begin() + order * order);
    double largest = 0.0;
    for (double v : K) largest = std::max(largest, std::fabs(v));
    // The equation-order path stores the same matrix.
    {
      const std::vector<double> stored = storedMatrix(0);
      residualAt(state, StiffnessOrder::EquationWhereItApplies);
      EXPECT_TRUE(worker.equationOrderStiffness);
      const std::vector<double> equationOrder = storedMatrix(0);
      ASSERT_EQ(stored.size(), equationOrder.size());
      ASSERT_FALSE(stored.empty());
      double difference = 0.0;
      for (std::size_t q = 0; q < stored.size(); ++q) difference = std::max(difference, std::fabs(stored[q] - equationOrder[q]));
      EXPECT_LT(difference, 1e-13 * largest);
    }
    // The slope S of the forces, column by column.
    std::vector<double> S(static_cast<std::size_t>(24 * 24));
    const double h = 1e-6;
    for (int32_t k = 0; k < 8; ++k) {
      for (int32_t c = 0; c < 3; ++c) {
        std::vector<double> moved = state;
        moved[static_cast<std::size_t>(3 * k + c)] += h;
        const std::vector<double> plus = residualAt(moved);
        moved[static_cast<std::size_t>(3 * k + c)] -= 2.0 * h;
        const std::vector<double> minus = residualAt(moved);
        for (int32_t l = 0; l < 8; ++l) {
          for (int32_t e = 0; e < 3; ++e) {
            const auto row = static_cast<std::size_t>(l * U + velocity + e);
            S[static_cast<std::size_t>((3 * l + e) * 24 + 3 * k + c)] = -(plus[row] - minus[row]) / (2.0 * h) * dt;
          }
        }
      }
    }
    // K is the symmetric part of S to the precision of the differences; S's skew part, which a
    // symmetric matrix cannot hold, is of the order of the strain (about 1 % here) times the
    // stiffness, whatever the turn.
    double worst = 0.0, skew = 0.0, size = 0.0;
    for (int32_t r = 0; r < 24; ++r) {
      for (int32_t q = 0; q < 24; ++q) {
        const double srq = S[static_cast<std::size_t>(r * 24 + q)], sqr = S[static_cast<std::size_t>(q * 24 + r)];
        const double entry = K[static_cast<std::size_t>((r / 3) * U + velocity + r % 3) * static_cast<std::size_t>(order) +
                               static_cast<std::size_t>((q / 3) * U + velocity + q % 3)];
        worst = std::max(worst, std::fabs(0.5 * (srq + sqr) - entry) / largest);
        skew += 0.25 * (srq - sqr) * (srq - sqr);
        size += srq * srq;
      }
    }
    EXPECT_LT(worst, 1e-8);
    EXPECT_LT(std::sqrt(skew / size), tc.orthotropic ? 2e-2 : 3e-3);
  }
}

}  // namespace
}  // namespace vorbix::test
