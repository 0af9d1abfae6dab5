// The scratch marker of a run: locked for as long as its process lives, listing the run's
// scratch files; a later run removes the markers, listed files and base files of ended runs
// and nothing else.

#include "core/scratch_marker.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace vorbix {
namespace {

TEST(ScratchMarker, AnEndedRunsFilesGoAndNothingElse) {
  test::TempDir dir;
  const std::string dead = dir.file("bar101010");
  const std::string overflow = dir.file("KIVO0000.TMP");
  // A run that ends without removing its files (as SIGKILL would end it).
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool held = holdScratchMarker(dead);
    test::writeFile(overflow, "pages");
    noteScratchFile(overflow);
    test::writeFile(dead + ".PCS", "summary");
    ::_exit(held ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(std::filesystem::exists(dead));

  // A live run (this process) and files that are no run's.
  const std::string live = dir.file("bar101011");
  ASSERT_TRUE(holdScratchMarker(live));
  test::writeFile(dir.file("KIVO0001.TMP"), "pages");
  noteScratchFile(dir.file("KIVO0001.TMP"));
  test::writeFile(dir.file("empty"), "");
  test::writeFile(dir.file("notes"), "Vorbix scratch base? no\nfile " + dir.file("keep.txt") + "\n");
  test::writeFile(dir.file("keep.txt"), "kept");
  test::writeFile(dead + ".txt", "kept");

  EXPECT_EQ(removeDeadRunsScratch(dir.path().string()), 1);
  for (const std::string& gone : {dead, overflow, dead + ".PCS"}) EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
  for (const std::string& kept : {live, dir.file("KIVO0001.TMP"), dir.file("empty"), dir.file("notes"),
                                  dir.file("keep.txt"), dead + ".txt"}) {
    EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
  }
  EXPECT_EQ(heldScratchMarker(), live);
  releaseScratchMarker();
  EXPECT_FALSE(std::filesystem::exists(live));
  EXPECT_EQ(heldScratchMarker(), "");
}

}  // namespace
}  // namespace vorbix
