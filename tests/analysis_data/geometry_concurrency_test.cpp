// The routines that the contact and tie passes call from their workers, called from the
// threads of one parallel region at once (also run under ThreadSanitizer): octree leaf searches
// on a built tree, point location and node gaps against analytic surfaces. Every thread must get
// what a serial call gets.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "analysis_data/octree.h"
#include "analysis_data/point_location.h"
#include "analysis_data/surface_gap.h"
#include "analysis_fixture.h"
#include "core/parallel/parallel_region.h"
#include "core/parallel/thread_pool.h"
#include "analysis_data/element_types.h"
#include "model/model_classes.h"
#include "support/env_guard.h"

namespace vorbix::test {
namespace {

// Thread count for the region, the arrival count the start barrier in onEveryThread waits for, and
// the number of per-thread result copies each test compares with its serial run.
constexpr int32_t kThreads = 8;

class GeometryConcurrency : public AnalysisRun {
 protected:
  void SetUp() override {
    // The pool variables are unset before the base set-up runs, so values from the outer
    // environment do not reach the pool these tests use.
    env_.unset("KIVO_MTHREAD_POOL").unset("KIVO_MTHREAD_WAIT").unset("KIVO_MTHREAD_SPIN");
    AnalysisRun::SetUp();
    prepare(3);
    runState().workerThreadSetting = kThreads;
  }
  void TearDown() override {
    releaseThreadPool();
    AnalysisRun::TearDown();
  }
  // Runs body(worker) once on each of the region's threads, all starting together, so that
  // nothing but the routines under test orders their work. Returns the number of threads.
  static int32_t onEveryThread(const std::function<void(int32_t)>& body) {
    std::atomic<int32_t> arrived{0};
    runParallel(
        [&](void*) -> uint32_t {
          int32_t worker = 0;
          // The index taken here picks each thread's own result slot in the tests, so they rely on
          // it being distinct per thread and within 0..kThreads-1.
          nextLockedCounter(&worker);
          arrived.fetch_add(1);
          // Holds each thread until all have arrived, but gives up after ten million turns so a
          // missing thread cannot hang the test; the returned count then shows the shortfall.
          for (int spin = 0; spin < 10000000 && arrived.load() < kThreads; ++spin) {
          }
          body(worker);
          return 0;
        },
        kThreads, 0, kLastParallelIndex, kThreads - 1);
    return arrived.load();
  }

  EnvGuard env_;
};

// Test object for the octree: an axis-aligned box and a point, read by the tree only through the
// three callbacks below.
struct Box {
  double lower[3], upper[3], point[3];
};
void boxBounds(const void* o, double* lower, double* upper) {
  const auto* b = static_cast<const Box*>(o);
  std::copy(b->lower, b->lower + 3, lower);
  std::copy(b->upper, b->upper + 3, upper);
}
void boxPoint(const void* o, double* point) {
  const auto* b = static_cast<const Box*>(o);
  std::copy(b->point, b->point + 3, point);
}
// Every point counts as contained, so containment never filters candidates.
int32_t boxContains(const void*, const double*) { return 1; }

TEST_F(GeometryConcurrency, LeafSearchesOnABuiltTree) {
  // Fixed seed, so boxes and points are the same on every run and a failure can be repeated.
  std::mt19937 generator(1);
  // Each lower corner lies in [0, 0.95) and each width in [0, 0.05), so every box stays inside the
  // unit-cube extent given to the tree, e.g. 0.94 + 0.049 = 0.989.
  std::uniform_real_distribution<double> where(0.0, 0.95), width(0.0, 0.05);
  std::vector<Box> boxes(5000);
  for (Box& b : boxes) {
    for (int i = 0; i < 3; ++i) {
      b.lower[i] = where(generator);
      b.upper[i] = b.lower[i] + width(generator);
      b.point[i] = 0.5 * (b.lower[i] + b.upper[i]);
    }
  }
  const double lower[3] = {0, 0, 0}, extents[3] = {1, 1, 1};
  std::unique_ptr<OctantBucketTree, void (*)(OctantBucketTree*)> tree(
      createOctree(3, 16, lower, extents, boxBounds, boxPoint, boxContains), destroyOctree);
  for (Box& b : boxes) ASSERT_EQ(octreeInsert(&b, tree.get()), 1);
  // Rebuilt before any search; the threads below only read the finished tree and never insert.
  octreeRebuild(tree.get());
  std::vector<std::array<double, 3>> points(4000);
  // The query range reaches 0.05 past each side of the tree's extent, so points fall both inside
  // and outside it.
  std::uniform_real_distribution<double> anywhere(-0.05, 1.05);
  for (auto& p : points) p = {anywhere(generator), anywhere(generator), anywhere(generator)};
  std::vector<std::vector<void*>> serial(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    octreeLeafCandidates(octreeFindLeaf(&tree->root, points[i].data()), serial[i]);
  }
  // One full set of result lists per thread, so threads share only the tree and the query points
  // and never write to the same vector.
  std::vector<std::vector<std::vector<void*>>> perThread(kThreads, std::vector<std::vector<void*>>(points.size()));
  EXPECT_EQ(onEveryThread([&](int32_t worker) {
              auto& mine = perThread[static_cast<std::size_t>(worker)];
              for (std::size_t i = 0; i < points.size(); ++i) {
                octreeLeafCandidates(octreeFindLeaf(&tree->root, points[i].data()), mine[i]);
              }
            }),
            kThreads);
  // Vector equality compares order too, so every thread must return the same candidates in the
  // same sequence as the serial search.
  for (const auto& mine : perThread) EXPECT_EQ(mine, serial);
}

TEST_F(GeometryConcurrency, PointLocation) {
  // A distorted hexa8 and a tetra10; points inside and outside.
  const std::vector<double> hexa = {0, 0, 0, 1.1, 0,   0.1, 0,   1, 0, 1.2, 1.1, 0,
                                    0, 0, 1, 1,   0.1, 1.2, 0.1, 1, 1, 1,   1,   0.9};
  const std::vector<double> tetra = {0, 0, 0, 0.5, 0, 0,   1,   0, 0,   0, 0.5, 0,   0.5, 0.5, 0,
                                     0, 1, 0, 0,   0, 0.5, 0.5, 0, 0.5, 0, 0.5, 0.5, 0,   0,   1};
  std::mt19937 generator(2);
  // The range reaches 0.2 beyond the unit cube on each side, mixing points inside and outside both
  // elements.
  std::uniform_real_distribution<double> anywhere(-0.2, 1.2);
  std::vector<std::array<double, 3>> points(600);
  for (auto& p : points) p = {anywhere(generator), anywhere(generator), anywhere(generator)};
  // Per point: the hexa's result and shape values, then the tetra's.
  auto locateBoth = [&](std::size_t i, std::array<double, 20>& out) {
    // Zeroed first so entries the routine leaves unwritten compare equal between runs, and
    // whatever the slot held before does not matter.
    out.fill(0.0);
    // Layout of out: slot 0 is the hexa's result and slots 1..8 its eight shape values; slot 9 is
    // the tetra's result and slots 10..19 its ten values, 20 in all.
    out[0] = locatePointInElement(points[i].data(), hexa.data(), out.data() + 1, kElementHexa8, 8, nullptr, 0, 0, 0);
    out[9] =
        locatePointInElement(points[i].data(), tetra.data(), out.data() + 10, kElementTetra10, 10, nullptr, 0, 0, 0);
  };
  std::vector<std::array<double, 20>> serial(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) locateBoth(i, serial[i]);
  std::vector<std::vector<std::array<double, 20>>> perThread(kThreads, serial);
  EXPECT_EQ(onEveryThread([&](int32_t worker) {
              auto& mine = perThread[static_cast<std::size_t>(worker)];
              for (std::size_t i = 0; i < points.size(); ++i) locateBoth(i, mine[i]);
            }),
            kThreads);
  // Exact comparison, not a tolerance: every thread must reproduce the serial doubles bit for bit.
  for (const auto& mine : perThread) EXPECT_EQ(mine, serial);
}

TEST_F(GeometryConcurrency, NodeGapsMarkedByWorkers) {
  cfeamodel model;
  model.boundary_condition_auxiliary.reset(std::make_unique<cboundary_condition_auxiliary>());
  auto plane = std::make_unique<cgeom_plane>();
  plane->ax = 0;
  plane->ay = 0;
  plane->az = 0.5;
  plane->bx = 0;
  plane->by = 0;
  plane->bz = 3;  // normalised on every call, never written back
  plane->reverse_direction = 0;
  model.boundary_condition_auxiliary->geom_plane.append(std::move(plane));
  // Points the analysis at this local model; it is cleared at the end so no pointer to it outlives
  // the test.
  analysisLayout().model = &model;
  const double cylinder[8] = {0.3, 0.5, 0.5, 0, 0.5, 0.5, 1, 1};
  mdbWriteRealRecord(kDbGeomCylinder, 1, cylinder, 8);
  constexpr int32_t kNodes = 800;
  std::mt19937 generator(4);
  std::uniform_real_distribution<double> coordinate(0, 1);
  for (int32_t n = 1; n <= kNodes; ++n) {
    const double x[3] = {coordinate(generator), coordinate(generator), coordinate(generator)};
    // Each node gets the same coordinates in both records; the gap calls below read positions from
    // kDbNodeContactTestPosition.
    mdbWriteRealRecord(kDbNode, n, x, 3);
    mdbWriteRealRecord(kDbNodeContactTestPosition, n, x, 3);
  }
  for (const std::array<int32_t, 2>& surface : {std::array<int32_t, 2>{-210, 0}, std::array<int32_t, 2>{-206, 1}}) {
    // Sized kNodes + 1 so the index is the node number; slot 0 stays 0 in every array.
    std::vector<int32_t> serial(kNodes + 1, 0), parallel(kNodes + 1, 0);
    for (int32_t n = 1; n <= kNodes; ++n) {
      int32_t contact = 0;
      double normal[3], gap = 0.0, point[3];
      computeContactGap(n, nullptr, surface.data(), &contact, 0.0, normal, &gap, point, kDbNodeContactTestPosition, kGapRunMode, 0);
      serial[static_cast<std::size_t>(n)] = contact;
    }
    std::vector<std::vector<int32_t>> perThread(kThreads, std::vector<int32_t>(kNodes + 1, 0));
    onEveryThread([&](int32_t worker) {
      for (int32_t n = 1; n <= kNodes; ++n) {
        int32_t contact = 0;
        double normal[3], gap = 0.0, point[3];
        computeContactGap(n, nullptr, surface.data(), &contact, 0.0, normal, &gap, point, kDbNodeContactTestPosition, kGapRunMode, 0);
        perThread[static_cast<std::size_t>(worker)][static_cast<std::size_t>(n)] = contact;
      }
    });
    for (const auto& mine : perThread) EXPECT_EQ(mine, serial) << surface[0];
    std::atomic<int32_t> failures{0};
    // The workers' own marking pass must agree with the serial flags and report no failures.
    runParallel(markNodesInContact(surface.data(), parallel.data(), kNodes, &failures), kThreads, 1, kLastParallelIndex,
                kNodes);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(parallel, serial) << surface[0];
    // At least one node in contact and at least one not, so the comparisons above cannot pass on
    // an all-zero or all-one answer.
    EXPECT_GT(std::count(serial.begin(), serial.end(), 1), 0) << surface[0];
    EXPECT_LT(std::count(serial.begin(), serial.end(), 1), kNodes) << surface[0];
  }
  EXPECT_EQ(model.boundary_condition_auxiliary->geom_plane[0]->bz, 3.0);
  analysisLayout().model = nullptr;
}

}  // namespace
}  // namespace vorbix::test
