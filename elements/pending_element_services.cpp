// STAND-INS for routines of other parts (see pending_element_services.h): weak definitions;
// delete each one when its owner's definition lands.

#include "elements/pending_element_services.h"

#include <span>
#include <string>

#include "core/fatal.h"
#include "core/store/mdb.h"

#define VORBIX_STAND_IN __attribute__((weak))

namespace vorbix {

VORBIX_STAND_IN void updateRigidBodyMotion() {}
VORBIX_STAND_IN void assembleRigidBodies() {}
// The solver words of the multigrid library's kinds stop the run: the library is not built. The
// word in force is the record of database 221 (solver1 from the stage set-up, solver2 from the
// second iteration on).
VORBIX_STAND_IN void setupAmgSolver() {
  const std::span<int32_t> word = mdbIntView(kDb221, 0, 0);
  if (word.empty()) return;
  const KeywordCode code = absInt(word[0]);
  const char* name = code == kKwFrontal        ? "solver_frontal"
                     : code == kKwEbeIterative ? "solver_iterative"
                     : code == kKwGPU          ? "solver_gpu"
                                               : nullptr;
  if (name != nullptr) refuseCapability(std::string("multigrid solver (") + name + ")");
}
VORBIX_STAND_IN bool contactSurfacesPresent() { return false; }

}  // namespace vorbix
