/*
 * Builds a refined mesh from the version-0 elements. A tensor element (line, quadrilateral, shell
 * or hexahedron) is cut into h sub-cells per direction, and the child nodes are placed by
 * interpolating the parent's node coordinates with Lagrange shape functions. A triangle or
 * tetrahedron is either kept whole or split once at its edge midpoints, and may change between
 * linear and quadratic form. nodeAtPoint looks each new point up in the coincident-node index
 * before making a node. RefinedMeshCounters carries the last node and element numbers across all
 * calls. Each parent's element load-set record receives its child elements followed by three
 * division counts. refinedElementCount uses the same division choice and totals the children
 * without writing anything.
 */
#include "analysis_data/refined_mesh.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "analysis_data/element_sides.h"
#include "analysis_data/quadrature_1d.h"
#include "analysis_data/refinement_edges.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/store/mdb.h"

namespace vorbix {

namespace {

// Coordinates of a node of version 0 (0 beyond its record).
std::array<double, 3> oldNodePoint(int32_t node) {
  // Zero-initialised, so a coordinate missing from a short or absent record reads as 0.
  std::array<double, 3> x{};
  int32_t length = 0;
  const double* record = mdbRealRecordWithLength(kDbNode, node, &length, 0);
  for (int32_t k = 0; k < 3 && record != nullptr && k < length; ++k) x[static_cast<std::size_t>(k)] = record[k];
  return x;
}

// The node of the refined mesh at a point: found in the coincident-node index, or made with the
// records of the source node (nodal values zero).
int32_t nodeAtPoint(const std::array<double, 3>& x, int32_t source, RefinedMeshCounters& counters) {
  // When no node is found, found stays -1 and the next number after counters.nodes is made.
  int32_t found = -1;
  findOrAddCoincidentNode(counters.nodes, x.data(), &found, kAddCoincidentNode);
  if (found >= 0) return found;
  ++counters.nodes;
  // The new node gets one zero nodal value per value of the source node's record, and at least
  // one, so the buffer is never empty.
  const int32_t values = std::max(mdbRecordLength(kDbNodeValues, source, 0), 1);
  const std::vector<double> zeros(static_cast<std::size_t>(values), 0.0);
  copyNodeRecordsFromList(&source, 1, counters.nodes, x.data(), zeros.data(), 0, 2);
  return counters.nodes;
}

// Elements are numbered one past the last number made, and each is written with its parent.
int32_t writeElement(int32_t parent, const std::vector<int32_t>& record, RefinedMeshCounters& counters) {
  ++counters.elements;
  copyElementRecords(parent, counters.elements, record.data(), static_cast<int32_t>(record.size()), 0, 2);
  return counters.elements;
}

// Directions of the tensor families: 1 for lines, 2 for quadrilaterals and their shells, 3 for
// hexahedra; 0 for the others.
int32_t tensorDirections(int32_t type) {
  // Used as the number of nested loop levels over the tensor node grid.
  switch (type) {
    case kDbRod:
    case kDbBeam:
      return 1;
    case kDbQuad4:
    case kDbQuad9:
    case kDbQuad16:
    case kDbShell4:
    case kDbShell9:
    case kDbShell16:
      return 2;
    case kDbHexa8:
    case kDbHexa27:
    case kDbHexa64:
      return 3;
    default:
      return 0;
  }
}

bool isTriangle(int32_t type) {
  return type == kDbTri3 || type == kDbTri6 || type == kDbShell3 || type == kDbShell6;
}
bool isTetrahedron(int32_t type) { return type == kDbTetra4 || type == kDbTetra10; }
bool isQuadraticSimplex(int32_t type) { return type == kDbTri6 || type == kDbShell6 || type == kDbTetra10; }

using Pair = std::pair<int32_t, int32_t>;

// Corner and mid-edge positions of the quadratic node lists: tri6 corners 0, 2, 5; tetra10
// corners 0, 2, 5, 9. The linear edge tables in the order of the mid-edge nodes m01, m02, m12
// (m03, m13, m23), and where each lands in the quadratic list.
constexpr int32_t kTriCorners[3] = {0, 2, 5};
constexpr int32_t kTetCorners[4] = {0, 2, 5, 9};
constexpr Pair kTriEdges[3] = {{0, 1}, {2, 0}, {1, 2}};
constexpr int32_t kTriEdgeSlots[3] = {1, 3, 4};
constexpr Pair kTetEdges[6] = {{0, 1}, {2, 0}, {1, 2}, {0, 3}, {1, 3}, {2, 3}};
constexpr int32_t kTetEdgeSlots[6] = {1, 3, 4, 6, 7, 8};
// Split tables of the quadratic forms (pairs of positions in the quadratic node list).
constexpr Pair kTri6Split[9] = {{1, 0}, {3, 0}, {1, 3}, {1, 2}, {4, 2}, {1, 4}, {4, 5}, {3, 5}, {3, 4}};
constexpr Pair kTetra10Split[25] = {{0, 1}, {0, 3}, {0, 6}, {1, 3}, {1, 6}, {3, 6}, {2, 4}, {2, 1}, {2, 7},
                                    {4, 1}, {4, 7}, {7, 1}, {5, 3}, {5, 4}, {5, 8}, {3, 4}, {3, 8}, {4, 8},
                                    {9, 7}, {9, 6}, {9, 8}, {7, 6}, {7, 8}, {6, 8}, {7, 3}};
// Children of the split, as positions in the quadratic node list (c0 0, m01 1, c1 2, m02 3,
// m12 4, c2 5, m03 6, m13 7, m23 8, c3 9); the inner octahedron is cut along m02 to m13.
constexpr int32_t kTriChildren[4][3] = {{0, 1, 3}, {1, 2, 4}, {3, 4, 5}, {3, 1, 4}};
constexpr int32_t kTetChildren[8][4] = {{0, 1, 3, 6}, {1, 2, 4, 7}, {3, 4, 5, 8}, {6, 7, 8, 9},
                                        {1, 4, 3, 7}, {6, 1, 3, 7}, {6, 7, 3, 8}, {3, 4, 8, 7}};

// Makes a midpoint key independent of direction, so mid(3, 1) and mid(1, 3) find the same node.
Pair ordered(int32_t a, int32_t b) { return a < b ? Pair{a, b} : Pair{b, a}; }

}  // namespace

// The order is the number of nodes per edge: 2 for linear, 3 for quadratic, 4 for cubic. For
// example, quad9 has 3 nodes per edge and 3 * 3 = 9 in total. An unknown type gives 0, and callers
// skip such elements.
int32_t adaptiveElementOrder(int32_t type, bool* simplex) {
  bool s = false;
  int32_t order = 0;
  switch (type) {
    case kDbRod:
    case kDbBeam:
    case kDbQuad4:
    case kDbHexa8:
    case kDbShell4:
      order = 2;
      break;
    case kDbQuad9:
    case kDbHexa27:
    case kDbShell9:
      order = 3;
      break;
    case kDbQuad16:
    case kDbHexa64:
    case kDbShell16:
      order = 4;
      break;
    case kDbTri3:
    case kDbTetra4:
    case kDbShell3:
      order = 2;
      s = true;
      break;
    case kDbTri6:
    case kDbTetra10:
    case kDbShell6:
      order = 3;
      s = true;
      break;
    default:
      break;
  }
  if (simplex != nullptr) *simplex = s;
  return order;
}

// Any order other than 2 maps a simplex family to its quadratic type. Types not listed, rod and
// beam among them, are returned unchanged.
int32_t refinedElementType(int32_t type, int32_t order) {
  const auto pick = [order](int32_t two, int32_t three, int32_t four) {
    return order == 2 ? two : order == 3 ? three : four;
  };
  switch (type) {
    case kDbQuad4:
    case kDbQuad9:
    case kDbQuad16:
      return pick(kDbQuad4, kDbQuad9, kDbQuad16);
    case kDbShell4:
    case kDbShell9:
    case kDbShell16:
      return pick(kDbShell4, kDbShell9, kDbShell16);
    case kDbHexa8:
    case kDbHexa27:
    case kDbHexa64:
      return pick(kDbHexa8, kDbHexa27, kDbHexa64);
    case kDbTri3:
    case kDbTri6:
      return order == 2 ? kDbTri3 : kDbTri6;
    case kDbShell3:
    case kDbShell6:
      return order == 2 ? kDbShell3 : kDbShell6;
    case kDbTetra4:
    case kDbTetra10:
      return order == 2 ? kDbTetra4 : kDbTetra10;
    default:
      return type;
  }
}

void refineTensorElement(int32_t element, const int32_t divisions[3], int32_t order, RefinedMeshCounters& counters) {
  const std::span<const int32_t> record = mdbIntView(kDbElement, element, 0);
  if (record.empty()) return;
  const int32_t type = record[0];
  const int32_t directions = tensorDirections(type);
  const int32_t own = adaptiveElementOrder(type, nullptr);
  if (directions == 0 || own == 0) return;
  // An order of 0 or less keeps the element's own order. Lines accept only 2 or 3 and otherwise
  // use 4. The clamp keeps f within 2 to 4, the range that lagrangeNodePositions and
  // refinedElementType handle.
  int32_t f = order > 0 ? order : own;
  if (directions == 1) f = f == 2 || f == 3 ? f : 4;
  f = std::clamp(f, 2, 4);
  const int32_t newType = refinedElementType(type, f);

  // c is the parent's nodes per direction, n the child's nodes and h the cells. Unused directions
  // are set to 1, so the nested loops run once there.
  const int32_t c[3] = {own, directions >= 2 ? own : 1, directions == 3 ? own : 1};
  const int32_t n[3] = {f, directions >= 2 ? f : 1, directions == 3 ? f : 1};
  const int32_t h[3] = {std::max(divisions[0], 1), directions >= 2 ? std::max(divisions[1], 1) : 1,
                        directions == 3 ? std::max(divisions[2], 1) : 1};
  const int32_t nodeCount = c[0] * c[1] * c[2];
  // A record too short for its node count leaves the element unrefined.
  if (static_cast<int32_t>(record.size()) < nodeCount + 1) return;
  std::vector<std::array<double, 3>> corner(static_cast<std::size_t>(nodeCount));
  for (int32_t k = 0; k < nodeCount; ++k) corner[static_cast<std::size_t>(k)] = oldNodePoint(record[1 + k]);
  // The first node's records are the ones every new node copies.
  const int32_t source = record[1];

  // s stays zero in a direction with one node, so xi there is -1 + 0 + 1 = 0, where a single shape
  // value is 1.
  double s[3][kMaxRulePoints] = {};
  for (int d = 0; d < 3; ++d) {
    if (n[d] > 1) lagrangeNodePositions(n[d], s[d]);
  }

  std::vector<int32_t> children;
  std::vector<int32_t> subNodes;
  for (int32_t iz = 0; iz < h[2]; ++iz) {
    for (int32_t iy = 0; iy < h[1]; ++iy) {
      for (int32_t ix = 0; ix < h[0]; ++ix) {
        const int32_t index[3] = {ix, iy, iz};
        subNodes.clear();
        for (int32_t k = 0; k < n[2]; ++k) {
          for (int32_t j = 0; j < n[1]; ++j) {
            for (int32_t l = 0; l < n[0]; ++l) {
              const int32_t at[3] = {l, j, k};
              double shape[3][kMaxRulePoints] = {};
              for (int d = 0; d < 3; ++d) {
                // Cell index[d] of h[d] covers [-1 + 2 index/h, -1 + 2(index + 1)/h], and s is
                // mapped into that interval. For example, h = 2 and index = 1 give xi = 0 for s =
                // -1 and xi = 1 for s = 1.
                const double xi = -1.0 + 2.0 * index[d] / h[d] + (s[d][at[d]] + 1.0) / h[d];
                lagrangeShapeValues(xi, c[d], shape[d]);
              }
              std::array<double, 3> x{};
              for (int32_t kk = 0; kk < c[2]; ++kk) {
                for (int32_t jj = 0; jj < c[1]; ++jj) {
                  for (int32_t ii = 0; ii < c[0]; ++ii) {
                    const double weight = shape[0][ii] * shape[1][jj] * shape[2][kk];
                    // Parent nodes are read in tensor order with ii fastest, the same layout as
                    // the record's node list.
                    const auto& p = corner[static_cast<std::size_t>((kk * c[1] + jj) * c[0] + ii)];
                    for (int q = 0; q < 3; ++q) x[static_cast<std::size_t>(q)] += weight * p[static_cast<std::size_t>(q)];
                  }
                }
              }
              // Child nodes are collected in the same tensor order, with l fastest.
              subNodes.push_back(nodeAtPoint(x, source, counters));
            }
          }
        }
        if (directions >= 2) {
          std::vector<int32_t> out{newType};
          out.insert(out.end(), subNodes.begin(), subNodes.end());
          children.push_back(writeElement(element, out, counters));
        } else {
          for (std::size_t k = 0; k + 1 < subNodes.size(); ++k) {
            children.push_back(writeElement(element, {type, subNodes[k], subNodes[k + 1]}, counters));
          }
        }
      }
    }
  }
  // The three division counts follow the children, so a reader can split the record.
  children.insert(children.end(), {h[0], h[1], h[2]});
  mdbWriteIntRecord(kDbElementLoadSets, element, children.data(), static_cast<int32_t>(children.size()));
}

void refineSimplexElement(int32_t order, int32_t division, int32_t element, const int32_t* record,
                          int32_t recordLength, RefinedMeshCounters& counters, std::vector<int32_t>& children) {
  // A type that is neither triangle nor tetrahedron ends the program.
  const int32_t type = record != nullptr && recordLength > 0 ? record[0] : 0;
  const bool triangle = isTriangle(type);
  if (!triangle && !isTetrahedron(type)) {
    logMessage("Unrecognized element in adaptive meshing!\n");
    fatalExit(1);
  }
  const bool quadraticIn = isQuadraticSimplex(type);
  const bool quadraticOut = order != 2;
  const int32_t cornerCount = triangle ? 3 : 4;
  const int32_t fullCount = triangle ? 6 : 10;
  const int32_t* corners = triangle ? kTriCorners : kTetCorners;
  // A linear record must hold its corners and a quadratic record all of its nodes.
  if (recordLength < 1 + (quadraticIn ? fullCount : cornerCount)) {
    logMessage("Unrecognized element option in adaptive meshing!\n");
    fatalExit(1);
  }

  // The element's points in the positions of its quadratic node list, each with the old node
  // whose records a new node takes; slots not filled stay -1.
  struct Point {
    std::array<double, 3> x{};
    int32_t source = 0;
    int32_t node = -1;
    bool present = false;
  };
  // q is indexed by quadratic slot. A linear input fills only the corner slots, 0, 2, 5 and also 9
  // for a tetrahedron.
  std::vector<Point> q(static_cast<std::size_t>(fullCount));
  if (quadraticIn) {
    for (int32_t k = 0; k < fullCount; ++k) q[static_cast<std::size_t>(k)] = {oldNodePoint(record[1 + k]), record[1 + k], -1, true};
  } else {
    for (int32_t k = 0; k < cornerCount; ++k) {
      q[static_cast<std::size_t>(corners[k])] = {oldNodePoint(record[1 + k]), record[1 + k], -1, true};
    }
  }
  const int32_t edgeCount = triangle ? 3 : 6;
  const Pair* edges = triangle ? kTriEdges : kTetEdges;
  const int32_t* edgeSlots = triangle ? kTriEdgeSlots : kTetEdgeSlots;
  const auto midpoint = [](const Point& a, const Point& b) {
    Point m;
    for (std::size_t k = 0; k < 3; ++k) m.x[k] = 0.5 * (a.x[k] + b.x[k]);
    // A midpoint node takes its records from the first endpoint's source.
    m.source = a.source;
    m.present = true;
    return m;
  };
  const auto make = [&counters](Point& p) { p.node = nodeAtPoint(p.x, p.source, counters); };
  if (!quadraticIn && quadraticOut) {
    // Raising the order: the mid-edge slots get the midpoints of the linear edges.
    for (int32_t e = 0; e < edgeCount; ++e) {
      q[static_cast<std::size_t>(edgeSlots[e])] =
          midpoint(q[static_cast<std::size_t>(corners[edges[e].first])], q[static_cast<std::size_t>(corners[edges[e].second])]);
    }
  }
  const bool quadratic = quadraticIn || quadraticOut;  // the form worked with from here on
  const bool lowered = quadraticIn && !quadraticOut;
  const bool split = division >= 2;

  // The nodes the element keeps, in node-list order.
  if (lowered && !split) {
    for (int32_t k = 0; k < cornerCount; ++k) make(q[static_cast<std::size_t>(corners[k])]);
  } else {
    // Otherwise every filled slot gets a node; for linear input with unchanged order, only the
    // corners are filled.
    for (Point& p : q) {
      if (p.present) make(p);
    }
  }

  const int32_t newType = refinedElementType(type, quadraticOut ? 3 : 2);
  std::vector<std::vector<int32_t>> made;
  if (!split) {
    std::vector<int32_t> out{newType};
    // Quadratic output without a split lists every slot in order. All of them are filled here,
    // either from the input or from midpoints.
    if (quadraticOut) {
      for (const Point& p : q) out.push_back(p.node);
    } else {
      for (int32_t k = 0; k < cornerCount; ++k) out.push_back(q[static_cast<std::size_t>(corners[k])].node);
    }
    made.push_back(std::move(out));
  } else {
    // Both input and output are linear, so the children still need mid-edge nodes at slots 1, 3, 4
    // (and 6, 7, 8 for a tetrahedron).
    if (!quadratic) {
      // Linear split: the mid-edge nodes in edge-table order.
      for (int32_t e = 0; e < edgeCount; ++e) {
        Point& m = q[static_cast<std::size_t>(edgeSlots[e])];
        m = midpoint(q[static_cast<std::size_t>(corners[edges[e].first])], q[static_cast<std::size_t>(corners[edges[e].second])]);
        make(m);
      }
    }
    // Maps an ordered slot pair to the node at its midpoint. For quadratic output the split table
    // is walked first, so its midpoints are looked up or made in table order; mid makes any pair
    // missing from the table on demand.
    std::map<Pair, int32_t> middle;
    if (quadraticOut) {
      const Pair* table = triangle ? kTri6Split : kTetra10Split;
      const int32_t tableSize = triangle ? 9 : 25;
      for (int32_t t = 0; t < tableSize; ++t) {
        Point m = midpoint(q[static_cast<std::size_t>(table[t].first)], q[static_cast<std::size_t>(table[t].second)]);
        make(m);
        middle[ordered(table[t].first, table[t].second)] = m.node;
      }
    }
    const auto mid = [&](int32_t a, int32_t b) {
      const auto found = middle.find(ordered(a, b));
      if (found != middle.end()) return found->second;
      Point m = midpoint(q[static_cast<std::size_t>(a)], q[static_cast<std::size_t>(b)]);
      make(m);
      return middle[ordered(a, b)] = m.node;
    };
    const int32_t childCount = triangle ? 4 : 8;
    // Each child's corners come from one row of the children table. A quadratic child takes its
    // mid-edge nodes from mid of its own corner slots, in the order c0 m01 c1 m02 m12 c2 (m03 m13
    // m23 c3).
    for (int32_t ch = 0; ch < childCount; ++ch) {
      const int32_t* v = triangle ? kTriChildren[ch] : kTetChildren[ch];
      const auto node = [&q](int32_t slot) { return q[static_cast<std::size_t>(slot)].node; };
      std::vector<int32_t> out{newType};
      if (!quadraticOut) {
        for (int32_t k = 0; k < cornerCount; ++k) out.push_back(node(v[k]));
      } else if (triangle) {
        out.insert(out.end(), {node(v[0]), mid(v[0], v[1]), node(v[1]), mid(v[0], v[2]), mid(v[1], v[2]), node(v[2])});
      } else {
        out.insert(out.end(), {node(v[0]), mid(v[0], v[1]), node(v[1]), mid(v[0], v[2]), mid(v[1], v[2]), node(v[2]),
                               mid(v[0], v[3]), mid(v[1], v[3]), mid(v[2], v[3]), node(v[3])});
      }
      made.push_back(std::move(out));
    }
  }
  // Children are written only after all of their nodes exist.
  for (const std::vector<int32_t>& out : made) children.push_back(writeElement(element, out, counters));
}

namespace {

// The level of the edge between the first two nodes of an element side (edge view), 1 when
// there is none.
int32_t sideEdgeLevel(std::span<const int32_t> record, int32_t side) {
  // Side nodes are local positions; adding 1 skips the type value at record[0].
  const ElementSideTable table = getElementSides(record[0], kEdgeView);
  if (side >= table.sideCount) return 1;
  const std::span<const int32_t> nodes = table.side(side);
  if (nodes.size() < 2) return 1;
  const std::size_t a = static_cast<std::size_t>(nodes[0]) + 1;
  const std::size_t b = static_cast<std::size_t>(nodes[1]) + 1;
  if (b >= record.size() || a >= record.size()) return 1;
  const RefinementEdge* edge = findEdge(record[a], record[b]);
  // A missing edge, or a level of 0 or below, gives one division.
  return edge != nullptr && edge->level > 0 ? edge->level : 1;
}

// The divisions of one element under the plan: per direction, from the plan or from its edges.
void elementDivisions(const RefinementPlan& plan, int32_t dimension, std::span<const int32_t> record, bool simplex,
                      int32_t h[3]) {
  // Without varying, the plan's counts are used, with 1 beyond the dimension. With varying, each
  // count is the level of a chosen side's edge: sides 0, 3, 8 for hexahedra, sides 2, 0 for
  // quadrilateral families, and only h[0] for simplices.
  const int32_t type = record[0];
  h[0] = plan.divisions[0];
  h[1] = dimension >= 2 ? plan.divisions[1] : 1;
  h[2] = dimension == 3 ? plan.divisions[2] : 1;
  if (!plan.varying) return;
  if (simplex) {
    h[0] = sideEdgeLevel(record, 0);
  } else if (isHexahedronType(type)) {
    h[0] = sideEdgeLevel(record, 0);
    h[1] = sideEdgeLevel(record, 3);
    h[2] = sideEdgeLevel(record, 8);
  } else if (tensorDirections(type) == 2) {
    h[0] = sideEdgeLevel(record, 2);
    h[1] = sideEdgeLevel(record, 0);
  }
}

}  // namespace

int64_t refinedElementCount(const RefinementPlan& plan, int32_t dimension) {
  int32_t last = -1;
  mdbLastIndex(kDbElement, &last, 0);
  int64_t count = 0;
  for (int32_t e = 0; e <= last; ++e) {
    const std::span<const int32_t> record = mdbIntView(kDbElement, e, 0);
    if (record.empty()) continue;
    const int32_t type = record[0];
    bool simplex = false;
    const int32_t own = adaptiveElementOrder(type, &simplex);
    if (own == 0) continue;
    int32_t h[3];
    elementDivisions(plan, dimension, record, simplex, h);
    if (simplex) {
      // A division of 2 or more splits a triangle into 4 and a tetrahedron into 8; otherwise there
      // is one replacement element.
      count += std::max(h[0], 1) >= 2 ? (isTriangle(type) ? 4 : 8) : 1;
      continue;
    }
    const int32_t directions = tensorDirections(type);
    int64_t children = 1;
    for (int32_t d = 0; d < directions; ++d) children *= std::max(h[d], 1);
    if (directions == 1) {
      // A line's sub-element of f nodes gives f - 1 two-node elements.
      int32_t f = plan.pRefine ? plan.order : own;
      f = f == 2 || f == 3 ? f : 4;
      // For example, a line with h = {3, 1, 1} and f = 3 gives 3 * 2 = 6 elements.
      children *= f - 1;
    }
    count += children;
  }
  return count;
}

bool buildRefinedMesh(const RefinementPlan& plan, int32_t dimension, RefinedMeshCounters& counters) {
  int32_t last = -1;
  mdbLastIndex(kDbElement, &last, 0);
  bool simplexCut = false;
  for (int32_t e = 0; e <= last; ++e) {
    const std::span<const int32_t> record = mdbIntView(kDbElement, e, 0);
    if (record.empty()) continue;
    const int32_t type = record[0];
    bool simplex = false;
    const int32_t own = adaptiveElementOrder(type, &simplex);
    if (own == 0) continue;
    // Without p-refinement each element keeps its own order.
    const int32_t order = plan.pRefine ? plan.order : own;
    int32_t h[3];
    elementDivisions(plan, dimension, record, simplex, h);
    if (!simplex) {
      refineTensorElement(e, h, order, counters);
      continue;
    }
    // Simplex elements split by edge midpoints only: a larger division is taken as 2.
    int32_t division = std::max(h[0], 1);
    if (division > 2) {
      division = 2;
      // The return value reports that at least one simplex asked for more than two divisions.
      simplexCut = true;
    }
    // The record is copied into a vector before refineSimplexElement writes new elements to
    // kDbElement, and the copy is what it reads.
    const std::vector<int32_t> copy(record.begin(), record.end());
    std::vector<int32_t> children;
    refineSimplexElement(order, division, e, copy.data(), static_cast<int32_t>(copy.size()), counters, children);
    // Three zeros stand where tensor parents store their division counts.
    children.insert(children.end(), {0, 0, 0});
    mdbWriteIntRecord(kDbElementLoadSets, e, children.data(), static_cast<int32_t>(children.size()));
  }
  return simplexCut;
}

}  // namespace vorbix
