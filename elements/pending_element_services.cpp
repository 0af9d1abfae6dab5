// STAND-INS for routines of other parts (see pending_element_services.h): weak definitions;
// delete each one when its owner's definition lands.

#include "elements/pending_element_services.h"

#define VORBIX_STAND_IN __attribute__((weak))

namespace vorbix {

VORBIX_STAND_IN void updateRigidBodyMotion() {}
VORBIX_STAND_IN void assembleRigidBodies() {}

}  // namespace vorbix
