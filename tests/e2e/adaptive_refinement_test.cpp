// Adaptive refinement through the program. A run with an adaptive setting writes the refined
// model (<job>_h1.kmd, .fe, .geo) beside the job; the refined mesh with a copy of the job's model
// file under the new name is a job of its own, whose conditions name the geometry groups that
// the refined .geo keeps up to date.

#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
}  // namespace vorbix::test
