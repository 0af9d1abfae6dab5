#include "analysis_data/mesh_geometry_check.h"

#include <atomic>

#include "core/fatal.h"
#include "core/message_sink.h"

namespace vorbix {

namespace {

std::atomic<MeshGeometryCheck>& installedCheck() {
  static std::atomic<MeshGeometryCheck> check{nullptr};
  return check;
}

}  // namespace

void setMeshGeometryCheck(MeshGeometryCheck check) { installedCheck().store(check); }

void checkMeshElementGeometry() {
  const MeshGeometryCheck check = installedCheck().load();
  if (check == nullptr) {
    logMessage("Error! checkMeshElementGeometry: no mesh geometry check is registered.\n");
    fatalExit(99);
  }
  check();
}

}  // namespace vorbix
