// The direct solution's triangular solutions take as many threads as the factorisation: a long
// bar, too small a system for more, is solved on one thread whatever the run's count (the
// cantilever of parallel_factor_test solves on three), gives the closed form of the uniaxial bar,
// the same to the last bit on one thread and on three, and the solver log says how many threads
// solved.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "example_jobs.h"
#include "program_run.h"
#include "solver_log_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

TEST(ParallelSolution, LongBarOnOneAndThreeThreadsGivesTheClosedFormBitForBit) {
  examples::BarData bar;
  bar.elements = 600;
  bar.length = 600.0;
  std::map<std::string, std::map<int32_t, Point>> results;
  for (const char* processors : {"1", "3"}) {
    SCOPED_TRACE(processors);
    TempDir dir;
    const examples::Job job = examples::uniaxialBar(bar);
    const SolverLogRun run = runKeepingSolverLog(dir, job, processors);
    ASSERT_EQ(run.status, 0);
    ASSERT_FALSE(run.clg.empty()) << "no solver log kept in the working folder";
    EXPECT_NE(run.clg.find("solutions on 1 threads"), std::string::npos) << run.clg;

    const std::map<int32_t, Point> u = barDisplacementsOnTheClosedForm(dir, job, bar);
    results[processors] = u;
  }
  ASSERT_EQ(results.size(), 2u);
  for (const auto& [id, u1] : results["1"]) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(u1[c], results["3"].at(id)[c]) << id << " " << c;
  }
}

}  // namespace
}  // namespace vorbix::test
