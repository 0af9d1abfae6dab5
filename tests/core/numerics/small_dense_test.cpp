/*
 * Unit tests for the small dense routines. These cover raw-array products, copies and tensor
 * helpers, determinants, invariants and principal values, small inversions with their logged
 * warning, and Jacobi and closed-form symmetric eigen-systems. They also cover two pivoting LU
 * solvers, table lookup, simplex measures, scalar helpers, pointer-range fills, random deviates,
 * polynomial fitting and a skyline solver. Matrices are plain row-major double arrays: entry (i,
 * j) of an r by c matrix sits at i * c + j, and each test rebuilds the expected result from the
 * definition. Tests that log install FakeWindow with setMainWindow and reset it to nullptr
 * afterwards. The measure test saves and restores the shared runState().dimension.
 */
#include "core/numerics/small_dense.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/window.h"

namespace vorbix {
namespace {

// Seeded uniform values in [low, high), so a seed always reproduces the same inputs.
std::vector<double> randomValues(int n, unsigned seed, double low = -1.0, double high = 1.0) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> value(low, high);
  std::vector<double> v(static_cast<std::size_t>(n));
  for (double& x : v) x = value(generator);
  return v;
}

// Reference product by the definition.
double referenceEntry(const std::vector<double>& A, const std::vector<double>& B, int i, int j, int k, int c) {
  double sum = 0.0;
  // A is i-by-k with row stride k and B is k-by-c with row stride c.
  for (int m = 0; m < k; ++m) sum += A[i * k + m] * B[m * c + j];
  return sum;
}

std::vector<double> transpose(const std::vector<double>& A, int r, int c) {
  std::vector<double> t(A.size());
  for (int i = 0; i < r; ++i) {
    // Entry (i, j) of the r by c input moves to (j, i) of the c by r result, at j * r + i.
    for (int j = 0; j < c; ++j) t[j * r + i] = A[i * c + j];
  }
  return t;
}

TEST(SmallDenseProducts, AllFormsAgreeWithTheDefinition) {
  const int r = 3, k = 4, c = 2;
  const auto A = randomValues(r * k, 1);
  const auto B = randomValues(k * c, 2);
  std::vector<double> C(r * c), expected(r * c);
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j < c; ++j) expected[i * c + j] = referenceEntry(A, B, i, j, k, c);
  }
  // C = A B with sizes (r, k, c). The next two forms take A stored transposed (k by r) and B
  // stored transposed (c by k).
  matrixMultiply(A.data(), B.data(), C.data(), r, k, c);
  for (int x = 0; x < r * c; ++x) EXPECT_NEAR(C[x], expected[x], 1e-15);

  const auto At = transpose(A, r, k);  // k by r
  // C is zeroed between forms so each routine starts from the same state.
  std::fill(C.begin(), C.end(), 0.0);
  matrixMultiplyTransposed(At.data(), B.data(), C.data(), k, r, c);
  for (int x = 0; x < r * c; ++x) EXPECT_NEAR(C[x], expected[x], 1e-15);

  const auto Bt = transpose(B, k, c);  // c by k
  std::fill(C.begin(), C.end(), 0.0);
  matrixMultiplyByTranspose(A.data(), Bt.data(), C.data(), r, k, c);
  for (int x = 0; x < r * c; ++x) EXPECT_NEAR(C[x], expected[x], 1e-15);
}

TEST(SmallDenseProducts, SymmetricAndTripleProducts) {
  // A^T B with B = A S for symmetric S is symmetric; only the lower triangle is summed.
  const int k = 4, r = 3;
  const auto A = randomValues(k * r, 3);
  std::vector<double> S = randomValues(k * k, 4);
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < i; ++j) S[j * k + i] = S[i * k + j];
  }
  // B: k rows of length s = 5, first r columns = S A.
  const int s = 5;
  // B has row stride s = 5, wider than its r = 3 used columns. The 99 fill in the spare columns
  // must not reach the result.
  std::vector<double> B(k * s, 99.0);
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < r; ++j) {
      double sum = 0.0;
      for (int m = 0; m < k; ++m) sum += S[i * k + m] * A[m * r + j];
      B[i * s + j] = sum;
    }
  }
  std::vector<double> C(r * r, 0.0);
  // Arguments are (A, B, C, k, r, s). All r by r entries are compared, so the routine must also
  // fill the upper triangle.
  symmetricTransposeProduct(A.data(), B.data(), C.data(), k, r, s);
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j < r; ++j) {
      double sum = 0.0;
      for (int m = 0; m < k; ++m) sum += A[m * r + i] * B[m * s + j];
      EXPECT_NEAR(C[i * r + j], sum, 1e-14);
    }
  }

  // R = A^T S A (A n by m).
  std::vector<double> R(r * r), work(r * k);
  // R = A^T S A, which is r by r. work must hold r * k doubles of scratch.
  matrixTripleProduct(A.data(), S.data(), R.data(), work.data(), k, r);
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j < r; ++j) {
      double sum = 0.0;
      for (int p = 0; p < k; ++p) {
        for (int q = 0; q < k; ++q) sum += A[p * r + i] * S[p * k + q] * A[q * r + j];
      }
      EXPECT_NEAR(R[i * r + j], sum, 1e-14);
    }
  }

  // R = M S M^T, all n by n.
  const auto M = randomValues(k * k, 5);
  std::vector<double> R2(k * k), work2(k * k);
  // R2 = M S M^T, with every matrix k by k and k * k doubles of scratch.
  squareTripleProduct(M.data(), S.data(), R2.data(), work2.data(), k);
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < k; ++j) {
      double sum = 0.0;
      for (int p = 0; p < k; ++p) {
        for (int q = 0; q < k; ++q) sum += M[i * k + p] * S[p * k + q] * M[j * k + q];
      }
      EXPECT_NEAR(R2[i * k + j], sum, 1e-14);
    }
  }
}

TEST(SmallDenseProducts, OuterDiagonalCopyScatterAndContraction) {
  const double a[3] = {1.0, 2.0, 3.0}, b[3] = {4.0, 5.0, 6.0};
  double out[9];
  // out[i * 3 + j] = a[i] * b[j]: (1, 2) = 2 * 6 = 12 and (2, 0) = 3 * 4 = 12.
  outerProduct(a, b, out, 3);
  EXPECT_EQ(out[1 * 3 + 2], 12.0);
  EXPECT_EQ(out[2 * 3 + 0], 12.0);
  // Overwrites the whole 3 by 3 array: 2.5 on the diagonal and 0 elsewhere, clearing the outer
  // product.
  diagonalMatrix(out, 2.5, 3);
  EXPECT_EQ(out[0], 2.5);
  EXPECT_EQ(out[4], 2.5);
  EXPECT_EQ(out[1], 0.0);
  EXPECT_EQ(out[6], 0.0);

  const double source[6] = {1, 2, 3, 4, 5, 6};  // 2 by 3
  double destination[6] = {};
  // Writes the transpose: the 2 by 3 source becomes 3 by 2, so destination[1] is source (1, 0) = 4
  // and destination[2] is source (0, 1) = 2.
  copyMatrix(source, destination, 2, 3);
  EXPECT_EQ(destination[0], 1.0);
  EXPECT_EQ(destination[1], 4.0);
  EXPECT_EQ(destination[2], 2.0);
  EXPECT_EQ(destination[5], 6.0);
  copyMatrix(source, destination, 1, 6);  // one row: a plain copy
  EXPECT_EQ(destination[1], 2.0);

  std::vector<double> target(4 * 5, 1.0);
  const double block[4] = {1, 2, 3, 4};
  // Adds the 2 by 2 block into a row-stride-5 target at row 1, column 3. Each touched entry
  // becomes 1 plus the block value, and the neighbours stay 1.
  scatterAddBlock(block, 2, 2, target.data(), 1, 3, 5);
  EXPECT_EQ(target[1 * 5 + 3], 2.0);
  EXPECT_EQ(target[1 * 5 + 4], 3.0);
  EXPECT_EQ(target[2 * 5 + 3], 4.0);
  EXPECT_EQ(target[2 * 5 + 4], 5.0);
  EXPECT_EQ(target[0], 1.0);
  EXPECT_EQ(target[2 * 5 + 2], 1.0);

  // The isotropic tensor A(ij, kl) = d_ik d_jl maps B to itself.
  double identity4[81] = {};
  for (int i = 0; i < 3; ++i) {
    // Row index 3i + j and column index 3k + l of a 9 by 9 array. The contraction forms C(ij) =
    // sum over kl of A(ij, kl) B(kl), so this delta tensor returns B unchanged.
    for (int j = 0; j < 3; ++j) identity4[(3 * i + j) * 9 + 3 * i + j] = 1.0;
  }
  const auto B = randomValues(9, 6);
  double C[9];
  tensorDoubleContraction(identity4, B.data(), C);
  for (int x = 0; x < 9; ++x) EXPECT_EQ(C[x], B[x]);

  RowPackedSymmetricTensor t;
  t.xx = 1;
  t.xy = 2;
  t.xz = 3;
  t.yy = 4;
  t.yz = 5;
  t.zz = 6;
  double full[9];
  // The six fields fill a symmetric row-major 3 by 3: xy goes to (0,1) and (1,0), xz to (0,2) and
  // (2,0), and yz to (1,2) and (2,1).
  expandSymmetricTensor(t, full);
  const double expected[9] = {1, 2, 3, 2, 4, 5, 3, 5, 6};
  for (int x = 0; x < 9; ++x) EXPECT_EQ(full[x], expected[x]);

  // Row i written into column i in turn: row 0 first, so later rows see the change.
  double table[4] = {1, 2, 3, 4};
  copyRowsToColumns(table, 2);
  EXPECT_EQ(table[0], 1.0);
  EXPECT_EQ(table[2], 2.0);  // (1,0) = old (0,1)
  EXPECT_EQ(table[1], 2.0);  // (0,1) = new (1,0)
  EXPECT_EQ(table[3], 4.0);
}

TEST(SmallDenseTensors, DeterminantAndInvariantsAgreeWithCofactorExpansion) {
  const auto m = randomValues(9, 8);
  // Cofactor expansion along the second row.
  const double byRow1 = -m[3] * (m[1] * m[8] - m[2] * m[7]) + m[4] * (m[0] * m[8] - m[2] * m[6]) -
                        m[5] * (m[0] * m[7] - m[1] * m[6]);
  EXPECT_NEAR(determinant(m.data(), 3), byRow1, 1e-15);
  // With order 2 the first four entries are read as a row-major 2 by 2. An order such as 7 falls
  // back to m[0], like order 1.
  EXPECT_EQ(determinant(m.data(), 2), m[0] * m[3] - m[2] * m[1]);
  EXPECT_EQ(determinant(m.data(), 1), m[0]);
  EXPECT_EQ(determinant(m.data(), 7), m[0]);

  double inv[3];
  // The invariants I1, I2 and I3 are written to inv, and I3 is also returned.
  const double I3 = tensorInvariants(m.data(), inv);
  EXPECT_EQ(I3, inv[2]);
  EXPECT_NEAR(inv[0], m[0] + m[4] + m[8], 1e-15);
  // I2 = (tr(M)^2 - tr(M M)) / 2.
  double trSquare = 0.0;
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) trSquare += m[3 * i + k] * m[3 * k + i];
  }
  EXPECT_NEAR(inv[1], 0.5 * (inv[0] * inv[0] - trSquare), 1e-14);
}

TEST(SmallDenseTensors, PrincipalValuesAreTheEigenvalues) {
  const double diagonal[9] = {3, 0, 0, 0, 1, 0, 0, 0, 2};
  double values[3];
  // The returned value is values[2]. The order of the three values is not fixed, so they are
  // sorted before comparing.
  const double third = principalValues(diagonal, values);
  EXPECT_EQ(third, values[2]);
  std::vector<double> sorted(values, values + 3);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_NEAR(sorted[0], 1.0, 1e-12);
  EXPECT_NEAR(sorted[1], 2.0, 1e-12);
  EXPECT_NEAR(sorted[2], 3.0, 1e-12);

  // A random symmetric tensor: each value makes det(T - v I) vanish, and their sum and
  // product are the trace and determinant.
  auto t = randomValues(9, 9);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < i; ++j) t[3 * j + i] = t[3 * i + j];
  }
  principalValues(t.data(), values);
  double sum = 0.0;
  for (double v : values) {
    std::vector<double> shifted(t);
    // Entry 4 * i is the diagonal (i, i) of a row-major 3 by 3, so this forms T - v I.
    for (int i = 0; i < 3; ++i) shifted[4 * i] -= v;
    EXPECT_NEAR(determinant(shifted.data(), 3), 0.0, 1e-12);
    sum += v;
  }
  EXPECT_NEAR(sum, t[0] + t[4] + t[8], 1e-12);
  EXPECT_NEAR(values[0] * values[1] * values[2], determinant(t.data(), 3), 1e-12);

  // A deviatoric tensor with q = 0: -sqrt(p), sqrt(p), 0.
  const double pureShear[9] = {1, 0, 0, 0, -1, 0, 0, 0, 0};
  // Unlike the random case above, the order -1, 1, 0 is checked exactly here.
  principalValues(pureShear, values);
  EXPECT_NEAR(values[0], -1.0, 1e-15);
  EXPECT_NEAR(values[1], 1.0, 1e-15);
  EXPECT_NEAR(values[2], 0.0, 1e-15);
}

TEST(SmallDenseTensors, SortPrincipalValuesMovesTheDirectionRows) {
  struct Case {
    std::array<double, 3> values;
    std::array<double, 3> sorted;
    std::array<int, 3> rows;  // source row of each output row
  };
  // Values are sorted in descending order and each direction row moves with its value. The tie
  // cases (5,5,1), (1,5,5) and (2,2,2) show that equal values keep their original row order.
  const Case cases[] = {
      {{1, 3, 2}, {3, 2, 1}, {1, 2, 0}},
      {{5, 5, 1}, {5, 5, 1}, {0, 1, 2}},
      {{1, 5, 5}, {5, 5, 1}, {1, 2, 0}},
      {{2, 2, 2}, {2, 2, 2}, {0, 1, 2}},
      {{-1, 0, -4}, {0, -1, -4}, {1, 0, 2}},
  };
  for (const Case& c : cases) {
    double values[3] = {c.values[0], c.values[1], c.values[2]};
    double directions[9];
    // Row r is filled with 10 r + column, so the source row of each output row can be read back.
    for (int k = 0; k < 9; ++k) directions[k] = 10 * (k / 3) + k % 3;
    sortPrincipalValues(values, directions);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(values[i], c.sorted[i]);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(directions[3 * i + k], 10 * c.rows[i] + k);
    }
  }
}

class FakeWindow : public MainWindow {
 public:
  // Collects every text sent to the window log. Status and thread-count updates are ignored.
  void appendLog(std::string_view text) override { log += text; }
  void statusText(int, std::string) override {}
  void threadCount(int, int) override {}
  std::string log;
};

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The whole file is read in binary, sized by file_size, so line endings come back unchanged.
  std::string text(static_cast<std::size_t>(std::filesystem::file_size(path)), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

TEST(SmallDenseInversion, InverseTimesMatrixIsTheIdentity) {
  for (int32_t n : {1, 2, 3}) {
    auto m = randomValues(n * n, 10 + static_cast<unsigned>(n));
    // Adding 2 to the diagonal keeps the random matrices well conditioned.
    for (int i = 0; i < n; ++i) m[i * n + i] += 2.0;  // well conditioned
    double inverse[9], det = 0.0;
    // Returns 1 on success and writes the determinant through the pointer, equal to determinant()
    // for the same order.
    EXPECT_EQ(invertMatrix(m.data(), inverse, &det, n), 1);
    EXPECT_DOUBLE_EQ(det, determinant(m.data(), n));
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        double sum = 0.0;
        for (int k = 0; k < n; ++k) sum += m[i * n + k] * inverse[k * n + j];
        EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-14);
      }
    }
    // In place.
    std::vector<double> copy(m);
    // Input and output alias. The result must match the separate inverse to within a few units in
    // the last place.
    invertMatrix(copy.data(), copy.data(), &det, n);
    for (int x = 0; x < n * n; ++x) EXPECT_DOUBLE_EQ(copy[x], inverse[x]);
  }
  const double d2[4] = {2, 0, 0, 4};
  double inv2[4], det = 0.0;
  EXPECT_EQ(invertMatrix(d2, inv2, &det, 2), 1);
  // diag(2, 4) has determinant 8 and inverse diag(0.5, 0.25) exactly.
  EXPECT_EQ(det, 8.0);
  EXPECT_EQ(inv2[0], 0.5);
  EXPECT_EQ(inv2[1], 0.0);
  EXPECT_EQ(inv2[2], 0.0);
  EXPECT_EQ(inv2[3], 0.25);
}

TEST(SmallDenseInversion, SingularAndNearlySingularMatrices) {
  // The process id in the file name keeps concurrent test runs from sharing one log file.
  const auto path = std::filesystem::temp_directory_path() / ("numerics_inversion_" + std::to_string(::getpid()) + ".log");
  FakeWindow window;
  setMainWindow(&window);
  ASSERT_TRUE(openLogFile(path.string()));

  const double zero[9] = {};
  double inverse[9];
  for (double& x : inverse) x = 7.0;
  double det = 1.0;
  // The zero 3 by 3 returns 0, sets the determinant to 0 and writes 0 over all nine entries that
  // were preset to 7.
  EXPECT_EQ(invertMatrix(zero, inverse, &det, 3), 0);
  EXPECT_EQ(det, 0.0);
  for (double x : inverse) EXPECT_EQ(x, 0.0);

  // 2 by 2 singular: result 0, zero inverse, no warning.
  const double rankOne[4] = {1, 2, 2, 4};
  for (double& x : inverse) x = 7.0;
  EXPECT_EQ(invertMatrix(rankOne, inverse, &det, 2), 0);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(inverse[x], 0.0);

  // |det| = 1e-21: -1, the inverse still written.
  const double tiny[9] = {1e-7, 0, 0, 0, 1e-7, 0, 0, 0, 1e-7};
  EXPECT_EQ(invertMatrix(tiny, inverse, &det, 3), -1);
  // The inverse is still formed: 1 / 1e-7 = 1e7 on the diagonal.
  EXPECT_NEAR(inverse[0], 1e7, 1e-3);

  closeLogFile();
  setMainWindow(nullptr);
  // The three calls together leave exactly one warning line in the file, and the window receives
  // none of it.
  EXPECT_EQ(readFile(path), "warning, matrix inversion failed!\n");
  EXPECT_EQ(window.log, "");  // the log file only
  std::filesystem::remove(path);
}

std::vector<double> randomSymmetric(int n, unsigned seed) {
  auto a = randomValues(n * n, seed);
  for (int i = 0; i < n; ++i) {
    // Copies the lower triangle over the upper one so the matrix is exactly symmetric.
    for (int j = 0; j < i; ++j) a[j * n + i] = a[i * n + j];
  }
  return a;
}

TEST(SmallDenseJacobi, EigenpairsHaveTinyResiduals) {
  for (int32_t n : {2, 3, 5, 10}) {
    const auto original = randomSymmetric(n, 20 + static_cast<unsigned>(n));
    auto a = original;
    std::vector<double> values(n), vectors(n * n);
    int32_t rotations = -1;
    // a is a copy because residuals are measured against the untouched original. Vector k is
    // column k of the output: component j sits at vectors[j * n + k].
    jacobiEigenvalues(a.data(), n, values.data(), vectors.data(), &rotations);
    EXPECT_GT(rotations, 0);
    for (int k = 0; k < n; ++k) {
      double residual = 0.0;
      for (int i = 0; i < n; ++i) {
        double av = 0.0;
        for (int j = 0; j < n; ++j) av += original[i * n + j] * vectors[j * n + k];
        residual = std::max(residual, std::fabs(av - values[k] * vectors[i * n + k]));
      }
      EXPECT_LT(residual, 1e-12) << "n=" << n << " k=" << k;
      // Orthonormal columns.
      for (int l = 0; l < n; ++l) {
        double dot = 0.0;
        for (int i = 0; i < n; ++i) dot += vectors[i * n + k] * vectors[i * n + l];
        EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, 1e-13);
      }
    }
  }
}

// The closed form on matrices Q diag(l) Q^T of known eigenvalues, simple and repeated (where the
// trigonometric roots are least accurate), near a multiple of I as a stretch of small strain is,
// and of very different sizes: orthonormal vectors, tiny residuals, the eigenvalues found.
TEST(SmallDenseSymmetricEigenSystem, KnownEigenvaluesSimpleAndRepeatedComeBackWithOrthonormalVectors) {
  struct Case {
    double l[3];
    // Eigenvalues and residuals are checked relative to the largest |l|, so cases from 1e-150 to
    // 1e150 share one bound.
    double valueTolerance;  // relative to the largest magnitude
  };
  const Case cases[] = {
      {{3.0, -1.0, 0.5}, 1e-14},          {{2.0, 2.0, 5.0}, 1e-14},         {{1.0, 4.0, 4.0}, 1e-14},
      {{7.0, 7.0, 7.0}, 1e-15},           {{1.0, 1.0 + 1e-9, 1.0 - 2e-9}, 1e-14},
      {{1.001, 0.999, 1.0004}, 1e-15},    {{1e-150, 2e-150, 5e-151}, 1e-14}, {{3e150, -1e150, 2e150}, 1e-14},
      {{0.0, 0.0, 1.0}, 1e-15},
  };
  for (const Case& c : cases) {
    for (const double angle : {0.0, 0.3, 2.1}) {
      // Q: a turn by angle about (1, 2, 3) / |(1, 2, 3)|.
      const double n[3] = {1.0 / std::sqrt(14.0), 2.0 / std::sqrt(14.0), 3.0 / std::sqrt(14.0)};
      const double co = std::cos(angle), si = std::sin(angle);
      double Q[9];
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
          // The cross-product matrix of n. Off the diagonal, 3 - i - j is the remaining axis, and
          // the sign is -1 when j follows i cyclically, e.g. (0,1) is -n[2]. Adding cos I + (1 -
          // cos) n n^T gives the rotation.
          const double skew = (i == j) ? 0.0 : ((j - i + 3) % 3 == 1 ? -1.0 : 1.0) * n[3 - i - j];
          Q[i * 3 + j] = (i == j ? co : 0.0) + (1.0 - co) * n[i] * n[j] + si * skew;
        }
      }
      double a[9];
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
          double sum = 0.0;
          // a = Q diag(l) Q^T, so each column k of Q is an eigenvector with value l[k].
          for (int k = 0; k < 3; ++k) sum += Q[i * 3 + k] * c.l[k] * Q[j * 3 + k];
          a[i * 3 + j] = sum;
        }
      }
      for (int i = 0; i < 3; ++i) {
        // The lower triangle is overwritten from the upper one so rounding leaves no asymmetry.
        for (int j = 0; j < i; ++j) a[i * 3 + j] = a[j * 3 + i];
      }
      double values[3], vectors[9];
      symmetricEigenSystem(a, values, vectors);
      const double size = std::max({std::fabs(c.l[0]), std::fabs(c.l[1]), std::fabs(c.l[2])});
      double found[3] = {values[0], values[1], values[2]}, expected[3] = {c.l[0], c.l[1], c.l[2]};
      std::sort(found, found + 3);
      std::sort(expected, expected + 3);
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(found[k], expected[k], c.valueTolerance * size) << c.l[0] << " " << c.l[1] << " " << angle;
        double residual = 0.0;
        for (int i = 0; i < 3; ++i) {
          double av = 0.0;
          for (int j = 0; j < 3; ++j) av += a[i * 3 + j] * vectors[j * 3 + k];
          residual = std::max(residual, std::fabs(av - values[k] * vectors[i * 3 + k]));
        }
        EXPECT_LT(residual, 1e-13 * size) << c.l[0] << " " << c.l[1] << " " << angle << " k=" << k;
        for (int l = 0; l < 3; ++l) {
          double dot = 0.0;
          for (int i = 0; i < 3; ++i) dot += vectors[i * 3 + k] * vectors[i * 3 + l];
          EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, 1e-14);
        }
      }
    }
  }
  // A zero matrix: zero eigenvalues and the axes.
  const double zero[9] = {};
  double values[3], vectors[9];
  symmetricEigenSystem(zero, values, vectors);
  // Indices 0, 4 and 8 are the diagonal, so the expected vectors are the coordinate axes.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(vectors[i], i % 4 == 0 ? 1.0 : 0.0);
  for (double v : values) EXPECT_EQ(v, 0.0);
}

// The largest root of x^3 - 3 x = 2 t without a trigonometric function, against the
// trigonometric one polished by Newton's method in extended precision: within one unit in the
// last place, over [0, 1] and at its ends, where the other two roots meet (t = 1) or the middle
// one is 0 (t = 0).
TEST(SmallDenseSymmetricEigenSystem, LargestCubicRootMatchesThePolishedTrigonometricOne) {
  // Special points at both ends, 20001 evenly spaced points and 20000 random points in [0, 1].
  std::vector<double> ts = {0.0, 1e-300, 1e-17, 0.5, 1.0 - 1e-16, 1.0 - 1e-9, 1.0};
  for (int k = 0; k <= 20000; ++k) ts.push_back(k / 20000.0);
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int k = 0; k < 20000; ++k) ts.push_back(unit(random));
  double worst = 0.0;
  for (const double t : ts) {
    // Starts from the trigonometric largest root in long double. Three Newton steps on x^3 - 3x -
    // 2t with slope 3(x^2 - 1) refine it.
    long double x = 2.0L * std::cos(std::acos(static_cast<long double>(t)) / 3.0L);
    for (int step = 0; step < 3; ++step) {
      const long double slope = 3.0L * (x * x - 1.0L);
      x -= ((x * x - 3.0L) * x - 2.0L * static_cast<long double>(t)) / slope;
    }
    const double found = largestDepressedCubicRoot(t);
    worst = std::max(worst, static_cast<double>(std::fabs(static_cast<long double>(found) - x)));
    // The root lies in [sqrt 3, 2]. One unit in the last place at 2 is 4.44e-16, so 4.5e-16 allows
    // one unit over the whole range.
    ASSERT_LE(std::fabs(static_cast<long double>(found) - x), 4.5e-16L) << t;
  }
  EXPECT_GT(worst, 0.0);
  // At t = 1 the largest root is exactly 2.
  EXPECT_EQ(largestDepressedCubicRoot(1.0), 2.0);
}

// The eigen-system against Jacobi's sweeps (the reference routine) on turned diagonals of simple,
// near-repeated and repeated eigenvalues at scales 1e-150 to 1e150: the same eigenvalues to the
// precision of the arithmetic, and for eigenvalues apart by a relative gap g the same vectors
// (up to sign) within 1e-15 / g; repeated ones span the same plane (any orthonormal pair of it).
TEST(SmallDenseSymmetricEigenSystem, AgreesWithJacobiOnTurnedDiagonalsOfAnyScaleAndSpacing) {
  std::mt19937_64 random(76);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double spacings[] = {0.0, 1e-15, 1e-12, 1e-8, 1e-4, 0.3};
  const double scales[] = {1e-150, 1e-20, 1.0, 3.7e5, 1e150};
  int compared = 0;
  for (const double scale : scales) {
    for (const double spacing : spacings) {
      for (int trial = 0; trial < 40; ++trial) {
        // A random turn (normalised quaternion) and eigenvalues l, l (1 + spacing), m.
        double q[4];
        double norm = 0.0;
        for (double& v : q) {
          v = unit(random);
          norm += v * v;
        }
        for (double& v : q) v /= std::sqrt(norm);
        const double x = q[0], y = q[1], z = q[2], w = q[3];
        // The rotation matrix of the unit quaternion (x, y, z, w).
        const double Q[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                             2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                             2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
        const double base = 1.0 + 0.5 * unit(random);
        // base is in [0.5, 1.5). Even trials give a third value near base, and odd trials a
        // negative third value of -0.7 base.
        const double other = trial % 2 == 0 ? base * (1.0 + 0.5 * unit(random)) : -base * 0.7;
        const double l[3] = {base * scale, base * (1.0 + spacing) * scale, other * scale};
        double a[9];
        for (int i = 0; i < 3; ++i) {
          for (int j = 0; j <= i; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) sum += Q[i * 3 + k] * l[k] * Q[j * 3 + k];
            // Both triangles take the same sum, so a is exactly symmetric.
            a[i * 3 + j] = a[j * 3 + i] = sum;
          }
        }
        double values[3], vectors[9];
        symmetricEigenSystem(a, values, vectors);
        // Jacobi's sweeps stop at fixed thresholds, so the reference works on the matrix brought
        // to unit size.
        double copy[9], referenceValues[3], referenceVectors[9];
        // The matrix is divided by scale for the reference, and its eigenvalues are multiplied
        // back below.
        for (int i = 0; i < 9; ++i) copy[i] = a[i] / scale;
        int32_t rotations = 0;
        jacobiEigenvalues(copy, 3, referenceValues, referenceVectors, &rotations);
        for (double& v : referenceValues) v *= scale;
        const double size = std::max({std::fabs(l[0]), std::fabs(l[1]), std::fabs(l[2])});
        for (int k = 0; k < 3; ++k) {
          // The reference's eigenvalue nearest to this one.
          int nearest = 0;
          for (int r = 1; r < 3; ++r) {
            if (std::fabs(referenceValues[r] - values[k]) < std::fabs(referenceValues[nearest] - values[k])) nearest = r;
          }
          // ASSERT stops at the first eigenvalue mismatch, so the vector checks below never run on
          // unmatched values.
          ASSERT_NEAR(values[k], referenceValues[nearest], 4e-15 * size) << scale << " " << spacing << " " << trial;
          // gap is the smallest distance from the matched reference value to the other two,
          // relative to size.
          double gap = INFINITY;
          for (int r = 0; r < 3; ++r) {
            if (r != nearest) gap = std::min(gap, std::fabs(referenceValues[r] - referenceValues[nearest]) / size);
          }
          double dot = 0.0;
          for (int i = 0; i < 3; ++i) dot += vectors[i * 3 + k] * referenceVectors[i * 3 + nearest];
          // Vectors are compared only when gap exceeds 1e-6, so the bound 1e-15 / gap stays below
          // 1e-9. The absolute value allows either sign.
          if (gap > 1e-6) {
            EXPECT_NEAR(std::fabs(dot), 1.0, 1e-15 / gap) << scale << " " << spacing << " " << trial << " k=" << k;
            ++compared;
          }
        }
        // The vectors' plane of the two (near-)equal eigenvalues, against the reference's: the
        // projector onto it is the same, within the precision over the gap to the third value.
        if (spacing <= 1e-8) {
          int single = 0, referenceSingle = 0;
          for (int k = 1; k < 3; ++k) {
            if (std::fabs(values[k] - other * scale) < std::fabs(values[single] - other * scale)) single = k;
            if (std::fabs(referenceValues[k] - other * scale) < std::fabs(referenceValues[referenceSingle] - other * scale)) {
              referenceSingle = k;
            }
          }
          for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
              EXPECT_NEAR(vectors[i * 3 + single] * vectors[j * 3 + single],
                          referenceVectors[i * 3 + referenceSingle] * referenceVectors[j * 3 + referenceSingle], 1e-13)
                  << scale << " " << spacing << " " << trial;
            }
          }
        }
      }
    }
  }
  // 5 scales × 6 spacings × 40 trials × 3 vectors give 3600 candidates. More than 1000 must pass
  // the gap filter.
  EXPECT_GT(compared, 1000);
}

TEST(SmallDenseJacobi, DiagonalMatrixNeedsNoRotationAndTooLargeOrdersStop) {
  double a[4] = {3.0, 0.0, 0.0, -2.0};
  double values[2], vectors[4];
  int32_t rotations = -1;
  jacobiEigenvalues(a, 2, values, vectors, &rotations);
  // A diagonal input needs no rotation. The values come back in diagonal order with the axes as
  // vectors.
  EXPECT_EQ(rotations, 0);
  EXPECT_EQ(values[0], 3.0);
  EXPECT_EQ(values[1], -2.0);
  EXPECT_EQ(vectors[0], 1.0);
  EXPECT_EQ(vectors[1], 0.0);

  FakeWindow window;
  setMainWindow(&window);
  std::vector<double> big(121, 0.0), bigValues(11), bigVectors(121);
  // An order of 11 is rejected with ProcessError after the error text is written to the window
  // log.
  EXPECT_THROW(jacobiEigenvalues(big.data(), 11, bigValues.data(), bigVectors.data(), &rotations), ProcessError);
  setMainWindow(nullptr);
  EXPECT_NE(window.log.find("Jacobi eigen calc error!"), std::string::npos);
}

struct RowMatrix {
  // Holds a copy of an n by n row-major array and a table of row pointers into that copy, the form
  // the LU and skyline routines take.
  explicit RowMatrix(const std::vector<double>& values, int n) : data(values), rows(n) {
    for (int i = 0; i < n; ++i) rows[i] = data.data() + i * n;
  }
  std::vector<double> data;
  std::vector<double*> rows;
};

TEST(SmallDenseLuSolve, CompletePivotingSolvesAndReusesTheFactor) {
  const int n = 4;
  // A zero leading entry forces pivoting.
  const std::vector<double> A{0, 2, 1, -1, 3, 1, 0, 2, 1, -1, 4, 0, 2, 0, 1, 5};
  const std::vector<double> x{1.0, -2.0, 0.5, 3.0};
  auto rhsFor = [&](const std::vector<double>& solution) {
    std::vector<double> b(n, 0.0);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) b[i] += A[i * n + j] * solution[j];
    }
    return b;
  };
  RowMatrix m(A, n);
  std::vector<double> b = rhsFor(x);
  std::vector<int32_t> rowOrder(n), columnOrder(n);
  // Arguments are (rows, b, flag, n, rowOrder, columnOrder). Flag 1 factors and solves in place,
  // overwriting b with the solution, and 0 means success.
  ASSERT_EQ(luSolve(m.rows.data(), b.data(), 1, n, rowOrder.data(), columnOrder.data()), 0);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], x[i], 1e-13);

  const std::vector<double> y{-4.0, 0.25, 2.0, 1.0};
  std::vector<double> b2 = rhsFor(y);
  // Flag 2 reuses the factor and both orders from the previous call for a new right-hand side.
  ASSERT_EQ(luSolve(m.rows.data(), b2.data(), 2, n, rowOrder.data(), columnOrder.data()), 0);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(b2[i], y[i], 1e-13);

  // Random systems.
  for (unsigned seed = 30; seed < 35; ++seed) {
    const int size = 7;
    const auto R = randomValues(size * size, seed);
    const auto solution = randomValues(size, seed + 100);
    std::vector<double> rhs(size, 0.0);
    for (int i = 0; i < size; ++i) {
      for (int j = 0; j < size; ++j) rhs[i] += R[i * size + j] * solution[j];
    }
    RowMatrix rm(R, size);
    std::vector<int32_t> p(size), q(size);
    // Flag 0 also solves a fresh matrix in one call.
    ASSERT_EQ(luSolve(rm.rows.data(), rhs.data(), 0, size, p.data(), q.data()), 0);
    for (int i = 0; i < size; ++i) EXPECT_NEAR(rhs[i], solution[i], 1e-10);
  }

  RowMatrix singular({1, 2, 2, 4}, 2);
  std::vector<double> rhs{1.0, 2.0};
  std::vector<int32_t> p(2), q(2);
  // The rank-one matrix makes the solver return 1.
  EXPECT_EQ(luSolve(singular.rows.data(), rhs.data(), 1, 2, p.data(), q.data()), 1);
}

TEST(SmallDenseLuSolve, ScaledPartialPivotingSolves) {
  const int size = 6;
  for (unsigned seed = 40; seed < 44; ++seed) {
    auto R = randomValues(size * size, seed);
    // Row 0 is made about 1e6 times larger than the others, which the row scales written into
    // scale account for.
    for (int j = 0; j < size; ++j) R[j] *= 1e6;  // a badly scaled row
    const auto solution = randomValues(size, seed + 100);
    auto rhsFor = [&](const std::vector<double>& s) {
      std::vector<double> rhs(size, 0.0);
      for (int i = 0; i < size; ++i) {
        for (int j = 0; j < size; ++j) rhs[i] += R[i * size + j] * s[j];
      }
      return rhs;
    };
    RowMatrix rm(R, size);
    std::vector<double> rhs = rhsFor(solution), scale(size);
    std::vector<int32_t> order(size);
    ASSERT_EQ(luSolveScaled(rm.rows.data(), rhs.data(), scale.data(), 1, size, order.data()), 0);
    for (int i = 0; i < size; ++i) EXPECT_NEAR(rhs[i], solution[i], 1e-9);
    const auto other = randomValues(size, seed + 200);
    std::vector<double> rhs2 = rhsFor(other);
    // Flag 2 reuses the factor, order and scales for a second right-hand side.
    ASSERT_EQ(luSolveScaled(rm.rows.data(), rhs2.data(), scale.data(), 2, size, order.data()), 0);
    for (int i = 0; i < size; ++i) EXPECT_NEAR(rhs2[i], other[i], 1e-9);
  }
  RowMatrix singular({1, 2, 2, 4}, 2);
  std::vector<double> rhs{1.0, 2.0}, scale(2);
  std::vector<int32_t> order(2);
  EXPECT_EQ(luSolveScaled(singular.rows.data(), rhs.data(), scale.data(), 1, 2, order.data()), 1);
}

// Brute force: the rules of the table routines, pair by pair.
int32_t referenceTable(const std::vector<double>& t, double x, bool step, double* value) {
  // The table is (x, y) pairs with increasing x. At or below the first x, including NaN since !(x
  // > t[0]), the result is pair 1 with the first y. Past the last x it is the pair count with the
  // last y. Otherwise the segment i satisfies x_{i-1} < x <= x_i.
  const int32_t pairs = static_cast<int32_t>(t.size() / 2);
  if (!(x > t[0])) {
    *value = t[1];
    return 1;
  }
  if (x > t[2 * (pairs - 1)]) {
    *value = t[2 * pairs - 1];
    return pairs;
  }
  int32_t segment = 0;
  for (int32_t i = 1; i < pairs; ++i) {
    if (t[2 * (i - 1)] < x && x <= t[2 * i]) {
      segment = i;
      break;
    }
  }
  if (step) {
    int32_t last = 0;
    for (int32_t i = 0; i < pairs; ++i) {
      // The step value is the y of the last pair whose x does not exceed the query.
      if (t[2 * i] <= x) last = i;
    }
    *value = t[2 * last + 1];
  } else {
    const double x0 = t[2 * (segment - 1)], x1 = t[2 * segment];
    const double y0 = t[2 * segment - 1], y1 = t[2 * segment + 1];
    *value = y0 + (y1 - y0) * (x - x0) / (x1 - x0);
  }
  return segment;
}

TEST(SmallDenseTables, SmallTableExamples) {
  // For example, x = 1.5 lies in segment 2 (1 < 1.5 <= 2). Interpolation gives 10 + 10 * 0.5 = 15,
  // while the step uses pair x = 1 and gives 10.
  const double table[6] = {0, 0, 1, 10, 2, 20};
  double value = -1.0;
  struct Case {
    double x;
    double interpolated;
    int32_t code;
    double stepped;
  };
  const Case cases[] = {
      {0.5, 5.0, 1, 0.0}, {-1.0, 0.0, 1, 0.0}, {3.0, 20.0, 3, 20.0}, {1.5, 15.0, 2, 10.0},
      {2.0, 20.0, 2, 20.0}, {1.0, 10.0, 1, 10.0}, {0.0, 0.0, 1, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(interpolateTable(table, 6, c.x, &value), c.code) << c.x;
    EXPECT_DOUBLE_EQ(value, c.interpolated) << c.x;
    EXPECT_EQ(stepTableValue(table, 6, c.x, &value), c.code) << c.x;
    EXPECT_DOUBLE_EQ(value, c.stepped) << c.x;
  }
  // One pair: its y everywhere.
  const double single[2] = {1.0, 7.0};
  EXPECT_EQ(interpolateTable(single, 2, 5.0, &value), 1);
  EXPECT_EQ(value, 7.0);
  EXPECT_EQ(stepTableValue(single, 2, -5.0, &value), 1);
  EXPECT_EQ(value, 7.0);
  // No pair: nothing read, nothing written.
  value = 123.0;
  // A count below one full pair returns 0 without writing value. searchTable's last argument
  // selects the step form.
  EXPECT_EQ(interpolateTable(single, 1, 5.0, &value), 0);
  EXPECT_EQ(stepTableValue(nullptr, 0, 5.0, &value), 0);
  EXPECT_EQ(searchTable(nullptr, 0, 5.0, &value, 0), 0);
  EXPECT_EQ(value, 123.0);
}

TEST(SmallDenseTables, BisectionAgreesWithABruteForceScan) {
  for (int32_t pairs : {3, 15, 16, 40}) {
    std::vector<double> table(2 * static_cast<std::size_t>(pairs));
    std::mt19937 generator(static_cast<unsigned>(pairs));
    std::uniform_real_distribution<double> step(0.1, 1.0), value(-5.0, 5.0);
    double x = -2.0;
    for (int32_t i = 0; i < pairs; ++i) {
      table[2 * i] = x;
      table[2 * i + 1] = value(generator);
      x += step(generator);
    }
    std::vector<double> samples;
    // The samples reach 1 beyond each end of the table, and the exact x of every pair is added,
    // where segment boundaries matter.
    for (int k = 0; k < 200; ++k) samples.push_back(table[0] - 1.0 + (x + 1.0 - table[0]) * k / 199.0);
    for (int32_t i = 0; i < pairs; ++i) samples.push_back(table[2 * i]);  // exact pair x's
    for (double s : samples) {
      for (bool stepped : {false, true}) {
        double expected = 0.0, got = 0.0, searched = 0.0;
        const int32_t code = referenceTable(table, s, stepped, &expected);
        const int32_t count = static_cast<int32_t>(table.size());
        EXPECT_EQ(stepped ? stepTableValue(table.data(), count, s, &got) : interpolateTable(table.data(), count, s, &got),
                  code)
            << "pairs=" << pairs << " x=" << s;
        EXPECT_NEAR(got, expected, 1e-12) << "pairs=" << pairs << " x=" << s;
        // searchTable with flag 1 must match stepTableValue, and with flag 0 must match
        // interpolateTable.
        EXPECT_EQ(searchTable(table.data(), count, s, &searched, stepped ? 1 : 0), code);
        EXPECT_NEAR(searched, expected, 1e-12);
      }
    }
  }
}

TEST(SmallDenseMeasures, SimplexMeasuresOfKnownShapes) {
  const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0}, d[3] = {0, 0, 1};
  // -((a - d) . ((b - d) x (c - d))) / 6 for the unit corner tetrahedron.
  EXPECT_NEAR(tetrahedronVolume(a, b, c, d), 1.0 / 6.0, 1e-15);
  // The volume is signed, so swapping two corners flips it to -1/6.
  EXPECT_NEAR(tetrahedronVolume(b, a, c, d), -1.0 / 6.0, 1e-15);

  RunState& state = runState();
  // dimension is shared state read by the area routines, so it is restored at the end.
  const int32_t saved = state.dimension;
  state.dimension = 3;
  const double p[3] = {0, 0, 0}, q[3] = {2, 0, 1}, r[3] = {0, 3, 1};
  double normal[3];
  // |(2,0,1) x (0,3,1)| / 2 = |(-3,-2,6)| / 2 = 3.5.
  EXPECT_NEAR(triangleArea(p, q, r, normal), 3.5, 1e-15);
  // The normal written is the unnormalised cross product (-3, -2, 6). Passing nullptr skips it.
  EXPECT_EQ(normal[0], -3.0);
  EXPECT_EQ(normal[1], -2.0);
  EXPECT_EQ(normal[2], 6.0);
  EXPECT_NEAR(triangleArea(p, q, r, nullptr), 3.5, 1e-15);
  // In two dimensions the z coordinates are taken as 0.
  state.dimension = 2;
  // With z dropped, (2,0) × (0,3) has z component 6, so the area is 3.
  EXPECT_NEAR(triangleArea(p, q, r, normal), 3.0, 1e-15);
  EXPECT_EQ(normal[2], 6.0);
  const double s[3] = {0, 0, 0}, t[3] = {2, 0, 0}, u[3] = {2, 1, 0}, v[3] = {0, 1, 0};
  EXPECT_NEAR(quadrilateralArea(s, t, u, v, normal), 2.0, 1e-15);
  // For the 2 by 1 rectangle the normal's z component is 4, twice the area of 2.
  EXPECT_EQ(normal[2], 4.0);
  state.dimension = saved;
}

TEST(SmallDenseScalars, PowersAndHelpers) {
  // A negative exponent gives the reciprocal: 2^-3 = 0.125.
  EXPECT_EQ(integerPower(2.0, -3), 0.125);
  EXPECT_EQ(integerPower(2.0, 0), 1.0);
  EXPECT_EQ(integerPower(-3.0, 3), -27.0);
  EXPECT_EQ(integerPower(2.0, 20), 1048576.0);
  EXPECT_EQ(integerPower(1.0, INT_MIN), 1.0);  // the magnitude of INT_MIN does not fit in 32 bits
  // Repeated multiplication matches std::pow to within a few units in the last place.
  EXPECT_DOUBLE_EQ(integerPower(1.1, 11), std::pow(1.1, 11));

  // 0 to a negative power gives 0 rather than infinity. An exponent of 1e-13 gives exactly 1,
  // although 5^1e-13 is not 1 in double.
  EXPECT_EQ(safePow(0.0, -1.0), 0.0);
  EXPECT_EQ(safePow(5.0, 1e-13), 1.0);
  EXPECT_EQ(safePow(0.0, 0.0), 1.0);
  EXPECT_EQ(safePow(2.0, 0.5), std::sqrt(2.0));

  EXPECT_EQ(absValue(-2.5), 2.5);
  // databaseIndex returns the magnitude of its argument.
  EXPECT_EQ(databaseIndex(-25), 25);
  EXPECT_EQ(databaseIndex(7), 7);
  EXPECT_EQ(maxReal(1.0, 2.0), 2.0);
  EXPECT_EQ(minReal(1.0, 2.0), 1.0);
  EXPECT_EQ(maxInt(-1, -4), -1);
  // Zero counts as negative for signOf.
  EXPECT_EQ(signOf(0.0), -1.0);
  EXPECT_EQ(signOf(1e-300), 1.0);
  EXPECT_EQ(squareOf(-3.0), 9.0);
  int x = 1, y = 2;
  int* px = &x;
  int* py = &y;
  // The two pointers swap, so px now points at y.
  swapPointers(px, py);
  EXPECT_EQ(*px, 2);
  emptyNumericHook();
}

TEST(SmallDenseTableHelpers, RangesAreHalfOpen) {
  int32_t one = 1, two = 2;
  int32_t* source[4] = {&one, &one, &one, &one};
  int32_t* destination[4] = {&two, &two, &two, &two};
  // The range [1, 3) copies entries 1 and 2 only. An empty range such as [3, 3) writes nothing.
  copyIntPointerRange(source, destination, 1, 3);
  EXPECT_EQ(destination[0], &two);
  EXPECT_EQ(destination[1], &one);
  EXPECT_EQ(destination[2], &one);
  EXPECT_EQ(destination[3], &two);
  copyIntPointerRange(source, destination, 3, 3);
  EXPECT_EQ(destination[3], &two);
  // The range [2, 4) clears entries 2 and 3 and leaves entry 1 as copied.
  fillIntPointerRange(destination, nullptr, 2, 4);
  EXPECT_EQ(destination[1], &one);
  EXPECT_EQ(destination[3], nullptr);

  double value = 0.0;
  double* doubles[3] = {nullptr, nullptr, nullptr};
  fillDoublePointerRange(doubles, &value, 0, 2);
  EXPECT_EQ(doubles[1], &value);
  EXPECT_EQ(doubles[2], nullptr);
  double* copies[3] = {};
  copyDoublePointerRange(doubles, copies, 0, 3);
  EXPECT_EQ(copies[0], &value);
  char text[] = "x";
  char* texts[2] = {nullptr, nullptr};
  fillTextPointerRange(texts, text, 1, 2);
  EXPECT_EQ(texts[0], nullptr);
  EXPECT_EQ(texts[1], text);
}

TEST(SmallDenseRandom, UniformAndNormalDeviates) {
  int32_t seed = -7;
  std::vector<double> first;
  double sum = 0.0;
  for (int i = 0; i < 10000; ++i) {
    // Every draw lies strictly inside (0, 1).
    const double u = uniformDeviate(&seed);
    EXPECT_GT(u, 0.0);
    EXPECT_LT(u, 1.0);
    if (i < 5) first.push_back(u);
    sum += u;
  }
  // The seed variable is changed by the calls and reads 1 after the draws, so it is no longer
  // negative.
  EXPECT_EQ(seed, 1);
  EXPECT_NEAR(sum / 10000.0, 0.5, 0.02);
  // A negative seed restarts the same sequence.
  seed = -7;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(uniformDeviate(&seed), first[i]);

  double mean = 0.0, square = 0.0;
  for (int i = 0; i < 20000; ++i) {
    // Continues from the current seed. The sample mean must be near 0 and the variance near 1,
    // each within 0.05.
    const double g = normalDeviate(&seed);
    mean += g;
    square += g * g;
  }
  mean /= 20000.0;
  EXPECT_NEAR(mean, 0.0, 0.05);
  EXPECT_NEAR(square / 20000.0 - mean * mean, 1.0, 0.05);
}

TEST(SmallDenseLeastSquares, PolynomialFitRecoversAnExactPolynomial) {
  // y = 1 - 2x + 0.5x^2 sampled at 6 points.
  std::vector<double> pairs;
  for (int i = 0; i < 6; ++i) {
    const double x = -1.0 + 0.6 * i;
    pairs.push_back(x);
    pairs.push_back(1.0 - 2.0 * x + 0.5 * x * x);
  }
  double c[3] = {};
  // Arguments are (pairs, count, c, coefficients). It returns 1, with coefficients ordered
  // constant first, and six exact samples give the quadratic back.
  ASSERT_EQ(polynomialFit(pairs.data(), 6, c, 3), 1);
  EXPECT_NEAR(c[0], 1.0, 1e-10);
  EXPECT_NEAR(c[1], -2.0, 1e-10);
  EXPECT_NEAR(c[2], 0.5, 1e-10);
  EXPECT_EQ(polynomialFit(pairs.data(), 2, c, 3), 0);  // fewer pairs than coefficients
  EXPECT_EQ(polynomialFit(pairs.data(), 0, c, 1), 0);
  // Repeated x: the normal equations are singular.
  const double same[6] = {1.0, 2.0, 1.0, 3.0, 1.0, 4.0};
  // All three x are 1, so the normal equations are singular and the fit returns 0.
  EXPECT_EQ(polynomialFit(same, 3, c, 2), 0);
}

TEST(SmallDenseLeastSquares, SkylineSolveWithProfileAndSkippedEquations) {
  // Tridiagonal SPD system stored by profile: row i from column max(0, i - 1).
  const int n = 5;
  std::vector<std::vector<double>> storage(n);
  std::vector<double*> rows(n);
  std::vector<int32_t> first(n), skip(n, 0);
  for (int i = 0; i < n; ++i) {
    first[i] = i == 0 ? 0 : i - 1;
    storage[i] = i == 0 ? std::vector<double>{4.0} : std::vector<double>{-1.0, 4.0};
    // rows[i] points at row i from column first[i] to the diagonal: 4 alone in row 0, then -1 and
    // 4.
    rows[i] = storage[i].data();
  }
  const std::vector<double> x{1, 2, 3, 4, 5};
  std::vector<double> b(n);
  // b = A x for the tridiagonal A with 4 on the diagonal and -1 beside it.
  for (int i = 0; i < n; ++i) b[i] = 4 * x[i] - (i > 0 ? x[i - 1] : 0) - (i + 1 < n ? x[i + 1] : 0);
  // skylineFactor returns 1 on success. skylineSolve then overwrites b with the solution.
  ASSERT_EQ(skylineFactor(rows.data(), first.data(), skip.data(), n), 1);
  skylineSolve(rows.data(), first.data(), skip.data(), n, b.data());
  for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], x[i], 1e-13);

  // Skipping equation 2 splits the chain; its value is 0.
  for (int i = 0; i < n; ++i) {
    // The rows are rebuilt before the second solve, since storage is shared with the first factor.
    storage[i] = i == 0 ? std::vector<double>{4.0} : std::vector<double>{-1.0, 4.0};
    rows[i] = storage[i].data();
  }
  skip[2] = 1;
  // With equation 2 skipped, each remaining pair solves [4 -1; -1 4] y = (3, 3), giving y = (1,
  // 1). The 99 is discarded and entry 2 comes back as 0.
  std::vector<double> b2{3.0, 3.0, 99.0, 3.0, 3.0};  // solution 1, 1, (0), 1, 1 without equation 2
  ASSERT_EQ(skylineFactor(rows.data(), first.data(), skip.data(), n), 1);
  skylineSolve(rows.data(), first.data(), skip.data(), n, b2.data());
  const double expected[5] = {1.0, 1.0, 0.0, 1.0, 1.0};
  for (int i = 0; i < n; ++i) EXPECT_NEAR(b2[i], expected[i], 1e-13);
}

}  // namespace
}  // namespace vorbix
