// The PCGLSS library loaded as the solver program loads it, fed recorded call-back problems and
// compared with dense solutions computed here.

#include <sys/stat.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/pcglss/pcglss_loader.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "tests/libs/pcglss_fake_problem.h"

namespace vorbix::test {
namespace {

// Dense solution of the same problem: K_ff u_f = f_f - K_fc u_c over the DOFs the elements name.
std::vector<double> denseSolution(const FakeProblem& p) {
  const int64_t count = p.dofCount();
  const int32_t n = p.dofPerNode;
  Eigen::MatrixXd k = Eigen::MatrixXd::Zero(count, count);
  std::vector<bool> named(static_cast<size_t>(count), false);
  for (const FakeElement& el : p.elements) {
    const int32_t order = static_cast<int32_t>(std::max<size_t>(el.nodes.size(), 1)) * n;
    auto global = [&](int32_t r) { return p.dofNumber(el.nodes[static_cast<size_t>(r / n)], r % n) - 1; };
    for (int32_t r = 0; r < order; ++r) {
      named[static_cast<size_t>(global(r))] = true;
      for (int32_t c = 0; c < order; ++c) k(global(r), global(c)) += el.full[static_cast<size_t>(r * order + c)];
    }
  }
  auto variable = [&](int32_t code) {
    return static_cast<int32_t>(std::find(p.codes.begin(), p.codes.end(), code) - p.codes.begin());
  };
  std::vector<double> u(static_cast<size_t>(count), 0.0);
  std::vector<bool> fixed(static_cast<size_t>(count), false);
  for (const FakeItem& f : p.fixed) {
    int32_t g = p.dofNumber(f.node, variable(f.code)) - 1;
    fixed[static_cast<size_t>(g)] = true;
    u[static_cast<size_t>(g)] = f.value;
  }
  Eigen::VectorXd load = Eigen::VectorXd::Zero(count);
  for (const FakeItem& f : p.loads) load[p.dofNumber(f.node, variable(f.code)) - 1] += f.value;
  std::vector<int64_t> free;
  for (int64_t g = 0; g < count; ++g)
    if (named[static_cast<size_t>(g)] && !fixed[static_cast<size_t>(g)]) free.push_back(g);
  const auto m = static_cast<Eigen::Index>(free.size());
  Eigen::MatrixXd kff(m, m);
  Eigen::VectorXd rhs(m);
  for (Eigen::Index i = 0; i < m; ++i) {
    rhs[i] = load[free[static_cast<size_t>(i)]];
    for (int64_t g = 0; g < count; ++g)
      if (fixed[static_cast<size_t>(g)]) rhs[i] -= k(free[static_cast<size_t>(i)], g) * u[static_cast<size_t>(g)];
    for (Eigen::Index j = 0; j < m; ++j) kff(i, j) = k(free[static_cast<size_t>(i)], free[static_cast<size_t>(j)]);
  }
  Eigen::VectorXd x = kff.fullPivLu().solve(rhs);
  for (Eigen::Index i = 0; i < m; ++i) u[static_cast<size_t>(free[static_cast<size_t>(i)])] = x[i];
  return u;
}

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected, double relative) {
  double scale = 0.0;
  for (double v : expected) scale = std::max(scale, std::fabs(v));
  ASSERT_GE(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], relative * scale + 1e-300) << "at DOF " << i + 1;
  }
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

// Registers the fake problem's call-backs in the order and layout the solver program uses.
void registerFakeCallbacks(const PcglssEntryPoints& e) {
  e.initFuncPtrs(fake::iterationPoll, fake::iterationMonitor, fake::speedupOptions, fake::noop, fake::noop,
                 fake::memoryLimit);
  e.initFuncPtrs1(fake::preconditionerSelector, fake::threadCount, fake::noop, fake::noop, fake::matrixIndefinite,
                  fake::noop, fake::noop, fake::noop);
  e.initInterfaceFuncPtrs(fake::elementInfo, fake::elementMatrix, fake::fixedDof, fake::nodalForce, fake::zeroCounts,
                          fake::zero, fake::zeroCounts, fake::zero, fake::jobName, fake::keepErrorMessage, fake::dropMessage,
                          fake::dummyValue, nullptr, nullptr, fake::zero, nullptr, nullptr, fake::zeroPivot, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, fake::multiplyMode,
                          fake::materialCount, fake::nextMaterial, fake::noop);
  e.initFuncPtrs2(fake::noop, fake::noop, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  e.initInterfaceFuncPtrs2(fake::eigenParameters, fake::elementMass, fake::nextDensity, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// One call as the solver program makes it; the solution vector is (nNodes + 1) x n doubles.
int32_t callLibrary(const PcglssEntryPoints& e, FakeProblem& p, int32_t step, std::vector<double>& u,
                    double threshold = 1e-12, int32_t analysis = PCGLSS_ANALYSIS_LINEAR) {
  gFake = &p;
  int32_t nNodes = p.nNodes, nElems = static_cast<int32_t>(p.elements.size()), n = p.dofPerNode;
  std::vector<int32_t> codes = p.codes;
  double multiplier = -1.0;
  int32_t guess = 0, norot = 1, status = -12345;
  u.assign(static_cast<size_t>(nNodes + 1) * static_cast<size_t>(n), 0.0);
  std::vector<double> x(static_cast<size_t>(nNodes), 0.0), y = x, z = x;
  e.pcglssViaFuncs(&nNodes, &nElems, &n, codes.data(), &threshold, &multiplier, &step, &analysis, &guess, u.data(),
                   x.data(), y.data(), z.data(), nullptr, nullptr, nullptr, &norot, &status);
  return status;
}

class PcglssLibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library_ = new PcglssLibrary;
    ASSERT_TRUE(library_->open(PCGLSS_TEST_LIBRARY)) << ::dlerror();
    ASSERT_EQ(library_->bind(), nullptr);
    registerFakeCallbacks(library_->entries());
  }
  static void TearDownTestSuite() {
    delete library_;
    library_ = nullptr;
  }
  void TearDown() override {
    release();
    gFake = nullptr;
  }

  std::string base() const { return dir_.file("job123456"); }

  int32_t call(FakeProblem& p, int32_t step, std::vector<double>& u, double threshold = 1e-12,
               int32_t analysis = PCGLSS_ANALYSIS_LINEAR) {
    if (p.job.empty()) p.job = base();
    return callLibrary(library_->entries(), p, step, u, threshold, analysis);
  }
  int32_t release() {
    int32_t step = PCGLSS_STEP_RELEASE, zero = 0, analysis = 0, status = -12345;
    double threshold = 0.0, multiplier = -1.0;
    library_->entries().pcglssViaFuncs(&zero, &zero, &zero, nullptr, &threshold, &multiplier, &step, &analysis, &zero,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &zero, &status);
    return status;
  }

  static PcglssLibrary* library_;
  TempDir dir_;
};

PcglssLibrary* PcglssLibraryTest::library_ = nullptr;

struct SolveCase {
  const char* name;
  std::function<FakeProblem()> build;
  int32_t selector;
  int32_t indefinite;
  double tolerance;
};

class PcglssSolveTest : public PcglssLibraryTest, public ::testing::WithParamInterface<SolveCase> {};

TEST_P(PcglssSolveTest, MatchesDenseSolution) {
  FakeProblem p = GetParam().build();
  p.selector = GetParam().selector;
  p.indefinite = GetParam().indefinite;
  std::vector<double> u;
  ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, u), PCGLSS_STATUS_OK);
  expectNear(u, denseSolution(p), GetParam().tolerance);
  EXPECT_EQ(u.back(), 0.0) << "the extra node block stays untouched";
}

FakeProblem withPrescribedValue() {
  FakeProblem p = trussProblem(4);
  p.zeroFixedInElements = false;
  p.fixed[0].value = 0.01;
  return p;
}

FakeProblem withUnusedNode() {
  FakeProblem p = barProblem(5, 3.0, 1.0);
  p.nNodes += 2;  // nodes 7 and 8 lie in no element; a load on node 7 is dropped
  p.loads.push_back({7, 1, 5.0});
  return p;
}

// DOF lists that do not follow the nodes the element information names: the entries outside the
// structure built from the element-node table still count.
FakeProblem withDofsBeyondTheElementNodes() {
  FakeProblem p = laplacianProblem(16);
  p.infoNodeShift = 5;
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    Problems, PcglssSolveTest,
    ::testing::Values(
        SolveCase{"BarDirect", [] { return barProblem(10, 2.0, 3.0); }, PCGLSS_SELECT_DIRECT, 0, 1e-12},
        SolveCase{"BarPcg", [] { return barProblem(10, 2.0, 3.0); }, PCGLSS_SELECT_PCG_DEFAULT, 0, 1e-9},
        SolveCase{"LaplacianDirect", [] { return laplacianProblem(16); }, PCGLSS_SELECT_DIRECT, 0, 1e-12},
        SolveCase{"LaplacianDirectLdlt", [] { return laplacianProblem(16); }, PCGLSS_SELECT_DIRECT, 1, 1e-12},
        SolveCase{"LaplacianPcgIncompleteCholesky", [] { return laplacianProblem(16); }, PCGLSS_SELECT_PCG, 0, 1e-9},
        SolveCase{"LaplacianPcgDiagonal", [] { return laplacianProblem(16); }, PCGLSS_SELECT_PCG_DIAGONAL, 0, 1e-9},
        SolveCase{"TrussDirect", [] { return trussProblem(6); }, PCGLSS_SELECT_DIRECT, 0, 1e-11},
        SolveCase{"TrussPcg", [] { return trussProblem(6); }, PCGLSS_SELECT_PCG_DEFAULT, 0, 1e-7},
        SolveCase{"PrescribedValueDirect", withPrescribedValue, PCGLSS_SELECT_DIRECT, 0, 1e-11},
        SolveCase{"PrescribedValuePcg", withPrescribedValue, PCGLSS_SELECT_PCG, 0, 1e-7},
        SolveCase{"UnusedNodesDirect", withUnusedNode, PCGLSS_SELECT_DIRECT, 0, 1e-12},
        SolveCase{"DofsBeyondElementNodesDirect", withDofsBeyondTheElementNodes, PCGLSS_SELECT_DIRECT, 0, 1e-12},
        SolveCase{"DofsBeyondElementNodesPcg", withDofsBeyondTheElementNodes, PCGLSS_SELECT_PCG, 0, 1e-9}),
    [](const ::testing::TestParamInfo<SolveCase>& param) { return std::string(param.param.name); });

TEST_F(PcglssLibraryTest, BarTipDisplacementIsLoadOverStiffness) {
  // u(node v) = F (v - 1) / k for springs of stiffness k in series.
  FakeProblem p = barProblem(8, 4.0, 2.0);
  std::vector<double> u;
  ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, u), PCGLSS_STATUS_OK);
  for (int32_t v = 1; v <= p.nNodes; ++v) EXPECT_NEAR(u[static_cast<size_t>(v - 1)], 2.0 * (v - 1) / 4.0, 1e-13);
}

TEST_F(PcglssLibraryTest, IndefiniteMatrixFallsBackToLdlt) {
  FakeProblem p;
  p.nNodes = 2;
  p.codes = {1};
  p.elements = {{{1, 2}, {1.0, 2.0, 2.0, 1.0}}};  // eigenvalues 3 and -1
  p.loads = {{1, 1, 1.0}, {2, 1, 0.0}};
  std::vector<double> u;
  ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, u), PCGLSS_STATUS_OK);
  EXPECT_NEAR(u[0], -1.0 / 3.0, 1e-14);
  EXPECT_NEAR(u[1], 2.0 / 3.0, 1e-14);
  EXPECT_NE(readFile(base() + ".clg").find("LL' met a non-positive pivot"), std::string::npos);

  // Conjugate gradients refuse a negative diagonal.
  p.elements = {{{1, 2}, {1.0, 2.0, 2.0, -1.0}}};
  p.selector = PCGLSS_SELECT_PCG_DEFAULT;
  EXPECT_EQ(call(p, PCGLSS_STEP_SOLVE, u), PCGLSS_STATUS_NEGATIVE_DIAGONAL);
  EXPECT_NE(readFile(base() + ".PCE").find("(node 2, variable 1)"), std::string::npos);
}

TEST_F(PcglssLibraryTest, SingularMatrixGivesStatus9) {
  struct Case {
    const char* name;
    int32_t selector;
    int32_t indefinite;
    bool floating;  // no support at all, else a node whose only element has no stiffness
  };
  for (const Case& c : {Case{"floating direct", PCGLSS_SELECT_DIRECT, 0, true},
                        Case{"floating direct LDL'", PCGLSS_SELECT_DIRECT, 1, true},
                        Case{"zero stiffness direct", PCGLSS_SELECT_DIRECT, 0, false},
                        Case{"zero stiffness PCG", PCGLSS_SELECT_PCG_DEFAULT, 0, false}}) {
    SCOPED_TRACE(c.name);
    FakeProblem p = barProblem(6, 1.0, 1.0);
    if (c.floating) {
      p.fixed.clear();
      p.loads = {{7, 1, 1.0}, {1, 1, -1.0}};
    } else {
      p.nNodes += 1;
      p.elements.push_back({{8, 8}, std::vector<double>(4, 0.0)});
    }
    p.selector = c.selector;
    p.indefinite = c.indefinite;
    std::vector<double> u;
    EXPECT_EQ(call(p, PCGLSS_STEP_SOLVE, u), PCGLSS_STATUS_SINGULAR);
    std::string error = readFile(base() + ".PCE");
    if (!c.floating) {
      EXPECT_NE(error.find("(node 8, variable 1)"), std::string::npos) << error;
    }
  }
}

// A stiff model without supports: round-off leaves its last pivot far above any absolute
// limit, but it is still a mechanism, and the solution must not be handed back as valid.
TEST_F(PcglssLibraryTest, StiffModelWithoutSupportsIsSingularWhateverItsScale) {
  for (const double scale : {1.0, 1e9}) {
    SCOPED_TRACE(scale);
    FakeProblem p = laplacianProblem(8);
    p.fixed.clear();
    for (auto& element : p.elements) {
      for (double& value : element.full) value *= scale;
    }
    p.selector = PCGLSS_SELECT_DIRECT;
    std::vector<double> u;
    EXPECT_EQ(call(p, PCGLSS_STEP_SOLVE, u), PCGLSS_STATUS_SINGULAR);
  }
}

TEST_F(PcglssLibraryTest, TinyMemoryLimitGivesStatus6) {
  for (int32_t selector : {PCGLSS_SELECT_DIRECT, PCGLSS_SELECT_PCG_DEFAULT}) {
    FakeProblem p = laplacianProblem(8);
    p.selector = selector;
    p.memoryMB = 1e-6;
    std::vector<double> u;
    EXPECT_EQ(call(p, PCGLSS_STEP_SOLVE, u), PCGLSS_STATUS_NO_MEMORY) << "selector " << selector;
  }
}

TEST_F(PcglssLibraryTest, FactorThatWouldNotFitGivesStatus6) {
  // Enough for the assembled matrix of this problem but not for its factor.
  // Assembled matrix about 3.5 MB at its peak, factor and matrix about 4.9 MB.
  FakeProblem p = laplacianProblem(100);
  p.memoryMB = 4.2;
  std::vector<double> u;
  ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, u), PCGLSS_STATUS_NO_MEMORY);
  EXPECT_NE(readFile(base() + ".PCE").find("factorisation"), std::string::npos);
}

struct BadCase {
  const char* name;
  std::function<void(FakeProblem&)> spoil;
  const char* text;  // part of the error text
};

class PcglssBadInputTest : public PcglssLibraryTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(PcglssBadInputTest, GivesStatus7) {
  for (int32_t selector : {PCGLSS_SELECT_DIRECT, PCGLSS_SELECT_PCG_DEFAULT}) {
    FakeProblem p = trussProblem(3);
    p.selector = selector;
    GetParam().spoil(p);
    std::vector<double> u;
    EXPECT_EQ(call(p, PCGLSS_STEP_SOLVE, u), PCGLSS_STATUS_INPUT_INCONSISTENT) << "selector " << selector;
    for (double v : u) ASSERT_EQ(v, 0.0) << "no solution is written";
    EXPECT_NE(readFile(base() + ".PCE").find(GetParam().text), std::string::npos) << readFile(base() + ".PCE");
  }
}

INSTANTIATE_TEST_SUITE_P(
    CallBacks, PcglssBadInputTest,
    ::testing::Values(
        BadCase{"InfoElementNumber", [](FakeProblem& p) { p.infoElemNoShift = 1; }, "element information: element 2 where 1 was due"},
        BadCase{"MatrixElementNumber", [](FakeProblem& p) { p.matrixElemNoShift = -1; }, "element matrix: element 0 where 1 was due"},
        BadCase{"DofPerNode", [](FakeProblem& p) { p.dofPerNodeShift = 1; }, "DOFs per node, not 2"},
        BadCase{"OrderTooLarge", [](FakeProblem& p) { p.orderShift = 1; }, "has order 5, not 4"},
        BadCase{"OrderTooSmall", [](FakeProblem& p) { p.orderShift = -1; }, "has order 3, not 4"},
        BadCase{"NodeOutOfRange", [](FakeProblem& p) { p.elements[1].nodes[0] = p.nNodes + 1; }, "names node 9"},
        BadCase{"NodeZero", [](FakeProblem& p) { p.elements[2].nodes[1] = 0; }, "names node 0"},
        BadCase{"DofNumberTooLarge",
                [](FakeProblem& p) {
                  p.badDofAtElement = 2;
                  p.badDofValue = static_cast<int32_t>(p.dofCount()) + 1;
                }, "DOF number 17 out of range 0..16"},
        BadCase{"DofNumberNegative",
                [](FakeProblem& p) {
                  p.badDofAtElement = 1;
                  p.badDofValue = -3;
                }, "DOF number -3 out of range"},
        BadCase{"MatrixNotFinite", [](FakeProblem& p) { p.nanInMatrix = true; }, "not a finite number"},
        BadCase{"FixedNodeOutOfRange", [](FakeProblem& p) { p.fixed[0].node = p.nNodes + 5; }, "fixed values: node 13 out of range"},
        BadCase{"FixedCodeUnknown", [](FakeProblem& p) { p.fixed[0].code = 77; }, "fixed values: DOF code 77"},
        BadCase{"FixedListNeverEnds", [](FakeProblem& p) { p.fixedNeverEnds = true; }, "fixed values: more items than DOFs"},
        BadCase{"FixedListOddReturn", [](FakeProblem& p) { p.fixedReturn = 5; }, "fixed values: the call-back returned 5"},
        BadCase{"LoadCodeUnknown", [](FakeProblem& p) { p.loads[0].code = 3; }, "loads: DOF code 3"},
        BadCase{"LoadNotFinite", [](FakeProblem& p) { p.loads[1].value = std::nan(""); }, "loads: value is not a finite number"},
        BadCase{"SelectorUnknown", [](FakeProblem& p) { p.selector = 3; }, "preconditioner selector 3"},
        BadCase{"IndefiniteAnswerUnknown", [](FakeProblem& p) { p.indefinite = 2; }, "indefinite query answered 2"},
        BadCase{"ThreadCountZero",
                [](FakeProblem& p) {
                  p.parallel = 1;
                  p.threads = 0;
                }, "thread count call-back gave 1, 0"},
        BadCase{"MemoryLimitNegative", [](FakeProblem& p) { p.memoryMB = -5.0; }, "memory limit -5"}),
    [](const ::testing::TestParamInfo<BadCase>& param) { return std::string(param.param.name); });

TEST_F(PcglssLibraryTest, BadArgumentsGiveStatus7) {
  FakeProblem p = barProblem(3, 1.0, 1.0);
  gFake = &p;
  p.job = base();
  std::vector<int32_t> codes = p.codes;
  std::vector<double> u(8, 0.0);
  struct Args {
    const char* name;
    int32_t nNodes, nElems, n, step, analysis;
    double threshold;
  };
  for (const Args& a : {Args{"no nodes", 0, 3, 1, 0, 0, 1e-8}, Args{"negative elements", 4, -1, 1, 0, 0, 1e-8},
                        Args{"too many DOFs per node", 4, 3, PCGLSS_MAX_DOF_PER_NODE + 1, 0, 0, 1e-8},
                        Args{"unknown step", 4, 3, 1, 3, 0, 1e-8}, Args{"unknown analysis", 4, 3, 1, 0, 7, 1e-8},
                        Args{"DOFs beyond 32 bits", INT32_MAX / 2, 3, 4, 0, 0, 1e-8}}) {
    int32_t nNodes = a.nNodes, nElems = a.nElems, n = a.n, step = a.step, analysis = a.analysis, zero = 0, status = -1;
    double threshold = a.threshold, multiplier = -1.0;
    library_->entries().pcglssViaFuncs(&nNodes, &nElems, &n, codes.data(), &threshold, &multiplier, &step, &analysis,
                                       &zero, u.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &zero,
                                       &status);
    EXPECT_EQ(status, PCGLSS_STATUS_INPUT_INCONSISTENT) << a.name;
  }
  p.selector = PCGLSS_SELECT_PCG_DEFAULT;
  EXPECT_EQ(call(p, PCGLSS_STEP_SOLVE, u, 0.0), PCGLSS_STATUS_INPUT_INCONSISTENT) << "iteration threshold 0";
}

TEST_F(PcglssLibraryTest, KeptFactorisationSolvesNewLoads) {
  for (int32_t selector : {PCGLSS_SELECT_DIRECT, PCGLSS_SELECT_PCG_DEFAULT}) {
    SCOPED_TRACE(selector);
    FakeProblem p = trussProblem(5);
    p.selector = selector;
    std::vector<double> u;
    ASSERT_EQ(call(p, PCGLSS_STEP_FACTOR_KEEP, u), PCGLSS_STATUS_OK);
    expectNear(u, denseSolution(p), 1e-8);
    const int matrixCalls = p.matrixCalls;
    for (FakeItem& load : p.loads) load.value = -2.0 * load.value + 0.5;
    ASSERT_EQ(call(p, PCGLSS_STEP_REUSE, u), PCGLSS_STATUS_OK);
    expectNear(u, denseSolution(p), 1e-8);
    EXPECT_EQ(p.matrixCalls, matrixCalls) << "a reuse reads no element matrix";
    EXPECT_EQ(p.loadPasses, 2);
    ASSERT_EQ(call(p, PCGLSS_STEP_REUSE, u), PCGLSS_STATUS_OK) << "the factorisation stays kept";
    EXPECT_EQ(release(), PCGLSS_STATUS_OK);
  }
}

TEST_F(PcglssLibraryTest, ReuseWithoutKeptFactorisationGivesStatus7) {
  struct Case {
    const char* name;
    std::vector<int32_t> steps;  // before the reuse
  };
  for (const Case& c : {Case{"nothing before", {}}, Case{"released", {PCGLSS_STEP_FACTOR_KEEP, PCGLSS_STEP_RELEASE}},
                        Case{"plain solution releases", {PCGLSS_STEP_FACTOR_KEEP, PCGLSS_STEP_SOLVE}}}) {
    SCOPED_TRACE(c.name);
    FakeProblem p = barProblem(4, 1.0, 1.0);
    std::vector<double> u;
    for (int32_t step : c.steps) {
      if (step == PCGLSS_STEP_RELEASE) {
        ASSERT_EQ(release(), PCGLSS_STATUS_OK);
      } else {
        ASSERT_EQ(call(p, step, u), PCGLSS_STATUS_OK);
      }
    }
    EXPECT_EQ(call(p, PCGLSS_STEP_REUSE, u), PCGLSS_STATUS_INPUT_INCONSISTENT);
  }
}

TEST_F(PcglssLibraryTest, ReuseWithAnotherProblemSizeGivesStatus7) {
  FakeProblem p = barProblem(4, 1.0, 1.0);
  std::vector<double> u;
  ASSERT_EQ(call(p, PCGLSS_STEP_FACTOR_KEEP, u), PCGLSS_STATUS_OK);
  FakeProblem larger = barProblem(5, 1.0, 1.0);
  EXPECT_EQ(call(larger, PCGLSS_STEP_REUSE, u), PCGLSS_STATUS_INPUT_INCONSISTENT);
}

TEST_F(PcglssLibraryTest, ReleaseWithNothingKeptReadsNothing) { EXPECT_EQ(release(), PCGLSS_STATUS_OK); }

TEST_F(PcglssLibraryTest, IterationMonitorSeesEveryIteration) {
  FakeProblem p = laplacianProblem(12);
  p.selector = PCGLSS_SELECT_PCG_DIAGONAL;
  std::vector<double> u;
  const double threshold = 1e-10;
  ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, u, threshold), PCGLSS_STATUS_OK);
  ASSERT_FALSE(p.monitorIterations.empty());
  for (size_t i = 0; i < p.monitorIterations.size(); ++i) EXPECT_EQ(p.monitorIterations[i], static_cast<int32_t>(i) + 1);
  EXPECT_LE(p.lastSquaredError, threshold * threshold);
  EXPECT_GE(p.monitorIterations.size(), 5u);
  EXPECT_LE(p.monitorIterations.size(), 200u);
}

TEST_F(PcglssLibraryTest, ThreadCountDoesNotChangeTheSolution) {
  for (int32_t selector : {PCGLSS_SELECT_DIRECT, PCGLSS_SELECT_PCG_DEFAULT}) {
    FakeProblem p = laplacianProblem(20);
    p.selector = selector;
    std::vector<double> one, four;
    ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, one, 1e-12), PCGLSS_STATUS_OK);
    p.parallel = 1;
    p.threads = 4;
    ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, four, 1e-12), PCGLSS_STATUS_OK);
    expectNear(four, one, 1e-9);
    EXPECT_NE(readFile(base() + ".PCS").find("threads 4"), std::string::npos);
  }
}

// A brick of nx x ny x nz eight-node elements, three coupled DOFs per node (codes 1, 2, 3): each
// element the graph Laplacian of its nodes, weighted by the element, times a full 3 x 3 matrix;
// the face x = 0 held, loads on the far face. Its element matrices fill more than one batch of
// the library's read.
FakeProblem brickProblem(int32_t nx, int32_t ny, int32_t nz) {
  FakeProblem p;
  p.dofPerNode = 3;
  p.codes = {1, 2, 3};
  p.nNodes = (nx + 1) * (ny + 1) * (nz + 1);
  auto node = [&](int32_t i, int32_t j, int32_t k) { return (k * (ny + 1) + j) * (nx + 1) + i + 1; };
  const double a[3][3] = {{2.0, 0.3, 0.1}, {0.3, 1.5, 0.2}, {0.1, 0.2, 1.0}};
  for (int32_t k = 0; k < nz; ++k) {
    for (int32_t j = 0; j < ny; ++j) {
      for (int32_t i = 0; i < nx; ++i) {
        const double w = 1.0 + static_cast<double>((i * 7 + j * 5 + k * 3) % 13) / 3.0;
        FakeElement e;
        e.nodes = {node(i, j, k),         node(i + 1, j, k),         node(i + 1, j + 1, k),     node(i, j + 1, k),
                   node(i, j, k + 1),     node(i + 1, j, k + 1),     node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)};
        e.full.assign(24 * 24, 0.0);
        for (int32_t r = 0; r < 24; ++r)
          for (int32_t c = 0; c < 24; ++c)
            e.full[static_cast<size_t>(r * 24 + c)] = w * ((r / 3 == c / 3 ? 7.0 : -1.0) / 7.0) * a[r % 3][c % 3];
        p.elements.push_back(std::move(e));
      }
    }
  }
  for (int32_t k = 0; k <= nz; ++k) {
    for (int32_t j = 0; j <= ny; ++j) {
      for (int32_t code : {1, 2, 3}) {
        p.fixed.push_back({node(0, j, k), code, 0.0});
        p.loads.push_back({node(nx, j, k), code, 0.5 + 0.1 * code + 0.01 * static_cast<double>((j + 2 * k) % 5)});
      }
    }
  }
  return p;
}

// A read of several batches, added while the next one is read, gives the system of one thread to
// the bit; an element that fails its check in a later batch stops the read with its error while
// the batch before it is being added, and no solution is written.
TEST_F(PcglssLibraryTest, ElementsOfSeveralBatchesGiveTheSameBitsOnAnyThreadCount) {
  FakeProblem p = brickProblem(16, 15, 16);
  std::vector<double> one;
  ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, one, 1e-12), PCGLSS_STATUS_OK);
  double largest = 0.0;
  for (double v : one) largest = std::max(largest, std::fabs(v));
  EXPECT_GT(largest, 0.0);
  for (int32_t threads : {2, 3, 8}) {
    SCOPED_TRACE(threads);
    p.parallel = 1;
    p.threads = threads;
    std::vector<double> more;
    ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, more, 1e-12), PCGLSS_STATUS_OK);
    ASSERT_EQ(more.size(), one.size());
    EXPECT_EQ(std::memcmp(more.data(), one.data(), one.size() * sizeof(double)), 0) << "solution differs";
  }
  p.elements[p.elements.size() - 2].full[5 * 24 + 2] = std::nan("");  // in the lower triangle
  std::vector<double> u;
  EXPECT_EQ(call(p, PCGLSS_STEP_SOLVE, u), PCGLSS_STATUS_INPUT_INCONSISTENT);
  for (double v : u) ASSERT_EQ(v, 0.0) << "no solution is written";
  const std::string error = readFile(base() + ".PCE");
  EXPECT_NE(error.find("element " + std::to_string(p.elements.size() - 1) + ": matrix entry is not a finite number"),
            std::string::npos)
      << error;
}

// The conjugate gradients' matrix products of a matrix of a few million entries run on several
// threads (not more than its size repays: a million entries a thread) and give the solution of
// one thread to the bit; a small matrix keeps them on one.
TEST_F(PcglssLibraryTest, ThreadedProductsOfTheConjugateGradientsGiveTheBitsOfOneThread) {
  struct Case {
    int32_t nx, ny, nz;
    const char* products;  // with 8 threads
  };
  for (const Case& c : {Case{24, 20, 20, "products on 2 threads"}, Case{6, 5, 5, "products on 1 threads"}}) {
    SCOPED_TRACE(c.products);
    FakeProblem p = brickProblem(c.nx, c.ny, c.nz);
    p.selector = PCGLSS_SELECT_PCG_DIAGONAL;
    std::vector<double> one;
    ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, one, 1e-8), PCGLSS_STATUS_OK);
    EXPECT_NE(readFile(base() + ".PCS").find("products on 1 threads"), std::string::npos);
    p.parallel = 1;
    p.threads = 8;
    std::vector<double> eight;
    ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, eight, 1e-8), PCGLSS_STATUS_OK);
    EXPECT_NE(readFile(base() + ".PCS").find(c.products), std::string::npos) << readFile(base() + ".PCS");
    ASSERT_EQ(eight.size(), one.size());
    EXPECT_EQ(std::memcmp(eight.data(), one.data(), one.size() * sizeof(double)), 0) << "solution differs";
  }
}

// The library's threads are started once and kept: a run of many solutions on several threads,
// each with its ordering computed on a thread beside the element read (an indefinite matrix
// keeps no analysis from one call to the next; the node graph, of 2,892 nodes, is large enough to
// be ordered in pieces) and threads lent to it, starts no thread after its first call, and at the
// end of every call each idle thread sleeps in the kernel. The solutions are those of one thread
// to the bit.
TEST_F(PcglssLibraryTest, ManySolutionsStartTheLibrarysThreadsOnceAndIdleOnesSleep) {
  // With the files kept the log tells whether the idle threads sleep.
  EnvGuard env;
  env.set("KIVO_DEBUG", "");
  FakeProblem p = brickProblem(240, 3, 2);
  p.indefinite = PCGLSS_MATRIX_INDEFINITE;
  std::vector<double> one;
  ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, one, 1e-12), PCGLSS_STATUS_OK);
  p.parallel = 1;
  p.threads = 4;
  constexpr int32_t kCalls = 12;
  for (int32_t k = 0; k < kCalls; ++k) {
    std::vector<double> u;
    ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, u, 1e-12), PCGLSS_STATUS_OK);
    ASSERT_EQ(u.size(), one.size());
    EXPECT_EQ(std::memcmp(u.data(), one.data(), one.size() * sizeof(double)), 0) << "solution differs, call " << k;
  }
  const std::string log = readFile(base() + ".clg");
  struct Threads {
    long started, idle, asleep;
  };
  std::vector<Threads> calls;
  const std::string key = "library threads: ";
  for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
    Threads t{};
    ASSERT_EQ(std::sscanf(log.c_str() + at + key.size(), "%ld started in the process, %ld idle, %ld of them asleep",
                          &t.started, &t.idle, &t.asleep),
              3)
        << log.substr(at, 120);
    calls.push_back(t);
  }
  ASSERT_EQ(calls.size(), static_cast<size_t>(kCalls + 1)) << log;
  for (size_t k = 2; k < calls.size(); ++k) EXPECT_EQ(calls[k].started, calls[1].started) << "call " << k;
  for (size_t k = 0; k < calls.size(); ++k) EXPECT_EQ(calls[k].asleep, calls[k].idle) << "call " << k;
  // At least the workers (three beside the caller) and a thread for each task beside it (four),
  // all idle between calls (earlier tests of this process may have started more).
  EXPECT_GE(calls.back().started, 7);
  EXPECT_EQ(calls.back().idle, calls.back().started);
}

// A call on several threads whose work is all too small to share (conjugate gradients of a small
// matrix: products, reads and sums on the calling thread) starts no thread; the first call that
// shares work (the direct route's ordering, computed beside the element read) starts all the
// threads of its count at once, and no later call starts one, whatever its route.
TEST_F(PcglssLibraryTest, ThreadsAreStartedTogetherWhereACallFirstSharesWorkAndNeverForACallThatSharesNone) {
  auto startedAfterLastCall = [&] {
    const std::string summary = readFile(base() + ".PCS");
    const std::string key = "library threads: ";
    const size_t at = summary.find(key);
    long started = -1;
    EXPECT_NE(at, std::string::npos) << summary;
    if (at != std::string::npos) {
      EXPECT_EQ(std::sscanf(summary.c_str() + at + key.size(), "%ld", &started), 1);
    }
    return started;
  };
  FakeProblem small = brickProblem(6, 5, 5);
  small.selector = PCGLSS_SELECT_PCG_DIAGONAL;
  std::vector<double> one;
  ASSERT_EQ(call(small, PCGLSS_STEP_SOLVE, one, 1e-8), PCGLSS_STATUS_OK);
  // Earlier tests of this process may have started threads; on one thread none is started.
  const long before = startedAfterLastCall();
  small.parallel = 1;
  small.threads = 8;
  std::vector<double> u;
  for (int32_t k = 0; k < 3; ++k) {
    ASSERT_EQ(call(small, PCGLSS_STEP_SOLVE, u, 1e-8), PCGLSS_STATUS_OK);
    EXPECT_NE(readFile(base() + ".PCS").find("products on 1 threads"), std::string::npos);
    EXPECT_EQ(startedAfterLastCall(), before) << "call " << k;
    EXPECT_EQ(std::memcmp(u.data(), one.data(), one.size() * sizeof(double)), 0) << "solution differs, call " << k;
  }
  // A node graph large enough to be ordered in pieces (2,892 nodes): its ordering goes beside the
  // element read.
  FakeProblem direct = brickProblem(240, 3, 2);
  direct.parallel = 1;
  direct.threads = 8;
  ASSERT_EQ(call(direct, PCGLSS_STEP_SOLVE, u), PCGLSS_STATUS_OK);
  EXPECT_NE(readFile(base() + ".PCS").find("computed beside the element read"), std::string::npos) << readFile(base() + ".PCS");
  // Seven workers beside the caller and a thread for each of eight tasks beside it, unless an
  // earlier test of this process started some of them.
  const long all = startedAfterLastCall();
  EXPECT_GE(all, std::max(before, 15L));
  EXPECT_LE(all, before + 15);
  for (FakeProblem* p : {&small, &direct, &small}) {
    ASSERT_EQ(call(*p, PCGLSS_STEP_SOLVE, u, 1e-8), PCGLSS_STATUS_OK);
    EXPECT_EQ(startedAfterLastCall(), all);
  }
}

TEST_F(PcglssLibraryTest, SharedDofCodesFollowTheFreeVariables) {
  // Two independent spring chains on the two variables of each node; both variables carry the
  // same DOF code. Variable 0 is fixed at node 1, variable 1 at the last node.
  auto build = [](std::vector<int32_t> codes) {
    FakeProblem p;
    p.nNodes = 5;
    p.dofPerNode = 2;
    p.codes = codes;
    for (int32_t e = 1; e < p.nNodes; ++e) {
      FakeElement el{{e, e + 1}, std::vector<double>(16, 0.0)};
      auto at = [&](int r, int c) -> double& { return el.full[static_cast<size_t>(r * 4 + c)]; };
      for (int k = 0; k < 2; ++k) {
        double stiffness = k == 0 ? 2.0 : 5.0;
        at(k, k) = stiffness;
        at(k + 2, k + 2) = stiffness;
        at(k, k + 2) = -stiffness;
        at(k + 2, k) = -stiffness;
      }
      p.elements.push_back(el);
    }
    p.fixed = {{1, codes[0], 0.0, 0}, {p.nNodes, codes[1], 0.0, 1}};
    p.loads.push_back({1, codes[1], 3.0});
    for (int32_t v = 2; v < p.nNodes; ++v) {
      p.loads.push_back({v, codes[0], 0.5 * v});
      p.loads.push_back({v, codes[1], -0.25 * v});
    }
    p.loads.push_back({p.nNodes, codes[0], 2.0});
    return p;
  };
  FakeProblem distinct = build({7, 8});
  FakeProblem shared = build({7, 7});
  std::vector<double> u;
  ASSERT_EQ(call(shared, PCGLSS_STEP_SOLVE, u), PCGLSS_STATUS_OK);
  expectNear(u, denseSolution(distinct), 1e-12);
}

TEST_F(PcglssLibraryTest, FilesUnderTheScratchBase) {
  FakeProblem p = barProblem(3, 1.0, 1.0);
  std::vector<double> u;
  ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, u), PCGLSS_STATUS_OK);
  ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, u), PCGLSS_STATUS_OK);
  for (const char* extension : {".clg", ".PCS"}) {
    struct stat info {};
    ASSERT_EQ(::stat((base() + extension).c_str(), &info), 0) << extension;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << extension;
  }
  EXPECT_FALSE(fileExists(base() + ".PCE"));
  std::string log = readFile(base() + ".clg");
  EXPECT_NE(log.find("supernodal LL'"), std::string::npos);
  EXPECT_NE(log.find("status 0"), std::string::npos);
  EXPECT_GT(std::count(log.begin(), log.end(), '\n'), 4);
  EXPECT_NE(log.rfind("call "), log.find("call ")) << "the log holds both calls";

  p.fixed.clear();
  ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, u), PCGLSS_STATUS_SINGULAR);
  std::string error = readFile(base() + ".PCE");
  EXPECT_EQ(error.rfind("status 9: zero pivot at equation", 0), 0u) << error;
  EXPECT_NE(error.find("(node "), std::string::npos) << error;
  EXPECT_NE(readFile(base() + ".PCS").find("status 9"), std::string::npos);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"job123456.PCE", "job123456.PCS", "job123456.clg"}));
}

TEST_F(PcglssLibraryTest, JobNameAndFileFailures) {
  FakeProblem p = barProblem(3, 1.0, 1.0);
  std::vector<double> u;
  p.nullJob = true;
  EXPECT_EQ(call(p, PCGLSS_STEP_SOLVE, u), PCGLSS_STATUS_JOB_NAME);
  p.nullJob = false;
  p.job = dir_.file("missing-folder/job");
  EXPECT_EQ(call(p, PCGLSS_STEP_SOLVE, u), PCGLSS_STATUS_FILE_ERROR);
  // A symbolic link in place of the log is not followed.
  p.job = base();
  std::filesystem::create_symlink(dir_.file("elsewhere"), base() + ".clg");
  fake::lastErrorText().clear();
  EXPECT_EQ(call(p, PCGLSS_STEP_SOLVE, u), PCGLSS_STATUS_FILE_ERROR);
  EXPECT_FALSE(fileExists(dir_.file("elsewhere")));
  // The solution was made; its log could not be written: the library names the file and why.
  EXPECT_EQ(fake::lastErrorText().rfind("cannot create " + base() + ".clg: ", 0), 0u) << fake::lastErrorText();
}

// A fixed-free chain of `n` unit springs and unit lumped masses: eigenvalues
// 4 sin^2((2j - 1) pi / (2 (2n + 1))), j = 1, 2, ...
FakeProblem chainProblem(int32_t n, bool supported) {
  FakeProblem p = barProblem(n, 1.0, 0.0);
  p.loads.clear();
  if (!supported) p.fixed.clear();
  // Half a unit mass at each end of every spring.
  p.masses.assign(p.elements.size(), FakeElement{{}, {0.5, 0.0, 0.0, 0.5}});
  // Unit masses at the ends as well.
  p.masses.front().full[0] = 1.0;
  p.masses.back().full[3] = 1.0;
  return p;
}

// The arguments of pcglssOrderEarly for a fake problem: the nodes of its elements and its fixed
// DOFs, as its call-backs will give them.
struct EarlyArguments {
  int32_t nNodes = 0;
  int32_t nDofPerNode = 0;
  std::vector<int64_t> start{0};
  std::vector<int32_t> nodes;
  std::vector<int32_t> fixed;
};

EarlyArguments earlyArguments(const FakeProblem& p) {
  EarlyArguments a;
  a.nNodes = p.nNodes;
  a.nDofPerNode = p.dofPerNode;
  for (const FakeElement& e : p.elements) {
    a.nodes.insert(a.nodes.end(), e.nodes.begin(), e.nodes.end());
    a.start.push_back(static_cast<int64_t>(a.nodes.size()));
  }
  a.fixed.assign(static_cast<size_t>(p.dofCount()), 0);
  for (int32_t v = 1; v <= p.nNodes; ++v)
    for (int32_t k = 0; k < p.dofPerNode; ++k)
      if (p.isFixed(v, k)) a.fixed[static_cast<size_t>(p.dofNumber(v, k) - 1)] = 1;
  return a;
}

class PcglssEarlyOrderingTest : public PcglssLibraryTest {
 protected:
  int32_t orderEarly(EarlyArguments a, int32_t threads = 2) {
    int32_t elements = static_cast<int32_t>(a.start.size()) - 1, status = -12345;
    library_->entries().pcglssOrderEarly(&a.nNodes, &elements, &a.nDofPerNode, a.start.data(), a.nodes.data(),
                                         a.fixed.data(), &threads, &status);
    return status;
  }
  int32_t dropEarly() {
    int32_t zero = 0, one = 1, status = -12345;
    library_->entries().pcglssOrderEarly(&zero, &zero, &one, nullptr, nullptr, nullptr, &zero, &status);
    return status;
  }
  // The summary of the last call.
  std::string summary() const { return readFile(base() + ".PCS"); }
  static bool says(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

  // A graph large enough to be ordered in pieces: 22 x 11 x 11 nodes, a face of 121 held, so
  // 2,541 nodes with free DOFs; solved on four threads.
  static FakeProblem brick() {
    FakeProblem p = brickProblem(21, 10, 10);
    p.parallel = 1;
    p.threads = 4;
    return p;
  }
  // Its solution without an ordering started ahead, analysed afresh (a solve of another pattern
  // in between, so that no analysis kept from an earlier call serves it).
  std::vector<double> freshSolution() {
    FakeProblem other = laplacianProblem(12);
    std::vector<double> u;
    EXPECT_EQ(call(other, PCGLSS_STEP_SOLVE, u), PCGLSS_STATUS_OK);
    FakeProblem p = brick();
    EXPECT_EQ(call(p, PCGLSS_STEP_SOLVE, u), PCGLSS_STATUS_OK);
    EXPECT_FALSE(says(summary(), "ordering started before the call")) << summary();
    EXPECT_FALSE(says(summary(), "kept from the last call")) << summary();
    return u;
  }
};

// Started for the very problem of the call, the ordering and the analysis are taken: the call
// orders nothing itself (its wait for the ordering is a small part of what the ordering takes
// afresh), and the solution is the same to the bit as one ordered in the call.
TEST_F(PcglssEarlyOrderingTest, TakenForTheSameProblemWithTheSameBits) {
  ASSERT_NE(library_->entries().pcglssOrderEarly, nullptr);
  FakeProblem other = laplacianProblem(12);
  std::vector<double> early;
  ASSERT_EQ(call(other, PCGLSS_STEP_SOLVE, early), PCGLSS_STATUS_OK);
  FakeProblem p = brick();
  ASSERT_EQ(orderEarly(earlyArguments(p)), PCGLSS_STATUS_OK);
  ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, early), PCGLSS_STATUS_OK);
  const std::string taken = summary();
  EXPECT_TRUE(says(taken, "ordering started before the call: taken")) << taken;
  EXPECT_TRUE(says(taken, "symbolic analysis (computed beside the element read) on the node graph")) << taken;
  EXPECT_FALSE(says(taken, "kept from the last call")) << taken;
  // The system is solved: its residual, which the library reports, is round-off.
  const size_t residual = taken.find("relative residual ");
  ASSERT_NE(residual, std::string::npos) << taken;
  EXPECT_LT(std::stod(taken.substr(residual + 18)), 1e-12) << taken;

  const std::vector<double> fresh = freshSolution();
  ASSERT_EQ(early.size(), fresh.size());
  EXPECT_EQ(std::memcmp(early.data(), fresh.data(), fresh.size() * sizeof(double)), 0);
}

// Started for another problem, the ordering is dropped and the call orders its own: the same
// bits as without it. Every difference counts: an element's node, a fixed DOF more or less, the
// node count, an element more or less.
TEST_F(PcglssEarlyOrderingTest, DroppedForAnotherProblemAndTheCallOrdersAnew) {
  const std::vector<double> fresh = freshSolution();
  struct Change {
    const char* name;
    std::function<void(EarlyArguments&)> apply;
  };
  const Change changes[] = {
      {"an element names another node", [](EarlyArguments& a) { a.nodes[100] = a.nodes[100] % a.nNodes + 1; }},
      {"a free DOF fixed", [](EarlyArguments& a) { *std::find(a.fixed.begin(), a.fixed.end(), 0) = 1; }},
      {"a fixed DOF free", [](EarlyArguments& a) { *std::find(a.fixed.begin(), a.fixed.end(), 1) = 0; }},
      {"a node more",
       [](EarlyArguments& a) {
         ++a.nNodes;
         a.fixed.resize(a.fixed.size() + static_cast<size_t>(a.nDofPerNode), 0);
       }},
      {"an element fewer",
       [](EarlyArguments& a) {
         a.start.pop_back();
         a.nodes.resize(static_cast<size_t>(a.start.back()));
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    FakeProblem p = brick();
    EarlyArguments a = earlyArguments(p);
    change.apply(a);
    ASSERT_EQ(orderEarly(a), PCGLSS_STATUS_OK);
    std::vector<double> u;
    ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, u), PCGLSS_STATUS_OK);
    EXPECT_TRUE(says(summary(), "ordering started before the call: dropped (another problem)")) << summary();
    EXPECT_FALSE(says(summary(), "taken")) << summary();
    ASSERT_EQ(u.size(), fresh.size());
    EXPECT_EQ(std::memcmp(u.data(), fresh.data(), fresh.size() * sizeof(double)), 0);
  }
}

// What drops an ordering started ahead, so that the next call orders its own: a release, an
// eigen solution, a call to drop it, a new start (the call takes the newer one); no thread to
// spare for it starts none. A started one that nothing takes is dropped as the library closes.
TEST_F(PcglssEarlyOrderingTest, DroppedByAnyOtherCallAndStartedOnlyWithAThreadToSpare) {
  const std::vector<double> fresh = freshSolution();
  FakeProblem p = brick();
  const EarlyArguments a = earlyArguments(p);
  std::vector<double> u;
  struct Case {
    const char* name;
    std::function<void()> between;
    const char* next;  // what the next solution's summary says of it, or null for nothing
  };
  const Case cases[] = {
      {"release", [&] { EXPECT_EQ(release(), PCGLSS_STATUS_OK); }, nullptr},
      {"eigen solution",
       [&] {
         FakeProblem chain = chainProblem(30, true);
         EXPECT_EQ(call(chain, PCGLSS_STEP_SOLVE, u, 1e-8, PCGLSS_ANALYSIS_EIGEN), PCGLSS_STATUS_OK);
       },
       nullptr},
      {"dropped", [&] { EXPECT_EQ(dropEarly(), PCGLSS_STATUS_OK); }, nullptr},
      {"started again", [&] { EXPECT_EQ(orderEarly(a), PCGLSS_STATUS_OK); }, "taken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(orderEarly(a), PCGLSS_STATUS_OK);
    c.between();
    ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, u), PCGLSS_STATUS_OK);
    const std::string next = summary();
    if (c.next == nullptr) {
      EXPECT_FALSE(says(next, "ordering started before the call")) << next;
    } else {
      EXPECT_TRUE(says(next, c.next)) << next;
    }
    ASSERT_EQ(u.size(), fresh.size());
    EXPECT_EQ(std::memcmp(u.data(), fresh.data(), fresh.size() * sizeof(double)), 0);
  }
  ASSERT_EQ(orderEarly(a, 0), PCGLSS_STATUS_OK);
  ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, u), PCGLSS_STATUS_OK);
  EXPECT_FALSE(says(summary(), "ordering started before the call")) << summary();

  // A library of its own, closed with an ordering started and not taken.
  PcglssLibrary own;
  ASSERT_TRUE(own.open(PCGLSS_TEST_LIBRARY));
  ASSERT_EQ(own.bind(), nullptr);
  EarlyArguments b = earlyArguments(p);
  int32_t elements = static_cast<int32_t>(b.start.size()) - 1, threads = 2, status = -1;
  own.entries().pcglssOrderEarly(&b.nNodes, &elements, &b.nDofPerNode, b.start.data(), b.nodes.data(), b.fixed.data(),
                                 &threads, &status);
  EXPECT_EQ(status, PCGLSS_STATUS_OK);
  own.close();
  EXPECT_FALSE(own.loaded());
}

// Arguments that do not describe a problem give status 7 and start nothing; the next call is as
// without them.
TEST_F(PcglssEarlyOrderingTest, BadArgumentsGiveStatus7) {
  FakeProblem p = brick();
  struct Bad {
    const char* name;
    std::function<void(EarlyArguments&, int32_t&)> apply;
  };
  const Bad cases[] = {
      {"no node", [](EarlyArguments& a, int32_t&) { a.nNodes = 0; }},
      {"no DOF per node", [](EarlyArguments& a, int32_t&) { a.nDofPerNode = 0; }},
      {"too many DOFs per node", [](EarlyArguments& a, int32_t&) { a.nDofPerNode = PCGLSS_MAX_DOF_PER_NODE + 1; }},
      {"a node beyond the last", [](EarlyArguments& a, int32_t&) { a.nodes[7] = a.nNodes + 1; }},
      {"node 0", [](EarlyArguments& a, int32_t&) { a.nodes[0] = 0; }},
      {"offsets that go back", [](EarlyArguments& a, int32_t&) { std::swap(a.start[3], a.start[4]); }},
      {"offsets not from 0", [](EarlyArguments& a, int32_t&) { a.start[0] = 1; }},
      {"negative thread count", [](EarlyArguments&, int32_t& threads) { threads = -1; }},
  };
  for (const Bad& bad : cases) {
    SCOPED_TRACE(bad.name);
    EarlyArguments a = earlyArguments(p);
    int32_t threads = 2;
    bad.apply(a, threads);
    EXPECT_EQ(orderEarly(a, threads), PCGLSS_STATUS_INPUT_INCONSISTENT);
    std::vector<double> u;
    ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, u), PCGLSS_STATUS_OK);
    EXPECT_FALSE(says(summary(), "ordering started before the call")) << summary();
  }
}

struct EigenFiles {
  std::vector<double> values;
  std::vector<std::vector<double>> vectors;
};

EigenFiles readEigenFiles(const std::string& base, int64_t length) {
  EigenFiles out;
  std::string values = readFile(base + ".evl");
  std::string vectors = readFile(base + ".evc");
  int32_t m = -1, mv = -1;
  EXPECT_GE(values.size(), 4u);
  std::memcpy(&m, values.data(), 4);
  std::memcpy(&mv, vectors.data(), 4);
  EXPECT_EQ(m, mv);
  EXPECT_EQ(values.size(), 4u + 8u * static_cast<size_t>(m));
  EXPECT_EQ(vectors.size(), 4u + 8u * static_cast<size_t>(m) * static_cast<size_t>(length));
  out.values.resize(static_cast<size_t>(m));
  std::memcpy(out.values.data(), values.data() + 4, 8u * static_cast<size_t>(m));
  for (int32_t k = 0; k < m; ++k) {
    std::vector<double> v(static_cast<size_t>(length));
    std::memcpy(v.data(), vectors.data() + 4 + 8 * static_cast<size_t>(k) * static_cast<size_t>(length),
                8u * static_cast<size_t>(length));
    out.vectors.push_back(v);
  }
  return out;
}

TEST_F(PcglssLibraryTest, ModalChainMatchesClosedForm) {
  const int32_t n = 30;
  FakeProblem p = chainProblem(n, true);
  p.eigenModes = 4;
  std::vector<double> u;
  ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, u, 1e-8, PCGLSS_ANALYSIS_EIGEN), PCGLSS_STATUS_OK);
  EigenFiles files = readEigenFiles(base(), p.dofCount());
  ASSERT_EQ(files.values.size(), 4u);
  for (int32_t j = 1; j <= 4; ++j) {
    double s = std::sin((2 * j - 1) * std::numbers::pi / (2.0 * (2 * n + 1)));
    EXPECT_NEAR(files.values[static_cast<size_t>(j - 1)], 4.0 * s * s, 1e-10) << "mode " << j;
  }
  for (const std::vector<double>& v : files.vectors) {
    EXPECT_EQ(v[0], 0.0) << "the fixed DOF";
    // K v = lambda M v at an inner node (unit mass).
    double lambda = files.values[&v - files.vectors.data()];
    double kv = 2.0 * v[10] - v[9] - v[11];
    EXPECT_NEAR(kv, lambda * v[10], 1e-8);
  }
}

// Bilinear elements of the Laplacian on an m x m grid of unit squares, the boundary held, with
// unit lumped masses at the nodes: the modes are the products of sines, and the eigenvalues
// k_i c_j + c_i k_j (k_i = 4 sin^2(i pi / 2m), c_i = (2 + cos(i pi / m)) / 3) come in pairs for
// i != j. The Krylov space of a start vector meets each pair's eigenspace in one direction, and
// an iteration can converge on a higher value before the other copy shows (m = 16 with three
// modes did): every copy below the highest value found is found as well.
TEST_F(PcglssLibraryTest, ModalSquareGridGivesEveryRepeatedValueTwice) {
  for (int32_t m : {8, 12, 16, 20}) {
    std::vector<double> exact;
    for (int32_t i = 1; i < m; ++i)
      for (int32_t j = 1; j < m; ++j) {
        const auto k = [m](int32_t a) { return 4.0 * std::pow(std::sin(a * std::numbers::pi / (2.0 * m)), 2); };
        const auto c = [m](int32_t a) { return (2.0 + std::cos(a * std::numbers::pi / m)) / 3.0; };
        exact.push_back(k(i) * c(j) + c(i) * k(j));
      }
    std::sort(exact.begin(), exact.end());
    for (int32_t modes = 1; modes <= 12; ++modes) {
      SCOPED_TRACE("grid " + std::to_string(m) + ", " + std::to_string(modes) + " modes");
      FakeProblem p = laplacianProblem(m);
      p.loads.clear();
      p.masses.assign(p.elements.size(), FakeElement{{}, {0.25, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 0.25}});
      p.eigenModes = modes;
      std::vector<double> u;
      ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, u, 1e-8, PCGLSS_ANALYSIS_EIGEN), PCGLSS_STATUS_OK);
      const EigenFiles files = readEigenFiles(base(), p.dofCount());
      ASSERT_EQ(files.values.size(), static_cast<size_t>(modes));
      for (size_t q = 0; q < files.values.size(); ++q) EXPECT_NEAR(files.values[q], exact[q], 1e-9 * exact[q]) << "mode " << q + 1;
      // Two modes of one value are M-orthogonal (M is the identity on the free DOFs).
      for (size_t q = 0; q + 1 < files.values.size(); ++q) {
        const std::vector<double>& a = files.vectors[q];
        const std::vector<double>& b = files.vectors[q + 1];
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (size_t i = 0; i < a.size(); ++i) {
          ab += a[i] * b[i];
          aa += a[i] * a[i];
          bb += b[i] * b[i];
        }
        EXPECT_LT(std::fabs(ab), 1e-6 * std::sqrt(aa * bb)) << "modes " << q + 1 << " and " << q + 2;
      }
    }
  }
}

TEST_F(PcglssLibraryTest, ModalFloatingChainFindsTheRigidMode) {
  FakeProblem p = chainProblem(10, false);
  p.eigenModes = 2;
  std::vector<double> u;
  ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, u, 1e-8, PCGLSS_ANALYSIS_EIGEN), PCGLSS_STATUS_OK);
  EigenFiles files = readEigenFiles(base(), p.dofCount());
  ASSERT_EQ(files.values.size(), 2u);
  EXPECT_NEAR(files.values[0], 0.0, 1e-10);
  // A free-free chain of 11 unit masses: 4 sin^2(pi / 22).
  double s = std::sin(std::numbers::pi / 22.0);
  EXPECT_NEAR(files.values[1], 4.0 * s * s, 1e-10);
  for (double x : files.vectors[0]) EXPECT_NEAR(x, files.vectors[0][0], 1e-8) << "rigid mode";
}

TEST_F(PcglssLibraryTest, BucklingWithMassAsSecondMatrixMatchesModal) {
  FakeProblem p = chainProblem(20, true);
  p.eigenModes = 3;
  std::vector<double> u;
  ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, u, 1e-8, PCGLSS_ANALYSIS_EIGEN), PCGLSS_STATUS_OK);
  EigenFiles modal = readEigenFiles(base(), p.dofCount());
  p.eigenType = PCGLSS_EIGEN_BUCKLING;
  ASSERT_EQ(call(p, PCGLSS_STEP_SOLVE, u, 1e-8, PCGLSS_ANALYSIS_EIGEN), PCGLSS_STATUS_OK);
  EigenFiles buckling = readEigenFiles(base(), p.dofCount());
  ASSERT_EQ(buckling.values.size(), 3u);
  for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(buckling.values[j], modal.values[j], 1e-10);
}

TEST_F(PcglssLibraryTest, EigenWithoutMassGivesStatus7) {
  FakeProblem p = chainProblem(5, true);
  for (FakeElement& m : p.masses) std::fill(m.full.begin(), m.full.end(), 0.0);
  std::vector<double> u;
  EXPECT_EQ(call(p, PCGLSS_STEP_SOLVE, u, 1e-8, PCGLSS_ANALYSIS_EIGEN), PCGLSS_STATUS_INPUT_INCONSISTENT);
  EXPECT_FALSE(fileExists(base() + ".evl"));
}

TEST(PcglssLoaderTest, NamesTheFirstMissingEntryPoint) {
  PcglssLibrary partial;
  ASSERT_TRUE(partial.open(PCGLSS_PARTIAL_LIBRARY)) << ::dlerror();
  EXPECT_STREQ(partial.bind(), "initInterfaceFuncPtrs");
  EXPECT_FALSE(partial.bound());
  EXPECT_EQ(partial.entries().initFuncPtrs, nullptr) << "nothing is handed out";

  PcglssLibrary missing;
  EXPECT_FALSE(missing.open(std::string(PCGLSS_PARTIAL_LIBRARY) + ".absent"));
  EXPECT_STREQ(missing.bind(), "initFuncPtrs");

  PcglssLibrary real;
  ASSERT_TRUE(real.open(PCGLSS_TEST_LIBRARY));
  EXPECT_EQ(real.bind(), nullptr);
  EXPECT_TRUE(real.bound());
  PcglssLibrary moved = std::move(real);
  EXPECT_FALSE(real.loaded());
  EXPECT_TRUE(moved.bound());
  EXPECT_NE(moved.entries().abortpcg, nullptr);
}

// A library without the optional entry point (one made before it) binds all the same, and hands
// that one out as null; the library of this build has it.
TEST(PcglssLoaderTest, BindsALibraryWithoutTheOptionalEntryPoint) {
  PcglssLibrary older;
  ASSERT_TRUE(older.open(PCGLSS_OLDER_LIBRARY)) << ::dlerror();
  EXPECT_EQ(older.bind(), nullptr);
  EXPECT_TRUE(older.bound());
  EXPECT_NE(older.entries().pcglssViaFuncs, nullptr);
  EXPECT_EQ(older.entries().pcglssOrderEarly, nullptr);
  older.close();
  EXPECT_FALSE(older.loaded());

  PcglssLibrary real;
  ASSERT_TRUE(real.open(PCGLSS_TEST_LIBRARY));
  ASSERT_EQ(real.bind(), nullptr);
  EXPECT_NE(real.entries().pcglssOrderEarly, nullptr);
}

TEST(PcglssLoaderTest, LoadsAgainAfterClosing) {
  TempDir dir;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    PcglssLibrary library;
    ASSERT_TRUE(library.open(PCGLSS_TEST_LIBRARY));
    ASSERT_EQ(library.bind(), nullptr);
    registerFakeCallbacks(library.entries());
    for (int32_t selector : {PCGLSS_SELECT_DIRECT, PCGLSS_SELECT_PCG_DEFAULT}) {
      FakeProblem p = laplacianProblem(20);
      p.job = dir.file("job");
      p.selector = selector;
      p.parallel = 1;
      p.threads = 4;
      std::vector<double> u;
      ASSERT_EQ(callLibrary(library.entries(), p, PCGLSS_STEP_FACTOR_KEEP, u), PCGLSS_STATUS_OK);
      expectNear(u, denseSolution(p), 1e-8);
    }
    gFake = nullptr;
  }
}

TEST(PcglssLoaderTest, ProgramDirectoryIsWhereThisTestRuns) {
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(PcglssLibrary::programDirectory(), self.parent_path().string());
}

}  // namespace
}  // namespace vorbix::test
