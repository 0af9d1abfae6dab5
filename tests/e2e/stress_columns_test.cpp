// The six stress columns of a real run, read with the independent reader, against a bar under
// tension: a hexa8 bar along x, held in x at x = 0 and on the symmetry planes y = 0 and z = 0,
// pulled by F at x = L over the cross-section A, is in uniaxial stress: sig_xx = F / A at every
// node, the five other components 0, and the equivalent stress F / A. Every stress component
// sits at its own position of the node record, so a column that read its neighbour would show
// 0 for sig_xx or F / A elsewhere.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

std::string nodeCondition(const std::string& type, int32_t group, const std::string& variable, double value) {
  return "<boundary_condition><type>" + type + "</type><geometry i=\"0\">6</geometry><geometry i=\"1\">" +
         std::to_string(group) + "</geometry><type_variables i=\"0\">" + variable +
         "</type_variables><type_values i=\"0\">" + exactNumber(value) +
         "</type_values><time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">0</time_values>"
         "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time></boundary_condition>\n";
}

TEST(StressColumns, BarUnderTensionWritesTheUniaxialStress) {
  const int32_t nx = 3;
  const double length = 3.0, width = 0.5, height = 0.25, young = 1000.0, poisson = 0.3, force = 2.0;
  const double area = width * height, stress = force / area;
  const auto node = [&](int32_t i, int32_t j, int32_t k) { return 1 + i + (nx + 1) * (j + 2 * k); };
  std::string fe = "/* bar */\n";
  std::map<int32_t, std::vector<int32_t>> groups;  // 1 x = 0, 2 y = 0, 3 z = 0, 4 x = L
  for (int32_t k = 0; k <= 1; ++k)
    for (int32_t j = 0; j <= 1; ++j)
      for (int32_t i = 0; i <= nx; ++i) {
        const int32_t n = node(i, j, k);
        fe += "node " + std::to_string(n) + " " + exactNumber(length * i / nx) + " " + exactNumber(width * j) + " " +
              exactNumber(height * k) + "\n";
        if (i == 0) groups[1].push_back(n);
        if (j == 0) groups[2].push_back(n);
        if (k == 0) groups[3].push_back(n);
        if (i == nx) groups[4].push_back(n);
      }
  for (int32_t i = 0; i < nx; ++i) {
    fe += "hexa8 " + std::to_string(i + 1) + " 0";
    for (int32_t c = 0; c < 8; ++c) fe += " " + std::to_string(node(i + (c & 1), (c >> 1) & 1, (c >> 2) & 1));
    fe += "\n";
  }
  std::string geo = "/* groups */\nbodyelement 1 = Bar\nbodyelement 1";
  for (int32_t e = 1; e <= nx; ++e) geo += " " + std::to_string(e);
  geo += "\n";
  for (const auto& [g, nodes] : groups) {
    geo += "facenode " + std::to_string(g) + " = Group " + std::to_string(g) + "\nfacenode " + std::to_string(g);
    for (const int32_t n : nodes) geo += " " + std::to_string(n);
    geo += "\n";
  }
  const std::string xmd =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
      "<field_dimension>3</field_dimension><sys_analysis_type>static</sys_analysis_type><sys_analysis_field i=\"0\">"
      "continuum_field</sys_analysis_field><sys_timestep><start_time>0</start_time><finish_time>1</finish_time>"
      "<start_time_increment>1</start_time_increment></sys_timestep><sys_timestep_solver><solver1>solver_direct"
      "</solver1><solver2>solver_direct</solver2></sys_timestep_solver><sys_timestep_solver_tolerance><errornorm>"
      "0.0001</errornorm><maxiter>5</maxiter><bool_automaticstep>0</bool_automaticstep></sys_timestep_solver_tolerance>"
      "</system>\n<material><name>bar</name><material_type i=\"0\">continuum_field</material_type><geometry i=\"0\">4"
      "</geometry><geometry i=\"1\">1</geometry><prop_young_modulus><value>" + exactNumber(young) +
      "</value></prop_young_modulus><prop_poisson_ratio><value>" + exactNumber(poisson) +
      "</value></prop_poisson_ratio></material>\n" + nodeCondition("bc_nodefixed", 1, "dispx", 0.0) +
      nodeCondition("bc_nodefixed", 2, "dispy", 0.0) + nodeCondition("bc_nodefixed", 3, "dispz", 0.0) +
      nodeCondition("bc_nodeapplied", 4, "dispx", force / 4.0) + "</feamodel>\n";
  TempDir dir;
  writeFile(dir.file("bar.xmd"), xmd);
  writeFile(dir.file("bar.fe"), fe);
  writeFile(dir.file("bar.geo"), geo);
  const std::optional<int> status =
      runToEnd(dir, {{dir.file("bar.xmd"), "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}}}).status;
  ASSERT_EQ(status, 0) << readFile(dir.file("bar.log"));
  const oub::File file = oub::readOubFile(dir.file("bar.oub"));
  ASSERT_TRUE(file.sound()) << file.report();
  ASSERT_FALSE(file.steps.empty());
  std::map<std::string, std::size_t> column;
  for (std::size_t c = 0; c < file.nodeNames.size(); ++c) column.emplace(file.nodeNames[c], c + 1);
  const std::map<std::string, double> expected = {{"sig_xx", stress}, {"sig_xy", 0.0},    {"sig_xz", 0.0},
                                                  {"sig_yy", 0.0},    {"sig_yz", 0.0},    {"sig_zz", 0.0},
                                                  {"sig_equiv", stress}, {"dispx", 0.0}};
  for (const auto& [name, value] : expected) ASSERT_TRUE(column.count(name)) << name;
  for (int32_t k = 0; k <= 1; ++k)
    for (int32_t j = 0; j <= 1; ++j)
      for (int32_t i = 0; i <= nx; ++i) {
        const int32_t n = node(i, j, k);
        SCOPED_TRACE("node " + std::to_string(n));
        const std::vector<float>& row = file.steps.back().rows.at(static_cast<std::size_t>(n));
        for (const auto& [name, value] : expected) {
          if (name == "dispx") continue;
          EXPECT_NEAR(row.at(column.at(name)), value, 1e-5 * stress) << name;
        }
        // u = sig x / E along the bar.
        const double x = length * i / nx;
        EXPECT_NEAR(row.at(column.at("dispx")), stress * x / young, 1e-5 * stress * length / young);
      }
}

}  // namespace
}  // namespace vorbix::test
