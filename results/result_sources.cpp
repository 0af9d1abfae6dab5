/*
 * Holds the one ResultSources table, built with its default entries.
 */
#include "results/result_sources.h"

namespace vorbix {

ResultSources& resultSources() {
  static ResultSources sources;
  return sources;
}

}  // namespace vorbix
