#pragma once
// The one entry through which every equation system and eigenproblem of a run is solved. The
// solver kind (solver_state.h) is chosen from the solver option record (database 221), the
// stage's analysis type and the eigen flag; solveEquations brings the equation numbering up to
// date, gathers the right-hand side and hands the work to the route of the kind
// (solver_route.h), taken from the run-control table (run_control_hooks.h). This is the one place that reads the kind: the routes
// get it with their work.
//
// All of this runs on the analysis thread.

#include <cstdint>

#include "solver/solver_route.h"
#include "solver/solver_state.h"

namespace vorbix {

// Sets the solver kind from database 221 (index 0, version 0; a missing record means frontal),
// the stage's analysis type and the eigen flag.
void selectSolverKind();

// Solves the current system. mode: SolutionMode; factor scales the reported solution norm in
// modes 1 and 2; keepFactors is handed to the SPOOLES and multigrid routes. Returns 0, or the
// status of the PCGLSS route.
int32_t solveEquations(int32_t mode, double factor, int32_t keepFactors);

// Fills the first column of the right-hand-side array (equation slot count x count doubles)
// from the nodal loads (database 260), zero at fixed and constrained equations.
void gatherRightHandSide(double* rightHandSide);

// Puts the solver kind, the equation numbering and every route back to their start values
// (every run starts from them).
void resetEquationSolvers();
// The element pass's set-up before its element loop: the route of the current kind prepares for
// it (installSolverHooks puts it in the element pass's solver hooks).
void prepareRouteForElementPass();

// The route that solves the systems of a kind: its route in the run-control table
// (run_control_hooks.h); the multigrid route for a kind outside the table.
SolverRoute& solverRoute(int32_t kind);

// The end of a solution sequence: deletes the solver scratch files (solver_scratch_files.h),
// releases the PCGLSS library's factorisation and files when the current kind is above the
// multigrid one, and puts the frontal state and the equation numbering back to their start.
void closeSolverFiles();

}  // namespace vorbix
