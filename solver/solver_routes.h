#pragma once
// Routines of the other solution routes and of the neighbouring subsystems that the solver
// dispatch, the equation numbering and the PCGLSS route call. Each is defined by its own area:
// the frontal solver (frontal_assembly.cpp, frontal_solver.cpp), the subspace iteration
// (subspace_eigen.cpp), the multigrid route (amg_driver.cpp, amg_solution.cpp), the SPOOLES route
// (spooles_driver.cpp), the solution transfer (solution_transfer.cpp), the contact counts
// (constraints/contact/) and the overset counts (constraints/ties/overset.cpp).

#include <cstdint>

namespace vorbix {

// Own frontal solver (frontal_solver.h) and subspace iteration (subspace_eigen.h). The passes
// take their sizes from the equation numbering; countOnly 1 is the Sturm check's pass.
void planFrontalSolution(int32_t slotCount, int32_t pastLastNode, int32_t elementCount, int32_t maxNodesPerElement,
                         int32_t equationsPerNode, int32_t maxElementEquations, int32_t* elementNodeTable,
                         int32_t* largestFrontWidth, int32_t* plannedEquationCount);
void assembleSystemMatrix(double shift, int32_t* badPivotCount, int32_t countOnly = 0);
void frontalForwardElimination(int32_t rightHandSideCount, double* rightHandSide, const int32_t* equationStatus,
                               int32_t subspaceIteration);
void frontalBackSubstitution(int32_t rightHandSideCount, double* solution, const int32_t* equationStatus,
                             int32_t subspaceIteration);
void subspaceIterationEigen();

// Multigrid library route (kinds 1, 7, 8). installAmgRoute hands the route's set-up to the
// element pass; resetAmgRoute brings the route to its start-of-run state.
void installAmgRoute();
void resetAmgRoute();
void solveSparseAmg(int32_t rightHandSideCount, int32_t stiffnessFlag, int32_t keepFactors, double* rightHandSide,
                    const int32_t* equationStatus);

// SPOOLES route (kinds 5, 6).
void initSparseMatrix(int32_t rows, int64_t estimatedEntries, int32_t kind);
void solveSparseSpooles(int32_t rows, int32_t rightHandSideCount, int32_t stiffnessFlag, int32_t keepFactors,
                        double* rightHandSide, const int32_t* equationStatus);

// Solution transfer: writes a solution by equation slot into the nodal values; returns the
// solution mode.
int32_t applySolutionIncrement(const double* solution);

// Counts of the contact, overset and local-frame set-ups.
int32_t contactElementCount();
int32_t contactNodeCount();
int32_t contactCouplingSwitch();
int32_t oversetTieCount();
int32_t oversetNodeCount();

}  // namespace vorbix
