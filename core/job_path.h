#pragma once
// Names of a job's files: the job base path (model path without its extension) plus an
// extension, or the scratch base plus an extension for the PCGLSS exchange files.

#include <string>

namespace vorbix {

// jobBasePath + extension (the extension with its dot, such as ".log").
std::wstring makeJobPath(const std::wstring& extension);
// scratchBase + extension (such as ".evl").
std::string makeJobPathNarrow(const std::string& extension);

// Working directory of a run: KIVO_TEMP, else TEMP, else TMPDIR, else /tmp.
std::string runWorkingDirectory();

}  // namespace vorbix
