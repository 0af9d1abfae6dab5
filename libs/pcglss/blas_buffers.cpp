#include "libs/pcglss/blas_buffers.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <limits>
#include <string>

#include "libs/pcglss/pcglss_abi.h"

namespace pcglss {

namespace {
std::atomic<int> gBlasBuffersHeld{0};
}  // namespace

bool addressSpaceLimited() {
  rlimit limit{};
  return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

int blasBuffersHeld() { return gBlasBuffersHeld.load(); }

void noteBlasBuffersHeld(int threads) {
  int held = gBlasBuffersHeld.load();
  while (threads > held && !gBlasBuffersHeld.compare_exchange_weak(held, threads)) {
  }
}

double blasBufferBytesFor(int threads) {
  if (!addressSpaceLimited()) return 0.0;
  return static_cast<double>(std::max(threads - blasBuffersHeld(), 0)) * kBlasBufferBytes;
}

bool addressSpaceFree(double bytes) {
  if (!(bytes > 0.0)) return true;
  if (bytes >= static_cast<double>(std::numeric_limits<std::size_t>::max() / 2)) return false;
  const auto length = static_cast<std::size_t>(bytes);
  void* trial = ::mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (trial == MAP_FAILED) return false;
  ::munmap(trial, length);
  return true;
}

int threadsWithinAddressSpace(int threads, const std::function<double(int)>& estimate, double matrixBytes,
                              const MemoryBudget& budget) {
  if (!addressSpaceLimited()) return threads;
  // The factor is memory, within the call's limit; the buffers are address space, mostly never
  // touched: they are tried with the factor in the address space free now.
  for (int t = std::max(threads, 1); t >= 1; --t) {
    if (estimate(t) + matrixBytes > budget.limitBytes()) continue;
    if (addressSpaceFree(estimate(t) + blasBufferBytesFor(t) + kFactorAddressSlackBytes)) return t;
  }
  budget.require(estimate(1) + matrixBytes, "factorisation");
  memoryNeededByCall() = estimate(1) + blasBufferBytesFor(1) + kFactorAddressSlackBytes + matrixBytes;
  throw SolverError(PCGLSS_STATUS_NO_MEMORY, "no address space for the factorisation with its BLAS work buffer: " +
                                                 std::to_string(memoryNeededByCall() / 1e6) + " MB needed");
}

}  // namespace pcglss
