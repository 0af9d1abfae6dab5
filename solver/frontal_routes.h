#pragma once
// The two routes on the front plan and the frontal matrix pass: the own frontal solver (kind 0,
// and the subspace iteration of eigen solutions) and SPOOLES (kinds 5 and 6), to which the
// matrix pass hands the rows of the complex system of frequency-domain stages.

#include "solver/solver_route.h"

namespace vorbix {

SolverRoute& frontalRoute();
SolverRoute& spoolesRoute();

}  // namespace vorbix
