#pragma once
// The falling block (examples/falling_block) as a long run to stop: its files in a folder, and
// its results against the free fall.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "support/oub_reader.h"

namespace vorbix::test {

// The falling block (examples/falling_block) in steps of 0.125 to its finish, written into the
// folder as "block"; returns its model path.
inline std::string writeFallingBlock(const std::filesystem::path& folder, const examples::FallingBlockData& d) {
  const examples::Job job = examples::fallingBlock(d);
  const std::string model = (folder / "block.xmd").string();
  writeFile(model, job.xmd);
  writeFile((folder / "block.fe").string(), job.fe);
  writeFile((folder / "block.geo").string(), job.geo);
  return model;
}

// Every step of the results follows the free fall: velocity -g t and, the implicit Euler steps
// summed, displacement -g dt^2 n (n + 1) / 2 at step n; the steps end at the time given.
inline void expectFreeFall(const std::string& path, const examples::FallingBlockData& d, double end) {
  const oub::File file = oub::readOubFile(path);
  ASSERT_TRUE(file.sound()) << file.report();
  ASSERT_EQ(file.steps.size(), static_cast<std::size_t>(std::lround(end / d.increment)));
  const auto column = [&](const char* name) {
    const auto at = std::find(file.nodeNames.begin(), file.nodeNames.end(), name);
    return static_cast<std::size_t>(at - file.nodeNames.begin()) + 1;
  };
  const std::size_t velz = column("velz");
  const std::size_t dispz = column("dispz");
  ASSERT_LE(dispz, file.nodeNames.size());
  ASSERT_LE(velz, file.nodeNames.size());
  for (std::size_t s = 0; s < file.steps.size(); ++s) {
    const oub::Step& step = file.steps[s];
    const double n = static_cast<double>(s + 1);
    ASSERT_NEAR(step.time, n * d.increment, 1e-9);
    const double u = -d.gravity * d.increment * d.increment * n * (n + 1) / 2.0;
    for (const std::vector<float>& row : step.rows) {
      if (row.empty() || row[0] == 0.0f) continue;
      ASSERT_NEAR(row[velz], d.velocity(step.time), 1e-5 * std::abs(d.velocity(step.time))) << "step " << s;
      ASSERT_NEAR(row[dispz], u, 1e-5 * std::abs(u)) << "step " << s;
    }
  }
}

}  // namespace vorbix::test
