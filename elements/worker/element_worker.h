#pragma once
// The worker of the element pass: one worker's scratch for the elements it takes, the
// accumulators of the pass, and the steps every element procedure (the ordinary element's, the
// Dravo patches') shares: a point's context over the scratch, the heat fluxes and recovery sums
// of its points, the error-indicator terms and the end of an element (its matrices into the
// stores, its summary record, its nodal sums).
//
// Element state record (paged database 1, index element, doubles), Q integration points of V
// values each (P = Q V):
//   0 .. P-1            the point states in the nodal value layout
//   P .. P+4Q-1         the rotation quaternion of each point (x, y, z, w; zeros: identity)
//   L-10 .. L-6         the five field weights
//   L-5                 element type code
//   L-4 .. L-2          the rule's point counts per direction
//   L-1                 Q
// L = P + 4Q + 10. Shells keep their own shell values after the points instead of the
// quaternions (shell_procedure.h). Version 0 is the state at the start of the step, version 1
// the iterate.

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "core/numerics/matrix.h"
#include "elements/common/element_context.h"
#include "elements/kinematics/element_kinematics.h"
#include "elements/shell/shell_procedure.h"

namespace vorbix {

inline constexpr int32_t kElementStateTrailer = 10;
inline constexpr int32_t kQuaternionValues = 4;

// Length of a state record of Q points of V values.
constexpr int64_t elementStateLength(int32_t points, int32_t valuesPerNode) {
  return static_cast<int64_t>(points) * valuesPerNode + static_cast<int64_t>(kQuaternionValues) * points +
         kElementStateTrailer;
}
// The longest state record of elements of at most Q points and n nodes, shells included.
constexpr int64_t longestElementStateLength(int32_t points, int32_t valuesPerNode, int32_t nodes) {
  const int64_t plain = elementStateLength(points, valuesPerNode);
  const int64_t shell = shellElementStateLength(points, valuesPerNode, nodes);
  return plain > shell ? plain : shell;
}

// Zero-filled blocks for the accumulators: large ones are anonymous mappings advised as huge
// pages (fresh zero pages from the kernel, first touched in 2 MB steps by the worker whose slot
// they hold), small ones come from calloc. Null when the memory is not there.
void* allocateZeroedBlock(std::size_t bytes);
void releaseZeroedBlock(void* block, std::size_t bytes);

// Fresh zero-filled memory for a worker's element matrices: blocks of some pages are anonymous
// mappings whose pages the kernel provides (zeroed) when first touched, smaller ones come from
// calloc. Null when the memory is not there.
void* allocateScratchBlock(std::size_t bytes);
void releaseScratchBlock(void* block, std::size_t bytes);

// The allocator of a worker's element matrices, sized for the largest element of the mesh: its
// memory is zero when handed out, and an element's value is not written again on construction,
// so that a worker touches only the pages of the extents its elements use (an element clears its
// own extent before it adds into it) instead of writing every array whole when it is sized.
template <class T>
struct ScratchAllocator {
  using value_type = T;
  ScratchAllocator() = default;
  template <class U>
  explicit ScratchAllocator(const ScratchAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* block = allocateScratchBlock(n * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t n) noexcept { releaseScratchBlock(block, n * sizeof(T)); }
  // Default construction leaves the (zero) memory as it is.
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const ScratchAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using ScratchVector = std::vector<T, ScratchAllocator<T>>;

// A zero-filled array of one pass's accumulators: nothing is written before the pass, and each
// page is first touched by a worker adding into its own slot, in parallel, instead of being
// cleared by the analysis thread.
template <class T>
class ZeroedArray {
 public:
  ZeroedArray() = default;
  ZeroedArray(const ZeroedArray&) = delete;
  ZeroedArray& operator=(const ZeroedArray&) = delete;
  ~ZeroedArray() { release(); }
  // n values, every one equal to value (zero-filled memory; other values are written).
  void assign(std::size_t n, T value) {
    release();
    if (n == 0) return;
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    data_ = static_cast<T*>(allocateZeroedBlock(n * sizeof(T)));
    if (data_ == nullptr) throw std::bad_alloc();
    size_ = n;
    if (value != T{}) std::fill(data_, data_ + n, value);
  }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }

 private:
  void release() {
    releaseZeroedBlock(data_, size_ * sizeof(T));
    data_ = nullptr;
    size_ = 0;
  }
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

// The accumulators of one pass: T slots of N nodes, node n of slot t at t N + n.
struct ElementPassAccumulators {
  int32_t slots = 0;
  int32_t nodes = 0;  // N, the last node index + 1
  ZeroedArray<double> diagonalSums;  // T N U
  ZeroedArray<double> residualSums;  // T N U
  ZeroedArray<int32_t> counts;       // T N
  ZeroedArray<double> recoverySums;  // T N V, only with the extended values
  // While perElementOn (the element loop of a pass on two or more workers), an element's nodal
  // sums are kept apart instead of going into the worker's slot, in the element's own stretch of
  // two arrays made for the pass's shape and kept from pass to pass. Element e has room for
  // elementRoomStart[e + 1] - elementRoomStart[e] summed nodes (its own node count, or that of its
  // extended node list), the rooms one after another, so that the arrays are as long as the
  // elements need and not the largest element's room times the elements: elementNodes from
  // 2 elementRoomStart[e], per summed node the node and whether recovery values follow;
  // elementValues from elementRoomStart[e] times valuesPerRoom (2 U + V), per summed node U
  // residual, U diagonal and, with the flag, V recovery values; elementNodeCount[e] the summed
  // nodes (0 when the element added nothing). After the join they are added into slot 0 element
  // by element in element order, so that the sums are the same whichever worker took which
  // element, and whatever the number of workers.
  ZeroedArray<int32_t> elementNodes;
  ZeroedArray<double> elementValues;
  ZeroedArray<int32_t> elementNodeCount;
  std::vector<int64_t> elementRoomStart;  // elements + 1
  std::size_t valuesPerRoom = 0;
  bool perElementOn = false;
  // Whether a loop compares each element's summed nodes with those its entry held before
  // (ElementWorker::elementListsChanged, and the counts elementNodeCount held): only while the
  // node entries built from them are valid. Otherwise the entries are built anew whatever the
  // elements hold, and the rooms (fresh memory at a first pass) are written without being read
  // first: a read maps the shared zero page, and the write after it faults again and makes
  // every processor that runs the pass drop its cached translations.
  bool compareElementLists = false;
  // The entries of the element lists node by node, in element order (element_node_entries.h):
  // nodes + 1 starts into nodeEntries. Valid while the element lists are those they were built
  // from; a loop in which an element's list changes (ElementWorker::elementListsChanged) or that
  // does not end has them built again.
  ZeroedArray<int64_t> nodeEntryStart;
  ZeroedArray<int64_t> nodeEntries;
  bool nodeEntriesValid = false;
  // Set while the element loop of a pass on one worker adds into a slot whose counts alone were
  // cleared: a node's sums are cleared when its count is still 0, and sums of a node of count 0
  // are never read.
  bool sumsClearedOnFirstAdd = false;
};

// One worker's scratch for one pass, sized for the largest element of the mesh.
// Which interpolated values and gradients of a point's values the kernels of a pass read: one bit
// per value position (V <= 64). The point takes the nodal values (solved, or of a nodal group)
// interpolated from its nodes and the others from the element state record, so only nodal values
// are interpolated. Gradients come in three sets, the old and the current values against the
// current derivatives and the current values against the reference ones. Made once per pass
// from the layout and the switches (gradientNeeds); what is not read is not formed. The solid kinematics read the
// displacement gradients (old and current) and the velocity gradients (current), the field
// kernels the temperature and voltage gradients (current), the flow kernel those of the
// velocity, pressure, vorticity and temperature (old and current; flowOld is added for a flow
// material), the nodal recovery every reference gradient. Shell elements, whose procedure adds
// director terms to the gradients, and strain-enriched runs take every gradient.
struct GradientNeeds {
  uint64_t nodal = 0;  // interpolated values
  uint64_t old = 0;
  uint64_t flowOld = 0;
  uint64_t current = 0;
  uint64_t reference = 0;
  uint64_t every = 0;  // every value of the layout
};

GradientNeeds gradientNeeds(const ElementPassLayout& layout);

struct ElementWorker {
  const ElementPassLayout* layout = nullptr;
  GradientNeeds gradients;  // of the pass (prepare)
  ElementPassAccumulators* accumulators = nullptr;
  int32_t maxNodes = 0;   // largest solver node count
  int32_t maxPoints = 0;  // integration points
  double fieldWeights[5] = {1.0, 1.0, 1.0, 1.0, 1.0};
  std::vector<int32_t> nodes;
  // The point values interpolated from the nodes and those taken from the point's record.
  std::vector<int32_t> fromNodes, fromRecord;
  // Made by prepare from the pass layout: fromNodes and fromRecord as runs of consecutive values,
  // the pairs (v, v + 1) holding a nodal value (interpolated side by side) and whether an odd last
  // value is nodal (interpolated alone).
  struct ValueRun {
    int32_t first = 0;
    int32_t count = 0;
  };
  std::vector<ValueRun> nodalRuns, recordRuns;
  std::vector<int32_t> interpolatedPairs;
  bool oddLastNodal = false;
  // The views of the element's node records (values old and current, coordinates old and
  // current), 4 maxNodes, filled per element.
  std::vector<std::span<double>> nodeRecords;
  // The element matrices (and the kernels' scratch below) have room for the largest element;
  // only the extent an element uses is cleared and touched.
  ScratchVector<double> stiffness, geometric, mass;
  std::vector<double> residual, diagonal;
  // The element's forces of its points' thermal strains (ElementPointContext::initialStrainForces),
  // cleared as their squares are taken when the element ends.
  std::vector<double> initialStrainForces;
  ScratchVector<double> equationMatrix, equationSecond;
  // The element's stiffness in equation order, filled directly by the continuum kernel when
  // equationOrderStiffness is set for the current element (lower triangle; see
  // ElementPointContext::equationStiffness); the variable-order stiffness is then untouched.
  ScratchVector<double> equationStiffness;
  bool equationOrderStiffness = false;
  std::vector<double> recovery, recoveryWeight;
  std::vector<double> nodalOld, nodalCurrent, coordinatesOld, coordinatesCurrent;
  std::vector<double> stateOld, stateNew;
  std::vector<double> pointOld, pointCurrent, gradientOld, gradientCurrent, gradientReference;
  std::vector<double> pointResults;
  std::vector<double> pointFluxes;  // 3 per point: the heat flux of the field kernel
  // An element that extrapolates its point values to its nodes (nodal_extrapolation.h): its
  // matrix E (node-major, a row of its points per node) and the point's projection weights
  // (ElementPointContext::projectionN).
  std::vector<double> extrapolation, projectionN;
  ScratchVector<double> kernelWork;
  // The lumped-inertia terms of the element in hand (ElementPointContext::lumpedInertiaTerms),
  // added to the node records by storeElementContributions.
  std::vector<LumpedInertiaTerm> lumpedInertiaTerms;
  // Set for the length of a loop over the elements (KeptLumpedInertia): storeElementContributions
  // then sums each element's terms per node entry, in the order the points made them, and keeps
  // the sums here with the element's number instead of adding them to the node records.
  bool keepLumpedInertia = false;
  struct KeptElementTerms {
    int32_t element = 0;
    int32_t count = 0;
    std::size_t first = 0;  // into keptLumpedInertia
  };
  std::vector<LumpedInertiaTerm> keptLumpedInertia;
  std::vector<KeptElementTerms> keptLumpedInertiaElements;
  std::vector<LumpedInertiaTerm> lumpedInertiaSums;  // scratch of the summing: one per node entry
  PointKinematics kinematics;
  ShellScratch shell;
  WorkBuffer words;
  // Set when an element of this worker kept a node list in its entry (ElementPassAccumulators)
  // other than the one the entry held; cleared by the element loop before it starts.
  bool elementListsChanged = false;

  // Sizes every array (zero-filled) for elements of at most maxNodes nodes and maxPoints points.
  // An array already large enough is kept as it is; a larger one is fresh zero memory.
  void prepare(const ElementPassLayout& passLayout, int32_t nodesAtMost, int32_t pointsAtMost);
};

// The lumped-inertia terms of a loop's elements, added to the node records after the join in
// element order (as the nodal sums are), so that every record takes the same additions in the
// same order whichever worker took which element, on any number of threads. Made before the loop
// over the workers it uses: they keep their elements' terms until add() runs after the join; a
// loop that ends through an exception leaves its kept terms unused.
class KeptLumpedInertia {
 public:
  explicit KeptLumpedInertia(std::vector<std::unique_ptr<ElementWorker>>& workers);
  KeptLumpedInertia(const KeptLumpedInertia&) = delete;
  KeptLumpedInertia& operator=(const KeptLumpedInertia&) = delete;
  ~KeptLumpedInertia();
  void add();

 private:
  std::vector<std::unique_ptr<ElementWorker>>& workers_;
};

// The lumped-inertia terms of element e (the worker's lumpedInertiaTerms) summed per node entry,
// each sum in the order the points made its terms, kept with e until the loop's join; the list of
// the element is emptied. Called by storeElementContributions while keepLumpedInertia is set.
void keepElementLumpedInertia(int32_t element, ElementWorker& worker);

// Shared by the element procedure and the smoothed-element pass: the point's heat flux kept for
// the error terms; a point's reference gradients, weighted per node, added to the recovery sums;
// the sums divided by their weights after the last point.
void keepPointFluxes(ElementWorker& worker, int32_t point, int32_t heatFluxVariable);
void addPointRecovery(ElementWorker& worker, int32_t n, const double* weights);
void finishRecovery(ElementWorker& worker, int32_t n);

// Whether storeElementContributions reads element e's variable-order matrices whole (its rows
// condensed onto tied masters or turned into node frames, or the geometric matrix added to the
// stiffness of a prestressed modal stage); otherwise it reads only the entries whose row and
// column are both of solved variables (ElementPassLayout::equationVariable).
bool elementMatricesReadWhole(int32_t element);

// Clears the extent of an element of n nodes in one of the worker's variable-order matrices:
// whole when `whole` is set (the element's matrices are read whole, or its kernels read back what
// they wrote) or every variable is solved, else only the entries whose row and column both hold
// solved variables, the only ones storeElementContributions reads. A hexa8 of a layout of 20
// variables and 3 equations a node then clears 576 entries of its 25,600 (and touches the pages
// of those alone).
void clearElementMatrix(ScratchVector<double>& matrix, const ElementPassLayout& layout, int32_t n, bool whole);

// The end of an element whose arrays are filled (n nodes): its matrices in equation order into
// the stores, its 4-value summary record (when writeSummary) and its nodal sums (in its own entry
// during the element loop, else in the worker's slot). The Dravo elements end the same way,
// without a summary record.
void storeElementContributions(int32_t element, int32_t slot, int32_t lastNode, ElementWorker& worker, int32_t n,
                               bool explicitSolver, double volume, double referenceVolume, double stiffnessDamping,
                               double massDamping, bool writeSummary = true);

// The error-indicator terms of an element of n nodes and Q points (the kinematics of the
// worker give the points' shape values and weights) into the rows of the residual variable.
void addErrorIndicatorTerms(ElementWorker& worker, int32_t n, int32_t Q, double dt, bool gradientFlag,
                            int32_t heatFluxVariable);

// A point's context over the worker's scratch: its values and gradients, the element's nodal
// values and the arrays the kernels add to (the stiffness, in element or equation order, is the
// caller's).
void setWorkerContextArrays(ElementPointContext& context, ElementWorker& worker);

}  // namespace vorbix
