#pragma once
// The hooks through which the boundary conditions and the mesh refinement reach the result
// files, which sit above them. The result writers fill the table (installResultHooks in
// results/result_hooks.h) and the run entry installs it before a run. Until then no result is
// written and no earlier result is read.

#include <string>
#include <vector>

namespace vorbix {

struct ResultHooks {
  // Writes the nodal results of the current step (initial: the step of the start values).
  void (*writeStepResults)(bool initial) = [](bool) {};
  // The columns of the nodal results read from an earlier run's text file; empty without one.
  const std::vector<std::string>& (*importedNodalColumns)() = []() -> const std::vector<std::string>& {
    static const std::vector<std::string> none;
    return none;
  };
  // A refined model's result files: keep the run's file names, remove the files of the run
  // (deleteResultFiles with numberedSeries) and forget their names, and restore the kept names.
  void (*keepResultFileNames)() = [] {};
  void (*deleteResultFiles)(bool numberedSeries) = [](bool) {};
  void (*clearJobFileNames)() = [] {};
  void (*restoreResultFileNames)() = [] {};
};

// The process-wide table.
ResultHooks& resultHooks();

}  // namespace vorbix
