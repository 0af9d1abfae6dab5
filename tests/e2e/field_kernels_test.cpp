// The flow, electric and magnetic fields and the least-squares face conditions through the
// program itself, headless with one worker thread, read back with the independent reader and
// compared with closed forms: plane Poiseuille flow, a conducting bar, the field around a round
// conductor, and the far-field, magnet, inflow and outflow conditions on single elements.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "field_run.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr double kPi = 3.141592653589793;

std::string writeJob(const TempDir& dir, const examples::Job& job) {
  writeFile(dir.file(job.name + ".xmd"), job.xmd);
  writeFile(dir.file(job.name + ".fe"), job.fe);
  writeFile(dir.file(job.name + ".geo"), job.geo);
  return dir.file(job.name + ".xmd");
}

// Runs the model to its end; fails the test (nullopt) unless the run ends cleanly with a step.
std::optional<Results> run(const TempDir& dir, const std::string& model) { return runFieldModel(dir, model, false); }

std::string systemText(int dimension, const std::string& field, const std::string& extra = "") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system><field_dimension>" +
         std::to_string(dimension) + "</field_dimension><sys_analysis_type>static</sys_analysis_type>" +
         "<sys_analysis_field i=\"0\">" + field + "</sys_analysis_field>" + extra +
         "<sys_timestep><start_time>0</start_time><finish_time>1</finish_time><start_time_increment>1"
         "</start_time_increment></sys_timestep><sys_timestep_solver><solver1>solver_direct</solver1>"
         "<solver2>solver_direct</solver2></sys_timestep_solver><sys_timestep_solver_tolerance><errornorm>0.0001"
         "</errornorm><maxiter>5</maxiter><bool_automaticstep>0</bool_automaticstep><minstepsize>0.1</minstepsize>"
         "<maxstepsize>1</maxstepsize></sys_timestep_solver_tolerance></system>\n";
}

// ---- Flow -----------------------------------------------------------------------------------

struct ChannelAnswer {
  double profileError = 0.0;   // largest nodal |u - u_exact|
  double pressureError = 0.0;  // largest nodal |p - p_exact|
  double centreError = 0.0;    // largest |u_h - u_exact| at the element centres
  double crossFlow = 0.0;      // largest |v|
};

// The channel of the data; the committed example when asked.
ChannelAnswer channelRun(const examples::ChannelFlowData& d, bool committedExample = false) {
  TempDir dir;
  const std::string model =
      committedExample ? copyExample("channel_flow", dir.path()) : writeJob(dir, examples::channelFlow(d));
  const std::optional<Results> results = run(dir, model);
  ChannelAnswer answer;
  if (!results) {
    answer.profileError = answer.pressureError = answer.centreError = INFINITY;
    return answer;
  }
  EXPECT_TRUE(results->has("velx") && results->has("vely") && results->has("pressure") && results->has("vort1"));
  const int32_t nx = d.alongElements, ny = d.acrossElements;
  const auto node = [nx](int32_t i, int32_t j) { return 1 + i + (nx + 1) * j; };
  for (int32_t j = 0; j <= ny; ++j) {
    const double y = d.height * j / ny;
    for (int32_t i = 0; i <= nx; ++i) {
      const double x = d.length * i / nx;
      answer.profileError = std::max(answer.profileError, std::fabs(results->last("velx", node(i, j)) - d.velocity(y)));
      answer.pressureError = std::max(answer.pressureError, std::fabs(results->last("pressure", node(i, j)) - d.pressure(x)));
      answer.crossFlow = std::max(answer.crossFlow, std::fabs(results->last("vely", node(i, j))));
    }
  }
  for (int32_t j = 0; j < ny; ++j) {
    for (int32_t i = 0; i < nx; ++i) {
      const double mean = 0.25 * (results->last("velx", node(i, j)) + results->last("velx", node(i + 1, j)) +
                                  results->last("velx", node(i, j + 1)) + results->last("velx", node(i + 1, j + 1)));
      answer.centreError = std::max(answer.centreError, std::fabs(mean - d.velocity(d.height * (j + 0.5) / ny)));
    }
  }
  return answer;
}

// The example channel: the parabolic profile all along and the linear pressure (the inlet
// pressure is computed), within 1% of the centre velocity and of the pressure drop.
TEST(FlowField, PoiseuilleChannelProfileAndPressureDrop) {
  const examples::ChannelFlowData d;
  const double centre = d.velocity(d.height / 2.0);
  const ChannelAnswer a = channelRun(d, true);
  EXPECT_LT(a.profileError, 0.01 * centre);
  EXPECT_LT(a.pressureError, 0.01 * d.inletPressure);
  EXPECT_LT(a.crossFlow, 0.01 * centre);
}

TEST(FlowField, PoiseuilleVorticityIsHalfTheShearRate) {
  TempDir dir;
  const examples::ChannelFlowData d;
  const std::optional<Results> results = run(dir, writeJob(dir, examples::channelFlow(d)));
  ASSERT_TRUE(results);
  const int32_t nx = d.alongElements;
  for (int32_t j = 0; j <= d.acrossElements; ++j) {
    const double y = d.height * j / d.acrossElements;
    // omega = (dv/dx - du/dy)/2 = -G (h - 2y) / (4 mu).
    const double expected = -d.gradient() * (d.height - 2.0 * y) / (4.0 * d.viscosity);
    EXPECT_NEAR(results->last("vort1", 1 + nx / 2 + (nx + 1) * j), expected, 0.01 * d.gradient() * d.height) << "y " << y;
  }
}

// Halving the elements: the velocity between the nodes (at the element centres) converges at the
// second order of the bilinear interpolation.
TEST(FlowField, PoiseuilleConvergesWithRefinement) {
  examples::ChannelFlowData coarse;
  coarse.alongElements = 4;
  coarse.acrossElements = 2;
  examples::ChannelFlowData fine = coarse;
  fine.alongElements = 8;
  fine.acrossElements = 4;
  examples::ChannelFlowData finer = coarse;
  finer.alongElements = 16;
  finer.acrossElements = 8;
  const double e1 = channelRun(coarse).centreError;
  const double e2 = channelRun(fine).centreError;
  const double e3 = channelRun(finer).centreError;
  EXPECT_GT(e1, 0.0);
  EXPECT_GT(e1 / e2, 3.5);
  EXPECT_GT(e2 / e3, 3.5);
  EXPECT_LT(e3, 0.02 * coarse.velocity(coarse.height / 2.0));
}


// The same channel as a slab of hexa8 (one element through the thickness, no flow across it):
// the 3-D operator gives the parabolic profile and a pressure drop converging to G L.
struct SlabAnswer {
  double profileError = INFINITY;
  double pressureError = INFINITY;
};

SlabAnswer slabRun(int32_t nx, int32_t ny) {
  const examples::ChannelFlowData d;
  const int32_t nz = 1;
  const double thickness = 0.5;
  const auto node = [&](int32_t i, int32_t j, int32_t k) { return 1 + i + (nx + 1) * (j + (ny + 1) * k); };
  std::string fe = "/* slab */\n";
  for (int32_t k = 0; k <= nz; ++k)
    for (int32_t j = 0; j <= ny; ++j)
      for (int32_t i = 0; i <= nx; ++i) {
        fe += "node " + std::to_string(node(i, j, k)) + " " + exactNumber(d.length * i / nx) + " " +
              exactNumber(d.height * j / ny) + " " + exactNumber(thickness * k / nz) + "\n";
      }
  int32_t e = 0;
  for (int32_t j = 0; j < ny; ++j)
    for (int32_t i = 0; i < nx; ++i) {
      fe += "hexa8 " + std::to_string(++e) + " 0";
      for (int32_t c = 0; c < 8; ++c) fe += " " + std::to_string(node(i + (c & 1), j + ((c >> 1) & 1), (c >> 2) & 1));
      fe += "\n";
    }
  std::string walls, inlet, outlet, all;
  for (int32_t k = 0; k <= nz; ++k)
    for (int32_t j = 0; j <= ny; ++j)
      for (int32_t i = 0; i <= nx; ++i) {
        const std::string id = " " + std::to_string(node(i, j, k));
        all += id;
        if (j == 0 || j == ny) walls += id;
        if (i == 0) inlet += id;
        if (i == nx) outlet += id;
      }
  TempDir dir;
  writeFile(dir.file("slab.fe"), fe);
  writeFile(dir.file("slab.geo"), "/* groups */\nbodyelement 1 = Fluid\nbodyelement 1" + std::string() +
                                      [&] {
                                        std::string list;
                                        for (int32_t k = 1; k <= e; ++k) list += " " + std::to_string(k);
                                        return list;
                                      }() +
                                      "\nfacenode 1 = Walls\nfacenode 1" + walls + "\nfacenode 2 = Inlet\nfacenode 2" +
                                      inlet + "\nfacenode 3 = Outlet\nfacenode 3" + outlet + "\nfacenode 4 = All\nfacenode 4" +
                                      all + "\n");
  std::string xmd = systemText(3, "flow_field") +
                    "<material><name>fluid</name><material_type i=\"0\">flow_field</material_type><geometry i=\"0\">4"
                    "</geometry><geometry i=\"1\">1</geometry><prop_viscosity><value>" + exactNumber(d.viscosity) +
                    "</value></prop_viscosity><prop_mass_density><value>" + exactNumber(d.density) +
                    "</value></prop_mass_density></material>\n" +
                    fixedValue(6, 4, "velz", 0.0) + fixedValue(6, 1, "velx", 0.0) + fixedValue(6, 1, "vely", 0.0) +
                    fixedValue(6, 2, "vely", 0.0) + fixedValue(6, 3, "vely", 0.0) + fixedValue(6, 3, "pressure", 0.0);
  // The in-plane vorticity components are zero in this flow. Left free, with one element through
  // the thickness they carry a mode (linear through the thickness, so zero at the element centres,
  // which the vorticity rows weigh almost alone) whose curl balances any pressure gradient: the
  // system is then singular to round-off and the pressure drop is set by the order of the sums.
  xmd += fixedValue(6, 4, "vort1", 0.0) + fixedValue(6, 4, "vort2", 0.0);
  for (int32_t k = 0; k <= nz; ++k)
    for (int32_t j = 1; j < ny; ++j) xmd += fixedValue(3, node(0, j, k), "velx", d.velocity(d.height * j / ny));
  writeFile(dir.file("slab.xmd"), xmd + "</feamodel>\n");
  const std::optional<Results> results = run(dir, dir.file("slab.xmd"));
  SlabAnswer answer;
  if (!results) return answer;
  answer.profileError = answer.pressureError = 0.0;
  for (int32_t k = 0; k <= nz; ++k)
    for (int32_t j = 0; j <= ny; ++j)
      for (int32_t i = 0; i <= nx; ++i) {
        const double x = d.length * i / nx, y = d.height * j / ny;
        answer.profileError =
            std::max(answer.profileError, std::fabs(results->last("velx", node(i, j, k)) - d.velocity(y)));
        answer.pressureError =
            std::max(answer.pressureError, std::fabs(results->last("pressure", node(i, j, k)) - d.pressure(x)));
      }
  return answer;
}

TEST(FlowField, PoiseuilleSlabOfHexa8ConvergesWithRefinement) {
  const examples::ChannelFlowData d;
  const SlabAnswer coarse = slabRun(4, 4);
  const SlabAnswer fine = slabRun(8, 8);
  EXPECT_LT(fine.profileError, 0.01 * d.velocity(d.height / 2.0));
  EXPECT_LT(fine.pressureError, 0.05 * d.inletPressure);
  EXPECT_LT(fine.pressureError, 0.7 * coarse.pressureError);
}

// ---- Electric -------------------------------------------------------------------------------

// The example bar: linear potential, E = V/L and J = sigma V/L at every node, and the current
// through either end (the nodal sums of the voltage rows) I = V/R.
TEST(ElectricField, ConductingBarFollowsOhmsLaw) {
  TempDir dir;
  const examples::ConductorBarData d;
  const std::string model = copyExample("conductor_bar", dir.path());
  const std::optional<Results> results = run(dir, model);
  ASSERT_TRUE(results);
  ASSERT_TRUE(results->has("voltage") && results->has("eintensity_x") && results->has("currdensity_x") &&
              results->has("sum_e"));
  const std::map<int32_t, Point> nodes = meshNodes(exampleFile("conductor_bar", ".fe"));
  double live = 0.0, earthed = 0.0;
  for (const auto& [id, x] : nodes) {
    SCOPED_TRACE(id);
    EXPECT_NEAR(results->last("voltage", id), d.voltage * (1.0 - x[0] / d.length), 1e-6 * d.voltage);
    EXPECT_NEAR(results->last("eintensity_x", id), d.voltage / d.length, 1e-6 * d.voltage / d.length);
    EXPECT_NEAR(results->last("eintensity_y", id), 0.0, 1e-6 * d.voltage / d.length);
    EXPECT_NEAR(results->last("currdensity_x", id), d.currentDensity(), 1e-6 * d.currentDensity());
    if (x[0] == 0.0) live += results->last("sum_e", id);
    if (x[0] == d.length) earthed += results->last("sum_e", id);
  }
  EXPECT_NEAR(std::fabs(live), d.current(), 1e-6 * d.current());
  EXPECT_NEAR(live + earthed, 0.0, 1e-6 * d.current());
}

// A longer, thinner bar of another conductivity: the current scales as V/R.
TEST(ElectricField, CurrentScalesWithTheResistance) {
  TempDir dir;
  examples::ConductorBarData d;
  d.elements = 5;
  d.length = 10.0;
  d.width = 0.2;
  d.conductivity = 50.0;
  d.voltage = 3.0;
  const std::optional<Results> results = run(dir, writeJob(dir, examples::conductorBar(d)));
  ASSERT_TRUE(results);
  double live = 0.0;
  for (int32_t node = 1; node <= 4 * (d.elements + 1); ++node) {
    if ((node - 1) % (d.elements + 1) == 0) live += results->last("sum_e", node);
  }
  EXPECT_NEAR(std::fabs(live), d.voltage * d.conductivity * d.width * d.width / d.length, 1e-6 * d.current());
}

std::string replacedOnce(std::string text, const std::string& part, const std::string& by) {
  const std::size_t at = text.find(part);
  EXPECT_NE(at, std::string::npos) << part;
  if (at != std::string::npos) text.replace(at, part.size(), by);
  return text;
}

// The conducting bar made piezoelectric: the continuum field beside the electric one, E 1000 and the
// given Poisson's ratio, and one coupling coefficient of the given form (piezo_stress 1 stress,
// 0 strain coefficients).
examples::Job piezoelectricBar(const examples::ConductorBarData& d, int stressForm, double coefficient,
                               const char* poisson) {
  examples::Job job = examples::conductorBar(d);
  job.xmd = replacedOnce(job.xmd, "<sys_analysis_field i=\"0\">electric_field</sys_analysis_field>",
                         "<sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>"
                         "<sys_analysis_field i=\"1\">electric_field</sys_analysis_field>");
  job.xmd = replacedOnce(job.xmd, "<material_type i=\"0\">electric_field</material_type>",
                         "<material_type i=\"0\">continuum_field</material_type>"
                         "<material_type i=\"1\">electric_field</material_type>"
                         "<prop_young_modulus><value>1000</value></prop_young_modulus>"
                         "<prop_poisson_ratio><value>" + std::string(poisson) +
                             "</value></prop_poisson_ratio><prop_electric_piezo><piezo_stress>" +
                             std::to_string(stressForm) + "</piezo_stress><s11g1>" + exactNumber(coefficient) +
                             "</s11g1></prop_electric_piezo>");
  return job;
}

// A support of one displacement component, held at 0 throughout, on a geometry item list.
std::string heldAtZero(const std::string& geometry, const char* variable) {
  return "<boundary_condition><type>bc_nodefixed</type>" + geometry + "<type_variables i=\"0\">" + variable +
         "</type_variables><type_values i=\"0\">0</type_values><time><type>1</type><time_values i=\"0\">0"
         "</time_values><time_values i=\"1\">0</time_values><time_values i=\"2\">1</time_values>"
         "<time_values i=\"3\">1</time_values></time></boundary_condition>\n";
}

// The bar free to stretch: its end x = 0 (node group 1) held along x, and the rigid motions across
// held at the corners (0,0,0), (0,w,0) and (0,0,w).
std::string slidingSupports(const examples::ConductorBarData& d) {
  const int32_t a = 1, b = 1 + (d.elements + 1), top = 1 + 2 * (d.elements + 1);
  const auto nodeItem = [](int32_t node) {
    return "<geometry i=\"0\">3</geometry><geometry i=\"1\">" + std::to_string(node) + "</geometry>";
  };
  return heldAtZero("<geometry i=\"0\">6</geometry><geometry i=\"1\">1</geometry>", "dispx") +
         heldAtZero(nodeItem(a), "dispy") + heldAtZero(nodeItem(top), "dispy") + heldAtZero(nodeItem(a), "dispz") +
         heldAtZero(nodeItem(b), "dispz");
}

// The conducting bar made piezoelectric and free to stretch (a sliding support at the live
// end): the coupling adds the stress e dphi/dx to the elastic one, so that with no load the
// bar strains eps = -e (dphi/dx) / E (nu = 0). With strain coefficients d (piezo_stress 0) the
// stress is E d dphi/dx and eps = -d dphi/dx.
TEST(ElectricField, FreePiezoelectricBarStrainsWithTheField) {
  const examples::ConductorBarData d;
  const double young = 1000.0;
  const double gradient = -d.voltage / d.length;
  struct Case {
    const char* what;
    int stressForm;
    double coefficient;
    double strain;
  };
  const Case cases[] = {{"stress coefficients", 1, 20.0, -20.0 * gradient / young},
                        {"strain coefficients", 0, 0.01, -0.01 * gradient}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    examples::Job job = piezoelectricBar(d, c.stressForm, c.coefficient, "0");
    job.xmd = replacedOnce(job.xmd, "</feamodel>", slidingSupports(d) + "</feamodel>");
    const std::optional<Results> results = run(dir, writeJob(dir, job));
    ASSERT_TRUE(results);
    for (int32_t node = 1; node <= 4 * (d.elements + 1); ++node) {
      const double x = d.length * ((node - 1) % (d.elements + 1)) / d.elements;
      EXPECT_NEAR(results->last("dispx", node), c.strain * x, 1e-5 * std::fabs(c.strain) * d.length) << node;
      EXPECT_NEAR(results->last("voltage", node), d.voltage * (1.0 - x / d.length), 1e-6 * d.voltage) << node;
    }
  }
}

// The piezoelectric bar of the test above with nu 0.3, the nodal stress read back: the stress a
// piezoelectric body writes is its total stress, the elastic part with the coupling's. Free to
// stretch it carries none (its elastic stress is the coupling's, reversed); held at every node
// it carries the blocked stress of the field E = -dphi/dx: -e E along x for stress
// coefficients e, and C d (-E) for strain coefficients d, (lambda + 2 mu) d (-E) along x and
// lambda d (-E) across.
TEST(ElectricField, PiezoelectricBarWritesItsTotalStress) {
  const examples::ConductorBarData d;
  const double young = 1000.0, nu = 0.3;
  const double lambda = young * nu / ((1.0 + nu) * (1.0 - 2.0 * nu)), mu = young / (2.0 * (1.0 + nu));
  const double field = d.voltage / d.length;  // E = -dphi/dx
  const double e = 20.0, strain = 0.01;
  struct Case {
    const char* what;
    int stressForm;
    double coefficient;
    bool clamped;
    double sxx, syy;  // expected sig_xx and sig_yy = sig_zz
  };
  const Case cases[] = {
      {"free, stress coefficients", 1, e, false, 0.0, 0.0},
      {"free, strain coefficients", 0, strain, false, 0.0, 0.0},
      {"clamped, stress coefficients", 1, e, true, -e * field, 0.0},
      {"clamped, strain coefficients", 0, strain, true, -(lambda + 2.0 * mu) * strain * field,
       -lambda * strain * field},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    examples::Job job = piezoelectricBar(d, c.stressForm, c.coefficient, "0.3");
    std::string supports;
    if (c.clamped) {
      std::string every;
      for (int32_t node = 1; node <= 4 * (d.elements + 1); ++node) {
        every += "<geometry i=\"" + std::to_string(2 * (node - 1)) + "\">3</geometry><geometry i=\"" +
                 std::to_string(2 * node - 1) + "\">" + std::to_string(node) + "</geometry>";
      }
      supports = heldAtZero(every, "dispx") + heldAtZero(every, "dispy") + heldAtZero(every, "dispz");
    } else {
      supports = slidingSupports(d);
    }
    job.xmd = replacedOnce(job.xmd, "</feamodel>", supports + "</feamodel>");
    const std::optional<Results> results = run(dir, writeJob(dir, job));
    ASSERT_TRUE(results);
    ASSERT_TRUE(results->has("sig_xx") && results->has("sig_yy") && results->has("sig_zz") && results->has("sig_xy"));
    const double scale = e * field;
    for (int32_t node = 1; node <= 4 * (d.elements + 1); ++node) {
      EXPECT_NEAR(results->last("sig_xx", node), c.sxx, 1e-5 * scale) << node;
      EXPECT_NEAR(results->last("sig_yy", node), c.syy, 1e-5 * scale) << node;
      EXPECT_NEAR(results->last("sig_zz", node), c.syy, 1e-5 * scale) << node;
      EXPECT_NEAR(results->last("sig_xy", node), 0.0, 1e-5 * scale) << node;
    }
  }
}

// The conducting bar also conducting heat, both ends held at T = 0: the Joule heat
// q = eta sigma (V/L)^2 makes the temperature the parabola q x (L - x) / (2 k).
TEST(ElectricField, JouleHeatGivesTheParabolicTemperature) {
  const examples::ConductorBarData d;
  const double conductivity = 3.0, share = 1.0;
  TempDir dir;
  examples::Job job = examples::conductorBar(d);
  job.xmd = replacedOnce(job.xmd, "<sys_analysis_field i=\"0\">electric_field</sys_analysis_field>",
                         "<sys_analysis_field i=\"0\">thermal_field</sys_analysis_field>"
                         "<sys_analysis_field i=\"1\">electric_field</sys_analysis_field>");
  job.xmd = replacedOnce(job.xmd, "<material_type i=\"0\">electric_field</material_type>",
                         "<material_type i=\"0\">thermal_field</material_type><material_type i=\"1\">electric_field"
                         "</material_type><prop_thermal_conductivity><value>" + exactNumber(conductivity) +
                             "</value></prop_thermal_conductivity><prop_electric_jouletothermal><value>" +
                             exactNumber(share) + "</value></prop_electric_jouletothermal>");
  job.xmd = replacedOnce(job.xmd, "</feamodel>", fixedValue(6, 1, "temp", 0.0) + fixedValue(6, 2, "temp", 0.0) + "</feamodel>");
  const std::optional<Results> results = run(dir, writeJob(dir, job));
  ASSERT_TRUE(results);
  const double field = d.voltage / d.length;
  const double heat = share * d.conductivity * field * field;
  for (int32_t node = 1; node <= 4 * (d.elements + 1); ++node) {
    const double x = d.length * ((node - 1) % (d.elements + 1)) / d.elements;
    EXPECT_NEAR(results->last("temp", node), heat * x * (d.length - x) / (2.0 * conductivity), 1e-5 * heat) << node;
  }
}

// ---- Magnetic -------------------------------------------------------------------------------

// A square [-1, 1]^2 of n x n quad4 around a conductor: the elements whose centres lie within
// radius a carry the current density J along z (the conductor, material 1); the others none
// (material 0). The outer edge holds the field of a line current I = J x (the conductor's
// area), the out-of-plane electric intensity is 0. Returns I.
struct RoundConductor {
  int32_t n = 32;
  double radius = 0.25;
  double density = 1.0;
  double h() const { return 2.0 / n; }
  int32_t node(int32_t i, int32_t j) const { return 1 + i + (n + 1) * j; }
  Point at(int32_t i, int32_t j) const { return {-1.0 + i * h(), -1.0 + j * h(), 0.0}; }

  double write(const TempDir& dir, const std::string& name) const {
    std::string fe = "/* round conductor */\n";
    for (int32_t j = 0; j <= n; ++j)
      for (int32_t i = 0; i <= n; ++i) {
        const Point x = at(i, j);
        fe += "node " + std::to_string(node(i, j)) + " " + exactNumber(x[0]) + " " + exactNumber(x[1]) + " 0\n";
      }
    std::vector<int32_t> conductor, air;
    for (int32_t j = 0; j < n; ++j)
      for (int32_t i = 0; i < n; ++i) {
        const int32_t e = 1 + i + n * j;
        fe += "quad4 " + std::to_string(e) + " 0 " + std::to_string(node(i, j)) + " " + std::to_string(node(i + 1, j)) +
              " " + std::to_string(node(i, j + 1)) + " " + std::to_string(node(i + 1, j + 1)) + "\n";
        const double xc = -1.0 + (i + 0.5) * h(), yc = -1.0 + (j + 0.5) * h();
        (xc * xc + yc * yc < radius * radius ? conductor : air).push_back(e);
      }
    const double current = density * static_cast<double>(conductor.size()) * h() * h();
    const auto list = [](const std::vector<int32_t>& v) {
      std::string text;
      for (int32_t k : v) text += " " + std::to_string(k);
      return text;
    };
    std::string geo = "/* groups */\nbodyelement 1 = Air\nbodyelement 1" + list(air) + "\nbodyelement 2 = Conductor\nbodyelement 2" +
                      list(conductor) + "\nfacenode 1 = All\nfacenode 1";
    for (int32_t k = 1; k <= (n + 1) * (n + 1); ++k) geo += " " + std::to_string(k);
    std::string xmd = systemText(2, "magnetic_field") +
                      "<material><name>air</name><material_type i=\"0\">magnetic_field</material_type>"
                      "<geometry i=\"0\">4</geometry><geometry i=\"1\">1</geometry></material>\n"
                      "<material><name>wire</name><material_type i=\"0\">magnetic_field</material_type>"
                      "<geometry i=\"0\">4</geometry><geometry i=\"1\">2</geometry><prop_magnetic_japplied><jx>0</jx>"
                      "<jy>0</jy><jz>" + exactNumber(density) + "</jz></prop_magnetic_japplied></material>\n" +
                      fixedValue(6, 1, "eintensity_z", 0.0);
    for (int32_t j = 0; j <= n; ++j)
      for (int32_t i = 0; i <= n; ++i) {
        if (i != 0 && i != n && j != 0 && j != n) continue;
        const Point x = at(i, j);
        const double r2 = x[0] * x[0] + x[1] * x[1];
        xmd += fixedValue(3, node(i, j), "mintensity_x", -current * x[1] / (2.0 * kPi * r2)) +
               fixedValue(3, node(i, j), "mintensity_y", current * x[0] / (2.0 * kPi * r2));
      }
    writeFile(dir.file(name + ".xmd"), xmd + "</feamodel>\n");
    writeFile(dir.file(name + ".fe"), fe);
    writeFile(dir.file(name + ".geo"), geo + "\n");
    return current;
  }
};

// Away from the conductor (r >= 2a) the field circles it as H = I/(2 pi r), with no radial part.
TEST(MagneticField, FieldAroundARoundConductor) {
  TempDir dir;
  const RoundConductor model;
  const double current = model.write(dir, "wire");
  const std::optional<Results> results = run(dir, dir.file("wire.xmd"));
  ASSERT_TRUE(results);
  ASSERT_TRUE(results->has("mintensity_x") && results->has("mintensity_y"));
  int32_t checked = 0;
  for (int32_t j = 1; j < model.n; ++j)
    for (int32_t i = 1; i < model.n; ++i) {
      const Point x = model.at(i, j);
      const double r = std::hypot(x[0], x[1]);
      if (r < 2.0 * model.radius) continue;
      const double hx = results->last("mintensity_x", model.node(i, j));
      const double hy = results->last("mintensity_y", model.node(i, j));
      const double expected = current / (2.0 * kPi * r);
      EXPECT_NEAR((-hx * x[1] + hy * x[0]) / r, expected, 0.01 * expected) << "r " << r;
      EXPECT_NEAR((hx * x[0] + hy * x[1]) / r, 0.0, 0.01 * expected) << "r " << r;
      ++checked;
    }
  EXPECT_GT(checked, 500);
}

// A strip [0, 6] x [0, 2] of nx x ny cells with a permanent magnet across it in 2 <= x <= 4,
// magnetised along y (coercive field (0, hy)), both materials of relative permeability 1; H held
// at 0 along x = 0 and x = 6 (H_y, and H_x, which div H = curl H = 0 would leave free by a
// constant), E_z at 0 everywhere. The magnet's sides carry the sheet currents -+hy of its
// magnetisation, which make the field hy inside the magnet and 0 outside (H_x = 0 throughout).
// A cell is one quad4 or quad9, or triangles: two with the diagonals all one way, or four
// crossed about the cell's centre. Nodes are numbered on a grid of `resolution` points a cell
// (only those the elements use are written: the numbers have gaps). With a thickness the
// materials carry it; with a turn the whole model, magnetisation and all, is turned by that
// angle about the origin.
struct MagnetStrip {
  std::string type = "quad4";
  bool crossed = false;
  int32_t nx = 6, ny = 2;
  double hy = 1.5;
  double thickness = 0.0;  // none given
  double turn = 0.0;
  bool quadratic() const { return type == "quad9" || type == "tri6"; }
  int32_t order() const { return quadratic() ? 2 : 1; }
  int32_t resolution() const { return order() * (crossed ? 2 : 1); }
  int32_t across() const { return resolution() * nx + 1; }
  int32_t node(int32_t i, int32_t j) const { return 1 + i + across() * j; }  // grid i, j
  double x(int32_t i) const { return 6.0 * i / (resolution() * nx); }
  double y(int32_t j) const { return 2.0 * j / (resolution() * ny); }
  // The grid node at position a, b of the elements' own order along x and y.
  int32_t at(int32_t a, int32_t b) const { return node(a * resolution() / order(), b * resolution() / order()); }

  struct Element {
    bool inMagnet;
    std::vector<int32_t> nodes;
  };
  std::vector<Element> elements() const {
    std::vector<Element> all;
    const int32_t r = resolution();
    for (int32_t j = 0; j < ny; ++j)
      for (int32_t i = 0; i < nx; ++i) {
        const double centre = 6.0 * (i + 0.5) / nx;
        const bool inMagnet = centre > 2.0 && centre < 4.0;
        // Grid points of the cell by cell coordinates 0..r.
        const auto p = [&](int32_t a, int32_t b) { return std::pair<int32_t, int32_t>{r * i + a, r * j + b}; };
        const auto id = [&](std::pair<int32_t, int32_t> q) { return node(q.first, q.second); };
        const auto triangle = [&](std::pair<int32_t, int32_t> a, std::pair<int32_t, int32_t> b,
                                  std::pair<int32_t, int32_t> c) {
          std::vector<int32_t> nodes{id(a), id(b), id(c)};
          if (type == "tri6") {  // corners a, b, c; then ab, ca, bc; in the row order a, ab, b, ca, bc, c
            const auto mid = [](std::pair<int32_t, int32_t> u, std::pair<int32_t, int32_t> v) {
              return std::pair<int32_t, int32_t>{(u.first + v.first) / 2, (u.second + v.second) / 2};
            };
            nodes = {id(a), id(mid(a, b)), id(b), id(mid(c, a)), id(mid(b, c)), id(c)};
          }
          all.push_back({inMagnet, nodes});
        };
        if (type == "quad4" || type == "quad9") {
          std::vector<int32_t> nodes;
          for (int32_t b = 0; b <= order(); ++b)
            for (int32_t a = 0; a <= order(); ++a) nodes.push_back(id(p(a, b)));
          all.push_back({inMagnet, nodes});
        } else if (crossed) {
          const auto c = p(r / 2, r / 2);
          triangle(p(0, 0), p(r, 0), c);
          triangle(p(r, 0), p(r, r), c);
          triangle(p(r, r), p(0, r), c);
          triangle(p(0, r), p(0, 0), c);
        } else {
          triangle(p(0, 0), p(r, 0), p(r, r));
          triangle(p(0, 0), p(r, r), p(0, r));
        }
      }
    return all;
  }
  // The nodes the elements use, with their grid positions.
  std::map<int32_t, std::pair<int32_t, int32_t>> usedNodes() const {
    std::map<int32_t, std::pair<int32_t, int32_t>> used;
    for (const Element& e : elements())
      for (const int32_t k : e.nodes) used[k] = {(k - 1) % across(), (k - 1) / across()};
    return used;
  }

  void write(const TempDir& dir, const std::string& name) const {
    const double c = std::cos(turn), s = std::sin(turn);
    std::string fe = "/* magnet strip */\n";
    std::string ends, all;
    for (const auto& [k, ij] : usedNodes()) {
      const double px = x(ij.first), py = y(ij.second);
      fe += "node " + std::to_string(k) + " " + exactNumber(c * px - s * py) + " " + exactNumber(s * px + c * py) +
            " 0\n";
      all += " " + std::to_string(k);
      if (ij.first == 0 || ij.first == across() - 1) ends += " " + std::to_string(k);
    }
    std::string air, magnet;
    int32_t e = 0;
    for (const Element& element : elements()) {
      fe += type + " " + std::to_string(++e) + " 0";
      for (const int32_t k : element.nodes) fe += " " + std::to_string(k);
      fe += "\n";
      (element.inMagnet ? magnet : air) += " " + std::to_string(e);
    }
    writeFile(dir.file(name + ".fe"), fe);
    writeFile(dir.file(name + ".geo"), "/* groups */\nbodyelement 1 = Air\nbodyelement 1" + air +
                                           "\nbodyelement 2 = Magnet\nbodyelement 2" + magnet +
                                           "\nfacenode 1 = All\nfacenode 1" + all + "\nfacenode 2 = Ends\nfacenode 2" +
                                           ends + "\n");
    const std::string properties = valueProperty("prop_magnetic_permeability", 1.0) +
                                   (thickness > 0.0 ? valueProperty("prop_thickness", thickness) : std::string());
    writeFile(dir.file(name + ".xmd"),
              systemText(2, "magnetic_field") +
                  "<material><name>air</name><material_type i=\"0\">magnetic_field</material_type>"
                  "<geometry i=\"0\">4</geometry><geometry i=\"1\">1</geometry>" + properties + "</material>\n"
                  "<material><name>magnet</name><material_type i=\"0\">magnetic_field</material_type>"
                  "<geometry i=\"0\">4</geometry><geometry i=\"1\">2</geometry>" + properties +
                  "<prop_magnetic_magnet><hx>" + exactNumber(-hy * s) + "</hx><hy>" + exactNumber(hy * c) +
                  "</hy><hz>0</hz></prop_magnetic_magnet></material>\n" +
                  fixedValue(6, 1, "eintensity_z", 0.0) + fixedValue(6, 2, "mintensity_y", 0.0) +
                  fixedValue(6, 2, "mintensity_x", 0.0) + "</feamodel>\n");
  }
};

// What the magnet strip gives, in units of hy, in the strip's own axes: the largest errors of
// H_y inside the magnet (at the nodes off its two side layers, which take the jump at the sides)
// and outside it (the magnet's sides included), and of H_x everywhere; the largest error of the
// jump of H_y across each side element of the magnet, which is the sheet current over the
// element's width (the curl of H integrated over the layer equals the sheet current on its side);
// and the integral of |H_y - H_y exact| along the strip's lower edge, over the elements' own
// interpolation. Infinite when the run fails.
struct MagnetErrors {
  double inside = INFINITY, outside = INFINITY, across = INFINITY, jump = INFINITY, smear = INFINITY;
};

MagnetErrors magnetStripErrors(const MagnetStrip& strip) {
  TempDir dir;
  strip.write(dir, "strip");
  const std::optional<Results> results = run(dir, dir.file("strip.xmd"));
  MagnetErrors errors;
  if (!results || !results->has("mintensity_y") || !results->has("mintensity_x")) return errors;
  errors = MagnetErrors{0.0, 0.0, 0.0, 0.0, 0.0};
  const double h = 6.0 / strip.nx;  // cell width
  const double c = std::cos(strip.turn), s = std::sin(strip.turn);
  const auto exact = [&](double x) { return x > 2.0 + 1e-9 && x < 4.0 - 1e-9 ? strip.hy : 0.0; };
  // The field in the strip's own axes.
  const auto along = [&](int32_t node) {
    return -s * results->last("mintensity_x", node) + c * results->last("mintensity_y", node);
  };
  const auto crosswise = [&](int32_t node) {
    return c * results->last("mintensity_x", node) + s * results->last("mintensity_y", node);
  };
  for (const auto& [node, ij] : strip.usedNodes()) {
    const double x = strip.x(ij.first);
    errors.across = std::max(errors.across, std::fabs(crosswise(node)) / strip.hy);
    if (x > 2.0 + 1e-9 && x < 4.0 - 1e-9) {
      if (x < 2.0 + h - 1e-9 || x > 4.0 - h + 1e-9) continue;
      errors.inside = std::max(errors.inside, std::fabs(along(node) - strip.hy) / strip.hy);
    } else {
      errors.outside = std::max(errors.outside, std::fabs(along(node)) / strip.hy);
    }
  }
  const int32_t o = strip.order();
  for (int32_t j = 0; j <= o * strip.ny; ++j) {
    const int32_t left = o * strip.nx / 3, right = 2 * left;
    errors.jump = std::max({errors.jump, std::fabs(along(strip.at(left + o, j)) - along(strip.at(left, j)) - strip.hy) / strip.hy,
                            std::fabs(along(strip.at(right - o, j)) - along(strip.at(right, j)) - strip.hy) / strip.hy});
  }
  // Along y = 0, element by element, the Lagrange interpolation of its order + 1 nodes.
  constexpr int32_t kSamples = 400;
  for (int32_t e = 0; e < strip.nx; ++e) {
    for (int32_t k = 0; k < kSamples; ++k) {
      const double t = (k + 0.5) / kSamples;  // along the element, 0 to 1
      double value = 0.0;
      for (int32_t a = 0; a <= o; ++a) {
        double basis = 1.0;
        for (int32_t b = 0; b <= o; ++b) {
          if (b != a) basis *= (t * o - b) / static_cast<double>(a - b);
        }
        value += basis * along(strip.at(o * e + a, 0));
      }
      errors.smear += std::fabs(value - exact(h * (e + t))) * h / kSamples / strip.hy;
    }
  }
  return errors;
}

// The magnet strip, coarse (6 x 2) and twice as fine, on quad4 and quad9, and on tri3 and tri6
// with the diagonals all one way and crossed; a planar model of thickness 0.1 and 3; and the
// whole model turned by 30 degrees. Inside the magnet H is hy along the magnetisation and outside
// 0, each within 2 % of hy, on every element type, pattern and mesh; each side layer takes the
// whole jump hy of its sheet current; and the fine mesh halves the integrated error of the
// coarse one, which lies in the side layers alone: the field of the magnet converges with the
// mesh whatever the element type, its rule and the thickness, and turns with the model.
TEST(MagneticField, MagnetStripCarriesItsCoerciveFieldOnEveryElementType) {
  struct Case {
    const char* type;
    bool crossed;
    double thickness;
    double turnDegrees;
  };
  const Case cases[] = {{"quad4", false, 0.0, 0.0},  {"quad9", false, 0.0, 0.0}, {"tri3", false, 0.0, 0.0},
                        {"tri3", true, 0.0, 0.0},    {"tri6", false, 0.0, 0.0},  {"tri6", true, 0.0, 0.0},
                        {"quad4", false, 0.1, 0.0},  {"quad4", false, 3.0, 0.0}, {"tri3", true, 3.0, 0.0},
                        {"quad9", false, 0.0, 30.0}, {"tri6", true, 0.0, 30.0},  {"tri3", false, 0.1, 30.0}};
  for (const Case& c : cases) {
    MagnetErrors coarse;
    for (const int32_t refinement : {1, 2}) {
      MagnetStrip strip;
      strip.type = c.type;
      strip.crossed = c.crossed;
      strip.thickness = c.thickness;
      strip.turn = c.turnDegrees * kPi / 180.0;
      strip.nx = 6 * refinement;
      strip.ny = 2 * refinement;
      SCOPED_TRACE(std::string(c.type) + (c.crossed ? " crossed " : " ") + std::to_string(strip.nx) + " x " +
                   std::to_string(strip.ny) + " thickness " + number(c.thickness) + " turned " +
                   number(c.turnDegrees));
      const MagnetErrors errors = magnetStripErrors(strip);
      EXPECT_LE(errors.inside, 0.02);
      EXPECT_LE(errors.outside, 0.02);
      EXPECT_LE(errors.across, 0.02);
      EXPECT_LE(errors.jump, 0.02);
      if (refinement == 1) {
        coarse = errors;
      } else {
        EXPECT_LE(errors.smear, 0.55 * coarse.smear);
      }
    }
  }
}

// ---- Least-squares face conditions ----------------------------------------------------------

// One quad4 of fluid on the unit square, the velocity held uniform (u = U0, v = 0) or left free,
// and a flow condition on one side (side 0 at x = 0, side 1 at x = 1): the pressure, free,
// follows from the condition alone.
std::string oneFlowElement(const TempDir& dir, const std::string& conditions, double density) {
  writeFile(dir.file("face.fe"), "/* one quad4 */\nnode 1 0 0 0\nnode 2 1 0 0\nnode 3 0 1 0\nnode 4 1 1 0\nquad4 1 0 1 2 3 4\n");
  writeFile(dir.file("face.geo"), "/* groups */\nbodyelement 1 = Fluid\nbodyelement 1 1\nfacenode 1 = All\nfacenode 1 1 2 3 4\n");
  writeFile(dir.file("face.xmd"),
            systemText(2, "flow_field") +
                "<material><name>fluid</name><material_type i=\"0\">flow_field</material_type><geometry i=\"0\">4"
                "</geometry><geometry i=\"1\">1</geometry><prop_viscosity><value>1</value></prop_viscosity>"
                "<prop_mass_density><value>" + exactNumber(density) + "</value></prop_mass_density></material>\n" +
                conditions + "</feamodel>\n");
  return dir.file("face.xmd");
}

// A condition on side `side` of element 1 (2-D side item), with its variables and values.
std::string sideCondition(const std::string& type, int32_t side, const std::vector<std::string>& variables,
                          const std::vector<double>& values) {
  std::string text = "<boundary_condition><type>" + type + "</type><geometry i=\"0\">2</geometry><geometry i=\"1\">1"
                     "</geometry><geometry i=\"2\">-1</geometry><geometry i=\"3\">-1</geometry><geometry i=\"4\">" +
                     std::to_string(side) + "</geometry>";
  for (std::size_t k = 0; k < variables.size(); ++k) {
    text += "<type_variables i=\"" + std::to_string(k) + "\">" + variables[k] + "</type_variables>";
  }
  for (std::size_t k = 0; k < values.size(); ++k) {
    text += "<type_values i=\"" + std::to_string(k) + "\">" + exactNumber(values[k]) + "</type_values>";
  }
  return text + timeAlways() + "</boundary_condition>\n";
}

// Uniform flow through the element: at an inlet the traction row leaves the static pressure
// p0 - rho U0^2 / 2 (the dynamic pressure of the entering flow), at an outlet p0.
TEST(FaceConditions, InflowAndOutflowSetThePressureOfAUniformFlow) {
  const double density = 2.0, speed = 0.5, pressure = 3.0;
  struct Case {
    const char* type;
    int32_t side;
    double expected;
  };
  const Case cases[] = {{"bc_inflow", 0, pressure - density * speed * speed / 2.0}, {"bc_outflow", 1, pressure}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    TempDir dir;
    const std::string model =
        oneFlowElement(dir,
                       fixedValue(6, 1, "vely", 0.0) + fixedValue(6, 1, "velx", speed) +
                           sideCondition(c.type, c.side, {"pressure"}, {pressure}),
                       density);
    const std::optional<Results> results = run(dir, model);
    ASSERT_TRUE(results);
    for (int32_t node = 1; node <= 4; ++node) {
      EXPECT_NEAR(results->last("pressure", node), c.expected, 1e-6 * pressure) << node;
      EXPECT_NEAR(results->last("vort1", node), 0.0, 1e-6) << node;
    }
  }
}

// The normal-velocity row of an inlet: with the velocity free and the pressure held at the
// outlet, the inflow speed V0 is what drives the element, u = V0 at every node.
TEST(FaceConditions, InflowSpeedDrivesTheNormalVelocity) {
  const double speed = 0.5;
  TempDir dir;
  const std::string model = oneFlowElement(dir,
                                           fixedValue(6, 1, "vely", 0.0) + fixedValue(3, 2, "pressure", 0.0) +
                                               fixedValue(3, 4, "pressure", 0.0) +
                                               sideCondition("bc_inflow", 0, {"pressure", "velx"}, {0.0, speed}),
                                           2.0);
  const std::optional<Results> results = run(dir, model);
  ASSERT_TRUE(results);
  for (int32_t node = 1; node <= 4; ++node) EXPECT_NEAR(results->last("velx", node), speed, 1e-4 * speed) << node;
}

// One quad4 of a magnetic material, its nodes 1 and 3 (side 0) held at H = (0, hy0), E_z = 0.
std::string oneMagneticElement(const TempDir& dir, double x0, double hy0, const std::string& properties,
                               const std::string& conditions) {
  writeFile(dir.file("face.fe"), "/* one quad4 */\nnode 1 " + exactNumber(x0) + " -0.5 0\nnode 2 " + exactNumber(x0 + 1.0) +
                                     " -0.5 0\nnode 3 " + exactNumber(x0) + " 0.5 0\nnode 4 " + exactNumber(x0 + 1.0) +
                                     " 0.5 0\nquad4 1 0 1 2 3 4\n");
  writeFile(dir.file("face.geo"),
            "/* groups */\nbodyelement 1 = Body\nbodyelement 1 1\nfacenode 1 = All\nfacenode 1 1 2 3 4\n"
            "facenode 2 = Held side\nfacenode 2 1 3\n");
  writeFile(dir.file("face.xmd"),
            systemText(2, "magnetic_field") +
                "<material><name>body</name><material_type i=\"0\">magnetic_field</material_type><geometry i=\"0\">4"
                "</geometry><geometry i=\"1\">1</geometry>" + properties + "</material>\n" +
                fixedValue(6, 1, "eintensity_z", 0.0) + fixedValue(6, 2, "mintensity_x", 0.0) +
                fixedValue(6, 2, "mintensity_y", hy0) + conditions + "</feamodel>\n");
  return dir.file("face.xmd");
}

// A magnet element (coercive field (0, f)) whose side 0 is held at H = 0: that side carries no
// current of the magnet (all its nodes are fixed), side 1 (normal +x) carries the sheet current
// f x n = -f, across which the magnetisation falls from f at x = 0 to 0 at x = 1 (the element is
// the side's layer), a curl of -f over the element, and sides 2 and 3 (normals -y, +y) carry none.
// With div H = 0 and H = 0 along x = 0 that is H = (0, -f x): H_y = -f on the far side, and the
// flux density mu H.
TEST(FaceConditions, MagnetSidesGiveTheCurlOfTheCoerciveField) {
  const double coercive = 2.0, permeability = 3.0;
  TempDir dir;
  const std::string model = oneMagneticElement(
      dir, 0.0, 0.0,
      "<prop_magnetic_permeability><value>" + exactNumber(permeability) +
          "</value></prop_magnetic_permeability><prop_magnetic_magnet><hx>0</hx><hy>" + exactNumber(coercive) +
          "</hy><hz>0</hz></prop_magnetic_magnet>",
      "");
  const std::optional<Results> results = run(dir, model);
  ASSERT_TRUE(results);
  for (const int32_t node : {2, 4}) {
    EXPECT_NEAR(results->last("mintensity_y", node), -coercive, 1e-6 * coercive) << node;
    EXPECT_NEAR(results->last("mintensity_x", node), 0.0, 1e-6 * coercive) << node;
    EXPECT_NEAR(results->last("mdensity_y", node), -permeability * coercive, 1e-6 * coercive) << node;
  }
}

// The far-field rows dH/dn + H/(2R) on side 1 (x = x0 + 1, R = x0 + 1 at the side's midpoint)
// of one element held at H = (0, 1) along x = x0, weighed against the element's own curl and
// div rows. By hand: the four least-squares rows of each of the 2 x 2 Gauss points, each
// divided by its largest entry, solved for the far nodes' H.
TEST(FaceConditions, FarFieldRowsAgainstTheHandSolution) {
  const double x0 = 2.0;
  TempDir dir;
  const std::string model =
      oneMagneticElement(dir, x0, 1.0, "", sideCondition("bc_em_farfield", 1, {"mintensity_x"}, {0.0}));
  const std::optional<Results> results = run(dir, model);
  ASSERT_TRUE(results);

  // Unknowns Hx2, Hx4, Hy2, Hy4; nodes 1 and 3 hold (0, 1). Local coordinates in [0, 1]^2.
  const double twoR = 2.0 * (x0 + 1.0);
  const double g[2] = {0.5 - 0.5 / std::sqrt(3.0), 0.5 + 0.5 / std::sqrt(3.0)};
  double M[4][4] = {}, b[4] = {};
  for (const double x : g) {
    for (const double y : g) {
      const double N[4] = {(1 - x) * (1 - y), x * (1 - y), (1 - x) * y, x * y};
      const double dx[4] = {-(1 - y), 1 - y, -y, y};
      const double dy[4] = {-(1 - x), -x, 1 - x, x};
      // Columns Hx1..Hx4, Hy1..Hy4.
      std::vector<std::vector<double>> rows(4, std::vector<double>(8, 0.0));
      for (int k = 0; k < 4; ++k) {
        rows[0][k] = -dy[k], rows[0][4 + k] = dx[k];  // curl
        rows[1][k] = dx[k], rows[1][4 + k] = dy[k];   // div
        rows[2][k] = dx[k] + N[k] / twoR;             // far field, H_x
        rows[3][4 + k] = dx[k] + N[k] / twoR;         // far field, H_y
      }
      for (std::vector<double>& row : rows) {
        double largest = 0.0;
        for (const double v : row) largest = std::max(largest, std::fabs(v));
        for (double& v : row) v /= largest;
        const int free[4] = {1, 3, 5, 7};
        const double known = row[4] * 1.0 + row[6] * 1.0;  // Hy1 = Hy3 = 1
        for (int a = 0; a < 4; ++a) {
          b[a] -= row[free[a]] * known;
          for (int c = 0; c < 4; ++c) M[a][c] += row[free[a]] * row[free[c]];
        }
      }
    }
  }
  // Gaussian elimination of the 4 x 4 normal equations.
  for (int i = 0; i < 4; ++i) {
    for (int k = i + 1; k < 4; ++k) {
      const double f = M[k][i] / M[i][i];
      for (int c = i; c < 4; ++c) M[k][c] -= f * M[i][c];
      b[k] -= f * b[i];
    }
  }
  double h[4];
  for (int i = 3; i >= 0; --i) {
    double sum = b[i];
    for (int c = i + 1; c < 4; ++c) sum -= M[i][c] * h[c];
    h[i] = sum / M[i][i];
  }
  EXPECT_NEAR(results->last("mintensity_x", 2), h[0], 1e-6);
  EXPECT_NEAR(results->last("mintensity_x", 4), h[1], 1e-6);
  EXPECT_NEAR(results->last("mintensity_y", 2), h[2], 1e-6);
  EXPECT_NEAR(results->last("mintensity_y", 4), h[3], 1e-6);
  EXPECT_LT(h[2], 0.95) << "the far field pulls the far side down";
}

}  // namespace
}  // namespace vorbix::test
