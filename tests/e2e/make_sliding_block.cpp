// Writes the block pushed over a base with friction (the run of ContactSlide: a block of 3 x 3 x 2
// hexa8 pressed onto a base of 10 x 4 x 2 and carried 0.02 along it in 16 increments, mu 0.2),
// whose sliding increments solve again with the kept factorisation: about 390 solutions in some 60
// Newton iterations. For the benchmark of a run with many solutions.
//   make_sliding_block FOLDER [solver word]   writes FOLDER/contact.xmd, .fe and .geo

#include <cstdio>
#include <filesystem>
#include <string>

#include "contact_models.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make_sliding_block FOLDER [solver_direct|solver_sparse_iterative]\n");
    return 2;
  }
  using namespace vorbix::test::contact;
  BlockOverABase pushed = blockPushedOverABase(0.0, 0.8, 10.0, 0.2, 0.125);
  if (argc == 3) pushed.job.solver = argv[2];
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "make_sliding_block: cannot make %s: %s\n", folder.c_str(), error.message().c_str());
    return 1;
  }
  vorbix::test::writeFile((folder / "contact.xmd").string(), pushed.job.xmd());
  vorbix::test::writeFile((folder / "contact.fe").string(), pushed.job.fe());
  vorbix::test::writeFile((folder / "contact.geo").string(), pushed.job.geo());
  std::printf("%s\n", (folder / "contact.xmd").c_str());
  return 0;
}
