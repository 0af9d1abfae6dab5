#include "analysis_data/analysis_layout.h"

namespace vorbix {

AnalysisLayout& analysisLayout() {
  static AnalysisLayout layout;
  return layout;
}

}  // namespace vorbix
