// Octree of buckets: build (insertion and overlap registration) and point-query rates against a
// brute-force scan, at 1e4, 1e5 and 1e6 boxes in the unit cube. Box sizes shrink with the count
// so that a point lies in about two boxes; the bucket capacity follows the contact pass
// (count / 100, held between 32 and 64).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "analysis_data/octree.h"

namespace vorbix {
namespace {

// An axis-aligned box with a reference point at its centre; the tree stores pointers to these
// boxes.
struct Box {
  double lower[3], upper[3], point[3];
};

// Bounds callback for the tree: the opaque pointer is a Box.
void boxBounds(const void* o, double* lower, double* upper) {
  const auto* b = static_cast<const Box*>(o);
  std::copy(b->lower, b->lower + 3, lower);
  std::copy(b->upper, b->upper + 3, upper);
}
void boxPoint(const void* o, double* point) {
  const auto* b = static_cast<const Box*>(o);
  std::copy(b->point, b->point + 3, point);
}
// Reports every object as containing every point; the exact test is done by holds on the
// candidates.
int32_t boxContains(const void*, const double*) { return 1; }

// A closed test: a point on a face or an edge counts as inside.
bool holds(const Box& b, const double* p) {
  return p[0] >= b.lower[0] && p[0] <= b.upper[0] && p[1] >= b.lower[1] && p[1] <= b.upper[1] &&
         p[2] >= b.lower[2] && p[2] <= b.upper[2];
}

std::vector<Box> randomBoxes(int64_t count) {
  std::mt19937 generator(1);
  // For example, 1e4 boxes give size = 2 * cbrt(1e-4) ≈ 0.093 and widths in [0, 0.093). Corners
  // are drawn from [0, 1 - size), so every box stays inside the unit cube.
  const double size = 2.0 * std::cbrt(1.0 / static_cast<double>(count));
  std::uniform_real_distribution<double> where(0.0, 1.0 - size), width(0.0, size);
  std::vector<Box> boxes(static_cast<std::size_t>(count));
  for (Box& b : boxes) {
    for (int i = 0; i < 3; ++i) {
      b.lower[i] = where(generator);
      b.upper[i] = b.lower[i] + width(generator);
      b.point[i] = 0.5 * (b.lower[i] + b.upper[i]);
    }
  }
  return boxes;
}

std::vector<std::array<double, 3>> randomPoints(int count) {
  std::mt19937 generator(2);
  std::uniform_real_distribution<double> where(0.0, 1.0);
  std::vector<std::array<double, 3>> points(static_cast<std::size_t>(count));
  for (auto& p : points) p = {where(generator), where(generator), where(generator)};
  return points;
}

OctantBucketTree* buildTree(std::vector<Box>& boxes) {
  const double lower[3] = {0, 0, 0}, extents[3] = {1, 1, 1};
  // count / 100 held in [32, 64]: 1e4 gives 100, which becomes 64, and so do 1e5 and 1e6. The
  // lower bound only applies below 3200 boxes.
  const auto capacity = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(boxes.size()) / 100, 32, 64));
  OctantBucketTree* tree = createOctree(3, capacity, lower, extents, boxBounds, boxPoint, boxContains);
  // Boxes are inserted by address, so the vector must stay unchanged while the tree exists. The
  // rebuild after all inserts is part of the timed build.
  for (Box& b : boxes) octreeInsert(&b, tree);
  octreeRebuild(tree);
  return tree;
}

void BM_OctreeBuild(benchmark::State& state) {
  std::vector<Box> boxes = randomBoxes(state.range(0));
  for (auto _ : state) {
    OctantBucketTree* tree = buildTree(boxes);
    benchmark::DoNotOptimize(tree);
    // Destruction runs with the timer paused, so the rate covers only buildTree.
    state.PauseTiming();
    destroyOctree(tree);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OctreeBuild)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Queries per second: the point's leaf, then the candidates that hold the point.
void BM_OctreeQuery(benchmark::State& state) {
  std::vector<Box> boxes = randomBoxes(state.range(0));
  OctantBucketTree* tree = buildTree(boxes);
  const auto points = randomPoints(4096);
  std::vector<void*> candidates;
  std::size_t next = 0;
  int64_t hits = 0;
  for (auto _ : state) {
    // Cycles through 4096 fixed points, so every box count sees the same queries.
    const double* p = points[next++ % points.size()].data();
    candidates.clear();
    // Finds the leaf that holds p, collects its candidates, then keeps only those whose box really
    // holds p.
    octreeLeafCandidates(octreeFindLeaf(&tree->root, p), candidates);
    for (void* object : candidates) hits += holds(*static_cast<const Box*>(object), p) ? 1 : 0;
  }
  // Using hits keeps the containment tests from being optimized away.
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
  destroyOctree(tree);
}
BENCHMARK(BM_OctreeQuery)->Arg(10000)->Arg(100000)->Arg(1000000);

void BM_BruteForceQuery(benchmark::State& state) {
  const std::vector<Box> boxes = randomBoxes(state.range(0));
  const auto points = randomPoints(4096);
  std::size_t next = 0;
  int64_t hits = 0;
  for (auto _ : state) {
    const double* p = points[next++ % points.size()].data();
    // Tests every box on each query, so the cost grows linearly with the box count.
    for (const Box& b : boxes) hits += holds(b, p) ? 1 : 0;
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BruteForceQuery)->Arg(10000)->Arg(100000)->Arg(1000000);

}  // namespace
}  // namespace vorbix
