#include "analysis_data/ale_remeshing.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "bc_fixture.h"
#include "model/model_classes.h"

namespace vorbix::test {
namespace {

using Vec = std::array<double, 3>;

// A 3 x 3 x 3 grid of hexa8 over unevenly spaced planes: the block's nodes are all mesh nodes
// (displacement held), the middle one (14) pulled away from the centre of its neighbours. The
// temperature and the velocity of every node hold linear fields of its current place.
class AleRemeshing : public BcRun {
 protected:
  static constexpr int32_t kMiddle = 14;
  const double planes[3][3] = {{0.0, 1.0, 3.0}, {0.0, 1.0, 2.5}, {0.0, 1.0, 2.0}};

  static int32_t gridNode(int32_t i, int32_t j, int32_t k) { return 9 * k + 3 * j + i + 1; }
  static double temperatureAt(const Vec& x) { return 3.0 + 2.0 * x[0] - 1.5 * x[1] + 0.5 * x[2]; }

  void SetUp() override {
    BcRun::SetUp();
    layoutOf(3, kFamilyHexa8, {kKwContinuumField, kKwThermalField});
    analysisLayout().geometryFormulation = kKwTotalLagrangian;
    for (int32_t k = 0; k < 3; ++k) {
      for (int32_t j = 0; j < 3; ++j) {
        for (int32_t i = 0; i < 3; ++i) {
          const int32_t n = gridNode(i, j, k);
          node(n, planes[0][i], planes[1][j], planes[2][k]);
          nodeRecords(n);
          place(n, {planes[0][i], planes[1][j], planes[2][k]});
          mdbWriteIntRecord(kDbNodePhysicsFlags, n, &kFlowBit, 1);
        }
      }
    }
    int32_t e = 0;
    for (int32_t k = 0; k < 2; ++k) {
      for (int32_t j = 0; j < 2; ++j) {
        for (int32_t i = 0; i < 2; ++i) {
          element(++e, kDbHexa8,
                  {gridNode(i, j, k), gridNode(i + 1, j, k), gridNode(i, j + 1, k), gridNode(i + 1, j + 1, k),
                   gridNode(i, j, k + 1), gridNode(i + 1, j, k + 1), gridNode(i, j + 1, k + 1),
                   gridNode(i + 1, j + 1, k + 1)});
        }
      }
    }
    // Neighbours: the nodes that share an element.
    for (int32_t n = 1; n <= 27; ++n) {
      const int32_t i = (n - 1) % 3, j = (n - 1) / 3 % 3, k = (n - 1) / 9;
      Ints list;
      for (int32_t dk = -1; dk <= 1; ++dk) {
        for (int32_t dj = -1; dj <= 1; ++dj) {
          for (int32_t di = -1; di <= 1; ++di) {
            const int32_t a = i + di, b = j + dj, c = k + dk;
            if ((di | dj | dk) == 0 || a < 0 || a > 2 || b < 0 || b > 2 || c < 0 || c > 2) continue;
            list.push_back(gridNode(a, b, c));
          }
        }
      }
      mdbWriteIntRecord(kDbNodeNeighbourList, n, list.data(), static_cast<int32_t>(list.size()));
    }
    pulled = {1.6, 1.7, 1.45};
    place(kMiddle, pulled);
    setting({1.0});
    stepTime(0.0, 1.0);
    resetAleRemeshing();
  }
  void TearDown() override {
    resetAleRemeshing();
    BcRun::TearDown();
  }

  void setting(std::vector<double> values) { model_.system->sys_mesh_remesh = std::move(values); }

  // Puts the node (mesh displacement held, flag 2) at x: its displacement is x minus its
  // coordinates; its temperature and velocity follow x.
  void place(int32_t n, const Vec& x) {
    const AnalysisLayout& a = analysisLayout();
    const int32_t t = std::max(a.valuesPerVariable, 1);
    mdbIntRecord(kDbNodeFixedFlags, n, 0)[start(kStartDisplacement) / t] = 2;
    const std::vector<double> xyz = realRecord(kDbNode, n);
    for (int32_t v : {0, 1}) {
      double* values = mdbRealRecord(kDbNodeValues, n, v);
      for (int c = 0; c < 3; ++c) {
        values[start(kStartDisplacement) + c] = x[static_cast<std::size_t>(c)] - xyz[static_cast<std::size_t>(c)];
        values[start(kStartVelocity) + c] = 0.25 * (c + 1) * x[static_cast<std::size_t>(c)] - 1.0;
      }
      values[start(kStartTemperature)] = temperatureAt(x);
    }
  }
  static Vec current(int32_t n, int32_t version = 0) {
    const std::vector<double> xyz = realRecord(kDbNode, n);
    const std::vector<double> v = values(n, version);
    Vec x;
    for (int c = 0; c < 3; ++c) x[static_cast<std::size_t>(c)] = xyz[static_cast<std::size_t>(c)] + v[static_cast<std::size_t>(start(kStartDisplacement) + c)];
    return x;
  }
  Vec centreOfNeighbours(int32_t n) const {
    const std::vector<int32_t> list = intRecord(kDbNodeNeighbourList, n);
    Vec sum{0, 0, 0};
    for (const int32_t other : list) {
      const Vec x = current(other);
      for (int c = 0; c < 3; ++c) sum[static_cast<std::size_t>(c)] += x[static_cast<std::size_t>(c)];
    }
    for (double& s : sum) s /= static_cast<double>(list.size());
    return sum;
  }

  static constexpr int32_t kFlowBit = 0x20;
  Vec pulled{};
};

TEST_F(AleRemeshing, TheMiddleNodeGoesToTheCentreAndCarriesLinearFieldsExactly) {
  const Vec centre = centreOfNeighbours(kMiddle);
  remeshAle(0, nullptr);
  for (int32_t version : {0, 1}) {
    const Vec x = current(kMiddle, version);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(x[static_cast<std::size_t>(c)], centre[static_cast<std::size_t>(c)], 1e-12) << c;
    const std::vector<double> v = values(kMiddle, version);
    // The neighbours are unevenly spaced: an average weighted by distance would miss these.
    EXPECT_NEAR(v[static_cast<std::size_t>(start(kStartTemperature))], temperatureAt(x), 1e-12);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(v[static_cast<std::size_t>(start(kStartVelocity) + c)], 0.25 * (c + 1) * x[static_cast<std::size_t>(c)] - 1.0,
                  1e-12);
    }
  }
  // The boundary of the block stays where it is, values and all.
  for (int32_t n = 1; n <= 27; ++n) {
    if (n == kMiddle) continue;
    const Vec x = current(n);
    EXPECT_EQ(values(n, 0)[static_cast<std::size_t>(start(kStartTemperature))], temperatureAt(x)) << n;
    for (int c = 0; c < 3; ++c) EXPECT_EQ(values(n, 0)[static_cast<std::size_t>(start(kStartDisplacement) + c)], 0.0) << n;
  }
  // The work copies are gone.
  EXPECT_FALSE(mdbHasRecord(kDbNode, kMiddle, 2));
  EXPECT_FALSE(mdbHasRecord(kDbNodeValues, kMiddle, 2));
}

TEST_F(AleRemeshing, WithIntervalThreeEveryThirdCallSmooths) {
  setting({3.0});
  for (int32_t call = 1; call <= 6; ++call) {
    place(kMiddle, pulled);
    remeshAle(0, nullptr);
    const bool smoothed = call % 3 == 0;
    EXPECT_EQ(current(kMiddle) != pulled, smoothed) << "call " << call;
  }
}

TEST_F(AleRemeshing, ANodeOnASlidingWallMovesAlongItOnly) {
  // The middle of the bottom face, on a wall with normal z.
  const int32_t wall = gridNode(1, 1, 0);
  place(wall, {1.4, 0.6, 0.0});
  const int32_t flags = kFlowBit | 4;
  mdbWriteIntRecord(kDbNodePhysicsFlags, wall, &flags, 1);
  const double normal[3] = {0.0, 0.0, 1.0};
  mdbWriteRealRecord(kDbFlowBoundaryNormals, wall, normal, 3);
  remeshAle(0, nullptr);
  const Vec x = current(wall);
  EXPECT_EQ(x[2], 0.0);
  EXPECT_NE(x[0], 1.4);
  EXPECT_NE(x[1], 0.6);
}

TEST_F(AleRemeshing, ANodeWithASingleNeighbourStaysAndLinearOrUnflaggedRunsAreLeftAlone) {
  const int32_t only = gridNode(0, 0, 0);
  mdbWriteIntRecord(kDbNodeNeighbourList, kMiddle, &only, 1);
  remeshAle(0, nullptr);
  EXPECT_EQ(current(kMiddle), pulled);
  // A linear run, and a run without node flags, leave everything alone.
  mdbWriteIntRecord(kDbNodeNeighbourList, kMiddle, std::vector<int32_t>{1, 2, 3, 4, 5, 6}.data(), 6);
  analysisLayout().geometryFormulation = kKwLinear;
  remeshAle(0, nullptr);
  EXPECT_EQ(current(kMiddle), pulled);
  analysisLayout().geometryFormulation = kKwTotalLagrangian;
  mdbClearDatabase(kDbNodePhysicsFlags, 0);
  remeshAle(0, nullptr);
  EXPECT_EQ(current(kMiddle), pulled);
  EXPECT_TRUE(logged("Skipping ALE remeshing since mesh boundary not established or there is no fluid domain!\n"));
}

}  // namespace
}  // namespace vorbix::test
