// The multigrid library through its C interface: Laplacians solved to the dense solution, in a
// handful of iterations whatever the mesh size, with the lower triangle sent as the solver
// program sends it.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <Eigen/Sparse>
#include <cmath>
#include <vector>

#include "libs/hypresol/hypresol.h"

namespace {

// The five-point Laplacian of an m x m grid of interior points (Dirichlet border), sent one row
// at a time as its lower triangle.
Eigen::SparseMatrix<double> sendLaplacian(int32_t m) {
  const int32_t n = m * m;
  std::vector<Eigen::Triplet<double>> entries;
  for (int32_t j = 0; j < m; ++j)
    for (int32_t i = 0; i < m; ++i) {
      const int32_t row = i + m * j;
      std::vector<int32_t> columns{row};
      std::vector<double> values{4.0};
      if (i > 0) columns.push_back(row - 1), values.push_back(-1.0);
      if (j > 0) columns.push_back(row - m), values.push_back(-1.0);
      const int32_t count = static_cast<int32_t>(columns.size());
      EXPECT_EQ(hypreij_add_matrix(1, &row, &count, columns.data(), values.data()), 0);
      for (std::size_t k = 0; k < columns.size(); ++k) {
        entries.emplace_back(row, columns[k], values[k]);
        if (columns[k] != row) entries.emplace_back(columns[k], row, values[k]);
      }
    }
  Eigen::SparseMatrix<double> A(n, n);
  A.setFromTriplets(entries.begin(), entries.end());
  return A;
}

struct Solved {
  std::vector<double> x;
  int32_t iterations = 0;
  int32_t bad = 0;
  double tolerance = 0.0;
};

Solved solve(std::vector<double> b) {
  const int32_t n = static_cast<int32_t>(b.size());
  std::vector<int32_t> rows(b.size());
  for (int32_t i = 0; i < n; ++i) rows[static_cast<std::size_t>(i)] = i;
  Solved s;
  EXPECT_EQ(hypre_solve(n, rows.data(), b.data(), &s.bad, &s.iterations, &s.tolerance), 0);
  s.x = std::move(b);
  hypresol_finish();
  return s;
}

// Three refinements of the unit square: the iteration count stays a handful.
TEST(HypresolLibrary, LaplacianIterationsDoNotGrowWithTheMesh) {
  std::vector<int32_t> counts;
  for (const int32_t m : {32, 64, 128}) {
    SCOPED_TRACE("grid " + std::to_string(m));
    const int32_t n = m * m;
    ASSERT_EQ(hypresol_init(n, 1, HYPRESOL_PCG_AMG, 50000, 1, 1e-8), 0);
    const Eigen::SparseMatrix<double> A = sendLaplacian(m);
    Eigen::VectorXd b(n);
    for (int32_t i = 0; i < n; ++i) b[i] = 1.0 + std::sin(0.01 * i);
    const Solved s = solve(std::vector<double>(b.data(), b.data() + n));
    EXPECT_EQ(s.bad, 0);
    EXPECT_LE(s.tolerance, 1e-8);
    const Eigen::Map<const Eigen::VectorXd> x(s.x.data(), n);
    EXPECT_LE((A * x - b).norm(), 1e-7 * b.norm());
    counts.push_back(s.iterations);
  }
  for (const int32_t c : counts) {
    EXPECT_GE(c, 1);
    EXPECT_LE(c, 15);
  }
  EXPECT_LE(*std::max_element(counts.begin(), counts.end()) - *std::min_element(counts.begin(), counts.end()), 4);
}

// Every solver code solves a small system to the dense solution; an empty row gets 1 on its
// diagonal and is counted.
TEST(HypresolLibrary, EverySolverCodeMatchesTheDenseSolution) {
  const int32_t m = 12;
  const int32_t n = m * m + 1;  // the last row stays empty
  for (const int32_t code : {int32_t{HYPRESOL_PCG_AMG}, int32_t{HYPRESOL_PCG_PARASAILS}, int32_t{HYPRESOL_PCG_FSAI}, int32_t{HYPRESOL_MGR}, int32_t{12345}}) {
    SCOPED_TRACE("code " + std::to_string(code));
    ASSERT_EQ(hypresol_init(n, 1, code, 50000, 4, 1e-12), 0);
    const Eigen::MatrixXd A = Eigen::MatrixXd(sendLaplacian(m));
    Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(m * m, 1.0, 2.0);
    const Eigen::VectorXd expected = A.ldlt().solve(b);
    std::vector<double> rhs(b.data(), b.data() + m * m);
    rhs.push_back(3.0);
    const Solved s = solve(rhs);
    EXPECT_EQ(s.bad, 1);
    for (int32_t i = 0; i < m * m; ++i) EXPECT_NEAR(s.x[static_cast<std::size_t>(i)], expected[i], 1e-9) << i;
    EXPECT_NEAR(s.x.back(), 3.0, 1e-9);
  }
}

// The elements of a mesh sent in any order give the same solution to the last bit: each position
// is summed in one order of its own. The diagonal of node 3 is chosen so that the order of its sum
// shows: 4 + 4 + 1 + 1e16 - 1e16 is 8, -1e16 + 1e16 + 1 + 4 + 4 is 9.
TEST(HypresolLibrary, TheOrderOfTheElementsSentLeavesTheSolutionToTheLastBit) {
  // Two-node springs along a chain of 8 nodes (4 on each diagonal and -1 off it), and three
  // additions on the diagonal of node 3.
  struct Element {
    std::vector<int32_t> rows, counts, columns;
    std::vector<double> values;
  };
  const int32_t n = 8;
  std::vector<Element> elements;
  for (int32_t a = 0; a + 1 < n; ++a) elements.push_back({{a, a + 1}, {1, 2}, {a, a, a + 1}, {4.0, -1.0, 4.0}});
  for (const double v : {1.0, 1e16, -1e16}) elements.push_back({{3}, {1}, {3}, {v}});
  std::vector<std::size_t> order(elements.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::vector<std::vector<double>> solutions;
  for (int turn = 0; turn < 4; ++turn) {
    SCOPED_TRACE("order " + std::to_string(turn));
    // In element order, reversed, and two rotations.
    if (turn == 1) std::reverse(order.begin(), order.end());
    if (turn >= 2) std::rotate(order.begin(), order.begin() + 3, order.end());
    ASSERT_EQ(hypresol_init(n, 1, HYPRESOL_PCG_AMG, 1000, 4, 1e-12), 0);
    for (const std::size_t k : order) {
      const Element& e = elements[k];
      ASSERT_EQ(hypreij_add_matrix(static_cast<int32_t>(e.rows.size()), e.rows.data(), e.counts.data(),
                                   e.columns.data(), e.values.data()),
                0);
    }
    const Solved s = solve(std::vector<double>(n, 1.0));
    EXPECT_LE(s.tolerance, 1e-12);
    solutions.push_back(s.x);
  }
  for (std::size_t k = 1; k < solutions.size(); ++k) {
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(solutions[k][i], solutions[0][i]) << "order " << k << ", row " << i;
  }
}

// Rows sent as complements and entries sent twice add up; a mismatched row list is refused.
TEST(HypresolLibrary, ComplementedRowsAndRepeatedEntriesAddUp) {
  ASSERT_EQ(hypresol_init(2, 1, HYPRESOL_PCG_AMG, 100, 1, 1e-12), 0);
  const int32_t rows[] = {~0, 1, 1};
  const int32_t counts[] = {1, 2, 1};
  const int32_t columns[] = {0, 0, 1, 1};
  const double values[] = {2.0, -1.0, 1.0, 1.0};  // [[2, -1], [-1, 2]]
  ASSERT_EQ(hypreij_add_matrix(3, rows, counts, columns, values), 0);
  std::vector<double> b{1.0, 0.0};
  const int32_t wrong[] = {1, 0};
  int32_t bad = 0, iterations = 0;
  double tolerance = 0.0;
  EXPECT_LT(hypre_solve(2, wrong, b.data(), &bad, &iterations, &tolerance), 0);
  const Solved s = solve(b);
  EXPECT_NEAR(s.x[0], 2.0 / 3.0, 1e-10);
  EXPECT_NEAR(s.x[1], 1.0 / 3.0, 1e-10);
  int32_t gpu = 7;
  EXPECT_EQ(hypresol_feature(&gpu), 0);
  EXPECT_EQ(gpu, 0);
}

}  // namespace
