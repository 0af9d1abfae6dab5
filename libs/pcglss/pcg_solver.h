#pragma once
// PcgSolver: preconditioned conjugate gradients over Eigen, with an incomplete Cholesky or a
// diagonal preconditioner. Eigen's headers stay in the .cpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "libs/pcglss/problem.h"

namespace pcglss {

struct PcgReport {
  int32_t iterations = 0;
  double relativeResidual = 0.0;
  bool converged = false;
};

class PcgSolver {
 public:
  // Called after every iteration with the iteration count and |r|^2 / |b|^2.
  using Monitor = std::function<void(int32_t iteration, double squaredError)>;

  PcgSolver();
  ~PcgSolver();
  PcgSolver(const PcgSolver&) = delete;
  PcgSolver& operator=(const PcgSolver&) = delete;

  // Takes the matrix and builds the preconditioner. A diagonal entry below 0 gives status 3, a
  // zero one status 9. The matrix products of the solution take up to `threads` threads, fewer
  // where the matrix is too small to repay them.
  void setUp(const LowerCsc& a, bool incompleteCholesky, const MemoryBudget& budget, int threads = 1);
  // Solves from a zero start until |r| <= threshold |b| or the iteration limit.
  PcgReport solve(const std::vector<double>& b, std::vector<double>& x, double threshold, int32_t maxIterations,
                  const Monitor& monitor) const;
  // The threads of the matrix products.
  int productThreads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pcglss
