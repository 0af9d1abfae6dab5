// Bad input to the solution, the result files and the adaptive refinement through the program:
// each run ends with a non-zero status and its message in the log (on standard error when the
// log itself cannot be written), leaves its inputs and every other file of the folder as they
// were, writes no more results than the work it did and no scratch file. Some runs are limited
// in the size of the files they may write (RLIMIT_FSIZE, set in the child before the program
// starts), which fails a write as a full disk does, with "File too large" for "No space left on
// device"; the log on a full disk is a link to /dev/full.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bad_input_solver.h"
#include "example_jobs.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

struct LimitedRun {
  std::optional<int> status;  // nullopt: ended by a signal or killed after the time-out
  std::string err;            // standard error
};

// The program on the model, its process ending with the run (KIVO_PROCESSEXIT), the size of the
// files it writes limited when fileSizeLimit is above 0. SIGXFSZ is ignored in the child, so a
// write beyond the limit fails with EFBIG instead of ending the process.
LimitedRun runLimited(const TempDir& dir, const std::string& model, const std::map<std::string, std::string>& variables,
                      long fileSizeLimit, long addressSpaceLimit = 0) {
  std::filesystem::create_directories(dir.path() / "work");
  Environment changes = programEnvironment(dir);
  changes["KIVO_PROCESSEXIT"] = "";
  for (const auto& [name, value] : variables) changes[name] = value;
  const std::vector<std::string> environment = ChildProcess::environment(changes);
  const std::vector<std::string> arguments = {VORBIX_PROGRAM, model, "-o", "autoexit"};
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Standard error goes to a file in a folder of its own, beside the job's files.
  std::filesystem::create_directories(dir.path() / "out");
  const std::string err = (dir.path() / "out" / "stderr.txt").string();

  LimitedRun run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) ::dup2(fd, 2);
    ::signal(SIGXFSZ, SIG_IGN);
    if (fileSizeLimit > 0) {
      const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (addressSpaceLimit > 0) {
      const rlimit limit{static_cast<rlim_t>(addressSpaceLimit), static_cast<rlim_t>(addressSpaceLimit)};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) {
    ADD_FAILURE() << "cannot start " << VORBIX_PROGRAM;
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the program did not end in time";
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  } else {
    ADD_FAILURE() << "the program ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
  run.err = readFile(err);
  return run;
}

// One row through the program and everything a refused run must leave.
void expectRefused(const SolverBadInput& c) {
  SCOPED_TRACE(c.what);
  TempDir dir;
  const std::string model = c.prepare(dir.path());
  // Another job's files beside the job: no run of this job may touch them.
  writeFile(dir.file("other.xmd"), "<feamodel/>\n");
  writeFile(dir.file("other.oub"), "results of another job");
  const std::map<std::string, std::string> before = folderFiles(dir.path());

  const LimitedRun run = runLimited(dir, model, c.environment, c.fileSizeLimit, c.addressSpaceLimit);
  ASSERT_TRUE(run.status.has_value()) << "the program did not end by itself";
  // A failed run ends with 1, whatever it counted (2 is a command line's).
  EXPECT_EQ(*run.status, 1);

  const std::map<std::string, std::string> after = folderFiles(dir.path());
  for (const auto& [file, bytes] : before) {
    ASSERT_EQ(after.count(file), 1u) << file << " was removed";
    EXPECT_TRUE(after.at(file) == bytes) << file << " was changed";
  }
  const std::filesystem::path job = std::filesystem::path(model).replace_extension();
  const std::string text = c.onStandardError ? run.err : readFile(job.string() + ".log");
  const std::size_t at = text.find(c.message);
  EXPECT_NE(at, std::string::npos) << text;
  if (c.place != nullptr && at != std::string::npos) {
    EXPECT_NE(text.find(c.place, at), std::string::npos) << c.place << "\n" << text;
  }
  if (!c.onStandardError) {
    EXPECT_EQ(text.rfind(kBanner, 0), 0u) << text;
    EXPECT_TRUE(endsWith(text, kLastLine)) << text;
  }
  const std::string results = job.string() + ".oub";
  if (c.resultSteps == -1) {
    EXPECT_FALSE(std::filesystem::exists(results)) << "results of a run that was refused";
  } else if (c.resultSteps >= 0) {
    const oub::File file = oub::readOubFile(results);
    EXPECT_TRUE(file.sound()) << file.report();
    EXPECT_EQ(file.steps.size(), static_cast<std::size_t>(c.resultSteps));
  }
  for (const std::string& name : c.absent) {
    EXPECT_FALSE(std::filesystem::exists(dir.path() / name)) << name << " was left";
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "work")) << "scratch files left in the working folder";
}

// Ten runs of the row under its process limit, each ending with the memory message.
void expectMemoryMessageEveryTime(const SolverBadInput& c) {
  SCOPED_TRACE(c.what);
  TempDir dir;
  const std::string model = c.prepare(dir.path());
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    const LimitedRun ended = runLimited(dir, model, c.environment, 0, c.addressSpaceLimit);
    ASSERT_EQ(ended.status, std::optional<int>(1));
    const std::string log = readFile(std::filesystem::path(model).replace_extension(".log").string());
    const std::size_t at = log.find(c.message);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(c.place, at), std::string::npos) << log;
    EXPECT_EQ(log.find("Error!"), at) << "the memory message is the run's only error\n" << log;
    EXPECT_TRUE(endsWith(log, kLastLine)) << log;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "work"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(model).replace_extension(".lck"))) << "the lock was left";
  }
}

TEST(BadInputSolverRun, EigenFrequencyDomainMultigridAndRestartInputsStopTheRunNamingWhatIsWrong) {
  for (const SolverBadInput& c : badSolutionInputs()) expectRefused(c);
}

TEST(BadInputSolverRun, ResultFilesThatCannotBeWrittenStopTheRunNamingTheFileAndTheReason) {
  for (const SolverBadInput& c : unwritableResultFiles()) expectRefused(c);
}

TEST(BadInputSolverRun, AMemoryBudgetThatIsNoNumberOrTooSmallAModelStopsTheRunNamingTheLimit) {
  for (const SolverBadInput& c : memoryLimitInputs()) expectRefused(c);
}

// Under the process limit a model too big for it, or a limit too small for any run, ends with
// the one memory message every time: never an allocation failure, a solver's other error, a
// broken installation, a failed task or a wait for memory that never comes.
TEST(BadInputSolverRun, AModelTooBigForTheProcessLimitEndsWithTheMemoryMessageEveryTime) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitised program maps its shadow memory first: it cannot start under the limit";
#endif
  for (const SolverBadInput& c : memoryLimitInputs()) {
    if (c.addressSpaceLimit > 0) expectMemoryMessageEveryTime(c);
  }
}

TEST(BadInputSolverRun, AdaptiveSettingsGrowthAndUnwritableRefinedFilesStopTheRun) {
  for (const SolverBadInput& c : badRefinementInputs()) expectRefused(c);
}

// The refined job keeps the whole job name: job my_beam writes my_beam_h1, and the files of an
// unrelated job my_h1 in the same folder (the name cut at its last "_") stay as they were. The
// refined mesh holds 2 x 2 x 2 elements per element of the 10 x 1 x 1 cantilever.
TEST(BadInputRefinedJobName, ARefinedJobKeepsTheWholeJobNameAndLeavesOtherJobsAlone) {
  TempDir dir;
  const std::string model = refinedBeam(kUniformTwo)(dir.path());
  for (const char* extension : {".xmd", ".fe", ".geo", ".oub"}) {
    writeFile(dir.file(std::string("my_h1") + extension), std::string("job my_h1, ") + extension);
  }
  const std::map<std::string, std::string> before = folderFiles(dir.path());
  ASSERT_EQ(runProgram(dir, model, false), 0);
  const std::string log = readFile(dir.file("my_beam.log"));
  EXPECT_NE(log.find("Refined model generated in file " + dir.file("my_beam_h1") + "\n"), std::string::npos) << log;
  for (const auto& [file, bytes] : before) {
    EXPECT_TRUE(readFile(dir.file(file)) == bytes) << file << " was changed";
  }
  const std::string fe = readFile(dir.file("my_beam_h1.fe"));
  std::size_t hexa = 0;
  for (std::size_t at = fe.find("\nhexa8 "); at != std::string::npos; at = fe.find("\nhexa8 ", at + 1)) ++hexa;
  EXPECT_EQ(hexa, 80u);
  EXPECT_TRUE(std::filesystem::exists(dir.file("my_beam_h1.geo")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("my_beam_h1.kmd")));
}

}  // namespace
}  // namespace vorbix::test
