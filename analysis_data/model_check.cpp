/*
 * Checks a loaded model and turns the command words it uses into analysis switches and
 * element-family counts. checkModelVersion refuses models that have unread values, unknown
 * elements or an outdated version. It then walks the system, the materials and the boundary
 * conditions, resolving type names to keyword codes and passing every name and string value
 * through registerObjectAndChildren. Each known name reaches registerCommandUse in activate mode,
 * and the element, keyword and database tables there call checkFieldActivation and
 * checkSystemDimension. In activate mode a field check switches groups on through turnSwitchOn; in
 * any other mode it only looks the field up in the model's analysis fields, and all switches and
 * counters live in the shared analysisLayout().
 */
#include "analysis_data/model_check.h"

#include <algorithm>
#include <iterator>
#include <vector>
#include <cmath>
#include <cwctype>
#include <initializer_list>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/elastic_constants.h"
#include "analysis_data/material_access.h"
#include "analysis_data/material_elements_check.h"
#include "analysis_data/user_subroutines.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "core/text.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// A model whose xmd_version is below the oldest value is refused; the current value appears only
// in the message.
constexpr double kOldestModelVersion = 1.001;
constexpr double kCurrentModelVersion = 2.53;

// The Mooney-Rivlin coefficients in the order of their positions 1 to 9.
constexpr const wchar_t* kMooneyRivlinCoefficients[] = {L"c10", L"c01", L"c20", L"c11", L"c02",
                                                        L"c30", L"c21", L"c12", L"c03"};

// A code that has no switch slot in the layout is ignored.
void setFlag(KeywordCode code, int32_t value) {
  if (int32_t* flag = analysisLayout().switchFlag(code)) *flag = value;
}

// Lengths are compared first, then each character lowered; the narrow text goes through unsigned
// char so bytes above 127 are not sign-extended. "Thermal_Field" matches "thermal_field".
bool equalNoCase(const std::wstring& a, const char* b) {
  const std::size_t n = std::char_traits<char>::length(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(static_cast<unsigned char>(b[i])))) {
      return false;
    }
  }
  return true;
}

// Every code from the continuum field to the magnetic field, inclusive, counts as a field keyword.
bool isFieldKeyword(KeywordCode code) { return code >= kKwContinuumField && code <= kKwMagneticField; }

// Only the five field keywords log a warning; any other missing code stays silent.
void warnMissingField(KeywordCode code) {
  switch (code) {
    case kKwContinuumField:
      logMessage("Warning! System setting needs continuum_field activated or remove related continuum_field Conditions!");
      break;
    case kKwThermalField:
      logMessage("Warning! System setting needs thermal_field activated or remove related thermal_field Conditions!");
      break;
    case kKwFlowField:
      logMessage("Warning! System setting needs flow_field activated or remove related flow_field Conditions!");
      break;
    case kKwElectricField:
      logMessage("Warning! System setting needs electric_field activated or remove related electric_field condition!");
      break;
    case kKwMagneticField:
      logMessage("Warning! System setting needs magnetic_field activated or remove related magnetic_field Condition!");
      break;
    default:
      break;
  }
}

// familyCount feeds elementFamilySizeCode below.
void countFamily(ElementFamily family) { ++analysisLayout().familyCount[family]; }

// Shells count both in their own family and in the total shell count.
void countShell(ElementFamily family) {
  countFamily(family);
  ++analysisLayout().shellCount;
}

// The user-subroutine library is needed: its flag and its history-variable count.
void needUserLibrary() {
  AnalysisLayout& a = analysisLayout();
  a.userSubroutinesActive = 1;
  // The user-variable count is overwritten with what activateUserApplication returns, so a count
  // set earlier by another command does not survive this call.
  a.userVariableCount = activateUserApplication();
}

int32_t userHyperelasticity(KeywordCode mode) {
  // In activate mode each check switches its group on and returns 1; in other modes it reports
  // whether the model lists that field.
  const auto s = [mode](KeywordCode k) { return checkFieldActivation(k, kKwOn, mode); };
  // && stops at the first group that fails, so in check mode the later groups are not looked up.
  const bool all = s(kGroupDisplacement) && s(kGroupElasticStrain) && s(kGroupTotalStrain) && s(kGroupStress);
  // The library is requested whatever the groups report.
  needUserLibrary();
  // On success the total-strain group is checked a second time and its result returned; otherwise
  // 0.
  return all ? s(kGroupTotalStrain) : 0;
}

// The element types: the family counters and the spatial dimension.
int32_t registerElementType(KeywordCode code, KeywordCode mode) {
  // The dimension check decides the result, except for beams, which return the rotation check and
  // drop their dimension result.
  const auto s = [mode](KeywordCode k) { return checkFieldActivation(k, kKwOn, mode); };
  const auto dim = [mode, code](int32_t low, int32_t high) { return checkSystemDimension(low, high, mode, code, 0); };
  switch (code) {
    case kDbRod:
      countFamily(kFamilyRod);
      return dim(2, 3);
    case kDbBeam:
    case kDbBeam3:
    case kDbBeam4:
      countFamily(kFamilyBeam);
      dim(2, 3);
      return s(kGroupRotation);
    case kDbQuad4:
      countFamily(kFamilyQuad4);
      return dim(2, 2);
    case kDbQuad9:
    case kDbQuad16:
      countFamily(kFamilyQuad9);
      return dim(2, 2);
    case kDbTri3:
      countFamily(kFamilyTri3);
      return dim(2, 2);
    case kDbTri6:
      countFamily(kFamilyTri6);
      return dim(2, 2);
    case kDbTetra4:
      countFamily(kFamilyTetra4);
      return dim(3, 3);
    case kDbTetra10:
      countFamily(kFamilyTetra10);
      return dim(3, 3);
    case kDbHexa8:
      countFamily(kFamilyHexa8);
      return dim(3, 3);
    case kDbHexa27:
    case kDbHexa64:
      countFamily(kFamilyHexa27);
      return dim(3, 3);
    case kDbShell3:
      countShell(kFamilyShell3);
      return dim(3, 3);
    case kDbShell6:
      countShell(kFamilyShell6);
      return dim(3, 3);
    case kDbShell4:
      countShell(kFamilyShell4);
      return dim(3, 3);
    case kDbShell9:
    case kDbShell16:
      countShell(kFamilyShell9);
      return dim(3, 3);
    default:
      // Codes in the element range without a case are accepted with 1 and counted in no family.
      return 1;
  }
}

// The databases other than the element types: material properties, options and the records
// that need the nodal value layout.
int32_t registerDatabase(KeywordCode code, KeywordCode mode, int32_t value) {
  // In activate mode every group a case names is switched on; in check mode only the groups
  // combined in the return decide the result, while the plain calls merely look the others up.
  AnalysisLayout& a = analysisLayout();
  const auto s = [mode](KeywordCode k) { return checkFieldActivation(k, kKwOn, mode); };
  const auto dim = [mode, code](int32_t low, int32_t high) { return checkSystemDimension(low, high, mode, code, 0); };
  const auto failure = [&a]() { a.elementFailureActive = 1; };
  switch (code) {
    case kDbBcArclength:
      return s(kGroupArcLength);
    case kDbBcTimesine:
    case kDbBcTimetable:
    case kDbBcTimetableFile:
    case kDbBcNodeApplied:
    case kDbBcNodeFixed:
    case kDbMaterialType:
    case kDbPropIntegrationType:
    case kDbNodeResidual:
    case kDbStageSwitch:
    case kDbStageDynamic:
    case kDbStageTimeIntegration:
      // These depend only on the nodal value layout, the same in every mode.
      return hasNodalValueLayout();
    case kDbPropBlatzKo:
    case kDbPropMooneyRivlin:
      // Both hyperelastic laws need all four groups; in check mode the lookup stops at the first
      // missing one.
      return (s(kGroupDisplacement) && s(kGroupElasticStrain) && s(kGroupTotalStrain) && s(kGroupStress)) ? 1 : 0;
    case kDbPropFailureDamage:
      // Each failure criterion marks element failure active, in either mode, before its group
      // check.
      failure();
      return s(kGroupDamage);
    case kDbPropFailurePlasticStrain:
      failure();
      s(kGroupPlasticStrain);
      return s(kGroupYield);
    case kDbPropFailureVoidRatio:
      failure();
      return s(kGroupVoidRatio);
    case kDbPropFailureCompression:
    case kDbPropFailureTension:
      failure();
      return s(kGroupTotalStrain);
    case kDbPropDruckerPrager:
    case kDbPropMohrcoulomb:
      s(kGroupStress);
      return s(kGroupYield);
    case kDbPropIsotropicHardening:
      s(kGroupStress);
      s(kGroupYield);
      return s(kGroupEquivalentPlasticStrain);
    case kDbPropPlasticHeatgeneration:
      s(kGroupStress);
      s(kGroupTemperature);
      return s(kGroupYield);
    case kDbPropYieldHistory:
      s(kGroupStress);
      // Yield history sets five user variables in every mode; a later user-library request
      // overwrites it.
      a.userVariableCount = 5;
      return s(kGroupYield);
    case kDbPropKinematicHardening:
      s(kGroupStress);
      s(kGroupPlasticStrain);
      s(kGroupYield);
      return s(kGroupBackStress);
    case kDbPropVonmisesYield:
      s(kGroupStress);
      s(kGroupYield);
      s(kGroupEquivalentPlasticStrain);
      return s(kGroupPlasticStrain);
    case kDbPropViscoPowercreep:
    case kDbPropUserViscoplasticity:
      s(kGroupStress);
      s(kGroupCreepStrain);
      s(kGroupCreepState);
      s(kGroupPlasticStrain);
      s(kGroupYield);
      return s(kGroupBackStress);
    case kDbPropAdditionalTensors:
      return s(kGroupAdditionalTensors);
    case kDbPropStokesflow:
    case kDbPropViscosity:
      return s(kGroupVelocity);
    case kDbPropThermalAbsorption:
    case kDbPropThermalCapacity:
    case kDbPropThermalConductivity:
    case kDbPropThermalDensity:
      return s(kGroupTemperature);
    case kDbPropCompressibility:
      return (s(kGroupStress) && s(kGroupVelocity)) ? 1 : 0;
    case kDbPropElectricConductivity:
    case kDbPropElectricVolumecharge:
      return s(kGroupVoltage);
    case kDbPropElectricPermittivity:
    case kDbPropMagneticPermeability:
      // Permittivity and permeability check the magnetic-field switch code, not a group.
      return s(kSwitchMagneticField);
    case kDbPropElectricJouletothermal:
      return (s(kGroupVoltage) && s(kGroupTemperature)) ? 1 : 0;
    case kDbPropUserMatlaw:
      s(kGroupPlasticStrain);
      // The user material law also switches plastic strain on, then shares the user-library path
      // of userHyperelasticity.
      return userHyperelasticity(mode);
    case kDbPropUserHyperelasticity:
      return userHyperelasticity(mode);
    case kDbPropUserPlasticity:
      // Plastic strain is switched only when the yield check returns non-zero, which in activate
      // mode is always the case.
      if (s(kGroupYield)) s(kGroupPlasticStrain);
      return userHyperelasticity(mode);
    case kDbPropUserInitdata:
      needUserLibrary();
      return s(kGroupTotalStrain);
    case kDbOptAxisymmetric:
      // Axisymmetry passes the command's own value; when its low 31 bits are non-zero the maximum
      // of 2 is enforced, and when they are 0 only the minimum is.
      return checkSystemDimension(1, 2, mode, code, value);
    case kDbOptPlanestress:
    case kDbPlaneAnalysisValues:
    case kDbPlaneAnalysisSettings:
      return dim(1, 2);
    case kDbDamageParameters:
      return (s(kGroupDamage) && s(kGroupTotalStrain)) ? 1 : 0;
    case kDbPropYieldVoidRatio:
      s(kGroupStress);
      s(kGroupVoidRatio);
      return s(kGroupYield);
    case kDbPropYieldPlasticStrain:
      if (s(kGroupStress)) s(kGroupPlasticStrain);
      return s(kGroupYield);
    case kDbPropYieldCriterion291:
    case kDbPropYieldCriterion293:
    case kDbPropYieldCriterion294:
    case kDbPropYieldCriterion295:
      s(kGroupStress);
      return s(kGroupYield);
    case kDbPropPlasticHistory: {
      // The stress result decides whether plastic strain is switched; the user-variable count
      // becomes 5 either way.
      const int32_t first = s(kGroupStress);
      a.userVariableCount = 5;
      if (first) s(kGroupPlasticStrain);
      return s(kGroupYield);
    }
    case kDbPropEquivalentPlasticStrain:
      s(kGroupStress);
      return s(kGroupEquivalentPlasticStrain);
    case kDbOptTwoTrialCorrection:
      return (s(kGroupYield) && s(kGroupTwoTrialCorrection)) ? 1 : 0;
    default:
      // Codes without a case need nothing and are accepted.
      return 1;
  }
}

// The keywords: fields, boundary-condition types, analysis types and result names.
int32_t registerKeyword(KeywordCode code, KeywordCode mode) {
  // Each field keyword depends on its own group; the result keywords (pressure, the vorticity
  // components, q, temp) instead pass the flow or thermal field keyword itself to the field check.
  const auto s = [mode](KeywordCode k) { return checkFieldActivation(k, kKwOn, mode); };
  const auto dim = [mode, code](int32_t low, int32_t high) { return checkSystemDimension(low, high, mode, code, 0); };
  switch (code) {
    case kKwContinuumField:
      return s(kGroupVelocity);
    case kKwThermalField:
      return s(kGroupTemperature);
    case kKwElectricField:
      return s(kGroupVoltage);
    case kKwMagneticField:
      return s(kSwitchMagneticField);
    case kKwBcUserDistributed:
    case kKwBcUserNodal:
    case kKwBcUserNodalLhs:
      // User boundary conditions need the user library and the total-strain group.
      needUserLibrary();
      return s(kGroupTotalStrain);
    case kKwBcConvection:
    case kKwBcFlux:
      return dim(2, 3);
    case kKwBcForce:
    case kKwBcPressure:
      // Forces and pressures need both the nodal value layout and velocity; the layout part does
      // not depend on mode.
      return (hasNodalValueLayout() && s(kGroupVelocity)) ? 1 : 0;
    case kKwBcRadiation:
    case kKwBcViewRadiation:
      dim(2, 3);
      return s(kGroupTemperature);
    case kKwBcLorentzSurface:
      return (s(kGroupLorentzForce) && s(kGroupVoltage)) ? 1 : 0;
    case kKwFlowField:
      return (s(kGroupVelocity) && s(kGroupVorticity) && s(kGroupPressure)) ? 1 : 0;
    case kKwDynamic:
      return s(kGroupAcceleration);
    case kKwBuckling:
      return s(kGroupStress);
    case kKwPressure:
    case kKwVort1:
    case kKwVort2:
    case kKwVort3:
    case kKwQ:
      return checkFieldActivation(kKwFlowField, kKwOn, mode);
    case kKwTemp:
      return checkFieldActivation(kKwThermalField, kKwOn, mode);
    default:
      return 1;
  }
}

}  // namespace

// Any value other than kKwOn switches the listed flags off, except additional tensors, which are
// always set to 1.
void turnSwitchOn(KeywordCode code, KeywordCode value) {
  const int32_t on = value == kKwOn ? 1 : 0;
  AnalysisLayout& a = analysisLayout();
  switch (code) {
    case kGroupDisplacement:
    case kGroupVorticity:
      // Displacement and vorticity each bring velocity with them.
      setFlag(code, on);
      setFlag(kGroupVelocity, on);
      break;
    case kGroupAdditionalTensors:
      setFlag(code, 1);
      break;
    case kGroupRotation:
      // Rotation also switches rotational velocity, displacement and velocity.
      setFlag(kGroupRotation, on);  // the rotation flag
      setFlag(kGroupRotationalVelocity, on);  // the rotational-velocity flag
      setFlag(kGroupDisplacement, on);
      setFlag(kGroupVelocity, on);
      break;
    case kGroupUserVariables:
      // User variables set the count to 1, whatever the value.
      a.userVariableCount = 1;
      break;
    // These codes are accepted without touching any flag.
    case kSwitchInert140:
    case kSwitchInert141:
    case kGroupRotationalVelocity:
    case kGroupMagneticIntensity:
      break;
    default:
      // Other codes are set only inside the feature-switch range; outside it nothing happens.
      if (code >= kFirstFeatureSwitch && code <= kLastFeatureSwitch) setFlag(code, on);
      break;
  }
}

// Returns 1 when the run's dimension fits; otherwise 0, or in activate mode a message naming the
// command and the end of the run.
int32_t checkSystemDimension(int32_t minimum, int32_t maximum, KeywordCode mode, KeywordCode code, int32_t value) {
  const int32_t d = runState().dimension;
  // The maximum is tested only when the value's low 31 bits are non-zero. With dimension 3, bounds
  // 1 to 2 and value 0 the result is 1; with value 1 it fails. Every dim helper passes 0.
  if (d >= minimum && (d <= maximum || (value & 0x7FFFFFFF) == 0)) return 1;
  // Outside activate mode a mismatch shows only in the return value.
  if (mode != kCommandActivateMode) return 0;
  logFormat("\nThe input command '%s' can not be used with the System Dimension specified!\n", nameOfCode(code));
  fatalExit(0);
}

// Activate mode never fails: it switches the code on and reports 1.
int32_t checkFieldActivation(KeywordCode code, KeywordCode value, KeywordCode mode) {
  if (mode == kCommandActivateMode) {
    turnSwitchOn(code, value);
    return 1;
  }
  const AnalysisLayout& a = analysisLayout();
  int32_t found = 0;
  // Fields come from the model's sys_analysis_field names, unless the layout was taken from the
  // record store, where record 0 of kDbSysAnalysisField in version 0 holds the codes.
  if (a.modelFromRecordStore == 0) {
    const cfeamodel* model = a.model;
    if (model == nullptr || !model->system) return 0;
    const char* name = nameOfCode(code);
    for (const std::wstring& field : model->system->sys_analysis_field) {
      // Each listed field is compared without regard to case against the code's name; a duplicate
      // only sets found again.
      if (equalNoCase(field, name)) found = 1;
    }
  } else {
    // A record-store model answers only for field keywords; any other code reports 0 without a
    // warning.
    if (!isFieldKeyword(code)) return 0;
    for (const int32_t stored : mdbIntView(kDbSysAnalysisField, 0, 0)) {
      // Stored codes may carry a sign, so their magnitude is compared.
      if (absInt(stored) == code) found = 1;
    }
  }
  if (found == 0) warnMissingField(code);
  return found;
}

// Non-zero when at least one value per node is laid out.
int32_t hasNodalValueLayout() { return analysisLayout().valuesPerNode != 0 ? 1 : 0; }

int32_t registerCommandUse(KeywordCode code, KeywordCode mode, int32_t value) {
  // The sign of the code is dropped before any table is consulted.
  code = absInt(code);
  // The element-type range is tested before the keywords; everything else falls through to the
  // database table.
  if (code >= kDbRod && code <= kDbShell16) return registerElementType(code, mode);
  if (isKeywordCode(code) != 0) return registerKeyword(code, mode);
  return registerDatabase(code, mode, value);
}

int32_t registerCommandName(const std::wstring& name) { return registerCommandNameValue(name, 0); }

int32_t registerCommandNameValue(const std::wstring& name, int32_t value) {
  // A name at least kCodeNameBytes long is refused before any lookup.
  if (name.size() >= kCodeNameBytes) return 0;
  const KeywordCode code = codeOfWideName(name);
  // Unknown names (code 0 or below) register nothing and report 0.
  if (code <= 0) return 0;
  // The use result is ignored, since registration always runs in activate mode; a known name
  // reports 1.
  registerCommandUse(code, kCommandActivateMode, value);
  return 1;
}

// Registers the object's element name, each bound member name, each string value and string-array
// item, the int members with their values, and the element names of child objects; the result is
// always 0.
int32_t registerObjectCommands(cXNorm& object) {
  const XClassInfo& info = object.classInfo();
  if (const wchar_t* own = object.elementName()) registerCommandName(own);
  for (const XBinding& b : info.list(XKind::String).bindings()) {
    registerCommandName(b.name);
    const XText* text = b.stringMember(object);
    // A null text registers only the member's name.
    if (!text->isNull()) registerCommandName(std::wstring(text->view()));
  }
  for (const XBinding& b : info.list(XKind::StringArray).bindings()) {
    registerCommandName(b.name);
    for (const std::wstring& item : *b.stringArrayMember(object)) registerCommandName(item);
  }
  for (const XBinding& b : info.list(XKind::Double).bindings()) registerCommandName(b.name);
  // Int members pass their value, and of all the cases only axisymmetry uses it, in its dimension
  // check.
  for (const XBinding& b : info.list(XKind::Int).bindings()) registerCommandNameValue(b.name, *b.intMember(object));
  for (const XBinding& b : info.list(XKind::Object).bindings()) {
    const cXNorm* child = b.objectMember(object)->getBase();
    // A child is registered here by its element name only.
    if (child != nullptr && child->elementName() != nullptr) registerCommandName(child->elementName());
  }
  return 0;
}

// Goes one level deep: the object and each direct child are registered in full, and grandchildren
// only by their element name.
int32_t registerObjectAndChildren(cXNorm& object) {
  registerObjectCommands(object);
  for (const XBinding& b : object.classInfo().list(XKind::Object).bindings()) {
    if (cXNorm* child = b.objectMember(object)->getBase()) registerObjectCommands(*child);
  }
  return 0;
}

namespace {

// Largest magnitude of a time, an increment or a step size of the time-step settings.
constexpr double kLargestTimeValue = 1e30;

// Every number of the time-step settings is finite and within kLargestTimeValue: a time that is
// no number, or one far beyond any analysis, would step the time loop forever.
int32_t checkTimeStepValues(csystem& system) {
  // Three settings objects are scanned, and each one that is absent is skipped.
  cXNorm* settings[] = {system.sys_timestep.get(), system.sys_timestep_solver_tolerance.get(),
                              system.sys_timestep_output.get()};
  int32_t result = 1;
  const auto judge = [&result](const cXNorm& object, const wchar_t* member, double value) {
    // Unset values pass, as do finite values up to 1e30 in magnitude; NaN, infinity or 1e31 are
    // logged.
    if (isUnset(value) || (std::isfinite(value) && std::fabs(value) <= kLargestTimeValue)) return;
    logFormat("Error! <%s> of <%s> in the model file is %g; time values must be finite and at most 1e30 in "
              "magnitude\n",
              toNarrowText(member).c_str(), toNarrowText(object.elementName()).c_str(), value);
    result = 0;
  };
  // Every value is judged, so each bad one is logged and not only the first.
  for (cXNorm* object : settings) {
    if (object == nullptr) continue;
    const XClassInfo& info = object->classInfo();
    for (const XBinding& b : info.list(XKind::Double).bindings()) judge(*object, b.name, *b.doubleMember(*object));
    for (const XBinding& b : info.list(XKind::DoubleArray).bindings()) {
      for (const double v : *b.doubleArrayMember(*object)) judge(*object, b.name, v);
    }
  }
  return result;
}

// The condition types the analysis acts on; a set of any other type would do nothing.
constexpr const wchar_t* kConditionTypes[] = {
    L"bc_convection",       L"bc_force",          L"bc_pressure",          L"bc_hydro_pressure",
    L"bc_flux",             L"bc_radiation",      L"bc_view_radiation",    L"bc_nodeapplied",
    L"bc_nodefixed",        L"bc_nodestiffness",  L"bc_nodemass",          L"bc_nodedamping",
    L"bc_contact",          L"bc_tie",            L"bc_constraint",        L"bc_lorentz_surface",
    L"bc_lorentz",          L"bc_rigid_rotation", L"bc_user_distributed",  L"bc_user_nodal",
    L"bc_user_nodal_lhs",   L"bc_overset",        L"bc_fsinterface",       L"bc_em_farfield",
    L"bc_em_ndivfree",      L"bc_em_ncurlfree",   L"bc_em_magnethc",       L"bc_outflow",
    L"bc_inflow",           L"bc_rigidbody_fixed", L"bc_rigidbody_applied", L"bc_rigidbody_joint",
};

bool isConditionType(const std::wstring& type) {
  // The match is exact and case-sensitive, unlike the solver words.
  return std::find(std::begin(kConditionTypes), std::end(kConditionTypes), type) != std::end(kConditionTypes);
}

// The solver words of the time-step solver settings, matched without regard to case.
constexpr const char* kSolverWords[] = {"solver_direct", "solver_sparse_iterative", "solver_frontal",
                                        "solver_iterative", "solver_gpu"};

// A solver word that names no solver would silently select the direct solver; an absent (or
// empty) word selects it by design.
int32_t checkSolverWords(const csystem& system) {
  const csys_timestep_solver* solver = system.sys_timestep_solver.get();
  if (solver == nullptr) return 1;
  int32_t result = 1;
  const auto judge = [&result](const char* member, const XText& word) {
    // An empty word passes.
    if (word.view().empty()) return;
    for (const char* known : kSolverWords) {
      // "Solver_Direct" passes; any word not among the five is logged.
      if (equalNoCase(std::wstring(word.view()), known)) return;
    }
    logFormat("Error! <%s> of <sys_timestep_solver> in the model file is \"%s\", which names no solver; the solver "
              "words are solver_direct, solver_sparse_iterative, solver_frontal, solver_iterative and solver_gpu\n",
              member, toNarrowText(std::wstring(word.view())).c_str());
    result = 0;
  };
  judge("solver1", solver->solver1);
  judge("solver2", solver->solver2);
  // A relative residual of 1 or more is reached before any iteration: the solution would be the
  // first guess.
  if (!isUnset(solver->iterErrorNorm) && solver->iterErrorNorm >= 1.0) {
    logFormat("Error! <iterErrorNorm> of <sys_timestep_solver> in the model file is %g; the iterative solvers' "
              "tolerance is a relative residual above 0 and below 1\n",
              solver->iterErrorNorm);
    result = 0;
  }
  return result;
}

}  // namespace

// Returns 1 only when every check passes, and 0 for a null model.
int32_t checkModelVersion(cfeamodel* model) {
  if (model == nullptr) return 0;
  // Each value that could not be read was logged with its line by the model reader; a model
  // with a value taken as 0 or as no number at all is not analysed.
  if (model->unreadNumbers > 0) {
    logFormat("Error! %zu value(s) of the model file could not be read as numbers; the model is not analysed\n",
              model->unreadNumbers);
    return 0;
  }
  // A misspelt, empty or unindexed element would leave the value it was meant to give at 0.
  if (model->unknownElements > 0) {
    logFormat("Error! %zu element(s) of the model file could not be read (each is named above); the model is not "
              "analysed\n",
              model->unknownElements);
    return 0;
  }
  if (model->xmd_version < kOldestModelVersion) {
    logFormat("\nThe XMD model version %g is outdated. Current XMD version is %g.\nPlease convert the model first!\n",
              model->xmd_version, kCurrentModelVersion);
    return 0;
  }
  // The system and its direct children register their command names before any material or set.
  if (model->system) registerObjectAndChildren(*model->system);
  for (std::size_t i = 0; i < model->material.size(); ++i) {
    cmaterial* material = model->material[i];
    if (material == nullptr) continue;
    // Disabled materials are not registered, but their type names are still resolved.
    if (material->disabled <= 0) registerObjectAndChildren(*material);
    for (const std::wstring& name : material->material_type) {
      const KeywordCode code = codeOfWideName(name);
      // An unknown material type disables the material without failing the check; a material
      // disabled here has already been registered above.
      if (code < 0) {
        material->disabled = 1;
        logWideTextValue(L"Warning: material type disabled: unknown type = ", name.c_str());
      } else {
        materialFieldCodes(*material).push_back(code);
      }
    }
    int32_t& integration = materialIntegrationKeyword(*material);
    // The integration keyword is reset for each material on every run, and keeps kKwDefault when
    // the name is absent or unknown.
    integration = kKwDefault;
    if (!material->integration_type.isNull()) {
      const KeywordCode code = codeOfWideName(std::wstring(material->integration_type.view()));
      if (code < 0) {
        logMessage("Warning: integration type unknown!\n");
      } else {
        integration = code;
      }
    }
    cXNorm* mooneyRivlin = childByName(*material, L"prop_mooney_rivlin");
    if (mooneyRivlin != nullptr) {
      // highest ends as the 1-based position of the last non-zero coefficient in c10 to c03 order,
      // or -1 when all are zero; c10 = 1 and c01 = 0.5 with the rest 0 give 2.
      int32_t highest = -1;
      int32_t position = 0;
      for (const wchar_t* name : kMooneyRivlinCoefficients) {
        ++position;
        double* c = doubleByName(*mooneyRivlin, name);
        if (c == nullptr) continue;
        // Magnitudes of 1e-30 or less, and NaN, are set to exactly 0.
        if (!(std::fabs(*c) > 1e-30)) *c = 0.0;
        if (*c != 0.0) highest = position;
      }
      mooneyRivlinHighestCoefficient(*mooneyRivlin) = highest;
    }
    // When a Mooney-Rivlin or Blatz-Ko law is present, the material's Young modulus child is
    // removed.
    if ((mooneyRivlin != nullptr || childByName(*material, L"prop_blatz_ko") != nullptr)) {
      removeChildByName(*material, L"prop_young_modulus");
    }
    // The mark tells clearResolvedCodes that this pass filled the field codes.
    materialValidatedMark(*material) = 1;
  }
  // conditions drops to 0 when any set in use has a type outside the list or an unknown variable.
  int32_t conditions = 1;
  for (std::size_t i = 0; i < model->boundary_condition.size(); ++i) {
    cboundary_condition* set = model->boundary_condition[i];
    if (set == nullptr) continue;
    // A set that the model file itself switches off is not used: a name it gets wrong loses nothing.
    const bool used = set->disabled <= 0;
    if (used) registerObjectAndChildren(*set);
    // The prefix names the set by its index and bc_name, and the name is left empty when bc_name
    // is not set.
    const std::string where = "Error! boundary_condition " + std::to_string(i) + " (" +
                              (set->bc_name ? toNarrowText(std::wstring(set->bc_name.view())) : std::string()) +
                              ") of the model file: ";
    const std::wstring type(set->type.view());
    // A null type resolves to -1 and is disabled like an unknown one.
    const KeywordCode code = set->type.isNull() ? -1 : codeOfWideName(type);
    if (code < 0) {
      set->disabled = 1;
      // A set in use is refused below, which ends the run: it is not merely switched off.
      if (!used) logWideTextValue(L"Warning: boundary condition disabled: unknown type = ", type.c_str());
    } else {
      set->resolvedType = code;
    }
    // The list check uses the raw type text, apart from the code lookup; a set switched off in the
    // file is never refused here.
    if (used && !isConditionType(type)) {
      // The closest listed type, if there is one, is offered as a hint.
      const std::wstring nearest =
          nearestKnownName(type, std::vector<std::wstring_view>(std::begin(kConditionTypes), std::end(kConditionTypes)));
      const std::string hint = nearest.empty() ? "" : " (did you mean \"" + toNarrowText(nearest) + "\"?)";
      logFormat("%stype \"%s\" is no condition type%s; the set would be left out\n", where.c_str(),
                toNarrowText(type).c_str(), hint.c_str());
      conditions = 0;
    }
    // A constraint equation lists (node order index, variable) pairs: only every second entry
    // names a variable.
    const bool pairs = code == kKwBcConstraint;
    // For a constraint with entries [a, ux, b, uy], k takes 1 and 3, so only ux and uy are
    // resolved.
    for (std::size_t k = pairs ? 1 : 0; k < set->type_variables.size(); k += pairs ? 2 : 1) {
      const std::wstring& name = set->type_variables[k];
      const KeywordCode variable = codeOfWideName(name);
      if (variable < 0) {
        set->disabled = 1;
        if (!used) logWideTextValue(L"Warning: boundary condition disabled: unknown variable type = ", name.c_str());
        if (used) {
          logFormat("%stype_variables %zu \"%s\" names no variable; the set would be left out\n", where.c_str(), k,
                    toNarrowText(name).c_str());
          conditions = 0;
        }
      } else {
        // Known variables are appended in list order; unknown ones disable the set and fail the
        // check only when the set is used.
        set->resolvedVariableCodes.push_back(variable);
      }
    }
    // The mark lets clearResolvedCodes empty this set's variable codes.
    set->validatedMark = 1;
  }
  if (model->opt_optimization || (model->system && model->system->sys_opt_acceleration)) {
    // Optimization, or acceleration in the system settings, switches the node-mass group on.
    checkFieldActivation(kGroupNodeMass, kKwOn, kCommandActivateMode);
  }
  // Every check runs before the results are combined, so each one logs its own errors.
  const int32_t times = model->system ? checkTimeStepValues(*model->system) : 1;
  const int32_t solvers = model->system ? checkSolverWords(*model->system) : 1;
  const int32_t elastic = checkMaterialElasticConstants(*model);
  // The elements of the materials are known once the mesh is read.
  const int32_t elements = runState().meshRead != 0 ? checkMaterialElements(*model) : 1;
  // The model passes only when elastic constants, time values, condition sets, solver words and,
  // once the mesh is read, material elements all pass.
  return elastic != 0 && times != 0 && conditions != 0 && solvers != 0 && elements != 0 ? 1 : 0;
}

void commitMaterialFlags(cfeamodel* /*model*/) {}

// Only materials and sets marked by checkModelVersion lose their resolved codes; the disabled
// flags it set stay.
void clearResolvedCodes(cfeamodel* model) {
  if (model == nullptr) return;
  for (std::size_t i = 0; i < model->material.size(); ++i) {
    cmaterial* material = model->material[i];
    if (material != nullptr && materialValidatedMark(*material) == 1) materialFieldCodes(*material).clear();
  }
  for (std::size_t i = 0; i < model->boundary_condition.size(); ++i) {
    cboundary_condition* set = model->boundary_condition[i];
    if (set != nullptr && set->validatedMark == 1) set->resolvedVariableCodes.clear();
  }
}

// Returns 1 plus the largest value among the counted families, or 2 when none is counted; quad4
// and tri6 together give 7. Rods, tri3 and tetra4 leave the base of 1 unchanged.
int32_t elementFamilySizeCode() {
  const AnalysisLayout& a = analysisLayout();
  int32_t size = 1;
  const auto take = [&](ElementFamily family, int32_t value) {
    if (a.familyCount[family] != 0) size = std::max(size, value);
  };
  take(kFamilyBeam, 27);
  take(kFamilyTetra10, 4);
  take(kFamilyHexa8, 8);
  take(kFamilyHexa27, 27);
  take(kFamilyTri6, 6);
  take(kFamilyQuad4, 4);
  take(kFamilyQuad9, 9);
  take(kFamilyShell3, 2);
  take(kFamilyShell6, 18);
  take(kFamilyShell4, 8);
  take(kFamilyShell9, 18);
  return 1 + size;
}

// Counts every slot of the material list, null and disabled ones included.
int32_t modelMaterialCount() {
  const cfeamodel* model = analysisLayout().model;
  return model ? static_cast<int32_t>(model->material.size()) : 0;
}

}  // namespace vorbix
