// Radiation between element faces through the program itself: two grey plates a small gap
// apart exchange the heat of infinite parallel grey plates, the view-factor file kept beside
// the job is reused by a later run with the same results, and a damaged one is computed again.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr double kSigma = 5.67e-8;

// Two unit-square slabs of n x n hexa8 each, thickness t, stacked in z with a gap g between
// them. Node layers 0 to 3 from the bottom: layer 0 is held at T1, layer 3 at T2; the facing
// faces (face 5 of the lower slab's elements, face 4 of the upper's, both outward) form one
// enclosure. Node of layer l, column i, row j: l (n+1)^2 + j (n+1) + i + 1.
struct PlatesJob {
  int32_t cells = 1;
  double gap = 0.002, thickness = 0.1, conductivity = 1e5;
  double T1 = 1000.0, T2 = 500.0, e1 = 0.8, e2 = 0.5;
  int32_t optionBits = 1;  // side mode 1; 8 reuses a kept matrix

  int32_t layerSize() const { return (cells + 1) * (cells + 1); }
  int32_t node(int32_t layer, int32_t i, int32_t j) const { return layer * layerSize() + j * (cells + 1) + i + 1; }

  std::string xmd() const {
    const auto always = std::string("<time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">1"
                                    "</time_values><time_values i=\"2\">1</time_values><time_values i=\"3\">1"
                                    "</time_values></time>");
    std::string geometry;
    int32_t word = 0;
    const auto item = [&](std::initializer_list<int32_t> words) {
      for (const int32_t w : words) {
        geometry += "<geometry i=\"" + std::to_string(word++) + "\">" + std::to_string(w) + "</geometry>";
      }
    };
    const auto held = [&](int32_t layer, double T) {
      geometry.clear();
      word = 0;
      for (int32_t n = node(layer, 0, 0); n < node(layer, 0, 0) + layerSize(); ++n) item({3, n});
      return "<boundary_condition><type>bc_nodefixed</type>" + geometry +
             "<type_variables i=\"0\">temp</type_variables><type_values i=\"0\">" + exactNumber(T) + "</type_values>" +
             always + "</boundary_condition>\n";
    };
    const auto radiating = [&](int32_t slab, int32_t face, double emissivity) {
      geometry.clear();
      word = 0;
      for (int32_t e = 1; e <= cells * cells; ++e) item({1, slab * cells * cells + e, face});
      const std::vector<double> values = {static_cast<double>(optionBits), 1.0, kSigma, emissivity, 0.0, 1.0};
      std::string x = "<boundary_condition><type>bc_view_radiation</type>" + geometry;
      for (std::size_t i = 0; i < values.size(); ++i) {
        x += "<type_values i=\"" + std::to_string(i) + "\">" + exactNumber(values[i]) + "</type_values>";
      }
      return x + always + "</boundary_condition>\n";
    };
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
           "<field_dimension>3</field_dimension><sys_analysis_type>static</sys_analysis_type>"
           "<sys_analysis_field i=\"0\">thermal_field</sys_analysis_field>"
           "<sys_timestep><start_time>0</start_time><finish_time>1</finish_time>"
           "<start_time_increment>1</start_time_increment></sys_timestep>"
           "<sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2>"
           "</sys_timestep_solver><sys_timestep_solver_tolerance><errornorm>1e-08</errornorm><maxiter>30</maxiter>"
           "<bool_automaticstep>0</bool_automaticstep><minstepsize>0.1</minstepsize><maxstepsize>1</maxstepsize>"
           "</sys_timestep_solver_tolerance></system>\n"
           "<material><name>m</name><material_type i=\"0\">thermal_field</material_type><geometry i=\"0\">4</geometry>"
           "<geometry i=\"1\">1</geometry><prop_thermal_conductivity><value>" +
           exactNumber(conductivity) + "</value></prop_thermal_conductivity></material>\n" + held(0, T1) +
           held(3, T2) + radiating(0, 5, e1) + radiating(1, 4, e2) + "</feamodel>\n";
  }
  std::string fe() const {
    const int32_t elements = 2 * cells * cells;
    std::string text = "/* Max Node =" + std::to_string(4 * layerSize()) + " Max Element =" + std::to_string(elements) +
                       " */\n";
    const double z[4] = {0.0, thickness, thickness + gap, 2 * thickness + gap};
    for (int32_t l = 0; l < 4; ++l) {
      for (int32_t j = 0; j <= cells; ++j) {
        for (int32_t i = 0; i <= cells; ++i) {
          text += "node " + std::to_string(node(l, i, j)) + " " + exactNumber(static_cast<double>(i) / cells) + " " +
                  exactNumber(static_cast<double>(j) / cells) + " " + exactNumber(z[l]) + "\n";
        }
      }
    }
    int32_t id = 0;
    for (int32_t slab = 0; slab < 2; ++slab) {
      for (int32_t j = 0; j < cells; ++j) {
        for (int32_t i = 0; i < cells; ++i) {
          text += "hexa8 " + std::to_string(++id) + " 0";
          for (int32_t l = 2 * slab; l <= 2 * slab + 1; ++l) {
            for (const auto& [di, dj] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
              text += " " + std::to_string(node(l, i + di, j + dj));
            }
          }
          text += "\n";
        }
      }
    }
    return text;
  }
  std::string geo() const {
    std::string text = "bodyelement 1";
    for (int32_t e = 1; e <= 2 * cells * cells; ++e) text += " " + std::to_string(e);
    return text + "\n";
  }
};

std::string writePlates(const TempDir& dir, const PlatesJob& job) {
  writeFile(dir.file("plates.xmd"), job.xmd());
  writeFile(dir.file("plates.fe"), job.fe());
  writeFile(dir.file("plates.geo"), job.geo());
  return dir.file("plates.xmd");
}

struct PlatesRun {
  std::optional<int> status;
  std::string log;
  std::optional<oub::File> results;
  std::map<std::string, std::size_t> column;

  double last(const std::string& name, int32_t node) const {
    const auto found = column.find(name);
    if (!results || results->steps.empty() || found == column.end()) return NAN;
    const std::vector<std::vector<float>>& rows = results->steps.back().rows;
    if (node < 0 || static_cast<std::size_t>(node) >= rows.size()) return NAN;
    const std::vector<float>& row = rows[static_cast<std::size_t>(node)];
    return found->second < row.size() ? row[found->second] : NAN;
  }
  // Temperatures and heat sums of every node.
  std::vector<double> nodeValues() const {
    std::vector<double> values;
    const std::size_t rows = results && !results->steps.empty() ? results->steps.back().rows.size() : 0;
    for (int32_t node = 1; static_cast<std::size_t>(node) < rows; ++node) {
      values.push_back(last("temp", node));
      values.push_back(last("sum_t", node));
    }
    return values;
  }
};

PlatesRun runPlates(const TempDir& dir, const std::string& model) {
  PlatesRun run;
  run.status = runToEnd(dir, {{model, "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}}}).status;
  run.log = readFile(dir.file("plates.log"));
  if (run.status == 0) {
    run.results = oub::readOubFile(dir.file("plates.oub"));
    for (std::size_t c = 0; c < run.results->nodeNames.size(); ++c) run.column.emplace(run.results->nodeNames[c], c + 1);
  }
  return run;
}

// Over the nodes of a layer: the sum of a value, and its mean weighted by the nodes' shares of
// the face (a quarter cell at a corner, half a cell on an edge, a cell inside).
double layerSum(const PlatesRun& run, const PlatesJob& job, const char* name, int32_t layer) {
  double sum = 0.0;
  for (int32_t j = 0; j <= job.cells; ++j) {
    for (int32_t i = 0; i <= job.cells; ++i) sum += run.last(name, job.node(layer, i, j));
  }
  return sum;
}
double layerMean(const PlatesRun& run, const PlatesJob& job, const char* name, int32_t layer) {
  double sum = 0.0;
  for (int32_t j = 0; j <= job.cells; ++j) {
    for (int32_t i = 0; i <= job.cells; ++i) {
      const double w = (i == 0 || i == job.cells ? 0.5 : 1.0) * (j == 0 || j == job.cells ? 0.5 : 1.0);
      sum += w * run.last(name, job.node(layer, i, j));
    }
  }
  return sum / (job.cells * job.cells);
}

const char* const kComputed = "Computing Radiation View factor group 1 ...View factor computing done!\n";
const char* const kReused = "Using the existing radiation viw factor matrix generated previously!\n";

// Plates held at T1 and T2 (slabs of high conductivity: their faces stay within a few
// hundredths of a kelvin of the held temperatures) exchange q = sigma (T1^4 - T2^4) /
// (1/e1 + 1/e2 - 1) per unit area: the hot one gives it off, the cold one takes it in. The
// plates see each other with view factor 0.996, which leaves the exchange 0.5 % below that of
// infinite plates.
TEST(RadiationRun, GreyPlatesAtHeldTemperaturesExchangeTheHeatOfInfiniteParallelPlates) {
  const PlatesJob job;
  TempDir dir;
  const PlatesRun run = runPlates(dir, writePlates(dir, job));
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find(kComputed), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("Warning"), std::string::npos) << run.log;
  const double q = kSigma * (std::pow(job.T1, 4) - std::pow(job.T2, 4)) / (1 / job.e1 + 1 / job.e2 - 1);
  const double given = layerSum(run, job, "sum_t", 0), taken = layerSum(run, job, "sum_t", 3);
  EXPECT_NEAR(std::abs(given), q, 0.02 * q);
  EXPECT_NEAR(std::abs(taken), q, 0.02 * q);
  EXPECT_NEAR(given + taken, 0.0, 1e-4 * q) << "what one plate gives off the other takes in";
  EXPECT_LT(given * taken, 0.0);
  EXPECT_NEAR(layerMean(run, job, "temp", 1), job.T1, 0.05);
  EXPECT_NEAR(layerMean(run, job, "temp", 2), job.T2, 0.05);
  // The library's files lived in a private folder of the run, gone with it.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "work"));
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind("tsvf001", 0), std::string::npos) << entry.path();
  }
  // The kept matrix: one enclosure of four facets, rows numbered, upper triangle.
  EXPECT_EQ(std::filesystem::file_size(dir.file("plates.rvf")), 4u * 4 + 2u * 4 * 5);
}

// With slabs of low conductivity the faces settle where the conduction through each slab
// carries what the gap radiates: k (T1 - Ta) / t = sigma (Ta^4 - Tb^4) / (1/e1 + 1/e2 - 1) =
// k (Tb - T2) / t, solved by the Newton iterations with the exchange's linearisation.
TEST(RadiationRun, RadiationAcrossTheGapBalancesTheConductionThroughTheSlabs) {
  PlatesJob job;
  job.cells = 4;
  job.conductivity = 100.0;
  TempDir dir;
  const PlatesRun run = runPlates(dir, writePlates(dir, job));
  ASSERT_EQ(run.status, 0) << run.log;
  const double Ta = layerMean(run, job, "temp", 1), Tb = layerMean(run, job, "temp", 2);
  const double k = job.conductivity, t = job.thickness;
  const double q = kSigma * (std::pow(Ta, 4) - std::pow(Tb, 4)) / (1 / job.e1 + 1 / job.e2 - 1);
  EXPECT_LT(Ta, job.T1 - 5.0) << "the exchange is not a small term";
  EXPECT_GT(Tb, job.T2 + 5.0);
  EXPECT_NEAR(k * (job.T1 - Ta) / t, q, 0.02 * q);
  EXPECT_NEAR(k * (Tb - job.T2) / t, q, 0.02 * q);
  EXPECT_NEAR(std::abs(layerSum(run, job, "sum_t", 0)), q, 0.02 * q);
  EXPECT_NEAR(std::abs(layerSum(run, job, "sum_t", 3)), q, 0.02 * q);
}

TEST(RadiationRun, ALaterRunReusesTheKeptMatrixAndRecomputesADamagedOne) {
  PlatesJob job;
  job.optionBits = 1 + 8;
  TempDir dir;
  const std::string model = writePlates(dir, job);
  const PlatesRun first = runPlates(dir, model);
  ASSERT_EQ(first.status, 0) << first.log;
  EXPECT_NE(first.log.find(kComputed), std::string::npos) << first.log;
  EXPECT_EQ(first.log.find(kReused), std::string::npos) << first.log;
  const std::string kept = readFile(dir.file("plates.rvf"));

  const PlatesRun second = runPlates(dir, model);
  ASSERT_EQ(second.status, 0) << second.log;
  EXPECT_NE(second.log.find(kReused), std::string::npos) << second.log;
  EXPECT_EQ(second.log.find("Computing Radiation"), std::string::npos) << second.log;
  EXPECT_EQ(second.nodeValues(), first.nodeValues());
  EXPECT_EQ(readFile(dir.file("plates.rvf")), kept);

  // Cut short, one byte too many, a row out of order: computed again, with a warning.
  std::string disordered = kept;
  disordered[4 + 4 * 4] = 7;
  for (const std::string& damaged : {kept.substr(0, kept.size() - 6), kept + "x", disordered}) {
    writeFile(dir.file("plates.rvf"), damaged);
    const PlatesRun again = runPlates(dir, model);
    ASSERT_EQ(again.status, 0) << again.log;
    expectInOrder(again.log, {"Warning! The existing radiation view factor matrix is damaged or not for this model; it "
                              "is computed again.\n",
                              kComputed});
    EXPECT_EQ(again.nodeValues(), first.nodeValues());
    EXPECT_EQ(readFile(dir.file("plates.rvf")), kept);
  }

  // Without the reuse bit every run computes the matrix.
  job.optionBits = 1;
  const PlatesRun fresh = runPlates(dir, writePlates(dir, job));
  ASSERT_EQ(fresh.status, 0) << fresh.log;
  EXPECT_NE(fresh.log.find(kComputed), std::string::npos) << fresh.log;
  EXPECT_EQ(fresh.nodeValues(), first.nodeValues());
}

}  // namespace
}  // namespace vorbix::test
