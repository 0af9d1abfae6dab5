// The adaptive setting, the refinement plan from the error indicator, the refined job's name
// and the stage records made from the model's sys_opt_adaptive.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis_data/adaptive_refinement.h"
#include "analysis_data/refinement_edges.h"
#include "checks_fixture.h"
#include "core/fatal.h"

namespace vorbix::test {
namespace {

using Doubles = std::vector<double>;

TEST(AdaptiveSetting, ItemsAndDefaults) {
  const double h = kKwHAdaptive, p = kKwPAdaptive, automatic = kKwAutomatic, uniform = kKwUniform;
  const double target = kKwTarget, optimize = kKwOptimize, maximum = kKwMaximum;
  {
    const AdaptiveSetting s = parseAdaptiveSetting(Doubles{h, uniform, 3, target, 0.01, optimize});
    EXPECT_TRUE(s.hOn && s.hUniform && !s.hAutomatic && !s.pOn && s.optimize);
    EXPECT_EQ(s.hCount, 3);
    EXPECT_DOUBLE_EQ(s.target, 0.01);
  }
  {
    // Negated codes count as well; h without uniform is automatic; optimize is never a count.
    const AdaptiveSetting s = parseAdaptiveSetting(Doubles{-h, optimize, -p, uniform});
    EXPECT_TRUE(s.hOn && s.hAutomatic && s.optimize && s.pOn && s.pUniform);
    EXPECT_EQ(s.hCount, 0);
    EXPECT_EQ(s.pCount, 2);  // uniform p without a count
    EXPECT_DOUBLE_EQ(s.target, 0.05);
  }
  {
    // A p count above 3 becomes 3; maximum is read as a keyword of its own (and skipped).
    const AdaptiveSetting s = parseAdaptiveSetting(Doubles{p, automatic, 7, h, maximum, 4});
    EXPECT_TRUE(s.pAutomatic && s.hOn);
    EXPECT_EQ(s.pCount, 3);
    EXPECT_EQ(s.hCount, 0);
  }
  {
    // A negative target is not taken.
    const AdaptiveSetting s = parseAdaptiveSetting(Doubles{target, -2.0});
    EXPECT_DOUBLE_EQ(s.target, 0.05);
  }
}

TEST(AdaptiveSetting, RefinedJobNames) {
  struct Case {
    const wchar_t* base;
    bool h, p;
    int32_t number;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {L"/w/beam_h1", true, false, 2, L"/w/beam_h2"},
      // Only a refinement's own suffix is cut: the rest of the name stays whole, so that job
      // my_model never writes the files of a job my_p1.
      {L"/w/my_model", false, true, 1, L"/w/my_model_p1"},
      {L"/w/my_beam", true, false, 1, L"/w/my_beam_h1"},
      {L"/w/my_beam_h1", true, false, 1, L"/w/my_beam_h2"},
      {L"/w/beam_hp2", true, false, 3, L"/w/beam_h3"},
      {L"/w/run_h", true, false, 1, L"/w/run_h_h1"},
      {L"/w/run_hx2", true, false, 1, L"/w/run_hx2_h1"},
      {L"plate", true, true, 3, L"plate_hp3"},
      {L"/a_b/plate", true, false, 1, L"/a_b/plate_h1"},
      // A refined job run again: the next number, never its own name.
      {L"/w/beam_h1", true, false, 1, L"/w/beam_h2"},
      {L"/w/beam_h7", false, true, 1, L"/w/beam_p1"},
  };
  for (const Case& c : cases) EXPECT_EQ(refinedJobName(c.base, c.h, c.p, c.number), c.expected) << c.base;
}

class RefinementEstimateRun : public CheckRun {
 protected:
  void TearDown() override {
    freeEdgeChains();
    CheckRun::TearDown();
  }
  // Every node's error indicator (position 0 of its values).
  static void indicator(int32_t node, double value) {
    int32_t one = 1;
    mdbAccessRecord(kDbNodeValues, node, nullptr, &value, &one, 0, kAccessWrite);
  }
};

TEST_F(RefinementEstimateRun, Quad9AtRatioFortyIsDividedFiveTimesAlongItsChains) {
  useDimension(2);
  Ints nodes;
  for (int32_t k = 0; k < 9; ++k) {
    node(k + 1, k % 3, k / 3);
    indicator(k + 1, 40 * 0.05);
    nodes.push_back(k + 1);
  }
  element(1, kDbQuad9, nodes);
  AdaptiveSetting s;
  s.hOn = s.hAutomatic = true;
  RefinementEstimate e;
  EXPECT_EQ(estimateRefinementAt(0, 1, 9, 0, s, e), 1);
  EXPECT_TRUE(e.varying);
  EXPECT_EQ(e.hDivision, 5);
  EXPECT_EQ(e.pOrder, 3);
  EXPECT_TRUE(logged("Maximum element error detected=2, target error=0.05\nEstimated refinement is varying "
                     "h_division=5 p_order=2\n"));
  // The element's edges carry the division.
  ASSERT_NE(findEdge(1, 3), nullptr);
  EXPECT_EQ(findEdge(1, 3)->level, 5);
}

TEST_F(RefinementEstimateRun, SmallRatiosPlanNothing) {
  useDimension(2);
  for (int32_t k = 0; k < 4; ++k) {
    node(k + 1, k % 2, k / 2);
    indicator(k + 1, 1.4 * 0.05);
  }
  element(1, kDbQuad4, {1, 2, 3, 4});
  AdaptiveSetting s;
  s.hOn = s.hAutomatic = true;
  RefinementEstimate e;
  EXPECT_EQ(estimateRefinementAt(0, 1, 4, 0, s, e), 0);
  EXPECT_EQ(e.hDivision, 1);
  // At or below the target.
  s.target = 0.1;
  EXPECT_EQ(estimateRefinementAt(0, 1, 4, 0, s, e), 0);
  EXPECT_TRUE(logged("Maximum element error detected=0.07, refinement target error=0.1.\nNo further refinement is "
                     "necessary!\n"));
  // A uniform setting with a count plans that division from the ratio.
  s = AdaptiveSetting{};
  s.hOn = s.hUniform = true;
  s.hCount = 2;
  s.target = 0.01;
  EXPECT_EQ(estimateRefinementAt(0, 1, 4, 0, s, e), 1);
  EXPECT_FALSE(e.varying);
  EXPECT_EQ(e.hDivision, 2);
  // The last refinement makes no estimate.
  EXPECT_EQ(estimateRefinementAt(0, 1, 4, -1, s, e), 0);
  EXPECT_EQ(e.hDivision, 1);
}

TEST_F(RefinementEstimateRun, LinearSimplexWithAutomaticPGetsOrderThree) {
  useDimension(2);
  node(1, 0, 0);
  node(2, 1, 0);
  node(3, 0, 1);
  for (int32_t n = 1; n <= 3; ++n) indicator(n, 1.0);
  element(1, kDbTri3, {1, 2, 3});
  analysisLayout().familyCount[kFamilyTri3] = 1;
  AdaptiveSetting s;
  s.pOn = s.pAutomatic = true;
  RefinementEstimate e;
  EXPECT_EQ(estimateRefinementAt(0, 1, 3, 0, s, e), 1);
  EXPECT_EQ(e.pOrder, 3);
  analysisLayout().familyCount[kFamilyTri3] = 0;
}

TEST_F(RefinementEstimateRun, ABeam3StopsTheRefinement) {
  useDimension(3);
  node(1, 0, 0, 0);
  node(2, 1, 0, 0);
  node(3, 2, 0, 0);
  element(1, kDbBeam3, {1, 2, 3});
  AdaptiveSetting s;
  s.hOn = s.hAutomatic = true;
  RefinementEstimate e;
  EXPECT_ANY_THROW(estimateRefinementAt(0, 1, 3, 0, s, e));
  EXPECT_TRUE(logged("Element type is not supported in adaptive meshing -> beam3"));
}

TEST_F(RefinementEstimateRun, StageRecordsFromTheModelSetting) {
  useDimension(2);
  auto o = std::make_unique<csys_opt_adaptive>();
  o->h_adaptive = 1;
  o->h_method = 1;
  o->h_division = 2;
  o->p_adaptive = 1;
  o->p_method = 0;
  o->p_order = 2;
  o->target_errornorm = 0.02;
  o->maxrefinement = 3;
  o->restartanalysis_after_refinement = 1;
  o->optimize_mesh_after_refinement = 1;
  model_.system->sys_opt_adaptive.reset(std::move(o));
  writeAdaptiveStageRecords(*model_.system, 0);
  const std::span<const double> setting = mdbRealView(kDbOptAdaptive, 0, 0);
  const Doubles expected{double(kKwHAdaptive), double(kKwUniform), 2, double(kKwPAdaptive), double(kKwAutomatic), 2,
                         double(kKwTarget), 0.02, double(kKwOptimize)};
  EXPECT_EQ(Doubles(setting.begin(), setting.end()), expected);
  const std::span<const int32_t> timestep = mdbIntView(kDbOptAdaptiveTimestep, 0, 0);
  EXPECT_EQ(Ints(timestep.begin(), timestep.end()), (Ints{kKwMaximum, 3, kKwRestart}));
  const AdaptiveSetting parsed = parseAdaptiveSetting(setting);
  EXPECT_TRUE(parsed.hUniform && parsed.pAutomatic && parsed.optimize);
  EXPECT_EQ(parsed.hCount, 2);
  EXPECT_EQ(parsed.pCount, 2);
}

}  // namespace
}  // namespace vorbix::test
