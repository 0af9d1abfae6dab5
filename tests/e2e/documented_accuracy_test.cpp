// What docs/model_input.md tells of the program's answers, checked by running it: the accuracy of
// the hexa8 rules on a bending strip against the beam formulas, the sign and order of buckling
// load multipliers, and the time rule of a transient heat run.
//
// The strip: 20 long (z), 1 deep (x), 2 wide (y), E 200000, nu 0.3, rho 7.85e-9, pinned at both
// ends on the line across its width at mid-depth, pressed at its top face by a unit force. Its
// first bending frequency f = (pi / 2 L^2) sqrt(E I / (rho A)) and Euler load P = pi^2 E I / L^2
// (I = b h^3 / 12); the docs give the measured excess per mesh, which these runs pin.
//
// The heat run: one hexa8 cube of side 1 (k = rho = c = 1) with its base held at 100 t. Each free
// node stores a quarter of the heat through the cube: (1/8) dT/dt = (1/4) (100 t - T), so the
// backward Euler rule with the capacity lumped at the nodes gives T1 = (T0 + a 100 t1) / (1 + a),
// a = 2 dt; the trapezoidal rule would give 0.9091 after the first step of 0.1 instead of 1.6667.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "program_run.h"
#include "support/eib_reader.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr double kPi = 3.141592653589793;

struct Strip {
  int32_t deep = 4, wide = 4, along = 40;  // elements through the depth, across the width, along
  const char* analysis = "buckling";
  const char* rule = nullptr;  // integration_type, nullptr for the default rule
  int32_t modes = 1;
  bool subspace = false;
  double force = 1.0;     // on the loaded face, along -z (a negative force pulls)
  bool loadAtThird = false;  // held lengthwise at both ends, loaded on the face at a third of its length

  static constexpr double kLength = 20.0, kDepth = 1.0, kWidth = 2.0;
  static constexpr double kYoung = 200000.0, kPoisson = 0.3, kDensity = 7.85e-9;
  static double inertia() { return kWidth * kDepth * kDepth * kDepth / 12.0; }
  static double eulerLoad() { return kPi * kPi * kYoung * inertia() / (kLength * kLength); }
  static double bendingFrequency() {
    return kPi / (2.0 * kLength * kLength) * std::sqrt(kYoung * inertia() / (kDensity * kWidth * kDepth));
  }

  int32_t node(int32_t i, int32_t j, int32_t k) const { return 1 + i + (deep + 1) * (j + (wide + 1) * k); }
  int32_t element(int32_t i, int32_t j, int32_t k) const { return 1 + i + deep * (j + wide * k); }

  std::string fe() const {
    std::string text;
    for (int32_t k = 0; k <= along; ++k)
      for (int32_t j = 0; j <= wide; ++j)
        for (int32_t i = 0; i <= deep; ++i)
          text += "node " + std::to_string(node(i, j, k)) + " " + exactNumber(kDepth * i / deep) + " " +
                  exactNumber(kWidth * j / wide) + " " + exactNumber(kLength * k / along) + "\n";
    for (int32_t k = 0; k < along; ++k)
      for (int32_t j = 0; j < wide; ++j)
        for (int32_t i = 0; i < deep; ++i) {
          text += "hexa8 " + std::to_string(element(i, j, k)) + " 0";
          for (int32_t c = 0; c < 8; ++c) text += " " + std::to_string(node(i + (c & 1), j + ((c >> 1) & 1), k + ((c >> 2) & 1)));
          text += "\n";
        }
    return text;
  }

  // Body 1; face group 2 the loaded face; node groups 1 and 3 the pin lines at the ends, 4 a node
  // of each (held across the width).
  std::string geo() const {
    std::string body = "bodyelement 1 = Strip\nbodyelement 1";
    for (int32_t e = 1; e <= deep * wide * along; ++e) body += " " + std::to_string(e);
    const int32_t layer = loadAtThird ? along / 3 - 1 : along - 1;
    std::string faces = "faceelface 2 = Loaded\nfaceelface 2";
    std::string bottom = "facenode 1 = Bottom pin\nfacenode 1", top = "facenode 3 = Top pin\nfacenode 3";
    for (int32_t j = 0; j < wide; ++j)
      for (int32_t i = 0; i < deep; ++i) faces += " " + std::to_string(element(i, j, layer)) + " 5";
    for (int32_t j = 0; j <= wide; ++j) {
      bottom += " " + std::to_string(node(deep / 2, j, 0));
      top += " " + std::to_string(node(deep / 2, j, along));
    }
    return body + "\n" + faces + "\n" + bottom + "\n" + top + "\nfacenode 4 = Across\nfacenode 4 " +
           std::to_string(node(deep / 2, 0, 0)) + " " + std::to_string(node(deep / 2, 0, along)) + "\n";
  }

  std::string xmd() const {
    const std::string always = "<time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">0</time_values>"
                               "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time>";
    const auto held = [&](int32_t group, std::vector<const char*> variables) {
      std::string x = "<boundary_condition><type>bc_nodefixed</type><geometry i=\"0\">6</geometry><geometry i=\"1\">" +
                      std::to_string(group) + "</geometry>";
      for (std::size_t v = 0; v < variables.size(); ++v) {
        x += "<type_variables i=\"" + std::to_string(v) + "\">" + variables[v] + "</type_variables><type_values i=\"" +
             std::to_string(v) + "\">0</type_values>";
      }
      return x + always + "</boundary_condition>\n";
    };
    std::string conditions = held(1, {"dispx", "dispz"}) + held(4, {"dispy"});
    conditions += loadAtThird ? held(3, {"dispx", "dispz"}) : held(3, {"dispx"});
    if (std::string(analysis) == "buckling") {
      conditions += "<boundary_condition><type>bc_force</type><geometry i=\"0\">7</geometry><geometry i=\"1\">2</geometry>"
                    "<type_variables i=\"0\">dispz</type_variables><type_values i=\"0\">" +
                    exactNumber(-force / (kDepth * kWidth)) + "</type_values>" + always + "</boundary_condition>\n";
    }
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
                       "<field_dimension>3</field_dimension><sys_analysis_type>") +
           analysis + "</sys_analysis_type><sys_analysis_eigen><noModes>" + std::to_string(modes) + "</noModes>" +
           (subspace ? "<use_subspaceiteration>1</use_subspaceiteration>" : "") +
           "</sys_analysis_eigen><sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>"
           "<sys_timestep><start_time>0</start_time><finish_time>1</finish_time><start_time_increment>1</start_time_increment>"
           "</sys_timestep><sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2>"
           "</sys_timestep_solver><sys_timestep_solver_tolerance><errornorm>0.001</errornorm><maxiter>5</maxiter>"
           "<bool_automaticstep>0</bool_automaticstep></sys_timestep_solver_tolerance></system>\n<material><name>steel</name><material_type i=\"0\">continuum_field"
           "</material_type><geometry i=\"0\">4</geometry><geometry i=\"1\">1</geometry>" +
           (rule != nullptr ? std::string("<integration_type>") + rule + "</integration_type>" : std::string()) +
           "<prop_young_modulus><value>" + exactNumber(kYoung) + "</value></prop_young_modulus><prop_poisson_ratio><value>" +
           exactNumber(kPoisson) + "</value></prop_poisson_ratio><prop_mass_density><value>" + exactNumber(kDensity) +
           "</value></prop_mass_density></material>\n" + conditions + "</feamodel>\n";
  }
};

// The eigenvalues of the strip's run (Hz of a modal run, load multipliers of a buckling run).
std::vector<double> eigenvalues(const Strip& strip) {
  TempDir dir;
  writeFile(dir.file("strip.xmd"), strip.xmd());
  writeFile(dir.file("strip.fe"), strip.fe());
  writeFile(dir.file("strip.geo"), strip.geo());
  const std::optional<int> status = runProgram(dir, dir.file("strip.xmd"), true, {{"NUMBER_OF_PROCESSORS", "2"}});
  EXPECT_EQ(status, 0) << readFile(dir.file("strip.log"));
  std::vector<double> values;
  if (status != 0) return values;
  const eib::File modes = eib::readEibFile(dir.file("strip.eib"));
  EXPECT_TRUE(modes.sound()) << modes.report();
  if (modes.solutions.size() != 1) return values;
  for (const eib::Mode& mode : modes.solutions[0]) values.push_back(mode.eigenvalue);
  return values;
}

// The first frequency and buckling load of the strip, in percent above the beam formulas, as the
// table of the integration rules gives them (to 0.1 percentage points: its one decimal).
TEST(DocumentedAccuracy, BendingStripAgainstTheBeamFormulasAsTheTableGivesIt) {
  struct Case {
    int32_t deep, wide, along;
    const char* rule;
    double frequencyExcess, loadExcess;  // percent
  };
  const Case cases[] = {
      {4, 4, 80, nullptr, 0.2, 0.4},     // elements as long as deep: within 0.5 %
      {4, 4, 40, nullptr, 3.8, 7.6},     // twice as long as deep
      {4, 4, 40, "intgauss", 5.1, 10.4},
      {2, 2, 40, nullptr, 0.9, 1.7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.deep) + " x " + std::to_string(c.wide) + " x " + std::to_string(c.along) + ", " +
                 (c.rule != nullptr ? c.rule : "default rule"));
    Strip strip;
    strip.deep = c.deep;
    strip.wide = c.wide;
    strip.along = c.along;
    strip.rule = c.rule;
    const std::vector<double> load = eigenvalues(strip);
    strip.analysis = "modal";
    const std::vector<double> frequency = eigenvalues(strip);
    ASSERT_EQ(load.size(), 1u);
    ASSERT_EQ(frequency.size(), 1u);
    EXPECT_NEAR(100.0 * (frequency[0] / Strip::bendingFrequency() - 1.0), c.frequencyExcess, 0.051);
    EXPECT_NEAR(100.0 * (load[0] / Strip::eulerLoad() - 1.0), c.loadExcess, 0.051);
  }
}

// A pulled strip buckles only under the reversed load: its multipliers are those of the pressed
// strip with the sign turned. A strip held lengthwise at both ends and loaded at a third of its
// length is pressed below the load and pulled above it: its multipliers have both signs and come
// by their size, smallest first, by the Lanczos route.
TEST(DocumentedAccuracy, BucklingMultipliersCanBeNegativeAndComeBySize) {
  Strip pressed;
  pressed.modes = 3;
  Strip pulled = pressed;
  pulled.force = -1.0;
  const std::vector<double> p = eigenvalues(pressed), q = eigenvalues(pulled);
  ASSERT_EQ(p.size(), 3u);
  ASSERT_EQ(q.size(), 3u);
  for (std::size_t m = 0; m < 3; ++m) {
    EXPECT_GT(p[m], 0.0);
    EXPECT_NEAR(q[m], -p[m], 1e-6 * p[m]) << "mode " << m;
  }
  EXPECT_NEAR(p[0], Strip::eulerLoad(), 0.08 * Strip::eulerLoad());

  Strip third;
  third.along = 60;
  third.loadAtThird = true;
  third.modes = 4;
  const std::vector<double> both = eigenvalues(third);
  ASSERT_EQ(both.size(), 4u);
  EXPECT_GT(both[0], 0.0);
  EXPECT_LT(both[1], 0.0);
  for (std::size_t m = 1; m < both.size(); ++m) EXPECT_LE(std::abs(both[m - 1]), std::abs(both[m])) << "mode " << m;
  // The numbers the docs quote.
  const double quoted[] = {3927.0, -7337.0, 18274.0, -24671.0};
  for (std::size_t m = 0; m < 4; ++m) EXPECT_NEAR(both[m], quoted[m], 0.5) << "mode " << m;
}

TEST(DocumentedAccuracy, TransientHeatTakesTheBackwardEulerRuleWithTheCapacityLumped) {
  const std::string always = "<time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">0</time_values>"
                             "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time>";
  const std::string xmd =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
      "<field_dimension>3</field_dimension><sys_analysis_type>dynamic</sys_analysis_type>"
      "<sys_analysis_field i=\"0\">thermal_field</sys_analysis_field><sys_timestep><start_time>0</start_time>"
      "<finish_time>0.3</finish_time><start_time_increment>0.1</start_time_increment></sys_timestep>"
      "<sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2></sys_timestep_solver>"
      "<sys_timestep_solver_tolerance><errornorm>1e-08</errornorm><maxiter>5</maxiter>"
      "<bool_automaticstep>0</bool_automaticstep></sys_timestep_solver_tolerance></system>\n"
      "<material><name>m</name><material_type i=\"0\">thermal_field</material_type><geometry i=\"0\">4</geometry>"
      "<geometry i=\"1\">1</geometry><prop_thermal_conductivity><value>1</value></prop_thermal_conductivity>"
      "<prop_mass_density><value>1</value></prop_mass_density><prop_thermal_capacity><value>1</value>"
      "</prop_thermal_capacity></material>\n<boundary_condition><bc_name>base</bc_name><type>bc_nodefixed</type>"
      "<geometry i=\"0\">6</geometry><geometry i=\"1\">1</geometry><type_variables i=\"0\">temp</type_variables>"
      "<type_values i=\"0\">100</type_values><time><type>1</type><time_values i=\"0\">0</time_values>"
      "<time_values i=\"1\">0</time_values><time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values>"
      "</time></boundary_condition>\n</feamodel>\n";
  std::string fe;
  for (int32_t n = 0; n < 8; ++n) {
    fe += "node " + std::to_string(n + 1) + " " + std::to_string(n & 1) + " " + std::to_string((n >> 1) & 1) + " " +
          std::to_string((n >> 2) & 1) + "\n";
  }
  fe += "hexa8 1 0 1 2 3 4 5 6 7 8\n";
  TempDir dir;
  writeFile(dir.file("cube.xmd"), xmd);
  writeFile(dir.file("cube.fe"), fe);
  writeFile(dir.file("cube.geo"), "bodyelement 1 = Cube\nbodyelement 1 1\nfacenode 1 = Base\nfacenode 1 1 2 3 4\n");
  ASSERT_EQ(runProgram(dir, dir.file("cube.xmd"), true), 0) << readFile(dir.file("cube.log"));
  const oub::File file = oub::readOubFile(dir.file("cube.oub"));
  ASSERT_TRUE(file.sound()) << file.report();
  std::size_t temp = 0;
  for (std::size_t c = 0; c < file.nodeNames.size(); ++c) {
    if (file.nodeNames[c] == "temp") temp = c + 1;
  }
  ASSERT_NE(temp, 0u);
  ASSERT_EQ(file.steps.size(), 3u);
  const double dt = 0.1, a = 2.0 * dt;
  double expected = 0.0;
  for (std::size_t step = 0; step < 3; ++step) {
    const double t = dt * static_cast<double>(step + 1);
    expected = (expected + a * 100.0 * t) / (1.0 + a);
    for (std::size_t node = 5; node <= 8; ++node) {
      EXPECT_NEAR(file.steps[step].rows.at(node).at(temp), expected, 1e-5 * expected) << "t " << t << ", node " << node;
    }
  }
}

}  // namespace
}  // namespace vorbix::test
