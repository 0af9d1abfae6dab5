/*
 * Geometric tests on points, segments, triangles, quadrilateral faces, polygons and boxes,
 * returning hit codes and interpolation weights (barycentric, segment or bilinear). Functions
 * without a coordinate-count argument read it from the run state through predicateDimension, so
 * their arrays hold that many numbers per point, while the segment–plane, segment–face and shell
 * routines always work in three coordinates. The 3-D crossing tests run segmentPlaneIntersect,
 * then segmentTriangleIntersect, then a barycentric inside test, and quadrilaterals are handled as
 * two triangles. Results are small integers or single characters whose meaning follows from each
 * function's branches.
 */
#include "analysis_data/geometric_predicates.h"

#include <algorithm>
#include <cmath>

#include "analysis_data/element_types.h"
#include "core/numerics/small_dense.h"
#include "core/numerics/vector_ops.h"
#include "core/run_state.h"

namespace vorbix {
namespace {

void midpoint(const double* a, const double* b, double* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = 0.5 * (a[i] + b[i]);
}

int32_t signOfValue(double x) { return x > 0.0 ? 1 : (x < 0.0 ? -1 : 0); }

// Projections on a segment in n coordinates (see projectOnSegment and projectOnSegmentClamped).
int32_t projectOnSegmentIn(const double* X, const double* A, const double* B, double* w, int32_t n) {
  // Returns 0 and leaves w untouched only when A and B are exactly equal. Otherwise t =
  // (B-A)·(X-A)/|B-A|², unclamped: A=(0,0), B=(2,0), X=(3,1) gives t=6/4=1.5 and w=(-0.5,1.5). The
  // local arrays limit n to 3.
  bool same = true;
  for (int32_t i = 0; i < n; ++i) same = same && A[i] == B[i];
  if (same) return 0;
  double e[3], f[3];
  subtractVectors(B, A, e, n);
  subtractVectors(X, A, f, n);
  const double t = dotProduct(e, f, n) / dotProduct(e, e, n);
  w[0] = 1.0 - t;
  w[1] = t;
  return 1;
}

int32_t projectOnSegmentClampedIn(const double* X, const double* A, const double* B, double* w, int32_t n) {
  if (projectOnSegmentIn(X, A, B, w, n) == 0) return 0;
  // Clamping w[0] and rebuilding w[1] keeps the sum at 1: (-0.5,1.5) becomes (0,1), the end B.
  w[0] = std::clamp(w[0], 0.0, 1.0);
  w[1] = 1.0 - w[0];
  return 1;
}

// Barycentric coordinates in n coordinates (see triangleBarycentric).
int32_t barycentricIn(const double* X, const double* A, const double* B, const double* C, double* L, int32_t n) {
  // Solves X-C = L0·(A-C) + L1·(B-C) by dotting with u and v, which span the triangle's plane, so
  // in 3-D the result is the barycentric point of X's orthogonal projection. Example: A=(1,0),
  // B=(0,1), C=(0,0), X=(0.25,0.5) gives L=(0.25,0.5,0.25). When invertMatrix reports failure
  // (collinear corners), L is zeroed and 0 returned.
  double u[3], v[3], w[3], f[3];
  subtractVectors(A, B, u, n);
  subtractVectors(A, C, v, n);
  subtractVectors(B, C, w, n);
  subtractVectors(X, C, f, n);
  const double m[4] = {dotProduct(v, u, n), dotProduct(w, u, n), dotProduct(v, v, n), dotProduct(w, v, n)};
  double inverse[4], det = 0.0;
  if (invertMatrix(m, inverse, &det, 2) == 0) {
    L[0] = L[1] = L[2] = 0.0;
    return 0;
  }
  const double fu = dotProduct(f, u, n);
  const double fv = dotProduct(f, v, n);
  L[0] = inverse[0] * fu + inverse[1] * fv;
  L[1] = inverse[2] * fu + inverse[3] * fv;
  L[2] = 1.0 - L[0] - L[1];
  return 1;
}

// Bounds are inclusive on both sides.
bool allWithin(const double* L, double low, double high) {
  for (int32_t i = 0; i < 3; ++i) {
    if (L[i] < low || L[i] > high) return false;
  }
  return true;
}

// Moves L of the projection of X onto the edge opposite its first negative coordinate;
// returns the index of that coordinate, or -1 when none is negative. A degenerate edge keeps L.
int32_t clampToOppositeEdge(const double* X, const double* A, const double* B, const double* C, double* L, int32_t n) {
  double w[2];
  // Only the first negative coordinate in index order is treated, so L=(-0.2,-0.1,1.3) moves onto
  // edge B–C; the clamped projection may land on a corner.
  int32_t negative = -1;
  if (L[0] < 0.0) {
    negative = 0;
    if (projectOnSegmentClampedIn(X, B, C, w, n)) {
      L[0] = 0.0;
      L[1] = w[0];
      L[2] = w[1];
    }
  } else if (L[1] < 0.0) {
    negative = 1;
    if (projectOnSegmentClampedIn(X, A, C, w, n)) {
      L[0] = w[0];
      L[1] = 0.0;
      L[2] = w[1];
    }
  } else if (L[2] < 0.0) {
    negative = 2;
    if (projectOnSegmentClampedIn(X, A, B, w, n)) {
      L[0] = w[0];
      L[1] = w[1];
      L[2] = 0.0;
    }
  }
  return negative;
}

}  // namespace

int32_t predicateDimension() {
  const int32_t d = runState().dimension;
  // Any other stored dimension falls back to 3.
  return (d >= 1 && d <= 3) ? d : 3;
}

// ---- Segments and triangles ----

void triangleNormal(const double* P, const double* Q, const double* R, double* N) {
  // The normal is not normalised; its length is twice the triangle's area and it follows P→Q→R by
  // the right-hand rule.
  double a[3], b[3];
  subtractVectors(Q, P, a, 3);
  subtractVectors(R, P, b, 3);
  crossProduct(a, b, N);
}

int32_t planeCoefficients(double* N, double* D, const double* P, const double* Q, const double* R, int32_t recompute) {
  // With recompute 0 the caller's N is used as given; otherwise it becomes the unit normal, left
  // unscaled (zero) for a degenerate triangle.
  if (recompute) {
    triangleNormal(P, Q, R, N);
    const double length = std::sqrt(dotProduct(N, N, 3));
    if (length > 0.0) {
      for (int32_t i = 0; i < 3; ++i) N[i] /= length;
    }
  }
  *D = dotProduct(N, P, 3);
  // The plane is N·x = D. The returned index is the axis with the largest |N| component, the first
  // one on ties: N=(0,0.6,0.8) gives 2, the axis pointInTriangleProjected drops.
  int32_t m = 0;
  double largest = std::fabs(N[0]);
  for (int32_t i = 1; i < 3; ++i) {
    if (std::fabs(N[i]) > largest) {
      largest = std::fabs(N[i]);
      m = i;
    }
  }
  return m;
}

char segmentPlaneIntersect(const double* A, const double* B, double* X, double* N, int32_t* m, const double* P,
                           const double* Q, const double* R, double eps, double tol, int32_t recompute) {
  double D = 0.0;
  *m = planeCoefficients(N, &D, P, Q, R, recompute);
  double q[3];
  subtractVectors(B, A, q, 3);
  const double num = D - dotProduct(N, A, 3);
  const double den = dotProduct(N, q, 3);
  // Parallel segment: an in-plane A yields 'p' with X=A; otherwise X is set to B and '0' returned.
  if (std::fabs(den) <= eps) {
    if (dotProduct(N, N, 3) < eps) return '0';
    const double* end = std::fabs(num) > eps ? B : A;
    for (int32_t i = 0; i < 3; ++i) X[i] = end[i];
    return std::fabs(num) <= eps ? 'p' : '0';
  }
  // X is written for every t. Example: A=(0,0,-1), B=(0,0,1), plane z=0: num=1, den=2, t=0.5,
  // X=(0,0,0), code '1'.
  const double t = num / den;
  for (int32_t i = 0; i < 3; ++i) X[i] = A[i] + t * q[i];
  if (t >= -tol && t <= 1.0 + tol) return '1';
  // Out of range: 'q' when A lies on the plane, 'r' when B does, '2' when the crossing lies behind
  // A by at most one segment length.
  if (std::fabs(num) <= eps) return 'q';
  if (std::fabs(num - den) <= eps) return 'r';
  if (t >= -tol - 1.0 && t < -tol) return '2';
  return '0';
}

char barycentricInsideTest(const double* X, const double* P, const double* Q, const double* R, double* L, double tol) {
  if (barycentricIn(X, P, Q, R, L, 3) == 0) return '0';
  // Strict comparison against -tol; a degenerate triangle yields '0' with L zeroed.
  return (L[0] > -tol && L[1] > -tol && L[2] > -tol) ? '1' : '0';
}

char segmentTriangleIntersect(const double* A, const double* B, double* X, double* N, const double* P, const double* Q,
                              const double* R, double* L, double eps, double tol, int32_t recompute) {
  int32_t m = 0;
  const char code = segmentPlaneIntersect(A, B, X, N, &m, P, Q, R, eps, tol, recompute);
  // Only '1' or '0' comes back. Codes 'p' and 'r' test end B, 'q' tests end A and copies it into X
  // on success; '2' and '0' fail with X possibly holding the plane point.
  if (code == '1') return barycentricInsideTest(X, P, Q, R, L, tol);
  const double* end = nullptr;
  if (code == 'p' || code == 'r') end = B;
  if (code == 'q') end = A;
  if (end == nullptr) return '0';
  const char inside = barycentricInsideTest(end, P, Q, R, L, tol);
  if (inside == '1') {
    for (int32_t i = 0; i < 3; ++i) X[i] = end[i];
  }
  return inside;
}

int32_t segmentTriangleHit(const double* A, const double* B, const double* P, const double* Q, const double* R,
                           const double* N, double* X, double* L, double eps, double tol) {
  // The normal is copied because the callee takes a writable pointer; with recompute 0 it is used
  // unchanged, so the plane is N·x = N·P.
  double normal[3] = {N[0], N[1], N[2]};
  return segmentTriangleIntersect(A, B, X, normal, P, Q, R, L, eps, tol, 0) == '1' ? 1 : 0;
}

int32_t edgeCrossesFace(const double* A, const double* B, const double* faceNodes, double* out, int32_t* hitFlags,
                        int32_t nodeCount, double eps) {
  // A four-node face, three coordinates per node, is split along 1–2 into 0-1-2 and 1-3-2; any
  // other count tests only the first triangle. The tolerance is fixed at 0.001.
  static constexpr int32_t kTriangles[2][3] = {{0, 1, 2}, {1, 3, 2}};
  const int32_t triangles = nodeCount == 4 ? 2 : 1;
  for (int32_t k = 0; k < triangles; ++k) {
    const int32_t* t = kTriangles[k];
    double N[3] = {0.0, 0.0, 0.0}, L[3];
    if (segmentTriangleIntersect(A, B, out, N, faceNodes + 3 * t[0], faceNodes + 3 * t[1], faceNodes + 3 * t[2], L, eps,
                                 0.001, 1) == '1') {
      // On the first hit out is overwritten with the triangle's barycentric weights, not the
      // point, and the second triangle is not tried.
      hitFlags[k] = 1;
      for (int32_t i = 0; i < 3; ++i) out[i] = L[i];
      return 1;
    }
  }
  return 0;
}

int32_t segmentCrossesFace(const double* A, const double* B, const double* P0, const double* P1, const double* P2,
                           const double* P3, double* weights, double eps, double tol) {
  double N[3] = {0.0, 0.0, 0.0}, X[3] = {B[0], B[1], B[2]}, L[3];
  // The quadrilateral P0..P3 is split along the diagonal P0–P2, and both triangles are always
  // tested.
  const char first = segmentTriangleIntersect(A, B, X, N, P0, P1, P2, L, eps, tol, 1);
  // The second test starts from the first one's point, so a degenerate second triangle (which
  // writes no intersection) leaves a defined point.
  double second[3] = {X[0], X[1], X[2]};
  const char secondCode = segmentTriangleIntersect(A, B, second, N, P0, P2, P3, L, eps, tol, 1);
  if (first == '0' && secondCode == '0') return 0;
  // The point of the second test, unless only the first one hit: a segment in the face's plane
  // leaves its first end there, not the end that lies in the face.
  if (secondCode == '1' || first != '1') std::copy(second, second + 3, X);
  // Returns the bilinear weights of the chosen point, or 0 when projectPointOnFace finds a
  // degenerate midline.
  return projectPointOnFace(X, P0, P1, P2, P3, weights);
}

// ---- Projections ----

int32_t projectOnSegment(const double* X, const double* A, const double* B, double* w) {
  return projectOnSegmentIn(X, A, B, w, predicateDimension());
}

int32_t projectOnSegmentClamped(const double* X, const double* A, const double* B, double* w) {
  return projectOnSegmentClampedIn(X, A, B, w, predicateDimension());
}

// With a unit N, s is the signed distance of X from the plane; P origin, N=(0,0,1), X=(1,2,3)
// gives s=3, Y=(1,2,0). Returns 0 with Y=X only when s is exactly zero.
int32_t projectOnPlane(const double* X, const double* P, const double* N, double* Y, double* s) {
  const int32_t n = predicateDimension();
  double f[3];
  subtractVectors(X, P, f, n);
  *s = dotProduct(f, N, n);
  if (*s == 0.0) {
    for (int32_t i = 0; i < n; ++i) Y[i] = X[i];
    return 0;
  }
  for (int32_t i = 0; i < n; ++i) Y[i] = X[i] - *s * N[i];
  return 1;
}

int32_t triangleBarycentric(const double* X, const double* A, const double* B, const double* C, double* L) {
  return barycentricIn(X, A, B, C, L, predicateDimension());
}

// Corners are packed n numbers each. Rejects a degenerate triangle or any L outside [-tol, 1+tol];
// a point slightly outside is then moved onto the edge past which it lies.
int32_t projectPointOnTriangle(const double* X, const double* corners, double* L, double tol) {
  const int32_t n = predicateDimension();
  const double* A = corners;
  const double* B = corners + n;
  const double* C = corners + 2 * n;
  if (barycentricIn(X, A, B, C, L, n) == 0) return 0;
  if (!allWithin(L, -tol, 1.0 + tol)) return 0;
  clampToOppositeEdge(X, A, B, C, L, n);
  return 1;
}

int32_t projectPointOnTriangleClamped(const double* X, const double* A, const double* B, const double* C, double* L) {
  const int32_t n = predicateDimension();
  if (barycentricIn(X, A, B, C, L, n) == 0) return 0;
  const double original[3] = {L[0], L[1], L[2]};
  const int32_t negative = clampToOppositeEdge(X, A, B, C, L, n);
  if (negative < 0) return 1;
  // Always clamps. Returns 1 when no coordinate was negative, 2 when the first negative one was
  // below -0.002, else 0 (also 0 for a degenerate triangle): L=(-0.001,0.5,0.501) gives 0,
  // L=(-0.3,…) gives 2.
  return original[negative] < -0.002 ? 2 : 0;
}

int32_t projectPointOnEdge(const double* X, const double* A, const double* B, double* w, double* n, const double* R1,
                           const double* R2) {
  const double e[2] = {B[0] - A[0], B[1] - A[1]};
  const double length = std::sqrt(e[0] * e[0] + e[1] * e[1]);
  if (length == 0.0) return 0;
  // 2-D only. n is the unit edge direction turned clockwise, flipped to point along R2-R1; a
  // points-away check uses only that direction.
  n[0] = e[1] / length;
  n[1] = -e[0] / length;
  n[2] = 0.0;
  if ((R2[0] - R1[0]) * n[0] + (R2[1] - R1[1]) * n[1] < 0.0) {
    n[0] = -n[0];
    n[1] = -n[1];
  }
  // Rejects X lying more than 2% of the edge length on n's side; any distance on the other side
  // passes.
  if ((X[0] - A[0]) * n[0] + (X[1] - A[1]) * n[1] > 0.02 * length) return 0;
  if (projectOnSegmentIn(X, A, B, w, 2) == 0) return 0;
  // Example: A=(0,0), B=(1,0), X=(1.05,0) gives w=(-0.05,1.05), outside the 2% margin, so w is
  // clamped to (0,1) and 0 returned.
  const bool within = w[0] >= -0.02 && w[0] <= 1.02 && w[1] >= -0.02 && w[1] <= 1.02;
  w[0] = std::clamp(w[0], 0.0, 1.0);
  w[1] = 1.0 - w[0];
  return within ? 1 : 0;
}

int32_t projectPointOnFace(const double* X, const double* P0, const double* P1, const double* P2, const double* P3,
                           double* weights) {
  const int32_t n = predicateDimension();
  double a[3], b[3], s[2], t[2];
  // s runs from the midpoint of P3–P0 to that of P1–P2, t from the midpoint of P0–P1 to that of
  // P2–P3; the weights are their products, so the centre of a square gives s=t=(0.5,0.5) and all
  // weights 0.25.
  midpoint(P3, P0, a, n);
  midpoint(P1, P2, b, n);
  if (projectOnSegmentClampedIn(X, a, b, s, n) == 0) return 0;
  midpoint(P0, P1, a, n);
  midpoint(P2, P3, b, n);
  if (projectOnSegmentClampedIn(X, a, b, t, n) == 0) return 0;
  weights[0] = s[0] * t[0];
  weights[1] = s[1] * t[0];
  weights[2] = s[0] * t[1];
  weights[3] = s[1] * t[1];
  return 1;
}

// ---- Face tests ----

int32_t pointInQuadFace(const double* X, const double* faceNodes, int32_t* hitFlags, double tol) {
  const int32_t n = predicateDimension();
  // Same split as edgeCrossesFace; triangles with collinear corners are skipped, and in 3-D a
  // point off the plane counts through its projection.
  static constexpr int32_t kTriangles[2][3] = {{0, 1, 2}, {1, 3, 2}};
  for (int32_t k = 0; k < 2; ++k) {
    const int32_t* t = kTriangles[k];
    double L[3];
    if (barycentricIn(X, faceNodes + n * t[0], faceNodes + n * t[1], faceNodes + n * t[2], L, n) == 0) continue;
    if (allWithin(L, -tol, 1.0 + tol)) {
      hitFlags[k] = 1;
      return 1;
    }
  }
  return 0;
}

int32_t locateOnShellSurface(const double* X, const double* faceNodes, double* weights, double* normal, double* s,
                             int32_t* hitFlags, int32_t elementType, double thickness) {
  static constexpr int32_t kTriangleFace[1][3] = {{0, 1, 2}};
  // Triangular shells use nodes 0-1-2; quadrilateral shells use nodes 0..3 split as 0-1-3 and
  // 3-2-0, three coordinates per node.
  static constexpr int32_t kQuadFace[2][3] = {{0, 1, 3}, {3, 2, 0}};
  const int32_t(*triangles)[3] = nullptr;
  int32_t count = 0;
  bool quadrilateral = false;
  switch (elementType) {
    case kElementShell3:
    case kElementShell6:
      triangles = kTriangleFace;
      count = 1;
      break;
    case kElementShell4:
    case kElementShell9:
    case kElementShell16:
      triangles = kQuadFace;
      count = 2;
      quadrilateral = true;
      break;
    default:
      return 0;
  }
  // Points within half the thickness, widened by 0.1%, count as on the surface: thickness 2 gives
  // a limit of 1.001.
  const double limit = 0.5 * thickness * 1.001;
  for (int32_t k = 0; k < count; ++k) {
    const double* A = faceNodes + 3 * triangles[k][0];
    const double* B = faceNodes + 3 * triangles[k][1];
    const double* C = faceNodes + 3 * triangles[k][2];
    double u[3], v[3], f[3];
    subtractVectors(A, B, u, 3);
    subtractVectors(A, C, v, 3);
    crossProduct(u, v, normal);
    const double length = std::sqrt(dotProduct(normal, normal, 3));
    if (length > 0.0) {
      for (int32_t i = 0; i < 3; ++i) normal[i] /= length;
    }
    subtractVectors(X, C, f, 3);
    *s = dotProduct(f, normal, 3);
    if (std::fabs(*s) > limit) continue;
    double L[3];
    if (barycentricIn(X, A, B, C, L, 3) == 0 || !allWithin(L, -0.001, 1.001)) continue;
    hitFlags[k] = 1;
    if (!quadrilateral) return projectPointOnTriangleClamped(X, A, B, C, weights);
    const double* node = faceNodes;
    // Nodes are passed as 0,1,3,2 and yield four weights; a triangle returns
    // projectPointOnTriangleClamped's code with three.
    return projectPointOnFace(X, node, node + 3, node + 9, node + 6, weights);
  }
  return 0;
}

int32_t pointInPolygon2D(int32_t n, const double* xs, const double* ys, const double* X) {
  // Counts edge crossings of rays from X towards +x and -x, separately for edges straddling y=0
  // from above and from below, so a vertex on that line is handled. A vertex at X gives 3.
  int32_t right = 0;
  int32_t left = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double xi = xs[i] - X[0];
    const double yi = ys[i] - X[1];
    if (xi == 0.0 && yi == 0.0) return 3;
    const int32_t j = (i + n - 1) % n;
    const double xj = xs[j] - X[0];
    const double yj = ys[j] - X[1];
    const bool rightStraddle = (yi > 0.0) != (yj > 0.0);
    const bool leftStraddle = (yi < 0.0) != (yj < 0.0);
    if (rightStraddle || leftStraddle) {
      const double x = (xi * yj - xj * yi) / (yj - yi);
      if (rightStraddle && x > 0.0) ++right;
      if (leftStraddle && x < 0.0) ++left;
    }
  }
  // Unequal parities mean X lies on an edge (2). Square (±1,±1): X=(0,0) gives one crossing each
  // side, inside (1); X=(1,0) gives right 0, left 1, so 2.
  if (right % 2 != left % 2) return 2;
  return right % 2 == 1 ? 1 : 0;
}

// ---- Further tests ----

int32_t areaSign(const double* a, const double* b, const double* c) {
  // Positive when a, b, c run counterclockwise; exact arithmetic, so collinear2D needs an exact
  // zero.
  return signOfValue((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]));
}

int32_t collinear2D(const double* a, const double* b, const double* c) { return areaSign(a, b, c) == 0 ? 1 : 0; }

int32_t between2D(const double* a, const double* b, const double* c) {
  // Assumes c is collinear with a–b; compares along x unless a and b share x, inclusive at both
  // ends.
  const int32_t axis = a[0] != b[0] ? 0 : 1;
  return ((a[axis] <= c[axis] && c[axis] <= b[axis]) || (a[axis] >= c[axis] && c[axis] >= b[axis])) ? 1 : 0;
}

char collinearOverlap2D(const double* a, const double* b, const double* c, const double* d, double* p) {
  // Only c is checked against the line a–b. p receives one shared point, the first of c, d, a, b
  // lying within the other segment, not the overlap.
  if (!collinear2D(a, b, c)) return '0';
  const double* shared = nullptr;
  if (between2D(a, b, c)) {
    shared = c;
  } else if (between2D(a, b, d)) {
    shared = d;
  } else if (between2D(c, d, a)) {
    shared = a;
  } else if (between2D(c, d, b)) {
    shared = b;
  }
  if (shared == nullptr) return '0';
  p[0] = shared[0];
  p[1] = shared[1];
  return 'e';
}

char segmentSegmentIntersect2D(const double* a, const double* b, const double* c, const double* d, double* p,
                               double* params) {
  // A zero determinant means parallel lines, handed to the collinear test.
  const double denominator = a[0] * (d[1] - c[1]) + b[0] * (c[1] - d[1]) + d[0] * (b[1] - a[1]) + c[0] * (a[1] - b[1]);
  if (denominator == 0.0) return collinearOverlap2D(a, b, c, d, p);
  char code = '?';
  double num = a[0] * (d[1] - c[1]) + c[0] * (a[1] - d[1]) + d[0] * (c[1] - a[1]);
  // s runs along a–b and t along c–d; an exact 0 or 1 marks an endpoint on the other segment
  // ('v').
  if (num == 0.0 || num == denominator) code = 'v';
  const double s = num / denominator;
  num = -(a[0] * (c[1] - b[1]) + b[0] * (a[1] - c[1]) + c[0] * (b[1] - a[1]));
  if (num == 0.0 || num == denominator) code = 'v';
  const double t = num / denominator;
  // Both strictly inside gives '1'; beyond 0.001 outside either gives '0'; otherwise the code
  // stays 'v' or '?'. Example: a=(0,0), b=(2,0), c=(1,-1), d=(1,1) gives s=t=0.5, p=(1,0), '1'.
  if (s > 0.0 && s < 1.0 && t > 0.0 && t < 1.0) {
    code = '1';
  } else if (s < -0.001 || s > 1.001 || t < -0.001 || t > 1.001) {
    code = '0';
  }
  p[0] = a[0] + s * (b[0] - a[0]);
  p[1] = a[1] + s * (b[1] - a[1]);
  params[0] = s;
  params[1] = t;
  return code;
}

char segmentBoxReject(const double* A, const double* B, const double* lower, const double* upper) {
  const int32_t n = predicateDimension();
  for (int32_t i = 0; i < n; ++i) {
    // '0' only when both ends lie past the same face on one axis; '?' means undecided, not a hit.
    if ((A[i] < lower[i] && B[i] < lower[i]) || (A[i] > upper[i] && B[i] > upper[i])) return '0';
  }
  return '?';
}

double largestExtent(const double* lower, const double* upper) {
  const int32_t n = predicateDimension();
  double largest = upper[0] - lower[0];
  for (int32_t i = 1; i < n; ++i) largest = std::max(largest, upper[i] - lower[i]);
  return largest;
}

int32_t pointInBox3D(const double* X, const double* lower, const double* upper) {
  return pointInBox(X, lower, upper, 3);
}

int32_t pointInBox(const double* X, const double* lower, const double* upper, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    // Bounds are inclusive.
    if (X[i] < lower[i] || X[i] > upper[i]) return 0;
  }
  return 1;
}

namespace {

// The classification of pointInTriangle2D from three signs.
char classifyBySigns(int32_t s0, int32_t s1, int32_t s2) {
  // Three zeros means a degenerate triangle ('0'), two a vertex ('v'), all one sign inside ('1'),
  // one zero with the rest agreeing an edge ('e'), anything else outside.
  const int32_t zeros = (s0 == 0) + (s1 == 0) + (s2 == 0);
  if (zeros == 3) return '0';
  if (zeros == 2) return 'v';
  const int32_t positive = (s0 > 0) + (s1 > 0) + (s2 > 0);
  const int32_t negative = (s0 < 0) + (s1 < 0) + (s2 < 0);
  if (positive == 3 || negative == 3) return '1';
  if (zeros == 1 && (positive == 2 || negative == 2)) return 'e';
  return '0';
}

}  // namespace

char pointInTriangle2D(const double* X, const double* a, const double* b, const double* c) {
  // Both triangle orientations work because the classification only compares signs.
  return classifyBySigns(areaSign(X, a, b), areaSign(X, b, c), areaSign(X, c, a));
}

char pointInTriangleProjected(const double* X, const double* a, const double* b, const double* c, int32_t m) {
  double x2[2], a2[2], b2[2], c2[2];
  int32_t j = 0;
  for (int32_t i = 0; i < 3; ++i) {
    // Axis m, as returned by planeCoefficients, is dropped and the other two are kept in order.
    if (i == m) continue;
    x2[j] = X[i];
    a2[j] = a[i];
    b2[j] = b[i];
    c2[j] = c[i];
    ++j;
  }
  return pointInTriangle2D(x2, a2, b2, c2);
}

int32_t volumeSign(const double* a, const double* b, const double* c, const double* d) {
  return signOfValue(tetrahedronVolume(a, b, c, d));
}

char pointInTriangle3D(const double* X, const double* a, const double* b, const double* c, const double* q) {
  // The signs of tetrahedra with apex q classify where the line through q and X pierces triangle
  // a-b-c.
  return classifyBySigns(volumeSign(X, a, b, q), volumeSign(X, b, c, q), volumeSign(X, c, a, q));
}

double differenceDot(const double* A, const double* B, const double* C) {
  const int32_t n = predicateDimension();
  double s = 0.0;
  for (int32_t i = 0; i < n; ++i) s += (A[i] - B[i]) * C[i];
  return s;
}

int32_t pointInPolygonCrossing(int32_t n, const double* xs, const double* ys, const double* X) {
  bool inside = false;
  for (int32_t i = 0, j = n - 1; i < n; j = i++) {
    // Even-odd ray cast towards +x, half-open in y so a vertex on the ray counts once; the
    // straddle test ensures ys[j] differs from ys[i]. Unlike pointInPolygon2D there is no on-edge
    // result.
    if ((ys[i] > X[1]) != (ys[j] > X[1]) && X[0] < (xs[j] - xs[i]) * (X[1] - ys[i]) / (ys[j] - ys[i]) + xs[i]) {
      inside = !inside;
    }
  }
  return inside ? 1 : 0;
}

}  // namespace vorbix
