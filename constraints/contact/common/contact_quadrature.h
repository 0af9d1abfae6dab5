#pragma once
// Points over a contact node's own faces at which the flow across a contact (heat, current) is
// integrated, and the projection of such a point onto a partner face. No record store: faces are
// given by their corners' positions in the face's tensor order (a segment: 0, 1; a triangle:
// 0, 1, 2; a four-corner face: 0 at (0, 0), 1 at (1, 0), 2 at (0, 1), 3 at (1, 1) of its
// parameters).

#include <cstdint>
#include <vector>

namespace vorbix {

// One point of the integral over a node's face: its place and the weight of the node there (the
// node's shape value times the measure the point stands for).
struct ContactQuadraturePoint {
  double x[3] = {0.0, 0.0, 0.0};
  double weight = 0.0;
};

// The points of the integral of the shape value of corner `corner` over the face of m corners
// (2 in two dimensions, 3 or 4 in three; x the corners' positions), the face cut into s x s
// cells (s pieces of a segment, s^2 triangles of a triangle) of two Gauss points a direction
// (three points a triangle), appended to out: the weights add up to the integral of that shape
// value over the face (area / m on a parallelogram, a triangle or a segment). With `radial`
// (an axisymmetric segment) each weight is multiplied by the point's first coordinate. False
// (nothing appended) for another corner count or a corner out of range.
bool appendContactQuadrature(int32_t d, int32_t m, const double (*x)[3], int32_t corner, int32_t s, bool radial,
                             std::vector<ContactQuadraturePoint>& out);

// The projection of X onto the face of m corners (a segment, a triangle or a bilinear four-corner
// face): the corners' weights w (summing to 1) of the nearest point of the face's surface, and the
// distance of X from that point along the unit normal n. True when the point lies on the face
// within `slack` of its parameters' range (its weights are then held in [0, 1]); false outside it
// or for a degenerate face.
bool projectOnContactFace(int32_t d, int32_t m, const double (*x)[3], const double* n, const double* X, double slack,
                          double* w, double* distance);

}  // namespace vorbix
