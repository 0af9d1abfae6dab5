#pragma once
// Local nodal coordinate systems (NodeFrame): a boundary-condition set with a
// nodal_local_coordinates definition gives its nodes a frame, a 3 by 3 matrix R whose rows are
// the local axes e1, e2, e3 in global components. Values and loads at such nodes are given in
// the frame's axes; element matrices and vectors around them are turned into those axes.
//
// Per node n:
//   database 277, version 0: (frame set, matrix flag, scratch mark); matrix flag 1 when the
//     definition's skip_lhs is not above 0 (element matrices are transformed too)
//   database 278: R row by row (9 doubles), then the local velocity and the local displacement
//     (dimension doubles each); version 0 from the set-up, version 1 for the moving frames of
//     a geometrically non-linear step (used in place of version 0 once present)
// A node of rigid body b keeps its frame under the body's master node, highestNode + b.
//
// Threads: the set-up runs on the analysis thread; the transformations only read the frames
// and the group table and write the caller's arrays, so element workers may call them.

#include <cstdint>

namespace vorbix {

// Groups whose vectors turn with the frames: (group start, equation-variable index, partner
// start). The first `count` entries are velocity (partner displacement), rotational velocity
// (partner rotation) and, in 3-D, vorticity (partner displacement); `doubledCount` entries
// of the doubled-equation (arc-length reference) block follow.
struct FrameGroupEntry {
  int32_t start = -1;
  int32_t equationIndex = -1;
  int32_t partnerStart = -1;
};
struct FrameGroupTable {
  FrameGroupEntry entries[6];
  int32_t count = 0;
  int32_t doubledCount = 0;
};
FrameGroupTable& frameGroupTable();
// Nodes that received a frame in the last full set-up.
int32_t& framedNodeCount();
// The same count for the readers outside the set-up (0 when no node has a frame): the equation
// solvers switch their shortcuts off and the iteration turns values around the solution.
int32_t localNodalFrameCount();

// Mode 0 builds every frame in the reference configuration; mode 2 recomputes the moving frames
// of the current configuration into version 1 (only with the displacement group, the
// follower-frame flag and a non-linear formulation).
void setupLocalNodalFrames(int32_t mode);
void prepareFrameGroups();
// Gives the node the frame of the set being processed (see local_frames.cpp).
void assignNodeFrame(int32_t set, int32_t node);
void surfaceNormalFrames(int32_t set, const int32_t* geometry, int32_t length);

// The unit normal of a side (shell-face view: faces of solids, a shell's surface, the edges of
// plane elements) into normal[0..2]. A negative side is first found as the side whose first and
// last nodes are entry[1] and entry[2] and written to entry[3] (result 0 when none matches).
// Positions come from `positions` (dimension values per element node) when given, else from
// database 1 plus, outside the linear formulation, the displacements of database 254 version 1.
// A non-zero mode adds the normal into each side node's database-304 record (three components
// and a count); mode 2 also appends the side's nodes to the item node list. measure, when given,
// receives the side length (2-D), half the cross-product norm (tetrahedral faces) or the
// cross-product norm (other faces). Result 1 when a normal was formed.
int32_t elementFaceNormals(int32_t element, int32_t side, int32_t type, int32_t nodeCount, const int32_t* nodes,
                           int32_t* entry, double* normal, int32_t mode, const double* positions = nullptr,
                           double* measure = nullptr);

// Node-record transformations with R (9 doubles). "From" turns local components into global
// (R^T v), "to" global into local (R v), over the dimension values at each group's start.
void groupsFromNodeFrame(const double* R, double* values);
void doubledGroupsFromNodeFrame(const double* R, double* values);
void groupsToNodeFrame(const double* R, double* values);

// The equations of a framed node are written in its frame. The element pass works in global
// components and its element matrices are turned into the frames before assembly; the nodal
// values and residuals are turned around the solution of each Newton iteration:
//   after the residual pass   storedValuesToNodeFrames()                 residuals and values to the frames
//   after the solution        storedValuesFromNodeFrames(254, 1, 0)      back to global components
// Between the two the solution increment lands on the local values (solution transfer), which
// also keeps the frame record's local velocity.
//
// For every framed node with the matrix flag: database 260 (velocity values first copied over
// the displacement values when the continuum field is active, so that the displacement positions
// keep the reaction in the frame's axes) and the node's record of the database and version
// (paged store when paged is set) from local to global components.
void storedValuesFromNodeFrames(int32_t database, int32_t version, int32_t paged);
// The same nodes: database 260 and database 254 version 1 from global to local components.
void storedValuesToNodeFrames();

// Element matrices (order nodeCount x variablesPerNode, value positions) and vectors (order
// nodeCount x equations per node, equation-variable indices) turned into the frames of the
// element's framed nodes: K -> T K T^T, f -> T f. The second matrix or vector only when its
// flag is set. Nothing changes without framed nodes.
void rotateElementMatrixLocal(int32_t secondMatrix, int32_t nodeCount, const int32_t* nodes, double* K, double* M);
void rotateElementVectorLocal(int32_t secondVector, int32_t nodeCount, const int32_t* nodes, double* f, double* g);
// A matrix in equation order (nodeCount x equationsPerNode square, row i q + l for equation l of
// node i) turned into the frames of its framed nodes: K -> T K T^T. Used for the matrices that are
// formed on equations directly: those condensed onto the masters of constrained nodes and the
// blocks of the rigid bodies and joints on their master nodes.
void rotateEquationMatrixLocal(double* K, int32_t order, const int32_t* nodes, int32_t nodeCount,
                               int32_t equationsPerNode);

// The nodal conditions' conversions of a node's vector of values given in its frame into global
// components (R^T v): the first list of groups, the doubled-equation list, and by the kind of
// the last prescribed variable (2 vorticity group with its partner, otherwise velocity and
// displacement groups). frame is the node's database-278 record.
void rotateToLocalFrames(const double* frame, double* values);
void rotateFromLocalFrames(const double* frame, double* values);
void rotateStressToLocal(int32_t kind, const double* frame, double* values);

// The frame record of a node for the transformations: version 1 when present, else version 0;
// null when the node has no frame header with a set matrix flag or no matrix.
const double* nodeFrameMatrix(int32_t node, bool requireMatrixFlag);

// The vector v (the dimension's components) turned out of the frame R into global axes.
void vectorFromFrame(const double* R, const double* v, double* out);

// Forgets the group table, the count and the scaling switch (run start).
void resetLocalFrames();

}  // namespace vorbix
