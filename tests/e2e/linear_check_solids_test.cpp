// The checking pass of a linear step forms only the diagonal of each solid point's stiffness.
// Solid models in ramped steps, each run as it is and with its material declared nonlinear (every
// pass then forms and stores the stiffness), on several threads: the same iterations and result
// files byte for byte, and at the last step the closed-form displacement. The models: the
// distorted patch of 27 hexa8 (full Gauss rule) under its linear boundary field; the plate of
// hexa8 (the default rule, faces under pressure alongside elements without loads) in uniform
// compression; the tetra10 cantilever under a tip shear.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// A result file's bytes without the date and time of its writing (bytes 4 to 35 of the header).
std::string resultBytes(const std::string& path) {
  std::string bytes = readFile(path);
  if (bytes.size() >= 36) bytes.replace(4, 32, 32, '\0');
  return bytes;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct SolidRun {
  std::optional<int> status;
  std::string log;
  std::string results;
  std::map<int32_t, Point> nodes;
  std::map<int32_t, Point> displacements;
};

// The job in `steps` equal steps (its loads ramp from 0 at time 0 to the whole at time 1), with
// its material (of the given name) declared nonlinear or not, on `threads` threads.
SolidRun runSolid(examples::Job job, const std::string& material, int32_t steps, bool declaredNonlinear,
                  int32_t threads) {
  char increment[32];
  std::snprintf(increment, sizeof increment, "%g", 1.0 / steps);  // steps a power of two: exact
  const std::string stepped = replaced(job.xmd, "<start_time_increment>1</start_time_increment>",
                                       std::string("<start_time_increment>") + increment + "</start_time_increment>");
  EXPECT_NE(stepped, job.xmd) << job.name << " has no step size of 1";
  job.xmd = stepped;
  if (declaredNonlinear) {
    const std::string name = "<name>" + material + "</name>";
    const std::string declared = replaced(job.xmd, name, name + "\n\t\t<nonlinear>1</nonlinear>");
    EXPECT_NE(declared, job.xmd) << job.name << " has no material named " << material;
    job.xmd = declared;
  }
  TempDir dir;
  const std::string model = writeJob(job, dir.path());
  SolidRun run;
  run.status = runProgram(dir, model, true, {{"NUMBER_OF_PROCESSORS", std::to_string(threads)}});
  run.log = readFile(dir.file(job.name + ".log"));
  run.nodes = meshNodes(dir.file(job.name + ".fe"));
  const std::string results = dir.file(job.name + ".oub");
  if (std::filesystem::exists(results)) {
    run.results = resultBytes(results);
    if (run.status == std::optional<int>(0)) run.displacements = lastStepDisplacements(results);
  }
  return run;
}

// Expected displacement component k of a node at x, and the nodes it is checked at (all when
// unset) with the relative tolerance of the comparison (to the largest expected value).
struct SolidCase {
  const char* label;
  std::function<examples::Job()> job;
  const char* material;
  int32_t steps;
  int32_t threads;
  std::function<double(int32_t k, const Point& x)> displacement;
  std::function<bool(const Point& x)> checked;
  double tolerance;
};

std::vector<SolidCase> solidCases() {
  const examples::PatchData patch;
  const examples::PlateData plate;
  const examples::CantileverData beam;
  return {
      {"distorted hexa8 patch", [] { return examples::distortedPatch(); }, "patch material", 4, 4,
       [patch](int32_t k, const Point& x) { return patch.displacement(k, x[0], x[1], x[2]); }, nullptr, 1e-6},
      {"hexa8 plate under pressure", [] { return examples::pressurePlate(); }, "aluminium", 2, 3,
       [plate](int32_t k, const Point& x) {
         return k == 2 ? -plate.pressure / plate.young * x[2] : plate.poisson * plate.pressure / plate.young * x[static_cast<std::size_t>(k)];
       },
       nullptr, 1e-6},
      // The beam solution PL^3/3EI + PL/kGA in the mean tip deflection, within 1 %.
      {"tetra10 cantilever", [] { return examples::tetraCantilever(20, 2, 2); }, "beam material", 2, 4,
       [beam](int32_t k, const Point&) { return k == 2 ? beam.tipDeflection() : 0.0; },
       [beam](const Point& x) { return std::fabs(x[0] - beam.length) < 1e-9 * beam.length; }, 1e-2},
  };
}

TEST(LinearCheckSolids, UnreadStiffnessChangesNoIterationNorOneResultBit) {
  for (const SolidCase& c : solidCases()) {
    SCOPED_TRACE(c.label);
    const SolidRun linear = runSolid(c.job(), c.material, c.steps, false, c.threads);
    const SolidRun nonlinear = runSolid(c.job(), c.material, c.steps, true, c.threads);
    ASSERT_EQ(linear.status, std::optional<int>(0)) << linear.log;
    ASSERT_EQ(nonlinear.status, std::optional<int>(0)) << nonlinear.log;

    // Every step solved once and checked by a pass without the stiffness; every pass of the
    // declared nonlinear material forms it.
    const std::vector<std::vector<double>> norms = iterationErrorNorms(linear.log);
    ASSERT_EQ(norms.size(), static_cast<std::size_t>(c.steps)) << linear.log;
    for (const std::vector<double>& step : norms) EXPECT_EQ(step.size(), 2u) << linear.log;
    EXPECT_EQ(count(linear.log, kNoStiffness), static_cast<std::size_t>(c.steps)) << linear.log;
    EXPECT_EQ(nonlinear.log.find(kNoStiffness), std::string::npos);
    EXPECT_EQ(iterationErrorNorms(nonlinear.log), norms);
    EXPECT_GT(linear.results.size(), 36u);
    EXPECT_TRUE(linear.results == nonlinear.results) << "the result files differ";

    // The closed form at the last step, which carries the whole load.
    double largest = 0.0;
    for (const auto& [id, x] : linear.nodes) {
      for (int32_t k = 0; k < 3; ++k) largest = std::max(largest, std::fabs(c.displacement(k, x)));
    }
    ASSERT_GT(largest, 0.0);
    int32_t checkedNodes = 0;
    if (c.checked) {
      // The mean over the checked nodes.
      Point mean{0.0, 0.0, 0.0};
      for (const auto& [id, x] : linear.nodes) {
        if (!c.checked(x)) continue;
        ASSERT_EQ(linear.displacements.count(id), 1u) << "node " << id;
        for (int32_t k = 0; k < 3; ++k) mean[static_cast<std::size_t>(k)] += linear.displacements.at(id)[static_cast<std::size_t>(k)];
        ++checkedNodes;
      }
      ASSERT_GT(checkedNodes, 0);
      const double z = mean[2] / checkedNodes;
      EXPECT_NEAR(z, c.displacement(2, Point{}), c.tolerance * largest);
      continue;
    }
    for (const auto& [id, x] : linear.nodes) {
      ASSERT_EQ(linear.displacements.count(id), 1u) << "node " << id;
      for (int32_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(linear.displacements.at(id)[static_cast<std::size_t>(k)], c.displacement(k, x), c.tolerance * largest)
            << "node " << id << " component " << k;
      }
      ++checkedNodes;
    }
    EXPECT_GT(checkedNodes, 0);
  }
}

}  // namespace
}  // namespace vorbix::test
