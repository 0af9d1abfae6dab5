#include "solver/pcglss_binding.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/bc_element_lists.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/local_frames.h"
#include "analysis_data/material_access.h"
#include "analysis_data/model_check.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/node_topology.h"
#include "constraints/contact/common/contact_surfaces.h"
#include "constraints/ties/overset.h"
#include "constraints/ties/tie_count.h"
#include "constraints/ties/tie_state.h"
#include "constraints/ties/ties.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "elements/kinematics/element_kinematics.h"
#include "libs/pcglss/pcglss_loader.h"
#include "solver/equation_numbering.h"
#include "solver/run_control_state.h"
#include "solver/solver_state.h"

namespace vorbix {

namespace {

constexpr int32_t kNoDof = kKwNone;  // DOF code of a variable the library does not know

// The library's DOF numbers of the first, second, ... variable of a variable group (counted from
// the group's first value position), and whether the group leaves the fast mult-mode on.
struct DofGroup {
  KeywordCode code;
  KeywordCode alternate;  // a second code of the same row, or 0
  int32_t numbers[6];
  int32_t count;
  bool keepsFastMultMode;
};

constexpr DofGroup kDofGroups[] = {
    {kGroupDisplacement, 0, {1, 2, 3}, 3, true},
    {kGroupVelocity, 0, {1, 2, 3}, 3, true},
    {kGroupRotation, kGroupRotationalVelocity, {4, 5, 6}, 3, true},
    {kGroupVorticity, 0, {4, 5, 6}, 3, false},
    {kGroupLeastSquaresStress, 0, {10, 11, 12, 13, 14, 15}, 6, false},
    {kGroupHeatFlux, 0, {16, 17, 18}, 3, false},
    {kGroupPressure, 0, {19}, 1, false},
    {kGroupTemperature, 0, {20}, 1, false},
    {kGroupVoltage, 0, {21}, 1, false},
    {kSwitchMagneticField, 0, {22}, 1, false},
    {kGroupElectricIntensity, kGroupCurrentDensity, {27, 28, 29}, 3, false},
    {kGroupMagneticIntensity, kGroupMagneticFluxDensity, {30, 31, 32}, 3, false},
};

// Material properties that exclude the fast mult-mode.
constexpr std::wstring_view kSlowProperties[] = {
    L"prop_mohrcoulomb",         L"prop_mooney_rivlin",         L"prop_user_hyperelasticity",
    L"prop_user_matlaw",         L"prop_user_plasticity",       L"mat_damage",
    L"mat_creep",                L"prop_thermal_conductivity",  L"prop_electric_conductivity",
    L"prop_viscosity",           L"prop_magnetic_permeability", L"prop_electric_permittivity",
    L"mat_aniso_thermal",        L"mat_aniso_electric",
};

PcglssLibrary& library() {
  static PcglssLibrary binding;
  return binding;
}

// The early load: its thread and the hold it takes on the library.
struct PcglssPreload {
  ~PcglssPreload() {
    finish();
    if (loader.joinable()) loader.join();
  }
  // The loader waits no longer for the model's size.
  void finish() {
    {
      std::lock_guard lock(sizeMutex);
      ending = true;
    }
    sizeKnown.notify_all();
  }
  std::mutex mutex;
  std::thread loader;
  PcglssLibrary hold;
  // The model's size as the run gives it (announcePcglssModelSize), -1 until then, for the loader.
  std::mutex sizeMutex;
  std::condition_variable sizeKnown;
  int32_t graphNodes = -1;
  bool ending = false;
};

PcglssPreload& preload() {
  static PcglssPreload early;
  return early;
}

bool tiesPresent() { return constrainedNodeCount() > 0 || mlsTyingNodeCount() > 0; }

bool materialsAllowFastMultMode() {
  bool stiffnessGiven = false;
  for (int32_t m = 0; m < modelMaterialCount(); ++m) {
    const cmaterial* material = modelMaterial(m);
    if (material == nullptr) continue;
    for (std::wstring_view property : kSlowProperties) {
      if (materialHas(*material, property)) return false;
    }
    if (materialHas(*material, L"prop_young_modulus") || materialHas(*material, L"mat_aniso_stress")) stiffnessGiven = true;
  }
  return stiffnessGiven;
}

bool materialsIndefinite() {
  for (int32_t m = 0; m < modelMaterialCount(); ++m) {
    cmaterial* material = modelMaterial(m);
    if (material == nullptr) continue;
    if (absInt(materialIntegrationKeyword(*material)) == kKwIntreduced) return true;
    if (materialHas(*material, L"prop_user_plasticity")) return true;
  }
  return false;
}

// The library's messages go to the run's log file only: library code writes nothing to the
// standard streams.
void reportLoadFailure(const char* text) {
  std::string line(text);
  line += '\n';
  writeLogOnly(line.c_str());
}

enum class LoadFailure { None, Memory, Other };

LoadFailure& loadFailure() {
  static LoadFailure failure = LoadFailure::None;
  return failure;
}

// The loader could not map a segment (or allocate) while the process runs under an address
// space limit.
bool loadShortOfAddressSpace(const std::string& reason) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  return reason.find("failed to map segment") != std::string::npos ||
         reason.find("annot allocate memory") != std::string::npos ||
         reason.find("out of memory") != std::string::npos;
}

bool addressSpaceLimited() {
  rlimit limit{};
  return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

const char* missingEntryText(std::string_view entry) {
  if (entry == "initFuncPtrs") return "Could not get the address of initFuncPtrs in solver dll!";
  if (entry == "initFuncPtrs1") return "Could not get the address of initFuncPtrs1";
  if (entry == "pcglssViaFuncs") return "Could not get the address of pcglssViaFuncs in solver dll!";
  if (entry == "initFuncPtrs2") return "Could not get the address of initFuncPtrs2 in solver dll!";
  return "Could not get the address of initInterfaceFuncPtrs in solver dll!";
}

}  // namespace

PcglssOptions& pcglssOptions() {
  static PcglssOptions options;
  return options;
}

PcglssLibrary& pcglssLibrary() { return library(); }

int32_t loadPcglss() {
  PcglssLibrary& binding = library();
  if (binding.bound()) return 1;
  const bool opened = binding.openBesideProgram();
  loadFailure() = LoadFailure::None;
  // The run holds the library now (or could not load it): an early hold is no longer needed.
  endPcglssPreload();
  if (!opened) {
    // Under ulimit -v the loader may find no room to map the library or what it needs: that is
    // memory the run does not have, not a broken installation.
    if (loadShortOfAddressSpace(binding.error())) {
      loadFailure() = LoadFailure::Memory;
      const std::string what = "loading the solver library " PCGLSS_LIBRARY_FILE " (" + binding.error() + ")";
      reportOutOfMemory(what.c_str());
      return 0;
    }
    loadFailure() = LoadFailure::Other;
    reportLoadFailure("Could not load pcglss-x64.dll");
    return 0;
  }
  if (const char* missing = binding.bind(); missing != nullptr) {
    reportLoadFailure(missingEntryText(missing));
    binding.close();
    return 0;
  }
  return 1;
}

void endRunForUnloadedPcglss() {
  if (loadFailure() != LoadFailure::Memory) {
    logMessage("Error! Cannot load solver DLL file. Please check your installation!\n");
  }
  fatalExit(0);
}

void unloadPcglss() { library().close(); }

void startPcglssPreload() {
  PcglssPreload& early = preload();
  std::lock_guard lock(early.mutex);
  if (early.loader.joinable() || early.hold.loaded()) return;
  {
    std::lock_guard sizeLock(early.sizeMutex);
    early.graphNodes = -1;
    early.ending = false;
  }
  // A failed load is the run's to report when it loads the library itself; so is a thread the
  // system would not start for the early load (the run then loads the library on its own).
  try {
    // Memory short even for the library's path: the run loads it and says so.
    early.loader = std::thread([&early] {
      try {
        // The library; then, once the run has read its model, what the ordering of a graph of
        // its size needs (nothing for a small one), unless the process has an address-space limit
        // (see preparePcglssOrdering; the run then waits for the loader before it reads the model).
        if (!early.hold.openBesideProgram() || addressSpaceLimited()) return;
        int32_t graphNodes = -1;
        {
          std::unique_lock sizeLock(early.sizeMutex);
          early.sizeKnown.wait(sizeLock, [&] { return early.graphNodes >= 0 || early.ending; });
          graphNodes = early.graphNodes;
        }
        if (graphNodes >= 0) early.hold.prepareOrdering(graphNodes);
      } catch (const std::bad_alloc&) {
        early.hold.close();
      }
    });
  } catch (const std::system_error&) {
  }
  // Under an address-space limit the run waits for the load here, before its threads make their
  // heaps: loaded beside them, the library found the room taken by their reservations in some runs
  // and not in others, and a run that the solution's memory check would stop with its need was
  // stopped at the load instead, by the timing of its threads.
  if (addressSpaceLimited() && early.loader.joinable()) early.loader.join();
}

void announcePcglssModelSize(int32_t graphNodes) {
  PcglssPreload& early = preload();
  {
    std::lock_guard lock(early.sizeMutex);
    early.graphNodes = std::max(graphNodes, 0);
  }
  early.sizeKnown.notify_all();
}

void preparePcglssOrdering(int32_t graphNodes) {
  // Not under an address-space limit: METIS's copy of the C library takes the thread that loads it
  // for its first, and gives the run's thread that calls METIS a heap of its own (128 MB of address
  // space), room that the run's solution would not have.
  if (addressSpaceLimited()) return;
  library().prepareOrdering(graphNodes);
}

void endPcglssPreload() {
  PcglssPreload& early = preload();
  early.finish();
  std::lock_guard lock(early.mutex);
  if (early.loader.joinable()) early.loader.join();
  early.hold.close();
}

std::vector<int32_t> buildPcglssDofTable(bool* keepsFastMultMode) {
  const EquationDofMap& dofs = equationDofMap();
  std::span<int32_t> codes = mdbIntView(kDbLayoutGroupCodes, 0, 0);
  const bool twoDimensional = runState().dimension < 3;
  std::vector<int32_t> table;
  bool keeps = true;
  for (int32_t k = 0; k < dofs.equationsPerNode; ++k) {
    const int32_t p = dofs.variablePosition[static_cast<size_t>(k)];
    int32_t number = kNoDof;
    if (p >= 0 && static_cast<size_t>(p) < codes.size()) {
      const KeywordCode code = absInt(codes[static_cast<size_t>(p)]);
      // Counting restarts where the run of this code begins.
      int32_t rank = 0;
      while (p - rank - 1 >= 0 && absInt(codes[static_cast<size_t>(p - rank - 1)]) == code) ++rank;
      for (const DofGroup& group : kDofGroups) {
        if (code != group.code && code != group.alternate) continue;
        if (!group.keepsFastMultMode) keeps = false;
        if (group.code == kGroupRotation && twoDimensional) {
          number = 6;
        } else if (rank < group.count) {
          number = group.numbers[rank];
        }
        break;
      }
    }
    table.push_back(number);
  }
  if (keepsFastMultMode != nullptr) *keepsFastMultMode = keeps;
  return table;
}

int32_t pcglssFastMultMode(bool dofTableKeepsIt) {
  const AnalysisLayout& a = analysisLayout();
  if (runState().dimension != 3 || !dofTableKeepsIt) return 0;
  if (absInt(a.geometryFormulation) != kKwLinear) return 0;
  if (a.dynamicSwitch != -kKwOff) return 0;
  if (tiesPresent() || localNodalFrameCount() > 0) return 0;
  if (runState().solverIoMode > 1) return 0;
  if (a.dravoOption != 0 || a.leastSquaresFlag != 0 || a.strainEnrichedFlag != 0 || a.fieldActive[kFieldMagnetic] != 0)
    return 0;
  if (a.familyCount[kFamilyTetra10] > 0) return 0;
  if (!materialsAllowFastMultMode()) return 0;
  return 3;
}

int32_t iterativePreconditionerMode(bool* primal) {
  PcglssOptions& options = pcglssOptions();
  *primal = false;
  if (runControl().iterativeMethod != -kKwPcg) {
    options.explicitThreshold = 0;
    return PCGLSS_SELECT_PCG_DIAGONAL;
  }
  const bool distorted = distortedElementMark().load() != 0;
  if ((contactCouplingSwitch() != 0 && distorted) || options.explicitThreshold != 0) {
    *primal = true;
    return PCGLSS_SELECT_PCG;
  }
  return PCGLSS_SELECT_PCG_DEFAULT;
}

double pcglssMemoryLimit() {
  MemoryStatus status;
  const uint64_t bytes = memoryBudget(&status);
  // The library takes no limit of 0 or below.
  double megabytes = std::max(std::floor(static_cast<double>(bytes) / 1e6), 1.0);
  // A budget the system sets keeps a tenth for the rest of the process; one the user gives is
  // taken as given.
  if (status.source != MemoryBudgetSource::ModelLimit && status.source != MemoryBudgetSource::Environment) {
    megabytes *= 0.9;
  }
  return megabytes;
}

double pcglssMemoryNeeded() {
  const PcglssEntryPoints& entries = pcglssLibrary().entries();
  if (!pcglssLibrary().bound() || entries.pcglssMemoryNeeded == nullptr) return 0.0;
  double bytes = 0.0;
  entries.pcglssMemoryNeeded(&bytes);
  return std::isfinite(bytes) && bytes > 0.0 ? bytes : 0.0;
}

// ---- Option call-backs ----

void pcglssIterationPoll() {}

void pcglssIterationMonitor(int32_t* iterationCount, double* record) {
  if (iterationCount == nullptr || record == nullptr) return;
  if (*iterationCount > 0 && *iterationCount % 5000 == 0) {
    logFormat("Solution near singular or unstable (insufficient constraints, softening, etc): IterCounts=%d, "
              "solverErrorNorm=%g\n",
              *iterationCount, std::sqrt(record[PCGLSS_MONITOR_SQUARED_ERROR]));
  }
}

void pcglssSpeedupOptions(int32_t* reduceIO, int32_t* adaptPrecond) {
  *reduceIO = 1;
  *adaptPrecond = 0;
}

void pcglssNoopInit4() {}
void pcglssNoopInit5() {}

double pcglssMemoryLimitCallback() { return pcglssOptions().memoryLimit; }

void pcglssPreconditionerSelector(int32_t* precondSelector) {
  const PcglssOptions& options = pcglssOptions();
  if (options.preconditionerMode == PCGLSS_SELECT_DIRECT) {
    // The direct kind says so, so that the library can tell it from the iterative one.
    *precondSelector = PCGLSS_SELECT_DIRECT;
  } else if (options.preconditionerMode == 0) {
    *precondSelector = 0;
  } else if (options.preconditionerMode == PCGLSS_SELECT_PCG_DEFAULT && distortedElementMark().load() != 0) {
    *precondSelector = 1;
  } else if (options.explicitThreshold != 0) {
    *precondSelector = options.preconditionerMode;
  } else {
    *precondSelector = 1;
  }
}

void pcglssThreadCount(int32_t* activateParallelF, int32_t* threadCount) {
  const int32_t threads = runState().workerThreadSetting;
  *activateParallelF = threads > 1 ? 1 : 0;
  *threadCount = threads;
}

void pcglssPreallocationQuery() {}
void pcglssNoopData4() {}
void pcglssNoopData6() {}

void pcglssMatrixIndefinite(int32_t* flag) {
  PcglssOptions& options = pcglssOptions();
  int32_t wanted = 0;
  if (options.lastStatus != 0) {
    wanted = 1;
    options.indefiniteHold = 0;
  } else if (oversetTieCount() > 0 && oversetNodeCount() > 0) {
    wanted = 1;
  } else if (options.kind == kSolverPcglssIterative) {
    wanted = 0;
  } else {
    wanted = materialsIndefinite() ? 1 : 0;
  }
  const int32_t previous = options.indefiniteAnswer;
  int32_t answer = wanted;
  if (previous == 1 && wanted == 0) {
    if (++options.indefiniteHold < 30) {
      answer = 1;
    } else {
      options.indefiniteHold = 0;
    }
  }
  if (answer != previous) {
    logTextValue("Equation solution processing method:", answer == 1 ? "Indefinite" : "SPD Optimal");
  }
  options.indefiniteAnswer = answer;
  *flag = answer;
}

double pcglssDummyValue(double* value) {
  const double big = std::ldexp(1.0, 100);
  if (value != nullptr) *value = big;
  return big;
}

double pcglssZeroPivotValue() { return 1e-30; }
int32_t pcglssMultiplyMode() { return pcglssOptions().fastMultMode; }
int32_t pcglssNodePType() { return 0; }
int32_t pcglssMaterialCount() { return modelMaterialCount(); }
const char* pcglssJobName() { return runState().scratchBase.c_str(); }

int32_t pcglssCoupledSetCount(int32_t* count1, int32_t* count2) {
  *count1 = 0;
  *count2 = 0;
  return 0;
}
int32_t pcglssConstraintEquationCount(int32_t* count1, int32_t* count2) {
  *count1 = 0;
  *count2 = 0;
  return 0;
}
int32_t pcglssCoupledSet() { return 0; }
int32_t pcglssConstraintEquation() { return 0; }
// The library's reason of its last failure, for the message of the status it returns.
std::string& pcglssLastError() {
  static std::string text;
  return text;
}

void pcglssErrorMessage(const char* text) {
  // The library's text, cut at a bound in case it lacks its end.
  pcglssLastError() = text != nullptr ? std::string(text, ::strnlen(text, 4096)) : std::string();
}
void pcglssMessage(const char*) {}
void pcglssMaterialFrame() {}
void pcglssEigenHook1() {}
void pcglssEigenHook2() {}

void resetPcglssState() {
  unloadPcglss();
  pcglssOptions() = PcglssOptions{};
}

const char* pcglssStatusMessage(int32_t status) {
  switch (status) {
    case 1: return "Error! Solver failed to converge!\n";
    case 2: return "Error! Solver failed to factor!\n";
    case 3: return "Error! Solver found Negative diagonal of FE equations!\n";
    case 4: return "Error! Solver division by zero!\n";
    case 5: return "Error! Solver sqrt of negative number!\n";
    case 6: return "Error! Solver Insufficient memory!\n";
    case 7: return "Error! Solver Input data inconsistent!!\n";
    case 8: return "Error! Solver File error (disk full, or file creation/access denied!)!!\n";
    case 9: return "Error! Solver Matrix singular or indefinite!!\n";
    case 10: return "Error! Solver Matrix Jacobian singular!\n";
    case 11: return "Error! Solver Aborted by user!\n";
    case 12: return "Error! Solver ordering run!\n";
    case 13: return "Error! Egien solver shift too low!\n";
    case 14: return "Error! Solver job name error!\n";
    case 999: return "Error! Solver fatal error!\n";
    default: return "Warning! Solver failed!\n";
  }
}

}  // namespace vorbix
