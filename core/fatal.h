#pragma once
// The fatal-exit protocol: the solver's one way out of an error that the code meeting it
// cannot handle. fatalExit always throws ProcessError; inside a parallel region of two or
// more threads it first marks the region failed (status -99). The catchers are the run
// entry, the stage driver and the task wrapper of every parallel region.

#include <cstdint>
#include <stdexcept>

namespace vorbix {

// The thrown error; what() is the exact text the run reports.
class ProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kProcessErrorText = "Process error encounterred!\n";
inline constexpr const char* kSolverErrorText = "Solver error!";
inline constexpr const char* kErrorFoundText = "Error found!";
inline constexpr const char* kDataFileErrorText = "Data file creation/read/write error!";

// Codes in use: 91 data-file failure (logs kDataFileErrorText first), 999 solver error
// (throws "Solver error!"), anything else "Process error encounterred!\n".
[[noreturn]] void fatalExit(int32_t code);

// Marks the run as asking for what this build does not have, then fatalExit(0). A marked run is
// never taken for a failed iteration or step: its fatal exit reaches the run entry, so no step
// result is written for work that was not done. For a caller that has logged its own message.
[[noreturn]] void endRunForMissingCapability();
// A fault that no smaller step can mend (a singular system, a file that cannot be written): as
// for a missing capability, the fatal exit ends the run, not the iteration or the step. For a
// caller that has logged its own message.
[[noreturn]] void endRunForFault();

}  // namespace vorbix
