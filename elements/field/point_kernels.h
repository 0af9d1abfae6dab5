#pragma once
// The kernels of each field at an integration point, chosen from one table keyed by the field:
//   continuum  the field-equation terms (fieldPointKernel), then the continuum point
//   thermal    the field-equation terms: the heat equation
//   flow       the incompressible flow point, or under compressible flow the continuum point
//   electric   the field-equation terms, then the electric point (with its Joule heat when the
//              material has a thermal field)
//   magnetic   the magnetic field point
// The continuum point and the compressible flow need the point's strain operator and are left
// out without one.

#include "core/store/keyword_code.h"
#include "elements/common/element_context.h"

namespace vorbix {

// What chooses among a field's kernels beside the context.
struct FieldKernelSetting {
  bool compressibleFlow = false;  // the run has the compressible flow
  bool thermalMaterial = false;   // the material has the thermal field
};

using FieldPointKernel = void (*)(const ElementPointContext& context, const FieldKernelSetting& setting);

// The kernels of field (kKwContinuumField to kKwMagneticField) at the context's point, weighted
// by its weight.
FieldPointKernel fieldPointKernels(KeywordCode field);

}  // namespace vorbix
