#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr std::chrono::milliseconds kTimeout(60000);

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = dir_.file("job.xmd");
    std::ofstream(model_) << "<feamodel/>\n";
  }

  // The program without a display and without a platform asked for, and a fresh profile.
  std::map<std::string, std::optional<std::string>> headless() const {
    return {{"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QT_QPA_PLATFORM", std::nullopt},
            {"KIVO_AUTOEXIT", std::nullopt},
            {"XDG_CONFIG_HOME", dir_.file("config")},
            {"XDG_RUNTIME_DIR", dir_.path().string()}};
  }

  std::optional<int> run(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::optional<std::string>>& environment) {
    ChildProcess child;
    std::vector<std::string> all{VORBIX_PROGRAM};
    all.insert(all.end(), arguments.begin(), arguments.end());
    if (!child.start(all, ChildProcess::environment(environment))) return std::nullopt;
    return child.wait(kTimeout);
  }

  TempDir dir_;
  std::string model_;
};

// Without a display nobody can answer the end-of-run message: a failed run (here a model
// without a system block) ends the program with a non-zero status instead of waiting. Nobody saw
// the window either: its placement and the recent files are not written.
TEST_F(Program, FailedRunWithoutADisplayEndsWithItsResultAndWritesNoProfile) {
  const std::optional<int> status = run({model_, "-o", "autoexit"}, headless());
  ASSERT_TRUE(status.has_value()) << "the program did not end";
  EXPECT_NE(*status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("config"))) << readFile(dir_.file("config/Drelvane/Vorbix.conf"));
}

TEST_F(Program, FailedRunWithoutADisplayEndsAlsoWithoutAutoExit) {
  const std::optional<int> status = run({model_}, headless());
  ASSERT_TRUE(status.has_value()) << "the program did not end";
  EXPECT_NE(*status, 0);
}

}  // namespace
}  // namespace vorbix::test
