// Solver kinds and the routes of the run-control table, the equation numbering (slots, status, rebuild
// triggers), the gathering of the right-hand side and the solver scratch files.

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "equation_fixture.h"
#include "solver/amg_solution.h"
#include "solver/analysis_stages.h"
#include "solver/equation_plan.h"
#include "solver/frontal_routes.h"
#include "solver/pcglss_solution.h"
#include "solver/run_control_hooks.h"
#include "solver/solver_hooks.h"

namespace vorbix::test {
namespace {

TEST(SolverWords, MapToTheirKeywordsWithoutRegardToCase) {
  struct Case {
    const wchar_t* word;
    KeywordCode keyword;
  };
  const Case cases[] = {
      {L"solver_direct", kKwDirect},      {L"SOLVER_SPARSE_ITERATIVE", kKwIterative}, {L"SOLVER_FRONTAL", kKwFrontal},
      {L"Solver_Iterative", kKwEbeIterative}, {L"solver_gpu", kKwGPU},            {L"solver_amg", kKwDirect},
      {L"", kKwDirect},                   {nullptr, kKwDirect},
  };
  for (const Case& c : cases) EXPECT_EQ(solverWordCode(c.word), -c.keyword) << (c.word ? "word" : "null");
}

class SolverKindTest : public EquationRun {};

TEST_F(SolverKindTest, KindFollowsStageTypeEigenFlagAndSolverOption) {
  useLayout(3, 3, 3, {0, 1, 2});
  struct Case {
    KeywordCode stage;
    int32_t eigen;
    int32_t subspace;
    KeywordCode option;  // 0: no option record
    int32_t kind;
  };
  const Case cases[] = {
      {kKwStatic, 0, 0, kKwDirect, kSolverPcglssDirect},
      {kKwStatic, 0, 0, kKwIterative, kSolverPcglssIterative},
      {kKwStatic, 0, 0, kKwFrontal, kSolverAmg},
      {kKwStatic, 0, 0, kKwEbeIterative, kSolverAmgElementByElement},
      {kKwStatic, 0, 0, kKwGPU, kSolverAmgGpu},
      {kKwStatic, 0, 0, kKwAMG, kSolverFrontal},
      {kKwStatic, 0, 0, 0, kSolverAmg},
      {kKwModal, 1, 1, kKwDirect, kSolverFrontal},
      {kKwModal, 1, 0, kKwDirect, kSolverPcglssEigen},
      {kKwFrequencydomain, 0, 0, kKwDirect, kSolverSpoolesComplex},
      {kKwFrequencydomain, 1, 0, kKwDirect, kSolverSpoolesComplex},
  };
  for (const Case& c : cases) {
    mdbClearDatabase(kDbSolverOption, 0);
    analysisLayout().stageAnalysisType = -c.stage;
    eigenSolutionFlag() = c.eigen;
    subspaceIterationFlag() = c.subspace;
    if (c.option != 0) {
      useSolverWord(c.option);
    } else {
      selectSolverKind();
    }
    EXPECT_EQ(solverKind(), c.kind) << "stage " << c.stage << " eigen " << c.eigen << " option " << c.option;
  }
  eigenSolutionFlag() = 0;
}

TEST_F(SolverKindTest, ModelWordsGiveTheDefaultAndTheMultigridKind) {
  useLayout(3, 3, 3, {0, 1, 2});
  int32_t option = solverWordCode(L"SOLVER_FRONTAL"), count = 1;
  mdbAccessRecord(kDbSolverOption, 0, &option, nullptr, &count, 0, kAccessWrite);
  selectSolverKind();
  EXPECT_EQ(solverKind(), kSolverAmg);
  option = solverWordCode(L"solver_unknown");
  mdbAccessRecord(kDbSolverOption, 0, &option, nullptr, &count, 0, kAccessWrite);
  selectSolverKind();
  EXPECT_EQ(solverKind(), kSolverPcglssDirect);
}

// A route in the place of a built-in one: it records what the dispatch hands it.
class RecordingRoute final : public SolverRoute {
 public:
  RecordingRoute(std::vector<std::string>& calls, int32_t slot) : calls_(calls), slot_(slot) {}
  void prepare(int32_t kind) override { record("prepare", kind, false); }
  void assemble(const RouteSolution& s) override { record("assemble", s.kind, s.eigen); }
  int32_t solve(const RouteSolution& s) override {
    record("solve", s.kind, s.eigen);
    return 0;
  }
  void reset() override { calls_.push_back("reset"); }

 private:
  void record(const char* call, int32_t kind, bool eigen) {
    calls_.push_back("route " + std::to_string(slot_) + " " + call + " kind " + std::to_string(kind) +
                     (eigen ? " eigen" : ""));
  }
  std::vector<std::string>& calls_;
  int32_t slot_;
};

// A recording route in the place of every kind's route while it lives.
class RecordingRoutes {
 public:
  RecordingRoutes() : builtIn_(runControlHooks().routes) {
    for (int32_t kind = 0; kind < kSolverKindCount; ++kind) {
      routes_.push_back(std::make_unique<RecordingRoute>(calls, kind));
      runControlHooks().routes[static_cast<std::size_t>(kind)] = routes_.back().get();
    }
  }
  RecordingRoutes(const RecordingRoutes&) = delete;
  RecordingRoutes& operator=(const RecordingRoutes&) = delete;
  ~RecordingRoutes() { runControlHooks().routes = builtIn_; }
  std::vector<std::string> calls;

 private:
  std::array<SolverRoute*, kSolverKindCount> builtIn_;
  std::vector<std::unique_ptr<RecordingRoute>> routes_;
};

TEST_F(SolverKindTest, EachSolutionGoesToTheRouteOfItsKindWithTheKind) {
  useLayout(1, 1, 1, {0});
  for (int32_t v = 1; v <= 3; ++v) {
    node(v, v);
    const double mass = 2.0;
    mdbWriteRealRecord(kDbNodeLumpedInertia, v, &mass, 1);
  }
  element(1, 2, {1, 2}, {});
  element(2, 2, {2, 3}, {});
  struct Case {
    int32_t kind;
    int32_t eigen;
    int32_t subspace;
    int32_t route;  // the kind whose route takes the solution
  };
  const Case cases[] = {
      {kSolverFrontal, 0, 0, kSolverFrontal},
      {kSolverAmg, 0, 0, kSolverAmg},
      {kSolverPcglssIterative, 0, 0, kSolverPcglssIterative},
      {kSolverPcglssDirect, 0, 0, kSolverPcglssDirect},
      // A linear solution under the Lanczos kind goes to the multigrid route.
      {kSolverPcglssEigen, 0, 0, kSolverAmg},
      {kSolverSpoolesComplex, 0, 0, kSolverSpoolesComplex},
      {kSolverSpoolesIterative, 0, 0, kSolverSpoolesIterative},
      {kSolverAmgElementByElement, 0, 0, kSolverAmgElementByElement},
      {kSolverAmgGpu, 0, 0, kSolverAmgGpu},
      // Eigen solutions: the subspace iteration on the frontal route, else the Lanczos solution.
      {kSolverFrontal, 1, 1, kSolverFrontal},
      {kSolverPcglssEigen, 1, 0, kSolverPcglssEigen},
  };
  RecordingRoutes routes;
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " eigen " + std::to_string(c.eigen));
    routes.calls.clear();
    eigenSolutionFlag() = c.eigen;
    subspaceIterationFlag() = c.subspace;
    solverKind() = c.kind;
    EXPECT_EQ(solveEquations(0, 1.0, 0), 0);
    const std::string tail = " kind " + std::to_string(c.kind) + (c.eigen != 0 ? " eigen" : "");
    const std::string route = "route " + std::to_string(c.route);
    EXPECT_EQ(routes.calls, (std::vector<std::string>{route + " assemble" + tail, route + " solve" + tail}));
  }
  eigenSolutionFlag() = 0;
  // The element pass's set-up, as the solver's installer puts it in, goes to the route of the
  // current kind.
  installSolverHooks();
  routes.calls.clear();
  solverKind() = kSolverAmgGpu;
  setupAmgSolver();
  EXPECT_EQ(routes.calls, std::vector<std::string>{"route 8 prepare kind 8"});
}

TEST_F(SolverKindTest, TableHoldsTheBuiltInRoutesOnceNoneIsInstalled) {
  {
    RecordingRoutes routes;
    EXPECT_NE(&solverRoute(kSolverAmg), &amgRoute());
  }
  const SolverRoute* expected[] = {&frontalRoute(), &amgRoute(),     &pcglssRoute(), &pcglssRoute(), &pcglssRoute(),
                                   &spoolesRoute(), &spoolesRoute(), &amgRoute(),    &amgRoute()};
  for (int32_t kind = 0; kind < kSolverKindCount; ++kind) EXPECT_EQ(&solverRoute(kind), expected[kind]) << kind;
  EXPECT_EQ(&solverRoute(-1), &amgRoute());
  EXPECT_EQ(&solverRoute(kSolverKindCount), &amgRoute());
}

// Nodes 1 to 10 with three equations each on the multigrid kind (no library involved).
class NumberingTest : public EquationRun {
 protected:
  void SetUp() override {
    EquationRun::SetUp();
    useLayout(3, 4, 6, {1, 2, 3});
    for (int32_t v = 1; v <= 10; ++v) node(v, v);
    for (int32_t e = 1; e <= 9; ++e) element(e, 2, {e, e + 1}, {});
    useSolverWord(kKwFrontal);
  }
  static std::vector<int32_t> statusOfNode(int32_t v) {
    const EquationNumbering& map = equationNumbering();
    const size_t base = static_cast<size_t>(v - map.firstNode) * 3;
    return {map.equationStatus.begin() + static_cast<std::ptrdiff_t>(base),
            map.equationStatus.begin() + static_cast<std::ptrdiff_t>(base + 3)};
  }
};

TEST_F(NumberingTest, SlotsStatusAndLastAppearances) {
  mdbDeleteRecord(kDbNode, 5, 0);  // a gap inside the range
  fix(2, 1);                        // unknown 1 is equation 0
  fix(3, 0);                        // unknown 0 is no equation
  Ints constrained(7, -kKwOff);
  constrained[3] = -kKwOn;
  int32_t count = 7;
  mdbAccessRecord(kDbConstraintFlags, 4, constrained.data(), nullptr, &count, 1, kAccessWrite);
  preFront(solverKind());
  const EquationNumbering& map = equationNumbering();
  EXPECT_EQ(map.firstNode, 1);
  EXPECT_EQ(map.pastLastNode, 11);
  EXPECT_EQ(map.slotCount, 33);
  EXPECT_EQ(map.elementCount, 10);
  EXPECT_EQ(frontalPlanState(), kPlanLibraryTables);
  EXPECT_EQ(equationDofMap().directAmgAssembly, 1);
  EXPECT_EQ(statusOfNode(1), (Ints{0, 0, 0}));
  EXPECT_EQ(statusOfNode(2), (Ints{1, 0, 0}));
  EXPECT_EQ(statusOfNode(3), (Ints{0, 0, 0}));
  EXPECT_EQ(statusOfNode(4), (Ints{0, 0, 1}));
  EXPECT_EQ(statusOfNode(5), (Ints{-1, -1, -1}));
  EXPECT_EQ((Ints{map.equationStatus.begin() + 30, map.equationStatus.end()}), (Ints{-1, -1, -1}));
  EXPECT_EQ(map.freeEquationCount, 30 - 3 - 2);
  // Row 0 is the missing element; node v appears last in element v (node 10 in element 9).
  EXPECT_EQ(map.elementNodeCounts[0], 0);
  EXPECT_EQ(map.elementRow(0)[0], -1);
  EXPECT_EQ((Ints{map.elementRow(1)[0], map.elementRow(1)[1]}), (Ints{-1, 2}));
  EXPECT_EQ((Ints{map.elementRow(9)[0], map.elementRow(9)[1]}), (Ints{-9, -10}));
}

TEST_F(NumberingTest, OnlyWhatChangedIsRebuilt) {
  EquationNumbering& map = equationNumbering();
  struct Step {
    const char* what;
    void (*change)(NumberingTest&);
    int64_t tables;
    int64_t statuses;
  };
  const Step steps[] = {
      {"first solution", [](NumberingTest&) {}, 1, 1},
      {"nothing changed", [](NumberingTest&) {}, 1, 1},
      {"a fixed flag changed", [](NumberingTest&) { fix(4, 2), equationDofMap().renumberFlag = 1; }, 1, 2},
      {"an element added (direct-assembly kind)",
       [](NumberingTest& t) { t.element(10, 2, {10, 1}, {}); }, 1, 2},
      {"a node added", [](NumberingTest& t) { t.node(11, 11); }, 2, 3},
      {"the plan cleared", [](NumberingTest&) { frontalPlanState() = kPlanNone; }, 3, 4},
      {"subspace eigen solution after a library plan",
       [](NumberingTest&) {
         eigenSolutionFlag() = 1;
         subspaceIterationFlag() = 1;
         selectSolverKind();
       },
       4, 5},
  };
  for (const Step& s : steps) {
    s.change(*this);
    preFront(solverKind());
    EXPECT_EQ(map.tableBuilds, s.tables) << s.what;
    EXPECT_EQ(map.statusBuilds, s.statuses) << s.what;
    EXPECT_EQ(equationDofMap().renumberFlag, 0) << s.what;
  }
  EXPECT_EQ(frontalPlanState(), kPlanFrontal);
  eigenSolutionFlag() = 0;
}

TEST_F(NumberingTest, ContactChangesRebuildOnlyTheNonDirectAssemblyKinds) {
  preFront(solverKind());
  EquationNumbering& map = equationNumbering();
  map.contactChangeCounter = 1;
  preFront(solverKind());
  EXPECT_EQ(map.tableBuilds, 1);
  subspaceIterationFlag() = 0;
  mdbClearDatabase(kDbSolverOption, 0);
  int32_t option = -kKwAMG, count = 1;  // a keyword outside the table: the own frontal solver
  mdbAccessRecord(kDbSolverOption, 0, &option, nullptr, &count, 0, kAccessWrite);
  selectSolverKind();
  ASSERT_EQ(solverKind(), kSolverFrontal);
  preFront(solverKind());
  EXPECT_EQ(map.tableBuilds, 2);
  EXPECT_EQ(frontalPlanState(), kPlanFrontal);
}

TEST_F(NumberingTest, LowestNodeSetsTheFirstSlot) {
  mdbDeleteRecord(kDbNode, 1, 0);
  mdbDeleteRecord(kDbNode, 2, 0);
  mdbDeleteRecord(kDbSolverElement, 1, 0);
  mdbDeleteRecord(kDbSolverElement, 2, 0);
  preFront(solverKind());
  EXPECT_EQ(equationNumbering().firstNode, 3);
  EXPECT_EQ(equationNumbering().slotCount, 33);
  EXPECT_EQ(statusOfNode(3), (Ints{0, 0, 0}));
  node(0);
  frontalPlanState() = kPlanNone;
  preFront(solverKind());
  EXPECT_EQ(equationNumbering().firstNode, 0);
}

TEST_F(NumberingTest, NodeZeroInAnElementStopsTheRun) {
  node(0);
  element(3, 2, {0, 4}, {});
  EXPECT_THROW(preFront(solverKind()), ProcessError);
  EXPECT_TRUE(logged("Error! Node number 0 in element 3 is not supported by the equation solvers\n"));
}

TEST_F(NumberingTest, NodeBeyondTheMeshStopsTheRun) {
  element(3, 2, {3, 42}, {});
  EXPECT_THROW(preFront(solverKind()), ProcessError);
  EXPECT_TRUE(logged("Error! Element 3 refers to node 42, which is not in the mesh\n"));
}

TEST_F(NumberingTest, TieListsReplaceTheElementLists) {
  // Without ties the tie list is not read.
  Ints tied = {3, 1, 2, 7};
  int32_t count = 4;
  mdbAccessRecord(kDbElementExtendedNodes, 1, tied.data(), nullptr, &count, 1, kAccessWrite);
  preFront(solverKind());
  EXPECT_EQ(equationNumbering().elementNodeCounts[1], 2);
}

TEST_F(NumberingTest, RightHandSideTakesFreeLoadsOnly) {
  AnalysisLayout& a = analysisLayout();
  a.groupStart[kStartArcLength] = 0;
  fix(2, 1);
  Ints constrained(7, -kKwOff);
  constrained[3] = -kKwOn;
  int32_t count = 7;
  mdbAccessRecord(kDbConstraintFlags, 4, constrained.data(), nullptr, &count, 1, kAccessWrite);
  for (int32_t v = 1; v <= 10; ++v)
    for (int32_t p = 0; p < 4; ++p) load(v, p, 10.0 * v + p);
  mdbDeleteRecord(kDbNode, 5, 0);
  preFront(solverKind());
  std::vector<double> rhs(33, 99.0);
  solverState().solutionMode = kSolutionCorrection;
  gatherRightHandSide(rhs.data());
  EXPECT_EQ((Reals{rhs[0], rhs[1], rhs[2]}), (Reals{11, 12, 13}));
  EXPECT_EQ((Reals{rhs[3], rhs[4], rhs[5]}), (Reals{0, 22, 23}));
  EXPECT_EQ((Reals{rhs[9], rhs[10], rhs[11]}), (Reals{41, 42, 0}));
  EXPECT_EQ((Reals{rhs[12], rhs[13], rhs[14]}), (Reals{0, 0, 0}));
  EXPECT_EQ((Reals{rhs[30], rhs[31], rhs[32]}), (Reals{0, 0, 0}));
  // The reference solution of the arc-length control reads the block from its start.
  solverState().solutionMode = kSolutionArcLengthReference;
  gatherRightHandSide(rhs.data());
  EXPECT_EQ((Reals{rhs[0], rhs[1], rhs[2]}), (Reals{10, 11, 12}));
  solverState().solutionMode = kSolutionCorrection;
}

TEST_F(SolverKindTest, EigenSolutionsUseASubspaceOfVectors) {
  struct Case {
    int32_t modes;
    int32_t nodes;
    int32_t vectors;
  };
  const Case cases[] = {{3, 100, 6}, {20, 100, 28}, {3, 2, 2}};
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    useLayout(1, 1, 1, {0});
    for (int32_t v = 0; v < c.nodes; ++v) node(v);
    eigenSolutionFlag() = 1;
    subspaceIterationFlag() = 1;
    requestedModeCount() = c.modes;
    selectSolverKind();
    EXPECT_THROW(solveEquations(0, 1.0, 0), ProcessError);  // the subspace route is not built here
    EXPECT_EQ(solverState().rightHandSideCount, c.vectors) << c.modes << " modes, " << c.nodes << " slots";
  }
  eigenSolutionFlag() = 0;
}

// ---- Scratch files ----

class ScratchFileTest : public EquationRun {};

TEST_F(ScratchFileTest, ClosingDeletesWhatWasMadeAndResetsTheNumbering) {
  useLayout(1, 1, 1, {0});
  for (SolverScratchFile f : {SolverScratchFile::T3, SolverScratchFile::T5, SolverScratchFile::T11}) {
    ASSERT_GE(openSolverScratchFile(f), 0);
  }
  closeSolverScratchFile(SolverScratchFile::T5);  // closed early, still deleted
  EXPECT_EQ(jobFiles(), (std::vector<std::string>{"job.t11", "job.t3", "job.t5"}));
  const std::filesystem::perms mode = std::filesystem::status(dir_.file("job.t3")).permissions();
  EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  frontalPlanState() = kPlanFrontal;
  equationNumbering().contactChangeCounter = 2;
  equationDofMap().renumberFlag = 1;
  closeSolverFiles();
  EXPECT_TRUE(jobFiles().empty());
  EXPECT_EQ(frontalPlanState(), kPlanNone);
  EXPECT_EQ(equationNumbering().contactChangeCounter, 0);
  EXPECT_EQ(equationDofMap().renumberFlag, 0);
  EXPECT_EQ(solverScratchDescriptor(SolverScratchFile::T3), -1);
  // A pivot-row file of an earlier run is deleted although this run never opened it.
  std::ofstream(dir_.file("job.t8")) << "old";
  closeSolverFiles();
  EXPECT_TRUE(jobFiles().empty());
}

TEST_F(ScratchFileTest, DebugSettingKeepsTheLibraryFiles) {
  struct Case {
    const char* value;  // null: unset
    bool kept;
  };
  const Case cases[] = {{nullptr, false}, {"", true}, {"0", true}, {"1", true}, {"-1", false}, {"x", true}};
  for (const Case& c : cases) {
    for (const char* extension : {".PCS", ".PCE", ".clg"}) std::ofstream(runState().scratchBase + extension) << "x";
    if (c.value != nullptr) {
      env_.set("KIVO_DEBUG", c.value);
    } else {
      env_.unset("KIVO_DEBUG");
    }
    deleteJobScratchFiles();
    EXPECT_EQ(jobFiles().size(), c.kept ? 3u : 0u) << (c.value ? c.value : "<unset>");
    for (const char* extension : {".PCS", ".PCE", ".clg"}) std::filesystem::remove(runState().scratchBase + extension);
  }
}

}  // namespace
}  // namespace vorbix::test
