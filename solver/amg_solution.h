#pragma once
// The multigrid route's solution (amg_solution.cpp): the nodal terms and the right-hand side go
// to the library, which solves in place; the solution goes to the solution transfer.

#include <cstdint>

namespace vorbix {

// Solves the system the element pass handed to the library for the free equations of
// rightHandSide (slot major); the solution replaces it.
void solveSparseAmg(int32_t rightHandSideCount, int32_t stiffnessFlag, int32_t keepFactors, double* rightHandSide,
                    const int32_t* equationStatus);

}  // namespace vorbix
