// Shells in the strain-enriched (Dravo) mode through the program itself. The layered shell
// patches of this mode are not built yet: a shell3 or shell4 structure in this mode stops at its
// first element with a clear message and a non-zero result, whatever it carries, and writes no
// step.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "example_jobs.h"
#include "program_run.h"
#include "shell_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// The job with the strain-enriched option set in its system.
examples::Job strainEnriched(examples::Job job) {
  const std::string end = "\t</system>";
  const std::size_t at = job.xmd.find(end);
  EXPECT_NE(at, std::string::npos) << job.name;
  if (at != std::string::npos) job.xmd.insert(at, "\t\t<opt_fem i=\"0\">1</opt_fem>\n");
  return job;
}

void expectRefused(const examples::Job& job, const std::string& message) {
  TempDir dir;
  const std::string model = writeJob(job, dir.path());
  const std::optional<int> status = runProgram(dir, model, true);
  ASSERT_TRUE(status.has_value()) << job.name;
  EXPECT_NE(*status, 0) << job.name;
  const std::string log = readFile(dir.file(job.name + ".log"));
  EXPECT_NE(log.find("Strain-Enriched Finite Element Analysis activated."), std::string::npos) << log;
  EXPECT_NE(log.find(message), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(dir.file(job.name + ".oub")) &&
               std::filesystem::file_size(dir.file(job.name + ".oub")) > 0 &&
               !oub::readOubFile(dir.file(job.name + ".oub")).steps.empty())
      << job.name << ": a refused run wrote a step";
}

TEST(StrainEnrichedShellRun, MembranePatchStopsWithAClearMessage) {
  expectRefused(strainEnriched(examples::shellPatch(examples::ShellPatchData{})),
                "Error! Strain-enriched shell (shell4) elements are not available in this build, element 1\n");
}

TEST(StrainEnrichedShellRun, PressurePlateStopsWithAClearMessage) {
  examples::ShellPlateData data;
  data.divisions = 4;
  expectRefused(strainEnriched(examples::shellPlate(data)),
                "Error! Strain-enriched shell (shell4) elements are not available in this build, element 1\n");
}

}  // namespace
}  // namespace vorbix::test
