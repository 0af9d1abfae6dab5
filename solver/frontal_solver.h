#pragma once
// The system's own out-of-core frontal solver: the front plan, the matrix pass (assembly and
// elimination, frontal_assembly.cpp), forward elimination and back substitution. The passes
// walk the elements in the plan's element order (frontalElementOrder): the numbering order, or
// for the own solver a front-reducing order when that gives a narrower front (the front's
// elimination costs grow with the square of its width). Only the active front is in memory, every
// eliminated equation's pivot row (and, in eigen solutions, its mass row) goes to a scratch
// file beside the job. The matrix pass is in frontal_assembly.h; this header holds the plan, the
// forward and back passes and what the passes and the subspace iteration share.
//
// Scratch files (solver_scratch_files.h), native 32-bit integers and 64-bit doubles:
//   .t3  one record per element with nodes, in the plan's element order: maximum-element-equations
//        codes, the element's codes first (+-(slot + 1), negative at the equation's last
//        appearance in that order);
//   .t4  the elimination order: slot + 1 of the r-th eliminated equation, one per slot (-1
//        past the planned count);
//   .t5  front position at elimination, then front width at elimination (one per slot each,
//        -1 for a slot never eliminated), then for kinds 5 and 6 the elimination indices;
//   .t8  pivot rows in elimination order, width-at-elimination doubles each, pivot at the
//        equation's position (1 for a fixed equation);
//   .t9  the matching mass rows (eigen solutions);
//   .t10 the reduced right-hand sides, right-hand-side-count doubles per eliminated equation;
//   .t11 the pivot rows in reverse elimination order (subspace iteration).

#include <cstdint>
#include <span>
#include <vector>

#include "solver/frontal_scratch_io.h"

namespace vorbix {

// The front holds at most this many positions.
inline constexpr int32_t kMaxFrontWidth = 1000000;
// A pivot at or below this is counted as bad.
inline constexpr double kBadPivot = 1e-20;

// The per-slot tables of the plan as the passes read them back from ".t5" and ".t4".
struct FrontalPlanTables {
  std::vector<int32_t> position;  // front position at elimination, -1 when never eliminated
  std::vector<int32_t> width;     // front width at elimination, -1 when never eliminated
  std::vector<int32_t> order;     // slot + 1 of the r-th eliminated equation (only with the order)
};
FrontalPlanTables readFrontalPlan(bool withOrder);
// The third block of ".t5" (SPOOLES kinds only): the row of each slot in the sparse system,
// -1 for slots outside it.
std::vector<int32_t> readEliminationIndices();

// Shared state of the frontal passes (process-wide, analysis thread only).
struct FrontalState {
  // Per slot, kept by an eigen factorisation: the shifted stiffness pivot and the mass
  // diagonal at elimination (empty otherwise).
  std::vector<double> keptStiffnessPivot;
  std::vector<double> keptMassDiagonal;
  // While set (during the subspace iteration) the back pass keeps the pivot rows in ".t11".
  bool keepPivotRows = false;
  // The whole pivot-row file (".t8") in memory, loaded by the first forward pass of a subspace
  // iteration when it fits half the memory budget; the passes then read their rows from here
  // and solve the right-hand sides in column groups over the worker threads. Cleared with
  // keepPivotRows.
  std::vector<double> pivotRowsInMemory;
  bool pivotRowsLoaded = false;
};
FrontalState& frontalState();
void resetFrontalState();

// Encoded element equation: slot of a code, and whether the code marks the last appearance.
inline int32_t codeSlot(int32_t code) { return (code < 0 ? -code : code) - 1; }
inline bool eliminatedHere(int32_t code) { return code < 0; }

// The order in which the plan and the passes walk the elements (every element index once), set
// by the last front plan; the numbering order when no plan for the current element count was
// made.
std::span<const int32_t> frontalElementOrder();

// The element records of ".t3" read back in the plan's element order: for each element that
// holds nodes, its encoded equations (node count times equations per node).
class ElementCodeRecords {
 public:
  ElementCodeRecords();
  // The codes of element e from the next record; empty, with nothing read, for an element that
  // holds no nodes. Valid until the next call.
  std::span<const int32_t> next(int32_t element);

 private:
  std::vector<int32_t> codes_;
  ScratchReader records_;
};

// The front plan of the elements (the element node table; nodes' last appearances in element
// order are negated there) for the solver kind: chooses the element order (for kind 0 the
// front-reducing order when its largest front is narrower, else the numbering order), writes
// ".t3" to ".t5" (with the SPOOLES kinds' elimination indices) and returns the largest front
// width and the planned equation count; the library kinds need no front. The sizes come from
// the equation numbering.
void planFrontalSolution(int32_t kind, int32_t slotCount, int32_t pastLastNode, int32_t elementCount,
                         int32_t maxNodesPerElement, int32_t equationsPerNode, int32_t maxElementEquations,
                         int32_t* elementNodeTable, int32_t* largestFrontWidth, int32_t* plannedEquationCount);
// Forward elimination of rightHandSideCount right-hand sides (slot major) from the pivot rows
// of ".t8"; the reduced right-hand sides go to ".t10". subspaceIteration: 0 outside the
// subspace iteration, else its iteration number.
void frontalForwardElimination(int32_t rightHandSideCount, double* rightHandSide, const int32_t* equationStatus,
                               int32_t subspaceIteration);
// Back substitution into solution (slot major); outside eigen solutions the solution goes to the
// solution transfer.
void frontalBackSubstitution(int32_t rightHandSideCount, double* solution, const int32_t* equationStatus,
                             int32_t subspaceIteration);

// Closes every frontal scratch file (".t3" to ".t20"); they stay on disk until
// closeSolverFiles removes them.
void closeFrontalFiles();

}  // namespace vorbix
