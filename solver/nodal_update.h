#pragma once
// The node-by-node work around the equation solution of a Newton iteration: the reset of the
// per-iteration work databases, the nodal pass before the element pass (node springs, masses
// and dampers; current coordinates), the nodal pass after the solution (nodally solved
// unknowns, value limits, time integration of displacements, rotations and rates), the initial
// nodal records of a run, and the record-deletion helpers.
//
// Threads: runNodalUpdate and the diagonal update run on the worker pool; each node's records
// are touched by the one worker that took the node. The others run on the analysis thread.

#include <cstdint>

namespace vorbix {

// Zeroes the nodal matrix block (259) and the residual work records (260), and database 214 in
// a dynamic stage.
void iterationReset(int32_t unused = 0);
// Writes zero records, values-per-node wide, into database 254: mode 0 for every node of
// database 1 without a version-0 record, mode 1 for every node in version 1.
void initialNodalValues(int32_t mode);
// The nodal pass before the element pass, on all worker threads.
void runNodalUpdate();
// The nodal pass after the equation solution, on all worker threads.
void runNodalDiagonalUpdate();

// Pool tasks of the two passes (one node at a time from the region's counter).
uint32_t nodalUpdateWorker(void* argument);
uint32_t nodalDiagonalUpdateWorker(void* argument);

}  // namespace vorbix
