#include "results/step_results.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/nodal_layout.h"
#include "core/datafile/model_database_text.h"
#include "core/fatal.h"
#include "core/job_path.h"
#include "core/parallel/progress.h"
#include "core/paths.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/store/fdb.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"
#include "results/earlier_results.h"
#include "results/export_files.h"
#include "results/oub_layout.h"
#include "results/record_views.h"
#include "results/result_file.h"
#include "results/result_files.h"
#include "results/text_results.h"
#include "results/result_columns.h"

#ifndef VORBIX_BUILD_STAMP
#define VORBIX_BUILD_STAMP 0
#endif

namespace vorbix {
namespace {

// The step results file and its length up to the end of its last complete step (-1: none), for
// a run ended between two writes. The writes hold the lock.
struct CompleteResults {
  std::recursive_timed_mutex mutex;
  std::string path;
  int64_t bytes = -1;
  // The time of the last complete step in the file (NaN: none yet).
  double time = std::numeric_limits<double>::quiet_NaN();
};

CompleteResults& completeResults() {
  static CompleteResults c;
  return c;
}

void noteCompleteResults(const std::wstring& path, int64_t bytes, double time) {
  CompleteResults& c = completeResults();
  const std::string narrow = nativePath(path);
  if (c.path != narrow) {
    c.path = narrow;
    c.bytes = -1;
    c.time = std::numeric_limits<double>::quiet_NaN();
  }
  if (bytes > c.bytes) {
    c.bytes = bytes;
    if (!std::isnan(time)) c.time = time;
  }
}

// Cuts what a failed write left in the file after its last whole step (the whole file when it
// holds no complete header), so that the file holds whole steps only. With the lock held.
void cutToWholeSteps(const std::wstring& path) {
  const CompleteResults& c = completeResults();
  const std::string narrow = nativePath(path);
  const int64_t keep = c.path == narrow && c.bytes >= 0 ? c.bytes : 0;
  struct stat status {};
  if (::stat(narrow.c_str(), &status) == 0 && status.st_size > keep) {
    if (::truncate(narrow.c_str(), keep) != 0) {
      // The failed write has said why; the step under way keeps its record, which says it is
      // incomplete.
    }
  }
}

// Declared before a write's file: when the write fails (the file's error ends the run), the file
// is closed first with what it was given, then cut back to its whole steps.
class WholeStepsOnFailure {
 public:
  explicit WholeStepsOnFailure(const std::wstring& path) : path_(path), exceptions_(std::uncaught_exceptions()) {}
  WholeStepsOnFailure(const WholeStepsOnFailure&) = delete;
  WholeStepsOnFailure& operator=(const WholeStepsOnFailure&) = delete;
  ~WholeStepsOnFailure() {
    if (std::uncaught_exceptions() > exceptions_) cutToWholeSteps(path_);
  }

 private:
  std::wstring path_;
  int exceptions_;
};

using result_records::realRecord;
using result_records::RecordView;

struct WriterState {
  int32_t nodeColumnCount = 0;
  int32_t stepCounter = 0;
  // The time of the last step written (NaN before the first).
  double lastStepTime = std::numeric_limits<double>::quiet_NaN();
  int32_t meshBlocksWritten = 0;  // also the number of the mesh series (advanceCrackOutput)
  // The job base path before the first advanceCrackOutput of the run, and its call count.
  std::wstring seriesBase;
  int32_t seriesCalls = 0;
};

WriterState& writerState() {
  static WriterState state;
  return state;
}

int32_t dimension() { return runState().dimension; }

bool isStage(KeywordCode type) { return absInt(analysisLayout().stageAnalysisType) == type; }

// The time kind of a header that is not an initial-state write: 1 when the model's time
// stepping is a single step (start time plus first increment equals the finish time within
// 1e-7) or in a frequency-domain stage, else 2.
int32_t headerTimeKind() {
  const cfeamodel* model = analysisLayout().model;
  const csys_timestep* stepping = model != nullptr && model->system ? model->system->sys_timestep.get() : nullptr;
  const bool singleStep =
      stepping != nullptr &&
      std::fabs(stepping->start_time + stepping->start_time_increment - stepping->finish_time) <= 1e-7;
  return singleStep || isStage(kKwFrequencydomain) ? 1 : 2;
}

void appendNameBlock(std::string& block, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    block += name;
    block.push_back('\0');
  }
}

}  // namespace

int32_t nodeColumnCount() { return writerState().nodeColumnCount; }
int32_t stepCounter() { return writerState().stepCounter; }
int32_t meshBlocksWritten() { return writerState().meshBlocksWritten; }
bool lastStepResultsTime(double* time) {
  const double last = writerState().lastStepTime;
  if (std::isnan(last)) return false;
  *time = last;
  return true;
}
int32_t resultBuildStamp() { return VORBIX_BUILD_STAMP; }

void resetResultWriterState() {
  WriterState& state = writerState();
  state.nodeColumnCount = 0;
  state.stepCounter = 0;
  state.lastStepTime = std::numeric_limits<double>::quiet_NaN();
  state.meshBlocksWritten = 0;
  state.seriesBase.clear();
  state.seriesCalls = 0;
  clearJobFileNames();
  resetExportWarnings();
  clearImportedNodalColumns();
  CompleteResults& complete = completeResults();
  std::lock_guard writing(complete.mutex);
  complete.path.clear();
  complete.bytes = -1;
  complete.time = std::numeric_limits<double>::quiet_NaN();
}

double cutStepResultsToCompleteSteps(std::chrono::milliseconds wait) {
  CompleteResults& c = completeResults();
  // Held from here on: no write starts or goes on after the cut.
  const bool held = c.mutex.try_lock_for(wait);
  if (!held || c.path.empty() || c.bytes < 0) return std::numeric_limits<double>::quiet_NaN();
  struct stat status {};
  if (::stat(c.path.c_str(), &status) == 0 && status.st_size > c.bytes) {
    if (::truncate(c.path.c_str(), c.bytes) != 0) {
      // What stays is the step under way cut short: its record says it is incomplete.
    }
  }
  return c.time;
}

void setStepResultsPath(const std::wstring& extension) { resultFileNames().oub = makeJobPath(extension); }

std::vector<std::string> nodeColumnNames() { return nodeColumnNamesOf(ColumnSet::kBinary); }

int32_t buildElementColumnNames(std::string& block, int32_t* rodColumns, int32_t* beamColumns, int32_t* shellColumns) {
  const AnalysisLayout& layout = analysisLayout();
  block.clear();
  int32_t rods = 0;
  int32_t beams = 0;
  int32_t shells = 0;
  if (meshHasStructuralElements()) {
    if (layout.familyCount[kFamilyRod] > 0 && layout.reactionFlag()) {
      block += kBeamColumnNames[0];
      block.push_back('\0');
      rods = 1;
    }
    if (layout.familyCount[kFamilyBeam] > 0 && layout.reactionFlag()) {
      appendNameBlock(block, std::vector<std::string>(kBeamColumnNames.begin(), kBeamColumnNames.end()));
      beams = static_cast<int32_t>(kBeamColumnNames.size());
    }
    if (layout.shellCount > 0) {
      const std::vector<std::string> names = shellColumnNamesOf(ColumnSet::kBinary);
      appendNameBlock(block, names);
      shells = static_cast<int32_t>(names.size());
    }
    if (block.empty()) block.push_back('\0');
  }
  if (rodColumns) *rodColumns = rods;
  if (beamColumns) *beamColumns = beams;
  if (shellColumns) *shellColumns = shells;
  return static_cast<int32_t>(block.size());
}

void writeResultHeader(bool initial) {
  std::lock_guard writing(completeResults().mutex);
  const AnalysisLayout& layout = analysisLayout();
  ResultFileNames& names = resultFileNames();
  if (names.oub.empty()) names.oub = makeJobPath(L".oub");
  const WholeStepsOnFailure wholeSteps(names.oub);
  ResultFile file(names.oub);

  OubHeader header;
  const std::string date = currentDateText();
  std::copy_n(date.begin(), std::min(date.size(), header.dateText.size()), header.dateText.begin());
  header.buildStamp = resultBuildStamp();
  header.analysisOrdinal = absInt(layout.stageAnalysisType) - (kKwStatic - 1);  // static is 1
  const int32_t timeKind = initial ? 0 : headerTimeKind();
  header.flags = timeKind;
  if (mdbLastIndex(kDbNode, nullptr, 0) != layout.highestNode) header.flags |= 8;
  if (arcLengthResultsActive()) header.flags |= 16;

  const std::vector<std::string> columns = nodeColumnNames();
  std::string nodeBlock;
  appendNameBlock(nodeBlock, columns);
  if (nodeBlock.empty()) nodeBlock.push_back('\0');
  std::string elementBlock;
  const int32_t elementBlockLength =
      buildElementColumnNames(elementBlock, &header.rodColumns, &header.beamColumns, &header.shellColumns);

  const int64_t firstStep = int64_t{OubHeader::kSize} + static_cast<int64_t>(nodeBlock.size()) + elementBlockLength;
  if (firstStep > std::numeric_limits<int32_t>::max()) fatalExit(91);
  header.firstStepOffset = static_cast<int32_t>(firstStep);
  header.floatsPerNodeRow = static_cast<int32_t>(columns.size()) + 1;

  file.seek(0);
  file.writeRecord(header);
  file.write(std::as_bytes(std::span(nodeBlock.data(), nodeBlock.size())));
  if (elementBlockLength > 0) file.write(std::as_bytes(std::span(elementBlock.data(), elementBlock.size())));
  file.close();
  noteCompleteResults(names.oub, firstStep, std::numeric_limits<double>::quiet_NaN());

  writerState().nodeColumnCount = static_cast<int32_t>(columns.size());
  if (std::find(names.stepHeadersWritten.begin(), names.stepHeadersWritten.end(), names.oub) ==
      names.stepHeadersWritten.end()) {
    names.stepHeadersWritten.push_back(names.oub);
  }
}

void writeElementResultBlock(ResultFile& file) {
  std::vector<float> values;
  forEachElementResult(ColumnSet::kBinary, false, [&](const ElementResultBlock& block) {
    if (block.values.empty()) return;
    OubElementHead head;
    head.element = block.element;
    head.columnsPerPoint = block.columnsPerPoint;
    head.pointsPerLayer = static_cast<int16_t>(block.pointsPerLayer);
    head.layers = static_cast<int16_t>(block.layers);
    values.assign(block.values.begin(), block.values.end());
    file.writeRecord(head);
    file.writeFloats(values);
  });
  OubElementHead terminator;
  terminator.element = -1;
  terminator.columnsPerPoint = 0;
  terminator.pointsPerLayer = 0;
  terminator.layers = 0;
  file.writeRecord(terminator);
}

void writeMeshBinary(ResultFile& file) {
  if (analysisLayout().elementFailureActive == 0) return;
  const bool threeDimensional = dimension() >= 3;
  const int32_t lastNode = mdbLastIndex(kDbNode, nullptr, 0);
  for (int32_t node = 0; node <= lastNode; ++node) {
    const RecordView coordinates = realRecord(kDbNode, node);
    if (coordinates.values == nullptr) continue;
    OubMeshNode record;
    record.node = node;
    record.x = static_cast<float>(coordinates.at(0));
    record.y = static_cast<float>(coordinates.at(1));
    record.z = threeDimensional ? static_cast<float>(coordinates.at(2)) : 0.0f;
    file.writeRecord(record);
  }
  file.writeRecord(OubMeshNode{});

  const int32_t lastElement = mdbLastIndex(kDbElement, nullptr, 0);
  std::vector<std::byte> nodes;
  for (int32_t element = 0; element <= lastElement; ++element) {
    int32_t length = 0;
    const int32_t* stored = mdbIntRecordWithLength(kDbElement, element, &length, 0);
    if (stored == nullptr || length < 1) continue;
    const int32_t nodeCount = std::min(length - 1, int32_t{std::numeric_limits<int16_t>::max()});
    const int32_t type = stored[0];
    if (type < std::numeric_limits<int16_t>::min() || type > std::numeric_limits<int16_t>::max()) fatalExit(0);
    int32_t materialLength = 0;
    const int32_t* material = mdbIntRecordWithLength(kDbElementMaterialtype, element, &materialLength, 0);
    OubMeshElementHead head;
    head.element = element;
    head.type = static_cast<int16_t>(type);
    head.nodeCount = static_cast<int16_t>(nodeCount);
    head.material = material != nullptr && materialLength > 0 ? material[0] : 0;
    head.reserved = 0;
    file.writeRecord(head);
    nodes.resize(static_cast<std::size_t>(nodeCount) * 4);
    for (int32_t i = 0; i < nodeCount; ++i) putLittleEndian(nodes.data() + 4 * i, stored[1 + i]);
    file.write(nodes);
  }
  OubMeshElementHead terminator;
  terminator.element = -1;
  terminator.type = -1;
  terminator.nodeCount = 0;
  file.writeRecord(terminator);
  ++writerState().meshBlocksWritten;
}

void advanceCrackOutput() {
  if (analysisLayout().elementFailureActive == 0) return;
  WriterState& state = writerState();
  if (state.seriesCalls++ == 0) state.seriesBase = runState().jobBasePath;
  if (state.seriesCalls > 1 && !runState().scratchBase.empty()) {
    for (const char* extension : {".PCS", ".PCE"}) ::unlink(makeJobPathNarrow(extension).c_str());
  }
  const int32_t number = ++state.meshBlocksWritten;
  writeJobFeFile(state.seriesBase + std::to_wstring(number));
  deleteResultFiles(false);
  clearJobFileNames();
}

void writeStepResults(bool initial) {
  showRunStage("writing results");
  std::unique_lock writing(completeResults().mutex);
  const AnalysisLayout& layout = analysisLayout();
  ResultFileNames& names = resultFileNames();
  const bool headerWritten =
      !names.oub.empty() && std::find(names.stepHeadersWritten.begin(), names.stepHeadersWritten.end(), names.oub) !=
                                names.stepHeadersWritten.end();
  if (!headerWritten) writeResultHeader(initial);

  const int32_t columns = writerState().nodeColumnCount;
  const WholeStepsOnFailure wholeSteps(names.oub);
  ResultFile file(names.oub);

  const double currentTime = currentAnalysisTime();
  const int32_t lastCoordinate = mdbLastIndex(kDbNode, nullptr, 0);
  // The mesh's nodes, then the master nodes of the rigid bodies, which carry the bodies' motion
  // and the reactions of their supports.
  const int32_t lastNode = std::min(lastCoordinate, layout.highestNode + std::max(layout.rigidBodyCount, 0));

  file.seekToEnd();
  const int64_t recordOffset = file.position();
  OubStepRecord step;
  step.stepIndex = writerState().stepCounter++;
  step.time = resultStepTime();
  writerState().lastStepTime = step.time;
  step.lastNode = lastNode;
  step.lastElement = mdbLastIndex(kDbElement, nullptr, 0);
  step.nodeRowsOffset = recordOffset + static_cast<int64_t>(OubStepRecord::kSize);
  file.writeRecord(step);  // end, element and mesh offsets stay 0 until the step is complete

  // The rows go out a slice at a time, each formed on the run's pool (binaryNodeRows).
  constexpr int32_t kSliceNodes = 131072;
  std::vector<float> rows;
  for (int32_t first = 0; first <= lastNode; first += kSliceNodes) {
    const int32_t count = std::min(kSliceNodes, lastNode - first + 1);
    binaryNodeRows(first, count, currentTime, columns, rows);
    file.writeFloats(rows);
  }
  if (meshHasStructuralElements()) {
    step.elementBlockOffset = file.position();
    writeElementResultBlock(file);
  }
  if (layout.elementFailureActive) {
    step.meshBlockOffset = file.position();
    writeMeshBinary(file);
  }
  step.endOffset = file.position();
  file.seek(recordOffset);
  file.writeRecord(step);
  file.close();
  noteCompleteResults(names.oub, step.endOffset, step.time);
  writing.unlock();
  showRunStage(nullptr);

  if (getEnvInt("KIVO_V4") > 0) writeNodeResultsText();
  if (getEnvInt("KIVO_SW") > 0 && !initial && layout.displacementFlag()) {
    writeNodeMotionExport(stepCounter());
    writeTetraStressExport(stepCounter());
  }
}

}  // namespace vorbix
