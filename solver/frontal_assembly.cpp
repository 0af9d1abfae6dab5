// The matrix pass of the frontal solver: element by element in the order of the front plan,
// the element stiffness (and in eigen solutions the mass) matrices and the nodal terms go into
// a packed front; an equation's row leaves the front after its last element, goes to the
// pivot-row file and is eliminated from the front. In eigen solutions the factorised matrix
// is the shifted K + c M; the count-only variant (the Sturm check) writes nothing and only
// counts the pivots at or below 1e-20.

#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/nodal_layout.h"
#include "constraints/contact/common/contact.h"
#include "constraints/contact/common/contact_surfaces.h"
#include "constraints/contact/pass/contact_pass.h"
#include "core/alloc.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/parallel/parallel_region.h"
#include "core/parallel/progress.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "elements/pass/element_pass.h"
#include "elements/worker/packed_matrix.h"
#include "solver/equation_numbering.h"
#include "solver/frontal_assembly.h"
#include "solver/frontal_scratch_io.h"
#include "solver/frontal_solver.h"
#include "solver/solver_scratch_files.h"
#include "solver/solver_state.h"
#include "solver/spooles_driver.h"

namespace vorbix {

namespace {

// Version of the packed element matrices the element pass stores.
constexpr int32_t kElementMatrixVersion = 0;

struct DoubleBlockDeleter {
  void operator()(double* block) const { freeDoubles(block); }
};
using DoubleBlock = std::unique_ptr<double[], DoubleBlockDeleter>;

// The lower triangle of a symmetric matrix over front positions, packed row by row.
class PackedFront {
 public:
  PackedFront() = default;
  explicit PackedFront(int64_t width) : width_(width) {
    const int64_t size = width * (width + 1) / 2;
    values_.reset(allocDoubles64(std::max<int64_t>(size, 1)));
  }
  double& at(int64_t i, int64_t j) {
    if (j > i) std::swap(i, j);
    return values_[i * (i + 1) / 2 + j];
  }
  double* rowStart(int64_t i) { return values_.get() + i * (i + 1) / 2; }
  // Copies the row of position q over the first `width` positions into row and clears it.
  void takeRow(int64_t q, int64_t width, double* row) {
    double* own = rowStart(q);
    const int64_t below = std::min(q + 1, width);
    for (int64_t l = 0; l < below; ++l) {
      row[l] = own[l];
      own[l] = 0.0;
    }
    for (int64_t l = q + 1; l < width; ++l) {
      double& entry = values_[l * (l + 1) / 2 + q];
      row[l] = entry;
      entry = 0.0;
    }
  }

 private:
  int64_t width_ = 0;
  DoubleBlock values_;
};

// The system's BLAS, loaded at the first blocked update rather than with the program: the
// library starts its own workers as it is loaded, and by then the program has told it to start
// none. Without the library the updates run as plain loops.
using DgemmRoutine = void (*)(const char*, const char*, const int*, const int*, const int*, const double*,
                              const double*, const int*, const double*, const int*, const double*, double*,
                              const int*, size_t, size_t);
using DgemvRoutine = void (*)(const char*, const int*, const int*, const double*, const double*, const int*,
                              const double*, const int*, const double*, double*, const int*, size_t);
struct BlasRoutines {
  DgemmRoutine dgemm = nullptr;
  DgemvRoutine dgemv = nullptr;
};
const BlasRoutines& blasRoutines() {
  static const BlasRoutines routines = [] {
    BlasRoutines found;
    for (const char* name : {"libblas.so.3", "libopenblas.so.0"}) {
      void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) continue;
      found.dgemm = reinterpret_cast<DgemmRoutine>(::dlsym(handle, "dgemm_"));
      found.dgemv = reinterpret_cast<DgemvRoutine>(::dlsym(handle, "dgemv_"));
      if (found.dgemm != nullptr && found.dgemv != nullptr) {
        // The updates are spread over the program's own threads.
        if (void* threads = ::dlsym(handle, "openblas_set_num_threads")) reinterpret_cast<void (*)(int)>(threads)(1);
        return found;
      }
      found = BlasRoutines{};
    }
    return found;
  }();
  return routines;
}

// Pivots whose update of the front is still to be made. Rather than one rank-1 update of the
// whole front per pivot, the front is brought up to date kPivotBlock pivots at a time by one
// matrix product over its lower triangle (cut into row blocks spread over the worker threads);
// a row that leaves the front in between first receives the updates of the pending pivots.
// A pivot row's entry at a position that has left the front since is cleared, so that the
// delayed update leaves nothing at a position that a later equation takes over.
class DelayedFrontUpdate {
 public:
  static constexpr int32_t kPivotBlock = 64;
  static constexpr int64_t kRowBlock = 64;

  explicit DelayedFrontUpdate(int64_t frontWidth)
      : stride_(std::max<int64_t>(frontWidth, 1)),
        rows_(static_cast<std::size_t>(kPivotBlock * stride_), 0.0),
        scaled_(rows_.size(), 0.0),
        factors_(kPivotBlock, 0.0) {}

  // Brings row (the first width positions of front position q, just taken from the front) up to
  // date with the pending pivots, and clears position q in their rows.
  void correctRow(int64_t q, int64_t width, double* row) {
    if (count_ == 0) return;
    for (int32_t j = 0; j < count_; ++j)
      factors_[static_cast<std::size_t>(j)] = rows_[static_cast<std::size_t>(j * stride_ + q)];
    if (width > 0) {
      // row -= (the scaled pending rows)^T factors
      const BlasRoutines& blas = blasRoutines();
      if (blas.dgemv != nullptr) {
        const int m = static_cast<int>(width);
        const int ld = static_cast<int>(stride_);
        const int one = 1;
        const double minusOne = -1.0;
        const double plusOne = 1.0;
        blas.dgemv("N", &m, &count_, &minusOne, scaled_.data(), &ld, factors_.data(), &one, &plusOne, row, &one, 1);
      } else {
        for (int32_t j = 0; j < count_; ++j) {
          const double factor = factors_[static_cast<std::size_t>(j)];
          const double* scaled = scaled_.data() + j * stride_;
          for (int64_t l = 0; l < width; ++l) row[l] -= factor * scaled[l];
        }
      }
    }
    for (int32_t j = 0; j < count_; ++j) {
      const std::size_t at = static_cast<std::size_t>(j * stride_ + q);
      rows_[at] = 0.0;
      scaled_[at] = 0.0;
    }
  }

  // Adds the row of a pivot (its own entry already cleared); a full block updates the front.
  void add(const double* row, int64_t width, double pivot, PackedFront& front) {
    double* own = rows_.data() + count_ * stride_;
    double* scaled = scaled_.data() + count_ * stride_;
    std::copy_n(row, width, own);
    std::fill(own + width, own + stride_, 0.0);
    for (int64_t l = 0; l < width; ++l) scaled[l] = row[l] / pivot;
    std::fill(scaled + width, scaled + stride_, 0.0);
    width_ = std::max(width_, width);
    if (++count_ == kPivotBlock) flush(front);
  }

 private:
  // front(l1, l2) -= sum over the pending pivots of row(l1) row(l2) / pivot, for l2 <= l1.
  void updateRowBlock(int64_t block, PackedFront& front) const {
    const int64_t first = block * kRowBlock;
    const int64_t past = std::min(width_, first + kRowBlock);
    thread_local std::vector<double> product;
    product.resize(static_cast<std::size_t>((past - first) * past));
    // product (rows first .. past - 1, columns 0 .. past - 1, row major) = the pending rows'
    // columns first .. past - 1, transposed, times the scaled pending rows.
    const BlasRoutines& blas = blasRoutines();
    if (blas.dgemm != nullptr) {
      const int m = static_cast<int>(past);
      const int n = static_cast<int>(past - first);
      const int ld = static_cast<int>(stride_);
      const double plusOne = 1.0;
      const double zero = 0.0;
      blas.dgemm("N", "T", &m, &n, &count_, &plusOne, scaled_.data(), &ld, rows_.data() + first, &ld, &zero,
                 product.data(), &m, 1, 1);
    } else {
      std::fill(product.begin(), product.end(), 0.0);
      for (int32_t j = 0; j < count_; ++j) {
        const double* own = rows_.data() + j * stride_;
        const double* scaled = scaled_.data() + j * stride_;
        for (int64_t i = first; i < past; ++i) {
          const double factor = own[i];
          if (factor == 0.0) continue;
          double* target = product.data() + (i - first) * past;
          for (int64_t l = 0; l <= i; ++l) target[l] += factor * scaled[l];
        }
      }
    }
    for (int64_t i = first; i < past; ++i) {
      double* target = front.rowStart(i);
      const double* update = product.data() + (i - first) * past;
      for (int64_t l = 0; l <= i; ++l) target[l] -= update[l];
    }
  }

  void flush(PackedFront& front) {
    const int32_t blocks = static_cast<int32_t>((width_ + kRowBlock - 1) / kRowBlock);
    if (blocks > 0) {
      // Small fronts are not worth a parallel region.
      if (width_ < 4 * kRowBlock || runState().workerThreadSetting <= 1) {
        for (int32_t b = 0; b < blocks; ++b) updateRowBlock(b, front);
      } else {
        // The widest (last) row blocks first.
        runParallel(
            [&](void*) -> uint32_t {
              int32_t i = 0;
              while (nextParallelIndex(&i), i < blocks) updateRowBlock(blocks - 1 - i, front);
              return 0;
            },
            0, 0, kLastParallelIndex, blocks - 1);
      }
    }
    count_ = 0;
    width_ = 0;
  }

  int64_t stride_;
  int32_t count_ = 0;
  int64_t width_ = 0;            // the widest pending row
  std::vector<double> rows_;     // the pending pivot rows, stride_ apart
  std::vector<double> scaled_;   // the same divided by their pivots
  std::vector<double> factors_;  // work: the pending rows' entries at a leaving position
};

// The element's stored matrix (full layout, row major, lower triangle) in `full`; false when the
// element has none. A matrix whose order is not the element's equation count stops the run.
bool unpackElement(int32_t valueDatabase, int32_t indexDatabase, int32_t element, int32_t order, double* full) {
  const std::span<int32_t> words = mdbIntView(indexDatabase, element, kElementMatrixVersion);
  if (words.empty()) return false;
  const int32_t stored = packedRow(words.back());
  if (stored != order) {
    logFormat("Error! The matrix of element %d has order %d, its equations number %d\n", element, stored, order);
    fatalExit(0);
  }
  std::fill_n(full, static_cast<std::size_t>(order) * static_cast<std::size_t>(order), 0.0);
  int32_t count = 0;
  unpackElementMatrix(valueDatabase, indexDatabase, element, kElementMatrixVersion, &count, full, 0);
  return true;
}

// What the element steps of one matrix pass share: the front (and the mass front), the work
// arrays, the plan and the pivot-row files.
struct MatrixPass {
  MatrixPass(const EquationDofMap& equationDofs, FrontalState& frontal, const std::vector<int32_t>& equationStatus)
      : dofs(equationDofs), state(frontal), status(equationStatus) {}

  bool isFree(std::size_t slot) const { return slot < status.size() && status[slot] == kSlotFree; }
  std::size_t slotOf(int32_t i) const { return static_cast<std::size_t>(codeSlot(codes[static_cast<std::size_t>(i)])); }
  int64_t positionOf(std::size_t slot) const { return static_cast<int64_t>(plan.position[slot]); }

  const EquationDofMap& dofs;
  FrontalState& state;
  const std::vector<int32_t>& status;
  int32_t n = 0;
  int32_t dimension = 0;
  bool complexRows = false;
  bool withMass = false;
  bool counting = false;
  bool contact = false;
  double shift = 0.0;
  double w = 0.0;
  double w2 = 0.0;
  PackedFront front;
  std::optional<PackedFront> massFront;
  std::optional<DelayedFrontUpdate> pending;
  std::vector<double> stiffness;
  std::vector<double> mass;
  std::vector<double> row;
  std::vector<double> massRow;
  // The system row of each slot and of each front position (SPOOLES kinds only).
  std::vector<int32_t> eliminationIndex;
  std::vector<int32_t> positionRow;
  std::vector<int32_t> columns;
  // The encoded equations of the current element.
  std::vector<int32_t> codes;
  std::optional<ScratchWriter> pivotRows;
  std::optional<ScratchWriter> massRows;
  FrontalPlanTables plan;
  ContactCoupling couplings[3];
  int32_t bad = 0;
};

// c., d. The nodal terms of the element's nodes at their last appearance, and the contact
// couplings between a node's velocity components.
void addNodalTerms(MatrixPass& p, int32_t count, const int32_t* nodes) {
  const int32_t n = p.n;
  const EquationDofMap& dofs = p.dofs;
  const std::vector<int32_t>& codes = p.codes;
  PackedFront& front = p.front;
  std::optional<PackedFront>& massFront = p.massFront;
  for (int32_t s = 0; s < count; ++s) {
    const int32_t node = nodes[s] < 0 ? -nodes[s] : nodes[s];
    const std::span<double> nodal = mdbRealView(kDbNodeDiagonal, node, 0);
    const std::span<double> nodalMass = p.withMass ? mdbRealView(kDbNodeLumpedInertia, node, 0) : std::span<double>();
    const auto nodalAt = [&nodal](int64_t i) {
      return i >= 0 && i < static_cast<int64_t>(nodal.size()) ? nodal[static_cast<std::size_t>(i)] : 0.0;
    };
    for (int32_t k = 0; k < n; ++k) {
      const int32_t i = s * n + k;
      const std::size_t slot = p.slotOf(i);
      if (!eliminatedHere(codes[static_cast<std::size_t>(i)]) || !p.isFree(slot)) continue;
      const int64_t q = p.positionOf(slot);
      front.at(q, q) += nodalAt(dofs.variablePosition[static_cast<std::size_t>(k)]);
      if (massFront && k < p.dimension && static_cast<std::size_t>(k) < nodalMass.size()) {
        massFront->at(q, q) += nodalMass[static_cast<std::size_t>(k)];
      }
    }
    // Contact couplings between the node's velocity components.
    if (!p.contact) continue;
    const int32_t couplingCount = contactCouplings(node, nodal, p.couplings);
    for (int32_t c = 0; c < couplingCount; ++c) {
      const int32_t ir = s * n + p.couplings[c].first;
      const int32_t ic = s * n + p.couplings[c].second;
      if (!eliminatedHere(codes[static_cast<std::size_t>(ir)]) || !eliminatedHere(codes[static_cast<std::size_t>(ic)]))
        continue;
      if (!p.isFree(p.slotOf(ir)) || !p.isFree(p.slotOf(ic))) continue;
      front.at(p.positionOf(p.slotOf(ir)), p.positionOf(p.slotOf(ic))) += p.couplings[c].value;
    }
  }
}

// e. The element's stiffness (and mass) matrix at its free equations.
void addElementMatrices(MatrixPass& p, int32_t order, bool hasStiffness, bool hasMass) {
  PackedFront& front = p.front;
  std::optional<PackedFront>& massFront = p.massFront;
  for (int32_t i = 0; i < order; ++i) {
    const std::size_t si = p.slotOf(i);
    if (!p.isFree(si)) continue;
    const int64_t pi = p.positionOf(si);
    const double* kRow = p.stiffness.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(order);
    const double* mRow =
        hasMass ? p.mass.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(order) : nullptr;
    for (int32_t j = 0; j <= i; ++j) {
      const std::size_t sj = p.slotOf(j);
      if (!p.isFree(sj)) continue;
      const int64_t pj = p.positionOf(sj);
      // The lower entry stands for (i, j) and (j, i): a node listed twice (a wedge written as a
      // brick) puts both on one equation's diagonal.
      const double times = pi == pj && i != j ? 2.0 : 1.0;
      if (hasStiffness) front.at(pi, pj) += times * kRow[j];
      if (mRow != nullptr) massFront->at(pi, pj) += times * mRow[j];
    }
  }
}

// f. The rows of the equations that appear for the last time in element e leave the front: to
// the SPOOLES driver (complex rows), else to the pivot-row files and eliminated from the front.
void eliminateElementEquations(MatrixPass& p, int32_t e, int32_t order) {
  const double w = p.w;
  const double w2 = p.w2;
  const double shift = p.shift;
  const std::vector<int32_t>& codes = p.codes;
  const std::vector<int32_t>& eliminationIndex = p.eliminationIndex;
  std::vector<int32_t>& positionRow = p.positionRow;
  std::vector<int32_t>& columns = p.columns;
  std::vector<double>& row = p.row;
  std::vector<double>& massRow = p.massRow;
  PackedFront& front = p.front;
  std::optional<PackedFront>& massFront = p.massFront;
  double dampingA = 0.0;  // w x stiffness damping
  double dampingB = 0.0;  // w x mass damping
  if (p.complexRows) {
    const std::span<const double> summary = mdbRealView(kDbElementSummary, e, 0);
    if (summary.size() >= 4) {
      dampingA = w * summary[2];
      dampingB = w * summary[3];
    }
    for (int32_t i = 0; i < order; ++i) {
      const std::size_t slot = p.slotOf(i);
      const int64_t q = p.positionOf(slot);
      if (slot < eliminationIndex.size() && q >= 0 && q < static_cast<int64_t>(positionRow.size())) {
        positionRow[static_cast<std::size_t>(q)] = eliminationIndex[slot];
      }
    }
  }
  for (int32_t i = 0; i < order; ++i) {
    if (!eliminatedHere(codes[static_cast<std::size_t>(i)])) continue;
    if (p.complexRows) {
      const std::size_t slot = p.slotOf(i);
      const int64_t q = p.positionOf(slot);
      const int64_t width = p.plan.width[slot];
      front.takeRow(q, width, row.data());
      massFront->takeRow(q, width, massRow.data());
      const int32_t systemRow = slot < eliminationIndex.size() ? eliminationIndex[slot] : -1;
      if (systemRow < 0) continue;
      if (!p.isFree(slot)) row[static_cast<std::size_t>(q)] = 1.0;
      for (int64_t l = 0; l < width; ++l) columns[static_cast<std::size_t>(l)] = positionRow[static_cast<std::size_t>(l)];
      addComplexEntries(systemRow, static_cast<int32_t>(width), row.data(), massRow.data(), columns.data(),
                        &dampingA, &dampingB, &w, &w2);
      continue;
    }
    const std::size_t slot = p.slotOf(i);
    const int64_t q = p.positionOf(slot);
    const int64_t width = p.plan.width[slot];
    front.takeRow(q, width, row.data());
    p.pending->correctRow(q, width, row.data());
    if (massFront) {
      massFront->takeRow(q, width, massRow.data());
      for (int64_t l = 0; l < width; ++l)
        row[static_cast<std::size_t>(l)] += shift * massRow[static_cast<std::size_t>(l)];
    }
    const bool free = p.isFree(slot);
    if (!free) row[static_cast<std::size_t>(q)] = 1.0;
    if (!p.counting) {
      p.pivotRows->write(std::span<const double>(row.data(), static_cast<std::size_t>(width)));
      if (p.massRows) {
        p.massRows->write(std::span<const double>(massRow.data(), static_cast<std::size_t>(width)));
        p.state.keptStiffnessPivot[slot] = row[static_cast<std::size_t>(q)];
        p.state.keptMassDiagonal[slot] = massRow[static_cast<std::size_t>(q)];
      }
    }
    const double pivot = row[static_cast<std::size_t>(q)];
    if (pivot <= kBadPivot && free) ++p.bad;
    row[static_cast<std::size_t>(q)] = 0.0;
    if (!free || pivot == 0.0) continue;
    p.pending->add(row.data(), width, pivot, front);
  }
}

}  // namespace

void assembleSystemMatrix(int32_t kind, double shift, int32_t* badPivotCount, int32_t countOnly) {
  const EquationNumbering& map = equationNumbering();
  const EquationDofMap& dofs = equationDofMap();
  FrontalState& state = frontalState();
  MatrixPass p(dofs, state, map.equationStatus);
  p.n = dofs.equationsPerNode;
  p.dimension = runState().dimension;
  const bool eigen = eigenSolutionFlag() != 0;
  // The SPOOLES kinds hand the rows of the complex system to the SPOOLES driver instead of
  // eliminating them.
  p.complexRows = kind == kSolverSpoolesComplex || kind == kSolverSpoolesIterative;
  p.withMass = eigen || p.complexRows;
  p.counting = countOnly != 0;
  p.shift = shift;
  const int64_t frontWidth = std::max(map.largestFrontWidth, 0);
  const std::size_t slots = static_cast<std::size_t>(std::max(map.slotCount, 0));

  // 1. The frequency of a frequency-domain step is the time of the step.
  if (p.complexRows) {
    const std::span<const double> time = mdbRealView(kDbCurrentTime, 0, 1);
    if (!time.empty()) p.w = time[0];
  }
  p.w2 = p.w * p.w;
  // 2.
  p.front = PackedFront(frontWidth);
  if (p.withMass) p.massFront.emplace(frontWidth);
  if (!p.complexRows) p.pending.emplace(frontWidth);
  const int64_t maxOrder = std::max(map.maxElementEquations, 1);
  p.stiffness.assign(static_cast<std::size_t>(maxOrder * maxOrder), 0.0);
  p.mass.assign(p.withMass ? p.stiffness.size() : 0, 0.0);
  p.row.assign(static_cast<std::size_t>(std::max<int64_t>(frontWidth, 1)), 0.0);
  p.massRow.assign(p.withMass ? p.row.size() : 0, 0.0);
  if (p.complexRows) {
    p.eliminationIndex = readEliminationIndices();
    p.positionRow.assign(p.row.size(), -1);
    p.columns.assign(p.row.size(), -1);
  }
  p.codes.assign(static_cast<std::size_t>(maxOrder), 0);
  if (eigen && !p.counting) {
    state.keptStiffnessPivot.assign(slots, 0.0);
    state.keptMassDiagonal.assign(slots, 0.0);
  }
  // 3.
  if (!p.counting && !p.complexRows) {
    recreateScratchFile(SolverScratchFile::T8);
    // The rows are written behind the elimination.
    p.pivotRows.emplace(SolverScratchFile::T8, 0, true);
    if (eigen) {
      recreateScratchFile(SolverScratchFile::T9);
      p.massRows.emplace(SolverScratchFile::T9, 0, true);
    }
  }
  // 4.
  p.plan = readFrontalPlan(false);
  ScratchReader elementRecords(SolverScratchFile::T3);
  beginProgressLabel("FrontalForward", map.elementCount);

  p.contact = contactNodeCount() > 0 && contactCouplingSwitch() != 0;

  // 5.
  for (const int32_t e : frontalElementOrder()) {
    const int32_t count = map.elementNodeCounts[static_cast<std::size_t>(e)];
    if (count <= 0) continue;
    stepProgress();
    // a.
    elementRecords.read(std::span<int32_t>(p.codes));
    const int32_t* nodes = map.elementRow(e);
    const int32_t order = count * p.n;
    // b.
    const bool hasStiffness =
        unpackElement(kStiffnessValueDatabase, kDbStiffnessMatrixIndex, e, order, p.stiffness.data());
    const bool hasMass =
        p.withMass && unpackElement(kSecondMatrixValueDatabase, kDbSecondMatrixIndex, e, order, p.mass.data());
    addNodalTerms(p, count, nodes);
    if (hasStiffness || hasMass) addElementMatrices(p, order, hasStiffness, hasMass);
    eliminateElementEquations(p, e, order);
  }
  if (p.pivotRows) p.pivotRows->flush();
  if (p.massRows) p.massRows->flush();
  // 6.
  endProgress();
  *badPivotCount = p.bad;
  // 7. The end of a Sturm check. Its plan files are closed now, so the next solution plans
  // anew rather than read closed files.
  if (eigen && p.counting) {
    state.keptStiffnessPivot = {};
    state.keptMassDiagonal = {};
    closeFrontalFiles();
    frontalPlanState() = kPlanNone;
  }
}

}  // namespace vorbix
