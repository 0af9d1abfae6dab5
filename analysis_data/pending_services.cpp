// Stand-ins for routines that other parts of the analysis define. Each is a weak definition
// (tests replace them to record the order of the set-up). Delete each one here when its
// owner's definition lands: inside a static library a weak stand-in can keep the real
// definition from being linked at all.
//
// A set-up stand-in that meets a model using its part (rigid bodies, contact, bolt connections
// and rigid-body joints) stops the run: that part is not available in this build. The others answer what is true without
// that part (no rigid body, no tied node).

#include "analysis_data/pending_services.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/material_access.h"
#include "constraints/rigid_bodies/rigid_body.h"
#include "constraints/rigid_bodies/rigid_body_motion.h"
#include "core/fatal.h"
#include "core/job_path.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"

#define VORBIX_STAND_IN __attribute__((weak))

namespace vorbix {

namespace {

// The first condition set of the type that its set-up would use: not disabled and, when it has
// a time function, one whose type is not 0 (with timeRequired, it must have one).
const cboundary_condition* firstUsedSet(KeywordCode type, bool timeRequired) {
  const cfeamodel* model = analysisLayout().model;
  if (model == nullptr) return nullptr;
  for (std::size_t i = 0; i < model->boundary_condition.size(); ++i) {
    const cboundary_condition* set = model->boundary_condition[i];
    if (set == nullptr || set->disabled > 0 || set->resolvedType != type) continue;
    if (set->time ? set->time->type == 0 : timeRequired) continue;
    return set;
  }
  return nullptr;
}

// Stops the run when the model has a used set of the type: "The <what> (<type>) is not
// available in this build."
void refuseConditionType(KeywordCode type, const char* what, bool timeRequired) {
  if (firstUsedSet(type, timeRequired) == nullptr) return;
  refuseCapability(std::string(what) + " (" + nameOfCode(type) + ")");
}

}  // namespace


// Bolts are made only with KIVO_SW above 0 and both side files of the job present.
VORBIX_STAND_IN void generateBoltConnections() {
  if (getEnvInt("KIVO_SW") <= 0) return;
  if (!std::ifstream(makeJobPathNarrow(".SL1")) || !std::ifstream(makeJobPathNarrow(".SL2"))) return;
  refuseCapability("bolt connection (.SL1 and .SL2 files with KIVO_SW)");
}

}  // namespace vorbix
