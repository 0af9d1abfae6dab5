// The nested dissection of a node graph in pieces: a permutation for every graph, however
// awkward; the same permutation from one call to the next, on one thread or several, and beside
// other orderings at the same time; and fill close to one dissection of the whole graph.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "libs/pcglss/cholmod_direct.h"
#include "libs/pcglss/cholmod_view.h"
#include "libs/pcglss/node_dissection.h"

extern "C" {
#include <suitesparse/cholmod.h>
}

namespace pcglss {
namespace {

using Edges = std::vector<std::pair<int64_t, int64_t>>;

// The lower triangle by columns with every node on its own diagonal, rows ascending.
NodeGraph graphOf(int64_t nodes, const Edges& edges) {
  std::vector<std::set<int64_t>> below(static_cast<size_t>(nodes));
  for (int64_t v = 0; v < nodes; ++v) below[static_cast<size_t>(v)].insert(v);
  for (auto [a, b] : edges) below[static_cast<size_t>(std::min(a, b))].insert(std::max(a, b));
  NodeGraph g;
  g.start.push_back(0);
  for (const std::set<int64_t>& column : below) {
    g.rows.insert(g.rows.end(), column.begin(), column.end());
    g.start.push_back(static_cast<int64_t>(g.rows.size()));
  }
  return g;
}

// The nodes of an nx x ny x nz grid (nz = 1: a plane) coupled to their 27 (9) neighbours.
NodeGraph gridGraph(int64_t nx, int64_t ny, int64_t nz) {
  Edges edges;
  const auto id = [&](int64_t i, int64_t j, int64_t k) { return (k * ny + j) * nx + i; };
  for (int64_t k = 0; k < nz; ++k)
    for (int64_t j = 0; j < ny; ++j)
      for (int64_t i = 0; i < nx; ++i)
        for (int64_t dk = 0; dk <= 1; ++dk)
          for (int64_t dj = -1; dj <= 1; ++dj)
            for (int64_t di = -1; di <= 1; ++di) {
              const int64_t i2 = i + di, j2 = j + dj, k2 = k + dk;
              if ((dk == 0 && (dj < 0 || (dj == 0 && di <= 0))) || i2 < 0 || j2 < 0 || i2 >= nx || j2 >= ny || k2 >= nz)
                continue;
              edges.emplace_back(id(i, j, k), id(i2, j2, k2));
            }
  return graphOf(nx * ny * nz, edges);
}

NodeGraph pathGraph(int64_t nodes) {
  Edges edges;
  for (int64_t v = 0; v + 1 < nodes; ++v) edges.emplace_back(v, v + 1);
  return graphOf(nodes, edges);
}

NodeGraph cliqueGraph(int64_t nodes) {
  Edges edges;
  for (int64_t a = 0; a < nodes; ++a)
    for (int64_t b = a + 1; b < nodes; ++b) edges.emplace_back(a, b);
  return graphOf(nodes, edges);
}

// Two grids side by side, nodes interleaved, and a few nodes coupled to nothing.
NodeGraph disconnectedGraph() {
  const NodeGraph grid = gridGraph(30, 30, 3);
  const int64_t n = static_cast<int64_t>(grid.start.size()) - 1;
  Edges edges;
  for (int64_t c = 0; c < n; ++c) {
    for (int64_t p = grid.start[static_cast<size_t>(c)]; p < grid.start[static_cast<size_t>(c) + 1]; ++p) {
      const int64_t r = grid.rows[static_cast<size_t>(p)];
      if (r == c) continue;
      edges.emplace_back(2 * c, 2 * r);
      edges.emplace_back(2 * c + 1, 2 * r + 1);
    }
  }
  return graphOf(2 * n + 5, edges);
}

bool isPermutation(const std::vector<int64_t>& perm, size_t nodes) {
  if (perm.size() != nodes) return false;
  std::vector<char> seen(nodes, 0);
  for (int64_t v : perm) {
    if (v < 0 || static_cast<size_t>(v) >= nodes || seen[static_cast<size_t>(v)]) return false;
    seen[static_cast<size_t>(v)] = 1;
  }
  return true;
}

// The pieces taken by `threads` threads at once.
std::vector<int64_t> onThreads(const NodeGraph& g, int threads) {
  NodeDissection d(g);
  std::vector<std::thread> others;
  for (int t = 1; t < threads; ++t) others.emplace_back([&] { d.work(); });
  d.work();
  for (std::thread& t : others) t.join();
  return d.permutation();
}

size_t nodesOf(const NodeGraph& g) { return g.start.empty() ? 0 : g.start.size() - 1; }

struct Named {
  std::string name;
  NodeGraph graph;
};

std::vector<Named> awkwardGraphs() {
  NodeGraph none;
  none.start = {0};
  NodeGraph oneWithoutDiagonal;
  oneWithoutDiagonal.start = {0, 0};
  return {
      {"no nodes", none},
      {"one node", graphOf(1, {})},
      {"one node, no diagonal", oneWithoutDiagonal},
      {"two nodes coupled", graphOf(2, {{0, 1}})},
      {"nodes coupled to nothing", graphOf(kDissectionMinSplit + 10, {})},
      {"a path, split to the last level", pathGraph(8 * kDissectionMinSplit + 1)},
      {"a dense clique", cliqueGraph(120)},
      {"a small clique", cliqueGraph(8)},
      {"a small 3-D grid", gridGraph(4, 4, 4)},
      {"a 2-D grid", gridGraph(70, 70, 1)},
      {"a 3-D grid", gridGraph(22, 22, 22)},
      {"two grids and lone nodes", disconnectedGraph()},
  };
}

TEST(NodeDissection, APermutationForEveryGraphTheSameOnAnyNumberOfThreads) {
  for (const Named& c : awkwardGraphs()) {
    SCOPED_TRACE(c.name);
    const std::vector<int64_t> lone = nodeDissectionOrdering(c.graph);
    ASSERT_TRUE(isPermutation(lone, nodesOf(c.graph)));
    EXPECT_EQ(nodeDissectionOrdering(c.graph), lone) << "a second call";
    for (int threads : {2, 3, 8}) EXPECT_EQ(onThreads(c.graph, threads), lone) << threads << " threads";
  }
}

TEST(NodeDissection, EntriesTwiceOverOrAboveTheDiagonalAreTheSameGraph) {
  const NodeGraph tidy = gridGraph(40, 40, 1);
  NodeGraph untidy;
  untidy.start.push_back(0);
  for (size_t c = 0; c + 1 < tidy.start.size(); ++c) {
    for (int64_t p = tidy.start[c]; p < tidy.start[c + 1]; ++p) {
      const int64_t r = tidy.rows[static_cast<size_t>(p)];
      untidy.rows.push_back(r);
      if (r % 5 == 0) untidy.rows.push_back(r);
    }
    untidy.start.push_back(static_cast<int64_t>(untidy.rows.size()));
  }
  // Edge (c, r) written in column r instead: move every third off-diagonal entry above.
  NodeGraph above = graphOf(static_cast<int64_t>(nodesOf(tidy)), {});
  Edges edges;
  for (size_t c = 0; c + 1 < tidy.start.size(); ++c)
    for (int64_t p = tidy.start[c]; p < tidy.start[c + 1]; ++p)
      if (tidy.rows[static_cast<size_t>(p)] != static_cast<int64_t>(c)) edges.emplace_back(c, tidy.rows[static_cast<size_t>(p)]);
  std::vector<std::vector<int64_t>> columns(nodesOf(tidy));
  for (size_t e = 0; e < edges.size(); ++e) {
    auto [c, r] = edges[e];
    if (e % 3 == 0) std::swap(c, r);
    columns[static_cast<size_t>(c)].push_back(r);
  }
  above.start = {0};
  above.rows.clear();
  for (size_t c = 0; c < columns.size(); ++c) {
    above.rows.push_back(static_cast<int64_t>(c));
    std::sort(columns[c].begin(), columns[c].end());
    above.rows.insert(above.rows.end(), columns[c].begin(), columns[c].end());
    above.start.push_back(static_cast<int64_t>(above.rows.size()));
  }
  const std::vector<int64_t> expected = nodeDissectionOrdering(tidy);
  EXPECT_EQ(nodeDissectionOrdering(untidy), expected);
  EXPECT_EQ(nodeDissectionOrdering(above), expected);
}

// A graph that names a node it does not have, or whose columns run backwards, gets no ordering
// (the factorisation then takes CHOLMOD's own) rather than a write out of bounds.
TEST(NodeDissection, MalformedGraphGetsNone) {
  NodeGraph outside = pathGraph(50);
  outside.rows[7] = 50;
  NodeGraph negative = pathGraph(50);
  negative.rows[7] = -1;
  NodeGraph backwards = pathGraph(50);
  std::swap(backwards.start[10], backwards.start[11]);
  NodeGraph shortened = pathGraph(50);
  shortened.rows.pop_back();
  for (const NodeGraph* g : {&outside, &negative, &backwards, &shortened}) {
    EXPECT_TRUE(nodeDissectionOrdering(*g).empty());
    EXPECT_TRUE(onThreads(*g, 3).empty());
  }
}

// Orderings of different graphs at the same time, each with threads of its own, give what each
// gives alone: no random numbers are shared.
TEST(NodeDissection, SeveralOrderingsAtOnceEachAsAlone) {
  const std::vector<NodeGraph> graphs = {gridGraph(22, 22, 22), gridGraph(90, 90, 1), disconnectedGraph(),
                                         gridGraph(40, 12, 12)};
  std::vector<std::vector<int64_t>> alone;
  for (const NodeGraph& g : graphs) alone.push_back(nodeDissectionOrdering(g));
  for (int round = 0; round < 3; ++round) {
    std::vector<std::vector<int64_t>> together(graphs.size());
    std::vector<std::thread> threads;
    for (size_t k = 0; k < graphs.size(); ++k)
      threads.emplace_back([&, k] { together[k] = onThreads(graphs[k], 1 + static_cast<int>(k % 3)); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(together, alone) << "round " << round;
  }
}

// The task's ordering, with threads lent to it or without, is the one computed on the spot.
TEST(NodeDissection, OrderingTaskWithLentThreadsAsOnTheSpot) {
  const NodeGraph g = gridGraph(40, 12, 12);
  const std::vector<int64_t> expected = nodeDissectionOrdering(g);
  for (int lent : {0, 1, 5}) {
    SCOPED_TRACE(lent);
    NodeOrderingTask task(g, {}, lent + 2);
    task.lendThreads(lent);
    EXPECT_EQ(task.nodePermutation(), expected);
  }
}

// Threads lent in two steps (at the start of the element read and after it) count together: no
// more than there can be pieces beside the task's own (five for this graph: six pieces at once),
// the ordering is still the one computed on the spot, and once it is done the task keeps no
// thread busy.
TEST(NodeDissection, ThreadsLentInTwoStepsCountTogether) {
  const NodeGraph g = gridGraph(40, 12, 12);
  const std::vector<int64_t> expected = nodeDissectionOrdering(g);
  struct Case {
    int first, second;  // asked for
    int lentFirst, lentSecond;
  };
  for (const Case c : {Case{3, 6, 3, 2}, Case{0, 2, 0, 2}, Case{7, 1, 5, 0}, Case{-1, 0, 0, 0}}) {
    SCOPED_TRACE(c.first);
    NodeOrderingTask task(g, {}, 8);
    EXPECT_EQ(task.lendThreads(c.first), c.lentFirst);
    EXPECT_LE(task.threadsAtWork(), 1 + c.lentFirst);
    EXPECT_EQ(task.lendThreads(c.second), c.lentSecond);
    EXPECT_EQ(task.nodePermutation(), expected);
    EXPECT_EQ(task.threadsAtWork(), 0);
  }
}

// METIS sets SIGTERM and SIGABRT handlers of its own in every call. The process's handlers stay
// the program's all through orderings on several threads, and a stop signal that comes while
// they run reaches the program's handler, on whatever thread it lands.
std::atomic<int> stopsHandled{0};
void countStop(int) { stopsHandled.fetch_add(1); }

TEST(NodeDissection, ProcessSignalHandlersStayTheProgramsOwn) {
  struct sigaction own {};
  own.sa_handler = countStop;
  sigemptyset(&own.sa_mask);
  own.sa_flags = SA_RESTART;
  struct sigaction before[2] {};
  const int signals[2] = {SIGTERM, SIGABRT};
  for (int k = 0; k < 2; ++k) ASSERT_EQ(sigaction(signals[k], &own, &before[k]), 0);
  stopsHandled = 0;
  std::atomic<bool> done{false};
  int foreign = 0, sent = 0;
  std::thread watcher([&] {
    while (!done) {
      for (int sig : signals) {
        struct sigaction now {};
        sigaction(sig, nullptr, &now);
        if (now.sa_handler != countStop) ++foreign;
      }
      if (sent < 200) {
        kill(getpid(), SIGTERM);
        ++sent;
      }
      usleep(500);
    }
  });
  const std::vector<NodeGraph> graphs = {gridGraph(40, 12, 12), gridGraph(22, 22, 22)};
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> threads;
    std::vector<std::vector<int64_t>> perms(graphs.size());
    for (size_t k = 0; k < graphs.size(); ++k) threads.emplace_back([&, k] { perms[k] = onThreads(graphs[k], 3); });
    for (std::thread& t : threads) t.join();
    for (size_t k = 0; k < graphs.size(); ++k) EXPECT_TRUE(isPermutation(perms[k], nodesOf(graphs[k])));
  }
  done = true;
  watcher.join();
  for (int k = 0; k < 2; ++k) sigaction(signals[k], &before[k], nullptr);
  EXPECT_EQ(foreign, 0) << "times a handler other than the program's was found";
  // Signals sent while one is pending are one.
  EXPECT_GT(stopsHandled.load(), 0);
  EXPECT_LE(stopsHandled.load(), sent);
}

// Entries of the Cholesky factor of the graph's pattern in the order perm.
double factorEntries(const NodeGraph& g, std::vector<int64_t> perm) {
  cholmod_common c{};
  cholmod_l_start(&c);
  cholmod_sparse a = lowerTriangleView(nodesOf(g), g.start.data(), g.rows.data(), g.rows.size(), nullptr);
  c.nmethods = 1;
  c.method[0].ordering = CHOLMOD_GIVEN;
  c.postorder = 1;
  c.supernodal = CHOLMOD_SIMPLICIAL;
  cholmod_factor* f = cholmod_l_analyze_p(&a, perm.data(), nullptr, 0, &c);
  EXPECT_NE(f, nullptr);
  const double entries = c.lnz;
  if (f != nullptr) cholmod_l_free_factor(&f, &c);
  cholmod_l_finish(&c);
  return entries;
}

// Splitting the graph into pieces costs little fill against one dissection of the whole graph.
TEST(NodeDissection, FillCloseToOneDissectionOfTheWholeGraph) {
  for (const NodeGraph& g : {gridGraph(24, 24, 24), gridGraph(100, 12, 12), gridGraph(150, 150, 1)}) {
    cholmod_common c{};
    cholmod_l_start(&c);
    cholmod_sparse a = lowerTriangleView(nodesOf(g), g.start.data(), g.rows.data(), g.rows.size(), nullptr);
    std::vector<int64_t> whole(nodesOf(g));
    ASSERT_TRUE(cholmod_l_metis(&a, nullptr, 0, 0, whole.data(), &c));
    cholmod_l_finish(&c);
    const double pieces = factorEntries(g, nodeDissectionOrdering(g));
    const double reference = factorEntries(g, whole);
    EXPECT_LT(pieces, 1.05 * reference) << nodesOf(g) << " nodes";
    // And far below no ordering at all.
    std::vector<int64_t> natural(nodesOf(g));
    for (size_t k = 0; k < natural.size(); ++k) natural[k] = static_cast<int64_t>(k);
    EXPECT_LT(pieces, 0.8 * factorEntries(g, natural));
  }
}

// A graph whose every node is coupled to every other keeps its own order (every order fills it
// alike; METIS is not needed for it); one edge less, and METIS orders it.
TEST(NodeDissection, AGraphWhoseEveryNodeIsCoupledToEveryOtherKeepsItsOwnOrder) {
  Edges allButOne;
  for (int64_t a = 0; a < 8; ++a) {
    for (int64_t b = a + 1; b < 8; ++b) {
      if (a != 2 || b != 5) allButOne.emplace_back(a, b);
    }
  }
  struct Case {
    std::string name;
    NodeGraph graph;
    bool own;
  };
  const std::vector<Case> cases = {
      {"eight nodes", cliqueGraph(8), true},
      {"120 nodes", cliqueGraph(120), true},
      {"one node", graphOf(1, {}), true},
      {"eight nodes, one edge missing", graphOf(8, allButOne), false},
      {"a small 3-D grid", gridGraph(2, 2, 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(everyNodeCoupledToEveryOther(c.graph), c.own);
    const std::vector<int64_t> order = nodeDissectionOrdering(c.graph);
    ASSERT_TRUE(isPermutation(order, nodesOf(c.graph)));
    std::vector<int64_t> own(nodesOf(c.graph));
    for (size_t k = 0; k < own.size(); ++k) own[k] = static_cast<int64_t>(k);
    if (c.own) {
      EXPECT_EQ(order, own);
    }
  }
}

}  // namespace
}  // namespace pcglss
