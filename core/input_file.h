#pragma once
// Opening the job's input files (model, mesh, geometry) for reading. Only a regular file (or a
// link to one) is opened: a FIFO, a device or a folder is refused at once, so a run never
// waits on a pipe that nobody writes or reads a device that never ends.

#include <string>

namespace vorbix {

// A read-only descriptor of the file, or -1. On failure the reason is the system's text for
// the open error, or "not a regular file".
int openRegularInputFile(const std::string& path, std::string* reason);

}  // namespace vorbix
