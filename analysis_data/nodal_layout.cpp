/*
 * Decides which fields a run solves and lays out the values stored at every node.
 * setupSystemFields collects the fields from the model or the record store, resets and then sets
 * the group switches, and settles the options that fix the component counts. GroupLayout then adds
 * each switched-on group in a fixed order through LayoutBuilder, which hands out consecutive value
 * positions and equation indices. The result codes, equation indices and group codes of all
 * positions are written to three layout databases, while the group starts and equation indices
 * stay in the analysis layout. conditionValueName reads the result codes back to name a position.
 */
#include "analysis_data/nodal_layout.h"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/material_access.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/paths.h"
#include "core/store/keyword_code.h"
#include "core/text.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"

namespace vorbix {

// The slot enums must fit the fixed arrays of group starts and equation indices that
// setupSystemFields fills with -1.
static_assert(kGroupStartSlotCount <= kGroupStartCount);
static_assert(kGroupEquationSlotCount <= kGroupEquationIndexCount);

namespace {

// The fields a model's <sys_analysis_field> (and a material's <material_type>) may name.
constexpr const wchar_t* kFieldNames[] = {L"continuum_field", L"thermal_field", L"flow_field", L"electric_field",
                                          L"magnetic_field"};

// The line of the model file where an element of the name holds the value first (0: none such).
std::size_t modelFileLine(const std::wstring& path, const std::string& element, const std::string& value) {
  // Lines are counted from 1. The value must follow the element's tag on the same line, enclosed
  // by a closing and an opening angle bracket. A file that cannot be opened reads as empty and
  // gives 0.
  std::ifstream in(nativePath(path));
  std::size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const std::size_t at = line.find("<" + element);
    if (at != std::string::npos && line.find(">" + value + "<", at) != std::string::npos) return number;
  }
  return 0;
}

// The run's error for a field name that names no field: the file, the line, the fields and the
// nearest of them.
void logUnknownFieldName(const std::wstring& name) {
  const std::wstring& path = analysisLayout().modelPath;
  const std::string narrow = toNarrowText(name);
  const std::size_t line = modelFileLine(path, "sys_analysis_field", narrow);
  std::string place = path.empty() ? "Error! The model file" : "Error! Model file " + toNarrowText(path);
  if (line > 0) place += ", line " + std::to_string(line);
  std::string fields;
  std::vector<std::wstring_view> known;
  // The list reads as a sentence. There is no separator before the first name, " and " before the
  // last one (when known holds every name) and ", " elsewhere, giving continuum_field,
  // thermal_field, flow_field, electric_field and magnetic_field.
  for (const wchar_t* field : kFieldNames) {
    known.emplace_back(field);
    fields += (fields.empty() ? "" : known.size() == std::size(kFieldNames) ? " and " : ", ") + toNarrowText(field);
  }
  const std::wstring nearest = nearestKnownName(name, known);
  // When nearestKnownName finds nothing, the message has no hint.
  const std::string hint = nearest.empty() ? "" : "; did you mean " + toNarrowText(nearest) + "?";
  logFormat("%s: <sys_analysis_field> \"%s\" is no field; the fields are %s%s\n", place.c_str(), narrow.c_str(),
            fields.c_str(), hint.c_str());
}

// Set by settleFieldOptions from the dielectric option. It chooses the current-density result
// codes and is read through dielectricOption.
int32_t dielectric = 0;

void setSwitch(KeywordCode code, int32_t value) {
  // A code that has no switch slot is ignored.
  if (int32_t* flag = analysisLayout().switchFlag(code)) *flag = value;
}
bool switchOn(KeywordCode code) { return analysisLayout().switchOn(code) != 0; }

// Builds the three arrays group by group. Arrays grow with the layout, so no group is ever
// written past them; the capacity of 64 values is checked once the layout is complete.
class LayoutBuilder {
 public:
  // t_ is the number of values per unknown, the same for every group.
  explicit LayoutBuilder(int32_t valuesPerUnknown) : t_(valuesPerUnknown) {}

  // A group of `unknowns` unknowns taking `values` positions (unknowns times t when -1);
  // `codes` are the result keywords of its first unknowns; the first `solved` unknowns get
  // equation indices; the group code goes on the first `codedValues` values (all when -1).
  // Returns the group's start.
  int32_t add(int32_t unknowns, KeywordCode groupCode, std::initializer_list<KeywordCode> codes, int32_t solved,
              int32_t values = -1, int32_t codedValues = -1) {
    // Example with t 1: after a displacement group at 0 to 2 (d 3, none solved), add(3, velocity
    // code, codes, 3) starts at 3, gives positions 3, 4 and 5 the equation indices 0, 1 and 2, and
    // leaves position_ at 6.
    const int32_t start = position_;
    if (values < 0) values = unknowns * t_;
    if (codedValues < 0) codedValues = values;
    reserve(start + values);
    int32_t k = 0;
    // Result codes go on consecutive positions from the start, one per unknown, not spaced t
    // apart.
    for (const KeywordCode code : codes) {
      if (k >= unknowns) break;
      result_[static_cast<std::size_t>(start + k)] = code;
      ++k;
    }
    for (int32_t u = 0; u < solved && u < unknowns; ++u) {
      // All t values of a solved unknown share one equation index. With t 5, unknown 1 of a group
      // starting at 0 puts its index on positions 5 to 9.
      for (int32_t v = 0; v < t_; ++v) {
        const int32_t at = start + u * t_ + v;
        if (at < start + values) equation_[static_cast<std::size_t>(at)] = equations_;
      }
      ++equations_;
    }
    if (groupCode != 0) {
      // Group codes are stored negated.
      for (int32_t v = 0; v < codedValues; ++v) group_[static_cast<std::size_t>(start + v)] = -groupCode;
    }
    // position_ counts values and unknowns_ counts unknowns; the two are equal only when t is 1.
    position_ += values;
    unknowns_ += unknowns;
    return start;
  }
  void setResult(int32_t at, KeywordCode code) {
    reserve(at + 1);
    result_[static_cast<std::size_t>(at)] = code;
  }

  int32_t equations() const { return equations_; }
  int32_t unknowns() const { return unknowns_; }
  const std::vector<int32_t>& result() const { return result_; }
  const std::vector<int32_t>& equation() const { return equation_; }
  const std::vector<int32_t>& group() const { return group_; }

  // Positions j from 0 to U-1 whose equation index is set.
  std::vector<int32_t> equationTable() const {
    std::vector<int32_t> table;
    // Only the first unknowns_ positions are scanned, so with t 1 this covers every unknown.
    for (int32_t j = 0; j < unknowns_ && static_cast<std::size_t>(j) < equation_.size(); ++j) {
      if (equation_[static_cast<std::size_t>(j)] >= 0) table.push_back(j);
    }
    return table;
  }
  void resize(int32_t size) { reserve(size); }

 private:
  void reserve(int32_t size) {
    // The arrays never shrink below kMaxValuesPerNode. New positions get no result or group code
    // and the same unset equation value as at construction.
    const std::size_t n = static_cast<std::size_t>(std::max(size, kMaxValuesPerNode));
    if (result_.size() >= n) return;
    result_.resize(n, 0);
    equation_.resize(n, -kKwOff);
    group_.resize(n, 0);
  }

  int32_t t_;
  int32_t position_ = 0;
  int32_t unknowns_ = 0;
  int32_t equations_ = 0;
  std::vector<int32_t> result_ = std::vector<int32_t>(kMaxValuesPerNode, 0);
  std::vector<int32_t> equation_ = std::vector<int32_t>(kMaxValuesPerNode, -kKwOff);
  std::vector<int32_t> group_ = std::vector<int32_t>(kMaxValuesPerNode, 0);
};

bool isFrequencyDomain(const cfeamodel* model, bool fromRecordStore) {
  // The stage's analysis type decides first. Otherwise the record store's system analysis type
  // decides, or the model system's type name, depending on where the model came from.
  if (absInt(analysisLayout().stageAnalysisType) == kKwFrequencydomain) return true;
  if (fromRecordStore) {
    const std::span<int32_t> type = mdbIntView(kDbSysAnalysisType, 0, 0);
    return !type.empty() && absInt(type[0]) == kKwFrequencydomain;
  }
  return model != nullptr && model->system && model->system->sys_analysis_type.view() == L"frequencydomain";
}

}  // namespace

int32_t& dielectricOption() { return dielectric; }

void setBeamShellRotationSwitch() {
  const AnalysisLayout& a = analysisLayout();
  // This only turns rotation on, when velocities are switched on and the mesh has shells or beams;
  // it never turns rotation off.
  if (switchOn(kGroupVelocity) && (a.shellCount != 0 || a.familyCount[kFamilyBeam] != 0)) setSwitch(kGroupRotation, 1);
}

namespace {

// The state of one field set-up (setupSystemFields), shared by its steps.
struct FieldSetup {
  AnalysisLayout& a;
  const int32_t d;
  const int32_t report;
  const bool fromRecordStore;
  cfeamodel* model;
  csystem* system;
  // 0, or -1 once a material field or a system field has no match; setupSystemFields turns it into
  // 1 or -1.
  int32_t result = 0;
  // System fields (codes, 0 for an unknown name that was not reported).
  std::vector<int32_t> fields;
  // True when no shell or continuum element family is counted and reporting is on. It keeps the
  // point groups such as stress, strain and fluxes switched off.
  bool beamOnly = false;

  bool counted(ElementFamily family) const { return a.familyCount[family] != 0; }
  // The system fields, or those of the materials when the system lists none; the materials'
  // fields checked against the system's and the rigid bodies counted.
  void collectFields();
  // Reset of the field switches; the beam-only test.
  void resetSwitches();
  void applyFiniteElementOption();
  // The field-active flags and the switches of each field.
  void setFieldSwitches();
  // Least-squares, thermal flow, magnetic, electric and dielectric options; the magnetic and
  // electric component counts.
  void settleFieldOptions();
};

void FieldSetup::collectFields() {
  if (!fromRecordStore) {
    if (system != nullptr) {
      for (const std::wstring& name : system->sys_analysis_field) {
        const KeywordCode code = codeOfWideName(name);
        // An unknown name ends the run when reporting is on. Without reporting, it is kept as code
        // 0, which setFieldSwitches ignores.
        if (code < 0 && report > 0) {
          logUnknownFieldName(name);
          logFormat("System control used a non-existing system field => %s !", toNarrowText(name).c_str());
          fatalExit(-1);
        }
        fields.push_back(code < 0 ? 0 : code);
      }
    }
  } else {
    for (const int32_t code : mdbIntView(kDbSysAnalysisField, 0, 0)) fields.push_back(absInt(code));
  }
  const int32_t materialCount = fromRecordStore ? mdbLastIndex(kDbMaterialType, nullptr, 0) + 1
                                                : static_cast<int32_t>(model ? model->material.size() : 0);

  // With no system fields, the materials supply them in order of first appearance, skipping
  // duplicates and codes that are not positive. The names are added to the model's system list, or
  // the codes are written back to the record store, so a later call finds them.
  if (fields.empty()) {
    // The fields of the materials, in order of first appearance.
    for (int32_t m = 0; m < materialCount; ++m) {
      std::vector<std::pair<int32_t, std::wstring>> codes;
      if (fromRecordStore) {
        for (const int32_t code : mdbIntView(kDbMaterialType, m, 0)) codes.emplace_back(absInt(code), L"");
      } else if (const cmaterial* material = modelMaterial(m)) {
        for (const std::wstring& name : material->material_type) codes.emplace_back(codeOfWideName(name), name);
      }
      for (const auto& [code, name] : codes) {
        if (code <= 0 || std::find(fields.begin(), fields.end(), code) != fields.end()) continue;
        fields.push_back(code);
        if (!fromRecordStore && system != nullptr) system->sys_analysis_field.push_back(name);
      }
    }
    if (fromRecordStore && !fields.empty()) {
      mdbWriteIntRecord(kDbSysAnalysisField, 0, fields.data(), static_cast<int32_t>(fields.size()));
    }
  } else {
    if (!fromRecordStore && model != nullptr) {
      std::vector<int32_t> fieldMaterials(fields.size(), 0);
      int32_t rigidBodies = 0;
      for (int32_t m = 0; m < materialCount; ++m) {
        const cmaterial* material = modelMaterial(m);
        if (material == nullptr) continue;
        // Rigid bodies are the materials with prop_rigidbody plus each enabled rigid-body fixed,
        // applied or joint condition set.
        if (materialHas(*material, L"prop_rigidbody")) ++rigidBodies;
        for (const std::wstring& name : material->material_type) {
          const KeywordCode code = codeOfWideName(name);
          const auto at = std::find(fields.begin(), fields.end(), code);
          // A material field that the system does not list is reported and sets the result to -1,
          // but the run goes on.
          if (code > 0 && at != fields.end()) {
            ++fieldMaterials[static_cast<std::size_t>(at - fields.begin())];
          } else {
            if (report > 0) {
              logFormat("\nMaterial %d used a non-existing system field => %s. Please expand the system fields or "
                        "remove the material field.",
                        m, toNarrowText(name).c_str());
            }
            result = -1;
          }
        }
      }
      int32_t conditions = 0;
      for (std::size_t i = 0; i < model->boundary_condition.size(); ++i) {
        const cboundary_condition* set = model->boundary_condition[i];
        if (set == nullptr || set->disabled >= 1) continue;
        if (set->resolvedType == kKwBcRigidbodyFixed || set->resolvedType == kKwBcRigidbodyApplied ||
            set->resolvedType == kKwBcRigidbodyJoint) {
          ++conditions;
        }
      }
      a.rigidBodyConditionCount = conditions;
      a.rigidBodyCount = rigidBodies + conditions;
      if (report > 0) {
        // A system field that no material uses gives a warning and sets the result to -1.
        for (std::size_t f = 0; f < fields.size(); ++f) {
          if (fieldMaterials[f] >= 1) continue;
          logTextValue("\nWarning! There is no associated material property with the system analysis field => ",
                       nameOfCode(fields[f]));
          result = -1;
        }
      }
    }
    // Any rigid body in a run that is not three-dimensional ends the run.
    if (a.rigidBodyCount != 0 && d != 3) {
      logMessage("Error: Rigid body material model only available in 3-dimensional analysis!");
      fatalExit(-1);
    }
  }
}

void FieldSetup::resetSwitches() {
  // Every field switch is turned off before setFieldSwitches turns on those of the collected
  // fields; the residual group is always on.
  for (const KeywordCode code : {kGroupTemperature, kGroupHeatFlux, kGroupVoltage, kGroupElectricIntensity, kGroupCurrentDensity, kSwitchMagneticField, kGroupMagneticIntensity,
                                 kGroupMagneticFluxDensity, kGroupVelocity, kGroupDisplacement, kGroupStress, kGroupLeastSquaresStress, kGroupTotalStrain, kGroupVorticity,
                                 kGroupPressure}) {
    setSwitch(code, 0);
  }
  setSwitch(kGroupResidual, 1);
  std::fill(std::begin(a.fieldActive), std::end(a.fieldActive), 0);
  const bool continuumElements = a.shellCount != 0 || counted(kFamilyTri3) || counted(kFamilyTri6) ||
                                 counted(kFamilyTetra4) || counted(kFamilyTetra10) || counted(kFamilyQuad4) ||
                                 counted(kFamilyQuad9) || counted(kFamilyHexa8) || counted(kFamilyHexa27);
  // beamOnly needs reporting on. With report 0, the point groups are switched on as they would be
  // for continuum elements.
  beamOnly = !continuumElements && report != 0;
}

void FieldSetup::applyFiniteElementOption() {
  int32_t fem = 0;
  if (fromRecordStore) {
    const std::span<int32_t> option = mdbIntView(kDbOptFem, 0, 0);
    fem = option.empty() ? 0 : option[0];
  } else if (system != nullptr && !system->opt_fem.empty()) {
    fem = system->opt_fem[0];
  }
  // Option 1 decides the strain-enriched flag here. A larger value keeps the flag as already set,
  // subject to the flat-shell rule. With 0 or no option, nothing changes and nothing is printed.
  if (fem > 0) {
    if (fem == 1) {
      const bool higherOrder = counted(kFamilyTri6) || counted(kFamilyTetra10) || counted(kFamilyQuad9) ||
                               counted(kFamilyHexa27) || counted(kFamilyShell6) || counted(kFamilyShell9);
      // A last element index above 1 means at least three elements. Higher-order families or a
      // beam-only mesh keep the flag off.
      a.strainEnrichedFlag = (mdbLastIndex(kDbElement, nullptr, 0) > 1 && !beamOnly && !higherOrder) ? 1 : 0;
    }
    if ((fem == 1 && a.strainEnrichedFlag == 1) || (fem != 1 && a.strainEnrichedFlag != 0)) {
      const bool flatShells = counted(kFamilyShell4) || counted(kFamilyShell3);
      // Flat shells mixed with the Tetra4 or Hexa8 families turn the flag off under any option.
      // Under option 1, the Hexa8 or Quad4 families turn it off as well.
      if (flatShells && (counted(kFamilyTetra4) || counted(kFamilyHexa8))) a.strainEnrichedFlag = 0;
      if (fem == 1 && (counted(kFamilyHexa8) || counted(kFamilyQuad4))) a.strainEnrichedFlag = 0;
    }
    // The element strain-enriched mode has no setting that turns it on.
    if (a.strainEnrichedFlag != 0) logMessage("Strain-Enriched ");
    if (a.leastSquaresFlag != 0) logMessage("Least-Squares ");
    logMessage("Finite Element Analysis activated.\n");
  }
}

void FieldSetup::setFieldSwitches() {
  // Compressible flow means any record of the compressibility property exists; it drops the
  // vorticity and pressure groups.
  const auto compressible = []() { return mdbLastIndex(kDbPropCompressibility, nullptr, 0) >= 0; };
  // Apart from compressible flow turning vorticity and pressure off, fields only add switches.
  // Velocity, stress and total strain are shared by the continuum and flow fields.
  for (const int32_t field : fields) {
    switch (absInt(field)) {
      case kKwContinuumField:
        a.fieldActive[kFieldContinuum] = 1;
        setSwitch(kGroupVelocity, 1);
        setSwitch(kGroupDisplacement, 1);
        if (!beamOnly) {
          setSwitch(kGroupStress, 1);
          setSwitch(kGroupTotalStrain, 1);
          if (a.leastSquaresFlag != 0) setSwitch(kGroupLeastSquaresStress, 1);
        }
        break;
      case kKwThermalField:
        a.fieldActive[kFieldThermal] = 1;
        setSwitch(kGroupTemperature, 1);
        if (!beamOnly) setSwitch(kGroupHeatFlux, 1);
        break;
      case kKwFlowField:
        a.fieldActive[kFieldFlow] = 1;
        setSwitch(kGroupVelocity, 1);
        if (!beamOnly) {
          if (compressible()) {
            a.fieldActive[kFieldCompressibleFlow] = 1;
            setSwitch(kGroupVorticity, 0);
            setSwitch(kGroupPressure, 0);
          } else {
            setSwitch(kGroupVorticity, 1);
            setSwitch(kGroupPressure, 1);
          }
          setSwitch(kGroupStress, 1);
          setSwitch(kGroupTotalStrain, 1);
        }
        break;
      case kKwElectricField:
        a.fieldActive[kFieldElectric] = 1;
        setSwitch(kGroupVoltage, 1);
        if (!beamOnly) {
          setSwitch(kGroupCurrentDensity, 1);
          setSwitch(kGroupElectricIntensity, 1);
        }
        break;
      case kKwMagneticField:
        a.fieldActive[kFieldMagnetic] = 1;
        setSwitch(kSwitchMagneticField, 1);
        if (!beamOnly) {
          setSwitch(kGroupMagneticIntensity, 1);
          setSwitch(kGroupMagneticFluxDensity, 1);
          setSwitch(kGroupCurrentDensity, 1);
          setSwitch(kGroupElectricIntensity, 1);
        }
        break;
      default:
        break;
    }
  }
}

void FieldSetup::settleFieldOptions() {
  a.magneticFieldCopy = a.fieldActive[kFieldMagnetic] != 0 ? 1 : 0;
  // Least squares is dropped when strain enrichment is on and there are no displacements.
  if (a.strainEnrichedFlag != 0 && a.leastSquaresFlag != 0 && !switchOn(kGroupDisplacement)) a.leastSquaresFlag = 0;
  a.lsThermalFlowFlag = fromRecordStore ? (mdbLastIndex(kDbOptFlowLsthermal, nullptr, 0) >= 0 ? 1 : 0)
                                        : (system != nullptr && system->opt_flow_lsthermal > 0 ? 1 : 0);
  int32_t m = d;
  int32_t n = d;
  // Only a 2D magnetic run changes a count. Transverse electric gives one magnetic component and
  // two electric ones; otherwise it gives two magnetic and one electric.
  if (d == 2 && a.fieldActive[kFieldMagnetic] != 0) {
    const bool transverseElectric = fromRecordStore ? mdbLastIndex(kDbOptMagneticsTransverseelectric, nullptr, 0) >= 0
                                                    : (system != nullptr && system->opt_magnetics_transverseelectric > 0);
    (transverseElectric ? m : n) = 1;
  }
  dielectric = fromRecordStore ? (mdbLastIndex(kDbOptElectricDielectric, nullptr, 0) >= 0 ? 1 : 0)
                               : (system != nullptr && system->opt_electric_dielectric == 1 ? 1 : 0);
  a.magneticComponents = m;
  a.electricComponents = n;
  if (a.fieldActive[kFieldFlow] != 0 && a.fieldActive[kFieldThermal] != 0) {
    logMessage(a.lsThermalFlowFlag != 0 ? "Conjugated LSFEA thermal flow formulation.\n"
                                        : "Conjugated LSFEA thermal flow with SUPG formulation.\n");
  }
}

// The groups of the nodal value layout, added in their fixed order.
struct GroupLayout {
  AnalysisLayout& a;
  LayoutBuilder& layout;
  const int32_t d;
  const int32_t t;
  const int32_t m;  // magnetic-intensity components
  const int32_t n;  // electric-intensity components
  const int32_t h;  // history variables
  const bool rotation;
  const bool rigidBodies;
  // r counts rotation components, 1 in 2D and 3 in 3D. addMotionGroups sets it when rotations or
  // rigid bodies are laid out, and addFrequencyColumns reads it.
  int32_t r = 0;
  // Set when heat flux is laid out as solved, so that addPointGroups does not add it a second
  // time.
  bool solvedHeatFlux = false;

  static std::vector<KeywordCode> first(std::initializer_list<KeywordCode> all, int32_t count) {
    // Keeps at most count codes from the front; a negative count gives none.
    return std::vector<KeywordCode>(all.begin(), all.begin() + std::min<std::size_t>(all.size(), static_cast<std::size_t>(std::max(count, 0))));
  }
  int32_t add(int32_t unknowns, KeywordCode code, const std::vector<KeywordCode>& codes, int32_t solved,
              int32_t values = -1, int32_t codedValues = -1) {
    // The codes arrive here as a vector, so the builder adds the group with no codes and they are
    // then set one by one.
    const int32_t start = layout.add(unknowns, code, {}, solved, values, codedValues);
    for (std::size_t k = 0; k < codes.size() && static_cast<int32_t>(k) < unknowns; ++k) {
      layout.setResult(start + static_cast<int32_t>(k), codes[k]);
    }
    return start;
  }
  static std::vector<KeywordCode> zOnly(bool single, std::initializer_list<KeywordCode> all, int32_t count) {
    // A single component takes the third of the three codes; otherwise the first count codes are
    // kept.
    if (single) return std::vector<KeywordCode>{*(all.begin() + 2)};
    return std::vector<KeywordCode>(all.begin(), all.begin() + std::min<std::size_t>(all.size(), static_cast<std::size_t>(count)));
  }
  static std::vector<KeywordCode> six(KeywordCode firstCode) {
    std::vector<KeywordCode> codes;
    // Gives six consecutive codes starting with the one passed in.
    for (int32_t k = 0; k < 6; ++k) codes.push_back(firstCode + k);
    return codes;
  }

  // Displacement, rotation, velocity, rotational velocity, least-squares stress, flow velocity
  // and acceleration.
  void addMotionGroups();
  // Pressure, vorticity, temperature, voltage, the magnetic and electric groups, Lorentz force,
  // node mass and history variables.
  void addFieldGroups();
  void addFrequencyColumns();
  // The point variables: stress, heat flux, damage, the plasticity and creep groups, strain,
  // residual, mesh displacement, void ratio and energy.
  void addPointGroups();
  // The equation-variable table, then the arc-length group.
  void addEquationTable();
};

void GroupLayout::addMotionGroups() {
  if (switchOn(kGroupDisplacement)) {
    // Displacement and rotation take positions but no equations; velocity and rotational velocity
    // carry the equations.
    a.groupStart[kStartDisplacement] = add(d, kGroupDisplacement, first({kKwDispx, kKwDispy, kKwDispz}, d), 0);
    if (rotation || rigidBodies) {
      r = d == 2 ? 1 : 3;
      a.rotationComponents = r;
      a.groupStart[kStartRotation] =
          add(r, kGroupRotation, r == 3 ? std::vector<KeywordCode>{kKwRotx, kKwRoty, kKwRotz} : std::vector<KeywordCode>{kKwRotz}, 0);
    }
    // Each equation index is read before its group is added, so it names the group's first
    // equation.
    a.groupEquationIndex[kEquationVelocity] = layout.equations();
    a.groupStart[kStartVelocity] = add(d, kGroupVelocity, first({kKwVelx, kKwVely, kKwVelz}, d), d);
    // Velocity is switched on here, and the later velocity-only branch runs only without
    // displacement, so only one velocity group is laid out.
    setSwitch(kGroupVelocity, 1);
    if (rotation || rigidBodies) {
      a.groupEquationIndex[kEquationRotationalVelocity] = layout.equations();
      // The rotational-velocity group takes d unknowns with the first r solved: in 2D, that is 2
      // unknowns and 1 equation.
      a.groupStart[kStartRotationalVelocity] = add(
          d, kGroupRotationalVelocity, r == 3 ? std::vector<KeywordCode>{kKwRotvelx, kKwRotvely, kKwRotvelz} : std::vector<KeywordCode>{kKwRotvelz}, r);
      setSwitch(kGroupRotationalVelocity, 1);
      if (rigidBodies) {
        // Adds one extra value with no group code. Rigid-body rotation reuses the rotation
        // positions and the rotational-velocity equations.
        a.groupStart[kStartRigidBodyExtra] = add(1, 0, {}, 0, 1);
        a.groupStart[kStartRigidBodyRotation] = a.groupStart[kStartRotation];
        a.groupEquationIndex[kEquationRigidBody] = a.groupEquationIndex[kEquationRotationalVelocity];
      }
    }
  }
  if (switchOn(kGroupLeastSquaresStress)) {
    const int32_t count = d == 3 ? 6 : 3;
    std::vector<KeywordCode> codes;
    for (int32_t k = 0; k < count; ++k) codes.push_back(kKwLeastSquaresStressXx + k);
    a.groupEquationIndex[kEquationLeastSquaresStress] = layout.equations();
    a.groupStart[kStartLeastSquaresStress] = add(count, kGroupLeastSquaresStress, codes, count);
  }
  if (switchOn(kGroupVelocity) && !switchOn(kGroupDisplacement)) {
    a.groupEquationIndex[kEquationVelocity] = layout.equations();
    a.groupStart[kStartVelocity] = add(d, kGroupVelocity, first({kKwVelx, kKwVely, kKwVelz}, d), d);
  }
  // Accelerations need velocities; without them, both acceleration switches are turned off.
  if (switchOn(kGroupAcceleration) && switchOn(kGroupVelocity)) {
    a.groupStart[kStartAcceleration] = add(d, kGroupAcceleration, first({kKwAccelx, kKwAccely, kKwAccelz}, d), 0);
    if (rotation) {
      a.groupStart[kStartRotationalAcceleration] = add(d, kGroupAcceleration, {}, 0);
      setSwitch(kSwitchRotationalAcceleration, kKwOn);
    }
  } else if (switchOn(kGroupAcceleration)) {
    setSwitch(kGroupAcceleration, 0);
    setSwitch(kSwitchRotationalAcceleration, 0);
  }
}

void GroupLayout::addFieldGroups() {
  if (switchOn(kGroupPressure)) {
    a.groupEquationIndex[kEquationPressure] = layout.equations();
    a.groupStart[kStartPressure] = add(1, kGroupPressure, {kKwPressure}, 1);
  }
  if (switchOn(kGroupVorticity)) {
    // With rotations, vorticity takes no positions of its own and shares the rotational-velocity
    // equations.
    if (!rotation) {
      const int32_t count = a.vorticityComponents[d];
      a.groupEquationIndex[kEquationVorticity] = layout.equations();
      a.groupStart[kStartVorticity] = add(count, kGroupVorticity, first({kKwVort1, kKwVort2, kKwVort3}, count), count);
    } else {
      a.groupEquationIndex[kEquationVorticity] = a.groupEquationIndex[kEquationRotationalVelocity];
    }
  }
  if (switchOn(kGroupTemperature)) {
    a.groupEquationIndex[kEquationTemperature] = layout.equations();
    a.groupStart[kStartTemperature] = add(1, kGroupTemperature, {kKwTemp}, 1);
    // Heat flux is solved only with vorticity and the least-squares thermal flow option.
    if (switchOn(kGroupVorticity) && a.lsThermalFlowFlag != 0) {
      a.groupEquationIndex[kEquationHeatFlux] = layout.equations();
      a.groupStart[kStartHeatFlux] = add(d, kGroupHeatFlux, first({kKwTfluxX, kKwTfluxY, kKwTfluxZ}, d), d);
      solvedHeatFlux = true;
    }
  }
  if (switchOn(kGroupVoltage)) {
    a.groupEquationIndex[kEquationVoltage] = layout.equations();
    a.groupStart[kStartVoltage] = add(1, kGroupVoltage, {kKwVoltage}, 1);
  }
  const auto electricCodes = [&]() { return zOnly(n == 1, {kKwEintensityX, kKwEintensityY, kKwEintensityZ}, n); };
  // Magnetic intensity and electric intensity are solved, flux density is not. Without the
  // magnetic field, electric intensity is laid out below as unsolved.
  if (switchOn(kSwitchMagneticField)) {
    a.groupEquationIndex[kEquationMagnetic] = layout.equations();
    a.groupStart[kStartMagnetic] =
        add(m, kGroupMagneticIntensity, zOnly(m == 1, {kKwMintensityX, kKwMintensityY, kKwMintensityZ}, m), m);
    a.groupEquationIndex[kEquationElectricIntensity] = layout.equations();
    a.groupStart[kStartElectricIntensity] = add(n, kGroupElectricIntensity, electricCodes(), n);
    a.groupStart[kStartMagneticDensity] = add(m, kGroupMagneticFluxDensity, first({kKwMdensityX, kKwMdensityY, kKwMdensityZ}, m), 0);
  }
  if (switchOn(kGroupCurrentDensity)) {
    // The dielectric option decides whether these positions carry electric displacement codes or
    // current-density codes.
    a.groupStart[kStartCurrent] =
        add(n, kGroupCurrentDensity,
            dielectric != 0 ? zOnly(n == 1, {kKwElecdispX, kKwElecdispY, kKwElecdispZ}, n)
                            : zOnly(n == 1, {kKwCurrdensityX, kKwCurrdensityY, kKwCurrdensityZ}, n),
            0);
  }
  if (switchOn(kGroupElectricIntensity) && !switchOn(kSwitchMagneticField)) {
    a.groupStart[kStartElectricIntensity] = add(n, kGroupElectricIntensity, electricCodes(), 0);
  }
  if (switchOn(kGroupLorentzForce)) {
    a.groupStart[kStartLorentz] = add(d, kGroupLorentzForce, first({kKwLorentzX, kKwLorentzY, kKwLorentzZ}, d), 0);
  }
  // The node-mass group's result code is the node-mass database code.
  if (switchOn(kGroupNodeMass)) a.groupStart[kStartNodeMass] = add(1, kGroupNodeMass, {kDbNodeMass}, 0);
  if (h > 0) a.groupStart[kStartHistory] = add(h, kGroupUserVariables, std::vector<KeywordCode>(static_cast<std::size_t>(h), kKwUserVariable), 0);
}

void GroupLayout::addFrequencyColumns() {
  if (switchOn(kGroupDisplacement)) {
    // Amplitude and phase take g = r + d unknowns each. Example with d 3, r 3, t 1: 12 positions
    // from the start, the group code on the first 6, amplitude at the start and phase at start +
    // 6.
    const int32_t g = r + d;
    const int32_t start = add(2 * g, kGroupFrequencyColumns, {}, 0, 2 * g * t, g * t);
    a.frequencyColumns[kFrequencyDisplacementAmplitude] = start;
    a.frequencyColumns[kFrequencyDisplacementPhase] = start + g;
  }
  if (switchOn(kGroupTemperature)) {
    // Temperature and voltage each take one amplitude unknown and one phase unknown, with the
    // group code only on the amplitude values.
    const int32_t start = add(2, kGroupFrequencyColumns, {}, 0, 2 * t, t);
    a.frequencyColumns[kFrequencyTemperatureAmplitude] = start;
    a.frequencyColumns[kFrequencyTemperaturePhase] = start + 1;
  }
  if (switchOn(kGroupVoltage)) {
    const int32_t start = add(2, kGroupFrequencyColumns, {}, 0, 2 * t, t);
    a.frequencyColumns[kFrequencyVoltageAmplitude] = start;
    a.frequencyColumns[kFrequencyVoltagePhase] = start + 1;
  }
}

void GroupLayout::addPointGroups() {
  if (switchOn(kGroupStress)) {
    // Seven stress values are laid out in any dimension, the last one the maximum.
    a.groupStart[kStartStress] =
        add(7, kGroupStress, {kKwSigXx, kKwSigXy, kKwSigXz, kKwSigYy, kKwSigYz, kKwSigZz, kKwSigMax}, 0);
  }
  if (switchOn(kGroupHeatFlux) && !solvedHeatFlux) {
    a.groupStart[kStartHeatFlux] = add(d, kGroupHeatFlux, first({kKwTfluxX, kKwTfluxY, kKwTfluxZ}, d), 0);
  }
  if (switchOn(kGroupDamage)) a.groupStart[kStartDamage] = add(1, kGroupDamage, {kKwDamage}, 0);
  // This switch holds a count, and each additional tensor takes six positions.
  const int32_t tensorCount = a.switchOn(kGroupAdditionalTensors);
  if (tensorCount > 0) a.groupStart[kStartAdditionalTensors] = add(6 * tensorCount, kGroupAdditionalTensors, {}, 0);
  if (switchOn(kGroupYield)) a.groupStart[kStartYield] = add(1, kGroupYield, {kKwYieldFunc}, 0);
  if (switchOn(kGroupTwoTrialCorrection)) a.groupStart[kStartTwoTrialCorrection] = add(1, kGroupTwoTrialCorrection, {kKwTwoTrialCorrection}, 0);
  if (switchOn(kGroupEquivalentPlasticStrain)) a.groupStart[kStartEquivalentPlasticStrain] = add(1, kGroupEquivalentPlasticStrain, {kKwEpsPlastic}, 0);
  if (switchOn(kGroupBackStress)) a.groupStart[kStartBackStress] = add(6, kGroupBackStress, six(kKwRhoXx), 0);
  if (switchOn(kGroupElasticStrain)) a.groupStart[kStartElasticStrain] = add(6, kGroupElasticStrain, six(kKwElepsXx), 0);
  if (switchOn(kGroupPlasticStrain)) a.groupStart[kStartPlasticStrain] = add(6, kGroupPlasticStrain, six(kKwPlepsXx), 0);
  if (switchOn(kGroupCreepStrain)) a.groupStart[kStartCreepStrain] = add(6, kGroupCreepStrain, six(kKwCrepsXx), 0);
  if (switchOn(kGroupCreepState)) a.groupStart[kStartCreepState] = add(14, kGroupCreepState, {}, 0);
  if (switchOn(kGroupTotalStrain)) a.groupStart[kStartTotalStrain] = add(6, kGroupTotalStrain, six(kKwEpsXx), 0);
  if (switchOn(kGroupResidual)) a.groupStart[kStartResidual] = add(1, kGroupResidual, {kKwResidual}, 0);
  if (switchOn(kGroupMeshDisplacement)) {
    // H entries of kKwMeshDisplacement from the start, kept inside the group.
    const int32_t start = add(d, kGroupMeshDisplacement, {}, 0);
    // Only the first h positions, at most d times t, get the mesh-displacement code.
    for (int32_t k = 0; k < h && k < d * t; ++k) layout.setResult(start + k, kKwMeshDisplacement);
    a.groupStart[kStartMeshDisplacement] = start;
  }
  if (switchOn(kGroupVoidRatio)) a.groupStart[kStartVoidRatio] = add(1, kGroupVoidRatio, {kKwVoidratio}, 0);
  if (switchOn(kGroupEnergy)) a.groupStart[kStartEnergy] = add(1, kGroupEnergy, {kKwEnergy}, 0);
}

void GroupLayout::addEquationTable() {
  // This runs last so the table covers every solved group. The arc-length group adds two unsolved
  // positions per equation and names only its first one.
  const std::vector<int32_t> table = layout.equationTable();
  EquationDofMap& dofs = equationDofMap();
  dofs.variablePosition = table;
  dofs.equationsPerNode = static_cast<int32_t>(table.size());
  if (switchOn(kGroupArcLength)) {
    const int32_t count = 2 * static_cast<int32_t>(table.size());
    a.groupStart[kStartArcLength] = add(count, kGroupArcLength, {kKwNone}, 0);
    arcLengthControl().valueCount = count;
    arcLengthControl().active = 1;
  }
}

}  // namespace

int32_t setupSystemFields(int32_t report) {
  AnalysisLayout& a = analysisLayout();
  const int32_t d = runState().dimension;
  // A dimension outside 1 to 3 returns 0 before anything changes.
  if (d < 1 || d > 3) {
    logMessage("Error! Dimension size > 3 or <= 0\n");
    return 0;
  }
  const bool fromRecordStore = a.modelFromRecordStore != 0;
  cfeamodel* model = a.model;
  csystem* system = (model != nullptr && model->system) ? model->system.get() : nullptr;
  FieldSetup setup{a, d, report, fromRecordStore, model, system, 0, {}, false};
  // The order matters. The finite-element option reads beamOnly from resetSwitches, the field
  // switches read beamOnly and the least-squares flag, and the options read the active fields.
  setup.collectFields();
  setup.resetSwitches();
  setup.applyFiniteElementOption();
  setup.setFieldSwitches();
  setup.settleFieldOptions();
  const int32_t result = setup.result;

  // Called after the field switches so that the velocity switch is already known.
  setBeamShellRotationSwitch();
  int32_t t = 1;
  // With extended values each unknown takes d + 2 values: 5 in 3D.
  if (switchOn(kSwitchExtendedValues)) t = d + 2;

  // The groups, in their fixed order.
  std::fill(std::begin(a.groupStart), std::end(a.groupStart), -1);
  std::fill(std::begin(a.groupEquationIndex), std::end(a.groupEquationIndex), -1);
  std::fill(std::begin(a.frequencyColumns), std::end(a.frequencyColumns), -1);
  LayoutBuilder layout(t);
  // The component counts are passed after settleFieldOptions has fixed them.
  GroupLayout groups{a, layout, d, t, a.magneticComponents, a.electricComponents, a.userVariableCount,
                     switchOn(kGroupRotation), a.rigidBodyCount != 0};
  groups.addMotionGroups();
  groups.addFieldGroups();
  if (isFrequencyDomain(model, fromRecordStore)) groups.addFrequencyColumns();
  groups.addPointGroups();
  groups.addEquationTable();

  // unitGc is 1 unless the model's system units hold a set value or, failing that, the record
  // store holds one.
  unitGc() = 1.0;
  if (!fromRecordStore && system != nullptr && system->sys_units && !isUnset(system->sys_units->unit_gc)) {
    unitGc() = system->sys_units->unit_gc;
  } else if (const std::span<double> gc = mdbRealView(kDbUnitGc, 0, 0); !gc.empty()) {
    unitGc() = gc[0];
  }

  const int32_t u = layout.unknowns();
  const int32_t v = u * t;
  a.valuesPerVariable = t;
  a.variablesPerNode = u;
  a.valuesPerNode = v;
  a.equationVariableCount = layout.equations();
  // Too many variables or values zero the node widths and return the field result, 0 or -1,
  // without writing the layout.
  if (v > kMaxValuesPerNode || u > kMaxValuesPerNode) {
    logMessage("Error! Maximum variables exceeding reserved system capacity!\n");
    a.valuesPerNode = 0;
    a.variablesPerNode = 0;
    return result;
  }
  mdbSetDerivedWidths(u, v);
  if (v > 0) {
    // Each database is reset to v values per record before its single record 0 is written.
    for (const int32_t db : {kDbLayoutResultCodes, kDbLayoutGroupCodes, kDbLayoutEquationIndex}) mdbResetDatabase(db, v);
    mdbWriteIntRecord(kDbLayoutResultCodes, 0, layout.result().data(), v);
    mdbWriteIntRecord(kDbLayoutEquationIndex, 0, layout.equation().data(), v);
    mdbWriteIntRecord(kDbLayoutGroupCodes, 0, layout.group().data(), v);
  }
  // Returns 1 when every field matched and -1 when some field had no match.
  return result >= 0 ? 1 : -1;
}

// A velocity position is named by its displacement counterpart, and a rotational-velocity position
// by its rotation. Example with displacement at 0, velocity at 3, d 3 and t 1: position 4 gives
// named 1, the second displacement code. A position outside the result codes gives an empty name.
std::string conditionValueName(int32_t position) {
  const AnalysisLayout& a = analysisLayout();
  const int32_t t = std::max(a.valuesPerVariable, 1);
  const auto within = [position](int32_t start, int32_t count) {
    return start >= 0 && position >= start && position < start + count;
  };
  int32_t named = position;
  if (within(a.groupStart[kStartVelocity], runState().dimension * t) && a.groupStart[kStartDisplacement] >= 0) {
    named = a.groupStart[kStartDisplacement] + (position - a.groupStart[kStartVelocity]);
  } else if (within(a.groupStart[kStartRotationalVelocity], std::max(a.rotationComponents, 0) * t) &&
             a.groupStart[kStartRotation] >= 0) {
    named = a.groupStart[kStartRotation] + (position - a.groupStart[kStartRotationalVelocity]);
  }
  const std::span<int32_t> codes = mdbIntView(kDbLayoutResultCodes, 0, 0);
  const char* name = named >= 0 && static_cast<std::size_t>(named) < codes.size()
                         ? nameOfCode(codes[static_cast<std::size_t>(named)])
                         : nullptr;
  return name != nullptr ? name : "";
}

}  // namespace vorbix
