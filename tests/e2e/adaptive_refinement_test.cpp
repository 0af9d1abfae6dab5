// Adaptive refinement through the program. A run with an adaptive setting writes the refined
// model (<job>_h1.kmd, .fe, .geo) beside the job; the refined mesh with a copy of the job's model
// file under the new name is a job of its own, whose conditions name the geometry groups that
// the refined .geo keeps up to date.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "example_models.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::size_t columnOf(const oub::File& results, const std::string& name) {
  for (std::size_t c = 0; c < results.nodeNames.size(); ++c) {
    if (results.nodeNames[c] == name) return c + 1;
  }
  ADD_FAILURE() << "no column " << name;
  return 0;
}

// The records of a database in a .fe or .geo file: index -> values (continuation lines joined).
std::map<int, std::vector<double>> recordsOf(const std::string& path, const std::string& database) {
  std::map<int, std::vector<double>> records;
  std::ifstream in(path);
  std::string line;
  std::vector<double>* current = nullptr;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == ' ') {
      if (current != nullptr) {
        std::istringstream more(line);
        for (double v; more >> v;) current->push_back(v);
      }
      continue;
    }
    current = nullptr;
    std::istringstream words(line);
    std::string name;
    int index = 0;
    if (!(words >> name >> index) || name != database || line.find(" = ") != std::string::npos) continue;
    current = &records[index];
    current->clear();
    for (double v; words >> v;) current->push_back(v);
  }
  return records;
}

// Inserts an adaptive setting into the system block of a model file.
std::string withAdaptiveSetting(std::string xmd, const std::string& members) {
  const std::string end = "</system>";
  const std::size_t at = xmd.find(end);
  EXPECT_NE(at, std::string::npos);
  xmd.insert(at, "<sys_opt_adaptive>" + members + "</sys_opt_adaptive>\n");
  return xmd;
}

struct RunResult {
  std::string log;
  oub::File results;
};

RunResult runJob(const TempDir& dir, const std::filesystem::path& model) {
  RunResult r;
  const std::optional<int> status = runProgram(dir, model.string(), false);
  std::filesystem::path log = model;
  r.log = readFile(log.replace_extension(".log").string());
  EXPECT_EQ(status, 0) << r.log;
  std::filesystem::path oub = model;
  r.results = oub::readOubFile(oub.replace_extension(".oub").string());
  EXPECT_TRUE(r.results.sound()) << r.results.report();
  EXPECT_FALSE(r.results.steps.empty());
  return r;
}

// Mean of a column over the nodes of a facenode group, and the column's sum over them.
struct GroupValue {
  double mean = 0.0;
  double sum = 0.0;
  std::size_t nodes = 0;
};
GroupValue groupValue(const oub::File& results, const std::vector<double>& nodes, const std::string& column) {
  GroupValue g;
  const std::size_t c = columnOf(results, column);
  const oub::Step& step = results.steps.back();
  for (double n : nodes) {
    const std::size_t node = static_cast<std::size_t>(n);
    if (node >= step.rows.size() || step.rows[node].size() <= c) {
      ADD_FAILURE() << "no result row for node " << node;
      continue;
    }
    g.sum += step.rows[node][c];
    ++g.nodes;
  }
  g.mean = g.nodes > 0 ? g.sum / static_cast<double>(g.nodes) : 0.0;
  return g;
}

// The displacement column of a run by node position (rounded to a micro-unit), from its mesh file.
std::map<std::array<long, 3>, double> valuesByPosition(const oub::File& results, const std::string& fe,
                                                       const std::string& column) {
  std::map<std::array<long, 3>, double> values;
  const std::size_t c = columnOf(results, column);
  const auto& rows = results.steps.back().rows;
  for (const auto& [node, x] : recordsOf(fe, "node")) {
    std::array<long, 3> key{};
    for (std::size_t k = 0; k < 3 && k < x.size(); ++k) key[k] = std::lround(x[k] * 1e6);
    if (static_cast<std::size_t>(node) < rows.size() && rows[static_cast<std::size_t>(node)].size() > c) {
      values[key] = rows[static_cast<std::size_t>(node)][c];
    }
  }
  return values;
}

// Refinement with the mesh optimisation: the refined job is written with nodes and elements
// renumbered for a small profile (and its geometry groups with them); run again, every node has
// the displacement of the same place in the refined job without the optimisation.
TEST(AdaptiveRefinementRun, RenumberedRefinedJobGivesTheSameResults) {
  TempDir dir;
  examples::Job job = examples::hexaCantilever(10, 1, 1);
  std::map<std::array<long, 3>, double> displacement[2];
  double reaction[2] = {0.0, 0.0};
  std::string firstNodes[2];
  for (int optimize = 0; optimize < 2; ++optimize) {
    SCOPED_TRACE(optimize);
    const std::filesystem::path folder = dir.path() / (optimize ? "optimized" : "plain");
    std::filesystem::create_directories(folder);
    const std::string xmd = withAdaptiveSetting(
        job.xmd, "<h_adaptive>1</h_adaptive><h_method>1</h_method><h_division>2</h_division>"
                 "<optimize_mesh_after_refinement>" + std::to_string(optimize) + "</optimize_mesh_after_refinement>");
    writeText(folder / "beam.xmd", xmd);
    writeText(folder / "beam.fe", job.fe);
    writeText(folder / "beam.geo", job.geo);
    const RunResult first = runJob(dir, folder / "beam.xmd");
    EXPECT_EQ(first.log.find("Mesh Reordered for Solver Speed") != std::string::npos, optimize == 1) << first.log;
    writeText(folder / "beam_h1.xmd", xmd);
    const RunResult refined = runJob(dir, folder / "beam_h1.xmd");
    if (refined.results.steps.empty()) return;
    const std::string fe = (folder / "beam_h1.fe").string();
    displacement[optimize] = valuesByPosition(refined.results, fe, "dispz");
    reaction[optimize] = groupValue(refined.results, recordsOf((folder / "beam_h1.geo").string(), "facenode").at(1), "sum_z").sum;
    const auto nodes = recordsOf(fe, "node");
    for (int n = 1; n <= 3; ++n) {
      for (double v : nodes.at(n)) firstNodes[optimize] += number(v) + " ";
    }
  }
  // The numbering differs, the answers do not.
  EXPECT_NE(firstNodes[0], firstNodes[1]);
  ASSERT_EQ(displacement[0].size(), 189u);
  ASSERT_EQ(displacement[1].size(), 189u);
  for (const auto& [place, value] : displacement[0]) {
    ASSERT_TRUE(displacement[1].count(place));
    EXPECT_NEAR(displacement[1].at(place), value, 1e-6 * 0.02);
  }
  EXPECT_NEAR(reaction[0], reaction[1], 1e-9);
  EXPECT_NEAR(std::abs(reaction[1]), 1.0, 1e-6);
}

// Uniform h refinement (division 2) of the hexa8 cantilever 10x1x1: the refined files hold
// 2 x 2 x 2 elements per element; run as a job of their own, the clamped face carries the tip
// load P and the mean tip deflection comes closer to the beam answer
// P L^3 / 3EI + P L / kGA = 0.02 + 0.00012.
TEST(AdaptiveRefinementRun, UniformDivisionWritesARefinedJobThatRunsAgain) {
  TempDir dir;
  examples::Job job = examples::hexaCantilever(10, 1, 1);
  const std::filesystem::path folder = dir.path() / "uniform";
  std::filesystem::create_directories(folder);
  const std::string xmd =
      withAdaptiveSetting(job.xmd, "<h_adaptive>1</h_adaptive><h_method>1</h_method><h_division>2</h_division>");
  writeText(folder / "beam.xmd", xmd);
  writeText(folder / "beam.fe", job.fe);
  writeText(folder / "beam.geo", job.geo);
  const RunResult coarse = runJob(dir, folder / "beam.xmd");
  EXPECT_NE(coarse.log.find("Refined model generated in file " + (folder / "beam_h1").string() + "\n"),
            std::string::npos)
      << coarse.log;
  ASSERT_TRUE(std::filesystem::exists(folder / "beam_h1.kmd"));
  const std::string fe = (folder / "beam_h1.fe").string();
  const std::string geo = (folder / "beam_h1.geo").string();
  EXPECT_EQ(recordsOf(fe, "node").size(), 21u * 3u * 3u);
  EXPECT_EQ(recordsOf(fe, "hexa8").size(), 80u);
  const auto faces = recordsOf(geo, "facenode");
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces.at(1).size(), 9u);
  EXPECT_EQ(faces.at(2).size(), 9u);
  EXPECT_EQ(recordsOf(geo, "bodyelement").at(1).size(), 80u);

  writeText(folder / "beam_h1.xmd", xmd);
  const RunResult fine = runJob(dir, folder / "beam_h1.xmd");
  ASSERT_FALSE(fine.results.steps.empty());
  EXPECT_EQ(fine.results.steps.back().rows.size() >= 190u, true);

  const double beam = 0.02012;
  const auto coarseFaces = recordsOf((folder / "beam.geo").string(), "facenode");
  const GroupValue coarseTip = groupValue(coarse.results, coarseFaces.at(2), "dispz");
  const GroupValue fineTip = groupValue(fine.results, faces.at(2), "dispz");
  const GroupValue fineReaction = groupValue(fine.results, faces.at(1), "sum_z");
  const GroupValue coarseReaction = groupValue(coarse.results, coarseFaces.at(1), "sum_z");
  EXPECT_NEAR(std::abs(coarseReaction.sum), 1.0, 1e-6);
  EXPECT_NEAR(std::abs(fineReaction.sum), 1.0, 1e-6);
  EXPECT_LT(std::abs(fineTip.mean - beam), std::abs(coarseTip.mean - beam));
  EXPECT_GT(fineTip.mean, coarseTip.mean);
  EXPECT_LT(fineTip.mean, 1.02 * beam);
  // The error indicator falls with the refinement.
  const auto largest = [](const oub::File& results) {
    const std::size_t c = columnOf(results, "error_norm");
    double m = 0.0;
    for (const auto& row : results.steps.back().rows) {
      if (row.size() > c) m = std::max(m, static_cast<double>(row[c]));
    }
    return m;
  };
  EXPECT_LT(largest(fine.results), largest(coarse.results));
  // The refined job refines again under the next number, never over itself.
  EXPECT_NE(fine.log.find("Refined model generated in file " + (folder / "beam_h2").string() + "\n"), std::string::npos)
      << fine.log;
}


// A quarter of a square plate (side L) with a central hole of radius a under a uniaxial tension
// S along x (pressure -S on the edge x = L), plane stress, quad4: n_r rings of elements graded
// towards the hole and n_t elements around it. Edge groups (edgeelside and edgenode): 1 the
// line y = 0 (dispy fixed), 2 the line x = 0 (dispx fixed), 3 the loaded edge x = L.
struct HolePlate {
  double a = 1.0;
  double L = 10.0;
  double S = 1.0;
  int nr = 6;
  int nt = 16;  // even
};

std::string holePlateMesh(const HolePlate& p, std::string& geo) {
  const double pi = std::acos(-1.0);
  const auto id = [&p](int i, int j) { return 1 + j * (p.nr + 1) + i; };
  std::string fe = "/* Generated by Pravolt ver 11 */\n";
  char line[160];
  for (int j = 0; j <= p.nt; ++j) {
    const double t = 0.5 * pi * j / p.nt;
    const double ox = j * 2 <= p.nt ? p.L : p.L / std::tan(t);
    const double oy = j * 2 <= p.nt ? p.L * std::tan(t) : p.L;
    for (int i = 0; i <= p.nr; ++i) {
      // Geometric grading: each ring 1.6 times as deep as the one inside it.
      const double s = (std::pow(1.6, i) - 1.0) / (std::pow(1.6, p.nr) - 1.0);
      const double x = p.a * std::cos(t) + s * (ox - p.a * std::cos(t));
      const double y = p.a * std::sin(t) + s * (oy - p.a * std::sin(t));
      std::snprintf(line, sizeof line, "node %d %.12g %.12g\n", id(i, j), std::abs(x) < 1e-12 ? 0.0 : x,
                    std::abs(y) < 1e-12 ? 0.0 : y);
      fe += line;
    }
  }
  const auto element = [&p](int i, int j) { return 1 + j * p.nr + i; };
  std::string body = "bodyelement 1 = Plate\nbodyelement 1";
  std::string bottom = "edgeelside 1 = y0\nedgeelside 1", left = "edgeelside 2 = x0\nedgeelside 2",
              right = "edgeelside 3 = xL\nedgeelside 3";
  std::string bottomNodes = "edgenode 1 = y0\nedgenode 1", leftNodes = "edgenode 2 = x0\nedgenode 2",
              rightNodes = "edgenode 3 = xL\nedgenode 3";
  for (int j = 0; j < p.nt; ++j) {
    for (int i = 0; i < p.nr; ++i) {
      // First direction outward, second around the hole.
      std::snprintf(line, sizeof line, "quad4 %d 0 %d %d %d %d\n", element(i, j), id(i, j), id(i + 1, j),
                    id(i, j + 1), id(i + 1, j + 1));
      fe += line;
      body += " " + std::to_string(element(i, j));
      const auto quad = [&](std::string& list, int a, int b, int side) {
        list += " " + std::to_string(element(i, j)) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
                std::to_string(side);
      };
      if (j == 0) quad(bottom, id(i, j), id(i + 1, j), 2);
      if (j == p.nt - 1) quad(left, id(i, j + 1), id(i + 1, j + 1), 3);
      if (i == p.nr - 1 && 2 * j < p.nt) quad(right, id(i + 1, j), id(i + 1, j + 1), 1);
    }
  }
  for (int i = 0; i <= p.nr; ++i) {
    bottomNodes += " " + std::to_string(id(i, 0));
    leftNodes += " " + std::to_string(id(i, p.nt));
  }
  for (int j = 0; 2 * j <= p.nt; ++j) rightNodes += " " + std::to_string(id(p.nr, j));
  geo = "/* Generated by Pravolt ver 11 */\n" + body + "\n" + bottom + "\n" + left + "\n" + right + "\n" +
        bottomNodes + "\n" + leftNodes + "\n" + rightNodes + "\n";
  return fe;
}

std::string holePlateModel(const HolePlate& p, const std::string& adaptive) {
  const std::string ramp =
      "<time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">0</time_values>"
      "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time>";
  const auto condition = [&ramp](int i, const char* type, int kind, int group, const char* variable, double value) {
    std::string c = "<boundary_condition i=\"" + std::to_string(i) + "\"><type>" + type +
                    "</type><geometry i=\"0\">" + std::to_string(kind) + "</geometry><geometry i=\"1\">" +
                    std::to_string(group) + "</geometry>";
    if (variable != nullptr) c += std::string("<type_variables i=\"0\">") + variable + "</type_variables>";
    return c + "<type_values i=\"0\">" + number(value) + "</type_values>" + ramp + "</boundary_condition>\n";
  };
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel>\n<xmd_version>2.53</xmd_version>\n<system>\n"
         "<data_title>Plate with a hole</data_title><field_dimension>2</field_dimension><opt_planestress>1</opt_planestress>"
         "<sys_analysis_type>static</sys_analysis_type><sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>"
         "<sys_timestep><start_time>0</start_time><finish_time>1</finish_time>"
         "<start_time_increment>1</start_time_increment></sys_timestep>"
         "<sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2></sys_timestep_solver>"
         "<sys_timestep_solver_tolerance><errornorm>0.001</errornorm><maxiter>5</maxiter>"
         "<bool_automaticstep>0</bool_automaticstep></sys_timestep_solver_tolerance>\n"
         "<sys_opt_adaptive>" + adaptive + "</sys_opt_adaptive>\n</system>\n"
         "<material i=\"0\"><name>steel</name><material_type i=\"0\">continuum_field</material_type><geometry i=\"0\">4"
         "</geometry><geometry i=\"1\">1</geometry><prop_young_modulus><value>200000</value></prop_young_modulus>"
         "<prop_poisson_ratio><value>0.3</value></prop_poisson_ratio><prop_thickness><value>1</value></prop_thickness>"
         "</material>\n" +
         condition(0, "bc_nodefixed", 8, 1, "dispy", 0.0) + condition(1, "bc_nodefixed", 8, 2, "dispx", 0.0) +
         condition(2, "bc_pressure", 9, 3, nullptr, -p.S) + "</feamodel>\n";
}

double largestColumn(const oub::File& results, const std::string& name) {
  const std::size_t c = columnOf(results, name);
  double m = 0.0;
  for (const auto& row : results.steps.back().rows) {
    if (row.size() > c) m = std::max(m, static_cast<double>(row[c]));
  }
  return m;
}

// The x stress at the node at (0, a), the top of the hole, from the job's mesh file.
double stressAtHoleTop(const oub::File& results, const std::string& fe, const HolePlate& p) {
  for (const auto& [node, x] : recordsOf(fe, "node")) {
    if (x.size() >= 2 && std::abs(x[0]) < 1e-9 && std::abs(x[1] - p.a) < 1e-9) {
      const std::size_t c = columnOf(results, "sig_xx");
      const auto& rows = results.steps.back().rows;
      if (static_cast<std::size_t>(node) < rows.size() && rows[static_cast<std::size_t>(node)].size() > c) {
        return rows[static_cast<std::size_t>(node)][c];
      }
    }
  }
  ADD_FAILURE() << "no node at the top of the hole in " << fe;
  return NAN;
}

// Automatic h refinement on the plate with a hole: every run refines where the error indicator
// is large and writes the next job, which is run in turn. The largest error indicator falls
// from one mesh to the next and the stress at the top of the hole approaches Kt S (Kt = 3.03
// for a hole of a tenth of the width). Measured: 2.43 on the first mesh, 2.95 after the one
// refinement that the target asks for; the second run finds no element that needs a division.
TEST(AdaptiveRefinementRun, AutomaticRefinementOfAPlateWithAHoleApproachesTheStressConcentration) {
  TempDir dir;
  const HolePlate plate;
  std::string geo;
  const std::string fe = holePlateMesh(plate, geo);
  const std::string xmd = holePlateModel(plate, "<h_adaptive>1</h_adaptive><h_method>0</h_method>"
                                                "<target_errornorm>0.001</target_errornorm><maxrefinement>3</maxrefinement>");
  const std::filesystem::path folder = dir.path() / "hole";
  std::filesystem::create_directories(folder);
  writeText(folder / "plate.xmd", xmd);
  writeText(folder / "plate.fe", fe);
  writeText(folder / "plate.geo", geo);
  std::vector<double> indicator, stress;
  std::string job = "plate";
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(job);
    const RunResult r = runJob(dir, folder / (job + ".xmd"));
    if (r.results.steps.empty()) return;
    indicator.push_back(largestColumn(r.results, "error_norm"));
    stress.push_back(stressAtHoleTop(r.results, (folder / (job + ".fe")).string(), plate));
    std::printf("%s: largest error indicator %g, stress at the hole %g\n", job.c_str(), indicator.back(), stress.back());
    const std::string next = "plate_h" + std::to_string(run + 1);
    if (!std::filesystem::exists(folder / (next + ".fe"))) {
      EXPECT_NE(r.log.find("no further refinement is necessary!"), std::string::npos) << r.log;
      break;
    }
    writeText(folder / (next + ".xmd"), xmd);
    job = next;
  }
  ASSERT_GE(indicator.size(), 2u);
  for (std::size_t k = 1; k < indicator.size(); ++k) EXPECT_LT(indicator[k], indicator[k - 1]);
  EXPECT_NEAR(stress.back(), 3.03 * plate.S, 0.03 * 3.0 * plate.S);
}

// With the restart switch the run goes on with the refined mesh from the start time: one
// refinement by the error estimate, a last uniform one at the refinement limit, and the results
// of the last mesh under its name, with the tip load carried by the clamped face.
TEST(AdaptiveRefinementRun, RestartRunsTheStagesAgainOnTheRefinedMesh) {
  TempDir dir;
  examples::Job job = examples::hexaCantilever(10, 1, 1);
  const std::filesystem::path folder = dir.path() / "restart";
  std::filesystem::create_directories(folder);
  writeText(folder / "beam.xmd",
            withAdaptiveSetting(job.xmd, "<h_adaptive>1</h_adaptive><h_method>1</h_method><h_division>2</h_division>"
                                         "<maxrefinement>1</maxrefinement>"
                                         "<restartanalysis_after_refinement>1</restartanalysis_after_refinement>"));
  writeText(folder / "beam.fe", job.fe);
  writeText(folder / "beam.geo", job.geo);
  const std::optional<int> status = runProgram(dir, (folder / "beam.xmd").string(), false);
  const std::string log = readFile((folder / "beam.log").string());
  ASSERT_EQ(status, 0) << log;
  EXPECT_NE(log.find("Restarting Analysis using the refined mesh!\n"), std::string::npos) << log;
  ASSERT_TRUE(std::filesystem::exists(folder / "beam_h2.fe"));
  EXPECT_EQ(recordsOf((folder / "beam_h2.fe").string(), "hexa8").size(), 640u);
  const oub::File results = oub::readOubFile((folder / "beam_h2.oub").string());
  ASSERT_TRUE(results.sound()) << results.report();
  ASSERT_FALSE(results.steps.empty());
  const auto faces = recordsOf((folder / "beam_h2.geo").string(), "facenode");
  EXPECT_NEAR(std::abs(groupValue(results, faces.at(1), "sum_z").sum), 1.0, 1e-6);
  EXPECT_NEAR(groupValue(results, faces.at(2), "dispz").mean, 0.02012, 0.02 * 0.02012);
}

}  // namespace
}  // namespace vorbix::test
