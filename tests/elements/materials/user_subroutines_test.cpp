// The calls into the user-subroutine library, against the test library's elastic law and its
// record of the arguments it received.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analysis_data/analysis_context.h"
#include "analysis_data/analysis_layout.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "analysis_data/user_subroutines.h"
#include "element_fixture.h"
#include "libs/usrapp/test_law/usrapp_test_law.h"
#include "model/model_classes.h"

namespace vorbix::test {
namespace {

// A two-dimensional layout: 0 dispx, 1 dispy, 2 velx, 3 vely, 4 temp, 5 and 6 user variables.
class UserSubroutineTest : public ElementTest {
 protected:
  // Each test starts from a two-dimensional layout of seven values per node, with the displacement
  // and velocity groups switched on and a model with a system attached. The test library is reset
  // with two history variables. The step data written last is what the elastic-law test reads back
  // as iteration 3, stage 2, time 1.5 and step 0.5.
  void SetUp() override {
    ElementTest::SetUp();
    initSchema(2);
    resetAnalysisLayout();
    runState().dimension = 2;
    AnalysisLayout& a = analysisLayout();
    a.variablesPerNode = a.valuesPerNode = 7;
    *a.switchFlag(kGroupDisplacement) = 1;
    *a.switchFlag(kGroupVelocity) = 1;
    // The codes follow the layout order of the class comment. The two user-variable codes at
    // positions 5 and 6 are why the name table starts with "dispx" and the library's last history
    // name lands at the end.
    const int32_t codes[7] = {kKwDispx, kKwDispx + 1, kKwVelx, kKwVelx + 1, kKwTemp, kKwUserVariable, kKwUserVariable};
    int32_t count = 7;
    // The write access takes a non-const pointer, so the constant table is cast. With kAccessWrite
    // the count of seven codes is stored as given.
    mdbAccessRecord(kDbLayoutResultCodes, 0, const_cast<int32_t*>(codes), nullptr, &count, 0, kAccessWrite);
    model_ = std::make_unique<cfeamodel>();
    model_->system.reset(std::make_unique<csystem>());
    a.model = model_.get();
    usrapp_test_reset(2, 0, 0);
    writeStepData(3, 2, 1.5, 0.5);
  }
  // The layout's model pointer is cleared before the reset so the layout does not keep pointing at
  // model_, which the fixture frees after TearDown.
  void TearDown() override {
    analysisLayout().model = nullptr;
    resetAnalysisLayout();
    ElementTest::TearDown();
  }
  // Iteration, stage, current time and time increment each go to their own store record with a
  // count of one. They are read back when a user routine is called, as the record checks in the
  // elastic-law test show.
  void writeStepData(int32_t iteration, int32_t stage, double time, double timeStep) {
    int32_t one = 1;
    mdbAccessRecord(kDbNewtonIteration, 0, &iteration, nullptr, &one, 0, kAccessWrite);
    mdbAccessRecord(kDbStageNumber, 0, &stage, nullptr, &one, 0, kAccessWrite);
    mdbAccessRecord(kDbCurrentTime, 0, nullptr, &time, &one, 0, kAccessWrite);
    mdbAccessRecord(kDbTimeIncrement, 0, nullptr, &timeStep, &one, 1, kAccessWrite);
  }
  UserCallLayout layout() {
    // Variables 2, 3 and 4 (velx, vely, temp) are the equation variables. That is why the nodal
    // and distributed load tests find their loads and flags at positions 2 and 4.
    UserCallLayout l = currentUserCallLayout(equations_, 3);
    return l;
  }
  const int32_t equations_[3] = {2, 3, 4};
  std::unique_ptr<cfeamodel> model_;
};

// The state reset at the start makes the first activation log the library name. The repeated
// activation must return the same count of two without logging again, and only a further state
// reset makes it log anew.
TEST_F(UserSubroutineTest, ActivationLogsTheNameOncePerRunAndSetsTheHistoryCount) {
  resetUserApplicationState();
  EXPECT_EQ(userVectorLength(), 0);
  EXPECT_EQ(activateUserApplication(), 2);
  EXPECT_EQ(activateUserApplication(), 2);
  EXPECT_EQ(analysisLayout().userVariableCount, 2);
  const std::string text = windowText();
  const auto first = text.find("UsrApp API interface activated:\n test user law\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("UsrApp API interface activated:", first + 1), std::string::npos);
  resetUserApplicationState();
  window_.clear();
  activateUserApplication();
  EXPECT_NE(windowText().find("UsrApp API interface activated:\n test user law\n"), std::string::npos);
}

TEST_F(UserSubroutineTest, InitialisationHandsOverTheLayoutAndTakesTerminatedHistoryNames) {
  struct ModeCase {
    int32_t dimension;
    int32_t planeStress;
    int32_t axisymmetric;
    int32_t mode;
  } cases[] = {{3, 1, 1, 0}, {2, 1, kUnsetInt, 1}, {2, 1, 1, 2}, {2, kUnsetInt, kUnsetInt, 0}};
  for (const ModeCase& c : cases) {
    usrapp_test_reset(2, 1, 0);
    runState().dimension = c.dimension;
    model_->system->opt_planestress = c.planeStress;
    model_->system->opt_axisymmetric = c.axisymmetric;
    analysisLayout().userVariableCount = 2;
    initUserApplication();
    const UsrappTestRecord* r = usrapp_test_record();
    EXPECT_EQ(r->mode, c.mode) << c.dimension << " " << c.planeStress << " " << c.axisymmetric;
    EXPECT_EQ(r->dimension, c.dimension);
    EXPECT_EQ(r->version, 1.6);
    // The vector length handed to the library is the seven values per node, and names are asked
    // for once in a buffer of 60 characters per name.
    EXPECT_EQ(r->vectorLength, 7);
    EXPECT_EQ(r->varnameCalls, 1);
    EXPECT_EQ(r->varnameCapacity, 60);
    EXPECT_STREQ(r->firstName, "dispx");
    EXPECT_STREQ(r->lastName, "h1");
  }
  EXPECT_EQ(userVectorLength(), 7);
  EXPECT_NE(windowText().find("UsrApp requested history variable size = 2\n"), std::string::npos);
  // Without history variables no names are asked for.
  usrapp_test_reset(0, 0, 0);
  analysisLayout().userVariableCount = 0;
  initUserApplication();
  EXPECT_EQ(usrapp_test_record()->varnameCalls, 0);
}

TEST_F(UserSubroutineTest, UnterminatedHistoryNameIsCutToItsBuffer) {
  // The user group at positions 5 and 6; the first history name fills its whole buffer. The
  // library's initdata sees the table after the names were written.
  usrapp_test_reset(2, 1, 0);
  analysisLayout().userVariableCount = 2;
  // The user variables are moved to the front, so the first name the library writes is a history
  // name. The table's last entry becomes dispx + 1, which the library reads as "dispy".
  int32_t codes[7] = {kKwUserVariable, kKwUserVariable, kKwVelx, kKwVelx + 1, kKwTemp, kKwDispx, kKwDispx + 1};
  int32_t count = 7;
  mdbAccessRecord(kDbLayoutResultCodes, 0, codes, nullptr, &count, 0, kAccessWrite);
  initUserApplication();
  // A 60-character buffer with no terminator is cut to 59 characters, leaving room for the
  // terminator.
  EXPECT_EQ(usrapp_test_record()->firstNameLength, 59);
  EXPECT_STREQ(usrapp_test_record()->lastName, "dispy");
}

// The result writer's names: one per buffer it hands over, never more, whatever number of
// names the library writes.
TEST_F(UserSubroutineTest, HistoryNamesFillTheWritersBuffersOnly) {
  struct Case {
    int32_t librarySize;
    int32_t unterminated;
    int32_t buffers;
    std::vector<std::string> names;
  };
  // 59 characters: the 60-byte buffer minus its terminator.
  const std::string cut = std::string(59, 'h');
  const std::vector<Case> cases = {
      {2, 0, 2, {"h0", "h1"}},
      {2, 0, 4, {"h0", "h1", "", ""}},  // history variables beyond the library's get empty names
      {3, 0, 1, {"h0"}},                // the library's further names do not reach the writer
      {2, 1, 2, {cut, "h1"}},           // a name without its terminator is cut to its buffer
  };
  for (const Case& c : cases) {
    usrapp_test_reset(c.librarySize, c.unterminated, 0);
    // The buffers are filled with 'x' so that any byte the writer leaves unwritten shows up in the
    // names read back. The expected empty names therefore prove a terminator was written.
    std::vector<std::vector<char>> buffers(static_cast<std::size_t>(c.buffers), std::vector<char>(60, 'x'));
    std::vector<char*> pointers;
    for (auto& b : buffers) pointers.push_back(b.data());
    userHistoryVariableNames(pointers.data(), c.buffers, 60);
    std::vector<std::string> names;
    for (const auto& b : buffers) names.emplace_back(b.data());
    EXPECT_EQ(names, c.names) << "library size " << c.librarySize << ", " << c.buffers << " buffers";
  }
}

// Hooke's law on the total strain, with tensor shears: the independent values.
void hooke(const double* strain, double E, double nu, double* stress) {
  // Lamé constants. For E = 1000 and nu = 0.3, lambda = 300 / (1.3 x 0.4) ≈ 576.9 and mu = 1000 /
  // 2.6 ≈ 384.6.
  const double lambda = E * nu / ((1 + nu) * (1 - 2 * nu));
  const double mu = E / (2 * (1 + nu));
  const double trace = strain[0] + strain[4] + strain[8];
  // Diagonal entries 0, 4 and 8 of the row-major 3x3 tensor get the trace term. Shears get 2 mu
  // times the tensor shear strain.
  for (int i = 0; i < 9; ++i) stress[i] = 2 * mu * strain[i] + (i % 4 == 0 ? lambda * trace : 0.0);
}

TEST_F(UserSubroutineTest, UserElasticLawGetsItsArgumentsAndGivesHookesStresses) {
  activateUserApplication();
  initUserApplication();
  usrapp_test_reset(2, 0, 0);
  const double axes[6] = {0.6, 0.8, 0, 0, 0, 1};
  int32_t six = 6;
  // Axes are written to the record of material 4, the material number passed below, so the library
  // reports them as given.
  mdbAccessRecord(kDbPropAnisotropicAxes, 4, nullptr, const_cast<double*>(axes), &six, 0, kAccessWrite);
  const double parameters[3] = {1000.0, 0.3, 0.25};
  const double coordinates[3] = {1.25, 2.0, 0.0};
  const double oldUser[2] = {5.0, 6.0};
  double currentUser[2] = {};
  std::vector<double> oldValues(7, 0.5), currentValues(7, 0.75);
  const double strainOld[9] = {0.001, 0.0005, 0.0002, 0.0005, -0.002, 0.0003, 0.0002, 0.0003, 0.0004};
  const double increment[9] = {0.0002, 0.0001, 0.0, 0.0001, 0.0001, -0.0002, 0.0, -0.0002, 0.0003};
  const double strainNew[9] = {};
  double thermal[9] = {};
  const double stressIn[9] = {1, 2, 3, 2, 4, 5, 3, 5, 6};
  double stressOut[9] = {};
  const double F[9] = {1.1, 0, 0, 0, 1, 0, 0, 0, 1}, F0[9] = {1.05, 0, 0, 0, 1, 0, 0, 0, 1};
  const double rotation[9] = {0.9, 0, 0, 0, 1, 0, 0, 0, 1};
  const double normal[3] = {0, 0, 1};
  double tangent[36] = {};
  double heat = 0.0;
  callUserMaterial(11, 4, 2, 1, 3, parameters, coordinates, oldUser, currentUser, oldValues.data(),
                   currentValues.data(), strainOld, increment, strainNew, thermal, stressIn, stressOut, F0, F,
                   rotation, tangent, &heat, 1, normal);
  const UsrappTestRecord* r = usrapp_test_record();
  EXPECT_EQ(r->material, 4);
  EXPECT_EQ(r->element, 11);
  EXPECT_EQ(r->point, 2);
  EXPECT_EQ(r->stage, 2);
  EXPECT_EQ(r->iteration, 3);
  EXPECT_EQ(r->time, 1.5);
  EXPECT_EQ(r->timeStep, 0.5);
  EXPECT_EQ(r->parameterCount, 3);
  EXPECT_EQ(r->parameter0, 1000.0);
  EXPECT_EQ(r->coordinate0, 1.25);
  EXPECT_EQ(r->rotation0, 0.9);
  EXPECT_EQ(r->deformationGradient0, 1.1);
  EXPECT_EQ(r->deformationGradientOld0, 1.05);
  EXPECT_EQ(r->currentValue0, 0.75);
  EXPECT_EQ(r->oldValue0, 0.5);
  EXPECT_EQ(r->userVariable0, 5.0);
  EXPECT_EQ(r->axesGiven, 1);
  EXPECT_EQ(r->axes0, 0.6);
  EXPECT_EQ(r->rotationDofs, 1);
  EXPECT_EQ(r->normal2, 1.0);
  // Voigt order xx, yy, zz, xy, xz, yz; strains with doubled shears, stresses without.
  const double expectedOld[6] = {0.001, -0.002, 0.0004, 0.001, 0.0004, 0.0006};
  const double expectedStress[6] = {1, 4, 6, 2, 3, 5};
  for (int v = 0; v < 6; ++v) {
    EXPECT_DOUBLE_EQ(r->strainOld[v], expectedOld[v]);
    EXPECT_EQ(r->stressIn[v], expectedStress[v]);
  }
  // The increment's xy shear 0.0001 is doubled the same way, giving 0.0002.
  EXPECT_DOUBLE_EQ(r->strainIncrement[3], 0.0002);
  double total[9], expected[9];
  for (int i = 0; i < 9; ++i) total[i] = strainOld[i] + increment[i];
  // The new strain passed in is all zero, yet the stress matches Hooke's law on old strain plus
  // increment.
  hooke(total, 1000.0, 0.3, expected);
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(near(stressOut[i], expected[i], 1e-12, 1e-12)) << i;
  // The returned Voigt stress is spread back into a symmetric 3x3 tensor.
  EXPECT_EQ(stressOut[3], stressOut[1]);
  EXPECT_EQ(stressOut[7], stressOut[5]);
  EXPECT_EQ(currentUser[0], 6.0);
  EXPECT_EQ(currentUser[1], 6.0);
  // The heat equals the third material parameter, 0.25.
  EXPECT_EQ(heat, 0.25);
  // The tangent in the order xx, xy, xz, yy, yz, zz.
  const double lambda = 1000.0 * 0.3 / (1.3 * 0.4), mu = 1000.0 / 2.6;
  EXPECT_TRUE(near(tangent[0 * 6 + 0], lambda + 2 * mu));
  // Row xx, column yy gives lambda; row zz, column yy gives the same lambda; the xy diagonal gives
  // mu with tensor shears; and xy is uncoupled from xx.
  EXPECT_TRUE(near(tangent[0 * 6 + 3], lambda));
  EXPECT_TRUE(near(tangent[5 * 6 + 3], lambda));
  EXPECT_TRUE(near(tangent[1 * 6 + 1], mu));
  EXPECT_EQ(tangent[1 * 6 + 0], 0.0);
}

TEST_F(UserSubroutineTest, UnchangedUserStressLeavesTheIncrementalStressAlone) {
  // The third reset argument sets a test library that does not change the stress it is given. The
  // stress passed in beforehand then stays as it was, while the tangent and heat are cleared.
  usrapp_test_reset(0, 0, 1);
  analysisLayout().userVariableCount = 0;
  *analysisLayout().switchFlag(kGroupTemperature) = 1;
  const double zero9[9] = {};
  double thermal[9] = {0.01, 0, 0, 0, 0.02, 0, 0, 0, 0.03};
  const double stressIn[9] = {1, 2, 3, 2, 4, 5, 3, 5, 6};
  double stressOut[9] = {7, 8, 9, 8, 10, 11, 9, 11, 12};
  double tangent[36];
  std::fill(tangent, tangent + 36, 3.0);
  double heat = 9.0;
  const std::vector<double> values(7, 0.0);
  const double none[3] = {};
  callUserMaterial(1, 0, 0, 2, 0, nullptr, none, nullptr, nullptr, values.data(), values.data(), zero9, zero9, zero9,
                   thermal, stressIn, stressOut, zero9, zero9, zero9, tangent, &heat, 0, none);
  const double expected[9] = {7, 8, 9, 8, 10, 11, 9, 11, 12};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(stressOut[i], expected[i]);
  for (double t : tangent) EXPECT_EQ(t, 0.0);
  EXPECT_EQ(heat, 0.0);
  EXPECT_EQ(usrapp_test_record()->thermal[1], 0.02);
  EXPECT_EQ(thermal[8], 0.03);
}

TEST_F(UserSubroutineTest, PrescribedNodalDisplacementSetsTheVelocityAndItsFlag) {
  initUserApplication();
  const double coordinates[2] = {3.0, 4.0};
  int32_t two = 2;
  // Node 9's coordinates (3, 4) go to the store, and the library reports the second of them.
  mdbAccessRecord(kDbNode, 9, nullptr, const_cast<double*>(coordinates), &two, 1, kAccessWrite);
  // Values: the first is skipped; then variable 0 (dispx) is prescribed to 0.3 with load 2.
  const double values[4] = {99.0, 0.0, 0.3, 2.0};
  std::vector<double> current(7, 0.0), old(7, 0.0), loads(7, 0.0);
  old[0] = 0.1;
  current[0] = 0.7;
  std::vector<int32_t> flags(7, 0);
  const UserCallLayout l = layout();
  callUserNodalLoad(l, 9, 0, 17, 4, values, current.data(), old.data(), 1.0, loads.data(), nullptr, flags.data());
  EXPECT_DOUBLE_EQ(current[0], 0.3);
  // The velocity uses the step 0.5 written in SetUp. The flag and the load land at the velocity
  // position 2, not at the displacement.
  EXPECT_DOUBLE_EQ(current[2], 0.4);  // (0.3 - 0.1) / 0.5
  EXPECT_EQ(flags[2], 1);
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(loads[2], 2.0);
  const UsrappTestRecord* r = usrapp_test_record();
  EXPECT_EQ(r->node, 9);
  EXPECT_EQ(r->passThrough, 17);
  // The library receives three values, the four passed minus the skipped first one. It sees the
  // current value 0.7 from before the prescription overwrote it.
  EXPECT_EQ(r->valueCount, 3);
  EXPECT_EQ(r->value0, 0.0);
  EXPECT_EQ(r->coordinates1, 4.0);
  EXPECT_EQ(r->nodalValue0, 0.7);

  // The left-hand-side form at the start of the step: factor 1, flags untouched.
  std::fill(flags.begin(), flags.end(), 0);
  std::fill(loads.begin(), loads.end(), 0.0);
  const double lhs[4] = {0.0, 4.0, 0.6, 1.0};  // temperature prescribed to 0.6
  // With the start-of-step argument 1, the prescribed 0.6 is set as it stands and the flags are
  // not touched. With 0 in the next call, the value is scaled by the factor 3.0 (0.6 x 3.0 = 1.8)
  // and the temperature flag becomes 2.
  callUserNodalLhs(l, 9, 0, 1, 2, 17, 4, lhs, current.data(), old.data(), 3.0, loads.data(), nullptr, flags.data());
  EXPECT_DOUBLE_EQ(current[4], 0.6);
  EXPECT_EQ(loads[4], 1.0);
  EXPECT_EQ(flags[4], 0);
  callUserNodalLhs(l, 9, 0, 0, 2, 17, 4, lhs, current.data(), old.data(), 3.0, loads.data(), nullptr, flags.data());
  EXPECT_DOUBLE_EQ(current[4], 1.8);
  EXPECT_EQ(flags[4], 2);
}

TEST_F(UserSubroutineTest, PropertyInitialisationKeepsWhatTheLibraryLeaves) {
  const double coordinates[3] = {1, 2, 3};
  double state[7] = {}, stress[6] = {}, strain[6] = {};
  // The test library writes 1 into the first stress and 2 into the first strain, and the call must
  // keep both.
  callUserPropertyInit(5, 0, 1, coordinates, state, stress, strain);
  EXPECT_EQ(stress[0], 1.0);
  EXPECT_EQ(strain[0], 2.0);
}

TEST_F(UserSubroutineTest, DistributedLoadAddsWeightedLoadAndStiffness) {
  initUserApplication();
  const UserCallLayout l = layout();
  // Two nodes of seven values each give a 14 x 14 element matrix.
  const int32_t n = 2, V = 7, order = n * V;
  std::vector<double> residual(static_cast<std::size_t>(V), 0.0), matrix(static_cast<std::size_t>(order * order), 0.0),
      diagonal(static_cast<std::size_t>(order), 0.0), nodal(7, 0.0);
  const double values[3] = {0.0, 2.0, 5.0};
  const double coordinates[2] = {0, 0}, normal[3] = {1, 0, 0};
  callUserDistributedLoad(l, 3, n, 1, 1, 0, 0, 3, values, coordinates, nodal.data(), normal, 0.5, 2.0,
                          residual.data(), matrix.data(), diagonal.data());
  // m = 0.5 x 2: displacement terms at the velocity rows, then every equation variable again.
  EXPECT_DOUBLE_EQ(residual[2], 2.0 + 2.0);
  EXPECT_DOUBLE_EQ(residual[4], 2.0);
  EXPECT_DOUBLE_EQ(residual[0], 0.0);
  // Row 9 is the second node's velx. The library's stiffness appears there on the matrix diagonal
  // and again in the separate diagonal, while the first node's velx diagonal stays zero.
  const int32_t row = 1 * V + 2;
  EXPECT_DOUBLE_EQ(matrix[static_cast<std::size_t>(row * order + row)], 10.0);
  EXPECT_DOUBLE_EQ(diagonal[static_cast<std::size_t>(row)], 10.0);
  EXPECT_DOUBLE_EQ(diagonal[2], 0.0);
}

}  // namespace
}  // namespace vorbix::test
