#include "solver/newton_iteration.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/local_frames.h"
#include "analysis_data/model_check.h"
#include "analysis_data/nodal_conditions.h"
#include "analysis_data/node_topology.h"
#include "analysis_data/view_radiation.h"
#include "analysis_data/view_radiation_exchange.h"
#include "constraints/contact/common/contact.h"
#include "constraints/contact/pass/contact_pass.h"
#include "constraints/ties/tie_count.h"
#include "constraints/ties/tie_iteration.h"
#include "constraints/ties/tie_state.h"
#include "constraints/ties/ties.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/run_report.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "elements/kinematics/element_kinematics.h"
#include "elements/line/line_elements.h"
#include "elements/materials/plasticity.h"
#include "solver/arc_length.h"
#include "solver/carried_fields.h"
#include "solver/equation_numbering.h"
#include "solver/linear_step.h"
#include "solver/linear_transient.h"
#include "solver/nodal_update.h"
#include "solver/residual_norms.h"
#include "solver/run_control_hooks.h"
#include "solver/run_control_state.h"
#include "solver/sliding_contact_solve.h"
#include "solver/solver_dispatch.h"
#include "solver/solver_scratch_files.h"
#include "solver/transient_passes.h"

namespace vorbix {

namespace {

// A failure that did not pass through the fatal exit has logged nothing: its own text becomes
// the error line that says why the step stopped. The fatal exit has logged and marked its cause.
// A failed allocation is reported by the memory handling where it saw it; one it did not see (an
// allocation of the run's own, not one of its guarded blocks) gets the run's memory message here.
void logUnreportedFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ProcessError&) {
  } catch (const std::bad_alloc&) {
    if (!outOfMemoryReported()) {
      reportOutOfMemory("the run");
      markFailureLine();
    }
  } catch (const std::exception& error) {
    logFormat("Error! The iteration stopped: %s\n", error.what());
    markFailureLine();
  } catch (...) {
    logMessage("Error! The iteration stopped on a failure that gives no reason.\n");
    markFailureLine();
  }
}

void writeIterationNumber(int32_t iteration) {
  analysisLayout().newtonIteration = iteration;
  int32_t one = 1;
  mdbAccessRecord(kDbNewtonIteration, 0, &iteration, nullptr, &one, 0, kAccessWrite);
}

void writeStepValue(int32_t database, double value) {
  int32_t one = 1;
  mdbAccessRecord(database, 0, nullptr, &value, &one, 1, kAccessWrite);
}

double readNorm(int32_t database, double previous) {
  const std::span<const double> record = mdbRealView(database, 0, 0);
  return record.empty() ? previous : record[0];
}

// The passes before the residual measure.
void runPasses(int32_t iteration) {
  slackMemberFlag().store(0, std::memory_order_relaxed);
  iterationReset();
  applyNodalBoundaryConditions(0);
  holdAgain();
  measureAppliedLoads();
  runNodalUpdate();
  updateActiveTies();
  applyRadiationExchange();
  runControlHooks().allocateMatrixStores();
  // The first pass of a linear transient step may come from the passes that ended the last steps.
  if (!elementPassFromKeptPasses(iteration)) {
    beforeElementPass();
    ++phaseTimers().elementPasses;
    if (analysisLayout().stiffnessMatrixFlag != 0) ++phaseTimers().stiffnessPasses;
    phaseTimers().element += static_cast<int32_t>(runControlHooks().run());
    afterElementPass(iteration);
  }
  phaseTimers().contact += static_cast<int32_t>(ContactProc(true));
  // Contact elements now or in the last pass: the element list changed.
  if (contactElementsChanged()) equationNumbering().contactChangeCounter = 2;
  applyTieConstraints(iteration);
  // The equations of framed nodes are written in their frames.
  storedValuesToNodeFrames();
}

// The values of the solution, built for the tied nodes and back in global components.
void completeSolvedValues() {
  buildTieEquationMap(kDbNodeValues, 1, 1, 0);
  storedValuesFromNodeFrames(kDbNodeValues, 1, 0);
}

void copyTable(int32_t from, int32_t to, std::initializer_list<int32_t> versions) {
  for (int32_t version : versions) mdbCopyDatabase(from, to, version);
}

// Iteration 2 of an armed three-table cycle: the passes three times, each result kept.
void runTripledPasses(int32_t iteration) {
  runPasses(iteration);
  copyTable(kDbNodeValues, kDbAfemFirstPassValues, {0, 1, 2});
  copyTable(kDbAfemSecondPassValues, kDbNodeValues, {1});
  runPasses(iteration);
  copyTable(kDbNodeValues, kDbAfemSecondPassValues, {1});
  copyTable(kDbAfemThirdPassValues, kDbNodeValues, {1});
  runPasses(iteration);
  copyTable(kDbNodeValues, kDbAfemThirdPassValues, {1});
}

// From the second iteration on the equations are solved with the second solver of the stage; a
// buckling_stiffened stage keeps the matrix of its first iteration.
void switchToSecondSolver(const NewtonInputs& in) {
  int32_t word = in.secondSolverWord;
  int32_t one = 1;
  mdbAccessRecord(kDbSolverOption, 0, &word, nullptr, &one, 0, kAccessWrite);
  selectSolverKind();
  if (in.stageType == kKwBucklingStiffened) analysisLayout().stiffnessMatrixFlag = 0;
}

// The stiffness flag of the passes in a scope, the one before restored at its end (also when a
// pass throws).
class StiffnessFlagScope {
 public:
  explicit StiffnessFlagScope(int32_t flag) : saved_(analysisLayout().stiffnessMatrixFlag) {
    analysisLayout().stiffnessMatrixFlag = flag;
  }
  ~StiffnessFlagScope() { analysisLayout().stiffnessMatrixFlag = saved_; }
  StiffnessFlagScope(const StiffnessFlagScope&) = delete;
  StiffnessFlagScope& operator=(const StiffnessFlagScope&) = delete;

 private:
  int32_t saved_;
};

std::string iterationLine(int32_t iteration, double errorNorm, double lhsNorm, double iterationSeconds,
                          double solverSeconds, bool noStiffness) {
  char piece[256];
  std::string line;
  if (arcLengthOn()) {
    std::snprintf(piece, sizeof piece, "Iter %d error_norm %g loadfac %g inc %g (lhs=%g", iteration, errorNorm,
                  arcLengthControl().loadFactor, arcLengthState().loadIncrement, lhsNorm);
  } else {
    std::snprintf(piece, sizeof piece, "Iter %d error_norm %g (lhs=%g energy=%g", iteration, errorNorm, lhsNorm,
                  lhsNorm * errorNorm);
  }
  line += piece;
  const RunControl& rc = runControl();
  for (int32_t g = 0; g < kResidualGroupCount; ++g) {
    if (rc.groups[g].count <= 0) continue;
    std::snprintf(piece, sizeof piece, " %s=%g", kResidualGroupNames[g], rc.groups[g].value);
    line += piece;
  }
  std::snprintf(piece, sizeof piece, ") runtime %.3f/%.3f sec", iterationSeconds, solverSeconds);
  line += piece;
  if (noStiffness) line += " (residual check: no stiffness formed)";
  if (distortedElementMark().load() != 0) line += " (message in log file)";
  line += "\n";
  return line;
}

// An iterate in equilibrium that a change of the contact keeps from ending the step: the
// iterations go on from it, and the log says why, so that a step that takes many iterations
// shows where its contact changed after it had converged.
void logContactRestart(int32_t iteration, const char* change) {
  logFormat("The contact changed at iteration %d, in equilibrium (%s): the iterations of the step go on\n", iteration,
            change);
}

}  // namespace

bool modelHasTiesOrLocalFrames() {
  return constrainedNodeCount() > 0 || mlsTyingNodeCount() > 0 || localNodalFrameCount() > 0;
}

bool iterationConverged(double errorNorm, double lhsNorm, double tolerance) {
  const RunControl& rc = runControl();
  bool converged = errorNorm <= tolerance || tolerance * tolerance > lhsNorm * errorNorm;
  for (const ResidualGroup& g : rc.groups) {
    if (g.count > 0 && g.value > tolerance) converged = false;
  }
  // Neither rule takes a step with a node out of balance: the small correction of the second
  // rule says the iterations have stopped moving, not that every node is in equilibrium.
  if (rc.nodeResidual > tolerance) converged = false;
  // A step with nothing left to carry: its residual is round-off of the step's forces, which no
  // correction removes, however far below that a tolerance asks (the groups measure the same
  // round-off against their own reactions alone); it is taken once its last correction is within
  // the tolerance of the step's increment, unless its contacts or joints have not settled.
  if (!converged && rc.roundOffResidual && lhsNorm <= tolerance) {
    const ResidualGroup& contact = rc.groups[kContactResidualGroup];
    const ResidualGroup& joints = rc.groups[kJointResidualGroup];
    converged = !(contact.count > 0 && contact.value > tolerance) && !(joints.count > 0 && joints.value > tolerance);
  }
  return converged;
}

// The arc-length predictor of a step: one solution along the load increment that starts the
// arc (or switches the arc-length control off when it finds no motion). The copy of the state it
// solved from takes the committed step increment and time; the step's own are written back.
static void runArcLengthPredictor(const NewtonInputs& in, NewtonOutcome& out) {
  RunControl& rc = runControl();
  arcLengthControl().loadFactor = arcLengthState().savedLoadFactor;
  writeIterationNumber(0);
  runPasses(0);
  out.status = solveEquations(kSolutionArcLengthReference, in.increment, 0);
  if (solverState().solutionNorm < 1e-15) {
    logMessage("No inremental arc_length deformation found! Arc_length control tracing disabled!\n");
    switchArcLengthOff();
  } else {
    beginArcLengthStep(1);
  }
  rc.solvedFlag = 1;
  if (modelHasTiesOrLocalFrames()) completeSolvedValues();
  runNodalDiagonalUpdate();
  refreshContactPressures();
  runControlHooks().removeContactElements();
  runControlHooks().freeMatrixStores();
  mdbCopyDatabaseVersion(kDbNodeValues, 1, 2);
  mdbCopyAllDatabases(0, 1);
  mdbCopyDatabaseVersion(kDbNodeValues, 2, 1);
  mdbClearDatabase(kDbNodeValues, 2);
  if (arcLengthOn()) applyLoadIncrement(arcLengthState().loadIncrement, 2);
  // The copy above took the committed step increment and time; the step's own come back.
  writeStepValue(kDbTimeIncrement, in.increment);
  writeStepValue(kDbCurrentTime, in.time);
}

namespace {

// The state of one step's Newton iterations, shared by its named steps.
struct NewtonState {
  const NewtonInputs& in;
  NewtonOutcome& out;
  int32_t minimum = 2;
  int32_t divergence = 0;
  double errorNorm = 0.0;
  double lhsNorm = 0.0;
  int32_t iteration = 0;
  int32_t used = 0;
  // The last pass kept points at their elastic trial stress beyond yield.
  bool afterElasticPass = false;
  bool frequencyDomain = false;
  // A linear step ends in one solution: the passes after it check the residual and form no
  // stiffness, which only a further solution would read.
  bool checkWithoutStiffness = false;
};

// The step's start: the arc-length predictor (when the control is on), the step's log line and
// whether its passes after the first solution only check the residual.
void beginNewtonStep(NewtonState& s) {
  const NewtonInputs& in = s.in;
  // Arc-length predictor.
  if (arcLengthOn() && in.eigenMode == 0) {
    runArcLengthPredictor(in, s.out);
    s.out.predictorRan = true;
    s.minimum = 1;
    logFormat("Time/Step=%g current inc=%g load fac=%g inc=%g iteration limit=%d error norm tolerance =%g\n", in.time,
              in.increment, arcLengthControl().loadFactor, arcLengthState().loadIncrement, in.iterationLimit,
              in.tolerance);
  } else if (in.fields != StepFields::motionAfter) {
    logFormat("Time/Step=%g current inc=%g iteration limit=%d error norm tolerance=%g\n", in.time, in.increment,
              in.iterationLimit, in.tolerance);
  }
  if (in.fields == StepFields::temperaturesFirst) logMessage("The step's temperatures first, its motion held:\n");
  if (in.fields == StepFields::motionAfter) logMessage("The step's motion, its temperatures held:\n");
  // A step of a linear transient stage ends in one solution too; its passes form no stiffness
  // while the kept factorisation serves it.
  s.checkWithoutStiffness =
      beginLinearTransientStep({in.stageType, in.eigenMode, in.firstSolverWord, in.secondSolverWord, in.increment}) ||
      stepEndsInOneSolution(currentStepFeatures(in.stageType, in.eigenMode, in.firstSolverWord, in.secondSolverWord,
                                                in.fields == StepFields::motionAfter ||
                                                    in.fields == StepFields::motionAlone));
}

// The element, contact and tie passes, the residual measure and the convergence test.
void runPassesAndTest(NewtonState& s, bool tripled) {
  RunControl& rc = runControl();
  const int32_t iteration = s.iteration;
  if (tripled) {
    runTripledPasses(iteration);
    rc.afemIteration2 = 0;
  } else {
    runPasses(iteration);
  }
  // The residual measure.
  computeReactions();
  s.errorNorm = readNorm(kDbErrorNorm, s.errorNorm);
  s.lhsNorm = readNorm(kDbLhsNorm, s.lhsNorm);
  // The convergence test.
  if (s.frequencyDomain && iteration == 2) {
    rc.convergedFlag = 1;
  } else {
    // A pass whose points kept their elastic trial beyond yield holds no state of the law;
    // the correction solved from it came from the elastic linearisation, so the pass after
    // it converges on its residual alone, however small that correction was.
    const bool elasticPass = elasticPassBeyondYieldMark().load() != 0;
    const double correction = s.afterElasticPass ? HUGE_VAL : s.lhsNorm;
    rc.convergedFlag = !elasticPass && iterationConverged(s.errorNorm, correction, s.in.tolerance) ? 1 : 0;
    // Contact nodes held closed that pull back at a gap carry a force no contact has.
    if (rc.convergedFlag != 0 && releasePullingContacts()) {
      rc.convergedFlag = 0;
      logContactRestart(iteration, "nodes held closed pull at a gap and are released");
    }
    // A node whose share of a two-sided interface moved carries a force the iteration's
    // solution has not met yet.
    if (rc.convergedFlag != 0 && contactSharesMoved()) {
      rc.convergedFlag = 0;
      logContactRestart(iteration, "a node's share of a two-sided interface moved");
    }
    if (rc.convergedFlag != 0) noteAcceptedIterate();
    s.afterElasticPass = elasticPass;
  }
}

// The iteration's passes: tripled in iteration 2 of an armed cycle, a residual check without
// stiffness after a linear step's solution (the passes again, forming it, when the check finds no
// equilibrium), run twice in the first iteration when changed supports want a new factorisation.
// Returns true when the passes formed no stiffness.
bool runIterationPasses(NewtonState& s) {
  const AnalysisLayout& a = analysisLayout();
  const RunControl& rc = runControl();
  const int32_t iteration = s.iteration;
  const bool tripledPasses = iteration == 2 && rc.afemIteration2 == 1;
  const bool checking = s.checkWithoutStiffness && iteration >= 2 && !tripledPasses && a.stiffnessMatrixFlag != 0;
  const bool afterElasticBefore = s.afterElasticPass;
  if (checking) {
    const StiffnessFlagScope noStiffness(0);
    runPassesAndTest(s, false);
  } else {
    runPassesAndTest(s, tripledPasses);
    // Supports that changed in the step's conditions want a new factorisation.
    if (iteration == 1 && !linearTransientFactorisationHolds()) runPassesAndTest(s, false);
  }
  if (checking && rc.convergedFlag == 0) {
    // No equilibrium after all: the passes again, now forming the stiffness of the next
    // solution; the step's later passes form it too.
    s.checkWithoutStiffness = false;
    logMessage("The residual check found no equilibrium: the passes are run again and form the stiffness.\n");
    distortedElementMark().store(0);
    elasticPassBeyondYieldMark().store(0);
    s.afterElasticPass = afterElasticBefore;
    runPassesAndTest(s, false);
  }
  return checking && s.checkWithoutStiffness;
}

// The solution of the correction, by the arc-length control's two solutions or by the solver
// with the sliding contacts. Returns true when a failed arc leaves the iterations.
bool solveCorrection(NewtonState& s) {
  const NewtonInputs& in = s.in;
  AnalysisLayout& a = analysisLayout();
  RunControl& rc = runControl();
  NewtonOutcome& out = s.out;
  const int32_t iteration = s.iteration;
  if (in.eigenMode == 0 || iteration < in.eigenMode) {
    if (arcLengthOn() && in.eigenMode == 0) {
      if (rc.convergedFlag == 0 || iteration == 1) {
        out.status = solveEquations(kSolutionArcLengthReference, in.increment, 1);
        a.stiffnessMatrixFlag = 0;
        out.status = solveEquations(kSolutionArcLengthCorrection, in.increment, 0);
        a.stiffnessMatrixFlag = 1;
        if (updateArcLength(iteration) > 1) {
          logMessage("Arc_length tracing diverged or no solution found! Scaling back arc amplitude!\n");
          rc.convergedFlag = 0;
          return true;
        }
        rc.solvedFlag = 1;
      }
    } else if (iteration == 1 || rc.convergedFlag == 0) {
      out.status = solveCorrectionWithSlidingContacts(in.increment);
      rc.solvedFlag = 1;
    }
  }
  return false;
}

// The table of a round of the three-table cycle's solutions: the third pass's, the second's, the first's.
int32_t afemPassTable(int32_t round) {
  return round == 0 ? kDbAfemThirdPassValues : round == 1 ? kDbAfemSecondPassValues : kDbAfemFirstPassValues;
}

// The iteration's solutions (three in the first iteration of an armed three-table cycle, each
// from its kept table), each followed by the nodal update and the iteration's log line. Returns
// true when a failed solution or arc leaves the iterations.
bool solveAndUpdate(NewtonState& s, int64_t iterationStart, bool noStiffnessFormed) {
  RunControl& rc = runControl();
  const int32_t iteration = s.iteration;
  const bool tripleSolve = iteration == 1 && rc.afemIteration1 == 1;
  const int32_t rounds = tripleSolve ? 3 : 1;
  bool leave = false;
  for (int32_t round = 0; round < rounds && !leave; ++round) {
    if (tripleSolve) {
      copyTable(afemPassTable(round), kDbNodeValues, {0, 1});
    }
    // The solution of the correction.
    rc.solvedFlag = 0;
    const int64_t solverStart = steadyMilliseconds();
    const bool arcFailed = solveCorrection(s);
    // The solver's time; a failed solution or arc leaves the iterations.
    const int64_t solverTime = steadyMilliseconds() - solverStart;
    phaseTimers().solver += static_cast<int32_t>(solverTime);
    if (arcFailed) {
      leave = true;
      break;
    }
    if (s.out.status > 0) {
      leave = true;
      break;
    }
    // The solved values completed for tied and framed nodes.
    if (rc.solvedFlag != 0 || modelHasTiesOrLocalFrames()) {
      completeSolvedValues();
      setupLocalNodalFrames(2);
    }
    // The nodal update.
    runNodalDiagonalUpdate();
    refreshContactPressures();
    runControlHooks().removeContactElements();
    mlsEndOfIterationHook();
    const int64_t iterationTime = steadyMilliseconds() - iterationStart;
    // The iteration's log line.
    logMessage(iterationLine(iteration, s.errorNorm, s.lhsNorm, static_cast<double>(iterationTime) / 1000.0,
                             static_cast<double>(solverTime) / 1000.0, noStiffnessFormed)
                   .c_str());
    if (tripleSolve) {
      copyTable(kDbNodeValues, afemPassTable(round),
                round == 2 ? std::initializer_list<int32_t>{2, 1} : std::initializer_list<int32_t>{1, 2});
    }
  }
  if (tripleSolve) rc.afemIteration1 = 4;
  return leave;
}

// The divergence count; under automatic stepping a diverging iteration cuts the step. Returns
// true when the step is cut.
bool divergenceCutsStep(NewtonState& s) {
  const NewtonInputs& in = s.in;
  AnalysisLayout& a = analysisLayout();
  RunControl& rc = runControl();
  if (s.errorNorm > rc.previousErrorNorm) {
    ++s.divergence;
    ++rc.successiveDivergence;
  } else {
    s.divergence = 0;
    rc.successiveDivergence = 0;
  }
  rc.previousErrorNorm = s.errorNorm;
  // The first iteration's norm rises over the last step's converged one as the load grows.
  a.successiveDivergence = s.iteration >= 2 ? rc.successiveDivergence : 0;
  // A converged iteration is never divergent: a round-off residual can carry a correction
  // norm that the concentration rule lifts to 1e6.
  if (in.automaticStepping != 0 && rc.convergedFlag == 0 &&
      (s.errorNorm > 1e10 || s.lhsNorm > 1e5 || (s.iteration >= 2 && s.divergence > in.iterationLimit / 2))) {
    logFormat("Automatic step size reduction due to divergence detected (count=%d, enorm=%g)!\n", s.divergence,
              s.errorNorm);
    rc.convergedFlag = 0;
    s.used = in.iterationLimit;
    return true;
  }
  return false;
}

// A failed solution: the step is not accepted, and the log gives the advice that fits the kind
// of failure.
void reportFailedSolution(const NewtonInputs& in, NewtonOutcome& out) {
  runControl().convergedFlag = 0;
  out.faulted = true;
  // The solver has said why; the advice fits the kind of failure. A matrix that cannot be
  // factored comes from the supports and the materials (a missing support, a material without
  // stiffness); an indefinite one may also come from an instability that a smaller step passes.
  const bool singular = out.status == 9 || out.status == 10;
  const bool matrixFault = singular || (out.status >= 2 && out.status <= 5);
  if (in.automaticStepping != 0 && !singular) {
    logMessage("Error! Solution failed! Automatic reducing the step size and resolving!\n");
  } else if (singular) {
    logMessage("Error! Solution failed! Check the boundary condition and material data!\n");
  } else if (matrixFault) {
    logMessage("Error! Solution failed! Check the boundary condition and material data, or try activate "
               "automatic stepping control!\n");
  } else {
    logMessage("Error! Solution failed: the equation solver stopped (see above).\n");
  }
  out.iterations = in.iterationLimit;
  clearTieDatabases();
  runControlHooks().removeContactElements();
}

// A static step in which nothing acts ends with every result 0: a load the run left out (named
// above it), a set on the wrong items or a time function that is 0 over the step. The log names
// the step; the terminal says it once.
void warnOfEmptyStep(double time) {
  logFormat("Warning! The static step to t = %g carries nothing: no load, no prescribed value and no temperature "
            "change acts in it, so every result of the step is 0; check the model's boundary_condition sets (their "
            "types, geometry and time functions; a set the run leaves out is named above)\n",
            time);
  noteRunWarning("Warning! A static step carries nothing: no load, no prescribed value and no temperature change acts "
                 "in it, so every result of the step is 0 (the log names the step)\n");
}

}  // namespace

NewtonOutcome runNewtonIterations(const NewtonInputs& in) {
  AnalysisLayout& a = analysisLayout();
  RunControl& rc = runControl();
  NewtonOutcome out;
  NewtonState s{in, out};
  s.minimum = in.minimumIterations;
  s.frequencyDomain = in.stageType == kKwFrequencydomain;

  try {
    beginNewtonStep(s);
    for (s.iteration = 1; (s.iteration <= s.minimum || rc.convergedFlag == 0) && s.iteration <= in.iterationLimit;
         ++s.iteration) {
      // Start of the iteration.
      s.used = s.iteration;
      rc.convergedFlag = 0;
      distortedElementMark().store(0);
      elasticPassBeyondYieldMark().store(0);
      writeIterationNumber(s.iteration);
      const int64_t iterationStart = steadyMilliseconds();
      if (s.iteration == 2) switchToSecondSolver(in);
      const bool noStiffnessFormed = runIterationPasses(s);
      // Without a valid equation plan the matrix is formed and factorised afresh.
      if (frontalPlanState() == 0) a.stiffnessMatrixFlag = 1;
      if (solveAndUpdate(s, iterationStart, noStiffnessFormed)) break;
      if (in.endsInOneSolution && rc.solvedFlag != 0) {
        rc.convergedFlag = 1;
        break;
      }
      if (divergenceCutsStep(s)) break;
    }
    out.iterations = s.used;
  } catch (const IterationStop& stop) {
    rc.convergedFlag = 0;
    out.iterations = s.used;
    out.faulted = true;
    if (stop.value() > 10) {
      // A stop that ends the stage driver with its value.
      out.stopValue = stop.value();
      return out;
    }
    logFormat("Error! The iteration stopped with the code %d.\n", stop.value());
    markFailureLine();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    // A capability this build does not have ends the run, not the iteration.
    if (runState().capabilityMissing.load() != 0) throw;
    // Any other failure leaves the iterations: the step is not accepted.
    rc.convergedFlag = 0;
    out.iterations = s.used;
    out.faulted = true;
    logUnreportedFailure(failure);
  }

  a.successiveDivergence = 0;
  // After the iterations.
  if (out.status > 0) reportFailedSolution(in, out);
  out.converged = rc.convergedFlag;
  if (out.converged != 0 && in.stageType == kKwStatic && in.eigenMode == 0 && !arcLengthOn() &&
      in.fields != StepFields::temperaturesFirst && stepCarriesNothing()) {
    warnOfEmptyStep(in.time);
  }
  return out;
}

}  // namespace vorbix
