// Shells in the strain-enriched (Dravo) mode through the program itself. Structural shells
// (shell3 and shell4 with rotations) integrate their node patches in two layers: the membrane
// patch test on distorted cells in an inclined plane is exact for both types, the simply
// supported plate under pressure converges to the series solution, a strip under an end moment
// to beam theory, and one and four worker threads give the same results. The higher-order
// director shells keep the ordinary mode. A shell without rotations (a heat-conducting sheet) is
// smoothed like any element: the heat patch test on a distorted shell4 sheet is exact, with one
// and with four worker threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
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

// The job split into shell3: every shell4 cell (corners in tensor order 1 2 3 4) becomes the
// triangles 1 2 4 and 1 4 3, numbered on after the cells.
examples::Job asTriangles(examples::Job job) {
  std::string fe, geo;
  std::vector<std::string> cells;
  std::size_t at = 0;
  int32_t next = 1;
  std::vector<std::pair<int32_t, std::array<int32_t, 2>>> split;
  while (at < job.fe.size()) {
    const std::size_t end = job.fe.find('\n', at);
    const std::string line = job.fe.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? job.fe.size() : end + 1;
    if (line.rfind("shell4 ", 0) == 0) {
      int32_t e = 0, m = 0, n[4] = {};
      std::sscanf(line.c_str(), "shell4 %d %d %d %d %d %d", &e, &m, &n[0], &n[1], &n[2], &n[3]);
      const std::string head = " " + std::to_string(m) + " ";
      fe += "shell3 " + std::to_string(next) + head + std::to_string(n[0]) + " " + std::to_string(n[1]) + " " +
            std::to_string(n[3]) + "\n";
      fe += "shell3 " + std::to_string(next + 1) + head + std::to_string(n[0]) + " " + std::to_string(n[3]) + " " +
            std::to_string(n[2]) + "\n";
      split.push_back({e, {next, next + 1}});
      next += 2;
    } else {
      fe += line + "\n";
    }
  }
  // Every element list of the groups names both triangles of a cell.
  at = 0;
  while (at < job.geo.size()) {
    const std::size_t end = job.geo.find('\n', at);
    const std::string line = job.geo.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? job.geo.size() : end + 1;
    if (line.rfind("bodyelement ", 0) == 0 && line.find('=') == std::string::npos) {
      std::string out = "bodyelement";
      std::size_t pos = std::string("bodyelement").size();
      bool first = true;
      while (pos < line.size()) {
        const std::size_t begin = line.find_first_not_of(' ', pos);
        if (begin == std::string::npos) break;
        const std::size_t stop = line.find(' ', begin);
        const std::string word = line.substr(begin, stop == std::string::npos ? std::string::npos : stop - begin);
        pos = stop == std::string::npos ? line.size() : stop;
        if (first) {
          out += " " + word;
          first = false;
          continue;
        }
        const int32_t e = std::stoi(word);
        for (const auto& [cell, pair] : split) {
          if (cell == e) out += " " + std::to_string(pair[0]) + " " + std::to_string(pair[1]);
        }
      }
      geo += out + "\n";
    } else {
      geo += line + "\n";
    }
  }
  job.fe = fe;
  job.geo = geo;
  return job;
}

ShellRun runEnriched(const examples::Job& job, const char* threads = "1", std::string* logText = nullptr) {
  TempDir dir;
  const std::string model = writeJob(job, dir.path());
  const std::optional<int> status = runProgram(dir, model, true, {{"NUMBER_OF_PROCESSORS", threads}});
  const std::string log = readFile(dir.file(job.name + ".log"));
  EXPECT_EQ(status, std::optional<int>(0)) << job.name << "\n" << log;
  EXPECT_NE(log.find("Strain-Enriched Finite Element Analysis activated."), std::string::npos) << log;
  EXPECT_NE(log.find("Maximum Dravo element size="), std::string::npos) << log;
  if (logText) *logText = log;
  return readShellRun(dir, job.name);
}

// Membrane patch test: four distorted cells in an inclined plane, the boundary held at a linear
// in-plane field; the inner node takes the same field exactly, as shell4 and as shell3.
TEST(StrainEnrichedShellRun, MembranePatchOfDistortedShellsIsExact) {
  const examples::ShellPatchData data;
  for (const bool triangles : {false, true}) {
    examples::Job job = strainEnriched(examples::shellPatch(data));
    if (triangles) job = asTriangles(job);
    const ShellRun run = runEnriched(job);
    if (run.file.steps.empty()) continue;
    TempDir dir;
    const std::string mesh = dir.file("patch.fe");
    writeFile(mesh, job.fe);
    const std::map<int32_t, Point> nodes = meshNodes(mesh);
    for (const int32_t n : data.innerNodes()) {
      double expected[3];
      data.displacement(nodes.at(n).data(), expected);
      const char* names[3] = {"dispx", "dispy", "dispz"};
      for (int32_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(run.value(names[k], n), expected[k], 1e-9) << names[k] << " node " << n << (triangles ? " shell3" : " shell4");
      }
    }
  }
}

// The simply supported plate under pressure converges to the series solution of the thin plate.
TEST(StrainEnrichedShellRun, SimplySupportedPlateConvergesToTheSeriesSolution) {
  std::vector<double> deflections;
  examples::ShellPlateData data;
  for (const int32_t n : {4, 8, 16}) {
    data.divisions = n;
    const ShellRun run = runEnriched(strainEnriched(examples::shellPlate(data)));
    deflections.push_back(run.value("dispz", data.centreNode()));
  }
  expectConverging(deflections, data.centreDeflection(), 0.03, "plate centre deflection");
}

// A strip (length 20 thicknesses) under an end moment: its tip rotation and deflection converge
// to beam theory, M L / E I and M L^2 / 2 E I.
TEST(StrainEnrichedShellRun, CantileverStripConvergesToBeamTheory) {
  examples::ShellStripData data;
  data.thickness = 0.5;
  std::vector<double> rotations, deflections;
  for (const int32_t n : {4, 8, 16}) {
    data.divisions = n;
    const ShellRun run = runEnriched(strainEnriched(examples::shellStrip(data)));
    rotations.push_back(run.value("roty", data.tipNode()));
    deflections.push_back(run.value("dispz", data.tipNode()));
  }
  expectConverging(rotations, data.tipRotation(), 0.01, "tip rotation");
  expectConverging(deflections, data.tipDeflection(), 0.01, "tip deflection");
}

// One and four worker threads give the same plate: every node column sums to the same value.
TEST(StrainEnrichedShellRun, OneAndFourThreadsGiveTheSameNodeColumns) {
  examples::ShellPlateData data;
  data.divisions = 8;
  const examples::Job job = strainEnriched(examples::shellPlate(data));
  std::string serialLog, parallelLog;
  const ShellRun serial = runEnriched(job, "1", &serialLog);
  const ShellRun parallel = runEnriched(job, "4", &parallelLog);
  EXPECT_NE(serialLog.find("Multithread pool total threads initialized = 1\n"), std::string::npos) << serialLog;
  EXPECT_NE(parallelLog.find("Multithread pool total threads initialized = 4\n"), std::string::npos) << parallelLog;
  ASSERT_FALSE(serial.file.steps.empty());
  ASSERT_FALSE(parallel.file.steps.empty());
  ASSERT_EQ(serial.file.nodeNames, parallel.file.nodeNames);
  const oub::Step& a = serial.file.steps.back();
  const oub::Step& b = parallel.file.steps.back();
  ASSERT_EQ(a.rows.size(), b.rows.size());
  // Sums may differ by the order of the additions: relative to the column's size, and for a
  // column of round-off (a component the plate never takes) to the largest value of the step
  // (the solution of four threads differs from that of one in the last digits).
  double largest = 0.0;
  for (const std::vector<float>& row : a.rows) {
    for (std::size_t c = 1; c < row.size(); ++c) largest = std::max(largest, std::fabs(static_cast<double>(row[c])));
  }
  for (std::size_t c = 1; c <= serial.file.nodeNames.size(); ++c) {
    double sumA = 0.0, sumB = 0.0, size = 0.0;
    for (std::size_t r = 0; r < a.rows.size(); ++r) {
      if (c < a.rows[r].size()) sumA += a.rows[r][c];
      if (c < b.rows[r].size()) sumB += b.rows[r][c];
      if (c < a.rows[r].size()) size += std::fabs(a.rows[r][c]);
    }
    EXPECT_NEAR(sumA, sumB, 1e-6 * size + 1e-8 * largest) << serial.file.nodeNames[c - 1];
  }
  EXPECT_NEAR(serial.value("dispz", data.centreNode()), parallel.value("dispz", data.centreNode()),
              1e-6 * std::fabs(serial.value("dispz", data.centreNode())));
}

// The higher-order shells keep the ordinary formulation: with the option set, a shell9 patch
// runs without the strain-enriched mode and still passes its membrane patch test.
TEST(StrainEnrichedShellRun, DirectorShellMeshKeepsTheOrdinaryMode) {
  examples::ShellPatchData data;
  data.element = "shell9";
  const examples::Job job = strainEnriched(examples::shellPatch(data));
  TempDir dir;
  const std::string model = writeJob(job, dir.path());
  const std::optional<int> status = runProgram(dir, model, true);
  const std::string log = readFile(dir.file(job.name + ".log"));
  EXPECT_EQ(status, std::optional<int>(0)) << log;
  EXPECT_NE(log.find("Finite Element Analysis activated."), std::string::npos) << log;
  EXPECT_EQ(log.find("Strain-Enriched"), std::string::npos) << log;
  EXPECT_EQ(log.find("Maximum Dravo element size="), std::string::npos) << log;
  const oub::File file = oub::readOubFile(dir.file(job.name + ".oub"));
  ASSERT_FALSE(file.steps.empty());
  std::size_t column = 0;
  for (std::size_t c = 0; c < file.nodeNames.size(); ++c) {
    if (file.nodeNames[c] == "dispx") column = c + 1;
  }
  ASSERT_GT(column, 0u);
  const std::map<int32_t, Point> nodes = meshNodes(dir.file(job.name + ".fe"));
  for (const int32_t n : data.innerNodes()) {
    double expected[3];
    data.displacement(nodes.at(n).data(), expected);
    EXPECT_NEAR(file.steps.back().rows[static_cast<std::size_t>(n)][column], expected[0], 1e-8) << "node " << n;
  }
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
