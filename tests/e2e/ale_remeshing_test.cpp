// ALE mesh smoothing through the program itself: a block of 2 x 2 x 2 hexa8 of a medium that
// carries no load (its nodes' displacement is the mesh motion) with its middle node pulled
// towards a corner, beside a held solid element that gives the run its displacement field.
// Every third step the smoothing puts the middle node back at the centre of its neighbours and
// leaves the block's boundary where it is.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

using Point = std::array<double, 3>;

// Grid node (i, j, k) of the block, 0 <= i, j, k <= 2: number 9 k + 3 j + i + 1; the middle node
// is 14. The solid element has nodes 28 to 35 beside the block.
int32_t gridNode(int32_t i, int32_t j, int32_t k) { return 9 * k + 3 * j + i + 1; }
constexpr int32_t kMiddle = 14;
const Point kPulled = {1.6, 1.5, 1.4};

Point gridPlace(int32_t node) {
  if (node == kMiddle) return kPulled;
  const int32_t n = node - 1;
  return {static_cast<double>(n % 3), static_cast<double>(n / 3 % 3), static_cast<double>(n / 9)};
}

// The block's elements by their eight nodes in the element's local order.
std::vector<std::array<int32_t, 8>> blockElements() {
  std::vector<std::array<int32_t, 8>> elements;
  for (int32_t k = 0; k < 2; ++k) {
    for (int32_t j = 0; j < 2; ++j) {
      for (int32_t i = 0; i < 2; ++i) {
        elements.push_back({gridNode(i, j, k), gridNode(i + 1, j, k), gridNode(i, j + 1, k), gridNode(i + 1, j + 1, k),
                            gridNode(i, j, k + 1), gridNode(i + 1, j, k + 1), gridNode(i, j + 1, k + 1),
                            gridNode(i + 1, j + 1, k + 1)});
      }
    }
  }
  return elements;
}

std::string writeJob(const TempDir& dir, int32_t interval, int32_t steps) {
  const std::string always =
      "<time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">1</time_values>"
      "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time>";
  std::string held = "<boundary_condition><type>bc_nodefixed</type>";
  for (int32_t n = 28; n <= 35; ++n) {
    held += "<geometry i=\"" + std::to_string(2 * (n - 28)) + "\">3</geometry><geometry i=\"" +
            std::to_string(2 * (n - 28) + 1) + "\">" + std::to_string(n) + "</geometry>";
  }
  held += "<type_variables i=\"0\">dispx</type_variables><type_variables i=\"1\">dispy</type_variables>"
          "<type_variables i=\"2\">dispz</type_variables><type_variables i=\"3\">temp</type_variables>"
          "<type_values i=\"0\">0</type_values><type_values i=\"1\">0</type_values><type_values i=\"2\">0</type_values>"
          "<type_values i=\"3\">0</type_values>" + always + "</boundary_condition>\n";
  // The block's face x = 0 at temperature 0, its face x = 2 at 20.
  const auto warm = [&](int32_t i, double T) {
    std::string x = "<boundary_condition><type>bc_nodefixed</type>";
    int32_t word = 0;
    for (int32_t k = 0; k <= 2; ++k) {
      for (int32_t j = 0; j <= 2; ++j) {
        x += "<geometry i=\"" + std::to_string(word) + "\">3</geometry><geometry i=\"" + std::to_string(word + 1) +
             "\">" + std::to_string(gridNode(i, j, k)) + "</geometry>";
        word += 2;
      }
    }
    return x + "<type_variables i=\"0\">temp</type_variables><type_values i=\"0\">" + exactNumber(T) +
           "</type_values>" + always + "</boundary_condition>\n";
  };
  const std::string xmd =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
      "<field_dimension>3</field_dimension><sys_analysis_type>static</sys_analysis_type>"
      "<sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>"
      "<sys_analysis_field i=\"1\">thermal_field</sys_analysis_field>"
      "<geometry_formulation>1</geometry_formulation>"
      "<sys_mesh_remesh i=\"0\">" + std::to_string(interval) + "</sys_mesh_remesh>"
      "<sys_timestep><start_time>0</start_time><finish_time>" + std::to_string(steps) + "</finish_time>"
      "<start_time_increment>1</start_time_increment></sys_timestep>"
      "<sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2></sys_timestep_solver>"
      "<sys_timestep_solver_tolerance><errornorm>1e-06</errornorm><maxiter>10</maxiter>"
      "<bool_automaticstep>0</bool_automaticstep><minstepsize>0.1</minstepsize><maxstepsize>1</maxstepsize>"
      "</sys_timestep_solver_tolerance></system>\n"
      "<material><name>medium</name><material_type i=\"0\">thermal_field</material_type><geometry i=\"0\">4</geometry>"
      "<geometry i=\"1\">1</geometry><prop_thermal_conductivity><value>2</value></prop_thermal_conductivity>"
      "</material>\n"
      "<material><name>solid</name><material_type i=\"0\">continuum_field</material_type>"
      "<material_type i=\"1\">thermal_field</material_type><geometry i=\"0\">4</geometry>"
      "<geometry i=\"1\">2</geometry><prop_young_modulus><value>1000</value></prop_young_modulus>"
      "<prop_poisson_ratio><value>0.3</value></prop_poisson_ratio><prop_thermal_conductivity><value>2</value>"
      "</prop_thermal_conductivity></material>\n" +
      held + warm(0, 0.0) + warm(2, 20.0) + "</feamodel>\n";
  std::string fe = "/* Max Node =35 Max Element =9 */\n";
  for (int32_t n = 1; n <= 27; ++n) {
    const Point p = gridPlace(n);
    fe += "node " + std::to_string(n) + " " + exactNumber(p[0]) + " " + exactNumber(p[1]) + " " + exactNumber(p[2]) + "\n";
  }
  for (int32_t n = 0; n < 8; ++n) {
    fe += "node " + std::to_string(28 + n) + " " + exactNumber(5.0 + n % 2) + " " + exactNumber(n / 2 % 2) + " " +
          exactNumber(n / 4) + "\n";
  }
  int32_t id = 0;
  for (const auto& element : blockElements()) {
    fe += "hexa8 " + std::to_string(++id) + " 0";
    for (const int32_t n : element) fe += " " + std::to_string(n);
    fe += "\n";
  }
  fe += "hexa8 9 0 28 29 30 31 32 33 34 35\n";
  writeFile(dir.file("block.xmd"), xmd);
  writeFile(dir.file("block.fe"), fe);
  writeFile(dir.file("block.geo"), "bodyelement 1 1 2 3 4 5 6 7 8\nbodyelement 2 9\n");
  return dir.file("block.xmd");
}

struct BlockRun {
  std::optional<int> status;
  std::string log;
  oub::File results;
  std::map<std::string, std::size_t> column;

  double value(std::size_t step, const std::string& name, int32_t node) const {
    const auto found = column.find(name);
    if (step >= results.steps.size() || found == column.end()) return NAN;
    const auto& rows = results.steps[step].rows;
    if (node < 0 || static_cast<std::size_t>(node) >= rows.size()) return NAN;
    return found->second < rows[static_cast<std::size_t>(node)].size() ? rows[static_cast<std::size_t>(node)][found->second]
                                                                         : NAN;
  }
  Point place(std::size_t step, int32_t node) const {
    const Point x = gridPlace(node);
    return {x[0] + value(step, "dispx", node), x[1] + value(step, "dispy", node), x[2] + value(step, "dispz", node)};
  }
};

BlockRun runBlock(const TempDir& dir, const std::string& model) {
  BlockRun run;
  run.status = runToEnd(dir, {{model, "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}}}).status;
  run.log = readFile(dir.file("block.log"));
  if (run.status == 0) {
    run.results = oub::readOubFile(dir.file("block.oub"));
    for (std::size_t c = 0; c < run.results.nodeNames.size(); ++c) run.column.emplace(run.results.nodeNames[c], c + 1);
  }
  return run;
}

// The worst corner of the block's elements: the smallest triple product of the three unit edges
// that meet at a corner (1 for a cube, 0 or less for a folded corner).
double worstCorner(const std::function<Point(int32_t)>& place) {
  double worst = 1.0;
  for (const auto& element : blockElements()) {
    for (int32_t corner = 0; corner < 8; ++corner) {
      const Point o = place(element[static_cast<std::size_t>(corner)]);
      Point edge[3];
      for (int32_t axis = 0; axis < 3; ++axis) {
        const int32_t other = corner ^ (1 << axis);
        const Point p = place(element[static_cast<std::size_t>(other)]);
        const double sign = (corner >> axis & 1) != 0 ? -1.0 : 1.0;
        double length = 0.0;
        for (int c = 0; c < 3; ++c) {
          edge[axis][c] = sign * (p[c] - o[c]);
          length += edge[axis][c] * edge[axis][c];
        }
        for (int c = 0; c < 3; ++c) edge[axis][c] /= std::sqrt(length);
      }
      const double triple = edge[0][0] * (edge[1][1] * edge[2][2] - edge[1][2] * edge[2][1]) -
                            edge[0][1] * (edge[1][0] * edge[2][2] - edge[1][2] * edge[2][0]) +
                            edge[0][2] * (edge[1][0] * edge[2][1] - edge[1][1] * edge[2][0]);
      worst = std::min(worst, triple);
    }
  }
  return worst;
}

TEST(AleRemeshingRun, EveryThirdStepTheMiddleNodeGoesBackToTheCentreOfItsNeighbours) {
  TempDir dir;
  const BlockRun run = runBlock(dir, writeJob(dir, 3, 3));
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(run.log.find("Skipping ALE"), std::string::npos) << run.log;
  ASSERT_EQ(run.results.steps.size(), 3u);
  // Steps 1 and 2 run before the third call of the smoothing: nothing has moved.
  for (std::size_t step = 0; step < 2; ++step) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(run.place(step, kMiddle)[static_cast<std::size_t>(c)], kPulled[static_cast<std::size_t>(c)]);
  }
  // Step 3: the middle node at the centre of its 26 neighbours, the boundary where it was.
  const Point middle = run.place(2, kMiddle);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(middle[static_cast<std::size_t>(c)], 1.0, 1e-6) << c;
  for (int32_t node = 1; node <= 27; ++node) {
    if (node == kMiddle) continue;
    for (const char* name : {"dispx", "dispy", "dispz"}) EXPECT_EQ(run.value(2, name, node), 0.0) << node << name;
  }
  const double before = worstCorner([&](int32_t node) { return run.place(0, node); });
  const double after = worstCorner([&](int32_t node) { return run.place(2, node); });
  EXPECT_LT(before, 0.5);
  EXPECT_GT(after, before);
  EXPECT_NEAR(after, 1.0, 1e-6);
  // The temperature, linear in x between the faces held at 0 and 20, stays linear at the
  // middle node's new place.
  EXPECT_NEAR(run.value(2, "temp", kMiddle), 10.0 * middle[0], 1e-4);
}

}  // namespace
}  // namespace vorbix::test
