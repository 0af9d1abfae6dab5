#pragma once
// What the result writers read beside the analysis layout (analysisLayout()): the settings that
// subsystems above the writers keep. The writers ask for each one whenever they write a header
// or a step, so nothing is copied and nothing can go stale. The solver fills the table
// (installSolverHooks in solver/solver_hooks.h) and the run entry installs it before a run;
// until then every entry reads as off, none or empty.

#include <cstdint>

namespace vorbix {

struct ResultSources {
  // Arc-length control: its active flag and its load factor, the step time while it is active.
  int32_t (*arcLengthActive)() = [] { return int32_t{0}; };
  double (*arcLengthLoadFactor)() = [] { return 0.0; };
  // Nodes with a local nodal frame (0 when none).
  int32_t (*localFrameCount)() = [] { return int32_t{0}; };
  // Cylindrical output: on for the whole run when the model has a rotating frame.
  int32_t (*cylindricalOutput)() = [] { return int32_t{0}; };
  // Components of a vector along the radial, tangential and axial directions of the rotating
  // frame's axis at a point (vector, point, radial, tangential, axial); the outputs stay as
  // they are while the frame is inactive.
  void (*cylindricalDirections)(const double* vector, const double* point, double* radial, double* tangential,
                                double* axial) = [](const double*, const double*, double*, double*, double*) {};
  // Contact surfaces of the model.
  int32_t (*contactSurfaceCount)() = [] { return int32_t{0}; };
  // The names of the user history variables: `count` buffers of `capacity` bytes each, one
  // name into each (by default none: the buffers stay as they are).
  void (*historyVariableNames)(char** names, int32_t count, int32_t capacity) = [](char**, int32_t, int32_t) {};
};

// The entries of the process.
ResultSources& resultSources();

}  // namespace vorbix
