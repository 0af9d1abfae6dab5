#pragma once
// The set-up of the rigid bodies: their bodies, master nodes and mass properties.

#include "constraints/rigid_bodies/rigid_body.h"

namespace vorbix {

// Volume, mass, mass centre and inertia of one body from its element list (241); a user centre
// replaces the computed one.
void computeRigidBodyMassProperties(RigidBody& body, int32_t userCentre, double cx, double cy, double cz);

// Bodies for the parts of the rigid-body condition sets that are in no body yet; counts the
// joint sets.
void setupJointConnectionBodies(bool enabled);

// The bodies of the model's rigid materials and rigid-body condition sets: their master nodes,
// records and mass properties (rigid_body_setup.cpp).
void setupRigidBodies();

}  // namespace vorbix
