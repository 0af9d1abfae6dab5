#include "solver/solution_memory.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>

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

// The resident bytes of the process; none when the system does not tell.
std::optional<double> residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long long pages = 0, resident = 0;
  if (!(statm >> pages >> resident)) return std::nullopt;
  const long pageBytes = ::sysconf(_SC_PAGESIZE);
  if (pageBytes <= 0) return std::nullopt;
  return static_cast<double>(resident) * static_cast<double>(pageBytes);
}

}  // namespace

bool runMemoryWantedForSolution(double solverLimitMegabytes) {
  const std::optional<double> held = residentBytes();
  const double limitBytes = solverLimitMegabytes * 1e6;
  return !held || !(limitBytes > 0.0) || *held > kRunShareToRelease * limitBytes;
}

void releasePassBuffersForSolution() {
  if (elementPassAccumulatorBytes() <= kWorthReleasingBytes) return;
  releaseElementPassAccumulators();
  ::malloc_trim(0);
}

int32_t releaseStorePagesForSolution(bool stiffnessDead) {
  // Records that fit the memory the store starts with, or a small multiple, stay: a small run
  // writes no scratch file.
  if (fdbTotalUsedBytes() <= std::max(bufferMemoryConfig().defaultBytes, kWorthReleasingBytes)) return 0;
  const int64_t held = residentFrameBytes();
  if (stiffnessDead) fdbDiscardDatabase(kStiffnessValueDatabase, 0);
  const int32_t discarded = static_cast<int32_t>((held - residentFrameBytes()) / bufferPageBytes());
  return discarded + pageOutBufferFrames();
}

}  // namespace vorbix
