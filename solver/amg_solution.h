#pragma once
// The multigrid route's solution (amg_solution.cpp): the nodal terms and the right-hand side go
// to the library, which solves in place; the solution goes to the solution transfer.

#include <cstdint>

#include "solver/solver_route.h"

namespace vorbix {

// Solves the system the element pass handed to the library for the free equations of
// rightHandSide (slot major); the solution replaces it. kind: the solver kind of the solution.
void solveSparseAmg(int32_t kind, int32_t rightHandSideCount, int32_t stiffnessFlag, int32_t keepFactors,
                    double* rightHandSide, const int32_t* equationStatus);

// The multigrid route (kinds 1, 7 and 8, and the kinds without a route of their own): the
// element pass hands the element matrices to the library (setupAmgRoute), the solution adds the
// nodal terms and solves.
SolverRoute& amgRoute();

}  // namespace vorbix
