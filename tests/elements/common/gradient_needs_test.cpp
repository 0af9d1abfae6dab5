// The pass descriptor of the interpolated values and gradients the kernels read (GradientNeeds).
// That the pass leaves every number as it was is shown by the element pass digest of the bench
// and the result files of the runs; here, which values each layout and switch asks for.

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "analysis_data/analysis_context.h"
#include "analysis_data/analysis_layout.h"
#include "elements/common/element_context.h"
#include "elements/pass/element_procedure.h"

namespace vorbix {
namespace {

// A layout of groups (code, values, solved), one value per variable.
ElementPassLayout layoutOf(const std::vector<std::pair<KeywordCode, int32_t>>& groups, KeywordCode solved) {
  ElementPassLayout L;
  L.dimension = 3;
  for (int32_t& start : L.groupStartByCode) start = -1;
  int32_t v = 0;
  for (const auto& [code, count] : groups) {
    L.groupStartByCode[code - kFirstFeatureSwitch] = v;
    for (int32_t k = 0; k < count; ++k, ++v) {
      L.valueGroup[v] = -code;
      L.valueEquation[v] = code == solved ? k : -kKwOff;
    }
  }
  L.variablesPerNode = L.valuesPerNode = v;
  return L;
}

uint64_t bits(int32_t from, int32_t to) {  // values from .. to - 1
  uint64_t b = 0;
  for (int32_t v = from; v < to; ++v) b |= uint64_t{1} << v;
  return b;
}

class GradientNeedsTest : public ::testing::Test {
 protected:
  void SetUp() override { resetAnalysisLayout(); }
  void TearDown() override { resetAnalysisLayout(); }
  // Displacement 0-2, velocity 3-5 (solved), stress 6-12, total strain 13-18.
  ElementPassLayout continuum = layoutOf({{kGroupDisplacement, 3}, {kGroupVelocity, 3}, {kGroupStress, 7},
                                          {kGroupTotalStrain, 6}},
                                         kGroupVelocity);
};

TEST_F(GradientNeedsTest, PlainContinuumFormsDisplacementAndVelocityGradientsOnly) {
  const GradientNeeds needs = gradientNeeds(continuum);
  EXPECT_EQ(needs.every, bits(0, 19));
  EXPECT_EQ(needs.nodal, bits(0, 6));  // stress and strain come from the state record
  EXPECT_EQ(needs.old, bits(0, 3));
  EXPECT_EQ(needs.flowOld, bits(3, 6));
  EXPECT_EQ(needs.current, bits(0, 6));
  EXPECT_EQ(needs.reference, 0u);
}

TEST_F(GradientNeedsTest, SwitchesThatReadMoreTakeEveryGradient) {
  analysisLayout().extendedValuesSwitch = 1;  // the nodal recovery reads every reference gradient
  GradientNeeds needs = gradientNeeds(continuum);
  EXPECT_EQ(needs.reference, needs.every);
  EXPECT_EQ(needs.old, bits(0, 3));
  resetAnalysisLayout();
  analysisLayout().strainEnrichedFlag = 1;
  needs = gradientNeeds(continuum);
  for (const uint64_t set : {needs.old, needs.flowOld, needs.current, needs.reference}) EXPECT_EQ(set, needs.every);
}

TEST_F(GradientNeedsTest, FieldGroupsAskForTheirGradients) {
  // Temperature 0 (solved), heat flux 1-3, voltage 4, pressure 5, vorticity 6-8.
  const ElementPassLayout L = layoutOf({{kGroupTemperature, 1}, {kGroupHeatFlux, 3}, {kGroupVoltage, 1},
                                        {kGroupPressure, 1}, {kGroupVorticity, 3}},
                                       kGroupTemperature);
  const GradientNeeds needs = gradientNeeds(L);
  EXPECT_EQ(needs.nodal, bits(0, 1));
  for (const int32_t v : {0, 4, 5, 6, 7, 8}) EXPECT_NE(needs.current & (uint64_t{1} << v), 0u) << v;
  for (const int32_t v : {0, 5, 6, 7, 8}) EXPECT_NE(needs.flowOld & (uint64_t{1} << v), 0u) << v;
  EXPECT_EQ(needs.old, 0u);
}

}  // namespace
}  // namespace vorbix
