#pragma once
// A run with a nodal value layout and the node records that the boundary-condition passes
// write: fixed flags (253), values of both versions (254), left- and right-hand sides (259,
// 260) and the inertia record (214); the step's time and increment.

#include <array>
#include <cmath>
#include <vector>

#include "analysis_data/nodal_layout.h"
#include "checks_fixture.h"

namespace vorbix::test {

class BcRun : public CheckRun {
 protected:
  // The layout of the fields over one element family of the dimension.
  void layoutOf(int32_t d, ElementFamily family, std::initializer_list<KeywordCode> fields) {
    useDimension(d);
    analysisLayout().familyCount[family] = 1;
    systemFields(fields);
    addMaterial(fields);
    ASSERT_EQ(setupSystemFields(1), 1);
  }
  // Zeroed node records of every pass database.
  static void nodeRecords(int32_t n) {
    const AnalysisLayout& a = analysisLayout();
    const std::vector<int32_t> flags(static_cast<std::size_t>(a.variablesPerNode), 0);
    const std::vector<double> zero(static_cast<std::size_t>(std::max(a.valuesPerNode, 4) * 4), 0.0);
    int32_t count = a.variablesPerNode;
    mdbAccessRecord(kDbNodeFixedFlags, n, const_cast<int32_t*>(flags.data()), nullptr, &count, 0, kAccessWrite);
    count = a.valuesPerNode;
    for (int32_t v : {0, 1}) mdbAccessRecord(kDbNodeValues, n, nullptr, const_cast<double*>(zero.data()), &count, v, kAccessWrite);
    count = a.variablesPerNode;
    mdbAccessRecord(kDbNodeResidual, n, nullptr, const_cast<double*>(zero.data()), &count, 0, kAccessWrite);
    count = a.variablesPerNode * 4;
    mdbAccessRecord(kDbNodeDiagonal, n, nullptr, const_cast<double*>(zero.data()), &count, 0, kAccessWrite);
    count = 4;
    mdbAccessRecord(kDbNodeLumpedInertia, n, nullptr, const_cast<double*>(zero.data()), &count, 0, kAccessWrite);
  }
  static void stepTime(double time, double increment) {
    int32_t one = 1;
    mdbAccessRecord(kDbCurrentTime, 0, nullptr, &time, &one, 0, kAccessWrite);
    mdbAccessRecord(kDbTimeIncrement, 0, nullptr, &increment, &one, 1, kAccessWrite);
  }
  static std::vector<double> values(int32_t n, int32_t version) {
    int32_t length = 0;
    const double* v = mdbRealRecordWithLength(kDbNodeValues, n, &length, version);
    return v ? std::vector<double>(v, v + length) : std::vector<double>{};
  }
  static int32_t start(GroupStartSlot slot) { return analysisLayout().groupStart[slot]; }
};

}  // namespace vorbix::test
