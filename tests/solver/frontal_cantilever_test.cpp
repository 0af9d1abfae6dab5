// The frontal solver driven directly on the assembled system of the examples' static
// cantilever: the element pass builds the hexa8 stiffness of the example's mesh and material,
// the clamp and the tip shear of the example are applied, and the frontal passes give the
// displacements of the PCGLSS direct solution to 1e-10 and leave no scratch file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "analysis_data/equation_layout.h"
#include "core/parallel/thread_pool.h"
#include "elements/continuum_fixture.h"
#include "example_models.h"
#include "libs/pcglss/pcglss_loader.h"
#include "solver/equation_numbering.h"
#include "solver/equation_plan.h"
#include "solver/frontal_assembly.h"
#include "solver/frontal_solver.h"
#include "solver/pcglss_binding.h"
#include "solver/run_control_state.h"
#include "solver/solver_dispatch.h"
#include "solver/solver_hooks.h"
#include "solver/solver_scratch_files.h"
#include "support/env_guard.h"

namespace vorbix::test {
namespace {

class CantileverSystem : public ContinuumTest {
 protected:
  void SetUp() override {
    ContinuumTest::SetUp();
    resetEquationLayout();
    resetEquationSolvers();
    installSolverHooks();
    runControl() = RunControl{};
    const std::string base = jobBase();
    runState().jobBasePath = std::wstring(base.begin(), base.end());
    runState().scratchBase = jobBase() + "083000";
    env_.set("KIVO_MAXMEMORY", "2000").unset("KIVO_DEBUG").unset("KIVO_IOMODE");
  }
  void TearDown() override {
    try {
      closeSolverFiles();
    } catch (...) {
    }
    resetEquationSolvers();
    resetEquationLayout();
    ContinuumTest::TearDown();
  }
  std::string jobBase() const { return dir_.file("job"); }

  // The example's hexa8 cantilever of nx x ny x nz elements: nodes numbered from 1 in the
  // example's order, the element pass run, the clamp at x = 0 and the tip traction as nodal loads.
  void buildExample(int32_t nx, int32_t ny, int32_t nz) {
    const examples::CantileverData d;
    setUpRun(3, Physics::Structural);
    elastic(d.young, d.poisson);
    const auto id = [&](int32_t i, int32_t j, int32_t k) { return 1 + i + (nx + 1) * (j + (ny + 1) * k); };
    std::vector<std::array<double, 3>> points(static_cast<std::size_t>(id(nx, ny, nz) + 1), {0.0, 0.0, 0.0});
    for (int32_t k = 0; k <= nz; ++k)
      for (int32_t j = 0; j <= ny; ++j)
        for (int32_t i = 0; i <= nx; ++i) {
          points[static_cast<std::size_t>(id(i, j, k))] = {d.length * i / nx, d.width * j / ny, d.height * k / nz};
        }
    nodes(points);
    for (const int32_t version : {0, 1}) {
      mdbDeleteRecord(kDbNode, 0, version);
      mdbDeleteRecord(kDbNodeValues, 0, version);
    }
    int32_t e = 0;
    for (int32_t k = 0; k < nz; ++k)
      for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i) {
          element(++e, kElementHexa8,
                  {id(i, j, k), id(i + 1, j, k), id(i, j + 1, k), id(i + 1, j + 1, k), id(i, j, k + 1),
                   id(i + 1, j, k + 1), id(i, j + 1, k + 1), id(i + 1, j + 1, k + 1)});
        }
    analysisLayout().highestNode = id(nx, ny, nz);
    largestElementNodeCount() = 8;
    runPass();

    EquationDofMap& dofs = equationDofMap();
    dofs.equationsPerNode = layout_.equationCount;
    dofs.variablePosition.assign(layout_.equationVariable, layout_.equationVariable + layout_.equationCount);
    ASSERT_EQ(dofs.equationsPerNode, 3);
    const int32_t unknowns = analysisLayout().variablesPerNode;
    const int32_t values = analysisLayout().valuesPerNode;
    // The tip traction P / (b h) over faces of hy x hz: a quarter of each face's force per corner.
    const double cornerForce = d.load / (d.width * d.height) * (d.width / ny) * (d.height / nz) / 4.0;
    for (int32_t k = 0; k <= nz; ++k)
      for (int32_t j = 0; j <= ny; ++j)
        for (int32_t i = 0; i <= nx; ++i) {
          const int32_t v = id(i, j, k);
          std::vector<int32_t> fixed(static_cast<std::size_t>(unknowns), 0);
          std::vector<double> load(static_cast<std::size_t>(values), 0.0);
          if (i == 0) {
            for (int32_t c = 0; c < 3; ++c)
              fixed[static_cast<std::size_t>(dofs.variablePosition[static_cast<std::size_t>(c)])] = 1;
          }
          if (i == nx) {
            const int32_t faces = (j == 0 || j == ny ? 1 : 2) * (k == 0 || k == nz ? 1 : 2);
            load[static_cast<std::size_t>(dofs.variablePosition[2])] = faces * cornerForce;
          }
          mdbWriteIntRecord(kDbNodeFixedFlags, v, fixed.data(), unknowns);
          mdbWriteRealRecord(kDbNodeResidual, v, load.data(), values);
          const std::vector<double> zeros(static_cast<std::size_t>(values), 0.0);
          mdbWriteRealRecord(kDbNodeCorrection, v, zeros.data(), values);
        }
    frontalPlanState() = kPlanNone;
  }

  static void useSolverWord(KeywordCode keyword) {
    int32_t value = -keyword, count = 1;
    mdbAccessRecord(kDbSolverOption, 0, &value, nullptr, &count, 0, kAccessWrite);
    selectSolverKind();
  }

  // The corrections the last solution stored (database 255), by equation slot.
  static std::vector<double> storedSolution() {
    const EquationNumbering& map = equationNumbering();
    const EquationDofMap& dofs = equationDofMap();
    std::vector<double> x(static_cast<std::size_t>(map.slotCount), 0.0);
    for (int32_t v = map.firstNode; v < map.pastLastNode; ++v) {
      const std::span<double> record = mdbRealView(kDbNodeCorrection, v, 0);
      for (int32_t k = 0; k < dofs.equationsPerNode; ++k) {
        const std::size_t p = static_cast<std::size_t>(dofs.variablePosition[static_cast<std::size_t>(k)]);
        if (p < record.size()) x[static_cast<std::size_t>((v - map.firstNode) * dofs.equationsPerNode + k)] = record[p];
      }
    }
    return x;
  }

  EnvGuard env_;
};

// The front is updated a block of pivots at a time: the example's cantilever (a narrow front,
// walked in the front-reducing element order, updated on the calling thread) and a cube, whose
// front stays wide in any element order, whose front updates are spread over 4 threads (and
// whose front positions are taken over by later equations while updates are pending).
struct FrontCase {
  int32_t nx, ny, nz, threads;
};

class CantileverFronts : public CantileverSystem, public ::testing::WithParamInterface<FrontCase> {};

INSTANTIATE_TEST_SUITE_P(Fronts, CantileverFronts,
                         ::testing::Values(FrontCase{examples::kCantileverDensities[1][0],
                                                     examples::kCantileverDensities[1][1],
                                                     examples::kCantileverDensities[1][2], 1},
                                           FrontCase{10, 10, 10, 4}));

TEST_P(CantileverFronts, FrontalPassesGiveTheDirectSolutionOfTheExampleCantilever) {
  const FrontCase c = GetParam();
  runState().workerThreadSetting = c.threads;
  buildExample(c.nx, c.ny, c.nz);

  useSolverWord(kKwDirect);
  ASSERT_EQ(solverKind(), kSolverPcglssDirect);
  ASSERT_EQ(solveEquations(0, 1.0, 0), 0);
  const std::vector<double> direct = storedSolution();
  closeSolverFiles();

  // Kind 0 is the frontal solver; its passes, by hand.
  useSolverWord(kKwNone);
  ASSERT_EQ(solverKind(), kSolverFrontal);
  preFront(solverKind());
  const EquationNumbering& map = equationNumbering();
  ASSERT_EQ(frontalPlanState(), kPlanFrontal);
  EXPECT_GT(map.largestFrontWidth, c.threads > 1 ? 300 : 0);
  std::vector<double> rhs(static_cast<std::size_t>(map.slotCount), 0.0);
  std::vector<double> frontal(rhs.size(), 0.0);
  solverState().rightHandSideCount = 1;
  gatherRightHandSide(rhs.data());
  int32_t bad = -1;
  assembleSystemMatrix(solverKind(), 0.0, &bad);
  EXPECT_EQ(bad, 0);
  frontalForwardElimination(1, rhs.data(), map.equationStatus.data(), 0);
  frontalBackSubstitution(1, frontal.data(), map.equationStatus.data(), 0);
  EXPECT_EQ(storedSolution(), frontal) << "the back pass hands its solution to the nodal records";

  ASSERT_EQ(frontal.size(), direct.size());
  double largest = 0.0;
  for (double v : direct) largest = std::max(largest, std::fabs(v));
  ASSERT_GT(largest, 0.0);
  double difference = 0.0;
  for (std::size_t s = 0; s < direct.size(); ++s) difference = std::max(difference, std::fabs(frontal[s] - direct[s]));
  EXPECT_LE(difference, 1e-10 * largest) << "largest displacement " << largest;
  RecordProperty("relative_difference", ::testing::PrintToString(difference / largest));
  // The beam bends: the tip deflection is of the size the beam solution says.
  EXPECT_GT(largest, 0.5 * examples::CantileverData{}.tipDeflection());

  closeSolverFiles();
  releaseThreadPool();
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"job.log"});
}

}  // namespace
}  // namespace vorbix::test
