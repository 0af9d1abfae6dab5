#pragma once
// Solver kinds and the one entry through which every equation system and eigenproblem of a run
// is solved. The kind is chosen from the solver option record (database 221), the stage's
// analysis type and the eigen flag; solveEquations brings the equation numbering up to date,
// gathers the right-hand side and hands the work to the route of the kind (solver_route.h),
// taken from the table of routes here. This is the one place that reads the kind: the routes
// get it with their work.
//
// All of this runs on the analysis thread.

#include <cstdint>

#include "solver/solver_route.h"

namespace vorbix {

// SolverKind codes.
enum SolverKind : int32_t {
  kSolverFrontal = 0,          // own frontal solver, subspace iteration for eigenproblems
  kSolverAmg = 1,              // multigrid library ("solver_frontal")
  kSolverPcglssIterative = 2,  // PCGLSS sparse iterative
  kSolverPcglssDirect = 3,     // PCGLSS sparse direct (the default)
  kSolverPcglssEigen = 4,      // PCGLSS Lanczos eigen solution
  kSolverSpoolesComplex = 5,   // SPOOLES, complex entries (frequency domain)
  kSolverSpoolesIterative = 6, // never chosen
  kSolverAmgElementByElement = 7,
  kSolverAmgGpu = 8,
};
inline constexpr int32_t kSolverKindCount = 9;

// Solution modes of one solveEquations call.
enum SolutionMode : int32_t {
  kSolutionCorrection = 0,        // add the solution to the current values
  kSolutionArcLengthCorrection = 1,
  kSolutionArcLengthReference = 2,
};

// Process-wide solver state. The eigen flag itself is eigenSolutionFlag() of the equation
// layout (element validation clears it); the buckling-stiffened flag and the iterative settings
// of the model are published by the stage driver in runControl().
struct SolverState {
  int32_t kind = kSolverFrontal;
  // Set by the eigen step: 1 when the model asks for subspace iteration.
  int32_t subspaceFlag = 0;
  // noModes of the eigen settings, at least 1; back to 1 after each eigen solution.
  int32_t requestedModeCount = 1;
  // Columns of the right-hand-side array of the running call.
  int32_t rightHandSideCount = 1;
  // Right-hand-side array of the running call: slot major (all columns of slot 0, then slot
  // 1, ...), equation slot count x rightHandSideCount doubles; null between calls.
  double* rightHandSide = nullptr;
  int32_t solutionMode = kSolutionCorrection;
  // Norm of the last mode-1 or mode-2 solution, times the caller's factor.
  double solutionNorm = 0.0;
  // The largest front width of the last solution (0 until the first solution).
  int32_t solvedMarker = 0;
};
SolverState& solverState();
int32_t& solverKind();
// The eigen request as the eigen step sets it (the fields above).
int32_t& requestedModeCount();
int32_t& subspaceIterationFlag();
// Back to the start values (the start of every run).
void resetSolverState();

// Database 221 record of the stage driver: the negated keyword of a model solver word
// ("solver_direct" direct, "solver_sparse_iterative" iterative, "solver_frontal" frontal,
// "solver_iterative" ebe_iterative, "solver_gpu" GPU; compared without regard to case; a
// null, empty or unknown word gives direct).
int32_t solverWordKeyword(const wchar_t* word);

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
// (every run starts from them), and hands the element pass its set-up before each pass: the
// route of the current kind prepares for it.
void resetEquationSolvers();

// The route that solves the systems of a kind: the frontal route (0), the multigrid route (1, 7,
// 8 and kinds outside the table), the PCGLSS route (2, 3, 4) and the SPOOLES route (5, 6), or
// the route installed in their place.
SolverRoute& solverRoute(int32_t kind);
// Puts a route in the place of the built-in route of a kind (tests); null puts the built-in one
// back. The route must outlive its installation.
void installSolverRoute(int32_t kind, SolverRoute* route);

// The end of a solution sequence: releaseSolverFiles (solver_scratch_files.h) for the current
// kind.
void closeSolverFiles();

}  // namespace vorbix
