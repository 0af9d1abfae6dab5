// The points of the flow integral over a contact node's faces and the projection of a point onto a
// partner face: weights against the closed-form integrals of the shape values, projections
// against points made from known weights.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "constraints/contact/common/contact_quadrature.h"

namespace vorbix::test {
namespace {

double sum(const std::vector<ContactQuadraturePoint>& points) {
  double s = 0.0;
  for (const ContactQuadraturePoint& q : points) s += q.weight;
  return s;
}

// Over a parallelogram, a triangle and a segment each corner's shape value integrates to the
// measure over the corner count, for every number of cells; the corners' integrals add up to the
// measure, and the first moment of the weights (the integral of N x) is the closed form too.
TEST(ContactQuadrature, WeightsIntegrateEachCornersShapeValue) {
  // A parallelogram in space, tensor order: area |e1 x e2|.
  const double e1[3] = {0.7, 0.2, 0.1}, e2[3] = {-0.1, 0.5, 0.3}, o[3] = {1.0, 2.0, -0.5};
  double quad[4][3], tri[3][3];
  for (int32_t i = 0; i < 3; ++i) {
    quad[0][i] = o[i];
    quad[1][i] = o[i] + e1[i];
    quad[2][i] = o[i] + e2[i];
    quad[3][i] = o[i] + e1[i] + e2[i];
    tri[0][i] = o[i];
    tri[1][i] = o[i] + e1[i];
    tri[2][i] = o[i] + e2[i];
  }
  const double c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const double area = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  const double seg[2][3] = {{0.5, 1.0, 0.0}, {2.0, 3.0, 0.0}};
  const double length = std::hypot(1.5, 2.0);
  for (const int32_t cells : {1, 2, 3, 5}) {
    SCOPED_TRACE(cells);
    for (int32_t corner = 0; corner < 4; ++corner) {
      std::vector<ContactQuadraturePoint> points;
      ASSERT_TRUE(appendContactQuadrature(3, 4, quad, corner, cells, false, points));
      EXPECT_EQ(points.size(), static_cast<std::size_t>(4 * cells * cells));
      EXPECT_NEAR(sum(points), area / 4.0, 1e-14);
      // The integral of N_c x over a parallelogram: area (x_c / 9 + the others' by their
      // tensor neighbours: 1/18 each along an edge, 1/36 across).
      for (int32_t i = 0; i < 3; ++i) {
        double moment = 0.0;
        for (const ContactQuadraturePoint& q : points) moment += q.weight * q.x[i];
        double expected = 0.0;
        for (int32_t j = 0; j < 4; ++j) {
          const int32_t apart = ((j ^ corner) & 1) + ((j ^ corner) >> 1);
          expected += area * (apart == 0 ? 1.0 / 9.0 : apart == 1 ? 1.0 / 18.0 : 1.0 / 36.0) * quad[j][i];
        }
        EXPECT_NEAR(moment, expected, 1e-13) << "corner " << corner << " coordinate " << i;
      }
    }
    for (int32_t corner = 0; corner < 3; ++corner) {
      std::vector<ContactQuadraturePoint> points;
      ASSERT_TRUE(appendContactQuadrature(3, 3, tri, corner, cells, false, points));
      EXPECT_EQ(points.size(), static_cast<std::size_t>(3 * cells * cells));
      EXPECT_NEAR(sum(points), area / 2.0 / 3.0, 1e-14);
    }
    for (int32_t corner = 0; corner < 2; ++corner) {
      std::vector<ContactQuadraturePoint> points;
      ASSERT_TRUE(appendContactQuadrature(2, 2, seg, corner, cells, false, points));
      EXPECT_NEAR(sum(points), length / 2.0, 1e-14);
      // An axisymmetric segment: the integral of N_c r, length (2 r_c + r_other) / 6.
      points.clear();
      ASSERT_TRUE(appendContactQuadrature(2, 2, seg, corner, cells, true, points));
      EXPECT_NEAR(sum(points), length * (2.0 * seg[corner][0] + seg[1 - corner][0]) / 6.0, 1e-14);
    }
  }
  std::vector<ContactQuadraturePoint> points;
  EXPECT_FALSE(appendContactQuadrature(3, 4, quad, 4, 1, false, points));
  EXPECT_FALSE(appendContactQuadrature(3, 5, quad, 0, 1, false, points));
  EXPECT_TRUE(points.empty());
}

// A point made from known weights on a warped four-corner face, a triangle and a segment, moved
// off the surface along the normal, projects back onto those weights and that distance; a point
// beyond the face's edge is not on it.
TEST(ContactQuadrature, ProjectionFindsTheWeightsAndTheDistance) {
  const double quad[4][3] = {{0.0, 0.0, 0.0}, {1.0, 0.1, 0.05}, {0.2, 0.9, -0.05}, {1.1, 1.2, 0.1}};
  const double u = 0.3, v = 0.65;
  const double w0[4] = {(1 - u) * (1 - v), u * (1 - v), (1 - u) * v, u * v};
  double p[3] = {}, du[3] = {}, dv[3] = {};
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 4; ++j) p[i] += w0[j] * quad[j][i];
    du[i] = (1 - v) * (quad[1][i] - quad[0][i]) + v * (quad[3][i] - quad[2][i]);
    dv[i] = (1 - u) * (quad[2][i] - quad[0][i]) + u * (quad[3][i] - quad[1][i]);
  }
  double n[3] = {du[1] * dv[2] - du[2] * dv[1], du[2] * dv[0] - du[0] * dv[2], du[0] * dv[1] - du[1] * dv[0]};
  const double ln = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (double& c : n) c /= ln;
  const double off = -0.04;
  const double X[3] = {p[0] + off * n[0], p[1] + off * n[1], p[2] + off * n[2]};
  double w[4] = {}, distance = 0.0;
  ASSERT_TRUE(projectOnContactFace(3, 4, quad, n, X, 1e-6, w, &distance));
  for (int32_t j = 0; j < 4; ++j) EXPECT_NEAR(w[j], w0[j], 1e-12) << j;
  EXPECT_NEAR(distance, off, 1e-12);
  const double outside[3] = {1.6, 0.5, 0.0};
  EXPECT_FALSE(projectOnContactFace(3, 4, quad, n, outside, 1e-6, w, &distance));

  const double tri[3][3] = {{0.0, 0.0, 1.0}, {2.0, 0.0, 1.0}, {0.0, 1.0, 1.0}};
  const double up[3] = {0.0, 0.0, 1.0};
  const double T[3] = {0.5, 0.25, 1.3};  // weights (0.5, 0.25, 0.25), 0.3 above
  ASSERT_TRUE(projectOnContactFace(3, 3, tri, up, T, 1e-6, w, &distance));
  EXPECT_NEAR(w[0], 0.5, 1e-14);
  EXPECT_NEAR(w[1], 0.25, 1e-14);
  EXPECT_NEAR(w[2], 0.25, 1e-14);
  EXPECT_NEAR(distance, 0.3, 1e-14);
  const double beyond[3] = {1.5, 0.5, 1.0};
  EXPECT_FALSE(projectOnContactFace(3, 3, tri, up, beyond, 1e-6, w, &distance));

  const double seg[2][3] = {{0.0, 0.0, 0.0}, {4.0, 0.0, 0.0}};
  const double side[3] = {0.0, -1.0, 0.0};
  const double S[3] = {1.0, 0.2, 0.0};
  ASSERT_TRUE(projectOnContactFace(2, 2, seg, side, S, 1e-6, w, &distance));
  EXPECT_NEAR(w[0], 0.75, 1e-14);
  EXPECT_NEAR(w[1], 0.25, 1e-14);
  EXPECT_NEAR(distance, -0.2, 1e-14);
  const double past[3] = {4.5, 0.0, 0.0};
  EXPECT_FALSE(projectOnContactFace(2, 2, seg, side, past, 1e-6, w, &distance));
}

}  // namespace
}  // namespace vorbix::test
