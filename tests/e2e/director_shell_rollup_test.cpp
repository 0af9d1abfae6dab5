// A cantilever strip of shell9 rolled up by an end moment, in real runs of the program under the
// total Lagrangian formulation: the moment M = c pi EI/L about the width axis (nu = 0, so EI =
// E b t^3/12 whatever the width; with nu = 0.3 and the anticlastic curvature held, EI = D b),
// ramped in equal steps, bends the strip into arcs of radius
// R = EI/(f M) at the load fraction f (exact for a pure moment about a fixed axis: the curvature
// is M/EI everywhere), so that the free end lies at (R sin(L/R), -R (1 - cos(L/R))) from the
// clamped one and has turned by L/R: with c = 1 a quarter circle at f = 1/2 and a half circle at
// f = 1, with c = 2 a half circle at f = 1/2 and the end back at the root at f = 1. The directors
// turn by the finite rotations of the nodes, the assumed strains are those of the
// Green-Lagrange strain, and the tangent carries the initial-stress stiffness of the shell and
// of its turning directors: every step converges in a few iterations, the last error norm of a
// step below 0.05 of the one before where each element bends by up to half a radian.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "iteration_log.h"
#include "program_run.h"
#include "shell_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// The strip [0, L] x [0, b] of `along` shell9 cells, one across, clamped at x = 0; the end moment
// is shared by the three nodes of the end x = L as the quadratic edge's consistent loads (1/6,
// 4/6, 1/6).
struct StripData {
  int32_t along = 6;
  double length = 12.0;
  double width = 1.0;
  double thickness = 0.1;
  double young = 1.2e6;
  double circles = 0.5;  // the moment in units of 2 pi EI/L
  int32_t steps = 20;
  double poisson = 0.0;
  // Every node's rotations about x and z held: no anticlastic curvature, so that the strip bends
  // as a plate in cylindrical bending (its bending stiffness the plate's D per width).
  bool cylindrical = false;
  std::string name = "strip9";
  int32_t iterations = 10;  // the most a step may take
  bool checkLast = true;     // the end's place is checked at the whole moment too
  // In every step the last iteration's error norm is below this share of the one before.
  double lastRatio = 0.05;

  int32_t columns() const { return 2 * along; }
  int32_t node(int32_t i, int32_t j) const { return 1 + i + (columns() + 1) * j; }
  // EI of the strip: E b t^3/12; with the anticlastic curvature held, D b = E b t^3/(12 (1 - nu^2)).
  double rigidity() const {
    const double beam = young * width * thickness * thickness * thickness / 12.0;
    return cylindrical ? beam / (1.0 - poisson * poisson) : beam;
  }
  double moment() const { return 2.0 * M_PI * circles * rigidity() / length; }
  void tip(double fraction, double* x, double* z) const {
    const double radius = rigidity() / (fraction * moment());
    const double angle = length / radius;
    *x = radius * std::sin(angle);
    *z = -radius * (1.0 - std::cos(angle));
  }
};

examples::Job stripJob(const StripData& d) {
  examples::Job job;
  job.name = d.name;
  char line[200];
  for (int32_t j = 0; j <= 2; ++j) {
    for (int32_t i = 0; i <= d.columns(); ++i) {
      std::snprintf(line, sizeof line, "node %d %.17g %.17g 0\n", d.node(i, j), d.length * i / d.columns(),
                    d.width * j / 2);
      job.fe += line;
    }
  }
  std::string cells;
  for (int32_t e = 0; e < d.along; ++e) {
    const auto at = [&](int32_t a, int32_t b) { return d.node(2 * e + a, b); };
    std::snprintf(line, sizeof line, "shell9 %d 0 %d %d %d %d %d %d %d %d %d\n", e + 1, at(0, 0), at(1, 0), at(2, 0),
                  at(0, 1), at(1, 1), at(2, 1), at(0, 2), at(1, 2), at(2, 2));
    job.fe += line;
    cells += " " + std::to_string(e + 1);
  }
  job.geo = "bodyelement 1 = Strip\nbodyelement 1" + cells + "\nfacenode 1 = Clamped end\nfacenode 1 " +
            std::to_string(d.node(0, 0)) + " " + std::to_string(d.node(0, 1)) + " " + std::to_string(d.node(0, 2)) +
            "\nfacenode 2 = All nodes\nfacenode 2";
  for (int32_t n = 1; n <= d.node(d.columns(), 2); ++n) job.geo += " " + std::to_string(n);
  job.geo += "\n";
  const std::string increment = exactNumber(1.0 / d.steps);
  std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel>\n\t<xmd_version>2.53</xmd_version>\n";
  x += "\t<system>\n\t\t<data_title>Cantilever strip of shell9 rolled up by an end moment</data_title>\n";
  x += "\t\t<field_dimension>3</field_dimension>\n\t\t<geometry_formulation>1</geometry_formulation>\n";
  x += "\t\t<sys_analysis_type>static</sys_analysis_type>\n";
  x += "\t\t<sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>\n";
  x += "\t\t<sys_timestep>\n\t\t\t<start_time>0</start_time>\n\t\t\t<finish_time>1</finish_time>\n"
       "\t\t\t<start_time_increment>" +
       increment + "</start_time_increment>\n\t\t</sys_timestep>\n";
  x += "\t\t<sys_timestep_solver>\n\t\t\t<solver1>solver_direct</solver1>\n\t\t\t<solver2>solver_direct</solver2>\n"
       "\t\t</sys_timestep_solver>\n";
  x += "\t\t<sys_timestep_solver_tolerance>\n\t\t\t<errornorm>1e-06</errornorm>\n\t\t\t<maxiter>15</maxiter>\n"
       "\t\t\t<bool_automaticstep>0</bool_automaticstep>\n\t\t\t<minstepsize>" +
       increment + "</minstepsize>\n\t\t\t<maxstepsize>" + increment +
       "</maxstepsize>\n\t\t</sys_timestep_solver_tolerance>\n"
       "\t</system>\n";
  x += "\t<material i=\"0\">\n\t\t<name>strip material</name>\n\t\t<material_type i=\"0\">continuum_field"
       "</material_type>\n\t\t<geometry i=\"0\">4</geometry>\n\t\t<geometry i=\"1\">1</geometry>\n";
  x += "\t\t<prop_young_modulus>\n\t\t\t<value>" + exactNumber(d.young) + "</value>\n\t\t</prop_young_modulus>\n";
  x += "\t\t<prop_poisson_ratio>\n\t\t\t<value>" + exactNumber(d.poisson) + "</value>\n\t\t</prop_poisson_ratio>\n";
  x += "\t\t<prop_thickness>\n\t\t\t<value>" + exactNumber(d.thickness) + "</value>\n\t\t</prop_thickness>\n";
  x += "\t</material>\n";
  x += condition(0, "clamped end", "bc_nodefixed", 6, 1, {"dispx", "dispy", "dispz", "rotx", "roty", "rotz"},
                 {0, 0, 0, 0, 0, 0});
  int32_t index = 1;
  if (d.cylindrical) x += condition(index++, "no anticlastic curvature", "bc_nodefixed", 6, 2, {"rotx", "rotz"}, {0, 0});
  const double shares[3] = {1.0 / 6.0, 4.0 / 6.0, 1.0 / 6.0};
  for (int32_t j = 0; j <= 2; ++j) {
    x += condition(index++, "end moment " + std::to_string(j), "bc_nodeapplied", 3, d.node(d.columns(), j), {"roty"},
                   {shares[j] * d.moment()});
  }
  job.xmd = x + "</feamodel>\n";
  return job;
}

// The end node's place and turn at a quarter, a half and the whole of the moment, within 1 % of L
// (and of the turn); no step needs more than d.iterations (10) iterations to a tolerance of 1e-6,
// and each step's last error norm is below d.lastRatio of the one before.
void expectRollUp(const StripData& d) {
  SCOPED_TRACE(d.name);
  TempDir dir;
  const examples::Job job = stripJob(d);
  const std::string model = writeJob(job, dir.path());
  const std::optional<int> status = runProgram(dir, model, true);
  const std::string log = readFile(dir.file(job.name + ".log"));
  ASSERT_EQ(status, std::optional<int>(0)) << log;
  EXPECT_EQ(log.find("Fail to converge"), std::string::npos) << log;
  const std::vector<int32_t> iterations = iterationsPerStep(log);
  ASSERT_EQ(iterations.size(), static_cast<std::size_t>(d.steps)) << log;
  for (std::size_t k = 0; k < iterations.size(); ++k) {
    EXPECT_LE(iterations[k], d.iterations) << "step " << k + 1 << "\n" << log;
  }
  // Newton's rate: in every step the last iteration's error norm against the one before.
  const std::vector<std::vector<double>> norms = iterationErrorNorms(log);
  ASSERT_EQ(norms.size(), static_cast<std::size_t>(d.steps));
  for (std::size_t k = 0; k < norms.size(); ++k) {
    const std::vector<double>& e = norms[k];
    ASSERT_GE(e.size(), 2u) << "step " << k + 1;
    EXPECT_LT(e.back(), d.lastRatio * e[e.size() - 2]) << "step " << k + 1 << "\n" << log;
  }
  const ShellRun run = readShellRun(dir, job.name);
  ASSERT_EQ(run.file.steps.size(), static_cast<std::size_t>(d.steps));
  for (const int32_t step : {d.steps / 4, d.steps / 2, d.steps}) {
    if (step == d.steps && !d.checkLast) continue;
    const oub::Step& result = run.file.steps[static_cast<std::size_t>(step - 1)];
    const double fraction = static_cast<double>(step) / d.steps;
    ASSERT_NEAR(result.time, fraction, 1e-9);
    double x = 0.0, z = 0.0;
    d.tip(fraction, &x, &z);
    const double turn = 2.0 * M_PI * d.circles * fraction;
    for (int32_t j = 0; j <= 2; ++j) {
      const std::vector<float>& row = result.rows.at(static_cast<std::size_t>(d.node(d.columns(), j)));
      const auto value = [&](const char* name) { return static_cast<double>(row.at(run.column.at(name))); };
      SCOPED_TRACE("load fraction " + std::to_string(fraction) + ", end node " +
                   std::to_string(d.node(d.columns(), j)));
      EXPECT_NEAR(d.length + value("dispx"), x, 0.01 * d.length);
      EXPECT_NEAR(value("dispz"), z, 0.01 * d.length);
      EXPECT_NEAR(value("dispy"), 0.0, 0.01 * d.length);
      EXPECT_NEAR(value("roty"), turn, 0.01 * turn);
    }
  }
}

// M = pi EI/L in 20 steps on six elements: the strip rolls into a half circle.
TEST(DirectorShellRollUp, StripOfShell9RollsIntoAHalfCircle) {
  StripData d;
  d.name = "half_circle";
  expectRollUp(d);
}

// M = 2 pi EI/L in 40 steps on twelve elements (each turning by up to half a radian, as the six of
// the half circle): the strip rolls into a full circle, its end back at the root.
TEST(DirectorShellRollUp, StripOfShell9RollsIntoAFullCircle) {
  StripData d;
  d.name = "full_circle";
  d.along = 12;
  d.circles = 1.0;
  d.steps = 40;
  expectRollUp(d);
}

// M = 2 pi EI/L in 40 steps on six elements, each bent by up to a full radian: every step
// converges, and at a quarter and a half of the moment the end lies on its circle within 1 % of L.
// The tangent carries the second derivative of the assumed strains at the stress, and the points'
// stress turns by an exact polar decomposition (with the iterated one the forces carried a noise
// of 1e-7 of a turn, and the run stopped at step 25 of 40; without that derivative at step 35).
// The change of the assumed strains enters each point's own deformation gradient so that F^T F
// gains twice that change, and their rows are its derivative carried by that F: Newton's
// iteration converges quadratically, every step's last error below 0.05 of the one before (0.043
// at most, in 8 iterations at most; 0.16 in up to 10 with the change turned by the element's
// rotation). At the whole moment these six elements, bent by a radian each, are too stiff for the
// end to close the circle (with the change turned by the element's rotation it turned by 5.78
// rad, not 2 pi), so the end is not checked there. That
// shortfall is the mesh's: it falls steeply with the elements' length, 8 % and 0.39 % of the turn
// on 6 and 12 elements (10 % and 0.43 % with the rows of the element's rotation, and 0.024 % on
// 24 elements then).
TEST(DirectorShellRollUp, StripOfSixShell9ConvergesEveryStepOfTheFullCircle) {
  StripData d;
  d.name = "six_full_circle";
  d.circles = 1.0;
  d.steps = 40;
  d.checkLast = false;
  d.lastRatio = 0.05;
  expectRollUp(d);
}

// The full circle of six elements with Poisson's ratio 0.3 and the anticlastic curvature held (a
// plate strip in cylindrical bending, EI = D b): every step converges within 10 iterations (8 at
// most at the largest bends), its last error below 0.05 of the one before (0.028 at most; 0.15
// with the assumed strains turned by the element's rotation), and at a quarter and a half of the
// moment the end lies on its circle of D b within 1 % of L.
TEST(DirectorShellRollUp, PlateStripOfSixShell9InCylindricalBendingConvergesEveryStepOfTheFullCircle) {
  StripData d;
  d.name = "six_full_circle_cylindrical";
  d.circles = 1.0;
  d.steps = 40;
  d.checkLast = false;
  d.poisson = 0.3;
  d.cylindrical = true;
  d.lastRatio = 0.05;
  expectRollUp(d);
}

// Poisson's ratio 0.3 with the anticlastic curvature held: a plate strip in cylindrical bending,
// EI = D b, rolled into a half circle like the first.
TEST(DirectorShellRollUp, PlateStripOfShell9InCylindricalBendingRollsIntoAHalfCircle) {
  StripData d;
  d.name = "half_circle_cylindrical";
  d.poisson = 0.3;
  d.cylindrical = true;
  expectRollUp(d);
}

}  // namespace
}  // namespace vorbix::test
