// A model whose node graph is large enough to be ordered in pieces (split two levels deep): with
// three threads the pieces are ordered beside the element read and then on the threads the add
// leaves, with eight half the threads take the pieces from the start of the read, with one thread
// one after another; every run gives the same factor and every result to the last bit, and the
// answer is the beam's.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "shell_run.h"
#include "solver_log_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

TEST(OrderingInPieces, OneThreeAndEightThreadsSameResultsToTheLastBitAndTheBeamAnswer) {
  const examples::CantileverData beam;
  // 49 x 11 x 11 nodes, 121 of them clamped: 5,808 nodes in the graph, its halves split again.
  const examples::Job job = examples::hexaCantilever(48, 10, 10, beam);
  std::map<std::string, std::vector<std::vector<float>>> rows;
  std::map<std::string, std::string> factor;
  for (const char* processors : {"1", "3", "8"}) {
    SCOPED_TRACE(processors);
    TempDir dir;
    const SolverLogRun run = runKeepingSolverLog(dir, job, processors);
    ASSERT_EQ(run.status, 0) << readFile(dir.file(job.name + ".log"));
    const std::string& clg = run.clg;
    const bool early = clg.find("ordering METIS on the node graph (computed beside the element read)") != std::string::npos;
    EXPECT_EQ(early, std::string(processors) != "1") << clg;
    // Hexa8 blocks are full: the pattern is the structure's, so its analysis is taken beside the
    // read as well, on the node graph either way.
    EXPECT_NE(clg.find(std::string(processors) != "1"
                           ? "symbolic analysis (computed beside the element read) on the node graph, "
                           : "symbolic analysis on the node graph, "),
              std::string::npos)
        << clg;
    const size_t entries = clg.find("factor entries ");
    ASSERT_NE(entries, std::string::npos) << clg;
    factor[processors] = clg.substr(entries, clg.find(", BLAS", entries) - entries);

    const ShellRun result = readShellRun(dir, job.name);
    ASSERT_FALSE(result.file.steps.empty());
    rows[processors] = result.file.steps.back().rows;
    const std::map<int32_t, Point> nodes = meshNodes(dir.file(job.name + ".fe"));
    const std::vector<int32_t> tip = nodesAt(nodes, 0, beam.length, beam.length);
    const std::vector<int32_t> clamp = nodesAt(nodes, 0, 0.0, beam.length);
    ASSERT_EQ(tip.size(), 121u);
    ASSERT_EQ(clamp.size(), 121u);
    double deflection = 0.0, clampZ = 0.0;
    for (int32_t node : tip) deflection += result.value("dispz", node);
    deflection /= static_cast<double>(tip.size());
    for (int32_t node : clamp) clampZ += result.value("sum_z", node);
    // The beam solution with shear; hexa8 of 0.21 x 0.1 x 0.1 come out about 2% stiffer.
    EXPECT_NEAR(deflection, beam.tipDeflection(), 0.03 * beam.tipDeflection());
    // The clamp carries the tip load.
    EXPECT_NEAR(clampZ, beam.load, 1e-4 * beam.load);
  }
  for (const char* processors : {"3", "8"}) {
    EXPECT_EQ(factor["1"], factor[processors]) << processors;
    EXPECT_TRUE(rows["1"] == rows[processors]) << "results differ between one and " << processors << " threads";
  }
}

}  // namespace
}  // namespace vorbix::test
