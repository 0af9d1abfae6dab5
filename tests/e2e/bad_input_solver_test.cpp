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
#include <sstream>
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
// cgroupProcs: the cgroup.procs file of a cgroup the child moves itself into before the program
// starts ("" for none).
LimitedRun runLimited(const TempDir& dir, const std::string& model, const std::map<std::string, std::string>& variables,
                      long fileSizeLimit, long addressSpaceLimit = 0, const std::string& cgroupProcs = "") {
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
    if (!cgroupProcs.empty()) {
      // "0" moves the writing process.
      const int procs = ::open(cgroupProcs.c_str(), O_WRONLY | O_CLOEXEC);
      if (procs < 0 || ::write(procs, "0", 1) != 1) ::_exit(126);
      ::close(procs);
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

// A memory message at `at` of the text says what would help at its line's end.
void expectMemoryHelp(const std::string& text, std::size_t at) {
  if (text.compare(at, 22, "Error! Out of memory: ") != 0) return;
  const std::string line = text.substr(at, text.find('\n', at) - at);
  EXPECT_TRUE(line.ends_with(" would help.")) << line;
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
  if (at != std::string::npos) expectMemoryHelp(text, at);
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

// Ten runs of the row under its process limit, each ending with the memory message, most with its
// usual one.
void expectMemoryMessageEveryTime(const SolverBadInput& c) {
  SCOPED_TRACE(c.what);
  TempDir dir;
  const std::string model = c.prepare(dir.path());
  int usual = 0;
  std::string unusual;
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    const LimitedRun ended = runLimited(dir, model, c.environment, 0, c.addressSpaceLimit);
    ASSERT_EQ(ended.status, std::optional<int>(1));
    const std::string log = readFile(std::filesystem::path(model).replace_extension(".log").string());
    const std::size_t at = log.find(c.message);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(c.place, at), std::string::npos) << log;
    expectMemoryHelp(log, at);
    EXPECT_EQ(log.find("Error!"), at) << "the memory message is the run's only error\n" << log;
    EXPECT_TRUE(endsWith(log, kLastLine)) << log;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "work"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(model).replace_extension(".lck"))) << "the lock was left";
    if (c.usualMessage != nullptr) {
      if (log.find(c.usualMessage) == at) {
        ++usual;
      } else if (unusual.empty()) {
        unusual = log.substr(at, log.find('\n', at) - at);
      }
    }
  }
  if (c.usualMessage != nullptr) {
    EXPECT_GE(usual, 8) << c.usualMessage << "\nanother run said: " << unusual;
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

// A memory cgroup of its own below this process's (v1, or v2 where its memory controller is
// given to the cgroups below), with a limit; none where the process may not make one.
class ScratchCgroup {
 public:
  explicit ScratchCgroup(uint64_t limit) {
    const std::string cgroups = readFile("/proc/self/cgroup");
    const std::string mounts = readFile("/proc/self/mountinfo");
    for (const bool unified : {false, true}) {
      const std::string parent = ownCgroup(cgroups, mounts, unified);
      if (parent.empty()) continue;
      const std::string folder = parent + "/vorbix-test-" + std::to_string(::getpid());
      std::error_code error;
      if (!std::filesystem::create_directory(folder, error)) continue;
      const std::string file = folder + (unified ? "/memory.max" : "/memory.limit_in_bytes");
      if (writeValue(file, std::to_string(limit))) {
        folder_ = folder;
        return;
      }
      std::filesystem::remove(folder, error);
    }
  }
  ~ScratchCgroup() {
    if (folder_.empty()) return;
    // The runs in it have ended; the system may take a moment to let it go.
    for (int attempt = 0; attempt < 100 && ::rmdir(folder_.c_str()) != 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ScratchCgroup(const ScratchCgroup&) = delete;
  ScratchCgroup& operator=(const ScratchCgroup&) = delete;
  bool made() const { return !folder_.empty(); }
  std::string procs() const { return folder_ + "/cgroup.procs"; }

 private:
  static bool writeValue(const std::string& file, const std::string& value) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    return ::close(fd) == 0 && written;
  }
  // The folder of this process's cgroup in the v1 memory hierarchy or the v2 one; "" when absent.
  static std::string ownCgroup(const std::string& cgroups, const std::string& mounts, bool unified) {
    std::string path;
    std::istringstream lines(cgroups);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t first = line.find(':');
      const std::size_t second = line.find(':', first + 1);
      if (first == std::string::npos || second == std::string::npos) continue;
      const std::string controllers = line.substr(first + 1, second - first - 1);
      const bool memory = ("," + controllers + ",").find(",memory,") != std::string::npos;
      if (unified ? line.rfind("0::", 0) == 0 : memory) path = line.substr(second + 1);
    }
    if (path.empty()) return "";
    std::istringstream table(mounts);
    for (std::string line; std::getline(table, line);) {
      const std::size_t dash = line.find(" - ");
      if (dash == std::string::npos) continue;
      std::istringstream before(line.substr(0, dash)), after(line.substr(dash + 3));
      std::string id, parentId, device, root, point, type, source, options;
      before >> id >> parentId >> device >> root >> point;
      after >> type >> source >> options;
      const bool memoryMount = type == "cgroup" && ("," + options + ",").find(",memory,") != std::string::npos;
      if ((unified ? type == "cgroup2" : memoryMount) && root == "/") return point + (path == "/" ? "" : path);
    }
    return "";
  }
  std::string folder_;
};

// Past a cgroup's memory limit the system ends a process with no word and leaves its files:
// the run is ended before it, with the one memory message naming the limit, status 1, its lock
// and scratch files removed, every time. A run that fits under such a limit is not touched.
TEST(BadInputSolverRun, AModelTooBigForTheCgroupLimitEndsWithTheMemoryMessageEveryTime) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitised program holds more than the run's own memory";
#endif
  const ScratchCgroup cgroup(400000000);
  if (!cgroup.made()) GTEST_SKIP() << "this process may not make a memory cgroup of its own";
  {
    SCOPED_TRACE("the bar, which fits");
    TempDir dir;
    const std::string model = copyExample("bar", dir.path());
    const LimitedRun run = runLimited(dir, model, {}, 0, 0, cgroup.procs());
    EXPECT_EQ(run.status, std::optional<int>(0)) << run.err;
  }
  TempDir dir;
  const examples::Job job = examples::hexaCantilever(160, 16, 16);
  for (const auto& [extension, text] :
       {std::pair{".xmd", job.xmd}, std::pair{".fe", job.fe}, std::pair{".geo", job.geo}}) {
    writeFile(dir.file(job.name + extension), text);
  }
  const std::string model = dir.file(job.name + ".xmd");
  const std::string log = dir.file(job.name + ".log");
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    const LimitedRun ended = runLimited(dir, model, {{"NUMBER_OF_PROCESSORS", "8"}}, 0, 0, cgroup.procs());
    ASSERT_EQ(ended.status, std::optional<int>(1)) << ended.err;
    const std::string text = readFile(log);
    const std::size_t at = text.find("Error! Out of memory: ");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find("(of 400 MB, the cgroup memory limit). Fewer threads (KIVO_MAXTHREAD below 8) or a higher "
                        "cgroup memory limit would help.\n",
                        at),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Error!"), at) << "the memory message is the run's only error\n" << text;
    EXPECT_TRUE(endsWith(text, kLastLine)) << text;
    EXPECT_NE(ended.err.find("the cgroup memory limit"), std::string::npos) << ended.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "work")) << "scratch files left in the working folder";
    EXPECT_FALSE(std::filesystem::exists(dir.file(job.name + ".lck"))) << "the lock was left";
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
