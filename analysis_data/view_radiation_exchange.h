#pragma once
// The radiation exchange of an iteration between the facets of the view-radiation enclosures.

#include "analysis_data/view_radiation.h"

namespace vorbix {

// Adds the radiation of the current iteration to databases 260 and 259.
void applyRadiationExchange();
// Frees the enclosure lists after the stages.
void closeRadiationFiles();
// Mean temperature of the facet's corner nodes in a version of database 254.
double meanFacetTemperature(const double* facet, int32_t version);

}  // namespace vorbix
