// The solver library's files under the scratch base, kept open from one call to the next: the log
// grows, the summary holds the latest call alone, and a name that no longer leads to the kept file
// (removed, replaced, or a link put there) is made afresh, never followed.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "libs/pcglss/problem.h"
#include "libs/pcglss/scratch_files.h"
#include "support/temp_dir.h"

namespace pcglss {
namespace {

using vorbix::test::TempDir;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ino_t inodeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(ScratchFiles, TheLogGrowsAndTheSummaryHoldsTheLatestCallAlone) {
  TempDir dir;
  const ScratchFiles files(dir.file("job7").c_str());
  files.appendLog("call 1: a longer first line\n");
  files.replace(".PCS", "status 0\ncall 1: a longer first summary\n");
  const ino_t summary = inodeOf(dir.file("job7.PCS"));
  files.appendLog("call 2\n");
  files.replace(".PCS", "status 9\n");
  EXPECT_EQ(readAll(dir.file("job7.clg")), "call 1: a longer first line\ncall 2\n");
  // No tail of the longer summary before it, and the same file, not one made again.
  EXPECT_EQ(readAll(dir.file("job7.PCS")), "status 9\n");
  EXPECT_EQ(inodeOf(dir.file("job7.PCS")), summary);
  for (const char* extension : {".clg", ".PCS"}) {
    struct stat info {};
    ASSERT_EQ(::stat(dir.file(std::string("job7") + extension).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << extension;
  }
}

// Between calls the caller removes its files (the end of a run), another process puts a file or a
// link at a name, or the next run hands over another base: each write goes to the name as it is
// now.
TEST(ScratchFiles, ANameThatNoLongerLeadsToTheKeptFileIsMadeAfresh) {
  TempDir dir;
  const std::string base = dir.file("job8");
  const ScratchFiles files(base.c_str());
  files.appendLog("call 1\n");
  files.replace(".PCS", "status 0\n");

  // Removed: made again, holding only what is written after.
  std::filesystem::remove(base + ".clg");
  std::filesystem::remove(base + ".PCS");
  files.appendLog("call 2\n");
  files.replace(".PCS", "status 1\n");
  EXPECT_EQ(readAll(base + ".clg"), "call 2\n");
  EXPECT_EQ(readAll(base + ".PCS"), "status 1\n");

  // Another file moved to the summary's name: the summary replaces it (the kept one is not
  // written under a name it no longer has).
  const std::string kept = base + ".old";
  std::filesystem::rename(base + ".PCS", kept);
  { std::ofstream(base + ".PCS") << "someone else's text\n"; }
  files.replace(".PCS", "status 2\n");
  EXPECT_EQ(readAll(base + ".PCS"), "status 2\n");
  EXPECT_EQ(readAll(kept), "status 1\n");

  // A link in place of the log is not followed: the write fails naming the file.
  std::filesystem::remove(base + ".clg");
  std::filesystem::create_symlink(dir.file("elsewhere"), base + ".clg");
  try {
    files.appendLog("call 3\n");
    ADD_FAILURE() << "a write through a link";
  } catch (const SolverError& e) {
    EXPECT_EQ(e.status(), PCGLSS_STATUS_FILE_ERROR);
    EXPECT_EQ(std::string(e.what()).rfind("cannot create " + base + ".clg: ", 0), 0u) << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere")));

  // Another base: its own files; the first base's stay as they were.
  const ScratchFiles next(dir.file("job9").c_str());
  next.appendLog("call 1 of the next run\n");
  next.replace(".PCS", "status 0\n");
  EXPECT_EQ(readAll(dir.file("job9.clg")), "call 1 of the next run\n");
  EXPECT_EQ(readAll(dir.file("job9.PCS")), "status 0\n");
  EXPECT_EQ(readAll(base + ".PCS"), "status 2\n");
}

}  // namespace
}  // namespace pcglss
