// The stage loop through the program: what the commit of a step keeps (the names of the geometry
// items in a .geo the run writes).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "example_models.h"
#include "program_run.h"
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
