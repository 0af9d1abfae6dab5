// The end of a static run: the element state committed by a version copy shared out to the run's
// pool, and the node rows formed on it in blocks. A hexa8 cantilever of some 35,000 nodes and
// 30,000 elements, run on one processor and on four: every file the run writes is the same byte
// for byte (the result file's header date, the log's times and the pool's size aside), the result
// file is whole when the program has ended, and the tip deflects as the beam solution with shear.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// The log without its clock (the start date and every time in seconds) and without the pool's
// size, which is the processor count.
std::string withoutTimes(const std::string& log) {
  static const std::regex started("^Analysis started at .*$");
  static const std::regex threads("(threads initialized|multithread size|threads released) = [0-9]+");
  static const std::regex seconds("[0-9]+ min [0-9.]+ sec \\([0-9.]+ seconds\\)|[0-9.]+/[0-9.]+ sec|[0-9.]+ sec( [0-9.]+%)?");
  std::istringstream lines(log);
  std::string line;
  std::string text;
  while (std::getline(lines, line)) {
    line = std::regex_replace(line, started, "Analysis started at");
    line = std::regex_replace(line, threads, "$1 = (processors)");
    text += std::regex_replace(line, seconds, "(time)") + '\n';
  }
  return text;
}

// The result file's bytes with its header date (after the two sizes) left out.
std::string withoutDate(const std::string& oub) {
  constexpr std::size_t kDateAt = 4;
  constexpr std::size_t kDateBytes = 25;
  return oub.size() < kDateAt + kDateBytes ? oub : oub.substr(0, kDateAt) + oub.substr(kDateAt + kDateBytes);
}

struct EndedRun {
  std::map<std::string, std::string> files;  // the run's own files by name, normalised
  std::map<int32_t, Point> displacements;
};

EndedRun runCantilever(const examples::Job& job, const char* processors) {
  TempDir dir;
  writeFile(dir.file(job.name + ".xmd"), job.xmd);
  writeFile(dir.file(job.name + ".fe"), job.fe);
  writeFile(dir.file(job.name + ".geo"), job.geo);
  EndedRun run;
  EXPECT_EQ(runProgram(dir, dir.file(job.name + ".xmd"), false, {{"NUMBER_OF_PROCESSORS", processors}}), 0);
  const std::string oub = dir.file(job.name + ".oub");
  // Whole once the program has ended: every step complete up to its end offset.
  const oub::File file = oub::readOubFile(oub);
  EXPECT_TRUE(file.sound()) << file.report();
  EXPECT_FALSE(file.steps.empty());
  if (!file.steps.empty()) {
    EXPECT_EQ(file.steps.back().end, static_cast<int64_t>(std::filesystem::file_size(oub)));
  }
  const std::string log = readFile(dir.file(job.name + ".log"));
  EXPECT_TRUE(log.ends_with(kLastLine)) << log;
  for (const std::string& name : filesIn(dir.path())) {
    if (name.ends_with(".xmd") || name.ends_with(".fe") || name.ends_with(".geo")) continue;
    const std::string bytes = readFile(dir.file(name));
    run.files[name] = name.ends_with(".oub") ? withoutDate(bytes) : name.ends_with(".log") ? withoutTimes(bytes) : bytes;
  }
  EXPECT_TRUE(filesIn(dir.path() / "work").empty()) << "scratch files left behind";
  run.displacements = lastStepDisplacements(oub);
  return run;
}

TEST(RunEnds, ResultsOfOneAndOfFourProcessorsAreTheSameFilesAndTheBeamSolution) {
  examples::CantileverData beam;
  beam.poisson = 0.3;
  // 121 x 17 x 17 nodes: dozens of blocks of rows and of element records for the pool.
  const examples::Job job = examples::hexaCantilever(120, 16, 16, beam);
  TempDir meshDir;
  writeFile(meshDir.file(job.name + ".fe"), job.fe);
  const std::map<int32_t, Point> nodes = meshNodes(meshDir.file(job.name + ".fe"));
  ASSERT_GT(nodes.size(), 32768u);

  const EndedRun one = runCantilever(job, "1");
  ASSERT_EQ(one.displacements.size(), nodes.size());
  // The clamp holds the section's lateral contraction (nu 0.3), which the beam solution leaves
  // free: 0.9 % below it in this mesh, within 2 %.
  EXPECT_NEAR(meanEndDeflection(nodes, one.displacements, beam.length), beam.tipDeflection(),
              0.02 * beam.tipDeflection());
  const EndedRun four = runCantilever(job, "4");
  ASSERT_EQ(four.files.size(), one.files.size());
  for (const auto& [name, bytes] : one.files) {
    ASSERT_EQ(four.files.count(name), 1u) << name;
    EXPECT_TRUE(four.files.at(name) == bytes) << name << " differs between one and four processors";
  }
}

}  // namespace
}  // namespace vorbix::test
