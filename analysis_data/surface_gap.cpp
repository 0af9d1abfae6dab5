/*
 * Computes one node's gap, outward normal, contact flag and contact point against one rigid
 * analytic surface: a plane, a line, a point with radius, a sphere or circle, a cylinder, a
 * polynomial profile, or the node's own physics flag. computeContactGap resets contact and normal,
 * reads the node's position, and dispatches on the negated database number in surface[0] to one
 * helper per shape. The helpers write through a shared GapOutputs bundle, each setting only the
 * outputs its shape defines. checkPointAgainstGaps chains the same call over a list of surfaces,
 * and markNodesInContact runs it over every node as a parallel task.
 */
#include "analysis_data/surface_gap.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/geometric_predicates.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"

namespace vorbix {
namespace {

// Below this length a direction (node at a centre or on an axis) has no normal: it stays 0.
constexpr double kNoDirection = 1e-30;

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double length3(const double* a) { return std::sqrt(dot3(a, a)); }

// The unit vector of (x, y, z); false (unit untouched) for a zero vector.
bool unitVector(double x, double y, double z, double* unit) {
  const double length = std::sqrt(x * x + y * y + z * z);
  if (length == 0.0) return false;
  unit[0] = x / length;
  unit[1] = y / length;
  unit[2] = z / length;
  return true;
}

// The record of a surface database, stopping the run when it is missing or shorter than
// minimum values.
std::span<const double> surfaceRecord(int32_t database, int32_t index, int32_t minimum) {
  const std::span<const double> record = mdbRealView(database, index, 0);
  // A record with fewer than the required number of values goes to the missing-record report,
  // which the header says stops the run, so the callers index the first `minimum` values without
  // further checks.
  if (record.size() < static_cast<std::size_t>(minimum)) mdbReportMissingDatabase(database, index, 1);
  return record;
}

// The node's position in X (three doubles, the ones past d zero).
void nodePosition(int32_t node, const double* coordinates, int32_t positionSource, int32_t version, int32_t d,
                  double* X) {
  // Clearing all three values first means a 2-D position still has a zero z, which the 3-D vector
  // arithmetic in every helper relies on.
  X[0] = X[1] = X[2] = 0.0;
  // A negative node means a free point, as checkPointAgainstGaps passes; positionSource and
  // version are then ignored.
  if (node < 0) {
    std::copy(coordinates, coordinates + d, X);
    return;
  }
  // The current-position record holds 2d values and the position is its second half. For d = 2 it
  // reads values 2 and 3 of version 0. Any other source reads values 0 to d - 1 at the given
  // version.
  const bool current = positionSource == kGapCurrentPosition;
  const int32_t database = current ? kDbNodePositions : positionSource;
  const std::span<const double> record = mdbRealView(database, node, current ? 0 : version);
  const std::size_t first = current ? static_cast<std::size_t>(d) : 0;
  if (record.size() < first + static_cast<std::size_t>(d)) mdbReportMissingDatabase(database, node, 1);
  std::copy(record.begin() + static_cast<std::ptrdiff_t>(first),
            record.begin() + static_cast<std::ptrdiff_t>(first + static_cast<std::size_t>(d)), X);
}

// Null when no model is loaded, and then the plane and line helpers leave every output at its
// reset value.
const cboundary_condition_auxiliary* auxiliarySurfaces() {
  const cfeamodel* model = analysisLayout().model;
  return model != nullptr ? model->boundary_condition_auxiliary.get() : nullptr;
}

// Bundles the caller's output pointers; setNormal always copies three values, while setPoint
// copies only d, so in 2-D the third value of the contact point is never written.
struct GapOutputs {
  int32_t* contact;
  double* normal;
  double* gap;
  double* point;
  int32_t d;

  void setNormal(const double* n) const { std::copy(n, n + 3, normal); }
  void setPoint(const double* p) const { std::copy(p, p + d, point); }
};

void planeGap(const double* X, int32_t index, double offset, const GapOutputs& out) {
  const cboundary_condition_auxiliary* surfaces = auxiliarySurfaces();
  if (surfaces == nullptr || index < 0 || static_cast<std::size_t>(index) >= surfaces->geom_plane.size()) return;
  const cgeom_plane* plane = surfaces->geom_plane[static_cast<std::size_t>(index)];
  double n[3];
  // A missing plane or a zero normal returns before the normal is set, so the caller sees a zero
  // normal and no contact.
  if (plane == nullptr || !unitVector(plane->bx, plane->by, plane->bz, n)) return;
  if (plane->reverse_direction > 0) {
    for (double& c : n) c = -c;
  }
  out.setNormal(n);
  double P[3] = {plane->ax, plane->ay, plane->az};
  // The offset shifts the reference point along the already reversed normal, so a positive offset
  // moves the plane towards the free side.
  if (offset != 0.0) {
    for (int32_t i = 0; i < 3; ++i) P[i] += offset * n[i];
  }
  double s = 0.0;
  // projectOnPlane fills the contact point and the signed distance s along n. A node on the free
  // side gives s > 0, and contact holds for s below 1e-9, including any penetration.
  projectOnPlane(X, P, n, out.point, &s);
  *out.gap = s;
  *out.contact = s < kGapTolerance ? 1 : 0;
}

void lineGap(const double* X, int32_t index, double offset, int32_t mode, const GapOutputs& out) {
  const cboundary_condition_auxiliary* surfaces = auxiliarySurfaces();
  if (surfaces == nullptr || index < 0 || static_cast<std::size_t>(index) >= surfaces->geom_line.size()) return;
  const cgeom_line* line = surfaces->geom_line[static_cast<std::size_t>(index)];
  double t[3];
  if (line == nullptr || !unitVector(line->bx, line->by, line->bz, t)) return;
  // In-plane normal: a direction (1, 0, 0) gives n = (0, 1, 0), the left side of the line seen
  // along t.
  double n[3] = {-t[1], t[0], 0.0};  // (0, 0, 1) x t
  if (line->reverse_direction > 0) {
    for (double& c : n) c = -c;
  }
  // The normal is written before the bounds test, so a node beyond a bounded line's ends gets the
  // normal but no gap, point or contact.
  out.setNormal(n);
  double P[3] = {line->ax, line->ay, line->az};
  if (offset != 0.0) {
    for (int32_t i = 0; i < 3; ++i) P[i] += offset * n[i];
  }
  double f[3] = {X[0] - P[0], X[1] - P[1], X[2] - P[2]};
  const double a = dot3(f, t);
  const bool unbounded = isUnset(line->length) || line->length <= 0.0;
  // A bounded line accepts only nodes whose foot a lies within [0, length] from the start point,
  // with no tolerance at either end.
  if (!unbounded && (a < 0.0 || a > line->length)) return;
  double F[3];
  for (int32_t i = 0; i < 3; ++i) F[i] = P[i] + a * t[i];
  // Gap and contact are set only in 2-D; in 3-D a line reports just its normal and foot point, and
  // contact stays 0.
  if (out.d == 2) {
    for (int32_t i = 0; i < 3; ++i) f[i] = X[i] - F[i];
    *out.gap = dot3(n, f);
    *out.contact = *out.gap < kGapTolerance ? 1 : 0;
  }
  // Outside the run mode the foot moves by 1e-9 of the vector towards the node: a node 2 away
  // along n shifts it by 2e-9.
  if (mode != kGapRunMode) {
    for (int32_t i = 0; i < 3; ++i) F[i] += kGapTolerance * (X[i] - F[i]);
  }
  out.setPoint(F);
}

void pointGap(const double* X, int32_t index, int32_t mode, const GapOutputs& out) {
  const std::span<const double> record = surfaceRecord(kDbGeomPoint, index, out.d + 1);
  double C[3] = {0.0, 0.0, 0.0};
  std::copy(record.begin(), record.begin() + out.d, C);
  // The record holds the centre in its first d values and the radius right after, so a 2-D point
  // needs three values and a 3-D point four.
  const double R = record[static_cast<std::size_t>(out.d)];
  const double v[3] = {X[0] - C[0], X[1] - C[1], X[2] - C[2]};
  const double g = length3(v);
  *out.contact = g <= R + kGapTolerance ? 1 : 0;
  // A node at the centre has no direction, so the normal stays zero while gap and contact are
  // still set.
  if (g >= kNoDirection) {
    const double n[3] = {v[0] / g, v[1] / g, v[2] / g};
    out.setNormal(n);
  }
  *out.gap = g - R;
  double Z[3] = {C[0], C[1], C[2]};
  // Example: centre (0, 0), R = 1, node (3, 4): g = 5, gap 4, no contact. The point is (0, 0) in
  // the run mode and (0.6, 0.8) otherwise.
  if (mode != kGapRunMode && g >= kGapTolerance) {
    for (int32_t i = 0; i < 3; ++i) Z[i] += R / g * v[i];
  }
  out.setPoint(Z);
}

void cylinderGap(const double* X, int32_t index, const GapOutputs& out) {
  const std::span<const double> record = surfaceRecord(kDbGeomCylinder, index, 7);
  const double R = record[0];
  const double* A = &record[1];
  const double* B = &record[4];
  const double axis[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
  const double L = length3(axis);
  if (L == 0.0) mdbReportMissingDatabase(kDbGeomCylinder, index, 1);
  const double t[3] = {axis[0] / L, axis[1] / L, axis[2] / L};
  // Without a side flag (record of seven values) the node is kept inside. The optional ninth value
  // replaces the 1e-9 contact tolerance only when it is larger.
  const bool outside = record.size() >= 8 && record[7] > 0.0;
  const double tolerance = record.size() >= 9 && record[8] > kGapTolerance ? record[8] : kGapTolerance;
  const double f[3] = {X[0] - A[0], X[1] - A[1], X[2] - A[2]};
  const double h = dot3(f, t);
  // Nodes beyond either end cap by more than 1e-9 along the axis are skipped, so their contact
  // stays 0 and their normal zero.
  if (h < -kGapTolerance || h > L + kGapTolerance) return;
  const double r[3] = {f[0] - h * t[0], f[1] - h * t[1], f[2] - h * t[2]};
  const double o = length3(r);
  double n[3] = {0.0, 0.0, 0.0};
  if (o >= kNoDirection) {
    for (int32_t i = 0; i < 3; ++i) n[i] = r[i] / o;
  }
  // Example: R = 2, axis (0, 0, 0) to (0, 0, 10), node (3, 0, 5). Outside: gap 1 and normal (1, 0,
  // 0). Inside: gap -1, normal (-1, 0, 0) and contact.
  if (outside) {
    *out.gap = o - R;
  } else {
    for (double& c : n) c = -c;
    *out.gap = R - o;
  }
  out.setNormal(n);
  *out.contact = *out.gap < tolerance ? 1 : 0;
  double Z[3];
  for (int32_t i = 0; i < 3; ++i) Z[i] = A[i] + h * t[i];
  // The point is the node's foot on the axis pushed out to the radius; for a node on the axis it
  // stays the axis point.
  if (o >= kNoDirection && R / o >= kGapTolerance) {
    for (int32_t i = 0; i < 3; ++i) Z[i] += R / o * r[i];
  }
  out.setPoint(Z);
}

// c_0 + c_1 x + ... in two dimensions; in three the terms 1, x, y, x^2, x y, y^2, x^3, ... (by
// total degree, within a degree by falling power of x).
double profileHeight(std::span<const double> coefficients, double x, double y, int32_t d) {
  double value = 0.0;
  if (d < 3) {
    double power = 1.0;
    for (double c : coefficients) {
      value += c * power;
      power *= x;
    }
    return value;
  }
  // Example in 3-D with four coefficients: c0 + c1 x + c2 y + c3 x^2, since degree 2 stops after
  // its first term when the coefficients run out.
  std::size_t k = 0;
  for (int32_t degree = 0; k < coefficients.size(); ++degree) {
    for (int32_t yPower = 0; yPower <= degree && k < coefficients.size(); ++yPower, ++k) {
      value += coefficients[k] * std::pow(x, degree - yPower) * std::pow(y, yPower);
    }
  }
  return value;
}

void profileGap(const double* X, int32_t index, int32_t mode, const GapOutputs& out) {
  const bool solid = out.d == 3;
  // The trailing bounds are x_min, x_max, w in 2-D, and x_min, x_max, y_min, y_max, w in 3-D. The
  // minimum record length, 4 or 6, leaves at least one coefficient.
  const std::size_t bounds = solid ? 5 : 3;
  const std::span<const double> record =
      surfaceRecord(kDbGeomPolynomialProfile, index, std::max(2 * out.d, static_cast<int32_t>(bounds) + 1));
  const std::span<const double> coefficients = record.first(record.size() - bounds);
  const double* last = record.data() + (record.size() - bounds);
  const int32_t vertical = solid ? 2 : 1;  // the coordinate the profile gives
  const double w = last[bounds - 1];
  // A node outside the profile's x range (or y range in 3-D) is skipped; its normal is then still
  // the zero set by the caller.
  if (X[0] < last[0] || X[0] > last[1]) return;
  if (solid && (X[1] < last[2] || X[1] > last[3])) return;
  const double height = profileHeight(coefficients, X[0], X[1], out.d);
  const double g = X[vertical] - height;
  *out.contact = std::fabs(g) <= w + kGapTolerance ? 1 : 0;
  double n[3] = {0.0, 0.0, 0.0};
  n[vertical] = 1.0;
  out.setNormal(n);
  *out.gap = g;
  double Z[3] = {X[0], X[1], X[2]};
  Z[vertical] = height;
  // Example in 2-D: coefficients (1, 0.5), w = 0.1, node (2, 2.05). Height 2, gap 0.05, contact
  // since |g| <= w. The point is (2, 2) in the run mode and (2, 2.1) otherwise.
  if (mode != kGapRunMode) Z[vertical] += g > 0.0 ? w : -w;
  out.setPoint(Z);
}

void sphereGap(const double* X, int32_t index, int32_t mode, const GapOutputs& out) {
  const std::span<const double> record = surfaceRecord(kDbGeomSphere, index, 4);
  const double R = record[0];
  const double C[3] = {record[1], record[2], out.d == 3 ? record[3] : 0.0};
  // Held from outside unless a side value of 0 or less says inside: a body laid on a rigid ball
  // written without a side rests on it.
  const bool outside = record.size() < 5 || record[4] > 0.0;
  // The default band is 1e-5 times the radius, capped at 1e-5: R = 0.5 gives 5e-6. A sixth record
  // value replaces it only when larger.
  double band = std::min(R * 1e-5, 1e-5);
  if (record.size() >= 6 && record[5] > band) band = record[5];
  const double v[3] = {X[0] - C[0], X[1] - C[1], X[2] - C[2]};
  const double m = length3(v);
  double n[3] = {0.0, 0.0, 0.0};
  if (m >= kNoDirection) {
    for (int32_t i = 0; i < 3; ++i) n[i] = (outside ? v[i] : -v[i]) / m;
  }
  out.setNormal(n);
  // The gap is the node's distance from the surface, positive on the side the node is kept on;
  // a node within the band of the surface, on it or pressed into it, is in contact (a body laid
  // on the sphere is held by it from the start).
  *out.gap = outside ? m - R : R - m;
  if (mode == kGapRunMode) {
    *out.contact = *out.gap < band ? 1 : 0;
  } else {
    *out.contact = (m >= R - band - kGapTolerance && m <= R + band + kGapTolerance) ? 1 : 0;
  }
  double Z[3] = {C[0], C[1], C[2]};
  // The contact point is the nearest point of the sphere in every mode, falling back to the centre
  // for a node within 1e-9 of it.
  if (m >= kGapTolerance) {
    for (int32_t i = 0; i < 3; ++i) Z[i] += R / m * v[i];
  }
  out.setPoint(Z);
}

// Reads only the contact flag: gap, point and normal stay as the caller set them, and a free point
// (negative node) never reports contact.
void nodeFlagGap(int32_t node, int32_t version, const GapOutputs& out) {
  if (node < 0) return;
  const std::span<const int32_t> record = mdbIntView(kDbNodePhysicsFlags, node, version);
  if (!record.empty() && (record[0] & 1) != 0) *out.contact = 1;
}

}  // namespace

void computeContactGap(int32_t node, const double* coordinates, const int32_t* surface, int32_t* contact, double offset,
                       double* normal, double* gap, double* contactPoint, int32_t positionSource, int32_t mode,
                       int32_t version) {
  const int32_t d = predicateDimension();
  *contact = 0;
  // Every kind starts from no contact and a zero normal, so a helper that returns early reports
  // exactly that; gap and contactPoint are not reset.
  normal[0] = normal[1] = normal[2] = 0.0;
  const GapOutputs out{contact, normal, gap, contactPoint, d};
  const int32_t kind = surface[0];
  const int32_t index = surface[1];
  // Handled before the position read, so this kind needs no position record for the node.
  if (kind == -kDbNodePhysicsFlags) {
    nodeFlagGap(node, version, out);
    return;
  }
  double X[3];
  nodePosition(node, coordinates, positionSource, version, d, X);
  switch (kind) {
    case -kDbGeomPlane:
      planeGap(X, index, offset, out);
      break;
    case -kDbGeomLine:
      lineGap(X, index, offset, mode, out);
      break;
    case -kDbGeomPoint:
      pointGap(X, index, mode, out);
      break;
    case -kDbGeomCylinder:
      cylinderGap(X, index, out);
      break;
    case -kDbGeomPolynomialProfile:
      profileGap(X, index, mode, out);
      break;
    case -kDbGeomSphere:
    case -kDbGeomCircle:
      sphereGap(X, index, mode, out);
      break;
    // An unknown kind leaves the reset outputs: no contact and a zero normal.
    default:
      break;
  }
}

bool checkPointAgainstGaps(const double* point, std::span<const int32_t> surfaces, double* projection, double* shift) {
  const int32_t d = predicateDimension();
  if (surfaces.size() < 2) return false;
  const auto test = [&](std::size_t at, double* contactPoint) {
    int32_t contact = 0;
    double normal[3], gap = 0.0;
    // Seeding the output with the point itself makes a surface that sets no contact point project
    // the point onto itself.
    std::copy(point, point + d, contactPoint);
    computeContactGap(-1, point, surfaces.data() + at, &contact, 0.0, normal, &gap, contactPoint, kGapCurrentPosition,
                      kGapRunMode, 0);
    return contact != 0;
  };
  double scratch[3];
  std::size_t last = 0;
  // References are read two values at a time; a trailing odd value is ignored, and the first
  // surface without contact ends the test.
  for (std::size_t at = 0; at + 1 < surfaces.size(); at += 2) {
    if (!test(at, scratch)) return false;
    last = at;
  }
  // The last surface is evaluated a second time, with the projection as its output buffer, so the
  // projection and the shift come from that surface alone.
  test(last, projection);
  for (int32_t i = 0; i < d; ++i) shift[i] = projection[i] - point[i];
  return true;
}

ParallelTask markNodesInContact(const int32_t* surface, int32_t* flags, int32_t highestNode,
                                std::atomic<int32_t>* failures) {
  return [=](void*) -> uint32_t {
    int32_t node = 0;
    // nextParallelIndex supplies the next index from the region's counter, and the loop ends once
    // it passes highestNode.
    while (nextParallelIndex(&node), node <= highestNode) {
      // Index 0 and nodes without a node record are skipped, so flags for them are never touched.
      if (node < 1 || !mdbHasRecord(kDbNode, node, 0)) continue;
      // An exception from one node is counted and the loop continues, so one bad record does not
      // end the task. flags is only ever set to 1, never cleared.
      try {
        int32_t contact = 0;
        double normal[3], gap = 0.0, point[3];
        computeContactGap(node, nullptr, surface, &contact, 0.0, normal, &gap, point, kDbNodeContactTestPosition, kGapRunMode, 0);
        if (contact) flags[node] = 1;
      } catch (...) {
        failures->fetch_add(1);
      }
    }
    return 0;
  };
}

}  // namespace vorbix
