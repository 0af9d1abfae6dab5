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
#include "checks_fixture.h"

namespace vorbix::test {
namespace {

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
    for (KeywordCode k = kFirstFeatureSwitch; k <= kLastFeatureSwitch; ++k) {
      if (switchValue(k) != 0) on.insert(k);
    }
    return on;
  }
  static void clearSwitches() {
    for (KeywordCode k = kFirstFeatureSwitch; k <= kLastFeatureSwitch; ++k) setSwitch(k, 0);
  }
};

TEST_F(ModelCheck, VersionGate) {
  EXPECT_EQ(checkModelVersion(nullptr), 0);
  EXPECT_EQ(window_.text(), "");
  model_.xmd_version = 1.001;
  model_.system->sys_analysis_type = L"dynamic";
  EXPECT_EQ(checkModelVersion(&model_), 1);
  EXPECT_EQ(switchesOn(), (std::set<KeywordCode>{0x4000014E}));
  clearSwitches();
  model_.xmd_version = 1.0009;
  EXPECT_EQ(checkModelVersion(&model_), 0);
  EXPECT_EQ(window_.text(),
            "\nThe XMD model version 1.0009 is outdated. Current XMD version is 2.53.\nPlease convert the model first!\n");
  EXPECT_TRUE(switchesOn().empty()) << "nothing is registered for a refused model";
}

TEST_F(ModelCheck, UnreadNumbersAndUnsoundElasticConstantsRefuseTheModel) {
  model_.xmd_version = 2.5;
  model_.unreadNumbers = 2;
  EXPECT_EQ(checkModelVersion(&model_), 0);
  EXPECT_TRUE(logged("Error! 2 value(s) of the model file could not be read as numbers; the model is not analysed\n"));
  model_.unreadNumbers = 0;
  cmaterial& material = addMaterial({});
  material.material_type = {L"continuum_field"};
  material.prop_poisson_ratio.reset(std::make_unique<cprop_poisson_ratio>());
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
    const csys_timestep saved = step;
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
  material.material_type = {L"continuum_field", L"Thermal_field"};
  material.integration_type = L"gauss_points";
  cmaterial& plain = addMaterial({});
  plain.material_type = {L"thermal_field"};
  plain.integration_type = L"intlobatto";
  cboundary_condition& set = addSet(kKwBcForce, {0, 1}, {}, {1.0});
  set.type = L"bc_forcex";
  set.resolvedType = 0;
  cboundary_condition& variables = addSet(kKwBcForce, {0, 1}, {}, {1.0});
  variables.type_variables = {L"velx", L"speed"};
  EXPECT_EQ(checkModelVersion(&model_), 1);
  EXPECT_EQ(materialFieldCodes(material), (Ints{kKwContinuumField}));
  EXPECT_EQ(material.disabled, 1);
  EXPECT_EQ(materialIntegrationKeyword(material), kKwDefault);
  EXPECT_EQ(materialIntegrationKeyword(plain), kKwIntlobatto);
  EXPECT_EQ(plain.disabled, 0);
  EXPECT_EQ(materialValidatedMark(material), 1);
  EXPECT_EQ(set.disabled, 1);
  EXPECT_EQ(variables.disabled, 1);
  EXPECT_EQ(variables.resolvedType, kKwBcForce);
  EXPECT_EQ(variables.resolvedVariableCodes, (Ints{kKwVelx}));
  EXPECT_TRUE(logged("Warning: material type disabled: unknown type =  Thermal_field\n"));
  EXPECT_TRUE(logged("Warning: integration type unknown!\n"));
  EXPECT_TRUE(logged("Warning: boundary condition disabled: unknown type =  bc_forcex\n"));
  EXPECT_TRUE(logged("Warning: boundary condition disabled: unknown variable type =  speed\n"));
  clearResolvedCodes(&model_);
  EXPECT_TRUE(materialFieldCodes(material).empty());
  EXPECT_TRUE(variables.resolvedVariableCodes.empty());
  EXPECT_EQ(materialValidatedMark(material), 1);
  EXPECT_EQ(variables.validatedMark, 1);
  clearResolvedCodes(nullptr);
}

TEST_F(ModelCheck, RegistrationTurnsFeaturesOn) {
  struct Case {
    KeywordCode code;
    std::set<KeywordCode> switches;
    int32_t userVariables;
    int32_t failure;
    int32_t user;
  };
  const std::vector<Case> cases = {
      {kDbPropVonmisesYield, {0x4000013B, 0x40000132, 0x40000134, 0x40000137}, 0, 0, 0},
      {kDbPropMooneyRivlin, {0x40000130, 0x40000143, 0x40000136, 0x4000013A, 0x4000013B}, 0, 0, 0},
      {kDbPropFailurePlasticStrain, {0x40000137, 0x40000132}, 0, 1, 0},
      {kDbPropFailureDamage, {0x4000012E}, 0, 1, 0},
      {kDb96, {0x4000013B, 0x40000132}, 5, 0, 0},
      {kDbBeam, {0x40000145, 0x40000146, 0x40000130, 0x40000143}, 0, 0, 0},
      {kDb102, {0x40000131}, 0, 0, 0},
      {kDbPropViscoPowercreep, {0x4000013B, 0x40000138, 0x40000139, 0x40000137, 0x40000132, 0x40000135}, 0, 0, 0},
      {kDbPropCompressibility, {0x4000013B, 0x40000143}, 0, 0, 0},
      {kDbPropElectricJouletothermal, {0x40000147, 0x4000013D}, 0, 0, 0},
      {kDbPropUserHyperelasticity, {0x40000130, 0x40000143, 0x40000136, 0x4000013A, 0x4000013B}, 0, 0, 1},
      {kDbPropUserPlasticity,
       {0x40000132, 0x40000137, 0x40000130, 0x40000143, 0x40000136, 0x4000013A, 0x4000013B}, 0, 0, 1},
      {kKwBcUserNodal, {0x4000013A}, 0, 0, 1},
      {kDb287, {0x4000012E, 0x4000013A}, 0, 0, 0},
      {kDb292, {0x4000013B, 0x40000137, 0x40000132}, 5, 0, 0},
      {kKwFlowField, {0x40000143, 0x4000013F, 0x4000013E}, 0, 0, 0},
      {kKwBcLorentzSurface, {0x4000014D, 0x40000147}, 0, 0, 0},
      {kKwBcViewRadiation, {0x4000013D}, 0, 0, 0},
      {kKwDynamic, {0x4000014E}, 0, 0, 0},
      {-kKwBuckling, {0x4000013B}, 0, 0, 0},
      {kKwTemp, {}, 0, 0, 0},
      {kKwStatic, {}, 0, 0, 0},
  };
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
  for (KeywordCode code = 0; code <= 306; ++code) named.push_back(code);
  for (KeywordCode code = 0x40000000; code <= 0x40000161; ++code) named.push_back(code);
  int32_t registered = 0;
  for (const KeywordCode code : named) {
    if (*nameOfCode(code) == '\0' && code != 0) continue;
    TearDown();
    SetUp();
    try {
      registerCommandUse(code, kCommandActivateMode, 0);
    } catch (...) {
    }
    ++registered;
    EXPECT_EQ(switchValue(kSwitchExtendedValues), 0) << nameOfCode(code);
  }
  EXPECT_GT(registered, 300);
  EXPECT_EQ(*nameOfCode(kSwitchExtendedValues), '\0');
}

TEST_F(ModelCheck, ModelObjectsRegisterTheirCommands) {
  model_.system->sys_analysis_type = L"dynamic";
  model_.system->sys_analysis_field = {L"thermal_field"};
  cmaterial& material = addMaterial({});
  material.material_type = {L"continuum_field"};
  GIVE_OR_SKIP(material, L"prop_vonmises_yield");
  cmaterial& off = addMaterial({});
  off.disabled = 1;
  GIVE_OR_SKIP(off, L"prop_electric_conductivity");  // would turn 0x40000147 on
  model_.opt_optimization.reset(std::make_unique<copt_optimization>());
  EXPECT_EQ(checkModelVersion(&model_), 1);
  EXPECT_EQ(switchesOn(), (std::set<KeywordCode>{0x4000014E, 0x4000013D, 0x40000143, 0x4000013B, 0x40000132,
                                                0x40000134, 0x40000137, 0x4000012F}));
  EXPECT_EQ(registerCommandName(std::wstring(59, L'x')), 0);
  EXPECT_EQ(registerCommandName(L"flow_field" + std::wstring(50, L' ')), 0) << "60 characters name nothing";
  EXPECT_EQ(registerCommandName(L"flow_field"), 1);
}

TEST_F(ModelCheck, DimensionChecks) {
  EXPECT_EQ(registerCommandUse(kDbQuad4, kCommandActivateMode, 0), 1) << "the upper bound needs a value";
  EXPECT_EQ(registerCommandUse(kDbOptAxisymmetric, kCommandActivateMode, kUnsetInt), 1);
  EXPECT_EQ(registerCommandUse(kDbOptAxisymmetric, kCommandCheckMode, 1), 0);
  EXPECT_EQ(window_.text(), "");
  EXPECT_THROW(registerCommandUse(kDbOptAxisymmetric, kCommandActivateMode, 1), ProcessError);
  TearDown();
  SetUp();
  window_.clear();
  useDimension(2);
  EXPECT_EQ(registerCommandUse(kDbShell4, kCommandCheckMode, 0), 0);
  EXPECT_EQ(window_.text(), "");
  EXPECT_EQ(analysisLayout().familyCount[kFamilyShell4], 1) << "counted in either mode";
  EXPECT_THROW(registerCommandUse(kDbShell4, kCommandActivateMode, 0), ProcessError);
  EXPECT_EQ(window_.text(), "\nThe input command 'shell4' can not be used with the System Dimension specified!\n");
  EXPECT_EQ(analysisLayout().shellCount, 2);
}

TEST_F(ModelCheck, FieldTestsIgnoreCaseAndWarn) {
  model_.system->sys_analysis_field = {L"THERMAL_FIELD"};
  EXPECT_EQ(registerCommandUse(kKwTemp, kCommandCheckMode, 0), 1);
  EXPECT_EQ(registerCommandUse(kKwPressure, kCommandCheckMode, 0), 0);
  EXPECT_EQ(window_.text(),
            "Warning! System setting needs flow_field activated or remove related flow_field Conditions!");
  // From the record store only the five field keywords are looked up.
  analysisLayout().modelFromRecordStore = 1;
  const int32_t stored[] = {-kKwElectricField};
  mdbWriteIntRecord(kDbSysAnalysisField, 0, stored, 1);
  EXPECT_EQ(checkFieldActivation(kKwElectricField, kKwOn, kCommandCheckMode), 1);
  EXPECT_EQ(checkFieldActivation(kKwStatic, kKwOn, kCommandCheckMode), 0);
  EXPECT_EQ(checkFieldActivation(kKwMagneticField, kKwOn, kCommandCheckMode), 0);
  EXPECT_TRUE(logged("Warning! System setting needs magnetic_field activated or remove related magnetic_field "
                     "Condition!"));
}

TEST_F(ModelCheck, HyperelasticMaterialsAreNormalised) {
  struct Case {
    std::vector<std::pair<const wchar_t*, double>> coefficients;
    int32_t highest;
  };
  const wchar_t* all[] = {L"c10", L"c01", L"c20", L"c11", L"c02", L"c30", L"c21", L"c12", L"c03"};
  std::vector<std::pair<const wchar_t*, double>> tiny;
  for (const wchar_t* c : all) tiny.emplace_back(c, 1e-31);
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

}  // namespace
}  // namespace vorbix::test
