// Plane and axisymmetric models written from docs/model_input.md alone, through the program:
// - a plane-stress plate (prop_thickness 0.2) pulled by a force per area on its right edge (an
//   edgeelside group whose sides are found from their end nodes) and pressed by a pressure on its
//   top edge (kind 2 items naming each side by its documented number), on rollers: the uniform
//   biaxial stress, the displacements that do not depend on the thickness and the reactions that
//   scale with it (the same plate without prop_thickness: thickness 1);
// - a plane-strain strip under a pressure on its top edge: sigma_zz = nu sigma_yy, eps_zz = 0, the
//   strains of plane strain, and reactions per unit thickness whatever prop_thickness says;
// - an axisymmetric closed vessel (a thick cylinder, inner radius 1, outer 2) under an inner
//   pressure on its bore's edges and the end cap's axial stress on its top edge: Lame's radial
//   displacement, the hoop stress in the sig_zz column, the uniform axial stress, and the axial
//   reactions of the whole ring, pi p a^2.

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
constexpr double kYoung = 200000.0, kPoisson = 0.3;

// A grid of nx x ny quad4 over [x0, x0 + lx] x [0, ly], its columns unevenly spaced, node numbers
// with gaps (10 + 3 (i + (nx + 1) j)); element e (from 1) is cell (i, j) = (e - 1) mod nx, div nx.
struct Grid {
  int32_t nx = 6, ny = 3;
  double x0 = 0.0, lx = 4.0, ly = 1.0;
  bool uneven = true;
  int32_t node(int32_t i, int32_t j) const { return 10 + 3 * (i + (nx + 1) * j); }
  int32_t element(int32_t i, int32_t j) const { return 1 + i + nx * j; }
  double x(int32_t i) const {
    const double s = static_cast<double>(i) / nx;
    return x0 + lx * (uneven ? s + 0.08 * std::sin(kPi * s) * (i % 2 ? 1.0 : -1.0) : s);
  }
  double y(int32_t j) const { return ly * j / ny; }
  std::map<int32_t, Point> nodes() const {
    std::map<int32_t, Point> all;
    for (int32_t j = 0; j <= ny; ++j)
      for (int32_t i = 0; i <= nx; ++i) all[node(i, j)] = {x(i), y(j), 0.0};
    return all;
  }
  // Tensor order: (-1, -1), (1, -1), (-1, 1), (1, 1).
  ElementList elements() const {
    ElementList list;
    for (int32_t j = 0; j < ny; ++j)
      for (int32_t i = 0; i < nx; ++i)
        list.emplace_back("quad4", std::vector<int32_t>{node(i, j), node(i + 1, j), node(i, j + 1), node(i + 1, j + 1)});
    return list;
  }
  std::vector<int32_t> column(int32_t i) const {
    std::vector<int32_t> list;
    for (int32_t j = 0; j <= ny; ++j) list.push_back(node(i, j));
    return list;
  }
  std::vector<int32_t> row(int32_t j) const {
    std::vector<int32_t> list;
    for (int32_t i = 0; i <= nx; ++i) list.push_back(node(i, j));
    return list;
  }
};

std::string always() {
  return "<time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">1</time_values>"
         "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time>";
}

// A set on geometry items (kind, numbers...), with its variables and values.
std::string conditionSet(const std::string& type, const std::vector<int32_t>& geometry,
                         const std::vector<std::string>& variables, const std::vector<double>& values) {
  std::string x = "<boundary_condition><type>" + type + "</type>";
  for (std::size_t k = 0; k < geometry.size(); ++k) {
    x += "<geometry i=\"" + std::to_string(k) + "\">" + std::to_string(geometry[k]) + "</geometry>";
  }
  for (std::size_t k = 0; k < variables.size(); ++k) {
    x += "<type_variables i=\"" + std::to_string(k) + "\">" + variables[k] + "</type_variables>";
  }
  for (std::size_t k = 0; k < values.size(); ++k) {
    x += "<type_values i=\"" + std::to_string(k) + "\">" + exactNumber(values[k]) + "</type_values>";
  }
  return x + always() + "</boundary_condition>\n";
}

std::string nodesHeld(const std::vector<int32_t>& nodes, const std::string& variable) {
  std::vector<int32_t> geometry;
  for (const int32_t n : nodes) geometry.insert(geometry.end(), {3, n});
  return conditionSet("bc_nodefixed", geometry, {variable}, {0.0});
}

// The job of a grid: system options, the material's further properties, the conditions and the
// geometry file's further groups.
std::optional<Results> runPlaneJob(const TempDir& dir, const Grid& g, const std::string& options,
                                   const std::string& properties, const std::string& conditions,
                                   const std::string& groups) {
  const std::string xmd =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
      "<data_title>Plane model</data_title><field_dimension>2</field_dimension>" + options +
      "<sys_analysis_type>static</sys_analysis_type><sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>"
      "<sys_timestep><start_time>0</start_time><finish_time>1</finish_time><start_time_increment>1"
      "</start_time_increment></sys_timestep>"
      "<sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2></sys_timestep_solver>"
      "<sys_timestep_solver_tolerance><errornorm>1e-08</errornorm><maxiter>5</maxiter>"
      "<bool_automaticstep>0</bool_automaticstep></sys_timestep_solver_tolerance></system>\n"
      "<material><name>steel</name><material_type i=\"0\">continuum_field</material_type><geometry i=\"0\">4"
      "</geometry><geometry i=\"1\">1</geometry>" + valueProperty("prop_young_modulus", kYoung) +
      valueProperty("prop_poisson_ratio", kPoisson) + properties + "</material>\n" + conditions + "</feamodel>\n";
  writeFile(dir.file("plane.xmd"), xmd);
  writeFile(dir.file("plane.fe"), meshFileText(g.nodes(), g.elements()));
  writeFile(dir.file("plane.geo"), "bodyelement 1 = Plate\n" + oneBodyGeometryText(g.elements().size()) + groups);
  return runFieldModel(dir, dir.file("plane.xmd"), false);
}

double columnSum(const Results& r, const std::string& name, const std::vector<int32_t>& nodes) {
  double sum = 0.0;
  for (const int32_t n : nodes) sum += r.last(name, n);
  return sum;
}

// sigma_xx = 50 from a force per area on the right edge, sigma_yy = -20 from a pressure on the
// top edge, on rollers at x = 0 and y = 0. Each run's displacements are those of the uniform
// stress, u = (sigma_xx - nu sigma_yy) x / E and v = (sigma_yy - nu sigma_xx) y / E, for any
// thickness; the thickness strain eps_zz = -nu (sigma_xx + sigma_yy) / E; the reactions are the
// loads on the thickness: sum_x at x = 0 adds to sigma_xx ly t (the model pulls its support
// along +x), sum_y at y = 0 to sigma_yy lx t.
TEST(PlaneModelRun, PlaneStressPlateTakesEdgeLoadsOnItsThickness) {
  const Grid g;
  const double sxx = 50.0, syy = -20.0;
  // The right edge as an edgeelside group: (element, node, node, -1), its sides found from the
  // two end nodes, given bottom-up and top-down.
  std::string groups = "edgeelside 1 = Right edge\nedgeelside 1";
  for (int32_t j = 0; j < g.ny; ++j) {
    const int32_t a = g.node(g.nx, j), b = g.node(g.nx, j + 1);
    groups += " " + std::to_string(g.element(g.nx - 1, j)) + " " + std::to_string(j % 2 ? b : a) + " " +
              std::to_string(j % 2 ? a : b) + " -1";
  }
  groups += "\n";
  // The top edge as kind 2 items: quad4 side 3 runs from its fourth node to its third (eta = +1).
  std::vector<int32_t> top;
  for (int32_t i = 0; i < g.nx; ++i) top.insert(top.end(), {2, g.element(i, g.ny - 1), g.node(i + 1, g.ny), g.node(i, g.ny), 3});
  const std::string conditions = nodesHeld(g.column(0), "dispx") + nodesHeld(g.row(0), "dispy") +
                                 conditionSet("bc_force", {9, 1}, {"dispx"}, {sxx}) +
                                 conditionSet("bc_pressure", top, {}, {-syy});
  const std::string planeStress = "<opt_planestress>1</opt_planestress>";
  for (const double t : {0.2, 1.0}) {
    SCOPED_TRACE("thickness " + std::to_string(t));
    TempDir dir;
    const std::string properties = t == 1.0 ? "" : valueProperty("prop_thickness", t);  // 1: left out
    const std::optional<Results> r = runPlaneJob(dir, g, planeStress, properties, conditions, groups);
    ASSERT_TRUE(r.has_value());
    for (const auto& [id, x] : g.nodes()) {
      SCOPED_TRACE("node " + std::to_string(id));
      EXPECT_NEAR(r->last("dispx", id), (sxx - kPoisson * syy) * x[0] / kYoung, 1e-9);
      EXPECT_NEAR(r->last("dispy", id), (syy - kPoisson * sxx) * x[1] / kYoung, 1e-9);
      EXPECT_NEAR(r->last("sig_xx", id), sxx, 1e-4);
      EXPECT_NEAR(r->last("sig_yy", id), syy, 1e-4);
      EXPECT_NEAR(r->last("sig_zz", id), 0.0, 1e-4);
      EXPECT_NEAR(r->last("eps_zz", id), -kPoisson * (sxx + syy) / kYoung, 1e-9);
    }
    EXPECT_NEAR(columnSum(*r, "sum_x", g.column(0)), sxx * g.ly * t, 1e-4);
    EXPECT_NEAR(columnSum(*r, "sum_y", g.row(0)), syy * g.lx * t, 1e-4);
  }
}

// A strip 3 x 0.5 under a pressure of 30 on its top edge (an edgeelside group naming each side by
// its number, 3), on rollers: sigma_yy = -p, sigma_xx = 0, sigma_zz = -nu p, eps_zz = 0,
// v = -(1 - nu^2) p y / E, u = nu (1 + nu) p x / E; the reactions at y = 0 add to -p lx, per unit
// thickness, though the material gives a prop_thickness (plane strain does not read it).
TEST(PlaneModelRun, PlaneStrainStripIsPerUnitThickness) {
  Grid g;
  g.nx = 6;
  g.ny = 2;
  g.lx = 3.0;
  g.ly = 0.5;
  const double p = 30.0;
  std::string groups = "edgeelside 2 = Top\nedgeelside 2";
  for (int32_t i = 0; i < g.nx; ++i) {
    groups += " " + std::to_string(g.element(i, g.ny - 1)) + " " + std::to_string(g.node(i + 1, g.ny)) + " " +
              std::to_string(g.node(i, g.ny)) + " 3";
  }
  groups += "\n";
  const std::string conditions =
      nodesHeld(g.column(0), "dispx") + nodesHeld(g.row(0), "dispy") + conditionSet("bc_pressure", {9, 2}, {}, {p});
  TempDir dir;
  const std::optional<Results> r = runPlaneJob(dir, g, "", valueProperty("prop_thickness", 0.2), conditions, groups);
  ASSERT_TRUE(r.has_value());
  for (const auto& [id, x] : g.nodes()) {
    SCOPED_TRACE("node " + std::to_string(id));
    EXPECT_NEAR(r->last("dispx", id), kPoisson * (1.0 + kPoisson) * p * x[0] / kYoung, 1e-9);
    EXPECT_NEAR(r->last("dispy", id), -(1.0 - kPoisson * kPoisson) * p * x[1] / kYoung, 1e-9);
    EXPECT_NEAR(r->last("sig_xx", id), 0.0, 1e-4);
    EXPECT_NEAR(r->last("sig_yy", id), -p, 1e-4);
    EXPECT_NEAR(r->last("sig_zz", id), -kPoisson * p, 1e-4);
    EXPECT_NEAR(r->last("eps_zz", id), 0.0, 1e-10);
  }
  EXPECT_NEAR(columnSum(*r, "sum_y", g.row(0)), -p * g.lx, 1e-4);
}

// A closed thick cylinder, a = 1, b = 2, its wall 8 elements through, 2 along the axis over 0.5:
// an inner pressure p = 10 on the bore's edges (an edgeelside group, sides found from their end
// nodes) and the end cap's axial stress A = p a^2 / (b^2 - a^2) as a force per area along y on the
// top edge, the bottom held along the axis. Lame: sigma_rr = A - B / r^2, sigma_tt = A + B / r^2,
// sigma_zz = A with B = p a^2 b^2 / (b^2 - a^2); u = ((1 - 2 nu) A r + (1 + nu) B / r) / E. The
// hoop stress is the sig_zz column, the axial one sig_yy; the bottom's reactions add to the axial
// force on the whole ring, pi (b^2 - a^2) A = pi p a^2.
TEST(PlaneModelRun, AxisymmetricClosedVesselMatchesLame) {
  Grid g;
  g.nx = 8;
  g.ny = 2;
  g.x0 = 1.0;
  g.lx = 1.0;
  g.ly = 0.5;
  g.uneven = false;
  const double p = 10.0, a = 1.0, b = 2.0;
  const double A = p * a * a / (b * b - a * a), B = p * a * a * b * b / (b * b - a * a);
  std::string groups = "edgeelside 1 = Bore\nedgeelside 1";
  for (int32_t j = 0; j < g.ny; ++j) {
    groups += " " + std::to_string(g.element(0, j)) + " " + std::to_string(g.node(0, j)) + " " +
              std::to_string(g.node(0, j + 1)) + " -1";
  }
  groups += "\nedgeelside 2 = Top\nedgeelside 2";
  for (int32_t i = 0; i < g.nx; ++i) {
    groups += " " + std::to_string(g.element(i, g.ny - 1)) + " " + std::to_string(g.node(i, g.ny)) + " " +
              std::to_string(g.node(i + 1, g.ny)) + " -1";
  }
  groups += "\n";
  const std::string conditions = nodesHeld(g.row(0), "dispy") + conditionSet("bc_pressure", {9, 1}, {}, {p}) +
                                 conditionSet("bc_force", {9, 2}, {"dispy"}, {A});
  TempDir dir;
  const std::optional<Results> r = runPlaneJob(dir, g, "<opt_axisymmetric>1</opt_axisymmetric>", "", conditions, groups);
  ASSERT_TRUE(r.has_value());
  const auto lame = [&](double radius) {
    return ((1.0 - 2.0 * kPoisson) * A * radius + (1.0 + kPoisson) * B / radius) / kYoung;
  };
  for (int32_t j = 0; j <= g.ny; ++j) {
    SCOPED_TRACE("row " + std::to_string(j));
    EXPECT_NEAR(r->last("dispx", g.node(0, j)), lame(a), 0.005 * lame(a));
    EXPECT_NEAR(r->last("dispx", g.node(g.nx, j)), lame(b), 0.005 * lame(b));
    for (int32_t i = 1; i < g.nx; ++i) {
      const double radius = g.x(i);
      SCOPED_TRACE("r = " + std::to_string(radius));
      EXPECT_NEAR(r->last("sig_zz", g.node(i, j)), A + B / (radius * radius), 0.02 * p);  // the hoop stress
      EXPECT_NEAR(r->last("sig_xx", g.node(i, j)), A - B / (radius * radius), 0.02 * p);
      EXPECT_NEAR(r->last("sig_yy", g.node(i, j)), A, 0.02 * p);
    }
  }
  EXPECT_NEAR(columnSum(*r, "sum_y", g.row(0)), kPi * p * a * a, 1e-3 * kPi * p * a * a);
}

}  // namespace
}  // namespace vorbix::test
