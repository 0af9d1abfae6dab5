// The example of the facet-file page (docs/facet_files.md) as a user copies it: Quillet, the real
// program without a display, converts the page's facet file, and the mesh and groups it writes
// are the ones the page shows, line for line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// The fenced blocks of the page's section that begins with the heading, in order.
std::vector<std::string> blocksOfSection(const std::string& page, const std::string& heading) {
  std::vector<std::string> blocks;
  std::istringstream lines(page);
  std::string line;
  bool inSection = false, inBlock = false;
  std::string block;
  while (std::getline(lines, line)) {
    if (!inBlock && line.rfind("## ", 0) == 0) inSection = line == heading;
    if (!inSection) continue;
    if (line.rfind("```", 0) == 0) {
      if (inBlock) blocks.push_back(block);
      inBlock = !inBlock;
      block.clear();
      continue;
    }
    if (inBlock) block += line + "\n";
  }
  return blocks;
}

TEST(FacetPage, ExampleConvertsToTheMeshAndGroupsThePageShows) {
  const std::string page = readFile(FACET_PAGE);
  const std::vector<std::string> blocks = blocksOfSection(page, "## An example");
  ASSERT_EQ(blocks.size(), 3u) << "the example section holds the facet file, the .fe and the .geo";

  TempDir dir;
  writeFile(dir.file("plate.facet"), blocks[0]);
  TempDir streams;
  Environment environment = programEnvironment(dir);
  environment["XDG_RUNTIME_DIR"] = streams.path().string();
  const std::string err = streams.file("stderr.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ChildProcess child;
  std::optional<int> status;
  if (child.start({QUILLET_PROGRAM, dir.file("plate.facet")}, ChildProcess::environment(environment), &actions)) {
    status = child.wait(std::chrono::seconds(60));
  } else {
    ADD_FAILURE() << "cannot start " << QUILLET_PROGRAM;
  }
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(status, 0) << readFile(err);
  EXPECT_EQ(readFile(dir.file("plate.fe")), blocks[1]);
  EXPECT_EQ(readFile(dir.file("plate.geo")), blocks[2]);
}

}  // namespace
}  // namespace vorbix::test
