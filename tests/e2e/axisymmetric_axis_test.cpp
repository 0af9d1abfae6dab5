// Axisymmetric solids that reach the axis, through the program itself: a solid cylinder (its
// nodes on the axis, no hole in its place) under a uniform pressure on its outer surface is in a
// uniform stress state that every mesh of quad4, quad9 and tri6 reproduces exactly (under the
// full Gauss rule, the patch-test rule of distorted elements), and a heated one has a parabolic
// temperature that quad9 reproduce exactly. Each element is solved on its own geometry: its radius
// is taken at the integration points, and a value at a node on the axis is the limit there (the
// hoop strain equals the radial strain). The pressure is given as its consistent ring forces
// (nodal loads of an axisymmetric model act on the whole ring), so that the runs show the
// elements and not a face-load rule.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "field_run.h"
#include "program_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr double kPi = 3.141592653589793;

// A solid cylinder of radius R and length H (x the radius, y the axis) in nr x nz cells, each a
// quad4, a quad9 or two tri6. The cells' corners off the boundary are moved off the grid, those on
// the axis and on the outer surface along it and those on the ends along them, so that no two
// cells have the same shape; the mid-side nodes of quadratic elements lie half way along straight
// sides. Node and element numbers have gaps.
struct SolidCylinder {
  double R = 2.0, H = 3.0;
  int32_t nr = 3, nz = 4;
  std::string kind = "quad4";  // quad4, quad9 or tri6
  double inner = 0.0;          // the bore's radius: 0 for a solid cylinder
  bool distorted = true;       // the inner corners moved off the grid
  std::string rule = "intgauss";  // the material's integration type; empty: none given

  int32_t order() const { return kind == "quad4" ? 1 : 2; }
  int32_t columns() const { return order() * nr + 1; }
  // Node number of fine-grid position (i, j): gaps of 2 from 5 on.
  int32_t node(int32_t i, int32_t j) const { return 5 + 2 * (i + columns() * j); }

  // Corner (i, j) of the cell grid (0 <= i <= nr, 0 <= j <= nz).
  std::array<double, 2> corner(int32_t i, int32_t j) const {
    const double hr = (R - inner) / nr, hz = H / nz;
    double r = inner + i * hr, z = j * hz;
    if (!distorted) return {r, z};
    const double a = 0.12 * (((i * 7 + j * 3) % 5) - 2), b = 0.1 * (((j * 7 + i * 3 + 1) % 5) - 2);
    if (i > 0 && i < nr) r += a * hr;  // not on the axis nor on the outer surface
    if (j > 0 && j < nz) z += b * hz;  // not on the ends
    return {r, z};
  }

  // Every node: corners, the mid-side nodes and (quad9) the cells' centres, or (tri6) the middle
  // of the diagonal from the cell's first corner to its opposite one.
  std::map<int32_t, Point> nodes() const {
    std::map<int32_t, Point> all;
    const auto mean = [](const std::array<double, 2>& p, const std::array<double, 2>& q) {
      return std::array<double, 2>{0.5 * (p[0] + q[0]), 0.5 * (p[1] + q[1])};
    };
    const auto put = [&](int32_t i, int32_t j, const std::array<double, 2>& p) { all[node(i, j)] = {p[0], p[1], 0.0}; };
    for (int32_t j = 0; j <= nz; ++j)
      for (int32_t i = 0; i <= nr; ++i) put(order() * i, order() * j, corner(i, j));
    if (order() == 1) return all;
    for (int32_t j = 0; j <= nz; ++j)
      for (int32_t i = 0; i <= nr; ++i) {
        if (i < nr) put(2 * i + 1, 2 * j, mean(corner(i, j), corner(i + 1, j)));
        if (j < nz) put(2 * i, 2 * j + 1, mean(corner(i, j), corner(i, j + 1)));
        if (i < nr && j < nz) {
          const std::array<double, 2> diagonal = mean(corner(i, j), corner(i + 1, j + 1));
          const std::array<double, 2> other = mean(corner(i + 1, j), corner(i, j + 1));
          put(2 * i + 1, 2 * j + 1, kind == "tri6" ? diagonal : mean(diagonal, other));
        }
      }
    return all;
  }

  std::vector<std::vector<int32_t>> elements() const {
    std::vector<std::vector<int32_t>> list;
    for (int32_t j = 0; j < nz; ++j)
      for (int32_t i = 0; i < nr; ++i) {
        if (kind == "quad4") {
          list.push_back({node(i, j), node(i + 1, j), node(i, j + 1), node(i + 1, j + 1)});
          continue;
        }
        const int32_t I = 2 * i, J = 2 * j;
        if (kind == "quad9") {
          std::vector<int32_t> nine;
          for (int32_t q = 0; q <= 2; ++q)
            for (int32_t p = 0; p <= 2; ++p) nine.push_back(node(I + p, J + q));
          list.push_back(nine);
          continue;
        }
        // A, AB, B, AC, BC, C, counter-clockwise in (r, z).
        list.push_back({node(I, J), node(I + 1, J), node(I + 2, J), node(I + 1, J + 1), node(I + 2, J + 1),
                        node(I + 2, J + 2)});
        list.push_back({node(I, J), node(I + 1, J + 1), node(I + 2, J + 2), node(I, J + 1), node(I + 1, J + 2),
                        node(I, J + 2)});
      }
    return list;
  }

  // The ring forces of a pressure p on the outer surface r = R, consistent with the elements'
  // shape functions: 2 pi R p h over a side of length h, a half to each end of a straight
  // two-node side, 1/6, 4/6, 1/6 along a three-node one. Along -r.
  std::map<int32_t, double> outerRingForces(double p) const {
    std::map<int32_t, double> force;
    const std::map<int32_t, Point> all = nodes();
    for (int32_t j = 0; j < nz; ++j) {
      const int32_t a = node(order() * nr, order() * j), b = node(order() * nr, order() * (j + 1));
      const double ring = 2.0 * kPi * R * p * (all.at(b)[1] - all.at(a)[1]);
      if (order() == 1) {
        force[a] -= ring / 2.0;
        force[b] -= ring / 2.0;
      } else {
        force[a] -= ring / 6.0;
        force[node(2 * nr, 2 * j + 1)] -= 4.0 * ring / 6.0;
        force[b] -= ring / 6.0;
      }
    }
    return force;
  }

  // Of quad4: the ring forces of the same pressure on the bore r = inner (along +r), and those
  // of an axial pressure p on the top end, 2 pi p L (2 a + b) / 6 and 2 pi p L (a + 2 b) / 6 at the
  // ends a and b of a side of length L (along -z).
  std::map<int32_t, double> boreRingForces(double p) const {
    std::map<int32_t, double> force;
    const std::map<int32_t, Point> all = nodes();
    for (int32_t j = 0; j < nz; ++j) {
      const int32_t a = node(0, j), b = node(0, j + 1);
      const double ring = 2.0 * kPi * inner * p * (all.at(b)[1] - all.at(a)[1]);
      force[a] += ring / 2.0;
      force[b] += ring / 2.0;
    }
    return force;
  }
  std::map<int32_t, double> topRingForces(double p) const {
    std::map<int32_t, double> force;
    const std::map<int32_t, Point> all = nodes();
    for (int32_t i = 0; i < nr; ++i) {
      const int32_t a = node(i, nz), b = node(i + 1, nz);
      const double ra = all.at(a)[0], rb = all.at(b)[0], L = rb - ra;
      force[a] -= 2.0 * kPi * p * L * (2.0 * ra + rb) / 6.0;
      force[b] -= 2.0 * kPi * p * L * (ra + 2.0 * rb) / 6.0;
    }
    return force;
  }
};

// The loads rise from 0 at time 0 to their full value at time 2, over two steps.
std::string rampOverTwoSteps() {
  return "<time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">0</time_values>"
         "<time_values i=\"2\">2</time_values><time_values i=\"3\">1</time_values></time>";
}

std::string nodeCondition(const std::string& type, const std::vector<int32_t>& nodes, const std::string& variable,
                          double value) {
  std::string x = "<boundary_condition><type>" + type + "</type>";
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    x += "<geometry i=\"" + std::to_string(2 * k) + "\">3</geometry><geometry i=\"" + std::to_string(2 * k + 1) +
         "\">" + std::to_string(nodes[k]) + "</geometry>";
  }
  return x + "<type_variables i=\"0\">" + variable + "</type_variables><type_values i=\"0\">" + exactNumber(value) +
         "</type_values>" + (type == "bc_nodeapplied" ? rampOverTwoSteps() : timeAlways()) + "</boundary_condition>\n";
}

struct CylinderCase {
  std::string kind;
  bool lengthHeld;  // both ends held along the axis (plane strain), else the top end free
};

constexpr double kYoung = 200000.0, kPoisson = 0.3, kPressure = 10.0;

// Writes and runs the cylinder's job of one field, its material's properties and its
// conditions, from time 0 to 2 in two steps.
std::optional<Results> runCylinderJob(const TempDir& dir, const SolidCylinder& c, const std::string& field,
                                      const std::string& properties, const std::string& conditions) {
  const std::string xmd =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
      "<data_title>Solid cylinder</data_title><field_dimension>2</field_dimension>"
      "<opt_axisymmetric>1</opt_axisymmetric><sys_analysis_type>static</sys_analysis_type>"
      "<sys_analysis_field i=\"0\">" + field + "</sys_analysis_field>"
      "<sys_timestep><start_time>0</start_time><finish_time>2</finish_time>"
      "<start_time_increment>1</start_time_increment></sys_timestep>"
      "<sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2></sys_timestep_solver>"
      "<sys_timestep_solver_tolerance><errornorm>1e-08</errornorm><maxiter>5</maxiter>"
      "<bool_automaticstep>0</bool_automaticstep></sys_timestep_solver_tolerance></system>\n"
      "<material><name>m</name>" + (c.rule.empty() ? "" : "<integration_type>" + c.rule + "</integration_type>") +
      "<material_type i=\"0\">" + field + "</material_type>"
      "<geometry i=\"0\">4</geometry><geometry i=\"1\">1</geometry>" + properties + "</material>\n" +
      conditions + "</feamodel>\n";
  std::string fe, geo = "bodyelement 1";
  for (const auto& [id, p] : c.nodes()) {
    fe += "node " + std::to_string(id) + " " + exactNumber(p[0]) + " " + exactNumber(p[1]) + "\n";
  }
  int32_t number = 2;
  for (const std::vector<int32_t>& e : c.elements()) {
    number += 3;
    fe += c.kind + " " + std::to_string(number) + " 0";
    for (const int32_t n : e) fe += " " + std::to_string(n);
    fe += "\n";
    geo += " " + std::to_string(number);
  }
  writeFile(dir.file("cylinder.xmd"), xmd);
  writeFile(dir.file("cylinder.fe"), fe);
  writeFile(dir.file("cylinder.geo"), geo + "\n");
  return runFieldModel(dir, dir.file("cylinder.xmd"), false);
}

// How the pressure is given: as its consistent ring forces at the nodes, or as a pressure
// condition on the outer sides (each side named by its element and its end nodes, bottom to top,
// the element on its left), whose edge loads take 2 pi r p at every point of the side's rule.
enum class PressureForm { RingForces, SideCondition };

// The pressure condition on the outer sides, ramped as the ring forces are.
std::string outerSidePressure(const SolidCylinder& c, double p) {
  std::string conditions;
  const int32_t perCell = c.kind == "tri6" ? 2 : 1;
  for (int32_t j = 0; j < c.nz; ++j) {
    // The outer cell of row j; of a tri6 cell its first triangle holds the outer side.
    const int32_t index = perCell * (j * c.nr + c.nr - 1);
    const int32_t element = 2 + 3 * (index + 1);
    const int32_t from = c.node(c.order() * c.nr, c.order() * j), to = c.node(c.order() * c.nr, c.order() * (j + 1));
    conditions += "<boundary_condition><type>bc_pressure</type><geometry i=\"0\">2</geometry>"
                  "<geometry i=\"1\">" + std::to_string(element) + "</geometry><geometry i=\"2\">" +
                  std::to_string(from) + "</geometry><geometry i=\"3\">" + std::to_string(to) +
                  "</geometry><geometry i=\"4\">-1</geometry><type_values i=\"0\">" + exactNumber(p) +
                  "</type_values>" + rampOverTwoSteps() + "</boundary_condition>\n";
  }
  return conditions;
}

// The ends held along the axis (both, or the bottom one) and the pressure in the given form (the
// bore's pressure, of a cylinder with a bore, always as ring forces).
std::optional<Results> runCylinder(const TempDir& dir, const SolidCylinder& c, bool lengthHeld,
                                   PressureForm form = PressureForm::RingForces) {
  std::string conditions;
  std::vector<int32_t> bottom, top;
  for (int32_t i = 0; i <= c.order() * c.nr; ++i) {
    bottom.push_back(c.node(i, 0));
    top.push_back(c.node(i, c.order() * c.nz));
  }
  conditions += nodeCondition("bc_nodefixed", bottom, "dispy", 0.0);
  if (lengthHeld) conditions += nodeCondition("bc_nodefixed", top, "dispy", 0.0);
  std::map<int32_t, double> ring;
  if (form == PressureForm::RingForces) ring = c.outerRingForces(kPressure);
  else conditions += outerSidePressure(c, kPressure);
  if (c.inner > 0.0) {
    for (const auto& [id, f] : c.boreRingForces(kPressure)) ring[id] += f;
  }
  for (const auto& [id, f] : ring) conditions += nodeCondition("bc_nodeapplied", {id}, "dispx", f);
  return runCylinderJob(dir, c, "continuum_field",
                        valueProperty("prop_young_modulus", kYoung) + valueProperty("prop_poisson_ratio", kPoisson),
                        conditions);
}

// A node column of a step.
double value(const Results& r, const oub::Step& step, const std::string& name, int32_t node) {
  const auto found = r.column.find(name);
  if (found == r.column.end() || node < 0 || static_cast<std::size_t>(node) >= step.rows.size()) return NAN;
  const std::vector<float>& row = step.rows[static_cast<std::size_t>(node)];
  return found->second < row.size() ? row[found->second] : NAN;
}

// Lamé for a solid cylinder under an outer pressure p: sigma_rr = sigma_thth = -p everywhere.
// Ends free: sigma_zz = 0, u_r = -p (1 - nu) r / E, u_z = 2 nu p z / E. Length held (plane
// strain): sigma_zz = -2 nu p, u_r = -p (1 + nu)(1 - 2 nu) r / E, u_z = 0. The hoop strain
// u_r / r is the radial strain at every node, on the axis too. At time t the pressure is t p / 2.
void expectLame(const Results& r, const SolidCylinder& c, bool lengthHeld) {
  ASSERT_EQ(r.file.steps.size(), 2u);
  const double E = kYoung, nu = kPoisson;
  int32_t onAxis = 0;
  for (const auto& [id, x] : c.nodes()) {
    if (x[0] == 0.0) ++onAxis;
    for (const oub::Step& step : r.file.steps) {
      SCOPED_TRACE("node " + std::to_string(id) + " at r = " + std::to_string(x[0]) + ", z = " +
                   std::to_string(x[1]) + ", time " + std::to_string(step.time));
      const double p = kPressure * step.time / 2.0;
      const double radial = lengthHeld ? -p * (1.0 + nu) * (1.0 - 2.0 * nu) / E : -p * (1.0 - nu) / E;
      const double axial = lengthHeld ? 0.0 : 2.0 * nu * p / E;
      // Displacements are of order 1e-4, read as floats (7 digits).
      EXPECT_NEAR(value(r, step, "dispx", id), radial * x[0], 1e-9);
      EXPECT_NEAR(value(r, step, "dispy", id), axial * x[1], 1e-9);
      EXPECT_NEAR(value(r, step, "eps_xx", id), radial, 1e-5 * std::fabs(radial));
      EXPECT_NEAR(value(r, step, "eps_zz", id), radial, 1e-5 * std::fabs(radial));  // the hoop strain
      EXPECT_NEAR(value(r, step, "eps_yy", id), axial, 1e-5 * std::fabs(radial));
      const double tolerance = 1e-5 * p;
      EXPECT_NEAR(value(r, step, "sig_xx", id), -p, tolerance);
      EXPECT_NEAR(value(r, step, "sig_zz", id), -p, tolerance);  // the hoop stress
      EXPECT_NEAR(value(r, step, "sig_yy", id), lengthHeld ? -2.0 * nu * p : 0.0, tolerance);
      EXPECT_NEAR(value(r, step, "sig_xy", id), 0.0, tolerance);
    }
  }
  EXPECT_EQ(onAxis, c.inner > 0.0 ? 0 : c.order() * c.nz + 1);
}

const CylinderCase kCylinderCases[] = {
    {"quad4", false}, {"quad4", true}, {"quad9", false}, {"quad9", true}, {"tri6", false}, {"tri6", true},
};

// Every node, those on the axis included, moves and reads the strains and stresses of Lamé's
// solution, in both steps, with the pressure given as ring forces and as a pressure on the outer
// sides (the straight sides of the distorted cells are of unequal lengths, and the three-node
// sides take the radius at every point of their rule). With the element moved off the axis by a
// twentieth of its mean radius, as before, an axis node moved by about 1e-7 and the radial
// displacements were 1e-7 off; with the supports carrying nothing (ends free) the side pressure
// alone once left no force to measure the residual against, and the second step did not converge.
TEST(AxisymmetricAxisRun, SolidCylinderUnderOuterPressureIsUniformUpToTheAxis) {
  for (const PressureForm form : {PressureForm::RingForces, PressureForm::SideCondition}) {
    for (const CylinderCase& k : kCylinderCases) {
      SCOPED_TRACE(k.kind + (k.lengthHeld ? ", length held" : ", ends free") +
                   (form == PressureForm::RingForces ? ", ring forces" : ", side pressure"));
      SolidCylinder c;
      c.kind = k.kind;
      TempDir dir;
      const std::optional<Results> r = runCylinder(dir, c, k.lengthHeld, form);
      ASSERT_TRUE(r);
      expectLame(*r, c, k.lengthHeld);
    }
  }
}

// The cylinder of quad9 conducting a uniform heat source Q (k 3) to its outer surface held at 0:
// T = Q (R^2 - r^2) / (4 k), 1.3333 on the axis. The field is quadratic in r, which the quad9
// of this mesh (each a bilinear map of its square) hold exactly, and their 3 x 3 Gauss rule
// integrates every term of it: every node's temperature is exact. The element next to the axis
// took a conductance weighted at moved radii before.
TEST(AxisymmetricAxisRun, HeatedSolidCylinderHasTheParabolicTemperatureUpToTheAxis) {
  const double Q = 4.0, k = 3.0;
  SolidCylinder c;
  c.kind = "quad9";
  std::vector<int32_t> outer;
  for (int32_t j = 0; j <= 2 * c.nz; ++j) outer.push_back(c.node(2 * c.nr, j));
  TempDir dir;
  const std::optional<Results> r =
      runCylinderJob(dir, c, "thermal_field",
                     valueProperty("prop_thermal_conductivity", k) + valueProperty("prop_thermal_volumeflux", Q),
                     nodeCondition("bc_nodefixed", outer, "temp", 0.0));
  ASSERT_TRUE(r);
  for (const auto& [id, x] : c.nodes()) {
    SCOPED_TRACE("node " + std::to_string(id) + " at r = " + std::to_string(x[0]) + ", z = " + std::to_string(x[1]));
    const double expected = Q * (c.R * c.R - x[0] * x[0]) / (4.0 * k);
    EXPECT_NEAR(r->last("temp", id), expected, 1e-6 * Q * c.R * c.R / (4.0 * k));
  }
}

// Quad4 under the rule a material gets when it names none (and under intbbar, the same rule):
// the 2 x 2 Gauss points whose normal strains blend in the volumetric part of the element's
// volume mean. A uniform stress state is exact on every shape, the element next to the axis
// and the radius weight of the axisymmetric model included. (With the volumetric part taken
// at the centre point instead, whose derivatives are not the mean under the radius weight, the
// ring of two stacked rectangles under axial pressure below read u_r = 3.673e-6 at r = 1 where
// nu p r / E = 4.5e-6, 18 % low, and u_z 16 % off; the distorted ring and cylinder were a few
// per cent off.)
struct BlendedRuleCase {
  std::string name;
  SolidCylinder cylinder;
  bool lengthHeld;
};

std::vector<BlendedRuleCase> blendedRuleCases() {
  std::vector<BlendedRuleCase> cases;
  for (const std::string rule : {"", "intbbar"}) {
    const std::string named = rule.empty() ? "no rule named" : rule;
    SolidCylinder solid;
    solid.rule = rule;
    cases.push_back({named + ", solid cylinder, ends free", solid, false});
    cases.push_back({named + ", solid cylinder, length held", solid, true});
    SolidCylinder ring = solid;
    ring.inner = 1.0;
    ring.R = 2.0;
    cases.push_back({named + ", distorted ring, ends free", ring, false});
  }
  return cases;
}

TEST(AxisymmetricAxisRun, Quad4UnderTheBlendedRuleIsUniformUnderRadialPressure) {
  for (const BlendedRuleCase& k : blendedRuleCases()) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    const std::optional<Results> r = runCylinder(dir, k.cylinder, k.lengthHeld);
    ASSERT_TRUE(r);
    expectLame(*r, k.cylinder, k.lengthHeld);
  }
}

// A ring under an axial pressure p on its top, its base on rollers: sigma_zz = -p alone, u_r =
// nu p r / E, u_z = -p z / E; rectangular rings r = 1 to 2, height 1, of two elements side by
// side and of two stacked, and the distorted ring of 3 x 4 cells. At time t the pressure is t p / 2.
TEST(AxisymmetricAxisRun, Quad4RingUnderAxialPressureIsUniformUnderEveryRule) {
  constexpr double p = 3.0;
  struct Ring {
    const char* name;
    int32_t nr, nz;
    double H;
    bool distorted;
  };
  for (const Ring ring : {Ring{"2 x 1 rectangles", 2, 1, 1.0, false}, Ring{"1 x 2 rectangles", 1, 2, 1.0, false},
                          Ring{"3 x 4 distorted", 3, 4, 3.0, true}}) {
    for (const std::string rule : {"", "intbbar", "intgauss"}) {
      SolidCylinder c;
      c.inner = 1.0, c.R = 2.0, c.H = ring.H;
      c.nr = ring.nr, c.nz = ring.nz;
      c.distorted = ring.distorted, c.rule = rule;
      SCOPED_TRACE(std::string(ring.name) + ", " + (rule.empty() ? "no rule named" : rule));
      std::string conditions;
      std::vector<int32_t> bottom;
      for (int32_t i = 0; i <= c.nr; ++i) bottom.push_back(c.node(i, 0));
      conditions += nodeCondition("bc_nodefixed", bottom, "dispy", 0.0);
      for (const auto& [id, f] : c.topRingForces(p)) conditions += nodeCondition("bc_nodeapplied", {id}, "dispy", f);
      TempDir dir;
      const std::optional<Results> r = runCylinderJob(
          dir, c, "continuum_field",
          valueProperty("prop_young_modulus", kYoung) + valueProperty("prop_poisson_ratio", kPoisson), conditions);
      ASSERT_TRUE(r);
      ASSERT_EQ(r->file.steps.size(), 2u);
      for (const auto& [id, x] : c.nodes()) {
        for (const oub::Step& step : r->file.steps) {
          SCOPED_TRACE("node " + std::to_string(id) + " at r = " + std::to_string(x[0]) + ", z = " +
                       std::to_string(x[1]) + ", time " + std::to_string(step.time));
          const double q = p * step.time / 2.0, strain = q / kYoung;
          EXPECT_NEAR(value(*r, step, "dispx", id), kPoisson * strain * x[0], 1e-6 * strain * c.R);
          EXPECT_NEAR(value(*r, step, "dispy", id), -strain * x[1], 1e-6 * strain * c.H);
          EXPECT_NEAR(value(*r, step, "eps_zz", id), kPoisson * strain, 1e-5 * strain);  // the hoop strain
          EXPECT_NEAR(value(*r, step, "sig_yy", id), -q, 1e-5 * q);
          for (const char* zero : {"sig_xx", "sig_zz", "sig_xy"}) EXPECT_NEAR(value(*r, step, zero, id), 0.0, 1e-5 * q);
        }
      }
    }
  }
}

}  // namespace
}  // namespace vorbix::test
