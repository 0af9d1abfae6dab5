// The field-equation kernel of a continuum point: the rows of projected point variables, whatever
// the order of the groups in the nodal value layout, and the thread's plan of a layout taken
// again only for the same layout.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "continuum_fixture.h"
#include "elements/common/element_context.h"
#include "elements/field/field_kernel.h"

namespace vorbix::test {
namespace {

using Groups = std::vector<std::pair<KeywordCode, int32_t>>;

constexpr int32_t kNodes = 4;
constexpr double kShape[kNodes] = {0.1, 0.2, 0.3, 0.4};
constexpr double kWeight = 0.7;
constexpr double kStep = 0.3;

// A layout of one value per variable with the groups in the given order.
ElementPassLayout layoutOf(const Groups& groups) {
  ElementPassLayout L;
  L.dimension = 3;
  std::fill(std::begin(L.groupStartByCode), std::end(L.groupStartByCode), -1);
  int32_t v = 0;
  for (const auto& [code, count] : groups) {
    L.groupStartByCode[code - kFirstFeatureSwitch] = v;
    for (int32_t k = 0; k < count; ++k) L.valueGroup[v++] = -code;
  }
  L.variablesPerNode = L.valuesPerNode = v;
  L.valuesPerVariable = 1;
  return L;
}

// Values of node I, group code, component k: nodal values of both versions, and the residual and
// diagonal the rows hold before the point (signed zeros among them).
double currentOf(int32_t I, KeywordCode code, int32_t k) {
  return (I + k) % 5 == 0 ? -0.0 : 0.1 * (I + 1) + 0.01 * k + 1e-3 * (code & 0xff);
}
double previousOf(int32_t I, KeywordCode code, int32_t k) { return (I + k) % 5 == 0 ? 0.0 : 0.03 * k - 1e-4 * (code & 0xff) * I; }
double residualOf(int32_t I, KeywordCode code, int32_t k) { return (I * 3 + k) % 4 == 0 ? -0.0 : 0.5 * k - I + 1e-3 * (code & 0xff); }
double diagonalOf(int32_t I, KeywordCode code, int32_t k) { return (I + k) % 3 == 0 ? -0.0 : 2.0 + 0.25 * k + 1e-3 * (code & 0xff); }

struct PointRows {
  std::vector<double> residual, diagonal;
};

// The continuum terms of one point (static stage) into rows filled as above.
PointRows runPoint(const ElementPassLayout& L, const Groups& groups) {
  const int32_t U = L.variablesPerNode;
  std::vector<double> current(static_cast<std::size_t>(kNodes * U)), previous(current.size());
  PointRows rows{std::vector<double>(current.size()), std::vector<double>(current.size())};
  for (int32_t I = 0; I < kNodes; ++I) {
    int32_t v = 0;
    for (const auto& [code, count] : groups) {
      for (int32_t k = 0; k < count; ++k, ++v) {
        const auto p = static_cast<std::size_t>(I * U + v);
        current[p] = currentOf(I, code, k);
        previous[p] = previousOf(I, code, k);
        rows.residual[p] = residualOf(I, code, k);
        rows.diagonal[p] = diagonalOf(I, code, k);
      }
    }
  }
  const int32_t nodes[kNodes] = {1, 2, 3, 4};
  std::vector<double> stiffness(static_cast<std::size_t>(kNodes * U * kNodes * U), 0.0);
  std::vector<double> values(static_cast<std::size_t>(U), 0.0), gradient(static_cast<std::size_t>(3 * U), 0.0);
  const double coordinates[3] = {};
  ElementPointContext c;
  c.layout = &L;
  c.nodeCount = kNodes;
  c.nodes = nodes;
  c.stepIncrement = kStep;
  c.weight = kWeight;
  c.N = kShape;
  c.coordinates = coordinates;
  c.currentValues = c.oldValues = values.data();
  c.gradientCurrent = c.gradientOld = gradient.data();
  c.currentNodalValues = current.data();
  c.previousNodalValues = previous.data();
  c.stiffness = stiffness.data();
  c.residual = rows.residual.data();
  c.diagonal = rows.diagonal.data();
  fieldPointKernel(c, -kKwContinuumField);
  return rows;
}

class FieldKernelTest : public ContinuumTest {};

// Projected groups in one run take two pairs at a time; split by a velocity group they take the
// general route. Both give each row as the single term: w (N_I / dt) (current - previous) off the
// residual and (N_I / dt) w on the diagonal; the displacement and velocity rows stay as they were.
TEST_F(FieldKernelTest, ProjectedRowsAreTheSameWhateverTheGroupOrder) {
  setUpRun(3, Physics::Structural);
  const Groups cases[] = {
      {{kGroupStress, 7}, {kGroupTotalStrain, 6}},                     // 13: pairs and a single value
      {{kGroupStress, 7}, {kGroupTotalStrain, 6}, {kGroupYield, 1}},   // 14: pairs only
      {{kGroupStress, 7}},                                             // 7: two pairs, a pair, a single
      {{kGroupYield, 1}},                                              // 1: a single value
      {{kGroupPlasticStrain, 6}, {kGroupEquivalentPlasticStrain, 1}},  // 7
  };
  for (const Groups& projected : cases) {
    Groups together = {{kGroupDisplacement, 3}, {kGroupVelocity, 3}};
    together.insert(together.end(), projected.begin(), projected.end());
    // The same groups with the velocity group and one more projected group between them.
    Groups split = {{kGroupDisplacement, 3}, projected.front(), {kGroupVelocity, 3}};
    split.insert(split.end(), projected.begin() + 1, projected.end());
    split.emplace_back(kGroupEnergy, 1);
    const ElementPassLayout A = layoutOf(together), B = layoutOf(split);
    const PointRows a = runPoint(A, together), b = runPoint(B, split);
    for (int32_t I = 0; I < kNodes; ++I) {
      for (const auto& [code, count] : together) {
        const bool isProjected = code != kGroupDisplacement && code != kGroupVelocity;
        for (int32_t k = 0; k < count; ++k) {
          const auto pa = static_cast<std::size_t>(I * A.variablesPerNode + A.groupStart(code) + k);
          const auto pb = static_cast<std::size_t>(I * B.variablesPerNode + B.groupStart(code) + k);
          const double e = kShape[I] / kStep;
          const double residual = isProjected ? residualOf(I, code, k) - kWeight * e * (currentOf(I, code, k) - previousOf(I, code, k))
                                              : residualOf(I, code, k);
          const double diagonal = isProjected ? diagonalOf(I, code, k) + e * kWeight : diagonalOf(I, code, k);
          for (const auto& [rows, p] : {std::pair{&a, pa}, std::pair{&b, pb}}) {
            EXPECT_EQ(std::memcmp(&rows->residual[p], &residual, sizeof residual), 0)
                << "node " << I << " group " << std::hex << code << std::dec << " component " << k << ": "
                << rows->residual[p] << " against " << residual;
            EXPECT_EQ(std::memcmp(&rows->diagonal[p], &diagonal, sizeof diagonal), 0)
                << "node " << I << " group " << std::hex << code << std::dec << " component " << k;
          }
        }
      }
    }
  }
}

// Points of two layouts one after the other on one thread: each layout gives the rows it gives
// on its own (the plan of the other is not taken for it).
TEST_F(FieldKernelTest, AlternatingLayoutsKeepTheirOwnRows) {
  setUpRun(3, Physics::Structural);
  const Groups first = {{kGroupDisplacement, 3}, {kGroupVelocity, 3}, {kGroupStress, 7}, {kGroupTotalStrain, 6}};
  const Groups second = {{kGroupDisplacement, 3}, {kGroupVelocity, 3}, {kGroupTotalStrain, 6}, {kGroupStress, 7}};
  // The same codes, the stress group two values shorter (fewer variables per node).
  const Groups third = {{kGroupDisplacement, 3}, {kGroupVelocity, 3}, {kGroupStress, 5}, {kGroupTotalStrain, 6}};
  const ElementPassLayout L1 = layoutOf(first), L2 = layoutOf(second), L3 = layoutOf(third);
  const PointRows alone1 = runPoint(L1, first);
  const PointRows alone2 = runPoint(L2, second);
  const PointRows alone3 = runPoint(L3, third);
  for (int32_t round = 0; round < 2; ++round) {
    for (const auto& [L, groups, alone] :
         {std::tuple{&L1, &first, &alone1}, std::tuple{&L2, &second, &alone2}, std::tuple{&L3, &third, &alone3}}) {
      const PointRows again = runPoint(*L, *groups);
      ASSERT_EQ(again.residual.size(), alone->residual.size());
      EXPECT_EQ(std::memcmp(again.residual.data(), alone->residual.data(), again.residual.size() * sizeof(double)), 0);
      EXPECT_EQ(std::memcmp(again.diagonal.data(), alone->diagonal.data(), again.diagonal.size() * sizeof(double)), 0);
    }
  }
}

}  // namespace
}  // namespace vorbix::test
