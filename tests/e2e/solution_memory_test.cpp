// A direct solution of a model whose element records outgrow the memory the record store starts
// with and 64 MB. Under a tight memory limit (the run holds more than an eighth of it), while the
// library factorises, the store's pages wait in its scratch file (written and read back past the
// page cache where the file system takes it) and the pass after the solution reads them back;
// the run names the file in its log. With memory to spare they stay and no scratch file is made.
// Either way the deflection and the clamp reactions are those of the beam, and the run leaves no
// scratch file.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "program_run.h"
#include "shell_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

TEST(SolutionMemory, PagedOutRecordsGiveTheBeamAnswer) {
  examples::CantileverData beam;
  beam.poisson = 0.3;  // an ordinary ratio: the shear term of the beam solution is alive
  // 14400 elements: their stiffness and state records take about 90 MB.
  const examples::Job job = examples::hexaCantilever(100, 12, 12, beam);
  // The memory limit in MB: the run holds more than an eighth of the first, far less of the second.
  for (const char* limit : {"800", "40000"}) {
    SCOPED_TRACE(std::string("memory limit ") + limit + " MB");
    TempDir dir;
    const std::string model = writeJob(job, dir.path());
    const std::optional<int> status =
        runProgram(dir, model, true, {{"NUMBER_OF_PROCESSORS", "2"}, {"KIVO_MAXMEMORY", limit}, {"KIVO_OPTION", "1"}});
    const std::string log = readFile(dir.file(job.name + ".log"));
    ASSERT_EQ(status, std::optional<int>(0)) << log;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "work")) << "scratch files left in the working folder";
    // The runtime option has the run name its scratch file when it makes one.
    const std::string scratch = "Runtime disk file used: " + (dir.path() / "work" / "KIVO0000.TMP").string() + "\n";
    EXPECT_EQ(log.find(scratch) != std::string::npos, std::string(limit) == "800") << log;
    const ShellRun run = readShellRun(dir, job.name);
    ASSERT_FALSE(run.file.steps.empty());

    const std::map<int32_t, Point> nodes = meshNodes(dir.file(job.name + ".fe"));
    const std::vector<int32_t> tip = nodesAt(nodes, 0, beam.length, beam.length);
    const std::vector<int32_t> clamp = nodesAt(nodes, 0, 0.0, beam.length);
    ASSERT_EQ(tip.size(), 169u);
    ASSERT_EQ(clamp.size(), 169u);
    double deflection = 0.0;
    for (int32_t node : tip) deflection += run.value("dispz", node);
    deflection /= static_cast<double>(tip.size());
    // The beam solution with shear; hexa8 of 0.1 x 0.083 x 0.083 come out about 1% stiffer.
    EXPECT_NEAR(deflection, beam.tipDeflection(), 0.02 * beam.tipDeflection());
    // The second pass, after the pages came back, gives the clamp reactions: the tip load.
    double clampZ = 0.0, tipZ = 0.0;
    for (int32_t node : clamp) clampZ += run.value("sum_z", node);
    for (int32_t node : tip) tipZ += run.value("sum_z", node);
    EXPECT_NEAR(clampZ, beam.load, 1e-4 * beam.load);
    EXPECT_NEAR(tipZ, 0.0, 1e-4 * beam.load);
  }
}

}  // namespace
}  // namespace vorbix::test
