// Flat shells through the element pass: the element state record with its shell values, and the
// assembled matrix of a small plate, regular apart from the six rigid motions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "continuum_fixture.h"
#include "core/fatal.h"
#include "core/store/fdb.h"
#include "elements/pass/element_procedure.h"
#include "elements/shell/shell_procedure.h"

namespace vorbix::test {
namespace {

class ShellElementTest : public ContinuumTest {
 protected:
  // A 2 x 2 plate of shell4 (side 2, in the plane z = 0.5 tilted about x), thickness 0.1.
  void plate() {
    setUpRun(3, Physics::Shell);
    elastic(1000.0, 0.3);
    material_->prop_thickness.reset(std::make_unique<cprop_thickness>());
    material_->prop_thickness->value = 0.1;
    std::vector<std::array<double, 3>> points;
    for (int32_t j = 0; j <= 2; ++j)
      for (int32_t i = 0; i <= 2; ++i) points.push_back({1.0 * i, 0.8 * j, 0.5 + 0.6 * j});
    nodes(points);
    for (int32_t j = 0; j < 2; ++j)
      for (int32_t i = 0; i < 2; ++i) {
        const int32_t a = i + 3 * j;
        element(i + 2 * j, kElementShell4, {a, a + 1, a + 3, a + 4});
      }
  }
};

TEST_F(ShellElementTest, StateRecordKeepsTheShellValuesAfterThePoints) {
  plate();
  runPass();
  const int32_t V = layout_.valuesPerNode;
  const int32_t Q = 2;  // one in-plane point, two through the thickness
  int32_t length = 0;
  const double* record = fdbReadRecordWithLength(kElementStateDatabase, 0, &length, 1);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(length, shellElementStateLength(Q, V, 4));
  const std::vector<double> state(record, record + length);
  // The trailer: type, points per direction, point count.
  EXPECT_EQ(state[static_cast<std::size_t>(length - 5)], kElementShell4);
  EXPECT_EQ(state[static_cast<std::size_t>(length - 4)], 1.0);
  EXPECT_EQ(state[static_cast<std::size_t>(length - 3)], 1.0);
  EXPECT_EQ(state[static_cast<std::size_t>(length - 2)], 2.0);
  EXPECT_EQ(state[static_cast<std::size_t>(length - 1)], 2.0);
  // Both director blocks hold the facet's normal at every node.
  const double n[3] = {0.0, -0.6, 0.8};
  for (int32_t block = 0; block < 2; ++block)
    for (int32_t k = 0; k < 4; ++k)
      for (int32_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(state[static_cast<std::size_t>(Q * V + 24 + 12 * block + 3 * k + i)], n[i], 1e-12);
      }
}

// The rigid motions give no forces (a rotation about the normal meets only the small drilling
// penalty of the directors), and with one node held the plate's matrix is positive definite.
TEST_F(ShellElementTest, PlateMatrixIsRegularApartFromTheRigidMotions) {
  plate();
  runPass();
  const std::vector<double> K = globalMatrix(6);
  const int32_t n = 6 * 9;
  double largest = 0.0;
  for (int32_t i = 0; i < n; ++i) largest = std::max(largest, K[static_cast<std::size_t>(i * n + i)]);
  // Translations, the rotations about the in-plane axes x and (0, 0.8, 0.6), and about the
  // normal (0, -0.6, 0.8).
  const double axes[3][3] = {{1, 0, 0}, {0, 0.8, 0.6}, {0, -0.6, 0.8}};
  for (int32_t m = 0; m < 6; ++m) {
    std::vector<double> r(static_cast<std::size_t>(n), 0.0);
    for (int32_t k = 0; k < 9; ++k) {
      const auto& x = coordinates_[static_cast<std::size_t>(k)];
      double* v = &r[static_cast<std::size_t>(6 * k)];
      if (m < 3) {
        v[m] = 1.0;
        continue;
      }
      const double* w = axes[m - 3];
      v[0] = w[1] * x[2] - w[2] * x[1];
      v[1] = w[2] * x[0] - w[0] * x[2];
      v[2] = w[0] * x[1] - w[1] * x[0];
      for (int32_t i = 0; i < 3; ++i) v[3 + i] = w[i];
    }
    double force = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      double s = 0.0;
      for (int32_t j = 0; j < n; ++j) s += K[static_cast<std::size_t>(i * n + j)] * r[static_cast<std::size_t>(j)];
      force = std::max(force, std::fabs(s));
    }
    EXPECT_LT(force, (m == 5 ? 1e-5 : 1e-12) * largest) << "rigid motion " << m;
  }
  // Cholesky of the matrix without node 0's rows and columns: every pivot positive.
  const int32_t m = n - 6;
  std::vector<double> A(static_cast<std::size_t>(m * m));
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = 0; j < m; ++j) A[static_cast<std::size_t>(i * m + j)] = K[static_cast<std::size_t>((i + 6) * n + j + 6)];
  double smallest = INFINITY;
  for (int32_t c = 0; c < m; ++c) {
    double pivot = A[static_cast<std::size_t>(c * m + c)];
    for (int32_t k = 0; k < c; ++k) pivot -= A[static_cast<std::size_t>(c * m + k)] * A[static_cast<std::size_t>(c * m + k)];
    smallest = std::min(smallest, pivot);
    ASSERT_GT(pivot, 0.0) << "column " << c;
    const double root = std::sqrt(pivot);
    A[static_cast<std::size_t>(c * m + c)] = root;
    for (int32_t r = c + 1; r < m; ++r) {
      double s = A[static_cast<std::size_t>(r * m + c)];
      for (int32_t k = 0; k < c; ++k) s -= A[static_cast<std::size_t>(r * m + k)] * A[static_cast<std::size_t>(c * m + k)];
      A[static_cast<std::size_t>(r * m + c)] = s / root;
    }
  }
  EXPECT_GT(smallest, 1e-12 * largest);
}


// A director shell (shell9, curved and distorted): under the linear formulation its residual is
// linear in the nodal displacements and rotations, with the element matrix as its slope; and the
// six rigid motions give no forces.
TEST_F(ShellElementTest, DirectorShellResidualFollowsItsMatrix) {
  setUpRun(3, Physics::Shell);
  elastic(1000.0, 0.3);
  material_->prop_thickness.reset(std::make_unique<cprop_thickness>());
  material_->prop_thickness->value = 0.1;
  std::vector<std::array<double, 3>> points;
  for (int32_t j = 0; j <= 2; ++j)
    for (int32_t i = 0; i <= 2; ++i) {
      const double x = 0.5 * i + 0.05 * i * j, y = 0.6 * j - 0.04 * i;
      points.push_back({x, y, 0.3 * x * x - 0.2 * y * y + 0.1 * x * y});
    }
  nodes(points);
  element(0, kElementShell9, {0, 1, 2, 3, 4, 5, 6, 7, 8});
  ElementPassAccumulators acc;
  ElementWorker worker;
  const int32_t length = static_cast<int32_t>(shellElementStateLength(27, layout_.valuesPerNode, 9));
  prepareSingleElementWorker(worker, acc, 9, length);
  const int32_t U = layout_.variablesPerNode;
  elementProcedure(0, 0, 8, worker);
  const int32_t order = 9 * U;
  const std::vector<double> K(worker.stiffness.begin(), worker.stiffness.begin() + order * order);
  const std::vector<double> R0(worker.residual.begin(), worker.residual.begin() + order);
  const int32_t velocity = layout_.groupVariable(kGroupVelocity);
  const int32_t spin = layout_.groupVariable(kGroupRotationalVelocity);
  const auto dofOf = [&](int32_t k, int32_t c) { return k * U + (c < 3 ? velocity + c : spin + c - 3); };
  double largest = 0.0;
  for (double v : K) largest = std::max(largest, std::fabs(v));
  // Rigid motions: translation along (1, 2, 3) and rotation (0.3, -0.2, 0.5) about the origin.
  {
    const double w[3] = {0.3, -0.2, 0.5};
    for (int32_t m = 0; m < 2; ++m) {
      std::vector<double> r(static_cast<std::size_t>(order), 0.0);
      for (int32_t k = 0; k < 9; ++k) {
        const auto& x = points[static_cast<std::size_t>(k)];
        double v[6] = {1, 2, 3, 0, 0, 0};
        if (m == 1) {
          v[0] = w[1] * x[2] - w[2] * x[1];
          v[1] = w[2] * x[0] - w[0] * x[2];
          v[2] = w[0] * x[1] - w[1] * x[0];
          for (int32_t i = 0; i < 3; ++i) v[3 + i] = w[i];
        }
        for (int32_t c = 0; c < 6; ++c) r[static_cast<std::size_t>(dofOf(k, c))] = v[c];
      }
      double force = 0.0;
      for (int32_t i = 0; i < order; ++i) {
        double s = 0.0;
        for (int32_t j = 0; j < order; ++j) s += K[static_cast<std::size_t>(i * order + j)] * r[static_cast<std::size_t>(j)];
        force = std::max(force, std::fabs(s));
      }
      EXPECT_LT(force, 1e-5 * largest) << "rigid motion " << m;
    }
  }
  // A deformation: displacements and rotations of the nodes (the velocities of a step of 1).
  const auto value = [](int32_t node, int32_t c) { return 1e-3 * std::sin(1.0 + 0.7 * node + 1.3 * c); };
  setNodal(kGroupDisplacement, [&](int32_t k, int32_t c) { return value(k, c); }, 3);
  setNodal(kGroupVelocity, [&](int32_t k, int32_t c) { return value(k, c); }, 3);
  setNodal(kGroupRotation, [&](int32_t k, int32_t c) { return value(k, 3 + c); }, 3);
  setNodal(kGroupRotationalVelocity, [&](int32_t k, int32_t c) { return value(k, 3 + c); }, 3);
  elementProcedure(0, 0, 8, worker);
  double worst = 0.0, scale = 0.0;
  for (int32_t k = 0; k < 9; ++k) {
    for (int32_t c = 0; c < 6; ++c) {
      const int32_t row = dofOf(k, c);
      double expected = R0[static_cast<std::size_t>(row)];
      for (int32_t l = 0; l < 9; ++l)
        for (int32_t e = 0; e < 6; ++e) expected -= K[static_cast<std::size_t>(row * order + dofOf(l, e))] * value(l, e);
      worst = std::max(worst, std::fabs(worker.residual[static_cast<std::size_t>(row)] - expected));
      scale = std::max(scale, std::fabs(expected));
      EXPECT_NEAR(worker.residual[static_cast<std::size_t>(row)], expected, 1e-6 * scale + 1e-12) << k << " " << c;
    }
  }
  // The directors of the state record: the reference block holds at every node the normal of
  // the element's surface there, x,xi x x,eta of the quadratic interpolation (derivative weights
  // of the three nodes of a direction at -1, 0 and 1: (-3, 4, -1)/2, (-1, 0, 1)/2, (1, -4, 3)/2).
  int32_t count = 0;
  std::vector<double> record(static_cast<std::size_t>(length));
  ASSERT_EQ(fdbAccessRecord(kElementStateDatabase, 0, nullptr, record.data(), &count, 0, kAccessReadIfPresent), 1);
  ASSERT_EQ(count, length);
  double* reference = record.data() + 27 * layout_.valuesPerNode + 6 * 9;
  const double slope[3][3] = {{-1.5, 2.0, -0.5}, {-0.5, 0.0, 0.5}, {0.5, -2.0, 1.5}};
  for (int32_t j = 0; j < 3; ++j)
    for (int32_t i = 0; i < 3; ++i) {
      double a[3] = {}, b[3] = {}, normal[3];
      for (int32_t m = 0; m < 3; ++m)
        for (int32_t c = 0; c < 3; ++c) {
          a[c] += slope[i][m] * points[static_cast<std::size_t>(m + 3 * j)][static_cast<std::size_t>(c)];
          b[c] += slope[j][m] * points[static_cast<std::size_t>(i + 3 * m)][static_cast<std::size_t>(c)];
        }
      normal[0] = a[1] * b[2] - a[2] * b[1];
      normal[1] = a[2] * b[0] - a[0] * b[2];
      normal[2] = a[0] * b[1] - a[1] * b[0];
      const double size = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
      for (int32_t c = 0; c < 3; ++c) EXPECT_NEAR(reference[3 * (i + 3 * j) + c], normal[c] / size, 1e-12) << i << " " << j;
    }
  // A record whose director is not a unit vector (a damaged restart) stops the element.
  reference[3 * 4 + 2] = 0.0;
  reference[3 * 4 + 1] = 0.0;
  reference[3 * 4 + 0] = 0.0;
  ASSERT_EQ(fdbAccessRecord(kElementStateDatabase, 0, nullptr, record.data(), &count, 0, kAccessWrite), 1);
  EXPECT_THROW(elementProcedure(0, 0, 8, worker), ProcessError);
  EXPECT_NE(windowText().find("Error! Element 0: its state record holds a director of length 0 at element node 5"), std::string::npos)
      << windowText();
}

// Eigenvalues of a symmetric matrix (order m, row by row), cyclic Jacobi.
std::vector<double> symmetricEigenvalues(std::vector<double> A, int32_t m) {
  for (int32_t sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0, all = 0.0;
    for (int32_t i = 0; i < m; ++i)
      for (int32_t j = 0; j < m; ++j) {
        const double v = A[static_cast<std::size_t>(i * m + j)];
        all += v * v;
        if (i != j) off += v * v;
      }
    if (off <= 1e-30 * all) break;
    for (int32_t p = 0; p < m; ++p)
      for (int32_t q = p + 1; q < m; ++q) {
        const double apq = A[static_cast<std::size_t>(p * m + q)];
        if (apq == 0.0) continue;
        const double app = A[static_cast<std::size_t>(p * m + p)], aqq = A[static_cast<std::size_t>(q * m + q)];
        const double theta = 0.5 * (aqq - app) / apq;
        const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), sn = t * c;
        for (int32_t k = 0; k < m; ++k) {
          const double akp = A[static_cast<std::size_t>(k * m + p)], akq = A[static_cast<std::size_t>(k * m + q)];
          A[static_cast<std::size_t>(k * m + p)] = c * akp - sn * akq;
          A[static_cast<std::size_t>(k * m + q)] = sn * akp + c * akq;
        }
        for (int32_t k = 0; k < m; ++k) {
          const double apk = A[static_cast<std::size_t>(p * m + k)], aqk = A[static_cast<std::size_t>(q * m + k)];
          A[static_cast<std::size_t>(p * m + k)] = c * apk - sn * aqk;
          A[static_cast<std::size_t>(q * m + k)] = sn * apk + c * aqk;
        }
      }
  }
  std::vector<double> values(static_cast<std::size_t>(m));
  for (int32_t i = 0; i < m; ++i) values[static_cast<std::size_t>(i)] = A[static_cast<std::size_t>(i * m + i)];
  std::sort(values.begin(), values.end());
  return values;
}

// One curved, distorted element of shell9 and of shell6 (thin: thickness 0.01 on a span of
// about 1) with its assumed strains: only the six rigid motions are free of energy (the
// rotations with each node's turn about its director taken out, which meets the small drilling
// penalty); a spurious mode of the tying would be as free as they are.
TEST_F(ShellElementTest, DirectorShellsHaveNoSpuriousZeroEnergyModes) {
  for (const ElementTypeCode type : {kElementShell9, kElementShell6}) {
    SCOPED_TRACE(type == kElementShell9 ? "shell9" : "shell6");
    setUpRun(3, Physics::Shell);
    elastic(1000.0, 0.3);
    material_->prop_thickness.reset(std::make_unique<cprop_thickness>());
    material_->prop_thickness->value = 0.01;
    std::vector<std::array<double, 3>> points;
    const auto place = [&](double u, double v) {
      const double x = u + 0.1 * u * v, y = v - 0.08 * u;
      points.push_back({x, y, 0.3 * x * x - 0.2 * y * y + 0.1 * x * y});
    };
    if (type == kElementShell9) {
      for (int32_t j = 0; j <= 2; ++j)
        for (int32_t i = 0; i <= 2; ++i) place(0.5 * i, 0.6 * j);
    } else {
      // Natural coordinates of the six nodes (1, 0), (1/2, 1/2), (0, 1), (1/2, 0), (0, 1/2), (0, 0).
      const double at[6][2] = {{1.0, 0.0}, {0.5, 0.5}, {0.0, 1.0}, {0.5, 0.0}, {0.0, 0.5}, {0.0, 0.0}};
      for (const auto& a : at) place(a[0], 1.2 * a[1]);
    }
    const int32_t n = static_cast<int32_t>(points.size());
    nodes(points);
    std::vector<int32_t> list(static_cast<std::size_t>(n));
    for (int32_t k = 0; k < n; ++k) list[static_cast<std::size_t>(k)] = k;
    element(0, type, list);
    ElementPassAccumulators acc;
    ElementWorker worker;
    const int32_t points3 = type == kElementShell9 ? 27 : 12;
    const int32_t length = static_cast<int32_t>(shellElementStateLength(points3, layout_.valuesPerNode, n));
    prepareSingleElementWorker(worker, acc, n, length);
    const int32_t U = layout_.variablesPerNode;
    elementProcedure(0, 0, n - 1, worker);
    const int32_t order = n * U;
    const int32_t velocity = layout_.groupVariable(kGroupVelocity);
    const int32_t spin = layout_.groupVariable(kGroupRotationalVelocity);
    const auto dofOf = [&](int32_t k, int32_t c) { return k * U + (c < 3 ? velocity + c : spin + c - 3); };
    const int32_t m = 6 * n;
    std::vector<double> K(static_cast<std::size_t>(m * m));
    for (int32_t a = 0; a < m; ++a)
      for (int32_t b = 0; b < m; ++b) {
        const double v = worker.stiffness[static_cast<std::size_t>(dofOf(a / 6, a % 6) * order + dofOf(b / 6, b % 6))];
        const double w = worker.stiffness[static_cast<std::size_t>(dofOf(b / 6, b % 6) * order + dofOf(a / 6, a % 6))];
        EXPECT_NEAR(v, w, 1e-9 * (std::fabs(v) + std::fabs(w)) + 1e-300) << "symmetric " << a << " " << b;
        K[static_cast<std::size_t>(a * m + b)] = 0.5 * (v + w);
      }
    const std::vector<double> values = symmetricEigenvalues(K, m);
    const double largest = values.back();
    int32_t free = 0;
    for (const double v : values) free += std::fabs(v) < 1e-10 * largest ? 1 : 0;
    EXPECT_EQ(free, 6) << "eigenvalues 6 and 7 over the largest: " << values[6] / largest << " "
                       << values[7] / largest;
    // The next are the rotations about the directors, against the drilling penalty.
    EXPECT_GT(values[6], 1e-10 * largest);
  }
}

// Under the total Lagrangian formulation a finite rigid rotation (0.3 about y, the directors
// normal to the axis so that they turn exactly) of a curved shell9 gives no forces.
TEST_F(ShellElementTest, DirectorShellFiniteRigidRotationGivesNoForces) {
  setUpRun(3, Physics::Shell, 0.1);
  analysisLayout().geometryFormulation = kKwTotalLagrangian;
  elastic(1000.0, 0.3);
  material_->prop_thickness.reset(std::make_unique<cprop_thickness>());
  material_->prop_thickness->value = 0.1;
  std::vector<std::array<double, 3>> points;
  for (int32_t j = 0; j <= 2; ++j)
    for (int32_t i = 0; i <= 2; ++i) {
      const double x = 0.5 * i, y = 0.6 * j;
      points.push_back({x, y, 0.3 * x * x});
    }
  nodes(points);
  element(0, kElementShell9, {0, 1, 2, 3, 4, 5, 6, 7, 8});
  ElementPassAccumulators acc;
  ElementWorker worker;
  const int32_t length = static_cast<int32_t>(shellElementStateLength(27, layout_.valuesPerNode, 9));
  prepareSingleElementWorker(worker, acc, 9, length);
  const int32_t U = layout_.variablesPerNode;
  elementProcedure(0, 0, 8, worker);
  const int32_t order = 9 * U;
  const std::vector<double> K(worker.stiffness.begin(), worker.stiffness.begin() + order * order);
  const int32_t velocity = layout_.groupVariable(kGroupVelocity);
  const int32_t spin = layout_.groupVariable(kGroupRotationalVelocity);
  const auto dofOf = [&](int32_t k, int32_t c) { return k * U + (c < 3 ? velocity + c : spin + c - 3); };
  double largest = 0.0;
  for (double v : K) largest = std::max(largest, std::fabs(v));
  // A finite rigid rotation about y: no strain, no force.
  const double angle = 0.3;
  const double c = std::cos(angle), sn = std::sin(angle);
  const auto rotated = [&](int32_t k, int32_t comp) {
    const auto& x = points[static_cast<std::size_t>(k)];
    const double X[3] = {c * x[0] + sn * x[2], x[1], -sn * x[0] + c * x[2]};
    return X[comp] - x[comp];
  };
  setNodal(kGroupDisplacement, [&](int32_t k, int32_t comp) { return rotated(k, comp); }, 3);
  setNodal(kGroupVelocity, [&](int32_t k, int32_t comp) { return rotated(k, comp) / 0.1; }, 3);
  setNodal(kGroupRotation, [&](int32_t, int32_t comp) { return comp == 1 ? angle : 0.0; }, 3);
  setNodal(kGroupRotationalVelocity, [&](int32_t, int32_t comp) { return comp == 1 ? angle / 0.1 : 0.0; }, 3);
  elementProcedure(0, 0, 8, worker);
  for (int32_t k = 0; k < 9; ++k)
    for (int32_t comp = 0; comp < 6; ++comp) {
      EXPECT_NEAR(worker.residual[static_cast<std::size_t>(dofOf(k, comp))], 0.0, 1e-9 * largest) << k << " " << comp;
    }
}

}  // namespace
}  // namespace vorbix::test
