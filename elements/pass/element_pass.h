#pragma once
// The element pass of one Newton iteration: every element of the mesh through the per-element
// procedure on the worker threads, then the reduction of the workers' nodal sums into the
// nodal databases the solver reads:
//   kDbNodeDiagonal (version 0) diagonal sums, kDbNodeResidual (version 0) residual sums, kDbNodeContributionCount contribution counts
//   (only inside the pass), kDbNodeValues (version 1) recovered gradients when the extended values are on.
// Around it, the element-matrix stores (index kDbStiffnessMatrixIndex with paged kStiffnessValueDatabase, index
// kDbSecondMatrixIndex with paged kSecondMatrixValueDatabase) are made before the pass and cleared after the
// equation solution. Each element's summary (volumes, damping factors) goes to kDbElementSummary.
//
// The accumulators are per worker slot: slot t of a sum over N nodes starts at t N, so workers
// never share a slot and the reduction after the join needs no lock. On two or more threads the
// element loop keeps each element's nodal sums apart, and after the join the workers add them up
// node by node in element order (through a list of each node's element entries, kept while the
// elements' node lists stay as they are), each for a block of nodes of about the same work, so
// that the sums do not depend on the number of workers; a loop on one thread adds into slot 0 in
// element order, which gives the same sums (lastElementLoopSums). The element workers write their
// matrices, index records, state records and summaries into tables fixed for the loop, without
// the record-store lock.

#include <cstdint>

#include "core/store/fdb.h"
#include "elements/pass/pass_stores.h"
#include "elements/worker/pass_state.h"

namespace vorbix {

enum class StiffnessOrder : uint8_t;  // element_procedure.h

// Runs one element pass; returns its elapsed wall-clock milliseconds, which the caller adds to
// the run's element-phase timer.
int64_t ElementProc();
// The same pass with the stiffness of plain continuum elements formed in the given order (the
// pass above: in equation order wherever that applies).
int64_t ElementProc(StiffnessOrder order);

// Threads the element loop of a pass is run on: one per share of its estimated work, at most the
// workers, so that a small mesh does not wake more workers than its elements are worth. An
// element of n nodes with u equations each counts as kElementBaseWork + (n u)^2.
int32_t elementLoopThreads(int64_t elements, int32_t nodesPerElement, int32_t equationsPerNode, int32_t workers);
// The estimated work one thread of the element loop is woken for; a value of 0 or less restores
// the default (tests lower it to run every worker on a small mesh).
void setElementWorkPerThread(int64_t work);
// Whether the element loop, run so far on the calling thread alone because the workers it would
// wake have not yet taken an element in the run (their threads unstarted, their scratch untouched),
// wakes them for the rest: when the share of the loop's time they would take off, (aloneBefore +
// remaining) (1 - 1 / threads), passes what bringing them up costs (handOff). aloneBefore is the
// time the run's earlier loops spent alone for the same reason, remaining the measured pace times
// the elements left, all in microseconds. A run of many passes so brings its workers up once
// their start has paid for itself; a run of one small pass never starts them.
bool elementLoopWakesFreshWorkers(double aloneBefore, double remaining, int32_t threads, double handOff);
// The cost of bringing fresh workers up that the element loop weighs, in microseconds: 0 wakes them
// at once (tests that run every worker on a small mesh); a negative value restores the loop's own
// measure (8 ms, or four times what a first touch was seen to cost the calling thread, the larger).
void setFreshWorkerHandOff(double microseconds);

// How the element loop of the last pass made its nodal sums: added into the slots in element
// order (a loop on one thread, also one that stayed on the calling thread while the workers it
// would wake were fresh), kept per element and summed after the join (on two or more threads),
// or into slot 0 until the calling thread handed the rest of its lone start to the workers, and
// per element after. The sums are the same bit for bit whichever way.
enum class ElementLoopSums : uint8_t { InSlots, PerElement, InSlotUntilHandOff };
ElementLoopSums lastElementLoopSums();


}  // namespace vorbix
