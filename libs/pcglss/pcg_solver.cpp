#include "libs/pcglss/pcg_solver.h"

#include <algorithm>
#include <cmath>
#include <limits>

// The matrix product runs on the library's workers (below), never on an OpenMP team of Eigen's:
// an OpenMP team between two products of a few tens of microseconds spins, or is woken from its
// sleep at every product, beside the program's threads.
#define EIGEN_DONT_PARALLELIZE
#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCore>

#include "libs/pcglss/workers.h"

namespace pcglss {

using ColMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using RowMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
using Vector = Eigen::VectorXd;

// Matrix entries a thread of the product takes at least: a product of fewer costs less than
// waking a thread for it (and far less than a thread that is slow to come on a busy machine).
constexpr Eigen::Index kEntriesPerProductThread = 1 << 20;

struct PcgSolver::Impl {
  RowMatrix full;  // both triangles, row major for the threaded product
  int threads = 1;  // of the product
  Vector inverseDiagonal;
  std::unique_ptr<Eigen::IncompleteCholesky<double, Eigen::Lower, Eigen::AMDOrdering<int>>> cholesky;

  // q = full p, each row summed in its own order whatever the thread count.
  void multiply(const Vector& p, Vector& q) const {
    const Eigen::Index n = full.rows();
    if (threads > 1) {
      const auto count = static_cast<size_t>(threads);
      const int* start = full.outerIndexPtr();
      const Eigen::Index entries = full.nonZeros();
      // Rows cut into `count` runs of about equal entries.
      auto rowsOf = [&](size_t t) {
        const Eigen::Index target = entries * static_cast<Eigen::Index>(t) / static_cast<Eigen::Index>(count);
        return static_cast<Eigen::Index>(std::lower_bound(start, start + n, target) - start);
      };
      auto work = [&](size_t t) {
        const Eigen::Index first = rowsOf(t);
        const Eigen::Index last = t + 1 == count ? n : rowsOf(t + 1);
        if (last > first) q.segment(first, last - first).noalias() = full.middleRows(first, last - first) * p;
      };
      if (Workers::shared().runShared(count, work)) return;
    }
    q.noalias() = full * p;
  }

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

void PcgSolver::setUp(const LowerCsc& a, bool incompleteCholesky, const MemoryBudget& budget, int threads) {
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
  impl_->threads = static_cast<int>(std::clamp<Eigen::Index>(impl_->full.nonZeros() / kEntriesPerProductThread, 1,
                                                             std::max(threads, 1)));
  impl_->cholesky.reset();
  if (incompleteCholesky) {
    auto ic = std::make_unique<Eigen::IncompleteCholesky<double, Eigen::Lower, Eigen::AMDOrdering<int>>>();
    ic->compute(lower);
    // Should the incomplete factorisation break down even with its shifts, the diagonal serves.
    if (ic->info() == Eigen::Success) impl_->cholesky = std::move(ic);
  }
}

int PcgSolver::productThreads() const { return impl_->threads; }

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
    impl_->multiply(p, q);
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
