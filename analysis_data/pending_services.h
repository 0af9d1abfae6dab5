#pragma once
// Routines that the analysis set-up and the boundary conditions call by name, defined above
// the analysis data: the rigid bodies (constraints/rigid_bodies/), the ties (constraints/ties/),
// the contact surfaces (constraints/contact/), the radiation facets (view_radiation.cpp) and the
// bolt connections. The constraints library links back into this one. The header also gathers
// the analysis-data headers that those callers share.

#include <cstdint>
#include <string>
#include <vector>

#include "analysis_data/bc_element_lists.h"
#include "analysis_data/local_frames.h"
#include "analysis_data/model_check.h"
#include "analysis_data/nodal_flags.h"
#include "analysis_data/node_topology.h"
#include "core/store/keyword_code.h"

namespace vorbix {

void setupRigidBodies();
void setupTieConstraints();
void buildContactSurfaces();
void collectRadiationFacets();

// Stores the node list of the elements of a body (27 -> 28) or surface set (33 -> 29); rigid
// bodies replaced by their master nodes. Returns 1 on success.
int32_t collectEntityNodes(int32_t set, int32_t elementDatabase, int32_t nodeDatabase, int32_t flags);
// True when the element's material makes it part of a rigid body (body number into *body
// unless noWrite). False when the model has no rigid bodies or the element no material record.
bool elementRigidBody(int32_t element, int32_t* body, int32_t materialCount, int32_t noWrite, int32_t nodeFallback);
// The node's rigid-body number plus 1; 0 when it belongs to none.
int32_t nodeRigidBody(int32_t node);
// The two constraint counts of the tie set-up: constrained nodes, moving-least-squares tyings.
int32_t constrainedNodeCount();
int32_t mlsTyingNodeCount();

struct cboundary_condition;

// Rigid-body joints: makes the joint of a bc_rigidbody_joint set (its position in the model's
// list and the running joint count of the pass).
void createRigidJoint(cboundary_condition* set, int32_t position, int32_t joint);

}  // namespace vorbix
