/*
 * Answers connectivity questions by reading integer records straight from the record store. An
 * element record is its type followed by its nodes, edge-set records are quadruples, face-set
 * records are pairs, and the other set records are flat lists searched for a value. Side lookups
 * use getElementSides in the edge view. findElementEdge writes resolved edge numbers back into the
 * store, so later calls find them already set.
 */
#include "analysis_data/element_queries.h"

#include <algorithm>
#include <limits>
#include <span>

#include "analysis_data/element_sides.h"
#include "core/run_state.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"

namespace vorbix {

namespace {

int32_t elementRecordOf(int32_t database, int32_t element, int32_t* type, const int32_t** nodes) {
  // Version 0 of the record; with fewer than two entries there is no type and node, so the outputs
  // stay unchanged and 0 is returned.
  const std::span<int32_t> record = mdbIntView(database, element, 0);
  if (record.size() < 2) return 0;
  *type = record[0];
  *nodes = record.data() + 1;
  return static_cast<int32_t>(record.size()) - 1;
}

// Gives the first occurrence counted from the record's start, so a value listed twice always
// reports its earlier position.
int32_t positionIn(int32_t database, int32_t set, int32_t value) {
  const std::span<int32_t> record = mdbIntView(database, set, 0);
  const auto at = std::find(record.begin(), record.end(), value);
  return at == record.end() ? -1 : static_cast<int32_t>(at - record.begin());
}

// The first edge of the element whose end nodes are a and b, in either order; -1 when none.
int32_t edgeByEndNodes(int32_t type, int32_t count, const int32_t* nodes, int32_t a, int32_t b) {
  const ElementSideTable edges = getElementSides(type, kEdgeView);
  for (int32_t j = 0; j < edges.sideCount; ++j) {
    const std::span<const int32_t> edge = edges.side(j);
    // Edges whose local indices reach past a short node list are skipped instead of being read out
    // of range.
    if (edge.front() >= count || edge.back() >= count) continue;
    const int32_t first = nodes[edge.front()];
    const int32_t last = nodes[edge.back()];
    if ((first == a && last == b) || (first == b && last == a)) return j;
  }
  return -1;
}

}  // namespace

int32_t getElementRecord(int32_t element, int32_t* type, const int32_t** nodes) {
  return elementRecordOf(kDbElement, element, type, nodes);
}

int32_t findElementEdge(int32_t edgeSet, int32_t element, std::vector<int32_t>& localEdges) {
  int32_t type = 0;
  const int32_t* nodes = nullptr;
  const int32_t count = getElementRecord(element, &type, &nodes);
  const std::span<int32_t> record = mdbIntView(kDbEdgeelside, edgeSet, 0);
  int32_t added = 0;
  // Only whole quadruples are read; a cut last one is ignored.
  for (std::size_t q = 0; q + 4 <= record.size(); q += 4) {
    if (record[q] != element) continue;
    // A non-negative fourth entry is a local edge already known, and it is used as is even when
    // the element record is missing.
    if (record[q + 3] >= 0) {
      localEdges.push_back(record[q + 3]);
      ++added;
      continue;
    }
    // count 0 means the element record is missing, so an unresolved quadruple cannot be looked up
    // and adds nothing.
    if (count == 0) continue;
    const int32_t edge = edgeByEndNodes(type, count, nodes, record[q + 1], record[q + 2]);
    if (edge < 0) continue;
    // Writing through the span stores the edge in the record itself, so the next call for this
    // quadruple skips the search.
    record[q + 3] = edge;
    localEdges.push_back(edge);
    ++added;
  }
  return added;
}

int32_t findElementSideByNodes(int32_t element, int32_t a, int32_t b, int32_t* side, int32_t* nodes) {
  int32_t type = 0;
  const int32_t* record = nullptr;
  const int32_t count = getElementRecord(element, &type, &record);
  if (count == 0) return 0;
  const ElementSideTable sides = getElementSides(type, kEdgeView);
  auto copySide = [&](int32_t j) {
    const std::span<const int32_t> s = sides.side(j);
    int32_t n = 0;
    for (const int32_t local : s) {
      // A side with a local index past the element's node count gives 0, even though its earlier
      // nodes were already written to nodes.
      if (local >= count) return 0;
      nodes[n++] = record[local];
    }
    return n;
  };
  // A side number past the table gives 0 and leaves *side as it was.
  if (*side >= 0) return *side < sides.sideCount ? copySide(*side) : 0;
  const int32_t high = std::max(a, b);
  const int32_t low = std::min(a, b);
  // Sides are tried in table order and the first that holds both nodes wins; when a equals b, any
  // side holding that node matches.
  for (int32_t j = 0; j < sides.sideCount; ++j) {
    const int32_t n = copySide(j);
    if (std::find(nodes, nodes + n, high) != nodes + n && std::find(nodes, nodes + n, low) != nodes + n) {
      *side = j;
      return n;
    }
  }
  return 0;
}

int32_t facesOfElementInFaceSet(int32_t faceSet, int32_t element, std::vector<int32_t>& localFaces) {
  const std::span<int32_t> record = mdbIntView(kDbFaceelface, faceSet, 0);
  int32_t added = 0;
  // Only whole pairs are read; a cut last entry is ignored.
  for (std::size_t p = 0; p + 2 <= record.size(); p += 2) {
    if (record[p] != element) continue;
    localFaces.push_back(record[p + 1]);
    ++added;
  }
  return added;
}

int32_t positionInFaceElementSet(int32_t surfaceSet, int32_t element) {
  return positionIn(kDbFaceelement, surfaceSet, element);
}
int32_t positionInElementSet(int32_t bodySet, int32_t element) { return positionIn(kDbBodyelement, bodySet, element); }
int32_t positionInBodyNodes(int32_t bodySet, int32_t node) { return positionIn(kDbBodynodes, bodySet, node); }
int32_t positionInFaceNodes(int32_t surfaceSet, int32_t node) { return positionIn(kDbFacenodes, surfaceSet, node); }

void nodeCentroid(int32_t count, const int32_t* nodes, double* point, int32_t version) {
  // Clamping lets an unset dimension (-1) still read one coordinate instead of none.
  const int32_t dimension = std::clamp(runState().dimension, 1, 3);
  std::fill(point, point + dimension, 0.0);
  int32_t used = 0;
  for (int32_t i = 0; i < count; ++i) {
    const std::span<double> x = mdbRealView(kDbNode, nodes[i], version);
    // Nodes without a record are skipped and not counted: nodes at x = 0 and x = 2 plus one
    // missing node give 1, and all missing leaves the point at zero.
    if (x.empty()) continue;
    for (int32_t k = 0; k < dimension && static_cast<std::size_t>(k) < x.size(); ++k) point[k] += x[k];
    ++used;
  }
  if (used > 0) {
    for (int32_t k = 0; k < dimension; ++k) point[k] /= used;
  }
}

void pointCloudHalfExtent(int32_t count, const double* points, double* size) {
  // Points are packed with the dimension as stride; in 2-D, (0,0) and (4,2) have extents 4 and 2,
  // so size = 0.5 * 6 / 2 = 1.5.
  const int32_t dimension = std::clamp(runState().dimension, 1, 3);
  *size = 0.0;
  if (count <= 0) return;
  double sum = 0.0;
  for (int32_t k = 0; k < dimension; ++k) {
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    for (int32_t i = 0; i < count; ++i) {
      low = std::min(low, points[i * dimension + k]);
      high = std::max(high, points[i * dimension + k]);
    }
    sum += high - low;
  }
  *size = 0.5 * sum / dimension;
}

void interpolateMidsideValues(int32_t type, const double* c, double* v) {
  switch (type) {
    case kDbQuad9:
    case kDbTri6: {
      // A three-node edge: the ends c0 and c1 with their mean between them.
      const double out[] = {c[0], (c[0] + c[1]) / 2, c[1]};
      std::copy(std::begin(out), std::end(out), v);
      break;
    }
    case kDbTetra10:
    case kDbShell6: {
      // A six-node triangle numbered row by row from corners c0, c1, c2; each mid node is the mean
      // of the two corners it joins.
      const double out[] = {c[0], (c[0] + c[1]) / 2, c[1], (c[0] + c[2]) / 2, (c[1] + c[2]) / 2, c[2]};
      std::copy(std::begin(out), std::end(out), v);
      break;
    }
    case kDbHexa27:
    case kDbShell9: {
      // A 3 by 3 grid from corners c0..c3 in row order; the centre is the mean of all four, e.g.
      // corners 0, 2, 4, 6 give 3.
      const double out[] = {c[0], (c[0] + c[1]) / 2, c[1], (c[0] + c[2]) / 2, (c[0] + c[1] + c[2] + c[3]) / 4,
                            (c[1] + c[3]) / 2, c[2], (c[2] + c[3]) / 2, c[3]};
      std::copy(std::begin(out), std::end(out), v);
      break;
    }
    default:
      break;
  }
}

// Function-local statics, created on first call and kept for the life of the process.
std::vector<const void*>& generatedConditionSets() {
  static std::vector<const void*> sets;
  return sets;
}

std::vector<int32_t>& itemNodeList() {
  static std::vector<int32_t> list;
  return list;
}

}  // namespace vorbix
