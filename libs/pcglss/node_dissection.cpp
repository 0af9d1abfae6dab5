#include "libs/pcglss/node_dissection.h"

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include "libs/pcglss/cholmod_direct.h"
#include "libs/pcglss/node_symbolic.h"

namespace pcglss {

namespace {

// The METIS 5 interface as the system's library has it: 32-bit indices.
using idx_t = int32_t;
constexpr int kMetisOk = 1;
using NodeNdFn = int (*)(idx_t* nvtxs, idx_t* xadj, idx_t* adjncy, idx_t* vwgt, idx_t* options, idx_t* perm,
                         idx_t* iperm);
using VertexSeparatorFn = int (*)(idx_t* nvtxs, idx_t* xadj, idx_t* adjncy, idx_t* vwgt, idx_t* options,
                                  idx_t* sepsize, idx_t* part);
using MallocTrimFn = int (*)(size_t pad);
using MalloptFn = int (*)(int param, int value);
// The guard library that loads METIS (libmetis.so.5) into a private copy's link map.
constexpr const char* kMetisGuardLibrary = "libpcglss-8.0-x64-metis.so";
// Copies beyond this would stay idle: no run gives the ordering more threads.
constexpr size_t kMaxMetisCopies = 16;

struct MetisCopy {
  void* handle = nullptr;
  NodeNdFn nodeNd = nullptr;
  VertexSeparatorFn vertexSeparator = nullptr;
  // The allocator of a private copy's own C library: what METIS freed there is of no use to the
  // rest of the process.
  MallocTrimFn mallocTrim = nullptr;
  bool busy = false;
  bool used = false;  // since its heap was last trimmed
};

// The copies of METIS, each with its own random-number state and its own link map, as many as
// the loader gives.
// The guard library, in the folder of this library (a program that has this code built in gives
// the guard's folder when it is built); empty when it is not there.
std::string guardLibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&nodeDissectionOrdering), &info) != 0 && info.dli_fname != nullptr) {
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + kMetisGuardLibrary;
    if (::access(path.c_str(), R_OK) == 0) return path;
  }
#ifdef PCGLSS_METIS_GUARD_FOLDER
  std::string path = std::string(PCGLSS_METIS_GUARD_FOLDER) + "/" + kMetisGuardLibrary;
  if (::access(path.c_str(), R_OK) == 0) return path;
#endif
  return {};
}

class MetisPool {
 public:
  ~MetisPool() { close(); }
  // The copies are loaded once for the process and kept: loading one (a C library of its own, a
  // link map and its relocations) costs more than a small graph's ordering, and a nonlinear run may
  // order again. When no dissection needs them, what METIS left in their heaps goes back to the
  // system, so only their code and a few pages stay beside the factorisation.
  void enter() {
    std::lock_guard lock(mutex_);
    ++users_;
  }
  void leave() {
    std::lock_guard lock(mutex_);
    if (--users_ == 0) trim();
  }
  // A copy for the calling thread alone; null when METIS cannot be loaded at all.
  MetisCopy* acquire() {
    std::unique_lock lock(mutex_);
    for (;;) {
      for (MetisCopy& c : copies_) {
        if (!c.busy) {
          c.busy = true;
          return &c;
        }
      }
      if (MetisCopy* c = load()) {
        c->busy = true;
        return c;
      }
      if (copies_.empty()) return nullptr;
      released_.wait(lock);
    }
  }
  // Loads copies until there are `count` (as many as the loader gives): loading takes the
  // loader's lock, so it is better done before the threads that need them start.
  void preload(size_t count) {
    std::lock_guard lock(mutex_);
    while (copies_.size() < count && load() != nullptr) {
    }
  }
  void release(MetisCopy* c) {
    {
      std::lock_guard lock(mutex_);
      c->busy = false;
      c->used = true;
    }
    released_.notify_one();
  }

 private:
  // One more copy, not busy; null when no more can be had. The lock is held.
  //
  // Each copy is loaded in a link map of its own behind the guard library beside this one, which
  // keeps the handlers METIS sets to the thread that calls it. There is no copy without the
  // guard (none in the process's own link map): METIS would set the process's handlers from a
  // worker thread, and the ordering is then CHOLMOD's.
  MetisCopy* load() {
    if (!canGrow_ || copies_.size() >= kMaxMetisCopies) return nullptr;
    static const std::string guard = guardLibraryPath();
    void* handle = guard.empty() ? nullptr : dlmopen(LM_ID_NEWLM, guard.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      canGrow_ = false;
      return nullptr;
    }
    MetisCopy c;
    c.handle = handle;
    c.nodeNd = reinterpret_cast<NodeNdFn>(dlsym(handle, "METIS_NodeND"));
    c.vertexSeparator = reinterpret_cast<VertexSeparatorFn>(dlsym(handle, "METIS_ComputeVertexSeparator"));
    if (c.nodeNd == nullptr || c.vertexSeparator == nullptr) {
      dlclose(handle);
      canGrow_ = false;
      return nullptr;
    }
    c.mallocTrim = reinterpret_cast<MallocTrimFn>(dlsym(handle, "malloc_trim"));
    // METIS allocates and frees its work arrays level by level: they stay in the copy's heap
    // rather than go to the system and come back as new pages every time (a private C library
    // cannot grow the process heap, so its large blocks would be mappings).
    auto mallopt = reinterpret_cast<MalloptFn>(dlsym(handle, "mallopt"));
    if (mallopt != nullptr) {
      mallopt(M_MMAP_THRESHOLD, 32 << 20);
      mallopt(M_TRIM_THRESHOLD, 512 << 20);
    }
    copies_.push_back(c);
    return &copies_.back();
  }
  // The heaps of the copies used since the last trim given back. The lock is held.
  void trim() {
    for (MetisCopy& c : copies_) {
      if (c.used && c.mallocTrim != nullptr) c.mallocTrim(0);
      c.used = false;
    }
  }
  void close() {
    for (MetisCopy& c : copies_) {
      // A private copy's C library keeps its heap when it is closed: empty it first.
      if (c.mallocTrim != nullptr) c.mallocTrim(0);
      dlclose(c.handle);
    }
    copies_.clear();
    canGrow_ = true;
  }
  std::mutex mutex_;
  std::condition_variable released_;
  int users_ = 0;
  std::deque<MetisCopy> copies_;  // a deque: handed-out addresses stay valid as it grows
  bool canGrow_ = true;
};

MetisPool& metisPool() {
  static MetisPool pool;
  return pool;
}

class HeldCopy {
 public:
  HeldCopy() : copy_(metisPool().acquire()) {}
  ~HeldCopy() {
    if (copy_ == nullptr) return;
    metisPool().release(copy_);
  }
  HeldCopy(const HeldCopy&) = delete;
  HeldCopy& operator=(const HeldCopy&) = delete;
  MetisCopy* operator->() const { return copy_; }
  explicit operator bool() const { return copy_ != nullptr; }

 private:
  MetisCopy* copy_;
};

}  // namespace

void preloadMetisCopy() { metisPool().preload(1); }

// A piece of the graph: its full adjacency without the diagonal, over local numbers.
struct NodeDissection::Piece {
  const NodeGraph* whole = nullptr;  // the first piece: the graph itself, made into adjacency when taken
  std::vector<idx_t> xadj;
  std::vector<idx_t> adjncy;
  std::vector<int64_t> node;  // local number -> node of the graph
  int64_t first = 0;          // its first position in the order
  int level = 0;
};

namespace {

using Piece = NodeDissection::Piece;

// The adjacency of g without its diagonal, each edge both ways, neighbours ascending and once;
// false when METIS's 32-bit numbers cannot hold it or a row is no node of the graph.
bool adjacencyOf(const NodeGraph& g, Piece& piece) {
  const size_t nodes = g.start.size() - 1;
  if (nodes >= static_cast<size_t>(std::numeric_limits<idx_t>::max())) return false;
  if (g.start[0] != 0 || g.start[nodes] != static_cast<int64_t>(g.rows.size())) return false;
  std::vector<int64_t> degree(nodes + 1, 0);
  for (size_t j = 0; j < nodes; ++j) {
    if (g.start[j + 1] < g.start[j]) return false;
    for (int64_t p = g.start[j]; p < g.start[j + 1]; ++p) {
      const auto i = static_cast<size_t>(g.rows[static_cast<size_t>(p)]);
      if (i >= nodes) return false;
      if (i == j) continue;
      ++degree[i + 1];
      ++degree[j + 1];
    }
  }
  for (size_t k = 0; k < nodes; ++k) degree[k + 1] += degree[k];
  if (degree[nodes] >= std::numeric_limits<idx_t>::max()) return false;
  std::vector<idx_t> adjacent(static_cast<size_t>(degree[nodes]));
  std::vector<int64_t> next(degree.begin(), degree.end() - 1);
  for (size_t j = 0; j < nodes; ++j) {
    for (int64_t p = g.start[j]; p < g.start[j + 1]; ++p) {
      const auto i = static_cast<size_t>(g.rows[static_cast<size_t>(p)]);
      if (i == j) continue;
      adjacent[static_cast<size_t>(next[i]++)] = static_cast<idx_t>(j);
      adjacent[static_cast<size_t>(next[j]++)] = static_cast<idx_t>(i);
    }
  }
  // A lower triangle by ascending columns gives every list ascending already; duplicates and
  // entries above the diagonal are put right here.
  piece.xadj.assign(nodes + 1, 0);
  size_t at = 0;
  for (size_t v = 0; v < nodes; ++v) {
    const auto from = adjacent.begin() + degree[v];
    const auto to = adjacent.begin() + degree[v + 1];
    if (!std::is_sorted(from, to)) std::sort(from, to);
    idx_t last = -1;
    for (auto it = from; it != to; ++it) {
      if (*it == last) continue;
      last = *it;
      adjacent[at++] = *it;
    }
    piece.xadj[v + 1] = static_cast<idx_t>(at);
  }
  adjacent.resize(at);
  piece.adjncy = std::move(adjacent);
  piece.node.resize(nodes);
  std::iota(piece.node.begin(), piece.node.end(), int64_t{0});
  return true;
}

// The two halves of `piece` (side 0 and side 1; any other side is the separator), each numbered
// in the piece's order.
std::pair<std::unique_ptr<Piece>, std::unique_ptr<Piece>> halvesOf(const Piece& piece, const std::vector<idx_t>& side) {
  std::unique_ptr<Piece> half[2] = {std::make_unique<Piece>(), std::make_unique<Piece>()};
  const size_t n = piece.node.size();
  std::vector<idx_t> local(n, 0);
  size_t nodes[2] = {0, 0}, bound[2] = {0, 0};
  for (size_t v = 0; v < n; ++v) {
    const idx_t s = side[v];
    if (s != 0 && s != 1) continue;
    local[v] = static_cast<idx_t>(nodes[s]++);
    bound[s] += static_cast<size_t>(piece.xadj[v + 1] - piece.xadj[v]);
  }
  idx_t* adjacent[2];
  idx_t* start[2];
  int64_t* node[2];
  for (int h = 0; h < 2; ++h) {
    half[h]->level = piece.level + 1;
    half[h]->node.resize(nodes[h]);
    half[h]->xadj.assign(nodes[h] + 1, 0);
    half[h]->adjncy.resize(bound[h]);
    adjacent[h] = half[h]->adjncy.data();
    start[h] = half[h]->xadj.data() + 1;
    node[h] = half[h]->node.data();
  }
  idx_t at[2] = {0, 0};
  for (size_t v = 0; v < n; ++v) {
    const idx_t s = side[v];
    if (s != 0 && s != 1) continue;
    for (idx_t p = piece.xadj[v]; p < piece.xadj[v + 1]; ++p) {
      const auto w = static_cast<size_t>(piece.adjncy[static_cast<size_t>(p)]);
      if (side[w] == s) adjacent[s][at[s]++] = local[w];
    }
    *start[s]++ = at[s];
    *node[s]++ = piece.node[v];
  }
  for (int h = 0; h < 2; ++h) half[h]->adjncy.resize(static_cast<size_t>(at[h]));
  return {std::move(half[0]), std::move(half[1])};
}

}  // namespace

NodeDissection::NodeDissection(const NodeGraph& g) {
  const size_t nodes = g.start.empty() ? 0 : g.start.size() - 1;
  order_.assign(nodes, -1);
  if (nodes == 0) return;
  auto root = std::make_unique<Piece>();
  root->whole = &g;
  queue_.push_back(std::move(root));
  unfinished_ = 1;
  metisPool().enter();
  holdsCopies_ = true;
}

NodeDissection::~NodeDissection() {
  // No thread works on it any more, whether the work was done or not.
  if (holdsCopies_) metisPool().leave();
}

void NodeDissection::releaseCopies() {
  {
    std::lock_guard lock(mutex_);
    if (!holdsCopies_ || unfinished_ != 0) return;
    holdsCopies_ = false;
  }
  metisPool().leave();
}

void NodeDissection::work() {
  for (;;) {
    std::unique_ptr<Piece> piece;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !queue_.empty() || unfinished_ == 0; });
      if (queue_.empty()) return;
      piece = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      process(*piece);
    } catch (...) {
      // Out of memory making a part: the order cannot be had (the same wherever it ran).
      std::lock_guard lock(mutex_);
      declined_ = true;
    }
    piece.reset();
    bool done = false;
    {
      std::lock_guard lock(mutex_);
      done = --unfinished_ == 0;
    }
    if (done) changed_.notify_all();
  }
}

void NodeDissection::process(Piece& piece) {
  if (piece.whole != nullptr && !adjacencyOf(*piece.whole, piece)) {
    std::lock_guard lock(mutex_);
    declined_ = true;
    return;
  }
  const size_t n = piece.node.size();
  auto own = [&](size_t k, size_t local) { order_[static_cast<size_t>(piece.first) + k] = piece.node[local]; };
  // Nothing to order in a piece without edges (METIS declines one): its own order.
  if (n <= 1 || piece.adjncy.empty()) {
    for (size_t k = 0; k < n; ++k) own(k, k);
    return;
  }
  // Nothing to order either where every node is coupled to every other.
  if (piece.whole != nullptr && piece.adjncy.size() == n * (n - 1)) {
    for (size_t k = 0; k < n; ++k) own(k, k);
    return;
  }
  HeldCopy metis;
  if (!metis) {
    std::lock_guard lock(mutex_);
    declined_ = true;
    return;
  }
  auto nvtxs = static_cast<idx_t>(n);
  if (piece.level < kDissectionLevels && static_cast<int64_t>(n) >= kDissectionMinSplit) {
    std::vector<idx_t> side(n, 0);
    idx_t separatorSize = 0;
    if (metis->vertexSeparator(&nvtxs, piece.xadj.data(), piece.adjncy.data(), nullptr, nullptr, &separatorSize,
                               side.data()) == kMetisOk) {
      auto [firstHalf, secondHalf] = halvesOf(piece, side);
      firstHalf->first = piece.first;
      secondHalf->first = piece.first + static_cast<int64_t>(firstHalf->node.size());
      // The separator last, in the piece's order.
      size_t at = firstHalf->node.size() + secondHalf->node.size();
      for (size_t v = 0; v < n; ++v)
        if (side[v] != 0 && side[v] != 1) own(at++, v);
      if (piece.whole != nullptr) {
        // The whole graph's adjacency (its nodes in their own numbers) is kept for the analysis
        // that follows the ordering: it has the graph's entries both ways, as the analysis needs them.
        std::lock_guard lock(mutex_);
        wholeStart_ = std::move(piece.xadj);
        wholeNeighbours_ = std::move(piece.adjncy);
      }
      piece = Piece();
      {
        std::lock_guard lock(mutex_);
        unfinished_ += 2;
        queue_.push_back(std::move(firstHalf));
        queue_.push_back(std::move(secondHalf));
      }
      changed_.notify_all();
      return;
    }
  }
  std::vector<idx_t> perm(n), inverse(n);
  if (metis->nodeNd(&nvtxs, piece.xadj.data(), piece.adjncy.data(), nullptr, nullptr, perm.data(), inverse.data()) ==
      kMetisOk) {
    for (size_t k = 0; k < n; ++k) own(k, static_cast<size_t>(perm[k]));
  } else {
    for (size_t k = 0; k < n; ++k) own(k, k);
  }
}

void NodeDissection::prepareCopies(int threads) {
  bool pending = false;
  {
    std::lock_guard lock(mutex_);
    pending = unfinished_ != 0;
  }
  // No more copies than pieces can be in hand at once.
  const int64_t copies = std::min<int64_t>(threads, mostPiecesAtOnce());
  if (pending && copies > 1) metisPool().preload(static_cast<size_t>(copies));
}

int64_t NodeDissection::mostPiecesAtOnce() const {
  // Every split adds one piece, and the pieces split at one level are disjoint, each of
  // kDissectionMinSplit nodes at least. A graph too small to split is one piece.
  const auto nodes = static_cast<int64_t>(order_.size());
  int64_t pieces = 1;
  for (int level = 0; level < kDissectionLevels; ++level)
    pieces += std::min<int64_t>(int64_t{1} << level, nodes / kDissectionMinSplit);
  return pieces;
}

std::vector<int64_t> NodeDissection::permutation() {
  std::lock_guard lock(mutex_);
  if (declined_ || unfinished_ != 0) return {};
  return order_;
}

NodeAdjacency NodeDissection::takeAdjacency() {
  std::lock_guard lock(mutex_);
  NodeAdjacency a;
  if (declined_ || unfinished_ != 0) return a;
  a.start = std::move(wholeStart_);
  a.neighbours = std::move(wholeNeighbours_);
  return a;
}

bool everyNodeCoupledToEveryOther(const NodeGraph& g) {
  const size_t nodes = g.start.empty() ? 0 : g.start.size() - 1;
  // Too few entries for it (a mesh's graph, at once): no adjacency made.
  if (nodes > 1 && g.rows.size() < nodes * (nodes - 1) / 2) return false;
  Piece piece;
  return adjacencyOf(g, piece) && piece.adjncy.size() == nodes * (nodes - 1);
}

std::vector<int64_t> nodeDissectionOrdering(const NodeGraph& g) {
  NodeDissection d(g);
  d.work();
  return d.permutation();
}

}  // namespace pcglss
