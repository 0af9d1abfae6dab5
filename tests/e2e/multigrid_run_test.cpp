// The multigrid route through the program: a model that selects it by its solver words is
// solved by libhypresol.so (loaded beside the program) to the direct solution.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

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

// The iteration count, reached tolerance and bad-diagonal count of every solution in a run's log,
// in order (the time left out).
std::vector<std::string> solutionLines(const std::string& log) {
  std::vector<std::string> lines;
  const std::regex line("Solver iter=[0-9]+ tol=[^ ]+ bad_diag=[0-9]+");
  for (auto at = std::sregex_iterator(log.begin(), log.end(), line); at != std::sregex_iterator(); ++at)
    lines.push_back(at->str());
  return lines;
}

// The 20 x 2 x 2 hexa8 cantilever (E 200000, nu 0.3, tip shear 3 in five increments) on one thread
// and on four: the element pass sends its elements to the library in the order its threads finish
// them, and the library sums each entry in an order of its own, so both runs take the same
// iterations to the same residuals and give the same bits. The deflection is the beam solution
// with shear (within the few percent of hexa8 of these proportions), and every displacement lies
// within 1e-6 of the largest of the direct solution's (the tolerance is 1e-10; the results file
// keeps 32-bit values).
TEST(MultigridRun, ACantileverOnOneAndOnFourThreadsGivesTheSameBitsAndTheBeamSolution) {
  examples::CantileverData beam;
  beam.poisson = 0.3;
  beam.load = 3.0;
  std::map<std::string, SolvedRun> runs;
  for (const char* processors : {"1", "4", "direct"}) {
    SCOPED_TRACE(processors);
    TempDir dir;
    examples::Job job = examples::hexaCantilever(20, 2, 2, beam);
    job.xmd = replaced(job.xmd, "<start_time_increment>1</start_time_increment>",
                       "<start_time_increment>0.2</start_time_increment>");
    if (std::string(processors) != "direct") {
      job.xmd = replaced(job.xmd, "<solver1>solver_direct</solver1>", "<solver1>solver_frontal</solver1>");
      job.xmd = replaced(job.xmd, "<solver2>solver_direct</solver2>",
                         "<solver2>solver_frontal</solver2><iterErrorNorm>1e-10</iterErrorNorm>");
    }
    const std::string model = dir.file(job.name + ".xmd");
    writeFile(model, job.xmd);
    writeFile(dir.file(job.name + ".fe"), job.fe);
    writeFile(dir.file(job.name + ".geo"), job.geo);
    const std::string count = std::string(processors) == "direct" ? "4" : processors;
    ASSERT_EQ(runProgram(dir, model, false, {{"NUMBER_OF_PROCESSORS", count}}), 0);
    SolvedRun& run = runs[processors];
    run.log = readFile(dir.file(job.name + ".log"));
    run.displacements = lastStepDisplacements(dir.file(job.name + ".oub"));
    const std::map<int32_t, Point> nodes = meshNodes(dir.file(job.name + ".fe"));
    ASSERT_EQ(run.displacements.size(), nodes.size());
    EXPECT_NEAR(meanEndDeflection(nodes, run.displacements, beam.length), beam.tipDeflection(),
                0.04 * beam.tipDeflection());
  }
  const std::vector<std::string> one = solutionLines(runs["1"].log);
  EXPECT_GE(one.size(), 5u) << runs["1"].log;
  EXPECT_EQ(solutionLines(runs["4"].log), one);
  double largest = 0.0;
  for (const auto& [id, u] : runs["direct"].displacements)
    for (const double v : u) largest = std::max(largest, std::abs(v));
  ASSERT_GT(largest, 0.0);
  for (const auto& [id, u] : runs["1"].displacements) {
    const Point& four = runs["4"].displacements.at(id);
    const Point& direct = runs["direct"].displacements.at(id);
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(four[k], u[k]) << "node " << id << " component " << k;
      EXPECT_NEAR(u[k], direct[k], 1e-6 * largest) << "node " << id << " component " << k;
    }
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
