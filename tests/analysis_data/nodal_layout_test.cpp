/*
 * Tests setupSystemFields, which turns the analysis fields, element families and material switches
 * into the per-node layout. The layout is stored as record 0 of three databases: the result code
 * of each node value, the equation index of each value and the group code of each value. Along
 * with it come the counts and group starts in analysisLayout and the value positions of the
 * unknowns in equationDofMap. Each test sets the dimension and a family with mesh(), names fields
 * and materials, calls setupSystemFields(1) and compares the records with lists built from result
 * names. The tests also pin the return codes and messages: 0 for a bad dimension or a layout past
 * 64 values, -1 with warnings for mismatched material fields, and ProcessError for unknown fields
 * or rigid bodies outside 3-D.
 */
#include "analysis_data/nodal_layout.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "analysis_data/equation_layout.h"
#include "analysis_data/model_check.h"
#include "checks_fixture.h"
#include "core/store/keyword_code.h"

namespace vorbix::test {
namespace {

// The equation index of a value that is no unknown, as the expected lists use it.
constexpr int32_t kOff = -kKwOff;

// Result codes from names; "." stands for 0 (no result code).
Ints codes(const std::vector<std::string>& names) {
  Ints out;
  // codeOfName maps each result name to its code; "." gives 0.
  for (const std::string& n : names) out.push_back(n == "." ? 0 : codeOfName(n.c_str()));
  return out;
}

class NodalLayout : public CheckRun {
 protected:
  // Marks one element of the family so that the set-up adds the values that family needs.
  void mesh(int32_t d, ElementFamily family) {
    useDimension(d);
    analysisLayout().familyCount[family] = 1;
  }
  // Each layout database holds its whole list in record 0.
  static Ints layout(int32_t database) { return intRecord(database, 0); }
};

TEST_F(NodalLayout, PlaneElasticModel) {
  mesh(2, kFamilyQuad4);
  systemFields({kKwContinuumField});
  addMaterial({kKwContinuumField});
  ASSERT_EQ(setupSystemFields(1), 1);
  // A 2-D elastic layout holds 18 values: two displacements, two velocities, seven stress values,
  // six strains and the residual.
  EXPECT_EQ(layout(kDbLayoutResultCodes), codes({"dispx", "dispy", "velx", "vely", "sig_xx", "sig_xy", "sig_xz", "sig_yy", "sig_yz",
                                    "sig_zz", "sig_max", "eps_xx", "eps_xy", "eps_xz", "eps_yy", "eps_yz", "eps_zz",
                                    "residual"}));
  Ints equations(18, kOff);
  // Only velx and vely are unknowns, as equations 0 and 1; the displacements are not solved for.
  equations[2] = 0;
  equations[3] = 1;
  EXPECT_EQ(layout(kDbLayoutEquationIndex), equations);
  const Ints groups = layout(kDbLayoutGroupCodes);
  // The expected group codes are the negated group codes, one per value, in layout order.
  EXPECT_EQ(Ints(groups.begin(), groups.begin() + 5), (Ints{-kGroupDisplacement, -kGroupDisplacement, -kGroupVelocity, -kGroupVelocity, -kGroupStress}));
  EXPECT_EQ(groups.back(), -kGroupResidual);
  const AnalysisLayout& a = analysisLayout();
  EXPECT_EQ(a.variablesPerNode, 18);
  EXPECT_EQ(a.valuesPerNode, 18);
  EXPECT_EQ(a.equationVariableCount, 2);
  // Velocities start at 2 and strains at 11 (eps_xx); -1 marks the absent temperature group.
  EXPECT_EQ(a.groupStart[kStartVelocity], 2);
  EXPECT_EQ(a.groupStart[kStartTotalStrain], 11);
  EXPECT_EQ(a.groupStart[kStartTemperature], -1);
  // variablePosition lists, in equation order, the value position of each unknown.
  EXPECT_EQ(equationDofMap().variablePosition, (Ints{2, 3}));
  EXPECT_EQ(window_.text(), "") << "a plain elastic run writes nothing";
}

TEST_F(NodalLayout, SolidElasticAndPlasticModels) {
  const std::vector<std::string> elastic = {"dispx",  "dispy",  "dispz",  "velx",   "vely",   "velz",    "sig_xx",
                                            "sig_xy", "sig_xz", "sig_yy", "sig_yz", "sig_zz", "sig_max", "eps_xx",
                                            "eps_xy", "eps_xz", "eps_yy", "eps_yz", "eps_zz", "residual"};
  mesh(3, kFamilyTetra4);
  systemFields({kKwContinuumField});
  addMaterial({kKwContinuumField});
  ASSERT_EQ(setupSystemFields(1), 1);
  EXPECT_EQ(layout(kDbLayoutResultCodes), codes(elastic));
  const Ints equations = layout(kDbLayoutEquationIndex);
  // Positions 2 to 6 are dispz, velx, vely, velz and sig_xx; only the three velocities are
  // unknowns.
  EXPECT_EQ(Ints(equations.begin() + 2, equations.begin() + 7), (Ints{kOff, 0, 1, 2, kOff}));

  TearDown();
  SetUp();
  mesh(3, kFamilyHexa8);
  systemFields({kKwContinuumField});
  addMaterial({kKwContinuumField});
  // Using the von Mises yield property inserts the yield and plastic-strain values between sig_max
  // and the total strains.
  registerCommandUse(kDbPropVonmisesYield, kCommandActivateMode, 0);
  ASSERT_EQ(setupSystemFields(1), 1);
  EXPECT_EQ(layout(kDbLayoutResultCodes),
            codes({"dispx",    "dispy",    "dispz",    "velx",     "vely",     "velz",     "sig_xx",     "sig_xy",
                   "sig_xz",   "sig_yy",   "sig_yz",   "sig_zz",   "sig_max",  "yield_func", "eps_plastic", "pleps_xx",
                   "pleps_xy", "pleps_xz", "pleps_yy", "pleps_yz", "pleps_zz", "eps_xx",   "eps_xy",     "eps_xz",
                   "eps_yy",   "eps_yz",   "eps_zz",   "residual"}));
}

TEST_F(NodalLayout, BeamsAddRotationsAndRotationalVelocities) {
  mesh(3, kFamilyBeam);
  systemFields({kKwContinuumField});
  addMaterial({kKwContinuumField});
  ASSERT_EQ(setupSystemFields(1), 1);
  // Beam-only: no stress or strain groups.
  EXPECT_EQ(layout(kDbLayoutResultCodes), codes({"dispx", "dispy", "dispz", "rotx", "roty", "rotz", "velx", "vely", "velz", "rotvelx",
                                    "rotvely", "rotvelz", "residual"}));
  // The unknowns are the three velocities and three rotational velocities at positions 6 to 11.
  EXPECT_EQ(equationDofMap().variablePosition, (Ints{6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(analysisLayout().rotationComponents, 3);
}

TEST_F(NodalLayout, ThermalFlowAndMagneticModels) {
  struct Case {
    const char* what;
    int32_t dimension;
    std::vector<KeywordCode> fields;
    std::function<void(cfeamodel&)> options;
    std::vector<std::string> results;
    Ints equationPositions;
  };
  const std::vector<Case> cases = {
      {"thermal", 2, {kKwThermalField}, nullptr, {"temp", "tflux_x", "tflux_y", "residual"}, {0}},
      {"flow", 2, {kKwFlowField}, nullptr,
       {"velx", "vely", "pressure", "vort1", "sig_xx", "sig_xy", "sig_xz", "sig_yy", "sig_yz", "sig_zz", "sig_max",
        "eps_xx", "eps_xy", "eps_xz", "eps_yy", "eps_yz", "eps_zz", "residual"},
       {0, 1, 2, 3}},
      {"compressible flow", 2, {kKwFlowField},
       [](cfeamodel&) {
         // A compressibility record turns the flow incompressible no longer: pressure and
         // vorticity go, and only the velocities stay unknowns.
         const double bulk = 1e9;
         mdbWriteRealRecord(kDbPropCompressibility, 0, &bulk, 1);
       },
       {"velx", "vely", "sig_xx", "sig_xy", "sig_xz", "sig_yy", "sig_yz", "sig_zz", "sig_max", "eps_xx", "eps_xy",
        "eps_xz", "eps_yy", "eps_yz", "eps_zz", "residual"},
       {0, 1}},
      {"3-D flow", 3, {kKwFlowField}, nullptr,
       {"velx", "vely", "velz", "pressure", "vort1", "vort2", "vort3", "sig_xx", "sig_xy", "sig_xz", "sig_yy",
        "sig_yz", "sig_zz", "sig_max", "eps_xx", "eps_xy", "eps_xz", "eps_yy", "eps_yz", "eps_zz", "residual"},
       {0, 1, 2, 3, 4, 5, 6}},
      {"transverse electric", 2, {kKwMagneticField},
       [](cfeamodel& m) { m.system->opt_magnetics_transverseelectric = 1; },
       {"mintensity_z", "eintensity_x", "eintensity_y", "mdensity_x", "currdensity_x", "currdensity_y", "residual"},
       {0, 1, 2}},
      {"transverse magnetic", 2, {kKwMagneticField}, nullptr,
       {"mintensity_x", "mintensity_y", "eintensity_z", "mdensity_x", "mdensity_y", "currdensity_z", "residual"},
       {0, 1, 2}},
      {"dielectric", 2, {kKwMagneticField}, [](cfeamodel& m) { m.system->opt_electric_dielectric = 1; },
       {"mintensity_x", "mintensity_y", "eintensity_z", "mdensity_x", "mdensity_y", "elecdisp_z", "residual"},
       {0, 1, 2}},
      {"electric", 3, {kKwElectricField}, nullptr,
       {"voltage", "currdensity_x", "currdensity_y", "currdensity_z", "eintensity_x", "eintensity_y", "eintensity_z",
        "residual"},
       {0}},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    // Each case uses one element family that fits its dimension.
    mesh(c.dimension, c.dimension == 2 ? kFamilyTri3 : kFamilyTetra4);
    // The material is built from scratch, so only the case's fields are listed, both by name and
    // by code.
    cmaterial& material = addMaterial({});
    for (KeywordCode f : c.fields) {
      material.material_type.push_back(wide(nameOfCode(f)));
      materialFieldCodes(material).push_back(f);
    }
    // The system field list is replaced by the case's fields so that no field left over from the
    // fixture remains.
    model_.system->sys_analysis_field.clear();
    for (KeywordCode f : c.fields) model_.system->sys_analysis_field.push_back(wide(nameOfCode(f)));
    if (c.options) c.options(model_);
    ASSERT_EQ(setupSystemFields(1), 1) << c.what;
    EXPECT_EQ(layout(kDbLayoutResultCodes), codes(c.results)) << c.what;
    EXPECT_EQ(equationDofMap().variablePosition, c.equationPositions) << c.what;
  }
}

// The result flags of the writers are the flags that the field set-up leaves on: displacement,
// reaction, rotation, moment sum, vorticity and magnetic intensity, in that order.
TEST_F(NodalLayout, ResultFlagsFollowTheFields) {
  struct Case {
    const char* what;
    int32_t dimension;
    ElementFamily family;
    KeywordCode field;
    bool compressible;
    std::array<bool, 6> flags;
  };
  const std::vector<Case> cases = {
      {"solid", 3, kFamilyHexa8, kKwContinuumField, false, {true, true, false, false, false, false}},
      {"beams", 3, kFamilyBeam, kKwContinuumField, false, {true, true, true, true, false, false}},
      {"thermal", 2, kFamilyTri3, kKwThermalField, false, {false, false, false, false, false, false}},
      {"flow", 2, kFamilyTri3, kKwFlowField, false, {false, true, false, false, true, false}},
      {"compressible flow", 2, kFamilyTri3, kKwFlowField, true, {false, true, false, false, false, false}},
      {"magnetic", 2, kFamilyTri3, kKwMagneticField, false, {false, false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    mesh(c.dimension, c.family);
    systemFields({c.field});
    addMaterial({c.field});
    if (c.compressible) {
      const double bulk = 1e9;
      mdbWriteRealRecord(kDbPropCompressibility, 0, &bulk, 1);
    }
    ASSERT_EQ(setupSystemFields(1), 1) << c.what;
    const AnalysisLayout& a = analysisLayout();
    // The flags are read in the order the overview comment above the test gives, so they can be
    // compared as one array.
    const std::array<bool, 6> flags = {a.displacementFlag(), a.reactionFlag(),  a.rotationFlag(),
                                       a.momentSumFlag(),    a.vorticityFlag(), a.magneticIntensityFlag()};
    EXPECT_EQ(flags, c.flags) << c.what;
  }
}

TEST_F(NodalLayout, FieldsComeFromTheMaterialsWhenTheSystemListsNone) {
  mesh(3, kFamilyHexa8);
  // With no system fields, the set-up collects them from the materials in order of first
  // appearance: thermal, then continuum.
  model_.system->sys_analysis_field.clear();
  addMaterial({kKwThermalField}).material_type = {L"thermal_field"};
  addMaterial({}).material_type = {L"continuum_field", L"thermal_field"};
  ASSERT_EQ(setupSystemFields(1), 1);
  EXPECT_EQ(model_.system->sys_analysis_field, (std::vector<std::wstring>{L"thermal_field", L"continuum_field"}));
  EXPECT_EQ(analysisLayout().fieldActive[kFieldThermal], 1);
  EXPECT_EQ(analysisLayout().fieldActive[kFieldContinuum], 1);
  // The thermal unknown joins the three velocities, so four unknowns start at position 3.
  EXPECT_EQ(equationDofMap().variablePosition, (Ints{3, 4, 5, 6}));
}

TEST_F(NodalLayout, FailuresAndTheirMessages) {
  // Dimension outside 1..3.
  analysisLayout().familyCount[kFamilyTri3] = 1;
  // Dimension 0 makes the set-up return 0 with one error line.
  runState().dimension = 0;
  EXPECT_EQ(setupSystemFields(1), 0);
  EXPECT_EQ(window_.text(), "Error! Dimension size > 3 or <= 0\n");

  TearDown();
  SetUp();
  window_.clear();
  mesh(2, kFamilyTri3);
  model_.system->sys_analysis_field = {L"heat_field"};
  // An unknown field name throws and lists every field.
  EXPECT_THROW(setupSystemFields(1), ProcessError);
  // The error names the fields and the nearest of them ("thermal_field" is three letters off:
  // too far for a slip).
  EXPECT_EQ(window_.text(),
            "Error! The model file: <sys_analysis_field> \"heat_field\" is no field; the fields are continuum_field, "
            "thermal_field, flow_field, electric_field and magnetic_field\n"
            "System control used a non-existing system field => heat_field !");
  TearDown();
  SetUp();
  window_.clear();
  mesh(2, kFamilyTri3);
  // A near miss of a field name adds a suggestion to the same message.
  model_.system->sys_analysis_field = {L"continuum_feild"};
  EXPECT_THROW(setupSystemFields(1), ProcessError);
  EXPECT_NE(window_.text().find("\"continuum_feild\" is no field; the fields are continuum_field, thermal_field, "
                                "flow_field, electric_field and magnetic_field; did you mean continuum_field?\n"),
            std::string::npos)
      << window_.text();

  TearDown();
  SetUp();
  window_.clear();
  mesh(2, kFamilyTri3);
  // A material field the system lacks gives -1 and a message; a system field with no material
  // gives a warning.
  systemFields({kKwContinuumField, kKwElectricField});
  addMaterial({}).material_type = {L"continuum_field"};
  addMaterial({}).material_type = {L"continuum_field", L"thermal_field"};
  EXPECT_EQ(setupSystemFields(1), -1);
  EXPECT_TRUE(logged("\nMaterial 1 used a non-existing system field => thermal_field. Please expand the system "
                     "fields or remove the material field."));
  EXPECT_TRUE(logged("\nWarning! There is no associated material property with the system analysis field =>  "
                     "electric_field\n"));
  EXPECT_FALSE(intRecord(kDbLayoutResultCodes, 0).empty()) << "the layout is built all the same";

  TearDown();
  SetUp();
  window_.clear();
  mesh(2, kFamilyTri3);
  systemFields({kKwContinuumField});
  cmaterial& rigid = addMaterial({});
  rigid.material_type = {L"continuum_field"};
  GIVE_OR_SKIP(rigid, L"prop_rigidbody");
  // A rigid-body material in a 2-D run throws with its own message.
  EXPECT_THROW(setupSystemFields(1), ProcessError);
  EXPECT_EQ(window_.text(), "Error: Rigid body material model only available in 3-dimensional analysis!");
}

TEST_F(NodalLayout, DisabledRigidBodyConditionsAreNotCounted) {
  mesh(2, kFamilyTri3);
  systemFields({kKwContinuumField});
  addMaterial({}).material_type = {L"continuum_field"};
  // A disabled rigid-body set is not counted, so the 2-D run passes; an enabled one makes the same
  // set-up throw.
  addSet(kKwBcRigidbodyFixed, {0, 1}, {}, {0.0}).disabled = 1;
  EXPECT_EQ(setupSystemFields(1), 1);
  addSet(kKwBcRigidbodyFixed, {0, 1}, {}, {0.0});
  EXPECT_THROW(setupSystemFields(1), ProcessError);
}

TEST_F(NodalLayout, MoreThanSixtyFourValuesAreRefused) {
  mesh(3, kFamilyHexa8);
  systemFields({kKwContinuumField});
  addMaterial({}).material_type = {L"continuum_field"};
  // 20 values of the elastic solid plus these 45.
  for (KeywordCode k : {kGroupYield, kGroupTwoTrialCorrection, kGroupEquivalentPlasticStrain, kGroupBackStress, kGroupElasticStrain, kGroupPlasticStrain, kGroupCreepStrain,
                        kGroupCreepState, kGroupDamage, kGroupVoidRatio, kGroupEnergy, kGroupNodeMass}) {
    // Each switch turns one more result group on.
    setSwitch(k);
  }
  // Past 64 values the set-up returns 0 and writes none of the three layout records.
  EXPECT_EQ(setupSystemFields(1), 0);
  EXPECT_EQ(window_.text(), "Error! Maximum variables exceeding reserved system capacity!\n");
  EXPECT_TRUE(intRecord(kDbLayoutResultCodes, 0).empty());
  EXPECT_TRUE(intRecord(kDbLayoutEquationIndex, 0).empty());
  EXPECT_TRUE(intRecord(kDbLayoutGroupCodes, 0).empty());
  // One value fewer fits.
  window_.clear();
  // Turning the node mass group off leaves exactly 64 values, the most the layout accepts.
  setSwitch(kGroupNodeMass, 0);
  EXPECT_EQ(setupSystemFields(1), 1);
  EXPECT_EQ(intRecord(kDbLayoutResultCodes, 0).size(), 64u);
}

}  // namespace
}  // namespace vorbix::test
