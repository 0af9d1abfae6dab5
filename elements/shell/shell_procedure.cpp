/*
 * Classifies a shell type from the run's layout and sizes one worker's per-node shell scratch,
 * zero-filled.
 */
#include "elements/shell/shell_procedure.h"

#include <algorithm>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_helpers.h"

namespace vorbix {

ShellElementKind shellElementKind(ElementTypeCode type) {
  const AnalysisLayout& a = analysisLayout();
  ShellElementKind kind;
  kind.shell = isShellType(type);
  kind.rotations = kind.shell && a.switchOn(kGroupRotation) != 0;
  // Flat needs rotations, so a flat shell is never a fixed-director shell; a set
  // strainEnrichedFlag excludes it.
  kind.flat = kind.rotations && (type == kElementShell3 || type == kElementShell4) && a.strainEnrichedFlag == 0;
  kind.fixedDirectors = kind.shell && !kind.rotations;
  return kind;
}

void ShellScratch::prepare(int32_t nodesAtMost) {
  // A count below one still sizes the scratch for one node.
  const std::size_t n = static_cast<std::size_t>(std::max(nodesAtMost, 1));
  directors.assign(3 * n, 0.0);
  frames.assign(6 * n, 0.0);
  referenceDirectors.assign(3 * n, 0.0);
  committedDirectors.assign(3 * n, 0.0);
  rotationMaps.assign(9 * n, 0.0);
}

}  // namespace vorbix
