// Keyword codes, database names, the schema and the unit signatures registered with it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/fatal.h"
#include "core/settings.h"
#include "core/store/database_schema.h"
#include "core/store/fdb.h"
#include "core/store/keyword_code.h"
#include "core/store/unit_signature.h"
#include "store_fixture.h"
#include "support/env_guard.h"
#include "support/recording_window.h"

namespace vorbix {
namespace {

using test::StoreTest;
using KeywordSchema = StoreTest;

std::string hexCode(int32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

// The tables as the process holds them after the reset: one line per database (schema row with
// the name from the name table), one per keyword code, one per unit signature.
std::vector<std::string> dumpTables() {
  std::vector<std::string> lines;
  for (int32_t d = 0; d < kDatabaseCount; ++d) {
    const DatabaseSchemaRow& r = *databaseSchemaRow(d);
    std::ostringstream line;
    line << d << '|' << mdbDatabaseName(d) << '|' << r.valueType << '|' << r.widthText << '|' << r.variableLength << '|'
         << r.group << '|' << r.mode << '|' << r.versions << '|' << r.endLevel << '|' << r.dependencyFlag << '|'
         << r.names << '|' << r.fileClass;
    lines.push_back(line.str());
  }
  for (int32_t code = kKeywordBase; code <= kLastKeywordCode; ++code) {
    lines.push_back(hexCode(code) + "|" + mdbDatabaseName(code));
  }
  auto addSignature = [&lines](int32_t code, const std::string& shown) {
    const cunit* unit = findUnitSignature(code);
    if (unit == nullptr) return;
    std::string line = "sig|" + shown + "|" + std::to_string(unit->count);
    for (const std::string& text : unit->texts) line += "|" + text;
    lines.push_back(line);
  };
  for (int32_t d = 0; d < kDatabaseCount; ++d) addSignature(d, std::to_string(d));
  for (int32_t code = kKeywordBase; code <= kLastKeywordCode; ++code) addSignature(code, hexCode(code));
  return lines;
}

std::vector<std::string> readGolden() {
  std::ifstream in(std::string(VORBIX_STORE_GOLDEN_DIR) + "/schema_keywords.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(KeywordSchema, TablesMatchTheGoldenDump) {
  const std::vector<std::string> golden = readGolden();
  const std::vector<std::string> actual = dumpTables();
  ASSERT_EQ(golden.size(), 307u + 354u + 168u);
  ASSERT_EQ(actual.size(), golden.size());
  for (std::size_t i = 0; i < golden.size(); ++i) EXPECT_EQ(actual[i], golden[i]) << "line " << i + 1;
  // The width rule and its text agree (the dump shows the text).
  for (int32_t d = 0; d < kDatabaseCount; ++d) {
    const DatabaseSchemaRow& r = *databaseSchemaRow(d);
    if (r.widthRule == WidthRule::kConstant) {
      EXPECT_EQ(std::to_string(r.width), r.widthText) << d;
    }
  }
  const std::pair<const char*, int32_t> rules[] = {{"D", 3},  {"D+1", 4}, {"2D", 6},     {"U", 5},      {"U+18", 23},
                                                   {"27U", 135}, {"(D+1)U", 20}, {"V", 7}, {"V+1", 8}, {"6/26/29", 29}};
  for (const auto& [text, width] : rules) {
    bool found = false;
    for (int32_t d = 0; d < kDatabaseCount && !found; ++d) {
      const DatabaseSchemaRow& r = *databaseSchemaRow(d);
      if (std::string(r.widthText) != text) continue;
      found = true;
      EXPECT_EQ(schemaWidth(r, 3, 5, 7), width) << text;
    }
    EXPECT_TRUE(found) << text;
  }
}

TEST_F(KeywordSchema, EveryNameRoundTrips) {
  int named = 0;
  std::map<std::string, int32_t> seen;
  auto check = [&](int32_t code) {
    const std::string name = mdbDatabaseName(code);
    if (name.empty()) return;
    ++named;
    EXPECT_TRUE(seen.emplace(name, code).second) << "duplicate name " << name;
    EXPECT_LT(name.size(), kCodeNameBytes);
    EXPECT_EQ(codeOfName(name.c_str()), code) << name;
    EXPECT_EQ(mdbLookupName(name.c_str()), code) << name;
    EXPECT_EQ(codeOfWideName(std::wstring(name.begin(), name.end())), code) << name;
    EXPECT_STREQ(nameOfCode(code == 0 ? 0 : -code), name.c_str());
  };
  int namedDatabases = 0;
  for (int32_t d = 0; d < kDatabaseCount; ++d) {
    check(d);
    if (mdbDatabaseName(d)[0] != '\0') ++namedDatabases;
  }
  for (int32_t code = kKeywordBase; code <= kLastKeywordCode; ++code) check(code);
  EXPECT_EQ(namedDatabases, 201);
  EXPECT_EQ(named, 201 + 251);
  // The named constants are the table's numbers.
  EXPECT_STREQ(mdbDatabaseName(kDbBcGeometry), "bc_geometry");
  EXPECT_STREQ(mdbDatabaseName(kKwContinuumField), "continuum_field");
  EXPECT_STREQ(mdbDatabaseName(kKwGPUIterative), "GPU_iterative");
}

TEST_F(KeywordSchema, LookUpsAsSpecified) {
  struct Case {
    const char* text;
    int32_t lookup;  // mdbLookupName
    int32_t code;    // codeOfName
  };
  const Case cases[] = {
      {"static", kKwStatic, kKwStatic}, {"node", 1, 1},   {"12", -1, -1},     {"-on", -1, -1},
      {"Static", -1, -1},                 {"", 0, 0},       {"quad4", 6, 6},    {"write", -1, -1},
      {"on", kKwOn, kKwOn},     {"minimum", kKwMinimum, kKwMinimum},  {"hexa64", 17, 17},
      {"ha_multi_material", kKwHaMultiMaterial, kKwHaMultiMaterial},   {"bc_rigidbody_joint", kKwBcRigidbodyJoint, kKwBcRigidbodyJoint},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mdbLookupName(c.text), c.lookup) << c.text;
    EXPECT_EQ(codeOfName(c.text), c.code) << c.text;
  }
  EXPECT_STREQ(nameOfCode(-kKwOn), "on");
  EXPECT_STREQ(mdbDatabaseName(400), "");
  EXPECT_STREQ(mdbDatabaseName(kAccessWrite), "");
  EXPECT_STREQ(mdbDatabaseName(kLastKeywordCode + 1), "");
  EXPECT_EQ(isKeywordCode(0x3FFFFFFF), 0);
  EXPECT_EQ(isKeywordCode(kKeywordBase), 1);
  EXPECT_EQ(isKeywordCode(-kKwOn), 0);
  EXPECT_EQ(absInt(-kKwOn), kKwOn);
  EXPECT_EQ(keywordValue(kKwOff), kKwOff);
  // A long wide name names nothing, without writing past anything.
  EXPECT_EQ(codeOfWideName(std::wstring(500, L'x')), -1);
}

TEST_F(KeywordSchema, SetCodeNameCutsAndIgnoresOtherCodes) {
  const int32_t db = 24;
  setCodeName(&db, std::string(80, 'a').c_str());
  EXPECT_EQ(std::string(mdbDatabaseName(24)), std::string(59, 'a'));
  const int32_t outside = 500;
  setCodeName(&outside, "outside");
  EXPECT_EQ(codeOfName("outside"), -1);
  const int32_t keyword = kLastKeywordCode;
  setCodeName(&keyword, "last");
  EXPECT_EQ(codeOfName("last"), kLastKeywordCode);
  // The reset empties and refills the names.
  mdbReset();
  EXPECT_STREQ(mdbDatabaseName(24), "");
  EXPECT_EQ(codeOfName("last"), -1);
}

// A name looked up again finds what the tables hold now: the first entry of that name, also
// once an entry before it takes the same name, once its own entry is renamed, after a reset, and
// on a thread that looked the name up before the change.
TEST_F(KeywordSchema, RepeatedLookUpsFollowRenamedEntries) {
  for (int k = 0; k < 3; ++k) ASSERT_EQ(codeOfName("quad4"), 6);
  int32_t otherThreadBefore = -2;
  int32_t otherThreadAfter = -2;
  std::atomic<int> stage{0};
  std::thread other([&] {
    otherThreadBefore = codeOfName("quad4");
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
    otherThreadAfter = codeOfName("quad4");
  });
  while (stage.load() != 1) std::this_thread::yield();
  const int32_t earlier = 3;
  setCodeName(&earlier, "quad4");
  stage = 2;
  other.join();
  EXPECT_EQ(otherThreadBefore, 6);
  EXPECT_EQ(otherThreadAfter, 3);
  EXPECT_EQ(codeOfName("quad4"), 3);
  const int32_t quad4 = 6;
  setCodeName(&quad4, "quad4x");
  setCodeName(&earlier, "tria");
  EXPECT_EQ(codeOfName("quad4"), -1);
  EXPECT_EQ(codeOfName("quad4x"), 6);
  EXPECT_EQ(mdbLookupName("quad4x"), 6);
  mdbReset();
  EXPECT_EQ(codeOfName("quad4x"), -1);
}

TEST_F(KeywordSchema, SchemaRowsPerDimension) {
  struct Case {
    int32_t dimension;
    std::map<int32_t, int32_t> widths;
  };
  const Case cases[] = {
      {1, {{1, 1}, {25, 6}, {209, 2}, {262, 2}, {259, 1}, {236, 18}, {223, 1}, {168, 1}, {299, 1}}},
      {2, {{1, 2}, {25, 26}, {209, 3}, {262, 4}, {259, 1}, {236, 18}, {223, 1}, {168, 2}, {214, 3}}},
      {3, {{1, 3}, {25, 29}, {209, 4}, {262, 6}, {259, 1}, {236, 18}, {223, 1}, {231, 1}, {50, 125}}},
  };
  for (const Case& c : cases) {
    mdbReset();
    initSchema(c.dimension);
    for (const auto& [db, width] : c.widths) {
      EXPECT_EQ(mdbRecordWidth(db), width) << "dimension " << c.dimension << " database " << db;
    }
    mdbClearPending();
  }
}

TEST_F(KeywordSchema, SchemaSetsEveryDescriptor) {
  initSchema(2);
  int versioned = 0;
  std::map<int32_t, int> classes;
  for (int32_t d = 0; d < kDatabaseCount; ++d) {
    const DatabaseSchemaRow& r = *databaseSchemaRow(d);
    EXPECT_EQ(mdbDatabaseType(d), r.valueType) << d;
    EXPECT_EQ(mdbOpenLengthFlag(d), r.variableLength) << d;
    EXPECT_EQ(mdbDatabaseGroup(d), r.group) << d;
    EXPECT_EQ(mdbDatabaseMode(d), r.mode) << d;
    EXPECT_EQ(mdbHasVersions(d, 1), r.versions) << d;
    EXPECT_EQ(mdbHasVersions(d, 0), 1) << d;
    EXPECT_EQ(mdbRecordEndLevel(d), r.endLevel) << d;
    EXPECT_EQ(mdbDatabaseFlag(d), r.dependencyFlag) << d;
    EXPECT_EQ(mdbHasRecordNames(d), r.names) << d;
    EXPECT_EQ(mdbFileClass(d), r.fileClass) << d;
    EXPECT_GE(mdbRecordWidth(d), 1) << d;
    versioned += r.versions;
    ++classes[r.fileClass];
  }
  EXPECT_EQ(versioned, 45);
  EXPECT_EQ(classes[1], 166);
  EXPECT_EQ(classes[20], 9);
  EXPECT_EQ(classes[10], 2);

  // A handful of rows across all columns, read from the table by hand.
  EXPECT_EQ(mdbDatabaseType(254), 4);
  EXPECT_EQ(mdbOpenLengthFlag(254), 0);
  EXPECT_EQ(mdbDatabaseGroup(254), 1);
  EXPECT_EQ(mdbRecordEndLevel(254), 1);
  EXPECT_EQ(mdbHasVersions(254, 2), 1);
  EXPECT_EQ(mdbDatabaseGroup(245), kKwTime);
  EXPECT_EQ(mdbDatabaseMode(245), 1);
  EXPECT_EQ(mdbHasVersions(245, 1), 1);
  EXPECT_EQ(mdbDatabaseMode(156), 2);
  EXPECT_EQ(mdbHasRecordNames(27), 1);
  EXPECT_EQ(mdbFileClass(27), 20);
  EXPECT_EQ(mdbDatabaseGroup(27), kCategoryMesh);
  EXPECT_EQ(mdbDatabaseType(48), 5);
  EXPECT_EQ(mdbDatabaseGroup(48), kCategoryBoundaryCondition);
  EXPECT_EQ(mdbDatabaseFlag(75), 1);
  EXPECT_EQ(mdbDatabaseGroup(75), kKwContinuumField);
  EXPECT_EQ(mdbDatabaseGroup(216), kKwUserVariable);
  EXPECT_EQ(mdbRecordWidth(124), 20);
  EXPECT_EQ(mdbFileClass(215), 3);
  EXPECT_EQ(mdbHasVersions(303, 1), 1);
  EXPECT_EQ(mdbDatabaseGroup(166), kCategorySystem);
  EXPECT_EQ(mdbDatabaseGroup(223), kCategoryNodalValueLayout);

  EXPECT_EQ(mdbRecordEndLevel(kKeywordBase), -1);
  EXPECT_EQ(mdbRecordEndLevel(kKwBcForce), 0);
  EXPECT_EQ(mdbRecordEndLevel(307), -1);
  EXPECT_EQ(mdbRecordEndLevel(-3), -1);
  EXPECT_EQ(mdbDatabaseFlag(-3), -1);
}

TEST_F(KeywordSchema, ResetGivesDefaultsAndSchemaSetsUpTheRun) {
  for (int32_t d : {0, 1, 75, 254, 306}) {
    EXPECT_EQ(mdbDatabaseType(d), 3);
    EXPECT_EQ(mdbRecordWidth(d), 0);
    EXPECT_EQ(mdbOpenLengthFlag(d), 1);
    EXPECT_EQ(mdbDatabaseGroup(d), -1);
    EXPECT_EQ(mdbRecordEndLevel(d), 2);
    EXPECT_EQ(mdbHasVersions(d, 1), 0);
  }
  EXPECT_EQ(mdbClearFlag(), 0);
  initSchema(3);
  EXPECT_EQ(mdbClearFlag(), 1);
  EXPECT_EQ(runState().recordStoreClearPending, 1);
  EXPECT_EQ(fdbInitialised(), 1);
  EXPECT_EQ(bufferFrameCount(), 2);
  mdbClearPending();
  EXPECT_EQ(mdbClearFlag(), 0);
  EXPECT_EQ(fdbInitialised(), 0);
  EXPECT_EQ(bufferFrameCount(), 0);
}

TEST_F(KeywordSchema, DerivedWidthsFollowTheLayout) {
  initSchema(3);
  mdbSetDerivedWidths(4, 10);
  for (int32_t d : {223, 224, 225, 254, 255}) EXPECT_EQ(mdbRecordWidth(d), 10) << d;
  for (int32_t d : {253, 260, 282}) EXPECT_EQ(mdbRecordWidth(d), 4) << d;
  EXPECT_EQ(mdbRecordWidth(231), 108);
  EXPECT_EQ(mdbRecordWidth(232), 108);
  EXPECT_EQ(mdbRecordWidth(259), 16);
  EXPECT_EQ(mdbRecordWidth(273), 5);
}

TEST_F(KeywordSchema, SchemaInstallsTheModelMemoryLimit) {
  test::EnvGuard env;
  env.unset("KIVO_MAXMEMORY");
  initSchema(3);
  MemoryStatus status;
  memoryBudget(&status);
  EXPECT_NE(status.source, MemoryBudgetSource::ModelLimit);
  const double megabytes = 1234.0;
  mdbWriteRealRecord(kDbOptMaxMemory, 0, &megabytes, 1);
  EXPECT_EQ(memoryBudget(&status), 1234000000u);
  EXPECT_EQ(status.source, MemoryBudgetSource::ModelLimit);
}

TEST_F(KeywordSchema, UnitSignaturesSplitAsRegistered) {
  registerUnitSignature(kDbDravoPatch, "F/L^2, L", 1.0);
  const cunit* unit = findUnitSignature(kDbDravoPatch);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->count, 2);
  EXPECT_EQ(unit->texts, (std::vector<std::string>{"F/L^2", "L"}));
  EXPECT_EQ(unit->factors, (std::vector<double>{1.0, 1.0}));

  registerUnitSignature(kDbDravoPatch, "F ,Q,EA,", 2.0);
  unit = findUnitSignature(kDbDravoPatch);
  EXPECT_EQ(unit->texts, (std::vector<std::string>{"F ", "Q", "EA", ""}));
  EXPECT_EQ(unit->factors, (std::vector<double>(4, 2.0)));

  EXPECT_EQ(findUnitSignature(-kKwTemp)->texts, std::vector<std::string>{"TEMP"});
  EXPECT_EQ(findUnitSignature(kKwBcNodeapplied)->count, 4);
  EXPECT_EQ(findUnitSignature(kKwStatic), nullptr);
  EXPECT_EQ(findUnitSignature(kLastKeywordCode + 1), nullptr);

  test::RecordingWindow window;
  registerUnitSignature(kLastKeywordCode + 1, "L", 1.0);
  registerUnitSignature(-5, "L", 1.0);
  EXPECT_EQ(window.text(), "cunit key outside range! 1073742178\ncunit key outside range! -5\n");
}

TEST_F(KeywordSchema, FreeUnitTablesEmptiesThemUntilTheNextReset) {
  int registered = 0;
  for (int32_t d = 0; d < kDatabaseCount; ++d) registered += findUnitSignature(d) != nullptr;
  for (int32_t c = kKeywordBase; c <= kLastKeywordCode; ++c) registered += findUnitSignature(c) != nullptr;
  EXPECT_EQ(registered, 168);
  freeUnitTables();
  for (int32_t d = 0; d < kDatabaseCount; ++d) EXPECT_EQ(findUnitSignature(d), nullptr);
  for (int32_t c = kKeywordBase; c <= kLastKeywordCode; ++c) EXPECT_EQ(findUnitSignature(c), nullptr);
  mdbReset();
  EXPECT_EQ(findUnitSignature(kDbPropYoungModulus)->texts, std::vector<std::string>{"F/L^2"});
}

}  // namespace
}  // namespace vorbix
