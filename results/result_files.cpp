/*
 * Removes a job's result files by extension and keeps the process-wide table of remembered
 * result-file paths, which clearJobFileNames empties.
 */
#include "results/result_files.h"

#include <unistd.h>

#include "analysis_data/analysis_layout.h"
#include "core/job_path.h"
#include "core/paths.h"

namespace vorbix {
namespace {

// unlink removes a file or a symbolic link, never a directory; true when removed.
bool removeJobFile(const std::wstring& extension) { return ::unlink(nativePath(makeJobPath(extension)).c_str()) == 0; }

}  // namespace

// A function-local static: one table per process, built on first call.
ResultFileNames& resultFileNames() {
  static ResultFileNames names;
  return names;
}

void deleteResultFiles(bool numberedSeries) {
  for (const wchar_t* extension : {L".out", L".oub", L".oubh", L".oubl", L".eou", L".eig", L".eib"}) {
    removeJobFile(extension);
  }
  // The series is numbered from 1 and ends at the first number whose mesh file cannot be removed;
  // n > 0 stops the loop when the counter wraps.
  if (analysisLayout().elementFailureActive != 0 && numberedSeries) {
    for (int32_t n = 1; n > 0; ++n) {
      const std::wstring number = std::to_wstring(n);
      if (!removeJobFile(number + L".fe")) break;
      removeJobFile(number + L".out");
      removeJobFile(number + L".oub");
    }
  }
  removeJobFile(L".lcn");
  removeJobFile(L".stn");
}

void clearJobFileNames() {
  ResultFileNames& names = resultFileNames();
  names.out.clear();
  names.oub.clear();
  names.eou.clear();
  names.eig.clear();
  names.eib.clear();
  names.lcn.clear();
  names.stn.clear();
  // Emptying this list makes each step file's header count as unwritten again.
  names.stepHeadersWritten.clear();
}

}  // namespace vorbix
