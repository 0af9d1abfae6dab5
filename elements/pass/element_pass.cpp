#include "elements/pass/element_pass.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/constraint_hooks.h"
#include "analysis_data/integration_rules.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/parallel/parallel_region.h"
#include "core/parallel/progress.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "elements/dravo/dravo_node_weights.h"
#include "elements/dravo/dravo_pass.h"
#include "elements/field/field_kernel.h"
#include "elements/field/magnet_layers.h"
#include "elements/line/line_elements.h"
#include "elements/pass/element_node_entries.h"
#include "elements/pass/element_procedure.h"
#include "elements/pass/pass_stores.h"
#include "elements/worker/packed_matrix.h"

namespace vorbix {

namespace {

// The work of adding one element entry into a node's sums against that of visiting a node, for
// the split of the nodes into blocks of about the same work.
constexpr int32_t kEntryWork = 8;
// Nodes a worker of the reduction is woken for (a node's sums from its element entries and its
// two records take about 0.3 microseconds): a smaller share costs more in waking the worker than
// it saves.
constexpr int64_t kReducedNodesPerThread = 512;
// The element loop's estimate of an element's work: a fixed part (its records, its kernel calls)
// and the square of its unknowns (its matrices). One thread is woken per kElementWorkPerThread,
// about a quarter of a millisecond of work: some 64 thermal or 13 structural hexa8 elements.
constexpr int64_t kElementBaseWork = 64;
constexpr int64_t kElementWorkPerThread = 8192;
int64_t elementWorkPerThread = kElementWorkPerThread;
// What the workers of the element loop that have not yet taken an element in the run cost before
// they add anything: their threads' start (one after another, before the calling thread takes its
// own share) and the first touch of their scratch and of the records they write (hundreds of fresh
// pages each). Measured on the real program (a tied modal run of 46 hexa8 elements, an 8-core
// virtual machine at a load of 5): on one thread the loop took 9-11 ms, on four fresh workers 9-12
// ms; the lone thread's first element took 2.2 ms against 0.06-0.2 ms for the next, each of three
// fresh workers' first 4-5 ms, and the last worker began 2-5 ms after the loop. Bringing three fresh
// workers up so cost about 8 ms of the loop's wall time, some four times the excess of the lone
// thread's slowest run over its median (a first touch of its own): on a busier machine the first
// touches and the starts take longer alike, so the loop weighs the larger of the two.
constexpr double kFreshWorkerHandOffMicroseconds = 8000.0;
constexpr double kFirstTouchesPerHandOff = 4.0;
// A fixed hand-off set by a test (0 wakes fresh workers at once), or -1: the measured rule above.
double freshWorkerHandOffMicroseconds = -1.0;
ElementLoopSums lastLoopSums = ElementLoopSums::InSlots;
// How many node numbers ahead the reduction asks for a node's records.
constexpr int32_t kRecordsAhead = 6;

// One element pass of ElementProc: the shape of its accumulators and of its worker slots, the loop
// over the elements on the workers, and the reduction of the slots' sums onto the nodes.
struct ElementPassRun {
  ElementPassRun(AnalysisLayout& runLayout, const ElementPassLayout& passLayout, int32_t workers, int32_t highestNode,
                 StiffnessOrder stiffnessOrder)
      : analysis(runLayout), layout(passLayout), workerCount(workers), lastNode(highestNode), order(stiffnessOrder) {}

  AnalysisLayout& analysis;
  const ElementPassLayout& layout;
  const int32_t workerCount;
  const int32_t lastNode;
  const StiffnessOrder order;
  const int32_t dimension = layout.dimension;
  const int32_t variablesPerNode = layout.variablesPerNode;
  const int32_t valuesPerNode = layout.valuesPerNode;
  const int32_t nodeCount = lastNode + 1;

  // 4. Accumulators, kept from the previous pass when their shape is the same. A slot is cleared
  // before it takes a contribution: by the worker that takes it, by the summation after the join
  // (slot 0 on two or more workers), else below.
  const bool recoveryOn = analysis.extendedValuesSwitch != 0;
  KeptAccumulators& kept = keptAccumulators();
  ElementPassAccumulators& acc = kept.acc;
  const int32_t recoveryValues = recoveryOn ? valuesPerNode : 0;
  const int32_t nodes = std::max(nodeCount, 0);

  // A loop on one thread adds into its slot in element order; on more, each element keeps its own
  // sums until the join, and only slot 0 takes them. The mode follows the threads that run the
  // loop, not the workers there are (runElementLoop): the sums are the same bit for bit either way,
  // and a loop on one thread has no use for the elements' own sums, their summation after the join
  // and the nodes' entry lists. Only slot 0 is used: the strain-enriched mode's Dravo elements add
  // into it after the mesh elements (runDravoElements).
  const bool dravoPass = analysis.strainEnrichedFlag != 0;
  bool perElementSums = workerCount > 1;
  const int32_t usedSlots = 1;
  // Set when a loop that began on the calling thread alone handed the rest to the workers: slot 0
  // holds the sums of the elements before the hand-off (added in element order, as on one
  // thread), and the elements after it kept their own; a node's sums go on from slot 0's.
  bool sumsBeforeHandOff = false;
  std::vector<uint8_t> slotCleared = std::vector<uint8_t>(static_cast<std::size_t>(workerCount), 0);
  // The element rooms of this pass's stretch (runElementLoop), against the kept stretch's.
  std::vector<int64_t> roomStart;

  // The threads the pass's loops may take beside the work of other processes (threadsBesideOtherWork),
  // looked at once as the element loop begins.
  int32_t besideOtherWork = 1;

  // Sizes of the worker scratch, and the highest element.
  int32_t maxNodes = 0;
  int32_t maxPoints = 0;
  int32_t highestElement = -1;

  void prepareAccumulators() {
    if (acc.slots != workerCount || acc.nodes != nodes || kept.variables != variablesPerNode ||
        kept.values != recoveryValues) {
      releaseElementPassAccumulators();
      const int64_t slotNodes = static_cast<int64_t>(workerCount) * nodes;
      if (slotNodes * std::max(variablesPerNode, valuesPerNode) > INT32_MAX) {
        logMessage("Error! The element pass accumulators exceed the memory limit.\n");
        fatalExit(1);
      }
      // Zero-filled blocks that no one has touched yet: the worker that clears a slot touches its
      // pages first, and a slot no pass uses is never touched.
      acc.diagonalSums.assign(static_cast<std::size_t>(slotNodes * variablesPerNode), 0.0);
      acc.residualSums.assign(static_cast<std::size_t>(slotNodes * variablesPerNode), 0.0);
      acc.counts.assign(static_cast<std::size_t>(slotNodes), 0);
      if (recoveryOn) acc.recoverySums.assign(static_cast<std::size_t>(slotNodes * valuesPerNode), 0.0);
      acc.slots = workerCount;
      acc.nodes = nodes;
      kept.variables = variablesPerNode;
      kept.values = recoveryValues;
      kept.dirty.assign(static_cast<std::size_t>(workerCount), 0);
    }
  }

  void prepareStateStore() {
    // Sizes of the worker scratch and of the element state store.
    maxNodes = std::max(largestNodeCount(), 1);
    // Elements of 16 nodes and more (quad16, shell16, hexa27, hexa64) may take rules of up to
    // 4 x 4 x 4 points; the others at most 28.
    maxPoints =
        std::max({27, analysis.elementSizeCode, maxNodes >= 16 ? kMaxIntegrationPoints : kOrdinaryIntegrationPoints});
    prepareElementStateStore(
        std::max<int64_t>(longestElementStateLength(maxPoints, valuesPerNode, maxNodes), kLongestBeamRecord));
  }

  // The loop's runs: consecutive elements that a worker takes at once, the last run's index and the
  // threads the loop takes (set as the loop begins).
  int32_t chunkElements = 1;
  int32_t lastChunk = 0;
  int32_t loopThreads = 1;

  // While the loop runs on the calling thread alone before it wakes fresh workers: the runs
  // taken and the time they took.
  struct AloneStart {
    bool on = false;
    bool handedOff = false;
    std::chrono::steady_clock::time_point start;
    double elapsed = 0.0;
    // Microseconds of each run taken.
    std::vector<double> runs;
    std::vector<double> sorted;
  };

  void runElementLoop() {
    // 6. The pass.
    highestElement = mdbLastIndex(kDbElement, nullptr, 0);
    if (lastNode < 0 || highestElement < 0) return;
    reserveWorkerRecords();
    // Workers take runs of consecutive elements: each writes and reads back its records in runs
    // of its own pages, and a run is handed out once. Small enough that every worker takes many
    // runs, so that the load stays even. A worker takes the runs of its own share of the mesh
    // first (HomeRanges), the same share in every pass.
    const int64_t elementCount = static_cast<int64_t>(highestElement) + 1;
    chunkElements =
        static_cast<int32_t>(std::clamp<int64_t>(elementCount / (static_cast<int64_t>(workerCount) * 64), 1, 32));
    lastChunk = static_cast<int32_t>((elementCount - 1) / chunkElements);
    beginProgress("ElementProc", lastChunk + 1);
    besideOtherWork = threadsBesideOtherWork(workerCount);
    loopThreads = std::min(elementLoopThreads(elementCount, maxNodes, layout.equationCount, workerCount), besideOtherWork);
    perElementSums = loopThreads > 1;
    if (perElementSums) prepareElementRooms();
    const FixedPassTables fixed(highestElement);
    prepareWorkerScratch();
    // The nodes' entry lists hold while no element's list changes in this loop; a loop that does
    // not end leaves them to be built again.
    const bool entriesWereValid = acc.nodeEntriesValid;
    acc.nodeEntriesValid = false;
    acc.compareElementLists = entriesWereValid;
    HomeRanges homes(lastChunk + 1, workerCount);
    AloneStart alone;
    const auto worker = [&](void*) -> uint32_t { return takeElementRuns(homes, alone); };
    runLoopRegions(worker, alone);
    lastLoopSums = !perElementSums    ? ElementLoopSums::InSlots
                   : sumsBeforeHandOff ? ElementLoopSums::InSlotUntilHandOff
                                       : ElementLoopSums::PerElement;
    if (perElementSums) {
      bool changed = !entriesWereValid;
      for (const std::unique_ptr<ElementWorker>& scratch : kept.workers) changed = changed || scratch->elementListsChanged;
      if (changed) {
        buildNodeEntries(acc, highestElement, variablesPerNode, recoveryValues);
      } else {
        acc.nodeEntriesValid = true;
      }
    }
  }

  // Tables of the records the workers write are grown beforehand, so that a worker only ever
  // touches the entries of its own element (or takes the store's lock to make a record).
  void reserveWorkerRecords() {
    for (const int32_t version : {0, 1}) {
      fdbReserveRecord(kElementStateDatabase, highestElement, version, kGrowMinimum, 0, 0);
    }
    mdbReserve(kDbElementSummary, highestElement, 0, kGrowMinimum, 0, 0);
    if (analysis.dynamicSwitch == -kKwOn) mdbReserve(kDbNodeLumpedInertia, lastNode, 0, kGrowMinimum, 0, 0);
    // Before the progress range begins: a region ends the range that runs.
    bringSavedStatePagesIn(workerCount);
  }

  // Each element's stretch has room for its own nodes (those of its extended node list when it
  // has one); made for the pass's shape and kept, so that a pass neither allocates it nor clears
  // it. Rooms of the largest element's size would leave most of each element's pages unused (a
  // tetra4 beside the 15-node Dravo elements, a hexa8 beside a tie of 21 nodes), and every such
  // page is first touched at the first pass.
  void prepareElementRooms() {
    const auto elements = static_cast<std::size_t>(highestElement) + 1;
    const auto valuesPerRoom = 2 * static_cast<std::size_t>(variablesPerNode) + static_cast<std::size_t>(recoveryValues);
    std::vector<int64_t>& rooms = roomStart;
    rooms.assign(elements + 1, 0);
    for (std::size_t e = 0; e < elements; ++e) {
      const auto index = static_cast<int32_t>(e);
      int32_t room = std::max({mdbRecordLength(kDbSolverElement, index, 0) - 1,
                               mdbRecordLength(kDbElementExtendedNodes, index, 1) - 1, 0});
      // An element without the records the room is read from takes the largest room.
      if (room == 0 && mdbHasRecord(kDbElement, index, 0) != 0) room = maxNodes;
      rooms[e + 1] = rooms[e] + std::min(room, maxNodes);
    }
    if (acc.elementNodeCount.size() != elements || acc.valuesPerRoom != valuesPerRoom || acc.elementRoomStart != rooms) {
      const auto total = static_cast<std::size_t>(rooms.back());
      acc.elementNodes.assign(2 * total, 0);
      acc.elementValues.assign(total * valuesPerRoom, 0.0);
      acc.elementNodeCount.assign(elements, 0);
      acc.elementRoomStart.swap(rooms);
      acc.valuesPerRoom = valuesPerRoom;
      acc.nodeEntriesValid = false;
    }
  }

  void prepareWorkerScratch() {
    kept.workers.resize(static_cast<std::size_t>(workerCount));
    kept.warm.resize(static_cast<std::size_t>(workerCount), 0);
    for (std::unique_ptr<ElementWorker>& scratch : kept.workers) {
      if (!scratch) scratch = std::make_unique<ElementWorker>();
      scratch->elementListsChanged = false;
    }
  }

  // After the 5th, 9th, 17th ... run the loop takes alone: whether the rest of the loop, at the
  // median pace of the runs after the first, is worth waking the workers for. The first runs
  // meet the thread's fresh scratch and the first element of a kind fresh pages of its own (a
  // tied element's matrices cleared whole): the median passes over them, and the slowest run's
  // excess over it measures what a first touch costs here and now.
  bool handOffDue(AloneStart& alone) {
    const double before = alone.elapsed;
    alone.elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - alone.start).count();
    alone.runs.push_back(alone.elapsed - before);
    const auto taken = static_cast<int32_t>(alone.runs.size());
    const int32_t left = lastChunk + 1 - taken;
    const int32_t after = taken - 1;
    if (after < 4 || left <= 0 || (after & (after - 1)) != 0) return false;
    alone.sorted.assign(alone.runs.begin() + 1, alone.runs.end());
    const auto middle = alone.sorted.begin() + static_cast<std::ptrdiff_t>(alone.sorted.size() / 2);
    std::nth_element(alone.sorted.begin(), middle, alone.sorted.end());
    const double pace = *middle;
    double handOff = freshWorkerHandOffMicroseconds;
    if (handOff < 0.0) {
      const double slowest = *std::max_element(alone.runs.begin(), alone.runs.end());
      handOff = std::max(kFreshWorkerHandOffMicroseconds, kFirstTouchesPerHandOff * (slowest - pace));
    }
    alone.handedOff = elementLoopWakesFreshWorkers(kept.aloneMicroseconds, pace * left, loopThreads, handOff);
    return alone.handedOff;
  }

  // A worker of the loop: its slot, then the runs it takes until none is left (or, on the calling
  // thread's lone start, until it hands the rest to the workers).
  uint32_t takeElementRuns(HomeRanges& homes, AloneStart& alone) {
    const FdbWorkerPages pages;
    int32_t slot = 0;
    nextLockedCounter(&slot);
    if (slot < 0 || slot >= workerCount) fatalExit(99);
    ElementWorker& scratch = *kept.workers[static_cast<std::size_t>(slot)];
    scratch.accumulators = &acc;
    scratch.prepare(layout, maxNodes, maxPoints);
    // A loop region that adds into the slots (on one thread, or the calling thread's lone start)
    // clears the worker's slot as it first takes it: its counts alone, or whole in the
    // strain-enriched mode, whose Dravo elements go on from every node's sums.
    const bool keepsOwnSums = acc.perElementOn;
    if (!keepsOwnSums && slotCleared[static_cast<std::size_t>(slot)] == 0) {
      if (!dravoPass) {
        clearSlotCounts(acc, slot);
      } else {
        clearSlot(acc, slot, variablesPerNode, recoveryValues);
      }
      slotCleared[static_cast<std::size_t>(slot)] = 1;
    }
    int32_t chunk = 0;
    bool took = false;
    while ((chunk = homes.next()) <= lastChunk) {
      took = true;
      // The region's shared index is taken only to step the progress bar once per run.
      int32_t ignored = 0;
      nextParallelIndex(&ignored);
      const int32_t first = chunk * chunkElements;
      const int32_t last = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(first) + chunkElements - 1, highestElement));
      for (int32_t e = first; e <= last; ++e) takeElement(e, slot, scratch, keepsOwnSums);
      if (alone.on && handOffDue(alone)) break;
    }
    if (took) kept.warm[static_cast<std::size_t>(slot)] = 1;
    return 0;
  }

  void takeElement(int32_t e, int32_t slot, ElementWorker& scratch, bool keepsOwnSums) {
    if (!keepsOwnSums) {
      // Before a hand-off the element's sums go into slot 0 and its entry holds none.
      if (perElementSums) {
        int32_t& summed = acc.elementNodeCount[static_cast<std::size_t>(e)];
        if (acc.compareElementLists && summed != 0) scratch.elementListsChanged = true;
        summed = 0;
      }
      if (mdbHasRecord(kDbElement, e, 0) != 0) elementProcedure(e, slot, lastNode, scratch, order);
      return;
    }
    int32_t& summed = acc.elementNodeCount[static_cast<std::size_t>(e)];
    const int32_t before = acc.compareElementLists ? summed : 0;
    summed = 0;
    if (mdbHasRecord(kDbElement, e, 0) != 0) elementProcedure(e, slot, lastNode, scratch, order);
    if (acc.compareElementLists && summed != before) scratch.elementListsChanged = true;
  }

  // The workers the loop does not wake keep their slots out of it: the slots in use that no
  // worker cleared are cleared after the join (clearUnusedSlots), and on two or more workers
  // each element's sums are its own, so that the sums do not depend on the loop's threads.
  // Workers that have not yet taken an element in the run are woken only once the work they
  // would share pays for their start: the calling thread takes the loop's runs alone first and
  // hands the rest to the workers when its own pace says so. Alone, it adds into slot 0 in
  // element order, as on one thread (its runs are the first of the loop, in order); after a
  // hand-off each element keeps its own sums, which go on from slot 0's after the join, so the
  // results are the same whoever took which element. A loop that never hands off is a loop on
  // one thread.
  void runLoopRegions(const ParallelTask& worker, AloneStart& alone) {
    bool freshWorkers = false;
    for (int32_t s = 1; s < loopThreads; ++s) freshWorkers = freshWorkers || kept.warm[static_cast<std::size_t>(s)] == 0;
    alone.on = perElementSums && freshWorkers && freshWorkerHandOffMicroseconds != 0.0;
    KeptLumpedInertia lumpedInertia(kept.workers);
    try {
      if (alone.on) {
        acc.perElementOn = false;
        acc.sumsClearedOnFirstAdd = !dravoPass;
        alone.start = std::chrono::steady_clock::now();
        runParallel(worker, 1, 0, kLastParallelIndex, lastChunk);
        alone.on = false;
        acc.sumsClearedOnFirstAdd = false;
        if (alone.handedOff) {
          sumsBeforeHandOff = true;
          acc.perElementOn = true;
          beginProgress("ElementProc", lastChunk + 1 - static_cast<int32_t>(alone.runs.size()));
          runParallel(worker, loopThreads, 0, kLastParallelIndex, lastChunk);
        } else {
          kept.aloneMicroseconds += alone.elapsed;
          perElementSums = false;
        }
      } else {
        acc.perElementOn = perElementSums;
        // On one thread outside the strain-enriched mode only the loop adds into the slot: it
        // clears the counts, and each node's sums as they are first added to.
        acc.sumsClearedOnFirstAdd = !perElementSums && !dravoPass;
        runParallel(worker, loopThreads, 0, kLastParallelIndex, lastChunk);
      }
      lumpedInertia.add();
    } catch (...) {
      acc.perElementOn = false;
      acc.sumsClearedOnFirstAdd = false;
      throw;
    }
    acc.perElementOn = false;
    acc.sumsClearedOnFirstAdd = false;
  }

  void clearUnusedSlots() {
    // Slots in use that no worker cleared (a region runs fewer threads than slots from 12 threads
    // on, and no region runs without nodes or elements) may still hold an earlier pass.
    for (int32_t t = 0; t < usedSlots; ++t) {
      const bool madeBySummation = t == 0 && perElementSums && lastNode >= 0 && highestElement >= 0;
      if (slotCleared[static_cast<std::size_t>(t)] == 0 && !madeBySummation && kept.dirty[static_cast<std::size_t>(t)] != 0) {
        clearSlot(acc, t, variablesPerNode, recoveryValues);
      }
    }
    for (int32_t t = 0; t < usedSlots; ++t) kept.dirty[static_cast<std::size_t>(t)] = 1;
  }

  // The Dravo elements' entries (kept.dravo) for this pass's elements and shape: a room per Dravo
  // element for its own summed nodes, none for the mesh elements. Kept while the shape holds.
  void prepareDravoRooms() {
    ElementPassAccumulators& own = kept.dravo;
    const auto elements = static_cast<std::size_t>(highestElement) + static_cast<std::size_t>(lastNode) + 1;
    const auto valuesPerRoom = 2 * static_cast<std::size_t>(variablesPerNode) + static_cast<std::size_t>(recoveryValues);
    std::vector<int64_t>& rooms = roomStart;
    rooms.assign(elements + 1, 0);
    for (std::size_t e = static_cast<std::size_t>(highestElement) + 1; e < elements; ++e) {
      const auto index = static_cast<int32_t>(e);
      const int32_t room = std::max({mdbRecordLength(kDbSolverElement, index, 0) - 1,
                                     mdbRecordLength(kDbElementExtendedNodes, index, 1) - 1, 0});
      rooms[e + 1] = rooms[e] + std::min(room, maxNodes);
    }
    if (own.elementNodeCount.size() != elements || own.valuesPerRoom != valuesPerRoom || own.elementRoomStart != rooms ||
        own.nodes != nodes) {
      const auto total = static_cast<std::size_t>(rooms.back());
      own.elementNodes.assign(2 * total, 0);
      own.elementValues.assign(total * valuesPerRoom, 0.0);
      own.elementNodeCount.assign(elements, 0);
      own.elementRoomStart.swap(rooms);
      own.valuesPerRoom = valuesPerRoom;
      own.nodes = nodes;
      own.nodeEntriesValid = false;
    }
  }

  // Slot 0 takes, node by node on the workers in blocks of about the same work, the mesh elements'
  // own sums (meshEntries: going on from slot 0's sums from before a hand-off) and then the Dravo
  // elements' (dravoEntries: going on from what slot 0 holds), each in element order: the sums one
  // thread adds into slot 0.
  void sumEntriesIntoSlotZero(bool meshEntries, bool dravoEntries) {
    const ElementPassAccumulators& own = kept.dravo;
    const std::vector<int32_t> bounds = balancedNodeBlocks(dravoEntries ? own : acc, 8 * workerCount, kEntryWork);
    const auto blocks = static_cast<int32_t>(bounds.size()) - 1;
    const auto summation = [&](void*) -> uint32_t {
      int32_t worker = 0;
      nextLockedCounter(&worker);
      int32_t b = 0;
      while (nextParallelIndex(&b), b < blocks) {
        for (int32_t node = bounds[static_cast<std::size_t>(b)]; node < bounds[static_cast<std::size_t>(b) + 1]; ++node) {
          const auto at = static_cast<std::size_t>(node);
          const auto u = static_cast<std::size_t>(variablesPerNode);
          double* residual = acc.residualSums.data() + at * u;
          double* diagonal = acc.diagonalSums.data() + at * u;
          double* recovery = recoveryOn ? acc.recoverySums.data() + at * static_cast<std::size_t>(valuesPerNode) : nullptr;
          if (meshEntries) {
            const int32_t before = sumsBeforeHandOff ? acc.counts[at] : 0;
            acc.counts[at] = before + sumNodeEntries(acc, node, variablesPerNode, valuesPerNode, recoveryOn, residual,
                                                     diagonal, recovery, before > 0);
          }
          if (dravoEntries) {
            acc.counts[at] += sumNodeEntries(own, node, variablesPerNode, valuesPerNode, recoveryOn, residual, diagonal,
                                             recovery, true);
          }
        }
      }
      return 0;
    };
    // As many workers as the nodes pay for, as in the reduction: a small mesh's summation is
    // shorter than a wake-up, and a worker the machine is slow to schedule holds up its join.
    const int32_t threads =
        std::min(threadsForWork(static_cast<int64_t>(lastNode) + 1, kReducedNodesPerThread, besideOtherWork), blocks);
    runParallel(summation, threads, 0, kLastParallelIndex, blocks - 1);
  }

  // 7. The Dravo elements, once every summary record of the mesh elements is written. On one
  // thread they add into slot 0 after the mesh elements, node by node; on more, each keeps its own
  // sums, which slot 0 takes after the join in the same order, so that the sums are one thread's
  // to the bit whichever worker took which node. Nothing in the Dravo pass reads the sums.
  void runDravoElements() {
    if (lastNode < 0 || highestElement < 0 || !dravoPass) return;
    const int32_t dravoThreads = std::clamp(besideOtherWork, 1, std::max(workerCount, 1));
    const bool ownSums = dravoThreads > 1;
    ElementPassAccumulators& own = kept.dravo;
    // On one thread the Dravo elements add into slot 0, which first takes the mesh elements' sums.
    if (perElementSums && !ownSums) sumEntriesIntoSlotZero(true, false);
    if (ownSums) prepareDravoRooms();
    // The nodes' entry lists hold while no Dravo element's list changes in this pass.
    const bool entriesWereValid = own.nodeEntriesValid;
    own.nodeEntriesValid = false;
    own.compareElementLists = entriesWereValid;
    for (std::unique_ptr<ElementWorker>& scratch : kept.workers) {
      if (scratch) scratch->elementListsChanged = false;
    }
    int32_t slotsRun = 0;
    {
      // A Dravo element's records (index highestElement + node) are written only by the worker
      // that takes its node: their tables are fixed as for the element loop, so that the workers
      // write them without the store's lock (a pass of 500 nodes took the lock some 60,000 times
      // without them, a tenth of those times while another worker held it).
      const FixedPassTables fixed(highestElement + lastNode);
      own.perElementOn = ownSums;
      try {
        slotsRun = runDravoPass(layout, ownSums ? own : acc, workerCount, dravoThreads, lastNode, maxNodes, maxPoints,
                                kept.workers);
      } catch (...) {
        own.perElementOn = false;
        throw;
      }
      own.perElementOn = false;
    }
    // The Dravo pass has started the threads of its slots and used their scratch: the next
    // element loop need not start alone for their sake.
    for (int32_t s = 0; s < std::min(slotsRun, workerCount); ++s) kept.warm[static_cast<std::size_t>(s)] = 1;
    if (!ownSums) return;
    bool changed = !entriesWereValid;
    for (const std::unique_ptr<ElementWorker>& scratch : kept.workers) changed = changed || (scratch && scratch->elementListsChanged);
    if (changed) {
      buildNodeEntries(own, highestElement + lastNode, variablesPerNode, recoveryValues);
    } else {
      own.nodeEntriesValid = true;
    }
    sumEntriesIntoSlotZero(perElementSums, true);
  }

  // 9. Reduction: per node, the slots' sums onto the node's diagonal and residual records.
  int32_t residualVariable = -1;
  bool normOn = false;
  bool fromEntries = false;

  // The nodes first .. last; norm takes the largest residual norm among them.
  void reduceNodes(int32_t first, int32_t last, double& norm) {
    std::vector<double> saved(static_cast<std::size_t>(std::max(layout.equationCount, 1)));
    std::vector<double> recovered(static_cast<std::size_t>(std::max(valuesPerNode, 1)));
    const auto width = static_cast<std::size_t>(std::max(variablesPerNode, 0));
    std::vector<double> own(fromEntries ? 2 * width + static_cast<std::size_t>(std::max(valuesPerNode, 0)) + 1 : 0);
    // Slot 0's count of the node's sums from before a hand-off (sumsBeforeHandOff), else 0.
    const auto countBefore = [&](int32_t node) { return sumsBeforeHandOff ? acc.counts[static_cast<std::size_t>(node)] : 0; };
    const auto hasEntries = [&](int32_t node) {
      return acc.nodeEntryStart[static_cast<std::size_t>(node) + 1] != acc.nodeEntryStart[static_cast<std::size_t>(node)] ||
             countBefore(node) > 0;
    };
    for (int32_t node = first; node <= last; ++node) {
      if (fromEntries && !hasEntries(node)) continue;
      // The diagonal and residual records of a node a few places on (they lie apart in the
      // store) are asked for now, so that their transfers overlap with this node's sums.
      if (const int32_t ahead = node + kRecordsAhead; fromEntries && ahead <= last && hasEntries(ahead)) {
        for (const int32_t database : {kDbNodeDiagonal, kDbNodeResidual}) {
          const std::span<double> record = mdbRealView(database, ahead, 0);
          for (std::size_t k = 0; k < record.size(); k += 8) __builtin_prefetch(record.data() + k, 1);
        }
      }
      if (!fromEntries) {
        // A node that no slot counted takes nothing (most nodes of a mesh of several kinds).
        bool counted = false;
        for (int32_t t = 0; t < usedSlots && !counted; ++t) {
          counted = acc.counts[static_cast<std::size_t>(static_cast<int64_t>(t) * nodeCount + node)] > 0;
        }
        if (!counted) continue;
      }
      if (mdbHasRecord(kDbNode, node, 0) == 0) continue;
      int32_t c = 0;
      int32_t ownCount = 0;
      bool any = false;
      if (fromEntries) {
        const int32_t before = countBefore(node);
        if (before > 0) {
          const auto at = static_cast<std::size_t>(node);
          std::copy_n(acc.residualSums.data() + at * width, width, own.data());
          std::copy_n(acc.diagonalSums.data() + at * width, width, own.data() + width);
          if (recoveryOn) {
            const auto values = static_cast<std::size_t>(valuesPerNode);
            std::copy_n(acc.recoverySums.data() + at * values, values, own.data() + 2 * width);
          }
        }
        ownCount = before + sumNodeEntries(acc, node, variablesPerNode, valuesPerNode, recoveryOn, own.data(),
                                           own.data() + width, own.data() + 2 * width, before > 0);
        any = ownCount > 0;
      }
      for (int32_t t = 0; t < usedSlots && !any && !fromEntries; ++t) {
        any = acc.counts[static_cast<std::size_t>(static_cast<int64_t>(t) * nodeCount + node)] > 0;
      }
      if (!any) continue;
      const int32_t diagonalWidth = (dimension + 1) * variablesPerNode;
      double* D = mdbRealRecord(kDbNodeDiagonal, node, 0);
      if (D == nullptr || mdbRecordLength(kDbNodeDiagonal, node, 0) < diagonalWidth) {
        std::vector<double> zeros(static_cast<std::size_t>(diagonalWidth), 0.0);
        const std::span<double> old = mdbRealView(kDbNodeDiagonal, node, 0);
        std::copy(old.begin(), old.end(), zeros.begin());
        int32_t count = diagonalWidth;
        mdbAccessRecord(kDbNodeDiagonal, node, nullptr, zeros.data(), &count, 0, kAccessWrite);
        D = mdbRealRecord(kDbNodeDiagonal, node, 0);
      }
      double* R = mdbRealRecord(kDbNodeResidual, node, 0);
      if (R == nullptr || mdbRecordLength(kDbNodeResidual, node, 0) < variablesPerNode) {
        std::vector<double> zeros(static_cast<std::size_t>(std::max(variablesPerNode, 1)), 0.0);
        const std::span<double> old = mdbRealView(kDbNodeResidual, node, 0);
        std::copy_n(old.begin(), std::min<std::size_t>(old.size(), zeros.size()), zeros.begin());
        int32_t count = variablesPerNode;
        mdbAccessRecord(kDbNodeResidual, node, nullptr, zeros.data(), &count, 0, kAccessWrite);
        R = mdbRealRecord(kDbNodeResidual, node, 0);
      }
      if (recoveryOn) std::fill(recovered.begin(), recovered.end(), 0.0);
      for (int32_t k = 0; k < layout.equationCount; ++k) saved[static_cast<std::size_t>(k)] = D[layout.equationVariable[k]];
      const auto addSums = [&](int32_t count, const double* diagonal, const double* residual, const double* recovery) {
        c += count;
        for (int32_t k = 0; k < variablesPerNode; ++k) {
          D[k] += diagonal[k];
          R[k] += residual[k];
        }
        if (recoveryOn) {
          for (int32_t v = 0; v < valuesPerNode; ++v) recovered[static_cast<std::size_t>(v)] += recovery[v];
        }
      };
      if (fromEntries) {
        addSums(ownCount, own.data() + width, own.data(), own.data() + 2 * width);
      } else {
        for (int32_t t = 0; t < usedSlots; ++t) {
          const int64_t at = static_cast<int64_t>(t) * nodeCount + node;
          const int32_t count = acc.counts[static_cast<std::size_t>(at)];
          if (count <= 0) continue;
          addSums(count, acc.diagonalSums.data() + at * variablesPerNode,
                  acc.residualSums.data() + at * variablesPerNode,
                  recoveryOn ? acc.recoverySums.data() + at * valuesPerNode : nullptr);
        }
      }
      if (c > 0) {
        for (int32_t k = 0; k < layout.equationCount; ++k) {
          const int32_t u = layout.equationVariable[k];
          D[dimension * variablesPerNode + k] += D[u];
          D[u] = saved[static_cast<std::size_t>(k)];
        }
        if (recoveryOn) {
          double* values = mdbRealRecord(kDbNodeValues, node, 1);
          const int32_t length = mdbRecordLength(kDbNodeValues, node, 1);
          const int32_t t = layout.valuesPerVariable;
          for (int32_t u = 0; u < variablesPerNode && values; ++u) {
            for (int32_t j = 0; j < dimension; ++j) {
              const int32_t position = u * t + j + 1;
              if (j + 1 < t && position < length) values[position] = recovered[static_cast<std::size_t>(position)] / c;
            }
          }
        }
        if (normOn) norm = std::max(norm, D[residualVariable]);
      }
    }
  }

  void reduce() {
    // 8. Counts and the residual norm.
    if (analysis.switchOn(kGroupResidual) != 0) largestResidualNorm() = 0.0;
    residualVariable = layout.groupVariable(kGroupResidual);

    // 9. Reduction: per node, the slots' sums onto the node's diagonal and residual records. On two
    // or more workers, blocks of nodes on the workers: each node's records are its own, their
    // tables are grown and fixed beforehand, and the largest residual norm is the largest of the
    // blocks' (a maximum, whatever the order).
    normOn = residualVariable >= 0 && analysis.switchOn(kGroupResidual) != 0 && analysis.newtonIteration > 1;
    // On two or more workers outside the strain-enriched mode, a node's sums come straight from its
    // element entries (as slot 0 would hold them after a single worker), not from the slots.
    fromEntries = perElementSums && !dravoPass && acc.nodeEntriesValid && lastNode >= 0 && highestElement >= 0;
    if (workerCount > 1 && lastNode >= 0) {
      mdbReserve(kDbNodeDiagonal, lastNode, 0, kGrowMinimum, 0, 0);
      mdbReserve(kDbNodeResidual, lastNode, 0, kGrowMinimum, 0, 0);
      // The nodal diagonal and residual tables, fixed while the workers reduce the slots into them.
      const MdbFixedTables fixed({kDbNodeDiagonal, kDbNodeResidual}, lastNode);
      // Blocks of about the same work when the entries are listed, else of the same node count.
      std::vector<int32_t> bounds;
      if (fromEntries) {
        bounds = balancedNodeBlocks(acc, 8 * workerCount, kEntryWork);
      } else {
        const auto count = static_cast<int32_t>(std::min<int64_t>(workerCount, static_cast<int64_t>(lastNode) + 1));
        const int32_t blockNodes = static_cast<int32_t>((static_cast<int64_t>(lastNode) + count) / count);
        for (int64_t first = 0; first <= lastNode; first += blockNodes) bounds.push_back(static_cast<int32_t>(first));
        bounds.push_back(lastNode + 1);
      }
      const auto blocks = static_cast<int32_t>(bounds.size()) - 1;
      std::vector<double> norms(static_cast<std::size_t>(blocks), largestResidualNorm());
      // As many workers as the nodes pay for: a small mesh's reduction is shorter than a wake-up.
      const int32_t threads =
          std::min(threadsForWork(static_cast<int64_t>(lastNode) + 1, kReducedNodesPerThread, besideOtherWork), blocks);
      HomeRanges blockHomes(blocks, threads);
      const auto reduction = [&](void*) -> uint32_t {
        int32_t worker = 0;
        nextLockedCounter(&worker);
        int32_t b = 0;
        while ((b = blockHomes.next()) < blocks) {
          const auto at = static_cast<std::size_t>(b);
          reduceNodes(bounds[at], bounds[at + 1] - 1, norms[at]);
        }
        return 0;
      };
      runParallel(reduction, threads, 0, kLastParallelIndex, blocks - 1);
      for (const double norm : norms) largestResidualNorm() = std::max(largestResidualNorm(), norm);
    } else {
      reduceNodes(0, lastNode, largestResidualNorm());
    }
  }
};

}  // namespace

int32_t elementLoopThreads(int64_t elements, int32_t nodesPerElement, int32_t equationsPerNode, int32_t workers) {
  const int64_t unknowns = static_cast<int64_t>(std::max(nodesPerElement, 1)) * std::max(equationsPerNode, 1);
  const int64_t work = std::max<int64_t>(elements, 0) * (kElementBaseWork + unknowns * unknowns);
  return threadsForWork(work, elementWorkPerThread, workers);
}

void setElementWorkPerThread(int64_t work) { elementWorkPerThread = work > 0 ? work : kElementWorkPerThread; }

bool elementLoopWakesFreshWorkers(double aloneBefore, double remaining, int32_t threads, double handOff) {
  if (threads <= 1) return false;
  return (std::max(aloneBefore, 0.0) + std::max(remaining, 0.0)) * (1.0 - 1.0 / threads) > handOff;
}

ElementLoopSums lastElementLoopSums() { return lastLoopSums; }

void setFreshWorkerHandOff(double microseconds) { freshWorkerHandOffMicroseconds = microseconds >= 0.0 ? microseconds : -1.0; }

int64_t ElementProc() { return ElementProc(StiffnessOrder::EquationWhereItApplies); }

int64_t ElementProc(StiffnessOrder order) {
  // Whole milliseconds of the clock at both ends: their difference has no bias, where the
  // truncated length of each pass (a few milliseconds) would lose half a millisecond a pass.
  const int64_t start = steadyMilliseconds();
  AnalysisLayout& analysis = analysisLayout();
  const ElementPassLayout layout = currentElementPassLayout();
  const int32_t dimension = layout.dimension;
  const int32_t workerCount = std::clamp(runState().workerThreadSetting, 1, 256);
  const int32_t lastNode = mdbLastIndex(kDbNode, nullptr, 0);

  // 2. Blend weights of the strain-enriched mode.
  setCurrentDravoBlendCoefficients(DravoBlendCoefficients{});
  if (analysis.strainEnrichedFlag != 0) {
    setCurrentDravoBlendCoefficients(dravoBlendCoefficients(dimension, analysis.leastSquaresFlag != 0));
    // The nodal weights depend on the mesh only: made at the first pass of a run (the record
    // store starts every run empty) and kept.
    if (mdbLastIndex(kDbNodeDravoWeight, nullptr, 0) < 0) computeDravoNodeWeights();
  }

  // The magnets' magnetisation across the first layer of elements along their sides (the nodes
  // held by the model may change from step to step).
  buildMagnetLayers();

  // 3. Rigid bodies.
  if (analysis.rigidBodyCount != 0) constraintHooks().updateRigidBodyMotion();

  // 4. Accumulators.
  ElementPassRun pass(analysis, layout, workerCount, lastNode, order);
  pass.prepareAccumulators();

  // 5. Multigrid assembly.
  setupAmgSolver();

  pass.prepareStateStore();

  pass.runElementLoop();
  pass.clearUnusedSlots();
  // 7. The Dravo elements.
  pass.runDravoElements();

  // 8 and 9. Counts, the residual norm and the reduction.
  pass.reduce();

  mdbClearDatabase(kDbNodeContributionCount, 0);

  // 10. Rigid bodies.
  if (analysis.rigidBodyCount != 0) constraintHooks().assembleRigidBodies();

  // 11. Elapsed time.
  return steadyMilliseconds() - start;
}

}  // namespace vorbix
