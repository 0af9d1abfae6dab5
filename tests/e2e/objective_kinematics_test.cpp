// The nonlinear formulations of continuum elements are objective, through the program itself: a
// block whose base is turned rigidly by 1 rad about z (each node on its circle, step by step)
// follows it rigidly and keeps no stress under total and under updated Lagrangian, in 1, 10 and
// 100 steps; and a cantilever under a follower pressure bends the same under both formulations.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "iteration_log.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr double kYoung = 200000.0;

// nx x ny x nz hexa8 over lx x ly x lz from the origin; node (i, j, k) is 1 + i + (nx + 1)(j + (ny + 1) k).
struct Grid {
  int32_t nx, ny, nz;
  double lx, ly, lz;
  int32_t node(int32_t i, int32_t j, int32_t k) const { return 1 + i + (nx + 1) * (j + (ny + 1) * k); }
  int32_t element(int32_t i, int32_t j, int32_t k) const { return 1 + i + nx * (j + ny * k); }
  Point at(int32_t i, int32_t j, int32_t k) const { return {lx * i / nx, ly * j / ny, lz * k / nz}; }
  std::string fe() const {
    std::string text;
    for (int32_t k = 0; k <= nz; ++k)
      for (int32_t j = 0; j <= ny; ++j)
        for (int32_t i = 0; i <= nx; ++i) {
          const Point p = at(i, j, k);
          text += "node " + std::to_string(node(i, j, k)) + " " + exactNumber(p[0]) + " " + exactNumber(p[1]) + " " +
                  exactNumber(p[2]) + "\n";
        }
    for (int32_t k = 0; k < nz; ++k)
      for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i) {
          text += "hexa8 " + std::to_string(element(i, j, k)) + " 0";
          for (int32_t c = 0; c < 8; ++c) text += " " + std::to_string(node(i + (c & 1), j + ((c >> 1) & 1), k + ((c >> 2) & 1)));
          text += "\n";
        }
    return text;
  }
  // The body and, as face set 1, the top faces (local face 5) of the elements.
  std::string geo() const {
    std::string text = "bodyelement 1";
    for (int32_t e = 1; e <= nx * ny * nz; ++e) text += " " + std::to_string(e);
    text += "\nfaceelface 1";
    for (int32_t j = 0; j < ny; ++j)
      for (int32_t i = 0; i < nx; ++i) text += " " + std::to_string(element(i, j, nz - 1)) + " 5";
    return text + "\n";
  }
};

std::string header(int32_t formulation, int32_t steps, const std::string& law = "") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
         "<field_dimension>3</field_dimension><sys_analysis_type>static</sys_analysis_type>"
         "<sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>"
         "<geometry_formulation>" + std::to_string(formulation) + "</geometry_formulation>"
         "<sys_timestep><start_time>0</start_time><finish_time>1</finish_time><start_time_increment>" +
         exactNumber(1.0 / steps) + "</start_time_increment></sys_timestep>"
         "<sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2></sys_timestep_solver>"
         "<sys_timestep_solver_tolerance><errornorm>1e-08</errornorm><maxiter>30</maxiter>"
         "<bool_automaticstep>0</bool_automaticstep><minstepsize>1e-06</minstepsize><maxstepsize>1</maxstepsize>"
         "</sys_timestep_solver_tolerance></system>\n"
         "<material><name>m</name><material_type i=\"0\">continuum_field</material_type><geometry i=\"0\">4</geometry>"
         "<geometry i=\"1\">1</geometry><prop_young_modulus><value>" + exactNumber(kYoung) +
         "</value></prop_young_modulus><prop_poisson_ratio><value>0.3</value></prop_poisson_ratio>" + law +
         "</material>\n";
}

// A displacement held on a node that follows a table of (time, value) pairs.
std::string heldOnTable(int32_t node, const std::string& variable, const std::vector<double>& table) {
  std::string x = "<boundary_condition><type>bc_nodefixed</type><geometry i=\"0\">3</geometry><geometry i=\"1\">" +
                  std::to_string(node) + "</geometry><type_variables i=\"0\">" + variable +
                  "</type_variables><type_values i=\"0\">1</type_values><time><type>1</type>";
  for (std::size_t i = 0; i < table.size(); ++i) {
    x += "<time_values i=\"" + std::to_string(i) + "\">" + exactNumber(table[i]) + "</time_values>";
  }
  return x + "</time></boundary_condition>\n";
}

struct JobRun {
  std::string log;
  oub::File file;
  std::map<std::string, std::size_t> column;
  double last(const std::string& name, int32_t node) const {
    const auto found = column.find(name);
    if (file.steps.empty() || found == column.end()) return NAN;
    const std::vector<float>& row = file.steps.back().rows.at(static_cast<std::size_t>(node));
    return found->second < row.size() ? row[found->second] : NAN;
  }
};

std::optional<JobRun> runJob(const TempDir& dir, const Grid& grid, const std::string& xmd) {
  writeFile(dir.file("job.xmd"), xmd + "</feamodel>\n");
  writeFile(dir.file("job.fe"), grid.fe());
  writeFile(dir.file("job.geo"), grid.geo());
  const std::optional<int> status = runToEnd(dir, {{dir.file("job.xmd"), "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}}}).status;
  JobRun run;
  run.log = readFile(dir.file("job.log"));
  EXPECT_EQ(status, 0) << run.log;
  EXPECT_EQ(run.log.find("Warning"), std::string::npos) << run.log;
  if (status != 0) return std::nullopt;
  run.file = oub::readOubFile(dir.file("job.oub"));
  EXPECT_TRUE(run.file.sound()) << run.file.report();
  for (std::size_t c = 0; c < run.file.nodeNames.size(); ++c) run.column.emplace(run.file.nodeNames[c], c + 1);
  if (run.file.steps.empty()) return std::nullopt;
  return run;
}

// The nodes of the grid's base (z = 0) held on a rigid turn about z by t rad at time t, in the
// given number of steps, and out of plane.
std::string turnedBase(const Grid& grid, int32_t steps) {
  std::string xmd;
  for (int32_t j = 0; j <= grid.ny; ++j)
    for (int32_t i = 0; i <= grid.nx; ++i) {
      const Point X = grid.at(i, j, 0);
      std::vector<double> ux, uy;
      for (int32_t s = 0; s <= steps; ++s) {
        const double t = static_cast<double>(s) / steps;
        ux.insert(ux.end(), {t, (std::cos(t) - 1.0) * X[0] - std::sin(t) * X[1]});
        uy.insert(uy.end(), {t, std::sin(t) * X[0] + (std::cos(t) - 1.0) * X[1]});
      }
      const int32_t node = grid.node(i, j, 0);
      xmd += heldOnTable(node, "dispx", ux) + heldOnTable(node, "dispy", uy) + heldOnTable(node, "dispz", {0, 0, 1, 0});
    }
  return xmd;
}

// The base (z = 0) of a 2 x 2 x 1 block turned about the z axis to 1 rad, its nodes on their
// circles at the end of every step; the rest of the block is free. At the end every node has
// turned by 1 rad (to 1e-6 of the block's size) and every stress is below 1e-8 E.
TEST(ObjectiveKinematicsRun, RigidTurnLeavesNoStress) {
  const Grid grid{2, 2, 1, 2.0, 1.5, 1.0};
  for (const int32_t formulation : {1, 2}) {
    for (const int32_t steps : {1, 10, 100}) {
      SCOPED_TRACE((formulation == 1 ? std::string("total") : std::string("updated")) + " Lagrangian, " +
                   std::to_string(steps) + " steps");
      std::string xmd = header(formulation, steps);
      xmd += turnedBase(grid, steps);
      TempDir dir;
      const std::optional<JobRun> run = runJob(dir, grid, xmd);
      ASSERT_TRUE(run);
      for (int32_t k = 0; k <= grid.nz; ++k)
        for (int32_t j = 0; j <= grid.ny; ++j)
          for (int32_t i = 0; i <= grid.nx; ++i) {
            const int32_t node = grid.node(i, j, k);
            SCOPED_TRACE("node " + std::to_string(node));
            const Point X = grid.at(i, j, k);
            EXPECT_NEAR(run->last("dispx", node), (std::cos(1.0) - 1.0) * X[0] - std::sin(1.0) * X[1], 1e-6 * grid.lx);
            EXPECT_NEAR(run->last("dispy", node), std::sin(1.0) * X[0] + (std::cos(1.0) - 1.0) * X[1], 1e-6 * grid.lx);
            EXPECT_NEAR(run->last("dispz", node), 0.0, 1e-6 * grid.lx);
            for (const char* name : {"sig_xx", "sig_yy", "sig_zz", "sig_xy", "sig_yz", "sig_xz"}) {
              EXPECT_LT(std::fabs(run->last(name, node)), 1e-8 * kYoung) << name;
            }
          }
    }
  }
}

// A cantilever of 20 x 1 x 2 hexa8 (10 x 1 x 1) clamped at x = 0 under a follower pressure of
// 40 on its top face, in 10 equal steps: a large deflection (the tip moves down by about a
// quarter of the length and in by a few percent). The updated Lagrangian tip displacements are
// the total Lagrangian ones within 0.5%.
TEST(ObjectiveKinematicsRun, FollowerPressureCantileverBendsTheSameUnderBothFormulations) {
  const Grid grid{20, 1, 2, 10.0, 1.0, 1.0};
  std::map<int32_t, std::pair<double, double>> tip;  // formulation -> (mean tip u, mean tip w)
  for (const int32_t formulation : {1, 2}) {
    SCOPED_TRACE(formulation == 1 ? "total Lagrangian" : "updated Lagrangian");
    std::string xmd = header(formulation, 10);
    for (int32_t k = 0; k <= grid.nz; ++k)
      for (int32_t j = 0; j <= grid.ny; ++j) {
        const int32_t node = grid.node(0, j, k);
        for (const char* v : {"dispx", "dispy", "dispz"}) xmd += heldOnTable(node, v, {0, 0, 1, 0});
      }
    xmd += "<boundary_condition><type>bc_pressure</type><geometry i=\"0\">7</geometry><geometry i=\"1\">1</geometry>"
           "<type_values i=\"0\">40</type_values><time><type>1</type><time_values i=\"0\">0</time_values>"
           "<time_values i=\"1\">0</time_values><time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values>"
           "</time></boundary_condition>\n";
    TempDir dir;
    const std::optional<JobRun> run = runJob(dir, grid, xmd);
    ASSERT_TRUE(run);
    double u = 0.0, w = 0.0;
    int32_t count = 0;
    for (int32_t k = 0; k <= grid.nz; ++k)
      for (int32_t j = 0; j <= grid.ny; ++j) {
        u += run->last("dispx", grid.node(grid.nx, j, k));
        w += run->last("dispz", grid.node(grid.nx, j, k));
        ++count;
      }
    tip[formulation] = {u / count, w / count};
  }
  const auto [uTotal, wTotal] = tip[1];
  const auto [uUpdated, wUpdated] = tip[2];
  // A large deflection: well past the linear range.
  EXPECT_LT(wTotal, -2.0);
  EXPECT_LT(uTotal, -0.2);
  EXPECT_NEAR(wUpdated, wTotal, 0.005 * std::fabs(wTotal));
  EXPECT_NEAR(uUpdated, uTotal, 0.005 * std::fabs(uTotal));
}

// An orthotropic block (E 200000, 20000 and 50000 along x, y and z) whose base is turned by 1 rad
// about z in 5 steps while a shear force along x on its top grows (a strain of some 0.5%), and an
// isotropic one (nu 0.3) the same way: the law's tangent turns with its stress, so that every
// step converges, each iteration past the second cutting the error norm by more than ten, under
// both formulations. (With the tangent of
// the unturned axes the iterations stall near a ratio of 1 from the first step on; under
// total_lagrangian with the strain of the point's blended gradients, whose volume part took the
// turn's rate for a stretch, and without the stress's own terms, the ratios grew with the turn to
// 0.47 at 1 rad.)
TEST(ObjectiveKinematicsRun, OrthotropicTangentTurnsWithTheStress) {
  const Grid grid{2, 2, 1, 2.0, 1.5, 1.0};
  const std::string law =
      "<mat_aniso_stress><prop_anisotropic_young><ea>200000</ea><eb>20000</eb><ec>50000</ec></prop_anisotropic_young>"
      "<prop_anisotropic_poisson><vab>0.03</vab><vca>0.1</vca><vcb>0.3</vcb></prop_anisotropic_poisson>"
      "<prop_anisotropic_shear><gab>10000</gab><gca>8000</gca><gcb>6000</gcb></prop_anisotropic_shear>"
      "<prop_anisotropic_axes><ax>1</ax><ay>0</ay><az>0</az><bx>0</bx><by>1</by><bz>0</bz></prop_anisotropic_axes>"
      "</mat_aniso_stress>";
  const int32_t steps = 5;
  // The isotropic block (nu 0.3) under ten times the force: a shear strain of some 0.8 %.
  const struct {
    const char* name;
    std::string law;
    const char* force;
  } blocks[] = {{"orthotropic", law, "20"}, {"isotropic", "", "200"}};
  for (const auto& block : blocks) {
    for (const int32_t formulation : {1, 2}) {
      SCOPED_TRACE(std::string(block.name) + (formulation == 1 ? ", total Lagrangian" : ", updated Lagrangian"));
      std::string xmd = header(formulation, steps, block.law);
      xmd += turnedBase(grid, steps);
      for (int32_t j = 0; j <= grid.ny; ++j)
        for (int32_t i = 0; i <= grid.nx; ++i) {
          xmd += "<boundary_condition><type>bc_nodeapplied</type><geometry i=\"0\">3</geometry><geometry i=\"1\">" +
                 std::to_string(grid.node(i, j, 1)) + "</geometry><type_variables i=\"0\">dispx</type_variables>"
                 "<type_values i=\"0\">" + block.force + "</type_values><time><type>1</type><time_values i=\"0\">0</time_values>"
                 "<time_values i=\"1\">0</time_values><time_values i=\"2\">1</time_values><time_values i=\"3\">1"
                 "</time_values></time></boundary_condition>\n";
        }
      TempDir dir;
      const std::optional<JobRun> run = runJob(dir, grid, xmd);
      ASSERT_TRUE(run);
      const std::vector<std::vector<double>> norms = iterationErrorNorms(run->log);
      ASSERT_EQ(norms.size(), static_cast<std::size_t>(steps)) << run->log;
      for (std::size_t k = 0; k < norms.size(); ++k) {
        const std::vector<double>& e = norms[k];
        ASSERT_GE(e.size(), 2u) << "step " << k + 1 << "\n" << run->log;
        // The error norm relates the free residual to the iterate's own reactions: while the
        // residual is above them (the predictor's iterates, whose reactions are not yet the
        // step's) the ratio says nothing of the rate.
        for (std::size_t i = 2; i < e.size(); ++i) {
          if (e[i - 1] >= 1.0) continue;
          if (e[i - 1] > 1e-9) {
            EXPECT_LT(e[i], 0.5 * e[i - 1]) << "step " << k + 1 << " iteration " << i + 1 << "\n" << run->log;
          }
          // Under updated_lagrangian the law's axes turn with the body and its tangent with them;
          // under total_lagrangian the tangent is the slope of the forces (but for their skew part,
          // of the order of the strain): each iteration past the second cuts the error norm by more
          // than ten until the norm nears the accuracy of the points' polar decompositions (some
          // 1e-5 of the iterate's reactions).
          if (e[i - 1] > 1e-5) {
            EXPECT_LT(e[i], 0.1 * e[i - 1]) << "step " << k + 1 << " iteration " << i + 1 << "\n" << run->log;
          }
        }
      }
    }
  }
}

// An orthotropic block (E 200000, 20000 and 50000 along its axes a, b and c, a = (0.8, 0.6, 0) and
// b = (-0.6, 0.8, 0)) every node of which is carried on the homogeneous motion x = Q(t) U(t) X:
// U = I + t (e a a^T + s (a b^T + b a^T)), a stretch of 1e-4 along a and a shear strain of
// 0.4e-4 between a and b, while Q turns by t rad about z, in 10 steps. The law's axes turn with
// the body, so the stress at the end is Q A S A^T Q^T with A = [a b c] and S the stress of the
// strain in the law's own axes: the inverse of the compliance (1/E_a, -vab/E_b, -vca/E_c; 1/E_b,
// -vcb/E_c; 1/E_c) times the stretches, G_ab times the shear angle 2 s, by hand. (With the law's
// axes left in place under updated_lagrangian, the turned stretch met the stiffness of other
// directions, and every component missed this stress by far more than the tolerance.)
TEST(ObjectiveKinematicsRun, OrthotropicAxesTurnWithTheBody) {
  const Grid grid{2, 2, 1, 2.0, 1.5, 1.0};
  const double Ea = 200000.0, Eb = 20000.0, Ec = 50000.0, vab = 0.03, vca = 0.1, vcb = 0.3, Gab = 10000.0;
  const std::string law =
      "<mat_aniso_stress><prop_anisotropic_young><ea>200000</ea><eb>20000</eb><ec>50000</ec></prop_anisotropic_young>"
      "<prop_anisotropic_poisson><vab>0.03</vab><vca>0.1</vca><vcb>0.3</vcb></prop_anisotropic_poisson>"
      "<prop_anisotropic_shear><gab>10000</gab><gca>8000</gca><gcb>6000</gcb></prop_anisotropic_shear>"
      "<prop_anisotropic_axes><ax>0.8</ax><ay>0.6</ay><az>0</az><bx>-0.6</bx><by>0.8</by><bz>0</bz>"
      "</prop_anisotropic_axes></mat_aniso_stress>";
  const double a[3] = {0.8, 0.6, 0.0}, b[3] = {-0.6, 0.8, 0.0}, c[3] = {0.0, 0.0, 1.0};
  const double e = 1e-4, s = 0.4e-4;
  const int32_t steps = 10;
  // The motion of a point X at time t.
  const auto place = [&](const Point& X, double t, double* x) {
    double y[3];
    for (int32_t i = 0; i < 3; ++i) {
      y[i] = X[i];
      for (int32_t j = 0; j < 3; ++j) y[i] += t * (e * a[i] * a[j] + s * (a[i] * b[j] + b[i] * a[j])) * X[j];
    }
    x[0] = std::cos(t) * y[0] - std::sin(t) * y[1];
    x[1] = std::sin(t) * y[0] + std::cos(t) * y[1];
    x[2] = y[2];
  };
  // The stress in the law's axes: the normal block of the compliance inverted by cofactors.
  const double S[3][3] = {{1.0 / Ea, -vab / Eb, -vca / Ec}, {-vab / Eb, 1.0 / Eb, -vcb / Ec}, {-vca / Ec, -vcb / Ec, 1.0 / Ec}};
  const double det = S[0][0] * (S[1][1] * S[2][2] - S[1][2] * S[2][1]) - S[0][1] * (S[1][0] * S[2][2] - S[1][2] * S[2][0]) +
                     S[0][2] * (S[1][0] * S[2][1] - S[1][1] * S[2][0]);
  // First column of the inverse: the stresses of a unit stretch along a alone.
  const double C11 = (S[1][1] * S[2][2] - S[1][2] * S[2][1]) / det;
  const double C21 = -(S[1][0] * S[2][2] - S[1][2] * S[2][0]) / det;
  const double C31 = (S[1][0] * S[2][1] - S[1][1] * S[2][0]) / det;
  const double local[3][3] = {{C11 * e, Gab * 2.0 * s, 0.0}, {Gab * 2.0 * s, C21 * e, 0.0}, {0.0, 0.0, C31 * e}};
  double expected[3][3] = {};
  const double* axes[3] = {a, b, c};
  double turned[3][3];  // Q A
  for (int32_t col = 0; col < 3; ++col) {
    const double* v = axes[col];
    turned[0][col] = std::cos(1.0) * v[0] - std::sin(1.0) * v[1];
    turned[1][col] = std::sin(1.0) * v[0] + std::cos(1.0) * v[1];
    turned[2][col] = v[2];
  }
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 3; ++j)
      for (int32_t p = 0; p < 3; ++p)
        for (int32_t q = 0; q < 3; ++q) expected[i][j] += turned[i][p] * local[p][q] * turned[j][q];
  const double largest = C11 * e;
  const std::pair<const char*, std::pair<int32_t, int32_t>> components[] = {
      {"sig_xx", {0, 0}}, {"sig_yy", {1, 1}}, {"sig_zz", {2, 2}}, {"sig_xy", {0, 1}}, {"sig_yz", {1, 2}}, {"sig_xz", {0, 2}}};
  for (const int32_t formulation : {1, 2}) {
    SCOPED_TRACE(formulation == 1 ? "total Lagrangian" : "updated Lagrangian");
    std::string xmd = header(formulation, steps, law);
    for (int32_t k = 0; k <= grid.nz; ++k)
      for (int32_t j = 0; j <= grid.ny; ++j)
        for (int32_t i = 0; i <= grid.nx; ++i) {
          const Point X = grid.at(i, j, k);
          std::vector<double> u[3];
          for (int32_t n = 0; n <= steps; ++n) {
            const double t = static_cast<double>(n) / steps;
            double x[3];
            place(X, t, x);
            for (int32_t m = 0; m < 3; ++m) u[m].insert(u[m].end(), {t, x[m] - X[m]});
          }
          const int32_t node = grid.node(i, j, k);
          xmd += heldOnTable(node, "dispx", u[0]) + heldOnTable(node, "dispy", u[1]) + heldOnTable(node, "dispz", u[2]);
        }
    TempDir dir;
    const std::optional<JobRun> run = runJob(dir, grid, xmd);
    ASSERT_TRUE(run);
    for (const int32_t node : {grid.node(0, 0, 0), grid.node(1, 1, 1), grid.node(2, 2, 1)}) {
      SCOPED_TRACE("node " + std::to_string(node));
      for (const auto& [name, ij] : components) {
        EXPECT_NEAR(run->last(name, node), expected[ij.first][ij.second], 1e-3 * largest) << name;
      }
    }
  }
}

}  // namespace
}  // namespace vorbix::test
