// The PCGLSS options and call-backs on their own: DOF table, fast mult-mode, memory limit,
// preconditioner selector, indefinite query, element types, and the cursors of the fixed values,
// loads and element matrices.

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "analysis_data/local_frames.h"
#include "core/fatal.h"
#include "core/store/keyword_code.h"
#include "equation_fixture.h"
#include "model/model_classes.h"
#include "solver/equation_plan.h"
#include "solver/pcglss_binding.h"
#include "solver/pcglss_callbacks.h"
#include "solver/pcglss_setup.h"

namespace vorbix::test {
namespace {

// Only gives this group of tests its own name; it adds nothing to EquationRun.
class BindingTest : public EquationRun {};

// Whether the library file of the tests is in the process (a look that loads nothing).
bool libraryInProcess() {
  // With RTLD_NOLOAD, dlopen returns a handle only if the file is already loaded, and that handle
  // raises the reference count. It is closed at once so the count is left as it was.
  void* handle = dlopen((std::string(PCGLSS_LIBRARY_DIR) + "/" + PCGLSS_LIBRARY_FILE).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

TEST_F(BindingTest, EarlyLoadBringsTheLibraryInForTheRun) {
  // Run alone, this test starts without the library; it is never unloaded once in.
  const bool before = libraryInProcess();
  startPcglssPreload();
  endPcglssPreload();
  // The second end call checks that ending an early load that has already ended neither fails nor
  // drops the library.
  endPcglssPreload();
  EXPECT_TRUE(libraryInProcess()) << "in the process before: " << before;
  // The run's load takes over from an early one that is still under way or done.
  startPcglssPreload();
  // A result of 1 from registerPcglssCallbacks is what this test treats as success, after which
  // the binding must report itself bound.
  ASSERT_EQ(registerPcglssCallbacks(), 1);
  EXPECT_TRUE(pcglssLibrary().bound());
  // loaded() reports the binding's own state, so it turns false after unloadPcglss whatever the
  // dynamic loader still holds.
  unloadPcglss();
  EXPECT_FALSE(pcglssLibrary().loaded());
}

// Each case lays out value positions with group codes, then checks the library DOF code given to
// each position and whether fast mult-mode survives. A lone plane rotation takes code 6, not 4.
// Vorticity maps to 4, 5, 6 but drops fast mode. A second voltage value falls outside its group
// and gets kKwNone. An unknown code gets kKwNone but keeps fast mode. In the last case only
// positions 0 and 2 are listed, so the additional-tensor value between them yields no entry and
// the table is {1, 1}.
TEST_F(BindingTest, DofTableFollowsTheVariableGroups) {
  struct Case {
    const char* what;
    int32_t dimension;
    Ints codes;  // per value position
    Ints positions;
    Ints expected;
    bool keepsFastMultMode;
  };
  const Ints none = {kKwNone};
  const Case cases[] = {
      {"continuum", 3, {kGroupDisplacement, kGroupDisplacement, kGroupDisplacement}, {0, 1, 2}, {1, 2, 3}, true},
      {"velocity and rotation", 3, {kGroupVelocity, kGroupVelocity, kGroupVelocity, kGroupRotation, kGroupRotation, kGroupRotation},
       {0, 1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6}, true},
      {"plane rotation", 2, {kGroupVelocity, kGroupVelocity, kGroupRotation}, {0, 1, 2}, {1, 2, 6}, true},
      {"pressure", 3, {kGroupPressure}, {0}, {19}, false},
      {"temperature", 3, {kGroupTemperature}, {0}, {20}, false},
      {"vorticity", 3, {kGroupVorticity, kGroupVorticity, kGroupVorticity}, {0, 1, 2}, {4, 5, 6}, false},
      {"voltage beyond its group", 3, {kGroupVoltage, kGroupVoltage}, {0, 1}, {21, kKwNone}, false},
      {"unknown code", 3, {kGroupArcLength, kGroupDisplacement}, {0, 1}, {kKwNone, 1}, true},
      {"skipped position", 3, {kGroupDisplacement, kGroupAdditionalTensors, kGroupDisplacement}, {0, 2}, {1, 1}, true},
  };
  for (const Case& c : cases) {
    // Tearing down and setting up again gives each case fresh fixture state, so records written
    // for the previous case cannot affect this one.
    TearDown();
    SetUp();
    const int32_t values = static_cast<int32_t>(c.codes.size());
    useLayout(c.dimension, values, values, c.positions);
    Ints negated;
    // Group codes go into the layout record as their negatives.
    for (int32_t code : c.codes) negated.push_back(-code);
    mdbWriteIntRecord(kDbLayoutGroupCodes, 0, negated.data(), values);
    // Starting at false means a true result can only come from buildPcglssDofTable.
    bool keeps = false;
    EXPECT_EQ(buildPcglssDofTable(&keeps), c.expected) << c.what;
    EXPECT_EQ(keeps, c.keepsFastMultMode) << c.what;
  }
}

// The baseline is a 3-D layout with one material that holds only Young's modulus. In it, fast
// mult-mode is 3 when requested with true and 0 with false. Each case then changes one condition
// and expects 0 even when requested.
TEST_F(BindingTest, FastMultModeNeedsALinearElasticSolidModel) {
  useLayout(3, 3, 3, {0, 1, 2});
  cfeamodel model;
  model.system.reset(std::make_unique<csystem>());
  auto elastic = std::make_unique<cmaterial>();
  elastic->prop_young_modulus.reset(std::make_unique<cprop_young_modulus>());
  model.material.append(std::move(elastic));
  analysisLayout().model = &model;
  EXPECT_EQ(pcglssFastMultMode(true), 3);
  EXPECT_EQ(pcglssFastMultMode(false), 0);
  struct Case {
    const char* what;
    void (*change)(cfeamodel&);
  };
  const Case cases[] = {
      {"updated Lagrangian", [](cfeamodel&) { analysisLayout().geometryFormulation = kKwUpdatedLagrangian; }},
      {"dynamic", [](cfeamodel&) { analysisLayout().dynamicSwitch = -kKwOn; }},
      {"solver I/O mode 2", [](cfeamodel&) { runState().solverIoMode = 2; }},
      {"tetra10 elements", [](cfeamodel&) { analysisLayout().familyCount[kFamilyTetra10] = 1; }},
      {"two dimensions", [](cfeamodel&) { runState().dimension = 2; }},
      {"Mooney-Rivlin material",
       [](cfeamodel& m) { m.material[0]->prop_mooney_rivlin.reset(std::make_unique<cprop_mooney_rivlin>()); }},
      {"no Young's modulus", [](cfeamodel& m) { m.material[0]->prop_young_modulus.reset(); }},
      {"a node with a local frame", [](cfeamodel&) { framedNodeCount() = 1; }},
  };
  for (const Case& c : cases) {
    // The layout and dimension are saved before the case and restored after it, and the other
    // settings a case can touch are reset by hand. This way each case differs from the passing
    // baseline in exactly one condition.
    const AnalysisLayout saved = analysisLayout();
    const int32_t savedDimension = runState().dimension;
    c.change(model);
    EXPECT_EQ(pcglssFastMultMode(true), 0) << c.what;
    analysisLayout() = saved;
    runState().dimension = savedDimension;
    runState().solverIoMode = 0;
    framedNodeCount() = 0;
    model.material[0]->prop_mooney_rivlin.reset();
    // The "no Young's modulus" case removes the modulus, so it is put back before the next case.
    if (!model.material[0]->prop_young_modulus) {
      model.material[0]->prop_young_modulus.reset(std::make_unique<cprop_young_modulus>());
    }
  }
  // The model is local to this test, so the layout's pointer to it is cleared before it goes out
  // of scope.
  analysisLayout().model = nullptr;
}

// When KIVO_MAXMEMORY is set it is the limit directly: "2000" gives 2000.0. Without it, the limit
// is 0.9 times the physical-memory budget divided by 1e6 and floored. For example, a budget of
// 16e9 gives 16000, and 0.9 of that is 14400.
TEST_F(BindingTest, MemoryLimitComesFromTheBudget) {
  useLayout(1, 1, 1, {0});
  env_.set("KIVO_MAXMEMORY", "2000");
  EXPECT_EQ(pcglssMemoryLimit(), 2000.0);
  env_.unset("KIVO_MAXMEMORY");
  MemoryStatus status;
  const double physical = std::floor(static_cast<double>(memoryBudget(&status)) / 1e6);
  // This guards the assumption behind the 0.9 expectation, that the budget really came from
  // physical memory.
  ASSERT_EQ(status.source, MemoryBudgetSource::PhysicalMemory);
  EXPECT_DOUBLE_EQ(pcglssMemoryLimit(), 0.9 * physical);
}

// The direct mode always stays direct, whatever the threshold or distortion. Mode 0 stays 0. The
// default PCG mode gives 1 whether or not an element is distorted. The explicit PCG mode with
// threshold 1 passes through unchanged.
TEST_F(BindingTest, PreconditionerSelectorTellsDirectFromIterative) {
  struct Case {
    int32_t mode;
    int32_t explicitThreshold;
    bool distorted;
    int32_t selector;
  };
  const Case cases[] = {
      {PCGLSS_SELECT_DIRECT, 0, false, PCGLSS_SELECT_DIRECT},   {PCGLSS_SELECT_DIRECT, 1, true, PCGLSS_SELECT_DIRECT},
      {0, 1, true, 0},                                         {PCGLSS_SELECT_PCG_DEFAULT, 0, true, 1},
      {PCGLSS_SELECT_PCG_DEFAULT, 0, false, 1},                {PCGLSS_SELECT_PCG, 1, false, PCGLSS_SELECT_PCG},
  };
  for (const Case& c : cases) {
    pcglssOptions().preconditionerMode = c.mode;
    pcglssOptions().explicitThreshold = c.explicitThreshold;
    distortedElementMark().store(c.distorted ? 1 : 0);
    // Starting at -1 means a selector that was never written fails every case.
    int32_t selector = -1;
    pcglssPreconditionerSelector(&selector);
    EXPECT_EQ(selector, c.selector) << "mode " << c.mode;
  }
  // Reset so that a distorted mark left by the last case does not carry into other tests.
  distortedElementMark().store(0);
}

// Iterative method 0 gives mode 0, clears the explicit threshold and sets primal false. The PCG
// method gives the default PCG mode while the threshold is 0, and the explicit PCG mode once it is
// 1, with primal set true.
TEST_F(BindingTest, IterativeMethodChoosesThePreconditioner) {
  bool primal = true;
  runControl().iterativeMethod = 0;
  pcglssOptions().explicitThreshold = 1;
  EXPECT_EQ(iterativePreconditionerMode(&primal), 0);
  EXPECT_EQ(pcglssOptions().explicitThreshold, 0);
  EXPECT_FALSE(primal);
  runControl().iterativeMethod = -kKwPcg;
  EXPECT_EQ(iterativePreconditionerMode(&primal), PCGLSS_SELECT_PCG_DEFAULT);
  pcglssOptions().explicitThreshold = 1;
  EXPECT_EQ(iterativePreconditionerMode(&primal), PCGLSS_SELECT_PCG);
  EXPECT_TRUE(primal);
}

// On a direct solve the first query answers 0 and logs "SPD Optimal". A singular last status turns
// the answer to 1 and logs "Indefinite". That answer then holds, unlogged, for 29 more calls after
// the status is cleared, so 30 calls in all. The next call falls back to 0 and logs "SPD Optimal"
// again.
TEST_F(BindingTest, IndefiniteAnswerHoldsForThirtyCallsAfterAFailure) {
  useLayout(1, 1, 1, {0});
  pcglssOptions().kind = kSolverPcglssDirect;
  int32_t flag = -1;
  pcglssMatrixIndefinite(&flag);
  EXPECT_EQ(flag, 0);
  EXPECT_TRUE(logged("Equation solution processing method: SPD Optimal\n"));
  pcglssOptions().lastStatus = PCGLSS_STATUS_SINGULAR;
  pcglssMatrixIndefinite(&flag);
  EXPECT_EQ(flag, 1);
  EXPECT_TRUE(logged("Equation solution processing method: Indefinite\n"));
  pcglssOptions().lastStatus = 0;
  // Clearing the window means the later checks see only what these calls log.
  window_.clear();
  for (int32_t call = 1; call <= 29; ++call) {
    pcglssMatrixIndefinite(&flag);
    EXPECT_EQ(flag, 1) << call;
  }
  EXPECT_FALSE(logged("processing method"));
  pcglssMatrixIndefinite(&flag);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(window_.text(), "Equation solution processing method: SPD Optimal\n");
}

// With 4 worker threads the library is told to run in parallel on 4 threads; with 1, parallel is
// 0. The dummy value, 2 to the power 100, is both returned and written through the pointer.
TEST_F(BindingTest, OptionCallBacksAnswerFixedValues) {
  useLayout(1, 1, 1, {0});
  runState().workerThreadSetting = 4;
  int32_t parallel = -1, threads = -1;
  pcglssThreadCount(&parallel, &threads);
  EXPECT_EQ(parallel, 1);
  EXPECT_EQ(threads, 4);
  runState().workerThreadSetting = 1;
  pcglssThreadCount(&parallel, &threads);
  EXPECT_EQ(parallel, 0);
  double dummy = 0.0;
  EXPECT_EQ(pcglssDummyValue(&dummy), std::ldexp(1.0, 100));
  EXPECT_EQ(dummy, std::ldexp(1.0, 100));
  EXPECT_EQ(pcglssZeroPivotValue(), 1e-30);
  EXPECT_STREQ(pcglssJobName(), runState().scratchBase.c_str());
  int32_t a = -1, b = -1;
  EXPECT_EQ(pcglssCoupledSetCount(&a, &b), 0);
  EXPECT_EQ(a + b, 0);
  int32_t reduce = -1, adapt = -1;
  pcglssSpeedupOptions(&reduce, &adapt);
  EXPECT_EQ(reduce, 1);
  EXPECT_EQ(adapt, 0);
  int32_t iterations = 10000;
  // The only nonzero word of the monitor record is the fourth, 0.25, which the log reports as
  // solverErrorNorm=0.5 alongside the iteration count.
  double record[PCGLSS_MONITOR_RECORD_DOUBLES] = {0, 0, 0, 0.25};
  pcglssIterationMonitor(&iterations, record);
  EXPECT_TRUE(logged("IterCounts=10000, solverErrorNorm=0.5\n"));
}

// There are three materials: an elastic one with E 200, nu 0.3 and density 7.8, a Mooney-Rivlin
// one, and an empty one. The material cursor gives type 1, number 1 for the first, zeros for the
// other two, and type -1 on the fourth call. The density cursor gives 7.8 for material 1, then
// 0.0, and number -1 once it is exhausted.
TEST_F(BindingTest, MaterialsForTheFastMultModeAndTheirDensities) {
  useLayout(3, 3, 3, {0, 1, 2});
  cfeamodel model;
  model.system.reset(std::make_unique<csystem>());
  auto elastic = std::make_unique<cmaterial>();
  elastic->prop_young_modulus.reset(std::make_unique<cprop_young_modulus>());
  elastic->prop_young_modulus->value = 200.0;
  elastic->prop_poisson_ratio.reset(std::make_unique<cprop_poisson_ratio>());
  elastic->prop_poisson_ratio->value = 0.3;
  elastic->prop_mass_density.reset(std::make_unique<cprop_mass_density>());
  elastic->prop_mass_density->value = 7.8;
  model.material.append(std::move(elastic));
  auto rubber = std::make_unique<cmaterial>();
  rubber->prop_young_modulus.reset(std::make_unique<cprop_young_modulus>());
  rubber->prop_mooney_rivlin.reset(std::make_unique<cprop_mooney_rivlin>());
  model.material.append(std::move(rubber));
  model.material.append(std::make_unique<cmaterial>());
  analysisLayout().model = &model;
  double step = 0.5;
  int32_t count = 1;
  // The time increment of 0.5 scales Young's modulus, so 200 is handed over as 100, while Poisson
  // ratio stays 0.3.
  mdbAccessRecord(kDbTimeIncrement, 0, nullptr, &step, &count, 1, kAccessWrite);
  struct Item {
    int32_t type;
    int32_t number;
    double c0;
    double c1;
  };
  std::vector<Item> items;
  for (int32_t call = 0; call < 4; ++call) {
    Item item{0, 0, -1.0, -1.0};
    // Room for 21 constants, the lower triangle of a 6 by 6 tensor, which the orthotropic test
    // fills completely.
    double constants[21] = {};
    pcglssNextMaterial(&item.type, &item.number, constants);
    item.c0 = constants[0];
    item.c1 = constants[1];
    items.push_back(item);
  }
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ((Ints{items[0].type, items[0].number}), (Ints{1, 1}));
  EXPECT_EQ((Reals{items[0].c0, items[0].c1}), (Reals{100.0, 0.3}));
  EXPECT_EQ((Reals{items[1].c0, items[1].c1}), (Reals{0.0, 0.0}));
  EXPECT_EQ((Reals{items[2].c0, items[2].c1}), (Reals{0.0, 0.0}));
  EXPECT_EQ(items[3].type, -1);
  int32_t number = 0;
  double density = -1.0;
  pcglssNextMaterialDensity(&number, &density);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(density, 7.8);
  pcglssNextMaterialDensity(&number, &density);
  EXPECT_EQ(density, 0.0);
  pcglssNextMaterialDensity(&number, &density);
  pcglssNextMaterialDensity(&number, &density);
  EXPECT_EQ(number, -1);
  analysisLayout().model = nullptr;
}

// The library type depends on code, dimension and axisymmetry. Code 2 gives 8 in 3-D and 1 in 2-D.
// Code 6 in 2-D gives 42 plane but 25 axisymmetric.
TEST_F(BindingTest, ElementTypesOfTheLibrary) {
  useLayout(3, 3, 3, {0, 1, 2});
  struct Case {
    int32_t code;
    int32_t dimension;
    int32_t axisymmetric;
    int32_t type;
  };
  const Case cases[] = {
      {2, 3, 0, 8},  {2, 2, 0, 1},   {3, 3, 0, 4},   {3, 2, 0, 3},   {6, 2, 0, 42},  {6, 2, 1, 25},
      {8, 2, 0, 82}, {9, 2, 0, 2},   {10, 2, 1, 25}, {12, 3, 0, 94}, {13, 3, 0, 92}, {15, 3, 0, 45},
      {17, 3, 0, 95}, {21, 3, 0, 63}, {22, 3, 0, 93}, {24, 2, 0, 82}, {241, 3, 0, 48}, {kContactElementType, 2, 0, 49},
      {279, 3, 0, 21},
  };
  cfeamodel model;
  model.system.reset(std::make_unique<csystem>());
  analysisLayout().model = &model;
  for (const Case& c : cases) {
    runState().dimension = c.dimension;
    model.system->opt_axisymmetric = c.axisymmetric;
    int32_t type = -1;
    EXPECT_TRUE(pcglssElementType(c.code, &type));
    EXPECT_EQ(type, c.type) << "code " << c.code;
  }
  int32_t type = 7;
  // An unmapped code returns false and leaves the output untouched, so the preset 7 survives.
  EXPECT_FALSE(pcglssElementType(99, &type));
  EXPECT_EQ(type, 7);
  analysisLayout().model = nullptr;
}

// Three nodes 3, 4, 5 of one equation each in two springs; node 5 fixed.
class CallbackTest : public EquationRun {
 protected:
  // The problem is begun only after the model, numbering and DOF table are in place. TearDown ends
  // it before the base tear-down runs.
  void SetUp() override {
    EquationRun::SetUp();
    useLayout(1, 1, 2, {0});
    for (int32_t v = 3; v <= 5; ++v) node(v, v);
    // Element 1 couples nodes 3 and 4 with the full matrix 2, -2, -2, 2. Element 2 couples nodes 4
    // and 5, and only its last entry, 5, is nonzero, so its node-4 diagonal is zero.
    element(1, 2, {3, 4}, {2, -2, -2, 2});
    element(2, 2, {4, 5}, {0, 0, 0, 5});
    fix(5, 0);
    load(3, 0, 1.5);
    useSolverWord(kKwFrontal);  // the numbering without the library
    preFront(solverKind());
    // One value per node, mapped to library DOF code 1.
    pcglssOptions().dofTable = {1};
    beginPcglssProblem();
  }
  void TearDown() override {
    endPcglssProblem();
    EquationRun::TearDown();
  }
};

// The fixed equations come back as nodes 1 and 2, which lie below the first defined node 3, and
// then node 5, each with code 1 and value 0. The loop stops on the first nonzero return.
TEST_F(CallbackTest, FixedValuesStartWithTheNodesBelowTheFirst) {
  std::vector<std::array<int32_t, 2>> items;
  int32_t node = 0, code = 0;
  double value = -1.0;
  while (pcglssFixedDof(&node, &code, &value) == 0) {
    items.push_back({node, code});
    EXPECT_EQ(value, 0.0);
  }
  EXPECT_EQ(items, (std::vector<std::array<int32_t, 2>>{{1, 1}, {2, 1}, {5, 1}}));
  // After the end, the cursor starts over at node 1.
  ASSERT_EQ(pcglssFixedDof(&node, &code, &value), 0);
  EXPECT_EQ(node, 1);
}

// Only the free equations of nodes 3 and 4 are reported, with 1.5 taken from the first right-hand
// side entry. Node 5, being fixed, is absent, and after the end the cursor restarts at node 3.
TEST_F(CallbackTest, LoadsOfEveryFreeEquation) {
  Reals rhs(6, 0.0);
  rhs[0] = 1.5;
  solverState().rightHandSide = rhs.data();
  std::vector<std::pair<int32_t, double>> items;
  int32_t node = 0, code = 0;
  double value = 0.0;
  while (pcglssNodalForce(&node, &code, &value) == 0) items.emplace_back(node, value);
  EXPECT_EQ(items, (std::vector<std::pair<int32_t, double>>{{3, 1.5}, {4, 0.0}}));
  ASSERT_EQ(pcglssNodalForce(&node, &code, &value), 0);
  EXPECT_EQ(node, 3);
  // The pointer refers to the local vector, so it is cleared before the vector goes out of scope.
  solverState().rightHandSide = nullptr;
}

TEST_F(CallbackTest, ElementMatricesCarryNodalTermsOnceAndLiftZeroDiagonals) {
  // Node 4's nodal term (database 259) enters once, in element 2 where it appears last.
  const Reals nodal = {0.5, 0.0, 0.0, 0.0};
  mdbWriteRealRecord(kDbNodeDiagonal, 4, nodal.data(), 4);
  int32_t elemNo = 0, order = 0;
  int32_t dofs[2] = {};
  double packed[3] = {}, second[2] = {};
  pcglssElementMatrix(&elemNo, &order, dofs, packed, second);
  EXPECT_EQ(elemNo, 1);
  EXPECT_EQ(order, 2);
  EXPECT_EQ((Ints{dofs[0], dofs[1]}), (Ints{3, 4}));
  // An order-2 element gives three packed values, so the shared off-diagonal -2 appears once.
  EXPECT_EQ((Reals{packed[0], packed[1], packed[2]}), (Reals{2, -2, 2}));
  pcglssElementMatrix(&elemNo, &order, dofs, packed, second);
  EXPECT_EQ(elemNo, 2);
  // Fixed node 5 is reported as equation 0.
  EXPECT_EQ((Ints{dofs[0], dofs[1]}), (Ints{4, 0}));
  EXPECT_EQ(packed[0], 0.5);
  EXPECT_FALSE(logged("Near zero"));
  // Without the nodal term node 4's zero diagonal is lifted, and the pass reports it once.
  mdbDeleteRecord(kDbNodeDiagonal, 4, 0);
  pcglssElementMatrix(&elemNo, &order, dofs, packed, second);
  // The first call wraps back to element 1, so the second reaches element 2. There the zero
  // diagonal is lifted to 1e-15 and counted once.
  pcglssElementMatrix(&elemNo, &order, dofs, packed, second);
  EXPECT_EQ(elemNo, 2);
  EXPECT_EQ(packed[0], 1e-15);
  EXPECT_EQ(window_.text(), "Warning! Near zero matrix diagonal found, total count=1\n");
}

// Element 1's stored mass is 1, 0.5, 0.5, 1. Node 3's lumped mass of 2 is added in element 1,
// giving 3.0. Node 4's mass of 3 is added in element 2, giving 3.0 there, since element 2 has no
// stored mass. Unlike the stiffness cursor, element 2 names fixed node 5's equation as 5.
TEST_F(CallbackTest, MassMatricesCarryNodalMassesAndNameFixedEquations) {
  Reals mass = {1.0, 0.5, 0.5, 1.0};
  packElementMatrix(kSecondMatrixValueDatabase, kDbSecondMatrixIndex, 1, 0, 4, mass.data(), words_);
  const Reals nodeMass3 = {2.0, 0.0}, nodeMass4 = {3.0, 0.0};
  mdbWriteRealRecord(kDbNodeLumpedInertia, 3, nodeMass3.data(), 2);
  mdbWriteRealRecord(kDbNodeLumpedInertia, 4, nodeMass4.data(), 2);
  int32_t elemNo = 0, order = 0;
  int32_t dofs[2] = {};
  double packed[3] = {};
  pcglssElementMass(&elemNo, &order, dofs, packed);
  EXPECT_EQ(elemNo, 1);
  EXPECT_EQ(order, 2);
  EXPECT_EQ((Ints{dofs[0], dofs[1]}), (Ints{3, 4}));
  EXPECT_EQ((Reals{packed[0], packed[1], packed[2]}), (Reals{3.0, 0.5, 1.0}));
  pcglssElementMass(&elemNo, &order, dofs, packed);
  EXPECT_EQ(elemNo, 2);
  EXPECT_EQ((Ints{dofs[0], dofs[1]}), (Ints{4, 5}));
  EXPECT_EQ((Reals{packed[0], packed[1], packed[2]}), (Reals{3.0, 0.0, 0.0}));
}

// A 3 by 3 matrix stored for a two-node element reports order 3, and the packed values keep their
// -7 sentinels.
TEST_F(CallbackTest, StoredMatrixOfAnotherOrderIsNotCopied) {
  Reals big(9, 1.0);
  packElementMatrix(kStiffnessValueDatabase, kDbStiffnessMatrixIndex, 1, 0, 9, big.data(), words_);
  int32_t elemNo = 0, order = 0;
  int32_t dofs[2] = {-7, -7};
  double packed[3] = {-7, -7, -7};
  double second[2] = {};
  pcglssElementMatrix(&elemNo, &order, dofs, packed, second);
  EXPECT_EQ(order, 3);
  EXPECT_EQ((Reals{packed[0], packed[1], packed[2]}), (Reals{-7, -7, -7}));
}

// Element 1 reports 2 nodes, 3 and 4, DOF code 1 and material 1. With its solver record deleted,
// element 2 comes back as type 21 with the single node 3, and the next call wraps to element 1.
TEST_F(CallbackTest, ElementInformationOfMissingAndPresentElements) {
  int32_t elemNo = 0, type = 0, nodes = 0, dofsPerNode = 0, material = 0;
  int32_t doflist[PCGLSS_MAX_DOF_PER_NODE] = {};
  std::vector<int32_t> list(PCGLSS_MAX_ELEMENT_NODES, 0);
  pcglssElementInfo(&elemNo, &type, &nodes, &dofsPerNode, doflist, &material, list.data());
  EXPECT_EQ(elemNo, 1);
  EXPECT_EQ(nodes, 2);
  EXPECT_EQ((Ints{list[0], list[1]}), (Ints{3, 4}));
  EXPECT_EQ(doflist[0], 1);
  EXPECT_EQ(material, 1);
  mdbDeleteRecord(kDbSolverElement, 2, 0);
  pcglssElementInfo(&elemNo, &type, &nodes, &dofsPerNode, doflist, &material, list.data());
  EXPECT_EQ(elemNo, 2);
  EXPECT_EQ(type, 21);
  EXPECT_EQ(nodes, 1);
  EXPECT_EQ(list[0], 3);
  pcglssElementInfo(&elemNo, &type, &nodes, &dofsPerNode, doflist, &material, list.data());
  EXPECT_EQ(elemNo, 1);
}

TEST_F(CallbackTest, EigenParametersOfModalAndBucklingStages) {
  int32_t block1[PCGLSS_EIGEN_BLOCK_WORDS], block2[PCGLSS_EIGEN_BLOCK_WORDS], block3[PCGLSS_EIGEN_BLOCK_WORDS] = {};
  // A filled byte pattern makes the checked words of block1 ones the call must write.
  std::memset(block1, 0x55, sizeof block1);
  requestedModeCount() = 5;
  analysisLayout().stageAnalysisType = -kKwModal;
  // For a modal stage with 5 requested modes, block1 starts 1, 1, 0 with word 13 at 0, and block3
  // has 0 and 5 in its first two words and 0 in word 13.
  pcglssEigenParameters(block1, block2, block3);
  EXPECT_EQ((Ints{block1[0], block1[1], block1[2], block1[13]}), (Ints{1, 1, 0, 0}));
  EXPECT_EQ((Ints{block3[0], block3[1], block3[13]}), (Ints{0, 5, 0}));
  analysisLayout().stageAnalysisType = -kKwBuckling;
  pcglssEigenParameters(block1, block2, block3);
  // A buckling stage turns block3's first word to 3 and sets word 13 of both block3 and block1 to
  // 1.
  EXPECT_EQ((Ints{block3[0], block3[1], block3[13], block1[13]}), (Ints{3, 5, 1, 1}));
}

// An orthotropic material hands the library its elasticity in the global axes: with the first
// material axis along y and the second along z (the third along x) and no Poisson coupling, the
// normal stiffnesses are E3, E1, E2 on xx, yy, zz, and the shear ones G13, G12, G23 on xy, yz,
// xz; every constant is scaled by the step value of database 248.
TEST_F(BindingTest, OrthotropicMaterialGivesItsTensorInTheGlobalAxes) {
  useLayout(3, 3, 3, {0, 1, 2});
  cfeamodel model;
  model.system.reset(std::make_unique<csystem>());
  auto material = std::make_unique<cmaterial>();
  material->mat_aniso_stress.reset(std::make_unique<cmat_aniso_stress>());
  cmat_aniso_stress& aniso = *material->mat_aniso_stress;
  aniso.prop_anisotropic_axes.reset(std::make_unique<cprop_anisotropic_axes>());
  cprop_anisotropic_axes& axes = *aniso.prop_anisotropic_axes;
  axes.ax = 0.0, axes.ay = 1.0, axes.az = 0.0, axes.bx = 0.0, axes.by = 0.0, axes.bz = 1.0;
  aniso.prop_anisotropic_young.reset(std::make_unique<cprop_anisotropic_young>());
  aniso.prop_anisotropic_young->ea = 300.0;
  aniso.prop_anisotropic_young->eb = 50.0;
  aniso.prop_anisotropic_young->ec = 120.0;
  aniso.prop_anisotropic_poisson.reset(std::make_unique<cprop_anisotropic_poisson>());
  aniso.prop_anisotropic_poisson->vab = 0.0;
  aniso.prop_anisotropic_poisson->vca = 0.0;
  aniso.prop_anisotropic_poisson->vcb = 0.0;
  aniso.prop_anisotropic_shear.reset(std::make_unique<cprop_anisotropic_shear>());
  aniso.prop_anisotropic_shear->gab = 10.0;
  aniso.prop_anisotropic_shear->gca = 8.0;
  aniso.prop_anisotropic_shear->gcb = 6.0;
  model.material.append(std::move(material));
  analysisLayout().model = &model;
  double step = 0.5;
  int32_t count = 1;
  // The 0.5 step halves every constant. E3 120, E1 300 and E2 50 become 60, 150 and 25. G13 8, G12
  // 10 and G23 6 become 4, 5 and 3.
  mdbAccessRecord(kDbTimeIncrement, 0, nullptr, &step, &count, 1, kAccessWrite);

  int32_t type = 0;
  int32_t number = 0;
  double constants[21];
  // Any constant the call fails to write stays at -1 and fails its check.
  std::fill_n(constants, 21, -1.0);
  pcglssNextMaterial(&type, &number, constants);
  // Type 3 marks this anisotropic material, where the isotropic one in the earlier test gave type
  // 1.
  EXPECT_EQ((Ints{type, number}), (Ints{3, 1}));
  // Rows xx, yy, zz, xy, yz, xz of the lower triangle.
  const Reals expected = {60.0,                          // xx
                          0.0, 150.0,                    // yy
                          0.0, 0.0,   25.0,              // zz
                          0.0, 0.0,   0.0,  4.0,         // xy
                          0.0, 0.0,   0.0,  0.0, 5.0,    // yz
                          0.0, 0.0,   0.0,  0.0, 0.0, 3.0};  // xz
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(constants[k], expected[k], 1e-12) << "constant " << k;
  pcglssNextMaterial(&type, &number, constants);
  // With a single material, the second call already reports the end.
  EXPECT_EQ(type, -1);
  analysisLayout().model = nullptr;
}

}  // namespace
}  // namespace vorbix::test
