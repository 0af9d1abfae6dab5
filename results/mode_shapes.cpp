/*
 * Writes the modes of an eigen solution to the .eib binary file and, when KIVO_V4 is above 0, to
 * the .eig text file. currentModeLayout reads the analysis settings once per call. walkModeColumns
 * then serves two purposes: with a name-collecting ColumnSink it produces the column names, and
 * with a value sink it produces one row of a node's mode. The binary header writer stores the
 * column count in modeColumnCount. Every later row is padded or cut to that count, so rows keep
 * the header's width even when the layout changes between solutions of the same run.
 */
#include "results/mode_shapes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <locale>
#include <span>
#include <sstream>
#include <string_view>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/nodal_layout.h"
#include "core/fatal.h"
#include "core/job_path.h"
#include "core/numerics/tensor_helpers.h"
#include "core/paths.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/store/fdb.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "results/oub_layout.h"
#include "results/record_views.h"
#include "results/result_file.h"
#include "results/result_files.h"
#include "results/result_sources.h"
#include "results/step_results.h"
#include "results/text_results.h"

namespace vorbix {
namespace {

using result_records::layoutCodes;
using result_records::LayoutCodes;

// Passed to ModeValues::at, a negative position reads 0, so an absent group yields zero values and
// never fails.
constexpr int32_t kAbsent = -1;  // a group the layout does not have

// What the writer reads of the analysis settings, gathered in one place.
struct ModeLayout {
  int32_t dimension = 0;
  int32_t rotationComponents = 0;
  int32_t valuesPerNode = 0;
  int32_t highestNode = 0;
  int32_t vorticityComponents = 0;
  bool displacement = false;
  bool cylindrical = false;
  bool rotation = false;
  bool velocities = false;
  bool pressure = false;
  bool vorticity = false;
  bool temperature = false;
  bool voltage = false;
  int32_t displacementStart = kAbsent;
  int32_t rotationStart = kAbsent;
  int32_t velocityStart = kAbsent;
  int32_t rotationalVelocityStart = kAbsent;
  int32_t pressureStart = kAbsent;
  int32_t vorticityStart = kAbsent;
  int32_t temperatureStart = kAbsent;
  int32_t voltageStart = kAbsent;
  KeywordCode stageAnalysisType = kKwStatic;
  void (*cylindricalDirections)(const double* vector, const double* point, double* radial, double* tangential,
                                double* axial) = nullptr;
};

// Gathers a fresh copy of the settings on each call, so each writer call sees the settings in
// force at that moment.
ModeLayout currentModeLayout() {
  const AnalysisLayout& a = analysisLayout();
  const ResultSources& sources = resultSources();
  ModeLayout m;
  // The clamp keeps the vorticity table index and the component loops within 0 to 3.
  m.dimension = std::clamp(runState().dimension, 0, 3);
  m.rotationComponents = a.rotationComponents;
  m.valuesPerNode = a.valuesPerNode;
  m.highestNode = a.highestNode;
  m.vorticityComponents = a.vorticityComponents[m.dimension];
  m.displacement = a.displacementFlag();
  // Cylindrical columns only appear together with the displacement columns.
  m.cylindrical = m.displacement && sources.cylindricalOutput() != 0;
  m.rotation = a.rotationFlag();
  m.velocities = a.reactionFlag() && a.fieldActive[kFieldFlow] != 0;
  m.pressure = a.switchOn(kGroupPressure) != 0;
  // Vorticity columns are left out whenever rotations are written.
  m.vorticity = a.vorticityFlag() && !a.rotationFlag();
  m.temperature = a.switchOn(kGroupTemperature) != 0;
  m.voltage = a.switchOn(kGroupVoltage) != 0;
  m.displacementStart = a.groupStart[kStartDisplacement];
  m.rotationStart = a.groupStart[kStartRotation];
  m.velocityStart = a.groupStart[kStartVelocity];
  m.rotationalVelocityStart = a.groupStart[kStartRotationalVelocity];
  m.pressureStart = a.groupStart[kStartPressure];
  m.vorticityStart = a.groupStart[kStartVorticity];
  m.temperatureStart = a.groupStart[kStartTemperature];
  m.voltageStart = a.groupStart[kStartVoltage];
  m.stageAnalysisType = absInt(a.stageAnalysisType);
  m.cylindricalDirections = sources.cylindricalDirections;
  return m;
}

// One mode of one node: its values-per-node doubles (positions outside read 0) and the node's
// coordinates.
struct ModeValues {
  std::span<const double> values;
  std::array<double, 3> coordinates{0.0, 0.0, 0.0};
  // Returns 0 for negative positions and for positions past the end, including an empty span.
  double at(int64_t position) const {
    return position >= 0 && position < static_cast<int64_t>(values.size()) ? values[static_cast<std::size_t>(position)]
                                                                           : 0.0;
  }
};

// Collects the column names, or the values of one row: the same walk gives both.
class ColumnSink {
 public:
  explicit ColumnSink(bool collectNames) : collectNames_(collectNames) {}
  bool collectingNames() const { return collectNames_; }
  void add(std::string_view name, double value) {
    if (collectNames_) {
      names.emplace_back(name);
    } else {
      values.push_back(value);
    }
  }
  std::vector<std::string> names;
  std::vector<double> values;

 private:
  bool collectNames_;
};

// Each column is emitted in a fixed order, so the name pass and the value pass line up column for
// column. The displacement shape is read from the velocity positions of the node record.
void walkModeColumns(ColumnSink& sink, const ModeLayout& m, const LayoutCodes& names, const ModeValues& mode) {
  const int32_t dim = m.dimension;
  double displacement[3] = {0.0, 0.0, 0.0};
  // A dimension of 2 reads velocityStart and velocityStart + 1, and the third component stays 0.
  for (int32_t i = 0; i < dim; ++i) displacement[i] = mode.at(int64_t{m.velocityStart} + i);
  // 1., 2., 3.
  if (m.displacement) sink.add("disp_magnitude", vectorMagnitude(displacement, dim));
  if (m.cylindrical) {
    double radial = 0.0, tangential = 0.0, axial = 0.0;
    // The name pass has no real mode, so the direction split is skipped there and zeros are added
    // only to keep the column count.
    if (m.cylindricalDirections != nullptr && !sink.collectingNames()) {
      m.cylindricalDirections(displacement, mode.coordinates.data(), &radial, &tangential, &axial);
    }
    sink.add("disp_radial", radial);
    sink.add("disp_tangential", tangential);
    sink.add("disp_axial", axial);
  }
  if (m.displacement) {
    for (int32_t i = 0; i < dim; ++i) sink.add(names.name(int64_t{m.displacementStart} + i), displacement[i]);
  }
  // 4.
  if (m.rotation) {
    // The names come from the rotation group, while the values come from the rotational-velocity
    // positions where the rotation shape is stored.
    for (int32_t i = 0; i < m.rotationComponents; ++i) {
      sink.add(names.name(int64_t{m.rotationStart} + i), mode.at(int64_t{m.rotationalVelocityStart} + i));
    }
  }
  // 5.
  if (m.velocities) {
    // The velocity columns reuse the displacement vector read from the velocity positions.
    sink.add("velocity_magnitude", vectorMagnitude(displacement, dim));
    for (int32_t i = 0; i < dim; ++i) sink.add(names.name(int64_t{m.velocityStart} + i), displacement[i]);
  }
  // 6. to 9.
  if (m.pressure) sink.add(names.name(m.pressureStart), mode.at(m.pressureStart));
  if (m.vorticity) {
    for (int32_t i = 0; i < m.vorticityComponents; ++i) {
      sink.add(names.name(int64_t{m.vorticityStart} + i), mode.at(int64_t{m.vorticityStart} + i));
    }
  }
  if (m.temperature) sink.add("temp", mode.at(m.temperatureStart));
  if (m.voltage) sink.add("voltage", mode.at(m.voltageStart));
}

// Zero until writeEigenResultsBinaryHeader runs; after that it holds the header's column count for
// the rest of the process.
int32_t& modeColumnCount() {
  static int32_t count = 0;
  return count;
}

// Record 0 of the eigenvalue database; each value becomes one mode, and no record or a
// non-positive length gives no modes.
std::span<const double> eigenvalues() {
  int32_t count = 0;
  const double* values = mdbRealRecordWithLength(kDbEigenvalues, 0, &count, 0);
  if (values == nullptr || count <= 0) return {};
  return {values, static_cast<std::size_t>(count)};
}

// Rows 0 to the smaller of the highest mode-shape record and the highest node.
int32_t lastModeNode(const ModeLayout& m) {
  // Node rows are written only up to this bound, even if the mode-shape store holds higher
  // records.
  return std::min(fdbLastIndex(kModeShapeDatabase, nullptr, 0), m.highestNode);
}

// The node's mode-shape record; empty when it has none.
std::span<const double> modeShapeRecord(int32_t node) {
  if (fdbRecordExists(kModeShapeDatabase, node, 0) == 0) return {};
  int32_t length = 0;
  const double* record = fdbReadRecordWithLength(kModeShapeDatabase, node, &length, 0);
  if (record == nullptr || length <= 0) return {};
  return {record, static_cast<std::size_t>(length)};
}

// Mode k of a node's record (positions beyond the record read 0), with the node's coordinates.
ModeValues modeOf(std::span<const double> record, int32_t mode, const ModeLayout& m, int32_t node) {
  ModeValues values;
  // Mode k starts at k times values-per-node; for example, 6 values per node and mode 2 give start
  // 12.
  const std::size_t start = static_cast<std::size_t>(mode) * static_cast<std::size_t>(std::max(m.valuesPerNode, 0));
  // With start 12 and a record of 15 doubles, the span holds 3 values and positions 3 to 5 read 0.
  // A start at or past the end leaves the span empty, so every position reads 0.
  if (start < record.size()) {
    values.values =
        record.subspan(start, std::min<std::size_t>(static_cast<std::size_t>(m.valuesPerNode), record.size() - start));
  }
  int32_t length = 0;
  // Copies at most three coordinates; a node without a coordinate record keeps 0, 0, 0.
  if (const double* x = mdbRealRecordWithLength(kDbNode, node, &length, 0)) {
    for (int32_t i = 0; i < std::min(length, 3); ++i) values.coordinates[static_cast<std::size_t>(i)] = x[i];
  }
  return values;
}

// Pads with zeros or cuts the row to the header's count. A row of 3 values under a 5-column header
// gains 2 zeros.
std::vector<double> rowValues(const ModeLayout& m, const LayoutCodes& names, const ModeValues& mode) {
  ColumnSink sink(false);
  walkModeColumns(sink, m, names, mode);
  sink.values.resize(static_cast<std::size_t>(modeColumnCount()), 0.0);
  return std::move(sink.values);
}

}  // namespace

// The walk runs with an empty mode, so only the set flags decide which names appear.
std::vector<std::string> modeColumnNames() {
  ColumnSink sink(true);
  walkModeColumns(sink, currentModeLayout(), layoutCodes(), ModeValues{});
  return std::move(sink.names);
}

// The run's first eigen solution calls this; its column count then fixes the row width for all
// later modes in the file.
void writeEigenResultsBinaryHeader() {
  ResultFileNames& files = resultFileNames();
  files.eib = makeJobPath(L".eib");
  const ModeLayout m = currentModeLayout();
  const std::vector<std::string> columns = modeColumnNames();
  std::string nameBlock;
  for (const std::string& name : columns) {
    nameBlock += name;
    nameBlock.push_back('\0');
  }
  // A layout with no columns still writes a block of one NUL, as the format requires.
  if (nameBlock.empty()) nameBlock.push_back('\0');

  OubHeader header;
  const std::string date = currentDateText();
  std::copy_n(date.begin(), std::min(date.size(), header.dateText.size()), header.dateText.begin());
  header.buildStamp = resultBuildStamp();
  // Static maps to 1, and each following analysis-type keyword maps to the next number.
  header.analysisOrdinal = m.stageAnalysisType - (kKwStatic - 1);  // static is 1
  header.flags = 1;
  const int64_t firstMode = int64_t{OubHeader::kSize} + static_cast<int64_t>(nameBlock.size());
  // The offset must fit the header's int32 field; a name block too large for it ends the run with
  // fatal exit 91.
  if (firstMode > std::numeric_limits<int32_t>::max()) fatalExit(91);
  header.firstStepOffset = static_cast<int32_t>(firstMode);
  header.floatsPerNodeRow = static_cast<int32_t>(columns.size()) + 1;

  ResultFile file(files.eib);
  file.seek(0);
  file.writeRecord(header);
  file.write(std::as_bytes(std::span(nameBlock.data(), nameBlock.size())));
  file.close();
  // Set only after the header is written, so rowValues uses the same count as floatsPerNodeRow
  // minus 1.
  modeColumnCount() = static_cast<int32_t>(columns.size());
}

// Appends one step record plus node rows per mode, numbering the modes from 0 within this
// solution.
void writeEigenResultsBinary(const std::string& dataTitle) {
  // 1.
  if (resultFileNames().eib.empty()) writeEigenResultsBinaryHeader();
  const ModeLayout m = currentModeLayout();
  const LayoutCodes names = layoutCodes();
  // With 4 columns, each row is 5 float32, or 20 bytes.
  const std::size_t rowFloats = static_cast<std::size_t>(modeColumnCount()) + 1;
  const std::vector<float> zeroRow(rowFloats, 0.0f);
  std::vector<float> row(rowFloats, 0.0f);
  // 2.
  ResultFile file(resultFileNames().eib);
  file.seekToEnd();
  // 3.
  const std::span<const double> values = eigenvalues();
  const int32_t lastNode = lastModeNode(m);
  const int32_t lastElement = mdbLastIndex(kDbElement, nullptr, 0);
  // Each record is first written with endOffset 0, then rewritten in place once its rows are
  // complete. The file pointer returns to the end before the next mode.
  for (std::size_t k = 0; k < values.size(); ++k) {
    const int64_t recordOffset = file.position();
    OubStepRecord record;
    record.stepIndex = static_cast<int32_t>(k);
    record.time = values[k];
    record.lastNode = lastNode;
    record.lastElement = lastElement;
    // Rows start right after the 56-byte record; the element and mesh offsets stay 0.
    record.nodeRowsOffset = recordOffset + static_cast<int64_t>(OubStepRecord::kSize);
    file.writeRecord(record);
    // Writes rows for nodes 0 to lastNode inclusive. With lastNode 10 and 20-byte rows, a record
    // at P puts its rows at P + 56 and gives an end offset of P + 276.
    for (int32_t node = 0; node <= lastNode; ++node) {
      const std::span<const double> shape = modeShapeRecord(node);
      if (shape.empty()) {
        file.writeFloats(zeroRow);
        continue;
      }
      const std::vector<double> columns = rowValues(m, names, modeOf(shape, static_cast<int32_t>(k), m, node));
      // Word 0 marks a node that has a mode-shape record. The rest of row is overwritten on every
      // use because rowValues always returns exactly the header's column count.
      row[0] = 1.0f;
      for (std::size_t c = 0; c < columns.size(); ++c) row[c + 1] = static_cast<float>(columns[c]);
      file.writeFloats(row);
    }
    // The end of this mode's rows is where the next mode's record begins.
    record.endOffset = file.position();
    file.seek(recordOffset);
    file.writeRecord(record);
    file.seekToEnd();
  }
  // 4.
  file.close();
  if (getEnvInt("KIVO_V4") > 0) writeEigenResultsText(dataTitle);
}

// Names the file <job>.eig and writes its header lines with the same column names as the binary
// file; the final false passes no append.
void writeEigenResultsTextHeader(const std::string& dataTitle) {
  ResultFileNames& files = resultFileNames();
  files.eig = makeJobPath(L".eig");
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << "data_version " << kTextResultDataVersion << " " << kTextResultBuild << kTextResultDate
      << " result date_generated " << currentDateText();
  out << "data_title " << dataTitle << "\n";
  out << "node_result";
  for (const std::string& name : modeColumnNames()) out << " " << name;
  out << "\n";
  writeTextResultFile(files.eig, out.str(), false);
}

// Unlike the binary file, nodes without a mode-shape record get no line here. Each mode's block
// opens with its eigenvalue, and the text is appended to the file.
void writeEigenResultsText(const std::string& dataTitle) {
  if (resultFileNames().eig.empty()) writeEigenResultsTextHeader(dataTitle);
  const ModeLayout m = currentModeLayout();
  const LayoutCodes names = layoutCodes();
  std::ostringstream out;
  out.imbue(std::locale::classic());
  const std::span<const double> values = eigenvalues();
  const int32_t lastNode = lastModeNode(m);
  for (std::size_t k = 0; k < values.size(); ++k) {
    out << "\ntime/step " << values[k] << "\n";
    for (int32_t node = 0; node <= lastNode; ++node) {
      const std::span<const double> shape = modeShapeRecord(node);
      if (shape.empty()) continue;
      out << node;
      for (double v : rowValues(m, names, modeOf(shape, static_cast<int32_t>(k), m, node))) out << " " << v;
      out << "\n";
    }
  }
  writeTextResultFile(resultFileNames().eig, out.str(), true);
}

}  // namespace vorbix
