// Shells in the strain-enriched (Dravo) mode through the program itself. A shell without
// rotations (a heat-conducting sheet) is smoothed like any element: the heat patch test on a
// distorted shell4 sheet in an inclined plane is exact, with one and with four worker threads.
// The layered shell patches of a structural shell are not built yet: a shell3 or shell4
// structure in this mode stops at its first element with a clear message and a non-zero result,
// and writes no step.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "program_run.h"
#include "shell_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// The job with the strain-enriched option set in its system.
examples::Job strainEnriched(examples::Job job) {
  const std::string end = "\t</system>";
  const std::size_t at = job.xmd.find(end);
  EXPECT_NE(at, std::string::npos) << job.name;
  if (at != std::string::npos) job.xmd.insert(at, "\t\t<opt_fem i=\"0\">1</opt_fem>\n");
  return job;
}

void expectRefused(const examples::Job& job, const std::string& message) {
  TempDir dir;
  const std::string model = writeJob(job, dir.path());
  const std::optional<int> status = runProgram(dir, model, true);
  ASSERT_TRUE(status.has_value()) << job.name;
  EXPECT_NE(*status, 0) << job.name;
  const std::string log = readFile(dir.file(job.name + ".log"));
  EXPECT_NE(log.find("Strain-Enriched Finite Element Analysis activated."), std::string::npos) << log;
  EXPECT_NE(log.find(message), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(dir.file(job.name + ".oub")) &&
               std::filesystem::file_size(dir.file(job.name + ".oub")) > 0 &&
               !oub::readOubFile(dir.file(job.name + ".oub")).steps.empty())
      << job.name << ": a refused run wrote a step";
}

TEST(StrainEnrichedShellRun, MembranePatchStopsWithAClearMessage) {
  expectRefused(strainEnriched(examples::shellPatch(examples::ShellPatchData{})),
                "Error! Strain-enriched shell (shell4) elements are not available in this build, element 1\n");
}

TEST(StrainEnrichedShellRun, PressurePlateStopsWithAClearMessage) {
  examples::ShellPlateData data;
  data.divisions = 4;
  expectRefused(strainEnriched(examples::shellPlate(data)),
                "Error! Strain-enriched shell (shell4) elements are not available in this build, element 1\n");
}

// A sheet of 3 x 3 shell4 cells in the inclined plane o + s e1 + t e2, its inner nodes moved
// in the plane, every boundary node held at T = 20 + g . x; conductivity 40, thickness 0.01.
struct HeatSheet {
  static constexpr int32_t kCells = 3;
  static constexpr double kCell = 0.3;
  const double o[3] = {0.5, -0.3, 0.2};
  const double e1[3] = {0.8, 0.0, 0.6};
  const double e2[3] = {-0.36, 0.8, 0.48};
  const double g[3] = {30.0, -12.0, 7.5};
  std::map<int32_t, std::array<double, 3>> nodes;
  std::map<int32_t, bool> boundary;
  std::string fe, geo, xmd;

  static int32_t id(int32_t i, int32_t j) { return 1 + i + (kCells + 1) * j; }
  double temperature(const std::array<double, 3>& x) const { return 20.0 + g[0] * x[0] + g[1] * x[1] + g[2] * x[2]; }

  HeatSheet() {
    fe = "/* strain-enriched heat sheet */\n";
    std::string conditions;
    int32_t index = 0;
    for (int32_t j = 0; j <= kCells; ++j)
      for (int32_t i = 0; i <= kCells; ++i) {
        const bool edge = i == 0 || i == kCells || j == 0 || j == kCells;
        double s = i * kCell, t = j * kCell;
        if (!edge) {
          s += 0.25 * kCell * (((i * 7 + j * 3) % 5) - 2) / 2.0;
          t += 0.25 * kCell * (((j * 7 + i * 3 + 1) % 5) - 2) / 2.0;
        }
        std::array<double, 3> x{};
        for (int32_t c = 0; c < 3; ++c) x[c] = std::stod(exactNumber(o[c] + s * e1[c] + t * e2[c]));
        nodes[id(i, j)] = x;
        boundary[id(i, j)] = edge;
        fe += "node " + std::to_string(id(i, j)) + " " + exactNumber(x[0]) + " " + exactNumber(x[1]) + " " +
              exactNumber(x[2]) + "\n";
        if (edge) {
          conditions += "<boundary_condition i=\"" + std::to_string(index++) + "\"><type>bc_nodefixed</type>"
                        "<geometry i=\"0\">3</geometry><geometry i=\"1\">" + std::to_string(id(i, j)) +
                        "</geometry><type_variables i=\"0\">temp</type_variables><type_values i=\"0\">" +
                        exactNumber(temperature(x)) +
                        "</type_values><time><type>1</type><time_values i=\"0\">0</time_values>"
                        "<time_values i=\"1\">0</time_values><time_values i=\"2\">1</time_values>"
                        "<time_values i=\"3\">1</time_values></time></boundary_condition>\n";
        }
      }
    geo = "/* groups */\nbodyelement 1 = Sheet\nbodyelement 1";
    for (int32_t j = 0; j < kCells; ++j)
      for (int32_t i = 0; i < kCells; ++i) {
        const int32_t e = 1 + i + kCells * j;
        fe += "shell4 " + std::to_string(e) + " 0 " + std::to_string(id(i, j)) + " " + std::to_string(id(i + 1, j)) +
              " " + std::to_string(id(i, j + 1)) + " " + std::to_string(id(i + 1, j + 1)) + "\n";
        geo += " " + std::to_string(e);
      }
    geo += "\n";
    xmd = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
          "<field_dimension>3</field_dimension><opt_fem i=\"0\">1</opt_fem>"
          "<sys_analysis_type>static</sys_analysis_type>"
          "<sys_analysis_field i=\"0\">thermal_field</sys_analysis_field>"
          "<sys_timestep><start_time>0</start_time><finish_time>1</finish_time>"
          "<start_time_increment>1</start_time_increment></sys_timestep>"
          "<sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2></sys_timestep_solver>"
          "<sys_timestep_solver_tolerance><errornorm>0.0001</errornorm><maxiter>5</maxiter>"
          "<bool_automaticstep>0</bool_automaticstep><minstepsize>0.1</minstepsize><maxstepsize>1</maxstepsize>"
          "</sys_timestep_solver_tolerance></system>\n"
          "<material><name>sheet</name><material_type i=\"0\">thermal_field</material_type>"
          "<geometry i=\"0\">4</geometry><geometry i=\"1\">1</geometry>"
          "<prop_thermal_conductivity><value>40</value></prop_thermal_conductivity>"
          "<prop_thickness><value>0.01</value></prop_thickness></material>\n" +
          conditions + "</feamodel>\n";
  }
};

// The temperatures of the last step per node, from a clean run with the given worker threads.
std::map<int32_t, double> runSheet(const HeatSheet& sheet, const char* threads) {
  TempDir dir;
  writeFile(dir.file("sheet.fe"), sheet.fe);
  writeFile(dir.file("sheet.geo"), sheet.geo);
  const std::string model = dir.file("sheet.xmd");
  writeFile(model, sheet.xmd);
  std::map<int32_t, double> result;
  const std::optional<int> status = runProgram(dir, model, true, {{"NUMBER_OF_PROCESSORS", threads}});
  const std::string log = readFile(dir.file("sheet.log"));
  EXPECT_EQ(status, std::optional<int>(0)) << log;
  EXPECT_NE(log.find("Strain-Enriched Finite Element Analysis activated."), std::string::npos) << log;
  EXPECT_NE(log.find("Maximum Dravo element size="), std::string::npos) << log;
  const oub::File file = oub::readOubFile(dir.file("sheet.oub"));
  EXPECT_TRUE(file.sound()) << file.report();
  if (file.steps.empty()) return result;
  std::size_t column = 0;
  for (std::size_t c = 0; c < file.nodeNames.size(); ++c) {
    if (file.nodeNames[c] == "temp") column = c + 1;
  }
  EXPECT_GT(column, 0u);
  for (const auto& [n, x] : sheet.nodes) {
    const auto row = static_cast<std::size_t>(n);
    if (column > 0 && row < file.steps.back().rows.size() && column < file.steps.back().rows[row].size()) {
      result[n] = file.steps.back().rows[row][column];
    }
  }
  return result;
}

TEST(StrainEnrichedShellRun, HeatPatchOfADistortedSheetIsExactSeriallyAndInParallel) {
  const HeatSheet sheet;
  const std::map<int32_t, double> serial = runSheet(sheet, "1");
  const std::map<int32_t, double> parallel = runSheet(sheet, "4");
  ASSERT_EQ(serial.size(), sheet.nodes.size());
  ASSERT_EQ(parallel.size(), sheet.nodes.size());
  int32_t inner = 0;
  for (const auto& [n, x] : sheet.nodes) {
    const double expected = sheet.temperature(x);
    EXPECT_NEAR(serial.at(n), expected, 2e-4) << "node " << n;
    EXPECT_NEAR(parallel.at(n), serial.at(n), 1e-6 * std::fabs(expected)) << "node " << n;
    if (!sheet.boundary.at(n)) ++inner;
  }
  EXPECT_EQ(inner, 4);
}

}  // namespace
}  // namespace vorbix::test
