/*
 * Checks the numeric vector helpers against results that can be worked by hand, on small arrays
 * with explicit element counts. The tests cover element-wise arithmetic whose output aliases an
 * input, fills, copies and searches, reductions and normalisation, selection sorts that carry
 * companion arrays along, array growth, and rotation about an axis. The random inputs come from
 * fixed seeds, so every run sees the same values.
 */
#include "core/numerics/vector_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/alloc.h"

namespace vorbix {
namespace {

// Each call writes back into a, so each expectation builds on the one before. addAndScale gives
// (11 + 10) * 0.5 = 10.5, axpy gives 10.5 - 10 = 0.5, and linearCombination gives 2 * 0.5 + 0.1 *
// 10 = 2.
TEST(VectorOps, ElementWiseRoutinesAllowTheOutputToBeAnInput) {
  std::vector<double> a{1.0, 2.0, 3.0};
  const std::vector<double> b{10.0, 20.0, 30.0};
  addVectors(a.data(), b.data(), a.data(), 3);
  EXPECT_EQ(a, (std::vector<double>{11.0, 22.0, 33.0}));
  addAndScale(a.data(), b.data(), a.data(), 0.5, 3);
  EXPECT_EQ(a, (std::vector<double>{10.5, 21.0, 31.5}));
  axpy(a.data(), b.data(), a.data(), -1.0, 3);
  EXPECT_EQ(a, (std::vector<double>{0.5, 1.0, 1.5}));
  linearCombination(a.data(), b.data(), a.data(), 2.0, 0.1, 3);
  EXPECT_EQ(a, (std::vector<double>{2.0, 4.0, 6.0}));
  subtractVectors(a.data(), b.data(), a.data(), 3);
  EXPECT_EQ(a, (std::vector<double>{-8.0, -16.0, -24.0}));
  // -8 * -0.25 = 2, which restores {2, 4, 6}. addToVector then takes its source first and adds it
  // into its second argument.
  scaleVector(a.data(), a.data(), -0.25, 3);
  EXPECT_EQ(a, (std::vector<double>{2.0, 4.0, 6.0}));
  addToVector(b.data(), a.data(), 3);
  EXPECT_EQ(a, (std::vector<double>{12.0, 24.0, 36.0}));
}

TEST(VectorOps, NonPositiveCountsWriteNothing) {
  std::vector<double> a{1.0, 2.0};
  const std::vector<double> b{5.0, 5.0};
  // Zero and a negative count are both treated as empty: a keeps its values and the reductions
  // return 0.
  for (int32_t n : {0, -3}) {
    addVectors(b.data(), b.data(), a.data(), n);
    fillDoubles(a.data(), 9.0, n);
    copyDoubles(b.data(), a.data(), n);
    EXPECT_EQ(a, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(dotProduct(a.data(), b.data(), n), 0.0);
    EXPECT_EQ(vectorNorm(a.data(), n), 0.0);
  }
  // sumVector gives the first element for a count below 2.
  EXPECT_EQ(sumVector(a.data(), 0), 1.0);
  EXPECT_EQ(sumVector(a.data(), 1), 1.0);
  EXPECT_EQ(sumVector(a.data(), 2), 3.0);
}

TEST(VectorOps, FillsCopiesAndSwaps) {
  std::vector<int32_t> ints(4, 0);
  fillInts(ints.data(), 7, 3);
  EXPECT_EQ(ints, (std::vector<int32_t>{7, 7, 7, 0}));
  fillIntsAlt(ints.data(), -1, 2);
  EXPECT_EQ(ints, (std::vector<int32_t>{-1, -1, 7, 0}));
  std::vector<int32_t> copy(4, 0);
  copyInts(ints.data(), copy.data(), 4);
  EXPECT_EQ(copy, ints);
  // The swap works through pointers, so {-1, -1, 7, 0} becomes {0, -1, 7, -1}.
  swapInts(&copy[0], &copy[3]);
  EXPECT_EQ(copy, (std::vector<int32_t>{0, -1, 7, -1}));

  const float f[3] = {1.5f, -2.0f, 3.25f};
  float g[3] = {};
  copyFloats(f, g, 3);
  EXPECT_EQ(g[2], 3.25f);
  float diff[3];
  subtractFloats(f, g, diff, 3);
  EXPECT_EQ(diff[0], 0.0f);

  const char text[] = "abcdef";
  char out[7] = {};
  // Only six bytes are copied, without the terminator. Because out was zero-filled, its seventh
  // byte ends the string.
  copyBytes(text, out, 6);
  EXPECT_STREQ(out, "abcdef");

  // A forward copy into an overlapping destination repeats the first element.
  std::vector<double> overlap{1.0, 2.0, 3.0, 4.0};
  copyDoubles(overlap.data(), overlap.data() + 1, 3);
  EXPECT_EQ(overlap, (std::vector<double>{1.0, 1.0, 1.0, 1.0}));
}

TEST(VectorOps, DotNormAndDistancesMatchAPlainSum) {
  std::mt19937 generator(7);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> a(17), b(17), work(17);
  for (int i = 0; i < 17; ++i) {
    a[i] = value(generator);
    b[i] = value(generator);
  }
  double dot = 0.0, squared = 0.0;
  for (int i = 0; i < 17; ++i) {
    dot += a[i] * b[i];
    squared += (a[i] - b[i]) * (a[i] - b[i]);
  }
  // The equality here is exact, so dotProduct must add the products in the same order as the loop
  // above. The distances only have to agree to a few units in the last place.
  EXPECT_EQ(dotProduct(a.data(), b.data(), 17), dot);
  EXPECT_DOUBLE_EQ(squaredDistance(a.data(), b.data(), work.data(), 17), squared);
  EXPECT_DOUBLE_EQ(distance(a.data(), b.data(), work.data(), 17), std::sqrt(squared));
  // After the call, the work array holds each difference a[i] - b[i].
  EXPECT_EQ(work[3], a[3] - b[3]);
  const double v[2] = {3.0, 4.0};
  EXPECT_EQ(vectorNorm(v, 2), 5.0);
}

TEST(VectorOps, NormalizeHandlesTinyVectors) {
  double v[2] = {3.0, 4.0};
  EXPECT_EQ(normalizeVector(v, 2), 1);
  EXPECT_DOUBLE_EQ(v[0], 0.6);
  EXPECT_DOUBLE_EQ(v[1], 0.8);

  // A norm this small is refused: the call returns 0 and leaves the vector unchanged.
  double tiny[2] = {1e-51, 0.0};
  EXPECT_EQ(normalizeVector(tiny, 2), 0);
  EXPECT_EQ(tiny[0], 1e-51);

  double norm = -1.0;
  double w[2] = {3.0, 4.0};
  EXPECT_EQ(normalizeVectorNorm(w, &norm, 2), 1);
  EXPECT_EQ(norm, 5.0);
  // The norm is written even when normalisation is refused, here 1e-51.
  EXPECT_EQ(normalizeVectorNorm(tiny, &norm, 2), 0);
  EXPECT_EQ(norm, 1e-51);
  EXPECT_EQ(tiny[0], 1e-51);
}

TEST(VectorOps, ZeroAndEqualityTests) {
  // Negative zero counts as zero, but a NaN or a tiny nonzero value does not, so the test is exact
  // rather than within a tolerance.
  const double zeros[2] = {0.0, -0.0};
  EXPECT_EQ(isZeroVector(zeros, 2), 1);
  const double withNan[2] = {0.0, std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ(isZeroVector(withNan, 2), 0);
  const double small[2] = {0.0, 1e-300};
  EXPECT_EQ(isZeroVector(small, 2), 0);

  const int32_t same[3] = {4, 4, 4};
  const int32_t differ[3] = {4, 4, 5};
  int32_t index = 99;
  // allEqualTo writes -1 when every element matches, and otherwise the position of the first
  // mismatch, which is 2 here.
  EXPECT_EQ(allEqualTo(same, 4, 3, &index), 1);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(allEqualTo(differ, 4, 3, &index), 0);
  EXPECT_EQ(index, 2);
}

TEST(VectorOps, CrossProductsFollowTheRightHandRule) {
  const double x[3] = {1.0, 0.0, 0.0}, y[3] = {0.0, 1.0, 0.0};
  double z[3];
  crossProduct(x, y, z);
  EXPECT_EQ(z[0], 0.0);
  EXPECT_EQ(z[1], 0.0);
  EXPECT_EQ(z[2], 1.0);
  // a x b is orthogonal to both and the output may be an input.
  double a[3] = {1.0, 2.0, 3.0};
  const double b[3] = {-2.0, 0.5, 4.0};
  const double a0[3] = {1.0, 2.0, 3.0};
  // The output is the input a itself, so the checks compare against the copy a0. The z component
  // is 1 * 0.5 - 2 * -2 = 4.5, and crossProduct2D returns that same value alone.
  crossProduct(a, b, a);
  EXPECT_NEAR(a[0] * a0[0] + a[1] * a0[1] + a[2] * a0[2], 0.0, 1e-14);
  EXPECT_NEAR(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], 0.0, 1e-14);
  EXPECT_EQ(a[2], 1.0 * 0.5 - 2.0 * -2.0);
  double out[1];
  crossProduct2D(a0, b, out);
  EXPECT_EQ(out[0], 1.0 * 0.5 - 2.0 * -2.0);
}

TEST(VectorOps, Searches) {
  const int32_t values[5] = {5, 3, 9, 3, 1};
  int32_t index = 0;
  // The value 3 occurs at positions 1 and 3, and the first match wins. A miss returns 0 and writes
  // -1.
  EXPECT_EQ(findIntIndex(values, 3, 5, &index), 1);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(findIntIndex(values, 7, 5, &index), 0);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(findIntIndex(values, 1, 4, &index), 0);  // beyond the count

  const wchar_t* names[3] = {L"Alpha", nullptr, L"BeTa"};
  // Matching ignores case but must cover the whole string, and the null entry is passed over.
  EXPECT_EQ(findStringIndex(names, L"beta", 3, &index), 1);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(findStringIndex(names, L"ALPHA", 3, &index), 1);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(findStringIndex(names, L"alph", 3, &index), 0);
  EXPECT_EQ(index, -1);

  const int32_t tuples[4] = {1, 2, 3, 4};
  const int32_t key[2] = {3, 4};
  // The count is in integers, not tuples, and the index found is the tuple's first integer: {3, 4}
  // starts at 2. The search steps one whole tuple at a time, which is why {2, 3} is missed.
  EXPECT_EQ(findIntTuple(tuples, key, 4, 2, &index), 1);
  EXPECT_EQ(index, 2);
  const int32_t straddling[2] = {2, 3};  // not at a tuple boundary
  EXPECT_EQ(findIntTuple(tuples, straddling, 4, 2, &index), 0);
  EXPECT_EQ(index, -1);
  // A partial tuple at the end is not read.
  EXPECT_EQ(findIntTuple(tuples, key, 3, 2, &index), 0);
}

TEST(VectorOps, SelectionSortsTakeTheFirstExtremeAndMoveCompanions) {
  // Trace of the sort: the first minimum sits at position 1 and is swapped with position 0, giving
  // {1, 2, 1} with companions {20, 10, 30}. The next pass swaps positions 1 and 2, giving {1, 1,
  // 2} and {20, 30, 10}.
  double a[3] = {2.0, 1.0, 1.0};
  int32_t companion[3] = {10, 20, 30};
  sortAscendingWithIndex(a, companion, 3);
  EXPECT_EQ(a[0], 1.0);
  EXPECT_EQ(a[2], 2.0);
  EXPECT_EQ(companion[0], 20);
  EXPECT_EQ(companion[1], 30);
  EXPECT_EQ(companion[2], 10);

  // The float sort follows the same rule. The -1 at position 1 goes first, then the -1 at position
  // 3, leaving companions {1, 3, 2, 0}.
  float f[4] = {3.0f, -1.0f, 2.0f, -1.0f};
  int32_t fc[4] = {0, 1, 2, 3};
  sortFloatsAscending(f, fc, 4);
  EXPECT_EQ(f[0], -1.0f);
  EXPECT_EQ(f[3], 3.0f);
  EXPECT_EQ(fc[0], 1);
  EXPECT_EQ(fc[1], 3);
  EXPECT_EQ(fc[2], 2);
  EXPECT_EQ(fc[3], 0);

  std::mt19937 generator(3);
  std::uniform_int_distribution<int> pick(0, 9);
  std::vector<double> values(25);
  for (double& v : values) v = pick(generator);
  // c1 starts as a copy of the keys, so it must end up equal to the sorted keys. c2 holds 100 plus
  // each original position, so it maps every sorted key back to where it came from.
  std::vector<double> c1(values), c2(25);
  for (int i = 0; i < 25; ++i) c2[i] = 100.0 + i;
  double* companions[2] = {c1.data(), c2.data()};
  std::vector<double> sorted(values);
  sortAscendingWithPointers(sorted.data(), companions, 25, 2);
  for (int i = 0; i < 25; ++i) {
    if (i > 0) {
      EXPECT_LE(sorted[i - 1], sorted[i]);
    }
    EXPECT_EQ(c1[i], sorted[i]);
    EXPECT_EQ(values[static_cast<int>(c2[i]) - 100], sorted[i]);
  }
  std::vector<double> down(values);
  sortDescending(down.data(), 25);
  for (int i = 1; i < 25; ++i) EXPECT_GE(down[i - 1], down[i]);
}

TEST(VectorOps, GrowthKeepsTheLeadingElements) {
  int32_t* ints = allocInts(3);
  ints[0] = 1;
  ints[1] = 2;
  ints[2] = 3;
  // The call keeps the first 2 elements and appends 4 zeroed ones, for 6 in all. The old third
  // element, 3, is not kept.
  growIntArray(&ints, 2, 4);
  EXPECT_EQ(ints[0], 1);
  EXPECT_EQ(ints[1], 2);
  for (int i = 2; i < 6; ++i) EXPECT_EQ(ints[i], 0);
  freeInts(ints);

  double* doubles = nullptr;
  // With a null array and nothing kept, a fresh block of 5 elements is allocated.
  growDoubleArray(&doubles, 0, 5);
  ASSERT_NE(doubles, nullptr);
  doubles[4] = 2.5;
  growDoubleArray(&doubles, 5, 1);
  EXPECT_EQ(doubles[4], 2.5);
  EXPECT_EQ(doubles[5], 0.0);
  freeDoubles(doubles);
}

TEST(VectorOps, RotationAboutAnAxisMatchesRodriguesFormula) {
  const double point[3] = {1.0, 0.0, 0.0}, origin[3] = {0.0, 0.0, 0.0}, zAxis[3] = {0.0, 0.0, 1.0};
  double out[3];
  // The function takes the cosine and sine, not the angle. The values 0 and 1 give a quarter turn
  // about z, taking (1, 0, 0) to (0, 1, 0).
  rotateAboutAxis(point, 0.0, 1.0, origin, zAxis, out);
  EXPECT_NEAR(out[0], 0.0, 1e-15);
  EXPECT_NEAR(out[1], 1.0, 1e-15);
  EXPECT_NEAR(out[2], 0.0, 1e-15);

  // General axis and centre against v cos + (k x v) sin + k (k . v)(1 - cos).
  const double centre[3] = {0.5, -1.0, 2.0};
  // Dividing by 3, the length of (1, 2, -2), gives the unit axis that the formula needs.
  double axis[3] = {1.0, 2.0, -2.0};
  for (double& a : axis) a /= 3.0;
  const double p[3] = {2.0, 0.5, -1.0};
  const double angle = 0.7;
  const double c = std::cos(angle), s = std::sin(angle);
  rotateAboutAxis(p, c, s, centre, axis, out);
  // The formula is applied to the offset from the centre, and the expectation adds the centre
  // back.
  const double d[3] = {p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
  double kxd[3];
  crossProduct(axis, d, kxd);
  const double kd = dotProduct(axis, d, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(out[i], centre[i] + d[i] * c + kxd[i] * s + axis[i] * kd * (1.0 - c), 1e-14);
  }
}

}  // namespace
}  // namespace vorbix
