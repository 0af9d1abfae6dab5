/*
 * Sizes, creates, clears and releases the stores that the element passes of a run write into. The
 * nodal accumulators live in one static KeptAccumulators and are cleared slot by slot rather than
 * as a whole. allocateElementMatrixStores sizes the matrix stores from largestNodeCount and the
 * equation count that currentElementPassLayout derives. freeElementMatrixStores clears those
 * stores after the solution and keeps their index arrays for the next pass.
 * prepareElementStateStore and bringSavedStatePagesIn ready both versions of the element state
 * store, and any size or layout beyond the checked limits ends the run through fatalExit.
 */
#include "elements/pass/pass_stores.h"

#include <algorithm>
#include <span>

#include "analysis_data/analysis_layout.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/parallel/parallel_region.h"
#include "core/run_state.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"

namespace vorbix {

// A function-local static, built on the first call and shared by every pass of the run;
// releaseElementPassAccumulators empties it in place rather than destroying it.
KeptAccumulators& keptAccumulators() {
  static KeptAccumulators kept;
  return kept;
}

void clearSlotNodes(ElementPassAccumulators& acc, int32_t slot, std::size_t first, std::size_t count,
                    int32_t variablesPerNode, int32_t valuesPerNode) {
  // Slots lie one after another, each acc.nodes nodes long. For example, with 100 nodes, slot 2
  // and first 5 start at node entry 205, and the sum arrays scale that by the variables per node
  // (615 for three variables).
  const std::size_t at = static_cast<std::size_t>(slot) * static_cast<std::size_t>(acc.nodes) + first;
  const auto u = static_cast<std::size_t>(variablesPerNode);
  std::fill_n(acc.counts.data() + at, count, 0);
  std::fill_n(acc.diagonalSums.data() + at * u, count * u, 0.0);
  std::fill_n(acc.residualSums.data() + at * u, count * u, 0.0);
  // The recovery sums are touched only when there are extended values and their array has been
  // allocated.
  if (valuesPerNode > 0 && !acc.recoverySums.empty()) {
    const auto v = static_cast<std::size_t>(valuesPerNode);
    std::fill_n(acc.recoverySums.data() + at * v, count * v, 0.0);
  }
}

void clearSlotCounts(ElementPassAccumulators& acc, int32_t slot) {
  const auto nodes = static_cast<std::size_t>(acc.nodes);
  // Only the integer counts are filled here; the sums are cleared later, node by node, as they are
  // first added to.
  std::fill_n(acc.counts.data() + static_cast<std::size_t>(slot) * nodes, nodes, 0);
}

void clearSlot(ElementPassAccumulators& acc, int32_t slot, int32_t variablesPerNode, int32_t valuesPerNode) {
  clearSlotNodes(acc, slot, 0, static_cast<std::size_t>(acc.nodes), variablesPerNode, valuesPerNode);
}

int32_t largestNodeCount() {
  int32_t largest = 0;
  for (const int32_t database : {kDbSolverElement}) {
    const int32_t last = mdbLastIndex(database, nullptr, 0);
    // The record length less one is taken as the node count; an empty store (last of -1) leaves
    // largest at 0.
    for (int32_t e = 0; e <= last; ++e) largest = std::max(largest, mdbRecordLength(database, e, 0) - 1);
  }
  // The extended node lists are read at version 1, whereas the element records are read at version
  // 0.
  const int32_t lastExtended = mdbLastIndex(kDbElementExtendedNodes, nullptr, 1);
  for (int32_t e = 0; e <= lastExtended; ++e) {
    largest = std::max(largest, mdbRecordLength(kDbElementExtendedNodes, e, 1) - 1);
  }
  return largest;
}

void prepareElementStateStore(int64_t longest) {
  // Record widths are held as 32-bit values, so a longer record cannot be stored and the run
  // stops.
  if (longest > INT32_MAX) {
    logMessage("Error! The element record length exceeds the paged store's limit.\n");
    fatalExit(1);
  }
  const int32_t database = kElementStateDatabase;
  for (const int32_t version : {0, 1}) {
    // A version that already holds records keeps its width; only an empty version is created, and
    // it is made at least as wide as the store's current record width.
    if (fdbLastIndex(database, nullptr, version) >= 0) continue;
    const int32_t maximum = std::max(static_cast<int32_t>(longest), fdbRecordWidth(database));
    fdbCreateDatabase(&database, &version, &maximum);
  }
}

void bringSavedStatePagesIn(int32_t threads) {
  std::vector<ClaimedPageRead> reads;
  // Pages to read are the free frames minus half the frame limit. Version 0 is offered the larger
  // half (7 pages gives 4), and version 1 is offered whatever version 0 did not claim.
  const int32_t pages = bufferFramesAvailable() - bufferFrameLimit() / 2;
  const int32_t first = fdbClaimSavedPages(kElementStateDatabase, 0, (pages + 1) / 2, reads);
  fdbClaimSavedPages(kElementStateDatabase, 1, pages - first, reads);
  if (reads.empty()) return;
  const auto count = static_cast<int32_t>(reads.size());
  const auto reader = [&](void*) -> uint32_t {
    int32_t worker = 0;
    nextLockedCounter(&worker);
    // Each thread repeatedly takes the next shared index and reads that page until all count reads
    // have been taken.
    int32_t r = 0;
    while (nextParallelIndex(&r), r < count) readClaimedPage(reads[static_cast<std::size_t>(r)]);
    return 0;
  };
  // No more threads are started than there are reads, and the parallel index runs from 0 to count
  // - 1.
  runParallel(reader, std::min(threads, count), 0, kLastParallelIndex, count - 1);
}

ElementPassLayout currentElementPassLayout() {
  const AnalysisLayout& analysis = analysisLayout();
  ElementPassLayout layout;
  layout.dimension = runState().dimension;
  layout.variablesPerNode = analysis.variablesPerNode;
  layout.valuesPerNode = analysis.valuesPerNode;
  // Forced to at least 1, so the stride of the equation loop and the division by it are never
  // zero.
  layout.valuesPerVariable = std::max(analysis.valuesPerVariable, 1);
  std::fill(std::begin(layout.groupStartByCode), std::end(layout.groupStartByCode), -1);
  const int32_t valuesPerNode = layout.valuesPerNode;
  // The layout arrays hold at most 64 entries per node. The product check ties variables to
  // values: 4 variables with 2 values each must give exactly 8.
  if (valuesPerNode < 0 || valuesPerNode > 64 || layout.variablesPerNode < 0 || layout.variablesPerNode > 64 ||
      layout.dimension < 1 || layout.dimension > 3 ||
      layout.variablesPerNode * layout.valuesPerVariable != valuesPerNode) {
    logIntValue("Error! Invalid nodal value layout, values per node", valuesPerNode);
    fatalExit(99);
  }
  // With no nodal values, no layout database is read and every group start stays -1.
  if (valuesPerNode == 0) return layout;
  const std::span<int32_t> equations = mdbIntView(kDbLayoutEquationIndex, 0, 0);
  const std::span<int32_t> groups = mdbIntView(kDbLayoutGroupCodes, 0, 0);
  if (static_cast<int32_t>(equations.size()) < valuesPerNode) mdbReportMissingDatabase(kDbLayoutEquationIndex, 0, 1);
  if (static_cast<int32_t>(groups.size()) < valuesPerNode) mdbReportMissingDatabase(kDbLayoutGroupCodes, 0, 1);
  for (int32_t v = 0; v < valuesPerNode; ++v) {
    layout.valueEquation[v] = equations[static_cast<std::size_t>(v)];
    layout.valueGroup[v] = groups[static_cast<std::size_t>(v)];
    // Group codes are stored negated; for each feature-switch code, only its first value is
    // recorded as the group start.
    const KeywordCode code = -groups[static_cast<std::size_t>(v)];
    if (code >= kFirstFeatureSwitch && code <= kLastFeatureSwitch &&
        layout.groupStartByCode[code - kFirstFeatureSwitch] < 0) {
      layout.groupStartByCode[code - kFirstFeatureSwitch] = v;
    }
  }
  // Equation k of a node: the variable whose value carries equation index k.
  int32_t count = 0;
  // Only the first value of each variable is read. equationCount is the highest equation index
  // plus one, so indices 0 and 2 give a count of 3.
  for (int32_t v = 0; v < valuesPerNode; v += layout.valuesPerVariable) {
    const int32_t k = layout.valueEquation[v];
    if (k >= 0 && k < 64) {
      layout.equationVariable[k] = v / layout.valuesPerVariable;
      count = std::max(count, k + 1);
    }
  }
  layout.equationCount = count;
  return layout;
}

void allocateElementMatrixStores() {
  const AnalysisLayout& a = analysisLayout();
  const ElementPassLayout L = currentElementPassLayout();
  const int32_t last = std::max(mdbLastIndex(kDbElement, nullptr, 0), mdbLastIndex(kDbSolverElement, nullptr, 0));
  // For example, 8 nodes and 3 equations give m = (8 + 1) * 3 = 27, and the stored triangle holds
  // 27 * 28 / 2 = 378 values.
  const int64_t m = static_cast<int64_t>(largestNodeCount() + 1) * L.equationCount;
  const int64_t width = m * (m + 1) / 2;
  if (width > INT32_MAX) {
    logMessage("Error! The element matrix size exceeds the store's limit.\n");
    fatalExit(1);
  }
  // Clamped to at least 1, so a layout with no equations still creates stores of width 1.
  const int32_t w = static_cast<int32_t>(std::max<int64_t>(width, 1));
  const int32_t version = 0;
  const auto create = [&](int32_t valueDatabase, int32_t indexDatabase) {
    fdbCreateDatabase(&valueDatabase, &version, &w);
    // The index records of the last pass leave their arrays to the next one when the record
    // width stays the same (mdbResetDatabase would free them).
    if (mdbRecordWidth(indexDatabase) == w && mdbHasVersions(indexDatabase, 1) == 0 && mdbHasVersions(indexDatabase, 2) == 0) {
      mdbRecycleDatabase(indexDatabase, version);
    } else {
      mdbResetDatabase(indexDatabase, w);
    }
    // Records up to the highest index of either element store are reserved before the loop runs.
    if (last >= 0) {
      fdbReserveRecord(valueDatabase, last, version, kGrowMinimum, 0, 0);
      mdbReserve(indexDatabase, last, version, kGrowMinimum, 0, 0);
    }
  };
  // Only the matrices this analysis requests get stores; the geometric and mass matrices share the
  // second store.
  if (a.stiffnessMatrixFlag != 0) create(kStiffnessValueDatabase, kDbStiffnessMatrixIndex);
  if (a.geometricMatrixMode != 0 || a.massMatrixFlag != 0) create(kSecondMatrixValueDatabase, kDbSecondMatrixIndex);
}

namespace {

// Lets the elements' own sums, their rooms and the nodes' entry lists go.
void releaseElementRooms(ElementPassAccumulators& acc) {
  // assign(0, ...) empties these arrays but keeps their capacity, whereas the swap below hands
  // elementRoomStart's memory back.
  acc.elementNodes.assign(0, 0);
  acc.elementValues.assign(0, 0.0);
  acc.elementNodeCount.assign(0, 0);
  acc.nodeEntryStart.assign(0, 0);
  acc.nodeEntries.assign(0, 0);
  acc.nodeEntriesValid = false;
  std::vector<int64_t>().swap(acc.elementRoomStart);
  acc.valuesPerRoom = 0;
  acc.perElementOn = false;
  acc.nodes = 0;
}

}  // namespace

void releaseElementPassAccumulators() {
  KeptAccumulators& kept = keptAccumulators();
  kept.acc.diagonalSums.assign(0, 0.0);
  kept.acc.residualSums.assign(0, 0.0);
  kept.acc.counts.assign(0, 0);
  kept.acc.recoverySums.assign(0, 0.0);
  kept.workers.clear();
  releaseElementRooms(kept.acc);
  kept.acc.slots = 0;
  releaseElementRooms(kept.dravo);
  // Resetting the shape markers to -1 means the next pass will not find a matching kept shape.
  kept.variables = -1;
  kept.values = -1;
  std::vector<uint8_t>().swap(kept.dirty);
  std::vector<uint8_t>().swap(kept.warm);
  kept.aloneMicroseconds = 0.0;
}

int64_t elementPassAccumulatorBytes() {
  const ElementPassAccumulators& acc = keptAccumulators().acc;
  const ElementPassAccumulators& dravo = keptAccumulators().dravo;
  // The total is built from element counts (size), not capacities, and covers both the mesh
  // accumulators and the Dravo ones.
  return static_cast<int64_t>(dravo.elementValues.size() * sizeof(double) +
                              (dravo.elementNodes.size() + dravo.elementNodeCount.size()) * sizeof(int32_t) +
                              (dravo.nodeEntryStart.size() + dravo.nodeEntries.size()) * sizeof(int64_t)) +
         static_cast<int64_t>((acc.diagonalSums.size() + acc.residualSums.size() + acc.recoverySums.size() +
                               acc.elementValues.size()) * sizeof(double) +
                              (acc.counts.size() + acc.elementNodes.size() + acc.elementNodeCount.size()) * sizeof(int32_t) +
                              (acc.nodeEntryStart.size() + acc.nodeEntries.size()) * sizeof(int64_t));
}

void freeElementMatrixStores() {
  const AnalysisLayout& a = analysisLayout();
  // The index records go, their arrays stay for the next pass's matrices (of the same elements,
  // mostly of the same lengths): a pass then makes no allocation per element. The frames of the
  // values are cleared on the run's worker pool as they are released.
  if (a.stiffnessMatrixFlag != 0) {
    // The same request flags as in allocateElementMatrixStores decide what is cleared, so only
    // stores created there are touched.
    fdbClearDatabase(kStiffnessValueDatabase, 0);
    mdbRecycleDatabase(kDbStiffnessMatrixIndex, 0);
  }
  if (a.geometricMatrixMode != 0 || a.massMatrixFlag != 0) {
    fdbClearDatabase(kSecondMatrixValueDatabase, 0);
    mdbRecycleDatabase(kDbSecondMatrixIndex, 0);
  }
}

}  // namespace vorbix
