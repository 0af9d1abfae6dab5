#pragma once
// What the run holds while a solver library factorises. The element pass leaves buffers behind
// that the next pass makes again (the nodal sums of its worker slots and of its elements), and
// the paged store keeps its pages in frames; none of them is read while the library factorises,
// and the factorisation is the run's largest demand for memory. These routines give them back.

#include <cstdint>

namespace vorbix {

// Whether the run holds more than an eighth of the memory the solver may use (its limit in
// megabytes; 0 or less: not known): only then do the element pass's buffers and the store's
// pages go back to the system while the library solves.
bool runMemoryWantedForSolution(double solverLimitMegabytes);

// Before the library call: the element pass's accumulators go (the next pass makes them anew),
// and the heap's free pages go back to the system; only when the accumulators take more than
// 64 MB (smaller ones stay for the next pass).
void releasePassBuffersForSolution();

// Once the library has read the element matrices (its last element call-back): the store's pages
// leave memory, so that the factorisation does not run beside them; they come back from the
// scratch file when the run next reads them. Only when the records take more than the memory the
// store starts with and more than 64 MB: a smaller store costs more to write and read back than
// its memory is worth. With stiffnessDead (no one reads the element stiffness matrices again
// before the next element pass makes them anew) their values are discarded (fdbDiscardDatabase):
// their pages are neither written nor kept. The other pages are written to the scratch file on a
// thread of its own, beside the factorisation, which needs no disk (the disk, not the processor,
// bounds the writing); awaitStorePagesForSolution waits for it. Returns whether the pages leave.
bool releaseStorePagesForSolution(bool stiffnessDead = false);
// Waits for the pages that releaseStorePagesForSolution writes (nothing when none are under way);
// what ended the writing ends the run here. Called before anything uses the paged store again
// after the release: the library's later call-backs and the end of its call.
void awaitStorePagesForSolution();

}  // namespace vorbix
