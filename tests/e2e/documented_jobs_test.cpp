// Jobs as a new user writes them from the model-input reference alone (docs/model_input.md),
// run by the program and checked against closed forms.
//
// Thermal stress: a steel bar (E 200000, nu 0.3, alpha 1.2e-5, reference temperature 20) whose
// nodes are all held at a temperature that rises, in two steps, to 90 and then 120. Free to
// expand (held only on three symmetry planes), it takes the strain alpha (T - T_ref) in every
// direction without stress; held in x at both ends it takes sig_xx = -E alpha (T - T_ref), no
// other stress, and the lateral strain (1 + nu) alpha (T - T_ref).
//
// A static stage, then a modal stage chained to it (secondAnalysisType 1): a hexa8 cantilever
// under a tip load deflects by F L^3 / 3EI + F L / (kappa G A), and its first two natural
// frequencies, bending about the weak and then the strong axis, are Euler-Bernoulli's
// (1.8751^2 / 2 pi) sqrt(E I / (rho A L^4)) (the load's bending stress adds no first-order
// stiffening).

#include <gtest/gtest.h>

#include <cmath>
#include <map>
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

// A box of nx x ny x nz hexa8 elements from (0, 0, 0) to (lx, ly, lz), nodes in tensor order.
// Face groups (facenode): 1 x = 0, 2 y = 0, 3 z = 0, 4 x = lx, 5 every node.
struct Box {
  int32_t nx, ny, nz;
  double lx, ly, lz;

  int32_t node(int32_t i, int32_t j, int32_t k) const { return 1 + i + (nx + 1) * (j + (ny + 1) * k); }
  double x(int32_t i) const { return lx * i / nx; }
  double y(int32_t j) const { return ly * j / ny; }
  double z(int32_t k) const { return lz * k / nz; }

  std::string fe() const {
    std::string text = "/* box */\n";
    for (int32_t k = 0; k <= nz; ++k)
      for (int32_t j = 0; j <= ny; ++j)
        for (int32_t i = 0; i <= nx; ++i)
          text += "node " + std::to_string(node(i, j, k)) + " " + exactNumber(x(i)) + " " + exactNumber(y(j)) + " " +
                  exactNumber(z(k)) + "\n";
    int32_t element = 0;
    for (int32_t k = 0; k < nz; ++k)
      for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i) {
          text += "hexa8 " + std::to_string(++element) + " 0";
          for (int32_t c = 0; c < 8; ++c)
            text += " " + std::to_string(node(i + (c & 1), j + ((c >> 1) & 1), k + ((c >> 2) & 1)));
          text += "\n";
        }
    return text;
  }

  std::string geo() const {
    std::string text = "bodyelement 1 = Part\nbodyelement 1";
    for (int32_t e = 1; e <= nx * ny * nz; ++e) text += " " + std::to_string(e);
    text += "\n";
    std::map<int32_t, std::string> groups;
    for (int32_t k = 0; k <= nz; ++k)
      for (int32_t j = 0; j <= ny; ++j)
        for (int32_t i = 0; i <= nx; ++i) {
          const std::string n = " " + std::to_string(node(i, j, k));
          if (i == 0) groups[1] += n;
          if (j == 0) groups[2] += n;
          if (k == 0) groups[3] += n;
          if (i == nx) groups[4] += n;
          groups[5] += n;
        }
    for (const auto& [g, nodes] : groups) {
      text += "facenode " + std::to_string(g) + " = Group " + std::to_string(g) + "\nfacenode " + std::to_string(g) +
              nodes + "\n";
    }
    return text;
  }
};

// Runs the job and gives its results file; fails the test when the run fails or warns.
std::optional<oub::File> run(const TempDir& dir, const std::string& xmd, const Box& box) {
  writeFile(dir.file("job.xmd"), xmd);
  writeFile(dir.file("job.fe"), box.fe());
  writeFile(dir.file("job.geo"), box.geo());
  const std::optional<int> status =
      runToEnd(dir, {{dir.file("job.xmd"), "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}}}).status;
  const std::string log = readFile(dir.file("job.log"));
  EXPECT_EQ(status, 0) << log;
  EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
  if (status != 0) return std::nullopt;
  oub::File file = oub::readOubFile(dir.file("job.oub"));
  EXPECT_TRUE(file.sound()) << file.report();
  return file;
}

std::map<std::string, std::size_t> columns(const oub::File& file) {
  std::map<std::string, std::size_t> column;
  for (std::size_t c = 0; c < file.nodeNames.size(); ++c) column.emplace(file.nodeNames[c], c + 1);
  return column;
}

// The thermal-stress bar, as the reference tells: the two fields in the system and in the
// material, the expansion and its reference temperature, a support set per symmetry plane, and
// the temperature prescribed at every node with a time table (0, 0.5) (1, 1) on 120.
std::string thermalBar(bool heldAtBothEnds) {
  std::string xmd = R"(<?xml version="1.0" encoding="utf-8"?>
<feamodel>
  <xmd_version>2.53</xmd_version>
  <system>
    <field_dimension>3</field_dimension>
    <sys_analysis_type>static</sys_analysis_type>
    <sys_analysis_field i="0">continuum_field</sys_analysis_field>
    <sys_analysis_field i="1">thermal_field</sys_analysis_field>
    <sys_timestep>
      <start_time>0</start_time><finish_time>1</finish_time><start_time_increment>0.5</start_time_increment>
    </sys_timestep>
    <sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2></sys_timestep_solver>
    <sys_timestep_solver_tolerance>
      <errornorm>0.0001</errornorm><maxiter>5</maxiter><bool_automaticstep>0</bool_automaticstep>
    </sys_timestep_solver_tolerance>
  </system>
  <material i="0">
    <name>steel</name>
    <material_type i="0">continuum_field</material_type>
    <material_type i="1">thermal_field</material_type>
    <geometry i="0">4</geometry><geometry i="1">1</geometry>
    <prop_young_modulus><value>200000</value></prop_young_modulus>
    <prop_poisson_ratio><value>0.3</value></prop_poisson_ratio>
    <prop_thermal_conductivity><value>50</value></prop_thermal_conductivity>
    <prop_thermal_expansion><value>1.2e-05</value></prop_thermal_expansion>
    <prop_thermal_expansion_ref><value>20</value></prop_thermal_expansion_ref>
  </material>
)";
  const auto support = [](int32_t set, int32_t group, const char* variable) {
    return "  <boundary_condition i=\"" + std::to_string(set) +
           "\">\n    <type>bc_nodefixed</type>\n    <geometry i=\"0\">6</geometry><geometry i=\"1\">" +
           std::to_string(group) + "</geometry>\n    <type_variables i=\"0\">" + variable +
           "</type_variables><type_values i=\"0\">0</type_values>\n"
           "    <time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">1</time_values>"
           "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time>\n  </boundary_condition>\n";
  };
  xmd += support(0, 1, "dispx") + support(1, 2, "dispy") + support(2, 3, "dispz");
  xmd += R"(  <boundary_condition i="3">
    <type>bc_nodefixed</type>
    <geometry i="0">6</geometry><geometry i="1">5</geometry>
    <type_variables i="0">temp</type_variables><type_values i="0">120</type_values>
    <time><type>1</type><time_values i="0">0</time_values><time_values i="1">0.5</time_values><time_values i="2">1</time_values><time_values i="3">1</time_values></time>
  </boundary_condition>
)";
  if (heldAtBothEnds) xmd += support(4, 4, "dispx");
  return xmd + "</feamodel>\n";
}

TEST(DocumentedJobs, ThermalStressOfAFreeAndOfAHeldBar) {
  const double young = 200000.0, poisson = 0.3, alpha = 1.2e-5, reference = 20.0;
  const Box box{4, 2, 2, 4.0, 0.5, 0.25};
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held at both ends" : "free to expand");
    TempDir dir;
    const std::optional<oub::File> file = run(dir, thermalBar(held), box);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->steps.size(), 2u);
    const std::map<std::string, std::size_t> column = columns(*file);
    for (const char* name : {"temp", "dispx", "dispy", "dispz", "sig_xx", "sig_yy", "sig_zz", "sig_xy", "eps_xx",
                             "eps_yy", "eps_zz"}) {
      ASSERT_TRUE(column.count(name)) << name;
    }
    for (std::size_t step = 0; step < 2; ++step) {
      const double temperature = step == 0 ? 90.0 : 120.0;  // 120 x the table's 0.75 and 1
      const double strain = alpha * (temperature - reference);
      const double stress = young * strain;
      SCOPED_TRACE("step at T = " + std::to_string(temperature));
      for (int32_t k = 0; k <= box.nz; ++k)
        for (int32_t j = 0; j <= box.ny; ++j)
          for (int32_t i = 0; i <= box.nx; ++i) {
            const int32_t n = box.node(i, j, k);
            SCOPED_TRACE("node " + std::to_string(n));
            const std::vector<float>& row = file->steps[step].rows.at(static_cast<std::size_t>(n));
            const auto value = [&](const char* name) { return static_cast<double>(row.at(column.at(name))); };
            EXPECT_NEAR(value("temp"), temperature, 1e-4);
            const double lateral = held ? (1.0 + poisson) * strain : strain;
            EXPECT_NEAR(value("dispx"), held ? 0.0 : strain * box.x(i), 1e-4 * strain * box.lx);
            EXPECT_NEAR(value("dispy"), lateral * box.y(j), 1e-4 * strain * box.lx);
            EXPECT_NEAR(value("dispz"), lateral * box.z(k), 1e-4 * strain * box.lx);
            EXPECT_NEAR(value("sig_xx"), held ? -stress : 0.0, 1e-5 * stress);
            for (const char* name : {"sig_yy", "sig_zz", "sig_xy"}) EXPECT_NEAR(value(name), 0.0, 1e-5 * stress) << name;
            EXPECT_NEAR(value("eps_xx"), held ? 0.0 : strain, 1e-4 * strain);
            EXPECT_NEAR(value("eps_yy"), lateral, 1e-4 * strain);
            EXPECT_NEAR(value("eps_zz"), lateral, 1e-4 * strain);
          }
    }
  }
}

// The cantilever: 10 long, 0.5 wide (y), 1 deep (z), held at x = 0, 15 tip nodes each loaded
// with -0.1 along z (ramped over two steps); then 3 modes of the loaded state.
constexpr const char* kCantilever = R"(<?xml version="1.0" encoding="utf-8"?>
<feamodel>
  <xmd_version>2.53</xmd_version>
  <system>
    <field_dimension>3</field_dimension>
    <sys_analysis_type>static</sys_analysis_type>
    <sys_analysis_field i="0">continuum_field</sys_analysis_field>
    <sys_analysis_eigen>
      <secondAnalysisType>1</secondAnalysisType>
      <noModes>3</noModes>
    </sys_analysis_eigen>
    <sys_timestep>
      <start_time>0</start_time><finish_time>1</finish_time><start_time_increment>0.5</start_time_increment>
    </sys_timestep>
    <sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2></sys_timestep_solver>
    <sys_timestep_solver_tolerance>
      <errornorm>0.0001</errornorm><maxiter>5</maxiter><bool_automaticstep>0</bool_automaticstep>
    </sys_timestep_solver_tolerance>
  </system>
  <material i="0">
    <name>steel</name>
    <material_type i="0">continuum_field</material_type>
    <geometry i="0">4</geometry><geometry i="1">1</geometry>
    <prop_young_modulus><value>200000</value></prop_young_modulus>
    <prop_poisson_ratio><value>0.3</value></prop_poisson_ratio>
    <prop_mass_density><value>7.8e-09</value></prop_mass_density>
  </material>
  <boundary_condition i="0">
    <type>bc_nodefixed</type>
    <geometry i="0">6</geometry><geometry i="1">1</geometry>
    <type_variables i="0">dispx</type_variables><type_variables i="1">dispy</type_variables><type_variables i="2">dispz</type_variables>
    <type_values i="0">0</type_values><type_values i="1">0</type_values><type_values i="2">0</type_values>
    <time><type>1</type><time_values i="0">0</time_values><time_values i="1">1</time_values><time_values i="2">1</time_values><time_values i="3">1</time_values></time>
  </boundary_condition>
  <boundary_condition i="1">
    <type>bc_nodeapplied</type>
    <geometry i="0">6</geometry><geometry i="1">4</geometry>
    <type_variables i="0">dispz</type_variables><type_values i="0">-0.1</type_values>
    <time><type>1</type><time_values i="0">0</time_values><time_values i="1">0</time_values><time_values i="2">1</time_values><time_values i="3">1</time_values></time>
  </boundary_condition>
</feamodel>
)";

TEST(DocumentedJobs, StaticStageThenChainedModalStageOfACantilever) {
  const double young = 200000.0, poisson = 0.3, density = 7.8e-9;
  const Box box{40, 2, 4, 10.0, 0.5, 1.0};
  const double area = box.ly * box.lz, force = 15 * 0.1;
  const double weak = box.lz * std::pow(box.ly, 3) / 12.0, strong = box.ly * std::pow(box.lz, 3) / 12.0;
  TempDir dir;
  const std::optional<oub::File> file = run(dir, kCantilever, box);
  ASSERT_TRUE(file);

  // The static stage: both steps, the tip deflection in proportion to the ramped load.
  ASSERT_EQ(file->steps.size(), 2u);
  const std::size_t dispz = columns(*file).at("dispz");
  const double shear = young / (2.0 * (1.0 + poisson));
  const double tip = force * std::pow(box.lx, 3) / (3.0 * young * strong) + force * box.lx / (5.0 / 6.0 * shear * area);
  for (std::size_t step = 0; step < 2; ++step) {
    const double expected = -0.5 * (step + 1) * tip;
    for (int32_t k = 0; k <= box.nz; ++k)
      for (int32_t j = 0; j <= box.ny; ++j) {
        const int32_t n = box.node(box.nx, j, k);
        EXPECT_NEAR(file->steps[step].rows.at(static_cast<std::size_t>(n)).at(dispz), expected, 0.02 * tip)
            << "step " << step << ", tip node " << n;
      }
  }

  // The chained modal stage.
  const eib::File modes = eib::readEibFile(dir.file("job.eib"));
  ASSERT_TRUE(modes.sound()) << modes.report();
  ASSERT_EQ(modes.solutions.size(), 1u);
  ASSERT_GE(modes.solutions[0].size(), 2u);
  const auto bending = [&](double I) {
    return 1.8751 * 1.8751 / (2.0 * kPi) * std::sqrt(young * I / (density * area * std::pow(box.lx, 4)));
  };
  EXPECT_NEAR(modes.solutions[0][0].eigenvalue, bending(weak), 0.02 * bending(weak));
  EXPECT_NEAR(modes.solutions[0][1].eigenvalue, bending(strong), 0.02 * bending(strong));
}

}  // namespace
}  // namespace vorbix::test
