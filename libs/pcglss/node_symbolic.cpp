#include "libs/pcglss/node_symbolic.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstddef>
#include <limits>
#include <memory_resource>
#include <new>
#include <utility>

namespace pcglss {

namespace {

using Index = int64_t;
using Array = std::pmr::vector<Index>;
constexpr Index kNone = -1;
// The rows of the supernodes are found in about this many subtrees of them.
constexpr Index kSubtreeParts = 64;

// The scratch memory of one analysis: one block in large pages, handed out in turn and given back
// as a whole. A fresh small page costs far more to fault in than to fill; the block is reserved
// generously, and only what is used is touched.
class Scratch {
 public:
  explicit Scratch(size_t bytes)
      : bytes_(std::max<size_t>(bytes, kLargeBlockBytes)),
        block_(allocateLargeBlock(bytes_)),
        pool_(block_, bytes_, std::pmr::new_delete_resource()) {}
  ~Scratch() {
    pool_.release();
    releaseLargeBlock(block_, bytes_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::pmr::memory_resource* resource() { return &pool_; }

 private:
  size_t bytes_;
  void* block_;
  std::pmr::monotonic_buffer_resource pool_;
};

// An array of the scratch memory whose entries are not set: the loops that fill it write each
// entry first (spread over their threads, which so also take the pages' first touch).
Index* unfilledArray(size_t count, std::pmr::memory_resource* r) {
  return static_cast<Index*>(r->allocate(std::max<size_t>(count, 1) * sizeof(Index), alignof(Index)));
}

// A factor that is freed unless it is handed on.
class HeldFactor {
 public:
  HeldFactor(cholmod_factor* f, cholmod_common& c) : f_(f), c_(c) {}
  ~HeldFactor() {
    if (f_ != nullptr) cholmod_l_free_factor(&f_, &c_);
  }
  HeldFactor(const HeldFactor&) = delete;
  HeldFactor& operator=(const HeldFactor&) = delete;
  cholmod_factor* get() const { return f_; }
  cholmod_factor* release() { return std::exchange(f_, nullptr); }

 private:
  cholmod_factor* f_;
  cholmod_common& c_;
};

// Runs part over [0, count) through loop, or at once on this thread without one.
// (A part of a loop over nodes or equations is of kLeastPart at least: handing it out costs less.)
constexpr int64_t kLeastPart = 2048;
void inParts(const PartsLoop& loop, int64_t count, const std::function<void(int64_t, int64_t)>& part,
             int64_t least = kLeastPart) {
  if (count <= 0) return;
  if (loop) {
    loop(count, least, part);
  } else {
    part(0, count);
  }
}

// Whether g is a lower triangle by columns with every column's own node first and its rows
// strictly ascending, and every node has at least one equation.
bool wellFormed(const NodeGraph& g, const std::vector<int32_t>& equationsOfNode, const PartsLoop& loop) {
  if (g.start.size() < 2 || equationsOfNode.size() + 1 != g.start.size()) return false;
  const auto nodes = static_cast<Index>(equationsOfNode.size());
  if (g.start.front() != 0 || g.start.back() != static_cast<Index>(g.rows.size())) return false;
  std::atomic<bool> sound{true};
  inParts(loop, nodes, [&](Index first, Index last) {
    for (Index v = first; v < last; ++v) {
      bool ok = equationsOfNode[static_cast<size_t>(v)] >= 1;
      const Index from = g.start[static_cast<size_t>(v)], to = g.start[static_cast<size_t>(v) + 1];
      ok = ok && to > from && from >= 0 && to <= static_cast<Index>(g.rows.size());
      ok = ok && g.rows[static_cast<size_t>(from)] == v;
      for (Index p = from + 1; ok && p < to; ++p) {
        const Index w = g.rows[static_cast<size_t>(p)];
        ok = w > g.rows[static_cast<size_t>(p) - 1] && w < nodes;
      }
      if (!ok) {
        sound.store(false, std::memory_order_relaxed);
        return;
      }
    }
  });
  return sound.load();
}

// The elimination tree of the nodes, from the upper triangle by columns (the nodes before each).
Array nodeTree(size_t nodes, const Index* upperStart, const Index* upperRows, std::pmr::memory_resource* r) {
  Array parent(nodes, kNone, r), ancestor(nodes, kNone, r);
  for (size_t k = 0; k < nodes; ++k) {
    for (Index p = upperStart[k]; p < upperStart[k + 1]; ++p) {
      Index x = upperRows[static_cast<size_t>(p)];
      while (ancestor[static_cast<size_t>(x)] != kNone && ancestor[static_cast<size_t>(x)] != static_cast<Index>(k)) {
        const Index next = ancestor[static_cast<size_t>(x)];
        ancestor[static_cast<size_t>(x)] = static_cast<Index>(k);
        x = next;
      }
      if (ancestor[static_cast<size_t>(x)] == kNone) {
        ancestor[static_cast<size_t>(x)] = static_cast<Index>(k);
        parent[static_cast<size_t>(x)] = static_cast<Index>(k);
      }
    }
  }
  return parent;
}

// The postorder of a forest: the roots in turn, the children of a node in the order of their keys
// (ascending, ties by number), every subtree contiguous and its root last. Without keys the
// children come in the order of their numbers.
Array postorderOf(const Array& parent, const Array* key, std::pmr::memory_resource* r) {
  const size_t nodes = parent.size();
  // The children of every node, ascending.
  Array childStart(nodes + 1, 0, r), children(nodes, kNone, r);
  for (size_t j = 0; j < nodes; ++j) {
    if (parent[j] != kNone) ++childStart[static_cast<size_t>(parent[j]) + 1];
  }
  for (size_t v = 0; v < nodes; ++v) childStart[v + 1] += childStart[v];
  {
    Array next(childStart.begin(), childStart.end() - 1, r);
    for (size_t j = 0; j < nodes; ++j) {
      if (parent[j] != kNone) children[static_cast<size_t>(next[static_cast<size_t>(parent[j])]++)] = static_cast<Index>(j);
    }
  }
  if (key != nullptr) {
    for (size_t v = 0; v < nodes; ++v) {
      std::stable_sort(children.begin() + childStart[v], children.begin() + childStart[v + 1],
                       [&](Index a, Index b) { return (*key)[static_cast<size_t>(a)] < (*key)[static_cast<size_t>(b)]; });
    }
  }
  Array post(r), stack(r), cursor(childStart.begin(), childStart.end() - 1, r);
  post.reserve(nodes);
  for (size_t root = 0; root < nodes; ++root) {
    if (parent[root] != kNone) continue;
    stack.push_back(static_cast<Index>(root));
    while (!stack.empty()) {
      const auto top = static_cast<size_t>(stack.back());
      if (cursor[top] == childStart[top + 1]) {
        stack.pop_back();
        post.push_back(static_cast<Index>(top));
      } else {
        stack.push_back(children[static_cast<size_t>(cursor[top]++)]);
      }
    }
  }
  return post;
}

// The equations in the column of every node of L, its own included: the row subtrees of the
// skeleton counted with the equations of their rows (Gilbert, Ng and Peyton's column counts, every
// row weighted by its node's equations).
Array weightedColumnCounts(const NodeGraph& g, const std::vector<int32_t>& weight, const Array& parent,
                           const Array& post, std::pmr::memory_resource* r) {
  const size_t nodes = parent.size();
  Array count(nodes, 0, r), first(nodes, kNone, r), maxFirst(nodes, kNone, r), prevLeaf(nodes, kNone, r),
      ancestor(nodes, 0, r);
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
      for (Index x = previous; x != q;) {
        const Index up = ancestor[static_cast<size_t>(x)];
        ancestor[static_cast<size_t>(x)] = q;
        x = up;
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
void storeCounts(const Array& columnEquations, const std::vector<int32_t>& equationsOfNode, double matrixEntries,
                 cholmod_common& c) {
  double flops = 0.0;
  double entries = 0.0;
  for (size_t v = 0; v < equationsOfNode.size(); ++v) {
    for (Index k = 0; k < equationsOfNode[v]; ++k) {
      const auto f = static_cast<double>(columnEquations[v] - k);
      entries += f;
      // Kept apart from the sum: a fused multiply-add would round differently.
      volatile double square = f * f;
      flops += square;
    }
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

NodeGraph permutedGraph(const NodeGraph& g, const std::vector<int64_t>& perm) {
  const size_t nodes = g.start.size() - 1;
  std::vector<int64_t> position(nodes);
  for (size_t k = 0; k < nodes; ++k) position[static_cast<size_t>(perm[k])] = static_cast<int64_t>(k);
  // Every entry goes to the column of its earlier node; gathered first by its later node, the
  // entries then reach their columns in ascending rows, with no sorting.
  NodeGraph h;
  h.start.assign(nodes + 1, 0);
  std::vector<int64_t> rowStart(nodes + 1, 0);
  for (size_t v = 0; v < nodes; ++v) {
    for (int64_t p = g.start[v]; p < g.start[v + 1]; ++p) {
      const int64_t x = position[v], y = position[static_cast<size_t>(g.rows[static_cast<size_t>(p)])];
      ++h.start[static_cast<size_t>(std::min(x, y)) + 1];
      ++rowStart[static_cast<size_t>(std::max(x, y)) + 1];
    }
  }
  for (size_t k = 0; k < nodes; ++k) {
    h.start[k + 1] += h.start[k];
    rowStart[k + 1] += rowStart[k];
  }
  FillVector<int64_t> columnOf(g.rows.size());  // the columns of the entries, by row
  {
    std::vector<int64_t> next(rowStart.begin(), rowStart.end() - 1);
    for (size_t v = 0; v < nodes; ++v) {
      for (int64_t p = g.start[v]; p < g.start[v + 1]; ++p) {
        const int64_t x = position[v], y = position[static_cast<size_t>(g.rows[static_cast<size_t>(p)])];
        columnOf[static_cast<size_t>(next[static_cast<size_t>(std::max(x, y))]++)] = std::min(x, y);
      }
    }
  }
  h.rows.resize(g.rows.size());
  std::vector<int64_t> next(h.start.begin(), h.start.end() - 1);
  for (size_t r = 0; r < nodes; ++r) {
    for (int64_t q = rowStart[r]; q < rowStart[r + 1]; ++q)
      h.rows[static_cast<size_t>(next[static_cast<size_t>(columnOf[static_cast<size_t>(q)])]++)] = static_cast<int64_t>(r);
  }
  return h;
}

namespace {

// CHOLMOD's supernodal symbolic analysis (cholmod_l_super_symbolic for an upper triangle, LL' and
// no GPU) of the matrix whose upper triangle by columns is colStart/colCount/rows (rows ascending in
// every column), with the elimination tree `parent` and the column counts in L->ColCount (a
// simplicial symbolic factor): the same supernodes, relaxed the same way, and the same rows. The
// rows of the supernodes are found on the loop's parts: every subtree of supernodes small enough
// is one part, which finds the rows of its supernodes that lie in it, then those of the supernodes
// above it in turn; the supernodes above all such subtrees are one part more, which finds their
// rows. Each supernode's rows come in ascending order either way, as they come in CHOLMOD's walk
// through the rows. False (CHOLMOD's status in c) where CHOLMOD fails.
bool superSymbolic(Index n, const Index* colStart, const Index* colCount, const Index* rows, const Index* parent,
                   cholmod_factor* L, cholmod_common& c, const PartsLoop& loop, std::pmr::memory_resource* r) {
  c.status = CHOLMOD_OK;
  L->useGPU = 0;
  const auto* colCounts = static_cast<const Index*>(L->ColCount);
  const auto nrelax0 = static_cast<Index>(c.nrelax[0]), nrelax1 = static_cast<Index>(c.nrelax[1]),
             nrelax2 = static_cast<Index>(c.nrelax[2]);
  const double zrelax0 = std::isnan(c.zrelax[0]) ? 0 : c.zrelax[0];
  const double zrelax1 = std::isnan(c.zrelax[1]) ? 0 : c.zrelax[1];
  const double zrelax2 = std::isnan(c.zrelax[2]) ? 0 : c.zrelax[2];
  constexpr Index kIntMax = std::numeric_limits<Index>::max();
  const auto un = static_cast<size_t>(n);

  // The fundamental supernodes: j starts one unless it is the only child of j - 1 and holds its
  // rows but j - 1.
  Array children(un, 0, r);
  for (size_t j = 0; j < un; ++j)
    if (parent[j] != kNone) ++children[static_cast<size_t>(parent[j])];
  Array super(r);
  super.reserve(un + 1);
  if (n > 0) super.push_back(0);
  for (size_t j = 1; j < un; ++j) {
    if (parent[j - 1] != static_cast<Index>(j) || colCounts[j - 1] != colCounts[j] + 1 || children[j] > 1)
      super.push_back(static_cast<Index>(j));
  }
  const auto nfsuper = static_cast<Index>(super.size());
  super.push_back(n);
  Array superMap(un, 0, r);
  Array superParent(static_cast<size_t>(nfsuper), kNone, r);
  for (Index s = 0; s < nfsuper; ++s)
    for (Index k = super[static_cast<size_t>(s)]; k < super[static_cast<size_t>(s) + 1]; ++k) superMap[static_cast<size_t>(k)] = s;
  for (Index s = 0; s < nfsuper; ++s) {
    const Index up = parent[static_cast<size_t>(super[static_cast<size_t>(s) + 1] - 1)];
    superParent[static_cast<size_t>(s)] = up == kNone ? kNone : superMap[static_cast<size_t>(up)];
  }

  // Relaxed amalgamation, from the last supernode to the first, each merged into the next when that
  // is its parent and the zeros it adds are few enough.
  Array merged(static_cast<size_t>(nfsuper), kNone, r), columns(static_cast<size_t>(nfsuper), 0, r),
      zeros(static_cast<size_t>(nfsuper), 0, r), rowCount(static_cast<size_t>(nfsuper), 0, r);
  for (size_t s = 0; s < static_cast<size_t>(nfsuper); ++s) {
    columns[s] = super[s + 1] - super[s];
    rowCount[s] = colCounts[static_cast<size_t>(super[s])];
  }
  for (Index s = nfsuper - 2; s >= 0; --s) {
    const auto us = static_cast<size_t>(s);
    if (superParent[us] == kNone) continue;
    Index sparent = superParent[us];
    while (merged[static_cast<size_t>(sparent)] != kNone) sparent = merged[static_cast<size_t>(sparent)];
    for (Index ss = superParent[us], next; merged[static_cast<size_t>(ss)] != kNone; ss = next) {
      next = merged[static_cast<size_t>(ss)];
      merged[static_cast<size_t>(ss)] = sparent;
    }
    if (sparent != s + 1) continue;
    const Index nscol0 = columns[us], nscol1 = columns[us + 1];
    const Index ns = nscol0 + nscol1;
    Index totzeros = zeros[us + 1];
    const auto lnz1 = static_cast<double>(rowCount[us + 1]);
    bool merge = false;
    if (ns <= nrelax0) {
      merge = true;
    } else {
      const auto lnz0 = static_cast<double>(rowCount[us]);
      const double xnewzeros = static_cast<double>(nscol0) * (lnz1 + static_cast<double>(nscol0) - lnz0);
      const Index newzeros = nscol0 * (rowCount[us + 1] + nscol0 - rowCount[us]);
      if (xnewzeros == 0) {
        merge = true;
      } else {
        const double xtotzeros = static_cast<double>(totzeros) + xnewzeros;
        const auto xns = static_cast<double>(ns);
        const double xtotsize = (xns * (xns + 1) / 2) + xns * (lnz1 - static_cast<double>(nscol1));
        const double z = xtotzeros / xtotsize;
        totzeros += newzeros;
        merge = ((ns <= nrelax1 && z < zrelax0) || (ns <= nrelax2 && z < zrelax1) || (z < zrelax2)) &&
                (xtotsize < static_cast<double>(kIntMax) / sizeof(double));
      }
    }
    if (merge) {
      zeros[us] = totzeros;
      merged[us + 1] = s;
      rowCount[us] = nscol0 + rowCount[us + 1];
      columns[us] += columns[us + 1];
    }
  }
  Index nsuper = 0;
  for (size_t s = 0; s < static_cast<size_t>(nfsuper); ++s) {
    if (merged[s] != kNone) continue;
    super[static_cast<size_t>(nsuper)] = super[s];
    rowCount[static_cast<size_t>(nsuper)] = rowCount[s];
    ++nsuper;
  }
  super[static_cast<size_t>(nsuper)] = n;
  const auto usuper = static_cast<size_t>(nsuper);
  for (size_t s = 0; s < usuper; ++s)
    for (Index k = super[s]; k < super[s + 1]; ++k) superMap[static_cast<size_t>(k)] = static_cast<Index>(s);
  for (size_t s = 0; s < usuper; ++s) {
    const Index up = parent[static_cast<size_t>(super[s + 1] - 1)];
    superParent[s] = up == kNone ? kNone : superMap[static_cast<size_t>(up)];
  }

  Index ssize = 0, xsize = 0;
  double xxsize = 0.0;
  for (size_t s = 0; s < usuper; ++s) {
    const Index nscol = super[s + 1] - super[s];
    ssize += rowCount[s];
    xsize += nscol * rowCount[s];
    xxsize += static_cast<double>(nscol) * static_cast<double>(rowCount[s]);
    if (ssize < 0 || xxsize > static_cast<double>(kIntMax)) {
      c.status = CHOLMOD_TOO_LARGE;
      return false;
    }
  }
  L->ssize = static_cast<size_t>(std::max<Index>(1, ssize));
  L->xsize = static_cast<size_t>(std::max<Index>(1, xsize));
  L->nsuper = usuper;
  cholmod_l_change_factor(CHOLMOD_PATTERN, 1, 1, 1, 1, L, &c);
  if (c.status < CHOLMOD_OK) return false;
  auto* lpi = static_cast<Index*>(L->pi);
  auto* lpx = static_cast<Index*>(L->px);
  auto* ls = static_cast<Index*>(L->s);
  auto* lsuper = static_cast<Index*>(L->super);
  ls[0] = 0;
  std::copy(super.begin(), super.begin() + nsuper + 1, lsuper);
  Array next(usuper, 0, r);  // where the next row of each supernode goes
  for (Index s = 0, p = 0, x = 0; s <= nsuper; ++s) {
    lpi[s] = p;
    lpx[s] = x;
    if (s == nsuper) break;
    next[static_cast<size_t>(s)] = p;
    p += rowCount[static_cast<size_t>(s)];
    x += (super[static_cast<size_t>(s) + 1] - super[static_cast<size_t>(s)]) * rowCount[static_cast<size_t>(s)];
  }

  // The subtrees that are parts of their own: those of a supernode whose rows, with its
  // descendants', are few enough, below one whose are not. Supernodes are in postorder, so a
  // subtree is the range from its first descendant to itself.
  Array firstBelow(usuper, 0, r), below(usuper, 0, r);
  Index allRows = 0;
  for (size_t s = 0; s < usuper; ++s) {
    firstBelow[s] = static_cast<Index>(s);
    allRows += rowCount[s];
  }
  for (size_t s = 0; s < usuper; ++s) {
    below[s] += rowCount[s];
    const Index up = superParent[s];
    if (up == kNone) continue;
    firstBelow[static_cast<size_t>(up)] = std::min(firstBelow[static_cast<size_t>(up)], firstBelow[s]);
    below[static_cast<size_t>(up)] += below[s];
  }
  const Index partRows = std::max<Index>(allRows / kSubtreeParts, 1);
  Array partOf(usuper, kNone, r), partRoot(r);
  for (size_t s = 0; s < usuper; ++s) {
    const Index up = superParent[s];
    if (below[s] > partRows || (up != kNone && below[static_cast<size_t>(up)] <= partRows)) continue;
    const auto part = static_cast<Index>(partRoot.size());
    partRoot.push_back(static_cast<Index>(s));
    for (Index d = firstBelow[s]; d <= static_cast<Index>(s); ++d) partOf[static_cast<size_t>(d)] = part;
  }
  const auto parts = static_cast<Index>(partRoot.size());
  // The rows of the supernodes above the parts met from within a part: (row, column) in order of
  // the rows, gathered by part.
  Array aboveStart(static_cast<size_t>(parts) + 1, 0, r);
  auto forRowsAbove = [&](auto&& visit) {
    for (size_t s = 0; s < usuper; ++s) {
      if (partOf[s] != kNone) continue;
      const Index k1 = super[s];
      for (Index k = k1; k < super[s + 1]; ++k) {
        for (Index p = colStart[k], end = colStart[k] + colCount[k]; p < end && rows[p] < k1; ++p) {
          const Index part = partOf[static_cast<size_t>(superMap[static_cast<size_t>(rows[p])])];
          if (part != kNone) visit(part, k, rows[p]);
        }
      }
    }
  };
  forRowsAbove([&](Index part, Index, Index) { ++aboveStart[static_cast<size_t>(part) + 1]; });
  for (size_t t = 0; t < static_cast<size_t>(parts); ++t) aboveStart[t + 1] += aboveStart[t];
  Array aboveRow(static_cast<size_t>(aboveStart[static_cast<size_t>(parts)]), 0, r),
      aboveColumn(aboveRow.size(), 0, r);
  {
    Array at(aboveStart.begin(), aboveStart.end() - 1, r);
    forRowsAbove([&](Index part, Index k, Index i) {
      const auto q = static_cast<size_t>(at[static_cast<size_t>(part)]++);
      aboveRow[q] = k;
      aboveColumn[q] = i;
    });
  }
  Array flag(usuper, kNone, r);  // the last row met at each supernode
  // The columns of supernode s lead its rows.
  auto ownRows = [&](size_t s) {
    for (Index k = super[s]; k < super[s + 1]; ++k) ls[next[s]++] = k;
  };
  inParts(
      loop, parts + 1,
      [&](Index first, Index last) {
        for (Index item = first; item < last; ++item) {
          if (item == 0) {
            // The supernodes above the parts: their own rows and those their row subtrees reach
            // above the parts (the walk from a column in a part starts at its part's parent).
            for (size_t s = 0; s < usuper; ++s) {
              if (partOf[s] != kNone) continue;
              ownRows(s);
              const Index k1 = super[s];
              for (Index k = k1; k < super[s + 1]; ++k) {
                flag[s] = k;
                for (Index p = colStart[k], end = colStart[k] + colCount[k]; p < end && rows[p] < k1; ++p) {
                  Index si = superMap[static_cast<size_t>(rows[p])];
                  if (partOf[static_cast<size_t>(si)] != kNone)
                    si = superParent[static_cast<size_t>(partRoot[static_cast<size_t>(partOf[static_cast<size_t>(si)])])];
                  for (; si != kNone && flag[static_cast<size_t>(si)] != k; si = superParent[static_cast<size_t>(si)]) {
                    ls[next[static_cast<size_t>(si)]++] = k;
                    flag[static_cast<size_t>(si)] = k;
                  }
                }
              }
            }
            continue;
          }
          const Index part = item - 1;
          const Index root = partRoot[static_cast<size_t>(part)];
          for (auto s = static_cast<size_t>(firstBelow[static_cast<size_t>(root)]); s <= static_cast<size_t>(root); ++s) {
            ownRows(s);
            const Index k1 = super[s];
            for (Index k = k1; k < super[s + 1]; ++k) {
              flag[s] = k;
              for (Index p = colStart[k], end = colStart[k] + colCount[k]; p < end && rows[p] < k1; ++p) {
                for (Index si = superMap[static_cast<size_t>(rows[p])]; flag[static_cast<size_t>(si)] != k;
                     si = superParent[static_cast<size_t>(si)]) {
                  ls[next[static_cast<size_t>(si)]++] = k;
                  flag[static_cast<size_t>(si)] = k;
                }
              }
            }
          }
          // The rows above the part, in turn, as far as the part's root.
          for (Index q = aboveStart[static_cast<size_t>(part)]; q < aboveStart[static_cast<size_t>(part) + 1]; ++q) {
            const Index k = aboveRow[static_cast<size_t>(q)];
            for (Index si = superMap[static_cast<size_t>(aboveColumn[static_cast<size_t>(q)])];
                 si != kNone && partOf[static_cast<size_t>(si)] == part && flag[static_cast<size_t>(si)] != k;
                 si = superParent[static_cast<size_t>(si)]) {
              ls[next[static_cast<size_t>(si)]++] = k;
              flag[static_cast<size_t>(si)] = k;
            }
          }
        }
      },
      1);

  // The largest update of one supernode to another and the most rows below a diagonal block.
  std::atomic<Index> maxcsize{1}, maxesize{1};
  inParts(loop, nsuper, [&](Index first, Index last) {
    Index csizeMost = 1, esizeMost = 1;
    for (auto d = static_cast<size_t>(first); d < static_cast<size_t>(last); ++d) {
      const Index nscol = super[d + 1] - super[d];
      Index p = lpi[d] + nscol;
      Index plast = p;
      const Index pend = lpi[d + 1];
      esizeMost = std::max(esizeMost, pend - p);
      Index slast = p == pend ? kNone : superMap[static_cast<size_t>(ls[p])];
      for (; p <= pend; ++p) {
        const Index s = p == pend ? kNone : superMap[static_cast<size_t>(ls[p])];
        if (s != slast) {
          csizeMost = std::max(csizeMost, (pend - plast) * (p - plast));
          plast = p;
          slast = s;
        }
      }
    }
    for (Index seen = maxcsize.load(); seen < csizeMost && !maxcsize.compare_exchange_weak(seen, csizeMost);) {
    }
    for (Index seen = maxesize.load(); seen < esizeMost && !maxesize.compare_exchange_weak(seen, esizeMost);) {
    }
  }, 256);
  L->maxcsize = static_cast<size_t>(maxcsize.load());
  L->maxesize = static_cast<size_t>(maxesize.load());
  L->is_super = 1;
  return true;
}

// analyseFullBlocks, throwing std::bad_alloc when short of memory for its own arrays. With
// `upper`, the upper triangle of g by columns (the coupled nodes before each node, ascending, no
// diagonal), it is taken rather than made from g.
cholmod_factor* fullBlockFactor(const NodeGraph& g, const NodeGraph* upper, const std::vector<int32_t>& equationsOfNode,
                                cholmod_common& c, const PartsLoop& loop) {
  if (!wellFormed(g, equationsOfNode, loop)) return nullptr;
  const size_t nodes = equationsOfNode.size();
  const size_t entries = g.rows.size();
  Index n = 0;
  for (const int32_t e : equationsOfNode) n += e;
  // Every array below, with room to spare: nodes, graph entries and equations in 8-byte words.
  // (A node's column holds the node itself: there are no more nodes than entries.)
  constexpr size_t kLargest = std::numeric_limits<size_t>::max() / sizeof(Index) / 64;
  if (entries > kLargest || static_cast<size_t>(n) > kLargest) throw std::bad_alloc();
  Scratch scratch(sizeof(Index) * (40 * (nodes + 4) + 4 * entries + 8 * (static_cast<size_t>(n) + 4)));
  std::pmr::memory_resource* r = scratch.resource();

  Array firstEquation(nodes + 1, 0, r);
  for (size_t v = 0; v < nodes; ++v) firstEquation[v + 1] = firstEquation[v] + equationsOfNode[v];
  // Whole numbers far below 2^53: their sum is exact, and the same in any order.
  std::atomic<Index> blockEntries{0};
  inParts(loop, static_cast<Index>(nodes), [&](Index first, Index last) {
    Index sum = 0;
    for (auto v = static_cast<size_t>(first); v < static_cast<size_t>(last); ++v) {
      const Index own = equationsOfNode[v];
      sum += own * (own + 1) / 2;
      for (Index p = g.start[v] + 1; p < g.start[v + 1]; ++p)
        sum += own * equationsOfNode[static_cast<size_t>(g.rows[static_cast<size_t>(p)])];
    }
    blockEntries.fetch_add(sum, std::memory_order_relaxed);
  });
  const auto matrixEntries = static_cast<double>(blockEntries.load());

  // The upper triangle by columns: the coupled nodes before each node, ascending.
  Array upperStartMade(r), upperRowsMade(r);
  const Index* upperStart = nullptr;
  const Index* upperRows = nullptr;
  if (upper != nullptr) {
    upperStart = upper->start.data();
    upperRows = upper->rows.data();
  } else {
    upperStartMade.assign(nodes + 1, 0);
    for (size_t v = 0; v < nodes; ++v) {
      for (Index p = g.start[v] + 1; p < g.start[v + 1]; ++p)
        ++upperStartMade[static_cast<size_t>(g.rows[static_cast<size_t>(p)]) + 1];
    }
    for (size_t v = 0; v < nodes; ++v) upperStartMade[v + 1] += upperStartMade[v];
    upperRowsMade.assign(static_cast<size_t>(upperStartMade[nodes]), 0);
    Array next(upperStartMade.begin(), upperStartMade.end() - 1, r);
    for (size_t v = 0; v < nodes; ++v) {
      for (Index p = g.start[v] + 1; p < g.start[v + 1]; ++p)
        upperRowsMade[static_cast<size_t>(next[static_cast<size_t>(g.rows[static_cast<size_t>(p)])]++)] = static_cast<Index>(v);
    }
    upperStart = upperStartMade.data();
    upperRows = upperRowsMade.data();
  }

  // The tree and the column counts of the nodes. Those of the equations follow: the equations of
  // a node form a chain, its last one a child of the first equation of the node's parent, and the
  // k-th equation of a node has the node's count less k.
  const Array nodeParent = nodeTree(nodes, upperStart, upperRows, r);
  const Array columnEquations =
      weightedColumnCounts(g, equationsOfNode, nodeParent, postorderOf(nodeParent, nullptr, r), r);
  storeCounts(columnEquations, equationsOfNode, matrixEntries, c);

  // CHOLMOD's postorder of the equations, weighted by their column counts: the children of an
  // equation by ascending count (at most n - 1), ties by number. Only the first equation of a node
  // has children other than the equation before it, the last equations of the child nodes: the
  // postorder of the nodes with those keys, every node's equations in turn.
  Array key(nodes, 0, r);
  for (size_t v = 0; v < nodes; ++v)
    key[v] = std::min(columnEquations[v] - equationsOfNode[v] + 1, n - 1);
  const Array nodePost = postorderOf(nodeParent, &key, r);
  Array newFirst(nodes, 0, r);  // position of every node's first equation in the postorder
  for (Index k = 0, at = 0; k < static_cast<Index>(nodes); ++k) {
    const auto v = static_cast<size_t>(nodePost[static_cast<size_t>(k)]);
    newFirst[v] = at;
    at += equationsOfNode[v];
  }

  HeldFactor held(cholmod_l_allocate_factor(static_cast<size_t>(n), &c), c);
  cholmod_factor* factor = held.get();
  if (factor == nullptr) return nullptr;
  auto* perm = static_cast<Index*>(factor->Perm);
  auto* count = static_cast<Index*>(factor->ColCount);
  Index* parent = unfilledArray(static_cast<size_t>(n), r);  // the tree of the equations in the postorder
  inParts(loop, static_cast<Index>(nodes), [&](Index first, Index last) {
    for (auto v = static_cast<size_t>(first); v < static_cast<size_t>(last); ++v) {
      const Index own = equationsOfNode[v];
      const Index at = newFirst[v];
      const Index up = nodeParent[v];
      for (Index k = 0; k < own; ++k) {
        perm[at + k] = firstEquation[v] + k;
        count[at + k] = columnEquations[v] - k;
        parent[at + k] =
            k + 1 < own ? at + k + 1 : (up == kNone ? kNone : newFirst[static_cast<size_t>(up)]);
      }
    }
  });
  factor->ordering = CHOLMOD_POSTORDERED;

  // The upper triangle in the postorder, one entry per coupled node (its first equation): the
  // equations of a node fall in one supernode, so the rows CHOLMOD finds from any of them are the
  // rows it finds from all. Every equation of a node takes its node's list.
  Array listStart(nodes + 1, 0, r);
  for (size_t v = 0; v < nodes; ++v)
    listStart[v + 1] = listStart[v] + (g.start[v + 1] - g.start[v] - 1) + (upperStart[v + 1] - upperStart[v]);
  // Each column's list is read as far as its count.
  Index* lists = unfilledArray(std::max<size_t>(static_cast<size_t>(listStart[nodes]), 1), r);
  Index* columnStart = unfilledArray(static_cast<size_t>(n) + 1, r);
  Index* columnCount = unfilledArray(static_cast<size_t>(n), r);
  inParts(loop, static_cast<Index>(nodes), [&](Index first, Index last) {
    for (auto v = static_cast<size_t>(first); v < static_cast<size_t>(last); ++v) {
      Index at = listStart[v];
      const Index mine = newFirst[v];
      for (Index p = g.start[v] + 1; p < g.start[v + 1]; ++p) {
        const Index other = newFirst[static_cast<size_t>(g.rows[static_cast<size_t>(p)])];
        if (other < mine) lists[at++] = other;
      }
      for (Index p = upperStart[v]; p < upperStart[v + 1]; ++p) {
        const Index other = newFirst[static_cast<size_t>(upperRows[static_cast<size_t>(p)])];
        if (other < mine) lists[at++] = other;
      }
      std::sort(lists + listStart[v], lists + at);
      for (Index k = mine; k < mine + equationsOfNode[v]; ++k) {
        columnStart[k] = listStart[v];
        columnCount[k] = at - listStart[v];
      }
    }
  });
  columnStart[n] = listStart[nodes];
  const double fl = c.fl, lnz = c.lnz;
  if (!superSymbolic(n, columnStart, columnCount, lists, parent, factor, c, loop, r))
    return nullptr;
  c.fl = fl;
  c.lnz = lnz;
  return held.release();
}

// g renumbered (node perm[k] becomes node k) made from its full adjacency, with its upper triangle
// beside it, every node's share on the loop's parts. False when g is not what that adjacency and
// the renumbering of permutedGraph make the same: a column without its own node once, or an
// entry that is there twice (once each way, or twice in one column).
bool renumberedFromAdjacency(const NodeGraph& g, const NodeAdjacency& adjacency, const std::vector<int64_t>& perm,
                             const PartsLoop& loop, NodeGraph& lower, NodeGraph& upper) {
  const size_t nodes = g.start.size() - 1;
  if (adjacency.start.size() != nodes + 1 || perm.size() != nodes) return false;
  if (static_cast<size_t>(adjacency.start.back()) != adjacency.neighbours.size()) return false;
  // Every column holds its own node once and the rest are the edges, each once.
  if (g.rows.size() != nodes + adjacency.neighbours.size() / 2 || adjacency.neighbours.size() % 2 != 0) return false;
  std::atomic<bool> sound{true};
  inParts(loop, static_cast<Index>(nodes), [&](Index first, Index last) {
    for (Index v = first; v < last; ++v) {
      Index own = 0;
      for (Index p = g.start[static_cast<size_t>(v)]; p < g.start[static_cast<size_t>(v) + 1]; ++p)
        own += g.rows[static_cast<size_t>(p)] == v ? 1 : 0;
      if (own != 1) {
        sound.store(false, std::memory_order_relaxed);
        return;
      }
    }
  });
  if (!sound.load()) return false;
  std::vector<Index> position(nodes);
  inParts(loop, static_cast<Index>(nodes), [&](Index first, Index last) {
    for (Index k = first; k < last; ++k) position[static_cast<size_t>(perm[static_cast<size_t>(k)])] = k;
  });
  lower.start.assign(nodes + 1, 0);
  upper.start.assign(nodes + 1, 0);
  inParts(loop, static_cast<Index>(nodes), [&](Index first, Index last) {
    for (Index k = first; k < last; ++k) {
      const auto v = static_cast<size_t>(perm[static_cast<size_t>(k)]);
      Index after = 0;
      for (int32_t p = adjacency.start[v]; p < adjacency.start[v + 1]; ++p)
        after += position[static_cast<size_t>(adjacency.neighbours[static_cast<size_t>(p)])] > k ? 1 : 0;
      lower.start[static_cast<size_t>(k) + 1] = after + 1;
      upper.start[static_cast<size_t>(k) + 1] = adjacency.start[v + 1] - adjacency.start[v] - after;
    }
  });
  for (size_t k = 0; k < nodes; ++k) {
    lower.start[k + 1] += lower.start[k];
    upper.start[k + 1] += upper.start[k];
  }
  lower.rows.resize(static_cast<size_t>(lower.start[nodes]));
  upper.rows.resize(static_cast<size_t>(upper.start[nodes]));
  inParts(loop, static_cast<Index>(nodes), [&](Index first, Index last) {
    for (Index k = first; k < last; ++k) {
      const auto v = static_cast<size_t>(perm[static_cast<size_t>(k)]);
      Index* below = lower.rows.data() + lower.start[static_cast<size_t>(k)];
      Index* above = upper.rows.data() + upper.start[static_cast<size_t>(k)];
      Index* belowEnd = below;
      Index* aboveEnd = above;
      *belowEnd++ = k;
      for (int32_t p = adjacency.start[v]; p < adjacency.start[v + 1]; ++p) {
        const Index w = position[static_cast<size_t>(adjacency.neighbours[static_cast<size_t>(p)])];
        if (w > k) {
          *belowEnd++ = w;
        } else {
          *aboveEnd++ = w;
        }
      }
      std::sort(below + 1, belowEnd);
      std::sort(above, aboveEnd);
    }
  });
  return true;
}

}  // namespace

cholmod_factor* analyseFullBlocks(const NodeGraph& g, const std::vector<int32_t>& equationsOfNode,
                                  cholmod_common& c) {
  try {
    return fullBlockFactor(g, nullptr, equationsOfNode, c, {});
  } catch (const std::bad_alloc&) {
    c.status = CHOLMOD_OUT_OF_MEMORY;
    return nullptr;
  }
}

cholmod_factor* analyseFullBlocksOrdered(const NodeGraph& g, const std::vector<int32_t>& equationsOfNode,
                                         const std::vector<int64_t>& nodePerm, cholmod_common& c,
                                         const NodeAdjacency* adjacency, const PartsLoop& loop) {
  try {
    const size_t nodes = equationsOfNode.size();
    if (g.start.size() != nodes + 1 || nodePerm.size() != nodes) return nullptr;
    std::vector<int64_t> firstEquation(nodes + 1, 0);
    std::vector<uint8_t> seen(nodes, 0);
    for (size_t k = 0; k < nodes; ++k) {
      const int64_t v = nodePerm[k];
      if (v < 0 || static_cast<size_t>(v) >= nodes || seen[static_cast<size_t>(v)]) return nullptr;
      seen[static_cast<size_t>(v)] = 1;
      firstEquation[k + 1] = firstEquation[k] + equationsOfNode[k];
    }
    std::vector<int32_t> permutedEquations(nodes);
    for (size_t k = 0; k < nodes; ++k) permutedEquations[k] = equationsOfNode[static_cast<size_t>(nodePerm[k])];
    NodeGraph lower, upper;
    const bool fromAdjacency =
        adjacency != nullptr && renumberedFromAdjacency(g, *adjacency, nodePerm, loop, lower, upper);
    if (!fromAdjacency) lower = permutedGraph(g, nodePerm);
    HeldFactor held(fullBlockFactor(lower, fromAdjacency ? &upper : nullptr, permutedEquations, c, loop), c);
    cholmod_factor* f = held.get();
    if (f == nullptr) return nullptr;
    // The equations of the renumbered matrix in the matrix's own numbering.
    std::vector<int64_t> ordering;
    ordering.reserve(f->n);
    for (size_t k = 0; k < nodes; ++k) {
      const auto v = static_cast<size_t>(nodePerm[k]);
      for (int64_t eq = firstEquation[v]; eq < firstEquation[v + 1]; ++eq) ordering.push_back(eq);
    }
    auto* perm = static_cast<int64_t*>(f->Perm);
    for (size_t k = 0; k < f->n; ++k) perm[k] = ordering[static_cast<size_t>(perm[k])];
    f->ordering = CHOLMOD_GIVEN;
    return held.release();
  } catch (const std::bad_alloc&) {
    c.status = CHOLMOD_OUT_OF_MEMORY;
    return nullptr;
  }
}

}  // namespace pcglss
