#pragma once
// The contact set-up: the contact tables of the run, built from the model's contact sets, the
// face search tree and the counts the equation solvers read.

#include "constraints/contact/common/contact.h"

namespace vorbix {

// The contact tables of the run, and their reset at the start of a run.
ContactState& contactState();
void resetContactState();

// Set-up of the contact tables from the model's contact sets.
void buildContactSurfaces();
void addContactFace(int32_t element, int32_t side, int32_t set, bool facesRole, bool nodesRole);
void addContactNode(int32_t node, int32_t set, double thickness);
// The items after a set's kind-15 item: every boundary face of the mesh except the faces these
// items name goes to unmarkedFace, with the set as its key. With analyticSurfaces, line and
// plane items among them register the set's analytic contact surfaces as well (contact sets).
void collectSetElements(std::span<const int32_t> items, int32_t set, bool facesRole, bool nodesRole,
                        const BoundaryFaceCallback& unmarkedFace, bool analyticSurfaces);

// The face search tree over the faces of database 236 (built and freed by the contact pass):
// each face filed by its centroid, found by the boxes of octreePointsInBox.
OctantBucketTree* buildFaceSearchTree(int32_t faceCount, const double* lowerCorner, const double* upperCorner);
void freeFaceSearchTree(OctantBucketTree* tree);
// Bucket capacity of the tree for a face count: count / 100 held between c and 2c (c 16 in
// two dimensions, 32 in three).
int32_t faceTreeCapacity(int32_t faceCount, int32_t dimension);

// Counts read by the equation solvers.
int32_t contactElementCount();
int32_t contactNodeCount();
int32_t contactCouplingSwitch();
bool contactSurfacesPresent();

}  // namespace vorbix
