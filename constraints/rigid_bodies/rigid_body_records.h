#pragma once
// The rigid-body records: the body vector, the integration factors and the node lists of a body.

#include "constraints/rigid_bodies/rigid_body.h"

namespace vorbix {

// The process-wide body vector; a body's number is its position.
std::vector<RigidBody>& rigidBodies();
// Null when the number is outside the vector.
RigidBody* rigidBody(int32_t number);

// The integration factors kept with the bodies (RigidBodyIntegration).
RigidBodyIntegration& rigidBodyIntegration();

// Adds a selection's elements and nodes to the lists of a body; returns the node count.
int32_t collectRigidBodyNodes(int32_t body, int32_t database, int32_t id, int32_t version, int32_t* added);

// Current mass centre of a body (3 doubles), null outside the vector.
const double* rigidBodyCentre(int32_t body);

}  // namespace vorbix
