// A director shell (shell9) under the total Lagrangian formulation, turned and bent through a
// finite rotation: its element matrix is the slope of its residual by the nodal velocities
// (central differences), with the material tangent turned with the stress, the initial-stress
// stiffness of the shell and of its turning directors, the directors' rotation maps, the
// derivative of the assumed strains and their second derivative at the stress. It is exact for a
// rigid turn of a committed shell and, for a bent one, close enough along the soft bending mode
// that Newton's iteration converges quadratically as the shell rolls up. The change Delta of the
// assumed Green-Lagrange strains enters each point's deformation gradient F as F^-T Y (F^T F
// gains 2 Delta) and their rows are F^-T (d Delta) F^-1: a flat element as the cells of a rolled
// strip, bent by a tenth of a radian, differs from the slopes of its forces by 1.6e-4 of its
// largest entry and by 3 % along its bending mode (6e-5 and 9 % with the rows sym(F (d Delta)
// R^T) of the element's rotation R), mid-roll at 0.3 rad by 1.4e-3 and 9 % (6e-4 and 17 %).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "continuum_fixture.h"
#include "core/store/fdb.h"
#include "elements/pass/element_procedure.h"
#include "elements/shell/shell_procedure.h"

namespace vorbix::test {
namespace {

// One case: the committed state at the step's start and the current state, each bent about y
// with curvature kappa (the arc through the node's x), turned rigidly by A about y and moved by
// a small generic motion of amplitude `noise`.
struct TangentCase {
  const char* name;
  double kappa0, turn0;
  double kappa, turn, noise;
  double entries;  // bound of the worst entry's error over the largest entry
  double bending;  // bound of the relative error along the bending mode (0: not checked)
  bool flat = false;  // a flat element (as the cells of a strip), else a slightly curved one
  double poisson = 0.3;
};

class DirectorShellTangent : public ContinuumTest {
 protected:
  struct Errors {
    double entries = 0.0;  // the worst entry's error over the largest entry
    double bending = 0.0;  // the relative error along the bending mode
  };
  // The element's matrix against central differences of its residual, entry by entry and along
  // the bending mode (the state's change with its curvature).
  Errors measure(const TangentCase& tc);
};

DirectorShellTangent::Errors DirectorShellTangent::measure(const TangentCase& tc) {
  const double dt = 0.5;
  setUpRun(3, Physics::Shell, dt);
  analysisLayout().geometryFormulation = kKwTotalLagrangian;
  elastic(1.2e4, tc.poisson);
  material_->prop_thickness.reset(std::make_unique<cprop_thickness>());
  material_->prop_thickness->value = 0.05;
  // A slightly curved, distorted element (span about 1 x 0.6).
  std::vector<std::array<double, 3>> points;
  for (int32_t j = 0; j <= 2; ++j)
    for (int32_t i = 0; i <= 2; ++i) {
      const double x = 0.5 * i + 0.03 * i * j, y = 0.3 * j - 0.02 * i;
      points.push_back({x, y, tc.flat ? 0.0 : 0.05 * x * x});
    }
  nodes(points);
  element(0, kElementShell9, {0, 1, 2, 3, 4, 5, 6, 7, 8});
  ElementPassAccumulators acc;
  ElementWorker worker;
  const int32_t length = static_cast<int32_t>(shellElementStateLength(27, layout_.valuesPerNode, 9));
  prepareSingleElementWorker(worker, acc, 9, length);
  const int32_t U = layout_.variablesPerNode;
  const int32_t order = 9 * U;
  const int32_t velocity = layout_.groupVariable(kGroupVelocity);
  const int32_t spin = layout_.groupVariable(kGroupRotationalVelocity);
  const auto dofOf = [&](int32_t k, int32_t c) { return k * U + (c < 3 ? velocity + c : spin + c - 3); };
  // Displacements and rotations, 6 per node.
  const auto stateOf = [&](double kappa, double A, double noise) {
    std::vector<double> out(static_cast<std::size_t>(9 * 6));
    for (int32_t k = 0; k < 9; ++k) {
      const auto& X = points[static_cast<std::size_t>(k)];
      const double phi = kappa * X[0];
      const double bent[3] = {kappa != 0.0 ? std::sin(phi) / kappa : X[0], X[1],
                              X[2] - (kappa != 0.0 ? (1.0 - std::cos(phi)) / kappa : 0.0)};
      double x[3] = {std::cos(A) * bent[0] + std::sin(A) * bent[2], bent[1],
                     -std::sin(A) * bent[0] + std::cos(A) * bent[2]};
      double theta[3] = {0.0, phi + A, 0.0};
      for (int32_t c = 0; c < 3; ++c) {
        x[c] += noise * std::sin(1.0 + 0.7 * k + 1.3 * c);
        theta[c] += noise * std::sin(2.0 + 0.9 * k + 0.4 * c);
        out[static_cast<std::size_t>(6 * k + c)] = x[c] - X[c];
        out[static_cast<std::size_t>(6 * k + 3 + c)] = theta[c];
      }
    }
    return out;
  };
  const std::vector<double> old = stateOf(tc.kappa0, tc.turn0, 0.0);
  // The step's start: a first pass from the reference to `old`, whose state is then committed.
  setNodal(
      kGroupDisplacement, [&](int32_t k, int32_t c) { return old[static_cast<std::size_t>(6 * k + c)]; }, 3);
  setNodal(
      kGroupRotation, [&](int32_t k, int32_t c) { return old[static_cast<std::size_t>(6 * k + 3 + c)]; }, 3);
  elementProcedure(0, 0, 8, worker);
  {
    std::vector<double> record(static_cast<std::size_t>(length));
    int32_t count = 0;
    EXPECT_EQ(fdbAccessRecord(kElementStateDatabase, 0, nullptr, record.data(), &count, 1, kAccessReadIfPresent), 1);
    fdbAccessRecord(kElementStateDatabase, 0, nullptr, record.data(), &count, 0, kAccessWrite);
  }
  setNodal(
      kGroupDisplacement, [&](int32_t k, int32_t c) { return old[static_cast<std::size_t>(6 * k + c)]; }, 3, true);
  setNodal(
      kGroupRotation, [&](int32_t k, int32_t c) { return old[static_cast<std::size_t>(6 * k + 3 + c)]; }, 3, true);
  setNodal(
      kGroupVelocity, [&](int32_t, int32_t) { return 0.0; }, 3, true);
  setNodal(
      kGroupRotationalVelocity, [&](int32_t, int32_t) { return 0.0; }, 3, true);
  // The residual at a state (the velocities its motion from `old` over dt).
  const auto residualAt = [&](const std::vector<double>& s) {
    const auto at = [&](const std::vector<double>& v, int32_t k, int32_t c) {
      return v[static_cast<std::size_t>(6 * k + c)];
    };
    setNodal(
        kGroupDisplacement, [&](int32_t k, int32_t c) { return at(s, k, c); }, 3);
    setNodal(
        kGroupVelocity, [&](int32_t k, int32_t c) { return (at(s, k, c) - at(old, k, c)) / dt; }, 3);
    setNodal(
        kGroupRotation, [&](int32_t k, int32_t c) { return at(s, k, 3 + c); }, 3);
    setNodal(
        kGroupRotationalVelocity, [&](int32_t k, int32_t c) { return (at(s, k, 3 + c) - at(old, k, 3 + c)) / dt; },
        3);
    elementProcedure(0, 0, 8, worker);
    return std::vector<double>(worker.residual.begin(), worker.residual.begin() + order);
  };
  const std::vector<double> state = stateOf(tc.kappa, tc.turn, tc.noise);
  residualAt(state);
  const std::vector<double> K(worker.stiffness.begin(), worker.stiffness.begin() + order * order);
  double largest = 0.0;
  for (double v : K) largest = std::max(largest, std::fabs(v));
  // Entry by entry, against central differences (K is the slope by the velocity, a motion of
  // dt times it).
  double worst = 0.0;
  const double h = 1e-6;
  for (int32_t k = 0; k < 9; ++k) {
    for (int32_t c = 0; c < 6; ++c) {
      std::vector<double> moved = state;
      moved[static_cast<std::size_t>(6 * k + c)] += h;
      const std::vector<double> plus = residualAt(moved);
      moved[static_cast<std::size_t>(6 * k + c)] -= 2.0 * h;
      const std::vector<double> minus = residualAt(moved);
      for (int32_t l = 0; l < 9; ++l) {
        for (int32_t e = 0; e < 6; ++e) {
          const auto row = static_cast<std::size_t>(dofOf(l, e));
          const double slope = -(plus[row] - minus[row]) / (2.0 * h) * dt;
          const double entry = K[row * static_cast<std::size_t>(order) + static_cast<std::size_t>(dofOf(k, c))];
          worst = std::max(worst, std::fabs(slope - entry) / largest);
        }
      }
    }
  }
  Errors errors;
  errors.entries = worst;
  // Along the bending mode (the state's change with its curvature), where the shell is far
  // softer than its largest entries.
  const double dk = 1e-5;
  const std::vector<double> up = stateOf(tc.kappa + dk, tc.turn, tc.noise);
  const std::vector<double> down = stateOf(tc.kappa - dk, tc.turn, tc.noise);
  const std::vector<double> rp = residualAt(up);
  const std::vector<double> rm = residualAt(down);
  double error = 0.0, size = 0.0;
  for (int32_t l = 0; l < 9; ++l) {
    for (int32_t e = 0; e < 6; ++e) {
      const auto row = static_cast<std::size_t>(dofOf(l, e));
      const double slope = -(rp[row] - rm[row]) / 2.0;
      double product = 0.0;
      for (int32_t k = 0; k < 9; ++k) {
        for (int32_t c = 0; c < 6; ++c) {
          const auto q = static_cast<std::size_t>(6 * k + c);
          product += K[row * static_cast<std::size_t>(order) + static_cast<std::size_t>(dofOf(k, c))] *
                     (up[q] - down[q]) / (2.0 * dt);
        }
      }
      error += (product - slope) * (product - slope);
      size += slope * slope;
    }
  }
  errors.bending = size > 0.0 ? std::sqrt(error / size) : 0.0;
  return errors;
}

TEST_F(DirectorShellTangent, MatrixIsTheSlopeOfTheResidualAfterAFiniteTurn) {
  const TangentCase cases[] = {
      {"rigid turn of the committed shell", 0.0, 1.1, 0.0, 1.2, 0.0, 1e-6, 1e-6},
      {"bent and turned from the reference", 0.0, 0.0, 0.1, 1.2, 1e-3, 4e-3, 1e-2},
      {"bent and turned from a turned shell", 0.1, 1.1, 0.12, 1.2, 1e-3, 4e-3, 1e-2},
      {"flat, bent by a tenth of a radian", 0.08, 0.0, 0.1, 1.2, 0.0, 2.5e-4, 0.04, true},
      {"flat, mid-roll", 0.25, 1.5, 0.3, 1.6, 0.0, 2e-3, 0.12, true},
  };
  for (const TangentCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    TearDown();
    SetUp();
    const Errors errors = measure(tc);
    EXPECT_LT(errors.entries, tc.entries);
    if (tc.kappa != 0.0 && tc.bending > 0.0) {
      EXPECT_LT(errors.bending, tc.bending);
    }
  }
}

// A flat element bent in pure bending from its flat start (no turn), along its bending mode: the
// error grows with the bend. With Poisson's ratio 0.3 the stored matrix misses a coupling of the
// displacement across the bend with the rotation of the bend (an entry 0 where the slope of the
// forces is of the order of the bend times nu times the bending stiffness), some 0.9 times the
// bend in radians at small bends: 0.09 %, 0.9 %, 3 % and 9 % at 0.001, 0.01, 0.1 and 0.3 rad.
// With nu = 0 that error is gone and what is left is the assumed strains': 3e-5, 0.6 % and 5 % at
// 0.01, 0.1 and 0.3 rad, where they entered as R Delta into the gradient (R the element's
// rotation) with the rows sym(F (d Delta) R^T): 0.5 %, 9 % and 17 % (with nu 0.3: 0.9 %, 9 % and
// 17 %).
TEST_F(DirectorShellTangent, FlatElementAlongItsBendingMode) {
  const TangentCase cases[] = {
      {"bent by 0.001 rad", 0.0, 0.0, 0.001, 0.0, 0.0, 1e-6, 1.2e-3, true},
      {"bent by 0.01 rad", 0.0, 0.0, 0.01, 0.0, 0.0, 1e-5, 0.012, true},
      {"bent by 0.1 rad", 0.0, 0.0, 0.1, 0.0, 0.0, 5e-4, 0.04, true},
      {"bent by 0.3 rad", 0.0, 0.0, 0.3, 0.0, 0.0, 3e-3, 0.12, true},
      {"nu 0, bent by 0.01 rad", 0.0, 0.0, 0.01, 0.0, 0.0, 1e-5, 1e-4, true, 0.0},
      {"nu 0, bent by 0.1 rad", 0.0, 0.0, 0.1, 0.0, 0.0, 5e-4, 0.01, true, 0.0},
      {"nu 0, bent by 0.3 rad", 0.0, 0.0, 0.3, 0.0, 0.0, 3e-3, 0.06, true, 0.0},
  };
  for (const TangentCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    TearDown();
    SetUp();
    const Errors errors = measure(tc);
    EXPECT_LT(errors.entries, tc.entries);
    EXPECT_LT(errors.bending, tc.bending);
  }
}

}  // namespace
}  // namespace vorbix::test
