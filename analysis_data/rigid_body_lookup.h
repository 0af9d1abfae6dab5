#pragma once
// Record-only look-ups of the rigid bodies (record 253 holds at a node's rigid-body position the
// body number + 1; the bodies are set up by constraints/rigid_bodies/).

#include <cstdint>

namespace vorbix {

// The 253 position (one integer per unknown) of the rigid-body entry; -1 without bodies.
int32_t rigidBodyFlagPosition();
// True when the element's material makes it part of a rigid body (body number into *body
// unless noWrite). False when the model has no rigid bodies or the element no material record.
bool elementRigidBody(int32_t element, int32_t* body, int32_t materialCount, int32_t noWrite, int32_t nodeFallback);
// The node's rigid-body number plus 1; 0 when it belongs to none.
int32_t nodeRigidBody(int32_t node);
// Stores the node list of the elements of a body (27 -> 28) or surface set (33 -> 29); rigid
// bodies replaced by their master nodes. Returns 1 on success.
int32_t collectEntityNodes(int32_t set, int32_t elementDatabase, int32_t nodeDatabase, int32_t flags);

}  // namespace vorbix
