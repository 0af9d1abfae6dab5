#pragma once
// Binding a material point's record to the element call it is evaluated in.

#include "elements/common/element_context.h"
#include "elements/materials/material_point_state.h"

namespace vorbix {

// Points s at the records of the element call c (layout, material, element, material and point
// numbers, the point's coordinates, the volume sums, the old and current values and the old and
// new state records); the state's own values are left as they are.
__attribute__((always_inline)) inline void bindPointRecords(const ElementPointContext& c, const double* point,
                                                            MaterialPointState& s) {
  s.layout = c.layout;
  s.materialData = c.materialData;
  s.element = c.element;
  s.material = c.material;
  s.point = c.point;
  s.coordinates = point;
  s.volumeSums = c.volumeSums;
  s.oldValues = c.oldValues;
  s.currentValues = c.currentValues;
  s.oldRecord = c.oldRecord;
  s.newRecord = c.newRecord;
}

}  // namespace vorbix
