#include "results/earlier_results.h"

#include <algorithm>
#include <cctype>
#include <charconv>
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

// A whole word as a number in the C locale ("%lg"); false when it is none.
bool parseDouble(std::string_view word, double& value) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  return error == std::errc() && end == word.data() + word.size();
}

// The integer a line starts with (an optional sign and decimal digits, as the writer prints node
// numbers); false when it starts otherwise.
bool leadingInteger(std::string_view word, int64_t& value) {
  std::size_t digits = word.size();
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    if (!std::isdigit(static_cast<unsigned char>(c)) && !(i == 0 && (c == '-' || c == '+'))) {
      digits = i;
      break;
    }
  }
  std::string_view number = word.substr(0, digits);
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty() || number == "-") return false;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc::result_out_of_range) {
    value = number.front() == '-' ? INT64_MIN : INT64_MAX;
    return true;
  }
  return error == std::errc() && end == number.data() + number.size();
}

std::string lowerCase(std::string_view word) {
  std::string text(word);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The lines of a regular file (a FIFO or a device is not opened), line feeds removed.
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
  bool next(std::string& line) {
    line.clear();
    int c = 0;
    while ((c = std::fgetc(file_.get())) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    return c != EOF || !line.empty();
  }

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
};

void writeStepTime(int32_t step, std::string_view word) {
  double time = 0.0;
  if (!parseDouble(word, time)) time = 0.0;
  mdbWriteRealRecord(kDbEarlierResultTimes, step, &time, 1);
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

  writeStepTime(0, firstTime);
  int32_t step = 0;
  int64_t offset = 0;
  bool outsideWarned = false;
  bool tableFull = false;
  while (in.next(line)) {
    Words words(line);
    const std::string_view first = words.next();
    if (first.empty()) continue;
    int64_t node = 0;
    if (leadingInteger(first, node)) {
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
      std::fill(row.begin(), row.end(), 0.0);
      for (double& value : row) {
        const std::string_view text = words.next();
        if (text.empty()) break;
        if (!parseDouble(text, value)) value = 0.0;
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
      writeStepTime(step, words.next());
      continue;
    }
    logMessage("output file format unknown...\n");
  }
  table.steps = step + 1;
  layout.resultReaderState[3] = table.steps;
  return 1;
}

}  // namespace vorbix
