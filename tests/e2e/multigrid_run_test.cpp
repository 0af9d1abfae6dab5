// The multigrid route through the program: a model that selects it by its solver words is
// solved by libhypresol.so (loaded beside the program) to the direct solution.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "bad_input_cases.h"
#include "example_jobs.h"
#include "program_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

struct SolvedRun {
  std::string log;
  std::map<int32_t, Point> displacements;
};

// The example with both solver words replaced and, when given, the iterative tolerance.
SolvedRun runWithSolver(const std::string& example, const std::string& word, const std::string& tolerance) {
  TempDir dir;
  const std::string model = copyExample(example, dir.path());
  std::string text = readFile(model);
  text = replaced(text, "<solver1>solver_direct</solver1>", "<solver1>" + word + "</solver1>");
  text = replaced(text, "<solver2>solver_direct</solver2>",
                  "<solver2>" + word + "</solver2>" +
                      (tolerance.empty() ? "" : "<iterErrorNorm>" + tolerance + "</iterErrorNorm>"));
  writeFile(model, text);
  EXPECT_EQ(runProgram(dir, model, false), 0);
  const std::string job = dir.file(example);
  SolvedRun run;
  run.log = readFile(job + ".log");
  run.displacements = lastStepDisplacements(job + ".oub");
  return run;
}

// The static hexa8 cantilever: every displacement within 1e-6 of the largest of the direct
// solution.
TEST(MultigridRun, HexaCantileverMatchesTheDirectSolution) {
  const std::string example = "cantilever_hexa8_10x1x1";
  const SolvedRun direct = runWithSolver(example, "solver_direct", "");
  const SolvedRun multigrid = runWithSolver(example, "solver_frontal", "1e-12");
  EXPECT_NE(multigrid.log.find("AMG solve total eqs = "), std::string::npos) << multigrid.log;
  EXPECT_NE(multigrid.log.find(", solver = AMG50, max iter= 50000, tol=1e-12\n"), std::string::npos) << multigrid.log;
  EXPECT_NE(multigrid.log.find("Solver iter="), std::string::npos) << multigrid.log;
  EXPECT_EQ(multigrid.log.find("Error"), std::string::npos) << multigrid.log;
  ASSERT_FALSE(direct.displacements.empty());
  ASSERT_EQ(multigrid.displacements.size(), direct.displacements.size());
  double largest = 0.0;
  for (const auto& [id, u] : direct.displacements)
    for (const double v : u) largest = std::max(largest, std::abs(v));
  ASSERT_GT(largest, 0.0);
  for (const auto& [id, u] : direct.displacements) {
    const Point& w = multigrid.displacements.at(id);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(w[k], u[k], 1e-6 * largest) << "node " << id << " component " << k;
  }
}

// "solver_iterative" asks for the graphics-processor library, which this build does not have:
// the run ends at the first element pass with the missing-library message and a non-zero
// result.
TEST(MultigridRun, MissingLibraryEndsTheRun) {
  TempDir dir;
  const std::string model = copyExample("bar", dir.path());
  std::string text = readFile(model);
  text = replaced(text, "<solver1>solver_direct</solver1>", "<solver1>solver_iterative</solver1>");
  writeFile(model, text);
  const std::optional<int> status = runProgram(dir, model, true);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  const std::string log = readFile(dir.file("bar.log"));
  EXPECT_NE(log.find("AMG solve total eqs = 132, solver = GPU-AMG-1, max iter= 50000, tol=1e-06\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Error: Requred AMG DLL not installed! Please use a different solver!\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Iter 1 error_norm"), std::string::npos) << log;
}

}  // namespace
}  // namespace vorbix::test
