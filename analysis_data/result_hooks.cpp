/*
 * Provides the single process-wide hook table, constructed on first call.
 */
#include "analysis_data/result_hooks.h"

namespace vorbix {

ResultHooks& resultHooks() {
  static ResultHooks hooks;
  return hooks;
}

}  // namespace vorbix
