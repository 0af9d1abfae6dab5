// The check of the mesh's elements before a run, on several threads: a cantilever of 2,560 hexa8
// with two elements turned inside out (their nodes in mirrored order) stops before anything is
// solved, naming the lower of the two and its Jacobian determinant, on one thread and on four
// alike; the sound mesh runs on four to the beam solution's deflection.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "program_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// The mesh text with element `id`'s nodes in mirrored order (each pair of nodes along x swapped).
std::string mirroredElement(const std::string& fe, int id) {
  const std::string head = "hexa8 " + std::to_string(id) + " ";
  const std::size_t at = fe.find("\n" + head);
  EXPECT_NE(at, std::string::npos) << head;
  if (at == std::string::npos) return fe;
  const std::size_t end = fe.find('\n', at + 1);
  std::istringstream line(fe.substr(at + 1, end - at - 1));
  std::string type;
  int element = 0, material = 0;
  std::vector<int> nodes(8);
  line >> type >> element >> material;
  for (int& node : nodes) line >> node;
  std::ostringstream mirrored;
  mirrored << type << ' ' << element << ' ' << material;
  for (std::size_t k = 0; k < nodes.size(); k += 2) mirrored << ' ' << nodes[k + 1] << ' ' << nodes[k];
  return fe.substr(0, at + 1) + mirrored.str() + fe.substr(end);
}

TEST(MeshCheckThreads, TheLowerOfTwoInvertedElementsStopsTheRunOnOneAndFourThreads) {
  examples::CantileverData beam;
  beam.poisson = 0.3;
  beam.load = 2.5;
  examples::Job job = examples::hexaCantilever(40, 8, 8, beam);
  // Elements in two different runs of the check, far apart in the numbering.
  job.fe = mirroredElement(mirroredElement(job.fe, 2300), 1500);
  // A hexa8 of 0.25 x 0.125 x 0.125 maps the natural cube with determinant
  // (0.25 / 2) (0.125 / 2) (0.125 / 2) = 0.00048828125 everywhere: mirrored, its negative.
  for (const char* processors : {"1", "4"}) {
    SCOPED_TRACE(processors);
    TempDir dir;
    writeFile(dir.file(job.name + ".xmd"), job.xmd);
    writeFile(dir.file(job.name + ".fe"), job.fe);
    writeFile(dir.file(job.name + ".geo"), job.geo);
    const std::optional<int> status =
        runProgram(dir, dir.file(job.name + ".xmd"), true, {{"NUMBER_OF_PROCESSORS", processors}});
    ASSERT_TRUE(status.has_value()) << "the program did not end by itself";
    EXPECT_NE(*status, 0);
    const std::string log = readFile(dir.file(job.name + ".log"));
    EXPECT_NE(log.find("Error! Element 1500 is inverted or flat in the mesh: its Jacobian determinant is not above 0 "
                       "at any of its "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("(-0.000488281 at the first)"), std::string::npos) << log;
    EXPECT_EQ(log.find("Element 2300"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(dir.file(job.name + ".oub"))) << "results of a refused mesh";
  }
  // The same mesh with its elements in order runs to the end on four threads.
  TempDir dir;
  const examples::Job sound = examples::hexaCantilever(40, 8, 8, beam);
  writeFile(dir.file(sound.name + ".xmd"), sound.xmd);
  writeFile(dir.file(sound.name + ".fe"), sound.fe);
  writeFile(dir.file(sound.name + ".geo"), sound.geo);
  const std::optional<int> status =
      runProgram(dir, dir.file(sound.name + ".xmd"), true, {{"NUMBER_OF_PROCESSORS", "4"}});
  ASSERT_TRUE(status.has_value());
  ASSERT_EQ(*status, 0) << readFile(dir.file(sound.name + ".log"));
  // Its loaded end deflects as the beam solution says, within the few percent of hexa8 on 40 x 8 x 8.
  const std::map<int32_t, Point> nodes = meshNodes(dir.file(sound.name + ".fe"));
  const std::map<int32_t, Point> u = lastStepDisplacements(dir.file(sound.name + ".oub"));
  EXPECT_NEAR(meanEndDeflection(nodes, u, beam.length), beam.tipDeflection(), 0.03 * beam.tipDeflection());
}

}  // namespace
}  // namespace vorbix::test
