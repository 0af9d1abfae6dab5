#include "libs/pcglss/problem.h"
#include "libs/pcglss/workers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace pcglss {

namespace {

[[noreturn]] void inconsistent(const std::string& text) {
  throw SolverError(PCGLSS_STATUS_INPUT_INCONSISTENT, text);
}

// Compressed lower columns over n equations from entries already in equation numbers; duplicates
// summed in the order they came, every diagonal present.
LowerCsc compress(std::vector<Triplet>& entries, int64_t n, const MemoryBudget& budget) {
  LowerCsc a;
  a.n = n;
  // Every column gets its diagonal, so the count is entries + n at most; while the columns are
  // sorted, the entries exist twice.
  budget.require(32.0 * static_cast<double>(entries.size() + static_cast<size_t>(n)) + 16.0 * static_cast<double>(n + 1),
                 "assembled matrix");
  for (int64_t j = 0; j < n; ++j) entries.push_back({static_cast<int32_t>(j), static_cast<int32_t>(j), 0.0});
  std::vector<int64_t> count(static_cast<size_t>(n) + 1, 0);
  for (const Triplet& t : entries) ++count[static_cast<size_t>(t.col) + 1];
  for (int64_t j = 0; j < n; ++j) count[j + 1] += count[j];
  std::vector<int64_t> rows(entries.size());
  std::vector<double> values(entries.size());
  {
    std::vector<int64_t> next(count.begin(), count.end() - 1);
    for (const Triplet& t : entries) {
      int64_t p = next[static_cast<size_t>(t.col)]++;
      rows[static_cast<size_t>(p)] = t.row;
      values[static_cast<size_t>(p)] = t.value;
    }
  }
  entries.clear();
  entries.shrink_to_fit();
  a.colStart.assign(static_cast<size_t>(n) + 1, 0);
  a.row.reserve(rows.size());
  a.value.reserve(rows.size());
  std::vector<std::pair<int64_t, double>> column;
  for (int64_t j = 0; j < n; ++j) {
    column.clear();
    for (int64_t p = count[j]; p < count[j + 1]; ++p) column.emplace_back(rows[p], values[p]);
    // Stable: the values of one entry are summed in the order the elements gave them.
    std::stable_sort(column.begin(), column.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (size_t q = 0; q < column.size();) {
      int64_t r = column[q].first;
      double sum = 0.0;
      for (; q < column.size() && column[q].first == r; ++q) sum += column[q].second;
      a.row.push_back(r);
      a.value.push_back(sum);
    }
    a.colStart[static_cast<size_t>(j) + 1] = static_cast<int64_t>(a.row.size());
  }
  return a;
}

// Couplings by equation and fixed DOF, the values of one pair summed in the order they came.
void sumCouplings(std::vector<Triplet>& couplings) {
  std::stable_sort(couplings.begin(), couplings.end(), [](const Triplet& x, const Triplet& y) {
    return x.row != y.row ? x.row < y.row : x.col < y.col;
  });
  size_t kept = 0;
  for (size_t q = 0; q < couplings.size();) {
    Triplet sum{couplings[q].row, couplings[q].col, 0.0};
    for (; q < couplings.size() && couplings[q].row == sum.row && couplings[q].col == sum.col; ++q) sum.value += couplings[q].value;
    couplings[kept++] = sum;
  }
  couplings.resize(kept);
}

}  // namespace

PassiveTeam::PassiveTeam(int32_t size) : size_(std::max(size, 1)) {
  threads_.reserve(static_cast<size_t>(size_) - 1);
  try {
    for (int32_t t = 1; t < size_; ++t) threads_.emplace_back([this, t] { serve(t); });
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    start_.notify_all();
    for (KeptThread& thread : threads_) thread.join();
    throw;
  }
}

PassiveTeam::~PassiveTeam() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (KeptThread& thread : threads_) thread.join();
}

void PassiveTeam::serve(int32_t t) {
  int64_t seen = 0;
  for (;;) {
    const std::function<void(int32_t)>* work = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      work = work_;
    }
    std::exception_ptr failure;
    try {
      (*work)(t);
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure && !failure_) failure_ = failure;
    if (--pending_ == 0) done_.notify_one();
  }
}

void PassiveTeam::run(const std::function<void(int32_t)>& work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    work_ = &work;
    failure_ = nullptr;
    pending_ = size_ - 1;
    ++generation_;
  }
  start_.notify_all();
  std::exception_ptr failure;
  try {
    work(0);
  } catch (...) {
    failure = std::current_exception();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return pending_ == 0; });
  if (!failure) failure = failure_;
  failure_ = nullptr;
  work_ = nullptr;
  if (failure) std::rethrow_exception(failure);
}

namespace {

// A thread costs about as much to start and wake as this much work: a small job takes fewer
// threads (at least one per `perThread` of work), so more threads never make it slower.
constexpr double kNodesPerThread = 4096.0;            // structure: nodes
constexpr double kBlockValuesPerThread = 262144.0;    // zeroing and reducing the blocks: values
constexpr double kElementValuesPerThread = 524288.0;  // element read: packed element values
constexpr double kElementValuesPerAdder = 524288.0;   // element read, added alongside
constexpr double kProductValuesPerThread = 131072.0;  // matrix times vector: entries

int32_t threadsForWork(int32_t threads, double work, double perThread) {
  const double wanted = std::ceil(work / perThread);
  return wanted >= static_cast<double>(threads) ? std::max(threads, 1) : std::max(1, static_cast<int32_t>(wanted));
}

// body(k, t) for k = 0 .. count - 1 on `threads` threads, t the thread: in chunks of `chunk` handed
// out in turn, or (chunk 0) k on thread k % threads. The threads wait passively; an exception of
// any of them is thrown again after the join.
template <typename Body>
void parallelFor(int32_t threads, int32_t count, int32_t chunk, Body&& body) {
  if (threads <= 1) {
    for (int32_t k = 0; k < count; ++k) body(k, 0);
    return;
  }
  std::atomic<int32_t> next{0};
  auto work = [&](int32_t t) {
    if (chunk <= 0) {
      for (int32_t k = t; k < count; k += threads) body(k, t);
      return;
    }
    for (;;) {
      const int32_t first = next.fetch_add(chunk);
      if (first >= count) return;
      const int32_t last = std::min(count, first + chunk);
      for (int32_t k = first; k < last; ++k) body(k, t);
    }
  };
  // The library's kept workers where they are free, else a team made for the job. The shares never
  // wait on each other: the caller takes those of workers that have not begun when it is done.
  auto onWorker = [&](size_t t) { work(static_cast<int32_t>(t)); };
  if (Workers::shared().runShared(static_cast<size_t>(threads), onWorker)) return;
  PassiveTeam team(threads);
  team.run(work);
}

}  // namespace

namespace {

constexpr std::size_t kLargeBlockGranule = std::size_t{2} << 20;
// At most this many released blocks wait for the next request.
constexpr std::size_t kMaxKeptBlocks = 8;
// Smaller blocks go back at once: their pages cost little to fault in again, and on a model that
// small the run's peak may come while they would wait.
constexpr std::size_t kSmallestKeptBlock = std::size_t{32} << 20;
// A block given back to the system is cut into slices of at least this many bytes, one a thread.
constexpr std::size_t kParallelUnmapSliceBytes = std::size_t{32} << 20;

std::size_t largeBlockLength(std::size_t bytes) {
  return (bytes + kLargeBlockGranule - 1) / kLargeBlockGranule * kLargeBlockGranule;
}

struct KeptBlock {
  void* data = nullptr;
  std::size_t length = 0;
};

struct KeptBlocks {
  std::mutex guard;
  std::vector<KeptBlock> blocks;
  bool keeping = false;  // from the making of the equations' matrix to the factor's values
};

KeptBlocks& keptBlocks() {
  static KeptBlocks kept;
  return kept;
}

// A kept block made to read as zero without bringing in a page the caller may never touch: the
// pages in memory are cleared, the others are dropped (MADV_DONTNEED: a page never touched stays
// out, and a page the system has swapped out loses its old contents rather than coming back with
// them).
void clearKeptBlock(void* block, std::size_t length) {
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  const auto page = static_cast<std::size_t>(pageSize > 0 ? pageSize : 4096);
  const std::size_t pages = (length + page - 1) / page;
  std::vector<unsigned char> resident(pages);
  auto* bytes = static_cast<unsigned char*>(block);
  if (::mincore(block, length, resident.data()) != 0) {
    std::memset(block, 0, length);
    return;
  }
  for (std::size_t p = 0; p < pages;) {
    const bool inMemory = (resident[p] & 1) != 0;
    std::size_t end = p + 1;
    while (end < pages && ((resident[end] & 1) != 0) == inMemory) ++end;
    const std::size_t from = p * page;
    const std::size_t to = std::min(end * page, length);
    if (inMemory || ::madvise(bytes + from, to - from, MADV_DONTNEED) != 0) std::memset(bytes + from, 0, to - from);
    p = end;
  }
}

}  // namespace

void* allocateLargeBlock(std::size_t bytes) {
  const std::size_t length = largeBlockLength(bytes);
  KeptBlock reused;
  std::vector<KeptBlock> surplus;
  {
    KeptBlocks& kept = keptBlocks();
    std::lock_guard<std::mutex> lock(kept.guard);
    std::vector<KeptBlock>& blocks = kept.blocks;
    if (!blocks.empty()) {
      // The smallest kept block that holds the request, else the largest (grown below, the others
      // given back).
      auto fit = blocks.end();
      for (auto it = blocks.begin(); it != blocks.end(); ++it)
        if (it->length >= length && (fit == blocks.end() || it->length < fit->length)) fit = it;
      if (fit == blocks.end()) {
        fit = std::max_element(blocks.begin(), blocks.end(),
                               [](const KeptBlock& a, const KeptBlock& b) { return a.length < b.length; });
        reused = *fit;
        blocks.erase(fit);
        surplus.swap(blocks);
      } else {
        reused = *fit;
        blocks.erase(fit);
      }
    }
  }
  for (const KeptBlock& b : surplus) ::munmap(b.data, b.length);
  if (reused.data != nullptr) {
    if (reused.length > length) {
      ::munmap(static_cast<char*>(reused.data) + length, reused.length - length);
      reused.length = length;
    }
    clearKeptBlock(reused.data, reused.length);
    if (reused.length == length) return reused.data;
    void* grown = ::mremap(reused.data, reused.length, length, MREMAP_MAYMOVE);
    if (grown != MAP_FAILED) return grown;
    ::munmap(reused.data, reused.length);
  }
  void* block = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  return block;
}

void releaseLargeBlock(void* block, std::size_t bytes) {
  if (block == nullptr) return;
  KeptBlock released{block, largeBlockLength(bytes)};
  {
    KeptBlocks& kept = keptBlocks();
    std::lock_guard<std::mutex> lock(kept.guard);
    std::vector<KeptBlock>& blocks = kept.blocks;
    if (!kept.keeping || released.length < kSmallestKeptBlock) {
      // Given back below.
    } else if (blocks.size() < kMaxKeptBlocks) {
      blocks.push_back(released);
      return;
    } else {
      // Full: the smallest of them and the released one goes.
      auto smallest = std::min_element(blocks.begin(), blocks.end(),
                                       [](const KeptBlock& a, const KeptBlock& b) { return a.length < b.length; });
      if (smallest->length < released.length) std::swap(*smallest, released);
    }
  }
  ::munmap(released.data, released.length);
}

void unmapLargeBlock(void* block, std::size_t bytes, int threads) {
  if (block == nullptr) return;
  const std::size_t length = largeBlockLength(bytes);
  // The system frees a mapping's pages on the one thread that unmaps it: a large block's pages are
  // first given back a slice a thread (kept threads, not the workers: the block may go while the
  // workers are taken, or as the process ends, when no thread is started), the mapping then goes
  // at once.
  const std::size_t slices = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)),
                                                   length / kParallelUnmapSliceBytes);
  if (slices > 1) {
    const std::size_t share = largeBlockLength(length / slices);
    auto giveBack = [block, length, share](std::size_t t) {
      const std::size_t from = std::min(length, t * share);
      const std::size_t to = std::min(length, from + share);
      if (to > from) (void)::madvise(static_cast<char*>(block) + from, to - from, MADV_DONTNEED);
    };
    std::vector<KeptThread> helpers;
    try {
      helpers.reserve(slices - 1);
      for (std::size_t t = 1; t < slices; ++t) helpers.emplace_back(giveBack, t);
    } catch (...) {
      // The slices of the threads not started go with the mapping (this may run in a destructor).
    }
    giveBack(0);
    for (KeptThread& helper : helpers) helper.join();
  }
  ::munmap(block, length);
}

void keepReleasedLargeBlocks(bool keep) {
  {
    KeptBlocks& kept = keptBlocks();
    std::lock_guard<std::mutex> lock(kept.guard);
    kept.keeping = keep;
  }
  if (!keep) releaseKeptLargeBlocks();
}

void releaseKeptLargeBlocks() {
  std::vector<KeptBlock> blocks;
  {
    KeptBlocks& kept = keptBlocks();
    std::lock_guard<std::mutex> lock(kept.guard);
    blocks.swap(kept.blocks);
  }
  for (const KeptBlock& b : blocks) ::munmap(b.data, b.length);
}

std::size_t keptLargeBlockBytes() {
  KeptBlocks& kept = keptBlocks();
  std::lock_guard<std::mutex> lock(kept.guard);
  std::size_t bytes = 0;
  for (const KeptBlock& b : kept.blocks) bytes += b.length;
  return bytes;
}

double& memoryNeededByCall() {
  static double bytes = 0.0;
  return bytes;
}

void MemoryBudget::require(double bytes, const char* what) const {
  if (bytes > limitBytes_) {
    memoryNeededByCall() = bytes;
    throw SolverError(PCGLSS_STATUS_NO_MEMORY, std::string("memory limit exceeded by ") + what + ": " +
                                                   std::to_string(bytes / 1e6) + " MB needed, limit " +
                                                   std::to_string(limitBytes_ / 1e6) + " MB");
  }
}

void multiplySymmetric(const LowerCsc& a, const double* x, double* y, int32_t threads) {
  const int64_t entries = a.colStart.empty() ? 0 : a.colStart[static_cast<size_t>(a.n)];
  threads = a.n < 2 ? 1 : threadsForWork(threads, static_cast<double>(entries), kProductValuesPerThread);
  if (threads <= 1) {
    std::fill(y, y + a.n, 0.0);
    for (int64_t j = 0; j < a.n; ++j) {
      for (int64_t p = a.colStart[j]; p < a.colStart[j + 1]; ++p) {
        int64_t i = a.row[p];
        y[i] += a.value[p] * x[j];
        if (i != j) y[j] += a.value[p] * x[i];
      }
    }
    return;
  }
  // Thread t sums the rows first[t] .. first[t + 1] - 1, cut at about equal shares of the entries.
  // Entry i of y takes the entries of row i in the columns before i in column order, then those of
  // column i from its diagonal down: the order of the loop on one thread.
  std::vector<int64_t> first(static_cast<size_t>(threads) + 1, a.n);
  first[0] = 0;
  for (int32_t t = 1; t < threads; ++t) {
    const int64_t share = entries / threads * t;
    const auto column = std::upper_bound(a.colStart.begin(), a.colStart.begin() + a.n, share) - a.colStart.begin() - 1;
    first[static_cast<size_t>(t)] = std::max<int64_t>(column, first[static_cast<size_t>(t) - 1]);
  }
  parallelFor(threads, threads, 0, [&](int32_t t, int32_t) {
    const int64_t low = first[static_cast<size_t>(t)], high = first[static_cast<size_t>(t) + 1];
    if (low >= high) return;
    std::fill(y + low, y + high, 0.0);
    const int64_t* rows = a.row.data();
    const double* values = a.value.data();
    for (int64_t j = 0; j < low; ++j) {
      const int64_t* begin = rows + a.colStart[j];
      const int64_t* end = rows + a.colStart[j + 1];
      if (begin == end || end[-1] < low) continue;
      for (const int64_t* p = std::lower_bound(begin, end, low); p < end && *p < high; ++p) {
        y[*p] += values[p - rows] * x[j];
      }
    }
    for (int64_t j = low; j < high; ++j) {
      for (int64_t p = a.colStart[j]; p < a.colStart[j + 1]; ++p) {
        const int64_t i = rows[p];
        if (i < high) y[i] += values[p] * x[j];
        if (i != j) y[j] += values[p] * x[i];
      }
    }
  });
}

ProblemReader::ProblemReader(const Callbacks& callbacks, const ProblemShape& shape, const MemoryBudget& budget,
                             int32_t threads)
    : callbacks_(callbacks), shape_(shape), budget_(budget), threads_(std::max(threads, 1)) {}

void ElementBatch::clear() {
  order.clear();
  dofStart.assign(1, 0);
  packedStart.assign(1, 0);
  dofs.clear();
  packed.clear();
}

int32_t ElementBatch::append(int32_t elementOrder, int64_t packedCount) {
  order.push_back(elementOrder);
  // Sized, not cleared: the call-back writes every DOF and every value of the triangle.
  dofs.resize(dofs.size() + static_cast<size_t>(elementOrder));
  packed.resize(packed.size() + static_cast<size_t>(packedCount));
  dofStart.push_back(static_cast<int64_t>(dofs.size()));
  packedStart.push_back(static_cast<int64_t>(packed.size()));
  return size() - 1;
}

namespace {

// The structure of the last matrix built, kept for the next: a nonlinear run reads the same
// elements at every Newton iteration. Taken again only for the very element-node table, node
// count and thread count it was built for, so it is what would be built anew; kept only for a
// small table (a large model is mostly solved once, and building its structure is a small part of
// its solution).
constexpr size_t kKeptTableNodes = size_t{1} << 20;

struct KeptStructure {
  std::mutex guard;
  ElementNodeTable table;
  int32_t nNodes = -1;
  int32_t threads = 0;
  double candidates = 0.0;
  uint64_t version = 0;
  std::vector<int32_t> nodeRange;
  std::vector<int64_t> pairStart;
  FillVector<int32_t> pairNode;
};

KeptStructure& keptStructure() {
  static KeptStructure kept;
  return kept;
}

}  // namespace

NodeBlockMatrix::NodeBlockMatrix(const ElementNodeTable& table, int32_t nNodes, int32_t nDofPerNode,
                                 const MemoryBudget& budget, int32_t threads, bool valuesLater)
    : nNodes_(nNodes), n_(nDofPerNode), threads_(std::max(threads, 1)) {
  KeptStructure& kept = keptStructure();
  const bool keepable = table.node.size() <= kKeptTableNodes;
  if (keepable) {
    std::lock_guard<std::mutex> lock(kept.guard);
    if (kept.nNodes == nNodes && kept.threads == threads_ && kept.table.start == table.start &&
        kept.table.node == table.node) {
      budget.require(12.0 * kept.candidates + 8.0 * static_cast<double>(nNodes), "matrix structure");
      budget.require(9.0 * static_cast<double>(kept.pairNode.size()) * n_ * n_ + 4.0 * static_cast<double>(kept.pairNode.size()),
                     "assembled matrix");
      structureVersion_ = kept.version;
      nodeRange_ = kept.nodeRange;
      pairStart_ = kept.pairStart;
      pairNode_ = kept.pairNode;
      if (!valuesLater) prepareValues(threads_);
      return;
    }
  }
  // Each node with the higher nodes it shares an element with: an element of c nodes gives c^2
  // ordered pairs at most, sorted and made unique per node. The elements of every node first, then
  // each node's pairs from its elements, counted and then written, on the threads.
  const size_t elems = table.start.empty() ? 0 : table.start.size() - 1;
  // Counted in integers: the count is exact, with no chain of dependent floating-point adds.
  int64_t higherPairs = 0;
  std::vector<int64_t> elementStart(static_cast<size_t>(nNodes) + 1, 0);
  for (size_t e = 0; e < elems; ++e) {
    const int32_t* nodes = table.node.data() + table.start[e];
    const int64_t count = table.start[e + 1] - table.start[e];
    for (int64_t p = 0; p < count; ++p) {
      ++elementStart[static_cast<size_t>(nodes[p]) + 1];
      for (int64_t q = 0; q < count; ++q) higherPairs += nodes[q] > nodes[p] ? 1 : 0;
    }
  }
  const double candidates = static_cast<double>(nNodes) + static_cast<double>(higherPairs);
  budget.require(12.0 * candidates + 8.0 * static_cast<double>(nNodes), "matrix structure");
  for (int32_t a = 0; a < nNodes; ++a) elementStart[static_cast<size_t>(a) + 1] += elementStart[static_cast<size_t>(a)];
  std::vector<int32_t> elementOfNode(static_cast<size_t>(elementStart.back()));
  {
    std::vector<int64_t> next(elementStart.begin(), elementStart.end() - 1);
    for (size_t e = 0; e < elems; ++e) {
      for (int64_t p = table.start[e]; p < table.start[e + 1]; ++p)
        elementOfNode[static_cast<size_t>(next[static_cast<size_t>(table.node[static_cast<size_t>(p)])]++)] =
            static_cast<int32_t>(e);
    }
  }
  // The higher nodes node a shares an element with, ascending and each once, into `out`.
  const auto higherNodes = [&](int32_t a, std::vector<int32_t>& out) {
    out.clear();
    for (int64_t k = elementStart[static_cast<size_t>(a)]; k < elementStart[static_cast<size_t>(a) + 1]; ++k) {
      const size_t e = static_cast<size_t>(elementOfNode[static_cast<size_t>(k)]);
      for (int64_t q = table.start[e]; q < table.start[e + 1]; ++q) {
        if (table.node[static_cast<size_t>(q)] > a) out.push_back(table.node[static_cast<size_t>(q)]);
      }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  };
  pairStart_.assign(static_cast<size_t>(nNodes) + 1, 0);
  // Each thread's scratch list, kept over its nodes.
  const int32_t structureThreads = threadsForWork(threads_, static_cast<double>(nNodes), kNodesPerThread);
  std::vector<std::vector<int32_t>> higher(static_cast<size_t>(structureThreads));
  parallelFor(structureThreads, nNodes, 1024, [&](int32_t a, int32_t t) {
    std::vector<int32_t>& list = higher[static_cast<size_t>(t)];
    higherNodes(a, list);
    pairStart_[static_cast<size_t>(a) + 1] = 1 + static_cast<int64_t>(list.size());
  });
  for (int32_t a = 0; a < nNodes; ++a) pairStart_[static_cast<size_t>(a) + 1] += pairStart_[static_cast<size_t>(a)];
  pairNode_.resize(static_cast<size_t>(pairStart_.back()));
  parallelFor(structureThreads, nNodes, 1024, [&](int32_t a, int32_t t) {
    std::vector<int32_t>& list = higher[static_cast<size_t>(t)];
    higherNodes(a, list);
    const size_t at = static_cast<size_t>(pairStart_[static_cast<size_t>(a)]);
    pairNode_[at] = a;
    std::copy(list.begin(), list.end(), pairNode_.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  });
  const double blockValues = static_cast<double>(pairNode_.size()) * n_ * n_;
  budget.require(9.0 * blockValues + 4.0 * static_cast<double>(pairNode_.size()), "assembled matrix");
  // Node ranges of about the same number of pairs, one per thread.
  nodeRange_.assign(static_cast<size_t>(threads_) + 1, nNodes);
  nodeRange_[0] = 0;
  const int64_t pairs = pairStart_.back();
  for (int32_t t = 1; t < threads_; ++t) {
    const int64_t target = pairs * t / threads_;
    const auto at = std::lower_bound(pairStart_.begin(), pairStart_.end() - 1, target);
    nodeRange_[static_cast<size_t>(t)] =
        std::max(nodeRange_[static_cast<size_t>(t) - 1], static_cast<int32_t>(at - pairStart_.begin()));
  }
  if (keepable) {
    std::lock_guard<std::mutex> lock(kept.guard);
    kept.table = table;
    kept.nNodes = nNodes;
    kept.threads = threads_;
    kept.candidates = candidates;
    structureVersion_ = ++kept.version;
    kept.nodeRange = nodeRange_;
    kept.pairStart = pairStart_;
    kept.pairNode = pairNode_;
  }
  if (!valuesLater) prepareValues(threads_);
}

void NodeBlockMatrix::prepareValues(int32_t workers) {
  if (valuesReady_) return;
  const size_t blockValues = pairNode_.size() * static_cast<size_t>(n_) * static_cast<size_t>(n_);
  // Zeroed range by range, each by the thread that will add into it where there are as many,
  // which so touches those pages first.
  const bool fresh = value_.capacity() == 0 && touched_.capacity() == 0;
  value_.resize(blockValues);
  touched_.resize(blockValues);
  // Small arrays come zeroed from their allocator and were touched by it: nothing to place.
  if (fresh && blockValues * sizeof(double) < kLargeBlockBytes) {
    valuesReady_ = true;
    return;
  }
  const int64_t block = static_cast<int64_t>(n_) * n_;
  const int32_t zeroing = threadsForWork(std::clamp(workers, 1, threads_), static_cast<double>(blockValues), kBlockValuesPerThread);
  parallelFor(zeroing, threads_, 0, [&](int32_t t, int32_t) {
    const size_t first = static_cast<size_t>(pairStart_[static_cast<size_t>(nodeRange_[static_cast<size_t>(t)])] * block);
    const size_t last = static_cast<size_t>(pairStart_[static_cast<size_t>(nodeRange_[static_cast<size_t>(t) + 1])] * block);
    std::fill(value_.begin() + static_cast<std::ptrdiff_t>(first), value_.begin() + static_cast<std::ptrdiff_t>(last), 0.0);
    std::fill(touched_.begin() + static_cast<std::ptrdiff_t>(first), touched_.begin() + static_cast<std::ptrdiff_t>(last),
              uint8_t{0});
  });
  valuesReady_ = true;
}

int64_t NodeBlockMatrix::findPair(int32_t a, int32_t b) const {
  if (a < 0 || a >= nNodes_) return -1;
  auto first = pairNode_.begin() + pairStart_[static_cast<size_t>(a)];
  auto last = pairNode_.begin() + pairStart_[static_cast<size_t>(a) + 1];
  auto it = std::lower_bound(first, last, b);
  if (it == last || *it != b) return -1;
  return it - pairNode_.begin();
}

void NodeBlockMatrix::addElement(const int32_t* dofs, int32_t order, const double* packed) {
  prepareValues(threads_);
  pending_.clear();
  addPart(dofs, order, packed, 0, nNodes_, scratch_, 0, pending_);
  for (const Outside& o : pending_) outside_.push_back(o.entry);
}


void NodeBlockMatrix::addElements(const ElementBatch& batch, PassiveTeam* team) {
  prepareValues(team != nullptr ? team->size() : threads_);
  const int32_t count = batch.size();
  auto element = [&](int32_t k, int32_t first, int32_t last, Scratch& scratch, std::vector<Outside>& outside) {
    addPart(batch.dofs.data() + batch.dofStart[static_cast<size_t>(k)], batch.order[static_cast<size_t>(k)],
            batch.packed.data() + batch.packedStart[static_cast<size_t>(k)], first, last, scratch, k, outside);
  };
  // On one thread the whole node range in one pass: each entry belongs to one range, and the
  // entries outside the structure come in the order the ranges would give them.
  if (threads_ == 1 || (team != nullptr && team->size() == 1)) {
    pending_.clear();
    for (int32_t k = 0; k < count; ++k) element(k, 0, nNodes_, scratch_, pending_);
    for (const Outside& o : pending_) outside_.push_back(o.entry);
    return;
  }
  std::vector<std::vector<Outside>> outside(static_cast<size_t>(threads_));
  std::unique_ptr<PassiveTeam> own;
  if (team == nullptr) {
    own = std::make_unique<PassiveTeam>(threads_);
    team = own.get();
  }
  // A smaller team takes the node ranges in turn: each range is still added in element order.
  const int32_t members = team->size();
  team->run([&](int32_t t) {
    Scratch scratch;
    for (int32_t range = t; range < threads_; range += members) {
      const int32_t first = nodeRange_[static_cast<size_t>(range)];
      const int32_t last = nodeRange_[static_cast<size_t>(range) + 1];
      for (int32_t k = 0; k < count; ++k) element(k, first, last, scratch, outside[static_cast<size_t>(range)]);
    }
  });
  // Entries outside the structure in the order one thread would have met them.
  std::vector<Outside> all;
  for (const std::vector<Outside>& part : outside) all.insert(all.end(), part.begin(), part.end());
  if (all.empty()) return;
  std::sort(all.begin(), all.end(), [](const Outside& x, const Outside& y) {
    return x.element != y.element ? x.element < y.element : (x.r != y.r ? x.r < y.r : x.c < y.c);
  });
  for (const Outside& o : all) outside_.push_back(o.entry);
}

void NodeBlockMatrix::ElementFeed::tell(int32_t count) {
  ready.value.store(static_cast<uint32_t>(count));
  // The adders sleep only after a while without work: a wake-up every few elements is enough.
  if ((count & 15) == 0) ready.wakeAll();
}

void NodeBlockMatrix::addElementsAsRead(const ElementBatch& batch, int32_t count, int32_t adders,
                                        const std::function<void(ElementFeed&)>& read) {
  prepareValues(threads_);
  adders = std::clamp(adders, 1, threads_);
  ElementFeed feed;
  std::vector<std::vector<Outside>> outside(static_cast<size_t>(adders));
  auto work = [&](size_t member) {
    const auto t = static_cast<int32_t>(member);
    if (t == 0) {
      try {
        read(feed);
      } catch (...) {
        // The adders stop: none waits for an element that does not come.
        feed.failed.store(true);
        feed.ready.value.store(static_cast<uint32_t>(INT32_MAX));
        feed.ready.wakeAll();
        throw;
      }
      feed.ready.value.store(static_cast<uint32_t>(count));
      feed.ready.wakeAll();
      return;
    }
    // Adder t takes the nodes of the ranges (t - 1) R / adders .. t R / adders - 1 of the R ranges:
    // every entry in element order.
    const int32_t first = nodeRange_[static_cast<size_t>((t - 1) * threads_ / adders)];
    const int32_t last = nodeRange_[static_cast<size_t>(t * threads_ / adders)];
    Scratch scratch;
    std::vector<Outside>& mine = outside[static_cast<size_t>(t) - 1];
    for (int32_t k = 0; k < count; ++k) {
      // The read is close behind: a short spin, then a sleep until the next few elements.
      for (int spins = 0;; ++spins) {
        const uint32_t seen = feed.ready.value.load(std::memory_order_acquire);
        if (static_cast<uint32_t>(k) < seen) break;
        if (spins < 512) {
          pauseOnce();
        } else {
          feed.ready.waitWhile(seen, 0);
        }
      }
      if (feed.failed.load()) return;
      const auto at = static_cast<size_t>(k);
      addPart(batch.dofs.data() + batch.dofStart[at], batch.order[at], batch.packed.data() + batch.packedStart[at], first,
              last, scratch, k, mine);
    }
  };
  if (!Workers::shared().run(static_cast<size_t>(adders) + 1, work)) {
    PassiveTeam team(adders + 1);
    team.run([&](int32_t t) { work(static_cast<size_t>(t)); });
  }
  // Entries outside the structure in the order one thread would have met them.
  std::vector<Outside> all;
  for (const std::vector<Outside>& part : outside) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end(), [](const Outside& x, const Outside& y) {
    return x.element != y.element ? x.element < y.element : (x.r != y.r ? x.r < y.r : x.c < y.c);
  });
  for (const Outside& o : all) outside_.push_back(o.entry);
}

void NodeBlockMatrix::addPart(const int32_t* dofs, int32_t order, const double* packed, int32_t first, int32_t last,
                              Scratch& scratch, int64_t element, std::vector<Outside>& outside) {
  // The distinct nodes of the DOF list and, once per element, the block of each pair of them
  // whose column node is in the range.
  std::vector<int32_t>& elemNodes = scratch.elemNodes;
  std::vector<int32_t>& rowSlot = scratch.rowSlot;
  std::vector<int32_t>& rowLocal = scratch.rowLocal;
  elemNodes.clear();
  rowSlot.assign(static_cast<size_t>(order), -1);
  rowLocal.resize(static_cast<size_t>(order));
  bool inRange = false;
  for (int32_t r = 0; r < order; ++r) {
    if (dofs[r] == 0) continue;
    const int32_t v = (dofs[r] - 1) / n_;
    rowLocal[static_cast<size_t>(r)] = dofs[r] - 1 - v * n_;
    int32_t slot = 0;
    const int32_t known = static_cast<int32_t>(elemNodes.size());
    while (slot < known && elemNodes[static_cast<size_t>(slot)] != v) ++slot;
    if (slot == known) {
      elemNodes.push_back(v);
      inRange = inRange || (v >= first && v < last);
    }
    rowSlot[static_cast<size_t>(r)] = slot;
  }
  if (!inRange) return;
  const size_t d = elemNodes.size();
  std::vector<int64_t>& slotPair = scratch.slotPair;
  slotPair.assign(d * d, -1);
  for (size_t i = 0; i < d; ++i) {
    if (elemNodes[i] < first || elemNodes[i] >= last) continue;
    for (size_t j = 0; j < d; ++j) {
      if (elemNodes[i] <= elemNodes[j]) slotPair[i * d + j] = findPair(elemNodes[i], elemNodes[j]);
    }
  }
  const int64_t block = static_cast<int64_t>(n_) * n_;
  for (int32_t r = 0; r < order; ++r) {
    if (dofs[r] == 0) continue;
    const double* rowValues = packed + static_cast<int64_t>(r) * (r + 1) / 2;
    const int32_t rowDof = dofs[r] - 1;
    const size_t rowNodeSlot = static_cast<size_t>(rowSlot[static_cast<size_t>(r)]);
    const int32_t rowLocalDof = rowLocal[static_cast<size_t>(r)];
    for (int32_t c = 0; c <= r; ++c) {
      if (dofs[c] == 0 || rowValues[c] == 0.0) continue;
      // Lower entry (gi >= gj): column node a = node of gj, row node b = node of gi; li and lj
      // their variables within their nodes.
      int32_t gi = rowDof, gj = dofs[c] - 1;
      // The entry stands for (r, c) and (c, r) of the element's matrix: where the DOF list names
      // one DOF at both places (a node listed twice), both land on that DOF's diagonal.
      const double value = gi == gj && c != r ? 2.0 * rowValues[c] : rowValues[c];
      size_t si = rowNodeSlot;
      size_t sj = static_cast<size_t>(rowSlot[static_cast<size_t>(c)]);
      int32_t li = rowLocalDof, lj = rowLocal[static_cast<size_t>(c)];
      if (gi < gj) {
        std::swap(gi, gj);
        std::swap(si, sj);
        std::swap(li, lj);
      }
      const int32_t a = elemNodes[sj];
      if (a < first || a >= last) continue;
      const int64_t pair = slotPair[sj * d + si];
      if (pair < 0) {
        outside.push_back({element, r, c, {gi, gj, value}});
        continue;
      }
      const size_t at = static_cast<size_t>(pair * block + static_cast<int64_t>(li) * n_ + lj);
      value_[at] += value;
      touched_[at] = 1;
    }
  }
}

std::vector<Triplet> NodeBlockMatrix::takeTriplets() {
  std::vector<Triplet> entries = std::move(outside_);
  const int64_t block = static_cast<int64_t>(n_) * n_;
  for (int32_t a = 0; a < nNodes_; ++a) {
    for (int64_t p = pairStart_[static_cast<size_t>(a)]; p < pairStart_[static_cast<size_t>(a) + 1]; ++p) {
      const int32_t b = pairNode_[static_cast<size_t>(p)];
      for (int32_t kb = 0; kb < n_; ++kb) {
        for (int32_t ka = 0; ka < n_; ++ka) {
          const size_t at = static_cast<size_t>(p * block + kb * n_ + ka);
          if (touched_[at]) entries.push_back({b * n_ + kb, a * n_ + ka, value_[at]});
        }
      }
    }
  }
  value_.clear();
  value_.shrink_to_fit();
  touched_.clear();
  touched_.shrink_to_fit();
  return entries;
}

NodeBlockMatrix ProblemReader::readStiffness(DofMap& map,
                                             const std::function<void(const NodeBlockMatrix&)>& beforeValues) {
  map.inElement.assign(static_cast<size_t>(shape_.dofCount()), 0);
  readInformation();
  // The structure first: what is done beside the element read (the ordering) needs no more.
  NodeBlockMatrix matrix(table_, shape_.nNodes, shape_.nDofPerNode, budget_, threads_, true);
  if (beforeValues) beforeValues(matrix);
  matrix.prepareValues(threads_ - threadsBusyBeside_ + threadsWaitingBeside_);
  readElements(ElementSource::kStiffness, &map, matrix);
  return matrix;
}

NodeBlockMatrix ProblemReader::readMass() {
  if (elementNodeCount_.size() != static_cast<size_t>(shape_.nElems) + 1)
    throw SolverError(PCGLSS_STATUS_FATAL, "mass pass before the element information");
  NodeBlockMatrix matrix(table_, shape_.nNodes, shape_.nDofPerNode, budget_, threads_);
  readElements(ElementSource::kMass, nullptr, matrix);
  return matrix;
}

void ProblemReader::releaseElementTable() {
  elementNodeCount_ = std::vector<int32_t>();
  table_ = ElementNodeTable();
}

void ProblemReader::readInformation() {
  const int32_t n = shape_.nDofPerNode;
  std::vector<int32_t> infoDofs(PCGLSS_MAX_DOF_PER_NODE);
  // The node buffer the call-back may fill is large (PCGLSS_MAX_ELEMENT_NODES); an element writes
  // a few of its entries. Taken zeroed from the system rather than cleared here, its pages are
  // made only where they are written (clearing it was most of the read of a small model).
  const std::unique_ptr<int32_t, void (*)(void*)> infoNodes(
      static_cast<int32_t*>(std::calloc(PCGLSS_MAX_ELEMENT_NODES, sizeof(int32_t))), std::free);
  if (!infoNodes) throw std::bad_alloc();
  elementNodeCount_.assign(static_cast<size_t>(shape_.nElems) + 1, 0);
  table_.start.assign(1, 0);
  table_.start.reserve(static_cast<size_t>(shape_.nElems) + 1);
  table_.node.clear();
  for (int32_t e = 1; e <= shape_.nElems; ++e) {
    int32_t nodeCount = 0;
    int32_t elemNo = -1, elemType = 0, nDofElem = -1, materialId = 0;
    callbacks_.elementInfo(&elemNo, &elemType, &nodeCount, &nDofElem, infoDofs.data(), &materialId, infoNodes.get());
    if (elemNo != e) inconsistent("element information: element " + std::to_string(elemNo) + " where " + std::to_string(e) + " was due");
    if (nodeCount < 0 || nodeCount > PCGLSS_MAX_ELEMENT_NODES)
      inconsistent("element information: element " + std::to_string(e) + " has node count " + std::to_string(nodeCount));
    if (nDofElem != n)
      inconsistent("element information: element " + std::to_string(e) + " has " + std::to_string(nDofElem) + " DOFs per node, not " + std::to_string(n));
    for (int32_t s = 0; s < nodeCount; ++s) {
      if (infoNodes.get()[s] < 1 || infoNodes.get()[s] > shape_.nNodes)
        inconsistent("element information: element " + std::to_string(e) + " names node " + std::to_string(infoNodes.get()[s]));
      table_.node.push_back(infoNodes.get()[s] - 1);
    }
    table_.start.push_back(static_cast<int64_t>(table_.node.size()));
    elementNodeCount_[static_cast<size_t>(e)] = nodeCount;
  }
}

void ProblemReader::readElements(ElementSource source, DofMap* map, NodeBlockMatrix& into) {
  const int32_t n = shape_.nDofPerNode;
  const int64_t dofCount = shape_.dofCount();
  // The call-backs hand the elements over one after the other; they are added a batch at a time,
  // on the matrix's threads.
  constexpr size_t kBatchValues = size_t{1} << 20;
  ElementBatch batch;
  int32_t largestCount = 1;
  double elementValues = 0.0;
  double elementDofs = 0.0;
  for (int32_t e = 1; e <= shape_.nElems; ++e) {
    const int32_t count = elementNodeCount_[static_cast<size_t>(e)];
    largestCount = std::max(largestCount, count);
    const double order = static_cast<double>(std::max(count, 1)) * n;
    elementValues += order * (order + 1.0) / 2.0;
    elementDofs += order;
  }
  // With threads to spare, a read whose elements all fit in one batch has them added while it
  // goes on: the adders follow the read element by element. Not a read of less than an adder's
  // share: read and added on one thread it takes a few milliseconds (4 ms for 190,000 values of
  // 2,445 tetra4), and adders that follow it element by element wait for each other, which beside
  // other work on the machine made it three to ten times as long.
  const int32_t free = std::max(1, into.threads() - threadsBusyBeside_);
  const bool alongside = into.threads() > 1 && free >= 2 && elementValues <= static_cast<double>(kBatchValues) &&
                         elementValues >= kElementValuesPerAdder && shape_.nElems > 0;
  // Room for a full batch and the element that ends it, asked for once; a small model's elements
  // all fit in less, and a block asked for at every call is new pages to fault in every time.
  const size_t largestOrder = static_cast<size_t>(largestCount) * static_cast<size_t>(n);
  if (alongside) {
    // Every element has its place from the start: nothing moves while the adders read.
    batch.packed.reserve(static_cast<size_t>(elementValues));
    batch.dofs.reserve(static_cast<size_t>(elementDofs));
    batch.order.reserve(static_cast<size_t>(shape_.nElems));
    batch.dofStart.reserve(static_cast<size_t>(shape_.nElems) + 1);
    batch.packedStart.reserve(static_cast<size_t>(shape_.nElems) + 1);
  }
  // A large read with threads to spare fills a second batch while a team adds the full one (on a
  // thread of its own): the batches are still added whole and in turn.
  const int32_t adders = into.threads() > 1 ? threadsForWork(free, elementValues, kElementValuesPerThread) : 1;
  const bool overlapped = !alongside && adders >= 2 && elementValues > static_cast<double>(kBatchValues);
  ElementBatch spare;
  if (!alongside && static_cast<double>(largestOrder) * static_cast<double>(largestOrder + 1) / 2.0 <
                        static_cast<double>(kBatchValues)) {
    const size_t largestPacked = largestOrder * (largestOrder + 1) / 2;
    auto room = [&](ElementBatch& b) {
      b.packed.reserve(std::min(kBatchValues + largestPacked, static_cast<size_t>(elementValues)));
      b.dofs.reserve(std::min(kBatchValues, static_cast<size_t>(elementDofs)));
    };
    room(batch);
    if (overlapped) room(spare);
  }
  ElementBatch* filling = &batch;
  std::vector<double> second;
  // Element e into the batch being filled, checked.
  auto readOne = [&](int32_t e) {
    ElementBatch& filled = *filling;
    const int32_t nodeCount = elementNodeCount_[static_cast<size_t>(e)];
    const int64_t expected = static_cast<int64_t>(std::max(nodeCount, 1)) * n;
    const double packedCount = static_cast<double>(expected) * static_cast<double>(expected + 1) / 2.0;
    budget_.require(8.0 * packedCount + 16.0 * static_cast<double>(expected), "element matrix buffer");
    const int32_t slot = filled.append(static_cast<int32_t>(expected), static_cast<int64_t>(packedCount));
    int32_t* dofs = filled.dofs.data() + filled.dofStart[static_cast<size_t>(slot)];
    double* packed = filled.packed.data() + filled.packedStart[static_cast<size_t>(slot)];
    int32_t elemNo = -1, order = -1;
    if (source == ElementSource::kStiffness) {
      second.assign(static_cast<size_t>(expected), 0.0);
      callbacks_.elementMatrix(&elemNo, &order, dofs, packed, second.data());
      if (order != expected)
        inconsistent("element matrix: element " + std::to_string(e) + " has order " + std::to_string(order) + ", not " + std::to_string(expected));
    } else {
      callbacks_.elementMass(&elemNo, &order, dofs, packed);
      // An element without nodes may hand a single zero value over its node's DOFs.
      if (order != expected && !(nodeCount == 0 && order == 1))
        inconsistent("element mass: element " + std::to_string(e) + " has order " + std::to_string(order) + ", not " + std::to_string(expected));
    }
    if (elemNo != e)
      inconsistent(std::string(source == ElementSource::kStiffness ? "element matrix" : "element mass") + ": element " +
                   std::to_string(elemNo) + " where " + std::to_string(e) + " was due");
    // Every DOF number in range and every value finite, looked at in one sweep each; where one is
    // not, the rows are gone through in turn for the first fault.
    bool sound = true;
    for (int32_t r = 0; r < order; ++r) sound &= dofs[r] >= 0 && dofs[r] <= dofCount;
    const int64_t values = static_cast<int64_t>(order) * (order + 1) / 2;
    for (int64_t k = 0; k < values; ++k) sound &= std::fabs(packed[k]) <= std::numeric_limits<double>::max();
    for (int32_t r = 0; r < order && !sound; ++r) {
      int32_t gi = dofs[r];
      if (gi < 0 || gi > dofCount)
        inconsistent("element " + std::to_string(e) + ": DOF number " + std::to_string(gi) + " out of range 0.." + std::to_string(dofCount));
      const double* rowValues = packed + static_cast<int64_t>(r) * (r + 1) / 2;
      for (int32_t c = 0; c <= r; ++c) {
        if (!std::isfinite(rowValues[c])) inconsistent("element " + std::to_string(e) + ": matrix entry is not a finite number");
      }
    }
    if (map != nullptr) {
      for (int32_t r = 0; r < order; ++r)
        if (dofs[r] != 0) map->inElement[static_cast<size_t>(dofs[r] - 1)] = 1;
    }
    filled.order[static_cast<size_t>(slot)] = order;
  };
  if (alongside) {
    into.addElementsAsRead(batch, shape_.nElems, threadsForWork(free - 1, elementValues, kElementValuesPerAdder),
                           [&](NodeBlockMatrix::ElementFeed& feed) {
                             for (int32_t e = 1; e <= shape_.nElems; ++e) {
                               readOne(e);
                               feed.tell(e);
                             }
                           });
    return;
  }
  if (!overlapped) {
    // The adding threads wait passively while this one reads the next batch; a small read takes
    // fewer of them (a team of one adds on this thread, starting none).
    std::unique_ptr<PassiveTeam> team;
    if (into.threads() > 1) team = std::make_unique<PassiveTeam>(adders);
    for (int32_t e = 1; e <= shape_.nElems; ++e) {
      readOne(e);
      if (batch.packed.size() >= kBatchValues || e == shape_.nElems) {
        into.addElements(batch, team.get());
        batch.clear();
      }
    }
    return;
  }
  // This thread reads: the team is one smaller. What the adding throws is thrown here before the
  // next batch is handed over; a failed read waits for the adding before it goes on.
  PassiveTeam team(adders - 1);
  std::exception_ptr addFailure;
  KeptThread adding;
  struct Joined {
    KeptThread& thread;
    ~Joined() {
      if (thread.joinable()) thread.join();
    }
  } joined{adding};
  auto added = [&] {
    if (adding.joinable()) adding.join();
    if (addFailure != nullptr) std::rethrow_exception(std::exchange(addFailure, nullptr));
  };
  for (int32_t e = 1; e <= shape_.nElems; ++e) {
    readOne(e);
    if (filling->packed.size() >= kBatchValues || e == shape_.nElems) {
      added();
      ElementBatch* full = filling;
      adding = KeptThread([&into, &team, &addFailure, full] {
        try {
          into.addElements(*full, &team);
        } catch (...) {
          addFailure = std::current_exception();
        }
      });
      filling = full == &batch ? &spare : &batch;
      filling->clear();
    }
  }
  added();
}

int32_t ProblemReader::resolveDof(int32_t node, int32_t code, bool wantFree, const DofMap& map,
                                  std::vector<uint8_t>& reported, const char* list) const {
  const int32_t n = shape_.nDofPerNode;
  if (node < 1 || node > shape_.nNodes) inconsistent(std::string(list) + ": node " + std::to_string(node) + " out of range");
  int32_t first = -1, uses = 0;
  for (int32_t k = 0; k < n; ++k) {
    if (shape_.dofCodes[k] != code) continue;
    if (first < 0) first = k;
    ++uses;
  }
  if (first < 0) inconsistent(std::string(list) + ": DOF code " + std::to_string(code) + " of node " + std::to_string(node) + " is not in the DOF table");
  const size_t base = static_cast<size_t>(node - 1) * static_cast<size_t>(n);
  if (uses == 1) return first;
  // The code is shared: the next unreported variable with the code whose freedom matches, else
  // (a node in no element) the next unreported one.
  int32_t fallback = -1;
  for (int32_t k = first; k < n; ++k) {
    if (shape_.dofCodes[k] != code || reported[base + k]) continue;
    if ((map.inElement[base + k] != 0) == wantFree) {
      reported[base + k] = 1;
      return k;
    }
    if (fallback < 0) fallback = k;
  }
  if (fallback < 0 || map.inElement[base + fallback] != 0)
    inconsistent(std::string(list) + ": DOF code " + std::to_string(code) + " of node " + std::to_string(node) +
                 " cannot be placed: no variable with this code is left that is " + (wantFree ? "free" : "not free"));
  reported[base + fallback] = 1;
  return fallback;
}

void ProblemReader::readFixedValues(DofMap& map) const {
  readFixedItems(map);
  numberEquations(map);
}

bool ProblemReader::fixedValuesFirst() const {
  std::vector<int32_t> codes = shape_.dofCodes;
  std::sort(codes.begin(), codes.end());
  return std::adjacent_find(codes.begin(), codes.end()) == codes.end();
}

void ProblemReader::readFixedItems(DofMap& map) const {
  const int64_t dofCount = shape_.dofCount();
  map.fixed.assign(static_cast<size_t>(dofCount), 0);
  map.fixedValue.assign(static_cast<size_t>(dofCount), 0.0);
  std::vector<uint8_t> reported(static_cast<size_t>(dofCount), 0);
  for (int64_t items = 0;; ++items) {
    int32_t node = 0, code = 0;
    double value = 0.0;
    int32_t end = callbacks_.fixedDof(&node, &code, &value);
    if (end == 1) break;
    if (end != 0) inconsistent("fixed values: the call-back returned " + std::to_string(end));
    if (items >= dofCount) inconsistent("fixed values: more items than DOFs");
    if (!std::isfinite(value)) inconsistent("fixed values: value is not a finite number");
    int32_t k = resolveDof(node, code, false, map, reported, "fixed values");
    size_t g = static_cast<size_t>(node - 1) * static_cast<size_t>(shape_.nDofPerNode) + static_cast<size_t>(k);
    map.fixed[g] = 1;
    map.fixedValue[g] = value;
  }
}

void ProblemReader::numberEquations(DofMap& map) const {
  const int64_t dofCount = shape_.dofCount();
  map.equationOfDof.assign(static_cast<size_t>(dofCount), -1);
  map.dofOfEquation.clear();
  for (int64_t g = 0; g < dofCount; ++g) {
    if (map.inElement[g] && !map.fixed[g]) {
      map.equationOfDof[g] = static_cast<int32_t>(map.dofOfEquation.size());
      map.dofOfEquation.push_back(static_cast<int32_t>(g));
    }
  }
}

std::vector<double> ProblemReader::readLoads(const DofMap& map) const {
  const int64_t dofCount = shape_.dofCount();
  std::vector<double> rhs(static_cast<size_t>(map.equationCount()), 0.0);
  std::vector<uint8_t> reported(static_cast<size_t>(dofCount), 0);
  for (int64_t items = 0;; ++items) {
    int32_t node = 0, code = 0;
    double value = 0.0;
    int32_t end = callbacks_.nodalForce(&node, &code, &value);
    if (end == 1) break;
    if (end != 0) inconsistent("loads: the call-back returned " + std::to_string(end));
    if (items >= dofCount) inconsistent("loads: more items than DOFs");
    if (!std::isfinite(value)) inconsistent("loads: value is not a finite number");
    int32_t k = resolveDof(node, code, true, map, reported, "loads");
    size_t g = static_cast<size_t>(node - 1) * static_cast<size_t>(shape_.nDofPerNode) + static_cast<size_t>(k);
    int32_t eq = map.equationOfDof[g];
    if (eq >= 0) rhs[static_cast<size_t>(eq)] += value;
  }
  return rhs;
}

ReducedSystem reduceToEquations(std::vector<Triplet>&& triplets, const DofMap& map, const MemoryBudget& budget) {
  ReducedSystem system;
  size_t kept = 0;
  for (const Triplet& t : triplets) {
    int32_t ei = map.equationOfDof[static_cast<size_t>(t.row)];
    int32_t ej = map.equationOfDof[static_cast<size_t>(t.col)];
    if (ei >= 0 && ej >= 0) {
      triplets[kept++] = ei >= ej ? Triplet{ei, ej, t.value} : Triplet{ej, ei, t.value};
    } else if (ei >= 0 && map.fixed[static_cast<size_t>(t.col)]) {
      system.fixedCouplings.push_back({ei, t.col, t.value});
    } else if (ej >= 0 && map.fixed[static_cast<size_t>(t.row)]) {
      system.fixedCouplings.push_back({ej, t.row, t.value});
    }
  }
  triplets.resize(kept);
  sumCouplings(system.fixedCouplings);
  system.matrix = compress(triplets, map.equationCount(), budget);
  return system;
}

LowerCsc reduceSecondMatrix(std::vector<Triplet>&& triplets, const DofMap& map, const MemoryBudget& budget) {
  size_t kept = 0;
  for (const Triplet& t : triplets) {
    int32_t ei = map.equationOfDof[static_cast<size_t>(t.row)];
    int32_t ej = map.equationOfDof[static_cast<size_t>(t.col)];
    if (ei >= 0 && ej >= 0) triplets[kept++] = ei >= ej ? Triplet{ei, ej, t.value} : Triplet{ej, ei, t.value};
  }
  triplets.resize(kept);
  return compress(triplets, map.equationCount(), budget);
}

namespace {

// Compressed lower columns over the equations straight from the blocks, column by column in
// increasing DOF order (so rows come ascending, the diagonal first); with couplings, the entries
// between a free equation and a fixed DOF go to them. The matrix's threads fill the columns of
// their node ranges: the columns of a range are consecutive, and so are its couplings.
LowerCsc reduceBlocks(const NodeBlockMatrix& m, const double* value, const DofMap& map, const MemoryBudget& budget,
                      std::vector<Triplet>* couplings, int32_t workers) {
  const int32_t n = m.dofPerNode();
  const int64_t block = static_cast<int64_t>(n) * n;
  const std::vector<int64_t>& pairStart = m.pairStart();
  const FillVector<int32_t>& pairNode = m.pairNode();
  const FillVector<uint8_t>& touched = m.touched();
  const std::vector<int32_t>& range = m.nodeRange();
  const int32_t threads = m.threads();
  // The ranges are taken in turn by a smaller team: each is filled the same way.
  const int32_t team = threadsForWork(workers > 0 ? std::min(workers, threads) : threads,
                                      static_cast<double>(pairNode.size()) * static_cast<double>(block), kBlockValuesPerThread);
  const std::vector<int32_t>& equationOfDof = map.equationOfDof;
  LowerCsc a;
  a.n = map.equationCount();
  // Count first, so the storage is asked for once and at its size: each column's count, then
  // their sums. The n columns of a node are done together, so each block is read once.
  a.colStart.assign(static_cast<size_t>(a.n) + 1, 0);
  parallelFor(team, threads, 0, [&](int32_t t, int32_t) {
    std::vector<int32_t> columnEquation(static_cast<size_t>(n));
    std::vector<int64_t> count(static_cast<size_t>(n));
    for (int32_t na = range[static_cast<size_t>(t)]; na < range[static_cast<size_t>(t) + 1]; ++na) {
      const int64_t g0 = static_cast<int64_t>(na) * n;
      bool any = false;
      for (int32_t ka = 0; ka < n; ++ka) {
        columnEquation[static_cast<size_t>(ka)] = equationOfDof[static_cast<size_t>(g0 + ka)];
        count[static_cast<size_t>(ka)] = 1;  // the diagonal
        any = any || columnEquation[static_cast<size_t>(ka)] >= 0;
      }
      if (!any) continue;
      for (int64_t p = pairStart[static_cast<size_t>(na)]; p < pairStart[static_cast<size_t>(na) + 1]; ++p) {
        const int64_t base = static_cast<int64_t>(pairNode[static_cast<size_t>(p)]) * n;
        for (int32_t kb = 0; kb < n; ++kb) {
          const int64_t gi = base + kb;
          if (equationOfDof[static_cast<size_t>(gi)] < 0) continue;
          const uint8_t* row = touched.data() + p * block + static_cast<int64_t>(kb) * n;
          for (int32_t ka = 0; ka < n; ++ka) {
            if (gi > g0 + ka && row[ka]) ++count[static_cast<size_t>(ka)];
          }
        }
      }
      for (int32_t ka = 0; ka < n; ++ka) {
        const int32_t ej = columnEquation[static_cast<size_t>(ka)];
        if (ej >= 0) a.colStart[static_cast<size_t>(ej) + 1] = count[static_cast<size_t>(ka)];
      }
    }
  });
  for (int64_t j = 0; j < a.n; ++j) a.colStart[static_cast<size_t>(j) + 1] += a.colStart[static_cast<size_t>(j)];
  const int64_t entries = a.colStart.back();
  budget.require(16.0 * static_cast<double>(entries) + 8.0 * static_cast<double>(a.n + 1), "assembled matrix");
  // Every entry is written below, by the thread of its column.
  a.row.resize(static_cast<size_t>(entries));
  a.value.resize(static_cast<size_t>(entries));
  // Couplings come once per pair of an equation and a fixed DOF (each entry lives in one block), so
  // their order here does not matter: they are sorted afterwards.
  std::vector<std::vector<Triplet>> rangeCouplings(static_cast<size_t>(threads));
  parallelFor(team, threads, 0, [&](int32_t t, int32_t) {
    std::vector<Triplet>& out = rangeCouplings[static_cast<size_t>(t)];
    std::vector<int32_t> columnEquation(static_cast<size_t>(n));
    std::vector<uint8_t> fixedColumn(static_cast<size_t>(n));
    std::vector<int64_t> next(static_cast<size_t>(n));
    for (int32_t na = range[static_cast<size_t>(t)]; na < range[static_cast<size_t>(t) + 1]; ++na) {
      const int64_t g0 = static_cast<int64_t>(na) * n;
      bool any = false;
      for (int32_t ka = 0; ka < n; ++ka) {
        const int32_t ej = equationOfDof[static_cast<size_t>(g0 + ka)];
        columnEquation[static_cast<size_t>(ka)] = ej;
        fixedColumn[static_cast<size_t>(ka)] = ej < 0 && couplings != nullptr && map.fixed[static_cast<size_t>(g0 + ka)];
        any = any || ej >= 0 || fixedColumn[static_cast<size_t>(ka)];
        if (ej >= 0) {
          const int64_t diagonal = a.colStart[static_cast<size_t>(ej)];
          a.row[static_cast<size_t>(diagonal)] = ej;
          a.value[static_cast<size_t>(diagonal)] = 0.0;
          next[static_cast<size_t>(ka)] = diagonal + 1;
        }
      }
      if (!any) continue;
      for (int64_t p = pairStart[static_cast<size_t>(na)]; p < pairStart[static_cast<size_t>(na) + 1]; ++p) {
        const int64_t base = static_cast<int64_t>(pairNode[static_cast<size_t>(p)]) * n;
        for (int32_t kb = 0; kb < n; ++kb) {
          const int64_t gi = base + kb;
          const int32_t ei = equationOfDof[static_cast<size_t>(gi)];
          const bool fixedRow = couplings != nullptr && map.fixed[static_cast<size_t>(gi)];
          const size_t row = static_cast<size_t>(p * block + static_cast<int64_t>(kb) * n);
          for (int32_t ka = 0; ka < n; ++ka) {
            const int64_t g = g0 + ka;
            if (gi < g) continue;
            const int32_t ej = columnEquation[static_cast<size_t>(ka)];
            const double v = value[row + static_cast<size_t>(ka)];
            if (gi == g) {
              // As the triplet route: the sum, then the zero every diagonal gets.
              if (ej >= 0) a.value[static_cast<size_t>(a.colStart[static_cast<size_t>(ej)])] = v + 0.0;
              continue;
            }
            // An entry some element gave a value stays, also when its values cancel.
            if (!touched[row + static_cast<size_t>(ka)]) continue;
            if (ej >= 0 && ei >= 0) {
              const int64_t at = next[static_cast<size_t>(ka)]++;
              a.row[static_cast<size_t>(at)] = ei;
              a.value[static_cast<size_t>(at)] = v;
            } else if (ej >= 0 && fixedRow) {
              out.push_back({ej, static_cast<int32_t>(gi), v});
            } else if (fixedColumn[static_cast<size_t>(ka)] && ei >= 0) {
              out.push_back({ei, static_cast<int32_t>(g), v});
            }
          }
        }
      }
    }
  });
  if (couplings != nullptr) {
    for (const std::vector<Triplet>& part : rangeCouplings) couplings->insert(couplings->end(), part.begin(), part.end());
  }
  return a;
}

// Where every entry of the reduced system comes from among the block values, for one structure,
// one set of touched entries and one numbering of the equations: a Newton iteration after another
// reduces the same pattern, and then only gathers the values. Made by the reduction itself, run
// once on the indices of the values in place of the values.
struct ReducePlan {
  std::mutex guard;
  uint64_t structure = 0;  // the structure of the plan; seen: the structure of the last call
  uint64_t seen = 0;
  FillVector<uint8_t> touched;
  std::vector<int32_t> equationOfDof;
  std::vector<uint8_t> fixed;
  std::vector<int64_t> colStart;
  FillVector<int64_t> row;
  std::vector<int64_t> source;  // of every entry, into the block values
  struct Coupling {
    int32_t equation;
    int32_t dof;
    int64_t source;
  };
  std::vector<Coupling> couplings;  // in the order the reduction gives them
};

ReducePlan& keptReducePlan() {
  static ReducePlan plan;
  return plan;
}

// A plan only for a structure kept between calls, and one of at most as many block values as the
// kept analysis holds matrix entries (the plan is about as large).
constexpr double kPlannedValues = 4.0 * 1024 * 1024;

}  // namespace

ReducedSystem reduceToEquations(NodeBlockMatrix&& matrix, const DofMap& map, const MemoryBudget& budget,
                                int32_t workers) {
  // Entries outside the element structure: the general route through triplets.
  if (!matrix.outside().empty()) return reduceToEquations(matrix.takeTriplets(), map, budget);
  ReducedSystem system;
  const FillVector<double>& values = matrix.value();
  if (matrix.structureVersion() != 0 && static_cast<double>(values.size()) <= kPlannedValues) {
    ReducePlan& plan = keptReducePlan();
    std::lock_guard<std::mutex> lock(plan.guard);
    const bool same = plan.structure == matrix.structureVersion() && plan.touched == matrix.touched() &&
                      plan.equationOfDof == map.equationOfDof && plan.fixed == map.fixed;
    // The second call with the structure: the plan is made (a structure met once is not worth it).
    const bool make = !same && plan.seen == matrix.structureVersion();
    if (make) {
      std::vector<double> indices(values.size());
      for (size_t k = 0; k < indices.size(); ++k) indices[k] = static_cast<double>(k);
      std::vector<Triplet> couplings;
      LowerCsc layout = reduceBlocks(matrix, indices.data(), map, budget, &couplings, 1);
      plan.structure = matrix.structureVersion();
      plan.touched = matrix.touched();
      plan.equationOfDof = map.equationOfDof;
      plan.fixed = map.fixed;
      plan.colStart = std::move(layout.colStart);
      plan.row = std::move(layout.row);
      plan.source.assign(layout.value.size(), 0);
      for (size_t k = 0; k < plan.source.size(); ++k) plan.source[k] = static_cast<int64_t>(layout.value[k]);
      plan.couplings.clear();
      for (const Triplet& t : couplings) plan.couplings.push_back({t.row, t.col, static_cast<int64_t>(t.value)});
    }
    plan.seen = matrix.structureVersion();
    if (same || make) {
      // Gathered: every entry the value the reduction takes; every diagonal that sum plus 0.
      LowerCsc& a = system.matrix;
      a.n = map.equationCount();
      budget.require(16.0 * static_cast<double>(plan.row.size()) + 8.0 * static_cast<double>(a.n + 1), "assembled matrix");
      a.colStart = plan.colStart;
      a.row = plan.row;
      a.value.resize(plan.source.size());
      const double* from = values.data();
      for (size_t k = 0; k < plan.source.size(); ++k) a.value[k] = from[plan.source[k]];
      for (int64_t j = 0; j < a.n; ++j) a.value[static_cast<size_t>(a.colStart[static_cast<size_t>(j)])] += 0.0;
      system.fixedCouplings.reserve(plan.couplings.size());
      for (const ReducePlan::Coupling& c : plan.couplings)
        system.fixedCouplings.push_back({c.equation, c.dof, from[c.source]});
      sumCouplings(system.fixedCouplings);
      matrix = NodeBlockMatrix();
      return system;
    }
  }
  system.matrix = reduceBlocks(matrix, values.data(), map, budget, &system.fixedCouplings, workers);
  sumCouplings(system.fixedCouplings);
  matrix = NodeBlockMatrix();
  return system;
}

LowerCsc reduceSecondMatrix(NodeBlockMatrix&& matrix, const DofMap& map, const MemoryBudget& budget) {
  if (!matrix.outside().empty()) return reduceSecondMatrix(matrix.takeTriplets(), map, budget);
  LowerCsc a = reduceBlocks(matrix, matrix.value().data(), map, budget, nullptr, 0);
  matrix = NodeBlockMatrix();
  return a;
}

void applyFixedValues(const ReducedSystem& system, const DofMap& map, std::vector<double>& rhs) {
  for (const Triplet& t : system.fixedCouplings) {
    rhs[static_cast<size_t>(t.row)] -= t.value * map.fixedValue[static_cast<size_t>(t.col)];
  }
}

}  // namespace pcglss
