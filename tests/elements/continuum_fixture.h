/*
 * Sets up a small model in the record store, runs the element pass over it and reads the results
 * back for checking. setUpRun must come first: it builds the schema, the nodal value layout and
 * the material, and it takes the layout_ snapshot that nodes() and setNodal size their records
 * from. The mesh builders come next; they record each node's coordinates in coordinates_ and the
 * count of elements in elements_. storedMatrix, globalMatrix, solve and passRecords then read the
 * stores through those same two fields after runPass.
 */
#pragma once
// A small structural (and thermal) analysis in the record store for the element pass: the nodal
// value layout, a mesh of hexa8, tetra4 or quad4 elements, one elastic material, the step
// increment, and helpers to read the packed matrices back and to assemble and solve them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "analysis_data/analysis_context.h"
#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_types.h"
#include "core/run_state.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "element_fixture.h"
#include "elements/common/element_context.h"
#include "elements/pass/element_pass.h"
#include "elements/pass/element_procedure.h"
#include "elements/worker/packed_matrix.h"
#include "model/model_classes.h"

namespace vorbix::test {

// Groups of the nodal value layout: structural (velocity solved, displacement, stress with its
// equivalent value, total strain), shell (the same with rotations and solved rotational
// velocities) or thermal (temperature solved).
enum class Physics { Structural, Thermal, LeastSquares, Shell };

// Everything an element pass leaves for the solver and the next iteration, as raw bits: each
// element's index words, stiffness values and new state, each node's diagonal and residual sums
// (and, when asked, its recovered gradients).
struct PassRecords {
  // One entry per element, in element order: the index words of the stiffness store, version 0.
  std::vector<std::vector<int32_t>> indexWords;
  // values and states hold one entry per element; an element with no record gets an empty vector.
  // nodalSums holds, for each node in turn, its diagonal sums, then its residual sums, then its
  // version-1 nodal values when recovered gradients are asked for.
  std::vector<std::vector<double>> values, states, nodalSums;
};

// Compares raw bytes, so -0.0 and +0.0 differ. The empty check keeps memcmp from being called on
// the data pointer of an empty vector.
inline bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// The element records of two passes agree bit for bit (and the first pass wrote some).
inline void expectSameElementRecords(const PassRecords& before, const PassRecords& after, const char* label) {
  // Stops the test here, so the per-element loop below never indexes past either pass's records.
  ASSERT_EQ(before.values.size(), after.values.size());
  ASSERT_FALSE(before.values.empty());
  for (std::size_t e = 0; e < before.values.size(); ++e) {
    ASSERT_FALSE(before.values[e].empty()) << e;
    ASSERT_FALSE(before.states[e].empty()) << e;
    EXPECT_EQ(before.indexWords[e], after.indexWords[e]) << label << " element " << e;
    EXPECT_TRUE(sameBits(before.values[e], after.values[e])) << label << " element " << e;
    EXPECT_TRUE(sameBits(before.states[e], after.states[e])) << label << " element " << e;
  }
}

class ContinuumTest : public ElementTest {
 protected:
  // The records of the pass that ran last.
  PassRecords passRecords(bool recoveredGradients) const {
    // Only elements 0 to elements_-1 and nodes 0 to coordinates_.size()-1 are read, so meshes
    // built outside these helpers must keep those counters right.
    PassRecords r;
    for (int32_t e = 0; e < elements_; ++e) {
      const std::span<int32_t> words = mdbIntView(kDbStiffnessMatrixIndex, e, 0);
      r.indexWords.emplace_back(words.begin(), words.end());
      int32_t length = 0;
      const double* values = fdbReadRecordWithLength(kStiffnessValueDatabase, e, &length, 0);
      // A missing record returns null, and length may still hold the previous element's value, so
      // the copy uses zero entries in that case.
      r.values.emplace_back(values, values + (values ? length : 0));
      // The state is read from version 1, the copy the pass writes; version 0 holds the state the
      // pass started from.
      const double* state = fdbReadRecordWithLength(kElementStateDatabase, e, &length, 1);
      r.states.emplace_back(state, state + (state ? length : 0));
    }
    for (int32_t i = 0; i < static_cast<int32_t>(coordinates_.size()); ++i) {
      for (const int32_t database : {kDbNodeDiagonal, kDbNodeResidual}) {
        const std::span<double> sums = mdbRealView(database, i, 0);
        r.nodalSums.emplace_back(sums.begin(), sums.end());
      }
      if (recoveredGradients) {
        const std::span<double> values = mdbRealView(kDbNodeValues, i, 1);
        r.nodalSums.emplace_back(values.begin(), values.end());
      }
    }
    return r;
  }

  void SetUp() override { ElementTest::SetUp(); }
  // The layout keeps a raw pointer into model_, which the fixture owns. The pointer is cleared
  // before the layout is reset and before the model is destroyed.
  void TearDown() override {
    analysisLayout().model = nullptr;
    resetAnalysisLayout();
    ElementTest::TearDown();
  }

  // Record store, layout and a material of the given fields.
  void setUpRun(int32_t dimension, Physics physics, double dt = 1.0, bool residualGroup = false) {
    initSchema(dimension);
    resetAnalysisLayout();
    runState().dimension = dimension;
    // A single worker thread by default; tests that compare thread counts raise it after setUpRun.
    runState().workerThreadSetting = 1;
    dimension_ = dimension;
    physics_ = physics;
    AnalysisLayout& a = analysisLayout();
    model_ = std::make_unique<cfeamodel>();
    model_->system.reset(std::make_unique<csystem>());
    auto material = std::make_unique<cmaterial>();
    // A non-owning pointer to material 0, the material number that element() gives every element.
    material_ = material.get();
    model_->material.append(std::move(material));
    a.model = model_.get();
    a.geometryFormulation = kKwLinear;
    a.stiffnessMatrixFlag = 1;
    a.newtonIteration = 1;
    std::vector<int32_t> equation, group;
    // A solved value gets the equation number firstEquation+k, and any other value gets -kKwOff.
    // Group codes are stored negated, one per value, and each group's switch is turned on.
    const auto add = [&](KeywordCode code, int32_t count, bool solved, int32_t firstEquation = 0) {
      for (int32_t k = 0; k < count; ++k) {
        equation.push_back(solved ? firstEquation + k : -kKwOff);
        group.push_back(-code);
      }
      a.groupSwitch[code - kFirstFeatureSwitch] = 1;
    };
    // Example with dimension 3: structural gives V = 3+3+7+6 = 19 (20 with the residual group),
    // with the velocities on equations 0 to 2. Shell gives 25, with the rotational velocities on
    // equations 3 to 5. Least squares gives 25, with its six stress values on equations 3 to 8.
    // Thermal gives 1, with the temperature on equation 0.
    if (physics == Physics::LeastSquares) {
      a.leastSquaresFlag = 1;
      add(kGroupDisplacement, dimension, false);
      add(kGroupVelocity, dimension, true);
      for (int32_t k = 0; k < 6; ++k) {
        equation.push_back(dimension + k);
        group.push_back(-kGroupLeastSquaresStress);
      }
      a.groupSwitch[kGroupLeastSquaresStress - kFirstFeatureSwitch] = 1;
      add(kGroupStress, 7, false);
      add(kGroupTotalStrain, 6, false);
      material_->resolvedFieldCodes = {kKwContinuumField};
    } else if (physics == Physics::Shell) {
      add(kGroupDisplacement, dimension, false);
      add(kGroupRotation, 3, false);
      add(kGroupVelocity, dimension, true);
      add(kGroupRotationalVelocity, 3, true, dimension);
      add(kGroupStress, 7, false);
      add(kGroupTotalStrain, 6, false);
      material_->resolvedFieldCodes = {kKwContinuumField};
    } else if (physics == Physics::Structural) {
      add(kGroupDisplacement, dimension, false);
      add(kGroupVelocity, dimension, true);
      add(kGroupStress, 7, false);
      add(kGroupTotalStrain, 6, false);
      if (residualGroup) add(kGroupResidual, 1, false);
      // extraGroups_ must be filled before setUpRun is called, and it is read only for structural
      // physics.
      for (const auto& [code, count] : extraGroups_) add(code, count, false);
      material_->resolvedFieldCodes = {kKwContinuumField};
    } else {
      add(kGroupTemperature, 1, true);
      material_->resolvedFieldCodes = {kKwThermalField};
    }
    const int32_t V = static_cast<int32_t>(equation.size());
    a.variablesPerNode = a.valuesPerNode = V;
    a.valuesPerVariable = 1;
    // Every node carries V variables of one value each; the derived widths are set before the two
    // layout databases are reset to V entries.
    mdbSetDerivedWidths(V, V);
    mdbResetDatabase(kDbLayoutEquationIndex, V);
    mdbResetDatabase(kDbLayoutGroupCodes, V);
    int32_t count = V;
    mdbAccessRecord(kDbLayoutEquationIndex, 0, equation.data(), nullptr, &count, 0, kAccessWrite);
    mdbAccessRecord(kDbLayoutGroupCodes, 0, group.data(), nullptr, &count, 0, kAccessWrite);
    setStepIncrement(dt);
    int32_t setting = -kKwDefault;
    count = 1;
    mdbAccessRecord(kDbSolverOption, 0, &setting, nullptr, &count, 0, kAccessWrite);
    // Taken only after the layout records and the step increment are written. nodes(), setNodal
    // and prepareSingleElementWorker use this copy rather than the live layout.
    layout_ = currentElementPassLayout();
  }
  // Point-variable groups (code, value count) that setUpRun adds to a structural layout.
  std::vector<std::pair<KeywordCode, int32_t>> extraGroups_;

  csystem& system() {
    csystem* system = model_->system.get();
    if (system == nullptr) throw std::logic_error("no system");
    return *system;
  }
  void setStepIncrement(double dt) {
    int32_t count = 1;
    // Writes version 1 of the increment record; calling this again between passes changes dt for
    // the next pass only.
    mdbAccessRecord(kDbTimeIncrement, 0, nullptr, &dt, &count, 1, kAccessWrite);
  }
  // Replaces the properties of material 0 only; any further material needs its properties set
  // directly.
  void elastic(double E, double nu) {
    material_->prop_young_modulus.reset(std::make_unique<cprop_young_modulus>());
    material_->prop_young_modulus->value = E;
    material_->prop_poisson_ratio.reset(std::make_unique<cprop_poisson_ratio>());
    material_->prop_poisson_ratio->value = nu;
  }

  // Nodes (dimension coordinates each, both versions) and zero nodal values.
  void nodes(const std::vector<std::array<double, 3>>& points) {
    // Node i is position i. The store receives only the first dimension_ coordinates, but
    // coordinates_ keeps all three.
    coordinates_ = points;
    for (std::size_t i = 0; i < points.size(); ++i) {
      // count is passed by pointer to the store, so it is reset before each write.
      int32_t count = dimension_;
      double x[3] = {points[i][0], points[i][1], points[i][2]};
      mdbAccessRecord(kDbNode, static_cast<int32_t>(i), nullptr, x, &count, 0, kAccessWrite);
      mdbAccessRecord(kDbNode, static_cast<int32_t>(i), nullptr, x, &count, 1, kAccessWrite);
      std::vector<double> zeros(static_cast<std::size_t>(layout_.valuesPerNode), 0.0);
      count = layout_.valuesPerNode;
      mdbAccessRecord(kDbNodeValues, static_cast<int32_t>(i), nullptr, zeros.data(), &count, 0, kAccessWrite);
      mdbAccessRecord(kDbNodeValues, static_cast<int32_t>(i), nullptr, zeros.data(), &count, 1, kAccessWrite);
    }
  }
  void element(int32_t e, ElementTypeCode type, const std::vector<int32_t>& list) {
    std::vector<int32_t> record = {type};
    record.insert(record.end(), list.begin(), list.end());
    int32_t count = static_cast<int32_t>(record.size());
    mdbAccessRecord(kDbElement, e, record.data(), nullptr, &count, 0, kAccessWrite);
    mdbAccessRecord(kDbSolverElement, e, record.data(), nullptr, &count, 0, kAccessWrite);
    int32_t material = 0;
    count = 1;
    mdbAccessRecord(kDbElementMaterialtype, e, &material, nullptr, &count, 0, kAccessWrite);
    // Element numbers may be written out of order; elements_ stays one past the highest number
    // seen.
    elements_ = std::max(elements_, e + 1);
  }
  // A box [0, lx] x [0, ly] x [0, lz] of nx x ny x nz hexa8 elements; move(x) displaces nodes.
  void hexaBox(int32_t nx, int32_t ny, int32_t nz, double lx, double ly, double lz,
               const std::function<std::array<double, 3>(std::array<double, 3>, int32_t, int32_t, int32_t)>& move = {}) {
    std::vector<std::array<double, 3>> points;
    // x varies fastest, then y, then z. Example with nx = 2, ny = 1: id(1, 1, 0) = 1 + 3 * 1 = 4.
    const auto id = [&](int32_t i, int32_t j, int32_t k) { return i + (nx + 1) * (j + (ny + 1) * k); };
    for (int32_t k = 0; k <= nz; ++k) {
      for (int32_t j = 0; j <= ny; ++j) {
        for (int32_t i = 0; i <= nx; ++i) {
          std::array<double, 3> x = {lx * i / nx, ly * j / ny, lz * k / nz};
          // move receives the grid point and its indices and returns where the node goes; with no
          // move the grid stays regular.
          if (move) x = move(x, i, j, k);
          points.push_back(x);
        }
      }
    }
    nodes(points);
    int32_t e = 0;
    for (int32_t k = 0; k < nz; ++k) {
      for (int32_t j = 0; j < ny; ++j) {
        for (int32_t i = 0; i < nx; ++i) {
          // Corners in tensor order, not around each face: local nodes 2 and 3 are (0,1,0) and
          // (1,1,0). splitIntoTetrahedra relies on this order, with local 0 and 7 as opposite
          // corners.
          element(e++, kElementHexa8,
                  {id(i, j, k), id(i + 1, j, k), id(i, j + 1, k), id(i + 1, j + 1, k), id(i, j, k + 1),
                   id(i + 1, j, k + 1), id(i, j + 1, k + 1), id(i + 1, j + 1, k + 1)});
        }
      }
    }
  }

  // A plane patch of nx x ny quad4 elements over [0, nx] x [0, ny], each node moved off the
  // grid (no element a parallelogram).
  void distortedQuadPatch(int32_t nx, int32_t ny) {
    std::vector<std::array<double, 3>> points;
    for (int32_t j = 0; j <= ny; ++j) {
      // Row j shifts x by 0.1 sin(3j), and column i shifts y by 0.08 cos(2i). The row j = 0 keeps
      // its x, and the column i = 0 moves up by 0.08.
      for (int32_t i = 0; i <= nx; ++i) points.push_back({i + 0.1 * std::sin(3.0 * j), j + 0.08 * std::cos(2.0 * i), 0.0});
    }
    nodes(points);
    int32_t e = 0;
    for (int32_t j = 0; j < ny; ++j) {
      for (int32_t i = 0; i < nx; ++i) {
        const int32_t a = i + (nx + 1) * j;
        // Counterclockwise. Example with nx = 2: element 0 has the nodes 0, 1, 4, 3.
        element(e++, kElementQuad4, {a, a + 1, a + nx + 2, a + nx + 1});
      }
    }
  }

  // Replaces every hexa8 by six tetra4 around its diagonal from node 0 to node 7, each with a
  // positive volume.
  void splitIntoTetrahedra() {
    std::vector<std::vector<int32_t>> hexa;
    for (int32_t e = 0; e < elements_; ++e) {
      // Takes the node list, dropping the type word, before the records are deleted. Every element
      // is taken to have eight nodes.
      const std::span<int32_t> r = mdbIntView(kDbElement, e, 0);
      hexa.emplace_back(r.begin() + 1, r.end());
      mdbDeleteRecord(kDbElement, e, 0);
      mdbDeleteRecord(kDbSolverElement, e, 0);
      mdbDeleteRecord(kDbElementMaterialtype, e, 0);
    }
    // The numbering restarts at 0, so hexa h becomes the tetra4 elements 6h to 6h+5.
    elements_ = 0;
    // Consecutive tets share a face: the ring 1-3-2-6-4-5 goes once around the diagonal from 0 to
    // 7.
    const int32_t tets[6][4] = {{0, 1, 3, 7}, {0, 3, 2, 7}, {0, 2, 6, 7}, {0, 6, 4, 7}, {0, 4, 5, 7}, {0, 5, 1, 7}};
    int32_t e = 0;
    for (const auto& h : hexa) {
      for (const auto& t : tets) {
        std::vector<int32_t> list = {h[static_cast<std::size_t>(t[0])], h[static_cast<std::size_t>(t[1])],
                                     h[static_cast<std::size_t>(t[2])], h[static_cast<std::size_t>(t[3])]};
        const auto& a = coordinates_[static_cast<std::size_t>(list[0])];
        double d[3][3];
        for (int i = 0; i < 3; ++i) {
          for (int j = 0; j < 3; ++j) {
            d[i][j] = coordinates_[static_cast<std::size_t>(list[static_cast<std::size_t>(i + 1)])][static_cast<std::size_t>(j)] - a[static_cast<std::size_t>(j)];
          }
        }
        // Six times the signed volume. For the unit cube's first tet {0,1,3,7}, the rows (1,0,0),
        // (1,1,0) and (1,1,1) give +1.
        const double volume = d[0][0] * (d[1][1] * d[2][2] - d[1][2] * d[2][1]) -
                              d[0][1] * (d[1][0] * d[2][2] - d[1][2] * d[2][0]) +
                              d[0][2] * (d[1][0] * d[2][1] - d[1][1] * d[2][0]);
        // Swapping two nodes flips the sign, so moved nodes cannot leave an inverted tet.
        if (volume < 0.0) std::swap(list[1], list[2]);
        element(e++, kElementTetra4, list);
      }
    }
  }

  void runPass(StiffnessOrder order = StiffnessOrder::EquationWhereItApplies) {
    // The matrix stores are allocated before each procedure run; a second pass in one test must
    // free them first, as the thread tests do.
    allocateElementMatrixStores();
    ElementProc(order);
  }

  // The full symmetric matrix of element e from a store (lower triangle mirrored).
  std::vector<double> storedMatrix(int32_t e, bool second = false) {
    const int32_t valueDb = second ? kSecondMatrixValueDatabase : kStiffnessValueDatabase;
    const int32_t indexDb = second ? kDbSecondMatrixIndex : kDbStiffnessMatrixIndex;
    const std::span<int32_t> index = mdbIntView(indexDb, e, 0);
    // An element without a stiffness record gives an empty matrix rather than a throw.
    if (index.empty()) return {};
    // The order is taken from the last index word through packedRow; the buffer is row-major,
    // order by order.
    const int32_t order = packedRow(index.back());
    std::vector<double> full(static_cast<std::size_t>(order * order), 0.0);
    int32_t count = 0;
    unpackElementMatrix(valueDb, indexDb, e, 0, &count, full.data(), 0);
    // The unpack fills the lower triangle (row r, column c < r), which is copied across to make
    // the full matrix.
    for (int32_t r = 0; r < order; ++r) {
      for (int32_t c = 0; c < r; ++c) full[static_cast<std::size_t>(c * order + r)] = full[static_cast<std::size_t>(r * order + c)];
    }
    return full;
  }

  // The global matrix (node-major, q equations per node) of all elements.
  std::vector<double> globalMatrix(int32_t q) {
    // Global dof = node * q + component; with q = 3, node 5 component 2 is dof 17.
    const int32_t dofs = static_cast<int32_t>(coordinates_.size()) * q;
    std::vector<double> K(static_cast<std::size_t>(dofs * dofs), 0.0);
    for (int32_t e = 0; e < elements_; ++e) {
      const std::vector<double> k = storedMatrix(e);
      const std::span<int32_t> record = mdbIntView(kDbSolverElement, e, 0);
      // The node count is the record length minus the type word. Each element matrix must have the
      // order n*q, node-major, or the indexing runs past it.
      const int32_t n = static_cast<int32_t>(record.size()) - 1;
      for (int32_t i = 0; i < n * q; ++i) {
        for (int32_t j = 0; j < n * q; ++j) {
          const int32_t gi = record[static_cast<std::size_t>(i / q + 1)] * q + i % q;
          const int32_t gj = record[static_cast<std::size_t>(j / q + 1)] * q + j % q;
          K[static_cast<std::size_t>(gi * dofs + gj)] += k[static_cast<std::size_t>(i * n * q + j)];
        }
      }
    }
    return K;
  }

  // Solves K x = f with the dofs of fixed prescribed (x given there); Gaussian elimination.
  static std::vector<double> solve(std::vector<double> K, std::vector<double> f, const std::vector<bool>& fixed,
                                   const std::vector<double>& prescribed) {
    const std::size_t n = f.size();
    // Each prescribed column times its value moves to the right side of the free rows. This is
    // done before the column is zeroed below.
    for (std::size_t i = 0; i < n; ++i) {
      if (!fixed[i]) continue;
      for (std::size_t r = 0; r < n; ++r) {
        if (!fixed[r]) f[r] -= K[r * n + i] * prescribed[i];
      }
    }
    // The row and column of a fixed dof are zeroed with a unit diagonal, so x takes the prescribed
    // value. Example: K = [[2,-1],[-1,2]] with dof 0 fixed at 1 and f[1] = 0 gives f[1] = 1 and x
    // = (1, 0.5).
    for (std::size_t i = 0; i < n; ++i) {
      if (!fixed[i]) continue;
      for (std::size_t j = 0; j < n; ++j) K[i * n + j] = K[j * n + i] = 0.0;
      K[i * n + i] = 1.0;
      f[i] = prescribed[i];
    }
    // Partial pivoting takes the largest magnitude in column c. A singular free block gives a zero
    // pivot, and inf or NaN follows unchecked.
    for (std::size_t c = 0; c < n; ++c) {
      std::size_t pivot = c;
      for (std::size_t r = c + 1; r < n; ++r) {
        if (std::fabs(K[r * n + c]) > std::fabs(K[pivot * n + c])) pivot = r;
      }
      for (std::size_t j = 0; j < n; ++j) std::swap(K[c * n + j], K[pivot * n + j]);
      std::swap(f[c], f[pivot]);
      for (std::size_t r = c + 1; r < n; ++r) {
        const double factor = K[r * n + c] / K[c * n + c];
        // The columns before c are already zero in these rows, so the update starts at c.
        for (std::size_t j = c; j < n; ++j) K[r * n + j] -= factor * K[c * n + j];
        f[r] -= factor * f[c];
      }
    }
    std::vector<double> x(n, 0.0);
    // Counts down with an unsigned index; the test before the decrement stops the loop after i =
    // 0.
    for (std::size_t i = n; i-- > 0;) {
      double s = f[i];
      for (std::size_t j = i + 1; j < n; ++j) s -= K[i * n + j] * x[j];
      x[i] = s / K[i * n + i];
    }
    return x;
  }

  // Sets the nodal values of a group (version 1, and version 0 when both) from a function.
  void setNodal(KeywordCode group, const std::function<double(int32_t node, int32_t component)>& value,
                int32_t components, bool both = false) {
    // Component c of node i goes to the offset groupStart + c. The records must exist already, as
    // nodes() creates them in both versions.
    const int32_t start = layout_.groupStart(group);
    for (std::size_t i = 0; i < coordinates_.size(); ++i) {
      // Version 1 is always written; version 0 only when both is set.
      for (const int32_t version : {1, 0}) {
        if (version == 0 && !both) continue;
        double* record = mdbRealRecord(kDbNodeValues, static_cast<int32_t>(i), version);
        for (int32_t c = 0; c < components; ++c) record[start + c] = value(static_cast<int32_t>(i), c);
      }
    }
  }

  // Owns the model; the layout's model pointer refers into it until TearDown.
  std::unique_ptr<cfeamodel> model_;
  cmaterial* material_ = nullptr;
  // A worker for one element pass over an element of `count` nodes (one slot, its sums in acc)
  // and the element state tables (versions 0 and 1) of records `stateLength` long.
  void prepareSingleElementWorker(ElementWorker& worker, ElementPassAccumulators& acc, int32_t count,
                                  int32_t stateLength) {
    allocateElementMatrixStores();
    const int32_t U = layout_.variablesPerNode;
    // One slot: the sums hold count nodes times U variables, and counts holds one entry per node.
    acc.slots = 1;
    acc.nodes = count;
    acc.diagonalSums.assign(static_cast<std::size_t>(count * U), 0.0);
    acc.residualSums.assign(static_cast<std::size_t>(count * U), 0.0);
    acc.counts.assign(static_cast<std::size_t>(count), 0);
    // The worker keeps a pointer to acc, so acc must outlive every use of the worker.
    worker.accumulators = &acc;
    worker.prepare(layout_, count, 28);
    const int32_t version0 = 0, version1 = 1;
    // Both state versions get the same record length stateLength.
    fdbCreateDatabase(&kElementStateDatabase, &version0, &stateLength);
    fdbCreateDatabase(&kElementStateDatabase, &version1, &stateLength);
  }

  ElementPassLayout layout_;
  // Indexed by node number; passRecords, globalMatrix and setNodal loop over its size.
  std::vector<std::array<double, 3>> coordinates_;
  int32_t elements_ = 0;
  int32_t dimension_ = 3;
  Physics physics_ = Physics::Structural;
};

// Eigenvalues of a symmetric matrix by cyclic Jacobi rotations.
inline std::vector<double> symmetricEigenvalues(std::vector<double> A, int32_t n) {
  for (int32_t sweep = 0; sweep < 100; ++sweep) {
    // The sum of squares above the diagonal; the sweeps stop once it falls below 1e-30, or after
    // 100 sweeps. Only the upper triangle is read, so A must be symmetric.
    double off = 0.0;
    for (int32_t p = 0; p < n; ++p) {
      for (int32_t q = p + 1; q < n; ++q) off += A[static_cast<std::size_t>(p * n + q)] * A[static_cast<std::size_t>(p * n + q)];
    }
    if (off < 1e-30) break;
    for (int32_t p = 0; p < n; ++p) {
      for (int32_t q = p + 1; q < n; ++q) {
        const double apq = A[static_cast<std::size_t>(p * n + q)];
        // Skips entries that are already negligible, keeping theta from dividing by a near-zero
        // apq.
        if (std::fabs(apq) < 1e-300) continue;
        const double theta = (A[static_cast<std::size_t>(q * n + q)] - A[static_cast<std::size_t>(p * n + p)]) / (2.0 * apq);
        // t is the smaller root of t^2 + 2 theta t - 1 = 0. Example: A = [[2,1],[1,2]] gives theta
        // = 0, t = 1 and c = s = 1/sqrt(2), and one rotation leaves the diagonal 1 and 3.
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        // The column update (A J) comes first, then the row update (J^T A); both are needed to
        // keep A symmetric.
        for (int32_t k = 0; k < n; ++k) {
          const double akp = A[static_cast<std::size_t>(k * n + p)], akq = A[static_cast<std::size_t>(k * n + q)];
          A[static_cast<std::size_t>(k * n + p)] = c * akp - s * akq;
          A[static_cast<std::size_t>(k * n + q)] = s * akp + c * akq;
        }
        for (int32_t k = 0; k < n; ++k) {
          const double apk = A[static_cast<std::size_t>(p * n + k)], aqk = A[static_cast<std::size_t>(q * n + k)];
          A[static_cast<std::size_t>(p * n + k)] = c * apk - s * aqk;
          A[static_cast<std::size_t>(q * n + k)] = s * apk + c * aqk;
        }
      }
    }
  }
  std::vector<double> values(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = A[static_cast<std::size_t>(i * n + i)];
  // Returned in ascending order, so callers can compare by position.
  std::sort(values.begin(), values.end());
  return values;
}

}  // namespace vorbix::test
