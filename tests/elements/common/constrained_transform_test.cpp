// Constrained-node transformation: ties against T^T K T formed densely, for both node orders
// and with a master that is itself a node of the element; rigid-body arms; overset receivers.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/fatal.h"
#include "core/store/mdb.h"
#include "element_fixture.h"
#include "elements/common/constrained_transform.h"

namespace vorbix::test {
namespace {

// Variables per node: 0 a value without equation, 1..d velocity, then the rotational velocities.
class ConstrainedTransformTest : public ElementTest {
 protected:
  void SetUp() override {
    ElementTest::SetUp();
    initSchema(3);
  }
  // Sets the layout for dimension d. In 2D one rotation gives V = 4 variables and q = 3 equations
  // per node; in 3D three rotations give V = 7 and q = 6. Equation l maps to variable 1 + l, so
  // variable 0 never has an equation, and the rotational velocities start at variable 1 + d.
  void useDimension(int32_t d) {
    layout_.dimension = d;
    layout_.rotationComponents = d == 2 ? 1 : 3;
    layout_.variablesPerNode = 1 + d + layout_.rotationComponents;
    layout_.equationsPerNode = d + layout_.rotationComponents;
    equations_.clear();
    for (int32_t l = 0; l < layout_.equationsPerNode; ++l) equations_.push_back(1 + l);
    // The layout keeps a raw pointer into equations_, so it is reset after each refill; equations_
    // must not change again while layout_ is in use.
    layout_.equationVariable = equations_.data();
    layout_.velocityVariable = 1;
    layout_.rotationalVelocityVariable = 1 + d;
    // The rigid-body value sits just past a node's own variables, at position V.
    layout_.rigidBodyValuePosition = layout_.variablesPerNode;
  }
  // A tie of node to masters with coefficients and scale; flags mark the given variables, and
  // for positive kinds the masters' blocks mark theirs.
  void tie(int32_t node, const std::vector<int32_t>& masters, const std::vector<double>& coefficients, double scale,
           int32_t kind, const std::vector<int32_t>& ownVariables,
           const std::vector<std::vector<int32_t>>& masterVariables = {}) {
    // The constraint list holds the masters, then 0, then the kind. For example, tie(11, {12, 20},
    // ...) writes {12, 20, 0, 0}.
    std::vector<int32_t> record = masters;
    record.push_back(0);
    record.push_back(kind);
    int32_t count = static_cast<int32_t>(record.size());
    mdbAccessRecord(kDbConstraintList, node, record.data(), nullptr, &count, 1, kAccessWrite);
    // The coefficients get the scale appended. The dense test expects coefficients 0.3 and 0.4
    // with scale 2.0 to act as weights 0.6 and 0.8.
    std::vector<double> a = coefficients;
    a.push_back(scale);
    count = static_cast<int32_t>(a.size());
    mdbAccessRecord(kDbConstraintCoefficients, node, nullptr, a.data(), &count, 1, kAccessWrite);
    const int32_t V = layout_.variablesPerNode;
    // There is one block of V flags for the node and one more block per master. For example, kind
    // 1 with masterVariables {{2}} gives 8 flags, with entry V + 2 = 6 marked.
    std::vector<int32_t> flags(static_cast<std::size_t>(V * (1 + masterVariables.size())), 0);
    for (int32_t v : ownVariables) flags[static_cast<std::size_t>(v)] = -kKwOn;
    for (std::size_t m = 0; m < masterVariables.size(); ++m) {
      for (int32_t v : masterVariables[m]) flags[(m + 1) * static_cast<std::size_t>(V) + static_cast<std::size_t>(v)] = -kKwOn;
    }
    count = static_cast<int32_t>(flags.size());
    mdbAccessRecord(kDbConstraintFlags, node, flags.data(), nullptr, &count, 1, kAccessWrite);
  }
  // Each off-diagonal value is drawn once and written to both halves, so K is exactly symmetric.
  // The fixed seed makes every run draw the same matrix.
  std::vector<double> randomSymmetric(int32_t order, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> K(static_cast<std::size_t>(order * order));
    for (int32_t r = 0; r < order; ++r) {
      for (int32_t c = 0; c <= r; ++c) K[static_cast<std::size_t>(r * order + c)] = K[static_cast<std::size_t>(c * order + r)] = value(random);
    }
    return K;
  }

  // count is the extended node count going in and coming back; values is the count the transform
  // reports.
  struct Result {
    std::vector<double> stiffness, second, residual, diagonal;
    int32_t count = 0, values = 0;
  };
  Result run(const std::vector<int32_t>& nodes, const std::vector<int32_t>& extended, const std::vector<double>& K,
             const std::vector<double>& residual, const std::vector<double>& coordinates = {}) {
    const int32_t n = static_cast<int32_t>(nodes.size());
    Result r;
    // The outputs are sized by the extended nodes (element nodes plus outside masters), not by the
    // element nodes alone.
    r.count = extendedNodes_;
    const int32_t N = extendedNodes_ * layout_.equationsPerNode;
    // The matrices are prefilled with 7.0 and the padded residual with 5.0, so an expected 0 or
    // master sum shows the transform wrote that entry.
    r.stiffness.assign(static_cast<std::size_t>(N * N), 7.0);
    r.second.assign(static_cast<std::size_t>(N * N), 7.0);
    r.residual = residual;
    r.residual.resize(static_cast<std::size_t>(extendedNodes_ * layout_.variablesPerNode), 5.0);
    // The diagonal starts as a copy of the residual.
    r.diagonal = r.residual;
    std::vector<double> xyz = coordinates;
    // Missing coordinates are padded with zeros to n · dimension, so tests without arms need not
    // pass any.
    xyz.resize(static_cast<std::size_t>(n * layout_.dimension), 0.0);
    // Two copies of the same element matrix go in, so both matrix outputs should equal the same
    // transform; the tie test checks both against it.
    const std::vector<double> K2 = K;
    condenseConstrainedDofs(layout_, n, &r.count, n * layout_.variablesPerNode, true, nodes.data(), extended.data(),
                            static_cast<int32_t>(extended.size()), &r.values, xyz.data(), K.data(), r.second.data(),
                            r.stiffness.data(), K2.data(), r.residual.data(), r.diagonal.data());
    return r;
  }
  // T^T K T with T from element variables (n V) to extended equations (c q).
  std::vector<double> dense(const std::vector<double>& T, const std::vector<double>& K, int32_t M, int32_t N) {
    std::vector<double> KT(static_cast<std::size_t>(M * N), 0.0), out(static_cast<std::size_t>(N * N), 0.0);
    for (int32_t i = 0; i < M; ++i)
      for (int32_t k = 0; k < M; ++k)
        for (int32_t j = 0; j < N; ++j) KT[static_cast<std::size_t>(i * N + j)] += K[static_cast<std::size_t>(i * M + k)] * T[static_cast<std::size_t>(k * N + j)];
    for (int32_t a = 0; a < N; ++a)
      for (int32_t i = 0; i < M; ++i)
        for (int32_t b = 0; b < N; ++b) out[static_cast<std::size_t>(a * N + b)] += T[static_cast<std::size_t>(i * N + a)] * KT[static_cast<std::size_t>(i * N + b)];
    return out;
  }

  ConstraintLayout layout_;
  std::vector<int32_t> equations_;
  int32_t extendedNodes_ = 0;
};

// Both nodes are free, so the result is K with variable 0 of each node dropped. The expected value
// count is (2 nodes · 3 equations)² = 36, and the residual comes back unchanged.
TEST_F(ConstrainedTransformTest, FreeNodesGiveThePlainEquationReordering) {
  useDimension(2);
  extendedNodes_ = 2;
  const int32_t V = 4, q = 3, M = 2 * V;
  const std::vector<double> K = randomSymmetric(M, 3);
  const Result r = run({40, 41}, {40, 41}, K, std::vector<double>(8, 1.0));
  EXPECT_EQ(r.values, 36);
  for (int32_t j = 0; j < 2; ++j)
    for (int32_t k = 0; k < 2; ++k)
      for (int32_t l = 0; l < q; ++l)
        for (int32_t l2 = 0; l2 < q; ++l2)
          EXPECT_EQ(r.stiffness[static_cast<std::size_t>((j * q + l) * 6 + k * q + l2)], K[static_cast<std::size_t>((j * V + 1 + l) * M + k * V + 1 + l2)]);
  EXPECT_EQ(r.residual, std::vector<double>(8, 1.0));
}

// Ties in both node orders, with masters inside and outside the element, against T^T K T.
TEST_F(ConstrainedTransformTest, TiesEqualTheDenseTransformationForAnyNodeOrder) {
  useDimension(2);
  const int32_t V = 4, q = 3;
  // Node 11: kind 0 with masters 12 (an element node) and 20; node 13: kind 1 pairing its vel x
  // with vel y of master 20.
  tie(11, {12, 20}, {0.3, 0.4}, 2.0, 0, {1, 2});
  tie(13, {20}, {1.5}, 1.0, 1, {1}, {{2}});
  const std::vector<std::vector<int32_t>> orders = {{10, 11, 12, 13}, {13, 12, 11, 10}, {12, 10, 13, 11}};
  for (const auto& nodes : orders) {
    const int32_t n = 4, M = n * V;
    // There are four element nodes plus the outside master 20, which always takes extended
    // position 4.
    extendedNodes_ = 5;
    std::vector<int32_t> extended = nodes;
    extended.push_back(20);
    auto position = [&](int32_t node) {
      // Only the first five entries are searched, because the master positions appended after them
      // are indices, not node numbers.
      return static_cast<int32_t>(std::find(extended.begin(), extended.begin() + 5, node) - extended.begin());
    };
    // Master positions, in element-node order of the constrained nodes.
    for (int32_t node : nodes) {
      // For order {13, 12, 11, 10} this appends 4 for node 13, then 1 and 4 for node 11, giving
      // {13, 12, 11, 10, 20, 4, 1, 4}.
      if (node == 11) extended.insert(extended.end(), {position(12), position(20)});
      if (node == 13) extended.push_back(position(20));
    }
    // The element matrix of the fixed order 10..13 permuted into this order.
    const std::vector<double> base = randomSymmetric(M, 9);
    std::vector<double> K(static_cast<std::size_t>(M * M));
    for (int32_t a = 0; a < n; ++a)
      for (int32_t b = 0; b < n; ++b)
        for (int32_t u = 0; u < V; ++u)
          for (int32_t v = 0; v < V; ++v)
            K[static_cast<std::size_t>((a * V + u) * M + b * V + v)] =
                base[static_cast<std::size_t>(((nodes[static_cast<std::size_t>(a)] - 10) * V + u) * M + (nodes[static_cast<std::size_t>(b)] - 10) * V + v)];
    std::vector<double> residual(static_cast<std::size_t>(M));
    for (int32_t a = 0; a < n; ++a)
      for (int32_t u = 0; u < V; ++u) residual[static_cast<std::size_t>(a * V + u)] = nodes[static_cast<std::size_t>(a)] + 0.1 * u;
    const Result r = run(nodes, extended, K, residual);
    const int32_t N = 5 * q;
    std::vector<double> T(static_cast<std::size_t>(M * N), 0.0);
    for (int32_t a = 0; a < n; ++a)
      for (int32_t l = 0; l < q; ++l) T[static_cast<std::size_t>((a * V + 1 + l) * N + a * q + l)] = 1.0;
    const int32_t s11 = position(11), s13 = position(13);
    for (int32_t l = 0; l < 2; ++l) {
      // Node 11's velocities also feed the same component of its masters, on top of its own
      // identity entry.
      T[static_cast<std::size_t>((s11 * V + 1 + l) * N + position(12) * q + l)] += 0.6;
      T[static_cast<std::size_t>((s11 * V + 1 + l) * N + position(20) * q + l)] += 0.8;
    }
    // Node 13's velocity x feeds velocity y of node 20 (equation 1) with weight 1.5; its rotation
    // row is untouched.
    T[static_cast<std::size_t>((s13 * V + 1) * N + position(20) * q + 1)] += 1.5;
    const std::vector<double> expected = dense(T, K, M, N);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_TRUE(near(r.stiffness[i], expected[i], 1e-13)) << "order " << nodes[0] << " entry " << i;
      EXPECT_TRUE(near(r.second[i], expected[i], 1e-13));
    }
    // The tied node's residual moves to its masters (weights 0.6 and 0.8) and is 0 at the node;
    // the constraint equation's tied vel x of node 13 goes to its paired vel y of node 20 (the
    // residual follows T^T), and its free values stay.
    EXPECT_EQ(r.residual[static_cast<std::size_t>(s11 * V + 1)], 0.0);
    // The 5.0 padding at node 20 does not survive; only the carried share 0.8 · 11.1 remains
    // there.
    EXPECT_TRUE(near(r.residual[static_cast<std::size_t>(4 * V + 1)], 0.8 * 11.1, 1e-12));
    EXPECT_TRUE(near(r.residual[static_cast<std::size_t>(4 * V + 2)], 0.8 * 11.2 + 1.5 * 13.1, 1e-12));
    EXPECT_EQ(r.residual[static_cast<std::size_t>(s13 * V + 1)], 0.0);
    EXPECT_TRUE(near(r.residual[static_cast<std::size_t>(s13 * V + 2)], 13.2, 1e-12));
    // A master inside the element adds the carried share to its own value: 12.1 + 0.6 · 11.1.
    EXPECT_TRUE(near(r.residual[static_cast<std::size_t>(position(12) * V + 1)], 12.1 + 0.6 * 11.1, 1e-12));
    EXPECT_EQ(r.residual[static_cast<std::size_t>(s11 * V)], 11.0);  // not an equation variable
  }
}

TEST_F(ConstrainedTransformTest, TieWithScaleCarriesTheResidualUnchanged) {
  useDimension(2);
  // The effective weight is 0.5 · 2.0 = 1, so node 11's residual should arrive at node 20 exactly.
  tie(11, {20}, {0.5}, 2.0, 0, {1, 2, 3});
  extendedNodes_ = 3;
  std::vector<double> residual = {0, 1, 2, 3, 0, 4, 5, 6};
  // The trailing 2 in the extended record is node 20's extended position.
  const Result r = run({10, 11}, {10, 11, 20, 2}, randomSymmetric(8, 1), residual);
  for (int32_t u = 1; u < 4; ++u) {
    EXPECT_EQ(r.residual[static_cast<std::size_t>(4 + u)], 0.0);
    EXPECT_EQ(r.residual[static_cast<std::size_t>(8 + u)], residual[static_cast<std::size_t>(4 + u)]);
  }
}

const double kCentre[3] = {1.0, 2.0, 3.0};

TEST_F(ConstrainedTransformTest, RigidBodyNodeMovesItsForceAndMomentToTheMaster) {
  useDimension(3);
  // Only body 0 has a centre; any other body yields nullptr.
  layout_.rigidBodyCentre = [](int32_t body) { return body == 0 ? kCentre : nullptr; };
  const int32_t V = 7, q = 6, M = 2 * V;
  std::vector<int32_t> record = {30, 0, kKindRigidBody};
  int32_t count = 3;
  mdbAccessRecord(kDbConstraintList, 11, record.data(), nullptr, &count, 1, kAccessWrite);
  mdbSetDerivedWidths(kDbQuad16, 8);
  std::vector<int32_t> fixed(8, 0);
  // Entry 7 is layout_.rigidBodyValuePosition (V = 7).
  fixed[7] = 1;  // body 0
  count = 8;
  mdbAccessRecord(kDbNodeFixedFlags, 11, fixed.data(), nullptr, &count, 0, kAccessWrite);
  extendedNodes_ = 3;
  std::vector<double> residual(static_cast<std::size_t>(M), 0.0);
  residual[static_cast<std::size_t>(V + 2)] = 2.0;  // force (0, 2, 0) on node 11
  const std::vector<double> K = randomSymmetric(M, 4);
  // Node 11 at arm (1, 0, 0) from the centre.
  const Result r = run({10, 11}, {10, 11, 30, 2}, K, residual, {0, 0, 0, 2.0, 2.0, 3.0});
  EXPECT_EQ(r.residual[static_cast<std::size_t>(V + 2)], 0.0);
  EXPECT_EQ(r.residual[static_cast<std::size_t>(2 * V + 2)], 2.0);
  // Rotational velocities start at variable 4, so 2V + 6 is moment z. r × F = (1, 0, 0) × (0, 2,
  // 0) = (0, 0, 2).
  EXPECT_EQ(r.residual[static_cast<std::size_t>(2 * V + 4 + 2)], 2.0);  // moment z
  EXPECT_EQ(r.residual[static_cast<std::size_t>(2 * V + 4)], 0.0);
  // The master block of the free-rigid pair is K T: column of master rotation z of row node 10
  // velocity x = K(10 x, 11 x) S[0][2] + K(10 x, 11 y) S[1][2] with S = -[r]x, r = (1, 0, 0).
  const int32_t N = 3 * q;
  // With r_y = 0, the S[0][2] = -r_y term drops, leaving only K(10 x, 11 y) times r_x = 1.
  const double expected = K[static_cast<std::size_t>(1 * M + V + 2)] * 1.0;  // S[1][2] = r_x
  // Row 0 is node 10's velocity x; column 2q + 5 is the master's rotation z equation.
  EXPECT_TRUE(near(r.stiffness[static_cast<std::size_t>(0 * N + 2 * q + 5)], expected, 1e-14));
}

TEST_F(ConstrainedTransformTest, OversetReceiversPassNothingOnButKeepTheirOwnEntries) {
  useDimension(2);
  // Both element nodes are receivers of master 20, with coefficient 1 and scale 9.
  tie(10, {20}, {1.0}, 9.0, kKindOverset, {1, 2, 3});
  tie(11, {20}, {1.0}, 9.0, kKindOverset, {1, 2, 3});
  extendedNodes_ = 3;
  const std::vector<double> K = randomSymmetric(8, 5);
  const Result r = run({10, 11}, {10, 11, 20, 2, 2}, K, std::vector<double>(8, 3.0));
  const int32_t q = 3, N = 9;
  // Every equation variable of the receivers is cleared; variable 0, which has no equation, is not
  // checked.
  for (int32_t i = 0; i < 2 * 4; ++i) {
    if (i % 4 != 0) {
      EXPECT_EQ(r.residual[static_cast<std::size_t>(i)], 0.0);
    }
  }
  // The master's first equation row and column (index 2q = 6) read 0 rather than the 7.0 prefill,
  // so they are written, but as zero.
  for (int32_t e = 0; e < N; ++e) {
    EXPECT_EQ(r.stiffness[static_cast<std::size_t>(2 * q * N + e)], 0.0);
    EXPECT_EQ(r.stiffness[static_cast<std::size_t>(e * N + 2 * q)], 0.0);
  }
  // A receiver keeps its own entry: node 10's velocity x diagonal equals K at variable 1.
  EXPECT_EQ(r.stiffness[0], K[static_cast<std::size_t>(1 * 8 + 1)]);
}

TEST_F(ConstrainedTransformTest, MasterMissingFromTheExtendedRecordStopsTheRun) {
  useDimension(2);
  tie(11, {20}, {1.0}, 1.0, 0, {1});
  extendedNodes_ = 3;
  // Position 7 points past the three extended nodes, so the transform throws ProcessError and
  // reports the node in the window.
  EXPECT_THROW(run({10, 11}, {10, 11, 20, 7}, randomSymmetric(8, 2), std::vector<double>(8, 0.0)), ProcessError);
  EXPECT_NE(windowText().find("Error! Inconsistent constraint data at node 11"), std::string::npos);
}

}  // namespace
}  // namespace vorbix::test
