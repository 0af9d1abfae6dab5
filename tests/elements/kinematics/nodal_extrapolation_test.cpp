// The extrapolation of point values to the nodes of the elements with nodes beyond their corners,
// over every such type and each of its rules on distorted (straight-sided) elements: each row sums
// to one, a field linear in space comes back exact at every node, the full rules give back every
// field of the element's own interpolation, and the elements of corner nodes only take none.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "analysis_data/element_types.h"
#include "element_fixture.h"
#include "elements/kinematics/element_kinematics.h"
#include "elements/kinematics/nodal_extrapolation.h"

namespace vorbix::test {
namespace {

using Map = std::function<void(const double* xi, double* x)>;

// A convex quadrilateral (bilinear image of the square), in the plane z = 0.4 x - 0.2 y for shells.
void quadrilateral(const double* xi, double* x) {
  const double c[4][2] = {{0.0, 0.0}, {3.0, 0.4}, {0.3, 2.0}, {2.6, 2.9}};
  const double N[4] = {0.25 * (1 - xi[0]) * (1 - xi[1]), 0.25 * (1 + xi[0]) * (1 - xi[1]),
                       0.25 * (1 - xi[0]) * (1 + xi[1]), 0.25 * (1 + xi[0]) * (1 + xi[1])};
  x[0] = x[1] = 0.0;
  for (int32_t k = 0; k < 4; ++k) x[0] += N[k] * c[k][0], x[1] += N[k] * c[k][1];
  x[2] = 0.4 * x[0] - 0.2 * x[1];
}
// A tapered brick (trilinear image of the cube).
void frustum(const double* xi, double* x) {
  const double t = 0.5 * (xi[2] + 1.0);
  const double half = 1.0 - 0.5 * t;
  x[0] = half * xi[0] + 0.2 * t;
  x[1] = half * xi[1] - 0.1 * t + 0.15 * xi[0];
  x[2] = 1.5 * t + 0.1 * xi[0] * xi[1] * xi[2];
}
void triangle(const double* xi, double* x) {
  x[0] = 1.0 + 2.0 * xi[0] + 0.5 * xi[1];
  x[1] = -0.5 + 0.3 * xi[0] + 1.7 * xi[1];
  x[2] = 0.4 * x[0] - 0.2 * x[1];
}
void tetrahedron(const double* xi, double* x) {
  x[0] = 0.2 + 1.5 * xi[0] + 0.3 * xi[1] + 0.1 * xi[2];
  x[1] = 0.1 * xi[0] + 2.0 * xi[1] - 0.2 * xi[2];
  x[2] = -0.3 + 0.2 * xi[0] + 0.1 * xi[1] + 1.2 * xi[2];
}

struct Case {
  ElementTypeCode type;
  KeywordCode keyword;
  int32_t d;
  Map map;
  bool ownInterpolation;  // the rule determines every field of the element's shape functions
};

class ExtrapolationTest : public ElementTest {
 protected:
  // The element of the case, its kinematics evaluated.
  void evaluate(const Case& c) {
    const int32_t n = elementTypeInfo(c.type)->nodeCount;
    const bool shell = c.type >= kElementShell3;
    const int32_t d = shell ? 3 : c.d;
    X_.assign(static_cast<std::size_t>(n * d), 0.0);
    nodes_.resize(static_cast<std::size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
      double xi[3] = {}, p[3] = {};
      elementNodeNaturalCoordinates(c.type, k, xi);
      c.map(xi, p);
      for (int32_t i = 0; i < d; ++i) X_[static_cast<std::size_t>(k * d + i)] = p[i];
      nodes_[static_cast<std::size_t>(k)] = k + 1;
    }
    ElementKinematicsInput in;
    in.element = 3;
    in.type = c.type;
    in.meshNodeCount = in.solverNodeCount = n;
    in.nodes = nodes_.data();
    in.referenceCoordinates = in.currentCoordinates = X_.data();
    in.integrationKeyword = c.keyword;
    in.dimension = d;
    directors_.assign(static_cast<std::size_t>(3 * n), 0.0);
    if (shell) {
      // The plane's unit normal at every node.
      for (int32_t k = 0; k < n; ++k) {
        directors_[static_cast<std::size_t>(3 * k)] = -0.4 / std::sqrt(1.2);
        directors_[static_cast<std::size_t>(3 * k + 1)] = 0.2 / std::sqrt(1.2);
        directors_[static_cast<std::size_t>(3 * k + 2)] = 1.0 / std::sqrt(1.2);
      }
      in.shellFlag = true;
      in.shell.thickness = 0.2;
      in.shell.referenceDirectors = in.shell.currentDirectors = in.shell.committedDirectors = directors_.data();
    }
    elementKinematics(in, kin_);
  }
  std::vector<double> X_, directors_;
  std::vector<int32_t> nodes_;
  PointKinematics kin_;
};

TEST_F(ExtrapolationTest, EveryRuleOfTheQuadraticTypesGivesBackALinearFieldAtEveryNode) {
  const Case cases[] = {
      {kElementTri6, kKwDefault, 2, triangle, false},
      {kElementQuad9, kKwDefault, 2, quadrilateral, true},
      {kElementQuad9, kKwIntreduced, 2, quadrilateral, false},
      {kElementQuad9, kKwIntlobatto, 2, quadrilateral, true},
      {kElementQuad16, kKwDefault, 2, quadrilateral, true},
      {kElementQuad16, kKwIntreduced, 2, quadrilateral, false},
      {kElementTetra10, kKwDefault, 3, tetrahedron, false},
      {kElementTetra10, kKwIntgauss, 3, tetrahedron, false},
      {kElementTetra10, kKwIntlobatto, 3, tetrahedron, true},
      {kElementHexa27, kKwDefault, 3, frustum, true},
      {kElementHexa27, kKwIntreduced, 3, frustum, false},
      {kElementHexa64, kKwDefault, 3, frustum, true},
      {kElementHexa64, kKwIntreduced, 3, frustum, false},
      {kElementShell6, kKwDefault, 3, triangle, true},
      {kElementShell9, kKwDefault, 3, quadrilateral, true},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(elementTypeInfo(c.type)->name) + " keyword " + std::to_string(c.keyword);
    SCOPED_TRACE(label);
    evaluate(c);
    ASSERT_FALSE(kin_.distorted);
    const int32_t n = elementTypeInfo(c.type)->nodeCount;
    const int32_t P = kin_.pointCount;
    const int32_t d = kin_.dimension;
    std::vector<double> E(static_cast<std::size_t>(n * P), -7.0);
    ASSERT_TRUE(nodalExtrapolation(c.type, kin_, X_.data(), n, E.data()));
    // A linear field at the points, where the nodes put them.
    const auto field = [](const double* x) { return 3.0 - 1.25 * x[0] + 0.75 * x[1] + 0.5 * x[2]; };
    std::vector<double> atPoints(static_cast<std::size_t>(P));
    for (int32_t p = 0; p < P; ++p) {
      double x[3] = {};
      for (int32_t k = 0; k < n; ++k) {
        for (int32_t i = 0; i < d; ++i) x[i] += kin_.shape(p)[k] * X_[static_cast<std::size_t>(k * d + i)];
      }
      atPoints[static_cast<std::size_t>(p)] = field(x);
    }
    for (int32_t node = 0; node < n; ++node) {
      double rowSum = 0.0, value = 0.0;
      for (int32_t p = 0; p < P; ++p) {
        rowSum += E[static_cast<std::size_t>(node * P + p)];
        value += E[static_cast<std::size_t>(node * P + p)] * atPoints[static_cast<std::size_t>(p)];
      }
      double x[3] = {};
      for (int32_t i = 0; i < d; ++i) x[i] = X_[static_cast<std::size_t>(node * d + i)];
      EXPECT_TRUE(near(rowSum, 1.0, 1e-12)) << "node " << node;
      EXPECT_TRUE(near(value, field(x), 1e-11)) << "node " << node;
      if (!c.ownInterpolation) continue;
      // Shape function k at the points comes back as 1 at node k and 0 elsewhere.
      for (int32_t k = 0; k < n; ++k) {
        double e = 0.0;
        for (int32_t p = 0; p < P; ++p) e += E[static_cast<std::size_t>(node * P + p)] * kin_.shape(p)[k];
        EXPECT_TRUE(near(e, node == k ? 1.0 : 0.0, 1e-11)) << "node " << node << " function " << k;
      }
    }
  }
}

TEST_F(ExtrapolationTest, ElementsOfCornerNodesOnlyKeepTheLumpedProjection) {
  const Case cases[] = {{kElementTri3, kKwDefault, 2, triangle, false},
                        {kElementQuad4, kKwDefault, 2, quadrilateral, false},
                        {kElementTetra4, kKwDefault, 3, tetrahedron, false},
                        {kElementHexa8, kKwDefault, 3, frustum, false}};
  for (const Case& c : cases) {
    evaluate(c);
    const int32_t n = elementTypeInfo(c.type)->nodeCount;
    std::vector<double> E(static_cast<std::size_t>(n * kin_.pointCount), -7.0);
    EXPECT_FALSE(extrapolatesToNodes(c.type)) << elementTypeInfo(c.type)->name;
    EXPECT_FALSE(nodalExtrapolation(c.type, kin_, X_.data(), n, E.data())) << elementTypeInfo(c.type)->name;
    for (const double e : E) EXPECT_EQ(e, -7.0);
  }
}


// The fits in the coordinates (tri6 with three points, tetra10 with four and five) are the same
// wherever the element lies and whatever its size: moved by 2500 and by 1e5 on every axis, or
// shrunk to a thousandth, each element's extrapolation matrix is that of the element as it is
// to 1e-9 (in the plain coordinates the normal equations lose every digit out there; a small
// element far out is known only to the digits its coordinates keep, so size and place are
// varied apart).
TEST_F(ExtrapolationTest, TheFitInTheCoordinatesIsTheSameFarFromTheOriginAndAtAnySize) {
  const Case cases[] = {{kElementTri6, kKwDefault, 2, triangle, false},
                        {kElementTetra10, kKwDefault, 3, tetrahedron, false},
                        {kElementTetra10, kKwIntgauss, 3, tetrahedron, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(elementTypeInfo(c.type)->name);
    const int32_t n = elementTypeInfo(c.type)->nodeCount;
    evaluate(c);
    const int32_t P = kin_.pointCount;
    std::vector<double> reference(static_cast<std::size_t>(n * P));
    ASSERT_TRUE(nodalExtrapolation(c.type, kin_, X_.data(), n, reference.data()));
    for (const auto& [shift, scale] : {std::pair{2500.0, 1.0}, std::pair{1e5, 1.0}, std::pair{0.0, 1e-3}}) {
      SCOPED_TRACE("moved by " + std::to_string(shift) + ", scaled by " + std::to_string(scale));
      Case moved = c;
      moved.map = [&c, shift, scale](const double* xi, double* x) {
        c.map(xi, x);
        for (int32_t i = 0; i < 3; ++i) x[i] = shift + scale * x[i];
      };
      evaluate(moved);
      ASSERT_FALSE(kin_.distorted);
      std::vector<double> E(static_cast<std::size_t>(n * P), -7.0);
      ASSERT_TRUE(nodalExtrapolation(c.type, kin_, X_.data(), n, E.data()));
      for (std::size_t k = 0; k < E.size(); ++k) EXPECT_TRUE(near(E[k], reference[k], 1e-9)) << "entry " << k;
    }
  }
}

}  // namespace
}  // namespace vorbix::test
