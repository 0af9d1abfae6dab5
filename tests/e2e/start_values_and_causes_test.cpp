// What a run tells its user, the real program on copies of the bar: sets whose time function of
// kind 0 does nothing are named in a warning while the rest of the model computes as it would
// without them, and a failed run's first line on the terminal names its own cause (the
// unsupported direction of a singular matrix, a results file that cannot be written), with no
// advice on the step size where a smaller step would not help.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bad_input_cases.h"
#include "example_jobs.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

const char* const kKindZero =
    "<time><type>0</type><time_values i=\"0\">0</time_values><time_values i=\"1\">1.5</time_values></time>";

// The bar's time function (from 0 at t = 0 to 1 at t = 1) in the set named.
std::string withTimeOf(const std::string& model, const std::string& set, const std::string& time) {
  const std::size_t at = model.find("<bc_name>" + set + "</bc_name>");
  EXPECT_NE(at, std::string::npos) << set;
  const std::size_t begin = model.find("<time>", at);
  const std::size_t end = model.find("</time>", begin) + 7;
  return model.substr(0, begin) + time + model.substr(end);
}

std::string extraSet(int index, const std::string& name, const std::string& type, const std::string& geometry,
                     const std::string& variable, const std::string& value) {
  return "\t<boundary_condition i=\"" + std::to_string(index) + "\"><bc_name>" + name + "</bc_name><type>" + type +
         "</type>" + geometry + "<type_variables i=\"0\">" + variable + "</type_variables><type_values i=\"0\">" +
         value + "</type_values>" + kKindZero + "</boundary_condition>\n";
}

std::string warningOf(int index, const std::string& name, const std::string& what) {
  return "Warning! boundary_condition " + std::to_string(index) + " (" + name +
         ") of the model file: its time function has type 0, which gives start values only, so " + what +
         "; a time function of type 1 to 3 applies it in the steps\n";
}

// The log's warning of a static step in which nothing acts, and the terminal's.
std::string emptyStep(int time) {
  return "Warning! The static step to t = " + std::to_string(time) +
         " carries nothing: no load, no prescribed value and no temperature change acts in it, so every result of "
         "the step is 0; check the model's boundary_condition sets (their types, geometry and time functions; a set "
         "the run leaves out is named above)\n";
}
const char* const kEmptyStepTerminal =
    "Warning! A static step carries nothing: no load, no prescribed value and no temperature change acts in it, so "
    "every result of the step is 0 (the log names the step)\n";

// The mean dispx of the loaded end's nodes in every step of the results file.
std::vector<double> endDisplacements(const std::filesystem::path& folder, double length) {
  const oub::File file = oub::readOubFile((folder / "bar.oub").string());
  EXPECT_TRUE(file.sound()) << file.report();
  std::size_t column = 0;
  for (std::size_t c = 0; c < file.nodeNames.size(); ++c) {
    if (file.nodeNames[c] == "dispx") column = c + 1;
  }
  EXPECT_GT(column, 0u);
  const std::vector<int32_t> end = nodesAt(meshNodes((folder / "bar.fe").string()), 0, length, length);
  std::vector<double> means;
  for (const oub::Step& step : file.steps) {
    double sum = 0.0;
    for (const int32_t n : end) sum += step.rows.at(static_cast<std::size_t>(n)).at(column);
    means.push_back(sum / static_cast<double>(end.size()));
  }
  return means;
}

// Two steps of the bar under a force ramped to 1 at t = 1 and 1.6 at t = 2, beside sets of kind
// 0 that do nothing: the run warns of each by name, ends with 0, and the bar's end moves by
// F f(t) L / (E A) at each step, as without those sets. The first step, at t = 0, holds the start
// values of the kind-0 sets. Only a force of kind 0: the same warning, and nothing moves.
TEST(StartValueSets, SetsOfKindZeroThatDoNothingAreNamedAndLeaveTheResultsAsTheyWere) {
  const examples::BarData bar;
  const std::string ramp =
      "<time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">0</time_values>"
      "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values><time_values i=\"4\">2</time_values>"
      "<time_values i=\"5\">1.6</time_values></time>";
  struct Case {
    const char* what;
    bool forceOfKindZero;
    std::vector<std::string> warnings;
    std::vector<double> factors;  // the force's factor at each step written
  };
  const Case cases[] = {
      {"a pressure and a support of kind 0 beside a ramped force",
       false,
       {warningOf(4, "idle pressure", "the pressure is never applied"),
        warningOf(5, "idle support", "the support holds nothing")},
       {0.0, 1.0, 1.6}},
      {"the force itself of kind 0",
       true,
       {warningOf(3, "axial force", "the force is never applied"), emptyStep(1), emptyStep(2)},
       {0.0, 0.0, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string model = copyExample("bar", dir.path());
    std::string text = replaced(readFile(model), "<finish_time>1</finish_time>", "<finish_time>2</finish_time>");
    text = withTimeOf(text, "axial force", c.forceOfKindZero ? std::string(kKindZero) : ramp);
    if (!c.forceOfKindZero) {
      text = replaced(text, "</feamodel>",
                      extraSet(4, "idle pressure", "bc_pressure",
                               "<geometry i=\"0\">1</geometry><geometry i=\"1\">10</geometry><geometry i=\"2\">1</geometry>",
                               "dispx", "40") +
                          extraSet(5, "idle support", "bc_nodefixed",
                                   "<geometry i=\"0\">6</geometry><geometry i=\"1\">1</geometry>", "dispz", "0") +
                          "</feamodel>");
    }
    writeFile(model, text);
    const std::optional<int> status = runProgram(dir, model, true);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    const std::string log = readFile(dir.file("bar.log"));
    expectInOrder(log, c.warnings);
    // Each set is named once, and only these sets.
    std::size_t warnings = 0;
    for (std::size_t at = log.find("Warning!"); at != std::string::npos; at = log.find("Warning!", at + 1)) ++warnings;
    EXPECT_EQ(warnings, c.warnings.size()) << log;
    const std::vector<double> moved = endDisplacements(dir.path(), bar.length);
    ASSERT_EQ(moved.size(), c.factors.size());
    for (std::size_t k = 0; k < moved.size(); ++k) {
      const double exact = c.factors[k] * bar.endDisplacement();
      EXPECT_NEAR(moved[k], exact, 1e-6 * bar.endDisplacement()) << "step " << k;
    }
  }
}

// A force whose time function gives start values only leaves the run's work undone: a clean run
// (status 0) that says so on the terminal under its finished line, as in its log.
TEST(StartValueSets, ALoadLeftUndoneIsSaidOnTheTerminalToo) {
  TempDir dir;
  const std::string model = copyExample("bar", dir.path());
  writeFile(model, withTimeOf(readFile(model), "axial force", kKindZero));
  const ProgramOutcome outcome = runToEnd(dir, {.arguments = {model, "-o", "autoexit"},
                                                .changes = {{"KIVO_PROCESSEXIT", ""}},
                                                .timeout = kRunTimeout,
                                                .keepOutput = true});
  EXPECT_EQ(outcome.status, std::optional<int>(0)) << outcome.err;
  const std::string warning = warningOf(3, "axial force", "the force is never applied");
  EXPECT_EQ(outcome.out, "Run finished: results in " + dir.file("bar.oub") + ", log in " + dir.file("bar.log") + "\n");
  // The warnings on standard error: the set, then the step it left without a load.
  EXPECT_EQ(outcome.err, warning + kEmptyStepTerminal);
  EXPECT_NE(readFile(dir.file("bar.log")).find(warning), std::string::npos);
}

// A failed run: its first line on standard error names the cause, and the log gives no step-size
// advice, which would not mend any of these; the step that failed leaves no results.
TEST(FailureCauses, TheFirstLineOfAFailedRunNamesItsOwnCause) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& folder, const std::string& model)> change;
    std::string firstLine;  // {folder} stands for the job's folder
  };
  const Case cases[] = {
      // Without its axial support the bar is free to slide along x: the pivot of a dispx vanishes.
      {"a support of kind 0 leaves the axial direction free",
       [](const std::filesystem::path&, const std::string& model) {
         writeFile(model, withTimeOf(readFile(model), "axial support", kKindZero));
       },
       "Run failed: Error! Solver Matrix singular or indefinite!! The pivot of node "},
      {"a folder where the results file should be",
       [](const std::filesystem::path& folder, const std::string&) {
         std::filesystem::create_directory(folder / "bar.oub");
       },
       "Run failed: Error! Cannot open the results file {folder}/bar.oub: Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string model = copyExample("bar", dir.path());
    c.change(dir.path(), model);
    const ProgramOutcome outcome = runToEnd(dir, {.arguments = {model, "-o", "autoexit"},
                                                  .changes = {{"KIVO_PROCESSEXIT", ""}},
                                                  .timeout = kRunTimeout,
                                                  .keepOutput = true});
    ASSERT_TRUE(outcome.status.has_value());
    EXPECT_NE(*outcome.status, 0);
    std::string expected = c.firstLine;
    if (const std::size_t at = expected.find("{folder}"); at != std::string::npos) {
      expected.replace(at, 8, dir.path().string());
    }
    EXPECT_EQ(outcome.err.rfind(expected, 0), 0u) << outcome.err;
    const std::string log = readFile(dir.file("bar.log"));
    EXPECT_EQ(log.find("reduce time/step"), std::string::npos) << log;
    EXPECT_EQ(log.find("automatic stepping"), std::string::npos) << log;
  }
  // The singular matrix names the free direction, and the support set of kind 0 that left it so.
  TempDir dir;
  const std::string model = copyExample("bar", dir.path());
  writeFile(model, withTimeOf(readFile(model), "axial support", kKindZero));
  ASSERT_TRUE(runProgram(dir, model, true).has_value());
  const std::string log = readFile(dir.file("bar.log"));
  expectInOrder(log, {warningOf(0, "axial support", "the support holds nothing"),
                      "Error! Solver Matrix singular or indefinite!! The pivot of node ",
                      ", dispx, vanished: nothing holds the model in that direction (a missing support) or no "
                      "material stiffens it there.\n",
                      "Error! Solution failed! Check the boundary condition and material data!\n",
                      "The step to t = 1 was not computed: the analysis stops.\n"});
  // Nothing was computed: the results hold the start values of the set of kind 0 (at t = 0, every
  // node at rest) and no step at t = 1.
  const oub::File file = oub::readOubFile(dir.file("bar.oub"));
  EXPECT_TRUE(file.sound()) << file.report();
  ASSERT_EQ(file.steps.size(), 1u);
  EXPECT_EQ(file.steps[0].time, 0.0);
  EXPECT_EQ(endDisplacements(dir.path(), examples::BarData{}.length), std::vector<double>{0.0});
}

// A worker thread that the system will not start: the run asks for four workers on the 40 x 4 x 4
// cantilever while its user may have one process only (RLIMIT_NPROC, which binds every user but
// root: the run is made as the user nobody). The run ends non-zero, its first line on the
// terminal names the thread, and the log says it before its closing lines.
TEST(FailureCauses, AWorkerThreadTheSystemWillNotStartIsNamedFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as a user with one process";
  constexpr uid_t kNobody = 65534;
  TempDir dir;
  const std::string model = copyExample("cantilever_hexa8_40x4x4", dir.path());
  std::filesystem::create_directories(dir.path() / "work");
  std::filesystem::create_directories(dir.path() / "config");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::all, std::filesystem::perm_options::add);
  }
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all, std::filesystem::perm_options::add);
  Environment changes = programEnvironment(dir);
  changes["NUMBER_OF_PROCESSORS"] = "4";
  changes["KIVO_PROCESSEXIT"] = "";
  const std::vector<std::string> environment = ChildProcess::environment(changes);
  const std::vector<std::string> arguments = {VORBIX_PROGRAM, model, "-o", "autoexit"};
  std::vector<char*> argv, envp;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string err = dir.file("stderr.txt");

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) ::dup2(fd, 2);
    const rlimit one{1, 1};
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setrlimit(RLIMIT_NPROC, &one) != 0 ||
        ::setuid(kNobody) != 0) {
      ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "the program did not end in time";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  ASSERT_NE(WEXITSTATUS(status), 126) << "cannot become the user nobody";
  EXPECT_NE(WEXITSTATUS(status), 0);
  const std::string text = readFile(err);
  EXPECT_EQ(text.rfind("Run failed: Error! The system can not create a multithread pool task!\n", 0), 0u) << text;
  const std::string log = readFile(dir.file("cantilever_hexa8_40x4x4.log"));
  expectInOrder(log, {"Error! The system can not create a multithread pool task!\n", "Process finished.\n"});
}

// The values a run carries over from an earlier run's text results (initialization_file
// prev.nrs) are held in every iteration of its steps, from the file's first step, and are no
// start values. The heated slab (x from 0 to 4, 0 and 100 at its ends) with the nodes of its
// middle plane x = 2 at 77 in the file's first step (99 in its second): the middle holds 77 and
// each half is linear between its end and 77, 57.75 at x = 1.5 and 82.75 at x = 2.5; the step at
// t = 0 holds no 77. The bar with dispx 10 at node 44 in the file's first step (100 in its
// second): the value is added as a force, so the held end carries 1000 + 10.
TEST(StartValueSets, CarriedOverResultsAreHeldInTheStepsFromTheFilesFirstStep) {
  const auto withResults = [](const std::string& model, const std::string& columns, const std::string& first,
                              const std::string& second) {
    writeFile((std::filesystem::path(model).parent_path() / "prev.nrs").string(),
              "node_result " + columns + " time/step 0\n" + first + "time/step 1\n" + second);
    writeFile(model, replaced(readFile(model), "\t</system>",
                              "\t\t<sys_opt_restart><restart>1</restart><initialization_file>prev.nrs"
                              "</initialization_file></sys_opt_restart>\n\t</system>"));
  };
  const auto column = [](const oub::File& file, const std::string& name) {
    for (std::size_t c = 0; c < file.nodeNames.size(); ++c) {
      if (file.nodeNames[c] == name) return c + 1;
    }
    ADD_FAILURE() << name;
    return std::size_t{0};
  };
  {
    SCOPED_TRACE("heated slab");
    TempDir dir;
    const std::string model = copyExample("heated_slab", dir.path());
    const std::map<int32_t, Point> nodes = meshNodes(dir.file("heated_slab.fe"));
    const auto rows = [&](double middle) {
      std::string text;
      for (const auto& [n, x] : nodes) text += std::to_string(n) + " " + (x[0] == 2.0 ? number(middle) : "-2000") + "\n";
      return text;
    };
    withResults(model, "temp", rows(77.0), rows(99.0));
    ASSERT_EQ(runProgram(dir, model, true), std::optional<int>(0)) << readFile(dir.file("heated_slab.log"));
    const oub::File file = oub::readOubFile(dir.file("heated_slab.oub"));
    ASSERT_TRUE(file.sound()) << file.report();
    ASSERT_EQ(file.steps.size(), 2u);
    const std::size_t temp = column(file, "temp");
    for (const auto& [n, x] : nodes) {
      const double expected = x[0] <= 2.0 ? 77.0 * x[0] / 2.0 : 77.0 + 23.0 * (x[0] - 2.0) / 2.0;
      EXPECT_NEAR(file.steps.back().rows.at(static_cast<std::size_t>(n)).at(temp), expected, 1e-4) << "node " << n;
      EXPECT_NE(file.steps.front().rows.at(static_cast<std::size_t>(n)).at(temp), 77.0f) << "node " << n;
    }
  }
  {
    SCOPED_TRACE("bar");
    TempDir dir;
    const std::string model = copyExample("bar", dir.path());
    const auto rows = [](double atEnd) {
      std::string text;
      for (int n = 1; n <= 44; ++n) text += std::to_string(n) + " " + (n == 44 ? number(atEnd) : "0") + " 0 0\n";
      return text;
    };
    withResults(model, "dispx dispy dispz", rows(10.0), rows(100.0));
    ASSERT_EQ(runProgram(dir, model, true), std::optional<int>(0)) << readFile(dir.file("bar.log"));
    const oub::File file = oub::readOubFile(dir.file("bar.oub"));
    ASSERT_TRUE(file.sound()) << file.report();
    ASSERT_FALSE(file.steps.empty());
    const std::size_t sum = column(file, "sum_x");
    double reaction = 0.0;
    for (const int n : {1, 12, 23, 34}) reaction += file.steps.back().rows.at(static_cast<std::size_t>(n)).at(sum);
    EXPECT_NEAR(reaction, 1010.0, 1e-2);
  }
}

}  // namespace
}  // namespace vorbix::test
