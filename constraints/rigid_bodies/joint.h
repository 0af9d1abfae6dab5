#pragma once
// Joints between two rigid bodies, each the object of one bc_rigidbody_joint set, held in one
// process-wide joint vector (the n-th joint created in a run is entry n). Every kind enforces its
// constraint by an augmented Lagrangian: a penalty force eps x the translational violation g and
// a penalty moment ups x the rotational violation xi on top of multipliers lamF, lamM that are
// raised between Newton iterations until the violation is within tolerance.
//
// Generalised coordinates of a joint, 12 in this order: body A translation, body A rotation,
// body B translation, body B rotation (the unknowns of the two master nodes). Every 12-vector
// and row-major 12 x 12 matrix below uses that order.

#include <cstdint>
#include <memory>
#include <vector>

#include "constraints/rigid_bodies/quaternion.h"

namespace vorbix {

struct cboundary_condition;
struct RigidBody;

enum JointKind : int32_t { kJointSpherical = 0, kJointRevolute = 1, kJointCylindrical = 2, kJointPrismatic = 3 };

class FEJoint {
 public:
  virtual ~FEJoint() = default;
  // Once, after creation has set the members: binds the bodies, clears force, moment and
  // multipliers, sets the arms. False when the prescribed modes contradict each other (logged).
  virtual bool initialize() = 0;
  // Step start: the step's prescribed values (factor x the set's values), the gap measures
  // cleared and the multipliers of the last accepted step restored. active is not used.
  virtual void applyLoadFactor(bool active, double factor) = 0;
  virtual void commitState() = 0;
  // The internal-force vector (-F, -(zA x F) - M, F, zB x F + M) added to out (12); the joint's
  // loads go to the bodies' force and moment sums.
  virtual void computeResidual(int32_t block, double* out) = 0;
  // Its derivative with respect to the 12 coordinate increments, added to out (12 x 12).
  virtual void computeStiffness(int32_t block, double* out) = 0;
  // One augmented-Lagrangian test and update; true when no further augmentation is needed.
  virtual bool updateConstraint(int32_t block) = 0;

  int32_t setIndex = 0;
  int32_t kind = kJointSpherical;
  int32_t blockCount = 1;
  int32_t bodyA = -1;
  int32_t bodyB = -1;
  double gap[2] = {};
  Vector3 point[2] = {};
  Vector3 ez{0, 0, 1}, ex{1, 0, 0}, ey{0, 1, 0};
  Vector3 bodyAxesA[3] = {};  // e_z, e_x, e_y in body A's reference orientation
  Vector3 bodyAxesB[3] = {};
  double atol = 0.0, gtol = 0.001, qtol = 0.001;
  // Length that relates a translational violation to a rotation: the distance of the joint point
  // from the two bodies' reference mass centres (|armA| + |armB| of block 0); 0 when the point is
  // both centres. The gap measure and the default translational tolerance use it.
  double lengthScale = 0.0;
  double eps = 0.0, ups = 0.0;
  double epsInput = 0.0, upsInput = 0.0;  // magnitudes of the model's inputs
  int32_t epsMode = 0, upsMode = 0;       // 2 factor on the default, -1 the penalty itself, 0 none
  int32_t augmentations = 0, minAugmentations = 0, maxAugmentations = 10;
  int32_t translationMode = 0;  // 1 displacement prescribed, 2 force prescribed
  double translationValue = 0.0;
  int32_t rotationMode = 0;  // 1 rotation prescribed, 2 moment prescribed
  double rotationValue = 0.0;
  Vector3 force{}, moment{};
  Vector3 lamF{}, lamM{}, lamFCommitted{}, lamMCommitted{};
  Vector3 armA[2] = {}, armB[2] = {};

 protected:
  // The shared augmentation step with this kind's g and xi, and the block's gap measure
  // (|xi| + |g| / lengthScale) / 2 (|g| unscaled when the length is 0).
  bool augment(int32_t block, const Vector3& g, const Vector3& xi, bool rotational);
  // The gap measure of a block from its violations; computeResidual measures it in every
  // iteration, so that the residual pass sees the joint as it stands.
  void measureGap(int32_t block, const Vector3& g, const Vector3& xi);
  // The residual vector and the bodies' sums for F and M acting at the arms zA, zB.
  void applyJointLoads(const Vector3& F, const Vector3& M, const Vector3& zA, const Vector3& zB, double* out);
};

// The kinds.
std::unique_ptr<FEJoint> makeJoint(int32_t kind);

std::vector<std::unique_ptr<FEJoint>>& rigidJoints();

// Makes the joint of a bc_rigidbody_joint set (its position in the model's list and the running
// joint count of the pass).
void createRigidJoint(cboundary_condition* set, int32_t position, int32_t joint);

// Divides v by its length in place and returns the length; a zero vector stays as it is.
double normalizeVector3(double* v);

// The kind of the joint a bc_rigidbody_joint set makes: spherical without bc_rigidjoint settings,
// else by their type (negative: revolute when the set gives an axis, else spherical); -1 for a
// type that is no kind.
int32_t rigidJointKind(const cboundary_condition& set);
// The set gives the joint axis: its settings' axis is positive and it has six values.
bool jointAxisGiven(const cboundary_condition& set);
// False, with the reason logged, for a joint set that would make no joint (a type that is no
// kind) or a joint without an axis (an axis of length 0 for a kind that uses one). position is
// the set's index in the model.
bool checkRigidJointSet(int32_t position, const cboundary_condition& set);

// The joint blocks of one iteration (penalties, augmentation gate, residuals and matrices), the
// joint entries of 226 starting at firstEntry.
void assembleRigidJoints(int32_t firstEntry);
// Step start of the joints: load factor of each joint's set at the end of the step.
void startRigidJointStep();
void commitRigidJoints();
// Adds the diagonal of a body or joint block (6 values: translation, rotation) to the master
// node's element diagonal (last row of 259), as the element pass does for mesh nodes: the solver
// then sees that the master's unknowns have stiffness, whichever block meets the node last.
void addMasterElementDiagonal(int32_t node, const double* diagonal);
// Mean gap measure of all joint blocks (0 without joints).
double meanJointGap();

}  // namespace vorbix
