// The SPOOLES driver on small complex symmetric systems entered row by row as the frontal
// assembly enters them, against a dense complex solution of the same system.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <complex>
#include <vector>

#include "solver/solver_state.h"
#include "solver/spooles_driver.h"

namespace vorbix {
namespace {

using Complex = std::complex<double>;

// Stiffness and consistent mass of an n x n grid of unit springs and masses (a membrane): each
// node couples to its four neighbours.
struct Grid {
  int32_t n = 0;
  Eigen::MatrixXd K, M;
  explicit Grid(int32_t side) : n(side * side), K(Eigen::MatrixXd::Zero(n, n)), M(Eigen::MatrixXd::Zero(n, n)) {
    const auto at = [side](int32_t i, int32_t j) { return i + side * j; };
    for (int32_t j = 0; j < side; ++j)
      for (int32_t i = 0; i < side; ++i) {
        const int32_t p = at(i, j);
        K(p, p) += 0.5;  // a soft support keeps K regular
        M(p, p) += 4.0 / 9.0;
        for (const auto& [di, dj] : {std::pair{1, 0}, std::pair{0, 1}}) {
          if (i + di >= side || j + dj >= side) continue;
          const int32_t q = at(i + di, j + dj);
          K(p, p) += 1.0;
          K(q, q) += 1.0;
          K(p, q) -= 1.0;
          K(q, p) -= 1.0;
          M(p, q) += 1.0 / 18.0;
          M(q, p) += 1.0 / 18.0;
        }
      }
  }
};

// Enters the system row by row: row r carries its entries at columns >= r (each pair once).
void enter(const Eigen::MatrixXd& K, const Eigen::MatrixXd& M, double alpha, double beta, double w) {
  const int32_t n = static_cast<int32_t>(K.rows());
  initSparseMatrix(n, 0, kSolverSpoolesComplex);
  const double a = w * beta;
  const double b = w * alpha;
  const double w2 = w * w;
  for (int32_t r = 0; r < n; ++r) {
    std::vector<double> k, m;
    std::vector<int32_t> columns;
    for (int32_t c = r; c < n; ++c) {
      k.push_back(K(r, c));
      m.push_back(M(r, c));
      columns.push_back(c);
    }
    addComplexEntries(r, static_cast<int32_t>(columns.size()), k.data(), m.data(), columns.data(), &a, &b, &w, &w2);
  }
}

// K - w^2 M + i w (alpha M + beta K)
Eigen::MatrixXcd dynamicStiffness(const Eigen::MatrixXd& K, const Eigen::MatrixXd& M, double alpha, double beta,
                                  double w) {
  const Eigen::MatrixXd real = K - w * w * M;
  const Eigen::MatrixXd imaginary = w * (alpha * M + beta * K);
  return real.cast<Complex>() + Complex(0.0, 1.0) * imaginary.cast<Complex>();
}

struct Solution {
  std::vector<double> real, imaginary;
};

Solution solve(const Eigen::VectorXcd& f, int32_t threads, int32_t keep = 0, int32_t stiffness = 1) {
  Solution s;
  for (Eigen::Index i = 0; i < f.size(); ++i) {
    s.real.push_back(f[i].real());
    s.imaginary.push_back(f[i].imag());
  }
  const int32_t result = solveSparseDirect(s.real.data(), s.imaginary.data(), static_cast<int32_t>(f.size()), 1,
                                           stiffness, keep, threads);
  EXPECT_EQ(result, 0);
  return s;
}

void expectEqual(const Solution& s, const Eigen::VectorXcd& x, double tolerance) {
  const double scale = x.cwiseAbs().maxCoeff();
  ASSERT_EQ(s.real.size(), static_cast<std::size_t>(x.size()));
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    EXPECT_NEAR(s.real[static_cast<std::size_t>(i)], x[i].real(), tolerance * scale) << i;
    EXPECT_NEAR(s.imaginary[static_cast<std::size_t>(i)], x[i].imag(), tolerance * scale) << i;
  }
}

Eigen::VectorXcd load(int32_t n) {
  Eigen::VectorXcd f(n);
  for (int32_t i = 0; i < n; ++i) f[i] = Complex(std::sin(0.7 * i + 0.3), 0.25 * std::cos(1.3 * i));
  return f;
}

class SpoolesDriver : public ::testing::Test {
 protected:
  void TearDown() override { freeSparseSolver(); }
};

// Several frequencies, below, near and above the first resonances, serially and on threads.
TEST_F(SpoolesDriver, DampedGridMatchesTheDenseComplexSolution) {
  const Grid grid(12);
  const Eigen::VectorXcd f = load(grid.n);
  for (const double w : {0.2, 0.9, 1.7, 3.1}) {
    SCOPED_TRACE("w = " + std::to_string(w));
    const Eigen::VectorXcd x = dynamicStiffness(grid.K, grid.M, 0.05, 0.01, w).partialPivLu().solve(f);
    for (const int32_t threads : {1, 4}) {
      enter(grid.K, grid.M, 0.05, 0.01, w);
      EXPECT_GT(sparseMatrixEntryCount(), grid.n);
      expectEqual(solve(f, threads), x, 1e-10);
    }
  }
}

// The threaded factorisation and solution give the serial solution; more threads than fronts
// are cut to the number of fronts. The threads pass the fronts' updates to each other through
// shared lists: an update lost between them (the library's own list routines lost the last one
// now and then when it came while its front's owner took the list) gives entries wrong by their
// whole size, so each thread count solves the system several times.
TEST_F(SpoolesDriver, SerialAndThreadedSolutionsAgree) {
  const Grid grid(32);
  const Eigen::VectorXcd f = load(grid.n);
  enter(grid.K, grid.M, 0.02, 0.003, 1.3);
  const Solution serial = solve(f, 1);
  // The threads add the fronts' updates in the order they finish, so the solutions agree to the
  // round-off of the factorisation (the dense check of each is 1e-10), not bit for bit.
  for (const int32_t threads : {2, 3, 4, 6, 8, 5000}) {
    for (int32_t round = 0; round < 6; ++round) {
      enter(grid.K, grid.M, 0.02, 0.003, 1.3);
      const Solution threaded = solve(f, threads);
      int32_t wrong = 0;
      for (std::size_t i = 0; i < serial.real.size(); ++i) {
        const bool alike = std::abs(threaded.real[i] - serial.real[i]) <= 1e-10 * (1.0 + std::abs(serial.real[i])) &&
                           std::abs(threaded.imaginary[i] - serial.imaginary[i]) <=
                               1e-10 * (1.0 + std::abs(serial.imaginary[i]));
        if (!alike) ++wrong;
      }
      EXPECT_EQ(wrong, 0) << threads << " threads, round " << round;
    }
  }
}

// Kept factors solve a second right-hand side without a new matrix.
TEST_F(SpoolesDriver, KeptFactorsSolveAFurtherRightHandSide) {
  const Grid grid(6);
  const Eigen::MatrixXcd A = dynamicStiffness(grid.K, grid.M, 0.1, 0.02, 0.8);
  enter(grid.K, grid.M, 0.1, 0.02, 0.8);
  const Eigen::VectorXcd f = load(grid.n);
  expectEqual(solve(f, 1, 1), A.partialPivLu().solve(f), 1e-10);
  const Eigen::VectorXcd g = Complex(0.0, 2.0) * f.reverse();
  expectEqual(solve(g, 1, 0, 0), A.partialPivLu().solve(g), 1e-10);
}

// A degree of freedom with mass but no stiffness (a point mass on a spring-free node) is part
// of the dynamic stiffness: its row is -w^2 m + i w alpha m, not empty.
TEST_F(SpoolesDriver, MassOnlyEntriesAreEntered) {
  Eigen::MatrixXd K = Eigen::MatrixXd::Zero(2, 2);
  Eigen::MatrixXd M = Eigen::MatrixXd::Zero(2, 2);
  K(0, 0) = 3.0;
  M(0, 0) = 1.0;
  M(1, 1) = 2.0;  // the point mass
  enter(K, M, 0.1, 0.0, 1.5);
  EXPECT_EQ(sparseMatrixEntryCount(), 2);
  Eigen::VectorXcd f(2);
  f << Complex(1.0, 0.0), Complex(0.0, 1.0);
  expectEqual(solve(f, 1), dynamicStiffness(K, M, 0.1, 0.0, 1.5).partialPivLu().solve(f), 1e-12);
}

// A row without any entry makes the matrix singular: the driver says so and frees the problem.
TEST_F(SpoolesDriver, EmptyRowIsSingular) {
  Eigen::MatrixXd K = Eigen::MatrixXd::Zero(3, 3);
  K(0, 0) = 2.0;
  K(2, 2) = 1.0;
  enter(K, Eigen::MatrixXd::Zero(3, 3), 0.0, 0.0, 1.0);
  std::vector<double> real{1.0, 1.0, 1.0}, imaginary(3, 0.0);
  EXPECT_LT(solveSparseDirect(real.data(), imaginary.data(), 3, 1, 1, 0, 1), 0);
  EXPECT_EQ(sparseMatrixEntryCount(), 0);
}

}  // namespace
}  // namespace vorbix
