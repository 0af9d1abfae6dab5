#include "solver/pcglss_solution.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/local_frames.h"
#include "analysis_data/model_check.h"
#include "analysis_data/nodal_flags.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/node_topology.h"
#include "constraints/contact/common/contact_surfaces.h"
#include "constraints/ties/tie_count.h"
#include "constraints/ties/tie_state.h"
#include "constraints/ties/ties.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/parallel/progress.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "libs/pcglss/pcglss_loader.h"
#include "solver/eigen_results.h"
#include "solver/equation_numbering.h"
#include "solver/equation_plan.h"
#include "solver/linear_transient.h"
#include "solver/pcglss_binding.h"
#include "solver/pcglss_callbacks.h"
#include "solver/pcglss_setup.h"
#include "solver/run_control_state.h"
#include "solver/solution_memory.h"
#include "solver/solution_transfer.h"
#include "solver/solver_scratch_files.h"
#include "solver/solver_state.h"

namespace vorbix {

namespace {

struct Coordinates {
  std::vector<double> x, y, z;
};

Coordinates& coordinates() {
  static Coordinates arrays;
  return arrays;
}

// Ends a solution on every way out: the problem's pending flags, the coordinates and the
// library's files.
class SolutionScope {
 public:
  SolutionScope() { beginPcglssProblem(); }
  SolutionScope(const SolutionScope&) = delete;
  SolutionScope& operator=(const SolutionScope&) = delete;
  ~SolutionScope() {
    try {
      awaitStorePagesForSolution();
    } catch (...) {
    }
    endPcglssProblem();
    releasePcglssArrays();
    deleteJobScratchFiles();
  }
};

int32_t releaseCall() {
  int32_t nNodes = 0, nElems = 0, nDof = 0, step = PCGLSS_STEP_RELEASE, analysisType = PCGLSS_ANALYSIS_LINEAR;
  int32_t guess = 0, norot = 1;
  double threshold = pcglssOptions().iterationThreshold, multiplier = -1.0;
  const int32_t status = callPcglssViaFuncs(&nNodes, &nElems, &nDof, pcglssOptions().dofTable.data(), &threshold,
                                            &multiplier, &step, &analysisType, &guess, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, &norot);
  pcglssOptions().lastStatus = status;
  return status;
}

// Set while the sliding contacts' inner solves reuse one factorisation.
bool& innerSolvesKeep() {
  static bool keep = false;
  return keep;
}

bool anyNodeHasMass() {
  const int32_t last = mdbLastIndex(kDbNodeLumpedInertia, nullptr, 0);
  for (int32_t node = 0; node <= last; ++node) {
    if (mdbHasRecord(kDbNodeLumpedInertia, node, 0)) return true;
  }
  return false;
}

}  // namespace

std::string singularMatrixMessage(const std::string& libraryText) {
  std::string text = "Error! Solver Matrix singular or indefinite!!";
  int32_t node = 0;
  int32_t variable = 0;
  const std::size_t at = libraryText.find("(node ");
  if (at == std::string::npos || std::sscanf(libraryText.c_str() + at, "(node %d, variable %d)", &node, &variable) != 2) {
    return text + "\n";
  }
  // The library counts the equation variables of a node from 1.
  const std::vector<int32_t>& positions = equationDofMap().variablePosition;
  std::string value = variable >= 1 && static_cast<std::size_t>(variable) <= positions.size()
                          ? conditionValueName(positions[static_cast<std::size_t>(variable - 1)])
                          : std::string();
  if (value.empty()) value = "variable " + std::to_string(variable);
  return text + " The pivot of node " + std::to_string(node) + ", " + value +
         ", vanished: nothing holds the model in that direction (a missing support) or no material stiffens "
         "it there.\n";
}

void logPcglssFailure(int32_t status) {
  if (status == PCGLSS_STATUS_NO_MEMORY) {
    // What the library needed against its own limit, the memory it was given.
    reportOutOfMemory("the equation solver", pcglssMemoryNeeded(), pcglssOptions().memoryLimit);
    return;
  }
  const std::string& reason = pcglssLastError();
  // A singular matrix: where its pivot vanished, when the library says.
  if (status == PCGLSS_STATUS_SINGULAR) {
    logMessage(singularMatrixMessage(reason).c_str());
    return;
  }
  // A file the library could not write: the file and the system's reason (a full disk).
  if (status == PCGLSS_STATUS_FILE_ERROR && !reason.empty()) {
    logFormat("Error! Solver File error: %s\n", reason.c_str());
    return;
  }
  // Any other failure: its kind and, when the library gave one, its reason on the same line,
  // so that the run's last word names what the library refused.
  std::string line = pcglssStatusMessage(status);
  if (!reason.empty()) {
    while (!line.empty() && line.back() == '\n') line.pop_back();
    line += " The solver library says: " + reason + "\n";
  }
  logMessage(line.c_str());
}

int32_t callPcglssViaFuncs(int32_t* nNodes, int32_t* nElems, int32_t* nDofPerNode, int32_t* lDofPerNode,
                           double* pccgThresh, double* multiplierIter, int32_t* multStepF, int32_t* analysisTypeF,
                           int32_t* guessF, double* uInitVec, double* x, double* y, double* z, void* reserved14,
                           void* reserved15, void* reserved16, int32_t* norotF) {
  int32_t status = PCGLSS_STATUS_FATAL;
  pcglssLastError().clear();
  pcglssLibrary().entries().pcglssViaFuncs(nNodes, nElems, nDofPerNode, lDofPerNode, pccgThresh, multiplierIter,
                                           multStepF, analysisTypeF, guessF, uInitVec, x, y, z, reserved14,
                                           reserved15, reserved16, norotF, &status);
  return status;
}

void preparePcglssCoordinates() {
  Coordinates& c = coordinates();
  const int32_t nodes = std::max(equationNumbering().pastLastNode - 1, 0);
  const int32_t dimension = runState().dimension;
  const int32_t database = absInt(analysisLayout().geometryFormulation) == kKwLinear ? kDbNode : kDbNodePositions;
  c.x.assign(static_cast<size_t>(nodes), 0.0);
  c.y.assign(static_cast<size_t>(nodes), 0.0);
  c.z.assign(static_cast<size_t>(nodes), 0.0);
  std::vector<double>* axes[3] = {&c.x, &c.y, &c.z};
  for (int32_t i = 0; i < nodes; ++i) {
    if (!mdbHasRecord(kDbNode, i + 1, 0)) continue;
    std::span<double> record = mdbRealView(database, i + 1, 0);
    for (int32_t d = 0; d < std::min<int32_t>({dimension, 3, static_cast<int32_t>(record.size())}); ++d) {
      (*axes[d])[static_cast<size_t>(i)] = record[static_cast<size_t>(d)];
    }
  }
}

void releasePcglssArrays() { coordinates() = Coordinates{}; }

void keepPcglssFactorisation(bool keep) {
  innerSolvesKeep() = keep;
  if (keep) return;
  PcglssOptions& options = pcglssOptions();
  if (options.keptFactorisation != 0 && pcglssLibrary().bound()) releaseCall();
  options.keptFactorisation = 0;
}

int32_t solvePcglss(int32_t releaseFlag, int32_t kind) {
  PcglssOptions& options = pcglssOptions();
  if (releaseFlag != 0) {
    if (options.keptFactorisation == PCGLSS_STEP_REUSE && pcglssLibrary().bound()) releaseCall();
    return options.lastStatus;
  }
  options.kind = kind;
  if (!pcglssLibrary().bound() && registerPcglssCallbacks() == 0) endRunForUnloadedPcglss();
  const EquationNumbering& map = equationNumbering();
  const AnalysisLayout& a = analysisLayout();
  const int32_t workers = runState().workerThreadSetting;
  SolutionScope scope;

  int32_t nNodes = std::max(map.pastLastNode - 1, 0);
  int32_t nElems = std::max(map.elementCount - 1, 0);
  int32_t nDof = equationDofMap().equationsPerNode;
  double threshold = options.iterationThreshold;
  double multiplier = -1.0;
  int32_t analysisType = PCGLSS_ANALYSIS_LINEAR;
  int32_t guess = 0;
  int32_t norot = 1;
  std::vector<double> solution(static_cast<size_t>(nNodes + 1) * static_cast<size_t>(std::max(nDof, 1)), 0.0);

  if (options.fastMultMode > 0 &&
      (constrainedNodeCount() > 0 || mlsTyingNodeCount() > 0 || localNodalFrameCount() > 0)) {
    options.fastMultMode = 0;
  }
  preparePcglssCoordinates();
  if (kind == kSolverPcglssIterative) {
    bool primal = false;
    options.preconditionerMode = iterativePreconditionerMode(&primal);
  } else if (kind == kSolverPcglssDirect) {
    options.preconditionerMode = PCGLSS_SELECT_DIRECT;
  } else if (kind == kSolverPcglssEigen) {
    options.preconditionerMode = PCGLSS_SELECT_PCG_DIAGONAL;
    analysisType = PCGLSS_ANALYSIS_EIGEN;
    if (anyNodeHasMass()) options.fastMultMode = 0;
  }

  int32_t step = PCGLSS_STEP_SOLVE;
  const bool keepFactors = runControl().bucklingStiffened != 0 || arcLengthControl().active != 0 ||
                           innerSolvesKeep() || (kind == kSolverPcglssDirect && linearTransientKeepsFactorisation());
  if (keepFactors && a.stiffnessMatrixFlag == 0) {
    step = PCGLSS_STEP_REUSE;
  } else {
    if (options.keptFactorisation != 0) releaseCall();
    step = keepFactors ? PCGLSS_STEP_FACTOR_KEEP : PCGLSS_STEP_SOLVE;
  }
  options.keptFactorisation = step;
  if (kind != kSolverPcglssEigen && step != PCGLSS_STEP_REUSE) ++phaseTimers().factorisations;
  // The library reads the stiffness matrices once here, and nothing reads them again before the
  // next element pass makes them anew: no factorisation is kept for further solutions of them, no
  // eigen solution follows at the step's end, no tripled solution repeats this one, and the next
  // pass forms the stiffness.
  const RunControl& control = runControl();
  setStiffnessReadOnce(kind != kSolverPcglssEigen && step == PCGLSS_STEP_SOLVE && a.stiffnessMatrixFlag != 0 &&
                       eigenSolutionFlag() == 0 && control.eigenMode == 0 && control.afemIteration1 != 1 &&
                       control.bucklingStiffened == 0 && arcLengthControl().active == 0);

  if (runMemoryWantedForSolution(options.memoryLimit)) releasePassBuffersForSolution();
  postThreadCount(workers, workers);
  beginProgressLabel("SparseSolve", nElems + 1);
  Coordinates& c = coordinates();
  // What is left under the process limit is what the run has now, not what it had at the set-up
  // (the library counts its BLAS buffers within it, for the threads its factor takes).
  if (MemoryStatus now; memoryBudget(&now), now.source == MemoryBudgetSource::ProcessLimit) {
    options.memoryLimit = pcglssMemoryLimit();
  }
  const int32_t status = callPcglssViaFuncs(&nNodes, &nElems, &nDof, options.dofTable.data(), &threshold, &multiplier,
                                            &step, &analysisType, &guess, solution.data(), c.x.data(), c.y.data(),
                                            c.z.data(), nullptr, nullptr, nullptr, &norot);
  // The store's pages went out beside the factorisation; the run uses the store again from here.
  awaitStorePagesForSolution();
  options.lastStatus = status;
  if (status != PCGLSS_STATUS_OK) {
    logPcglssFailure(status);
    if (status == PCGLSS_STATUS_NO_MEMORY) fatalExit(0);
    return status;
  }
  postThreadCount(1, workers);
  endProgress();
  if (arcLengthControl().active != 0 && options.keptFactorisation == PCGLSS_STEP_REUSE) {
    releaseCall();
    options.keptFactorisation = 0;
  }
  if (kind == kSolverPcglssEigen) {
    solution = {};
    options.lastStatus = readEigenResults();
    return options.lastStatus;
  }
  // The library numbers DOFs by node from node 1; slots count from the first node.
  const int32_t n = std::max(nDof, 1);
  if (map.firstNode >= 1) {
    applySolutionIncrement(solution.data() + static_cast<size_t>(map.firstNode - 1) * static_cast<size_t>(n));
  } else {
    std::vector<double> bySlot(static_cast<size_t>(std::max(map.slotCount, 1)), 0.0);
    std::copy(solution.begin(), solution.begin() + std::min(solution.size(), bySlot.size() - static_cast<size_t>(n)),
              bySlot.begin() + n);
    applySolutionIncrement(bySlot.data());
  }
  return status;
}

// Fewer nodes than this, and the library would order the graph in the call as soon (it orders a
// graph of fewer than 2,000 nodes with free DOFs there in any case).
constexpr int32_t kNodesWorthOrderingAhead = 2000;

void orderPcglssSolutionAhead(int32_t kind) {
  // Numbered already: the numbering (and the library's kept analysis of it) holds.
  if (kind != kSolverPcglssDirect || frontalPlanState() != kPlanNone || eigenSolutionFlag() != 0) return;
  // The ordering keeps a thread busy beside the element pass, two where there are eight.
  const int32_t workers = runState().workerThreadSetting;
  int32_t threads = workers >= 8 ? 2 : (workers >= 2 ? 1 : 0);
  const AnalysisLayout& a = analysisLayout();
  // A static or dynamic stage solves the pass's matrices with the direct solution (the first pass
  // of a modal or buckling stage may go to an eigen solution, whose numbering is its own).
  const KeywordCode stage = absInt(a.stageAnalysisType);
  if (stage != kKwStatic && stage != kKwDynamic) return;
  // Where the element pass or the passes after it change the element lists (contact elements,
  // rigid bodies, ties), the structure is not known before it.
  if (threads == 0 || a.stiffnessMatrixFlag == 0 || a.rigidBodyCount > 0 || contactSurfacesPresent() ||
      modelHasTies())
    return;
  // A model of a few thousand nodes is ordered in milliseconds in the call.
  if (mdbLastIndex(kDbNode, nullptr, 0) < kNodesWorthOrderingAhead) return;
  // The numbering that the solution would make when it comes: nothing the element pass does
  // changes it.
  preFront(kind);
  const PcglssEntryPoints& entries = pcglssLibrary().entries();
  if (!pcglssLibrary().bound() || entries.pcglssOrderEarly == nullptr) return;
  const EquationNumbering& map = equationNumbering();
  int32_t nNodes = std::max(map.pastLastNode - 1, 0);
  int32_t nElems = std::max(map.elementCount - 1, 0);
  int32_t nDof = equationDofMap().equationsPerNode;
  PcglssProblemStructure structure;
  if (!pcglssProblemStructure(nNodes, nElems, structure)) return;
  int32_t status = 0;
  entries.pcglssOrderEarly(&nNodes, &nElems, &nDof, structure.elementStart.data(), structure.elementNodes.data(),
                           structure.fixedDofs.data(), &threads, &status);
}

namespace {

// Nothing to assemble: the library asks for the element matrices while it solves.
class PcglssRoute final : public SolverRoute {
 public:
  // Before the element pass of a direct solution, the library starts its ordering.
  void prepare(int32_t kind) override {
    SolverRoute::prepare(kind);
    orderPcglssSolutionAhead(kind);
  }
  void assemble(const RouteSolution&) override {}
  int32_t solve(const RouteSolution& s) override { return solvePcglss(0, s.kind); }
  void reset() override { resetPcglssState(); }
};

}  // namespace

SolverRoute& pcglssRoute() {
  static PcglssRoute route;
  return route;
}

}  // namespace vorbix
