// A direct solution's ordering is started before the element pass (the program numbers its
// equations first and hands the element nodes and the fixed values to the solver library, which
// orders the node graph beside the pass): on four threads the library's log says that the call
// took it, on one thread, where no thread is to spare for it, the call orders its matrix itself.
// Both runs give every result to the last bit, and the cantilever bends as the beam solution with
// shear.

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

size_t occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(OrderingBeforeTheElementPass, TakenOnFourThreadsNotOnOneSameResultsToTheLastBitAndTheBeamAnswer) {
  examples::CantileverData beam;
  beam.poisson = 0.3;
  // 51 x 7 x 7 nodes, a face of 49 clamped: 2,450 nodes in the graph, enough to be ordered in
  // pieces (a smaller graph is ordered in milliseconds in the call, and not started before it).
  const examples::Job job = examples::hexaCantilever(50, 6, 6, beam);
  std::map<std::string, std::vector<std::vector<float>>> rows;
  for (const char* processors : {"1", "4"}) {
    SCOPED_TRACE(processors);
    TempDir dir;
    const SolverLogRun run = runKeepingSolverLog(dir, job, processors);
    const std::string log = readFile(dir.file(job.name + ".log"));
    ASSERT_EQ(run.status, 0) << log;
    ASSERT_FALSE(run.clg.empty()) << "no solver log kept in the working folder";
    const bool several = std::string(processors) != "1";
    EXPECT_EQ(occurrences(run.clg, "ordering started before the call: taken"), several ? 1u : 0u) << run.clg;
    EXPECT_EQ(occurrences(run.clg, "ordering started before the call: dropped"), 0u) << run.clg;
    // The numbering made before the pass is the one the solution uses: made and reported once.
    EXPECT_EQ(occurrences(log, "Sparse Direct Solve: No of equations="), 1u) << log;

    const ShellRun result = readShellRun(dir, job.name);
    ASSERT_FALSE(result.file.steps.empty());
    rows[processors] = result.file.steps.back().rows;
    const std::map<int32_t, Point> nodes = meshNodes(dir.file(job.name + ".fe"));
    const std::vector<int32_t> tip = nodesAt(nodes, 0, beam.length, beam.length);
    ASSERT_EQ(tip.size(), 49u);
    double deflection = 0.0;
    for (int32_t node : tip) deflection += result.value("dispz", node);
    deflection /= static_cast<double>(tip.size());
    // The beam solution with shear; hexa8 of 0.2 x 0.17 x 0.17 come out a few percent stiffer.
    EXPECT_NEAR(deflection, beam.tipDeflection(), 0.04 * beam.tipDeflection());
  }
  EXPECT_TRUE(rows["1"] == rows["4"]) << "results differ between one and four threads";
}

}  // namespace
}  // namespace vorbix::test
