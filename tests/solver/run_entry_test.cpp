// Whole runs through the run entry with the scalar-problem stand-ins: the log, the path and
// set-up failures, step and stage control, the exception rules, and a second run in the same
// process.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/store/mdb.h"
#include "core/run_report.h"
#include "run_control_fixture.h"
#include "solver/newton_iteration.h"
#include "solver/run_analysis.h"

namespace vorbix::test {
namespace {

class RunEntry : public RunFixture {};

// Position of each text in the log, in order; fails when one is missing or out of order.
void expectInOrder(const std::string& log, const std::vector<std::string>& texts) {
  std::size_t at = 0;
  for (const std::string& text : texts) {
    const std::size_t found = log.find(text, at);
    ASSERT_NE(found, std::string::npos) << "missing after position " << at << ": " << text;
    at = found + text.size();
  }
}

TEST_F(RunEntry, CleanRunWritesTheLogInOrder) {
  const int32_t result = run(writeModel("job", ModelOptions{}));
  EXPECT_EQ(result, 0);
  const std::string log = logOf("job");
  expectInOrder(log, {"Vorbixx64 Version 11.000 release date: March 20, 2026 Build 478.594\nAnalysis started at ",
                      "Initializing and data checking...\n", "\n**Initiation and Data file input = ",
                      "Start Processing...\n",
                      "Time/Step=1 current inc=1 iteration limit=10 error norm tolerance=1e-06\n", "Iter 1 error_norm 1 (",
                      "Iter 2 error_norm 0 (", "Total execution time: 0 min ", "\n  Solver: \t", "\n  Element:\t",
                      "\n  BC:\t", "\n  Misc:\t", "Process finished.\n"});
  EXPECT_TRUE(std::regex_search(log, std::regex("Iter 1 error_norm 1 \\(lhs=[^ ]+ energy=[^ ]+ t=[^)]+\\) runtime "
                                                "[0-9]+\\.[0-9]{3}/[0-9]+\\.[0-9]{3} sec\n")));
  // The timing line goes to the log file only.
  EXPECT_EQ(window_.text().find("**Initiation"), std::string::npos);
  EXPECT_NE(window_.text().find("Process finished.\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir_.file("job.oub")));
}

TEST_F(RunEntry, RefusedModelPathsEndBeforeTheLog) {
  std::filesystem::create_directories(dir_.path() / "d.x");
  const std::vector<std::string> names = {"job.xml", "job", "job.xmdx", "d.x/job"};
  for (const std::string& name : names) {
    window_.clear();
    writeFile(dir_.file("job.log"), "old log");
    EXPECT_EQ(run(dir_.file(name)), 1) << name;
    EXPECT_NE(window_.text().find("Error: Only XMD data file accepted!\n"), std::string::npos) << name;
    EXPECT_NE(window_.text().find("\nError found... Process error encounterred!\n\n"), std::string::npos) << name;
    EXPECT_EQ(readFile(dir_.file("job.log")), "old log") << name;
  }
}

TEST_F(RunEntry, CallWithoutAModelPathIsRefused) {
  wchar_t program[] = L"Vorbix64.exe";
  wchar_t* argv[] = {program, nullptr};
  EXPECT_EQ(runAnalysis(1, argv, nullptr, nullptr), 1);
  EXPECT_NE(window_.text().find("Missing input data file speci" "fication !\n"), std::string::npos) << window_.text();
}

TEST_F(RunEntry, ExtensionIsComparedWithoutRegardToCase) {
  writeModel("upper", ModelOptions{});
  std::filesystem::rename(dir_.file("upper.xmd"), dir_.file("upper.XMD"));
  EXPECT_EQ(run(dir_.file("upper.XMD")), 0);
  EXPECT_NE(logOf("upper").find("Process finished.\n"), std::string::npos);
}

TEST_F(RunEntry, MissingWorkingDirectoryEndsTheRun) {
  const std::string model = writeModel("job", ModelOptions{});
  writeFile(dir_.file("job.log"), "old log");
  env_.set("KIVO_TEMP", dir_.file("no-such-folder"));
  EXPECT_EQ(run(model), 1);
  EXPECT_NE(window_.text().find("Working directory does not exist or full!\n"), std::string::npos);
  EXPECT_EQ(readFile(dir_.file("job.log")), "old log");
  // The write test leaves nothing behind in a working folder.
  env_.set("KIVO_TEMP", dir_.file("work"));
  std::filesystem::create_directories(dir_.file("work"));
  EXPECT_EQ(run(model), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.file("work")));
}

// A model that cannot be opened ends the run before it writes or removes anything beside it:
// no log, no timing table; the reason is the report's.
TEST_F(RunEntry, MissingModelEndsTheRunBeforeItWritesAnything) {
  writeFile(dir_.file("gone.oub"), "earlier results");
  EXPECT_EQ(run(dir_.file("gone.xmd")), 1);
  const std::string reason = "Error! cannot open " + dir_.file("gone.xmd") + ": No such file or directory";
  EXPECT_NE(window_.text().find(reason + "\n"), std::string::npos) << window_.text();
  EXPECT_EQ(window_.text().find("Total execution time"), std::string::npos) << window_.text();
  EXPECT_FALSE(std::filesystem::exists(dir_.file("gone.log")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("gone.lck")));
  EXPECT_EQ(readFile(dir_.file("gone.oub")), "earlier results");
  EXPECT_EQ(lastRunReport().reason, reason);
  EXPECT_EQ(lastRunReport().logPath, "");
}

TEST_F(RunEntry, MissingMeshFailsTheSetUp) {
  const std::string model = writeModel("nomesh", ModelOptions{}, false);
  const int32_t result = run(model);
  EXPECT_GE(result, 1);
  EXPECT_EQ(logOf("nomesh").find("Start Processing"), std::string::npos);
}

TEST_F(RunEntry, StepTableSetsTheIncrements) {
  ModelOptions o;
  o.startIncrement = 0.1;
  o.timeIncrements = {0.5, 0.2};
  EXPECT_EQ(run(writeModel("job", o)), 0);
  const std::vector<double> times = stepTimes(logOf("job"));
  const std::vector<double> expected = {0.1, 0.2, 0.3, 0.4, 0.5, 0.7, 0.9, 1.0};
  ASSERT_EQ(times.size(), expected.size()) << logOf("job");
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(times[i], expected[i], 1e-9) << i;
}

TEST_F(RunEntry, IncrementEqualToTheSmallestStillSteps) {
  ModelOptions o;
  o.startIncrement = 0.25;
  o.minstep = 0.25;
  EXPECT_EQ(run(writeModel("job", o)), 0);
  // A remainder of the smallest increment is a step of its own: no step is merged into another.
  EXPECT_EQ(stepTimes(logOf("job")), (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
}

// Fixed increments whose sums miss the finish by rounding (0.1 is no binary fraction): the last
// step ends exactly at the finish, and no step doubles to reach it; a remainder below the
// smallest increment goes into the step before it.
TEST_F(RunEntry, FixedIncrementsReachTheFinishStepByStep) {
  struct Case {
    double finish, increment, smallest;
    std::vector<double> times;
  };
  const std::vector<Case> cases = {
      {1.0, 0.1, 0.1, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0}},
      {1.0, 0.1, 0.001, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0}},
      {0.3, 0.1, 0.1, {0.1, 0.2, 0.3}},
      {0.7, 0.1, 0.1, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7}},
      {1.0, 0.3, 0.15, {0.3, 0.6, 1.0}},  // 0.1 left: below the smallest increment
      {1.0, 0.3, 0.1, {0.3, 0.6, 0.9, 1.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.finish << " by " << c.increment << ", smallest " << c.smallest);
    ModelOptions o;
    o.finishTime = c.finish;
    o.startIncrement = c.increment;
    o.minstep = c.smallest;
    EXPECT_EQ(run(writeModel("job", o)), 0) << logOf("job");
    const std::vector<double> times = stepTimes(logOf("job"));
    ASSERT_EQ(times.size(), c.times.size()) << logOf("job");
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], c.times[i], 1e-12) << i;
    EXPECT_EQ(times.back(), c.finish);
  }
}

TEST_F(RunEntry, AFailedIterationCutsTheStepUnderAutomaticStepping) {
  ModelOptions o;
  o.automatic = 1;
  o.maxstep = 1.0;
  // The first element pass fails like a missing material property.
  scalarProblem().beforeElementPass = [](int32_t pass) {
    if (pass == 1) fatalExit(1);
  };
  EXPECT_EQ(run(writeModel("job", o)), 0);
  const std::vector<double> times = stepTimes(logOf("job"));
  ASSERT_GE(times.size(), 3u) << logOf("job");
  EXPECT_DOUBLE_EQ(times[0], 1.0);
  EXPECT_DOUBLE_EQ(times[1], 0.5);
  // Converged in 2 of 10 iterations: the increment grows by 1.6, then ends at the finish.
  EXPECT_DOUBLE_EQ(times[2], 1.0);
}

TEST_F(RunEntry, AutomaticSteppingReductionsFollowTheTable) {
  ModelOptions o;
  o.automatic = 1;
  o.minstep = 0.2;
  o.startIncrement = 1.0;
  // Every pass fails: 1, 0.5, 0.25 and then the smallest increment is reached.
  scalarProblem().beforeElementPass = [](int32_t) { fatalExit(1); };
  EXPECT_EQ(run(writeModel("job", o)), 1);
  const std::string log = logOf("job");
  const std::vector<double> times = stepTimes(log);
  ASSERT_EQ(times.size(), 3u) << log;
  EXPECT_DOUBLE_EQ(times[1], 0.5);
  EXPECT_DOUBLE_EQ(times[2], 0.25);
  EXPECT_NE(log.find("Automatic stepping control failed to converge at the minimum step size!\n"), std::string::npos);
  EXPECT_EQ(lastRunReport().reason, "Automatic stepping control failed to converge at the minimum step size!");
}

TEST_F(RunEntry, WithoutAutomaticSteppingAFailedStepEndsTheAnalysis) {
  // Iteration 2 of the cubic problem is far from converged, and the limit is 2.
  scalarProblem().c = 0.5;
  scalarProblem().loadScale = 20.0;
  ModelOptions o;
  o.maxiter = 2;
  o.secondStage = "1";
  EXPECT_EQ(run(writeModel("job", o)), 1);
  const std::string log = logOf("job");
  EXPECT_NE(log.find("Fail to converge at the max iteration step, reduce time/step or use automatic control.\n"),
            std::string::npos);
  EXPECT_EQ(iterationLines(log), 2);
  // No further stage runs, and the unconverged state is not written as results: the results
  // hold accepted states only, and the run accepted none.
  EXPECT_EQ(log.find("Starting Eigen Solution"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("job.oub")));
  // The run's report names the line it failed on (there is no error line), and its log.
  EXPECT_EQ(lastRunReport().reason,
            "Fail to converge at the max iteration step, reduce time/step or use automatic control.");
  EXPECT_EQ(lastRunReport().logPath, dir_.file("job.log"));
}

TEST_F(RunEntry, NonlinearStepConvergesWithinTheLimit) {
  scalarProblem().c = 0.05;
  ModelOptions o;
  o.errornorm = 1e-4;
  EXPECT_EQ(run(writeModel("job", o)), 0);
  const int32_t lines = iterationLines(logOf("job"));
  EXPECT_GE(lines, 4);
  EXPECT_LE(lines, 10);
}

TEST_F(RunEntry, DivergenceCutsTheStepUnderAutomaticStepping) {
  ModelOptions o;
  o.automatic = 1;
  scalarProblem().beforeElementPass = [](int32_t pass) {
    if (pass == 2) scalarProblem().loadScale = 1e12;
    if (pass == 3) scalarProblem().loadScale = 1.0;
  };
  run(writeModel("job", o));
  const std::string log = logOf("job");
  EXPECT_NE(log.find("Automatic step size reduction due to divergence detected (count=1, enorm="), std::string::npos)
      << log;
  const std::vector<double> times = stepTimes(log);
  ASSERT_GE(times.size(), 2u);
  EXPECT_DOUBLE_EQ(times[1], 0.5);
}

TEST_F(RunEntry, StageOfTypeNoneIsSkipped) {
  ModelOptions o;
  o.analysisType = "none";
  o.secondStage = "1";
  o.extraSystem = "";
  const std::string model = writeModel("job", o);
  std::string text = readFile(model);
  text.replace(text.find("</sys_analysis_eigen>"), 0, "<use_subspaceiteration>1</use_subspaceiteration>");
  writeFile(model, text);
  // The scalar problem stores no element matrices: the modal stage gets its mass from the nodes.
  scalarProblem().beforeElementPass = [](int32_t) {
    const double mass = 1.0;
    for (int32_t node = 1; node <= mdbLastIndex(kDbNode, nullptr, 0); ++node) mdbWriteRealRecord(kDbNodeLumpedInertia, node, &mass, 1);
  };
  EXPECT_EQ(run(model), 0) << logOf("job");
  const std::string log = logOf("job");
  EXPECT_EQ(iterationLines(log), 1);
  EXPECT_NE(log.find("Starting Eigen Solution ...\n"), std::string::npos);
  EXPECT_EQ(scalarProblem().solutions, 0);
}

TEST_F(RunEntry, UnknownAnalysisTypeStopsTheRun) {
  for (const std::string type : {"explicit", "fatigue_life", "no_such_type"}) {
    ModelOptions o;
    o.analysisType = type;
    EXPECT_EQ(run(writeModel("job", o)), 1) << type;
    const std::string log = logOf("job");
    EXPECT_NE(log.find("Error! Analysis type not supported: " + type +
                       "; the analysis types are static, dynamic, modal, modal_stiffened, modal_in_situ, "
                       "modal_thermal, buckling, buckling_stiffened, buckling_in_situ, frequencydomain\n"),
              std::string::npos)
        << type;
    EXPECT_NE(log.find("\nError found... Process error encounterred!\n"), std::string::npos) << type;
    EXPECT_EQ(iterationLines(log), 0) << type;
  }
}

TEST_F(RunEntry, GuardTextsOfTheStageSetUp) {
  struct Case {
    const char* text;
    ModelOptions options;
  };
  std::vector<Case> cases(3);
  cases[0].text = "There is no solver control setting !\n";
  cases[0].options.tolerance = false;
  cases[1].text = "Error! <start_time_increment> of <sys_timestep> in the model file is 1, below <minstepsize> 2 of "
                  "<sys_timestep_solver_tolerance>, the smallest time step allowed; make the first step larger or the "
                  "smallest one smaller\n";
  cases[1].options.minstep = 2.0;
  cases[2].text = "The current analysis time is already at the finish time !\n";
  cases[2].options.finishTime = 0.0;
  for (const Case& c : cases) {
    EXPECT_EQ(run(writeModel("job", c.options)), 1) << c.text;
    EXPECT_NE(logOf("job").find(c.text), std::string::npos) << c.text;
  }
}

TEST_F(RunEntry, IterationStopAboveTenEndsTheRunWithItsValue) {
  scalarProblem().beforeElementPass = [](int32_t) { throw IterationStop(99); };
  EXPECT_EQ(run(writeModel("job", ModelOptions{})), 99);
  const std::string log = logOf("job");
  // The after-stage clean-up still released the pool.
  EXPECT_NE(log.find("Multithread pool total threads released"), std::string::npos);
  EXPECT_NE(log.find("Process finished.\n"), std::string::npos);
}

// A part the build does not have, met inside an iteration, is not a failed iteration: no smaller
// step is tried and no result is written, the run ends at once.
TEST_F(RunEntry, MissingCapabilityEndsTheRunNotTheIteration) {
  scalarProblem().beforeElementPass = [](int32_t) {
    logMessage("Error! Shell elements of the test kind are refused.\n");
    endRunForMissingCapability();
  };
  ModelOptions o;
  o.automatic = 1;
  EXPECT_EQ(run(writeModel("job", o)), 1);
  const std::string log = logOf("job");
  EXPECT_NE(log.find("Error! Shell elements of the test kind are refused.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\nError found... Process error encounterred!\n"), std::string::npos) << log;
  EXPECT_EQ(stepTimes(log).size(), 1u) << log;
  EXPECT_EQ(scalarProblem().elementPasses, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("job.oub")));

  // The next run of the process is not marked.
  scalarProblem().beforeElementPass = nullptr;
  EXPECT_EQ(run(writeModel("job", ModelOptions{})), 0);
}

TEST_F(RunEntry, SmallIterationStopIsAFailedIteration) {
  scalarProblem().beforeElementPass = [](int32_t) { throw IterationStop(7); };
  EXPECT_EQ(run(writeModel("job", ModelOptions{})), 1);
  // The failure names itself; no step-size advice follows, as a smaller step would not mend it.
  const std::string log = logOf("job");
  EXPECT_NE(log.find("Error! The iteration stopped with the code 7.\nThe step to t = 1 was not computed: the "
                     "analysis stops.\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Fail to converge at the max iteration step"), std::string::npos) << log;
  EXPECT_EQ(lastRunReport().reason, "Error! The iteration stopped with the code 7.");
}

TEST_F(RunEntry, ExceptionAfterConvergenceIsNotAccepted) {
  // Iteration 2 converges, then its nodal update fails: the step must not count as converged.
  scalarProblem().afterNodalUpdate = [] {
    if (scalarProblem().elementPasses == 2) throw std::runtime_error("late failure");
  };
  ModelOptions o;
  o.errornorm = 10.0;
  EXPECT_EQ(run(writeModel("job", o)), 1);
  const std::string log = logOf("job");
  EXPECT_NE(log.find("Error! The iteration stopped: late failure\n"), std::string::npos) << log;
  EXPECT_NE(log.find("The step to t = 1 was not computed: the analysis stops.\n"), std::string::npos) << log;
  EXPECT_EQ(lastRunReport().reason, "Error! The iteration stopped: late failure");
}

TEST_F(RunEntry, ThreeTableCycleWritesTheExtraResultFiles) {
  env_.set("KIVO_AFEM", "1");
  EXPECT_EQ(run(writeModel("job", ModelOptions{})), 0);
  const std::string log = logOf("job");
  // Iteration 1 solves three times (three lines), iteration 2 runs its passes three times.
  EXPECT_EQ(iterationLines(log), 4) << log;
  EXPECT_EQ(scalarProblem().elementPasses, 4);
  for (const char* extension : {".oub", ".oubl", ".oubh"}) {
    EXPECT_TRUE(std::filesystem::exists(dir_.file(std::string("job") + extension))) << extension;
  }
}

// Times, dates and paths masked.
std::string normalised(std::string log) {
  log = std::regex_replace(log, std::regex("Analysis started at [^\n]*"), "Analysis started at <date>");
  log = std::regex_replace(log, std::regex("[0-9]+\\.[0-9]+/[0-9]+\\.[0-9]+ sec"), "<t> sec");
  log = std::regex_replace(log, std::regex("= +[0-9.]+ sec"), "= <t> sec");
  log = std::regex_replace(log, std::regex("Total execution time:[^P]*"), "<summary>\n");
  return log;
}

// The window's Abort during the third of ten steps: the run stops before the fourth, its log
// ends with where it stopped, the report says so, and a request after the run is gone.
TEST_F(RunEntry, AbortStopsTheRunBeforeItsNextStep) {
  ModelOptions o;
  o.startIncrement = 0.1;
  const std::string model = writeModel("job", o);
  scalarProblem().beforeElementPass = [this](int32_t) {
    if (stepTimes(window_.text()).size() == 3) requestRunAbort();
  };
  EXPECT_EQ(run(model), 1);
  const std::string log = logOf("job");
  EXPECT_EQ(stepTimes(log), (std::vector<double>{0.1, 0.2, 0.3}));
  const std::string end = "\nRun aborted by the user at t = 0.3\n";
  EXPECT_TRUE(log.size() > end.size() && log.compare(log.size() - end.size(), end.size(), end) == 0) << log;
  EXPECT_EQ(log.find("Process finished."), std::string::npos);
  EXPECT_TRUE(lastRunReport().aborted);
  EXPECT_DOUBLE_EQ(lastRunReport().abortedAt, 0.3);
  EXPECT_EQ(lastRunReport().reason, "");
  EXPECT_FALSE(runAbortRequested());

  scalarProblem().beforeElementPass = nullptr;
  EXPECT_EQ(run(model), 0);
  EXPECT_EQ(stepTimes(logOf("job")).size(), 10u);
  EXPECT_FALSE(lastRunReport().aborted);
}

TEST_F(RunEntry, TwoRunsInOneProcessWriteTheSameLog) {
  scalarProblem().c = 0.05;
  ModelOptions o;
  o.errornorm = 1e-4;
  const std::string model = writeModel("job", o);
  EXPECT_EQ(run(model), 0);
  const std::string first = normalised(logOf("job"));
  scalarProblem() = ScalarProblem{};
  scalarProblem().c = 0.05;
  EXPECT_EQ(run(model), 0);
  EXPECT_EQ(normalised(logOf("job")), first);
}

TEST_F(RunEntry, ProcessExitEndsWithTheRunsResult) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string meshless = writeModel("nomesh", ModelOptions{}, false);
  EXPECT_EXIT(
      {
        ::setenv("KIVO_PROCESSEXIT", "", 1);
        run(meshless);
      },
      ::testing::ExitedWithCode(1), "Run failed: Error ! can not open data file ");
  EXPECT_NE(logOf("nomesh").find("Process finished.\n"), std::string::npos);
  const std::string model = writeModel("job", ModelOptions{});
  EXPECT_EXIT(
      {
        ::setenv("KIVO_PROCESSEXIT", "1", 1);
        run(model);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorbix::test
