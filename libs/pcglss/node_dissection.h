#pragma once
// Nested dissection of a node graph in pieces that may run on several threads at once with the
// same result as on one.
//
// The graph is split by a rule that depends on the graph alone: a piece of at least
// kDissectionMinSplit nodes, fewer than kDissectionLevels splits deep, is split by METIS's vertex
// separator into two halves and the separator; every other piece is ordered by METIS's nested
// dissection. The halves are numbered first (the first half, then the second), the separator last,
// so the whole is a nested dissection order. Every piece is a graph of its own handed to METIS, and
// METIS reseeds its random numbers at every call: a piece's order depends on the piece alone.
//
// METIS keeps its random-number state per copy of the library, so pieces that run at the same time
// each run in a private copy (taken from a small pool loaded with dlmopen). Where no private copy
// can be loaded, the pieces run one after another in the one copy there is.
//
// A graph whose every node is coupled to every other is one piece in its own order, with no copy of
// METIS.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace pcglss {

struct NodeGraph;
struct NodeAdjacency;

// Loads a private copy of METIS into the pool ahead of the first ordering (nothing when one is
// there or none can be loaded).
void preloadMetisCopy();

constexpr int kDissectionLevels = 3;
constexpr int64_t kDissectionMinSplit = 2000;

// A graph whose every node is coupled to every other (a model of one or two elements) has nothing
// to order: every order fills it alike. It keeps its own order, with no copy of METIS; loading one
// took longer than such a model's whole solution.
bool everyNodeCoupledToEveryOther(const NodeGraph& g);
// Fewer nodes than this in the model, and METIS is not loaded ahead of its first ordering
// (pcglssPrepareOrdering): the graph of so few nodes mostly needs none.
constexpr int64_t kMetisAheadNodes = 32;

class NodeDissection {
 public:
  // g: the lower triangle of the graph by columns, diagonal entries allowed (see NodeGraph).
  explicit NodeDissection(const NodeGraph& g);
  ~NodeDissection();
  NodeDissection(const NodeDissection&) = delete;
  NodeDissection& operator=(const NodeDissection&) = delete;

  // Takes pieces on the calling thread until every piece is done; waits passively while pieces
  // are in other threads' hands. Any number of threads may call it at once.
  void work();
  // Loads the private copies of METIS for `threads` threads at once now rather than when the
  // threads come (the result is the same either way).
  void prepareCopies(int threads);
  // The most pieces that can be in hand at once (1: a graph too small to split). Depends on the
  // graph alone.
  int64_t mostPiecesAtOnce() const;
  // After work(): lets the copies of METIS go (closing them takes a while; the destructor does
  // it otherwise).
  void releaseCopies();
  // After work(): the permutation of the nodes (node perm[k] becomes k-th), empty when METIS could
  // not be used at all.
  std::vector<int64_t> permutation();
  // After work(): the full adjacency of the graph that the first split was made on (see
  // NodeAdjacency), handed over once; empty when the graph was not split.
  NodeAdjacency takeAdjacency();

  struct Piece;

 private:
  void process(Piece& piece);
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Piece>> queue_;
  int64_t unfinished_ = 0;  // pieces queued or in hand
  bool declined_ = false;   // METIS could not be loaded, or the graph is too large for it
  bool holdsCopies_ = false;  // counted among the users of the copies of METIS
  std::vector<int64_t> order_;
  std::vector<int32_t> wholeStart_;       // the adjacency of the whole graph, kept from its split
  std::vector<int32_t> wholeNeighbours_;
};

// The whole dissection on the calling thread.
std::vector<int64_t> nodeDissectionOrdering(const NodeGraph& g);

}  // namespace pcglss
