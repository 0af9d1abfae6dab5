// Node renumbering for a small profile: chains, components, isolated nodes, the element order,
// and a badly numbered grid against a textbook reverse Cuthill-McKee ordering.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <queue>
#include <random>
#include <vector>

#include "analysis_data/profile_renumbering.h"
#include "checks_fixture.h"

namespace vorbix::test {
namespace {

// Every test in this fixture runs in two dimensions; SetUp runs the base fixture's setup first and
// then sets the dimension.
class ProfileRenumbering : public CheckRun {
 protected:
  void SetUp() override {
    CheckRun::SetUp();
    useDimension(2);
  }
  // Elements 0, 1, ... from node lists (0-based node numbers).
  int32_t mesh(const std::vector<Ints>& elements) {
    // A two-node list becomes a rod and any other list a quad4, so one helper builds chains, stars
    // and quad grids; the returned count is the element count passed to optimizeNodeProfile and
    // buildProfileGraph.
    for (std::size_t e = 0; e < elements.size(); ++e) {
      element(static_cast<int32_t>(e), elements[e].size() == 2 ? kDbRod : kDbQuad4, elements[e]);
    }
    return static_cast<int32_t>(elements.size());
  }
};

// The profile of a numbering (new label per 0-based node), written independently: for every
// node, its label minus the smallest label among itself and its neighbours, plus the diagonal.
int64_t profileOf(const std::vector<std::vector<int32_t>>& adjacency, const std::vector<int32_t>& label) {
  // Labels are 1-based and a node with no lower-labelled neighbour adds 1; for the chain 0 - 1 - 2
  // labelled 1, 2, 3 the sum is 1 + 2 + 2 = 5.
  int64_t p = 0;
  for (std::size_t n = 0; n < adjacency.size(); ++n) {
    int32_t low = label[n];
    for (int32_t m : adjacency[n]) low = std::min(low, label[static_cast<std::size_t>(m)]);
    p += label[n] - low + 1;
  }
  return p;
}

// Reverse Cuthill-McKee as in the textbooks: breadth-first from a pseudo-peripheral node
// (George and Liu), neighbours in increasing degree, the order reversed.
std::vector<int32_t> reverseCuthillMcKee(const std::vector<std::vector<int32_t>>& adjacency) {
  // Returns a label per node rather than an order, in the same 1-based form profileOf reads, so
  // the two profiles compare directly.
  const int32_t n = static_cast<int32_t>(adjacency.size());
  // Breadth-first search from root; it returns the depth of the deepest level and sets last to the
  // node of smallest degree in that level, keeping the first such node on ties.
  const auto levels = [&](int32_t root, int32_t& last) {
    std::vector<int32_t> level(static_cast<std::size_t>(n), -1);
    std::queue<int32_t> q;
    q.push(root);
    level[static_cast<std::size_t>(root)] = 0;
    int32_t depth = 0;
    last = root;
    while (!q.empty()) {
      const int32_t v = q.front();
      q.pop();
      // A deeper level always replaces last; within the same level only a strictly smaller degree
      // does, so the root itself never replaces itself at depth 0.
      if (level[static_cast<std::size_t>(v)] > depth ||
          (level[static_cast<std::size_t>(v)] == depth &&
           adjacency[static_cast<std::size_t>(v)].size() < adjacency[static_cast<std::size_t>(last)].size())) {
        depth = level[static_cast<std::size_t>(v)];
        last = v;
      }
      for (int32_t w : adjacency[static_cast<std::size_t>(v)]) {
        if (level[static_cast<std::size_t>(w)] < 0) {
          level[static_cast<std::size_t>(w)] = level[static_cast<std::size_t>(v)] + 1;
          q.push(w);
        }
      }
    }
    return depth;
  };
  int32_t root = 0, far = 0;
  int32_t depth = levels(root, far);
  // Pseudo-peripheral search: restart from the far node while its eccentricity keeps growing, for
  // at most ten rounds; root ends as the start of the deepest level structure found.
  for (int32_t k = 0; k < 10; ++k) {
    int32_t next = 0;
    const int32_t d = levels(far, next);
    if (d <= depth) break;
    depth = d;
    root = far;
    far = next;
  }
  std::vector<int32_t> order;
  std::vector<char> seen(static_cast<std::size_t>(n), 0);
  order.push_back(root);
  seen[static_cast<std::size_t>(root)] = 1;
  // order grows while it is read, so this loop is itself the breadth-first queue; only nodes
  // reachable from root are placed, and the grid test's mesh is connected.
  for (std::size_t k = 0; k < order.size(); ++k) {
    std::vector<int32_t> next = adjacency[static_cast<std::size_t>(order[k])];
    // The stable sort keeps adjacency order among neighbours of equal degree, which makes the
    // textbook ordering deterministic.
    std::stable_sort(next.begin(), next.end(), [&](int32_t a, int32_t b) {
      return adjacency[static_cast<std::size_t>(a)].size() < adjacency[static_cast<std::size_t>(b)].size();
    });
    for (int32_t w : next) {
      if (!seen[static_cast<std::size_t>(w)]) {
        seen[static_cast<std::size_t>(w)] = 1;
        order.push_back(w);
      }
    }
  }
  std::vector<int32_t> label(static_cast<std::size_t>(n), 0);
  // The reversal: the k-th visited node gets n - k, so with n = 5 the root gets 5 and the last
  // node visited gets 1.
  for (std::size_t k = 0; k < order.size(); ++k) label[static_cast<std::size_t>(order[k])] = n - static_cast<int32_t>(k);
  return label;
}

// The elements list the chain out of node order, and node 5 takes part in no element, so only five
// of the six nodes can be labelled.
TEST_F(ProfileRenumbering, ABadlyNumberedChainIsNumberedAlongItAndAnUnusedNodeIsLeftOut) {
  // Chain 0 - 2 - 1 - 4 - 3; node 5 belongs to no element.
  const int32_t elements = mesh({{0, 2}, {2, 1}, {1, 4}, {4, 3}});
  std::vector<int32_t> labels, order;
  int32_t labelled = 0;
  ASSERT_TRUE(optimizeNodeProfile(labels, order, elements, 6, &labelled));
  EXPECT_EQ(labelled, 5);
  // labels holds one entry past the six nodes; the test expects -2 for the unused node 5 and -1
  // for the extra entry.
  ASSERT_EQ(labels.size(), 7u);
  EXPECT_EQ(labels[5], -2);
  EXPECT_EQ(labels[6], -1);
  const std::vector<int32_t> chain = {0, 2, 1, 4, 3};
  // The numbering may run either way along the chain, so the sign is taken from the first pair and
  // every later pair must repeat it.
  const int32_t step = labels[2] - labels[0];
  ASSERT_TRUE(step == 1 || step == -1);
  for (std::size_t k = 1; k < chain.size(); ++k) {
    EXPECT_EQ(labels[static_cast<std::size_t>(chain[k])] - labels[static_cast<std::size_t>(chain[k - 1])], step);
  }
  // order holds 1-based element positions; sorted, it must be exactly 1 to 4, one per element.
  std::vector<int32_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_NE(window_.text().find("Mesh Reordered for Solver Speed and Storage: Node Graph Size="), std::string::npos);
}

// Consecutive labels along a chain are already the best numbering, so the call returns false and
// reports that nothing was done.
TEST_F(ProfileRenumbering, AnOptimallyNumberedMeshIsKept) {
  const int32_t elements = mesh({{0, 1}, {1, 2}, {2, 3}});
  std::vector<int32_t> labels, order;
  int32_t labelled = 0;
  EXPECT_FALSE(optimizeNodeProfile(labels, order, elements, 4, &labelled));
  EXPECT_NE(window_.text().find("Optimization is not necessary!"), std::string::npos);
}

TEST_F(ProfileRenumbering, ComponentsAreLabelledOneAfterTheOtherAndHighDegreesGrowTheGraph) {
  // A star of six leaves (degree 6 at the centre) and, apart, a chain 7 - 9 - 8.
  const int32_t elements = mesh({{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {7, 9}, {9, 8}});
  ProfileGraph graph;
  ASSERT_TRUE(buildProfileGraph(elements, 10, graph));
  // neighbours is indexed one past the 0-based node number, so entry 1 is node 0, the star's
  // centre with its six leaves.
  EXPECT_EQ(graph.neighbours[1].size(), 6u);
  const ProfileLabels labels = labelNodes(graph);
  EXPECT_EQ(labels.labelled, 10);
  // label uses the same offset: entries 1 to 7 are the star's nodes 0 to 6 and entries 8 to 10 the
  // chain's nodes 7 to 9.
  std::vector<int32_t> star(labels.label.begin() + 1, labels.label.begin() + 8);
  std::vector<int32_t> chain(labels.label.begin() + 8, labels.label.end());
  std::sort(star.begin(), star.end());
  std::sort(chain.begin(), chain.end());
  // Each component takes a run of consecutive labels.
  EXPECT_EQ(star.back() - star.front(), 6);
  EXPECT_EQ(chain.back() - chain.front(), 2);
  // The two runs must not interleave: one component is labelled entirely before the other.
  EXPECT_TRUE(star.back() < chain.front() || chain.back() < star.front());
}

TEST_F(ProfileRenumbering, ANodeOutsideTheMeshIsBadElementData) {
  const int32_t elements = mesh({{0, 7}});
  std::vector<int32_t> labels, order;
  int32_t labelled = 0;
  // Element 0 names node 7, but only three nodes are declared; the call fails with labelled at 2.
  EXPECT_FALSE(optimizeNodeProfile(labels, order, elements, 3, &labelled));
  EXPECT_EQ(labelled, 2);
  EXPECT_NE(window_.text().find("Bad element data - connectivity exceeded!"), std::string::npos);
}

TEST_F(ProfileRenumbering, AShuffledGridEndsWithAProfileNoLargerThanReverseCuthillMcKee) {
  constexpr int32_t kX = 24, kY = 14;
  // 25 x 15 = 375 nodes and 24 x 14 = 336 quad elements.
  const int32_t n = (kX + 1) * (kY + 1);
  std::vector<int32_t> shuffle(static_cast<std::size_t>(n));
  std::iota(shuffle.begin(), shuffle.end(), 0);
  // A fixed seed keeps the shuffled, badly banded numbering the same on every run.
  std::mt19937 random(7);
  std::shuffle(shuffle.begin(), shuffle.end(), random);
  // Maps a grid position to its shuffled node number, so neighbours in space get unrelated
  // numbers.
  const auto at = [&](int32_t i, int32_t j) { return shuffle[static_cast<std::size_t>(j * (kX + 1) + i)]; };
  std::vector<Ints> quads;
  std::vector<std::vector<int32_t>> adjacency(static_cast<std::size_t>(n));
  for (int32_t j = 0; j < kY; ++j) {
    for (int32_t i = 0; i < kX; ++i) {
      // The nodes are in tensor order (lower left, lower right, upper left, upper right), matching
      // the quad4 lists elsewhere in these tests.
      const Ints q = {at(i, j), at(i + 1, j), at(i, j + 1), at(i + 1, j + 1)};
      quads.push_back(q);
      for (int32_t a : q) {
        for (int32_t b : q) {
          std::vector<int32_t>& list = adjacency[static_cast<std::size_t>(a)];
          // Every pair within a quad is joined, diagonals included, with no duplicates, so this
          // adjacency matches the element connectivity that the renumbering sees.
          if (a != b && std::find(list.begin(), list.end(), b) == list.end()) list.push_back(b);
        }
      }
    }
  }
  const int32_t elements = mesh(quads);
  std::vector<int32_t> labels, order;
  int32_t labelled = 0;
  ASSERT_TRUE(optimizeNodeProfile(labels, order, elements, n, &labelled));
  EXPECT_EQ(labelled, n);
  // A permutation of 1..n.
  std::vector<int32_t> sorted(labels.begin(), labels.begin() + n);
  std::sort(sorted.begin(), sorted.end());
  // labels is read only up to n; its sorted values must be exactly 1 to n.
  for (int32_t k = 0; k < n; ++k) ASSERT_EQ(sorted[static_cast<std::size_t>(k)], k + 1);
  std::vector<int32_t> identity(static_cast<std::size_t>(n));
  std::iota(identity.begin(), identity.end(), 1);
  const std::vector<int32_t> mine(labels.begin(), labels.begin() + n);
  // The identity labels give node k the label k + 1, which is the profile of the shuffled input
  // numbering.
  const int64_t before = profileOf(adjacency, identity);
  const int64_t after = profileOf(adjacency, mine);
  const int64_t textbook = profileOf(adjacency, reverseCuthillMcKee(adjacency));
  // The renumbering must cut the input profile at least fivefold and also be no larger than the
  // reverse Cuthill-McKee profile.
  EXPECT_LT(after, before / 5);
  EXPECT_LE(after, textbook) << "before " << before << " textbook " << textbook;
  // Every element gets one position.
  std::vector<int32_t> positions = order;
  std::sort(positions.begin(), positions.end());
  for (int32_t k = 0; k < elements; ++k) ASSERT_EQ(positions[static_cast<std::size_t>(k)], k + 1);
}

}  // namespace
}  // namespace vorbix::test
