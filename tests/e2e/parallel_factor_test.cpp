// The supernodal factorisation of a real run spread over the run's threads: the solver log tells
// how (subtrees of the elimination tree, then the top shared by all), the displacements are the
// closed form of the uniaxial bar, and they are the same to the last bit on one thread and on
// three.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "example_jobs.h"
#include "program_run.h"
#include "solver_log_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

TEST(ParallelFactor, BarOnOneAndThreeThreadsGivesTheClosedFormBitForBit) {
  examples::BarData bar;
  bar.elements = 60;
  bar.length = 60.0;
  std::map<std::string, std::map<int32_t, Point>> results;
  for (const char* processors : {"1", "3"}) {
    SCOPED_TRACE(processors);
    TempDir dir;
    const examples::Job job = examples::uniaxialBar(bar);
    const SolverLogRun run = runKeepingSolverLog(dir, job, processors);
    ASSERT_EQ(run.status, 0);
    const std::string& clg = run.clg;
    ASSERT_FALSE(clg.empty()) << "no solver log kept in the working folder";
    const std::string layout = std::string("direct: factor threads ") + processors + ": ";
    const std::size_t at = clg.find(layout);
    ASSERT_NE(at, std::string::npos) << clg;
    // One thread takes the whole tree as its top; three share out subtrees first.
    const long subtrees = std::strtol(clg.c_str() + at + layout.size(), nullptr, 10);
    if (std::string(processors) == "1") {
      EXPECT_EQ(subtrees, 0) << clg;
    } else {
      EXPECT_GE(subtrees, 3) << clg;
    }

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
