// The flat shell and the shell directors as pure functions: the facet geometry of the unit
// square and of a triangle, zero strain under rigid motion, the hourglass vector, forces that
// match the stiffness, the zero-energy modes of small meshes, exact bending of a strip, and the
// director frame, rotation, Jacobian and drilling operations.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "elements/common/element_context.h"
#include "elements/kinematics/point_kinematics.h"
#include "elements/shell/assumed_strains.h"
#include "elements/shell/flat_shell.h"
#include "elements/shell/shell_directors.h"
#include "flat_shell_layout.h"

namespace vorbix::test {
namespace {

struct Material {
  double E = 1.0e5;
  double nu = 0.3;
};

// The plane-stress tangent of the row-packed order, as the material update gives it in the
// element's frame.
std::array<double, 36> planeStressTangent(const Material& m) {
  std::array<double, 36> D{};
  const double Dxx = m.E / (1.0 - m.nu * m.nu);
  const double G = m.E / (2.0 * (1.0 + m.nu));
  D[0 * 6 + 0] = D[3 * 6 + 3] = Dxx;
  D[0 * 6 + 3] = D[3 * 6 + 0] = m.nu * Dxx;
  D[1 * 6 + 1] = D[2 * 6 + 2] = D[4 * 6 + 4] = G;
  return D;
}

// One element: nodes (3 per node), velocities (6 per node: translation, rotation; dt = 1).
struct ShellCase {
  std::vector<double> x;
  std::vector<double> motion;  // per node u then theta
  double thickness = 0.1;
  Material material;
};

struct ShellResult {
  ShellWorkspace ws;
  std::vector<double> K, diagonal, residual;  // element arrays over the 12 variables per node
  std::vector<std::array<double, 9>> stress;
};

// Runs the element as the per-element procedure does: geometry, the two thickness points
// (an elastic material update from the old stress 0) and the matrices, under the linear
// formulation.
ShellResult runElement(const ShellCase& c) {
  const ElementPassLayout L = shellLayout();
  const int32_t n = static_cast<int32_t>(c.x.size() / 3);
  std::vector<double> values(static_cast<std::size_t>(n * kValues), 0.0);
  for (int32_t k = 0; k < n && !c.motion.empty(); ++k) {
    for (int32_t i = 0; i < 3; ++i) {
      values[static_cast<std::size_t>(k * kValues + kVelocity + i)] = c.motion[static_cast<std::size_t>(6 * k + i)];
      values[static_cast<std::size_t>(k * kValues + kRotationalVelocity + i)] = c.motion[static_cast<std::size_t>(6 * k + 3 + i)];
    }
  }
  ShellResult r;
  EXPECT_TRUE(prepareShellGeometry(r.ws, L, c.x.data(), values.data(), c.thickness, 1.0, -kKwLinear, n));
  const std::array<double, 36> D = planeStressTangent(c.material);
  const double zeta = 1.0 / std::sqrt(3.0);
  for (int32_t k = 0; k < 2; ++k) {
    double increment[9], old[9] = {}, total[9];
    std::array<double, 9> stress{};
    shellMaterialPointTerms(r.ws, k, increment, old, total, k == 0 ? -zeta : zeta);
    // The material update's plane stress in the element's frame.
    stress[0] = D[0] * increment[0] + D[3] * increment[4];
    stress[4] = D[3] * increment[0] + D[21] * increment[4];
    stress[1] = stress[3] = 2.0 * D[7] * increment[1];
    shellIntegrationPointTerms(r.ws, k, D.data(), stress.data(), old, increment, total, 0.5);
    r.stress.push_back(stress);
  }
  const std::size_t order = static_cast<std::size_t>(n * kValues);
  r.K.assign(order * order, 0.0);
  r.diagonal.assign(order, 0.0);
  r.residual.assign(order, 0.0);
  computeShellMatrices(r.ws, L, r.K.data(), r.diagonal.data(), r.residual.data(), 1.0);
  return r;
}

// Row of node k's degree of freedom a (0..2 velocity, 3..5 rotational velocity).
std::size_t row(int32_t k, int32_t a) { return static_cast<std::size_t>(k * kValues + (a < 3 ? kVelocity + a : kRotationalVelocity + a - 3)); }

// Eigenvalues of a symmetric matrix (cyclic Jacobi).
std::vector<double> eigenvalues(std::vector<double> A, int32_t n) {
  for (int32_t sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0, scale = 0.0;
    for (int32_t p = 0; p < n; ++p) {
      scale += A[static_cast<std::size_t>(p * n + p)] * A[static_cast<std::size_t>(p * n + p)];
      for (int32_t q = p + 1; q < n; ++q) off += A[static_cast<std::size_t>(p * n + q)] * A[static_cast<std::size_t>(p * n + q)];
    }
    if (off <= 1e-30 * scale) break;
    for (int32_t p = 0; p < n; ++p) {
      for (int32_t q = p + 1; q < n; ++q) {
        const double apq = A[static_cast<std::size_t>(p * n + q)];
        if (std::fabs(apq) < 1e-300) continue;
        const double theta = (A[static_cast<std::size_t>(q * n + q)] - A[static_cast<std::size_t>(p * n + p)]) / (2.0 * apq);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int32_t k = 0; k < n; ++k) {
          double& kp = A[static_cast<std::size_t>(k * n + p)];
          double& kq = A[static_cast<std::size_t>(k * n + q)];
          const double a = kp, b = kq;
          kp = c * a - s * b;
          kq = s * a + c * b;
        }
        for (int32_t k = 0; k < n; ++k) {
          double& pk = A[static_cast<std::size_t>(p * n + k)];
          double& qk = A[static_cast<std::size_t>(q * n + k)];
          const double a = pk, b = qk;
          pk = c * a - s * b;
          qk = s * a + c * b;
        }
      }
    }
  }
  std::vector<double> ev(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) ev[static_cast<std::size_t>(i)] = A[static_cast<std::size_t>(i * n + i)];
  std::sort(ev.begin(), ev.end());
  return ev;
}

// Zero-energy modes of a mesh of flat shells: the assembled 6-per-node matrix and the count of
// its eigenvalues below 1e-10 of the largest.
int32_t zeroModes(const std::vector<double>& nodes, const std::vector<std::array<int32_t, 4>>& elements,
                  const Material& m = {}) {
  const int32_t N = static_cast<int32_t>(nodes.size() / 3);
  const int32_t order = 6 * N;
  std::vector<double> G(static_cast<std::size_t>(order * order), 0.0);
  for (const auto& e : elements) {
    ShellCase c;
    c.material = m;
    for (int32_t k : e) c.x.insert(c.x.end(), nodes.begin() + 3 * k, nodes.begin() + 3 * k + 3);
    const ShellResult r = runElement(c);
    for (int32_t a = 0; a < 4; ++a)
      for (int32_t i = 0; i < 6; ++i)
        for (int32_t b = 0; b < 4; ++b)
          for (int32_t j = 0; j < 6; ++j)
            G[static_cast<std::size_t>((6 * e[a] + i) * order + 6 * e[b] + j)] += r.K[row(a, i) * 48 + row(b, j)];
  }
  const std::vector<double> ev = eigenvalues(G, order);
  return static_cast<int32_t>(std::count_if(ev.begin(), ev.end(), [&](double v) { return std::fabs(v) < 1e-10 * ev.back(); }));
}

const std::vector<double> kUnitSquare = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};  // tensor order

// A rotation of the whole element, rotated about axis (unit) by angle, and moved by t.
std::vector<double> placed(const std::vector<double>& x, const double* axis, double angle, const double* t) {
  std::vector<double> out(x.size());
  const double c = std::cos(angle), s = std::sin(angle);
  for (std::size_t k = 0; k < x.size(); k += 3) {
    const double* p = &x[k];
    const double d = axis[0] * p[0] + axis[1] * p[1] + axis[2] * p[2];
    const double cr[3] = {axis[1] * p[2] - axis[2] * p[1], axis[2] * p[0] - axis[0] * p[2], axis[0] * p[1] - axis[1] * p[0]};
    for (int32_t i = 0; i < 3; ++i) out[k + static_cast<std::size_t>(i)] = c * p[i] + s * cr[i] + (1 - c) * d * axis[i] + t[i];
  }
  return out;
}

TEST(FlatShell, UnitSquareHasAreaOneAndTheCentreDerivativesOfTheBilinearSquare) {
  ShellCase c;
  c.x = kUnitSquare;
  const ShellResult r = runElement(c);
  EXPECT_NEAR(r.ws.area, 1.0, 1e-14);
  const double expectedX[4] = {-0.5, 0.5, 0.5, -0.5}, expectedY[4] = {-0.5, -0.5, 0.5, 0.5};
  // Slots 1, 2, 4, 3 of the element: the membrane rows carry b_x and b_y per slot.
  for (int32_t I = 0; I < 4; ++I) {
    EXPECT_NEAR(r.ws.Bm[0][2 * I], expectedX[I], 1e-14) << I;
    EXPECT_NEAR(r.ws.Bm[1][2 * I + 1], expectedY[I], 1e-14) << I;
  }
  EXPECT_EQ(r.ws.slotNode[2], 3);
  EXPECT_EQ(r.ws.slotNode[3], 2);
  double normal[3];
  getShellNormal(r.ws, normal);
  EXPECT_NEAR(normal[2], 1.0, 1e-14) << "along the diagonals' cross product";
  // The hourglass vector of a square is the base vector itself.
  for (int32_t I = 0; I < 4; ++I) EXPECT_NEAR(std::fabs(r.ws.hourglass[I]), 1.0, 1e-14);
}

TEST(FlatShell, ATriangleRepeatsItsThirdNodeAndHasNoHourglassControl) {
  ShellCase c;
  c.x = {0, 0, 0, 2, 0, 0, 0, 1, 0};
  c.motion = {0, 0, 0.01, 0, 0, 0, 0, 0, -0.02, 0, 0, 0, 0, 0, 0.03, 0, 0, 0};
  const ShellResult r = runElement(c);
  EXPECT_EQ(r.ws.slotNode[2], 2);
  EXPECT_EQ(r.ws.slotNode[3], 2);
  EXPECT_NEAR(r.ws.area, 1.0, 1e-14);
  for (double coefficient : r.ws.hourglassCoefficient) EXPECT_EQ(coefficient, 0.0);
  // The two slots of the third node add up: its force balances those of the others.
  for (int32_t i = 0; i < 3; ++i) {
    double sum = 0.0;
    for (int32_t k = 0; k < 3; ++k) sum += r.residual[row(k, i)];
    EXPECT_NEAR(sum, 0.0, 1e-9) << i;
  }
  // The constant-strain membrane gradients of the triangle: b(1) = (-1/2, -1), b(2) = (1/2, 0),
  // b(3) = (0, 1) as the sum of its two slots.
  EXPECT_NEAR(r.ws.Bm[0][4] + r.ws.Bm[0][6], 0.0, 1e-14);
  EXPECT_NEAR(r.ws.Bm[1][5] + r.ws.Bm[1][7], 1.0, 1e-14);
}

TEST(FlatShell, RigidMotionGivesNoStrainNoHourglassRateAndNoForce) {
  const double axis[3] = {0.36, 0.48, 0.8};
  const double shift[3] = {0.3, -1.2, 2.0};
  // A general plane quadrilateral (the facet of a warped one is only approximately rigid).
  const std::vector<double> general = {0, 0, 0, 2.0, 0.1, 0, -0.2, 1.5, 0, 1.9, 1.7, 0};
  for (const std::vector<double>& base : {kUnitSquare, general}) {
    ShellCase c;
    c.x = placed(base, axis, 0.7, shift);
    // Translation (1, 2, 3) plus a small rotation omega about (0.2, -0.5, 0.4) through the origin.
    const double omega[3] = {0.002, -0.005, 0.004};
    for (std::size_t k = 0; k < c.x.size(); k += 3) {
      const double* p = &c.x[k];
      const double w[3] = {omega[1] * p[2] - omega[2] * p[1], omega[2] * p[0] - omega[0] * p[2], omega[0] * p[1] - omega[1] * p[0]};
      for (int32_t i = 0; i < 3; ++i) c.motion.push_back(1e-3 * (i + 1) + w[i]);
      for (int32_t i = 0; i < 3; ++i) c.motion.push_back(omega[i]);
    }
    const ShellResult r = runElement(c);
    for (double e : r.ws.strain) EXPECT_NEAR(e, 0.0, 1e-12);
    EXPECT_NEAR(r.ws.gammaXz, 0.0, 1e-12);
    EXPECT_NEAR(r.ws.gammaYz, 0.0, 1e-12);
    for (int32_t m = 0; m < 5; ++m) EXPECT_NEAR(r.ws.hourglassRate[m], 0.0, 1e-12) << m;
    for (double f : r.residual) EXPECT_NEAR(f, 0.0, 1e-7) << "membrane drilling included";
  }
}

TEST(FlatShell, HourglassVectorOfAParallelogramIsOrthogonalToItsCoordinates) {
  ShellCase c;
  c.x = {0, 0, 0, 2, 0, 0, 0.7, 1.2, 0, 2.7, 1.2, 0};
  const ShellResult r = runElement(c);
  double gx = 0.0, gy = 0.0, gsum = 0.0;
  for (int32_t I = 0; I < 4; ++I) {
    const int32_t k = r.ws.slotNode[I];
    gx += r.ws.hourglass[I] * c.x[static_cast<std::size_t>(3 * k)];
    gy += r.ws.hourglass[I] * c.x[static_cast<std::size_t>(3 * k + 1)];
    gsum += r.ws.hourglass[I];
  }
  EXPECT_NEAR(gx, 0.0, 1e-13);
  EXPECT_NEAR(gy, 0.0, 1e-13);
  EXPECT_NEAR(gsum, 0.0, 1e-13);
}

// Under the linear formulation the nodal forces of a motion are minus the stiffness times it
// (dt = 1): membrane, bending, shear, hourglass and drilling alike.
TEST(FlatShell, NodalForcesAreTheStiffnessTimesTheMotion) {
  const double axis[3] = {0.0, 0.6, 0.8};
  const double shift[3] = {0.0, 0.0, 0.0};
  ShellCase c;
  c.x = placed({0, 0, 0, 1.3, -0.1, 0.02, 0.2, 0.9, -0.03, 1.1, 1.2, 0.01}, axis, 0.4, shift);  // warped
  for (int32_t k = 0; k < 24; ++k) c.motion.push_back(1e-3 * std::sin(1.7 * k + 0.3));
  const ShellResult r = runElement(c);
  for (int32_t a = 0; a < 4; ++a) {
    for (int32_t i = 0; i < 6; ++i) {
      double Kv = 0.0;
      for (int32_t b = 0; b < 4; ++b)
        for (int32_t j = 0; j < 6; ++j) Kv += r.K[row(a, i) * 48 + row(b, j)] * c.motion[static_cast<std::size_t>(6 * b + j)];
      EXPECT_NEAR(r.residual[row(a, i)], -Kv, 1e-9 * (1.0 + std::fabs(Kv))) << a << " " << i;
      EXPECT_NEAR(r.diagonal[row(a, i)], r.K[row(a, i) * 48 + row(a, i)], 1e-9);
    }
  }
}

// A 2 x 2 flat mesh and two facets meeting at a kink: only the six rigid motions are free (the
// rotation about the normal is tied to the membrane rotation).
TEST(FlatShell, SmallMeshesHaveOnlyTheRigidMotionsAsZeroEnergyModes) {
  std::vector<double> flat;
  for (int32_t j = 0; j < 3; ++j)
    for (int32_t i = 0; i < 3; ++i) flat.insert(flat.end(), {0.5 * i, 0.5 * j + 0.05 * i * j, 0.0});
  const std::vector<std::array<int32_t, 4>> patch = {{0, 1, 3, 4}, {1, 2, 4, 5}, {3, 4, 6, 7}, {4, 5, 7, 8}};
  EXPECT_EQ(zeroModes(flat, patch), 6);
  const double c = std::cos(0.3), s = std::sin(0.3);
  const std::vector<double> kinked = {0, 0, 0, 1, 0, 0, 1 + c, 0, s, 0, 1, 0, 1, 1, 0, 1 + c, 1, s};
  EXPECT_EQ(zeroModes(kinked, {{0, 1, 3, 4}, {1, 2, 4, 5}}), 6);
}

// A strip in pure bending (nu = 0): the curvature and the point stresses are exact.
TEST(FlatShell, PureBendingGivesTheExactPointStresses) {
  ShellCase c;
  c.x = {0, 0, 0, 2, 0, 0, 0, 1, 0, 2, 1, 0};
  c.material.nu = 0.0;
  const double kappa = 1e-3;
  // theta_y = kappa x, w = -kappa x^2 / 2.
  for (std::size_t k = 0; k < c.x.size(); k += 3) {
    const double x = c.x[k];
    c.motion.insert(c.motion.end(), {0.0, 0.0, -0.5 * kappa * x * x, 0.0, kappa * x, 0.0});
  }
  const ShellResult r = runElement(c);
  EXPECT_NEAR(r.ws.strain[3], kappa, 1e-15);
  const double z = 0.1 / (2.0 * std::sqrt(3.0));
  EXPECT_NEAR(r.stress[0][0], -c.material.E * kappa * z, 1e-9);
  EXPECT_NEAR(r.stress[1][0], c.material.E * kappa * z, 1e-9);
  EXPECT_NEAR(r.ws.Mxx, c.material.E * 0.1 * 0.1 * 0.1 / 12.0 * kappa, 1e-12);
}

// Zero-energy modes of one flat triangle (nodes 3 per node): its 18 x 18 matrix and the count of
// its eigenvalues below 1e-10 of the largest.
int32_t triangleZeroModes(const std::vector<double>& x) {
  ShellCase c;
  c.x = x;
  const ShellResult r = runElement(c);
  std::vector<double> K(18 * 18);
  for (int32_t a = 0; a < 3; ++a)
    for (int32_t i = 0; i < 6; ++i)
      for (int32_t b = 0; b < 3; ++b)
        for (int32_t j = 0; j < 6; ++j) K[static_cast<std::size_t>((6 * a + i) * 18 + 6 * b + j)] = r.K[row(a, i) * 36 + row(b, j)];
  const std::vector<double> ev = eigenvalues(K, 18);
  return static_cast<int32_t>(std::count_if(ev.begin(), ev.end(), [&](double v) { return std::fabs(v) < 1e-10 * ev.back(); }));
}

// A general triangle in an inclined plane (its frame: e1 along the first edge).
const double kTriangleAxis[3] = {0.36, 0.48, 0.8};
const double kTriangleShift[3] = {0.3, -1.2, 2.0};
std::vector<double> inclinedTriangle() {
  return placed({0, 0, 0, 1.6, 0, 0, 0.5, 1.1, 0}, kTriangleAxis, 0.7, kTriangleShift);
}

// The transverse shear of a triangle is the assumed field of the three-node shell: a constant
// shear w = g x (theta 0) is taken exactly at both thickness points, pure bending (w = -k x^2/2,
// theta_y = k x) has none (the shear of the linear fields at the centre is not 0 there: that
// parasitic shear locked thin plates), and a rigid motion has none and no force.
TEST(FlatShell, TriangleShearIsConstantShearExactlyAndNoneInPureBending) {
  const std::vector<double> x = inclinedTriangle();
  const std::vector<double> plane = {0, 0, 0, 1.6, 0, 0, 0.5, 1.1, 0};
  // The frame of the placed triangle: e1, e2, e3 the placed x, y and z axes.
  const double origin[3] = {};
  const std::vector<double> axes = placed({1, 0, 0, 0, 1, 0, 0, 0, 1}, kTriangleAxis, 0.7, origin);
  const double* e1 = &axes[0];
  const double* e2 = &axes[3];
  const double* e3 = &axes[6];
  const Material m;
  const double G = m.E / (2.0 * (1.0 + m.nu));
  {
    const double g = 2.0e-3;
    ShellCase c;
    c.x = x;
    for (int32_t k = 0; k < 3; ++k) {
      const double xk = plane[static_cast<std::size_t>(3 * k)];
      for (int32_t i = 0; i < 3; ++i) c.motion.push_back(g * xk * e3[i]);
      for (int32_t i = 0; i < 3; ++i) c.motion.push_back(0.0);
    }
    const ShellResult r = runElement(c);
    EXPECT_NEAR(r.ws.gammaXz, g, 1e-15);
    EXPECT_NEAR(r.ws.gammaYz, 0.0, 1e-15);
    for (const auto& stress : r.stress) {
      EXPECT_NEAR(stress[2], G * g, 1e-12);
      EXPECT_NEAR(stress[5], 0.0, 1e-12);
    }
  }
  {
    const double k = 1.0e-3;
    ShellCase c;
    c.x = x;
    for (int32_t n = 0; n < 3; ++n) {
      const double xn = plane[static_cast<std::size_t>(3 * n)];
      for (int32_t i = 0; i < 3; ++i) c.motion.push_back(-0.5 * k * xn * xn * e3[i]);
      for (int32_t i = 0; i < 3; ++i) c.motion.push_back(k * xn * e2[i]);
    }
    const ShellResult r = runElement(c);
    EXPECT_NEAR(r.ws.strain[3], k, 1e-15);
    EXPECT_NEAR(r.ws.gammaXz, 0.0, 1e-15);
    EXPECT_NEAR(r.ws.gammaYz, 0.0, 1e-15);
    EXPECT_NEAR(r.ws.Qxz, 0.0, 1e-12);
    EXPECT_NEAR(r.ws.Qyz, 0.0, 1e-12);
    // Nor at the triangle's three points: the linear part of the field vanishes too.
    for (int32_t p = 0; p < 3; ++p)
      for (int32_t i = 0; i < 2; ++i) {
        double gamma = 0.0;
        for (int32_t n = 0; n < 3; ++n) {
          const double* u = &c.motion[static_cast<std::size_t>(6 * n)];
          const double local[3] = {e3[0] * u[0] + e3[1] * u[1] + e3[2] * u[2],
                                   e1[0] * u[3] + e1[1] * u[4] + e1[2] * u[5],
                                   e2[0] * u[3] + e2[1] * u[4] + e2[2] * u[5]};
          for (int32_t q = 0; q < 3; ++q) gamma += r.ws.shearDeviation[p][i][3 * n + q] * local[q];
        }
        EXPECT_NEAR(gamma, 0.0, 1e-15) << "point " << p << " row " << i;
      }
  }
  {
    ShellCase c;
    c.x = x;
    const double omega[3] = {0.002, -0.005, 0.004};
    for (std::size_t k = 0; k < c.x.size(); k += 3) {
      const double* p = &c.x[k];
      const double w[3] = {omega[1] * p[2] - omega[2] * p[1], omega[2] * p[0] - omega[0] * p[2], omega[0] * p[1] - omega[1] * p[0]};
      for (int32_t i = 0; i < 3; ++i) c.motion.push_back(1e-3 * (i + 1) + w[i]);
      for (int32_t i = 0; i < 3; ++i) c.motion.push_back(omega[i]);
    }
    const ShellResult r = runElement(c);
    for (double e : r.ws.strain) EXPECT_NEAR(e, 0.0, 1e-12);
    EXPECT_NEAR(r.ws.gammaXz, 0.0, 1e-12);
    EXPECT_NEAR(r.ws.gammaYz, 0.0, 1e-12);
    for (double f : r.residual) EXPECT_NEAR(f, 0.0, 1e-7);
  }
}

// The triangle's forces are minus its stiffness times the motion (the linear part of its assumed
// shear included), and one triangle has only the six rigid motions as zero-energy modes (the
// shear of its centre alone left a seventh: a rotation field turning about the centre).
TEST(FlatShell, TriangleForcesFollowItsStiffnessAndOnlyRigidMotionsAreFree) {
  ShellCase c;
  c.x = inclinedTriangle();
  for (int32_t k = 0; k < 18; ++k) c.motion.push_back(1e-3 * std::sin(1.7 * k + 0.3));
  const ShellResult r = runElement(c);
  for (int32_t a = 0; a < 3; ++a) {
    for (int32_t i = 0; i < 6; ++i) {
      double Kv = 0.0;
      for (int32_t b = 0; b < 3; ++b)
        for (int32_t j = 0; j < 6; ++j) Kv += r.K[row(a, i) * 36 + row(b, j)] * c.motion[static_cast<std::size_t>(6 * b + j)];
      EXPECT_NEAR(r.residual[row(a, i)], -Kv, 1e-9 * (1.0 + std::fabs(Kv))) << a << " " << i;
    }
  }
  EXPECT_EQ(triangleZeroModes(inclinedTriangle()), 6);
  EXPECT_EQ(triangleZeroModes({0, 0, 0, 3.0, 0.2, 0, -0.4, 0.5, 0}), 6) << "a slender triangle";
}

TEST(ShellDirectors, FrameOfADirectorAlongXUsesTheYAxisAndIsOrthonormal) {
  for (const std::array<double, 3>& d : {std::array<double, 3>{1, 0, 0}, std::array<double, 3>{0, 0, 1},
                                         std::array<double, 3>{0.6, 0, 0.8}}) {
    double frame[6], vector[3];
    const double rho[2] = {0.0, 0.0};
    buildDirectorFrame(frame, d.data(), vector, rho, 1);
    const double* Vb = frame;
    const double* Va = frame + 3;
    const auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    EXPECT_NEAR(dot(Vb, Vb), 1.0, 1e-14);
    EXPECT_NEAR(dot(Va, Va), 1.0, 1e-14);
    EXPECT_NEAR(dot(Va, Vb), 0.0, 1e-14);
    EXPECT_NEAR(dot(Va, d.data()), 0.0, 1e-14);
    EXPECT_NEAR(dot(Vb, d.data()), 0.0, 1e-14);
    // (V_b, V_a, d) is right-handed.
    const double cross[3] = {Vb[1] * Va[2] - Vb[2] * Va[1], Vb[2] * Va[0] - Vb[0] * Va[2], Vb[0] * Va[1] - Vb[1] * Va[0]};
    EXPECT_NEAR(dot(cross, d.data()), 1.0, 1e-14);
  }
  // A director along x: V_a = d x y = z.
  double frame[6], vector[3];
  const double d[3] = {1, 0, 0}, rho[2] = {0.01, 0.02};
  buildDirectorFrame(frame, d, vector, rho, 1);
  EXPECT_NEAR(frame[5], 1.0, 1e-14);
  // Mode 1 moves the director by the small rotation: d + rho2 V_b - rho1 V_a.
  for (int32_t i = 0; i < 3; ++i) EXPECT_NEAR(vector[i], d[i] + 0.02 * frame[i] - 0.01 * frame[3 + i], 1e-15);
}

TEST(ShellDirectors, RotateDirectorKeepsAZeroIncrementAndTurnsAQuarterOntoVb) {
  const double d[3] = {0.0, 0.6, 0.8};
  double out[3];
  const double none[2] = {0.0, 0.0};
  rotateDirector(out, d, none);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(out[i], d[i]);
  double frame[6], vector[3];
  buildDirectorFrame(frame, d, vector, none, 1);
  const double quarter[2] = {0.0, M_PI / 2};
  rotateDirector(out, d, quarter);
  for (int32_t i = 0; i < 3; ++i) EXPECT_NEAR(out[i], frame[i], 1e-14);
  const double tilt[2] = {0.3, -0.4};
  rotateDirector(out, d, tilt);
  EXPECT_NEAR(out[0] * out[0] + out[1] * out[1] + out[2] * out[2], 1.0, 1e-14);
  EXPECT_NEAR(out[0] * d[0] + out[1] * d[1] + out[2] * d[2], std::cos(0.5), 1e-14) << "turned by |s|";
}

TEST(ShellDirectors, FlatPlateDirectorsAddHalfTheThicknessToTheThicknessRow) {
  // shell4 at its centre: N = 1/4, dN/dxi = (-1, 1, -1, 1)/4, dN/deta = (-1, -1, 1, 1)/4.
  const double N[4] = {0.25, 0.25, 0.25, 0.25};
  const double dN[8] = {-0.25, 0.25, -0.25, 0.25, -0.25, -0.25, 0.25, 0.25};
  const double directors[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  double J[9] = {0.5, 0, 0, 0, 0.5, 0, 0, 0, 0};
  addShellDirectorJacobian(4, J, directors, dN, N, 0.577, 0.2);
  const double expected[9] = {0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.1};
  for (int32_t i = 0; i < 9; ++i) EXPECT_NEAR(J[i], expected[i], 1e-15) << i;
}

TEST(ShellDirectors, DrillingPenaltyIsAFractionOfTheRotationalDiagonalAlongTheDirector) {
  const ElementPassLayout L = shellLayout();
  const int32_t n = 2;
  const std::size_t order = static_cast<std::size_t>(n * kValues);
  const double directors[6] = {0, 0, 1, 0.6, 0, 0.8};
  std::vector<double> values(order, 0.0);
  values[static_cast<std::size_t>(kValues + kRotationalVelocity + 2)] = 0.5;  // node 1 turns about z
  for (const KeywordCode formulation : {-kKwLinear, -kKwUpdatedLagrangian}) {
    std::vector<double> K(order * order, 0.0), M(order * order, 0.0), R(order, 0.0), D(order, 0.0);
    for (int32_t k = 0; k < n; ++k)
      for (int32_t a = 0; a < 3; ++a) K[row(k, 3 + a) * order + row(k, 3 + a)] = 10.0 * (a + 1);
    addDrillingStiffness(L, K.data(), M.data(), R.data(), D.data(), values.data(), nullptr, directors, n, formulation,
                         true);
    const double c = 60.0 * (formulation == -kKwLinear ? 1e-6 : 1e-5);
    // Node 1: T = c d d^T with d = (0.6, 0, 0.8).
    EXPECT_NEAR(K[row(1, 3) * order + row(1, 5)], c * 0.48, 1e-15);
    EXPECT_NEAR(K[row(1, 5) * order + row(1, 5)], 30.0 + c * 0.64, 1e-12);
    EXPECT_NEAR(D[row(1, 5)], c * 0.64, 1e-15);
    EXPECT_NEAR(R[row(1, 3)], -c * 0.48 * 0.5, 1e-15);
    EXPECT_NEAR(M[row(1, 5) * order + row(1, 5)], 1e-50 * c * 0.64, 1e-60);
    EXPECT_NEAR(K[row(0, 5) * order + row(0, 5)], 30.0 + c, 1e-12);
  }
  // Without rotational stiffness there is nothing to scale.
  std::vector<double> K(order * order, 0.0), R(order, 0.0), D(order, 0.0);
  addDrillingStiffness(L, K.data(), nullptr, R.data(), D.data(), values.data(), nullptr, directors, n, -kKwLinear,
                       false);
  for (double k : K) EXPECT_EQ(k, 0.0);
}

TEST(ShellDirectors, UpdateFromRotationsSmallUnderLinearFiniteOtherwise) {
  const ElementPassLayout L = shellLayout();
  std::vector<double> committed(kValues, 0.0), current(kValues, 0.0);
  current[kRotation + 0] = 0.1;  // about x
  const double d[3] = {0, 0, 1};
  double frames[6], next[3] = {0, 0, 1};
  updateShellDirectors(L, 1, -kKwLinear, committed.data(), current.data(), d, d, frames, d, next);
  EXPECT_NEAR(next[1], -0.1, 1e-15) << "d + theta x d";
  EXPECT_NEAR(next[2], 1.0, 1e-15);
  double finite[3] = {0, 0, 1};
  updateShellDirectors(L, 1, -kKwUpdatedLagrangian, committed.data(), current.data(), d, d, frames, d, finite);
  EXPECT_NEAR(finite[1], -std::sin(0.1), 1e-14);
  EXPECT_NEAR(finite[2], std::cos(0.1), 1e-14);
}

TEST(ShellDirectors, PointBlockProductsGoToTheDisplacementGradients) {
  const ElementPassLayout L = shellLayout();
  // Two nodes: P[k] = (g0, g1, g2, a0, a1, a2, b0, b1, b2).
  const double P[18] = {1, 2, 3, 0.1, 0.2, 0.3, 5, 6, 7, 4, 5, 6, 0.4, 0.5, 0.6, 8, 9, 10};
  std::vector<double> target(3 * kValues, 0.0), second(3 * kValues, 0.0);
  accumulateShellStiffness(L, P, target.data(), 3, 2, kValues);
  accumulateShellStiffness2(L, P, second.data(), 3, 2, kValues);
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      const std::size_t at = static_cast<std::size_t>(kDisplacement + i + j * kValues);
      EXPECT_NEAR(target[at], P[j] * P[3 + i] + P[9 + j] * P[12 + i], 1e-14);
      EXPECT_NEAR(second[at], P[j] * P[6 + i] + P[9 + j] * P[15 + i], 1e-14);
    }
  }
}

// On the surface z = 0.3 x^2 - 0.2 y^2 + 0.1 x y, which the quadratic interpolation of a shell9 of
// nodes on it holds exactly, the normal at every node is (-z_x, -z_y, 1) normalised.
TEST(ShellDirectors, NodeNormalOfANineNodeShellIsTheSurfaceNormalThere) {
  std::vector<double> x;
  for (int32_t j = 0; j <= 2; ++j)
    for (int32_t i = 0; i <= 2; ++i) {
      const double u = 0.4 * i, v = 0.5 * j;
      x.insert(x.end(), {u, v, 0.3 * u * u - 0.2 * v * v + 0.1 * u * v});
    }
  for (int32_t k = 0; k < 9; ++k) {
    const double u = x[static_cast<std::size_t>(3 * k)], v = x[static_cast<std::size_t>(3 * k + 1)];
    double expected[3] = {-(0.6 * u + 0.1 * v), -(-0.4 * v + 0.1 * u), 1.0};
    const double size = std::sqrt(expected[0] * expected[0] + expected[1] * expected[1] + 1.0);
    double normal[3];
    ASSERT_TRUE(shellNodeNormal(kElementShell9, 9, x.data(), k, normal)) << k;
    for (int32_t i = 0; i < 3; ++i) EXPECT_NEAR(normal[i], expected[i] / size, 1e-12) << k << " " << i;
  }
  // Nodes on one line give no normal.
  const double line[9] = {0, 0, 0, 1, 0, 0, 2, 0, 0};
  double normal[3];
  EXPECT_FALSE(shellNodeNormal(kElementShell3, 3, line, 0, normal));
}

// The assumed strains leave every affine motion u = A x + c alone (A any 3 x 3: a constant
// strain and a rigid rotation): on a curved, distorted shell9 and shell6 every point's change is
// 0 for the nodal quantities u_k = A x_k + c and delta_k = A (h/2) d_k.
TEST(ShellDirectors, AssumedStrainsKeepEveryAffineMotion) {
  const double A[9] = {1.0e-3, 2.0e-3, -1.5e-3, -0.5e-3, 0.7e-3, 0.4e-3, 0.9e-3, -1.1e-3, 0.3e-3};
  const double c[3] = {0.2, -0.1, 0.05};
  const double h = 0.05;
  const auto surface = [](double u, double v, double* x) {
    x[0] = u + 0.1 * u * v;
    x[1] = v - 0.08 * u;
    x[2] = 0.3 * x[0] * x[0] - 0.2 * x[1] * x[1] + 0.1 * x[0] * x[1];
  };
  for (const ElementTypeCode type : {kElementShell9, kElementShell6}) {
    const bool nine = type == kElementShell9;
    const int32_t n = nine ? 9 : 6;
    std::vector<double> x(static_cast<std::size_t>(3 * n)), d(static_cast<std::size_t>(3 * n));
    const double six[6][2] = {{1.0, 0.0}, {0.5, 0.5}, {0.0, 1.0}, {0.5, 0.0}, {0.0, 0.5}, {0.0, 0.0}};
    for (int32_t k = 0; k < n; ++k) {
      const double u = nine ? 0.5 * (k % 3) : six[k][0], v = nine ? 0.6 * (k / 3) : six[k][1];
      surface(u, v, &x[static_cast<std::size_t>(3 * k)]);
    }
    for (int32_t k = 0; k < n; ++k) ASSERT_TRUE(shellNodeNormal(type, n, x.data(), k, &d[static_cast<std::size_t>(3 * k)]));
    // Points: the shell9 rule 3 x 3 x 3, the shell6 points at its nodes on two thickness points.
    std::vector<double> natural;
    const double g = std::sqrt(0.6), t = 1.0 / std::sqrt(3.0);
    for (const double zeta : nine ? std::vector<double>{-g, 0.0, g} : std::vector<double>{-t, t}) {
      for (int32_t q = 0; q < (nine ? 9 : 6); ++q) {
        if (nine) {
          natural.insert(natural.end(), {g * (q % 3 - 1), g * (q / 3 - 1), zeta});
        } else {
          natural.insert(natural.end(), {six[q][0], six[q][1], zeta});
        }
      }
    }
    const int32_t points = static_cast<int32_t>(natural.size() / 3);
    ASSERT_TRUE(shellHasAssumedStrains(type, n, nine ? 3 : 6, nine ? 3 : 1));
    std::vector<double> correction(static_cast<std::size_t>(points * 36 * n));
    shellAssumedStrains(type, n, x.data(), d.data(), h, points, natural.data(), correction.data());
    std::vector<double> q(static_cast<std::size_t>(6 * n));
    for (int32_t k = 0; k < n; ++k)
      for (int32_t i = 0; i < 3; ++i) {
        double u = c[i], delta = 0.0;
        for (int32_t j = 0; j < 3; ++j) {
          u += A[3 * i + j] * x[static_cast<std::size_t>(3 * k + j)];
          delta += A[3 * i + j] * 0.5 * h * d[static_cast<std::size_t>(3 * k + j)];
        }
        q[static_cast<std::size_t>(6 * k + i)] = u;
        q[static_cast<std::size_t>(6 * k + 3 + i)] = delta;
      }
    double largest = 0.0;
    for (double v : correction) largest = std::max(largest, std::fabs(v));
    EXPECT_GT(largest, 0.1) << "the operator itself is not empty";
    for (int32_t p = 0; p < points; ++p)
      for (int32_t r = 0; r < 6; ++r) {
        double change = 0.0;
        for (int32_t m = 0; m < 6 * n; ++m) {
          change += correction[static_cast<std::size_t>((6 * p + r) * 6 * n + m)] * q[static_cast<std::size_t>(m)];
        }
        EXPECT_NEAR(change, 0.0, 1e-15) << (nine ? "shell9" : "shell6") << " point " << p << " row " << r;
      }
  }
}

// A flat square shell9 (x = xi, y = eta, directors along z, thickness h) whose director ends move
// by h/2 (x^2, 0, 0) (the fibres turned by theta_y = x^2): the point's own xz strain is x^2/2;
// the assumed one is linear in xi through the tying points +-1/sqrt 3, where x^2/2 = 1/6. At the
// point (sqrt 0.6, 0) the change is 1/6 - 0.3, in xz alone.
TEST(ShellDirectors, AssumedShearOfANineNodeShellIsLinearAcrossTheTyingPoints) {
  const double h = 0.2;
  std::vector<double> x, d;
  for (int32_t j = 0; j <= 2; ++j)
    for (int32_t i = 0; i <= 2; ++i) {
      x.insert(x.end(), {i - 1.0, j - 1.0, 0.0});
      d.insert(d.end(), {0.0, 0.0, 1.0});
    }
  const double natural[6] = {std::sqrt(0.6), 0.0, 0.3, std::sqrt(0.6), 0.0, -0.7};
  std::vector<double> correction(static_cast<std::size_t>(2 * 36 * 9));
  shellAssumedStrains(kElementShell9, 9, x.data(), d.data(), h, 2, natural, correction.data());
  for (int32_t p = 0; p < 2; ++p)
    for (int32_t r = 0; r < 6; ++r) {
      double change = 0.0;
      for (int32_t k = 0; k < 9; ++k) {
        const double xk = x[static_cast<std::size_t>(3 * k)];
        change += correction[static_cast<std::size_t>((6 * p + r) * 54 + 6 * k + 3)] * 0.5 * h * xk * xk;
      }
      EXPECT_NEAR(change, r == 2 ? 1.0 / 6.0 - 0.3 : 0.0, 1e-14) << "point " << p << " row " << r;
    }
}

}  // namespace
}  // namespace vorbix::test
