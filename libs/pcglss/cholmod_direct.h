#pragma once
// CholmodDirect: the sparse direct solution over CHOLMOD. Supernodal LL' for a positive definite
// matrix; simplicial LDL' when the matrix is declared indefinite or LL' meets a non-positive
// pivot. CHOLMOD's headers stay in the .cpp; every CHOLMOD return is checked there.

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libs/pcglss/problem.h"

namespace pcglss {

struct FactorReport {
  std::string method;          // "supernodal LL'" or "simplicial LDL'"
  bool fellBack = false;       // LL' failed and LDL' was used
  double factorEntries = 0.0;  // entries of the factor
  double estimatedBytes = 0.0;
  double flops = 0.0;          // floating-point operations of the factorisation (LL' count)
  int blasThreads = 1;         // BLAS workers of the factorisation (LL': one, on each of its threads)
  std::string layout;          // LL': how the work was spread over the threads
  double minPivot = 0.0;       // smallest |pivot| (LL': diagonal squared)
  // "METIS on the node graph", "the nodes' own (every node coupled to every other)" or "CHOLMOD's
  // minimum degree"
  std::string ordering;
  bool orderingEarly = false;  // the node ordering came from a NodeOrderingTask
  bool analysisEarly = false;  // and so did the symbolic analysis
  bool analysisOnNodes = false;  // the symbolic analysis of LL' was made on the node graph
  bool analysisKept = false;     // the ordering (and LL's analysis) of the last call, same pattern
  double orderingSeconds = 0.0;
  double factorSeconds = 0.0;
};

// The threads of the factorisation: supernodal LL' runs on `threads` threads of its own, each
// calling BLAS with one worker; for LDL' the BLAS pool (OpenBLAS) gets at most `threads` workers
// (fewer on a small factor, one in the solutions) and CHOLMOD's own OpenMP regions run serially
// while it works, so no two pools spin at once.
// A supernodal factorisation takes one thread per `flopsPerThread` of its work at most (0: all
// `threads`): a small system (a few thousand equations, factorised at every Newton iteration) is
// done in a few milliseconds on one thread, and spread over more its threads spend that time
// starting and waiting on each other.
inline constexpr double kFlopsPerFactorThread = 1e8;
void setFactorThreads(int threads, double flopsPerThread = kFlopsPerFactorThread);

// The graph of the nodes of a matrix whose equations of one node are adjacent: the lower triangle
// over the nodes that have equations (numbered in equation order), rows ascending within a column,
// every node in its own column.
struct NodeGraph {
  std::vector<int64_t> start;  // nodes + 1 entries
  FillVector<int64_t> rows;    // in large pages when large: the graph is made on the critical path
  bool operator==(const NodeGraph&) const = default;
};
// The node graph of a, nodeOfEquation giving the node of each equation.
NodeGraph nodeGraphOf(const LowerCsc& a, const std::vector<int32_t>& nodeOfEquation);

// The node graph the matrix will have when every element fills its blocks of the structure and the
// equations are the DOFs not fixed (`fixed` per global DOF) of every node: known before the
// values. The matrix's own graph differs where an element leaves a block empty, a DOF is in no
// element, or an entry lies outside the structure.
NodeGraph nodeGraphOfStructure(const NodeBlockMatrix& structure, const std::vector<uint8_t>& fixed);
// The equations of every node of that graph: its DOFs not fixed.
std::vector<int32_t> equationsOfStructureNodes(const NodeBlockMatrix& structure, const std::vector<uint8_t>& fixed);

// Whether the ordering and symbolic analysis kept from the last factorisation are those of the
// matrix of `graph` whose every block of two coupled nodes is full (node k having
// equationsOfNode[k] equations): an ordering computed beforehand for that graph is then not
// needed. The factorisation itself takes the kept analysis only for its very pattern.
bool keptAnalysisFits(const NodeGraph& graph, const std::vector<int32_t>& equationsOfNode);
// Frees the kept ordering and analysis: the next factorisation analyses its matrix afresh.
void forgetKeptAnalysis();
// The values of a supernodal LL' factor of this size or more lie in a block of the system's, kept
// for the next factorisation of about the size while it is a small share of the memory limit.
// Smaller ones stay CHOLMOD's: the C library's heap takes them back when freed and hands the
// memory out again (it maps afresh only blocks above its mapping threshold, at most 32 MB).
inline constexpr std::size_t kFactorBlockBytes = std::size_t{32} << 20;
// Unmaps the block of factor values kept from the last supernodal factorisation: the next one maps
// a fresh block.
void releaseKeptFactorValues();
// The bytes of that block (0: none is kept).
std::size_t keptFactorValuesBytes();
// A number that changes whenever the kept ordering or analysis does: an answer of keptAnalysisFits
// holds while it stays (for the same graph and node counts).
uint64_t keptAnalysisVersion();

class NodeDissection;
struct NodeAdjacency;

// Nested dissection of a node graph known before the matrix's values, computed on a thread of its
// own while the values are read (pieces of it also on threads lent to it). With `equationsOfNode`
// (the count of equations of every node of the graph, the equations of a node adjacent and in node
// order) it goes on to the symbolic analysis of the LL' factorisation of the matrix of that graph
// whose every block of two coupled nodes is full.
// The factorisation takes the ordering only for the very graph it was computed for, and the
// analysis only for the very pattern, so either is what the factorisation would have computed
// itself: the ordering is the same on any number of threads (see NodeDissection).
class NodeOrderingTask {
 public:
  // `threads`: as many as will work on the ordering at most (its own, lent and waiting ones).
  explicit NodeOrderingTask(NodeGraph graph, std::vector<int32_t> equationsOfNode = {}, int threads = 1);
  ~NodeOrderingTask();  // waits for the thread
  NodeOrderingTask(const NodeOrderingTask&) = delete;
  NodeOrderingTask& operator=(const NodeOrderingTask&) = delete;
  // Waits for the ordering: the permutation of the nodes, empty when there is none.
  const std::vector<int64_t>& nodePermutation();
  const NodeGraph& graph() const { return graph_; }
  // Starts up to `count` more threads on the pieces of the ordering that are left (none for a
  // graph of one piece, and never more than there can be pieces beside the task's own, counting
  // those lent before); they end with it. Returns the number started.
  // Threads that wait for the ordering take pieces as well.
  int lendThreads(int count);
  // Waits for the work: whether a symbolic analysis is ready to be taken.
  bool analysed();
  // Waits for the work, then frees what the task holds (its graph, ordering and analysis) once
  // they are taken: the task gives nothing more.
  void release();
  // Without waiting: the threads the task may still keep busy (its own and the lent ones while
  // the pieces are ordered and during the analysis that follows, none once it is done).
  int threadsAtWork() const;

 private:
  struct Analysis;  // the analysis and its workspace (CHOLMOD's types stay in the .cpp)
  class Team;      // the threads that share the analysis's loops
  NodeGraph graph_;
  std::vector<int32_t> equationsOfNode_;
  std::vector<int64_t> permutation_;
  std::unique_ptr<Analysis> analysis_;
  std::unique_ptr<NodeDissection> dissection_;
  std::unique_ptr<Team> team_;
  std::vector<KeptThread> helpers_;
  int threads_ = 1;
  std::atomic<int> stage_{0};  // 0 ordering, 1 analysing, 2 done
  KeptThread thread_;
  void join();
  void analyse(Analysis& a, const NodeAdjacency& adjacency);
  friend class CholmodDirect;
};

class CholmodDirect {
 public:
  CholmodDirect();
  ~CholmodDirect();
  CholmodDirect(const CholmodDirect&) = delete;
  CholmodDirect& operator=(const CholmodDirect&) = delete;

  // Factorises the matrix (kept by the caller only for the residual). A pivot of magnitude
  // zeroPivot or less, or 1e-12 of its equation's diagonal or less, is a singular matrix
  // (status 9, the equation named in the text). With nodeOfEquation (one entry per equation,
  // equations of one node adjacent) the fill-reducing ordering is nested dissection of the node
  // graph; without it CHOLMOD chooses among its own orderings. An ordering computed beforehand
  // (`early`) is used when its graph is the matrix's node graph, its analysis (LL' only) when its
  // pattern is the matrix's; otherwise they are computed here.
  void factorize(const LowerCsc& a, bool indefinite, double zeroPivot, const MemoryBudget& budget,
                 FactorReport& report, const std::vector<int32_t>& nodeOfEquation = {},
                 NodeOrderingTask* early = nullptr);
  // Solves in place with the factorisation.
  void solve(std::vector<double>& x) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pcglss
