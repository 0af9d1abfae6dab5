// The matrix pass of the frontal solver: element by element in the order of the front plan,
// the element stiffness (and in eigen solutions the mass) matrices and the nodal terms go into
// a packed front; an equation's row leaves the front after its last element, goes to the
// pivot-row file and is eliminated from the front. In eigen solutions the factorised matrix
// is the shifted K + c M; the count-only variant (the Sturm check) writes nothing and only
// counts the pivots at or below 1e-20.

#include <algorithm>
#include <memory>
#include <optional>
#include <span>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/nodal_layout.h"
#include "constraints/contact/contact.h"
#include "constraints/contact/contact_pass.h"
#include "constraints/contact/contact_surfaces.h"
#include "core/alloc.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/parallel/progress.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "elements/element_pass.h"
#include "elements/packed_matrix.h"
#include "solver/equation_numbering.h"
#include "solver/frontal_scratch_io.h"
#include "solver/frontal_solver.h"
#include "solver/solver_dispatch.h"
#include "solver/solver_routes.h"
#include "solver/solver_scratch_files.h"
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
  int64_t width_;
  DoubleBlock values_;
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

}  // namespace

void assembleSystemMatrix(double shift, int32_t* badPivotCount, int32_t countOnly) {
  const EquationNumbering& map = equationNumbering();
  const EquationDofMap& dofs = equationDofMap();
  FrontalState& state = frontalState();
  const int32_t n = dofs.equationsPerNode;
  const int32_t dimension = runState().dimension;
  const bool eigen = eigenSolutionFlag() != 0;
  // The SPOOLES kinds hand the rows of the complex system to the SPOOLES driver instead of
  // eliminating them.
  const int32_t kind = solverKind();
  const bool complexRows = kind == kSolverSpoolesComplex || kind == kSolverSpoolesIterative;
  const bool withMass = eigen || complexRows;
  const bool counting = countOnly != 0;
  const int64_t frontWidth = std::max(map.largestFrontWidth, 0);
  const std::size_t slots = static_cast<std::size_t>(std::max(map.slotCount, 0));
  const std::vector<int32_t>& status = map.equationStatus;
  const auto isFree = [&status](std::size_t slot) { return slot < status.size() && status[slot] == kSlotFree; };

  // 1. The frequency of a frequency-domain step is the time of the step.
  double w = 0.0;
  if (complexRows) {
    const std::span<const double> time = mdbRealView(kDbCurrentTime, 0, 1);
    if (!time.empty()) w = time[0];
  }
  const double w2 = w * w;
  // 2.
  PackedFront front(frontWidth);
  std::optional<PackedFront> massFront;
  if (withMass) massFront.emplace(frontWidth);
  const int64_t maxOrder = std::max(map.maxElementEquations, 1);
  std::vector<double> stiffness(static_cast<std::size_t>(maxOrder * maxOrder), 0.0);
  std::vector<double> mass(withMass ? stiffness.size() : 0, 0.0);
  std::vector<double> row(static_cast<std::size_t>(std::max<int64_t>(frontWidth, 1)), 0.0);
  std::vector<double> massRow(withMass ? row.size() : 0, 0.0);
  // The system row of each slot and of each front position (SPOOLES kinds only).
  std::vector<int32_t> eliminationIndex;
  std::vector<int32_t> positionRow;
  std::vector<int32_t> columns;
  if (complexRows) {
    eliminationIndex = readEliminationIndices();
    positionRow.assign(row.size(), -1);
    columns.assign(row.size(), -1);
  }
  std::vector<int32_t> codes(static_cast<std::size_t>(maxOrder), 0);
  if (eigen && !counting) {
    state.keptStiffnessPivot.assign(slots, 0.0);
    state.keptMassDiagonal.assign(slots, 0.0);
  }
  // 3.
  std::optional<ScratchWriter> pivotRows;
  std::optional<ScratchWriter> massRows;
  if (!counting && !complexRows) {
    recreateScratchFile(SolverScratchFile::T8);
    pivotRows.emplace(SolverScratchFile::T8);
    if (eigen) {
      recreateScratchFile(SolverScratchFile::T9);
      massRows.emplace(SolverScratchFile::T9);
    }
  }
  // 4.
  const FrontalPlanTables plan = readFrontalPlan(false);
  ScratchReader elementRecords(SolverScratchFile::T3);
  beginProgressLabel("FrontalForward", map.elementCount);

  const bool contact = contactNodeCount() > 0 && contactCouplingSwitch() != 0;
  ContactCoupling couplings[3];

  int32_t bad = 0;
  // 5.
  for (int32_t e = 0; e < map.elementCount; ++e) {
    const int32_t count = map.elementNodeCounts[static_cast<std::size_t>(e)];
    if (count <= 0) continue;
    stepProgress();
    // a.
    elementRecords.read(std::span<int32_t>(codes));
    const int32_t* nodes = map.elementRow(e);
    const int32_t order = count * n;
    const auto slotOf = [&codes](int32_t i) {
      return static_cast<std::size_t>(codeSlot(codes[static_cast<std::size_t>(i)]));
    };
    const auto positionOf = [&plan](std::size_t slot) { return static_cast<int64_t>(plan.position[slot]); };
    // b.
    const bool hasStiffness =
        unpackElement(kStiffnessValueDatabase, kDbStiffnessMatrixIndex, e, order, stiffness.data());
    const bool hasMass =
        withMass && unpackElement(kSecondMatrixValueDatabase, kDbSecondMatrixIndex, e, order, mass.data());
    // c., d.
    for (int32_t s = 0; s < count; ++s) {
      const int32_t node = nodes[s] < 0 ? -nodes[s] : nodes[s];
      const std::span<double> nodal = mdbRealView(kDbNodeDiagonal, node, 0);
      const std::span<double> nodalMass = withMass ? mdbRealView(kDbNodeLumpedInertia, node, 0) : std::span<double>();
      const auto nodalAt = [&nodal](int64_t i) {
        return i >= 0 && i < static_cast<int64_t>(nodal.size()) ? nodal[static_cast<std::size_t>(i)] : 0.0;
      };
      for (int32_t k = 0; k < n; ++k) {
        const int32_t i = s * n + k;
        const std::size_t slot = slotOf(i);
        if (!eliminatedHere(codes[static_cast<std::size_t>(i)]) || !isFree(slot)) continue;
        const int64_t p = positionOf(slot);
        front.at(p, p) += nodalAt(dofs.variablePosition[static_cast<std::size_t>(k)]);
        if (massFront && k < dimension && static_cast<std::size_t>(k) < nodalMass.size()) {
          massFront->at(p, p) += nodalMass[static_cast<std::size_t>(k)];
        }
      }
      // Contact couplings between the node's velocity components.
      if (!contact) continue;
      const int32_t couplingCount = contactCouplings(node, nodal, couplings);
      for (int32_t c = 0; c < couplingCount; ++c) {
        const int32_t ir = s * n + couplings[c].first;
        const int32_t ic = s * n + couplings[c].second;
        if (!eliminatedHere(codes[static_cast<std::size_t>(ir)]) || !eliminatedHere(codes[static_cast<std::size_t>(ic)]))
          continue;
        if (!isFree(slotOf(ir)) || !isFree(slotOf(ic))) continue;
        front.at(positionOf(slotOf(ir)), positionOf(slotOf(ic))) += couplings[c].value;
      }
    }
    // e.
    if (hasStiffness || hasMass) {
      for (int32_t i = 0; i < order; ++i) {
        const std::size_t si = slotOf(i);
        if (!isFree(si)) continue;
        const int64_t pi = positionOf(si);
        const double* kRow = stiffness.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(order);
        const double* mRow =
            hasMass ? mass.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(order) : nullptr;
        for (int32_t j = 0; j <= i; ++j) {
          const std::size_t sj = slotOf(j);
          if (!isFree(sj)) continue;
          const int64_t pj = positionOf(sj);
          if (hasStiffness) front.at(pi, pj) += kRow[j];
          if (mRow != nullptr) massFront->at(pi, pj) += mRow[j];
        }
      }
    }
    // f.
    double dampingA = 0.0;  // w x stiffness damping
    double dampingB = 0.0;  // w x mass damping
    if (complexRows) {
      const std::span<const double> summary = mdbRealView(kDbElementSummary, e, 0);
      if (summary.size() >= 4) {
        dampingA = w * summary[2];
        dampingB = w * summary[3];
      }
      for (int32_t i = 0; i < order; ++i) {
        const std::size_t slot = slotOf(i);
        const int64_t p = positionOf(slot);
        if (slot < eliminationIndex.size() && p >= 0 && p < static_cast<int64_t>(positionRow.size())) {
          positionRow[static_cast<std::size_t>(p)] = eliminationIndex[slot];
        }
      }
    }
    for (int32_t i = 0; i < order; ++i) {
      if (!eliminatedHere(codes[static_cast<std::size_t>(i)])) continue;
      if (complexRows) {
        const std::size_t slot = slotOf(i);
        const int64_t q = positionOf(slot);
        const int64_t width = plan.width[slot];
        front.takeRow(q, width, row.data());
        massFront->takeRow(q, width, massRow.data());
        const int32_t systemRow = slot < eliminationIndex.size() ? eliminationIndex[slot] : -1;
        if (systemRow < 0) continue;
        if (!isFree(slot)) row[static_cast<std::size_t>(q)] = 1.0;
        for (int64_t l = 0; l < width; ++l) columns[static_cast<std::size_t>(l)] = positionRow[static_cast<std::size_t>(l)];
        addComplexEntries(systemRow, static_cast<int32_t>(width), row.data(), massRow.data(), columns.data(),
                          &dampingA, &dampingB, &w, &w2);
        continue;
      }
      const std::size_t slot = slotOf(i);
      const int64_t q = positionOf(slot);
      const int64_t width = plan.width[slot];
      front.takeRow(q, width, row.data());
      if (massFront) {
        massFront->takeRow(q, width, massRow.data());
        for (int64_t l = 0; l < width; ++l)
          row[static_cast<std::size_t>(l)] += shift * massRow[static_cast<std::size_t>(l)];
      }
      const bool free = isFree(slot);
      if (!free) row[static_cast<std::size_t>(q)] = 1.0;
      if (!counting) {
        pivotRows->write(std::span<const double>(row.data(), static_cast<std::size_t>(width)));
        if (massRows) {
          massRows->write(std::span<const double>(massRow.data(), static_cast<std::size_t>(width)));
          state.keptStiffnessPivot[slot] = row[static_cast<std::size_t>(q)];
          state.keptMassDiagonal[slot] = massRow[static_cast<std::size_t>(q)];
        }
      }
      const double pivot = row[static_cast<std::size_t>(q)];
      if (pivot <= kBadPivot && free) ++bad;
      row[static_cast<std::size_t>(q)] = 0.0;
      if (!free || pivot == 0.0) continue;
      for (int64_t l1 = 0; l1 < width; ++l1) {
        const double r1 = row[static_cast<std::size_t>(l1)];
        if (r1 == 0.0) continue;
        const double factor = r1 / pivot;
        double* target = front.rowStart(l1);
        for (int64_t l2 = 0; l2 <= l1; ++l2) target[l2] -= factor * row[static_cast<std::size_t>(l2)];
      }
    }
  }
  if (pivotRows) pivotRows->flush();
  if (massRows) massRows->flush();
  // 6.
  endProgress();
  *badPivotCount = bad;
  // 7. The end of a Sturm check. Its plan files are closed now, so the next solution plans
  // anew rather than read closed files.
  if (eigen && counting) {
    state.keptStiffnessPivot = {};
    state.keptMassDiagonal = {};
    closeFrontalFiles();
    frontalPlanState() = kPlanNone;
  }
}

}  // namespace vorbix
