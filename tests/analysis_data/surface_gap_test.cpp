/*
 * Tests computeContactGap and checkPointAgainstGaps against planes, lines, points with a radius,
 * cylinders, spheres, circles, polynomial profiles, stored node positions and node flags. The
 * fixture attaches a model whose auxiliary plane and line lists are filled by addPlane and
 * addLine, while the other surfaces come from real records written to the database after prepare
 * sets the run's dimension. Most cases go through at, which passes node -1 so the given
 * coordinates are used. check then compares the contact flag, normal, gap and contact point, with
 * kUntouched marking outputs the call must leave as they were.
 */
#include "analysis_data/surface_gap.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analysis_fixture.h"
#include "core/store/keyword_code.h"
#include "model/model_classes.h"

namespace vorbix::test {
namespace {

// Every output the call may skip starts at this value, so exact equality afterwards shows that it
// was not written.
constexpr double kUntouched = -777.0;

// The outputs of one call, with gap and contact point starting at kUntouched and the contact
// flag and normal at values the call must reset.
struct Gap {
  // Starts at 5, which is neither 0 nor 1, so every expected flag proves the call wrote it.
  int32_t contact = 5;
  // Every case expects a normal, zeros included, so the call must overwrite these 9s even when it
  // computes no gap.
  double normal[3] = {9, 9, 9};
  double gap = kUntouched;
  double point[3] = {kUntouched, kUntouched, kUntouched};
};

class SurfaceGap : public AnalysisRun {
 protected:
  // The auxiliary container must exist before addPlane or addLine append to it, and the layout
  // must point at model_ for computeContactGap to find those lists.
  void SetUp() override {
    AnalysisRun::SetUp();
    model_.boundary_condition_auxiliary.reset(std::make_unique<cboundary_condition_auxiliary>());
    analysisLayout().model = &model_;
  }
  // The layout stops pointing at model_ before the base teardown, since model_ is destroyed with
  // the fixture.
  void TearDown() override {
    analysisLayout().model = nullptr;
    AnalysisRun::TearDown();
  }
  // a is a point on the plane and b its normal: ({0,0,1}, {0,0,2}) is the plane z = 1 facing +z.
  // Planes are numbered from 0 in the order added, and that number is the index used with kind
  // -210; reverse flips the normal.
  void addPlane(std::array<double, 3> a, std::array<double, 3> b, int32_t reverse) {
    auto plane = std::make_unique<cgeom_plane>();
    plane->ax = a[0];
    plane->ay = a[1];
    plane->az = a[2];
    plane->bx = b[0];
    plane->by = b[1];
    plane->bz = b[2];
    plane->reverse_direction = reverse;
    model_.boundary_condition_auxiliary->geom_plane.append(std::move(plane));
  }
  // a is the start, b the direction and length the extent along it; the cases show that a length
  // of 0 or kUnsetDouble leaves the line unbounded. Lines are indexed from 0 in order for kind
  // -204.
  void addLine(std::array<double, 3> a, std::array<double, 3> b, double length, int32_t reverse) {
    auto line = std::make_unique<cgeom_line>();
    line->ax = a[0];
    line->ay = a[1];
    line->az = a[2];
    line->bx = b[0];
    line->by = b[1];
    line->bz = b[2];
    line->length = length;
    line->reverse_direction = reverse;
    model_.boundary_condition_auxiliary->geom_line.append(std::move(line));
  }
  // The surface reference is {kind, index, 0}. Node -1 makes the call use x, with the
  // current-position source and the final argument 0; the result is returned by value.
  static Gap at(int32_t kind, int32_t index, std::vector<double> x, double offset = 0.0, int32_t mode = kGapRunMode) {
    Gap g;
    const int32_t surface[3] = {kind, index, 0};
    computeContactGap(-1, x.data(), surface, &g.contact, offset, g.normal, &g.gap, g.point, kGapCurrentPosition, mode,
                      0);
    return g;
  }

  cfeamodel model_;
};

// Rows of the case tables fill these fields in order, so offset and mode come last and keep their
// defaults when a row omits them.
struct Expected {
  std::string name;
  int32_t kind, index;
  std::vector<double> x;
  int32_t contact;
  std::vector<double> normal;
  double gap;                 // kUntouched: not written
  std::vector<double> point;  // empty: not written
  double offset = 0.0;
  int32_t mode = kGapRunMode;
};

// d limits the point comparison to the run's dimension, so a 2-D case never checks point[2]; the
// normal is always compared in full.
void check(const Expected& e, const Gap& g, int d) {
  EXPECT_EQ(g.contact, e.contact) << e.name;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(g.normal[i], e.normal[static_cast<std::size_t>(i)], 1e-15) << e.name;
  if (e.gap == kUntouched) {
    EXPECT_EQ(g.gap, kUntouched) << e.name;
  } else {
    EXPECT_NEAR(g.gap, e.gap, 1e-14) << e.name;
  }
  for (int i = 0; i < d; ++i) {
    const double expected = e.point.empty() ? kUntouched : e.point[static_cast<std::size_t>(i)];
    EXPECT_NEAR(g.point[i], expected, 1e-14) << e.name << " point " << i;
  }
}

// The contact threshold lies between 1e-10 and 1e-8: a node 1e-10 in front touches and one 1e-8 in
// front does not. With offset 0.2 the plane moves to z = 1.2, so a node at z = 1.5 has gap 0.3 and
// point (3, 4, 1.2). An index outside the list leaves the gap and point untouched and zeroes the
// normal.
TEST_F(SurfaceGap, PlanesInThreeDimensions) {
  prepare(3);
  addPlane({0, 0, 1}, {0, 0, 2}, 0);
  addPlane({0, 0, 1}, {0, 0, 2}, 1);
  const std::vector<Expected> cases = {
      {"1e-10 in front", -210, 0, {3, 4, 1 + 1e-10}, 1, {0, 0, 1}, 1e-10, {3, 4, 1}},
      {"1e-8 in front", -210, 0, {3, 4, 1 + 1e-8}, 0, {0, 0, 1}, 1e-8, {3, 4, 1}},
      {"behind", -210, 0, {3, 4, 0.5}, 1, {0, 0, 1}, -0.5, {3, 4, 1}},
      {"on the plane", -210, 0, {3, 4, 1}, 1, {0, 0, 1}, 0, {3, 4, 1}},
      {"reversed, in front of the flipped normal", -210, 1, {3, 4, 0.5}, 0, {0, 0, -1}, 0.5, {3, 4, 1}},
      {"reversed, behind", -210, 1, {3, 4, 1.5}, 1, {0, 0, -1}, -0.5, {3, 4, 1}},
      {"moved by the offset", -210, 0, {3, 4, 1.5}, 0, {0, 0, 1}, 0.3, {3, 4, 1.2}, 0.2},
      {"index past the list", -210, 2, {3, 4, 0.5}, 0, {0, 0, 0}, kUntouched, {}},
      {"negative index", -210, -1, {3, 4, 0.5}, 0, {0, 0, 0}, kUntouched, {}},
  };
  for (const Expected& e : cases) check(e, at(e.kind, e.index, e.x, e.offset, e.mode), 3);
}

TEST_F(SurfaceGap, LinesInTwoDimensions) {
  prepare(2);
  addLine({0, 1, 0}, {2, 0, 0}, 2, 0);             // y = 1, x from 0 to 2, normal +y
  addLine({0, 1, 0}, {2, 0, 0}, 0, 0);             // unbounded
  addLine({0, 1, 0}, {2, 0, 0}, 2, 1);             // reversed
  addLine({0, 1, 0}, {2, 0, 0}, kUnsetDouble, 0);  // no length given: unbounded
  const std::vector<Expected> cases = {
      {"below", -204, 0, {1, 0.5}, 1, {0, 1, 0}, -0.5, {1, 1}},
      {"above", -204, 0, {1.5, 1.5}, 0, {0, 1, 0}, 0.5, {1.5, 1}},
      {"at a = 2.5: the normal only", -204, 0, {2.5, 0.5}, 0, {0, 1, 0}, kUntouched, {}},
      {"before the start", -204, 0, {-0.1, 0.5}, 0, {0, 1, 0}, kUntouched, {}},
      {"unbounded", -204, 1, {2.5, 0.5}, 1, {0, 1, 0}, -0.5, {2.5, 1}},
      {"unset length", -204, 3, {-4, 0.5}, 1, {0, 1, 0}, -0.5, {-4, 1}},
      {"reversed", -204, 2, {1, 0.5}, 0, {0, -1, 0}, 0.5, {1, 1}},
      {"offset along the normal", -204, 0, {1, 0.5}, 1, {0, 1, 0}, -0.7, {1, 1.2}, 0.2},
      {"other mode", -204, 0, {1, 0.5}, 1, {0, 1, 0}, -0.5, {1, 1 - 0.5e-9}, 0.0, 0},
      {"index past the list", -204, 4, {1, 0.5}, 0, {0, 0, 0}, kUntouched, {}},
  };
  // d = 2 because the run is two-dimensional, so only x and y of the point are compared.
  for (const Expected& e : cases) check(e, at(e.kind, e.index, e.x, e.offset, e.mode), 2);
}

// In a 3-D run a line writes the normal and a point, which takes z = 0 for a node at z = 0.3, but
// no gap, and the contact flag stays 0.
TEST_F(SurfaceGap, LinesInThreeDimensionsSetNoGap) {
  prepare(3);
  addLine({0, 1, 0}, {2, 0, 0}, 2, 0);
  check({"3-D", -204, 0, {1, 0.5, 0.3}, 0, {0, 1, 0}, kUntouched, {1, 1, 0}}, at(-204, 0, {1, 0.5, 0.3}), 3);
}

// The record holds the centre and then the radius. The gap is the distance minus the radius: (1,
// 3, 1) is 2 from the centre, so 2 - 0.5 = 1.5. In run mode the point is the centre, while mode 0
// gives the nearest point on the radius, (1, 1.5, 1). At the centre the normal is zero.
TEST_F(SurfaceGap, PointWithARadius) {
  prepare(3);
  const double point[4] = {1, 1, 1, 0.5};
  mdbWriteRealRecord(kDbGeomPoint, 2, point, 4);
  const std::vector<Expected> cases = {
      {"at exactly the radius", -209, 2, {1.5, 1, 1}, 1, {1, 0, 0}, 0, {1, 1, 1}},
      {"outside", -209, 2, {1, 3, 1}, 0, {0, 1, 0}, 1.5, {1, 1, 1}},
      {"inside", -209, 2, {1, 1, 0.8}, 1, {0, 0, -1}, -0.3, {1, 1, 1}},
      {"at the centre: no normal", -209, 2, {1, 1, 1}, 1, {0, 0, 0}, -0.5, {1, 1, 1}},
      {"other mode: the nearest point", -209, 2, {1, 3, 1}, 0, {0, 1, 0}, 1.5, {1, 1.5, 1}, 0.0, 0},
      {"other mode at the centre", -209, 2, {1, 1, 1}, 1, {0, 0, 0}, -0.5, {1, 1, 1}, 0.0, 0},
  };
  for (const Expected& e : cases) check(e, at(e.kind, e.index, e.x, e.offset, e.mode), 3);
  // Index 3 has no record written, so the call stops the run.
  EXPECT_THROW(at(-209, 3, {0, 0, 0}), ProcessError) << "no record";
}

// Each record holds the radius, the two ends of the axis, the side flag (1 keeps nodes outside, 0
// or absent keeps them inside) and an optional tolerance. The axis here runs from the origin to
// (0, 0, 4) with radius 1.
TEST_F(SurfaceGap, Cylinders) {
  prepare(3);
  const double outside[8] = {1, 0, 0, 0, 0, 0, 4, 1};
  const double inside[8] = {1, 0, 0, 0, 0, 0, 4, 0};
  const double tolerant[9] = {1, 0, 0, 0, 0, 0, 4, 1, 0.1};
  const double seven[7] = {1, 0, 0, 0, 0, 0, 4};
  const double pointAxis[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  mdbWriteRealRecord(kDbGeomCylinder, 1, outside, 8);
  mdbWriteRealRecord(kDbGeomCylinder, 2, inside, 8);
  mdbWriteRealRecord(kDbGeomCylinder, 3, tolerant, 9);
  mdbWriteRealRecord(kDbGeomCylinder, 4, seven, 7);
  mdbWriteRealRecord(kDbGeomCylinder, 5, pointAxis, 8);
  // With tolerance 0.1, a gap of 0.05 counts as contact and 0.2 does not. A node past the axis end
  // gets no gap unless it is within 1e-9 of that end. A node on the axis gets a zero normal and
  // gap -1.
  const std::vector<Expected> cases = {
      {"kept outside, node outside", -206, 1, {2, 0, 1}, 0, {1, 0, 0}, 1, {1, 0, 1}},
      {"kept outside, node inside", -206, 1, {0, 0.5, 1}, 1, {0, 1, 0}, -0.5, {0, 1, 1}},
      {"kept inside, node inside", -206, 2, {0.5, 0, 1}, 0, {-1, 0, 0}, 0.5, {1, 0, 1}},
      {"kept inside, node outside", -206, 2, {1.5, 0, 3}, 1, {-1, 0, 0}, -0.5, {1, 0, 3}},
      {"no side flag: kept inside", -206, 4, {1.5, 0, 3}, 1, {-1, 0, 0}, -0.5, {1, 0, 3}},
      {"within the record's tolerance", -206, 3, {1.05, 0, 1}, 1, {1, 0, 0}, 0.05, {1, 0, 1}},
      {"beyond the record's tolerance", -206, 3, {1.2, 0, 1}, 0, {1, 0, 0}, 0.2, {1, 0, 1}},
      {"past the end of the axis", -206, 1, {0.5, 0, 4.1}, 0, {0, 0, 0}, kUntouched, {}},
      {"on the end within 1e-9", -206, 1, {0.5, 0, 4 + 5e-10}, 1, {1, 0, 0}, -0.5, {1, 0, 4 + 5e-10}},
      {"on the axis: no normal", -206, 1, {0, 0, 2}, 1, {0, 0, 0}, -1, {0, 0, 2}},
  };
  for (const Expected& e : cases) check(e, at(e.kind, e.index, e.x, e.offset, e.mode), 3);
  // Record 5 has both axis ends at the same point, so it has no axis direction; the run stops and
  // the log names geom_cylinder.
  EXPECT_THROW(at(-206, 5, {0, 0, 0}), ProcessError) << "zero axis";
  EXPECT_TRUE(logged("geom_cylinder")) << window_.text();
  EXPECT_THROW(at(-206, 9, {0, 0, 0}), ProcessError) << "no record";
}

// Each record holds the radius, the centre, an optional side flag (absent keeps nodes outside) and
// an optional band. Without a band the contact band is min(R 1e-5, 1e-5), so with R = 2 a gap of
// 0.5b touches and 2b does not. Kind -205, the circle, reads the same sphere records.
TEST_F(SurfaceGap, SpheresAndCircles) {
  prepare(3);
  const double b = 1e-5;  // min(R 1e-5, 1e-5) for R = 2
  const double outside[5] = {2, 1, 2, 3, 1};
  const double inside[5] = {2, 1, 2, 3, 0};
  const double banded[6] = {2, 1, 2, 3, 1, 0.5};
  const double radiusOnly[4] = {2, 1, 2, 3};
  mdbWriteRealRecord(kDbGeomSphere, 1, outside, 5);
  mdbWriteRealRecord(kDbGeomSphere, 2, inside, 5);
  mdbWriteRealRecord(kDbGeomSphere, 3, banded, 6);
  mdbWriteRealRecord(kDbGeomSphere, 4, radiusOnly, 4);
  // Record 3 has band 0.5, so a gap of 0.4 touches and 0.6 does not. In mode 0 a gap of -0.5b
  // touches and 0.1 does not.
  const std::vector<Expected> cases = {
      {"kept outside, node outside", -207, 1, {4, 2, 3}, 0, {1, 0, 0}, 1, {3, 2, 3}},
      {"kept outside, node inside", -207, 1, {1, 2, 4}, 1, {0, 0, 1}, -1, {1, 2, 5}},
      {"kept outside, on the surface", -207, 1, {3, 2, 3}, 1, {1, 0, 0}, 0, {3, 2, 3}},
      {"kept outside, within the band", -207, 1, {1, 2, 3 + 2 + 0.5 * b}, 1, {0, 0, 1}, 0.5 * b, {1, 2, 5}},
      {"kept outside, beyond the band", -207, 1, {1, 2, 3 + 2 + 2 * b}, 0, {0, 0, 1}, 2 * b, {1, 2, 5}},
      {"kept inside, node inside", -207, 2, {2, 2, 3}, 0, {-1, 0, 0}, 1, {3, 2, 3}},
      {"kept inside, node outside", -207, 2, {4, 2, 3}, 1, {-1, 0, 0}, -1, {3, 2, 3}},
      {"kept inside, on the surface", -207, 2, {3, 2, 3}, 1, {-1, 0, 0}, 0, {3, 2, 3}},
      {"no side flag: kept outside", -207, 4, {4, 2, 3}, 0, {1, 0, 0}, 1, {3, 2, 3}},
      {"no side flag, node inside", -207, 4, {1, 2, 4}, 1, {0, 0, 1}, -1, {1, 2, 5}},
      {"a circle reads the sphere record", -205, 1, {4, 2, 3}, 0, {1, 0, 0}, 1, {3, 2, 3}},
      {"a larger band from the record", -207, 3, {3.6, 2, 3}, 0, {1, 0, 0}, 0.6, {3, 2, 3}},
      {"within the larger band", -207, 3, {3.4, 2, 3}, 1, {1, 0, 0}, 0.4, {3, 2, 3}},
      {"at the centre: no normal", -207, 1, {1, 2, 3}, 1, {0, 0, 0}, -2, {1, 2, 3}},
      {"other mode: on the surface", -207, 1, {3, 2, 3}, 1, {1, 0, 0}, 0, {3, 2, 3}, 0.0, 0},
      {"other mode: either side", -207, 1, {1, 2, 5 - 0.5 * b}, 1, {0, 0, 1}, -0.5 * b, {1, 2, 5}, 0.0, 0},
      {"other mode: off the band", -207, 1, {1, 2, 5.1}, 0, {0, 0, 1}, 0.1, {1, 2, 5}, 0.0, 0},
  };
  // check is not used here because every case writes the gap and the point; this loop compares all
  // three point coordinates at the looser 1e-13.
  for (const Expected& e : cases) {
    const Gap g = at(e.kind, e.index, e.x, e.offset, e.mode);
    EXPECT_EQ(g.contact, e.contact) << e.name;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(g.normal[i], e.normal[static_cast<std::size_t>(i)], 1e-15) << e.name;
    EXPECT_NEAR(g.gap, e.gap, 1e-13) << e.name;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(g.point[i], e.point[static_cast<std::size_t>(i)], 1e-13) << e.name;
  }
  // A 3-value record, shorter than the radius and full centre, stops the run.
  const double short3[3] = {2, 1, 2};
  mdbWriteRealRecord(kDbGeomSphere, 5, short3, 3);
  EXPECT_THROW(at(-207, 5, {0, 0, 0}), ProcessError);
}

TEST_F(SurfaceGap, PolynomialProfiles) {
  prepare(2);
  // The schema keeps database 208 as integers: no profile can be stored there, and a profile
  // reference stops the run with the missing-record report.
  EXPECT_THROW(at(-208, 1, {1, 2}), ProcessError);
  // Changing the database's type lets the real profile records below be written.
  mdbSetDatabaseType(kDbGeomPolynomialProfile, 4);
  const double line[5] = {1, 1, 0, 2, 0.1};  // y = 1 + x on [0, 2], half-thickness 0.1
  mdbWriteRealRecord(kDbGeomPolynomialProfile, 1, line, 5);
  // The gap is measured vertically from y = 1 + x, so at x = 1 the surface is at y = 2. Inside the
  // ±0.1 band both signs touch. In mode 0 the point moves to the band's edge on the node's side:
  // 2.1 above and 1.9 below.
  const std::vector<Expected> cases = {
      {"within the band above", -208, 1, {1, 2.05}, 1, {0, 1, 0}, 0.05, {1, 2}},
      {"within the band below", -208, 1, {1, 1.95}, 1, {0, 1, 0}, -0.05, {1, 2}},
      {"beyond the band", -208, 1, {1, 2.2}, 0, {0, 1, 0}, 0.2, {1, 2}},
      {"outside [x_min, x_max]", -208, 1, {3, 4}, 0, {0, 0, 0}, kUntouched, {}},
      {"other mode above", -208, 1, {1, 2.05}, 1, {0, 1, 0}, 0.05, {1, 2.1}, 0.0, 0},
      {"other mode below", -208, 1, {1, 1.95}, 1, {0, 1, 0}, -0.05, {1, 1.9}, 0.0, 0},
  };
  for (const Expected& e : cases) check(e, at(e.kind, e.index, e.x, e.offset, e.mode), 2);
  // Three values cannot hold a profile with its range and thickness, so the call stops the run.
  const double tooShort[3] = {1, 0, 2};
  mdbWriteRealRecord(kDbGeomPolynomialProfile, 2, tooShort, 3);
  EXPECT_THROW(at(-208, 2, {1, 1}), ProcessError);
}

TEST_F(SurfaceGap, PolynomialProfileInThreeDimensions) {
  prepare(3);
  mdbSetDatabaseType(kDbGeomPolynomialProfile, 4);
  // z = 1 + 2x + 3y + 0.5x^2 + 0.25xy - y^2 on [0, 1] x [0, 1], half-thickness 0.05.
  const double surface[11] = {1, 2, 3, 0.5, 0.25, -1, 0, 1, 0, 1, 0.05};
  mdbWriteRealRecord(kDbGeomPolynomialProfile, 1, surface, 11);
  // The surface at (0.5, 0.5): 1 + 2(0.5) + 3(0.5) + 0.5(0.25) + 0.25(0.25) - 0.25 = 3.4375.
  const double z = 1 + 1 + 1.5 + 0.125 + 0.0625 - 0.25;
  // The normal is (0, 0, 1) even though the surface slopes, so the gap is the vertical offset from
  // z.
  check({"within the band", -208, 1, {0.5, 0.5, z + 0.01}, 1, {0, 0, 1}, 0.01, {0.5, 0.5, z}},
        at(-208, 1, {0.5, 0.5, z + 0.01}), 3);
  check({"beyond the band", -208, 1, {0.5, 0.5, z - 0.06}, 0, {0, 0, 1}, -0.06, {0.5, 0.5, z}},
        at(-208, 1, {0.5, 0.5, z - 0.06}), 3);
  check({"y outside its range", -208, 1, {0.5, 1.5, z}, 0, {0, 0, 0}, kUntouched, {}}, at(-208, 1, {0.5, 1.5, z}), 3);
}

// The plane is z = 1 with normal +z. Node 7's stored position (3, 4, 0.5) gives gap -0.5, and its
// test position (3, 4, 2) gives gap 1; the passed coordinates of 100 are never used.
TEST_F(SurfaceGap, NodePositionsAndNodeFlags) {
  prepare(3);
  addPlane({0, 0, 1}, {0, 0, 1}, 0);
  // Database 262 holds the current position at values d to 2d - 1.
  const double state[6] = {9, 9, 9, 3, 4, 0.5};
  mdbWriteRealRecord(kDbNodePositions, 7, state, 6);
  const double position[3] = {3, 4, 2};
  mdbWriteRealRecord(kDbNodeContactTestPosition, 7, position, 3);
  const int32_t plane[2] = {-210, 0};
  Gap g;
  const double ignored[3] = {100, 100, 100};
  computeContactGap(7, ignored, plane, &g.contact, 0, g.normal, &g.gap, g.point, kGapCurrentPosition, kGapRunMode, 0);
  EXPECT_EQ(g.contact, 1);
  EXPECT_EQ(g.gap, -0.5);
  computeContactGap(7, ignored, plane, &g.contact, 0, g.normal, &g.gap, g.point, kDbNodeContactTestPosition, kGapRunMode, 0);
  EXPECT_EQ(g.contact, 0);
  EXPECT_EQ(g.gap, 1.0);
  // Node 8 has no test-position record, so asking for that source stops the run.
  EXPECT_THROW(computeContactGap(8, ignored, plane, &g.contact, 0, g.normal, &g.gap, g.point, kDbNodeContactTestPosition, kGapRunMode, 0),
               ProcessError);

  // Kind -251 reads node physics flags rather than geometry: a record holding 1 gives contact, one
  // holding 2 gives none, and a missing record or node -1 gives none. The gap is never written.
  const int32_t set[1] = {1}, other[1] = {2};
  mdbWriteIntRecord(kDbNodePhysicsFlags, 3, set, 1);
  mdbWriteIntRecord(kDbNodePhysicsFlags, 4, other, 1);
  const int32_t flag[2] = {-251, 0};
  for (const auto& [node, expected] : std::vector<std::pair<int32_t, int32_t>>{{3, 1}, {4, 0}, {5, 0}, {-1, 0}}) {
    Gap f;
    computeContactGap(node, ignored, flag, &f.contact, 0, f.normal, &f.gap, f.point, kGapCurrentPosition, kGapRunMode,
                      0);
    EXPECT_EQ(f.contact, expected) << node;
    EXPECT_EQ(f.gap, kUntouched);
  }
}

// A point against a list of surfaces: the plane z <= 1 (held from above) and the sphere of
// radius 2 about (1, 2, 3) that keeps points inside.
TEST_F(SurfaceGap, APointAgainstSeveralSurfacesProjectsOntoTheLastWhenAllTouch) {
  prepare(3);
  addPlane({0, 0, 1}, {0, 0, 2}, 0);
  const double inside[5] = {2, 1, 2, 3, 0};
  mdbWriteRealRecord(kDbGeomSphere, 2, inside, 5);
  const double shortRecord[3] = {2, 1, 2};
  mdbWriteRealRecord(kDbGeomSphere, 5, shortRecord, 3);
  const double b = 1e-5;
  // Behind the plane and outside the sphere: in contact with both.
  const double x[3] = {4, 2, 0.5};
  double projection[3] = {kUntouched, kUntouched, kUntouched}, shift[3] = {kUntouched, kUntouched, kUntouched};
  // The list pairs kind and index, and the result holds only when every surface touches. The node
  // is below the plane and outside the kept-inside sphere, so both report contact.
  ASSERT_TRUE(checkPointAgainstGaps(x, std::vector<int32_t>{-210, 0, -207, 2}, projection, shift));
  // The sphere last: its nearest point, C + R v / |v| with v = (3, 0, -2.5).
  const double m = std::sqrt(3.0 * 3.0 + 2.5 * 2.5);
  const double onSphere[3] = {1 + 2 * 3 / m, 2, 3 - 2 * 2.5 / m};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(projection[i], onSphere[i], 1e-14) << i;
    EXPECT_NEAR(shift[i], onSphere[i] - x[i], 1e-14) << i;
  }
  // The node is outside the sphere by more than the band, so its contact comes from the wrong side
  // and not from the band.
  EXPECT_GT(m, 2 + b);
  // The plane last: the foot on the plane, half a unit up.
  ASSERT_TRUE(checkPointAgainstGaps(x, std::vector<int32_t>{-207, 2, -210, 0}, projection, shift));
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(projection[i], (std::array<double, 3>{4, 2, 1})[static_cast<std::size_t>(i)], 1e-15) << i;
    EXPECT_NEAR(shift[i], (std::array<double, 3>{0, 0, 0.5})[static_cast<std::size_t>(i)], 1e-15) << i;
  }
  // Above the plane: no contact there, and the list ends at it (the short record after it, which
  // would stop the run, is never read); the outputs keep what they held.
  const double above[3] = {1, 2, 1.5};
  double untouched[3] = {kUntouched, kUntouched, kUntouched}, noShift[3] = {kUntouched, kUntouched, kUntouched};
  EXPECT_FALSE(checkPointAgainstGaps(above, std::vector<int32_t>{-210, 0, -207, 5}, untouched, noShift));
  // Inside the sphere the first surface already reports no contact.
  EXPECT_FALSE(checkPointAgainstGaps(above, std::vector<int32_t>{-207, 2, -210, 0}, untouched, noShift));
  // An empty list reports no contact and writes nothing.
  EXPECT_FALSE(checkPointAgainstGaps(x, std::vector<int32_t>{}, untouched, noShift));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(untouched[i], kUntouched);
    EXPECT_EQ(noShift[i], kUntouched);
  }
}

// Random nodes against random surfaces: the gap is the signed analytic distance and the contact
// point lies on the surface, on the line from the node along the normal.
TEST_F(SurfaceGap, AnalyticDistances) {
  prepare(3);
  // The fixed seed gives the same 200 trials on every run. Each trial adds plane number trial and
  // writes sphere and cylinder records under the same index.
  std::mt19937 generator(3);
  std::uniform_real_distribution<double> coordinate(-3, 3);
  std::uniform_real_distribution<double> radius(0.5, 2);
  auto norm = [](const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
  for (int trial = 0; trial < 200; ++trial) {
    const double x[3] = {coordinate(generator), coordinate(generator), coordinate(generator)};
    const double p[3] = {coordinate(generator), coordinate(generator), coordinate(generator)};
    const double n[3] = {coordinate(generator), coordinate(generator), coordinate(generator)};
    const double R = radius(generator);
    // Plane through p with normal n.
    addPlane({p[0], p[1], p[2]}, {n[0], n[1], n[2]}, 0);
    const Gap plane = at(-210, trial, {x[0], x[1], x[2]});
    const double signedDistance = ((x[0] - p[0]) * n[0] + (x[1] - p[1]) * n[1] + (x[2] - p[2]) * n[2]) / norm(n);
    EXPECT_NEAR(plane.gap, signedDistance, 1e-12);
    // The plane's contact threshold is taken as 1e-9, matching the bounds seen in
    // PlanesInThreeDimensions.
    EXPECT_EQ(plane.contact, signedDistance < 1e-9 ? 1 : 0);
    const double onPlane[3] = {plane.point[0] - p[0], plane.point[1] - p[1], plane.point[2] - p[2]};
    EXPECT_NEAR(onPlane[0] * n[0] + onPlane[1] * n[1] + onPlane[2] * n[2], 0.0, 1e-12);

    // Sphere kept outside, centred at p.
    const double sphere[5] = {R, p[0], p[1], p[2], 1};
    mdbWriteRealRecord(kDbGeomSphere, trial, sphere, 5);
    const Gap ball = at(-207, trial, {x[0], x[1], x[2]});
    const double v[3] = {x[0] - p[0], x[1] - p[1], x[2] - p[2]};
    const double band = std::min(R * 1e-5, 1e-5);
    EXPECT_NEAR(ball.gap, norm(v) - R, 1e-12);
    EXPECT_EQ(ball.contact, norm(v) - R < band ? 1 : 0);
    EXPECT_NEAR(std::hypot(ball.point[0] - p[0], ball.point[1] - p[1], ball.point[2] - p[2]), R, 1e-12);

    // Cylinder kept outside, axis from p along n with length 6.
    const double length = norm(n);
    const double cylinder[8] = {
        R, p[0], p[1], p[2], p[0] + 6 * n[0] / length, p[1] + 6 * n[1] / length, p[2] + 6 * n[2] / length, 1};
    mdbWriteRealRecord(kDbGeomCylinder, trial, cylinder, 8);
    const Gap tube = at(-206, trial, {x[0], x[1], x[2]});
    const double along = (v[0] * n[0] + v[1] * n[1] + v[2] * n[2]) / length;
    // A node whose projection falls outside the 6-unit axis gets no cylinder gap, and the rest of
    // the trial is skipped.
    if (along < 0 || along > 6) {
      EXPECT_EQ(tube.gap, kUntouched);
      continue;
    }
    double radial[3];
    for (int i = 0; i < 3; ++i) radial[i] = v[i] - along * n[i] / length;
    EXPECT_NEAR(tube.gap, norm(radial) - R, 1e-12);
    EXPECT_EQ(tube.contact, norm(radial) - R < 1e-9 ? 1 : 0);
    // The contact point is on the cylinder and the node lies on its normal line.
    double fromPoint[3], offAxis[3];
    // The node should equal the contact point plus the gap times the normal, which puts it on the
    // normal line at the signed distance.
    for (int i = 0; i < 3; ++i) fromPoint[i] = x[i] - tube.point[i] - tube.gap * tube.normal[i];
    EXPECT_NEAR(norm(fromPoint), 0.0, 1e-12);
    const double t =
        ((tube.point[0] - p[0]) * n[0] + (tube.point[1] - p[1]) * n[1] + (tube.point[2] - p[2]) * n[2]) / length;
    for (int i = 0; i < 3; ++i) offAxis[i] = tube.point[i] - p[i] - t * n[i] / length;
    EXPECT_NEAR(norm(offAxis), R, 1e-12);
  }
}

}  // namespace
}  // namespace vorbix::test
