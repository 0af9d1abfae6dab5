// The tree-parallel supernodal Cholesky factorisation, compiled in: on random sparse positive
// definite matrices of 3-D grids it gives the solution of a dense solve, the factor CHOLMOD's own
// numeric factorisation gives on the same analysis, and the same factor to the last bit on 1, 2, 3
// and 8 threads. A matrix that is not positive definite stops it at the pivot's column (in a leaf
// of the tree or at its root) and sends the direct solution to LDL'; a singular one still names
// its equation. The solutions with the factor are CHOLMOD's to round-off and the same bits on any
// thread count.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <string>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "libs/pcglss/cholmod_direct.h"
#include "libs/pcglss/cholmod_view.h"
#include "libs/pcglss/problem.h"
#include "libs/pcglss/supernodal_cholesky.h"

extern "C" {
#include <suitesparse/cholmod.h>
}

namespace pcglss {
namespace {

// A grid of nx x ny x nz nodes with `dofs` equations each, node after node. Every pair of
// neighbouring nodes (faces and edge diagonals) adds a random rank-one coupling w w' over their
// equations, and every equation `shift` on its diagonal: positive definite for shift > 0. With
// `floating` the coupling is w (x_a - x_b) instead, the constant of every variable left free.
struct Grid {
  int nx, ny, nz, dofs;
  int64_t equations() const { return static_cast<int64_t>(nx) * ny * nz * dofs; }
};

LowerCsc gridMatrix(const Grid& g, double shift, unsigned seed, bool floating = false) {
  const int64_t n = g.equations();
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<std::map<int64_t, double>> columns(static_cast<size_t>(n));
  auto add = [&](int64_t r, int64_t c, double v) {
    if (r < c) std::swap(r, c);
    columns[static_cast<size_t>(c)][r] += v;
  };
  auto node = [&](int i, int j, int k) { return (static_cast<int64_t>(k) * g.ny + j) * g.nx + i; };
  for (int64_t e = 0; e < n; ++e) add(e, e, shift);
  for (int k = 0; k < g.nz; ++k) {
    for (int j = 0; j < g.ny; ++j) {
      for (int i = 0; i < g.nx; ++i) {
        for (const auto& step : {std::array<int, 3>{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}}) {
          const int i2 = i + step[0], j2 = j + step[1], k2 = k + step[2];
          if (i2 >= g.nx || j2 >= g.ny || k2 >= g.nz) continue;
          std::vector<int64_t> eqs;
          for (int d = 0; d < g.dofs; ++d) eqs.push_back(node(i, j, k) * g.dofs + d);
          for (int d = 0; d < g.dofs; ++d) eqs.push_back(node(i2, j2, k2) * g.dofs + d);
          std::vector<double> w;
          for (size_t q = 0; q < eqs.size(); ++q) w.push_back(value(random));
          if (floating) {
            for (size_t d = 0; d < static_cast<size_t>(g.dofs); ++d) w[d + static_cast<size_t>(g.dofs)] = -w[d];
          }
          for (size_t a = 0; a < eqs.size(); ++a)
            for (size_t b = 0; b <= a; ++b) add(eqs[a], eqs[b], w[a] * w[b]);
        }
      }
    }
  }
  LowerCsc m;
  m.n = n;
  m.colStart.push_back(0);
  for (const auto& column : columns) {
    for (const auto& [row, v] : column) {
      m.row.push_back(row);
      m.value.push_back(v);
    }
    m.colStart.push_back(static_cast<int64_t>(m.row.size()));
  }
  return m;
}

std::vector<int32_t> nodesOf(const Grid& g) {
  std::vector<int32_t> nodes(static_cast<size_t>(g.equations()));
  for (size_t e = 0; e < nodes.size(); ++e) nodes[e] = static_cast<int32_t>(e / static_cast<size_t>(g.dofs));
  return nodes;
}

Eigen::MatrixXd dense(const LowerCsc& a) {
  Eigen::MatrixXd d = Eigen::MatrixXd::Zero(a.n, a.n);
  for (int64_t c = 0; c < a.n; ++c) {
    for (int64_t e = a.colStart[static_cast<size_t>(c)]; e < a.colStart[static_cast<size_t>(c) + 1]; ++e) {
      d(a.row[static_cast<size_t>(e)], c) = a.value[static_cast<size_t>(e)];
      d(c, a.row[static_cast<size_t>(e)]) = a.value[static_cast<size_t>(e)];
    }
  }
  return d;
}

std::vector<double> rightHandSide(int64_t n) {
  std::vector<double> b(static_cast<size_t>(n));
  for (size_t i = 0; i < b.size(); ++i) b[i] = std::sin(0.37 * static_cast<double>(i)) + 0.5;
  return b;
}

const MemoryBudget kPlenty(1e12);

// CHOLMOD's supernodal analysis of a (its own choice of ordering), kept for the test's life.
class Analysis {
 public:
  // Without amalgamation (`relax` false) the supernodes are the fundamental ones: a column each
  // where no two columns share their structure.
  explicit Analysis(const LowerCsc& a, bool relax = true) : a_(a) {
    cholmod_l_start(&c_);
    c_.print = 0;
    c_.supernodal = CHOLMOD_SUPERNODAL;
    c_.final_ll = 1;
    if (!relax) {
      for (int k = 0; k < 3; ++k) {
        c_.nrelax[k] = 0;
        c_.zrelax[k] = 0.0;
      }
    }
    cholmod_sparse view = viewOf();
    f_ = cholmod_l_analyze(&view, &c_);
  }
  ~Analysis() {
    if (f_ != nullptr) cholmod_l_free_factor(&f_, &c_);
    cholmod_l_finish(&c_);
  }
  Analysis(const Analysis&) = delete;
  Analysis& operator=(const Analysis&) = delete;

  bool ok() const { return f_ != nullptr && f_->is_super; }
  size_t size() const { return f_->xsize; }
  size_t supernodes() const { return f_->nsuper; }
  const int64_t* perm() const { return static_cast<const int64_t*>(f_->Perm); }
  SupernodalPattern pattern() const {
    SupernodalPattern p;
    p.n = static_cast<int64_t>(f_->n);
    p.nsuper = static_cast<int64_t>(f_->nsuper);
    p.super = static_cast<const int64_t*>(f_->super);
    p.pi = static_cast<const int64_t*>(f_->pi);
    p.px = static_cast<const int64_t*>(f_->px);
    p.rows = static_cast<const int64_t*>(f_->s);
    p.perm = perm();
    return p;
  }
  // CHOLMOD's own numeric factor on a copy of the analysis.
  std::vector<double> cholmodFactor() {
    cholmod_factor* copy = cholmod_l_copy_factor(f_, &c_);
    cholmod_sparse view = viewOf();
    cholmod_l_factorize(&view, copy, &c_);
    const double* x = static_cast<const double*>(copy->x);
    std::vector<double> values(x, x + copy->xsize);
    cholmod_l_free_factor(&copy, &c_);
    return values;
  }
  // CHOLMOD's solution of A z = b for every column of b (n rows each) with the factor values x.
  std::vector<double> cholmodSolution(const std::vector<double>& x, const std::vector<double>& b, int64_t count) {
    cholmod_factor* copy = cholmod_l_copy_factor(f_, &c_);
    cholmod_sparse view = viewOf();
    cholmod_l_factorize(&view, copy, &c_);
    std::copy(x.begin(), x.end(), static_cast<double*>(copy->x));
    cholmod_dense rhs{};
    rhs.nrow = static_cast<size_t>(a_.n);
    rhs.ncol = static_cast<size_t>(count);
    rhs.nzmax = rhs.d = rhs.nrow;
    rhs.nzmax *= rhs.ncol;
    rhs.x = const_cast<double*>(b.data());
    rhs.xtype = CHOLMOD_REAL;
    rhs.dtype = CHOLMOD_DOUBLE;
    cholmod_dense* z = cholmod_l_solve(CHOLMOD_A, copy, &rhs, &c_);
    const double* values = static_cast<const double*>(z->x);
    std::vector<double> solution(values, values + b.size());
    cholmod_l_free_dense(&z, &c_);
    cholmod_l_free_factor(&copy, &c_);
    return solution;
  }

 private:
  cholmod_sparse viewOf() const {
    return lowerTriangleView(static_cast<size_t>(a_.n), a_.colStart.data(), a_.row.data(), a_.row.size(),
                             a_.value.data());
  }

  const LowerCsc& a_;
  cholmod_common c_{};
  cholmod_factor* f_ = nullptr;
};

// A small grid, one a little larger (several supernodes wider than a column chunk), a flat one
// with three equations per node (fronts taller than one row block of an update).
const Grid kGrids[] = {{4, 3, 5, 1}, {9, 8, 7, 1}, {7, 7, 7, 3}, {16, 12, 3, 3}};
// Fronts of several hundred rows: solutions below the diagonal block in more than one block,
// top supernodes of many chunks (too large for the dense comparison).
const Grid kTallFronts{12, 12, 12, 3};

TEST(SupernodalCholesky, SolvesAsADenseSolveOnAnyThreadCount) {
  for (const Grid& g : kGrids) {
    SCOPED_TRACE(g.equations());
    const LowerCsc a = gridMatrix(g, 0.05, static_cast<unsigned>(g.equations()));
    const std::vector<double> b = rightHandSide(a.n);
    const Eigen::VectorXd expected = dense(a).llt().solve(Eigen::Map<const Eigen::VectorXd>(b.data(), a.n));
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(threads);
      setFactorThreads(threads, 0.0);
      CholmodDirect direct;
      FactorReport report;
      direct.factorize(a, false, 0.0, kPlenty, report, nodesOf(g));
      EXPECT_EQ(report.method, "supernodal LL'");
      EXPECT_FALSE(report.fellBack);
      EXPECT_NE(report.layout.find("factor threads " + std::to_string(threads) + ":"), std::string::npos)
          << report.layout;
      std::vector<double> x = b;
      direct.solve(x);
      double worst = 0.0;
      for (int64_t i = 0; i < a.n; ++i)
        worst = std::max(worst, std::fabs(x[static_cast<size_t>(i)] - expected(i)) / expected.cwiseAbs().maxCoeff());
      EXPECT_LT(worst, 1e-10);
    }
  }
  setFactorThreads(1);
}

TEST(SupernodalCholesky, SameFactorAsCholmodAndTheSameBitsOnAnyThreadCount) {
  std::vector<Grid> grids(std::begin(kGrids), std::end(kGrids));
  grids.push_back(kTallFronts);
  // Small factors spread their tree alone (every supernode whole on one thread), the tall fronts
  // share supernodes of the top between the threads: both give the same bits.
  bool treeAlone = false, topShared = false;
  for (const Grid& g : grids) {
    SCOPED_TRACE(g.equations());
    const LowerCsc a = gridMatrix(g, 0.05, 7u + static_cast<unsigned>(g.equations()));
    Analysis analysis(a);
    ASSERT_TRUE(analysis.ok());
    const std::vector<double> reference = analysis.cholmodFactor();
    std::vector<double> first;
    const bool tall = g.equations() == kTallFronts.equations();
    if (tall) {
      // A supernode wider than the 384 columns a descendant's update is gathered in at a time.
      const SupernodalPattern pattern = analysis.pattern();
      int64_t widest = 0;
      for (int64_t k = 0; k < pattern.nsuper; ++k) widest = std::max(widest, pattern.super[k + 1] - pattern.super[k]);
      EXPECT_GT(widest, 384);
    }
    for (int threads : tall ? std::vector<int>{1, 3, 8} : std::vector<int>{1, 2, 3, 8}) {
      SCOPED_TRACE(threads);
      std::vector<double> x(analysis.size(), std::nan(""));
      SupernodalLayout layout;
      ASSERT_EQ(factorSupernodal(analysis.pattern(), a, x.data(), threads, layout), -1);
      if (threads > 1 && analysis.supernodes() > 8) {
        EXPECT_GT(layout.subtrees, 1);
      }
      if (threads > 1) {
        treeAlone = treeAlone || layout.topSupernodes == 0;
        topShared = topShared || layout.topSupernodes > 0;
      }
      double scale = 0.0, worst = 0.0;
      for (size_t k = 0; k < x.size(); ++k) {
        scale = std::max(scale, std::fabs(reference[k]));
        worst = std::max(worst, std::fabs(x[k] - reference[k]));
      }
      EXPECT_LT(worst, 1e-12 * scale);
      if (first.empty()) {
        first = x;
      } else {
        EXPECT_EQ(std::memcmp(first.data(), x.data(), x.size() * sizeof(double)), 0) << "factor differs";
      }
      // The entries sent straight to their kept places (a Newton iteration after another): the
      // same bits, with other values of the same pattern as well.
      const MatrixPlacement placement = placementOf(analysis.pattern(), a);
      ASSERT_TRUE(placement.fits(analysis.pattern(), a));
      std::vector<double> placed(analysis.size(), std::nan(""));
      ASSERT_EQ(factorSupernodal(analysis.pattern(), a, placed.data(), threads, layout, &placement), -1);
      EXPECT_EQ(std::memcmp(x.data(), placed.data(), x.size() * sizeof(double)), 0) << "placed factor differs";
      LowerCsc scaled = a;
      for (double& v : scaled.value) v *= 1.5;
      std::vector<double> direct(analysis.size()), kept(analysis.size());
      ASSERT_EQ(factorSupernodal(analysis.pattern(), scaled, direct.data(), threads, layout), -1);
      ASSERT_EQ(factorSupernodal(analysis.pattern(), scaled, kept.data(), threads, layout, &placement), -1);
      EXPECT_EQ(std::memcmp(direct.data(), kept.data(), x.size() * sizeof(double)), 0) << "placed factor differs";
    }
  }
  EXPECT_TRUE(treeAlone);
  EXPECT_TRUE(topShared);
}

// Into a block fresh from the system, nothing above a supernode's diagonal is written: the pages
// there stay the system's (they read as zero), and the factor is the same to the bit as in cleared
// memory, on one thread and on three. The grid's top supernodes are wide enough for a column's
// part above the diagonal to hold whole pages.
TEST(SupernodalCholesky, FreshBlockLeavesThePagesAboveTheDiagonalUntouched) {
  const Grid g{14, 14, 14, 3};
  const LowerCsc a = gridMatrix(g, 0.05, 43u);
  Analysis analysis(a);
  ASSERT_TRUE(analysis.ok());
  const SupernodalPattern pattern = analysis.pattern();
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t bytes = analysis.size() * sizeof(double);
  const size_t pages = (bytes + page - 1) / page;
  // The pages that hold no entry on or below a diagonal.
  std::vector<bool> upperOnly(pages, true);
  int64_t widest = 0;
  for (int64_t s = 0; s < pattern.nsuper; ++s) {
    const int64_t columns = pattern.super[s + 1] - pattern.super[s];
    const int64_t rows = pattern.pi[s + 1] - pattern.pi[s];
    widest = std::max(widest, columns);
    for (int64_t c = 0; c < columns; ++c) {
      const auto from = static_cast<size_t>(pattern.px[s] + c * rows + c) * sizeof(double);
      const auto to = static_cast<size_t>(pattern.px[s] + (c + 1) * rows) * sizeof(double);
      for (size_t q = from / page; q <= (to - 1) / page; ++q) upperOnly[q] = false;
    }
  }
  ASSERT_GT(widest, static_cast<int64_t>(page / sizeof(double)));
  const auto untouched = static_cast<size_t>(std::count(upperOnly.begin(), upperOnly.end(), true));
  ASSERT_GT(untouched, 0u);
  const std::vector<double> reference = analysis.cholmodFactor();
  std::vector<double> cleared(analysis.size(), std::nan(""));
  SupernodalLayout layout;
  ASSERT_EQ(factorSupernodal(pattern, a, cleared.data(), 1, layout), -1);
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    auto* x = static_cast<double*>(block);
    ASSERT_EQ(factorSupernodal(pattern, a, x, threads, layout, nullptr, true), -1);
    std::vector<unsigned char> resident(pages);
    ASSERT_EQ(::mincore(block, bytes, resident.data()), 0);
    size_t touched = 0;
    for (size_t q = 0; q < pages; ++q) touched += upperOnly[q] && (resident[q] & 1) != 0 ? 1 : 0;
    EXPECT_EQ(touched, 0u) << "of " << untouched << " pages above the diagonal";
    EXPECT_EQ(std::memcmp(x, cleared.data(), bytes), 0) << "factor differs";
    double scale = 0.0, worst = 0.0;
    for (size_t k = 0; k < reference.size(); ++k) {
      scale = std::max(scale, std::fabs(reference[k]));
      worst = std::max(worst, std::fabs(x[k] - reference[k]));
    }
    EXPECT_LT(worst, 1e-12 * scale);
    ::munmap(block, bytes);
  }
}

// The ordering and analysis of one factorisation are kept for the next of the very same pattern
// (a Newton iteration after another): the solution is then the same to the bit as with an analysis
// of its own. Another pattern, or the same entries grouped into other nodes, is analysed anew.
TEST(SupernodalCholesky, KeptAnalysisOnlyForTheSamePatternAndTheSameBits) {
  const Grid g{9, 8, 7, 3};
  const Grid other{7, 7, 7, 3};
  const LowerCsc first = gridMatrix(g, 0.05, 31u);
  const LowerCsc second = gridMatrix(g, 0.2, 32u);  // the same pattern, other values
  const LowerCsc third = gridMatrix(other, 0.05, 33u);
  ASSERT_EQ(first.row, second.row);
  const std::vector<double> b = rightHandSide(first.n);
  auto solve = [&](const LowerCsc& a, const std::vector<int32_t>& nodes, int threads, FactorReport& report) {
    setFactorThreads(threads, 0.0);
    CholmodDirect direct;
    report = FactorReport{};
    direct.factorize(a, false, 0.0, kPlenty, report, nodes);
    std::vector<double> x(b.begin(), b.begin() + a.n);
    direct.solve(x);
    return x;
  };
  FactorReport report;
  solve(third, nodesOf(other), 1, report);
  // `second` analysed on its own, then after `first`, on 1 and on 8 threads.
  const std::vector<double> own = solve(second, nodesOf(g), 1, report);
  EXPECT_FALSE(report.analysisKept);
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    solve(third, nodesOf(other), threads, report);
    EXPECT_FALSE(report.analysisKept);
    solve(first, nodesOf(g), threads, report);
    EXPECT_FALSE(report.analysisKept);
    const std::vector<double> kept = solve(second, nodesOf(g), threads, report);
    EXPECT_TRUE(report.analysisKept);
    EXPECT_EQ(kept, own);
  }
  // The same pattern with its equations in nodes of one equation each: a new analysis, and the
  // solution of the dense solve.
  std::vector<int32_t> single(static_cast<size_t>(second.n));
  for (size_t eq = 0; eq < single.size(); ++eq) single[eq] = static_cast<int32_t>(eq);
  const std::vector<double> x = solve(second, single, 1, report);
  EXPECT_FALSE(report.analysisKept);
  const Eigen::VectorXd expected = dense(second).llt().solve(Eigen::Map<const Eigen::VectorXd>(b.data(), second.n));
  for (int64_t i = 0; i < second.n; ++i)
    EXPECT_NEAR(x[static_cast<size_t>(i)], expected(i), 1e-10 * expected.cwiseAbs().maxCoeff());
  setFactorThreads(1);
}

// The largest |A x - b| over the largest |b|.
double relativeResidual(const LowerCsc& a, const std::vector<double>& x, const std::vector<double>& b) {
  std::vector<double> ax(static_cast<size_t>(a.n));
  multiplySymmetric(a, x.data(), ax.data());
  double worst = 0.0, scale = 0.0;
  for (size_t i = 0; i < ax.size(); ++i) {
    worst = std::max(worst, std::abs(ax[i] - b[i]));
    scale = std::max(scale, std::abs(b[i]));
  }
  return worst / scale;
}

// The symmetric product over a range of rows per thread: the same bits as on one thread for every
// thread count, and A x within round-off of a sum in long double.
TEST(SymmetricProduct, TheSameBitsOnAnyThreadCountAndTheProductOfTheMatrix) {
  for (const Grid& g : {Grid{2, 2, 1, 3}, Grid{24, 16, 16, 3}}) {
    SCOPED_TRACE(g.equations());
    const LowerCsc a = gridMatrix(g, 0.05, 7u);
    std::vector<double> x(static_cast<size_t>(a.n));
    for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.37 * static_cast<double>(i) + 0.2) + 0.1;
    std::vector<long double> exact(x.size(), 0.0L), magnitude(x.size(), 0.0L);
    for (int64_t j = 0; j < a.n; ++j) {
      for (int64_t p = a.colStart[static_cast<size_t>(j)]; p < a.colStart[static_cast<size_t>(j) + 1]; ++p) {
        const auto i = static_cast<size_t>(a.row[static_cast<size_t>(p)]);
        const long double v = a.value[static_cast<size_t>(p)];
        exact[i] += v * x[static_cast<size_t>(j)];
        magnitude[i] += std::fabs(v * x[static_cast<size_t>(j)]);
        if (i != static_cast<size_t>(j)) {
          exact[static_cast<size_t>(j)] += v * x[i];
          magnitude[static_cast<size_t>(j)] += std::fabs(v * x[i]);
        }
      }
    }
    std::vector<double> one(x.size());
    multiplySymmetric(a, x.data(), one.data());
    for (size_t i = 0; i < x.size(); ++i) {
      EXPECT_LE(std::fabs(static_cast<long double>(one[i]) - exact[i]), 1e-14L * magnitude[i]) << i;
    }
    for (int32_t threads : {2, 3, 8}) {
      SCOPED_TRACE(threads);
      std::vector<double> y(x.size(), -1.0);
      multiplySymmetric(a, x.data(), y.data(), threads);
      EXPECT_EQ(std::memcmp(y.data(), one.data(), sizeof(double) * y.size()), 0);
    }
  }
}

// A factor of kFactorBlockBytes or more has its values in a block of their own, kept for the next
// factorisation of about its size while the block is a small share of the memory limit: the next
// factor clears the old values before it adds its matrix into them, and its solution is the same
// to the bit as with a block fresh from the system, on one thread and on eight. Under a limit the
// block is a large share of, nothing is kept. A factorisation that meets a pivot that is not
// positive in the block goes to LDL', which gives the block back to the system first.
TEST(SupernodalCholesky, KeptValuesBlockIsClearedForTheNextFactorAndGivesTheSameBits) {
  const Grid g{17, 16, 16, 3};
  const LowerCsc first = gridMatrix(g, 0.05, 41u);
  const LowerCsc second = gridMatrix(g, 0.3, 42u);  // the same pattern, other values
  ASSERT_EQ(first.row, second.row);
  const std::vector<double> b = rightHandSide(first.n);
  auto solve = [&](const LowerCsc& a, int threads, const MemoryBudget& budget, FactorReport& report) {
    setFactorThreads(threads, 0.0);
    CholmodDirect direct;
    report = FactorReport{};
    direct.factorize(a, false, 0.0, budget, report, nodesOf(g));
    std::vector<double> x = b;
    direct.solve(x);
    return x;
  };
  releaseKeptFactorValues();
  forgetKeptAnalysis();
  FactorReport report;
  const std::vector<double> fresh = solve(second, 1, kPlenty, report);
  const double bytes = 8.0 * report.factorEntries;
  ASSERT_GE(bytes, static_cast<double>(kFactorBlockBytes));
  EXPECT_LT(relativeResidual(second, fresh, b), 1e-10);
  const std::size_t kept = keptFactorValuesBytes();
  EXPECT_GE(static_cast<double>(kept), bytes);
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    const std::vector<double> other = solve(first, threads, kPlenty, report);
    EXPECT_LT(relativeResidual(first, other, b), 1e-10);
    EXPECT_EQ(solve(second, threads, kPlenty, report), fresh);
    EXPECT_EQ(keptFactorValuesBytes(), kept);
  }
  // One diagonal made negative: LL' stops at its column, in the kept block, and LDL' solves
  // without it. The next factor has a fresh block and the fresh one's bits.
  LowerCsc indefinite = second;
  indefinite.value[static_cast<size_t>(indefinite.colStart[static_cast<size_t>(second.n / 2)])] -= 1e3;
  const std::vector<double> x = solve(indefinite, 8, kPlenty, report);
  EXPECT_TRUE(report.fellBack);
  EXPECT_LT(relativeResidual(indefinite, x, b), 1e-9);
  EXPECT_EQ(keptFactorValuesBytes(), 0u);
  EXPECT_EQ(solve(second, 8, kPlenty, report), fresh);
  EXPECT_EQ(keptFactorValuesBytes(), kept);
  // A limit of eight times the factor's values: the block goes back to the system every time.
  releaseKeptFactorValues();
  const MemoryBudget tight(8.0 * bytes);
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    solve(first, threads, tight, report);
    EXPECT_EQ(keptFactorValuesBytes(), 0u);
    EXPECT_EQ(solve(second, threads, tight, report), fresh);
    EXPECT_EQ(keptFactorValuesBytes(), 0u);
  }
  setFactorThreads(1);
}

// A negative diagonal at the first column of the factor (a leaf), at the first of the root
// supernode (the threads of a shared top then wait for pieces that never come: the one that
// fails wakes them) or at the last column, in a tree spread alone and in one whose top is shared
// (the threads waiting there for the subtrees must not wait for ever on a subtree that failed).
TEST(SupernodalCholesky, StopsAtTheColumnOfANonPositivePivot) {
  for (const Grid& g : {Grid{9, 8, 7, 1}, kTallFronts}) {
    SCOPED_TRACE(g.equations());
    const LowerCsc spd = gridMatrix(g, 0.05, 3u);
    Analysis analysis(spd);
    ASSERT_TRUE(analysis.ok());
    const int64_t n = spd.n;
    const SupernodalPattern pattern = analysis.pattern();
    const int64_t rootStart = pattern.super[pattern.nsuper - 1];
    for (int64_t column : {int64_t{0}, rootStart, n - 1}) {
      SCOPED_TRACE(column);
      LowerCsc a = spd;
      const int64_t equation = analysis.perm()[column];
      a.value[static_cast<size_t>(a.colStart[static_cast<size_t>(equation)])] = -1e3;  // the diagonal comes first
      for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        std::vector<double> x(analysis.size());
        SupernodalLayout layout;
        EXPECT_EQ(factorSupernodal(analysis.pattern(), a, x.data(), threads, layout), column);
        if (threads > 1) {
          EXPECT_EQ(layout.topSupernodes > 0, g.equations() == kTallFronts.equations());
        }
      }
    }
  }
}

TEST(SupernodalCholesky, IndefiniteMatrixIsSolvedByLdlt) {
  const Grid g{5, 4, 3, 3};
  LowerCsc a = gridMatrix(g, 0.05, 11u);
  a.value[static_cast<size_t>(a.colStart[17])] -= 50.0;  // one negative eigenvalue
  const std::vector<double> b = rightHandSide(a.n);
  const Eigen::VectorXd expected = dense(a).lu().solve(Eigen::Map<const Eigen::VectorXd>(b.data(), a.n));
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    setFactorThreads(threads, 0.0);
    CholmodDirect direct;
    FactorReport report;
    direct.factorize(a, false, 0.0, kPlenty, report, nodesOf(g));
    EXPECT_TRUE(report.fellBack);
    EXPECT_EQ(report.method, "simplicial LDL'");
    std::vector<double> x = b;
    direct.solve(x);
    for (int64_t i = 0; i < a.n; ++i) EXPECT_NEAR(x[static_cast<size_t>(i)], expected(i), 1e-9 * expected.norm());
  }
  setFactorThreads(1);
}

// An equation without stiffness is named wherever the ordering puts it; a grid without any
// support (only the rank-one couplings, whose sum leaves a null space) is singular too.
TEST(SupernodalCholesky, SingularMatrixNamesItsEquation) {
  const Grid g{6, 5, 4, 1};
  struct Case {
    const char* name;
    int64_t zeroEquation;  // -1: no shift at all
  };
  for (const Case& c : {Case{"equation without stiffness", 37}, Case{"no support", -1}}) {
    SCOPED_TRACE(c.name);
    LowerCsc a = c.zeroEquation >= 0 ? gridMatrix(g, 0.05, 5u) : gridMatrix(g, 0.0, 5u, true);
    if (c.zeroEquation >= 0) {
      for (int64_t col = 0; col < a.n; ++col) {
        for (int64_t e = a.colStart[static_cast<size_t>(col)]; e < a.colStart[static_cast<size_t>(col) + 1]; ++e) {
          if (col == c.zeroEquation || a.row[static_cast<size_t>(e)] == c.zeroEquation) a.value[static_cast<size_t>(e)] = 0.0;
        }
      }
    }
    for (int threads : {1, 8}) {
      SCOPED_TRACE(threads);
      setFactorThreads(threads, 0.0);
      CholmodDirect direct;
      FactorReport report;
      try {
        direct.factorize(a, false, 0.0, kPlenty, report, nodesOf(g));
        ADD_FAILURE() << "a singular matrix was factorised";
      } catch (const SolverError& e) {
        EXPECT_EQ(e.status(), PCGLSS_STATUS_SINGULAR);
        if (c.zeroEquation >= 0) {
          EXPECT_EQ(e.equation(), c.zeroEquation);
        }
      }
    }
  }
  setFactorThreads(1);
}

// A matrix of n equations from its lower triangle's entries (row >= column), each column's
// diagonal first.
LowerCsc lowerOf(int64_t n, const std::vector<std::map<int64_t, double>>& columns) {
  LowerCsc m;
  m.n = n;
  m.colStart.push_back(0);
  for (const auto& column : columns) {
    for (const auto& [row, v] : column) {
      m.row.push_back(row);
      m.value.push_back(v);
    }
    m.colStart.push_back(static_cast<int64_t>(m.row.size()));
  }
  return m;
}

// One equation; a chain (tridiagonal); a diagonal matrix (a forest of one-column roots); an arrow
// (one-column leaves under a hub) without amalgamation.
struct SmallCase {
  const char* name;
  LowerCsc a;
  bool relax;
};

std::vector<SmallCase> smallCases() {
  std::vector<SmallCase> cases;
  cases.push_back({"one equation", lowerOf(1, {{{0, 4.0}}}), true});
  {
    const int64_t n = 300;
    std::vector<std::map<int64_t, double>> columns(n);
    for (int64_t k = 0; k < n; ++k) {
      columns[static_cast<size_t>(k)][k] = 2.5 + 0.01 * static_cast<double>(k % 7);
      if (k + 1 < n) columns[static_cast<size_t>(k)][k + 1] = -1.0;
    }
    cases.push_back({"chain", lowerOf(n, columns), true});
  }
  {
    const int64_t n = 40;
    std::vector<std::map<int64_t, double>> columns(n);
    for (int64_t k = 0; k < n; ++k) columns[static_cast<size_t>(k)][k] = 1.0 + static_cast<double>(k);
    cases.push_back({"diagonal", lowerOf(n, columns), false});
  }
  {
    const int64_t n = 200;
    std::vector<std::map<int64_t, double>> columns(n);
    for (int64_t k = 0; k < n; ++k) columns[static_cast<size_t>(k)][k] = 3.0 + 0.1 * static_cast<double>(k % 5);
    columns[0][0] = 1000.0;
    for (int64_t k = 1; k < n; ++k) columns[0][k] = -1.0 - 0.01 * static_cast<double>(k % 3);
    cases.push_back({"arrow", lowerOf(n, columns), false});
  }
  return cases;
}

std::vector<double> rightHandSides(int64_t n, int64_t count) {
  std::vector<double> b(static_cast<size_t>(n * count));
  for (size_t i = 0; i < b.size(); ++i) b[i] = std::sin(0.37 * static_cast<double>(i)) + 0.5;
  return b;
}

// Our solution against CHOLMOD's with the same factor values, and the same bits on 1, 2, 3 and 8
// threads, whether the right-hand sides come together or one by one.
void expectSolutionAsCholmods(const LowerCsc& a, bool relax) {
  Analysis analysis(a, relax);
  ASSERT_TRUE(analysis.ok());
  std::vector<double> x(analysis.size());
  SupernodalLayout layout;
  ASSERT_EQ(factorSupernodal(analysis.pattern(), a, x.data(), 1, layout), -1);
  constexpr int64_t kCount = 3;
  const std::vector<double> b = rightHandSides(a.n, kCount);
  const std::vector<double> reference = analysis.cholmodSolution(x, b, kCount);
  const SupernodalSolver solver(analysis.pattern());
  std::vector<double> first;
  for (int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(threads);
    std::vector<double> z = b;
    solver.solve(x.data(), z.data(), kCount, threads);
    double scale = 0.0, worst = 0.0;
    for (size_t k = 0; k < z.size(); ++k) {
      scale = std::max(scale, std::fabs(reference[k]));
      worst = std::max(worst, std::fabs(z[k] - reference[k]));
    }
    EXPECT_LT(worst, 1e-12 * scale);
    if (first.empty()) {
      first = z;
    } else {
      EXPECT_EQ(std::memcmp(first.data(), z.data(), z.size() * sizeof(double)), 0) << "solution differs";
    }
    std::vector<double> one(b.begin() + a.n, b.begin() + 2 * a.n);
    solver.solve(x.data(), one.data(), 1, threads);
    EXPECT_EQ(std::memcmp(first.data() + a.n, one.data(), one.size() * sizeof(double)), 0)
        << "one right-hand side alone differs";
  }
}

TEST(SupernodalSolution, AsCholmodsWithTheSameFactorAndTheSameBitsOnAnyThreadCount) {
  std::vector<Grid> grids(std::begin(kGrids), std::end(kGrids));
  grids.push_back(kTallFronts);
  for (const Grid& g : grids) {
    SCOPED_TRACE(g.equations());
    expectSolutionAsCholmods(gridMatrix(g, 0.05, 13u + static_cast<unsigned>(g.equations())), true);
  }
  for (const SmallCase& c : smallCases()) {
    SCOPED_TRACE(c.name);
    expectSolutionAsCholmods(c.a, c.relax);
  }
}

// Supernodes of one column: the diagonal case has nothing else, the arrow nothing else but the
// hub with its last leaf.
TEST(SupernodalSolution, SmallCasesHaveTheShapesTheyStandFor) {
  for (const SmallCase& c : smallCases()) {
    SCOPED_TRACE(c.name);
    Analysis analysis(c.a, c.relax);
    ASSERT_TRUE(analysis.ok());
    const SupernodalPattern p = analysis.pattern();
    if (std::string(c.name) == "diagonal") {
      EXPECT_EQ(p.nsuper, c.a.n);
    }
    if (std::string(c.name) == "arrow") {
      EXPECT_GE(p.nsuper, c.a.n - 1);
    }
  }
}

// The direct solution keeps its factorisation: one right-hand side after another, each as a
// dense solve, the same bits on one thread and on eight.
TEST(SupernodalSolution, KeptFactorisationSolvesLoadAfterLoad) {
  const Grid g = kTallFronts;
  const LowerCsc a = gridMatrix(g, 0.05, 21u);
  std::vector<std::vector<double>> solutions[2];
  for (int run = 0; run < 2; ++run) {
    const int threads = run == 0 ? 1 : 8;
    SCOPED_TRACE(threads);
    setFactorThreads(threads, 0.0);
    CholmodDirect direct;
    FactorReport report;
    direct.factorize(a, false, 0.0, kPlenty, report, nodesOf(g));
    EXPECT_NE(report.layout.find("solutions on " + std::to_string(threads) + " threads"), std::string::npos)
        << report.layout;
    for (int load = 0; load < 3; ++load) {
      std::vector<double> x(static_cast<size_t>(a.n));
      for (size_t i = 0; i < x.size(); ++i) x[i] = std::cos(0.1 * static_cast<double>(i * (load + 1)));
      const std::vector<double> b = x;
      direct.solve(x);
      std::vector<double> residual(b.size());
      multiplySymmetric(a, x.data(), residual.data());
      double r = 0.0, bb = 0.0;
      for (size_t i = 0; i < b.size(); ++i) {
        r += (residual[i] - b[i]) * (residual[i] - b[i]);
        bb += b[i] * b[i];
      }
      EXPECT_LT(std::sqrt(r / bb), 1e-12);
      solutions[run].push_back(x);
    }
  }
  setFactorThreads(1);
  for (size_t load = 0; load < solutions[0].size(); ++load)
    EXPECT_EQ(solutions[0][load], solutions[1][load]) << "load " << load;
}

}  // namespace
}  // namespace pcglss
