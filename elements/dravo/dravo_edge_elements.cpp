/*
 * Builds one Dravo edge record for each distinct mesh edge. It walks every side of the face list
 * and enters each edge of the side's corner cycle into a DravoEdgeTable, once for the side's
 * element and once for its partner's element when the side is paired. The table groups edges by
 * their smaller end node, keeps each bucket sorted by the larger end node, and refuses a second
 * entry of the same edge for the same element. A run of equal (smaller, larger) entries is
 * therefore one edge with its distinct elements. Walking the buckets in order gives the record
 * numbering from 1.
 */
#include "elements/dravo/dravo_edge_elements.h"

#include <algorithm>
#include <span>

#include "analysis_data/equation_layout.h"
#include "analysis_data/face_list.h"
#include "core/message_sink.h"
#include "core/store/mdb.h"

namespace vorbix {

namespace {

// The type code of Dravo elements and the word that follows an edge record's elements.
constexpr int32_t kDravoElementType = 24;
constexpr int32_t kEdgeRecordMark = 2;

// The next corner of each corner around a side. Two corners: the side is the edge; three: a
// triangle; four: the face of a hexahedron, its corners in tensor order (0 1 / 2 3), so that its
// edges are 0-1, 1-3, 3-2 and 2-0 (never a diagonal, never a corner with itself).
std::span<const int32_t> cornerCycle(std::size_t corners) {
  static constexpr int32_t kTwo[] = {1, 0};
  static constexpr int32_t kThree[] = {1, 2, 0};
  static constexpr int32_t kFour[] = {1, 3, 0, 2};
  switch (corners) {
    case 2: return kTwo;
    case 3: return kThree;
    case 4: return kFour;
    // Any other corner count gives an empty cycle, so such a side enters no edges.
    default: return {};
  }
}

// A shared empty list lets bucket() return a reference for an out-of-range node without growing
// the table.
const std::vector<DravoEdgeTable::Entry>& noEntries() {
  static const std::vector<DravoEdgeTable::Entry> none;
  return none;
}

}  // namespace

std::pair<DravoEdgeTable::Entry, bool> DravoEdgeTable::insert(int32_t a, int32_t b, int32_t element) {
  // Ordering the ends makes (7, 3) and (3, 7) the same entry, stored in bucket 3 with larger 7.
  const Entry entry{std::min(a, b), std::max(a, b), element};
  // A negative node is returned with false and never stored.
  if (entry.smaller < 0) return {entry, false};
  if (entry.smaller >= bucketCount()) {
    // Growth leaves headroom past the needed bucket: smaller 100 and larger 800 give 100 + 100 +
    // 20 = 220 buckets.
    buckets_.resize(static_cast<std::size_t>(entry.smaller) + static_cast<std::size_t>(entry.larger / 8) + 20);
  }
  std::vector<Entry>& list = buckets_[static_cast<std::size_t>(entry.smaller)];
  auto at = std::lower_bound(list.begin(), list.end(), entry.larger,
                             [](const Entry& e, int32_t larger) { return e.larger < larger; });
  // Scans the run of entries for this edge, so the same element is never entered twice for one
  // edge.
  for (; at != list.end() && at->larger == entry.larger; ++at) {
    if (at->element == element) return {*at, false};
  }
  // Inserting at the end of the run keeps the bucket sorted and the edge's elements in the order
  // they were added.
  list.insert(at, entry);
  highest_ = std::max(highest_, entry.smaller);
  ++entries_;
  return {entry, true};
}

const std::vector<DravoEdgeTable::Entry>& DravoEdgeTable::bucket(int32_t smaller) const {
  if (smaller < 0 || smaller >= bucketCount()) return noEntries();
  return buckets_[static_cast<std::size_t>(smaller)];
}

void buildDravoEdgeElements() {
  fillFaceNeighbourTables();
  // Records are numbered from 1 below, so earlier contents must not remain.
  mdbClearDatabase(kDbDravoEdge, 0);
  DravoEdgeTable table;
  {
    const ElementFaceList& list = elementFaceList();
    for (int32_t f = 0; f < list.faceCount; ++f) {
      const std::size_t i = static_cast<std::size_t>(f);
      // Sides with a pair mark of zero or less add no edges.
      if (list.pairMark[i] <= 0) continue;
      const std::span<const int32_t> corners = list.corners(f);
      const std::span<const int32_t> next = cornerCycle(corners.size());
      const int32_t partner = list.pairMark[i] == kFacePaired ? list.partner[i] : -1;
      for (std::size_t k = 0; k < next.size(); ++k) {
        const int32_t a = corners[k];
        const int32_t b = corners[static_cast<std::size_t>(next[k])];
        table.insert(a, b, list.faceElement[i]);
        // A refused duplicate is ignored, so an element that reaches an edge through several sides
        // is listed once.
        if (partner >= 0) table.insert(a, b, list.faceElement[static_cast<std::size_t>(partner)]);
      }
    }
  }
  freeFaceList();

  int32_t records = 0, largestNodes = 0, largestElements = 0;
  int64_t totalNodes = 0, totalElements = 0;
  std::vector<int32_t> others, elements, record;
  // Buckets with no entries yield no records.
  for (int32_t smaller = 0; smaller <= table.highestBucket(); ++smaller) {
    const std::vector<DravoEdgeTable::Entry>& bucket = table.bucket(smaller);
    for (std::size_t k = 0; k < bucket.size();) {
      const int32_t larger = bucket[k].larger;
      others.clear();
      elements.clear();
      // Consumes the whole run for this larger node, so k ends at the next edge.
      for (; k < bucket.size() && bucket[k].larger == larger; ++k) {
        const int32_t element = bucket[k].element;
        elements.push_back(element);
        const std::span<const int32_t> nodes = mdbIntView(kDbElement, element, 0);
        // Index 0 of an element record is its type, so only the entries after it are nodes.
        for (std::size_t n = 1; n < nodes.size(); ++n) {
          const int32_t node = nodes[n];
          if (node == smaller || node == larger) continue;
          // The linear search keeps the first-seen order that the record format needs.
          if (std::find(others.begin(), others.end(), node) == others.end()) others.push_back(node);
        }
      }
      // The count adds the two end nodes to the other nodes.
      const int32_t nodeCount = static_cast<int32_t>(others.size()) + 2;
      const int32_t elementCount = static_cast<int32_t>(elements.size());
      record.assign({kDravoElementType, smaller, larger});
      record.insert(record.end(), others.begin(), others.end());
      record.insert(record.end(), elements.begin(), elements.end());
      record.insert(record.end(), {kEdgeRecordMark, nodeCount, elementCount});
      ++records;
      // The record number is the running count, giving 1, 2, 3 in table order.
      mdbWriteIntRecord(kDbDravoEdge, records, record.data(), static_cast<int32_t>(record.size()));
      largestNodes = std::max(largestNodes, nodeCount);
      largestElements = std::max(largestElements, elementCount);
      totalNodes += nodeCount;
      totalElements += elementCount;
    }
  }
  // Only raises the shared maximum, never lowers it.
  largestElementNodeCount() = std::max(largestElementNodeCount(), largestNodes);
  // Both averages are total / (records + 1) + 1: 3 records with 30 nodes log 30 / 4 + 1 = 8.
  logFormat("Maximum Dravo element size= %d, average=%d. Maximum sub-elements=%d, average=%d\n", largestNodes,
            static_cast<int32_t>(totalNodes / (records + 1) + 1), largestElements,
            static_cast<int32_t>(totalElements / (records + 1) + 1));
}

}  // namespace vorbix
