// The continuum element through the element pass: stiffness matrices with exactly the rigid
// modes as null space, tetra4 against V B^T D B formed by hand, the velocity scaling of the
// stored matrices, a uniaxial bar solved from the assembled matrices, the constant-strain patch
// test on a distorted mesh, plane stress and steady heat conduction with a source.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "continuum_fixture.h"
#include "core/fatal.h"
#include "core/store/fdb.h"
#include "elements/field/field_kernel.h"
#include "elements/materials/continuum_material.h"
#include "elements/pass/element_procedure.h"
#include "elements/solid/solid_kernel.h"

namespace vorbix::test {
namespace {

// The isotropic Voigt matrix (xx, yy, zz, xy, xz, yz), engineering shear.
std::vector<double> isotropicVoigt(double E, double nu) {
  std::vector<double> D(36, 0.0);
  const double f = E / ((1 + nu) * (1 - 2 * nu));
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) D[static_cast<std::size_t>(i * 6 + j)] = i == j ? f * (1 - nu) : f * nu;
    D[static_cast<std::size_t>((3 + i) * 6 + 3 + i)] = E / (2 * (1 + nu));
  }
  return D;
}

class ContinuumElementTest : public ContinuumTest {};

// One element: the stored stiffness is symmetric and its null space is the six rigid motions.
TEST_F(ContinuumElementTest, SingleElementStiffnessHasExactlySixZeroEigenvalues) {
  const struct {
    ElementTypeCode type;
    std::vector<std::array<double, 3>> points;
  } cases[] = {
      {kElementHexa8,
       {{0, 0, 0}, {1.1, 0, 0.1}, {0, 0.9, 0}, {1.2, 1.0, -0.1}, {0.1, 0, 1}, {1, 0.1, 1.1}, {0, 1, 0.9}, {1, 1.1, 1}}},
      {kElementTetra4, {{0, 0, 0}, {1, 0, 0}, {0.2, 1.1, 0}, {0.1, 0.3, 0.9}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(elementTypeInfo(c.type)->name);
    setUpRun(3, Physics::Structural);
    elastic(1000.0, 0.3);
    nodes(c.points);
    std::vector<int32_t> list;
    for (std::size_t i = 0; i < c.points.size(); ++i) list.push_back(static_cast<int32_t>(i));
    element(0, c.type, list);
    runPass();
    const std::vector<double> K = storedMatrix(0);
    const int32_t n = static_cast<int32_t>(std::lround(std::sqrt(static_cast<double>(K.size()))));
    ASSERT_EQ(n, 3 * static_cast<int32_t>(c.points.size()));
    // The store keeps the lower triangle (mirrored here); the element routine's own symmetry is
    // checked by ElementMatrixIsSymmetricBeforePacking.
    double largest = 0.0;
    for (double v : K) largest = std::max(largest, std::fabs(v));
    const std::vector<double> values = symmetricEigenvalues(K, n);
    int32_t zeros = 0;
    for (double v : values) {
      EXPECT_GT(v, -1e-10 * largest);
      if (std::fabs(v) < 1e-10 * values.back()) ++zeros;
    }
    EXPECT_EQ(zeros, 6);
    EXPECT_GT(values[6], 1e-6 * values.back());
    // Rigid motions give no force: K times a rotation about z is 0.
    for (int32_t i = 0; i < n; ++i) {
      double s = 0.0;
      for (int32_t k = 0; k < n / 3; ++k) {
        const auto& x = c.points[static_cast<std::size_t>(k)];
        s += K[static_cast<std::size_t>(i * n + 3 * k)] * -x[1] + K[static_cast<std::size_t>(i * n + 3 * k + 1)] * x[0];
      }
      EXPECT_LT(std::fabs(s), 1e-10 * largest);
    }
    TearDown();
    SetUp();
  }
}

// The element routine itself produces a symmetric matrix (the store could hide an asymmetry).
TEST_F(ContinuumElementTest, ElementMatrixIsSymmetricBeforePacking) {
  setUpRun(3, Physics::Structural);
  elastic(1000.0, 0.3);
  nodes({{0, 0, 0}, {1.1, 0, 0.1}, {0, 0.9, 0}, {1.2, 1.0, -0.1}, {0.1, 0, 1}, {1, 0.1, 1.1}, {0, 1, 0.9}, {1, 1.1, 1}});
  element(0, kElementHexa8, {0, 1, 2, 3, 4, 5, 6, 7});
  allocateElementMatrixStores();
  ElementPassAccumulators acc;
  acc.slots = 1;
  acc.nodes = 8;
  acc.diagonalSums.assign(static_cast<std::size_t>(8 * layout_.variablesPerNode), 0.0);
  acc.residualSums.assign(static_cast<std::size_t>(8 * layout_.variablesPerNode), 0.0);
  acc.counts.assign(8, 0);
  ElementWorker worker;
  worker.accumulators = &acc;
  worker.prepare(layout_, 8, 28);
  const int32_t length = static_cast<int32_t>(elementStateLength(28, layout_.valuesPerNode));
  const int32_t version0 = 0, version1 = 1;
  fdbCreateDatabase(&kElementStateDatabase, &version0, &length);
  fdbCreateDatabase(&kElementStateDatabase, &version1, &length);
  elementProcedure(0, 0, 7, worker);
  const int32_t order = 8 * layout_.variablesPerNode;
  double largest = 0.0;
  for (int32_t i = 0; i < order * order; ++i) largest = std::max(largest, std::fabs(worker.stiffness[static_cast<std::size_t>(i)]));
  for (int32_t i = 0; i < order; ++i) {
    for (int32_t j = 0; j < i; ++j) {
      EXPECT_NEAR(worker.stiffness[static_cast<std::size_t>(i * order + j)],
                  worker.stiffness[static_cast<std::size_t>(j * order + i)], 1e-12 * largest);
    }
  }
  // The state record: trailer and one quaternion block per point before it.
  int32_t count = 0;
  std::vector<double> record(static_cast<std::size_t>(length));
  ASSERT_EQ(fdbAccessRecord(kElementStateDatabase, 0, nullptr, record.data(), &count, 1, kAccessReadIfPresent), 1);
  const int32_t points = 8;
  EXPECT_EQ(count, elementStateLength(points, layout_.valuesPerNode));
  EXPECT_EQ(record[static_cast<std::size_t>(count - 1)], points);
  EXPECT_EQ(record[static_cast<std::size_t>(count - 5)], kElementHexa8);
  for (int32_t k = 6; k <= 10; ++k) EXPECT_EQ(record[static_cast<std::size_t>(count - k)], 1.0);
}

// A worker sized for the largest element of a mesh clears only the extent of the element in hand,
// and in it only the entries the stores read: a tetra4 taken after a hexa8 by the same worker
// (whose unread entries hold NaN) gets the same stored matrices, bit for bit, as a tetra4 taken by
// a worker that met nothing else; a worker grown after use starts from zeros.
TEST_F(ContinuumElementTest, SmallElementAfterALargeOneGetsTheSameMatrices) {
  const struct {
    const char* name;
    int32_t geometricMode;
    int32_t massFlag;
    StiffnessOrder order;
  } cases[] = {{"stiffness in equation order", 0, 0, StiffnessOrder::EquationWhereItApplies},
               {"stiffness in variable order", 0, 0, StiffnessOrder::Variable},
               {"geometric stiffness and mass", 1, 1, StiffnessOrder::EquationWhereItApplies}};
  const std::vector<std::array<double, 3>> points = {
      {0, 0, 0}, {1.1, 0, 0.1}, {0, 0.9, 0}, {1.2, 1.0, -0.1}, {0.1, 0, 1}, {1, 0.1, 1.1}, {0, 1, 0.9}, {1, 1.1, 1},
      {3.0, 0.1, 0}, {4.2, 0.2, 0.1}, {3.1, 1.3, -0.1}, {3.3, 0.4, 1.2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // largeFirst: one worker for both elements (room for 8 nodes), the hexa8 first; else a worker
    // with room for the tetra4 alone takes it alone.
    const auto run = [&](bool largeFirst) {
      setUpRun(3, Physics::Structural, 0.5);
      elastic(700.0, 0.3);
      material_->prop_mass_density.reset(std::make_unique<cprop_mass_density>());
      material_->prop_mass_density->value = 3.5;
      analysisLayout().geometricMatrixMode = c.geometricMode;
      analysisLayout().massMatrixFlag = c.massFlag;
      nodes(points);
      element(0, kElementHexa8, {0, 1, 2, 3, 4, 5, 6, 7});
      element(1, kElementTetra4, {8, 9, 10, 11});
      setNodal(kGroupDisplacement, [](int32_t node, int32_t k) { return 0.01 * (k + 1) * std::sin(1.0 + node); }, 3);
      setNodal(kGroupVelocity, [](int32_t node, int32_t k) { return 0.002 * std::cos(2.0 * node + k); }, 3);
      allocateElementMatrixStores();
      const int32_t count = static_cast<int32_t>(points.size());
      const auto U = static_cast<std::size_t>(layout_.variablesPerNode);
      ElementPassAccumulators acc;
      acc.slots = 1;
      acc.nodes = count;
      acc.diagonalSums.assign(static_cast<std::size_t>(count) * U, 0.0);
      acc.residualSums.assign(static_cast<std::size_t>(count) * U, 0.0);
      acc.counts.assign(static_cast<std::size_t>(count), 0);
      ElementWorker worker;
      worker.accumulators = &acc;
      worker.prepare(layout_, largeFirst ? 8 : 4, 28);
      const int32_t length = static_cast<int32_t>(elementStateLength(28, layout_.valuesPerNode));
      const int32_t version0 = 0, version1 = 1;
      fdbCreateDatabase(&kElementStateDatabase, &version0, &length);
      fdbCreateDatabase(&kElementStateDatabase, &version1, &length);
      if (largeFirst) {
        elementProcedure(0, 0, count - 1, worker, c.order);
        // Entries no store reads (a row or column of a variable that is not solved) are not
        // cleared: whatever they hold stays out of the stored matrices.
        for (ScratchVector<double>* m : {&worker.stiffness, &worker.geometric, &worker.mass}) {
          for (std::size_t i = 0; i < 4 * U * 4 * U && i < m->size(); ++i) {
            if ((*m)[i] == 0.0) (*m)[i] = std::numeric_limits<double>::quiet_NaN();
          }
        }
      }
      elementProcedure(1, 0, count - 1, worker, c.order);
      std::vector<std::vector<double>> stored = {storedMatrix(1)};
      if (c.geometricMode != 0 || c.massFlag != 0) stored.push_back(storedMatrix(1, true));
      if (largeFirst && c.massFlag != 0) {
        // The hexa8's mass past the tetra4's extent is still there: only that extent was cleared.
        const std::size_t small = 4 * U * 4 * U;
        EXPECT_TRUE(std::any_of(worker.mass.begin() + static_cast<std::ptrdiff_t>(small), worker.mass.end(),
                                [](double v) { return v != 0.0; }));
      }
      // Grown for a larger element after use, every array starts from zero.
      for (double& v : worker.stiffness) v = 7.0;
      for (double& v : worker.equationMatrix) v = 7.0;
      worker.prepare(layout_, 12, 28);
      EXPECT_TRUE(std::all_of(worker.stiffness.begin(), worker.stiffness.end(), [](double v) { return v == 0.0; }));
      EXPECT_TRUE(std::all_of(worker.equationMatrix.begin(), worker.equationMatrix.end(), [](double v) { return v == 0.0; }));
      EXPECT_GE(worker.stiffness.size(), 12 * U * 12 * U);
      TearDown();
      SetUp();
      return stored;
    };
    const std::vector<std::vector<double>> alone = run(false);
    const std::vector<std::vector<double>> afterLarge = run(true);
    ASSERT_EQ(alone.size(), afterLarge.size());
    for (std::size_t m = 0; m < alone.size(); ++m) {
      ASSERT_FALSE(alone[m].empty());
      ASSERT_EQ(alone[m].size(), afterLarge[m].size());
      for (std::size_t i = 0; i < alone[m].size(); ++i) {
        EXPECT_EQ(std::memcmp(&alone[m][i], &afterLarge[m][i], sizeof(double)), 0) << "matrix " << m << " entry " << i;
      }
    }
  }
}

// tetra4 against dt V B^T D B from the barycentric gradients.
TEST_F(ContinuumElementTest, Tetra4StiffnessIsVolumeTimesBTransposeDB) {
  const double E = 210.0, nu = 0.25, dt = 0.5;
  setUpRun(3, Physics::Structural, dt);
  elastic(E, nu);
  const std::vector<std::array<double, 3>> X = {{0.1, 0, 0}, {1.3, 0.1, 0}, {0.2, 1.1, 0.1}, {0.3, 0.2, 1.4}};
  nodes(X);
  element(0, kElementTetra4, {0, 1, 2, 3});
  runPass();
  const std::vector<double> K = storedMatrix(0);
  // Gradients of the barycentric coordinates: rows of the inverse of [1 x y z].
  double A[16];
  for (int i = 0; i < 4; ++i) {
    A[i * 4] = 1.0;
    for (int j = 0; j < 3; ++j) A[i * 4 + 1 + j] = X[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
  }
  // Solve A c_k = e_k by elimination for the four coefficient vectors.
  double grad[4][3];
  for (int k = 0; k < 4; ++k) {
    std::vector<double> M(A, A + 16), rhs(4, 0.0);
    rhs[static_cast<std::size_t>(k)] = 1.0;
    std::vector<bool> fixed(4, false);
    // Barycentric N_k = c0 + c . x with N_k(x_i) = delta_ik: A c = e_k.
    const std::vector<double> cvec = ContinuumTest::solve(M, rhs, fixed, std::vector<double>(4, 0.0));
    for (int j = 0; j < 3; ++j) grad[k][j] = cvec[static_cast<std::size_t>(1 + j)];
  }
  const double e1[3] = {X[1][0] - X[0][0], X[1][1] - X[0][1], X[1][2] - X[0][2]};
  const double e2[3] = {X[2][0] - X[0][0], X[2][1] - X[0][1], X[2][2] - X[0][2]};
  const double e3[3] = {X[3][0] - X[0][0], X[3][1] - X[0][1], X[3][2] - X[0][2]};
  const double volume = std::fabs(e1[0] * (e2[1] * e3[2] - e2[2] * e3[1]) - e1[1] * (e2[0] * e3[2] - e2[2] * e3[0]) +
                                  e1[2] * (e2[0] * e3[1] - e2[1] * e3[0])) / 6.0;
  // B in Voigt order xx, yy, zz, xy, xz, yz.
  std::vector<double> B(6 * 12, 0.0);
  for (int k = 0; k < 4; ++k) {
    const double* g = grad[k];
    B[static_cast<std::size_t>(0 * 12 + 3 * k)] = g[0];
    B[static_cast<std::size_t>(1 * 12 + 3 * k + 1)] = g[1];
    B[static_cast<std::size_t>(2 * 12 + 3 * k + 2)] = g[2];
    B[static_cast<std::size_t>(3 * 12 + 3 * k)] = g[1];
    B[static_cast<std::size_t>(3 * 12 + 3 * k + 1)] = g[0];
    B[static_cast<std::size_t>(4 * 12 + 3 * k)] = g[2];
    B[static_cast<std::size_t>(4 * 12 + 3 * k + 2)] = g[0];
    B[static_cast<std::size_t>(5 * 12 + 3 * k + 1)] = g[2];
    B[static_cast<std::size_t>(5 * 12 + 3 * k + 2)] = g[1];
  }
  const std::vector<double> D = isotropicVoigt(E, nu);
  for (int i = 0; i < 12; ++i) {
    for (int j = 0; j < 12; ++j) {
      double s = 0.0;
      for (int a = 0; a < 6; ++a) {
        for (int b = 0; b < 6; ++b) s += B[static_cast<std::size_t>(a * 12 + i)] * D[static_cast<std::size_t>(a * 6 + b)] * B[static_cast<std::size_t>(b * 12 + j)];
      }
      EXPECT_TRUE(near(K[static_cast<std::size_t>(i * 12 + j)], dt * volume * s, 1e-10 * E, 1e-10)) << i << " " << j;
    }
  }
}

// Structural unknowns are velocities: stiffness, geometric stiffness and consistent mass are all
// stored times the step increment.
TEST_F(ContinuumElementTest, StoredMatricesScaleWithTheStepIncrement) {
  const struct {
    const char* name;
    int32_t geometricMode;
    int32_t massFlag;
    bool second;
  } cases[] = {{"stiffness", 0, 0, false}, {"geometric stiffness", 1, 0, true}, {"mass", 0, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> reference;
    for (const double dt : {1.0, 0.25}) {
      setUpRun(3, Physics::Structural, dt);
      elastic(100.0, 0.2);
      material_->prop_mass_density.reset(std::make_unique<cprop_mass_density>());
      material_->prop_mass_density->value = 7.5;
      analysisLayout().geometricMatrixMode = c.geometricMode;
      analysisLayout().massMatrixFlag = c.massFlag;
      hexaBox(1, 1, 1, 1.0, 2.0, 1.5);
      // A prestressed state for the initial-stress matrix: a stretch along x.
      setNodal(kGroupDisplacement, [&](int32_t node, int32_t k) { return k == 0 ? 0.01 * coordinates_[static_cast<std::size_t>(node)][0] : 0.0; }, 3);
      runPass();
      const std::vector<double> M = storedMatrix(0, c.second);
      ASSERT_FALSE(M.empty());
      if (dt == 1.0) {
        reference = M;
        double largest = 0.0;
        for (double v : M) largest = std::max(largest, std::fabs(v));
        EXPECT_GT(largest, 0.0);
      } else {
        for (std::size_t i = 0; i < M.size(); ++i) EXPECT_TRUE(near(M[i], dt * reference[i], 1e-12, 1e-10)) << i;
      }
      TearDown();
      SetUp();
    }
  }
}

// A bar of length L, section A, loaded by F at x = L on symmetry rollers: the end moves FL/EA,
// whatever the step increment and the mesh; the lateral faces contract by nu eps.
TEST_F(ContinuumElementTest, UniaxialBarAssembledAndSolvedGivesFLOverEA) {
  const double E = 1000.0, nu = 0.3, F = 100.0, L = 10.0, b = 1.0, h = 2.0;
  const struct {
    double dt;
    int32_t nx;
  } cases[] = {{1.0, 5}, {0.25, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dt);
    setUpRun(3, Physics::Structural, c.dt);
    elastic(E, nu);
    hexaBox(c.nx, 1, 2, L, b, h);
    runPass();
    const int32_t count = static_cast<int32_t>(coordinates_.size());
    const std::vector<double> K = globalMatrix(3);
    std::vector<double> f(static_cast<std::size_t>(3 * count), 0.0);
    std::vector<bool> fixed(f.size(), false);
    // Consistent end load of a uniform traction over the 2 x 1 element faces at x = L.
    for (int32_t i = 0; i < count; ++i) {
      const auto& x = coordinates_[static_cast<std::size_t>(i)];
      if (std::fabs(x[0] - L) < 1e-12) {
        const double share = (x[2] == 0.0 || x[2] == h) ? 1.0 : 2.0;
        f[static_cast<std::size_t>(3 * i)] = F * share / 8.0;
      }
      for (int k = 0; k < 3; ++k) {
        if (x[static_cast<std::size_t>(k)] == 0.0) fixed[static_cast<std::size_t>(3 * i + k)] = true;
      }
    }
    const std::vector<double> v = solve(K, f, fixed, std::vector<double>(f.size(), 0.0));
    const double strain = F / (b * h) / E;
    for (int32_t i = 0; i < count; ++i) {
      const auto& x = coordinates_[static_cast<std::size_t>(i)];
      EXPECT_TRUE(near(c.dt * v[static_cast<std::size_t>(3 * i)], strain * x[0], 1e-12, 1e-9));
      EXPECT_TRUE(near(c.dt * v[static_cast<std::size_t>(3 * i + 1)], -nu * strain * x[1], 1e-12, 1e-9));
      EXPECT_TRUE(near(c.dt * v[static_cast<std::size_t>(3 * i + 2)], -nu * strain * x[2], 1e-12, 1e-9));
    }
    EXPECT_TRUE(near(c.dt * v[static_cast<std::size_t>(3 * c.nx)], F * L / (E * b * h), 1e-12, 1e-9));

    // The state of the solution: every point carries sigma_xx = F/A, the residual balances the load.
    setNodal(kGroupVelocity, [&](int32_t node, int32_t k) { return v[static_cast<std::size_t>(3 * node + k)]; }, 3);
    setNodal(kGroupDisplacement, [&](int32_t node, int32_t k) { return c.dt * v[static_cast<std::size_t>(3 * node + k)]; }, 3);
    for (int32_t i = 0; i < count; ++i) {
      std::vector<double> zeros(3 * 4, 0.0);
      int32_t width = 12;
      mdbAccessRecord(kDbNodeResidual, i, nullptr, zeros.data(), &width, 0, kAccessWrite);
    }
    runPass();
    const int32_t stress = layout_.groupStart(kGroupStress);
    int32_t length = 0;
    std::vector<double> record(4096);
    ASSERT_EQ(fdbAccessRecord(kElementStateDatabase, 0, nullptr, record.data(), &length, 1, kAccessReadIfPresent), 1);
    const int32_t V = layout_.valuesPerNode;
    for (int32_t p = 0; p < 8; ++p) {
      EXPECT_TRUE(near(record[static_cast<std::size_t>(p * V + stress)], F / (b * h), 1e-9, 1e-9));
      for (int32_t k = 1; k < 6; ++k) EXPECT_TRUE(near(record[static_cast<std::size_t>(p * V + stress + k)], 0.0, 1e-9));
    }
    const int32_t velocity = layout_.groupVariable(kGroupVelocity);
    for (int32_t i = 0; i < count; ++i) {
      const std::span<double> R = mdbRealView(kDbNodeResidual, i, 0);
      for (int k = 0; k < 3; ++k) {
        if (fixed[static_cast<std::size_t>(3 * i + k)]) continue;
        EXPECT_TRUE(near(R[static_cast<std::size_t>(velocity + k)] + f[static_cast<std::size_t>(3 * i + k)], 0.0, 1e-9));
      }
    }
    TearDown();
    SetUp();
  }
}

// Constant strain on a distorted 2 x 2 x 2 patch (hexa8 with the full Gauss rule, and the same
// patch cut into tetra4): prescribing u = A x on the boundary gives the inner node exactly, and the
// points carry the stress D eps exactly.
TEST_F(ContinuumElementTest, ConstantStrainPatchOnDistortedElementsIsExact) {
  const double E = 200.0, nu = 0.3, dt = 0.5;
  const double G[3][3] = {{1e-3, 2e-4, -3e-4}, {5e-4, -2e-3, 1e-4}, {4e-4, 6e-4, 1.5e-3}};
  for (const bool tetrahedra : {false, true}) {
    SCOPED_TRACE(tetrahedra ? "tetra4" : "hexa8");
    setUpRun(3, Physics::Structural, dt);
    elastic(E, nu);
    material_->integrationKeyword = kKwIntgauss;
    hexaBox(2, 2, 2, 2.0, 2.0, 2.0, [](std::array<double, 3> x, int32_t i, int32_t j, int32_t k) {
      if (i == 1 && j == 1 && k == 1) return std::array<double, 3>{1.23, 0.81, 1.17};
      if (i == 1 && j == 0 && k == 1) return std::array<double, 3>{0.87, 0.0, 1.09};
      return x;
    });
    if (tetrahedra) splitIntoTetrahedra();
    runPass();
    const int32_t count = static_cast<int32_t>(coordinates_.size());
    const auto exact = [&](int32_t node, int32_t k) {
      const auto& x = coordinates_[static_cast<std::size_t>(node)];
      return G[k][0] * x[0] + G[k][1] * x[1] + G[k][2] * x[2];
    };
    std::vector<bool> fixed(static_cast<std::size_t>(3 * count), true);
    std::vector<double> prescribed(fixed.size(), 0.0);
    for (int32_t i = 0; i < count; ++i) {
      for (int k = 0; k < 3; ++k) prescribed[static_cast<std::size_t>(3 * i + k)] = exact(i, k) / dt;
    }
    const int32_t centre = 13;
    for (int k = 0; k < 3; ++k) fixed[static_cast<std::size_t>(3 * centre + k)] = false;
    const std::vector<double> v = solve(globalMatrix(3), std::vector<double>(fixed.size(), 0.0), fixed, prescribed);
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(near(dt * v[static_cast<std::size_t>(3 * centre + k)], exact(centre, k), 1e-13, 1e-10));
    }

    setNodal(kGroupDisplacement, exact, 3);
    setNodal(kGroupVelocity, [&](int32_t node, int32_t k) { return exact(node, k) / dt; }, 3);
    runPass();
    const std::vector<double> D = isotropicVoigt(E, nu);
    const double eps[6] = {G[0][0], G[1][1], G[2][2], G[0][1] + G[1][0], G[0][2] + G[2][0], G[1][2] + G[2][1]};
    double sigma[6] = {};
    for (int a = 0; a < 6; ++a) {
      for (int b = 0; b < 6; ++b) sigma[a] += D[static_cast<std::size_t>(a * 6 + b)] * eps[b];
    }
    // Row-packed record order xx, xy, xz, yy, yz, zz from Voigt xx, yy, zz, xy, xz, yz.
    const double expected[6] = {sigma[0], sigma[3], sigma[4], sigma[1], sigma[5], sigma[2]};
    const int32_t V = layout_.valuesPerNode;
    const int32_t stress = layout_.groupStart(kGroupStress);
    std::vector<double> record(4096);
    for (int32_t e = 0; e < elements_; ++e) {
      int32_t length = 0;
      ASSERT_EQ(fdbAccessRecord(kElementStateDatabase, e, nullptr, record.data(), &length, 1, kAccessReadIfPresent), 1);
      const int32_t points = static_cast<int32_t>(record[static_cast<std::size_t>(length - 1)]);
      for (int32_t p = 0; p < points; ++p) {
        for (int c = 0; c < 6; ++c) {
          EXPECT_TRUE(near(record[static_cast<std::size_t>(p * V + stress + c)], expected[c], 1e-12, 1e-9)) << e << " " << p;
        }
      }
    }
    const std::span<double> R = mdbRealView(kDbNodeResidual, centre, 0);
    const int32_t velocity = layout_.groupVariable(kGroupVelocity);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(near(R[static_cast<std::size_t>(velocity + k)], 0.0, 1e-12));
    TearDown();
    SetUp();
  }
}

// Plane stress: a stretched quad4 keeps sigma_zz = 0 and carries sigma_xx = E eps.
TEST_F(ContinuumElementTest, PlaneStressGivesZeroThroughThicknessStress) {
  const double E = 70.0, nu = 0.33, eps = 2e-3;
  setUpRun(2, Physics::Structural);
  elastic(E, nu);
  system().opt_planestress = 1;
  material_->prop_thickness.reset(std::make_unique<cprop_thickness>());
  material_->prop_thickness->value = 0.1;
  nodes({{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {2, 1, 0}});
  element(0, kElementQuad4, {0, 1, 2, 3});
  setNodal(kGroupDisplacement, [&](int32_t node, int32_t k) {
    const auto& x = coordinates_[static_cast<std::size_t>(node)];
    return k == 0 ? eps * x[0] : -nu * eps * x[1];
  }, 2);
  runPass();
  const int32_t V = layout_.valuesPerNode;
  const int32_t stress = layout_.groupStart(kGroupStress);
  const int32_t strain = layout_.groupStart(kGroupTotalStrain);
  std::vector<double> record(4096);
  int32_t length = 0;
  ASSERT_EQ(fdbAccessRecord(kElementStateDatabase, 0, nullptr, record.data(), &length, 1, kAccessReadIfPresent), 1);
  for (int32_t p = 0; p < 4; ++p) {
    const double* s = record.data() + p * V + stress;
    EXPECT_TRUE(near(s[5], 0.0, 1e-12)) << p;
    EXPECT_TRUE(near(s[0], E * eps, 1e-12, 1e-9)) << p;
    EXPECT_TRUE(near(s[3], 0.0, 1e-12)) << p;
    // The thickness strain follows: -nu/(1 - nu) (eps_xx + eps_yy).
    EXPECT_TRUE(near(record[static_cast<std::size_t>(p * V + strain + 5)], -nu / (1 - nu) * (eps - nu * eps), 1e-14, 1e-9));
  }
}

// Steady conduction along a bar with a uniform source q and both ends at 0:
// T = q x (L - x) / (2 k) at the nodes.
TEST_F(ContinuumElementTest, SteadyHeatConductionMatchesTheClosedForm) {
  const double k = 2.5, q = 3.0, L = 4.0;
  setUpRun(3, Physics::Thermal);
  material_->prop_thermal_conductivity.reset(std::make_unique<cprop_thermal_conductivity>());
  material_->prop_thermal_conductivity->value = k;
  material_->prop_thermal_volumeflux.reset(std::make_unique<cprop_thermal_volumeflux>());
  material_->prop_thermal_volumeflux->value = q;
  hexaBox(8, 1, 1, L, 0.5, 0.3);
  runPass();
  const int32_t count = static_cast<int32_t>(coordinates_.size());
  std::vector<double> R(static_cast<std::size_t>(count));
  std::vector<bool> fixed(R.size(), false);
  for (int32_t i = 0; i < count; ++i) {
    const std::span<double> r = mdbRealView(kDbNodeResidual, i, 0);
    ASSERT_FALSE(r.empty());
    R[static_cast<std::size_t>(i)] = r.front();
    const double x = coordinates_[static_cast<std::size_t>(i)][0];
    fixed[static_cast<std::size_t>(i)] = x == 0.0 || x == L;
  }
  const std::vector<double> T = solve(globalMatrix(1), R, fixed, std::vector<double>(R.size(), 0.0));
  for (int32_t i = 0; i < count; ++i) {
    const double x = coordinates_[static_cast<std::size_t>(i)][0];
    EXPECT_TRUE(near(T[static_cast<std::size_t>(i)], q * x * (L - x) / (2 * k), 1e-12, 1e-9)) << x;
  }
}

// Under total_lagrangian every point keeps its own rotation in its own block of the state record:
// a bending-like rotation field gives different, unit quaternions, and the trailer stays intact.
TEST_F(ContinuumElementTest, EveryPointKeepsItsOwnRotation) {
  setUpRun(3, Physics::Structural);
  elastic(100.0, 0.3);
  analysisLayout().geometryFormulation = kKwTotalLagrangian;
  material_->integrationKeyword = kKwIntgauss;
  hexaBox(1, 1, 1, 2.0, 1.0, 1.0);
  // Rotation about z by theta = 0.3 x.
  setNodal(kGroupDisplacement, [&](int32_t node, int32_t k) {
    const auto& X = coordinates_[static_cast<std::size_t>(node)];
    const double theta = 0.3 * X[0], c = std::cos(theta), s = std::sin(theta);
    return k == 0 ? c * X[0] - s * X[1] - X[0] : k == 1 ? s * X[0] + c * X[1] - X[1] : 0.0;
  }, 3);
  runPass();
  std::vector<double> record(4096);
  int32_t length = 0;
  ASSERT_EQ(fdbAccessRecord(kElementStateDatabase, 0, nullptr, record.data(), &length, 1, kAccessReadIfPresent), 1);
  const int32_t points = 8;
  ASSERT_EQ(length, elementStateLength(points, layout_.valuesPerNode));
  const double* q = record.data() + points * layout_.valuesPerNode;
  for (int32_t p = 0; p < points; ++p) {
    const double* qp = q + 4 * p;
    EXPECT_NEAR(qp[0] * qp[0] + qp[1] * qp[1] + qp[2] * qp[2] + qp[3] * qp[3], 1.0, 1e-12) << p;
    EXPECT_GT(std::fabs(qp[2]), 0.01) << p;
  }
  // Points 0 and 1 differ in x, so their rotations about z differ.
  EXPECT_GT(std::fabs(q[2] - q[4 + 2]), 1e-3);
  EXPECT_EQ(record[static_cast<std::size_t>(length - 1)], points);
  EXPECT_EQ(record[static_cast<std::size_t>(length - 5)], kElementHexa8);
}

// The error-indicator terms of a one-point element: its nodes share w/dt S^2 in the diagonal rows
// of the residual variable, S the von Mises stress of the point (2 mu eps for a uniaxial strain).
TEST_F(ContinuumElementTest, OnePointErrorIndicatorTermsCarryTheEquivalentStress) {
  const double E = 100.0, nu = 0.25, eps = 1e-3, dt = 0.5;
  setUpRun(3, Physics::Structural, dt, true);
  elastic(E, nu);
  analysisLayout().newtonIteration = 2;
  const std::vector<std::array<double, 3>> X = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  nodes(X);
  element(0, kElementTetra4, {0, 1, 2, 3});
  setNodal(kGroupDisplacement, [&](int32_t node, int32_t k) { return k == 0 ? eps * X[static_cast<std::size_t>(node)][0] : 0.0; }, 3);
  runPass();
  const double S = E / (1 + nu) * eps;
  const int32_t r = layout_.groupVariable(kGroupResidual);
  double sum = 0.0;
  for (int32_t i = 0; i < 4; ++i) sum += mdbRealView(kDbNodeDiagonal, i, 0)[static_cast<std::size_t>(r)];
  EXPECT_TRUE(near(sum, (1.0 / 6.0) / dt * S * S, 1e-15, 1e-9));
  EXPECT_TRUE(near(largestResidualNorm(), (1.0 / 6.0) / dt * S * S / 4, 1e-15, 1e-9));
}

// Least-squares operators: equilibrium rows take the stress derivatives, constitutive rows the
// tangent (shear terms halved on each gradient) and the body force goes to the equilibrium rows.
TEST_F(ContinuumElementTest, LeastSquaresOperatorsFollowTheTangent) {
  double D[36];
  for (int32_t i = 0; i < 36; ++i) D[i] = 1.0 + i;
  double Ax[9][9], Ay[9][9], Az[9][9], A0[9][9], f[9];
  const double a[3] = {0.5, 0, 0}, b[3] = {1, 2, 3};
  leastSquaresOperator3d(9, 9, Ax, Ay, Az, A0, f, 2.0, a, b, D);
  EXPECT_EQ(Ax[0][3], 1.0);
  EXPECT_EQ(Ay[1][6], 1.0);
  EXPECT_EQ(Az[2][8], 1.0);
  EXPECT_EQ(A0[4][4], 1.0);
  EXPECT_EQ(Ax[4][0], -D[1 * 6 + 0]);
  EXPECT_EQ(Ay[4][0], -D[1 * 6 + 1] / 2);
  EXPECT_EQ(Az[8][2], -D[5 * 6 + 5]);
  EXPECT_EQ(f[0], 2.0 * (1 - 0.5));
  EXPECT_EQ(f[2], 6.0);
  EXPECT_EQ(f[3], 0.0);
  double Bx[9][9], By[9][9], B0[9][9], g[9];
  leastSquaresOperator2d(5, 5, Bx, By, B0, g, 1.0, a, b, D);
  EXPECT_EQ(Bx[0][2], 1.0);
  EXPECT_EQ(By[1][4], 1.0);
  EXPECT_EQ(Bx[4][0], -D[3 * 6 + 0]);
  EXPECT_EQ(By[3][0], -D[1 * 6 + 1] / 2);
}

// In the least-squares form an element whose velocities and stresses satisfy both the equilibrium
// and the constitutive rows exactly has no residual, and its matrix is symmetric.
TEST_F(ContinuumElementTest, LeastSquaresFormHasNoResidualForAnExactState) {
  const double E = 100.0, nu = 0.25;
  setUpRun(3, Physics::LeastSquares);
  elastic(E, nu);
  hexaBox(1, 1, 1, 1.0, 2.0, 1.0, [](std::array<double, 3> x, int32_t i, int32_t j, int32_t k) {
    return std::array<double, 3>{x[0] + 0.1 * j * k, x[1] + 0.05 * i, x[2] - 0.08 * i * j};
  });
  const double G[3][3] = {{1e-3, 2e-4, 0}, {-1e-4, 5e-4, 3e-4}, {2e-4, 0, -7e-4}};
  // Tangent action on normals and tensor shears (the constitutive rows halve each gradient).
  const double eps[6] = {G[0][0], (G[0][1] + G[1][0]) / 2, (G[0][2] + G[2][0]) / 2, G[1][1], (G[1][2] + G[2][1]) / 2, G[2][2]};
  const double lambda = E * nu / ((1 + nu) * (1 - 2 * nu)), mu = E / (2 * (1 + nu));
  const double trace = eps[0] + eps[3] + eps[5];
  const double sigma[6] = {lambda * trace + 2 * mu * eps[0], mu * eps[1], mu * eps[2],
                           lambda * trace + 2 * mu * eps[3], mu * eps[4], lambda * trace + 2 * mu * eps[5]};
  setNodal(kGroupVelocity, [&](int32_t node, int32_t k) {
    const auto& x = coordinates_[static_cast<std::size_t>(node)];
    return G[k][0] * x[0] + G[k][1] * x[1] + G[k][2] * x[2];
  }, 3);
  setNodal(kGroupLeastSquaresStress, [&](int32_t, int32_t k) { return sigma[k]; }, 6);
  runPass();
  const std::vector<double> K = storedMatrix(0);
  ASSERT_EQ(K.size(), static_cast<std::size_t>(72 * 72));
  double largest = 0.0;
  for (double v : K) largest = std::max(largest, std::fabs(v));
  const std::vector<double> values = symmetricEigenvalues(K, 72);
  EXPECT_GT(values.front(), -1e-10 * largest);
  for (int32_t i = 0; i < 8; ++i) {
    const std::span<double> R = mdbRealView(kDbNodeResidual, i, 0);
    for (int32_t u = 0; u < 9; ++u) {
      const int32_t v = u < 3 ? layout_.groupVariable(kGroupVelocity) + u : layout_.groupVariable(kGroupLeastSquaresStress) + u - 3;
      EXPECT_TRUE(near(R[static_cast<std::size_t>(v)], 0.0, 1e-10)) << i << " " << u;
    }
  }
}

// A tied node moves with its master: the element's matrix is condensed onto its extended node
// list (its nodes, then the master), equal to T^T K T of the plain matrix, and its nodal sums go
// to the extended nodes.
TEST_F(ContinuumElementTest, TiedNodesCondenseOntoTheExtendedNodeList) {
  setUpRun(3, Physics::Structural);
  elastic(100.0, 0.3);
  hexaBox(1, 1, 1, 1.0, 1.0, 1.0);
  std::vector<std::array<double, 3>> points = coordinates_;
  points.push_back({1.5, 1.5, 1.5});
  nodes(points);
  runPass();
  const std::vector<double> K = storedMatrix(0);
  ASSERT_EQ(K.size(), 24u * 24u);
  // Node 7 tied to node 8 with coefficient 0.5 and scale 2 on its velocity values.
  std::vector<int32_t> record = {8, 0, 0};
  int32_t count = 3;
  mdbAccessRecord(kDbConstraintList, 7, record.data(), nullptr, &count, 1, kAccessWrite);
  std::vector<double> coefficients = {0.5, 2.0};
  count = 2;
  mdbAccessRecord(kDbConstraintCoefficients, 7, nullptr, coefficients.data(), &count, 1, kAccessWrite);
  std::vector<int32_t> flags(static_cast<std::size_t>(layout_.valuesPerNode), 0);
  const int32_t velocity = layout_.groupStart(kGroupVelocity);
  for (int32_t k = 0; k < 3; ++k) flags[static_cast<std::size_t>(velocity + k)] = -kKwOn;
  count = layout_.valuesPerNode;
  mdbAccessRecord(kDbConstraintFlags, 7, flags.data(), nullptr, &count, 1, kAccessWrite);
  std::vector<int32_t> extended = {9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 8};
  count = static_cast<int32_t>(extended.size());
  mdbAccessRecord(kDbElementExtendedNodes, 0, extended.data(), nullptr, &count, 1, kAccessWrite);
  runPass();
  const std::vector<double> condensed = storedMatrix(0);
  ASSERT_EQ(condensed.size(), 27u * 27u);
  std::vector<double> T(24 * 27, 0.0);
  for (int32_t i = 0; i < 24; ++i) T[static_cast<std::size_t>(i * 27 + i)] = 1.0;
  for (int32_t l = 0; l < 3; ++l) T[static_cast<std::size_t>((21 + l) * 27 + 24 + l)] += 1.0;
  for (int32_t a = 0; a < 27; ++a) {
    for (int32_t b = 0; b < 27; ++b) {
      double sum = 0.0;
      for (int32_t i = 0; i < 24; ++i) {
        for (int32_t j = 0; j < 24; ++j) {
          sum += T[static_cast<std::size_t>(i * 27 + a)] * K[static_cast<std::size_t>(i * 24 + j)] * T[static_cast<std::size_t>(j * 27 + b)];
        }
      }
      EXPECT_TRUE(near(condensed[static_cast<std::size_t>(a * 27 + b)], sum, 1e-10, 1e-10)) << a << " " << b;
    }
  }
  EXPECT_EQ(mdbHasRecord(kDbNodeResidual, 8, 0), 1);
}

// Lumping by row-diagonal scaling: one variable gives f N_I^2 / sum N^2 (summing to f); three
// components sum to f per direction; the consistent matrix sums to f per direction.
TEST_F(ContinuumElementTest, LumpedAndConsistentMassSumToTheFactor) {
  const double N[4] = {0.1, 0.2, 0.3, 0.4};
  const double f = 2.5;
  double squares = 0.0;
  for (double v : N) squares += v * v;
  std::vector<double> Dm(4, -1.0);
  addLumpedMass(Dm.data(), f, 4, 1, 1, 0, 0, N, nullptr, 1.0, false);
  for (int32_t I = 0; I < 4; ++I) EXPECT_NEAR(Dm[static_cast<std::size_t>(I)], f * N[I] * N[I] / squares, 1e-15);
  const int32_t U = 5;
  std::vector<double> D3(4 * U, 0.0);
  addLumpedMass(D3.data(), f, 4, U, 3, 1, 1, N, nullptr, 1.0, false);
  for (int32_t k = 0; k < 3; ++k) {
    double sum = 0.0;
    for (int32_t I = 0; I < 4; ++I) sum += D3[static_cast<std::size_t>(I * U + 1 + k)];
    EXPECT_NEAR(sum, f, 1e-14);
  }
  std::vector<double> M(static_cast<std::size_t>(20 * 20), 0.0);
  addConsistentMass(M.data(), f, 4, U, 3, 1, 1, N, nullptr, 1.0, false);
  double total = 0.0;
  for (double v : M) total += v;
  double sumN = 0.0;
  for (double v : N) sumN += v;
  EXPECT_NEAR(total, 3 * f * sumN * sumN, 1e-13);
  EXPECT_EQ(M[0], 0.0);  // variable 0 of node 0 is not a velocity
}

// The blend weights of the strain-enriched mode follow the dimension and the least-squares flag
// alone, so every run computes its own.
TEST_F(ContinuumElementTest, DravoBlendCoefficientsFollowDimensionAndLeastSquares) {
  const struct {
    int32_t dimension;
    bool leastSquares;
    double hexahedron, flow, thermal, magnetic;
  } cases[] = {{3, false, 0.216, 1e-9, 0.064, 1e-6}, {3, true, 0.125, 1e-9, 0.064, 1e-6},
               {2, false, 0.36, 1e-6, 0.16, 1e-4}, {2, true, 0.25, 1e-6, 0.16, 1e-4}};
  for (const auto& c : cases) {
    const DravoBlendCoefficients b = dravoBlendCoefficients(c.dimension, c.leastSquares);
    EXPECT_TRUE(near(b.hexahedron, c.hexahedron, 0.0, 1e-15));
    EXPECT_TRUE(near(b.shell, 0.01, 0.0, 1e-15));
    EXPECT_TRUE(near(b.flow, c.flow, 0.0, 1e-15));
    EXPECT_TRUE(near(b.thermalElectric, c.thermal, 0.0, 1e-15));
    EXPECT_TRUE(near(b.magnetic, c.magnetic, 0.0, 1e-15));
  }
  initSchema(3);
  double weight = 0.3;
  int32_t count = 1;
  mdbAccessRecord(kDbNodeDravoWeight, 4, nullptr, &weight, &count, 0, kAccessWrite);
  const int32_t nodes[2] = {4, 5};
  EXPECT_DOUBLE_EQ(meanNodeDravoWeight(2, nodes), 0.15);
  EXPECT_DOUBLE_EQ(nodeSmoothingShare(4), 0.7);
  EXPECT_DOUBLE_EQ(nodeSmoothingShare(5), 1.0);
}

// Under the explicit solver setting an element stores no matrix and adds nothing to the nodal
// sums; its state is still written.
TEST_F(ContinuumElementTest, ExplicitSolverStoresNoMatricesAndNoNodalSums) {
  setUpRun(3, Physics::Structural);
  elastic(100.0, 0.3);
  hexaBox(1, 1, 1, 1.0, 1.0, 1.0);
  int32_t setting = -kKwExplicit, count = 1;
  mdbAccessRecord(kDbSolverOption, 0, &setting, nullptr, &count, 0, kAccessWrite);
  runPass();
  EXPECT_EQ(mdbHasRecord(kDbStiffnessMatrixIndex, 0, 0), 0);
  for (int32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(mdbHasRecord(kDbNodeDiagonal, i, 0), 0);
    EXPECT_EQ(mdbHasRecord(kDbNodeResidual, i, 0), 0);
  }
  EXPECT_EQ(mdbHasRecord(kDbElementSummary, 0, 0), 1);
  EXPECT_EQ(fdbRecordExists(kElementStateDatabase, 0, 1), 1);
}

// A rigid-body material adds nothing.
TEST_F(ContinuumElementTest, RigidBodyMaterialsAddNothing) {
  setUpRun(3, Physics::Structural);
  elastic(100.0, 0.3);
  hexaBox(1, 1, 1, 1.0, 1.0, 1.0);
  material_->prop_rigidbody.reset(std::make_unique<cprop_rigidbody>());
  runPass();
  EXPECT_EQ(mdbHasRecord(kDbStiffnessMatrixIndex, 0, 0), 0);
  EXPECT_EQ(mdbHasRecord(kDbElementSummary, 0, 0), 0);
  EXPECT_EQ(mdbHasRecord(kDbNodeResidual, 0, 0), 0);
}

}  // namespace
}  // namespace vorbix::test
