#include "solver/solver_dispatch.h"

#include <algorithm>
#include <cwctype>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "solver/equation_layout.h"
#include "analysis_data/nodal_layout.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "solver/equation_numbering.h"
#include "solver/frontal_solver.h"
#include "solver/pcglss_binding.h"
#include "solver/pcglss_solution.h"
#include "solver/solver_routes.h"
#include "solver/spooles_driver.h"
#include "solver/subspace_eigen.h"

namespace vorbix {

namespace {

struct SolverWord {
  const wchar_t* word;
  KeywordCode keyword;
};

// Model solver words; the first row is the default.
constexpr SolverWord kSolverWords[] = {
    {L"solver_direct", kKwDirect},       {L"solver_sparse_iterative", kKwIterative},
    {L"solver_frontal", kKwFrontal},     {L"solver_iterative", kKwEbeIterative},
    {L"solver_gpu", kKwGPU},
};

bool equalIgnoringCase(const wchar_t* a, const wchar_t* b) {
  for (; *a != L'\0' && *b != L'\0'; ++a, ++b) {
    if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b))) return false;
  }
  return *a == *b;
}

void logPivotWarning(int32_t badPivots) {
  if (badPivots <= 0) return;
  logIntValue("Warning! Negative or zero pivot found! Total bad count ", badPivots);
  logMessage("Check the material properties and boundary conditions or try a different solver!\n");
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

SolverState& solverState() {
  static SolverState state;
  return state;
}

int32_t& solverKind() { return solverState().kind; }
int32_t& requestedModeCount() { return solverState().requestedModeCount; }
int32_t& subspaceIterationFlag() { return solverState().subspaceFlag; }

void resetSolverState() { solverState() = SolverState{}; }

int32_t solverWordKeyword(const wchar_t* word) {
  if (word != nullptr) {
    for (const SolverWord& row : kSolverWords) {
      if (equalIgnoringCase(word, row.word)) return -row.keyword;
    }
  }
  return -kSolverWords[0].keyword;
}

void selectSolverKind() {
  std::span<int32_t> record = mdbIntView(kDb221, 0, 0);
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
    std::span<int32_t> fixed = present ? mdbIntView(kDb253, node, 0) : std::span<int32_t>();
    std::span<int32_t> constrained = present ? mdbIntView(kDb273, node, 1) : std::span<int32_t>();
    std::span<double> load = present ? mdbRealView(kDb260, node, 0) : std::span<double>();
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
  preFront();
  EquationNumbering& map = equationNumbering();
  SolverState& state = solverState();
  const bool eigen = eigenSolutionFlag() != 0;
  int32_t count = 1;
  // The subspace size counts free equations: subspace vectors beyond them would be zero.
  if (eigen) count = std::max(1, subspaceSize(state.requestedModeCount, map.freeEquationCount));
  state.rightHandSideCount = count;
  const int64_t values = static_cast<int64_t>(map.slotCount) * count;  // both below 2^31
  RightHandSideScope rightHandSide(static_cast<size_t>(std::max<int64_t>(values, 1)));
  if (map.plannedEquationCount == 0) map.plannedEquationCount = map.slotCount;
  state.solutionMode = mode;

  int32_t result = 0;
  const int32_t stiffness = analysisLayout().stiffnessMatrixFlag;
  if (eigen) {
    if (state.subspaceFlag == 1) {
      subspaceIterationEigen();
    } else {
      result = solvePcglss(0);
    }
  } else {
    // The right-hand side is always gathered: the array is zero-filled, and nothing else
    // fills it in any I/O mode.
    gatherRightHandSide(rightHandSide.data());
    int32_t badPivots = 0;
    switch (solverKind()) {
      case kSolverFrontal:
        if (stiffness != 0) {
          assembleSystemMatrix(0.0, &badPivots);
          logPivotWarning(badPivots);
        }
        frontalForwardElimination(count, rightHandSide.data(), map.equationStatus.data(), 0);
        frontalBackSubstitution(count, rightHandSide.data(), map.equationStatus.data(), 0);
        break;
      case kSolverPcglssIterative:
      case kSolverPcglssDirect:
        result = solvePcglss(0);
        break;
      case kSolverSpoolesComplex:
      case kSolverSpoolesIterative:
        if (stiffness != 0) {
          initSparseMatrix(map.plannedEquationCount, map.estimatedEntryCount, solverKind());
          assembleSystemMatrix(0.0, &badPivots);
          logPivotWarning(badPivots);
        }
        solveSparseSpooles(map.plannedEquationCount, count, stiffness, keepFactors, rightHandSide.data(),
                           map.equationStatus.data());
        break;
      default:
        solveSparseAmg(count, stiffness, keepFactors, rightHandSide.data(), map.equationStatus.data());
        break;
    }
  }
  if (mode != kSolutionCorrection) state.solutionNorm *= factor;
  state.solvedMarker = map.largestFrontWidth;
  return result;
}

void resetEquationSolvers() {
  resetSolverState();
  resetFrontalState();
  resetEquationNumbering();
  resetPcglssState();
  freeSparseSolver();
  resetAmgRoute();
  installAmgRoute();
}

}  // namespace vorbix
