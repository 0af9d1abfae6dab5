// The sparse direct solution of a real run, as its solver log tells it (kept with KIVO_DEBUG):
// the fill-reducing ordering is METIS on the node graph alone, the factor's size and flop count
// are reported and hold what the matrix needs, the BLAS workers stay within the run's processor
// count; and the answer is the closed form.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "example_jobs.h"
#include "program_run.h"
#include "solver_log_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// The first number after `label` in `text`; NaN when the label is missing.
double numberAfter(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(text.c_str() + at + label.size(), nullptr);
}

// A run gives its workers ten elements each at least: 40 elements keep three of them.
TEST(DirectSolverLog, OrderingFactorSizeFlopsAndThreadsOfARealRun) {
  examples::BarData bar;
  bar.elements = 40;
  bar.length = 40.0;
  for (const char* processors : {"1", "3"}) {
    SCOPED_TRACE(processors);
    TempDir dir;
    const examples::Job job = examples::uniaxialBar(bar);
    const SolverLogRun run = runKeepingSolverLog(dir, job, processors);
    ASSERT_EQ(run.status, 0);
    const std::string& clg = run.clg;
    ASSERT_FALSE(clg.empty()) << "no solver log kept in the working folder";
    EXPECT_NE(clg.find(std::string("threads ") + processors + ","), std::string::npos) << clg;
    EXPECT_NE(clg.find("direct: supernodal LL'"), std::string::npos) << clg;
    EXPECT_NE(clg.find("ordering METIS on the node graph "), std::string::npos) << clg;

    // The factor holds at least the matrix's own lower entries; its flop count at least one
    // multiply-add per factor entry.
    const double equations = numberAfter(clg, "equations ");
    const double entries = numberAfter(clg, "matrix entries (lower) ");
    const double factor = numberAfter(clg, "factor entries ");
    const double flops = numberAfter(clg, "flops ");
    const double blas = numberAfter(clg, "BLAS threads ");
    // Four nodes per cross-section, eight DOFs held at the supported end.
    EXPECT_EQ(equations, 3 * 4 * (bar.elements + 1) - 8);
    EXPECT_GE(factor, entries);
    EXPECT_GE(flops, factor);
    EXPECT_GE(blas, 1.0);
    EXPECT_LE(blas, std::atof(processors));

    barDisplacementsOnTheClosedForm(dir, job, bar);
  }
}

}  // namespace
}  // namespace vorbix::test
