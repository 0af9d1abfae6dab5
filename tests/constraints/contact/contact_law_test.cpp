// The pieces of the contact law that stand alone: the stiffness blend, the friction states, the
// clamping of the partition weights, the penalty option, a set's tolerance values and the bucket
// capacity of the face tree.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "constraints/contact/common/contact.h"
#include "constraints/contact/common/contact_surfaces.h"
#include "constraints/contact/law/contact_law.h"
#include "model/model_classes.h"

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
  const double fmax = mu * fn;           // 0.6
  const double ag = fmax / (0.01 * k);   // 1.2
  const FrictionResult stick = frictionState(mu, fn, k, 0.9 * ag);
  EXPECT_EQ(stick.state, 4);
  EXPECT_NEAR(stick.force, 0.9 * fmax, 1e-12);
  EXPECT_NEAR(stick.slope, 0.01 * k, 1e-12);
  EXPECT_NEAR(stick.secant, 0.01 * k, 1e-12);
  const FrictionResult slide = frictionState(mu, fn, k, 1.1 * ag);
  EXPECT_EQ(slide.state, 3);
  EXPECT_NEAR(slide.force, fmax, 1e-12);
  EXPECT_EQ(slide.slope, 0.0);
  EXPECT_NEAR(slide.secant, fmax / (1.1 * ag), 1e-12);
  EXPECT_NEAR(slide.slideSlip, 1.1 * ag, 1e-12);
  // Half-way through the band: 0.9 + 0.2 u - 0.1 u^2 at u = 1/2, and half the stick slope.
  const FrictionResult limit = frictionState(mu, fn, k, ag);
  EXPECT_EQ(limit.state, 4);
  EXPECT_NEAR(limit.force, 0.975 * fmax, 1e-12);
  EXPECT_NEAR(limit.slope, 0.005 * k, 1e-12);
  // At the anchor itself the node sticks on the stick spring, in every direction.
  const FrictionResult anchor = frictionState(mu, fn, k, 0.0);
  EXPECT_EQ(anchor.state, 4);
  EXPECT_EQ(anchor.force, 0.0);
  EXPECT_NEAR(anchor.secant, 0.01 * k, 1e-12);
  // Without friction, frictionless; without a normal force, sticking with no force.
  EXPECT_EQ(frictionState(0.0, fn, k, ag).state, 2);
  EXPECT_EQ(frictionState(0.0, fn, k, ag).force, 0.0);
  EXPECT_EQ(frictionState(mu, 0.0, k, ag).state, 4);
  EXPECT_EQ(frictionState(mu, 0.0, k, ag).force, 0.0);
}

// Over a sweep of slips from the anchor to five times the slip limit, for several coefficients,
// normal forces and penalties: the force never exceeds mu Fn and never falls as the slip grows,
// it is continuous where the stick line meets the band (0.9 ag) and the band the sliding force
// (1.1 ag), and its slope and secant are the central difference of the force and the force over
// the slip. Its normal slope is the central difference of the force over the normal force at the
// same slip (0 on the stick line, mu sliding).
TEST(ContactLaw, FrictionForceStaysWithinTheLimitOverASweepOfSlips) {
  struct Case {
    double mu, fn, k;
  };
  const std::vector<Case> cases = {{0.3, 5.0, 1e7}, {0.3, 0.25, 40.0}, {0.8, 1.0, 1.0}, {0.05, 3.0, 2e4}};
  for (const Case& c : cases) {
    SCOPED_TRACE("mu " + std::to_string(c.mu) + " Fn " + std::to_string(c.fn) + " k " + std::to_string(c.k));
    const double fmax = c.mu * c.fn;
    const double ag = fmax / (0.01 * c.k);
    double previous = 0.0;
    for (int32_t i = 0; i <= 1000; ++i) {
      const double slip = 5.0 * ag * i / 1000.0;
      const FrictionResult r = frictionState(c.mu, c.fn, c.k, slip);
      EXPECT_LE(r.force, fmax * (1.0 + 1e-14)) << slip / ag;
      EXPECT_GE(r.force, previous - 1e-14 * fmax) << slip / ag;
      EXPECT_EQ(r.state, slip >= 1.1 * ag ? 3 : 4) << slip / ag;
      previous = r.force;
      if (slip > 0.0) {
        EXPECT_NEAR(r.secant, r.force / slip, 1e-12 * r.secant);
      }
      const double h = 1e-6 * ag;
      if (slip > h && std::fabs(slip - 0.9 * ag) > h && std::fabs(slip - 1.1 * ag) > h) {
        const double difference =
            (frictionState(c.mu, c.fn, c.k, slip + h).force - frictionState(c.mu, c.fn, c.k, slip - h).force) / (2 * h);
        EXPECT_NEAR(r.slope, difference, 1e-6 * 0.01 * c.k) << slip / ag;
      }
      // The band's edges move with the normal force: off them by more than the difference's step.
      const double hn = 1e-7 * c.fn;
      if (std::fabs(slip - 0.9 * ag) > 1e-6 * ag && std::fabs(slip - 1.1 * ag) > 1e-6 * ag) {
        const double difference =
            (frictionState(c.mu, c.fn + hn, c.k, slip).force - frictionState(c.mu, c.fn - hn, c.k, slip).force) / (2 * hn);
        EXPECT_NEAR(r.normalSlope, difference, 1e-6 * c.mu) << slip / ag;
        if (slip < 0.9 * ag) {
          EXPECT_EQ(r.normalSlope, 0.0) << slip / ag;
        }
        if (slip > 1.1 * ag) {
          EXPECT_EQ(r.normalSlope, c.mu) << slip / ag;
        }
      }
    }
    for (const double edge : {0.9, 1.1}) {
      const double below = frictionState(c.mu, c.fn, c.k, edge * ag * (1.0 - 1e-12)).force;
      const double above = frictionState(c.mu, c.fn, c.k, edge * ag * (1.0 + 1e-12)).force;
      EXPECT_NEAR(below, above, 1e-10 * fmax) << edge;
      EXPECT_NEAR(below, (edge < 1.0 ? 0.9 : 1.0) * fmax, 1e-10 * fmax) << edge;
    }
  }
}

// The normal spring: k |g| pressed in, nothing at a gap unless the node is held closed (then it
// pulls back, -k g), and the stiffness k unless the node opened again in the step or, in a
// dynamic stage, lies at a gap without being held closed.
TEST(ContactLaw, NormalSpringForceAndStiffness) {
  struct Case {
    double g;
    bool heldClosed, openedAgain, dynamic;
    double force, stiffness;
  };
  const double k = 250.0;
  for (const Case& c : {Case{-0.002, false, false, false, 0.5, k}, Case{0.0, false, false, false, 0.0, k},
                        Case{0.001, false, false, false, 0.0, k}, Case{0.001, true, false, false, -0.25, k},
                        Case{0.001, false, true, false, 0.0, 0.0}, Case{-0.004, false, true, false, 1.0, 0.0},
                        Case{-0.002, false, false, true, 0.5, k}, Case{0.0, false, false, true, 0.0, k},
                        Case{0.001, false, false, true, 0.0, 0.0}, Case{0.001, true, false, true, -0.25, k}}) {
    const NormalSpring s = normalSpring(k, c.g, c.heldClosed, c.openedAgain, c.dynamic);
    EXPECT_DOUBLE_EQ(s.force, c.force) << c.g << " " << c.heldClosed << " " << c.openedAgain << " " << c.dynamic;
    EXPECT_EQ(s.stiffness, c.stiffness) << c.g << " " << c.heldClosed << " " << c.openedAgain << " " << c.dynamic;
  }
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

// A set's tolerance factor (value 8) and open-gap switch (value 9): a magnitude below 1e-7 counts
// as not given and takes 1e-4 and 0.1; a factor beyond 2 in magnitude is held at 2, keeping its
// sign. A set of five values or fewer keeps both defaults.
TEST(ContactLaw, SetToleranceFactorAndOpenGapTakeTheirDefaultsAndLimits) {
  struct Case {
    double factor, openGap;      // as the set gives them
    double expected, expectedGap;
  };
  const Case cases[] = {
      {0.0, 0.0, 1e-4, 0.1},    {5e-8, -5e-8, 1e-4, 0.1}, {-5e-8, 2e-7, 1e-4, 2e-7}, {3e-7, -1.0, 3e-7, -1.0},
      {0.5, 0.3, 0.5, 0.3},     {-0.01, 1.0, -0.01, 1.0}, {2.0, 0.1, 2.0, 0.1},     {3.0, 0.1, 2.0, 0.1},
      {-7.5, 0.1, -2.0, 0.1},
  };
  for (const Case& c : cases) {
    cboundary_condition set;
    set.type_values = {4.0, 0.0, 0.3, 0.0, 0.0, 0.0, 0.0, 0.0, c.factor, c.openGap};
    const ContactSetParameters p = readContactSet(set, 3);
    EXPECT_TRUE(p.active);
    EXPECT_EQ(p.set, 3);
    EXPECT_EQ(p.friction, 0.3);
    EXPECT_EQ(p.toleranceFactor, c.expected) << c.factor;
    EXPECT_EQ(p.openGap, c.expectedGap) << c.openGap;
  }
  cboundary_condition fewValues;
  fewValues.type_values = {4.0, 0.0, 0.3, 0.0, 0.0};
  const ContactSetParameters p = readContactSet(fewValues, 0);
  EXPECT_EQ(p.toleranceFactor, 1e-4);
  EXPECT_EQ(p.openGap, 0.1);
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
