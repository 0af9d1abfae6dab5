#pragma once
// Routines of the neighbouring parts of the analysis (rigid bodies, ties, contact, radiation,
// local nodal frames, the user-subroutine library and the solver's record helpers) that the
// analysis set-up calls. Until their own parts define them, the definitions in
// pending_services.cpp stand in: they do nothing, or only what the set-up here needs.

#include <cstdint>

#include "analysis_data/bc_element_lists.h"
#include "analysis_data/model_check.h"
#include "analysis_data/nodal_flags.h"
#include "analysis_data/node_topology.h"
#include "core/store/keyword_code.h"

namespace vorbix {

void setupRigidBodies();
void setupTieConstraints();
void buildContactSurfaces();
void collectRadiationFacets();

// The user-subroutine library: on the first call of the process its banner; the history
// variables per integration point that the library asks for, stored in the layout and returned.
int32_t activateUserApplication();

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

// The unit normal of a side (shell-face view; a solid's face, a shell's surface, a plane
// element's edge) from the current coordinates. A negative side is first found as the side
// whose first and last nodes are entry[1] and entry[2], and written to entry[3] (nothing when
// none matches, result 0). Mode non-zero adds the normal to each side node's database-304
// record (three components and a count); mode 2 also appends the side's nodes to the item
// node list. Result 1 when a normal was formed.
int32_t elementFaceNormals(int32_t element, int32_t side, int32_t type, int32_t nodeCount, const int32_t* nodes,
                           int32_t* entry, double* normal, int32_t mode);

// Deletes the records of a node index in every node-group database of the record store and
// the paged store.
void deleteNodeRecords(int32_t node, int32_t version);

}  // namespace vorbix
