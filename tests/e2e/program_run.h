#pragma once
// The program itself on a model in a test's folder: headless, one worker thread, the C locale,
// the working folder inside the test's folder. Shared by the end-to-end tests that run it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vorbix::test {

// The text with the first occurrence of a part replaced; the test fails when it is absent.
inline std::string replaced(const std::string& text, const std::string& part, const std::string& by) {
  const std::size_t at = text.find(part);
  EXPECT_NE(at, std::string::npos) << part;
  if (at == std::string::npos) return text;
  return text.substr(0, at) + by + text.substr(at + part.size());
}

inline constexpr std::chrono::seconds kRunTimeout(600);
// A program whose log has ended but that is still open after this waits at a message box.
inline constexpr std::chrono::seconds kCloseTimeout(30);

inline const char* const kBanner = "Vorbixx64 Version 11.000 release date: March 20, 2026 Build 478.594\nAnalysis started at ";
inline const char* const kLastLine = "Process finished.\n";

inline std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// A double with all its digits, so that the model reads back the same value.
inline std::string exactNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

inline bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

using Environment = std::map<std::string, std::optional<std::string>>;

// The environment every run starts from: no display, the offscreen platform, the C locale, one
// worker thread, the working and settings folders inside the test's folder and none of the
// program's own switches.
inline Environment programEnvironment(const TempDir& dir) {
  return {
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
}

// How a run that waits for the process to end went.
struct ProgramOutcome {
  std::optional<int> status;  // nullopt: killed after the time-out, or ended by a signal
  std::string out;            // standard output, when kept
  std::string err;            // standard error, when kept
};

// What such a run is given beyond the program's path.
struct ProgramCall {
  std::vector<std::string> arguments;  // e.g. {model, "-o", "autoexit"}
  Environment changes;                 // set (or, with nullopt, removed) over programEnvironment
  std::chrono::milliseconds timeout = kRunTimeout;
  bool keepOutput = false;  // standard output and error read into the outcome (else inherited)
  std::string program = VORBIX_PROGRAM;
};

// The program with the call's arguments and environment, waited for up to the call's time-out.
// Kept output passes through stdout.txt and stderr.txt in the folder, removed afterwards.
inline ProgramOutcome runToEnd(const TempDir& dir, const ProgramCall& call) {
  std::filesystem::create_directories(dir.path() / "work");
  Environment environment = programEnvironment(dir);
  for (const auto& [name, value] : call.changes) environment[name] = value;
  std::vector<std::string> all{call.program};
  all.insert(all.end(), call.arguments.begin(), call.arguments.end());
  const std::string out = dir.file("stdout.txt");
  const std::string err = dir.file("stderr.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (call.keepOutput) {
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  ChildProcess child;
  ProgramOutcome outcome;
  if (child.start(all, ChildProcess::environment(environment), &actions)) {
    outcome.status = child.wait(call.timeout);
  } else {
    ADD_FAILURE() << "cannot start " << call.program;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (call.keepOutput) {
    outcome.out = readFile(out);
    outcome.err = readFile(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
  }
  return outcome;
}

// The program on one model in the folder, without a display. Clean runs close the window
// through "-o autoexit"; processExit also ends the process when the run ends, whatever its
// result (a failed run otherwise waits at its message box). The exit status, or nullopt when
// the program did not end by itself (it is then killed).
// variables: further environment variables of the run.
inline std::optional<int> runProgram(const TempDir& dir, const std::string& model, bool processExit,
                                     const std::map<std::string, std::string>& variables = {}) {
  std::filesystem::create_directories(dir.path() / "work");
  Environment environment = programEnvironment(dir);
  if (processExit) environment["KIVO_PROCESSEXIT"] = "";
  for (const auto& [name, value] : variables) environment[name] = value;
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
inline void expectInOrder(const std::string& log, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const std::string& part : parts) {
    const std::size_t found = log.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: \"" << part << "\"\n" << log;
    at = found + part.size();
  }
}

// The names of the regular files in a folder, sorted.
inline std::vector<std::string> filesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// strace, where the system has it, for the tests that count what a run opens or starts.
constexpr const char* kStrace = "/usr/bin/strace";

// Whether strace is there and can follow a program here (some containers do not let it trace).
inline bool straceFollows(const TempDir& dir) {
  if (!std::filesystem::exists(kStrace)) return false;
  ProgramCall call;
  call.program = kStrace;
  call.arguments = {"-f", "-qq", "-o", dir.file("probe.txt"), "/bin/true"};
  call.keepOutput = true;
  return runToEnd(dir, call).status == std::optional<int>(0);
}

}  // namespace vorbix::test
