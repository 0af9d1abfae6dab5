// Whole runs on one and on eight worker threads: the element pass's matrices, state records
// and nodal sums, and so the results, do not depend on how many workers took the elements.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "program_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

struct ThreadRun {
  std::map<int32_t, Point> nodes;
  std::map<int32_t, Point> displacements;
  std::string log;
};

ThreadRun runOn(const examples::Job& job, const std::string& threads) {
  TempDir dir;
  writeFile(dir.file(job.name + ".xmd"), job.xmd);
  writeFile(dir.file(job.name + ".fe"), job.fe);
  writeFile(dir.file(job.name + ".geo"), job.geo);
  const std::optional<int> status = runProgram(dir, dir.file(job.name + ".xmd"), true, {{"NUMBER_OF_PROCESSORS", threads}});
  ThreadRun run;
  run.log = readFile(dir.file(job.name + ".log"));
  EXPECT_EQ(status, std::optional<int>(0)) << run.log;
  run.nodes = meshNodes(dir.file(job.name + ".fe"));
  run.displacements = lastStepDisplacements(dir.file(job.name + ".oub"));
  return run;
}

// The hexa8 and tetra10 cantilevers (one pass with matrices a step) and plastic bars of 100 and
// 600 hexa8 (several Newton iterations a step, whose element state records are read back and
// written again): on eight threads every displacement equals that of one thread, bit for bit
// (each model has ten elements a thread and more, so that the run keeps its threads). The 600
// elements have 2404 nodes, so that the nodal loops and the reduction of the element sums run
// on several workers, where those of the smaller models run on one. The tetra10 beam's mean
// tip deflection is moreover within 1 % of PL^3/3EI + PL/kGA, and the long bar's end keeps the
// plastic strain of linear hardening after the load is taken off.
TEST(ThreadCountRun, ResultsDoNotDependOnTheNumberOfWorkers) {
  const examples::CantileverData beam;
  examples::PlasticBarData plastic;
  plastic.bar.elements = 100;
  plastic.stresses = {300.0, 0.0};
  examples::PlasticBarData longBar = plastic;
  longBar.bar.elements = 600;
  examples::Job longJob = examples::plasticBar(longBar);
  longJob.name += "_600";
  const examples::Job jobs[] = {examples::hexaCantilever(20, 4, 2), examples::tetraCantilever(20, 2, 2),
                                examples::plasticBar(plastic), longJob};
  for (const examples::Job& job : jobs) {
    SCOPED_TRACE(job.name);
    const ThreadRun one = runOn(job, "1");
    ASSERT_FALSE(one.displacements.empty());
    for (const std::string threads : {"8"}) {
      SCOPED_TRACE(threads);
      const ThreadRun many = runOn(job, threads);
      EXPECT_NE(many.log.find("Multithread pool total threads initialized = " + threads), std::string::npos) << many.log;
      ASSERT_EQ(many.displacements.size(), one.displacements.size());
      for (const auto& [id, u] : one.displacements) {
        const Point& w = many.displacements.at(id);
        for (std::size_t k = 0; k < 3; ++k) {
          ASSERT_EQ(std::bit_cast<uint64_t>(w[k]), std::bit_cast<uint64_t>(u[k])) << id << " " << k;
        }
      }
      if (job.name == longJob.name) {
        const double length = longBar.bar.length;
        const std::vector<int32_t> end = nodesAt(many.nodes, 0, length, length);
        ASSERT_EQ(end.size(), 4u);
        const double u = longBar.axialStrains().back() * length;
        ASSERT_GT(u, 0.0);
        for (const int32_t n : end) EXPECT_NEAR(many.displacements.at(n)[0], u, 1e-6 * u) << n;
      }
      if (job.name.find("tetra10") == std::string::npos) continue;
      double sum = 0.0;
      const std::vector<int32_t> tip = nodesAt(many.nodes, 0, beam.length, beam.length);
      ASSERT_FALSE(tip.empty());
      for (const int32_t n : tip) sum += many.displacements.at(n)[2];
      EXPECT_NEAR(sum / static_cast<double>(tip.size()), beam.tipDeflection(), 0.01 * beam.tipDeflection());
    }
  }
}

}  // namespace
}  // namespace vorbix::test
