#pragma once
// A fresh record store in a chosen dimension, a job in a temporary folder, the analysis layout,
// the result sources and the writer state at their start values per test, and a small
// three-node model to build on demand. The header date of a written file is the clock's: the
// comparisons put kFixedDate in its place (withFixedDate).

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <regex>
#include <string>
#include <vector>

#include "analysis_data/analysis_context.h"
#include "analysis_data/analysis_layout.h"
#include "analysis_data/nodal_layout.h"
#include "core/run_state.h"
#include "core/store/buffer_memory.h"
#include "core/store/fdb.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "results/result_files.h"
#include "results/result_sources.h"
#include "results/step_results.h"
#include "support/temp_dir.h"
#include "support/record_store_scope.h"

namespace vorbix::test {

inline constexpr const char* kFixedDate = "Sun Dec 13 07:00:00 2026\n";

// The written bytes with the header date at byte `at` (asctime form, "Www Mmm dd hh:mm:ss
// yyyy" and a line feed, 25 bytes) replaced by kFixedDate. A date not in that form is left as
// it is, so that the comparison that follows fails on it.
inline std::string withFixedDate(std::string written, std::size_t at) {
  static const std::regex asctime("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n");
  const std::size_t length = std::char_traits<char>::length(kFixedDate);
  if (at <= written.size() && written.size() - at >= length &&
      std::regex_match(written.substr(at, length), asctime)) {
    written.replace(at, length, kFixedDate);
  }
  return written;
}
// The same for a text file: the date after its first "date_generated ".
inline std::string withFixedDate(const std::string& written) {
  const std::string key = "date_generated ";
  const std::size_t at = written.find(key);
  return at == std::string::npos ? written : withFixedDate(written, at + key.size());
}

class ResultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startRecordStore();
    resetAnalysisLayout();
    resultSources() = ResultSources{};
    useDimension(3);
    runState().jobBasePath = wide(dir_.file("job"));
    resetResultWriterState();
  }
  void TearDown() override {
    resetResultWriterState();
    resultSources() = ResultSources{};
    resetAnalysisLayout();
    stopRecordStore();
  }

  void useDimension(int32_t dimension) {
    runState().dimension = dimension;
    mdbInitSchema();
  }

  // The analysis layout that the writers read; the result flags are the flags of their switches
  // (kGroupDisplacement for the displacement flag, kGroupVelocity for the reaction flag ...).
  static AnalysisLayout& layout() { return analysisLayout(); }
  static void setSwitch(KeywordCode code, int32_t on) {
    if (int32_t* flag = analysisLayout().switchFlag(code)) *flag = on;
  }

  static std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
  std::string jobFile(const std::string& extension) const { return dir_.file("job" + extension); }
  const TempDir& dir() const { return dir_; }

  static void realRecord(int32_t database, int32_t index, std::initializer_list<double> values) {
    std::vector<double> v(values);
    mdbWriteRealRecord(database, index, v.data(), static_cast<int32_t>(v.size()));
  }
  static void intRecord(int32_t database, int32_t index, std::initializer_list<int32_t> values) {
    std::vector<int32_t> v(values);
    mdbWriteIntRecord(database, index, v.data(), static_cast<int32_t>(v.size()));
  }
  // Three nodes 1 to 3 (index 0 absent) in 3-D with displacement and velocity groups, the
  // displacement and reaction flags on, and a current time of 1.5.
  void buildSmallModel() {
    mdbSetDerivedWidths(kDbQuad4, 6);  // node value and residual records of six values
    realRecord(kDbNode, 1, {0, 0, 0});
    realRecord(kDbNode, 2, {1, 0, 0});
    realRecord(kDbNode, 3, {1, 2, 0.5});
    intRecord(kDbLayoutResultCodes, 0, {kKwDispx, kKwDispy, kKwDispz, kKwVelx, kKwVely, kKwVelz});
    realRecord(kDbNodeValues, 1, {0, 0, 0, 0, 0, 0});
    realRecord(kDbNodeValues, 2, {3, 4, 0, 1, 1, 1});
    realRecord(kDbNodeValues, 3, {0.5, -0.25, 1, 0, 0, 0});
    realRecord(kDbNodeResidual, 1, {0, 0, 0, -10, 0, 2.5});
    realRecord(kDbNodeResidual, 3, {0, 0, 0, 0.125, 0, 0});
    realRecord(kDbCurrentTime, 0, {1.5});
    AnalysisLayout& a = layout();
    a.stageAnalysisType = kKwStatic;
    a.highestNode = 3;
    a.rotationComponents = 3;
    a.valuesPerNode = 6;
    setSwitch(kGroupDisplacement, 1);
    setSwitch(kGroupVelocity, 1);  // the reaction flag
    a.groupStart[kStartDisplacement] = 0;
    a.groupStart[kStartVelocity] = 3;
  }
  // Element result records (paged database 1), created on first use with room for 256 doubles.
  void elementResult(int32_t element, std::vector<double> values) {
    if (!elementResultsCreated_) {
      const int32_t database = 1;
      const int32_t version = 0;
      const int32_t maximum = 256;
      fdbCreateDatabase(&database, &version, &maximum);
      elementResultsCreated_ = true;
    }
    int32_t count = static_cast<int32_t>(values.size());
    fdbAccessRecord(1, element, nullptr, values.data(), &count, 0, kAccessWrite);
  }

 private:
  TempDir dir_;
  bool elementResultsCreated_ = false;
};

}  // namespace vorbix::test
