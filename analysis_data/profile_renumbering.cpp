/*
 * Renumbers mesh nodes to shrink the profile of the node graph, then orders elements to follow the
 * new numbering. optimizeNodeProfile builds a 1-based neighbour graph from the element records.
 * labelNodes then numbers each connected component from a far start node towards a far end node,
 * both found through level structures. Its priority favours low degree and distance from the end.
 * The new labels are reported as better only when computeProfile shows a strict gain. In the
 * graph, label 0 means unlabelled, and the vectors returned to callers are indexed by 0-based
 * node.
 */
#include "analysis_data/profile_renumbering.h"

#include <algorithm>
#include <limits>

#include "analysis_data/element_queries.h"
#include "core/message_sink.h"

namespace vorbix {

namespace {

// W is the weight of degree in the starting priority and the size of each increment as neighbours
// activate; the starting priority is distance - W (degree + 1).
constexpr int32_t kPriorityWeight = 2;

// A rooted level structure over the unlabelled nodes.
struct LevelStructure {
  std::vector<int32_t> nodes;        // in level order
  // A complete structure of L levels holds L + 1 boundaries, so depth() is the number of levels,
  // not the last level index.
  std::vector<std::size_t> starts;   // start of each level in nodes, then the end
  int32_t width = 0;                 // largest level size
  bool complete = true;              // false when the width reached the cut-off
  int32_t depth() const { return static_cast<int32_t>(starts.size()) - 1; }
};

int32_t degreeOf(const ProfileGraph& g, int32_t node) {
  return static_cast<int32_t>(g.neighbours[static_cast<std::size_t>(node)].size());
}

// Breadth-first levels from the root over the nodes whose label is 0; stops as soon as a
// level's width reaches the cut-off (0: none).
LevelStructure buildRootedLevelStructure(const ProfileGraph& g, const std::vector<int32_t>& label, int32_t root,
                                         int32_t cutoff, std::vector<char>& mark) {
  LevelStructure s;
  s.nodes.push_back(root);
  // mark is all zero on entry, and every visited node is cleared again before returning, so one
  // vector serves all calls.
  mark[static_cast<std::size_t>(root)] = 1;
  std::size_t begin = 0;
  s.starts.push_back(0);
  while (begin < s.nodes.size()) {
    const std::size_t end = s.nodes.size();
    const int32_t width = static_cast<int32_t>(end - begin);
    s.width = std::max(s.width, width);
    // Breaks before recording this level's end, so a cut structure lacks its last level and
    // reports a smaller depth.
    if (cutoff > 0 && s.width >= cutoff) {
      s.complete = false;
      break;
    }
    s.starts.push_back(end);
    for (std::size_t k = begin; k < end; ++k) {
      for (const int32_t next : g.neighbours[static_cast<std::size_t>(s.nodes[k])]) {
        // Labelled nodes (earlier components and isolated nodes) are never entered, so the
        // structure covers only the root's unlabelled component.
        if (mark[static_cast<std::size_t>(next)] != 0 || label[static_cast<std::size_t>(next)] != 0) continue;
        mark[static_cast<std::size_t>(next)] = 1;
        s.nodes.push_back(next);
      }
    }
    begin = end;
  }
  for (const int32_t n : s.nodes) mark[static_cast<std::size_t>(n)] = 0;
  return s;
}

// Start and end node of the next component; distance[n] = the level of n in the end node's
// structure (0 for the end node).
void findPseudoPeripheralNodes(const ProfileGraph& g, const std::vector<int32_t>& label, int32_t& start,
                               int32_t& end, std::vector<int32_t>& distance, std::vector<int32_t>& component,
                               std::vector<char>& mark) {
  start = 0;
  for (int32_t n = 1; n <= g.nodeCount; ++n) {
    if (label[static_cast<std::size_t>(n)] != 0) continue;
    // The start is the unlabelled node of least degree, the lowest number on ties.
    if (start == 0 || degreeOf(g, n) < degreeOf(g, start)) start = n;
  }
  LevelStructure startLevels = buildRootedLevelStructure(g, label, start, 0, mark);
  const int32_t size = static_cast<int32_t>(startLevels.nodes.size());
  LevelStructure endLevels;
  bool endIsLast = false;
  end = start;
  for (bool deeper = true; deeper;) {
    deeper = false;
    // The last level, by ascending degree (stable), one node per distinct degree.
    std::vector<int32_t> last(startLevels.nodes.begin() + static_cast<std::ptrdiff_t>(startLevels.starts[startLevels.starts.size() - 2]),
                              startLevels.nodes.end());
    // Candidates are the last level's nodes, one per degree: the first in level order after the
    // stable sort. E.g. degrees (3, 2, 3, 2) keep the first degree-2 node and the first degree-3
    // node.
    std::stable_sort(last.begin(), last.end(), [&g](int32_t a, int32_t b) { return degreeOf(g, a) < degreeOf(g, b); });
    std::vector<int32_t> kept;
    for (const int32_t n : last) {
      if (kept.empty() || degreeOf(g, kept.back()) != degreeOf(g, n)) kept.push_back(n);
    }
    // size + 1 lets the first candidate build completely; each accepted candidate lowers the
    // cut-off to its width, so later candidates must be strictly narrower.
    int32_t minimumWidth = size + 1;
    for (const int32_t n : kept) {
      LevelStructure s = buildRootedLevelStructure(g, label, n, minimumWidth, mark);
      endIsLast = false;
      if (!s.complete || s.width >= minimumWidth) continue;
      // A candidate with more levels than the start replaces it, and the candidates are rebuilt
      // from its last level; otherwise the narrowest candidate becomes the end.
      if (s.depth() > startLevels.depth()) {
        start = n;
        startLevels = std::move(s);
        deeper = true;
        break;
      }
      end = n;
      minimumWidth = s.width;
      endLevels = std::move(s);
      endIsLast = true;
    }
  }
  // endLevels is reused only when it came from the last candidate tried; otherwise the end's
  // structure is built again in full.
  if (!endIsLast) endLevels = buildRootedLevelStructure(g, label, end, 0, mark);
  component = endLevels.nodes;
  // distance[n] becomes n's level counted from the end node; entries outside this component keep
  // older values, which numberNodesByPriority reads only for component nodes.
  for (int32_t level = 0; level < endLevels.depth(); ++level) {
    for (std::size_t k = endLevels.starts[static_cast<std::size_t>(level)];
         k < endLevels.starts[static_cast<std::size_t>(level) + 1]; ++k) {
      distance[static_cast<std::size_t>(endLevels.nodes[k])] = level;
    }
  }
}

// Inactive means not yet reached. Preactive means queued but not yet next to a labelled node.
// Active means queued and next to a labelled node. Postactive means labelled or outside the
// component.
enum Status : char { kInactive, kPreactive, kActive, kPostactive };

void numberNodesByPriority(const ProfileGraph& g, std::vector<int32_t>& label, int32_t start,
                           const std::vector<int32_t>& distance, const std::vector<int32_t>& component,
                           int32_t& nextLabel) {
  std::vector<int64_t> priority(static_cast<std::size_t>(g.nodeCount) + 1, 0);
  // Nodes outside the component start postactive, so they are never queued or labelled here,
  // though their priority may still rise.
  std::vector<char> status(static_cast<std::size_t>(g.nodeCount) + 1, kPostactive);
  for (const int32_t n : component) {
    priority[static_cast<std::size_t>(n)] =
        distance[static_cast<std::size_t>(n)] - int64_t{kPriorityWeight} * (degreeOf(g, n) + 1);
    status[static_cast<std::size_t>(n)] = kInactive;
  }
  std::vector<int32_t> queue{start};
  status[static_cast<std::size_t>(start)] = kPreactive;
  while (!queue.empty()) {
    // A linear scan picks the highest priority, the earliest in the queue on ties. The chosen
    // entry is replaced by the last one, so queue order is not kept.
    std::size_t best = 0;
    for (std::size_t k = 1; k < queue.size(); ++k) {
      if (priority[static_cast<std::size_t>(queue[k])] > priority[static_cast<std::size_t>(queue[best])]) best = k;
    }
    const int32_t node = queue[best];
    queue[best] = queue.back();
    queue.pop_back();
    // A preactive node chosen directly first raises its neighbours and queues the inactive ones,
    // as an active node already did when it became active.
    if (status[static_cast<std::size_t>(node)] == kPreactive) {
      for (const int32_t next : g.neighbours[static_cast<std::size_t>(node)]) {
        priority[static_cast<std::size_t>(next)] += kPriorityWeight;
        if (status[static_cast<std::size_t>(next)] == kInactive) {
          status[static_cast<std::size_t>(next)] = kPreactive;
          queue.push_back(next);
        }
      }
    }
    // Labels continue from nextLabel, so each component gets a consecutive range.
    label[static_cast<std::size_t>(node)] = ++nextLabel;
    status[static_cast<std::size_t>(node)] = kPostactive;
    // Preactive neighbours of the new label become active, and their inactive neighbours are
    // queued; each step raises priorities by W.
    for (const int32_t next : g.neighbours[static_cast<std::size_t>(node)]) {
      if (status[static_cast<std::size_t>(next)] != kPreactive) continue;
      priority[static_cast<std::size_t>(next)] += kPriorityWeight;
      status[static_cast<std::size_t>(next)] = kActive;
      for (const int32_t far : g.neighbours[static_cast<std::size_t>(next)]) {
        priority[static_cast<std::size_t>(far)] += kPriorityWeight;
        if (status[static_cast<std::size_t>(far)] == kInactive) {
          status[static_cast<std::size_t>(far)] = kPreactive;
          queue.push_back(far);
        }
      }
    }
  }
}

}  // namespace

bool buildProfileGraph(int32_t elementCount, int32_t nodeCount, ProfileGraph& graph) {
  graph.nodeCount = nodeCount;
  // Element records use 0-based node numbers. The graph stores node n at index n + 1 with 1-based
  // neighbours, leaving index 0 unused.
  graph.neighbours.assign(static_cast<std::size_t>(std::max(nodeCount, 0)) + 1, {});
  for (int32_t e = 0; e < elementCount; ++e) {
    int32_t type = 0;
    const int32_t* nodes = nullptr;
    const int32_t count = getElementRecord(e, &type, &nodes);
    for (int32_t i = 0; i < count; ++i) {
      for (int32_t j = 0; j < count; ++j) {
        const int32_t a = nodes[i], b = nodes[j];
        // Skips self-pairs and entries equal to the int32 maximum.
        if (a == b || a == std::numeric_limits<int32_t>::max() || b == std::numeric_limits<int32_t>::max()) continue;
        // Any other out-of-range node logs a message and returns false, leaving the graph partly
        // filled.
        if (a < 0 || a >= nodeCount || b < 0 || b >= nodeCount) {
          logMessage("Bad element data - connectivity exceeded!");
          return false;
        }
        std::vector<int32_t>& list = graph.neighbours[static_cast<std::size_t>(a) + 1];
        // Each pair of nodes sharing an element is added once in each direction, so the lists stay
        // symmetric and free of duplicates.
        if (std::find(list.begin(), list.end(), b + 1) == list.end()) list.push_back(b + 1);
      }
    }
  }
  return true;
}

int64_t computeProfile(const ProfileGraph& g, const std::vector<int32_t>* labels) {
  int64_t profile = 0;
  const auto numberOf = [labels](int32_t n) { return labels ? (*labels)[static_cast<std::size_t>(n)] : n; };
  // Each node with two or more neighbours adds its number minus the smallest number among itself
  // and its neighbours. E.g. node 7 with neighbours 3 and 9 adds 4. A null labels uses the graph's
  // own numbering.
  for (int32_t n = 1; n <= g.nodeCount; ++n) {
    const std::vector<int32_t>& list = g.neighbours[static_cast<std::size_t>(n)];
    if (list.size() < 2) continue;
    int32_t smallest = numberOf(n);
    for (const int32_t next : list) smallest = std::min(smallest, numberOf(next));
    profile += numberOf(n) - smallest;
  }
  return profile + g.nodeCount;
}

ProfileLabels labelNodes(const ProfileGraph& g) {
  ProfileLabels result;
  result.label.assign(static_cast<std::size_t>(g.nodeCount) + 1, 0);
  // Nodes without neighbours take the highest labels downwards.
  int32_t high = g.nodeCount;
  for (int32_t n = 1; n <= g.nodeCount; ++n) {
    if (degreeOf(g, n) == 0) result.label[static_cast<std::size_t>(n)] = high--;
  }
  const int32_t m = high;
  int32_t next = 0;
  std::vector<int32_t> distance(static_cast<std::size_t>(g.nodeCount) + 1, 0);
  std::vector<int32_t> component;
  std::vector<char> mark(static_cast<std::size_t>(g.nodeCount) + 1, 0);
  // Each pass labels one whole component, since all its nodes are reachable from start; the loop
  // ends once all m connected nodes are labelled.
  while (next < m) {
    int32_t start = 0, end = 0;
    findPseudoPeripheralNodes(g, result.label, start, end, distance, component, mark);
    numberNodesByPriority(g, result.label, start, distance, component, next);
  }
  result.labelled = m;
  result.oldProfile = computeProfile(g, nullptr);
  // Both profiles are taken while isolated nodes still hold their high labels; having no
  // neighbours, they add nothing either way.
  result.newProfile = computeProfile(g, &result.label);
  // markIsolatedNodes
  for (int32_t n = 1; n <= g.nodeCount; ++n) {
    // Isolated nodes then get -2, which elementOrderFromNodeOrder skips as out of range.
    if (degreeOf(g, n) == 0) result.label[static_cast<std::size_t>(n)] = -2;
  }
  return result;
}

bool reorderNodesForProfile(const ProfileGraph& graph, ProfileLabels& labels) {
  labels = labelNodes(graph);
  // Only a strictly smaller profile counts as better, but labels is filled either way.
  if (labels.newProfile < labels.oldProfile) {
    logFormat("Mesh Reordered for Solver Speed and Storage: Node Graph Size=%d/Old %d/Optimized.\n",
              static_cast<int32_t>(labels.oldProfile), static_cast<int32_t>(labels.newProfile));
    return true;
  }
  logMessage("Optimization is not necessary!");
  return false;
}

void elementOrderFromNodeOrder(const std::vector<int32_t>& nodeLabels, std::vector<int32_t>& order,
                               int32_t elementCount, int32_t nodeCount) {
  order.assign(static_cast<std::size_t>(std::max(elementCount, 0)), -1);
  // The elements at each node, then the walk over the labels in increasing order.
  std::vector<int32_t> nodeOfLabel(static_cast<std::size_t>(nodeCount) + 2, -1);
  for (int32_t k = 0; k < nodeCount; ++k) {
    const int32_t l = nodeLabels[static_cast<std::size_t>(k)];
    if (l >= 1 && l <= nodeCount) nodeOfLabel[static_cast<std::size_t>(l)] = k;
  }
  std::vector<std::vector<int32_t>> elementsAt(static_cast<std::size_t>(std::max(nodeCount, 0)));
  for (int32_t e = 0; e < elementCount; ++e) {
    int32_t type = 0;
    const int32_t* nodes = nullptr;
    const int32_t count = getElementRecord(e, &type, &nodes);
    for (int32_t i = 0; i < count; ++i) {
      if (nodes[i] >= 0 && nodes[i] < nodeCount) elementsAt[static_cast<std::size_t>(nodes[i])].push_back(e);
    }
  }
  int32_t position = 0;
  // Walking the labels upward, each element gets a 1-based position the first time one of its
  // nodes is reached; elements with no labelled node stay -1.
  for (int32_t l = 1; l <= nodeCount && position < elementCount; ++l) {
    const int32_t node = nodeOfLabel[static_cast<std::size_t>(l)];
    if (node < 0) continue;
    for (const int32_t e : elementsAt[static_cast<std::size_t>(node)]) {
      if (order[static_cast<std::size_t>(e)] < 0) order[static_cast<std::size_t>(e)] = ++position;
    }
  }
}

bool optimizeNodeProfile(std::vector<int32_t>& nodeLabels, std::vector<int32_t>& elementOrder, int32_t elementCount,
                         int32_t nodeCount, int32_t* labelledCount) {
  ProfileGraph graph;
  if (!buildProfileGraph(elementCount, nodeCount, graph)) {
    // On a connectivity error, the labelled count is reported as nodeCount - 1 and neither vector
    // is touched.
    if (labelledCount != nullptr) *labelledCount = nodeCount - 1;
    return false;
  }
  ProfileLabels labels;
  const bool better = reorderNodesForProfile(graph, labels);
  if (labelledCount != nullptr) *labelledCount = labels.labelled;
  // nodeLabels is indexed by 0-based node with one trailing entry left at -1. It is filled even
  // without improvement, while elementOrder is rebuilt only on improvement.
  nodeLabels.assign(static_cast<std::size_t>(nodeCount) + 1, -1);
  for (int32_t k = 0; k < nodeCount; ++k) nodeLabels[static_cast<std::size_t>(k)] = labels.label[static_cast<std::size_t>(k) + 1];
  if (!better) return false;
  elementOrderFromNodeOrder(nodeLabels, elementOrder, elementCount, nodeCount);
  return true;
}

}  // namespace vorbix
