// The stand-in for the bolt connections, a weak definition: bolts are not built, and a job that
// asks for them (KIVO_SW above 0 with both side files present) stops the run.

#include "analysis_data/pending_services.h"

#include <fstream>
#include <string>

#include "core/fatal.h"
#include "core/job_path.h"
#include "core/settings.h"

#define VORBIX_STAND_IN __attribute__((weak))

namespace vorbix {

// Bolts are made only with KIVO_SW above 0 and both side files of the job present.
VORBIX_STAND_IN void generateBoltConnections() {
  if (getEnvInt("KIVO_SW") <= 0) return;
  if (!std::ifstream(makeJobPathNarrow(".SL1")) || !std::ifstream(makeJobPathNarrow(".SL2"))) return;
  refuseCapability("bolt connection (.SL1 and .SL2 files with KIVO_SW)");
}

}  // namespace vorbix
