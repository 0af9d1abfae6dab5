// The PCGLSS route through the real library built beside the programs: recorded problems solved
// through the call-backs from the record store and compared with a dense solution, the status
// handling, the kept factorisation, the log lines and the scratch files. (A library that cannot
// be used is the program's to report: the end-to-end tests of the direct solution.)

#include <filesystem>
#include <functional>
#include <map>

#include "core/fatal.h"
#include "core/store/fdb.h"
#include "equation_fixture.h"
#include "solver/equation_plan.h"
#include "solver/pcglss_binding.h"
#include "solver/pcglss_solution.h"
#include "solver/solution_memory.h"

namespace vorbix::test {
namespace {

// A plane truss of square bays (two unknowns per node, both equations), numbered from a first
// node; the left end is held, loads act on every free equation.
class TrussRun : public EquationRun {
 public:
  struct Bar {
    Ints nodes;
    Reals full;
  };

  void build(int32_t bays, int32_t first, bool nodeZero = false) {
    useLayout(2, 2, 4, {0, 1});
    first_ = first;
    bars_.clear();
    fixed_.clear();
    loads_.clear();
    nodes_ = 2 * (bays + 1);
    if (nodeZero) node(0);
    for (int32_t i = 0; i < nodes_; ++i) node(first + i, x(first + i), y(first + i));
    auto bar = [&](int32_t a, int32_t b, double ea) {
      const double dx = x(b) - x(a), dy = y(b) - y(a), length = std::hypot(dx, dy);
      const double t[4] = {dx / length, dy / length, -dx / length, -dy / length};
      Bar item{{a, b}, Reals(16)};
      for (int r = 0; r < 4; ++r)
        for (int q = 0; q < 4; ++q) item.full[static_cast<size_t>(r * 4 + q)] = ea / length * t[r] * t[q];
      bars_.push_back(item);
      element(static_cast<int32_t>(bars_.size()), 2, item.nodes, item.full);
    };
    for (int32_t i = 0; i <= bays; ++i) bar(bottom(i), top(i), 100.0);
    for (int32_t i = 0; i < bays; ++i) {
      bar(bottom(i), bottom(i + 1), 200.0);
      bar(top(i), top(i + 1), 200.0);
      bar(bottom(i), top(i + 1), 150.0);
    }
    for (auto [v, k] : {std::pair{bottom(0), 0}, std::pair{bottom(0), 1}, std::pair{top(0), 0}}) {
      fix(v, k);
      fixed_[{v, k}] = true;
    }
    setLoads(1.0);
  }
  void setLoads(double scale) {
    for (int32_t v = first_; v < first_ + nodes_; ++v) {
      for (int32_t k = 0; k < 2; ++k) {
        const double f = scale * ((k == 1 && y(v) == 1.0) ? -1.0 : 0.25 + 0.01 * v);
        load(v, k, f);
        loads_[{v, k}] = f;
      }
    }
  }

  // Dense solution over the equations of the truss, by (node, variable).
  std::map<std::pair<int32_t, int32_t>, double> denseSolution() const {
    std::vector<std::pair<int32_t, int32_t>> free;
    std::map<std::pair<int32_t, int32_t>, int32_t> index;
    for (int32_t v = first_; v < first_ + nodes_; ++v)
      for (int32_t k = 0; k < 2; ++k)
        if (!fixed_.count({v, k})) {
          index[{v, k}] = static_cast<int32_t>(free.size());
          free.push_back({v, k});
        }
    const auto m = static_cast<Eigen::Index>(free.size());
    Eigen::MatrixXd kff = Eigen::MatrixXd::Zero(m, m);
    Eigen::VectorXd f(m);
    for (Eigen::Index i = 0; i < m; ++i) f[i] = loads_.at(free[static_cast<size_t>(i)]);
    for (const Bar& b : bars_) {
      for (int r = 0; r < 4; ++r) {
        for (int q = 0; q < 4; ++q) {
          auto ri = index.find({b.nodes[static_cast<size_t>(r / 2)], r % 2});
          auto qi = index.find({b.nodes[static_cast<size_t>(q / 2)], q % 2});
          if (ri != index.end() && qi != index.end()) kff(ri->second, qi->second) += b.full[static_cast<size_t>(r * 4 + q)];
        }
      }
    }
    Eigen::VectorXd u = kff.ldlt().solve(f);
    std::map<std::pair<int32_t, int32_t>, double> solution;
    for (int32_t v = first_; v < first_ + nodes_; ++v)
      for (int32_t k = 0; k < 2; ++k) solution[{v, k}] = index.count({v, k}) ? u[index.at({v, k})] : 0.0;
    return solution;
  }
  // Compares the increments (database 255) and the current values (database 254, version 1,
  // which held `before` times the solution) with the dense solution.
  void expectSolution(double relative, double before = 0.0) const {
    const auto expected = denseSolution();
    double scale = 0.0;
    for (const auto& [key, u] : expected) scale = std::max(scale, std::fabs(u));
    for (const auto& [key, u] : expected) {
      EXPECT_NEAR(value(kDbNodeCorrection, 0, key.first, key.second), u, relative * scale) << "node " << key.first << " var " << key.second;
      EXPECT_NEAR(value(kDbNodeValues, 1, key.first, key.second), (1.0 + before) * u, relative * scale * (1.0 + before))
          << "node " << key.first << " var " << key.second;
    }
  }
  int32_t bottom(int32_t i) const { return first_ + 2 * i; }
  int32_t top(int32_t i) const { return first_ + 2 * i + 1; }
  double x(int32_t v) const { return static_cast<double>((v - first_) / 2); }
  double y(int32_t v) const { return static_cast<double>((v - first_) % 2); }

  int32_t first_ = 1;
  int32_t nodes_ = 0;
  std::vector<Bar> bars_;
  std::map<std::pair<int32_t, int32_t>, bool> fixed_;
  std::map<std::pair<int32_t, int32_t>, double> loads_;
};

TEST_F(TrussRun, DirectAndIterativeKindsGiveTheDenseSolution) {
  struct Case {
    KeywordCode word;
    int32_t first;
    bool nodeZero;
    double relative;
    const char* method;  // what the library's call log names
  };
  const Case cases[] = {
      {kKwDirect, 1, false, 1e-10, "direct: "},
      {kKwDirect, 3, false, 1e-10, "direct: "},
      {kKwDirect, 1, true, 1e-10, "direct: "},
      {kKwIterative, 1, false, 1e-8, "iterative: conjugate gradients"},
      {kKwIterative, 4, true, 1e-8, "iterative: conjugate gradients"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "word " << c.word << " first node " << c.first << " node 0 " << c.nodeZero);
    TearDown();
    SetUp();
    runControl().iterativeMethod = -kKwPcg;
    runControl().iterativeTolerance = 1e-14;
    env_.set("KIVO_DEBUG", "");
    build(6, c.first, c.nodeZero);
    useSolverWord(c.word);
    ASSERT_EQ(solveEquations(0, 1.0, 0), 0);
    expectSolution(c.relative);
    EXPECT_NE(readText(runState().scratchBase + ".clg").find(c.method), std::string::npos);
  }
}

TEST_F(TrussRun, DirectSolutionLogsItsLinesAndLeavesNoFiles) {
  build(3, 1);
  useSolverWord(kKwDirect);
  ASSERT_EQ(solveEquations(0, 1.0, 0), 0);
  EXPECT_TRUE(logged("Sparse Direct Solve: No of equations=18.\n"));
  EXPECT_TRUE(logged("Sparse solver maximum memory allocation limit = 2000 mbytes.\n"));
  EXPECT_TRUE(logged("Equation solution processing method: SPD Optimal\n"));
  EXPECT_EQ(pcglssOptions().preconditionerMode, PCGLSS_SELECT_DIRECT);
  EXPECT_TRUE(jobFiles().empty());
  // A second solution configures nothing again and logs no configuration line.
  window_.clear();
  ASSERT_EQ(solveEquations(0, 1.0, 0), 0);
  EXPECT_FALSE(logged("Sparse Direct Solve"));
  EXPECT_FALSE(logged("Equation solution processing method"));
  expectSolution(1e-10, 1.0);
  // A new numbering while the library is configured does not configure it again either.
  node(20);
  ASSERT_EQ(solveEquations(0, 1.0, 0), 0);
  EXPECT_EQ(equationNumbering().tableBuilds, 2);
  EXPECT_FALSE(logged("Sparse Direct Solve"));
  expectSolution(1e-10, 2.0);
  closeSolverFiles();
  EXPECT_TRUE(jobFiles().empty());
  EXPECT_FALSE(pcglssLibrary().loaded());
  EXPECT_EQ(equationNumbering().pcglssConfigured, 0);
}

TEST_F(TrussRun, ASecondRunStartsLikeTheFirst) {
  build(2, 1);
  useSolverWord(kKwDirect);
  ASSERT_EQ(solveEquations(0, 1.0, 0), 0);
  const std::string first = window_.text();
  resetEquationSolvers();
  EXPECT_FALSE(pcglssLibrary().loaded());
  EXPECT_EQ(equationNumbering().pcglssConfigured, 0);
  EXPECT_EQ(pcglssOptions().indefiniteAnswer, -1);
  EXPECT_EQ(solverKind(), kSolverFrontal);
  window_.clear();
  build(2, 1);
  frontalPlanState() = kPlanNone;
  useSolverWord(kKwDirect);
  ASSERT_EQ(solveEquations(0, 1.0, 0), 0);
  EXPECT_EQ(window_.text(), first);
  expectSolution(1e-10);
}

TEST_F(TrussRun, DebugSettingKeepsTheLibraryFilesOfASolution) {
  env_.set("KIVO_DEBUG", "");
  build(2, 1);
  useSolverWord(kKwDirect);
  ASSERT_EQ(solveEquations(0, 1.0, 0), 0);
  closeSolverFiles();
  EXPECT_EQ(jobFiles(), (std::vector<std::string>{"job083000.PCS", "job083000.clg"}));
}

TEST_F(TrussRun, IterativeKindLogsItsLine) {
  build(2, 1);
  runControl().iterativeMethod = -kKwPcg;
  useSolverWord(kKwIterative);
  ASSERT_EQ(solveEquations(0, 1.0, 0), 0);
  EXPECT_TRUE(logged("Sparse Iterative Solve: No of equations=14, ErrorNorm=1e-06"));
  EXPECT_TRUE(logged(", PCG Preconditioning.\n"));
  EXPECT_FALSE(logged(" (primal)"));
  EXPECT_EQ(pcglssOptions().preconditionerMode, PCGLSS_SELECT_PCG_DEFAULT);
  expectSolution(1e-4);
}

TEST_F(TrussRun, FailedSolutionsReportTheirStatusAndLeaveTheValues) {
  struct Case {
    const char* what;
    void (*spoil)(TrussRun&);
    int32_t status;
  };
  const Case cases[] = {
      {"matrix of another order",
       [](TrussRun& t) { t.element(2, 2, {1, 2}, Reals(36, 1.0)); }, PCGLSS_STATUS_INPUT_INCONSISTENT},
      {"value that is no number",
       [](TrussRun& t) {
         Reals full = t.bars_[0].full;
         full[0] = std::nan("");
         t.element(1, 2, t.bars_[0].nodes, full);
       },
       PCGLSS_STATUS_INPUT_INCONSISTENT},
      {"free bar alone",
       [](TrussRun& t) {
         for (int32_t e = 2; e <= static_cast<int32_t>(t.bars_.size()); ++e) mdbDeleteRecord(kDbSolverElement, e, 0);
         for (int32_t v = 1; v <= 2; ++v) mdbDeleteRecord(kDbNodeFixedFlags, v, 0);
       },
       PCGLSS_STATUS_SINGULAR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    build(2, 1);
    c.spoil(*this);
    useSolverWord(kKwDirect);
    EXPECT_EQ(solveEquations(0, 1.0, 0), c.status);
    if (c.status == PCGLSS_STATUS_SINGULAR) {
      // The singular matrix names where its pivot vanished.
      // The place is named: a node and, without names for the layout's values here, the number of
      // the node's equation variable.
      const std::string text = window_.text();
      const std::size_t at = text.find("Error! Solver Matrix singular or indefinite!! The pivot of node ");
      ASSERT_NE(at, std::string::npos) << text;
      EXPECT_NE(text.find(", variable ", at), std::string::npos) << text;
      EXPECT_NE(text.find(", vanished: nothing holds the model in that direction", at), std::string::npos) << text;
    } else {
      // The kind of failure and, on the same line, the library's reason.
      std::string kind = pcglssStatusMessage(c.status);
      kind.pop_back();
      const std::string text = window_.text();
      EXPECT_NE(text.find(kind + " The solver library says: "), std::string::npos) << text;
    }
    for (int32_t v = 1; v <= 6; ++v) {
      EXPECT_EQ(value(kDbNodeValues, 1, v, 0), 0.0);
      EXPECT_EQ(value(kDbNodeCorrection, 0, v, 1), 0.0);
    }
    EXPECT_TRUE(jobFiles().empty());
    // After a failure the processing method turns indefinite.
    int32_t flag = 0;
    pcglssMatrixIndefinite(&flag);
    EXPECT_EQ(flag, PCGLSS_MATRIX_INDEFINITE);
  }
}

TEST_F(TrussRun, InsufficientMemoryEndsTheIteration) {
  build(2, 1);
  useSolverWord(kKwDirect);
  preFront(solverKind());
  pcglssOptions().memoryLimit = 1e-9;
  EXPECT_THROW(solveEquations(0, 1.0, 0), ProcessError);
  // The library says what its factorisation needed: more than the limit it was given.
  EXPECT_TRUE(logged("Error! Out of memory: the equation solver needs "));
  EXPECT_TRUE(logged(" MB, more than the 0 MB the run has ("));
  EXPECT_TRUE(jobFiles().empty());
  EXPECT_EQ(solverState().rightHandSide, nullptr);
}

// The run's buffers and the store's pages go back to the system for a solution only when the run
// holds more than an eighth of the solver's memory limit (or the limit is not known).
TEST_F(TrussRun, RunMemoryIsGivenBackOnlyWhenItIsALargeShareOfTheLimit) {
  build(2, 1);
  useSolverWord(kKwDirect);
  preFront(solverKind());
  struct Case {
    double limitMB;
    bool wanted;
  };
  for (const Case& c : {Case{1e9, false}, Case{1.0, true}, Case{0.0, true}}) {
    pcglssOptions().memoryLimit = c.limitMB;
    EXPECT_EQ(runMemoryWantedForSolution(c.limitMB), c.wanted) << c.limitMB << " MB";
  }
  // A generous limit keeps the buffers, and the solution is the same.
  pcglssOptions().memoryLimit = 1e9;
  ASSERT_EQ(solveEquations(0, 1.0, 0), 0);
  expectSolution(1e-10);
}

// Element state records of 1 MB, nine to a page of the paged store (72 take 80 MB).
constexpr int32_t kStateWidth = 131072;

std::vector<double> stateRecord(int32_t e) {
  std::vector<double> values(static_cast<size_t>(kStateWidth));
  for (int32_t k = 0; k < kStateWidth; k += 4096) values[static_cast<size_t>(k)] = e + k * 1e-6;
  return values;
}

void writeStateRecords(int32_t count) {
  const int32_t states = kElementStateDatabase, version = 0, width = kStateWidth;
  fdbCreateDatabase(&states, &version, &width);
  for (int32_t e = 0; e < count; ++e) {
    std::vector<double> values = stateRecord(e);
    int32_t length = kStateWidth;
    fdbAccessRecord(kElementStateDatabase, e, nullptr, values.data(), &length, 0, kAccessWrite);
  }
}

void expectStateRecords(int32_t count) {
  for (int32_t e = 0; e < count; ++e) {
    std::vector<double> values(static_cast<size_t>(kStateWidth));
    int32_t length = 0;
    fdbAccessRecord(kElementStateDatabase, e, nullptr, values.data(), &length, 0, kAccessRead);
    ASSERT_EQ(values, stateRecord(e)) << e;
  }
}

// Where the store's pages leave memory while the library factorises (the run holds much of the
// solver's memory limit and the store more than 64 MB), the stiffness values go unsaved only
// after a solution that reads them for the last time before the next pass makes them anew. Where
// they may be read again (a factorisation kept for further solutions, an eigen solution at the
// step's end, the tripled solution, a stiffness the next pass does not form) they stay whole, and
// a solution after it reads them back from the scratch file and gives the same answer. Either
// way the element records of the store come back whole.
TEST_F(TrussRun, StiffnessPagesAreDiscardedOnlyAfterTheirLastRead) {
  struct Case {
    const char* name;
    std::function<void()> set;
    int32_t keepFactors;
    bool discarded;
  };
  const Case cases[] = {
      {"one solution", [] {}, 0, true},
      {"arc length keeps the factorisation", [] { arcLengthControl().active = 1; }, 1, false},
      {"inner solves keep the factorisation", [] { keepPcglssFactorisation(true); }, 1, false},
      {"eigen solution at the step's end", [] { runControl().eigenMode = 2; }, 0, false},
      {"tripled solution", [] { runControl().afemIteration1 = 1; }, 0, false},
      {"buckling stiffened", [] { runControl().bucklingStiffened = 1; }, 0, false},
      {"stiffness not formed by the next pass", [] { analysisLayout().stiffnessMatrixFlag = 0; }, 0, false},
  };
  constexpr int32_t kRecords = 72;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    env_.set("KIVO_MAXMEMORY", "200");  // the run holds more than an eighth of it
    build(3, 1);
    writeStateRecords(kRecords);
    useSolverWord(kKwDirect);
    c.set();
    ASSERT_EQ(solveEquations(0, 1.0, c.keepFactors), 0);
    expectSolution(1e-10);
    EXPECT_EQ(fdbDiscarded(kStiffnessValueDatabase, 0), c.discarded);
    EXPECT_EQ(residentFrameBytes(), 0);  // every page left memory
    keepPcglssFactorisation(false);
    arcLengthControl().active = 0;
    runControl() = RunControl{};
    analysisLayout().stiffnessMatrixFlag = 1;
    if (!c.discarded) {
      ASSERT_EQ(solveEquations(0, 1.0, 0), 0);
      expectSolution(1e-10, 1.0);
    }
    expectStateRecords(kRecords);
  }
}

// The store's pages are written on a thread of their own while the library would factorise; once
// awaited they are all out of memory and every record reads back whole. A store of 64 MB or less
// stays in memory and writes no file, and a scratch file that cannot take every page keeps the
// rest in memory without an error.
TEST_F(TrussRun, StorePagesLeaveBesideTheLibraryAndComeBackWhole) {
  struct Case {
    const char* name;
    int32_t records;
    int32_t fileSlots;
    bool leave;
  };
  for (const Case& c : {Case{"large store", 72, 409600, true}, Case{"store of 64 MB or less", 60, 409600, false},
                        Case{"scratch file of three pages", 72, 3, true}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    BufferMemoryConfig config;
    config.pageSlots = c.fileSlots;
    setBufferMemoryConfig(config);
    build(2, 1);
    writeStateRecords(c.records);
    const int64_t held = residentFrameBytes();
    EXPECT_EQ(releaseStorePagesForSolution(), c.leave);
    awaitStorePagesForSolution();
    awaitStorePagesForSolution();  // nothing more to wait for
    EXPECT_EQ(scratchFileOpen(), c.leave);
    EXPECT_EQ(residentFrameBytes(), !c.leave ? held : c.fileSlots == 3 ? held - 3 * bufferPageBytes() : 0);
    EXPECT_FALSE(fdbDiscarded(kStiffnessValueDatabase, 0));
    expectStateRecords(c.records);
    setBufferMemoryConfig(BufferMemoryConfig{});
  }
}

TEST_F(TrussRun, ArcLengthSolutionsShareOneFactorisation) {
  env_.set("KIVO_DEBUG", "");
  build(3, 1);
  useSolverWord(kKwDirect);
  arcLengthControl().active = 1;
  analysisLayout().stiffnessMatrixFlag = 1;
  ASSERT_EQ(solveEquations(0, 1.0, 1), 0);
  EXPECT_EQ(pcglssOptions().keptFactorisation, PCGLSS_STEP_FACTOR_KEEP);
  expectSolution(1e-10);
  // The second solution of the iteration reuses the factorisation with new loads.
  setLoads(2.0);
  analysisLayout().stiffnessMatrixFlag = 0;
  ASSERT_EQ(solveEquations(0, 1.0, 0), 0);
  EXPECT_EQ(pcglssOptions().keptFactorisation, 0);
  expectSolution(1e-10, 0.5);
  // A solution without arc length after a kept factorisation releases it first.
  analysisLayout().stiffnessMatrixFlag = 1;
  ASSERT_EQ(solveEquations(0, 1.0, 0), 0);
  arcLengthControl().active = 0;
  ASSERT_EQ(solveEquations(0, 1.0, 0), 0);
  EXPECT_EQ(pcglssOptions().keptFactorisation, 0);
  const std::string calls = readText(runState().scratchBase + ".clg");
  const size_t one = calls.find("multStepF 1");
  const size_t two = calls.find("multStepF 2");
  const size_t again = calls.find("multStepF 1", one + 1);
  const size_t zero = calls.find("multStepF 0");
  ASSERT_NE(one, std::string::npos);
  ASSERT_NE(two, std::string::npos);
  ASSERT_NE(again, std::string::npos);
  ASSERT_NE(zero, std::string::npos);
  EXPECT_LT(one, two);
  EXPECT_LT(two, again);
  EXPECT_LT(again, zero);
}

TEST_F(TrussRun, ModeOneSolutionNormIsScaledByTheFactor) {
  build(2, 1);
  useSolverWord(kKwDirect);
  analysisLayout().groupStart[kStartArcLength] = 2;
  ASSERT_EQ(solveEquations(kSolutionArcLengthCorrection, 0.5, 0), 0);
  double sum = 0.0;
  for (const auto& [key, u] : denseSolution()) sum += u * u;
  EXPECT_NEAR(solverState().solutionNorm, 0.5 * std::sqrt(sum), 1e-9 * std::sqrt(sum));
  EXPECT_EQ(solverState().solutionMode, kSolutionCorrection);
}

TEST_F(TrussRun, InputOutputModeStillGathersTheLoads) {
  env_.set("KIVO_IOMODE", "2");
  runState().solverIoMode = 2;
  build(2, 1);
  useSolverWord(kKwDirect);
  ASSERT_EQ(solveEquations(0, 1.0, 0), 0);
  expectSolution(1e-10);
}

TEST_F(EquationRun, EigenSolutionRunsThroughTheLibraryAndLeavesNoFiles) {
  useLayout(1, 1, 2, {0});
  for (int32_t v = 1; v <= 5; ++v) node(v, v);
  for (int32_t e = 1; e <= 4; ++e) {
    element(e, 2, {e, e + 1}, {3, -3, -3, 3});
    Reals mass = {0.5, 0.0, 0.0, 0.5};
    packElementMatrix(kSecondMatrixValueDatabase, kDbSecondMatrixIndex, e, 0, 4, mass.data(), words_);
  }
  fix(1, 0);
  analysisLayout().stageAnalysisType = -kKwModal;
  eigenSolutionFlag() = 1;
  subspaceIterationFlag() = 0;
  requestedModeCount() = 2;
  selectSolverKind();
  ASSERT_EQ(solverKind(), kSolverPcglssEigen);
  EXPECT_EQ(solveEquations(0, 1.0, 0), 0);
  eigenSolutionFlag() = 0;
  EXPECT_TRUE(logged("Sparse Lanczos eigen solver: No of equations=6, ErrorNorm=1e-06\n"));
  EXPECT_EQ(solverState().rightHandSideCount, 4);
  EXPECT_TRUE(jobFiles().empty());
}

}  // namespace
}  // namespace vorbix::test
