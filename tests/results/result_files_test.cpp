// Removal of an earlier run's result files before a run, and nothing else; the numbered jobs
// that follow mesh changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "tests/results/results_fixture.h"

namespace vorbix::test {
namespace {

namespace fs = std::filesystem;

// create gives each name one byte of content; present lists the names directly in the folder,
// without recursion.
class ResultFilesTest : public ResultsTest {
 protected:
  void create(const std::vector<std::string>& names) {
    for (const std::string& name : names) writeFile(dir().file(name), "x");
  }
  std::set<std::string> present() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir().path())) names.insert(entry.path().filename().string());
    return names;
  }
};

// Files that are never removed: other extensions of the job, other jobs, and names that only
// resemble result files.
const std::vector<std::string> kOthers = {"job.xmd",   "job.fe",      "job.geo",  "job.log", "job.rs",
                                          "other.oub", "job.oub.bak", "jobx.out", "job.OUB", "job.t3",
                                          "job0.fe",   "job0.out",    "job.eib2"};
// The job's own result files, removed in every case.
const std::vector<std::string> kResults = {"job.out", "job.oub", "job.oubh", "job.oubl", "job.eou",
                                           "job.eig", "job.eib", "job.lcn",  "job.stn"};
// Numbered jobs with no job4, so a walk up from job1 reaches job3 and stops; job5 stays, as the
// first case expects.
const std::vector<std::string> kSeries = {"job1.fe", "job1.out", "job1.oub", "job2.fe",  "job2.oub",
                                          "job3.fe", "job3.out", "job5.fe",  "job5.out", "job5.oub"};

struct SeriesCase {
  const char* name;
  bool numbered;
  int32_t meshOutput;
  // Numbered files expected to remain after removal.
  std::set<std::string> seriesLeft;
};

class DeleteResultFilesTest : public ResultFilesTest, public ::testing::WithParamInterface<SeriesCase> {};

TEST_P(DeleteResultFilesTest, RemovesTheJobsResultFilesAndOnlyThem) {
  const SeriesCase& c = GetParam();
  create(kOthers);
  create(kResults);
  create(kSeries);
  // Numbered files go only when both the argument is true and this flag is nonzero; either one off
  // keeps the whole series.
  analysisLayout().elementFailureActive = c.meshOutput;
  deleteResultFiles(c.numbered);

  // kOthers always remain and kResults never do, so only the series part differs between cases.
  std::set<std::string> expected(kOthers.begin(), kOthers.end());
  expected.insert(c.seriesLeft.begin(), c.seriesLeft.end());
  EXPECT_EQ(present(), expected);
}

const std::set<std::string> kAllSeries(kSeries.begin(), kSeries.end());

INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteResultFilesTest,
    ::testing::Values(SeriesCase{"NumberedWithMeshOutput", true, 1, {"job5.fe", "job5.out", "job5.oub"}},
                      SeriesCase{"NotNumbered", false, 1, kAllSeries},
                      SeriesCase{"MeshOutputOff", true, 0, kAllSeries}),
    [](const ::testing::TestParamInfo<SeriesCase>& param) { return std::string(param.param.name); });

TEST_F(ResultFilesTest, NoEarlierFilesIsNoError) {
  analysisLayout().elementFailureActive = 1;
  deleteResultFiles(true);
  EXPECT_TRUE(present().empty());
}

// Directories with result names survive, but the regular file job1.out in the series is still
// removed.
TEST_F(ResultFilesTest, DirectoriesWithResultNamesAreLeftAlone) {
  fs::create_directory(dir().file("job.oub"));
  fs::create_directory(dir().file("job1.fe"));
  create({"job1.out"});
  analysisLayout().elementFailureActive = 1;
  deleteResultFiles(true);
  EXPECT_EQ(present(), (std::set<std::string>{"job.oub", "job1.fe", "job1.out"}));
}

// Removing the link must not follow it: target.dat stays.
TEST_F(ResultFilesTest, SymbolicLinksAreRemovedNotTheirTargets) {
  create({"target.dat"});
  fs::create_symlink(dir().file("target.dat"), dir().file("job.out"));
  deleteResultFiles(true);
  EXPECT_EQ(present(), (std::set<std::string>{"target.dat"}));
}

// After a mesh change while element failure is active: the numbered jobs job1, job2 with their
// mesh files, each starting without earlier results.
TEST_F(ResultFilesTest, EachMeshChangeStartsTheNextNumberedJob) {
  realRecord(kDbNode, 1, {0, 0, 0});
  realRecord(kDbNode, 2, {1.5, 0, 0});
  intRecord(kDbElement, 1, {kDbRod, 1, 2});
  intRecord(kDbElementMaterialtype, 1, {0});
  // The scratch base lets the case see which solver scratch files each step removes.
  runState().scratchBase = dir().file("scratch");
  create({"job.out", "job1.out", "job1.oub", "job1.lcn", "job2.eig", "scratch.PCS", "scratch.PCE", "scratch.clg"});
  // Without element failure nothing happens.
  advanceCrackOutput();
  EXPECT_EQ(runState().jobBasePath, wide(dir().file("job")));
  EXPECT_EQ(meshBlocksWritten(), 0);

  analysisLayout().elementFailureActive = 1;
  // Setting a remembered name shows that advancing to a numbered job forgets it.
  resultFileNames().out = wide(jobFile(".out"));
  advanceCrackOutput();
  EXPECT_EQ(runState().jobBasePath, wide(dir().file("job1")));
  EXPECT_EQ(meshBlocksWritten(), 1);
  EXPECT_TRUE(resultFileNames().out.empty());
  const std::string mesh = readFile(dir().file("job1.fe"));
  EXPECT_NE(mesh.find("node 2 1.5"), std::string::npos) << mesh;
  EXPECT_NE(mesh.find("rod 1 0 1 2"), std::string::npos) << mesh;
  // The first call keeps the solver's files; the numbered job's results go, the job's stay.
  EXPECT_EQ(present(), (std::set<std::string>{"job.out", "job1.fe", "job2.eig", "scratch.PCS", "scratch.PCE",
                                              "scratch.clg"}));
  // The second step to job2 also removes job2.eig and the two scratch files with .PCS and .PCE,
  // but keeps scratch.clg.
  advanceCrackOutput();
  EXPECT_EQ(runState().jobBasePath, wide(dir().file("job2")));
  EXPECT_EQ(meshBlocksWritten(), 2);
  EXPECT_EQ(present(), (std::set<std::string>{"job.out", "job1.fe", "job2.fe", "scratch.clg"}));
  // A new run starts the series again from its own job.
  runState().jobBasePath = wide(dir().file("job"));
  // After the reset the numbering starts from the job again, so the next step gives job1, not
  // job3.
  resetResultWriterState();
  advanceCrackOutput();
  EXPECT_EQ(runState().jobBasePath, wide(dir().file("job1")));
}

TEST_F(ResultFilesTest, ClearJobFileNamesEmptiesEveryRememberedPath) {
  ResultFileNames& names = resultFileNames();
  names.out = names.oub = names.eou = names.eig = names.eib = names.lcn = names.stn = L"/somewhere/job.x";
  names.stepHeadersWritten.push_back(L"/somewhere/job.oub");
  // Both the path fields and the list of files whose step headers were written must be emptied.
  clearJobFileNames();
  for (const std::wstring* path :
       {&names.out, &names.oub, &names.eou, &names.eig, &names.eib, &names.lcn, &names.stn}) {
    EXPECT_TRUE(path->empty());
  }
  EXPECT_TRUE(names.stepHeadersWritten.empty());
}

}  // namespace
}  // namespace vorbix::test
