// Face and edge loads on the shapes real meshes have, through the program itself: a trapezoid
// face of every solid that takes pressure, a curved three-node edge, an axisymmetric edge away
// from the axis and the film, flux and radiation of a tapered brick face, each against its
// consistent nodal loads integrated by hand; a tapered hexa8 block under pressure and under a
// film, and an axisymmetric ring, against the peer solver's displacements and temperatures on the
// same mesh.
//
// Reading nodal loads: every node of the loaded element hangs on springs to the ground of
// stiffness k (bc_nodestiffness) far above the element's own, so that it moves by F / k (to a
// relative 1e-14 here); the export file .lcn holds the displacements as doubles. Heat flows are
// read as the reactions (sum_t) of nodes held at one temperature, where the conduction is zero.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "field_run.h"
#include "mesh_text.h"
#include "program_run.h"
#include "support/export_reader.h"
#include "support/restart_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr double kYoung = 210000.0, kPoisson = 0.3;
constexpr double kSpring = 1e20;  // the springs that read the nodal loads (force per length)
constexpr double kTwoPi = 6.283185307179586;

// A small job: its mesh (elements numbered from 1 in their order, all in body 1) and its sets.
struct Job {
  int32_t dimension = 3;
  bool axisymmetric = false;
  double planeThickness = 0.0;  // above 0: plane stress of this thickness; else plane strain
  bool thermal = false;
  std::string integration;  // the material's integration_type, when given
  double conductivity = 45.0;
  bool saveState = false;  // the run saves its state (.rs, the nodal values in double precision)
  std::map<int32_t, Point> nodes;
  ElementList elements;
  std::vector<std::string> sets;
};

std::string item(const std::vector<int32_t>& geometry) {
  std::string text;
  for (std::size_t i = 0; i < geometry.size(); ++i) {
    text += "<geometry i=\"" + std::to_string(i) + "\">" + std::to_string(geometry[i]) + "</geometry>";
  }
  return text;
}

// A set of the type on the geometry items, its variables and values, with the factor 1 at the
// end of the step (0 at its start).
std::string condition(const std::string& type, const std::vector<int32_t>& geometry,
                      const std::vector<std::string>& variables, const std::vector<double>& values) {
  std::string text = "<boundary_condition><type>" + type + "</type>" + item(geometry);
  for (std::size_t i = 0; i < variables.size(); ++i) {
    text += "<type_variables i=\"" + std::to_string(i) + "\">" + variables[i] + "</type_variables>";
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    text += "<type_values i=\"" + std::to_string(i) + "\">" + exactNumber(values[i]) + "</type_values>";
  }
  return text + timeAlways() + "</boundary_condition>\n";
}

// Springs of stiffness kSpring on every node of the element, in every direction.
std::string springs(const Job& job, int32_t element) {
  const std::vector<std::string> names = job.dimension == 3 ? std::vector<std::string>{"dispx", "dispy", "dispz"}
                                                            : std::vector<std::string>{"dispx", "dispy"};
  return condition("bc_nodestiffness", {0, element}, names, std::vector<double>(names.size(), kSpring));
}

std::string modelText(const Job& job) {
  const std::string field = job.thermal ? "thermal_field" : "continuum_field";
  std::string system = "<field_dimension>" + std::to_string(job.dimension) + "</field_dimension>";
  if (job.axisymmetric) system += "<opt_axisymmetric>1</opt_axisymmetric>";
  if (job.planeThickness > 0.0) system += "<opt_planestress>1</opt_planestress>";
  std::string material = job.thermal ? valueProperty("prop_thermal_conductivity", job.conductivity)
                                     : valueProperty("prop_young_modulus", kYoung) +
                                           valueProperty("prop_poisson_ratio", kPoisson);
  if (job.planeThickness > 0.0) material += valueProperty("prop_thickness", job.planeThickness);
  if (!job.integration.empty()) material += "<integration_type>" + job.integration + "</integration_type>";
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>" +
                     system + "<sys_analysis_type>static</sys_analysis_type><sys_analysis_field i=\"0\">" + field +
                     "</sys_analysis_field><sys_timestep><start_time>0</start_time><finish_time>1</finish_time>"
                     "<start_time_increment>1</start_time_increment></sys_timestep><sys_timestep_solver><solver1>"
                     "solver_direct</solver1><solver2>solver_direct</solver2></sys_timestep_solver>"
                     "<sys_timestep_solver_tolerance><errornorm>1e-08</errornorm><maxiter>5</maxiter>"
                     "<bool_automaticstep>0</bool_automaticstep></sys_timestep_solver_tolerance>" +
                     (job.saveState ? "<sys_opt_restart><bool_norestart>0</bool_norestart></sys_opt_restart>" : "") +
                     "</system>\n"
                     "<material><name>m</name><material_type i=\"0\">" + field + "</material_type><geometry i=\"0\">4"
                     "</geometry><geometry i=\"1\">1</geometry>" + material + "</material>\n";
  for (const std::string& set : job.sets) text += set;
  return text;
}

struct JobResults {
  Results nodes;                           // the .oub columns of the last step
  std::map<int32_t, Point> displacement;   // from .lcn, as doubles
  restart::File state;                     // the saved state (Job::saveState)
  // A node column in double precision: the nodal record's value that the column holds rounded,
  // found as the record position whose values round to the column's at every node given.
  std::optional<std::map<int32_t, double>> precise(const std::string& name, const std::vector<int32_t>& ids) const {
    const std::optional<std::vector<double>>& first = state.nodes.entries.at(static_cast<std::size_t>(ids.front()));
    if (!first) return std::nullopt;
    for (std::size_t p = 0; p < first->size(); ++p) {
      std::map<int32_t, double> values;
      for (const int32_t node : ids) {
        const auto& record = state.nodes.entries.at(static_cast<std::size_t>(node));
        if (!record || record->size() <= p || static_cast<float>((*record)[p]) != static_cast<float>(nodes.last(name, node))) break;
        values[node] = (*record)[p];
      }
      if (values.size() == ids.size()) return values;
    }
    return std::nullopt;
  }
};

std::optional<JobResults> runJob(const TempDir& dir, const Job& job) {
  writeFile(dir.file("job.xmd"), modelText(job) + "</feamodel>\n");
  writeFile(dir.file("job.fe"), meshFileText(job.nodes, job.elements));
  writeFile(dir.file("job.geo"), oneBodyGeometryText(job.elements.size()));
  const std::optional<Results> results = runFieldModel(dir, dir.file("job.xmd"), false, {{"KIVO_SW", "1"}});
  if (!results) return std::nullopt;
  JobResults out{*results, {}, {}};
  if (job.saveState) {
    out.state = restart::readRestart(readFile(dir.file("job.rs")), false);
    EXPECT_TRUE(out.state.problems.empty());
  }
  if (job.thermal) return out;
  const exports::MotionFile motion = exports::readLcn(readFile(dir.file("job.lcn")));
  EXPECT_TRUE(motion.sound()) << motion.report();
  if (motion.steps.empty()) return std::nullopt;
  for (const exports::NodeMotion& m : motion.steps.back().nodes) {
    out.displacement[m.node] = {m.displacement[0], m.displacement[1], m.displacement[2]};
  }
  return out;
}

// The nodal loads the springs read: k u at every node.
std::map<int32_t, Point> springLoads(const JobResults& r) {
  std::map<int32_t, Point> loads;
  for (const auto& [node, u] : r.displacement) loads[node] = {kSpring * u[0], kSpring * u[1], kSpring * u[2]};
  return loads;
}

void expectLoads(const std::map<int32_t, Point>& read, const std::map<int32_t, Point>& expected, double tolerance) {
  for (const auto& [node, f] : expected) {
    ASSERT_TRUE(read.count(node)) << "node " << node;
    for (std::size_t c = 0; c < 3; ++c) {
      EXPECT_NEAR(read.at(node)[c], f[c], tolerance) << "node " << node << " component " << c;
    }
  }
}

// ---- Faces of solids ------------------------------------------------------------------------

// The trapezoid: parallel sides 1.8 (v = 0) and 1 (v = 1), height 1; point (u, v) of the unit
// square at x = 0.4 v + u (1.8 - 0.8 v), y = v, so that its area element is (1.8 - 0.8 v) du dv.
Point trapezoid(double u, double v) { return {0.4 * v + u * (1.8 - 0.8 * v), v, 0.0}; }

// The moments int_0^1 L_j(v) dv and int_0^1 v L_j(v) dv of the Lagrange polynomials of p + 1
// equally spaced nodes on [0, 1], worked by hand (symmetry, and the exactness of the
// interpolation of v^2 and v^4): the nodal share of node (i, j) of the trapezoid is
// m0_i (1.8 m0_j - 0.8 m1_j).
struct Moments {
  std::vector<double> m0, m1;
};
Moments lagrangeMoments(int32_t p) {
  switch (p) {
    case 1: return {{1.0 / 2, 1.0 / 2}, {1.0 / 6, 1.0 / 3}};
    case 2: return {{1.0 / 6, 2.0 / 3, 1.0 / 6}, {0.0, 1.0 / 3, 1.0 / 6}};
    default: return {{1.0 / 8, 3.0 / 8, 3.0 / 8, 1.0 / 8}, {1.0 / 60, 3.0 / 40, 3.0 / 10, 13.0 / 120}};
  }
}

// A turn of the whole element (30 degrees about x, then 20 about z), so that the loaded face
// lies in no plane of the axes and each load has all three components.
Point turned(const Point& p) {
  const double a = M_PI / 6, b = M_PI / 9;
  const Point q{p[0], std::cos(a) * p[1] - std::sin(a) * p[2], std::sin(a) * p[1] + std::cos(a) * p[2]};
  return {std::cos(b) * q[0] - std::sin(b) * q[1], std::sin(b) * q[0] + std::cos(b) * q[1], q[2]};
}

struct SolidCase {
  const char* type;
  int32_t order;  // nodes per direction less one (bricks); 0 for tetra4, -1 for tetra10
};

// One brick of order p: the trapezoid at z = 1 over a tapered base (z = 0.3 u at w = 0), turned;
// its face 5 (the nodes at w = 1) is loaded. Node (i, j, k) is node 1 + i + b (j + b k).
Job brickWithTrapezoidTop(const SolidCase& c, double pressure, std::map<int32_t, Point>& expected) {
  Job job;
  const int32_t p = c.order, b = p + 1;
  const Moments m = lagrangeMoments(p);
  const Point normal = turned({0.0, 0.0, 1.0});
  std::vector<int32_t> nodes;
  for (int32_t k = 0; k <= p; ++k)
    for (int32_t j = 0; j <= p; ++j)
      for (int32_t i = 0; i <= p; ++i) {
        const double u = static_cast<double>(i) / p, v = static_cast<double>(j) / p, w = static_cast<double>(k) / p;
        Point x = trapezoid(u, v);
        x[2] = w + (1.0 - w) * 0.3 * u;
        const int32_t id = 1 + i + b * (j + b * k);
        job.nodes[id] = turned(x);
        nodes.push_back(id);
        const std::size_t iu = static_cast<std::size_t>(i), jv = static_cast<std::size_t>(j);
        const double share = k == p ? m.m0[iu] * (1.8 * m.m0[jv] - 0.8 * m.m1[jv]) : 0.0;
        expected[id] = {-pressure * share * normal[0], -pressure * share * normal[1], -pressure * share * normal[2]};
      }
  job.elements.push_back({c.type, nodes});
  job.sets = {condition("bc_pressure", {1, 1, 5}, {}, {pressure})};
  return job;
}

// One tetrahedron whose face 0 (opposite D) is the triangle A (0, 0, 1), B (1.8, 0, 1),
// C (1.4, 1, 1) of area 0.9, D above it, turned: a uniform pressure gives a third of p A to each
// corner of tetra4, and to each mid-side node of tetra10 with nothing at its corners.
Job tetraWithLoadedFace(const SolidCase& c, double pressure, std::map<int32_t, Point>& expected) {
  Job job;
  const Point A{0, 0, 1}, B{1.8, 0, 1}, C{1.4, 1, 1}, D{0.8, 0.4, 2.1};
  const auto mid = [](const Point& a, const Point& b) {
    return Point{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
  };
  const bool quadratic = c.order < 0;
  // Node order A, B, C, D; tetra10: A, AB, B, AC, BC, C, AD, BD, CD, D.
  const std::vector<Point> points = quadratic ? std::vector<Point>{A, mid(A, B), B, mid(A, C), mid(B, C), C,
                                                                   mid(A, D), mid(B, D), mid(C, D), D}
                                              : std::vector<Point>{A, B, C, D};
  const std::vector<bool> carries =
      quadratic ? std::vector<bool>{false, true, false, true, true, false, false, false, false, false}
                : std::vector<bool>{true, true, true, false};
  const Point inward = turned({0.0, 0.0, 1.0});  // the face's outward normal is -z before the turn
  std::vector<int32_t> nodes;
  for (std::size_t n = 0; n < points.size(); ++n) {
    const int32_t id = 11 + 2 * static_cast<int32_t>(n);  // node numbers with gaps
    job.nodes[id] = turned(points[n]);
    nodes.push_back(id);
    const double share = carries[n] ? 0.9 / 3 : 0.0;
    expected[id] = {pressure * share * inward[0], pressure * share * inward[1], pressure * share * inward[2]};
  }
  job.elements.push_back({c.type, nodes});
  job.sets = {condition("bc_pressure", {1, 1, 0}, {}, {pressure})};
  return job;
}

// A uniform pressure of 100 on the trapezoid face (140 in all) puts 38.33 on each corner of its
// long side and 31.67 on each of its short side on hexa8 (not 35 each), and the hand integrals of
// the quadratic and cubic bricks' shape functions on theirs; the triangle faces of the
// tetrahedra get their shares too. Every other node carries nothing.
TEST(FaceLoadShapes, PressureOnATaperedFaceGivesTheConsistentNodalLoadsOfEverySolid) {
  const SolidCase cases[] = {{"hexa8", 1}, {"hexa27", 2}, {"hexa64", 3}, {"tetra4", 0}, {"tetra10", -1}};
  const double pressure = 100.0;
  for (const SolidCase& c : cases) {
    SCOPED_TRACE(c.type);
    std::map<int32_t, Point> expected;
    Job job = c.order > 0 ? brickWithTrapezoidTop(c, pressure, expected) : tetraWithLoadedFace(c, pressure, expected);
    job.sets.push_back(springs(job, 1));
    TempDir dir;
    const std::optional<JobResults> r = runJob(dir, job);
    ASSERT_TRUE(r);
    const std::map<int32_t, Point> loads = springLoads(*r);
    expectLoads(loads, expected, 1e-12 * pressure);
    if (c.order == 1) {
      // The hexa8 corners by hand: 100 x 23/60 = 38.33 on the long side, 100 x 19/60 = 31.67 on
      // the short one. Nodes (0, 0, 1) and (0, 1, 1).
      const Point normal = turned({0.0, 0.0, 1.0});
      EXPECT_NEAR(loads.at(5)[2], -pressure * 23.0 / 60 * normal[2], 1e-12 * pressure);
      EXPECT_NEAR(loads.at(7)[2], -pressure * 19.0 / 60 * normal[2], 1e-12 * pressure);
    }
  }
}

// ---- Edges of plane and axisymmetric elements ---------------------------------------------------

// Polynomials in the edge's coordinate xi on [-1, 1], by their coefficients from xi^0 up.
using Polynomial = std::vector<double>;

Polynomial times(const Polynomial& a, const Polynomial& b) {
  Polynomial c(a.size() + b.size() - 1, 0.0);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < b.size(); ++j) c[i + j] += a[i] * b[j];
  return c;
}

double integral(const Polynomial& a) {
  double sum = 0.0;
  for (std::size_t k = 0; k < a.size(); k += 2) sum += a[k] * 2.0 / static_cast<double>(k + 1);
  return sum;
}

// The consistent loads of a pressure p on the three-node edge x1 (xi = -1), xm (xi = 0), x3 (xi =
// 1) of an element on its left: F_a = -p int N_a n dS = -p int N_a w(xi) (t_y, -t_x) dxi, with
// t = dx/dxi, n |t| = t x e_z, and w = the thickness, or 2 pi r(xi) in axisymmetry; exact
// polynomial integrals.
std::array<Point, 3> curvedEdgeLoads(const Point& x1, const Point& xm, const Point& x3, double pressure,
                                     bool axisymmetric, double thickness) {
  const std::array<Polynomial, 3> N = {Polynomial{0.0, -0.5, 0.5}, Polynomial{1.0, 0.0, -1.0},
                                       Polynomial{0.0, 0.5, 0.5}};
  const auto coordinate = [&](std::size_t c) {
    Polynomial x(3, 0.0);
    const Point* nodes[3] = {&x1, &xm, &x3};
    for (std::size_t a = 0; a < 3; ++a)
      for (std::size_t k = 0; k < 3; ++k) x[k] += N[a][k] * (*nodes[a])[c];
    return x;
  };
  const Polynomial x = coordinate(0), y = coordinate(1);
  const Polynomial tx{x[1], 2.0 * x[2]}, ty{y[1], 2.0 * y[2]};
  const Polynomial w = axisymmetric ? times(Polynomial{kTwoPi}, x) : Polynomial{thickness};
  std::array<Point, 3> loads{};
  for (std::size_t a = 0; a < 3; ++a) {
    const Polynomial weight = times(N[a], w);
    loads[a] = {-pressure * integral(times(weight, ty)), pressure * integral(times(weight, tx)), 0.0};
  }
  return loads;
}

// A pressure on a curved three-node edge (its middle node off the chord and off its middle) of a
// quad9 and of a tri6, in plane stress of thickness 0.5 and in axisymmetry: the loads follow each
// point's own normal, against the hand integral above (the centre's normal at every point would
// turn them with the edge).
TEST(FaceLoadShapes, PressureOnACurvedThreeNodeEdgeFollowsEachPointsNormal) {
  struct Case {
    const char* what;
    const char* type;
    bool axisymmetric;
    std::vector<Point> nodes;         // in the element's node order
    std::array<std::size_t, 3> edge;  // the curved edge's nodes, first, middle, last (element on its left)
  };
  // quad9: tensor order, its right edge (nodes 2, 5, 8) bowed out; tri6: A, AB, B, AC, BC, C, its
  // edge B, BC, C bowed out. The axisymmetric quad9 lies away from the axis (x from 1).
  const std::vector<Point> quad9 = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0.5, 0}, {1.05, 0.5, 0}, {2.3, 0.6, 0},
                                    {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
  std::vector<Point> quad9Away = quad9;
  for (Point& p : quad9Away) p[0] += 1.0;
  const std::vector<Point> tri6 = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0.6, 0.75, 0}, {1.75, 0.9, 0}, {1.2, 1.5, 0}};
  const Case cases[] = {{"quad9, plane stress", "quad9", false, quad9, {2, 5, 8}},
                        {"tri6, plane stress", "tri6", false, tri6, {2, 4, 5}},
                        {"quad9, axisymmetric", "quad9", true, quad9Away, {2, 5, 8}},
                        {"tri6, axisymmetric", "tri6", true, [&] {
                           std::vector<Point> away = tri6;
                           for (Point& p : away) p[0] += 1.0;
                           return away;
                         }(), {2, 4, 5}}};
  const double pressure = 40.0, thickness = 0.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Job job;
    job.dimension = 2;
    job.axisymmetric = c.axisymmetric;
    job.planeThickness = c.axisymmetric ? 0.0 : thickness;
    std::vector<int32_t> nodes;
    for (std::size_t n = 0; n < c.nodes.size(); ++n) {
      const int32_t id = 3 + 4 * static_cast<int32_t>(n);
      job.nodes[id] = c.nodes[n];
      nodes.push_back(id);
    }
    job.elements.push_back({c.type, nodes});
    const int32_t first = nodes[c.edge[0]], last = nodes[c.edge[2]];
    job.sets = {condition("bc_pressure", {2, 1, first, last, -1}, {}, {pressure}), springs(job, 1)};
    std::map<int32_t, Point> expected;
    for (const int32_t id : nodes) expected[id] = {0.0, 0.0, 0.0};
    const std::array<Point, 3> loads = curvedEdgeLoads(c.nodes[c.edge[0]], c.nodes[c.edge[1]], c.nodes[c.edge[2]],
                                                       pressure, c.axisymmetric, thickness);
    for (std::size_t a = 0; a < 3; ++a) expected[nodes[c.edge[a]]] = loads[a];
    TempDir dir;
    const std::optional<JobResults> r = runJob(dir, job);
    ASSERT_TRUE(r);
    expectLoads(springLoads(*r), expected, 1e-12 * pressure * (c.axisymmetric ? 20.0 : 1.0));
  }
}

// The axisymmetric ring: x radial, y axial, r from 1 to 2. A pressure of 3 on the edge from r = 1
// to r = 2 puts 2 pi p int N_a r dr on its nodes: 4 pi = 12.57 at r = 1 and 5 pi = 15.71 at r = 2
// (not 14.14 at both). One tapered quad4 (its lower right corner raised), its edge at y = 1 loaded.
TEST(FaceLoadShapes, AxisymmetricEdgeLoadsTakeTheRadiusOfEveryPoint) {
  Job job;
  job.dimension = 2;
  job.axisymmetric = true;
  job.nodes = {{2, {1.0, 0.0, 0.0}}, {4, {2.0, 0.3, 0.0}}, {6, {1.0, 1.0, 0.0}}, {8, {2.0, 1.0, 0.0}}};
  job.elements.push_back({"quad4", {2, 4, 6, 8}});
  const double pressure = 3.0;
  job.sets = {condition("bc_pressure", {2, 1, 8, 6, -1}, {}, {pressure}), springs(job, 1)};
  TempDir dir;
  const std::optional<JobResults> r = runJob(dir, job);
  ASSERT_TRUE(r);
  const std::map<int32_t, Point> expected = {
      {2, {0, 0, 0}}, {4, {0, 0, 0}}, {6, {0.0, -4.0 * M_PI, 0.0}}, {8, {0.0, -5.0 * M_PI, 0.0}}};
  expectLoads(springLoads(*r), expected, 1e-12 * 5.0 * M_PI);
}

// The ring of r 1 to 2 and height 1 in two tapered quad4 (the middle nodes at y = 0.4 and 0.6),
// its base on rollers (y held), the pressure p = 3 on its top, the full Gauss rule: with the
// consistent loads the stress is -p along the axis everywhere, so u_r = nu p r / E and
// u_y = -p y / E at every node. The peer solver (CalculiX 2.20, CAX4, the same nodes and
// elements, *DLOAD P3 3 on the top element, nodes 1 and 2 held in direction 2, *NODE PRINT U)
// gives the displacements below; it runs CAX4 as a thin three-dimensional wedge, whose radial
// displacement is 1.5e-4 below the closed form (its axial one is exact to its print), hence the
// looser bound against it.
TEST(FaceLoadShapes, AxisymmetricRingUnderAxialPressureMatchesThePeerAndTheClosedForm) {
  Job job;
  job.dimension = 2;
  job.axisymmetric = true;
  job.nodes = {{1, {1.0, 0.0, 0.0}}, {2, {2.0, 0.0, 0.0}}, {3, {1.0, 0.4, 0.0}},
               {4, {2.0, 0.6, 0.0}}, {5, {1.0, 1.0, 0.0}}, {6, {2.0, 1.0, 0.0}}};
  job.elements = {{"quad4", {1, 2, 3, 4}}, {"quad4", {3, 4, 5, 6}}};
  job.integration = "intgauss";  // the full Gauss rule, as the peer's CAX4
  const double pressure = 3.0;
  job.sets = {condition("bc_pressure", {2, 2, 6, 5, -1}, {}, {pressure}),
              condition("bc_nodefixed", {3, 1, 3, 2}, {"dispy"}, {0.0})};
  const std::map<int32_t, std::array<double, 2>> peer = {
      {1, {4.285062E-06, 0.0}},           {2, {8.570123E-06, 0.0}},
      {3, {4.285062E-06, -5.714286E-06}}, {4, {8.570123E-06, -8.571429E-06}},
      {5, {4.285062E-06, -1.428571E-05}}, {6, {8.570123E-06, -1.428571E-05}}};
  TempDir dir;
  const std::optional<JobResults> r = runJob(dir, job);
  ASSERT_TRUE(r);
  const double scale = pressure / kYoung;  // 1.4e-5, the largest displacement
  for (const auto& [node, x] : job.nodes) {
    SCOPED_TRACE("node " + std::to_string(node));
    const Point& u = r->displacement.at(node);
    EXPECT_NEAR(u[0], kPoisson * pressure * x[0] / kYoung, 1e-9 * scale);
    EXPECT_NEAR(u[1], -pressure * x[1] / kYoung, 1e-9 * scale);
    EXPECT_NEAR(u[0], peer.at(node)[0], 3e-4 * scale);
    EXPECT_NEAR(u[1], peer.at(node)[1], 1e-6 * scale);
  }
}

// ---- The tapered block against the peer ----------------------------------------------------------

// The tapered block: 2 x 2 x 2 hexa8 over the trapezoid (x = 0.4 v + u (1.8 - 0.8 v), y = v) up
// to the inclined top z = 1 + 0.2 x (z = w (1 + 0.2 x)), node (i, j, k) at u, v, w = i/2, j/2,
// k/2 numbered 1 + i + 3 j + 9 k; its base clamped, a pressure of 100 on its top (each top face a
// tapered quadrilateral). E = 210000, nu = 0.3, the full Gauss rule (intgauss).
// The peer solver (CalculiX 2.20) on the same nodes and elements (C3D8, its nodes 1 2 4 3 5 6 8 7
// of ours), *DLOAD P2 100 on the four top elements, nodes 1 to 9 held in 1 to 3, *NODE PRINT U:
const std::map<int32_t, Point> kTaperedBlockPeer = {
    {10, {9.244707E-05, -3.491528E-05, -7.762651E-05}}, {11, {1.989305E-04, -7.032355E-05, -2.278592E-04}},
    {12, {3.935052E-04, -1.046445E-04, -5.012083E-04}}, {13, {1.106921E-04, 2.819573E-06, -7.598885E-05}},
    {14, {2.017392E-04, 7.401140E-06, -2.222465E-04}},  {15, {3.577167E-04, 2.562811E-05, -4.576682E-04}},
    {16, {1.087882E-04, 5.176393E-05, -1.089264E-04}},  {17, {1.830858E-04, 8.468586E-05, -2.441185E-04}},
    {18, {2.947494E-04, 1.322672E-04, -4.362416E-04}},  {19, {2.980988E-04, -7.647340E-05, -2.402812E-04}},
    {20, {5.195988E-04, -4.955993E-05, -4.931233E-04}}, {21, {7.662064E-04, -2.260588E-05, -8.888306E-04}},
    {22, {3.443114E-04, -1.859973E-05, -2.514735E-04}}, {23, {5.219925E-04, 1.966778E-05, -5.098820E-04}},
    {24, {7.153425E-04, 4.530449E-05, -8.521654E-04}},  {25, {3.846390E-04, 4.667165E-05, -2.925812E-04}},
    {26, {5.152427E-04, 9.222188E-05, -5.214829E-04}},  {27, {6.449543E-04, 1.123011E-04, -7.740177E-04}}};

// The tapered block's mesh; `top` gets the (kind 1) items of its top faces, `base` the (kind 3)
// items of its base nodes 1 to 9.
Job taperedBlock(std::vector<int32_t>& top, std::vector<int32_t>& base) {
  Job job;
  job.integration = "intgauss";
  const auto id = [](int32_t i, int32_t j, int32_t k) { return 1 + i + 3 * j + 9 * k; };
  for (int32_t k = 0; k <= 2; ++k)
    for (int32_t j = 0; j <= 2; ++j)
      for (int32_t i = 0; i <= 2; ++i) {
        Point x = trapezoid(i / 2.0, j / 2.0);
        x[2] = k / 2.0 * (1.0 + 0.2 * x[0]);
        job.nodes[id(i, j, k)] = x;
      }
  for (int32_t k = 0; k < 2; ++k)
    for (int32_t j = 0; j < 2; ++j)
      for (int32_t i = 0; i < 2; ++i) {
        std::vector<int32_t> corners;
        for (int32_t c = 0; c < 8; ++c) corners.push_back(id(i + (c & 1), j + ((c >> 1) & 1), k + (c >> 2)));
        job.elements.push_back({"hexa8", corners});
        if (k == 1) top.insert(top.end(), {1, static_cast<int32_t>(job.elements.size()), 5});
      }
  for (int32_t node = 1; node <= 9; ++node) base.insert(base.end(), {3, node});
  return job;
}

TEST(FaceLoadShapes, TaperedHexa8BlockUnderPressureMatchesThePeer) {
  std::vector<int32_t> top, base;
  Job job = taperedBlock(top, base);
  job.sets = {condition("bc_pressure", top, {}, {100.0}),
              condition("bc_nodefixed", base, {"dispx", "dispy", "dispz"}, {0.0, 0.0, 0.0})};
  TempDir dir;
  const std::optional<JobResults> r = runJob(dir, job);
  ASSERT_TRUE(r);
  const double largest = 8.888306E-04;
  for (const auto& [node, u] : kTaperedBlockPeer) {
    for (std::size_t c = 0; c < 3; ++c) {
      EXPECT_NEAR(r->displacement.at(node)[c], u[c], 1e-6 * largest) << "node " << node << " component " << c;
    }
  }
}

// The tapered block conducting heat (conductivity 45, the full Gauss rule), its base held at 100,
// a film of h = 25 to 20 on its top, whose temperatures vary over each tapered top face. The peer
// solver (CalculiX 2.20, DC3D8 on the same nodes and elements, *CONDUCTIVITY 45, *FILM F2 20, 25
// on the four top elements, nodes 1 to 9 held at 100 in direction 11, *HEAT TRANSFER, STEADY
// STATE, *NODE PRINT NT) gives the temperatures below with its consistent film; a film lumped on
// the nodes (the nodes' shares on the diagonal) is 0.5 % off them.
TEST(FaceLoadShapes, FilmOnTheTaperedBlockMatchesThePeersConsistentFilm) {
  const std::map<int32_t, double> peer = {
      {10, 8.618996E+01}, {11, 8.396151E+01}, {12, 8.173953E+01}, {13, 8.573022E+01}, {14, 8.396346E+01},
      {15, 8.220713E+01}, {16, 8.526171E+01}, {17, 8.396653E+01}, {18, 8.268044E+01}, {19, 7.196900E+01},
      {20, 6.797596E+01}, {21, 6.410901E+01}, {22, 7.114186E+01}, {23, 6.797767E+01}, {24, 6.489688E+01},
      {25, 7.030710E+01}, {26, 6.797869E+01}, {27, 6.569429E+01}};
  std::vector<int32_t> top, base;
  Job job = taperedBlock(top, base);
  job.thermal = true;
  job.sets = {condition("bc_convection", top, {"temp"}, {25.0, 20.0}),
              condition("bc_nodefixed", base, {"temp"}, {100.0})};
  TempDir dir;
  const std::optional<JobResults> r = runJob(dir, job);
  ASSERT_TRUE(r);
  for (const auto& [node, temperature] : peer) {
    // The bound: the peer's seven digits and the result file's single precision.
    EXPECT_NEAR(r->nodes.last("temp", node), temperature, 2e-5) << "node " << node;
  }
}

// ---- Heat on a tapered face ------------------------------------------------------------------

// The hexa8 of the trapezoid top (turned), every node held at 80 degrees (no conduction): the heat
// that the film (h 25 to 20 degrees), a flux of 700 and radiation (eps 0.8 to 400 degrees, in
// degrees Celsius) put into the trapezoid face is shared among its corners as the face's shape
// functions give, 23/60 and 19/60 of the face's heat per unit area, each corner's held
// temperature taking it (its reaction sum_t, the heat the node gives up to its support).
TEST(FaceLoadShapes, FilmFluxAndRadiationOnATaperedBrickFaceAreSharedConsistently) {
  const double wall = 80.0, sigma = 5.67e-8, absolute = -273.15;
  struct Case {
    const char* what;
    std::string set;
    double perArea;  // the heat entering the face per unit area
  };
  const double radiated = 0.8 * sigma * (std::pow(400.0 - absolute, 4) - std::pow(wall - absolute, 4));
  const Case cases[] = {
      {"film", condition("bc_convection", {1, 1, 5}, {"temp"}, {25.0, 20.0}), 25.0 * (20.0 - wall)},
      {"flux", condition("bc_flux", {1, 1, 5}, {"temp"}, {700.0}), 700.0},
      {"radiation", condition("bc_radiation", {1, 1, 5}, {"temp"}, {0.0, 0.0, sigma, 0.8, 400.0, absolute}), radiated}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<int32_t, Point> shares;
    Job job = brickWithTrapezoidTop({"hexa8", 1}, -1.0, shares);  // a unit pull: the loads are the shares x normal
    job.thermal = true;
    job.sets = {c.set, condition("bc_nodefixed", {0, 1}, {"temp"}, {wall})};
    TempDir dir;
    const std::optional<JobResults> r = runJob(dir, job);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->nodes.has("sum_t"));
    const Point normal = turned({0.0, 0.0, 1.0});
    for (const auto& [node, load] : shares) {
      const double share = load[2] / normal[2];
      EXPECT_NEAR(r->nodes.last("sum_t", node), c.perArea * share, 1e-6 * std::fabs(c.perArea)) << "node " << node;
    }
  }
}

// ---- Triangle faces ----------------------------------------------------------------------------

// Polynomials in the natural coordinates (xi, eta) of a triangle face, c[m][n] the coefficient of
// xi^m eta^n, and their exact integrals over the unit triangle: int xi^m eta^n = m! n! / (m + n + 2)!.
constexpr std::size_t kDegrees = 7;
using Poly2 = std::array<std::array<double, kDegrees>, kDegrees>;

Poly2 poly2(double constant, double xi, double eta) {
  Poly2 p{};
  p[0][0] = constant, p[1][0] = xi, p[0][1] = eta;
  return p;
}
Poly2 operator*(const Poly2& a, const Poly2& b) {
  Poly2 c{};
  for (std::size_t i = 0; i < kDegrees; ++i)
    for (std::size_t j = 0; i + j < kDegrees; ++j)
      for (std::size_t k = 0; i + j + k < kDegrees; ++k)
        for (std::size_t l = 0; i + j + k + l < kDegrees; ++l) c[i + k][j + l] += a[i][j] * b[k][l];
  return c;
}
Poly2 operator+(Poly2 a, const Poly2& b) {
  for (std::size_t i = 0; i < kDegrees; ++i)
    for (std::size_t j = 0; j < kDegrees; ++j) a[i][j] += b[i][j];
  return a;
}
Poly2 operator*(double f, Poly2 a) {
  for (auto& row : a)
    for (double& v : row) v *= f;
  return a;
}
Poly2 derivative(const Poly2& a, bool alongXi) {
  Poly2 d{};
  for (std::size_t i = 0; i < kDegrees; ++i)
    for (std::size_t j = 0; j < kDegrees; ++j) {
      if (alongXi && i > 0) d[i - 1][j] += static_cast<double>(i) * a[i][j];
      if (!alongXi && j > 0) d[i][j - 1] += static_cast<double>(j) * a[i][j];
    }
  return d;
}
double integral(const Poly2& a) {
  const auto factorial = [](std::size_t n) { return std::tgamma(static_cast<double>(n) + 1.0); };
  double sum = 0.0;
  for (std::size_t i = 0; i < kDegrees; ++i)
    for (std::size_t j = 0; i + j < kDegrees; ++j) sum += a[i][j] * factorial(i) * factorial(j) / factorial(i + j + 2);
  return sum;
}

// The shape functions of a triangle of 3 nodes (A, B, C) or 6 (A, AB, B, AC, BC, C) in the
// barycentric coordinates lambda_A = xi, lambda_B = eta, lambda_C = 1 - xi - eta.
std::vector<Poly2> triangleShapes(bool quadratic) {
  const Poly2 a = poly2(0, 1, 0), b = poly2(0, 0, 1), c = poly2(1, -1, -1);
  if (!quadratic) return {a, b, c};
  const auto corner = [](const Poly2& l) { return l * (2.0 * l + poly2(-1, 0, 0)); };
  return {corner(a), 4.0 * (a * b), corner(b), 4.0 * (a * c), 4.0 * (b * c), corner(c)};
}

// One tetrahedron whose face 0 (opposite D) is the triangle A (0, 0, 1), B (1.8, 0, 1), C (1.4,
// 1, 1) of area 0.9 (as above), D above it, turned; tetra10's mid-side nodes of that face moved
// off it by `bow` (outward, along -z before the turn, and along it) so that the face is curved.
// Nodes numbered 11, 13, ...; `face` gets the face's node numbers in the shape functions' order.
Job loadedTetra(bool quadratic, double bow, std::vector<int32_t>& face, std::vector<Point>& faceNodes) {
  Job job;
  const Point A{0, 0, 1}, B{1.8, 0, 1}, C{1.4, 1, 1}, D{0.8, 0.4, 2.1};
  const auto mid = [](const Point& a, const Point& b, const Point& off) {
    return Point{(a[0] + b[0]) / 2 + off[0], (a[1] + b[1]) / 2 + off[1], (a[2] + b[2]) / 2 + off[2]};
  };
  const Point none{0, 0, 0};
  // Node order A, B, C, D; tetra10: A, AB, B, AC, BC, C, AD, BD, CD, D.
  const std::vector<Point> points =
      quadratic ? std::vector<Point>{A, mid(A, B, {0.05 * bow, -0.3 * bow, -bow}), B, mid(A, C, {-0.1 * bow, 0.2 * bow, -0.6 * bow}),
                                     mid(B, C, {0.2 * bow, 0.1 * bow, -1.4 * bow}), C, mid(A, D, none), mid(B, D, none),
                                     mid(C, D, none), D}
                : std::vector<Point>{A, B, C, D};
  const std::vector<std::size_t> onFace = quadratic ? std::vector<std::size_t>{0, 1, 2, 3, 4, 5}
                                                    : std::vector<std::size_t>{0, 1, 2};
  std::vector<int32_t> nodes;
  for (std::size_t n = 0; n < points.size(); ++n) {
    const int32_t id = 11 + 2 * static_cast<int32_t>(n);
    job.nodes[id] = turned(points[n]);
    nodes.push_back(id);
  }
  for (const std::size_t n : onFace) {
    face.push_back(nodes[n]);
    faceNodes.push_back(job.nodes[nodes[n]]);
  }
  job.elements.push_back({quadratic ? "tetra10" : "tetra4", nodes});
  return job;
}

// A film (h 25 to 20 degrees) on the face of a tetra4 and of a tetra10 whose temperature is linear
// with the corners A, B, C of the face at 0, 1 and 2 (D at 3). The film's consistent shares
// r_a = h int (T_f - T) N_a dA by the hand integral: on the flat tetra4 face h (T_f A / 3 - A (T_a +
// 3) / 12), so that h int T N_a is h A (3, 4, 5) / 12 at T = 0, 1, 2 (0.125, 0.167, 0.208 of h A / 2),
// not h A / 3 each; on the tetra10 face the product of two quadratic shape functions is of degree
// four. And the radiation of the tetra4 face (eps 0.8 to 400 degrees, in degrees Celsius):
// r_a = eps sigma int (theta_env^4 - theta^4) N_a dA, theta = T + 273.15, of degree five. The
// nodes off the face are held on the field, the face's nodes are free and carry the nodal heat
// loads -r_a (bc_nodeapplied): with the consistent terms the face's nodes then take the linear
// field exactly, which the run's saved state (double precision) shows to 1e-10 (a film lumped at
// one point is singular on the tetra4 face; the four points of degree three on the tetra10 face
// miss it). The conductivity is 1e-12, so that the conduction adds nothing the bound can see.
TEST(FaceLoadShapes, FilmAndRadiationOnTriangleFacesUnderALinearTemperatureTakeTheConsistentShares) {
  const double h = 25.0, film = 20.0, area = 0.9;
  const double sigma = 5.67e-8, emissivity = 0.8, environment = 400.0, absolute = -273.15;
  const std::array<double, 4> corner = {0.0, 1.0, 2.0, 3.0};  // A, B, C, D
  for (const auto& [quadratic, radiation] : {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}}) {
    SCOPED_TRACE(std::string(quadratic ? "tetra10" : "tetra4") + (radiation ? ", radiation" : ", film"));
    std::vector<int32_t> face;
    std::vector<Point> faceNodes;
    Job job = loadedTetra(quadratic, 0.0, face, faceNodes);
    job.thermal = true;
    job.conductivity = 1e-12;
    job.saveState = true;
    // The corners' temperatures and, on tetra10, the mid-side nodes' means of theirs.
    const std::vector<std::array<std::size_t, 2>> ends =
        quadratic ? std::vector<std::array<std::size_t, 2>>{{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}, {0, 3},
                                                            {1, 3}, {2, 3}, {3, 3}}
                  : std::vector<std::array<std::size_t, 2>>{{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    std::map<int32_t, double> temperature;
    std::vector<int32_t> all;
    {
      std::size_t n = 0;
      for (const auto& [id, x] : job.nodes) {
        temperature[id] = (corner[ends[n][0]] + corner[ends[n][1]]) / 2;
        all.push_back(id);
        ++n;
      }
    }
    // The hand integral over the face, its area element constant: 2 A dxi deta.
    const std::vector<Poly2> N = triangleShapes(quadratic);
    Poly2 T{};
    for (std::size_t b = 0; b < N.size(); ++b) T = T + temperature.at(face[b]) * N[b];
    std::map<int32_t, double> share;
    const Poly2 theta = T + poly2(-absolute, 0, 0);
    const Poly2 fourth = (theta * theta) * (theta * theta);
    const double ambient = std::pow(environment - absolute, 4);
    for (std::size_t a = 0; a < N.size(); ++a) {
      share[face[a]] = radiation ? emissivity * sigma * 2.0 * area * integral((poly2(ambient, 0, 0) + (-1.0) * fourth) * N[a])
                                 : h * 2.0 * area * integral((poly2(film, 0, 0) + (-1.0) * T) * N[a]);
    }
    if (!quadratic && !radiation) {
      for (std::size_t a = 0; a < 3; ++a) {
        EXPECT_NEAR(share[face[a]], h * (film * area / 3 - area * (corner[a] + 3.0) / 12), 1e-12);
      }
    }
    for (const auto& [id, value] : temperature) {
      if (share.count(id)) {
        job.sets.push_back(condition("bc_nodeapplied", {3, id}, {"temp"}, {-share.at(id)}));
      } else {
        job.sets.push_back(condition("bc_nodefixed", {3, id}, {"temp"}, {value}));
      }
    }
    job.sets.push_back(radiation ? condition("bc_radiation", {1, 1, 0}, {"temp"},
                                             {0.0, 0.0, sigma, emissivity, environment, absolute})
                                 : condition("bc_convection", {1, 1, 0}, {"temp"}, {h, film}));
    TempDir dir;
    const std::optional<JobResults> r = runJob(dir, job);
    ASSERT_TRUE(r);
    const std::optional<std::map<int32_t, double>> solved = r->precise("temp", all);
    ASSERT_TRUE(solved) << "temp in the saved state";
    for (const auto& [id, value] : temperature) EXPECT_NEAR(solved->at(id), value, 1e-10 * 3.0) << "node " << id;
  }
}

// The same on a straight three-node edge (h 25 to 20 degrees, T linear along it): the right edge
// of a quad9 in a plane model of thickness 0.5, whose film matrix (two quadratic shape functions)
// is of degree four, and the edge B-C of a tri6 in an axisymmetric model away from the axis,
// where the weight 2 pi r makes it five. The edge's nodes are free under the nodal heat loads
// -r_a of the hand integral r_a = h int (T_f - T) N_a w dS, the others held on the field; the
// edge's nodes take the field to 1e-10 (two points of degree three miss it in the plane model).
TEST(FaceLoadShapes, FilmOnAThreeNodeEdgeUnderALinearTemperatureTakesTheConsistentShares) {
  const double h = 25.0, film = 20.0, thickness = 0.5;
  const auto field = [](const Point& x) { return 2.0 + 0.8 * x[0] - 0.3 * x[1]; };
  const auto middle = [](const Point& a, const Point& b) { return Point{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, 0.0}; };
  struct Case {
    const char* what;
    const char* type;
    bool axisymmetric;
    std::vector<Point> nodes;
    std::array<std::size_t, 3> edge;  // first, middle, last
  };
  const Point q0{0, 0, 0}, q2{2, 0, 0}, q6{0, 1, 0}, q8{2.2, 1.3, 0};
  const Point A{1.0, 0.0, 0.0}, B{3.0, 0.2, 0.0}, C{1.8, 1.4, 0.0};
  const Case cases[] = {
      {"quad9, plane", "quad9", false,
       {q0, middle(q0, q2), q2, middle(q0, q6), middle(middle(q0, q2), middle(q6, q8)), middle(q2, q8), q6, middle(q6, q8), q8},
       {2, 5, 8}},
      {"tri6, axisymmetric", "tri6", true, {A, middle(A, B), B, middle(A, C), middle(B, C), C}, {2, 4, 5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Job job;
    job.dimension = 2;
    job.axisymmetric = c.axisymmetric;
    job.planeThickness = c.axisymmetric ? 0.0 : thickness;
    job.thermal = true;
    job.conductivity = 1e-12;
    job.saveState = true;
    std::vector<int32_t> nodes;
    for (std::size_t n = 0; n < c.nodes.size(); ++n) {
      const int32_t id = 3 + 4 * static_cast<int32_t>(n);
      job.nodes[id] = c.nodes[n];
      nodes.push_back(id);
    }
    job.elements.push_back({c.type, nodes});
    // Along the edge, xi from -1 (first) to 1 (last): x(xi), T(xi), w(xi) and dS = L / 2 dxi.
    const Point& first = c.nodes[c.edge[0]];
    const Point& last = c.nodes[c.edge[2]];
    const Polynomial x{(first[0] + last[0]) / 2, (last[0] - first[0]) / 2};
    const double Tf = field(first), Tl = field(last);
    const Polynomial T{(Tf + Tl) / 2, (Tl - Tf) / 2};
    const Polynomial w = c.axisymmetric ? times(Polynomial{kTwoPi}, x) : Polynomial{thickness};
    const double halfLength = std::hypot(last[0] - first[0], last[1] - first[1]) / 2;
    const std::array<Polynomial, 3> N = {Polynomial{0.0, -0.5, 0.5}, Polynomial{1.0, 0.0, -1.0},
                                         Polynomial{0.0, 0.5, 0.5}};
    std::map<int32_t, double> share;
    for (std::size_t a = 0; a < 3; ++a) {
      const Polynomial gap{film - T[0], -T[1]};
      share[nodes[c.edge[a]]] = h * halfLength * integral(times(times(gap, N[a]), w));
    }
    for (std::size_t n = 0; n < nodes.size(); ++n) {
      const int32_t id = nodes[n];
      if (share.count(id)) {
        job.sets.push_back(condition("bc_nodeapplied", {3, id}, {"temp"}, {-share.at(id)}));
      } else {
        job.sets.push_back(condition("bc_nodefixed", {3, id}, {"temp"}, {field(c.nodes[n])}));
      }
    }
    job.sets.push_back(condition("bc_convection", {2, 1, nodes[c.edge[0]], nodes[c.edge[2]], -1}, {"temp"}, {h, film}));
    TempDir dir;
    const std::optional<JobResults> r = runJob(dir, job);
    ASSERT_TRUE(r);
    const std::optional<std::map<int32_t, double>> solved = r->precise("temp", nodes);
    ASSERT_TRUE(solved) << "temp in the saved state";
    for (std::size_t n = 0; n < nodes.size(); ++n) {
      EXPECT_NEAR(solved->at(nodes[n]), field(c.nodes[n]), 1e-10 * field(q8)) << "node " << nodes[n];
    }
  }
}

// A pressure of 100 on the curved six-node face of a tetra10 (its mid-side nodes off the plane
// of its corners and off the middles of its sides): the consistent loads -p int N_a n dA, with
// n dA = t_xi x t_eta dxi deta of the face's quadratic map (a product of degree four with N_a),
// by the hand integral, to 1e-10 of p A; the face's corners carry loads of their own.
TEST(FaceLoadShapes, PressureOnACurvedSixNodeFaceGivesTheConsistentNodalLoads) {
  const double pressure = 100.0, area = 0.9;
  std::vector<int32_t> face;
  std::vector<Point> faceNodes;
  Job job = loadedTetra(true, 0.15, face, faceNodes);
  job.sets = {condition("bc_pressure", {1, 1, 0}, {}, {pressure}), springs(job, 1)};
  const std::vector<Poly2> N = triangleShapes(true);
  std::array<Poly2, 3> x{}, t1{}, t2{};
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t a = 0; a < 6; ++a) x[c] = x[c] + faceNodes[a][c] * N[a];
    t1[c] = derivative(x[c], true);
    t2[c] = derivative(x[c], false);
  }
  const std::array<Poly2, 3> normal = {t1[1] * t2[2] + (-1.0) * (t1[2] * t2[1]), t1[2] * t2[0] + (-1.0) * (t1[0] * t2[2]),
                                       t1[0] * t2[1] + (-1.0) * (t1[1] * t2[0])};
  // Outward: away from D (node 29).
  const Point D = job.nodes.at(29);
  double outward = 0.0;
  for (std::size_t c = 0; c < 3; ++c) {
    const double centre = integral(x[c]) * 2.0, n = integral(normal[c]) * 2.0;
    outward += n * (centre - D[c]);
  }
  const double sign = outward > 0.0 ? 1.0 : -1.0;
  std::map<int32_t, Point> expected;
  for (const auto& [id, p] : job.nodes) expected[id] = {0.0, 0.0, 0.0};
  double cornerLoad = 0.0;
  for (std::size_t a = 0; a < 6; ++a) {
    for (std::size_t c = 0; c < 3; ++c) expected[face[a]][c] = -pressure * sign * integral(N[a] * normal[c]);
    if (a == 0) cornerLoad = std::hypot(expected[face[a]][0], expected[face[a]][1], expected[face[a]][2]);
  }
  EXPECT_GT(cornerLoad, 1e-3 * pressure * area);
  TempDir dir;
  const std::optional<JobResults> r = runJob(dir, job);
  ASSERT_TRUE(r);
  expectLoads(springLoads(*r), expected, 1e-10 * pressure * area);
}

}  // namespace
}  // namespace vorbix::test
