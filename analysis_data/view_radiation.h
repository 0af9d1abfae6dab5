#pragma once
// Surface-to-surface heat radiation between element faces (three-dimensional thermal runs).
//
// The collection turns the faces of the view-radiation sets (bc_view_radiation) into
// triangular facets, grouped into enclosures, and has the view-factor library compute each
// enclosure's exchange matrix, which it keeps in the job's ".rvf" file (or reuses that file when
// the model asks for it and it fits). Every Newton iteration the exchange reads the matrices
// back and adds the net radiation to the temperature unknowns of the facets' corner nodes.
//
// Facet record (database 237, index = facet number from 0; version 0 written by the
// collection, version 1 by the exchange), twelve doubles: element, face (plus the element's
// face count when the facet was turned over), corner count 3, the three corner nodes, the
// third corner again, set index, enclosure index, area, mean temperature, relaxed net power.
//
// The ".rvf" file holds, for each enclosure in order, its n rows as the library writes them
// (libs/kivovf64/view_factor_file.h) without header and area block. The library's own files
// ("tsvf001.*") live in a private directory made for the computation under the run's working
// directory and removed with it.
//
// Analysis thread only.

#include <cstdint>
#include <string>
#include <vector>

namespace vorbix {

// Resets the lists, builds the facets of all view-radiation sets and computes the matrices
// when there are facets.
void collectRadiationFacets();
// Records a face of an element as facets (one for a triangle, two for a quadrilateral).
void addRadiationFacet(int32_t element, int32_t face, int32_t setIndex, int32_t sideView);
// Records every (element, face) pair of record `list` of the face-list database (37).
void addRadiationFaceList(int32_t list, int32_t setIndex);
// Registers a node as a radiation vertex (database 250).
void markRadiationVertex(int32_t node);
// Writes the library's input of each enclosure, calls it and keeps the matrices in ".rvf".
void computeViewFactors();

}  // namespace vorbix
