/*
 * Checks the side tables of getElementSides and the loops of getElementFaceLoops against the
 * geometry of reference elements built by referenceNodes. Normals taken from corner order must
 * point away from the element's centroid. Side nodes must lie in the plane of their corners or on
 * their segment, and corners must sit at fixed places in each side list. Tables have the expected
 * sizes per type and view, and loops must step evenly around their faces. The small helpers are
 * plain 3-vector arithmetic used by these checks.
 */
#include "analysis_data/element_sides.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <vector>

#include "checks_fixture.h"

namespace vorbix::test {
namespace {

using Point = std::array<double, 3>;

Point minus(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Point plus(const Point& a, const Point& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Point cross(const Point& a, const Point& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Mean of the points; used both for a whole element and for a single side.
Point centroid(const std::vector<Point>& x) {
  Point c{0, 0, 0};
  for (const Point& p : x) c = plus(c, p);
  for (double& v : c) v /= static_cast<double>(x.size());
  return c;
}

// The normal that the corner order of a face gives: (b - a) x (c - a) for triangles, the
// tensor form ((c1 + c3) - (c0 + c2)) x ((c2 + c3) - (c0 + c1)) for quadrilaterals.
Point cornerNormal(const std::vector<Point>& c) {
  if (c.size() == 3) return cross(minus(c[1], c[0]), minus(c[2], c[0]));
  return cross(minus(plus(c[1], c[3]), plus(c[0], c[2])), minus(plus(c[2], c[3]), plus(c[0], c[1])));
}

// Looks up reference positions by the local node indices of a side.
std::vector<Point> at(const std::vector<Point>& x, std::span<const int32_t> local) {
  std::vector<Point> out;
  for (int32_t i : local) out.push_back(x[static_cast<std::size_t>(i)]);
  return out;
}

constexpr int32_t kSolids[] = {kDbTetra4, kDbTetra10, kDbHexa8, kDbHexa27, kDbHexa64};
constexpr int32_t kPlanes[] = {kDbTri3, kDbTri6, kDbQuad4, kDbQuad9, kDbQuad16};
constexpr int32_t kShells[] = {kDbShell3, kDbShell6, kDbShell4, kDbShell9, kDbShell16};
// Every type that referenceNodes places; the checks that run over all types loop over this list.
constexpr int32_t kWithTables[] = {kDbRod,    kDbBeam,   kDbQuad4,  kDbQuad9,   kDbQuad16,  kDbTri3,
                                   kDbTri6,   kDbTetra4, kDbTetra10, kDbHexa8,  kDbHexa27,  kDbHexa64,
                                   kDbShell3, kDbShell6, kDbShell4, kDbShell9, kDbShell16};

TEST(ElementSides, EveryFaceOfEverySolidPointsOutward) {
  for (int32_t type : kSolids) {
    const std::vector<Point> x = referenceNodes(type);
    const Point middle = centroid(x);
    const ElementSideTable faces = getElementSides(type, 0);
    // A tetrahedron has four faces and a hexahedron six, whatever its order.
    ASSERT_EQ(faces.sideCount, (type == kDbTetra4 || type == kDbTetra10) ? 4 : 6) << type;
    for (int32_t j = 0; j < faces.sideCount; ++j) {
      const std::vector<Point> corners = at(x, faces.sideCorners(j));
      const Point n = cornerNormal(corners);
      const std::vector<Point> all = at(x, faces.side(j));
      // The normal points outward when it has a positive dot product with the vector from the
      // element centroid to the face centroid.
      EXPECT_GT(dot(n, minus(centroid(all), middle)), 1e-12) << "type " << type << " face " << j;
      // Every node of the side lies in the plane of its corners.
      for (const Point& p : all) EXPECT_NEAR(dot(n, minus(p, corners[0])), 0.0, 1e-12) << type << " face " << j;
    }
  }
}

// For a plane element, (dy, -dx) turns the edge direction clockwise. For example, the quad4 edge
// from (0,0) to (1,0) gives (0,-1), and the edge centroid minus the middle is (0,-0.5), so the dot
// product is 0.5 > 0.
TEST(ElementSides, PlaneEdgesPointOutwardAndShellSurfacesUp) {
  for (int32_t type : kPlanes) {
    const std::vector<Point> x = referenceNodes(type);
    const Point middle = centroid(x);
    const ElementSideTable edges = getElementSides(type, kShellFaceView | kEdgeView);
    for (int32_t j = 0; j < edges.sideCount; ++j) {
      const std::vector<Point> c = at(x, edges.sideCorners(j));
      const Point outward{c[1][1] - c[0][1], -(c[1][0] - c[0][0]), 0.0};
      const std::vector<Point> all = at(x, edges.side(j));
      EXPECT_GT(dot(outward, minus(centroid(all), middle)), 1e-12) << type << " edge " << j;
    }
  }
  for (int32_t type : kShells) {
    // The shell face view gives a single side that holds every node, with its corner normal along
    // +z.
    const ElementSideTable face = getElementSides(type, kShellFaceView);
    ASSERT_EQ(face.sideCount, 1) << type;
    const Point n = cornerNormal(at(referenceNodes(type), face.sideCorners(0)));
    EXPECT_GT(n[2], 0.0) << type;
    EXPECT_EQ(face.nodesPerSide, static_cast<int32_t>(referenceNodes(type).size())) << type;
  }
}

// For every type and view, the nodes of a side must be distinct and in range, and corners must sit
// at fixed places in the side. Edges have their corners at the two ends. Quadrilateral faces form
// a q-by-q grid with corners at 0, q-1, q(q-1) and q²-1, e.g. 0, 2, 6, 8 for nine nodes. Triangles
// have corners first, at index 2 for six nodes or 1 for three, and last.
TEST(ElementSides, SidesHoldTheirCornersAtTheEndsOrInTensorPositions) {
  for (int32_t type : kWithTables) {
    for (int32_t view : {0, kShellFaceView, kEdgeView}) {
      const ElementSideTable t = getElementSides(type, view);
      const std::vector<Point> x = referenceNodes(type);
      for (int32_t j = 0; j < t.sideCount; ++j) {
        const std::span<const int32_t> s = t.side(j);
        const std::span<const int32_t> c = t.sideCorners(j);
        const std::set<int32_t> distinct(s.begin(), s.end());
        EXPECT_EQ(distinct.size(), s.size()) << type << " side " << j;
        for (int32_t local : s) EXPECT_LT(static_cast<std::size_t>(local), x.size());
        if (t.cornersPerSide == 2) {
          EXPECT_EQ(c[0], s.front()) << type;
          EXPECT_EQ(c[1], s.back()) << type;
          // Every node of an edge lies on the segment of its corners.
          const Point d = minus(x[static_cast<std::size_t>(c[1])], x[static_cast<std::size_t>(c[0])]);
          for (int32_t local : s) {
            const Point e = minus(x[static_cast<std::size_t>(local)], x[static_cast<std::size_t>(c[0])]);
            const Point n = cross(d, e);
            // A zero cross product means the point is collinear with the edge; the tolerance
            // compares a squared length.
            EXPECT_NEAR(dot(n, n), 0.0, 1e-20) << type << " edge " << j;
          }
        } else if (t.cornersPerSide == 4) {
          // lround keeps the square root from landing just below an integer, so 16 nodes give q =
          // 4.
          const std::size_t q = static_cast<std::size_t>(std::lround(std::sqrt(double(s.size()))));
          EXPECT_EQ(c[0], s[0]);
          EXPECT_EQ(c[1], s[q - 1]);
          EXPECT_EQ(c[2], s[q * (q - 1)]);
          EXPECT_EQ(c[3], s[q * q - 1]);
        } else {
          EXPECT_EQ(c[0], s[0]);
          EXPECT_EQ(c[1], s[s.size() == 6 ? 2 : 1]);
          EXPECT_EQ(c[2], s.back());
        }
      }
    }
  }
}

// A plane element in the shell face view still gives its edges, and setting both view bits on a
// solid gives its edges (12 two-node sides for hexa8). Types without tables, including 0, 24 and
// 99, give empty tables.
TEST(ElementSides, ViewsAndTypesWithoutTables) {
  struct Case {
    int32_t type;
    int32_t view;
    int32_t sides;
    int32_t nodes;
    int32_t corners;
  };
  for (const Case& c : std::vector<Case>{{kDbQuad9, kShellFaceView, 4, 3, 2},
                                         {kDbShell9, kShellFaceView, 1, 9, 4},
                                         {kDbShell9, kEdgeView, 4, 3, 2},
                                         {kDbShell9, kShellFaceView | kEdgeView, 1, 9, 4},
                                         {kDbHexa8, kShellFaceView, 6, 4, 4},
                                         {kDbHexa8, kShellFaceView | kEdgeView, 12, 2, 2},
                                         {kDbTetra10, kEdgeView, 6, 3, 2},
                                         {kDbHexa64, kEdgeView, 12, 4, 2},
                                         {kDbBeam3, 0, 0, 0, 0},
                                         {kDbBeam4, 0, 0, 0, 0},
                                         {kDbTri10, 0, 0, 0, 0},
                                         {kDbTetra20, kEdgeView, 0, 0, 0},
                                         {kDbShell10, kShellFaceView, 0, 0, 0},
                                         {0, 0, 0, 0, 0},
                                         {24, 0, 0, 0, 0},
                                         {99, 0, 0, 0, 0}}) {
    const ElementSideTable t = getElementSides(c.type, c.view);
    EXPECT_EQ(t.sideCount, c.sides) << c.type << " view " << c.view;
    EXPECT_EQ(t.nodesPerSide, c.nodes) << c.type;
    EXPECT_EQ(t.cornersPerSide, c.corners) << c.type;
  }
  const ElementSideTable hexa64 = getElementSides(kDbHexa64, kEdgeView);
  // With local index i + 4j + 16k, edge 7 runs along y at i = 0, k = 3 (48 to 60 in steps of 4).
  // Edge 11 runs along z at i = 0, j = 3 (12 to 60 in steps of 16).
  EXPECT_EQ(std::vector<int32_t>(hexa64.side(7).begin(), hexa64.side(7).end()), (Ints{48, 52, 56, 60}));
  EXPECT_EQ(std::vector<int32_t>(hexa64.side(11).begin(), hexa64.side(11).end()), (Ints{12, 28, 44, 60}));
  // The hexa64 corners are the indices with i, j and k each 0 or 3.
  const std::set<int32_t> hexa64Corners{0, 3, 12, 15, 48, 51, 60, 63};
  for (const ElementSideTable& t : {hexa64, getElementSides(kDbHexa64, 0)}) {
    for (int32_t j = 0; j < t.sideCount; ++j) {
      for (int32_t c : t.sideCorners(j)) EXPECT_TRUE(hexa64Corners.count(c)) << c;
    }
  }
}

TEST(ElementSides, FaceLoopsRunAroundTheirFaces) {
  for (int32_t type : kWithTables) {
    const ElementSideTable loops = getElementFaceLoops(type);
    const std::vector<Point> x = referenceNodes(type);
    const bool solid = std::find(std::begin(kSolids), std::end(kSolids), type) != std::end(kSolids);
    const ElementSideTable faces = getElementSides(type, kShellFaceView);
    ASSERT_GT(loops.sideCount, 0) << type;
    for (int32_t j = 0; j < loops.sideCount; ++j) {
      const std::span<const int32_t> loop = loops.side(j);
      // A loop is a closed path of equal steps along the boundary of its face.
      const int32_t order = type == kDbRod || type == kDbBeam ? 1
                            : static_cast<int32_t>(loop.size()) / loops.cornersPerSide;
      // Loops of two nodes are skipped, so rods and beams are only checked for their corners.
      for (std::size_t k = 0; k < loop.size() && loop.size() > 2; ++k) {
        const Point step = minus(x[static_cast<std::size_t>(loop[(k + 1) % loop.size()])], x[static_cast<std::size_t>(loop[k])]);
        const double length = std::sqrt(dot(step, step));
        EXPECT_TRUE(std::fabs(length - 1.0 / order) < 1e-12 || std::fabs(length - std::sqrt(2.0) / order) < 1e-12)
            << "type " << type << " loop " << j << " step " << k;
      }
      // Its nodes are nodes of the face, and its corners are nodes of the loop.
      if (solid) {
        // Loop j is checked against face j of the shell face view, so solid loops and faces share
        // their numbering.
        const std::span<const int32_t> face = faces.side(j);
        for (int32_t n : loop) EXPECT_NE(std::find(face.begin(), face.end(), n), face.end()) << type;
      }
      for (int32_t c : loops.sideCorners(j)) EXPECT_NE(std::find(loop.begin(), loop.end(), c), loop.end()) << type;
    }
  }
  // Types without side tables have no loops either.
  EXPECT_EQ(getElementFaceLoops(kDbShell10).sideCount, 0);
  EXPECT_EQ(getElementFaceLoops(kDbBeam3).sideCount, 0);
}

}  // namespace
}  // namespace vorbix::test
