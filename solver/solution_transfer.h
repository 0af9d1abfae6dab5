#pragma once
// Transfer of a solution by equation slot into the nodal records: the current nodal values
// (database 254, version 1) take the solved increment, and the increment (or, in
// frequency-domain analysis, the imaginary part) goes to database 255, version 0.

#include <cstdint>
#include <span>

namespace vorbix {

// The numbering a solution vector follows: equation slot of equation k of node j is
// (j - firstNode) x equationsPerNode + k; a slot is free when its status is 0. The solution
// holds rightHandSides values per slot (the transfer reads the first).
struct SolutionNumbering {
  int32_t firstNode = 0;
  int32_t pastLastNode = 0;
  int32_t rightHandSides = 1;
  std::span<const int32_t> status;
};

// The numbering of the current solution: the equation numbering's node range and status, and
// the dispatcher's right-hand-side count.
SolutionNumbering currentSolutionNumbering();

// The transfer by the solution mode of the dispatcher (solverState(): 0 plain, 1 arc-length
// correction, 2 arc-length reference solution); in modes 1 and 2 the norm of the free values
// becomes the dispatcher's solution norm. Returns the solution mode. The one-argument form uses
// currentSolutionNumbering().
int32_t applySolutionIncrement(std::span<const double> solution, const SolutionNumbering& numbering);
int32_t applySolutionIncrement(const double* solution);
// Frequency-domain systems: real and imaginary parts by slot (mode 0 only; in modes 1 and 2 no
// node is touched and the solution norm becomes 0).
void applyComplexSolution(std::span<const double> real, std::span<const double> imaginary,
                          const SolutionNumbering& numbering);
void applyComplexSolution(const double* real, const double* imaginary);

}  // namespace vorbix
