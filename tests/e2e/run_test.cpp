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
#include "refusal_checks.h"
#include "refused_run_cases.h"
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

// The node rows of the last step of a results file by column name (empty when the file holds
// no step or lacks the column).
std::map<int32_t, double> lastStepColumn(const oub::File& file, const std::string& name) {
  std::map<int32_t, double> values;
  const auto at = std::find(file.nodeNames.begin(), file.nodeNames.end(), name);
  if (file.steps.empty() || at == file.nodeNames.end()) return values;
  const std::size_t column = static_cast<std::size_t>(at - file.nodeNames.begin()) + 1;
  const oub::Step& step = file.steps.back();
  for (std::size_t n = 0; n < step.rows.size(); ++n) {
    const std::vector<float>& row = step.rows[n];
    if (row.size() <= column || row[0] == 0.0f) continue;
    values[static_cast<int32_t>(n)] = row[column];
  }
  return values;
}

double columnSum(const oub::File& file, const std::string& name) {
  double sum = 0.0;
  for (const auto& [node, value] : lastStepColumn(file, name)) sum += value;
  return sum;
}

bool hasColumn(const oub::File& file, const std::string& name) {
  return std::find(file.nodeNames.begin(), file.nodeNames.end(), name) != file.nodeNames.end();
}

// A block on a roller inclined at 30 degrees under gravity, its supports in local nodal frames
// along the incline (e1 along it, e3 normal to it): every node moves as the one-dimensional
// closed forms say, u = u_t(s) t + u_n(z) n, e.g. -rho g sin30 L^2/2E = -0.04 along the incline
// at the high end and -rho g cos30 H^2/2E = -0.00433 normal to it at the top. A framed node keeps
// free components: the base slides along the incline, the end stop moves off it.
TEST_F(ExampleRun, BlockOnAnInclinedRollerFollowsTheClosedForm) {
  const examples::InclineData incline;
  const CleanRun run = runExample("incline");
  const double c = std::cos(incline.angle());
  const double s = std::sin(incline.angle());
  const Point t{c, 0.0, s};
  const Point n{-s, 0.0, c};
  const auto along = [&](const Point& x) { return x[0] * t[0] + x[2] * t[2]; };
  const auto normal = [&](const Point& x) { return x[0] * n[0] + x[2] * n[2]; };
  expectField(run, [&](int32_t k, const Point& x) {
    const std::size_t i = static_cast<std::size_t>(k);
    return incline.alongIncline(along(x)) * t[i] + incline.normalToIncline(normal(x)) * n[i];
  });
  // The hand values themselves at the high end of the base and the top of the low end.
  EXPECT_NEAR(incline.alongIncline(incline.length), -0.04, 1e-15);
  EXPECT_NEAR(incline.normalToIncline(incline.height), -10.0 * c / 2000.0, 1e-15);

  // Support reactions: the residual sums carry the weight's components, W sin30 = 20 along the
  // incline (end stop) and W cos30 = 34.64 normal to it (roller) in the frames' axes, and the
  // whole weight W = 40 along -z in global axes.
  TempDir dir;
  const std::string model = copyExample("incline", dir.path());
  ASSERT_EQ(runProgram(dir, model, false), 0);
  const oub::File file = oub::readOubFile(dir.file("incline.oub"));
  ASSERT_TRUE(file.sound()) << file.report();
  for (const char* name : {"sum_1", "sum_2", "sum_3", "sum_x", "sum_y", "sum_z"}) ASSERT_TRUE(hasColumn(file, name)) << name;
  const double W = incline.weight();
  const double tolerance = 1e-5 * W;
  EXPECT_NEAR(columnSum(file, "sum_1"), -W * s, tolerance);
  EXPECT_NEAR(columnSum(file, "sum_2"), 0.0, tolerance);
  EXPECT_NEAR(columnSum(file, "sum_3"), -W * c, tolerance);
  EXPECT_NEAR(columnSum(file, "sum_x"), 0.0, tolerance);
  EXPECT_NEAR(columnSum(file, "sum_y"), 0.0, tolerance);
  EXPECT_NEAR(columnSum(file, "sum_z"), -W, tolerance);
}

// Local frames equal to the global axes (the block on a level roller) give exactly the results
// of the same supports given in global axes: every common column of every node, bit for bit.
TEST(LocalFrameRun, AnIdentityFrameGivesExactlyTheUnframedResults) {
  examples::InclineData level;
  level.angleDegrees = 0.0;
  std::vector<oub::File> files;
  for (const bool framed : {true, false}) {
    SCOPED_TRACE(framed ? "frames" : "global axes");
    level.localFrames = framed;
    const examples::Job job = examples::inclinedBlock(level);
    EXPECT_EQ(job.xmd.find("nodal_local_coordinates") != std::string::npos, framed);
    TempDir dir;
    writeFile(dir.file(job.name + ".xmd"), job.xmd);
    writeFile(dir.file(job.name + ".fe"), job.fe);
    writeFile(dir.file(job.name + ".geo"), job.geo);
    ASSERT_EQ(runProgram(dir, dir.file(job.name + ".xmd"), false), 0);
    const std::string log = readFile(dir.file(job.name + ".log"));
    EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
    files.push_back(oub::readOubFile(dir.file(job.name + ".oub")));
    ASSERT_TRUE(files.back().sound()) << files.back().report();
  }
  const std::map<int32_t, double> top = lastStepColumn(files[1], "dispz");
  ASSERT_FALSE(top.empty());
  EXPECT_NEAR(std::min_element(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.second < b.second; })->second,
              level.normalToIncline(level.height), 1e-6);
  int32_t compared = 0;
  for (const std::string& name : files[1].nodeNames) {
    if (!hasColumn(files[0], name)) continue;
    EXPECT_EQ(lastStepColumn(files[0], name), lastStepColumn(files[1], name)) << name;
    ++compared;
  }
  EXPECT_GE(compared, 4) << "displacements and more";
}

// The orthotropic law with a material axis along the bar: the end moves F L / (E A) with the
// Young's modulus of that axis, and every node's axial displacement grows linearly along the bar.
TEST(OrthotropicBarRun, EndDisplacementIsFLOverTheModulusOfTheAxisAlongTheBar) {
  const examples::BarData bar;
  const double E[3] = {300000.0, 50000.0, 120000.0};
  struct Case {
    const char* what;
    const char* axes;  // a1 then a2; the third axis is a1 x a2
    double young;
  };
  const Case cases[] = {
      {"first axis along the bar", "<ax>1</ax><ay>0</ay><az>0</az><bx>0</bx><by>1</by><bz>0</bz>", E[0]},
      {"third axis along the bar", "<ax>0</ax><ay>1</ay><az>0</az><bx>0</bx><by>0</by><bz>1</bz>", E[2]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string model = copyExample("bar", dir.path());
    std::string text = readFile(model);
    const std::size_t from = text.find("\t\t<prop_young_modulus>");
    const std::string last = "</prop_poisson_ratio>\n";
    const std::size_t to = text.find(last);
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
    text.replace(from, to + last.size() - from,
                 "\t\t<mat_aniso_stress><prop_anisotropic_axes>" + std::string(c.axes) +
                     "</prop_anisotropic_axes><prop_anisotropic_young><ea>" + number(E[0]) + "</ea><eb>" + number(E[1]) +
                     "</eb><ec>" + number(E[2]) +
                     "</ec></prop_anisotropic_young><prop_anisotropic_poisson><vab>0.1</vab><vca>0.2</vca>"
                     "<vcb>0.25</vcb></prop_anisotropic_poisson><prop_anisotropic_shear><gab>10000</gab>"
                     "<gca>8000</gca><gcb>6000</gcb></prop_anisotropic_shear></mat_aniso_stress>\n");
    writeFile(model, text);

    EXPECT_EQ(runProgram(dir, model, false), 0);
    const std::string log = readFile(dir.file("bar.log"));
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
    const std::map<int32_t, Point> nodes = meshNodes(dir.file("bar.fe"));
    const std::map<int32_t, Point> u = lastStepDisplacements(dir.file("bar.oub"));
    ASSERT_EQ(u.size(), nodes.size());
    const double end = bar.force * bar.length / (c.young * bar.width * bar.width);
    for (const auto& [id, x] : nodes) {
      EXPECT_NEAR(u.at(id)[0], end * x[0] / bar.length, 1e-6 * end) << "node " << id;
    }
  }
}

// A job whose file name is not UTF-8 ("b\xe4r", as a Latin-1 system names it) is opened as
// given: its results are the bar's, FL/EA at the end, beside it under the same bytes.
TEST(NamedRun, AFileNameThatIsNotUtf8IsOpenedAsGiven) {
  const examples::BarData bar;
  TempDir dir;
  const std::string job = dir.file("b\xe4r");
  for (const char* extension : kJobExtensions) writeFile(job + extension, readFile(exampleFile("bar", extension)));
  ASSERT_EQ(runProgram(dir, job + ".xmd", false), 0) << readFile(job + ".log");
  EXPECT_TRUE(endsWith(readFile(job + ".log"), kLastLine));
  const std::map<int32_t, Point> nodes = meshNodes(job + ".fe");
  const std::map<int32_t, Point> u = lastStepDisplacements(job + ".oub");
  ASSERT_EQ(u.size(), nodes.size());
  for (const auto& [id, x] : nodes) {
    EXPECT_NEAR(u.at(id)[0], bar.endDisplacement() * x[0] / bar.length, 1e-6 * bar.endDisplacement()) << "node " << id;
  }
}

TEST(BadInputRun, EndsWithNonZeroStatusItsMessageAndUntouchedModelFiles) {
  for (const BadInput& c : badInputs()) expectRefused(c);
}

TEST(BadInputRun, ValuesThatWouldGiveAWrongAnswerStopTheRun) {
  for (const BadInput& c : badValueInputs(BadValueGroup::WrongAnswer)) expectRefused(c);
}

TEST(BadInputRun, ConditionsNamingWhatDoesNotExistStopTheRun) {
  for (const BadInput& c : badValueInputs(BadValueGroup::VanishingCondition)) expectRefused(c);
}

TEST(BadInputRun, InputsThatWouldMakeEndlessWorkStopTheRun) {
  for (const BadInput& c : badValueInputs(BadValueGroup::EndlessWork)) expectRefused(c);
}

// A refused run: non-zero status, its line in a complete log, and no results beyond those of
// the work that was done.
void expectRefused(const RefusedRun& c) {
  SCOPED_TRACE(c.what);
  TempDir dir;
  const std::string model = c.prepare(dir.path());
  const std::optional<int> status = runProgram(dir, model, true, c.environment);
  ASSERT_TRUE(status.has_value()) << "the program did not end by itself";
  EXPECT_NE(*status, 0);
  const std::string log = readFile(std::filesystem::path(model).replace_extension(".log").string());
  EXPECT_NE(log.find(c.message), std::string::npos) << log;
  EXPECT_EQ(log.rfind(kBanner, 0), 0u) << log;
  EXPECT_TRUE(endsWith(log, kLastLine)) << log;
  const std::string results = std::filesystem::path(model).replace_extension(".oub").string();
  if (c.resultSteps < 0) {
    EXPECT_FALSE(std::filesystem::exists(results)) << "results of a run that was refused";
  } else {
    const oub::File file = oub::readOubFile(results);
    EXPECT_TRUE(file.sound()) << file.report();
    EXPECT_EQ(file.steps.size(), static_cast<std::size_t>(c.resultSteps));
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "work")) << "scratch files left in the working folder";
}

TEST(RefusedRun, StagesControlsFilesAndSolversNotInThisBuildStopTheRun) {
  for (const RefusedRun& c : notBuiltRunParts()) expectRefused(c);
}

TEST(RefusedRun, ConditionsAndMaterialPartsNotInThisBuildStopTheSetUp) {
  for (const RefusedRun& c : notBuiltModelParts()) expectRefused(c);
}

TEST(RefusedRun, ElementKindsAndLawsNotInThisBuildStopTheElementPass) {
  for (const RefusedRun& c : notBuiltElements()) expectRefused(c);
}

TEST(RefusedRun, ElementTypesWithNothingToComputeThemAreNamedAndWriteNoStep) {
  for (const RefusedRun& c : notBuiltElementTypes()) expectRefused(c);
}

TEST(RefusedRun, AModelThatComputesNothingIsAnError) {
  for (const RefusedRun& c : nothingToCompute()) expectRefused(c);
}

}  // namespace
}  // namespace vorbix::test
