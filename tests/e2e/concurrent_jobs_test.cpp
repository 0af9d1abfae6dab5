// Jobs run at the same time: eight different jobs in one folder (static, thermal, rods, beams,
// the frequency domain, both eigen routes and the multigrid route) and two runs of one more job,
// all at once and sharing one working folder, twenty times over. Every result file equals, byte
// for byte but for its date, the one the job leaves when run alone; of the two runs of one job
// each either runs or is refused by the job's lock, never both at once; nothing is left in the
// working folder. A run of a job whose name another run in the working folder uses at the same
// time (a job of the same name in another folder) keeps to scratch files of its own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bad_input_cases.h"
#include "example_jobs.h"
#include "program_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr int kRounds = 20;
// The date in the header of a results file (.oub, .eib): bytes 4 to 35.
constexpr std::size_t kDateStart = 4;
constexpr std::size_t kDateLength = 32;

struct Job {
  std::string name;
  std::string results;  // extension of its results file
  std::function<void(const std::filesystem::path&)> prepare;
};

void editFile(const std::string& path, const std::vector<std::pair<std::string, std::string>>& changes) {
  std::string text = readFile(path);
  for (const auto& [part, by] : changes) text = replaced(text, part, by);
  writeFile(path, text);
}

// The example under another job name.
std::string exampleAs(const std::string& example, const std::string& job, const std::filesystem::path& folder) {
  for (const char* extension : kJobExtensions) {
    writeFile((folder / (job + extension)).string(), readFile(exampleFile(example, extension)));
  }
  return (folder / (job + ".xmd")).string();
}

std::function<void(const std::filesystem::path&)> example(const std::string& name) {
  return [name](const std::filesystem::path& folder) { copyExample(name, folder); };
}

std::function<void(const std::filesystem::path&)> barModes(const std::string& job, bool subspace) {
  return [job, subspace](const std::filesystem::path& folder) {
    editFile(exampleAs("bar", job, folder),
             {{"<sys_analysis_type>static</sys_analysis_type>",
               std::string("<sys_analysis_type>modal</sys_analysis_type><sys_analysis_eigen><noModes>4</noModes>") +
                   (subspace ? "<use_subspaceiteration>1</use_subspaceiteration>" : "") + "</sys_analysis_eigen>"},
              {"\t\t<prop_young_modulus>",
               "\t\t<prop_mass_density><value>7.8e-9</value></prop_mass_density>\n\t\t<prop_young_modulus>"}});
  };
}

const std::vector<Job>& jobs() {
  static const std::vector<Job> list = {
      {"bar", ".oub", example("bar")},
      {"truss", ".oub", example("truss")},
      {"frame", ".oub", example("frame")},
      {"heated_slab", ".oub", example("heated_slab")},
      {"damped_cube", ".oub", example("damped_cube")},
      {"bar_subspace", ".eib", barModes("bar_subspace", true)},
      {"bar_lanczos", ".eib", barModes("bar_lanczos", false)},
      {"beam_multigrid", ".oub",
       [](const std::filesystem::path& folder) {
         editFile(exampleAs("cantilever_hexa8_10x1x1", "beam_multigrid", folder),
                  {{"<solver1>solver_direct</solver1>", "<solver1>solver_frontal</solver1>"},
                   {"<solver2>solver_direct</solver2>", "<solver2>solver_frontal</solver2><iterErrorNorm>1e-12"
                                                         "</iterErrorNorm>"}});
       }},
  };
  return list;
}

// The job run twice at once.
const Job& twiceRun() {
  static const Job job{"patch", ".oub", example("patch")};
  return job;
}

std::string withoutDate(std::string bytes) {
  if (bytes.size() >= kDateStart + kDateLength) bytes.replace(kDateStart, kDateLength, kDateLength, '\0');
  return bytes;
}

// A started run: its process and the file that takes its standard error.
struct Started {
  std::string job;
  ChildProcess process;
  std::string err;
};

std::unique_ptr<Started> start(const TempDir& dir, const std::filesystem::path& folder, const std::string& job,
                               const std::string& errName) {
  auto run = std::make_unique<Started>();
  run->job = job;
  run->err = (dir.path() / "out" / errName).string();
  Environment environment = programEnvironment(dir);
  environment["KIVO_PROCESSEXIT"] = "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, run->err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_TRUE(run->process.start({VORBIX_PROGRAM, (folder / (job + ".xmd")).string(), "-o", "autoexit"},
                                 ChildProcess::environment(environment), &actions))
      << job;
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

// The job's results file when it runs alone.
std::string aloneResults(const Job& job) {
  TempDir dir;
  job.prepare(dir.path());
  EXPECT_EQ(runProgram(dir, dir.file(job.name + ".xmd"), true), 0) << job.name;
  return withoutDate(readFile(dir.file(job.name + job.results)));
}

TEST(ConcurrentJobs, EightJobsAndTwoRunsOfOneJobAtOnceLeaveTheResultsOfEachJobRunAlone) {
  std::map<std::string, std::string> alone;
  for (const Job& job : jobs()) alone[job.name] = aloneResults(job);
  alone[twiceRun().name] = aloneResults(twiceRun());
  for (const auto& [name, bytes] : alone) ASSERT_GT(bytes.size(), 100u) << name;

  TempDir dir;
  std::filesystem::create_directories(dir.path() / "out");
  std::filesystem::create_directories(dir.path() / "work");
  for (const Job& job : jobs()) job.prepare(dir.path());
  twiceRun().prepare(dir.path());
  const std::map<std::string, std::string> inputs = folderFiles(dir.path());

  int refusedTwiceRuns = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    std::vector<std::unique_ptr<Started>> runs;
    for (const Job& job : jobs()) runs.push_back(start(dir, dir.path(), job.name, job.name + ".err"));
    for (int k = 0; k < 2; ++k) {
      runs.push_back(start(dir, dir.path(), twiceRun().name, twiceRun().name + std::to_string(k) + ".err"));
    }
    int twiceRunsDone = 0;
    for (const std::unique_ptr<Started>& run : runs) {
      const std::optional<int> status = run->process.wait(kRunTimeout);
      ASSERT_TRUE(status.has_value()) << run->job << " did not end by itself";
      const std::string err = readFile(run->err);
      if (run->job != twiceRun().name) {
        EXPECT_EQ(*status, 0) << run->job << "\n" << err;
        continue;
      }
      // A second run of the job while the first holds its lock is refused and touches nothing.
      if (*status == 0) {
        ++twiceRunsDone;
      } else {
        ++refusedTwiceRuns;
        EXPECT_NE(err.find("Error! The job " + dir.file(twiceRun().name + ".xmd") + " is being run by another process"),
                  std::string::npos)
            << err;
      }
    }
    EXPECT_GE(twiceRunsDone, 1);

    for (const auto& [name, bytes] : alone) {
      const Job& job = name == twiceRun().name ? twiceRun()
                                                : *std::find_if(jobs().begin(), jobs().end(),
                                                                [&name](const Job& j) { return j.name == name; });
      EXPECT_TRUE(withoutDate(readFile(dir.file(name + job.results))) == bytes) << name << job.results
                                                                                 << " differs from the run alone";
    }
    // The inputs as they were; beside them only the logs and the results.
    const std::map<std::string, std::string> files = folderFiles(dir.path());
    for (const auto& [file, bytes] : inputs) EXPECT_TRUE(files.count(file) && files.at(file) == bytes) << file;
    for (const auto& [file, bytes] : files) {
      const std::string extension = std::filesystem::path(file).extension().string();
      EXPECT_TRUE(inputs.count(file) || extension == ".log" || extension == ".oub" || extension == ".eib") << file;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "work")) << "scratch files left in the working folder";
  }
  RecordProperty("RefusedSecondRuns", refusedTwiceRuns);
}

// Two folders with a job of the same name share the working folder: whatever a run of one finds
// there under the scratch names of its job and time of day (the scratch base and files of the
// other's run) stays as it was, and the run is clean.
TEST(ConcurrentJobs, ARunKeepsToItsOwnScratchFilesWhenAJobOfTheSameNameRunsFromAnotherFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "work");
  const std::filesystem::path folder = dir.path() / "job";
  std::filesystem::create_directories(folder);
  barModes("bar", false)(folder);
  // The other run's scratch base and files for every second of the next minute.
  std::map<std::string, std::string> others;
  const std::time_t now = std::time(nullptr);
  for (int s = -1; s < 60; ++s) {
    const std::time_t at = now + s;
    std::tm local{};
    localtime_r(&at, &local);
    const std::string base = "bar" + std::to_string(local.tm_hour * 10000 + local.tm_min * 100 + local.tm_sec);
    for (const char* extension : {"", ".clg", ".PCS", ".evl", ".evc"}) {
      const std::string name = base + extension;
      others[name] = "scratch file of another run: " + name;
      writeFile((dir.path() / "work" / name).string(), others[name]);
    }
  }
  ASSERT_EQ(runProgram(dir, (folder / "bar.xmd").string(), true), 0) << readFile((folder / "bar.log").string());
  std::map<std::string, std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "work")) {
    left[entry.path().filename().string()] = readFile(entry.path().string());
  }
  EXPECT_EQ(left, others) << "the run changed, removed or left files in the working folder";
  const std::string log = readFile((folder / "bar.log").string());
  // ("ErrorNorm" of the Lanczos line is no error.)
  EXPECT_EQ(log.find("Error!"), std::string::npos) << log;
  EXPECT_NE(log.find("Mode   Hertz(Cycles/sec)"), std::string::npos) << log;
}

}  // namespace
}  // namespace vorbix::test
