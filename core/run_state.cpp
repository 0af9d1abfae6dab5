/*
 * Keeps the process's one run state as a static built on first use, and puts its fields back to
 * their start values between runs.
 */
#include "core/run_state.h"

namespace vorbix {

RunState& runState() {
  static RunState state;
  return state;
}

// RunState holds atomics, which cannot be copy-assigned, so the fields are reset one by one
// instead of assigning a fresh RunState.
void resetRunState() {
  RunState& s = runState();
  s.jobBasePath.clear();
  s.scratchBase.clear();
  s.workerThreadSetting = 0;
  s.regionFlag.store(0);
  s.regionStatus.store(0);
  s.capabilityMissing.store(0);
  s.userRuntimeOption = 0;
  s.solverIoMode = 0;
  s.dimension = 0;
  s.meshRead = 0;
  s.recordStoreClearPending = 0;
  s.modelThreadRequest = nullptr;
  s.modelElectricDielectric = nullptr;
}

}  // namespace vorbix
