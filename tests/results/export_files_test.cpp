// The export files: .lcn and .stn of small fixtures read back with the independent reader
// (tests/support/export_reader.h), the tetra10 corner rule, when the files are written, and the
// end of their step tables.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>

#include "results/export_files.h"
#include "support/export_reader.h"
#include "tests/results/saved_files_fixture.h"

namespace vorbix::test {
namespace {

using ExportFilesTest = SavedFilesTest;

// Uses a tolerance of one millionth of the expected value. An expected zero therefore needs exact
// equality, and the failing component's index is printed.
void expectNear(const std::array<float, 6>& actual, const std::array<double, 6>& expected) {
  for (std::size_t c = 0; c < 6; ++c) EXPECT_NEAR(actual[c], expected[c], 1e-6 * std::abs(expected[c])) << "component " << c;
}

TEST_F(ExportFilesTest, NodeMotionFileAfterTwoSteps) {
  buildSmallModel();
  // The export files are written only while KIVO_SW is set above 0, as the test on when files are
  // written shows.
  env_.set("KIVO_SW", "1");
  writeStepResults(false);
  const exports::MotionFile first = exports::readLcn(readFile(jobFile(".lcn")));
  ASSERT_TRUE(first.sound()) << first.report();
  // After one step in the three-node model, the first header word is 1366 + 3. The next check
  // shows it growing by 3 to 1366 + 6 after the second step.
  EXPECT_EQ(first.header, (std::array<int32_t, 13>{1366 + 3, 132, 15000, 3, 1, 3, 2, 1, 0, 0, 0, 3, 0}));

  realRecord(kDbCurrentTime, 0, {2.5});
  // Node 2 gets new displacement values before the second step, so the two steps differ for that
  // node: 3, 4, 0 becomes 6, 8, 0.
  realRecord(kDbNodeValues, 2, {6, 8, 0, 1, 1, 1});
  writeStepResults(false);
  const exports::MotionFile file = exports::readLcn(readFile(jobFile(".lcn")));
  ASSERT_TRUE(file.sound()) << file.report();
  EXPECT_EQ(file.header[0], 1366 + 6);
  // Header words 4 and 7 go from 1 to 2 as the second step is added.
  EXPECT_EQ(file.header[4], 2);
  EXPECT_EQ(file.header[7], 2);
  ASSERT_EQ(file.steps.size(), 2u);
  EXPECT_EQ(file.steps[0].k, 1);
  EXPECT_EQ(file.steps[0].time, 1.5f);
  EXPECT_EQ(file.steps[1].k, 2);
  EXPECT_EQ(file.steps[1].time, 2.5f);
  const exports::MotionStep& step = file.steps[1];
  ASSERT_EQ(step.nodes.size(), 3u);
  EXPECT_EQ(step.nodes[0].displacement, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(step.nodes[0].force, (std::array<float, 3>{-10, 0, 2.5}));
  EXPECT_EQ(step.nodes[1].displacement, (std::array<double, 3>{6, 8, 0}));
  // Node 2 has no residual record, so its force is written as zeros rather than being left out.
  EXPECT_EQ(step.nodes[1].force, (std::array<float, 3>{0, 0, 0})) << "no residual record";
  EXPECT_EQ(step.nodes[2].displacement, (std::array<double, 3>{0.5, -0.25, 1}));
  EXPECT_EQ(step.nodes[2].force, (std::array<float, 3>{0.125, 0, 0}));
  // Without rotation or moment data, those two fields stay zero for every node.
  for (const exports::NodeMotion& m : step.nodes) {
    EXPECT_EQ(m.rotation, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(m.moment, (std::array<float, 3>{0, 0, 0}));
  }
  EXPECT_EQ(file.steps[0].nodes[1].displacement, (std::array<double, 3>{3, 4, 0}));
}

TEST_F(ExportFilesTest, RotationsAndMomentsWithTheirFlagsAndANodeWithoutValues) {
  buildSmallModel();
  mdbSetDerivedWidths(kDbTetra4, 12);
  realRecord(kDbNode, 4, {0, 1, 0});
  // With 12 values per node and the rotation group starting at 6, entries 0 to 2 give the
  // displacement and 6 to 8 give the rotation. In the residual record, entries 3 to 5 come out as
  // force and 9 to 11 as moment.
  realRecord(kDbNodeValues, 1, {1, 2, 3, 0, 0, 0, 0.1, 0.2, 0.3, 0, 0, 0});
  realRecord(kDbNodeResidual, 1, {0, 0, 0, 4, 5, 6, 0, 0, 0, 7, 8, 9});
  AnalysisLayout& a = layout();
  a.groupStart[kStartRotation] = 6;
  a.groupStart[kStartRotationalVelocity] = 9;
  a.valuesPerNode = 12;
  setSwitch(kGroupRotation, 1);
  setSwitch(kGroupRotationalVelocity, 1);
  env_.set("KIVO_SW", "1");
  writeStepResults(false);
  const exports::MotionFile file = exports::readLcn(readFile(jobFile(".lcn")));
  ASSERT_TRUE(file.sound()) << file.report();
  ASSERT_EQ(file.steps.size(), 1u);
  const exports::MotionStep& step = file.steps[0];
  ASSERT_EQ(step.nodes.size(), 4u);
  EXPECT_EQ(step.nodes[0].displacement, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(step.nodes[0].rotation, (std::array<double, 3>{0.1, 0.2, 0.3}));
  EXPECT_EQ(step.nodes[0].force, (std::array<float, 3>{4, 5, 6}));
  EXPECT_EQ(step.nodes[0].moment, (std::array<float, 3>{7, 8, 9}));
  // Node 4 has coordinates but no values: only its number.
  EXPECT_EQ(step.nodes[3].node, 4);
  EXPECT_EQ(step.nodes[3].displacement, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(step.nodes[3].force, (std::array<float, 3>{0, 0, 0}));
}

// A tetra4 (element 1) and a tetra10 with four integration points (element 3) around a hexa8
// (element 2): the element table gives 1, 0, 82; node stresses of the tetra4 come from the node
// values, those of the tetra10 from its points (corners) and their means (mid-side nodes).
TEST_F(ExportFilesTest, TetrahedronStressesOfBothKindsAndTheirTables) {
  mdbSetDerivedWidths(kDbTetra4, 12);
  AnalysisLayout& a = layout();
  a.stageAnalysisType = kKwStatic;
  a.valuesPerNode = 12;
  a.groupStart[kStartStress] = 0;
  a.groupStart[kStartTotalStrain] = 6;
  setSwitch(kGroupDisplacement, 1);
  realRecord(kDbCurrentTime, 0, {0.75});
  // Node n sits at x = n, with stress component c equal to n (c + 1) and strain component c equal
  // to 0.01 n (c + 1). Node 3 therefore holds stresses 3, 6, 9, 12, 15, 18.
  for (int32_t n = 1; n <= 20; ++n) {
    realRecord(kDbNode, n, {static_cast<double>(n), 0, 0});
    std::vector<double> v(12);
    for (int32_t c = 0; c < 6; ++c) {
      v[static_cast<std::size_t>(c)] = n * (c + 1);          // stress xx, xy, xz, yy, yz, zz
      v[static_cast<std::size_t>(c) + 6] = 0.01 * n * (c + 1);  // strain
    }
    mdbWriteRealRecord(kDbNodeValues, n, v.data(), 12);
  }
  // Element 2 has eight nodes and is missing from the exported element list below, which holds
  // only the two tetrahedra.
  intRecord(kDbElement, 1, {12, 1, 2, 3, 4});
  intRecord(kDbElement, 2, {9, 1, 2, 3, 4, 5, 6, 7, 8});
  intRecord(kDbElement, 3, {13, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
  elementResult(1, {0, 0, 0, 0, 0, 12, 1, 1, 1, 1});
  elementResult(2, {0, 9, 2, 2, 2, 8});
  std::vector<double> points;
  for (int32_t p = 0; p < 4; ++p) {
    for (int32_t c = 0; c < 12; ++c) points.push_back(c < 6 ? 100.0 * (p + 1) + c : 0.5 * (p + 1) + 0.01 * c);
  }
  for (double t : {13.0, 4.0, 1.0, 1.0, 4.0}) points.push_back(t);
  elementResult(3, points);

  env_.set("KIVO_SW", "1");
  writeStepResults(false);
  const exports::StressFile file = exports::readStn(readFile(jobFile(".stn")));
  ASSERT_TRUE(file.sound()) << file.report();
  EXPECT_EQ(file.header, (std::array<int32_t, 20>{20, 30000, 3, 3, 3, 5000, 1, 216, 0, 1, 0, 0, 0, 0, 0, 216, 1, 0, 2, 0}));
  EXPECT_EQ(file.elementWords, (std::vector<int64_t>{1, 0, 82}));
  ASSERT_EQ(file.steps.size(), 1u);
  EXPECT_EQ(file.steps[0].time, 0.75);
  ASSERT_EQ(file.steps[0].elements.size(), 2u);

  const exports::ElementStress& tetra4 = file.steps[0].elements[0];
  EXPECT_EQ(tetra4.element, 1);
  EXPECT_EQ(tetra4.tag, 98);
  EXPECT_EQ(tetra4.nodes, (std::vector<int32_t>{1, 2, 3, 4}));
  // Mean of nodes 1 to 4 (2.5 n), Voigt order: xx = 1, yy = 4, zz = 6, xy = 2, xz = 3, yz = 5.
  EXPECT_EQ(tetra4.stress, (std::array<float, 6>{2.5f, 10, 15, 5, 7.5f, 12.5f}));
  expectNear(tetra4.strain, {0.025, 0.1, 0.15, 0.05, 0.075, 0.125});
  // Node 3's stored values 3, 6, 9, 12, 15, 18, in xx, xy, xz, yy, yz, zz order, come out
  // reordered as xx 3, yy 12, zz 18, xy 6, xz 9, yz 15.
  EXPECT_EQ(tetra4.nodeStress[2], (std::array<float, 6>{3, 12, 18, 6, 9, 15}));

  const exports::ElementStress& tetra10 = file.steps[0].elements[1];
  EXPECT_EQ(tetra10.element, 3);
  EXPECT_EQ(tetra10.tag, 92);
  // The corners at element positions 0, 2, 5 and 9 (nodes 11, 13, 16, 20) come first. The mid-side
  // nodes follow in position order 1, 4, 3, 6, 7, 8.
  EXPECT_EQ(tetra10.nodes, (std::vector<int32_t>{11, 13, 16, 20, 12, 15, 14, 17, 18, 19}));
  // Corner i takes point i: xx = 100 (i + 1), xy + 1, xz + 2, yy + 3, yz + 4, zz + 5.
  const auto point = [](double p) {
    // p may be fractional for a mid-side mean: for example, point(1.5) gives xx 150 and yy 151.
    const double b = 100.0 * p;
    return std::array<float, 6>{static_cast<float>(b), static_cast<float>(b + 3), static_cast<float>(b + 5),
                                static_cast<float>(b + 1), static_cast<float>(b + 2), static_cast<float>(b + 4)};
  };
  EXPECT_EQ(tetra10.nodeStress[0], point(1));
  EXPECT_EQ(tetra10.nodeStress[1], point(2));
  EXPECT_EQ(tetra10.nodeStress[2], point(3));
  EXPECT_EQ(tetra10.nodeStress[3], point(4));
  EXPECT_EQ(tetra10.nodeStress[4], point(1.5)) << "position 1: between corners 0 and 2";
  EXPECT_EQ(tetra10.nodeStress[5], point(2.5)) << "position 4: between corners 2 and 5";
  EXPECT_EQ(tetra10.nodeStress[6], point(2)) << "position 3: between corners 0 and 5";
  EXPECT_EQ(tetra10.nodeStress[7], point(2.5)) << "position 6: between corners 0 and 9";
  EXPECT_EQ(tetra10.nodeStress[8], point(3)) << "position 7: between corners 2 and 9";
  EXPECT_EQ(tetra10.nodeStress[9], point(3.5)) << "position 8: between corners 5 and 9";
  // The element's own stress is the mean of its four points, (1 + 2 + 3 + 4) / 4 = 2.5.
  EXPECT_EQ(tetra10.stress, point(2.5));
  // Mean strain of the points: 0.5 (p + 1) + 0.01 c over p -> 1.25 + 0.01 c.
  expectNear(tetra10.strain, {1.31, 1.34, 1.36, 1.32, 1.33, 1.35});
}

// The file is for the displacement steps of a run with KIVO_SW above 0: an initial-state write,
// a run without the displacement flag, or KIVO_SW unset or 0 write nothing.
TEST_F(ExportFilesTest, OnlyNonInitialDisplacementStepsWithKivoSwAreExported) {
  buildSmallModel();
  env_.set("KIVO_SW", "1");
  // An initial-state write exports nothing, even with KIVO_SW set.
  writeStepResults(true);
  EXPECT_FALSE(std::filesystem::exists(jobFile(".lcn")));
  setSwitch(kGroupDisplacement, 0);
  writeStepResults(false);
  EXPECT_FALSE(std::filesystem::exists(jobFile(".lcn")));
  setSwitch(kGroupDisplacement, 1);
  env_.set("KIVO_SW", "0");
  writeStepResults(false);
  env_.unset("KIVO_SW");
  writeStepResults(false);
  EXPECT_FALSE(std::filesystem::exists(jobFile(".lcn")));
  EXPECT_FALSE(std::filesystem::exists(jobFile(".stn")));
  env_.set("KIVO_SW", "1");
  writeStepResults(false);
  const exports::MotionFile file = exports::readLcn(readFile(jobFile(".lcn")));
  ASSERT_TRUE(file.sound()) << file.report();
  ASSERT_EQ(file.steps.size(), 1u);
  // Five writeStepResults calls come before this check, so the counter moves on every call,
  // including calls that export nothing.
  EXPECT_EQ(file.steps[0].k, 5) << "the step counter of the binary file";
  EXPECT_TRUE(std::filesystem::exists(jobFile(".stn")));
}

// Steps beyond the 15000 of the tables are not exported: one warning per file, the files stay
// as they were.
TEST_F(ExportFilesTest, StepsBeyondTheTablesAreLeftOutWithOneWarning) {
  buildSmallModel();
  // These 14999 writes run with KIVO_SW unset, so they only advance the step counter, and the next
  // write lands on slot 15000.
  for (int32_t k = 1; k < 15000; ++k) writeStepResults(false);
  env_.set("KIVO_SW", "1");
  writeStepResults(false);  // k = 15000, the last slot
  const std::string lcn = readFile(jobFile(".lcn"));
  const std::string stn = readFile(jobFile(".stn"));
  // Two steps past the limit must leave both files byte for byte as they were.
  writeStepResults(false);
  writeStepResults(false);
  EXPECT_EQ(readFile(jobFile(".lcn")), lcn);
  EXPECT_EQ(readFile(jobFile(".stn")), stn);
  const exports::MotionFile file = exports::readLcn(lcn);
  ASSERT_TRUE(file.sound()) << file.report();
  ASSERT_EQ(file.steps.size(), 1u);
  EXPECT_EQ(file.steps[0].k, 15000);
  const std::string log = messages();
  for (const char* extension : {".lcn", ".stn"}) {
    const std::string warning = std::string("Warning! The export file ") + extension +
                                " has room for 15000 steps: step 15001 and later ones are not exported\n";
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    // find equal to rfind means the warning appears only once, even though two steps overran.
    EXPECT_EQ(log.find(warning), log.rfind(warning)) << "once";
  }
}

}  // namespace
}  // namespace vorbix::test
