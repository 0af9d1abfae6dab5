#include "results/result_hooks.h"

#include "analysis_data/result_hooks.h"
#include "results/earlier_results.h"
#include "results/result_files.h"
#include "results/step_results.h"

namespace vorbix {

namespace {

// The names a refined model's run keeps while the refined job's files are written.
ResultFileNames& keptResultFileNames() {
  static ResultFileNames names;
  return names;
}

}  // namespace

void installResultHooks() {
  ResultHooks& hooks = resultHooks();
  hooks.writeStepResults = writeStepResults;
  hooks.importedNodalColumns = importedNodalColumns;
  hooks.keepResultFileNames = [] { keptResultFileNames() = resultFileNames(); };
  hooks.deleteResultFiles = deleteResultFiles;
  hooks.clearJobFileNames = clearJobFileNames;
  hooks.restoreResultFileNames = [] { resultFileNames() = keptResultFileNames(); };
}

}  // namespace vorbix
