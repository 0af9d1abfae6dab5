#pragma once
// The program itself on a model in a test's folder: headless, one worker thread, the C locale,
// the working folder inside the test's folder. Shared by the end-to-end tests that run it.

#include <gtest/gtest.h>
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

inline bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The program on one model in the folder, without a display. Clean runs close the window
// through "-o autoexit"; processExit also ends the process when the run ends, whatever its
// result (a failed run otherwise waits at its message box). The exit status, or nullopt when
// the program did not end by itself (it is then killed).
// variables: further environment variables of the run.
inline std::optional<int> runProgram(const TempDir& dir, const std::string& model, bool processExit,
                                     const std::map<std::string, std::string>& variables = {}) {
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

}  // namespace vorbix::test
