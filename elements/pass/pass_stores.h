#pragma once
// The stores of the element passes of a run: the nodal accumulators and the worker scratch kept
// from pass to pass, the element state store, the element-matrix stores and the record tables
// fixed for the element loop.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "elements/worker/element_worker.h"

namespace vorbix {

// Frees the nodal accumulators the passes of a run keep; when the run ends (and before it starts).
void releaseElementPassAccumulators();
// Bytes of the nodal accumulators the passes keep (worker slots and element sums).
int64_t elementPassAccumulatorBytes();

// Before every pass: creates the stores the current matrix requests need. After the equation
// solution of the iteration (and when a step is abandoned): clears them.
void allocateElementMatrixStores();
void freeElementMatrixStores();

// What the element pass (element_pass.cpp) takes from here.

// The nodal accumulators of the passes of a run: allocated when their shape first appears (or
// changes) and kept, so that a pass neither allocates them nor zeroes them as a whole; each worker
// clears its own slot when it takes it. Released when the run ends.
struct KeptAccumulators {
  ElementPassAccumulators acc;
  // The Dravo elements' own nodal sums when their pass runs on two or more threads: the element
  // entries of acc's kind, made for elements 0 .. highestElement + lastNode (those of the mesh
  // elements without room), and their nodes' entry lists. After the join they are added onto
  // slot 0 node by node in element order, after the mesh elements' sums, as one thread adds them.
  ElementPassAccumulators dravo;
  int32_t variables = -1;
  int32_t values = -1;  // 0 without the extended values
  // The element workers' scratch, one per slot, kept from pass to pass: made (and its pages
  // first touched) once, not at every pass by every worker.
  std::vector<std::unique_ptr<ElementWorker>> workers;
  // Per slot: its worker has taken an element of a loop (its scratch and its thread are in use).
  std::vector<uint8_t> warm;
  // Microseconds the element loops of the run spent on the calling thread alone while the workers
  // they would have woken were fresh (elementLoopWakesFreshWorkers).
  double aloneMicroseconds = 0.0;
  // Per slot: it may hold sums of an earlier pass. A slot that a pass does not use is neither
  // cleared nor read, so on two or more workers slots 1 to T - 1 are never touched outside the
  // strain-enriched mode.
  std::vector<uint8_t> dirty;
};

KeptAccumulators& keptAccumulators();

// Clears nodes first .. first + count - 1 of slot t of the accumulators (counts and sums).
void clearSlotNodes(ElementPassAccumulators& acc, int32_t slot, std::size_t first, std::size_t count,
                    int32_t variablesPerNode, int32_t valuesPerNode);

// Clears the counts of slot t: its sums are then cleared node by node as they are first added
// to (ElementPassAccumulators::sumsClearedOnFirstAdd).
void clearSlotCounts(ElementPassAccumulators& acc, int32_t slot);

// Clears slot t of the accumulators (its counts and sums over all nodes).
void clearSlot(ElementPassAccumulators& acc, int32_t slot, int32_t variablesPerNode, int32_t valuesPerNode);

// The largest solver node count of the element records (and of the extended node lists).
int32_t largestNodeCount();

// Makes a version of the element state store when it holds no record yet, with room for the
// longest record of this mesh.
void prepareElementStateStore(int64_t longest);

// The tables of the records the element workers write, fixed for the element loop, so that the
// workers write their own records without the store's lock (mdbFixTables, fdbFixTables); let go
// when the loop ends, also when it unwinds.
class FixedPassTables {
 public:
  explicit FixedPassTables(int32_t highestElement) {
    for (const int32_t database : {kDbStiffnessMatrixIndex, kDbSecondMatrixIndex, kDbElementSummary}) {
      if (mdbFixTables(database, 0, highestElement)) records_.push_back(database);
    }
    for (const auto& [database, version] : {std::pair{kElementStateDatabase, 0}, std::pair{kElementStateDatabase, 1},
                                            std::pair{kStiffnessValueDatabase, 0}, std::pair{kSecondMatrixValueDatabase, 0}}) {
      if (fdbFixTables(database, version, highestElement)) paged_.emplace_back(database, version);
    }
  }
  ~FixedPassTables() {
    for (const int32_t database : records_) mdbReleaseTables(database, 0);
    for (const auto& [database, version] : paged_) fdbReleaseTables(database, version);
  }
  FixedPassTables(const FixedPassTables&) = delete;
  FixedPassTables& operator=(const FixedPassTables&) = delete;

 private:
  std::vector<int32_t> records_;
  std::vector<std::pair<int32_t, int32_t>> paged_;
};

// The element state records of the last pass that left memory while the solver ran come back
// before the loop, read on the workers side by side, instead of page by page under the store's
// lock by the first worker that needs one. As many as the memory holds with half its frames left
// for the pages the pass writes and the pages the workers keep; the first pages of each version
// first, as the elements need them.
void bringSavedStatePagesIn(int32_t threads);

}  // namespace vorbix
