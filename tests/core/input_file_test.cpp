// Opening an input file: only a regular file (or a link to one) is opened, and nothing waits.

#include "core/input_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// Three paths are made in a fresh temp dir: a regular file holding four bytes, a symlink to it,
// and a FIFO with mode 0600. Together they cover each kind that is accepted or refused.
TEST(InputFile, OnlyARegularFileIsOpened) {
  TempDir dir;
  const std::string file = dir.file("model.xmd");
  writeFile(file, "text");
  const std::string link = dir.file("link.xmd");
  std::filesystem::create_symlink(file, link);
  const std::string fifo = dir.file("pipe.xmd");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  for (const std::string& path : {file, link}) {
    // Seeded with a value so that any change by a successful open would show, though only the
    // descriptor and the bytes are checked here.
    std::string reason = "unchanged";
    const int fd = openRegularInputFile(path, &reason);
    ASSERT_GE(fd, 0) << path;
    char bytes[8] = {};
    EXPECT_EQ(::read(fd, bytes, sizeof bytes), 4) << "reads wait as usual";
    EXPECT_EQ(std::string(bytes, 4), "text");
    ::close(fd);
  }

  struct Case {
    std::string path;
    std::string reason;
  };
  // No writer ever opens the FIFO, so this loop would hang if opening it waited for one.
  for (const Case& c : {Case{fifo, "not a regular file"}, Case{dir.path().string(), "not a regular file"},
                        Case{dir.file("absent.xmd"), std::strerror(ENOENT)}}) {
    std::string reason;
    EXPECT_EQ(openRegularInputFile(c.path, &reason), -1) << c.path;
    EXPECT_EQ(reason, c.reason) << c.path;
  }
  // A null reason pointer is accepted on failure.
  EXPECT_EQ(openRegularInputFile(fifo, nullptr), -1);
}

}  // namespace
}  // namespace vorbix::test
