// Rotations of the rigid bodies, the Newmark update of a body, and the joint matrices of every
// joint kind against central differences of their residuals at configurations where the joint
// carries no force (there the terms the matrices leave out vanish).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "constraints/rigid_bodies/joint.h"
#include "constraints/rigid_bodies/quaternion.h"
#include "constraints/rigid_bodies/rigid_body.h"
#include "constraints/rigid_bodies/rigid_body_motion.h"
#include "constraints/rigid_bodies/rigid_body_records.h"

namespace vorbix {
namespace {

constexpr double kPi = 3.141592653589793;

TEST(Quaternion, RotationVectorTurnsAndHelpersKeepTheirEdgeCases) {
  const double theta[3] = {0, 0, kPi / 2};
  const Quaternion q = quaternionFromRotationVector(theta);
  double v[3] = {1, 0, 0};
  rotateByQuaternion(q, v);
  EXPECT_NEAR(v[0], 0.0, 1e-15);
  EXPECT_NEAR(v[1], 1.0, 1e-15);
  EXPECT_NEAR(v[2], 0.0, 1e-15);

  const double zero[3] = {0, 0, 0};
  const Quaternion identity = quaternionFromRotationVector(zero);
  EXPECT_EQ(identity.w, 1.0);

  Quaternion empty{0, 0, 0, 0};
  EXPECT_EQ(normalizeQuaternion(empty), 1.0);
  EXPECT_EQ(empty.w, 1.0);
  EXPECT_EQ(empty.x, 0.0);

  double kept[3] = {1, 2, 3};
  rotateByQuaternion(Quaternion{std::numeric_limits<double>::quiet_NaN(), 0, 0, 1}, kept);
  EXPECT_EQ(kept[1], 2.0);

  // The matrix turns as the quaternion does.
  const double axis[3] = {0.3, -0.5, 0.8};
  const Quaternion r = quaternionFromRotationVector(axis);
  const Matrix3 R = quaternionToMatrix(r);
  double w[3] = {0.2, 0.7, -1.1};
  const Vector3 expected = multiply(R, Vector3{w[0], w[1], w[2]});
  rotateByQuaternion(r, w);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(w[k], expected[static_cast<std::size_t>(k)], 1e-14);

  double length[3] = {0, 0, 0};
  EXPECT_EQ(normalizeVector3(length), 0.0);
}

TEST(RigidBodyNewmark, BodyAtRestMovedByDGetsTheNewmarkAccelerationAndInertia) {
  rigidBodyIntegration() = RigidBodyIntegration{0.1, 1.0, 0.5, 1.0};
  RigidBody body;
  body.mass = 2.0;
  body.inertia = {1, 0, 1, 0, 0, 1};
  body.startOrientation = body.orientation = Quaternion{};
  body.centre = {0.003, 0.0, -0.001};
  double out[6];
  updateRigidBodyNewmark(body, out);
  const double dt = 0.1;
  EXPECT_NEAR(body.acceleration[0], 0.003 / (0.5 * dt * dt), 1e-12);
  EXPECT_NEAR(body.velocity[0], dt * body.acceleration[0], 1e-12);
  EXPECT_NEAR(out[2], -2.0 * (-0.001 / (0.5 * dt * dt)), 1e-12);
  double M[36];
  rigidBodyInertiaMatrix(body, M);
  EXPECT_NEAR(M[0], 2.0 / (0.5 * dt * dt), 1e-9);
  EXPECT_NEAR(M[7], 2.0 / (0.5 * dt * dt), 1e-9);
  EXPECT_EQ(M[3], 0.0);
  EXPECT_NEAR(M[21], 1.0 / (0.5 * dt * dt), 1e-9);  // gamma / (beta dt^2) J at rest
  rigidBodyIntegration() = RigidBodyIntegration{};
}

// Two bodies turned alike with the two copies of the joint point together: no joint force.
struct JointCase {
  const char* name;
  int32_t kind;
  int32_t rotationMode;
};

class JointMatrix : public ::testing::TestWithParam<JointCase> {
 protected:
  void SetUp() override {
    rigidBodyIntegration() = RigidBodyIntegration{};
    std::vector<RigidBody>& bodies = rigidBodies();
    bodies.assign(2, RigidBody{});
    bodies[0].number = 0;
    bodies[1].number = 1;
    bodies[0].referenceCentre = {0, 0, 0};
    bodies[1].referenceCentre = {1, 0.5, 0.2};
    joint_ = makeJoint(GetParam().kind);
    joint_->kind = GetParam().kind;
    joint_->bodyA = 0;
    joint_->bodyB = 1;
    joint_->point[0] = {0.5, 0.3, -0.1};
    joint_->ez = {0.6, 0.0, 0.8};
    joint_->ex = {0.8, 0.0, -0.6};
    joint_->ey = {0.0, 1.0, 0.0};
    joint_->eps = 1000.0;
    joint_->ups = 700.0;
    joint_->rotationMode = GetParam().rotationMode;
    ASSERT_TRUE(joint_->initialize());
    const double theta[3] = {0.3, -0.4, 0.2};
    const Quaternion q = quaternionFromRotationVector(theta);
    const Vector3 rA{0.3, -0.2, 0.1};
    const Vector3 offset = multiply(quaternionToMatrix(q), Vector3{1, 0.5, 0.2});
    place(0, rA, q);
    place(1, {rA[0] + offset[0], rA[1] + offset[1], rA[2] + offset[2]}, q);
  }
  void TearDown() override {
    rigidBodies().clear();
    rigidBodyIntegration() = RigidBodyIntegration{};
  }
  static void place(int32_t b, const Vector3& centre, const Quaternion& q) {
    RigidBody& body = rigidBodies()[static_cast<std::size_t>(b)];
    body.centre = body.startCentre = centre;
    body.orientation = body.startOrientation = q;
  }
  std::vector<double> residual() {
    std::vector<double> r(12, 0.0);
    joint_->computeResidual(0, r.data());
    return r;
  }
  // Coordinate j of the 12 moved by h: a translation, or a turn h about an axis (spatial).
  static void move(int32_t j, double h) {
    RigidBody& body = rigidBodies()[static_cast<std::size_t>(j / 6)];
    const int32_t k = j % 6;
    if (k < 3) {
      body.centre[static_cast<std::size_t>(k)] += h;
    } else {
      double turn[3] = {0, 0, 0};
      turn[k - 3] = h;
      body.orientation = multiplyQuaternion(quaternionFromRotationVector(turn), body.orientation);
    }
  }
  std::unique_ptr<FEJoint> joint_;
};

TEST_P(JointMatrix, IsTheDerivativeOfTheResidualWhereTheJointCarriesNoForce) {
  for (const double r : residual()) EXPECT_NEAR(r, 0.0, 1e-10);
  std::vector<double> K(144, 0.0);
  joint_->computeStiffness(0, K.data());
  // Not smaller: the angle 2 acos(w) of a tiny turn loses digits.
  const double h = 1e-4;
  for (int32_t j = 0; j < 12; ++j) {
    const std::vector<RigidBody> saved = rigidBodies();
    move(j, h);
    const std::vector<double> plus = residual();
    rigidBodies() = saved;
    move(j, -h);
    const std::vector<double> minus = residual();
    rigidBodies() = saved;
    for (int32_t i = 0; i < 12; ++i) {
      const double difference = (plus[static_cast<std::size_t>(i)] - minus[static_cast<std::size_t>(i)]) / (2 * h);
      EXPECT_NEAR(K[static_cast<std::size_t>(i * 12 + j)], difference, 1e-5 * 1000.0)
          << "row " << i << " column " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, JointMatrix,
                         ::testing::Values(JointCase{"spherical", kJointSpherical, 0},
                                           JointCase{"sphericalLocked", kJointSpherical, 1},
                                           JointCase{"revolute", kJointRevolute, 0},
                                           JointCase{"cylindrical", kJointCylindrical, 0},
                                           JointCase{"prismatic", kJointPrismatic, 0}),
                         [](const ::testing::TestParamInfo<JointCase>& param) { return std::string(param.param.name); });

// The joint residual of a prescribed axial force, and the augmentation limit.
TEST(JointResidual, AxialForceAndTenAugmentationsPerStep) {
  rigidBodies().assign(2, RigidBody{});
  rigidBodies()[1].number = 1;
  rigidBodies()[1].referenceCentre = rigidBodies()[1].centre = rigidBodies()[1].startCentre = {2, 0, 0};
  std::unique_ptr<FEJoint> joint = makeJoint(kJointPrismatic);
  joint->bodyA = 0;
  joint->bodyB = 1;
  joint->point[0] = {1, 0, 0};
  joint->eps = joint->ups = 100.0;
  joint->translationMode = 2;
  joint->translationValue = 3.0;
  ASSERT_TRUE(joint->initialize());
  std::vector<double> out(12, 0.0);
  joint->computeResidual(0, out.data());
  // e = (0, 0, 1): out = (-f e, -zA x f e, f e, zB x f e), zA = (1, 0, 0), zB = (-1, 0, 0).
  EXPECT_NEAR(out[2], -3.0, 1e-12);
  EXPECT_NEAR(out[4], 3.0, 1e-12);   // -(zA x f e) = -(0, -3, 0)
  EXPECT_NEAR(out[8], 3.0, 1e-12);
  EXPECT_NEAR(out[10], 3.0, 1e-12);  // zB x f e = (0, 3, 0)

  // A gap across the axis is augmented in each call until ten augmentations are made.
  rigidBodies()[1].centre[0] += 0.01;
  int32_t augmented = 0;
  for (int32_t k = 0; k < 12; ++k) {
    if (!joint->updateConstraint(0)) ++augmented;
  }
  EXPECT_EQ(augmented, 10);
  EXPECT_NEAR(joint->lamF[0], 10 * 100.0 * 0.01, 1e-9);
  joint->applyLoadFactor(true, 1.0);
  EXPECT_EQ(joint->lamF[0], 0.0) << "a repeated step starts from the committed multipliers";
  rigidBodies().clear();
}

}  // namespace
}  // namespace vorbix
