#include "libs/pcglss/pcg_solver.h"

#include <cmath>
#include <limits>

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCore>

namespace pcglss {

using ColMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using RowMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
using Vector = Eigen::VectorXd;

struct PcgSolver::Impl {
  RowMatrix full;  // both triangles, row major for the threaded product
  Vector inverseDiagonal;
  std::unique_ptr<Eigen::IncompleteCholesky<double, Eigen::Lower, Eigen::AMDOrdering<int>>> cholesky;

  void precondition(const Vector& r, Vector& z) const {
    if (cholesky) {
      z = cholesky->solve(r);
    } else {
      z = inverseDiagonal.cwiseProduct(r);
    }
  }
};

PcgSolver::PcgSolver() : impl_(std::make_unique<Impl>()) {}
PcgSolver::~PcgSolver() = default;

void PcgSolver::setUp(const LowerCsc& a, bool incompleteCholesky, const MemoryBudget& budget) {
  const double entries = static_cast<double>(a.row.size());
  if (2.0 * entries > static_cast<double>(std::numeric_limits<int>::max())) {
    throw SolverError(PCGLSS_STATUS_NO_MEMORY, "matrix too large for the iterative solution");
  }
  // Lower copy, full copy and (at most about) a factor of the lower one's size.
  budget.require(12.0 * entries * (incompleteCholesky ? 4.0 : 3.0) + 64.0 * static_cast<double>(a.n),
                 "iterative solution");
  const int n = static_cast<int>(a.n);
  impl_->inverseDiagonal.resize(n);
  for (int j = 0; j < n; ++j) {
    // The diagonal leads every column.
    double d = a.value[static_cast<size_t>(a.colStart[j])];
    if (d < 0.0) throw SolverError(PCGLSS_STATUS_NEGATIVE_DIAGONAL, "negative diagonal at equation " + std::to_string(j), j);
    if (d == 0.0) throw SolverError(PCGLSS_STATUS_SINGULAR, "zero diagonal at equation " + std::to_string(j), j);
    impl_->inverseDiagonal[j] = 1.0 / d;
  }
  ColMatrix lower(n, n);
  {
    std::vector<Eigen::Triplet<double, int>> triplets;
    triplets.reserve(a.row.size());
    for (int j = 0; j < n; ++j) {
      for (int64_t p = a.colStart[j]; p < a.colStart[j + 1]; ++p) {
        triplets.emplace_back(static_cast<int>(a.row[p]), j, a.value[p]);
      }
    }
    lower.setFromTriplets(triplets.begin(), triplets.end());
  }
  impl_->full = lower.selfadjointView<Eigen::Lower>();
  impl_->cholesky.reset();
  if (incompleteCholesky) {
    auto ic = std::make_unique<Eigen::IncompleteCholesky<double, Eigen::Lower, Eigen::AMDOrdering<int>>>();
    ic->compute(lower);
    // Should the incomplete factorisation break down even with its shifts, the diagonal serves.
    if (ic->info() == Eigen::Success) impl_->cholesky = std::move(ic);
  }
}

PcgReport PcgSolver::solve(const std::vector<double>& bIn, std::vector<double>& xOut, double threshold,
                           int32_t maxIterations, const Monitor& monitor) const {
  const Eigen::Index n = impl_->full.rows();
  Eigen::Map<const Vector> b(bIn.data(), n);
  Vector x = Vector::Zero(n);
  PcgReport report;
  const double bNorm = b.norm();
  if (bNorm == 0.0) {
    xOut.assign(static_cast<size_t>(n), 0.0);
    report.converged = true;
    return report;
  }
  Vector r = b;
  Vector z(n), q(n);
  impl_->precondition(r, z);
  Vector p = z;
  double rz = r.dot(z);
  for (int32_t iteration = 1; iteration <= maxIterations; ++iteration) {
    q.noalias() = impl_->full * p;
    double pq = p.dot(q);
    if (!(pq > 0.0)) {
      throw SolverError(PCGLSS_STATUS_SINGULAR, "conjugate gradients broke down (matrix singular or indefinite) at iteration " +
                                                    std::to_string(iteration));
    }
    double alpha = rz / pq;
    x.noalias() += alpha * p;
    r.noalias() -= alpha * q;
    double relative = r.norm() / bNorm;
    report.iterations = iteration;
    report.relativeResidual = relative;
    if (monitor) monitor(iteration, relative * relative);
    if (relative <= threshold) {
      report.converged = true;
      break;
    }
    impl_->precondition(r, z);
    double rzNext = r.dot(z);
    p = z + (rzNext / rz) * p;
    rz = rzNext;
  }
  xOut.assign(x.data(), x.data() + n);
  return report;
}

}  // namespace pcglss
