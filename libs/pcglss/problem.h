#pragma once
// The problem as the library sees it: pulled element by element through the call-backs, checked,
// and reduced to the equations that are free, in increasing global DOF order.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "libs/pcglss/callbacks.h"
#include "libs/pcglss/workers.h"

namespace pcglss {

// A failure that ends a call with a status of the interface (PCGLSS_STATUS_*), with the equation
// of the reduced system it concerns when there is one.
class SolverError : public std::runtime_error {
 public:
  SolverError(int32_t status, const std::string& text, int64_t equation = -1)
      : std::runtime_error(text), status_(status), equation_(equation) {}
  int32_t status() const { return status_; }
  int64_t equation() const { return equation_; }

 private:
  int32_t status_;
  int64_t equation_;
};

// The memory the running call needed for what it could not have (bytes, pcglssMemoryNeeded): set
// where a call ends short of memory and the need is known, 0 at the start of each call.
double& memoryNeededByCall();

// The memory limit of one call, in bytes. Large allocations ask it first; status 6 when they would
// not fit (the need noted in memoryNeededByCall).
class MemoryBudget {
 public:
  explicit MemoryBudget(double limitBytes) : limitBytes_(limitBytes) {}
  double limitBytes() const { return limitBytes_; }
  void require(double bytes, const char* what) const;

 private:
  double limitBytes_;
};

// Large blocks of zeroed memory straight from the system (on small pages: a fresh huge page costs
// far more to fault in on the virtual machines we run on than the small pages it holds).
//
// While keepReleasedLargeBlocks(true) holds (a linear solution, from the making of the equations'
// matrix until the factor's values are taken), a released block of 32 MB or more is kept rather
// than unmapped, and the next block asked for is cut from a kept one (what it does not need goes
// back to the system) or grown from the largest kept one, the others going back: its pages are
// already there, instead of being faulted in anew, which on a virtual machine costs far more than
// clearing them. A kept block is cleared where its pages are in memory, the rest is dropped and
// reads as zero, as in a fresh block. Whoever asks for memory outside these routines while blocks
// may wait (an ordering or analysis, the factorisation's workspace, the iterative solution, the
// end of a call) first stops the keeping with keepReleasedLargeBlocks(false), which gives the kept
// blocks back: a block released then would wait beside the call's peak.
inline constexpr std::size_t kLargeBlockBytes = std::size_t{4} << 20;
void* allocateLargeBlock(std::size_t bytes);
void releaseLargeBlock(void* block, std::size_t bytes);
// A block of allocateLargeBlock given straight back to the system, not kept (the factor's values:
// far larger than the blocks asked for after them); a large one's pages on up to `threads`
// threads.
void unmapLargeBlock(void* block, std::size_t bytes, int threads = 1);
// Whether released blocks are kept (not at the start); false also unmaps the kept ones.
void keepReleasedLargeBlocks(bool keep);
// The kept blocks unmapped.
void releaseKeptLargeBlocks();
// The bytes of the kept blocks.
std::size_t keptLargeBlockBytes();

// An allocator whose value-initialisation leaves the element as it is: a vector of it can be sized
// without touching its pages again, so that the threads that fill it touch them first, each its
// part. The memory is zeroed when allocated all the same: large arrays are large blocks (zeroed by
// the system on first touch), small ones are cleared here.
template <typename T>
struct FillLaterAllocator : std::allocator<T> {
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = FillLaterAllocator<U>;
  };
  FillLaterAllocator() = default;
  template <typename U>
  FillLaterAllocator(const FillLaterAllocator<U>&) noexcept {}
  T* allocate(std::size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    if (count * sizeof(T) >= kLargeBlockBytes) return static_cast<T*>(allocateLargeBlock(count * sizeof(T)));
    T* block = std::allocator<T>::allocate(count);
    std::memset(static_cast<void*>(block), 0, count * sizeof(T));
    return block;
  }
  void deallocate(T* p, std::size_t count) noexcept {
    if (count * sizeof(T) >= kLargeBlockBytes) {
      releaseLargeBlock(p, count * sizeof(T));
    } else {
      std::allocator<T>::deallocate(p, count);
    }
  }
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
template <typename T>
using FillVector = std::vector<T, FillLaterAllocator<T>>;

// Lower triangle of a symmetric matrix in compressed columns, 0-based, rows ascending within a
// column, the diagonal present (first) in every column.
struct LowerCsc {
  int64_t n = 0;
  std::vector<int64_t> colStart;  // n + 1 entries
  FillVector<int64_t> row;
  FillVector<double> value;
  double bytes() const { return 16.0 * static_cast<double>(row.size()) + 8.0 * static_cast<double>(n + 1); }
};

// y = A x for the symmetric matrix whose lower triangle is a. With more than one thread (fewer for
// a small matrix) each takes a range of rows; every entry of y is summed in the same order as on
// one thread, so y is the same to the bit.
void multiplySymmetric(const LowerCsc& a, const double* x, double* y, int32_t threads = 1);

struct ProblemShape {
  int32_t nNodes = 0;
  int32_t nElems = 0;
  int32_t nDofPerNode = 0;
  std::vector<int32_t> dofCodes;  // lDofPerNode
  int64_t dofCount() const { return static_cast<int64_t>(nNodes) * nDofPerNode; }
};

// One entry (row >= col) of an element matrix over global DOFs, 0-based.
struct Triplet {
  int32_t row;
  int32_t col;
  double value;
};

// The nodes of every element, from the information pass: the structure of the assembled matrix.
struct ElementNodeTable {
  std::vector<int64_t> start;  // nElems + 1 entries; element e (1-based) is start[e - 1] .. start[e]
  std::vector<int32_t> node;   // 0-based nodes
};

// Threads that wait passively between jobs: run(work) calls work(t) for t = 0 .. size() - 1, t = 0
// on the calling thread, and returns when all are done; an exception of any of them is thrown
// again there.
class PassiveTeam {
 public:
  explicit PassiveTeam(int32_t size);
  ~PassiveTeam();
  PassiveTeam(const PassiveTeam&) = delete;
  PassiveTeam& operator=(const PassiveTeam&) = delete;
  int32_t size() const { return size_; }
  void run(const std::function<void(int32_t)>& work);

 private:
  void serve(int32_t t);

  int32_t size_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void(int32_t)>* work_ = nullptr;
  int64_t generation_ = 0;
  int32_t pending_ = 0;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::vector<KeptThread> threads_;
};

// Element matrices read in element order and not yet added: each with its order, its 1-based
// global DOFs and its packed lower triangle.
struct ElementBatch {
  std::vector<int32_t> order;
  std::vector<int64_t> dofStart{0};     // size() + 1 entries
  std::vector<int64_t> packedStart{0};  // size() + 1 entries
  FillVector<int32_t> dofs;
  FillVector<double> packed;
  int32_t size() const { return static_cast<int32_t>(order.size()); }
  void clear();
  // Room for one more element of `order` DOFs and `packedCount` values, not cleared: the call-back
  // writes every one, and until it does they may hold what an earlier batch left; returns its index.
  int32_t append(int32_t order, int64_t packedCount);
};

// Element matrices added straight into a compressed structure over global DOFs, built once from
// the element-node table: for every node a, the nodes b >= a it shares an element with (a first),
// and for each such pair an n x n block (row variable of b major). An entry outside the structure
// (a DOF list that does not follow the element's nodes) is kept aside as a triplet.
// With several threads, each thread owns the blocks of one range of nodes a and adds the entries of
// every element to them in element order, so each sum is the same whatever the thread count.
class NodeBlockMatrix {
 public:
  NodeBlockMatrix() = default;
  // With `valuesLater` the storage of the values is made by prepareValues, before the first
  // element is added; the structure alone is ready sooner.
  NodeBlockMatrix(const ElementNodeTable& table, int32_t nNodes, int32_t nDofPerNode, const MemoryBudget& budget,
                  int32_t threads = 1, bool valuesLater = false);
  // The values' storage, zeroed on `workers` threads (at most threads()); nothing when it is made.
  void prepareValues(int32_t workers);
  // Adds the lower triangle (packed by rows) of one element matrix over the 1-based global DOFs
  // dofs[0 .. order - 1] (0 = not assembled).
  void addElement(const int32_t* dofs, int32_t order, const double* packed);
  // Adds the elements of the batch in their order, as addElement one after the other would; with
  // several threads on the team given (of threads() members or fewer; one adds on the calling
  // thread), else on one made for the call.
  void addElements(const ElementBatch& batch, PassiveTeam* team = nullptr);
  // The same while the batch is being filled with `count` elements: `adders` threads (at least
  // one, at most threads()) add each element as soon as it is in the batch, while
  // read(ElementFeed&) runs on the calling thread, appends the elements to the batch (within its
  // capacity: nothing of it may move) and tells each one ready. What read throws is thrown here
  // once the adders have stopped.
  struct ElementFeed {
    WakeWord ready;                 // elements of the batch that may be added
    std::atomic<bool> failed{false};
    void tell(int32_t count);       // elements 0 .. count - 1 are ready
  };
  void addElementsAsRead(const ElementBatch& batch, int32_t count, int32_t adders,
                         const std::function<void(ElementFeed&)>& read);

  // Which structure this is: matrices of the same element-node table, node count and thread
  // count built one after the other share the number (the structure is kept between them).
  uint64_t structureVersion() const { return structureVersion_; }
  int32_t nodeCount() const { return nNodes_; }
  int32_t dofPerNode() const { return n_; }
  int32_t threads() const { return threads_; }
  // Node ranges of the threads: thread t owns nodes nodeRange()[t] .. nodeRange()[t + 1] - 1.
  const std::vector<int32_t>& nodeRange() const { return nodeRange_; }
  const std::vector<int64_t>& pairStart() const { return pairStart_; }
  const FillVector<int32_t>& pairNode() const { return pairNode_; }
  const FillVector<double>& value() const { return value_; }
  const FillVector<uint8_t>& touched() const { return touched_; }
  const std::vector<Triplet>& outside() const { return outside_; }
  // Every entry some element gave a value (row >= col, global DOFs, its sum also when that is
  // zero) as triplets; the storage is released.
  std::vector<Triplet> takeTriplets();

 private:
  // An entry outside the structure with its place in the serial order (element, row, column).
  struct Outside {
    int64_t element;
    int32_t r;
    int32_t c;
    Triplet entry;
  };
  // Per-element scratch: the distinct nodes of the DOF list, each row's node, and pair positions.
  struct Scratch {
    std::vector<int32_t> elemNodes;
    std::vector<int32_t> rowSlot;
    std::vector<int32_t> rowLocal;  // the variable of each row within its node
    std::vector<int64_t> slotPair;
  };
  int64_t findPair(int32_t a, int32_t b) const;  // -1 when a, b share no element
  // The entries of one element whose column node lies in first .. last - 1.
  void addPart(const int32_t* dofs, int32_t order, const double* packed, int32_t first, int32_t last, Scratch& scratch,
               int64_t element, std::vector<Outside>& outside);

  int32_t nNodes_ = 0;
  int32_t n_ = 0;
  int32_t threads_ = 1;
  std::vector<int32_t> nodeRange_;  // threads + 1
  std::vector<int64_t> pairStart_;  // nNodes + 1
  FillVector<int32_t> pairNode_;    // b of every pair, ascending per a, a first
  FillVector<double> value_;        // n * n per pair
  FillVector<uint8_t> touched_;     // 1 where some element gave a non-zero value
  std::vector<Triplet> outside_;
  bool valuesReady_ = false;
  uint64_t structureVersion_ = 0;
  Scratch scratch_;
  std::vector<Outside> pending_;
};

// Global DOFs (0-based) and the equations of the reduced system.
struct DofMap {
  std::vector<uint8_t> inElement;      // named (non-zero) in some element's DOF list
  std::vector<uint8_t> fixed;          // reported as a fixed value
  std::vector<double> fixedValue;
  std::vector<int32_t> equationOfDof;  // -1 when the DOF is no equation
  std::vector<int32_t> dofOfEquation;
  int64_t equationCount() const { return static_cast<int64_t>(dofOfEquation.size()); }
};

// Which element call-back a pass reads.
enum class ElementSource { kStiffness, kMass };

// Pulls the problem through the registered call-backs and checks every value returned.
class ProblemReader {
 public:
  // The element matrices are added on `threads` threads; the result does not depend on it.
  ProblemReader(const Callbacks& callbacks, const ProblemShape& shape, const MemoryBudget& budget, int32_t threads = 1);

  // Element information and stiffness of elements 1 .. nElems: the entries of the lower
  // triangles over global DOFs, and which DOFs the elements name. Keeps each element's node count
  // for a later mass pass.
  // The information of all elements is read first; the matrices then go straight into the
  // structure it gives.
  // `beforeValues`, when given, is called with the structure once it is built, before the first
  // element matrix is read.
  NodeBlockMatrix readStiffness(DofMap& map,
                                const std::function<void(const NodeBlockMatrix&)>& beforeValues = {});
  // The mass pass (element mass call-back), after readStiffness, into the same structure.
  NodeBlockMatrix readMass();
  // Threads of the call's count that work beside the element read (the ordering's): the element
  // matrices are then added on that many fewer, so that the call never runs more threads than it
  // was given. The sums do not depend on it. Of them, `waiting` wait for work that comes later
  // than the zeroing of the matrix's values (the pieces of the ordering after its first split),
  // which so takes them too.
  void setThreadsBusyBeside(int32_t count, int32_t waiting = 0) {
    threadsBusyBeside_ = count + waiting;
    threadsWaitingBeside_ = waiting;
  }
  // Fixed values; then the equations are numbered.
  void readFixedValues(DofMap& map) const;
  // The same in two steps: the fixed values (before the element matrices only when
  // fixedValuesFirst()), then, after the element matrices, the numbering of the equations.
  void readFixedItems(DofMap& map) const;
  void numberEquations(DofMap& map) const;
  // Every DOF code names one variable of a node: a fixed value then finds its variable without
  // the element DOF lists, and can be read before them.
  bool fixedValuesFirst() const;
  // Loads over the equations of the map (loads on other DOFs are dropped).
  std::vector<double> readLoads(const DofMap& map) const;
  // The nodes of every element, from the information pass (until releaseElementTable).
  const ElementNodeTable& elementTable() const { return table_; }
  // Lets the element-node table of the information pass go (it serves the element passes alone,
  // readMass among them) once the matrices are read: a factorisation that follows does not hold
  // it beside its peak.
  void releaseElementTable();

 private:
  int32_t resolveDof(int32_t node, int32_t code, bool wantFree, const DofMap& map,
                     std::vector<uint8_t>& reported, const char* list) const;
  void readInformation();
  void readElements(ElementSource source, DofMap* map, NodeBlockMatrix& into);

  const Callbacks& callbacks_;
  const ProblemShape& shape_;
  const MemoryBudget& budget_;
  int32_t threads_;
  int32_t threadsBusyBeside_ = 0;
  int32_t threadsWaitingBeside_ = 0;
  std::vector<int32_t> elementNodeCount_;  // per element, from the information pass
  ElementNodeTable table_;
};

// Reduced lower-triangular matrix over the equations of the map, and the couplings of free
// equations to fixed DOFs (row = equation, col = fixed global DOF) for moving fixed values to the
// right-hand side, one per pair, by equation and then DOF.
// Both routes, triplets and node blocks, give the same system to the last bit: every entry some
// element gave a non-zero value is stored (also when the values cancel), the values of an entry
// are summed in element order, and every diagonal is that sum plus 0.
struct ReducedSystem {
  LowerCsc matrix;
  std::vector<Triplet> fixedCouplings;
};
ReducedSystem reduceToEquations(std::vector<Triplet>&& triplets, const DofMap& map,
                                const MemoryBudget& budget);
// The block routes fill the columns on the matrix's threads, each a range of nodes.
// `workers` (0: all) of the matrix's threads do it, when others are busy beside; the result is the same.
ReducedSystem reduceToEquations(NodeBlockMatrix&& matrix, const DofMap& map, const MemoryBudget& budget,
                                int32_t workers = 0);
// Lower-triangular matrix over the same equations from a second set of element entries (mass).
LowerCsc reduceSecondMatrix(std::vector<Triplet>&& triplets, const DofMap& map, const MemoryBudget& budget);
LowerCsc reduceSecondMatrix(NodeBlockMatrix&& matrix, const DofMap& map, const MemoryBudget& budget);

// rhs -= K_fc u_c for the fixed values.
void applyFixedValues(const ReducedSystem& system, const DofMap& map, std::vector<double>& rhs);

}  // namespace pcglss
