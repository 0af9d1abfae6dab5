// The node ordering and the symbolic analysis computed before the matrix's values: the ordering
// taken only where the matrix's node graph is the one the structure gave, the analysis only where
// the matrix's pattern is the full blocks of that graph, and then the factorisation is the one it
// computes on its own.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "libs/pcglss/cholmod_direct.h"
#include "libs/pcglss/node_dissection.h"
#include "libs/pcglss/problem.h"

namespace pcglss {
namespace {

constexpr int32_t kDofPerNode = 2;

// A grid of nx x ny four-node elements with two DOFs a node; the nodes of the left edge are fixed
// altogether, the bottom right node in its first DOF only. `extraNodes` nodes belong to no element
// and are not fixed. Element matrices are diagonally dominant with non-zero couplings, except that
// `hollow` leaves the block between the diagonal nodes of the last element empty and `holed` one
// entry of it.
struct GridModel {
  int32_t nx = 6, ny = 4;
  int32_t extraNodes = 0;
  bool hollow = false;
  bool holed = false;
};

struct Assembled {
  NodeBlockMatrix structure;
  DofMap map;
  ReducedSystem system;
  std::vector<int32_t> nodeOfEquation;
  NodeGraph structureGraph;
  int32_t nodes = 0;
};

Assembled assemble(const GridModel& g) {
  const int32_t nodes = (g.nx + 1) * (g.ny + 1) + g.extraNodes;
  const auto node = [&](int32_t i, int32_t j) { return j * (g.nx + 1) + i; };
  ElementNodeTable table;
  table.start.push_back(0);
  std::vector<std::vector<int32_t>> elementNodes;
  for (int32_t j = 0; j < g.ny; ++j) {
    for (int32_t i = 0; i < g.nx; ++i) {
      elementNodes.push_back({node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)});
      table.node.insert(table.node.end(), elementNodes.back().begin(), elementNodes.back().end());
      table.start.push_back(static_cast<int64_t>(table.node.size()));
    }
  }
  const size_t dofs = static_cast<size_t>(nodes) * kDofPerNode;
  Assembled out;
  out.nodes = nodes;
  DofMap& map = out.map;
  map.inElement.assign(dofs, 0);
  map.fixed.assign(dofs, 0);
  map.fixedValue.assign(dofs, 0.0);
  for (int32_t j = 0; j <= g.ny; ++j)
    for (int32_t k = 0; k < kDofPerNode; ++k) map.fixed[static_cast<size_t>(node(0, j) * kDofPerNode + k)] = 1;
  map.fixed[static_cast<size_t>(node(g.nx, 0) * kDofPerNode)] = 1;
  const MemoryBudget budget(1e9);
  out.structure = NodeBlockMatrix(table, nodes, kDofPerNode, budget);
  // Known before the values: the structure and the fixed DOFs.
  out.structureGraph = nodeGraphOfStructure(out.structure, map.fixed);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> coupling(0.1, 1.0);
  NodeBlockMatrix values(table, nodes, kDofPerNode, budget);
  for (size_t e = 0; e < elementNodes.size(); ++e) {
    std::vector<int32_t> list;
    for (int32_t v : elementNodes[e])
      for (int32_t k = 0; k < kDofPerNode; ++k) list.push_back(v * kDofPerNode + k + 1);
    const auto order = static_cast<int32_t>(list.size());
    std::vector<double> packed;
    for (int32_t r = 0; r < order; ++r) {
      for (int32_t c = 0; c <= r; ++c) {
        const bool lastBlock = e + 1 == elementNodes.size() && r / kDofPerNode == 2 && c / kDofPerNode == 0;
        const bool empty = lastBlock && (g.hollow || (g.holed && r % kDofPerNode == 1 && c % kDofPerNode == 0));
        packed.push_back(r == c ? 2.0 * order : (empty ? 0.0 : -coupling(random)));
      }
    }
    for (int32_t gdof : list) map.inElement[static_cast<size_t>(gdof - 1)] = 1;
    values.addElement(list.data(), order, packed.data());
  }
  for (size_t gdof = 0; gdof < dofs; ++gdof) {
    map.equationOfDof.push_back(-1);
    if (map.inElement[gdof] && !map.fixed[gdof]) {
      map.equationOfDof.back() = static_cast<int32_t>(map.dofOfEquation.size());
      map.dofOfEquation.push_back(static_cast<int32_t>(gdof));
    }
  }
  out.system = reduceToEquations(std::move(values), map, budget);
  for (int32_t gdof : map.dofOfEquation) out.nodeOfEquation.push_back(gdof / kDofPerNode);
  return out;
}

struct Solved {
  FactorReport report;
  std::vector<uint64_t> bits;
};

Solved factorAndSolve(const Assembled& a, NodeOrderingTask* early, bool indefinite = false) {
  Solved s;
  // Each factorisation makes (or takes from the task) its own ordering and analysis.
  forgetKeptAnalysis();
  CholmodDirect direct;
  direct.factorize(a.system.matrix, indefinite, 0.0, MemoryBudget(1e9), s.report, a.nodeOfEquation, early);
  std::vector<double> x(static_cast<size_t>(a.system.matrix.n));
  for (size_t k = 0; k < x.size(); ++k) x[k] = 1.0 + static_cast<double>(k % 7);
  direct.solve(x);
  for (double v : x) s.bits.push_back(std::bit_cast<uint64_t>(v));
  return s;
}

// The equations of the structure's nodes: their DOFs not fixed.
std::vector<int32_t> equationsOf(const Assembled& a) {
  std::vector<int32_t> count;
  for (int32_t v = 0; v < a.nodes; ++v) {
    int32_t free = 0;
    for (int32_t k = 0; k < kDofPerNode; ++k) free += a.map.fixed[static_cast<size_t>(v * kDofPerNode + k)] ? 0 : 1;
    if (free > 0) count.push_back(free);
  }
  return count;
}

TEST(EarlyNodeOrdering, TakenOnlyForTheMatrixGraphAndSameFactorAsWithout) {
  struct Case {
    std::string name;
    GridModel model;
    bool sameGraph;
    bool samePattern;
  };
  const std::vector<Case> cases = {
      {"every block filled, fixed nodes left out", {}, true, true},
      {"a grid with many supernodes", {.nx = 40, .ny = 30}, true, true},
      {"an element leaves a block of the structure empty", {.hollow = true}, false, false},
      {"an element leaves one entry of a block empty", {.holed = true}, true, false},
      {"a node in no element is not fixed", {.extraNodes = 1}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Assembled a = assemble(c.model);
    const NodeGraph matrixGraph = nodeGraphOf(a.system.matrix, a.nodeOfEquation);
    EXPECT_EQ(a.structureGraph == matrixGraph, c.sameGraph);
    EXPECT_EQ(equationsOfStructureNodes(a.structure, a.map.fixed), equationsOf(a));
    for (const bool indefinite : {false, true}) {
      SCOPED_TRACE(indefinite ? "LDL'" : "LL'");
      const Solved serial = factorAndSolve(a, nullptr, indefinite);
      NodeOrderingTask orderingOnly(a.structureGraph);
      EXPECT_FALSE(orderingOnly.analysed());
      NodeOrderingTask withAnalysis(a.structureGraph, equationsOf(a));
      EXPECT_TRUE(withAnalysis.analysed());
      const Solved ordered = factorAndSolve(a, &orderingOnly, indefinite);
      const Solved analysed = factorAndSolve(a, &withAnalysis, indefinite);
      EXPECT_FALSE(serial.report.orderingEarly);
      for (const Solved* early : {&ordered, &analysed}) {
        EXPECT_EQ(early->report.orderingEarly, c.sameGraph);
        EXPECT_EQ(early->report.ordering, serial.report.ordering);
        EXPECT_EQ(early->report.method, serial.report.method);
        EXPECT_EQ(early->report.factorEntries, serial.report.factorEntries);
        EXPECT_EQ(early->report.flops, serial.report.flops);
        EXPECT_EQ(early->bits, serial.bits);
      }
      EXPECT_FALSE(ordered.report.analysisEarly);
      // The analysis is of LL' only.
      EXPECT_EQ(analysed.report.analysisEarly, c.samePattern && !indefinite);
      // A task whose ordering or analysis the factorisation took has let its graph and ordering
      // go before the factor's values came; one it did not use keeps them.
      for (NodeOrderingTask* task : {&orderingOnly, &withAnalysis}) {
        EXPECT_EQ(task->graph().start.empty(), c.sameGraph);
        EXPECT_EQ(task->threadsAtWork(), 0);
      }
    }
  }
}

// A graph large enough to be split: the analysis beside the read is made from the adjacency the
// split kept and shared with the threads lent to the ordering (and the caller that waits for it);
// the factor and the solution are the ones computed without a task, however many threads came.
TEST(EarlyNodeOrdering, AnalysisOfASplitGraphSharedWithLentThreadsSameFactor) {
  const Assembled a = assemble({.nx = 70, .ny = 40});
  ASSERT_GE(static_cast<int64_t>(a.structureGraph.start.size()) - 1, kDissectionMinSplit);
  const Solved serial = factorAndSolve(a, nullptr);
  for (const int lent : {0, 1, 3, 7}) {
    SCOPED_TRACE(lent);
    NodeOrderingTask task(a.structureGraph, equationsOf(a), lent + 2);
    task.lendThreads(lent);
    const Solved early = factorAndSolve(a, &task);
    EXPECT_TRUE(early.report.analysisEarly);
    EXPECT_TRUE(early.report.analysisOnNodes);
    EXPECT_EQ(early.report.factorEntries, serial.report.factorEntries);
    EXPECT_EQ(early.report.flops, serial.report.flops);
    EXPECT_EQ(early.bits, serial.bits);
    EXPECT_EQ(task.threadsAtWork(), 0);
  }
}

// The structure's graph leaves out the nodes whose every DOF is fixed, keeps those with one free DOF
// and numbers the rest in node order.
TEST(EarlyNodeOrdering, StructureGraphOfFixedNodes) {
  // Two elements of two nodes: 0-1 and 1-2; node 0 fixed altogether, node 2 in one DOF.
  ElementNodeTable table{{0, 2, 4}, {0, 1, 1, 2}};
  const NodeBlockMatrix structure(table, 3, kDofPerNode, MemoryBudget(1e9));
  const std::vector<uint8_t> fixed = {1, 1, 0, 0, 1, 0};
  const NodeGraph g = nodeGraphOfStructure(structure, fixed);
  EXPECT_EQ(g.start, (std::vector<int64_t>{0, 2, 3}));
  EXPECT_EQ(std::vector<int64_t>(g.rows.begin(), g.rows.end()), (std::vector<int64_t>{0, 1, 1}));
}

}  // namespace
}  // namespace pcglss
