#pragma once
// The table of hooks through which the core reaches routines it cannot call itself: the
// data-file header of the analysis data, and the model's memory limit in the record store
// (which sits above the settings). Every field starts as a stand-in that reports "none" (no
// header, no model limit); the owner of a routine puts it in with its installer (installAnalysisDataHooks in
// analysis_data/analysis_context.h; the record store when it sets up its schema,
// mdbInitSchema).
//
// Threads: installed on the analysis thread; the memory limit is also read by other threads
// (the solver library preload), so that field is atomic.

#include <atomic>
#include <cstdint>
#include <ostream>

namespace vorbix {

struct CoreHooks {
  // Writes the data-file header that opens the .kmd file (the stand-in writes none).
  int32_t (*writeDataFileHeader)(std::ostream& out) = [](std::ostream&) { return int32_t{0}; };
  // Reads the model's memory limit in megabytes (database 164); false when the model sets none
  // (as the stand-in always does).
  std::atomic<bool (*)(double* megabytes)> readModelMemoryLimit{[](double*) { return false; }};
};

// The process-wide table.
CoreHooks& coreHooks();

}  // namespace vorbix
