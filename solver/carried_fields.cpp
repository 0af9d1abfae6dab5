#include "solver/carried_fields.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <string_view>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/local_frames.h"
#include "analysis_data/material_access.h"
#include "analysis_data/model_check.h"
#include "analysis_data/nodal_layout.h"
#include "constraints/contact/common/contact_surfaces.h"
#include "constraints/ties/overset.h"
#include "constraints/ties/tie_count.h"
#include "constraints/ties/tie_state.h"
#include "core/store/mdb.h"
#include "elements/field/point_kernels.h"
#include "model/model_classes.h"
#include "solver/arc_length.h"
#include "solver/linear_terms.h"
#include "solver/run_control_state.h"

namespace vorbix {

namespace {

// The group a value position lies in: the one whose start is the largest at or below it.
int32_t groupOfPosition(int32_t position) {
  const AnalysisLayout& a = analysisLayout();
  int32_t group = -1;
  int32_t start = -1;
  const int32_t slots = std::min<int32_t>(kGroupStartSlotCount, static_cast<int32_t>(std::size(a.groupStart)));
  for (int32_t slot = 0; slot < slots; ++slot) {
    const int32_t at = a.groupStart[slot];
    if (at >= 0 && at <= position && at > start) {
      start = at;
      group = slot;
    }
  }
  return group;
}

bool isTemperaturePosition(int32_t position) {
  const int32_t group = groupOfPosition(position);
  return group == kStartTemperature || group == kStartHeatFlux;
}

// The fixed-flag entries of a part: one per equation variable of the part.
std::vector<int32_t> flagEntriesOf(FieldPart part) {
  const EquationDofMap& dofs = equationDofMap();
  const int32_t v = std::max(analysisLayout().valuesPerVariable, 1);
  std::vector<int32_t> entries;
  for (int32_t k = 0; k < dofs.equationsPerNode && k < static_cast<int32_t>(dofs.variablePosition.size()); ++k) {
    const int32_t p = dofs.variablePosition[static_cast<std::size_t>(k)];
    if (p < 0) continue;
    if (isTemperaturePosition(p) == (part == FieldPart::temperatures)) entries.push_back(p / v);
  }
  return entries;
}

bool anyMaterialHeatsFromPlasticWork() {
  for (int32_t m = 0; m < modelMaterialCount(); ++m) {
    const cmaterial* material = modelMaterial(m);
    if (material != nullptr && material->prop_plastic_heatgeneration) return true;
  }
  return false;
}

// A flag the hold changed: its node, its entry and the value it had.
struct ChangedFlag {
  int32_t node;
  int32_t entry;
  int32_t before;
};

struct Hold {
  bool active = false;
  std::vector<int32_t> entries;
  std::vector<ChangedFlag> changed;
};

Hold& hold() {
  static Hold h;
  return h;
}

// Sets the flag of every held entry that is free; a flag 2 (carried by a constraint) stays.
void layHold(Hold& h) {
  const int32_t last = mdbLastIndex(kDbNodeFixedFlags, nullptr, 0);
  bool changed = false;
  for (int32_t node = 0; node <= last; ++node) {
    const std::span<int32_t> flags = mdbIntView(kDbNodeFixedFlags, node, 0);
    for (const int32_t entry : h.entries) {
      if (static_cast<std::size_t>(entry) >= flags.size()) continue;
      int32_t& flag = flags[static_cast<std::size_t>(entry)];
      if (flag != 0) continue;
      h.changed.push_back({node, entry, flag});
      flag = 1;
      changed = true;
    }
  }
  if (changed) equationDofMap().renumberFlag = 1;
}

// The members a material of a linear conduction may hold beside it: its elasticity, expansion,
// density, damping, thickness and colour.
constexpr std::wstring_view kLinearConductorMembers[] = {
    L"prop_thermal_conductivity", L"prop_thermal_capacity",  L"prop_thermal_expansion", L"prop_thermal_expansion_ref",
    L"prop_young_modulus",        L"prop_poisson_ratio",     L"mat_aniso_stress",       L"prop_mass_density",
    L"prop_mass_damping",         L"prop_stiffness_damping", L"prop_thickness",         L"RGBcolor",
};

bool conductsLinearly(const cmaterial& m) {
  if (!materialHoldsOnly(m, kLinearConductorMembers)) return false;
  const auto constant = [](const auto& property) { return !property || property->prop_multiplier.size() == 0; };
  return constant(m.prop_thermal_conductivity) && constant(m.prop_thermal_capacity);
}

}  // namespace

bool conductionEndsInOneSolution(KeywordCode firstSolverWord, KeywordCode secondSolverWord) {
  if (firstSolverWord != -kKwDirect || secondSolverWord != -kKwDirect) return false;
  bool any = false;
  for (int32_t m = 0; m < modelMaterialCount(); ++m) {
    const cmaterial* material = modelMaterial(m);
    if (material == nullptr) continue;
    if (!conductsLinearly(*material)) return false;
    any = true;
  }
  const cfeamodel* model = analysisLayout().model;
  if (!any || model == nullptr) return false;
  for (std::size_t i = 0; i < model->boundary_condition.size(); ++i) {
    const cboundary_condition* set = model->boundary_condition[i];
    if (set == nullptr || set->disabled > 0) continue;
    if (!conditionIsLinear(set->resolvedType)) return false;
  }
  return true;
}

bool motionAndTemperaturesOnly() {
  const AnalysisLayout& a = analysisLayout();
  return a.fieldActive[kFieldContinuum] != 0 && a.fieldActive[kFieldThermal] != 0 &&
         std::count(std::begin(a.fieldActive), std::end(a.fieldActive), 0) ==
             static_cast<std::ptrdiff_t>(std::size(a.fieldActive)) - 2;
}

std::string jointFieldsReason(KeywordCode stageType, int32_t eigenMode) {
  const AnalysisLayout& a = analysisLayout();
  const RunControl& rc = runControl();
  if (stageType != kKwStatic || eigenMode != 0 || rc.eigenMode != 0 || a.dynamicSwitch != -kKwOff ||
      a.geometricMatrixMode != 0 || a.massMatrixFlag != 0) {
    return "only a static stage solves them apart";
  }
  if (!motionAndTemperaturesOnly()) return "the model has further fields";
  if (a.geometryFormulation != 0 && a.geometryFormulation != kKwLinear) {
    return "the deformation is large, and the conduction follows the deformed shape";
  }
  if (contactNodeCount() > 0 || contactElementCount() > 0 || contactCouplingSwitch() != 0) {
    return "the model has contact, whose conduction depends on the contact's closure";
  }
  if (anyMaterialHeatsFromPlasticWork()) return "a material is heated by its plastic work";
  if (constrainedNodeCount() > 0 || mlsTyingNodeCount() > 0 || localNodalFrameCount() > 0 || oversetTiesExist()) {
    return "the model has ties or local nodal frames";
  }
  if (a.rigidBodyCount > 0 || a.rigidBodyConditionCount > 0 || a.jointCount > 0) return "the model has rigid bodies";
  if (arcLengthOn() != 0) return "the loads follow the arc-length control";
  if (rc.afemIteration1 != 0 || rc.afemIteration2 != 0) return "the three-table cycle is armed";
  if (a.userSubroutinesActive != 0) return "user routines may couple the fields";
  if (a.leastSquaresFlag != 0 || a.strainEnrichedFlag != 0 || a.groupStart[kStartMeshDisplacement] >= 0) {
    return "the formulation solves further unknowns with the fields";
  }
  return {};
}

HeldUnknowns::HeldUnknowns(FieldPart part) {
  Hold& h = hold();
  h = Hold{};
  h.active = true;
  h.entries = flagEntriesOf(part);
  layHold(h);
  // The held motion's element terms would reach only its own rows, which take no solution.
  if (part == FieldPart::motion) setMotionKernelsLeftOut(true);
}

HeldUnknowns::~HeldUnknowns() {
  Hold& h = hold();
  // Back in the reverse order, so that an entry changed twice ends with its first value.
  for (auto it = h.changed.rbegin(); it != h.changed.rend(); ++it) {
    const std::span<int32_t> flags = mdbIntView(kDbNodeFixedFlags, it->node, 0);
    if (static_cast<std::size_t>(it->entry) < flags.size() && flags[static_cast<std::size_t>(it->entry)] == 1) {
      flags[static_cast<std::size_t>(it->entry)] = it->before;
    }
  }
  if (!h.changed.empty()) equationDofMap().renumberFlag = 1;
  setMotionKernelsLeftOut(false);
  h = Hold{};
}

void holdAgain() {
  Hold& h = hold();
  if (h.active) layHold(h);
}

int64_t freeUnknownsOf(FieldPart part) {
  const std::vector<int32_t> entries = flagEntriesOf(part);
  const int32_t last = mdbLastIndex(kDbNodeFixedFlags, nullptr, 0);
  int64_t count = 0;
  for (int32_t node = 0; node <= last; ++node) {
    if (!mdbHasRecord(kDbNode, node, 0)) continue;
    const std::span<int32_t> flags = mdbIntView(kDbNodeFixedFlags, node, 0);
    const std::span<int32_t> constrained = mdbIntView(kDbConstraintFlags, node, 1);
    for (const int32_t entry : entries) {
      const std::size_t e = static_cast<std::size_t>(entry);
      if (e >= flags.size() || flags[e] != 0) continue;
      if (e < constrained.size() && constrained[e] == -kKwOn) continue;
      ++count;
    }
  }
  return count;
}

}  // namespace vorbix
