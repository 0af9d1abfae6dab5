#include "solver/solution_setup.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/equation_layout.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/parallel/thread_pool.h"
#include "core/run_state.h"
#include "core/store/fdb.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "solver/run_control_state.h"

namespace vorbix {

void setupFollowerFrame() {
  AnalysisLayout& a = analysisLayout();
  const int32_t d = std::max(runState().dimension, 1);
  if (!a.switchOn(kGroupVelocity)) return;
  const int32_t length = std::max(mdbRecordLength(kDbFrameKind, 0, 0), d);
  std::vector<int32_t> frame(static_cast<std::size_t>(length), -kKwFollowerFrame);
  if (mdbHasRecord(kDbFrameKind, 0, 0)) {
    int32_t count = 0;
    mdbAccessRecord(kDbFrameKind, 0, frame.data(), nullptr, &count, 0, kAccessRead);
  }
  runControl().followerFrame = 0;
  if (a.switchOn(kGroupDisplacement)) {
    std::fill(frame.begin(), frame.end(), -kKwFollowerFrame);
    runControl().followerFrame = 1;
  }
  int32_t count = d;
  mdbAccessRecord(kDbFrameKind, 0, frame.data(), nullptr, &count, 0, kAccessWrite);
}

void setupWorkerThreads(cfeamodel* model) {
  int32_t threads = std::max(runState().workerThreadSetting, 1);
  int32_t lastElement = -1;
  mdbLastIndex(kDbElement, &lastElement, 0);
  if (lastElement != 0 && lastElement / threads < 10) threads = 1;
  if (model && model->system) model->system->opt_multithread = threads;
  runState().workerThreadSetting = threads;
  threadSettings();
}

void createElementRecordStore() {
  const AnalysisLayout& a = analysisLayout();
  const int64_t patch = a.strainEnrichedFlag != 0 ? largestElementNodeCount() : 0;
  const int64_t n = std::max<int64_t>(patch, mdbRecordWidth(kDbNodeNeighbourList));
  const int64_t size = std::max<int64_t>(a.elementSizeCode, patch);
  int64_t length = size * a.valuesPerNode * n + 5;
  if (a.shellCount > 0) length += 12 * n + 10;
  if (length > INT32_MAX) {
    logMessage("Error! The element record length exceeds the paged store's limit.\n");
    fatalExit(1);
  }
  const int32_t database = 1;
  const int32_t version = 0;
  const int32_t maximum = static_cast<int32_t>(length);
  fdbCreateDatabase(&database, &version, &maximum);
}

}  // namespace vorbix
