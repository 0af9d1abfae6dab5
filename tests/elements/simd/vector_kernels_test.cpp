// Every vector kernel of elements/simd/ against its plain reference, bit for bit, on every
// instruction set the processor has: one table of kernels by instruction set. Each case lowers
// the ceiling to its set and calls the kernel's dispatch function, which then runs the widest
// form up to that set, on random data and on the edge values each kernel must carry through
// (signed zeros, NaN, infinities, huge and tiny sizes, short and missing records).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "elements/simd/instruction_set.h"
#include "elements/simd/packed_triangle.h"
#include "elements/simd/point_values.h"
#include "elements/simd/scaled_norm.h"
#include "elements/simd/solid_vector_kernels.h"
#include "elements/solid/solid_kernel.h"

namespace vorbix {

// The set's name in the tests' messages (found by argument lookup in the set's namespace).
void PrintTo(InstructionSet set, std::ostream* os) { *os << instructionSetName(set); }

namespace test {
namespace {

uint64_t bitsOf(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Values in [-1, 1), the same sequence in every run.
class Random {
 public:
  double operator()() { return uniform_(engine_); }
  std::vector<double> values(std::size_t count) {
    std::vector<double> v(count);
    for (double& x : v) x = (*this)();
    return v;
  }
  uint64_t bits() { return engine_(); }

 private:
  std::mt19937_64 engine_{20240611};
  std::uniform_real_distribution<double> uniform_{-1.0, 1.0};
};

// Both arrays the same to the last bit.
void expectSameBits(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(bitsOf(got[i]), bitsOf(want[i])) << what << " entry " << i;
}

// ---- the plastic return's norm ----

void scaledNorm9Case() {
  Random random;
  std::vector<std::vector<double>> draws;
  for (int32_t k = 0; k < 20; ++k) draws.push_back(random.values(9));
  for (const double scale : {1e300, 1e-300, 1e-310}) {
    std::vector<double> a = random.values(9);
    for (double& x : a) x *= scale;
    draws.push_back(a);
  }
  draws.push_back(std::vector<double>(9, 0.0));
  draws.push_back(std::vector<double>(9, -0.0));
  for (const double edge : {kNan, kInf, -kInf, -0.0, 1.7e308}) {
    for (int32_t at = 0; at < 9; ++at) {
      std::vector<double> a = random.values(9);
      a[static_cast<std::size_t>(at)] = edge;
      draws.push_back(a);
    }
  }
  for (const std::vector<double>& a : draws) {
    ASSERT_EQ(bitsOf(scaledNorm9(a.data())), bitsOf(scaledNorm9Reference(a.data())))
        << a[0] << " " << a[1] << " " << a[2] << " ... " << a[8];
  }
}

// ---- the packing of element matrices ----

void packLowerTriangleCase() {
  struct Case {
    int32_t n;
    int32_t holeEvery;  // entry (r, c) is a hole when (r * 7 + c) % holeEvery == 0; 0: none
    double hole;
  };
  const Case cases[] = {{24, 0, 0.0}, {24, 4, 0.0}, {23, 5, -0.0}, {9, 3, kNan},
                        {5, 2, 0.0},  {1, 0, 0.0},  {30, 11, 0.0}};
  Random random;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.n << ", a hole every " << c.holeEvery);
    std::vector<double> a(static_cast<std::size_t>(c.n * c.n));
    for (int32_t r = 0; r < c.n; ++r) {
      for (int32_t col = 0; col < c.n; ++col) {
        const bool hole = col <= r && c.holeEvery > 0 && (r * 7 + col) % c.holeEvery == 0;
        a[static_cast<std::size_t>(r * c.n + col)] = hole ? c.hole : 5.0 * random();
      }
    }
    std::vector<double> values = a, want = a;
    std::vector<int32_t> words(a.size(), -1), wantWords(a.size(), -1);
    const int32_t k = packLowerTriangle(values.data(), c.n, words.data());
    ASSERT_EQ(k, packLowerTriangleReference(want.data(), c.n, wantWords.data()));
    for (int32_t i = 0; i < k; ++i) {
      ASSERT_EQ(bitsOf(values[static_cast<std::size_t>(i)]), bitsOf(want[static_cast<std::size_t>(i)])) << i;
      ASSERT_EQ(words[static_cast<std::size_t>(i)], wantWords[static_cast<std::size_t>(i)]) << i;
    }
  }
}

// ---- the element pass's nodal and point values ----

void copyNodeRecordsCase() {
  Random random;
  for (const int32_t n : {1, 3, 8, 10}) {
    for (const int32_t V : {1, 2, 3, 5, 8, 9, 13}) {
      for (const int32_t d : {2, 3}) {
        SCOPED_TRACE(testing::Message() << n << " nodes, " << V << " values, dimension " << d);
        // Records of every length around V and d, some missing: a missing current place is the
        // reference one, a missing reference place is reported.
        std::vector<std::vector<double>> records(static_cast<std::size_t>(4 * n));
        std::vector<std::span<double>> views(records.size());
        for (std::size_t r = 0; r < records.size(); ++r) {
          const int32_t wanted = r < static_cast<std::size_t>(2 * n) ? V : d;
          const auto length =
              static_cast<int32_t>((r * 7 + static_cast<std::size_t>(V)) % static_cast<std::size_t>(wanted + 3));
          const bool missing = (r * 5 + static_cast<std::size_t>(n)) % 6 == 0;
          records[r] = random.values(static_cast<std::size_t>(missing ? 0 : length));
          if (!records[r].empty()) records[r][0] = r % 3 == 0 ? -0.0 : records[r][0];
          views[r] = std::span<double>(records[r]);
        }
        const auto values = static_cast<std::size_t>(n * V), places = static_cast<std::size_t>(n * d);
        std::vector<std::vector<double>> got = {std::vector<double>(values, 7.5), std::vector<double>(values, 7.5),
                                                std::vector<double>(places, 7.5), std::vector<double>(places, 7.5)};
        std::vector<std::vector<double>> want = got;
        const int32_t missing =
            copyNodeRecords(n, V, d, views.data(), got[0].data(), got[1].data(), got[2].data(), got[3].data());
        ASSERT_EQ(missing, copyNodeRecordsReference(n, V, d, views.data(), want[0].data(), want[1].data(),
                                                    want[2].data(), want[3].data()));
        for (std::size_t k = 0; k < got.size(); ++k) expectSameBits(got[k], want[k], "copied records");
      }
    }
  }
}

void clearDoublesCase() {
  for (int64_t count = 0; count < 40; ++count) {
    std::vector<double> a(static_cast<std::size_t>(count) + 5, -0.0);
    clearDoubles(a.data(), count);
    for (int64_t i = 0; i < count; ++i) ASSERT_EQ(bitsOf(a[static_cast<std::size_t>(i)]), bitsOf(0.0)) << count;
    for (std::size_t i = static_cast<std::size_t>(count); i < a.size(); ++i) ASSERT_EQ(bitsOf(a[i]), bitsOf(-0.0));
  }
}

// The pair lists of a mask: every pair, every other pair, lone pairs and runs of neighbours.
std::vector<uint64_t> valueMasks(int32_t V) {
  const uint64_t every = V >= 64 ? ~uint64_t{0} : (uint64_t{1} << V) - 1;
  return {every,
          every & 0x3333333333333333ULL,
          every & 0x0F0F0F0F0F0F0F0FULL,
          every & 0x1ULL,
          every & 0x6ULL,
          every & 0x5A5ULL,
          every & ~0x30ULL};
}

void interpolateNodalValuesCase() {
  Random random;
  for (const int32_t n : {1, 3, 4, 8, 10, 27}) {
    for (const int32_t V : {2, 3, 7, 8, 9, 12}) {
      for (const uint64_t mask : valueMasks(V)) {
        SCOPED_TRACE(testing::Message() << n << " nodes, " << V << " values, mask " << mask);
        const ValuePairs pairs = valuePairs(mask, V);
        const std::vector<double> N = random.values(static_cast<std::size_t>(n));
        const std::vector<double> xo = random.values(static_cast<std::size_t>(n * V));
        const std::vector<double> xc = random.values(static_cast<std::size_t>(n * V));
        std::vector<double> so(static_cast<std::size_t>(V), 7.5), sc = so, wantSo = so, wantSc = so;
        interpolateNodalValues(n, V, N.data(), xo.data(), xc.data(), pairs.first, pairs.count, pairs.oddLast, so.data(),
                               sc.data());
        interpolateNodalValuesReference(n, V, N.data(), xo.data(), xc.data(), pairs.first, pairs.count, pairs.oddLast,
                                        wantSo.data(), wantSc.data());
        expectSameBits(so, wantSo, "old values");
        expectSameBits(sc, wantSc, "current values");
      }
    }
  }
}

void interpolateFirstEightCase() {
  Random random;
  for (const int32_t V : {9, 10, 16}) {
    for (const uint64_t mask : valueMasks(8)) {
      SCOPED_TRACE(testing::Message() << V << " values, mask " << mask);
      const ValuePairs pairs = valuePairs(mask, 8);
      const std::vector<double> N = random.values(8);
      const std::vector<double> xo = random.values(64), xc = random.values(64);
      std::vector<double> so(static_cast<std::size_t>(V), 7.5), sc = so, wantSo = so, wantSc = so;
      interpolateFirstEight(V, N.data(), xo.data(), xc.data(), pairs.first, pairs.count, so.data(), sc.data());
      interpolateFirstEightReference(V, N.data(), xo.data(), xc.data(), pairs.first, pairs.count, wantSo.data(),
                                     wantSc.data());
      expectSameBits(so, wantSo, "old values");
      expectSameBits(sc, wantSc, "current values");
    }
  }
}

void gradientsOfValuePairsCase() {
  Random random;
  for (const int32_t n : {4, 8, 10, 20, 64}) {
    for (const int32_t V : {3, 4, 7, 9, 12}) {
      const std::vector<uint64_t> masks = valueMasks(V);
      for (std::size_t m = 0; m < masks.size(); ++m) {
        SCOPED_TRACE(testing::Message() << n << " nodes, " << V << " values, mask " << masks[m]);
        const ValuePairs sets[3] = {valuePairs(masks[m], V), valuePairs(masks[(m + 3) % masks.size()], V),
                                    valuePairs(m % 2 == 0 ? 0 : masks[(m + 1) % masks.size()], V)};
        const int32_t S = n + 3;
        const std::vector<double> dNdx = random.values(static_cast<std::size_t>(3 * S));
        const std::vector<double> dNdX = random.values(static_cast<std::size_t>(3 * S));
        const std::vector<double> old = random.values(static_cast<std::size_t>(n * V));
        const std::vector<double> current = random.values(static_cast<std::size_t>(n * V));
        std::vector<std::vector<double>> got(3, std::vector<double>(static_cast<std::size_t>(3 * V), 7.5));
        std::vector<std::vector<double>> want = got;
        gradientsOfValuePairs(n, V, S, dNdx.data(), dNdX.data(), old.data(), current.data(), sets, got[0].data(),
                              got[1].data(), got[2].data());
        gradientsOfValuePairsReference(n, V, S, dNdx.data(), dNdX.data(), old.data(), current.data(), sets,
                                       want[0].data(), want[1].data(), want[2].data());
        for (std::size_t k = 0; k < 3; ++k) expectSameBits(got[k], want[k], "gradient rows");
      }
    }
  }
}

void gradientSetOfFirstEightCase() {
  Random random;
  for (const int32_t V : {9, 12}) {
    for (const uint64_t mask : valueMasks(8)) {
      SCOPED_TRACE(testing::Message() << V << " values, mask " << mask);
      const ValuePairs set = valuePairs(mask, 8);
      const int32_t S = 10;
      const std::vector<double> derivatives = random.values(3 * S), nodal = random.values(64);
      std::vector<double> got(static_cast<std::size_t>(3 * V), 7.5), want = got;
      gradientSetOfFirstEight(set, V, S, derivatives.data(), nodal.data(), got.data());
      gradientSetOfFirstEightReference(set, V, S, derivatives.data(), nodal.data(), want.data());
      expectSameBits(got, want, "gradient rows");
    }
  }
}

void gradientsOfFourAndSixCase() {
  Random random;
  for (const int32_t o : {0, 2, 4}) {
    for (const int32_t c : {0, 2}) {
      SCOPED_TRACE(testing::Message() << "old from " << o << ", current from " << c);
      const int32_t V = 11, S = 9;
      const std::vector<double> derivatives = random.values(3 * S);
      const std::vector<double> old = random.values(64), current = random.values(64);
      std::vector<double> gotOld(3 * V, 7.5), gotCurrent(3 * V, 7.5), wantOld = gotOld, wantCurrent = gotCurrent;
      gradientsOfFourAndSix(o, c, V, S, derivatives.data(), old.data(), current.data(), gotOld.data(),
                            gotCurrent.data());
      gradientsOfFourAndSixReference(o, c, V, S, derivatives.data(), old.data(), current.data(), wantOld.data(),
                                     wantCurrent.data());
      expectSameBits(gotOld, wantOld, "old gradient rows");
      expectSameBits(gotCurrent, wantCurrent, "current gradient rows");
    }
  }
}

// ---- the continuum point's stiffness and internal force ----

bool shearEntry(int32_t r, int32_t q) { return r == 1 || r == 2 || r == 4 || q == 1 || q == 2 || q == 4; }

// A tangent that couples no normal component to a shear one and no shear component to another: a
// full (unsymmetric) normal block and a shear diagonal.
std::vector<double> uncoupledTangent(Random& random) {
  std::vector<double> D = random.values(36);
  for (int32_t r = 0; r < 6; ++r) {
    for (int32_t q = 0; q < 6; ++q) {
      if (r != q && shearEntry(r, q)) D[static_cast<std::size_t>(r * 6 + q)] = 0.0;
    }
  }
  return D;
}

// A strain operator of n nodes with every entry random but the continuum's zeros: the shear row of
// the pair (i, j) is zero in the column of the third direction of every node.
std::vector<double> continuumOperator(int32_t n, Random& random) {
  const int32_t ndof = 3 * n;
  std::vector<double> B = random.values(static_cast<std::size_t>(6 * ndof));
  for (int32_t b = 0; b < n; ++b) {
    B[static_cast<std::size_t>(1 * ndof + 3 * b + 2)] = 0.0;
    B[static_cast<std::size_t>(2 * ndof + 3 * b + 1)] = 0.0;
    B[static_cast<std::size_t>(4 * ndof + 3 * b + 0)] = 0.0;
  }
  return B;
}

// Every entry at or below the diagonal of the blocks of n nodes, and the point's diagonal, the
// same to the last bit as the reference's.
void expectSameBlocks(int32_t n, const std::vector<double>& E, const std::vector<double>& want,
                      const double (&kDiagonal)[3][kEquationBlockNodes],
                      const double (&wantDiagonal)[3][kEquationBlockNodes]) {
  for (int32_t row = 0; row < 3 * n; ++row) {
    for (int32_t column = 0; column <= row; ++column) {
      const std::size_t at = equationBlockIndex(n, row, column);
      ASSERT_EQ(bitsOf(E[at]), bitsOf(want[at])) << "row " << row << " column " << column;
    }
    ASSERT_EQ(bitsOf(kDiagonal[row % 3][row / 3]), bitsOf(wantDiagonal[row % 3][row / 3])) << "diagonal " << row;
  }
}

// The node blocks as the dispatch forms them (eight columns for eight nodes, four for a multiple
// of four, else two, as far as the set allows), added to what the matrix held.
void continuumBlocksCase() {
  Random random;
  for (const int32_t n : {1, 2, 3, 4, 5, 7, 8, 9, 10, 12, 20, 27, 32}) {
    for (int32_t draw = 0; draw < 3; ++draw) {
      SCOPED_TRACE(testing::Message() << n << " nodes, draw " << draw);
      const std::vector<double> B = continuumOperator(n, random);
      const std::vector<double> D = uncoupledTangent(random);
      ASSERT_TRUE(normalShearUncoupled(D.data()));
      ASSERT_TRUE(continuumShearZeros(B.data(), n));
      const double tw = 0.25 + 0.5 * std::fabs(random());
      const std::vector<double> start = random.values(static_cast<std::size_t>(9 * n * n));
      std::vector<double> E = start, want = start;
      double kDiagonal[3][kEquationBlockNodes], wantDiagonal[3][kEquationBlockNodes];
      addContinuumBlocks(B.data(), n, D.data(), tw, E.data(), kDiagonal);
      addContinuumBlocksReference(B.data(), n, D.data(), tw, want.data(), wantDiagonal);
      expectSameBlocks(n, E, want, kDiagonal, wantDiagonal);
    }
  }
}

// The full-product blocks of an eight-node element (a plastic point's coupling tangent), where
// the set allows them: a coupled D with a B without zeros, and an uncoupled D with a continuum B,
// whose zero terms change nothing.
void eightNodeFullBlocksCase() {
  // Below AVX-512F the dispatch leaves them to the two-column products (LowerPointStiffness).
  if (!instructionSetUsable(InstructionSet::Avx512f)) {
    EXPECT_FALSE(fullProductBlocksAvailable());
    return;
  }
  ASSERT_TRUE(fullProductBlocksAvailable());
  Random random;
  constexpr int32_t n = 8, ndof = 24;
  for (const bool coupled : {true, false}) {
    for (int32_t draw = 0; draw < 3; ++draw) {
      SCOPED_TRACE(testing::Message() << (coupled ? "coupled" : "uncoupled") << ", draw " << draw);
      const std::vector<double> B = coupled ? random.values(6 * ndof) : continuumOperator(n, random);
      const std::vector<double> D = coupled ? random.values(36) : uncoupledTangent(random);
      ASSERT_EQ(normalShearUncoupled(D.data()), !coupled);
      const double tw = 0.25 + 0.5 * std::fabs(random());
      const std::vector<double> start = random.values(static_cast<std::size_t>(9 * n * n));
      std::vector<double> E = start, want = start;
      double kDiagonal[3][kEquationBlockNodes], wantDiagonal[3][kEquationBlockNodes];
      addEightNodeFullBlocks(B.data(), D.data(), tw, E.data(), kDiagonal);
      addContinuumBlocksReference(B.data(), n, D.data(), tw, want.data(), wantDiagonal);
      expectSameBlocks(n, E, want, kDiagonal, wantDiagonal);
    }
  }
}

// The gradient-form blocks of an eight-node element, where the set allows them: bit for bit the
// reference's sums, and, with the forms of a tangent D over the plain operator of the gradients
// (M_ik,pq = D(ip, kq)), the full products of that operator to the rounding of their sums.
void eightNodeGradientBlocksCase() {
  if (!instructionSetUsable(InstructionSet::Avx512f)) {
    EXPECT_FALSE(fullProductBlocksAvailable());
    return;
  }
  Random random;
  constexpr int32_t n = 8, ndof = 24;
  constexpr int32_t kPair[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
  for (const int32_t stride : {8, 9}) {
    for (int32_t draw = 0; draw < 3; ++draw) {
      SCOPED_TRACE(testing::Message() << "stride " << stride << ", draw " << draw);
      const std::vector<double> dN = random.values(static_cast<std::size_t>(3 * stride));
      const std::vector<double> D = random.values(36);
      const double tw = 0.25 + 0.5 * std::fabs(random());
      const std::vector<double> start = random.values(static_cast<std::size_t>(9 * n * n));
      std::vector<double> any = random.values(81);
      std::vector<double> E = start, want = start;
      double kDiagonal[3][kEquationBlockNodes], wantDiagonal[3][kEquationBlockNodes];
      addEightNodeGradientBlocks(dN.data(), stride, any.data(), tw, E.data(), kDiagonal);
      addEightNodeGradientBlocksReference(dN.data(), stride, any.data(), tw, want.data(), wantDiagonal);
      expectSameBlocks(n, E, want, kDiagonal, wantDiagonal);
      // The plain operator of the gradients and the forms of D over it.
      std::vector<double> B(static_cast<std::size_t>(6 * ndof), 0.0), M(81);
      for (int32_t a = 0; a < n; ++a) {
        for (int32_t i = 0; i < 3; ++i) {
          for (int32_t p = 0; p < 3; ++p) {
            B[static_cast<std::size_t>(kPair[i][p] * ndof + 3 * a + i)] = dN[static_cast<std::size_t>(p * stride + a)];
          }
        }
      }
      for (int32_t i = 0; i < 3; ++i) {
        for (int32_t k = 0; k < 3; ++k) {
          for (int32_t p = 0; p < 3; ++p) {
            for (int32_t q = 0; q < 3; ++q) {
              const auto at = static_cast<std::size_t>(9 * (3 * i + k) + 3 * p + q);
              M[at] = D[static_cast<std::size_t>(kPair[i][p] * 6 + kPair[k][q])];
            }
          }
        }
      }
      std::vector<double> forms(static_cast<std::size_t>(9 * n * n), 0.0), products = forms;
      addEightNodeGradientBlocks(dN.data(), stride, M.data(), tw, forms.data(), kDiagonal);
      addContinuumBlocksReference(B.data(), n, D.data(), tw, products.data(), wantDiagonal);
      double largest = 0.0;
      for (const double v : products) largest = std::max(largest, std::fabs(v));
      for (int32_t row = 0; row < ndof; ++row) {
        for (int32_t column = 0; column <= row; ++column) {
          const std::size_t at = equationBlockIndex(n, row, column);
          ASSERT_NEAR(forms[at], products[at], 1e-14 * largest) << "row " << row << " column " << column;
        }
        ASSERT_NEAR(kDiagonal[row % 3][row / 3], wantDiagonal[row % 3][row / 3], 1e-14 * largest / tw) << row;
      }
    }
  }
}

// The turn of a symmetric point tangent, where the set allows it: bit for bit the reference's sums,
// on random maps and tangents and on a turn of a rotation with the edge values in D.
void tangentTurnCase() {
  if (!instructionSetUsable(InstructionSet::Avx512f)) {
    EXPECT_FALSE(tangentTurnEightAvailable());
    return;
  }
  ASSERT_TRUE(tangentTurnEightAvailable());
  Random random;
  for (int32_t draw = 0; draw < 6; ++draw) {
    SCOPED_TRACE(testing::Message() << "draw " << draw);
    double Tt[6][8];
    for (auto& row : Tt) {
      for (double& v : row) v = random();
    }
    std::vector<double> D = random.values(36);
    if (draw == 5) {
      D[0] = -0.0;
      D[7] = 1e-310;
      D[14] = 1.7e308;
      D[21] = kInf;
    }
    std::vector<double> want = D;
    turnSymmetricTangentEight(Tt, D.data());
    turnSymmetricTangentReference(Tt, want.data());
    expectSameBits(D, want, "turned tangent");
  }
}

// D B whole and B^T D B below the diagonal, two columns at a time, for a coupled D (every term)
// and an uncoupled one (the zero terms left out), at the sizes fixed at compile time and others.
void lowerPointStiffnessCase() {
  Random random;
  for (const int32_t ndof : {6, 8, 12, 18, 24, 30, 81, 3, 9, 15, 33}) {
    for (const bool coupled : {true, false}) {
      SCOPED_TRACE(testing::Message() << ndof << " dofs, " << (coupled ? "coupled" : "uncoupled"));
      const std::vector<double> B = random.values(static_cast<std::size_t>(6 * ndof));
      const std::vector<double> D = coupled ? random.values(36) : uncoupledTangent(random);
      const auto square = static_cast<std::size_t>(ndof) * static_cast<std::size_t>(ndof);
      std::vector<double> DB(static_cast<std::size_t>(6 * ndof)), Kp(square, 7.5);
      std::vector<double> wantDB(DB.size()), wantKp(square, 7.5);
      lowerPointStiffness(B.data(), D.data(), ndof, DB.data(), Kp.data());
      lowerPointStiffnessReference(B.data(), D.data(), ndof, wantDB.data(), wantKp.data());
      expectSameBits(DB, wantDB, "D B");
      for (int32_t row = 0; row < ndof; ++row) {
        for (int32_t column = 0; column <= row; ++column) {
          const std::size_t at = static_cast<std::size_t>(row) * ndof + column;
          ASSERT_EQ(bitsOf(Kp[at]), bitsOf(wantKp[at])) << "row " << row << " column " << column;
        }
      }
    }
  }
}

// The diagonal of B^T D B alone: the reference's sums, and the diagonal lowerPointStiffness and the
// node blocks give, for a coupled D (every term) and an uncoupled one (the zero terms left out),
// at sizes of whole vectors and with odd columns left over.
void pointStiffnessDiagonalCase() {
  Random random;
  for (const int32_t ndof : {1, 2, 3, 6, 8, 12, 15, 24, 30, 81}) {
    for (const bool coupled : {true, false}) {
      SCOPED_TRACE(testing::Message() << ndof << " dofs, " << (coupled ? "coupled" : "uncoupled"));
      std::vector<double> B = random.values(static_cast<std::size_t>(6 * ndof));
      for (std::size_t i = 0; i < B.size(); i += 5) B[i] = i % 2 == 0 ? -0.0 : 0.0;
      const std::vector<double> D = coupled ? random.values(36) : uncoupledTangent(random);
      std::vector<double> diagonal(static_cast<std::size_t>(ndof) + 1, 7.5), want = diagonal;
      pointStiffnessDiagonal(B.data(), D.data(), ndof, diagonal.data());
      pointStiffnessDiagonalReference(B.data(), D.data(), ndof, want.data());
      expectSameBits(diagonal, want, "diagonal");
      const auto square = static_cast<std::size_t>(ndof) * static_cast<std::size_t>(ndof);
      std::vector<double> DB(static_cast<std::size_t>(6 * ndof)), Kp(square);
      lowerPointStiffness(B.data(), D.data(), ndof, DB.data(), Kp.data());
      for (int32_t row = 0; row < ndof; ++row) {
        const double k = Kp[static_cast<std::size_t>(row) * ndof + row];
        ASSERT_EQ(bitsOf(diagonal[static_cast<std::size_t>(row)]), bitsOf(k)) << "row " << row;
      }
    }
  }
  for (const int32_t n : {4, 8, 10}) {
    SCOPED_TRACE(testing::Message() << n << " nodes, node blocks");
    const std::vector<double> B = continuumOperator(n, random);
    const std::vector<double> D = uncoupledTangent(random);
    std::vector<double> E(static_cast<std::size_t>(9 * n * n), 0.0), diagonal(static_cast<std::size_t>(3 * n));
    double kDiagonal[3][kEquationBlockNodes];
    addContinuumBlocks(B.data(), n, D.data(), 0.5, E.data(), kDiagonal);
    pointStiffnessDiagonal(B.data(), D.data(), 3 * n, diagonal.data());
    for (int32_t row = 0; row < 3 * n; ++row) {
      ASSERT_EQ(bitsOf(diagonal[static_cast<std::size_t>(row)]), bitsOf(kDiagonal[row % 3][row / 3])) << "row " << row;
    }
  }
}

void internalForceCase() {
  Random random;
  for (const int32_t ndof : {4, 6, 8, 12, 18, 24, 30, 81}) {
    SCOPED_TRACE(testing::Message() << ndof << " dofs");
    const std::vector<double> B = random.values(static_cast<std::size_t>(6 * ndof));
    const std::vector<double> sigma = random.values(6);
    std::vector<double> f(static_cast<std::size_t>(ndof), 7.5), want = f;
    const int32_t done = internalForceFourColumns(B.data(), sigma.data(), ndof, f.data());
    ASSERT_EQ(done, internalForceFourColumnsReference(B.data(), sigma.data(), ndof, want.data()));
    ASSERT_EQ(done, ndof / 4 * 4);
    expectSameBits(f, want, "internal force");
    std::vector<double> all(static_cast<std::size_t>(ndof));
    internalForceReference(B.data(), sigma.data(), ndof, all.data());
    for (int32_t column = 0; column < done; ++column) {
      ASSERT_EQ(bitsOf(f[static_cast<std::size_t>(column)]), bitsOf(all[static_cast<std::size_t>(column)])) << column;
    }
  }
}

void blocksToRowsCase() {
  Random random;
  for (const int32_t n : {1, 4, 7, 8, 9}) {
    SCOPED_TRACE(testing::Message() << n << " nodes");
    std::vector<double> blocks = random.values(static_cast<std::size_t>(9 * n * n));
    for (std::size_t i = 0; i < blocks.size(); i += 7) blocks[i] = i % 2 == 0 ? -0.0 : kNan;
    const auto ndof = static_cast<std::size_t>(3 * n);
    std::vector<double> E(ndof * ndof, -7.5), want(ndof * ndof, 7.5);
    equationBlocksToRows(blocks.data(), n, E.data());
    equationBlocksToRowsReference(blocks.data(), n, want.data());
    expectSameBits(E, want, "rows");
  }
}

struct KernelCase {
  const char* name;
  void (*check)();
};

void PrintTo(const KernelCase& kernel, std::ostream* os) { *os << kernel.name; }

const KernelCase kKernels[] = {
    {"ScaledNorm9", scaledNorm9Case},
    {"PackLowerTriangle", packLowerTriangleCase},
    {"CopyNodeRecords", copyNodeRecordsCase},
    {"ClearDoubles", clearDoublesCase},
    {"InterpolateNodalValues", interpolateNodalValuesCase},
    {"InterpolateFirstEight", interpolateFirstEightCase},
    {"GradientsOfValuePairs", gradientsOfValuePairsCase},
    {"GradientSetOfFirstEight", gradientSetOfFirstEightCase},
    {"GradientsOfFourAndSix", gradientsOfFourAndSixCase},
    {"ContinuumBlocks", continuumBlocksCase},
    {"EightNodeFullBlocks", eightNodeFullBlocksCase},
    {"EightNodeGradientBlocks", eightNodeGradientBlocksCase},
    {"TangentTurn", tangentTurnCase},
    {"LowerPointStiffness", lowerPointStiffnessCase},
    {"PointStiffnessDiagonal", pointStiffnessDiagonalCase},
    {"InternalForce", internalForceCase},
    {"BlocksToRows", blocksToRowsCase},
};

class VectorKernelsTest : public ::testing::TestWithParam<std::tuple<KernelCase, InstructionSet>> {
 protected:
  void TearDown() override { setInstructionSetCeiling(InstructionSet::Avx512f); }
};

TEST_P(VectorKernelsTest, GivesTheReferenceBitForBit) {
  const auto& [kernel, set] = GetParam();
  setInstructionSetCeiling(set);
  kernel.check();
}

INSTANTIATE_TEST_SUITE_P(AllSets, VectorKernelsTest,
                         ::testing::Combine(::testing::ValuesIn(kKernels),
                                            ::testing::ValuesIn(processorInstructionSets())),
                         [](const ::testing::TestParamInfo<std::tuple<KernelCase, InstructionSet>>& param) {
                           return std::string(std::get<0>(param.param).name) + "_" +
                                  instructionSetName(std::get<1>(param.param));
                         });

// The ceiling decides which sets the dispatch functions use.
TEST(InstructionSets, TheCeilingLimitsTheDispatch) {
  const std::vector<InstructionSet> sets = processorInstructionSets();
  ASSERT_GE(sets.size(), 2u);
  EXPECT_EQ(sets[0], InstructionSet::Reference);
  EXPECT_EQ(sets[1], InstructionSet::Sse2);
  for (const InstructionSet ceiling : sets) {
    setInstructionSetCeiling(ceiling);
    for (int32_t k = 0; k < kInstructionSetCount; ++k) {
      const auto set = static_cast<InstructionSet>(k);
      EXPECT_EQ(instructionSetUsable(set), k <= static_cast<int32_t>(ceiling) && processorHas(set))
          << instructionSetName(ceiling) << " " << instructionSetName(set);
    }
  }
  setInstructionSetCeiling(InstructionSet::Avx512f);
  EXPECT_EQ(instructionSetUsable(InstructionSet::Avx512f), processorHas(InstructionSet::Avx512f));
}

// The tests of a tangent's coupling and of an operator's shear zeros, built into their callers'
// code, entry by entry: each entry they look at made non-zero, minus zero or NaN in turn, and
// every other entry random.
TEST(InstructionSets, CouplingAndShearZeroChecksAgreeWithTheReference) {
  Random random;
  for (const double value : {0.5, -1e-300, -0.0, kNan}) {
    for (int32_t k = 0; k < 36; ++k) {
      SCOPED_TRACE(testing::Message() << "tangent entry " << k << " = " << value);
      std::vector<double> D = uncoupledTangent(random);
      D[static_cast<std::size_t>(k)] = value;
      EXPECT_EQ(normalShearUncoupled(D.data()), normalShearUncoupledReference(D.data()));
    }
    for (const int32_t n : {1, 4, 7}) {
      for (int32_t k = 0; k < 6 * 3 * n; ++k) {
        SCOPED_TRACE(testing::Message() << n << " nodes, operator entry " << k << " = " << value);
        std::vector<double> B = continuumOperator(n, random);
        B[static_cast<std::size_t>(k)] = value;
        EXPECT_EQ(continuumShearZeros(B.data(), n), continuumShearZerosReference(B.data(), n));
      }
    }
  }
  std::vector<double> D = uncoupledTangent(random);
  EXPECT_TRUE(normalShearUncoupled(D.data()));
  D[1 * 6 + 3] = 0.25;
  EXPECT_FALSE(normalShearUncoupled(D.data()));
}

}  // namespace
}  // namespace test
}  // namespace vorbix
