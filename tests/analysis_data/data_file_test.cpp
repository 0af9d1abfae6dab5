/*
 * Tests how the data-file header is written and read back, and how the record-store schema is
 * prepared from a dimension or from the file at the model path. The DataFile fixture writes header
 * text to model.kmd, opens it as the input file, calls readDataFileHeader and closes the file
 * again, so each read starts from fresh text. Tests set fields of analysisLayout and runState,
 * call the writer or reader, then compare those fields and the messages logged to window_.
 * prepareDataSchema and readModelData find their file through the layout's model path, so tests
 * set that path and clear it when they are done.
 */
#include "analysis_data/data_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analysis_data/model_data.h"
#include "analysis_fixture.h"
#include "core/datafile/model_database_text.h"
#include "model/model_classes.h"

namespace vorbix::test {
namespace {

class DataFile : public AnalysisRun {
 protected:
  // Reads a header text in the mode; returns the result.
  int32_t readHeader(const std::string& text, int32_t mode, std::string* token = nullptr) {
    // The file is rewritten on every call, so a second read in the same test never sees the text
    // of the first.
    writeFile(dir_.file("model.kmd"), text);
    openInputFile(wide(dir_.file("model.kmd")), 1);
    std::string buffer;
    const int32_t result = readDataFileHeader(buffer, mode);
    closeInputFile();
    // The token is the buffer the reader leaves behind; the round-trip test expects mode 0 to
    // leave the first record name after the header in it.
    if (token) *token = buffer;
    return result;
  }
};

// Writes a header from a 2-D layout that has a title and an initialization file, checks its
// leading version line and the order of its keys, then clears both fields and reads the text back
// to see them restored.
TEST_F(DataFile, HeaderRoundTrip) {
  runState().dimension = 2;
  analysisLayout().dataTitle = "Plate with a hole";
  analysisLayout().initializationFile = L"plate.rst";
  analysisLayout().initializationFileGiven = 1;
  std::ostringstream out;
  EXPECT_EQ(writeDataFileHeader(out), 1);
  const std::string header = out.str();
  // rfind with position 0 only matches at the start, so this checks that the header begins with
  // the version line.
  EXPECT_EQ(header.rfind("data_version 11 ", 0), 0u) << header;
  EXPECT_NE(header.find(" date_generated "), std::string::npos);
  EXPECT_NE(header.find("\ndata_title Plate with a hole\ninitialization_file plate.rst\nfield_dimension 2\n"),
            std::string::npos)
      << header;

  // Both fields are cleared first, so the assertions after the read pass only if the reader sets
  // them itself.
  analysisLayout().dataTitle.clear();
  analysisLayout().initializationFile.clear();
  std::string token;
  // The appended node line gives mode 0 a record name to stop at.
  readHeader(header + "node 1 0 0\n", 0, &token);
  EXPECT_EQ(runState().dimension, 2);
  EXPECT_EQ(dataVersionRead(), 11.0f);
  EXPECT_EQ(analysisLayout().dataTitle, "Plate with a hole");
  EXPECT_EQ(analysisLayout().initializationFile, L"plate.rst");
  EXPECT_EQ(token, "node") << "mode 0 stops at the first record name";
}

TEST_F(DataFile, HeaderKeys) {
  struct Case {
    std::string text;
    std::string title;
    std::wstring initializationFile;
  };
  // A 300-character title, which the case below expects to be kept as its first 256 characters.
  const std::string longTitle(300, 't');
  const std::vector<Case> cases = {
      {"data_title    Three blanks\nfield_dimension 3\n", "Three blanks", L""},
      {"data_title " + longTitle + "\nfield_dimension 3\n", longTitle.substr(0, 256), L""},
      {"initialization_file a b\nfield_dimension 3\n", "", L"ab.rs"},
      {"initialization_file x.rst\r\nfield_dimension 3\r\n", "", L"x.rst"},
      {"initialization_file\nfield_dimension 3\n", "", L".rs"},
  };
  // The expected outcomes are: blanks after the key are skipped, "a b" becomes "ab.rs", CRLF line
  // ends leave "x.rst" without the carriage return, and an empty value gives ".rs".
  for (const Case& c : cases) {
    // Only the title is cleared here; the first two cases, which expect an empty initialization
    // file, run before any case sets one.
    analysisLayout().dataTitle.clear();
    readHeader(c.text, 1);
    EXPECT_EQ(analysisLayout().dataTitle, c.title) << c.text;
    EXPECT_EQ(analysisLayout().initializationFile, c.initializationFile) << c.text;
    // Every case ends with field_dimension 3, so the dimension is checked even when the key before
    // it was odd.
    EXPECT_EQ(runState().dimension, 3) << c.text;
  }
}

TEST_F(DataFile, HeaderReadErrors) {
  readHeader("data_version abc\nfield_dimension 2\n", 1);
  EXPECT_TRUE(logged("\nError! data_version read error"));
  // The dimension stays at -1 even though the text names 2.
  EXPECT_EQ(runState().dimension, -1);
  readHeader("field_dimension x\n", 1);
  EXPECT_TRUE(logged("Error! dimension size read error\n"));
  // A newer data version (12.5 against 11) in mode 0 only warns, and the dimension is still read
  // as 1.
  readHeader("data_version 12.5\nfield_dimension 1\n", 0);
  EXPECT_TRUE(logged("Warning! The input data version is newer than the program version!\n"));
  EXPECT_EQ(runState().dimension, 1);
  readHeader("data_title " + std::string(1100, 'x') + "\nfield_dimension 1\n", 1);
  EXPECT_TRUE(logged("Error! data_title is too long, max 128 characters!\n"));
}

// prepareDataSchema(0) takes its dimension from the file at the model path. An XML model without
// field_dimension fails, a missing file fails with the system's message, a .kmd with
// field_dimension 2 succeeds, and an empty path falls back to 3.
TEST_F(DataFile, PrepareSchemaFromTheModelPath) {
  // An XML model read as a data file has no field_dimension.
  writeFile(dir_.file("beam.xmd"), "<?xml version=\"1.0\"?>\n<feamodel>\n<system/>\n</feamodel>\n");
  analysisLayout().modelPath = wide(dir_.file("beam.xmd"));
  EXPECT_FALSE(prepareDataSchema(0));
  EXPECT_TRUE(logged("Error! field_dimension is not specified or out of ranges 1 to 3 !\n"));

  analysisLayout().modelPath = wide(dir_.file("absent.kmd"));
  EXPECT_FALSE(prepareDataSchema(0));
  EXPECT_TRUE(logged("Error ! can not open data file " + dir_.file("absent.kmd") + ": No such file or directory\n"));

  writeFile(dir_.file("model.kmd"), "data_title T\nfield_dimension 2\nnode 1 0 0\n");
  analysisLayout().modelPath = wide(dir_.file("model.kmd"));
  EXPECT_TRUE(prepareDataSchema(0));
  EXPECT_EQ(runState().dimension, 2);
  // With a dimension of 2, node records hold two reals.
  EXPECT_EQ(mdbRecordWidth(kDbNode), 2);
  // The schema read must leave no input file open.
  EXPECT_FALSE(isInputFileOpen());

  analysisLayout().modelPath.clear();
  EXPECT_TRUE(prepareDataSchema(0));
  EXPECT_EQ(runState().dimension, 3);
}

// A nonzero argument is used as the dimension directly. The mesh counts, switches and
// result-reader fields seeded below are expected back at their reset values.
TEST_F(DataFile, PrepareSchemaResetsTheMeshFieldsAndRefusesBadDimensions) {
  AnalysisLayout& a = analysisLayout();
  a.highestNode = 12;
  a.familyCount[kFamilyHexa8] = 2;
  *a.switchFlag(kGroupVelocity) = 1;
  a.resultReaderState[0] = 4;
  EXPECT_TRUE(prepareDataSchema(3));
  EXPECT_EQ(a.highestNode, 0);
  EXPECT_EQ(a.familyCount[kFamilyHexa8], 0);
  EXPECT_EQ(a.switchOn(kGroupVelocity), 0);
  EXPECT_EQ(a.resultReaderState[0], 0);
  // The reset values are not all zero: state slot 5 is expected to hold 5 and the first pair -1.
  EXPECT_EQ(a.resultReaderState[5], 5);
  EXPECT_EQ(a.resultReaderPairs[0][0], -1);
  // 4, -1 and the unset value all lie outside 1 to 3 and are all refused with the same message.
  for (int32_t d : {4, -1, kUnsetInt}) {
    // Cleared each time, so each iteration's check can only match its own message.
    window_.clear();
    EXPECT_FALSE(prepareDataSchema(d)) << d;
    EXPECT_TRUE(logged("Error! field_dimension is not specified or out of ranges 1 to 3 !\n")) << d;
  }
}

// With an .xmd model path, readModelData looks for the mesh in jobBase().fe. None is written here,
// so the read returns 0. With no model path it returns 1.
TEST_F(DataFile, MissingMeshFileFailsTheModelRead) {
  analysisLayout().modelPath = wide(jobBase() + ".xmd");
  EXPECT_EQ(readModelData(3), 0);
  EXPECT_TRUE(logged("Error ! can not open data file " + jobBase() + ".fe: No such file or directory\n"));
  analysisLayout().modelPath.clear();
  EXPECT_EQ(readModelData(3), 1) << "no model path: nothing to read";
}

// Nodes alone compute nothing: the read fails with the file before any condition on the nodes
// is looked at; one element is enough.
TEST_F(DataFile, AMeshOfNodesAloneFailsTheModelRead) {
  analysisLayout().modelPath = wide(jobBase() + ".xmd");
  const std::string nodes = "node 1 0 0 0\nnode 2 1 0 0\nnode 3 0 1 0\nnode 4 0 0 1\n";
  writeJobFile(".fe", nodes);
  EXPECT_EQ(readModelData(3), 0);
  EXPECT_TRUE(logged("Error! The mesh file " + jobBase() + ".fe holds 4 nodes and no element\n")) << window_.text();
  EXPECT_TRUE(logged("Error! The model has no element with a material: there is nothing to compute.\n"));
  window_.clear();
  // One tetra4 element over the four nodes is enough for the read to succeed with no error logged.
  writeJobFile(".fe", nodes + "tetra4 1 0 1 2 3 4\n");
  EXPECT_EQ(readModelData(3), 1) << window_.text();
  EXPECT_FALSE(logged("Error"));
  analysisLayout().modelPath.clear();
}

// Covers the geometry_formulation mapping: unset, 0 and any other value give linear, 1 total
// Lagrangian and 2 updated Lagrangian. It also covers the material-type records: names are turned
// into keyword codes per material index, a null material writes nothing and twelve names are cut
// to ten.
TEST_F(DataFile, FieldGroupsAndGeometryFormulation) {
  struct Case {
    int32_t formulation;
    KeywordCode expected;
  };
  for (const Case& c : std::vector<Case>{{kUnsetInt, kKwLinear},
                                         {0, kKwLinear},
                                         {1, kKwTotalLagrangian},
                                         {2, kKwUpdatedLagrangian},
                                         {7, kKwLinear}}) {
    // The schema is prepared again for each case, and pending records are cleared at the end of
    // the loop, so each case is checked on its own writes.
    prepare(3);
    cfeamodel model;
    model.system.reset(std::make_unique<csystem>());
    model.system->geometry_formulation = c.formulation;
    auto steel = std::make_unique<cmaterial>();
    steel->material_type = {L"thermal_field", L"continuum_field"};
    model.material.append(std::move(steel));
    model.material.append(nullptr);
    auto many = std::make_unique<cmaterial>();
    for (int k = 0; k < 12; ++k) many->material_type.push_back(L"flow_field");
    model.material.append(std::move(many));
    writeFieldGroups(&model);
    EXPECT_EQ(analysisLayout().geometryFormulation, c.expected) << c.formulation;
    EXPECT_EQ(intRecord(kDbMaterialType, 0), (std::vector<int32_t>{kKwThermalField, kKwContinuumField}));
    EXPECT_EQ(mdbHasRecord(kDbMaterialType, 1, 0), 0) << "a null material leaves no record";
    EXPECT_EQ(intRecord(kDbMaterialType, 2).size(), 10u) << "at most ten names";
    mdbClearPending();
  }
}

// writeModelDatabaseText writes jobBase().kmd beginning with the same header, with records
// following in the form shown (unit_gc with seven decimals). Reading the dump back through
// prepareDataSchema restores dimension 2 from 0.
TEST_F(DataFile, ModelDatabaseFileBeginsWithTheHeaderAndReadsBack) {
  prepare(2);
  analysisLayout().dataTitle = "Dump";
  const double gc = 1.0;
  mdbWriteRealRecord(kDbUnitGc, 0, &gc, 1);
  writeModelDatabaseText(kModelDatabaseFile);
  const std::string dump = readFile(jobBase() + ".kmd");
  EXPECT_EQ(dump.rfind("data_version 11 ", 0), 0u) << dump;
  EXPECT_NE(dump.find("\ndata_title Dump\nfield_dimension 2\nunit_gc 1.0000000\n"), std::string::npos) << dump;

  mdbClearPending();
  runState().dimension = 0;
  analysisLayout().modelPath = wide(jobBase() + ".kmd");
  EXPECT_TRUE(prepareDataSchema(0));
  EXPECT_EQ(runState().dimension, 2);
}

}  // namespace
}  // namespace vorbix::test
