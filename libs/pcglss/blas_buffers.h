#pragma once
// The BLAS's work buffers under an address-space limit. The BLAS (OpenBLAS) takes a work buffer
// of 128 MiB and a page for every thread that calls it at the same time, keeps it for later calls
// (of any thread) and, refused one by the system, tries again for ever: a factorisation whose
// threads need a buffer more than the room left gives would never end. Where the process's
// address space is limited (ulimit -v), and there only, the buffers are therefore made before the
// factorisation, while the room is there, and the factorisation runs on no more threads than
// there are buffers: it never asks the BLAS for one.

#include <functional>

#include "libs/pcglss/problem.h"

namespace pcglss {

// Bytes of one buffer.
inline constexpr double kBlasBufferBytes = 134221824.0;
// The address space the factorisation's other first steps may take beside its factor and the
// buffers (its threads' workspaces), kept free in the trial of threadsWithinAddressSpace.
inline constexpr double kFactorAddressSlackBytes = 16e6;

// Whether the process's address space is limited (RLIMIT_AS).
bool addressSpaceLimited();
// The buffers the BLAS holds for the calls of this library, as counted where they were made
// (makeBlasBuffers), and a count noted after a factorisation on `threads` (no more than it holds
// under an address-space limit, where the threads are chosen from it).
int blasBuffersHeld();
void noteBlasBuffersHeld(int threads);
// The address space the BLAS buffers of a factorisation on `threads` threads take beyond those
// held: 0 where the address space is not limited.
double blasBufferBytesFor(int threads);
// Whether `bytes` of address space can be had now (a trial mapping, given back at once).
bool addressSpaceFree(double bytes);

// Threads of LL' (at most `threads`) whose factorisation fits and never waits for a BLAS buffer.
// Without an address-space limit: `threads`. Under one: the threads are started and have their
// heaps first; then the factor (estimate(threads) bytes, beside the matrix's) must fit the call's
// memory limit and, with the BLAS work buffers its threads take beyond those held, the address
// space free now; then those buffers are made (by as many threads calling the BLAS at once) and
// the count returned is at most the buffers the BLAS then holds. Where even one thread does not
// fit, the call ends short of memory (status 6) with the need of one thread noted
// (memoryNeededByCall): the factor and the matrix, with the buffer where the address space fell
// short.
int threadsWithinAddressSpace(int threads, const std::function<double(int)>& estimate, double matrixBytes,
                              const MemoryBudget& budget);

}  // namespace pcglss
