/*
 * Checks local nodal frames: setupLocalNodalFrames turns each fixed-displacement set that carries
 * a local definition into a rotation for the nodes it selects, stored row by row in the node's
 * frame-matrix record and built from two vectors, a cylinder, a sphere or an element face's
 * outward normal. Later calls use those rotations to turn element matrices and vectors, node value
 * groups and the stored residual and values into the frames and back. Each test builds nodes,
 * elements and sets through the fixture and calls setupLocalNodalFrames before reading frames;
 * several start a second model within one test by calling TearDown and SetUp.
 */
#include "analysis_data/local_frames.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "analysis_data/element_queries.h"
#include "analysis_data/equation_layout.h"
#include "bc_fixture.h"

namespace vorbix::test {
namespace {

using Vec = std::array<double, 3>;

class LocalFrames : public BcRun {
 protected:
  // A set with a local definition over the given items.
  cnodal_local_coordinates& frameSet(int32_t type, Vec a, Vec b, Ints items, int32_t skipLhs = 0) {
    cboundary_condition& set = addSet(kKwBcNodefixed, std::move(items), {kKwDispx}, {0.0});
    set.use_local_coordinate = 1;
    auto local = std::make_unique<cnodal_local_coordinates>();
    local->type = type;
    local->skip_lhs = skipLhs;
    local->ax = a[0], local->ay = a[1], local->az = a[2];
    local->bx = b[0], local->by = b[1], local->bz = b[2];
    // The reference is taken before the move empties local; it stays valid for as long as the set
    // owns the definition.
    cnodal_local_coordinates& ref = *local;
    set.nodal_local_coordinates.reset(std::move(local));
    return ref;
  }
  // Only the first nine reals are the rotation; the record can hold more, as node 1's fifteen in
  // the first test, and an absent or short record gives an empty vector.
  static std::vector<double> frame(int32_t node) {
    const std::vector<double> r = realRecord(kDbNodeFrameMatrix, node);
    return r.size() >= 9 ? std::vector<double>(r.begin(), r.begin() + 9) : std::vector<double>{};
  }
  static void expectRows(const std::vector<double>& R, Vec e1, Vec e2, Vec e3, const std::string& what) {
    ASSERT_EQ(R.size(), 9u) << what;
    const Vec rows[3] = {e1, e2, e3};
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(R[static_cast<std::size_t>(3 * i + k)], rows[i][static_cast<std::size_t>(k)], 1e-12) << what << " row " << i;
    }
  }
  // Places the type's reference nodes, scaled per axis and numbered from first, and builds element
  // e from them in that order.
  void unitHexa(int32_t e, int32_t type = kDbHexa8, Vec scale = {1, 1, 1}, int32_t first = 1) {
    Ints nodes;
    int32_t n = first;
    for (const auto& p : referenceNodes(type)) {
      node(n, scale[0] * p[0], scale[1] * p[1], scale[2] * p[2]);
      nodes.push_back(n++);
    }
    element(e, type, nodes);
  }
};

TEST_F(LocalFrames, TwoVectorCylinderAndSphereFramesAgreeWithHandValues) {
  layoutOf(3, kFamilyHexa8, {kKwContinuumField});
  node(1, 5, 5, 5);
  node(2, 2, 0, 5);
  node(3, 0, 0, 7);
  node(4, 0, 0, 3);
  const double h = std::sqrt(0.5);
  // Two vectors a = (1,1,0), b = (0,1,0): e1 = a/|a| = (h,h,0) with h = 1/√2, e3 along a x b =
  // (0,0,1), and e2 = e3 x e1 = (-h,h,0).
  frameSet(1, {1, 1, 0}, {0, 1, 0}, {3, 1});
  // Cylinder with its axis from the origin along z: node 2 at (2,0,5) lies radially along x,
  // giving rows x, y, z; node 3 at (0,0,7) lies on the axis and is skipped.
  frameSet(3, {0, 0, 0}, {0, 0, 2}, {3, 2, 3, 3});
  // Sphere about the origin: node 4 at (0,0,3) gives e1 = (0,0,1); with b = (1,0,0) the expected
  // e3 is b and e2 = e3 x e1 = (0,-1,0).
  frameSet(4, {0, 0, 0}, {1, 0, 0}, {3, 4});
  setupLocalNodalFrames(0);
  expectRows(frame(1), {h, h, 0}, {-h, h, 0}, {0, 0, 1}, "two vectors");
  expectRows(frame(2), {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, "cylinder");
  EXPECT_TRUE(frame(3).empty()) << "on the cylinder's axis";
  EXPECT_TRUE(logged("Warning: node 3 is on cylinder/local coordinate axis and local coordinate definition skipped!\n"));
  expectRows(frame(4), {0, 0, 1}, {0, -1, 0}, {1, 0, 0}, "sphere");
  EXPECT_EQ(intRecord(kDbNodeFrame, 1), (Ints{0, 1, 0}));
  EXPECT_EQ(framedNodeCount(), 3);
  EXPECT_EQ(realRecord(kDbNodeFrameMatrix, 1).size(), 9u + 6u);
}

TEST_F(LocalFrames, UnusableDefinitionsAreSkippedWithAWarning) {
  layoutOf(3, kFamilyHexa8, {kKwContinuumField});
  node(1, 1, 0, 0);
  // Both this type 7 set and the pair of parallel vectors below draw the warning, and node 1 ends
  // with no frame.
  frameSet(7, {1, 0, 0}, {0, 1, 0}, {3, 1});
  frameSet(1, {1, 0, 0}, {2, 0, 0}, {3, 1});  // parallel vectors: no axes
  setupLocalNodalFrames(0);
  EXPECT_TRUE(frame(1).empty());
  EXPECT_TRUE(logged("Warning! Skipping unrecognizable local nodal coordinate set!\n"));
  // The later of two sets selecting a node wins.
  TearDown();
  SetUp();
  layoutOf(3, kFamilyHexa8, {kKwContinuumField});
  node(1, 1, 0, 0);
  frameSet(1, {0, 1, 0}, {0, 0, 1}, {3, 1});
  // Both sets select node 1; the expected rows come from this second set.
  frameSet(1, {1, 0, 0}, {0, 1, 0}, {3, 1});
  setupLocalNodalFrames(0);
  expectRows(frame(1), {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, "later set");
  EXPECT_EQ(intRecord(kDbNodeFrame, 1)[0], 1);
}

TEST_F(LocalFrames, SurfaceNormalFramesUseTheOutwardFaceNormal) {
  layoutOf(3, kFamilyHexa8, {kKwContinuumField});
  unitHexa(1);
  // Face 5 (z = 1) of the cube: nodes 5..8. With a across the normal: e1 = n, e3 = n x a.
  frameSet(2, {1, 0, 0}, {0, 1, 0}, {1, 1, 5});
  setupLocalNodalFrames(0);
  // Nodes 5 to 8 all lie on face 5 and get the same frame; node 1 is off the face and gets none.
  for (int32_t n = 5; n <= 8; ++n) expectRows(frame(n), {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, "face 5");
  EXPECT_TRUE(frame(1).empty());
  EXPECT_EQ(mdbLastIndex(kDbNodeNormalSum, nullptr, 0), -1) << "the normal sums are cleared";
  // a along the normal: e2 = b x n, e3 = n x e2.
  TearDown();
  SetUp();
  layoutOf(3, kFamilyHexa8, {kKwContinuumField});
  unitHexa(1);
  // With n = (0,0,1) and b = (1,0,0): e2 = b x n = (0,-1,0) and e3 = n x e2 = (1,0,0).
  frameSet(2, {0, 0, 1}, {1, 0, 0}, {1, 1, 5});
  setupLocalNodalFrames(0);
  expectRows(frame(5), {0, 0, 1}, {0, -1, 0}, {1, 0, 0}, "a parallel to n");
}

TEST_F(LocalFrames, FaceNormalsPointOutOfEveryElement) {
  struct Case {
    int32_t dimension;
    int32_t type;
    int32_t side;
    Vec normal;
    double measure;
  };
  // Expected outward unit normal and face measure per element type and side, for elements built on
  // each type's reference nodes; the 2D cases have z = 0.
  const Case cases[] = {
      {3, kDbHexa8, 0, {-1, 0, 0}, 4.0},  {3, kDbHexa8, 1, {1, 0, 0}, 4.0},   {3, kDbHexa8, 2, {0, -1, 0}, 4.0},
      {3, kDbHexa8, 3, {0, 1, 0}, 4.0},   {3, kDbHexa8, 4, {0, 0, -1}, 4.0},  {3, kDbHexa8, 5, {0, 0, 1}, 4.0},
      {3, kDbHexa27, 4, {0, 0, -1}, 4.0}, {3, kDbHexa64, 1, {1, 0, 0}, 4.0},  {3, kDbTetra4, 0, {0, 0, -1}, 0.5},
      {3, kDbTetra4, 1, {0, -1, 0}, 0.5}, {3, kDbTetra4, 2, {-1, 0, 0}, 0.5}, {3, kDbTetra10, 0, {0, 0, -1}, 0.5},
      {3, kDbShell4, 0, {0, 0, 1}, 4.0},  {3, kDbShell3, 0, {0, 0, 1}, 1.0},  {2, kDbQuad4, 0, {-1, 0, 0}, 1.0},
      {2, kDbQuad4, 1, {1, 0, 0}, 1.0},   {2, kDbQuad4, 2, {0, -1, 0}, 1.0},  {2, kDbQuad4, 3, {0, 1, 0}, 1.0},
      {2, kDbTri3, 0, {0, -1, 0}, 1.0},   {2, kDbTri6, 2, {-1, 0, 0}, 1.0},
  };
  for (const Case& c : cases) {
    // Each case starts on a fresh model, since the dimension, the nodes and element 1 differ
    // between cases.
    TearDown();
    SetUp();
    useDimension(c.dimension);
    Ints nodes;
    int32_t n = 1;
    for (const auto& p : referenceNodes(c.type)) {
      node(n, p[0], p[1], p[2]);
      nodes.push_back(n++);
    }
    element(1, c.type, nodes);
    double normal[3] = {};
    double measure = 0.0;
    const std::string what = std::string(nameOfCode(c.type)) + " side " + std::to_string(c.side);
    // Side chosen by index with no entry list; the call must return 1 and fill both the normal and
    // the measure.
    ASSERT_EQ(elementFaceNormals(1, c.side, c.type, static_cast<int32_t>(nodes.size()), nodes.data(), nullptr, normal,
                                 0, nullptr, &measure),
              1)
        << what;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(normal[k], c.normal[static_cast<std::size_t>(k)], 1e-12) << what;
    EXPECT_NEAR(measure, c.measure, 1e-12) << what;
  }
}

TEST_F(LocalFrames, ASideFoundByItsEndNodesIsWrittenBack) {
  useDimension(2);
  node(1, 0, 0);
  node(2, 1, 0);
  node(3, 0, 1);
  node(4, 1, 1);
  element(1, kDbQuad4, {1, 2, 3, 4});
  const Ints nodes{1, 2, 3, 4};
  // The side is looked up by its end nodes, 4 at (1,1) and 3 at (0,1): the top edge, whose outward
  // normal is +y. Its index comes back in the last slot.
  int32_t entry[4] = {1, 4, 3, -1};
  double normal[3];
  ASSERT_EQ(elementFaceNormals(1, -1, kDbQuad4, 4, nodes.data(), entry, normal, 2), 1);
  EXPECT_EQ(entry[3], 3);
  EXPECT_NEAR(normal[1], 1.0, 1e-12);
  // The normal is also added into node 3's normal-sum record, and the side's nodes appear in the
  // shared item list.
  EXPECT_EQ(realRecord(kDbNodeNormalSum, 3), (Reals{0, 1, 0, 1}));
  EXPECT_EQ(itemNodeList(), (Ints{4, 3}));
  int32_t none[4] = {1, 1, 4, -1};
  EXPECT_EQ(elementFaceNormals(1, -1, kDbQuad4, 4, nodes.data(), none, normal, 0), 0) << "a diagonal is no side";
  itemNodeList().clear();
}

class FrameTransforms : public LocalFrames {
 protected:
  // A frame turned by 30 degrees about z at node 2 of two nodes.
  void twoNodes(int32_t skipLhs) {
    layoutOf(3, kFamilyHexa8, {kKwContinuumField});
    node(1, 0, 0, 0);
    node(2, 1, 0, 0);
    // c = cos 30° ≈ 0.866 and s = 0.5; the frame rows come out as (c, s, 0), (-s, c, 0), (0, 0,
    // 1).
    const double c = std::cos(M_PI / 6);
    const double s = std::sin(M_PI / 6);
    frameSet(1, {c, s, 0}, {-s, c, 0}, {3, 2}, skipLhs);
    setupLocalNodalFrames(0);
    R_ = frame(2);
    ASSERT_EQ(R_.size(), 9u);
  }
  std::vector<double> R_;
};

TEST_F(FrameTransforms, ElementMatricesAndVectorsTurnIntoTheFrames) {
  twoNodes(0);
  const AnalysisLayout& a = analysisLayout();
  const int32_t U = a.variablesPerNode;
  const int32_t n = 2 * U;
  const int32_t v = a.groupStart[kStartVelocity];
  std::vector<double> K(static_cast<std::size_t>(n * n));
  for (int32_t i = 0; i < n; ++i) {
    // Symmetric test matrix: entry (i, j) with j ≤ i is 1 + i + 0.5j, e.g. (2,1) and (1,2) are
    // both 2.5.
    for (int32_t j = 0; j <= i; ++j) K[static_cast<std::size_t>(i * n + j)] = K[static_cast<std::size_t>(j * n + i)] = 1.0 + i + 0.5 * j;
  }
  const std::vector<double> original = K;
  const Ints nodes{1, 2};
  rotateElementMatrixLocal(0, 2, nodes.data(), K.data(), nullptr);
  // Independent value: T K T^T with T the identity but R on node 2's velocity rows.
  std::vector<double> T(static_cast<std::size_t>(n * n), 0.0);
  for (int32_t i = 0; i < n; ++i) T[static_cast<std::size_t>(i * n + i)] = 1.0;
  // Only the 3x3 block at node 2's velocity, offset U + v, differs from the identity.
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t k = 0; k < 3; ++k) T[static_cast<std::size_t>((U + v + i) * n + U + v + k)] = R_[static_cast<std::size_t>(3 * i + k)];
  }
  double traceBefore = 0.0;
  double traceAfter = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    traceBefore += original[static_cast<std::size_t>(i * n + i)];
    traceAfter += K[static_cast<std::size_t>(i * n + i)];
    for (int32_t j = 0; j < n; ++j) {
      double expected = 0.0;
      for (int32_t p = 0; p < n; ++p) {
        for (int32_t q = 0; q < n; ++q) {
          // expected is (T K Tᵀ)(i, j), summed term by term from the untouched copy.
          expected += T[static_cast<std::size_t>(i * n + p)] * original[static_cast<std::size_t>(p * n + q)] * T[static_cast<std::size_t>(j * n + q)];
        }
      }
      ASSERT_NEAR(K[static_cast<std::size_t>(i * n + j)], expected, 1e-9) << i << "," << j;
    }
  }
  // The rotation is orthogonal, so the trace must not change.
  EXPECT_NEAR(traceAfter, traceBefore, 1e-9);
  // Vectors by equation variables: node 2's velocity turns to (R f).
  const int32_t q = equationDofMap().equationsPerNode;
  ASSERT_EQ(q, 3);
  std::vector<double> f(static_cast<std::size_t>(2 * q), 0.0);
  f[static_cast<std::size_t>(q)] = 1.0;
  rotateElementVectorLocal(0, 2, nodes.data(), f.data(), nullptr);
  // f was (1, 0, 0) on node 2; R f is R's first column, (c, -s, 0) ≈ (0.866, -0.5, 0).
  EXPECT_NEAR(f[static_cast<std::size_t>(q)], std::cos(M_PI / 6), 1e-12);
  EXPECT_NEAR(f[static_cast<std::size_t>(q + 1)], -std::sin(M_PI / 6), 1e-12);
  // Node values: to the frame and back.
  std::vector<double> record(static_cast<std::size_t>(a.valuesPerNode), 0.0);
  // Velocity (2, 0, 3): in the frame its first component becomes 2c, and turning back must restore
  // every entry.
  record[static_cast<std::size_t>(v)] = 2.0;
  record[static_cast<std::size_t>(v + 2)] = 3.0;
  const std::vector<double> before = record;
  groupsToNodeFrame(R_.data(), record.data());
  EXPECT_NEAR(record[static_cast<std::size_t>(v)], 2.0 * std::cos(M_PI / 6), 1e-12);
  groupsFromNodeFrame(R_.data(), record.data());
  for (std::size_t k = 0; k < record.size(); ++k) EXPECT_NEAR(record[k], before[k], 1e-12);
}

TEST_F(FrameTransforms, SkipLhsLeavesTheMatrices) {
  twoNodes(1);
  const int32_t n = 2 * analysisLayout().variablesPerNode;
  std::vector<double> K(static_cast<std::size_t>(n * n), 1.0);
  const std::vector<double> original = K;
  const Ints nodes{1, 2};
  rotateElementMatrixLocal(0, 2, nodes.data(), K.data(), nullptr);
  // With skip_lhs set, the matrix is left as it was and node 2's frame record holds zeros.
  EXPECT_EQ(K, original);
  EXPECT_EQ(intRecord(kDbNodeFrame, 2), (Ints{0, 0, 0}));
}

// Around one solution: the residual and the values of a framed node go into its frame after the
// residual pass and come back after the solution; the residual's displacement positions keep
// the reaction in the frame's axes.
TEST_F(FrameTransforms, StoredValuesTurnIntoTheFramesAndBack) {
  EXPECT_EQ(localNodalFrameCount(), 0);
  twoNodes(0);
  EXPECT_EQ(localNodalFrameCount(), 1);
  const AnalysisLayout& a = analysisLayout();
  const int32_t v = a.groupStart[kStartVelocity];
  const int32_t u = a.groupStart[kStartDisplacement];
  ASSERT_GE(v, 0);
  ASSERT_GE(u, 0);
  const Vec force{2.0, -1.0, 3.0};
  // Frame components: (2c - s, -2s - c, 3) ≈ (1.232, -1.866, 3); z is unchanged because the frame
  // turns about z.
  const Vec local{R_[0] * force[0] + R_[1] * force[1], R_[3] * force[0] + R_[4] * force[1], force[2]};
  std::vector<double> residual(static_cast<std::size_t>(a.variablesPerNode), 0.0);
  std::vector<double> values(static_cast<std::size_t>(a.valuesPerNode), 0.0);
  // With one value per unknown, the same offsets v and u index both the residual and the values
  // record.
  ASSERT_EQ(a.valuesPerVariable, 1) << "one value per unknown: residual and value positions agree";
  for (int32_t k = 0; k < 3; ++k) {
    residual[static_cast<std::size_t>(v + k)] = force[static_cast<std::size_t>(k)];
    values[static_cast<std::size_t>(v + k)] = force[static_cast<std::size_t>(k)];
  }
  // Both nodes get the same data; node 1 has no frame and serves as the unchanged control.
  for (int32_t node : {1, 2}) {
    int32_t count = static_cast<int32_t>(residual.size());
    mdbAccessRecord(kDbNodeResidual, node, nullptr, residual.data(), &count, 0, kAccessWrite);
    count = static_cast<int32_t>(values.size());
    mdbAccessRecord(kDbNodeValues, node, nullptr, values.data(), &count, 1, kAccessWrite);
  }

  storedValuesToNodeFrames();
  for (int32_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(realRecord(kDbNodeResidual, 2)[static_cast<std::size_t>(v + k)], local[static_cast<std::size_t>(k)], 1e-12);
    EXPECT_NEAR(mdbRealView(kDbNodeValues, 2, 1)[static_cast<std::size_t>(v + k)], local[static_cast<std::size_t>(k)], 1e-12);
  }
  EXPECT_EQ(realRecord(kDbNodeResidual, 1), residual) << "a node without a frame keeps its values";

  storedValuesFromNodeFrames(kDbNodeValues, 1, 0);
  for (int32_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(realRecord(kDbNodeResidual, 2)[static_cast<std::size_t>(v + k)], force[static_cast<std::size_t>(k)], 1e-12);
    EXPECT_NEAR(realRecord(kDbNodeResidual, 2)[static_cast<std::size_t>(u + k)], local[static_cast<std::size_t>(k)], 1e-12)
        << "the reaction in the frame's axes";
    EXPECT_NEAR(mdbRealView(kDbNodeValues, 2, 1)[static_cast<std::size_t>(v + k)], force[static_cast<std::size_t>(k)], 1e-12);
  }
}

}  // namespace
}  // namespace vorbix::test
