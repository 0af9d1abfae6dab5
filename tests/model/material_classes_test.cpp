#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/store/keyword_code.h"
#include "core/text.h"
#include "model/factory.h"
#include "model/model_classes.h"
#include "model/model_file.h"
#include "model/model_reader.h"
#include "model_test_util.h"

namespace vorbix {
namespace {

std::string narrow(const std::optional<std::wstring>& text) { return text ? toNarrowText(*text) : "(none)"; }

std::string inRoot(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<feamodel>\n" + body + "\n</feamodel>\n";
}

// Reads the body under the root and expects no misfit.
void readClean(cfeamodel& model, const std::string& body) {
  test::ModelRead read = test::readModelText(model, inRoot(body));
  ASSERT_EQ(read.returned, &model);
  EXPECT_FALSE(read.resultText) << narrow(read.resultText);
}

TEST(MaterialClasses, FullModelHoldsEveryPropertyAndBlock) {
  cfeamodel model;
  std::optional<std::wstring> text;
  ASSERT_EQ(readXmlDocument(&model, test::widePath(test::dataPath("full_model.xmd")), text), &model);
  EXPECT_FALSE(text) << narrow(text);
  const cmaterial& steel = *model.material[0];
  EXPECT_EQ(steel.prop_young_modulus->value, 1002.5);
  ASSERT_EQ(steel.prop_young_modulus->prop_multiplier.size(), 1u);
  EXPECT_EQ(steel.prop_young_modulus->prop_multiplier[0]->svariable.view(), L"temp");
  EXPECT_EQ(steel.prop_young_modulus->prop_multiplier[0]->rdata, (std::vector<double>{1005.25, 1006.25}));
  EXPECT_EQ(steel.prop_magnetic_forcedensity, 1108.5);
  EXPECT_EQ(steel.prop_line_section->prop_section_loads->time->time_values,
            (std::vector<double>{1186.25, 1187.25}));
  EXPECT_EQ(steel.mat_creep->prop_visco_powercreep->c3, 1157.5);
  EXPECT_EQ(steel.mat_aniso_electric->prop_electric_aniso_conductivity->kc, 1243.5);
  EXPECT_EQ(steel.prop_electric_piezo->s33g3, 1266.5);
  EXPECT_EQ(steel.prop_rigidbody->com_z, 1286.5);
  EXPECT_EQ(model.mesh_controls->data->closedRegionAsVoid, 2016);
  EXPECT_EQ(model.mesh_controls->mesh_refinement[0]->geom_group->kcm_geometry[0]->ID, 2038);
  EXPECT_EQ(model.mesh_controls->mesh_separategroup[0]->geometry, (std::vector<int32_t>{2052, 2053}));
  EXPECT_EQ(model.result->name_user_result[0]->math_expression.view(), L"name_user_result math_expression 3002");
  EXPECT_EQ(model.opt_optimization->variables->constraints[0]->contraint_type, 4023);
  EXPECT_EQ(model.opt_optimization->responses->objfunctions[0]->weight, 4038.5);
  EXPECT_EQ(model.opt_optimization->interface->data.size(), 2u);
}

TEST(MaterialClasses, EmptyElementsKeepTheirDefaults) {
  cfeamodel model;
  readClean(model,
            "<material i=\"0\"/>\n"
            "<material i=\"1\"><RGBcolor/><prop_mooney_rivlin/><prop_electric_piezo/><prop_rigidbody/>"
            "<prop_user_initdata/><mat_damage><prop_failure_plastic_strain>0.2</prop_failure_plastic_strain>"
            "</mat_damage><mat_aniso_thermal><prop_thermal_aniso_conductivity/></mat_aniso_thermal></material>\n"
            "<mesh_controls><data/><mesh_refinement i=\"0\"/></mesh_controls>\n"
            "<opt_optimization><variables><discrete_variables i=\"0\"/></variables>"
            "<responses><objfunctions i=\"0\"/></responses></opt_optimization>");
  ASSERT_EQ(model.material.size(), 2u);
  const cmaterial& empty = *model.material[0];
  EXPECT_TRUE(empty.name.isNull());
  EXPECT_TRUE(empty.category.isNull());
  EXPECT_EQ(empty.nonlinear, 0);
  EXPECT_EQ(empty.disabled, 0);
  EXPECT_TRUE(empty.material_type.empty());
  EXPECT_TRUE(empty.geometry.empty());
  EXPECT_TRUE(isUnset(empty.prop_magnetic_forcedensity));
  // Every object member unset, every array empty.
  for (const XBinding& binding : classInfoOf<cmaterial>().rows) {
    cmaterial& object = const_cast<cmaterial&>(empty);
    if (binding.kind == XKind::Object) {
      EXPECT_FALSE(*binding.objectMember(object)) << toNarrowText(binding.name);
    } else if (binding.kind == XKind::ObjectArray) {
      EXPECT_TRUE(binding.objectArrayMember(object)->empty()) << toNarrowText(binding.name);
    }
  }
  // Derived members before the model check.
  EXPECT_TRUE(empty.resolvedFieldCodes.empty());
  EXPECT_EQ(empty.integrationKeyword, kKwDefault);
  EXPECT_EQ(empty.validatedMark, 0);

  const cmaterial& second = *model.material[1];
  EXPECT_TRUE(isUnset(second.RGBcolor->red) && isUnset(second.RGBcolor->green) && isUnset(second.RGBcolor->blue));
  const cprop_mooney_rivlin& mooney = *second.prop_mooney_rivlin;
  EXPECT_TRUE(isUnset(mooney.c10));
  EXPECT_TRUE(isUnset(mooney.c01));
  for (double c : {mooney.c20, mooney.c11, mooney.c02, mooney.c30, mooney.c21, mooney.c12, mooney.c03}) {
    EXPECT_EQ(c, 0.0);
  }
  EXPECT_EQ(mooney.highestCoefficient, -1);
  EXPECT_TRUE(isUnset(second.prop_electric_piezo->piezo_stress));  // counts as stress coefficients
  EXPECT_TRUE(isUnset(second.prop_rigidbody->userdefined_com));
  EXPECT_TRUE(isUnset(second.prop_user_initdata->use_userapp));
  EXPECT_EQ(second.mat_damage->prop_failure_plastic_strain, 0.2);
  EXPECT_TRUE(isUnset(second.mat_damage->prop_failure_compression));
  EXPECT_TRUE(isUnset(second.mat_damage->prop_failure_tension));
  EXPECT_FALSE(second.mat_aniso_thermal->prop_anisotropic_expansion);
  EXPECT_TRUE(second.mat_aniso_thermal->prop_thermal_aniso_conductivity);

  const cmesh_data& data = *model.mesh_controls->data;
  EXPECT_STREQ(data.elementName(), L"mesh_data");
  EXPECT_EQ(data.warninglevel, 1);
  EXPECT_EQ(data.maxsurfaceiterno, 3);
  EXPECT_EQ(data.proj2ndordertobdry, 1);
  EXPECT_EQ(data.meshtype, 2);
  EXPECT_EQ(data.meshing_thread, 1);
  EXPECT_EQ(data.closedRegionAsVoid, 1);
  EXPECT_EQ(data.refinementRatio, 0.3);
  EXPECT_TRUE(isUnset(data.smoothmode) && isUnset(data.smoothiter) && isUnset(data.use2ndorder) &&
              isUnset(data.unionOption));
  EXPECT_EQ(data.trimode + data.userefinement + data.suppresssmallfeature + data.includeNMface, 0);
  EXPECT_EQ(data.maxedgelen + data.refinementMinSize + data.smallFeatureSize + data.unionTol, 0.0);
  const cmesh_refinement& refinement = *model.mesh_controls->mesh_refinement[0];
  EXPECT_EQ(refinement.disabled, 0);
  EXPECT_FALSE(refinement.geom_group);

  const copt_optimization& optimization = *model.opt_optimization;
  EXPECT_FALSE(optimization.environment || optimization.method || optimization.model || optimization.interface);
  const copt_variable& variable = *optimization.variables->discrete_variables[0];
  EXPECT_EQ(variable.active, 1);
  EXPECT_TRUE(variable.name.isNull() && isUnset(variable.type) && isUnset(variable.upper_bound) &&
              isUnset(variable.lower_bound) && isUnset(variable.initial) && isUnset(variable.final));
  const copt_objfunction& objective = *optimization.responses->objfunctions[0];
  EXPECT_EQ(objective.minmax, 0);
  EXPECT_EQ(objective.average, 0);
  EXPECT_EQ(objective.weight, 1.0);
}

TEST(MaterialClasses, ElementsThatDoNotFit) {
  struct Case {
    const char* label;
    std::string body;
    const char* message;
  } cases[] = {
      {"force density is a plain number", "<material><prop_magnetic_forcedensity><value>1</value>"
                                          "</prop_magnetic_forcedensity></material>",
       "'prop_magnetic_forcedensity' does not fit any 'material' data!"},
      {"no geometry class under mesh controls", "<mesh_controls><geometry><geometry_name>a</geometry_name>"
                                                "</geometry></mesh_controls>",
       "'geometry' does not fit any 'mesh_controls' data!"},
      {"environment block under its class name", "<opt_optimization><opt_environement/></opt_optimization>",
       "'opt_environement' does not fit any 'opt_optimization' data!"},
      {"constraint kind only under its exact name",
       "<opt_optimization><variables><constraints i=\"0\"><constraint_type>3</constraint_type></constraints>"
       "</variables></opt_optimization>",
       "'constraint_type' does not fit any 'constraints' data!"},
      {"multiplier only under value classes", "<material><prop_mohrcoulomb><prop_multiplier><type>1</type>"
                                              "</prop_multiplier></prop_mohrcoulomb></material>",
       "'prop_multiplier' does not fit any 'prop_mohrcoulomb' data!"},
      {"creep laws only under mat_creep", "<material><prop_visco_powercreep/></material>",
       "'prop_visco_powercreep' does not fit any 'material' data!"},
  };
  for (const Case& c : cases) {
    cfeamodel model;
    test::ModelRead read = test::readModelText(model, inRoot(c.body));
    EXPECT_EQ(read.returned, &model) << c.label;
    EXPECT_EQ(narrow(read.resultText), c.message) << c.label;
  }
  cfeamodel model;
  readClean(model, "<opt_optimization><variables><constraints i=\"0\"><contraint_type>3</contraint_type>"
                   "</constraints></variables></opt_optimization>");
  EXPECT_EQ(model.opt_optimization->variables->constraints[0]->contraint_type, 3);
  EXPECT_EQ(createChildElement(L"mesh_controls", L"geometry"), nullptr);
}

TEST(MaterialClasses, FactoryPairs) {
  struct Case {
    const wchar_t* parent;
    const wchar_t* child;
    const wchar_t* className;
  } cases[] = {
      {L"material", L"prop_young_modulus", L"cprop_young_modulus"},
      {L"material", L"mat_creep", L"cmat_creep"},
      {L"material", L"prop_rigidbody", L"cprop_rigidbody"},
      {L"mat_creep", L"prop_user_viscoplasticity", L"cprop_user_viscoplasticity"},
      {L"prop_electric_piezo", L"prop_multiplier", L"cprop_multiplier"},
      {L"prop_visco_powercreep", L"prop_multiplier", L"cprop_multiplier"},
      {L"mat_aniso_electric", L"prop_anisotropic_axes", L"cprop_anisotropic_axes"},
      {L"prop_line_section", L"prop_section_loads", L"cprop_section_loads"},
      {L"prop_section_loads", L"time", L"ctime_function"},
      {L"mesh_controls", L"data", L"cmesh_data"},
      {L"mesh_controls", L"mesh_gluegroup", L"cgeometry_group"},
      {L"mesh_refinement", L"geom_group", L"cgeometry_group"},
      {L"geometry_group", L"brx_geometry", L"cbrx_geometry"},
      {L"result", L"name_user_result", L"cname_user_result"},
      {L"opt_optimization", L"environment", L"copt_environement"},
      {L"opt_variables", L"discrete_variables", L"copt_variable"},
      {L"opt_responses", L"objfunctions", L"copt_objfunction"},
      {L"opt_objfunction", L"ic_geometry", L"cic_geometry"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<cXNorm> made = createChildElement(c.parent, c.child);
    ASSERT_NE(made, nullptr) << toNarrowText(c.parent) << "/" << toNarrowText(c.child);
    EXPECT_STREQ(made->classInfo().className, c.className);
  }
  // One pair per object and object-array member of every class.
  int pairs = 0;
  for (const XClassInfo* info : allModelClasses()) {
    pairs += static_cast<int>(info->list(XKind::Object).bindings().size() +
                              info->list(XKind::ObjectArray).bindings().size());
  }
  EXPECT_EQ(pairs, 144);
  EXPECT_EQ(allModelClasses().size(), 94u);
}

TEST(MaterialClasses, UnitSignatures) {
  struct Case {
    const cXNorm* object;
    const wchar_t* units;  // null: none
  };
  const cprop_young_modulus young;
  const cprop_thermal_expansion_ref reference;
  const cprop_user_initdata initdata;
  const cmat_fatigue fatigue;
  const cprop_magnetic_magnet magnet;
  const cprop_rigidbody rigid;
  const cprop_poisson_ratio poisson;
  const cmaterial material;
  const cprop_multiplier multiplier;
  const cmesh_data data;
  const Case cases[] = {
      {&young, L"F/L^2"},
      {&reference, L"TEMP"},
      {&initdata, L"F/L^2,F/L^2,F/L^2,F/L^2,F/L^2,F/L^2,1,1,1,1,1,1"},
      {&fatigue, L"1,1,F/L^2,S,1,1,F/L^2,1"},
      {&magnet, L"V*S/EA/L"},
      {&rigid, L"L,L,L"},
      {&poisson, nullptr},
      {&material, nullptr},
      {&multiplier, nullptr},
      {&data, nullptr},
  };
  for (const Case& c : cases) {
    if (c.units) {
      EXPECT_STREQ(c.object->unitSignature(), c.units) << toNarrowText(c.object->classInfo().className);
    } else {
      EXPECT_EQ(c.object->unitSignature(), nullptr) << toNarrowText(c.object->classInfo().className);
    }
  }
}

// A material as the model check leaves it, with children at several depths.
std::unique_ptr<cmaterial> checkedMaterial() {
  auto steel = std::make_unique<cmaterial>();
  steel->name = L"Steel";
  steel->material_type = {L"continuum_field", L"thermal_field"};
  steel->resolvedFieldCodes = {kKwContinuumField, kKwThermalField};
  steel->integration_type = L"intreduced";
  steel->integrationKeyword = kKwIntreduced;
  steel->validatedMark = 1;
  steel->geometry = {4, 1};
  steel->prop_young_modulus.reset(std::make_unique<cprop_young_modulus>());
  steel->prop_young_modulus->value = 210000.0;
  auto multiplier = std::make_unique<cprop_multiplier>();
  multiplier->type = 0;
  multiplier->rdata = {0.0, 1.0, 100.0, 0.5};
  multiplier->resolvedVariableCode = kKwTemp;  // resolved by an earlier evaluation
  steel->prop_young_modulus->prop_multiplier.append(std::move(multiplier));
  steel->prop_mooney_rivlin.reset(std::make_unique<cprop_mooney_rivlin>());
  steel->prop_mooney_rivlin->c10 = 0.5;
  steel->prop_mooney_rivlin->highestCoefficient = 1;
  steel->mat_creep.reset(std::make_unique<cmat_creep>());
  steel->mat_creep->prop_user_viscoplasticity.reset(std::make_unique<cprop_user_viscoplasticity>());
  steel->mat_creep->prop_user_viscoplasticity->r_item_value = {1.0, 2.0};
  steel->ic_geometry.append(std::make_unique<cic_geometry>());
  steel->ic_geometry[0]->ID = 7;
  steel->prop_rigidbody.reset(std::make_unique<cprop_rigidbody>());
  steel->prop_rigidbody->grouped = 1;
  return steel;
}

TEST(MaterialClasses, CopyIsDeep) {
  std::unique_ptr<cmaterial> source = checkedMaterial();
  cmaterial copy(*source);
  EXPECT_EQ(test::firstDifference(copy, *source), "");
  EXPECT_STREQ(copy.elementName(), L"cmaterial");
  EXPECT_STREQ(copy.prop_young_modulus->elementName(), L"prop_young_modulus");
  // What the model check decided travels with the copy; the field codes start empty.
  EXPECT_EQ(copy.integrationKeyword, kKwIntreduced);
  EXPECT_EQ(copy.validatedMark, 1);
  EXPECT_TRUE(copy.resolvedFieldCodes.empty());
  // Copies of children carry their own derived members.
  EXPECT_EQ(copy.prop_young_modulus->prop_multiplier[0]->resolvedVariableCode.load(), kKwTemp);
  EXPECT_EQ(copy.prop_mooney_rivlin->highestCoefficient, 1);
  EXPECT_NE(copy.prop_young_modulus.get(), source->prop_young_modulus.get());
  EXPECT_NE(copy.prop_young_modulus->prop_multiplier[0], source->prop_young_modulus->prop_multiplier[0]);

  source->name = L"Changed";
  source->material_type[0] = L"flow_field";
  source->prop_young_modulus->value = 1.0;
  source->prop_young_modulus->prop_multiplier[0]->rdata[1] = 9.0;
  source->mat_creep->prop_user_viscoplasticity->r_item_value.clear();
  source->ic_geometry[0]->ID = 8;
  source.reset();  // nothing of the copy may refer to the source (checked under ASan)

  EXPECT_EQ(copy.name.view(), L"Steel");
  EXPECT_EQ(copy.material_type[0], L"continuum_field");
  EXPECT_EQ(copy.prop_young_modulus->value, 210000.0);
  EXPECT_EQ(copy.prop_young_modulus->prop_multiplier[0]->rdata[1], 1.0);
  EXPECT_EQ(copy.mat_creep->prop_user_viscoplasticity->r_item_value, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(copy.ic_geometry[0]->ID, 7);
  EXPECT_EQ(copy.prop_rigidbody->grouped, 1);
}

TEST(MaterialClasses, DeepCopyIntoAnExistingMaterial) {
  std::unique_ptr<cmaterial> source = checkedMaterial();
  cmaterial target;
  target.integrationKeyword = kKwIntgauss;
  target.validatedMark = 0;
  target.resolvedFieldCodes = {kKwFlowField};
  target.prop_viscosity.reset(std::make_unique<cprop_viscosity>());
  target = *source;
  EXPECT_EQ(target.prop_young_modulus->value, 210000.0);
  EXPECT_EQ(target.material_type, source->material_type);
  EXPECT_STREQ(target.elementName(), L"material");
  // The material's own derived members are left as the target has them ...
  EXPECT_EQ(target.integrationKeyword, kKwIntgauss);
  EXPECT_EQ(target.validatedMark, 0);
  EXPECT_EQ(target.resolvedFieldCodes, (std::vector<int32_t>{kKwFlowField}));
  // ... a child the source does not hold stays, and children made by the copy carry theirs.
  EXPECT_TRUE(target.prop_viscosity);
  EXPECT_EQ(target.prop_young_modulus->prop_multiplier[0]->resolvedVariableCode.load(), kKwTemp);
  EXPECT_EQ(target.prop_mooney_rivlin->highestCoefficient, 1);

  // The deep copies of a multiplier and a Mooney-Rivlin law take the derived member.
  cprop_multiplier multiplier;
  multiplier = *source->prop_young_modulus->prop_multiplier[0];
  EXPECT_EQ(multiplier.resolvedVariableCode.load(), kKwTemp);
  cprop_mooney_rivlin mooney;
  mooney = *source->prop_mooney_rivlin;
  EXPECT_EQ(mooney.highestCoefficient, 1);
  EXPECT_EQ(mooney.c10, 0.5);
}

TEST(MaterialClasses, DeletingTheTreeReleasesEveryGroup) {
  // Checked by ASan and LeakSanitizer: the whole tree goes with the root.
  auto model = std::make_unique<cfeamodel>();
  std::optional<std::wstring> text;
  ASSERT_NE(readXmlDocument(model.get(), test::widePath(test::dataPath("full_model.xmd")), text), nullptr);
  int objects = 0;
  model->walk([&](cXNorm&) { ++objects; });
  EXPECT_GT(objects, 100);
  model.reset();
}

}  // namespace
}  // namespace vorbix
