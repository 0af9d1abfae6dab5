#pragma once
// Start and end of the record store around one test: a fresh store with its names and unit
// tables and the default buffer memory, and afterwards everything released, so that no record,
// page or scratch file leaks into the next test.

#include "core/run_state.h"
#include "core/store/buffer_memory.h"
#include "core/store/mdb.h"

namespace vorbix::test {

inline void startRecordStore() {
  resetRunState();
  setBufferMemoryConfig(BufferMemoryConfig{});
  mdbReset();
}

inline void stopRecordStore() {
  runState().regionFlag.store(0);
  runState().recordStoreClearPending = 1;
  mdbClearPending();
  releaseBufferMemory();
  setBufferMemoryConfig(BufferMemoryConfig{});
  resetRunState();
}

}  // namespace vorbix::test
