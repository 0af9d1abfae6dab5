// Stress measures, equivalent strain and vector length.

#include "core/numerics/tensor_helpers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/run_state.h"

namespace vorbix {
namespace {

// One parameter row: a stress in row-packed order with its expected von Mises and Tresca values
// and the principal stresses from largest to smallest.
struct InvariantCase {
  const char* name;
  RowPackedSymmetricTensor stress;  // xx, xy, xz, yy, yz, zz
  double equivalent, tresca, maximum, intermediate, minimum;
};

class StressInvariantsTest : public ::testing::TestWithParam<InvariantCase> {};

TEST_P(StressInvariantsTest, GivesVonMisesTrescaAndOrderedPrincipals) {
  const InvariantCase& c = GetParam();
  const StressInvariants got = stressInvariants(c.stress);
  // The angle 4 pi / 3 enters with ten digits, so principals agree to about 1e-9 of the scale.
  const double tolerance = 1e-8 * (1.0 + std::fabs(c.maximum) + std::fabs(c.minimum));
  EXPECT_NEAR(got.equivalent, c.equivalent, tolerance);
  EXPECT_NEAR(got.tresca, c.tresca, tolerance);
  EXPECT_NEAR(got.maximum, c.maximum, tolerance);
  EXPECT_NEAR(got.intermediate, c.intermediate, tolerance);
  EXPECT_NEAR(got.minimum, c.minimum, tolerance);
  EXPECT_GE(got.maximum, got.intermediate);
  EXPECT_GE(got.intermediate, got.minimum);
  // The standalone function must agree with the equivalent field to within a few units in the last
  // place.
  EXPECT_DOUBLE_EQ(equivalentStress(c.stress), got.equivalent);
}

const double kSqrt3 = std::sqrt(3.0);

// Each case's name becomes its gtest name through the lambda, so names must be unique identifiers.
// For Biaxial the principal differences 40, -15 and -25 give squares of 1600, 225 and 625, and
// Tresca is 30 - (-10) = 40.
INSTANTIATE_TEST_SUITE_P(
    Cases, StressInvariantsTest,
    ::testing::Values(InvariantCase{"UniaxialTension", {100, 0, 0, 0, 0, 0}, 100, 100, 100, 0, 0},
                      InvariantCase{"UniaxialCompressionInZ", {0, 0, 0, 0, 0, -50}, 50, 50, 0, 0, -50},
                      InvariantCase{"PureShearXY", {0, 10, 0, 0, 0, 0}, 10 * kSqrt3, 20, 10, 0, -10},
                      InvariantCase{"PureShearYZ", {0, 0, 0, 0, 4, 0}, 4 * kSqrt3, 8, 4, 0, -4},
                      InvariantCase{"Hydrostatic", {7, 0, 0, 7, 0, 7}, 0, 0, 7, 7, 7},
                      InvariantCase{"Zero", {0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0},
                      InvariantCase{
                          "Biaxial", {30, 0, 0, -10, 0, 5}, std::sqrt(0.5 * (1600 + 225 + 625)), 40, 30, 5, -10},
                      // Principal values of [[2,1,0],[1,2,0],[0,0,5]]: 1, 3, 5.
                      InvariantCase{"Rotated", {2, 1, 0, 2, 0, 5}, std::sqrt(0.5 * (4 + 4 + 16)), 4, 5, 3, 1}),
    [](const ::testing::TestParamInfo<InvariantCase>& param) { return std::string(param.param.name); });

TEST(EquivalentStrain, IsTwoThirdsOfTheEquivalentOfTheSameNumbers) {
  const RowPackedSymmetricTensor e{0.001, 0.0004, -0.0002, -0.0005, 0.0003, 0.0002};
  // The same six numbers are read as strain and as stress, and the strain measure must be exactly
  // two thirds of the stress measure.
  EXPECT_NEAR(equivalentStrain(e), equivalentStress(e) * 2.0 / 3.0, 1e-18);
  // Uniaxial strain with lateral contraction of one half (isochoric): equivalent strain = eps.
  const RowPackedSymmetricTensor isochoric{0.01, 0, 0, -0.005, 0, -0.005};
  // The normal differences 0.015, 0 and 0.015 give sqrt(0.5 * 2 * 0.000225) = 0.015, and two
  // thirds of that is 0.01.
  EXPECT_NEAR(equivalentStrain(isochoric), 0.01, 1e-15);
}

TEST(VectorMagnitude, UsesTheSpatialDimensionOfTheRun) {
  const double v[3] = {3, 4, 12};
  // runState() is global. Dimension 2 uses only the first two components, sqrt(9 + 16) = 5, while
  // 3 gives sqrt(9 + 16 + 144) = 13.
  runState().dimension = 2;
  EXPECT_DOUBLE_EQ(vectorMagnitude(v), 5.0);
  runState().dimension = 3;
  EXPECT_DOUBLE_EQ(vectorMagnitude(v), 13.0);
  // An explicit count of 1 overrides the run dimension.
  EXPECT_DOUBLE_EQ(vectorMagnitude(v, 1), 3.0);
  // EXPECT failures do not end the test, so this reset always runs and later tests never see the
  // dimension set here.
  resetRunState();
}

}  // namespace
}  // namespace vorbix
