#pragma once
// OctantBucketTree: an octree (a quadtree in two dimensions) of leaf buckets over the caller's
// objects, for finding the few objects that can hold a point.
//
// Each object is placed in one leaf by its representative point; a leaf holding more than the
// capacity is split. Registration (octreeRegisterOverlaps, called octreeRebuild by the contact
// pass) then lists every object in each further leaf that its bounding box overlaps (closed
// boxes: touching counts). A search finds the leaf of its point (octreeFindLeaf) and tests the
// leaf's candidates: its point entries (newest first) and its overlap list (in registration
// order). For any point inside the root box, the candidates of its leaf include every object
// whose box holds the point.
//
// The tree knows the objects only through three call-backs, never copies and never frees
// them. An object's representative point and bounds must stay as they were while it is in the
// tree. Insertions after a registration and removals keep the leaves' lists complete at once;
// a second registration rebuilds all overlap lists from the object list.
//
// Child numbering: child b covers the upper half of coordinate i when bit i of b is set (bit 0
// x, bit 1 y, bit 2 z). The children tile the parent's box exactly; a point on a midpoint
// belongs to the upper child. In two dimensions the third coordinate is never read.
//
// A bucket is split only above the capacity and only down to kOctreeMaxDepth levels below the
// root; a leaf at that depth keeps any number of entries (many objects sharing one point).
//
// Threads: create, insert, remove, register, subdivide and destroy on one thread. Afterwards
// octreeFindLeaf, octreeLeafCandidates, octreePointsInBox and the bucket accessors only read and may be called
// from any number of threads at once (the contact workers do). octreeQuery writes the last
// found object and must not be called from two threads at once.

#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <vector>

namespace vorbix {

inline constexpr int32_t kOctreeMaxDepth = 32;

// Call-backs: the object's bounding box (three doubles each), its representative point (three
// doubles), and whether it holds a point (1) or not (0). Only the first tree-dimension
// coordinates are read.
using OctreeBoundsCallback = void (*)(const void* object, double* lower, double* upper);
using OctreePointCallback = void (*)(const void* object, double* point);
using OctreeContainsCallback = int32_t (*)(const void* object, const double* point);

struct PointEntry {
  void* object = nullptr;
  double point[3] = {0.0, 0.0, 0.0};
  // The object's place in the header's object list.
  std::list<void*>::iterator listPosition;
};

struct OctantBucket {
  double lower[3] = {0.0, 0.0, 0.0};
  double upper[3] = {0.0, 0.0, 0.0};
  // Point entries, oldest first (the chain order, newest first, is the reverse).
  std::vector<PointEntry> entries;
  // Objects whose boxes overlap this leaf and whose points lie in another leaf.
  std::vector<void*> overlaps;
  // childCount children, or null for a leaf.
  std::unique_ptr<OctantBucket[]> children;
  OctantBucket* parent = nullptr;
  int32_t dimension = 3;
  int32_t childCount = 8;
  int32_t depth = 0;

  bool isLeaf() const { return children == nullptr; }
  int32_t pointEntryCount() const { return static_cast<int32_t>(entries.size()); }
  // Point entry i in chain order (0 the newest).
  const PointEntry& pointEntry(int32_t i) const { return entries[entries.size() - 1 - static_cast<std::size_t>(i)]; }
  std::span<void* const> overlapList() const { return overlaps; }
  int32_t candidateCount() const { return pointEntryCount() + static_cast<int32_t>(overlaps.size()); }
};

struct OctantTreeHeader {
  int32_t capacity = 1;
  double origin[3] = {0.0, 0.0, 0.0};
  double extents[3] = {0.0, 0.0, 0.0};
  void* lastFound = nullptr;
  // Every inserted object in insertion order (an object inserted twice, into two leaves, twice).
  std::list<void*> objects;
  // Set by the first registration: from then on insertions and splits keep overlap lists.
  bool registered = false;
};

struct OctantBucketTree {
  OctantTreeHeader header;
  OctantBucket root;
  OctreeBoundsCallback objectBounds = nullptr;
  OctreeContainsCallback objectContains = nullptr;
  OctreePointCallback objectPoint = nullptr;
};

// A tree over [lowerCorner, lowerCorner + extents] widened by 1 % of each extent on both sides,
// its root already split once. dimension 2 or 3 (1 is accepted: a binary tree in x); a
// capacity below 1 counts as 1. Returns null, after
// "Error, initializeOctantBuckets could not allocate enough space\n", when memory runs out, and
// null for a dimension outside 1 to 3 or a missing call-back.
OctantBucketTree* createOctree(int32_t dimension, int32_t capacity, const double* lowerCorner, const double* extents,
                               OctreeBoundsCallback objectBounds, OctreePointCallback objectPoint,
                               OctreeContainsCallback objectContains);
// Sets up the header and the root (split once). Returns 1, or 0 after an allocation failure.
int32_t initializeOctantBuckets(int32_t dimension, int32_t capacity, const double* lowerCorner, const double* extents,
                                OctantBucket* root, OctantTreeHeader* header);
// Places one object by its point. Returns 1, or -1 (nothing changed) when the object already
// sits in the leaf that its point falls in.
int32_t octreeInsert(void* object, OctantBucketTree* tree);
// Takes the object's point entry out of the leaf its point falls in, its overlap entries out of
// the leaves its box overlaps and the object out of the object list. Returns 1, or 0 (nothing
// changed) when that leaf does not hold it.
int32_t octreeRemove(void* object, OctantBucketTree* tree);
// Lists every object, in insertion order, in each leaf its box overlaps unless the leaf holds
// its point. Clears the overlap lists first, so it may run again after changes.
void octreeRegisterOverlaps(OctantBucketTree* tree);
inline void octreeRebuild(OctantBucketTree* tree) { octreeRegisterOverlaps(tree); }
// The leaf below bucket that the point falls in (a point outside the bucket reaches the nearest
// leaf by the same comparisons); null when bucket has no children. Callers pass &tree->root.
const OctantBucket* octreeFindLeaf(const OctantBucket* bucket, const double* point);
// Splits a leaf into childCount leaves (entries stay where they are). Returns 1, or 0 after
// "Error, subdivideOctantBucket could not allocate enough space\n" (the bucket stays a leaf).
int32_t subdivideOctantBucket(OctantBucket* bucket, OctantTreeHeader* header);
// Appends the candidates of a leaf to out: its point entries newest first, then its overlap list.
void octreeLeafCandidates(const OctantBucket* leaf, std::vector<void*>& out);
// Appends every object whose point entry lies in the closed box [lower, upper] (the first
// tree-dimension coordinates), leaf by leaf in child order, each leaf's entries newest first;
// each point entry once. Leaves on the root's sides reach outwards without bound, so points
// filed from outside the root box are found too. Reads only (any number of threads at once);
// needs no registration.
void octreePointsInBox(const OctantBucketTree* tree, const double* lower, const double* upper, std::vector<void*>& out);
// The first object whose box holds the point and whose containment test accepts it: the last
// found object first, then the candidates of the point's leaf in order; null when none.
void* octreeQuery(const double* point, OctantBucketTree* tree);
// Frees the tree and the handle; the objects stay the caller's. Accepts null.
void destroyOctree(OctantBucketTree* tree);

}  // namespace vorbix
