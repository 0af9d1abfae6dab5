#include "solver/linear_transient.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/material_access.h"
#include "analysis_data/model_check.h"
#include "analysis_data/nodal_layout.h"
#include "core/message_sink.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "libs/pcglss/pcglss_abi.h"
#include "libs/pcglss/pcglss_loader.h"
#include "model/model_classes.h"
#include "solver/equation_numbering.h"
#include "solver/linear_step.h"
#include "solver/pcglss_binding.h"
#include "solver/run_control_state.h"
#include "solver/solver_state.h"

namespace vorbix {

namespace {

// Step sizes closer than this (relative) are the same: the last step of an interval takes what
// is left of it, which rounding may leave a few units of the last place off the others.
constexpr double kSameStepSize = 1e-12;

// What the kept factorisation was made for.
struct KeptTransientMatrix {
  bool kept = false;
  double increment = 0.0;
  uint64_t supports = 0;  // signature of the fixed flags as the factorising step's passes left them
  bool reusing = false;   // the running step's passes form no stiffness
};

KeptTransientMatrix& keptMatrix() {
  static KeptTransientMatrix kept;
  return kept;
}

bool& runningLinearTransientStep() {
  static bool running = false;
  return running;
}

// The properties of linear conduction; none of them may vary with the state (no multipliers).
bool materialIsLinearConductor(const cmaterial& m) {
  if (m.nonlinear != 0) return false;
  static constexpr std::wstring_view kMembers[] = {
      L"prop_thermal_conductivity", L"prop_thermal_capacity", L"prop_mass_density", L"prop_thickness", L"RGBcolor",
      L"prop_young_modulus",        L"prop_poisson_ratio",
  };
  for (const XBinding& member : m.classInfo().list(XKind::Object).bindings()) {
    if (!*member.objectMember(const_cast<cmaterial&>(m))) continue;
    if (std::find(std::begin(kMembers), std::end(kMembers), std::wstring_view(member.name)) == std::end(kMembers)) {
      return false;
    }
  }
  const auto constant = [](const auto& property) { return !property || property->prop_multiplier.size() == 0; };
  return constant(m.prop_thermal_conductivity) && constant(m.prop_thermal_capacity) && constant(m.prop_mass_density);
}

bool allMaterialsLinearConductors() {
  bool any = false;
  for (int32_t i = 0; i < modelMaterialCount(); ++i) {
    const cmaterial* material = modelMaterial(i);
    if (material == nullptr) continue;
    if (!materialIsLinearConductor(*material)) return false;
    any = true;
  }
  return any;
}

// Fixed values, forces, pressures, fluxes and nodal springs, masses and dampers: conditions whose
// terms are linear in the unknowns under small strain. Any other used set rules the stage out.
bool linearConditionsOnly() {
  const cfeamodel* model = analysisLayout().model;
  if (model == nullptr) return false;
  for (std::size_t i = 0; i < model->boundary_condition.size(); ++i) {
    const cboundary_condition* set = model->boundary_condition[i];
    if (set == nullptr || set->disabled > 0) continue;
    switch (set->resolvedType) {
      case kKwBcNodefixed: case kKwBcForce: case kKwBcPressure: case kKwBcFlux:
      case kKwBcNodemass: case kKwBcNodestiffness: case kKwBcNodedamping:
        break;
      default:
        return false;
    }
  }
  return true;
}

// The only active field is the given one.
bool onlyField(int32_t field) {
  const AnalysisLayout& a = analysisLayout();
  for (int32_t f = 0; f < static_cast<int32_t>(std::size(a.fieldActive)); ++f) {
    if ((a.fieldActive[f] != 0) != (f == field)) return false;
  }
  return true;
}

uint64_t mixed(uint64_t h, uint64_t value) {
  h ^= value + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

// A signature of what the factorisation depends on beside the step size: the nodes and the fixed
// flags of each.
uint64_t supportsSignature() {
  const int32_t last = mdbLastIndex(kDbNodeFixedFlags, nullptr, 0);
  uint64_t h = mixed(0, static_cast<uint64_t>(mdbLastIndex(kDbNode, nullptr, 0)));
  for (int32_t node = 0; node <= last; ++node) {
    int32_t length = 0;
    const int32_t* flags = mdbIntRecordWithLength(kDbNodeFixedFlags, node, &length, 0);
    if (flags == nullptr) continue;
    h = mixed(h, static_cast<uint64_t>(node));
    for (int32_t k = 0; k < length; ++k) h = mixed(h, static_cast<uint64_t>(static_cast<uint32_t>(flags[k])));
  }
  return h;
}

bool sameStepSize(double a, double b) { return std::abs(a - b) <= kSameStepSize * std::max(std::abs(a), std::abs(b)); }

}  // namespace

bool linearTransientStep(const TransientStep& in) {
  const AnalysisLayout& a = analysisLayout();
  const RunControl& rc = runControl();
  if (in.stageType != kKwDynamic || in.eigenMode != 0 || rc.eigenMode != 0 || a.dynamicSwitch != -kKwOn ||
      a.geometricMatrixMode != 0 || a.massMatrixFlag != 0) {
    return false;
  }
  // Only the direct route keeps a factorisation; the other routes factorise at every solution.
  if (in.firstSolverWord != -kKwDirect || in.secondSolverWord != -kKwDirect) return false;
  const bool continuum = onlyField(kFieldContinuum);
  const bool thermal = onlyField(kFieldThermal);
  if (!continuum && !thermal) return false;
  // The features a static linear step is judged on, but for its being static.
  LinearStepFeatures f = currentStepFeatures(kKwStatic, 0, in.firstSolverWord, in.secondSolverWord);
  f.staticStage = true;
  f.continuumOnly = true;
  f.solidElementsOnly = true;
  f.linearElasticMaterials = true;
  if (!stepEndsInOneSolution(f)) return false;
  if (!linearConditionsOnly() || !allElementsSolid()) return false;
  return continuum ? allMaterialsLinearElastic() : allMaterialsLinearConductors();
}

bool beginLinearTransientStep(const TransientStep& in) {
  bool& running = runningLinearTransientStep();
  KeptTransientMatrix& kept = keptMatrix();
  kept.reusing = false;
  running = linearTransientStep(in);
  if (!running) {
    kept.kept = false;
    return false;
  }
  const PcglssOptions& options = pcglssOptions();
  // The library still holds the factorisation of the last solution, which succeeded.
  const bool held = kept.kept && options.keptFactorisation != 0 && options.lastStatus == PCGLSS_STATUS_OK &&
                    pcglssLibrary().bound() && solverKind() == kSolverPcglssDirect && frontalPlanState() != kPlanNone;
  if (held && sameStepSize(kept.increment, in.increment)) {
    kept.reusing = true;
    analysisLayout().stiffnessMatrixFlag = 0;
    return true;
  }
  if (held) {
    logFormat("The step size changed from %g to %g: the matrix is factorised again and kept.\n", kept.increment,
              in.increment);
  } else {
    logFormat("Linear transient stage: the matrix is factorised once for the step size %g and kept.\n", in.increment);
  }
  kept.kept = true;
  kept.increment = in.increment;
  return true;
}

bool linearTransientFactorisationHolds() {
  if (!runningLinearTransientStep()) return true;
  KeptTransientMatrix& kept = keptMatrix();
  const uint64_t supports = supportsSignature();
  if (!kept.reusing || supports == kept.supports) {
    kept.supports = supports;
    return true;
  }
  logMessage("The supports changed: the matrix is factorised again and kept.\n");
  kept.supports = supports;
  kept.reusing = false;
  analysisLayout().stiffnessMatrixFlag = 1;
  return false;
}

bool linearTransientKeepsFactorisation() { return runningLinearTransientStep(); }

bool linearTransientReusesFactorisation() { return runningLinearTransientStep() && keptMatrix().reusing; }

void forgetLinearTransientFactorisation() {
  keptMatrix() = KeptTransientMatrix{};
  runningLinearTransientStep() = false;
}

}  // namespace vorbix
