/*
 * Tests the mesh reader by writing a job's .fe and .geo text through the AnalysisRun fixture,
 * reading it, and checking three things: the records then in the model database, the layout counts
 * and flags, and the messages logged to the window. Most tests go through readJob, which prepares
 * a run, writes the files, reads the mesh and then the geometry. Other tests open a file
 * themselves and call readMeshRecords with a record set, index offsets and a strict flag, then
 * close it. Looping tests clear the window and call mdbClearPending between cases, so each case
 * starts its read again from the job files.
 */
#include "analysis_data/mesh_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "analysis_data/model_data.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_fixture.h"

namespace vorbix::test {
namespace {

using Ints = std::vector<int32_t>;
using Reals = std::vector<double>;

// Puts a carriage return before each newline, so "a\nb\n" becomes "a\r\nb\r\n". Text that already
// holds CR LF would get a second CR.
std::string withCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A null geometry pointer writes no .geo file, so the geometry read logs its "can not open"
// warning, as the tetra test expects.
class MeshReader : public AnalysisRun {
 protected:
  // The job's .fe (and .geo when given) from text, read as readModelData reads them.
  bool readJob(int32_t dimension, const std::string& mesh, const std::string* geometry = nullptr) {
    prepare(dimension);
    writeJobFile(".fe", mesh);
    if (geometry) writeJobFile(".geo", *geometry);
    // Only the mesh result is returned. The geometry read runs even after a failed mesh read, and
    // its own result is dropped, so geometry errors show only in the log.
    const bool ok = readMeshFile();
    readGeometryFile();
    return ok;
  }
};

TEST_F(MeshReader, HexaCantileverReadsIntoExactRecords) {
  const std::string mesh = readFile(fixturePath("cantilever.fe"));
  const std::string geometry = readFile(fixturePath("cantilever.geo"));
  // Each fixture is read once with LF and once with CR LF line ends, and both passes must give the
  // same records.
  for (bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CR LF" : "LF");
    const std::string g = crlf ? withCrLf(geometry) : geometry;
    ASSERT_TRUE(readJob(3, crlf ? withCrLf(mesh) : mesh, &g));
    // An element record holds the type code followed by the node numbers, so a hexa8 gives 1 + 8 =
    // 9 values. The material sits in its own database.
    EXPECT_EQ(intRecord(kDbElement, 1), (Ints{kDbHexa8, 1, 2, 4, 5, 7, 8, 10, 11}));
    EXPECT_EQ(intRecord(kDbElement, 2), (Ints{kDbHexa8, 2, 3, 5, 6, 8, 9, 11, 12}));
    EXPECT_EQ(intRecord(kDbElementMaterialtype, 1), (Ints{0}));
    EXPECT_EQ(intRecord(kDbElementMaterialtype, 2), (Ints{0}));
    EXPECT_EQ(realRecord(kDbNode, 12), (Reals{2, 1, 1}));
    // With a null argument and version 0, the highest stored node index is 12, which matches
    // highestNode in the layout.
    EXPECT_EQ(mdbLastIndex(kDbNode, nullptr, 0), 12);
    EXPECT_EQ(analysisLayout().highestNode, 12);
    EXPECT_EQ(analysisLayout().highestElement, 2);
    EXPECT_EQ(analysisLayout().familyCount[kFamilyHexa8], 2);
    EXPECT_EQ(runState().meshRead, 1);
    EXPECT_EQ(intRecord(kDbBodyelement, 1), (Ints{1, 2}));
    EXPECT_EQ(recordName(kDbBodyelement, 1), "Body1");
    // faceelface records hold (element, face) pairs, so {1, 0} is face 0 of element 1.
    EXPECT_EQ(intRecord(kDbFaceelface, 1), (Ints{1, 0}));
    EXPECT_EQ(intRecord(kDbFaceelface, 2), (Ints{2, 1}));
    EXPECT_EQ(intRecord(kDbFacenode, 1), (Ints{1, 4, 7, 10}));
    EXPECT_EQ(intRecord(kDbFacenode, 2), (Ints{3, 6, 9, 12}));
    EXPECT_FALSE(logged("Warning ! can not open geometry dbase file"));
    // Ends the pass before the same job is read again with the other line ends.
    mdbClearPending();
  }
}

TEST_F(MeshReader, TetraMeshFromTheMeshGenerator) {
  ASSERT_TRUE(readJob(3, readFile(fixturePath("tetra.fe"))));
  EXPECT_EQ(intRecord(kDbElement, 40), (Ints{kDbTetra4, 1, 2, 3, 4}));
  EXPECT_EQ(intRecord(kDbElementMaterialtype, 40), (Ints{3}));
  EXPECT_EQ(intRecord(kDbElement, 41), (Ints{kDbTetra4, 2, 5, 3, 4}));
  // Element 39 is absent although 40 and 41 are stored, so element numbering need not start at 1
  // or be dense.
  EXPECT_EQ(mdbHasRecord(kDbElement, 39, 0), 0);
  EXPECT_EQ(analysisLayout().familyCount[kFamilyTetra4], 2);
  EXPECT_EQ(analysisLayout().highestElement, 41);
  // When no .geo file exists, the warning carries the file name and the system's error text. The
  // mesh read still succeeds.
  EXPECT_TRUE(logged("Warning ! can not open geometry dbase file " + jobBase() + ".geo: No such file or directory\n"));
}

TEST_F(MeshReader, PlaneQuadMeshKeepsTwoCoordinatesPerNode) {
  ASSERT_TRUE(readJob(2, readFile(fixturePath("plate.fe"))));
  // With dimension 2, each node record keeps exactly two coordinates.
  EXPECT_EQ(realRecord(kDbNode, 6), (Reals{2, 1})) << "a value beyond the width is skipped with its line";
  EXPECT_EQ(intRecord(kDbElement, 1), (Ints{kDbQuad4, 1, 2, 4, 5}));
  EXPECT_EQ(intRecord(kDbElement, 2), (Ints{kDbQuad4, 2, 3, 5, 6}));
  EXPECT_EQ(analysisLayout().familyCount[kFamilyQuad4], 2);
}

TEST_F(MeshReader, MixedMeshWithContinuationLinesAndNamedRecords) {
  const std::string mesh = readFile(fixturePath("mixed.fe"));
  const std::string geometry = readFile(fixturePath("mixed.geo"));
  for (bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CR LF" : "LF");
    const std::string g = crlf ? withCrLf(geometry) : geometry;
    ASSERT_TRUE(readJob(3, crlf ? withCrLf(mesh) : mesh, &g));
    EXPECT_EQ(realRecord(kDbNode, 1), (Reals{0, 0, 0}));
    EXPECT_EQ(realRecord(kDbNode, 13), (Reals{3.5, 0, -2.5e-05}));
    EXPECT_EQ(intRecord(kDbElement, 1), (Ints{kDbHexa8, 1, 2, 4, 5, 7, 8, 10, 11}));
    EXPECT_EQ(intRecord(kDbElement, 2), (Ints{kDbTetra4, 2, 3, 5, 8}));
    EXPECT_EQ(intRecord(kDbElement, 3), (Ints{kDbShell4, 3, 6, 9, 12}));
    // Beams and rods are two-node elements: the type code plus two node numbers.
    EXPECT_EQ(intRecord(kDbElement, 4), (Ints{kDbBeam, 3, 13}));
    EXPECT_EQ(intRecord(kDbElement, 5), (Ints{kDbRod, 6, 13}));
    EXPECT_EQ(intRecord(kDbElementMaterialtype, 2), (Ints{1}));
    EXPECT_EQ(intRecord(kDbElementMaterialtype, 3), (Ints{2}));
    const AnalysisLayout& a = analysisLayout();
    EXPECT_EQ(a.familyCount[kFamilyHexa8], 1);
    EXPECT_EQ(a.familyCount[kFamilyTetra4], 1);
    EXPECT_EQ(a.familyCount[kFamilyShell4], 1);
    EXPECT_EQ(a.familyCount[kFamilyBeam], 1);
    EXPECT_EQ(a.familyCount[kFamilyRod], 1);
    // The single shell4 is counted in both shell counters as well as in its family.
    EXPECT_EQ(a.shellCount, 1);
    EXPECT_EQ(a.shellCountCopy, 1);
    EXPECT_EQ(a.switchOn(kGroupRotation), 1) << "a beam turns the rotation group on";
    EXPECT_EQ(a.switchOn(kGroupDisplacement), 1);
    EXPECT_EQ(a.switchOn(kGroupVelocity), 1);

    EXPECT_EQ(intRecord(kDbBodyelement, 1), (Ints{1, 2, 3, 4, 5}));
    EXPECT_EQ(recordName(kDbBodyelement, 1), "Whole Body");
    EXPECT_EQ(intRecord(kDbFacenode, 1), (Ints{1, 4, 7, 10}));
    EXPECT_EQ(recordName(kDbFacenode, 1), "Fixed end");
    EXPECT_EQ(intRecord(kDbVertexnode, 1), (Ints{13})) << "fixed width 1";
    EXPECT_EQ(intRecord(kDbEdgenode, 2), (Ints{3, 13}));
    EXPECT_EQ(recordName(kDbEdgenode, 2), "") << "edgenode keeps no names";
    mdbClearPending();
  }
}

TEST_F(MeshReader, NameRecordDropsValuesBeforeTheName) {
  // Trace: "facenode 3 8 9 = Loaded face" drops 8 and 9 and stores nothing for group 3. For group
  // 4, "1" is kept, "7 = Tip" drops 7 but sets the name, and "2" is added after it, giving {1, 2}
  // named Tip.
  const std::string geometry = "facenode 3 8 9 = Loaded face\nfacenode 4 1\nfacenode 4 7 = Tip\nfacenode 4 2\n";
  ASSERT_TRUE(readJob(3, readFile(fixturePath("cantilever.fe")), &geometry));
  EXPECT_EQ(mdbHasRecord(kDbFacenode, 3, 0), 0) << "values before the name are dropped";
  EXPECT_EQ(intRecord(kDbFacenode, 4), (Ints{1, 2})) << "the records before and after the name add up";
  EXPECT_EQ(recordName(kDbFacenode, 4), "Tip");
}

// A group is a set: a group given again on a later line adds its members, in the order first
// met, and a member given twice counts once; pairs and quadruples are members of their own.
// A group the store held before the file was read is replaced by the file's.
TEST_F(MeshReader, AGroupOnSeveralLinesIsOneSetOfItsMembers) {
  // Trace for bodyelement 1: the first line only names it Bar. Then 1 2 3 and 4 5 3 give 1..5, and
  // the continuation line " 7 1" after "6" adds 6 and 7. In faceelface 4, the pair (1,0) repeats
  // and (2,0) repeats, leaving four pairs. In edgeelside 5, the second line's two quadruples both
  // repeat (1,1,2,-1).
  const std::string geometry =
      "bodyelement 1 = Bar\nbodyelement 1 1 2 3\nbodyelement 1 4 5 3\nfacenode 2 11 22 33 44 44\n"
      "facenode 7 5\nfaceelement 3 2\nbodyelement 1 6\n 7 1\nfacenode 7 5 6 = Seven\n"
      "faceelface 4 1 0 2 0 1 0 1 5\nfaceelface 4 2 0 1 1\n"
      "edgeelside 5 1 1 2 -1 1 2 1 -1\nedgeelside 5 1 1 2 -1 1 1 2 -1\n";
  ASSERT_TRUE(readJob(3, readFile(fixturePath("cantilever.fe")), &geometry));
  EXPECT_EQ(intRecord(kDbBodyelement, 1), (Ints{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(recordName(kDbBodyelement, 1), "Bar");
  EXPECT_EQ(intRecord(kDbFacenode, 2), (Ints{11, 22, 33, 44}));
  EXPECT_EQ(intRecord(kDbFacenode, 7), (Ints{5})) << "values before a name are dropped";
  EXPECT_EQ(recordName(kDbFacenode, 7), "Seven");
  EXPECT_EQ(intRecord(kDbFaceelement, 3), (Ints{2}));
  EXPECT_EQ(intRecord(kDbFaceelface, 4), (Ints{1, 0, 2, 0, 1, 5, 1, 1})) << "(element, face) pairs";
  EXPECT_EQ(intRecord(kDbEdgeelside, 5), (Ints{1, 1, 2, -1, 1, 2, 1, -1})) << "quadruples";

  // The model-database text takes its groups the same way; a group the store held before the
  // file was read is replaced by the file's.
  mdbWriteIntRecord(kDbFacenode, 8, std::vector<int32_t>{40, 41}.data(), 2);
  // The two facenode 8 lines merge into {1, 2, 3} and replace the {40, 41} written just before.
  // "linenode 9 4 4 4" keeps a single 4.
  writeFile(dir_.file("groups.kmd"), "facenode 8 1 2\nfacenode 8 2 3\nlinenode 9 4 4 4\n");
  openInputFile(wide(dir_.file("groups.kmd")), 1);
  // readMeshRecords returns 1 for this read of a model-dump record set with no offsets and strict
  // mode off.
  EXPECT_EQ(readMeshRecords(kRecordsModelDump, IndexOffsets{}, false), 1);
  closeInputFile();
  EXPECT_EQ(intRecord(kDbFacenode, 8), (Ints{1, 2, 3}));
  EXPECT_EQ(intRecord(kDbLinenode, 9), (Ints{4}));
  mdbClearPending();
}

TEST_F(MeshReader, BadRecordStartsAreReadErrors) {
  const std::string nodes = "node 1 0 0 0\n";
  // A keyword that starts no mesh record, a bare number and an unknown word are each refused as
  // the start of a record.
  for (const std::string word : {"static", "12", "foo"}) {
    SCOPED_TRACE(word);
    window_.clear();
    EXPECT_FALSE(readJob(3, nodes + word + " 2 1 2 3\n"));
    EXPECT_TRUE(logged("Read error in .fe file, last input -> " + word + "\n"));
    EXPECT_TRUE(logged("line 2"));
    analysisLayout().modelPath = wide(jobBase() + ".xmd");
    // readModelData reads the same failing .fe and reports 0.
    EXPECT_EQ(readModelData(3), 0);
    analysisLayout().modelPath.clear();
    mdbClearPending();

    window_.clear();
    const std::string geometry = "vertexnode 1 1\n" + word + " 1 1\nfacenode 2 1\n";
    EXPECT_TRUE(readJob(3, nodes, &geometry)) << "the geometry file never fails";
    EXPECT_TRUE(logged("Read error in .geo file, last input -> " + word + "\n"));
    EXPECT_EQ(intRecord(kDbVertexnode, 1), (Ints{1}));
    EXPECT_EQ(mdbHasRecord(kDbFacenode, 2, 0), 0) << "reading stops at the error";
    mdbClearPending();
  }
}

TEST_F(MeshReader, UnsoundRecordsAreRefusedWithTheirLine) {
  const std::string nodes = "node 1 0 0 0\nnode 2 1 0 0\nnode 3 0 1 0\nnode 4 0 0 1\n";
  struct Case {
    std::string mesh;
    std::string message;
  };
  const std::vector<Case> cases = {
      {nodes + "tetra4 1 0 1 2 3\n", "Element 1 (tetra4) has 4 of its 5 values in file " + jobBase() + ".fe, line 5"},
      {nodes + "tetra4 1 0 1 2 3\nnode 5 1 1 1\n", "Element 1 (tetra4) has 4 of its 5 values"},
      {nodes + "hexa8 7 0\n", "Element 7 (hexa8) has 1 of its 9 values"},
      {nodes + "tetra4 -3 0 1 2 3 4\n", "Bad record index in file " + jobBase() + ".fe, line 5"},
      {nodes + "node 99999999999 0 0 0\n", "Bad record index"},
      {nodes + "tetra4\n", "Record without index"},
      {nodes + "tetra4 1 0 1 2 3 44444444444\n", "Integer value out of range"},
      {nodes + "tetra4 1 0 1 2 3 5\n", "Element 1 in file " + jobBase() + ".fe names node 5, which has no node record"},
      // Nodes beyond the type's are refused, not dropped; on a continuation line too.
      {nodes + "tetra4 1 0 1 2 3 4 1 2\n",
       "Error! Element 1 (tetra4) in file " + jobBase() + ".fe, line 5 lists 6 nodes; a tetra4 element has 4\n"},
      {nodes + "tetra4 1 0 1 2\n 3 4 2 // the rest\nnode 5 1 1 1\n", "Element 1 (tetra4) in file " + jobBase() +
                                                                        ".fe, line 6 lists 5 nodes; a tetra4 element"},
      {"", "Error! The mesh file " + jobBase() + ".fe holds no records"},
      {"/* only a comment */\n", "holds no records"},
  };
  for (const Case& c : cases) {
    window_.clear();
    EXPECT_FALSE(readJob(3, c.mesh)) << c.mesh;
    EXPECT_TRUE(logged(c.message)) << c.mesh << "\n" << window_.text();
    // meshRead stays 0 whenever the mesh read fails.
    EXPECT_EQ(runState().meshRead, 0);
    mdbClearPending();
  }
}

// Values that would be read as 0, or as numbers no mesh holds, and numbers that repeat or lie
// far beyond the record count: each stops the read with the file, the line and the value, and
// nothing of the file is stored.
TEST_F(MeshReader, BadNumbersAreRefusedWithTheirFileLineAndValue) {
  const std::string nodes = "node 1 0 0 0\nnode 2 1 0 0\nnode 3 0 1 0\nnode 4 0 0 1\n";
  const std::string file = jobBase() + ".fe";
  struct Case {
    std::string mesh;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {nodes + "node 5 1 abc 0\n", {"last input -> abc\n", "Not a number in file " + file + ", line 5"}},
      {nodes + "node 5 1 2.5mm 0\n", {"last input -> 2.5mm\n", "Not a number in file " + file + ", line 5"}},
      {nodes + "node 5 nan 0 0\n", {"last input -> nan\n", "Number not finite or out of range"}},
      {nodes + "node 5 0 -inf 0\n", {"last input -> -inf\n", "line 5"}},
      {nodes + "node 5 0 0 1e999\n", {"last input -> 1e999\n", "line 5"}},
      {nodes + "node 5 0 0 2e30\n", {"last input -> 2e30\n", "line 5"}},
      {nodes + "node 5 1 1\ntetra4 1 0 1 2 3 4\n", {"Node 5 has 2 of its 3 coordinates in file " + file + ", line 5"}},
      {nodes + "node abc 1 1 1\n", {"last input -> abc\n", "Bad record index in file " + file + ", line 5"}},
      {nodes + "tetra4 1 0 1 2 3 x\n", {"last input -> x\n", "Not an integer value in file " + file + ", line 5"}},
      {nodes + "tetra4 1 0 1 2 3 4.0\n", {"last input -> 4.0\n", "Not an integer value"}},
      {nodes + "node 3 5 5 5\n", {"Error! Node 3 is given twice in file " + file + ", on lines 3 and 5\n"}},
      {nodes + "node 900000 1 1 1\nnode 900000 2 2 2\n",
       {"Error! Node 900000 is given twice in file " + file + ", on lines 5 and 6\n"}},
      {nodes + "tetra4 1 0 1 2 3 4\nhexa8 1 0 1 2 3 4 1 2 3 4\n",
       {"Error! Element 1 is given twice in file " + file + ", on lines 5 and 6\n"}},
      {nodes + "tetra4 7 0 1 2 2 4\n",
       {"Error! Element 7 in file " + file + ", line 5 lists node 2 twice (as its node 2 and its node 3)\n"}},
      {nodes + "tetra4 7 0 1 1 3 4\n", {"Element 7 in file " + file + ", line 5 lists node 1 twice"}},
      {nodes + "node 100000000 0 0 0\ntetra4 1 0 1 2 3 4\n",
       {"Error! Node number 100000000 in file " + file + ", line 5 is far beyond the 5 records of its kind in the "
        "file; numbers up to 1000050 are accepted\n"}},
      {nodes + "tetra4 2000000 0 1 2 3 4\n", {"Element number 2000000 in file " + file + ", line 5 is far beyond"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mesh);
    window_.clear();
    EXPECT_FALSE(readJob(3, c.mesh));
    for (const std::string& message : c.messages) EXPECT_TRUE(logged(message)) << message << "\n" << window_.text();
    // mdbLastIndex gives -1 when no element record is stored.
    EXPECT_EQ(mdbLastIndex(kDbElement, nullptr, 0), -1) << "nothing of a refused file is stored";
    EXPECT_EQ(runState().meshRead, 0);
    mdbClearPending();
  }
}

TEST_F(MeshReader, NumbersWithinTheirRangeAndTheAllowedRepeatsAreRead) {
  std::string nodes;
  // 1e-300, -1e30 and +2.5E+3 are accepted, while the refused cases reject 2e30, 1e999, nan and
  // -inf. The exponent form +2.5E+3 is read as 2500.
  for (int n = 1; n <= 8; ++n) nodes += "node " + std::to_string(n) + " 1e-300 -1e30 +2.5E+3\n";
  // Hexa8 wedges: face 0 (corners 2 0 6 4) drawn to its edge along z, the last two corners of
  // each face z = -1 and z = +1 one node, face 5 drawn to its edge along x (corners 1 = 3 and 2 =
  // 4 of it); numbers with gaps well within the record count.
  const std::string elements = "hexa8 1 0 1 2 1 3 5 6 5 7\nhexa8 3 0 1 2 3 3 5 6 7 7\nhexa8 4 0 1 2 3 4 5 6 5 6\n"
                               "node 40 0 0 0\n";
  ASSERT_TRUE(readJob(3, nodes + elements));
  EXPECT_EQ(intRecord(kDbElement, 1), (Ints{kDbHexa8, 1, 2, 1, 3, 5, 6, 5, 7}));
  EXPECT_EQ(intRecord(kDbElement, 3), (Ints{kDbHexa8, 1, 2, 3, 3, 5, 6, 7, 7}));
  EXPECT_EQ(intRecord(kDbElement, 4), (Ints{kDbHexa8, 1, 2, 3, 4, 5, 6, 5, 6}));
  EXPECT_EQ(realRecord(kDbNode, 8), (Reals{1e-300, -1e30, 2500}));
  EXPECT_EQ(mdbLastIndex(kDbNode, nullptr, 0), 40);

  // A hexa8 repeat in no wedge form is refused, with the element's corners: two corners across
  // the brick, the last edge drawn to a point, a face drawn to a point, two faces drawn to edges,
  // corners across the diagonals of the faces z = -1 and z = +1.
  for (const std::string corners : {"1 2 3 4 5 6 1 8", "1 2 3 4 5 6 7 7", "1 2 1 4 1 6 1 8", "1 2 1 2 5 6 5 6",
                                    "1 2 2 4 5 6 6 8"}) {
    SCOPED_TRACE(corners);
    // Clears pending records and the window before each read, so each case's log holds only its
    // own refusal.
    mdbClearPending();
    window_.clear();
    EXPECT_FALSE(readJob(3, nodes + "hexa8 1 0 " + corners + "\n"));
    EXPECT_TRUE(logged("Error! Element 1 in file " + jobBase() + ".fe, line 9 is a hexa8 whose corners are the nodes " +
                       corners + ": a hexa8 repeats nodes only as a wedge"))
        << window_.text();
  }
}

TEST_F(MeshReader, GeometryGroupNumbersStayWithinReachOfTheirCount) {
  const std::string mesh = "node 1 0 0 0\nnode 2 1 0 0\n";
  const std::string geometry = "facenode 1 1 2\nfacenode 50000000 1\n";
  EXPECT_TRUE(readJob(3, mesh, &geometry)) << "the geometry file never fails";
  EXPECT_TRUE(logged("Error! facenode number 50000000 in file " + jobBase() + ".geo, line 2 is far beyond the 2 "
                     "records of its kind"))
      << window_.text();
  EXPECT_EQ(mdbHasRecord(kDbFacenode, 1, 0), 0) << "nothing of a refused file is stored";
  // The highest facenode index must stay below 2, so group 1 and the far group are both absent.
  EXPECT_LT(mdbLastIndex(kDbFacenode, nullptr, 0), 2);

  mdbClearPending();
  window_.clear();
  // A non-integer in the geometry file logs both the generic read error and the detailed message
  // with file and line.
  const std::string bad = "facenode 1 1 two\n";
  EXPECT_TRUE(readJob(3, mesh, &bad));
  EXPECT_TRUE(logged("Read error in .geo file, last input -> two\n")) << window_.text();
  EXPECT_TRUE(logged("Not an integer value in file " + jobBase() + ".geo, line 1")) << window_.text();
}

TEST_F(MeshReader, OnlyRegularFilesAreOpened) {
  prepare(3);
  const std::string fe = jobBase() + ".fe";
  // The .fe path is made a FIFO, so an open that waited for a writer would hang this test.
  ASSERT_EQ(::mkfifo(fe.c_str(), 0600), 0);
  EXPECT_FALSE(readMeshFile()) << "a FIFO is refused, not waited on";
  EXPECT_TRUE(logged("Error ! can not open data file " + fe + ": not a regular file\n"));
  EXPECT_FALSE(isInputFileOpen());

  const std::string geo = jobBase() + ".geo";
  // A directory as .geo is only warned about, and the geometry read still returns true.
  ASSERT_EQ(::mkdir(geo.c_str(), 0700), 0);
  EXPECT_TRUE(readGeometryFile());
  EXPECT_TRUE(logged("Warning ! can not open geometry dbase file " + geo + ": not a regular file\n"));
}

TEST_F(MeshReader, MissingMeshFile) {
  prepare(3);
  EXPECT_FALSE(readMeshFile());
  EXPECT_TRUE(logged("Error ! can not open data file " + jobBase() + ".fe: No such file or directory\n"));
  // After the failed open no input file is left open.
  EXPECT_FALSE(isInputFileOpen());
}

TEST_F(MeshReader, FamiliesAgainstTheDimension) {
  struct Case {
    int32_t dimension;
    std::string elements;
    const char* refusedType;  // null: the mesh fits
  };
  std::string nodes;
  for (int n = 1; n <= 9; ++n) nodes += "node " + std::to_string(n) + " " + std::to_string(n) + " 0 0\n";
  // In each refused case, a family is used in a dimension below what it needs. In each accepted
  // case, the families fit: plane and line families in 3D, a rod and a quad9 in 2D, a rod in 1D.
  const std::vector<Case> cases = {
      {2, "tetra4 1 0 1 2 3 4\n", "tetra4"},
      {2, "hexa8 1 0 1 2 3 4 5 6 7 8\n", "hexa8"},
      {2, "shell3 1 0 1 2 3\n", "shell3"},
      {1, "quad4 1 0 1 2 3 4\n", "quad4"},
      {1, "tri6 1 0 1 2 3 4 5 6\n", "tri6"},
      {1, "beam3 1 0 1 2 3\n", "beam3"},
      {3, "quad4 1 0 1 2 3 4\n", nullptr},
      {3, "tri3 1 0 1 2 3\nbeam 2 0 1 2\n", nullptr},
      {2, "rod 1 0 1 2\nquad9 2 0 1 2 3 4 5 6 7 8 9\n", nullptr},
      {1, "rod 1 0 1 2\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elements);
    window_.clear();
    if (c.refusedType) {
      // A refused family throws ProcessError rather than returning false, after logging the
      // message.
      EXPECT_THROW(readJob(c.dimension, nodes + c.elements), ProcessError);
      EXPECT_TRUE(logged(std::string("\nThe input command '") + c.refusedType +
                         "' can not be used with the System Dimension specified!\n"));
    } else {
      EXPECT_TRUE(readJob(c.dimension, nodes + c.elements));
    }
    // The input file is closed after every case, including those whose read threw.
    closeInputFile();
    mdbClearPending();
  }
}

TEST_F(MeshReader, Shell10AloneLeavesTheShellCountsZero) {
  std::string nodes;
  for (int n = 1; n <= 10; ++n) nodes += "node " + std::to_string(n) + " 0 0 0\n";
  ASSERT_TRUE(readJob(3, nodes + "shell10 1 0 1 2 3 4 5 6 7 8 9 10\n"));
  EXPECT_EQ(analysisLayout().shellCount, 0);
  EXPECT_EQ(analysisLayout().shellCountCopy, 0);
  // A shell10 on its own raises neither shell counter and no family count.
  for (int32_t count : analysisLayout().familyCount) EXPECT_EQ(count, 0);
}

TEST_F(MeshReader, RotationSwitchForBeamsAndShells) {
  prepare(3);
  AnalysisLayout& a = analysisLayout();
  // A shell count of 2 alone does not turn the rotation group on. The velocity flag must also be
  // set before the second call does so.
  a.shellCount = 2;
  setBeamShellRotationSwitch();
  EXPECT_EQ(a.switchOn(kGroupRotation), 0) << "only with the velocity group";
  *a.switchFlag(kGroupVelocity) = 1;
  setBeamShellRotationSwitch();
  EXPECT_EQ(a.switchOn(kGroupRotation), 1);
}

TEST_F(MeshReader, OffsetsShiftTheirFamiliesOnly) {
  prepare(3);
  // The four lines are a node, an element, a facenode group and a bc_type record, so both offset
  // and unshifted databases are read.
  writeFile(dir_.file("part.fe"), "node 1 0 0 0\ntetra4 2 0 1 2 3 4\nfacenode 3 1\nbc_type 4 1 2 3\n");
  openInputFile(wide(dir_.file("part.fe")), 1);
  IndexOffsets offsets;
  offsets.values[0] = 100;  // elements
  offsets.values[1] = 10;   // node
  offsets.values[10] = 20;  // facenode
  // Trace: element 2 becomes 102, node 1 becomes 11 and facenode 3 becomes 23. The node numbers
  // inside the element record stay 1..4, and bc_type 4 stays 4.
  EXPECT_EQ(readMeshRecords(kRecordsMesh, offsets, false), 1);
  closeInputFile();
  EXPECT_EQ(mdbHasRecord(kDbNode, 11, 0), 1);
  EXPECT_EQ(intRecord(kDbElement, 102), (Ints{kDbTetra4, 1, 2, 3, 4}));
  EXPECT_EQ(intRecord(kDbElementMaterialtype, 102), (Ints{0}));
  EXPECT_EQ(intRecord(kDbFacenode, 23), (Ints{1}));
  EXPECT_EQ(intRecord(kDbBcType, 4), (Ints{1, 2, 3})) << "no offset for other databases";
}

TEST_F(MeshReader, AppendGrowsTheValueArrays) {
  std::vector<int32_t> ints;
  // The first append sizes the vector to 125 entries. An index past that, such as 300, grows it
  // again, and earlier values stay in place.
  appendInt(0, 7, ints);
  EXPECT_EQ(ints.size(), 125u);
  appendInt(300, 9, ints);
  EXPECT_EQ(ints[0], 7);
  EXPECT_EQ(ints[300], 9);
  std::vector<double> reals;
  appendDouble(3, 1.5, reals);
  EXPECT_EQ(reals[3], 1.5);
  // Entries skipped by appendDouble read as 0.0.
  EXPECT_EQ(reals[2], 0.0);
}

TEST_F(MeshReader, CopyFileOverwritesTheTarget) {
  writeFile(dir_.file("a.fe"), "new");
  writeFile(dir_.file("b.fe"), "old text");
  EXPECT_TRUE(copyFileOverwrite(dir_.file("a.fe"), dir_.file("b.fe")));
  EXPECT_EQ(readFile(dir_.file("b.fe")), "new");
  // A missing source gives false.
  EXPECT_FALSE(copyFileOverwrite(dir_.file("absent.fe"), dir_.file("b.fe")));
}

TEST_F(MeshReader, EndLevelOneNamesEndARecordOnlyAtALineStart) {
  prepare(3);
  struct Case {
    std::string text;
    std::vector<double> first;
    bool secondRecord;
  };
  // First case: the record ends at the line end, so geom_line 2 is stored. Second case: a blank
  // before the line end stops "geom_line" from counting as a record start, so it is read as 0 and
  // "2 4" join record 1. Third case: CR LF ends a line like LF.
  const std::vector<Case> cases = {
      {"geom_line 1 1 2 3\ngeom_line 2 4\n", {1, 2, 3}, true},
      {"geom_line 1 1 2 3 \ngeom_line 2 4\n", {1, 2, 3, 0, 2, 4}, false},
      {"geom_line 1 1 2 3\r\ngeom_line 2 4\r\n", {1, 2, 3}, true},
  };
  for (const Case& c : cases) {
    mdbClearDatabase(kDbGeomLine, 0);
    writeFile(dir_.file("lines.kmd"), c.text);
    openInputFile(wide(dir_.file("lines.kmd")), 1);
    EXPECT_EQ(readMeshRecords(kRecordsModelDump, IndexOffsets{}, false), 1);
    closeInputFile();
    EXPECT_EQ(realRecord(kDbGeomLine, 1), c.first) << c.text;
    EXPECT_EQ(mdbHasRecord(kDbGeomLine, 2, 0) == 1, c.secondRecord) << c.text;
  }
}

TEST_F(MeshReader, StrictModeTakesKeywordValuesByName) {
  prepare(3);
  writeFile(dir_.file("model.kmd"), "bc_type_values 1 2.5 static\nbc_type_values 2 nonsense 1\nbc_type_values 3 7\n");
  openInputFile(wide(dir_.file("model.kmd")), 1);
  // In strict mode "static" is taken by name as its keyword code. "nonsense" logs an error and
  // record 2 is not stored, yet record 3 is still read, and the call returns -2.
  EXPECT_EQ(readMeshRecords(kRecordsModelDump, IndexOffsets{}, true), -2);
  closeInputFile();
  EXPECT_EQ(realRecord(kDbBcTypeValues, 1), (Reals{2.5, static_cast<double>(kKwStatic)}));
  EXPECT_TRUE(logged("\nError encounterred in data file, last input -> nonsense\n"));
  EXPECT_EQ(mdbHasRecord(kDbBcTypeValues, 2, 0), 0);
  EXPECT_EQ(realRecord(kDbBcTypeValues, 3), (Reals{7}));
}

}  // namespace
}  // namespace vorbix::test
