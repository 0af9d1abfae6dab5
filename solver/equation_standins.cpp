// STAND-INS for routines that other areas define: the counts of the contact and overset set-ups.
// They are weak, so that the owner's definition takes over once it is linked; delete each one
// when its owner's definition lands (a weak definition inside a static library can keep the real
// one from being pulled in).

#include <algorithm>
#include <cstdio>

#include "core/fatal.h"
#include "core/message_sink.h"
#include "solver/solver_routes.h"

#define VORBIX_STAND_IN __attribute__((weak))

namespace vorbix {

VORBIX_STAND_IN int32_t oversetTieCount() { return 0; }
VORBIX_STAND_IN int32_t oversetNodeCount() { return 0; }

}  // namespace vorbix
