// The flat shell under the finite-rotation formulations (its corotational form) as pure
// functions: one step from a start-of-step state that has already turned and carries stresses,
// against a central difference of its residual (the matrix is the residual's derivative,
// geometric terms included, and that derivative is symmetric); a rigid step of any size leaves
// no strain and no force; and a bending step on a turned element gives the curvature of the
// nodes' relative rotations, however far element and nodes have turned before.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "elements/common/element_context.h"
#include "elements/shell/flat_shell.h"
#include "flat_shell_layout.h"

namespace vorbix::test {
namespace {

// The plane-stress tangent of the row-packed order.
std::array<double, 36> planeStressTangent(double E, double nu) {
  std::array<double, 36> D{};
  const double Dxx = E / (1.0 - nu * nu);
  const double G = E / (2.0 * (1.0 + nu));
  D[0 * 6 + 0] = D[3 * 6 + 3] = Dxx;
  D[0 * 6 + 3] = D[3 * 6 + 0] = nu * Dxx;
  D[1 * 6 + 1] = D[2 * 6 + 2] = D[4 * 6 + 4] = G;
  return D;
}

// One step of one element (dt = 1): the mesh positions X (3 per node), the start-of-step
// displacements and rotations and the velocities of the step (6 per node each), and the old
// stresses of the two thickness points (element frame).
struct Step {
  std::string name;
  std::vector<double> X;
  std::vector<double> committed;
  std::vector<double> velocity;
  std::array<std::array<double, 9>, 2> oldStress{};
  // The element's hourglass forces at the start of the step (its committed state record), its
  // shear deviations and its slots' rotations relative to its frame.
  std::array<double, 5> hourglass{};
  std::array<double, kShellDeviationValues> deviation{};
  std::array<double, 3 * kShellSlots> relative{};
  double thickness = 0.1;
  double E = 1.0e5, nu = 0.3;
  KeywordCode formulation = -kKwTotalLagrangian;
  int32_t nodes() const { return static_cast<int32_t>(X.size() / 3); }
};

struct Outcome {
  ShellWorkspace ws;
  std::vector<double> K, residual;
  std::array<std::array<double, 9>, 2> stress{};  // the thickness points' new stresses
};

// The element as the per-element procedure runs it: geometry, the two thickness points (an
// elastic update from the old stress) and the matrices.
Outcome run(const Step& s) {
  const ElementPassLayout L = shellLayout();
  const int32_t n = s.nodes();
  std::vector<double> current(static_cast<std::size_t>(n * kValues), 0.0), old(current.size(), 0.0);
  std::vector<double> x(static_cast<std::size_t>(3 * n));
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t i = 0; i < 3; ++i) {
      const std::size_t a = static_cast<std::size_t>(6 * k + i), b = static_cast<std::size_t>(k * kValues + i);
      old[b + kDisplacement] = s.committed[a];
      old[b + kRotation] = s.committed[a + 3];
      current[b + kDisplacement] = s.committed[a] + s.velocity[a];
      current[b + kRotation] = s.committed[a + 3] + s.velocity[a + 3];
      current[b + kVelocity] = s.velocity[a];
      current[b + kRotationalVelocity] = s.velocity[a + 3];
      x[static_cast<std::size_t>(3 * k + i)] = s.X[static_cast<std::size_t>(3 * k + i)] + s.committed[a] + s.velocity[a];
    }
  }
  Outcome r;
  std::array<double, kShellTotalStateValues> committed{};
  std::copy(s.hourglass.begin(), s.hourglass.end(), committed.begin());
  std::copy(s.deviation.begin(), s.deviation.end(), committed.begin() + 5);
  std::copy(s.relative.begin(), s.relative.end(), committed.begin() + 5 + kShellDeviationValues);
  setShellCommittedState(r.ws, committed.data());
  EXPECT_TRUE(prepareShellGeometry(r.ws, L, x.data(), current.data(), s.thickness, 1.0, s.formulation, n, old.data()));
  const std::array<double, 36> D = planeStressTangent(s.E, s.nu);
  const double zeta = 1.0 / std::sqrt(3.0);
  for (int32_t k = 0; k < 2; ++k) {
    double increment[9], oldStrain[9] = {}, total[9];
    shellMaterialPointTerms(r.ws, k, increment, oldStrain, total, k == 0 ? -zeta : zeta);
    std::array<double, 9> stress = s.oldStress[static_cast<std::size_t>(k)];
    stress[0] += D[0] * increment[0] + D[3] * increment[4];
    stress[4] += D[3] * increment[0] + D[21] * increment[4];
    stress[1] += 2.0 * D[7] * increment[1];
    stress[3] = stress[1];
    shellIntegrationPointTerms(r.ws, k, D.data(), stress.data(), s.oldStress[static_cast<std::size_t>(k)].data(),
                               increment, total, 0.5);
    r.stress[static_cast<std::size_t>(k)] = stress;
  }
  const std::size_t order = static_cast<std::size_t>(n * kValues);
  r.K.assign(order * order, 0.0);
  r.residual.assign(order, 0.0);
  std::vector<double> diagonal(order, 0.0);
  computeShellMatrices(r.ws, L, r.K.data(), diagonal.data(), r.residual.data(), 1.0);
  return r;
}

// Row of node k's degree of freedom a (0..2 velocity, 3..5 rotational velocity).
std::size_t row(int32_t k, int32_t a) {
  return static_cast<std::size_t>(k * kValues + (a < 3 ? kVelocity + a : kRotationalVelocity + a - 3));
}

// x turned by the rotation vector w (Rodrigues).
std::array<double, 3> turned(const double* w, const double* x) {
  const double phi = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  if (phi == 0.0) return {x[0], x[1], x[2]};
  const double n[3] = {w[0] / phi, w[1] / phi, w[2] / phi};
  const double nx[3] = {n[1] * x[2] - n[2] * x[1], n[2] * x[0] - n[0] * x[2], n[0] * x[1] - n[1] * x[0]};
  const double nnx[3] = {n[1] * nx[2] - n[2] * nx[1], n[2] * nx[0] - n[0] * nx[2], n[0] * nx[1] - n[1] * nx[0]};
  std::array<double, 3> out{};
  for (int32_t i = 0; i < 3; ++i) out[i] = x[i] + std::sin(phi) * nx[i] + (1.0 - std::cos(phi)) * nnx[i];
  return out;
}

// The rotation vector of the rotation by b after the rotation by a (both about fixed axes).
std::array<double, 3> composed(const double* a, const double* b) {
  // Rodrigues' composition of the half-angle vectors tan(phi/2) n.
  const auto half = [](const double* w, double* g) {
    const double phi = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    const double f = phi > 0.0 ? std::tan(0.5 * phi) / phi : 0.5;
    for (int32_t i = 0; i < 3; ++i) g[i] = f * w[i];
  };
  double ga[3], gb[3];
  half(a, ga);
  half(b, gb);
  const double cross[3] = {gb[1] * ga[2] - gb[2] * ga[1], gb[2] * ga[0] - gb[0] * ga[2], gb[0] * ga[1] - gb[1] * ga[0]};
  const double d = 1.0 - (ga[0] * gb[0] + ga[1] * gb[1] + ga[2] * gb[2]);
  double g[3];
  for (int32_t i = 0; i < 3; ++i) g[i] = (ga[i] + gb[i] + cross[i]) / d;
  const double t = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
  const double f = t > 0.0 ? 2.0 * std::atan(t) / t : 2.0;
  return {f * g[0], f * g[1], f * g[2]};
}

// A warped quadrilateral (tensor node order) that has turned and deformed in the steps before,
// and a step that turns it on by 0.36 rad, bends and stretches it; old stresses load it in
// membrane, bending and shear.
Step bentQuadrilateral() {
  Step s;
  s.name = "warped quadrilateral";
  s.X = {0, 0, 0, 1.2, 0.1, 0.02, -0.1, 0.9, -0.03, 1.1, 1.0, 0.01};
  const double before[3] = {0.3, 1.1, -0.4};
  const double step[3] = {-0.2, 0.25, 0.15};
  const double centre[3] = {0.55, 0.5, 0.0};
  for (int32_t k = 0; k < 4; ++k) {
    const double local[3] = {s.X[3 * k] - centre[0], s.X[3 * k + 1] - centre[1], s.X[3 * k + 2] - centre[2]};
    const std::array<double, 3> a = turned(before, local);
    const std::array<double, 3> b = turned(step, a.data());
    for (int32_t i = 0; i < 3; ++i) s.committed.push_back(a[i] + centre[i] - s.X[3 * k + i] + 0.003 * std::sin(1.3 * k + i));
    for (int32_t i = 0; i < 3; ++i) s.committed.push_back(before[i] + 0.01 * std::cos(0.7 * k + 2 * i));
    for (int32_t i = 0; i < 3; ++i) s.velocity.push_back(b[i] - a[i] + 0.004 * std::cos(2.1 * k + 0.5 * i));
    for (int32_t i = 0; i < 3; ++i) s.velocity.push_back(step[i] + 0.02 * std::sin(1.9 * k + 0.8 * i));
  }
  s.oldStress[0] = {40.0, 12.0, 3.0, 12.0, -25.0, 2.0, 3.0, 2.0, 0.0};
  s.oldStress[1] = {-60.0, -8.0, 3.5, -8.0, 30.0, 1.0, 3.5, 1.0, 0.0};
  s.hourglass = {0.8, -0.5, 0.03, 0.002, -0.004};
  s.deviation = {0.001, -0.002, 0.0005, 0.0012, -0.0008, 0.0003};
  s.relative = {0.05, -0.12, 0.03, -0.04, 0.15, -0.02, 0.08, 0.02, 0.04, -0.06, -0.1, 0.01};
  return s;
}

// A square cell of a strip rolled up by 2 rad about y, bending on by a step of 0.157 rad, its
// edges y = 0 and y = 1 turned the opposite ways about the cell's axis (anticlastic curvature
// under nu 0.3), with the bending stresses of its moment.
Step rolledStripCell() {
  Step s;
  s.name = "rolled strip cell";
  s.X = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  s.E = 1.2e6;
  const double alpha = 2.0, step = 0.157;
  for (int32_t k = 0; k < 4; ++k) {
    const double x = s.X[3 * k], side = s.X[3 * k + 1] > 0.5 ? -1.0 : 1.0;
    const double before[3] = {0.0, alpha + 0.1 * (x - 0.5), 0.0};
    const double after[3] = {0.0, alpha + step + 0.113 * (x - 0.5), 0.0};
    // The anticlastic turn about the cell's axis (1, 0, 0) turned with it.
    const double a0[3] = {0.02 * side * std::cos(alpha), 0.0, -0.02 * side * std::sin(alpha)};
    const double a1[3] = {0.025 * side * std::cos(alpha + step), 0.0, -0.025 * side * std::sin(alpha + step)};
    const std::array<double, 3> r0 = composed(a0, before);
    const std::array<double, 3> r1 = composed(a1, after);
    s.committed.insert(s.committed.end(), {x * std::cos(alpha) - x, 0.0, -x * std::sin(alpha), r0[0], r0[1], r0[2]});
    // The step's rotation vector of the node: from r0 to r1.
    const double inverse[3] = {-r0[0], -r0[1], -r0[2]};
    const std::array<double, 3> increment = composed(inverse, r1.data());
    s.velocity.insert(s.velocity.end(), {x * (std::cos(alpha + step) - std::cos(alpha)), 0.0,
                                         -x * (std::sin(alpha + step) - std::sin(alpha)), increment[0], increment[1],
                                         increment[2]});
  }
  const double sigma = 900.0;
  s.oldStress[0][0] = -sigma;
  s.oldStress[1][0] = sigma;
  s.oldStress[0][4] = -0.3 * sigma;
  s.oldStress[1][4] = 0.3 * sigma;
  s.hourglass = {0.0, 0.02, -0.001, -0.0008, 0.0};
  // The nodes' bend about the cell's width axis relative to its chord, and the anticlastic turn.
  s.relative = {0.02, -0.05, 0.0, 0.02, 0.05, 0.0, -0.02, 0.05, 0.0, -0.02, -0.05, 0.0};
  return s;
}

// A triangle (shell3: its third node fills two slots) turned and stretched, with stresses.
Step turnedTriangle() {
  Step s = bentQuadrilateral();
  s.name = "triangle";
  s.X.resize(9);
  s.committed.resize(18);
  s.velocity.resize(18);
  return s;
}

// The matrix is the derivative of minus the residual by the velocities (dt = 1), positions,
// rotations and stresses following the perturbed velocities; and that derivative is symmetric:
// the forces derive from the element's energy.
TEST(FlatShellCorotational, MatrixIsTheSymmetricDerivativeOfTheResidual) {
  for (const Step& base : {bentQuadrilateral(), rolledStripCell(), turnedTriangle()}) {
    for (const KeywordCode formulation : {-kKwTotalLagrangian, -kKwUpdatedLagrangian}) {
      SCOPED_TRACE(base.name);
      Step s = base;
      s.formulation = formulation;
      const int32_t n = s.nodes();
      const std::size_t order = static_cast<std::size_t>(n * kValues);
      const Outcome at = run(s);
      double largest = 0.0;
      for (double k : at.K) largest = std::max(largest, std::fabs(k));
      ASSERT_GT(largest, 0.0);
      const double h = 1e-6;
      std::vector<double> J(order * order, 0.0);
      for (int32_t b = 0; b < 6 * n; ++b) {
        Step plus = s, minus = s;
        plus.velocity[static_cast<std::size_t>(b)] += h;
        minus.velocity[static_cast<std::size_t>(b)] -= h;
        const Outcome p = run(plus), m = run(minus);
        const std::size_t column = row(b / 6, b % 6);
        for (int32_t a = 0; a < 6 * n; ++a) {
          const std::size_t r = row(a / 6, a % 6);
          J[r * order + column] = -(p.residual[r] - m.residual[r]) / (2.0 * h);
        }
      }
      double worst = 0.0, asymmetry = 0.0;
      for (int32_t a = 0; a < 6 * n; ++a) {
        for (int32_t b = 0; b < 6 * n; ++b) {
          const std::size_t r = row(a / 6, a % 6), c = row(b / 6, b % 6);
          worst = std::max(worst, std::fabs(at.K[r * order + c] - J[r * order + c]));
          asymmetry = std::max(asymmetry, std::fabs(J[r * order + c] - J[c * order + r]));
        }
      }
      EXPECT_LT(worst, 1e-8 * largest) << "largest entry " << largest;
      EXPECT_LT(asymmetry, 1e-8 * largest);
    }
  }
}

// The element's nodal forces and moments in global axes (6 per node): the residual's rows of a
// node's rotation are conjugate to the change of its rotation increment dtheta of the step, so
// its moment is T(dtheta)^-T times them (T the exponential's tangent map), whatever the step.
std::vector<double> spatialForces(const Outcome& r, const Step& s) {
  std::vector<double> out;
  for (int32_t k = 0; k < s.nodes(); ++k) {
    double rows[6];
    for (int32_t a = 0; a < 6; ++a) rows[a] = r.residual[row(k, a)];
    const double* v = s.velocity.data() + 6 * k + 3;
    const double phi = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const double a = phi > 0.0 ? (1.0 - std::cos(phi)) / (phi * phi) : 0.5;
    const double b = phi > 0.0 ? (phi - std::sin(phi)) / (phi * phi * phi) : 1.0 / 6.0;
    // T^T = I - a [v] + b [v]^2; its inverse applied by Cramer's rule.
    const double S[9] = {0, -v[2], v[1], v[2], 0, -v[0], -v[1], v[0], 0};
    double M[9];
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 3; ++j) {
        double S2 = 0.0;
        for (int32_t q = 0; q < 3; ++q) S2 += S[3 * i + q] * S[3 * q + j];
        M[3 * i + j] = (i == j ? 1.0 : 0.0) - a * S[3 * i + j] + b * S2;
      }
    }
    const auto det = [](const double* m) {
      return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
             m[2] * (m[3] * m[7] - m[4] * m[6]);
    };
    const double d = det(M);
    out.insert(out.end(), rows, rows + 3);
    for (int32_t c = 0; c < 3; ++c) {
      double Mc[9];
      std::copy(M, M + 9, Mc);
      for (int32_t i = 0; i < 3; ++i) Mc[3 * i + c] = rows[3 + i];
      out.push_back(det(Mc) / d);
    }
  }
  return out;
}

// The element's total state at the end of a step as the committed state of the next.
void carryTotalState(const ShellWorkspace& ws, Step& next) {
  std::array<double, kShellTotalStateValues> total{};
  getShellTotalState(ws, total.data());
  std::copy_n(total.begin(), 5, next.hourglass.begin());
  std::copy_n(total.begin() + 5, kShellDeviationValues, next.deviation.begin());
  std::copy_n(total.begin() + 5 + kShellDeviationValues, 3 * kShellSlots, next.relative.begin());
}

// A triangle's shear deviations and the nodes' rotations relative to the element are those of
// the total state: a bend about the width axis and an anticlastic turn about the length axis,
// loaded in one step or in two (the second starting from the totals the first one leaves), end
// with the same nodal forces and moments to round-off (the facet keeps its shape here); with the
// terms of each step's change alone (the committed totals left out) the moments of the nodes
// differ by about 0.1 %.
TEST(FlatShellCorotational, ShearDeviationsAndRelativeRotationsAreThoseOfTheTotalState) {
  for (const int32_t nodes : {4, 3}) {
    Step s;
    s.name = nodes == 4 ? "quadrilateral" : "triangle";
    s.X = {0, 0, 0, 1.2, 0, 0, 0, 0.9, 0, 1.2, 0.9, 0};
    s.X.resize(static_cast<std::size_t>(3 * nodes));
    SCOPED_TRACE(s.name);
    const auto load = [&](Step& t, double share, double before) {
      t.committed.assign(static_cast<std::size_t>(6 * nodes), 0.0);
      t.velocity.assign(t.committed.size(), 0.0);
      for (int32_t k = 0; k < nodes; ++k) {
        const double x = s.X[static_cast<std::size_t>(3 * k)], y = s.X[static_cast<std::size_t>(3 * k + 1)];
        // Each node turns about its own fixed axis, so the two steps end where the one does.
        const double turn[3] = {0.012 * (y - 0.45), 0.03 * (x - 0.6), 0.0};
        const double w = -0.015 * (x - 0.6) * (x - 0.6) + 0.005 * (y - 0.45) * (y - 0.45);
        for (int32_t i = 0; i < 3; ++i) {
          const std::size_t at = static_cast<std::size_t>(6 * k + 3 + i);
          t.committed[at] = before * turn[i];
          t.velocity[at] = share * turn[i];
        }
        t.committed[static_cast<std::size_t>(6 * k + 2)] = before * w;
        t.velocity[static_cast<std::size_t>(6 * k + 2)] = share * w;
      }
    };
    Step whole = s, first = s, second = s;
    load(whole, 1.0, 0.0);
    load(first, 0.4, 0.0);
    load(second, 0.6, 0.4);
    const Outcome one = run(whole);
    const Outcome a = run(first);
    // With the old stresses of the first step's end, as the thickness points keep them.
    second.oldStress = a.stress;
    Step alone = second;
    carryTotalState(a.ws, second);

    const Outcome b = run(second);
    const std::vector<double> end = spatialForces(one, whole), split = spatialForces(b, second);
    double force = 0.0;
    for (double f : end) force = std::max(force, std::fabs(f));
    ASSERT_GT(force, 0.0);
    for (std::size_t r = 0; r < end.size(); ++r) EXPECT_NEAR(split[r], end[r], 1e-10 * force) << r;
    // Without the carried totals the two steps end elsewhere, by far more.
    alone.hourglass = second.hourglass;
    const std::vector<double> forgetful = spatialForces(run(alone), alone);
    double without = 0.0;
    for (std::size_t r = 0; r < end.size(); ++r) without = std::max(without, std::fabs(forgetful[r] - end[r]));
    EXPECT_GT(without, 1e-4 * force);
  }
}

// The hourglass forces are those of the total state: two steps, the second starting from the
// hourglass forces the first one leaves, end with the forces of one step over both, and a rigid
// step keeps the hourglass forces of the start of the step (carried with the element's frame).
TEST(FlatShellCorotational, HourglassForcesAreThoseOfTheTotalState) {
  Step s;
  s.name = "hourglass steps";
  s.X = {0, 0, 0, 1.2, 0, 0, 0, 0.9, 0, 1.2, 0.9, 0};
  // Slot order 1, 2, 4, 3: an hourglass pattern (1, -1, 1, -1) of w and of theta_x, split over two steps.
  const double pattern[4] = {1.0, -1.0, -1.0, 1.0};  // element node order
  const auto load = [&](Step& t, double share, double before) {
    t.committed.assign(24, 0.0);
    t.velocity.assign(24, 0.0);
    for (int32_t k = 0; k < 4; ++k) {
      t.committed[static_cast<std::size_t>(6 * k + 2)] = before * 0.01 * pattern[k];
      t.committed[static_cast<std::size_t>(6 * k + 3)] = before * 0.004 * pattern[k];
      t.velocity[static_cast<std::size_t>(6 * k + 2)] = share * 0.01 * pattern[k];
      t.velocity[static_cast<std::size_t>(6 * k + 3)] = share * 0.004 * pattern[k];
    }
  };
  Step whole = s, first = s, second = s;
  load(whole, 1.0, 0.0);
  load(first, 0.4, 0.0);
  load(second, 0.6, 0.4);
  const Outcome one = run(whole);
  const Outcome a = run(first);
  carryTotalState(a.ws, second);
  const Outcome b = run(second);
  double largest = 0.0;
  for (int32_t m = 0; m < 5; ++m) largest = std::max(largest, std::fabs(one.ws.totalHourglassForce[m]));
  ASSERT_GT(largest, 0.0);
  for (int32_t m = 0; m < 5; ++m) {
    EXPECT_NEAR(b.ws.totalHourglassForce[m], one.ws.totalHourglassForce[m], 1e-6 * largest) << m;
  }
  double force = 0.0;
  for (double f : one.residual) force = std::max(force, std::fabs(f));
  ASSERT_GT(force, 0.0);
  for (std::size_t r = 0; r < one.residual.size(); ++r) EXPECT_NEAR(b.residual[r], one.residual[r], 1e-5 * force) << r;
  // A rigid step of 0.7 rad from a flat state with hourglass forces: they stay.
  Step rigid = s;
  rigid.committed.assign(24, 0.0);
  rigid.velocity.assign(24, 0.0);
  const double turn[3] = {0.3, -0.5, 0.4};
  for (int32_t k = 0; k < 4; ++k) {
    const double local[3] = {s.X[3 * k] - 0.6, s.X[3 * k + 1] - 0.45, 0.0};
    const std::array<double, 3> moved = turned(turn, local);
    for (int32_t i = 0; i < 3; ++i) {
      rigid.velocity[static_cast<std::size_t>(6 * k + i)] = moved[i] - local[i] + 0.2;
      rigid.velocity[static_cast<std::size_t>(6 * k + 3 + i)] = turn[i];
    }
  }
  std::copy(one.ws.totalHourglassForce, one.ws.totalHourglassForce + 5, rigid.hourglass.begin());
  const Outcome still = run(rigid);
  for (int32_t m = 0; m < 5; ++m) {
    EXPECT_NEAR(still.ws.totalHourglassForce[m], one.ws.totalHourglassForce[m], 1e-10 * largest) << m;
  }
}

// A rigid step of 1.2 rad about a skew axis and a shift, from a turned state without stress: no
// strain, no hourglass rate, no force.
TEST(FlatShellCorotational, RigidStepOfAnySizeLeavesNoStrainAndNoForce) {
  for (Step s : {bentQuadrilateral(), turnedTriangle()}) {
    SCOPED_TRACE(s.name);
    s.oldStress = {};
    s.hourglass = {};
    s.deviation = {};
    const double centre[3] = {0.55, 0.5, 0.0};
    const double before[3] = {0.3, 1.1, -0.4};
    const double step[3] = {0.8, -0.6, 0.6};
    for (int32_t k = 0; k < s.nodes(); ++k) {
      const double local[3] = {s.X[3 * k] - centre[0], s.X[3 * k + 1] - centre[1], s.X[3 * k + 2] - centre[2]};
      const std::array<double, 3> a = turned(before, local);
      const std::array<double, 3> b = turned(step, a.data());
      for (int32_t i = 0; i < 3; ++i) {
        const std::size_t at = static_cast<std::size_t>(6 * k + i);
        s.committed[at] = a[i] + centre[i] - s.X[3 * k + i];
        s.committed[at + 3] = before[i];
        s.velocity[at] = b[i] - a[i] + 0.7 * (i + 1);
        s.velocity[at + 3] = step[i];
      }
    }
    const Outcome r = run(s);
    for (double e : r.ws.strain) EXPECT_NEAR(e, 0.0, 1e-12);
    EXPECT_NEAR(r.ws.gammaXz, 0.0, 1e-12);
    EXPECT_NEAR(r.ws.gammaYz, 0.0, 1e-12);
    for (int32_t m = 0; m < 5; ++m) EXPECT_NEAR(r.ws.hourglassRate[m], 0.0, 1e-12) << m;
    for (double f : r.residual) EXPECT_NEAR(f, 0.0, 1e-7);
  }
}

// A strip cell of length 1.5 turned by 2.5 rad about y (its nodes with it), then bent in one
// step: its ends turn by -+ phi/2 relative to the chord, which keeps its length and turns on by
// 0.3 rad. The curvature increment is phi/1.5; nothing else strains.
TEST(FlatShellCorotational, BendingStepOnATurnedCellGivesTheCurvatureOfTheRelativeRotations) {
  Step s;
  s.X = {0, 0, 0, 1.5, 0, 0, 0, 1, 0, 1.5, 1, 0};
  const double alpha = 2.5, turn = 0.3, phi = 0.08;
  for (int32_t k = 0; k < 4; ++k) {
    const double x = s.X[3 * k];
    const double end = x > 0.5 ? 0.5 : -0.5;
    s.committed.insert(s.committed.end(), {x * std::cos(alpha) - x, 0.0, -x * std::sin(alpha), 0.0, alpha, 0.0});
    const double a = alpha + turn;
    s.velocity.insert(s.velocity.end(), {x * (std::cos(a) - std::cos(alpha)), 0.0, -x * (std::sin(a) - std::sin(alpha)),
                                         0.0, turn + end * phi, 0.0});
  }
  const Outcome r = run(s);
  EXPECT_NEAR(r.ws.strain[3], phi / 1.5, 1e-13);
  for (int32_t k : {0, 1, 2, 4, 5}) EXPECT_NEAR(r.ws.strain[k], 0.0, 1e-13) << k;
  EXPECT_NEAR(r.ws.gammaXz, 0.0, 1e-13);
  EXPECT_NEAR(r.ws.gammaYz, 0.0, 1e-13);
}

}  // namespace
}  // namespace vorbix::test
