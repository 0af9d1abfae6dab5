#include "analysis_data/nodal_conditions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis_data/equation_layout.h"
#include "analysis_data/local_frames.h"
#include "bc_fixture.h"
#include "core/fatal.h"

namespace vorbix::test {
namespace {

class NodalConditions : public BcRun {
 protected:
  // A 3-D continuum layout (dispx..z at 0..2, velx..z at 3..5) and nodes 1 and 2 with records.
  void continuum() {
    layoutOf(3, kFamilyHexa8, {kKwContinuumField});
    node(1, 1, 0, 0);
    node(2, 0, 2, 0);
    nodeRecords(1);
    nodeRecords(2);
    stepTime(0.0, 0.5);
    ASSERT_EQ(start(kStartDisplacement), 0);
    ASSERT_EQ(start(kStartVelocity), 3);
  }
  static Ints flags(int32_t n) { return intRecord(kDb253, n); }
  static Reals rhs(int32_t n) { return realRecord(kDb260, n); }
  static Reals lhs(int32_t n) { return realRecord(kDb259, n); }
  // A linear ramp from 0 at time 0 to 1 at time 1: f1 = 0.5 and f0 = 0 for the step 0..0.5.
  static void ramp(cboundary_condition& set) { set.time->time_values = {0.0, 0.0, 1.0, 1.0}; }
};

TEST_F(NodalConditions, PrescribedDisplacementFollowsItsTimeFactorAndFixesTheVelocity) {
  continuum();
  ramp(addSet(kKwBcNodefixed, {3, 1}, {kKwDispx}, {0.2}));
  equationDofMap().renumberFlag = 0;
  applyNodalBoundaryConditions(kIterationPass);
  const Reals v = values(1, 1);
  EXPECT_NEAR(v[0], 0.1, 1e-15) << "0.2 times f1 = 0.5";
  EXPECT_NEAR(v[3], 0.2, 1e-15) << "(0.1 - 0) / 0.5";
  EXPECT_EQ(flags(1)[0], 1);
  EXPECT_EQ(flags(1)[3], 1);
  EXPECT_EQ(flags(1)[4], 0);
  EXPECT_EQ(equationDofMap().renumberFlag, 1) << "the velocity flag changed";
  EXPECT_EQ(values(1, 0)[0], 0.0) << "start values untouched";
  equationDofMap().renumberFlag = 0;
  applyNodalBoundaryConditions(kIterationPass);
  EXPECT_EQ(equationDofMap().renumberFlag, 0) << "nothing changed";
  EXPECT_EQ(values(2, 1), Reals(values(2, 1).size(), 0.0)) << "other nodes untouched";
}

TEST_F(NodalConditions, TypeZeroSetsGiveStartValuesInTheInitialPassOnly) {
  continuum();
  cboundary_condition& once = addSet(kKwBcNodefixed, {3, 2}, {kKwDispy}, {0.2}, 0);
  once.time->time_values = {0.0, 3.0};
  ramp(addSet(kKwBcNodefixed, {3, 1}, {kKwDispx}, {0.2}));
  applyNodalBoundaryConditions(kInitialPass);
  EXPECT_NEAR(values(2, 0)[1], 0.6, 1e-15) << "0.2 times the constant 3";
  EXPECT_EQ(flags(2), Ints(flags(2).size(), 0)) << "no flag in the initial pass";
  EXPECT_EQ(values(1, 0)[0], 0.0) << "a ramped set waits for the iterations";
  applyNodalBoundaryConditions(kIterationPass);
  EXPECT_EQ(values(2, 1)[1], 0.0) << "the iterations never see a type-0 set";
  EXPECT_NEAR(values(1, 1)[0], 0.1, 1e-15);
}

TEST_F(NodalConditions, NodalLoadsActAtTheVelocityUnknowns) {
  continuum();
  ramp(addSet(kKwBcNodeapplied, {3, 1, 3, 2}, {kKwDispx, kKwDispz}, {10.0, -4.0}));
  applyNodalBoundaryConditions(kIterationPass);
  for (int32_t n : {1, 2}) {
    EXPECT_NEAR(rhs(n)[3], 5.0, 1e-12);
    EXPECT_NEAR(rhs(n)[5], -2.0, 1e-12);
    EXPECT_EQ(rhs(n)[0], 0.0);
  }
  EXPECT_EQ(flags(1), Ints(flags(1).size(), 0)) << "loads fix nothing";
}

TEST_F(NodalConditions, AnInactiveSetReleasesItsUnknownsAndLoadsNothing) {
  continuum();
  cboundary_condition& fixed = addSet(kKwBcNodefixed, {3, 1}, {kKwDispx}, {0.2});
  ramp(fixed);
  cboundary_condition& load = addSet(kKwBcNodeapplied, {3, 1}, {kKwDispy}, {7.0});
  ramp(load);
  applyNodalBoundaryConditions(kIterationPass);
  ASSERT_EQ(flags(1)[0], 1);
  for (cboundary_condition* set : {&fixed, &load}) {
    auto off = std::make_unique<ctime_function>();
    off->type = 1;
    off->time_values = {0.0, 0.0, 1.0, 0.0};
    set->activetime.reset(std::move(off));
  }
  mdbZeroRealDatabase(kDb260, 0);
  values(1, 1);
  applyNodalBoundaryConditions(kIterationPass);
  EXPECT_EQ(flags(1)[0], 0);
  EXPECT_EQ(flags(1)[3], 0);
  EXPECT_NEAR(values(1, 1)[0], 0.1, 1e-15) << "values are not written while inactive";
  EXPECT_EQ(rhs(1)[4], 0.0);
}

TEST_F(NodalConditions, NodalMatricesFollowTheirTable) {
  continuum();
  double* current = mdbRealRecord(kDb254, 1, 1);
  current[0] = 0.01;  // dispx
  current[3] = 0.3;   // velx
  double* old = mdbRealRecord(kDb254, 1, 0);
  old[3] = 0.1;
  ramp(addSet(kKwBcNodestiffness, {3, 1}, {kKwDispx}, {100.0}));
  ramp(addSet(kKwBcNodemass, {3, 1}, {kKwDispx}, {2.0}));
  ramp(addSet(kKwBcNodedamping, {3, 1}, {kKwDispx}, {3.0}));
  applyNodalBoundaryConditions(kIterationPass);
  // k = value x f1 (0.5), increment 0.5, gc 1.
  const double stiffness = 50.0 * 0.5;
  const double mass = 1.0 / 0.5;
  const double damping = 1.5;
  EXPECT_NEAR(lhs(1)[3], stiffness + mass + damping, 1e-12);
  EXPECT_NEAR(rhs(1)[3], -50.0 * 0.01 - 1.0 * (0.3 - 0.1) / 0.5 - 1.5 * 0.3, 1e-12);
  EXPECT_NEAR(realRecord(kDb214, 1)[0], 1.0 * 0.5, 1e-12);
}

TEST_F(NodalConditions, RigidRotationTurnsByRadiansOrDegrees) {
  struct Case {
    const char* what;
    Reals values;
  };
  const Case cases[] = {
      {"seven values: radians", {0, 0, 0, 0, 0, 1, M_PI / 2}},
      {"eight values: degrees", {0, 0, 0, 0, 0, 1, 90.0, 0.0}},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    continuum();
    ramp(addSet(kKwBcRigidRotation, {3, 1}, {kKwDispx}, c.values));
    applyNodalBoundaryConditions(kIterationPass);
    // Node 1 at (1, 0, 0) turns by (f1 - f0) x 90 degrees = 45 degrees about z.
    const double h = std::sqrt(0.5);
    const Reals v = values(1, 1);
    EXPECT_NEAR(v[0], h - 1.0, 1e-12) << c.what;
    EXPECT_NEAR(v[1], h, 1e-12) << c.what;
    EXPECT_NEAR(v[3], (h - 1.0) / 0.5, 1e-12) << c.what;
    EXPECT_NEAR(v[4], h / 0.5, 1e-12) << c.what;
    EXPECT_EQ(flags(1)[3], 1) << c.what;
  }
}

TEST_F(NodalConditions, UserVariableWeightsScaleTheirNodeItems) {
  continuum();
  cboundary_condition& set = addSet(kKwBcNodeapplied, {3, 1, 3, 2}, {kKwDispx, kKwUserVariable}, {10.0, 0.5, 2.0});
  ramp(set);
  applyNodalBoundaryConditions(kIterationPass);
  EXPECT_NEAR(rhs(1)[3], 10.0 * 0.5 * 0.5, 1e-12);
  EXPECT_NEAR(rhs(2)[3], 10.0 * 0.5 * 2.0, 1e-12);
  // Fewer weights than items: the rest count as 1, with one warning.
  mdbZeroRealDatabase(kDb260, 0);
  set.type_values = {10.0, 0.5};
  applyNodalBoundaryConditions(kIterationPass);
  EXPECT_NEAR(rhs(2)[3], 5.0, 1e-12);
  EXPECT_TRUE(logged("has fewer user_variable weights than node items"));
}

TEST_F(NodalConditions, AVariableOutsideTheLayoutEndsTheRun) {
  continuum();
  ramp(addSet(kKwBcNodefixed, {3, 1}, {kKwTemp}, {1.0}));
  EXPECT_THROW(applyNodalBoundaryConditions(kIterationPass), ProcessError);
  EXPECT_TRUE(logged("The specified bc_type_variable is not a equation variable --> temp\n"));
  EXPECT_TRUE(logged("bc_node_fixed"));
}

TEST_F(NodalConditions, GeometryItemsNamingMissingEntitiesEndTheRun) {
  struct Case {
    const char* what;
    Ints geometry;
    const char* message;
  };
  const Case cases[] = {
      {"element", {0, 9}, "names element 9, which is not in the mesh"},
      {"face", {1, 1, 6}, "names face 6, which is not in the mesh"},
      {"node", {3, 77}, "names node 77, which is not in the mesh"},
      {"edge node", {2, 1, 1, 40, -1}, "names element node 40, which is not in the mesh"},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    continuum();
    element(1, kDbHexa8, {1, 2, 1, 2, 1, 2, 1, 2});
    ramp(addSet(kKwBcNodefixed, c.geometry, {kKwDispx}, {1.0}));
    EXPECT_THROW(applyNodalBoundaryConditions(kInitialPass), ProcessError) << c.what;
    EXPECT_TRUE(logged(c.message)) << c.what << ": " << window_.text();
    EXPECT_TRUE(logged("boundary_condition 0 ")) << c.what;
  }
}

TEST_F(NodalConditions, FrequencyDomainPhasesOfTwoSets) {
  continuum();
  node(3, 0, 0, 1);
  for (int32_t n : {1, 2, 3}) {
    const double zero = 0.0;
    mdbWriteRealRecord(kDb261, n, &zero, 1);
  }
  addSet(kKwBcNodeapplied, {3, 1}, {kKwDispx}, {1.0}).phase_angle = 30.0;
  addSet(kKwBcNodeapplied, {3, 2}, {kKwDispx}, {1.0}).phase_angle = 60.0;
  analysisLayout().stageAnalysisType = -kKwFrequencydomain;
  applyFrequencyDomainBoundaryConditions();
  EXPECT_EQ(realRecord(kDb261, 1)[0], 30.0);
  EXPECT_EQ(realRecord(kDb261, 2)[0], 60.0);
  EXPECT_EQ(realRecord(kDb261, 3)[0], 0.0);
}

TEST_F(NodalConditions, LoadsInALocalFrameReachTheNodeInGlobalAxes) {
  continuum();
  cboundary_condition& set = addSet(kKwBcNodeapplied, {3, 1}, {kKwDispx}, {4.0});
  ramp(set);
  set.use_local_coordinate = 1;
  auto local = std::make_unique<cnodal_local_coordinates>();
  local->type = 1;
  local->ax = 0, local->ay = 1, local->az = 0;
  local->bx = -1, local->by = 0, local->bz = 0;
  set.nodal_local_coordinates.reset(std::move(local));
  setupLocalNodalFrames(0);
  applyNodalBoundaryConditions(kIterationPass);
  // Local x is global y.
  EXPECT_NEAR(rhs(1)[3], 0.0, 1e-12);
  EXPECT_NEAR(rhs(1)[4], 2.0, 1e-12);
}

TEST_F(NodalConditions, PrescribedValuesInALocalFrameAreSetInItsAxes) {
  continuum();
  cboundary_condition& set = addSet(kKwBcNodefixed, {3, 1}, {kKwDispx}, {0.2});
  ramp(set);
  set.use_local_coordinate = 1;
  auto local = std::make_unique<cnodal_local_coordinates>();
  local->type = 1;
  local->ax = 0, local->ay = 1, local->az = 0;
  local->bx = -1, local->by = 0, local->bz = 0;
  set.nodal_local_coordinates.reset(std::move(local));
  setupLocalNodalFrames(0);
  applyNodalBoundaryConditions(kIterationPass);
  // Local x is global y: the node moves 0.1 along y at the rate 0.2.
  const Reals v = values(1, 1);
  EXPECT_NEAR(v[0], 0.0, 1e-15);
  EXPECT_NEAR(v[1], 0.1, 1e-15);
  EXPECT_NEAR(v[4], 0.2, 1e-15);
  EXPECT_EQ(flags(1)[0], 1) << "the local x unknown";
  EXPECT_EQ(flags(1)[3], 1);
  EXPECT_EQ(realRecord(kDb278, 1)[9], 0.0) << "version 0 keeps the start";
  int32_t length = 0;
  const double* frame = mdbRealRecordWithLength(kDb278, 1, &length, 1);
  ASSERT_NE(frame, nullptr);
  EXPECT_NEAR(frame[9], 0.2, 1e-15) << "the local velocity";
  EXPECT_EQ(intRecord(kDb277, 1)[2], 1);
}

}  // namespace
}  // namespace vorbix::test
