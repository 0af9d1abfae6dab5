#pragma once
// A job written into a test folder and run on a given number of processors with the solver's
// scratch files kept (KIVO_DEBUG), and the solver log (.clg) that the run leaves in its working
// folder.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "example_jobs.h"
#include "program_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {

struct SolverLogRun {
  std::optional<int> status;  // the program's exit status
  std::string clg;            // the solver log; empty when the run kept none
};

inline SolverLogRun runKeepingSolverLog(const TempDir& dir, const examples::Job& job, const char* processors) {
  writeFile(dir.file(job.name + ".xmd"), job.xmd);
  writeFile(dir.file(job.name + ".fe"), job.fe);
  writeFile(dir.file(job.name + ".geo"), job.geo);
  SolverLogRun run;
  run.status = runProgram(dir, dir.file(job.name + ".xmd"), false,
                          {{"KIVO_DEBUG", ""}, {"NUMBER_OF_PROCESSORS", processors}});
  const std::filesystem::path work = dir.path() / "work";
  if (!std::filesystem::is_directory(work)) return run;
  for (const auto& entry : std::filesystem::directory_iterator(work))
    if (entry.path().extension() == ".clg") run.clg = readFile(entry.path().string());
  return run;
}

// The displacements of the bar's last step, each node's along the bar checked against the closed
// form u = F x / (E A).
inline std::map<int32_t, Point> barDisplacementsOnTheClosedForm(const TempDir& dir, const examples::Job& job,
                                                                const examples::BarData& bar) {
  const std::map<int32_t, Point> nodes = meshNodes(dir.file(job.name + ".fe"));
  std::map<int32_t, Point> u = lastStepDisplacements(dir.file(job.name + ".oub"));
  EXPECT_EQ(u.size(), nodes.size());
  for (const auto& [id, x] : nodes) {
    const auto at = u.find(id);
    if (at == u.end()) {
      ADD_FAILURE() << "no displacement at node " << id;
      continue;
    }
    EXPECT_NEAR(at->second[0], bar.endDisplacement() * x[0] / bar.length, 1e-6 * bar.endDisplacement()) << id;
  }
  return u;
}

}  // namespace vorbix::test
