// The independent reader finds what is wrong in a damaged file: a table of damages applied to a
// sound file written by the step writer.

#include "support/oub_reader.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/results/results_fixture.h"

namespace vorbix::test {
namespace {

// The cast to unsigned before shifting keeps negative values well defined, byte by byte, low byte
// first.
void putInt32(std::string& bytes, std::size_t at, int32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
}

// The name becomes the test name; apply gets the parsed sound file so that it can find step
// offsets, and expected is searched for in the report.
struct Damage {
  const char* name;
  std::function<void(std::string&, const oub::File&)> apply;
  const char* expected;  // part of a problem text, or "torn" for a torn last step
};

class OubReaderTest : public ResultsTest, public ::testing::WithParamInterface<Damage> {
 protected:
  // Two nodes with one displaced node and one rod with element results, written as two steps; the
  // result is the raw bytes of the .oub.
  std::string soundFile() {
    mdbSetDerivedWidths(kDbBeam, 3);
    realRecord(kDbNode, 1, {0, 0, 0});
    realRecord(kDbNode, 2, {1, 0, 0});
    intRecord(kDbLayoutResultCodes, 0, {kKwDispx, kKwDispy, kKwDispz});
    realRecord(kDbNodeValues, 2, {1, 2, 2});
    layout().highestNode = 2;
    setSwitch(kGroupDisplacement, 1);
    // With the velocity switch on, the reaction flag is set too.
    setSwitch(kGroupVelocity, 1);  // the reaction flag
    layout().groupStart[kStartDisplacement] = 0;
    layout().familyCount[kFamilyRod] = 1;
    elementResult(1, {4, 2, 1, 1, 1, 1});
    writeStepResults(true);
    writeStepResults(false);
    return readFile(jobFile(".oub"));
  }
};

// The sound file is checked first, so any problem reported afterwards comes from the damage alone.
TEST_P(OubReaderTest, ReportsTheDamage) {
  std::string bytes = soundFile();
  const oub::File sound = oub::readOub(bytes);
  ASSERT_TRUE(sound.sound()) << sound.report();
  ASSERT_EQ(sound.steps.size(), 2u);
  GetParam().apply(bytes, sound);
  const oub::File damaged = oub::readOub(bytes);
  // The word torn makes the case check the torn-last-step flag instead of the report text.
  if (std::string(GetParam().expected) == "torn") {
    EXPECT_TRUE(damaged.tornLastStep) << damaged.report();
  } else {
    EXPECT_NE(damaged.report().find(GetParam().expected), std::string::npos) << damaged.report();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OubReaderTest,
    ::testing::Values(
        Damage{"FirstWord", [](std::string& b, const oub::File&) { b[2] = 0; }, "0x00EF005C"},
        Damage{"RecordSize", [](std::string& b, const oub::File&) { putInt32(b, 52, 64); }, "record sizes"},
        // One more node column takes the rod's name, which leaves the rod column count without it.
        Damage{"RowLength", [](std::string& b, const oub::File& f) { putInt32(b, 72, f.header.rowFloats + 1); },
               "element column counts without an element name block"},
        Damage{"ElementNameCount", [](std::string& b, const oub::File&) { putInt32(b, 80, 6); },
               "element name block holds"},
        Damage{"Marker",
               [](std::string& b, const oub::File& f) { b[static_cast<std::size_t>(f.steps[1].offset) + 4] = 0; },
               "marker"},
        Damage{"EndOffset",
               [](std::string& b, const oub::File& f) {
                 // Pulls the first step's end offset 4 bytes short of its real end; only the low
                 // word changes, which is enough while the file is small.
                 putInt32(b, static_cast<std::size_t>(f.steps[0].offset) + 24,
                          static_cast<int32_t>(f.steps[0].end - 4));
               },
               "end offset"},
        Damage{"RowsOffset",
               [](std::string& b, const oub::File& f) {
                 // Offset 32 holds the node rows offset; zero places the rows somewhere other than
                 // after the step record.
                 putInt32(b, static_cast<std::size_t>(f.steps[0].offset) + 32, 0);
               },
               "node rows do not follow"},
        Damage{"RowFlag",
               [](std::string& b, const oub::File& f) {
                 // word 0 of row 2 of the first step becomes 0.5f
                 putInt32(b,
                          static_cast<std::size_t>(f.steps[0].rowsAt) +
                              2u * 4u * static_cast<std::size_t>(f.header.rowFloats),
                          0x3F000000);
               },
               "neither 0 nor 1"},
        Damage{"ElementTerminator",
               [](std::string& b, const oub::File& f) { putInt32(b, static_cast<std::size_t>(f.steps[1].end) - 8, 1); },
               "8 zero bytes"},
        Damage{"UnfinishedStep",
               [](std::string& b, const oub::File& f) {
                 // Zeroing both halves of the last step's 64-bit end offset marks it as
                 // unfinished, which the reader must treat as torn, not as damage.
                 putInt32(b, static_cast<std::size_t>(f.steps[1].offset) + 24, 0);
                 putInt32(b, static_cast<std::size_t>(f.steps[1].offset) + 28, 0);
               },
               "torn"},
        Damage{"CutShort", [](std::string& b, const oub::File&) { b.resize(b.size() - 3); }, "torn"}),
    [](const ::testing::TestParamInfo<Damage>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vorbix::test
