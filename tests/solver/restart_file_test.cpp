// The restart file through whole runs of the scalar-problem fixture: the layout of a written
// file, a nonlinear run stopped and restarted, the settings that change how a file is taken,
// files that differ from the model (warnings) or that cannot be taken (the run stops), and the
// save under a temporary name.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "run_control_fixture.h"
#include "solver/restart_file.h"
#include "support/restart_reader.h"

namespace vorbix::test {
namespace {

std::string int32Bytes(int32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
  return bytes;
}

// The error norms of the iteration lines of a log ("Iter n error_norm e (lhs=... t=...)"),
// without their times.
std::vector<std::string> iterationNorms(const std::string& log) {
  std::vector<std::string> norms;
  for (std::size_t at = log.find("Iter "); at != std::string::npos; at = log.find("Iter ", at + 1)) {
    norms.push_back(log.substr(at, log.find(')', at) - at));
  }
  return norms;
}

class RestartFile : public RunFixture {
 protected:
  // The scalar problem with a cubic term, so each step takes several Newton iterations.
  void SetUp() override {
    RunFixture::SetUp();
    scalarProblem().c = 0.5;
  }
  static ModelOptions options(double finish, const std::string& restart) {
    ModelOptions o;
    o.finishTime = finish;
    o.startIncrement = 0.25;
    o.errornorm = 1e-9;
    o.maxiter = 30;
    o.extraSystem = "<sys_opt_restart>" + restart + "</sys_opt_restart>\n";
    return o;
  }
  // Runs "first" to 0.5, saving its state; returns its restart file's bytes.
  std::string firstRestartFile() {
    EXPECT_EQ(run(writeModel("first", options(0.5, "<bool_norestart>0</bool_norestart>"))), 0) << logOf("first");
    return readFile(dir_.file("first.rs"));
  }
  // Runs "second" to 1.0 from the file saved.rs holding the bytes.
  int32_t runFrom(const std::string& bytes, const std::string& more = "") {
    writeFile(dir_.file("saved.rs"), bytes);
    return run(writeModel("second", options(1.0, "<restart>1</restart><initialization_file>saved.rs"
                                                 "</initialization_file>" + more)));
  }
  // Byte offsets of a file of this model: where the node section's entries end and the element
  // section begins.
  static std::size_t elementSection(const std::string& bytes) {
    const restart::File file = restart::readRestart(bytes, false);
    std::size_t at = 12 + 8;
    for (const auto& entry : file.nodes.entries) at += 8 + (entry ? 8 * entry->size() : 0);
    return at;
  }
};

TEST_F(RestartFile, TheWrittenFileHoldsTimeNodalValuesAndElementRecords) {
  ASSERT_EQ(run(writeModel("job", options(1.0, "<bool_norestart>0</bool_norestart>"))), 0) << logOf("job");
  const std::string bytes = readFile(dir_.file("job.rs"));
  float version = 0.0f;
  double time = 0.0;
  std::memcpy(&version, bytes.data(), 4);
  std::memcpy(&time, bytes.data() + 4, 8);
  EXPECT_EQ(version, 1.5f);
  EXPECT_EQ(time, 1.0);
  const restart::File file = restart::readRestart(bytes, false);
  ASSERT_TRUE(file.sound()) << file.report();
  EXPECT_EQ(file.restBytes, 0);
  EXPECT_EQ(file.nodes.count, 13) << "nodes 0 to 12";
  EXPECT_FALSE(file.nodes.entries[0].has_value());
  for (int32_t n = 1; n <= 12; ++n) {
    ASSERT_TRUE(file.nodes.entries[static_cast<std::size_t>(n)].has_value()) << n;
    EXPECT_EQ(static_cast<int32_t>(file.nodes.entries[static_cast<std::size_t>(n)]->size()), file.nodes.header);
  }
  EXPECT_EQ(file.elements.count, 3) << "elements 0 to 2";
  EXPECT_EQ(file.elements.header, 0);
  // The fixture's element pass keeps no element records.
  EXPECT_EQ(file.elements.entries.size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("job.rs.part")));
  EXPECT_EQ(readRestartInitialization(2), 1) << "another mode does nothing";
}

// The cubic problem from 0 to 1 in four steps, and the same stopped at 0.5 and restarted: the
// restarted run takes the last two steps with the same iterations and ends in the same state.
TEST_F(RestartFile, AStoppedAndRestartedRunEndsInTheStateOfTheUninterruptedOne) {
  ASSERT_EQ(run(writeModel("whole", options(1.0, "<bool_norestart>0</bool_norestart>"))), 0) << logOf("whole");
  const std::string saved = firstRestartFile();
  ASSERT_EQ(runFrom(saved, "<bool_norestart>0</bool_norestart>"), 0) << logOf("second");
  const std::string log = logOf("second");
  EXPECT_NE(log.find("Initialization data from restart file " + dir_.file("saved.rs") + "\n"), std::string::npos);
  EXPECT_EQ(stepTimes(log), (std::vector<double>{0.75, 1.0}));
  const std::string wholeLog = logOf("whole");
  const std::vector<std::string> restarted = iterationNorms(log.substr(log.find("Time/Step=0.75")));
  EXPECT_EQ(iterationNorms(wholeLog.substr(wholeLog.find("Time/Step=0.75"))), restarted);
  EXPECT_GE(restarted.size(), 6u) << "several iterations per step";
  EXPECT_EQ(readFile(dir_.file("second.rs")), readFile(dir_.file("whole.rs")));
}

TEST_F(RestartFile, WithNeglectRsTimeTheRunKeepsItsOwnStartTime) {
  ASSERT_EQ(runFrom(firstRestartFile(), "<bool_neglect_RStime>1</bool_neglect_RStime>"), 0) << logOf("second");
  EXPECT_EQ(stepTimes(logOf("second")), (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
}

// A header or trailing bytes that differ from the model's only warn, and the run goes on.
TEST_F(RestartFile, AnElementHeaderOrTrailingBytesThatDifferOnlyWarn) {
  const std::string good = firstRestartFile();
  const std::size_t elements = elementSection(good);
  struct Case {
    const char* what;
    std::string bytes;
    const char* warning;
  };
  std::string otherHeader = good;
  otherHeader.replace(elements + 4, 4, int32Bytes(7));
  const Case cases[] = {
      {"element header", otherHeader,
       "Warning! The restart initilization file does not match the current model element variable information!\n"},
      {"bytes after the sections", good + "1234567", " holds 7 bytes after its last section; they are not read\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(runFrom(c.bytes), 0) << logOf("second");
    const std::string log = logOf("second");
    EXPECT_NE(log.find(c.warning), std::string::npos) << log;
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
    EXPECT_EQ(stepTimes(log), (std::vector<double>{0.75, 1.0}));
  }
}

// Node or element counts that differ from the model's are another mesh: its values would land on
// the wrong nodes and elements, so the file is refused before the first step.
TEST_F(RestartFile, NodeOrElementCountsOfAnotherMeshRefuseTheFile) {
  const std::string good = firstRestartFile();
  const std::size_t elements = elementSection(good);
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  // A node 13 the model does not have (with values), an element count of 4 with an empty entry.
  std::string moreNodes = good.substr(0, elements);
  moreNodes.replace(12, 4, int32Bytes(14));
  const restart::File parsed = restart::readRestart(good, false);
  moreNodes += int32Bytes(13) + int32Bytes(parsed.nodes.header) + std::string(8 * static_cast<std::size_t>(parsed.nodes.header), '\0');
  moreNodes += good.substr(elements);
  std::string moreElements = good;
  moreElements.replace(elements, 4, int32Bytes(4));
  moreElements += int32Bytes(3) + int32Bytes(0);
  const Case cases[] = {
      {"more nodes", moreNodes,
       " was written for another mesh: its nodal value section runs to node 13, the model's mesh to node 12 (byte "},
      {"more elements", moreElements,
       " was written for another mesh: its element section runs to element 3, the model's mesh to element 2 (byte "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(runFrom(c.bytes), 0);
    const std::string log = logOf("second");
    EXPECT_NE(log.find("Error! The restart file " + dir_.file("saved.rs") + c.message), std::string::npos) << log;
    EXPECT_EQ(log.find("Time/Step="), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("second.oub")));
  }
}

// A file written with arc-length control has five more values before its nodes: a run without
// the control recognises it and says so.
TEST_F(RestartFile, AFileOfTheOtherArcLengthSettingIsNamedAsSuch) {
  const std::string good = firstRestartFile();
  const std::string withArc = good.substr(0, 12) + std::string(40, '\0') + good.substr(12);
  EXPECT_NE(runFrom(withArc), 0);
  const std::string log = logOf("second");
  EXPECT_NE(log.find("Error! The restart file " + dir_.file("saved.rs") +
                     " was written with arc-length control, which this run has off.\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Time/Step="), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("second.oub")));
}

TEST_F(RestartFile, AnOlderVersionGivesItsOwnMessage) {
  std::string bytes = firstRestartFile();
  const float older = 1.4f;
  std::memcpy(bytes.data(), &older, 4);
  EXPECT_NE(runFrom(bytes), 0);
  const std::string log = logOf("second");
  EXPECT_NE(log.find("Error! Incompatible restart file is generated from an older version of KIVO!\n"),
            std::string::npos)
      << log;
}

// The save goes to <job>.rs.part and is renamed when complete: a part left by a run ended while
// saving is replaced, and saving at every interval leaves one complete file.
TEST_F(RestartFile, SavingReplacesALeftPartAndEndsWithOneCompleteFile) {
  writeFile(dir_.file("job.rs.part"), "left by a run that was ended while saving");
  writeFile(dir_.file("job.rs"), "an earlier save");
  ASSERT_EQ(run(writeModel("job", options(1.0, "<save_interval>1</save_interval>"))), 0) << logOf("job");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("job.rs.part")));
  const restart::File file = restart::readRestart(readFile(dir_.file("job.rs")), false);
  ASSERT_TRUE(file.sound()) << file.report();
  EXPECT_EQ(file.time, 1.0);
}

TEST_F(RestartFile, ARestartFileThatCannotBeWrittenStopsTheRun) {
  std::filesystem::create_directory(dir_.file("job.rs"));
  EXPECT_NE(run(writeModel("job", options(1.0, "<bool_norestart>0</bool_norestart>"))), 0);
  const std::string log = logOf("job");
  EXPECT_NE(log.find("Error! Cannot replace the restart file " + dir_.file("job.rs") + ": "), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(dir_.file("job.rs.part")));
}

TEST_F(RestartFile, ARestartWithoutAFileNameOrWithAMissingNodeResultFileStopsTheRun) {
  EXPECT_NE(run(writeModel("job", options(1.0, "<restart>1</restart>"))), 0);
  EXPECT_NE(logOf("job").find("Error! The model asks for a restart (sys_opt_restart) but names no "
                              "initialization_file.\n"),
            std::string::npos)
      << logOf("job");
  EXPECT_NE(run(writeModel("job", options(1.0, "<restart>1</restart><initialization_file>old.Nrs"
                                                "</initialization_file>"))),
            0);
  const std::string log = logOf("job");
  EXPECT_NE(log.find("Initialization prescribed nodal data from restart file " + dir_.file("old.Nrs") + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Error! Cannot read prescribed nodal data from the node result file " + dir_.file("old.Nrs") +
                     "\n"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace vorbix::test
