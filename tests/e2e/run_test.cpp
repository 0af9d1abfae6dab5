// The program itself on copies of the example jobs: headless, one worker thread, the C locale.
// Each clean run ends with status 0, a log with the run's lines in order, its results file and
// no scratch file; the displacements read from the results file match the closed forms. Bad
// input ends with a non-zero status and leaves the model files as they were.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bad_input_cases.h"
#include "example_jobs.h"
#include "program_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

struct CleanRun {
  std::map<int32_t, Point> nodes;
  std::map<int32_t, Point> displacements;
};

class ExampleRun : public ::testing::Test {
 protected:
  // Runs one example on a copy and checks what every clean run must leave.
  CleanRun runExample(const std::string& name) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string model = copyExample(name, dir.path());
    const std::string job = dir.file(name);

    EXPECT_EQ(runProgram(dir, model, false), 0);

    const std::string log = readFile(job + ".log");
    EXPECT_EQ(log.rfind(kBanner, 0), 0u) << log;
    expectInOrder(log, {"Initializing and data checking...\n", "Start Processing...\n", "Time/Step=",
                        "Iter 1 error_norm ", "Iter 2 error_norm ", "Total execution time: "});
    EXPECT_TRUE(endsWith(log, kLastLine)) << log;
    EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;

    // Beside the model: its files, the log and the results; nothing left in the working folder.
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.is_regular_file()) left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{name + ".xmd", name + ".fe", name + ".geo", name + ".log", name + ".oub"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "work")) << "scratch files left in the working folder";
    for (const char* extension : kJobExtensions) {
      EXPECT_TRUE(readFile(job + extension) == readFile(exampleFile(name, extension))) << extension << " was changed";
    }

    CleanRun run;
    run.nodes = meshNodes(job + ".fe");
    run.displacements = lastStepDisplacements(job + ".oub");
    EXPECT_EQ(run.displacements.size(), run.nodes.size()) << "a displacement row per node";
    return run;
  }

  // Every node's displacement against the field, to a part in 1e6 of the field's largest value;
  // reports the first few nodes that differ and their count.
  template <class Field>
  static void expectField(const CleanRun& run, Field field) {
    double largest = 0.0;
    for (const auto& [id, x] : run.nodes) {
      for (int32_t k = 0; k < 3; ++k) largest = std::max(largest, std::abs(field(k, x)));
    }
    ASSERT_GT(largest, 0.0);
    const double tolerance = 1e-6 * largest;
    int32_t differing = 0;
    std::string first;
    for (const auto& [id, x] : run.nodes) {
      const auto found = run.displacements.find(id);
      for (int32_t k = 0; k < 3; ++k) {
        const double expected = field(k, x);
        const double got = found == run.displacements.end() ? NAN : found->second[static_cast<std::size_t>(k)];
        if (std::abs(got - expected) <= tolerance) continue;
        if (++differing <= 5) {
          first += "  node " + std::to_string(id) + " component " + std::to_string(k) + ": " + number(got) + " instead of " + number(expected) + "\n";
        }
      }
    }
    EXPECT_EQ(differing, 0) << "values off by more than " << tolerance << ", the first:\n" << first;
  }

  // Mean of dispz over the nodes at x = length.
  static double meanTipDeflection(const CleanRun& run, double length) {
    const std::vector<int32_t> tip = nodesAt(run.nodes, 0, length, length);
    EXPECT_FALSE(tip.empty());
    double sum = 0.0;
    for (int32_t id : tip) sum += run.displacements.count(id) ? run.displacements.at(id)[2] : 0.0;
    return tip.empty() ? 0.0 : sum / static_cast<double>(tip.size());
  }
};

TEST_F(ExampleRun, BarEndDisplacementIsFLOverEA) {
  const examples::BarData bar;
  const CleanRun run = runExample("bar");
  const std::vector<int32_t> end = nodesAt(run.nodes, 0, bar.length, bar.length);
  ASSERT_EQ(end.size(), 4u);
  for (int32_t id : end) {
    ASSERT_EQ(run.displacements.count(id), 1u);
    EXPECT_NEAR(run.displacements.at(id)[0], bar.endDisplacement(), 1e-6 * bar.endDisplacement()) << "node " << id;
  }
  // The whole uniaxial state: u = eps x, v = -nu eps y, w = -nu eps z.
  const double strain = bar.endDisplacement() / bar.length;
  expectField(run, [&](int32_t k, const Point& x) {
    return k == 0 ? strain * x[0] : -bar.poisson * strain * x[static_cast<std::size_t>(k)];
  });
}

TEST_F(ExampleRun, DistortedPatchReproducesTheLinearField) {
  const examples::PatchData patch;
  const CleanRun run = runExample("patch");
  expectField(run, [&](int32_t k, const Point& x) { return patch.displacement(k, x[0], x[1], x[2]); });
}

TEST_F(ExampleRun, PlateUnderPressureIsInUniformCompression) {
  const examples::PlateData plate;
  const CleanRun run = runExample("plate");
  const double lateral = plate.poisson * plate.pressure / plate.young;
  const double vertical = -plate.pressure / plate.young;
  expectField(run, [&](int32_t k, const Point& x) { return k == 2 ? vertical * x[2] : lateral * x[static_cast<std::size_t>(k)]; });
}

TEST_F(ExampleRun, HexaCantileversApproachTheBeamSolutionAsTheMeshIsRefined) {
  const examples::CantileverData beam;
  const double exact = beam.tipDeflection();
  std::vector<double> errors;
  for (const auto& n : examples::kCantileverDensities) {
    const std::string name = examples::hexaCantilever(n[0], n[1], n[2]).name;
    const double tip = meanTipDeflection(runExample(name), beam.length);
    errors.push_back(std::abs(tip - exact) / exact);
    RecordProperty(name, number(tip));
  }
  // The bending error of hexa8 falls with the square of the element length over the depth: an
  // independent, fully integrated hexa8 on the same three meshes is 33%, 11% and 3.1% below. So each refinement must at least halve the error, unless it is already within half a
  // percent (the size of the three-dimensional effects at the clamp and the load, which the beam
  // solution leaves out).
  for (std::size_t i = 1; i < errors.size(); ++i) {
    EXPECT_TRUE(errors[i] < 0.5 * errors[i - 1] || errors[i] < 0.005)
        << "relative errors " << errors[i - 1] << " then " << errors[i];
  }
  EXPECT_LT(errors.back(), 0.05);
}

// An independent solution of the same mesh is 0.014% below the beam solution.
TEST_F(ExampleRun, TetraCantileverIsWithinOnePercentOfTheBeamSolution) {
  const examples::CantileverData beam;
  const auto& c = examples::kTetraCantileverCells;
  const double tip = meanTipDeflection(runExample(examples::tetraCantilever(c[0], c[1], c[2]).name), beam.length);
  EXPECT_NEAR(tip, beam.tipDeflection(), 0.01 * beam.tipDeflection());
}

TEST(BadInputRun, EndsWithNonZeroStatusItsMessageAndUntouchedModelFiles) {
  for (const BadInput& c : badInputs()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string model = c.prepare(dir.path());
    const std::map<std::string, std::string> before = folderFiles(dir.path());

    const std::optional<int> status = runProgram(dir, model, true);
    ASSERT_TRUE(status.has_value()) << "the program did not end by itself";
    EXPECT_NE(*status, 0);

    const std::map<std::string, std::string> after = folderFiles(dir.path());
    for (const auto& [file, bytes] : before) {
      ASSERT_EQ(after.count(file), 1u) << file << " was removed";
      EXPECT_TRUE(after.at(file) == bytes) << file << " was changed";
    }
    const std::string log = dir.file("bar.log");
    if (c.logged) {
      const std::string text = readFile(log);
      EXPECT_NE(text.find(c.message), std::string::npos) << text;
      EXPECT_EQ(text.rfind(kBanner, 0), 0u) << text;
      EXPECT_TRUE(endsWith(text, kLastLine)) << text;
    } else {
      EXPECT_FALSE(std::filesystem::exists(log)) << "no log before the model path is accepted";
    }
    if (c.beforeStages) {
      EXPECT_FALSE(std::filesystem::exists(dir.file("bar.oub"))) << "results of a run without stages";
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "work")) << "scratch files left in the working folder";
  }
}

}  // namespace
}  // namespace vorbix::test
