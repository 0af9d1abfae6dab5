// The direct solution's matrix is assembled on the run's threads, each adding the element
// matrices of its own range of nodes in element order: a run on one thread and runs on several
// give the same displacements to the last bit, and these are the closed form of the bar.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <string>

#include "example_jobs.h"
#include "program_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

std::map<int32_t, Point> barDisplacements(const examples::BarData& bar, const char* processors) {
  TempDir dir;
  const examples::Job job = examples::uniaxialBar(bar);
  writeFile(dir.file(job.name + ".xmd"), job.xmd);
  writeFile(dir.file(job.name + ".fe"), job.fe);
  writeFile(dir.file(job.name + ".geo"), job.geo);
  EXPECT_EQ(runProgram(dir, dir.file(job.name + ".xmd"), false, {{"NUMBER_OF_PROCESSORS", processors}}), 0);
  return lastStepDisplacements(dir.file(job.name + ".oub"));
}

TEST(ThreadedAssembly, RunsOnOneAndOnSeveralThreadsGiveTheSameBar) {
  examples::BarData bar;
  bar.elements = 48;
  bar.length = 48.0;
  TempDir meshDir;
  const examples::Job job = examples::uniaxialBar(bar);
  writeFile(meshDir.file(job.name + ".fe"), job.fe);
  const std::map<int32_t, Point> nodes = meshNodes(meshDir.file(job.name + ".fe"));

  const std::map<int32_t, Point> one = barDisplacements(bar, "1");
  ASSERT_EQ(one.size(), nodes.size());
  // u = F x / (E A) along the bar: linear, so the hexahedra give it exactly.
  for (const auto& [id, x] : nodes)
    EXPECT_NEAR(one.at(id)[0], bar.endDisplacement() * x[0] / bar.length, 1e-6 * bar.endDisplacement()) << id;
  for (const char* processors : {"3", "4"}) {
    SCOPED_TRACE(processors);
    const std::map<int32_t, Point> several = barDisplacements(bar, processors);
    ASSERT_EQ(several.size(), one.size());
    for (const auto& [id, u] : one) {
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(std::bit_cast<uint64_t>(several.at(id)[k]), std::bit_cast<uint64_t>(u[k])) << id << " " << k;
    }
  }
}

}  // namespace
}  // namespace vorbix::test
