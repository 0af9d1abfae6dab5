#include "libs/pcglss/node_symbolic.h"

#include <algorithm>
#include <cstddef>

namespace pcglss {

namespace {

using Index = int64_t;
constexpr Index kNone = -1;

// Whether g is a lower triangle by columns with every column's own node first and its rows
// strictly ascending, and every node has at least one equation.
bool wellFormed(const NodeGraph& g, const std::vector<int32_t>& equationsOfNode) {
  if (g.start.size() < 2 || equationsOfNode.size() + 1 != g.start.size()) return false;
  const auto nodes = static_cast<Index>(equationsOfNode.size());
  if (g.start.front() != 0 || g.start.back() != static_cast<Index>(g.rows.size())) return false;
  for (Index v = 0; v < nodes; ++v) {
    if (equationsOfNode[static_cast<size_t>(v)] < 1) return false;
    const Index from = g.start[static_cast<size_t>(v)], to = g.start[static_cast<size_t>(v) + 1];
    if (to <= from || from < 0) return false;
    if (g.rows[static_cast<size_t>(from)] != v) return false;
    for (Index p = from + 1; p < to; ++p) {
      const Index w = g.rows[static_cast<size_t>(p)];
      if (w <= g.rows[static_cast<size_t>(p) - 1] || w >= nodes) return false;
    }
  }
  return true;
}

// The elimination tree of the nodes, from the upper triangle by columns (the nodes before each).
std::vector<Index> nodeTree(const std::vector<Index>& upperStart, const std::vector<Index>& upperRows) {
  const size_t nodes = upperStart.size() - 1;
  std::vector<Index> parent(nodes, kNone), ancestor(nodes, kNone);
  for (size_t k = 0; k < nodes; ++k) {
    for (Index p = upperStart[k]; p < upperStart[k + 1]; ++p) {
      Index r = upperRows[static_cast<size_t>(p)];
      while (ancestor[static_cast<size_t>(r)] != kNone && ancestor[static_cast<size_t>(r)] != static_cast<Index>(k)) {
        const Index next = ancestor[static_cast<size_t>(r)];
        ancestor[static_cast<size_t>(r)] = static_cast<Index>(k);
        r = next;
      }
      if (ancestor[static_cast<size_t>(r)] == kNone) {
        ancestor[static_cast<size_t>(r)] = static_cast<Index>(k);
        parent[static_cast<size_t>(r)] = static_cast<Index>(k);
      }
    }
  }
  return parent;
}

// A postorder of a forest (children before their parent, every subtree contiguous).
std::vector<Index> postorderOf(const std::vector<Index>& parent) {
  const size_t nodes = parent.size();
  std::vector<Index> head(nodes, kNone), next(nodes, kNone), post;
  post.reserve(nodes);
  for (size_t j = nodes; j-- > 0;) {
    const Index p = parent[j];
    if (p == kNone) continue;
    next[j] = head[static_cast<size_t>(p)];
    head[static_cast<size_t>(p)] = static_cast<Index>(j);
  }
  std::vector<Index> stack;
  for (size_t root = 0; root < nodes; ++root) {
    if (parent[root] != kNone) continue;
    stack.push_back(static_cast<Index>(root));
    while (!stack.empty()) {
      const Index top = stack.back();
      const Index child = head[static_cast<size_t>(top)];
      if (child == kNone) {
        stack.pop_back();
        post.push_back(top);
      } else {
        head[static_cast<size_t>(top)] = next[static_cast<size_t>(child)];
        stack.push_back(child);
      }
    }
  }
  return post;
}

// The equations in the column of every node of L, its own included: the row subtrees of the
// skeleton counted with the equations of their rows (Gilbert, Ng and Peyton's column counts, every
// row weighted by its node's equations).
std::vector<Index> weightedColumnCounts(const NodeGraph& g, const std::vector<int32_t>& weight,
                                        const std::vector<Index>& parent, const std::vector<Index>& post) {
  const size_t nodes = parent.size();
  std::vector<Index> count(nodes, 0), first(nodes, kNone), maxFirst(nodes, kNone), prevLeaf(nodes, kNone),
      ancestor(nodes);
  for (size_t k = 0; k < nodes; ++k) {
    Index j = post[k];
    count[static_cast<size_t>(j)] = first[static_cast<size_t>(j)] == kNone ? weight[static_cast<size_t>(j)] : 0;
    for (; j != kNone && first[static_cast<size_t>(j)] == kNone; j = parent[static_cast<size_t>(j)])
      first[static_cast<size_t>(j)] = static_cast<Index>(k);
  }
  for (size_t i = 0; i < nodes; ++i) ancestor[i] = static_cast<Index>(i);
  for (size_t k = 0; k < nodes; ++k) {
    const auto j = static_cast<size_t>(post[k]);
    if (parent[j] != kNone) count[static_cast<size_t>(parent[j])] -= weight[j];
    for (Index p = g.start[j]; p < g.start[j + 1]; ++p) {
      const auto i = static_cast<size_t>(g.rows[static_cast<size_t>(p)]);
      if (i <= j || first[j] <= maxFirst[i]) continue;  // j is no leaf of row i's subtree
      maxFirst[i] = first[j];
      const Index previous = prevLeaf[i];
      prevLeaf[i] = static_cast<Index>(j);
      count[j] += weight[i];
      if (previous == kNone) continue;  // the first leaf: nothing shared yet
      // The least common ancestor of this leaf and the previous one holds what they share.
      Index q = previous;
      while (q != ancestor[static_cast<size_t>(q)]) q = ancestor[static_cast<size_t>(q)];
      for (Index s = previous; s != q;) {
        const Index up = ancestor[static_cast<size_t>(s)];
        ancestor[static_cast<size_t>(s)] = q;
        s = up;
      }
      count[static_cast<size_t>(q)] -= weight[i];
    }
    if (parent[j] != kNone) ancestor[j] = parent[j];
  }
  for (size_t j = 0; j < nodes; ++j) {
    if (parent[j] != kNone) count[static_cast<size_t>(parent[j])] += count[j];
  }
  return count;
}

// CHOLMOD's counts of an analysis: entries of L and the flops of LL', summed in column order as it
// sums them, and the entries of the lower triangle of the matrix.
void storeCounts(const std::vector<Index>& colCount, double matrixEntries, cholmod_common& c) {
  double flops = 0.0;
  double entries = 0.0;
  for (const Index count : colCount) {
    const auto f = static_cast<double>(count);
    entries += f;
    // Kept apart from the sum: a fused multiply-add would round differently.
    volatile double square = f * f;
    flops += square;
  }
  c.fl = flops;
  c.lnz = entries;
  c.anz = matrixEntries;
  c.aatfl = 0.0;
  c.selected = 0;
  c.method[0].fl = c.fl;
  c.method[0].lnz = c.lnz;
}

}  // namespace

cholmod_factor* analyseFullBlocks(const NodeGraph& g, const std::vector<int32_t>& equationsOfNode,
                                  cholmod_common& c) {
  if (!wellFormed(g, equationsOfNode)) return nullptr;
  const size_t nodes = equationsOfNode.size();
  std::vector<Index> firstEquation(nodes + 1, 0);
  double matrixEntries = 0.0;
  for (size_t v = 0; v < nodes; ++v) {
    const Index own = equationsOfNode[v];
    firstEquation[v + 1] = firstEquation[v] + own;
    matrixEntries += static_cast<double>(own * (own + 1) / 2);
    for (Index p = g.start[v] + 1; p < g.start[v + 1]; ++p)
      matrixEntries += static_cast<double>(own) * equationsOfNode[static_cast<size_t>(g.rows[static_cast<size_t>(p)])];
  }
  const Index n = firstEquation[nodes];

  // The upper triangle by columns: the coupled nodes before each node, ascending.
  std::vector<Index> upperStart(nodes + 1, 0);
  for (size_t v = 0; v < nodes; ++v) {
    for (Index p = g.start[v] + 1; p < g.start[v + 1]; ++p) ++upperStart[static_cast<size_t>(g.rows[static_cast<size_t>(p)]) + 1];
  }
  for (size_t v = 0; v < nodes; ++v) upperStart[v + 1] += upperStart[v];
  std::vector<Index> upperRows(static_cast<size_t>(upperStart[nodes]));
  {
    std::vector<Index> next(upperStart.begin(), upperStart.end() - 1);
    for (size_t v = 0; v < nodes; ++v) {
      for (Index p = g.start[v] + 1; p < g.start[v + 1]; ++p)
        upperRows[static_cast<size_t>(next[static_cast<size_t>(g.rows[static_cast<size_t>(p)])]++)] = static_cast<Index>(v);
    }
  }

  const std::vector<Index> nodeParent = nodeTree(upperStart, upperRows);
  const std::vector<Index> columnEquations =
      weightedColumnCounts(g, equationsOfNode, nodeParent, postorderOf(nodeParent));

  // The equations' tree and column counts: the equations of a node form a chain, its last one a
  // child of the first equation of the node's parent; the k-th equation of a node has the node's
  // count less k.
  std::vector<Index> parent(static_cast<size_t>(n)), colCount(static_cast<size_t>(n));
  for (size_t v = 0; v < nodes; ++v) {
    for (Index eq = firstEquation[v]; eq < firstEquation[v + 1]; ++eq) {
      const bool last = eq + 1 == firstEquation[v + 1];
      const Index up = nodeParent[v];
      parent[static_cast<size_t>(eq)] = !last ? eq + 1 : (up == kNone ? kNone : firstEquation[static_cast<size_t>(up)]);
      colCount[static_cast<size_t>(eq)] = columnEquations[v] - (eq - firstEquation[v]);
    }
  }
  storeCounts(colCount, matrixEntries, c);
  const double fl = c.fl, lnz = c.lnz;

  // CHOLMOD's postorder, weighted by the column counts as in its analysis.
  std::vector<Index> post(static_cast<size_t>(n));
  if (cholmod_l_postorder(parent.data(), static_cast<size_t>(n), colCount.data(), post.data(), &c) != n) return nullptr;
  std::vector<Index> position(static_cast<size_t>(n));
  for (Index k = 0; k < n; ++k) position[static_cast<size_t>(post[static_cast<size_t>(k)])] = k;

  cholmod_factor* factor = cholmod_l_allocate_factor(static_cast<size_t>(n), &c);
  if (factor == nullptr) return nullptr;
  auto* perm = static_cast<Index*>(factor->Perm);
  auto* count = static_cast<Index*>(factor->ColCount);
  std::vector<Index> postParent(static_cast<size_t>(n));
  for (Index k = 0; k < n; ++k) {
    const Index old = post[static_cast<size_t>(k)];
    perm[k] = old;
    count[k] = colCount[static_cast<size_t>(old)];
    const Index up = parent[static_cast<size_t>(old)];
    postParent[static_cast<size_t>(k)] = up == kNone ? kNone : position[static_cast<size_t>(up)];
  }
  factor->ordering = CHOLMOD_POSTORDERED;
  parent = {};
  colCount = {};

  // The upper triangle in the postorder, one entry per coupled node (its first equation): the
  // equations of a node fall in one supernode, so the rows CHOLMOD finds from any of them are the
  // rows it finds from all. Every equation of a node takes the same list.
  std::vector<Index> newFirst(nodes);
  {
    for (Index k = 0; k < n;) {
      // The postorder keeps the chain of a node together and in its order.
      const Index eq = post[static_cast<size_t>(k)];
      const auto v = static_cast<size_t>(std::upper_bound(firstEquation.begin(), firstEquation.end(), eq) -
                                         firstEquation.begin() - 1);
      bool chain = eq == firstEquation[v] && k + equationsOfNode[v] <= n;
      for (Index i = 1; chain && i < equationsOfNode[v]; ++i) chain = post[static_cast<size_t>(k + i)] == eq + i;
      if (!chain) {
        cholmod_l_free_factor(&factor, &c);
        return nullptr;
      }
      newFirst[v] = k;
      k += equationsOfNode[v];
    }
  }
  std::vector<Index> listStart(nodes + 1, 0);
  for (size_t v = 0; v < nodes; ++v) listStart[v + 1] = listStart[v] + (g.start[v + 1] - g.start[v] - 1) +
                                                         (upperStart[v + 1] - upperStart[v]);
  std::vector<Index> lists(static_cast<size_t>(listStart[nodes]));
  std::vector<Index> columnStart(static_cast<size_t>(n) + 1), columnCount(static_cast<size_t>(n));
  for (size_t v = 0; v < nodes; ++v) {
    Index at = listStart[v];
    const Index mine = newFirst[v];
    for (Index p = g.start[v] + 1; p < g.start[v + 1]; ++p) {
      const Index other = newFirst[static_cast<size_t>(g.rows[static_cast<size_t>(p)])];
      if (other < mine) lists[static_cast<size_t>(at++)] = other;
    }
    for (Index p = upperStart[v]; p < upperStart[v + 1]; ++p) {
      const Index other = newFirst[static_cast<size_t>(upperRows[static_cast<size_t>(p)])];
      if (other < mine) lists[static_cast<size_t>(at++)] = other;
    }
    std::sort(lists.begin() + listStart[v], lists.begin() + at);
    for (Index k = mine; k < mine + equationsOfNode[v]; ++k) {
      columnStart[static_cast<size_t>(k)] = listStart[v];
      columnCount[static_cast<size_t>(k)] = at - listStart[v];
    }
  }
  columnStart[static_cast<size_t>(n)] = listStart[nodes];
  cholmod_sparse upper{};
  upper.nrow = static_cast<size_t>(n);
  upper.ncol = static_cast<size_t>(n);
  upper.nzmax = std::max<size_t>(lists.size(), 1);
  if (lists.empty()) lists.push_back(0);
  upper.p = columnStart.data();
  upper.i = lists.data();
  upper.nz = columnCount.data();
  upper.stype = 1;
  upper.itype = CHOLMOD_LONG;
  upper.xtype = CHOLMOD_PATTERN;
  upper.dtype = CHOLMOD_DOUBLE;
  upper.sorted = 1;
  upper.packed = 0;
  if (!cholmod_l_super_symbolic(&upper, nullptr, postParent.data(), factor, &c)) {
    cholmod_l_free_factor(&factor, &c);
    return nullptr;
  }
  c.fl = fl;
  c.lnz = lnz;
  return factor;
}

}  // namespace pcglss
