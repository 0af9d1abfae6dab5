#include <gtest/gtest.h>

#include <chrono>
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
// without a system block) ends the program with a non-zero status instead of waiting, and the
// window's placement and recent files are kept.
TEST_F(Program, FailedRunWithoutADisplayEndsWithItsResultAndKeepsTheProfile) {
  const std::optional<int> status = run({model_, "-o", "autoexit"}, headless());
  ASSERT_TRUE(status.has_value()) << "the program did not end";
  EXPECT_NE(*status, 0);

  const std::string profile = readFile(dir_.file("config/Drelvane/Vorbix.conf"));
  EXPECT_NE(profile.find("[MainFrame%20Placement]"), std::string::npos) << profile;
  for (const char* key : {"Status=1", "Top=", "Left=", "Bottom=", "Right="}) {
    EXPECT_NE(profile.find(key), std::string::npos) << key;
  }
  EXPECT_NE(profile.find("File1=" + model_), std::string::npos) << profile;
}

TEST_F(Program, FailedRunWithoutADisplayEndsAlsoWithoutAutoExit) {
  const std::optional<int> status = run({model_}, headless());
  ASSERT_TRUE(status.has_value()) << "the program did not end";
  EXPECT_NE(*status, 0);
}

}  // namespace
}  // namespace vorbix::test
