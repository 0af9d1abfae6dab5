// STAND-INS for routines that other areas define: the frontal, subspace, SPOOLES and multigrid
// routes, the PCGLSS eigen results and the counts of the contact, overset and local-frame
// set-ups. They are weak, so that the owner's definition takes over once it is linked; delete
// each one when its owner's definition lands (a weak definition inside a static library can keep
// the real one from being pulled in). A route that a model reaches stops the run: it is not
// available in this build.

#include <cstdio>

#include "core/fatal.h"
#include "core/job_path.h"
#include "core/message_sink.h"
#include "solver/equation_numbering.h"
#include "solver/solver_routes.h"

#define VORBIX_STAND_IN __attribute__((weak))

namespace vorbix {

namespace {

[[noreturn]] void routeMissing(const char* route) { refuseCapability(route); }

}  // namespace

// Marks the last appearances (what the plan does for every kind) and plans no front.
VORBIX_STAND_IN void planFrontalSolution(int32_t slotCount, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t*,
                                         int32_t* largestFrontWidth, int32_t* plannedEquationCount) {
  markLastAppearances();
  *largestFrontWidth = 0;
  *plannedEquationCount = slotCount;
}
VORBIX_STAND_IN void assembleSystemMatrix(double, int32_t*) { routeMissing("frontal solver"); }
VORBIX_STAND_IN void frontalForwardElimination(int32_t, double*, const int32_t*, int32_t) {
  routeMissing("frontal solver");
}
VORBIX_STAND_IN void frontalBackSubstitution(int32_t, double*, const int32_t*, int32_t) {
  routeMissing("frontal solver");
}
VORBIX_STAND_IN void subspaceIterationEigen() { routeMissing("subspace-iteration eigen solver"); }
VORBIX_STAND_IN void solveSparseAmg(int32_t, int32_t, int32_t, double*, const int32_t*) {
  routeMissing("multigrid solver");
}
VORBIX_STAND_IN void initSparseMatrix(int32_t, int64_t, int32_t) { routeMissing("SPOOLES solver"); }
VORBIX_STAND_IN void solveSparseSpooles(int32_t, int32_t, int32_t, int32_t, double*, const int32_t*) {
  routeMissing("SPOOLES solver");
}

// Removes the eigen files the library left; the eigen results are not read yet.
VORBIX_STAND_IN void readEigenResults() {
  std::remove(makeJobPathNarrow(".evl").c_str());
  std::remove(makeJobPathNarrow(".evc").c_str());
}

VORBIX_STAND_IN int32_t contactElementCount() { return 0; }
VORBIX_STAND_IN int32_t contactNodeCount() { return 0; }
VORBIX_STAND_IN int32_t contactCouplingSwitch() { return 0; }
VORBIX_STAND_IN int32_t oversetTieCount() { return 0; }
VORBIX_STAND_IN int32_t oversetNodeCount() { return 0; }

}  // namespace vorbix
