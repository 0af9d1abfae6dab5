#pragma once
// One bad input through the program: a non-zero status, its message (and place after it) in a
// complete log named after the model, untouched input files, no results of a run that never
// reached its stages and no scratch files left in the working folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "bad_input_cases.h"
#include "program_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {

// Further checks of some tables.
struct RefusalChecks {
  bool noResults = false;   // no results file, whatever the row says
  bool onlyTheLog = false;  // no file beside the job's own but its log
};

inline void expectRefused(const BadInput& c, RefusalChecks extra = {}) {
  SCOPED_TRACE(c.what);
  TempDir dir;
  const std::string model = c.prepare(dir.path());
  const std::map<std::string, std::string> before = folderFiles(dir.path());

  const std::optional<int> status = runProgram(dir, model, true);
  ASSERT_TRUE(status.has_value()) << "the program did not end by itself";
  EXPECT_NE(*status, 0);

  const std::filesystem::path job(model);
  const std::string logName = std::filesystem::path(job).replace_extension(".log").filename().string();
  const std::map<std::string, std::string> after = folderFiles(dir.path());
  for (const auto& [file, bytes] : before) {
    ASSERT_EQ(after.count(file), 1u) << file << " was removed";
    EXPECT_TRUE(after.at(file) == bytes) << file << " was changed";
  }
  if (extra.onlyTheLog) {
    for (const auto& [file, bytes] : after) {
      EXPECT_TRUE(before.count(file) != 0 || file == logName) << file << " was left by a refused run";
    }
  }
  const std::string log = dir.file(logName);
  if (c.logged) {
    const std::string text = readFile(log);
    const std::size_t at = text.find(c.message);
    EXPECT_NE(at, std::string::npos) << text;
    if (c.place != nullptr && at != std::string::npos) {
      EXPECT_NE(text.find(c.place, at), std::string::npos) << c.place << "\n" << text;
    }
    if (c.notLogged != nullptr) {
      EXPECT_EQ(text.find(c.notLogged), std::string::npos) << text;
    }
    EXPECT_EQ(text.rfind(kBanner, 0), 0u) << text;
    EXPECT_TRUE(endsWith(text, kLastLine)) << text;
  } else {
    EXPECT_FALSE(std::filesystem::exists(log)) << "no log before the model path is accepted";
  }
  if (c.beforeStages || extra.noResults) {
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(job).replace_extension(".oub")))
        << "results of a run without stages";
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "work")) << "scratch files left in the working folder";
}

}  // namespace vorbix::test
