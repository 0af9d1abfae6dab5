// Flat shells in real runs of the program, headless with one worker thread, read back with the
// independent reader: the membrane patch test on a distorted mesh, the simply supported plate
// against the series solution, the cylindrical roof and the pinched cylinder converging to their
// reference values, the bending stresses at the shell corner points, plastic flow at the
// thickness points, heat flux, convection and
// radiation on shell faces, and a facet file that Quillet turns into a shell mesh which the
// program then analyses.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "program_run.h"
#include "shell_run.h"
#include "support/child_process.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

TEST(ShellRun, MembranePatchOfDistortedElementsIsExact) {
  const examples::ShellPatchData data;
  const ShellRun run = runJob(examples::shellPatch(data));
  ASSERT_FALSE(run.file.steps.empty());
  // The inner node (5) from its position in the mesh.
  TempDir dir;
  const std::string mesh = dir.file("patch.fe");
  writeFile(mesh, examples::shellPatch(data).fe);
  const Point x = meshNodes(mesh).at(5);
  double expected[3];
  data.displacement(x.data(), expected);
  const char* names[3] = {"dispx", "dispy", "dispz"};
  for (int32_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(run.value(names[k], 5), expected[k], 1e-9) << names[k];
  }
  // The same plane stress in every element: its equivalent stress at all corner points.
  const double ex = data.b[0][0], ey = data.b[1][1], gxy = data.b[0][1] + data.b[1][0];
  const double f = data.young / (1 - data.poisson * data.poisson);
  const double sx = f * (ex + data.poisson * ey), sy = f * (ey + data.poisson * ex);
  const double txy = data.young / (2 * (1 + data.poisson)) * gxy;
  const double equivalent = std::sqrt(sx * sx - sx * sy + sy * sy + 3 * txy * txy);
  std::size_t equivalentColumn = 0;
  for (std::size_t c = 0; c < run.file.elementNames.size(); ++c) {
    if (run.file.elementNames[c] == "sig_equiv") equivalentColumn = c;
  }
  ASSERT_EQ(run.file.elementNames[equivalentColumn], "sig_equiv");
  ASSERT_EQ(run.file.steps.back().elements.size(), 4u);
  for (const oub::ElementResult& e : run.file.steps.back().elements) {
    for (int32_t p = 0; p < e.points * e.layers; ++p) {
      EXPECT_NEAR(e.values[static_cast<std::size_t>(p * e.columns) + equivalentColumn], equivalent, 1e-5 * equivalent)
          << "element " << e.element;
    }
  }
}

TEST(ShellRun, SimplySupportedPlateConvergesToTheSeriesSolution) {
  std::vector<double> deflections;
  examples::ShellPlateData data;
  for (const int32_t n : {4, 8, 16}) {
    data.divisions = n;
    const ShellRun run = runJob(examples::shellPlate(data));
    deflections.push_back(run.value("dispz", data.centreNode()));
  }
  expectConverging(deflections, data.centreDeflection(), 0.02, "plate centre deflection");
}

TEST(ShellRun, CylindricalRoofConvergesToItsReference) {
  std::vector<double> displacements;
  examples::ShellRoofData data;
  for (const int32_t n : {4, 8, 16}) {
    data.divisions = n;
    const ShellRun run = runJob(examples::cylindricalRoof(data));
    displacements.push_back(-run.value("dispz", data.midsideNode()));
  }
  expectConverging(displacements, examples::ShellRoofData::kReference, 0.02, "roof midside displacement");
}

TEST(ShellRun, PinchedCylinderApproachesItsReference) {
  std::vector<double> displacements;
  examples::PinchedCylinderData data;
  for (const int32_t n : {4, 8, 12}) {
    data.divisions = n;
    const ShellRun run = runJob(examples::pinchedCylinder(data));
    displacements.push_back(-run.value("dispz", data.loadNode()));
  }
  // The thin cylinder converges slowly: the 12 x 12 mesh is within 10%, from below.
  expectConverging(displacements, examples::PinchedCylinderData::kReference, 0.10, "displacement under the load");
  for (double u : displacements) EXPECT_LT(u, examples::PinchedCylinderData::kReference);
}

// A strip in pure bending: the tip motion is exact, and so are the stresses of the two
// thickness layers at every corner point of every element (in the element's axes, e1 = x).
TEST(ShellRun, BendingStressesAtTheCornerPointsAreReadBack) {
  const examples::ShellStripData data;
  const ShellRun run = runJob(examples::shellStrip(data));
  ASSERT_FALSE(run.file.steps.empty());
  const int32_t tip = data.divisions + 1;
  EXPECT_NEAR(run.value("roty", tip), data.tipRotation(), 1e-6 * data.tipRotation());
  EXPECT_NEAR(run.value("dispz", tip), data.tipDeflection(), 1e-6 * std::fabs(data.tipDeflection()));
  const oub::Header& h = run.file.header;
  ASSERT_GT(h.shellColumns, 0);
  const std::vector<std::string>& names = run.file.elementNames;
  ASSERT_EQ(names.size(), static_cast<std::size_t>(h.shellColumns));
  std::map<std::string, std::size_t> at;
  for (std::size_t c = 0; c < names.size(); ++c) at.emplace(names[c], c);
  for (const char* name : {"force_x", "moment_z", "sig_xx", "sig_yy", "sig_xy", "sig_equiv", "eps_xx"}) {
    ASSERT_EQ(at.count(name), 1u) << name;
  }
  const std::vector<oub::ElementResult>& elements = run.file.steps.back().elements;
  ASSERT_EQ(elements.size(), static_cast<std::size_t>(data.divisions));
  const double sigma = data.pointStress();
  for (const oub::ElementResult& e : elements) {
    ASSERT_EQ(e.points, 4) << "four corner points";
    ASSERT_EQ(e.layers, 2) << "the first and the last thickness layer";
    for (int32_t layer = 0; layer < 2; ++layer) {
      for (int32_t p = 0; p < e.points; ++p) {
        const float* v = &e.values[static_cast<std::size_t>((layer * e.points + p) * e.columns)];
        const double expected = layer == 0 ? -sigma : sigma;
        EXPECT_NEAR(v[at["sig_xx"]], expected, 1e-5 * sigma) << "element " << e.element << " layer " << layer;
        EXPECT_NEAR(v[at["sig_yy"]], 0.0, 1e-5 * sigma);
        EXPECT_NEAR(v[at["sig_equiv"]], sigma, 1e-5 * sigma);
        EXPECT_NEAR(v[at["eps_xx"]], expected / data.young, 1e-5 * sigma / data.young);
      }
    }
  }
}

// The material update at every thickness point: a shell strip pulled past yield follows the
// closed form of linear hardening at every step (within the accuracy of the law's first-order
// flow over a step).
TEST(ShellRun, PlasticStripFollowsLinearHardening) {
  const examples::PlasticShellStripData data;
  const ShellRun run = runJob(examples::plasticShellStrip(data));
  ASSERT_GE(run.file.steps.size(), 2u);
  EXPECT_NEAR(run.file.steps.back().time, 1.0, 1e-9);
  const int32_t end = data.divisions + 1;
  for (std::size_t k = 0; k < run.file.steps.size(); ++k) {
    const oub::Step& step = run.file.steps[k];
    const double expected = data.endDisplacement(step.time);
    const std::size_t column = run.column.at("dispx");
    EXPECT_NEAR(step.rows.at(static_cast<std::size_t>(end))[column], expected, 0.02 * std::fabs(expected))
        << "time " << step.time;
  }
  EXPECT_GT(data.endDisplacement(1.0), 2.0 * data.length * data.stress / data.young) << "well past yield";
}

// ---- Heat on shell faces -----------------------------------------------------------------------

// A shell plate (3 x 2 shell4 in an inclined plane) of the thermal field alone, heated by a flux
// q on its face and cooled by convection h to T_a and, optionally, radiation e s to the same
// ambient: the balance q = h (T - T_a) + e s (T^4 - T_a^4) holds at every node, whatever the
// conduction.
std::string thermalShellModel(bool radiation) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
      "<field_dimension>3</field_dimension><sys_analysis_type>static</sys_analysis_type>"
      "<sys_analysis_field i=\"0\">thermal_field</sys_analysis_field>"
      "<sys_timestep><start_time>0</start_time><finish_time>1</finish_time>"
      "<start_time_increment>1</start_time_increment></sys_timestep>"
      "<sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2></sys_timestep_solver>"
      "<sys_timestep_solver_tolerance><errornorm>0.0001</errornorm><maxiter>20</maxiter>"
      "<bool_automaticstep>0</bool_automaticstep><minstepsize>0.1</minstepsize><maxstepsize>1</maxstepsize>"
      "</sys_timestep_solver_tolerance></system>\n"
      "<material><name>sheet</name><material_type i=\"0\">thermal_field</material_type>"
      "<geometry i=\"0\">4</geometry><geometry i=\"1\">1</geometry>"
      "<prop_thermal_conductivity><value>40</value></prop_thermal_conductivity>"
      "<prop_thickness><value>0.01</value></prop_thickness></material>\n";
  const auto set = [](const std::string& type, const std::string& values) {
    return "<boundary_condition><type>" + type + "</type><geometry i=\"0\">5</geometry><geometry i=\"1\">1</geometry>"
           "<type_variables i=\"0\">temp</type_variables>" + values +
           "<time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">0</time_values>"
           "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time></boundary_condition>\n";
  };
  x += set("bc_flux", "<type_values i=\"0\">500</type_values>");
  x += set("bc_convection", "<type_values i=\"0\">25</type_values><type_values i=\"1\">300</type_values>");
  if (radiation) {
    x += set("bc_radiation", "<type_values i=\"0\">0</type_values><type_values i=\"1\">0</type_values>"
                             "<type_values i=\"2\">5.67e-8</type_values><type_values i=\"3\">0.8</type_values>"
                             "<type_values i=\"4\">300</type_values><type_values i=\"5\">0</type_values>");
  }
  return x + "</feamodel>\n";
}

TEST(ShellRun, FluxConvectionAndRadiationOnShellFacesGiveTheBalanceTemperature) {
  std::string fe = "/* shell sheet */\n", geo = "/* groups */\nbodyelement 1 = Sheet\nbodyelement 1 1 2 3 4 5 6\n"
                                                "faceelement 1 = Face\nfaceelement 1 1 2 3 4 5 6\n";
  const auto node = [](int32_t i, int32_t j) { return 1 + i + 4 * j; };
  for (int32_t j = 0; j <= 2; ++j)
    for (int32_t i = 0; i <= 3; ++i) {
      char line[96];
      std::snprintf(line, sizeof line, "node %d %g %g %g\n", node(i, j), 1.0 * i, 0.7 * j + 0.1 * i, 0.2 * i);
      fe += line;
    }
  for (int32_t j = 0; j < 2; ++j)
    for (int32_t i = 0; i < 3; ++i) {
      fe += "shell4 " + std::to_string(1 + i + 3 * j) + " 0 " + std::to_string(node(i, j)) + " " +
            std::to_string(node(i + 1, j)) + " " + std::to_string(node(i, j + 1)) + " " + std::to_string(node(i + 1, j + 1)) +
            "\n";
    }
  for (const bool radiation : {false, true}) {
    SCOPED_TRACE(radiation ? "with radiation" : "convection");
    TempDir dir;
    writeFile(dir.file("sheet.fe"), fe);
    writeFile(dir.file("sheet.geo"), geo);
    const std::string model = dir.file("sheet.xmd");
    writeFile(model, thermalShellModel(radiation));
    ASSERT_EQ(runProgram(dir, model, true), std::optional<int>(0)) << readFile(dir.file("sheet.log"));
    const oub::File results = oub::readOubFile(dir.file("sheet.oub"));
    ASSERT_TRUE(results.sound()) << results.report();
    ASSERT_FALSE(results.steps.empty());
    std::size_t temp = 0;
    for (std::size_t c = 0; c < results.nodeNames.size(); ++c) {
      if (results.nodeNames[c] == "temp") temp = c + 1;
    }
    ASSERT_GT(temp, 0u);
    // The balance temperature, by Newton's method.
    const double es = radiation ? 5.67e-8 * 0.8 : 0.0;
    double T = 300.0;
    for (int32_t k = 0; k < 50; ++k) {
      const double f = 25.0 * (T - 300.0) + es * (std::pow(T, 4) - std::pow(300.0, 4)) - 500.0;
      T -= f / (25.0 + 4.0 * es * T * T * T);
    }
    for (int32_t n = 1; n <= 12; ++n) EXPECT_NEAR(results.steps.back().rows.at(static_cast<std::size_t>(n))[temp], T, 1e-4) << n;
  }
}

// ---- Quillet's shell mesh in a run -----------------------------------------------------------

// A tube of radius R and length L along z as a facet file: n points around on m + 1 rings,
// two triangles per cell; its surface (FACE 0), its bottom and top rings (EDGE 0 and 1) and four
// points of the bottom ring at 0, 90, 180 and 270 degrees as vertex points.
struct Tube {
  int32_t around = 16;
  int32_t along = 3;
  double radius = 2.0;
  double length = 3.0;
  double thickness = 0.02;
  double young = 2.0e5;
  double poisson = 0.3;
  double force = 10.0;  // axial, over the top ring
  int32_t point(int32_t i, int32_t j) const { return (i % around) + around * j; }
  // The polygon's wall area: n chords of 2 R sin(pi / n) times the thickness.
  double area() const { return around * 2.0 * radius * std::sin(M_PI / around) * thickness; }
  double strain() const { return force / (young * area()); }

  std::string facets() const {
    std::string text = "// tube\nBodyID 0\nName \"tube\"\naPoints " + std::to_string(around * (along + 1)) + "\n";
    char line[160];
    for (int32_t j = 0; j <= along; ++j)
      for (int32_t i = 0; i < around; ++i) {
        const double phi = 2.0 * M_PI * i / around;
        std::snprintf(line, sizeof line, "%d %.17g %.17g %.17g\n", point(i, j), radius * std::cos(phi),
                      radius * std::sin(phi), length * j / along);
        text += line;
      }
    text += "Facets " + std::to_string(2 * around * along) + "\n";
    int32_t facet = 0;
    std::string face = "FACE 0 " + std::to_string(2 * around * along);
    for (int32_t j = 0; j < along; ++j)
      for (int32_t i = 0; i < around; ++i) {
        std::snprintf(line, sizeof line, "%d %d %d %d\n%d %d %d %d\n", facet, point(i, j), point(i + 1, j),
                      point(i + 1, j + 1), facet + 1, point(i, j), point(i + 1, j + 1), point(i, j + 1));
        text += line;
        face += " " + std::to_string(facet) + " " + std::to_string(facet + 1);
        facet += 2;
      }
    text += face + "\n";
    std::string bottom = "EDGE 0", top = "EDGE 1";
    for (int32_t i = 0; i < around; ++i) {
      bottom += " " + std::to_string(point(i, 0));
      top += " " + std::to_string(point(i, along));
    }
    text += bottom + "\n" + top + "\n";
    text += "paVertexPoint";
    for (int32_t q = 0; q < 4; ++q) text += " " + std::to_string(point(q * around / 4, 0));
    return text + "\n";
  }
};

std::string condition(const std::string& type, const std::vector<int32_t>& geometry, const std::string& variable,
                      double value) {
  char number[32];
  std::snprintf(number, sizeof number, "%.17g", value);
  std::string x = "  <boundary_condition><type>" + type + "</type>";
  for (std::size_t i = 0; i < geometry.size(); ++i) {
    x += "<geometry i=\"" + std::to_string(i) + "\">" + std::to_string(geometry[i]) + "</geometry>";
  }
  x += "<type_variables i=\"0\">" + variable + "</type_variables><type_values i=\"0\">" + number + "</type_values>";
  x += "<time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">0</time_values>"
       "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time></boundary_condition>\n";
  return x;
}

// Quillet's model file made into an analysis, as a user completes it: a static stage of the
// continuum field, the shell material on Quillet's body group, and supports and loads on its
// edge and vertex groups. The file keeps everything Quillet wrote.
std::string completedModel(const std::string& written, const Tube& t) {
  std::string model = written;
  const std::string system =
      "  <sys_analysis_type>static</sys_analysis_type>\n"
      "  <sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>\n"
      "  <sys_timestep><start_time>0</start_time><finish_time>1</finish_time>"
      "<start_time_increment>1</start_time_increment></sys_timestep>\n"
      "  <sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2></sys_timestep_solver>\n"
      "  <sys_timestep_solver_tolerance><errornorm>0.001</errornorm><maxiter>5</maxiter>"
      "<bool_automaticstep>0</bool_automaticstep><minstepsize>0.1</minstepsize><maxstepsize>1</maxstepsize>"
      "</sys_timestep_solver_tolerance>\n";
  const std::size_t systemEnd = model.find("</system>");
  EXPECT_NE(systemEnd, std::string::npos) << model;
  if (systemEnd == std::string::npos) return model;
  model.insert(systemEnd, system);
  char material[512];
  std::snprintf(material, sizeof material,
                "  <material><name>tube wall</name><material_type i=\"0\">continuum_field</material_type>"
                "<geometry i=\"0\">4</geometry><geometry i=\"1\">1</geometry>"
                "<prop_young_modulus><value>%.17g</value></prop_young_modulus>"
                "<prop_poisson_ratio><value>%.17g</value></prop_poisson_ratio>"
                "<prop_thickness><value>%.17g</value></prop_thickness></material>\n",
                t.young, t.poisson, t.thickness);
  // Edge groups (kind 8) and vertex groups (kind 10) of Quillet's keys: id + 1, position + 1.
  std::string conditions = material;
  conditions += condition("bc_nodefixed", {8, 1}, "dispz", 0.0);
  conditions += condition("bc_nodefixed", {10, 1, 10, 3}, "dispy", 0.0);
  conditions += condition("bc_nodefixed", {10, 2, 10, 4}, "dispx", 0.0);
  conditions += condition("bc_nodeapplied", {8, 2}, "dispz", t.force / t.around);
  const std::size_t end = model.rfind("</feamodel>");
  EXPECT_NE(end, std::string::npos) << model;
  if (end != std::string::npos) model.insert(end, conditions);
  return model;
}

TEST(ShellRun, QuilletMeshOfAFacetFileIsAnalysedByTheProgram) {
  TempDir dir;
  const Tube tube;
  const std::string facet = dir.file("tube.facet");
  writeFile(facet, tube.facets());
  {
    ChildProcess quillet;
    ASSERT_TRUE(quillet.start({QUILLET_PROGRAM, facet}, ChildProcess::environment(programEnvironment(dir))));
    EXPECT_EQ(quillet.wait(kRunTimeout), std::optional<int>(0));
  }
  const std::string model = dir.file("tube.xmd");
  ASSERT_TRUE(std::filesystem::exists(model));
  ASSERT_NE(readFile(dir.file("tube.fe")).find("shell3"), std::string::npos) << "Quillet writes shell3 facets";
  writeFile(model, completedModel(readFile(model), tube));
  ASSERT_EQ(runProgram(dir, model, true), std::optional<int>(0)) << readFile(dir.file("tube.log"));

  const oub::File results = oub::readOubFile(dir.file("tube.oub"));
  ASSERT_TRUE(results.sound()) << results.report();
  ASSERT_FALSE(results.steps.empty());
  std::map<std::string, std::size_t> column;
  for (std::size_t c = 0; c < results.nodeNames.size(); ++c) column.emplace(results.nodeNames[c], c + 1);
  const std::map<int32_t, Point> nodes = meshNodes(dir.file("tube.fe"));
  ASSERT_EQ(nodes.size(), static_cast<std::size_t>(tube.around * (tube.along + 1)));
  // Uniform axial tension of the polygonal tube: w = eps z and the section shrinks by nu eps.
  const double eps = tube.strain();
  const oub::Step& step = results.steps.back();
  for (const auto& [id, x] : nodes) {
    const std::vector<float>& row = step.rows.at(static_cast<std::size_t>(id));
    EXPECT_NEAR(row[column["dispz"]], eps * x[2], 1e-4 * eps * tube.length) << id;
    EXPECT_NEAR(row[column["dispx"]], -tube.poisson * eps * x[0], 1e-4 * eps * tube.radius) << id;
    EXPECT_NEAR(row[column["dispy"]], -tube.poisson * eps * x[1], 1e-4 * eps * tube.radius) << id;
  }
}

}  // namespace
}  // namespace vorbix::test
