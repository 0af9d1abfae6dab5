// The model-database dump (.kmd) written by the text writer and read back by the full reader.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis_data/data_file.h"
#include "analysis_data/mesh_reader.h"
#include "analysis_data/model_data.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_fixture.h"
#include "core/datafile/model_database_text.h"

namespace vorbix::test {
namespace {

using Ints = std::vector<int32_t>;

// Fixture that builds a one-hexahedron model in the pending records and writes it out as text. It
// then points the analysis layout at the job's .kmd dump, so each test can read the dump back as
// written or edit it first.
class FullDataFile : public AnalysisRun {
 protected:
  // A 3-D model of one hexahedron with a continuum material, a face group and a multiplier.
  void writeModel() {
    prepare(3);
    const double x[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    // Node ids are 1-based (n + 1) while the coordinate table is 0-based, so node 8 gets (1, 1,
    // 1), which the first test reads back.
    for (int32_t n = 0; n < 8; ++n) mdbWriteRealRecord(kDbNode, n + 1, x[n], 3);
    const Ints hexa{kDbHexa8, 1, 2, 3, 4, 5, 6, 7, 8};
    // The element record holds the element type followed by its eight node ids, nine integers in
    // all.
    mdbWriteIntRecord(kDbElement, 1, hexa.data(), 9);
    const int32_t material = 0;
    mdbWriteIntRecord(kDbElementMaterialtype, 1, &material, 1);
    const int32_t field = kKwContinuumField;
    mdbWriteIntRecord(kDbMaterialType, 0, &field, 1);
    const Ints face{1, 5};
    // Face group 2 gets the name "Top" on the next line; the read must restore both the ids and
    // the name.
    mdbWriteIntRecord(kDbFaceelface, 2, face.data(), 2);
    mdbSetRecordName(kDbFaceelface, 2, "Top");
    const Ints multiplier{1, 2, 3};
    mdbWriteIntRecord(kDbPropMultiplier, 4, multiplier.data(), 3);
    // The same pending records are written to the model, mesh and geometry database files.
    writeModelDatabaseText(kModelDatabaseFile);
    writeModelDatabaseText(kMeshDatabaseFile);
    writeModelDatabaseText(kGeometryDatabaseFile);
    // The pending records are cleared after writing, so the checks below can pass only if the
    // records come back through readDataFile.
    mdbClearPending();
    // The reader is pointed at the job's .kmd file, which the later tests edit before reading.
    analysisLayout().modelPath = wide(jobBase() + ".kmd");
  }
};

TEST_F(FullDataFile, AWrittenDumpReadsBackIntoTheSameRecords) {
  writeModel();
  // 1 is the success code; the other tests expect -2 after bad records and 0 for a missing file.
  ASSERT_EQ(readDataFile(), 1);
  EXPECT_EQ(runState().dimension, 3);
  EXPECT_EQ(intRecord(kDbElement, 1), (Ints{kDbHexa8, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(realRecord(kDbNode, 8), (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(intRecord(kDbMaterialType, 0), (Ints{kKwContinuumField}));
  EXPECT_EQ(intRecord(kDbFaceelface, 2), (Ints{1, 5}));
  EXPECT_EQ(recordName(kDbFaceelface, 2), "Top");
  EXPECT_EQ(intRecord(kDbPropMultiplier, 4), (Ints{1, 2, 3}));
  // Compare the old-version test, where the same record comes back holding {4}.
  EXPECT_EQ(intRecord(kDbPropMultiplierData, 4), Ints{}) << "a current data version converts nothing";
  EXPECT_NEAR(dataVersionRead(), 11.0f, 1e-6);
  EXPECT_EQ(analysisLayout().groupStart[kStartVelocity], 3) << "the field set-up ran";
}

TEST_F(FullDataFile, ABadRecordIsReportedAndPassedOver) {
  writeModel();
  std::string text = readFile(jobBase() + ".kmd");
  const std::size_t at = text.find("prop_multiplier");
  ASSERT_NE(at, std::string::npos);
  // The inserted block goes just ahead of the multiplier record. It holds one valid node, a line
  // with an unknown keyword and a face line whose last value is not a number. This lets the test
  // check that reading goes on past both bad lines.
  text.insert(at, "node 9 0.0 0.0 2.0\nnonsense 1 2 3\nfaceelface 3 1 whatever\n");
  writeJobFile(".kmd", text);
  // -2 marks a read that ran to the end but met errors.
  EXPECT_EQ(readDataFile(), -2);
  EXPECT_TRUE(logged("Read error in data file, last input -> nonsense"));
  EXPECT_TRUE(logged("\nError encounterred in data file, last input -> whatever"));
  EXPECT_EQ(intRecord(kDbPropMultiplier, 4), (Ints{1, 2, 3})) << "the records after it are read";
  // The face line with a non-numeric entry leaves no record behind, while the valid node written
  // before it is kept.
  EXPECT_EQ(intRecord(kDbFaceelface, 3), Ints{});
  EXPECT_EQ(realRecord(kDbNode, 9), (std::vector<double>{0, 0, 2}));
}

TEST_F(FullDataFile, AnOldDataVersionIsConvertedThenRefused) {
  writeModel();
  std::string text = readFile(jobBase() + ".kmd");
  const std::size_t at = text.find("data_version 11");
  ASSERT_NE(at, std::string::npos);
  // 15 is the length of "data_version 11", so exactly that text is replaced.
  text.replace(at, 15, "data_version 2.5");
  writeJobFile(".kmd", text);
  // An outdated version throws ProcessError, yet the next check shows that the conversion to
  // multiplier data had already run.
  EXPECT_THROW(readDataFile(), ProcessError);
  EXPECT_EQ(intRecord(kDbPropMultiplierData, 4), (Ints{4}));
  EXPECT_TRUE(logged("The input model contains outdated definition and must be converted!\nPlease run Pravolt"));
}

TEST_F(FullDataFile, AMissingDumpFails) {
  prepare(3);
  mdbClearPending();
  analysisLayout().modelPath = wide(jobBase() + ".kmd");
  // 0 comes back when the dump cannot be opened; nothing was written in this test.
  EXPECT_EQ(readDataFile(), 0);
  EXPECT_TRUE(logged("Error ! can not open data file"));
}

}  // namespace
}  // namespace vorbix::test
