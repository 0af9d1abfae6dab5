#include "solver/solver_dispatch.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/nodal_layout.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/store/mdb.h"
#include "core/text.h"
#include "model/model_classes.h"
#include "solver/amg_solution.h"
#include "solver/eigen_results.h"
#include "solver/equation_numbering.h"
#include "solver/equation_plan.h"
#include "solver/frontal_routes.h"
#include "solver/frontal_solver.h"
#include "solver/pcglss_binding.h"
#include "solver/pcglss_solution.h"
#include "solver/run_control_hooks.h"
#include "solver/run_control_state.h"
#include "solver/solver_scratch_files.h"
#include "solver/subspace_eigen.h"

namespace vorbix {

namespace {

// The kind whose route does a solution: an eigen solution is the subspace iteration's (the
// frontal route) or the Lanczos solution's (the PCGLSS route), by the subspace flag; a linear
// solution under the Lanczos kind goes to the multigrid route, as under a kind outside the table.
int32_t solvingKind(int32_t kind, bool eigen, int32_t subspaceFlag) {
  if (eigen) return subspaceFlag == 1 ? kSolverFrontal : kSolverPcglssEigen;
  return kind == kSolverPcglssEigen ? kSolverAmg : kind;
}


// True when the element pass stored a non-zero entry of the second matrix (the mass of a modal
// stage, the geometric stiffness of a buckling one) or a node carries a term of it (a mass).
bool eigenSecondMatrixHasEntries() {
  const int32_t lastElement = mdbLastIndex(kDbSecondMatrixIndex, nullptr, 0);
  for (int32_t e = 0; e <= lastElement; ++e) {
    // The packed index record holds a word per non-zero entry and one for the order.
    if (mdbRecordLength(kDbSecondMatrixIndex, e, 0) > 1) return true;
  }
  const int32_t lastNode = mdbLastIndex(kDbNodeLumpedInertia, nullptr, 0);
  for (int32_t node = 0; node <= lastNode; ++node) {
    for (const double m : mdbRealView(kDbNodeLumpedInertia, node, 0)) {
      if (m != 0.0) return true;
    }
  }
  return false;
}

// The materials of the model without a positive density, as "; material 0 (steel) has none" or
// "; materials 0 (steel), 2 (oak) have none"; empty when every material has one.
std::string materialsWithoutDensity() {
  const cfeamodel* model = analysisLayout().model;
  std::string list;
  int32_t count = 0;
  if (model == nullptr) return list;
  for (std::size_t i = 0; i < model->material.size(); ++i) {
    const cmaterial* m = model->material[i];
    if (m == nullptr || m->disabled > 0) continue;
    const cprop_mass_density* density = m->prop_mass_density.get();
    if (density != nullptr && !isUnset(density->value) && density->value > 0.0) continue;
    list += (count++ == 0 ? "" : ", ") + std::to_string(i) + " (" +
            (m->name ? toNarrowText(std::wstring(m->name.view())) : std::string()) + ")";
  }
  if (count == 0) return list;
  return (count == 1 ? "; material " : "; materials ") + list + (count == 1 ? " has none" : " have none");
}

// An eigen problem that has no answer ends the run before the solution, with what is missing:
// more modes than free unknowns, no mass in a modal stage, no stress in a buckling stage.
void checkEigenProblem(int32_t requestedModes, int32_t freeEquations) {
  if (requestedModes > freeEquations) {
    logFormat("Error! sys_analysis_eigen of the model file asks for %d modes (noModes), but the model has %d free "
              "unknowns: it has no more modes than that.\n",
              requestedModes, freeEquations);
    endRunForFault();
  }
  const bool modal = isModalFrequencyStage();
  if (eigenSecondMatrixHasEntries()) return;
  if (modal) {
    const std::string materials = materialsWithoutDensity();
    logFormat("Error! The modal stage has no mass: no node carries a mass and no material gives a density "
              "(prop_mass_density%s), so the model has no natural frequency.\n",
              materials.c_str());
  } else {
    logMessage("Error! The buckling stage has no stress to buckle under: the load step before it leaves every element "
               "without stress (no load, prescribed displacement or temperature change acts), so no load multiplier "
               "exists.\n");
  }
  endRunForFault();
}

// Holds the right-hand-side array of one call and clears the state's pointer on every way out.
class RightHandSideScope {
 public:
  explicit RightHandSideScope(size_t count) : values_(count, 0.0) {
    solverState().rightHandSide = values_.empty() ? nullptr : values_.data();
  }
  RightHandSideScope(const RightHandSideScope&) = delete;
  RightHandSideScope& operator=(const RightHandSideScope&) = delete;
  ~RightHandSideScope() {
    solverState().rightHandSide = nullptr;
    solverState().solutionMode = kSolutionCorrection;
  }
  double* data() { return values_.empty() ? nullptr : values_.data(); }

 private:
  std::vector<double> values_;
};

}  // namespace

void selectSolverKind() {
  std::span<int32_t> record = mdbIntView(kDbSolverOption, 0, 0);
  const int32_t option = record.empty() ? -kKwFrontal : record[0];
  int32_t& kind = solverKind();
  kind = kSolverFrontal;
  if (absInt(analysisLayout().stageAnalysisType) == kKwFrequencydomain) {
    kind = kSolverSpoolesComplex;
    return;
  }
  if (eigenSolutionFlag() != 0) {
    kind = solverState().subspaceFlag == 1 ? kSolverFrontal : kSolverPcglssEigen;
    return;
  }
  switch (absInt(option)) {
    case kKwDirect: kind = kSolverPcglssDirect; break;
    case kKwIterative: kind = kSolverPcglssIterative; break;
    case kKwFrontal: kind = kSolverAmg; break;
    case kKwEbeIterative: kind = kSolverAmgElementByElement; break;
    case kKwGPU: kind = kSolverAmgGpu; break;
    default: break;
  }
}

void gatherRightHandSide(double* rightHandSide) {
  const EquationNumbering& map = equationNumbering();
  const EquationDofMap& dofs = equationDofMap();
  SolverState& state = solverState();
  const int32_t n = dofs.equationsPerNode;
  const int64_t q = std::max(state.rightHandSideCount, 1);
  const int32_t arcBlock = analysisLayout().groupStart[kStartArcLength];
  const bool reference = state.solutionMode == kSolutionArcLengthReference;
  int64_t slot = 0;
  for (int32_t node = map.firstNode; node < map.pastLastNode; ++node) {
    const bool present = mdbHasRecord(kDbNode, node, 0) != 0;
    std::span<int32_t> fixed = present ? mdbIntView(kDbNodeFixedFlags, node, 0) : std::span<int32_t>();
    std::span<int32_t> constrained = present ? mdbIntView(kDbConstraintFlags, node, 1) : std::span<int32_t>();
    std::span<double> load = present ? mdbRealView(kDbNodeResidual, node, 0) : std::span<double>();
    for (int32_t k = 0; k < n; ++k, ++slot) {
      double value = 0.0;
      if (present) {
        const int32_t p = dofs.variablePosition[static_cast<size_t>(k)];
        const bool isFixed = static_cast<size_t>(p) < fixed.size() && fixed[static_cast<size_t>(p)] != 0;
        const bool isConstrained = static_cast<size_t>(p) < constrained.size() && constrained[static_cast<size_t>(p)] == -kKwOn;
        const int64_t at = reference ? static_cast<int64_t>(arcBlock) + k : p;
        if (!isFixed && !isConstrained && at >= 0 && at < static_cast<int64_t>(load.size())) {
          value = load[static_cast<size_t>(at)];
        }
      }
      if (slot < map.slotCount) rightHandSide[slot * q] = value;
    }
  }
  for (; slot < map.slotCount; ++slot) rightHandSide[slot * q] = 0.0;
}

int32_t solveEquations(int32_t mode, double factor, int32_t keepFactors) {
  const int32_t kind = solverKind();
  preFront(kind);
  EquationNumbering& map = equationNumbering();
  SolverState& state = solverState();
  const bool eigen = eigenSolutionFlag() != 0;
  int32_t count = 1;
  // The subspace size counts free equations: subspace vectors beyond them would be zero.
  if (eigen) count = std::max(1, subspaceSize(state.requestedModeCount, map.freeEquationCount));
  state.rightHandSideCount = count;
  if (eigen) checkEigenProblem(state.requestedModeCount, map.freeEquationCount);
  const int64_t values = static_cast<int64_t>(map.slotCount) * count;  // both below 2^31
  RightHandSideScope rightHandSide(static_cast<size_t>(std::max<int64_t>(values, 1)));
  if (map.plannedEquationCount == 0) map.plannedEquationCount = map.slotCount;
  state.solutionMode = mode;

  SolverRoute& route = solverRoute(solvingKind(kind, eigen, state.subspaceFlag));
  // The right-hand side of a linear solution is always gathered: the array is zero-filled, and
  // nothing else fills it in any I/O mode.
  if (!eigen) gatherRightHandSide(rightHandSide.data());
  RouteSolution solution;
  solution.kind = kind;
  solution.eigen = eigen;
  solution.rightHandSideCount = count;
  solution.rightHandSide = rightHandSide.data();
  solution.equationStatus = map.equationStatus.data();
  solution.stiffnessFlag = analysisLayout().stiffnessMatrixFlag;
  solution.keepFactors = keepFactors;
  // What the solution takes beyond what the run holds: its resident peak over the resident memory
  // before it (for the adaptive refinement's foresight of a finer mesh).
  const uint64_t residentBefore = restartResidentPeak() ? residentBytes() : 0;
  route.assemble(solution);
  // The library routes count their own factorisations (a kept one is reused without its stiffness);
  // an eigen solution factorises its stiffness (once, for its shift) on every route.
  const bool libraryRoute = kind == kSolverPcglssDirect || kind == kSolverPcglssIterative;
  if (eigen || (!libraryRoute && solution.stiffnessFlag != 0)) ++phaseTimers().factorisations;
  const int32_t result = route.solve(solution);
  if (residentBefore > 0) {
    const uint64_t peak = residentPeakBytes();
    if (peak > residentBefore) noteSolutionMemory(peak - residentBefore);
  }
  if (mode != kSolutionCorrection) state.solutionNorm *= factor;
  state.solvedMarker = map.largestFrontWidth;
  return result;
}

void resetEquationSolvers() {
  resetSolverState();
  frontalRoute().reset();
  resetEquationNumbering();
  pcglssRoute().reset();
  spoolesRoute().reset();
  amgRoute().reset();
}

void prepareRouteForElementPass() {
  const int32_t kind = solverKind();
  solverRoute(kind).prepare(kind);
}

SolverRoute& solverRoute(int32_t kind) {
  if (kind < 0 || kind >= kSolverKindCount) return amgRoute();
  return *runControlHooks().routes[static_cast<std::size_t>(kind)];
}

void closeSolverFiles() {
  // Above the multigrid kind the PCGLSS library's kept factorisation is released and its files
  // deleted as well.
  const bool libraryKind = solverKind() > kSolverAmg;
  deleteSolverScratchFiles();
  if (libraryKind) {
    solvePcglss(1, 0);  // releasing: no kind
    deleteJobScratchFiles();
  }
  resetFrontalState();
  EquationNumbering& map = equationNumbering();
  map.elementNodeCounts = {};
  map.elementNodeTable = {};
  map.equationStatus = {};
  frontalPlanState() = kPlanNone;
  map.contactChangeCounter = 0;
  equationDofMap().renumberFlag = 0;
  if (map.pcglssConfigured != 0) unloadPcglss();
  map.pcglssConfigured = 0;
}

}  // namespace vorbix
