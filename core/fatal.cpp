#include "core/fatal.h"

#include "core/message_sink.h"
#include "core/run_state.h"

namespace vorbix {

void fatalExit(int32_t code) {
  // The line logged last is the one that says why, for the run's report.
  markFailureLine();
  if (code == 999) throw ProcessError(kSolverErrorText);
  if (code == 91) logMessage(kDataFileErrorText);
  // Inside a region of two or more threads the region is marked failed; the throw then
  // unwinds the task (releasing its locks) to the task wrapper, which lowers the status.
  RunState& state = runState();
  if (state.regionFlag.load(std::memory_order_acquire) != 0) state.regionStatus.store(-99);
  throw ProcessError(kProcessErrorText);
}

void endRunForMissingCapability() {
  runState().capabilityMissing.store(1);
  fatalExit(0);
}

void endRunForFault() {
  runState().capabilityMissing.store(1);
  fatalExit(0);
}

}  // namespace vorbix
