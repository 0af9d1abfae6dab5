#pragma once
// The tie set-up.

#include "constraints/ties/ties.h"

namespace vorbix {

// The tie records of the model's tie, constraint and overset sets.
void setupTieConstraints();

}  // namespace vorbix
