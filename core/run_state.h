#pragma once
// Process-wide state of the current run that the core services read and write.
// The analysis layout of subsystem 3 owns the rest of the run's settings; the fields
// here are the ones the core needs without knowing about the analysis (Quillet links
// the core too), so the layout refers to this block instead of copying it.

#include <atomic>
#include <cstdint>
#include <string>

namespace vorbix {

struct RunState {
  // Job base path: the model path without its extension (wide text).
  std::wstring jobBasePath;
  // Scratch base: working directory + job name + start time, for the PCGLSS exchange files.
  std::string scratchBase;

  // Worker-thread setting (1 to 256), written by readRuntimeSettings.
  int32_t workerThreadSetting = 0;
  // 1 while a parallel region of two or more threads runs.
  std::atomic<int32_t> regionFlag{0};
  // Thread count of the running region, lowered by one per task that ended through an
  // exception, -99 (or below) once a fatal exit marked the region failed; 0 between regions.
  std::atomic<int32_t> regionStatus{0};
  // 1 once the run met a capability that this build does not have, or a fault that ends it
  // (endRunForMissingCapability, endRunForFault): its fatal exit ends the run, not an iteration.
  std::atomic<int32_t> capabilityMissing{0};

  // Value of KIVO_OPTION (0 when unset) and the solver I/O mode from KIVO_IOMODE.
  int32_t userRuntimeOption = 0;
  int32_t solverIoMode = 0;

  // Spatial dimension (1 to 3) and the flag set once the mesh file has been read.
  int32_t dimension = 0;
  int32_t meshRead = 0;

  // Set by the record store's schema set-up and cleared when the store is emptied
  // (the flag mdbClearFlag returns); the worker pool is made only while it is set.
  int32_t recordStoreClearPending = 0;

  // The model's thread request (csystem's opt_multithread), read and written back by
  // readRuntimeSettings. Null when there is no model or no system block. Set by the run entry.
  int32_t* modelThreadRequest = nullptr;
  // The model's csystem opt_electric_dielectric, read by the unit conversion. Null when there is
  // no model or no system block (taken as not above 0).
  const int32_t* modelElectricDielectric = nullptr;
};

// The one run state of the process.
RunState& runState();

// Puts every field back to its start value (a run's analysis context calls it).
void resetRunState();

}  // namespace vorbix
