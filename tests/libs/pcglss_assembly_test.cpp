// The two assembly routes of the PCGLSS library, element entries as triplets and element matrices
// added straight into node blocks, give the same reduced system to the last bit: the same stored
// entries (also those whose values cancel), each the sum of its values in element order, and the
// same couplings to fixed values. A nearly singular system (a flow model) answers differently to
// any change in the order of these sums, so the order is part of the result.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <bit>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <limits>
#include <string>
#include <thread>
#include <atomic>
#include <utility>
#include <memory>
#include <vector>

#include "libs/pcglss/problem.h"

namespace pcglss {
namespace {

// One element: 1-based global DOFs (0 = not assembled) and the lower triangle packed by rows.
struct Element {
  std::vector<int32_t> dofs;
  std::vector<double> packed;
};

struct Model {
  int32_t nodes = 0;
  int32_t dofPerNode = 1;
  std::vector<Element> elements;
  std::vector<std::pair<int32_t, double>> fixed;  // 0-based global DOF, value
};

// Element of the given DOFs whose packed lower triangle is filled from `values` in order.
Element element(std::vector<int32_t> dofs, std::vector<double> values) {
  const size_t order = dofs.size();
  values.resize(order * (order + 1) / 2, 0.0);
  return {std::move(dofs), std::move(values)};
}

DofMap dofMap(const Model& m) {
  DofMap map;
  const size_t count = static_cast<size_t>(m.nodes) * static_cast<size_t>(m.dofPerNode);
  map.inElement.assign(count, 0);
  map.fixed.assign(count, 0);
  map.fixedValue.assign(count, 0.0);
  for (const Element& e : m.elements)
    for (int32_t g : e.dofs)
      if (g != 0) map.inElement[static_cast<size_t>(g - 1)] = 1;
  for (const auto& [g, value] : m.fixed) {
    map.fixed[static_cast<size_t>(g)] = 1;
    map.fixedValue[static_cast<size_t>(g)] = value;
  }
  map.equationOfDof.assign(count, -1);
  for (size_t g = 0; g < count; ++g) {
    if (map.inElement[g] && !map.fixed[g]) {
      map.equationOfDof[g] = static_cast<int32_t>(map.dofOfEquation.size());
      map.dofOfEquation.push_back(static_cast<int32_t>(g));
    }
  }
  return map;
}

// The entries as the element pass hands them on: row >= col, in element and packed order. A
// packed entry (r, c) below the diagonal stands for (r, c) and (c, r): where r and c name one DOF
// (a node listed twice), both are on its diagonal.
std::vector<Triplet> triplets(const Model& m) {
  std::vector<Triplet> out;
  for (const Element& e : m.elements) {
    const int32_t order = static_cast<int32_t>(e.dofs.size());
    for (int32_t r = 0; r < order; ++r) {
      for (int32_t c = 0; c <= r; ++c) {
        const int32_t gi = e.dofs[static_cast<size_t>(r)], gj = e.dofs[static_cast<size_t>(c)];
        const double v = e.packed[static_cast<size_t>(r * (r + 1) / 2 + c)];
        if (gi == 0 || gj == 0 || v == 0.0) continue;
        if (gi == gj && r != c) {
          out.push_back(Triplet{gi - 1, gj - 1, 2.0 * v});
          continue;
        }
        out.push_back(gi >= gj ? Triplet{gi - 1, gj - 1, v} : Triplet{gj - 1, gi - 1, v});
      }
    }
  }
  return out;
}

// The element-node table of the model, from its DOF lists.
ElementNodeTable nodeTable(const Model& m) {
  ElementNodeTable table;
  table.start.push_back(0);
  for (const Element& e : m.elements) {
    std::vector<int32_t> nodes;
    for (int32_t g : e.dofs)
      if (g != 0 && std::find(nodes.begin(), nodes.end(), (g - 1) / m.dofPerNode) == nodes.end())
        nodes.push_back((g - 1) / m.dofPerNode);
    table.node.insert(table.node.end(), nodes.begin(), nodes.end());
    table.start.push_back(static_cast<int64_t>(table.node.size()));
  }
  return table;
}

NodeBlockMatrix blocks(const Model& m, const MemoryBudget& budget) {
  NodeBlockMatrix matrix(nodeTable(m), m.nodes, m.dofPerNode, budget);
  for (const Element& e : m.elements)
    matrix.addElement(e.dofs.data(), static_cast<int32_t>(e.dofs.size()), e.packed.data());
  return matrix;
}

// The same, the elements added in batches of `batchSize` on `threads` threads; `table` may be
// another table than the model's (entries outside the structure). A `team` above 0 adds them on a
// team of that many threads (fewer than `threads` when some are busy beside the read).
// With `adders` above 0 the elements are added by that many threads while they are put in the
// batch (the batch size is then all of them).
NodeBlockMatrix blocksInBatches(const Model& m, const ElementNodeTable& table, int32_t threads, size_t batchSize,
                                const MemoryBudget& budget, int32_t team = 0, bool valuesLater = false,
                                int32_t adders = 0) {
  NodeBlockMatrix matrix(table, m.nodes, m.dofPerNode, budget, threads, valuesLater);
  if (adders > 0) {
    ElementBatch batch;
    size_t values = 0, dofs = 0;
    for (const Element& e : m.elements) {
      values += e.packed.size();
      dofs += e.dofs.size();
    }
    batch.packed.reserve(values);
    batch.dofs.reserve(dofs);
    batch.order.reserve(m.elements.size());
    batch.dofStart.reserve(m.elements.size() + 1);
    batch.packedStart.reserve(m.elements.size() + 1);
    const auto count = static_cast<int32_t>(m.elements.size());
    matrix.addElementsAsRead(batch, count, adders, [&](NodeBlockMatrix::ElementFeed& feed) {
      for (int32_t k = 0; k < count; ++k) {
        const Element& e = m.elements[static_cast<size_t>(k)];
        const int32_t slot = batch.append(static_cast<int32_t>(e.dofs.size()), static_cast<int64_t>(e.packed.size()));
        std::copy(e.dofs.begin(), e.dofs.end(), batch.dofs.begin() + batch.dofStart[static_cast<size_t>(slot)]);
        std::copy(e.packed.begin(), e.packed.end(), batch.packed.begin() + batch.packedStart[static_cast<size_t>(slot)]);
        feed.tell(k + 1);
      }
    });
    return matrix;
  }
  // The values' storage made afterwards, on as many threads as the team has.
  if (valuesLater) matrix.prepareValues(std::max(team, 1));
  std::unique_ptr<PassiveTeam> workers;
  if (team > 0) workers = std::make_unique<PassiveTeam>(team);
  ElementBatch batch;
  for (size_t k = 0; k < m.elements.size(); ++k) {
    const Element& e = m.elements[k];
    const int32_t slot = batch.append(static_cast<int32_t>(e.dofs.size()), static_cast<int64_t>(e.packed.size()));
    std::copy(e.dofs.begin(), e.dofs.end(), batch.dofs.begin() + batch.dofStart[static_cast<size_t>(slot)]);
    std::copy(e.packed.begin(), e.packed.end(), batch.packed.begin() + batch.packedStart[static_cast<size_t>(slot)]);
    if (static_cast<size_t>(batch.size()) == batchSize || k + 1 == m.elements.size()) {
      matrix.addElements(batch, workers.get());
      batch.clear();
    }
  }
  return matrix;
}

template <typename Vector>
std::vector<uint64_t> bits(const Vector& values) {
  std::vector<uint64_t> out;
  for (double v : values) out.push_back(std::bit_cast<uint64_t>(v));
  return out;
}

struct Routes {
  ReducedSystem viaTriplets;
  ReducedSystem viaBlocks;
  std::vector<double> rhsViaTriplets;
  std::vector<double> rhsViaBlocks;
};

Routes bothRoutes(const Model& m) {
  const MemoryBudget budget(1e9);
  const DofMap map = dofMap(m);
  Routes r;
  r.viaTriplets = reduceToEquations(triplets(m), map, budget);
  NodeBlockMatrix matrix = blocks(m, budget);
  EXPECT_TRUE(matrix.outside().empty());
  r.viaBlocks = reduceToEquations(std::move(matrix), map, budget);
  r.rhsViaTriplets.assign(static_cast<size_t>(map.equationCount()), 0.25);
  r.rhsViaBlocks = r.rhsViaTriplets;
  applyFixedValues(r.viaTriplets, map, r.rhsViaTriplets);
  applyFixedValues(r.viaBlocks, map, r.rhsViaBlocks);
  return r;
}

void expectSameBits(const Routes& r) {
  const LowerCsc& a = r.viaTriplets.matrix;
  const LowerCsc& b = r.viaBlocks.matrix;
  EXPECT_EQ(a.n, b.n);
  EXPECT_EQ(a.colStart, b.colStart);
  EXPECT_EQ(a.row, b.row);
  EXPECT_EQ(bits(a.value), bits(b.value));
  ASSERT_EQ(r.viaTriplets.fixedCouplings.size(), r.viaBlocks.fixedCouplings.size());
  for (size_t k = 0; k < r.viaTriplets.fixedCouplings.size(); ++k) {
    const Triplet& x = r.viaTriplets.fixedCouplings[k];
    const Triplet& y = r.viaBlocks.fixedCouplings[k];
    EXPECT_EQ(x.row, y.row) << k;
    EXPECT_EQ(x.col, y.col) << k;
    EXPECT_EQ(std::bit_cast<uint64_t>(x.value), std::bit_cast<uint64_t>(y.value)) << k;
  }
  EXPECT_EQ(bits(r.rhsViaTriplets), bits(r.rhsViaBlocks));
}

// The stored value of (row, col) of the reduced matrix; NaN when the entry is not stored.
double stored(const LowerCsc& a, int64_t row, int64_t col) {
  for (int64_t p = a.colStart[static_cast<size_t>(col)]; p < a.colStart[static_cast<size_t>(col) + 1]; ++p)
    if (a.row[static_cast<size_t>(p)] == row) return a.value[static_cast<size_t>(p)];
  return std::numeric_limits<double>::quiet_NaN();
}

// Two bars on nodes 0-1-2 (one DOF per node): the couplings of node 1 to node 0 given as 1.5 by
// the first element and -1.5 by a second element on the same nodes cancel; the entry stays.
TEST(PcglssAssemblyRoutes, EntriesWhoseValuesCancelStayStored) {
  Model m;
  m.nodes = 3;
  m.elements = {element({1, 2}, {4.0, 1.5, 4.0}), element({1, 2}, {1.0, -1.5, 1.0}), element({2, 3}, {2.0, -1.0, 2.0})};
  const Routes r = bothRoutes(m);
  expectSameBits(r);
  EXPECT_EQ(r.viaBlocks.matrix.row.size(), 5u);
  EXPECT_EQ(stored(r.viaBlocks.matrix, 1, 0), 0.0);
  EXPECT_EQ(stored(r.viaBlocks.matrix, 1, 1), 7.0);
}

// An element that lists one node twice (a wedge written as a brick): its DOF list names node 0's
// DOF at its first and third place. The full matrix sums to 4 + 3 + 2 x 0.5 on that DOF's
// diagonal and -1 + 0.25 off it; the lower triangle, which holds (3, 1) once, must give the same.
TEST(PcglssAssemblyRoutes, ADofListedTwiceTakesBothHalvesOfItsCoupling) {
  Model m;
  m.nodes = 2;
  m.elements = {element({1, 2, 1}, {4.0, -1.0, 2.0, 0.5, 0.25, 3.0})};
  const Routes r = bothRoutes(m);
  expectSameBits(r);
  EXPECT_EQ(stored(r.viaBlocks.matrix, 0, 0), 8.0);
  EXPECT_EQ(stored(r.viaBlocks.matrix, 1, 0), -0.75);
  EXPECT_EQ(stored(r.viaBlocks.matrix, 1, 1), 2.0);
}

// A fan of 40 bars around node 0: the diagonal of node 0 gets 40 values whose sum depends on the
// order (1e16, then 1 forty times less the big value), more than a short insertion sort keeps in
// order. Both routes give the sum in element order.
TEST(PcglssAssemblyRoutes, SumsFollowElementOrderInLongColumns) {
  Model m;
  const int32_t spokes = 40;
  m.nodes = spokes + 1;
  double expected = 0.0;
  for (int32_t k = 1; k <= spokes; ++k) {
    const double centre = k == 1 ? 1e16 : (k == spokes ? -1e16 : 1.0 + 1.0 / k);
    m.elements.push_back(element({1, k + 1}, {centre, -0.5, 2.0}));
    expected += centre;
  }
  expected += 0.0;
  const Routes r = bothRoutes(m);
  expectSameBits(r);
  EXPECT_EQ(std::bit_cast<uint64_t>(stored(r.viaBlocks.matrix, 0, 0)), std::bit_cast<uint64_t>(expected));
}

// Three DOFs per node, some fixed with values, some not assembled (0 in the DOF list), shared by
// overlapping elements: the couplings to the fixed values are summed per pair in element order
// and moved to the right-hand side in the same order by both routes.
TEST(PcglssAssemblyRoutes, CouplingsToFixedValuesAreTheSame) {
  Model m;
  m.nodes = 6;
  m.dofPerNode = 3;
  const auto values = [](int32_t seed, size_t count) {
    std::vector<double> out(count);
    for (size_t k = 0; k < count; ++k) out[k] = ((seed * 37 + static_cast<int32_t>(k) * 11) % 17 - 8) / 3.0 + 1e-3 * seed;
    return out;
  };
  const auto dofs = [&](std::vector<int32_t> nodes, int32_t skipped) {
    std::vector<int32_t> out;
    for (int32_t v : nodes)
      for (int32_t k = 0; k < m.dofPerNode; ++k) out.push_back(v * m.dofPerNode + k + 1 == skipped ? 0 : v * m.dofPerNode + k + 1);
    return out;
  };
  m.elements = {element(dofs({0, 1, 2}, 0), values(1, 45)), element(dofs({2, 1, 3}, 5), values(2, 45)),
                element(dofs({3, 4, 5}, 0), values(3, 45)), element(dofs({1, 2, 3, 4}, 0), values(4, 78)),
                element(dofs({5, 0}, 0), values(5, 21))};
  m.fixed = {{0, 0.5}, {4, -2.0}, {10, 3.0}, {17, 1.25}};
  const Routes r = bothRoutes(m);
  expectSameBits(r);
  EXPECT_FALSE(r.viaBlocks.fixedCouplings.empty());
  for (size_t k = 1; k < r.viaBlocks.fixedCouplings.size(); ++k) {
    const Triplet& a = r.viaBlocks.fixedCouplings[k - 1];
    const Triplet& b = r.viaBlocks.fixedCouplings[k];
    EXPECT_TRUE(a.row < b.row || (a.row == b.row && a.col < b.col)) << "one coupling per pair, in order";
  }
}

// A brick of 6 x 5 x 4 hexahedra (3 DOFs per node, elements in a shuffled order, values that
// depend on the order of their sums), a face fixed with values and some DOFs not assembled: on
// 1 to 7 threads, in batches of any size, the node blocks give the triplet route's system to
// the last bit.
TEST(PcglssAssemblyRoutes, ThreadsAndBatchesDoNotChangeTheSystem) {
  Model m;
  m.dofPerNode = 3;
  const int32_t nx = 6, ny = 5, nz = 4;
  const auto node = [&](int32_t i, int32_t j, int32_t k) { return (k * (ny + 1) + j) * (nx + 1) + i; };
  m.nodes = (nx + 1) * (ny + 1) * (nz + 1);
  std::vector<std::array<int32_t, 3>> cells;
  for (int32_t k = 0; k < nz; ++k)
    for (int32_t j = 0; j < ny; ++j)
      for (int32_t i = 0; i < nx; ++i) cells.push_back({i, j, k});
  for (size_t c = 0; c < cells.size(); ++c) std::swap(cells[c], cells[(c * 37 + 11) % cells.size()]);
  int32_t seed = 0;
  for (const auto& [i, j, k] : cells) {
    const int32_t corners[8] = {node(i, j, k),         node(i + 1, j, k),         node(i + 1, j + 1, k),
                                node(i, j + 1, k),     node(i, j, k + 1),         node(i + 1, j, k + 1),
                                node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)};
    std::vector<int32_t> dofs;
    for (int32_t v : corners)
      for (int32_t d = 0; d < 3; ++d) dofs.push_back((v * 3 + d) % 29 == 5 ? 0 : v * 3 + d + 1);
    std::vector<double> values(300);
    ++seed;
    for (size_t q = 0; q < values.size(); ++q)
      values[q] = (q % 7 == 3) ? 0.0 : ((seed * 131 + static_cast<int32_t>(q) * 17) % 23 - 11) * (q % 5 == 0 ? 1e12 : 1.0) / 7.0;
    m.elements.push_back(element(dofs, values));
  }
  for (int32_t j = 0; j <= ny; ++j)
    for (int32_t k = 0; k <= nz; ++k)
      for (int32_t d = 0; d < 3; ++d) m.fixed.push_back({node(0, j, k) * 3 + d, 0.01 * (j + k + d)});
  const MemoryBudget budget(1e9);
  const DofMap map = dofMap(m);
  const ReducedSystem expected = reduceToEquations(triplets(m), map, budget);
  const size_t all = m.elements.size();
  struct Case {
    int32_t threads;
    size_t batchSize;
    int32_t team;
    bool valuesLater = false;
    int32_t adders = 0;  // added while read
  };
  for (const Case& c : std::vector<Case>{{1, 1, 0}, {1, all, 0}, {2, 1, 0}, {3, 13, 0}, {7, 13, 0}, {2, all, 0},
                                         {7, all, 0}, {7, 13, 3}, {4, all, 1}, {2, 13, 1}, {7, 13, 3, true},
                                         {4, all, 1, true}, {1, 13, 0, true}, {2, all, 0, true, 1},
                                         {7, all, 0, true, 2}, {7, all, 0, false, 3}, {8, all, 0, true, 8}}) {
    {
      SCOPED_TRACE("threads " + std::to_string(c.threads) + ", batch " + std::to_string(c.batchSize) + ", team " +
                   std::to_string(c.team) + (c.valuesLater ? ", values' storage later" : "") + ", adders " +
                   std::to_string(c.adders));
      NodeBlockMatrix matrix =
          blocksInBatches(m, nodeTable(m), c.threads, c.batchSize, budget, c.team, c.valuesLater, c.adders);
      EXPECT_TRUE(matrix.outside().empty());
      Routes r;
      r.viaTriplets = expected;
      // Reduced by as many threads as added (the team, else all of the matrix's).
      r.viaBlocks = reduceToEquations(std::move(matrix), map, budget, c.team);
      r.rhsViaTriplets.assign(static_cast<size_t>(map.equationCount()), 0.25);
      r.rhsViaBlocks = r.rhsViaTriplets;
      applyFixedValues(r.viaTriplets, map, r.rhsViaTriplets);
      applyFixedValues(r.viaBlocks, map, r.rhsViaBlocks);
      expectSameBits(r);
    }
  }
}

// Entries outside the structure (a table that leaves out one node of some elements): whatever
// the threads, they are kept in element order and the system is the triplet route's.
TEST(PcglssAssemblyRoutes, EntriesOutsideTheStructureKeepElementOrder) {
  Model m;
  m.nodes = 12;
  for (int32_t k = 0; k < 30; ++k) {
    const int32_t a = k % 11, b = (k * 5 + 1) % 12, c = (k * 7 + 3) % 12;
    if (a == b || b == c || a == c) continue;
    m.elements.push_back(element({a + 1, b + 1, c + 1}, {1e16 * (k % 2 ? 1 : -1), 0.5 + k, 2.0, 1.0 / (k + 3), -3.0, 4.0}));
  }
  ElementNodeTable table = nodeTable(m);
  // Drop the last node of every third element from the table.
  ElementNodeTable partial;
  partial.start.push_back(0);
  for (size_t e = 0; e + 1 < table.start.size(); ++e) {
    int64_t last = table.start[e + 1];
    if (e % 3 == 0) --last;
    partial.node.insert(partial.node.end(), table.node.begin() + table.start[e], table.node.begin() + last);
    partial.start.push_back(static_cast<int64_t>(partial.node.size()));
  }
  const MemoryBudget budget(1e9);
  const DofMap map = dofMap(m);
  const ReducedSystem expected = reduceToEquations(triplets(m), map, budget);
  // The outside entries of one thread, in the order met; a team of one adds every range in one pass.
  std::vector<std::array<uint64_t, 3>> oneThread;
  for (const auto& [threads, team, adders] :
       std::vector<std::array<int32_t, 3>>{{1, 0, 0}, {4, 0, 0}, {4, 1, 0}, {4, 3, 0}, {4, 0, 1}, {4, 0, 3}}) {
    SCOPED_TRACE("threads " + std::to_string(threads) + ", team " + std::to_string(team) + ", adders " +
                 std::to_string(adders));
    NodeBlockMatrix matrix = blocksInBatches(m, partial, threads, 5, budget, team, false, adders);
    EXPECT_FALSE(matrix.outside().empty());
    std::vector<std::array<uint64_t, 3>> outside;
    for (const Triplet& t : matrix.outside())
      outside.push_back({static_cast<uint64_t>(t.row), static_cast<uint64_t>(t.col), std::bit_cast<uint64_t>(t.value)});
    if (threads == 1) oneThread = outside;
    EXPECT_EQ(outside, oneThread);
    Routes r;
    r.viaTriplets = expected;
    r.viaBlocks = reduceToEquations(std::move(matrix), map, budget);
    expectSameBits(r);
  }
}

// A read that fails half-way ends the adders that follow it, and its error comes out (no wait for
// elements that never come).
TEST(PcglssAssemblyRoutes, AFailedReadStopsTheAddersAlongside) {
  Model m;
  m.nodes = 40;
  for (int32_t k = 0; k + 1 < m.nodes; ++k) m.elements.push_back(element({k + 1, k + 2}, {2.0, -1.0, 2.0}));
  const MemoryBudget budget(1e9);
  for (int32_t adders : {1, 3}) {
    NodeBlockMatrix matrix(nodeTable(m), m.nodes, 1, budget, 4);
    ElementBatch batch;
    batch.packed.reserve(3 * m.elements.size());
    batch.dofs.reserve(2 * m.elements.size());
    batch.order.reserve(m.elements.size());
    batch.dofStart.reserve(m.elements.size() + 1);
    batch.packedStart.reserve(m.elements.size() + 1);
    EXPECT_THROW(matrix.addElementsAsRead(batch, static_cast<int32_t>(m.elements.size()), adders,
                                          [&](NodeBlockMatrix::ElementFeed& feed) {
                                            for (int32_t k = 0; k < 20; ++k) {
                                              const Element& e = m.elements[static_cast<size_t>(k)];
                                              const int32_t slot = batch.append(2, 3);
                                              std::copy(e.dofs.begin(), e.dofs.end(), batch.dofs.begin() + batch.dofStart[static_cast<size_t>(slot)]);
                                              std::copy(e.packed.begin(), e.packed.end(), batch.packed.begin() + batch.packedStart[static_cast<size_t>(slot)]);
                                              feed.tell(k + 1);
                                            }
                                            throw SolverError(PCGLSS_STATUS_INPUT_INCONSISTENT, "bad element");
                                          }),
                 SolverError);
  }
}

// A structure met again reduces by gathering its values from where the last reduction took them:
// with other values of the same pattern, and other fixed DOFs, the system is still the triplet
// route's, to the bit.
TEST(PcglssAssemblyRoutes, RepeatedReductionsOfOnePatternGatherTheSameSystem) {
  Model m;
  m.nodes = 24;
  m.dofPerNode = 2;
  for (int32_t k = 0; k + 3 < m.nodes; k += 2) {
    std::vector<int32_t> dofs;
    for (int32_t v : {k, k + 1, k + 2, k + 3})
      for (int32_t d = 0; d < 2; ++d) dofs.push_back(v * 2 + d + 1);
    std::vector<double> values(36);
    for (size_t q = 0; q < values.size(); ++q) values[q] = (q % 9 == 4) ? 0.0 : 1.0 + static_cast<double>((k * 7 + q * 3) % 11) / 3.0;
    m.elements.push_back(element(dofs, values));
  }
  const MemoryBudget budget(1e9);
  for (int call = 0; call < 5; ++call) {
    SCOPED_TRACE(call);
    // Other values at every call; other fixed DOFs from the fourth on.
    for (Element& e : m.elements)
      for (double& v : e.packed) v = v * 1.25 - 0.5 * static_cast<double>(call % 2);
    m.fixed = {{0, 0.1}, {1, -0.2}};
    if (call >= 3) m.fixed.push_back({47, 0.3});
    if (call == 3) {
      // Another structure between: the plan of the first is not taken for its new fixed DOFs.
      Model other = m;
      other.elements.pop_back();
      other.fixed = {{0, 0.1}};
      const DofMap otherMap = dofMap(other);
      Routes o;
      o.viaTriplets = reduceToEquations(triplets(other), otherMap, budget);
      o.viaBlocks = reduceToEquations(blocksInBatches(other, nodeTable(other), 3, 4, budget), otherMap, budget);
      EXPECT_EQ(bits(o.viaTriplets.matrix.value), bits(o.viaBlocks.matrix.value));
    }
    const DofMap map = dofMap(m);
    Routes r;
    r.viaTriplets = reduceToEquations(triplets(m), map, budget);
    r.viaBlocks = reduceToEquations(blocksInBatches(m, nodeTable(m), 3, 4, budget), map, budget);
    r.rhsViaTriplets.assign(static_cast<size_t>(map.equationCount()), 0.25);
    r.rhsViaBlocks = r.rhsViaTriplets;
    applyFixedValues(r.viaTriplets, map, r.rhsViaTriplets);
    applyFixedValues(r.viaBlocks, map, r.rhsViaBlocks);
    EXPECT_FALSE(r.viaBlocks.fixedCouplings.empty());
    expectSameBits(r);
  }
}

// The structure of the same table, node count and thread count is built once and taken again;
// another table gets another.
TEST(PcglssAssemblyRoutes, TheSameTableKeepsItsStructure) {
  Model m;
  m.nodes = 30;
  for (int32_t k = 0; k + 2 < m.nodes; k += 2) m.elements.push_back(element({k + 1, k + 2, k + 3}, {1, 2, 3, 4, 5, 6}));
  const MemoryBudget budget(1e9);
  const NodeBlockMatrix first(nodeTable(m), m.nodes, 1, budget, 3);
  const NodeBlockMatrix again(nodeTable(m), m.nodes, 1, budget, 3);
  EXPECT_NE(first.structureVersion(), 0u);
  EXPECT_EQ(first.structureVersion(), again.structureVersion());
  EXPECT_EQ(first.pairStart(), again.pairStart());
  EXPECT_TRUE(std::equal(first.pairNode().begin(), first.pairNode().end(), again.pairNode().begin(), again.pairNode().end()));
  EXPECT_EQ(first.nodeRange(), again.nodeRange());
  const NodeBlockMatrix otherThreads(nodeTable(m), m.nodes, 1, budget, 2);
  EXPECT_NE(otherThreads.structureVersion(), first.structureVersion());
  m.elements.pop_back();
  const NodeBlockMatrix fewer(nodeTable(m), m.nodes, 1, budget, 2);
  EXPECT_NE(fewer.structureVersion(), otherThreads.structureVersion());
  EXPECT_LT(fewer.pairStart().back(), first.pairStart().back());
}

// Arrays past the large-block size come straight from the system: they grow, keep their values
// when they move, and are given back, as the small ones.
TEST(PcglssAssemblyRoutes, LargeFillVectorsBehaveAsVectors) {
  const size_t large = kLargeBlockBytes / sizeof(double) + 3;
  FillVector<double> values(large, 0.0);
  EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](double v) { return v == 0.0; }));
  for (size_t k = 0; k < large; k += 4099) values[k] = static_cast<double>(k);
  values.resize(2 * large, -1.0);
  for (size_t k = 0; k < large; k += 4099) EXPECT_EQ(values[k], static_cast<double>(k));
  EXPECT_EQ(values.back(), -1.0);
  values.resize(10);
  values.shrink_to_fit();
  EXPECT_EQ(values.size(), 10u);
  EXPECT_EQ(values[0], 0.0);
}

// The VmFlags line of the mapping that holds `address` (empty when none is found).
std::string mappingFlags(const void* address) {
  std::ifstream maps("/proc/self/smaps");
  const auto at = reinterpret_cast<uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(maps, line);) {
    uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from <= at && at < to;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return {};
}

// A large block is not advised as huge pages: a fresh huge page costs far more to fault in than
// its small pages on the virtual machines the solver runs on.
TEST(PcglssAssemblyRoutes, LargeBlocksStayOnSmallPages) {
  const size_t large = kLargeBlockBytes / sizeof(double) + 3;
  FillVector<double> values(large, 0.0);
  values[large / 2] = 1.0;
  const std::string flags = mappingFlags(values.data());
  if (flags.empty()) GTEST_SKIP() << "no /proc/self/smaps";
  EXPECT_EQ(flags.find(" hg"), std::string::npos) << flags;
}

// Whether the first `bytes` of a block are all zero.
bool allZero(const void* block, size_t bytes) {
  const auto* b = static_cast<const unsigned char*>(block);
  return std::all_of(b, b + bytes, [](unsigned char c) { return c == 0; });
}

// Sizes in steps of 8 MB: blocks from 32 MB on are kept.
constexpr size_t kStep = size_t{8} << 20;

// A released large block waits for the next one asked for: a smaller request is cut from it (the
// same pages, cleared; the rest goes back), a larger one grows it; either way the block comes
// zeroed and nothing stays kept that the request did not take. A block under 32 MB is not kept.
TEST(PcglssAssemblyRoutes, ReleasedLargeBlocksServeTheNextRequestCleared) {
  keepReleasedLargeBlocks(true);  // as a linear solution does while it makes its matrix
  releaseKeptLargeBlocks();
  struct Case {
    size_t first, second;
    bool sameAddress;
  };
  for (const Case c : {Case{6 * kStep, 6 * kStep, true}, Case{6 * kStep + 5, 4 * kStep, true},
                       Case{4 * kStep, 11 * kStep + 17, false}}) {
    auto* a = static_cast<unsigned char*>(allocateLargeBlock(c.first));
    ASSERT_TRUE(allZero(a, c.first));
    std::fill(a, a + c.first, static_cast<unsigned char>(0xA5));
    releaseLargeBlock(a, c.first);
    EXPECT_GE(keptLargeBlockBytes(), c.first);
    auto* b = static_cast<unsigned char*>(allocateLargeBlock(c.second));
    EXPECT_EQ(keptLargeBlockBytes(), 0u) << c.first << " then " << c.second;
    if (c.sameAddress) {
      EXPECT_EQ(b, a);
    }
    EXPECT_TRUE(allZero(b, c.second)) << c.first << " then " << c.second;
    std::fill(b, b + c.second, static_cast<unsigned char>(0x5A));
    releaseLargeBlock(b, c.second);
  }
  releaseKeptLargeBlocks();
  releaseLargeBlock(allocateLargeBlock(kStep), kStep);
  EXPECT_EQ(keptLargeBlockBytes(), 0u);
}

// A kept block is cleared where its pages are in memory; the pages no one touched stay out of
// memory when it is handed out again, as in a fresh block.
TEST(PcglssAssemblyRoutes, AKeptBlockBringsNoUntouchedPageIn) {
  keepReleasedLargeBlocks(true);  // as a linear solution does while it makes its matrix
  releaseKeptLargeBlocks();
  constexpr size_t kMB = size_t{1} << 20;
  constexpr size_t kPage = 4096;
  const size_t bytes = 8 * kStep;
  auto* a = static_cast<unsigned char*>(allocateLargeBlock(bytes));
  std::fill(a, a + kMB + 5, static_cast<unsigned char>(0x3C));
  releaseLargeBlock(a, bytes);
  auto* b = static_cast<unsigned char*>(allocateLargeBlock(bytes));
  ASSERT_EQ(b, a);
  std::vector<unsigned char> resident(bytes / kPage);
  ASSERT_EQ(::mincore(b, bytes, resident.data()), 0);
  EXPECT_TRUE(resident[0] & 1);
  size_t residentAfter = 0;
  for (size_t p = kMB / kPage + 1; p < resident.size(); ++p) residentAfter += resident[p] & 1;
  EXPECT_EQ(residentAfter, 0u);
  EXPECT_TRUE(allZero(b, bytes));
  releaseLargeBlock(b, bytes);
  releaseKeptLargeBlocks();
}

// A request no kept block holds grows the largest and gives the others back; a block unmapped
// directly is not kept; at most eight wait, the largest of them.
TEST(PcglssAssemblyRoutes, KeptLargeBlocksNeverPileUp) {
  keepReleasedLargeBlocks(true);  // as a linear solution does while it makes its matrix
  releaseKeptLargeBlocks();
  void* small = allocateLargeBlock(4 * kStep);
  void* middle = allocateLargeBlock(8 * kStep);
  void* direct = allocateLargeBlock(6 * kStep);
  releaseLargeBlock(small, 4 * kStep);
  releaseLargeBlock(middle, 8 * kStep);
  unmapLargeBlock(direct, 6 * kStep);
  EXPECT_EQ(keptLargeBlockBytes(), 12 * kStep);
  auto* big = static_cast<double*>(allocateLargeBlock(16 * kStep));
  EXPECT_EQ(keptLargeBlockBytes(), 0u);
  EXPECT_TRUE(allZero(big, 16 * kStep));
  releaseLargeBlock(big, 16 * kStep);

  std::vector<void*> blocks;
  for (size_t k = 1; k <= 10; ++k) blocks.push_back(allocateLargeBlock((4 + k) * kStep));
  for (size_t k = 1; k <= 10; ++k) releaseLargeBlock(blocks[k - 1], (4 + k) * kStep);
  // The first was cut from the kept 16 steps; of 5 .. 14 steps the eight largest stay.
  EXPECT_EQ(keptLargeBlockBytes(), (14 + 13 + 12 + 11 + 10 + 9 + 8 + 7) * kStep);
  releaseKeptLargeBlocks();
  EXPECT_EQ(keptLargeBlockBytes(), 0u);

  // While the keeping is off (from the factorisation to the end of a call), a released block goes
  // back at once; turning it off gives back what waits.
  void* waiting = allocateLargeBlock(4 * kStep);
  void* later = allocateLargeBlock(4 * kStep);
  releaseLargeBlock(waiting, 4 * kStep);
  keepReleasedLargeBlocks(false);
  EXPECT_EQ(keptLargeBlockBytes(), 0u);
  releaseLargeBlock(later, 4 * kStep);
  EXPECT_EQ(keptLargeBlockBytes(), 0u);
  keepReleasedLargeBlocks(true);
  releaseLargeBlock(allocateLargeBlock(4 * kStep), 4 * kStep);
  EXPECT_EQ(keptLargeBlockBytes(), 4 * kStep);
  releaseKeptLargeBlocks();
}

// Threads that take and give back blocks at the same time each get a block of their own, cleared.
TEST(PcglssAssemblyRoutes, LargeBlocksTakenOnSeveralThreadsAreTheirOwn) {
  keepReleasedLargeBlocks(true);  // as a linear solution does while it makes its matrix
  releaseKeptLargeBlocks();
  std::vector<std::thread> team;
  std::atomic<int32_t> dirty{0};
  for (int32_t t = 0; t < 4; ++t) {
    team.emplace_back([&dirty, t] {
      for (int32_t round = 0; round < 8; ++round) {
        const size_t bytes = (4 + static_cast<size_t>((t + round) % 5)) * kStep;
        auto* block = static_cast<unsigned char*>(allocateLargeBlock(bytes));
        if (!allZero(block, bytes)) ++dirty;
        std::fill(block, block + bytes, static_cast<unsigned char>(t + 1));
        for (size_t k = 0; k < bytes; k += 4096) {
          if (block[k] != t + 1) ++dirty;
        }
        releaseLargeBlock(block, bytes);
      }
    });
  }
  for (std::thread& t : team) t.join();
  EXPECT_EQ(dirty.load(), 0);
  releaseKeptLargeBlocks();
}

// A large block given straight back goes whole, its pages given back on one thread or on several
// (slices of a length that is not a multiple of the thread count), with pages touched in every
// slice; a block too small to cut goes as before.
TEST(PcglssAssemblyRoutes, UnmappedLargeBlocksGoWholeOnAnyThreadCount) {
  keepReleasedLargeBlocks(false);
  constexpr size_t kMB = size_t{1} << 20;
  for (const auto& [bytes, threads] : {std::pair<size_t, int>{1030 * kMB, 1}, {1030 * kMB, 3}, {1030 * kMB, 8},
                                       {300 * kMB, 8}, {kStep, 8}}) {
    SCOPED_TRACE(std::to_string(bytes / kMB) + " MB on " + std::to_string(threads) + " threads");
    auto* block = static_cast<unsigned char*>(allocateLargeBlock(bytes));
    for (size_t k = 0; k < bytes; k += 64 * kMB) block[k] = 1;
    block[bytes - 1] = 1;
    unmapLargeBlock(block, bytes, threads);
    unsigned char resident = 0;
    for (size_t k = 0; k < bytes; k += 64 * kMB) {
      errno = 0;
      EXPECT_EQ(::mincore(block + k / 4096 * 4096, 4096, &resident), -1);
      EXPECT_EQ(errno, ENOMEM);
    }
    EXPECT_EQ(keptLargeBlockBytes(), 0u);
  }
}

// The team runs every member's part once per job, job after job, and hands a member's exception
// to the caller; it goes on serving afterwards.
TEST(PcglssAssemblyRoutes, PassiveTeamRunsEachPartOncePerJob) {
  PassiveTeam team(4);
  std::vector<int32_t> calls(4, 0);
  for (int32_t job = 0; job < 50; ++job) team.run([&](int32_t t) { ++calls[static_cast<size_t>(t)]; });
  EXPECT_EQ(calls, (std::vector<int32_t>{50, 50, 50, 50}));
  EXPECT_THROW(team.run([](int32_t t) {
    if (t == 2) throw std::runtime_error("part 2");
  }),
               std::runtime_error);
  team.run([&](int32_t t) { ++calls[static_cast<size_t>(t)]; });
  EXPECT_EQ(calls, (std::vector<int32_t>{51, 51, 51, 51}));
}

}  // namespace
}  // namespace pcglss
