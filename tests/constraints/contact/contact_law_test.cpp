// The pieces of the contact law that stand alone: the stiffness blend, the friction states, the
// clamping of the partition weights, the penalty option and the bucket capacity of the face tree.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "constraints/contact/contact.h"
#include "constraints/contact/contact_law.h"

namespace vorbix::test {
namespace {

TEST(ContactLaw, BlendStiffnessFollowsItsTable) {
  struct Case {
    double a, b, expected;
  };
  const double x = 7.0;
  const std::vector<Case> cases = {
      {x, x, 1.25 * x},                                 // equal: 1.25 x
      {x, x * std::pow(10.0, 1.69), 1.0 * x},          // 10^1.69 apart: the smaller
      {x * 100.0, x, 1.25 * x},                         // 100 apart
      {x, x * 1000.0, 1.5 * x},                         // 1000 apart
      {x, x * 1e5, 2.5 * x},                            // 10^5 apart
      {x, x * 1e8, 2.5 * x},                            // held at the end value
      {-x, x, 1.25 * x},                                // magnitudes
      {0.0, x, 1.5 * x},                                // a below 1e-10: 1000 b, then 1000 apart
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(blendStiffness(c.a, c.b), c.expected, 1e-12 * c.expected) << c.a << " " << c.b;
  }
}

TEST(ContactLaw, FrictionStatesAroundTheSlipLimit) {
  const double mu = 0.3, fn = 2.0, k = 50.0;
  const double ag = mu * fn / (0.01 * k);
  const FrictionResult stick = frictionState(mu, fn, k, 0.9 * ag);
  EXPECT_EQ(stick.state, 4);
  EXPECT_NEAR(stick.force, 0.9 * mu * fn, 1e-12);
  EXPECT_EQ(stick.stiffnessFactor, 1.0);
  const FrictionResult slide = frictionState(mu, fn, k, 1.1 * ag);
  EXPECT_EQ(slide.state, 3);
  EXPECT_NEAR(slide.force, mu * fn, 1e-12);
  EXPECT_EQ(slide.stiffnessFactor, mu);
  // At the limit itself the blend gives a small bump above mu Fn.
  const FrictionResult limit = frictionState(mu, fn, k, ag);
  EXPECT_EQ(limit.state, 4);
  EXPECT_NEAR(limit.force, mu * fn * 1.0, 1e-12);
  EXPECT_EQ(frictionState(0.0, fn, k, ag).state, 2);
  EXPECT_EQ(frictionState(mu, 0.0, k, ag).state, 4);
  EXPECT_EQ(frictionState(mu, 0.0, k, ag).force, 0.0);
}

TEST(ContactLaw, PartitionWeightsAreClampedAndRescaled) {
  std::vector<double> inside = {0.5, 0.5};
  EXPECT_EQ(clampPartitionWeights(inside.data(), 2), 0);
  EXPECT_EQ(inside, (std::vector<double>{0.5, 0.5}));
  std::vector<double> over = {1.2, -0.1, -0.1};
  EXPECT_EQ(clampPartitionWeights(over.data(), 3), 3);
  EXPECT_EQ(over, (std::vector<double>{1.0, 0.0, 0.0}));
  std::vector<double> mixed = {0.6, 0.6, -0.2};
  EXPECT_EQ(clampPartitionWeights(mixed.data(), 3), 1);
  EXPECT_NEAR(mixed[0], 0.5, 1e-15);
  EXPECT_NEAR(mixed[1], 0.5, 1e-15);
  EXPECT_EQ(mixed[2], 0.0);
}

TEST(ContactLaw, PenaltyOptionReplacesOrScales) {
  EXPECT_EQ(applyPenaltyOption(123.0, -1e6), 1e6);
  EXPECT_EQ(applyPenaltyOption(123.0, 2.0), 246.0);
  EXPECT_EQ(applyPenaltyOption(123.0, 0.0), 123.0);
}

TEST(ContactLaw, FaceTreeBucketCapacity) {
  EXPECT_EQ(faceTreeCapacity(150, 3), 32);
  EXPECT_EQ(faceTreeCapacity(5000, 3), 50);
  EXPECT_EQ(faceTreeCapacity(10000, 3), 64);
  EXPECT_EQ(faceTreeCapacity(150, 2), 16);
  EXPECT_EQ(faceTreeCapacity(100000, 2), 32);
}

}  // namespace
}  // namespace vorbix::test
