// A run stopped from outside: SIGTERM, SIGINT and SIGHUP (a closed terminal, a logout, a dropped
// session) take the path of the window's Abort (the run stops before its next step, its log says
// so, its results stay a valid file, its lock and scratch files go, the process ends with 128 +
// the signal); a run started with SIGHUP ignored (nohup) keeps ignoring it to its end; and the
// scratch files of a run killed outright (SIGKILL) are removed by the next run that finds them.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bad_input_cases.h"
#include "examples/example_models.h"
#include "falling_block_run.h"
#include "own_display.h"
#include "program_run.h"
#include "support/child_process.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr auto kStepWait = std::chrono::minutes(5);

// The falling block started headless in the folder, far from its finish, and waited for until
// its results file holds a few steps. False when it ended or did not get there in time.
// work: the working folder, when not the folder's own.
bool startLongRun(const TempDir& dir, ChildProcess& child, const examples::FallingBlockData& d,
                  const std::string& work = std::string()) {
  const std::string model = writeFallingBlock(dir.path(), d);
  std::filesystem::create_directories(dir.path() / "work");
  Environment environment = programEnvironment(dir);
  if (!work.empty()) environment["KIVO_TEMP"] = work;
  if (!child.start({VORBIX_PROGRAM, model, "-o", "autoexit"}, ChildProcess::environment(environment))) {
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kStepWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(dir.file("block.oub")) && oub::readOubFile(dir.file("block.oub")).steps.size() >= 4) {
      return true;
    }
    int status = 0;
    if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
      child.pid = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The files of the working folder that are scratch markers (they begin with the marker's line).
std::vector<std::string> markersIn(const std::filesystem::path& work) {
  std::vector<std::string> markers;
  for (const std::string& name : filesIn(work)) {
    if (readFile((work / name).string()).rfind("Vorbix scratch base:", 0) == 0) markers.push_back(name);
  }
  return markers;
}

// The files of the working folder without those of a run that goes on (its marker and the
// files named after it).
std::vector<std::string> filesBesides(const std::filesystem::path& work, const std::string& marker) {
  std::vector<std::string> names = filesIn(work);
  names.erase(std::remove_if(names.begin(), names.end(),
                             [&](const std::string& name) { return name == marker || name.rfind(marker + ".", 0) == 0; }),
              names.end());
  return names;
}

// The job's folder holds the job's own files and its results, nothing of the run besides.
void expectOnlyJobFiles(const TempDir& dir) {
  EXPECT_EQ(filesIn(dir.path()),
            (std::vector<std::string>{"block.fe", "block.geo", "block.log", "block.oub", "block.xmd"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "work")) << filesIn(dir.path() / "work").front();
}

std::string nameOf(int signal) {
  return signal == SIGINT ? "SIGINT" : signal == SIGHUP ? "SIGHUP" : signal == SIGTERM ? "SIGTERM" : "signal";
}

// The raw wait status of the child, or nullopt when it did not end in time (it is then killed).
std::optional<int> waitStatus(ChildProcess& child, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(child.pid, &status, WNOHANG) != child.pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
      child.pid = -1;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  child.pid = -1;
  return status;
}

class StopSignal : public ::testing::TestWithParam<int> {};

TEST_P(StopSignal, StopsTheRunBeforeItsNextStepAndRemovesItsFiles) {
  const int signal = GetParam();
  const std::string name = nameOf(signal);
  TempDir dir;
  examples::FallingBlockData d;
  d.finish = 2000.0;
  ChildProcess child;
  ASSERT_TRUE(startLongRun(dir, child, d)) << "the run did not get to its steps";
  ASSERT_EQ(::kill(child.pid, signal), 0);
  const std::optional<int> status = child.wait(kRunTimeout);
  ASSERT_TRUE(status.has_value()) << "ended by the signal's default action, or never";
  EXPECT_EQ(*status, 128 + signal);

  // The log ends with where the run stopped; every step up to there is written, and follows the
  // free fall (v = -g t, implicit Euler displacement).
  const std::string log = readFile(dir.file("block.log"));
  const std::regex last("\nRun stopped by " + name + " at t = ([0-9.]+)\n$");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, last)) << log.substr(log.size() > 600 ? log.size() - 600 : 0);
  const double stoppedAt = std::stod(m[1]);
  EXPECT_GE(stoppedAt, 4 * d.increment);
  EXPECT_LT(stoppedAt, d.finish);
  expectFreeFall(dir.file("block.oub"), d, stoppedAt);
  expectOnlyJobFiles(dir);

  // A second run of the job works.
  d.finish = 1.0;
  writeFallingBlock(dir.path(), d);
  ASSERT_EQ(runProgram(dir, dir.file("block.xmd"), false), 0);
  EXPECT_TRUE(endsWith(readFile(dir.file("block.log")), kLastLine));
  expectFreeFall(dir.file("block.oub"), d, d.finish);
  expectOnlyJobFiles(dir);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& signal) { return nameOf(signal.param); });

// A hang-up that took the terminal with it: the run's standard output and error are a pipe that
// nobody reads any more. The run's last words to them fail, but it still removes its files and
// ends with 129, never by SIGPIPE.
TEST(StopSignal, AHangUpWithoutItsTerminalStillEndsWith129) {
  TempDir dir;
  examples::FallingBlockData d;
  d.finish = 2000.0;
  int pipeEnds[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipeEnds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  const std::string model = writeFallingBlock(dir.path(), d);
  std::filesystem::create_directories(dir.path() / "work");
  ChildProcess child;
  const bool started = child.start({VORBIX_PROGRAM, model, "-o", "autoexit"},
                                   ChildProcess::environment(programEnvironment(dir)), &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  ASSERT_TRUE(started);
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
  while (!(std::filesystem::exists(dir.file("block.oub")) && oub::readOubFile(dir.file("block.oub")).steps.size() >= 4) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(::kill(child.pid, SIGHUP), 0);
  const std::optional<int> status = waitStatus(child, kRunTimeout);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGHUP);
  EXPECT_TRUE(std::regex_search(readFile(dir.file("block.log")), std::regex("\nRun stopped by SIGHUP at t = [0-9.]+\n$")));
  expectOnlyJobFiles(dir);
}

// A run started with SIGHUP ignored, as nohup starts it, keeps ignoring it: hang-ups during its
// steps change nothing, and it runs to its end with status 0, its log and results complete.
TEST(StopSignalUnderNohup, ARunStartedWithHangUpsIgnoredRunsToItsEnd) {
  TempDir dir;
  examples::FallingBlockData d;
  d.finish = 200 * d.increment;  // long enough for several hang-ups on a busy machine
  const std::string model = writeFallingBlock(dir.path(), d);
  std::filesystem::create_directories(dir.path() / "work");
  ChildProcess child;
  ASSERT_TRUE(child.start({"/usr/bin/nohup", VORBIX_PROGRAM, model, "-o", "autoexit"},
                          ChildProcess::environment(programEnvironment(dir))));
  // Hang-ups from the start of the run on, while it writes its steps.
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
  int sent = 0;
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(child.pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(dir.file("block.log"))) {
      ASSERT_EQ(::kill(child.pid, SIGHUP), 0);
      ++sent;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(ended, child.pid) << "the run did not end";
  child.pid = -1;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GE(sent, 3) << "hang-ups sent during the run";
  EXPECT_TRUE(endsWith(readFile(dir.file("block.log")), kLastLine));
  expectFreeFall(dir.file("block.oub"), d, d.finish);
  expectOnlyJobFiles(dir);
}

constexpr double kStopBound = 3.0;  // seconds from the signal to the end of the process

// A stop signal inside a long step does not wait for the step to end: at whatever moment of a
// many-step run of a large cantilever on eight threads it comes (set-up, element pass, ordering,
// factorisation, solution, writing), the run ends with 128 + the signal long before the step would
// (the stop takes hold 0.4 s after the signal; the bound of 3 s leaves room for a test machine
// busy with other tests, and is still short of the first step of the large model), its log ends
// with the stop line, its results hold the steps it completed, whole, and no lock, marker or
// scratch file is left.
struct StepCase {
  int nx, across;
  std::vector<int> delaysMs;
};

// The cantilevers of the cases run on eight threads, each stopped by the signal at each of its
// moments.
void stopInsideSteps(int signal, const std::vector<StepCase>& cases) {
  const std::string name = nameOf(signal);
  examples::CantileverData beam;
  beam.poisson = 0.3;
  for (const StepCase& c : cases) {
    examples::Job job = examples::hexaCantilever(c.nx, c.across, c.across, beam);
    const std::string finish = "<finish_time>1</finish_time>";
    ASSERT_NE(job.xmd.find(finish), std::string::npos);
    job.xmd.replace(job.xmd.find(finish), finish.size(), "<finish_time>40</finish_time>");
    for (const int delayMs : c.delaysMs) {
      SCOPED_TRACE(job.name + ": " + name + " " + std::to_string(delayMs) + " ms after the run's start");
      TempDir dir;
      writeFile(dir.file(job.name + ".xmd"), job.xmd);
      writeFile(dir.file(job.name + ".fe"), job.fe);
      writeFile(dir.file(job.name + ".geo"), job.geo);
      std::filesystem::create_directories(dir.path() / "work");
      Environment environment = programEnvironment(dir);
      environment["NUMBER_OF_PROCESSORS"] = "8";
      ChildProcess child;
      ASSERT_TRUE(child.start({VORBIX_PROGRAM, dir.file(job.name + ".xmd"), "-o", "autoexit"},
                              ChildProcess::environment(environment)));
      // The moments count from the run's start (its log); before it a signal ends the program
      // as by default.
      const auto started = std::chrono::steady_clock::now() + kRunTimeout;
      while (!std::filesystem::exists(dir.file(job.name + ".log")) && std::chrono::steady_clock::now() < started) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      const auto signalled = std::chrono::steady_clock::now();
      ASSERT_EQ(::kill(child.pid, signal), 0);
      const std::optional<int> status = child.wait(kRunTimeout);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
      ASSERT_TRUE(status.has_value()) << "ended by a signal (a crash, or the signal's default action)";
      EXPECT_EQ(*status, 128 + signal);
      EXPECT_LT(seconds, kStopBound) << "from the signal to the end of the process";

      // The log ends with where the run stopped, and the results hold every step before it,
      // whole.
      const std::string log = dir.file(job.name + ".log");
      double stoppedAt = 0.0;
      if (std::filesystem::exists(log)) {
        const std::string text = readFile(log);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, std::regex("\nRun stopped by " + name + " at t = ([0-9.e+-]+)\n$")))
            << text.substr(text.size() > 600 ? text.size() - 600 : 0);
        stoppedAt = std::stod(m[1]);
      }
      const std::string oub = dir.file(job.name + ".oub");
      if (std::filesystem::exists(oub)) {
        const oub::File results = oub::readOubFile(oub);
        ASSERT_FALSE(results.steps.empty());
        EXPECT_DOUBLE_EQ(results.steps.back().time, stoppedAt);
        for (std::size_t k = 1; k < results.steps.size(); ++k) EXPECT_EQ(results.steps[k].time, results.steps[k - 1].time + 1.0);
      }
      for (const std::string& file : filesIn(dir.path())) {
        EXPECT_TRUE(file.rfind(job.name + ".", 0) == 0 && file != job.name + ".lck") << file;
      }
      EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "work")) << filesIn(dir.path() / "work").front();
    }
  }
}

TEST(StopSignalInsideAStep, EndsTheRunWithoutWaitingForTheStepWhereverItIs) {
  // A model whose first step outlasts every signal, and one of short steps, some written.
  stopInsideSteps(SIGTERM, {{120, 14, {50, 600, 1300, 2500, 3900}}, {40, 8, {200, 800, 1400, 2100}}});
}

// A hang-up is a stop signal like SIGTERM: inside a long first step (its set-up, element pass,
// ordering or factorisation) and between the short steps of a smaller model, with status 129.
TEST(StopSignalInsideAStep, AHangUpEndsTheRunAsSIGTERMDoes) {
  stopInsideSteps(SIGHUP, {{120, 14, {300, 1700}}, {40, 8, {500, 1200}}});
}

// The cantilever of nx x across x across hexa8 in the folder, run over 40 steps.
examples::Job longCantilever(int nx, int across) {
  examples::CantileverData beam;
  beam.poisson = 0.3;
  examples::Job job = examples::hexaCantilever(nx, across, across, beam);
  const std::string finish = "<finish_time>1</finish_time>";
  const std::size_t at = job.xmd.find(finish);
  if (at != std::string::npos) job.xmd.replace(at, finish.size(), "<finish_time>40</finish_time>");
  return job;
}

void writeJob(const TempDir& dir, const examples::Job& job) {
  writeFile(dir.file(job.name + ".xmd"), job.xmd);
  writeFile(dir.file(job.name + ".fe"), job.fe);
  writeFile(dir.file(job.name + ".geo"), job.geo);
  std::filesystem::create_directories(dir.path() / "work");
}

// Nothing of the run is left: no lock beside the job, no marker or scratch file in the working
// folder.
void expectNothingLeft(const TempDir& dir, const examples::Job& job) {
  for (const std::string& name : filesIn(dir.path())) {
    EXPECT_TRUE(name.rfind(job.name + ".", 0) == 0 && name != job.name + ".lck") << name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "work")) << filesIn(dir.path() / "work").front();
}

// The window program on the display, started on the job with eight threads.
void startInTheWindow(const OwnDisplay& display, const TempDir& dir, const examples::Job& job, ChildProcess& child) {
  Environment environment = programEnvironment(dir);
  environment["NUMBER_OF_PROCESSORS"] = "8";
  environment["DISPLAY"] = display.name();
  environment["QT_QPA_PLATFORM"] = std::nullopt;
  ASSERT_TRUE(child.start({VORBIX_PROGRAM, dir.file(job.name + ".xmd")}, ChildProcess::environment(environment)));
}

// The signal at each moment (after the run's log began) of a run in the window.
void stopRunsInTheWindow(const OwnDisplay& display, int signal, std::initializer_list<int> delaysMs) {
  const std::string name = nameOf(signal);
  for (const int delayMs : delaysMs) {
    SCOPED_TRACE(name + " " + std::to_string(delayMs) + " ms after the run's log began");
    TempDir dir;
    const examples::Job job = longCantilever(120, 14);
    writeJob(dir, job);
    ChildProcess child;
    ASSERT_NO_FATAL_FAILURE(startInTheWindow(display, dir, job, child));
    const auto started = std::chrono::steady_clock::now() + kRunTimeout;
    while (!std::filesystem::exists(dir.file(job.name + ".log")) && std::chrono::steady_clock::now() < started) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(child.pid, signal), 0);
    const std::optional<int> status = waitStatus(child, kRunTimeout);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 128 + signal);
    EXPECT_LT(seconds, kStopBound) << "from the signal to the end of the process";
    const std::string log = dir.file(job.name + ".log");
    if (std::filesystem::exists(log)) {
      const std::string text = readFile(log);
      EXPECT_TRUE(std::regex_search(text, std::regex("\nRun stopped by " + name + " at t = [0-9.e+-]+\n$")))
          << text.substr(text.size() > 600 ? text.size() - 600 : 0);
    }
    expectNothingLeft(dir, job);
  }
}

// The signal to the window left open after an eight-thread run.
void stopAnIdleWindow(const OwnDisplay& display, int signal) {
  TempDir dir;
  examples::Job job = longCantilever(40, 8);
  job.xmd = replaced(job.xmd, "<finish_time>40</finish_time>", "<finish_time>2</finish_time>");
  writeJob(dir, job);
  ChildProcess child;
  ASSERT_NO_FATAL_FAILURE(startInTheWindow(display, dir, job, child));
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
  while (!endsWith(readFile(dir.file(job.name + ".log")), kLastLine) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(endsWith(readFile(dir.file(job.name + ".log")), kLastLine)) << "the run did not end";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(::kill(child.pid, signal), 0);
  const std::optional<int> status = waitStatus(child, std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFSIGNALED(*status)) << "an idle window ends as the signal ends it, not with " << WEXITSTATUS(*status);
  EXPECT_EQ(WTERMSIG(*status), signal);
  expectNothingLeft(dir, job);
}

// The window program on a display: a stop signal during an eight-thread run (its ordering and
// factorisation among the moments) ends it as headless, within the same bound; and a stop signal to the
// window left open after an eight-thread run ends the program as the signal does by default
// (the run's ordering left no handler of its own behind).
TEST(StopSignalInTheWindow, EndsARunningOrIdleWindowProgramCleanly) {
  OwnDisplay display;
  ASSERT_FALSE(display.name().empty()) << "no X server could be started";
  stopRunsInTheWindow(display, SIGTERM, {100, 1000, 2500});
  stopAnIdleWindow(display, SIGTERM);
}

// A hang-up (the terminal that started the window closed) ends a run in the window as SIGTERM
// does, with status 129, and an idle window as the hang-up does by default.
TEST(StopSignalInTheWindow, AHangUpEndsItAsSIGTERMDoes) {
  OwnDisplay display;
  ASSERT_FALSE(display.name().empty()) << "no X server could be started";
  stopRunsInTheWindow(display, SIGHUP, {400, 1800});
  stopAnIdleWindow(display, SIGHUP);
}

// A run killed outright leaves its lock, its scratch marker (the file that stands for its
// scratch base) and its scratch files; the next run in the same working folder finds that their
// process has ended and removes them, and a run that goes on meanwhile keeps its own.
TEST(KilledRunScratch, IsRemovedByTheNextRun) {
  TempDir dir;
  const std::filesystem::path work = dir.path() / "work";
  std::filesystem::create_directories(work);
  examples::FallingBlockData d;
  d.finish = 2000.0;

  // A live run in another folder that shares the working folder, and its marker.
  TempDir live;
  ChildProcess running;
  ASSERT_TRUE(startLongRun(live, running, d, work.string()));
  ASSERT_EQ(markersIn(work).size(), 1u);
  const std::string liveMarker = markersIn(work).front();

  ChildProcess killed;
  ASSERT_TRUE(startLongRun(dir, killed, d));
  ASSERT_EQ(::kill(killed.pid, SIGKILL), 0);
  EXPECT_FALSE(killed.wait(kRunTimeout).has_value());
  std::vector<std::string> left = markersIn(work);
  left.erase(std::remove(left.begin(), left.end(), liveMarker), left.end());
  ASSERT_EQ(left.size(), 1u) << "the killed run's marker";
  EXPECT_TRUE(std::filesystem::exists(dir.file("block.lck")));
  // What the killed run's solver would have left beside its scratch base.
  const std::string base = (work / left.front()).string();
  writeFile(base + ".evl", "left by a killed run\n");
  // Not the run's: a file named like a scratch file without a marker, and one that only
  // begins with the marker's name.
  writeFile((work / "other7.evl").string(), "kept\n");
  writeFile(base + "x", "kept\n");

  d.finish = 1.0;
  writeFallingBlock(dir.path(), d);
  ASSERT_EQ(runProgram(dir, dir.file("block.xmd"), false), 0);
  expectFreeFall(dir.file("block.oub"), d, d.finish);
  EXPECT_FALSE(std::filesystem::exists(dir.file("block.lck")));
  std::vector<std::string> kept{left.front() + "x", "other7.evl"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(filesBesides(work, liveMarker), kept);
  EXPECT_EQ(markersIn(work), std::vector<std::string>{liveMarker}) << "the live run's marker stays";

  ASSERT_EQ(::kill(running.pid, SIGTERM), 0);
  EXPECT_EQ(running.wait(kRunTimeout), 128 + SIGTERM);
  EXPECT_EQ(filesIn(work), kept);
}

}  // namespace
}  // namespace vorbix::test
