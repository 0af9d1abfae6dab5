#pragma once
// A job written into a test folder and run on a given number of processors with the solver's
// scratch files kept (KIVO_DEBUG), and the solver log (.clg) that the run leaves in its working
// folder.

#include <filesystem>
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

}  // namespace vorbix::test
