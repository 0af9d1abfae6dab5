#include "solver/step_completion.h"

#include <algorithm>
#include <chrono>

#include "analysis_data/adaptive_refinement.h"
#include "analysis_data/ale_remeshing.h"
#include "analysis_data/analysis_layout.h"
#include "analysis_data/body_loads.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/mesh_setup.h"
#include "analysis_data/mesh_splitting.h"
#include "analysis_data/nodal_flags.h"
#include "analysis_data/nodal_layout.h"
#include "constraints/rigid_bodies/joint.h"
#include "constraints/rigid_bodies/rigid_body_motion.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "elements/materials/elastic_matrices.h"
#include "model/model_classes.h"
#include "results/mode_shapes.h"
#include "results/step_results.h"
#include "solver/accepted_state.h"
#include "solver/arc_length.h"
#include "solver/run_control_hooks.h"
#include "solver/run_control_state.h"
#include "solver/solver_dispatch.h"
#include "solver/solver_scratch_files.h"

namespace vorbix {

RefinementState& refinementState() {
  static RefinementState state;
  return state;
}

void resetStepCompletionState() { refinementState() = RefinementState{}; }

void endOfStepHooks(double time, int32_t* committed) {
  const AnalysisLayout& a = analysisLayout();
  mlsEndOfStepHook();
  if (a.model && a.model->system && !a.model->system->sys_mesh_remesh.empty() && a.model->system->sys_timestep) {
    remeshAle(0, committed);
  }
  if (runControl().convergedFlag != 0) runControlHooks().processFailure(time, committed);
  if (a.rigidBodyCount > 0) beginRigidBodyStep(committed);
}

void setupStepLoads() { setupBodyLoads(); }

namespace {

// Reads the refinement settings of the stage (database 167): maximum n, step n, restart.
void readRefinementSettings(int32_t stage) {
  RefinementState& s = refinementState();
  const std::span<const int32_t> list = mdbIntView(kDbOptAdaptiveTimestep, stage, 0);
  const auto isNumber = [](int32_t value) { return isKeywordCode(absInt(value)) == 0; };
  for (std::size_t i = 0; i < list.size(); ++i) {
    const int32_t code = absInt(list[i]);
    const bool hasNext = i + 1 < list.size();
    if (code == kKwMaximum) {
      if (hasNext && isNumber(list[i + 1]) && list[i + 1] > 0) s.largestCount = list[++i];
    } else if (code == kKwStep) {
      if (hasNext && isNumber(list[i + 1]) && list[i + 1] >= 0) s.stepInterval = list[++i];
    } else if (code == kKwRestart) {
      s.restart = 1;
    }
  }
}

void writeAfemTables() {
  const auto load = [](int32_t table, const wchar_t* extension) {
    mdbCopyDatabase(table, kDbNodeValues, 0);
    mdbCopyDatabase(table, kDbNodeValues, 2);
    setStepResultsPath(extension);
    writeResultHeader(false);
    writeStepResults(false);
  };
  mdbCopyDatabase(kDbNodeValues, kDbAfemFirstPassValues, 2);
  mdbCopyDatabase(kDbNodeValues, kDbAfemFirstPassValues, 0);
  load(kDbAfemThirdPassValues, L".oubl");
  load(kDbAfemSecondPassValues, L".oubh");
  runControl().afemIteration1 = 0;
  setStepResultsPath(L".oub");
  mdbCopyDatabase(kDbAfemFirstPassValues, kDbNodeValues, 2);
  mdbCopyDatabase(kDbAfemFirstPassValues, kDbNodeValues, 0);
}

}  // namespace

void runEigenStep(KeywordCode, double& time, double& increment, int32_t& eigenMode, int32_t& outputInterval,
                  int32_t& outputCounter, int32_t& stage, int32_t& result) {
  const AnalysisLayout& a = analysisLayout();
  // 1. Renumbering request of the stage.
  if (const std::span<const int32_t> request = mdbIntView(kDbStageRenumbering, stage, 0); request.size() >= 2) {
    if (request[0] < 0 || request[1] < 0) mdbReportMissingDatabase(kDbStageRenumbering, stage, 1);
    renumberMeshVersion(0, request[0], request[1]);
  }
  // 2. Eigen stage.
  if (eigenMode != 0) {
    logMessage("Starting Eigen Solution ...\n");
    int32_t modes = 1;
    int32_t subspace = subspaceIterationFlag();
    if (a.model && a.model->system && a.model->system->sys_analysis_eigen) {
      const csys_analysis_eigen& e = *a.model->system->sys_analysis_eigen;
      modes = e.noModes > 0 ? e.noModes : 1;
      subspace = e.use_subspaceiteration == 1 ? 1 : 0;
    }
    requestedModeCount() = modes;
    subspaceIterationFlag() = subspace;
    eigenSolutionFlag() = 1;
    selectSolverKind();
    // The eigen solution is the solver's time in the run's summary.
    const auto started = std::chrono::steady_clock::now();
    const int32_t status = solveEquations(0, increment, 0);
    phaseTimers().solver += static_cast<int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    requestedModeCount() = 1;
    eigenSolutionFlag() = 0;
    // A failed eigen solution leaves the run's result as it was (not clean) and writes no
    // mode shapes.
    if (status == 0) {
      const int32_t found = mdbRecordLength(kDbEigenvalues, 0, 0);
      if (found < modes) {
        logFormat("Warning! The eigen solution found %d of the %d modes asked for (noModes of sys_analysis_eigen).\n",
                  found, modes);
      }
      writeEigenResultsBinary(a.dataTitle);
      result = 0;
    }
    return;
  }
  // 3. Step results at the output interval.
  bool indicatorDone = false;
  ++outputCounter;
  // Only an accepted state is written, and each once, under its own time.
  if (outputCounter >= outputInterval && acceptedStateToWrite()) {
    runControlHooks().computeErrorIndicator();
    indicatorDone = true;
    outputCounter = 0;
    if (runControl().afemIteration1 == 4) writeAfemTables();
    writeStepResults(false);
  }
  // 4. Adaptive refinement.
  if (mdbHasRecord(kDbOptAdaptiveTimestep, stage, 0)) readRefinementSettings(stage);
  if (mdbHasRecord(kDbOptAdaptive, stage, 0)) {
    RefinementState& s = refinementState();
    if (!indicatorDone) runControlHooks().computeErrorIndicator();
    ++s.stepCounter;
    if (s.stepCounter >= s.stepInterval) {
      s.stepCounter = 0;
      if (s.counter <= s.largestCount) {
        int32_t last = -1;
        if (s.counter < s.largestCount) {
          logIntValue("Refinement count = ", s.counter + 1);
          closeSolverFiles();
          last = 0;
        }
        ++s.counter;
        eigenStepHook();
        if (runAdaptiveRefinement(stage, s.restart, 0, s.counter, last) != 0 && s.restart != 0) {
          time = runControl().startTime;
          stage = -1;
          int32_t one = 1;
          mdbAccessRecord(kDbCurrentTime, 0, nullptr, &time, &one, 0, kAccessWrite);
        }
      }
    }
  }
  // 5. Mesh refinement switch.
  if (const std::span<const int32_t> refine = mdbIntView(kDbStageRefinement, stage < 0 ? 0 : stage, 0);
      !refine.empty() && refine[0] != -kKwOff) {
    refineMesh(0);
    renumberMeshVersion(0, 1, 1);
  }
  // 6. Joints.
  if (a.rigidBodyCount > 0) commitRigidJoints();
}

}  // namespace vorbix
