// The program where the run's surroundings fail: the working folder, another run of the same job,
// the results file, a long job name, a model without content. Each failure says why, on the
// terminal when no log can be written, and never leaves earlier results looking like new ones.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "bad_input_cases.h"
#include "example_jobs.h"
#include "program_run.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// The program on a model, headless, its standard error kept.
ProgramOutcome run(const TempDir& dir, const std::string& model, const std::string& workFolder) {
  // The working folder reaches the program only through KIVO_TEMP, and keepOutput is what fills
  // outcome.err, which the terminal-message checks read. The status may be empty, so every test
  // checks has_value before comparing it.
  return runToEnd(dir, {.arguments = {model, "-o", "autoexit"},
                        .changes = {{"KIVO_TEMP", workFolder}, {"KIVO_PROCESSEXIT", ""}},
                        .timeout = std::chrono::seconds(120),
                        .keepOutput = true});
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test gets a fresh TempDir holding a copy of the bar example and an empty work folder, so no
// test sees files left by another.
class RunEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = copyExample("bar", dir_.path());
    std::filesystem::create_directories(work());
  }
  // Files beside the model share its stem: for example, job(".log") is the path of bar.log in the
  // test folder.
  std::string work() const { return dir_.file("work"); }
  std::string job(const std::string& extension) const { return dir_.file("bar" + extension); }

  TempDir dir_;
  std::string model_;
};

TEST_F(RunEnvironment, AWorkingFolderThatCannotTakeFilesIsNamedOnTheTerminal) {
  const std::string file = dir_.file("plain-file");
  writeFile(file, "x");
  // Two kinds of unusable folder: one that does not exist, and a plain file. Both must give the
  // same two messages, the second naming the folder with a slash appended.
  for (const std::string& folder : {dir_.file("missing"), file}) {
    SCOPED_TRACE(folder);
    const ProgramOutcome outcome = run(dir_, model_, folder);
    ASSERT_TRUE(outcome.status.has_value());
    EXPECT_NE(*outcome.status, 0);
    EXPECT_TRUE(contains(outcome.err, "Working directory does not exist or full!\n")) << outcome.err;
    EXPECT_TRUE(contains(outcome.err, "Error! Cannot create a file in the working directory " + folder + "/: "))
        << outcome.err;
    // No log is written beside the model here, so the error can only appear on standard error.
    EXPECT_FALSE(std::filesystem::exists(job(".log")));
  }
}

TEST_F(RunEnvironment, AModelWithoutTheXmdExtensionIsRefusedOnTheTerminal) {
  const std::string other = dir_.file("bar.txt");
  std::filesystem::copy_file(model_, other);
  const ProgramOutcome outcome = run(dir_, other, work());
  ASSERT_TRUE(outcome.status.has_value());
  EXPECT_NE(*outcome.status, 0);
  EXPECT_TRUE(contains(outcome.err, "Error: Only XMD data file accepted!\n")) << outcome.err;
}

TEST_F(RunEnvironment, ASecondRunOfAJobThatIsRunningIsRefusedAndTouchesNothing) {
  // A first clean run leaves a log and results; the snapshot of every file taken after it is what
  // the refused run must leave unchanged.
  ASSERT_EQ(run(dir_, model_, work()).status, 0);
  const std::map<std::string, std::string> before = folderFiles(dir_.path());
  ASSERT_EQ(before.count("bar.oub"), 1u);

  // Another run holds the job.
  const int fd = ::open(job(".lck").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // The exclusive flock stays held for the whole second run and is released only by the close
  // after it.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const ProgramOutcome refused = run(dir_, model_, work());
  ::close(fd);

  ASSERT_TRUE(refused.status.has_value());
  EXPECT_NE(*refused.status, 0);
  EXPECT_TRUE(contains(refused.err, "Error! The job " + model_ + " is being run by another process")) << refused.err;
  std::map<std::string, std::string> after = folderFiles(dir_.path());
  // The test itself created bar.lck, so it is dropped before comparing. The snapshot taken earlier
  // has no lock file, since a clean run removes its own.
  after.erase("bar.lck");
  EXPECT_TRUE(after == before) << "the running job's log or results were changed";
}

TEST_F(RunEnvironment, ALockLeftByARunThatDiedIsTakenOverAndRemoved) {
  // An empty lock file with no flock held looks like one left by a run that died. The program must
  // take it over, run to the end, delete it and write displacements.
  writeFile(job(".lck"), "");
  const ProgramOutcome outcome = run(dir_, model_, work());
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(job(".lck")));
  EXPECT_FALSE(lastStepDisplacements(job(".oub")).empty());
}

TEST_F(RunEnvironment, ARerunThatFailsInItsSetUpLeavesNoEarlierResults) {
  ASSERT_EQ(run(dir_, model_, work()).status, 0);
  ASSERT_TRUE(std::filesystem::exists(job(".oub")));
  // Deleting the mesh file makes the rerun fail during set-up. The earlier bar.oub must then be
  // gone rather than left looking like this run's results.
  std::filesystem::remove(job(".fe"));
  const ProgramOutcome outcome = run(dir_, model_, work());
  ASSERT_TRUE(outcome.status.has_value());
  EXPECT_NE(*outcome.status, 0);
  EXPECT_FALSE(std::filesystem::exists(job(".oub"))) << "the previous run's results look current";
}

TEST_F(RunEnvironment, AResultsFileThatCannotBeWrittenIsNamedWithTheReason) {
  // A directory at the results path makes opening it fail with EISDIR, whose standard text "Is a
  // directory" the log must carry.
  std::filesystem::create_directory(job(".oub"));
  const ProgramOutcome outcome = run(dir_, model_, work());
  ASSERT_TRUE(outcome.status.has_value());
  EXPECT_NE(*outcome.status, 0);
  const std::string log = readFile(job(".log"));
  EXPECT_TRUE(contains(log, "Error! Cannot open the results file " + job(".oub") + ": Is a directory\n")) << log;
}

TEST_F(RunEnvironment, AJobNameAtTheFileSystemLimitStillRuns) {
  // 246 characters: with the time of day and the solver's extensions the scratch names would
  // pass the limit of 255 unless they are cut.
  const std::string name(246, 'j');
  // Every job file is copied under the 246-character stem, so only the name differs from the bar
  // example.
  for (const char* extension : kJobExtensions) {
    std::filesystem::copy_file(job(extension), dir_.file(name + extension));
  }
  const ProgramOutcome outcome = run(dir_, dir_.file(name + ".xmd"), work());
  EXPECT_EQ(outcome.status, 0) << readFile(dir_.file(name + ".log"));
  const examples::BarData bar;
  const std::map<int32_t, Point> displacements = lastStepDisplacements(dir_.file(name + ".oub"));
  const std::map<int32_t, Point> nodes = meshNodes(dir_.file(name + ".fe"));
  // These are the nodes whose first coordinate lies in [length, length], that is, the loaded end
  // of the bar.
  const std::vector<int32_t> end = nodesAt(nodes, 0, bar.length, bar.length);
  ASSERT_FALSE(end.empty());
  for (int32_t id : end) {
    ASSERT_EQ(displacements.count(id), 1u);
    EXPECT_NEAR(displacements.at(id)[0], bar.endDisplacement(), 1e-6 * bar.endDisplacement());
  }
  // Scratch files with shortened names must be removed just like ordinary ones.
  EXPECT_TRUE(std::filesystem::is_empty(work()));
}

TEST_F(RunEnvironment, AModelWithoutContentSaysSo) {
  // The first case has an empty feamodel root; the second has a version and a material but no
  // system section.
  const struct {
    const char* xml;
    const char* message;
  } cases[] = {
      {"<?xml version=\"1.0\"?>\n<feamodel></feamodel>\n", " holds no model data.\n"},
      {"<?xml version=\"1.0\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<material i=\"1\"><name>steel"
       "</name></material></feamodel>\n",
       " has no system section.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Each case overwrites the same model copy. Unlike a bad working folder, these failures are
    // reported in the log.
    writeFile(model_, c.xml);
    const ProgramOutcome outcome = run(dir_, model_, work());
    ASSERT_TRUE(outcome.status.has_value());
    EXPECT_NE(*outcome.status, 0);
    const std::string log = readFile(job(".log"));
    EXPECT_TRUE(contains(log, "Error! The model file " + model_ + c.message)) << log;
  }
}

}  // namespace
}  // namespace vorbix::test
