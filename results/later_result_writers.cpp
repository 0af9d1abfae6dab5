// Placeholders until the text result and export writers exist: they write nothing.
#include "results/later_result_writers.h"

namespace vorbix {

void writeNodeResultsText() {}
void writeNodeMotionExport() {}
void writeTetraStressExport() {}

}  // namespace vorbix
