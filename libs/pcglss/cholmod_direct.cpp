#include "libs/pcglss/cholmod_direct.h"
#include "libs/pcglss/blas_buffers.h"
#include "libs/pcglss/cholmod_view.h"
#include "libs/pcglss/node_symbolic.h"
#include "libs/pcglss/node_dissection.h"

#include "libs/pcglss/supernodal_cholesky.h"
#include "libs/pcglss/workers.h"

#include <dlfcn.h>
#include <malloc.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

extern "C" {
#include <suitesparse/cholmod.h>
}

namespace pcglss {

namespace {

// The BLAS workers of the factorisation. Beyond four, the fronts of our models are too small
// for more workers to pay: the cap keeps the pool from outnumbering the work. A worker is only
// added per kFlopsPerBlasThread of factorisation work: on a small factor the workers would spend
// their time waiting on each other, and on a busy machine far more than that.
constexpr int kMaxBlasThreads = 4;
constexpr double kFlopsPerBlasThread = 2.5e9;
std::atomic<int> gBlasThreads{1};
// Threads of the factorisation: the independent subtrees of the elimination tree are spread over
// them.
constexpr int kMaxFactorThreads = 256;
std::atomic<int> gFactorThreads{1};
std::atomic<double> gFlopsPerFactorThread{kFlopsPerFactorThread};

// CHOLMOD's own OpenMP regions run serially while it works: its team would otherwise spin beside
// the BLAS workers between regions.
class SerialOpenMp {
 public:
  SerialOpenMp() : saved_(omp_get_max_active_levels()) { omp_set_max_active_levels(0); }
  ~SerialOpenMp() { omp_set_max_active_levels(saved_); }
  SerialOpenMp(const SerialOpenMp&) = delete;
  SerialOpenMp& operator=(const SerialOpenMp&) = delete;

 private:
  int saved_;
};

}  // namespace

void setFactorThreads(int threads, double flopsPerThread) {
  gBlasThreads = std::clamp(threads, 1, kMaxBlasThreads);
  gFactorThreads = std::clamp(threads, 1, kMaxFactorThreads);
  gFlopsPerFactorThread = std::max(flopsPerThread, 0.0);
}

namespace {

// BLAS workers for a factorisation of `flops` operations.
int blasThreadsFor(double flops) {
  const double useful = std::floor(flops / kFlopsPerBlasThread);
  return static_cast<int>(std::clamp(useful, 1.0, static_cast<double>(gBlasThreads.load())));
}

// A factorisation of less than kFlopsPerFactorThread has no supernode worth sharing between
// threads, but its tree can be spread (every supernode whole on one thread as soon as its
// children are done, see factorSupernodal): one thread per kFlopsPerTreeThread of its work. Its
// solutions stay on one thread. A thread's share is then some 5 ms of work: a hand-off to a
// thread costs tens of microseconds on a quiet machine but milliseconds on a busy one (the
// thread waits for a processor), and a strain-enriched bar of 1,546 equations (8.7e7 flops,
// 4.4 ms on one thread) spread at 1e7 flops a thread took 5 to 45 ms on four threads beside other
// work.
constexpr double kFlopsPerTreeThread = 1e8;

// The factor size from which the analysis thread gives its freed memory back to the system.
constexpr double kTrimAfterFactorBytes = 256.0 * 1024 * 1024;

// Threads of a supernodal factorisation of `flops` operations: one per kFlopsPerFactorThread (see
// setFactorThreads), below that one per kFlopsPerTreeThread. The pieces of the work do not depend
// on the thread count, so neither does the factor.
int factorThreadsFor(double flops) {
  const double per = gFlopsPerFactorThread.load();
  if (per <= 0.0) return gFactorThreads.load();
  const double useful = std::floor(flops / (flops < per ? std::min(per, kFlopsPerTreeThread) : per));
  return static_cast<int>(std::clamp(useful, 1.0, static_cast<double>(gFactorThreads.load())));
}

// Threads of the solutions with a factor of `flops` operations: one per kFlopsPerFactorThread.
int solutionThreadsFor(double flops) {
  const double per = gFlopsPerFactorThread.load();
  if (per <= 0.0) return gFactorThreads.load();
  const double useful = std::floor(flops / per);
  return static_cast<int>(std::clamp(useful, 1.0, static_cast<double>(gFactorThreads.load())));
}

// The values of a supernodal factor of kFactorBlockBytes or more lie in a block of our own rather
// than in CHOLMOD's allocation: fresh from the system, its pages are zero (the factorisation does
// not clear them a second time), and the block of the last factor is kept for the next one of
// about its size (the Newton iterations of a model factorise one pattern after the other): its
// pages, already the process's, are then cleared by the factorisation's threads, far cheaper than
// a new mapping whose every page the system faults in and zeroes, and the old one it unmaps.
// Kept only while it is a small share of the memory limit: a large factor's block goes back to
// the system as it did (the run's next pass may need the memory), and a block kept is unmapped
// before a larger one is mapped, so that the two never add up.
struct ValuesBlock {
  double* data = nullptr;
  std::size_t bytes = 0;  // as mapped
  bool zeroed = false;    // fresh from the system
};

// A kept block serves a factor of at least kKeptFit of its size; kept when at most kKeptShare of
// the memory limit.
constexpr double kKeptFit = 0.8;
constexpr double kKeptShare = 1.0 / 16.0;

struct KeptValues {
  std::mutex guard;
  ValuesBlock block;
};

KeptValues& keptValues() {
  static KeptValues kept;
  return kept;
}

// A block for `bytes` of factor values: the kept one when it fits (another factorisation at the
// same time maps its own), else a fresh one.
ValuesBlock takeValuesBlock(std::size_t bytes) {
  {
    KeptValues& kept = keptValues();
    std::unique_lock<std::mutex> lock(kept.guard, std::try_to_lock);
    if (lock.owns_lock() && kept.block.data != nullptr) {
      ValuesBlock block = std::exchange(kept.block, ValuesBlock{});
      if (block.bytes >= bytes && static_cast<double>(bytes) >= kKeptFit * static_cast<double>(block.bytes)) {
        block.zeroed = false;
        return block;
      }
      unmapLargeBlock(block.data, block.bytes);
    }
  }
  // A block kept from the reading (the node blocks' values) is grown into this one.
  return ValuesBlock{static_cast<double*>(allocateLargeBlock(bytes)), bytes, true};
}

// Keeps the block for the next factorisation when `keep` and no other is kept, else unmaps it
// (its pages given back on up to `threads` threads).
void giveBackValuesBlock(ValuesBlock block, bool keep, int threads) {
  if (block.data == nullptr) return;
  if (keep) {
    KeptValues& kept = keptValues();
    std::lock_guard<std::mutex> lock(kept.guard);
    if (kept.block.data == nullptr) {
      kept.block = block;
      return;
    }
  }
  unmapLargeBlock(block.data, block.bytes, threads);
}

}  // namespace

std::size_t keptFactorValuesBytes() {
  KeptValues& kept = keptValues();
  std::lock_guard<std::mutex> lock(kept.guard);
  return kept.block.data != nullptr ? kept.block.bytes : 0;
}

void releaseKeptFactorValues() {
  KeptValues& kept = keptValues();
  std::lock_guard<std::mutex> lock(kept.guard);
  if (kept.block.data != nullptr) unmapLargeBlock(kept.block.data, kept.block.bytes);
  kept.block = ValuesBlock{};
}

namespace {

// The factor's values moved into a block of our own (see ValuesBlock), CHOLMOD's allocation
// freed untouched; nothing for a small factor.
ValuesBlock moveValuesToBlock(cholmod_factor& f, cholmod_common& c) {
  const std::size_t bytes = f.xsize * sizeof(double);
  if (f.x == nullptr || f.xtype != CHOLMOD_REAL || bytes < kFactorBlockBytes) return ValuesBlock{};
  ValuesBlock block = takeValuesBlock(bytes);
  cholmod_l_free(f.xsize, sizeof(double), f.x, &c);
  f.x = block.data;
  return block;
}

}  // namespace

struct CholmodDirect::Impl {
  cholmod_common common{};
  cholmod_factor* factor = nullptr;
  // The factor's values when in a block of our own (factor->x), and whether the block is kept
  // for the next factorisation when the factor goes.
  ValuesBlock values;
  bool keepValues = false;
  // The solutions with a supernodal LL' factor (over its arrays); CHOLMOD's with an LDL' one.
  std::unique_ptr<SupernodalSolver> solver;
  int threads = 1;           // of the supernodal factorisation
  int solutionThreads = 1;   // at most, of its solutions

  Impl() {
    cholmod_l_start(&common);
    common.print = 0;
    common.error_handler = nullptr;
  }
  ~Impl() {
    freeFactor();
    cholmod_l_finish(&common);
  }
  void freeFactor() {
    solver.reset();
    // CHOLMOD frees no values of ours (its own allocation of them went when the block came).
    if (factor != nullptr && values.data != nullptr && factor->x == values.data) factor->x = nullptr;
    if (factor != nullptr) cholmod_l_free_factor(&factor, &common);
    factor = nullptr;
    giveBackValuesBlock(std::exchange(values, ValuesBlock{}), keepValues, threads);
  }
  // Turns CHOLMOD's status after a failed call into the interface status.
  [[noreturn]] void fail(const char* what, int32_t otherwise) const {
    if (common.status == CHOLMOD_OUT_OF_MEMORY || common.status == CHOLMOD_TOO_LARGE) {
      throw SolverError(PCGLSS_STATUS_NO_MEMORY, std::string(what) + ": out of memory");
    }
    throw SolverError(otherwise, std::string(what) + " failed, CHOLMOD status " + std::to_string(common.status));
  }
};

namespace {

cholmod_sparse viewOf(const LowerCsc& a) {
  return lowerTriangleView(static_cast<size_t>(a.n), a.colStart.data(), a.row.data(), a.row.size(), a.value.data());
}

// A pivot at or below this share of its equation's diagonal counts as zero. Round-off leaves
// about 1e-16 of it in a mechanism; a well-posed but badly conditioned model keeps far more.
constexpr double kRelativeZeroPivot = 1e-12;

// Columns of gathered pivots or diagonals a thread takes at least: each is a read far from the
// last (a cache and a page-table miss in a large factor), a few tenths of a microsecond.
constexpr int64_t kGatheredColumnsPerThread = 65536;

// Runs part(first, last) over the ranges of [0, count) of `threads` threads at most (one on this
// thread), each writing its own entries: the same result on any number.
template <class Part>
void gatherInParts(int64_t count, int threads, Part part) {
  const auto parts = static_cast<size_t>(std::clamp<int64_t>(count / kGatheredColumnsPerThread, 1, std::max(threads, 1)));
  auto work = [&](size_t t) {
    part(count * static_cast<int64_t>(t) / static_cast<int64_t>(parts),
         count * static_cast<int64_t>(t + 1) / static_cast<int64_t>(parts));
  };
  if (parts > 1 && Workers::shared().run(parts, work)) return;
  part(0, count);
}

// Pivots of the factor in factor order: D for LDL', the squared diagonal for LL' (a supernodal
// factor's gathered on up to `threads` threads).
std::vector<double> pivotsOf(const cholmod_factor& f, int threads) {
  std::vector<double> pivots(f.n, 0.0);
  const double* x = static_cast<const double*>(f.x);
  if (f.is_super) {
    const auto* super = static_cast<const int64_t*>(f.super);
    const auto* pi = static_cast<const int64_t*>(f.pi);
    const auto* px = static_cast<const int64_t*>(f.px);
    // The supernodes whose first column lies in the part's columns.
    const auto nsuper = static_cast<int64_t>(f.nsuper);
    gatherInParts(static_cast<int64_t>(f.n), threads, [&](int64_t first, int64_t last) {
      const int64_t from = std::lower_bound(super, super + nsuper, first) - super;
      const int64_t to = std::lower_bound(super, super + nsuper, last) - super;
      for (int64_t s = from; s < to; ++s) {
        const int64_t rows = pi[s + 1] - pi[s];
        for (int64_t j = super[s]; j < super[s + 1]; ++j) {
          const int64_t local = j - super[s];
          const double d = x[px[s] + local + local * rows];
          pivots[static_cast<size_t>(j)] = d * d;
        }
      }
    });
  } else {
    const auto* p = static_cast<const int64_t*>(f.p);
    for (size_t j = 0; j < f.n; ++j) {
      double d = x[p[j]];
      pivots[j] = f.is_ll ? d * d : d;
    }
  }
  return pivots;
}

// The node permutation expanded to a permutation of the equations (equations of one node adjacent).
std::vector<int64_t> equationOrdering(const std::vector<int64_t>& nodePerm, int64_t n,
                                      const std::vector<int32_t>& nodeOfEquation) {
  std::vector<int64_t> firstEquation;
  for (int64_t eq = 0; eq < n; ++eq) {
    if (eq == 0 || nodeOfEquation[static_cast<size_t>(eq)] != nodeOfEquation[static_cast<size_t>(eq) - 1])
      firstEquation.push_back(eq);
  }
  firstEquation.push_back(n);
  std::vector<int64_t> perm;
  perm.reserve(static_cast<size_t>(n));
  for (int64_t node : nodePerm) {
    for (int64_t eq = firstEquation[static_cast<size_t>(node)]; eq < firstEquation[static_cast<size_t>(node) + 1]; ++eq)
      perm.push_back(eq);
  }
  return perm;
}

// The supernodal structure of a supernodal factor, in the form the factorisation and the
// solutions read it.
SupernodalPattern supernodalPatternOf(const cholmod_factor& f) {
  SupernodalPattern pattern;
  pattern.n = static_cast<int64_t>(f.n);
  pattern.nsuper = static_cast<int64_t>(f.nsuper);
  pattern.super = static_cast<const int64_t*>(f.super);
  pattern.pi = static_cast<const int64_t*>(f.pi);
  pattern.px = static_cast<const int64_t*>(f.px);
  pattern.rows = static_cast<const int64_t*>(f.s);
  pattern.perm = static_cast<const int64_t*>(f.Perm);
  return pattern;
}

// The settings of an analysis: the ordering given (else CHOLMOD's minimum degree), postordered,
// supernodal LL' or simplicial LDL'. The early analysis and the factorisation's share them.
// CHOLMOD never calls its METIS: that copy is in the process's own link map, where METIS would
// set the process's signal handlers from the calling thread.
void configureAnalysis(cholmod_common& c, bool given, bool supernodal) {
  c.nmethods = 1;
  c.method[0].ordering = given ? CHOLMOD_GIVEN : CHOLMOD_AMD;
  c.postorder = 1;
  c.supernodal = supernodal ? CHOLMOD_SUPERNODAL : CHOLMOD_SIMPLICIAL;
  c.final_ll = supernodal ? 1 : 0;
  c.quick_return_if_not_posdef = 1;
}

// The lower triangle over the equations of the matrix whose node graph is g and whose every block
// of two coupled nodes is full, node k having equationsOfNode[k] equations. The rows are written
// into large pages.
void fullBlockPattern(const NodeGraph& g, const std::vector<int32_t>& equationsOfNode, std::vector<int64_t>& colStart,
                      FillVector<int64_t>& row) {
  const size_t nodes = g.start.size() - 1;
  std::vector<int64_t> first(nodes + 1, 0);
  for (size_t k = 0; k < nodes; ++k) first[k + 1] = first[k] + equationsOfNode[k];
  int64_t entries = 0;
  for (size_t k = 0; k < nodes; ++k) {
    const int64_t own = equationsOfNode[k];
    entries += own * (own + 1) / 2;
    for (int64_t p = g.start[k]; p < g.start[k + 1]; ++p) {
      const auto w = static_cast<size_t>(g.rows[static_cast<size_t>(p)]);
      if (w != k) entries += own * equationsOfNode[w];
    }
  }
  colStart.assign(static_cast<size_t>(first[nodes]) + 1, 0);
  row.resize(static_cast<size_t>(entries));
  size_t at = 0;
  for (size_t k = 0; k < nodes; ++k) {
    for (int64_t col = first[k]; col < first[k + 1]; ++col) {
      for (int64_t p = g.start[k]; p < g.start[k + 1]; ++p) {
        const auto w = static_cast<size_t>(g.rows[static_cast<size_t>(p)]);
        for (int64_t r = (w == k ? col : first[w]); r < first[w + 1]; ++r) row[at++] = r;
      }
      colStart[static_cast<size_t>(col) + 1] = static_cast<int64_t>(at);
    }
  }
}

// Whether a is that matrix: the full-block pattern of g over its equations, exactly. Its columns
// are looked at in parts on up to `threads` threads (each column on its own: it starts where
// a.colStart says and must end where the next starts).
bool isFullBlockPattern(const LowerCsc& a, const NodeGraph& g, const std::vector<int32_t>& equationsOfNode,
                        int threads = 1) {
  const size_t nodes = g.start.size() - 1;
  if (equationsOfNode.size() != nodes) return false;
  std::vector<int64_t> first(nodes + 1, 0);
  for (size_t k = 0; k < nodes; ++k) first[k + 1] = first[k] + equationsOfNode[k];
  if (first[nodes] != a.n || a.colStart.size() != static_cast<size_t>(a.n) + 1) return false;
  if (a.colStart.front() != 0 || a.colStart.back() != static_cast<int64_t>(a.row.size())) return false;
  std::atomic<bool> same{true};
  gatherInParts(a.n, threads, [&](int64_t firstColumn, int64_t lastColumn) {
    if (firstColumn >= lastColumn) return;
    auto k = static_cast<size_t>(std::upper_bound(first.begin(), first.end(), firstColumn) - first.begin() - 1);
    for (int64_t col = firstColumn; col < lastColumn; ++col) {
      while (col >= first[k + 1]) ++k;
      auto at = static_cast<size_t>(a.colStart[static_cast<size_t>(col)]);
      for (int64_t p = g.start[k]; p < g.start[k + 1]; ++p) {
        const auto w = static_cast<size_t>(g.rows[static_cast<size_t>(p)]);
        for (int64_t r = (w == k ? col : first[w]); r < first[w + 1]; ++r, ++at) {
          if (at >= a.row.size() || a.row[at] != r) {
            same.store(false, std::memory_order_relaxed);
            return;
          }
        }
      }
      if (a.colStart[static_cast<size_t>(col) + 1] != static_cast<int64_t>(at)) {
        same.store(false, std::memory_order_relaxed);
        return;
      }
    }
  });
  return same.load();
}

// Whether the equations of nodeOfEquation fall into nodes of equationsOfNode equations each, in turn.
bool sameNodes(const std::vector<int32_t>& equationsOfNode, const std::vector<int32_t>& nodeOfEquation) {
  size_t node = 0;
  int64_t inNode = 0;
  for (size_t eq = 0; eq < nodeOfEquation.size(); ++eq) {
    if (eq > 0 && nodeOfEquation[eq] != nodeOfEquation[eq - 1]) {
      if (node >= equationsOfNode.size() || inNode != equationsOfNode[node]) return false;
      ++node;
      inNode = 0;
    }
    ++inNode;
  }
  return !nodeOfEquation.empty() && node + 1 == equationsOfNode.size() && inNode == equationsOfNode[node];
}

// The analysis of LL' of a with the node ordering given, made on the node graph when a is the full
// blocks of that graph: the factor CHOLMOD's analysis with that ordering gives. None when a is not
// (CHOLMOD then analyses a itself).
cholmod_factor* analyseOnNodes(const LowerCsc& a, const NodeGraph& graph, const std::vector<int64_t>& nodePerm,
                               const std::vector<int32_t>& nodeOfEquation, cholmod_common& c) {
  std::vector<int32_t> equationsOfNode;
  for (size_t eq = 0; eq < nodeOfEquation.size(); ++eq) {
    if (eq == 0 || nodeOfEquation[eq] != nodeOfEquation[eq - 1]) equationsOfNode.push_back(0);
    ++equationsOfNode.back();
  }
  if (!isFullBlockPattern(a, graph, equationsOfNode)) return nullptr;
  return analyseFullBlocksOrdered(graph, equationsOfNode, nodePerm, c);
}

}  // namespace

namespace {

// The ordering and the symbolic analysis of the last factorisation, kept for the next one: a
// nonlinear run factorises a matrix of the same pattern at every Newton iteration. They are taken
// again only for the very pattern (and node of every equation) they were computed for, so they
// are what the factorisation would compute itself, and the factor is the same to the bit; a new
// numbering of the equations, elements added or removed, or another mesh give another pattern and
// a new analysis. The pattern is kept in full, and so only for matrices of at most
// kKeptPatternEntries entries: a larger one is mostly solved once, and its copy would add to the
// peak of memory while its ordering is a small part of its factorisation.
constexpr size_t kKeptPatternEntries = size_t{1} << 22;

struct KeptAnalysis {
  LowerCsc pattern;  // no values
  std::vector<int32_t> nodeOfEquation;
  std::vector<int64_t> ordering;  // of the equations, before CHOLMOD's postorder
  std::string orderingName;
  bool orderingEarly = false;
  bool analysisEarly = false;
  bool analysisOnNodes = false;
  cholmod_common common{};
  cholmod_factor* symbolic = nullptr;  // supernodal LL'; none when the analysis was LDL'
  // Where the matrix's entries go in that factor: made when the analysis is first taken again.
  std::unique_ptr<MatrixPlacement> placement;
  double flops = 0.0;
  double entries = 0.0;
  uint64_t version = 1;  // moves on whenever the kept analysis changes

  KeptAnalysis() {
    cholmod_l_start(&common);
    common.print = 0;
    common.error_handler = nullptr;
  }
  ~KeptAnalysis() {
    clear();
    cholmod_l_finish(&common);
  }
  KeptAnalysis(const KeptAnalysis&) = delete;
  KeptAnalysis& operator=(const KeptAnalysis&) = delete;

  void clear() {
    ++version;
    if (symbolic != nullptr) cholmod_l_free_factor(&symbolic, &common);
    symbolic = nullptr;
    placement.reset();
    pattern = LowerCsc{};
    nodeOfEquation = {};
    ordering = {};
  }
  bool holds(const LowerCsc& a, const std::vector<int32_t>& nodes) const {
    return !ordering.empty() && pattern.n == a.n && pattern.row.size() == a.row.size() && nodeOfEquation == nodes &&
           pattern.colStart == a.colStart && std::equal(pattern.row.begin(), pattern.row.end(), a.row.begin());
  }
};

KeptAnalysis& keptAnalysis() {
  static KeptAnalysis kept;
  return kept;
}

}  // namespace

bool keptAnalysisFits(const NodeGraph& graph, const std::vector<int32_t>& equationsOfNode) {
  const KeptAnalysis& kept = keptAnalysis();
  if (kept.symbolic == nullptr || kept.ordering.empty()) return false;
  return sameNodes(equationsOfNode, kept.nodeOfEquation) && isFullBlockPattern(kept.pattern, graph, equationsOfNode);
}

void forgetKeptAnalysis() { keptAnalysis().clear(); }

uint64_t keptAnalysisVersion() { return keptAnalysis().version; }

NodeGraph nodeGraphOf(const LowerCsc& a, const std::vector<int32_t>& nodeOfEquation) {
  const auto n = static_cast<size_t>(a.n);
  std::vector<int64_t> compact(n);
  std::vector<int64_t> firstEquation;
  for (size_t eq = 0; eq < n; ++eq) {
    if (eq == 0 || nodeOfEquation[eq] != nodeOfEquation[eq - 1]) firstEquation.push_back(static_cast<int64_t>(eq));
    compact[eq] = static_cast<int64_t>(firstEquation.size()) - 1;
  }
  const size_t nodes = firstEquation.size();
  firstEquation.push_back(a.n);
  NodeGraph g;
  g.start.assign(nodes + 1, 0);
  FillVector<int64_t>& rows = g.rows;
  rows.reserve(a.row.size() / 6 + nodes);
  std::vector<int64_t> mark(nodes, -1);
  for (size_t node = 0; node < nodes; ++node) {
    const size_t from = rows.size();
    for (int64_t col = firstEquation[node]; col < firstEquation[node + 1]; ++col) {
      for (int64_t k = a.colStart[static_cast<size_t>(col)]; k < a.colStart[static_cast<size_t>(col) + 1]; ++k) {
        const int64_t other = compact[static_cast<size_t>(a.row[static_cast<size_t>(k)])];
        if (mark[static_cast<size_t>(other)] == static_cast<int64_t>(node)) continue;
        mark[static_cast<size_t>(other)] = static_cast<int64_t>(node);
        rows.push_back(other);
      }
    }
    std::sort(rows.begin() + static_cast<std::ptrdiff_t>(from), rows.end());
    g.start[node + 1] = static_cast<int64_t>(rows.size());
  }
  return g;
}

NodeGraph nodeGraphOfStructure(const NodeBlockMatrix& structure, const std::vector<uint8_t>& fixed) {
  const int32_t n = structure.dofPerNode();
  const int32_t nodes = structure.nodeCount();
  const std::vector<int64_t>& pairStart = structure.pairStart();
  const FillVector<int32_t>& pairNode = structure.pairNode();
  // Nodes with a DOF that is not fixed, numbered in node order (the order of their equations).
  std::vector<int64_t> compact(static_cast<size_t>(nodes), -1);
  int64_t count = 0;
  for (int32_t v = 0; v < nodes; ++v) {
    for (int32_t k = 0; k < n; ++k) {
      if (!fixed[static_cast<size_t>(v) * static_cast<size_t>(n) + static_cast<size_t>(k)]) {
        compact[static_cast<size_t>(v)] = count++;
        break;
      }
    }
  }
  NodeGraph g;
  g.start.assign(static_cast<size_t>(count) + 1, 0);
  g.rows.reserve(static_cast<size_t>(pairNode.size()));
  for (int32_t a = 0; a < nodes; ++a) {
    const int64_t column = compact[static_cast<size_t>(a)];
    if (column < 0) continue;
    // The pairs of a are ascending, a first.
    for (int64_t p = pairStart[static_cast<size_t>(a)]; p < pairStart[static_cast<size_t>(a) + 1]; ++p) {
      const int64_t other = compact[static_cast<size_t>(pairNode[static_cast<size_t>(p)])];
      if (other >= 0) g.rows.push_back(other);
    }
    g.start[static_cast<size_t>(column) + 1] = static_cast<int64_t>(g.rows.size());
  }
  return g;
}

std::vector<int32_t> equationsOfStructureNodes(const NodeBlockMatrix& structure, const std::vector<uint8_t>& fixed) {
  const int32_t n = structure.dofPerNode();
  std::vector<int32_t> equations;
  for (int32_t v = 0; v < structure.nodeCount(); ++v) {
    int32_t free = 0;
    for (int32_t k = 0; k < n; ++k) free += fixed[static_cast<size_t>(v) * static_cast<size_t>(n) + static_cast<size_t>(k)] ? 0 : 1;
    if (free > 0) equations.push_back(free);
  }
  return equations;
}

struct NodeOrderingTask::Analysis {
  cholmod_common common{};
  cholmod_factor* factor = nullptr;
  double flops = 0.0;
  double factorEntries = 0.0;
  bool onNodes = false;  // made on the node graph
  Analysis() {
    cholmod_l_start(&common);
    common.print = 0;
    common.error_handler = nullptr;
  }
  ~Analysis() {
    if (factor != nullptr) cholmod_l_free_factor(&factor, &common);
    cholmod_l_finish(&common);
  }
  Analysis(const Analysis&) = delete;
  Analysis& operator=(const Analysis&) = delete;
};

// The loops of the analysis, shared out in parts: the task's thread hands each loop out and takes
// parts itself; the threads lent to the ordering, and a caller that waits for the task, take parts
// as well once the pieces of the ordering are done, until the task closes the team. Idle members
// wait passively. Every part writes its own entries, so the result does not depend on who took it.
class NodeOrderingTask::Team {
 public:
  using Part = std::function<void(int64_t, int64_t)>;

  // Runs part over [0, count) in parts of `least` at least, on this thread and the members;
  // returns when all are done.
  void run(int64_t count, int64_t least, const Part& part) {
    std::unique_lock lock(mutex_);
    // None smaller than asked, and no more than a few a member where there are many (a loop of
    // few large parts has each its own).
    const int64_t wanted = std::clamp<int64_t>(count / std::max<int64_t>(least, 1), 1,
                                               std::max<int64_t>(4 * static_cast<int64_t>(members_), kFewParts));
    size_ = (count + wanted - 1) / wanted;
    count_ = count;
    parts_ = (count + size_ - 1) / size_;
    next_ = 0;
    done_ = 0;
    part_ = &part;
    failure_ = nullptr;
    if (parts_ > 1) changed_.notify_all();
    takeParts(lock);
    changed_.wait(lock, [&] { return done_ == parts_; });
    part_ = nullptr;
    if (failure_ != nullptr) std::rethrow_exception(std::exchange(failure_, nullptr));
  }
  // Takes parts of the loops run until the team is closed.
  void serve() {
    std::unique_lock lock(mutex_);
    ++members_;
    for (;;) {
      changed_.wait(lock, [&] { return closed_ || (part_ != nullptr && next_ < parts_); });
      if (closed_) break;
      takeParts(lock);
    }
    --members_;
  }
  // No more loops: the members go.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

 private:
  static constexpr int64_t kFewParts = 64;
  void takeParts(std::unique_lock<std::mutex>& lock) {
    while (part_ != nullptr && next_ < parts_) {
      const int64_t k = next_++;
      const Part& part = *part_;
      const int64_t first = k * size_, last = std::min(count_, first + size_);
      lock.unlock();
      std::exception_ptr failed;
      try {
        part(first, last);
      } catch (...) {
        failed = std::current_exception();
      }
      lock.lock();
      if (failed != nullptr && failure_ == nullptr) failure_ = failed;
      if (++done_ == parts_) changed_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  const Part* part_ = nullptr;  // the loop being run, null between loops
  int64_t count_ = 0, size_ = 1, parts_ = 0, next_ = 0, done_ = 0;
  std::exception_ptr failure_;
  int members_ = 1;  // the running thread and those serving
  bool closed_ = false;
};

NodeOrderingTask::NodeOrderingTask(NodeGraph graph, std::vector<int32_t> equationsOfNode, int threads)
    : graph_(std::move(graph)), equationsOfNode_(std::move(equationsOfNode)), threads_(threads) {
  dissection_ = std::make_unique<NodeDissection>(graph_);
  team_ = std::make_unique<Team>();
  if (!equationsOfNode_.empty() && equationsOfNode_.size() + 1 == graph_.start.size())
    analysis_ = std::make_unique<Analysis>();
  thread_ = KeptThread([this] {
    Analysis* a = analysis_.get();
    // CHOLMOD's workspace is not shared between threads: the task has its own, set up as the
    // factorisation's.
    cholmod_common own{};
    cholmod_common& c = a != nullptr ? a->common : own;
    if (a == nullptr) {
      cholmod_l_start(&c);
      c.print = 0;
      c.error_handler = nullptr;
    }
    NodeAdjacency adjacency;
    try {
      if (graph_.start.size() > 1) {
        dissection_->prepareCopies(threads_);
        dissection_->work();
        permutation_ = dissection_->permutation();
        if (a != nullptr) adjacency = dissection_->takeAdjacency();
      }
    } catch (...) {
      permutation_.clear();
    }
    stage_.store(1, std::memory_order_release);
    if (a == nullptr) {
      cholmod_l_finish(&c);
    } else {
      analyse(*a, adjacency);
    }
    team_->close();
    stage_.store(2, std::memory_order_release);
  });
}

// The analysis of LL' for the full-block matrix of the graph, with the ordering found; none when
// there is no ordering or CHOLMOD declines. The matrix is built in its new order (the graph
// renumbered, then its blocks), so CHOLMOD analyses it in its natural order and reads it in
// sequence; the factor is the one the ordering gives the matrix in its own order, whose
// permutation is the ordering followed by CHOLMOD's postorder.
void NodeOrderingTask::analyse(Analysis& a, const NodeAdjacency& adjacency) {
  if (permutation_.empty()) return;
  try {
    configureAnalysis(a.common, true, true);
    const PartsLoop loop = [this](int64_t count, int64_t least, const std::function<void(int64_t, int64_t)>& part) {
      team_->run(count, least, part);
    };
    a.factor = analyseFullBlocksOrdered(graph_, equationsOfNode_, permutation_, a.common,
                                        adjacency.start.empty() ? nullptr : &adjacency, loop);
    a.onNodes = a.factor != nullptr;
    if (a.factor == nullptr) {
      // Not of the form the node analysis needs: CHOLMOD analyses the pattern itself.
      const size_t nodes = equationsOfNode_.size();
      std::vector<int32_t> nodeOfEquation;
      for (size_t k = 0; k < nodes; ++k)
        nodeOfEquation.insert(nodeOfEquation.end(), static_cast<size_t>(equationsOfNode_[k]), static_cast<int32_t>(k));
      const auto n = static_cast<int64_t>(nodeOfEquation.size());
      const std::vector<int64_t> ordering = equationOrdering(permutation_, n, nodeOfEquation);
      nodeOfEquation = {};
      std::vector<int32_t> permutedEquations(nodes);
      for (size_t k = 0; k < nodes; ++k)
        permutedEquations[k] = equationsOfNode_[static_cast<size_t>(permutation_[k])];
      std::vector<int64_t> colStart;
      FillVector<int64_t> row;
      fullBlockPattern(permutedGraph(graph_, permutation_), permutedEquations, colStart, row);
      cholmod_sparse pattern =
          lowerTriangleView(static_cast<size_t>(n), colStart.data(), row.data(), row.size(), nullptr);
      a.common.method[0].ordering = CHOLMOD_NATURAL;
      a.factor = cholmod_l_analyze(&pattern, &a.common);
      if (a.factor == nullptr) return;
      auto* perm = static_cast<int64_t*>(a.factor->Perm);
      for (int64_t k = 0; k < n; ++k) perm[k] = ordering[static_cast<size_t>(perm[k])];
      a.factor->ordering = CHOLMOD_GIVEN;
    }
    a.flops = a.common.fl;
    a.factorEntries = a.common.lnz;
    // What stays allocated in the workspace is the factor's alone. After the analysis of a large
    // factor, what this thread freed goes back to the system rather than stay in its heap beside
    // the factorisation's. Not after a small one: the trim goes through the heaps of every thread
    // of the process, and each page it gives back costs the other threads' processors a flush of
    // their address translations, and its next use a fault; a run of many small solutions (a
    // transient, Newton iterations whose pattern changes) paid that at every solution.
    cholmod_l_free_work(&a.common);
    if (a.factorEntries * sizeof(double) >= kTrimAfterFactorBytes) ::malloc_trim(0);
  } catch (...) {
    if (a.factor != nullptr) cholmod_l_free_factor(&a.factor, &a.common);
  }
}

NodeOrderingTask::~NodeOrderingTask() { join(); }

int NodeOrderingTask::lendThreads(int count) {
  // Not more than there can be pieces for beside the task's own: a graph too small to split is
  // one piece, which the task's thread takes, and a thread lent for nothing is a thread woken (or
  // started) for nothing.
  const int64_t useful = dissection_->mostPiecesAtOnce() - 1 - static_cast<int64_t>(helpers_.size());
  count = static_cast<int>(std::clamp<int64_t>(count, 0, std::max<int64_t>(useful, 0)));
  int started = 0;
  for (int k = 0; k < count; ++k) {
    try {
      helpers_.emplace_back([this] {
        dissection_->work();
        team_->serve();
      });
      ++started;
    } catch (const std::system_error&) {
      break;
    }
  }
  return started;
}

int NodeOrderingTask::threadsAtWork() const {
  switch (stage_.load(std::memory_order_acquire)) {
    case 0:
    case 1: return 1 + static_cast<int>(helpers_.size());
    default: return 0;
  }
}

void NodeOrderingTask::join() {
  // The caller takes pieces of the ordering that are left rather than wait idle, closes the
  // copies of METIS while the task's thread goes on to the analysis, and takes parts of that.
  if (thread_.joinable()) {
    dissection_->work();
    dissection_->releaseCopies();
    team_->serve();
  }
  for (KeptThread& helper : helpers_) helper.join();
  helpers_.clear();
  if (thread_.joinable()) thread_.join();
}

const std::vector<int64_t>& NodeOrderingTask::nodePermutation() {
  join();
  return permutation_;
}

void NodeOrderingTask::release() {
  join();
  graph_ = NodeGraph();
  std::vector<int32_t>().swap(equationsOfNode_);
  std::vector<int64_t>().swap(permutation_);
  dissection_.reset();
  analysis_.reset();
}

bool NodeOrderingTask::analysed() {
  join();
  return analysis_ && analysis_->factor != nullptr;
}

CholmodDirect::CholmodDirect() : impl_(std::make_unique<Impl>()) {}
CholmodDirect::~CholmodDirect() = default;

void CholmodDirect::factorize(const LowerCsc& a, bool indefinite, double zeroPivot, const MemoryBudget& budget,
                              FactorReport& report, const std::vector<int32_t>& nodeOfEquation,
                              NodeOrderingTask* early) {
  impl_->freeFactor();
  cholmod_common& c = impl_->common;
  cholmod_sparse view = viewOf(a);
  SerialOpenMp serial;
  bool supernodal = !indefinite;
  std::vector<int64_t> ordering;
  // LL' of the very pattern the early task analysed (the node graph then is its graph as well):
  // its analysis is taken over, with the workspace's count of the factor's blocks.
  cholmod_factor* analysedEarly = nullptr;
  bool earlyTaken = false;  // what the task computed is taken (it is done)
  double earlyFlops = 0.0;
  double earlyEntries = 0.0;
  // The node graph and its ordering, when the analysis is made here.
  NodeGraph graph;
  std::vector<int64_t> nodePerm;
  bool ownOrder = false;  // the node graph kept its own order (nothing to order)
  KeptAnalysis& kept = keptAnalysis();
  // The kept analysis serves LL' only with its symbolic factor; LDL' takes its ordering.
  const bool fromKept = static_cast<int64_t>(nodeOfEquation.size()) == a.n && a.n > 0 && kept.holds(a, nodeOfEquation) &&
                        (!supernodal || kept.symbolic != nullptr);
  report.analysisKept = fromKept;
  if (fromKept) {
    auto started = std::chrono::steady_clock::now();
    ordering = kept.ordering;
    if (supernodal) {
      analysedEarly = cholmod_l_copy_factor(kept.symbolic, &c);
      if (analysedEarly == nullptr) impl_->fail("ordering", PCGLSS_STATUS_ORDERING);
      earlyFlops = kept.flops;
      earlyEntries = kept.entries;
    }
    report.orderingEarly = kept.orderingEarly;
    report.analysisEarly = supernodal && kept.analysisEarly;
    report.analysisOnNodes = supernodal && kept.analysisOnNodes;
    report.orderingSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  } else if (static_cast<int64_t>(nodeOfEquation.size()) == a.n && a.n > 0) {
    auto started = std::chrono::steady_clock::now();
    // The task is waited for first (this thread takes parts of its work meanwhile; whatever the
    // pattern, its ordering is not had before its analysis is done), then the pattern is checked on
    // the call's threads.
    const bool fullBlocks = supernodal && early != nullptr && early->analysis_ &&
                            sameNodes(early->equationsOfNode_, nodeOfEquation) && early->analysed() &&
                            isFullBlockPattern(a, early->graph_, early->equationsOfNode_, gFactorThreads.load());
    if (fullBlocks) {
      earlyTaken = true;
      ownOrder = everyNodeCoupledToEveryOther(early->graph_);
      NodeOrderingTask::Analysis& e = *early->analysis_;
      ordering = equationOrdering(early->nodePermutation(), a.n, nodeOfEquation);
      analysedEarly = e.factor;
      e.factor = nullptr;
      c.malloc_count += e.common.malloc_count;
      c.memory_inuse += e.common.memory_inuse;
      e.common.malloc_count = 0;
      e.common.memory_inuse = 0;
      earlyFlops = e.flops;
      earlyEntries = e.factorEntries;
      report.orderingEarly = true;
      report.analysisEarly = true;
      report.analysisOnNodes = e.onNodes;
    }
    if (analysedEarly == nullptr) {
      // The ordering made here: no released block waits beside it.
      keepReleasedLargeBlocks(false);
      graph = nodeGraphOf(a, nodeOfEquation);
      ownOrder = everyNodeCoupledToEveryOther(graph);
      // The early ordering only for the same graph: METIS then gives the same permutation.
      if (early != nullptr && !early->nodePermutation().empty() && early->graph() == graph) {
        earlyTaken = true;
        nodePerm = early->nodePermutation();
        report.orderingEarly = true;
      } else {
        nodePerm = nodeDissectionOrdering(graph);
      }
      if (!nodePerm.empty()) ordering = equationOrdering(nodePerm, a.n, nodeOfEquation);
    }
    report.orderingSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  // The task's graph, ordering and what is left of its analysis are of no further use: they go
  // before the factor's memory comes rather than stay beside it (the task waited for is done).
  if (earlyTaken) early->release();
  // The node ordering alone (no trial of other orderings), or CHOLMOD's minimum degree when there
  // is none; a kept analysis keeps its ordering's name.
  if (fromKept) {
    report.ordering = kept.orderingName;
  } else {
    report.ordering = ordering.empty() ? "CHOLMOD's minimum degree"
                      : ownOrder       ? "the nodes' own (every node coupled to every other)"
                                       : "METIS on the node graph";
  }
  // What this call analyses is kept for the next (the ordering here, LL's analysis below).
  const bool keep = !fromKept && !ordering.empty() && a.row.size() <= kKeptPatternEntries;
  if (keep) {
    kept.clear();
    kept.pattern.n = a.n;
    kept.pattern.colStart = a.colStart;
    kept.pattern.row.assign(a.row.begin(), a.row.end());
    kept.nodeOfEquation = nodeOfEquation;
    kept.ordering = ordering;
    kept.orderingName = report.ordering;
    kept.orderingEarly = report.orderingEarly;
  } else if (!fromKept) {
    kept.clear();
  }
  // The supernodal LL' factorisation: CHOLMOD's factor object is made numeric (its values are
  // not touched there) and filled by our own tree-parallel factorisation. A pivot that is not
  // positive leaves CHOLMOD's status as its own factorisation would.
  auto factorSupernodalInto = [&](cholmod_factor& f, FactorReport& out) {
    if (!cholmod_l_change_factor(CHOLMOD_REAL, 1, 1, 1, 1, &f, &c)) impl_->fail("factorisation", PCGLSS_STATUS_FACTOR_FAILED);
    impl_->values = moveValuesToBlock(f, c);
    // The factorisation's workspace comes next: no released block waits beside it, nor beside
    // its peak.
    keepReleasedLargeBlocks(false);
    impl_->keepValues = static_cast<double>(impl_->values.bytes) <= kKeptShare * budget.limitBytes();
    const SupernodalPattern pattern = supernodalPatternOf(f);
    // The kept analysis taken again (its copy is f): the places of the entries are kept with it.
    const MatrixPlacement* placement = nullptr;
    if (fromKept) {
      if (!kept.placement) kept.placement = std::make_unique<MatrixPlacement>(placementOf(pattern, a));
      placement = kept.placement.get();
    }
    SupernodalLayout layout;
    const int64_t failed =
        factorSupernodal(pattern, a, static_cast<double*>(f.x), impl_->threads, layout, placement, impl_->values.zeroed);
    out.layout = layout.describe();
    if (failed >= 0) {
      f.minor = static_cast<size_t>(failed);
      c.status = CHOLMOD_NOT_POSDEF;
    } else {
      f.minor = f.n;
      c.status = CHOLMOD_OK;
    }
  };
  for (;;) {
    configureAnalysis(c, !ordering.empty(), supernodal);
    auto started = std::chrono::steady_clock::now();
    cholmod_factor* f = nullptr;
    if (supernodal && analysedEarly != nullptr) {
      f = analysedEarly;
      analysedEarly = nullptr;
      c.fl = earlyFlops;
      c.lnz = earlyEntries;
    } else {
      // The analysis made here: no released block waits beside it.
      keepReleasedLargeBlocks(false);
      if (supernodal && !nodePerm.empty()) f = analyseOnNodes(a, graph, nodePerm, nodeOfEquation, c);
      report.analysisOnNodes = f != nullptr;
      if (f == nullptr)
        f = ordering.empty() ? cholmod_l_analyze(&view, &c) : cholmod_l_analyze_p(&view, ordering.data(), nullptr, 0, &c);
    }
    report.orderingSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (f == nullptr) impl_->fail("ordering", PCGLSS_STATUS_ORDERING);
    impl_->factor = f;
    if (keep && supernodal && kept.symbolic == nullptr) {
      // The symbolic factor, before its values are made.
      kept.symbolic = cholmod_l_copy_factor(f, &kept.common);
      ++kept.version;
      kept.flops = c.fl;
      kept.entries = c.lnz;
      kept.analysisEarly = report.analysisEarly;
      kept.analysisOnNodes = report.analysisOnNodes;
    }
    report.factorEntries = supernodal ? static_cast<double>(f->xsize) : c.lnz;
    report.flops = c.fl;
    impl_->threads = factorThreadsFor(c.fl);
    impl_->solutionThreads = solutionThreadsFor(c.fl);
    // LL' makes every BLAS call on its own threads with one BLAS worker: the pool is not woken
    // (its workers would spin beside ours).
    report.blasThreads = supernodal ? 1 : blasThreadsFor(c.fl);
    setOpenBlasThreads(report.blasThreads);
    // LL': the factor, its row lists, the factorisation's permuted copy of the matrix (12 bytes an
    // entry, 8 a column) and every thread's map of the rows (4 bytes an equation).
    const auto estimate = [&](int threads) {
      return supernodal ? 8.0 * static_cast<double>(f->xsize) + 8.0 * static_cast<double>(f->ssize) +
                              12.0 * static_cast<double>(a.row.size()) + (8.0 + 4.0 * threads) * static_cast<double>(a.n)
                        : 16.0 * c.lnz + 40.0 * static_cast<double>(a.n);
    };
    // Every thread of LL' calls the BLAS, which takes a work buffer for it.
    if (supernodal) impl_->threads = threadsWithinAddressSpace(impl_->threads, estimate, a.bytes(), budget);
    report.estimatedBytes = estimate(impl_->threads);
    report.method = supernodal ? "supernodal LL'" : "simplicial LDL'";
    report.layout.clear();
    budget.require(report.estimatedBytes + a.bytes(), "factorisation");
    started = std::chrono::steady_clock::now();
    if (supernodal) {
      factorSupernodalInto(*f, report);
      noteBlasBuffersHeld(impl_->threads);
    } else {
      // LDL' takes none of a kept block of LL' values: its memory goes back to the system first.
      releaseKeptFactorValues();
      keepReleasedLargeBlocks(false);
      cholmod_l_factorize(&view, f, &c);
    }
    report.factorSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (c.status == CHOLMOD_NOT_POSDEF && supernodal) {
      // Not positive definite: take the LDL' route.
      impl_->freeFactor();
      supernodal = false;
      report.fellBack = true;
      continue;
    }
    if (c.status == CHOLMOD_NOT_POSDEF) {
      const int64_t equation = static_cast<const int64_t*>(f->Perm)[f->minor];
      impl_->freeFactor();
      throw SolverError(PCGLSS_STATUS_SINGULAR, "zero pivot at equation " + std::to_string(equation), equation);
    }
    if (c.status < CHOLMOD_OK) impl_->fail("factorisation", PCGLSS_STATUS_FACTOR_FAILED);
    break;
  }
  const cholmod_factor& f = *impl_->factor;
  std::vector<double> pivots = pivotsOf(f, impl_->threads);
  const auto* perm = static_cast<const int64_t*>(f.Perm);
  // The diagonal of the matrix, for the relative pivot test: a pivot that has lost all but
  // round-off of its equation's own diagonal belongs to a mechanism (a structure without
  // enough supports), whatever the scale of the model.
  // The diagonal leads its column (rows ascending, each once); a column of another form is
  // searched.
  std::vector<double> diagonal(static_cast<size_t>(a.n), 0.0);
  gatherInParts(a.n, impl_->threads, [&](int64_t firstColumn, int64_t lastColumn) {
    for (int64_t col = firstColumn; col < lastColumn; ++col) {
      const auto from = static_cast<size_t>(a.colStart[static_cast<size_t>(col)]);
      const auto to = static_cast<size_t>(a.colStart[static_cast<size_t>(col) + 1]);
      if (from < to && a.row[from] == col && (from + 1 == to || a.row[from + 1] > col)) {
        diagonal[static_cast<size_t>(col)] = a.value[from];
        continue;
      }
      for (size_t k = from; k < to; ++k) {
        if (a.row[k] == col) diagonal[static_cast<size_t>(col)] = a.value[k];
      }
    }
  });
  report.minPivot = std::numeric_limits<double>::infinity();
  for (size_t j = 0; j < pivots.size(); ++j) {
    double magnitude = std::fabs(pivots[j]);
    const double own = std::fabs(diagonal[static_cast<size_t>(perm[j])]);
    if (!(magnitude > zeroPivot) || !(magnitude > kRelativeZeroPivot * own)) {
      // The permutation belongs to the factor: read it before the factor goes.
      const int64_t equation = perm[j];
      impl_->freeFactor();
      throw SolverError(PCGLSS_STATUS_SINGULAR, "zero pivot at equation " + std::to_string(equation), equation);
    }
    report.minPivot = std::min(report.minPivot, magnitude);
  }
  if (f.is_super && f.is_ll) {
    const SupernodalPattern pattern = supernodalPatternOf(f);
    impl_->solver = std::make_unique<SupernodalSolver>(pattern);
    report.layout += ", solutions on " + std::to_string(impl_->solver->threadsFor(impl_->solutionThreads)) + " threads";
  }
}

void CholmodDirect::solve(std::vector<double>& x) const {
  if (impl_->factor == nullptr) throw SolverError(PCGLSS_STATUS_FATAL, "solution without a factorisation");
  if (x.size() != impl_->factor->n) throw SolverError(PCGLSS_STATUS_FATAL, "solution with a vector of another size");
  if (impl_->solver) {
    impl_->solver->solve(static_cast<const double*>(impl_->factor->x), x.data(), 1,
                         impl_->solver->threadsFor(impl_->solutionThreads));
    return;
  }
  cholmod_common& c = impl_->common;
  SerialOpenMp serial;
  // One right-hand side: the triangular solutions are too short for BLAS workers.
  setOpenBlasThreads(1);
  cholmod_dense b{};
  b.nrow = x.size();
  b.ncol = 1;
  b.nzmax = x.size();
  b.d = x.size();
  b.x = x.data();
  b.xtype = CHOLMOD_REAL;
  b.dtype = CHOLMOD_DOUBLE;
  cholmod_dense* solution = cholmod_l_solve(CHOLMOD_A, impl_->factor, &b, &c);
  if (solution == nullptr) impl_->fail("solution", PCGLSS_STATUS_FATAL);
  const double* values = static_cast<const double*>(solution->x);
  std::copy(values, values + x.size(), x.begin());
  cholmod_l_free_dense(&solution, &c);
}

}  // namespace pcglss
