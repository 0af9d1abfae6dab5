// Creep through the program itself under the default creep controls (the material gives its law
// and nothing else): a hexa8 bar held on the three symmetry planes x = 0, y = 0 and z = 0 and
// pulled by an end force, or stretched by axial displacements, that rise over a short first step
// and then stay, so the bar is in uniaxial stress. At every saved time the stress, the creep strain
// and the plastic strain are those of the closed form, the total axial strain is the sum of the
// elastic, plastic and creep ones, and the sides move in by nu sigma / E plus half the inelastic
// strain (creep and plastic strains keep the volume).

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// The bar, its power law eps_c = c1 sigma^c2 t^c3 and the steps of the run.
struct CreepBar {
  std::string name;
  int32_t elements = 4;
  double length = 4.0, width = 0.5, height = 0.25;
  double young = 200000.0, poisson = 0.3;
  double stress = 0.0;       // the end force as the stress it makes
  double heldStrain = 0.0;   // above 0: the axial displacement heldStrain x of every node in place of the force
  double yield = 0.0;        // above 0: von Mises plasticity without hardening
  double c1 = 0.0, c2 = 0.0, c3 = 1.0;
  double loadTime = 0.0;  // the load rises linearly from 0 up to this time
  double finish = 0.0;
  std::vector<double> steps;  // (from time, increment) pairs after the first increment loadTime
  double force() const { return stress * width * height; }
  int32_t node(int32_t i, int32_t j, int32_t k) const { return 1 + i + (elements + 1) * (j + 2 * k); }
};

std::string timeTable(const std::vector<double>& pairs) {
  std::string x = "<time><type>1</type>";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    x += "<time_values i=\"" + std::to_string(i) + "\">" + exactNumber(pairs[i]) + "</time_values>";
  }
  return x + "</time>";
}

std::string nodeCondition(const std::string& type, int32_t group, const std::string& variable, double value,
                          const std::vector<double>& table) {
  return "<boundary_condition><type>" + type + "</type><geometry i=\"0\">6</geometry><geometry i=\"1\">" +
         std::to_string(group) + "</geometry><type_variables i=\"0\">" + variable +
         "</type_variables><type_values i=\"0\">" + exactNumber(value) + "</type_values>" + timeTable(table) +
         "</boundary_condition>\n";
}

// The model files in dir: <name>.xmd, .fe and .geo.
void writeBar(const TempDir& dir, const CreepBar& b) {
  std::string fe = "/* creeping bar */\n";
  // 1 x = 0, 2 y = 0, 3 z = 0, 4 x = L, 5 + i the plane x_i (0 < i < elements)
  std::map<int32_t, std::vector<int32_t>> groups;
  for (int32_t k = 0; k <= 1; ++k)
    for (int32_t j = 0; j <= 1; ++j)
      for (int32_t i = 0; i <= b.elements; ++i) {
        const int32_t n = b.node(i, j, k);
        fe += "node " + std::to_string(n) + " " + exactNumber(b.length * i / b.elements) + " " +
              exactNumber(b.width * j) + " " + exactNumber(b.height * k) + "\n";
        if (i == 0) groups[1].push_back(n);
        if (j == 0) groups[2].push_back(n);
        if (k == 0) groups[3].push_back(n);
        if (i == b.elements) groups[4].push_back(n);
        if (i > 0 && i < b.elements) groups[4 + i].push_back(n);
      }
  for (int32_t i = 0; i < b.elements; ++i) {
    fe += "hexa8 " + std::to_string(i + 1) + " 0";
    for (int32_t c = 0; c < 8; ++c) fe += " " + std::to_string(b.node(i + (c & 1), (c >> 1) & 1, (c >> 2) & 1));
    fe += "\n";
  }
  std::string geo = "/* groups */\nbodyelement 1 = Bar\nbodyelement 1";
  for (int32_t e = 1; e <= b.elements; ++e) geo += " " + std::to_string(e);
  geo += "\n";
  for (const auto& [g, nodes] : groups) {
    geo += "facenode " + std::to_string(g) + " = Group " + std::to_string(g) + "\nfacenode " + std::to_string(g);
    for (const int32_t n : nodes) geo += " " + std::to_string(n);
    geo += "\n";
  }
  std::string increments;
  for (std::size_t i = 0; i < b.steps.size(); ++i) {
    increments += "<opt_time_increment i=\"" + std::to_string(i) + "\">" + exactNumber(b.steps[i]) +
                  "</opt_time_increment>";
  }
  const std::vector<double> held = {0.0, 1.0, b.finish, 1.0};
  const std::vector<double> rising = {0.0, 0.0, b.loadTime, 1.0, b.finish, 1.0};
  std::string stretch;
  for (int32_t i = 1; i <= b.elements; ++i) {
    const int32_t group = i == b.elements ? 4 : 4 + i;
    stretch += nodeCondition("bc_nodefixed", group, "dispx", b.heldStrain * b.length * i / b.elements, rising);
  }
  const std::string xmd =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
      "<field_dimension>3</field_dimension><sys_analysis_type>static</sys_analysis_type><sys_analysis_field i=\"0\">"
      "continuum_field</sys_analysis_field><sys_timestep><start_time>0</start_time><finish_time>" +
      exactNumber(b.finish) + "</finish_time><start_time_increment>" + exactNumber(b.loadTime) +
      "</start_time_increment>" + increments +
      "</sys_timestep><sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2>"
      "</sys_timestep_solver><sys_timestep_solver_tolerance><errornorm>1e-07</errornorm><maxiter>40</maxiter>"
      "<bool_automaticstep>1</bool_automaticstep><minstepsize>1e-06</minstepsize><maxstepsize>" +
      exactNumber(b.finish) + "</maxstepsize></sys_timestep_solver_tolerance></system>\n"
      "<material><name>creeping alloy</name><material_type i=\"0\">continuum_field</material_type>"
      "<geometry i=\"0\">4</geometry><geometry i=\"1\">1</geometry><prop_young_modulus><value>" +
      exactNumber(b.young) + "</value></prop_young_modulus><prop_poisson_ratio><value>" + exactNumber(b.poisson) +
      "</value></prop_poisson_ratio><mat_creep><prop_visco_powercreep><c1>" + exactNumber(b.c1) + "</c1><c2>" +
      exactNumber(b.c2) + "</c2><c3>" + exactNumber(b.c3) + "</c3></prop_visco_powercreep></mat_creep>" +
      (b.yield > 0.0 ? "<prop_vonmises_yield><value>" + exactNumber(b.yield) + "</value></prop_vonmises_yield>" : "") +
      "</material>\n" + nodeCondition("bc_nodefixed", 1, "dispx", 0.0, held) +
      nodeCondition("bc_nodefixed", 2, "dispy", 0.0, held) + nodeCondition("bc_nodefixed", 3, "dispz", 0.0, held) +
      (b.heldStrain > 0.0 ? stretch : nodeCondition("bc_nodeapplied", 4, "dispx", b.force() / 4.0, rising)) +
      "</feamodel>\n";
  writeFile(dir.file(b.name + ".xmd"), xmd);
  writeFile(dir.file(b.name + ".fe"), fe);
  writeFile(dir.file(b.name + ".geo"), geo);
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

// The uniaxial state of the bar at a time: stress, creep strain and plastic strain.
struct BarState {
  double stress = 0.0, creep = 0.0, plastic = 0.0;
};

// Runs the bar and checks every saved time from `from` on against the closed form: the stress
// to a part in 1e4 of the closed form's, the creep strain and the strains of the displacements
// within the relative tolerance of the creep strain, the plastic strain to 1e-3 of itself.
void runAndCheck(const CreepBar& b, const std::function<BarState(double)>& expected, double from, double tolerance) {
  TempDir dir;
  writeBar(dir, b);
  const std::optional<int> status =
      runToEnd(dir, {{dir.file(b.name + ".xmd"), "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}}}).status;
  const std::string log = readFile(dir.file(b.name + ".log"));
  ASSERT_EQ(status, 0) << log;
  // Every step ran at its first attempt: no creep integration ran out of sub-steps, and no step
  // was cut and taken again.
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
  const std::vector<double> times = stepTimes(log);
  ASSERT_FALSE(times.empty()) << log;
  for (std::size_t k = 1; k < times.size(); ++k) EXPECT_GT(times[k], times[k - 1]) << "a step was taken again";
  const oub::File file = oub::readOubFile(dir.file(b.name + ".oub"));
  ASSERT_TRUE(file.sound()) << file.report();
  std::map<std::string, std::size_t> column;
  for (std::size_t c = 0; c < file.nodeNames.size(); ++c) column.emplace(file.nodeNames[c], c + 1);
  for (const char* name : {"dispx", "dispy", "dispz", "sig_xx", "creps_xx", "creps_yy", "creps_zz"}) {
    ASSERT_TRUE(column.count(name)) << name;
  }
  if (b.yield > 0.0) {
    ASSERT_TRUE(column.count("eps_plastic"));
  }
  int32_t checked = 0;
  for (const oub::Step& step : file.steps) {
    if (step.time < from) continue;
    ++checked;
    SCOPED_TRACE("t = " + std::to_string(step.time));
    const BarState e = expected(step.time);
    const double elastic = e.stress / b.young, inelastic = e.creep + e.plastic;
    for (int32_t k = 0; k <= 1; ++k)
      for (int32_t j = 0; j <= 1; ++j)
        for (int32_t i = 0; i <= b.elements; ++i) {
          const int32_t n = b.node(i, j, k);
          SCOPED_TRACE("node " + std::to_string(n));
          const std::vector<float>& row = step.rows.at(static_cast<std::size_t>(n));
          const auto value = [&](const char* name) { return static_cast<double>(row.at(column.at(name))); };
          EXPECT_NEAR(value("sig_xx"), e.stress, (b.heldStrain > 0.0 ? tolerance : 1e-4) * e.stress);
          EXPECT_NEAR(value("creps_xx"), e.creep, tolerance * e.creep);
          EXPECT_NEAR(value("creps_yy"), -0.5 * e.creep, tolerance * 0.5 * e.creep);
          EXPECT_NEAR(value("creps_zz"), -0.5 * e.creep, tolerance * 0.5 * e.creep);
          if (b.yield > 0.0) {
            EXPECT_NEAR(value("eps_plastic"), e.plastic, 1e-3 * e.plastic);
          }
          // Total strains from the displacements: axial sigma / E plus the inelastic strain,
          // lateral -nu sigma / E less half of it.
          const double x = b.length * i / b.elements, y = b.width * j, z = b.height * k;
          const double lateral = -b.poisson * elastic - 0.5 * inelastic;
          EXPECT_NEAR(value("dispx"), x * (elastic + inelastic), tolerance * x * e.creep);
          EXPECT_NEAR(value("dispy"), y * lateral, tolerance * 0.5 * y * e.creep);
          EXPECT_NEAR(value("dispz"), z * lateral, tolerance * 0.5 * z * e.creep);
        }
  }
  EXPECT_GE(checked, 4);
}

// The creep strain of the power law eps_c = c1 sigma^c2 t^c3 in strain hardening (the rate
// c3 c1^(1/c3) sigma^(c2/c3) eps_c^((c3 - 1)/c3)) when the stress rises linearly to sigma over
// the first t1 and then stays: eps_c^(1/c3) grows with the integral of sigma^(c2/c3), so the
// rise counts as t1 / (1 + c2/c3) of time at sigma:
// eps_c(t) = c1 sigma^c2 (t - t1 (c2/c3) / (1 + c2/c3))^c3 for t >= t1.
double powerLawCreep(const CreepBar& b, double t) {
  const double m = b.c2 / b.c3;
  return b.c1 * std::pow(b.stress, b.c2) * std::pow(t - b.loadTime * m / (1.0 + m), b.c3);
}

// Norton creep (c3 = 1): eps_c = A sigma^n t at a constant stress (A sigma^n (t - 0.075 h) after
// the rise over the first 0.1 h). Steps of 10 h after the first, to 200 h, where the creep strain
// is about three times the elastic one. The first 10 h step starts from the predictor's hundredfold
// stretch (the rise's rate carried on over a step a hundred times longer) and comes back from it
// under the elastic tangent in some 33 iterations (the bars allow 40).
TEST(CreepRun, NortonBarUnderConstantStressFollowsTheClosedForm) {
  CreepBar b;
  b.name = "norton_bar";
  b.stress = 120.0;
  b.c1 = 5e-12;
  b.c2 = 3.0;
  b.c3 = 1.0;
  b.loadTime = 0.1;
  b.finish = 200.0;
  b.steps = {0.1, 10.0};
  runAndCheck(b, [&](double t) { return BarState{b.stress, powerLawCreep(b, t), 0.0}; }, 10.0, 0.02);
}

// The power law with c3 = 0.5 (creep that slows down, in strain hardening): eps_c = c1 sigma^c2
// t^c3 at a constant stress, applied over a first step of 0.01 h; steps of 0.1 h to 1 h, of 1 h
// to 10 h and of 5 h to 60 h, where the creep strain is about three times the elastic one.
TEST(CreepRun, HardeningPowerLawBarFollowsTheClosedForm) {
  CreepBar b;
  b.name = "hardening_bar";
  b.stress = 80.0;
  b.c1 = 2.6e-9;
  b.c2 = 2.5;
  b.c3 = 0.5;
  b.loadTime = 0.01;
  b.finish = 60.0;
  b.steps = {0.01, 0.1, 1.0, 1.0, 10.0, 5.0};
  runAndCheck(b, [&](double t) { return BarState{b.stress, powerLawCreep(b, t), 0.0}; }, 0.5, 0.02);
}

// A bar stretched past yield (perfect plasticity; every node's axial displacement prescribed to
// the stretch, the sides free) over a first step of 0.01 h and held: the stretch beyond
// sigma_y / E is plastic, and the held bar relaxes from sigma_y as Norton,
// sigma(t) = [sigma_y^(1-n) + (n - 1) E A t]^(1/(1-n)), its creep strain taking up the elastic
// strain it loses, eps_c = (sigma_y - sigma) / E, with no more plastic strain. Steps of 1 h to
// 10 h and of 10 h to 100 h, where the stress has fallen by half.
TEST(CreepRun, BarHeldPastYieldRelaxesFromTheYieldStress) {
  CreepBar b;
  b.name = "held_bar";
  b.heldStrain = 2e-3;
  b.yield = 150.0;
  b.c1 = 3e-12;
  b.c2 = 3.0;
  b.c3 = 1.0;
  b.loadTime = 0.01;
  b.finish = 100.0;
  b.steps = {0.01, 1.0, 10.0, 10.0};
  const double n = b.c2, plastic = b.heldStrain - b.yield / b.young;
  runAndCheck(
      b,
      [&](double t) {
        const double sigma =
            std::pow(std::pow(b.yield, 1 - n) + (n - 1) * b.young * b.c1 * (t - b.loadTime), 1 / (1 - n));
        return BarState{sigma, (b.yield - sigma) / b.young, plastic};
      },
      2.0, 0.02);
}

}  // namespace
}  // namespace vorbix::test
