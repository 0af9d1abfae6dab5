/*
 * Carries the geometry group records over to a refined mesh and keeps them consistent when the
 * mesh is renumbered, pruned or merged with another job. updateGeometryAfterRefinement reads each
 * old element's refinement record (children, then three divisions), finds the children on a side
 * through childrenOnSide and writes rebuilt element lists, face pairs, edge quadruples, node lists
 * and condition items into version 2; nodes known only by position are matched through the
 * coincident-node index, which must still hold the refined nodes. renumberMeshForProfile and the
 * two delete functions rewrite version 0 in place, and mergeJobMesh appends a job's .fe and .geo
 * records behind the present ones and shifts their references.
 */
#include "analysis_data/refinement_geometry.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>

#include "analysis_data/element_sides.h"
#include "analysis_data/input_stream.h"
#include "analysis_data/mesh_reader.h"
#include "analysis_data/profile_renumbering.h"
#include "analysis_data/refinement_edges.h"
#include "core/message_sink.h"
#include "core/store/mdb.h"

namespace vorbix {

namespace {

// The refinement record of an old element: its children and its three divisions.
struct Refinement {
  std::vector<int32_t> children;
  int32_t divisions[3] = {0, 0, 0};
  // The old element's type from version 0, 0 when it has no record.
  int32_t type = 0;
};

// Fails for a record of fewer than three entries; exactly three means no children. A record 7, 8,
// 9, 10, 2, 2, 1 gives children 7 to 10 and divisions 2, 2, 1.
bool refinementOf(int32_t element, Refinement& out) {
  const std::span<const int32_t> r = mdbIntView(kDbElementLoadSets, element, 0);
  if (r.size() < 3) return false;
  out.children.assign(r.begin(), r.end() - 3);
  for (std::size_t k = 0; k < 3; ++k) out.divisions[k] = r[r.size() - 3 + k];
  const std::span<const int32_t> e = mdbIntView(kDbElement, element, 0);
  out.type = e.empty() ? 0 : e[0];
  return true;
}

// Linear look-up keeps first-seen order; cost grows with the square of the list length.
void appendUnique(std::vector<int32_t>& list, int32_t value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// Children along a side, each with the node numbers of the side of the child (its nodes in the
// side table of its type, in the view).
struct ChildSide {
  int32_t child = 0;
  std::vector<int32_t> nodes;
};

std::vector<ChildSide> childSides(const Refinement& r, int32_t side, bool edges, int32_t dimension) {
  std::vector<ChildSide> out;
  // Positions outside the child list and children without a version-2 record are skipped; the old
  // side number is looked up in each child's own side table.
  for (int32_t position : childrenOnSide(r.type, r.divisions, static_cast<int32_t>(r.children.size()), side, edges)) {
    if (position < 0 || position >= static_cast<int32_t>(r.children.size())) continue;
    const int32_t child = r.children[static_cast<std::size_t>(position)];
    const std::span<const int32_t> record = mdbIntView(kDbElement, child, 2);
    if (record.empty()) continue;
    const bool solid = dimension == 3 && !isShellType(record[0]);
    // The edge view is taken only for edges of solid elements; shells and lower-dimension elements
    // use their ordinary sides for edges too.
    const ElementSideTable table = getElementSides(record[0], edges && solid ? kEdgeView : 0);
    ChildSide cs{child, {}};
    // A child whose table has no such side is still listed, with no nodes.
    if (side < table.sideCount) {
      for (int32_t local : table.side(side)) {
        // Entry 0 of an element record is its type, so local node i sits at i + 1.
        const std::size_t at = static_cast<std::size_t>(local) + 1;
        if (at < record.size()) cs.nodes.push_back(record[at]);
      }
    }
    out.push_back(std::move(cs));
  }
  return out;
}

// Maps an old node (version 0) to the refined node at the same place; n = 1 keeps the index from
// restarting, and -1 comes back when the old node or a match is missing.
int32_t newNodeAt(int32_t oldNode) {
  int32_t length = 0;
  const double* x = mdbRealRecordWithLength(kDbNode, oldNode, &length, 0);
  if (x == nullptr) return -1;
  double p[3] = {0.0, 0.0, 0.0};
  for (int32_t k = 0; k < 3 && k < length; ++k) p[k] = x[k];
  int32_t found = -1;
  findOrAddCoincidentNode(1, p, &found, 0);
  return found;
}

void writeList(int32_t database, int32_t index, const std::vector<int32_t>& list) {
  // An empty list writes nothing, so that index stays without a version-2 record.
  if (list.empty()) return;
  int32_t count = static_cast<int32_t>(list.size());
  mdbAccessRecord(database, index, const_cast<int32_t*>(list.data()), nullptr, &count, 2, kAccessWrite);
}

// Operand counts of the geometry item codes; -1 for a code not recognised.
int32_t operandCount(int32_t code) {
  // Codes 0 to 3 name an element, an element side, an edge quadruple (element, node, node, edge)
  // and a node; the other known codes carry one operand.
  switch (code) {
    case 0:
    case 3:
      return 1;
    case 1:
      return 2;
    case 2:
      return 4;
    case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 15: case 16: case 22: case 24:
      return 1;
    default:
      return -1;
  }
}

// The side of an element that holds two nodes (edge view), -1 when none.
int32_t sideHolding(int32_t element, int32_t a, int32_t b, int32_t dimension) {
  // Reads the old element in version 0; a side matches when its first and last local nodes are a
  // and b in either order, so middle nodes do not matter.
  const std::span<const int32_t> record = mdbIntView(kDbElement, element, 0);
  if (record.empty()) return -1;
  const bool solid = dimension == 3 && !isShellType(record[0]);
  const ElementSideTable table = getElementSides(record[0], solid ? kEdgeView : 0);
  for (int32_t s = 0; s < table.sideCount; ++s) {
    const std::span<const int32_t> nodes = table.side(s);
    if (nodes.empty()) continue;
    const auto node = [&record](int32_t local) {
      const std::size_t at = static_cast<std::size_t>(local) + 1;
      return at < record.size() ? record[at] : -1;
    };
    const int32_t first = node(nodes.front()), last = node(nodes.back());
    if ((first == a && last == b) || (first == b && last == a)) return s;
  }
  return -1;
}

// The refined edge quadruples of (element, node, node, edge) appended to out; the edge's nodes
// go to edgeNodes when given.
void refineEdge(int32_t element, int32_t a, int32_t b, int32_t edge, int32_t dimension, std::vector<int32_t>& out,
                std::vector<int32_t>* edgeNodes, bool unique) {
  Refinement r;
  if (!refinementOf(element, r)) return;
  // A negative edge number means the side is found from its two end nodes.
  if (edge < 0) edge = sideHolding(element, a, b, dimension);
  if (edge < 0) return;
  for (const ChildSide& cs : childSides(r, edge, true, dimension)) {
    if (cs.nodes.empty()) continue;
    // Each quadruple holds the child's side ends in ascending order and the old side number.
    const int32_t low = std::min(cs.nodes.front(), cs.nodes.back());
    const int32_t high = std::max(cs.nodes.front(), cs.nodes.back());
    bool present = false;
    if (unique) {
      // With unique, every quadruple already in out is compared, including those from earlier
      // calls on the same list.
      for (std::size_t k = 0; k + 3 < out.size() && !present; k += 4) {
        present = out[k] == cs.child && out[k + 1] == low && out[k + 2] == high && out[k + 3] == edge;
      }
    }
    if (!present) out.insert(out.end(), {cs.child, low, high, edge});
    if (edgeNodes != nullptr) {
      for (int32_t n : cs.nodes) appendUnique(*edgeNodes, n);
    }
  }
}

}  // namespace

// Returns positions in the old element's child list, not element numbers; a single child covers
// every side.
std::vector<int32_t> childrenOnSide(int32_t type, const int32_t divisions[3], int32_t childCount, int32_t side,
                                    bool edges) {
  std::vector<int32_t> out;
  if (childCount == 1) return {0};
  const bool simplex = type == kDbTri3 || type == kDbTri6 || type == kDbShell3 || type == kDbShell6 ||
                       type == kDbTetra4 || type == kDbTetra10;
  // Simplex elements split by midpoints: a triangle side or tetrahedron edge gives two children, a
  // tetrahedron face four; a side outside the table gives none.
  if (simplex) {
    static constexpr int32_t kTriEdge[3][2] = {{0, 1}, {1, 2}, {0, 2}};
    static constexpr int32_t kTetEdge[6][2] = {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}};
    static constexpr int32_t kTetFace[4][4] = {{0, 1, 2, 4}, {0, 1, 3, 5}, {0, 2, 3, 6}, {1, 2, 3, 7}};
    const bool tet = type == kDbTetra4 || type == kDbTetra10;
    if (!tet && side >= 0 && side < 3) return {kTriEdge[side][0], kTriEdge[side][1]};
    if (tet && edges && side >= 0 && side < 6) return {kTetEdge[side][0], kTetEdge[side][1]};
    // The pointer pair builds the vector from the four entries of the row, so face 0 gives 0, 1,
    // 2, 4.
    if (tet && !edges && side >= 0 && side < 4) return {kTetFace[side], kTetFace[side] + 4};
    return out;
  }
  const int32_t hx = std::max(divisions[0], 1), hy = std::max(divisions[1], 1), hz = std::max(divisions[2], 1);
  // Children run x fastest, then y, then z: with divisions 2, 3, 1 the child at (1, 2, 0) is (0 *
  // 3 + 2) * 2 + 1 = 5.
  const auto child = [&](int32_t ix, int32_t iy, int32_t iz) { return (iz * hy + iy) * hx + ix; };
  const bool hexa = isHexahedronType(type);
  for (int32_t iz = 0; iz < hz; ++iz) {
    for (int32_t iy = 0; iy < hy; ++iy) {
      for (int32_t ix = 0; ix < hx; ++ix) {
        bool on = false;
        // Faces of any tensor element and edges of the others: sides 0 to 3 are the low and high x
        // and y ends, 4 and 5 the z ends of a hexahedron only.
        if (!hexa || !edges) {
          switch (side) {
            case 0: on = ix == 0; break;
            case 1: on = ix == hx - 1; break;
            case 2: on = iy == 0; break;
            case 3: on = iy == hy - 1; break;
            case 4: on = hexa && iz == 0; break;
            case 5: on = hexa && iz == hz - 1; break;
            default: break;
          }
        } else if (side >= 0 && side < 8) {
          const bool bottom = side < 4;
          const bool layer = bottom ? iz == 0 : iz == hz - 1;
          switch (side % 4) {
            case 0: on = layer && iy == 0; break;
            case 1: on = layer && ix == hx - 1; break;
            case 2: on = layer && iy == hy - 1; break;
            case 3: on = layer && ix == 0; break;
            default: break;
          }
        } else if (side >= 8 && side < 12) {
          static constexpr int32_t kCorner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
          const int32_t* c = kCorner[side - 8];
          on = ix == (c[0] ? hx - 1 : 0) && iy == (c[1] ? hy - 1 : 0);
        }
        if (on) out.push_back(child(ix, iy, iz));
      }
    }
  }
  return out;
}

void updateGeometryAfterRefinement(int32_t dimension) {
  const auto lastOf = [](int32_t database) {
    int32_t last = -1;
    mdbLastIndex(database, &last, 0);
    return last;
  };
  // Face and edge node lists are made afresh from the refined faces and edges.
  std::vector<std::vector<int32_t>> faceNodes(static_cast<std::size_t>(std::max(lastOf(kDbFaceelement),
                                                                                lastOf(kDbFaceelface)) + 1));
  std::vector<std::vector<int32_t>> edgeNodes(static_cast<std::size_t>(lastOf(kDbEdgeelside) + 1));

  // 1. Element lists.
  for (int32_t database : {kDbBodyelement, kDbFaceelement, kDbLineelement}) {
    const int32_t last = lastOf(database);
    for (int32_t i = 0; i <= last; ++i) {
      const std::span<const int32_t> list = mdbIntView(database, i, 0);
      if (list.empty()) continue;
      std::vector<int32_t> out;
      // An element without a refinement record is left out of the new list.
      for (int32_t element : list) {
        Refinement r;
        if (!refinementOf(element, r)) continue;
        for (int32_t child : r.children) {
          out.push_back(child);
          // Face lists also gather every node of their children, in first-seen order, for the
          // face's node list.
          if (database != kDbFaceelement) continue;
          const std::span<const int32_t> record = mdbIntView(kDbElement, child, 2);
          for (std::size_t k = 1; k < record.size(); ++k) appendUnique(faceNodes[static_cast<std::size_t>(i)], record[k]);
        }
      }
      writeList(database, i, out);
    }
  }

  // 2. Face pairs (solids) and edge quadruples.
  if (dimension == 3) {
    const int32_t last = lastOf(kDbFaceelface);
    for (int32_t i = 0; i <= last; ++i) {
      const std::span<const int32_t> list = mdbIntView(kDbFaceelface, i, 0);
      if (list.empty()) continue;
      std::vector<int32_t> out;
      for (std::size_t k = 0; k + 1 < list.size(); k += 2) {
        Refinement r;
        if (!refinementOf(list[k], r)) continue;
        for (const ChildSide& cs : childSides(r, list[k + 1], false, dimension)) {
          bool present = false;
          for (std::size_t m = 0; m + 1 < out.size() && !present; m += 2) present = out[m] == cs.child && out[m + 1] == list[k + 1];
          if (!present) out.insert(out.end(), {cs.child, list[k + 1]});
          for (int32_t n : cs.nodes) appendUnique(faceNodes[static_cast<std::size_t>(i)], n);
        }
      }
      writeList(kDbFaceelface, i, out);
    }
  }
  {
    const int32_t last = lastOf(kDbEdgeelside);
    for (int32_t i = 0; i <= last; ++i) {
      const std::span<const int32_t> list = mdbIntView(kDbEdgeelside, i, 0);
      if (list.empty()) continue;
      std::vector<int32_t> out;
      // Groups of four: element, node, node, edge; a trailing incomplete group is ignored.
      for (std::size_t k = 0; k + 3 < list.size(); k += 4) {
        refineEdge(list[k], list[k + 1], list[k + 2], list[k + 3], dimension, out, &edgeNodes[static_cast<std::size_t>(i)],
                   true);
      }
      writeList(kDbEdgeelside, i, out);
    }
  }
  // Node lists are written before the check below, so a list rebuilt here is not matched again.
  for (std::size_t i = 0; i < faceNodes.size(); ++i) writeList(kDbFacenode, static_cast<int32_t>(i), faceNodes[i]);
  for (std::size_t i = 0; i < edgeNodes.size(); ++i) writeList(kDbEdgenode, static_cast<int32_t>(i), edgeNodes[i]);
  // Node lists that no element list, face pair or edge quadruple rebuilt (groups given by their
  // nodes alone) keep the new nodes at the places of their nodes, so they do not vanish.
  for (int32_t database : {kDbFacenode, kDbEdgenode, kDbLinenode}) {
    // Line node lists are never filled above, so they always go through this matching.
    const int32_t last = lastOf(database);
    for (int32_t i = 0; i <= last; ++i) {
      // A version-2 record means the list was rebuilt above and is kept.
      if (mdbHasRecord(database, i, 2)) continue;
      const std::span<const int32_t> list = mdbIntView(database, i, 0);
      std::vector<int32_t> out;
      for (int32_t node : list) {
        if (const int32_t n = newNodeAt(node); n >= 0) out.push_back(n);
      }
      writeList(database, i, out);
    }
  }

  // 3. Item lists of the condition sets and local frames.
  for (int32_t database : {kDbBcGeometry, kDbNodeLocalCoord}) {
    const int32_t last = lastOf(database);
    for (int32_t i = 0; i <= last; ++i) {
      const std::span<const int32_t> list = mdbIntView(database, i, 0);
      if (list.empty()) continue;
      std::vector<int32_t> out;
      for (std::size_t k = 0; k < list.size();) {
        const int32_t code = list[k];
        const int32_t operands = operandCount(code);
        // An unknown code or an item running past the end stops the parse; the trace is sent and
        // the rest of the record is not carried over.
        if (operands < 0 || k + 1 + static_cast<std::size_t>(operands) > list.size()) {
          traceMessage(L"Unknown geometry item(s)! ");
          break;
        }
        const int32_t* v = list.data() + k + 1;
        k += 1 + static_cast<std::size_t>(operands);
        Refinement r;
        switch (code) {
          case 0:
            // An item whose element has no refinement record is dropped; the same holds for codes
            // 1 and 2.
            if (refinementOf(v[0], r)) {
              for (int32_t child : r.children) out.insert(out.end(), {0, child});
            }
            break;
          case 1:
            if (refinementOf(v[0], r)) {
              // Each child on the side keeps the old side number.
              for (const ChildSide& cs : childSides(r, v[1], false, dimension)) out.insert(out.end(), {1, cs.child, v[1]});
            }
            break;
          case 2: {
            std::vector<int32_t> quads;
            // Quadruples are not deduplicated here; each becomes its own code-2 item.
            refineEdge(v[0], v[1], v[2], v[3], dimension, quads, nullptr, false);
            for (std::size_t m = 0; m + 3 < quads.size(); m += 4) {
              out.insert(out.end(), {2, quads[m], quads[m + 1], quads[m + 2], quads[m + 3]});
            }
            break;
          }
          case 3:
            if (const int32_t n = newNodeAt(v[0]); n >= 0) out.insert(out.end(), {3, n});
            break;
          default:
            // The remaining known codes have one operand, copied unchanged.
            out.insert(out.end(), {code, v[0]});
            break;
        }
      }
      writeList(database, i, out);
    }
  }

  // 4. Vertex nodes.
  const int32_t last = lastOf(kDbVertexnode);
  for (int32_t i = 0; i <= last; ++i) {
    const std::span<const int32_t> list = mdbIntView(kDbVertexnode, i, 0);
    if (list.empty()) continue;
    std::vector<int32_t> out;
    // A vertex whose node has no refined node at its place is lost from the list.
    for (int32_t node : list) {
      if (const int32_t n = newNodeAt(node); n >= 0) out.push_back(n);
    }
    writeList(kDbVertexnode, i, out);
  }
}

namespace {

// Maps the entries of a record in place: width entries per group, map gives each position's map
// (nullptr keeps the entry). A group with an entry out of its map's range is dropped with the
// warning, as is a group whose new number is negative; a record left empty is deleted.
void renumberRecord(int32_t database, int32_t index, int32_t width, const std::vector<const std::vector<int32_t>*>& maps) {
  const std::span<const int32_t> list = mdbIntView(database, index, 0);
  if (list.empty()) return;
  std::vector<int32_t> out;
  // A trailing group shorter than width is dropped.
  for (std::size_t k = 0; k + static_cast<std::size_t>(width) <= list.size(); k += static_cast<std::size_t>(width)) {
    std::vector<int32_t> group(list.begin() + static_cast<std::ptrdiff_t>(k),
                               list.begin() + static_cast<std::ptrdiff_t>(k) + width);
    bool keep = true;
    for (int32_t w = 0; w < width && keep; ++w) {
      const std::vector<int32_t>* map = maps[static_cast<std::size_t>(w)];
      if (map == nullptr) continue;
      int32_t& v = group[static_cast<std::size_t>(w)];
      // An out-of-range entry drops the group with the warning; a mapped value below 0 drops it
      // without one.
      if (v < 0 || v >= static_cast<int32_t>(map->size())) {
        logTextValue(width == 1 ? "Warning! GEO data out of range" : "Warning! possible GEO data out of range",
                     mdbDatabaseName(database));
        keep = false;
        break;
      }
      // The map goes from old index to new: with map {-1, 3}, the group {1} becomes {3} and the
      // group {0} goes.
      v = (*map)[static_cast<std::size_t>(v)];
      if (v < 0) keep = false;
    }
    if (keep) out.insert(out.end(), group.begin(), group.end());
  }
  // An empty result deletes the version-0 record; a record that was empty to begin with is left
  // alone.
  if (out.empty()) {
    mdbDeleteRecord(database, index, 0);
    return;
  }
  int32_t count = static_cast<int32_t>(out.size());
  mdbAccessRecord(database, index, out.data(), nullptr, &count, 0, kAccessWrite);
}

// The item lists by both maps; an item that names a reference outside its map is dropped with
// the warning (a hand-edited model must not read outside the maps).
void renumberItems(int32_t database, int32_t index, const std::vector<int32_t>& elements,
                   const std::vector<int32_t>& nodes) {
  const std::span<const int32_t> list = mdbIntView(database, index, 0);
  if (list.empty()) return;
  // An index outside the map gives -1, which drops the item.
  const auto mapped = [](const std::vector<int32_t>& map, int32_t v) {
    return v >= 0 && v < static_cast<int32_t>(map.size()) ? map[static_cast<std::size_t>(v)] : -1;
  };
  std::vector<int32_t> out;
  std::size_t k = 0;
  while (k < list.size()) {
    const int32_t code = list[k];
    const int32_t operands = operandCount(code);
    // From an unknown code on, the rest of the record is kept unmapped after the log line.
    if (operands < 0 || k + 1 + static_cast<std::size_t>(operands) > list.size()) {
      char text[96];
      std::snprintf(text, sizeof text, "Unknown geometry item(s) id = %d ! ", code);
      logMessage(text);
      out.insert(out.end(), list.begin() + static_cast<std::ptrdiff_t>(k), list.end());
      break;
    }
    std::vector<int32_t> item(list.begin() + static_cast<std::ptrdiff_t>(k),
                              list.begin() + static_cast<std::ptrdiff_t>(k) + 1 + operands);
    k += 1 + static_cast<std::size_t>(operands);
    bool keep = true;
    // Codes 0 to 2 carry an element at position 1; code 2 also carries its two end nodes, while
    // its side number at position 4 is kept.
    if (code <= 2) {
      item[1] = mapped(elements, item[1]);
      keep = item[1] >= 0;
      if (code == 2) {
        item[2] = mapped(nodes, item[2]);
        item[3] = mapped(nodes, item[3]);
        keep = keep && item[2] >= 0 && item[3] >= 0;
      }
    } else if (code == 3) {
      item[1] = mapped(nodes, item[1]);
      keep = item[1] >= 0;
    }
    if (!keep) {
      logTextValue("Warning! possible GEO data out of range", mdbDatabaseName(database));
      continue;
    }
    out.insert(out.end(), item.begin(), item.end());
  }
  if (out.empty()) {
    mdbDeleteRecord(database, index, 0);
    return;
  }
  int32_t count = static_cast<int32_t>(out.size());
  mdbAccessRecord(database, index, out.data(), nullptr, &count, 0, kAccessWrite);
}

// Moves the version-0 records of every versioned database of a group (nodes 1, elements 25)
// to their new indices: written into version 2 and copied back.
void moveGroupRecords(int32_t group, const std::vector<int32_t>& map) {
  for (int32_t d = 0; d < kDatabaseCount; ++d) {
    // Only databases of the group that have a version 2 take part.
    if (mdbDatabaseGroup(d) != group || !mdbHasVersions(d, 2)) continue;
    int32_t last = -1;
    mdbLastIndex(d, &last, 0);
    if (last < 0) continue;
    // Version 2 serves as scratch so that a record moved onto an index not yet read cannot
    // overwrite it: swapping records 1 and 2 writes both into version 2 before either reaches
    // version 0.
    mdbClearDatabase(d, 2);
    for (int32_t i = 0; i <= last && i < static_cast<int32_t>(map.size()); ++i) {
      const int32_t to = map[static_cast<std::size_t>(i)];
      // Records with a negative target, or past the end of the map, are not written to version 2.
      if (to < 0) continue;
      // Type-3 databases hold integer records; the others are read as reals.
      if (mdbDatabaseType(d) == 3) {
        const std::span<const int32_t> r = mdbIntView(d, i, 0);
        if (r.empty()) continue;
        std::vector<int32_t> values(r.begin(), r.end());
        int32_t count = static_cast<int32_t>(values.size());
        mdbAccessRecord(d, to, values.data(), nullptr, &count, 2, kAccessWrite);
      } else {
        const std::span<const double> r = mdbRealView(d, i, 0);
        if (r.empty()) continue;
        std::vector<double> values(r.begin(), r.end());
        int32_t count = static_cast<int32_t>(values.size());
        mdbAccessRecord(d, to, nullptr, values.data(), &count, 2, kAccessWrite);
      }
    }
    // The moved records go back into version 0 and version 2 is left empty.
    mdbCopyDatabaseVersion(d, 2, 0);
    mdbClearDatabase(d, 2);
  }
}

}  // namespace

// Returns 1 when the mesh and every group record were renumbered, 0 when nothing changed.
int32_t renumberMeshForProfile() {
  int32_t lastNode = -1, lastElement = -1;
  mdbLastIndex(kDbNode, &lastNode, 0);
  mdbLastIndex(kDbElement, &lastElement, 0);
  const int32_t nodeCount = lastNode + 1, elementCount = lastElement + 1;
  if (nodeCount <= 0 || elementCount <= 0) return 0;
  std::vector<int32_t> labels, order;
  int32_t labelled = 0;
  // labels gives each node its new number, above 0 for nodes in use, and order gives each element
  // its new index.
  const bool renumbered = optimizeNodeProfile(labels, order, elementCount, nodeCount, &labelled);
  // Nodes that exist and that no element uses.
  int32_t unused = 0;
  for (int32_t n = 0; n < nodeCount; ++n) {
    if (mdbHasRecord(kDbNode, n, 0) && (n >= static_cast<int32_t>(labels.size()) || labels[static_cast<std::size_t>(n)] <= 0)) {
      ++unused;
    }
  }
  // Nothing to do when the profile was not changed and every node is in use.
  if (!renumbered && unused == 0) return 0;
  if (unused > 0) {
    char text[64];
    std::snprintf(text, sizeof text, "Delete unused %d nodes ?", unused);
    std::wstring wide(text, text + std::strlen(text));
    traceMessageResult(wide.c_str());  // no one is asked: the nodes stay and nothing changes
    return 0;
  }
  // Maps old -> new (-1 for none).
  std::vector<int32_t> nodeMap(static_cast<std::size_t>(nodeCount), -1);
  // Nodes without a positive label map to -1.
  for (int32_t n = 0; n < nodeCount; ++n) {
    if (n < static_cast<int32_t>(labels.size()) && labels[static_cast<std::size_t>(n)] > 0) {
      nodeMap[static_cast<std::size_t>(n)] = labels[static_cast<std::size_t>(n)];
    }
  }
  std::vector<int32_t> elementMap(static_cast<std::size_t>(elementCount), -1);
  for (int32_t e = 0; e < elementCount; ++e) {
    // Only elements with a record take their index from order.
    if (mdbHasRecord(kDbElement, e, 0) && e < static_cast<int32_t>(order.size())) elementMap[static_cast<std::size_t>(e)] = order[static_cast<std::size_t>(e)];
  }
  // Element nodes by the node map.
  for (int32_t e = 0; e < elementCount; ++e) {
    const std::span<int32_t> r = mdbIntView(kDbElement, e, 0);
    // Entry 0 is the type; each node entry gets its new number before the element records
    // themselves move.
    for (std::size_t k = 1; k < r.size(); ++k) {
      const int32_t n = r[k];
      if (n >= 0 && n < nodeCount && nodeMap[static_cast<std::size_t>(n)] > 0) {
        r[k] = nodeMap[static_cast<std::size_t>(n)];
      } else {
        // An entry that is negative, past the node count or unmapped stays as it is, with a trace.
        traceMessage(L"Bad renumbering in element!");
      }
    }
  }
  // Both maps stay in old numbering, so the group lists below are mapped after the records have
  // moved.
  moveGroupRecords(kDbNode, nodeMap);
  moveGroupRecords(kDbElement, elementMap);

  for (int32_t database : {kDbBodyelement, kDbFaceelement, kDbLineelement}) {
    const int32_t last = mdbLastIndex(database, nullptr, 0);
    for (int32_t i = 0; i <= last; ++i) renumberRecord(database, i, 1, {&elementMap});
  }
  for (int32_t database : {kDbFacenode, kDbEdgenode, kDbLinenode, kDbVertexnode}) {
    const int32_t last = mdbLastIndex(database, nullptr, 0);
    for (int32_t i = 0; i <= last; ++i) renumberRecord(database, i, 1, {&nodeMap});
  }
  for (int32_t i = 0; i <= mdbLastIndex(kDbFaceelface, nullptr, 0); ++i) {
    // Face pairs map the element and keep the side; edge quadruples map the element and both nodes
    // and keep the side.
    renumberRecord(kDbFaceelface, i, 2, {&elementMap, nullptr});
  }
  for (int32_t i = 0; i <= mdbLastIndex(kDbEdgeelside, nullptr, 0); ++i) {
    renumberRecord(kDbEdgeelside, i, 4, {&elementMap, &nodeMap, &nodeMap, nullptr});
  }
  for (int32_t database : {kDbBcGeometry, kDbNodeLocalCoord}) {
    const int32_t last = mdbLastIndex(database, nullptr, 0);
    for (int32_t i = 0; i <= last; ++i) renumberItems(database, i, elementMap, nodeMap);
  }
  return 1;
}

namespace {

int32_t lastIndexOf(int32_t database) { return mdbLastIndex(database, nullptr, 0); }

// A record (version 0) rewritten with what is left of it; deleted when nothing is.
void rewriteRecord(int32_t database, int32_t index, std::vector<int32_t>& left) {
  if (left.empty()) {
    mdbDeleteRecord(database, index, 0);
    return;
  }
  int32_t count = static_cast<int32_t>(left.size());
  mdbAccessRecord(database, index, left.data(), nullptr, &count, 0, kAccessWrite);
}

// Rewrites every record of a database (version 0) group by group (width entries each): a group
// for which drop holds is removed; a record left empty is deleted.
template <class Drop>
void dropGroups(int32_t database, int32_t width, const Drop& drop) {
  const int32_t last = lastIndexOf(database);
  for (int32_t i = 0; i <= last; ++i) {
    const std::span<const int32_t> list = mdbIntView(database, i, 0);
    if (list.empty()) continue;
    std::vector<int32_t> out;
    bool changed = false;
    // A trailing incomplete group is never copied, so it survives only when no group is dropped
    // and the record is left untouched.
    for (std::size_t k = 0; k + static_cast<std::size_t>(width) <= list.size(); k += static_cast<std::size_t>(width)) {
      const std::span<const int32_t> group = list.subspan(k, static_cast<std::size_t>(width));
      if (drop(group)) {
        changed = true;
        continue;
      }
      out.insert(out.end(), group.begin(), group.end());
    }
    // A record is rewritten only when a group was dropped from it.
    if (changed) rewriteRecord(database, i, out);
  }
}

// The same for the item lists of the condition sets and local frames (45, 63): an item (its code
// and operands) for which drop holds is removed; from a code not recognised on the record is
// kept as it is.
template <class Drop>
void dropItems(const Drop& drop) {
  for (int32_t database : {kDbBcGeometry, kDbNodeLocalCoord}) {
    const int32_t last = lastIndexOf(database);
    for (int32_t i = 0; i <= last; ++i) {
      const std::span<const int32_t> list = mdbIntView(database, i, 0);
      if (list.empty()) continue;
      std::vector<int32_t> out;
      bool changed = false;
      std::size_t k = 0;
      while (k < list.size()) {
        const int32_t operands = operandCount(list[k]);
        if (operands < 0 || k + 1 + static_cast<std::size_t>(operands) > list.size()) {
          out.insert(out.end(), list.begin() + static_cast<std::ptrdiff_t>(k), list.end());
          break;
        }
        const std::span<const int32_t> item = list.subspan(k, 1 + static_cast<std::size_t>(operands));
        k += item.size();
        if (drop(item)) {
          changed = true;
          continue;
        }
        out.insert(out.end(), item.begin(), item.end());
      }
      if (changed) rewriteRecord(database, i, out);
    }
  }
}

// The families of mesh and geometry records a merge appends to, with their position in the
// reader's index offsets.
struct MergeFamily {
  int32_t database;
  int32_t slot;
};
// Slots 2 to 13 of the offsets; slot 0 holds the element offset and slot 1 the node offset, set in
// mergeJobMesh.
constexpr MergeFamily kGroupFamilies[] = {
    {kDbBodymaterial, 2}, {kDbBodyelement, 3}, {kDbFacematerial, 4}, {kDbFaceelement, 5},
    {kDbLinematerial, 6}, {kDbLineelement, 7}, {kDbLinenode, 8},     {kDbFaceelface, 9},
    {kDbFacenode, 10},    {kDbEdgeelside, 11}, {kDbEdgenode, 12},    {kDbVertexnode, 13},
};

// Deletes the records of a database from an index on (version 0).
void deleteFrom(int32_t database, int32_t first) {
  const int32_t last = lastIndexOf(database);
  // A negative start counts from index 0.
  for (int32_t i = std::max(first, 0); i <= last; ++i) mdbDeleteRecord(database, i, 0);
}

// Adds shift to the entries of the records from an index on whose position within their group of
// width entries is one of the given ones.
void shiftEntries(int32_t database, int32_t first, int32_t width, std::initializer_list<int32_t> positions,
                  int32_t shift) {
  const int32_t last = lastIndexOf(database);
  for (int32_t i = std::max(first, 0); i <= last; ++i) {
    const std::span<int32_t> list = mdbIntView(database, i, 0);
    for (std::size_t k = 0; k < list.size(); ++k) {
      // The position is the entry's index modulo width: with width 4 and positions 1 and 2,
      // entries 1, 2, 5, 6, 9, 10 and on are shifted.
      const int32_t at = static_cast<int32_t>(k % static_cast<std::size_t>(width));
      if (std::find(positions.begin(), positions.end(), at) != positions.end()) list[k] += shift;
    }
  }
}

}  // namespace

// Removes the element's records and every group and item reference to it; other elements keep
// their numbers, so its index stays empty.
void deleteElementEverywhere(int32_t element) {
  for (int32_t database : {kDbElement, kDbElementMaterialtype, kDbElementmaterial}) mdbDeleteRecord(database, element, 0);
  for (int32_t database : {kDbBodyelement, kDbFaceelement, kDbLineelement}) {
    dropGroups(database, 1, [element](std::span<const int32_t> g) { return g[0] == element; });
  }
  dropGroups(kDbFaceelface, 2, [element](std::span<const int32_t> g) { return g[0] == element; });
  dropGroups(kDbEdgeelside, 4, [element](std::span<const int32_t> g) { return g[0] == element; });
  // Items with codes 0, 1 and 2 name the element at position 1.
  dropItems([element](std::span<const int32_t> item) { return item[0] <= 2 && item[1] == element; });
}

// Elements that still list the node are not changed; only the node record and the group and item
// references go.
void deleteNodeEverywhere(int32_t node) {
  mdbDeleteRecord(kDbNode, node, 0);
  for (int32_t database : {kDbFacenode, kDbEdgenode, kDbLinenode, kDbVertexnode}) {
    dropGroups(database, 1, [node](std::span<const int32_t> g) { return g[0] == node; });
  }
  // An edge quadruple goes when either end node is the node.
  dropGroups(kDbEdgeelside, 4, [node](std::span<const int32_t> g) { return g[1] == node || g[2] == node; });
  dropItems([node](std::span<const int32_t> item) {
    return (item[0] == 3 && item[1] == node) || (item[0] == 2 && (item[2] == node || item[3] == node));
  });
}

// Returns false when the mesh file cannot be opened or read, or when geometry records cannot be
// read; a missing or record-free geometry file still counts as success with the mesh merged.
bool mergeJobMesh(const std::wstring& path) {
  const int32_t nodeCount = lastIndexOf(kDbNode) + 1;
  const int32_t elementCount = lastIndexOf(kDbElement) + 1;
  // One offset per kind of group, so that the lists of one group keep one index.
  const auto countOf = [](std::initializer_list<int32_t> databases) {
    int32_t count = 0;
    for (int32_t database : databases) count = std::max(count, lastIndexOf(database) + 1);
    return count;
  };
  // Each count is the largest over the family's databases: with 3 face material records and 5 face
  // element lists, faces is 5, so all appended face records start at index 5 and stay aligned.
  const int32_t bodies = countOf({kDbBodymaterial, kDbBodyelement});
  const int32_t faces = countOf({kDbFacematerial, kDbFaceelement, kDbFaceelface, kDbFacenode});
  const int32_t lines = countOf({kDbLinematerial, kDbLineelement, kDbLinenode});
  const int32_t edges = countOf({kDbEdgeelside, kDbEdgenode});
  const int32_t vertices = countOf({kDbVertexnode});
  IndexOffsets offsets;
  // Appended elements and nodes start right after the present ones.
  offsets.values[0] = elementCount;
  offsets.values[1] = nodeCount;
  for (const int32_t slot : {2, 3}) offsets.values[slot] = bodies;
  for (const int32_t slot : {4, 5, 9, 10}) offsets.values[slot] = faces;
  for (const int32_t slot : {6, 7, 8}) offsets.values[slot] = lines;
  for (const int32_t slot : {11, 12}) offsets.values[slot] = edges;
  offsets.values[13] = vertices;
  // Undoes a failed read by deleting nodes and elements from the old counts on.
  const auto dropMesh = [&] {
    deleteFrom(kDbNode, nodeCount);
    for (int32_t database : {kDbElement, kDbElementMaterialtype}) deleteFrom(database, elementCount);
  };
  const auto dropGroupsRead = [&] {
    for (const MergeFamily& f : kGroupFamilies) deleteFrom(f.database, offsets.values[f.slot]);
  };

  const std::wstring mesh = path + L".fe";
  openInputFile(mesh, 1);
  if (!isInputFileOpen()) {
    traceMessage(L"Error ! cannot open *.fe data file");
    logWideTextValue(L"Error ! cannot open *.fe data file", mesh.c_str());
    return false;
  }
  const int32_t meshRead = readMeshRecords(kRecordsMesh, offsets, false);
  closeInputFile();
  // A mesh read returning 0 counts as failure.
  if (meshRead == 0) {
    dropMesh();
    return false;
  }
  // The new elements name the new nodes.
  for (int32_t e = elementCount; e <= lastIndexOf(kDbElement); ++e) {
    const std::span<int32_t> record = mdbIntView(kDbElement, e, 0);
    for (std::size_t k = 1; k < record.size(); ++k) {
      if (record[k] != 0) record[k] += nodeCount;
    }
  }

  const std::wstring geometry = path + L".geo";
  openInputFile(geometry, 1);
  if (!isInputFileOpen()) {
    traceMessage(L"The file specified does not have geometry file *.geo !");
    logWideTextValue(L"The file specified does not have geometry file *.geo !", geometry.c_str());
    return true;
  }
  // A geometry file without records (blanks and comments only) has nothing to merge.
  std::string token;
  // Peeks one token; the file is reopened afterwards so the record reader starts from the
  // beginning.
  const bool noRecords = readInputToken(token) == kTokenEnd;
  closeInputFile();
  if (noRecords) return true;
  openInputFile(geometry, 1);
  const int32_t geometryRead = readMeshRecords(kRecordsGeometry, offsets, false);
  closeInputFile();
  // A failed geometry read also removes the nodes and elements merged above.
  if (geometryRead == 0) {
    dropGroupsRead();
    dropMesh();
    return false;
  }
  // Element references in the appended group records move by the element count and node references
  // by the node count; in edge quadruples position 0 is the element, 1 and 2 the nodes, and the
  // side at 3 stays.
  shiftEntries(kDbBodyelement, bodies, 1, {0}, elementCount);
  shiftEntries(kDbFaceelement, faces, 1, {0}, elementCount);
  shiftEntries(kDbLineelement, lines, 1, {0}, elementCount);
  shiftEntries(kDbFaceelface, faces, 2, {0}, elementCount);
  shiftEntries(kDbEdgeelside, edges, 4, {0}, elementCount);
  shiftEntries(kDbEdgeelside, edges, 4, {1, 2}, nodeCount);
  shiftEntries(kDbFacenode, faces, 1, {0}, nodeCount);
  shiftEntries(kDbEdgenode, edges, 1, {0}, nodeCount);
  shiftEntries(kDbLinenode, lines, 1, {0}, nodeCount);
  shiftEntries(kDbVertexnode, vertices, 1, {0}, nodeCount);
  return true;
}

}  // namespace vorbix
