/*
 * Prepares the PCGLSS library for a solution. registerPcglssCallbacks loads the library and hands
 * it the call-backs in several groups. configurePcglss fills the shared options (DOF table,
 * multiply mode, memory limit, error threshold, preconditioner mode) and logs the kind of solve.
 * The DOF table and multiply mode are rebuilt on every call; loading, registration, ordering
 * preparation and the remaining options happen only while the numbering's pcglssConfigured flag is
 * 0.
 */
#include "solver/pcglss_setup.h"

#include <algorithm>

#include "analysis_data/analysis_layout.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "libs/pcglss/pcglss_loader.h"
#include "solver/equation_numbering.h"
#include "solver/pcglss_binding.h"
#include "solver/pcglss_callbacks.h"
#include "solver/run_control_state.h"
#include "solver/solver_state.h"

namespace vorbix {

int32_t registerPcglssCallbacks() {
  // When the library does not load, nothing is registered and 0 is returned; configurePcglss then
  // ends the run.
  if (loadPcglss() == 0) return 0;
  const PcglssEntryPoints& e = pcglssLibrary().entries();
  e.initFuncPtrs(pcglssIterationPoll, pcglssIterationMonitor, pcglssSpeedupOptions, pcglssNoopInit4, pcglssNoopInit5,
                 pcglssMemoryLimitCallback);
  e.initFuncPtrs1(pcglssPreconditionerSelector, pcglssThreadCount, pcglssPreallocationQuery, pcglssNoopData4,
                  pcglssMatrixIndefinite, pcglssNoopData6, pcglssNoopData6, pcglssNoopData6);
  // Arguments are matched by position, so each call-back and nullptr must keep its place in this
  // list.
  e.initInterfaceFuncPtrs(pcglssElementInfo, pcglssElementMatrix, pcglssFixedDof, pcglssNodalForce,
                          pcglssCoupledSetCount, pcglssCoupledSet, pcglssConstraintEquationCount,
                          pcglssConstraintEquation, pcglssJobName, pcglssErrorMessage, pcglssMessage,
                          pcglssDummyValue, nullptr, nullptr, pcglssNodePType, nullptr, nullptr,
                          pcglssZeroPivotValue, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, pcglssMultiplyMode, pcglssMaterialCount, pcglssNextMaterial,
                          pcglssMaterialFrame);
  e.initFuncPtrs2(pcglssEigenHook1, pcglssEigenHook2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  e.initInterfaceFuncPtrs2(pcglssEigenParameters, pcglssElementMass, pcglssNextMaterialDensity, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr);
  return 1;
}

void configurePcglss(int32_t kind) {
  PcglssOptions& options = pcglssOptions();
  EquationNumbering& map = equationNumbering();
  bool keeps = true;
  // buildPcglssDofTable sets keeps, which picks the fast multiply mode; both run before the
  // configured check, so every call refreshes them.
  options.dofTable = buildPcglssDofTable(&keeps);
  options.fastMultMode = pcglssFastMultMode(keeps);
  // A later call returns here, keeping the thresholds, memory limit and preconditioner mode set
  // the first time.
  if (map.pcglssConfigured != 0) return;

  if (registerPcglssCallbacks() == 0) endRunForUnloadedPcglss();
  map.pcglssConfigured = 1;
  // The nodes of the matrix's graph (those with a free DOF) are at most the model's nodes and at
  // most its equations. What their ordering needs loads here, before the solution whose memory the
  // run measures, where the early load did not (a refined mesh's run loads the library anew).
  preparePcglssOrdering(std::min(std::max(map.pastLastNode - 1, 0), map.slotCount));
  options.memoryLimit = pcglssMemoryLimit();
  const double iterErrorNorm = runControl().iterativeTolerance;
  // A positive tolerance replaces the default and sets explicitThreshold. Otherwise the threshold
  // is 1e-4 with the vorticity group on and 1e-6 without, and explicitThreshold is left unchanged.
  if (iterErrorNorm > 0.0) {
    options.iterationThreshold = iterErrorNorm;
    options.explicitThreshold = 1;
  } else {
    options.iterationThreshold = analysisLayout().switchOn(kGroupVorticity) != 0 ? 1e-4 : 1e-6;
  }
  switch (kind) {
    case kSolverPcglssIterative: {
      logFormat("Sparse Iterative Solve: No of equations=%d, ErrorNorm=%g", map.slotCount, options.iterationThreshold);
      bool primal = false;
      options.preconditionerMode = iterativePreconditionerMode(&primal);
      if (primal) logMessage(" (primal)");
      logMessage(options.fastMultMode > 0 ? ", with fast mult-mode.\n" : ", PCG Preconditioning.\n");
      break;
    }
    case kSolverPcglssDirect:
      options.preconditionerMode = PCGLSS_SELECT_DIRECT;
      logFormat("Sparse Direct Solve: No of equations=%d.\n", map.slotCount);
      break;
    // Any kind other than the two above is handled as the Lanczos eigen solve, using the diagonal
    // PCG preconditioner.
    default:
      options.preconditionerMode = PCGLSS_SELECT_PCG_DIAGONAL;
      logFormat("Sparse Lanczos eigen solver: No of equations=%d, ErrorNorm=%g\n", map.slotCount,
                options.iterationThreshold);
      break;
  }
  logFormat("Sparse solver maximum memory allocation limit = %g mbytes.\n", options.memoryLimit);
}

}  // namespace vorbix
