/*
 * Writes two binary export files next to the job: one of node motion (.lcn) and one of tetrahedral
 * element stress (.stn). Each file is created by a header call that truncates it, then grows by
 * one step call per step counter k. A step call first writes the header when the name in
 * resultFileNames() is still empty. It skips k outside 1 to kExportStepCapacity, warning once per
 * file until resetExportWarnings. It appends the step's records at the end of the file and then
 * patches the header and the per-step tables at fixed offsets. Values come from the MDB node
 * databases and the element state database; a missing record or position reads as zero.
 */
#include "results/export_files.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/nodal_layout.h"
#include "core/job_path.h"
#include "core/message_sink.h"
#include "core/numerics/symmetric_tensor.h"
#include "core/run_state.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "results/oub_layout.h"
#include "results/result_columns.h"
#include "results/result_file.h"
#include "results/result_files.h"

namespace vorbix {
namespace {

// stnElementBlock takes the last of these five trailing values as the integration point count and
// treats only the values before them as point data.
constexpr int32_t kElementRecordTail = 5;  // type, point counts, layers, total points
constexpr int32_t kLcnHeaderFields = 13;
constexpr int32_t kLcnDirectoryRecords = kLcnFirstNodeRecord - 2;  // records 2 to 1365
constexpr int32_t kStnHeaderBytes = 80;
// An element record plus its node records makes a block of 45 + 4 * 9 = 81 floats (324 bytes) for
// a tetra4 and 45 + 10 * 9 = 135 floats for a tetra10.
constexpr int32_t kStnElementRecordFloats = 45;
constexpr int32_t kStnNodeRecordFloats = 9;
// Node positions of a tetra10 record in the order the file lists them: corners first.
constexpr std::array<int32_t, 10> kTetra10FileOrder = {0, 2, 5, 9, 1, 4, 3, 6, 7, 8};
// Mid-side node positions of a tetra10 and the two corner positions each lies between.
constexpr std::array<std::array<int32_t, 3>, 6> kTetra10MidSides = {
    {{1, 0, 2}, {3, 0, 5}, {4, 2, 5}, {6, 0, 9}, {7, 2, 9}, {8, 5, 9}}};
// Integration point p of a four-point tetra10 fills node position kTetra10Corners[p].
constexpr std::array<int32_t, 4> kTetra10Corners = {0, 2, 5, 9};

// One flag per file, so stepFits warns at most once per file until resetExportWarnings clears both
// flags.
struct ExportWarnings {
  bool lcn = false;
  bool stn = false;
};

ExportWarnings& exportWarnings() {
  static ExportWarnings warnings;
  return warnings;
}

int32_t groupStart(GroupStartSlot slot) { return analysisLayout().groupStart[slot]; }

int32_t highestNode() { return mdbLastIndex(kDbNode, nullptr, 0); }
int32_t highestElement() { return mdbLastIndex(kDbElement, nullptr, 0); }

// A record seen as (values, count); positions outside it read 0.
struct Values {
  const double* data = nullptr;
  int32_t count = 0;
  // Null data, a negative position and a position at or past count all read 0, so a node without a
  // record or with a short record exports zeros instead of failing.
  double at(int64_t position) const { return data != nullptr && position >= 0 && position < count ? data[position] : 0.0; }
};

Values nodeRecord(int32_t database, int32_t node) {
  Values v;
  v.data = mdbRealRecordWithLength(database, node, &v.count, 0);
  // A missing record gets count 0, so at() never reads through the null pointer.
  if (v.data == nullptr) v.count = 0;
  return v;
}

// The step counter k names a directory entry and table slots; beyond the tables the step is
// left out, with one warning per file and run.
bool stepFits(int32_t k, bool& warned, const char* extension) {
  // k is 1-based: k = 1 uses directory entry 0 and table slot 0.
  if (k >= 1 && k <= kExportStepCapacity) return true;
  if (!warned) {
    warned = true;
    logFormat("Warning! The export file %s has room for %d steps: step %d and later ones are not exported\n",
              extension, kExportStepCapacity, k);
  }
  return false;
}

template <std::size_t N>
std::array<std::byte, N> zeroBytes() {
  return std::array<std::byte, N>{};
}

std::array<std::byte, 4> int32Bytes(int32_t value) {
  std::array<std::byte, 4> bytes{};
  putLittleEndian(bytes.data(), value);
  return bytes;
}

// --- .lcn ------------------------------------------------------------------------------------

std::array<int32_t, kLcnHeaderFields> readLcnHeader(ResultFile& file) {
  std::array<std::byte, 4 * kLcnHeaderFields> bytes{};
  std::array<int32_t, kLcnHeaderFields> fields{};
  // A failed read returns all fields as 0, so the step then takes 0 as its first node record.
  if (!file.readAt(0, bytes)) return fields;
  for (int32_t i = 0; i < kLcnHeaderFields; ++i) fields[static_cast<std::size_t>(i)] = getLittleEndian<int32_t>(bytes.data() + 4 * i);
  return fields;
}

void writeLcnHeader(ResultFile& file, const std::array<int32_t, kLcnHeaderFields>& fields) {
  std::array<std::byte, 4 * kLcnHeaderFields> bytes{};
  for (int32_t i = 0; i < kLcnHeaderFields; ++i) putLittleEndian(bytes.data() + 4 * i, fields[static_cast<std::size_t>(i)]);
  // The header is rewritten in place at the start of the file each time it changes.
  file.seek(0);
  file.write(bytes);
}

// One node record of .lcn.
std::array<std::byte, kExportRecordBytes> lcnNodeRecord(int32_t node) {
  const AnalysisLayout& layout = analysisLayout();
  std::array<std::byte, kExportRecordBytes> bytes{};
  // Byte layout: the node number at 0, up to three displacement doubles from 4, up to three
  // rotation doubles from 28, reaction floats from 100 and moment sum floats from 112. Bytes a
  // switch leaves out stay zero.
  putLittleEndian(bytes.data(), node);
  const Values values = nodeRecord(kDbNodeValues, node);
  if (values.data == nullptr) return bytes;
  // Clamping to 3 keeps each group inside its byte slots; for example, rotations end at 28 + 3 * 8
  // = 52.
  const int32_t dim = std::clamp(runState().dimension, 0, 3);
  const int32_t rot = std::clamp(layout.rotationComponents, 0, 3);
  if (layout.displacementFlag()) {
    const int32_t start = layout.switchOn(kGroupMeshDisplacement) ? groupStart(kStartMeshDisplacement)
                                                                        : groupStart(kStartDisplacement);
    for (int32_t i = 0; i < dim; ++i) putLittleEndian(bytes.data() + 4 + 8 * i, values.at(int64_t{start} + i));
  }
  if (layout.rotationFlag()) {
    for (int32_t i = 0; i < rot; ++i) {
      putLittleEndian(bytes.data() + 28 + 8 * i, values.at(int64_t{groupStart(kStartRotation)} + i));
    }
  }
  // Reactions and moment sums come from the node residual record, at the offsets of the velocity
  // and rotational velocity groups, narrowed to float.
  const Values residual = nodeRecord(kDbNodeResidual, node);
  if (layout.reactionFlag()) {
    for (int32_t i = 0; i < dim; ++i) {
      putLittleEndian(bytes.data() + 100 + 4 * i,
                      static_cast<float>(residual.at(int64_t{groupStart(kStartVelocity)} + i)));
    }
  }
  if (layout.momentSumFlag()) {
    for (int32_t i = 0; i < rot; ++i) {
      putLittleEndian(bytes.data() + 112 + 4 * i,
                      static_cast<float>(residual.at(int64_t{groupStart(kStartRotationalVelocity)} + i)));
    }
  }
  return bytes;
}

// --- .stn ------------------------------------------------------------------------------------

// The type and node list of an element record (database 25: type, then the nodes).
struct ElementNodes {
  int32_t type = 0;
  std::span<const int32_t> nodes;
};

ElementNodes elementNodes(int32_t element) {
  ElementNodes e;
  int32_t length = 0;
  const int32_t* record = mdbIntRecordWithLength(kDbElement, element, &length, 0);
  // A missing or empty record yields type 0 and no nodes; neither stnWords nor
  // writeTetraStressExport exports that.
  if (record == nullptr || length < 1) return e;
  e.type = record[0];
  e.nodes = std::span<const int32_t>(record + 1, static_cast<std::size_t>(length - 1));
  return e;
}

bool hasElementResults(int32_t element) { return fdbRecordExists(kElementStateDatabase, element, 0) != 0; }

// Words of an element's part of a step block; 0 for an element that is not exported.
int32_t stnWords(int32_t element) {
  // This test must match the one in writeTetraStressExport, because the word offsets written in
  // the header assume exactly these elements appear in every step block.
  if (!hasElementResults(element)) return 0;
  const ElementNodes e = elementNodes(element);
  if (e.type == kDbTetra4 && e.nodes.size() >= 4) return kStnTetra4Words;
  if (e.type == kDbTetra10 && e.nodes.size() >= 10) return kStnTetra10Words;
  return 0;
}

RowPackedSymmetricTensor tensorAt(const Values& values, int64_t start) {
  RowPackedSymmetricTensor t;
  // A negative start (the group is absent) yields the default tensor and reads nothing.
  if (start < 0) return t;
  double six[6];
  for (int32_t i = 0; i < 6; ++i) six[i] = values.at(start + i);
  return loadPacked<RowPackedSymmetricTensor>(six);
}

RowPackedSymmetricTensor& accumulate(RowPackedSymmetricTensor& sum, const RowPackedSymmetricTensor& t, double factor) {
  sum.xx += factor * t.xx;
  sum.xy += factor * t.xy;
  sum.xz += factor * t.xz;
  sum.yy += factor * t.yy;
  sum.yz += factor * t.yz;
  sum.zz += factor * t.zz;
  return sum;
}

// Six float32 in the file's order xx, yy, zz, xy, xz, yz.
void putVoigt(std::byte* out, const RowPackedSymmetricTensor& t) {
  const VoigtVector v = repackSymmetricTensor<VoigtVector>(t);
  const double six[6] = {v.xx, v.yy, v.zz, v.xy, v.xz, v.yz};
  for (int32_t i = 0; i < 6; ++i) putLittleEndian(out + 4 * i, static_cast<float>(six[i]));
}

// The element record and node records of one exported element.
std::vector<std::byte> stnElementBlock(int32_t element, const ElementNodes& e) {
  const int32_t stress = groupStart(kStartStress);
  const int32_t strain = groupStart(kStartTotalStrain);
  const std::size_t count = e.type == kDbTetra4 ? 4 : 10;
  std::vector<RowPackedSymmetricTensor> nodeStress(count);
  RowPackedSymmetricTensor meanStress;
  RowPackedSymmetricTensor meanStrain;

  int32_t length = 0;
  const double* stored = fdbReadRecordWithLength(kElementStateDatabase, element, &length, 0);
  const std::vector<double> record = stored != nullptr ? std::vector<double>(stored, stored + length) : std::vector<double>();
  // A record shorter than the tail gives 0 points.
  const int32_t points = record.size() >= static_cast<std::size_t>(kElementRecordTail)
                             ? static_cast<int32_t>(record.back())
                             : 0;
  // A tetra10 with at most four points takes its stresses from the point data. A record shorter
  // than the tail has 0 points and comes here too; its values count is then negative, so every
  // tensor reads 0. Any other element averages its node records.
  if (e.type == kDbTetra10 && points <= 4) {
    // The four integration points stand for the corners; a mid-side node takes the mean of its
    // two corners.
    const Values values{record.data(), static_cast<int32_t>(record.size()) - kElementRecordTail};
    // Point p's tensor starts at p * valuesPerNode + group start; for example, 30 values per node
    // with stress at 6 puts point 2 at 66.
    const int64_t stride = analysisLayout().valuesPerNode;
    for (int32_t p = 0; p < 4; ++p) {
      const RowPackedSymmetricTensor s = tensorAt(values, stress < 0 ? -1 : stride * p + stress);
      nodeStress[static_cast<std::size_t>(kTetra10Corners[static_cast<std::size_t>(p)])] = s;
      accumulate(meanStress, s, 0.25);
      accumulate(meanStrain, tensorAt(values, strain < 0 ? -1 : stride * p + strain), 0.25);
    }
    // For example, position 1 becomes the mean of corners 0 and 2.
    for (const auto& [mid, a, b] : kTetra10MidSides) {
      RowPackedSymmetricTensor m;
      accumulate(m, nodeStress[static_cast<std::size_t>(a)], 0.5);
      accumulate(m, nodeStress[static_cast<std::size_t>(b)], 0.5);
      nodeStress[static_cast<std::size_t>(mid)] = m;
    }
  } else {
    // The means are plain averages: 0.25 per node for a tetra4 and 0.1 for a tetra10.
    const double share = 1.0 / static_cast<double>(count);
    for (std::size_t i = 0; i < count; ++i) {
      const Values values = nodeRecord(kDbNodeValues, e.nodes[i]);
      nodeStress[i] = tensorAt(values, stress);
      accumulate(meanStress, nodeStress[i], share);
      accumulate(meanStrain, tensorAt(values, strain), share);
    }
  }

  const std::size_t words = kStnElementRecordFloats + count * kStnNodeRecordFloats;
  std::vector<std::byte> bytes(4 * words);
  std::byte* head = bytes.data();
  putLittleEndian(head, static_cast<float>(element));
  // The head holds, as float32, the element number, a size value (1620 for four nodes, 3780 for
  // ten), the type code and the node count in words 0 to 3, and 1 in words 5 and 6.
  putLittleEndian(head + 4, static_cast<float>(count * 360 + 180));
  putLittleEndian(head + 8, e.type == kDbTetra4 ? 98.0f : 92.0f);
  putLittleEndian(head + 12, static_cast<float>(count));
  putLittleEndian(head + 20, 1.0f);
  putLittleEndian(head + 24, 1.0f);
  // Mean strain fills words 7 to 12 and mean stress words 38 to 43.
  putVoigt(head + 4 * 7, meanStrain);
  putVoigt(head + 4 * 38, meanStress);
  for (std::size_t i = 0; i < count; ++i) {
    // Node records follow in file order, tetra10 corners first, so file node 1 is position 2. Each
    // record holds the node number, then six stress floats from its third word.
    const std::size_t position = e.type == kDbTetra4 ? i : static_cast<std::size_t>(kTetra10FileOrder[i]);
    std::byte* out = bytes.data() + 4 * (kStnElementRecordFloats + i * kStnNodeRecordFloats);
    putLittleEndian(out, static_cast<float>(e.nodes[position]));
    putVoigt(out + 8, nodeStress[position]);
  }
  return bytes;
}

}  // namespace

void resetExportWarnings() { exportWarnings() = ExportWarnings{}; }

bool writeNodeMotionExportHeader() {
  ResultFileNames& names = resultFileNames();
  // Sets the name that the step call tests, so a step call never truncates the file again; calling
  // this header function again does.
  names.lcn = makeJobPath(L".lcn");
  ResultFile file(names.lcn, ResultFile::Open::kTruncate);
  std::array<int32_t, kLcnHeaderFields> fields{};
  fields[0] = kLcnFirstNodeRecord;
  fields[1] = kExportRecordBytes;
  fields[2] = kExportStepCapacity;
  fields[6] = 2;
  writeLcnHeader(file, fields);
  // Pads record 0 to a full record and then writes the directory records as zeros.
  file.write(zeroBytes<kExportRecordBytes - 4 * kLcnHeaderFields>());
  const auto zeros = zeroBytes<kExportRecordBytes>();
  for (int32_t r = 0; r < kLcnDirectoryRecords; ++r) file.write(zeros);
  file.close();
  return true;
}

void writeNodeMotionExport(int32_t k) {
  ResultFileNames& names = resultFileNames();
  if (names.lcn.empty()) writeNodeMotionExportHeader();
  if (!stepFits(k, exportWarnings().lcn, ".lcn")) return;
  ResultFile file(names.lcn);
  // Nodes 1 to the highest index are written, never node 0; a negative last index writes none.
  const int32_t n = std::max(highestNode(), 0);
  std::array<int32_t, kLcnHeaderFields> fields = readLcnHeader(file);
  const int32_t first = fields[0];
  // fields[0] is the record where this step's first node lands. It is advanced by n for the next
  // step: first F with 500 nodes gives F + 500.
  fields[0] = first + n;
  fields[3] = n;
  fields[4] += 1;
  fields[5] = n;
  fields[7] = k;
  fields[11] = n;
  writeLcnHeader(file, fields);

  std::array<std::byte, 12> entry{};
  putLittleEndian(entry.data(), first);
  putLittleEndian(entry.data() + 4, static_cast<float>(resultStepTime()));
  // Each directory record from record 1 on holds eleven 12-byte entries, so k = 12 goes to record
  // 2, byte 0.
  file.seek(int64_t{1 + (k - 1) / 11} * kExportRecordBytes + int64_t{(k - 1) % 11} * 12);
  file.write(entry);

  file.seekToEnd();
  for (int32_t node = 1; node <= n; ++node) file.write(lcnNodeRecord(node));
  file.close();
}

void writeTetraStressExportHeader(int32_t elementCount) {
  ResultFileNames& names = resultFileNames();
  names.stn = makeJobPath(L".stn");
  ResultFile file(names.stn, ResultFile::Open::kTruncate);
  const int32_t e = std::max(elementCount, 0);
  std::array<int32_t, 20> header = {20, 30000, e, e, e, 5000, 0, 0, 0, 0,
                                    0,  0,     0, 0, 0, 0,    1, arcLengthResultsActive() ? 2 : 0, 2, 0};
  const auto writeHeader = [&file, &header] {
    std::array<std::byte, kStnHeaderBytes> bytes{};
    for (std::size_t i = 0; i < header.size(); ++i) putLittleEndian(bytes.data() + 4 * i, header[i]);
    file.seek(0);
    file.write(bytes);
  };
  writeHeader();
  const auto zeros = zeroBytes<8>();
  // Zeroes the step offset and time tables, two 8-byte slots per step.
  for (int32_t i = 0; i < 2 * kExportStepCapacity; ++i) file.write(zeros);
  int64_t words = 0;
  std::array<std::byte, 8> slot{};
  for (int32_t element = 1; element <= e; ++element) {
    const int32_t size = stnWords(element);
    // Each element's slot holds its 1-based word offset inside a step block, or 0 when it is not
    // exported. For example, a tetra4 followed by a tetra10 get 1 and 1 + kStnTetra4Words.
    putLittleEndian(slot.data(), size > 0 ? words + 1 : int64_t{0});
    words += size;
    file.write(slot);
  }
  for (int32_t element = 1; element <= e; ++element) file.write(zeros);
  // The words per step are known only after the loop, so the header is written a second time with
  // fields 7 and 15 set, capped at INT32_MAX.
  header[7] = static_cast<int32_t>(std::min<int64_t>(words, INT32_MAX));
  header[15] = header[7];
  writeHeader();
  file.close();
}

void writeTetraStressExport(int32_t k) {
  ResultFileNames& names = resultFileNames();
  if (names.stn.empty()) writeTetraStressExportHeader(highestElement());
  if (!stepFits(k, exportWarnings().stn, ".stn")) return;
  ResultFile file(names.stn);
  std::array<std::byte, 4> count{};
  // The element count is header field 2 (byte 8); a failed read gives 0 and writes no blocks.
  const int32_t e = file.readAt(8, count) ? getLittleEndian<int32_t>(count.data()) : 0;
  file.seekToEnd();
  // The step block starts at the current end of the file, and its byte offset goes into slot k - 1
  // of the offset table.
  const int64_t blockOffset = file.position();
  for (int32_t element = 1; element <= e; ++element) {
    if (!hasElementResults(element)) continue;
    const ElementNodes nodes = elementNodes(element);
    if (!((nodes.type == kDbTetra4 && nodes.nodes.size() >= 4) ||
          (nodes.type == kDbTetra10 && nodes.nodes.size() >= 10))) {
      continue;
    }
    file.write(stnElementBlock(element, nodes));
  }
  // Bytes 24 and 36 are header fields 6 and 9; both are set to the latest k.
  file.seek(24);
  file.write(int32Bytes(k));
  file.seek(36);
  file.write(int32Bytes(k));
  std::array<std::byte, 8> value{};
  putLittleEndian(value.data(), blockOffset);
  file.seek(kStnOffsetTable + 8 * int64_t{k - 1});
  file.write(value);
  // The .stn time table takes currentAnalysisTime(), while the .lcn directory takes
  // resultStepTime().
  putLittleEndian(value.data(), currentAnalysisTime());
  file.seek(kStnTimeTable + 8 * int64_t{k - 1});
  file.write(value);
  file.close();
}

}  // namespace vorbix
