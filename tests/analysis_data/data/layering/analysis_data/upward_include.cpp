// A fixture of the layering test: one include that reaches above the analysis data.
#include "analysis_data/element_types.h"
// #include "elements/in_a_comment.h" is not an include.
  #  include <elements/element_kinematics.h>
