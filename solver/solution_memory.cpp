#include "solver/solution_memory.h"

#include <malloc.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "core/settings.h"
#include "core/store/buffer_memory.h"
#include "core/store/fdb.h"
#include "elements/pass/element_pass.h"

namespace vorbix {

namespace {

// Below this the memory is not worth giving back: the pass after the solution would make the
// accumulators again (and fault their pages in), the pages would be written to the scratch file
// and read back, which costs a small run more than the factorisation gains from the memory.
constexpr int64_t kWorthReleasingBytes = int64_t{64} << 20;

// What the run holds while the library solves, against the solver's memory limit. Below this share
// the element pass's buffers and the store's pages stay: writing them out, giving them back and
// faulting them in anew at the next pass costs far more time (tens of milliseconds at every Newton
// iteration of a small model, seconds on a large one where fresh pages are dear, as on virtual
// machines) than the factorisation gains from memory the run can spare.
constexpr double kRunShareToRelease = 0.125;

// The page-out of the store while the library factorises: the thread that writes the pages and
// what it threw, if anything.
struct StorePageOut {
  std::thread writer;
  std::exception_ptr failure;
  // A process that ends while the pages are written (its run ended from another thread) waits
  // for them rather than end with a thread still running.
  ~StorePageOut() {
    if (writer.joinable()) writer.join();
  }
};

StorePageOut& storePageOut() {
  static StorePageOut pageOut;
  return pageOut;
}

}  // namespace

bool runMemoryWantedForSolution(double solverLimitMegabytes) {
  // Read through a kept file: no open at every solution.
  const uint64_t held = residentBytes();
  const double limitBytes = solverLimitMegabytes * 1e6;
  return held == 0 || !(limitBytes > 0.0) || static_cast<double>(held) > kRunShareToRelease * limitBytes;
}

void releasePassBuffersForSolution() {
  if (elementPassAccumulatorBytes() <= kWorthReleasingBytes) return;
  releaseElementPassAccumulators();
  ::malloc_trim(0);
}

bool releaseStorePagesForSolution(bool stiffnessDead) {
  awaitStorePagesForSolution();
  // Records that fit the memory the store starts with, or a small multiple, stay: a small run
  // writes no scratch file.
  if (fdbTotalUsedBytes() <= std::max(bufferMemoryConfig().defaultBytes, kWorthReleasingBytes)) return false;
  if (stiffnessDead) fdbDiscardDatabase(kStiffnessValueDatabase, 0);
  if (residentFrameBytes() == 0) return true;
  // The file is made here, where its name is logged and a failure ends the run; the thread only
  // moves pages (a page that cannot be written stays where it is).
  openRuntimeDiskFile();
  StorePageOut& pageOut = storePageOut();
  pageOut.failure = nullptr;
  pageOut.writer = std::thread([&pageOut] {
    try {
      pageOutBufferFrames();
    } catch (...) {
      pageOut.failure = std::current_exception();
    }
  });
  return true;
}

void awaitStorePagesForSolution() {
  StorePageOut& pageOut = storePageOut();
  if (!pageOut.writer.joinable()) return;
  pageOut.writer.join();
  if (pageOut.failure) std::rethrow_exception(std::exchange(pageOut.failure, nullptr));
}

}  // namespace vorbix
