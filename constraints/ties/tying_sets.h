#pragma once
// Tying sets: every tie node of a tie or glue set is located in an element or face of another
// part and tied to that element's nodes with its shape-function values as weights.

#include "constraints/ties/ties.h"

namespace vorbix {

// The tie records of one tie set (its position among the model's boundary conditions).
void buildTyingSets(int32_t setIndex, const cboundary_condition& set);

// The moving-least-squares tying: every master node follows its twin, which carries the tied
// values.
void mlsTyingFunction();

}  // namespace vorbix
