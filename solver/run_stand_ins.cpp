// STAND-INS for routines of other parts (see run_stand_ins.h). Each is a weak definition; delete
// each one when its owner's definition lands. One that a model reaches only by using its part
// stops the run (that part is not available in this build); the others do what holds without
// the part: nothing.

#include "solver/run_stand_ins.h"

#include "analysis_data/analysis_layout.h"
#include "core/fatal.h"

#define VORBIX_STAND_IN __attribute__((weak))

namespace vorbix {

VORBIX_STAND_IN void applyRadiationExchange() {}
VORBIX_STAND_IN void closeRadiationFiles() {}
VORBIX_STAND_IN void commitMaterialFlags(cfeamodel*) {}
VORBIX_STAND_IN void remeshAle(int32_t, int32_t*) { refuseCapability(kAleRemeshing); }


VORBIX_STAND_IN void ContactProc(bool) {}
VORBIX_STAND_IN void removeContactElements() {}
VORBIX_STAND_IN void updateActiveTies() {}
VORBIX_STAND_IN void applyTieConstraints(int32_t) {}
VORBIX_STAND_IN void buildTieEquationMap(int32_t, int32_t, int32_t, int32_t) {}
VORBIX_STAND_IN void clearTieDatabases() {}
VORBIX_STAND_IN void writeRigidBodyRecords() {}
VORBIX_STAND_IN void freeRigidBodies() {}
VORBIX_STAND_IN void beginRigidBodyStep(int32_t*) {}
VORBIX_STAND_IN void commitRigidJoints() {}
VORBIX_STAND_IN int32_t& mlsRenewalCount() {
  static int32_t count = 0;
  return count;
}

}  // namespace vorbix
