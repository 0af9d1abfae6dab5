// The text result files: the bytes of a small fixture's .out and .eou, the number format, the
// columns the text leaves out of the binary file's, and when the files are written.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "core/fatal.h"
#include "core/store/keyword_code.h"
#include "results/result_columns.h"
#include "results/text_results.h"
#include "tests/results/saved_files_fixture.h"

namespace vorbix::test {
namespace {

const std::string kOutHeader = std::string("data_version 11 Build 478.594March 20, 2026 results date_generated ") +
                               kFixedDate + "data_title Small model\n";

using TextResultsTest = SavedFilesTest;

TEST_F(TextResultsTest, SmallFixtureWritesTheLinesOfTheFormat) {
  writeTwoTextSteps();
  // Node 0 has no value record and no line; node 2 no residual record, so zero sums; the
  // magnitude of node 3 is sqrt(1.3125) = 1.1456439...
  EXPECT_EQ(withFixedDate(readFile(jobFile(".out"))), kOutHeader +
                                           "node_result disp_magnitude dispx dispy dispz sum_x sum_y sum_z\n"
                                           "\ntime/step 1.5\n"
                                           "1 0 0 0 0 -10 0 2.5\n"
                                           "2 5 3 4 0 0 0 0\n"
                                           "3 1.14564 0.5 -0.25 1 0.125 0 0\n"
                                           "\ntime/step 2\n"
                                           "1 0 0 0 0 -10 0 2.5\n"
                                           "2 10 6 8 0 0 0 0\n"
                                           "3 1.14564 0.5 -0.25 1 0.125 0 0\n");
  EXPECT_FALSE(std::filesystem::exists(jobFile(".eou"))) << "no rods, beams or shells";
}

TEST(TextResultNumber, PrintsAsPercentGInTheCLocale) {
  const std::pair<double, const char*> cases[] = {
      {11.0, "11"},          {0.0, "0"},       {-0.0, "0"},         {1e-05, "1e-05"},     {123456789.0, "1.23457e+08"},
      {0.1, "0.1"},          {-2.5, "-2.5"},   {1e300, "1e+300"},   {1.0 / 3.0, "0.333333"}, {-1234567.0, "-1.23457e+06"},
      {999999.5, "1e+06"},   {0.0001, "0.0001"}, {100000.0, "100000"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(textResultNumber(value), text) << value;
}

// Node mass, eps_equiv and the local reaction sums are binary columns only; everything else is
// the same, in the same order.
TEST_F(TextResultsTest, TextColumnsAreTheBinaryOnesWithoutNodeMassEquivalentStrainAndLocalSums) {
  setSwitch(kGroupVelocity, 1);
  for (KeywordCode code : {kGroupNodeMass, kGroupTotalStrain, kGroupStress}) setSwitch(code, 1);
  layout().fieldActive[kFieldContinuum] = 1;
  resultSources().localFrameCount = [] { return 2; };
  const std::vector<std::string> binary = nodeColumnNamesOf(ColumnSet::kBinary);
  const std::vector<std::string> text = nodeColumnNamesOf(ColumnSet::kText);
  std::vector<std::string> expected;
  for (const std::string& name : binary) {
    if (name != "eps_equiv" && name != "sum_1" && name != "sum_2" && name != "sum_3") expected.push_back(name);
  }
  // The node mass column carries the layout's name of its group, which has none here.
  ASSERT_EQ(std::count(expected.begin(), expected.end(), ""), 1);
  expected.erase(std::find(expected.begin(), expected.end(), ""));
  EXPECT_EQ(text, expected);
  EXPECT_EQ(binary.size(), text.size() + 5);
}

TEST_F(TextResultsTest, TwoDimensionalStressSumsHaveThreeColumnsInTheHeaderAndInTheRows) {
  useDimension(2);
  mdbSetDerivedWidths(kDbBeam3, 4);
  realRecord(kDbNode, 1, {0, 0});
  realRecord(kDbNodeValues, 1, {1, 2, 0, 0});
  realRecord(kDbNodeResidual, 1, {0, 7, 8, 9});
  realRecord(kDbCurrentTime, 0, {1});
  setSwitch(kGroupLeastSquaresStress, 1);
  layout().groupStart[kStartLeastSquaresStress] = 1;
  layout().valuesPerNode = 4;
  env_.set("KIVO_V4", "1");
  writeStepResults(false);
  EXPECT_EQ(withFixedDate(readFile(jobFile(".out"))), kOutHeader + "node_result sum_xx sum_xy sum_yy\n\ntime/step 1\n1 7 8 9\n");
}

// KIVO_V4 is read at every step: unset, 0 or negative writes no text file; switched on in the
// middle of a run, the next step starts the file with its header.
TEST_F(TextResultsTest, KivoV4IsReadAtEveryStep) {
  buildSmallModel();
  for (const char* value : {"", "0", "-1"}) {
    if (*value == '\0') {
      env_.unset("KIVO_V4");
    } else {
      env_.set("KIVO_V4", value);
    }
    writeStepResults(false);
    EXPECT_FALSE(std::filesystem::exists(jobFile(".out"))) << "KIVO_V4=" << value;
  }
  env_.set("KIVO_V4", "2");
  realRecord(kDbCurrentTime, 0, {4.0});
  writeStepResults(false);
  const std::string text = withFixedDate(readFile(jobFile(".out")));
  EXPECT_EQ(text.rfind(kOutHeader, 0), 0u) << text;
  EXPECT_EQ(text.find("time/step"), text.rfind("time/step")) << "one step";
  EXPECT_NE(text.find("\ntime/step 4\n"), std::string::npos);
}

// Rods and beams with the reaction flag, and a shell without shell columns: its element line
// and eight empty point lines (four corners in two layers).
TEST_F(TextResultsTest, ElementFileHoldsRodsBeamsAndShellsWithoutColumns) {
  buildSmallModel();
  AnalysisLayout& a = layout();
  a.familyCount[kFamilyRod] = 1;
  a.familyCount[kFamilyBeam] = 1;
  a.shellCount = 1;
  elementResult(0, {7, 2, 1, 1, 1, 1});
  elementResult(1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12.5, 3, 2, 1, 1, 2});
  elementResult(3, {10, 0, 20, 0, 30, 0, 21, 1, 1, 3, 3});
  env_.set("KIVO_V4", "1");
  writeStepResults(false);
  EXPECT_EQ(withFixedDate(readFile(jobFile(".eou"))),
            std::string("data_version 11 Build 478.594March 20, 2026 result date_generated ") + kFixedDate +
                "data_title Small model\n"
                "element_result_rod axial_dir1\n"
                "element_result_beam axial_dir1 shear_dir2 shear_dir3 torsion_dir1 moment_dir2 moment_dir3\n"
                "element_result_shell\n"
                "\ntime/step 1.5\n"
                "0 1 1 1\n 7\n"
                "1 2 1 6\n 1 2 3 4 5 6\n 7 8 9 10 11 12.5\n"
                "3 4 2 0\n\n\n\n\n\n\n\n\n");
  // The binary file leaves the shell out: it has no column.
  EXPECT_TRUE(std::filesystem::exists(jobFile(".out")));
}

// Shell points with a column, from the corner points of the first and the last layer; without
// the reaction flag the rod line of the header is empty and rods are left out.
TEST_F(TextResultsTest, ShellCornersOfTheFirstAndLastLayerAndAnEmptyRodLine) {
  buildSmallModel();
  setSwitch(kGroupVelocity, 0);
  AnalysisLayout& a = layout();
  a.familyCount[kFamilyRod] = 1;
  a.shellCount = 1;
  setSwitch(kGroupResidual, 1);  // error_norm
  a.groupStart[kStartResidual] = 0;
  a.valuesPerNode = 2;
  elementResult(0, {7, 2, 1, 1, 1, 1});
  elementResult(3, {10, 0, 20, 0, 30, 0, 21, 1, 1, 3, 3});
  env_.set("KIVO_V4", "1");
  writeStepResults(false);
  const std::string text = readFile(jobFile(".eou"));
  EXPECT_NE(text.find("data_title Small model\n\nelement_result_shell error_norm\n\ntime/step 1.5\n"
                      "3 4 2 1\n 10\n 10\n 10\n 10\n 30\n 30\n 30\n 30\n"),
            std::string::npos)
      << text;
}

TEST_F(TextResultsTest, AFileThatCannotBeWrittenIsADataFileError) {
  buildSmallModel();
  std::filesystem::create_directory(jobFile(".out"));
  env_.set("KIVO_V4", "1");
  EXPECT_THROW(writeStepResults(false), ProcessError);
  EXPECT_NE(messages().find("Error! Cannot open the text results file " + jobFile(".out")), std::string::npos);
}

}  // namespace
}  // namespace vorbix::test
