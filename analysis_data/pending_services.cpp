// Stand-ins for routines that other parts of the analysis define. Each is a weak definition
// (tests replace them to record the order of the set-up). Delete each one here when its
// owner's definition lands: inside a static library a weak stand-in can keep the real
// definition from being linked at all.

#include "analysis_data/pending_services.h"

#include "analysis_data/analysis_layout.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/run_state.h"

#define VORBIX_STAND_IN __attribute__((weak))

namespace vorbix {

namespace {

void turnSwitchOn(KeywordCode code, int32_t on) {
  AnalysisLayout& a = analysisLayout();
  if (int32_t* own = a.switchFlag(code)) *own = on;
}

}  // namespace

VORBIX_STAND_IN int32_t checkSystemDimension(int32_t minimum, int32_t maximum, KeywordCode mode, KeywordCode code,
                                              int32_t value) {
  const int32_t d = runState().dimension;
  if (d >= minimum && (d <= maximum || (value & 0x7FFFFFFF) == 0)) return 1;
  if (mode != kCommandActivateMode) return 0;
  logFormat("\nThe input command '%s' can not be used with the System Dimension specified!\n", nameOfCode(code));
  fatalExit(0);
}

VORBIX_STAND_IN int32_t checkFieldActivation(KeywordCode code, KeywordCode value, KeywordCode mode) {
  if (mode != kCommandActivateMode) return 0;
  const int32_t on = value == kKwOn ? 1 : 0;
  switch (code) {
    case 0x40000140:
    case 0x40000141:
    case 0x40000146:
    case 0x4000014B:
    case 0x40000153:
      break;
    case kSwitchGroup131:
      turnSwitchOn(code, 1);
      break;
    case kSwitchDisplacement:
    case kSwitchVorticity:
      turnSwitchOn(code, on);
      turnSwitchOn(kSwitchVelocity, on);
      break;
    case kSwitchRotation:
      turnSwitchOn(kSwitchRotation, on);
      turnSwitchOn(kSwitchDisplacement, on);
      turnSwitchOn(kSwitchVelocity, on);
      break;
    default:
      turnSwitchOn(code, on);
      break;
  }
  return 1;
}

VORBIX_STAND_IN int32_t registerCommandUse(KeywordCode /*code*/, KeywordCode /*mode*/, int32_t /*value*/) { return 1; }

VORBIX_STAND_IN void setupRigidBodies() {}
VORBIX_STAND_IN void setupTieConstraints() {}
VORBIX_STAND_IN void setupNodeElementTopology(int32_t /*meshVersion*/, int32_t /*tieVersion*/) {}
VORBIX_STAND_IN int32_t validateElementMaterials() { return 0; }
VORBIX_STAND_IN void buildContactSurfaces() {}
VORBIX_STAND_IN void collectRadiationFacets() {}
VORBIX_STAND_IN void buildBoundaryNodeLists() {}

}  // namespace vorbix
