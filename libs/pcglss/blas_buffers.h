#pragma once
// The BLAS's work buffers under an address-space limit. The BLAS (OpenBLAS) maps a work buffer of
// 128 MiB and a page for every thread that calls it at the same time, keeps it for later calls and,
// refused one by the system, tries again for ever. Its pages are touched only in part: the buffers
// count where the process's address space is limited (ulimit -v), and there only, with the factor
// that the threads make.

#include <functional>

#include "libs/pcglss/problem.h"

namespace pcglss {

// Bytes of one buffer.
inline constexpr double kBlasBufferBytes = 134221824.0;
// The address space the factorisation's other first steps may take beside its factor and the
// buffers (its threads' heaps and workspaces), kept free in the trial of threadsWithinAddressSpace.
inline constexpr double kFactorAddressSlackBytes = 16e6;

// Whether the process's address space is limited (RLIMIT_AS).
bool addressSpaceLimited();
// The buffers the BLAS holds for the factorisations of this library so far (the most threads that
// have factorised at once), and the count noted after a factorisation on `threads`.
int blasBuffersHeld();
void noteBlasBuffersHeld(int threads);
// The address space the BLAS buffers of a factorisation on `threads` threads take beyond those
// held: 0 where the address space is not limited.
double blasBufferBytesFor(int threads);
// Whether `bytes` of address space can be had now (a trial mapping, given back at once).
bool addressSpaceFree(double bytes);

// Threads of LL' (at most `threads`) whose factorisation fits: its factor (estimate(threads) bytes,
// beside the matrix's) within the call's memory limit and, under the address-space limit, the
// factor with the BLAS work buffers its threads take beyond those the BLAS holds within the
// address space free now (the factor does not depend on the thread count). Where even one thread
// does not fit, the call ends short of memory (status 6) with the need of one thread noted
// (memoryNeededByCall): the factor and the matrix, with the buffer where the address space fell
// short.
int threadsWithinAddressSpace(int threads, const std::function<double(int)>& estimate, double matrixBytes,
                              const MemoryBudget& budget);

}  // namespace pcglss
