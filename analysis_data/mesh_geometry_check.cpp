#include "analysis_data/mesh_geometry_check.h"

#include "analysis_data/element_hooks.h"
#include "core/fatal.h"
#include "core/message_sink.h"

namespace vorbix {

ElementHooks& elementHooks() {
  static ElementHooks hooks;
  return hooks;
}

void checkMeshElementGeometry() {
  const auto check = elementHooks().checkMeshGeometry;
  if (check == nullptr) {
    logMessage("Error! checkMeshElementGeometry: no mesh geometry check is registered.\n");
    fatalExit(99);
  }
  check();
}

}  // namespace vorbix
