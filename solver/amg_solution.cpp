// The multigrid route's solution: the nodal stiffness terms and the right-hand side go to the
// library, which solves in place; the solution goes to the solution transfer.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/equation_layout.h"
#include "constraints/contact/common/contact.h"
#include "constraints/contact/pass/contact_pass.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/parallel/progress.h"
#include "core/store/mdb.h"
#include "solver/amg_driver.h"
#include "solver/amg_solution.h"
#include "solver/equation_numbering.h"
#include "solver/solution_transfer.h"
#include "solver/solver_state.h"
#include "solver/spooles_driver.h"

namespace vorbix {

namespace {

AmgLibrary& library() { return amgLibrary(); }

// The nodal diagonal additions and the contact couplings between a node's velocity components
// (one entry each: the library mirrors an off-diagonal entry).
void addNodalDiagonalsToAmg() {
  // Gathers every entry for all nodes and hands them over in one addMatrix call, each as a row
  // with count 1, so one slot may appear in several rows.
  const EquationNumbering& map = equationNumbering();
  const EquationDofMap& dofs = equationDofMap();
  const int32_t perNode = dofs.equationsPerNode;
  std::vector<int32_t> rows;
  std::vector<int32_t> columns;
  std::vector<double> values;
  ContactCoupling couplings[3];
  // Nodes below firstNode or without a diagonal record are skipped. slot = (node - firstNode) *
  // perNode + k; for example, node 12, firstNode 10, 3 per node and k 1 give slot 7.
  for (int32_t node = 0; node <= analysisLayout().highestNode; ++node) {
    const std::span<const double> record = mdbRealView(kDbNodeDiagonal, node, 0);
    if (record.empty() || node < map.firstNode) continue;
    const int64_t first = static_cast<int64_t>(node - map.firstNode) * perNode;
    for (int32_t k = 0; k < perNode; ++k) {
      const int64_t slot = first + k;
      // variablePosition maps equation k to its place in the node's record. A negative or
      // out-of-range place, or a slot that is not free, adds nothing.
      const int32_t p = dofs.variablePosition[static_cast<std::size_t>(k)];
      if (!map.slotFree(slot) || p < 0 || static_cast<std::size_t>(p) >= record.size()) continue;
      rows.push_back(static_cast<int32_t>(slot));
      columns.push_back(static_cast<int32_t>(slot));
      values.push_back(record[static_cast<std::size_t>(p)]);
    }
    // At most three couplings per node, each entered once at row b and column a, both slots of
    // this node.
    const int32_t couplingCount = contactCouplings(node, record, couplings);
    for (int32_t c = 0; c < couplingCount; ++c) {
      const int64_t a = first + couplings[c].first;
      const int64_t b = first + couplings[c].second;
      if (!map.slotFree(a) || !map.slotFree(b)) continue;
      rows.push_back(static_cast<int32_t>(b));
      columns.push_back(static_cast<int32_t>(a));
      values.push_back(couplings[c].value);
    }
  }
  const std::vector<int32_t> counts(rows.size(), 1);
  library().addMatrix(static_cast<int32_t>(rows.size()), rows.data(), counts.data(), columns.data(), values.data());
}

// Solves in place: rows lists 0 to n-1, so work holds the right-hand side on entry and the
// solution on return. finish runs after every solve, and the sparse solver is freed unless
// keepFactors is set.
int32_t solveAmg(double* work, int32_t n, int32_t keepFactors) {
  std::vector<int32_t> rows(static_cast<std::size_t>(std::max(n, 0)));
  for (int32_t i = 0; i < n; ++i) rows[static_cast<std::size_t>(i)] = i;
  const auto start = std::chrono::steady_clock::now();
  int32_t bad = 0;
  int32_t iterations = 0;
  double reached = 0.0;
  const int32_t status = library().solve(n, rows.data(), work, &bad, &iterations, &reached);
  library().finish();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (keepFactors == 0) freeSparseSolver();
  char line[160];
  // The iteration count is shown only when the library reports at least one.
  if (iterations >= 1) {
    std::snprintf(line, sizeof line, "Solver iter=%d tol=%g bad_diag=%d time=%g sec ", iterations, reached, bad,
                  seconds);
  } else {
    std::snprintf(line, sizeof line, "Solver tol=%g bad_diag=%d time=%g sec ", reached, bad, seconds);
  }
  writeLogOnly(line);
  // A solution that did not reach the tolerance is no solution: taking it would give a wrong
  // answer (a singular system stops the library's iteration at once).
  const double tolerance = amgTolerance();
  if (status < 0) {
    logFormat("\nError! The multigrid solver library failed to solve the system of %d equations (result %d).\n", n,
              status);
    endRunForFault();
  }
  // Written as !(reached <= tolerance) so that a NaN residual also ends the run.
  if (!(reached <= tolerance)) {
    logFormat("\nError! The multigrid solver stopped after %d iteration%s at the relative residual %g, above its "
              "tolerance %g: the system is singular (a part free to move or without stiffness: check the supports and "
              "materials) or beyond this solver; the direct solver (solver_direct) tells which.\n",
              iterations, iterations == 1 ? "" : "s", reached, tolerance);
    endRunForFault();
  }
  return 0;
}

}  // namespace

// The two unnamed parameters are not read. rightHandSide and equationStatus must hold at least
// slots entries.
void solveSparseAmg(int32_t kind, int32_t, int32_t, int32_t keepFactors, double* rightHandSide,
                    const int32_t* equationStatus) {
  const EquationNumbering& map = equationNumbering();
  const int32_t perNode = equationDofMap().equationsPerNode;
  // Without a loaded library, the run ends before anything is handed over.
  if (library().handle == nullptr) {
    logMessage("Error: Requred AMG DLL not installed! Please use a different solver!\n");
    fatalExit(0);
  }
  // 1.
  const int32_t highest = mdbLastIndex(kDbNode, nullptr, 0);
  // range covers the slots of nodes 0 to highest, and slots caps it at slotCount, with a negative
  // slotCount counting as 0.
  const std::size_t range = static_cast<std::size_t>(std::max(highest + 1, 0)) * static_cast<std::size_t>(perNode);
  const std::size_t slots = std::min(range, static_cast<std::size_t>(std::max(map.slotCount, 0)));
  // 2.
  addNodalDiagonalsToAmg();
  // 3.
  const int32_t n = std::max((highest + 1 - map.firstNode) * perNode, 0);
  // n counts the slots from firstNode to the highest node; for example, highest 99, firstNode 0
  // and 4 per node give 400. work holds at least one element, so data() stays valid when n is 0,
  // and only free slots take the right-hand side.
  std::vector<double> work(std::max<std::size_t>(static_cast<std::size_t>(n), 1), 0.0);
  for (std::size_t s = 0; s < slots && s < static_cast<std::size_t>(n); ++s)
    if (equationStatus[s] == kSlotFree) work[s] = rightHandSide[s];
  // 4., 5.
  beginProgressLabel(kind == kSolverAmg ? "AMG Solve" : kind == kSolverAmgElementByElement ? "AMGX Solve" : "GPU Direct",
                     map.elementCount);
  // After the solve, each free slot below n takes its solution, every other slot below slots
  // becomes 0, and the increment is then applied from rightHandSide.
  solveAmg(work.data(), n, keepFactors);
  endProgress();
  // 6.
  for (std::size_t s = 0; s < slots; ++s)
    rightHandSide[s] = equationStatus[s] == kSlotFree && s < static_cast<std::size_t>(n) ? work[s] : 0.0;
  // 7.
  applySolutionIncrement(rightHandSide);
}

namespace {

// Nothing to assemble at the solution: the element pass handed the element matrices over.
class AmgRoute final : public SolverRoute {
 public:
  void prepare(int32_t kind) override { setupAmgRoute(kind); }
  // Nothing is assembled here: the element matrices reached the library during the element pass,
  // and the nodal terms are added in solve.
  void assemble(const RouteSolution&) override {}
  // Always returns 0, because failures end the run inside solveSparseAmg.
  int32_t solve(const RouteSolution& s) override {
    solveSparseAmg(s.kind, s.rightHandSideCount, s.stiffnessFlag, s.keepFactors, s.rightHandSide, s.equationStatus);
    return 0;
  }
  void reset() override { resetAmgRoute(); }
};

}  // namespace

// One route object for the process, created on first use.
SolverRoute& amgRoute() {
  static AmgRoute route;
  return route;
}

}  // namespace vorbix
