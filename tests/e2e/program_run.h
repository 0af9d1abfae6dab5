#pragma once
// The program run headless on a model in a test's folder: no display, the C locale, one worker
// thread, the folder's "work" subfolder as the working directory. A clean run closes through
// "-o autoexit"; with processExit the process also ends after a failed run.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vorbix::test {

// The exit status, or nullopt when the program did not end within the time (it is killed).
inline std::optional<int> runVorbix(const TempDir& dir, const std::string& model, bool processExit,
                                    std::chrono::seconds timeout = std::chrono::seconds(600)) {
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
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    int status = 0;
    if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
      child.pid = -1;
      if (!WIFEXITED(status)) {
        ADD_FAILURE() << "the program ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return std::nullopt;
      }
      return WEXITSTATUS(status);
    }
    if (std::chrono::steady_clock::now() - start > timeout) {
      ADD_FAILURE() << "the program did not end in time";
      child.terminate();
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The regular files in a folder, by name.
inline std::vector<std::string> filesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vorbix::test
