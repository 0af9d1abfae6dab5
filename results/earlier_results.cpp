#include "results/earlier_results.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <climits>
#include <cstdio>
#include <memory>
#include <string_view>

#include "analysis_data/analysis_layout.h"
#include "core/input_file.h"
#include "core/message_sink.h"
#include "core/paths.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"

namespace vorbix {
namespace {

struct ImportedTable {
  std::vector<std::string> columns;
  int32_t steps = 0;
};

ImportedTable& importedTable() {
  static ImportedTable table;
  return table;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The words of a line, split at white space.
class Words {
 public:
  explicit Words(std::string_view line) : line_(line) {}
  // The next word; empty at the end of the line.
  std::string_view next() {
    while (at_ < line_.size() && isBlank(line_[at_])) ++at_;
    const std::size_t start = at_;
    while (at_ < line_.size() && !isBlank(line_[at_])) ++at_;
    return line_.substr(start, at_ - start);
  }

 private:
  std::string_view line_;
  std::size_t at_ = 0;
};

// A whole word as a finite number in the C locale; false when it is none (text after the
// number, "nan", "inf").
bool parseDouble(std::string_view word, double& value) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  return error == std::errc() && end == word.data() + word.size() && std::isfinite(value);
}

// Whether a line's first word is meant as a node number: it starts with a digit, or a sign and a
// digit.
bool looksLikeNodeNumber(std::string_view word) {
  if (!word.empty() && (word.front() == '-' || word.front() == '+')) word.remove_prefix(1);
  return !word.empty() && std::isdigit(static_cast<unsigned char>(word.front()));
}

// A whole word as a decimal node number (an optional sign, digits); false when it is none. A
// number beyond the range is the range's end (a node the model does not have).
bool parseNodeNumber(std::string_view word, int64_t& value) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (end != word.data() + word.size()) return false;
  if (error == std::errc::result_out_of_range) {
    value = word.front() == '-' ? INT64_MIN : INT64_MAX;
    return true;
  }
  return error == std::errc();
}

std::string lowerCase(std::string_view word) {
  std::string text(word);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A line longer than this is no line of a node result file (its longest is a row of every
// column's value): the file is refused before it is read into memory.
constexpr std::size_t kLongestLine = std::size_t{1} << 20;

// The lines of a regular file (a FIFO or a device is not opened), line feeds removed, each with
// its number.
class LineReader {
 public:
  explicit LineReader(const std::string& path) {
    const int fd = openRegularInputFile(path, nullptr);
    if (fd >= 0) {
      file_.reset(::fdopen(fd, "rb"));
      if (!file_) ::close(fd);
    }
  }
  bool open() const { return file_ != nullptr; }
  // The next line; false at the end of the file, for a line longer than kLongestLine (tooLong()
  // then says so) and for a last line that holds words but no line end (cut() then says so and
  // line holds it): the writer ends every line, so such a file was cut short.
  bool next(std::string& line) {
    line.clear();
    if (tooLong_ || cut_) return false;
    ++number_;
    std::FILE* f = file_.get();
    int c = 0;
    while ((c = getc_unlocked(f)) != EOF && c != '\n') {
      if (line.size() == kLongestLine) {
        tooLong_ = true;
        return false;
      }
      line.push_back(static_cast<char>(c));
    }
    if (c == EOF && std::any_of(line.begin(), line.end(), [](char k) { return !isBlank(k); })) {
      cut_ = true;
      return false;
    }
    return c != EOF || !line.empty();
  }
  bool tooLong() const { return tooLong_; }
  bool cut() const { return cut_; }
  int64_t number() const { return number_; }

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
  int64_t number_ = 0;
  bool tooLong_ = false;
  bool cut_ = false;
};

// "Error! The node result file <path>, line <n>: <what>" and a line feed.
void refuseLine(const std::string& path, const LineReader& in, const std::string& what) {
  logFormat("Error! The node result file %s, line %lld: %s\n", path.c_str(), static_cast<long long>(in.number()),
            what.c_str());
}

void refuseLongLine(const std::string& path, const LineReader& in) {
  refuseLine(path, in, "the line is longer than " + std::to_string(kLongestLine) + " characters; this is no node result file");
}

// The line that stopped the reader: too long or cut short (true: refused and reported).
bool refusedLine(const std::string& path, const LineReader& in, std::string_view line) {
  if (in.tooLong()) {
    refuseLongLine(path, in);
    return true;
  }
  if (!in.cut()) return false;
  constexpr std::size_t kShown = 40;
  while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
  std::string shown(line.substr(line.size() > kShown ? line.size() - kShown : 0));
  if (line.size() > kShown) shown = "..." + shown;
  refuseLine(path, in, "the file ends inside this line, after \"" + shown +
                           "\", with no line end: it was cut short (every line of a node result file ends with one)");
  return true;
}

// Nodes as a short text: "31 to 44", "3, 7, 9 to 12"; after a few runs, how many more.
std::string nodeRuns(const std::vector<int32_t>& nodes) {
  constexpr std::size_t kRunsShown = 8;
  std::string text;
  std::size_t runs = 0;
  std::size_t shownNodes = 0;
  for (std::size_t at = 0; at < nodes.size();) {
    std::size_t end = at + 1;
    while (end < nodes.size() && nodes[end] == nodes[end - 1] + 1) ++end;
    if (runs++ == kRunsShown) break;
    text += (text.empty() ? "" : ", ") + std::to_string(nodes[at]);
    if (end - at > 1) text += (end - at == 2 ? ", " : " to ") + std::to_string(nodes[end - 1]);
    shownNodes += end - at;
    at = end;
  }
  if (shownNodes < nodes.size()) text += " and " + std::to_string(nodes.size() - shownNodes) + " more";
  return text;
}

// Every node of the model has a row in every step read; the first step that lacks rows is
// reported with its nodes (false).
bool everyNodeHasARow(const std::string& path, int32_t steps, int64_t nodes) {
  const int32_t highest = analysisLayout().highestNode;
  std::vector<int32_t> model;
  for (int32_t n = 0; n <= highest && n < nodes; ++n) {
    if (mdbHasRecord(kDbNode, n, 0)) model.push_back(n);
  }
  for (int32_t step = 0; step < steps; ++step) {
    std::vector<int32_t> lacking;
    for (const int32_t n : model) {
      int32_t length = 0;
      if (fdbReadRecordWithLength(kImportedNodalTable, static_cast<int32_t>(step * nodes + n), &length, 0) == nullptr) {
        lacking.push_back(n);
      }
    }
    if (lacking.empty()) continue;
    const double* time = mdbRealRecord(kDbEarlierResultTimes, step, 0);
    logFormat("Error! The node result file %s holds no row of node%s %s (%zu of the model's %zu nodes) in its step %d "
              "(time/step %g): the run takes every node's prescribed values from its row\n",
              path.c_str(), lacking.size() == 1 ? "" : "s", nodeRuns(lacking).c_str(), lacking.size(), model.size(),
              step + 1, time != nullptr ? *time : 0.0);
    return false;
  }
  return true;
}

// The word quoted, cut to a length that fits a log line.
std::string quoted(std::string_view word) {
  constexpr std::size_t kShown = 40;
  std::string text = "\"" + std::string(word.substr(0, kShown));
  if (word.size() > kShown) text += "...";
  return text + "\"";
}

// The time of a step line, refused when it is no whole finite number.
bool writeStepTime(int32_t step, std::string_view word, const std::string& path, const LineReader& in) {
  double time = 0.0;
  if (!parseDouble(word, time)) {
    refuseLine(path, in, word.empty() ? std::string("time/step is not followed by the step's time")
                                      : "the step's time " + quoted(word) + " is not a finite number");
    return false;
  }
  mdbWriteRealRecord(kDbEarlierResultTimes, step, &time, 1);
  return true;
}

}  // namespace

const std::vector<std::string>& importedNodalColumns() { return importedTable().columns; }
int32_t importedStepCount() { return importedTable().steps; }
void clearImportedNodalColumns() { importedTable() = ImportedTable{}; }

int32_t readNodeResultsText() {
  AnalysisLayout& layout = analysisLayout();
  ImportedTable& table = importedTable();
  const std::string path = nativePath(layout.modelPath);
  LineReader in(path);
  if (!in.open()) {
    table.steps = 0;
    layout.resultReaderState[3] = 0;
    return 0;
  }

  // The names follow the word node_result, up to the first time/step (in any case), which is
  // followed by the first step's time.
  std::string line;
  bool found = false;
  bool namesEnded = false;
  std::vector<std::string> names;
  std::string firstTime;
  while (!namesEnded && in.next(line)) {
    Words words(line);
    for (std::string_view word = words.next(); !word.empty(); word = words.next()) {
      if (!found) {
        found = word == "node_result";
        continue;
      }
      std::string name = lowerCase(word);
      if (name == "time/step") {
        namesEnded = true;
        firstTime = words.next();
        break;
      }
      if (name.size() > kImportedColumnNameLength) name.resize(kImportedColumnNameLength);
      names.push_back(std::move(name));
    }
  }
  if (refusedLine(path, in, line)) return 0;
  if (!found) {
    logMessage("Error! The output file is not an KIVO output file!\n");
    return 0;
  }
  if (!namesEnded) return 0;

  const int32_t columns = static_cast<int32_t>(std::min<std::size_t>(names.size(), INT32_MAX - 1));
  table.columns = std::move(names);
  table.steps = 0;
  layout.resultReaderState[0] = columns;
  layout.resultReaderState[1] = columns;
  layout.resultReaderState[2] = 0;
  layout.resultReaderState[3] = 0;
  std::vector<double> row(static_cast<std::size_t>(columns), 0.0);
  const int32_t database = kImportedNodalTable;
  const int32_t version = 0;
  const int32_t maximum = std::max(columns, 1);
  fdbClearDatabase(database, version);
  fdbCreateDatabase(&database, &version, &maximum);
  mdbClearDatabase(kDbEarlierResultTimes, 0);
  const int64_t nodes = int64_t{mdbLastIndex(kDbNode, nullptr, 0)} + 1;

  if (!writeStepTime(0, firstTime, path, in)) return 0;
  int32_t step = 0;
  int64_t offset = 0;
  bool outsideWarned = false;
  bool tableFull = false;
  while (in.next(line)) {
    Words words(line);
    const std::string_view first = words.next();
    if (first.empty()) continue;
    int64_t node = 0;
    if (looksLikeNodeNumber(first)) {
      if (!parseNodeNumber(first, node)) {
        refuseLine(path, in, quoted(first) + " is not a node number");
        return 0;
      }
      if (tableFull) continue;
      if (node < 0 || node >= nodes) {
        if (!outsideWarned) {
          outsideWarned = true;
          logFormat("Warning! The node result file %s names node %lld, which the model does not have: such rows "
                    "are not read\n",
                    path.c_str(), static_cast<long long>(node));
        }
        continue;
      }
      int32_t read = 0;
      for (double& value : row) {
        const std::string_view text = words.next();
        if (text.empty()) break;
        if (!parseDouble(text, value)) {
          refuseLine(path, in, "the value " + quoted(text) + " of node " + std::to_string(node) + ", column " +
                                   table.columns[static_cast<std::size_t>(read)] + ", is not a finite number");
          return 0;
        }
        ++read;
      }
      if (read < columns) {
        refuseLine(path, in, "node " + std::to_string(node) + " has " + std::to_string(read) + " of the " +
                                 std::to_string(columns) + " values of a row");
        return 0;
      }
      if (columns > 0) {
        int32_t count = columns;
        fdbAccessRecord(kImportedNodalTable, static_cast<int32_t>(offset + node), nullptr, row.data(), &count, 0,
                        kAccessWrite);
      }
      continue;
    }
    if (first == "time/step") {
      if (offset + 2 * nodes > INT32_MAX || step == INT32_MAX - 1) {
        if (!tableFull) {
          tableFull = true;
          logFormat("Warning! The node result file %s holds more steps than the imported table can keep: the "
                    "steps from time/step %d on are not read\n",
                    path.c_str(), step + 1);
        }
        continue;
      }
      offset += nodes;
      ++step;
      if (!writeStepTime(step, words.next(), path, in)) return 0;
      continue;
    }
    logMessage("output file format unknown...\n");
  }
  if (refusedLine(path, in, line)) return 0;
  if (columns > 0 && !everyNodeHasARow(path, step + 1, nodes)) return 0;
  table.steps = step + 1;
  layout.resultReaderState[3] = table.steps;
  return 1;
}

}  // namespace vorbix
