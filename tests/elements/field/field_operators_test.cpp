// The point operators of the flow and magnetic kernels entry by entry, and the element rules of
// the least-squares face conditions.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "core/store/keyword_code.h"
#include "elements/field/face_conditions.h"
#include "elements/field/flow_kernel.h"
#include "elements/field/magnetic_kernel.h"

namespace vorbix::test {
namespace {

// Shared material for the flow tests: viscosity 0.5 puts 2 mu = 1.0 into the viscous entries, and
// gc = 2.0 is the factor that multiplies every inertial entry checked below.
FlowMaterialValues fluid() {
  FlowMaterialValues m;
  m.viscosity = 0.5;
  m.density = 4.0;
  m.gc = 2.0;  // rho' = 2
  return m;
}

// The velocity (3, -1) and a full 2 x 2 velocity gradient, chosen so that each product in the
// expected entries is distinct and nonzero.
FlowPointValues movingPoint() {
  FlowPointValues v;
  v.velocity[0] = 3.0;
  v.velocity[1] = -1.0;
  v.velocityGradient[0][0] = 0.25;
  v.velocityGradient[0][1] = 0.5;
  v.velocityGradient[1][0] = -0.75;
  v.velocityGradient[1][1] = -0.25;
  return v;
}

TEST(FlowOperator, PlaneStaticEntries) {
  FlowOperator op;
  const FlowPointValues v = movingPoint();
  // A static, plane call: the previous point values are empty and both time and axisymmetric flags
  // are off. The enum names the unknown columns in the order u, w, p, omega.
  flowOperator2d(op, false, fluid(), v, FlowPointValues{}, false, 0.1, false, 0.0);
  enum { u = 0, w = 1, p = 2, omega = 3 };
  EXPECT_EQ(op.rows, 4);
  EXPECT_EQ(op.columns, 4);
  const auto& Ax = op.A[0];
  const auto& Ay = op.A[1];
  const auto& A0 = op.A[3];
  EXPECT_EQ(Ax[0][u], 1.0);
  EXPECT_EQ(Ay[0][w], 1.0);
  EXPECT_EQ(Ax[1][u], 2.0 * 3.0);
  EXPECT_EQ(Ay[1][u], 2.0 * -1.0);
  EXPECT_EQ(Ax[1][p], 1.0);
  EXPECT_EQ(Ay[1][omega], 2.0 * 0.5);
  EXPECT_EQ(A0[1][u], 2.0 * 0.25);
  EXPECT_EQ(A0[1][w], 2.0 * 0.5);
  // Convection of the x momentum: 3 * 0.25 + (-1) * 0.5 = 0.25, so F[1] is 2 * 0.25 = 0.5.
  EXPECT_DOUBLE_EQ(op.F[1], 2.0 * (3.0 * 0.25 + -1.0 * 0.5));
  EXPECT_EQ(Ax[2][omega], -2.0 * 0.5);
  EXPECT_EQ(A0[2][u], 2.0 * -0.75);
  EXPECT_EQ(A0[3][omega], 1.0);
  // Row 3 relates the vorticity to the velocity: +1 on omega in A0 and -0.5 and +0.5 on the cross
  // derivatives of w and u.
  EXPECT_EQ(Ax[3][w], -0.5);
  EXPECT_EQ(Ay[3][u], 0.5);
  EXPECT_EQ(A0[0][u], 0.0) << "no axisymmetric term";
}

TEST(FlowOperator, DynamicAndAxisymmetricTerms) {
  FlowOperator op;
  const double dt = 0.1, r = 2.0;
  FlowPointValues previous = movingPoint();
  previous.pressureGradient[0] = 7.0;
  previous.vorticityGradient[0][1] = 3.0;
  // The same point with the time term (dt = 0.1) and the axisymmetric term (r = 2) on. The
  // previous state adds a pressure gradient of 7 and a vorticity gradient of 3.
  flowOperator2d(op, false, fluid(), movingPoint(), previous, true, dt, true, r);
  EXPECT_DOUBLE_EQ(op.A[0][0][0], 1.0 / dt);
  // The axisymmetric entries divide by r: 1 / 0.1 / 2 = 5 here, and -2 * 0.5 / 2 = -0.5 in the
  // next line.
  EXPECT_DOUBLE_EQ(op.A[3][0][0], 1.0 / dt / r);
  EXPECT_DOUBLE_EQ(op.A[3][2][3], -2.0 * 0.5 / r);
  // The time term adds rho' / (dt / 2) = 2 / 0.05 = 40 to the convective 0.5, giving 40.5.
  EXPECT_DOUBLE_EQ(op.A[3][1][0], 2.0 * 0.25 + 2.0 / (dt / 2.0));
  const double convection = 3.0 * 0.25 + -1.0 * 0.5;
  // Worked: 0.5 + 2 * 3 / 0.05 - 0.5 - 7 - 1 * 3 = 110. The current and previous convection
  // cancel. The previous pressure gradient and 2 mu times the previous vorticity gradient are
  // subtracted.
  EXPECT_DOUBLE_EQ(op.F[1], 2.0 * convection + 2.0 * 3.0 / (dt / 2.0) - 2.0 * convection - 7.0 - 2.0 * 0.5 * 3.0);
}

TEST(FlowOperator, SpatialCurlAndDivergenceOfVorticity) {
  FlowOperator op;
  // In 3-D the operator has 8 rows (continuity, three momentum rows, three vorticity rows, the
  // divergence of vorticity) over 7 columns (three velocities, pressure, three vorticities).
  flowOperator3d(op, false, fluid(), FlowPointValues{}, FlowPointValues{}, false, 1.0);
  EXPECT_EQ(op.rows, 8);
  EXPECT_EQ(op.columns, 7);
  constexpr int wx = 4, wy = 5, wz = 6;
  EXPECT_EQ(op.A[1][1][wz], 1.0);   // 2 mu, mu = 0.5
  EXPECT_EQ(op.A[2][1][wy], -1.0);
  EXPECT_EQ(op.A[0][2][wz], -1.0);
  EXPECT_EQ(op.A[2][2][wx], 1.0);
  EXPECT_EQ(op.A[0][3][wy], 1.0);
  EXPECT_EQ(op.A[1][3][wx], -1.0);
  // For each direction k, the loop checks continuity, the pressure gradient in momentum row 1 + k,
  // the identity on vorticity row 4 + k, and row 7, which sums the derivatives of the vorticity.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(op.A[k][0][k], 1.0);
    EXPECT_EQ(op.A[k][1 + k][3], 1.0) << "pressure gradient";
    EXPECT_EQ(op.A[3][4 + k][wx + k], 1.0);
    EXPECT_EQ(op.A[k][7][wx + k], 1.0);
  }
  EXPECT_EQ(op.A[1][4][2], -0.5);
  EXPECT_EQ(op.A[2][4][1], 0.5);
}

TEST(MagneticOperator, PlaneFormsPlaceConductivityAndSources) {
  const double J[3] = {1.0, 2.0, 3.0}, K[3] = {4.0, 5.0, 6.0};
  MagneticOperator op;
  // The first two arguments are 1.0 and 7.0 is the scalar that appears negated on the A0 diagonal.
  // Both flags are off and the last argument is 1.0.
  magneticOperator2d(op, 1.0, 1.0, 7.0, J, K, false, false, 1.0);
  EXPECT_EQ(op.A[3][0][0], -7.0);
  EXPECT_EQ(op.F[0], 3.0);
  EXPECT_EQ(op.F[1], -4.0);
  EXPECT_EQ(op.F[2], -5.0);
  EXPECT_EQ(op.A[0][0][2], 1.0);
  EXPECT_EQ(op.A[1][0][1], -1.0);
  EXPECT_EQ(op.A[0][3][1], 1.0);
  EXPECT_EQ(op.A[1][3][2], 1.0);
  // With both flags on, the -7 moves from the first to the second and third rows. The sources
  // switch to -K[2], J[0] and J[1], and the last argument 0.5 yields the 1/r entries of 2.
  magneticOperator2d(op, 1.0, 1.0, 7.0, J, K, true, true, 0.5);
  EXPECT_EQ(op.A[3][0][0], 0.0);
  EXPECT_EQ(op.A[3][1][1], -7.0);
  EXPECT_EQ(op.A[3][2][2], -7.0);
  EXPECT_EQ(op.F[0], -6.0);
  EXPECT_EQ(op.F[1], 1.0);
  EXPECT_EQ(op.F[2], 2.0);
  EXPECT_EQ(op.A[3][3][1], 2.0) << "1/r";
  EXPECT_EQ(op.A[3][2][0], -2.0) << "-1/r";
}

TEST(MagneticOperator, SpatialCurlRows) {
  const double J[3] = {1.0, 2.0, 3.0}, K[3] = {4.0, 5.0, 6.0};
  MagneticOperator op;
  // In 3-D the scalar 0.5 appears as -0.5 on the A0 diagonal of rows 2..4 for the E columns. J
  // feeds F[2..4] and -K feeds F[5..7].
  magneticOperator3d(op, 1.0, 1.0, 0.5, J, K);
  enum { Ex, Ey, Ez, Hx, Hy, Hz };
  EXPECT_EQ(op.A[1][2][Hz], 1.0);
  EXPECT_EQ(op.A[2][2][Hy], -1.0);
  EXPECT_EQ(op.A[0][4][Hy], 1.0);
  EXPECT_EQ(op.A[1][4][Hx], -1.0);
  EXPECT_EQ(op.A[1][5][Ez], 1.0);
  EXPECT_EQ(op.A[2][5][Ey], -1.0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(op.A[3][2 + k][Ex + k], -0.5);
    EXPECT_EQ(op.F[2 + k], J[k]);
    EXPECT_EQ(op.F[5 + k], -K[k]);
    EXPECT_EQ(op.A[k][0][Ex + k], 1.0);
    EXPECT_EQ(op.A[k][1][Hx + k], 1.0);
  }
}

// Rules of the face conditions: the linear triangle takes the loaded side's midpoint, the
// others cover the element, their weights summing to its area or volume.
TEST(FaceConditionRule, PointsAndWeights) {
  FaceConditionRule rule;
  // Nodes (0,0), (2,0), (0,1). Side 1 runs from (2,0) to (0,1), so its midpoint is (1, 0.5), and
  // the single weight 1.0 equals the triangle's area 0.5 * 2 * 1.
  const double triangle[] = {0, 0, 2, 0, 0, 1};
  ASSERT_TRUE(faceQuadratureRule(1, kDbTri3, 2, triangle, 1, false, rule));
  ASSERT_EQ(rule.pointCount, 1);
  EXPECT_DOUBLE_EQ(rule.x[0], 1.0);
  EXPECT_DOUBLE_EQ(rule.x[1], 0.5);
  EXPECT_DOUBLE_EQ(rule.weight[0], 1.0);
  EXPECT_DOUBLE_EQ(rule.derivative(0, 0)[1], 0.5);

  // The six nodes span the triangle (0,0), (2,0), (0,2) of area 2, the sum the six weights must
  // reach.
  const double quadratic[] = {0, 0, 1, 0, 2, 0, 0, 1, 1, 1, 0, 2};
  ASSERT_TRUE(faceQuadratureRule(1, kDbTri6, 2, quadratic, 0, false, rule));
  EXPECT_EQ(rule.pointCount, 6);
  EXPECT_NEAR(std::accumulate(rule.weight.begin(), rule.weight.end(), 0.0), 2.0, 1e-12);

  // The corners span a 2 x 3 rectangle, so the weights sum to 6 and the four shape values at each
  // point sum to 1.
  const double quad[] = {0, 0, 2, 0, 0, 3, 2, 3};
  ASSERT_TRUE(faceQuadratureRule(1, kDbQuad4, 2, quad, 0, false, rule));
  EXPECT_EQ(rule.pointCount, 4);
  EXPECT_NEAR(std::accumulate(rule.weight.begin(), rule.weight.end(), 0.0), 6.0, 1e-12);
  for (int p = 0; p < rule.pointCount; ++p) {
    EXPECT_NEAR(std::accumulate(rule.shape(p), rule.shape(p) + 4, 0.0), 1.0, 1e-12);
  }
  // Axisymmetric: each weight carries 2 pi r, and the rectangle's centroid sits at r = 1, so the
  // sum is 2 pi * 1 * 6.
  ASSERT_TRUE(faceQuadratureRule(1, kDbQuad4, 2, quad, 0, true, rule));
  double ring = 0.0;
  for (double w : rule.weight) ring += w;
  EXPECT_NEAR(ring, 2.0 * 3.141592653589793 * 1.0 * 6.0, 1e-9) << "2 pi times the centroid radius times the area";

  // Unit tetrahedron. The single point of face 3 is that face's centroid, but its weight is the
  // tetrahedron's volume 1/6, not the face area.
  const double tetra[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  ASSERT_TRUE(faceQuadratureRule(1, kDbTetra4, 3, tetra, 3, false, rule));
  ASSERT_EQ(rule.pointCount, 1);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(rule.x[k], 1.0 / 3.0, 1e-12) << "centroid of face 3 (nodes 1, 2, 3)";
  EXPECT_NEAR(rule.weight[0], 1.0 / 6.0, 1e-12);
}

}  // namespace
}  // namespace vorbix::test
