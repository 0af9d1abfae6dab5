#pragma once
// The remembered result-file paths of a run and the removal of an earlier run's result files.
// Each writer writes its file's header exactly when its path is empty and then fills the path;
// deleteResultFiles and clearJobFileNames, always called as a pair in this order, make every
// writer start its file anew.

#include <string>
#include <vector>

namespace vorbix {

struct ResultFileNames {
  std::wstring out;
  std::wstring oub;  // also names .oubl and .oubh while those are written
  std::wstring eou;
  std::wstring eig;
  std::wstring eib;
  std::wstring lcn;
  std::wstring stn;
  // Binary step result files whose header was written since the names were last cleared.
  std::vector<std::wstring> stepHeadersWritten;
};

ResultFileNames& resultFileNames();

// Removes the job's result files (.out, .oub, .oubh, .oubl, .eou, .eig, .eib, .lcn, .stn) and,
// with numberedSeries while the mesh-output flag is set, the numbered series <job>1.fe,
// <job>1.out, <job>1.oub, <job>2.fe ... up to the first missing mesh file. Missing files are
// no error. Only these names beside the job are ever removed; a directory is never removed.
void deleteResultFiles(bool numberedSeries);
// Empties every remembered path.
void clearJobFileNames();

}  // namespace vorbix
