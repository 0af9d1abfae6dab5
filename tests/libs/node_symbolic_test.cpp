// The symbolic analysis of LL' computed on the node graph of a full-block matrix against CHOLMOD's
// own analysis of the matrix's pattern: the same factor, array for array, and the same counts.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "libs/pcglss/node_symbolic.h"

namespace pcglss {
namespace {

using Edges = std::vector<std::set<int64_t>>;  // neighbours of every node

// The nodes of an nx x ny x nz grid of hexahedra (nz = 0: quadrilaterals), every two nodes of an
// element coupled.
Edges gridEdges(int nx, int ny, int nz) {
  const int px = nx + 1, py = ny + 1, pz = nz + 1;
  Edges edges(static_cast<size_t>(px * py * pz));
  const auto node = [&](int i, int j, int k) { return static_cast<int64_t>((k * py + j) * px + i); };
  for (int k = 0; k < std::max(nz, 1); ++k) {
    for (int j = 0; j < ny; ++j) {
      for (int i = 0; i < nx; ++i) {
        std::vector<int64_t> element;
        for (int dk = 0; dk <= (nz > 0 ? 1 : 0); ++dk)
          for (int dj = 0; dj <= 1; ++dj)
            for (int di = 0; di <= 1; ++di) element.push_back(node(i + di, j + dj, k + dk));
        for (int64_t a : element)
          for (int64_t b : element) edges[static_cast<size_t>(a)].insert(b);
      }
    }
  }
  return edges;
}

Edges pathEdges(int nodes) {
  Edges edges(static_cast<size_t>(nodes));
  for (int v = 0; v < nodes; ++v) {
    edges[static_cast<size_t>(v)].insert(v);
    if (v + 1 < nodes) {
      edges[static_cast<size_t>(v)].insert(v + 1);
      edges[static_cast<size_t>(v) + 1].insert(v);
    }
  }
  return edges;
}

// Two graphs side by side, their nodes interleaved.
Edges interleaved(const Edges& a, const Edges& b) {
  std::vector<int64_t> ofA, ofB;
  for (size_t k = 0; k < std::max(a.size(), b.size()); ++k) {
    if (k < a.size()) ofA.push_back(static_cast<int64_t>(ofA.size() + ofB.size()));
    if (k < b.size()) ofB.push_back(static_cast<int64_t>(ofA.size() + ofB.size()));
  }
  Edges edges(a.size() + b.size());
  for (size_t v = 0; v < a.size(); ++v)
    for (int64_t w : a[v]) edges[static_cast<size_t>(ofA[v])].insert(ofA[static_cast<size_t>(w)]);
  for (size_t v = 0; v < b.size(); ++v)
    for (int64_t w : b[v]) edges[static_cast<size_t>(ofB[v])].insert(ofB[static_cast<size_t>(w)]);
  return edges;
}

// The lower node graph of edges with node order[k] numbered k.
NodeGraph lowerGraph(const Edges& edges, const std::vector<int64_t>& order) {
  std::vector<int64_t> position(order.size());
  for (size_t k = 0; k < order.size(); ++k) position[static_cast<size_t>(order[k])] = static_cast<int64_t>(k);
  std::vector<std::vector<int64_t>> columns(order.size());
  for (size_t v = 0; v < edges.size(); ++v) {
    for (int64_t w : edges[v]) {
      const int64_t x = position[v], y = position[static_cast<size_t>(w)];
      if (y >= x) columns[static_cast<size_t>(x)].push_back(y);
    }
  }
  NodeGraph g;
  g.start.push_back(0);
  for (auto& column : columns) {
    std::sort(column.begin(), column.end());
    g.rows.insert(g.rows.end(), column.begin(), column.end());
    g.start.push_back(static_cast<int64_t>(g.rows.size()));
  }
  return g;
}

// The lower triangle over the equations of full blocks of g.
struct Pattern {
  std::vector<int64_t> colStart{0}, row;
};
Pattern fullBlocks(const NodeGraph& g, const std::vector<int32_t>& equations) {
  std::vector<int64_t> first{0};
  for (int32_t e : equations) first.push_back(first.back() + e);
  Pattern p;
  for (size_t v = 0; v + 1 < g.start.size(); ++v) {
    for (int64_t col = first[v]; col < first[v + 1]; ++col) {
      for (int64_t q = g.start[v]; q < g.start[v + 1]; ++q) {
        const auto w = static_cast<size_t>(g.rows[static_cast<size_t>(q)]);
        for (int64_t r = first[w]; r < first[w + 1]; ++r)
          if (r >= col) p.row.push_back(r);
      }
      p.colStart.push_back(static_cast<int64_t>(p.row.size()));
    }
  }
  return p;
}

class Common {
 public:
  Common() {
    cholmod_l_start(&c);
    c.print = 0;
    c.error_handler = nullptr;
    c.nmethods = 1;
    c.method[0].ordering = CHOLMOD_NATURAL;
    c.postorder = 1;
    c.supernodal = CHOLMOD_SUPERNODAL;
    c.final_ll = 1;
  }
  ~Common() { cholmod_l_finish(&c); }
  Common(const Common&) = delete;
  Common& operator=(const Common&) = delete;
  cholmod_common c{};
};

std::vector<int64_t> arrayOf(const void* data, size_t size) {
  const auto* p = static_cast<const int64_t*>(data);
  return std::vector<int64_t>(p, p + size);
}

cholmod_sparse patternView(const Pattern& p) {
  cholmod_sparse a{};
  a.nrow = a.ncol = p.colStart.size() - 1;
  a.nzmax = std::max<size_t>(p.row.size(), 1);
  a.p = const_cast<int64_t*>(p.colStart.data());
  a.i = const_cast<int64_t*>(p.row.data());
  a.stype = -1;
  a.itype = CHOLMOD_LONG;
  a.xtype = CHOLMOD_PATTERN;
  a.dtype = CHOLMOD_DOUBLE;
  a.sorted = 1;
  a.packed = 1;
  return a;
}

// The two factors and counts, array for array; both factors freed.
void expectSameFactor(cholmod_factor* got, Common& ours, cholmod_factor* expected, Common& theirs) {
  ASSERT_NE(expected, nullptr);
  ASSERT_NE(got, nullptr);
  const size_t n = expected->n;
  EXPECT_EQ(got->n, expected->n);
  EXPECT_EQ(got->is_super, expected->is_super);
  EXPECT_EQ(got->is_ll, expected->is_ll);
  EXPECT_EQ(got->xtype, expected->xtype);
  EXPECT_EQ(got->ordering, expected->ordering);
  EXPECT_EQ(got->nsuper, expected->nsuper);
  EXPECT_EQ(got->ssize, expected->ssize);
  EXPECT_EQ(got->xsize, expected->xsize);
  EXPECT_EQ(got->maxcsize, expected->maxcsize);
  EXPECT_EQ(got->maxesize, expected->maxesize);
  EXPECT_EQ(got->minor, expected->minor);
  if (got->n == n) {
    EXPECT_EQ(arrayOf(got->Perm, n), arrayOf(expected->Perm, n));
    EXPECT_EQ(arrayOf(got->ColCount, n), arrayOf(expected->ColCount, n));
  }
  if (got->nsuper == expected->nsuper) {
    EXPECT_EQ(arrayOf(got->super, got->nsuper + 1), arrayOf(expected->super, expected->nsuper + 1));
    EXPECT_EQ(arrayOf(got->pi, got->nsuper + 1), arrayOf(expected->pi, expected->nsuper + 1));
    EXPECT_EQ(arrayOf(got->px, got->nsuper + 1), arrayOf(expected->px, expected->nsuper + 1));
  }
  if (got->ssize == expected->ssize) {
    EXPECT_EQ(arrayOf(got->s, got->ssize), arrayOf(expected->s, expected->ssize));
  }
  // The counts bit for bit: the factorisation's report and its estimates are made of them.
  EXPECT_EQ(std::bit_cast<uint64_t>(ours.c.fl), std::bit_cast<uint64_t>(theirs.c.fl));
  EXPECT_EQ(std::bit_cast<uint64_t>(ours.c.lnz), std::bit_cast<uint64_t>(theirs.c.lnz));
  EXPECT_EQ(ours.c.anz, theirs.c.anz);
  cholmod_l_free_factor(&expected, &theirs.c);
  cholmod_l_free_factor(&got, &ours.c);
}

// Both analyses of the full blocks of g in its own order, compared.
void expectSameAnalysis(const NodeGraph& g, const std::vector<int32_t>& equations, const std::string& what) {
  SCOPED_TRACE(what);
  const Pattern p = fullBlocks(g, equations);
  cholmod_sparse a = patternView(p);
  Common theirs, ours;
  cholmod_factor* expected = cholmod_l_analyze(&a, &theirs.c);
  expectSameFactor(analyseFullBlocks(g, equations, ours.c), ours, expected, theirs);
}

std::vector<int64_t> identity(size_t nodes) {
  std::vector<int64_t> order(nodes);
  std::iota(order.begin(), order.end(), 0);
  return order;
}

std::vector<int64_t> shuffled(size_t nodes, unsigned seed) {
  std::vector<int64_t> order = identity(nodes);
  std::mt19937 random(seed);
  std::shuffle(order.begin(), order.end(), random);
  return order;
}

// Nested dissection of the nodes, as the solver orders them.
std::vector<int64_t> dissected(const Edges& edges) {
  NodeOrderingTask task(lowerGraph(edges, identity(edges.size())));
  const std::vector<int64_t>& order = task.nodePermutation();
  return order.empty() ? identity(edges.size()) : order;
}

std::vector<int32_t> mixedEquations(size_t nodes, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<int32_t> equations(nodes);
  for (int32_t& e : equations) e = static_cast<int32_t>(1 + random() % 3);
  return equations;
}

struct Case {
  std::string name;
  Edges edges;
};

TEST(NodeSymbolicAnalysis, SameFactorAsTheAnalysisOfThePattern) {
  const std::vector<Case> cases = {
      {"single node", pathEdges(1)},
      {"path of 7", pathEdges(7)},
      {"quads 6x4", gridEdges(6, 4, 0)},
      {"quads 1x9", gridEdges(1, 9, 0)},
      {"hexa 4x3x2", gridEdges(4, 3, 2)},
      {"hexa 8x2x2", gridEdges(8, 2, 2)},
      {"hexa 5x5x5", gridEdges(5, 5, 5)},
      {"two pieces", interleaved(gridEdges(3, 2, 2), gridEdges(5, 3, 0))},
      {"isolated nodes", interleaved(pathEdges(5), interleaved(pathEdges(1), pathEdges(1)))},
  };
  for (const Case& c : cases) {
    const size_t nodes = c.edges.size();
    const std::vector<std::pair<std::string, std::vector<int64_t>>> orders = {
        {"own order", identity(nodes)}, {"shuffled", shuffled(nodes, 7)}, {"dissected", dissected(c.edges)}};
    for (const auto& [orderName, order] : orders) {
      const NodeGraph g = lowerGraph(c.edges, order);
      for (int32_t each : {1, 2, 3, 6})
        expectSameAnalysis(g, std::vector<int32_t>(nodes, each), c.name + ", " + orderName + ", " + std::to_string(each));
      expectSameAnalysis(g, mixedEquations(nodes, 11), c.name + ", " + orderName + ", mixed");
    }
  }
}

// Large enough for relaxed amalgamation to merge supernodes with zeros, and for fixed DOFs to leave
// nodes of fewer equations among the others.
TEST(NodeSymbolicAnalysis, SameFactorOnALargerMeshWithFixedDofs) {
  const Edges edges = gridEdges(12, 6, 6);
  const NodeGraph g = lowerGraph(edges, dissected(edges));
  std::vector<int32_t> equations(edges.size(), 3);
  for (size_t v = 0; v < equations.size(); v += 13) equations[v] = 1 + static_cast<int32_t>(v % 2);
  expectSameAnalysis(g, equations, "hexa 12x6x6, some DOFs fixed");
}

// CHOLMOD's analysis of the full blocks of g with the node ordering nodePerm expanded to the
// equations.
cholmod_factor* analysedByCholmod(const NodeGraph& g, const std::vector<int32_t>& equations,
                                  const std::vector<int64_t>& nodePerm, Common& theirs) {
  std::vector<int64_t> first{0};
  for (int32_t e : equations) first.push_back(first.back() + e);
  std::vector<int64_t> ordering;
  for (int64_t v : nodePerm)
    for (int64_t eq = first[static_cast<size_t>(v)]; eq < first[static_cast<size_t>(v) + 1]; ++eq) ordering.push_back(eq);
  const Pattern p = fullBlocks(g, equations);
  cholmod_sparse a = patternView(p);
  theirs.c.method[0].ordering = CHOLMOD_GIVEN;
  return cholmod_l_analyze_p(&a, ordering.data(), nullptr, 0, &theirs.c);
}

// With the node ordering given, against CHOLMOD's analysis with that ordering expanded to the
// equations: the permutation in the matrix's own numbering.
TEST(NodeSymbolicAnalysis, SameFactorWithTheNodeOrderingGiven) {
  const std::vector<Case> cases = {
      {"single node", pathEdges(1)},
      {"quads 6x4", gridEdges(6, 4, 0)},
      {"hexa 6x3x3", gridEdges(6, 3, 3)},
      {"two pieces", interleaved(gridEdges(3, 2, 2), pathEdges(4))},
  };
  for (const Case& c : cases) {
    const size_t nodes = c.edges.size();
    const NodeGraph g = lowerGraph(c.edges, identity(nodes));
    for (const std::vector<int32_t>& equations :
         {std::vector<int32_t>(nodes, 3), std::vector<int32_t>(nodes, 2), mixedEquations(nodes, 5)}) {
      for (const std::vector<int64_t>& nodePerm : {dissected(c.edges), shuffled(nodes, 3)}) {
        SCOPED_TRACE(c.name + ", " + std::to_string(equations.front()) + " equations first");
        Common theirs, ours;
        cholmod_factor* expected = analysedByCholmod(g, equations, nodePerm, theirs);
        expectSameFactor(analyseFullBlocksOrdered(g, equations, nodePerm, ours.c), ours, expected, theirs);
      }
    }
  }
  // An ordering that is no permutation of the nodes is declined.
  Common common;
  const NodeGraph g = lowerGraph(pathEdges(3), identity(3));
  EXPECT_EQ(analyseFullBlocksOrdered(g, {1, 1, 1}, {0, 0, 2}, common.c), nullptr);
  EXPECT_EQ(analyseFullBlocksOrdered(g, {1, 1, 1}, {0, 1}, common.c), nullptr);
  EXPECT_EQ(analyseFullBlocksOrdered(g, {1, 1, 1}, {0, 1, 3}, common.c), nullptr);
}

// The full adjacency of edges (each node's neighbours ascending, itself left out).
NodeAdjacency adjacencyOf(const Edges& edges) {
  NodeAdjacency a;
  a.start.push_back(0);
  for (size_t v = 0; v < edges.size(); ++v) {
    for (int64_t w : edges[v])
      if (w != static_cast<int64_t>(v)) a.neighbours.push_back(static_cast<int32_t>(w));
    a.start.push_back(static_cast<int32_t>(a.neighbours.size()));
  }
  return a;
}

// A loop whose parts (many and small: `least` is not heeded but for one index) run on `threads`
// threads at once, each thread taking the next part left.
PartsLoop threadLoop(int threads) {
  return [threads](int64_t count, int64_t, const std::function<void(int64_t, int64_t)>& part) {
    const int64_t size = std::max<int64_t>(1, count / (7 * threads));
    std::atomic<int64_t> next{0};
    auto take = [&] {
      for (int64_t first; (first = next.fetch_add(size)) < count;) part(first, std::min(count, first + size));
    };
    std::vector<std::thread> team;
    for (int t = 1; t < threads; ++t) team.emplace_back(take);
    take();
    for (std::thread& t : team) t.join();
  };
}

// The renumbered graph made from the adjacency, the work on parts (the rows of the supernodes
// found in subtrees and above them) on one thread or several: CHOLMOD's factor and counts.
TEST(NodeSymbolicAnalysis, SameFactorFromTheAdjacencyOnAnyNumberOfThreads) {
  const std::vector<Case> cases = {
      {"hexa 12x6x6", gridEdges(12, 6, 6)},
      {"hexa 24x10x10", gridEdges(24, 10, 10)},
      {"quads 40x25", gridEdges(40, 25, 0)},
      {"two pieces", interleaved(gridEdges(6, 5, 4), gridEdges(20, 9, 0))},
      {"isolated nodes", interleaved(pathEdges(9), interleaved(pathEdges(1), pathEdges(1)))},
      {"single node", pathEdges(1)},
  };
  for (const Case& c : cases) {
    const size_t nodes = c.edges.size();
    const NodeGraph g = lowerGraph(c.edges, identity(nodes));
    const NodeAdjacency adjacency = adjacencyOf(c.edges);
    for (const std::vector<int64_t>& nodePerm : {dissected(c.edges), shuffled(nodes, 5)}) {
      for (const std::vector<int32_t>& equations : {std::vector<int32_t>(nodes, 3), mixedEquations(nodes, 9)}) {
        for (const int threads : {1, 2, 3, 8}) {
          SCOPED_TRACE(c.name + ", " + std::to_string(equations.front()) + " equations first, " +
                       std::to_string(threads) + " threads");
          Common theirs, shared;
          cholmod_factor* expected = analysedByCholmod(g, equations, nodePerm, theirs);
          cholmod_factor* got =
              analyseFullBlocksOrdered(g, equations, nodePerm, shared.c, &adjacency, threadLoop(threads));
          expectSameFactor(got, shared, expected, theirs);
        }
      }
    }
  }
}

// Where g is not the graph of its adjacency taken once each way (an edge in both its columns, a
// node without its own entry or with it twice), the analysis is what g alone gives: declined.
TEST(NodeSymbolicAnalysis, AdjacencyOfAnotherFormDeclinedAsWithout) {
  const Edges edges = gridEdges(3, 2, 0);
  const NodeAdjacency adjacency = adjacencyOf(edges);
  const NodeGraph good = lowerGraph(edges, identity(edges.size()));
  // Node 0's column: 0 1 4 5 (its neighbours in the 4 x 3 grid of nodes).
  NodeGraph bothWays = good;  // edge 0-1 again in node 1's column, above the diagonal
  bothWays.rows.insert(bothWays.rows.begin() + bothWays.start[1], 0);
  for (size_t v = 1; v < bothWays.start.size(); ++v) ++bothWays.start[v];
  NodeGraph twiceOwn = good;  // node 0 twice in its own column, edge 0-5 left out
  twiceOwn.rows[static_cast<size_t>(good.start[1]) - 1] = 0;
  std::sort(twiceOwn.rows.begin(), twiceOwn.rows.begin() + good.start[1]);
  const std::vector<int32_t> equations(edges.size(), 2);
  const std::vector<int64_t> order = shuffled(edges.size(), 3);
  for (const auto& [name, g] : {std::pair{"edge both ways", bothWays}, std::pair{"own node twice", twiceOwn}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(g.rows.size(), name == std::string("edge both ways") ? good.rows.size() + 1 : good.rows.size());
    Common alone, shared;
    EXPECT_EQ(analyseFullBlocksOrdered(g, equations, order, alone.c), nullptr);
    EXPECT_EQ(analyseFullBlocksOrdered(g, equations, order, shared.c, &adjacency, threadLoop(3)), nullptr);
  }
  Common alone, shared;
  expectSameFactor(analyseFullBlocksOrdered(good, equations, order, shared.c, &adjacency, threadLoop(3)), shared,
                   analyseFullBlocksOrdered(good, equations, order, alone.c), alone);
}

TEST(NodeSymbolicAnalysis, DeclinesWhatIsNotAFullBlockGraph) {
  Common common;
  const NodeGraph good = lowerGraph(pathEdges(3), identity(3));
  const std::vector<int32_t> three(3, 3);
  cholmod_factor* f = analyseFullBlocks(good, three, common.c);
  ASSERT_NE(f, nullptr);
  cholmod_l_free_factor(&f, &common.c);

  NodeGraph noDiagonal;  // node 1 without its own block
  noDiagonal.start = {0, 2, 3, 4};
  noDiagonal.rows = {0, 1, 2, 2};
  NodeGraph unsorted;
  unsorted.start = {0, 3, 4, 5};
  unsorted.rows = {0, 2, 1, 1, 2};
  NodeGraph upper;  // a row above its column
  upper.start = {0, 1, 3, 4};
  upper.rows = {0, 1, 0, 2};
  NodeGraph outside;
  outside.start = {0, 2, 3, 4};
  outside.rows = {0, 3, 1, 2};
  const std::vector<std::pair<std::string, std::pair<NodeGraph, std::vector<int32_t>>>> bad = {
      {"no diagonal", {noDiagonal, three}},
      {"unsorted", {unsorted, three}},
      {"upper entry", {upper, three}},
      {"row outside", {outside, three}},
      {"node without equations", {good, {3, 0, 3}}},
      {"counts of another graph", {good, {3, 3}}},
      {"empty graph", {NodeGraph{}, {}}},
  };
  for (const auto& [name, input] : bad) {
    SCOPED_TRACE(name);
    EXPECT_EQ(analyseFullBlocks(input.first, input.second, common.c), nullptr);
  }
}

}  // namespace
}  // namespace pcglss
