// STAND-INS for routines of other parts (see run_stand_ins.h). Each is a weak definition; delete
// each one when its owner's definition lands. One that a model reaches only by using its part
// stops the run (that part is not available in this build); the others do what holds without
// the part: nothing.

#include "solver/run_stand_ins.h"

#include "analysis_data/analysis_layout.h"
#include "core/fatal.h"

#define VORBIX_STAND_IN __attribute__((weak))

namespace vorbix {

VORBIX_STAND_IN void commitMaterialFlags(cfeamodel*) {}



}  // namespace vorbix
