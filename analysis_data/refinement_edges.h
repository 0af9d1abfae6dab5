#pragma once
// Tools of the mesh refinement: a coincident-node index over the nodes of a refined mesh (so
// that nodes several new elements share are made once) and chains of edges that must be
// refined alike (opposite edges of quadrilateral faces), with their levels. Both live from the
// first use in a refinement until they are cleared; analysis thread only.

#include <cstdint>
#include <vector>

#include "core/store/keyword_code.h"

namespace vorbix {

// Centroid, per-axis extent and coincidence tolerance of the nodes of database 1 (version 0).
struct NodeCloudBounds {
  double centroid[3] = {};
  double maximum[3] = {};
  double minimum[3] = {};
  double tolerance = 0.0;
};
const NodeCloudBounds& nodeCloudBounds();
void computeNodeCloudBounds();

// Starts an empty index (and computes the bounds).
void initCoincidentSearch();
// n: the nodes indexed so far (numbered 1..n, coordinates in version 2 of database 1). node
// becomes the number of the node at the point, or -1. With mode kAddCoincidentNode a point
// without match is entered as node n + 1 (the caller makes that node). With n <= 0 the index is
// started with the point as node 1 (node stays -1).
void findOrAddCoincidentNode(int32_t n, const double* point, int32_t* node, KeywordCode mode);
void clearCoincidentSearch();

// One edge of the old mesh: its end nodes, its chain (-1 while in none) and its level (1 at
// creation; -2 on the edges of a triangular face).
struct RefinementEdge {
  int32_t first = 0;
  int32_t second = 0;
  int32_t chain = -1;
  int32_t level = 1;
};

// The edge joining a and b in either direction, added when absent (created tells which).
RefinementEdge* findOrAddEdge(int32_t a, int32_t b, bool* created);
RefinementEdge* findEdge(int32_t a, int32_t b);
// Unlinks and frees the edge joining a and b (either direction) from the edge list and from its
// chain, which goes when it is left empty. False when there is no such edge. (No step of a
// refinement removes an edge.)
bool removeEdge(int32_t a, int32_t b);
// Chains the edges of one face given by four corners (a triangle repeats a node; kind 3 marks a
// triangular face whose edges get level -2).
void linkFaceEdges(int32_t kind, int32_t a, int32_t b, int32_t c, int32_t d);
// Gives every chain one level: from the node levels of its edges (the integer part of their
// mean, at most cap), 2 for a chain with a triangle edge; highest gets the largest (at least 1).
void assignChainLevels(const std::vector<int32_t>& nodeLevels, int32_t* highest, int32_t cap);
void freeEdgeChains();
// The chains in list order, each as its edges in chain order (for inspection).
std::vector<std::vector<RefinementEdge>> edgeChains();

}  // namespace vorbix
