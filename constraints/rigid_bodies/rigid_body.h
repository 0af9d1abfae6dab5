#pragma once
// Rigid bodies: parts of the mesh that move without deforming. Each body is represented in the
// equations by one extra node, its master node (highest mesh node + 1 + body number), carrying
// the body's translation and rotation vector; the body's nodes follow it through tie records.
// Bodies come from materials with a prop_rigidbody and from the parts of the rigid-body
// condition sets that are not yet in a body.
//
// Records (version 0): 279 per body its node list; 241 per body its element list (for a body of
// a node selection the single entry is the body number); 253 per node at the rigid-body
// position the body number + 1.

#include <cstdint>
#include <vector>

#include "analysis_data/rigid_body_lookup.h"
#include "constraints/rigid_bodies/quaternion.h"

namespace vorbix {

struct cprop_rigidbody;

struct RigidBody {
  int32_t number = 0;          // 0-based
  int32_t masterNode = 0;
  int32_t material = -1;       // model material giving the mass; negative: no mass
  double volume = 0.0;
  double mass = 0.0;
  SymmetricUpper inertia{};    // about the mass centre, reference orientation
  double density = 1.0;
  Vector3 force{};             // sums of the current iteration (body loads and joints)
  Vector3 moment{};
  Vector3 previousForce{};     // of the previous step
  Vector3 previousMoment{};
  Vector3 referenceCentre{};
  Vector3 startCentre{};       // at the step start
  Vector3 centre{};            // current
  Vector3 startVelocity{};
  Vector3 velocity{};
  Vector3 startAcceleration{};
  Vector3 acceleration{};
  Quaternion startOrientation{0.0, 0.0, 0.0, 0.0};
  Quaternion orientation{};
  Vector3 startAngularVelocity{};
  Vector3 angularVelocity{};
  Vector3 startAngularAcceleration{};
  Vector3 angularAcceleration{};
  double startMaster[6] = {};  // translation 3, rotation vector 3
  double master[6] = {};
};

// Integration factors kept with the bodies: step increment and the joint interpolation factor
// alpha and the Newmark factors beta, gamma.
struct RigidBodyIntegration {
  double dt = 1.0;
  double alpha = 1.0;
  double beta = 0.5;
  double gamma = 1.0;
};

}  // namespace vorbix
