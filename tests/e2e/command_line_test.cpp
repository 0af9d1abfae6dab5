// The program's command line, run for real without a display and without a platform asked for:
// nothing waits for a person, the exit status says what happened, and the terminal shows only
// what the user needs (the toolkit's notes about the offscreen platform are not shown).

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bad_input_cases.h"
#include "example_jobs.h"
#include "own_display.h"
#include "program_run.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// Far beyond a run of the bar (about a second); a program that waits for a person never ends.
constexpr std::chrono::milliseconds kTimeout(60000);

const char* const kUsageStart = "Usage: vorbix [model.xmd] [-o autoexit]\n";

// Runs the program in the folder with the arguments; "{model}" stands for the bar's model path.
// The environment has no display, no platform and no runtime folder unless the changes give them.
ProgramOutcome runCommand(const TempDir& dir, const std::vector<std::string>& arguments,
                          const Environment& changes = {}) {
  ProgramCall call{.arguments = {},
                   .changes = {{"QT_QPA_PLATFORM", std::nullopt}, {"XDG_RUNTIME_DIR", std::nullopt}},
                   .timeout = kTimeout,
                   .keepOutput = true};
  const std::string model = dir.file("bar.xmd");
  for (const std::string& a : arguments) call.arguments.push_back(a == "{model}" ? model : a);
  for (const auto& [name, value] : changes) call.changes[name] = value;
  return runToEnd(dir, call);
}

// The program with these arguments in the folder, headless, its output kept.
ProgramOutcome runCall(const TempDir& dir, const std::vector<std::string>& arguments) {
  return runToEnd(dir, {.arguments = arguments, .changes = {}, .timeout = kTimeout, .keepOutput = true});
}

bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

struct Case {
  const char* what;
  std::vector<std::string> arguments;
  int status;
  bool runs;                // the model runs: its log and results are written
  const char* out;          // what standard output starts with; "" for nothing at all
  const char* err;          // what standard error starts with; "" for nothing at all
};

TEST(ProgramCommandLine, WithoutADisplayNothingWaitsAndTheTerminalShowsOnlyWhatTheUserNeeds) {
  const Case cases[] = {
      {"a run without -o autoexit ends with the run", {"{model}"}, 0, true, "Run finished: results in ", ""},
      {"-o autoexit after the model", {"{model}", "-o", "autoexit"}, 0, true, "Run finished: results in ", ""},
      {"-o autoexit before the model", {"-o", "autoexit", "{model}"}, 0, true, "Run finished: results in ", ""},
      {"--help prints the usage", {"--help"}, 0, false, kUsageStart, ""},
      {"-h is --help", {"-h"}, 0, false, kUsageStart, ""},
      {"-h after the model prints the usage and runs nothing", {"{model}", "-h"}, 0, false, kUsageStart, ""},
      {"--version prints the version", {"--version"}, 0, false, "Vorbix 11.000 (x64), Build 478.594, March 20, 2026\n", ""},
      {"an unknown option prints the usage", {"{model}", "--fast"}, 2, false, "", "Unknown option: --fast\nUsage: "},
      {"-o without the word autoexit", {"{model}", "-o", "AUTOEXIT"}, 2, false, "", "Unknown option: -o AUTOEXIT\n"},
      {"no model", {}, 2, false, "", "No model file given.\nUsage: "},
      // A second model is refused rather than left without a word; the first does not run either.
      {"two models", {"{model}", "b.xmd"}, 2, false, "", "More than one model file: b.xmd after "},
  };
  const examples::BarData bar;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    copyExample("bar", dir.path());
    const ProgramOutcome outcome = runCommand(dir, c.arguments);
    ASSERT_TRUE(outcome.status.has_value()) << "the program did not end by itself\n" << outcome.err;
    EXPECT_EQ(*outcome.status, c.status) << outcome.err;

    if (*c.out == '\0') {
      EXPECT_EQ(outcome.out, "");
    } else {
      EXPECT_TRUE(startsWith(outcome.out, c.out)) << outcome.out;
      EXPECT_EQ(outcome.out.back(), '\n');
    }
    if (*c.err == '\0') {
      EXPECT_EQ(outcome.err, "");
    } else {
      EXPECT_TRUE(startsWith(outcome.err, c.err)) << outcome.err;
    }
    // A command line the program does not understand prints the usage.
    if (c.status == 2) {
      EXPECT_NE(outcome.err.find(kUsageStart), std::string::npos) << outcome.err;
    }

    EXPECT_EQ(std::filesystem::exists(dir.file("bar.log")), c.runs);
    if (!c.runs) {
      EXPECT_FALSE(std::filesystem::exists(dir.file("bar.oub")));
      continue;
    }
    // The run's results: the bar's end moves by F L / (E A).
    const std::map<int32_t, Point> nodes = meshNodes(dir.file("bar.fe"));
    const std::map<int32_t, Point> displacements = lastStepDisplacements(dir.file("bar.oub"));
    const std::vector<int32_t> end = nodesAt(nodes, 0, bar.length, bar.length);
    ASSERT_EQ(end.size(), 4u);
    for (int32_t id : end) {
      ASSERT_EQ(displacements.count(id), 1u) << "node " << id;
      EXPECT_NEAR(displacements.at(id)[0], bar.endDisplacement(), 1e-6 * bar.endDisplacement()) << "node " << id;
    }
  }
}

// A window on the offscreen platform is seen by no one, also when a display is named.
// The window on a real display (Xvfb) in a session that gives no runtime folder (no
// XDG_RUNTIME_DIR): --version prints its one line, and a clean run with -o autoexit ends with
// status 0, and neither writes anything to standard error (the toolkit warned of the missing
// folder at every start; the window now makes a private one of the user's).
TEST(ProgramCommandLine, TheWindowOnADisplayStartsWithoutAWordOnStandardError) {
  const OwnDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "no Xvfb for a display of the test's own";
  TempDir dir;
  copyExample("bar", dir.path());
  const Environment onTheDisplay = {{"DISPLAY", display.name()}};
  const ProgramOutcome version = runCommand(dir, {"--version"}, onTheDisplay);
  EXPECT_EQ(version.status, std::optional<int>(0));
  EXPECT_EQ(version.out, "Vorbix 11.000 (x64), Build 478.594, March 20, 2026\n");
  EXPECT_EQ(version.err, "");
  const ProgramOutcome run = runCommand(dir, {"{model}", "-o", "autoexit"}, onTheDisplay);
  EXPECT_EQ(run.status, std::optional<int>(0)) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(endsWith(readFile(dir.file("bar.log")), kLastLine));
}

TEST(ProgramCommandLine, ARunOnTheOffscreenPlatformEndsWithTheRunAlsoWithADisplayNamed) {
  TempDir dir;
  copyExample("bar", dir.path());
  const ProgramOutcome outcome =
      runCommand(dir, {"{model}"}, {{"DISPLAY", ":97"}, {"QT_QPA_PLATFORM", "offscreen"}});
  ASSERT_TRUE(outcome.status.has_value()) << "the program did not end by itself\n" << outcome.err;
  EXPECT_EQ(*outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "Run finished: results in " + dir.file("bar.oub") + ", log in " + dir.file("bar.log") + "\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(std::filesystem::exists(dir.file("bar.oub")));
}

// A run without a display is the program's own business: it starts no toolkit library (whose
// loading and start-up took a small model's run a fifth of its time). The window program beside
// it, which takes over the process for a window, does load them.
TEST(ProgramCommandLine, ARunWithoutADisplayLoadsNoToolkitLibrary) {
  TempDir dir;
  copyExample("bar", dir.path());
  const Environment traceLibraries = {{"LD_TRACE_LOADED_OBJECTS", "1"}};
  const ProgramOutcome run = runCommand(dir, {"{model}"}, traceLibraries);
  ASSERT_TRUE(run.status.has_value());
  EXPECT_NE(run.out.find("libc.so"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("libQt"), std::string::npos) << run.out;

  const ProgramOutcome window = runToEnd(
      dir, {.arguments = {},
            .changes = traceLibraries,
            .timeout = kTimeout,
            .keepOutput = true,
            .program = (std::filesystem::path(VORBIX_PROGRAM).parent_path() / "vorbix-window").string()});
  ASSERT_TRUE(window.status.has_value());
  EXPECT_NE(window.out.find("libQt6Widgets"), std::string::npos) << window.out;
}

// A failed run without a display ends by itself too; the terminal shows why and where the log
// is, and nothing of the toolkit.
TEST(ProgramCommandLine, AFailedRunWithoutADisplayEndsWithItsReasonOnly) {
  for (const bool autoExit : {false, true}) {
    SCOPED_TRACE(autoExit ? "with -o autoexit" : "without -o autoexit");
    TempDir dir;
    copyExample("bar", dir.path());
    std::filesystem::remove(dir.path() / "bar.fe");
    std::vector<std::string> arguments{"{model}"};
    if (autoExit) arguments.insert(arguments.end(), {"-o", "autoexit"});
    const ProgramOutcome outcome = runCommand(dir, arguments);
    ASSERT_TRUE(outcome.status.has_value()) << "the program did not end by itself\n" << outcome.err;
    EXPECT_NE(*outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "Run failed: Error ! can not open data file " + dir.file("bar.fe") +
                               ": No such file or directory\nLog file: " +
                               dir.file("bar.log") + "\n");
    EXPECT_NE(readFile(dir.file("bar.log")).find("Error ! can not open data file"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("config"))) << "the window's placement or recent files";
  }
}

// The first line of the text that is an error line as the run's report takes it: one that begins
// with "Error" or holds "Error!", "Error !" or "Error:", but not the "Error found..." that says
// only that the run failed.
std::string firstErrorLineOf(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    line.erase(0, line.find_first_not_of(" \t"));
    if (line.rfind("Error found", 0) == 0) continue;
    if (line.rfind("Error", 0) == 0 || line.find("Error!") != std::string::npos ||
        line.find("Error !") != std::string::npos || line.find("Error:") != std::string::npos) {
      return line;
    }
  }
  return "";
}

// Every failure ends with its first error line and the path of its log on standard error, and
// nothing on standard output: the bad inputs of the bar example, and the model or its folder
// missing (which write nothing at all: no log, no lock, no timing table) and a model file cut
// short (its XML error alone).
TEST(ProgramCommandLine, EveryFailureNamesItsFirstErrorLineAndItsLogOnStandardError) {
  std::vector<BadInput> cases = badInputs();
  for (const BadValueGroup group : {BadValueGroup::WrongAnswer, BadValueGroup::VanishingCondition,
                                    BadValueGroup::EndlessWork}) {
    for (BadInput& c : badValueInputs(group)) cases.push_back(std::move(c));
  }
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string model = c.prepare(dir.path());
    const ProgramOutcome outcome = runCall(dir, {model, "-o", "autoexit"});
    ASSERT_TRUE(outcome.status.has_value()) << "the program did not end by itself";
    EXPECT_NE(*outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    const std::string log = std::filesystem::path(model).replace_extension(".log").string();
    // The log's first error line (a run without a log: its message's).
    const std::string reason = firstErrorLineOf(c.logged ? readFile(log) : std::string(c.message));
    if (!reason.empty()) {
      EXPECT_EQ(outcome.err.rfind("Run failed: " + reason + "\n", 0), 0u) << outcome.err;
    } else {
      ADD_FAILURE() << "no error line in the log:\n" << readFile(log) << outcome.err;
    }
    EXPECT_TRUE(endsWith(outcome.err, c.logged ? "Log file: " + log + "\n" : "No log file was written.\n"))
        << outcome.err;
  }

  struct Missing {
    const char* what;
    std::string model;  // relative to the test's folder
    const char* reason;
  };
  const Missing missing[] = {{"a missing model", "nope.xmd", "No such file or directory"},
                             {"a model in a missing folder", "gone/bar.xmd", "No such file or directory"},
                             {"a folder named as the model", "folder.xmd", "Is a directory"}};
  for (const Missing& m : missing) {
    SCOPED_TRACE(m.what);
    TempDir dir;
    copyExample("bar", dir.path());
    std::filesystem::create_directory(dir.path() / "folder.xmd");
    const std::vector<std::string> before = filesIn(dir.path());
    const std::string model = dir.file(m.model);
    const ProgramOutcome outcome = runCall(dir, {model});
    ASSERT_TRUE(outcome.status.has_value()) << "the program did not end by itself";
    EXPECT_NE(*outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              "Run failed: Error! cannot open " + model + ": " + m.reason + "\nNo log file was written.\n");
    EXPECT_EQ(filesIn(dir.path()), before);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "gone"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "work"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("config")));
  }

  TempDir dir;
  const std::string model = copyExample("bar", dir.path());
  writeFile(model, readFile(model).substr(0, 300));
  const ProgramOutcome outcome = runCall(dir, {model});
  ASSERT_TRUE(outcome.status.has_value());
  EXPECT_NE(*outcome.status, 0);
  const std::string log = readFile(dir.file("bar.log"));
  const std::string xmlError = "Model file " + model + ": Error: ";
  EXPECT_EQ(outcome.err.rfind("Run failed: " + xmlError, 0), 0u) << outcome.err;
  EXPECT_NE(outcome.err.find(" at line "), std::string::npos) << outcome.err;
  EXPECT_NE(log.find(xmlError), std::string::npos) << log;
  EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
  EXPECT_EQ(log.find("newer or incompatible"), std::string::npos) << log;
}

// A clean run ends with one line on standard output naming its results file and its log; the
// results hold the bar's end displacement F L / (E A).
TEST(ProgramCommandLine, ACleanRunEndsWithOneLineNamingItsResultsAndItsLog) {
  TempDir dir;
  const std::string model = copyExample("bar", dir.path());
  const ProgramOutcome outcome = runCommand(dir, {"{model}", "-o", "autoexit"});
  ASSERT_TRUE(outcome.status.has_value());
  EXPECT_EQ(*outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "Run finished: results in " + dir.file("bar.oub") + ", log in " + dir.file("bar.log") + "\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(endsWith(readFile(dir.file("bar.log")), kLastLine));
  const examples::BarData bar;
  const std::map<int32_t, Point> displacements = lastStepDisplacements(dir.file("bar.oub"));
  for (int32_t id : nodesAt(meshNodes(dir.file("bar.fe")), 0, bar.length, bar.length)) {
    EXPECT_NEAR(displacements.at(id)[0], bar.endDisplacement(), 1e-6 * bar.endDisplacement()) << "node " << id;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("config"))) << "the window's placement or recent files";
}

}  // namespace
}  // namespace vorbix::test
