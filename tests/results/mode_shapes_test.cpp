// The mode-shape files: a hand-made eigen solution (eigenvalues in database 302, shapes in
// paged store 5) written to .eib and read back by the independent reader, mode by mode and
// value position by value position; appended solutions, an empty solution, missing nodes and
// the text file.

#include "results/mode_shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "core/store/fdb.h"
#include "support/eib_reader.h"
#include "support/env_guard.h"
#include "tests/results/results_fixture.h"

namespace vorbix::test {
namespace {

// Value positions of a node record: displacement 0-2, velocity 3-5, rotation 6-8, rotational
// velocity 9-11.
constexpr int32_t kValues = 12;

class ModeShapesTest : public ResultsTest {
 protected:
  void SetUp() override {
    ResultsTest::SetUp();
    // Twelve values per node record, which is also the row width of the shape store built by
    // solution().
    mdbSetDerivedWidths(kValues, kValues);
    // Three nodes on the x axis, so highestNode 3 gives rows 0 to 3 in every written mode.
    realRecord(kDbNode, 1, {0, 0, 0});
    realRecord(kDbNode, 2, {1, 0, 0});
    realRecord(kDbNode, 3, {2, 0, 0});
    intRecord(kDbLayoutResultCodes, 0,
              {kKwDispx, kKwDispy, kKwDispz, kKwVelx, kKwVely, kKwVelz, kKwRotx, kKwRotx + 1, kKwRotx + 2, kKwVelx,
               kKwVely, kKwVelz});
    AnalysisLayout& a = layout();
    a.stageAnalysisType = kKwModal;
    a.highestNode = 3;
    a.rotationComponents = 3;
    a.valuesPerNode = kValues;
    // Displacement and rotation switches on give the seven columns of kColumns; the buckling case
    // turns rotation off and loses rotx to rotz.
    setSwitch(kGroupDisplacement, 1);
    setSwitch(kGroupRotation, 1);
    a.groupStart[kStartDisplacement] = 0;
    a.groupStart[kStartVelocity] = 3;
    a.groupStart[kStartRotation] = 6;
    a.groupStart[kStartRotationalVelocity] = 9;
  }
  // A distinct value for every mode, node and position.
  static double shapeValue(int32_t mode, int32_t node, int32_t position) {
    // For example, mode 1, node 3, position 4 gives 100 + 30 + 4 + 0.5 = 134.5, which a float
    // holds exactly, so the float comparisons below can use equality.
    return 100.0 * mode + 10.0 * node + position + 0.5;
  }
  // Modes of the given eigenvalues with shapes at the listed nodes.
  static void solution(const std::vector<double>& eigenvalues, const std::vector<int32_t>& nodes) {
    // Removing the eigenvalue record first lets a second call replace the list, and an empty list
    // leaves no record at all.
    mdbDeleteRecord(kDbEigenvalues, 0, 0);
    if (!eigenvalues.empty()) {
      mdbWriteRealRecord(kDbEigenvalues, 0, eigenvalues.data(), static_cast<int32_t>(eigenvalues.size()));
    }
    const int32_t modes = static_cast<int32_t>(eigenvalues.size());
    // Each node record holds every mode back to back, mode k at positions k*12 to k*12+11; the
    // length is kept at least 1 so that an empty solution still creates store 5.
    const int32_t database = 5, version = 0, length = std::max(modes * kValues, 1);
    // The store is created again on each call, so a later solution holds only its own nodes, as
    // the appended-solution case expects.
    fdbCreateDatabase(&database, &version, &length);
    for (int32_t node : nodes) {
      std::vector<double> record(static_cast<std::size_t>(length), 0.0);
      for (int32_t k = 0; k < modes; ++k)
        for (int32_t p = 0; p < kValues; ++p)
          record[static_cast<std::size_t>(k * kValues + p)] = shapeValue(k, node, p);
      // The count goes by pointer because the store call takes and may report the length.
      int32_t count = length;
      fdbAccessRecord(5, node, nullptr, record.data(), &count, 0, kAccessWrite);
    }
  }
  // Parsing goes through the separate reader, so the writer is checked against an independent view
  // of the format.
  eib::File readFile() const { return eib::readEibFile(jobFile(".eib")); }
};

const std::vector<std::string> kColumns = {"disp_magnitude", "dispx", "dispy", "dispz", "rotx", "roty", "rotz"};

TEST_F(ModeShapesTest, ModesAreWrittenInOrderWithTheirValuesAtTheGroupPositions) {
  solution({12.5, 40.25}, {1, 3});
  writeEigenResultsBinary();
  const eib::File file = readFile();
  ASSERT_TRUE(file.sound()) << file.report();
  // Ordinal 3 for a modal stage; the buckling case expects 7.
  EXPECT_EQ(file.header.analysisOrdinal, 3);
  EXPECT_EQ(file.columns, kColumns);
  std::size_t nameBytes = 0;
  for (const std::string& name : kColumns) nameBytes += name.size() + 1;
  // The step data starts after the 92-byte header and the column names, each with a terminating
  // zero: 15 + 3*6 + 3*5 = 48 bytes, so 140 here.
  EXPECT_EQ(file.header.firstStep, static_cast<int32_t>(92 + nameBytes));
  // A row is one flag float followed by the seven columns.
  EXPECT_EQ(file.header.rowFloats, 8);
  ASSERT_EQ(file.solutions.size(), 1u);
  const std::vector<eib::Mode>& modes = file.solutions[0];
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[0].eigenvalue, 12.5);
  EXPECT_EQ(modes[1].eigenvalue, 40.25);
  for (int32_t k = 0; k < 2; ++k) {
    const eib::Mode& mode = modes[static_cast<std::size_t>(k)];
    EXPECT_EQ(mode.index, k);
    EXPECT_EQ(mode.lastNode, 3);
    // Rows run from node 0 to lastNode, four for lastNode 3; row 0 has no node and stays zero.
    ASSERT_EQ(mode.rows.size(), 4u);
    EXPECT_EQ(mode.rows[0], std::vector<float>(8, 0.0f));
    EXPECT_EQ(mode.rows[2], std::vector<float>(8, 0.0f)) << "node 2 has no shape";
    for (int32_t node : {1, 3}) {
      const std::vector<float>& row = mode.rows[static_cast<std::size_t>(node)];
      // The flag is 1 for a node that has a shape and 0 for one that does not.
      EXPECT_EQ(row[0], 1.0f);
      double squares = 0.0;
      for (int32_t i = 0; i < 3; ++i) {
        // Displacement shape from the velocity positions, rotation shape from the rotational
        // velocity positions.
        EXPECT_EQ(row[static_cast<std::size_t>(2 + i)], static_cast<float>(shapeValue(k, node, 3 + i)));
        EXPECT_EQ(row[static_cast<std::size_t>(5 + i)], static_cast<float>(shapeValue(k, node, 9 + i)));
        // The magnitude is computed in double from the velocity positions and then cast; for mode
        // 0, node 1 these are 13.5, 14.5 and 15.5.
        squares += shapeValue(k, node, 3 + i) * shapeValue(k, node, 3 + i);
      }
      EXPECT_EQ(row[1], static_cast<float>(std::sqrt(squares)));
    }
  }
}

// Two writes to the same job: the second solution is appended as a new solution, not merged, and
// its mode index restarts at 0.
TEST_F(ModeShapesTest, ASecondEigenSolutionAppendsItsModesCountingFromZero) {
  solution({12.5, 40.25}, {1, 2, 3});
  writeEigenResultsBinary();
  solution({7.0}, {2});
  writeEigenResultsBinary();
  const eib::File file = readFile();
  ASSERT_TRUE(file.sound()) << file.report();
  ASSERT_EQ(file.solutions.size(), 2u);
  EXPECT_EQ(file.solutions[0].size(), 2u);
  ASSERT_EQ(file.solutions[1].size(), 1u);
  EXPECT_EQ(file.solutions[1][0].index, 0);
  EXPECT_EQ(file.solutions[1][0].eigenvalue, 7.0);
  // The second solution's store holds node 2 only: its rows end there.
  EXPECT_EQ(file.solutions[1][0].lastNode, 2);
  // Node 1 is absent from the second store, so its row flag is 0.
  EXPECT_EQ(file.solutions[1][0].rows[1][0], 0.0f);
  // Column 2 is dispx, read from velocity position 3: 0 + 20 + 3 + 0.5 = 23.5.
  EXPECT_EQ(file.solutions[1][0].rows[2][2], static_cast<float>(shapeValue(0, 2, 3)));
}

TEST_F(ModeShapesTest, AnEmptySolutionWritesOnlyTheHeader) {
  solution({}, {});
  writeEigenResultsBinary();
  const eib::File file = readFile();
  ASSERT_TRUE(file.sound()) << file.report();
  EXPECT_TRUE(file.solutions.empty());
  // With no modes the file is exactly the header and the column names. The qualified readFile is
  // needed because the fixture's member readFile hides it.
  EXPECT_EQ(vorbix::test::readFile(jobFile(".eib")).size(), static_cast<std::size_t>(file.header.firstStep));
}

TEST_F(ModeShapesTest, BucklingHeaderAndColumnsWithoutRotations) {
  layout().stageAnalysisType = kKwBuckling;
  setSwitch(kGroupRotation, 0);
  solution({-3.0}, {1});
  writeEigenResultsBinary();
  const eib::File file = readFile();
  ASSERT_TRUE(file.sound()) << file.report();
  // Buckling stages use ordinal 7, and a negative eigenvalue is passed through unchanged.
  EXPECT_EQ(file.header.analysisOrdinal, 7);
  EXPECT_EQ(file.columns, (std::vector<std::string>{"disp_magnitude", "dispx", "dispy", "dispz"}));
  EXPECT_EQ(file.solutions.at(0).at(0).eigenvalue, -3.0);
}

TEST_F(ModeShapesTest, TextFileFollowsTheBinaryOneWhenAsked) {
  // The guard restores the environment after the test; KIVO_V4 set to 1 makes the writer produce
  // the .eig text file next to the .eib.
  EnvGuard env;
  env.set("KIVO_V4", "1");
  solution({12.5}, {1, 3});
  writeEigenResultsBinary("Beam");
  std::istringstream text(vorbix::test::readFile(jobFile(".eig")));
  std::string line;
  std::getline(text, line);
  // rfind at 0 is a prefix test; the generated date that follows changes on each run and is not
  // compared.
  EXPECT_EQ(line.rfind("data_version 11 Build 478.594March 20, 2026 result date_generated ", 0), 0u) << line;
  std::getline(text, line);
  EXPECT_EQ(line, "data_title Beam");
  std::getline(text, line);
  EXPECT_EQ(line, "node_result disp_magnitude dispx dispy dispz rotx roty rotz");
  std::getline(text, line);
  // A blank line separates the header lines from the first mode.
  EXPECT_EQ(line, "");
  std::getline(text, line);
  // Each mode opens with its eigenvalue on the time/step line.
  EXPECT_EQ(line, "time/step 12.5");
  std::getline(text, line);
  std::ostringstream magnitude;
  // Streamed with default formatting so the expected text matches the writer's number format;
  // positions 9 to 11 of node 1, mode 0 give 19.5, 20.5 and 21.5.
  magnitude << std::sqrt(13.5 * 13.5 + 14.5 * 14.5 + 15.5 * 15.5);
  EXPECT_EQ(line, "1 " + magnitude.str() + " 13.5 14.5 15.5 19.5 20.5 21.5");
  std::getline(text, line);
  EXPECT_EQ(line.rfind("3 ", 0), 0u) << "no line for node 2: " << line;
  // Node 3 is the last line; nothing follows the final node.
  EXPECT_FALSE(std::getline(text, line));
  // A second solution appends to the same text file.
  solution({30.0}, {1});
  writeEigenResultsBinary("Beam");
  // A whole eigenvalue prints as 30, with no decimal part.
  EXPECT_NE(vorbix::test::readFile(jobFile(".eig")).find("\ntime/step 30\n1 "), std::string::npos);
}

// The reader's own checks: the written file is sound, and each difference from the mode-shape
// format is reported.
TEST_F(ModeShapesTest, ReaderReportsWhatIsNotTheModeShapeFormat) {
  solution({12.5, 40.25}, {1});
  writeEigenResultsBinary();
  const std::string sound = vorbix::test::readFile(jobFile(".eib"));
  // The unpatched file must pass first, so each report below comes from the single patched word.
  ASSERT_TRUE(eib::readEib(sound).sound());
  const eib::File file = eib::readEib(sound);
  // Overwrites four bytes little-endian in a copy, leaving the sound bytes untouched for the next
  // patch.
  const auto patched = [&sound](std::size_t at, int32_t value) {
    std::string bytes = sound;
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
  };
  const std::size_t firstMode = static_cast<std::size_t>(file.header.firstStep);
  // Only node 1 has a shape, so a mode is the 56-byte step record plus rows 0 and 1 of eight
  // floats: 56 + 64 = 120 bytes after the first.
  const std::size_t secondMode = firstMode + 56 + 4 * 8 * 2;  // rows 0 and 1 of eight floats
  EXPECT_NE(eib::readEib(patched(48, 2)).report().find("header flags are 2, not 1"), std::string::npos);
  EXPECT_NE(eib::readEib(patched(80, 6)).report().find("rod, beam or shell columns"), std::string::npos);
  EXPECT_NE(eib::readEib(patched(firstMode, 1)).report().find("the first mode index is 1"), std::string::npos);
  EXPECT_NE(eib::readEib(patched(secondMode, 5)).report().find("mode index 5 does not follow 0"), std::string::npos);
  // Offset 24 of a step record is the low word of its 64-bit end offset; zeroing it leaves the
  // mode without one.
  EXPECT_NE(eib::readEib(patched(secondMode + 24, 0)).report().find("no end offset"), std::string::npos);
}

}  // namespace
}  // namespace vorbix::test
