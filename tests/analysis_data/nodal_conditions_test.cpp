/*
 * Tests how nodal boundary-condition sets are applied to the node records: prescribed values,
 * loads, nodal stiffness, mass and damping, rigid rotation, user-variable weights, local frames
 * and frequency-domain phases, plus the checks that end a run on unsound sets. Each test builds a
 * 3-D continuum layout through continuum(), adds sets with addSet, usually with the ramp time
 * function, and calls applyNodalBoundaryConditions in the initial or the iteration pass. It then
 * reads node records back: values in version 0 (the start) and version 1 (the current step), fixed
 * flags, residual and diagonal. Tests that loop over cases call TearDown and SetUp between cases
 * so each case starts from an empty store.
 */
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

// Fixture that adds the continuum set-up and short readers for the node records that the tests
// check.
class NodalConditions : public BcRun {
 protected:
  // A 3-D continuum layout (dispx..z at 0..2, velx..z at 3..5) and nodes 1 and 2 with records.
  void continuum() {
    layoutOf(3, kFamilyHexa8, {kKwContinuumField});
    node(1, 1, 0, 0);
    node(2, 0, 2, 0);
    nodeRecords(1);
    nodeRecords(2);
    // The step runs from time 0 to 0.5, so the increment 0.5 is the divisor in every velocity and
    // mass figure below.
    stepTime(0.0, 0.5);
    // The tests index records by these positions, so a moved group stops the test here instead of
    // giving misleading failures later.
    ASSERT_EQ(start(kStartDisplacement), 0);
    ASSERT_EQ(start(kStartVelocity), 3);
  }
  // One int per node value; 1 marks a prescribed unknown, and 0 marks a free one.
  static Ints flags(int32_t n) { return intRecord(kDbNodeFixedFlags, n); }
  // Residual (right-hand side) and diagonal (left-hand side) records of node n, as the pass adds
  // to them.
  static Reals rhs(int32_t n) { return realRecord(kDbNodeResidual, n); }
  static Reals lhs(int32_t n) { return realRecord(kDbNodeDiagonal, n); }
  // A linear ramp from 0 at time 0 to 1 at time 1: f1 = 0.5 and f0 = 0 for the step 0..0.5.
  static void ramp(cboundary_condition& set) { set.time->time_values = {0.0, 0.0, 1.0, 1.0}; }
};

TEST_F(NodalConditions, PrescribedDisplacementFollowsItsTimeFactorAndFixesTheVelocity) {
  continuum();
  ramp(addSet(kKwBcNodefixed, {3, 1}, {kKwDispx}, {0.2}));
  // Cleared so that the check below shows whether this pass changed any fixed flag.
  equationDofMap().renumberFlag = 0;
  applyNodalBoundaryConditions(kIterationPass);
  const Reals v = values(1, 1);
  EXPECT_NEAR(v[0], 0.1, 1e-15) << "0.2 times f1 = 0.5";
  EXPECT_NEAR(v[3], 0.2, 1e-15) << "(0.1 - 0) / 0.5";
  EXPECT_EQ(flags(1)[0], 1);
  EXPECT_EQ(flags(1)[3], 1);
  // Only the velocity that matches the prescribed displacement (velx) is fixed; vely stays free.
  EXPECT_EQ(flags(1)[4], 0);
  EXPECT_EQ(equationDofMap().renumberFlag, 1) << "the velocity flag changed";
  EXPECT_EQ(values(1, 0)[0], 0.0) << "start values untouched";
  // A second identical pass sets the same flags again, so renumberFlag stays 0: it records a
  // change, not the act of fixing.
  equationDofMap().renumberFlag = 0;
  applyNodalBoundaryConditions(kIterationPass);
  EXPECT_EQ(equationDofMap().renumberFlag, 0) << "nothing changed";
  EXPECT_EQ(values(2, 1), Reals(values(2, 1).size(), 0.0)) << "other nodes untouched";
}

TEST_F(NodalConditions, TypeZeroSetsGiveStartValuesInTheInitialPassOnly) {
  continuum();
  // The trailing 0 makes the time function type 0, a constant; the expected 0.6 = 0.2 x 3 shows
  // the constant used is 3.
  cboundary_condition& once = addSet(kKwBcNodefixed, {3, 2}, {kKwDispy}, {0.2}, 0);
  once.time->time_values = {0.0, 3.0};
  ramp(addSet(kKwBcNodefixed, {3, 1}, {kKwDispx}, {0.2}));
  // The initial pass writes start values (version 0) and sets no fixed flags.
  applyNodalBoundaryConditions(kInitialPass);
  EXPECT_NEAR(values(2, 0)[1], 0.6, 1e-15) << "0.2 times the constant 3";
  EXPECT_EQ(flags(2), Ints(flags(2).size(), 0)) << "no flag in the initial pass";
  // The ramped set has a non-constant time function, so the initial pass leaves it for the
  // iterations.
  EXPECT_EQ(values(1, 0)[0], 0.0) << "a ramped set waits for the iterations";
  applyNodalBoundaryConditions(kIterationPass);
  EXPECT_EQ(values(2, 1)[1], 0.0) << "the iterations never see a type-0 set";
  EXPECT_NEAR(values(1, 1)[0], 0.1, 1e-15);
}

TEST_F(NodalConditions, NodalLoadsActAtTheVelocityUnknowns) {
  continuum();
  // Two node items and two variables: each value reaches every node, scaled by f1 = 0.5, so 10
  // gives 5 and -4 gives -2.
  ramp(addSet(kKwBcNodeapplied, {3, 1, 3, 2}, {kKwDispx, kKwDispz}, {10.0, -4.0}));
  applyNodalBoundaryConditions(kIterationPass);
  for (int32_t n : {1, 2}) {
    // The loads land at the velocity positions (3 and 5), not at the displacement positions (0 and
    // 2).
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
  // Guards the premise: the first pass fixed dispx, so the release below is a real change.
  ASSERT_EQ(flags(1)[0], 1);
  // An activation table that is 0 at times 0 and 1 switches both sets off for the whole step.
  for (cboundary_condition* set : {&fixed, &load}) {
    auto off = std::make_unique<ctime_function>();
    off->type = 1;
    off->time_values = {0.0, 0.0, 1.0, 0.0};
    set->activetime.reset(std::move(off));
  }
  // The residual is zeroed so that any load from the second pass would show by itself.
  mdbZeroRealDatabase(kDbNodeResidual, 0);
  values(1, 1);
  applyNodalBoundaryConditions(kIterationPass);
  // Both the displacement and its velocity are released once the set is off.
  EXPECT_EQ(flags(1)[0], 0);
  EXPECT_EQ(flags(1)[3], 0);
  // The 0.1 from the first pass stays: an inactive set neither rewrites nor clears the value.
  EXPECT_NEAR(values(1, 1)[0], 0.1, 1e-15) << "values are not written while inactive";
  EXPECT_EQ(rhs(1)[4], 0.0);
}

TEST_F(NodalConditions, NodalMatricesFollowTheirTable) {
  continuum();
  // Version 1 holds the current values and version 0 the start, so the mass term sees the velocity
  // change 0.3 - 0.1 = 0.2.
  double* current = mdbRealRecord(kDbNodeValues, 1, 1);
  current[0] = 0.01;  // dispx
  current[3] = 0.3;   // velx
  double* old = mdbRealRecord(kDbNodeValues, 1, 0);
  old[3] = 0.1;
  ramp(addSet(kKwBcNodestiffness, {3, 1}, {kKwDispx}, {100.0}));
  ramp(addSet(kKwBcNodemass, {3, 1}, {kKwDispx}, {2.0}));
  ramp(addSet(kKwBcNodedamping, {3, 1}, {kKwDispx}, {3.0}));
  applyNodalBoundaryConditions(kIterationPass);
  // k = value x f1 (0.5), increment 0.5, gc 1.
  const double stiffness = 50.0 * 0.5;
  const double mass = 1.0 / 0.5;
  const double damping = 1.5;
  // 25 + 2 + 1.5 = 28.5: stiffness 100 x 0.5 x 0.5, mass 2 x 0.5 / 0.5 and damping 3 x 0.5, all on
  // the velx diagonal.
  EXPECT_NEAR(lhs(1)[3], stiffness + mass + damping, 1e-12);
  // -0.5 - 0.4 - 0.45 = -1.35: each term is its factor times the current displacement, the
  // velocity change over the step or the current velocity.
  EXPECT_NEAR(rhs(1)[3], -50.0 * 0.01 - 1.0 * (0.3 - 0.1) / 0.5 - 1.5 * 0.3, 1e-12);
  // The scaled mass 2 x 0.5 = 1 is also stored, at index 0, as the node's lumped inertia.
  EXPECT_NEAR(realRecord(kDbNodeLumpedInertia, 1)[0], 1.0 * 0.5, 1e-12);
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
    // Resets the store so the second case does not see the first case's set or values.
    TearDown();
    SetUp();
    continuum();
    // Both value lists must give the same turn: pi/2 as seven values, or 90 followed by an eighth
    // value of 0.0.
    ramp(addSet(kKwBcRigidRotation, {3, 1}, {kKwDispx}, c.values));
    applyNodalBoundaryConditions(kIterationPass);
    // Node 1 at (1, 0, 0) turns by (f1 - f0) x 90 degrees = 45 degrees about z.
    const double h = std::sqrt(0.5);
    const Reals v = values(1, 1);
    // (cos 45 - 1, sin 45) = (h - 1, h) is the displacement of (1, 0, 0) after the 45-degree turn.
    EXPECT_NEAR(v[0], h - 1.0, 1e-12) << c.what;
    EXPECT_NEAR(v[1], h, 1e-12) << c.what;
    // The velocities are the displacements over the increment 0.5.
    EXPECT_NEAR(v[3], (h - 1.0) / 0.5, 1e-12) << c.what;
    EXPECT_NEAR(v[4], h / 0.5, 1e-12) << c.what;
    EXPECT_EQ(flags(1)[3], 1) << c.what;
  }
}

TEST_F(NodalConditions, UserVariableWeightsScaleTheirNodeItems) {
  continuum();
  // 10 is the dispx value; 0.5 and 2.0 are the weights of node items 1 and 2, taken in item order.
  cboundary_condition& set = addSet(kKwBcNodeapplied, {3, 1, 3, 2}, {kKwDispx, kKwUserVariable}, {10.0, 0.5, 2.0});
  ramp(set);
  applyNodalBoundaryConditions(kIterationPass);
  // 10 x f1 0.5 x weight 0.5 = 2.5 for node 1, and 10 x 0.5 x 2 = 10 for node 2.
  EXPECT_NEAR(rhs(1)[3], 10.0 * 0.5 * 0.5, 1e-12);
  EXPECT_NEAR(rhs(2)[3], 10.0 * 0.5 * 2.0, 1e-12);
  // Fewer weights than items: the rest count as 1, with one warning.
  mdbZeroRealDatabase(kDbNodeResidual, 0);
  // Only node 1's weight remains, so node 2 counts as 1: 10 x 0.5 x 1 = 5.
  set.type_values = {10.0, 0.5};
  applyNodalBoundaryConditions(kIterationPass);
  EXPECT_NEAR(rhs(2)[3], 5.0, 1e-12);
  EXPECT_TRUE(logged("has fewer user_variable weights than node items"));
}

TEST_F(NodalConditions, AVariableOutsideTheLayoutEndsTheRun) {
  continuum();
  // temp is not part of the continuum layout, so the set names an unknown the equations do not
  // have.
  ramp(addSet(kKwBcNodefixed, {3, 1}, {kKwTemp}, {1.0}));
  EXPECT_THROW(applyNodalBoundaryConditions(kIterationPass), ProcessError);
  // The log names both the variable and the set type (bc_node_fixed).
  EXPECT_TRUE(logged("The specified bc_type_variable is not a equation variable --> temp\n"));
  EXPECT_TRUE(logged("bc_node_fixed"));
}

// The groups of the geometry file that the item tests use: face 1 (nodes 1 and 2), face 5
// (nodes that the mesh does not hold), faces 6 and 7 (node 0 and a negative node), face 8
// (element faces only), body 2 (an element that the mesh does not hold).
void geometryGroups() {
  // Writes one int record: the group id is the index and the list is the record.
  const auto group = [](int32_t database, int32_t id, Ints values) {
    mdbWriteIntRecord(database, id, values.data(), static_cast<int32_t>(values.size()));
  };
  group(kDbFacenode, 1, {1, 2});
  group(kDbFacenode, 5, {999, 1000, 1001, 1002});
  group(kDbFacenode, 6, {1, 0});
  group(kDbFacenode, 7, {2, -34});
  group(kDbFaceelface, 8, {1, 0});
  group(kDbBodyelement, 2, {1, 8});
}

TEST_F(NodalConditions, GeometryItemsNamingMissingEntitiesEndTheRun) {
  struct Case {
    const char* what;
    Ints geometry;
    const char* message;
  };
  const Case cases[] = {
      {"element", {0, 9}, "names element 9, which is not in the mesh"},
      {"face", {1, 1, 6}, "names face 6 of element 1 by kind 1, a face it does not have: a hexa8 has the faces 0 to 5"},
      {"node", {3, 77}, "names node 77, which is not in the mesh"},
      {"node 0", {3, 1, 3, 0}, "geometry item at position 2 names node 0, which is not in the mesh"},
      {"edge node", {2, 1, 1, 40, -1}, "names element node 40, which is not in the mesh"},
      {"kind", {6, 1, 77, 1}, "geometry item at position 2 names an unknown geometry kind 77\n"},
      {"negative kind", {-1, 1}, "names an unknown geometry kind -1\n"},
      {"cut short", {3, 1, 6}, "geometry item at position 2 names a geometry item of kind 6 with too few words\n"},
      {"group", {6, 99}, "names face (facenode/faceelface) group 99, which is not in the geometry file or is empty\n"},
      {"group nodes", {6, 5}, "names face (facenode/faceelface) group 5, which lists node 999, which is not in the mesh\n"},
      {"node 0 in a group", {6, 6}, "group 6, which lists node 0, which is not in the mesh"},
      {"negative node in a group", {7, 7}, "group 7, which lists node -34, which is not in the mesh"},
      {"element faces only", {6, 8}, "group 8, which is not in the geometry file or is empty"},
      {"body", {4, 3}, "names body (bodyelement) group 3, which is not in the geometry file or is empty"},
      {"body elements", {4, 2}, "names body (bodyelement) group 2, which lists element 8, which is not in the mesh"},
      {"edge group", {8, 1}, "names edge (edgenode/edgeelside) group 1, which is not in the geometry file"},
      {"vertex", {10, 4}, "names vertex (vertexnode) group 4"},
      {"line", {11, 4}, "names line (linenode/lineelement) group 4"},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    continuum();
    // Hexa8 element 1 alternates nodes 1 and 2, so the mesh holds element 1 and nodes 1 and 2
    // only.
    element(1, kDbHexa8, {1, 2, 1, 2, 1, 2, 1, 2});
    geometryGroups();
    ramp(addSet(kKwBcNodefixed, c.geometry, {kKwDispx}, {1.0}));
    // Unsound items end the initial pass with ProcessError; each message states the position, the
    // kind and the missing entity.
    EXPECT_THROW(applyNodalBoundaryConditions(kInitialPass), ProcessError) << c.what;
    EXPECT_TRUE(logged(c.message)) << c.what << ": " << window_.text();
    // Every case's message starts with the set's identity, a set index of 0 and an empty name.
    EXPECT_TRUE(logged("Error! boundary_condition 0 () of the model file: geometry item at position ")) << c.what;
    // checkConditionSets finds the same fault on its own and returns 0 for it.
    EXPECT_EQ(checkConditionSets(), 0) << c.what;
  }
}

TEST_F(NodalConditions, SoundGroupsAndDisabledSetsPassTheCheck) {
  continuum();
  element(1, kDbHexa8, {1, 2, 1, 2, 1, 2, 1, 2});
  geometryGroups();
  // Items that mix the face group 1 (nodes 1 and 2) with node 2 pass the check and fix both nodes.
  ramp(addSet(kKwBcNodefixed, {6, 1, 3, 2, 13, 15, 0}, {kKwDispx}, {0.2}));
  // A face load may name a group of element faces only.
  ramp(addSet(kKwBcPressure, {7, 8}, {kKwDispx}, {1.0}));
  // A set the model check disabled (unknown type or variable) is passed over, as when applied.
  addSet(kKwBcNodefixed, {6, 99}, {kKwDispx}, {1.0}).disabled = 1;
  // 1 means every set passed, with the disabled set skipped despite its missing group 99.
  EXPECT_EQ(checkConditionSets(), 1) << window_.text();
  applyNodalBoundaryConditions(kIterationPass);
  EXPECT_NEAR(values(1, 1)[0], 0.1, 1e-15);
  EXPECT_NEAR(values(2, 1)[0], 0.1, 1e-15) << "the group's nodes and the node item";
  EXPECT_FALSE(logged("Error"));
}

TEST_F(NodalConditions, UnsoundValuesAndTimeFunctionsEndTheRun) {
  struct Case {
    const char* what;
    Reals values;
    int32_t timeType;
    Reals times;
    bool activation;
    const char* message;
  };
  const Case cases[] = {
      {"huge load", {1e308}, 1, {0, 0, 1, 1}, false, "type_values 0 is 1e+308; a value must be finite"},
      {"nan load", {1.0, NAN}, 1, {0, 0, 1, 1}, false, "type_values 1 is nan"},
      {"infinite load", {-INFINITY}, 1, {0, 0, 1, 1}, false, "type_values 0 is -inf"},
      {"odd table", {1.0}, 1, {0, 0, 1}, false, "its time function (type 1) has 3 values; a table holds (time, value) pairs"},
      {"constant of one value", {1.0}, 0, {2.5}, false, "its time function (type 0) has 1 values"},
      {"decreasing times", {1.0}, 2, {0, 0, 1, 1, 0.5, 2}, false,
       "its time function (type 2) has the time 0.5 after the time 1 (pair 2); the times must not decrease"},
      {"nan time", {1.0}, 1, {0, 0, NAN, 1}, false, "its time function (type 1) holds the value nan at position 2"},
      {"sine without period", {1.0}, 3, {1.0, 0.0}, false, "its time function (type 3) is a sine without a period"},
      {"activation", {1.0}, 1, {0, 0, 1, 1}, true, "its activetime function (type 1) holds the value inf at position 1"},
      {"unknown type", {1.0}, 99, {0, 0, 1, 1}, false, "its time function (type 99) is of no known type; the types"},
      {"table without values", {1.0}, 1, {}, false, "its time function (type 1) is a table without values"},
      {"no type, no values", {1.0}, kUnsetInt, {}, false, "its time function (type unset) is of no known type"},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    continuum();
    // Two variables give the NaN case a second value, so the message can name type_values 1.
    cboundary_condition& set = addSet(kKwBcNodeapplied, {3, 1}, {kKwDispx, kKwDispy}, c.values, c.timeType);
    set.time->time_values = c.times;
    if (c.activation) {
      auto active = std::make_unique<ctime_function>();
      active->type = 1;
      // An activation table that holds infinity must fail like the time table does.
      active->time_values = {0.0, INFINITY};
      set.activetime.reset(std::move(active));
    }
    // The initial pass runs the checks before applying anything, so each case throws there.
    EXPECT_THROW(applyNodalBoundaryConditions(kInitialPass), ProcessError) << c.what;
    EXPECT_TRUE(logged(std::string("Error! boundary_condition 0 () of the model file: ") + c.message))
        << c.what << ": " << window_.text();
  }
}

// A constant without values is 1, and an activation function without values is none: the set
// is always on.
TEST_F(NodalConditions, ConstantsAndActivationsWithoutValuesPassTheCheck) {
  continuum();
  cboundary_condition& set = addSet(kKwBcNodeapplied, {3, 1}, {kKwDispx}, {1.0}, 0);
  // A type-0 constant with no values counts as 1 and passes.
  set.time->time_values.clear();
  auto active = std::make_unique<ctime_function>();
  active->type = 1;
  // An activation function with no values means no activation limit.
  set.activetime.reset(std::move(active));
  EXPECT_EQ(checkConditionSets(), 1) << window_.text();
  EXPECT_FALSE(logged("Error"));
}

TEST_F(NodalConditions, FrequencyDomainPhasesOfTwoSets) {
  continuum();
  node(3, 0, 0, 1);
  for (int32_t n : {1, 2, 3}) {
    const double zero = 0.0;
    // Each node gets a one-value phase record that starts at 0.
    mdbWriteRealRecord(kDbNodePhaseAngle, n, &zero, 1);
  }
  addSet(kKwBcNodeapplied, {3, 1}, {kKwDispx}, {1.0}).phase_angle = 30.0;
  addSet(kKwBcNodeapplied, {3, 2}, {kKwDispx}, {1.0}).phase_angle = 60.0;
  // Sets the stage to the negated frequency-domain code that this pass runs under.
  analysisLayout().stageAnalysisType = -kKwFrequencydomain;
  applyFrequencyDomainBoundaryConditions();
  // Each set writes its phase angle to its own node; node 3 has no set and keeps 0.
  EXPECT_EQ(realRecord(kDbNodePhaseAngle, 1)[0], 30.0);
  EXPECT_EQ(realRecord(kDbNodePhaseAngle, 2)[0], 60.0);
  EXPECT_EQ(realRecord(kDbNodePhaseAngle, 3)[0], 0.0);
}

TEST_F(NodalConditions, LoadsInALocalFrameReachTheNodeInGlobalAxes) {
  continuum();
  cboundary_condition& set = addSet(kKwBcNodeapplied, {3, 1}, {kKwDispx}, {4.0});
  ramp(set);
  set.use_local_coordinate = 1;
  auto local = std::make_unique<cnodal_local_coordinates>();
  local->type = 1;
  // Axis a = (0, 1, 0) and b = (-1, 0, 0), so the local x axis is global y.
  local->ax = 0, local->ay = 1, local->az = 0;
  local->bx = -1, local->by = 0, local->bz = 0;
  set.nodal_local_coordinates.reset(std::move(local));
  // Builds the node frame records from the sets' local coordinates; the apply pass reads them, so
  // it must run first.
  setupLocalNodalFrames(0);
  applyNodalBoundaryConditions(kIterationPass);
  // Local x is global y.
  EXPECT_NEAR(rhs(1)[3], 0.0, 1e-12);
  // 4 x f1 0.5 = 2 reaches vely (index 4), and velx stays 0.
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
  // The fixed flags refer to the local unknowns, so the local x unknown (index 0) is the one
  // fixed, not y.
  EXPECT_EQ(flags(1)[0], 1) << "the local x unknown";
  EXPECT_EQ(flags(1)[3], 1);
  // Index 9 of the frame record holds the local velocity; version 0 keeps its start value 0.
  EXPECT_EQ(realRecord(kDbNodeFrameMatrix, 1)[9], 0.0) << "version 0 keeps the start";
  int32_t length = 0;
  // Reads version 1 of the frame matrix, where the pass stored the local velocity 0.1 / 0.5 = 0.2.
  const double* frame = mdbRealRecordWithLength(kDbNodeFrameMatrix, 1, &length, 1);
  ASSERT_NE(frame, nullptr);
  EXPECT_NEAR(frame[9], 0.2, 1e-15) << "the local velocity";
  EXPECT_EQ(intRecord(kDbNodeFrame, 1)[2], 1);
}

}  // namespace
}  // namespace vorbix::test
