// The stage loop through the program: the steps of fixed increments up to the finish time, and
// what the commit of a step keeps (the names of the geometry items in a .geo the run writes).

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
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

// The name lines ("<database> <index> = <name>") of a .geo text, in file order.
std::vector<std::string> nameLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find(" = ") != std::string::npos && line.rfind("/*", 0) != 0) lines.push_back(line);
  }
  return lines;
}

// Replaces the one occurrence of `from` in the text.
// The uniaxial bar under its force ramped from 0 at time 0 to F at time 1, stepped by fixed
// increments of 0.1 (the smallest increment 0.1 as well) up to the finish: every step is one
// increment long and ends at a multiple of 0.1, the last exactly at the finish (the sums of 0.1
// miss it by rounding), and the end moves by t F L / (E A) at time t (exact for hexa8).
TEST(StageLoopRun, FixedIncrementsReachTheFinishStepByStep) {
  const examples::BarData bar;
  for (const int32_t steps : {10, 3}) {
    SCOPED_TRACE(steps);
    const double finish = steps / 10.0;
    TempDir dir;
    const examples::Job job = examples::uniaxialBar(bar);
    std::string xmd = replaced(job.xmd, "<finish_time>1</finish_time>", "<finish_time>" + number(finish) + "</finish_time>");
    xmd = replaced(xmd, "<start_time_increment>1</start_time_increment>", "<start_time_increment>0.1</start_time_increment>");
    EXPECT_NE(xmd.find("<minstepsize>0.1</minstepsize>"), std::string::npos);
    writeText(dir.path() / "bar.xmd", xmd);
    writeText(dir.path() / "bar.fe", job.fe);
    writeText(dir.path() / "bar.geo", job.geo);
    const std::optional<int> status = runProgram(dir, dir.file("bar.xmd"), false);
    EXPECT_EQ(status, 0) << readFile(dir.file("bar.log"));
    const oub::File results = oub::readOubFile(dir.file("bar.oub"));
    ASSERT_TRUE(results.sound()) << results.report();
    ASSERT_EQ(results.steps.size(), static_cast<std::size_t>(steps)) << readFile(dir.file("bar.log"));
    std::size_t dispx = 0;
    for (std::size_t c = 0; c < results.nodeNames.size(); ++c) {
      if (results.nodeNames[c] == "dispx") dispx = c + 1;
    }
    ASSERT_NE(dispx, 0u);
    // The highest node is a corner of the loaded end.
    for (int32_t k = 0; k < steps; ++k) {
      const oub::Step& step = results.steps[static_cast<std::size_t>(k)];
      const double t = (k + 1) / 10.0;
      EXPECT_NEAR(step.time, t, 1e-12) << "step " << k + 1;
      const std::vector<float>& row = step.rows.back();
      ASSERT_GT(row.size(), dispx);
      EXPECT_NEAR(row[dispx], t * bar.endDisplacement(), 1e-5 * bar.endDisplacement()) << "step " << k + 1;
    }
    EXPECT_EQ(results.steps.back().time, finish);
  }
}

// A cantilever whose geometry items are named runs a step and is refined at its end: the refined
// .geo the run writes names every item as the job's own .geo does (the step's commit copies the
// working records over the committed ones, which alone carry names).
TEST(StageLoopRun, RefinedGeometryFileKeepsTheNamesOfTheItems) {
  TempDir dir;
  const examples::Job job = examples::hexaCantilever(4, 1, 1);
  const std::vector<std::string> names = nameLines(job.geo);
  ASSERT_GE(names.size(), 3u);  // the body and the two faces
  std::string xmd = job.xmd;
  const std::size_t at = xmd.find("</system>");
  ASSERT_NE(at, std::string::npos);
  xmd.insert(at, "<sys_opt_adaptive><h_adaptive>1</h_adaptive><h_method>1</h_method><h_division>2</h_division>"
                 "</sys_opt_adaptive>\n");
  const std::filesystem::path folder = dir.path() / "job";
  std::filesystem::create_directories(folder);
  writeText(folder / "beam.xmd", xmd);
  writeText(folder / "beam.fe", job.fe);
  writeText(folder / "beam.geo", job.geo);
  const std::optional<int> status = runProgram(dir, (folder / "beam.xmd").string(), false);
  EXPECT_EQ(status, 0) << readFile((folder / "beam.log").string());
  ASSERT_TRUE(std::filesystem::exists(folder / "beam_h1.geo"));
  EXPECT_EQ(nameLines(readFile((folder / "beam_h1.geo").string())), names);
}

}  // namespace
}  // namespace vorbix::test
