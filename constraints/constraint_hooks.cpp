/*
 * Wires the constraint code into the analysis data's hook table. installConstraintHooks stores the
 * rigid-body, tie and contact functions in constraintHooks(), so callers that reach them through
 * that table find them once it has run.
 */
#include "constraints/constraint_hooks.h"

#include "analysis_data/constraint_hooks.h"
#include "constraints/contact/common/contact.h"
#include "constraints/contact/common/contact_surfaces.h"
#include "constraints/rigid_bodies/joint.h"
#include "constraints/rigid_bodies/rigid_body.h"
#include "constraints/rigid_bodies/rigid_body_motion.h"
#include "constraints/rigid_bodies/rigid_body_records.h"
#include "constraints/rigid_bodies/rigid_body_setup.h"
#include "constraints/ties/tie_count.h"
#include "constraints/ties/tie_setup.h"
#include "constraints/ties/tie_state.h"
#include "constraints/ties/ties.h"

namespace vorbix {

void installConstraintHooks() {
  // Each assignment overwrites its hook, so a second call leaves the table as the first one set
  // it.
  ConstraintHooks& hooks = constraintHooks();
  hooks.setupRigidBodies = setupRigidBodies;
  hooks.setupTieConstraints = setupTieConstraints;
  hooks.buildContactSurfaces = buildContactSurfaces;
  hooks.createRigidJoint = createRigidJoint;
  // Fits rigidBody to the hook's signature. It returns false and leaves *node unwritten when
  // rigidBody gives null for the body; otherwise it writes the master node and returns true.
  hooks.rigidBodyMasterNode = [](int32_t body, int32_t* node) {
    const RigidBody* b = rigidBody(body);
    if (b == nullptr) return false;
    *node = b->masterNode;
    return true;
  };
  hooks.rigidBodyCentre = rigidBodyCentre;
  hooks.updateRigidBodyMotion = updateRigidBodyMotion;
  hooks.assembleRigidBodies = assembleRigidBodies;
  hooks.constrainedNodeCount = constrainedNodeCount;
  hooks.mlsTyingNodeCount = mlsTyingNodeCount;
  hooks.contactSurfacesPresent = contactSurfacesPresent;
}

}  // namespace vorbix
