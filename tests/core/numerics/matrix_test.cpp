/*
 * Unit tests for the dense Matrix type and the free numerical helpers that work on it. The areas
 * covered are storage layout, copy and move behaviour, products, element-wise and block
 * operations, LU solves and inverses, singular value decomposition and the pseudo-inverse, pythag,
 * vector arithmetic, indexSort, the packed 6 by 6 symmetric routines and WorkBuffer. The helpers
 * at the top build seeded random matrices, matrices from row lists, identities and a
 * largest-difference measure. Each test then checks a routine against its definition, computed
 * inside the test. Fixed seeds make every run see the same values.
 */
#include "core/numerics/matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <random>
#include <utility>
#include <vector>

namespace vorbix {
namespace {

// Uniform values in [-1, 1) from a Mersenne Twister seeded with seed, so the same seed and shape
// give the same matrix on each run.
Matrix randomMatrix(int32_t rows, int32_t columns, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  Matrix m(rows, columns);
  for (int32_t i = 0; i < rows; ++i) {
    for (int32_t j = 0; j < columns; ++j) m(i, j) = value(generator);
  }
  return m;
}

Matrix fromRows(std::initializer_list<std::initializer_list<double>> rows) {
  // The shape comes from the number of lists and the length of the first list. The list must not
  // be empty, since begin() is dereferenced, and every row must be as long as the first.
  Matrix m(static_cast<int32_t>(rows.size()), static_cast<int32_t>(rows.begin()->size()));
  int32_t i = 0;
  for (const auto& row : rows) {
    int32_t j = 0;
    for (double v : row) m(i, j++) = v;
    ++i;
  }
  return m;
}

double maxDifference(const Matrix& a, const Matrix& b) {
  // Shape mismatches are non-fatal expectations, so they are reported while the loop still runs
  // over a's shape.
  EXPECT_EQ(a.rows(), b.rows());
  EXPECT_EQ(a.columns(), b.columns());
  double largest = 0.0;
  for (int32_t i = 0; i < a.rows(); ++i) {
    for (int32_t j = 0; j < a.columns(); ++j) largest = std::max(largest, std::fabs(a(i, j) - b(i, j)));
  }
  return largest;
}

Matrix identity(int32_t n) {
  // Only the diagonal is written, which relies on the zero fill that the first test checks.
  Matrix m(n, n);
  for (int32_t i = 0; i < n; ++i) m(i, i) = 1.0;
  return m;
}

TEST(Matrix, StorageIsOneZeroFilledBlockInRowOrder) {
  Matrix m(2, 3);
  EXPECT_EQ(m.rows(), 2);
  EXPECT_EQ(m.columns(), 3);
  EXPECT_EQ(m.size(), 6);
  // Row pointers step by the column count, so row 1 starts 3 doubles after row 0 in the single
  // block.
  EXPECT_EQ(m[1], m[0] + 3);
  EXPECT_EQ(m.data(), m[0]);
  for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(m.data()[k], 0.0);
  // After release every accessor reports the empty state, including a null block and a null
  // row-pointer table.
  m.release();
  EXPECT_EQ(m.rows(), 0);
  EXPECT_EQ(m.columns(), 0);
  EXPECT_EQ(m.size(), 0);
  EXPECT_EQ(m.data(), nullptr);
  EXPECT_EQ(m.rowPointers(), nullptr);

  // Negative sizes and a 70000 by 70000 request (4.9e9 elements, past int32) are reported as
  // std::bad_alloc.
  EXPECT_THROW(Matrix(-1, 2), std::bad_alloc);
  EXPECT_THROW(Matrix(-1, -1), std::bad_alloc);
  EXPECT_THROW(Matrix(70000, 70000), std::bad_alloc);  // size beyond 32 bits

  // Zero rows with five columns is a legal empty matrix, not an error.
  Matrix empty(0, 5);
  EXPECT_EQ(empty.size(), 0);
}

TEST(Matrix, CopiesAreDeepAndMovesKeepTheBlock) {
  Matrix a = randomMatrix(3, 4, 1);
  // A copy gets its own block, and its row pointers are rebuilt into that block: b[2] is data + 2
  // * 4.
  Matrix b(a);
  EXPECT_NE(b.data(), a.data());
  EXPECT_EQ(b[2], b.data() + 8);
  EXPECT_EQ(maxDifference(a, b), 0.0);
  b(1, 1) = 42.0;
  EXPECT_NE(a(1, 1), 42.0);

  Matrix c(2, 2);
  // Assigning from a different shape rebuilds the row table for 4 columns, so c[1] is data + 4.
  c = a;  // other shape: reallocated
  EXPECT_EQ(c.rows(), 3);
  EXPECT_EQ(c[1], c.data() + 4);
  EXPECT_EQ(maxDifference(a, c), 0.0);
  c = c;  // self-assignment keeps the values
  EXPECT_EQ(maxDifference(a, c), 0.0);

  const double* block = a.data();
  // Moving hands over the block and its row pointers unchanged, and leaves the source with zero
  // rows.
  Matrix moved(std::move(a));
  EXPECT_EQ(moved.data(), block);
  EXPECT_EQ(moved[2], block + 8);
  EXPECT_EQ(a.rows(), 0);  // NOLINT(bugprone-use-after-move)

  const double values[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // A nine-element array is read as a 3 by 3 row-major matrix, so (2, 0) is element 6, which holds
  // 7.
  Matrix three(values);
  EXPECT_EQ(three(2, 0), 7.0);
  Matrix other(5, 1);
  // Assigning an array also reshapes, here from 5 by 1 to 3 by 3; (1, 2) is element 5, which holds
  // 6.
  other = values;
  EXPECT_EQ(other.rows(), 3);
  EXPECT_EQ(other(1, 2), 6.0);
}

TEST(Matrix, ProductsMatchTheDefinition) {
  const Matrix a = randomMatrix(12, 12, 2);
  const Matrix x = randomMatrix(12, 1, 3);
  const Matrix y = a.multiply(x);
  ASSERT_EQ(y.rows(), 12);
  ASSERT_EQ(y.columns(), 1);
  for (int32_t i = 0; i < 12; ++i) {
    double sum = 0.0;
    for (int32_t k = 0; k < 12; ++k) sum += x(k, 0) * a(i, k);
    // Exact equality pins the single-column product to adding x(k) * a(i, k) in increasing k,
    // matching the loop above.
    EXPECT_EQ(y(i, 0), sum);  // accumulated in column order
  }
  const Matrix b = randomMatrix(12, 5, 4);
  const Matrix p = a.multiply(b);
  for (int32_t i = 0; i < 12; ++i) {
    for (int32_t j = 0; j < 5; ++j) {
      double sum = 0.0;
      for (int32_t k = 0; k < 12; ++k) sum += a(i, k) * b(k, j);
      // The general product is checked only to 1e-14, so its summation order is left free.
      EXPECT_NEAR(p(i, j), sum, 1e-14);
    }
  }

  const Vector v(x.data(), x.data() + 12);
  // multiplyVector on a Vector must agree with multiply on the matching one-column Matrix.
  const Vector w = a.multiplyVector(v);
  for (int32_t i = 0; i < 12; ++i) EXPECT_NEAR(w[i], y(i, 0), 1e-14);

  const Matrix r = randomMatrix(4, 3, 5);
  const double three[3] = {1.0, -2.0, 0.5};
  // A three-element array gives a rows-by-1 result: row i is r(i,0) * 1 + r(i,1) * -2 + r(i,2) *
  // 0.5.
  const Matrix r3 = r.multiplyVector3(three);
  for (int32_t i = 0; i < 4; ++i) EXPECT_NEAR(r3(i, 0), r(i, 0) - 2.0 * r(i, 1) + 0.5 * r(i, 2), 1e-15);
}

TEST(Matrix, ElementWiseOperationsAndTranspose) {
  const Matrix a = randomMatrix(3, 2, 6);
  const Matrix b = randomMatrix(3, 2, 7);
  const Matrix sum = a.plus(b);
  const Matrix difference = a.minus(b);
  const Matrix twice = a.scaled(2.0);
  const Matrix t = a.transposed();
  EXPECT_EQ(t.rows(), 2);
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 2; ++j) {
      // Each entry is a single floating-point operation, so exact equality is expected.
      EXPECT_EQ(sum(i, j), a(i, j) + b(i, j));
      EXPECT_EQ(difference(i, j), a(i, j) - b(i, j));
      EXPECT_EQ(twice(i, j), 2.0 * a(i, j));
      EXPECT_EQ(t(j, i), a(i, j));
    }
  }
  Matrix c(a);
  // The in-place forms are applied to a copy. Adding then subtracting b returns to a only up to
  // rounding, and addScaled with -1 then gives a - b.
  c.addInPlace(b);
  EXPECT_EQ(maxDifference(c, sum), 0.0);
  c.subtractInPlace(b);
  EXPECT_LT(maxDifference(c, a), 1e-15);
  c.addScaled(b, -1.0);
  EXPECT_LT(maxDifference(c, difference), 1e-15);
}

TEST(Matrix, BlockOperations) {
  Matrix a(4, 4);
  const Matrix b = fromRows({{1, 2}, {3, 4}});
  a.addBlock(1, 2, b);
  // addBlock followed by addScaledBlock with factor 2 leaves 3 * b in place: (1, 2) gets 3 * 1 and
  // (2, 3) gets 3 * 4 = 12.
  a.addScaledBlock(1, 2, b, 2.0);
  EXPECT_EQ(a(1, 2), 3.0);
  EXPECT_EQ(a(2, 3), 12.0);
  EXPECT_EQ(a(0, 0), 0.0);
  const double v[3] = {1, 2, 3};
  // Adds v down column 0 from row 1, so rows 1 to 3 receive 1, 2 and 3.
  a.addToColumn(1, 0, v);
  EXPECT_EQ(a(1, 0), 1.0);
  EXPECT_EQ(a(3, 0), 3.0);

  Matrix m(3, 3);
  // The block starting at row -1 covers rows -1 and 0, and columns 1 to 5 run past the right edge.
  // Only the part inside the matrix, row 0 at columns 1 and 2, is written.
  m.fillBlock(-1, 1, 2, 5, 7.0);
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) EXPECT_EQ(m(i, j), (i == 0 && j >= 1) ? 7.0 : 0.0) << i << "," << j;
  }
  Matrix n(3, 3);
  // A block starting past the last row, a block ending before column 0, and a block with zero rows
  // all write nothing, which the zero norm confirms.
  n.fillBlock(3, 0, 2, 2, 7.0);
  n.fillBlock(0, -2, 3, 2, 7.0);  // ends at column 0: outside
  n.fillBlock(1, 1, 0, 3, 7.0);
  EXPECT_EQ(n.maxRowSumNorm(), 0.0);

  const Matrix source = fromRows({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  Matrix out(1, 1);
  out(0, 0) = 99.0;
  // out is resized from 1 by 1 to the requested 2 by 3. Entries that fall outside the source
  // become 0, so only source (2,1) = 8 and (2,2) = 9 are copied.
  source.extractBlock(2, 1, 2, 3, out);  // hangs out at the bottom and the right
  ASSERT_EQ(out.rows(), 2);
  ASSERT_EQ(out.columns(), 3);
  EXPECT_EQ(out(0, 0), 8.0);
  EXPECT_EQ(out(0, 1), 9.0);
  EXPECT_EQ(out(0, 2), 0.0);
  EXPECT_EQ(out(1, 0), 0.0);
  // Starting at (-1, -1), out(1, 1) maps to source(0, 0), which is 1, while out(0, 0) falls
  // outside and is 0.
  source.extractBlock(-1, -1, 2, 2, out);
  EXPECT_EQ(out(0, 0), 0.0);
  EXPECT_EQ(out(1, 1), 1.0);
  source.extractBlock(0, 0, 0, 2, out);  // nothing to extract: untouched
  EXPECT_EQ(out(1, 1), 1.0);

  // The norm is the largest sum of absolute values over the rows: |1| + |-2| = 3 and |3| + 0 = 3,
  // so the result is 3.
  EXPECT_EQ(fromRows({{1, -2}, {3, 0}}).maxRowSumNorm(), 3.0);
  EXPECT_EQ(Matrix().maxRowSumNorm(), 0.0);
}

TEST(Matrix, LuSolutionAndInverseReconstruct) {
  for (int32_t n : {1, 3, 6, 12}) {
    const Matrix a = randomMatrix(n, n, 10 + static_cast<unsigned>(n));
    // For each size the inverse is checked from both sides. Solves are also checked into a
    // separate vector, into an empty output, aliased in place, and through an explicit LU factor.
    const Matrix inverse = a.inverse();
    EXPECT_LT(maxDifference(a.multiply(inverse), identity(n)), 1e-11) << n;
    EXPECT_LT(maxDifference(inverse.multiply(a), identity(n)), 1e-11) << n;

    const Matrix xm = randomMatrix(n, 1, 100 + static_cast<unsigned>(n));
    const Vector x(xm.data(), xm.data() + n);
    const Vector b = a.multiplyVector(x);
    const Vector solved = solveLinear(a, b);
    Vector into;
    solveLinearInto(a, b, into);
    Vector same(b);
    // The right-hand side and the output are the same vector, so the solve must work correctly in
    // place.
    solveLinearInto(a, same, same);
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_NEAR(solved[i], x[i], 1e-11);
      EXPECT_NEAR(into[i], x[i], 1e-11);
      EXPECT_NEAR(same[i], x[i], 1e-11);
    }

    Matrix lu(a);
    // The pivot vector starts with 2 entries of 7, so the size check shows that the decomposition
    // resizes it to n.
    PivotVector pivot(2, 7);
    lu.luDecomposeInPlace(pivot);
    EXPECT_EQ(pivot.size(), static_cast<std::size_t>(n));
    Vector c(b);
    lu.luSolveInPlace(c, pivot);
    for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(c[i], x[i], 1e-11);
  }
}

TEST(Matrix, PivotingAndSingularMatrices) {
  const Matrix swap = fromRows({{0, 1}, {1, 0}});
  // A permutation matrix is its own inverse. Exact equality means pivoting picks the 1 entries and
  // no rounding occurs.
  EXPECT_EQ(maxDifference(swap.inverse(), swap), 0.0);

  const Matrix singular = fromRows({{1, 2}, {2, 4}});
  const Matrix inverse = singular.inverse();
  double largest = 0.0;
  for (int32_t k = 0; k < 4; ++k) largest = std::max(largest, std::fabs(inverse.data()[k]));
  // The singular case must not throw or produce inf or NaN. It gives huge but finite entries.
  EXPECT_GT(largest, 1e15);
  EXPECT_TRUE(std::isfinite(largest));

  // Equal scaled candidates: the lower row becomes the pivot of column 0.
  Matrix ones = fromRows({{1, 1}, {1, 1}});
  // The pivots start at -1 so that an entry left unwritten would show.
  int32_t pivot[2] = {-1, -1};
  luDecompose(ones.rowPointers(), 2, pivot);
  EXPECT_EQ(pivot[0], 1);
  EXPECT_EQ(ones(1, 1), 1e-20);  // the zero pivot replaced

  // A leading zero in every candidate of a column still decomposes.
  Matrix zeroColumn = fromRows({{0, 1}, {0, 2}});
  int32_t p2[2];
  luDecompose(zeroColumn.rowPointers(), 2, p2);
  // Both candidates in column 0 are zero, so either row index is accepted; the call only has to
  // finish.
  EXPECT_TRUE(p2[0] == 0 || p2[0] == 1);
}

void checkSvd(const Matrix& a) {
  // u starts as a copy of a and is overwritten with U. w receives one singular value per column
  // and v becomes n by n.
  Matrix u(a);
  Vector w;
  Matrix v;
  svdDecompose(u, w, v);
  const int32_t n = a.columns();
  ASSERT_EQ(static_cast<int32_t>(w.size()), n);
  ASSERT_EQ(v.rows(), n);
  for (double s : w) EXPECT_GE(s, 0.0);
  // A = U diag(w) V^T.
  Matrix rebuilt(a.rows(), n);
  for (int32_t i = 0; i < a.rows(); ++i) {
    for (int32_t j = 0; j < n; ++j) {
      double sum = 0.0;
      // v(j, k) is row j of V used as column j of V transpose, so the sum rebuilds U diag(w) V^T.
      for (int32_t k = 0; k < n; ++k) sum += u(i, k) * w[k] * v(j, k);
      rebuilt(i, j) = sum;
    }
  }
  EXPECT_LT(maxDifference(rebuilt, a), 1e-12) << a.rows() << "x" << n;
  // V orthogonal; the columns of U belonging to non-zero singular values orthonormal.
  EXPECT_LT(maxDifference(v.transposed().multiply(v), identity(n)), 1e-12);
  const Matrix utu = u.transposed().multiply(u);
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t l = 0; l < n; ++l) {
      // Only columns whose singular values exceed 1e-12 on both sides are required to be
      // orthonormal; the others are not checked.
      if (w[k] > 1e-12 && w[l] > 1e-12) {
        EXPECT_NEAR(utu(k, l), k == l ? 1.0 : 0.0, 1e-12);
      }
    }
  }
}

TEST(Matrix, SingularValueDecompositionReconstructs) {
  checkSvd(randomMatrix(3, 2, 20));
  // The wide 2 by 3 case still returns three singular values, one per column, although its rank is
  // at most 2.
  checkSvd(randomMatrix(2, 3, 21));
  checkSvd(randomMatrix(6, 6, 22));
  checkSvd(randomMatrix(9, 4, 23));
  checkSvd(fromRows({{1, 2}, {2, 4}, {3, 6}}));  // rank one
  checkSvd(Matrix(3, 3));                          // zero

  // Singular values of a diagonal matrix are the magnitudes of its entries.
  Matrix d = fromRows({{3, 0}, {0, -2}, {0, 0}});
  Vector w;
  Matrix v;
  svdDecompose(d, w, v);
  // The order of w is not fixed, so it is sorted before comparing against the magnitudes 2 and 3.
  std::sort(w.begin(), w.end());
  EXPECT_NEAR(w[0], 2.0, 1e-14);
  EXPECT_NEAR(w[1], 3.0, 1e-14);
}

TEST(Matrix, PseudoInverseAndSvdBackSubstitution) {
  const Matrix tall = randomMatrix(5, 3, 30);
  const Matrix plus = tall.pseudoInverse();
  ASSERT_EQ(plus.rows(), 3);
  ASSERT_EQ(plus.columns(), 5);
  // The tall matrix has full column rank, so A+ A is the 3 by 3 identity. The wide one below has
  // full row rank, so A A+ is the 2 by 2 identity.
  EXPECT_LT(maxDifference(plus.multiply(tall), identity(3)), 1e-12);
  // Moore-Penrose: A A+ A = A.
  EXPECT_LT(maxDifference(tall.multiply(plus).multiply(tall), tall), 1e-12);
  const Matrix wide = randomMatrix(2, 4, 31);
  const Matrix widePlus = wide.pseudoInverse();
  EXPECT_LT(maxDifference(wide.multiply(widePlus), identity(2)), 1e-12);

  // Least squares by the SVD equals the pseudo-inverse times b.
  Matrix u(tall);
  Vector w;
  Matrix v;
  svdDecompose(u, w, v);
  const Vector b{1.0, -1.0, 0.5, 2.0, 0.0};
  Vector x(3, 0.0);
  // Uses the already decomposed u with w and v to give the least-squares x, which must equal A+ b.
  u.svdBackSubstitute(w, v, b, x);
  const Vector expected = plus.multiplyVector(b);
  for (int32_t i = 0; i < 3; ++i) EXPECT_NEAR(x[i], expected[i], 1e-12);
}

TEST(Matrix, PythagAvoidsOverflow) {
  EXPECT_EQ(pythag(3.0, 4.0), 5.0);
  EXPECT_EQ(pythag(-4.0, 3.0), 5.0);
  EXPECT_EQ(pythag(0.0, 0.0), 0.0);
  // Squaring 1e200 would overflow a double and squaring 1e-200 would underflow to 0. Results near
  // sqrt(2) times the input show the routine scales before squaring.
  EXPECT_NEAR(pythag(1e200, 1e200) / 1e200, std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(pythag(1e-200, 1e-200) / 1e-200, std::sqrt(2.0), 1e-15);
}

TEST(Matrix, VectorHelpers) {
  const Vector v{1.0, 2.0, 3.0};
  const double w[3] = {4.0, 5.0, 6.0};
  // The dot product of a Vector and a raw array: 4 + 10 + 18 = 32. vectorDifference gives v - w
  // element by element.
  EXPECT_EQ(vectorDot(v, w), 32.0);
  EXPECT_EQ(vectorDifference(v, w), (Vector{-3.0, -3.0, -3.0}));
  Vector a(v);
  vectorScale(a, 2.0);
  EXPECT_EQ(a, (Vector{2.0, 4.0, 6.0}));
  vectorAdd(a, w);
  EXPECT_EQ(a, (Vector{6.0, 9.0, 12.0}));
  // vectorAssignScaled sets a to -1 times v. The next call passes a as both target and source,
  // which must also work.
  vectorAssignScaled(a, v, -1.0);
  EXPECT_EQ(a, (Vector{-1.0, -2.0, -3.0}));
  vectorAssignScaled(a, a, 2.0);
  EXPECT_EQ(a, (Vector{-2.0, -4.0, -6.0}));
  // The outer product v v^T is symmetric: (1, 2) and (2, 1) are both 2 * 3 = 6.
  const Matrix outer = outerProductMatrix(v);
  EXPECT_EQ(outer(1, 2), 6.0);
  EXPECT_EQ(outer(2, 1), 6.0);
}

TEST(Matrix, IndexSortOrdersAgainstBruteForce) {
  const int32_t keys[3] = {3, 1, 2};
  int32_t index[3];
  // index lists positions in ascending key order: keys 3, 1, 2 give positions 1, 2, 0.
  indexSort(3, keys, index);
  EXPECT_EQ(index[0], 1);
  EXPECT_EQ(index[1], 2);
  EXPECT_EQ(index[2], 0);

  std::mt19937 generator(40);
  for (int32_t n : {0, 1, 2, 6, 7, 8, 50, 1000, 100000}) {
    // Range 3 gives many ties and range 1000000 gives few. Only the permutation and non-decreasing
    // keys are checked, so the order of tied keys is free.
    for (int range : {3, 1000000}) {  // many equal keys, then few
      std::uniform_int_distribution<int32_t> pick(0, range);
      std::vector<int32_t> k(static_cast<std::size_t>(n));
      for (int32_t& x : k) x = pick(generator);
      std::vector<int32_t> idx(static_cast<std::size_t>(n), -1);
      indexSort(n, k.data(), idx.data());
      std::vector<int32_t> seen(idx);
      std::sort(seen.begin(), seen.end());
      for (int32_t i = 0; i < n; ++i) ASSERT_EQ(seen[i], i);  // a permutation
      for (int32_t i = 1; i < n; ++i) ASSERT_LE(k[idx[i - 1]], k[idx[i]]);
    }
  }
  // Already sorted and reversed inputs.
  std::vector<int32_t> up(5000), down(5000), idx(5000);
  for (int32_t i = 0; i < 5000; ++i) {
    up[i] = i;
    down[i] = -i;
  }
  indexSort(5000, up.data(), idx.data());
  for (int32_t i = 0; i < 5000; ++i) ASSERT_EQ(idx[i], i);
  // Strictly falling keys -i must produce the reversed order 4999 down to 0.
  indexSort(5000, down.data(), idx.data());
  for (int32_t i = 0; i < 5000; ++i) ASSERT_EQ(idx[i], 4999 - i);
}

PackedSymmetric6 packedIdentity() {
  PackedSymmetric6 a{};
  // Packed lower triangle row by row: row i starts at i (i + 1) / 2, so diagonal entry (i, i) sits
  // at start[i] + i.
  const int start[6] = {0, 1, 3, 6, 10, 15};
  for (int i = 0; i < 6; ++i) a[start[i] + i] = 1.0;
  return a;
}

TEST(Matrix, PackedSixBySixHelpers) {
  PackedSymmetric6 a = packedIdentity();
  // The identity passes. The later cases show rejection of a failing pair test, of an off-diagonal
  // entry larger than any diagonal, and of a zero diagonal.
  EXPECT_TRUE(looksPositiveDefinite6(a));
  a[1] = 1.0;  // (1, 0): 2 is at least 1 + 1
  EXPECT_FALSE(looksPositiveDefinite6(a));
  a[1] = -1.5;  // negative entries pass the pair test, but the largest magnitude is off the diagonal
  EXPECT_FALSE(looksPositiveDefinite6(a));
  a[1] = 0.9;
  EXPECT_TRUE(looksPositiveDefinite6(a));
  a[0] = 0.0;
  EXPECT_FALSE(looksPositiveDefinite6(a));

  // X W Y + Y W X against the full product.
  std::mt19937 generator(50);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  PackedSymmetric6 x{}, y{}, result{};
  for (double& v : x) v = value(generator);
  for (double& v : y) v = value(generator);
  auto full = [](const PackedSymmetric6& p, int i, int j) {
    const int start[6] = {0, 1, 3, 6, 10, 15};
    // Expands the packed form to a full symmetric lookup by swapping indices above the diagonal.
    return i >= j ? p[start[i] + j] : p[start[j] + i];
  };
  symmetricProduct6(x, y, result);
  // The weights form W = diag(1, 1, 1, 2, 2, 2) in X W Y + Y W X. Only the lower triangle is
  // compared, since the result is packed.
  const double weight[6] = {1, 1, 1, 2, 2, 2};
  const int start[6] = {0, 1, 3, 6, 10, 15};
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j <= i; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 6; ++k) sum += full(x, i, k) * weight[k] * full(y, k, j) + full(y, i, k) * weight[k] * full(x, k, j);
      EXPECT_NEAR(result[start[i] + j], sum, 1e-14);
    }
  }
  // Exact equality with the separate result shows that writing into x does not disturb operand
  // values still being read.
  symmetricProduct6(x, y, x);  // the result may be an operand
  EXPECT_EQ(x, result);
}

TEST(WorkBuffer, OwnsWhenTheCapacityIsNonZero) {
  WorkBuffer empty;
  EXPECT_EQ(empty.words(), nullptr);
  EXPECT_FALSE(empty.owns());

  // A non-zero capacity allocates and owns 8 zeroed int32 words. A request for less than the
  // current capacity keeps the same block.
  WorkBuffer owned(8);
  ASSERT_NE(owned.words(), nullptr);
  EXPECT_TRUE(owned.owns());
  EXPECT_EQ(owned.capacity(), 8);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(owned.words()[i], 0);
  int32_t* before = owned.words();
  owned.ensureCapacity(4);  // already large enough
  EXPECT_EQ(owned.words(), before);
  // Growing to 100 makes index 99 writable.
  owned.ensureCapacity(100);
  EXPECT_EQ(owned.capacity(), 100);
  owned.words()[99] = 5;

  // A move carries the block and capacity across and leaves the source null with capacity 0.
  // release does the same for its own buffer.
  WorkBuffer moved(std::move(owned));
  EXPECT_EQ(moved.capacity(), 100);
  EXPECT_EQ(moved.words()[99], 5);
  EXPECT_EQ(owned.words(), nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(owned.capacity(), 0);     // NOLINT(bugprone-use-after-move)
  moved.release();
  EXPECT_EQ(moved.words(), nullptr);
  EXPECT_EQ(moved.capacity(), 0);

  // A borrowed block is never freed here (an owned one would fault under the sanitizers).
  int32_t local[4] = {1, 2, 3, 4};
  {
    WorkBuffer borrowed = WorkBuffer::borrow(local);
    EXPECT_FALSE(borrowed.owns());
    EXPECT_EQ(borrowed.words(), local);
    WorkBuffer target(3);
    // Move assignment frees the target's owned 3-word block before it takes over the borrowed
    // pointer.
    target = std::move(borrowed);  // frees target's own block, takes the borrowed one
    EXPECT_EQ(target.words(), local);
    target.ensureCapacity(2);  // a borrowed block is replaced by an owned one
    EXPECT_TRUE(target.owns());
    EXPECT_EQ(target.capacity(), 2);
  }
  // local keeps its last value, so the borrowed array was neither freed nor written through.
  EXPECT_EQ(local[3], 4);
}

}  // namespace
}  // namespace vorbix
