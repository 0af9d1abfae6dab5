#pragma once
// The kernels of each field at an integration point, chosen from one table keyed by the field:
//   continuum  the field-equation terms (fieldPointKernel), then the continuum point
//   thermal    the field-equation terms: the heat equation
//   flow       the incompressible flow point, or under compressible flow the continuum point
//   electric   the field-equation terms, then the electric point (with its Joule heat when the
//              material has a thermal field)
//   magnetic   the magnetic field point
// The continuum point and the compressible flow need the point's strain operator and are left
// out without one. While the motion is held (a stage that solves its temperatures first, the
// motion held at its values) the continuum's kernels are left out too: the held motion's rows
// take no solution, and no term of them reaches the other fields' rows.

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

// Whether the passes leave out the continuum's kernels (the motion held; see above). Set by the
// solver around the passes of a held motion, read by every worker of those passes.
void setMotionKernelsLeftOut(bool leftOut);
bool motionKernelsLeftOut();

}  // namespace vorbix
