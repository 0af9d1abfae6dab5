// Anisotropic conductivities given in material axes, through the program itself: a distorted
// block of hexa8 whose boundary nodes hold a linear field T = T0 + g.x (a patch of the heat and
// of the current equations) has at every node the flux -K g, with K the material's tensor turned
// into global axes as Q^T diag(k) Q. An isotropic conductivity stays isotropic in any frame
// (the same field as the plain conductivity), an orthotropic one in a frame turned by 30 degrees
// gives the tensor worked out by hand here. An orthotropic thermal expansion along turned axes
// strains a free block by the turned tensor, shear included, and leaves it without stress.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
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

using Vec = std::array<double, 3>;

// 2 x 2 x 2 hexa8 over 2 x 1.5 x 1 with the middle node moved off its place.
struct Block {
  std::map<int32_t, Point> nodes;
  static int32_t node(int i, int j, int k) { return 1 + i + 3 * (j + 3 * k); }
  Block() {
    for (int k = 0; k <= 2; ++k)
      for (int j = 0; j <= 2; ++j)
        for (int i = 0; i <= 2; ++i) nodes[node(i, j, k)] = {1.0 * i, 0.75 * j, 0.5 * k};
    nodes[node(1, 1, 1)] = {1.13, 0.82, 0.43};
  }
  static bool boundary(int32_t id) {
    const int32_t n = id - 1;
    const int i = n % 3, j = (n / 3) % 3, k = n / 9;
    return i != 1 || j != 1 || k != 1;
  }
  std::string fe() const {
    std::string text;
    for (const auto& [id, p] : nodes) {
      text += "node " + std::to_string(id) + " " + exactNumber(p[0]) + " " + exactNumber(p[1]) + " " + exactNumber(p[2]) + "\n";
    }
    int32_t e = 0;
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          text += "hexa8 " + std::to_string(++e) + " 0";
          for (int c = 0; c < 8; ++c) text += " " + std::to_string(node(i + (c & 1), j + ((c >> 1) & 1), k + ((c >> 2) & 1)));
          text += "\n";
        }
    return text;
  }
  std::string geo() const { return "bodyelement 1 1 2 3 4 5 6 7 8\n"; }
};

const Vec kGradient = {3.0, -2.0, 1.5};
double linearField(const Point& x) { return 10.0 + kGradient[0] * x[0] + kGradient[1] * x[1] + kGradient[2] * x[2]; }

// The conductivity of the material: plain (isotropic, `plain` > 0) or along the axes a, b.
struct Conductivity {
  double plain = 0.0;
  Vec k = {};
  Vec a = {}, b = {};
};

std::string materialText(bool thermal, const Conductivity& c) {
  std::string x = std::string("<material><name>m</name><material_type i=\"0\">") +
                  (thermal ? "thermal_field" : "electric_field") +
                  "</material_type><geometry i=\"0\">4</geometry><geometry i=\"1\">1</geometry>";
  if (c.plain > 0.0) {
    x += valueProperty(thermal ? "prop_thermal_conductivity" : "prop_electric_conductivity", c.plain);
  } else {
    const std::string axes = "<prop_anisotropic_axes><ax>" + exactNumber(c.a[0]) + "</ax><ay>" + exactNumber(c.a[1]) +
                             "</ay><az>" + exactNumber(c.a[2]) + "</az><bx>" + exactNumber(c.b[0]) + "</bx><by>" +
                             exactNumber(c.b[1]) + "</by><bz>" + exactNumber(c.b[2]) + "</bz></prop_anisotropic_axes>";
    const std::string k = "<ka>" + exactNumber(c.k[0]) + "</ka><kb>" + exactNumber(c.k[1]) + "</kb><kc>" +
                          exactNumber(c.k[2]) + "</kc>";
    x += thermal ? "<mat_aniso_thermal>" + axes + "<prop_thermal_aniso_conductivity>" + k +
                       "</prop_thermal_aniso_conductivity></mat_aniso_thermal>"
                 : "<mat_aniso_electric>" + axes + "<prop_electric_aniso_conductivity>" + k +
                       "</prop_electric_aniso_conductivity></mat_aniso_electric>";
  }
  return x + "</material>\n";
}

std::optional<Results> runBlock(const TempDir& dir, bool thermal, const Conductivity& c) {
  const Block block;
  const std::string field = thermal ? "thermal_field" : "electric_field";
  const std::string variable = thermal ? "temp" : "voltage";
  std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
                  "<field_dimension>3</field_dimension><sys_analysis_type>static</sys_analysis_type>"
                  "<sys_analysis_field i=\"0\">" + field + "</sys_analysis_field>"
                  "<sys_timestep><start_time>0</start_time><finish_time>1</finish_time>"
                  "<start_time_increment>1</start_time_increment></sys_timestep>"
                  "<sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2>"
                  "</sys_timestep_solver><sys_timestep_solver_tolerance><errornorm>0.001</errornorm>"
                  "<maxiter>5</maxiter><bool_automaticstep>0</bool_automaticstep><minstepsize>0.1</minstepsize>"
                  "<maxstepsize>1</maxstepsize></sys_timestep_solver_tolerance></system>\n";
  x += materialText(thermal, c);
  for (const auto& [id, p] : block.nodes) {
    if (Block::boundary(id)) x += fixedValue(3, id, variable, linearField(p));
  }
  writeFile(dir.file("block.xmd"), x + "</feamodel>\n");
  writeFile(dir.file("block.fe"), block.fe());
  writeFile(dir.file("block.geo"), block.geo());
  return runFieldModel(dir, dir.file("block.xmd"), false);
}

Vec normalized(Vec v) {
  const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / l, v[1] / l, v[2] / l};
}

// -K g with K = sum_k k_k e_k e_k^T over the orthonormal material axes e_k.
Vec expectedFlux(const Vec& k, const std::array<Vec, 3>& axes) {
  Vec q = {};
  for (int m = 0; m < 3; ++m) {
    const Vec& e = axes[static_cast<std::size_t>(m)];
    const double along = e[0] * kGradient[0] + e[1] * kGradient[1] + e[2] * kGradient[2];
    for (int i = 0; i < 3; ++i) q[static_cast<std::size_t>(i)] -= k[static_cast<std::size_t>(m)] * along * e[static_cast<std::size_t>(i)];
  }
  return q;
}

struct FieldNames {
  bool thermal;
  const char* value;
  std::array<const char*, 3> flux;
  double sign;  // the flux column is sign K g
};

const FieldNames kFields[2] = {
    {true, "temp", {"tflux_x", "tflux_y", "tflux_z"}, 1.0},
    {false, "voltage", {"currdensity_x", "currdensity_y", "currdensity_z"}, 1.0},
};

void expectField(const Results& r, const FieldNames& f, const Vec& flux) {
  const Block block;
  const double scale = std::sqrt(flux[0] * flux[0] + flux[1] * flux[1] + flux[2] * flux[2]);
  for (const auto& [id, p] : block.nodes) {
    SCOPED_TRACE("node " + std::to_string(id));
    EXPECT_NEAR(r.last(f.value, id), linearField(p), 1e-6 * std::fabs(linearField(p)));
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(r.last(f.flux[static_cast<std::size_t>(i)], id), f.sign * flux[static_cast<std::size_t>(i)], 1e-6 * scale)
          << f.flux[static_cast<std::size_t>(i)];
    }
  }
}

// An isotropic conductivity given along axes turned by 45 degrees about z is the plain one: the
// same field and flux, node by node, as the run with the plain conductivity, and -k g.
TEST(MaterialFrameRun, IsotropicConductivityStaysIsotropicInATurnedFrame) {
  for (const FieldNames& f : kFields) {
    SCOPED_TRACE(f.value);
    const double k = 0.05;
    TempDir plainDir, turnedDir;
    const std::optional<Results> plain = runBlock(plainDir, f.thermal, {k});
    const std::optional<Results> turned = runBlock(turnedDir, f.thermal, {0.0, {k, k, k}, {1, 1, 0}, {-1, 1, 0}});
    ASSERT_TRUE(plain && turned);
    ASSERT_TRUE(turned->has(f.flux[0]));
    const Vec flux = {-k * kGradient[0], -k * kGradient[1], -k * kGradient[2]};
    expectField(*plain, f, flux);
    expectField(*turned, f, flux);
    for (const auto& [id, p] : Block().nodes) {
      EXPECT_EQ(turned->last(f.value, id), plain->last(f.value, id)) << "node " << id;
      for (const char* column : f.flux) {
        EXPECT_NEAR(turned->last(column, id), plain->last(column, id), 1e-6 * k) << column << " at node " << id;
      }
    }
  }
}

// An orthotropic conductivity (2, 0.5, 1.2) along axes turned by 30 degrees about z, and the
// same along a frame turned about a skew axis (a and b not at right angles: b is made normal to
// a in the plane they span): the flux is -Q^T diag(k) Q g with Q worked out here.
TEST(MaterialFrameRun, OrthotropicConductivityInATurnedFrameIsQtKQ) {
  const Vec k = {2.0, 0.5, 1.2};
  const double c = std::cos(kPi / 6.0), s = std::sin(kPi / 6.0);
  struct Frame {
    Vec a, b;
    std::array<Vec, 3> axes;
  };
  // Skew frame: a = (1, 2, 2)/3, b given off the normal; e2 = a x b / |a x b|, e1 = e2 x a.
  const Vec skewA = normalized({1, 2, 2}), skewB = {0.3, -1.0, 0.7};
  const Vec cross = normalized({skewA[1] * skewB[2] - skewA[2] * skewB[1], skewA[2] * skewB[0] - skewA[0] * skewB[2],
                                skewA[0] * skewB[1] - skewA[1] * skewB[0]});
  const Vec second = {cross[1] * skewA[2] - cross[2] * skewA[1], cross[2] * skewA[0] - cross[0] * skewA[2],
                      cross[0] * skewA[1] - cross[1] * skewA[0]};
  const Frame frames[2] = {
      {{c, s, 0}, {-s, c, 0}, {Vec{c, s, 0}, Vec{-s, c, 0}, Vec{0, 0, 1}}},
      {skewA, skewB, {skewA, second, cross}},
  };
  for (const FieldNames& f : kFields) {
    for (const Frame& frame : frames) {
      SCOPED_TRACE(std::string(f.value) + " along a = (" + std::to_string(frame.a[0]) + ", " + std::to_string(frame.a[1]) +
                   ", " + std::to_string(frame.a[2]) + ")");
      TempDir dir;
      const std::optional<Results> r = runBlock(dir, f.thermal, {0.0, k, frame.a, frame.b});
      ASSERT_TRUE(r);
      expectField(*r, f, expectedFlux(k, frame.axes));
    }
  }
}

// A free block of an isotropic elastic law (given as an orthotropic one with equal constants)
// with an orthotropic expansion (1e-5, 3e-5, 2e-5) along axes turned by 30 degrees about z,
// heated by 50 throughout: it strains freely by eps = dT Q^T diag(alpha) Q, its shear strain
// eps_xy = dT (alpha_a - alpha_b) cos sin included, and keeps no stress. Held at (0, 0, 0) in x,
// y, z, at (2, 0, 0) in y, z and at (0, 1.5, 0) in z, each node moves by
// (eps_xx x + 2 eps_xy y + 2 eps_xz z, eps_yy y + 2 eps_yz z, eps_zz z).
TEST(MaterialFrameRun, OrthotropicExpansionInATurnedFrameStrainsFreely) {
  const Block block;
  const double c = std::cos(kPi / 6.0), s = std::sin(kPi / 6.0);
  const double alpha[3] = {1e-5, 3e-5, 2e-5}, heat = 50.0;
  const std::string axes = "<prop_anisotropic_axes><ax>" + exactNumber(c) + "</ax><ay>" + exactNumber(s) +
                           "</ay><az>0</az><bx>" + exactNumber(-s) + "</bx><by>" + exactNumber(c) +
                           "</by><bz>0</bz></prop_anisotropic_axes>";
  const double G = 200000.0 / 2.6;
  std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
                  "<field_dimension>3</field_dimension><sys_analysis_type>static</sys_analysis_type>"
                  "<sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>"
                  "<sys_analysis_field i=\"1\">thermal_field</sys_analysis_field>"
                  "<sys_timestep><start_time>0</start_time><finish_time>1</finish_time>"
                  "<start_time_increment>1</start_time_increment></sys_timestep>"
                  "<sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2>"
                  "</sys_timestep_solver><sys_timestep_solver_tolerance><errornorm>1e-06</errornorm>"
                  "<maxiter>5</maxiter><bool_automaticstep>0</bool_automaticstep><minstepsize>0.1</minstepsize>"
                  "<maxstepsize>1</maxstepsize></sys_timestep_solver_tolerance></system>\n"
                  "<material><name>m</name><material_type i=\"0\">continuum_field</material_type>"
                  "<material_type i=\"1\">thermal_field</material_type><geometry i=\"0\">4</geometry>"
                  "<geometry i=\"1\">1</geometry>" + valueProperty("prop_thermal_conductivity", 1.0) +
                  "<mat_aniso_stress><prop_anisotropic_young><ea>200000</ea><eb>200000</eb><ec>200000</ec>"
                  "</prop_anisotropic_young><prop_anisotropic_poisson><vab>0.3</vab><vca>0.3</vca><vcb>0.3</vcb>"
                  "</prop_anisotropic_poisson><prop_anisotropic_shear><gab>" + exactNumber(G) + "</gab><gca>" +
                  exactNumber(G) + "</gca><gcb>" + exactNumber(G) + "</gcb></prop_anisotropic_shear>" + axes +
                  "</mat_aniso_stress><mat_aniso_thermal>" + axes + "<prop_anisotropic_expansion><ab>" +
                  exactNumber(alpha[0]) + "</ab><ac>" + exactNumber(alpha[1]) + "</ac><bc>" + exactNumber(alpha[2]) +
                  "</bc></prop_anisotropic_expansion></mat_aniso_thermal></material>\n";
  x += fixedValue(6, 1, "temp", heat);
  const auto hold = [&](int32_t node, const std::vector<std::string>& variables) {
    for (const std::string& v : variables) x += fixedValue(3, node, v, 0.0);
  };
  hold(Block::node(0, 0, 0), {"dispx", "dispy", "dispz"});
  hold(Block::node(2, 0, 0), {"dispy", "dispz"});
  hold(Block::node(0, 2, 0), {"dispz"});
  TempDir dir;
  writeFile(dir.file("block.xmd"), x + "</feamodel>\n");
  writeFile(dir.file("block.fe"), block.fe());
  std::string geo = block.geo() + "facenode 1";
  for (const auto& [id, p] : block.nodes) geo += " " + std::to_string(id);
  writeFile(dir.file("block.geo"), geo + "\n");
  const std::optional<Results> r = runFieldModel(dir, dir.file("block.xmd"), false);
  ASSERT_TRUE(r);
  // eps = dT sum_k alpha_k e_k e_k^T over the axes (c, s, 0), (-s, c, 0), (0, 0, 1).
  const double exx = heat * (alpha[0] * c * c + alpha[1] * s * s);
  const double eyy = heat * (alpha[0] * s * s + alpha[1] * c * c);
  const double exy = heat * (alpha[0] - alpha[1]) * c * s;
  const double ezz = heat * alpha[2];
  ASSERT_TRUE(r->has("dispx") && r->has("sig_xy"));
  for (const auto& [id, p] : block.nodes) {
    SCOPED_TRACE("node " + std::to_string(id));
    EXPECT_NEAR(r->last("dispx", id), exx * p[0] + 2.0 * exy * p[1], 1e-9);
    EXPECT_NEAR(r->last("dispy", id), eyy * p[1], 1e-9);
    EXPECT_NEAR(r->last("dispz", id), ezz * p[2], 1e-9);
    for (const char* name : {"sig_xx", "sig_yy", "sig_zz", "sig_xy", "sig_yz", "sig_xz"}) {
      EXPECT_NEAR(r->last(name, id), 0.0, 1e-3) << name;
    }
  }
}

}  // namespace
}  // namespace vorbix::test
