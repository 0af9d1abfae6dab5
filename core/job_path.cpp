#include "core/job_path.h"

#include <cstdlib>

#include "core/run_state.h"

namespace vorbix {

std::wstring makeJobPath(const std::wstring& extension) { return runState().jobBasePath + extension; }

std::string makeJobPathNarrow(const std::string& extension) { return runState().scratchBase + extension; }

std::string runWorkingDirectory() {
  for (const char* name : {"KIVO_TEMP", "TEMP", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

}  // namespace vorbix
