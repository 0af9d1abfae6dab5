#pragma once
// The hooks through which the analysis set-up, the boundary conditions and the element pass
// reach the constraints (rigid bodies, ties, contact), which sit above them. The constraints
// fill the table (installConstraintHooks in constraints/constraint_hooks.h) and the run entry
// installs it before a run. Until then every hook does nothing and reports no constraint: no
// rigid body, no tie, no contact surface.

#include <cstdint>

namespace vorbix {

struct cboundary_condition;

struct ConstraintHooks {
  // Mesh set-up, in this order after the mesh is read (mesh_setup.cpp).
  void (*setupRigidBodies)() = [] {};
  void (*setupTieConstraints)() = [] {};
  void (*buildContactSurfaces)() = [] {};
  // Makes the joint of a bc_rigidbody_joint set (its position in the model's list and the
  // running joint count of the pass).
  void (*createRigidJoint)(cboundary_condition* set, int32_t position, int32_t joint) =
      [](cboundary_condition*, int32_t, int32_t) {};
  // The master node of a rigid body into *node; false when there is no such body.
  bool (*rigidBodyMasterNode)(int32_t body, int32_t* node) = [](int32_t, int32_t*) { return false; };
  // Current mass centre of a body (3 doubles), null when there is no such body.
  const double* (*rigidBodyCentre)(int32_t body) = [](int32_t) -> const double* { return nullptr; };
  // The element pass: the bodies' motion at its start, their equations at its end.
  void (*updateRigidBodyMotion)() = [] {};
  void (*assembleRigidBodies)() = [] {};
  // The two constraint counts of the tie set-up: constrained nodes, moving-least-squares tyings.
  int32_t (*constrainedNodeCount)() = [] { return int32_t{0}; };
  int32_t (*mlsTyingNodeCount)() = [] { return int32_t{0}; };
  // True when the model has contact nodes and faces.
  bool (*contactSurfacesPresent)() = [] { return false; };
};

// The process-wide table.
ConstraintHooks& constraintHooks();

}  // namespace vorbix
