/*
 * Keeps the caller's objects in an octree of leaf buckets so that a point lookup tests only a few
 * of them. Creation splits the root once. Insertion files each object in the leaf of its
 * representative point and splits overfull leaves, moving their entries down. The header's object
 * list and the registered flag are shared by every call: octreeRegisterOverlaps fills per-leaf
 * overlap lists from that list, and from then on inserts, splits and removals update those lists
 * too. octreeQuery and octreePointsInBox only descend and test candidates, and the query also
 * records the last object it found.
 */
#include "analysis_data/octree.h"

#include <algorithm>
#include <new>

#include "core/message_sink.h"

namespace vorbix {
namespace {

// Used only with &tree->root, which creation always splits, so octreeFindLeaf returns a leaf and
// not null here.
OctantBucket* mutableLeaf(OctantBucket* bucket, const double* point) {
  return const_cast<OctantBucket*>(octreeFindLeaf(bucket, point));
}

// The child of a split bucket that the point falls in (one level).
int32_t childIndex(const OctantBucket& bucket, const double* point) {
  // The last child has every split bit set, so its lower corner is the parent's midpoint in each
  // split coordinate. For example, in 3D, x >= mid.x sets bit 0 and z >= mid.z sets bit 2, giving
  // child 5.
  const OctantBucket& last = bucket.children[bucket.childCount - 1];
  int32_t b = 0;
  for (int32_t i = 0; i < bucket.dimension; ++i) {
    if (point[i] >= last.lower[i]) b |= 1 << i;
  }
  return b;
}

// Looks only at point entries, not at the overlap list.
bool holdsPoint(const OctantBucket& leaf, const void* object) {
  return std::any_of(leaf.entries.begin(), leaf.entries.end(),
                     [object](const PointEntry& e) { return e.object == object; });
}

// Closed boxes: touching counts as overlap.
bool overlaps(const OctantBucket& bucket, const double* lower, const double* upper) {
  for (int32_t i = 0; i < bucket.dimension; ++i) {
    if (bucket.lower[i] > upper[i] || lower[i] > bucket.upper[i]) return false;
  }
  return true;
}

// Appends the object to the overlap list of every leaf below bucket that its box overlaps and
// that does not hold its point.
void registerBelow(OctantBucket& bucket, void* object, const double* lower, const double* upper) {
  if (!overlaps(bucket, lower, upper)) return;
  if (!bucket.isLeaf()) {
    for (int32_t b = 0; b < bucket.childCount; ++b) registerBelow(bucket.children[b], object, lower, upper);
    return;
  }
  // A leaf holding the object's point already lists it as a point entry, so adding it here would
  // make it a candidate twice.
  if (!holdsPoint(bucket, object)) bucket.overlaps.push_back(object);
}

void unregisterBelow(OctantBucket& bucket, const void* object, const double* lower, const double* upper) {
  if (!overlaps(bucket, lower, upper)) return;
  if (!bucket.isLeaf()) {
    for (int32_t b = 0; b < bucket.childCount; ++b) unregisterBelow(bucket.children[b], object, lower, upper);
    return;
  }
  // Removes every copy of the object from this leaf's list.
  std::erase(bucket.overlaps, object);
}

void clearOverlaps(OctantBucket& bucket) {
  bucket.overlaps.clear();
  if (bucket.isLeaf()) return;
  for (int32_t b = 0; b < bucket.childCount; ++b) clearOverlaps(bucket.children[b]);
}

// Moves the point entries of a bucket that was just split to its children, each to the head of
// its child's chain in chain order. In a registered tree the bucket's overlap list goes to the
// children its objects overlap, and every moved object (but the one being inserted, which is
// registered afterwards) to the other children its box overlaps.
void distributeToChildren(OctantBucket& bucket, OctantBucketTree& tree, const void* inserted) {
  // Entries are visited newest first and appended, so each child's vector holds them newest first
  // and its chain order (the reverse) runs oldest first.
  for (auto e = bucket.entries.rbegin(); e != bucket.entries.rend(); ++e) {
    bucket.children[childIndex(bucket, e->point)].entries.push_back(*e);
  }
  if (tree.header.registered) {
    double lower[3], upper[3];
    // These objects have their points in other leaves, so no child holds them and no holdsPoint
    // check is needed.
    for (void* object : bucket.overlaps) {
      tree.objectBounds(object, lower, upper);
      for (int32_t b = 0; b < bucket.childCount; ++b) {
        if (overlaps(bucket.children[b], lower, upper)) bucket.children[b].overlaps.push_back(object);
      }
    }
    for (auto e = bucket.entries.rbegin(); e != bucket.entries.rend(); ++e) {
      // The inserted object is skipped here because octreeInsert registers it over the whole tree
      // once splitting is done.
      if (e->object == inserted) continue;
      tree.objectBounds(e->object, lower, upper);
      for (int32_t b = 0; b < bucket.childCount; ++b) {
        OctantBucket& child = bucket.children[b];
        if (overlaps(child, lower, upper) && !holdsPoint(child, e->object)) child.overlaps.push_back(e->object);
      }
    }
  }
  // A split bucket is now inner and keeps no entries or overlaps, so its storage is released.
  bucket.entries.clear();
  bucket.entries.shrink_to_fit();
  bucket.overlaps.clear();
  bucket.overlaps.shrink_to_fit();
}

bool pointInObjectBox(const OctantBucketTree& tree, const void* object, const double* point) {
  double lower[3], upper[3];
  tree.objectBounds(object, lower, upper);
  for (int32_t i = 0; i < tree.root.dimension; ++i) {
    if (point[i] < lower[i] || point[i] > upper[i]) return false;
  }
  return true;
}

// The box test runs first, so the containment call-back is reached only for points inside the
// object's bounds.
bool accepts(const OctantBucketTree& tree, const void* object, const double* point) {
  return pointInObjectBox(tree, object, point) && tree.objectContains(object, point) != 0;
}

}  // namespace

int32_t initializeOctantBuckets(int32_t dimension, int32_t capacity, const double* lowerCorner, const double* extents,
                                OctantBucket* root, OctantTreeHeader* header) {
  // The widened root box (1 % of each extent on both sides) lets points at the exact domain
  // boundary fall strictly inside. The header keeps the unwidened origin and extents.
  header->capacity = std::max(capacity, 1);
  header->lastFound = nullptr;
  header->objects.clear();
  header->registered = false;
  // All three coordinates are read whatever the dimension, so lowerCorner and extents must each
  // hold three doubles.
  for (int32_t i = 0; i < 3; ++i) {
    header->origin[i] = lowerCorner[i];
    header->extents[i] = extents[i];
    const double margin = 0.01 * extents[i];
    root->lower[i] = lowerCorner[i] - margin;
    root->upper[i] = lowerCorner[i] + extents[i] + margin;
  }
  root->dimension = dimension;
  root->childCount = dimension == 3 ? 8 : 4;
  root->depth = 0;
  root->parent = nullptr;
  root->entries.clear();
  root->overlaps.clear();
  root->children.reset();
  // On failure the root stays a leaf and the header is already set.
  if (subdivideOctantBucket(root, header) == 0) {
    logMessage("Error, initializeOctantBuckets could not allocate enough space\n");
    return 0;
  }
  return 1;
}

OctantBucketTree* createOctree(int32_t dimension, int32_t capacity, const double* lowerCorner, const double* extents,
                               OctreeBoundsCallback objectBounds, OctreePointCallback objectPoint,
                               OctreeContainsCallback objectContains) {
  if (dimension < 1 || dimension > 3 || objectBounds == nullptr || objectPoint == nullptr ||
      objectContains == nullptr) {
    return nullptr;
  }
  auto* tree = new (std::nothrow) OctantBucketTree;
  if (tree == nullptr) {
    logMessage("Error, initializeOctantBuckets could not allocate enough space\n");
    return nullptr;
  }
  tree->objectBounds = objectBounds;
  tree->objectPoint = objectPoint;
  tree->objectContains = objectContains;
  if (initializeOctantBuckets(dimension, capacity, lowerCorner, extents, &tree->root, &tree->header) == 0) {
    delete tree;
    return nullptr;
  }
  return tree;
}

// The header is not read. The entries stay in the bucket, and octreeInsert moves them with
// distributeToChildren.
int32_t subdivideOctantBucket(OctantBucket* bucket, OctantTreeHeader* /*header*/) {
  std::unique_ptr<OctantBucket[]> children(new (std::nothrow) OctantBucket[bucket->childCount]);
  if (children == nullptr) {
    logMessage("Error, subdivideOctantBucket could not allocate enough space\n");
    return 0;
  }
  double middle[3];
  for (int32_t i = 0; i < 3; ++i) middle[i] = bucket->lower[i] + 0.5 * (bucket->upper[i] - bucket->lower[i]);
  for (int32_t b = 0; b < bucket->childCount; ++b) {
    OctantBucket& child = children[b];
    for (int32_t i = 0; i < 3; ++i) {
      // The upper child ends where the parent ends, so the children tile it exactly.
      const bool upperHalf = i < bucket->dimension && ((b >> i) & 1) != 0;
      child.lower[i] = upperHalf ? middle[i] : bucket->lower[i];
      // Coordinates at or beyond the dimension are not split, so every child spans the parent's
      // full range there.
      child.upper[i] = upperHalf || i >= bucket->dimension ? bucket->upper[i] : middle[i];
    }
    child.parent = bucket;
    child.dimension = bucket->dimension;
    child.childCount = bucket->childCount;
    child.depth = bucket->depth + 1;
  }
  bucket->children = std::move(children);
  return 1;
}

const OctantBucket* octreeFindLeaf(const OctantBucket* bucket, const double* point) {
  // Returns null when given a leaf. A point outside the box still reaches a leaf, because each
  // level only compares the point with the midpoint.
  if (bucket == nullptr || bucket->isLeaf()) return nullptr;
  while (!bucket->isLeaf()) bucket = &bucket->children[childIndex(*bucket, point)];
  return bucket;
}

int32_t octreeInsert(void* object, OctantBucketTree* tree) {
  PointEntry entry;
  entry.object = object;
  tree->objectPoint(object, entry.point);
  OctantBucket* leaf = mutableLeaf(&tree->root, entry.point);
  // Only the current leaf is checked. An object whose point moved can be inserted again elsewhere
  // and then sits in the object list twice.
  if (holdsPoint(*leaf, object)) return -1;
  // The stored list iterator lets octreeRemove erase the object from the list without a search.
  entry.listPosition = tree->header.objects.insert(tree->header.objects.end(), object);
  leaf->entries.push_back(entry);
  OctantBucket* current = leaf;
  // If the leaf held at most capacity entries before this insert, only one child can be overfull
  // afterwards, because it must have received all of them. So following one child is enough.
  while (current->pointEntryCount() > tree->header.capacity && current->depth < kOctreeMaxDepth) {
    // If allocation fails, the leaf is left overfull and kept as it is.
    if (subdivideOctantBucket(current, &tree->header) == 0) break;
    distributeToChildren(*current, *tree, object);
    OctantBucket* overfull = nullptr;
    for (int32_t b = 0; b < current->childCount; ++b) {
      if (current->children[b].pointEntryCount() > tree->header.capacity) overfull = &current->children[b];
    }
    if (overfull == nullptr) break;
    current = overfull;
  }
  // Registration waits until the splits are finished, so the object is listed in the final leaves.
  if (tree->header.registered) {
    double lower[3], upper[3];
    tree->objectBounds(object, lower, upper);
    registerBelow(tree->root, object, lower, upper);
  }
  return 1;
}

int32_t octreeRemove(void* object, OctantBucketTree* tree) {
  double point[3];
  tree->objectPoint(object, point);
  OctantBucket* leaf = mutableLeaf(&tree->root, point);
  // The search runs from the newest entry, matching the chain order.
  auto found = std::find_if(leaf->entries.rbegin(), leaf->entries.rend(),
                            [object](const PointEntry& e) { return e.object == object; });
  if (found == leaf->entries.rend()) return 0;
  tree->header.objects.erase(found->listPosition);
  // std::next(found).base() is the forward iterator to the same element that the reverse iterator
  // points at.
  leaf->entries.erase(std::next(found).base());
  if (tree->header.registered) {
    double lower[3], upper[3];
    tree->objectBounds(object, lower, upper);
    unregisterBelow(tree->root, object, lower, upper);
  }
  // Clearing the cache keeps octreeQuery from returning a removed object.
  if (tree->header.lastFound == object) tree->header.lastFound = nullptr;
  return 1;
}

void octreeRegisterOverlaps(OctantBucketTree* tree) {
  clearOverlaps(tree->root);
  double lower[3], upper[3];
  // Objects are registered in insertion order, which becomes each leaf's overlap order.
  for (void* object : tree->header.objects) {
    tree->objectBounds(object, lower, upper);
    registerBelow(tree->root, object, lower, upper);
  }
  tree->header.registered = true;
}

void octreeLeafCandidates(const OctantBucket* leaf, std::vector<void*>& out) {
  for (int32_t i = 0; i < leaf->pointEntryCount(); ++i) out.push_back(leaf->pointEntry(i).object);
  out.insert(out.end(), leaf->overlaps.begin(), leaf->overlaps.end());
}

namespace {

void pointsInBox(const OctantBucket& bucket, const OctantBucket& root, const double* lower, const double* upper,
                 std::vector<void*>& out) {
  for (int32_t i = 0; i < bucket.dimension; ++i) {
    // A side on the root's side holds everything beyond it (the search's nearest leaf).
    const bool openBelow = bucket.lower[i] == root.lower[i];
    const bool openAbove = bucket.upper[i] == root.upper[i];
    // The upper side is half-open, because a point on a midpoint belongs to the upper child. For
    // example, a box whose lower x equals a bucket's upper x skips that bucket unless that side is
    // on the root's side.
    if ((!openAbove && lower[i] >= bucket.upper[i]) || (!openBelow && upper[i] < bucket.lower[i])) return;
  }
  if (!bucket.isLeaf()) {
    for (int32_t b = 0; b < bucket.childCount; ++b) pointsInBox(bucket.children[b], root, lower, upper, out);
    return;
  }
  for (int32_t k = 0; k < bucket.pointEntryCount(); ++k) {
    const PointEntry& entry = bucket.pointEntry(k);
    bool inside = true;
    for (int32_t i = 0; i < bucket.dimension && inside; ++i) {
      // The exact closed-box test is applied to each entry, because the pruning above is wider.
      inside = entry.point[i] >= lower[i] && entry.point[i] <= upper[i];
    }
    if (inside) out.push_back(entry.object);
  }
}

}  // namespace

void octreePointsInBox(const OctantBucketTree* tree, const double* lower, const double* upper, std::vector<void*>& out) {
  if (tree == nullptr) return;
  pointsInBox(tree->root, tree->root, lower, upper, out);
}

void* octreeQuery(const double* point, OctantBucketTree* tree) {
  void* last = tree->header.lastFound;
  // Checking the last found object first is fast when successive points fall in the same object.
  // Writing the cache is what keeps this call to one thread at a time.
  if (last != nullptr && accepts(*tree, last, point)) return last;
  const OctantBucket* leaf = octreeFindLeaf(&tree->root, point);
  if (leaf == nullptr) return nullptr;
  for (int32_t i = 0; i < leaf->pointEntryCount(); ++i) {
    void* object = leaf->pointEntry(i).object;
    if (accepts(*tree, object, point)) return tree->header.lastFound = object;
  }
  // Overlap entries are tried only after every point entry of the leaf has been rejected.
  for (void* object : leaf->overlaps) {
    if (accepts(*tree, object, point)) return tree->header.lastFound = object;
  }
  return nullptr;
}

// The children are freed through their unique_ptr arrays. The object list holds only pointers, so
// the objects themselves remain the caller's.
void destroyOctree(OctantBucketTree* tree) { delete tree; }

}  // namespace vorbix
