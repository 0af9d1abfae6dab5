#include "libs/pcglss/blas_buffers.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "libs/pcglss/pcglss_abi.h"
#include "libs/pcglss/supernodal_cholesky.h"
#include "libs/pcglss/workers.h"

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t);
}

namespace pcglss {

namespace {

std::atomic<int> gBlasBuffersHeld{0};
// The most threads buffers were made for so far: a making that fell short of them (the threads
// never all called at once) is not tried again for as many.
std::atomic<int> gBuffersMadeFor{0};

// The order of the matrices the threads factorise to make their buffers (half a MB each, about a
// millisecond of work: long enough for the threads' calls to overlap), and the most calls a
// thread makes.
constexpr int kMakingOrder = 256;
constexpr int kMakingCalls = 200;

// Each thread's matrix to factorise and the copy it factorises, made on the thread itself.
struct MakingMatrices {
  std::vector<std::vector<double>> source;
  std::vector<std::vector<double>> work;

  void makeFor(size_t t) {
    constexpr auto n = static_cast<size_t>(kMakingOrder);
    std::vector<double>& a = source[t];
    a.assign(n * n, 0.0);
    for (size_t j = 0; j < n; ++j) {
      for (size_t i = j; i < n; ++i) a[j * n + i] = i == j ? 2.0 * static_cast<double>(n) : 1.0;
    }
    work[t].assign(n * n, 0.0);
  }
};

// The process's address space in use (bytes, /proc/self/statm read again through `fd`); -1 when
// it cannot be read.
double addressSpaceInUse(int fd) {
  char text[96];
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return -1.0;
  text[n] = '\0';
  char* end = nullptr;
  const double pages = std::strtod(text, &end);
  if (end == text) return -1.0;
  return pages * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// Starts the workers of a call on `threads` threads (each with its stack) and has every one make
// its heap and its matrix for makeBlasBuffers on its own, so that what the threads take comes
// before the trial of the address space. Returns the threads had: 1 when the workers cannot be
// started or their heaps made.
int settleThreads(int threads, MakingMatrices& matrices) {
  matrices.source.resize(static_cast<size_t>(std::max(threads, 1)));
  matrices.work.resize(matrices.source.size());
  if (threads > 1) {
    auto settle = [&](size_t t) { matrices.makeFor(t); };
    try {
      if (Workers::shared().run(static_cast<size_t>(threads), settle)) return threads;
    } catch (const std::bad_alloc&) {
    }
  }
  matrices.source.resize(1);
  matrices.work.resize(1);
  matrices.makeFor(0);
  return 1;
}

// Makes the BLAS buffers of `threads` threads calling it at once: the threads factorise their
// matrices over and over, all at the same time, until the address space taken since the start
// holds the buffers missing (or each made its most calls). The room for them was tried just
// before and nothing else of the call takes any meanwhile. Returns the threads the buffers the
// BLAS now holds serve (at least 1: the calling thread's call had one).
int makeBlasBuffers(int threads, MakingMatrices& matrices) {
  setOpenBlasThreads(1);
  const int held = gBlasBuffersHeld.load();
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  const double before = fd >= 0 ? addressSpaceInUse(fd) : -1.0;
  const auto made = [&] {
    const double now = before >= 0.0 ? addressSpaceInUse(fd) : -1.0;
    return now > before ? static_cast<int>((now - before) / kBlasBufferBytes) : 0;
  };
  std::atomic<bool> enough{false};
  auto call = [&](size_t t) {
    const int n = kMakingOrder;
    int info = 0;
    for (int k = 0; k < kMakingCalls && !enough.load(std::memory_order_relaxed); ++k) {
      std::copy(matrices.source[t].begin(), matrices.source[t].end(), matrices.work[t].begin());
      dpotrf_("L", &n, matrices.work[t].data(), &n, &info, 1);
      if (t == 0 && held + made() >= threads) enough.store(true);
    }
  };
  if (threads < 2 || !Workers::shared().run(static_cast<size_t>(threads), call)) {
    threads = 1;
    enough.store(held >= 1);
    call(0);
  }
  const int now = std::max(held + made(), 1);
  if (fd >= 0) ::close(fd);
  int seen = gBlasBuffersHeld.load();
  while (now > seen && !gBlasBuffersHeld.compare_exchange_weak(seen, now)) {
  }
  int tried = gBuffersMadeFor.load();
  while (threads > tried && !gBuffersMadeFor.compare_exchange_weak(tried, threads)) {
  }
  return std::min(threads, now);
}

}  // namespace

bool addressSpaceLimited() {
  rlimit limit{};
  return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

int blasBuffersHeld() { return gBlasBuffersHeld.load(); }

void noteBlasBuffersHeld(int threads) {
  // Under an address-space limit the count is the one made: a factorisation's threads need not
  // all have called the BLAS at once.
  if (addressSpaceLimited()) return;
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
  // The threads' stacks and heaps first: they are address space the trial must see taken.
  MakingMatrices matrices;
  threads = settleThreads(std::max(threads, 1), matrices);
  // The factor is memory, within the call's limit; the buffers are address space, mostly never
  // touched: they are tried with the factor in the address space free now, and made at once.
  for (int t = threads; t >= 1; --t) {
    if (estimate(t) + matrixBytes > budget.limitBytes()) continue;
    if (!addressSpaceFree(estimate(t) + blasBufferBytesFor(t) + kFactorAddressSlackBytes)) continue;
    if (t <= blasBuffersHeld()) return t;
    // A making that fell short for as many threads is not repeated: the threads the buffers serve.
    if (t <= gBuffersMadeFor.load()) return std::max(blasBuffersHeld(), 1);
    return makeBlasBuffers(t, matrices);
  }
  budget.require(estimate(1) + matrixBytes, "factorisation");
  memoryNeededByCall() = estimate(1) + blasBufferBytesFor(1) + kFactorAddressSlackBytes + matrixBytes;
  throw SolverError(PCGLSS_STATUS_NO_MEMORY, "no address space for the factorisation with its BLAS work buffer: " +
                                                 std::to_string(memoryNeededByCall() / 1e6) + " MB needed");
}

}  // namespace pcglss
