#pragma once
// The equation layout: process-wide values of the equation numbering that the field
// set-up, the nodal flags and the node topology fill, and the solver reads: the
// equation-variable table of a node, the arc-length control's value count, and the planning
// and numbering states that a new mesh resets. Reset at the start of every run.

#include <cstdint>
#include <vector>

namespace vorbix {

struct EquationDofMap {
  // Equation variables per node.
  int32_t equationsPerNode = 0;
  // For equation variable k of a node, the position of its value in the node's value record.
  std::vector<int32_t> variablePosition;
  // Set when a fixed flag of a velocity-type unknown changed: number the equations again.
  int32_t renumberFlag = 0;
  // Set when the solver kind assembles straight into the multigrid library.
  int32_t directAmgAssembly = 0;
};
EquationDofMap& equationDofMap();

struct ArcLengthControl {
  int32_t active = 0;
  int32_t valueCount = 0;
  double loadFactor = 0.0;
};
ArcLengthControl& arcLengthControl();

// Largest node count of an element record (extended lists included) or Dravo patch; sizes
// the arrays of the element passes, the equation numbering and the solvers.
int32_t& largestElementNodeCount();
// 0 when no front plan exists; the frontal planning sets 1 or 2.
int32_t& frontalPlanState();
int32_t& eigenSolutionFlag();
int32_t& equationNumberingState();

void resetEquationLayout();

}  // namespace vorbix
