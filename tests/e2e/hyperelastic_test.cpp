// Rubber blocks of the built-in Mooney-Rivlin law through the program: hexa8 blocks on three
// symmetry planes, pulled along x by a prescribed end displacement under the total Lagrangian
// formulation, their lateral faces free, so every point is in uniaxial stress. The stress
// columns hold the Cauchy stress, checked against closed forms:
// - nearly incompressible (nu 0.4999), up to a stretch of 2: the incompressible closed form
//   sigma_xx - sigma_yy = 2 (lambda^2 - 1/lambda)(c10 + c01/lambda), the lateral stretch
//   lambda^-1/2;
// - compressible (nu 0.49), to a stretch of 1.1: the lateral contraction of Poisson's ratio
//   (in logarithmic strains), the axial stress of the law (isochoric Mooney-Rivlin energy with
//   the volumetric energy K/2 ln^2 J, K = 2 mu (1 + nu) / (3 (1 - 2 nu)), mu = 2 (c10 + c01)),
//   solved here for the free lateral stretch by bisection, and Newton's method converging
//   quadratically;
// - a cube whose nodes are all moved to a stretch that turns at the same time: the stress
//   columns hold the Cauchy stress of the deformation in global axes.
// Each case runs with c01 and without it (neo-Hookean), so both terms of the law are seen.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

struct Rubber {
  const char* name;
  double c10;
  double c01;
};

constexpr Rubber kMooneyRivlin{"mooney_rivlin", 0.4, 0.1};
constexpr Rubber kNeoHooke{"neo_hooke", 0.5, 0.0};

using Matrix = std::array<double, 9>;  // row by row

// A block lx x ly x lz of nx x ny x nz hexa8 held on the planes x = 0, y = 0 and z = 0, its end
// x = lx moved by (stretch - 1) lx over the time 0 to 1 in `steps` equal steps; or, with a
// motion F, every node moved by (F - I) X over that time.
struct Block {
  Rubber rubber = kMooneyRivlin;
  double poisson = 0.49;
  double lx = 2.0, ly = 1.0, lz = 0.5;
  int nx = 3, ny = 2, nz = 2;
  double stretch = 1.1;
  int steps = 5;
  std::optional<Matrix> motion;
  int node(int i, int j, int k) const { return 1 + i + (nx + 1) * (j + (ny + 1) * k); }
};

// A prescribed value of the nodes of a geometry item (3 a node, 6 a node group), reached linearly
// over the time 0 to 1.
std::string groupCondition(const std::string& variable, int group, double value, int item = 6) {
  return "<boundary_condition><type>bc_nodefixed</type><geometry i=\"0\">" + std::to_string(item) +
         "</geometry><geometry i=\"1\">" + std::to_string(group) + "</geometry><type_variables i=\"0\">" + variable +
         "</type_variables><type_values i=\"0\">" + exactNumber(value) +
         "</type_values><time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">0</time_values>"
         "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time></boundary_condition>\n";
}

struct BlockRun {
  std::string log;
  oub::File results;
  std::map<std::string, std::size_t> column;
  double value(const oub::Step& step, int node, const std::string& name) const {
    return step.rows.at(static_cast<std::size_t>(node)).at(column.at(name));
  }
};

BlockRun runBlock(const TempDir& dir, const std::string& name, const Block& b) {
  std::string fe = "/* block */\n";
  std::map<int, std::vector<int>> groups;  // 1 x = 0, 2 y = 0, 3 z = 0, 4 x = lx
  std::string conditions;
  if (!b.motion) {
    conditions = groupCondition("dispx", 1, 0.0) + groupCondition("dispy", 2, 0.0) + groupCondition("dispz", 3, 0.0) +
                 groupCondition("dispx", 4, (b.stretch - 1.0) * b.lx);
  }
  for (int k = 0; k <= b.nz; ++k)
    for (int j = 0; j <= b.ny; ++j)
      for (int i = 0; i <= b.nx; ++i) {
        const int n = b.node(i, j, k);
        const double X[3] = {b.lx * i / b.nx, b.ly * j / b.ny, b.lz * k / b.nz};
        fe += "node " + std::to_string(n) + " " + exactNumber(X[0]) + " " + exactNumber(X[1]) + " " +
              exactNumber(X[2]) + "\n";
        if (b.motion) {
          const Matrix& F = *b.motion;
          for (int a = 0; a < 3; ++a) {
            const double u = F[a * 3] * X[0] + F[a * 3 + 1] * X[1] + F[a * 3 + 2] * X[2] - X[a];
            conditions += groupCondition(a == 0 ? "dispx" : a == 1 ? "dispy" : "dispz", n, u, 3);
          }
        }
        if (i == 0) groups[1].push_back(n);
        if (j == 0) groups[2].push_back(n);
        if (k == 0) groups[3].push_back(n);
        if (i == b.nx) groups[4].push_back(n);
      }
  int element = 0;
  std::string bodies;
  for (int k = 0; k < b.nz; ++k)
    for (int j = 0; j < b.ny; ++j)
      for (int i = 0; i < b.nx; ++i) {
        fe += "hexa8 " + std::to_string(++element) + " 0";
        for (int c = 0; c < 8; ++c) fe += " " + std::to_string(b.node(i + (c & 1), j + ((c >> 1) & 1), k + ((c >> 2) & 1)));
        fe += "\n";
        bodies += " " + std::to_string(element);
      }
  std::string geo = "/* groups */\nbodyelement 1 = Block\nbodyelement 1" + bodies + "\n";
  for (const auto& [g, nodes] : groups) {
    geo += "facenode " + std::to_string(g) + " = Group " + std::to_string(g) + "\nfacenode " + std::to_string(g);
    for (const int n : nodes) geo += " " + std::to_string(n);
    geo += "\n";
  }
  const std::string xmd =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
      "<field_dimension>3</field_dimension><geometry_formulation>1</geometry_formulation>"
      "<sys_analysis_type>static</sys_analysis_type><sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>"
      "<sys_timestep><start_time>0</start_time><finish_time>1</finish_time><start_time_increment>" +
      exactNumber(1.0 / b.steps) +
      "</start_time_increment></sys_timestep><sys_timestep_solver><solver1>solver_direct</solver1><solver2>"
      "solver_direct</solver2></sys_timestep_solver><sys_timestep_solver_tolerance><errornorm>1e-10</errornorm>"
      "<maxiter>12</maxiter><bool_automaticstep>0</bool_automaticstep></sys_timestep_solver_tolerance></system>\n"
      "<material><name>rubber</name><material_type i=\"0\">continuum_field</material_type><geometry i=\"0\">4"
      "</geometry><geometry i=\"1\">1</geometry><prop_poisson_ratio><value>" + exactNumber(b.poisson) +
      "</value></prop_poisson_ratio><prop_mooney_rivlin><c10>" + exactNumber(b.rubber.c10) + "</c10><c01>" +
      exactNumber(b.rubber.c01) + "</c01></prop_mooney_rivlin></material>\n" + conditions + "</feamodel>\n";
  const std::filesystem::path folder = dir.path() / name;
  std::filesystem::create_directories(folder);
  const std::string model = (folder / (name + ".xmd")).string();
  writeFile(model, xmd);
  writeFile((folder / (name + ".fe")).string(), fe);
  writeFile((folder / (name + ".geo")).string(), geo);
  const std::optional<int> status = runToEnd(dir, {{model, "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}}}).status;
  BlockRun run;
  run.log = readFile((folder / (name + ".log")).string());
  EXPECT_EQ(status, 0) << run.log;
  EXPECT_TRUE(endsWith(run.log, kLastLine)) << run.log;
  EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;
  run.results = oub::readOubFile((folder / (name + ".oub")).string());
  EXPECT_TRUE(run.results.sound()) << run.results.report();
  for (std::size_t c = 0; c < run.results.nodeNames.size(); ++c) run.column.emplace(run.results.nodeNames[c], c + 1);
  for (const char* wanted : {"dispx", "dispy", "dispz", "sig_xx", "sig_xy", "sig_xz", "sig_yy", "sig_yz", "sig_zz"}) {
    EXPECT_TRUE(run.column.count(wanted)) << wanted;
  }
  return run;
}

// The error norms of the "Iter k error_norm e" lines, step by step.
std::vector<std::vector<double>> iterationNorms(const std::string& log) {
  std::vector<std::vector<double>> steps;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("Time/Step=", 0) == 0) steps.emplace_back();
    int iteration = 0;
    double norm = 0.0;
    if (std::sscanf(line.c_str(), "Iter %d error_norm %lf", &iteration, &norm) == 2 && !steps.empty()) {
      steps.back().push_back(norm);
    }
  }
  return steps;
}

// Uniaxial stress of the law at the axial stretch lambda: the lateral stretch that frees the
// lateral faces and the axial Cauchy stress. Kirchhoff stress tau = 2 c10 dev(bb) +
// 2 c01 dev(I1(bb) bb - bb^2) + K ln J I with bb = J^-2/3 b.
struct Uniaxial {
  double lateral = 1.0;
  double stress = 0.0;
};

Uniaxial uniaxialStress(const Rubber& r, double nu, double lambda) {
  const double mu = 2.0 * (r.c10 + r.c01), K = 2.0 * mu * (1.0 + nu) / (3.0 * (1.0 - 2.0 * nu));
  const auto kirchhoff = [&](double lateral, double* axial) {
    const double J = lambda * lateral * lateral, scale = std::pow(J, -2.0 / 3.0);
    const double b[2] = {scale * lambda * lambda, scale * lateral * lateral};  // axial, lateral
    const double I1 = b[0] + 2.0 * b[1];
    double t[2];
    for (int i = 0; i < 2; ++i) t[i] = 2.0 * r.c10 * b[i] + 2.0 * r.c01 * (I1 * b[i] - b[i] * b[i]);
    const double mean = (t[0] + 2.0 * t[1]) / 3.0, pressure = K * std::log(J);
    *axial = t[0] - mean + pressure;
    return t[1] - mean + pressure;
  };
  double low = 0.3, high = 1.0, axial = 0.0;
  for (int pass = 0; pass < 200; ++pass) {
    const double mid = 0.5 * (low + high);
    (kirchhoff(mid, &axial) > 0.0 ? high : low) = mid;
  }
  Uniaxial u;
  u.lateral = 0.5 * (low + high);
  kirchhoff(u.lateral, &axial);
  u.stress = axial / (lambda * u.lateral * u.lateral);
  return u;
}

// Every node of the block at the step: the stress against sigma (and 0 laterally), the
// displacements against the stretches.
void expectUniformStretch(const BlockRun& run, const oub::Step& step, const Block& b, double lambda, double lateral,
                          double sigma, double tolerance) {
  for (int k = 0; k <= b.nz; ++k)
    for (int j = 0; j <= b.ny; ++j)
      for (int i = 0; i <= b.nx; ++i) {
        const int n = b.node(i, j, k);
        SCOPED_TRACE("node " + std::to_string(n));
        EXPECT_NEAR(run.value(step, n, "sig_xx") - run.value(step, n, "sig_yy"), sigma, tolerance * sigma);
        EXPECT_NEAR(run.value(step, n, "sig_yy"), 0.0, tolerance * sigma);
        EXPECT_NEAR(run.value(step, n, "sig_zz"), 0.0, tolerance * sigma);
        EXPECT_NEAR(run.value(step, n, "sig_xy"), 0.0, tolerance * sigma);
        EXPECT_NEAR(run.value(step, n, "dispx"), (lambda - 1.0) * b.lx * i / b.nx, 1e-5 * b.lx);
        EXPECT_NEAR(run.value(step, n, "dispy"), (lateral - 1.0) * b.ly * j / b.ny, tolerance * (1 - lateral) * b.ly);
        EXPECT_NEAR(run.value(step, n, "dispz"), (lateral - 1.0) * b.lz * k / b.nz, tolerance * (1 - lateral) * b.lz);
      }
}

// A nearly incompressible unit cube (nu 0.4999, one hexa8 of the default rule) stretched to 2 in
// ten steps: at the stretches 1.2, 1.6 and 2 the Cauchy stress difference within 1 % of the
// incompressible closed form 2 (lambda^2 - 1/lambda)(c10 + c01/lambda) (at lambda = 2: 3.15 with
// c01, 3.5 without), the lateral stresses 0 and the lateral stretch lambda^-1/2.
TEST(HyperelasticRun, NearlyIncompressibleCubeFollowsTheClosedFormUpToAStretchOfTwo) {
  TempDir dir;
  for (const Rubber& rubber : {kMooneyRivlin, kNeoHooke}) {
    SCOPED_TRACE(rubber.name);
    Block b;
    b.rubber = rubber;
    b.poisson = 0.4999;
    b.lx = b.ly = b.lz = 1.0;
    b.nx = b.ny = b.nz = 1;
    b.stretch = 2.0;
    b.steps = 10;
    const BlockRun run = runBlock(dir, std::string("cube_") + rubber.name, b);
    ASSERT_EQ(run.results.steps.size(), 10u);
    for (const int at : {2, 6, 10}) {
      const oub::Step& step = run.results.steps[static_cast<std::size_t>(at - 1)];
      const double lambda = 1.0 + step.time;
      SCOPED_TRACE(lambda);
      ASSERT_NEAR(lambda, 1.0 + 0.1 * at, 1e-9);
      const double sigma = 2.0 * (lambda * lambda - 1.0 / lambda) * (rubber.c10 + rubber.c01 / lambda);
      expectUniformStretch(run, step, b, lambda, 1.0 / std::sqrt(lambda), sigma, 0.01);
    }
  }
}

// A compressible block (nu 0.49) in free tension to the stretch 1.1 in five steps: the lateral
// contraction gives Poisson's ratio -ln(lambda_lateral) / ln(lambda) within 0.02 of 0.49, the
// stress and the lateral stretch follow the law's uniaxial stress within 1 % at every step
// (the first at 2 %), and Newton's method converges quadratically: in every step the last error
// norm is below 0.05 of the one before, within eight iterations.
TEST(HyperelasticRun, CompressibleBlockContractsWithItsPoissonRatioAndConvergesQuadratically) {
  TempDir dir;
  for (const Rubber& rubber : {kMooneyRivlin, kNeoHooke}) {
    SCOPED_TRACE(rubber.name);
    Block b;
    b.rubber = rubber;
    const BlockRun run = runBlock(dir, std::string("block_") + rubber.name, b);
    ASSERT_EQ(run.results.steps.size(), 5u);
    for (const oub::Step& step : run.results.steps) {
      const double lambda = 1.0 + 0.1 * step.time;
      SCOPED_TRACE(lambda);
      const Uniaxial u = uniaxialStress(rubber, b.poisson, lambda);
      expectUniformStretch(run, step, b, lambda, u.lateral, u.stress, 0.01);
      const double lateral = 1.0 + run.value(step, b.node(b.nx, b.ny, b.nz), "dispy") / b.ly;
      EXPECT_NEAR(-std::log(lateral) / std::log(lambda), b.poisson, 0.02);
    }
    const std::vector<std::vector<double>> norms = iterationNorms(run.log);
    ASSERT_EQ(norms.size(), 5u) << run.log;
    for (const std::vector<double>& step : norms) {
      ASSERT_GE(step.size(), 2u) << run.log;
      EXPECT_LE(step.size(), 8u) << run.log;
      EXPECT_LT(step.back(), 0.05 * step[step.size() - 2]) << run.log;
    }
  }
}



// The Cauchy stress of the law at a uniform deformation F: sigma = (tau_iso + K ln J I) / J with
// tau_iso = 2 dev[c10 bb + c01 (I1(bb) bb - bb^2)], bb = J^-2/3 F F^T.
Matrix cauchyStress(const Rubber& r, double nu, const Matrix& F) {
  const double mu = 2.0 * (r.c10 + r.c01), K = 2.0 * mu * (1.0 + nu) / (3.0 * (1.0 - 2.0 * nu));
  const double J = F[0] * (F[4] * F[8] - F[5] * F[7]) - F[1] * (F[3] * F[8] - F[5] * F[6]) +
                   F[2] * (F[3] * F[7] - F[4] * F[6]);
  const double scale = std::pow(J, -2.0 / 3.0);
  Matrix bb{}, bb2{}, tau{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) bb[i * 3 + j] += scale * F[i * 3 + k] * F[j * 3 + k];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) bb2[i * 3 + j] += bb[i * 3 + k] * bb[k * 3 + j];
  const double I1 = bb[0] + bb[4] + bb[8];
  for (int q = 0; q < 9; ++q) tau[q] = 2.0 * r.c10 * bb[q] + 2.0 * r.c01 * (I1 * bb[q] - bb2[q]);
  const double mean = (tau[0] + tau[4] + tau[8]) / 3.0;
  Matrix sigma{};
  for (int q = 0; q < 9; ++q) sigma[q] = (tau[q] + (q % 4 == 0 ? K * std::log(J) - mean : 0.0)) / J;
  return sigma;
}

// A cube (2 x 2 x 2 hexa8) whose nodes are all moved to F = R(60 deg about z) R(30 deg about x)
// diag(2, 1/sqrt 2, 1/sqrt 2) X over four steps, so that it stretches and turns at once (the
// steps between pass through F(t) = I + t (F - I)): at every step the six stress columns hold the
// Cauchy stress of F(t) in global axes, within 0.1 % of its largest component (at the end
// R diag(2.1, -1.05, -1.05) R^T for Mooney-Rivlin, with shear in every plane).
TEST(HyperelasticRun, TurningCubeHoldsTheCauchyStressInGlobalAxes) {
  TempDir dir;
  const double a = std::numbers::pi / 3.0, c = std::numbers::pi / 6.0;
  const Matrix Rz = {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
  const Matrix Rx = {1, 0, 0, 0, std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c)};
  const double lateral = 1.0 / std::sqrt(2.0);
  Matrix F{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double rij = 0.0;
      for (int k = 0; k < 3; ++k) rij += Rz[i * 3 + k] * Rx[k * 3 + j];
      F[i * 3 + j] = rij * (j == 0 ? 2.0 : lateral);
    }
  for (const Rubber& rubber : {kMooneyRivlin, kNeoHooke}) {
    SCOPED_TRACE(rubber.name);
    Block b;
    b.rubber = rubber;
    b.poisson = 0.45;
    b.lx = b.ly = b.lz = 1.0;
    b.nx = b.ny = b.nz = 2;
    b.steps = 4;
    b.motion = F;
    const BlockRun run = runBlock(dir, std::string("turning_") + rubber.name, b);
    ASSERT_EQ(run.results.steps.size(), 4u);
    for (const oub::Step& step : run.results.steps) {
      SCOPED_TRACE(step.time);
      Matrix Ft{};
      for (int q = 0; q < 9; ++q) Ft[q] = (q % 4 == 0 ? 1.0 : 0.0) + step.time * (F[q] - (q % 4 == 0 ? 1.0 : 0.0));
      const Matrix sigma = cauchyStress(rubber, b.poisson, Ft);
      double largest = 0.0;
      for (const double v : sigma) largest = std::max(largest, std::fabs(v));
      const char* names[6] = {"sig_xx", "sig_xy", "sig_xz", "sig_yy", "sig_yz", "sig_zz"};
      const int at[6] = {0, 1, 2, 4, 5, 8};
      for (int n = 1; n <= 27; ++n) {
        for (int v = 0; v < 6; ++v) EXPECT_NEAR(run.value(step, n, names[v]), sigma[at[v]], 1e-3 * largest) << n << " " << names[v];
      }
    }
  }
}

}  // namespace
}  // namespace vorbix::test
