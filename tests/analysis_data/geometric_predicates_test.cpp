/*
 * Checks the geometric predicates used by the contact search against hand-worked values. They
 * cover plane set-up, segment crossings of planes, triangles and quadrilateral faces, projections
 * onto segments, planes, triangles, edges and faces, point-in-polygon and point-in-triangle tests,
 * and small box and vector helpers. Most tests are tables of named cases fed through one call
 * each. Each case checks the return code, the flags naming which triangle of a quadrilateral
 * matched, and the weights or barycentric coordinates to tight tolerances. Output arrays are often
 * pre-filled with markers such as -7 or 9, so a test can tell whether a call wrote them or left
 * them alone.
 */
#include "analysis_data/geometric_predicates.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "analysis_data/element_types.h"
#include "geometry_test_support.h"

namespace vorbix::test {
namespace {

using P3 = std::array<double, 3>;

// The unit right triangle in z = 0: P at the origin, Q on x, R on y.
const P3 kP{0, 0, 0};
const P3 kQ{1, 0, 0};
const P3 kR{0, 1, 0};

class Predicates : public ::testing::Test {
 protected:
  // Every test runs in three dimensions unless it opens its own two-dimensional DimensionScope.
  DimensionScope dimension_{3};
};

TEST_F(Predicates, PlaneCoefficientsNormaliseAndPickTheLargestComponent) {
  double N[3], D = 0.0;
  // With the last argument 1 the normal is computed from the three points, here (0, 0, 1). The
  // return value 2 is the index of its largest component, z.
  EXPECT_EQ(planeCoefficients(N, &D, kP.data(), kQ.data(), kR.data(), 1), 2);
  expectValues(N, {0, 0, 1}, 0.0, "normal");
  EXPECT_EQ(D, 0.0);
  // A given normal is kept; equal components go to the lowest index.
  double given[3] = {1, -1, 0.5};
  const P3 lifted{0, 0, 2};
  // The given normal's largest magnitudes tie at |1| = |-1|, so index 0 comes back. D is the
  // normal dotted with the first point: 0.5 · 2 = 1.
  EXPECT_EQ(planeCoefficients(given, &D, lifted.data(), kQ.data(), kR.data(), 0), 0);
  EXPECT_EQ(D, 1.0);
  double n[3];
  // triangleNormal gives the same unit normal without choosing a largest component.
  triangleNormal(kP.data(), kQ.data(), kR.data(), n);
  expectValues(n, {0, 0, 1}, 0.0, "triangleNormal");
}

TEST_F(Predicates, SegmentAgainstPlane) {
  struct Case {
    std::string name;
    P3 A, B;
    double eps, tol;
    char code;
    P3 X;
  };
  // Expected codes: '1' crossing within the segment, '0' none, 'p' lying in the plane, 'q' or 'r'
  // the first or second end within eps of the plane, '2' a crossing behind the first end within
  // one segment length. In the tol pair the line meets z = 0 at parameter 1.0005, 0.0005 past the
  // second end of a unit segment. That is accepted with tol 0.001 and refused with 0.0001, though
  // X is the crossing point either way.
  const std::vector<Case> cases = {
      {"proper crossing", {0.2, 0.2, 1}, {0.2, 0.2, -1}, 1e-9, 0.001, '1', {0.2, 0.2, 0}},
      {"0.0005 beyond the end, tol 0.001", {0.3, 0.3, 1.0005}, {0.3, 0.3, 0.0005}, 1e-9, 0.001, '1', {0.3, 0.3, 0}},
      {"0.0005 beyond the end, tol 0.0001", {0.3, 0.3, 1.0005}, {0.3, 0.3, 0.0005}, 1e-9, 0.0001, '0', {0.3, 0.3, 0}},
      {"in the plane", {0.1, 0.1, 0}, {0.5, 0.1, 0}, 1e-9, 0.001, 'p', {0.1, 0.1, 0}},
      {"parallel off the plane", {0, 0, 1}, {1, 0, 1}, 1e-9, 0.001, '0', {1, 0, 1}},
      {"first end in the plane", {0.2, 0.2, 0.005}, {0.2, 0.2, 0.025}, 0.01, 0.001, 'q', {0.2, 0.2, 0}},
      {"second end in the plane", {0.2, 0.2, 0.025}, {0.2, 0.2, 0.005}, 0.01, 0.001, 'r', {0.2, 0.2, 0}},
      {"behind within one length", {0.2, 0.2, 1}, {0.2, 0.2, 2}, 1e-9, 0.001, '2', {0.2, 0.2, 0}},
      {"far behind", {0, 0, 1}, {0, 0, 1.1}, 1e-9, 0.001, '0', {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // X is pre-filled with -7, so the check below proves it was written in every case, the
    // refusals included.
    double X[3] = {-7, -7, -7}, N[3];
    int32_t m = -1;
    EXPECT_EQ(segmentPlaneIntersect(c.A.data(), c.B.data(), X, N, &m, kP.data(), kQ.data(), kR.data(), c.eps, c.tol, 1),
              c.code)
        << c.name;
    // m is the index of the largest normal component, z, whatever code comes back.
    EXPECT_EQ(m, 2) << c.name;
    expectValues(X, {c.X[0], c.X[1], c.X[2]}, 1e-12, c.name);
  }
  // A triangle without area has no plane.
  const P3 A{0, 0, 1}, B{0, 0, -1}, onLine{2, 0, 0};
  double X[3], N[3];
  int32_t m = 0;
  // With R on the line through P and Q the normal vanishes, so the answer is '0' even though the
  // segment passes through z = 0.
  EXPECT_EQ(segmentPlaneIntersect(A.data(), B.data(), X, N, &m, kP.data(), kQ.data(), onLine.data(), 1e-9, 0.001, 1),
            '0');
}

TEST_F(Predicates, SegmentAgainstTriangle) {
  struct Case {
    std::string name;
    P3 A, B;
    double eps;
    char code;
    P3 X;  // checked on a hit
    P3 L;
  };
  // In the tol pair the points lie 0.0004 and 0.0006 past the hypotenuse along each axis, so the
  // first coordinate is -0.0008 or -0.0012; only the first is within 0.001. When an end lies
  // within eps (0.01) of the plane, that end (z = 0.005) is reported as X. segmentPlaneIntersect
  // reported the plane point instead.
  const std::vector<Case> cases = {
      {"inside", {0.2, 0.2, 1}, {0.2, 0.2, -1}, 1e-9, '1', {0.2, 0.2, 0}, {0.6, 0.2, 0.2}},
      {"outside", {0.8, 0.8, 1}, {0.8, 0.8, -1}, 1e-9, '0', {}, {}},
      {"on an edge", {0.5, 0.5, 1}, {0.5, 0.5, -1}, 1e-9, '1', {0.5, 0.5, 0}, {0, 0.5, 0.5}},
      {"on a vertex", {1, 0, 1}, {1, 0, -1}, 1e-9, '1', {1, 0, 0}, {0, 1, 0}},
      {"within tol of an edge",
       {0.5004, 0.5004, 1},
       {0.5004, 0.5004, -1},
       1e-9,
       '1',
       {0.5004, 0.5004, 0},
       {-0.0008, 0.5004, 0.5004}},
      {"just beyond tol of an edge", {0.5006, 0.5006, 1}, {0.5006, 0.5006, -1}, 1e-9, '0', {}, {}},
      {"in the plane, second end inside", {5, 5, 0}, {0.2, 0.2, 0}, 1e-9, '1', {0.2, 0.2, 0}, {0.6, 0.2, 0.2}},
      {"in the plane, second end outside", {0.2, 0.2, 0}, {5, 5, 0}, 1e-9, '0', {}, {}},
      {"first end in the plane inside",
       {0.2, 0.2, 0.005},
       {0.2, 0.2, 0.025},
       0.01,
       '1',
       {0.2, 0.2, 0.005},
       {0.6, 0.2, 0.2}},
      {"second end in the plane inside",
       {0.2, 0.2, 0.025},
       {0.2, 0.2, 0.005},
       0.01,
       '1',
       {0.2, 0.2, 0.005},
       {0.6, 0.2, 0.2}},
      {"behind the first end", {0.2, 0.2, 1}, {0.2, 0.2, 2}, 1e-9, '0', {}, {}},
  };
  for (const Case& c : cases) {
    double X[3], N[3], L[3];
    const char code =
        segmentTriangleIntersect(c.A.data(), c.B.data(), X, N, kP.data(), kQ.data(), kR.data(), L, c.eps, 0.001, 1);
    EXPECT_EQ(code, c.code) << c.name;
    // X and L are checked only when both the call and the case agree on a hit, so a wrong code is
    // reported just once.
    if (code == '1' && c.code == '1') {
      expectValues(X, {c.X[0], c.X[1], c.X[2]}, 1e-12, c.name + " X");
      expectValues(L, {c.L[0], c.L[1], c.L[2]}, 1e-12, c.name + " L");
    }
  }
  // The hit test uses the normal it is given.
  const P3 A{0.2, 0.2, 1}, B{0.2, 0.2, -1};
  const double up[3] = {0, 0, 1};
  double X[3], L[3];
  // segmentTriangleHit takes the normal as given rather than deriving it; with (0, 0, 1) the
  // vertical segment crosses at (0.2, 0.2, 0).
  EXPECT_EQ(segmentTriangleHit(A.data(), B.data(), kP.data(), kQ.data(), kR.data(), up, X, L, 1e-9, 1e-5), 1);
  expectValues(X, {0.2, 0.2, 0}, 1e-12, "hit point");
  const double sideways[3] = {1, 0, 0};  // parallel to the segment: no crossing
  // The segment and triangle are those of the hit above and only the normal changed, so this
  // answer rests on the given normal alone.
  EXPECT_EQ(segmentTriangleHit(A.data(), B.data(), kP.data(), kQ.data(), kR.data(), sideways, X, L, 1e-9, 1e-5), 0);
  // A degenerate triangle gives no hit.
  const P3 onLine{2, 0, 0};
  double N[3];
  // A degenerate triangle answers '0' even for a segment that crosses its line.
  EXPECT_EQ(segmentTriangleIntersect(A.data(), B.data(), X, N, kP.data(), kQ.data(), onLine.data(), L, 1e-9, 0.001, 1),
            '0');
}

// The unit square in z = 0, tensor order.
const double kSquare[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};

// edgeCrossesFace splits the tensor-ordered four-node face into triangles (0, 1, 2) and (1, 3, 2).
// It sets flags[0] or flags[1] for the triangle that was hit and returns the barycentric
// coordinates within that triangle.
TEST_F(Predicates, EdgeCrossesFaceTriesBothTriangles) {
  struct Case {
    std::string name;
    P3 A, B;
    int32_t nodes;
    int32_t result;
    int32_t flag;  // the flag set, -1 none
    P3 L;
  };
  // For (0.8, 0.7) in triangle (1, 3, 2), x = L0 + L1 = 0.8 and y = L1 + L2 = 0.7 give L = (0.3,
  // 0.5, 0.2). The diagonal point lies in both triangles, yet only flags[0] is set, so the first
  // triangle is taken. With three nodes only the first triangle is tried, so the upper-half point
  // misses.
  const std::vector<Case> cases = {
      {"lower triangle", {0.2, 0.3, 1}, {0.2, 0.3, -1}, 4, 1, 0, {0.5, 0.2, 0.3}},
      {"upper triangle", {0.8, 0.7, 1}, {0.8, 0.7, -1}, 4, 1, 1, {0.3, 0.5, 0.2}},
      {"on the diagonal", {0.5, 0.5, 1}, {0.5, 0.5, -1}, 4, 1, 0, {0, 0.5, 0.5}},
      {"outside", {1.5, 0.5, 1}, {1.5, 0.5, -1}, 4, 0, -1, {}},
      {"three nodes, upper half", {0.8, 0.7, 1}, {0.8, 0.7, -1}, 3, 0, -1, {}},
      {"segment short of the face", {0.2, 0.3, 2}, {0.2, 0.3, 1}, 4, 0, -1, {}},
  };
  for (const Case& c : cases) {
    double out[3];
    int32_t flags[2] = {0, 0};
    EXPECT_EQ(edgeCrossesFace(c.A.data(), c.B.data(), kSquare, out, flags, c.nodes, 1e-9), c.result) << c.name;
    // Exactly the expected flag is set; a miss leaves both flags at 0.
    EXPECT_EQ(flags[0], c.flag == 0 ? 1 : 0) << c.name;
    EXPECT_EQ(flags[1], c.flag == 1 ? 1 : 0) << c.name;
    if (c.result == 1) expectValues(out, {c.L[0], c.L[1], c.L[2]}, 1e-12, c.name);
  }
}

// segmentCrossesFace takes the corners in cyclic order and returns weights ordered P0, P1, P3, P2,
// matching bilinear ones. For (0.5, 1.5) over [0, 2]^2, u = 0.25 and v = 0.75, so P0 gets 0.75 ·
// 0.25 = 0.1875, P1 0.25 · 0.25 = 0.0625, P3 0.75 · 0.75 = 0.5625 and P2 0.25 · 0.75 = 0.1875.
TEST_F(Predicates, SegmentCrossesFaceGivesMidLineWeights) {
  // Cyclic order over the square [0, 2]^2.
  const P3 P0{0, 0, 0}, P1{2, 0, 0}, P2{2, 2, 0}, P3c{0, 2, 0};
  struct Case {
    std::string name;
    double x, y;
    int32_t result;
    std::vector<double> weights;  // P0, P1, P3, P2
  };
  const std::vector<Case> cases = {
      {"second triangle", 0.5, 1.5, 1, {0.1875, 0.0625, 0.5625, 0.1875}},
      {"first triangle only", 1.5, 0.5, 1, {0.1875, 0.5625, 0.0625, 0.1875}},
      {"centre", 1, 1, 1, {0.25, 0.25, 0.25, 0.25}},
      {"outside", 3, 1, 0, {}},
  };
  for (const Case& c : cases) {
    const P3 A{c.x, c.y, 1}, B{c.x, c.y, -1};
    double w[4] = {-1, -1, -1, -1};
    EXPECT_EQ(segmentCrossesFace(A.data(), B.data(), P0.data(), P1.data(), P2.data(), P3c.data(), w, 1e-9, 0.001),
              c.result)
        << c.name;
    if (c.result == 1) expectValues(w, c.weights, 1e-12, c.name);
  }
}

// The crossing tests as the contact search calls them, against hand values: a proper hit, a
// miss, through an edge, through a vertex, just inside and just outside the tolerance, a
// segment parallel to the face off its plane, one in the plane (judged by its second end), one
// with an end within eps of the plane, and one that stops short of the face.
TEST_F(Predicates, SegmentTriangleHitTable) {
  struct Case {
    std::string name;
    P3 A, B;
    double eps;
    int32_t hit;
    P3 X, L;  // on a hit; L for P, Q, R
  };
  // tol bounds how far a barycentric coordinate may go below zero. 5e-6 outside edge P-Q gives L =
  // (0.500005, 0.5, -5e-6) and is accepted, while 2e-5 outside is refused.
  const double tol = 1e-5;
  // The slanted segment from (0, 0, 1) to (0.4, 0.4, -1) meets z = 0 at its midpoint (0.2, 0.2,
  // 0). In the last case the plane lies 0.0005 behind the first end, and here that is a miss.
  const std::vector<Case> cases = {
      {"hit", {0.2, 0.3, 1}, {0.2, 0.3, -1}, 1e-9, 1, {0.2, 0.3, 0}, {0.5, 0.2, 0.3}},
      {"miss", {0.8, 0.8, 1}, {0.8, 0.8, -1}, 1e-9, 0, {}, {}},
      {"through an edge", {0.5, 0.5, 1}, {0.5, 0.5, -1}, 1e-9, 1, {0.5, 0.5, 0}, {0, 0.5, 0.5}},
      {"through a vertex", {0, 1, 1}, {0, 1, -1}, 1e-9, 1, {0, 1, 0}, {0, 0, 1}},
      {"5e-6 outside an edge", {0.5, -5e-6, 1}, {0.5, -5e-6, -1}, 1e-9, 1, {0.5, -5e-6, 0}, {0.500005, 0.5, -5e-6}},
      {"2e-5 outside an edge", {0.5, -2e-5, 1}, {0.5, -2e-5, -1}, 1e-9, 0, {}, {}},
      {"slanted, crossing inside", {0, 0, 1}, {0.4, 0.4, -1}, 1e-9, 1, {0.2, 0.2, 0}, {0.6, 0.2, 0.2}},
      {"parallel off the plane", {0.2, 0.2, 1}, {0.4, 0.2, 1}, 1e-9, 0, {}, {}},
      {"in the plane, second end inside", {5, 5, 0}, {0.2, 0.2, 0}, 1e-9, 1, {0.2, 0.2, 0}, {0.6, 0.2, 0.2}},
      {"in the plane, second end outside", {0.2, 0.2, 0}, {5, 5, 0}, 1e-9, 0, {}, {}},
      {"first end within eps", {0.2, 0.2, 0.005}, {0.2, 0.2, 0.5}, 0.01, 1, {0.2, 0.2, 0.005}, {0.6, 0.2, 0.2}},
      {"second end within eps", {0.2, 0.2, 0.5}, {0.2, 0.2, 0.005}, 0.01, 1, {0.2, 0.2, 0.005}, {0.6, 0.2, 0.2}},
      {"short of the face", {0.2, 0.2, 2}, {0.2, 0.2, 1}, 1e-9, 0, {}, {}},
      {"0.0005 beyond the first end", {0.2, 0.2, -0.0005}, {0.2, 0.2, -1}, 1e-9, 0, {}, {}},
  };
  // Every case runs with the face normal up and then down, and the expected answers are the same
  // for both.
  for (const double flip : {1.0, -1.0}) {
    const double N[3] = {0, 0, flip};  // either orientation of the face normal
    for (const Case& c : cases) {
      double X[3] = {-7, -7, -7}, L[3] = {-7, -7, -7};
      EXPECT_EQ(segmentTriangleHit(c.A.data(), c.B.data(), kP.data(), kQ.data(), kR.data(), N, X, L, c.eps, tol), c.hit)
          << c.name;
      if (c.hit == 1) {
        expectValues(X, {c.X[0], c.X[1], c.X[2]}, 1e-12, c.name + " X");
        expectValues(L, {c.L[0], c.L[1], c.L[2]}, 1e-12, c.name + " L");
      }
    }
  }
}

TEST_F(Predicates, EdgeCrossesFaceTable) {
  struct Case {
    std::string name;
    P3 A, B;
    int32_t result;
    int32_t flag;  // the flag set, -1 none
    P3 L;
  };
  // The unit square (tensor order) with the search's eps 0.001: triangles (0, 1, 2), (1, 3, 2).
  const std::vector<Case> cases = {
      {"through the outer edge 1-3", {1, 0.5, 1}, {1, 0.5, -1}, 1, 1, {0.5, 0.5, 0}},
      {"through the outer edge 0-1", {0.4, 0, 1}, {0.4, 0, -1}, 1, 0, {0.6, 0.4, 0}},
      {"through vertex 0", {0, 0, 1}, {0, 0, -1}, 1, 0, {1, 0, 0}},
      {"through vertex 3", {1, 1, 1}, {1, 1, -1}, 1, 1, {0, 1, 0}},
      {"0.0005 beyond edge 1-3", {1.0005, 0.5, 1}, {1.0005, 0.5, -1}, 1, 1, {0.5, 0.5005, -0.0005}},
      {"0.002 beyond edge 1-3", {1.002, 0.5, 1}, {1.002, 0.5, -1}, 0, -1, {}},
      {"slanted through the upper triangle", {0.6, 1.2, 1}, {1, 0.2, -1}, 1, 1, {0.3, 0.5, 0.2}},
      {"parallel off the plane", {0.2, 0.3, 0.5}, {0.8, 0.3, 0.5}, 0, -1, {}},
      {"in the plane, second end inside", {5, 0.3, 0}, {0.2, 0.3, 0}, 1, 0, {0.5, 0.2, 0.3}},
      {"in the plane, second end outside", {0.2, 0.3, 0}, {5, 0.3, 0}, 0, -1, {}},
      {"ending 0.0005 above, within eps", {0.2, 0.3, 1}, {0.2, 0.3, 0.0005}, 1, 0, {0.5, 0.2, 0.3}},
      {"ending 0.01 above", {0.2, 0.3, 1}, {0.2, 0.3, 0.01}, 0, -1, {}},
  };
  for (const Case& c : cases) {
    double out[3];
    int32_t flags[2] = {0, 0};
    // eps here is the search's 0.001 rather than 1e-9, which widens the band around the face's
    // edges and plane that the cases probe.
    EXPECT_EQ(edgeCrossesFace(c.A.data(), c.B.data(), kSquare, out, flags, 4, 0.001), c.result) << c.name;
    EXPECT_EQ(flags[0], c.flag == 0 ? 1 : 0) << c.name;
    EXPECT_EQ(flags[1], c.flag == 1 ? 1 : 0) << c.name;
    if (c.result == 1) expectValues(out, {c.L[0], c.L[1], c.L[2]}, 1e-12, c.name);
  }
}

TEST_F(Predicates, SegmentCrossesFaceTable) {
  // Cyclic order over the square [0, 2]^2 at z = 0; the search passes eps = the face
  // tolerance and tol 0.001. Weights for P0, P1, P3, P2.
  const P3 P0{0, 0, 0}, P1{2, 0, 0}, P2{2, 2, 0}, P3c{0, 2, 0};
  struct Case {
    std::string name;
    P3 A, B;
    int32_t result;
    std::vector<double> weights;
  };
  // Through the edge P1-P2, u = 1 and v = 0.5 split the weight equally between P1 and P2. The
  // slanted segment meets z = 0 at its midpoint (0.5, 1), so u = 0.25, v = 0.5, and P0 and P3 get
  // 0.75 · 0.5 = 0.375 each. A point 0.01 past an edge is refused.
  const std::vector<Case> cases = {
      {"hit", {0.5, 1.5, 1}, {0.5, 1.5, -1}, 1, {0.1875, 0.0625, 0.5625, 0.1875}},
      {"miss", {3, 1, 1}, {3, 1, -1}, 0, {}},
      {"through the edge P1-P2", {2, 1, 1}, {2, 1, -1}, 1, {0, 0.5, 0, 0.5}},
      {"through the vertex P2", {2, 2, 1}, {2, 2, -1}, 1, {0, 0, 0, 1}},
      {"0.01 beyond the edge P1-P2", {2.01, 1, 1}, {2.01, 1, -1}, 0, {}},
      {"slanted", {0, 0, 1}, {1, 2, -1}, 1, {0.375, 0.125, 0.375, 0.125}},
      {"0.0005 past its end, tol 0.001", {1, 1, 1.0005}, {1, 1, 0.0005}, 1, {0.25, 0.25, 0.25, 0.25}},
      {"short of the face", {1, 1, 2}, {1, 1, 1}, 0, {}},
      {"parallel off the plane", {0.5, 0.5, 1}, {1.5, 0.5, 1}, 0, {}},
      {"in the plane, second end inside", {5, 1, 0}, {0.5, 1.5, 0}, 1, {0.1875, 0.0625, 0.5625, 0.1875}},
      {"in the plane, second end outside", {0.5, 1.5, 0}, {5, 1, 0}, 0, {}},
      // Only the first triangle holds the second end: its weights, not those of the first end.
      {"in the plane, second end in the first triangle", {5, 1, 0}, {1.5, 0.5, 0}, 1, {0.1875, 0.5625, 0.0625, 0.1875}},
  };
  for (const Case& c : cases) {
    double w[4] = {-1, -1, -1, -1};
    EXPECT_EQ(segmentCrossesFace(c.A.data(), c.B.data(), P0.data(), P1.data(), P2.data(), P3c.data(), w, 1e-9, 0.001),
              c.result)
        << c.name;
    if (c.result == 1) expectValues(w, c.weights, 1e-12, c.name);
  }
}

// projectOnSegment returns the weights (1 - t, t) of A and B for the foot of the perpendicular. X
// = (0.5, 1, 0) on A-B from 0 to 2 gives t = 0.25, hence (0.75, 0.25). Beyond B, t = 1.5 gives
// (-0.5, 1.5) unclamped, while the clamped call returns the end (0, 1).
TEST_F(Predicates, ProjectionsOnSegmentAndPlane) {
  const P3 A{0, 0, 0}, B{2, 0, 0};
  struct Case {
    P3 X;
    std::vector<double> free, clamped;
  };
  const std::vector<Case> cases = {
      {{0.5, 1, 0}, {0.75, 0.25}, {0.75, 0.25}},
      {{3, 0, 0}, {-0.5, 1.5}, {0, 1}},
      {{-1, 0, 0}, {1.5, -0.5}, {1, 0}},
      {{2, 0, 0}, {0, 1}, {0, 1}},
  };
  for (const Case& c : cases) {
    double w[2];
    EXPECT_EQ(projectOnSegment(c.X.data(), A.data(), B.data(), w), 1);
    expectValues(w, c.free, 1e-15, "free");
    EXPECT_EQ(projectOnSegmentClamped(c.X.data(), A.data(), B.data(), w), 1);
    expectValues(w, c.clamped, 1e-15, "clamped");
  }
  double w[2] = {7, 7};
  // A zero-length segment makes both calls return 0 and leave the weights at the marker 7.
  EXPECT_EQ(projectOnSegment(A.data(), B.data(), B.data(), w), 0);
  EXPECT_EQ(projectOnSegmentClamped(A.data(), B.data(), B.data(), w), 0);
  EXPECT_EQ(w[0], 7);

  const P3 X{1, 2, 3}, P{0, 0, 1}, N{0, 0, 1};
  double Y[3], s = 0.0;
  // s is the signed distance (X - P) · N = 2, and Y = X - s N = (1, 2, 1).
  EXPECT_EQ(projectOnPlane(X.data(), P.data(), N.data(), Y, &s), 1);
  EXPECT_EQ(s, 2.0);
  expectValues(Y, {1, 2, 1}, 0.0, "projection");
  const P3 onPlane{4, 5, 1};
  // A point already on the plane returns 0 but still writes s = 0 and Y = X.
  EXPECT_EQ(projectOnPlane(onPlane.data(), P.data(), N.data(), Y, &s), 0);
  EXPECT_EQ(s, 0.0);
  expectValues(Y, {4, 5, 1}, 0.0, "on the plane");
}

TEST_F(Predicates, BarycentricCoordinatesInTwoAndThreeDimensions) {
  double L[3];
  const P3 above{0.2, 0.3, 5};
  // The point is projected along the normal, so its height 5 plays no part: L = (1 - 0.2 - 0.3,
  // 0.2, 0.3).
  EXPECT_EQ(triangleBarycentric(above.data(), kP.data(), kQ.data(), kR.data(), L), 1);
  expectValues(L, {0.5, 0.2, 0.3}, 1e-15, "projection of a point above");
  const P3 onLine{2, 0, 0};
  // A triangle with no area returns 0 and zeroes L.
  EXPECT_EQ(triangleBarycentric(above.data(), kP.data(), kQ.data(), onLine.data(), L), 0);
  expectValues(L, {0, 0, 0}, 0.0, "degenerate");
  // A tilted triangle: the coordinates rebuild the projection.
  const P3 a{1, 0, 0}, b{0, 2, 0}, c{0, 0, 3}, x{0.7, 0.4, 0.9};
  ASSERT_EQ(triangleBarycentric(x.data(), a.data(), b.data(), c.data(), L), 1);
  double y[3], normal[3];
  // y is rebuilt from the coordinates. If they describe the orthogonal projection of x, then x - y
  // has no component in the plane, which the cross-product checks below test.
  for (int i = 0; i < 3; ++i) y[i] = L[0] * a[i] + L[1] * b[i] + L[2] * c[i];
  triangleNormal(a.data(), b.data(), c.data(), normal);
  double along[3] = {x[0] - y[0], x[1] - y[1], x[2] - y[2]};
  // x - y is parallel to the normal.
  EXPECT_NEAR(along[0] * normal[1] - along[1] * normal[0], 0.0, 1e-14);
  EXPECT_NEAR(along[1] * normal[2] - along[2] * normal[1], 0.0, 1e-14);

  // Inside this scope the call is given two-component points. (0.5, 0.5) in the triangle with legs
  // 2 gives L = (0.5, 0.25, 0.25).
  DimensionScope plane(2);
  const double A2[2] = {0, 0}, B2[2] = {2, 0}, C2[2] = {0, 2}, X2[2] = {0.5, 0.5};
  EXPECT_EQ(triangleBarycentric(X2, A2, B2, C2, L), 1);
  expectValues(L, {0.5, 0.25, 0.25}, 1e-15, "two dimensions");
}

// A point just outside an edge is moved perpendicularly onto it. (0.5005, 0.5) has raw L0 =
// -0.0005, and shifting it by (-0.00025, -0.00025) onto x + y = 1 gives L = (0, 0.50025, 0.49975).
// (0.6, 0.6) has L0 = -0.2, far beyond tol 0.001, and returns 0.
TEST_F(Predicates, ProjectPointOnTriangleMovesSlightlyOutsidePointsOntoTheEdge) {
  const double corners[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  struct Case {
    std::string name;
    P3 X;
    int32_t result;
    std::vector<double> L;
  };
  const std::vector<Case> cases = {
      {"inside, above the plane", {0.2, 0.3, 1}, 1, {0.5, 0.2, 0.3}},
      {"well outside", {0.6, 0.6, 0}, 0, {}},
      {"beyond B-C within tol", {0.5005, 0.5, 0}, 1, {0, 0.50025, 0.49975}},
      {"beyond A-C within tol", {-0.0005, 0.5, 0}, 1, {0.5, 0, 0.5}},
      {"beyond A-B within tol", {0.5, -0.0005, 0}, 1, {0.5, 0.5, 0}},
      {"beyond a vertex within tol", {1.0004, -0.0004, 0}, 1, {0, 1, 0}},
      {"on a vertex", {0, 1, 0}, 1, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    double L[3];
    EXPECT_EQ(projectPointOnTriangle(c.X.data(), corners, L, 0.001), c.result) << c.name;
    if (c.result == 1) expectValues(L, c.L, 1e-12, c.name);
  }
  // Collinear corners give no triangle and return 0.
  const double flat[9] = {0, 0, 0, 1, 0, 0, 2, 0, 0};
  double L[3];
  const P3 X{0.5, 0, 0};
  EXPECT_EQ(projectPointOnTriangle(X.data(), flat, L, 0.001), 0);
}

// In each case below the clamped variant writes L onto the triangle and grades the distance by its
// return value. It gives 1 inside, 0 at 0.001 outside, and 2 at 0.01 outside or far beyond a
// corner.
TEST_F(Predicates, ClampedTriangleProjectionReportsHowFarOutside) {
  struct Case {
    std::string name;
    P3 X;
    int32_t result;
    std::vector<double> L;
  };
  const std::vector<Case> cases = {
      {"inside", {0.2, 0.3, 0}, 1, {0.5, 0.2, 0.3}},
      {"0.001 outside A-B", {0.5, -0.001, 0}, 0, {0.5, 0.5, 0}},
      {"0.01 outside A-B", {0.5, -0.01, 0}, 2, {0.5, 0.5, 0}},
      {"0.01 outside A-C", {-0.01, 0.25, 0}, 2, {0.75, 0, 0.25}},
      {"far beyond B", {3, -1, 0}, 2, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    double L[3];
    EXPECT_EQ(projectPointOnTriangleClamped(c.X.data(), kP.data(), kQ.data(), kR.data(), L), c.result) << c.name;
    expectValues(L, c.L, 1e-12, c.name);
  }
  const P3 onLine{2, 0, 0}, X{0.5, 0, 0};
  double L[3] = {9, 9, 9};
  // A degenerate triangle returns 0, the same code as a point just outside, so only the zeroed L
  // tells the two apart.
  EXPECT_EQ(projectPointOnTriangleClamped(X.data(), kP.data(), kQ.data(), onLine.data(), L), 0);
  expectValues(L, {0, 0, 0}, 0.0, "degenerate");
}

// The edge normal points from the element centre (1, 1) toward the face centre (1, 0), here (0,
// -1). Points on the element side pass however far away, as y = 5 shows. Outward, 0.015 |B - A| =
// 0.03 passes and 0.06 fails. Along the edge, 0.03 past B passes and 0.1 past fails, with w still
// clamped to (0, 1).
TEST_F(Predicates, ProjectPointOnEdgeLimitsOnlyTheOutwardSide) {
  DimensionScope plane(2);
  const double A[2] = {0, 0}, B[2] = {2, 0};
  const double elementCentre[2] = {1, 1}, faceCentre[2] = {1, 0};  // outward normal (0, -1)
  struct Case {
    std::string name;
    double x, y;
    int32_t result;
    std::vector<double> w;
  };
  const std::vector<Case> cases = {
      {"far behind the edge", 0.5, 5, 1, {0.75, 0.25}},
      {"0.015 |B - A| in front", 0.5, -0.03, 1, {0.75, 0.25}},
      {"0.03 |B - A| in front", 0.5, -0.06, 0, {}},
      {"just past B", 2.03, 0, 1, {0, 1}},
      {"well past B", 2.1, 0, 0, {0, 1}},
      {"just before A", -0.03, 0.5, 1, {1, 0}},
  };
  for (const Case& c : cases) {
    const double X[2] = {c.x, c.y};
    double w[2] = {-9, -9}, n[3];
    EXPECT_EQ(projectPointOnEdge(X, A, B, w, n, elementCentre, faceCentre), c.result) << c.name;
    // The normal is written in every case here, hits and misses alike.
    expectValues(n, {0, -1, 0}, 0.0, c.name + " normal");
    if (!c.w.empty()) expectValues(w, c.w, 1e-12, c.name);
  }
  // Reference points the other way turn the normal, and with it the limited side.
  double w[2], n[3];
  const double below[2] = {1, -1};
  const double inFront[2] = {0.5, 0.06}, behind[2] = {0.5, -5};
  // With the element centre below the edge the normal turns to (0, 1). A point 0.06 above is then
  // on the outward side and refused, while one 5 below is accepted.
  EXPECT_EQ(projectPointOnEdge(inFront, A, B, w, n, below, faceCentre), 0);
  expectValues(n, {0, 1, 0}, 0.0, "turned normal");
  EXPECT_EQ(projectPointOnEdge(behind, A, B, w, n, below, faceCentre), 1);
  // A zero-length edge (A, A) returns 0.
  EXPECT_EQ(projectPointOnEdge(behind, A, A, w, n, below, faceCentre), 0);
}

TEST_F(Predicates, MidLineRuleOnAQuadrilateral) {
  const P3 P0{0, 0, 0}, P1{1, 0, 0}, P2{1, 1, 0}, P3c{0, 1, 0};
  double w[4];
  const P3 X{0.25, 0.75, 0.3};
  EXPECT_EQ(projectPointOnFace(X.data(), P0.data(), P1.data(), P2.data(), P3c.data(), w), 1);
  expectValues(w, {0.1875, 0.0625, 0.5625, 0.1875}, 1e-15, "inside");
  const P3 outside{-1, -1, 0};
  // A point outside is clamped rather than refused: (-1, -1) returns 1 with all the weight on P0.
  EXPECT_EQ(projectPointOnFace(outside.data(), P0.data(), P1.data(), P2.data(), P3c.data(), w), 1);
  expectValues(w, {1, 0, 0, 0}, 0.0, "clamped to the corner");
  // A trapezoid: the weights sum to 1 and reproduce a point on the mid-lines' crossing.
  const P3 T0{0, 0, 0}, T1{4, 0, 0}, T2{3, 2, 0}, T3{1, 2, 0}, centre{2, 1, 0};
  // The lines joining midpoints of opposite trapezoid edges are x = 2 and y = 1, crossing at (2,
  // 1), which gets a quarter of the weight at each corner.
  EXPECT_EQ(projectPointOnFace(centre.data(), T0.data(), T1.data(), T2.data(), T3.data(), w), 1);
  expectValues(w, {0.25, 0.25, 0.25, 0.25}, 1e-15, "trapezoid centre");
  double same[4] = {9, 9, 9, 9};
  // Coincident corners return 0 and leave the weights at the marker 9.
  EXPECT_EQ(projectPointOnFace(X.data(), P0.data(), P0.data(), P0.data(), P0.data(), same), 0);
  EXPECT_EQ(same[0], 9);
}

// pointInQuadFace uses the same two triangles as edgeCrossesFace and sets the flag of the one
// holding the point, whatever its height. Vertex (1, 1) is node 3, found only in the second
// triangle. A point 0.01 past an edge is accepted only once tol grows to 0.02.
TEST_F(Predicates, PointInQuadFace) {
  struct Case {
    std::string name;
    P3 X;
    double tol;
    int32_t result;
    int32_t flag;
  };
  const std::vector<Case> cases = {
      {"first triangle", {0.2, 0.3, 0.5}, 0.001, 1, 0}, {"second triangle", {0.8, 0.7, -0.5}, 0.001, 1, 1},
      {"on a vertex", {1, 1, 0}, 0.001, 1, 1},          {"within tol past an edge", {1.0005, 0.5, 0}, 0.001, 1, 1},
      {"past an edge", {1.01, 0.5, 0}, 0.001, 0, -1},   {"past an edge, larger tol", {1.01, 0.5, 0}, 0.02, 1, 1},
  };
  for (const Case& c : cases) {
    int32_t flags[2] = {0, 0};
    EXPECT_EQ(pointInQuadFace(c.X.data(), kSquare, flags, c.tol), c.result) << c.name;
    EXPECT_EQ(flags[0], c.flag == 0 ? 1 : 0) << c.name;
    EXPECT_EQ(flags[1], c.flag == 1 ? 1 : 0) << c.name;
  }
}

// Thickness 0.2 allows |s| up to 0.1, so 0.1 passes and 0.1002 fails. Weights follow node order,
// the normal is (0, 0, 1) and s equals the point's z. The shell9 case gets the same four-node
// array. For shell6 the point 0.0005 past B-C returns 0, yet flag 0 is set with moved coordinates.
TEST_F(Predicates, ShellSurfaceWithinHalfTheThickness) {
  const double quad[12] = {0, 0, 0, 2, 0, 0, 0, 2, 0, 2, 2, 0};  // tensor order
  const double triangle[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  struct Case {
    std::string name;
    const double* nodes;
    int32_t type;
    P3 X;
    int32_t result;
    int32_t flag;
    std::vector<double> weights;
  };
  const std::vector<Case> cases = {
      {"shell4 at exactly half the thickness",
       quad,
       kElementShell4,
       {0.5, 1.5, 0.1},
       1,
       1,
       {0.1875, 0.0625, 0.5625, 0.1875}},
      {"shell4 below the face", quad, kElementShell4, {1.5, 0.5, -0.05}, 1, 0, {0.1875, 0.5625, 0.0625, 0.1875}},
      {"shell4 just over half the thickness", quad, kElementShell4, {0.5, 1.5, 0.1002}, 0, -1, {}},
      {"shell4 beside the face", quad, kElementShell4, {2.5, 1, 0}, 0, -1, {}},
      {"shell9 uses the corners", quad, kElementShell9, {1, 1, 0}, 1, 0, {0.25, 0.25, 0.25, 0.25}},
      {"shell3", triangle, kElementShell3, {0.2, 0.3, 0.05}, 1, 0, {0.5, 0.2, 0.3}},
      {"shell6 within the band tolerance", triangle, kElementShell6, {0.5005, 0.5, 0}, 0, 0, {0, 0.50025, 0.49975}},
      {"not a shell", quad, kElementQuad4, {0.5, 0.5, 0}, 0, -1, {}},
  };
  for (const Case& c : cases) {
    double w[4], normal[3], s = 0.0;
    int32_t flags[2] = {0, 0};
    EXPECT_EQ(locateOnShellSurface(c.X.data(), c.nodes, w, normal, &s, flags, c.type, 0.2), c.result) << c.name;
    EXPECT_EQ(flags[0], c.flag == 0 ? 1 : 0) << c.name;
    EXPECT_EQ(flags[1], c.flag == 1 ? 1 : 0) << c.name;
    if (c.flag >= 0) {
      expectValues(w, c.weights, 1e-12, c.name);
      expectValues(normal, {0, 0, 1}, 1e-15, c.name + " normal");
      EXPECT_NEAR(s, c.X[2], 1e-15) << c.name;
    }
  }
}

// pointInPolygon2D returns 1 inside, 0 outside, 2 on an edge and 3 on a vertex. The notch point
// (1.5, 1.5) and the absent corner (2, 2) are outside. pointInPolygonCrossing is checked only for
// points off the boundary, where plain >= 0.
TEST_F(Predicates, PointInPolygonWithVerticesAndEdges) {
  // An L shape: a concave polygon.
  const double xs[6] = {0, 2, 2, 1, 1, 0};
  const double ys[6] = {0, 0, 1, 1, 2, 2};
  struct Case {
    double x, y;
    int32_t biased, plain;
  };
  const std::vector<Case> cases = {
      {0.5, 0.5, 1, 1}, {1.5, 0.5, 1, 1}, {0.5, 1.5, 1, 1}, {1.5, 1.5, 0, 0}, {3, 0.5, 0, 0}, {-1, 1, 0, 0},
      {2, 0.5, 2, -1},  {1, 1.5, 2, -1},  {0.5, 0, 2, -1},  {1, 1, 3, -1},    {2, 2, 0, 0},   {0, 0, 3, -1},
  };
  for (const Case& c : cases) {
    const double X[2] = {c.x, c.y};
    EXPECT_EQ(pointInPolygon2D(6, xs, ys, X), c.biased) << c.x << ", " << c.y;
    if (c.plain >= 0) {
      EXPECT_EQ(pointInPolygonCrossing(6, xs, ys, X), c.plain) << c.x << ", " << c.y;
    }
  }
}

// areaSign is the orientation of the third point against a-b: +1 on the left, -1 on the right, 0
// on the line.
TEST_F(Predicates, TwoDimensionalSegmentTests) {
  const double a[2] = {0, 0}, b[2] = {2, 0};
  const double above[2] = {1, 1}, below[2] = {1, -1}, on[2] = {1, 0}, beyond[2] = {3, 0};
  EXPECT_EQ(areaSign(a, b, above), 1);
  EXPECT_EQ(areaSign(a, b, below), -1);
  EXPECT_EQ(areaSign(a, b, on), 0);
  // Collinearity ignores extent: (3, 0) lies past b yet counts, unlike in between2D below.
  EXPECT_EQ(collinear2D(a, b, beyond), 1);
  EXPECT_EQ(collinear2D(a, b, above), 0);
  EXPECT_EQ(between2D(a, b, on), 1);
  EXPECT_EQ(between2D(a, b, beyond), 0);
  const double v0[2] = {0, 0}, v1[2] = {0, 2}, mid[2] = {5, 1};
  EXPECT_EQ(between2D(v0, v1, mid), 1);  // vertical: judged along y

  struct Case {
    std::string name;
    std::array<double, 2> c, d;
    char code;
    std::array<double, 2> p;
  };
  // '1' is a proper crossing, 'v' an end touching the other segment, 'e' a collinear overlap and
  // '0' no contact. The crossing at x = 2.001, 0.001 past b, gives '?' but still writes the point.
  const std::vector<Case> cases = {
      {"proper", {1, -1}, {1, 1}, '1', {1, 0}},
      {"at an end", {2, -1}, {2, 1}, 'v', {2, 0}},
      {"touching with its end", {1, 0}, {1, 1}, 'v', {1, 0}},
      {"collinear overlap", {1, 0}, {3, 0}, 'e', {1, 0}},
      {"collinear apart", {3, 0}, {4, 0}, '0', {}},
      {"parallel", {0, 1}, {2, 1}, '0', {}},
      {"crossing beyond the end", {3, -1}, {3, 1}, '0', {}},
      {"undecided, just past the end", {2.001, -1}, {2.001, 1}, '?', {2.001, 0}},
  };
  for (const Case& c : cases) {
    double p[2] = {-9, -9}, params[2];
    EXPECT_EQ(segmentSegmentIntersect2D(a, b, c.c.data(), c.d.data(), p, params), c.code) << c.name;
    // The point is compared for every reported contact, '?' included.
    if (c.code != '0') expectValues(p, {c.p[0], c.p[1]}, 1e-12, c.name);
  }
  double p[2], params[2];
  const double c1[2] = {0.5, -1}, d1[2] = {0.5, 3};
  EXPECT_EQ(segmentSegmentIntersect2D(a, b, c1, d1, p, params), '1');
  // The parameters are the crossing's fraction along each segment: x = 0.5 on a-b of length 2 and
  // y = 0 on c1-d1 from -1 to 3 both give 0.25.
  expectValues(params, {0.25, 0.25}, 1e-15, "parameters");
  double shared[2];
  const double c2[2] = {-1, 0}, d2[2] = {0.5, 0};
  // The segments share x from 0 to 0.5; the point written is (0.5, 0), the end of c2-d2 that lies
  // inside a-b.
  EXPECT_EQ(collinearOverlap2D(a, b, c2, d2, shared), 'e');
  expectValues(shared, {0.5, 0}, 0.0, "shared point");
}

// Each point is classified in 2-D, by projection dropping z (axis 2) from the triangle lifted to z
// = 1, and in 3-D with q = (0, 0, 5) off the plane. All three must agree: '1' inside, 'e' on an
// edge (including (1, 1) on the hypotenuse), 'v' on a vertex, '0' outside.
TEST_F(Predicates, TrianglesByAreaAndVolumeSigns) {
  const double a[2] = {0, 0}, b[2] = {2, 0}, c[2] = {0, 2};
  struct Case {
    double x, y;
    char code;
  };
  const std::vector<Case> cases = {{0.5, 0.5, '1'}, {1, 0, 'e'}, {1, 1, 'e'},  {0, 0, 'v'},
                                   {2, 0, 'v'},     {2, 2, '0'}, {-1, 1, '0'}, {3, 0, '0'}};
  const P3 A{0, 0, 1}, B{2, 0, 1}, C{0, 2, 1}, q{0, 0, 5};
  for (const Case& k : cases) {
    const double X[2] = {k.x, k.y};
    EXPECT_EQ(pointInTriangle2D(X, a, b, c), k.code) << k.x << ", " << k.y;
    const P3 X3{k.x, k.y, 1};
    EXPECT_EQ(pointInTriangleProjected(X3.data(), A.data(), B.data(), C.data(), 2), k.code) << k.x << ", " << k.y;
    EXPECT_EQ(pointInTriangle3D(X3.data(), A.data(), B.data(), C.data(), q.data()), k.code) << k.x << ", " << k.y;
  }
  const double flat[2] = {4, 0};
  const double X[2] = {1, 0};
  // With collinear corners no point is inside, not even one lying on the segment.
  EXPECT_EQ(pointInTriangle2D(X, a, b, flat), '0');
  const P3 o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, inPlane{1, 1, 0};
  // volumeSign is +1 for the right-handed order o, x, y, z, flips when two points swap, and is 0
  // when all four are coplanar.
  EXPECT_EQ(volumeSign(o.data(), x.data(), y.data(), z.data()), 1);
  EXPECT_EQ(volumeSign(o.data(), y.data(), x.data(), z.data()), -1);
  EXPECT_EQ(volumeSign(o.data(), x.data(), y.data(), inPlane.data()), 0);
}

TEST_F(Predicates, BoxTestsAndSmallHelpers) {
  const P3 lower{0, 0, 0}, upper{1, 2, 3};
  // The box test is inclusive: the upper corner itself counts as inside.
  EXPECT_EQ(pointInBox3D(upper.data(), lower.data(), upper.data()), 1);
  const P3 out{1, 2, 3.1};
  EXPECT_EQ(pointInBox3D(out.data(), lower.data(), upper.data()), 0);
  // With dimension 2 only x and y are compared, so the point 0.1 above the box in z is inside.
  EXPECT_EQ(pointInBox(out.data(), lower.data(), upper.data(), 2), 1);
  // The result is the largest corner difference over the active axes: 3 in z here, and 2 in the
  // two-dimensional block below.
  EXPECT_EQ(largestExtent(lower.data(), upper.data()), 3.0);
  const P3 A{-1, 0.5, 0.5}, B{-0.5, 5, 5}, C{-1, 0.5, 0.5}, D{2, 0.5, 0.5};
  // Both ends of A-B lie below x = 0, so the segment is rejected with '0'. C-D straddles the box
  // and is left undecided with '?'.
  EXPECT_EQ(segmentBoxReject(A.data(), B.data(), lower.data(), upper.data()), '0');
  EXPECT_EQ(segmentBoxReject(C.data(), D.data(), lower.data(), upper.data()), '?');
  const P3 e{1, 2, 3}, f{0, 1, 1}, g{2, 0, 1};
  // differenceDot(e, f, g) is (e - f) · g: (1, 1, 2) · (2, 0, 1) = 4, and over x and y only, (1,
  // 1) · (2, 0) = 2.
  EXPECT_EQ(differenceDot(e.data(), f.data(), g.data()), 4.0);
  {
    DimensionScope plane(2);
    EXPECT_EQ(largestExtent(lower.data(), upper.data()), 2.0);
    EXPECT_EQ(differenceDot(e.data(), f.data(), g.data()), 2.0);
  }
}

}  // namespace
}  // namespace vorbix::test
