#pragma once
// An X server of a test's own (Debian's Xvfb) for the window program.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/child_process.h"

namespace vorbix::test {

// An X server of the test's own (Xvfb) for the window program; stopped with the test. No server
// (name() empty) where Xvfb is not installed.
class OwnDisplay {
 public:
  OwnDisplay() {
    for (int n = 100 + ::getpid() % 500, tries = 0; tries < 20; ++n, ++tries) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (std::filesystem::exists(socket) || std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      if (!server_.start({"/usr/bin/Xvfb", ":" + std::to_string(n), "-nolisten", "tcp", "-screen", "0", "800x600x24"},
                         ChildProcess::environment({}))) {
        return;
      }
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(socket)) {
          name_ = ":" + std::to_string(n);
          return;
        }
        int status = 0;
        if (::waitpid(server_.pid, &status, WNOHANG) == server_.pid) break;  // the number was taken
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      server_.pid = -1;
    }
  }
  ~OwnDisplay() { server_.terminate(); }
  // ":<n>", empty when no server could be started.
  const std::string& name() const { return name_; }

 private:
  ChildProcess server_;
  std::string name_;
};

}  // namespace vorbix::test
