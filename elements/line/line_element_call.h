#pragma once
// What the per-element procedure hands a two-node line element (line_elements.h): the element,
// its material, its nodes' coordinates and values, and the element arrays it adds into.

#include <cstdint>

#include "core/store/keyword_code.h"

namespace vorbix {

struct ElementPassLayout;
struct cmaterial;

// One line element of the pass, as the per-element procedure hands it over.
struct LineElementCall {
  int32_t element = 0;
  int32_t material = 0;
  const cmaterial* materialData = nullptr;
  const ElementPassLayout* layout = nullptr;
  const double* reference = nullptr;  // the two nodes' coordinates (database 1, version 0), dimension each
  const double* committed = nullptr;  // the two nodes' values (database 254, version 0), V each
  const double* current = nullptr;    // the same of version 1
  KeywordCode formulation = 0;        // the negated geometry formulation keyword
  bool continuum = false, thermal = false, flow = false, electric = false;
  double stepIncrement = 0.0;
  // Element arrays of order 2 U (zeroed by the caller); geometric and mass may be null.
  double* stiffness = nullptr;
  double* geometric = nullptr;
  double* mass = nullptr;
  double* residual = nullptr;
  double* diagonal = nullptr;
};

}  // namespace vorbix
