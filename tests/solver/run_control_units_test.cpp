// The pieces of the run control on hand-made records: the convergence test, the step-control
// rules, the residual measure, the nodal diagonal update (also on eight threads) and the
// solution transfer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis_data/analysis_context.h"
#include "analysis_data/analysis_layout.h"
#include "analysis_data/data_file.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/nodal_layout.h"
#include "core/run_state.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "elements/field/point_kernels.h"
#include "elements/solid/initial_strain_loads.h"
#include "model/model_classes.h"
#include "solver/analysis_stages.h"
#include "solver/carried_fields.h"
#include "solver/newton_iteration.h"
#include "solver/nodal_update.h"
#include "solver/residual_norms.h"
#include "solver/run_analysis.h"
#include "solver/run_control_state.h"
#include "solver/solution_transfer.h"
#include "solver/solver_state.h"
#include "support/recording_window.h"

namespace vorbix::test {
namespace {

using Reals = std::vector<double>;
using Ints = std::vector<int32_t>;

TEST(ConvergenceTest, ErrorNormAndGroupRule) {
  struct Case {
    double errorNorm, lhs, tolerance;
    int32_t groupCount;
    double groupValue;
    bool converged;
    double nodeResidual = 0.0;
    bool roundOff = false;  // the free residual is round-off of the step's forces
    int32_t group = 1;      // the group of groupCount and groupValue
  } cases[] = {
      {0.01, 1.0, 0.01, 0, 0.0, true},     // equal to the tolerance
      {0.02, 1.0, 0.01, 0, 0.0, false},
      {0.5, 1e-5, 0.01, 0, 0.0, true, 0.01},  // tol^2 above lhs x enorm, every node within the tolerance
      {0.5, 1e-5, 0.01, 0, 0.0, false, 0.3},  // ... but not with a node out of balance
      {0.5, 2e-4, 0.01, 0, 0.0, false},    // tol^2 equal to the product is not enough
      {0.001, 1.0, 0.01, 1, 0.02, false},  // a group above the tolerance blocks
      {0.001, 1.0, 0.01, 0, 0.02, true},   // a group without count does not
      {0.001, 1.0, 0.01, 1, 0.01, true},
      // Nothing left to carry: taken on a correction within the tolerance, whatever the error norm,
      // the nodes' share of it and the groups' residuals, but not on a larger correction nor with
      // a contact or a joint out of bounds.
      {1.2, 0.01, 0.01, 0, 0.0, true, 1.0, true},
      {1.2, 0.02, 0.01, 0, 0.0, false, 1.0, true},
      {1.2, 1e-17, 0.01, 1, 0.02, true, 1.0, true},
      {1.2, 1e-17, 0.01, 1, 0.02, false, 1.0, true, 0},
      {1.2, 1e-17, 0.01, 1, 0.02, false, 1.0, true, 7},
      {1.2, 1e-17, 0.01, 0, 0.0, false, 1.0, false},
  };
  for (const Case& c : cases) {
    runControl() = RunControl{};
    runControl().groups[static_cast<std::size_t>(c.group)] = ResidualGroup{c.groupCount, c.groupValue};
    runControl().nodeResidual = c.nodeResidual;
    runControl().roundOffResidual = c.roundOff;
    EXPECT_EQ(iterationConverged(c.errorNorm, c.lhs, c.tolerance), c.converged)
        << c.errorNorm << " " << c.lhs << " " << c.groupValue;
  }
  runControl() = RunControl{};
}

TEST(StepControl, ReductionGrowthAndOutputInterval) {
  int32_t successes = 0;
  EXPECT_DOUBLE_EQ(reducedIncrement(1.0, successes), 0.5);
  EXPECT_DOUBLE_EQ(reducedIncrement(0.5, successes), 0.25);
  successes = 3;
  EXPECT_DOUBLE_EQ(reducedIncrement(1.0, successes), 0.75);
  EXPECT_EQ(successes, 0);
  struct Grow {
    int32_t used, limit;
    double largest, expected;
  } grows[] = {{2, 10, 10.0, 1.6}, {10, 10, 10.0, 1.0}, {2, 10, 1.2, 1.2}, {5, 10, 10.0, 1.375}};
  for (const Grow& g : grows) {
    successes = 0;
    EXPECT_NEAR(grownIncrement(1.0, g.used, g.limit, g.largest, successes), g.expected, 1e-12) << g.used;
    EXPECT_EQ(successes, 1);
  }
  successes = 10;
  grownIncrement(1.0, 2, 10, 10.0, successes);
  EXPECT_EQ(successes, 10);
  EXPECT_EQ(outputIntervalFor(0.4, 1), 1);
  EXPECT_EQ(outputIntervalFor(0.4, 4), 4);
  EXPECT_EQ(outputIntervalFor(2.6, 1), 3);
  EXPECT_EQ(outputIntervalFor(1.0, 5), 1);
}

TEST(StageTable, FlagsOfEachType) {
  struct Row {
    KeywordCode code;
    KeywordCode dynamic;
    int32_t stressStiffness, mass, eigenMode;
  } rows[] = {
      {kKwStatic, -kKwOff, 0, 0, 0},          {kKwDynamic, -kKwOn, 0, 0, 0},
      {kKwModal, -kKwOff, 0, 1, 1},           {kKwModalStiffened, -kKwOff, 1, 1, 2},
      {kKwModalInSitu, -kKwOff, 1, 1, 1},     {kKwModalThermal, -kKwOff, 0, 1, 1},
      {kKwBuckling, -kKwOff, 1, 0, 2},        {kKwBucklingStiffened, -kKwOff, 2, 0, 2},
      {kKwBucklingInSitu, -kKwOff, 1, 0, 1},  {kKwFrequencydomain, -kKwOff, 1, 1, 0},
  };
  for (const Row& r : rows) {
    const StageType* t = findStageType(r.code);
    ASSERT_NE(t, nullptr) << r.code;
    EXPECT_EQ(t->dynamic, r.dynamic);
    EXPECT_EQ(t->integration, r.code == kKwDynamic ? -kKwDynamic : -kKwStatic);
    EXPECT_EQ(t->stressStiffness, r.stressStiffness);
    EXPECT_EQ(t->mass, r.mass);
    EXPECT_EQ(t->eigenMode, r.eigenMode);
  }
  EXPECT_EQ(findStageType(kKwNone), nullptr);
  EXPECT_EQ(findStageType(-1), nullptr);
  EXPECT_EQ(solverWordCode(L"SOLVER_FRONTAL"), -kKwFrontal);
  EXPECT_EQ(solverWordCode(L"solver_sparse_iterative"), -kKwIterative);
  EXPECT_EQ(solverWordCode(L"solver_gpu"), -kKwGPU);
  EXPECT_EQ(solverWordCode(L"solver_iterative"), -kKwEbeIterative);
  EXPECT_EQ(solverWordCode(L"nonsense"), -kKwDirect);
  EXPECT_EQ(solverWordCode(nullptr), -kKwDirect);
}

// A record store with nodes 1..n of one or more scalar unknowns.
class NodalRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    createAnalysisContext(&context_);
    ASSERT_TRUE(prepareDataSchema(2));
    resetRunControl();
    analysisLayout().model = &model_;
    model_.system.reset(std::make_unique<csystem>());
    model_.system->sys_timestep_solver_tolerance.reset(std::make_unique<csys_timestep_solver_tolerance>());
    model_.system->sys_timestep_solver_tolerance->maxiter = 10;
    model_.system->sys_timestep_solver_tolerance->errornorm = 0.01;
  }
  void TearDown() override {
    analysisLayout().model = nullptr;
    mdbClearPending();
    destroyAnalysisContext(&context_);
    runState().workerThreadSetting = 0;
  }
  // Unknowns per node u, all equations at positions 0..u-1 (one value each).
  void layout(int32_t unknowns, const Ints& kinds) {
    AnalysisLayout& a = analysisLayout();
    a.valuesPerVariable = 1;
    a.variablesPerNode = unknowns;
    a.valuesPerNode = unknowns;
    mdbSetDerivedWidths(unknowns, unknowns);
    equationDofMap().equationsPerNode = unknowns;
    equationDofMap().variablePosition.clear();
    for (int32_t k = 0; k < unknowns; ++k) equationDofMap().variablePosition.push_back(k);
    Ints codes;
    for (int32_t k : kinds) codes.push_back(-k);
    mdbAccessRecord(kDbLayoutGroupCodes, 0, codes.data(), nullptr, &unknowns, 0, kAccessWrite);
    Ints solved(static_cast<std::size_t>(unknowns), -kKwOff);
    mdbAccessRecord(kDbLayoutEquationIndex, 0, solved.data(), nullptr, &unknowns, 0, kAccessWrite);
  }
  static void reals(int32_t database, int32_t node, Reals values, int32_t version = 0) {
    int32_t count = static_cast<int32_t>(values.size());
    mdbAccessRecord(database, node, nullptr, values.data(), &count, version, kAccessWrite);
  }
  static void ints(int32_t database, int32_t node, Ints values, int32_t version = 0) {
    int32_t count = static_cast<int32_t>(values.size());
    mdbAccessRecord(database, node, values.data(), nullptr, &count, version, kAccessWrite);
  }
  static Reals read(int32_t database, int32_t node, int32_t version) {
    const std::span<const double> r = mdbRealView(database, node, version);
    return Reals(r.begin(), r.end());
  }
  static double norm(int32_t database) {
    const std::span<const double> r = mdbRealView(database, 0, 0);
    return r.empty() ? -1.0 : r[0];
  }
  static void iteration(int32_t i) { ints(kDbNewtonIteration, 0, {i}); }

  AnalysisContext context_;
  cfeamodel model_;
  RecordingWindow window_;
};

TEST_F(NodalRecords, ErrorNormOfOneFreeResidualAndOneReaction) {
  layout(2, {kGroupTemperature, kGroupTemperature});
  reals(kDbNode, 1, {0.0, 0.0});
  reals(kDbNodeResidual, 1, {3.0, 4.0});
  ints(kDbNodeFixedFlags, 1, {0, 1});
  reals(kDbNodeCorrection, 1, {0.0, 0.0});
  reals(kDbNodeValues, 1, {0.0, 0.0}, 1);
  iteration(1);
  computeReactions();
  EXPECT_DOUBLE_EQ(norm(kDbErrorNorm), 0.6);
  EXPECT_DOUBLE_EQ(runControl().nodeResidual, 0.6);
  EXPECT_EQ(runControl().groups[1].count, 2);
}

// The largest free residual at one node, its free values together, against the force scale:
// nodes 1 and 2 out of balance by (3, 4) and (1, 0), node 3's reaction 10 the scale.
TEST_F(NodalRecords, NodeResidualIsTheLargestNodesFreeResidual) {
  layout(2, {kGroupTemperature, kGroupTemperature});
  const Reals residuals[] = {{3.0, 4.0}, {1.0, 0.0}, {0.0, 10.0}};
  for (int32_t node = 1; node <= 3; ++node) {
    reals(kDbNode, node, {0.0, 0.0});
    reals(kDbNodeResidual, node, residuals[node - 1]);
    ints(kDbNodeFixedFlags, node, {0, node == 3 ? 1 : 0});
    reals(kDbNodeCorrection, node, {0.0, 0.0});
    reals(kDbNodeValues, node, {0.0, 0.0}, 1);
  }
  iteration(2);
  computeReactions();
  EXPECT_DOUBLE_EQ(runControl().nodeResidual, 0.5);
  EXPECT_NEAR(norm(kDbErrorNorm), std::sqrt(26.0 / 100.0), 1e-12);
}

TEST_F(NodalRecords, AllValuesFixedGiveErrorNormZero) {
  layout(1, {kGroupTemperature});
  reals(kDbNode, 1, {0.0, 0.0});
  reals(kDbNodeResidual, 1, {5.0});
  ints(kDbNodeFixedFlags, 1, {1});
  reals(kDbNodeCorrection, 1, {0.0});
  iteration(1);
  computeReactions();
  EXPECT_EQ(norm(kDbErrorNorm), 0.0);
}

// The free residual is measured against the iterate's own forces: the first iteration of a step
// against its reaction and its residual together (16 + 9), later ones against their reaction
// alone, whatever an earlier iterate carried; an iterate without a force of its own against the
// step's first iterate or the largest the run accepted, never against one it did not accept (a
// diverging iterate's forces); the same residuals in other force units give the same norm.
TEST_F(NodalRecords, ErrorNormIsMeasuredAgainstTheIteratesOwnForces) {
  struct Case {
    int32_t iteration;
    double free, reaction;
    double expected;
    bool accepted = false;
  };
  const std::vector<Case> cases = {
      {1, 3.0, 4.0, 0.6},
      {2, 1.0, 4.0, 0.25},
      {3, 1.0, 0.0, 0.2},  // no force of its own: the step's first iterate, 25
      {3, 1e-9, 1e-6, 1e-3},  // a force 4e-8 of the first iterate's is still its own
      {4, 1.0, 10.0, 0.1, true},
      {5, 1.0, 4.0, 0.25},  // the 10 of iteration 4 does not hold
      {6, 1.0, 0.0, 0.1},   // no force of its own: the largest accepted, 100
      {7, 1e6, 1e6, 1.0},   // a diverging iterate, not accepted
      {8, 1.0, 0.0, 0.1},   // its forces do not hold
  };
  for (const double unit : {1.0, 1e-5, 1e5}) {
    SCOPED_TRACE("force unit " + std::to_string(unit));
    resetResidualHistory();
    layout(2, {kGroupTemperature, kGroupTemperature});
    reals(kDbNode, 1, {0.0, 0.0});
    ints(kDbNodeFixedFlags, 1, {0, 1});
    reals(kDbNodeCorrection, 1, {0.0, 0.0});
    reals(kDbNodeValues, 1, {0.0, 0.0}, 1);
    for (const Case& c : cases) {
      reals(kDbNodeResidual, 1, {c.free * unit, c.reaction * unit});
      iteration(c.iteration);
      computeReactions();
      if (c.accepted) noteAcceptedIterate();
      EXPECT_NEAR(norm(kDbErrorNorm), c.expected, 1e-12) << "iteration " << c.iteration;
    }
  }
}

// In a dynamic stage the iterate's inertia forces count in its force scale. Node 1 moves on at
// 0.02 from rest against the lumped inertia 30 its elements put in its record and a node mass 2
// (whose condition writes m dt = 0.2 there before the element pass; its term of the residual is
// m / dt = 20): an inertia force of 50 x 0.02 = 1, beside the support's reaction 1e-5 at node 2
// and a round-off of 1e-3 left at node 1. Against the forces that balance the step that is 1e-3,
// for the error norm and the velocity group alike; in a static stage, whose records hold no
// inertia of the step, against the reaction alone. In free flight (at 0.02 from the step's start
// on) the node's momentum 50 x 0.02 is the load of the step, and the error norm the same.
TEST_F(NodalRecords, ADynamicIteratesInertiaForcesCountInItsForceScale) {
  AnalysisLayout& a = analysisLayout();
  for (const bool dynamic : {true, false})
  for (const double start : {0.0, 0.02}) {
    SCOPED_TRACE(std::string(dynamic ? "dynamic" : "static") + (start != 0.0 ? ", in free flight" : ""));
    resetResidualHistory();
    layout(2, {kGroupVelocity, kGroupVelocity});
    a.dynamicSwitch = dynamic ? -kKwOn : -kKwOff;
    a.groupStart[kStartVelocity] = 0;
    reals(kDbTimeIncrement, 0, {0.1}, 1);
    for (int32_t node = 1; node <= 2; ++node) {
      reals(kDbNode, node, {0.0, 0.0});
      reals(kDbNodeResidual, node, {0.0, 0.0});
      reals(kDbNodeCorrection, node, {node == 1 ? 0.02 : 0.0, 0.0});
      reals(kDbNodeValues, node, {node == 1 ? start : 0.0, 0.0}, 0);
      reals(kDbNodeValues, node, {node == 1 ? 0.02 : 0.0, 0.0}, 1);
    }
    ints(kDbNodeFixedFlags, 1, {0, 0});
    ints(kDbNodeFixedFlags, 2, {1, 1});
    reals(kDbNodeLumpedInertia, 1, {0.2, 0.2, 0.0});
    iteration(2);
    measureAppliedLoads();
    reals(kDbNodeLumpedInertia, 1, {30.2, 30.2, 0.0});
    reals(kDbNodeResidual, 1, {1e-3, 0.0});
    reals(kDbNodeResidual, 2, {1e-5, 0.0});
    computeReactions();
    const double expected = dynamic ? 1e-3 : 1e2;
    EXPECT_NEAR(norm(kDbErrorNorm), expected, 1e-9 * expected);
    EXPECT_NEAR(runControl().groups[3].value, std::min(expected, 1.0), 1e-9);
  }
  a.dynamicSwitch = -kKwOff;
  a.groupStart[kStartVelocity] = -1;
}

// The forces the element pass measured for the temperatures' strains (their squares, 4 = 2^2) are
// loads of the iterate: a free residual of 2e-12 is 1e-12 of them, however small its reaction; a
// free residual that is round-off of the step's forces marks the iterate as one with nothing
// left to carry.
TEST_F(NodalRecords, ThermalStrainForcesCountInTheForceScale) {
  resetResidualHistory();
  layout(2, {kGroupTemperature, kGroupTemperature});
  reals(kDbNode, 1, {0.0, 0.0});
  ints(kDbNodeFixedFlags, 1, {0, 1});
  reals(kDbNodeCorrection, 1, {0.0, 0.0});
  reals(kDbNodeValues, 1, {0.0, 0.0}, 1);
  reals(kDbNodeResidual, 1, {0.0, 0.0});
  iteration(2);
  measureAppliedLoads();
  initialStrainLoadSquares().store(4.0);
  reals(kDbNodeResidual, 1, {2e-12, 1e-20});
  computeReactions();
  EXPECT_NEAR(norm(kDbErrorNorm), 1e-12, 1e-24);
  EXPECT_TRUE(runControl().roundOffResidual);
  // Without them the reaction's round-off is all the iterate has.
  reals(kDbNodeResidual, 1, {0.0, 0.0});
  measureAppliedLoads();
  EXPECT_EQ(initialStrainLoadSquares().load(), 0.0);
  reals(kDbNodeResidual, 1, {2e-12, 1e-12});
  computeReactions();
  EXPECT_NEAR(norm(kDbErrorNorm), 2.0, 1e-9);
  EXPECT_FALSE(runControl().roundOffResidual);
}

// Two contact nodes of one velocity unknown: node 1 in contact since the pass before, node 2
// closed in this pass, each with its contact force (10 and 3) in its residual. Before the late
// iterations node 2 also counts in the contact norm, sqrt(3^2 / d^2 / (10^2 + 3^2)) (d = 2
// here), so that the iteration cannot converge; a contact that was already closed, the first
// iteration (a solve follows it anyway) keep the contact norm 0. The
// residual of a node in contact is out of balance like any other: the contact forces are the
// force scale, so the error norm is sqrt((3^2 + 1^2) / (10^2 + 3^2)) whatever the contact state
// (the first iteration adds the residuals to the scale).
TEST_F(NodalRecords, ContactNodesCountInTheErrorNormAndClosingOnesKeepTheStepOpen) {
  struct Case {
    int32_t iteration;
    double previousState;
    double expected;
  };
  ASSERT_EQ(runState().dimension, 2);
  const double open = std::sqrt(9.0 / 4.0 / 109.0);
  const std::vector<Case> cases = {
      {2, 1.0, open},
      {3, 1.0, open},
      {2, 2.0, 0.0},
      {1, 1.0, 0.0},
      // Late from 1.5 max(3, 10 / 2) = 7.5 on: the corrections against the iterate, both 0 here,
      // so the norm is the error norm.
      {8, 1.0, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("iteration " + std::to_string(c.iteration) + ", previous state " + std::to_string(c.previousState));
    resetResidualHistory();
    layout(1, {kGroupVelocity});
    mdbResetDatabase(kDbNodeResidual, 3);
    for (int32_t node = 1; node <= 2; ++node) {
      reals(kDbNode, node, {0.0, 0.0});
      reals(kDbNodeCorrection, node, {0.0});
      reals(kDbNodeValues, node, {0.0}, 1);
      Reals contact(19, 0.0);
      contact[1] = node == 1 ? 2.0 : c.previousState;
      contact[2] = 2.0;
      reals(kDbContactNode, node, contact, 1);
    }
    // Node 1's contact force 10 leaves 1 out of balance, node 2's 3 all of it.
    reals(kDbNodeResidual, 1, {1.0, 10.0, 1.0});
    reals(kDbNodeResidual, 2, {3.0, 3.0, 1.0});
    iteration(c.iteration);
    computeReactions();
    const double scale = c.iteration <= 1 ? 109.0 + 10.0 : 109.0;
    EXPECT_NEAR(norm(kDbErrorNorm), std::sqrt(10.0 / scale), 1e-12);
    EXPECT_NEAR(runControl().contactNorm, c.expected < 0.0 ? norm(kDbErrorNorm) : c.expected, 1e-12);
  }
}

TEST_F(NodalRecords, LeftHandSideNormConcentrationRule) {
  layout(1, {kGroupTemperature});
  // Node 1 carries nearly all of the correction: the norm is raised to 1e6.
  for (int32_t node = 1; node <= 3; ++node) {
    reals(kDbNode, node, {0.0, 0.0});
    reals(kDbNodeResidual, node, {0.0});
    reals(kDbNodeValues, node, {100.0}, 1);
  }
  reals(kDbNodeCorrection, 1, {1000.0});
  reals(kDbNodeCorrection, 2, {0.1});
  reals(kDbNodeCorrection, 3, {0.1});
  iteration(2);
  computeReactions();
  EXPECT_EQ(norm(kDbLhsNorm), 1e6);
  // A single free unknown carrying all of the correction keeps its plain norm.
  reals(kDbNodeCorrection, 2, {0.0});
  reals(kDbNodeCorrection, 3, {0.0});
  computeReactions();
  EXPECT_NEAR(norm(kDbLhsNorm), std::sqrt(1e6 / 3e4), 1e-12);
}

// One node corrected in two unknowns of different units (a beam tip's deflection and rotation):
// the node carries all of the correction whatever the split, so the norm stays plain.
TEST_F(NodalRecords, LeftHandSideNormOfASingleCorrectedNodeStaysPlain) {
  layout(2, {kGroupTemperature, kGroupTemperature});
  for (int32_t node = 1; node <= 3; ++node) {
    reals(kDbNode, node, {0.0, 0.0});
    reals(kDbNodeResidual, node, {0.0, 0.0});
    reals(kDbNodeValues, node, {100.0, 2.0}, 1);
    reals(kDbNodeCorrection, node, {0.0, 0.0});
  }
  reals(kDbNodeCorrection, 3, {1000.0, 0.1});
  iteration(2);
  computeReactions();
  EXPECT_NEAR(norm(kDbLhsNorm), std::sqrt((1e6 + 0.01) / (3.0 * (1e4 + 4.0))), 1e-9);
}

TEST_F(NodalRecords, DiagonalUpdateOfNodallySolvedUnknowns) {
  // Unknown 0 solved nodally, unknown 1 left to the equations.
  layout(2, {kGroupTemperature, kGroupTemperature});
  ints(kDbLayoutEquationIndex, 0, {-kKwOff, 0});
  struct Case {
    int32_t fixed;
    double diagonal;
    double residual;
    double expected;
  } cases[] = {
      {0, 2.0, 1.0, 5.5},  // q += R / D
      {0, 0.0, 1.0, 5.0},  // no diagonal: unchanged
      {1, 2.0, 1.0, 5.0},  // fixed: unchanged
  };
  for (const Case& c : cases) {
    reals(kDbNode, 1, {0.0, 0.0}, 1);
    reals(kDbNodeValues, 1, {5.0, 7.0}, 0);
    reals(kDbNodeValues, 1, {5.0, 7.0}, 1);
    ints(kDbNodeFixedFlags, 1, {c.fixed, 0});
    reals(kDbNodeDiagonal, 1, {c.diagonal, 3.0});
    reals(kDbNodeResidual, 1, {c.residual, 1.0});
    reals(kDbTimeIncrement, 0, {1.0}, 1);
    runNodalDiagonalUpdate();
    const Reals q = read(kDbNodeValues, 1, 1);
    EXPECT_DOUBLE_EQ(q[0], c.expected) << c.fixed << " " << c.diagonal;
    EXPECT_DOUBLE_EQ(q[1], 7.0);
  }
}

// A part of the unknowns held for one solution: its free flags set, a constraint's flag 2 and a
// prescribed value's 1 left alone, the hold laid again over a conditions' pass that freed one, and
// every flag as it was afterwards, with the equations numbered again each time. Three velocities
// and a temperature a node: node 1 free, node 2 supported, node 3 with x carried by a constraint
// and its temperature prescribed. The element passes leave out the continuum's kernels while the
// motion is held, and only then.
TEST_F(NodalRecords, HeldUnknownsAreFixedForTheirSolutionAndFreedAfterIt) {
  layout(4, {kGroupVelocity, kGroupVelocity, kGroupVelocity, kGroupTemperature});
  AnalysisLayout& a = analysisLayout();
  std::fill(std::begin(a.groupStart), std::end(a.groupStart), -1);
  a.groupStart[kStartVelocity] = 0;
  a.groupStart[kStartTemperature] = 3;
  const Ints before[] = {{0, 0, 0, 0}, {1, 1, 1, 0}, {2, 0, 0, 1}};
  for (int32_t node = 1; node <= 3; ++node) {
    reals(kDbNode, node, {0.0, 0.0, 0.0});
    ints(kDbNodeFixedFlags, node, before[node - 1]);
  }
  const auto flags = [](int32_t node) {
    const std::span<const int32_t> f = mdbIntView(kDbNodeFixedFlags, node, 0);
    return Ints(f.begin(), f.end());
  };
  EXPECT_EQ(freeUnknownsOf(FieldPart::temperatures), 2);
  EXPECT_EQ(freeUnknownsOf(FieldPart::motion), 5);
  equationDofMap().renumberFlag = 0;
  {
    const HeldUnknowns temperatures(FieldPart::temperatures);
    EXPECT_FALSE(motionKernelsLeftOut());
    EXPECT_EQ(equationDofMap().renumberFlag, 1);
    EXPECT_EQ(freeUnknownsOf(FieldPart::temperatures), 0);
    EXPECT_EQ(freeUnknownsOf(FieldPart::motion), 5);
    EXPECT_EQ(flags(2), (Ints{1, 1, 1, 1}));
    EXPECT_EQ(flags(3), (Ints{2, 0, 0, 1}));
    // A set whose activation ended frees its node in the conditions' pass.
    mdbIntView(kDbNodeFixedFlags, 1, 0)[3] = 0;
    equationDofMap().renumberFlag = 0;
    holdAgain();
    EXPECT_EQ(flags(1), (Ints{0, 0, 0, 1}));
    EXPECT_EQ(equationDofMap().renumberFlag, 1);
    equationDofMap().renumberFlag = 0;
  }
  EXPECT_EQ(equationDofMap().renumberFlag, 1);
  for (int32_t node = 1; node <= 3; ++node) EXPECT_EQ(flags(node), before[node - 1]) << node;
  {
    const HeldUnknowns motion(FieldPart::motion);
    EXPECT_TRUE(motionKernelsLeftOut());
    EXPECT_EQ(freeUnknownsOf(FieldPart::motion), 0);
    EXPECT_EQ(freeUnknownsOf(FieldPart::temperatures), 2);
    EXPECT_EQ(flags(3), (Ints{2, 1, 1, 1}));
  }
  EXPECT_FALSE(motionKernelsLeftOut());
  for (int32_t node = 1; node <= 3; ++node) EXPECT_EQ(flags(node), before[node - 1]) << node;
  // Without a hold, a conditions' pass is left as it wrote the flags.
  holdAgain();
  EXPECT_EQ(flags(1), before[0]);
}

TEST_F(NodalRecords, BoundedGroupsAreLimited) {
  layout(2, {kGroupDamage, kGroupNodeMass});
  AnalysisLayout& a = analysisLayout();
  *a.switchFlag(kGroupDamage) = 1;
  *a.switchFlag(kGroupNodeMass) = 1;
  a.groupStart[kStartDamage] = 0;
  a.groupStart[kStartNodeMass] = 1;
  for (const Reals& values : {Reals{1.3, -0.2}, Reals{-0.2, 0.4}}) {
    reals(kDbNode, 1, {0.0, 0.0}, 1);
    reals(kDbNodeValues, 1, values, 0);
    reals(kDbNodeValues, 1, values, 1);
    reals(kDbTimeIncrement, 0, {1.0}, 1);
    runNodalDiagonalUpdate();
    const Reals q = read(kDbNodeValues, 1, 1);
    EXPECT_DOUBLE_EQ(q[0], std::clamp(values[0], 0.0, 1.0));
    EXPECT_DOUBLE_EQ(q[1], std::max(values[1], 0.0));
  }
}

// Displacements integrated from the velocities, with fixed and constrained components.
class NodalUpdateParallel : public NodalRecords {
 protected:
  // Layout: displacement x, y at 0, 1; velocity x, y at 2, 3 (the unknowns).
  void continuumLayout() {
    layout(4, {kGroupDisplacement, kGroupDisplacement, kGroupVelocity, kGroupVelocity});
    AnalysisLayout& a = analysisLayout();
    *a.switchFlag(kGroupDisplacement) = 1;
    *a.switchFlag(kGroupVelocity) = 1;
    a.groupStart[kStartDisplacement] = 0;
    a.groupStart[kStartVelocity] = 2;
    ints(kDbLayoutEquationIndex, 0, {-kKwOff, -kKwOff, 0, 1});  // the velocities are equation unknowns
    a.geometryFormulation = kKwLinear;
    runControl().followerFrame = 1;
    runControl().solvedFlag = 1;
  }
  void makeNodes(int32_t count) {
    reals(kDbTimeIncrement, 0, {0.5}, 1);
    for (int32_t node = 1; node <= count; ++node) {
      reals(kDbNode, node, {double(node), 0.0}, 1);
      reals(kDbNodeValues, node, {1.0 * node, 2.0, 0.0, 0.0}, 0);
      reals(kDbNodeValues, node, {1.0, 0.0, 4.0 + node, -2.0}, 1);
      ints(kDbNodeFixedFlags, node, {node % 7 == 0 ? 2 : 0, 0, 0, 0});
      Ints constraint(5, -kKwOff);
      if (node % 5 == 0) constraint[1] = -kKwOn;
      ints(kDbConstraintFlags, node, constraint, 1);
      reals(kDbNodeDiagonal, node, {0.0, 0.0, 0.0, 0.0});
      reals(kDbNodeResidual, node, {0.0, 0.0, 0.0, 0.0});
      reals(kDbNodeStiffness, node, {2.0, 3.0});
    }
  }
  std::vector<Reals> passes(int32_t threads, int32_t count) {
    runState().workerThreadSetting = threads;
    makeNodes(count);
    analysisLayout().newtonIteration = 1;
    runNodalUpdate();
    runNodalDiagonalUpdate();
    std::vector<Reals> all;
    for (int32_t node = 1; node <= count; ++node) {
      all.push_back(read(kDbNodeValues, node, 1));
      all.push_back(read(kDbNodePositions, node, 0));
      all.push_back(read(kDbNodeDiagonal, node, 0));
      all.push_back(read(kDbNodeResidual, node, 0));
    }
    return all;
  }
};

TEST_F(NodalUpdateParallel, DisplacementsFollowTheVelocities) {
  continuumLayout();
  const std::vector<Reals> all = passes(1, 10);
  // Node 1: d = committed + dt x v = (1 + 0.5 x 5, 2 - 1).
  EXPECT_DOUBLE_EQ(all[0][0], 3.5);
  EXPECT_DOUBLE_EQ(all[0][1], 1.0);
  // Node 5: its y displacement is constrained and keeps the extrapolated value of the first
  // pass (2 + 0.5 x -2), x follows.
  EXPECT_DOUBLE_EQ(all[16][0], 5.0 + 0.5 * 9.0);
  EXPECT_DOUBLE_EQ(all[16][1], 1.0);
  // Node 7 (fixed flag 2 at its displacement): untouched by the diagonal update, coordinates
  // stay at X.
  EXPECT_DOUBLE_EQ(all[24][0], 1.0);
  EXPECT_EQ(all[25], (Reals{7.0, 0.0, 7.0, 0.0}));
  // Springs: diagonal dt x k at the velocity unknowns, residual -k x d (the iterate before
  // the pass moved it).
  EXPECT_DOUBLE_EQ(all[2][2], 1.0);
  EXPECT_DOUBLE_EQ(all[2][3], 1.5);
  EXPECT_DOUBLE_EQ(all[3][2], -2.0);
  EXPECT_DOUBLE_EQ(all[3][3], 0.0);
  // Coordinates: committed and extrapolated positions.
  EXPECT_EQ(all[1], (Reals{2.0, 2.0, 4.5, 1.0}));
}

// Under nonlinear geometry the first iterate of a step carries the last step's motion on in
// full, in free and in prescribed directions alike (the correction of the step's first solution
// is added to that motion); a later iteration takes the iterate as it stands.
TEST_F(NodalUpdateParallel, FirstIterateCarriesTheLastStepsMotionOnInFull) {
  continuumLayout();
  for (const KeywordCode formulation : {kKwTotalLagrangian, kKwUpdatedLagrangian}) {
    SCOPED_TRACE(formulation);
    analysisLayout().geometryFormulation = formulation;
    makeNodes(2);
    ints(kDbNodeFixedFlags, 2, {0, 0, 1, 0});  // node 2: x velocity prescribed
    analysisLayout().newtonIteration = 1;
    runNodalUpdate();
    // d = committed + dt x v with dt 0.5: node 1 (1 + 0.5 x 5, 2 - 1), node 2 (2 + 0.5 x 6, 2 - 1).
    EXPECT_EQ(read(kDbNodeValues, 1, 1), (Reals{3.5, 1.0, 5.0, -2.0}));
    EXPECT_EQ(read(kDbNodePositions, 1, 0), (Reals{2.0, 2.0, 4.5, 1.0}));
    EXPECT_EQ(read(kDbNodePositions, 2, 0), (Reals{4.0, 2.0, 7.0, 1.0}));
    reals(kDbNodeValues, 1, {3.25, 0.5, 5.0, -2.0}, 1);
    analysisLayout().newtonIteration = 2;
    runNodalUpdate();
    EXPECT_EQ(read(kDbNodePositions, 1, 0), (Reals{2.0, 2.0, 4.25, 0.5}));
  }
}

TEST_F(NodalUpdateParallel, OneAndEightThreadsGiveTheSameRecords) {
  continuumLayout();
  const std::vector<Reals> one = passes(1, 400);
  const std::vector<Reals> eight = passes(8, 400);
  EXPECT_EQ(one, eight);
}

TEST_F(NodalRecords, SolutionTransferByMode) {
  layout(2, {kGroupTemperature, kGroupTemperature});
  analysisLayout().valuesPerNode = 6;
  mdbSetDerivedWidths(kDbRod, 6);
  analysisLayout().groupStart[kStartArcLength] = 2;
  const Ints status = {0, 1, -1, -1, 0, 0};  // node 1: free, fixed; node 2: missing; node 3: free
  for (int32_t node : {1, 3}) reals(kDbNode, node, {0.0, 0.0});
  const Reals solution = {1.0, 2.0, 9.0, 9.0, 3.0, 4.0};
  SolutionNumbering numbering;
  numbering.firstNode = 1;
  numbering.pastLastNode = 4;
  numbering.status = status;
  struct Case {
    int32_t mode;
    Reals node1;
    double norm;
  } cases[] = {
      {0, {11.0, 10.0, 0.0, 0.0, 0.0, 0.0}, -1.0},
      {1, {11.0, 10.0, 0.0, 0.0, 1.0, 0.0}, std::sqrt(1.0 + 9.0 + 16.0)},
      {2, {10.0, 10.0, 1.0, 0.0, 0.0, 0.0}, std::sqrt(1.0 + 9.0 + 16.0)},
  };
  for (const Case& c : cases) {
    for (int32_t node : {1, 3}) {
      reals(kDbNodeValues, node, {10.0, 10.0, 0.0, 0.0, 0.0, 0.0}, 1);
      reals(kDbNodeCorrection, node, {7.0, 7.0, 0.0, 0.0, 0.0, 0.0});
    }
    solverState().solutionMode = c.mode;
    solverState().solutionNorm = -1.0;
    EXPECT_EQ(applySolutionIncrement(solution, numbering), c.mode);
    EXPECT_EQ(read(kDbNodeValues, 1, 1), c.node1) << c.mode;
    EXPECT_EQ(read(kDbNodeCorrection, 1, 0), (Reals{1.0, 0.0, 0.0, 0.0, 0.0, 0.0})) << c.mode;
    EXPECT_DOUBLE_EQ(solverState().solutionNorm, c.norm) << c.mode;
    EXPECT_FALSE(mdbHasRecord(kDbNodeValues, 2, 1));
  }
  solverState().solutionMode = 0;
}

// A framed node's values are in its frame while the solution lands on them: the increment is
// added like anywhere else, and the frame record takes the new local velocity (its stale value
// must not come back). A frame without the matrix flag keeps its record.
TEST_F(NodalRecords, SolutionTransferKeepsTheSolvedValuesOfFramedNodes) {
  layout(3, {kGroupVelocity, kGroupVelocity, kGroupVelocity});
  runState().dimension = 3;
  analysisLayout().groupStart[kStartVelocity] = 0;
  const Ints status = {0, 0, 1, 0, 0, 1};
  SolutionNumbering numbering;
  numbering.firstNode = 1;
  numbering.pastLastNode = 3;
  numbering.status = status;
  const Reals stale = {1, 0, 0, 0, 1, 0, 0, 0, 1, -7.0, -7.0, -7.0, 0.5, 0.5, 0.5};
  for (int32_t node : {1, 2}) {
    reals(kDbNode, node, {0.0, 0.0, 0.0});
    reals(kDbNodeValues, node, {1.0, 2.0, 3.0}, 1);
    reals(kDbNodeCorrection, node, {0.0, 0.0, 0.0});
    reals(kDbNodeFrameMatrix, node, stale, 1);
  }
  ints(kDbNodeFrame, 1, {0, 1, 0});
  ints(kDbNodeFrame, 2, {0, 0, 0});
  solverState().solutionMode = 0;
  EXPECT_EQ(applySolutionIncrement(Reals{0.25, -0.5, 9.0, 0.25, -0.5, 9.0}, numbering), 0);
  for (int32_t node : {1, 2}) EXPECT_EQ(read(kDbNodeValues, node, 1), (Reals{1.25, 1.5, 3.0})) << node;
  EXPECT_EQ(read(kDbNodeFrameMatrix, 1, 1), (Reals{1, 0, 0, 0, 1, 0, 0, 0, 1, 1.25, 1.5, 3.0, 0.5, 0.5, 0.5}));
  EXPECT_EQ(read(kDbNodeFrameMatrix, 2, 1), stale);
}

TEST_F(NodalRecords, ComplexTransferAmplitudeAndPhase) {
  layout(1, {kGroupTemperature});
  AnalysisLayout& a = analysisLayout();
  a.valuesPerNode = 3;
  mdbSetDerivedWidths(kDbNode, 3);
  a.frequencyColumns[kFrequencyTemperatureAmplitude] = 1;
  a.frequencyColumns[kFrequencyTemperaturePhase] = 2;
  for (int32_t node : {1, 2}) {
    reals(kDbNode, node, {0.0, 0.0});
    reals(kDbNodeValues, node, {2.0, 0.0, 0.0}, 1);
    reals(kDbNodeCorrection, node, {0.0, 0.0, 0.0});
  }
  reals(kDbNodePhaseAngle, 2, {30.0});
  const Ints status = {0, 1};
  SolutionNumbering numbering;
  numbering.firstNode = 1;
  numbering.pastLastNode = 3;
  numbering.status = status;
  solverState().solutionMode = 0;
  applyComplexSolution(Reals{0.0, 5.0}, Reals{1.0, 5.0}, numbering);
  const Reals free = read(kDbNodeValues, 1, 1);
  EXPECT_DOUBLE_EQ(free[0], 2.0);
  EXPECT_DOUBLE_EQ(free[1], 1.0);
  EXPECT_NEAR(free[2], 90.0, 1e-12);
  EXPECT_DOUBLE_EQ(read(kDbNodeCorrection, 1, 0)[0], 1.0);
  // The prescribed value adds its amplitude and takes the node's phase angle.
  EXPECT_EQ(read(kDbNodeValues, 2, 1), (Reals{2.0, 2.0, 30.0}));
}

}  // namespace
}  // namespace vorbix::test
