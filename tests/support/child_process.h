#pragma once
// Starts a program as a child process with a changed environment and waits for it with a
// generous time-out (a hang fails the test instead of blocking it).

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vorbix::test {

struct ChildProcess {
  pid_t pid = -1;

  // The environment of this process with the given changes (nullopt removes a variable).
  static std::vector<std::string> environment(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('='));
      if (changes.count(name) == 0) entries.push_back(entry);
    }
    for (const auto& [name, value] : changes) {
      if (value) entries.push_back(name + "=" + *value);
    }
    return entries;
  }

  // False when the program could not be started.
  bool start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
             const posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    return ::posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) == 0;
  }

  // The exit status, or nullopt when the program did not end in time (it is then killed) or
  // ended by a signal.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (true) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (done < 0) return std::nullopt;
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        pid = -1;
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid = -1;
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }

  void terminate() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
};

}  // namespace vorbix::test
