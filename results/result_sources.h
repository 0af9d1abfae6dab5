#pragma once
// What the result writers read beside the analysis layout (analysisLayout()): the settings that
// subsystems above the writers keep. The writers ask for each one whenever they write a header
// or a step, so nothing is copied and nothing can go stale; an entry left null reads as 0 (off,
// none, empty names).
//
// The solver fills the entries when a run starts (connectResultSources); tests set their own.

#include <cstdint>

namespace vorbix {

struct ResultSources {
  // Arc-length control: its active flag and its load factor, the step time while it is active.
  int32_t (*arcLengthActive)() = nullptr;
  double (*arcLengthLoadFactor)() = nullptr;
  // Nodes with a local nodal frame (0 when none).
  int32_t (*localFrameCount)() = nullptr;
  // Cylindrical output: on for the whole run when the model has a rotating frame.
  int32_t (*cylindricalOutput)() = nullptr;
  // Components of a vector along the radial, tangential and axial directions of the rotating
  // frame's axis at a point (vector, point, radial, tangential, axial); the outputs stay as
  // they are while the frame is inactive.
  void (*cylindricalDirections)(const double* vector, const double* point, double* radial, double* tangential,
                                double* axial) = nullptr;
  // Contact surfaces of the model.
  int32_t (*contactSurfaceCount)() = nullptr;
  // The names of the user history variables: `count` buffers of `capacity` bytes each, one
  // name into each.
  void (*historyVariableNames)(char** names, int32_t count, int32_t capacity) = nullptr;
};

// The entries of the process.
ResultSources& resultSources();

}  // namespace vorbix
