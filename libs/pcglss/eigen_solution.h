#pragma once
// The eigen solution over Spectra. Modal: K x = l M x, the eigenvalues nearest a small negative
// shift (shift-invert, so rigid-body modes are found). Buckling: K x = l G x with K positive
// definite, through G x = (1 / l) K x. Spectra's headers stay in the .cpp.

#include <cstdint>
#include <sstream>
#include <vector>

#include "libs/pcglss/problem.h"

namespace pcglss {

struct EigenRequest {
  bool buckling = false;
  int32_t modeCount = 1;
  double zeroPivot = 0.0;
};

struct EigenResult {
  std::vector<double> values;                // ascending (modal) or by ascending magnitude (buckling)
  std::vector<std::vector<double>> vectors;  // one per value, over the equations
};

// Status 13 when no shift can be factorised, 1 when the iteration does not converge.
EigenResult solveEigenproblem(const LowerCsc& k, const LowerCsc& m, const EigenRequest& request,
                              const MemoryBudget& budget, std::ostringstream& log);

}  // namespace pcglss
