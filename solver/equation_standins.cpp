// STAND-INS for routines that other areas define: the SPOOLES and multigrid routes and the
// counts of the contact and overset set-ups. They are weak, so that the owner's definition takes
// over once it is linked; delete each one when its owner's definition lands (a weak definition
// inside a static library can keep the real one from being pulled in). A route that a model
// reaches stops the run: it is not available in this build.

#include <algorithm>
#include <cstdio>

#include "core/fatal.h"
#include "core/message_sink.h"
#include "solver/solver_routes.h"

#define VORBIX_STAND_IN __attribute__((weak))

namespace vorbix {

namespace {

[[noreturn]] void routeMissing(const char* route) { refuseCapability(route); }

}  // namespace

VORBIX_STAND_IN void solveSparseAmg(int32_t, int32_t, int32_t, double*, const int32_t*) {
  routeMissing("multigrid solver");
}
VORBIX_STAND_IN void initSparseMatrix(int32_t, int64_t, int32_t) { routeMissing("SPOOLES solver"); }
VORBIX_STAND_IN void solveSparseSpooles(int32_t, int32_t, int32_t, int32_t, double*, const int32_t*) {
  routeMissing("SPOOLES solver");
}

VORBIX_STAND_IN int32_t contactElementCount() { return 0; }
VORBIX_STAND_IN int32_t contactNodeCount() { return 0; }
VORBIX_STAND_IN int32_t contactCouplingSwitch() { return 0; }
VORBIX_STAND_IN int32_t oversetTieCount() { return 0; }
VORBIX_STAND_IN int32_t oversetNodeCount() { return 0; }

}  // namespace vorbix
