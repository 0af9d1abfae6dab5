#include "libs/pcglss/supernodal_cholesky.h"
#include "libs/pcglss/workers.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <new>
#include <queue>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
// Fortran BLAS and LAPACK (the trailing lengths are those of the character arguments).
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc, size_t, size_t);
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha, const double* a,
            const int* lda, const double* beta, double* c, const int* ldc, size_t, size_t);
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb, size_t, size_t, size_t,
            size_t);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t);
}

namespace pcglss {

void setOpenBlasThreads(int count) {
  for (const char* name : {"libblas.so.3", "libopenblas.so.0"}) {
    void* handle = ::dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) continue;
    void* symbol = ::dlsym(handle, "openblas_set_num_threads");
    if (symbol != nullptr) reinterpret_cast<void (*)(int)>(symbol)(count);
    ::dlclose(handle);
    if (symbol != nullptr) return;
  }
}

std::string SupernodalLayout::describe() const {
  std::ostringstream text;
  text << "factor threads " << threads << ": " << subtrees << " subtrees " << subtreeSeconds << " s, then "
       << topSupernodes << " supernodes with " << std::lround(100.0 * topShare) << " % of the work shared by all "
       << topSeconds << " s";
  return text.str();
}

namespace {

// Pauses a thread that offered a supernode's groups spends waiting for the last of them before
// it sleeps (a few microseconds).
constexpr int kOfferSpinPauses = 256;

// A supernode's columns are cut into chunks of kChunkColumns, the steps of its own
// factorisation, and the chunks into groups of kGroupChunks: an update from a descendant is
// computed a group of target columns at a time (the square on the diagonal, then blocks of at
// most kBlockRows rows below it), so that the descendant's rows are read once for a group rather
// than once for every chunk; the rows below a chunk's diagonal block are solved in blocks of
// kSolveRows. The cuts depend on the supernodes alone, so whichever thread takes a piece, every
// entry sees the same operations in the same order; a worker's workspace stays near 1.5 MB.
constexpr int64_t kChunkColumns = 96;
constexpr int64_t kGroupChunks = 4;
constexpr int64_t kGroupColumns = kChunkColumns * kGroupChunks;
constexpr int64_t kBlockRows = 512;
// Rows of an update that land on as many rows in a row of the target (and columns that do) are
// taken off the target in place, without the workspace, from kRunRows rows on.
constexpr int64_t kRunRows = 32;
constexpr int64_t kSolveRows = 256;
// A chunk's columns of the factor, when fresh from the system, are asked in whole from it (one
// call for the pages of at least kPopulateBytes instead of a fault for each page).
constexpr uintptr_t kPopulateBytes = uintptr_t{64} << 10;
// Nothing writes above a supernode's diagonal. In a fresh block, where the part of a column above
// the diagonal may hold a whole page (from kUpperGapBytes on), the columns are asked for from the
// diagonal down one at a time, and the pages above it are left to the system: they read as zero,
// as cleared ones would, and cost no memory.
constexpr uintptr_t kUpperGapBytes = 4096;
// The tree is cut into at least kSubtreesPerThread subtrees per thread, none with more than
// 1 / (kLargestShare x threads) of their work. Work in the subtrees runs at almost the full speed
// of a thread; the top, shared piece by piece, at less (and at far less when the machine is busy
// with other work): the cut is kept close to the roots, a subtree may be somewhat larger than a
// thread's share.
constexpr size_t kSubtreesPerThread = 1;
constexpr double kLargestShare = 0.8;
// A supernode of less work than kSharedWork multiply-adds (its own and its updates) is not worth
// sharing between threads.
constexpr double kSharedWork = 5e7;

int asInt(int64_t value) { return static_cast<int>(value); }

// Has the system provide the whole pages of from .. to (contents unchanged) in one call, when they
// are at least kPopulateBytes: fresh memory then costs no page fault each. Nothing where the
// system does not know the request.
void populate(void* from, void* to) {
#ifdef MADV_POPULATE_WRITE
  constexpr uintptr_t kPage = 4096;
  const uintptr_t first = (reinterpret_cast<uintptr_t>(from) + kPage - 1) & ~(kPage - 1);
  const uintptr_t last = reinterpret_cast<uintptr_t>(to) & ~(kPage - 1);
  if (last > first && last - first >= kPopulateBytes)
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
  (void)from;
  (void)to;
#endif
}

// Columns lo .. hi - 1 of a fresh block of `count` rows a column, from the diagonal down: runs of
// columns as populate() takes them while the parts above the diagonal between them are too short
// to hold a page; from there on one column a call, with the pages at its ends (they hold its
// entries; asking for a page another thread asks for as well leaves its contents as they are).
void populateLower(double* block, int64_t count, int64_t lo, int64_t hi) {
  double* run = block + lo * count + lo;
  for (int64_t c = lo; c < hi; ++c) {
    const int64_t next = c + 1;
    if (next < hi && static_cast<uintptr_t>(next) * sizeof(double) < kUpperGapBytes) continue;
    if (run != block + c * count + c) {
      populate(run, block + next * count);
    } else {
#ifdef MADV_POPULATE_WRITE
      constexpr uintptr_t kPage = 4096;
      const uintptr_t first = reinterpret_cast<uintptr_t>(run) & ~(kPage - 1);
      const uintptr_t last = (reinterpret_cast<uintptr_t>(block + next * count) + kPage - 1) & ~(kPage - 1);
      (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#endif
    }
    run = block + next * count + next;
  }
}

// Runs work(t) for t = 0 .. count - 1, each on its own thread (t = 0 on this one).
template <class Work>
void onThreads(size_t count, Work work) {
  if (count > 1 && Workers::shared().run(count, work)) return;
  std::vector<KeptThread> team;
  std::exception_ptr error;
  std::mutex guard;
  auto run = [&](size_t t) {
    try {
      work(t);
    } catch (...) {
      std::lock_guard<std::mutex> lock(guard);
      if (error == nullptr) error = std::current_exception();
    }
  };
  try {
    for (size_t t = 1; t < count; ++t) team.emplace_back(run, t);
  } catch (...) {
    for (KeptThread& thread : team) thread.join();
    throw;
  }
  run(0);
  for (KeptThread& thread : team) thread.join();
  if (error != nullptr) std::rethrow_exception(error);
}

// An uninitialised array from the heap. Not advised as huge pages: a huge page fresh from the
// system is zeroed whole on its first touch, and on the virtual machines we run on faulting it in
// costs far more than the 512 small pages it holds (up to 5 s a GB against 0.4 s).
struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};
template <class T>
std::unique_ptr<T[], FreeDeleter> heapArray(size_t count) {
  if (count > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
  void* block = std::malloc(std::max<size_t>(count, 1) * sizeof(T));
  if (block == nullptr) throw std::bad_alloc();
  return std::unique_ptr<T[], FreeDeleter>(static_cast<T*>(block));
}

// The lower triangle of P A P' in compressed columns: every entry of a lands in one place (the
// order within a column does not matter: each is added into a zeroed place of the factor).
struct PermutedLower {
  std::vector<int64_t> start;
  std::unique_ptr<int32_t[], FreeDeleter> row;
  std::unique_ptr<double[], FreeDeleter> value;
};

// Made on `threads` threads, each taking a range of the source columns of about as many entries:
// every thread counts the entries it sends to each target column, the counts give every thread its
// own places in each column, and each thread then writes its entries there. Every entry is read
// twice in all, whatever the thread count.
PermutedLower permuteLower(const LowerCsc& a, const int64_t* perm, size_t threads) {
  const auto n = static_cast<size_t>(a.n);
  const size_t entries = a.row.size();
  threads = std::max<size_t>(1, std::min(threads, n / 4096 + 1));
  std::vector<int32_t> inverse(n);
  for (size_t k = 0; k < n; ++k) inverse[static_cast<size_t>(perm[k])] = static_cast<int32_t>(k);
  // Source columns of thread t: from[t] .. from[t + 1] - 1.
  std::vector<size_t> from{0};
  for (size_t t = 1, j = 0; t < threads; ++t) {
    const size_t share = entries / threads * t;
    while (j < n && static_cast<size_t>(a.colStart[j]) < share) ++j;
    from.push_back(j);
  }
  from.push_back(n);
  // Calls take(target column, row, entry) for every entry of source columns lo .. hi - 1.
  auto scan = [&](size_t lo, size_t hi, auto take) {
    for (size_t j = lo; j < hi; ++j) {
      const auto mine = static_cast<size_t>(inverse[j]);
      for (int64_t e = a.colStart[j]; e < a.colStart[j + 1]; ++e) {
        const auto other = static_cast<size_t>(inverse[static_cast<size_t>(a.row[static_cast<size_t>(e)])]);
        take(std::min(other, mine), std::max(other, mine), static_cast<size_t>(e));
      }
    }
  };
  // place[t * n + k]: the count of thread t's entries in target column k, then the next place of
  // them. Zeroed, and given back to the system when done.
  FillVector<int64_t> place(n * threads);
  onThreads(threads, [&](size_t t) {
    int64_t* mine = place.data() + t * n;
    scan(from[t], from[t + 1], [&](size_t column, size_t, size_t) { ++mine[column]; });
  });
  PermutedLower b;
  b.start.assign(n + 1, 0);
  for (size_t k = 0; k < n; ++k) {
    int64_t at = b.start[k];
    for (size_t t = 0; t < threads; ++t) {
      const int64_t count = place[t * n + k];
      place[t * n + k] = at;
      at += count;
    }
    b.start[k + 1] = at;
  }
  b.row = heapArray<int32_t>(entries);
  b.value = heapArray<double>(entries);
  onThreads(threads, [&](size_t t) {
    int64_t* next = place.data() + t * n;
    scan(from[t], from[t + 1], [&](size_t column, size_t row, size_t e) {
      const auto at = static_cast<size_t>(next[column]++);
      b.row[at] = static_cast<int32_t>(row);
      b.value[at] = a.value[e];
    });
  });
  return b;
}

}  // namespace

bool MatrixPlacement::fits(const SupernodalPattern& p, const LowerCsc& a) const {
  return columnStart.size() == static_cast<size_t>(p.n) + 1 && entries.size() == a.row.size() &&
         p.n == a.n && (entries.empty() || p.nsuper > 0);
}

MatrixPlacement placementOf(const SupernodalPattern& p, const LowerCsc& a) {
  const auto n = static_cast<size_t>(a.n);
  MatrixPlacement placement;
  if (static_cast<size_t>(p.n) != n) return placement;
  std::vector<int64_t> inverse(n);
  for (size_t k = 0; k < n; ++k) inverse[static_cast<size_t>(p.perm[k])] = static_cast<int64_t>(k);
  // Every entry by its factor column, with its factor row.
  placement.columnStart.assign(n + 1, 0);
  for (size_t j = 0; j < n; ++j) {
    for (int64_t e = a.colStart[j]; e < a.colStart[j + 1]; ++e) {
      const int64_t other = inverse[static_cast<size_t>(a.row[static_cast<size_t>(e)])];
      ++placement.columnStart[static_cast<size_t>(std::min(other, inverse[j])) + 1];
    }
  }
  for (size_t k = 0; k < n; ++k) placement.columnStart[k + 1] += placement.columnStart[k];
  placement.entries.resize(a.row.size());
  std::vector<int64_t> rowOf(a.row.size());
  {
    std::vector<int64_t> next(placement.columnStart.begin(), placement.columnStart.end() - 1);
    for (size_t j = 0; j < n; ++j) {
      for (int64_t e = a.colStart[j]; e < a.colStart[j + 1]; ++e) {
        const int64_t other = inverse[static_cast<size_t>(a.row[static_cast<size_t>(e)])];
        const int64_t mine = inverse[j];
        const auto at = static_cast<size_t>(next[static_cast<size_t>(std::min(other, mine))]++);
        placement.entries[at].source = e;
        rowOf[at] = std::max(other, mine);
      }
    }
  }
  // The place of each entry: its row's position in its supernode's row list, in its column.
  std::vector<int64_t> position(n, -1);
  for (int64_t s = 0; s < p.nsuper; ++s) {
    const int64_t count = p.pi[s + 1] - p.pi[s];
    for (int64_t r = 0; r < count; ++r) position[static_cast<size_t>(p.rows[p.pi[s] + r])] = r;
    for (int64_t k = p.super[s]; k < p.super[s + 1]; ++k) {
      for (int64_t e = placement.columnStart[static_cast<size_t>(k)]; e < placement.columnStart[static_cast<size_t>(k) + 1]; ++e) {
        const int64_t r = position[static_cast<size_t>(rowOf[static_cast<size_t>(e)])];
        if (r < 0) throw SolverError(PCGLSS_STATUS_FATAL, "factorisation: a matrix entry outside the factor's pattern");
        placement.entries[static_cast<size_t>(e)].place = p.px[s] + (k - p.super[s]) * count + r;
      }
    }
    for (int64_t r = 0; r < count; ++r) position[static_cast<size_t>(p.rows[p.pi[s] + r])] = -1;
  }
  // Each column's entries in the order of the matrix's values: they are read mostly in sequence.
  for (size_t k = 0; k < n; ++k) {
    std::sort(placement.entries.begin() + placement.columnStart[k], placement.entries.begin() + placement.columnStart[k + 1],
              [](const MatrixPlacement::Entry& x, const MatrixPlacement::Entry& y) { return x.source < y.source; });
  }
  return placement;
}

namespace {

// Supernode d adds -L_d(r1 .., :) L_d(r1 .. r2, :)' into its ancestor t: rows r1 .. r2 - 1 of d
// (positions in d's row list) are columns of t.
struct Update {
  int32_t source;
  int32_t first;
  int32_t end;
};

struct Plan {
  std::vector<int32_t> superOf;      // supernode of every column
  std::vector<int64_t> updateStart;  // nsuper + 1
  std::vector<Update> updates;       // by target, sources ascending
  std::vector<int64_t> parent;       // -1 for a root
  std::vector<double> work;          // of the supernode itself
  int64_t maxRows = 0;
};

Plan planOf(const SupernodalPattern& p) {
  Plan plan;
  const auto nsuper = static_cast<size_t>(p.nsuper);
  plan.superOf.resize(static_cast<size_t>(p.n));
  for (size_t s = 0; s < nsuper; ++s) {
    for (int64_t j = p.super[s]; j < p.super[s + 1]; ++j) plan.superOf[static_cast<size_t>(j)] = static_cast<int32_t>(s);
    plan.maxRows = std::max(plan.maxRows, p.pi[s + 1] - p.pi[s]);
  }
  plan.parent.assign(nsuper, -1);
  plan.work.assign(nsuper, 0.0);
  plan.updateStart.assign(nsuper + 1, 0);
  // Two passes over the rows below every diagonal block: count, then fill (sources ascending).
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<int64_t> next;
    if (pass == 1) {
      for (size_t s = 0; s < nsuper; ++s) plan.updateStart[s + 1] += plan.updateStart[s];
      plan.updates.resize(static_cast<size_t>(plan.updateStart[nsuper]));
      next.assign(plan.updateStart.begin(), plan.updateStart.end() - 1);
    }
    for (size_t d = 0; d < nsuper; ++d) {
      const int64_t rowCount = p.pi[d + 1] - p.pi[d];
      const int64_t columns = p.super[d + 1] - p.super[d];
      const int64_t* rows = p.rows + p.pi[d];
      for (int64_t r = columns; r < rowCount;) {
        const int32_t target = plan.superOf[static_cast<size_t>(rows[r])];
        int64_t end = r + 1;
        while (end < rowCount && rows[end] < p.super[target + 1]) ++end;
        if (pass == 0) {
          ++plan.updateStart[static_cast<size_t>(target) + 1];
        } else {
          plan.updates[static_cast<size_t>(next[static_cast<size_t>(target)]++)] =
              Update{static_cast<int32_t>(d), static_cast<int32_t>(r), static_cast<int32_t>(end)};
        }
        r = end;
      }
      if (pass == 0) {
        if (columns < rowCount) plan.parent[d] = plan.superOf[static_cast<size_t>(rows[columns])];
        double work = 0.0;
        for (int64_t c = 0; c < columns; ++c) {
          const auto below = static_cast<double>(rowCount - c);
          work += below * below;
        }
        plan.work[d] = work;
      }
    }
  }
  return plan;
}

// One thread's scratch: where each row of the current supernode sits, the rows of an update in
// the current supernode, and the update block.
struct Workspace {
  std::vector<int32_t> position;
  std::vector<int32_t> relative;
  // The product of a panel before it is taken off its target: written whole by the BLAS (beta 0)
  // before it is read, so it is not cleared: of its 1.5 MB a small factorisation touches a few
  // pages, and clearing them all was most of the factorisation of a model of a few elements.
  std::unique_ptr<double[]> block;
  Workspace(size_t n, size_t maxRows)
      : position(n), relative(maxRows),
        block(new double[static_cast<size_t>(kGroupColumns * std::max(kGroupColumns, kBlockRows))]) {}
};

// The workspaces of the last factorisation, kept for the next: a small one, repeated at every
// Newton iteration, would otherwise spend a good part of its time making them anew. Taken by one
// factorisation at a time (another at the same time makes its own).
struct KeptSpaces {
  std::mutex guard;
  std::vector<std::optional<Workspace>> spaces;
};

KeptSpaces& keptSpaces() {
  static KeptSpaces kept;
  return kept;
}

// The kept workspaces while a factorisation has them; given back at the end.
class SpacesOnLoan {
 public:
  SpacesOnLoan() {
    KeptSpaces& kept = keptSpaces();
    std::unique_lock<std::mutex> lock(kept.guard, std::try_to_lock);
    if (lock.owns_lock()) spaces.swap(kept.spaces);
  }
  ~SpacesOnLoan() {
    KeptSpaces& kept = keptSpaces();
    std::lock_guard<std::mutex> lock(kept.guard);
    if (kept.spaces.size() < spaces.size()) kept.spaces.swap(spaces);
  }
  SpacesOnLoan(const SpacesOnLoan&) = delete;
  SpacesOnLoan& operator=(const SpacesOnLoan&) = delete;

  std::vector<std::optional<Workspace>> spaces;
};

// The pieces of one supernode's computation: place(), then chunk() for every chunk of its
// columns, then its own factorisation a chunk at a time (below). Pieces of one stage may go to
// different threads.
class Factorisation {
 public:
  Factorisation(const SupernodalPattern& p, const Plan& plan, const PermutedLower& b, double* x,
                const MatrixPlacement* placement = nullptr, const double* values = nullptr, bool zeroed = false)
      : p_(p), plan_(plan), b_(b), x_(x), placement_(placement), values_(values), zeroed_(zeroed) {}

  static int64_t chunksOf(int64_t columns) { return (columns + kChunkColumns - 1) / kChunkColumns; }
  static int64_t groupsOf(int64_t columns) { return (columns + kGroupColumns - 1) / kGroupColumns; }
  // The chunks of group g: g * kGroupChunks .. chunksEnd(s, g) - 1.
  int64_t chunksEnd(size_t s, int64_t g) const { return std::min((g + 1) * kGroupChunks, chunksOf(columns(s))); }
  int64_t columns(size_t s) const { return p_.super[s + 1] - p_.super[s]; }
  int64_t rowCount(size_t s) const { return p_.pi[s + 1] - p_.pi[s]; }

  // Where the rows of s sit in its block, in this thread's workspace.
  void place(size_t s, Workspace& w) const {
    const int64_t* rows = p_.rows + p_.pi[s];
    for (int64_t r = 0, count = rowCount(s); r < count; ++r)
      w.position[static_cast<size_t>(rows[r])] = static_cast<int32_t>(r);
  }

  // The columns of group g of s (g * kGroupColumns ..): the matrix entries, less every update
  // from a descendant, sources ascending. This thread touches those pages first (of a fresh block,
  // only those with entries on or below the diagonal); they are cleared unless the system gave
  // them zeroed.
  void gather(size_t s, int64_t g, Workspace& w) const {
    const int64_t count = rowCount(s);
    const int64_t first = p_.super[s];
    const int64_t lo = g * kGroupColumns;
    const int64_t hi = std::min(lo + kGroupColumns, columns(s));
    double* ls = x_ + p_.px[s];
    if (zeroed_) {
      populateLower(ls, count, lo, hi);
    } else {
      populate(ls + lo * count, ls + hi * count);
      std::memset(ls + lo * count, 0, static_cast<size_t>((hi - lo) * count) * sizeof(double));
    }
    if (placement_ != nullptr) {
      const MatrixPlacement::Entry* entries = placement_->entries.data();
      const auto from = static_cast<size_t>(placement_->columnStart[static_cast<size_t>(first + lo)]);
      const auto to = static_cast<size_t>(placement_->columnStart[static_cast<size_t>(first + hi)]);
      for (size_t e = from; e < to; ++e)
        x_[entries[e].place] += values_[static_cast<size_t>(entries[e].source)];
    } else {
      for (int64_t c = lo; c < hi; ++c) {
        double* column = ls + c * count;
        const auto k = static_cast<size_t>(first + c);
        for (int64_t e = b_.start[k]; e < b_.start[k + 1]; ++e)
          column[w.position[static_cast<size_t>(b_.row[static_cast<size_t>(e)])]] += b_.value[static_cast<size_t>(e)];
      }
    }
    for (int64_t u = plan_.updateStart[s]; u < plan_.updateStart[s + 1]; ++u)
      apply(plan_.updates[static_cast<size_t>(u)], first + lo, first + hi, first, count, ls, w);
  }

  // The supernode's own factorisation, by chunks of its columns from the left (once every group is
  // gathered). Step q is:
  // factorChunk(q) (the square on the diagonal), solveChunk(q, r) for every block r of the rows
  // below that square, and updateChunk(q, k) for every piece k of the columns right of chunk q.
  // The square of chunk q + 1 is final after piece 0 of step q.

  // The square of chunk q; false (failedColumn() set) when it is not positive definite.
  bool factorChunk(size_t s, int64_t q) {
    const int64_t count = rowCount(s);
    const int64_t lo = q * kChunkColumns;
    const int n = asInt(std::min(kChunkColumns, columns(s) - lo));
    const int ld = asInt(count);
    const char lower = 'L';
    int info = 0;
    dpotrf_(&lower, &n, x_ + p_.px[s] + lo * count + lo, &ld, &info, 1);
    if (info != 0) {
      failed_ = p_.super[s] + lo + std::max(info, 1) - 1;
      return false;
    }
    return true;
  }

  int64_t solveBlocksOf(size_t s, int64_t q) const {
    const int64_t below = rowCount(s) - std::min((q + 1) * kChunkColumns, columns(s));
    return (below + kSolveRows - 1) / kSolveRows;
  }

  // Rows below the square of chunk q, block r of kSolveRows: L21 = A21 L11^-T.
  void solveChunk(size_t s, int64_t q, int64_t r) const {
    const int64_t count = rowCount(s);
    const int64_t c0 = q * kChunkColumns;
    const int64_t c1 = std::min(c0 + kChunkColumns, columns(s));
    const int64_t lo = c1 + r * kSolveRows;
    const int64_t hi = std::min(lo + kSolveRows, count);
    if (hi <= lo) return;
    const char right = 'R', lower = 'L', transpose = 'T', nonUnit = 'N';
    const int m = asInt(hi - lo);
    const int n = asInt(c1 - c0);
    const int ld = asInt(count);
    const double one = 1.0;
    double* chunk = x_ + p_.px[s] + c0 * count;
    dtrsm_(&right, &lower, &transpose, &nonUnit, &m, &n, &one, chunk + c0, &ld, chunk + lo, &ld, 1, 1, 1, 1);
  }

  // Blocks of kBlockRows rows of chunk t's columns, from its square down.
  int64_t columnPieces(size_t s, int64_t t) const {
    return (rowCount(s) - t * kChunkColumns + kBlockRows - 1) / kBlockRows;
  }

  // The pieces of step q: for every chunk t right of q, its rows in blocks of kBlockRows (the
  // first block starting with its square).
  int64_t updatePiecesOf(size_t s, int64_t q) const {
    int64_t pieces = 0;
    for (int64_t t = q + 1, chunks = chunksOf(columns(s)); t < chunks; ++t) pieces += columnPieces(s, t);
    return pieces;
  }

  // Piece k of step q as (chunk t, block of t).
  std::pair<int64_t, int64_t> pieceOf(size_t s, int64_t q, int64_t k) const {
    int64_t t = q + 1;
    for (int64_t blocks = columnPieces(s, t); k >= blocks; blocks = columnPieces(s, ++t)) k -= blocks;
    return {t, k};
  }

  // Piece k of step q: the columns of chunk t less L(rows, q) L(t, q)'. Piece 0 is the square of
  // chunk q + 1 (and the rows under it in its block).
  void updateChunk(size_t s, int64_t q, int64_t piece) const {
    const int64_t count = rowCount(s);
    const auto [t, k] = pieceOf(s, q, piece);
    const int64_t c0 = q * kChunkColumns;
    const int inner = asInt(std::min(kChunkColumns, columns(s) - c0));
    const int64_t t0 = t * kChunkColumns;
    const int64_t width = std::min(kChunkColumns, columns(s) - t0);
    const int64_t r0 = t0 + k * kBlockRows;
    const int64_t r1 = std::min(r0 + kBlockRows, count);
    const int ld = asInt(count);
    const double minusOne = -1.0, one = 1.0;
    const char lower = 'L', none = 'N', transpose = 'T';
    double* ls = x_ + p_.px[s];
    const double* left = ls + c0 * count;  // chunk q
    double* target = ls + t0 * count;       // chunk t
    int64_t from = r0;
    if (k == 0) {
      const int nw = asInt(width);
      dsyrk_(&lower, &none, &nw, &inner, &minusOne, left + t0, &ld, &one, target + t0, &ld, 1, 1);
      from = t0 + width;
    }
    if (from < r1) {
      const int m = asInt(r1 - from);
      const int nw = asInt(width);
      dgemm_(&none, &transpose, &m, &nw, &inner, &minusOne, left + from, &ld, left + t0, &ld, &one, target + from, &ld,
             1, 1);
    }
  }

  // The whole supernode on this thread; false when it is not positive definite.
  bool compute(size_t s, Workspace& w) {
    place(s, w);
    const int64_t groups = groupsOf(columns(s));
    for (int64_t g = 0; g < groups; ++g) gather(s, g, w);
    return factorOwn(s);
  }

  // The supernode's own factorisation, once all its groups are gathered; false when it is not positive
  // definite.
  bool factorOwn(size_t s) {
    const int64_t chunks = chunksOf(columns(s));
    for (int64_t q = 0; q < chunks; ++q) {
      if (!factorChunk(s, q)) return false;
      for (int64_t r = 0, blocks = solveBlocksOf(s, q); r < blocks; ++r) solveChunk(s, q, r);
      for (int64_t k = 0, pieces = updatePiecesOf(s, q); k < pieces; ++k) updateChunk(s, q, k);
    }
    return true;
  }

  int64_t failedColumn() const { return failed_; }

 private:
  // The part of update u that lands in the columns lo .. hi - 1 (factor numbering) of the target
  // (at most kGroupColumns),
  // whose block of `count` rows at `target` starts with column `first`.
  void apply(const Update& u, int64_t lo, int64_t hi, int64_t first, int64_t count, double* target,
             Workspace& w) const {
    const auto d = static_cast<size_t>(u.source);
    const int64_t* rows = p_.rows + p_.pi[d];
    // Rows of d in this chunk: j0 .. j1 - 1 (ascending rows, so one range).
    int64_t j0 = u.first;
    while (j0 < u.end && rows[j0] < lo) ++j0;
    int64_t j1 = j0;
    while (j1 < u.end && rows[j1] < hi) ++j1;
    if (j0 == j1) return;
    const int64_t sourceRows = rowCount(d);
    const int inner = asInt(columns(d));
    const double* ld = x_ + p_.px[d];
    for (int64_t r = j0; r < sourceRows; ++r)
      w.relative[static_cast<size_t>(r)] = w.position[static_cast<size_t>(rows[r])];
    const int lda = asInt(sourceRows);
    const double one = 1.0, zero = 0.0, minusOne = -1.0;
    const char lower = 'L', none = 'N', transpose = 'T';
    double* c = w.block.get();
    const int64_t panel = j1 - j0;
    const int np = asInt(panel);
    const int ldt = asInt(count);
    // Where the panel's columns follow each other in the target (so do their rows in it: the
    // target's first rows are its columns), the square and every long run of rows that follow
    // each other in the target too are taken off the target in place; the other rows go through
    // the workspace. Which way each row goes depends on the supernodes alone.
    const bool inPlace = rows[j1 - 1] - rows[j0] == panel - 1;
    double* firstColumn = target + (rows[j0] - first) * count;
    if (inPlace) {
      dsyrk_(&lower, &none, &np, &inner, &minusOne, ld + j0, &lda, &one,
             firstColumn + w.relative[static_cast<size_t>(j0)], &ldt, 1, 1);
    } else {
      // The square on the diagonal: lower triangle only.
      dsyrk_(&lower, &none, &np, &inner, &one, ld + j0, &lda, &zero, c, &np, 1, 1);
      for (int64_t j = 0; j < panel; ++j) {
        double* column = target + (rows[j0 + j] - first) * count;
        const double* from = c + j * panel;
        for (int64_t i = j; i < panel; ++i) column[w.relative[static_cast<size_t>(j0 + i)]] -= from[i];
      }
    }
    // The end of the run of rows from i on whose places in the target follow each other.
    auto runEnd = [&](int64_t i) {
      int64_t end = i + 1;
      while (end < sourceRows && w.relative[static_cast<size_t>(end)] == w.relative[static_cast<size_t>(end) - 1] + 1)
        ++end;
      return end;
    };
    // The rows below it: runs in place, the rest a block of at most kBlockRows at a time.
    for (int64_t i0 = j1; i0 < sourceRows;) {
      int64_t i1 = i0;
      if (inPlace) {
        const int64_t end = runEnd(i0);
        if (end - i0 >= kRunRows) {
          const int mr = asInt(end - i0);
          dgemm_(&none, &transpose, &mr, &np, &inner, &minusOne, ld + i0, &lda, ld + j0, &lda, &one,
                 firstColumn + w.relative[static_cast<size_t>(i0)], &ldt, 1, 1);
          i0 = end;
          continue;
        }
        // Up to the next long run, or kBlockRows rows.
        while (i1 < sourceRows && i1 - i0 < kBlockRows) {
          const int64_t next = runEnd(i1);
          if (next - i1 >= kRunRows) break;
          i1 = std::min(next, i0 + kBlockRows);
        }
      } else {
        i1 = std::min(i0 + kBlockRows, sourceRows);
      }
      const int64_t blockRows = i1 - i0;
      const int mb = asInt(blockRows);
      dgemm_(&none, &transpose, &mb, &np, &inner, &one, ld + i0, &lda, ld + j0, &lda, &zero, c, &mb, 1, 1);
      const int32_t* to = w.relative.data() + i0;
      for (int64_t j = 0; j < panel; ++j) {
        double* column = target + (rows[j0 + j] - first) * count;
        const double* from = c + j * blockRows;
        for (int64_t i = 0; i < blockRows; ++i) column[to[i]] -= from[i];
      }
      i0 = i1;
    }
  }

  const SupernodalPattern& p_;
  const Plan& plan_;
  const PermutedLower& b_;
  double* x_;
  const MatrixPlacement* placement_;
  const double* values_;
  bool zeroed_;
  int64_t failed_ = -1;
};

// The subtrees the workers take (largest first), and the supernodes above them, ascending.
struct Schedule {
  std::vector<std::vector<int32_t>> subtrees;
  std::vector<int32_t> top;
};

// `work` is the cost of every supernode itself: subtrees are weighed by it.
Schedule scheduleOf(const std::vector<int64_t>& parent, const std::vector<double>& work, size_t threads) {
  const size_t nsuper = parent.size();
  Schedule schedule;
  if (threads <= 1 || nsuper == 0) {
    schedule.top.resize(nsuper);
    for (size_t s = 0; s < nsuper; ++s) schedule.top[s] = static_cast<int32_t>(s);
    return schedule;
  }
  // A parent always follows its children, so one ascending pass sums the subtrees.
  std::vector<double> subtree(work);
  std::vector<int64_t> childStart(nsuper + 1, 0);
  for (size_t s = 0; s < nsuper; ++s) {
    if (parent[s] >= 0) {
      subtree[static_cast<size_t>(parent[s])] += subtree[s];
      ++childStart[static_cast<size_t>(parent[s]) + 1];
    }
  }
  for (size_t s = 0; s < nsuper; ++s) childStart[s + 1] += childStart[s];
  std::vector<int32_t> children(static_cast<size_t>(childStart[nsuper]));
  {
    std::vector<int64_t> next(childStart.begin(), childStart.end() - 1);
    for (size_t s = 0; s < nsuper; ++s) {
      if (parent[s] >= 0) children[static_cast<size_t>(next[static_cast<size_t>(parent[s])]++)] = static_cast<int32_t>(s);
    }
  }
  // Split the costliest subtree into its children until there are enough and none is too large.
  auto lighter = [&](int32_t a, int32_t b) {
    return subtree[static_cast<size_t>(a)] < subtree[static_cast<size_t>(b)] ||
           (subtree[static_cast<size_t>(a)] == subtree[static_cast<size_t>(b)] && a > b);
  };
  std::priority_queue<int32_t, std::vector<int32_t>, decltype(lighter)> heap(lighter);
  double remaining = 0.0;
  for (size_t s = 0; s < nsuper; ++s) {
    if (parent[s] < 0) {
      heap.push(static_cast<int32_t>(s));
      remaining += subtree[s];
    }
  }
  while (!heap.empty()) {
    const int32_t largest = heap.top();
    const auto at = static_cast<size_t>(largest);
    const bool enough = heap.size() >= kSubtreesPerThread * threads;
    if (enough && subtree[at] <= remaining / (kLargestShare * static_cast<double>(threads))) break;
    if (childStart[at] == childStart[at + 1]) break;  // a leaf: cannot be split
    heap.pop();
    schedule.top.push_back(largest);
    remaining -= work[at];
    for (int64_t c = childStart[at]; c < childStart[at + 1]; ++c) heap.push(children[static_cast<size_t>(c)]);
  }
  std::sort(schedule.top.begin(), schedule.top.end());
  for (; !heap.empty(); heap.pop()) {
    std::vector<int32_t> nodes{heap.top()};
    for (size_t k = 0; k < nodes.size(); ++k) {
      const auto at = static_cast<size_t>(nodes[k]);
      for (int64_t c = childStart[at]; c < childStart[at + 1]; ++c) nodes.push_back(children[static_cast<size_t>(c)]);
    }
    std::sort(nodes.begin(), nodes.end());
    schedule.subtrees.push_back(std::move(nodes));
  }
  return schedule;
}

// Whether every supernode of the top of `schedule` is too small to be shared with profit: its
// own work and that of the updates it takes (in multiply-adds, roughly) below kSharedWork. Shared,
// a supernode of a few million operations costs its threads more in waiting than it saves.
bool smallTop(const SupernodalPattern& p, const Plan& plan, const Schedule& schedule) {
  for (int32_t node : schedule.top) {
    const auto s = static_cast<size_t>(node);
    double cost = plan.work[s];
    for (int64_t u = plan.updateStart[s]; u < plan.updateStart[s + 1]; ++u) {
      const Update& up = plan.updates[static_cast<size_t>(u)];
      const auto d = static_cast<size_t>(up.source);
      cost += static_cast<double>(p.super[d + 1] - p.super[d]) * static_cast<double>(up.end - up.first) *
              static_cast<double>(p.pi[d + 1] - p.pi[d] - up.first);
    }
    if (cost >= kSharedWork) return false;
  }
  return true;
}

}  // namespace

int64_t factorSupernodal(const SupernodalPattern& pattern, const LowerCsc& a, double* x, int threads,
                         SupernodalLayout& layout, const MatrixPlacement* placement, bool zeroed) {
  if (pattern.n > std::numeric_limits<int32_t>::max() || pattern.nsuper > std::numeric_limits<int32_t>::max())
    throw SolverError(PCGLSS_STATUS_NO_MEMORY, "factorisation: too many equations");
  const Plan plan = planOf(pattern);
  if (placement != nullptr && !placement->fits(pattern, a)) placement = nullptr;
  const PermutedLower b =
      placement != nullptr ? PermutedLower{} : permuteLower(a, pattern.perm, static_cast<size_t>(std::max(threads, 1)));
  const double* values = a.value.data();
  const Schedule schedule = scheduleOf(plan.parent, plan.work, static_cast<size_t>(std::max(threads, 1)));
  double total = 0.0, top = 0.0;
  for (double w : plan.work) total += w;
  for (int32_t s : schedule.top) top += plan.work[static_cast<size_t>(s)];
  layout.threads = std::max(threads, 1);
  layout.subtrees = static_cast<int64_t>(schedule.subtrees.size());
  layout.topSupernodes = static_cast<int64_t>(schedule.top.size());
  layout.topShare = total > 0.0 ? top / total : 0.0;

  std::atomic<bool> stop{false};
  std::mutex failure;
  int64_t failedColumn = -1;
  std::exception_ptr error;
  auto fail = [&](int64_t column, std::exception_ptr e) {
    std::lock_guard<std::mutex> lock(failure);
    if (e != nullptr && error == nullptr) error = e;
    if (column >= 0 && (failedColumn < 0 || column < failedColumn)) failedColumn = column;
    stop = true;
  };

  // Every BLAS call below is made on one of our threads with one BLAS worker.
  setOpenBlasThreads(1);
  const size_t threadCount = static_cast<size_t>(layout.threads);
  // The workspaces first, so that nothing below allocates while the threads wait on each other.
  // Each made by its own thread, which so takes the page faults of its first touch.
  // Kept ones where they are large enough (their contents do not matter).
  SpacesOnLoan loan;
  std::vector<std::optional<Workspace>>& spaces = loan.spaces;
  if (spaces.size() < threadCount) spaces.resize(threadCount);
  auto fits = [&](const std::optional<Workspace>& space) {
    return space && space->position.size() >= static_cast<size_t>(pattern.n) &&
           space->relative.size() >= static_cast<size_t>(plan.maxRows);
  };
  if (!std::all_of(spaces.begin(), spaces.begin() + static_cast<std::ptrdiff_t>(threadCount), fits)) {
    onThreads(threadCount, [&](size_t t) {
      if (fits(spaces[t])) return;
      spaces[t].reset();
      spaces[t].emplace(static_cast<size_t>(pattern.n), static_cast<size_t>(plan.maxRows));
    });
  }

  const auto started = std::chrono::steady_clock::now();
  if (threadCount > 1 && smallTop(pattern, plan, schedule)) {
    // No supernode of the top is worth sharing: every supernode is done whole by one thread as
    // soon as its children are (the same operations as anywhere else: see compute()). A thread
    // takes the next leaf, and goes on with the parent of each supernode it finishes when that was
    // the parent's last child; nobody waits.
    const size_t nsuper = plan.parent.size();
    std::vector<std::atomic<int32_t>> waiting(nsuper);  // children not yet done
    for (size_t s = 0; s < nsuper; ++s)
      if (plan.parent[s] >= 0) waiting[static_cast<size_t>(plan.parent[s])].fetch_add(1, std::memory_order_relaxed);
    std::vector<size_t> leaves;
    for (size_t s = 0; s < nsuper; ++s)
      if (waiting[s].load(std::memory_order_relaxed) == 0) leaves.push_back(s);
    std::atomic<size_t> nextLeaf{0};
    // A supernode of several groups has its groups (the matrix and its descendants' updates, by
    // far the most of its work) taken by the threads that have no leaf left, while its own thread
    // takes them too: near the root, where the tree has fewer branches than threads. One supernode
    // at a time is offered; the ticket holds the offer's number (high half) and its next group.
    std::atomic<size_t> finished{0};
    // Moved on by what a thread with no leaf left waits for: a new offer, the last supernode done,
    // a failure.
    WakeWord news;
    std::atomic<bool> offering{false};
    std::atomic<uint64_t> ticket{0};
    std::atomic<int64_t> offeredNode{-1};
    std::atomic<int64_t> offeredGroups{0};
    std::atomic<int64_t> groupsDone{0};
    // The offering thread, once its groups are taken, waits for the others' to be done: a short
    // spin, then asleep until the thread that finishes the last group wakes it.
    std::atomic<bool> offerWaiterAsleep{false};
    std::mutex offerMutex;
    std::condition_variable offerDone;
    uint64_t offers = 0;  // under `offering`
    // Takes group after group of the offer `seen` while it lasts; false when it took none.
    auto takeGroups = [&](Factorisation& f, Workspace& w, uint64_t seen, bool placed) {
      if ((seen & 0xffffffffu) == 0xffffffffu) return false;
      const int64_t node = offeredNode.load();
      const int64_t groups = offeredGroups.load();
      if (node < 0) return false;
      const auto s = static_cast<size_t>(node);
      bool took = false;
      for (uint64_t v = seen;;) {
        if ((v >> 32) != (seen >> 32) || static_cast<int64_t>(v & 0xffffffffu) >= groups) return took;
        if (!ticket.compare_exchange_weak(v, v + 1)) continue;
        if (!placed) {
          f.place(s, w);
          placed = true;
        }
        f.gather(s, static_cast<int64_t>(v & 0xffffffffu), w);
        if (groupsDone.fetch_add(1) + 1 == groups && offerWaiterAsleep.load()) {
          std::lock_guard<std::mutex> lock(offerMutex);
          offerDone.notify_one();
        }
        took = true;
        v = ticket.load();
      }
    };
    // The supernode on this thread; its groups offered when it has several and no other offer is open.
    auto computeShared = [&](Factorisation& f, Workspace& w, size_t s) {
      const int64_t groups = Factorisation::groupsOf(f.columns(s));
      bool expected = false;
      if (groups < 2 || !offering.compare_exchange_strong(expected, true)) return f.compute(s, w);
      f.place(s, w);
      // The new offer's number with no group to take first: a thread that read the ticket of an
      // older offer can no longer take a group with it, whatever it read of the new one.
      const uint64_t offer = (++offers) << 32;
      ticket.store(offer | 0xffffffffu);
      offeredNode.store(static_cast<int64_t>(s));
      offeredGroups.store(groups);
      groupsDone.store(0);
      ticket.store(offer);
      news.advance();
      takeGroups(f, w, offer, true);
      // Whoever takes a group has it done soon on a quiet machine; on a busy one that thread may
      // wait for a processor, and this one gives its own up meanwhile rather than spin.
      for (int spin = 0; spin < kOfferSpinPauses && groupsDone.load(std::memory_order_acquire) < groups; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
      if (groupsDone.load(std::memory_order_acquire) < groups) {
        // Marked asleep before the last look under the lock: the thread that finishes the last
        // group either sees the mark and wakes this one, or finished before that look.
        offerWaiterAsleep.store(true);
        std::unique_lock<std::mutex> lock(offerMutex);
        offerDone.wait(lock, [&] { return groupsDone.load() >= groups; });
        offerWaiterAsleep.store(false);
      }
      offering.store(false, std::memory_order_release);
      return f.factorOwn(s);
    };
    auto tree = [&](size_t me) {
      Factorisation f(pattern, plan, b, x, placement, values, zeroed);
      Workspace& w = *spaces[me];
      for (size_t k = nextLeaf++; k < leaves.size() && !stop; k = nextLeaf++) {
        for (size_t s = leaves[k]; !stop;) {
          const bool ok = computeShared(f, w, s);
          if (finished.fetch_add(1) + 1 == nsuper) news.advance();
          if (!ok) {
            fail(f.failedColumn(), nullptr);
            news.advance();
            break;
          }
          const int64_t up = plan.parent[s];
          if (up < 0 || waiting[static_cast<size_t>(up)].fetch_sub(1) != 1) break;
          s = static_cast<size_t>(up);
        }
      }
      // No leaf left: groups of the supernodes offered, until the tree is done. The wait is short
      // where it matters (near the root every thread is soon idle): a short spin, then asleep
      // until the next offer, the end of the tree or a failure.
      for (;;) {
        const uint32_t heard = news.value.load();
        if (stop || finished.load() >= nsuper) break;
        const uint64_t seen = ticket.load(std::memory_order_acquire);
        if (offering.load(std::memory_order_acquire) && takeGroups(f, w, seen, false)) continue;
        news.waitWhile(heard);
      }
    };
    if (Workers::shared().run(threadCount, tree)) {
      layout.subtrees = static_cast<int64_t>(leaves.size());
      layout.topSupernodes = 0;
      layout.topShare = 0.0;
      layout.subtreeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      layout.topSeconds = 0.0;
      if (error != nullptr) std::rethrow_exception(error);
      return failedColumn;
    }
  }
  const size_t nsuper = plan.parent.size();
  if (threadCount == 1) {
    // Alone: every supernode whole, one after the other (the same operations on every entry as
    // when its pieces are shared: see compute()).
    Factorisation f(pattern, plan, b, x, placement, values, zeroed);
    Workspace& w = *spaces[0];
    for (size_t s = 0; s < nsuper && !stop; ++s) {
      if (!f.compute(s, w)) fail(f.failedColumn(), nullptr);
    }
    layout.subtreeSeconds = 0.0;
    layout.topSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return failedColumn;
  }

  // The subtrees, each on one thread, largest first; then the supernodes of the top, each shared
  // by the threads piece by piece. No thread waits for all the subtrees: a supernode of the top is
  // open once its children are done (a subtree counts for its root), and a thread out of subtrees
  // takes the next piece of the earliest open supernode whose next piece can go on now (those it
  // needs done), or waits for a piece to be done when none can. A supernode's pieces are taken in a
  // fixed order (below); every piece a piece needs comes earlier in its supernode's order, so the
  // earliest unfinished piece of an open supernode can always go on:
  //   gather(g)         the matrix and the descendants' updates in group g's columns;
  //   factorChunk(q)    after the gather of q's group and step q - 1 on chunk q's square;
  //   solveChunk(q, r)  after factorChunk(q) and step q - 1 on all of chunk q;
  //   updateChunk(q, k) after every solveChunk(q, .), the gather of t's group and step q - 1 on
  //                     the same piece.
  // Every piece sees the same operations in the same order whichever thread takes it and when.
  std::vector<std::atomic<int32_t>> childrenLeft(nsuper);  // of the top's supernodes
  for (int32_t node : schedule.top) {
    const int64_t up = plan.parent[static_cast<size_t>(node)];
    if (up >= 0) childrenLeft[static_cast<size_t>(up)].fetch_add(1, std::memory_order_relaxed);
  }
  for (const std::vector<int32_t>& nodes : schedule.subtrees) {
    const int64_t up = plan.parent[static_cast<size_t>(nodes.back())];  // the root comes last
    if (up >= 0) childrenLeft[static_cast<size_t>(up)].fetch_add(1, std::memory_order_relaxed);
  }
  enum class TopKind : uint8_t { kGather, kFactor, kSolve, kUpdate };
  // A piece: its kind, its step q and its number k in the step; an update also names the chunk t it
  // changes, that piece's place among the supernode's pieces and the solution blocks of step q it
  // waits for.
  struct TopTask {
    TopKind kind;
    int32_t q;
    int64_t k;
    int64_t t = 0;
    int64_t piece = 0;
    int64_t solutions = 0;
  };
  // A supernode of the top: its pieces in order, the next to take, those not finished, and the
  // marks its pieces wait on.
  struct TopNode {
    size_t s = 0;
    std::vector<TopTask> tasks;
    std::atomic<int64_t> next{0};
    std::atomic<int64_t> left{0};
    std::vector<int64_t> pieceStart;  // first piece of each chunk
    std::unique_ptr<std::atomic<int64_t>[]> chunkDone, factored, solved;
    std::unique_ptr<std::atomic<int64_t>[]> steps;  // steps applied to each piece of each chunk
  };
  std::vector<TopNode> topNodes(schedule.top.size());
  {
    // The order of the pieces of a supernode: step q's own factorisation and solutions come
    // before most of step q - 1's updates: the updates that chunk q + 1 needs first (those of
    // steps q - 1 and q), then the rest of step q - 1's. So the square and the solutions of the
    // next step are ready while the threads still have updates of the last one to do, and no step
    // waits for the whole of the one before it.
    Factorisation f(pattern, plan, b, x, placement, values, zeroed);
    for (size_t i = 0; i < topNodes.size(); ++i) {
      TopNode& node = topNodes[i];
      const auto s = static_cast<size_t>(schedule.top[i]);
      node.s = s;
      const int64_t chunks = Factorisation::chunksOf(f.columns(s));
      const auto chunkCount = static_cast<size_t>(chunks);
      node.pieceStart.assign(chunkCount + 1, 0);
      for (size_t t = 0; t < chunkCount; ++t)
        node.pieceStart[t + 1] = node.pieceStart[t] + f.columnPieces(s, static_cast<int64_t>(t));
      node.chunkDone = std::make_unique<std::atomic<int64_t>[]>(chunkCount);
      node.factored = std::make_unique<std::atomic<int64_t>[]>(chunkCount);
      node.solved = std::make_unique<std::atomic<int64_t>[]>(chunkCount);
      node.steps = std::make_unique<std::atomic<int64_t>[]>(static_cast<size_t>(node.pieceStart[chunkCount]));
      std::vector<TopTask>& tasks = node.tasks;
      for (int64_t g = 0, groups = Factorisation::groupsOf(f.columns(s)); g < groups; ++g)
        tasks.push_back({TopKind::kGather, 0, g});
      auto pieces = [&](int64_t t) { return t < chunks ? f.columnPieces(s, t) : int64_t{0}; };
      auto updates = [&](int64_t q, int64_t from, int64_t to) {
        for (int64_t k = from; k < to; ++k) {
          const auto [t, block] = f.pieceOf(s, q, k);
          tasks.push_back({TopKind::kUpdate, static_cast<int32_t>(q), k, t, node.pieceStart[static_cast<size_t>(t)] + block,
                           f.solveBlocksOf(s, q)});
        }
      };
      for (int64_t q = 0; q < chunks; ++q) {
        tasks.push_back({TopKind::kFactor, static_cast<int32_t>(q), 0});
        for (int64_t r = 0, blocks = f.solveBlocksOf(s, q); r < blocks; ++r)
          tasks.push_back({TopKind::kSolve, static_cast<int32_t>(q), r});
        // Step q - 1's pieces: chunk q's came in the last round; chunk q + 1's now, the rest last.
        const int64_t nearFrom = q > 0 ? pieces(q) : 0;
        const int64_t nearTo = q > 0 ? nearFrom + pieces(q + 1) : 0;
        if (q > 0) updates(q - 1, nearFrom, nearTo);
        updates(q, 0, pieces(q + 1));
        if (q > 0) updates(q - 1, nearTo, f.updatePiecesOf(s, q - 1));
      }
      node.left = static_cast<int64_t>(tasks.size());
    }
  }
  // Every finished piece or subtree (and a failure) moves `progress` on and wakes the waiting
  // threads; a thread that has waited a little sleeps until the next one.
  WakeWord progress;
  auto advance = [&] { progress.advance(); };
  // Whether piece `task` of a supernode of the top (open) has every piece it needs done.
  auto pieceReady = [&](const TopNode& node, int64_t task) {
    const TopTask& job = node.tasks[static_cast<size_t>(task)];
    const int64_t q = job.q;
    const auto at = static_cast<size_t>(q);
    const std::vector<int64_t>& pieceStart = node.pieceStart;
    switch (job.kind) {
      case TopKind::kGather:
        return true;
      case TopKind::kFactor:
        return node.chunkDone[at] == 1 && node.steps[static_cast<size_t>(pieceStart[at])] >= q;
      case TopKind::kSolve:
        if (node.factored[at] != 1) return false;
        for (int64_t k = pieceStart[at]; k < pieceStart[at + 1]; ++k)
          if (node.steps[static_cast<size_t>(k)].load() < q) return false;
        return true;
      case TopKind::kUpdate:
        return node.solved[at] == job.solutions && node.chunkDone[static_cast<size_t>(job.t)] == 1 &&
               node.steps[static_cast<size_t>(job.piece)] >= q;
    }
    return false;
  };
  // Piece `task` of a supernode of the top; false when the factorisation stops.
  auto topPiece = [&](Factorisation& f, TopNode& node, int64_t task) {
    const size_t s = node.s;
    const TopTask& job = node.tasks[static_cast<size_t>(task)];
    const int64_t q = job.q;
    const auto at = static_cast<size_t>(q);
    // Taken only once ready (see pieceReady): nothing to wait for.
    if (stop) return false;
    switch (job.kind) {
      case TopKind::kGather:
        break;  // by the caller, with its workspace
      case TopKind::kFactor:
        if (f.factorChunk(s, q)) {
          node.factored[at] = 1;
        } else {
          fail(f.failedColumn(), nullptr);
        }
        break;
      case TopKind::kSolve:
        f.solveChunk(s, q, job.k);
        ++node.solved[at];
        break;
      case TopKind::kUpdate:
        f.updateChunk(s, q, job.k);
        node.steps[static_cast<size_t>(job.piece)] = q + 1;
        break;
    }
    return true;
  };
  std::atomic<size_t> nextSubtree{0};
  std::atomic<size_t> subtreesLeft{schedule.subtrees.size()};
  if (schedule.subtrees.empty()) layout.subtreeSeconds = 0.0;
  auto body = [&](size_t me) {
    Factorisation f(pattern, plan, b, x, placement, values, zeroed);
    Workspace& w = *spaces[me];
    for (size_t t = nextSubtree++; t < schedule.subtrees.size() && !stop; t = nextSubtree++) {
      bool done = true;
      for (int32_t s : schedule.subtrees[t]) {
        if (stop || !f.compute(static_cast<size_t>(s), w)) {
          if (!stop) fail(f.failedColumn(), nullptr);
          done = false;
          break;
        }
      }
      if (done) {
        const int64_t up = plan.parent[static_cast<size_t>(schedule.subtrees[t].back())];
        if (up >= 0) childrenLeft[static_cast<size_t>(up)].fetch_sub(1);
      }
      if (subtreesLeft.fetch_sub(1) == 1)
        layout.subtreeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      advance();
    }
    int64_t placed = -1;  // the supernode whose rows the workspace holds
    for (int spins = 0; !stop;) {
      // The next piece of the earliest open supernode whose next piece can go on now. A thread
      // takes no piece that would wait for another: while one supernode's next piece waits for
      // the pieces under way before it, the matrix and updates of a later supernode are gathered.
      const uint32_t seen = progress.value.load();
      bool pending = false;
      TopNode* node = nullptr;
      int64_t task = 0;
      for (TopNode& candidate : topNodes) {
        const auto count = static_cast<int64_t>(candidate.tasks.size());
        int64_t next = candidate.next.load();
        if (next >= count) continue;
        pending = true;
        if (childrenLeft[candidate.s].load() != 0) continue;
        while (next < count && pieceReady(candidate, next)) {
          if (candidate.next.compare_exchange_weak(next, next + 1)) {
            node = &candidate;
            task = next;
            break;
          }
        }
        if (node != nullptr) break;
      }
      if (!pending) return;
      if (node == nullptr) {
        // No open supernode has a piece that can go on: wait for a piece or a child to be done.
        if (++spins >= 64) progress.waitWhile(seen);
        continue;
      }
      spins = 0;
      const TopTask& job = node->tasks[static_cast<size_t>(task)];
      if (job.kind == TopKind::kGather) {
        if (placed != static_cast<int64_t>(node->s)) {
          f.place(node->s, w);
          placed = static_cast<int64_t>(node->s);
        }
        f.gather(node->s, job.k, w);
        for (int64_t t = job.k * kGroupChunks, end = f.chunksEnd(node->s, job.k); t < end; ++t)
          node->chunkDone[static_cast<size_t>(t)] = 1;
      } else if (!topPiece(f, *node, task)) {
        // Stopped: the threads waiting for a piece are woken to see it.
        advance();
        return;
      }
      if (node->left.fetch_sub(1) == 1) {
        const int64_t up = plan.parent[node->s];
        if (up >= 0) childrenLeft[static_cast<size_t>(up)].fetch_sub(1);
      }
      advance();
    }
  };
  auto finish = [&] {
    layout.topSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() - layout.subtreeSeconds;
    if (error != nullptr) std::rethrow_exception(error);
    return failedColumn;
  };
  if (Workers::shared().run(threadCount, body)) return finish();
  // No thread waits for another to arrive: when fewer than asked can be started, those there do
  // the whole work.
  std::vector<KeptThread> team;
  try {
    team.reserve(threadCount - 1);
    for (size_t t = 1; t < threadCount; ++t) team.emplace_back(body, t);
  } catch (...) {
  }
  body(0);
  for (KeptThread& t : team) t.join();
  return finish();
}

namespace {

// Entries of the factor per thread of a solution: a thread started for less costs more than it
// saves.
constexpr int64_t kSolutionEntriesPerThread = int64_t{1} << 16;
// A supernode's columns, and its rows, are cut into blocks of kSolutionColumns: the triangle of a
// column block on the diagonal, a column block's terms in a rows block, or in the backward solution
// its dot products with a later block, are the pieces its threads share. The cuts depend on the
// supernode alone.
constexpr int64_t kSolutionColumns = 128;

// The sum of a[i] b[i] in eight interleaved partial sums, added pairwise: the order of the
// operations depends on the length alone. With AVX2 where the processor has it (the same on every
// thread).
__attribute__((target_clones("avx2", "default"))) double dot(const double* a, const double* b, int64_t length) {
  double s[8] = {};
  int64_t i = 0;
  for (; i + 8 <= length; i += 8)
    for (int k = 0; k < 8; ++k) s[k] += a[i + k] * b[i + k];
  for (int k = 0; i < length; ++i, ++k) s[k] += a[i] * b[i];
  return ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
}

// Four doubles at any 8-byte boundary: the loops below work on four entries at a time, each
// entry on its own (no sum across them).
typedef double Lanes __attribute__((vector_size(32), aligned(8), may_alias));

// y[i] -= a_c[i] v_c for the columns c = 0 .. columns - 1 of a (leading dimension ld) in order,
// i = 0 .. length - 1; with `add` the sign is +, with `first` column 0 sets y[i] = a_0[i] v_0.
// Every entry of y gets its terms one at a time, columns ascending.
__attribute__((target_clones("avx2", "default"))) void multiplyColumns(const double* a, int64_t ld,
                                                                      const double* v, int64_t columns,
                                                                      double* __restrict y, int64_t length, bool add,
                                                                      bool first) {
  const double sign = add ? 1.0 : -1.0;
  int64_t c = 0;
  if (first) {
    const double v0 = v[0];
    int64_t i = 0;
    for (; i + 4 <= length; i += 4) *reinterpret_cast<Lanes*>(y + i) = *reinterpret_cast<const Lanes*>(a + i) * v0;
    for (; i < length; ++i) y[i] = a[i] * v0;
    c = 1;
  }
  // y + (a v) for +, y - (a v) for -: the product's sign is exact, so y + (a (-v)) is the same.
  for (; c + 4 <= columns; c += 4) {
    const double* a0 = a + c * ld;
    const double* a1 = a0 + ld;
    const double* a2 = a1 + ld;
    const double* a3 = a2 + ld;
    const double v0 = sign * v[c], v1 = sign * v[c + 1], v2 = sign * v[c + 2], v3 = sign * v[c + 3];
    int64_t i = 0;
    for (; i + 4 <= length; i += 4) {
      Lanes sum = *reinterpret_cast<const Lanes*>(y + i);
      sum += *reinterpret_cast<const Lanes*>(a0 + i) * v0;
      sum += *reinterpret_cast<const Lanes*>(a1 + i) * v1;
      sum += *reinterpret_cast<const Lanes*>(a2 + i) * v2;
      sum += *reinterpret_cast<const Lanes*>(a3 + i) * v3;
      *reinterpret_cast<Lanes*>(y + i) = sum;
    }
    for (; i < length; ++i) {
      double sum = y[i];
      sum += a0[i] * v0;
      sum += a1[i] * v1;
      sum += a2[i] * v2;
      sum += a3[i] * v3;
      y[i] = sum;
    }
  }
  for (; c < columns; ++c) {
    const double* column = a + c * ld;
    const double vc = sign * v[c];
    int64_t i = 0;
    for (; i + 4 <= length; i += 4)
      *reinterpret_cast<Lanes*>(y + i) += *reinterpret_cast<const Lanes*>(column + i) * vc;
    for (; i < length; ++i) y[i] += column[i] * vc;
  }
}

// A barrier of a team's threads: each waits at arriveAndWait() until all have come, with a short
// spin and then asleep until the last to come wakes it (the standard barrier yields between its
// looks, a trip through the scheduler each on a busy machine).
class Meeting {
 public:
  explicit Meeting(size_t count) : count_(count) {}
  void arriveAndWait() {
    // The phase is read before arriving: the last to come moves it on only after this arrival.
    const uint32_t phase = phase_.value.load();
    if (arrived_.fetch_add(1) + 1 == count_) {
      arrived_.store(0);
      phase_.advance();
      return;
    }
    phase_.waitWhile(phase);
  }

 private:
  const size_t count_;
  std::atomic<size_t> arrived_{0};
  WakeWord phase_;
};

// Runs work(t, count, meet) for t = 0 .. count - 1, each on its own thread (t = 0 on this one),
// `meet` a barrier of them all. The threads start together once all exist; when one cannot be
// made, the whole work runs here as work(0, 1, ...).
template <class Work>
void onTeam(size_t count, Work work) {
  Meeting meet(count);
  if (count > 1) {
    auto member = [&](size_t t) { work(t, count, meet); };
    if (Workers::shared().run(count, member)) return;
  }
  // 1 when the team starts, 2 when it is called off.
  WakeWord go;
  std::vector<KeptThread> team;
  try {
    team.reserve(count - 1);
    for (size_t t = 1; t < count; ++t) {
      team.emplace_back([&, t] {
        go.waitWhile(0);
        if (go.value.load() == 1) work(t, count, meet);
      });
    }
  } catch (...) {
    go.value.store(2);
    go.wakeAll();
    for (KeptThread& thread : team) thread.join();
    Meeting alone(1);
    work(0, 1, alone);
    return;
  }
  go.value.store(1);
  go.wakeAll();
  work(0, count, meet);
  for (KeptThread& thread : team) thread.join();
}

}  // namespace

// How the threads of a solution wait for each other in the supernodes they share: every event
// moves `progress` on and wakes the waiting threads; a thread that has waited a little sleeps
// until the next one. The counts only grow during a sweep.
struct SharedSweep {
  size_t threads = 1;
  std::atomic<int64_t> triangles{0};  // triangles of diagonal blocks done, supernode after supernode
  std::atomic<int64_t> ready{0};      // supernodes whose solution has begun (their vector gathered)
  std::atomic<int64_t> finished{0};   // supernodes each thread is done with, summed over the threads
  WakeWord progress;

  void bump(std::atomic<int64_t>& count) {
    ++count;
    progress.advance();
  }
  void waitFor(const std::atomic<int64_t>& count, int64_t value) {
    for (;;) {
      const uint32_t seen = progress.value.load();
      if (count.load() >= value) return;
      progress.waitWhile(seen);
    }
  }
};

struct SupernodalSolver::Impl {
  SupernodalPattern p;
  Plan plan;
  std::vector<double> entries;  // of every supernode: the work of a solution
  // The scratch of solve(), kept for the next: the products of the forward solution at the places
  // of the rows below the diagonal blocks, the vector in factor order, and every thread's rows of
  // a supernode in the backward solution (the last for the supernodes shared by all).
  std::mutex busy;
  std::unique_ptr<double[], FreeDeleter> products;
  size_t productsSize = 0;
  std::vector<double> ordered;
  std::vector<std::vector<double>> rowBlocks;

  explicit Impl(const SupernodalPattern& pattern) : p(pattern), plan(planOf(pattern)) {
    entries.resize(static_cast<size_t>(p.nsuper));
    for (size_t s = 0; s < entries.size(); ++s)
      entries[s] = static_cast<double>(p.px[s + 1] - p.px[s]) + static_cast<double>(p.pi[s + 1] - p.pi[s]);
  }

  int64_t columns(size_t s) const { return p.super[s + 1] - p.super[s]; }
  int64_t rowCount(size_t s) const { return p.pi[s + 1] - p.pi[s]; }
  static int64_t blocksOf(int64_t count) { return (count + kSolutionColumns - 1) / kSolutionColumns; }

  // The columns of supernode s of y less the products its descendants left in `below`, sources
  // ascending.
  void gather(size_t s, double* y, const double* below) const {
    for (int64_t u = plan.updateStart[s]; u < plan.updateStart[s + 1]; ++u) {
      const Update& from = plan.updates[static_cast<size_t>(u)];
      const int64_t at = p.pi[from.source];
      const int64_t* rows = p.rows + at;
      const double* product = below + at;
      for (int64_t i = from.first; i < from.end; ++i) y[rows[i]] -= product[i];
    }
  }

  // Supernode s of the forward solution L y = c (y in factor order): its columns of y less the
  // products its descendants left in `below` (sources ascending); then for every block q of its
  // columns: the triangle of the block, then the rows after it less the block's columns times y.
  // Below the diagonal block those rows are the product L(rows below, :) y_s, left for the
  // ancestors at below + pi[s] + columns. Whoever does it, every entry of y gets its terms one at a
  // time, columns ascending.
  //
  // Shared by the threads of `shared` (the `index`-th shared supernode of the sweep, its first
  // triangle the `firstTriangle`-th), thread `me` takes the rows blocks r with r % threads == me,
  // and the triangle of block r after its own rows of it are final.
  void forward(size_t s, const double* x, double* y, double* below, size_t me, SharedSweep* shared, int64_t index,
               int64_t firstTriangle) const {
    const int64_t nc = columns(s);
    const int64_t ld = rowCount(s);
    const size_t threads = shared != nullptr ? shared->threads : 1;
    double* ys = y + p.super[s];
    double* t = below + p.pi[s] + nc;
    const double* l = x + p.px[s];
    auto triangle = [&](int64_t q) {
      const int64_t q0 = q * kSolutionColumns, q1 = std::min(q0 + kSolutionColumns, nc);
      for (int64_t c = q0; c < q1; ++c) {
        const double* column = l + c * ld;
        const double v = ys[c] / column[c];
        ys[c] = v;
        multiplyColumns(column + c + 1, ld, &v, 1, ys + c + 1, q1 - c - 1, false, false);
      }
      if (shared != nullptr) shared->bump(shared->triangles);
    };
    // The rows of rows block r after column block q, less the columns of block q.
    auto update = [&](int64_t q, int64_t r) {
      const int64_t q0 = q * kSolutionColumns, q1 = std::min(q0 + kSolutionColumns, nc);
      const int64_t r0 = std::max(r * kSolutionColumns, q1), r1 = std::min((r + 1) * kSolutionColumns, ld);
      if (r0 >= r1) return;
      const double* block = l + q0 * ld;
      if (r0 < nc) multiplyColumns(block + r0, ld, ys + q0, q1 - q0, ys + r0, std::min(r1, nc) - r0, false, false);
      if (r1 > nc) {
        const int64_t from = std::max(r0, nc);
        multiplyColumns(block + from, ld, ys + q0, q1 - q0, t + (from - nc), r1 - from, true, q == 0);
      }
    };
    if (threads == 1) {
      // Alone: the same operations on every entry in the same order, the whole triangle first,
      // then the rows below in one pass over the columns.
      gather(s, y, below);
      for (int64_t c = 0; c < nc; ++c) {
        const double* column = l + c * ld;
        const double v = ys[c] / column[c];
        ys[c] = v;
        multiplyColumns(column + c + 1, ld, &v, 1, ys + c + 1, nc - c - 1, false, false);
      }
      if (ld > nc) multiplyColumns(l + nc, ld, ys, nc, t, ld - nc, true, true);
      return;
    }
    auto mine = [&](int64_t r) { return static_cast<size_t>(r) % threads == me; };
    const int64_t columnBlocks = blocksOf(nc);
    const int64_t rowBlockCount = blocksOf(ld);
    // The last column block's rows block may hold rows below the diagonal block: its owner takes
    // them after the triangle.
    auto solved = [&](int64_t q) {
      triangle(q);
      if (q + 1 == columnBlocks) update(q, q);
    };
    if (me == 0) {
      shared->waitFor(shared->finished, index * static_cast<int64_t>(threads));
      gather(s, y, below);
      solved(0);
    }
    for (int64_t q = 0; q < columnBlocks; ++q) {
      if (!mine(q)) shared->waitFor(shared->triangles, firstTriangle + q + 1);
      // The next triangle first: the others wait for it.
      if (q + 1 < columnBlocks && mine(q + 1)) {
        update(q, q + 1);
        solved(q + 1);
      }
      for (int64_t r = q + 2; r < rowBlockCount; ++r)
        if (mine(r)) update(q, r);
      if (q + 1 == columnBlocks && q + 1 < rowBlockCount && mine(q + 1)) update(q, q + 1);
    }
    if (shared != nullptr) shared->bump(shared->finished);
  }

  // Supernode s of the backward solution L' z = y: its rows of z (its columns of y, then z in its
  // rows below the diagonal block) gathered into `z`; every column c less its dot product with z in
  // the rows below the diagonal block, then less the dot products with z in every later block of
  // its diagonal block, the last first; then the triangle of its block transposed.
  //
  // Shared as forward() is, thread `me` takes the columns blocks q with q % threads == me.
  void backward(size_t s, const double* x, double* y, double* z, size_t me, SharedSweep* shared, int64_t index,
                int64_t firstTriangle) const {
    const int64_t nc = columns(s);
    const int64_t ld = rowCount(s);
    const size_t threads = shared != nullptr ? shared->threads : 1;
    double* ys = y + p.super[s];
    const double* l = x + p.px[s];
    const int64_t columnBlocks = blocksOf(nc);
    auto mine = [&](int64_t q) { return static_cast<size_t>(q) % threads == me; };
    auto range = [&](int64_t q) { return std::pair{q * kSolutionColumns, std::min((q + 1) * kSolutionColumns, nc)}; };
    if (me == 0) {
      if (shared != nullptr) shared->waitFor(shared->finished, index * static_cast<int64_t>(threads));
      std::copy(ys, ys + nc, z);
      const int64_t* rows = p.rows + p.pi[s];
      for (int64_t i = nc; i < ld; ++i) z[i] = y[rows[i]];
      if (shared != nullptr) shared->bump(shared->ready);
    } else {
      shared->waitFor(shared->ready, index + 1);
    }
    // Done in the order of the triangles: block q takes block p's terms once p's triangle is done.
    auto terms = [&](int64_t q, int64_t from, int64_t to) {
      const auto [q0, q1] = range(q);
      for (int64_t c = q0; c < q1; ++c) z[c] -= dot(l + c * ld + from, z + from, to - from);
    };
    auto triangle = [&](int64_t q) {
      const auto [q0, q1] = range(q);
      for (int64_t c = q1 - 1; c >= q0; --c) {
        const double* column = l + c * ld;
        z[c] = (z[c] - dot(column + c + 1, z + c + 1, q1 - c - 1)) / column[c];
      }
      if (shared != nullptr) shared->bump(shared->triangles);
    };
    if (threads == 1) {
      // Alone: the same terms in the same order, a block's columns one after the other (each read
      // once from its diagonal down), then the block's triangle.
      for (int64_t q = columnBlocks - 1; q >= 0; --q) {
        const auto [q0, q1] = range(q);
        for (int64_t c = q0; c < q1; ++c) {
          const double* column = l + c * ld;
          double zc = z[c];
          if (ld > nc) zc -= dot(column + nc, z + nc, ld - nc);
          for (int64_t later = columnBlocks - 1; later > q; --later) {
            const auto [p0, p1] = range(later);
            zc -= dot(column + p0, z + p0, p1 - p0);
          }
          z[c] = zc;
        }
        triangle(q);
      }
      std::copy(z, z + nc, ys);
      if (shared != nullptr) shared->bump(shared->finished);
      return;
    }
    for (int64_t q = columnBlocks - 1; q >= 0; --q)
      if (mine(q) && ld > nc) terms(q, nc, ld);
    for (int64_t pDone = columnBlocks; pDone > 0; --pDone) {
      // Block pDone - 1 has every term of the later blocks.
      const int64_t last = pDone - 1;
      if (mine(last)) {
        triangle(last);
      } else {
        shared->waitFor(shared->triangles, firstTriangle + (columnBlocks - last));
      }
      const auto [p0, p1] = range(last);
      for (int64_t q = last - 1; q >= 0; --q)
        if (mine(q)) terms(q, p0, p1);
    }
    for (int64_t q = 0; q < columnBlocks; ++q) {
      if (!mine(q)) continue;
      const auto [q0, q1] = range(q);
      std::copy(z + q0, z + q1, ys + q0);
    }
    if (shared != nullptr) shared->bump(shared->finished);
  }
};

SupernodalSolver::SupernodalSolver(const SupernodalPattern& pattern) : impl_(std::make_unique<Impl>(pattern)) {}
SupernodalSolver::~SupernodalSolver() = default;

int SupernodalSolver::threadsFor(int threads) const {
  const int64_t entries = impl_->p.nsuper > 0 ? impl_->p.px[impl_->p.nsuper] : 0;
  return static_cast<int>(std::clamp<int64_t>(1 + entries / kSolutionEntriesPerThread, 1, std::max(threads, 1)));
}

void SupernodalSolver::solve(const double* x, double* b, int64_t count, int threads) const {
  Impl& m = *impl_;
  const int64_t n = m.p.n;
  if (n == 0 || count <= 0) return;
  std::lock_guard<std::mutex> lock(m.busy);
  const auto threadCount = static_cast<size_t>(std::max(threads, 1));
  const Schedule schedule = scheduleOf(m.plan.parent, m.entries, threadCount);
  const auto ssize = static_cast<size_t>(m.p.pi[m.p.nsuper]);
  if (m.productsSize < ssize) {
    m.products = heapArray<double>(ssize);
    m.productsSize = ssize;
  }
  m.ordered.resize(static_cast<size_t>(n));
  if (m.rowBlocks.size() < threadCount + 1) m.rowBlocks.resize(threadCount + 1);
  for (std::vector<double>& z : m.rowBlocks) z.resize(static_cast<size_t>(m.plan.maxRows));
  double* y = m.ordered.data();
  double* below = m.products.get();
  const int64_t* perm = m.p.perm;
  for (int64_t j = 0; j < count; ++j) {
    double* bj = b + j * n;
    for (int64_t k = 0; k < n; ++k) y[k] = bj[perm[k]];
    // The subtrees on their own threads (forward: each supernode after its children), then the
    // supernodes above them shared by all, forward and backward, then the subtrees backward.
    std::atomic<size_t> next{0}, nextBack{0};
    SharedSweep forwardSweep, backwardSweep;
    onTeam(threadCount, [&](size_t me, size_t threadsHere, Meeting& meet) {
      if (me == 0) forwardSweep.threads = backwardSweep.threads = threadsHere;
      meet.arriveAndWait();
      for (size_t t = next++; t < schedule.subtrees.size(); t = next++)
        for (int32_t s : schedule.subtrees[t]) m.forward(static_cast<size_t>(s), x, y, below, 0, nullptr, 0, 0);
      meet.arriveAndWait();
      int64_t index = 0, triangles = 0;
      for (int32_t s : schedule.top) {
        m.forward(static_cast<size_t>(s), x, y, below, me, &forwardSweep, index++, triangles);
        triangles += Impl::blocksOf(m.columns(static_cast<size_t>(s)));
      }
      meet.arriveAndWait();
      index = 0;
      triangles = 0;
      for (auto s = schedule.top.rbegin(); s != schedule.top.rend(); ++s) {
        m.backward(static_cast<size_t>(*s), x, y, m.rowBlocks[threadCount].data(), me, &backwardSweep, index++,
                   triangles);
        triangles += Impl::blocksOf(m.columns(static_cast<size_t>(*s)));
      }
      meet.arriveAndWait();
      for (size_t t = nextBack++; t < schedule.subtrees.size(); t = nextBack++) {
        const std::vector<int32_t>& nodes = schedule.subtrees[t];
        for (auto s = nodes.rbegin(); s != nodes.rend(); ++s)
          m.backward(static_cast<size_t>(*s), x, y, m.rowBlocks[me].data(), 0, nullptr, 0, 0);
      }
    });
    for (int64_t k = 0; k < n; ++k) bj[perm[k]] = y[k];
  }
}

}  // namespace pcglss
