// A static job of the motion and the temperatures (docs/model_input.md, "Thermal stress"), the
// temperatures held on some faces and computed by conduction, solves each field once a step: the
// temperatures first with the motion held, then the motion with the temperatures held, each with
// the equations of its own field alone.
//
// The part: a steel block 2 x 1 x 1 of 4 x 2 x 2 cells of six tetra10 (E 200000, nu 0.3, alpha
// 1.2e-5 from 20, conductivity 50). Held at 20 on x = 0 and cooled by a film (h 25, ambient 220)
// on x = 2, it conducts the flux k (T(2) - 20) / 2 = h (220 - T(2)): T(2) = 120 and T = 20 + 50 x,
// a field the tetra10 holds exactly, whose nodal values (x in quarters) print exactly in six
// digits. Closed forms:
//  - held at 120 on x = 0 alone, the part takes 120 throughout. Free (y = 0 and z = 0 held across,
//    the origin along x) it expands by alpha 100 in every direction without stress; held along x
//    at both ends it takes sig_xx = -E alpha 100 = -240 and the lateral strain (1 + nu) alpha 100;
//  - with the film, free, the strain alpha (T - 20) of the linear field is compatible: no stress,
//    u = 25 alpha (x^2 - y^2 - z^2, 2 x y, 2 x z), a field the tetra10 holds exactly.
// Clamped at x = 0 with the film, the one job gives the displacements of the same part run in two
// jobs (a heat job, its text results read back as prev.nrs by a static job) to 1e-9, and with a
// modal stage of the heated state after each static one (density 7.8e-9) the same frequencies.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "program_run.h"
#include "support/eib_reader.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr double kYoung = 200000.0;
constexpr double kPoisson = 0.3;
constexpr double kAlpha = 1.2e-5;
constexpr double kLength = 2.0;

// The block's mesh and groups: faceelface 1 and facenode 1 at x = 0, faceelface 2 and facenode 2
// at x = 2, facenode 3 at y = 0, facenode 4 at z = 0.
struct Part {
  std::string fe;
  std::string geo;
  std::map<int32_t, Point> nodes;  // the nodes of the elements
  std::set<int32_t> group[5];
  int32_t origin = 0;
};

Part heatedPart() {
  examples::CantileverData data;
  data.length = kLength;
  data.width = 1.0;
  data.height = 1.0;
  const examples::Job job = examples::tetraCantilever(4, 2, 2, data);
  Part part;
  part.fe = job.fe;
  part.geo = job.geo;
  std::map<int32_t, Point> all;
  std::set<int32_t> used;
  std::istringstream lines(job.fe);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    int32_t id = 0;
    if (!(words >> word >> id)) continue;
    if (word == "node") {
      Point x{};
      words >> x[0] >> x[1] >> x[2];
      all[id] = x;
    } else if (word == "tetra10") {
      int32_t material = 0, n = 0;
      words >> material;
      while (words >> n) used.insert(n);
    }
  }
  for (const int32_t n : used) {
    const Point& x = all.at(n);
    part.nodes[n] = x;
    if (x[0] == 0.0) part.group[1].insert(n);
    if (x[0] == kLength) part.group[2].insert(n);
    if (x[1] == 0.0) part.group[3].insert(n);
    if (x[2] == 0.0) part.group[4].insert(n);
    if (x[0] == 0.0 && x[1] == 0.0 && x[2] == 0.0) part.origin = n;
  }
  for (const int32_t g : {3, 4}) {
    part.geo += "facenode " + std::to_string(g) + " = Group " + std::to_string(g) + "\nfacenode " + std::to_string(g);
    for (const int32_t n : part.group[g]) part.geo += " " + std::to_string(n);
    part.geo += "\n";
  }
  return part;
}

const char* const kAlways =
    "<time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">1</time_values>"
    "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time>";

// A condition set: its type, one geometry item (kind and its argument), its variables and values.
std::string set(const char* type, int32_t kind, int32_t item, const std::vector<std::string>& variables,
                const std::vector<double>& values, const std::string& time = kAlways) {
  std::string text = "  <boundary_condition>\n    <type>" + std::string(type) + "</type>\n    <geometry i=\"0\">" +
                     std::to_string(kind) + "</geometry><geometry i=\"1\">" + std::to_string(item) + "</geometry>\n    ";
  for (std::size_t i = 0; i < variables.size(); ++i) {
    text += "<type_variables i=\"" + std::to_string(i) + "\">" + variables[i] + "</type_variables>";
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    text += "<type_values i=\"" + std::to_string(i) + "\">" + exactNumber(values[i]) + "</type_values>";
  }
  return text + "\n    " + time + "\n  </boundary_condition>\n";
}

std::string heldTemperature(double value, const std::string& time = kAlways) {
  return set("bc_nodefixed", 6, 1, {"temp"}, {value}, time);
}
std::string film() { return set("bc_convection", 7, 2, {}, {25.0, 220.0}); }
std::string support(int32_t group, const char* variable) { return set("bc_nodefixed", 6, group, {variable}, {0.0}); }
std::string clamp() { return set("bc_nodefixed", 6, 1, {"dispx", "dispy", "dispz"}, {0.0, 0.0, 0.0}); }
// Free to expand: y = 0 and z = 0 held across, the origin along x.
std::string freeSupports(const Part& part) {
  return support(3, "dispy") + support(4, "dispz") + set("bc_nodefixed", 3, part.origin, {"dispx"}, {0.0});
}

struct Fields {
  bool motion = true;
  bool temperatures = true;
};

// The job: a static analysis of the fields asked for, `steps` equal steps to t = 1.
std::string model(Fields fields, const std::string& conditions, int32_t steps = 1, const std::string& system = "",
                  const std::string& material = "", const std::string& solver = "solver_direct") {
  std::string analysisFields;
  std::string materialTypes;
  int32_t i = 0;
  if (fields.motion) {
    analysisFields += "<sys_analysis_field i=\"" + std::to_string(i) + "\">continuum_field</sys_analysis_field>";
    materialTypes += "<material_type i=\"" + std::to_string(i++) + "\">continuum_field</material_type>";
  }
  if (fields.temperatures) {
    analysisFields += "<sys_analysis_field i=\"" + std::to_string(i) + "\">thermal_field</sys_analysis_field>";
    materialTypes += "<material_type i=\"" + std::to_string(i++) + "\">thermal_field</material_type>";
  }
  return R"(<?xml version="1.0" encoding="utf-8"?>
<feamodel>
  <xmd_version>2.53</xmd_version>
  <system>
    <field_dimension>3</field_dimension>
    <sys_analysis_type>static</sys_analysis_type>
    )" + analysisFields + R"(
    <sys_timestep>
      <start_time>0</start_time><finish_time>1</finish_time><start_time_increment>)" +
         exactNumber(1.0 / steps) + R"(</start_time_increment>
    </sys_timestep>
    <sys_timestep_solver><solver1>)" + solver + "</solver1><solver2>" + solver + R"(</solver2></sys_timestep_solver>
    <sys_timestep_solver_tolerance>
      <errornorm>0.0001</errornorm><maxiter>5</maxiter><bool_automaticstep>0</bool_automaticstep>
    </sys_timestep_solver_tolerance>
)" + system + R"(  </system>
  <material i="0">
    <name>steel</name>
    )" + materialTypes + R"(
    <geometry i="0">4</geometry><geometry i="1">1</geometry>
    <prop_young_modulus><value>200000</value></prop_young_modulus>
    <prop_poisson_ratio><value>0.3</value></prop_poisson_ratio>
    <prop_thermal_conductivity><value>50</value></prop_thermal_conductivity>
    <prop_thermal_expansion><value>1.2e-05</value></prop_thermal_expansion>
    <prop_thermal_expansion_ref><value>20</value></prop_thermal_expansion_ref>
)" + material + R"(  </material>
)" + conditions + "</feamodel>\n";
}

struct JobRun {
  std::optional<int> status;
  std::string log;
  oub::File results;
  std::map<std::string, std::size_t> column;

  double value(std::size_t step, int32_t node, const std::string& name) const {
    return static_cast<double>(results.steps.at(step).rows.at(static_cast<std::size_t>(node)).at(column.at(name)));
  }
};

JobRun runJob(const TempDir& dir, const Part& part, const std::string& xmd, const Environment& changes = {}) {
  writeFile(dir.file("job.xmd"), xmd);
  writeFile(dir.file("job.fe"), part.fe);
  writeFile(dir.file("job.geo"), part.geo);
  Environment environment{{"KIVO_PROCESSEXIT", ""}};
  for (const auto& [name, value] : changes) environment[name] = value;
  JobRun run;
  run.status = runToEnd(dir, {{dir.file("job.xmd"), "-o", "autoexit"}, environment}).status;
  run.log = readFile(dir.file("job.log"));
  if (run.status != 0) return run;
  run.results = oub::readOubFile(dir.file("job.oub"));
  EXPECT_TRUE(run.results.sound()) << run.results.report();
  for (std::size_t c = 0; c < run.results.nodeNames.size(); ++c) run.column.emplace(run.results.nodeNames[c], c + 1);
  return run;
}

// The stage summary of the motion (and, when the temperatures were computed, of the conduction).
std::string motionSummary(int32_t steps, int64_t equations, const char* temperatures) {
  return "Stage 1 (static): " + std::to_string(steps) + " steps, factorisations: " + std::to_string(steps) +
         "; solution path: no factorisation is kept from step to step, the temperatures held at the values " +
         temperatures + "; unknowns solved: displacements; equations: " + std::to_string(equations) +
         " (displacements " + std::to_string(equations) + ").\n";
}
std::string conductionSummary(int32_t steps, int64_t equations) {
  return "Stage 1 (static), its conduction: " + std::to_string(steps) + " steps, factorisations: " +
         std::to_string(steps) + "; solution path: each step solves its temperatures first, its motion held; "
         "unknowns solved: temperatures; equations: " + std::to_string(equations) + " (temperatures " +
         std::to_string(equations) + ").\n";
}

// A closed form: the temperature and the displacement at a point, and the stresses.
struct ClosedFormCase {
  const char* name;
  std::string conditions;
  int32_t steps;
  int64_t supports;  // the displacements held
  std::function<double(const Point& x, double t)> temperature;
  std::function<Point(const Point& x, double t)> displacement;
  double sigmaXx;  // at t = 1; the other stresses are 0
  bool linearConduction = true;  // solved in one solution a step
};

// The temperature of the far end of the part held at 20 on x = 0 and radiating on x = 2 (Stefan-
// Boltzmann 5.67e-8, emissivity 0.8) from surroundings at 220 (degrees C): the conducted flux
// 50 (T - 20) / 2 equals the radiated one, found by Newton's rule.
double radiatedEndTemperature() {
  const auto absolute = [](double t) { return t + 273.15; };
  const auto balance = [&](double t) {
    return 25.0 * (t - 20.0) - 0.8 * 5.67e-8 * (std::pow(absolute(220.0), 4) - std::pow(absolute(t), 4));
  };
  double t = 120.0;
  for (int i = 0; i < 50; ++i) {
    const double slope = 25.0 + 4.0 * 0.8 * 5.67e-8 * std::pow(absolute(t), 3);
    t -= balance(t) / slope;
  }
  return t;
}

// The free part under a temperature 20 + g x: no stress, u = alpha g (x^2 - y^2 - z^2, 2 x y, 2 x z) / 2.
Point freeUnderGradient(const Point& x, double g) {
  return Point{0.5 * kAlpha * g * (x[0] * x[0] - x[1] * x[1] - x[2] * x[2]), kAlpha * g * x[0] * x[1],
               kAlpha * g * x[0] * x[2]};
}

TEST(CarriedTemperatures, ConductionThenMotionMeetTheClosedForms) {
  const Part part = heatedPart();
  const auto count = [&](int32_t g) { return static_cast<int64_t>(part.group[g].size()); };
  // 120 x the table's 0.75 at t = 0.5, 120 at t = 1.
  const std::string ramp =
      "<time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">0.5</time_values>"
      "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time>";
  const double g = (radiatedEndTemperature() - 20.0) / kLength;
  const std::vector<ClosedFormCase> cases = {
      {"uniform, free, ramped in two steps", heldTemperature(120.0, ramp) + freeSupports(part), 2,
       count(3) + count(4) + 1, [](const Point&, double t) { return 120.0 * (0.5 + 0.5 * t); },
       [](const Point& x, double t) {
         const double e = kAlpha * (120.0 * (0.5 + 0.5 * t) - 20.0);
         return Point{e * x[0], e * x[1], e * x[2]};
       },
       0.0},
      {"uniform, held at both ends", heldTemperature(120.0) + support(1, "dispx") + support(2, "dispx") +
           support(3, "dispy") + support(4, "dispz"),
       1, count(1) + count(2) + count(3) + count(4), [](const Point&, double) { return 120.0; },
       [](const Point& x, double) {
         const double e = (1.0 + kPoisson) * kAlpha * 100.0;
         return Point{0.0, e * x[1], e * x[2]};
       },
       -kYoung * kAlpha * 100.0},
      {"linear under the film, free", heldTemperature(20.0) + film() + freeSupports(part), 1,
       count(3) + count(4) + 1, [](const Point& x, double) { return 20.0 + 50.0 * x[0]; },
       [](const Point& x, double) { return freeUnderGradient(x, 50.0); }, 0.0},
      // Radiation makes the conduction nonlinear: it iterates, the motion still held.
      {"linear under radiation, free",
       heldTemperature(20.0) + set("bc_radiation", 7, 2, {}, {0.0, 0.0, 5.67e-8, 0.8, 220.0, -273.15}) +
           freeSupports(part),
       1, count(3) + count(4) + 1, [g](const Point& x, double) { return 20.0 + g * x[0]; },
       [g](const Point& x, double) { return freeUnderGradient(x, g); }, 0.0, false},
  };
  const int64_t nodes = static_cast<int64_t>(part.nodes.size());
  const double scale = kAlpha * 100.0 * kLength;
  for (const ClosedFormCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const JobRun run = runJob(dir, part, model({}, c.conditions, c.steps));
    ASSERT_EQ(run.status, std::optional<int>(0)) << run.log;
    EXPECT_EQ(run.log.find("Warning"), std::string::npos) << run.log;
    if (c.linearConduction) {
      EXPECT_NE(run.log.find(conductionSummary(c.steps, nodes - count(1))), std::string::npos) << run.log;
    } else {
      EXPECT_NE(run.log.find("Stage 1 (static), its conduction: 1 steps, factorisations: "), std::string::npos)
          << run.log;
      EXPECT_EQ(run.log.find("Stage 1 (static), its conduction: 1 steps, factorisations: 1;"), std::string::npos)
          << run.log;
    }
    EXPECT_NE(run.log.find(motionSummary(c.steps, 3 * nodes - c.supports, "of the step's conduction")),
              std::string::npos)
        << run.log;
    ASSERT_EQ(run.results.steps.size(), static_cast<std::size_t>(c.steps));
    for (int32_t step = 0; step < c.steps; ++step) {
      const double t = static_cast<double>(step + 1) / c.steps;
      for (const auto& [n, x] : part.nodes) {
        SCOPED_TRACE("t = " + std::to_string(t) + ", node " + std::to_string(n));
        const auto at = [&](const char* name) { return run.value(static_cast<std::size_t>(step), n, name); };
        EXPECT_NEAR(at("temp"), c.temperature(x, t), 1e-4);
        const Point u = c.displacement(x, t);
        EXPECT_NEAR(at("dispx"), u[0], 1e-6 * scale);
        EXPECT_NEAR(at("dispy"), u[1], 1e-6 * scale);
        EXPECT_NEAR(at("dispz"), u[2], 1e-6 * scale);
        if (step + 1 < c.steps) continue;
        EXPECT_NEAR(at("sig_xx"), c.sigmaXx, 1e-4);
        for (const char* name : {"sig_yy", "sig_zz", "sig_xy", "sig_yz", "sig_xz"}) {
          EXPECT_NEAR(at(name), 0.0, 1e-4) << name;
        }
      }
    }
  }
}

// The multigrid route assembles the element matrices straight into its library by the equations'
// numbering: the motion's element pass is numbered for the motion, not for the conduction before
// it (its first solution found no correction of the motion, and its second a wrong one: four
// iterations and three solutions for the motion of a linear step). The free part under the film
// to the multigrid's tolerance, each field in one solution.
TEST(CarriedTemperatures, TheMultigridRouteSolvesEachFieldOnceToo) {
  const Part part = heatedPart();
  const int64_t nodes = static_cast<int64_t>(part.nodes.size());
  const int64_t supports = static_cast<int64_t>(part.group[3].size() + part.group[4].size()) + 1;
  TempDir dir;
  const JobRun run =
      runJob(dir, part, model({}, heldTemperature(20.0) + film() + freeSupports(part), 1, "", "", "solver_frontal"));
  ASSERT_EQ(run.status, std::optional<int>(0)) << run.log;
  ASSERT_NE(run.log.find("AMG solve"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find(conductionSummary(1, nodes - static_cast<int64_t>(part.group[1].size()))), std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find(motionSummary(1, 3 * nodes - supports, "of the step's conduction")), std::string::npos)
      << run.log;
  const double scale = kAlpha * 100.0 * kLength;
  for (const auto& [n, x] : part.nodes) {
    SCOPED_TRACE("node " + std::to_string(n));
    EXPECT_NEAR(run.value(0, n, "temp"), 20.0 + 50.0 * x[0], 1e-3);
    EXPECT_NEAR(run.value(0, n, "dispx"), 25.0 * kAlpha * (x[0] * x[0] - x[1] * x[1] - x[2] * x[2]), 1e-4 * scale);
    EXPECT_NEAR(run.value(0, n, "dispy"), 50.0 * kAlpha * x[0] * x[1], 1e-4 * scale);
    EXPECT_NEAR(run.value(0, n, "dispz"), 50.0 * kAlpha * x[0] * x[2], 1e-4 * scale);
  }
}

// The two-job run: the heat job's last step, as its text results give it, is the static job's
// prev.nrs (the first step of such a file is the one a run holds).
std::string lastStepAsNodeResults(const std::string& out) {
  const std::size_t names = out.find("node_result");
  const std::size_t last = out.rfind("time/step");
  if (names == std::string::npos || last == std::string::npos) return {};
  const std::size_t namesEnd = out.find('\n', names);
  const std::size_t rows = out.find('\n', last);
  return out.substr(names, namesEnd - names) + "\ntime/step 1\n" + out.substr(rows + 1);
}

TEST(CarriedTemperatures, OneJobGivesTheDisplacementsOfTheHeatJobAndTheStaticJob) {
  const Part part = heatedPart();
  const int64_t nodes = static_cast<int64_t>(part.nodes.size());
  const int64_t clamped = 3 * static_cast<int64_t>(part.group[1].size());

  const std::string modes =
      "    <sys_analysis_eigen><secondAnalysisType>1</secondAnalysisType><noModes>3</noModes></sys_analysis_eigen>\n";
  const std::string density = "    <prop_mass_density><value>7.8e-09</value></prop_mass_density>\n";
  TempDir oneDir;
  const JobRun one = runJob(oneDir, part, model({}, clamp() + heldTemperature(20.0) + film(), 1, modes, density));
  ASSERT_EQ(one.status, std::optional<int>(0)) << one.log;
  const std::string carried = std::to_string(3 * nodes - clamped);
  EXPECT_NE(one.log.find("Stage 2 (modal_in_situ): 0 steps, factorisations: 1; solution path: no factorisation is "
                         "kept from step to step, the temperatures held at the values of the stage before; unknowns "
                         "solved: displacements; equations: " + carried + " (displacements " + carried + ")."),
            std::string::npos)
      << one.log;
  EXPECT_NE(one.log.find(conductionSummary(1, nodes - static_cast<int64_t>(part.group[1].size()))), std::string::npos)
      << one.log;
  EXPECT_NE(one.log.find(motionSummary(1, 3 * nodes - clamped, "of the step's conduction")), std::string::npos)
      << one.log;

  TempDir heatDir;
  const JobRun heat =
      runJob(heatDir, part, model({false, true}, heldTemperature(20.0) + film()), {{"KIVO_V4", "1"}});
  ASSERT_EQ(heat.status, std::optional<int>(0)) << heat.log;
  const std::string results = lastStepAsNodeResults(readFile(heatDir.file("job.out")));
  ASSERT_FALSE(results.empty());
  TempDir staticDir;
  writeFile(staticDir.file("prev.nrs"), results);
  const JobRun second = runJob(staticDir, part,
                               model({}, clamp(), 1,
                                     modes + "    <sys_opt_restart><restart>1</restart><initialization_file>prev.nrs"
                                             "</initialization_file></sys_opt_restart>\n",
                                     density));
  ASSERT_EQ(second.status, std::optional<int>(0)) << second.log;
  EXPECT_EQ(second.log.find("its conduction"), std::string::npos) << second.log;
  EXPECT_NE(second.log.find(motionSummary(1, 3 * nodes - clamped, "the step gives them")), std::string::npos)
      << second.log;

  // A run that reads a file of results writes the state it starts from as a step of its own.
  ASSERT_EQ(one.results.steps.size(), 1u);
  ASSERT_EQ(second.results.steps.size(), 2u);
  double largest = 0.0;
  for (const auto& [n, x] : part.nodes) {
    SCOPED_TRACE("node " + std::to_string(n));
    EXPECT_NEAR(one.value(0, n, "temp"), 20.0 + 50.0 * x[0], 1e-4);
    EXPECT_EQ(one.value(0, n, "temp"), second.value(1, n, "temp"));
    for (const char* name : {"dispx", "dispy", "dispz"}) {
      EXPECT_NEAR(one.value(0, n, name), second.value(1, n, name), 1e-9) << name;
      largest = std::max(largest, std::abs(one.value(0, n, name)));
    }
  }
  // The comparison means something: the clamped part moves (its free end by about alpha 50 x 2).
  EXPECT_GT(largest, 1e-3);

  const eib::File oneModes = eib::readEibFile(oneDir.file("job.eib"));
  const eib::File secondModes = eib::readEibFile(staticDir.file("job.eib"));
  ASSERT_TRUE(oneModes.sound()) << oneModes.report();
  ASSERT_TRUE(secondModes.sound()) << secondModes.report();
  ASSERT_EQ(oneModes.solutions.size(), 1u);
  ASSERT_EQ(secondModes.solutions.size(), 1u);
  ASSERT_EQ(oneModes.solutions[0].size(), 3u);
  ASSERT_EQ(secondModes.solutions[0].size(), 3u);
  for (std::size_t m = 0; m < 3; ++m) {
    const double f = oneModes.solutions[0][m].eigenvalue;
    EXPECT_GT(f, 0.0) << m;
    EXPECT_NEAR(f, secondModes.solutions[0][m].eigenvalue, 1e-9 * f) << "mode " << m + 1;
  }
}

// Where the motion may act back on the temperatures, the stage solves the fields together and
// says why. Under large deformation the conduction runs through the expanded part (by about
// alpha 100, 1.2e-3): its temperatures move off the linear field by up to 0.09. An elastic part
// does no plastic work: its temperatures are those of the conduction.
TEST(CarriedTemperatures, FieldsThatCoupleBackAreSolvedTogether) {
  const Part part = heatedPart();
  struct Case {
    const char* name;
    std::string system;
    std::string material;
    const char* reason;
    double temperatures;  // how far they may lie from the linear field
  };
  const std::vector<Case> cases = {
      {"large deformation", "    <geometry_formulation>1</geometry_formulation>\n", "",
       "the temperatures and the motion solved together: the deformation is large, and the conduction follows the "
       "deformed shape; unknowns solved: displacements, temperatures", 0.2},
      {"heat from plastic work", "",
       "    <prop_plastic_heatgeneration><value>0.9</value></prop_plastic_heatgeneration>\n",
       "the temperatures and the motion solved together: a material is heated by its plastic work; unknowns solved: "
       "displacements, temperatures", 1e-4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const JobRun run = runJob(dir, part, model({}, clamp() + heldTemperature(20.0) + film(), 1, c.system, c.material));
    ASSERT_EQ(run.status, std::optional<int>(0)) << run.log;
    EXPECT_NE(run.log.find(c.reason), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("its conduction"), std::string::npos) << run.log;
    for (const auto& [n, x] : part.nodes) EXPECT_NEAR(run.value(0, n, "temp"), 20.0 + 50.0 * x[0], c.temperatures) << n;
  }
}

}  // namespace
}  // namespace vorbix::test
