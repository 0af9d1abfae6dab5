// The strain-enriched (Dravo) element pass: the nodal smoothing weight of a single element by
// hand, the strain energy of the ordinary and smoothed elements together under a constant
// strain, the patch elements' records, and the same nodal sums and matrices to the bit from one
// and from several worker threads.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "analysis_data/node_topology.h"
#include "continuum_fixture.h"
#include "core/parallel/parallel_region.h"
#include "core/parallel/thread_pool.h"
#include "core/store/fdb.h"
#include "elements/dravo/dravo_node_weights.h"
#include "elements/dravo/dravo_common.h"
#include "elements/dravo/dravo_pass.h"
#include "elements/pass/element_pass.h"
#include "elements/pass/element_procedure.h"

namespace vorbix::test {
namespace {

class DravoPassTest : public ContinuumTest {
 protected:
  // A box of nx x ny x nz cells of six tetra4 each, nodes numbered from 1 (node 0 is a point
  // of no element, which the topology set-up removes), inner nodes moved off the grid.
  void tetraBox(int32_t nx, int32_t ny, int32_t nz, double side) {
    elements_ = 0;
    std::vector<std::array<double, 3>> points{{-50.0, -50.0, -50.0}};
    const auto id = [&](int32_t i, int32_t j, int32_t k) { return 1 + i + (nx + 1) * (j + (ny + 1) * k); };
    for (int32_t k = 0; k <= nz; ++k)
      for (int32_t j = 0; j <= ny; ++j)
        for (int32_t i = 0; i <= nx; ++i) {
          std::array<double, 3> x = {side * i / nx, side * j / ny, side * k / nz};
          if (i > 0 && i < nx) x[0] += 0.07 * side / nx * std::sin(1.0 + j + 2 * k);
          if (j > 0 && j < ny) x[1] += 0.05 * side / ny * std::cos(2.0 + i + k);
          if (k > 0 && k < nz) x[2] += 0.06 * side / nz * std::sin(3.0 + i * j);
          points.push_back(x);
        }
    nodes(points);
    int32_t e = 0;
    for (int32_t k = 0; k < nz; ++k)
      for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i) {
          element(e++, kElementHexa8,
                  {id(i, j, k), id(i + 1, j, k), id(i, j + 1, k), id(i + 1, j + 1, k), id(i, j, k + 1),
                   id(i + 1, j, k + 1), id(i, j + 1, k + 1), id(i + 1, j + 1, k + 1)});
        }
    splitIntoTetrahedra();
  }

  void enrich() {
    AnalysisLayout& a = analysisLayout();
    a.strainEnrichedFlag = 1;
    a.highestNode = static_cast<int32_t>(coordinates_.size()) - 1;
    a.highestElement = elements_ - 1;
    setupNodeElementTopology(0, 0);
  }

  // The Dravo elements of the mesh: element numbers beyond the mesh with a type-24 record.
  std::vector<int32_t> dravoElements() const {
    std::vector<int32_t> list;
    const int32_t last = mdbLastIndex(kDbSolverElement, nullptr, 0);
    for (int32_t e = elements_; e <= last; ++e) {
      const std::span<int32_t> r = mdbIntView(kDbSolverElement, e, 0);
      if (!r.empty() && r[0] == kDravoPatchType) list.push_back(e);
    }
    return list;
  }

  // u^T K u over every stored element matrix (three equations per node).
  double energy(const std::function<double(int32_t node, int32_t component)>& u) {
    std::vector<int32_t> all;
    for (int32_t e = 0; e < elements_; ++e) all.push_back(e);
    for (const int32_t e : dravoElements()) all.push_back(e);
    double sum = 0.0;
    for (const int32_t e : all) {
      const std::vector<double> k = storedMatrix(e);
      const std::span<int32_t> record = mdbIntView(kDbSolverElement, e, 0);
      const int32_t n = static_cast<int32_t>(record.size()) - 1;
      std::vector<double> v(static_cast<std::size_t>(3 * n));
      for (int32_t i = 0; i < 3 * n; ++i) v[static_cast<std::size_t>(i)] = u(record[static_cast<std::size_t>(i / 3 + 1)], i % 3);
      EXPECT_EQ(k.size(), v.size() * v.size()) << e;
      for (int32_t i = 0; i < 3 * n; ++i)
        for (int32_t j = 0; j < 3 * n; ++j) sum += v[static_cast<std::size_t>(i)] * k[static_cast<std::size_t>(i * 3 * n + j)] * v[static_cast<std::size_t>(j)];
    }
    return sum;
  }
};

// One tetrahedron: its four nodes are boundary nodes of an element made only of boundary nodes
// (kind 2) with one element each; the edge aspect is sqrt(2) (squared lengths 1 and 2), so the
// correction is -1.5 + 1.3 (sqrt(2) - 1) / 0.8 and w = ((30 - 1) 0.2 / 30 + 0.6) 0.65 - 0.2 p.
TEST_F(DravoPassTest, NodeWeightOfASingleTetrahedronByHand) {
  setUpRun(3, Physics::Structural);
  nodes({{-9.0, -9.0, -9.0}, {0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}});
  element(0, kElementTetra4, {1, 2, 3, 4});
  for (int32_t n = 1; n <= 4; ++n) {
    const int32_t flags = 1;
    mdbWriteIntRecord(kDbNodePhysicsFlags, n, &flags, 1);
  }
  analysisLayout().highestNode = 4;
  computeDravoNodeWeights();
  const double p = -1.5 + 1.3 * (std::sqrt(2.0) - 1.0) / 0.8;
  const double w = (29.0 * 0.2 / 30.0 + 0.6) * 0.65 - 0.2 * p;
  for (int32_t n = 1; n <= 4; ++n) {
    const std::span<double> r = mdbRealView(kDbNodeDravoWeight, n, 0);
    ASSERT_FALSE(r.empty()) << n;
    EXPECT_NEAR(r[0], w * w * w, 1e-6) << n;
  }
  EXPECT_FALSE(mdbHasRecord(kDbNodeDravoWeight, 0, 0));
  EXPECT_NEAR(w * w * w, 0.3159, 1e-4);
  EXPECT_NE(windowText().find("Average element aspect ratio= 1.414, boundary ratio= 0.800, enrichment ratio= "), std::string::npos)
      << windowText();
}

// Under u = B x the ordinary elements (each with the mean weight of its nodes) and the smoothed
// elements (each with 1 minus its node's weight, over a quarter of every element around the
// node) store exactly the strain energy of the box: V eps : D : eps.
TEST_F(DravoPassTest, OrdinaryAndSmoothedElementsTogetherCarryTheConstantStrainEnergy) {
  setUpRun(3, Physics::Structural);
  const double E = 500.0, nu = 0.28;
  elastic(E, nu);
  tetraBox(3, 2, 2, 2.0);
  enrich();
  ASSERT_EQ(analysisLayout().strainEnrichedFlag, 1);
  runPass();
  const std::vector<int32_t> dravo = dravoElements();
  EXPECT_EQ(static_cast<int32_t>(dravo.size()), 4 * 3 * 3);
  for (const int32_t e : dravo) EXPECT_FALSE(storedMatrix(e).empty()) << e;
  // Smoothing weights lie between 0.001 and 0.99^3.
  for (int32_t n = 1; n <= 36; ++n) {
    const std::span<double> r = mdbRealView(kDbNodeDravoWeight, n, 0);
    ASSERT_FALSE(r.empty()) << n;
    EXPECT_GE(r[0], 0.001);
    EXPECT_LE(r[0], 0.99 * 0.99 * 0.99);
  }
  const double B[3][3] = {{1.0e-3, 2.0e-3, -1.0e-3}, {0.5e-3, -1.5e-3, 2.5e-3}, {-2.0e-3, 1.0e-3, 3.0e-3}};
  const auto u = [&](int32_t node, int32_t c) {
    const auto& x = coordinates_[static_cast<std::size_t>(node)];
    return B[c][0] * x[0] + B[c][1] * x[1] + B[c][2] * x[2];
  };
  double eps[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) eps[i][j] = 0.5 * (B[i][j] + B[j][i]);
  const double lambda = E * nu / ((1 + nu) * (1 - 2 * nu)), mu = E / (2 * (1 + nu));
  double trace = eps[0][0] + eps[1][1] + eps[2][2], contraction = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) contraction += eps[i][j] * eps[i][j];
  const double exact = 8.0 * (lambda * trace * trace + 2.0 * mu * contraction);
  EXPECT_NEAR(energy(u), exact, 1e-10 * exact);
  // A rigid rotation stores nothing.
  const auto rotation = [&](int32_t node, int32_t c) {
    const auto& x = coordinates_[static_cast<std::size_t>(node)];
    const double r[3] = {-x[1] + 0.3 * x[2], x[0] - 0.2 * x[2], -0.3 * x[0] + 0.2 * x[1]};
    return 1e-3 * r[c];
  };
  EXPECT_NEAR(energy(rotation), 0.0, 1e-12 * exact);
}

// Two materials: a patch across their interface has one slot per material, each with its own
// nodal weights and only its own elements' volume, so the constant-strain energy is still the
// sum over the materials of V_m eps : D_m : eps.
TEST_F(DravoPassTest, TwoMaterialPatchesWeighEachSlotWithItsOwnVolume) {
  setUpRun(3, Physics::Structural);
  elastic(500.0, 0.28);
  auto second = std::make_unique<cmaterial>();
  cmaterial* stiff = second.get();
  stiff->resolvedFieldCodes = {kKwContinuumField};
  stiff->prop_young_modulus.reset(std::make_unique<cprop_young_modulus>());
  stiff->prop_young_modulus->value = 2000.0;
  stiff->prop_poisson_ratio.reset(std::make_unique<cprop_poisson_ratio>());
  stiff->prop_poisson_ratio->value = 0.2;
  model_->material.append(std::move(second));
  tetraBox(4, 2, 2, 2.0);
  // Elements whose centroid lies at x > 1 take the stiff material.
  std::vector<double> volume(static_cast<std::size_t>(elements_));
  std::vector<int32_t> materialOf(static_cast<std::size_t>(elements_), 0);
  for (int32_t e = 0; e < elements_; ++e) {
    const std::span<int32_t> r = mdbIntView(kDbElement, e, 0);
    std::array<std::array<double, 3>, 4> x{};
    double cx = 0.0;
    for (int k = 0; k < 4; ++k) {
      x[static_cast<std::size_t>(k)] = coordinates_[static_cast<std::size_t>(r[static_cast<std::size_t>(k) + 1])];
      cx += x[static_cast<std::size_t>(k)][0] / 4.0;
    }
    double d[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) d[i][j] = x[static_cast<std::size_t>(i + 1)][static_cast<std::size_t>(j)] - x[0][static_cast<std::size_t>(j)];
    volume[static_cast<std::size_t>(e)] = (d[0][0] * (d[1][1] * d[2][2] - d[1][2] * d[2][1]) - d[0][1] * (d[1][0] * d[2][2] - d[1][2] * d[2][0]) +
                                           d[0][2] * (d[1][0] * d[2][1] - d[1][1] * d[2][0])) / 6.0;
    if (cx > 1.0) {
      materialOf[static_cast<std::size_t>(e)] = 1;
      const int32_t one = 1;
      mdbWriteIntRecord(kDbElementMaterialtype, e, &one, 1);
    }
  }
  enrich();
  runPass();
  // A node on the interface plane x = 1 has a two-slot Dravo element.
  int32_t twoSlots = 0;
  for (const int32_t e : dravoElements()) {
    if (fdbRecordLength(1, e, 1) == elementStateLength(2, layout_.valuesPerNode)) ++twoSlots;
  }
  EXPECT_EQ(twoSlots, 3 * 3);
  const double B[3][3] = {{1.0e-3, 2.0e-3, -1.0e-3}, {0.5e-3, -1.5e-3, 2.5e-3}, {-2.0e-3, 1.0e-3, 3.0e-3}};
  const auto u = [&](int32_t node, int32_t c) {
    const auto& x = coordinates_[static_cast<std::size_t>(node)];
    return B[c][0] * x[0] + B[c][1] * x[1] + B[c][2] * x[2];
  };
  double eps[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) eps[i][j] = 0.5 * (B[i][j] + B[j][i]);
  const double trace = eps[0][0] + eps[1][1] + eps[2][2];
  double contraction = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) contraction += eps[i][j] * eps[i][j];
  const auto density = [&](double E, double nu) {
    const double lambda = E * nu / ((1 + nu) * (1 - 2 * nu)), mu = E / (2 * (1 + nu));
    return lambda * trace * trace + 2.0 * mu * contraction;
  };
  double exact = 0.0;
  for (int32_t e = 0; e < elements_; ++e) {
    exact += volume[static_cast<std::size_t>(e)] * (materialOf[static_cast<std::size_t>(e)] == 1 ? density(2000.0, 0.2) : density(500.0, 0.28));
  }
  EXPECT_NEAR(energy(u), exact, 1e-10 * exact);
}

// The nodal sums and the smoothed elements' matrices of two, three and eight threads, in
// several runs each, are those of one thread to the bit, with nodal values that make the residual
// non-zero: whichever worker takes which Dravo element, the nodes' sums are added in one order. So
// whether the mesh elements' loop runs on one thread (the Dravo elements alone on the workers), on
// all of them at once, or starts alone and hands the rest to the workers (their sums going on from
// those of slot 0).
TEST_F(DravoPassTest, EveryThreadCountAndRunGivesTheSumsOfOneThreadToTheBit) {
  struct Sums {
    std::vector<double> diagonal, residual;
    std::vector<std::vector<double>> matrices;
  };
  const auto run = [this](int32_t threads) {
    setUpRun(3, Physics::Structural, 0.5);
    elastic(500.0, 0.28);
    tetraBox(4, 3, 3, 3.0);
    enrich();
    runState().workerThreadSetting = threads;
    setNodal(kGroupVelocity, [](int32_t node, int32_t k) { return 1e-3 * std::sin(node + 3.0 * k); }, 3);
    setNodal(kGroupDisplacement, [](int32_t node, int32_t k) { return 5e-4 * std::cos(2.0 * node + k); }, 3);
    runPass();
    releaseThreadPool();
    Sums s;
    for (int32_t i = 0; i < static_cast<int32_t>(coordinates_.size()); ++i) {
      const std::span<double> D = mdbRealView(kDbNodeDiagonal, i, 0);
      const std::span<double> R = mdbRealView(kDbNodeResidual, i, 0);
      s.diagonal.insert(s.diagonal.end(), D.begin(), D.end());
      s.residual.insert(s.residual.end(), R.begin(), R.end());
    }
    for (const int32_t e : dravoElements()) s.matrices.push_back(storedMatrix(e));
    return s;
  };
  // The values' bits, so that -0 and +0 differ.
  const auto bits = [](const std::vector<double>& values) {
    std::vector<uint64_t> out;
    for (const double v : values) out.push_back(std::bit_cast<uint64_t>(v));
    return out;
  };
  releaseElementPassAccumulators();
  const Sums one = run(1);
  EXPECT_EQ(lastElementLoopSums(), ElementLoopSums::InSlots);
  double largest = 0.0;
  for (const double v : one.residual) largest = std::max(largest, std::fabs(v));
  EXPECT_GT(largest, 0.0);
  ASSERT_FALSE(one.matrices.empty());
  struct Loop {
    const char* name;
    int64_t workPerThread;  // 0 the loop's own share
    double handOff;         // microseconds; -1 the loop's own measure
    std::optional<ElementLoopSums> sums;  // none where it depends on the machine's pace
  };
  const Loop loops[] = {{"the loop's own share and measure", 0, -1.0, std::nullopt},
                        {"workers woken at once", 1, 0.0, ElementLoopSums::PerElement},
                        {"a lone start that hands off after five runs", 1, 1e-3, ElementLoopSums::InSlotUntilHandOff}};
  for (const Loop& loop : loops) {
    for (const int32_t threads : {2, 3, 8}) {
      for (int32_t round = 0; round < 3; ++round) {
        SCOPED_TRACE(testing::Message() << loop.name << ", " << threads << " threads, run " << round);
        TearDown();
        SetUp();
        // Each run starts as a run of the program does, its workers fresh (the passes' accumulators
        // are kept).
        releaseElementPassAccumulators();
        setElementWorkPerThread(loop.workPerThread);
        setFreshWorkerHandOff(loop.handOff);
        // Whatever runs beside the test, the passes see a machine with nothing else to do.
        assumeOtherRunningThreads(0);
        const Sums many = run(threads);
        const ElementLoopSums made = lastElementLoopSums();
        setElementWorkPerThread(0);
        setFreshWorkerHandOff(-1.0);
        assumeOtherRunningThreads(-1);
        if (loop.sums) {
          EXPECT_EQ(made, *loop.sums);
        }
        EXPECT_EQ(bits(many.residual), bits(one.residual));
        EXPECT_EQ(bits(many.diagonal), bits(one.diagonal));
        ASSERT_EQ(many.matrices.size(), one.matrices.size());
        for (std::size_t e = 0; e < one.matrices.size(); ++e) EXPECT_EQ(bits(many.matrices[e]), bits(one.matrices[e])) << e;
      }
    }
  }
}

// The Dravo pass runs on the workers however its element loop ran: a loop that stays on the calling
// thread because its workers are fresh (a start that never pays) leaves them to the Dravo pass,
// which starts them; the next pass's loop then finds them warm and runs on all of them at once.
TEST_F(DravoPassTest, AfterADravoPassOnTheWorkersTheNextLoopDoesNotStartAlone) {
  setUpRun(3, Physics::Structural, 0.5);
  elastic(500.0, 0.28);
  tetraBox(4, 3, 3, 3.0);
  enrich();
  runState().workerThreadSetting = 8;
  setNodal(kGroupDisplacement, [](int32_t node, int32_t k) { return 5e-4 * std::cos(2.0 * node + k); }, 3);
  releaseElementPassAccumulators();
  setElementWorkPerThread(1);
  setFreshWorkerHandOff(1e12);
  assumeOtherRunningThreads(0);
  std::vector<ElementLoopSums> made;
  for (int32_t pass = 0; pass < 2; ++pass) {
    if (pass > 0) freeElementMatrixStores();
    runPass();
    made.push_back(lastElementLoopSums());
  }
  releaseThreadPool();
  setElementWorkPerThread(0);
  setFreshWorkerHandOff(-1.0);
  assumeOtherRunningThreads(-1);
  EXPECT_EQ(made[0], ElementLoopSums::InSlots);
  EXPECT_EQ(made[1], ElementLoopSums::PerElement);
}

}  // namespace
}  // namespace vorbix::test
