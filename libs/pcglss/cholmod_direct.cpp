#include "libs/pcglss/cholmod_direct.h"

#include <chrono>
#include <cmath>
#include <limits>

extern "C" {
#include <suitesparse/cholmod.h>
}

namespace pcglss {

struct CholmodDirect::Impl {
  cholmod_common common{};
  cholmod_factor* factor = nullptr;

  Impl() {
    cholmod_l_start(&common);
    common.print = 0;
    common.error_handler = nullptr;
  }
  ~Impl() {
    freeFactor();
    cholmod_l_finish(&common);
  }
  void freeFactor() {
    if (factor != nullptr) cholmod_l_free_factor(&factor, &common);
    factor = nullptr;
  }
  // Turns CHOLMOD's status after a failed call into the interface status.
  [[noreturn]] void fail(const char* what, int32_t otherwise) const {
    if (common.status == CHOLMOD_OUT_OF_MEMORY || common.status == CHOLMOD_TOO_LARGE) {
      throw SolverError(PCGLSS_STATUS_NO_MEMORY, std::string(what) + ": out of memory");
    }
    throw SolverError(otherwise, std::string(what) + " failed, CHOLMOD status " + std::to_string(common.status));
  }
};

namespace {

cholmod_sparse viewOf(const LowerCsc& a) {
  cholmod_sparse view{};
  view.nrow = static_cast<size_t>(a.n);
  view.ncol = static_cast<size_t>(a.n);
  view.nzmax = a.row.size();
  view.p = const_cast<int64_t*>(a.colStart.data());
  view.i = const_cast<int64_t*>(a.row.data());
  view.x = const_cast<double*>(a.value.data());
  view.stype = -1;
  view.itype = CHOLMOD_LONG;
  view.xtype = CHOLMOD_REAL;
  view.dtype = CHOLMOD_DOUBLE;
  view.sorted = 1;
  view.packed = 1;
  return view;
}

// A pivot at or below this share of its equation's diagonal counts as zero. Round-off leaves
// about 1e-16 of it in a mechanism; a well-posed but badly conditioned model keeps far more.
constexpr double kRelativeZeroPivot = 1e-12;

// Pivots of the factor in factor order: D for LDL', the squared diagonal for LL'.
std::vector<double> pivotsOf(const cholmod_factor& f) {
  std::vector<double> pivots(f.n, 0.0);
  const double* x = static_cast<const double*>(f.x);
  if (f.is_super) {
    const auto* super = static_cast<const int64_t*>(f.super);
    const auto* pi = static_cast<const int64_t*>(f.pi);
    const auto* px = static_cast<const int64_t*>(f.px);
    for (size_t s = 0; s < f.nsuper; ++s) {
      int64_t rows = pi[s + 1] - pi[s];
      for (int64_t j = super[s]; j < super[s + 1]; ++j) {
        int64_t local = j - super[s];
        double d = x[px[s] + local + local * rows];
        pivots[static_cast<size_t>(j)] = d * d;
      }
    }
  } else {
    const auto* p = static_cast<const int64_t*>(f.p);
    for (size_t j = 0; j < f.n; ++j) {
      double d = x[p[j]];
      pivots[j] = f.is_ll ? d * d : d;
    }
  }
  return pivots;
}

}  // namespace

CholmodDirect::CholmodDirect() : impl_(std::make_unique<Impl>()) {}
CholmodDirect::~CholmodDirect() = default;

void CholmodDirect::factorize(const LowerCsc& a, bool indefinite, double zeroPivot, const MemoryBudget& budget,
                              FactorReport& report) {
  impl_->freeFactor();
  cholmod_common& c = impl_->common;
  cholmod_sparse view = viewOf(a);
  bool supernodal = !indefinite;
  for (;;) {
    c.supernodal = supernodal ? CHOLMOD_SUPERNODAL : CHOLMOD_SIMPLICIAL;
    c.final_ll = supernodal ? 1 : 0;
    c.quick_return_if_not_posdef = 1;
    auto started = std::chrono::steady_clock::now();
    cholmod_factor* f = cholmod_l_analyze(&view, &c);
    report.orderingSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (f == nullptr) impl_->fail("ordering", PCGLSS_STATUS_ORDERING);
    impl_->factor = f;
    report.factorEntries = supernodal ? static_cast<double>(f->xsize) : c.lnz;
    report.estimatedBytes = supernodal ? 8.0 * static_cast<double>(f->xsize) + 8.0 * static_cast<double>(f->ssize)
                                       : 16.0 * c.lnz + 40.0 * static_cast<double>(a.n);
    report.method = supernodal ? "supernodal LL'" : "simplicial LDL'";
    budget.require(report.estimatedBytes + a.bytes(), "factorisation");
    started = std::chrono::steady_clock::now();
    cholmod_l_factorize(&view, f, &c);
    report.factorSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (c.status == CHOLMOD_NOT_POSDEF && supernodal) {
      // Not positive definite: take the LDL' route.
      impl_->freeFactor();
      supernodal = false;
      report.fellBack = true;
      continue;
    }
    if (c.status == CHOLMOD_NOT_POSDEF) {
      const int64_t equation = static_cast<const int64_t*>(f->Perm)[f->minor];
      impl_->freeFactor();
      throw SolverError(PCGLSS_STATUS_SINGULAR, "zero pivot at equation " + std::to_string(equation), equation);
    }
    if (c.status < CHOLMOD_OK) impl_->fail("factorisation", PCGLSS_STATUS_FACTOR_FAILED);
    break;
  }
  const cholmod_factor& f = *impl_->factor;
  std::vector<double> pivots = pivotsOf(f);
  const auto* perm = static_cast<const int64_t*>(f.Perm);
  // The diagonal of the matrix, for the relative pivot test: a pivot that has lost all but
  // round-off of its equation's own diagonal belongs to a mechanism (a structure without
  // enough supports), whatever the scale of the model.
  std::vector<double> diagonal(static_cast<size_t>(a.n), 0.0);
  for (int64_t col = 0; col < a.n; ++col) {
    for (int64_t k = a.colStart[static_cast<size_t>(col)]; k < a.colStart[static_cast<size_t>(col) + 1]; ++k) {
      if (a.row[static_cast<size_t>(k)] == col) diagonal[static_cast<size_t>(col)] = a.value[static_cast<size_t>(k)];
    }
  }
  report.minPivot = std::numeric_limits<double>::infinity();
  for (size_t j = 0; j < pivots.size(); ++j) {
    double magnitude = std::fabs(pivots[j]);
    const double own = std::fabs(diagonal[static_cast<size_t>(perm[j])]);
    if (!(magnitude > zeroPivot) || !(magnitude > kRelativeZeroPivot * own)) {
      // The permutation belongs to the factor: read it before the factor goes.
      const int64_t equation = perm[j];
      impl_->freeFactor();
      throw SolverError(PCGLSS_STATUS_SINGULAR, "zero pivot at equation " + std::to_string(equation), equation);
    }
    report.minPivot = std::min(report.minPivot, magnitude);
  }
}

void CholmodDirect::solve(std::vector<double>& x) const {
  if (impl_->factor == nullptr) throw SolverError(PCGLSS_STATUS_FATAL, "solution without a factorisation");
  cholmod_common& c = impl_->common;
  cholmod_dense b{};
  b.nrow = x.size();
  b.ncol = 1;
  b.nzmax = x.size();
  b.d = x.size();
  b.x = x.data();
  b.xtype = CHOLMOD_REAL;
  b.dtype = CHOLMOD_DOUBLE;
  cholmod_dense* solution = cholmod_l_solve(CHOLMOD_A, impl_->factor, &b, &c);
  if (solution == nullptr) impl_->fail("solution", PCGLSS_STATUS_FATAL);
  const double* values = static_cast<const double*>(solution->x);
  std::copy(values, values + x.size(), x.begin());
  cholmod_l_free_dense(&solution, &c);
}

}  // namespace pcglss
