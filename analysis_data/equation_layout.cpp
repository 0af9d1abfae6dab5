/*
 * Holds the equation layout as process-wide state. The two structs live in function-local statics,
 * and the four counters are file-scope integers handed out by reference for callers to read and
 * write. resetEquationLayout puts every one of them back to its default.
 */
#include "analysis_data/equation_layout.h"

namespace vorbix {

namespace {
int32_t largestNodeCount = 0;
int32_t planState = 0;
int32_t eigenFlag = 0;
int32_t numberingState = 0;
}  // namespace

EquationDofMap& equationDofMap() {
  static EquationDofMap map;
  return map;
}

ArcLengthControl& arcLengthControl() {
  static ArcLengthControl control;
  return control;
}

int32_t& largestElementNodeCount() { return largestNodeCount; }
int32_t& frontalPlanState() { return planState; }
int32_t& eigenSolutionFlag() { return eigenFlag; }
int32_t& equationNumberingState() { return numberingState; }

void resetEquationLayout() {
  equationDofMap() = EquationDofMap{};
  arcLengthControl() = ArcLengthControl{};
  largestNodeCount = 0;
  planState = 0;
  eigenFlag = 0;
  numberingState = 0;
}

}  // namespace vorbix
