#include "solver/linear_transient.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/body_loads.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/material_access.h"
#include "analysis_data/model_check.h"
#include "analysis_data/nodal_layout.h"
#include "core/message_sink.h"
#include "core/text.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "libs/pcglss/pcglss_abi.h"
#include "libs/pcglss/pcglss_loader.h"
#include "model/model_classes.h"
#include "solver/equation_numbering.h"
#include "solver/linear_step.h"
#include "solver/linear_terms.h"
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
  static constexpr std::wstring_view kMembers[] = {
      L"prop_thermal_conductivity", L"prop_thermal_capacity", L"prop_mass_density", L"prop_thickness", L"RGBcolor",
      L"prop_young_modulus",        L"prop_poisson_ratio",
  };
  if (!materialHoldsOnly(m, kMembers)) return false;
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

// Films and nodal springs, masses and dampers put terms in the matrix, scaled by their set's time
// function at the step's end.
bool putsMatrixTerms(KeywordCode type) {
  return type == kKwBcConvection || type == kKwBcNodemass || type == kKwBcNodestiffness || type == kKwBcNodedamping;
}

// A used set as the log names it: "set 3 (tip)", counted from 1 in the order of the model file.
std::string setName(const cboundary_condition& set, std::size_t index) {
  std::string text = "set " + std::to_string(index + 1);
  if (set.bc_name) text += " (" + toNarrowText(std::wstring(set.bc_name.view())) + ")";
  return text;
}

// Its kind as the log names it: "contact" for bc_contact.
std::string setKind(const cboundary_condition& set) {
  const char* code = nameOfCode(set.resolvedType);
  std::string kind = code != nullptr && *code != 0 ? code : "nonlinear";
  if (kind.rfind("bc_", 0) == 0) kind.erase(0, 3);
  return kind;
}

// The time factors at the step's end of the used sets that put terms in the matrix, in the order
// of the model file.
std::vector<double> matrixTermFactors() {
  std::vector<double> factors;
  const cfeamodel* model = analysisLayout().model;
  if (model == nullptr) return factors;
  for (std::size_t i = 0; i < model->boundary_condition.size(); ++i) {
    const cboundary_condition* set = model->boundary_condition[i];
    if (set == nullptr || set->disabled > 0 || !putsMatrixTerms(set->resolvedType)) continue;
    double f = 1.0;
    if (set->time && !set->time->time_values.empty()) {
      evaluateTimeFunction(set->time->type, static_cast<int32_t>(set->time->time_values.size()),
                           set->time->time_values.data(), &f, 1);
    }
    factors.push_back(f);
  }
  return factors;
}

// The first set whose factor is not the one before; empty when none is.
std::string changedMatrixTerms(const std::vector<double>& before, const std::vector<double>& now) {
  const cfeamodel* model = analysisLayout().model;
  if (model == nullptr || before.size() != now.size()) return {};
  std::size_t k = 0;
  for (std::size_t i = 0; i < model->boundary_condition.size(); ++i) {
    const cboundary_condition* set = model->boundary_condition[i];
    if (set == nullptr || set->disabled > 0 || !putsMatrixTerms(set->resolvedType)) continue;
    if (k < now.size() && now[k] != before[k]) {
      return setName(*set, i) + " is a " + setKind(*set) + " set whose time function changes its matrix terms";
    }
    ++k;
  }
  return {};
}

// The first used set whose terms are not linear in the unknowns, as "set 3 (tip) is a contact
// set" (sets counted from 1 in the order of the model file); empty when there is none.
std::string nonlinearConditionSet() {
  const cfeamodel* model = analysisLayout().model;
  if (model == nullptr) return "the model is not at hand";
  for (std::size_t i = 0; i < model->boundary_condition.size(); ++i) {
    const cboundary_condition* set = model->boundary_condition[i];
    if (set == nullptr || set->disabled > 0 || conditionIsLinear(set->resolvedType)) continue;
    return setName(*set, i) + " is a " + setKind(*set) + " set";
  }
  return {};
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

// Why a step of a dynamic stage cannot keep the factorisation; empty when it can.
std::string whyFactorisedAtEveryStep(const TransientStep& in) {
  const AnalysisLayout& a = analysisLayout();
  if (a.geometricMatrixMode != 0) return "the stage forms a geometric stiffness";
  if (a.massMatrixFlag != 0) return "the stage forms a consistent mass matrix";
  // Only the direct route keeps a factorisation; the other routes factorise at every solution.
  if (in.firstSolverWord != -kKwDirect || in.secondSolverWord != -kKwDirect) return "the solver words are not both direct";
  const bool continuum = onlyField(kFieldContinuum);
  if (!continuum && !onlyField(kFieldThermal)) return "it solves more than one field";
  // The features a static linear step is judged on, but for its being static.
  LinearStepFeatures f = currentStepFeatures(kKwStatic, 0, in.firstSolverWord, in.secondSolverWord);
  if (!f.smallStrain) return "its geometry is not linear (small strain)";
  if (const std::string set = nonlinearConditionSet(); !set.empty()) return set;
  if (f.contact) return "the model has contact";
  if (f.ties) return "the model has ties or local nodal frames";
  if (f.rigidBodies) return "the model has rigid bodies or joints";
  if (f.arcLength) return "arc-length control is on";
  if (f.tripledSolution) return "the three-table cycle is armed";
  if (f.bucklingStiffened) return "the stage is buckling-stiffened";
  if (f.changingState) return "element failure, a user routine or the strain-enriched pass changes the state";
  if (!allElementsSolid()) return "the mesh has elements other than solids";
  for (int32_t i = 0; i < modelMaterialCount(); ++i) {
    const cmaterial* m = modelMaterial(i);
    if (m == nullptr || (continuum ? materialIsLinearElastic(*m) : materialIsLinearConductor(*m))) continue;
    std::string text = "material " + std::to_string(i + 1);
    if (m->name) text += " (" + toNarrowText(std::wstring(m->name.view())) + ")";
    return text + (continuum ? " is not linear elastic" : " is not a linear conductor");
  }
  if (continuum ? !allMaterialsLinearElastic() : !allMaterialsLinearConductors()) return "the model has no material";
  return {};
}

// What the running stage's dynamic steps decided: whether any kept the factorisation, the first
// reason a step could not, the reasons logged, and the time factors of the matrix terms of the
// step before.
struct StagePath {
  bool decided = false;
  bool anyKept = false;
  std::string reason;
  std::vector<std::string> logged;
  std::vector<double> factors;
  bool factorsKnown = false;
};

StagePath& stagePath() {
  static StagePath path;
  return path;
}

}  // namespace

bool linearTransientStep(const TransientStep& in) {
  const AnalysisLayout& a = analysisLayout();
  const RunControl& rc = runControl();
  if (in.stageType != kKwDynamic || in.eigenMode != 0 || rc.eigenMode != 0 || a.dynamicSwitch != -kKwOn) return false;
  StagePath& path = stagePath();
  std::string reason = whyFactorisedAtEveryStep(in);
  if (reason.empty()) {
    // A matrix term that follows its time function: the steps where it changes factorise.
    std::vector<double> factors = matrixTermFactors();
    if (path.factorsKnown) reason = changedMatrixTerms(path.factors, factors);
    path.factors = std::move(factors);
    path.factorsKnown = true;
  } else {
    path.factorsKnown = false;
  }
  path.decided = true;
  if (reason.empty()) {
    path.anyKept = true;
    return true;
  }
  if (path.reason.empty()) path.reason = reason;
  if (std::find(path.logged.begin(), path.logged.end(), reason) == path.logged.end()) {
    logFormat("Linear transient stage: the stage factorises at every step: %s.\n", reason.c_str());
    path.logged.push_back(reason);
  }
  return false;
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

void beginLinearTransientStage() { stagePath() = StagePath{}; }

std::string linearTransientStagePath() {
  const StagePath& path = stagePath();
  if (!path.decided) return {};
  if (path.reason.empty()) return "the matrix is factorised for its step size and kept";
  if (!path.anyKept) return "the stage factorises at every step: " + path.reason;
  return "the matrix is kept where it holds, the other steps factorise: " + path.reason;
}

void forgetLinearTransientFactorisation() {
  keptMatrix() = KeptTransientMatrix{};
  runningLinearTransientStep() = false;
}

}  // namespace vorbix
