#pragma once
// Element-level work after a step, on the analysis thread, outside the element pass:
//   computeNodalErrorIndicator  turns the error and norm sums the element pass gathered at the
//                               `residual` variable of every node (databases 260 and 259) into
//                               the nodal `residual` result, a relative recovery-type indicator;
//   processElementFailure       deletes the elements whose material failure criteria
//                               (`mat_damage`) are met at the end of a step and rebuilds the
//                               mesh-dependent data.

#include <cstdint>

namespace vorbix {

// Does nothing unless the `residual` switch is on.
void computeNodalErrorIndicator();

// t: the time at the end of the step. changed: set to 0 when elements were deleted. Does
// nothing unless a strain, damage or void-ratio group is on and element failure is active.
void processElementFailure(double t, int32_t* changed);

}  // namespace vorbix
