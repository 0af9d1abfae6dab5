// Bad input read from the model, mesh and geometry files, through the program: each run ends
// with a non-zero status before its stages, its message and place in the log, no results file,
// the job's files as they were and no scratch file left. A shell material without a thickness is
// no error: its shells take the thickness 1, which the log says, and the run computes with it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "bad_input_model.h"
#include "example_jobs.h"
#include "program_run.h"
#include "refusal_checks.h"
#include "shell_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

TEST(BadInputModelRun, NamesTimeFunctionsMeshesAndGroupsThatWouldLoseWorkStopTheRun) {
  for (const BadInput& c : badModelReadInputs()) expectRefused(c, {.noResults = true});
}

// Each mistake stops the run with status 1, its first error line naming the cause and the fix, the
// same on the terminal after "Run failed: " and in the log, before the run's stages.
TEST(BadInputModelRun, MistakesOfANewUserStopTheRunWithAFirstLineThatNamesThem) {
  for (const NamedMistake& c : namedMistakes()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string model = c.prepare(dir.path());
    std::string line = c.firstLine;
    for (std::size_t at = line.find("{folder}"); at != std::string::npos; at = line.find("{folder}", at)) {
      line.replace(at, 8, dir.path().string());
    }
    const ProgramOutcome outcome = runToEnd(dir, {.arguments = {model, "-o", "autoexit"},
                                                  .changes = {{"KIVO_PROCESSEXIT", ""}},
                                                  .timeout = kRunTimeout,
                                                  .keepOutput = true});
    EXPECT_EQ(outcome.status, std::optional<int>(1)) << outcome.err;
    EXPECT_EQ(outcome.err.rfind("Run failed: " + line + "\n", 0), 0u) << outcome.err;
    const std::string log = readFile(std::filesystem::path(model).replace_extension(".log").string());
    const std::size_t first = log.find("Error");
    EXPECT_EQ(log.compare(first == std::string::npos ? 0 : first, line.size() + 1, line + "\n"), 0) << log;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(model).replace_extension(".oub")));
  }
}

// The bar (10 hexa8, E 200000, nu 0.3, 1 x 1 section, length 10) under 250 on each of the four
// nodes of its loaded end, with its geometry file's groups given on several lines or with a member
// twice: every line's elements carry the material and every line's nodes the support or the load,
// each node once. The end moves F L / (E A) = 1000 * 10 / 200000 = 0.05 and the section narrows by
// -nu F / (E b) = -0.0015, and the reactions (sum_x) of the supported end's nodes sum to the load,
// 1000 (1250 when the node listed twice took its load twice).
TEST(BadInputModelRun, AGroupIsOneSetOfTheMembersOfAllItsLines) {
  for (const GroupForm& c : groupForms()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string model = copyExample("bar", dir.path());
    writeFile(dir.file("bar.geo"), c.geometry);
    ASSERT_EQ(runProgram(dir, model, true), 0) << readFile(dir.file("bar.log"));
    const oub::File results = oub::readOubFile(dir.file("bar.oub"));
    ASSERT_TRUE(results.sound()) << results.report();
    ASSERT_FALSE(results.steps.empty());
    const auto column = [&](const std::string& name) {
      const auto at = std::find(results.nodeNames.begin(), results.nodeNames.end(), name);
      EXPECT_NE(at, results.nodeNames.end()) << name;
      return static_cast<std::size_t>(at - results.nodeNames.begin()) + 1;
    };
    const oub::Step& last = results.steps.back();
    const auto value = [&](const std::string& name, int32_t node) {
      return static_cast<double>(last.rows.at(static_cast<std::size_t>(node)).at(column(name)));
    };
    for (const int32_t node : {11, 22, 33, 44}) {
      EXPECT_NEAR(value("dispx", node), 0.05, 1e-6) << "node " << node;
    }
    EXPECT_NEAR(value("dispy", 22) - value("dispy", 11), -0.0015, 1e-7);
    double reaction = 0.0;
    for (const int32_t node : {1, 12, 23, 34}) reaction += value("sum_x", node);
    EXPECT_NEAR(reaction, 1000.0, 1e-3);
  }
}

TEST(BadInputModelRun, UnsoundSectionsAndShellThicknessesStopTheRun) {
  for (const BadInput& c : badSectionInputs()) expectRefused(c, {.noResults = true});
}

// The cantilever strip under an end moment with its material's prop_thickness left out: the
// shells take the thickness 1 and the log says so; the tip turns by M L / (E I), I = b t^3 / 12
// with t = 1, and the sound examples of the other rows run without a word.
TEST(BadInputModelRun, ShellsWithoutAThicknessTakeOneAndSaySo) {
  examples::ShellStripData data;
  data.thickness = 1.0;
  examples::Job job = examples::shellStrip(data);
  const std::size_t from = job.xmd.find("<prop_thickness>");
  const std::string close = "</prop_thickness>";
  const std::size_t to = job.xmd.find(close, from);
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
  job.xmd.erase(from, to + close.size() - from);

  TempDir dir;
  const std::string model = writeJob(job, dir.path());
  ASSERT_EQ(runProgram(dir, model, false), 0);
  const std::string log = readFile(dir.file(job.name + ".log"));
  EXPECT_NE(log.find("Warning! material 0 ("), std::string::npos) << log;
  EXPECT_NE(log.find(") of the model file has no prop_thickness value: its shell elements (element 1 the first) take "
                     "the thickness 1\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
  const ShellRun run = readShellRun(dir, job.name);
  ASSERT_FALSE(run.file.steps.empty());
  const int32_t tip = data.divisions + 1;
  EXPECT_NEAR(run.value("roty", tip), data.tipRotation(), 1e-6 * data.tipRotation());
  EXPECT_NEAR(run.value("dispz", tip), data.tipDeflection(), 1e-6 * std::fabs(data.tipDeflection()));

  for (const char* name : {"bar", "frame", "truss", "shell_plate_16x16"}) {
    SCOPED_TRACE(name);
    TempDir sound;
    const std::string path = copyExample(name, sound.path());
    ASSERT_EQ(runProgram(sound, path, false), 0);
    const std::string text = readFile(sound.file(std::string(name) + ".log"));
    EXPECT_EQ(text.find("Warning"), std::string::npos) << text;
    EXPECT_EQ(text.find("Error"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vorbix::test
