#pragma once
// What the beam and the rod share inside the elements library: the three configurations of the
// two nodes and the conduction terms of the thermal and electric fields.

#include <cstdint>

#include "elements/line/line_element_terms.h"
#include "elements/line/line_element_call.h"

namespace vorbix {

// Reference X0 (database 1), committed Xc = X0 + committed displacements, new Xn = Xc + dt
// times the current velocities; three coordinates per node (z 0 in 2-D).
struct LineConfiguration {
  double reference[2][3] = {};
  double committed[2][3] = {};
  double next[2][3] = {};
};

// sameAsReference: Xc and Xn are replaced by X0 (the beam under the linear formulation).
LineConfiguration lineConfiguration(const LineElementCall& call, bool sameAsReference);

// Value c of the group starting at position start of node n's value vector.
inline double groupValue(const LineElementCall& call, const double* values, int32_t node, int32_t start, int32_t c) {
  const ElementPassLayout& L = *call.layout;
  return values[node * L.valuesPerNode + start + c * L.valuesPerVariable];
}

// The thermal and electric conduction of the element's fields along the line between the
// geometry points, with the section area.
void addLineFieldTerms(const LineElementCall& call, const LineElementRows& rows, double area,
                       const double (&geometry)[2][3]);

// Mean temperature of the two nodes in the values (0 without the temperature group).
double meanTemperature(const LineElementCall& call, const double* values);

}  // namespace vorbix
