// The flow, electric and magnetic fields in the strain-enriched (smoothed patch) mode through the
// program itself, on tri3 and tetra4 meshes made here, read back with the independent reader and
// compared with closed forms: a conducting bar (linear potential, E = V/L, J = sigma V/L, I = V/R),
// the linear potential on a distorted mesh, plane Couette flow exactly and plane Poiseuille flow
// as the channel is refined, a uniform magnetic field, and two
// magnetic materials side by side under a uniform field (normal B and tangential H continuous).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "example_jobs.h"
#include "field_run.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// A mesh of tri3 (2-D) or tetra4 (3-D) cells on a box [0, lx] x [0, ly] (x [0, lz]); node
// (i, j, k) is 1 + i + (nx + 1) (j + (ny + 1) k). Inner nodes may be moved off the grid. Cells
// whose first index is at or above splitAt belong to element group 2, the others to group 1.
struct Mesh {
  int32_t dimension = 3;
  int32_t nx = 1, ny = 1, nz = 1;
  double lx = 1.0, ly = 1.0, lz = 1.0;
  double distortion = 0.0;  // fraction of a cell
  int32_t splitAt = -1;     // -1: one group
  bool bricks = false;      // quad4 (2-D) or hexa8 (3-D) cells instead
  std::map<int32_t, Point> nodes;
  std::vector<std::vector<int32_t>> elements;
  std::vector<int32_t> group;  // 1 or 2 per element

  int32_t node(int32_t i, int32_t j, int32_t k = 0) const { return 1 + i + (nx + 1) * (j + (ny + 1) * k); }
  int32_t indexX(int32_t id) const { return (id - 1) % (nx + 1); }
  bool onBoundary(int32_t id) const {
    const int32_t i = (id - 1) % (nx + 1), j = (id - 1) / (nx + 1) % (ny + 1), k = (id - 1) / ((nx + 1) * (ny + 1));
    return i == 0 || i == nx || j == 0 || j == ny || (dimension == 3 && (k == 0 || k == nz));
  }

  void build() {
    const int32_t kz = dimension == 3 ? nz : 0;
    for (int32_t k = 0; k <= kz; ++k)
      for (int32_t j = 0; j <= ny; ++j)
        for (int32_t i = 0; i <= nx; ++i) {
          Point p{lx * i / nx, ly * j / ny, dimension == 3 ? lz * k / nz : 0.0};
          const int32_t id = node(i, j, k);
          if (!onBoundary(id)) {
            const auto shift = [this](int32_t a, int32_t b, int32_t c) {
              return distortion * 0.5 * (((a * 7 + b * 3 + c * 5) % 5) - 2);
            };
            p[0] += lx / nx * shift(i, j, k);
            p[1] += ly / ny * shift(j, k, i + 1);
            if (dimension == 3) p[2] += lz / nz * shift(k, i + 2, j);
          }
          for (double& c : p) c = std::stod(exactNumber(c));
          nodes[id] = p;
        }
    if (bricks) {
      for (int32_t ck = 0; ck < (dimension == 3 ? nz : 1); ++ck)
        for (int32_t cj = 0; cj < ny; ++cj)
          for (int32_t ci = 0; ci < nx; ++ci) {
            std::vector<int32_t> ids;
            for (int32_t c = 0; c < (dimension == 3 ? 8 : 4); ++c) {
              ids.push_back(node(ci + (c & 1), cj + ((c >> 1) & 1), dimension == 3 ? ck + ((c >> 2) & 1) : 0));
            }
            add(ids, ci);
          }
      return;
    }
    if (dimension == 2) {
      for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i) {
          const int32_t a = node(i, j), b = node(i + 1, j), c = node(i, j + 1), d = node(i + 1, j + 1);
          add({a, b, d}, i);
          add({a, d, c}, i);
        }
      return;
    }
    // Six tetra4 per cell along the diagonal from corner 000 to 111, turned to a positive volume.
    static const int32_t kPaths[6][2][3] = {{{1, 0, 0}, {1, 1, 0}}, {{1, 0, 0}, {1, 0, 1}}, {{0, 1, 0}, {1, 1, 0}},
                                            {{0, 1, 0}, {0, 1, 1}}, {{0, 0, 1}, {1, 0, 1}}, {{0, 0, 1}, {0, 1, 1}}};
    for (int32_t ck = 0; ck < nz; ++ck)
      for (int32_t cj = 0; cj < ny; ++cj)
        for (int32_t ci = 0; ci < nx; ++ci)
          for (const auto& path : kPaths) {
            std::vector<int32_t> ids{node(ci, cj, ck), node(ci + path[0][0], cj + path[0][1], ck + path[0][2]),
                                     node(ci + path[1][0], cj + path[1][1], ck + path[1][2]),
                                     node(ci + 1, cj + 1, ck + 1)};
            const Point& p0 = nodes[ids[0]];
            double e[3][3];
            for (int r = 0; r < 3; ++r)
              for (int q = 0; q < 3; ++q) e[r][q] = nodes[ids[r + 1]][q] - p0[q];
            const double volume = e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
                                  e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                                  e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
            if (volume < 0.0) std::swap(ids[1], ids[2]);
            add(ids, ci);
          }
  }

  std::string fe() const {
    std::string text = "/* mesh */\n";
    for (const auto& [id, p] : nodes) {
      text += "node " + std::to_string(id) + " " + exactNumber(p[0]) + " " + exactNumber(p[1]) + " " + exactNumber(p[2]) + "\n";
    }
    const char* type = bricks ? (dimension == 2 ? "quad4" : "hexa8") : (dimension == 2 ? "tri3" : "tetra4");
    for (std::size_t e = 0; e < elements.size(); ++e) {
      text += std::string(type) + " " + std::to_string(e + 1) + " 0";
      for (const int32_t id : elements[e]) text += " " + std::to_string(id);
      text += "\n";
    }
    return text;
  }

  // Element groups 1 and 2 and the node group 1 of all nodes.
  std::string geo() const {
    std::string text = "/* groups */\n";
    for (const int32_t g : {1, 2}) {
      std::string list;
      for (std::size_t e = 0; e < elements.size(); ++e) {
        if (group[e] == g) list += " " + std::to_string(e + 1);
      }
      if (!list.empty()) text += "bodyelement " + std::to_string(g) + " = Group" + std::to_string(g) + "\nbodyelement " +
                                 std::to_string(g) + list + "\n";
    }
    text += "facenode 1 = All\nfacenode 1";
    for (const auto& [id, p] : nodes) text += " " + std::to_string(id);
    return text + "\n";
  }

 private:
  void add(std::vector<int32_t> ids, int32_t cellX) {
    elements.push_back(std::move(ids));
    group.push_back(splitAt >= 0 && cellX >= splitAt ? 2 : 1);
  }
};

std::string systemText(int dimension, const std::string& field, bool enriched) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system><field_dimension>" +
         std::to_string(dimension) + "</field_dimension>" + (enriched ? "<opt_fem i=\"0\">1</opt_fem>" : "") +
         "<sys_analysis_type>static</sys_analysis_type><sys_analysis_field i=\"0\">" + field +
         "</sys_analysis_field><sys_timestep><start_time>0</start_time><finish_time>1</finish_time>"
         "<start_time_increment>1</start_time_increment></sys_timestep><sys_timestep_solver><solver1>solver_direct"
         "</solver1><solver2>solver_direct</solver2></sys_timestep_solver><sys_timestep_solver_tolerance><errornorm>"
         "0.0001</errornorm><maxiter>5</maxiter><bool_automaticstep>0</bool_automaticstep><minstepsize>0.1"
         "</minstepsize><maxstepsize>1</maxstepsize></sys_timestep_solver_tolerance></system>\n";
}

// A material of one field on element group `group`, with its property elements.
std::string material(const std::string& name, const std::string& field, int32_t group, const std::string& properties) {
  return "<material><name>" + name + "</name><material_type i=\"0\">" + field + "</material_type><geometry i=\"0\">4"
         "</geometry><geometry i=\"1\">" + std::to_string(group) + "</geometry>" + properties + "</material>\n";
}

// Writes the job and runs it to its end; nullopt (and a failed test) unless the run ends cleanly
// with a step. enriched: the log must show the strain-enriched mode with its smoothed elements.
std::optional<Results> run(const TempDir& dir, const Mesh& mesh, const std::string& xmd, bool enriched = true) {
  return runGridModel(dir, mesh, xmd, enriched);
}

// ---- Electric -------------------------------------------------------------------------------

// A tetra4 bar along x held at V at x = 0 and 0 at x = L: the potential falls linearly, E = V/L
// and J = sigma V/L at every node, and the current through either end (the nodal sums of the
// voltage rows) is I = V/R = sigma A V/L.
TEST(StrainEnrichedElectric, ConductingBarFollowsOhmsLaw) {
  Mesh bar;
  bar.nx = 4;
  bar.lx = 4.0;
  bar.ly = 0.5;
  bar.lz = 0.4;
  bar.build();
  const double sigma = 3.0, voltage = 2.0;
  std::string xmd = systemText(3, "electric_field", true) +
                    material("copper", "electric_field", 1, valueProperty("prop_electric_conductivity", sigma));
  for (const auto& [id, x] : bar.nodes) {
    if (bar.indexX(id) == 0) xmd += fixedValue(3, id, "voltage", voltage);
    if (bar.indexX(id) == bar.nx) xmd += fixedValue(3, id, "voltage", 0.0);
  }
  TempDir dir;
  const std::optional<Results> results = run(dir, bar, xmd);
  ASSERT_TRUE(results);
  ASSERT_TRUE(results->has("voltage") && results->has("eintensity_x") && results->has("currdensity_x") &&
              results->has("sum_e"));
  expectOhmicConductor(*results, bar, voltage, sigma, sigma * bar.ly * bar.lz * voltage / bar.lx, false);
}

// The patch test of the potential: every boundary node of a distorted mesh held at a linear
// potential phi = a + b.x; the inner nodes take the same potential, E = -b at every node. In
// the plane (tri3) and in space (tetra4).
TEST(StrainEnrichedElectric, LinearPotentialOnADistortedMeshIsExact) {
  for (const int32_t dimension : {2, 3}) {
    SCOPED_TRACE(dimension);
    Mesh mesh;
    mesh.dimension = dimension;
    mesh.nx = mesh.ny = mesh.nz = dimension == 2 ? 4 : 3;
    mesh.lx = mesh.ly = mesh.lz = 1.5;
    mesh.distortion = 0.25;
    mesh.build();
    const double a = 5.0, b[3] = {2.0, -1.5, dimension == 3 ? 0.75 : 0.0};
    const auto phi = [&](const Point& x) { return a + b[0] * x[0] + b[1] * x[1] + b[2] * x[2]; };
    std::string xmd = systemText(dimension, "electric_field", true) +
                      material("conductor", "electric_field", 1, valueProperty("prop_electric_conductivity", 0.5));
    int32_t inner = 0;
    for (const auto& [id, x] : mesh.nodes) {
      if (mesh.onBoundary(id)) {
        xmd += fixedValue(3, id, "voltage", phi(x));
      } else {
        ++inner;
      }
    }
    EXPECT_EQ(inner, dimension == 2 ? 9 : 8);
    TempDir dir;
    const std::optional<Results> results = run(dir, mesh, xmd);
    ASSERT_TRUE(results);
    const char* const names[3] = {"eintensity_x", "eintensity_y", "eintensity_z"};
    for (const auto& [id, x] : mesh.nodes) {
      SCOPED_TRACE(id);
      EXPECT_NEAR(results->last("voltage", id), phi(x), 1e-6 * a);
      for (int32_t c = 0; c < dimension; ++c) EXPECT_NEAR(results->last(names[c], id), -b[c], 1e-5);
    }
  }
}

// ---- Flow -----------------------------------------------------------------------------------

// Plane Couette flow between y = 0 and y = h, the lower wall moving at U0 and the upper at U1:
// u = U0 + (U1 - U0) y/h, v = 0, a uniform pressure and the vorticity (dv/dx - du/dy)/2 =
// -(U1 - U0)/(2h). Every boundary node holds the profile, one node the pressure; the inner nodes
// of a distorted tri3 mesh take the closed form.
TEST(StrainEnrichedFlow, CouetteFlowIsExact) {
  Mesh channel;
  channel.dimension = 2;
  channel.nx = 6;
  channel.ny = 4;
  channel.lx = 3.0;
  channel.ly = 1.0;
  channel.distortion = 0.2;
  channel.build();
  const double u0 = 0.5, u1 = 2.0, pressure = 7.0, viscosity = 0.1, density = 1.0;
  const auto velocity = [&](const Point& x) { return u0 + (u1 - u0) * x[1] / channel.ly; };
  std::string xmd = systemText(2, "flow_field", true) +
                    material("fluid", "flow_field", 1,
                             valueProperty("prop_viscosity", viscosity) + valueProperty("prop_mass_density", density)) +
                    fixedValue(3, channel.node(0, 0), "pressure", pressure);
  for (const auto& [id, x] : channel.nodes) {
    if (!channel.onBoundary(id)) continue;
    xmd += fixedValue(3, id, "velx", velocity(x)) + fixedValue(3, id, "vely", 0.0);
  }
  TempDir dir;
  const std::optional<Results> results = run(dir, channel, xmd);
  ASSERT_TRUE(results);
  ASSERT_TRUE(results->has("velx") && results->has("vely") && results->has("pressure") && results->has("vort1"));
  const double vorticity = -(u1 - u0) / (2.0 * channel.ly);
  for (const auto& [id, x] : channel.nodes) {
    SCOPED_TRACE(id);
    EXPECT_NEAR(results->last("velx", id), velocity(x), 1e-6 * u1);
    EXPECT_NEAR(results->last("vely", id), 0.0, 1e-6 * u1);
    EXPECT_NEAR(results->last("pressure", id), pressure, 1e-6 * pressure);
    EXPECT_NEAR(results->last("vort1", id), vorticity, 1e-6 * std::fabs(vorticity));
  }
}


// Plane Poiseuille flow in a tri3 channel (the example channel's data): walls held still, the
// inlet at the parabolic profile, the outlet at pressure 0. The largest nodal errors of the
// velocity and of the pressure against u = G y (h - y) / (2 mu), p = G (L - x).
struct PoiseuilleError {
  double velocity = INFINITY, pressure = INFINITY;
  std::map<int32_t, double> u;
};

PoiseuilleError poiseuilleRun(int32_t nx, int32_t ny, bool enriched) {
  const examples::ChannelFlowData d;
  Mesh channel;
  channel.dimension = 2;
  channel.nx = nx;
  channel.ny = ny;
  channel.lx = d.length;
  channel.ly = d.height;
  channel.build();
  std::string xmd = systemText(2, "flow_field", enriched) +
                    material("fluid", "flow_field", 1,
                             valueProperty("prop_viscosity", d.viscosity) + valueProperty("prop_mass_density", d.density));
  for (const auto& [id, x] : channel.nodes) {
    const int32_t i = channel.indexX(id);
    const int32_t j = (id - 1) / (nx + 1);
    if (j == 0 || j == ny) {
      xmd += fixedValue(3, id, "velx", 0.0) + fixedValue(3, id, "vely", 0.0);
    } else if (i == 0) {
      xmd += fixedValue(3, id, "velx", d.velocity(x[1])) + fixedValue(3, id, "vely", 0.0);
    } else if (i == nx) {
      xmd += fixedValue(3, id, "vely", 0.0);
    }
    if (i == nx) xmd += fixedValue(3, id, "pressure", 0.0);
  }
  TempDir dir;
  const std::optional<Results> results = run(dir, channel, xmd, enriched);
  PoiseuilleError error;
  if (!results) return error;
  error.velocity = error.pressure = 0.0;
  for (const auto& [id, x] : channel.nodes) {
    error.u[id] = results->last("velx", id);
    error.velocity = std::max(error.velocity, std::fabs(results->last("velx", id) - d.velocity(x[1])));
    error.pressure = std::max(error.pressure, std::fabs(results->last("pressure", id) - d.pressure(x[0])));
  }
  return error;
}

// The quadratic profile is not in the span of the linear elements: the smoothed-patch answer
// converges to the closed form as the channel is refined (pressure at about the second order),
// and it is not the ordinary mode's answer (the patch elements carry nearly all of the flow
// field, the ordinary elements 0.001^2 of it).
TEST(StrainEnrichedFlow, PoiseuilleFlowConvergesToTheClosedForm) {
  const examples::ChannelFlowData d;
  const PoiseuilleError coarse = poiseuilleRun(8, 4, true);
  const PoiseuilleError fine = poiseuilleRun(16, 8, true);
  const PoiseuilleError ordinary = poiseuilleRun(8, 4, false);
  const double centre = d.velocity(d.height / 2.0);
  EXPECT_LT(coarse.velocity, 0.005 * centre);
  EXPECT_LT(fine.velocity, 0.005 * centre);
  EXPECT_LT(coarse.pressure, 0.03 * d.inletPressure);
  EXPECT_LT(fine.pressure, 0.01 * d.inletPressure);
  EXPECT_GT(coarse.pressure / fine.pressure, 3.0);
  double difference = 0.0;
  for (const auto& [id, u] : coarse.u) difference = std::max(difference, std::fabs(u - ordinary.u.at(id)));
  EXPECT_GT(difference, 1e-5 * centre);
}

// ---- Magnetic -------------------------------------------------------------------------------

// A uniform field H0 held on the boundary of a distorted mesh of one magnetic material (E held
// at 0): H = H0 and B = mu H0 at every node.
TEST(StrainEnrichedMagnetic, UniformFieldIsReproduced) {
  for (const int32_t dimension : {2, 3}) {
    SCOPED_TRACE(dimension);
    Mesh mesh;
    mesh.dimension = dimension;
    mesh.nx = mesh.ny = mesh.nz = dimension == 2 ? 4 : 3;
    mesh.distortion = 0.25;
    mesh.build();
    const double mu = 2.5, h0[3] = {1.5, -0.5, dimension == 3 ? 0.25 : 0.0};
    const char* const h[3] = {"mintensity_x", "mintensity_y", "mintensity_z"};
    const char* const e[3] = {"eintensity_x", "eintensity_y", "eintensity_z"};
    const char* const b[3] = {"mdensity_x", "mdensity_y", "mdensity_z"};
    std::string xmd = systemText(dimension, "magnetic_field", true) +
                      material("core", "magnetic_field", 1, valueProperty("prop_magnetic_permeability", mu));
    if (dimension == 2) {
      xmd += fixedValue(6, 1, "eintensity_z", 0.0);
    } else {
      for (int32_t c = 0; c < 3; ++c) xmd += fixedValue(6, 1, e[c], 0.0);
    }
    for (const auto& [id, x] : mesh.nodes) {
      if (!mesh.onBoundary(id)) continue;
      for (int32_t c = 0; c < dimension; ++c) xmd += fixedValue(3, id, h[c], h0[c]);
    }
    TempDir dir;
    const std::optional<Results> results = run(dir, mesh, xmd);
    ASSERT_TRUE(results);
    for (const auto& [id, x] : mesh.nodes) {
      SCOPED_TRACE(id);
      for (int32_t c = 0; c < dimension; ++c) {
        EXPECT_NEAR(results->last(h[c], id), h0[c], 1e-6);
        EXPECT_NEAR(results->last(b[c], id), mu * h0[c], 1e-6 * mu);
      }
    }
  }
}

// Two magnetic materials side by side, the interface at x = L/2 (mu1 on the left, mu2 on the
// right), a uniform applied field: H1 = (h, t) held on the left end, H2 = (h mu1/mu2, t) on the
// right end, E held at 0. The normal flux density and the tangential intensity are continuous:
// H = H1 and B = (mu1 h, mu1 t) on the left, H = H2 and B = (mu1 h, mu2 t) on the right. A node
// on the interface shows the side of the lower material (the left). Ordinary and strain-enriched,
// in the plane and in space; the interface runs through inner nodes.
TEST(StrainEnrichedMagnetic, TwoMaterialsSideBySideUnderAUniformField) {
  struct Case {
    int32_t dimension;
    bool enriched;
    bool bricks;
  };
  for (const Case& k : {Case{2, true, false}, Case{3, true, false}, Case{2, false, false}, Case{3, false, false},
                        Case{2, false, true}, Case{3, false, true}}) {
    SCOPED_TRACE(std::to_string(k.dimension) + (k.enriched ? " enriched" : " ordinary") + (k.bricks ? " bricks" : ""));
    Mesh mesh;
    mesh.dimension = k.dimension;
    mesh.bricks = k.bricks;
    mesh.nx = 4;
    mesh.ny = mesh.nz = k.dimension == 2 ? 3 : 2;
    mesh.lx = 2.0;
    mesh.splitAt = 2;
    mesh.build();
    const double mu1 = 1.0, mu2 = 4.0, h = 2.0, t = 1.0;
    const char* const hn[3] = {"mintensity_x", "mintensity_y", "mintensity_z"};
    const char* const en[3] = {"eintensity_x", "eintensity_y", "eintensity_z"};
    std::string xmd = systemText(k.dimension, "magnetic_field", k.enriched) +
                      material("left", "magnetic_field", 1, valueProperty("prop_magnetic_permeability", mu1)) +
                      material("right", "magnetic_field", 2, valueProperty("prop_magnetic_permeability", mu2));
    if (k.dimension == 2) {
      xmd += fixedValue(6, 1, "eintensity_z", 0.0);
    } else {
      for (int32_t c = 0; c < 3; ++c) xmd += fixedValue(6, 1, en[c], 0.0);
    }
    for (const auto& [id, x] : mesh.nodes) {
      const int32_t i = mesh.indexX(id);
      if (i != 0 && i != mesh.nx) continue;
      const double values[3] = {i == 0 ? h : h * mu1 / mu2, t, 0.0};
      for (int32_t c = 0; c < k.dimension; ++c) xmd += fixedValue(3, id, hn[c], values[c]);
    }
    TempDir dir;
    const std::optional<Results> results = run(dir, mesh, xmd, k.enriched);
    ASSERT_TRUE(results);
    ASSERT_TRUE(results->has("mdensity_x") && results->has("mdensity_y"));
    for (const auto& [id, x] : mesh.nodes) {
      SCOPED_TRACE(id);
      const bool left = mesh.indexX(id) <= mesh.splitAt;
      const double mu = left ? mu1 : mu2;
      EXPECT_NEAR(results->last("mintensity_x", id), left ? h : h * mu1 / mu2, 1e-6 * h);
      EXPECT_NEAR(results->last("mintensity_y", id), t, 1e-6 * h);
      EXPECT_NEAR(results->last("mdensity_x", id), mu1 * h, 1e-6 * mu2 * h) << "normal B";
      EXPECT_NEAR(results->last("mdensity_y", id), mu * t, 1e-6 * mu2 * h);
      if (k.dimension == 3) {
        EXPECT_NEAR(results->last("mintensity_z", id), 0.0, 1e-6 * h);
      }
    }
  }
}

}  // namespace
}  // namespace vorbix::test
