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
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr std::chrono::seconds kRunTimeout(600);
// A program whose log has ended but that is still open after this waits at a message box.
constexpr std::chrono::seconds kCloseTimeout(30);

const char* const kBanner = "Vorbixx64 Version 11.000 release date: March 20, 2026 Build 478.594\nAnalysis started at ";
const char* const kLastLine = "Process finished.\n";

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The program on one model in the folder, without a display. Clean runs close the window
// through "-o autoexit"; processExit also ends the process when the run ends, whatever its
// result (a failed run otherwise waits at its message box). The exit status, or nullopt when
// the program did not end by itself (it is then killed).
std::optional<int> runProgram(const TempDir& dir, const std::string& model, bool processExit) {
  std::filesystem::create_directories(dir.path() / "work");
  std::map<std::string, std::optional<std::string>> environment = {
      {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"QT_QPA_PLATFORM", "offscreen"},
      {"LC_ALL", "C"},
      {"NUMBER_OF_PROCESSORS", "1"},
      {"KIVO_TEMP", dir.file("work")},
      {"KIVO_MAXMEMORY", "2000"},
      {"KIVO_AUTOEXIT", std::nullopt},
      {"KIVO_PROCESSEXIT", std::nullopt},
      {"KIVO_OPTION", std::nullopt},
      {"KIVO_V4", std::nullopt},
      {"KIVO_SW", std::nullopt},
      {"KIVO_AFEM", std::nullopt},
      {"KIVO_DEBUG", std::nullopt},
      {"XDG_CONFIG_HOME", dir.file("config")},
      {"XDG_RUNTIME_DIR", dir.path().string()},
  };
  if (processExit) environment["KIVO_PROCESSEXIT"] = "";
  ChildProcess child;
  if (!child.start({VORBIX_PROGRAM, model, "-o", "autoexit"}, ChildProcess::environment(environment))) {
    ADD_FAILURE() << "cannot start " << VORBIX_PROGRAM;
    return std::nullopt;
  }
  const std::string log = std::filesystem::path(model).replace_extension(".log").string();
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> logEnded;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(child.pid, &status, WNOHANG);
    if (done == child.pid) {
      child.pid = -1;
      if (!WIFEXITED(status)) {
        ADD_FAILURE() << "the program ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return std::nullopt;
      }
      return WEXITSTATUS(status);
    }
    const auto now = std::chrono::steady_clock::now();
    if (!logEnded && endsWith(readFile(log), kLastLine)) logEnded = now;
    if (logEnded && now - *logEnded > kCloseTimeout) {
      ADD_FAILURE() << "the run ended but the program stayed open (a message box?)";
      break;
    }
    if (now - start > kRunTimeout) {
      ADD_FAILURE() << "the program did not end in time";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  child.terminate();
  return std::nullopt;
}

// The log holds the parts in this order; reports the first one missing.
void expectInOrder(const std::string& log, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const std::string& part : parts) {
    const std::size_t found = log.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: \"" << part << "\"\n" << log;
    at = found + part.size();
  }
}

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

// One bad input through the program: a non-zero status, its message (and place) in the log,
// untouched input files and no results of a run that never reached its stages.
void expectRefused(const BadInput& c) {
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
    if (c.place) EXPECT_NE(text.find(c.place, text.find(c.message)), std::string::npos) << c.place << "\n" << text;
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

}  // namespace
}  // namespace vorbix::test
