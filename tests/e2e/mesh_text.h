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

// A nodal set on one node (item 3), its values ramped from 0 at t 0 to the full value at t 1.
inline std::string nodeCondition(const std::string& type, int32_t node, const std::vector<std::string>& variables,
                                 const std::vector<double>& values) {
  std::string x = "<boundary_condition><type>" + type + "</type><geometry i=\"0\">3</geometry><geometry i=\"1\">" +
                  std::to_string(node) + "</geometry>";
  for (std::size_t i = 0; i < variables.size(); ++i) {
    x += "<type_variables i=\"" + std::to_string(i) + "\">" + variables[i] + "</type_variables>";
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    x += "<type_values i=\"" + std::to_string(i) + "\">" + exactNumber(values[i]) + "</type_values>";
  }
  return x + "<time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">0</time_values>"
             "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time></boundary_condition>\n";
}

}  // namespace vorbix::test
