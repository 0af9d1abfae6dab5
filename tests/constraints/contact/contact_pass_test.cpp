// The contact pass on one and on eight worker threads: two boxes of hexa8, the upper one pressed
// into the lower one, both top and bottom faces contact surfaces. Every worker writes only its
// own node's records and its own node's residual additions, and the sums (of the element pass
// before it too) are added in element, face and node order after the join, so the node records,
// the residuals and the contact elements (in node order above the element list) are the same, the
// matrices bit for bit. Also built under ThreadSanitizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/equation_layout.h"
#include "constraints/contact/common/contact.h"
#include "constraints/contact/common/contact_layout.h"
#include "constraints/contact/common/contact_removal.h"
#include "constraints/contact/common/contact_surfaces.h"
#include "constraints/contact/common/contact_tuning.h"
#include "constraints/contact/pass/contact_pass.h"
#include "continuum_fixture.h"
#include "core/parallel/thread_pool.h"
#include "core/store/mdb.h"

namespace vorbix::test {
namespace {

class ContactPassTest : public ContinuumTest {
 protected:
  struct Outcome {
    std::vector<std::vector<double>> nodeRecords;
    std::vector<std::vector<double>> residuals;
    std::map<int32_t, std::vector<int32_t>> elements;     // contact node -> element record
    std::map<int32_t, std::vector<double>> matrices;      // contact node -> packed matrix
    std::vector<int32_t> order;                            // the contact node of each element, by index
    int32_t elementCount = 0;
  };

  // Lower box [0, 1]^2 x [0, 1] of n x n x 1 elements, upper box of m x m x 1 on top of it
  // (inset: over [s, 1 - s]^2, s = insetShare_), moved down by the penetration; with a tilt both boxes' current
  // positions rise by tilt x. One-sided: the upper box's nodes against the lower box's faces
  // (two sets), else both boxes' nodes and faces in one set. With friction mu the sets carry it,
  // and the upper box's current positions have moved by slide along x.
  Outcome run(int32_t threads, int32_t n, int32_t m, bool oneSided = false, double tilt = 0.0, bool inset = false,
              double mu = 0.0, double slide = 0.0) {
    setUpRun(3, Physics::Structural, 1.0);
    elastic(1000.0, 0.3);
    runState().workerThreadSetting = threads;
    std::vector<std::array<double, 3>> points;
    std::vector<std::vector<int32_t>> lists;
    const auto box = [&](int32_t k, double z0) {
      const int32_t first = static_cast<int32_t>(points.size());
      const auto id = [&](int32_t i, int32_t j, int32_t l) { return first + i + (k + 1) * (j + (k + 1) * l); };
      for (int32_t l = 0; l <= 1; ++l) {
        for (int32_t j = 0; j <= k; ++j) {
          for (int32_t i = 0; i <= k; ++i) points.push_back({1.0 * i / k, 1.0 * j / k, z0 + l});
        }
      }
      for (int32_t j = 0; j < k; ++j) {
        for (int32_t i = 0; i < k; ++i) {
          lists.push_back({id(i, j, 0), id(i + 1, j, 0), id(i, j + 1, 0), id(i + 1, j + 1, 0), id(i, j, 1),
                           id(i + 1, j, 1), id(i, j + 1, 1), id(i + 1, j + 1, 1)});
        }
      }
    };
    box(n, 0.0);
    const std::size_t lowerNodes = points.size();
    const int32_t lowerElements = static_cast<int32_t>(lists.size());
    box(m, 1.0);
    if (inset) {
      for (std::size_t i = lowerNodes; i < points.size(); ++i) {
        for (int32_t k = 0; k < 2; ++k) points[i][k] = insetShare_ + (1.0 - 2.0 * insetShare_) * points[i][k];
      }
    }
    nodes(points);
    for (std::size_t e = 0; e < lists.size(); ++e) element(static_cast<int32_t>(e), kElementHexa8, lists[e]);
    // Start and current positions: the upper box depth_ into the lower one, the lower box still.
    for (std::size_t i = 0; i < points.size(); ++i) {
      // The lower box's top bent up into a bump of height bump_ over the middle (zero on its
      // sides), so that its faces meet at angles.
      const double pi = std::numbers::pi;
      const bool top = i < lowerNodes && points[i][2] == 1.0;
      const double bent = top ? bump_ * std::sin(pi * points[i][0]) * std::sin(pi * points[i][1]) : 0.0;
      const double down = i < lowerNodes ? -bent : depth_;
      const double along = i < lowerNodes ? 0.0 : slide;
      double x[6] = {points[i][0], points[i][1], points[i][2], points[i][0] + along, points[i][1],
                     points[i][2] - down + tilt * (points[i][0] + along)};
      int32_t count = 6;
      mdbAccessRecord(262, static_cast<int32_t>(i), nullptr, x, &count, 0, kAccessWrite);
    }
    // The lower box's top faces and the upper box's bottom faces, with their nodes, mechanical.
    const auto contactSet = [&](bool lower, bool upper, double bits) {
      auto set = std::make_unique<cboundary_condition>();
      set->resolvedType = kKwBcContact;
      for (int32_t e = 0; e < static_cast<int32_t>(lists.size()); ++e) {
        if (e < lowerElements ? lower : upper) set->geometry.insert(set->geometry.end(), {1, e, e < lowerElements ? 5 : 4});
      }
      set->type_values = {bits};
      if (mu > 0.0) set->type_values.insert(set->type_values.end(), {0.0, mu});
      set->time.reset(std::make_unique<ctime_function>());
      set->time->type = 1;
      set->time->time_values = {0.0, 1.0, 1.0, 1.0};
      model_->boundary_condition.append(std::move(set));
    };
    if (oneSided) {
      contactSet(true, false, 6.0);
      contactSet(false, true, 5.0);
    } else {
      contactSet(true, true, 7.0);
    }
    equationDofMap().equationsPerNode = layout_.equationCount;
    mdbResetDatabase(260, layout_.variablesPerNode + layout_.equationCount + 1);
    runPass();
    resetContactState();
    buildContactSurfaces();
    EXPECT_GT(contactNodeCount(), 0);
    ContactProc(true);
    releaseThreadPool();
    Outcome o;
    o.elementCount = contactElementCount();
    for (int32_t i = 0; i < static_cast<int32_t>(points.size()); ++i) {
      const std::span<double> P = mdbRealView(249, i, 1);
      o.nodeRecords.emplace_back(P.begin(), P.end());
      const std::span<double> R = mdbRealView(260, i, 0);
      o.residuals.emplace_back(R.begin(), R.end());
    }
    const int32_t last = mdbLastIndex(226, nullptr, 0);
    for (int32_t e = 0; e <= last; ++e) {
      const std::span<int32_t> r = mdbIntView(226, e, 0);
      if (r.size() < 2 || r[0] != kContactElementType) continue;
      o.elements[r[1]] = std::vector<int32_t>(r.begin(), r.end());
      o.order.push_back(r[1]);
      o.matrices[r[1]] = storedMatrix(e);
    }
    removeContactElements();
    EXPECT_EQ(mdbLastIndex(226, nullptr, 0), static_cast<int32_t>(lists.size()) - 1);
    return o;
  }

  struct DerivativePass {
    std::map<std::pair<int32_t, int32_t>, double> residual;  // (node, component) -> residual
    std::map<std::pair<int32_t, int32_t>, std::map<std::pair<int32_t, int32_t>, double>> matrix;  // column -> row -> value
    int32_t elements = 0;
    int32_t sliding = 0;
    int32_t turns = 0;
  };

  // The contact pass with its residual, its elements' matrices and, added to them, the sliding
  // couplings' part. Each pass is taken as the first to find its sets sliding whole, whose
  // sliding contacts keep the flat sliding force's matrix (see the test of the secant below):
  // unless `keep`, what the passes before found is forgotten.
  DerivativePass derivativePass(const ContactUnknowns& e, bool keep = false) {
    if (!keep) contactState().atFrictionLimit.clear();
    const int32_t last = mdbLastIndex(260, nullptr, 0);
    std::vector<std::vector<double>> before(static_cast<std::size_t>(last + 1));
    for (int32_t node = 0; node <= last; ++node) {
      const std::span<const double> R = mdbRealView(260, node, 0);
      before[static_cast<std::size_t>(node)].assign(R.begin(), R.end());
    }
    ContactProc(true);
    releaseThreadPool();
    DerivativePass p;
    for (int32_t node = 0; node <= last; ++node) {
      const std::span<const double> R = mdbRealView(260, node, 0);
      for (int32_t i = 0; i < 3; ++i) {
        const std::size_t u = static_cast<std::size_t>(e.velocityVariable + i);
        if (R.size() > u) p.residual[{node, i}] = R[u] - before[static_cast<std::size_t>(node)][u];
      }
    }
    std::array<int32_t, 3> eq{-1, -1, -1};
    for (int32_t k = 0; k < e.n; ++k) {
      for (int32_t i = 0; i < 3; ++i) {
        if (e.equationVariable[k] == e.velocityVariable + i) eq[static_cast<std::size_t>(i)] = k;
      }
    }
    for (int32_t index = 0; index <= mdbLastIndex(226, nullptr, 0); ++index) {
      const std::span<int32_t> r = mdbIntView(226, index, 0);
      if (r.size() < 2 || r[0] != kContactElementType) continue;
      ++p.elements;
      const std::vector<double> m = storedMatrix(index);
      const std::size_t count = r.size() - 1;
      const std::size_t order = count * static_cast<std::size_t>(e.n);
      for (std::size_t a = 0; a < count; ++a) {
        for (std::size_t b = 0; b < count; ++b) {
          for (int32_t i = 0; i < 3; ++i) {
            for (int32_t l = 0; l < 3; ++l) {
              const std::size_t row = a * e.n + eq[i], col = b * e.n + eq[l];
              p.matrix[{r[1 + b], l}][{r[1 + a], i}] += m[row * order + col];
            }
          }
        }
      }
    }
    for (const SlidingCoupling& c : slidingCouplings()) {
      ++p.sliding;
      EXPECT_EQ(c.velocityVariable, e.velocityVariable);
      for (int32_t j = 0; j < c.count; ++j) {
        for (int32_t l = 0; l < c.count; ++l) {
          for (int32_t i = 0; i < c.d; ++i) {
            for (int32_t ii = 0; ii < c.d; ++ii) {
              p.matrix[{c.nodes[l], ii}][{c.nodes[j], i}] -= c.scale * c.N[j] * c.N[l] * c.t1[i] * c.nv[ii];
            }
          }
        }
      }
    }
    for (const NormalTurnCoupling& t : normalTurnCouplings()) {
      ++p.turns;
      EXPECT_EQ(t.velocityVariable, e.velocityVariable);
      for (int32_t j = 0; j < t.count; ++j) {
        for (std::size_t q = 0; q < t.columns.size(); ++q) {
          for (int32_t i = 0; i < t.d; ++i) {
            for (int32_t k = 0; k < t.d; ++k) {
              p.matrix[{t.columns[q], k}][{t.nodes[j], i}] += t.N[j] * t.B[q][static_cast<std::size_t>(3 * i + k)];
            }
          }
        }
      }
    }
    removeContactElements();
    return p;
  }

  // Compares the matrix (and M) with central differences of the residual over the unknowns that
  // the matrix has columns of, or over those of the nodes given; returns how many of the base
  // pass's contacts slid.
  int32_t compareWithDifferences(double tolerance, const std::vector<int32_t>& columnNodes = {}) {
    const ContactUnknowns e = currentContactUnknowns();
    const std::span<const double> step = mdbRealView(248, 0, 1);
    const double dt = !step.empty() && step[0] > 0.0 ? step[0] : 1.0;
    const auto move = [&](int32_t node, int32_t i, double dv) {
      mdbRealView(262, node, 0)[static_cast<std::size_t>(3 + i)] += dt * dv;
      mdbRealView(254, node, 1)[static_cast<std::size_t>(e.velocityStart + i * e.t)] += dv;
    };
    const DerivativePass base = derivativePass(e);
    EXPECT_GT(base.elements, 0);
    double scale = 0.0;
    for (const auto& [column, rows] : base.matrix) {
      for (const auto& [row, v] : rows) scale = std::max(scale, std::fabs(v));
    }
    int32_t checked = 0;
    std::map<std::pair<int32_t, int32_t>, std::map<std::pair<int32_t, int32_t>, double>> columns = base.matrix;
    if (!columnNodes.empty()) {
      columns.clear();
      for (const int32_t node : columnNodes) {
        for (int32_t i = 0; i < 3; ++i) {
          const auto found = base.matrix.find({node, i});
          if (found != base.matrix.end()) {
            columns[{node, i}] = found->second;
          } else {
            columns[{node, i}];
          }
        }
      }
    }
    turns_ = base.turns;
    for (const auto& [column, rows] : columns) {
      const auto [node, i] = column;
      const double dv = 1e-7;
      // Each pass takes the shares of a two-sided interface from the depths of the pass before
      // it: a pass at the base before each difference gives both the base's shares.
      derivativePass(e);
      move(node, i, dv);
      const DerivativePass up = derivativePass(e);
      move(node, i, -dv);
      derivativePass(e);
      move(node, i, -dv);
      const DerivativePass down = derivativePass(e);
      move(node, i, dv);
      if (up.elements != base.elements || down.elements != base.elements) continue;
      if (up.sliding != base.sliding || down.sliding != base.sliding) continue;
      if (up.turns != base.turns || down.turns != base.turns) continue;
      ++checked;
      for (const auto& [row, value] : base.residual) {
        const double derivative = -(up.residual.at(row) - down.residual.at(row)) / (2.0 * dv);
        const auto found = rows.find(row);
        const double tangent = found == rows.end() ? 0.0 : found->second;
        EXPECT_NEAR(derivative, tangent, tolerance * scale) << "column node " << node << " comp " << i << ", row node "
                                                            << row.first << " comp " << row.second;
      }
    }
    EXPECT_GT(checked, 0);
    return base.sliding;
  }

  double bump_ = 0.0;
  double depth_ = 1e-4;
  double insetShare_ = 0.1;
  int32_t turns_ = 0;  // the normal turns of the last compareWithDifferences' base pass

  // The node records and residuals to round-off, the contact elements and their matrices bit for bit.
  void compare(int32_t n, int32_t m) {
    const Outcome one = run(1, n, m);
    TearDown();
    SetUp();
    const Outcome eight = run(8, n, m);
    ASSERT_GT(one.elementCount, 0);
    EXPECT_EQ(one.elementCount, eight.elementCount);
    ASSERT_EQ(one.nodeRecords.size(), eight.nodeRecords.size());
    double largest = 0.0;
    for (const auto& r : one.residuals) {
      for (double v : r) largest = std::max(largest, std::fabs(v));
    }
    EXPECT_GT(largest, 0.0);
    for (std::size_t i = 0; i < one.nodeRecords.size(); ++i) {
      ASSERT_EQ(one.nodeRecords[i].size(), eight.nodeRecords[i].size()) << i;
      for (std::size_t k = 0; k < one.nodeRecords[i].size(); ++k) {
        EXPECT_TRUE(near(eight.nodeRecords[i][k], one.nodeRecords[i][k], 1e-12, 1e-12)) << "node " << i << " entry " << k;
      }
      ASSERT_EQ(one.residuals[i].size(), eight.residuals[i].size()) << i;
      for (std::size_t k = 0; k < one.residuals[i].size(); ++k) {
        EXPECT_TRUE(near(eight.residuals[i][k], one.residuals[i][k], 1e-12 * largest, 1e-12)) << "node " << i;
      }
    }
    EXPECT_EQ(one.elements, eight.elements);
    // The elements stand in node order above the element list, on any number of threads.
    EXPECT_TRUE(std::is_sorted(one.order.begin(), one.order.end()));
    EXPECT_EQ(one.order, eight.order);
    ASSERT_EQ(one.matrices.size(), eight.matrices.size());
    for (const auto& [node, matrix] : one.matrices) {
      const std::vector<double>& other = eight.matrices.at(node);
      ASSERT_EQ(matrix.size(), other.size()) << "node " << node;
      for (std::size_t k = 0; k < matrix.size(); ++k) EXPECT_EQ(matrix[k], other[k]) << "node " << node << " entry " << k;
    }
  }
};

TEST_F(ContactPassTest, OneAndEightThreadsGiveTheSameContact) { compare(3, 3); }

TEST_F(ContactPassTest, OneAndEightThreadsWithNonMatchingMeshes) { compare(3, 4); }

// Above kFaceTreeThreshold faces (16 x 16 + 17 x 17 = 545) the node pass takes its candidates
// from the face search tree.
TEST_F(ContactPassTest, OneAndEightThreadsThroughTheFaceSearchTree) { compare(16, 17); }

// A node in contact gets a contact element of itself and the face's four corners whose matrix
// rows sum to zero over the element's nodes: moving node and face together costs nothing.
TEST_F(ContactPassTest, ContactElementMatrixIgnoresARigidTranslation) {
  const Outcome o = run(1, 2, 2);
  ASSERT_FALSE(o.matrices.empty());
  for (const auto& [node, matrix] : o.matrices) {
    const std::size_t order = static_cast<std::size_t>(std::sqrt(static_cast<double>(matrix.size())));
    ASSERT_EQ(order * order, matrix.size());
    ASSERT_EQ(o.elements.at(node).size(), 6u);
    const std::size_t per = order / 5;  // equations per node
    double scale = 0.0;
    for (double v : matrix) scale = std::max(scale, std::fabs(v));
    for (std::size_t row = 0; row < order; ++row) {
      for (std::size_t q = 0; q < per; ++q) {
        double sum = 0.0;
        for (std::size_t j = 0; j < 5; ++j) sum += matrix[row * order + j * per + q];
        // The stabilisation adds |N|^2 ks on the diagonal only: below 1e-4 of the contact terms.
        EXPECT_LE(std::fabs(sum), 1e-4 * scale) << "node " << node << " row " << row;
      }
    }
  }
}

// A node thrown far off the face it pressed on in the last pass (a wild iterate: two box widths
// sideways and 0.01 below the face's plane, its path over the increment starting on the face) is
// not given that face or any other, however its path crossed them; its neighbours keep theirs.
TEST_F(ContactPassTest, NodeThrownFarOffItsFaceIsNotGivenAFace) {
  const Outcome first = run(1, 2, 3, true);
  const int32_t thrown = 19, stays = 20;  // the upper box's bottom nodes at x 1/3 and 2/3, y 0
  ASSERT_TRUE(first.elements.contains(thrown));
  ASSERT_TRUE(first.elements.contains(stays));
  const std::span<double> x = mdbRealView(262, thrown, 0);
  ASSERT_GE(x.size(), 6u);
  x[3] += 2.0;
  x[5] = 1.0 - 0.01;
  ContactProc(true);
  releaseThreadPool();
  std::map<int32_t, std::vector<int32_t>> elements;
  for (int32_t e = 0; e <= mdbLastIndex(226, nullptr, 0); ++e) {
    const std::span<int32_t> r = mdbIntView(226, e, 0);
    if (r.size() >= 2 && r[0] == kContactElementType) elements[r[1]] = std::vector<int32_t>(r.begin(), r.end());
  }
  removeContactElements();
  EXPECT_FALSE(elements.contains(thrown));
  EXPECT_TRUE(elements.contains(stays));
  const std::span<const double> P = mdbRealView(249, thrown, 1);
  ASSERT_GT(P.size(), 11u);
  EXPECT_EQ(P[11], 0.0);  // no partner
}

// A node pressed into a dent: the lower box's top of 2 x 2 faces, its middle node sunk 0.05, so
// that each face is warped, its corner at the dent's bottom below the plane of the other three.
// The upper box's middle node lies `depth` below the dent's bottom and 0.002 off it along x and
// y, each way in turn, its path over the increment starting as deep. Whichever way it lies, it
// meets a face: the test of a point in a four-corner face splits the face into two triangles
// along one diagonal, which runs through the dent's corner in the faces at (0, 1) and (1, 0),
// and a node 0.005 or more deep off the bottom towards one of them lay in neither triangle.
TEST_F(ContactPassTest, NodePressedIntoADentMeetsAFaceWhicheverWayItLiesOffTheBottom) {
  bump_ = -0.05;
  const int32_t pressed = 22;  // the upper box's bottom node at (0.5, 0.5)
  for (const double depth : {0.001, 0.005, 0.02}) {
    for (const auto& [sx, sy] : {std::pair{1.0, 1.0}, std::pair{-1.0, 1.0}, std::pair{1.0, -1.0}, std::pair{-1.0, -1.0}}) {
      run(1, 2, 2, true);
      const std::span<double> x = mdbRealView(262, pressed, 0);
      ASSERT_GE(x.size(), 6u);
      x[0] = x[3] = 0.5 + 0.002 * sx;
      x[1] = x[4] = 0.5 + 0.002 * sy;
      x[2] = x[5] = 1.0 + bump_ - depth;
      ContactProc(true);
      releaseThreadPool();
      bool met = false;
      for (int32_t e = 0; e <= mdbLastIndex(226, nullptr, 0); ++e) {
        const std::span<int32_t> r = mdbIntView(226, e, 0);
        met = met || (r.size() >= 2 && r[0] == kContactElementType && r[1] == pressed);
      }
      removeContactElements();
      EXPECT_TRUE(met) << "depth " << depth << ", off by " << sx << ", " << sy;
    }
  }
}

// The contact element's matrix is the derivative of the contact residual with respect to the
// velocity unknowns (positions x1 = x0 + dt v): a central difference of the residual of a pass
// over the velocity of one node (and the position it gives) matches the assembled diagonal of
// the contact elements, for a contact node and for a corner of the faces it presses on. Both
// penalty and stabilisation enter, so Newton converges quadratically once the contact is settled.
TEST_F(ContactPassTest, ContactElementMatrixIsTheDerivativeOfTheResidual) {
  // The finer upper box's nodes fall inside the lower box's faces: the face weights are fractions.
  const Outcome first = run(1, 2, 3, true);
  ASSERT_FALSE(first.matrices.empty());
  const ContactUnknowns e = currentContactUnknowns();
  ASSERT_GE(e.velocityVariable, 0);
  const std::span<const double> step = mdbRealView(248, 0, 1);
  const double dt = !step.empty() && step[0] > 0.0 ? step[0] : 1.0;
  const int32_t unknown = e.velocityVariable + 2;  // z, along the contact normal
  int32_t equation = -1;
  for (int32_t k = 0; k < e.n; ++k) {
    if (e.equationVariable[k] == unknown) equation = k;
  }
  ASSERT_GE(equation, 0);

  struct Pass {
    std::map<int32_t, double> residual;                 // node -> contact residual of unknown z
    std::vector<std::vector<int32_t>> elements;         // node lists of the contact elements
    std::vector<std::vector<double>> matrices;
  };
  const auto pass = [&] {
    const int32_t last = mdbLastIndex(260, nullptr, 0);
    std::vector<double> before(static_cast<std::size_t>(last + 1), 0.0);
    for (int32_t node = 0; node <= last; ++node) {
      const std::span<const double> R = mdbRealView(260, node, 0);
      if (R.size() > static_cast<std::size_t>(unknown)) before[static_cast<std::size_t>(node)] = R[static_cast<std::size_t>(unknown)];
    }
    ContactProc(true);
    releaseThreadPool();
    Pass p;
    for (int32_t node = 0; node <= last; ++node) {
      const std::span<const double> R = mdbRealView(260, node, 0);
      if (R.size() > static_cast<std::size_t>(unknown)) {
        p.residual[node] = R[static_cast<std::size_t>(unknown)] - before[static_cast<std::size_t>(node)];
      }
    }
    for (int32_t index = 0; index <= mdbLastIndex(226, nullptr, 0); ++index) {
      const std::span<int32_t> r = mdbIntView(226, index, 0);
      if (r.size() < 2 || r[0] != kContactElementType) continue;
      p.elements.emplace_back(r.begin() + 1, r.end());
      p.matrices.push_back(storedMatrix(index));
    }
    removeContactElements();
    return p;
  };
  // Moves the node's velocity z by dv and its current position by dt dv.
  const auto move = [&](int32_t node, double dv) {
    const std::span<double> x = mdbRealView(262, node, 0);
    ASSERT_GT(x.size(), 5u);
    x[5] += dt * dv;
    mdbRealView(254, node, 1)[static_cast<std::size_t>(e.velocityStart + 2 * e.t)] += dv;
  };

  const Pass base = pass();
  ASSERT_FALSE(base.elements.empty());
  // The contact node of the first element, and the corner of the lower faces that the most
  // contact elements share.
  std::map<int32_t, int32_t> shares;
  for (const std::vector<int32_t>& nodes : base.elements) {
    for (std::size_t j = 1; j < nodes.size(); ++j) ++shares[nodes[j]];
  }
  int32_t corner = -1;
  for (const auto& [node, count] : shares) {
    if (corner < 0 || count > shares.at(corner)) corner = node;
  }
  ASSERT_GT(shares.at(corner), 1);
  for (const int32_t node : {base.elements[0][0], corner}) {
    SCOPED_TRACE(testing::Message() << "node " << node);
    double tangent = 0.0;
    for (std::size_t c = 0; c < base.elements.size(); ++c) {
      const std::vector<int32_t>& nodes = base.elements[c];
      const std::size_t order = nodes.size() * static_cast<std::size_t>(e.n);
      for (std::size_t j = 0; j < nodes.size(); ++j) {
        if (nodes[j] != node) continue;
        const std::size_t at = j * static_cast<std::size_t>(e.n) + static_cast<std::size_t>(equation);
        tangent += base.matrices[c][at * order + at];
      }
    }
    ASSERT_GT(tangent, 0.0);
    const double dv = 1e-8;  // a gap change of 1e-4 of the penetration
    move(node, dv);
    const Pass up = pass();
    move(node, -2.0 * dv);
    const Pass down = pass();
    move(node, dv);
    ASSERT_EQ(up.elements.size(), base.elements.size());
    ASSERT_EQ(down.elements.size(), base.elements.size());
    const double derivative = -(up.residual.at(node) - down.residual.at(node)) / (2.0 * dv);
    EXPECT_TRUE(near(derivative, tangent, 1e-6 * tangent, 0.0)) << derivative << " against the tangent " << tangent;
  }
}

// The whole contact matrix against a central difference of the contact residual, on faces tilted
// about y (so that the normal has an x part), over every velocity component of every node of the
// contact elements: the upper box (its nodes inside the lower box's faces) pressed 1e-4 into the
// lower one. The motion of a face's corners across the face moves the contact point's weights and
// turns a non-parallel face's normal at the point as the bilinear surface turns there; terms of
// the second order in the penetration are left out (below 1e-5 of the matrix here).
//
// With friction and the upper box slid past the stick range, every contact slides: the matrix
// and the sliding couplings' part M_jl = -scale N_j N_l t1 nv^T (slidingCouplings) together are
// the derivative; M is mu k dt, a third of the matrix's scale here, so a wrong sign or a missing
// node of it is far outside the tolerance.
TEST_F(ContactPassTest, ContactMatrixIsTheDerivativeOnTiltedFaces) {
  const Outcome first = run(1, 2, 3, true, 0.15, true);
  ASSERT_FALSE(first.matrices.empty());
  EXPECT_EQ(compareWithDifferences(1e-5), 0);
}

// mu 0.3, the upper box slid 0.01 along x: several times its stick range (0.005 mu: the friction
// force mu k 1e-4 over the stick spring 0.02 k of a face contact). The turn of the friction
// force's share among the face's corners as the contact point moves over the face (the friction
// force over the face size, 1e-4 of the matrix) is left out.
TEST_F(ContactPassTest, SlidingContactsMatrixAndCouplingAreTheDerivative) {
  const Outcome first = run(1, 2, 3, true, 0.15, true, 0.3, 0.01);
  ASSERT_FALSE(first.matrices.empty());
  EXPECT_EQ(compareWithDifferences(1e-4), static_cast<int32_t>(first.matrices.size()));
}

// The upper box slid 0.01 along x (several times its stick range, nothing to carry along it): every
// contact slides, so the set slides whole within its friction limit. In the pass after one that
// found it so (and not yet judged at the limit for good), its sliding contacts take the secant
// Ff / slip along the slip as across it, so that x and y, the slip and the direction across it,
// get the same diagonal at every node; otherwise, and where the set's load was judged beyond the
// limit, the flat sliding force leaves nothing along x.
TEST_F(ContactPassTest, SetSlidingWholeWithinItsLimitTakesTheSecantAlongItsSlip) {
  const Outcome first = run(1, 2, 3, true, 0.0, true, 0.3, 0.01);
  ASSERT_FALSE(first.matrices.empty());
  const ContactUnknowns e = currentContactUnknowns();
  struct Case {
    const char* name;
    int32_t passes;  // passes in a row that found the set at its friction limit
    int8_t beyond;   // its load judged beyond the limit
    bool secant;
  };
  for (const Case& c : {Case{"first pass", 0, 0, false}, Case{"found once, within", 1, 0, true},
                        Case{"found once, beyond", 1, 1, false},
                        Case{"found to the end", kContactTuning.frictionLimitPasses, 0, false}}) {
    SCOPED_TRACE(c.name);
    ContactState& state = contactState();
    state.atFrictionLimit.assign(4, c.passes);
    state.beyondLimit.assign(4, c.beyond);
    const DerivativePass p = derivativePass(e, true);
    EXPECT_EQ(p.sliding, static_cast<int32_t>(first.matrices.size()));
    int32_t diagonals = 0;
    for (const auto& [column, rows] : p.matrix) {
      if (column.second != 1) continue;
      const double across = rows.at(column);
      const double along = p.matrix.at({column.first, 0}).at({column.first, 0});
      ASSERT_GT(across, 0.0);
      ++diagonals;
      if (c.secant) {
        EXPECT_NEAR(along, across, 1e-9 * across) << "node " << column.first;
      } else {
        EXPECT_NEAR(along, 0.0, 1e-9 * across) << "node " << column.first;
      }
    }
    EXPECT_GT(diagonals, 0);
  }
}

// Both boxes' nodes against each other's faces (one set): the nodes that carry a share of the
// two-sided interface take the penalty part alone, without the motion of the contact point over
// the face (its terms, Fn over the face size, are 1e-4 / 0.33 of the matrix here, hence the wider
// tolerance); the sliding couplings are the whole of the rest (a third of the matrix's scale).
TEST_F(ContactPassTest, TwoSidedSlidingContactsMatrixAndCouplingAreTheDerivative) {
  const Outcome first = run(1, 2, 3, false, 0.15, true, 0.3, 0.01);
  ASSERT_FALSE(first.matrices.empty());
  EXPECT_GT(compareWithDifferences(5e-4), 0);
}

// The upper box's corner nodes near the lower box's outer corners, where the normal is blended
// from the normals at the face's corners: on a lower top bent into a bump (0.05 high over a box
// of width 1, its faces meeting at angles of about 0.1) the blended normal turns as the nodes of
// the faces at those corners move, which are no nodes of the contact element. The normal turns'
// part (normalTurnCouplings) is the derivative of the residual over the velocity of each of those
// nodes: the nodes pressed 0.01 in, the turn (Fn over the face size) is up to 7e-4 of the
// matrix's scale, and without it those columns are missing.
TEST_F(ContactPassTest, BlendedNormalsTurnWithTheNodesAroundTheFace) {
  bump_ = 0.05;
  depth_ = 0.01;
  insetShare_ = 0.02;
  const Outcome first = run(1, 4, 1, true, 0.15, true);
  ASSERT_EQ(first.matrices.size(), 4u);
  // The turn enters once the step's contacts have settled, from its third iteration on; before,
  // each contact's coupling is that of its gap along the face's own normal (see the test
  // below), over the contact element's own nodes.
  analysisLayout().newtonIteration = 2;
  ContactProc(true);
  releaseThreadPool();
  EXPECT_EQ(normalTurnCouplings().size(), 4u);
  for (const NormalTurnCoupling& t : normalTurnCouplings()) {
    for (const int32_t q : t.columns) EXPECT_NE(std::find(t.nodes, t.nodes + t.count, q), t.nodes + t.count) << q;
  }
  removeContactElements();
  analysisLayout().newtonIteration = 3;
  // The lower box's nodes (5 x 5 x 2) that no contact element holds.
  std::vector<int32_t> around;
  for (int32_t node = 0; node < 50; ++node) {
    bool held = false;
    for (const auto& [contact, nodes] : first.elements) {
      held = held || std::find(nodes.begin() + 1, nodes.end(), node) != nodes.end();
    }
    if (!held) around.push_back(node);
  }
  EXPECT_EQ(compareWithDifferences(1e-6, around), 0);
  EXPECT_EQ(turns_, 8);  // each contact's turn and its gap along the face's own normal
}

// On a flat face (tilted, no bump) the same contacts near the outer corners: the corners' normals
// turn as the nodes around them leave the face's plane, and the couplings take back the turn of
// the face's own normal that the contact element holds over the face's corners, so that the
// matrix with them is the derivative over the velocity of every node of the lower box, the
// faces' corners included. (A contact node's penalty follows its own share of the area, which
// its neighbours on the upper box move; the matrix leaves that out.)
TEST_F(ContactPassTest, BlendedNormalsOnAFlatFaceKeepTheWholeDerivative) {
  depth_ = 1e-3;
  insetShare_ = 0.02;
  const Outcome first = run(1, 4, 1, true, 0.15, true);
  ASSERT_EQ(first.matrices.size(), 4u);
  analysisLayout().newtonIteration = 3;
  std::vector<int32_t> lower(50);  // the lower box's 5 x 5 x 2 nodes
  for (int32_t node = 0; node < 50; ++node) lower[static_cast<std::size_t>(node)] = node;
  EXPECT_EQ(compareWithDifferences(1e-5, lower), 0);
  EXPECT_EQ(turns_, 8);  // each contact's turn and its gap along the face's own normal
}

// The upper box flush with the lower one (2 x 2 faces over 4 x 4), pressed into the bump, its
// nodes on the lower box's nodes: the nodes on the outer edges lie under faces that slope up from
// the edge into the bump, so that the nearest point of the face each meets lies beyond the edge
// and is held on it, next to the face's corner, where the blended normal is that of the corner
// and not the face's own. The point then moves only along the edge as the nodes move, and the
// gap's coupling follows it there (heldOnFaceEdge): with the coupling of a point free to move
// over the face, the columns of the edge nodes were off by up to 1 % of the matrix's scale (ten
// times the check's tolerance).
// The middle node stands on the bump's peak, held on its face's corner: the point's motion over
// the face, a term of the force rather than the penalty, keeps the free point's weights there
// (0.4 % of the scale at this depth), so the check leaves out the columns of that face's corners.
TEST_F(ContactPassTest, BlendedNormalsWithThePointHeldOnTheFacesEdgeKeepTheDerivative) {
  bump_ = 0.05;
  depth_ = 1e-4;
  const Outcome first = run(1, 4, 2, true, 0.15);
  ASSERT_EQ(first.matrices.size(), 9u);
  analysisLayout().newtonIteration = 3;
  const std::vector<int32_t>& peak = first.elements.at(54);  // the upper box's middle node, on the peak
  std::vector<int32_t> lower;  // the lower box's 5 x 5 x 2 nodes but the corners of the peak's face
  for (int32_t node = 0; node < 50; ++node) {
    if (std::find(peak.begin() + 2, peak.end(), node) == peak.end()) lower.push_back(node);
  }
  EXPECT_EQ(lower.size(), 46u);
  EXPECT_EQ(compareWithDifferences(1e-3, lower), 0);
}

// The step rule behind "The contact cycles" in a failed step's log: the node that switched most
// often in the step's passes, between closed and open or between sticking and sliding, at least
// switchesToCycle times, and its contact set (from its working record); no node below that count.
TEST_F(ContactPassTest, CyclingContactNamesTheNodeThatSwitchedMostOften) {
  setUpRun(3, Physics::Structural, 1.0);
  resetContactState();
  ContactState& c = contactState();
  const int32_t enough = kContactTuning.switchesToCycle;
  for (const auto& [node, set] : {std::pair{3, 2}, std::pair{5, 4}, std::pair{7, 6}}) {
    std::vector<double> record(static_cast<std::size_t>(kContactNodeWidth), 0.0);
    record[kNodeSet] = set;
    int32_t count = kContactNodeWidth;
    mdbAccessRecord(kDbContactNode, node, nullptr, record.data(), &count, 1, kAccessWrite);
  }
  c.openSwitches.assign(9, 0);
  c.slipSwitches.assign(9, 0);
  c.openSwitches[3] = enough - 1;
  EXPECT_EQ(cyclingContact().node, -1);
  c.openSwitches[3] = enough + 1;
  c.openSwitches[5] = enough + 3;
  c.slipSwitches[7] = enough + 2;
  ContactCycle cycle = cyclingContact();
  EXPECT_EQ(cycle.node, 5);
  EXPECT_EQ(cycle.set, 4);
  EXPECT_EQ(cycle.switches, enough + 3);
  EXPECT_FALSE(cycle.slip);
  c.slipSwitches[7] = enough + 4;
  cycle = cyclingContact();
  EXPECT_EQ(cycle.node, 7);
  EXPECT_EQ(cycle.set, 6);
  EXPECT_TRUE(cycle.slip);
  resetContactState();
}

// A node of the upper box pressed in the last pass on the lower box's top, where both boxes end
// flush at x 1 (faces 0.5 across, radius 0.354), and now lifted off it: carried 0.01 past that
// outer edge and 1e-3 above the face's plane, it keeps the face held on the edge and pulls back for
// this pass (the end of a body resting on the edge, perhaps all that holds it); lifted so from the
// face's middle, or by more than a hundredth of the face off the edge, it is let go.
TEST_F(ContactPassTest, NodeLiftingOffTheFacesOuterEdgeIsHeldForAPass) {
  const struct {
    const char* what;
    int32_t node;  // of the upper box's bottom: 23 at x 1, y 0.5 (on the edge), 22 at x 0.5, y 0.5
    double past, gap;
    bool held;
  } cases[] = {
      {"off the edge", 23, 0.01, 1e-3, true},
      {"off the face's middle", 22, 0.0, 1e-3, false},
      {"far off the edge", 23, 0.01, 0.01, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome first = run(1, 2, 2, true);
    ASSERT_TRUE(first.elements.contains(c.node));
    ASSERT_LT(first.nodeRecords[static_cast<std::size_t>(c.node)][kNodeLastGap], 0.0);  // pressed in
    const std::span<double> x = mdbRealView(262, c.node, 0);
    ASSERT_GE(x.size(), 6u);
    x[3] += c.past;
    x[5] = 1.0 + c.gap;
    ContactProc(true);
    releaseThreadPool();
    bool element = false;
    for (int32_t e = 0; e <= mdbLastIndex(226, nullptr, 0); ++e) {
      const std::span<int32_t> r = mdbIntView(226, e, 0);
      element = element || (r.size() >= 2 && r[0] == kContactElementType && r[1] == c.node);
    }
    removeContactElements();
    EXPECT_EQ(element, c.held);
    EXPECT_EQ(releasePullingContacts(), c.held);  // the held node pulls back at its gap
  }
}

}  // namespace
}  // namespace vorbix::test
