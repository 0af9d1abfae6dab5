#include "analysis_data/octree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace vorbix::test {
namespace {

// A caller object: a box with a representative point.
struct Box {
  double lower[3] = {0, 0, 0};
  double upper[3] = {0, 0, 0};
  double point[3] = {0, 0, 0};
  int32_t id = 0;
  bool refuse = false;  // the containment call-back rejects every point
};

void boxBounds(const void* object, double* lower, double* upper) {
  const auto* box = static_cast<const Box*>(object);
  std::copy(box->lower, box->lower + 3, lower);
  std::copy(box->upper, box->upper + 3, upper);
}
void boxPoint(const void* object, double* point) {
  const auto* box = static_cast<const Box*>(object);
  std::copy(box->point, box->point + 3, point);
}
int32_t boxContains(const void* object, const double*) { return static_cast<const Box*>(object)->refuse ? 0 : 1; }

Box pointBox(double x, double y, double z, double half = 0.0, int32_t id = 0) {
  Box b;
  const double p[3] = {x, y, z};
  for (int i = 0; i < 3; ++i) {
    b.point[i] = p[i];
    b.lower[i] = p[i] - half;
    b.upper[i] = p[i] + half;
  }
  b.id = id;
  return b;
}

struct TreeDeleter {
  void operator()(OctantBucketTree* tree) const { destroyOctree(tree); }
};
using Tree = std::unique_ptr<OctantBucketTree, TreeDeleter>;

Tree unitTree(int32_t dimension, int32_t capacity) {
  const double lower[3] = {0, 0, 0};
  const double extents[3] = {1, 1, dimension == 3 ? 1.0 : 0.0};
  return Tree(createOctree(dimension, capacity, lower, extents, boxBounds, boxPoint, boxContains));
}

void forEachLeaf(const OctantBucket& bucket, const std::function<void(const OctantBucket&)>& visit) {
  if (bucket.isLeaf()) {
    visit(bucket);
    return;
  }
  for (int32_t b = 0; b < bucket.childCount; ++b) forEachLeaf(bucket.children[b], visit);
}

std::vector<void*> candidates(const OctantBucket* leaf) {
  std::vector<void*> out;
  octreeLeafCandidates(leaf, out);
  return out;
}

TEST(Octree, CreationWidensTheBoxAndSplitsTheRoot) {
  const double lower[3] = {1, 2, 3};
  const double extents[3] = {10, 20, 40};
  Tree tree(createOctree(3, 4, lower, extents, boxBounds, boxPoint, boxContains));
  ASSERT_NE(tree, nullptr);
  const OctantBucket& root = tree->root;
  EXPECT_DOUBLE_EQ(root.lower[0], 0.9);
  EXPECT_DOUBLE_EQ(root.upper[2], 3 + 40 + 0.4);
  ASSERT_FALSE(root.isLeaf());
  EXPECT_EQ(root.childCount, 8);
  for (int32_t b = 0; b < 8; ++b) {
    const OctantBucket& child = root.children[b];
    EXPECT_TRUE(child.isLeaf());
    EXPECT_EQ(child.parent, &root);
    for (int i = 0; i < 3; ++i) {
      const bool upper = ((b >> i) & 1) != 0;
      const double middle = root.lower[i] + 0.5 * (root.upper[i] - root.lower[i]);
      EXPECT_EQ(child.lower[i], upper ? middle : root.lower[i]);
      EXPECT_EQ(child.upper[i], upper ? root.upper[i] : middle);
    }
  }
  EXPECT_EQ(tree->header.capacity, 4);
  EXPECT_EQ(tree->header.origin[1], 2.0);
  EXPECT_EQ(tree->header.extents[2], 40.0);
  EXPECT_EQ(unitTree(2, 4)->root.childCount, 4);
  EXPECT_EQ(createOctree(4, 4, lower, extents, boxBounds, boxPoint, boxContains), nullptr);
  EXPECT_EQ(createOctree(3, 4, lower, extents, nullptr, boxPoint, boxContains), nullptr);
  destroyOctree(nullptr);
}

TEST(Octree, MidpointsGoUpAndOutsidePointsToTheOutermostLeaf) {
  Tree tree = unitTree(3, 2);
  const OctantBucket& root = tree->root;
  const double* middle = root.children[7].lower;
  EXPECT_EQ(octreeFindLeaf(&root, middle), &root.children[7]);
  const double belowMiddleX[3] = {std::nextafter(middle[0], 0.0), middle[1], middle[2]};
  EXPECT_EQ(octreeFindLeaf(&root, belowMiddleX), &root.children[6]);
  const double farBelow[3] = {-100, -100, -100}, farAbove[3] = {100, 100, 100}, mixed[3] = {100, -100, 0.7};
  EXPECT_EQ(octreeFindLeaf(&root, farBelow), &root.children[0]);
  EXPECT_EQ(octreeFindLeaf(&root, farAbove), &root.children[7]);
  EXPECT_EQ(octreeFindLeaf(&root, mixed), &root.children[5]);
  EXPECT_EQ(octreeFindLeaf(&root.children[3], mixed), nullptr) << "a leaf has no children";
  // Objects outside the box are placed in the outermost leaves too.
  Box outside = pointBox(-5, -5, -5);
  ASSERT_EQ(octreeInsert(&outside, tree.get()), 1);
  EXPECT_EQ(root.children[0].pointEntryCount(), 1);
}

TEST(Octree, SecondInsertionInTheSameLeafIsRefused) {
  Tree tree = unitTree(3, 4);
  Box a = pointBox(0.1, 0.1, 0.1);
  EXPECT_EQ(octreeInsert(&a, tree.get()), 1);
  EXPECT_EQ(octreeInsert(&a, tree.get()), -1);
  EXPECT_EQ(tree->header.objects.size(), 1u);
  EXPECT_EQ(tree->root.children[0].pointEntryCount(), 1);
}

TEST(Octree, OneOverflowSplitsTheLeafOnce) {
  const int32_t capacity = 4;
  Tree tree = unitTree(3, capacity);
  // Five points in the first-level leaf 0 ([-0.01, 0.5)^3), in different octants of it.
  std::vector<Box> boxes = {pointBox(0.1, 0.1, 0.1, 0, 1), pointBox(0.4, 0.1, 0.1, 0, 2), pointBox(0.1, 0.4, 0.1, 0, 3),
                            pointBox(0.1, 0.1, 0.4, 0, 4), pointBox(0.12, 0.1, 0.1, 0, 5)};
  for (Box& b : boxes) ASSERT_EQ(octreeInsert(&b, tree.get()), 1);
  const OctantBucket& leaf = tree->root.children[0];
  ASSERT_FALSE(leaf.isLeaf());
  EXPECT_EQ(leaf.pointEntryCount(), 0);
  int32_t held = 0;
  for (int32_t b = 0; b < 8; ++b) {
    EXPECT_TRUE(leaf.children[b].isLeaf());
    held += leaf.children[b].pointEntryCount();
  }
  EXPECT_EQ(held, 5);
  // The entries moved in chain order (newest first), each to the head of its child's chain:
  // the two in child 0 now stand oldest first.
  const OctantBucket& child = leaf.children[0];
  ASSERT_EQ(child.pointEntryCount(), 2);
  EXPECT_EQ(static_cast<Box*>(child.pointEntry(0).object)->id, 1);
  EXPECT_EQ(static_cast<Box*>(child.pointEntry(1).object)->id, 5);
  EXPECT_EQ(candidates(&child), (std::vector<void*>{&boxes[0], &boxes[4]}));
  // The other first-level leaves stay leaves.
  for (int32_t b = 1; b < 8; ++b) EXPECT_TRUE(tree->root.children[b].isLeaf());
}

TEST(Octree, ManyObjectsOnOnePointStopAtTheDepthLimit) {
  Tree tree = unitTree(3, 2);
  std::vector<Box> boxes(20, pointBox(0.3, 0.3, 0.3));
  for (Box& b : boxes) ASSERT_EQ(octreeInsert(&b, tree.get()), 1);
  const double point[3] = {0.3, 0.3, 0.3};
  const OctantBucket* leaf = octreeFindLeaf(&tree->root, point);
  EXPECT_EQ(leaf->depth, kOctreeMaxDepth);
  EXPECT_EQ(leaf->pointEntryCount(), 20);
  octreeRegisterOverlaps(tree.get());
  EXPECT_EQ(candidates(leaf).size(), 20u);
}

TEST(Octree, OverlapRegistration) {
  Tree tree = unitTree(3, 4);
  const OctantBucket& root = tree->root;
  const double middle = root.children[7].lower[0];
  // A box in leaf 0 whose upper x face lies exactly on the midpoint plane: it touches leaf 1.
  Box touching = pointBox(0.25, 0.25, 0.25);
  touching.lower[0] = 0.1;
  touching.upper[0] = middle;
  // A box around the centre overlaps all eight leaves; its point is in leaf 7.
  Box central = pointBox(0.5, 0.5, 0.5, 0.1);
  Box small = pointBox(0.1, 0.1, 0.1, 0.01);
  for (Box* b : {&touching, &central, &small}) ASSERT_EQ(octreeInsert(b, tree.get()), 1);
  octreeRegisterOverlaps(tree.get());
  const std::vector<void*>& leaf1 = root.children[1].overlaps;
  EXPECT_NE(std::find(leaf1.begin(), leaf1.end(), &touching), leaf1.end()) << "touching counts";
  EXPECT_EQ(std::count(root.children[0].overlaps.begin(), root.children[0].overlaps.end(), &touching), 0)
      << "the leaf that holds its point does not list it again";
  for (int32_t b = 0; b < 7; ++b) {
    EXPECT_EQ(std::count(root.children[b].overlaps.begin(), root.children[b].overlaps.end(), &central), 1) << b;
  }
  EXPECT_TRUE(root.children[7].overlaps.empty());
  EXPECT_EQ(root.children[0].candidateCount(), 3) << "two points and the central box";
  // Registering again rebuilds the same lists.
  const std::vector<void*> before = root.children[0].overlaps;
  octreeRebuild(tree.get());
  EXPECT_EQ(root.children[0].overlaps, before);
}

TEST(Octree, TwoDimensionsNeverReadTheThirdCoordinate) {
  Tree tree = unitTree(2, 2);
  // Third coordinates far outside the root's z range: a tree that read them would place and
  // register these boxes differently.
  Box a = pointBox(0.2, 0.2, 1e9, 0.05);
  Box b = pointBox(0.8, 0.8, -1e9, 0.45);
  ASSERT_EQ(octreeInsert(&a, tree.get()), 1);
  ASSERT_EQ(octreeInsert(&b, tree.get()), 1);
  octreeRegisterOverlaps(tree.get());
  const double query[3] = {0.21, 0.22, std::numeric_limits<double>::quiet_NaN()};
  const OctantBucket* leaf = octreeFindLeaf(&tree->root, query);
  EXPECT_EQ(leaf, &tree->root.children[0]);
  EXPECT_EQ(candidates(leaf), (std::vector<void*>{&a, &b}));
  EXPECT_EQ(octreeQuery(query, tree.get()), &a);
}

TEST(Octree, QueryTestsBoxAndContainmentAndRemembersTheLastHit) {
  Tree tree = unitTree(3, 4);
  Box first = pointBox(0.2, 0.2, 0.2, 0.1, 1);
  Box second = pointBox(0.25, 0.25, 0.25, 0.1, 2);
  for (Box* b : {&first, &second}) ASSERT_EQ(octreeInsert(b, tree.get()), 1);
  octreeRegisterOverlaps(tree.get());
  const double both[3] = {0.22, 0.22, 0.22};
  EXPECT_EQ(octreeQuery(both, tree.get()), &second) << "the newest point entry first";
  EXPECT_EQ(tree->header.lastFound, &second);
  const double firstOnly[3] = {0.12, 0.12, 0.12};
  EXPECT_EQ(octreeQuery(firstOnly, tree.get()), &first);
  EXPECT_EQ(octreeQuery(both, tree.get()), &first) << "the last found object is tried first";
  first.refuse = true;
  EXPECT_EQ(octreeQuery(both, tree.get()), &second);
  const double none[3] = {0.9, 0.9, 0.9};
  EXPECT_EQ(octreeQuery(none, tree.get()), nullptr);
  EXPECT_EQ(octreeRemove(&second, tree.get()), 1);
  EXPECT_EQ(tree->header.lastFound, nullptr);
  EXPECT_EQ(octreeRemove(&second, tree.get()), 0);
  EXPECT_EQ(octreeQuery(both, tree.get()), nullptr);
}

// ---- Against a brute-force search ----

// The boxes that hold a point, by a scan over the boxes sorted by their lower x (a box wider
// than maxWidth in x would be missed: the generator never makes one). The bounds are kept
// coordinate by coordinate, lower x sorted, so the scan reads little memory.
class BruteForce {
 public:
  BruteForce(const std::vector<Box*>& boxes, int32_t dimension, double maxWidth)
      : dimension_(dimension), maxWidth_(maxWidth) {
    std::vector<const Box*> sorted(boxes.begin(), boxes.end());
    std::sort(sorted.begin(), sorted.end(), [](const Box* a, const Box* b) { return a->lower[0] < b->lower[0]; });
    for (const Box* b : sorted) {
      for (int i = 0; i < 3; ++i) {
        lower_[i].push_back(b->lower[i]);
        upper_[i].push_back(b->upper[i]);
      }
      ids_.push_back(b->id);
    }
  }
  std::vector<int32_t> holding(const double* p) const {
    const std::vector<double>& lowerX = lower_[0];
    std::size_t k =
        static_cast<std::size_t>(std::lower_bound(lowerX.begin(), lowerX.end(), p[0] - maxWidth_) - lowerX.begin());
    const double *ux = upper_[0].data(), *ly = lower_[1].data(), *uy = upper_[1].data();
    const double *lz = lower_[2].data(), *uz = upper_[2].data();
    const double z = dimension_ == 3 ? p[2] : 0.0;  // the boxes of a two-dimensional test have z = 0
    std::vector<int32_t> ids;
    for (; k < lowerX.size() && lowerX[k] <= p[0]; ++k) {
      if (p[1] >= ly[k] && p[1] <= uy[k] && z >= lz[k] && z <= uz[k] && p[0] <= ux[k]) ids.push_back(ids_[k]);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  bool holds(const Box& b, const double* p) const {
    for (int32_t i = 0; i < dimension_; ++i) {
      if (p[i] < b.lower[i] || p[i] > b.upper[i]) return false;
    }
    return true;
  }

 private:
  std::vector<double> lower_[3], upper_[3];
  std::vector<int32_t> ids_;
  int32_t dimension_;
  double maxWidth_;
};

constexpr double kMaxWidth = 0.02;

Box randomBox(std::mt19937& generator, int32_t dimension, int32_t id) {
  std::uniform_real_distribution<double> where(0.0, 1.0 - kMaxWidth);
  std::uniform_real_distribution<double> width(0.0, kMaxWidth);
  Box b;
  for (int32_t i = 0; i < dimension; ++i) {
    b.lower[i] = where(generator);
    b.upper[i] = b.lower[i] + width(generator);
    b.point[i] = 0.5 * (b.lower[i] + b.upper[i]);
  }
  b.id = id;
  return b;
}

// Query points: random ones, points on leaf borders and corners, points on box faces and
// corners, and points outside the root box.
std::vector<std::array<double, 3>> queryPoints(const OctantBucketTree& tree, const std::vector<Box*>& boxes,
                                               int32_t dimension, int32_t count, std::mt19937& generator) {
  std::vector<const OctantBucket*> leaves;
  forEachLeaf(tree.root, [&leaves](const OctantBucket& leaf) { leaves.push_back(&leaf); });
  std::uniform_real_distribution<double> anywhere(-0.05, 1.05);
  std::uniform_int_distribution<std::size_t> anyLeaf(0, leaves.size() - 1);
  std::uniform_int_distribution<std::size_t> anyBox(0, boxes.size() - 1);
  std::uniform_int_distribution<int> kind(0, 3);
  std::vector<std::array<double, 3>> points(static_cast<std::size_t>(count), {0, 0, 0});
  for (auto& p : points) {
    const int k = kind(generator);
    for (int32_t i = 0; i < dimension; ++i) p[static_cast<std::size_t>(i)] = anywhere(generator);
    if (k == 1) {
      // On a leaf's faces: each coordinate on the lower or upper face, or inside.
      const OctantBucket& leaf = *leaves[anyLeaf(generator)];
      for (int32_t i = 0; i < dimension; ++i) {
        const int side = kind(generator);
        std::uniform_real_distribution<double> inside(leaf.lower[i], leaf.upper[i]);
        p[static_cast<std::size_t>(i)] = side == 0 ? leaf.lower[i] : side == 1 ? leaf.upper[i] : inside(generator);
      }
    } else if (k == 2) {
      // On a box's faces and corners.
      const Box& b = *boxes[anyBox(generator)];
      for (int32_t i = 0; i < dimension; ++i) {
        const int side = kind(generator);
        p[static_cast<std::size_t>(i)] = side == 0 ? b.lower[i] : side == 1 ? b.upper[i] : b.point[i];
      }
    }
  }
  // In order of x, so that successive brute-force scans share their memory.
  std::sort(points.begin(), points.end());
  return points;
}

// Compares every query with the brute force: the candidates of the point's leaf that hold the
// point are exactly the boxes that hold it; no candidate appears twice; octreeQuery finds one of
// them or, when there is none, nothing. Returns the number of points held by some box.
int32_t compareWithBruteForce(OctantBucketTree& tree, const std::vector<Box*>& live, int32_t dimension,
                              const std::vector<std::array<double, 3>>& points) {
  const BruteForce reference(live, dimension, kMaxWidth);
  int32_t held = 0;
  std::vector<void*> found;
  for (const auto& p : points) {
    const std::vector<int32_t> expected = reference.holding(p.data());
    const OctantBucket* leaf = octreeFindLeaf(&tree.root, p.data());
    found.clear();
    octreeLeafCandidates(leaf, found);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(std::adjacent_find(found.begin(), found.end()), found.end()) << "a candidate listed twice";
    std::vector<int32_t> ids;
    for (void* object : found) {
      const Box& b = *static_cast<Box*>(object);
      if (reference.holds(b, p.data())) ids.push_back(b.id);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, expected) << "at " << p[0] << " " << p[1] << " " << p[2];
    if (ids != expected) return -1;
    void* hit = octreeQuery(p.data(), &tree);
    if (expected.empty()) {
      EXPECT_EQ(hit, nullptr);
    } else {
      ++held;
      EXPECT_NE(hit, nullptr);
      if (hit != nullptr) {
        EXPECT_TRUE(reference.holds(*static_cast<Box*>(hit), p.data()));
      }
    }
  }
  return held;
}

void bruteForceComparison(int32_t dimension, int32_t objects, int32_t capacity) {
  std::mt19937 generator(static_cast<unsigned>(dimension * 1000 + objects));
  std::deque<Box> storage;  // stable addresses
  std::vector<Box*> live;
  int32_t nextId = 0;
  for (int32_t n = 0; n < objects; ++n) {
    storage.push_back(randomBox(generator, dimension, nextId++));
    live.push_back(&storage.back());
  }
  Tree tree = unitTree(dimension, capacity);
  for (Box* b : live) ASSERT_EQ(octreeInsert(b, tree.get()), 1);
  // A tenth more boxes with faces on leaf borders, so that boxes touch leaves.
  std::vector<double> borders[3];
  forEachLeaf(tree->root, [&borders, dimension](const OctantBucket& leaf) {
    for (int32_t i = 0; i < dimension; ++i) {
      if (leaf.lower[i] >= kMaxWidth && leaf.lower[i] <= 1.0 - kMaxWidth) borders[i].push_back(leaf.lower[i]);
    }
  });
  std::uniform_real_distribution<double> width(0.0, kMaxWidth);
  for (int32_t n = 0; n < objects / 10; ++n) {
    Box b = randomBox(generator, dimension, nextId++);
    for (int32_t i = 0; i < dimension; ++i) {
      std::uniform_int_distribution<std::size_t> pick(0, borders[i].size() - 1);
      const double border = borders[i][pick(generator)];
      const bool onLower = n % 2 == 0;
      b.lower[i] = onLower ? border : border - width(generator);
      b.upper[i] = onLower ? border + width(generator) : border;
      b.point[i] = 0.5 * (b.lower[i] + b.upper[i]);
    }
    storage.push_back(b);
    live.push_back(&storage.back());
    ASSERT_EQ(octreeInsert(live.back(), tree.get()), 1);
  }
  octreeRegisterOverlaps(tree.get());
  const auto points = queryPoints(*tree, live, dimension, objects, generator);
  const int32_t held = compareWithBruteForce(*tree, live, dimension, points);
  EXPECT_GT(held, objects / 10) << "the queries must hit boxes";

  // Remove a third of the objects and insert as many new ones into the registered tree.
  std::shuffle(live.begin(), live.end(), generator);
  const std::size_t removed = live.size() / 3;
  for (std::size_t n = 0; n < removed; ++n) ASSERT_EQ(octreeRemove(live[n], tree.get()), 1);
  live.erase(live.begin(), live.begin() + static_cast<std::ptrdiff_t>(removed));
  for (std::size_t n = 0; n < removed; ++n) {
    storage.push_back(randomBox(generator, dimension, nextId++));
    live.push_back(&storage.back());
    ASSERT_EQ(octreeInsert(live.back(), tree.get()), 1);
  }
  EXPECT_EQ(tree->header.objects.size(), live.size());
  const auto later = queryPoints(*tree, live, dimension, objects / 4, generator);
  EXPECT_GE(compareWithBruteForce(*tree, live, dimension, later), 0) << "after insertions and removals";
  octreeRebuild(tree.get());
  EXPECT_GE(compareWithBruteForce(*tree, live, dimension, later), 0) << "after a rebuild";
}

// octreePointsInBox against a brute-force scan: random points (some outside the root box, some
// on the midpoints of the splits) and random query boxes, in two and three dimensions; every
// object whose point lies in the closed box, each once.
TEST(Octree, PointsInBoxMatchBruteForce) {
  for (const int32_t dimension : {2, 3}) {
    std::mt19937 random(7 + dimension);
    std::uniform_real_distribution<double> coordinate(-0.2, 1.2);
    std::uniform_real_distribution<double> size(0.0, 0.3);
    std::deque<Box> boxes;
    Tree tree = unitTree(dimension, 4);
    for (int32_t k = 0; k < 3000; ++k) {
      // Every tenth point on a grid of quarters (the split planes of the first levels).
      const auto c = [&] { return k % 10 == 0 ? std::round(4.0 * coordinate(random)) / 4.0 : coordinate(random); };
      boxes.push_back(pointBox(c(), c(), dimension == 3 ? c() : 0.0, 0.0, k));
      octreeInsert(&boxes.back(), tree.get());
    }
    for (int32_t q = 0; q < 300; ++q) {
      double lower[3], upper[3];
      for (int32_t i = 0; i < 3; ++i) {
        lower[i] = q % 7 == 0 ? std::round(4.0 * coordinate(random)) / 4.0 : coordinate(random);
        upper[i] = lower[i] + (q % 5 == 0 ? 0.0 : size(random));
      }
      std::vector<void*> found;
      octreePointsInBox(tree.get(), lower, upper, found);
      std::vector<int32_t> got, expected;
      for (void* object : found) got.push_back(static_cast<const Box*>(object)->id);
      for (const Box& b : boxes) {
        bool inside = true;
        for (int32_t i = 0; i < dimension; ++i) inside = inside && b.point[i] >= lower[i] && b.point[i] <= upper[i];
        if (inside) expected.push_back(b.id);
      }
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, expected) << "dimension " << dimension << " query " << q;
    }
  }
}

TEST(Octree, MatchesBruteForceInThreeDimensions) { bruteForceComparison(3, 100000, 32); }
TEST(Octree, MatchesBruteForceInTwoDimensions) { bruteForceComparison(2, 30000, 16); }

}  // namespace
}  // namespace vorbix::test
