// Bolt connections from the side files .SL1 and .SL2: the node list, the header and table reader
// and its messages, the surface node sets, the bolts a definition becomes (record store and model
// document) with their load kinds, the checks made before the model is touched, and the run's
// bolt step under KIVO_SW. The side files come from the independent writer of
// support/bolt_side_files.h.

#include "analysis_data/bolt_connections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_fixture.h"
#include "core/fatal.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"
#include "support/bolt_side_files.h"
#include "support/env_guard.h"

namespace vorbix::test {
namespace {

using Ints = std::vector<int32_t>;
using Reals = std::vector<double>;
// π for the kind-1 bolt load, value · 0.5 · count · d² · π / length.
constexpr double kPi = 3.14159265358979323846;

// The message of the BoltFileError the call throws; empty when it throws none.
std::string errorOf(const std::function<void()>& call) {
  // Only BoltFileError is caught; any other exception passes up and fails the test.
  try {
    call();
  } catch (const BoltFileError& error) {
    return error.what();
  }
  return {};
}

// The message begins with "Error! <start>", holds the part and ends the line.
::testing::AssertionResult reports(const std::string& message, const std::string& start, const std::string& part) {
  // The test fails on an empty message, a message with another start, a message without the part,
  // or a message that does not end its line.
  if (message.empty() || message.rfind("Error! " + start, 0) != 0 || message.find(part) == std::string::npos || message.back() != '\n') {
    return ::testing::AssertionFailure() << "message \"" << message << "\" lacks \"Error! " << start << "\" or \""
                                         << part << "\"";
  }
  return ::testing::AssertionSuccess();
}

TEST(BoltNodeList, AddUniqueNodeAppendsOnlyWhatTheListLacks) {
  // addUniqueNode appends a node only when it is absent and reports whether it did. The order of
  // first appearance is kept, and 0 is treated like any other node.
  std::vector<int32_t> nodes;
  EXPECT_TRUE(addUniqueNode(nodes, 5));
  EXPECT_TRUE(addUniqueNode(nodes, 3));
  EXPECT_FALSE(addUniqueNode(nodes, 5));
  EXPECT_TRUE(addUniqueNode(nodes, 0));
  EXPECT_FALSE(addUniqueNode(nodes, 3));
  EXPECT_EQ(nodes, (Ints{5, 3, 0}));
}

TEST(BoltFileHeaderRecord, ClearZeroesAll36Bytes) {
  static_assert(sizeof(BoltFileHeader) == 36);
  BoltFileHeader header;
  // Filling the header with 0x5A first shows that clearBoltFileHeader zeroes each of its 36 bytes.
  std::memset(static_cast<void*>(&header), 0x5A, sizeof header);
  clearBoltFileHeader(header);
  const unsigned char zeros[sizeof(BoltFileHeader)] = {};
  EXPECT_EQ(std::memcmp(&header, zeros, sizeof header), 0);
}

class BoltFiles : public AnalysisRun {
 protected:
  void SetUp() override {
    AnalysisRun::SetUp();
    prepare(3);
  }

  // Side files are written next to the job as jobBase() plus the extension.
  std::string path(const std::string& extension) const { return jobBase() + extension; }
  static void node(int32_t n, double x, double y, double z) {
    const double p[3] = {x, y, z};
    // Stores a node's three coordinates so that sets and bolts can name it as part of the mesh.
    mdbWriteRealRecord(kDbNode, n, p, 3);
  }
  // A side file of the job written from bytes and opened.
  BoltSideFile side(const std::string& extension, const std::string& bytes) const {
    // The bytes are written before the open, so each call replaces the file. A failed open fails
    // the test, but the file object is returned either way.
    writeJobFile(extension, bytes);
    BoltSideFile file;
    EXPECT_TRUE(file.open(wide(path(extension))));
    return file;
  }
};

// ---- Header, table and length --------------------------------------------------------------

// Three records (bolt 7, a record of another type, bolt 8) stored backwards: the table gives them
// in their order, each at its slot's offset.
std::string threeRecords() {
  bolt::Definition first;
  first.bolt = 7;
  first.first = {1};
  first.second = {2};
  bolt::Definition last = first;
  last.bolt = 8;
  // The definitions name sets {1} and {2}; the middle record of type 4 is not a definition.
  return bolt::sideFile(1, 128, {first.record(), bolt::otherRecord(4), last.record()});
}

TEST_F(BoltFiles, TheRecordTableGivesTheRecordsInItsOrder) {
  BoltSideFile file = side(".SL1", threeRecords());
  file.readLayout(kBoltDefinitionFile);
  EXPECT_EQ(file.header().fileKind, 1);
  EXPECT_EQ(file.header().recordSize, 128);
  EXPECT_EQ(file.header().definitionCount, 2);
  ASSERT_EQ(file.recordCount(), 3);
  // The 36-byte header and one 4-byte table slot per record put the records at 36 + 12 = 48.
  // Stored backwards, record 0 sits at 48 + 2·128 = 304 and record 2 at 48.
  const int64_t records = 36 + 3 * 4;
  EXPECT_EQ(file.recordOffset(0), records + 2 * 128);
  EXPECT_EQ(file.recordOffset(2), records);
  // Byte 4 of a definition record holds the bolt number (7, then 8), and byte 0 of the other
  // record its type 4; definitionCount is 2 because the other record is not counted.
  EXPECT_EQ(bolt::getI32(std::string(file.record(0).begin(), file.record(0).end()), 4), 7);
  EXPECT_EQ(bolt::getI32(std::string(file.record(1).begin(), file.record(1).end()), 0), 4);
  EXPECT_EQ(bolt::getI32(std::string(file.record(2).begin(), file.record(2).end()), 4), 8);
}

TEST_F(BoltFiles, AFileThatCannotBeOpenedIsNoError) {
  BoltSideFile file;
  // Neither a missing file nor a folder with the file's name throws; open only returns false.
  EXPECT_FALSE(file.open(wide(path(".SL1"))));
  std::filesystem::create_directory(path(".SL2"));
  EXPECT_FALSE(file.open(wide(path(".SL2")))) << "a folder of the name";
}

// Every break of the header, the length or the table names the file and the place.
TEST_F(BoltFiles, ABadHeaderLengthOrTableIsReportedWithItsPlace) {
  struct Case {
    const char* what;
    int32_t kind;
    std::function<void(std::string&)> change;
    std::string message;  // after "Error! Bolt file <path>"
  };
  // One 24-byte set record: 36 + 4 + 24 = 64 bytes.
  const std::string surfaces = bolt::sideFile(2, 24, {bolt::setRecord(1, 2, {1, 2}, 24)});
  // The header fields lie at bytes 0 (kind), 4 (version), 8 (record size), 12 (record count) and
  // 16 (definition or set count), and the table entries at 36, 40 and 44. The .SL1 file is 36 + 12
  // + 3·128 = 432 bytes, so dropping a byte leaves 431 and appending two gives 434. Record size 28
  // in the surface file asks for 68 of its 64 bytes. For 0x7FFFFFFF records only the start of the
  // message is compared.
  const std::vector<Case> cases = {
      {"another kind", 1, [](std::string& b) { bolt::putI32(b, 0, 2); },
       ", header (byte 0): file kind 2, a .SL1 file has kind 1.\n"},
      {"a later version", 1, [](std::string& b) { bolt::putI32(b, 4, 2); },
       ", header (byte 4): layout version 2, this build reads version 1.\n"},
      {"a bolt record size", 1, [](std::string& b) { bolt::putI32(b, 8, 120); },
       ", header (byte 8): record size 120, a bolt definition record takes 128 bytes.\n"},
      {"a set record size", 2, [](std::string& b) { bolt::putI32(b, 8, 18); },
       ", header (byte 8): record size 18, a surface set record takes 16 bytes or more, in whole 4-byte words.\n"},
      {"a negative count", 1, [](std::string& b) { bolt::putI32(b, 12, -1); }, ", header (byte 12): record count -1.\n"},
      {"more definitions than records", 1, [](std::string& b) { bolt::putI32(b, 16, 4); },
       ", header (byte 16): 4 definitions in 3 records.\n"},
      {"a definition count the records do not hold", 1, [](std::string& b) { bolt::putI32(b, 16, 1); },
       ", header (byte 16): 1 bolt definitions (type 9), but the records hold 2.\n"},
      {"a node set count the records do not hold", 2, [](std::string& b) { bolt::putI32(b, 16, 0); },
       ", header (byte 16): 0 node sets (kind 2), but the records hold 1.\n"},
      {"a file cut in its header", 1, [](std::string& b) { b.resize(20); },
       " is cut short: it holds 20 bytes, less than its 36-byte header.\n"},
      {"a file cut in its last record", 1, [](std::string& b) { b.pop_back(); },
       " is cut short: its header gives 3 records of 128 bytes, 432 bytes with the header and the record table, and "
       "the file holds 431.\n"},
      {"a record count far beyond the file", 1, [](std::string& b) { bolt::putI32(b, 12, 0x7FFFFFFF); },
       " is cut short: its header gives 2147483647 records of 128 bytes"},
      {"bytes after the last record", 1, [](std::string& b) { b += "xy"; },
       " holds 434 bytes, but its header gives 3 records of 128 bytes, 432 bytes with the header and the record "
       "table: the record size or the record count is wrong.\n"},
      {"records smaller than the header says", 2, [](std::string& b) { bolt::putI32(b, 8, 28); },
       " is cut short: its header gives 1 records of 28 bytes, 68 bytes with the header and the record table, and "
       "the file holds 64.\n"},
      {"a slot out of range", 1, [](std::string& b) { bolt::putI32(b, 40, 0); },
       ", record table entry 2 (byte 40): slot 0, the slots run from 1 to 3.\n"},
      {"a slot listed twice", 1, [](std::string& b) { bolt::putI32(b, 44, 3); },
       ", record table entry 3 (byte 44): slot 3 is listed twice.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from fresh bytes, because change edits its copy in place.
    std::string bytes = c.kind == 1 ? threeRecords() : surfaces;
    c.change(bytes);
    const std::string extension = c.kind == 1 ? ".SL1" : ".SL2";
    BoltSideFile file = side(extension, bytes);
    const std::string message = errorOf([&] { file.readLayout(c.kind); });
    const std::string expected = "Error! Bolt file " + path(extension) + c.message;
    // Only the start is compared; the message may go on past the expected text.
    EXPECT_EQ(message.rfind(expected, 0), 0u) << message << "\ninstead of\n" << expected;
    // A failed readLayout keeps no records, so no partial table is left behind.
    EXPECT_EQ(file.recordCount(), 0);
  }
}

// ---- Surface node sets ---------------------------------------------------------------------

TEST_F(BoltFiles, SurfaceNodesAreTheUnionOfTheNodeSetsOfTheNumber) {
  // Nodes 1 to 8 exist, so every node the sets name is in the mesh.
  for (int32_t n = 1; n <= 8; ++n) node(n, n, 0, 0);
  // Room for 3 nodes a record; set 5 spans two records, a face set (kind 3) of number 5 is
  // passed over.
  BoltSideFile file = side(".SL2", bolt::sideFile(2, 24,
                                                  {bolt::setRecord(5, 2, {1, 2, 3}, 24), bolt::setRecord(6, 2, {4}, 24),
                                                   bolt::setRecord(5, 3, {7}, 24), bolt::setRecord(5, 2, {3, 8}, 24)}));
  file.readLayout(kBoltSurfaceFile);
  std::vector<int32_t> nodes;
  // Set 5 has two records of kind 2, so the call returns 2. Their nodes join in order of first
  // sight without repeating 3, and the face record is skipped.
  EXPECT_EQ(collectSurfaceNodes(nodes, 5, file), 2);
  EXPECT_EQ(nodes, (Ints{1, 2, 3, 8}));
  // The second call appends set 6's node 4 to the same vector, and an absent set 9 returns 0 and
  // adds nothing.
  EXPECT_EQ(collectSurfaceNodes(nodes, 6, file), 1);
  EXPECT_EQ(nodes, (Ints{1, 2, 3, 8, 4}));
  EXPECT_EQ(collectSurfaceNodes(nodes, 9, file), 0);
  EXPECT_EQ(nodes.size(), 5u);
}

TEST_F(BoltFiles, ASetNamingAMissingNodeOrOverfillingItsRecordIsReported) {
  for (int32_t n = 1; n <= 3; ++n) node(n, n, 0, 0);
  // The record is written with three nodes and its count at byte 8 is then raised to 4. With nodes
  // from byte 12, a 24-byte record has room for (24 − 12)/4 = 3.
  std::string overfull = bolt::setRecord(6, 2, {1, 2, 3}, 24);
  bolt::putI32(overfull, 8, 4);
  BoltSideFile file = side(".SL2", bolt::sideFile(2, 24,
                                                  {bolt::setRecord(6, 2, {1}, 24), bolt::setRecord(5, 2, {2, 42}, 24),
                                                   overfull}));
  file.readLayout(kBoltSurfaceFile);
  const std::string name = "Bolt file " + path(".SL2");
  std::vector<int32_t> nodes;
  const long long second = file.recordOffset(1);
  // Node 42 is the second node of set 5's record, at byte 16 of that record; only nodes 1 to 3 are
  // in the mesh.
  EXPECT_TRUE(reports(errorOf([&] { collectSurfaceNodes(nodes, 5, file); }), name,
                      ", record 2 (byte " + std::to_string(second) + ", set 5): node 42 (byte " +
                          std::to_string(second + 16) + ") is not in the mesh.\n"));
  // The vector is emptied so the second call starts from nothing after the first one threw.
  nodes.clear();
  EXPECT_TRUE(reports(errorOf([&] { collectSurfaceNodes(nodes, 6, file); }), name,
                      ", record 3 (byte " + std::to_string(file.recordOffset(2)) +
                          ", set 6): node count 4, the record has room for 3.\n"));
}

// ---- Bolts ---------------------------------------------------------------------------------

class Bolts : public BoltFiles {
 protected:
  // A hexahedron (element 1, material 0) between z = 0 and z = 3; its bottom corners 1 to 4, its
  // top corners 5 to 8, and node 9 at the middle of the bottom edge 1-2.
  void SetUp() override {
    BoltFiles::SetUp();
    const double corners[8][3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}, {0, 0, 3}, {2, 0, 3}, {0, 2, 3}, {2, 2, 3}};
    for (int32_t n = 0; n < 8; ++n) node(n + 1, corners[n][0], corners[n][1], corners[n][2]);
    node(9, 1, 0, 0);
    const Ints hexa{kDbHexa8, 1, 2, 3, 4, 5, 6, 7, 8};
    mdbWriteIntRecord(kDbElement, 1, hexa.data(), 9);
    const int32_t material = 0;
    mdbWriteIntRecord(kDbElementMaterialtype, 1, &material, 1);
    const int32_t field = kKwContinuumField;
    mdbWriteIntRecord(kDbMaterialType, 0, &field, 1);
    // The time of the record-store model: 0.5 to 2.
    const double time[3] = {0.5, 2.0, 0.5};
    mdbWriteRealRecord(kDbSysTimestep, 0, time, 3);
  }

  // Node sets: 1 the bottom corners 1, 2, 3; 2 the top corners; 3 bottom corner 4 with the
  // bottom edge's middle node 9; 4 no nodes; 5 nodes 1, 2 and 9 (9 is their centroid).
  static std::string surfaces() {
    // Set 2 spans two records, {5, 6, 7} and {8, 7}; their union is the four top corners, with 7
    // counted once.
    return bolt::sideFile(2, 24,
                          {bolt::setRecord(1, 2, {1, 2, 3}, 24), bolt::setRecord(2, 2, {5, 6, 7}, 24),
                           bolt::setRecord(2, 2, {8, 7}, 24), bolt::setRecord(3, 2, {4, 9}, 24),
                           bolt::setRecord(4, 2, {}, 24), bolt::setRecord(5, 2, {1, 2, 9}, 24)});
  }
  // Every definition gets load value 50, diameter 0.5, modulus 210000, ratio 0.3 and spider
  // diameter 0.25; a test changes one field for each case.
  static bolt::Definition definition(int32_t number, Ints first, Ints second) {
    bolt::Definition d;
    d.bolt = number;
    d.first = std::move(first);
    d.second = std::move(second);
    d.value = 50.0;
    d.diameter = 0.5;
    d.young = 210000.0;
    d.poisson = 0.3;
    d.spiderDiameter = 0.25;
    return d;
  }
  int32_t build(const std::vector<std::string>& records) {
    // Each build rewrites both side files, so records from an earlier case cannot remain.
    BoltSideFile bolts = side(".SL1", bolt::sideFile(1, 128, records));
    BoltSideFile sets = side(".SL2", surfaces());
    // The count file is truncated and opened for reading and writing before buildBolts fills it;
    // the return is the number of bolts built.
    std::fstream count(path(".CNT"), std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
    return buildBolts(bolts, sets, count, path(".CNT"));
  }
  static Reals point(int32_t n) { return realRecord(kDbNode, n); }
};

// Bolt 1 of kind 0 from the bottom triangle 1-2-3 to the top square 5-8 (set 2 over two
// records), a record of another type, bolt 2 of kind 1 from the top square to nodes 4 and 9,
// bolt 3 of an unknown kind. Each: two centre nodes at the centroids, the pretension beam and
// the spider beams in order, two materials, two loads of opposite sign along the axis rising
// from 0 at the start time to 1 at the finish time.
TEST_F(Bolts, EveryDefinitionBecomesCentreNodesBeamsMaterialsAndOppositeLoads) {
  bolt::Definition first = definition(1, {1}, {2});
  bolt::Definition second = definition(2, {2}, {3});
  // Kind 1 scales the load by count and diameter, while bolt 3's kind 7 is not a known kind: it
  // still gets nodes, beams and load records, but a zero force.
  second.loadKind = 1;
  second.count = 3;
  second.value = 20.0;
  bolt::Definition third = definition(3, {1}, {3});
  third.loadKind = 7;
  // The beam family count is read before the build, so only the 21 added beams are compared.
  const int32_t beamsBefore = analysisLayout().familyCount[kFamilyBeam];
  EXPECT_EQ(build({first.record(), bolt::otherRecord(4), second.record(), third.record()}), 3);
  EXPECT_TRUE(logged("Total number of bolt connection created = 3\n"));
  // In the three count-file checks, the third entry follows the definitions read and the fourth
  // the bolts made; here both are 3.
  EXPECT_EQ(bolt::countHeader(readFile(path(".CNT"))), (Ints{3, 1, 3, 3}));

  // Nodes 10 to 15: centroids of (1, 2, 3), of (5, 6, 7, 8), of (4, 9).
  const Reals bottom{2.0 / 3.0, 2.0 / 3.0, 0.0}, top{1, 1, 3}, edge{1.5, 1, 0};
  // Each bolt gets two centre nodes: bolt 1 goes from the bottom to the top, bolt 2 from the top
  // to the edge, bolt 3 from the bottom to the edge. Node 4 at (2, 2, 0) and node 9 at (1, 0, 0)
  // average to (1.5, 1, 0).
  const std::vector<Reals> centres = {bottom, top, top, edge, bottom, edge};
  for (int32_t k = 0; k < 6; ++k) {
    const Reals p = point(10 + k);
    ASSERT_EQ(p.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(p[i], centres[static_cast<std::size_t>(k)][i], 1e-12) << 10 + k;
  }
  // 9 mesh nodes plus 6 centres make 15, and the layout's highest node follows.
  EXPECT_EQ(mdbLastIndex(kDbNode, nullptr, 0), 15);
  EXPECT_EQ(analysisLayout().highestNode, 15);

  // Elements from 2: bolt 1 has 1 + 3 + 4 beams, bolt 2 1 + 4 + 2, bolt 3 1 + 3 + 2.
  const std::vector<Ints> beams = {{10, 11}, {10, 1}, {10, 2}, {10, 3}, {11, 5}, {11, 6}, {11, 7}, {11, 8},
                                   {12, 13}, {12, 5}, {12, 6}, {12, 7}, {12, 8}, {13, 4}, {13, 9},
                                   {14, 15}, {14, 1}, {14, 2}, {14, 3}, {15, 4}, {15, 9}};
  // Element 1 is the hexahedron, so the beams run from 2 to 22, and k = 0, 8 and 15 are the
  // pretension beams that start each bolt. Bolt b's pretension beam takes material 1 + 2b and its
  // spider beams 2 + 2b; k = 9 is a spider beam of bolt 1 with material 4.
  for (std::size_t k = 0; k < beams.size(); ++k) {
    const int32_t e = 2 + static_cast<int32_t>(k);
    EXPECT_EQ(intRecord(kDbElement, e), (Ints{kDbBeam, beams[k][0], beams[k][1]})) << e;
    const bool pretension = k == 0 || k == 8 || k == 15;
    const int32_t bolt = k < 8 ? 0 : (k < 15 ? 1 : 2);
    EXPECT_EQ(intRecord(kDbElementMaterialtype, e), Ints{1 + 2 * bolt + (pretension ? 0 : 1)}) << e;
  }
  // 21 beams after element 1 end at 22.
  EXPECT_EQ(mdbLastIndex(kDbElement, nullptr, 0), 22);
  EXPECT_EQ(analysisLayout().highestElement, 22);
  EXPECT_EQ(analysisLayout().familyCount[kFamilyBeam] - beamsBefore, 21);
  for (int32_t m = 1; m <= 6; ++m) EXPECT_EQ(intRecord(kDbMaterialType, m), Ints{kKwContinuumField}) << m;

  // Loads: kind 0 the value, kind 1 v 0.5 n d^2 pi / L, other kinds none.
  const double lengthOne = std::sqrt(2.0 * (1.0 / 3.0) * (1.0 / 3.0) + 9.0);
  const double lengthTwo = std::sqrt(0.25 + 9.0);
  // Bolt 2 runs from (1, 1, 3) to (1.5, 1, 0), giving (0.5, 0, −3) of length √9.25. With count 3
  // and d² = 0.25, its force is 20 · 0.5 · 3 · 0.25 · π / √9.25.
  const double forceTwo = 20.0 * 0.5 * 3 * 0.25 * kPi / lengthTwo;
  const Reals axisOne{(1.0 / 3.0) / lengthOne, (1.0 / 3.0) / lengthOne, 3.0 / lengthOne};
  const Reals axisTwo{0.5 / lengthTwo, 0.0, -3.0 / lengthTwo};
  struct Load {
    int32_t node;
    Reals force;
  };
  // The first centre node of a bolt is pushed along the axis and the second the opposite way; bolt
  // 3's two records hold zeros.
  const std::vector<Load> loads = {
      {10, {50 * axisOne[0], 50 * axisOne[1], 50 * axisOne[2]}},
      {11, {-50 * axisOne[0], -50 * axisOne[1], -50 * axisOne[2]}},
      {12, {forceTwo * axisTwo[0], 0.0, forceTwo * axisTwo[2]}},
      {13, {-forceTwo * axisTwo[0], 0.0, -forceTwo * axisTwo[2]}},
      {14, {0.0, 0.0, 0.0}},
      {15, {0.0, 0.0, 0.0}},
  };
  for (std::size_t j = 0; j < loads.size(); ++j) {
    const auto c = static_cast<int32_t>(j);
    SCOPED_TRACE(c);
    // The load records are numbered from 0 in centre-node order; each has the node-applied type,
    // the geometry {3, node} and the three displacement variables.
    EXPECT_EQ(intRecord(kDbBcCondition, c), Ints{1});
    EXPECT_EQ(intRecord(kDbBcType, c), Ints{kKwBcNodeapplied});
    EXPECT_EQ(intRecord(kDbBcGeometry, c), (Ints{3, loads[j].node}));
    EXPECT_EQ(intRecord(kDbBcTypeVariables, c), (Ints{kKwDispx, kKwDispy, kKwDispz}));
    const Reals values = realRecord(kDbBcTypeValues, c);
    ASSERT_EQ(values.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(values[i], loads[j].force[i] + 0.0, 1e-12);
    // Every load carries the same time record, built from the record-store times 0.5 and 2.
    EXPECT_EQ(realRecord(kDbBcTime, c), (Reals{1.0, 0.0, 0.5, 0.0, 2.0, 1.0}));
  }
}

// With the run's model document the bolts' materials and loads join it too: a material for the
// pretension beam (its element, a circle of the bolt diameter, section directions across the
// beam) and one for the spider beams (a circle of the spider diameter), and a load set for each
// centre node with the analysis times of the document.
TEST_F(Bolts, TheModelDocumentGetsTheMaterialsAndTheLoadSets) {
  // A document with the times 0 to 3 and one material. modelFromRecordStore 0 makes the build add
  // to the document as well.
  cfeamodel model;
  model.system.reset(std::make_unique<csystem>());
  model.system->sys_timestep.reset(std::make_unique<csys_timestep>());
  model.system->sys_timestep->start_time = 0.0;
  model.system->sys_timestep->finish_time = 3.0;
  model.material.append(std::make_unique<cmaterial>());
  analysisLayout().model = &model;
  analysisLayout().modelFromRecordStore = 0;
  bolt::Definition d = definition(7, {1}, {2});
  ASSERT_EQ(build({d.record()}), 1);
  // The layout's pointer is cleared before model goes out of scope.
  analysisLayout().model = nullptr;

  // One material was already there, so the two new ones follow at 1 and 2.
  ASSERT_EQ(model.material.size(), 3u);
  const cmaterial& pretension = *model.material[1];
  const cmaterial& spider = *model.material[2];
  EXPECT_EQ(pretension.name.view(), L"bolt 7 pretension beam");
  EXPECT_EQ(spider.name.view(), L"bolt 7 spider beams");
  // The pretension material names element 2, and the spider material names elements 3 to 9, the
  // seven spider beams of bolt 7 (3 below and 4 above).
  EXPECT_EQ(pretension.geometry, (Ints{0, 2}));
  EXPECT_EQ(spider.geometry, (Ints{0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9}));
  const Reals axis{(1.0 - 2.0 / 3.0), (1.0 - 2.0 / 3.0), 3.0};
  for (const cmaterial* m : {&pretension, &spider}) {
    ASSERT_EQ(m->material_type.size(), 1u);
    EXPECT_EQ(m->material_type[0], L"continuum_field");
    ASSERT_TRUE(m->prop_young_modulus && m->prop_poisson_ratio && m->prop_line_section &&
                m->prop_line_section->prop_section);
    EXPECT_EQ(m->prop_young_modulus->value, 210000.0);
    EXPECT_EQ(m->prop_poisson_ratio->value, 0.3);
    EXPECT_EQ(m->prop_line_section->prop_section->type, 2);
    EXPECT_EQ(m->prop_line_section->prop_section->property,
              Reals{m == &pretension ? 0.5 : 0.25});
  }
  // The pretension beam's section directions are unit vectors across the axis.
  const Reals& across = pretension.prop_line_section->prop_section_dir;
  ASSERT_EQ(across.size(), 6u);
  for (std::size_t v = 0; v < 2; ++v) {
    const double* x = across.data() + 3 * v;
    EXPECT_NEAR(x[0] * x[0] + x[1] * x[1] + x[2] * x[2], 1.0, 1e-12);
    EXPECT_NEAR(x[0] * axis[0] + x[1] * axis[1] + x[2] * axis[2], 0.0, 1e-12);
  }
  EXPECT_EQ(spider.prop_line_section->prop_section_dir.size(), 9u) << "the axis, then the two across it";

  ASSERT_EQ(model.boundary_condition.size(), 2u);
  // The axis is (1/3, 1/3, 3) of length √(2/9 + 9); set 0 at node 10 gets +50 along it and set 1
  // at node 11 gets −50.
  const double length = std::sqrt(2.0 / 9.0 + 9.0);
  for (std::size_t s = 0; s < 2; ++s) {
    const cboundary_condition& set = *model.boundary_condition[s];
    const double sign = s == 0 ? 1.0 : -1.0;
    EXPECT_EQ(set.type.view(), L"bc_nodeapplied");
    EXPECT_EQ(set.geometry, (Ints{3, 10 + static_cast<int32_t>(s)}));
    EXPECT_EQ(set.type_variables, (std::vector<std::wstring>{L"dispx", L"dispy", L"dispz"}));
    ASSERT_EQ(set.type_values.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(set.type_values[i], sign * 50.0 * axis[i] / length, 1e-12);
    ASSERT_TRUE(set.time);
    EXPECT_EQ(set.time->type, 1);
    // In the document, the load follows a type-1 table from the document's start 0 to its finish
    // 3, rising from 0 to 1.
    EXPECT_EQ(set.time->time_values, (Reals{0.0, 0.0, 3.0, 1.0}));
  }
}

// A bad definition, a surface that cannot be found or made, or a bolt without length: the message
// names the record of the definition, and nothing is added, not even the sound bolt before it.
TEST_F(Bolts, ABadDefinitionOrSurfaceIsReportedBeforeAnythingIsAdded) {
  struct Case {
    const char* what;
    std::function<void(bolt::Definition&)> change;
    std::string message;
  };
  const std::string sets = path(".SL2");
  // Bolt 11 is sound and comes first; the broken bolt 12 follows. A surface may list 1 to 8 sets,
  // and a Poisson's ratio of 0.5 is refused at the upper bound. Set 4 has no nodes, and {1} for
  // both surfaces gives one centroid. Set 5's nodes 1 (0, 0, 0), 2 (2, 0, 0) and 9 (1, 0, 0)
  // average to (1, 0, 0), which is node 9 itself.
  const std::vector<Case> cases = {
      {"no set", [](bolt::Definition& d) { d.firstCount = 0; },
       "the first surface lists 0 set numbers, from 1 to 8 are allowed."},
      {"nine sets", [](bolt::Definition& d) { d.secondCount = 9; },
       "the second surface lists 9 set numbers, from 1 to 8 are allowed."},
      {"no load value", [](bolt::Definition& d) { d.value = std::nan(""); },
       "load value nan, it must be a finite number."},
      {"no diameter", [](bolt::Definition& d) { d.diameter = 0.0; }, "bolt diameter 0, it must be above 0."},
      {"a negative modulus", [](bolt::Definition& d) { d.young = -1.0; }, "Young's modulus -1, it must be above 0."},
      {"an incompressible bolt", [](bolt::Definition& d) { d.poisson = 0.5; },
       "Poisson's ratio 0.5, it must be above -1 and below 0.5."},
      {"no spider diameter", [](bolt::Definition& d) { d.spiderDiameter = 0.0; },
       "spider diameter 0, it must be above 0."},
      {"a set .SL2 lacks", [](bolt::Definition& d) { d.second = {2, 99}; },
       "set 99 of its second surface is no node set (kind 2) of " + sets + "."},
      {"a surface without nodes", [](bolt::Definition& d) { d.first = {4}; },
       "its first surface has no nodes in " + sets + "."},
      {"a bolt without length", [](bolt::Definition& d) { d.second = {1}; },
       "its two surfaces have the same centroid, so the bolt has no length."},
      {"a node at its surface's centroid", [](bolt::Definition& d) { d.first = {5}; },
       "node 9 of its first surface lies at the surface's centroid, so no beam can join them."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bolt::Definition bad = definition(12, {1}, {2});
    c.change(bad);
    const std::string bolts = bolt::sideFile(1, 128, {definition(11, {1}, {2}).record(), bad.record()});
    BoltSideFile boltFile = side(".SL1", bolts);
    BoltSideFile setFile = side(".SL2", surfaces());
    std::fstream count(path(".CNT"), std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
    const std::string message = errorOf([&] { buildBolts(boltFile, setFile, count, path(".CNT")); });
    // With two records the table takes 8 bytes, so the first record slot is at 36 + 8 = 44.
    // Records are stored backwards, so bolt 12, record 2, sits there.
    const std::string place = ", record 2 (byte " + std::to_string(36 + 8) + ", bolt 12): ";
    EXPECT_TRUE(reports(message, "Bolt file " + path(".SL1"), place + c.message + "\n"));
    // The store is as it was before the call: 9 nodes, only the hexahedron and no load records
    // (last index −1), though bolt 11 was sound.
    EXPECT_EQ(mdbLastIndex(kDbNode, nullptr, 0), 9);
    EXPECT_EQ(mdbLastIndex(kDbElement, nullptr, 0), 1);
    EXPECT_EQ(mdbLastIndex(kDbBcCondition, nullptr, 0), -1);
    // The stream is closed so that its written bytes can be read back from the file.
    count.close();
    EXPECT_EQ(bolt::countHeader(readFile(path(".CNT"))), (Ints{3, 1, 2, 0})) << "the first count header only";
  }
}

// ---- The run's bolt step -------------------------------------------------------------------

class BoltStep : public Bolts {
 protected:
  void writeSides() const {
    // One bolt from set 1 to set 2, with the usual surface file.
    writeJobFile(".SL1", bolt::sideFile(1, 128, {definition(1, {1}, {2}).record()}));
    writeJobFile(".SL2", surfaces());
  }
  // Tells whether the step wrote a count file at all.
  bool countFile() const { return std::filesystem::exists(path(".CNT")); }
  EnvGuard env_;
};

TEST_F(BoltStep, NothingIsReadUnlessKivoSwIsAboveZero) {
  writeSides();
  // An empty, zero, negative or non-numeric KIVO_SW, and an unset one, make the step read nothing,
  // write no count file and add no node.
  for (const char* value : {"", "0", "-3", "x"}) {
    env_.set("KIVO_SW", value);
    generateBoltConnections();
  }
  env_.unset("KIVO_SW");
  generateBoltConnections();
  EXPECT_FALSE(countFile());
  EXPECT_EQ(mdbLastIndex(kDbNode, nullptr, 0), 9);
}

TEST_F(BoltStep, OneSideFileWithoutTheOtherIsWarnedAboutAndMakesNoBolt) {
  env_.set("KIVO_SW", "1");
  writeJobFile(".SL1", bolt::sideFile(1, 128, {definition(1, {1}, {2}).record()}));
  // With only .SL1, the step warns and names both files; the same happens the other way round once
  // .SL1 is removed and .SL2 is written.
  generateBoltConnections();
  EXPECT_TRUE(logged("Warning! Bolt file " + path(".SL1") + " is there but " + path(".SL2") +
                     " cannot be read: no bolts are made.\n"));
  std::filesystem::remove(path(".SL1"));
  writeJobFile(".SL2", surfaces());
  generateBoltConnections();
  EXPECT_TRUE(logged("Warning! Bolt file " + path(".SL2") + " is there but " + path(".SL1")));
  EXPECT_FALSE(countFile());
  EXPECT_EQ(mdbLastIndex(kDbNode, nullptr, 0), 9);
}

TEST_F(BoltStep, TheBoltsAreMadeAndTheCountFileIsWrittenAnew) {
  env_.set("KIVO_SW", "5");
  writeSides();
  // An older and longer 200-byte count file is replaced, and its header reads back as {3, 1, 1,
  // 1}.
  writeJobFile(".CNT", std::string(200, 'x'));
  generateBoltConnections();
  EXPECT_EQ(bolt::countHeader(readFile(path(".CNT"))), (Ints{3, 1, 1, 1}));
  // One bolt adds two centre nodes to the 9 in the mesh, making 11.
  EXPECT_EQ(mdbLastIndex(kDbNode, nullptr, 0), 11);
  EXPECT_TRUE(logged("Total number of bolt connection created = 1\n"));
  // Below 6 no message mentions the bolted model.
  EXPECT_FALSE(logged("bolted"));
}

TEST_F(BoltStep, ABadSideFileStopsTheRunWithItsMessage) {
  env_.set("KIVO_SW", "1");
  writeSides();
  std::string bytes = readFile(path(".SL1"));
  // Cutting 10 bytes off .SL1 makes its length check fail; the step logs the file's message and
  // throws ProcessError before adding any node.
  bytes.resize(bytes.size() - 10);
  writeJobFile(".SL1", bytes);
  EXPECT_THROW(generateBoltConnections(), ProcessError);
  EXPECT_TRUE(logged("Error! Bolt file " + path(".SL1") + " is cut short: "));
  EXPECT_EQ(mdbLastIndex(kDbNode, nullptr, 0), 9);
}

// From 6 on the bolted model is written beside the job, named after it, and the run stops; the job
// keeps its name.
TEST_F(BoltStep, FromSixTheBoltedModelIsWrittenAndTheRunStops) {
  // At 6 the step writes job_bolted.kmd, .fe and .geo next to the job and throws ProcessError to
  // stop, and the job's path in runState is left unchanged.
  env_.set("KIVO_SW", "6");
  writeSides();
  const std::wstring job = runState().jobBasePath;
  EXPECT_THROW(generateBoltConnections(), ProcessError);
  EXPECT_TRUE(logged("Total number of bolt connection created = 1\nModel with bolts generated...job_bolted.\n"));
  EXPECT_EQ(runState().jobBasePath, job);
  const std::string folder = dir_.path().string() + "/";
  for (const char* extension : {".kmd", ".fe", ".geo"}) {
    EXPECT_TRUE(std::filesystem::exists(folder + "job_bolted" + extension)) << extension;
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "job_bolted.xmd")) << "the record-store model has no document";
  const std::string mesh = readFile(folder + "job_bolted.fe");
  // The .fe text holds node 10 at the bottom centroid and the line beam 2 1 10 11 for the
  // pretension beam; the .kmd holds load 0's geometry {3, 10}.
  EXPECT_NE(mesh.find("node 10 0.66666667 0.66666667 0.0000000\n"), std::string::npos) << mesh;
  EXPECT_NE(mesh.find("beam 2 1 10 11\n"), std::string::npos) << mesh;
  EXPECT_NE(readFile(folder + "job_bolted.kmd").find("bc_geometry 0 3 10\n"), std::string::npos);
}

}  // namespace
}  // namespace vorbix::test
