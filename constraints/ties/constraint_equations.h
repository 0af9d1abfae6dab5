#pragma once
// Constraint equations: sum over the terms of c_j x (value v_j of node n_j) + c0 = 0, solved for
// one term, whose value becomes a dependent value of the set's master node.

#include "constraints/ties/ties.h"

namespace vorbix {

// The tie records of one constraint set (its position among the model's boundary conditions).
void buildConstraintEquation(int32_t setIndex, const cboundary_condition& set);

}  // namespace vorbix
