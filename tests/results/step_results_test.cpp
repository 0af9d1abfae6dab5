// The binary step results file: a small record-store fixture against bytes computed by hand,
// the independent reader over several steps and files, the column tables and the element block.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "core/fatal.h"
#include "core/parallel/thread_pool.h"
#include "core/run_state.h"
#include "core/store/keyword_code.h"
#include "model/model_classes.h"
#include "results/result_columns.h"
#include "results/result_file.h"
#include "support/env_guard.h"
#include "support/oub_reader.h"
#include "tests/results/results_fixture.h"

namespace vorbix::test {
namespace {

// Little-endian bytes put together by hand, independent of the writer.
class Expected {
 public:
  // The value is cut to its low 16 bits before the bytes are taken, so the element terminator's
  // i16(-1) becomes the two bytes FF FF.
  Expected& i16(int v) { return raw(static_cast<uint64_t>(static_cast<uint16_t>(v)), 2); }
  // Cut to the low 32 bits the same way: the step marker 0xCEFACEFA lands in the file as FA CE FA
  // CE, and i32(-1) as four FF bytes.
  Expected& i32(int64_t v) { return raw(static_cast<uint64_t>(static_cast<uint32_t>(v)), 4); }
  Expected& i64(int64_t v) { return raw(static_cast<uint64_t>(v), 8); }
  // The double is first narrowed to float and then its bit pattern is copied, so the expectation
  // carries the same float rounding as a writer that stores 32-bit values; sqrt(1.3125) below is
  // compared at float precision.
  Expected& f32(double v) {
    const float f = static_cast<float>(v);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return raw(bits, 4);
  }
  // Eight bytes of the double's bit pattern, used only for the step time in the step record.
  Expected& f64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return raw(bits, 8);
  }
  // Appends the characters without a terminator and pads with NUL bytes up to padTo; a string
  // already longer than padTo is kept whole, never cut.
  Expected& text(const std::string& t, std::size_t padTo = 0) {
    bytes_ += t;
    if (padTo > t.size()) bytes_.append(padTo - t.size(), '\0');
    return *this;
  }
  // One zero byte, which ends the element name list after its last name's own terminator.
  Expected& nul() {
    bytes_.push_back('\0');
    return *this;
  }
  std::size_t size() const { return bytes_.size(); }
  const std::string& bytes() const { return bytes_; }

 private:
  // Writes the n low bytes least significant first by shifting, so the expected bytes are
  // little-endian whatever the host's byte order.
  Expected& raw(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  std::string bytes_;
};

// The shared results fixture plus a rod helper and a reader shortcut; each test builds its own
// model records before writing.
class StepResultsTest : public ResultsTest {
 protected:
  // One rod (element 1, nodes 1 and 2, material 3) with an axial force of 12.5.
  void addRod() {
    // Turning on the rod family makes the writer emit the rod column name and a rod entry in the
    // element block.
    layout().familyCount[kFamilyRod] = 1;
    // The element record holds the type first and then the nodes, here type 2 with nodes 1 and 2.
    intRecord(kDbElement, 1, {2, 1, 2});
    intRecord(kDbElementMaterialtype, 1, {3});
    // The axial force comes first; the five entries after it are the record's trailing fields, as
    // in the element block test below.
    elementResult(1, {12.5, 2, 1, 1, 1, 1});
  }
  // Parses the job's file with the reader from support, which shares no code with the writer, so a
  // writer fault cannot hide in both.
  oub::File readJobFile(const std::string& extension) const { return oub::readOubFile(jobFile(extension)); }
};

// Every byte of a one-step file is checked against offsets worked out by hand: 92-byte header, 51
// bytes of node names, 11 bytes of element names, then the step.
TEST_F(StepResultsTest, SmallFixtureWritesTheBytesOfTheFormat) {
  buildSmallModel();
  addRod();
  layout().elementFailureActive = 1;
  writeStepResults(false);

  // Seven names, each followed by NUL: 15 for disp_magnitude, 6 for each of the three
  // displacements and three sums, 15 + 36 = 51.
  const std::string nodeNames = std::string("disp_magnitude") + '\0' + "dispx" + '\0' + "dispy" + '\0' + "dispz" +
                                '\0' + "sum_x" + '\0' + "sum_y" + '\0' + "sum_z" + '\0';
  ASSERT_EQ(nodeNames.size(), 51u);
  Expected e;
  // 2 + 2 + 32 + 4 x 4 = 52 bytes so far; the next line's ten 32-bit fields bring the header to
  // 92.
  e.i16(92).i16(239).text(kFixedDate, 32).i32(1100).i32(resultBuildStamp()).i32(1).i32(2);
  // The fifth field, 92 + 51 + 11 = 154, is the offset of the first step; the reader test below
  // reads it as header.firstStep.
  e.i32(56).i32(12).i32(16).i32(16).i32(92 + 51 + 11).i32(8).i32(1).i32(0).i32(0).i32(0);
  e.text(nodeNames).text("axial_dir1").nul();
  // 92 header bytes, 51 node name bytes and "axial_dir1" with its NUL (11) give 154, where the
  // step record starts.
  ASSERT_EQ(e.size(), 154u);
  // Step record: rows at 210, element block at 338, mesh block at 366, end at 470.
  e.i32(0).i32(0xCEFACEFA).f64(1.5).i32(3).i32(1).i64(470).i64(210).i64(338).i64(366);
  // Each row leads with a value that is 1 for a node with a value record and 0 otherwise; node 0
  // has no record, so its row is all zero.
  for (int c = 0; c < 8; ++c) e.f32(0);                           // node 0: no values
  // Node 1 has no displacement, so its magnitude is 0; its residual gives the sums -10, 0 and 2.5.
  e.f32(1).f32(0).f32(0).f32(0).f32(0).f32(-10).f32(0).f32(2.5);  // node 1
  // Displacement (3, 4, 0) gives a magnitude of 5.
  e.f32(1).f32(5).f32(3).f32(4).f32(0).f32(0).f32(0).f32(0);      // node 2: no residual record
  // Displacement (0.5, -0.25, 1) gives 0.25 + 0.0625 + 1 = 1.3125 under the root; the residual
  // adds 1 and 0.125 to the sums.
  e.f32(1).f32(std::sqrt(1.3125)).f32(0.5).f32(-0.25).f32(1).f32(0.125).f32(0).f32(0);
  ASSERT_EQ(e.size(), 338u);
  // 4 + 4 + 2 + 2 + 4 = 16 bytes for the rod and 12 for the terminator bring the element block
  // from 338 to 366.
  e.i32(1).i32(1).i16(1).i16(1).f32(12.5);  // rod 1
  e.i32(-1).i32(0).i32(0);                  // element terminator
  ASSERT_EQ(e.size(), 366u);
  // Three mesh nodes of 16 bytes and a 16-byte terminator take 366 to 430.
  e.i32(1).f32(0).f32(0).f32(0);
  e.i32(2).f32(1).f32(0).f32(0);
  e.i32(3).f32(1).f32(2).f32(0.5);
  e.i32(-1).f32(-1).f32(-1).f32(-1);
  // Element 1 of type 2 with two nodes and material 3, ending with its nodes 1 and 2; 24 bytes,
  // then a 16-byte terminator, gives the end at 470.
  e.i32(1).i16(2).i16(2).i32(3).i32(0).i32(1).i32(2);
  e.i32(-1).i16(-1).i16(0).i32(0).i32(0);
  ASSERT_EQ(e.size(), 470u);

  // Overwriting the date lets the bytes be compared whatever the moment of the run.
  const std::string written = withFixedDate(readFile(jobFile(".oub")), 4);  // the date after the two sizes
  ASSERT_EQ(written.size(), e.size());
  // Comparing byte by byte names the first differing offset, which can be matched against the
  // offsets traced above.
  for (std::size_t i = 0; i < written.size(); ++i) {
    ASSERT_EQ(static_cast<unsigned char>(written[i]), static_cast<unsigned char>(e.bytes()[i])) << "byte " << i;
  }
  EXPECT_EQ(meshBlocksWritten(), 1);
  EXPECT_EQ(stepCounter(), 1);
  // Seven counts the names only; each row holds one more value, the leading presence value.
  EXPECT_EQ(nodeColumnCount(), 7);
}

// Three steps written in one run must come back in order with their indices, times and rows, and
// the file must end exactly where the last step says.
TEST_F(StepResultsTest, ReaderWalksEveryStepOfARun) {
  buildSmallModel();
  writeStepResults(true);  // initial state: the header's time kind is 0
  realRecord(kDbCurrentTime, 0, {2.0});
  writeStepResults(false);
  realRecord(kDbCurrentTime, 0, {3.0});
  realRecord(kDbNodeValues, 2, {6, 8, 0, 0, 0, 0});
  writeStepResults(false);

  const oub::File file = readJobFile(".oub");
  ASSERT_TRUE(file.sound()) << file.report();
  EXPECT_EQ(file.header.flags & 3, 0);
  // No element family is active, so no element name block follows the 51 name bytes.
  EXPECT_EQ(file.header.firstStep, 92 + 51);
  EXPECT_FALSE(file.hasElementNameBlock);
  EXPECT_EQ(file.nodeNames,
            (std::vector<std::string>{"disp_magnitude", "dispx", "dispy", "dispz", "sum_x", "sum_y", "sum_z"}));
  ASSERT_EQ(file.steps.size(), 3u);
  const double times[] = {1.5, 2.0, 3.0};
  for (std::size_t s = 0; s < 3; ++s) {
    EXPECT_EQ(file.steps[s].index, static_cast<int32_t>(s));
    EXPECT_EQ(file.steps[s].time, times[s]);
    // Zero offsets mean the step carries no element block and no mesh block.
    EXPECT_EQ(file.steps[s].elementsAt, 0);
    EXPECT_EQ(file.steps[s].meshAt, 0);
    ASSERT_EQ(file.steps[s].rows.size(), 4u);
    EXPECT_EQ(file.steps[s].rows[0], std::vector<float>(8, 0.0f));
  }
  // Node 2's displacement (6, 8, 0) from the third step gives a magnitude of 10.
  EXPECT_EQ(file.steps[2].rows[2][1], 10.0f);
  // Nothing may follow the last step in the file.
  EXPECT_EQ(std::filesystem::file_size(jobFile(".oub")), static_cast<uintmax_t>(file.steps.back().end));
}

TEST_F(StepResultsTest, HeaderFlagsFollowTimeSteppingNodeGapsAndArcLength) {
  buildSmallModel();
  // A local model replaces the fixture's for this test alone, so that its time stepping settings
  // reach the writer.
  cfeamodel model;
  model.system.reset(std::make_unique<csystem>());
  model.system->sys_timestep.reset(std::make_unique<csys_timestep>());
  model.system->sys_timestep->start_time = 0.0;
  model.system->sys_timestep->start_time_increment = 1.0;
  model.system->sys_timestep->finish_time = 1.0 + 5e-8;
  layout().model = &model;
  layout().highestNode = 4;  // differs from the last coordinate index 3
  // With arc length active, the load factor 0.75 is written as the step time in place of 1.5.
  resultSources().arcLengthActive = [] { return 1; };
  resultSources().arcLengthLoadFactor = [] { return 0.75; };
  writeStepResults(false);
  const oub::File file = readJobFile(".oub");
  ASSERT_TRUE(file.sound()) << file.report();
  // Time stepping, a highest node that differs from the last coordinate index, and arc length
  // together must give this flag value.
  EXPECT_EQ(file.header.flags, 1 | 8 | 16);
  ASSERT_EQ(file.steps.size(), 1u);
  EXPECT_EQ(file.steps[0].time, 0.75);
  EXPECT_EQ(file.steps[0].lastNode, 3);  // the smaller of the last coordinate index and the highest node
}

// Resetting between runs must restart the step count at zero, and the next file must not keep the
// first run's steps.
TEST_F(StepResultsTest, SecondRunStartsAgainWithAFreshHeaderAndStepZero) {
  buildSmallModel();
  writeStepResults(true);
  writeStepResults(false);
  // Each write adds one to the counter, so two writes give 2.
  ASSERT_EQ(stepCounter(), 2);

  // The next run: the run entry resets the writer, removes the old files and clears the names.
  resetResultWriterState();
  deleteResultFiles(true);
  clearJobFileNames();
  writeStepResults(true);
  const oub::File file = readJobFile(".oub");
  ASSERT_TRUE(file.sound()) << file.report();
  ASSERT_EQ(file.steps.size(), 1u);
  EXPECT_EQ(file.steps[0].index, 0);
}

// Without the writer reset, the counter is kept: the new file opens with a header, and its only
// step has index 1.
TEST_F(StepResultsTest, NamesClearedWithinARunGiveANewFileWhoseStepsContinueTheCount) {
  buildSmallModel();
  writeStepResults(false);
  deleteResultFiles(true);
  clearJobFileNames();
  writeStepResults(false);
  const oub::File file = readJobFile(".oub");
  ASSERT_TRUE(file.sound()) << file.report();
  ASSERT_EQ(file.steps.size(), 1u);
  EXPECT_EQ(file.steps[0].index, 1);
}

// The sequence of an output step after the three-table cycle: .oubl and .oubh from other
// nodal tables, then the .oub step.
void writeSiblingsThenStep(const std::vector<double>& low, const std::vector<double>& high) {
  // Node 2's own six values are kept so the main file can be written with them after the sibling
  // tables have overwritten the record.
  std::vector<double> saved(6);
  int32_t count = 0;
  mdbAccessRecord(kDbNodeValues, 2, nullptr, saved.data(), &count, 0, kAccessRead);
  mdbWriteRealRecord(kDbNodeValues, 2, low.data(), 6);
  // Each sibling gets its header written before its step; every writeStepResults call raises the
  // step counter shared by all three files.
  setStepResultsPath(L".oubl");
  writeResultHeader(false);
  writeStepResults(false);
  mdbWriteRealRecord(kDbNodeValues, 2, high.data(), 6);
  setStepResultsPath(L".oubh");
  writeResultHeader(false);
  writeStepResults(false);
  setStepResultsPath(L".oub");
  // Restoring the record before the main write is what makes the main file hold the node's own
  // values and not the high table's.
  mdbWriteRealRecord(kDbNodeValues, 2, saved.data(), 6);
  writeStepResults(false);
}

// With one initial step and two cycles, the shared counter gives indices 0, 3, 6 to the main file,
// 1, 4 to the low file and 2, 5 to the high file.
TEST_F(StepResultsTest, SiblingFilesOfTheThreeTableCycleShareTheFormat) {
  buildSmallModel();
  writeStepResults(true);
  writeSiblingsThenStep({1, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0});
  writeSiblingsThenStep({1.5, 0, 0, 0, 0, 0}, {2.5, 0, 0, 0, 0, 0});

  const oub::File main = readJobFile(".oub");
  const oub::File low = readJobFile(".oubl");
  const oub::File high = readJobFile(".oubh");
  for (const oub::File* f : {&main, &low, &high}) {
    ASSERT_TRUE(f->sound()) << f->report();
    EXPECT_EQ(f->nodeNames, main.nodeNames);
  }
  ASSERT_EQ(main.steps.size(), 3u);
  EXPECT_EQ(main.steps[0].index, 0);
  EXPECT_EQ(main.steps[1].index, 3);
  EXPECT_EQ(main.steps[2].index, 6);
  ASSERT_EQ(low.steps.size(), 2u);
  EXPECT_EQ(low.steps[0].index, 1);
  EXPECT_EQ(low.steps[1].index, 4);
  // Column 2 of node 2's row is dispx, which takes the low table's first value.
  EXPECT_EQ(low.steps[0].rows[2][2], 1.0f);
  EXPECT_EQ(low.steps[1].rows[2][2], 1.5f);
  ASSERT_EQ(high.steps.size(), 2u);
  EXPECT_EQ(high.steps[1].rows[2][2], 2.5f);
  EXPECT_EQ(main.steps[2].rows[2][2], 3.0f);  // the node's own values again
}

// With no initial write, the low file takes step 0 and the high file step 1, and the main file
// still gets a header before its step 2.
TEST_F(StepResultsTest, MainFileGetsItsHeaderWhenTheSiblingsAreWrittenFirst) {
  buildSmallModel();
  writeSiblingsThenStep({1, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0});
  const oub::File main = readJobFile(".oub");
  ASSERT_TRUE(main.sound()) << main.report();
  ASSERT_EQ(main.steps.size(), 1u);
  EXPECT_EQ(main.steps[0].index, 2);
}

TEST_F(StepResultsTest, FrequencyDomainWritesPhasesAndReplacesValuesByAmplitudes) {
  // Positions: displacement 0-2, rotation 3-5, amplitudes 6-11, phases 12-17.
  mdbSetDerivedWidths(kDbQuad4, 18);
  // Six result codes: three displacements and three rotations, whose phase names open the node
  // columns.
  intRecord(kDbLayoutResultCodes, 0, {kKwDispx, kKwDispy, kKwDispz, kKwRotx, kKwRotx + 1, kKwRotx + 2});
  realRecord(kDbNode, 1, {0, 0, 0});
  // Displacement and rotation 9, amplitudes (3, 0, 4, 7, 7, 7) at 6 to 11, phases (0.5, 0.25, 0,
  // 0, 0, 0.125) at 12 to 17.
  realRecord(kDbNodeValues, 1, {9, 9, 9, 9, 9, 9, 3, 0, 4, 7, 7, 7, 0.5, 0.25, 0, 0, 0, 0.125});
  AnalysisLayout& a = layout();
  a.stageAnalysisType = kKwFrequencydomain;
  a.highestNode = 1;
  a.rotationComponents = 3;
  setSwitch(kGroupDisplacement, 1);
  a.groupStart[kStartDisplacement] = 0;
  a.frequencyColumns[kFrequencyDisplacementAmplitude] = 6;
  a.frequencyColumns[kFrequencyDisplacementPhase] = 12;
  writeStepResults(false);

  const oub::File file = readJobFile(".oub");
  ASSERT_TRUE(file.sound()) << file.report();
  // The frequency domain analysis must show up as ordinal 10 and as the value 1 in the low two
  // flag bits.
  EXPECT_EQ(file.header.analysisOrdinal, 10);
  EXPECT_EQ(file.header.flags & 3, 1);
  EXPECT_EQ(file.nodeNames,
            (std::vector<std::string>{"freqphase_dispx", "freqphase_dispy", "freqphase_dispz", "freqphase_rotx",
                                      "freqphase_roty", "freqphase_rotz", "disp_magnitude", "velocity_magnitude",
                                      "acceleration_magnitude", "dispx", "dispy", "dispz"}));
  const std::vector<float>& row = file.steps.at(0).rows.at(1);
  // Row index 1 is the first phase column, after the leading presence value, so it holds dispx's
  // phase 0.5 and index 6 holds rotz's 0.125.
  EXPECT_EQ(row[1], 0.5f);
  EXPECT_EQ(row[6], 0.125f);
  EXPECT_EQ(row[7], 5.0f);  // magnitude of the amplitudes (3, 0, 4)
  // dispx takes the amplitude 3, not the stored 9.
  EXPECT_EQ(row[10], 3.0f);
  const double* stored = mdbRealRecord(kDbNodeValues, 1, 0);
  // The writer also replaces the stored record's first six values by the amplitudes: 3 for dispx
  // and 7 for rotz.
  EXPECT_EQ(stored[0], 3.0);
  EXPECT_EQ(stored[5], 7.0);
}

// --- Column names ------------------------------------------------------------------------------

struct ColumnCase {
  // Used as the test name by the instantiation's name generator.
  const char* name;
  int32_t dimension;
  std::vector<KeywordCode> switches;
  int32_t runtimeOption;
  int32_t contactSurfaces;
  std::vector<std::string> expected;
};

class NodeColumnsTest : public ResultsTest, public ::testing::WithParamInterface<ColumnCase> {
 protected:
  // Static so that the captureless lambda given to resultSources() can read the current case's
  // value.
  static inline int32_t contactSurfaces = 0;
};

TEST_P(NodeColumnsTest, FollowTheFlagsInBlockOrder) {
  const ColumnCase& c = GetParam();
  useDimension(c.dimension);
  // Set in every case, so each expected list holds the sum columns.
  setSwitch(kGroupVelocity, 1);  // the reaction flag
  layout().rotationComponents = c.dimension == 3 ? 3 : 1;
  for (KeywordCode code : c.switches) setSwitch(code, 1);
  runState().userRuntimeOption = c.runtimeOption;
  contactSurfaces = c.contactSurfaces;
  resultSources().contactSurfaceCount = [] { return contactSurfaces; };
  EXPECT_EQ(nodeColumnNames(), c.expected);
}

const std::vector<std::string> kSums2 = {"sum_x", "sum_y"};
const std::vector<std::string> kSums3 = {"sum_x", "sum_y", "sum_z"};

// The first list is taken by value and extended, so the shared constants are left unchanged.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each case sets a dimension, some switches, the user runtime option and a contact surface count,
// and lists the exact names in block order; the contact normals need both the option and at least
// one surface.
INSTANTIATE_TEST_SUITE_P(
    Cases, NodeColumnsTest,
    ::testing::Values(
        ColumnCase{"StressSums2D", 2, {kGroupLeastSquaresStress}, 0, 0, join(kSums2, {"sum_xx", "sum_xy", "sum_yy"})},
        ColumnCase{"StressSums3D",
                   3,
                   {kGroupLeastSquaresStress},
                   0,
                   0,
                   join(kSums3, {"sum_xx", "sum_xy", "sum_xz", "sum_yy", "sum_yz", "sum_zz"})},
        ColumnCase{"ContactWithoutOption", 3, {}, 0, 1, join(kSums3, {"contact_status", "contact_pressure"})},
        ColumnCase{"ContactWithOption",
                   3,
                   {},
                   1,
                   2,
                   join(kSums3, {"contact_status", "contact_pressure", "cnormal_x", "cnormal_y", "cnormal_z"})},
        ColumnCase{"OptionWithoutContact", 3, {}, 1, 0, kSums3},
        ColumnCase{"StressStrainAndResidual",
                   3,
                   {kGroupStress, kGroupTotalStrain, kGroupResidual},
                   0,
                   0,
                   join({"sig_xx", "sig_xy", "sig_xz", "sig_yy", "sig_yz", "sig_zz", "sig_equiv", "sig_tresca",
                         "sig_max", "sig_int", "sig_min", "eps_xx", "eps_xy", "eps_xz", "eps_yy", "eps_yz", "eps_zz",
                         "eps_equiv", "error_norm"},
                        kSums3)},
        ColumnCase{"ThermalAndElectricSums",
                   2,
                   {kGroupTemperature, kGroupVoltage},
                   0,
                   0,
                   join({"", ""}, join(kSums2, {"sum_t", "sum_e"}))}),
    [](const ::testing::TestParamInfo<ColumnCase>& param) { return std::string(param.param.name); });

TEST_F(StepResultsTest, LayoutNamesUserNamesAndLongNameBlocks) {
  buildSmallModel();
  // 40 user variables after the seven standard names give 47 names, enough to push the name block
  // well past a thousand bytes.
  layout().userVariableCount = 40;
  layout().groupStart[kStartHistory] = 6;
  // The filled buffers carry no terminator, so the writer has to bound each name itself; the test
  // expects 59 characters.
  resultSources().historyVariableNames = [](char** names, int32_t count, int32_t capacity) {
    for (int i = 0; i < count; ++i) {
      std::memset(names[i], 'h', static_cast<std::size_t>(capacity));  // no terminator from the library
      names[i][0] = static_cast<char>('A' + i % 26);
    }
  };
  writeStepResults(false);
  const oub::File file = readJobFile(".oub");
  ASSERT_TRUE(file.sound()) << file.report();
  // Seven standard names plus 40 user names.
  ASSERT_EQ(file.nodeNames.size(), 47u);
  EXPECT_EQ(file.nodeNames[7].size(), 59u);
  EXPECT_EQ(file.nodeNames[7][0], 'A');
  EXPECT_GT(file.header.firstStep, 92 + 1000);  // well beyond a 1000-byte block
}

// --- Element block -------------------------------------------------------------------------------

TEST_F(StepResultsTest, ElementBlockHoldsRodsBeamsAndShellCorners) {
  // A rod, two beams and one shell with residual columns; the beam3 entry has no result record and
  // must be left out of the block.
  buildSmallModel();
  AnalysisLayout& a = layout();
  a.familyCount[kFamilyRod] = 1;
  a.familyCount[kFamilyBeam] = 2;
  a.shellCount = 1;
  setSwitch(kGroupResidual, 1);  // error_norm: one shell column per point
  a.groupStart[kStartResidual] = 0;
  a.valuesPerNode = 2;
  elementResult(0, {7, 2, 1, 1, 1, 1});                                      // rod
  // Twelve values for six columns at two points, followed by the five trailing fields.
  elementResult(1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 3, 2, 1, 1, 2});  // beam
  elementResult(2, {1, 2, 3, 4, 4, 2, 1, 1, 2});                             // beam3: no record
  // shell4 with one in-plane point and three layers: layer 0 value 10, layer 2 value 30.
  elementResult(3, {10, 0, 20, 0, 30, 0, 21, 1, 1, 3, 3});

  writeStepResults(false);
  const oub::File file = readJobFile(".oub");
  ASSERT_TRUE(file.sound()) << file.report();
  // One rod column, six beam columns and one shell column give the eight element names in that
  // order.
  EXPECT_EQ(file.header.rodColumns, 1);
  EXPECT_EQ(file.header.beamColumns, 6);
  EXPECT_EQ(file.header.shellColumns, 1);
  EXPECT_EQ(file.elementNames, (std::vector<std::string>{"axial_dir1", "axial_dir1", "shear_dir2", "shear_dir3",
                                                         "torsion_dir1", "moment_dir2", "moment_dir3", "error_norm"}));
  const auto& elements = file.steps.at(0).elements;
  ASSERT_EQ(elements.size(), 3u);
  // The elements keep the record numbers 0, 1 and 3; number 2 has no record.
  EXPECT_EQ(elements[0].element, 0);
  EXPECT_EQ(elements[0].values, std::vector<float>{7});
  EXPECT_EQ(elements[1].element, 1);
  EXPECT_EQ(elements[1].columns, 6);
  EXPECT_EQ(elements[1].points, 2);
  EXPECT_EQ(elements[1].layers, 1);
  EXPECT_EQ(elements[1].values.size(), 12u);
  EXPECT_EQ(elements[1].values[11], 12.0f);
  EXPECT_EQ(elements[2].element, 3);
  EXPECT_EQ(elements[2].columns, 1);
  EXPECT_EQ(elements[2].points, 4);
  EXPECT_EQ(elements[2].layers, 2);
  EXPECT_EQ(elements[2].values, (std::vector<float>{10, 10, 10, 10, 30, 30, 30, 30}));
}

// Without the reaction flag, rods give no column and no entry, though the element name block and
// the element block are still written, both empty.
TEST_F(StepResultsTest, RodsAndBeamsNeedTheReactionFlag) {
  buildSmallModel();
  setSwitch(kGroupVelocity, 0);  // the reaction flag
  layout().familyCount[kFamilyRod] = 1;
  elementResult(0, {7, 2, 1, 1, 1, 1});
  writeStepResults(false);
  const oub::File file = readJobFile(".oub");
  ASSERT_TRUE(file.sound()) << file.report();
  EXPECT_TRUE(file.hasElementNameBlock);  // one NUL byte: no name was added
  EXPECT_TRUE(file.elementNames.empty());
  EXPECT_EQ(file.header.rodColumns, 0);
  ASSERT_EQ(file.steps.size(), 1u);
  EXPECT_NE(file.steps[0].elementsAt, 0);
  EXPECT_TRUE(file.steps[0].elements.empty());
}

// The second write must fail partway, and the file must be cut back to the end of the first step
// so the reader finds it whole.
TEST_F(StepResultsTest, Shell10StopsTheRunAndLeavesEarlierStepsReadable) {
  buildSmallModel();
  layout().shellCount = 1;
  setSwitch(kGroupResidual, 1);
  writeStepResults(false);
  // A shell record for the type the test names shell10, whose result write raises ProcessError.
  elementResult(0, {1, 2, 3, 20, 1, 1, 1, 1});
  EXPECT_THROW(writeStepResults(false), ProcessError);

  // The step that was not completed is cut away: the file holds the whole first step only.
  const oub::File file = readJobFile(".oub");
  EXPECT_TRUE(file.sound()) << file.report();
  EXPECT_FALSE(file.tornLastStep);
  ASSERT_EQ(file.steps.size(), 1u);
  EXPECT_EQ(static_cast<uintmax_t>(file.steps[0].end), std::filesystem::file_size(jobFile(".oub")));
}

// A uniaxial stress per point makes the derived values easy to check: for stress s, the equivalent
// and the largest principal stress are both s.
TEST_F(StepResultsTest, ShellStressColumnsTakeCornersAndSectionResultants) {
  buildSmallModel();
  AnalysisLayout& a = layout();
  a.shellCount = 1;
  setSwitch(kGroupStress, 1);
  a.groupStart[kStartStress] = 0;
  a.valuesPerNode = 6;
  // shell4, 2 x 2 points, 1 layer (first = last layer): point p holds the uniaxial stress
  // 10 (p + 1) in xx; after the 4 x 6 point values come 4 x 6 section resultants, point p's
  // force_x being 100 + p.
  std::vector<double> record;
  // Four points of six values each: xx is 10, 20, 30, 40, the rest zero.
  for (int p = 0; p < 4; ++p) {
    for (int v = 0; v < 6; ++v) record.push_back(v == 0 ? 10.0 * (p + 1) : 0.0);
  }
  for (int p = 0; p < 4; ++p) {
    for (int v = 0; v < 6; ++v) record.push_back(v == 0 ? 100.0 + p : 0.0);
  }
  for (double tail : {21.0, 2.0, 2.0, 1.0, 4.0}) record.push_back(tail);
  elementResult(5, record);
  writeStepResults(false);

  const oub::File file = readJobFile(".oub");
  ASSERT_TRUE(file.sound()) << file.report();
  // Six section resultants, six stress components and five derived stresses give 17 columns.
  ASSERT_EQ(file.header.shellColumns, 17);
  EXPECT_EQ(file.elementNames.front(), "force_x");
  EXPECT_EQ(file.elementNames.back(), "sig_min");
  const auto& elements = file.steps.at(0).elements;
  ASSERT_EQ(elements.size(), 1u);
  const oub::ElementResult& shell = elements[0];
  EXPECT_EQ(shell.columns, 17);
  EXPECT_EQ(shell.points, 4);
  EXPECT_EQ(shell.layers, 2);
  ASSERT_EQ(shell.values.size(), 2u * 4u * 17u);
  // The corners of a 2 x 2 point grid read around the edge are points 0, 1, 3, 2, as in the corner
  // table below.
  const int cornerPoints[4] = {0, 1, 3, 2};
  for (int layer = 0; layer < 2; ++layer) {
    for (int c = 0; c < 4; ++c) {
      // One input layer is written as first and last layer, so both output layers hold the same
      // values.
      const float* v = &shell.values[static_cast<std::size_t>((layer * 4 + c) * 17)];
      const int p = cornerPoints[c];
      EXPECT_EQ(v[0], 100.0f + static_cast<float>(p)) << "force_x, corner " << c;
      EXPECT_EQ(v[6], 10.0f * static_cast<float>(p + 1)) << "sig_xx, corner " << c;
      EXPECT_NEAR(v[12], 10.0 * (p + 1), 1e-4) << "sig_equiv, corner " << c;
      EXPECT_NEAR(v[14], 10.0 * (p + 1), 1e-4) << "sig_max, corner " << c;
    }
  }
}

// Only the velocity columns remain; node 2's flag value must zero its velocities, while node 3's
// values (3, 4) at positions 4 and 5 come through.
TEST_F(StepResultsTest, FlowNodesFlaggedInTheFlowFieldHaveNoVelocities) {
  buildSmallModel();
  setSwitch(kGroupVelocity, 0);  // the reaction flag
  setSwitch(kGroupDisplacement, 0);
  layout().fieldActive[kFieldFlow] = 1;
  intRecord(kDbNodePhysicsFlags, 2, {0x40});
  intRecord(kDbNodePhysicsFlags, 3, {0x01});
  realRecord(kDbNodeValues, 3, {0, 0, 0, 0, 3, 4});
  realRecord(kDbNodeValues, 2, {0, 0, 0, 1, 1, 1});
  writeStepResults(false);
  const oub::File file = readJobFile(".oub");
  ASSERT_TRUE(file.sound()) << file.report();
  EXPECT_EQ(file.nodeNames, (std::vector<std::string>{"velocity_magnitude", "velx", "vely", "velz"}));
  EXPECT_EQ(file.steps.at(0).rows.at(2), (std::vector<float>{1, 0, 0, 0, 0}));
  // Velocity (0, 3, 4) gives a magnitude of 5.
  EXPECT_EQ(file.steps.at(0).rows.at(3), (std::vector<float>{1, 5, 0, 3, 4}));
}

// The header fixes eight values per row: dropping the reaction flag zeroes the sums and does not
// shorten the row, and the residual column is not added later.
TEST_F(StepResultsTest, RowsKeepTheHeadersLengthWhenFlagsChangeLater) {
  buildSmallModel();
  writeStepResults(false);
  setSwitch(kGroupVelocity, 0);  // no reaction flag: three columns fewer from now on
  writeStepResults(false);
  setSwitch(kGroupVelocity, 1);
  setSwitch(kGroupResidual, 1);  // one column more
  writeStepResults(false);
  const oub::File file = readJobFile(".oub");
  ASSERT_TRUE(file.sound()) << file.report();
  ASSERT_EQ(file.steps.size(), 3u);
  // In the first step node 1 has sums (-10, 0, 2.5); without the reaction flag they become zeros.
  EXPECT_EQ(file.steps[1].rows[1], (std::vector<float>{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(file.steps[2].rows[2].size(), 8u);
}

// The node rows of a step are formed in blocks on the run's pool and written a slice at a time in
// node order: whatever the pool's size, the file is the one written on one thread byte for byte,
// over several slices, with nodes that have no value record (rows of zeros) or no residual.
TEST_F(StepResultsTest, RowsFormedOnThePoolAreTheRowsFormedAlone) {
  buildSmallModel();
  // 140001 nodes make a step long enough to span several blocks and slices.
  constexpr int32_t kNodes = 140001;
  // Nodes with n % 11 == 7, such as 40003, get no value record; nodes divisible by 3, such as
  // 69999 and 139998, also get a residual giving the sums (n, -1, 0).
  const auto valued = [](int32_t n) { return n % 11 != 7; };
  for (int32_t n = 4; n <= kNodes; ++n) {
    realRecord(kDbNode, n, {0.5 * n, 1.0, -2.0});
    if (!valued(n)) continue;
    realRecord(kDbNodeValues, n, {1e-3 * n, -2e-3 * n, 0.25, 0.5 * n, 0, 1});
    if (n % 3 == 0) realRecord(kDbNodeResidual, n, {0, 0, 0, 1.0 * n, -1, 0});
  }
  layout().highestNode = kNodes;
  std::string alone;
  for (const int32_t threads : {1, 8, 3}) {
    SCOPED_TRACE(threads);
    // Each pass starts a fresh file from step 0, so files from different pool sizes can be
    // compared byte for byte.
    resetResultWriterState();
    deleteResultFiles(true);
    clearJobFileNames();
    runState().workerThreadSetting = threads;
    threadSettings();
    ThreadPoolGuard pool;
    ASSERT_EQ(threadPoolSize(), threads);
    writeStepResults(false);
    const std::string written = withFixedDate(readFile(jobFile(".oub")), 4);
    if (threads == 1) {
      alone = written;
      const oub::File file = readJobFile(".oub");
      ASSERT_TRUE(file.sound()) << file.report();
      const auto& rows = file.steps.at(0).rows;
      ASSERT_EQ(rows.size(), static_cast<std::size_t>(kNodes) + 1);
      // The magnitude includes the fixed z displacement 0.25, which adds 0.0625 under the root.
      const auto row = [](int32_t n, double sumX) {
        const double ux = 1e-3 * n;
        const double uy = -2e-3 * n;
        return std::vector<float>{1,
                                  static_cast<float>(std::sqrt(ux * ux + uy * uy + 0.0625)),
                                  static_cast<float>(ux),
                                  static_cast<float>(uy),
                                  0.25f,
                                  static_cast<float>(sumX),
                                  static_cast<float>(sumX == 0.0 ? 0.0 : -1.0),
                                  0};
      };
      EXPECT_EQ(rows.at(40000), row(40000, 0.0));
      EXPECT_EQ(rows.at(40003), (std::vector<float>(8, 0.0f)));  // no value record
      EXPECT_EQ(rows.at(69999), row(69999, 69999.0));
      // 131075 is not divisible by 3, so its sums are zero.
      EXPECT_EQ(rows.at(131075), row(131075, 0.0));
      EXPECT_EQ(rows.at(139998), row(139998, 139998.0));
    } else {
      ASSERT_EQ(written.size(), alone.size());
      EXPECT_TRUE(written == alone);
    }
  }
}

// In two dimensions the mesh block still writes z, as zero; a missing material record is written
// as 0, while a stored -1 is kept.
TEST_F(StepResultsTest, MeshBlockIn2DHasZeroZAndMaterialZeroWhenNone) {
  useDimension(2);
  mdbSetDerivedWidths(kDbRod, 2);
  realRecord(kDbNode, 0, {0.5, 0.25});
  realRecord(kDbNode, 4, {1, 2});
  // Type 6 with nodes 0, 4, 4, 0; node 4 appears twice and is written twice.
  intRecord(kDbElement, 0, {6, 0, 4, 4, 0});  // quad4 without a material record
  intRecord(kDbElement, 2, {9, 4, 0, 0});
  intRecord(kDbElementMaterialtype, 2, {-1});
  layout().highestNode = 4;
  layout().elementFailureActive = 1;
  writeStepResults(false);
  // Each write with element failure active adds a mesh block to its step.
  writeStepResults(false);
  EXPECT_EQ(meshBlocksWritten(), 2);

  const oub::File file = readJobFile(".oub");
  ASSERT_TRUE(file.sound()) << file.report();
  // The highest node equals the last coordinate index here, and the test expects bit 8 clear,
  // unlike the case at the header flags test.
  EXPECT_EQ(file.header.flags & 8, 0);
  const oub::Step& step = file.steps.at(1);
  EXPECT_EQ(step.elementsAt, 0);
  ASSERT_EQ(step.meshNodes.size(), 2u);
  EXPECT_EQ(step.meshNodes[0].node, 0);
  EXPECT_EQ(step.meshNodes[0].x, 0.5f);
  EXPECT_EQ(step.meshNodes[0].z, 0.0f);
  EXPECT_EQ(step.meshNodes[1].node, 4);
  EXPECT_EQ(step.meshNodes[1].y, 2.0f);
  ASSERT_EQ(step.meshElements.size(), 2u);
  EXPECT_EQ(step.meshElements[0].type, 6);
  EXPECT_EQ(step.meshElements[0].material, 0);
  EXPECT_EQ(step.meshElements[0].nodes, (std::vector<int32_t>{0, 4, 4, 0}));
  EXPECT_EQ(step.meshElements[1].element, 2);
  EXPECT_EQ(step.meshElements[1].material, -1);
  // Type 9 with the three nodes 4, 0, 0.
  EXPECT_EQ(step.meshElements[1].nodeCount, 3);
}

struct CornerCase {
  int32_t type;
  int32_t firstPoints;
  int32_t count;
  std::array<int32_t, 4> points;
};

// For an n x n point grid the corners are 0, n - 1, n * n - 1 and n * n - n, for example 0, 2, 8,
// 6 for n = 3; a single point makes every corner point 0, and type 12 gives no corners.
TEST(ShellCornerPoints, TableOfShellTypes) {
  const CornerCase cases[] = {
      {18, 3, 3, {0, 1, 2, 0}}, {18, 1, 3, {0, 0, 0, 0}}, {19, 3, 3, {0, 1, 2, 0}},   {21, 2, 4, {0, 1, 3, 2}},
      {21, 1, 4, {0, 0, 0, 0}}, {22, 3, 4, {0, 2, 8, 6}}, {23, 4, 4, {0, 3, 15, 12}}, {12, 1, 0, {0, 0, 0, 0}},
  };
  for (const CornerCase& c : cases) {
    const ShellCorners corners = shellCornerPoints(c.type, c.firstPoints);
    EXPECT_EQ(corners.count, c.count) << "type " << c.type;
    // Only the first count entries are compared; the rest of the array is not part of the result.
    for (int32_t i = 0; i < c.count; ++i)
      EXPECT_EQ(corners.points[static_cast<std::size_t>(i)], c.points[static_cast<std::size_t>(i)])
          << "type " << c.type;
  }
}

TEST_F(StepResultsTest, UnwritableResultFileIsADataFileError) {
  buildSmallModel();
  // A folder that does not exist makes the file impossible to open, which must raise ProcessError,
  // not end the run.
  runState().jobBasePath = wide(dir().file("missing-folder/job"));
  EXPECT_THROW(writeStepResults(false), ProcessError);
}

}  // namespace
}  // namespace vorbix::test
