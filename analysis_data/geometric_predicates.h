#pragma once
// Small geometric tests and projections on points, segments, triangles and quadrilateral faces,
// used by the contact pass, the tie set-up and the point location.
//
// Points are arrays of d doubles, d the run's spatial dimension (runState().dimension; 3 when
// it is not 1 to 3), except where a routine says it is three-dimensional: those always take
// three doubles per point. A face's node coordinates are one array, node after node.
// Barycentric coordinates (L1, L2, L3) belong to the corners in the order given;
// L3 = 1 - L1 - L2. Quadrilateral faces come either in tensor order (nodes 0, 1, 2, 3 with 0
// and 3 opposite) or in cyclic order (P0 ... P3 around the face), as each routine says.
//
// Classification codes: '0' no, '1' a proper hit, 'p' the segment lies in the plane, 'q' its
// first end lies in the plane, 'r' its second end does, '2' the line meets the plane behind the
// first end within one segment length; the two-dimensional tests also give 'e' on an edge,
// 'v' at a vertex and '?' undecided.
//
// Threads: every routine is a pure function of its arguments and of the run's dimension and
// keeps no state; all of them may be called from any number of threads at once.

#include <cstdint>

namespace vorbix {

// The run's spatial dimension as these routines use it: 1 to 3, else 3.
int32_t predicateDimension();

// ---- Segments and triangles (three-dimensional) ----

// N = (Q - P) x (R - P).
void triangleNormal(const double* P, const double* Q, const double* R, double* N);
// With recompute non-zero, N = the unit normal of P, Q, R (a zero normal stays zero); then
// D = N . P. Returns the index (0, 1 or 2) of the largest |N_i|, the lowest winning ties.
int32_t planeCoefficients(double* N, double* D, const double* P, const double* Q, const double* R, int32_t recompute);
// Crossing of segment A-B with the plane of P, Q, R (normal N, recomputed when asked): writes
// the plane intersection X (see the codes above; X is left as it was when the normal is null),
// and m, the largest-normal index. eps bounds "parallel" and "in the plane"; tol widens the
// segment parameter range [0, 1].
char segmentPlaneIntersect(const double* A, const double* B, double* X, double* N, int32_t* m, const double* P,
                           const double* Q, const double* R, double eps, double tol, int32_t recompute);
// '1' when every barycentric coordinate of X's projection on P, Q, R exceeds -tol, else '0'
// ('0' with L = 0 for a degenerate triangle). L: three doubles.
char barycentricInsideTest(const double* X, const double* P, const double* Q, const double* R, double* L, double tol);
// Segment A-B against triangle P, Q, R: '1' with X the crossing point and L its barycentric
// coordinates; a segment in the plane is judged by its second end, one whose first end lies
// in the plane by that end (X is then the end). Any other outcome gives '0'.
char segmentTriangleIntersect(const double* A, const double* B, double* X, double* N, const double* P, const double* Q,
                              const double* R, double* L, double eps, double tol, int32_t recompute);
// 1 when segmentTriangleIntersect with the given normal N (not recomputed) gives '1'.
int32_t segmentTriangleHit(const double* A, const double* B, const double* P, const double* Q, const double* R,
                           const double* N, double* X, double* L, double eps, double tol);
// Segment A-B against a face of nodeCount (3 or 4, tensor order) nodes: triangle (0, 1, 2),
// then for four nodes (1, 3, 2), with tol 0.001 and recomputed normals. The first hit sets
// hitFlags[0] or hitFlags[1] to 1, writes its barycentric coordinates to out (three doubles)
// and returns 1; no hit returns 0 (out may then hold a plane intersection point).
int32_t edgeCrossesFace(const double* A, const double* B, const double* faceNodes, double* out, int32_t* hitFlags,
                        int32_t nodeCount, double eps);
// Segment A-B against the quadrilateral P0 ... P3 (cyclic order), as triangles (P0, P1, P2)
// and (P0, P2, P3) with recomputed normals: 0 when both give '0'; otherwise the point where the
// segment meets the face (the second test's point, or the first's when only the first hit) is
// turned into four weights by the mid-line rule (see projectPointOnFace) and that rule's result
// is returned.
int32_t segmentCrossesFace(const double* A, const double* B, const double* P0, const double* P1, const double* P2,
                           const double* P3, double* weights, double eps, double tol);

// ---- Projections (d coordinates unless said otherwise) ----

// t = (B - A) . (X - A) / |B - A|^2, w = (1 - t, t); returns 1, or 0 (w untouched) when A = B.
int32_t projectOnSegment(const double* X, const double* A, const double* B, double* w);
// The same, then w[0] clamped to [0, 1] and w[1] = 1 - w[0].
int32_t projectOnSegmentClamped(const double* X, const double* A, const double* B, double* w);
// s = (X - P) . N (N a unit normal); Y = X - s N and 1, or Y = X and 0 when s is exactly 0.
int32_t projectOnPlane(const double* X, const double* P, const double* N, double* Y, double* s);
// Barycentric coordinates of X's orthogonal projection on the plane of A, B, C, by the 2 by 2
// least-squares system in the edge directions; 0 with L = 0 when it is exactly singular.
int32_t triangleBarycentric(const double* X, const double* A, const double* B, const double* C, double* L);
// L of the projection of X on the triangle (corners: three points, one array); 0 when singular
// or when some L lies outside [-tol, 1 + tol]. Otherwise 1, and a negative coordinate moves
// the point onto the opposite edge (L1 < 0: (0, v, 1 - v) with v the clamped weight of B on
// B-C; else L2 < 0: (v, 0, 1 - v) on A-C; else L3 < 0: (v, 1 - v, 0) on A-B); a degenerate
// edge keeps the unclamped L.
int32_t projectPointOnTriangle(const double* X, const double* corners, double* L, double tol);
// The same clamping without the tolerance test: 1 when every L >= 0; else the point is moved
// onto the edge opposite the first negative coordinate and the result is 2 when that
// coordinate was below -0.002, else 0. A degenerate triangle gives 0 with L = 0.
int32_t projectPointOnTriangleClamped(const double* X, const double* A, const double* B, const double* C, double* L);
// Two-dimensional. n = the unit normal (t_y, -t_x) of t = (B - A) / |B - A|, turned along
// R2 - R1 when (R2 - R1) . n < 0; n has three doubles (z = 0). Returns 0 when A = B or when X
// lies more than 0.02 |B - A| on the normal's side; otherwise w = projectOnSegment, clamped as
// in projectOnSegmentClamped, and 1 when the unclamped weights lay in [-0.02, 1.02], else 0.
int32_t projectPointOnEdge(const double* X, const double* A, const double* B, double* w, double* n, const double* R1,
                           const double* R2);
// The mid-line rule on the quadrilateral P0 ... P3 (cyclic order): s = the clamped projection
// on mid(P3, P0) - mid(P1, P2), t = that on mid(P0, P1) - mid(P2, P3); weights
// (s0 t0, s1 t0, s0 t1, s1 t1) for P0, P1, P3, P2 (tensor order when the tensor nodes 0, 1, 3, 2
// were passed as P0 ... P3). Returns 1, or 0 (weights untouched) when a projection fails.
int32_t projectPointOnFace(const double* X, const double* P0, const double* P1, const double* P2, const double* P3,
                           double* weights);

// ---- Face tests ----

// Projection of X on triangle (0, 1, 2) of the face (four nodes, tensor order), then (1, 3, 2):
// the first whose three coordinates lie in [-tol, 1 + tol] sets hitFlags[0] or [1] to 1 and
// gives 1; else 0.
int32_t pointInQuadFace(const double* X, const double* faceNodes, int32_t* hitFlags, double tol);
// Three-dimensional. Locates X over a shell face (corner nodes: three for shell3 and shell6,
// four in tensor order for shell4, shell9 and shell16; any other type gives 0): per triangle
// ((0, 1, 2), or (0, 1, 3) then (3, 2, 0)) the unit normal (A - B) x (A - C) and the distance s
// of X from its plane; a triangle with |s| above 0.5 x thickness x 1.001, a singular one and
// one whose barycentric coordinates leave [-0.001, 1.001] are skipped. The first accepted
// triangle sets its hit flag and gives the result: a triangular face returns
// projectPointOnTriangleClamped with its three coordinates as weights, a quadrilateral one
// projectPointOnFace(X, node 0, node 1, node 3, node 2) with four weights in tensor order.
// normal (three doubles) and s hold the last triangle's values.
int32_t locateOnShellSurface(const double* X, const double* faceNodes, double* weights, double* normal, double* s,
                             int32_t* hitFlags, int32_t elementType, double thickness);
// Crossing-number test with bias over the polygon (xs[i], ys[i]), edges from vertex i - 1 to
// vertex i: 3 when X is a vertex, 2 on an edge, 1 inside, 0 outside. X: two doubles.
int32_t pointInPolygon2D(int32_t n, const double* xs, const double* ys, const double* X);

// ---- Further tests (no step of a run calls them) ----

// Sign (+1, -1, 0) of the doubled signed area of the two-dimensional triangle a, b, c.
int32_t areaSign(const double* a, const double* b, const double* c);
// 1 when that area is exactly 0.
int32_t collinear2D(const double* a, const double* b, const double* c);
// 1 when c lies within the span of segment a-b along x (along y for a vertical segment).
int32_t between2D(const double* a, const double* b, const double* c);
// Collinear segments a-b and c-d: 'e' with a shared point (the first end of one lying between
// the other's ends) copied to p, else '0'.
char collinearOverlap2D(const double* a, const double* b, const double* c, const double* d, double* p);
// Segments a-b and c-d in two dimensions: '1' a proper crossing, 'v' at an end, 'e' collinear
// overlap, '0' none (a parameter outside [-0.001, 1.001]), '?' undecided. p = the crossing
// point; params = (s, t), the parameters of p on a-b and on c-d (weights (1 - s, s) and
// (1 - t, t)); both are written only when the segments are not parallel.
char segmentSegmentIntersect2D(const double* a, const double* b, const double* c, const double* d, double* p,
                               double* params);
// '0' when both ends of segment A-B lie beyond the same side of the box in some coordinate
// (d coordinates), else '?'.
char segmentBoxReject(const double* A, const double* B, const double* lower, const double* upper);
// The largest of upper_i - lower_i over d coordinates.
double largestExtent(const double* lower, const double* upper);
// Closed box tests in three and in n coordinates: 1 inside or on the boundary.
int32_t pointInBox3D(const double* X, const double* lower, const double* upper);
int32_t pointInBox(const double* X, const double* lower, const double* upper, int32_t n);
// X against the two-dimensional triangle a, b, c by the three area signs: '1' inside, 'e' on
// an edge, 'v' at a vertex, '0' outside (also for a degenerate triangle).
char pointInTriangle2D(const double* X, const double* a, const double* b, const double* c);
// Drops coordinate m (the largest normal component) of a three-dimensional triangle and point
// and applies pointInTriangle2D.
char pointInTriangleProjected(const double* X, const double* a, const double* b, const double* c, int32_t m);
// Sign (+1, -1, 0) of tetrahedronVolume(a, b, c, d).
int32_t volumeSign(const double* a, const double* b, const double* c, const double* d);
// X (in the plane of a, b, c) against the triangle by the signs of the volumes (X, a, b, q),
// (X, b, c, q), (X, c, a, q) with a fourth point q off the plane; codes as pointInTriangle2D.
char pointInTriangle3D(const double* X, const double* a, const double* b, const double* c, const double* q);
// (A - B) . C over d coordinates.
double differenceDot(const double* A, const double* B, const double* C);
// Plain crossing-number test: 1 inside, 0 outside (the boundary falls either way).
int32_t pointInPolygonCrossing(int32_t n, const double* xs, const double* ys, const double* X);

}  // namespace vorbix
