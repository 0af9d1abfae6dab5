#pragma once
// Edge-based Dravo elements: one element per mesh edge, made of every element that shares the
// edge. Their set-up (buildDravoEdgeElements) belongs to an element strain-enriched mode that no
// setting turns on; the node-based patches of dravo_pass.h are what a run uses.
//
// Dravo edge record (database 242, integers, one per distinct mesh edge, numbered from 1 in
// the order of the edge table: by the smaller end node, then by the larger):
//   24, smaller end node, larger end node,
//   the other nodes of the elements that share the edge (each once, in element and node order),
//   those elements (in the order their sides met the edge),
//   2, node count (the two end nodes included), element count.
//
// Analysis thread only, outside parallel passes.

#include <cstdint>
#include <utility>
#include <vector>

namespace vorbix {

// Mesh edges by their end nodes, with the elements that share them: buckets indexed by the
// smaller end node, each a list kept sorted by the larger end node (the entries of one edge in
// the order they were added).
class DravoEdgeTable {
 public:
  struct Entry {
    int32_t smaller = 0;
    int32_t larger = 0;
    int32_t element = 0;
  };

  // Adds the edge (a, b), in either order, for the element. Returns the entry and whether it was
  // added (false: the table held it already, and the entry returned is that one).
  std::pair<Entry, bool> insert(int32_t a, int32_t b, int32_t element);
  // The entries of the edges whose smaller end node is the given one (empty when none).
  const std::vector<Entry>& bucket(int32_t smaller) const;
  // The highest smaller end node of an entry (-1 when the table is empty), the entry count and
  // the bucket count.
  int32_t highestBucket() const { return highest_; }
  int32_t entryCount() const { return entries_; }
  int32_t bucketCount() const { return static_cast<int32_t>(buckets_.size()); }

 private:
  std::vector<std::vector<Entry>> buckets_;
  int32_t highest_ = -1;
  int32_t entries_ = 0;
};

// Fills the face neighbour table (database 239) and the boundary marks (database 251) as
// buildFaceNeighbourTables does, clears database 242, enters the edges of every side of the face
// list (its corner cycle; a shared side once, for both of its elements) and writes one Dravo edge
// record per distinct edge. Raises largestElementNodeCount to the largest node count written and
// logs "Maximum Dravo element size= %d, average=%d. Maximum sub-elements=%d, average=%d\n".
void buildDravoEdgeElements();

}  // namespace vorbix
