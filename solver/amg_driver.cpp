// The multigrid route (solver kinds 1, 7 and 8), its set-up: the library is loaded beside the
// program at the first set-up that needs it and stays loaded; the element matrices go into it
// while the element pass runs (amg_solution.cpp solves).

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/equation_layout.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/parallel/progress.h"
#include "core/run_state.h"
#include "core/spin_lock.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "elements/worker/packed_matrix.h"
#include "solver/amg_driver.h"
#include "solver/equation_numbering.h"
#include "solver/equation_plan.h"
#include "solver/run_control_state.h"
#include "solver/solver_state.h"
#include "solver/spooles_driver.h"

namespace vorbix {

namespace {

constexpr int32_t kIterationLimit = 50000;



AmgLibrary& library() { return amgLibrary(); }

bool& setupLineWritten() {
  static bool written = false;
  return written;
}

std::string programDirectory() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  const std::string path(buffer, static_cast<std::size_t>(length));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

template <typename Fn>
bool lookUp(void* handle, const char* name, Fn& target) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) return false;
  target = reinterpret_cast<Fn>(symbol);
  return true;
}

// 1 when the library is loaded (also before), 0 when not. A negative code asks for the
// graphics-processor library, which this build does not have.
int32_t loadAmgLibrary(int32_t code) {
  AmgLibrary& lib = library();
  if (lib.handle != nullptr) return 1;
  const char* file = code >= 0 ? "libhypresol.so" : "libhyprecuda.so";
  const std::string directory = programDirectory();
  void* handle = directory.empty() ? nullptr : ::dlopen((directory + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    writeLogOnly("Could not load AMG DLL\n");
    return 0;
  }
  AmgLibrary bound;
  bound.handle = handle;
  if (!lookUp(handle, "hypresol_init", bound.init) || !lookUp(handle, "hypreij", bound.ij) ||
      !lookUp(handle, "hypreij_add", bound.ijAdd) || !lookUp(handle, "hypreij_add_matrix", bound.addMatrix) ||
      !lookUp(handle, "hypreij_set_coord", bound.setCoord) || !lookUp(handle, "hypre_solve", bound.solve) ||
      !lookUp(handle, "hypresol_feature", bound.feature) || !lookUp(handle, "hypresol_finish", bound.finish)) {
    writeLogOnly("Could not get the address of initFuncPtrs in dll!\n");
    ::dlclose(handle);
    return 0;
  }
  lib = bound;
  return 1;
}

bool amgKind(int32_t kind) { return kind == kSolverAmg || kind == kSolverAmgElementByElement || kind == kSolverAmgGpu; }

int32_t solverCode(int32_t kind) {
  const int32_t method = runControl().iterativeMethod;
  const std::string word = method != 0 ? nameOfCode(absInt(method)) : "";
  if (kind == kSolverAmgGpu) return -11;
  const bool gpu = kind == kSolverAmgElementByElement;
  if (word == "pcg_parasails") return gpu ? -2 : HYPRESOL_PCG_PARASAILS;
  if (word == "pcg_fsai") return gpu ? -3 : HYPRESOL_PCG_FSAI;
  if (word == "pcg_mgr") return gpu ? -4 : HYPRESOL_MGR;
  if (word == "gmres") return gpu ? -5 : HYPRESOL_PCG_AMG;
  return gpu ? -1 : HYPRESOL_PCG_AMG;
}

// The element's full square matrix, lower triangle by equation slot; a constrained row is 1 on
// its own diagonal.
void addElementMatrixToAmg(int32_t element, const double* matrix, int32_t order) {
  const EquationNumbering& map = equationNumbering();
  const int32_t perNode = equationDofMap().equationsPerNode;
  // The element's equations: those of its tie list when it has one (the matrix was condensed onto
  // the masters of its tied nodes), else those of its own nodes.
  const std::span<const int32_t> nodes = elementEquationNodes(element, modelHasTies());
  if (nodes.empty() || perNode <= 0) return;
  const int32_t count = static_cast<int32_t>(nodes.size());
  const int32_t n = count * perNode;
  if (n != order) {
    logFormat("Error! The matrix of element %d has order %d, its equations number %d\n", element, order, n);
    fatalExit(0);
  }
  std::vector<int32_t> slots(static_cast<std::size_t>(n));
  std::vector<bool> free(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < count; ++i) {
    const int32_t node = absInt(nodes[static_cast<std::size_t>(i)]);
    for (int32_t k = 0; k < perNode; ++k) {
      const int32_t j = i * perNode + k;
      const int64_t slot = static_cast<int64_t>(node - map.firstNode) * perNode + k;
      slots[static_cast<std::size_t>(j)] = static_cast<int32_t>(slot);
      free[static_cast<std::size_t>(j)] = map.slotFree(slot);
    }
  }
  std::vector<int32_t> rows(static_cast<std::size_t>(n));
  std::vector<int32_t> counts(static_cast<std::size_t>(n), 0);
  std::vector<int32_t> columns;
  std::vector<double> values;
  for (int32_t j = 0; j < n; ++j) {
    const int32_t e = slots[static_cast<std::size_t>(j)];
    if (!free[static_cast<std::size_t>(j)]) {
      rows[static_cast<std::size_t>(j)] = ~e;
      counts[static_cast<std::size_t>(j)] = 1;
      columns.push_back(e);
      values.push_back(1.0);
      continue;
    }
    rows[static_cast<std::size_t>(j)] = e;
    for (int32_t m = 0; m < n; ++m) {
      const double v = matrix[static_cast<std::size_t>(j) * static_cast<std::size_t>(n) + m];
      if (v == 0.0 || !free[static_cast<std::size_t>(m)] || slots[static_cast<std::size_t>(m)] > e) continue;
      columns.push_back(slots[static_cast<std::size_t>(m)]);
      values.push_back(v);
      ++counts[static_cast<std::size_t>(j)];
    }
  }
  SpinGuard guard(sharedLock());
  library().addMatrix(n, rows.data(), counts.data(), columns.data(), values.data());
}

}  // namespace

void setupAmgRoute(int32_t kind) {
  EquationDofMap& dofs = equationDofMap();
  if (!amgKind(kind)) {
    dofs.directAmgAssembly = 0;
    solverHooks().directAmgAssembly.store(nullptr);
    return;
  }
  dofs.directAmgAssembly = 1;
  const int32_t code = solverCode(kind);
  const double tolerance = amgTolerance();
  // The element pass assembles straight into the library by the equation status: supports that
  // changed since the last solution (a released contact, a part of the unknowns held or freed)
  // are numbered before it, not after it at the solution.
  if (frontalPlanState() == kPlanNone || dofs.renumberFlag != 0) preFront(kind);
  const EquationNumbering& map = equationNumbering();
  const int32_t equations = (map.pastLastNode - map.firstNode) * dofs.equationsPerNode;
  if (!setupLineWritten()) {
    setupLineWritten() = true;
    logFormat("AMG solve total eqs = %d, solver = %s%d, max iter= %d, tol=%g\n", equations,
              code > 0 ? "AMG" : "GPU-AMG", code, kIterationLimit, tolerance);
  }
  if (library().handle == nullptr) {
    const char* text = nullptr;
    if (loadAmgLibrary(code) == 0) {
      text = "Error: Requred AMG DLL not installed! Please use a different solver!\n";
    } else if (kind != kSolverAmg) {
      int32_t gpu = 0;
      library().feature(&gpu);
      if (gpu == 0) {
        text = "Error: missing GPU DLL! Please use a different solver or contact support for GPU solver support!\n";
      }
    }
    if (text != nullptr) {
      logMessage(text);
      fatalExit(0);
    }
  }
  library().init(equations, runState().dimension, code, kIterationLimit, std::max(runState().workerThreadSetting, 1),
                 tolerance);
  solverHooks().directAmgAssembly.store(&addElementMatrixToAmg);
}

double amgTolerance() {
  const double norm = runControl().iterativeTolerance;
  if (norm > 0.0) return norm;
  return analysisLayout().switchOn(kGroupVorticity) != 0 ? 1e-5 : 1e-6;
}

AmgLibrary& amgLibrary() {
  static AmgLibrary binding;
  return binding;
}

void resetAmgRoute() {
  setupLineWritten() = false;
  solverHooks().directAmgAssembly.store(nullptr);
  equationDofMap().directAmgAssembly = 0;
}

}  // namespace vorbix
