// Runs whose store pages leave memory while the library factorises (a tight memory limit: the run
// holds more than an eighth of it) against the same runs with memory to spare (the pages stay in
// memory), result files compared byte for byte. A solution that reads the element stiffness
// matrices for the last time lets them go unsaved; one whose matrices are read again keeps them
// (the tripled solution of KIVO_AFEM solves three times from one set of matrices). A plastic
// cantilever forms and solves them anew at every Newton iteration, and a prestressed modal stage
// solves its prestress before its eigen solution. Every run ends cleanly, with the results of the
// run that kept its pages.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "program_run.h"
#include "shell_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// A result file's bytes without the date and time of its writing (bytes 4 to 35 of the header).
std::string resultBytes(const std::string& path) {
  std::string bytes = readFile(path);
  if (bytes.size() >= 36) bytes.replace(4, 32, 32, '\0');
  return bytes;
}

struct DiscardCase {
  const char* name;
  std::map<std::string, std::string> variables;
  std::vector<std::string> files;  // the result files compared, by extension
  examples::Job job;
};

examples::Job plasticCantilever() {
  examples::CantileverData beam;
  beam.poisson = 0.3;
  // A bending stress of 60 at the clamp: the outer fibres yield, so that the Newton iterations
  // form and solve the matrices anew.
  beam.yieldStress = 45.0;
  beam.hardening = 20000.0;
  beam.iterations = 8;
  return examples::hexaCantilever(100, 12, 12, beam);
}

examples::Job prestressedModalCantilever() {
  examples::CantileverData beam;
  beam.poisson = 0.3;
  examples::Job job = examples::hexaCantilever(100, 12, 12, beam);
  job.xmd = replaced(job.xmd, "<sys_analysis_type>static</sys_analysis_type>",
                     "<sys_analysis_type>modal_stiffened</sys_analysis_type>\n\t\t<sys_analysis_eigen>\n\t\t\t"
                     "<noModes>3</noModes>\n\t\t</sys_analysis_eigen>");
  job.xmd = replaced(job.xmd, "\t\t<prop_young_modulus>",
                     "\t\t<prop_mass_density>\n\t\t\t<value>7.8e-9</value>\n\t\t</prop_mass_density>\n"
                     "\t\t<prop_young_modulus>");
  return job;
}

TEST(DiscardedStiffness, RunsThatLetTheirPagesGoGiveTheResultsOfRunsThatKeepThem) {
  examples::CantileverData elastic;
  elastic.poisson = 0.3;
  // 14400 elements: their stiffness and state records take about 90 MB.
  const DiscardCase cases[] = {
      {"linear static", {}, {".oub"}, examples::hexaCantilever(100, 12, 12, elastic)},
      {"plastic, several iterations", {}, {".oub"}, plasticCantilever()},
      {"tripled solution", {{"KIVO_AFEM", "1"}}, {".oub", ".oubh", ".oubl"}, examples::hexaCantilever(100, 12, 12, elastic)},
      {"prestressed modal", {}, {".eib"}, prestressedModalCantilever()},
  };
  for (const DiscardCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::map<std::string, std::string>> results;
    // The memory limit in MB: the run holds more than an eighth of the first, far less of the second.
    for (const char* limit : {"800", "40000"}) {
      SCOPED_TRACE(std::string("memory limit ") + limit + " MB");
      TempDir dir;
      const std::string model = writeJob(c.job, dir.path());
      std::map<std::string, std::string> variables = c.variables;
      variables["NUMBER_OF_PROCESSORS"] = "2";
      variables["KIVO_MAXMEMORY"] = limit;
      const std::optional<int> status = runProgram(dir, model, true, variables);
      const std::string log = readFile(dir.file(c.job.name + ".log"));
      ASSERT_EQ(status, std::optional<int>(0)) << log;
      EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "work")) << "scratch files left in the working folder";
      for (const std::string& extension : c.files) {
        const std::string bytes = resultBytes(dir.file(c.job.name + extension));
        EXPECT_GT(bytes.size(), 36u) << extension;
        results[limit][extension] = bytes;
      }
    }
    for (const std::string& extension : c.files) {
      EXPECT_TRUE(results["800"][extension] == results["40000"][extension]) << extension << " differs";
    }
  }
}

}  // namespace
}  // namespace vorbix::test
