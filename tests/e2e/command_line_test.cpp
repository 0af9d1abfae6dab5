// The program's command line, run for real without a display and without a platform asked for:
// nothing waits for a person, the exit status says what happened, and the terminal shows only
// what the user needs (the toolkit's notes about the offscreen platform are not shown).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// Far beyond a run of the bar (about a second); a program that waits for a person never ends.
constexpr std::chrono::milliseconds kTimeout(60000);

const char* const kUsageStart = "Usage: vorbix [model.xmd] [-o autoexit]\n";
const char* const kErrorBox = "Error or Warning found! Please review the solution status and log file!\n";

struct Outcome {
  std::optional<int> status;  // nullopt: killed after the time-out, or ended by a signal
  std::string out;
  std::string err;
};

using Environment = std::map<std::string, std::optional<std::string>>;

// Runs the program in the folder with the arguments; "{model}" stands for the bar's model path.
// The environment has no display unless the changes give one.
Outcome runProgram(const TempDir& dir, const std::vector<std::string>& arguments, const Environment& changes = {}) {
  std::filesystem::create_directories(dir.path() / "work");
  const std::string model = dir.file("bar.xmd");
  std::vector<std::string> all{VORBIX_PROGRAM};
  for (const std::string& a : arguments) all.push_back(a == "{model}" ? model : a);
  Environment environment = {
      {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"QT_QPA_PLATFORM", std::nullopt},
      {"XDG_RUNTIME_DIR", std::nullopt},
      {"XDG_CONFIG_HOME", dir.file("config")},
      {"LC_ALL", "C"},
      {"NUMBER_OF_PROCESSORS", "1"},
      {"KIVO_TEMP", dir.file("work")},
      {"KIVO_MAXMEMORY", "2000"},
      {"KIVO_AUTOEXIT", std::nullopt},
      {"KIVO_PROCESSEXIT", std::nullopt},
  };
  for (const auto& [name, value] : changes) environment[name] = value;
  const std::string out = dir.file("stdout.txt");
  const std::string err = dir.file("stderr.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ChildProcess child;
  Outcome outcome;
  if (child.start(all, ChildProcess::environment(environment), &actions)) {
    outcome.status = child.wait(kTimeout);
  } else {
    ADD_FAILURE() << "cannot start " << VORBIX_PROGRAM;
  }
  posix_spawn_file_actions_destroy(&actions);
  outcome.out = readFile(out);
  outcome.err = readFile(err);
  return outcome;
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
      {"a run without -o autoexit ends with the run", {"{model}"}, 0, true, "", ""},
      {"-o autoexit after the model", {"{model}", "-o", "autoexit"}, 0, true, "", ""},
      {"-o autoexit before the model", {"-o", "autoexit", "{model}"}, 0, true, "", ""},
      {"--help prints the usage", {"--help"}, 0, false, kUsageStart, ""},
      {"--version prints the version", {"--version"}, 0, false, "Vorbix (x64)11.000 Build 478.594 ", ""},
      {"an unknown option prints the usage", {"{model}", "--fast"}, 2, false, "", "Unknown option: --fast\nUsage: "},
      {"-o without the word autoexit", {"{model}", "-o", "AUTOEXIT"}, 2, false, "", "Unknown option: -o AUTOEXIT\n"},
      {"no model", {}, 2, false, "", "No model file given.\nUsage: "},
  };
  const examples::BarData bar;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    copyExample("bar", dir.path());
    const Outcome outcome = runProgram(dir, c.arguments);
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
    if (std::string(c.err).find("Usage: ") != std::string::npos) {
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
TEST(ProgramCommandLine, ARunOnTheOffscreenPlatformEndsWithTheRunAlsoWithADisplayNamed) {
  TempDir dir;
  copyExample("bar", dir.path());
  const Outcome outcome =
      runProgram(dir, {"{model}"}, {{"DISPLAY", ":97"}, {"QT_QPA_PLATFORM", "offscreen"}});
  ASSERT_TRUE(outcome.status.has_value()) << "the program did not end by itself\n" << outcome.err;
  EXPECT_EQ(*outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(std::filesystem::exists(dir.file("bar.oub")));
}

// A failed run without a display ends by itself too; the terminal shows the run's own message
// and nothing of the toolkit.
TEST(ProgramCommandLine, AFailedRunWithoutADisplayEndsWithItsMessageOnly) {
  for (const bool autoExit : {false, true}) {
    SCOPED_TRACE(autoExit ? "with -o autoexit" : "without -o autoexit");
    TempDir dir;
    copyExample("bar", dir.path());
    std::filesystem::remove(dir.path() / "bar.fe");
    std::vector<std::string> arguments{"{model}"};
    if (autoExit) arguments.insert(arguments.end(), {"-o", "autoexit"});
    const Outcome outcome = runProgram(dir, arguments);
    ASSERT_TRUE(outcome.status.has_value()) << "the program did not end by itself\n" << outcome.err;
    EXPECT_NE(*outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find(kErrorBox), std::string::npos) << outcome.err;
    for (const char* noise : {"QStandardPaths", "propagateSizeHints"}) {
      EXPECT_EQ(outcome.err.find(noise), std::string::npos) << outcome.err;
    }
    EXPECT_NE(readFile(dir.file("bar.log")).find("Error ! can not open data file"), std::string::npos);
  }
}

}  // namespace
}  // namespace vorbix::test
