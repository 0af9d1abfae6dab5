/*
 * Writes the text result files. Each step appends a time/step line and one line per node to the
 * .out file, then per-element blocks to the .eou file when the mesh has structural elements. A
 * file's header is written whenever its remembered path in resultFileNames() is empty, and writing
 * it sets that path, so later calls append. All writes go through TextResultFile, which buffers
 * the text, writes it in pieces of at least 1 MiB, and exits with 91 on any open, write or close
 * failure.
 */
#include "results/text_results.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "core/fatal.h"
#include "core/file_io.h"
#include "core/job_path.h"
#include "core/message_sink.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/store/mdb.h"
#include "core/text.h"
#include "model/model_classes.h"
#include "results/result_columns.h"
#include "results/result_files.h"

namespace vorbix {
namespace {

// The buffer size at which put() writes out: 1 << 20 = 1,048,576 bytes, so a step with many nodes
// takes few write calls.
constexpr std::size_t kFlushBytes = 1 << 20;

// One text result file opened for one header or one step: created empty or appended to. The
// text goes out in large pieces; a failed open or write ends the run (fatal exit 91).
class TextResultFile {
 public:
  enum class Open { kCreate, kAppend };
  // kCreate truncates an existing file, while kAppend sets O_APPEND so every write lands at the
  // current end. The mode 0666 is further narrowed by the process umask.
  TextResultFile(const std::wstring& path, Open mode) : path_(nativePath(path)) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Open::kCreate ? O_TRUNC : O_APPEND);
    fd_ = ::open(path_.c_str(), flags, 0666);
    if (fd_ < 0) fail("open");
  }
  TextResultFile(const TextResultFile&) = delete;
  TextResultFile& operator=(const TextResultFile&) = delete;
  ~TextResultFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Text only accumulates here. It reaches the file once the buffer holds at least kFlushBytes, or
  // at close(); a single put larger than the threshold still goes out in one write.
  void put(std::string_view text) {
    buffer_ += text;
    if (buffer_.size() >= kFlushBytes) flush();
  }
  // Must be called for the last buffered text to be written, because the destructor only closes
  // the descriptor and drops what is still buffered. fd_ is set to -1 before ::close so the
  // destructor cannot close it again.
  void close() {
    flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("write");
  }

 private:
  void flush() {
    const bool written = writeAll(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    if (!written) fail("write");
  }
  // Logs the action, the native path and the errno text, then exits with 91. errno is read here,
  // so nothing may run between the failing call and this point.
  [[noreturn]] void fail(const char* action) const {
    logFormat("Error! Cannot %s the text results file %s: %s\n", action, path_.c_str(), std::strerror(errno));
    fatalExit(91);
  }

  std::string path_;
  int fd_ = -1;
  std::string buffer_;
};

// The first two header lines; kind is "results" (.out) or "result" (.eou).
std::string headerLines(const char* kind) {
  std::string text = "data_version " + textResultNumber(kTextResultDataVersion) + " " + kTextResultBuild +
                     kTextResultDate + " " + kind + " date_generated " + currentDateText();
  const cfeamodel* model = analysisLayout().model;
  // The title is empty when no model or no system is loaded, leaving the line as "data_title "
  // alone.
  const std::string title =
      model != nullptr && model->system ? toNarrowText(model->system->data_title.view()) : std::string();
  text += "data_title " + title + "\n";
  return text;
}

// The leading line feed makes the empty line that separates each step from the one before it.
std::string stepLine() { return "\ntime/step " + textResultNumber(resultStepTime()) + "\n"; }

void appendValue(std::string& line, double value, bool integer) {
  line.push_back(' ');
  // Integer columns print as whole numbers only while |value| < 2^31, and the cast truncates (3.7
  // prints "3"). Larger values, NaN and every non-integer column go through textResultNumber.
  if (integer && std::fabs(value) < 2147483648.0) {
    line += std::to_string(static_cast<int64_t>(value));
  } else {
    line += textResultNumber(value);
  }
}

void appendValues(std::string& line, const double* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) appendValue(line, values[i], false);
}

}  // namespace

// Both +0.0 and -0.0 compare equal to 0.0 and give "0". Other values use general format with 6
// digits, independent of the locale: 11.0 gives "11", 0.5 gives "0.5" and 123456789.0 gives
// "1.23457e+08".
std::string textResultNumber(double value) {
  if (value == 0.0) return "0";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

void writeNodeResultsTextHeader() {
  ResultFileNames& names = resultFileNames();
  // Each header call derives the path from the job again and truncates the file, so any steps
  // already in it are lost.
  names.out = makeJobPath(L".out");
  TextResultFile file(names.out, TextResultFile::Open::kCreate);
  std::string text = headerLines("results");
  text += "node_result";
  for (const std::string& name : nodeColumnNamesOf(ColumnSet::kText)) text += " " + name;
  text += "\n";
  file.put(text);
  file.close();
}

void writeNodeResultsText() {
  ResultFileNames& names = resultFileNames();
  // An empty path means no header was written since the paths were cleared. Writing the header
  // sets the path, so the append below opens that file.
  if (names.out.empty()) writeNodeResultsTextHeader();
  TextResultFile file(names.out, TextResultFile::Open::kAppend);
  file.put(stepLine());
  const double time = currentAnalysisTime();
  // Visits nodes 0 to the highest value-record index. A node for which nodeRowColumns returns
  // false gets no line.
  const int32_t last = mdbLastIndex(kDbNodeValues, nullptr, 0);
  std::string line;
  for (int32_t node = 0; node <= last; ++node) {
    // A fresh sink per node keeps values from carrying over between rows.
    ColumnSink sink(ColumnSet::kText, false);
    if (!nodeRowColumns(node, time, sink)) continue;
    line = std::to_string(node);
    // integers[i] runs parallel to values[i] and marks the columns printed as whole numbers.
    for (std::size_t i = 0; i < sink.values.size(); ++i) appendValue(line, sink.values[i], sink.integers[i] != 0);
    line.push_back('\n');
    file.put(line);
  }
  file.close();
  // .out is closed before the element results go to their own file, which happens only for meshes
  // with rods, beams or shells.
  if (meshHasStructuralElements()) writeElementResultsText();
}

void writeElementResultsTextHeader() {
  const AnalysisLayout& layout = analysisLayout();
  ResultFileNames& names = resultFileNames();
  names.eou = makeJobPath(L".eou");
  TextResultFile file(names.eou, TextResultFile::Open::kCreate);
  std::string text = headerLines("result");
  // With the reaction flag off, the rod entry is only a line feed; with it on, the line is the
  // keyword followed by the first beam column name.
  if (layout.familyCount[kFamilyRod] > 0) {
    if (layout.reactionFlag()) text += std::string("element_result_rod ") + kBeamColumnNames[0];
    text += "\n";
  }
  // Beams get a header line only with the reaction flag, whereas shells get one whenever any
  // exist.
  if (layout.familyCount[kFamilyBeam] > 0 && layout.reactionFlag()) {
    text += "element_result_beam";
    for (const char* name : kBeamColumnNames) text += std::string(" ") + name;
    text += "\n";
  }
  if (layout.shellCount > 0) {
    text += "element_result_shell";
    for (const std::string& name : shellColumnNamesOf(ColumnSet::kText)) text += " " + name;
    text += "\n";
  }
  file.put(text);
  file.close();
}

void writeElementResultsText() {
  ResultFileNames& names = resultFileNames();
  if (names.eou.empty()) writeElementResultsTextHeader();
  TextResultFile file(names.eou, TextResultFile::Open::kAppend);
  file.put(stepLine());
  std::string text;
  // Each block becomes a line "<element> <points per layer> <layers> <columns per point>",
  // followed by one line per point. For example, 4 points, 2 layers and 3 columns give 8 lines,
  // where point p reads values[p*3] to values[p*3+2].
  forEachElementResult(ColumnSet::kText, true, [&](const ElementResultBlock& block) {
    text = std::to_string(block.element) + " " + std::to_string(block.pointsPerLayer) + " " +
           std::to_string(block.layers) + " " + std::to_string(block.columnsPerPoint) + "\n";
    const std::size_t columns = static_cast<std::size_t>(block.columnsPerPoint);
    const std::size_t points = static_cast<std::size_t>(block.pointsPerLayer) * static_cast<std::size_t>(block.layers);
    for (std::size_t p = 0; p < points; ++p) {
      const std::size_t first = p * columns;
      // A point whose columns would run past the end of values gets a bare line feed, so the line
      // count still equals the point count.
      if (first + columns <= block.values.size()) appendValues(text, block.values.data() + first, columns);
      text.push_back('\n');
    }
    file.put(text);
  });
  file.close();
}

// Opens, writes and closes in one call; any failure exits with 91 before it returns.
void writeTextResultFile(const std::wstring& path, std::string_view text, bool append) {
  TextResultFile file(path, append ? TextResultFile::Open::kAppend : TextResultFile::Open::kCreate);
  file.put(text);
  file.close();
}

}  // namespace vorbix
