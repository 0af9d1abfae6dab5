#include "e2e_paths.h"

namespace vorbix::e2e {

const char* programPath() { return VORBIX_PROGRAM_PATH; }
const char* examplesPath() { return VORBIX_EXAMPLES_PATH; }

}  // namespace vorbix::e2e
