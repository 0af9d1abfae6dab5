#pragma once
// One route of the equation solution: a back end that solves the systems of some solver kinds
// (the own frontal solver with the subspace iteration, the PCGLSS library, SPOOLES, the
// multigrid library). The dispatch (solver_dispatch.h) reads the solver kind, takes the route
// of the kind from its table and hands it the kind with the rest of the solution; a route does
// not read the kind itself. Analysis thread only.

#include <cstdint>

namespace vorbix {

// One solution as the dispatch hands it to a route.
struct RouteSolution {
  // The solver kind (SolverKind) of the solution.
  int32_t kind = 0;
  // An eigen solution: the eigenproblem of the stage, without a right-hand side.
  bool eigen = false;
  // Columns of rightHandSide (the subspace size in eigen solutions).
  int32_t rightHandSideCount = 1;
  // Slot major, equation slot count x rightHandSideCount doubles; the solution replaces it.
  double* rightHandSide = nullptr;
  // One EquationStatus per equation slot.
  const int32_t* equationStatus = nullptr;
  // The analysis layout's stiffness flag: 0 when the matrix of the last solution still holds.
  int32_t stiffnessFlag = 0;
  // Handed to the SPOOLES and multigrid routes: keep the factors for the next solution.
  int32_t keepFactors = 0;
};

class SolverRoute {
 public:
  virtual ~SolverRoute() = default;
  // Before each element pass, for the run's current kind. The default switches the pass's
  // direct hand-over of the element matrices off: only the multigrid route takes them during
  // the pass.
  virtual void prepare(int32_t kind);
  // Assembles the system of a solution (after the right-hand side was gathered).
  virtual void assemble(const RouteSolution& solution) = 0;
  // Solves; returns 0 or the route's status.
  virtual int32_t solve(const RouteSolution& solution) = 0;
  // Back to the route's start-of-run state.
  virtual void reset() = 0;
};

// The warning of an assembly that met free pivots at or below 1e-20 (nothing when there were
// none).
void logPivotWarning(int32_t badPivots);

}  // namespace vorbix
