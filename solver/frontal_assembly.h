#pragma once
// The matrix pass of the frontal solver (frontal_assembly.cpp): assembly and elimination of the
// system element by element in the order of the front plan.

#include <cstdint>

namespace vorbix {

// Assembles and eliminates K (in eigen solutions the shifted K + shift M), writing the pivot rows
// to ".t8" (and the mass rows to ".t9"); the SPOOLES kinds (kind: the solver kind of the
// solution) hand the rows of the complex system to the SPOOLES driver instead. badPivotCount:
// the free pivots at or below 1e-20. countOnly 1 is the Sturm check's pass: it writes nothing and
// only counts.
void assembleSystemMatrix(int32_t kind, double shift, int32_t* badPivotCount, int32_t countOnly = 0);

}  // namespace vorbix
