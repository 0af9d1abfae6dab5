#pragma once
// The view-radiation state of the run.

#include "analysis_data/view_radiation.h"

namespace vorbix {

// The state of the run.
ViewRadiationState& viewRadiationState();
// Everything back to its start, at the start of every run.
void resetViewRadiation();

// Bytes of one enclosure's rows in ".rvf" (row numbers and upper triangle of n facets).
int64_t radiationRowBytes(int32_t n);

}  // namespace vorbix
