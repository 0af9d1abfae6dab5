/*
 * Replaces each quadrilateral and hexahedron of a mesh version with triangles or tetrahedra,
 * following the fixed tables of splitOf. splitMeshElements assembles the whole new mesh in version
 * 2, copies version 2 over the version and clears it again. refineMesh adds the rebuild of the
 * analysis data on top of this. The coordinates and values of each new node come from meanOf over
 * the parent nodes it is made from.
 */
#include "analysis_data/mesh_splitting.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "analysis_data/mesh_setup.h"
#include "core/run_state.h"
#include "core/store/mdb.h"

namespace vorbix {

namespace {

// One split rule: the child element type and its node count, the new nodes, and the children built
// from parent positions and new nodes.
struct Split {
  int32_t childType;
  int32_t childNodes;
  // New nodes: each the mean of the listed positions of the parent.
  std::vector<std::vector<int32_t>> made;
  // Children: positions in the parent (0..) or new nodes (-1 - k).
  std::vector<std::vector<int32_t>> children;
};

// Only the four listed types have a rule; a null result sends the element through unsplit.
const Split* splitOf(int32_t type) {
  // quad4 gets one centre node, the mean of all four corners; each child is two corners and the
  // centre, with -1 standing for made node 0.
  static const Split quad4{kDbTri3, 3, {{0, 1, 2, 3}}, {{0, 1, -1}, {1, 3, -1}, {3, 2, -1}, {2, 0, -1}}};
  // quad9 gets four new nodes, each the mean of one parent position and position 4; inside a
  // child, -2 stands for made node 1.
  static const Split quad9{kDbTri6, 6, {{0, 4}, {2, 4}, {8, 4}, {6, 4}},
                           {{0, 1, 2, -1, -2, 4}, {2, 5, 8, -2, -3, 4}, {8, 7, 6, -3, -4, 4}, {6, 3, 0, -4, -1, 4}}};
  static const Split hexa8{kDbTetra4, 4, {{0, 1, 2, 3, 4, 5, 6, 7}},
                           {{0, 1, 3, -1}, {0, 3, 2, -1}, {4, 5, 7, -1}, {4, 7, 6, -1}, {1, 3, 7, -1}, {1, 7, 5, -1},
                            {0, 2, 6, -1}, {0, 6, 4, -1}, {0, 1, 5, -1}, {0, 5, 4, -1}, {2, 3, 7, -1}, {2, 7, 6, -1}}};
  // hexa27 needs no new nodes: its six tetra10 children use parent positions only.
  static const Split hexa27{kDbTetra10, 10, {},
                            {{0, 1, 2, 3, 4, 6, 9, 10, 12, 18},
                             {18, 21, 24, 19, 22, 20, 12, 15, 13, 6},
                             {18, 19, 20, 10, 11, 2, 12, 13, 4, 6},
                             {8, 7, 6, 5, 4, 2, 17, 16, 14, 26},
                             {24, 25, 26, 22, 23, 20, 15, 16, 13, 6},
                             {20, 23, 26, 11, 14, 2, 13, 16, 4, 6}}};
  switch (type) {
    case kDbQuad4:
      return &quad4;
    case kDbQuad9:
      return &quad9;
    case kDbHexa8:
      return &hexa8;
    case kDbHexa27:
      return &hexa27;
    default:
      return nullptr;
  }
}

// The mean of the records of a node-group database (coordinates or values) over nodes.
std::vector<double> meanOf(int32_t database, const std::vector<int32_t>& nodes, int32_t version) {
  // Records are summed component by component; the mean grows to the longest record and shorter
  // ones add nothing past their end. For example, (0, 0) and (2, 4) give (1, 2).
  std::vector<double> mean;
  for (int32_t n : nodes) {
    const std::span<const double> r = mdbRealView(database, n, version);
    if (mean.size() < r.size()) mean.resize(r.size(), 0.0);
    for (std::size_t k = 0; k < r.size(); ++k) mean[k] += r[k];
  }
  // The divisor is at least 1, so an empty node list gives an empty mean and no division by zero.
  for (double& v : mean) v /= static_cast<double>(std::max<std::size_t>(nodes.size(), 1));
  return mean;
}

}  // namespace

void refineMesh(int32_t version) {
  // One-dimensional meshes are left as they are, and no rebuild runs.
  if (runState().dimension == 1) return;
  splitMeshElements(version);
  rebuildAfterMeshChange(version);
}

void splitMeshElements(int32_t version) {
  int32_t lastNode = -1, lastElement = -1;
  mdbLastIndex(kDbNode, &lastNode, version);
  mdbLastIndex(kDbElement, &lastElement, version);
  // Version 2 is emptied first because the new mesh is assembled there.
  mdbClearAllDatabases(2);
  // New nodes take the numbers after the highest existing node, and elements are renumbered from
  // 0.
  int32_t nextNode = lastNode + 1;
  int32_t nextElement = 0;
  std::vector<bool> copied(static_cast<std::size_t>(std::max(lastNode, 0)) + 1, false);
  for (int32_t e = 0; e <= lastElement; ++e) {
    const std::span<const int32_t> view = mdbIntView(kDbElement, e, version);
    if (view.empty()) continue;
    const int32_t type = view.front();
    // A copy of the record, kept while the refined records are written.
    const std::vector<int32_t> record(view.begin(), view.end());
    for (std::size_t k = 1; k < record.size(); ++k) {
      const int32_t n = record[k];
      // Each node an element names is copied once, under its own number; numbers out of range or
      // without a node record are skipped.
      if (n < 0 || n > lastNode || copied[static_cast<std::size_t>(n)] || !mdbHasRecord(kDbNode, n, version)) continue;
      copied[static_cast<std::size_t>(n)] = true;
      const std::vector<double> x = meanOf(kDbNode, {n}, version);
      const std::vector<double> values = meanOf(kDbNodeValues, {n}, version);
      copyNodeRecordsFromList(&n, 1, n, x.data(), values.data(), version, 2);
    }
    const Split* split = splitOf(type);
    const std::size_t parentNodes = record.size() - 1;
    // Types without a rule, and records with fewer nodes than the rule reads (4, 9, 8 or 27), are
    // copied as they stand under the next element number.
    if (split == nullptr || parentNodes < static_cast<std::size_t>(type == kDbQuad4 ? 4 : type == kDbQuad9 ? 9
                                                                       : type == kDbHexa8 ? 8 : 27)) {
      copyElementRecords(e, nextElement++, record.data(), static_cast<int32_t>(record.size()), version, 2);
      continue;
    }
    std::vector<int32_t> made;
    for (const std::vector<int32_t>& positions : split->made) {
      std::vector<int32_t> nodes;
      // Positions are offset by 1 because entry 0 of the record is the element type.
      for (int32_t p : positions) nodes.push_back(record[static_cast<std::size_t>(p) + 1]);
      const std::vector<double> x = meanOf(kDbNode, nodes, version);
      const std::vector<double> values = meanOf(kDbNodeValues, nodes, version);
      copyNodeRecordsFromList(nodes.data(), static_cast<int32_t>(nodes.size()), nextNode, x.data(), values.data(),
                              version, 2);
      // For example, with a last node of 8, a quad4 with nodes a, b, c and d gets centre node 9
      // and first child [kDbTri3, a, b, 9].
      made.push_back(nextNode++);
    }
    for (const std::vector<int32_t>& child : split->children) {
      std::vector<int32_t> out{split->childType};
      for (int32_t p : child) out.push_back(p >= 0 ? record[static_cast<std::size_t>(p) + 1] : made[static_cast<std::size_t>(-1 - p)]);
      // Each child is written from parent index e, in the same way as an unsplit copy.
      copyElementRecords(e, nextElement++, out.data(), static_cast<int32_t>(out.size()), version, 2);
    }
  }
  // The assembled mesh replaces the version's records, and version 2 is cleared again.
  mdbCopyAllDatabases(2, version);
  mdbClearAllDatabases(2);
}

}  // namespace vorbix
