#include "solver/run_control_hooks.h"

#include "constraints/contact/common/contact_removal.h"
#include "elements/pass/element_failure.h"
#include "elements/pass/element_pass.h"
#include "solver/amg_solution.h"
#include "solver/frontal_routes.h"
#include "solver/pcglss_solution.h"

namespace vorbix {

RunControlHooks& runControlHooks() {
  static RunControlHooks hooks = {
      allocateElementMatrixStores,
      freeElementMatrixStores,
      releaseElementPassAccumulators,
      ElementProc,
      computeNodalErrorIndicator,
      processElementFailure,
      removeContactElements,
      {&frontalRoute(), &amgRoute(), &pcglssRoute(), &pcglssRoute(), &pcglssRoute(), &spoolesRoute(), &spoolesRoute(),
       &amgRoute(), &amgRoute()},
  };
  return hooks;
}

}  // namespace vorbix
