// The run's memory through the program. Under a process limit (ulimit -v, set for the child by
// prlimit) the solver's share counts what the model's factor needs, the BLAS work buffers of the
// threads that make it included, not a fixed amount for every thread of the run: a small model runs
// on eight threads under 1 GB. And a run of many solutions reads the memory limits once: no file
// is opened again at every solution (counted by strace where it can follow the program).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "contact_models.h"
#include "example_jobs.h"
#include "program_run.h"
#include "shell_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr const char* kPrlimit = "/usr/bin/prlimit";
// The opens of each file the memory budget reads in a run: once (a sanitised program's own
// run-time may read the process's status and memory files as it starts and ends).
#if defined(__SANITIZE_ADDRESS__)
constexpr long kBudgetFileOpens = 3;
#else
constexpr long kBudgetFileOpens = 1;
#endif

// The memory limit the run logged for the sparse solver, in megabytes (-1 when not logged).
double loggedSolverLimit(const std::string& log) {
  const std::string key = "Sparse solver maximum memory allocation limit = ";
  const std::size_t at = log.find(key);
  double megabytes = -1.0;
  if (at == std::string::npos || std::sscanf(log.c_str() + at + key.size(), "%lf mbytes.", &megabytes) != 1) return -1.0;
  return megabytes;
}

// The 40 x 4 x 4 hexa8 cantilever (3,000 equations, a factor of 5.5 MB, factorised on one thread)
// on eight threads, without a limit, under a process limit of 1 GB (10^9 bytes, and 1 GiB), and
// under it with KIVO_MAXMEMORY 100. The solver's limit logged under the process limit is most of
// what the run has left (some hundreds of MB, not the 0.9 MB that eight work buffers of 134 MB a
// thread left of it before), 100 with KIVO_MAXMEMORY (the BLAS buffer is address space, not the
// memory the user gives the solver); the mean tip deflection is the beam's, PL^3/3EI +
// PL/(kappa G A) (nu 0.3: 0.020156, within 2 %; this mesh's is 1.5 % below it), and the
// displacements are the same bits under every limit as without one.
TEST(RunMemory, TheFortyByFourByFourCantileverRunsOnEightThreadsUnderOneGigabyte) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitised program maps its shadow memory first: it cannot start under the limit";
#endif
  if (!std::filesystem::exists(kPrlimit)) GTEST_SKIP() << "no prlimit to limit the program's address space";
  examples::CantileverData beam;
  beam.poisson = 0.3;
  const examples::Job job = examples::hexaCantilever(40, 4, 4, beam);
  struct Case {
    const char* name;
    const char* addressSpace;  // prlimit's --as (bytes); null: no limit
    const char* maxMemory;     // KIVO_MAXMEMORY; null: not set
    double lowest, highest;    // of the solver's limit logged (MB)
  };
  const Case cases[] = {{"without a limit", nullptr, nullptr, 900.0, 1e12},
                        {"under ulimit -v 1 GB", "1000000000", nullptr, 100.0, 900.0},
                        {"under ulimit -v 1 GiB", "1073741824", nullptr, 100.0, 966.0},
                        {"under ulimit -v 1 GB with KIVO_MAXMEMORY 100", "1000000000", "100", 100.0, 100.0}};
  std::map<int32_t, Point> first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string model = writeJob(job, dir.path());
    ProgramCall call;
    call.arguments = {model, "-o", "autoexit"};
    if (c.addressSpace != nullptr) {
      call.program = kPrlimit;
      call.arguments.insert(call.arguments.begin(), {std::string("--as=") + c.addressSpace, "--", VORBIX_PROGRAM});
    }
    call.changes = {{"NUMBER_OF_PROCESSORS", "8"}, {"KIVO_PROCESSEXIT", ""}};
    if (c.maxMemory != nullptr) call.changes["KIVO_MAXMEMORY"] = c.maxMemory;
    const ProgramOutcome outcome = runToEnd(dir, call);
    const std::string log = readFile(dir.file(job.name + ".log"));
    ASSERT_EQ(outcome.status, std::optional<int>(0)) << log;
    EXPECT_NE(log.find("Multithread pool total threads initialized = 8"), std::string::npos) << log;
    const double limit = loggedSolverLimit(log);
    EXPECT_GE(limit, c.lowest) << log;
    EXPECT_LE(limit, c.highest) << log;
    const std::map<int32_t, Point> nodes = meshNodes(dir.file(job.name + ".fe"));
    const std::map<int32_t, Point> u = lastStepDisplacements(dir.file(job.name + ".oub"));
    ASSERT_EQ(u.size(), nodes.size());
    EXPECT_NEAR(meanEndDeflection(nodes, u, beam.length), beam.tipDeflection(), 0.02 * beam.tipDeflection());
    if (first.empty()) first = u;
    for (const auto& [node, value] : u) {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(value[k], first.at(node)[k]) << "node " << node;
    }
  }
}

// The 30 x 10 x 4 hexa8 plate (5,118 equations) on eight threads, run again and again under
// process limits of 0.8, 1, 1.5 and 2 GB: each run ends within a minute, either clean with the
// displacements of the run without a limit (the same bits: the factorisation's operations do not
// depend on its thread count) or with status 1 and the memory message. The build before hung in 4
// of 8 runs under 1 GB: the factorisation's threads asked the BLAS for work buffers the limit could
// no longer give, and the BLAS tried again for ever. The run without a limit gives the beam's
// mean tip deflection, PL^3/3EI + PL/(kappa G A) = 0.020156 (nu 0.3), within 4 % (this mesh's,
// 0.019523, is 3.1 % below it: hexa8 of a third by a tenth by a quarter are stiff in bending). VORBIX_MEMORY_RUNS sets the runs under each limit (3 unless set; 50 is the
// acceptance count, some minutes on two processors).
TEST(RunMemory, ThePlateOnEightThreadsEndsWithinAMinuteUnderEveryProcessLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitised program maps its shadow memory first: it cannot start under the limit";
#endif
  if (!std::filesystem::exists(kPrlimit)) GTEST_SKIP() << "no prlimit to limit the program's address space";
  int runs = 3;
  if (const char* wanted = std::getenv("VORBIX_MEMORY_RUNS")) runs = std::max(std::atoi(wanted), 1);
  examples::CantileverData plate;
  plate.poisson = 0.3;
  const examples::Job job = examples::hexaCantilever(30, 10, 4, plate);
  const auto run = [&](const TempDir& dir, const char* addressSpace) {
    ProgramCall call;
    call.arguments = {dir.file(job.name + ".xmd"), "-o", "autoexit"};
    if (addressSpace != nullptr) {
      call.program = kPrlimit;
      call.arguments.insert(call.arguments.begin(), {std::string("--as=") + addressSpace, "--", VORBIX_PROGRAM});
    }
    call.changes = {{"NUMBER_OF_PROCESSORS", "8"}, {"KIVO_PROCESSEXIT", ""}};
    call.timeout = std::chrono::seconds(90);
    call.keepOutput = true;
    return runToEnd(dir, call);
  };
  TempDir unlimited;
  writeJob(job, unlimited.path());
  ASSERT_EQ(run(unlimited, nullptr).status, std::optional<int>(0));
  const std::map<int32_t, Point> nodes = meshNodes(unlimited.file(job.name + ".fe"));
  const std::map<int32_t, Point> reference = lastStepDisplacements(unlimited.file(job.name + ".oub"));
  ASSERT_EQ(reference.size(), nodes.size());
  EXPECT_NEAR(meanEndDeflection(nodes, reference, plate.length), plate.tipDeflection(), 0.04 * plate.tipDeflection());

  for (const char* limit : {"800000000", "1000000000", "1500000000", "2000000000"}) {
    int clean = 0;
    for (int k = 0; k < runs; ++k) {
      SCOPED_TRACE(std::string("ulimit -v ") + limit + " bytes, run " + std::to_string(k + 1));
      TempDir dir;
      writeJob(job, dir.path());
      const auto started = std::chrono::steady_clock::now();
      const ProgramOutcome outcome = run(dir, limit);
      const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      const std::string log = readFile(dir.file(job.name + ".log"));
      EXPECT_LT(seconds, 60.0) << log;
      ASSERT_TRUE(outcome.status.has_value()) << "the run did not end\n" << log;
      if (*outcome.status != 0) {
        ASSERT_EQ(*outcome.status, 1) << log;
        EXPECT_EQ(outcome.err.rfind("Run failed: Error! Out of memory: ", 0), 0u) << outcome.err;
        EXPECT_NE(log.find("Error! Out of memory: "), std::string::npos) << log;
        continue;
      }
      ++clean;
      const std::map<int32_t, Point> u = lastStepDisplacements(dir.file(job.name + ".oub"));
      ASSERT_EQ(u.size(), reference.size());
      for (const auto& [node, value] : u) {
        for (int i = 0; i < 3; ++i) ASSERT_EQ(value[i], reference.at(node)[i]) << "node " << node;
      }
    }
    // Two heaps for the run's threads under a limit leave the plate room on eight threads.
    std::printf("[ plate ] ulimit -v %s: %d of %d runs clean\n", limit, clean, runs);
  }
}

// The files a run of the pushed block opens, counted by strace (paths as written in the trace),
// and the library's calls of the run (its log kept under KIVO_DEBUG).
struct TracedOpens {
  std::map<std::string, long> opened;
  long opens = 0;
  long calls = 0;
  long iterations = 0;
};

TracedOpens tracedBlockRun(double increment, const char* threads = "2") {
  TempDir dir;
  const contact::BlockOverABase pushed = contact::blockPushedOverABase(0.0, 0.8, 10.0, 0.2, increment);
  writeFile(dir.file("contact.xmd"), pushed.job.xmd());
  writeFile(dir.file("contact.fe"), pushed.job.fe());
  writeFile(dir.file("contact.geo"), pushed.job.geo());
  const std::string trace = dir.file("opens.txt");
  ProgramCall call;
  call.program = kStrace;
  call.arguments = {"-f", "-qq", "-e", "trace=open,openat,creat", "-o", trace, VORBIX_PROGRAM, dir.file("contact.xmd"),
                    "-o", "autoexit"};
  call.changes = {{"NUMBER_OF_PROCESSORS", threads}, {"KIVO_PROCESSEXIT", ""}, {"KIVO_DEBUG", ""}};
  call.keepOutput = true;
  const ProgramOutcome outcome = runToEnd(dir, call);
  const std::string log = readFile(dir.file("contact.log"));
  EXPECT_EQ(outcome.status, std::optional<int>(0)) << log;
  TracedOpens traced;
  std::istringstream logLines(log);
  for (std::string line; std::getline(logLines, line);) traced.iterations += line.rfind("Iter ", 0) == 0 ? 1 : 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "work")) {
    if (entry.path().extension() != ".clg") continue;
    std::istringstream lines(readFile(entry.path().string()));
    for (std::string line; std::getline(lines, line);) traced.calls += line.rfind("call ", 0) == 0 ? 1 : 0;
  }
  std::istringstream lines(readFile(trace));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find('"');
    const std::size_t last = first == std::string::npos ? first : line.find('"', first + 1);
    if (last == std::string::npos) continue;
    ++traced.opens;
    ++traced.opened[line.substr(first + 1, last - first - 1)];
  }
  return traced;
}

// Opens of the files whose path ends so (the library's files under the scratch base).
long opensEndingIn(const TracedOpens& traced, const std::string& ending) {
  long count = 0;
  for (const auto& [path, n] : traced.opened) {
    if (path.size() >= ending.size() && path.compare(path.size() - ending.size(), ending.size(), ending) == 0) count += n;
  }
  return count;
}

// The block pushed over a base with friction (ContactSlide's run, the sparse direct solver): its
// sliding increments solve again with the kept factorisation, some 200 solutions of the library in
// 56 Newton iterations. Each file the memory budget reads (the process's status, statm and
// clear_refs, /proc/meminfo, its cgroup list and mount table, the cgroups' limits) is opened once
// in the run, and the run opens fewer than four files a solution in all; the build before opened
// some 23 a solution, 4,867 in the run.
TEST(RunMemory, ARunOfManySolutionsReadsTheMemoryLimitsOnce) {
  {
    TempDir dir;
    if (!straceFollows(dir)) GTEST_SKIP() << "strace cannot follow a program here";
  }
  const TracedOpens run = tracedBlockRun(0.125, "1");
  ASSERT_GE(run.calls, 150) << "a run of many solutions";
  const std::set<std::string> budgetFiles = {"/proc/self/status", "/proc/self/statm",     "/proc/self/clear_refs",
                                             "/proc/meminfo",     "/proc/self/cgroup",     "/proc/self/mountinfo"};
  for (const auto& [path, count] : run.opened) {
    const bool budgetFile = budgetFiles.count(path) > 0 ||
                            (path.rfind("/sys/fs/cgroup/", 0) == 0 && path.find("/memory.") != std::string::npos);
    if (budgetFile) {
      EXPECT_LE(count, kBudgetFileOpens) << path;
    }
  }
  EXPECT_LT(run.opens, 4 * run.calls) << run.opens << " files opened in " << run.calls << " solutions";
}

// The pushed block carried along in 8 and in 32 increments (on two threads, so that the element
// passes ask how busy the machine is): the longer run makes some hundreds of solutions more, in
// many more Newton iterations, and opens no more of the files a solution or an iteration touches.
// The solver library's log and summary (.clg, .PCS) are opened once in a run, however many calls,
// and so is the kernel's load count (/proc/loadavg) that each element pass reads; beside the result
// file it writes at each increment, the longer run opens just the files the shorter opens.
TEST(RunMemory, FilesOpenedDoNotGrowWithTheSolutionsOfARun) {
  {
    TempDir dir;
    if (!straceFollows(dir)) GTEST_SKIP() << "strace cannot follow a program here";
  }
  const TracedOpens shortRun = tracedBlockRun(0.125);
  const TracedOpens longRun = tracedBlockRun(0.03125);
  ASSERT_GT(longRun.calls, shortRun.calls + 100) << "solutions " << shortRun.calls << " and " << longRun.calls;
  ASSERT_GT(longRun.iterations, shortRun.iterations + 20);
  for (const TracedOpens* run : {&shortRun, &longRun}) {
    SCOPED_TRACE(run == &shortRun ? "8 increments" : "32 increments");
    EXPECT_EQ(opensEndingIn(*run, ".clg"), 1);
    EXPECT_EQ(opensEndingIn(*run, ".PCS"), 1);
    const auto load = run->opened.find("/proc/loadavg");
    EXPECT_LE(load == run->opened.end() ? 0 : load->second, 1);
  }
  // Beside the result file, written at every increment, the two runs open the same files.
  const long shortOthers = shortRun.opens - opensEndingIn(shortRun, ".oub");
  const long longOthers = longRun.opens - opensEndingIn(longRun, ".oub");
  EXPECT_EQ(longOthers, shortOthers) << shortRun.opens << " and " << longRun.opens << " files opened in "
                                     << shortRun.calls << " and " << longRun.calls << " solutions";
  EXPECT_LT(longRun.opens - shortRun.opens, (longRun.calls - shortRun.calls) / 4);
}

}  // namespace
}  // namespace vorbix::test
