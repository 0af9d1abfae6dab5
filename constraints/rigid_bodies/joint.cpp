#include "constraints/rigid_bodies/joint.h"

namespace vorbix {

std::vector<std::unique_ptr<FEJoint>>& rigidJoints() {
  static std::vector<std::unique_ptr<FEJoint>> joints;
  return joints;
}

void assembleRigidJoints(int32_t /*firstEntry*/) {}
void startRigidJointStep() {}
void commitRigidJoints() {
  for (const auto& joint : rigidJoints()) joint->commitState();
}

}  // namespace vorbix
