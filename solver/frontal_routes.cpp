#include "solver/frontal_routes.h"

#include "solver/equation_numbering.h"
#include "solver/frontal_assembly.h"
#include "solver/frontal_solver.h"
#include "solver/spooles_driver.h"
#include "solver/subspace_eigen.h"

namespace vorbix {

namespace {

class FrontalRoute final : public SolverRoute {
 public:
  // The subspace iteration assembles its own shifted matrix.
  void assemble(const RouteSolution& s) override {
    if (s.eigen || s.stiffnessFlag == 0) return;
    int32_t badPivots = 0;
    assembleSystemMatrix(s.kind, 0.0, &badPivots);
    logPivotWarning(badPivots);
  }
  int32_t solve(const RouteSolution& s) override {
    if (s.eigen) {
      subspaceIterationEigen(s.kind);
      return 0;
    }
    frontalForwardElimination(s.rightHandSideCount, s.rightHandSide, s.equationStatus, 0);
    frontalBackSubstitution(s.rightHandSideCount, s.rightHandSide, s.equationStatus, 0);
    return 0;
  }
  void reset() override { resetFrontalState(); }
};

// The rows of the system are those of the front plan's planned equations.
class SpoolesRoute final : public SolverRoute {
 public:
  void assemble(const RouteSolution& s) override {
    if (s.stiffnessFlag == 0) return;
    const EquationNumbering& map = equationNumbering();
    int32_t badPivots = 0;
    initSparseMatrix(map.plannedEquationCount, map.estimatedEntryCount, s.kind);
    assembleSystemMatrix(s.kind, 0.0, &badPivots);
    logPivotWarning(badPivots);
  }
  int32_t solve(const RouteSolution& s) override {
    solveSparseSpooles(equationNumbering().plannedEquationCount, s.rightHandSideCount, s.stiffnessFlag, s.keepFactors,
                       s.rightHandSide, s.equationStatus);
    return 0;
  }
  void reset() override { freeSparseSolver(); }
};

}  // namespace

SolverRoute& frontalRoute() {
  static FrontalRoute route;
  return route;
}

SolverRoute& spoolesRoute() {
  static SpoolesRoute route;
  return route;
}

}  // namespace vorbix
