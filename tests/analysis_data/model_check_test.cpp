/*
 * Tests the check that gates a model before analysis: its version and value checks, the resolution
 * of material, set and variable names to keyword codes, the registration of commands that turns
 * feature switches and layout counts on, dimension and field checks, hyperelastic normalisation,
 * family size codes, cross-section rules and the check of materials against the mesh elements they
 * name. Results are read from return values, the output window text, the switch values and the
 * analysis layout. These keep what earlier calls left, so loops call TearDown then SetUp before
 * each case and clear the window before each message they look for.
 */
#include "analysis_data/model_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/material_access.h"
#include "analysis_data/material_elements_check.h"
#include "checks_fixture.h"
#include "core/store/keyword_code.h"

namespace vorbix::test {
namespace {

// Every test starts from a three-dimensional model of version 2.53, the version the gate message
// reports as current.
class ModelCheck : public CheckRun {
 protected:
  void SetUp() override {
    CheckRun::SetUp();
    useDimension(3);
    model_.xmd_version = 2.53;
  }
  // The switches that are on, by code.
  static std::set<KeywordCode> switchesOn() {
    std::set<KeywordCode> on;
    // Walks each code from the first to the last feature switch, so the set holds every switch
    // that is on, whatever the order they were turned on in.
    for (KeywordCode k = kFirstFeatureSwitch; k <= kLastFeatureSwitch; ++k) {
      if (switchValue(k) != 0) on.insert(k);
    }
    return on;
  }
  static void clearSwitches() {
    // Zeroes every feature switch so a later switchesOn sees only what the calls after it turn on.
    for (KeywordCode k = kFirstFeatureSwitch; k <= kLastFeatureSwitch; ++k) setSwitch(k, 0);
  }
};

TEST_F(ModelCheck, VersionGate) {
  // A null model is refused with 0 and writes nothing.
  EXPECT_EQ(checkModelVersion(nullptr), 0);
  EXPECT_EQ(window_.text(), "");
  // Version 1.001 passes and, with the dynamic analysis type, registers the acceleration group;
  // 1.0009 is refused with the outdated message.
  model_.xmd_version = 1.001;
  model_.system->sys_analysis_type = L"dynamic";
  EXPECT_EQ(checkModelVersion(&model_), 1);
  EXPECT_EQ(switchesOn(), (std::set<KeywordCode>{kGroupAcceleration}));
  // Cleared here so the empty set after the refused run shows the refusal itself registered
  // nothing.
  clearSwitches();
  model_.xmd_version = 1.0009;
  EXPECT_EQ(checkModelVersion(&model_), 0);
  EXPECT_EQ(window_.text(),
            "\nThe XMD model version 1.0009 is outdated. Current XMD version is 2.53.\nPlease convert the model first!\n");
  EXPECT_TRUE(switchesOn().empty()) << "nothing is registered for a refused model";
}

TEST_F(ModelCheck, UnreadNumbersAndUnsoundElasticConstantsRefuseTheModel) {
  model_.xmd_version = 2.5;
  // A non-zero count of unread numbers refuses the model, and the count appears in the message.
  model_.unreadNumbers = 2;
  EXPECT_EQ(checkModelVersion(&model_), 0);
  EXPECT_TRUE(logged("Error! 2 value(s) of the model file could not be read as numbers; the model is not analysed\n"));
  // Reset so the material below is refused for its own values alone.
  model_.unreadNumbers = 0;
  cmaterial& material = addMaterial({});
  material.material_type = {L"continuum_field"};
  material.prop_poisson_ratio.reset(std::make_unique<cprop_poisson_ratio>());
  // The bound is open, so 0.5 itself is refused; the log shows the material carries Young's
  // modulus 1 beside it, and 0.3 passes.
  material.prop_poisson_ratio->value = 0.5;
  EXPECT_EQ(checkModelVersion(&model_), 0);
  EXPECT_TRUE(logged("Error! material 0 () of the model file: prop_young_modulus 1, prop_poisson_ratio 0.5; Poisson's "
                     "ratio must be a finite number above -1 and below 0.5\n"))
      << window_.text();
  material.prop_poisson_ratio->value = 0.3;
  EXPECT_EQ(checkModelVersion(&model_), 1);
}

TEST_F(ModelCheck, TimeStepValuesMustBeFiniteAndWithinRange) {
  model_.xmd_version = 2.5;
  // A sound time step: start 0, finish 1, increments inside that span; the solver tolerance is
  // created but its values stay unset.
  model_.system->sys_timestep.reset(std::make_unique<csys_timestep>());
  csys_timestep& step = *model_.system->sys_timestep;
  step.start_time = 0.0;
  step.finish_time = 1.0;
  step.opt_time_increment = {0.0, 0.1, 0.5, 0.2};
  model_.system->sys_timestep_solver_tolerance.reset(std::make_unique<csys_timestep_solver_tolerance>());
  EXPECT_EQ(checkModelVersion(&model_), 1) << "unset values are not judged";
  EXPECT_EQ(window_.text().find("Error"), std::string::npos) << window_.text();

  struct Case {
    std::function<void()> spoil;
    const char* message;
  };
  // Each case spoils one value: NaN, infinities and magnitudes above 1e30 such as 1e31 and 1e300
  // are refused, and a NaN appended to the increment list is found too.
  const std::vector<Case> cases = {
      {[&] { step.finish_time = NAN; }, "Error! <finish_time> of <sys_timestep> in the model file is nan; time values "
                                        "must be finite and at most 1e30 in magnitude\n"},
      {[&] { step.finish_time = 1e300; }, "<finish_time> of <sys_timestep> in the model file is 1e+300;"},
      {[&] { step.start_time_increment = -INFINITY; }, "<start_time_increment> of <sys_timestep> in the model file is -inf;"},
      {[&] { step.opt_time_increment.push_back(NAN); }, "<opt_time_increment> of <sys_timestep> in the model file is nan;"},
      {[&] { model_.system->sys_timestep_solver_tolerance->minstepsize = 1e31; },
       "<minstepsize> of <sys_timestep_solver_tolerance> in the model file is 1e+31;"},
  };
  for (const Case& c : cases) {
    // The step is saved and restored, and minstepsize set back to unset, so every case starts from
    // the sound model and fails for its own value only.
    const csys_timestep saved = step;
    // Cleared so logged finds this case's message and not an earlier one.
    window_.clear();
    c.spoil();
    EXPECT_EQ(checkModelVersion(&model_), 0) << c.message;
    EXPECT_TRUE(logged(c.message)) << window_.text();
    step = saved;
    model_.system->sys_timestep_solver_tolerance->minstepsize = kUnsetDouble;
  }
}

TEST_F(ModelCheck, NamesResolveCaseSensitivelyAndUnknownOnesDisable) {
  cmaterial& material = addMaterial({});
  // Names match case-sensitively: Thermal_field is unknown, so this material keeps only the
  // continuum field code and is disabled, while thermal_field in the plain material resolves.
  material.material_type = {L"continuum_field", L"Thermal_field"};
  material.integration_type = L"gauss_points";
  cmaterial& plain = addMaterial({});
  plain.material_type = {L"thermal_field"};
  plain.integration_type = L"intlobatto";
  // bc_forcex names no condition type, and the second set's speed names no variable, so both sets
  // in use are refused.
  cboundary_condition& set = addSet(kKwBcForce, {0, 1}, {}, {1.0});
  set.type = L"bc_forcex";
  set.resolvedType = 0;
  cboundary_condition& variables = addSet(kKwBcForce, {0, 1}, {}, {1.0});
  variables.type_variables = {L"velx", L"speed"};
  // An unknown name of a set in use refuses the model: the set would be lost.
  EXPECT_EQ(checkModelVersion(&model_), 0);
  EXPECT_EQ(materialFieldCodes(material), (Ints{kKwContinuumField}));
  EXPECT_EQ(material.disabled, 1);
  // The unknown integration word gauss_points falls back to the default keyword with a warning;
  // intlobatto resolves.
  EXPECT_EQ(materialIntegrationKeyword(material), kKwDefault);
  EXPECT_EQ(materialIntegrationKeyword(plain), kKwIntlobatto);
  EXPECT_EQ(plain.disabled, 0);
  // The material is marked validated even though the model is refused.
  EXPECT_EQ(materialValidatedMark(material), 1);
  EXPECT_EQ(set.disabled, 1);
  EXPECT_EQ(variables.disabled, 1);
  EXPECT_EQ(variables.resolvedType, kKwBcForce);
  // Of velx and speed only velx resolves, while the set itself is still disabled.
  EXPECT_EQ(variables.resolvedVariableCodes, (Ints{kKwVelx}));
  EXPECT_TRUE(logged("Warning: material type disabled: unknown type =  Thermal_field\n"));
  EXPECT_TRUE(logged("Warning: integration type unknown!\n"));
  // Sets in use with an unknown name are refused, with the nearest known name: no word first that
  // they are merely switched off, as if the run went on.
  EXPECT_FALSE(logged("Warning: boundary condition disabled")) << window_.text();
  EXPECT_TRUE(logged("Error! boundary_condition 0 () of the model file: type \"bc_forcex\" is no condition type (did "
                     "you mean \"bc_force\"?); the set would be left out\n"))
      << window_.text();
  EXPECT_TRUE(logged("Error! boundary_condition 1 () of the model file: type_variables 1 \"speed\" names no variable; "
                     "the set would be left out\n"));
  // Clearing drops the resolved field and variable codes but keeps the validated marks; a null
  // model is accepted without throwing.
  clearResolvedCodes(&model_);
  EXPECT_TRUE(materialFieldCodes(material).empty());
  EXPECT_TRUE(variables.resolvedVariableCodes.empty());
  EXPECT_EQ(materialValidatedMark(material), 1);
  EXPECT_EQ(variables.validatedMark, 1);
  clearResolvedCodes(nullptr);
}

// A set of a type the analysis does not act on would do nothing: refused like an unknown name.
// Sets that the model file switches off are not used and are not judged.
TEST_F(ModelCheck, ConditionTypesAndVariablesOfSetsInUseMustBeKnown) {
  // dispx is a known keyword but not a condition type, so the set is refused as an unknown name
  // would be, with no warning since the word resolves.
  cboundary_condition& keyword = addSet(kKwBcForce, {0, 1}, {kKwDispx}, {1.0});
  keyword.type = L"dispx";
  EXPECT_EQ(checkModelVersion(&model_), 0);
  EXPECT_TRUE(logged("Error! boundary_condition 0 () of the model file: type \"dispx\" is no condition type"))
      << window_.text();
  EXPECT_FALSE(logged("Warning")) << "a known keyword is resolved";

  // Once both sets are switched off the model passes: an unknown name in a disabled set only
  // warns.
  keyword.disabled = 1;
  cboundary_condition& off = addSet(kKwBcForce, {0, 1}, {}, {1.0});
  off.type = L"bc_forcex";
  off.type_variables = {L"speed"};
  off.disabled = 1;
  window_.clear();
  EXPECT_EQ(checkModelVersion(&model_), 1) << window_.text();
  EXPECT_FALSE(logged("Error"));
  EXPECT_TRUE(logged("Warning: boundary condition disabled: unknown type =  bc_forcex\n"));

  // Each of these condition types passes with the dispx variable; the fixture is rebuilt per type
  // so the sets do not pile up.
  for (const KeywordCode type : {kKwBcNodefixed, kKwBcContact, kKwBcRigidbodyJoint, kKwBcEmMagnethc, kKwBcInflow}) {
    TearDown();
    SetUp();
    addSet(type, {0, 1}, {kKwDispx}, {1.0});
    EXPECT_EQ(checkModelVersion(&model_), 1) << nameOfCode(type) << ": " << window_.text();
  }
}

// An absent or empty solver word selects the direct solver; a word that names no solver is
// refused, not taken for the direct solver.
TEST_F(ModelCheck, SolverWordsMustNameASolver) {
  model_.system->sys_timestep_solver.reset(std::make_unique<csys_timestep_solver>());
  csys_timestep_solver& solver = *model_.system->sys_timestep_solver;
  // A solver block with no words passes.
  EXPECT_EQ(checkModelVersion(&model_), 1);
  // Mixed-case SOLVER_Frontal and an empty solver2 pass; solver_fast is refused, and only solver2
  // is named in the error.
  solver.solver1 = L"SOLVER_Frontal";
  solver.solver2 = L"";
  EXPECT_EQ(checkModelVersion(&model_), 1) << window_.text();
  solver.solver2 = L"solver_fast";
  EXPECT_EQ(checkModelVersion(&model_), 0);
  EXPECT_TRUE(logged("Error! <solver2> of <sys_timestep_solver> in the model file is \"solver_fast\", which names no "
                     "solver; the solver words are solver_direct, solver_sparse_iterative, solver_frontal, "
                     "solver_iterative and solver_gpu\n"))
      << window_.text();
  EXPECT_FALSE(logged("<solver1>"));
}

TEST_F(ModelCheck, RegistrationTurnsFeaturesOn) {
  // Per case: the code registered, the feature switches it must turn on, and the user variable
  // count, element failure flag and user subroutine flag expected in the layout.
  struct Case {
    KeywordCode code;
    std::set<KeywordCode> switches;
    int32_t userVariables;
    int32_t failure;
    int32_t user;
  };
  // For example, the von Mises yield property turns on stress, yield, equivalent plastic strain
  // and plastic strain; the yield and plastic history properties also set 5 user variables, the
  // two failure properties set the failure flag, and the user laws and user nodal condition set
  // the user flag.
  const std::vector<Case> cases = {
      {kDbPropVonmisesYield, {kGroupStress, kGroupYield, kGroupEquivalentPlasticStrain, kGroupPlasticStrain}, 0, 0, 0},
      {kDbPropMooneyRivlin, {kGroupDisplacement, kGroupVelocity, kGroupElasticStrain, kGroupTotalStrain, kGroupStress}, 0, 0, 0},
      {kDbPropFailurePlasticStrain, {kGroupPlasticStrain, kGroupYield}, 0, 1, 0},
      {kDbPropFailureDamage, {kGroupDamage}, 0, 1, 0},
      {kDbPropYieldHistory, {kGroupStress, kGroupYield}, 5, 0, 0},
      {kDbBeam, {kGroupRotation, kGroupRotationalVelocity, kGroupDisplacement, kGroupVelocity}, 0, 0, 0},
      {kDbPropAdditionalTensors, {kGroupAdditionalTensors}, 0, 0, 0},
      {kDbPropViscoPowercreep, {kGroupStress, kGroupCreepStrain, kGroupCreepState, kGroupPlasticStrain, kGroupYield, kGroupBackStress}, 0, 0, 0},
      {kDbPropCompressibility, {kGroupStress, kGroupVelocity}, 0, 0, 0},
      {kDbPropElectricJouletothermal, {kGroupVoltage, kGroupTemperature}, 0, 0, 0},
      {kDbPropUserHyperelasticity, {kGroupDisplacement, kGroupVelocity, kGroupElasticStrain, kGroupTotalStrain, kGroupStress}, 0, 0, 1},
      {kDbPropUserPlasticity,
       {kGroupYield, kGroupPlasticStrain, kGroupDisplacement, kGroupVelocity, kGroupElasticStrain, kGroupTotalStrain, kGroupStress}, 0, 0, 1},
      {kKwBcUserNodal, {kGroupTotalStrain}, 0, 0, 1},
      {kDbDamageParameters, {kGroupDamage, kGroupTotalStrain}, 0, 0, 0},
      {kDbPropPlasticHistory, {kGroupStress, kGroupPlasticStrain, kGroupYield}, 5, 0, 0},
      {kKwFlowField, {kGroupVelocity, kGroupVorticity, kGroupPressure}, 0, 0, 0},
      {kKwBcLorentzSurface, {kGroupLorentzForce, kGroupVoltage}, 0, 0, 0},
      {kKwBcViewRadiation, {kGroupTemperature}, 0, 0, 0},
      {kKwDynamic, {kGroupAcceleration}, 0, 0, 0},
      {-kKwBuckling, {kGroupStress}, 0, 0, 0},
      {kKwTemp, {}, 0, 0, 0},
      {kKwStatic, {}, 0, 0, 0},
  };
  // Rebuilt per case because switches and layout counts keep what earlier registrations turned on;
  // each registration in activate mode returns 1.
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    EXPECT_EQ(registerCommandUse(c.code, kCommandActivateMode, 0), 1) << c.code;
    EXPECT_EQ(switchesOn(), c.switches) << nameOfCode(c.code);
    EXPECT_EQ(analysisLayout().userVariableCount, c.userVariables) << c.code;
    EXPECT_EQ(analysisLayout().elementFailureActive, c.failure) << c.code;
    EXPECT_EQ(analysisLayout().userSubroutinesActive, c.user) << c.code;
  }
  // Check mode turns nothing on.
  TearDown();
  SetUp();
  registerCommandUse(kDbPropVonmisesYield, kCommandCheckMode, 0);
  EXPECT_TRUE(switchesOn().empty());
}

// No named command turns on the extended-values switch: every run keeps one value per unknown,
// so a group's component k sits at its start + k, where the result columns read it.
TEST_F(ModelCheck, NoNamedCommandGivesSeveralValuesPerUnknown) {
  std::vector<KeywordCode> named;
  // Scans codes 0 to 306 and the whole keyword range, skipping codes with an empty name except 0.
  for (KeywordCode code = 0; code <= 306; ++code) named.push_back(code);
  for (KeywordCode code = kKeywordBase; code <= kLastKeywordCode; ++code) named.push_back(code);
  int32_t registered = 0;
  for (const KeywordCode code : named) {
    if (*nameOfCode(code) == '\0' && code != 0) continue;
    TearDown();
    SetUp();
    // Some codes throw in activate mode, as the dimension checks below show; the switch is checked
    // after a throw too.
    try {
      registerCommandUse(code, kCommandActivateMode, 0);
    } catch (...) {
    }
    ++registered;
    EXPECT_EQ(switchValue(kSwitchExtendedValues), 0) << nameOfCode(code);
  }
  // More than 300 registered codes shows the scan reached the named ones.
  EXPECT_GT(registered, 300);
  // The switch has no name of its own, so no name lookup can turn it on.
  EXPECT_EQ(*nameOfCode(kSwitchExtendedValues), '\0');
}

TEST_F(ModelCheck, ModelObjectsRegisterTheirCommands) {
  // The dynamic analysis turns on acceleration, the thermal field temperature and the von Mises
  // law its four groups; the disabled material's conductivity is not registered.
  model_.system->sys_analysis_type = L"dynamic";
  model_.system->sys_analysis_field = {L"thermal_field"};
  cmaterial& material = addMaterial({});
  material.material_type = {L"continuum_field"};
  GIVE_OR_SKIP(material, L"prop_vonmises_yield");
  cmaterial& off = addMaterial({});
  off.disabled = 1;
  GIVE_OR_SKIP(off, L"prop_electric_conductivity");  // would turn kGroupVoltage on
  model_.opt_optimization.reset(std::make_unique<copt_optimization>());
  EXPECT_EQ(checkModelVersion(&model_), 1);
  EXPECT_EQ(switchesOn(), (std::set<KeywordCode>{kGroupAcceleration, kGroupTemperature, kGroupVelocity, kGroupStress, kGroupYield,
                                                kGroupEquivalentPlasticStrain, kGroupPlasticStrain, kGroupNodeMass}));
  // A name of 59 characters and a 60-character one padded with spaces name nothing, while
  // flow_field alone is registered.
  EXPECT_EQ(registerCommandName(std::wstring(59, L'x')), 0);
  EXPECT_EQ(registerCommandName(L"flow_field" + std::wstring(50, L' ')), 0) << "60 characters name nothing";
  EXPECT_EQ(registerCommandName(L"flow_field"), 1);
}

TEST_F(ModelCheck, DimensionChecks) {
  // Quad4 in three dimensions passes; axisymmetry passes with an unset value, is refused with 0
  // and no text in check mode with 1, and throws ProcessError in activate mode with 1.
  EXPECT_EQ(registerCommandUse(kDbQuad4, kCommandActivateMode, 0), 1) << "the upper bound needs a value";
  EXPECT_EQ(registerCommandUse(kDbOptAxisymmetric, kCommandActivateMode, kUnsetInt), 1);
  EXPECT_EQ(registerCommandUse(kDbOptAxisymmetric, kCommandCheckMode, 1), 0);
  EXPECT_EQ(window_.text(), "");
  EXPECT_THROW(registerCommandUse(kDbOptAxisymmetric, kCommandActivateMode, 1), ProcessError);
  TearDown();
  SetUp();
  window_.clear();
  // In two dimensions shell4 is refused silently in check mode and throws with a message in
  // activate mode; both calls count the shell, so shellCount reaches 2.
  useDimension(2);
  EXPECT_EQ(registerCommandUse(kDbShell4, kCommandCheckMode, 0), 0);
  EXPECT_EQ(window_.text(), "");
  EXPECT_EQ(analysisLayout().familyCount[kFamilyShell4], 1) << "counted in either mode";
  EXPECT_THROW(registerCommandUse(kDbShell4, kCommandActivateMode, 0), ProcessError);
  EXPECT_EQ(window_.text(), "\nThe input command 'shell4' can not be used with the System Dimension specified!\n");
  EXPECT_EQ(analysisLayout().shellCount, 2);
}

TEST_F(ModelCheck, FieldTestsIgnoreCaseAndWarn) {
  // The upper-case field name still matches temp; pressure needs flow_field, so it returns 0 and
  // warns.
  model_.system->sys_analysis_field = {L"THERMAL_FIELD"};
  EXPECT_EQ(registerCommandUse(kKwTemp, kCommandCheckMode, 0), 1);
  EXPECT_EQ(registerCommandUse(kKwPressure, kCommandCheckMode, 0), 0);
  EXPECT_EQ(window_.text(),
            "Warning! System setting needs flow_field activated or remove related flow_field Conditions!");
  // From the record store only the five field keywords are looked up.
  analysisLayout().modelFromRecordStore = 1;
  // The stored code is negated; electric_field is found active from it, magnetic_field is not
  // stored and warns, and static is no field keyword.
  const int32_t stored[] = {-kKwElectricField};
  mdbWriteIntRecord(kDbSysAnalysisField, 0, stored, 1);
  EXPECT_EQ(checkFieldActivation(kKwElectricField, kKwOn, kCommandCheckMode), 1);
  EXPECT_EQ(checkFieldActivation(kKwStatic, kKwOn, kCommandCheckMode), 0);
  EXPECT_EQ(checkFieldActivation(kKwMagneticField, kKwOn, kCommandCheckMode), 0);
  EXPECT_TRUE(logged("Warning! System setting needs magnetic_field activated or remove related magnetic_field "
                     "Condition!"));
}

TEST_F(ModelCheck, HyperelasticMaterialsAreNormalised) {
  // Per case: the coefficients set and the highest coefficient index expected, counted from 1 in
  // the order of all.
  struct Case {
    std::vector<std::pair<const wchar_t*, double>> coefficients;
    int32_t highest;
  };
  const wchar_t* all[] = {L"c10", L"c01", L"c20", L"c11", L"c02", L"c30", L"c21", L"c12", L"c03"};
  std::vector<std::pair<const wchar_t*, double>> tiny;
  for (const wchar_t* c : all) tiny.emplace_back(c, 1e-31);
  // c10 = 2 and c02 = 0.5 give 5, c02 being fifth in all; all nine at 1e-31 are zeroed, giving -1;
  // c03 = -1 alone gives 9, so a negative value counts too.
  for (const Case& c : std::vector<Case>{{{{L"c10", 2.0}, {L"c02", 0.5}}, 5}, {tiny, -1}, {{{L"c03", -1.0}}, 9}}) {
    TearDown();
    SetUp();
    cmaterial& material = addMaterial({});
    GIVE_OR_SKIP(material, L"prop_mooney_rivlin");
    GIVE_OR_SKIP(material, L"prop_young_modulus");
    cXNorm& law = *childByName(material, L"prop_mooney_rivlin");
    for (const auto& [name, value] : c.coefficients) *doubleByName(law, name) = value;
    EXPECT_EQ(checkModelVersion(&model_), 1);
    EXPECT_EQ(mooneyRivlinHighestCoefficient(law), c.highest);
    for (const wchar_t* name : all) {
      const double v = *doubleByName(law, name);
      EXPECT_TRUE(v == 0.0 || std::fabs(v) > 1e-30) << "no unset marker or tiny value stays";
    }
    // The hyperelastic material drops its Young's modulus; the Blatz-Ko material below does too,
    // while a plain elastic material keeps it.
    EXPECT_EQ(childByName(material, L"prop_young_modulus"), nullptr);
  }
  TearDown();
  SetUp();
  cmaterial& blatz = addMaterial({});
  GIVE_OR_SKIP(blatz, L"prop_blatz_ko");
  GIVE_OR_SKIP(blatz, L"prop_young_modulus");
  cmaterial& elastic = addMaterial({});
  GIVE_OR_SKIP(elastic, L"prop_young_modulus");
  checkModelVersion(&model_);
  EXPECT_EQ(childByName(blatz, L"prop_young_modulus"), nullptr);
  EXPECT_NE(childByName(elastic, L"prop_young_modulus"), nullptr);
}

TEST_F(ModelCheck, ElementFamilySizeCode) {
  struct Case {
    std::vector<ElementFamily> families;
    int32_t code;
  };
  // Each case zeroes all family counts and sets only the listed families to 3 before reading the
  // code.
  for (const Case& c : std::vector<Case>{{{}, 2},
                                         {{kFamilyTetra4}, 2},
                                         {{kFamilyTetra4, kFamilyBeam}, 28},
                                         {{kFamilyHexa8, kFamilyShell6}, 19},
                                         {{kFamilyRod, kFamilyTri3}, 2},
                                         {{kFamilyQuad9, kFamilyShell3}, 10}}) {
    std::fill(std::begin(analysisLayout().familyCount), std::end(analysisLayout().familyCount), 0);
    for (ElementFamily f : c.families) analysisLayout().familyCount[f] = 3;
    EXPECT_EQ(elementFamilySizeCode(), c.code);
  }
  addMaterial({});
  addMaterial({});
  EXPECT_EQ(modelMaterialCount(), 2);
}

TEST(SectionProblem, EachKindNeedsItsValuesAboveZero) {
  // Per case: the section type, its property values, whether only the area is needed, the
  // dimension, and the expected start of the problem text.
  struct Case {
    int32_t type;
    Reals values;
    bool areaOnly;
    int32_t dimension;
    const char* problem;  // the start of the problem; "" when sound
  };
  // Type 0 in three dimensions needs area, torsion constant, I_y and I_z all above 0; in two
  // dimensions only I_z must be above 0 and I_y may be 0 but not negative; rectangles need a
  // width, tubes an inner diameter from 0 up to below the outer one; 1e308 * 10 overflows to inf
  // and is refused.
  const std::vector<Case> cases = {
      {0, {1000, 0.02, 0.01, 0.01, 0}, false, 3, ""},
      {0, {2}, true, 3, ""},  // a rod's area alone
      {0, {2, 0, 0, 0.01}, false, 2, ""},  // in a plane only I_z bends
      {1, {0.1, 0.2, 1}, false, 3, ""},
      {2, {0.1}, false, 3, ""},
      {3, {0.2, 0.1}, false, 3, ""},
      {3, {0.2, 0}, false, 3, ""},  // a tube of inner diameter 0 is a solid circle
      {3, {0.2}, false, 3, ""},     // and so is one without
      {0, {0}, true, 3, "property 0 (the area) is 0; it must be a finite number above 0"},
      {0, {-3, 1, 1, 1}, false, 3, "property 0 (the area) is -3"},
      {0, {1, 1, -0.01, 1}, false, 3, "property 2 (the second moment I_y) is -0.01; it must be a finite number above 0"},
      {0, {1, 1, -0.01, 1}, false, 2, "property 2 (the second moment I_y) is -0.01; it must be a finite number not below 0"},
      {0, {1, 1, 1, 0}, false, 2, "property 3 (the second moment I_z) is 0"},
      {0, {1, 0, 1, 1}, false, 3, "property 1 (the torsion constant) is 0"},
      {0, {2}, false, 3, "property 1 (the torsion constant) is not given"},
      {0, {1e308 * 10, 1, 1, 1}, true, 3, "property 0 (the area) is inf"},
      {1, {0.1}, false, 3, "property 1 (the width) is not given"},
      {2, {0}, true, 3, "property 0 (the diameter) is 0"},
      {3, {0.2, 0.2}, true, 3, "the inner diameter 0.2 is not below the outer diameter 0.2"},
      {3, {0.2, -0.1}, true, 3, "property 1 (the inner diameter) is -0.1; it must be a finite number not below 0"},
      {4, {1}, true, 3, "type 4 is no section type; the types are 0 (values), 1 (rectangle), 2 (solid circle) and 3 "
                        "(tube)"},
      {kUnsetInt, {1}, true, 3, "has no type;"},
  };
  for (const Case& c : cases) {
    const std::string problem = sectionProblem(c.type, c.values, c.areaOnly, c.dimension);
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "") << "type " << c.type;
    } else {
      // rfind from position 0 matches the text only as a prefix, so the message may go on past it.
      EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << "type " << c.type << ": " << problem;
    }
  }
}

// A mesh of a hexahedron (1), two shells (2, 3), a beam (4) and a rod (5), and the materials
// that the geometry groups give them.
class MaterialElements : public ModelCheck {
 protected:
  void SetUp() override {
    ModelCheck::SetUp();
    // Node n sits at the bits of n, x = n&1, y = (n>>1)&1, z = (n>>2)&1; node 6 is at (0,1,1).
    for (int32_t n = 1; n <= 8; ++n) node(n, n & 1, (n >> 1) & 1, (n >> 2) & 1);
    element(1, kDbHexa8, {1, 2, 4, 3, 5, 6, 8, 7});
    element(2, kDbShell4, {1, 2, 4, 3});
    element(3, kDbShell3, {5, 6, 8});
    element(4, kDbBeam, {1, 5});
    element(5, kDbRod, {2, 6});
    group(kDbBodyelement, 1, {1});
    group(kDbBodyelement, 2, {2, 3});
    group(kDbLineelement, 3, {4});
    group(kDbLineelement, 4, {5});
    // Body group 5 lists element 99, which is not in the mesh.
    group(kDbBodyelement, 5, {1, 99});
  }
  static void group(int32_t database, int32_t id, const Ints& elements) {
    // Stores a group's element ids as an integer record under the given database and id.
    mdbWriteIntRecord(database, id, elements.data(), static_cast<int32_t>(elements.size()));
  }
  cmaterial& material(const char* name, Ints geometry) {
    // Adds a continuum-field material; geometry is a flat list of pairs of a kind and an id, and
    // the messages below read kind 4 as a body group and kind 0 as one element, reporting a pair
    // by the index of its kind.
    cmaterial& m = addMaterial({kKwContinuumField});
    m.name = wide(name).c_str();
    m.geometry = std::move(geometry);
    return m;
  }
  static void thickness(cmaterial& m, double value) {
    m.prop_thickness.reset(std::make_unique<cprop_thickness>());
    m.prop_thickness->value = value;
  }
  // The section direction defaults to (0, 1, 0).
  static void section(cmaterial& m, int32_t type, Reals values, Reals direction = {0, 1, 0}) {
    m.prop_line_section.reset(std::make_unique<cprop_line_section>());
    m.prop_line_section->prop_section_dir = std::move(direction);
    m.prop_line_section->prop_section.reset(std::make_unique<cprop_section>());
    m.prop_line_section->prop_section->type = type;
    m.prop_line_section->prop_section->property = std::move(values);
  }
  // The sound model: a solid, shells 0.1 thick, a beam and a rod of sound sections.
  void soundModel() {
    material("solid", {4, 1});
    thickness(material("sheet", {4, 2}), 0.1);
    section(material("frame", {11, 3}), 0, {1000, 0.02, 0.01, 0.01});
    // The rod's section gives the area alone and no direction.
    section(material("bar", {11, 4}), 0, {2}, {});
  }
};

TEST_F(MaterialElements, SoundMaterialsPass) {
  soundModel();
  // The sound model passes without any text.
  EXPECT_EQ(checkMaterialElements(model_), 1) << window_.text();
  EXPECT_EQ(window_.text(), "");
  // A rod without a section takes the area 1 with the element's own warning.
  model_.material[3]->prop_line_section.reset();
  EXPECT_EQ(checkMaterialElements(model_), 1) << window_.text();
  // Through the model check once the mesh is read.
  runState().meshRead = 1;
  EXPECT_EQ(checkModelVersion(&model_), 1) << window_.text();
}

TEST_F(MaterialElements, ElementsNamedThatAreNotInTheMeshAreRefused) {
  soundModel();
  // The second pair of extra names group 5, and element 99 in it refuses the material.
  material("extra", {4, 1, 4, 5});
  EXPECT_EQ(checkMaterialElements(model_), 0);
  EXPECT_TRUE(logged("Error! material 4 (extra) of the model file: geometry item at position 2 names body "
                     "(bodyelement) group 5, which lists element 99, which is not in the mesh\n"))
      << window_.text();
  // Kind 0 with id 7 names element 7 directly, which is also not in the mesh.
  model_.material[4]->geometry = {0, 1, 0, 7};
  window_.clear();
  EXPECT_EQ(checkMaterialElements(model_), 0);
  EXPECT_TRUE(logged("Error! material 4 (extra) of the model file: geometry item at position 2 names element 7, "
                     "which is not in the mesh\n"))
      << window_.text();
  // Through the model check once the mesh is read; not before.
  EXPECT_EQ(checkModelVersion(&model_), 1);
  runState().meshRead = 1;
  EXPECT_EQ(checkModelVersion(&model_), 0);
  // A disabled material is not used, and the rigid-body set-up judges a rigid body's parts.
  model_.material[4]->prop_rigidbody.reset(std::make_unique<cprop_rigidbody>());
  EXPECT_EQ(checkMaterialElements(model_), 1);
  model_.material[4]->prop_rigidbody.reset();
  model_.material[4]->disabled = 1;
  EXPECT_EQ(checkMaterialElements(model_), 1);
}

TEST_F(MaterialElements, ShellThicknessAndLineSectionsAreChecked) {
  struct Case {
    const char* what;
    std::function<void(cfeamodel&)> spoil;
    const char* message;
  };
  // Materials 1 to 3 are sheet, frame and bar, in the order soundModel adds them.
  const auto sheet = [](cfeamodel& m) -> cmaterial& { return *m.material[1]; };
  const auto frame = [](cfeamodel& m) -> cmaterial& { return *m.material[2]; };
  const auto bar = [](cfeamodel& m) -> cmaterial& { return *m.material[3]; };
  // Some messages start with an element's own error text before the material's, as for the beam
  // without section.
  const std::vector<Case> cases = {
      {"zero thickness", [&](cfeamodel& m) { sheet(m).prop_thickness->value = 0.0; },
       "Error! material 1 (sheet) of the model file: prop_thickness 0; a shell thickness must be a finite number "
       "above 0 (its shell elements, element 2 the first)\n"},
      {"negative thickness", [&](cfeamodel& m) { sheet(m).prop_thickness->value = -0.1; }, "prop_thickness -0.1;"},
      {"beam without section", [&](cfeamodel& m) { frame(m).prop_line_section.reset(); },
       "Error! Beam section property data is not defined!\nError! material 2 (frame) of the model file: no "
       "prop_line_section with a prop_section; a beam needs its "
       "cross-section (its beam elements, element 4 the first)\n"},
      {"zero beam section", [&](cfeamodel& m) { frame(m).prop_line_section->prop_section->property = {0, 0, 0, 0}; },
       "Error! material 2 (frame) of the model file: prop_section property 0 (the area) is 0; it must be a finite "
       "number above 0 (its beam elements, element 4 the first)\n"},
      {"negative bending constant",
       [&](cfeamodel& m) { frame(m).prop_line_section->prop_section->property[3] = -0.01; },
       "prop_section property 3 (the second moment I_z) is -0.01"},
      {"no section direction", [&](cfeamodel& m) { frame(m).prop_line_section->prop_section_dir.clear(); },
       "Beam section properties missing!\nError! material 2 (frame) of the model file: prop_section_dir holds 0 "
       "values; a beam needs a direction of 3 "
       "finite values that orients its cross-section (its beam elements, element 4 the first)\n"},
      {"direction of two values", [&](cfeamodel& m) { frame(m).prop_line_section->prop_section_dir = {0, 1}; },
       "prop_section_dir holds 2 values;"},
      {"zero rod section", [&](cfeamodel& m) { bar(m).prop_line_section->prop_section->property = {0}; },
       "Error! material 3 (bar) of the model file: prop_section property 0 (the area) is 0; it must be a finite "
       "number above 0 (its rod elements, element 5 the first)\n"},
      {"rod section of type 9", [&](cfeamodel& m) { bar(m).prop_line_section->prop_section->type = 9; },
       "Error ! Invalid beam/rod corss section type 10\nError! material 3 (bar) of the model file: prop_section type 9 "
       "is no section type; the types are 0 (values), 1 (rectangle), 2 (solid circle) and 3 (tube) (its rod"},
  };
  for (const Case& c : cases) {
    // Rebuilt per case so each spoils one value of a fresh sound model.
    TearDown();
    SetUp();
    soundModel();
    c.spoil(model_);
    EXPECT_EQ(checkMaterialElements(model_), 0) << c.what;
    EXPECT_TRUE(logged(c.message)) << c.what << ": " << window_.text();
  }
}

// The material that names an element last gives it, as the material assignment does: a shell
// taken over by a material with a thickness needs none from the first.
TEST_F(MaterialElements, TheLastMaterialNamingAnElementGivesIt) {
  // everything names every group, then sheet takes the shells and frame the beam and rod with a
  // 0.1 by 0.2 rectangle, so the shells need no thickness from everything.
  material("everything", {4, 1, 4, 2, 11, 3, 11, 4});
  cmaterial& sheet = material("sheet", {4, 2});
  thickness(sheet, 0.1);
  section(material("frame", {11, 3, 11, 4}), 1, {0.1, 0.2});
  EXPECT_EQ(checkMaterialElements(model_), 1) << window_.text();
  // Without a thickness the shells take 1, which is said.
  sheet.prop_thickness.reset();
  EXPECT_EQ(checkMaterialElements(model_), 1);
  EXPECT_TRUE(logged("Warning! material 1 (sheet) of the model file has no prop_thickness value: its shell elements "
                     "(element 2 the first) take the thickness 1\n"))
      << window_.text();
  // A thermal beam needs its area alone, and no direction.
  cmaterial& frame = *model_.material[2];
  // Replacing the field codes through the returned reference makes the frame thermal.
  materialFieldCodes(frame) = {kKwThermalField};
  frame.prop_line_section->prop_section_dir.clear();
  frame.prop_line_section->prop_section->type = 0;
  frame.prop_line_section->prop_section->property = {0.5};
  window_.clear();
  EXPECT_EQ(checkMaterialElements(model_), 1) << window_.text();
  // A rigid body's elements are not computed: neither thickness nor section is judged.
  frame.prop_line_section.reset();
  sheet.prop_thickness.reset();
  sheet.prop_rigidbody.reset(std::make_unique<cprop_rigidbody>());
  frame.prop_rigidbody.reset(std::make_unique<cprop_rigidbody>());
  window_.clear();
  EXPECT_EQ(checkMaterialElements(model_), 1) << window_.text();
  EXPECT_EQ(window_.text(), "");
}

}  // namespace
}  // namespace vorbix::test
