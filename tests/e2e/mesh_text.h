#pragma once
// The text of a small mesh for the end-to-end runs: a mesh file of numbered nodes and of
// elements numbered from 1 in their order, and a geometry file whose body 1 holds them all.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "example_jobs.h"
#include "program_run.h"

namespace vorbix::test {

using ElementList = std::vector<std::pair<std::string, std::vector<int32_t>>>;  // type, nodes

inline std::string meshFileText(const std::map<int32_t, Point>& nodes, const ElementList& elements) {
  std::string text;
  for (const auto& [id, p] : nodes) {
    text += "node " + std::to_string(id) + " " + exactNumber(p[0]) + " " + exactNumber(p[1]) + " " + exactNumber(p[2]) + "\n";
  }
  for (std::size_t e = 0; e < elements.size(); ++e) {
    text += elements[e].first + " " + std::to_string(e + 1) + " 0";
    for (const int32_t n : elements[e].second) text += " " + std::to_string(n);
    text += "\n";
  }
  return text;
}

inline std::string oneBodyGeometryText(std::size_t elementCount) {
  std::string text = "bodyelement 1";
  for (std::size_t e = 0; e < elementCount; ++e) text += " " + std::to_string(e + 1);
  return text + "\n";
}

}  // namespace vorbix::test
