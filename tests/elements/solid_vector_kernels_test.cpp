// Each vector kernel of the continuum point against its plain scalar reference, on random data and
// on every instruction set the processor has (the kernels of an instruction set it lacks are
// skipped). A kernel adds the terms of every entry in the order of the reference, leaving out only
// products with an exact zero, so the two agree bit for bit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "elements/solid_kernel.h"
#include "elements/solid_vector_kernels.h"

namespace vorbix::test {
namespace {

uint64_t bitsOf(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Values in [-1, 1), the same sequence in every run.
class Random {
 public:
  double operator()() { return uniform_(engine_); }
  std::vector<double> values(std::size_t count) {
    std::vector<double> v(count);
    for (double& x : v) x = (*this)();
    return v;
  }

 private:
  std::mt19937_64 engine_{20240611};
  std::uniform_real_distribution<double> uniform_{-1.0, 1.0};
};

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

enum class Columns { Two, Four, Eight, AsChosen };

struct BlockForm {
  const char* label;
  Columns columns;
  std::vector<int32_t> nodeCounts;
};

void PrintTo(const BlockForm& f, std::ostream* os) { *os << f.label; }

void addBlocks(Columns columns, const double* B, int32_t n, const double* D, double tw, double* E,
               double (*kDiagonal)[kEquationBlockNodes]) {
  switch (columns) {
    case Columns::Two: addContinuumBlocksTwoColumns(B, n, D, tw, E, kDiagonal); break;
    case Columns::Four: addContinuumBlocksFourColumns(B, n, D, tw, E, kDiagonal); break;
    case Columns::Eight: addEightNodeBlocks(B, D, tw, E, kDiagonal); break;
    case Columns::AsChosen: addContinuumBlocks(B, n, D, tw, E, kDiagonal); break;
  }
}

class NodeBlocksTest : public ::testing::TestWithParam<BlockForm> {};

// Every entry at or below the diagonal of the blocks of n nodes, and the point's diagonal, the
// same to the last bit as the reference's.
void expectSameBlocks(int32_t n, const std::vector<double>& E, const std::vector<double>& want,
                      const double (&kDiagonal)[3][kEquationBlockNodes], const double (&wantDiagonal)[3][kEquationBlockNodes]) {
  for (int32_t row = 0; row < 3 * n; ++row) {
    for (int32_t column = 0; column <= row; ++column) {
      const std::size_t at = equationBlockIndex(n, row, column);
      ASSERT_EQ(bitsOf(E[at]), bitsOf(want[at])) << "row " << row << " column " << column;
    }
    ASSERT_EQ(bitsOf(kDiagonal[row % 3][row / 3]), bitsOf(wantDiagonal[row % 3][row / 3])) << "diagonal " << row;
  }
}

// Every entry at or below the diagonal, added to what the matrix held, and the diagonal of the
// point's stiffness.
TEST_P(NodeBlocksTest, EveryEntryIsTheReferenceBitForBit) {
  const BlockForm& form = GetParam();
  if (form.columns == Columns::Four && !avxAvailable()) GTEST_SKIP() << "the processor has no AVX";
  if (form.columns == Columns::Eight && !avx512fAvailable()) GTEST_SKIP() << "the processor has no AVX-512F";
  Random random;
  for (const int32_t n : form.nodeCounts) {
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
      addBlocks(form.columns, B.data(), n, D.data(), tw, E.data(), kDiagonal);
      addContinuumBlocksReference(B.data(), n, D.data(), tw, want.data(), wantDiagonal);
      expectSameBlocks(n, E, want, kDiagonal, wantDiagonal);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, NodeBlocksTest,
    ::testing::Values(BlockForm{"TwoColumnsSse2", Columns::Two, {1, 2, 3, 4, 5, 7, 8, 9, 10, 20, 27, 32}},
                      BlockForm{"FourColumnsAvx", Columns::Four, {4, 8, 12, 20, 32}},
                      BlockForm{"EightColumnsAvx512", Columns::Eight, {8}},
                      BlockForm{"AsChosenForTheProcessor", Columns::AsChosen, {3, 4, 8, 10, 20}}),
    [](const ::testing::TestParamInfo<BlockForm>& form) { return std::string(form.param.label); });

// The full-product blocks of an eight-node element (a plastic point's coupling tangent) against
// the full products: a coupled D with a B without zeros, and an uncoupled D with a continuum B,
// whose zero terms change nothing; the matrix starts from what it held.
TEST(SolidVectorKernels, EightNodeFullBlocksAreTheReferenceBitForBit) {
  if (!avx512fAvailable()) GTEST_SKIP() << "the processor has no AVX-512F";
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
  // Off where the widest blocks are turned off.
  setWidestContinuumBlocksAllowed(false);
  EXPECT_FALSE(fullProductBlocksAvailable());
  setWidestContinuumBlocksAllowed(true);
}

// D B whole and B^T D B below the diagonal, for a coupled D (every term) and an uncoupled one
// (the zero terms left out), at the sizes fixed at compile time and at others.
TEST(SolidVectorKernels, LowerPointStiffnessIsTheReferenceBitForBit) {
  Random random;
  for (const int32_t ndof : {6, 8, 12, 18, 24, 30, 81, 3, 9, 15, 33}) {
    for (const bool coupled : {true, false}) {
      SCOPED_TRACE(testing::Message() << ndof << " dofs, " << (coupled ? "coupled" : "uncoupled"));
      const std::vector<double> B = random.values(static_cast<std::size_t>(6 * ndof));
      const std::vector<double> D = coupled ? random.values(36) : uncoupledTangent(random);
      ASSERT_EQ(normalShearUncoupled(D.data()), !coupled);
      const auto square = static_cast<std::size_t>(ndof) * static_cast<std::size_t>(ndof);
      std::vector<double> DB(static_cast<std::size_t>(6 * ndof)), Kp(square);
      std::vector<double> wantDB(DB.size()), wantKp(square);
      lowerPointStiffness(B.data(), D.data(), ndof, DB.data(), Kp.data());
      lowerPointStiffnessReference(B.data(), D.data(), ndof, wantDB.data(), wantKp.data());
      for (std::size_t i = 0; i < DB.size(); ++i) ASSERT_EQ(bitsOf(DB[i]), bitsOf(wantDB[i])) << "D B entry " << i;
      for (int32_t row = 0; row < ndof; ++row) {
        for (int32_t column = 0; column <= row; ++column) {
          const std::size_t at = static_cast<std::size_t>(row) * ndof + column;
          ASSERT_EQ(bitsOf(Kp[at]), bitsOf(wantKp[at])) << "row " << row << " column " << column;
        }
      }
    }
  }
}

TEST(SolidVectorKernels, InternalForceFourColumnsWithAvxIsTheReferenceBitForBit) {
  if (!avxAvailable()) GTEST_SKIP() << "the processor has no AVX";
  Random random;
  for (const int32_t ndof : {4, 6, 8, 12, 18, 24, 30, 81}) {
    SCOPED_TRACE(testing::Message() << ndof << " dofs");
    const std::vector<double> B = random.values(static_cast<std::size_t>(6 * ndof));
    const std::vector<double> sigma = random.values(6);
    std::vector<double> f(static_cast<std::size_t>(ndof), 7.5), want(static_cast<std::size_t>(ndof));
    const int32_t done = internalForceFourColumns(B.data(), sigma.data(), ndof, f.data());
    internalForceReference(B.data(), sigma.data(), ndof, want.data());
    ASSERT_EQ(done, ndof / 4 * 4);
    for (int32_t column = 0; column < done; ++column) {
      ASSERT_EQ(bitsOf(f[static_cast<std::size_t>(column)]), bitsOf(want[static_cast<std::size_t>(column)]))
          << "column " << column;
    }
    for (int32_t column = done; column < ndof; ++column) EXPECT_EQ(f[static_cast<std::size_t>(column)], 7.5);
  }
}

TEST(SolidVectorKernels, EightNodeBlocksToRowsWithAvxAreTheEntryByEntryRows) {
  if (!avxAvailable()) GTEST_SKIP() << "the processor has no AVX";
  Random random;
  for (int32_t draw = 0; draw < 3; ++draw) {
    const std::vector<double> blocks = random.values(9 * 8 * 8);
    std::vector<double> E(24 * 24, -7.5), want(24 * 24, 7.5);
    eightNodeBlocksToRows(blocks.data(), E.data());
    equationBlocksToRowsByEntries(blocks.data(), 8, want.data());
    for (std::size_t i = 0; i < E.size(); ++i) ASSERT_EQ(bitsOf(E[i]), bitsOf(want[i])) << "entry " << i;
  }
}

// The tests of a tangent's coupling and of an operator's shear zeros, entry by entry: each entry
// they look at made non-zero, minus zero or NaN in turn, and every other entry random.
TEST(SolidVectorKernels, CouplingAndShearZeroChecksAgreeWithTheReference) {
  Random random;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const double value : {0.5, -1e-300, -0.0, nan}) {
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
}  // namespace vorbix::test
