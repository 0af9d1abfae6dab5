/*
 * Holds the one function-local hook table, built on first call and shared process-wide.
 */
#include "analysis_data/constraint_hooks.h"

namespace vorbix {

ConstraintHooks& constraintHooks() {
  static ConstraintHooks hooks;
  return hooks;
}

}  // namespace vorbix
