#pragma once
// The view-radiation state of the run.

#include <cstdint>
#include <vector>

namespace vorbix {

// Lists of the current facets, from one collection to the close.
struct ViewRadiationState {
  int32_t facetCount = 0;
  int32_t vertexCount = 0;
  std::vector<int32_t> enclosureNumbers;  // distinct enclosure numbers, in order of appearance
  std::vector<int32_t> enclosureFacets;   // facet count of each
  int32_t largestEnclosure = 0;
  // The option bits of the last set taken (bit 3: reuse the ".rvf" file).
  int32_t lastOptionBits = 0;
  // Set when this run wrote the ".rvf" file: a later collection (after a mesh change) never
  // takes it for a matrix of an earlier run.
  bool matrixWrittenThisRun = false;
};

// The state of the run.
ViewRadiationState& viewRadiationState();
// Everything back to its start, at the start of every run.
void resetViewRadiation();

}  // namespace vorbix
