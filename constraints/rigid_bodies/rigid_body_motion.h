#pragma once
// Rigid-body motion: per iteration the bodies' nodes are placed from their master nodes and
// each body (a 6 x 6 block on its master node) and each joint (12 x 12 on the masters of its
// two bodies) gives one element matrix and right-hand side. After the mesh's elements the
// solver's element list (226) holds one entry (279, master) per body, then one entry
// (241, master A, master B) per joint.

#include <cstdint>

namespace vorbix {

struct RigidBody;

void updateRigidBodyMotion();
void assembleRigidBodies();
// Newmark update of one body: its current acceleration, velocity, angular velocity and angular
// acceleration, and its six inertial forces (translation, rotation).
void updateRigidBodyNewmark(RigidBody& body, double* out);
// Its 6 x 6 inertia matrix (row-major; coupling blocks zero).
void rigidBodyInertiaMatrix(const RigidBody& body, double* out);
void writeRigidBodyRecords();
void beginRigidBodyStep(int32_t* committed);
void freeRigidBodies();
// Nodes tied to rigid bodies by addRigidBodyTieConstraints and tieNodeToRigidBody.
int32_t rigidBodyTiedNodeCount();

// The tie records that make the bodies' nodes follow their master nodes: of every body, and of
// one node.
void addRigidBodyTieConstraints();
void tieNodeToRigidBody(int32_t node, int32_t body);

}  // namespace vorbix
