// The state of the ties of the run, and the twin-node count of the moving-least-squares tying.

#include "constraints/ties/tie_state.h"
#include "constraints/ties/ties.h"

namespace vorbix {

TieState& tieState() {
  static TieState state;
  return state;
}

int32_t mlsTyingNodeCount() { return tieState().mlsTwinCount; }

}  // namespace vorbix
