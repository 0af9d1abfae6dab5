// Packed element matrices: the record layout, zero and NaN entries, the round trip in both
// forms, the in-place compaction and the direct multigrid hand-over.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "element_fixture.h"
#include "elements/worker/packed_matrix.h"
#include "elements/simd/instruction_set.h"

namespace vorbix::test {
namespace {

class PackedMatrixTest : public ElementTest {
 protected:
  void SetUp() override {
    ElementTest::SetUp();
    initSchema(3);
    for (int32_t store : {kStiffnessValueDatabase, kSecondMatrixValueDatabase}) {
      const int32_t version = 0, maximum = 100000;
      fdbCreateDatabase(&store, &version, &maximum);
    }
  }
  WorkBuffer words_;
};

// Packs the lower triangle of [[4, -1, 0], [-1, 0, 0], [0, 0, 2]]. Its non-zero entries are
// (0,0)=4, (1,0)=-1 and (2,2)=2. They are moved in place to the front of a. Each gets one word
// with the row in the low 16 bits and the column in the high 16 (0x00020002 for (2,2)), followed
// by a last word that holds the order 3.
TEST_F(PackedMatrixTest, ThreeByThreeExamplePacksToItsValuesAndWords) {
  std::vector<double> a = {4, -1, 0, -1, 0, 0, 0, 0, 2};
  packElementMatrix(2, 229, 7, 0, 9, a.data(), words_);
  EXPECT_EQ(a[0], 4.0);
  EXPECT_EQ(a[1], -1.0);
  EXPECT_EQ(a[2], 2.0);
  int32_t length = 0;
  const int32_t* w = mdbIntRecordWithLength(kDbStiffnessMatrixIndex, 7, &length, 0);
  ASSERT_EQ(length, 4);
  EXPECT_EQ(w[0], 0x00000000);
  EXPECT_EQ(w[1], 0x00000001);
  EXPECT_EQ(w[2], 0x00020002);
  EXPECT_EQ(w[3], 3);
  int32_t m = 0;
  // The value record holds only the three kept values, one fewer than the words.
  const double* v = fdbReadRecordWithLength(2, 7, &m, 0);
  ASSERT_EQ(m, 3);
  EXPECT_EQ(v[2], 2.0);
}

// A -0.0 counts as zero too, so the index record is just the order word and no value record is
// written.
TEST_F(PackedMatrixTest, ZeroMatrixKeepsOnlyItsOrder) {
  std::vector<double> a(16, 0.0);
  a[5] = -0.0;
  packElementMatrix(3, 230, 2, 0, 16, a.data(), words_);
  EXPECT_EQ(mdbRecordLength(kDbSecondMatrixIndex, 2, 0), 1);
  EXPECT_EQ(fdbRecordExists(3, 2, 0), 0);
  std::vector<double> out(16, 7.0);
  int32_t count = -1;
  // Full form (last argument 0) overwrites every one of the 16 entries, the 7.0 fillers included.
  // The count is the order squared.
  unpackElementMatrix(3, 230, 2, 0, &count, out.data(), 0);
  EXPECT_EQ(count, 16);
  for (double v : out) EXPECT_EQ(v, 0.0);
  // Record 99 was never packed, so nothing is unpacked and the count is 0.
  unpackElementMatrix(3, 230, 99, 0, &count, out.data(), 0);
  EXPECT_EQ(count, 0);
}

// Row-major {-0.0, 0.0, NaN, 1.0} has the triangle (0,0)=-0.0, (1,0)=NaN, (1,1)=1. The -0.0 is
// dropped and the NaN is kept as a value, giving two words plus the order word.
TEST_F(PackedMatrixTest, NegativeZeroIsDroppedAndNotANumberIsKept) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> a = {-0.0, 0.0, nan, 1.0};
  packElementMatrix(2, 229, 1, 0, 4, a.data(), words_);
  EXPECT_EQ(mdbRecordLength(kDbStiffnessMatrixIndex, 1, 0), 3);
  std::vector<double> out(3);
  int32_t count = 0;
  // Triangle form (last argument 1) fills r(r+1)/2+c, so out holds (0,0), (1,0), (1,1) in that
  // order.
  unpackElementMatrix(2, 229, 1, 0, &count, out.data(), 1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_TRUE(std::isnan(out[1]));
  EXPECT_EQ(out[2], 1.0);
}

TEST_F(PackedMatrixTest, SymmetricMatricesRoundTripInBothForms) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> value(-5.0, 5.0);
  // With holes, and without any (the triangle is then stored whole, in its own order).
  for (const auto& [n, holes] : std::vector<std::pair<int32_t, bool>>{{1, true}, {2, true}, {24, true}, {81, true},
                                                                      {1, false}, {3, false}, {24, false}}) {
    std::vector<double> a(static_cast<std::size_t>(n * n), 0.0);
    for (int32_t r = 0; r < n; ++r) {
      for (int32_t c = 0; c <= r; ++c) {
        // Kept values lie in (1, 11] in magnitude, so none is zero by chance. With holes, (0,0) is
        // always a hole, so the case n=1 with holes packs an all-zero matrix.
        const double v = holes && (r + c) % 3 == 0 ? 0.0 : value(random) + (value(random) < 0.0 ? -6.0 : 6.0);
        a[static_cast<std::size_t>(r * n + c)] = a[static_cast<std::size_t>(c * n + r)] = v;
      }
    }
    std::vector<double> work = a;
    packElementMatrix(2, 229, n, 0, n * n, work.data(), words_);
    std::vector<double> full(static_cast<std::size_t>(n * n), 9.0), triangle(static_cast<std::size_t>(n * (n + 1) / 2), 9.0);
    int32_t count = 0;
    unpackElementMatrix(2, 229, n, 0, &count, full.data(), 0);
    EXPECT_EQ(count, n * n);
    unpackElementMatrix(2, 229, n, 0, &count, triangle.data(), 1);
    EXPECT_EQ(count, n * (n + 1) / 2);
    for (int32_t r = 0; r < n; ++r) {
      for (int32_t c = 0; c < n; ++c) {
        // Full form gives zeros above the diagonal, not the mirrored entries.
        const double expected = c <= r ? a[static_cast<std::size_t>(r * n + c)] : 0.0;
        EXPECT_EQ(full[static_cast<std::size_t>(r * n + c)], expected) << n << ": " << r << "," << c;
        if (c <= r) {
          EXPECT_EQ(triangle[static_cast<std::size_t>(r * (r + 1) / 2 + c)], expected);
        }
      }
    }
  }
}

// A record with a value for every entry of the triangle whose words name them in another order (or
// one twice) is unpacked by its words: each value lands where its word says, an entry no word
// names is zero, and of two values for one entry the later stays.
TEST_F(PackedMatrixTest, FullRecordInAnotherOrderIsUnpackedByItsWords) {
  const int32_t n = 2;
  // Entries (0,0), (1,1), (1,0) with 1, 3, 2; then (0,0), (1,0), (1,0) with 5, 6, 7.
  const std::vector<std::vector<int32_t>> words = {
      {packedIndexWord(0, 0), packedIndexWord(1, 1), packedIndexWord(1, 0), packedIndexWord(n, 0)},
      {packedIndexWord(0, 0), packedIndexWord(1, 0), packedIndexWord(1, 0), packedIndexWord(n, 0)}};
  const std::vector<std::vector<double>> values = {{1.0, 3.0, 2.0}, {5.0, 6.0, 7.0}};
  const std::vector<std::vector<double>> expected = {{1.0, 2.0, 3.0}, {5.0, 7.0, 0.0}};
  for (size_t k = 0; k < words.size(); ++k) {
    std::vector<int32_t> w = words[k];
    std::vector<double> v = values[k];
    // Three values, but four words: the last word packedIndexWord(n, 0) carries the order.
    int32_t count = 3;
    fdbAccessRecord(kStiffnessValueDatabase, 5, nullptr, v.data(), &count, 0, kAccessWrite);
    count = 4;
    mdbAccessRecord(kDbStiffnessMatrixIndex, 5, w.data(), nullptr, &count, 0, kAccessWrite);
    std::vector<double> triangle(3, 9.0);
    // count is an output here, reset so the check sees what unpack wrote.
    count = 0;
    unpackElementMatrix(kStiffnessValueDatabase, kDbStiffnessMatrixIndex, 5, 0, &count, triangle.data(), 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(triangle, expected[k]) << k;
  }
}

// Every instruction set the processor has (four entries at a time with AVX) stores the records of
// the entry-by-entry reference, whatever the holes: none, a zero in every group of four, a -0.0, a
// NaN, rows ending off a group.
TEST_F(PackedMatrixTest, EveryInstructionSetStoresTheReferenceRecords) {
  struct Case {
    int32_t n;
    // Only entries at or below the diagonal become holes. For holeEvery 4, (0,0), (1,1) and
    // (2,3)-free rows like (4,0) fall on holes since r*7+c is divisible by 4.
    int32_t holeEvery;  // entry (r, c) is a hole when (r * 7 + c) % holeEvery == 0; 0: none
    double hole;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {{24, 0, 0.0}, {24, 4, 0.0}, {23, 5, -0.0}, {9, 3, nan}, {5, 2, 0.0}, {1, 0, 0.0}, {30, 11, 0.0}};
  std::mt19937 random(5);
  std::uniform_real_distribution<double> value(-5.0, 5.0);
  // Each instruction set packs into its own record number, so no set's records overwrite
  // another's.
  int32_t index = 0;
  for (const Case& c : cases) {
    std::vector<double> a(static_cast<std::size_t>(c.n * c.n));
    for (int32_t r = 0; r < c.n; ++r) {
      for (int32_t col = 0; col < c.n; ++col) {
        const bool hole = col <= r && c.holeEvery > 0 && (r * 7 + col) % c.holeEvery == 0;
        a[static_cast<std::size_t>(r * c.n + col)] = hole ? c.hole : value(random);
      }
    }
    std::vector<std::vector<int32_t>> words;
    std::vector<std::vector<double>> values;
    const std::vector<InstructionSet> sets = processorInstructionSets();
    for (const InstructionSet set : sets) {
      setInstructionSetCeiling(set);
      std::vector<double> work = a;
      packElementMatrix(2, 229, index, 0, c.n * c.n, work.data(), words_);
      const std::span<int32_t> w = mdbIntView(kDbStiffnessMatrixIndex, index, 0);
      words.emplace_back(w.begin(), w.end());
      int32_t m = 0;
      const double* v = fdbReadRecordWithLength(2, index, &m, 0);
      // Guards against a missing value record, which an all-zero matrix would leave; its values
      // then count as empty.
      values.emplace_back(v, v + (v ? m : 0));
      ++index;
    }
    // The ceiling is restored before any ASSERT can end the test, so later tests run with the
    // widest set.
    setInstructionSetCeiling(InstructionSet::Avx512f);
    // One word per stored value, plus the order word.
    ASSERT_EQ(values[0].size() + 1, words[0].size());
    // The first set's records are the baseline that every other set must match.
    for (std::size_t k = 1; k < sets.size(); ++k) {
      SCOPED_TRACE(instructionSetName(sets[k]));
      EXPECT_EQ(words[0], words[k]) << c.n << " " << c.holeEvery;
      ASSERT_EQ(values[0].size(), values[k].size()) << c.n << " " << c.holeEvery;
      // Comparing bytes rather than doubles lets the NaN holes of the {9, 3, nan} case count as
      // equal.
      EXPECT_EQ(std::memcmp(values[0].data(), values[k].data(), values[0].size() * sizeof(double)), 0)
          << c.n << " " << c.holeEvery;
    }
  }
}

TEST_F(PackedMatrixTest, DirectMultigridAssemblyReceivesTheStiffnessAndOnlyTheMassIsStored) {
  // The stored hook is a lambda without captures, so it reports through statics.
  static int32_t seenIndex = -1, seenOrder = -1;
  static double seenFirst = 0.0;
  solverHooks().directAmgAssembly.store([](int32_t index, const double* full, int32_t order) {
    seenIndex = index;
    seenOrder = order;
    seenFirst = full[0];
  });
  std::vector<double> a = {3, 1, 1, 2};
  // With the hook set, this stiffness of order 2 goes to the hook as record 5 with its full
  // entries, the first being 3.
  packElementMatrix(2, 229, 5, 0, 4, a.data(), words_);
  // A second (mass) matrix is stored as always.
  std::vector<double> mass = {7, 0, 0, 7};
  packElementMatrix(3, 230, 5, 0, 4, mass.data(), words_);
  // The hook is cleared before the checks, so no later pack in this process calls it.
  solverHooks().directAmgAssembly.store(nullptr);
  EXPECT_EQ(seenIndex, 5);
  EXPECT_EQ(seenOrder, 2);
  EXPECT_EQ(seenFirst, 3.0);
  // The stiffness reached the hook instead of an index record, while the mass of record 5 was
  // stored as usual.
  EXPECT_EQ(mdbHasRecord(kDbStiffnessMatrixIndex, 5, 0), 0);
  EXPECT_EQ(mdbHasRecord(kDbSecondMatrixIndex, 5, 0), 1);
}

}  // namespace
}  // namespace vorbix::test
