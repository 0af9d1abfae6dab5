/*
 * Holds the one ResultLayout and resets it by assigning defaults.
 */
#include "results/result_layout.h"

namespace vorbix {

ResultLayout& resultLayout() {
  static ResultLayout layout;
  return layout;
}

void resetResultLayout() { resultLayout() = ResultLayout{}; }

}  // namespace vorbix
