#pragma once
// The committed example jobs as the end-to-end tests see them: where their files are, a copy
// of a job into a test's folder, the node coordinates of a mesh file, and the displacements of
// a results file read with the independent reader.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "example_models.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {

using Point = std::array<double, 3>;

inline std::string examplesFolder() { return VORBIX_EXAMPLES_DIR; }

inline std::string exampleFile(const std::string& name, const std::string& extension) {
  return examples::jobFile(examplesFolder(), name, extension);
}

inline const char* const kJobExtensions[] = {".xmd", ".fe", ".geo"};

// Copies the job's three files into the folder; returns the path of its model file.
inline std::string copyExample(const std::string& name, const std::filesystem::path& folder) {
  for (const char* extension : kJobExtensions) {
    std::filesystem::copy_file(exampleFile(name, extension), folder / (name + extension),
                               std::filesystem::copy_options::overwrite_existing);
  }
  return (folder / (name + ".xmd")).string();
}

// The node records of a mesh file: node number to coordinates (missing ones 0).
inline std::map<int32_t, Point> meshNodes(const std::string& path) {
  std::map<int32_t, Point> nodes;
  std::istringstream lines(readFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    int32_t id = 0;
    Point x{0.0, 0.0, 0.0};
    if (!(words >> word) || word != "node" || !(words >> id)) continue;
    for (double& c : x) {
      if (!(words >> c)) c = 0.0;
    }
    nodes[id] = x;
  }
  return nodes;
}

// Displacements per node from the last step of a results file. Fails the test (and gives an
// empty map) when the file is unsound or has no displacement columns.
inline std::map<int32_t, Point> lastStepDisplacements(const std::string& path) {
  const oub::File file = oub::readOubFile(path);
  std::map<int32_t, Point> result;
  EXPECT_TRUE(file.sound()) << path << ": " << file.report();
  if (file.steps.empty()) {
    ADD_FAILURE() << path << " holds no step";
    return result;
  }
  std::array<int32_t, 3> column{-1, -1, -1};
  const char* names[3] = {"dispx", "dispy", "dispz"};
  for (std::size_t c = 0; c < file.nodeNames.size(); ++c) {
    for (int32_t k = 0; k < 3; ++k) {
      if (file.nodeNames[c] == names[k]) column[static_cast<std::size_t>(k)] = static_cast<int32_t>(c) + 1;
    }
  }
  for (int32_t k = 0; k < 3; ++k) {
    if (column[static_cast<std::size_t>(k)] < 0) {
      ADD_FAILURE() << path << " has no column " << names[k];
      return result;
    }
  }
  const oub::Step& step = file.steps.back();
  for (std::size_t n = 0; n < step.rows.size(); ++n) {
    const std::vector<float>& row = step.rows[n];
    if (row.empty() || row[0] == 0.0f) continue;
    Point u{};
    for (std::size_t k = 0; k < 3; ++k) u[k] = row[static_cast<std::size_t>(column[k])];
    result[static_cast<int32_t>(n)] = u;
  }
  return result;
}

// The mean z displacement of the nodes at the loaded end x = length (their number into count
// when asked for); fails the test when there are none.
inline double meanEndDeflection(const std::map<int32_t, Point>& nodes, const std::map<int32_t, Point>& u,
                                double length, int* count = nullptr) {
  double sum = 0.0;
  int n = 0;
  for (const auto& [id, x] : nodes) {
    if (std::abs(x[0] - length) > 1e-9) continue;
    sum += u.at(id)[2];
    ++n;
  }
  EXPECT_GT(n, 0);
  if (count != nullptr) *count = n;
  return n > 0 ? sum / n : 0.0;
}

// Nodes whose coordinate along the axis equals the value (to a part in 1e9 of the value's
// scale).
inline std::vector<int32_t> nodesAt(const std::map<int32_t, Point>& nodes, int axis, double value, double scale) {
  std::vector<int32_t> ids;
  for (const auto& [id, x] : nodes) {
    if (std::abs(x[static_cast<std::size_t>(axis)] - value) <= 1e-9 * scale) ids.push_back(id);
  }
  return ids;
}

}  // namespace vorbix::test
