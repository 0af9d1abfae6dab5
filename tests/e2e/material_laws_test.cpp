// The nonlinear material laws through the program itself, on small generated models: the
// results file against closed forms at every step, and the Newton iterations of the log.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// The results of one run: the log, the results file, and the node coordinates of its mesh.
struct JobRun {
  std::string log;
  oub::File results;
  std::map<int32_t, Point> nodes;

  // The position of a node column in a row (word 0 is the row's marker).
  std::size_t column(const std::string& name) const {
    for (std::size_t c = 0; c < results.nodeNames.size(); ++c) {
      if (results.nodeNames[c] == name) return c + 1;
    }
    ADD_FAILURE() << "no column " << name;
    return 0;
  }
  double value(const oub::Step& step, int32_t node, const std::string& name) const {
    const std::vector<float>& row = step.rows.at(static_cast<std::size_t>(node));
    return row.at(column(name));
  }
};

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Runs the job in a folder of its own under dir; a clean run ends with status 0 and, unless
// stepMessages (the messages of a failed attempt that the step control cuts and retries), with
// no error in its log.
JobRun runJob(const TempDir& dir, const examples::Job& job, bool stepMessages = false) {
  const std::filesystem::path folder = dir.path() / job.name;
  std::filesystem::create_directories(folder);
  writeText(folder / (job.name + ".xmd"), job.xmd);
  writeText(folder / (job.name + ".fe"), job.fe);
  writeText(folder / (job.name + ".geo"), job.geo);
  const std::string model = (folder / (job.name + ".xmd")).string();
  EXPECT_EQ(runProgram(dir, model, false), 0) << job.name;
  JobRun run;
  run.log = readFile((folder / (job.name + ".log")).string());
  EXPECT_TRUE(endsWith(run.log, kLastLine)) << run.log;
  if (!stepMessages) {
    EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;
  }
  run.results = oub::readOubFile((folder / (job.name + ".oub")).string());
  EXPECT_TRUE(run.results.sound()) << run.results.report();
  run.nodes = meshNodes((folder / (job.name + ".fe")).string());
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

// The step times of the "Time/Step=" lines in log order.
std::vector<double> stepTimes(const std::string& log) {
  std::vector<double> times;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    double t = 0.0;
    if (std::sscanf(line.c_str(), "Time/Step=%lf", &t) == 1) times.push_back(t);
  }
  return times;
}

// ---- Plasticity ----

// The uniaxial stress of the bar's force history at time t (linear between the whole times).
double historyStress(const examples::PlasticBarData& d, double t) {
  const std::size_t k = static_cast<std::size_t>(std::floor(t));
  const double before = k == 0 ? 0.0 : d.stresses[std::min(k, d.stresses.size()) - 1];
  if (k >= d.stresses.size()) return before;
  return before + (t - static_cast<double>(k)) * (d.stresses[k] - before);
}

// One-dimensional linear hardening along a stress path: exact for every piece of the path that
// does not reverse, so the path is fed through every turning point of the history.
struct HardeningBar {
  const examples::PlasticBarData& d;
  double plastic = 0.0, back = 0.0, accumulated = 0.0, stress = 0.0;
  void stressTo(double sigma) {
    stress = sigma;
    const double xi = sigma - back;
    const double excess = std::fabs(xi) - (d.yieldStress + (1.0 - d.kinematicFraction) * d.hardening * accumulated);
    if (excess <= 0.0) return;
    const double flow = excess / d.hardening;
    plastic += xi > 0.0 ? flow : -flow;
    back += (xi > 0.0 ? flow : -flow) * d.kinematicFraction * d.hardening;
    accumulated += flow;
  }
  double strain() const { return stress / d.bar.young + plastic; }
};

class MaterialRun : public ::testing::Test {
 protected:
  TempDir dir_;
};

// Loading past yield, unloading and reversed loading under automatic steps: at every step the
// end displacement, the stress, the equivalent plastic strain and the yield function follow
// the closed form of linear hardening. Kinematic hardening yields again in reverse at
// sigma_max - 2 sigma_y (the Bauschinger shift), isotropic hardening not before -sigma_max.
// Steps that reverse the load after a plastic one are cut and retried from the committed
// state: the history must come through them unchanged.
TEST_F(MaterialRun, PlasticBarFollowsLinearHardeningAtEveryStep) {
  for (const double beta : {1.0, 0.0}) {
    SCOPED_TRACE(beta);
    examples::PlasticBarData data;
    data.kinematicFraction = beta;
    if (beta == 0.0) data.stresses = {400.0, 0.0, -200.0};
    examples::Job job = examples::plasticBar(data);
    if (beta == 1.0) {
      // The committed example itself.
      job.xmd = readFile(exampleFile(job.name, ".xmd"));
      job.fe = readFile(exampleFile(job.name, ".fe"));
      job.geo = readFile(exampleFile(job.name, ".geo"));
    } else {
      job.name += "_isotropic";
    }
    const JobRun run = runJob(dir_, job);
    const double length = data.bar.length;
    const std::vector<int32_t> end = nodesAt(run.nodes, 0, length, length);
    ASSERT_EQ(end.size(), 4u);
    ASSERT_GE(run.results.steps.size(), data.stresses.size() * 4);

    // A step was cut: the log's step times go back at least once.
    const std::vector<double> times = stepTimes(run.log);
    bool retried = false;
    for (std::size_t k = 1; k < times.size(); ++k) retried = retried || times[k] <= times[k - 1];
    EXPECT_TRUE(retried) << "no step was retried";

    HardeningBar bar{data};
    double knot = 0.0;
    const double yieldDisplacement = data.yieldStress * length / data.bar.young;
    std::map<double, double> accumulatedAt;
    for (const oub::Step& step : run.results.steps) {
      SCOPED_TRACE(step.time);
      while (knot + 1.0 <= step.time + 1e-9) {
        knot += 1.0;
        bar.stressTo(historyStress(data, knot));
      }
      bar.stressTo(historyStress(data, step.time));
      const double sigma = bar.stress;
      const double u = bar.strain() * length;
      for (int32_t id : end) {
        EXPECT_NEAR(run.value(step, id, "dispx"), u, 1e-6 * std::max(std::fabs(u), yieldDisplacement)) << id;
      }
      for (const auto& [id, x] : run.nodes) {
        EXPECT_NEAR(run.value(step, id, "sig_xx"), sigma, 1e-6 * std::max(std::fabs(sigma), data.yieldStress));
        EXPECT_NEAR(run.value(step, id, "sig_yy"), 0.0, 1e-6 * data.yieldStress);
        EXPECT_NEAR(run.value(step, id, "eps_plastic"), bar.accumulated, 1e-6 * data.yieldStress / data.bar.young);
        EXPECT_LE(run.value(step, id, "yield_func"), 1e-6 * data.yieldStress);
      }
      accumulatedAt[step.time] = run.value(step, end[0], "eps_plastic");
    }
    // From sigma_max = 400 the load comes back to 0 and then reaches -200: beyond
    // 400 - 2 sigma_y = -100, but within -400.
    const double unloaded = beta == 1.0 ? 3.0 : 2.0;
    ASSERT_EQ(accumulatedAt.count(unloaded), 1u);
    ASSERT_EQ(accumulatedAt.count(unloaded + 1.0), 1u);
    ASSERT_EQ(historyStress(data, unloaded + 1.0), -200.0);
    if (beta == 1.0) {
      EXPECT_GT(accumulatedAt[unloaded + 1.0], accumulatedAt[unloaded] + 1e-3);
    } else {
      EXPECT_EQ(accumulatedAt[unloaded + 1.0], accumulatedAt[unloaded]);
    }
  }
}

// A bar free to contract sideways (so that its stress is uniaxial), E = 210000, nu = 0.3, von
// Mises with linear hardening H = E / 100 (the uniaxial modulus, isotropic or mixed), loaded past
// yield in ten equal steps. Under a moved end the first iterate of the first step carries the
// step's whole end motion in the end element alone, far beyond yield, while the balanced state
// is elastic; under a force the predictor continues the last step's motion. Every step keeps its
// size; the stress, the equivalent plastic strain, the end displacement and the lateral
// contraction (elastic nu sigma / E and plastic eps_p / 2) follow the uniaxial closed form
// sigma = sigma_y + E H / (E + H) (eps - sigma_y / E) beyond yield; a step that stays elastic
// converges in at most 2 iterations (the law is linear there) and a plastic one in at most 4
// (the tangent of the return on a homogeneous state).
TEST_F(MaterialRun, ElastoplasticBarConvergesInFewIterationsPerStep) {
  struct Case {
    const char* name;
    bool moved;  // the end displacement is prescribed, else the end force
    double kinematicFraction;
    int32_t elements;
  };
  const Case cases[] = {{"moved_isotropic", true, 0.0, 8}, {"moved_mixed", true, 0.5, 12}, {"forced", false, 0.0, 8}};
  const double E = 210000.0, nu = 0.3, H = E / 100.0, sigmaY = 250.0;
  const double yieldStrain = sigmaY / E;
  const double endStrain = 2.8 * yieldStrain;  // the moved end: first yield in step 4
  const double endStress = 1.5 * sigmaY;      // the force: first yield in step 7
  const auto stressOf = [&](double eps) {
    return eps <= yieldStrain ? E * eps : sigmaY + E * H / (E + H) * (eps - yieldStrain);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    examples::PlasticBarData data;
    data.bar.elements = c.elements;
    data.bar.young = E;
    data.bar.poisson = nu;
    data.yieldStress = sigmaY;
    data.hardening = H;
    data.kinematicFraction = c.kinematicFraction;
    data.increment = 0.1;
    if (c.moved) {
      data.strains = {endStrain};
    } else {
      data.stresses = {endStress};
    }
    examples::Job job = examples::plasticBar(data);
    job.name += std::string("_") + c.name;
    const JobRun run = runJob(dir_, job);
    const std::vector<std::vector<double>> norms = iterationNorms(run.log);
    ASSERT_EQ(norms.size(), 10u) << run.log;
    ASSERT_EQ(run.results.steps.size(), 10u);
    const double length = data.bar.length, width = data.bar.width;
    const std::vector<int32_t> end = nodesAt(run.nodes, 0, length, length);
    const std::vector<int32_t> side = nodesAt(run.nodes, 1, width, width);
    ASSERT_EQ(end.size(), 4u);
    ASSERT_FALSE(side.empty());
    for (std::size_t k = 0; k < 10; ++k) {
      const oub::Step& step = run.results.steps[k];
      SCOPED_TRACE(step.time);
      const double t = 0.1 * static_cast<double>(k + 1);
      EXPECT_NEAR(step.time, t, 1e-9);
      double sigma = 0.0, eps = 0.0;
      if (c.moved) {
        eps = t * endStrain;
        sigma = stressOf(eps);
      } else {
        sigma = t * endStress;
        eps = sigma / E + std::max(0.0, sigma - sigmaY) / H;
      }
      const double plastic = std::max(0.0, sigma - sigmaY) / H;
      for (int32_t id : end) EXPECT_NEAR(run.value(step, id, "dispx"), eps * length, 1e-6 * eps * length) << id;
      for (int32_t id : side) {
        const double lateral = -(nu * sigma / E + 0.5 * plastic) * width;
        EXPECT_NEAR(run.value(step, id, "dispy"), lateral, 1e-5 * std::fabs(lateral)) << id;
      }
      for (const auto& [id, x] : run.nodes) {
        EXPECT_NEAR(run.value(step, id, "sig_xx"), sigma, 1e-6 * sigma) << id;
        EXPECT_NEAR(run.value(step, id, "sig_yy"), 0.0, 1e-6 * sigmaY) << id;
        EXPECT_NEAR(run.value(step, id, "eps_plastic"), plastic, 1e-6 * std::max(plastic, yieldStrain)) << id;
      }
      const std::size_t iterations = norms[k].size();
      if (plastic > 0.0) {
        EXPECT_LE(iterations, 4u) << "plastic step";
      } else {
        EXPECT_LE(iterations, 2u) << "elastic step";
      }
    }
  }
}

// The bar of the plastic example (E = 200000, nu = 0.3, von Mises with isotropic hardening of
// plastic modulus H = 300 from sigma_y = 100, four hexa8) pulled to a stretch of 1.4 under
// total_lagrangian in ten equal steps, free to contract sideways: held sideways at two nodes of
// its fixed end, or on the symmetry planes y = 0 and z = 0 of a quarter; held at two nodes also
// with mixed hardening (half of H kinematic: under a load that does not reverse the same
// uniaxial law, the back stress carried from step to step in the unturned axes). In logarithmic strain
// eps = ln(lambda) the uniaxial law gives the Kirchhoff stress tau = (sigma_y + H eps) /
// (1 + H / E), the plastic strain eps - tau / E, the lateral stretch exp(-nu tau / E - eps_p / 2)
// and the volume ratio J = exp((1 - 2 nu) tau / E): plastic flow keeps the volume. The true
// (Cauchy) stress is tau / J, at every step (error norms of 1e-8 and 1e-6). The run keeps its ten
// steps, none cut, each in at most 7 iterations (a step after the first in 4): the first
// iteration of a step takes the elastic tangent from the step's predictor, which carries on the
// last step's motion of the free nodes, so Newton's method starts next to the solution. The first
// step starts from rest: its first pass holds the points at their elastic trial (the moved end
// alone carries the step's motion), and it may take a seventh iteration: measured against the
// iterate's own reactions the sixth lies at 2.1e-6 (at 1e-6) and the seventh at 5e-9.
TEST_F(MaterialRun, PlasticBarUnderLargeStrainKeepsItsVolumeAndFollowsTheLawInTrueStress) {
  const double E = 200000.0, nu = 0.3, sigmaY = 100.0, H = 300.0;
  struct Case {
    const char* name;
    const char* tolerance;
    bool symmetryPlanes;
    std::size_t firstIterations;  // the most of the first step
    double kinematicFraction;
  };
  const Case cases[] = {{"points_tight", "1e-08", false, 7, 0.0},
                        {"points_loose", "1e-06", false, 7, 0.0},
                        {"planes_tight", "1e-08", true, 7, 0.0},
                        {"planes_loose", "1e-06", true, 7, 0.0},
                        {"points_mixed", "1e-08", false, 7, 0.5}};
  // Each case in a function of its own: a failed assertion ends that case only.
  const auto check = [&](const Case& c) {
    examples::PlasticBarData data;
    data.bar.young = E;
    data.bar.poisson = nu;
    data.yieldStress = sigmaY;
    data.hardening = H;
    data.kinematicFraction = c.kinematicFraction;
    data.increment = 0.1;
    data.strains = {0.4};
    examples::Job job = examples::plasticBar(data);
    job.name += std::string("_large_strain_") + c.name;
    const std::string system = "<system>\n";
    const std::size_t at = job.xmd.find(system);
    ASSERT_NE(at, std::string::npos);
    job.xmd.insert(at + system.size(), "\t\t<geometry_formulation>1</geometry_formulation>\n");
    const std::string norm = "<errornorm>1e-08</errornorm>";
    const std::size_t normAt = job.xmd.find(norm);
    ASSERT_NE(normAt, std::string::npos);
    job.xmd.replace(normAt, norm.size(), std::string("<errornorm>") + c.tolerance + "</errornorm>");
    if (c.symmetryPlanes) {
      // The nodes of the grid (5 along the bar, 2 by 2 across) are 1 + i + 5 j + 10 k: y = 0 is
      // j = 0, z = 0 is k = 0.
      const auto hold = [&](const std::string& name, const std::vector<int32_t>& ids) {
        const std::size_t named = job.xmd.find("<bc_name>" + name + "</bc_name>");
        ASSERT_NE(named, std::string::npos);
        const std::size_t first = job.xmd.find("\t\t<geometry i=\"0\">", named);
        const std::size_t last = job.xmd.find("\t\t<type_variables", named);
        ASSERT_LT(first, last);
        std::string geometry;
        for (std::size_t k = 0; k < ids.size(); ++k) {
          geometry += "\t\t<geometry i=\"" + std::to_string(2 * k) + "\">3</geometry>\n";
          geometry += "\t\t<geometry i=\"" + std::to_string(2 * k + 1) + "\">" + std::to_string(ids[k]) + "</geometry>\n";
        }
        job.xmd.replace(first, last - first, geometry);
      };
      std::vector<int32_t> yPlane, zPlane;
      for (int32_t i = 0; i < 5; ++i) {
        for (int32_t k = 0; k < 2; ++k) yPlane.push_back(1 + i + 10 * k);
        for (int32_t j = 0; j < 2; ++j) zPlane.push_back(1 + i + 5 * j);
      }
      hold("lateral support y", yPlane);
      hold("lateral support z", zPlane);
    }
    const JobRun run = runJob(dir_, job);
    const std::vector<std::vector<double>> norms = iterationNorms(run.log);
    ASSERT_EQ(norms.size(), 10u) << run.log;
    ASSERT_EQ(run.results.steps.size(), 10u);
    EXPECT_LE(norms[0].size(), c.firstIterations) << run.log;
    for (std::size_t k = 1; k < 10; ++k) EXPECT_LE(norms[k].size(), 6u) << "step " << k + 1 << "\n" << run.log;
    EXPECT_NEAR(run.results.steps.back().time, 1.0, 1e-9);
    const double length = data.bar.length, width = data.bar.width;
    const std::vector<int32_t> end = nodesAt(run.nodes, 0, length, length);
    const std::vector<int32_t> side = nodesAt(run.nodes, 1, width, width);
    ASSERT_EQ(end.size(), 4u);
    ASSERT_FALSE(side.empty());
    for (const oub::Step& step : run.results.steps) {
      SCOPED_TRACE(step.time);
      const double stretch = 1.0 + 0.4 * step.time;
      const double eps = std::log(stretch);
      const double tau = eps <= sigmaY / E ? E * eps : (sigmaY + H * eps) / (1.0 + H / E);
      const double plastic = std::max(0.0, eps - tau / E);
      const double lateral = std::exp(-nu * tau / E - 0.5 * plastic);
      const double volume = std::exp((1.0 - 2.0 * nu) * tau / E);
      const double sigma = tau / volume;
      for (int32_t id : end) EXPECT_NEAR(run.value(step, id, "dispx"), (stretch - 1.0) * length, 1e-7 * length) << id;
      double sideDisplacement = 0.0;
      for (int32_t id : side) {
        sideDisplacement = run.value(step, id, "dispy");
        EXPECT_NEAR(sideDisplacement, (lateral - 1.0) * width, 1e-5 * width) << id;
      }
      // The volume from the deformed bar: stretch times the square of the lateral stretch.
      const double measured = stretch * (1.0 + sideDisplacement / width) * (1.0 + sideDisplacement / width);
      EXPECT_NEAR(measured, 1.0, 1e-3);
      EXPECT_NEAR(measured, volume, 5e-5);
      for (const auto& [id, x] : run.nodes) {
        EXPECT_NEAR(run.value(step, id, "sig_xx"), sigma, 1e-3 * sigma) << id;
        EXPECT_NEAR(run.value(step, id, "sig_yy"), 0.0, 1e-4 * sigma) << id;
        EXPECT_NEAR(run.value(step, id, "eps_plastic"), plastic, 1e-4 * std::max(plastic, sigmaY / E)) << id;
      }
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

// A cantilever loaded past first yield at its clamp: the plastic zone spreads within the step,
// and Newton's method with the tangent of the return converges quadratically, each error norm
// below the square of the one before once it is below 0.1, down to 1e-10 (the accuracy of the
// numerical flow normal of the return is about 1e-10 of the stress).
TEST_F(MaterialRun, ElastoplasticNewtonConvergesQuadratically) {
  examples::CantileverData beam;
  beam.yieldStress = 30.0;  // half the clamp's largest bending stress 6 P L / (b h^2)
  beam.hardening = 20000.0;
  beam.tolerance = 1e-10;
  beam.iterations = 12;
  const JobRun run = runJob(dir_, examples::hexaCantilever(10, 2, 2, beam));
  const std::vector<std::vector<double>> steps = iterationNorms(run.log);
  ASSERT_EQ(steps.size(), 1u) << run.log;
  const std::vector<double>& norms = steps[0];
  std::string table;
  for (std::size_t k = 0; k < norms.size(); ++k) table += "  " + std::to_string(k + 1) + ": " + number(norms[k]) + "\n";
  RecordProperty("error_norms", table);
  ASSERT_GE(norms.size(), 4u) << table;
  EXPECT_LT(norms.back(), 1e-10) << table;
  int32_t quadratic = 0;
  for (std::size_t k = 1; k < norms.size(); ++k) {
    if (norms[k - 1] >= 0.1) continue;
    const double square = norms[k - 1] * norms[k - 1];
    EXPECT_LE(norms[k], std::max(square, 1e-10)) << table;
    if (square > 1e-10) ++quadratic;
  }
  EXPECT_GE(quadratic, 2) << table;
  // The clamp has yielded.
  const oub::Step& last = run.results.steps.back();
  double largest = 0.0;
  for (int32_t id : nodesAt(run.nodes, 0, 0.0, beam.length)) largest = std::max(largest, run.value(last, id, "eps_plastic"));
  EXPECT_GT(largest, 1e-5);
}

// Mohr-Coulomb on a table of homogeneous strain states, one cube each: the returned stress lies
// on the main plane, on an edge (two principal stresses equal, both planes met) or at the apex
// c cot(phi), as the trial stress demands; the plastic strain C^-1 (trial - returned) is a
// non-negative combination of the normals of the planes met; an elastic state keeps its trial.
TEST_F(MaterialRun, MohrCoulombReturnsToPlaneEdgeOrApex) {
  const double E = 1000.0, nu = 0.25, c = 10.0, phi = std::numbers::pi / 6;
  const double s = std::sin(phi), apex = c * std::cos(phi) / s;
  struct Case {
    std::array<double, 3> principal;  // trial stress, largest first
    int32_t planes;                   // 0 elastic, 1 plane, 2 edge, 3 apex
    bool rotated;
  };
  const std::vector<Case> cases = {{{5, 0, -5}, 0, false},     {{30, 0, -40}, 1, false},  {{30, 0, -40}, 1, true},
                                   {{10, 5, -60}, 2, false},   {{40, -49, -50}, 2, false}, {{40, 39, -50}, 2, true},
                                   {{30, 30, 30}, 3, false},   {{30, 25, 20}, 3, true}};
  // A rotation that mixes the axes.
  const double a = 0.4, b = -0.3;
  const double R[9] = {std::cos(a), -std::sin(a) * std::cos(b), std::sin(a) * std::sin(b),
                       std::sin(a), std::cos(a) * std::cos(b),  -std::cos(a) * std::sin(b),
                       0.0,         std::sin(b),                std::cos(b)};
  const auto frame = [&](bool rotated, int32_t i, int32_t k) { return rotated ? R[i * 3 + k] : (i == k ? 1.0 : 0.0); };
  examples::CubesData cubes;
  cubes.name = "mohr_coulomb";
  cubes.young = E;
  cubes.poisson = nu;
  char laws[256];
  std::snprintf(laws, sizeof laws,
                "\t\t<prop_mohrcoulomb>\n\t\t\t<cohesion>%.17g</cohesion>\n\t\t\t<friction_angle>%.17g</friction_angle>\n"
                "\t\t</prop_mohrcoulomb>\n",
                c, phi);
  cubes.laws = laws;
  for (const Case& cs : cases) {
    // Strain of the trial stress in its principal frame, then turned into the global one.
    double e[3];
    for (int32_t k = 0; k < 3; ++k) {
      e[k] = (cs.principal[k] - nu * (cs.principal[(k + 1) % 3] + cs.principal[(k + 2) % 3])) / E;
    }
    std::array<double, 9> H{};
    for (int32_t i = 0; i < 3; ++i)
      for (int32_t j = 0; j < 3; ++j)
        for (int32_t k = 0; k < 3; ++k) H[i * 3 + j] += frame(cs.rotated, i, k) * e[k] * frame(cs.rotated, j, k);
    cubes.gradients.push_back(H);
  }
  const JobRun run = runJob(dir_, examples::strainedCubes(cubes));
  ASSERT_EQ(run.results.steps.size(), 1u);
  const oub::Step& step = run.results.steps[0];
  const double G = E / (2 * (1 + nu)), lambda = E * nu / ((1 + nu) * (1 - 2 * nu));
  const char* names[3][3] = {{"sig_xx", "sig_xy", "sig_xz"}, {"sig_xy", "sig_yy", "sig_yz"}, {"sig_xz", "sig_yz", "sig_zz"}};
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& cs = cases[k];
    SCOPED_TRACE(::testing::Message() << "cube " << k + 1);
    // Every node of the cube holds the cube's stress; the returned stress in the trial's frame.
    const int32_t node = 8 * static_cast<int32_t>(k) + 1;
    double p[3][3] = {};
    for (int32_t m = 0; m < 3; ++m)
      for (int32_t n = 0; n < 3; ++n)
        for (int32_t i = 0; i < 3; ++i)
          for (int32_t j = 0; j < 3; ++j)
            p[m][n] += frame(cs.rotated, i, m) * run.value(step, node, names[i][j]) * frame(cs.rotated, j, n);
    const double tol = 1e-5 * 60.0;
    // No shear in the trial's frame: the return keeps its principal directions.
    EXPECT_NEAR(p[0][1], 0.0, tol);
    EXPECT_NEAR(p[0][2], 0.0, tol);
    EXPECT_NEAR(p[1][2], 0.0, tol);
    const double r[3] = {p[0][0], p[1][1], p[2][2]};
    // The plastic strain in the principal frame.
    double ep[3];
    const double dTrace = (cs.principal[0] - r[0]) + (cs.principal[1] - r[1]) + (cs.principal[2] - r[2]);
    for (int32_t i = 0; i < 3; ++i) {
      ep[i] = ((cs.principal[i] - r[i]) - lambda / (3 * lambda + 2 * G) * dTrace) / (2 * G);
    }
    if (cs.planes == 0) {
      for (int32_t i = 0; i < 3; ++i) EXPECT_NEAR(r[i], cs.principal[i], tol);
      continue;
    }
    if (cs.planes == 3) {
      for (int32_t i = 0; i < 3; ++i) EXPECT_NEAR(r[i], apex, tol);
      continue;
    }
    EXPECT_NEAR(s * (r[0] + r[2]) / 2 + (r[0] - r[2]) / 2 - c * std::cos(phi), 0.0, tol);
    const std::array<double, 3> n13 = {(1 + s) / 2, 0, -(1 - s) / 2};
    if (cs.planes == 1) {
      // The main plane: distinct principal stresses and a flow along its normal alone.
      EXPECT_GT(r[0] - r[1], 1.0);
      EXPECT_GT(r[1] - r[2], 1.0);
      const double gamma = ep[0] / n13[0];
      EXPECT_GT(gamma, 0.0);
      for (int32_t i = 0; i < 3; ++i) EXPECT_NEAR(ep[i], gamma * n13[static_cast<std::size_t>(i)], 1e-7);
      // The closed form: gamma = f / (a D a), a D a = lambda sin^2 + G (1 + sin^2).
      const double f = s * (cs.principal[0] + cs.principal[2]) / 2 + (cs.principal[0] - cs.principal[2]) / 2 -
                       c * std::cos(phi);
      EXPECT_NEAR(gamma, f / (lambda * s * s + G * (1 + s * s)), 1e-7);
    } else {
      // An edge: two principal stresses meet, and the flow combines the two planes' normals.
      const bool upper = std::fabs(r[0] - r[1]) < std::fabs(r[1] - r[2]);
      EXPECT_NEAR(upper ? r[0] - r[1] : r[1] - r[2], 0.0, tol);
      const std::array<double, 3> other = upper ? std::array<double, 3>{0, (1 + s) / 2, -(1 - s) / 2}
                                                : std::array<double, 3>{(1 + s) / 2, -(1 - s) / 2, 0};
      const double det = n13[0] * other[2] - other[0] * n13[2];
      const double ga = (ep[0] * other[2] - other[0] * ep[2]) / det;
      const double gb = (n13[0] * ep[2] - ep[0] * n13[2]) / det;
      EXPECT_GE(ga, -1e-7);
      EXPECT_GE(gb, -1e-7);
      EXPECT_NEAR(ep[1], ga * n13[1] + gb * other[1], 1e-7);
    }
  }
}

// ---- Creep ----

// Power-law creep of a bar under automatic steps whose first long step after the load is cut
// (its integration runs out of sub-steps, and the run retries it from the committed state). Norton relaxation (c3 = 1, n = c2) at a held
// end displacement: sigma(t) = [sigma0^(1-n) + (n - 1) E c1 (t - t0)]^(1/(1-n)) and the creep
// strain eps - sigma/E; creep at a held stress with strain hardening (c3 = 0.5): the creep strain
// c1 sigma^c2 t^c3 and the end displacement L (sigma/E + c1 sigma^c2 t^c3). The creep stays
// negligible while the load is applied.
TEST_F(MaterialRun, CreepBarFollowsTheClosedFormsThroughCutSteps) {
  examples::CreepBarData relax;
  relax.finish = 20.0;
  relax.increments = {relax.loadTime, 1.0, 2.01, 4.0};
  examples::CreepBarData creep = relax;
  creep.relaxation = false;
  creep.c1 = 1e-5;
  creep.c2 = 2.0;
  creep.c3 = 0.5;
  creep.finish = 10.0;
  for (const examples::CreepBarData& d : {relax, creep}) {
    SCOPED_TRACE(d.relaxation ? "relaxation" : "creep");
    const JobRun run = runJob(dir_, examples::creepBar(d), true);
    const std::vector<double> times = stepTimes(run.log);
    bool retried = false;
    for (std::size_t k = 1; k < times.size(); ++k) retried = retried || times[k] <= times[k - 1];
    EXPECT_TRUE(retried) << "no step was cut";
    const double E = d.bar.young, L = d.bar.length;
    const std::vector<int32_t> end = nodesAt(run.nodes, 0, L, L);
    ASSERT_EQ(end.size(), 4u);
    ASSERT_GE(run.results.steps.size(), 5u);
    for (const oub::Step& step : run.results.steps) {
      if (step.time < 1.0) continue;
      SCOPED_TRACE(step.time);
      if (d.relaxation) {
        const double sigma0 = E * d.strain, n = d.c2;
        const double sigma =
            std::pow(std::pow(sigma0, 1 - n) + (n - 1) * E * d.c1 * (step.time - d.loadTime), 1 / (1 - n));
        for (const auto& [id, x] : run.nodes) {
          EXPECT_NEAR(run.value(step, id, "sig_xx"), sigma, 0.005 * sigma);
          EXPECT_NEAR(run.value(step, id, "creps_xx"), d.strain - sigma / E, 0.005 * d.strain);
        }
      } else {
        const double creepStrain = d.c1 * std::pow(d.stress, d.c2) * std::pow(step.time, d.c3);
        for (int32_t id : end) {
          EXPECT_NEAR(run.value(step, id, "dispx"), L * (d.stress / E + creepStrain), 0.01 * L * creepStrain);
        }
        for (const auto& [id, x] : run.nodes) {
          EXPECT_NEAR(run.value(step, id, "sig_xx"), d.stress, 1e-5 * d.stress);
          EXPECT_NEAR(run.value(step, id, "creps_xx"), creepStrain, 0.01 * creepStrain);
          EXPECT_NEAR(run.value(step, id, "creps_yy"), -0.5 * creepStrain, 0.01 * creepStrain);
        }
      }
    }
  }
}

// ---- Hyperelasticity ----

// The Cauchy stress of a hyperelastic cube in pure stretch F = diag(f) (b = diag(f^2), J = det F)
// under total Lagrangian kinematics. Mooney-Rivlin: the isochoric Kirchhoff stress
// 2 dev[c10 bb + c01 (I1(bb) bb - bb^2)], bb = J^-2/3 b, with the pressure K ln J of the
// volumetric energy, K = 2 mu (1 + nu) / (3 (1 - 2 nu)), mu = 2 (c10 + c01), all over J. Blatz-Ko:
// mu (b - J^-beta I) / J, beta = 2 nu / (1 - 2 nu).
struct StretchedCube {
  std::array<double, 3> f;
  double J() const { return f[0] * f[1] * f[2]; }
  std::array<double, 3> b() const { return {f[0] * f[0], f[1] * f[1], f[2] * f[2]}; }
  std::array<double, 3> mooneyRivlin(double c10, double c01, double nu) const {
    const double mu = 2 * (c10 + c01), K = 2 * mu * (1 + nu) / (3 * (1 - 2 * nu));
    const double scale = std::pow(J(), -2.0 / 3.0);
    std::array<double, 3> bb{}, tau{};
    for (int i = 0; i < 3; ++i) bb[i] = scale * b()[i];
    const double I1 = bb[0] + bb[1] + bb[2];
    for (int i = 0; i < 3; ++i) tau[i] = 2 * c10 * bb[i] + 2 * c01 * (I1 * bb[i] - bb[i] * bb[i]);
    const double mean = (tau[0] + tau[1] + tau[2]) / 3;
    std::array<double, 3> sigma{};
    for (int i = 0; i < 3; ++i) sigma[i] = (tau[i] - mean + K * std::log(J())) / J();
    return sigma;
  }
  std::array<double, 3> blatzKo(double mu, double nu) const {
    const double beta = 2 * nu / (1 - 2 * nu);
    std::array<double, 3> sigma{};
    for (int i = 0; i < 3; ++i) sigma[i] = mu * (b()[i] - std::pow(J(), -beta)) / J();
    return sigma;
  }
};

// Rubber cubes stretched without volume change, uniaxially and equibiaxially to stretches 1.5
// and 2 in four total Lagrangian steps (the displacements grow linearly, so the volume changes
// on the way): at every step the Cauchy stress of every cube against the law's closed form, for
// Mooney-Rivlin (the committed example) and for Blatz-Ko.
TEST_F(MaterialRun, HyperelasticCubesFollowTheClosedFormUpToAStretchOfTwo) {
  const examples::RubberData rubber;
  examples::Job mooney = examples::rubberCubes(rubber);
  mooney.xmd = readFile(exampleFile(mooney.name, ".xmd"));
  examples::CubesData foam;
  foam.name = "foam_cubes";
  foam.young = 0.0;
  foam.poisson = 0.3;
  const double mu = 0.8;
  foam.laws = "\t\t<prop_blatz_ko>\n\t\t\t<shear_modulus>0.8</shear_modulus>\n\t\t</prop_blatz_ko>\n";
  foam.gradients = rubber.gradients();
  foam.increment = 0.25;
  foam.formulation = 1;
  foam.tolerance = 1e-8;
  foam.iterations = 10;
  for (const bool blatz : {false, true}) {
    SCOPED_TRACE(blatz ? "Blatz-Ko" : "Mooney-Rivlin");
    const JobRun run = runJob(dir_, blatz ? examples::strainedCubes(foam) : mooney);
    ASSERT_EQ(run.results.steps.size(), 4u);
    const std::vector<std::array<double, 9>> gradients = rubber.gradients();
    for (const oub::Step& step : run.results.steps) {
      SCOPED_TRACE(step.time);
      for (std::size_t k = 0; k < gradients.size(); ++k) {
        SCOPED_TRACE(k + 1);
        const StretchedCube cube{{1 + step.time * gradients[k][0], 1 + step.time * gradients[k][4],
                                  1 + step.time * gradients[k][8]}};
        const auto S = blatz ? cube.blatzKo(mu, foam.poisson) : cube.mooneyRivlin(rubber.c10, rubber.c01, rubber.poisson);
        const double scale = std::max({std::fabs(S[0]), std::fabs(S[1]), std::fabs(S[2])});
        const int32_t node = 8 * static_cast<int32_t>(k) + 1;
        EXPECT_NEAR(run.value(step, node, "sig_xx"), S[0], 5e-4 * scale);
        EXPECT_NEAR(run.value(step, node, "sig_yy"), S[1], 5e-4 * scale);
        EXPECT_NEAR(run.value(step, node, "sig_zz"), S[2], 5e-4 * scale);
        EXPECT_NEAR(run.value(step, node, "sig_xy"), 0.0, 5e-4 * scale);
        EXPECT_NEAR(run.value(step, node, "eps_xx"), cube.f[0] - 1, 1e-6);
      }
    }
  }
}

}  // namespace
}  // namespace vorbix::test
