#pragma once
// The state of the ties of the run.

#include "constraints/ties/ties.h"

namespace vorbix {

TieState& tieState();

// The twin-node count of the moving-least-squares tying.
int32_t mlsTyingNodeCount();

}  // namespace vorbix
