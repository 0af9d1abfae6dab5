#pragma once
// An independent reader of the text node result file (.out), written from the format alone: it
// shares no code with the writer. Format (8-bit text, lines ended by a line feed):
//   data_version <v> Build 478.594March 20, 2026 results date_generated <asctime date>
//   data_title <title>
//   node_result <name> <name> ...
// then per step an empty line, "time/step <time>" and one line per node: "<node> <value> ...".
// Problems are collected as texts (empty when the file is sound).

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vorbix::test::out {

struct Step {
  double time = 0.0;
  std::map<int, std::vector<double>> rows;  // node -> values, one per column
};

struct File {
  std::string versionLine;
  std::string titleLine;
  std::vector<std::string> names;
  std::vector<Step> steps;
  std::vector<std::string> problems;

  bool sound() const { return problems.empty(); }
  std::string report() const {
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    return all;
  }
  // Column position of a name, -1 when absent.
  int column(const std::string& name) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return static_cast<int>(i);
    }
    return -1;
  }
};

inline bool wholeNumber(const std::string& word, double& value) {
  char* end = nullptr;
  value = std::strtod(word.c_str(), &end);
  return !word.empty() && end == word.c_str() + word.size();
}

inline File readOut(const std::string& text) {
  File file;
  const auto problem = [&file](const std::string& p) { file.problems.push_back(p); };
  std::vector<std::string> lines;
  {
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      if (end == std::string::npos) {
        problem("the last line has no line feed");
        lines.push_back(text.substr(start));
        break;
      }
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  if (lines.size() < 3) {
    problem("fewer than three header lines");
    return file;
  }
  file.versionLine = lines[0];
  file.titleLine = lines[1];
  {
    std::istringstream words(lines[2]);
    std::string word;
    words >> word;
    if (word != "node_result") problem("line 3 does not start with node_result");
    while (words >> word) file.names.push_back(word);
  }
  bool expectStep = false;
  for (std::size_t i = 3; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string where = "line " + std::to_string(i + 1) + ": ";
    if (line.empty()) {
      expectStep = true;
      continue;
    }
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "time/step") {
      if (!expectStep) problem(where + "time/step without the empty line before it");
      expectStep = false;
      Step step;
      std::string word;
      if (!(words >> word) || !wholeNumber(word, step.time)) problem(where + "time/step without a time");
      file.steps.push_back(step);
      continue;
    }
    if (file.steps.empty()) {
      problem(where + "a node row before the first time/step");
      continue;
    }
    double node = 0.0;
    if (!wholeNumber(first, node) || node != static_cast<int>(node)) {
      problem(where + "a row that does not start with a node number");
      continue;
    }
    std::vector<double> values;
    std::string word;
    while (words >> word) {
      double v = 0.0;
      if (!wholeNumber(word, v)) problem(where + "\"" + word + "\" is not a number");
      values.push_back(v);
    }
    if (values.size() != file.names.size()) {
      problem(where + std::to_string(values.size()) + " values for " + std::to_string(file.names.size()) + " columns");
    }
    if (line.front() == ' ' || line.back() == ' ') problem(where + "blank at the start or the end");
    Step& step = file.steps.back();
    if (step.rows.count(static_cast<int>(node)) != 0) problem(where + "node " + first + " twice in one step");
    if (!step.rows.empty() && step.rows.rbegin()->first > static_cast<int>(node)) problem(where + "nodes out of order");
    step.rows[static_cast<int>(node)] = values;
  }
  return file;
}

}  // namespace vorbix::test::out
