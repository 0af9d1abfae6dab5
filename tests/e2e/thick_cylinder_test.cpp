// A thick cylinder under internal pressure (inner radius 1, outer 2, E 1000) in quad4 through the
// program: a quarter of its section in plane strain (8 elements through the wall, 8 around) and a
// strip of its wall in an axisymmetric model (8 through the wall, 2 along the axis, both ends
// held), against Lame's bore displacement for a long cylinder,
//   u(a) = (1 + nu) p a^2 / (E (b^2 - a^2)) ((1 - 2 nu) a + b^2 / a).
// Under the default rule a quad4 blends its strain operator towards one whose dilatation is
// taken at the element's centre; in plane strain and axisymmetric models that dilatation takes
// the out-of-plane normal strain too (zz, the hoop strain), so the element does not lock as nu
// nears 1/2. Plain Gauss keeps its point's own dilatation and locks (kept here as it is, as the
// measure of what the blend relaxes). The bore pressure is given as its consistent nodal forces
// (on the plane section those of the straight sides between the bore's nodes, on the axisymmetric
// strip the ring forces 2 pi a p h / 2), so that the runs show the elements and no face-load rule.
// The same section as a nearly incompressible rubber (neo-Hookean, total Lagrangian, dead loads
// to a bore displacement of some 5 %) against the hexa8 default on that section drawn one
// element thick, its z held at every node.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "field_run.h"
#include "mesh_text.h"
#include "program_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kInner = 1.0, kOuter = 2.0, kYoung = 1000.0;
constexpr int32_t kThrough = 8, kAround = 8, kAlong = 2;

double lameBore(double p, double nu) {
  const double a = kInner, b = kOuter;
  return (1.0 + nu) * p * a * a / (kYoung * (b * b - a * a)) * ((1.0 - 2.0 * nu) * a + b * b / a);
}

// Solid: the plane section drawn one element thick (hexa8); Wedge: the axisymmetric strip turned
// through 5 degrees about the axis (hexa8, one element around).
enum class Model { PlaneStrain, Axisymmetric, Solid, Wedge };
constexpr double kWedgeAngle = 5.0 * kPi / 180.0;

// Node (i, j) of the section: i through the wall, j around the quarter (plane strain, solid) or
// along the axis (axisymmetric); the solid's second layer (k = 1) after the first. Numbers with gaps.
struct Cylinder {
  Model model = Model::PlaneStrain;
  double height = 0.5;     // the axisymmetric strip's length
  double thickness = 0.25;  // the solid's
  bool axial() const { return model == Model::Axisymmetric || model == Model::Wedge; }
  bool layers() const { return model == Model::Solid || model == Model::Wedge; }
  int32_t rows() const { return axial() ? kAlong : kAround; }
  int32_t node(int32_t i, int32_t j, int32_t k = 0) const {
    return 3 + 2 * (i + (kThrough + 1) * (j + (rows() + 1) * k));
  }
  Point position(int32_t i, int32_t j, int32_t k = 0) const {
    const double r = kInner + (kOuter - kInner) * i / kThrough;
    if (model == Model::Axisymmetric) return {r, height * j / kAlong, 0.0};
    if (model == Model::Wedge) return {r * std::cos(kWedgeAngle * k), r * std::sin(kWedgeAngle * k), height * j / kAlong};
    const double angle = 0.5 * kPi * j / kAround;
    return {j == kAround ? 0.0 : r * std::cos(angle), j == 0 ? 0.0 : r * std::sin(angle), thickness * k};
  }
  std::map<int32_t, Point> nodes() const {
    std::map<int32_t, Point> all;
    for (int32_t k = 0; k <= (layers() ? 1 : 0); ++k)
      for (int32_t j = 0; j <= rows(); ++j)
        for (int32_t i = 0; i <= kThrough; ++i) all[node(i, j, k)] = position(i, j, k);
    return all;
  }
  ElementList elements() const {
    ElementList list;
    for (int32_t j = 0; j < rows(); ++j)
      for (int32_t i = 0; i < kThrough; ++i) {
        std::vector<int32_t> corners;
        // The wedge's second direction is around the axis, its third along it.
        for (int32_t c = 0; c < (layers() ? 8 : 4); ++c) {
          const int32_t second = (c >> 1) & 1, third = (c >> 2) & 1;
          corners.push_back(model == Model::Wedge ? node(i + (c & 1), j + third, second)
                                                  : node(i + (c & 1), j + second, third));
        }
        list.emplace_back(layers() ? "hexa8" : "quad4", corners);
      }
    return list;
  }
  // The bore's nodal forces of the pressure p: per straight side between two bore nodes p times
  // its length along its normal, half to each end (plane strain per unit thickness, the solid
  // times its thickness, half to each layer); of the strip the ring forces 2 pi a p h / 2; of the
  // wedge, per flat bore face (its chord 2 sin(angle / 2) by its length along the axis) p times its
  // area, a quarter to each corner, as the radial part cos(angle / 2) of it in the nodes'
  // cylindrical frames (the supports around the axis take the rest).
  std::map<int32_t, Point> boreForces(double p) const {
    std::map<int32_t, Point> force;
    const auto add = [&force](int32_t id, double fx, double fy) {
      force[id][0] += fx;
      force[id][1] += fy;
    };
    for (int32_t j = 0; j < rows(); ++j) {
      const Point a = position(0, j), b = position(0, j + 1);
      if (model == Model::Wedge) {
        const double corner = p * 2.0 * std::sin(kWedgeAngle / 2.0) * (b[2] - a[2]) / 4.0 * std::cos(kWedgeAngle / 2.0);
        for (int32_t k = 0; k <= 1; ++k) {
          add(node(0, j, k), corner, 0.0);
          add(node(0, j + 1, k), corner, 0.0);
        }
        continue;
      }
      if (model == Model::Axisymmetric) {
        const double ring = 2.0 * kPi * kInner * p * (b[1] - a[1]);
        add(node(0, j), ring / 2.0, 0.0);
        add(node(0, j + 1), ring / 2.0, 0.0);
        continue;
      }
      // The side's normal into the wall, (dy, -dx) of the side from a to b, times p and its length.
      const double fx = p * (b[1] - a[1]), fy = -p * (b[0] - a[0]);
      const double share = model == Model::Solid ? thickness / 4.0 : 0.5;
      for (int32_t k = 0; k <= (model == Model::Solid ? 1 : 0); ++k) {
        add(node(0, j, k), share * fx, share * fy);
        add(node(0, j + 1, k), share * fx, share * fy);
      }
    }
    return force;
  }
};

std::string rampedOverTheRun() {
  return "<time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">0</time_values>"
         "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time>";
}

// The nodes' cylindrical frames about the z axis (radial, around, along), for the wedge's sets.
std::string cylindricalFrame(bool local) {
  return local ? "<use_local_coordinate>1</use_local_coordinate><nodal_local_coordinates><type>3</type><ax>0</ax>"
                 "<ay>0</ay><az>0</az><bx>0</bx><by>0</by><bz>1</bz></nodal_local_coordinates>"
               : "";
}

std::string nodesHeld(const std::vector<int32_t>& nodes, const std::string& variable, bool local = false) {
  std::string x = "<boundary_condition><type>bc_nodefixed</type>";
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    x += "<geometry i=\"" + std::to_string(2 * k) + "\">3</geometry><geometry i=\"" + std::to_string(2 * k + 1) +
         "\">" + std::to_string(nodes[k]) + "</geometry>";
  }
  return x + "<type_variables i=\"0\">" + variable + "</type_variables><type_values i=\"0\">0</type_values>" +
         timeAlways() + cylindricalFrame(local) + "</boundary_condition>\n";
}

std::string nodeForce(int32_t node, const std::string& variable, double value, bool local = false) {
  return "<boundary_condition><type>bc_nodeapplied</type><geometry i=\"0\">3</geometry><geometry i=\"1\">" +
         std::to_string(node) + "</geometry><type_variables i=\"0\">" + variable +
         "</type_variables><type_values i=\"0\">" + exactNumber(value) + "</type_values>" + rampedOverTheRun() +
         cylindricalFrame(local) + "</boundary_condition>\n";
}

struct Job {
  Cylinder cylinder;
  double pressure = 1.0;
  double poisson = 0.3;
  std::string rule;     // the material's integration type; empty: none given (default)
  bool rubber = false;  // neo-Hookean under total_lagrangian in `steps` steps, else linear elastic
  int32_t steps = 1;
};

// The conditions: symmetry on the cut planes (plane strain, solid), the ends held along the axis
// (axisymmetric, wedge), the solid's z held everywhere, the wedge's nodes held around the axis,
// and the bore's forces (the wedge's sets all in the nodes' cylindrical frames).
std::string conditions(const Job& job) {
  const Cylinder& c = job.cylinder;
  std::vector<int32_t> first, last, all;
  for (const auto& [id, x] : c.nodes()) all.push_back(id);
  for (int32_t k = 0; k <= (c.layers() ? 1 : 0); ++k)
    for (int32_t i = 0; i <= kThrough; ++i) {
      first.push_back(c.node(i, 0, k));
      last.push_back(c.node(i, c.rows(), k));
    }
  std::string text;
  const bool local = c.model == Model::Wedge;
  if (c.model == Model::Axisymmetric) {
    text += nodesHeld(first, "dispy") + nodesHeld(last, "dispy");
  } else if (local) {
    text += nodesHeld(first, "dispz", true) + nodesHeld(last, "dispz", true) + nodesHeld(all, "dispy", true);
  } else {
    text += nodesHeld(first, "dispy") + nodesHeld(last, "dispx");
  }
  if (c.model == Model::Solid) text += nodesHeld(all, "dispz");
  for (const auto& [id, f] : c.boreForces(job.pressure)) {
    if (f[0] != 0.0) text += nodeForce(id, "dispx", f[0], local);
    if (f[1] != 0.0) text += nodeForce(id, "dispy", f[1], local);
  }
  return text;
}

std::optional<Results> runJob(const TempDir& dir, const Job& job) {
  const Cylinder& c = job.cylinder;
  const bool plane = !c.layers();
  const std::string law =
      job.rubber ? "<prop_mooney_rivlin><c10>" + exactNumber(kYoung / (4.0 * (1.0 + job.poisson))) +
                       "</c10><c01>0</c01></prop_mooney_rivlin>"
                 : valueProperty("prop_young_modulus", kYoung);
  const std::string xmd =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
      "<data_title>Thick cylinder</data_title><field_dimension>" + std::string(plane ? "2" : "3") +
      "</field_dimension>" + (c.model == Model::Axisymmetric ? "<opt_axisymmetric>1</opt_axisymmetric>" : "") +
      (job.rubber ? "<geometry_formulation>1</geometry_formulation>" : "") +
      "<sys_analysis_type>static</sys_analysis_type><sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>"
      "<sys_timestep><start_time>0</start_time><finish_time>1</finish_time><start_time_increment>" +
      exactNumber(1.0 / job.steps) +
      "</start_time_increment></sys_timestep>"
      "<sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2></sys_timestep_solver>"
      "<sys_timestep_solver_tolerance><errornorm>1e-09</errornorm><maxiter>12</maxiter>"
      "<bool_automaticstep>0</bool_automaticstep></sys_timestep_solver_tolerance></system>\n"
      "<material><name>m</name>" + (job.rule.empty() ? "" : "<integration_type>" + job.rule + "</integration_type>") +
      "<material_type i=\"0\">continuum_field</material_type><geometry i=\"0\">4</geometry><geometry i=\"1\">1"
      "</geometry>" + valueProperty("prop_poisson_ratio", job.poisson) + law + "</material>\n" + conditions(job) +
      "</feamodel>\n";
  writeFile(dir.file("cylinder.xmd"), xmd);
  writeFile(dir.file("cylinder.fe"), meshFileText(c.nodes(), c.elements()));
  writeFile(dir.file("cylinder.geo"), oneBodyGeometryText(c.elements().size()));
  return runFieldModel(dir, dir.file("cylinder.xmd"), false);
}

// The bore's radial displacement, the mean over its nodes (of the solid's first layer).
double boreDisplacement(const Results& r, const Cylinder& c) {
  double sum = 0.0;
  for (int32_t j = 0; j <= c.rows(); ++j) {
    const Point x = c.position(0, j);
    const int32_t id = c.node(0, j);
    sum += c.axial() ? (c.model == Model::Wedge ? std::hypot(r.last("dispx", id), r.last("dispy", id))
                                                : r.last("dispx", id))
               : (r.last("dispx", id) * x[0] + r.last("dispy", id) * x[1]) / std::hypot(x[0], x[1]);
  }
  return sum / (c.rows() + 1);
}

struct LockingCase {
  Model model;
  std::string rule;
  double poisson;
  double low, high;  // the bore's displacement over Lame's lies in [low, high]
};

// Bore over Lame as measured (default; intgauss):
//                 nu 0.3    0.49     0.499    0.4999
//   plane strain  0.9961   0.9952   0.9872   0.9134;  0.9945, 0.1983 at 0.4999
//   axisymmetric  0.9990   0.9984   0.9903   0.9161;  0.9974, 0.1984 at 0.4999
//   hexa8 section 0.9961                     0.9134   (the plane section one element thick)
//   hexa8 wedge   0.9984                     0.9156   (the strip turned through 5 degrees)
// Before, with the out-of-plane row left out of the blend, the default gave 0.9893, 0.9267 and
// 0.5676 in plane strain at nu 0.49, 0.499 and 0.4999, and in the axisymmetric model 0.9974 at
// nu 0.3 and 0.9606, 0.7120 and 0.1984 (plain Gauss's numbers).
// At nu 0.4999 the default keeps the share m = 0.15 of each point's own dilatation (the blending
// parameter rises from 0.05 at nu 0.47 to 0.15 at 1/2), and the 2-D elements then lock as much as
// the hexa8 default does on the same mesh: with m = 0 (classic B-bar) they give 0.9957 and 0.9989.
TEST(ThickCylinderRun, TheDefaultQuad4DoesNotLockInPlaneStrainNorAxisymmetric) {
  const std::vector<LockingCase> cases = {
      {Model::PlaneStrain, "", 0.3, 0.995, 1.005},         {Model::PlaneStrain, "", 0.49, 0.985, 1.015},
      {Model::PlaneStrain, "", 0.499, 0.985, 1.015},       {Model::PlaneStrain, "", 0.4999, 0.905, 0.925},
      {Model::Axisymmetric, "", 0.3, 0.995, 1.005},        {Model::Axisymmetric, "", 0.49, 0.985, 1.015},
      {Model::Axisymmetric, "", 0.499, 0.985, 1.015},      {Model::Axisymmetric, "", 0.4999, 0.905, 0.925},
      {Model::Solid, "", 0.3, 0.995, 1.005},               {Model::Solid, "", 0.4999, 0.905, 0.925},
      {Model::Wedge, "", 0.3, 0.995, 1.005},               {Model::Wedge, "", 0.4999, 0.905, 0.925},
      {Model::PlaneStrain, "intgauss", 0.3, 0.99, 1.01},   {Model::PlaneStrain, "intgauss", 0.4999, 0.0, 0.25},
      {Model::Axisymmetric, "intgauss", 0.3, 0.99, 1.01},  {Model::Axisymmetric, "intgauss", 0.4999, 0.0, 0.25},
  };
  for (const LockingCase& t : cases) {
    const char* name = t.model == Model::PlaneStrain    ? "plane strain"
                       : t.model == Model::Solid        ? "solid"
                       : t.model == Model::Wedge        ? "wedge"
                                                        : "axisymmetric";
    SCOPED_TRACE(std::string(name) + ", " +
                 (t.rule.empty() ? std::string("default") : t.rule) + ", nu " + std::to_string(t.poisson));
    TempDir dir;
    Job job;
    job.cylinder.model = t.model;
    job.rule = t.rule;
    job.poisson = t.poisson;
    job.pressure = 10.0;
    const std::optional<Results> r = runJob(dir, job);
    ASSERT_TRUE(r.has_value());
    const double ratio = boreDisplacement(*r, job.cylinder) / lameBore(job.pressure, t.poisson);
    std::printf("%s %s nu %g: bore / Lame %.5f\n", name, t.rule.empty() ? "default" : t.rule.c_str(), t.poisson,
                ratio);
    EXPECT_GE(ratio, t.low);
    EXPECT_LE(ratio, t.high);
  }
}

// Nearly incompressible rubber (nu 0.4999, c10 = E / (4 (1 + nu))): the bore pressure 25 as dead
// loads, in five steps, gives a bore displacement of some 0.05 (Lame's small-strain value 0.050).
// The plane-strain section against the hexa8 default on the section one element thick, the
// axisymmetric strip against the hexa8 default on the strip turned through 5 degrees. Measured:
// section 0.046856, plane strain 0.046856 (the same deformation, Fbar of all three directions);
// wedge 0.046972, axisymmetric 0.047000 (its Fbar takes the hoop stretch; with the blended strain
// rows of the small-strain path in its place it gave 0.046377). Each step converges in four or
// five iterations in all four. Before, with the blend's out-of-plane row left out, the plane
// section gave 0.029516 and the strip 0.010146.
TEST(ThickCylinderRun, NearlyIncompressibleRubberMatchesTheHexa8DefaultOnTheSameSection) {
  const auto bore = [](Model model) {
    TempDir dir;
    Job job;
    job.cylinder.model = model;
    job.poisson = 0.4999;
    job.pressure = 25.0;
    job.rubber = true;
    job.steps = 5;
    const std::optional<Results> r = runJob(dir, job);
    if (!r) return std::nan("");
    return boreDisplacement(*r, job.cylinder);
  };
  const double solid = bore(Model::Solid);
  const double plane = bore(Model::PlaneStrain);
  const double wedge = bore(Model::Wedge);
  const double ring = bore(Model::Axisymmetric);
  std::printf("rubber bore: solid %.6f, plane strain %.6f, wedge %.6f, axisymmetric %.6f, Lame (small strain) %.6f\n",
              solid, plane, wedge, ring, lameBore(25.0, 0.4999));
  EXPECT_NEAR(solid / lameBore(25.0, 0.4999), 1.0, 0.1);
  EXPECT_NEAR(plane / solid, 1.0, 0.01);
  EXPECT_NEAR(ring / wedge, 1.0, 0.01);
}

}  // namespace
}  // namespace vorbix::test
