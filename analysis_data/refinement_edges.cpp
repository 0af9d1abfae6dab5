/*
 * Holds the refinement's shared search state in function-local statics: the bounds of the
 * version-0 node cloud, a coincident-node index of the refined nodes keyed by squared distance
 * from the centroid, and the edge lists with their chains. The bounds must exist before any
 * lookup, since both the index keys and the match tolerance come from them; initCoincidentSearch,
 * or a lookup with n <= 0, restarts the index and recomputes them. linkFaceEdges creates edges
 * through findOrAddEdge and joins them through chainPair, and assignChainLevels then gives each
 * chain one level.
 */
#include "analysis_data/refinement_edges.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <list>
#include <map>
#include <unordered_map>

#include "core/store/mdb.h"

namespace vorbix {

namespace {

// One bounds object for the process; computeNodeCloudBounds overwrites it in place, so references
// returned by nodeCloudBounds see the latest values.
NodeCloudBounds& bounds() {
  static NodeCloudBounds b;
  return b;
}

// The coincident-node index: the node numbers in ascending squared distance from the centroid
// (a multimap keyed by that distance, so that insertion and look-up stay logarithmic).
struct CoincidentIndex {
  std::multimap<double, int32_t> byDistance;
};
CoincidentIndex& coincidentIndex() {
  static CoincidentIndex index;
  return index;
}

double squaredDistanceFromCentroid(const double* x) {
  const NodeCloudBounds& b = bounds();
  double d = 0.0;
  for (int k = 0; k < 3; ++k) d += (x[k] - b.centroid[k]) * (x[k] - b.centroid[k]);
  return d;
}

// The coordinates of a new node (version 2 of database 1), 0 beyond the record.
void newNodePoint(int32_t node, double* x) {
  int32_t length = 0;
  // Reads version 2, where the refined nodes are written, not the old mesh of version 0; a missing
  // record gives the origin.
  const double* record = mdbRealRecordWithLength(kDbNode, node, &length, 2);
  for (int k = 0; k < 3; ++k) x[k] = record != nullptr && k < length ? record[k] : 0.0;
}

// Edges live in a std::list so that the iterators in byNodes and the pointers in chains stay valid
// as more edges are added.
struct EdgeLists {
  std::list<RefinementEdge> edges;  // creation order; stable addresses
  std::unordered_map<uint64_t, std::list<RefinementEdge>::iterator> byNodes;
  std::list<std::pair<int32_t, std::vector<RefinementEdge*>>> chains;  // list order
  int32_t nextChain = 0;
};
EdgeLists& edgeLists() {
  static EdgeLists lists;
  return lists;
}

// Puts the smaller node in the upper 32 bits and the larger in the lower, so (5, 3) and (3, 5)
// give the same key.
uint64_t edgeKey(int32_t a, int32_t b) {
  const uint32_t low = static_cast<uint32_t>(std::min(a, b));
  const uint32_t high = static_cast<uint32_t>(std::max(a, b));
  return (static_cast<uint64_t>(low) << 32) | high;
}

std::vector<RefinementEdge*>* findChain(int32_t number) {
  for (auto& [n, edges] : edgeLists().chains) {
    if (n == number) return &edges;
  }
  return nullptr;
}

void removeChain(int32_t number) {
  edgeLists().chains.remove_if([number](const auto& chain) { return chain.first == number; });
}

// Appends every edge of y's chain, in its order, to x's chain, renumbers those edges and removes
// y's chain; nothing changes when both share a chain or either chain is not listed.
void mergeChains(RefinementEdge* x, RefinementEdge* y) {
  if (x->chain == y->chain) return;
  std::vector<RefinementEdge*>* into = findChain(x->chain);
  std::vector<RefinementEdge*>* from = findChain(y->chain);
  const int32_t gone = y->chain;
  if (into == nullptr || from == nullptr) return;
  for (RefinementEdge* e : *from) {
    e->chain = x->chain;
    into->push_back(e);
  }
  removeChain(gone);
}

// Puts a second edge into the chain of a first one (or both into a new chain).
void chainPair(RefinementEdge* first, bool firstNew, RefinementEdge* second, bool secondNew) {
  EdgeLists& lists = edgeLists();
  if (first == second) return;
  if (firstNew && secondNew) {
    const int32_t number = lists.nextChain++;
    first->chain = number;
    second->chain = number;
    lists.chains.emplace_back(number, std::vector<RefinementEdge*>{first, second});
    return;
  }
  if (firstNew || secondNew) {
    RefinementEdge* fresh = firstNew ? first : second;
    RefinementEdge* old = firstNew ? second : first;
    std::vector<RefinementEdge*>* chain = findChain(old->chain);
    fresh->chain = old->chain;
    if (chain == nullptr) return;
    // The fresh edge goes right after the old one, so edges joined one after another stay next to
    // each other in chain order.
    chain->insert(std::find(chain->begin(), chain->end(), old) + 1, fresh);
    return;
  }
  mergeChains(first, second);
}

}  // namespace

const NodeCloudBounds& nodeCloudBounds() { return bounds(); }

void computeNodeCloudBounds() {
  NodeCloudBounds& b = bounds();
  b = NodeCloudBounds{};
  for (int k = 0; k < 3; ++k) {
    b.maximum[k] = -1e50;
    b.minimum[k] = 1e50;
  }
  double sum[3] = {};
  int64_t count = 0;
  int32_t last = -1;
  mdbLastIndex(kDbNode, &last, 0);
  for (int32_t n = 0; n <= last; ++n) {
    int32_t length = 0;
    const double* x = mdbRealRecordWithLength(kDbNode, n, &length, 0);
    if (x == nullptr) continue;
    ++count;
    for (int k = 0; k < 3; ++k) {
      const double v = k < length ? x[k] : 0.0;
      sum[k] += v;
      b.maximum[k] = std::max(b.maximum[k], v);
      b.minimum[k] = std::min(b.minimum[k], v);
    }
  }
  // With fewer than two nodes the centroid stays at the origin and the tolerance at 0, so later
  // lookups find no match.
  if (count < 2) return;
  double extent = 0.0;
  for (int k = 0; k < 3; ++k) {
    b.centroid[k] = sum[k] / static_cast<double>(count);
    extent += b.maximum[k] - b.minimum[k];
  }
  // The tolerance scales with the sum of the three axis extents: extents 10, 20 and 0 give 3e-8.
  b.tolerance = 1e-9 * extent;
}

void initCoincidentSearch() {
  coincidentIndex() = CoincidentIndex{};
  computeNodeCloudBounds();
}

void clearCoincidentSearch() { coincidentIndex() = CoincidentIndex{}; }

void findOrAddCoincidentNode(int32_t n, const double* point, int32_t* node, KeywordCode mode) {
  CoincidentIndex& index = coincidentIndex();
  *node = -1;
  // n <= 0 marks the first node: the index restarts, the bounds are recomputed and the point goes
  // in as node 1 without a search.
  if (n <= 0) {
    initCoincidentSearch();
    index.byDistance.emplace(squaredDistanceFromCentroid(point), 1);
    return;
  }
  const double d = squaredDistanceFromCentroid(point);
  // Candidates: the nodes whose squared distance lies within the tolerance of the point's.
  const double tol = bounds().tolerance;
  // The candidate band is open at both ends: keys equal to d - tol are skipped below, and the loop
  // stops at the first key reaching d + tol.
  for (auto at = index.byDistance.lower_bound(d - tol); at != index.byDistance.end() && at->first < d + tol; ++at) {
    if (at->first <= d - tol) continue;
    double x[3];
    newNodePoint(at->second, x);
    double apart = 0.0;
    for (int k = 0; k < 3; ++k) apart += (x[k] - point[k]) * (x[k] - point[k]);
    // The squared separation is compared with the tolerance itself; the first candidate in key
    // order under it wins.
    if (apart < tol) {
      *node = at->second;
      return;
    }
  }
  if (mode == kAddCoincidentNode) index.byDistance.emplace(d, n + 1);
}

RefinementEdge* findEdge(int32_t a, int32_t b) {
  const auto found = edgeLists().byNodes.find(edgeKey(a, b));
  return found == edgeLists().byNodes.end() ? nullptr : &*found->second;
}

RefinementEdge* findOrAddEdge(int32_t a, int32_t b, bool* created) {
  if (RefinementEdge* edge = findEdge(a, b)) {
    if (created != nullptr) *created = false;
    return edge;
  }
  EdgeLists& lists = edgeLists();
  lists.edges.push_back(RefinementEdge{a, b, -1, 1});
  lists.byNodes[edgeKey(a, b)] = std::prev(lists.edges.end());
  if (created != nullptr) *created = true;
  return &lists.edges.back();
}

bool removeEdge(int32_t a, int32_t b) {
  EdgeLists& lists = edgeLists();
  const auto found = lists.byNodes.find(edgeKey(a, b));
  if (found == lists.byNodes.end()) return false;
  RefinementEdge* edge = &*found->second;
  // The chain must not keep the freed edge; a chain left without edges goes with it.
  if (std::vector<RefinementEdge*>* chain = findChain(edge->chain)) {
    chain->erase(std::remove(chain->begin(), chain->end(), edge), chain->end());
    if (chain->empty()) removeChain(edge->chain);
  }
  lists.edges.erase(found->second);
  lists.byNodes.erase(found);
  return true;
}

void linkFaceEdges(int32_t kind, int32_t a, int32_t b, int32_t c, int32_t d) {
  // Counts equal neighbouring corners around the face; all four equal means a single point with no
  // edges.
  const int32_t equal = (a == b) + (b == c) + (c == d) + (a == d);
  if (equal == 4) return;
  // f and g are the next two distinct corners after a: for a, a, c, d they are c and d, for a, b,
  // c, c they are b and c, for four distinct corners b and c.
  const int32_t f = a == b ? c : b;
  const int32_t g = (b == c || a == b) ? d : c;
  // A kind-3 face with four distinct corners is taken as the triangle a, b, c; d is not used.
  const bool triangle = equal != 0 || kind == 3;
  bool new1 = false, new2 = false;
  RefinementEdge* e1 = findOrAddEdge(a, f, &new1);
  // A quadrilateral chains its opposite edges a-b with c-d here and b-c with a-d below; a triangle
  // puts all three edges in one chain.
  RefinementEdge* e2 = triangle ? findOrAddEdge(f, g, &new2) : findOrAddEdge(g, d, &new2);
  chainPair(e1, new1, e2, new2);
  if (triangle) {
    bool new3 = false;
    RefinementEdge* e3 = findOrAddEdge(a, g, &new3);
    if (kind == 3) e1->level = e2->level = e3->level = -2;
    chainPair(e1, false, e3, new3);
    return;
  }
  bool new3 = false, new4 = false;
  RefinementEdge* e3 = findOrAddEdge(f, g, &new3);
  RefinementEdge* e4 = findOrAddEdge(a, d, &new4);
  chainPair(e3, new3, e4, new4);
}

void assignChainLevels(const std::vector<int32_t>& nodeLevels, int32_t* highest, int32_t cap) {
  const auto levelOf = [&nodeLevels](int32_t node) {
    return node >= 0 && node < static_cast<int32_t>(nodeLevels.size()) ? nodeLevels[static_cast<std::size_t>(node)] : 0;
  };
  int32_t top = 1;
  for (auto& [number, edges] : edgeLists().chains) {
    int32_t level = 0;
    for (const RefinementEdge* e : edges) {
      // A triangle-marked edge gives the whole chain 2 whatever cap is; the marks are overwritten
      // below, so a second call sees node levels only.
      if (e->level < 0) {
        level = 2;
        break;
      }
      const float sum = static_cast<float>(levelOf(e->first) + levelOf(e->second));
      // The mean is truncated: node levels 3 and 4 give 3, and a node outside the table counts as
      // 0.
      const int32_t b = static_cast<int32_t>(sum * 0.5f);
      if (b > level) level = std::min(b, cap);
    }
    for (RefinementEdge* e : edges) e->level = level;
    top = std::max(top, level);
  }
  if (highest != nullptr) *highest = top;
}

void freeEdgeChains() { edgeLists() = EdgeLists{}; }

std::vector<std::vector<RefinementEdge>> edgeChains() {
  std::vector<std::vector<RefinementEdge>> result;
  for (const auto& [number, edges] : edgeLists().chains) {
    std::vector<RefinementEdge> chain;
    for (const RefinementEdge* e : edges) chain.push_back(*e);
    result.push_back(std::move(chain));
  }
  return result;
}

}  // namespace vorbix
