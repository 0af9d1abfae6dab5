#pragma once
// An independent reader of the binary mode-shape file (.eib), written from its format alone. It
// is the binary step results format (oub_reader.h walks it: header, names, records, rows, end
// offsets) with these differences, which it checks as well:
//   header: flags (offset 48) 1; rod, beam and shell columns (76, 80, 84) 0; no element name
//   block, so the first record sits at 92 + the node name block;
//   one record per mode: offset 0 the mode index, counting 0, 1, 2 ... within one eigen
//   solution (a 0 starts the next solution appended by the same run); offset 8 the eigenvalue
//   (Hz for modal analyses, the load multiplier for buckling) as a 64-bit float; element and
//   mesh block offsets 0;
//   rows 0 to N of (columns + 1) float32 each: word 0 is 1.0 for a node with a mode shape,
//   a zero row otherwise; the columns follow the node name block.

#include <cstdint>
#include <string>
#include <vector>

#include "support/oub_reader.h"

namespace vorbix::test::eib {

struct Mode {
  int32_t index = 0;
  double eigenvalue = 0.0;
  int32_t lastNode = 0;
  std::vector<std::vector<float>> rows;  // rows[node][0] is the presence word
};

struct File {
  oub::Header header;
  std::vector<std::string> columns;
  std::vector<std::vector<Mode>> solutions;  // modes of each eigen solution, in file order
  std::vector<std::string> problems;

  bool sound() const { return problems.empty(); }
  std::string report() const {
    std::string all;
    for (const std::string& p : problems) all += p + "\n";
    return all;
  }
  // Position of a column in a row (word 0 is the presence word, so names start at 1); -1 when
  // the file has no such column.
  int32_t column(const std::string& name) const {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (columns[c] == name) return static_cast<int32_t>(c) + 1;
    }
    return -1;
  }
};

inline File readEib(const std::string& data) {
  File file;
  const oub::File oub = oub::readOub(data);
  file.header = oub.header;
  file.columns = oub.nodeNames;
  file.problems = oub.problems;
  if (oub.tornLastStep) file.problems.push_back("a mode record has no end offset");
  const oub::Header& h = oub.header;
  if (h.flags != 1) file.problems.push_back("header flags are " + std::to_string(h.flags) + ", not 1");
  if (h.rodColumns != 0 || h.beamColumns != 0 || h.shellColumns != 0) {
    file.problems.push_back("header rod, beam or shell columns are not 0");
  }
  if (oub.hasElementNameBlock) file.problems.push_back("the file has an element name block");
  for (const oub::Step& step : oub.steps) {
    const std::string where = "mode record at " + std::to_string(step.offset) + ": ";
    if (step.elementsAt != 0 || step.meshAt != 0) file.problems.push_back(where + "element or mesh block offset not 0");
    if (step.index == 0 || file.solutions.empty()) {
      if (step.index != 0) file.problems.push_back(where + "the first mode index is " + std::to_string(step.index));
      file.solutions.emplace_back();
    } else if (step.index != file.solutions.back().back().index + 1) {
      file.problems.push_back(where + "mode index " + std::to_string(step.index) + " does not follow " +
                              std::to_string(file.solutions.back().back().index));
    }
    Mode mode;
    mode.index = step.index;
    mode.eigenvalue = step.time;
    mode.lastNode = step.lastNode;
    mode.rows = step.rows;
    file.solutions.back().push_back(std::move(mode));
  }
  return file;
}

inline File readEibFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return readEib(all.str());
}

}  // namespace vorbix::test::eib
