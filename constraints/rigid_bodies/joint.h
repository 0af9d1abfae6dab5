#pragma once
// Joints between two rigid bodies. Each joint kind implements FEJoint; the process-wide joint
// vector holds the joints created from the bc_rigidbody_joint sets, in set order.

#include <cstdint>
#include <memory>
#include <vector>

namespace vorbix {

struct cboundary_condition;

class FEJoint {
 public:
  virtual ~FEJoint() = default;
  // False when the joint's data contradict each other (logged).
  virtual bool initialize() = 0;
  // Step start: whether the joint is active and the load factor of its set at the step end.
  virtual void applyLoadFactor(bool active, double factor) = 0;
  // End of an accepted step: the multipliers become the committed ones.
  virtual void commitState() = 0;
  // Residual (12: translation and rotation of A, then of B) and stiffness (12 x 12, row-major)
  // of one block of the joint, added to out.
  virtual void computeResidual(int32_t block, double* out) = 0;
  virtual void computeStiffness(int32_t block, double* out) = 0;
  // Augmented-Lagrangian update of the multipliers; true when the joint has converged.
  virtual bool updateConstraint(int32_t block) = 0;
  virtual int32_t blockCount() const { return 1; }

  int32_t bodyA = -1;
  int32_t bodyB = -1;
  const cboundary_condition* set = nullptr;
};

std::vector<std::unique_ptr<FEJoint>>& rigidJoints();

// The joint blocks of the iteration, the joint entries starting at firstEntry of 226.
void assembleRigidJoints(int32_t firstEntry);
// Step start of the joints (load factors).
void startRigidJointStep();
void commitRigidJoints();

}  // namespace vorbix
