// Director shells (shell9 and shell6: continuum points of the shell volume whose nodal directors
// turn with the nodes' rotations) in real runs of the program, headless with one worker thread,
// read back with the independent reader: the simply supported plate against the series solution,
// a thick plate against the thin plate's deflection plus its shear part, the cylindrical roof
// converging to its reference value, the membrane patch test on distorted meshes, the bending
// stresses at the shell corner points, the plate's first natural frequency, the finite-rotation
// formulations under a small load, and shell16, whose integration rule is too large.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "program_run.h"
#include "shell_run.h"
#include "support/eib_reader.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// Thin plate (a/t = 100) of shell9, edges held in their displacements: its centre deflection
// converges to the series solution of the thin plate.
TEST(DirectorShellRun, SimplySupportedPlateConvergesToTheSeriesSolution) {
  examples::ShellPlateData data;
  data.element = "shell9";
  std::vector<double> deflections;
  for (const int32_t n : {2, 4, 8}) {
    data.divisions = n;
    const ShellRun run = runJob(examples::shellPlate(data));
    deflections.push_back(run.value("dispz", data.centreNode()));
  }
  expectConverging(deflections, data.centreDeflection(), 0.02, "plate centre deflection");
  EXPECT_NEAR(deflections[1], data.centreDeflection(), 0.025 * data.centreDeflection()) << "4 x 4";
}

// Thick plate (a/t = 10) with hard simple supports: the shear strain of these shells is constant
// through the thickness, so the centre deflection is the thin plate's plus the moment sum over
// the shear rigidity, 0.00406 q a^4/D + 0.0737 q a^2/(G t).
TEST(DirectorShellRun, ThickPlateAddsItsShearDeflection) {
  for (const char* element : {"shell9", "shell6"}) {
    SCOPED_TRACE(element);
    examples::ShellPlateData data;
    data.element = element;
    data.thickness = 1.0;
    data.hardSupport = true;
    const double reference = data.centreDeflection() + data.shearDeflection();
    EXPECT_GT(data.shearDeflection(), 0.04 * data.centreDeflection()) << "the shear part is not negligible";
    std::vector<double> deflections;
    for (const int32_t n : {2, 4, 8}) {
      data.divisions = n;
      const ShellRun run = runJob(examples::shellPlate(data));
      deflections.push_back(run.value("dispz", data.centreNode()));
    }
    expectConverging(deflections, reference, 0.02, "thick plate centre deflection");
  }
}

TEST(DirectorShellRun, CylindricalRoofConvergesToItsReference) {
  examples::ShellRoofData data;
  data.element = "shell9";
  std::vector<double> displacements;
  for (const int32_t n : {4, 8, 16}) {
    data.divisions = n;
    const ShellRun run = runJob(examples::cylindricalRoof(data));
    displacements.push_back(-run.value("dispz", data.midsideNode()));
  }
  expectConverging(displacements, examples::ShellRoofData::kReference, 0.02, "roof midside displacement");
}

std::map<std::string, std::size_t> elementColumns(const oub::File& file) {
  std::map<std::string, std::size_t> at;
  for (std::size_t c = 0; c < file.elementNames.size(); ++c) at.emplace(file.elementNames[c], c);
  return at;
}

// Four distorted cells in an inclined plane, the boundary nodes held at a linear in-plane field:
// every inner node takes the field exactly, and every corner point of both thickness layers has
// the same plane stress.
TEST(DirectorShellRun, MembranePatchOfDistortedElementsIsExact) {
  for (const char* element : {"shell9", "shell6"}) {
    SCOPED_TRACE(element);
    examples::ShellPatchData data;
    data.element = element;
    const examples::Job job = examples::shellPatch(data);
    const ShellRun run = runJob(job);
    ASSERT_FALSE(run.file.steps.empty());
    TempDir dir;
    writeFile(dir.file("patch.fe"), job.fe);
    const std::map<int32_t, Point> nodes = meshNodes(dir.file("patch.fe"));
    ASSERT_EQ(data.innerNodes().size(), 9u);
    for (const int32_t node : data.innerNodes()) {
      double expected[3];
      data.displacement(nodes.at(node).data(), expected);
      const char* names[3] = {"dispx", "dispy", "dispz"};
      for (int32_t k = 0; k < 3; ++k) EXPECT_NEAR(run.value(names[k], node), expected[k], 1e-9) << names[k] << " " << node;
    }
    const double ex = data.b[0][0], ey = data.b[1][1], gxy = data.b[0][1] + data.b[1][0];
    const double f = data.young / (1 - data.poisson * data.poisson);
    const double sx = f * (ex + data.poisson * ey), sy = f * (ey + data.poisson * ex);
    const double txy = data.young / (2 * (1 + data.poisson)) * gxy;
    const double equivalent = std::sqrt(sx * sx - sx * sy + sy * sy + 3 * txy * txy);
    const std::map<std::string, std::size_t> at = elementColumns(run.file);
    ASSERT_EQ(at.count("sig_equiv"), 1u);
    const std::vector<oub::ElementResult>& elements = run.file.steps.back().elements;
    ASSERT_EQ(elements.size(), std::string(element) == "shell6" ? 8u : 4u);
    for (const oub::ElementResult& e : elements) {
      ASSERT_EQ(e.layers, 2);
      ASSERT_EQ(e.points, std::string(element) == "shell6" ? 3 : 4);
      for (int32_t p = 0; p < e.points * e.layers; ++p) {
        EXPECT_NEAR(e.values[static_cast<std::size_t>(p * e.columns) + at.at("sig_equiv")], equivalent, 1e-5 * equivalent)
            << "element " << e.element;
      }
    }
  }
}

// A cantilever strip (nu = 0) under an end moment: constant curvature, which both shells
// represent exactly. The tip rotation ML/EI and deflection -ML^2/2EI, and the bending stress
// M z/I at the corner points of the first and the last thickness layer (z = -+ t/2 sqrt(3/5)
// for the three layers of shell9, -+ t/(2 sqrt 3) for the two of shell6).
TEST(DirectorShellRun, BendingStressesAtTheCornerPointsAreReadBack) {
  for (const char* element : {"shell9", "shell6"}) {
    SCOPED_TRACE(element);
    examples::ShellStripData data;
    data.element = element;
    data.divisions = 2;
    const bool triangles = std::string(element) == "shell6";
    const ShellRun run = runJob(examples::shellStrip(data));
    ASSERT_FALSE(run.file.steps.empty());
    EXPECT_NEAR(run.value("roty", data.tipNode()), data.tipRotation(), 1e-5 * data.tipRotation());
    EXPECT_NEAR(run.value("dispz", data.tipNode()), data.tipDeflection(), 1e-5 * std::fabs(data.tipDeflection()));
    const double z = 0.5 * data.thickness * (triangles ? 1.0 / std::sqrt(3.0) : std::sqrt(0.6));
    const double sigma = data.moment * z / data.inertia();
    ASSERT_GT(run.file.header.shellColumns, 0);
    const std::map<std::string, std::size_t> at = elementColumns(run.file);
    for (const char* name : {"sig_xx", "sig_yy", "sig_equiv", "eps_xx"}) ASSERT_EQ(at.count(name), 1u) << name;
    const std::vector<oub::ElementResult>& elements = run.file.steps.back().elements;
    ASSERT_EQ(elements.size(), static_cast<std::size_t>(triangles ? 4 : 2));
    for (const oub::ElementResult& e : elements) {
      ASSERT_EQ(e.points, triangles ? 3 : 4) << "corner points";
      ASSERT_EQ(e.layers, 2) << "the first and the last thickness layer";
      for (int32_t layer = 0; layer < 2; ++layer) {
        for (int32_t p = 0; p < e.points; ++p) {
          const float* v = &e.values[static_cast<std::size_t>((layer * e.points + p) * e.columns)];
          const double expected = layer == 0 ? -sigma : sigma;
          EXPECT_NEAR(v[at.at("sig_xx")], expected, 1e-4 * sigma) << "element " << e.element << " layer " << layer;
          EXPECT_NEAR(v[at.at("sig_yy")], 0.0, 1e-4 * sigma);
          EXPECT_NEAR(v[at.at("sig_equiv")], sigma, 1e-4 * sigma);
          EXPECT_NEAR(v[at.at("eps_xx")], expected / data.young, 1e-4 * sigma / data.young);
        }
      }
    }
  }
}

// shell16 has 4 x 4 in-plane points times 4 through the thickness (3 x 3 x 4 reduced), more than
// an element's integration rule may have: its run stops at the first element, with no step
// written and a non-zero result.
TEST(DirectorShellRun, Shell16StopsAtItsIntegrationRule) {
  examples::ShellPlateData data;
  data.element = "shell16";
  data.divisions = 1;
  const examples::Job job = examples::shellPlate(data);
  ASSERT_NE(job.fe.find("shell16"), std::string::npos);
  TempDir dir;
  const std::string model = writeJob(job, dir.path());
  const std::optional<int> status = runProgram(dir, model, true);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  const std::string log = readFile(dir.file(job.name + ".log"));
  EXPECT_NE(log.find("Error! Integration order too large!"), std::string::npos) << log;
}

// The plate (shell9, 4 x 4) in a modal stage: its first natural frequency is the thin plate's
// (pi / a^2) sqrt(D / (rho t)).
TEST(DirectorShellRun, PlateHasTheFirstFrequencyOfTheThinPlate) {
  examples::ShellPlateData data;
  data.element = "shell9";
  data.divisions = 4;
  examples::Job job = examples::shellPlate(data);
  const std::string stage = "<sys_analysis_type>static</sys_analysis_type>";
  ASSERT_NE(job.xmd.find(stage), std::string::npos);
  job.xmd.replace(job.xmd.find(stage), stage.size(),
                  "<sys_analysis_type>modal</sys_analysis_type><sys_analysis_eigen><noModes>1</noModes>"
                  "</sys_analysis_eigen>");
  const double density = 2.0;
  job.xmd.insert(job.xmd.find("<prop_young_modulus>"),
                 "<prop_mass_density><value>" + exactNumber(density) + "</value></prop_mass_density>");
  TempDir dir;
  const std::string model = writeJob(job, dir.path());
  ASSERT_EQ(runProgram(dir, model, true), std::optional<int>(0)) << readFile(dir.file(job.name + ".log"));
  const eib::File file = eib::readEibFile(dir.file(job.name + ".eib"));
  ASSERT_TRUE(file.sound()) << file.report();
  ASSERT_EQ(file.solutions.size(), 1u);
  ASSERT_FALSE(file.solutions[0].empty());
  const double exact = M_PI / (data.side * data.side) * std::sqrt(data.rigidity() / (density * data.thickness));
  EXPECT_NEAR(file.solutions[0][0].eigenvalue, exact, 0.02 * exact);
}

// The finite-rotation formulations on the strip under a small end moment: the same tip motion
// as the linear theory.
TEST(DirectorShellRun, FiniteRotationFormulationsAgreeWithTheLinearStripUnderASmallMoment) {
  for (const char* formulation : {"1", "2"}) {
    SCOPED_TRACE(formulation);
    examples::ShellStripData data;
    data.element = "shell9";
    data.divisions = 2;
    data.moment *= 0.01;
    examples::Job job = examples::shellStrip(data);
    job.xmd.insert(job.xmd.find("</system>"), std::string("<geometry_formulation>") + formulation +
                                                  "</geometry_formulation>");
    const ShellRun run = runJob(job);
    EXPECT_NEAR(run.value("roty", data.tipNode()), data.tipRotation(), 1e-3 * data.tipRotation());
    EXPECT_NEAR(run.value("dispz", data.tipNode()), data.tipDeflection(), 1e-3 * std::fabs(data.tipDeflection()));
  }
}

}  // namespace
}  // namespace vorbix::test
