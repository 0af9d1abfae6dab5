// A linear static step solves once: the pass after its solution checks the residual and forms no
// stiffness. The runs of a bar under a ramped load, in several steps, against the same bar whose
// material is declared nonlinear (every pass forms the stiffness): the same iterations and result
// files byte for byte, the end displacement F L / (E A) at the end; and where the check finds
// no equilibrium (a tolerance below round-off) the passes run again with the stiffness before the
// next solution.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "iteration_log.h"
#include "program_run.h"
#include "shell_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr const char* kNoStiffness = "(residual check: no stiffness formed)";
constexpr const char* kCheckFailed = "The residual check found no equilibrium";

// A result file's bytes without the date and time of its writing (bytes 4 to 35 of the header).
std::string resultBytes(const std::string& path) {
  std::string bytes = readFile(path);
  if (bytes.size() >= 36) bytes.replace(4, 32, 32, '\0');
  return bytes;
}

std::vector<std::string> linesWith(const std::string& log, const std::string& start) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    if (log.compare(at, start.size(), start) == 0) lines.push_back(log.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The bar in four steps of a quarter of the load each (the load's table ramps it from 0 at time
// 0 to the whole at time 1), at the given error norm tolerance.
examples::Job rampedBar(const examples::BarData& bar, const std::string& tolerance, bool declaredNonlinear) {
  examples::Job job = examples::uniaxialBar(bar);
  const std::string steps = replaced(job.xmd, "<start_time_increment>1</start_time_increment>",
                                     "<start_time_increment>0.25</start_time_increment>");
  EXPECT_TRUE(steps != job.xmd) << "the model has no step size of 1";
  job.xmd = replaced(steps, "<errornorm>0.001</errornorm>", "<errornorm>" + tolerance + "</errornorm>");
  EXPECT_TRUE(tolerance == "0.001" || job.xmd != steps) << "the model has no tolerance of 0.001";
  if (declaredNonlinear) {
    const std::string declared = replaced(job.xmd, "<name>steel</name>", "<name>steel</name>\n\t\t<nonlinear>1</nonlinear>");
    EXPECT_TRUE(declared != job.xmd) << "the model has no material named steel";
    job.xmd = declared;
  }
  return job;
}

struct BarRun {
  std::optional<int> status;
  std::string log;
  std::string results;
  std::map<int32_t, Point> nodes;
  std::map<int32_t, Point> displacements;
};

BarRun runBar(const examples::Job& job) {
  TempDir dir;
  const std::string model = writeJob(job, dir.path());
  BarRun run;
  run.status = runProgram(dir, model, true, {{"NUMBER_OF_PROCESSORS", "2"}});
  run.log = readFile(dir.file(job.name + ".log"));
  run.nodes = meshNodes(dir.file(job.name + ".fe"));
  const std::string results = dir.file(job.name + ".oub");
  if (std::filesystem::exists(results)) {
    run.results = resultBytes(results);
    if (run.status == std::optional<int>(0)) run.displacements = lastStepDisplacements(results);
  }
  return run;
}

TEST(LinearCheck, TheCheckingPassOfALinearStepFormsNoStiffnessAndChangesNoResult) {
  const examples::BarData bar;
  const BarRun linear = runBar(rampedBar(bar, "0.001", false));
  const BarRun nonlinear = runBar(rampedBar(bar, "0.001", true));
  ASSERT_EQ(linear.status, std::optional<int>(0)) << linear.log;
  ASSERT_EQ(nonlinear.status, std::optional<int>(0)) << nonlinear.log;

  // Four steps, each solved once and checked by a pass without the stiffness.
  const std::vector<std::vector<double>> norms = iterationErrorNorms(linear.log);
  ASSERT_EQ(norms.size(), 4u) << linear.log;
  for (const std::vector<double>& step : norms) EXPECT_EQ(step.size(), 2u) << linear.log;
  const std::vector<std::string> checks = linesWith(linear.log, "Iter 2 ");
  ASSERT_EQ(checks.size(), 4u);
  for (const std::string& line : checks) EXPECT_NE(line.find(kNoStiffness), std::string::npos) << line;
  EXPECT_EQ(count(linear.log, kNoStiffness), 4u);
  EXPECT_EQ(linear.log.find(kCheckFailed), std::string::npos);
  // The declared nonlinear material forms the stiffness in every pass.
  EXPECT_EQ(nonlinear.log.find(kNoStiffness), std::string::npos);
  EXPECT_EQ(iterationErrorNorms(nonlinear.log), norms);
  EXPECT_GT(linear.results.size(), 36u);
  EXPECT_TRUE(linear.results == nonlinear.results) << "the result files differ";

  // The last step carries the whole load: the end moves by F L / (E A).
  const std::vector<int32_t> end = nodesAt(linear.nodes, 0, bar.length, bar.length);
  ASSERT_FALSE(end.empty());
  for (int32_t id : end) {
    ASSERT_EQ(linear.displacements.count(id), 1u) << "node " << id;
    EXPECT_NEAR(linear.displacements.at(id)[0], bar.endDisplacement(), 1e-6 * bar.endDisplacement()) << "node " << id;
  }
}

TEST(LinearCheck, ACheckThatFindsNoEquilibriumRunsThePassesAgainWithTheStiffness) {
  // A tolerance below the round-off of the residual: no iteration converges.
  const examples::BarData bar;
  const BarRun linear = runBar(rampedBar(bar, "1e-30", false));
  const BarRun nonlinear = runBar(rampedBar(bar, "1e-30", true));
  EXPECT_NE(linear.log.find("Fail to converge at the max iteration step"), std::string::npos) << linear.log;
  EXPECT_EQ(linear.status, nonlinear.status);

  // The first step's check finds no equilibrium; that pass and every later one form the
  // stiffness, and the step goes on to its iteration limit, as with the stiffness throughout.
  EXPECT_EQ(count(linear.log, kCheckFailed), 1u) << linear.log;
  EXPECT_EQ(linear.log.find(kNoStiffness), std::string::npos) << linear.log;
  const std::size_t failed = linear.log.find(kCheckFailed);
  const std::size_t second = linear.log.find("Iter 2 ");
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(failed, second) << "the line comes before the iteration's own";
  const std::vector<std::vector<double>> norms = iterationErrorNorms(linear.log);
  ASSERT_EQ(norms.size(), 1u) << linear.log;
  EXPECT_EQ(norms[0].size(), 5u);
  EXPECT_EQ(iterationErrorNorms(nonlinear.log), norms);
  EXPECT_TRUE(linear.results == nonlinear.results) << "the result files differ";
}

}  // namespace
}  // namespace vorbix::test
