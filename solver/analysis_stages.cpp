#include "solver/analysis_stages.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "analysis_data/adaptive_refinement.h"
#include "analysis_data/analysis_layout.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/local_frames.h"
#include "analysis_data/mesh_setup.h"
#include "analysis_data/model_check.h"
#include "analysis_data/nodal_conditions.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/node_topology.h"
#include "analysis_data/user_subroutines.h"
#include "analysis_data/view_radiation.h"
#include "analysis_data/view_radiation_exchange.h"
#include "constraints/contact/common/contact.h"
#include "constraints/contact/pass/contact_pass.h"
#include "constraints/rigid_bodies/rigid_body_motion.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/numerics/small_dense.h"
#include "core/parallel/progress.h"
#include "core/parallel/thread_pool.h"
#include "core/run_report.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/store/fdb.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "core/text.h"
#include "model/model_classes.h"
#include "model/model_helpers.h"
#include "solver/accepted_state.h"
#include "solver/arc_length.h"
#include "solver/carried_fields.h"
#include "solver/contact_step_reports.h"
#include "solver/equation_numbering.h"
#include "solver/linear_transient.h"
#include "solver/newton_iteration.h"
#include "solver/nodal_update.h"
#include "solver/restart_file.h"
#include "solver/run_control_hooks.h"
#include "solver/run_control_state.h"
#include "solver/solver_dispatch.h"
#include "solver/solution_setup.h"
#include "solver/solver_scratch_files.h"
#include "solver/step_completion.h"

namespace vorbix {

namespace {

// Relative size of the rounding error that sums of time increments carry: a remainder below it
// is no step of its own.
constexpr double kStepRounding = 1e-9;

constexpr std::array<StageType, 10> kStageTypes = {{
    {kKwStatic, -kKwOff, -kKwStatic, 0, 0, 0},
    {kKwDynamic, -kKwOn, -kKwDynamic, 0, 0, 0},
    {kKwModal, -kKwOff, -kKwStatic, 0, 1, 1},
    {kKwModalStiffened, -kKwOff, -kKwStatic, 1, 1, 2},
    {kKwModalInSitu, -kKwOff, -kKwStatic, 1, 1, 1},
    {kKwModalThermal, -kKwOff, -kKwStatic, 0, 1, 1},
    {kKwBuckling, -kKwOff, -kKwStatic, 1, 0, 2},
    {kKwBucklingStiffened, -kKwOff, -kKwStatic, 2, 0, 2},
    {kKwBucklingInSitu, -kKwOff, -kKwStatic, 1, 0, 1},
    {kKwFrequencydomain, -kKwOff, -kKwStatic, 1, 1, 0},
}};

const CodeNameRow kSolverWords[] = {
    {kKwDirect, L"solver_direct"},  {kKwIterative, L"solver_sparse_iterative"},
    {kKwFrontal, L"solver_frontal"}, {kKwEbeIterative, L"solver_iterative"},
    {kKwGPU, L"solver_gpu"},        {0, nullptr},
};

void writeInt(int32_t database, int32_t value, int32_t version = 0) {
  int32_t one = 1;
  mdbAccessRecord(database, 0, &value, nullptr, &one, version, kAccessWrite);
}

void writeReal(int32_t database, double value, int32_t version = 0) {
  int32_t one = 1;
  mdbAccessRecord(database, 0, nullptr, &value, &one, version, kAccessWrite);
}

double readReal(int32_t database, int32_t version, double fallback) {
  const std::span<const double> record = mdbRealView(database, 0, version);
  return record.empty() ? fallback : record[0];
}

[[noreturn]] void stop(const char* message) {
  logMessage(message);
  fatalExit(1);
}

// A model value that the file did not give takes the fallback.
double given(double value, double fallback) { return isUnset(value) ? fallback : value; }

double tableValue(const std::vector<double>& table, double x) {
  double value = 0.0;
  stepTableValue(table.data(), static_cast<int32_t>(table.size()), x, &value);
  return value;
}

// The clean-up after the stages, run on every way out of the driver: rigid bodies freed,
// solver scratch files and the solver library released, radiation files closed, worker pool
// released. The restart write is not part of it.
class StageCleanup {
 public:
  StageCleanup() = default;
  StageCleanup(const StageCleanup&) = delete;
  StageCleanup& operator=(const StageCleanup&) = delete;
  ~StageCleanup() {
    try {
      if (analysisLayout().rigidBodyCount > 0) freeRigidBodies();
      closeSolverFiles();
      closeRadiationFiles();
    } catch (...) {
      // The run is ending; what the clean-up could not release is logged by its raiser.
    }
    releaseThreadPool();
  }
};

// True when the mesh has an element record; validateElementMaterials has stopped the run when
// one of them has no material.
bool meshHasElements() {
  int32_t last = -1;
  mdbLastIndex(kDbElement, &last, 0);
  for (int32_t e = 0; e <= last; ++e) {
    if (mdbHasRecord(kDbElement, e, 0)) return true;
  }
  return false;
}

struct StageSettings {
  std::vector<double> stepTable;
  std::vector<double> outputTable;
  double tolerance = 0.05;
  int32_t limit = 10;
  int32_t automatic = 0;
  double smallest = 0.0;
  double largest = 0.0;
  KeywordCode solver1 = -kKwDirect;
  KeywordCode solver2 = -kKwDirect;
};

}  // namespace

const StageType* findStageType(KeywordCode code) {
  for (const StageType& t : kStageTypes) {
    if (t.code == code) return &t;
  }
  return nullptr;
}

KeywordCode solverWordCode(const wchar_t* word) { return -lookupCodeByName(kSolverWords, word, kKwDirect); }

double reducedIncrement(double increment, int32_t& successCounter) {
  if (successCounter != 0) {
    successCounter = 0;
    return increment * 0.75;
  }
  return increment * 0.5;
}

double grownIncrement(double increment, int32_t iterationsUsed, int32_t iterationLimit, double largest,
                      int32_t& successCounter) {
  successCounter = std::min(successCounter + 1, iterationLimit);
  const double factor =
      iterationLimit > 0 ? static_cast<double>(iterationLimit - iterationsUsed) * 0.75 / iterationLimit + 1.0 : 1.0;
  return std::min(increment * factor, largest);
}

int32_t outputIntervalFor(double value, int32_t current) {
  return value + 0.5 > 1.0 ? static_cast<int32_t>(value + 0.5) : current;
}

namespace {

// The unknowns an equation variable solves for, named by the group its value position lies in.
const char* unknownsOfPosition(int32_t position) {
  const AnalysisLayout& a = analysisLayout();
  struct Named {
    GroupStartSlot slot;
    const char* name;
  };
  const bool flow = a.fieldActive[kFieldFlow] != 0 || a.fieldActive[kFieldCompressibleFlow] != 0;
  const Named groups[] = {
      {kStartDisplacement, "displacements"},       {kStartRotation, "rotations"},
      {kStartVelocity, flow ? "velocities" : "displacements"},
      {kStartRotationalVelocity, "rotations"},     {kStartRigidBodyExtra, "rigid bodies"},
      {kStartRigidBodyRotation, "rigid bodies"},   {kStartLeastSquaresStress, "stresses"},
      {kStartAcceleration, "displacements"},       {kStartRotationalAcceleration, "rotations"},
      {kStartPressure, "pressures"},               {kStartVorticity, "vorticities"},
      {kStartTemperature, "temperatures"},         {kStartHeatFlux, "heat fluxes"},
      {kStartVoltage, "voltages"},                 {kStartMagnetic, "magnetic potentials"},
      {kStartElectricIntensity, "electric intensities"},
  };
  const char* name = "others";
  int32_t start = -1;
  for (const Named& g : groups) {
    const int32_t at = a.groupStart[g.slot];
    if (at >= 0 && at <= position && at > start) {
      start = at;
      name = g.name;
    }
  }
  return name;
}

// The free equations of the numbering as it stands, by the unknowns they solve.
struct EquationCounts {
  std::string solved;
  std::string equations;
  int64_t total = 0;
};

EquationCounts countFreeEquations() {
  const EquationDofMap& dofs = equationDofMap();
  const EquationNumbering& n = equationNumbering();
  std::vector<std::string> names;
  std::vector<int64_t> counts;
  const int32_t perNode = std::max(dofs.equationsPerNode, 1);
  for (std::size_t slot = 0; slot < n.equationStatus.size(); ++slot) {
    const std::size_t k = slot % static_cast<std::size_t>(perNode);
    const int32_t position = k < dofs.variablePosition.size() ? dofs.variablePosition[k] : -1;
    const std::string name = unknownsOfPosition(position);
    std::size_t i = std::find(names.begin(), names.end(), name) - names.begin();
    if (i == names.size()) {
      names.push_back(name);
      counts.push_back(0);
    }
    if (n.equationStatus[slot] == kSlotFree) ++counts[i];
  }
  EquationCounts c;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (counts[i] == 0) continue;
    c.solved += (c.solved.empty() ? "" : ", ") + names[i];
    c.equations += (c.equations.empty() ? "" : ", ") + names[i] + " " + std::to_string(counts[i]);
    c.total += counts[i];
  }
  return c;
}

void logSummaryLine(const std::string& stage, int32_t steps, int32_t factorisations, const std::string& path,
                    const EquationCounts& c) {
  logFormat("%s: %d steps, factorisations: %d; solution path: %s; unknowns solved: %s; equations: %lld (%s).\n",
            stage.c_str(), steps, factorisations, path.c_str(), c.solved.empty() ? "none" : c.solved.c_str(),
            static_cast<long long>(c.total), c.equations.empty() ? "none" : c.equations.c_str());
}

// How a stage of the motion and the temperatures solved them: apart in each step (the conduction
// first, when some temperature was free) or together, and why.
struct FieldsPath {
  bool bothFields = false;
  bool apart = false;
  // An eigen stage of the state the stage before ended in holds the temperatures it left.
  bool carried = false;
  std::string jointReason;
  int32_t conductionSteps = 0;
  int32_t conductionFactorisations = 0;
  EquationCounts conduction;
};

// Whether a stage of the motion and the temperatures solves them apart, carries the temperatures
// of the stage before, or why it solves them together.
FieldsPath stageFieldsPath(KeywordCode code, int32_t s) {
  FieldsPath fields;
  fields.bothFields = motionAndTemperaturesOnly();
  if (fields.bothFields && s > 0 && runControl().eigenMode == 1) {
    fields.carried = true;
  } else if (fields.bothFields) {
    fields.jointReason = jointFieldsReason(code, runControl().eigenMode);
    fields.apart = fields.jointReason.empty();
  }
  return fields;
}

// The stage's summary: its steps, its factorisations and the path its solutions took, the
// unknowns it solved and the free equations of each. A stage that solves its temperatures apart
// says first what its conduction solved.
void logStageSummary(int32_t s, KeywordCode code, int32_t steps, int32_t factorisations, const FieldsPath& fields) {
  const std::string stage = "Stage " + std::to_string(s + 1) + " (" + nameOfCode(code) + ")";
  std::string path = linearTransientStagePath();
  if (path.empty()) path = "no factorisation is kept from step to step";
  if (fields.apart && fields.conductionSteps > 0) {
    logSummaryLine(stage + ", its conduction", fields.conductionSteps, fields.conductionFactorisations,
                   "each step solves its temperatures first, its motion held", fields.conduction);
    path += ", the temperatures held at the values of the step's conduction";
  } else if (fields.apart) {
    path += ", the temperatures held at the values the step gives them";
  } else if (fields.carried) {
    path += ", the temperatures held at the values of the stage before";
  } else if (fields.bothFields) {
    path += ", the temperatures and the motion solved together: " + fields.jointReason;
  }
  logSummaryLine(stage, steps, factorisations - fields.conductionFactorisations, path, countFreeEquations());
}

// What the stage driver keeps across the stages of a run.
struct RunProgress {
  int32_t result = 1;
  int32_t stopCode = 0;
  int32_t restartInterval = 0;
  int32_t restartCounter = 0;
  bool lastIntervalSaved = false;
  bool boundaryConditionsApplied = false;
  // A failure, not the iteration count, ended the last step: nothing was computed, so no step
  // results are written for it.
  bool stepFaulted = false;
  int32_t stagesRun = 0;
  // Steps done in the run, for the window's progress line.
  int32_t stepsDone = 0;
};

// One stage's time loop.
struct StageLoop {
  int32_t s = 0;
  KeywordCode code = 0;
  bool frequencyDomain = false;
  StageSettings st;
  double time = 0.0;
  int32_t outputInterval = 1;
  int32_t outputCounter = 0;
  bool reduction = false;
  double lastReduced = 1e50;
  int32_t minimumIterations = 2;
  int32_t committed = 0;
  double dt = 0.0;
  bool restartStages = false;
  FieldsPath fields;
  // Under automatic stepping, the earliest failed attempt beyond the last accepted step whose
  // contact set slid whole under a load beyond its friction limit.
  LoadBeyondLimit beyond;
};

// One target interval of the time loop.
struct Interval {
  double increment = 0.0;
  double target = 0.0;
  int32_t successes = 0;
  double smallestReached = 0.0;
  bool lastConverged = false;
  double lastStepEnd = 0.0;
  bool firstAttempt = true;
  bool afterFailedAttempt = false;  // the next step tries again what an attempt failed to solve
};

// The stage's records and the analysis settings back to their defaults (also for a stage of
// type none).
void resetStageSettings(const csystem& system, int32_t s, KeywordCode code) {
  AnalysisLayout& a = analysisLayout();
  RunControl& rc = runControl();
  writeInt(kDbStageNumber, s);
  writeAdaptiveStageRecords(system, s);
  a.dynamicSwitch = -kKwOff;
  a.timeIntegration = -kKwStatic;
  a.massMatrixFlag = 0;
  a.geometricMatrixMode = 0;
  rc.eigenMode = 0;
  rc.bucklingStiffened = 0;
  a.stageAnalysisType = absInt(code);
}

// An in-situ eigen stage takes the state its static stage ended in: the rates of that stage's
// last step are no increment of the eigen stage (a beam would take its step twice, and with it
// twice its prestress).
void clearNodalRates() {
  const AnalysisLayout& a = analysisLayout();
  const int32_t v = std::max(a.valuesPerVariable, 1);
  const int32_t velocity = a.groupStart[kStartVelocity];
  const int32_t rotational = a.groupStart[kStartRotationalVelocity];
  const int32_t d = runState().dimension;
  const int32_t last = mdbLastIndex(kDbNodeValues, nullptr, 0);
  for (int32_t node = 0; node <= last; ++node) {
    for (const int32_t version : {0, 1}) {
      const std::span<double> values = mdbRealView(kDbNodeValues, node, version);
      const auto clear = [&](int32_t start, int32_t count) {
        if (start < 0) return;
        for (int32_t i = 0; i < count; ++i) {
          const std::size_t at = static_cast<std::size_t>(start + i * v);
          if (at < values.size()) values[at] = 0.0;
        }
      };
      clear(velocity, d);
      clear(rotational, a.rotationComponents);
    }
  }
}

// The settings of the stage's type; the boundary conditions of the run at its first stage.
void applyStageType(const csystem& system, int32_t s, KeywordCode code, int32_t boundaryMode, RunProgress& run) {
  AnalysisLayout& a = analysisLayout();
  RunControl& rc = runControl();
  const StageType* type = findStageType(code);
  if (type == nullptr) {
    const std::string name = s == 0 ? toNarrowText(system.sys_analysis_type.view()) : nameOfCode(code);
    std::string known;
    for (const StageType& t : kStageTypes) known += (known.empty() ? "" : ", ") + std::string(nameOfCode(t.code));
    logFormat("Error! Analysis type not supported: %s; the analysis types are %s\n", name.c_str(), known.c_str());
    fatalExit(1);
  }
  ++run.stagesRun;
  a.dynamicSwitch = type->dynamic;
  a.timeIntegration = type->integration;
  a.geometricMatrixMode = type->stressStiffness;
  a.massMatrixFlag = type->mass;
  rc.eigenMode = type->eigenMode;
  if (code == kKwModalInSitu || code == kKwBucklingInSitu) clearNodalRates();
  if (code == kKwBucklingStiffened) {
    rc.bucklingStiffened = 1;
    if (a.geometryFormulation == kKwLinear) a.geometryFormulation = kKwUpdatedLagrangian;
  }
  if (!run.boundaryConditionsApplied) {
    run.boundaryConditionsApplied = true;
    iterationReset();
    applyNodalBoundaryConditions(boundaryMode);
    if (a.rigidBodyCount > 0) writeRigidBodyRecords();
    applyFrequencyDomainBoundaryConditions();
  }
  writeInt(kDbStageSwitch, -kKwOff);
  writeInt(kDbStageDynamic, a.dynamicSwitch);
  writeInt(kDbStageTimeIntegration, a.timeIntegration);
}

// The solver words, the time steps, the solver control and the output table of the model, and
// the stage's start time.
void readStageSettings(const csystem& system, StageLoop& stage) {
  RunControl& rc = runControl();
  const int32_t s = stage.s;
  StageSettings& st = stage.st;
  double& time = stage.time;
  if (csys_timestep_solver* solver = system.sys_timestep_solver.get()) {
    st.solver1 = solverWordCode(solver->solver1.c_str());
    st.solver2 = solverWordCode(solver->solver2.c_str());
    const KeywordCode method = solver->iterative_method ? codeOfWideName(std::wstring(solver->iterative_method.view())) : 0;
    rc.iterativeMethod = method > 0 ? -method : 0;
    rc.iterativeTolerance = given(solver->iterErrorNorm, 0.0);
    rc.dropFactor = given(solver->IterDropFactor, 0.0);
  } else {
    rc.iterativeMethod = 0;
    rc.iterativeTolerance = 0.0;
    rc.dropFactor = 0.0;
  }

  csys_timestep* timestep = system.sys_timestep.get();
  if (timestep == nullptr) stop("There is no time step setting !\n");
  rc.startTime = timestep->start_time;
  rc.finishTime = timestep->finish_time;
  st.stepTable = {timestep->start_time, timestep->start_time_increment};
  st.stepTable.insert(st.stepTable.end(), timestep->opt_time_increment.begin(),
                      timestep->opt_time_increment.end() - (timestep->opt_time_increment.size() % 2));
  time = readReal(kDbCurrentTime, 0, 0.0);
  // A time that is no number compares false with everything: the time loop would never end.
  if (!std::isfinite(time) || !std::isfinite(rc.startTime) || !std::isfinite(rc.finishTime)) {
    stop("Error! The analysis time, start_time and finish_time must be finite numbers!\n");
  }
  if (time < rc.startTime) {
    logMessage("Warning - the current analysis time has been reset to the analysis start_time !\n");
    time = rc.startTime;
  } else if (time >= rc.finishTime && s == 0) {
    stop("The current analysis time is already at the finish time !\n");
  }
  writeReal(kDbCurrentTime, time);

  csys_timestep_solver_tolerance* control = system.sys_timestep_solver_tolerance.get();
  if (control == nullptr) stop("There is no solver control setting !\n");
  st.tolerance = control->errornorm <= 0.0 || isUnset(control->errornorm) ? 0.05 : control->errornorm;
  st.limit = isUnset(control->maxiter) ? 10 : control->maxiter;
  st.automatic = control->bool_automaticstep;
  st.smallest = control->minstepsize;
  st.largest = given(control->maxstepsize, rc.finishTime - rc.startTime);
  if (system.sys_timestep_output) {
    const std::vector<double>& out = system.sys_timestep_output->timestep_output;
    st.outputTable.assign(out.begin(), out.end() - (out.size() % 2));
  }
  // The first step's size: given, above 0 and not below the smallest step allowed.
  const double first = timestep->start_time_increment;
  if (isUnset(first) || !(first > 0.0)) {
    char text[320];
    if (isUnset(first)) {
      std::snprintf(text, sizeof text,
                    "Error! <start_time_increment> of <sys_timestep> is missing from the model file; give the first "
                    "time step's size, a number above 0%s\n",
                    st.smallest > 0.0 ? " and not below <minstepsize>" : "");
    } else {
      std::snprintf(text, sizeof text,
                    "Error! <start_time_increment> of <sys_timestep> in the model file is %g; the first time step's "
                    "size must be a number above 0\n",
                    first);
    }
    stop(text);
  }
  if (st.smallest > first) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "Error! <start_time_increment> of <sys_timestep> in the model file is %g, below <minstepsize> %g of "
                  "<sys_timestep_solver_tolerance>, the smallest time step allowed; make the first step larger or "
                  "the smallest one smaller\n",
                  first, st.smallest);
    stop(text);
  }
  const bool frequencyDomain = stage.code == kKwFrequencydomain;
  stage.frequencyDomain = frequencyDomain;
  if (rc.eigenMode != 0) {
    // The eigen solution reads the stiffness and the second matrix from the element-matrix
    // store; the multigrid words hand the element matrices to their library and keep none, so
    // an eigen stage solves its static systems by the direct route whatever the words name.
    st.solver1 = -kKwDirect;
    st.solver2 = -kKwDirect;
  }
  if (rc.eigenMode != 0 || frequencyDomain) {
    st.automatic = 0;
    st.limit = frequencyDomain ? 3 : rc.eigenMode;
    if (s > 0) {
      time -= tableValue(st.stepTable, time);
      writeReal(kDbCurrentTime, time);
    }
  }
}

// The start of a step from the committed time: its end (the interval's target at most), the
// first solver word, the step increment, the end-of-step hooks of the last step, the step's loads
// and the flags of its first iteration. Returns the step's end time.
double beginIntervalStep(RunProgress& run, StageLoop& stage, Interval& interval) {
  AnalysisLayout& a = analysisLayout();
  RunControl& rc = runControl();
  const StageSettings& st = stage.st;
  double& time = stage.time;
  double& increment = interval.increment;
  const double target = interval.target;
  // 1. From the committed time.
  time = readReal(kDbCurrentTime, 0, time);
  double stepEnd = time + increment;
  if (stepEnd > target) {
    increment = target - time;
    stepEnd = target;
  }
  showRunStep(run.stepsDone + 1, time, stepEnd, rc.startTime, rc.finishTime);
  // 2.
  writeInt(kDbSolverOption, st.solver1);
  selectSolverKind();
  stage.dt = stage.frequencyDomain ? 1.0 : increment;
  writeReal(kDbTimeIncrement, stage.dt, 0);
  writeReal(kDbTimeIncrement, stage.dt, 1);
  // 3.
  endOfStepHooks(stepEnd, &stage.committed);
  // The correction of a failed attempt (a singular solve's can reach 1e11) is no measure of the
  // retry's first iterate, nor (carried into the state the retry commits) of the next step's:
  // measured against it the divergence rule would cut either at its first iteration.
  if (interval.afterFailedAttempt) mdbZeroRealDatabase(kDbNodeCorrection, 0);
  interval.afterFailedAttempt = false;
  if (stage.committed == 0) mdbCopyAllDatabases(0, 1);
  stage.committed = 0;
  writeReal(kDbCurrentTime, stepEnd, 1);
  setupStepLoads();
  // 4.
  rc.convergedFlag = 0;
  a.stiffnessMatrixFlag = 1;
  return stepEnd;
}

// A step whose stage solves its fields apart: its temperatures first, the motion held (unless
// the conditions give every temperature of the step), then its motion, the temperatures held.
NewtonOutcome solveFieldsApart(StageLoop& stage, NewtonInputs in) {
  // The step's conditions, to see whether any temperature is left to compute.
  iterationReset();
  applyNodalBoundaryConditions(0);
  NewtonOutcome first;
  in.fields = StepFields::motionAlone;
  if (freeUnknownsOf(FieldPart::temperatures) > 0) {
    const int32_t before = phaseTimers().factorisations;
    {
      const HeldUnknowns motion(FieldPart::motion);
      in.fields = StepFields::temperaturesFirst;
      in.endsInOneSolution = conductionEndsInOneSolution(in.firstSolverWord, in.secondSolverWord);
      first = runNewtonIterations(in);
      in.endsInOneSolution = false;
      stage.fields.conduction = countFreeEquations();
    }
    stage.fields.conductionFactorisations += phaseTimers().factorisations - before;
    if (first.converged == 0 || first.stopValue > 10) return first;
    ++stage.fields.conductionSteps;
    // The motion's solution forms its own matrix.
    analysisLayout().stiffnessMatrixFlag = 1;
    runControl().convergedFlag = 0;
    in.fields = StepFields::motionAfter;
  }
  const HeldUnknowns temperatures(FieldPart::temperatures);
  NewtonOutcome second = runNewtonIterations(in);
  second.iterations = std::max(first.iterations, second.iterations);
  second.predictorRan = second.predictorRan || first.predictorRan;
  return second;
}

// 5. The step's Newton iterations with the stage's settings.
NewtonOutcome solveIntervalStep(StageLoop& stage, double stepEnd) {
  const StageSettings& st = stage.st;
  NewtonInputs in;
  in.iterationLimit = st.limit;
  in.minimumIterations = stage.minimumIterations;
  in.tolerance = st.tolerance;
  in.automaticStepping = st.automatic;
  in.eigenMode = runControl().eigenMode;
  in.stageType = stage.code;
  in.time = stepEnd;
  in.increment = stage.dt;
  in.firstSolverWord = st.solver1;
  in.secondSolverWord = st.solver2;
  if (stage.fields.apart) return solveFieldsApart(stage, in);
  return runNewtonIterations(in);
}

// What the step control makes of a step: the interval goes on, the step is tried again with a
// smaller increment, or the stage stops.
enum class StepControl { goOn, retry, stop };

// 8. Step control: without automatic stepping a step that did not converge stops the stage (the
// attempt not accepted); with it the increment shrinks after a failure and grows after a success.
StepControl controlIntervalStep(RunProgress& run, StageLoop& stage, Interval& interval, const NewtonOutcome& outcome,
                                bool converged, bool lost, double stepEnd) {
  const AnalysisLayout& a = analysisLayout();
  const StageSettings& st = stage.st;
  double& increment = interval.increment;
  if (st.automatic == 0) {
    if (!converged) {
      if (lost) {
        logMessage("The contact does not hold: the analysis stops.\n");
      } else if (outcome.faulted) {
        // The failure has said why where it happened; a smaller step would not mend it.
        logFormat("The step to t = %g was not computed: the analysis stops.\n", stepEnd);
        run.stepFaulted = true;
      } else {
        logMessage("Fail to converge at the max iteration step, reduce time/step or use automatic control.\n");
        markFailureLine();
      }
      reportSlidingContact(a, stepEnd);
      run.stopCode = 2;
      // The attempt is not accepted: the results keep the state accepted last, at its time.
      noteFailedAttempt();
      return StepControl::stop;
    }
  } else if (!converged) {
    noteFailedAttempt();
    interval.afterFailedAttempt = true;
    increment = reducedIncrement(increment, interval.successes);
    if (arcLengthOn()) {
      adaptArcLengthRadius(outcome.iterations, st.limit, st.tolerance, readReal(kDbErrorNorm, 0, 0.0), 0);
      if (increment < st.smallest && std::abs(arcLengthState().loadIncrement) > arcLengthState().minDecrease) {
        increment = st.smallest * 1.0000001;
      }
    }
    if (increment > st.smallest) {
      stage.reduction = true;
      stage.lastReduced = increment;
      return StepControl::retry;
    }
  } else {
    increment = grownIncrement(increment, outcome.iterations, st.limit, st.largest, interval.successes);
    if (arcLengthOn()) {
      adaptArcLengthRadius(outcome.iterations, st.limit, st.tolerance, readReal(kDbErrorNorm, 0, 0.0), 1);
    }
  }
  return StepControl::goOn;
}

// 9. A step that failed at the smallest increment stops the stage; a converged one is accepted:
// its state committed, the time moved to its end (and, under arc-length control, its eigen step).
void closeIntervalStep(RunProgress& run, StageLoop& stage, const Interval& interval, bool converged, double stepEnd) {
  const StageSettings& st = stage.st;
  if (interval.increment <= st.smallest && stepEnd < interval.target && !converged) {
    logMessage("Automatic stepping control failed to converge at the minimum step size!\n");
    markFailureLine();
    reportSlidingContactAtTheStop(analysisLayout(), stage.beyond, stepEnd);
    run.stopCode = 3;
  } else if (converged) {
    if (stage.frequencyDomain) mdbCopyDatabaseVersion(kDbNodeValues, 0, 2);
    mdbCopyAllDatabases(1, 0);
    keepAcceptedState();
    stage.committed = 1;
    stage.time = stepEnd;
    // A load held after all (a push that the time functions take back) no longer stops the run.
    if (stage.beyond.set >= 0 && stepEnd >= stage.beyond.time) stage.beyond = LoadBeyondLimit{};
    ++run.stepsDone;
    if (arcLengthOn()) {
      int32_t stageIndex = stage.s;
      runEigenStep(st.solver1, stage.time, stage.dt, runControl().eigenMode, stage.outputInterval,
                   stage.outputCounter, stageIndex, run.result);
    }
  }
}

// The steps of one interval up to its target, each solved by Newton iterations, with the step
// control. Returns the value of an integer exception above 10 raised inside an iteration, else 0.
int32_t runIntervalSteps(RunProgress& run, StageLoop& stage, Interval& interval) {
  const AnalysisLayout& a = analysisLayout();
  RunControl& rc = runControl();
  const StageSettings& st = stage.st;
  const double& increment = interval.increment;
  while (stage.time + 1e-7 * increment < interval.target &&
         (increment > st.smallest || (interval.firstAttempt && increment >= interval.smallestReached))) {
    interval.firstAttempt = false;
    const double stepEnd = beginIntervalStep(run, stage, interval);
    const NewtonOutcome outcome = solveIntervalStep(stage, stepEnd);
    if (outcome.stopValue > 10) return outcome.stopValue;
    if (outcome.predictorRan) stage.minimumIterations = 1;
    bool converged = outcome.converged != 0;
    // A step whose contact lost a node through the face it met does not stand.
    const bool lost = converged && reportLostContact(a, stepEnd);
    if (lost) converged = false;
    if (!converged && !lost && !outcome.faulted) reportCyclingContact(a, stepEnd);
    interval.lastConverged = converged;
    interval.lastStepEnd = stepEnd;
    if (!converged && st.automatic != 0) noteLoadBeyondLimit(stage.beyond, stepEnd);
    // 6. Eigen stages end after their one step.
    if (rc.eigenMode != 0) {
      rc.convergedFlag = 0;
      interval.lastConverged = false;
      run.stopCode = 1;
      stage.time = rc.finishTime;
      break;
    }
    // 7.
    runControlHooks().freeMatrixStores();
    const StepControl control = controlIntervalStep(run, stage, interval, outcome, converged, lost, stepEnd);
    if (control == StepControl::stop) break;
    if (control == StepControl::retry) continue;
    closeIntervalStep(run, stage, interval, converged, stepEnd);
    if (run.stopCode != 0) break;
  }
  return 0;
}

// The stage's time loop, one target interval at a time. Returns the value of an integer
// exception above 10 raised inside an iteration, else 0.
int32_t runStageTimeLoop(RunProgress& run, StageLoop& stage) {
  AnalysisLayout& a = analysisLayout();
  RunControl& rc = runControl();
  const StageSettings& st = stage.st;
  const bool frequencyDomain = stage.frequencyDomain;
  double& time = stage.time;
  int32_t& stopCode = run.stopCode;
  int32_t& result = run.result;
  int32_t& outputInterval = stage.outputInterval;
  int32_t& outputCounter = stage.outputCounter;
  while (stopCode == 0) {
    noteStepStart(time);
    // The window's Abort stops the run before an interval, so that every interval it ran has
    // its results written.
    if (runAbortRequested()) {
      noteRunAborted(time);
      stopCode = 4;
      result = 1;
      break;
    }
    Interval interval;
    double& increment = interval.increment;
    increment = tableValue(st.stepTable, time);
    if (increment <= 0.0) increment = rc.finishTime - time;
    if (!st.outputTable.empty()) {
      double v = 0.0;
      interpolateTable(st.outputTable.data(), static_cast<int32_t>(st.outputTable.size()), time, &v);
      outputInterval = outputIntervalFor(v, outputInterval);
    }
    // What this interval would leave before the finish: a rounding remainder, or less than
    // the smallest increment, goes into this interval, which then ends exactly at the finish.
    // A remainder of the smallest increment itself (up to rounding) is a step of its own.
    const double rounding = kStepRounding * std::max(increment, st.smallest);
    const double left = rc.finishTime - time - increment;
    if (left <= rounding || left < st.smallest - rounding) increment = rc.finishTime - time;
    interval.target = time + increment;
    writeReal(kDbIntervalStartTime, time);
    interval.successes = 0;
    if (stage.reduction) {
      stage.reduction = false;
      increment = std::min(increment, stage.lastReduced);
    }
    // An increment that rounding left a hair below the smallest one is the smallest one.
    interval.smallestReached = st.smallest * (1.0 - kStepRounding);
    if (increment < interval.smallestReached) {
      stop("The current time increment is already at the minimum allowed step size!");
    }
    if (arcLengthOn()) {
      arcLengthState().savedLoadFactor = arcLengthControl().loadFactor;
      arcLengthState().scale = 1.0;
    }

    interval.lastConverged = false;
    interval.lastStepEnd = time;
    // An increment equal to the smallest one may still take the interval's first step;
    // otherwise an interval that starts at the smallest increment would never advance.
    interval.firstAttempt = true;
    const double intervalStart = time;
    if (const int32_t stopValue = runIntervalSteps(run, stage, interval); stopValue > 10) return stopValue;

    // An interval in which no step could run would repeat forever.
    if (stopCode == 0 && time == intervalStart && time < rc.finishTime) {
      logMessage("Automatic stepping control failed to converge at the minimum step size!\n");
      markFailureLine();
      reportSlidingContactAtTheStop(a, stage.beyond, interval.lastStepEnd);
      stopCode = 3;
    }
    // End of the interval.
    if (time >= rc.finishTime - 1e-12 * std::max(1.0, std::abs(rc.finishTime))) {
      outputCounter = outputInterval;
      if (interval.lastConverged) {
        stopCode = 1;
        result = 0;
      }
    }
    // A run that stops after failing ends its results with the state it accepted last.
    if (stopCode == 2 || stopCode == 3) outputCounter = outputInterval;
    if (!arcLengthOn() && !run.stepFaulted) {
      int32_t stageIndex = stage.s;
      runEigenStep(st.solver1, time, stage.dt, rc.eigenMode, outputInterval, outputCounter, stageIndex, result);
      if (stageIndex < 0) {
        stage.restartStages = true;
        break;
      }
    }
    if (frequencyDomain) {
      mdbCopyDatabaseVersion(kDbNodeValues, 2, 0);
      mdbCopyDatabaseVersion(kDbNodeValues, 2, 1);
    }
    run.lastIntervalSaved = false;
    if (run.restartInterval > 0 && ++run.restartCounter >= run.restartInterval) {
      run.restartCounter = 0;
      readRestartInitialization(1);
      run.lastIntervalSaved = true;
    }
    if (stopCode == 3) break;
  }
  return 0;
}

// The stage's time loop, the temperatures held through it where the stage carries them.
int32_t runStageWithItsFields(RunProgress& run, StageLoop& stage) {
  if (!stage.fields.carried) return runStageTimeLoop(run, stage);
  const HeldUnknowns temperatures(FieldPart::temperatures);
  return runStageTimeLoop(run, stage);
}

}  // namespace

int32_t runAnalysisStages() {
  AnalysisLayout& a = analysisLayout();
  RunControl& rc = runControl();
  cfeamodel* model = a.model;
  StageCleanup cleanup;

  // Run set-up.
  readRuntimeSettings();
  setupFollowerFrame();
  setupWorkerThreads(model);
  if (a.shellCount > 0 && a.geometryFormulation == kKwUpdatedLagrangian) a.geometryFormulation = kKwTotalLagrangian;
  if (arcLengthOn()) initArcLength();

  csystem* system = model ? model->system.get() : nullptr;
  if (system == nullptr || system->sys_analysis_type.isNull() || a.valuesPerNode <= 0) {
    // What is missing, each by name (a mesher's template model lacks them all).
    std::vector<std::string> missing;
    if (model == nullptr || model->material.empty()) missing.emplace_back("no material");
    if (a.valuesPerNode <= 0) missing.emplace_back("no analysis field (sys_analysis_field)");
    if (system == nullptr || system->sys_analysis_type.isNull()) missing.emplace_back("no analysis type (sys_analysis_type)");
    std::string text = "Error! The model has ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
      text += i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ";
      text += missing[i];
    }
    logMessage((text + ": there is nothing to compute.\n").c_str());
    markFailureLine();
    return 1;
  }
  std::vector<KeywordCode> stages = {codeOfWideName(std::wstring(system->sys_analysis_type.view()))};
  if (system->sys_analysis_eigen) {
    if (system->sys_analysis_eigen->_2ndAnalysisType == 1) stages.push_back(kKwModalInSitu);
    if (system->sys_analysis_eigen->_2ndAnalysisType == 2) stages.push_back(kKwBucklingInSitu);
  }

  a.materialCount = modelMaterialCount();
  rebuildAfterMeshChange(0);
  if (!meshHasElements()) {
    logMessage("Error! The model has no element with a material: there is nothing to compute.\n");
    markFailureLine();
    return 1;
  }
  a.elementSizeCode = elementFamilySizeCode();
  createElementRecordStore();
  if (a.userSubroutinesActive != 0) initUserApplication();

  int32_t boundaryMode = 1;
  if ((system->sys_opt_restart && system->sys_opt_restart->restart > 0) || a.initializationFileGiven != 0) {
    a.initializationFileGiven = 1;
    readRestartInitialization(0);
    boundaryMode = 2;
  } else {
    initialNodalValues(0);
  }
  if (!mdbHasRecord(kDbCurrentTime, 0, 0)) writeReal(kDbCurrentTime, 0.0);

  RunProgress run;

  for (int32_t s = 0; s < static_cast<int32_t>(stages.size()); ++s) {
    // Stage set-up.
    const KeywordCode code = stages[s];
    resetStageSettings(*system, s, code);
    if (code == kKwNone) continue;
    applyStageType(*system, s, code, boundaryMode, run);
    StageLoop stage;
    stage.s = s;
    stage.code = code;
    readStageSettings(*system, stage);
    stage.outputInterval = 1;
    stage.outputCounter = 0;
    run.restartCounter = 0;
    run.restartInterval = system->sys_opt_restart && system->sys_opt_restart->save_interval > 0
                              ? system->sys_opt_restart->save_interval
                              : 0;
    run.stopCode = 0;
    stage.reduction = false;
    stage.lastReduced = 1e50;
    rc.convergedFlag = 0;
    if (getEnvInt("KIVO_AFEM") > 0) {
      rc.afemIteration1 = 1;
      rc.afemIteration2 = 1;
      for (int32_t table : {kDbAfemFirstPassValues, kDbAfemSecondPassValues, kDbAfemThirdPassValues}) mdbResetDatabase(table, a.valuesPerNode);
    }
    stage.minimumIterations = 2;
    stage.committed = 0;
    stage.dt = 0.0;
    stage.restartStages = false;

    stage.fields = stageFieldsPath(code, s);

    // Time loop, one target interval at a time.
    beginLinearTransientStage();
    const int32_t stepsBefore = run.stepsDone;
    const int32_t factorisationsBefore = phaseTimers().factorisations;
    const int32_t stopValue = runStageWithItsFields(run, stage);
    logStageSummary(s, code, run.stepsDone - stepsBefore, phaseTimers().factorisations - factorisationsBefore,
                    stage.fields);
    if (stopValue > 10) return stopValue;
    if (stage.restartStages) {
      // The stages run again on the refined mesh: the run is clean only when they end cleanly
      // (a pass that fails, say for memory, is the run's result).
      run.result = 1;
      s = -1;
      continue;
    }
    if (run.stopCode == 2 || run.stopCode == 4) break;
  }

  // After the stages.
  if (run.stagesRun == 0) {
    logMessage("Error! The model has no analysis stage to run (sys_analysis_type none): nothing was computed.\n");
    return 1;
  }
  if (system->sys_opt_restart && system->sys_opt_restart->bool_norestart == 0 &&
      (run.restartInterval == 0 || (!run.lastIntervalSaved && run.stopCode == 1))) {
    readRestartInitialization(1);
  }
  return run.result;
}

}  // namespace vorbix
