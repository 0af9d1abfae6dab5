// Reading earlier node results: a file of the text writer read back, the tolerated forms of the
// format, and files that are not node result files or that name nodes the model lacks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/store/fdb.h"
#include "results/earlier_results.h"
#include "tests/results/saved_files_fixture.h"

namespace vorbix::test {
namespace {

class EarlierResultsTest : public SavedFilesTest {
 protected:
  int32_t readFrom(const std::string& path) {
    layout().modelPath = wide(path);
    return readNodeResultsText();
  }
  int32_t readText(const std::string& text) {
    writeFile(dir().file("earlier.out"), text);
    return readFrom(dir().file("earlier.out"));
  }
  static std::vector<double> imported(int32_t record) {
    int32_t length = 0;
    const double* values = fdbReadRecordWithLength(kImportedNodalTable, record, &length, 0);
    return values != nullptr ? std::vector<double>(values, values + length) : std::vector<double>();
  }
  static double stepTime(int32_t step) {
    const double* time = mdbRealRecord(kDbEarlierResultTimes, step, 0);
    return time != nullptr ? *time : -1.0;
  }
};

// Two steps of the text writer: their times, and the rows of step s at s * 4 + node (the model's
// highest node index is 3).
TEST_F(EarlierResultsTest, ReadsBackEveryStepOfTheTextWriter) {
  writeTwoTextSteps();

  ASSERT_EQ(readFrom(jobFile(".out")), 1);
  EXPECT_EQ(importedNodalColumns(),
            (std::vector<std::string>{"disp_magnitude", "dispx", "dispy", "dispz", "sum_x", "sum_y", "sum_z"}));
  EXPECT_EQ(importedStepCount(), 2);
  EXPECT_EQ(layout().resultReaderState[0], 7);
  EXPECT_EQ(layout().resultReaderState[3], 2);
  EXPECT_EQ(stepTime(0), 1.5);
  EXPECT_EQ(stepTime(1), 2.0);
  EXPECT_EQ(mdbLastIndex(kDbEarlierResultTimes, nullptr, 0), 1);
  EXPECT_TRUE(imported(0).empty()) << "node 0 has no row";
  EXPECT_EQ(imported(1), (std::vector<double>{0, 0, 0, 0, -10, 0, 2.5}));
  EXPECT_EQ(imported(2), (std::vector<double>{5, 3, 4, 0, 0, 0, 0}));
  EXPECT_EQ(imported(3), (std::vector<double>{1.14564, 0.5, -0.25, 1, 0.125, 0, 0}));
  EXPECT_EQ(imported(4 + 2), (std::vector<double>{10, 6, 8, 0, 0, 0, 0}));
  EXPECT_EQ(imported(4 + 3), imported(3));
  EXPECT_EQ(messages().find("Warning"), std::string::npos);
}

// Names in capitals are kept in lower case and end at the first TIME/STEP in any case; a later
// step line must be in lower case (another line is reported and passed over); empty lines are
// skipped.
TEST_F(EarlierResultsTest, ToleratedFormsOfTheFormat) {
  buildSmallModel();
  ASSERT_EQ(readText("some header words\nnode_result TEMP DispX\nTIME/STEP 0.5\n1 10 0.25\n\n\n"
                     "2 20 +0\nTIME/STEP 1\n3 1 2\n  time/step 2\n1 11 0.5\nbogus line\n2 21 0\n3 2 3\n"),
            1);
  EXPECT_EQ(importedNodalColumns(), (std::vector<std::string>{"temp", "dispx"}));
  EXPECT_EQ(importedStepCount(), 2);
  EXPECT_EQ(stepTime(0), 0.5);
  EXPECT_EQ(stepTime(1), 2.0);
  EXPECT_EQ(imported(1), (std::vector<double>{10, 0.25}));
  EXPECT_EQ(imported(2), (std::vector<double>{20, 0}));
  EXPECT_EQ(imported(3), (std::vector<double>{1, 2}));
  EXPECT_EQ(imported(4 + 1), (std::vector<double>{11, 0.5}));
  EXPECT_EQ(imported(4 + 3), (std::vector<double>{2, 3}));
  const std::string log = messages();
  EXPECT_EQ(log, "output file format unknown...\noutput file format unknown...\n");
}

TEST_F(EarlierResultsTest, ANameIsKeptToSixtyCharacters) {
  buildSmallModel();
  const std::string name(70, 'a');
  ASSERT_EQ(readText("node_result " + name + " b\ntime/step 0\n1 1 2\n2 1 2\n3 1 2\n"), 1);
  EXPECT_EQ(importedNodalColumns(), (std::vector<std::string>{std::string(60, 'a'), "b"}));
}

TEST_F(EarlierResultsTest, RowsOfNodesTheModelLacksAreLeftOutWithOneWarning) {
  buildSmallModel();
  ASSERT_EQ(readText("node_result a\ntime/step 0\n9 1\n-1 2\n3 3\n4 4\n1 1\n2 2\n"), 1);
  EXPECT_EQ(imported(3), std::vector<double>{3});
  EXPECT_EQ(fdbLastIndex(kImportedNodalTable, nullptr, 0), 3);
  const std::string log = messages();
  const std::string warning = "Warning! The node result file " + dir().file("earlier.out") +
                              " names node 9, which the model does not have: such rows are not read\n";
  EXPECT_EQ(log, warning);
}

TEST_F(EarlierResultsTest, FilesThatAreNoNodeResults) {
  buildSmallModel();
  EXPECT_EQ(readText("data_version 11\ndata_title x\n"), 0);
  EXPECT_EQ(messages(), "Error! The output file is not an KIVO output file!\n");
  EXPECT_EQ(readText("node_result a b c\n"), 0) << "no time/step";
  EXPECT_EQ(readFrom(dir().file("missing.out")), 0);
  EXPECT_EQ(importedStepCount(), 0);
  EXPECT_EQ(messages(), "Error! The output file is not an KIVO output file!\n") << "nothing more reported";
}

// A number is the whole word and finite, and a row has a value for every column: anything else
// refuses the file, naming it, the line and the text.
TEST_F(EarlierResultsTest, FilesWithWhatIsNoNumberAreRefusedNamingTheLine) {
  const struct {
    std::string text;
    std::string refusal;
  } cases[] = {
      {"node_result a b\ntime/step 0\n1 1 2\n2 1 100C\n", "line 4: the value \"100C\" of node 2, column b, is not a finite number"},
      {"node_result a b\ntime/step 0\n1 1 2\n2 1\n", "line 4: node 2 has 1 of the 2 values of a row"},
      {"node_result a b\ntime/step 0\n1 nan 2\n", "line 3: the value \"nan\" of node 1, column a, is not a finite number"},
      {"node_result a b\ntime/step 0\n1 1 -inf\n", "line 3: the value \"-inf\" of node 1, column b, is not a finite number"},
      {"node_result a b\ntime/step 0\n1 1 2\n0x2 1 2\n", "line 4: \"0x2\" is not a node number"},
      {"node_result a b\ntime/step 0\n3e0 1 2\n", "line 3: \"3e0\" is not a node number"},
      {"node_result a\ntime/step 0s\n1 1\n", "line 2: the step's time \"0s\" is not a finite number"},
      {"node_result a\ntime/step\n1 1\n", "line 2: time/step is not followed by the step's time"},
      {"node_result a\ntime/step 0\n1 1\ntime/step NaN\n", "line 4: the step's time \"NaN\" is not a finite number"},
      {"node_result a\ntime/step 0\n" + std::string(3 << 20, '7'), "line 3: the line is longer than 1048576 characters; this is no node result file"},
      {std::string(2 << 20, ' ') + "node_result a\n", "line 1: the line is longer than 1048576 characters; this is no node result file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    buildSmallModel();
    const std::size_t before = messages().size();
    EXPECT_EQ(readText(c.text), 0);
    EXPECT_EQ(messages().substr(before), "Error! The node result file " + dir().file("earlier.out") + ", " + c.refusal + "\n");
  }
}

// The writer ends every line: a file whose last line holds words and no line end was cut short,
// and a step without the row of a node of the model (nodes 1 to 3) would leave that node
// without its value. Both refuse the file, naming the line or the nodes; blanks after the last
// line end are no cut.
TEST_F(EarlierResultsTest, AFileCutShortOrWithoutTheRowsOfSomeNodesIsRefused) {
  const struct {
    std::string text;
    std::string refusal;
  } cases[] = {
      {"node_result a\ntime/step 0\n1 1\n2 2\n3 7", "line 5: the file ends inside this line, after \"3 7\", with no "
                                                   "line end: it was cut short (every line of a node result file ends "
                                                   "with one)"},
      {"node_result a\ntime/step 0\n1 1\n2 2\n3 7 \t", "line 5: the file ends inside this line, after \"3 7\""},
      {"node_result a\ntime/step 0\n1 1\n2 2\n3 7\ntime/step 1\n1 1\n2 " + std::string(50, '2'),
       "line 8: the file ends inside this line, after \"...2222222222222222222222222222222222222222\""},
      {"node_result a time/step 0", "line 1: the file ends inside this line, after \"node_result a time/step 0\""},
      {"node_result a\ntime/step 0\n1 1\n", "holds no row of nodes 2, 3 (2 of the model's 3 nodes) in its step 1 "
                                           "(time/step 0): the run takes every node's prescribed values from its row"},
      {"node_result a\ntime/step 0\n1 1\n2 2\n3 3\ntime/step 0.5\n3 3\n1 1\n",
       "holds no row of node 2 (1 of the model's 3 nodes) in its step 2 (time/step 0.5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    buildSmallModel();
    const std::size_t before = messages().size();
    EXPECT_EQ(readText(c.text), 0);
    const std::string said = messages().substr(before);
    const std::string start = "Error! The node result file " + dir().file("earlier.out");
    EXPECT_EQ(said.rfind(start, 0), 0u) << said;
    EXPECT_NE(said.find(c.refusal), std::string::npos) << said;
    EXPECT_EQ(said.back(), '\n');
  }
  buildSmallModel();
  EXPECT_EQ(readText("node_result a\ntime/step 0\n1 1\n2 2\n3 3\n  \t"), 1) << "blanks after the last line end";
  EXPECT_EQ(readText("node_result a\ntime/step 0\n1 1\n2 2\n3 3\n"), 1);
}

}  // namespace
}  // namespace vorbix::test
