#pragma once
// Node renumbering for a small equation profile (Sloan's profile and wavefront reduction): the
// node graph of the element connectivity, pseudo-peripheral start and end nodes from rooted
// level structures, then numbering by a priority that combines the distance from the end node
// (weight 1) and the current degree (weight 2). The new numbering is kept only when it lowers
// the profile. Analysis thread only.

#include <cstdint>
#include <vector>

namespace vorbix {

// The node graph: the neighbours of node i (1 to n) in the order they were first met.
struct ProfileGraph {
  int32_t nodeCount = 0;
  std::vector<std::vector<int32_t>> neighbours;  // index 1..n; [0] unused
};

// Node labels of a renumbering: label[i] for node i (1 to n) is 1..m for the m nodes with
// neighbours, n, n - 1, ... for nodes without (which markIsolatedNodes turns into -2).
struct ProfileLabels {
  std::vector<int32_t> label;  // index 1..n
  int32_t labelled = 0;        // m
  int64_t oldProfile = 0;
  int64_t newProfile = 0;
};

// The graph of the element records of database 25 (version 0), elements 0 to elementCount - 1,
// nodes 0 to nodeCount - 1 used as 1 to nodeCount. False (with "Bad element data -
// connectivity exceeded!" in the log) when an element names a node outside that range.
bool buildProfileGraph(int32_t elementCount, int32_t nodeCount, ProfileGraph& graph);

// Sloan's labelling of every component of the graph, with both profiles.
ProfileLabels labelNodes(const ProfileGraph& graph);

// The profile of a numbering (label per node 1..n; the identity when labels is null).
int64_t computeProfile(const ProfileGraph& graph, const std::vector<int32_t>* labels);

// Labels and verdict: true when the new numbering lowers the profile ("Mesh Reordered for
// Solver Speed and Storage: ..." in the log), false otherwise ("Optimization is not
// necessary!").
bool reorderNodesForProfile(const ProfileGraph& graph, ProfileLabels& labels);

// Positions 1, 2, ... of the elements in the order of their lowest new node label (-1 for an
// element whose nodes have no label).
void elementOrderFromNodeOrder(const std::vector<int32_t>& nodeLabels, std::vector<int32_t>& order,
                               int32_t elementCount, int32_t nodeCount);

// The whole renumbering of database 25's mesh. nodeLabels gets, for node k (0 to n - 1), its new
// label at [k] (1..m, -2 for a node no element uses) and -1 at [n]; elementOrder gets the new
// position of every element. labelledCount: m (n - 1 when the graph could not be built).
// True when the new numbering is to be used.
bool optimizeNodeProfile(std::vector<int32_t>& nodeLabels, std::vector<int32_t>& elementOrder, int32_t elementCount,
                         int32_t nodeCount, int32_t* labelledCount);

}  // namespace vorbix
