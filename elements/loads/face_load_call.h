#pragma once
// What one call of the face and edge loads shares between its sets and sides, and the small
// look-ups of the element's arrays they all use. Internal to elements/loads/.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis_data/element_queries.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"

namespace vorbix::side_loads {

// Everything one call shares between its sets and sides.
struct ElementLoadCall {
  int32_t element = 0;
  int32_t type = 0;
  int32_t nodeCount = 0;
  int32_t regularNodeCount = 0;
  const int32_t* nodes = nullptr;
  int32_t material = -1;
  const double* coordinates = nullptr;
  const double* nodalValues = nullptr;
  double* diagonal = nullptr;
  double* matrix = nullptr;
  double* loads = nullptr;
  double* secondLoads = nullptr;
  double thickness = 1.0;
  int32_t shell = 0;
  int32_t d = 3;
  int32_t U = 0;  // unknowns (variables) per node
  int32_t V = 0;  // values per node
  int32_t t = 1;  // values per unknown
  bool axisymmetric = false;
  bool leastSquares = false;
  std::vector<int32_t> markedFaces;  // least-squares faces treated in this call
};

// One set as the sides see it.
struct SetLoad {
  const cboundary_condition* set = nullptr;
  KeywordCode type = 0;
  double f = 1.0;
  bool arc = false;
  bool local = false;
  double magnet[3] = {};
};

// One side: element-local node indices and whether it is a line item of three dimensions.
struct Side {
  int32_t number = -1;
  int32_t count = 0;
  int32_t local[kMaxSideNodes] = {};
  bool line = false;     // an edge (2-D edges, shell edges, line items)
  bool line3D = false;   // a line item in three dimensions
  int32_t key = 0;       // identifies the side within the call (for the least-squares mark)
};

// The current value at value position p of element node a (0 outside the record).
inline double nodalValue(const ElementLoadCall& c, int32_t a, int32_t p) {
  if (p < 0 || p >= c.V) return 0.0;
  return c.nodalValues[static_cast<std::size_t>(a) * c.V + p];
}

// The unknown of value position p at element node a.
inline int32_t unknownIndex(const ElementLoadCall& c, int32_t a, int32_t p) { return a * c.U + p / c.t; }

// The value position of a nodal variable in the node layout, -1 when it has none.
inline int32_t layoutPosition(KeywordCode code) {
  const std::span<int32_t> keywords = mdbIntView(kDbLayoutResultCodes, 0, 0);
  for (std::size_t p = 0; p < keywords.size(); ++p) {
    if (keywords[p] == code) return static_cast<int32_t>(p);
  }
  return -1;
}

}  // namespace vorbix::side_loads
