// A cantilever strip of shell4 (or shell3) rolled up by an end moment, in real runs of the program
// under the finite-rotation formulations (total_lagrangian, and updated_lagrangian for the strip
// with free edges): the moment M = 2 pi EI/L about the width axis,
// ramped in 40 equal steps, bends the strip into arcs of radius R = EI/(f M) at the load
// fraction f (exact for a pure moment about a fixed axis: the curvature is M/EI everywhere), so
// the free end lies at (R sin(L/R), -R (1 - cos(L/R))) from the clamped one: a quarter circle at
// f = 1/4, a half circle at f = 1/2 and back at the root at f = 1. Every step converges within a
// few Newton iterations, quadratically (the tangent carries the geometric stiffness of the
// turning elements).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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

// The strip [0, L] x [0, b] of along x across shell4 cells, clamped at x = 0, the moment shared
// equally by the nodes of the end x = L (half shares at the two corners).
struct RollUpData {
  int32_t along = 12;
  int32_t across = 1;
  double length = 12.0;
  double width = 1.0;
  double thickness = 0.1;
  double young = 1.2e6;
  double poisson = 0.0;
  int32_t steps = 40;
  double circles = 1.0;  // the moment in units of 2 pi EI/L
  double tolerance = 1e-6;
  // Rotations about x and z held at every node: no anticlastic curvature, the strip bends as a
  // plate in cylindrical bending (its bending stiffness the plate's D per width).
  bool cylindrical = false;
  int32_t formulation = 1;  // geometry_formulation: 1 total_lagrangian, 2 updated_lagrangian
  int32_t iterations = 5;   // the most a step may take
  bool triangles = false;   // each cell two shell3, across its diagonal from node (i, j) to (i + 1, j + 1)
  std::string name = "strip";

  // EI of the strip: E b t^3/12; with the anticlastic curvature held, D b = E b t^3/(12 (1 - nu^2)).
  double rigidity() const {
    const double beam = young * width * thickness * thickness * thickness / 12.0;
    return cylindrical ? beam / (1.0 - poisson * poisson) : beam;
  }
  double moment() const { return 2.0 * M_PI * circles * rigidity() / length; }
  int32_t node(int32_t i, int32_t j) const { return 1 + i + (along + 1) * j; }
  // The free end's place relative to the clamped end at load fraction f (x along the strip, z
  // across it; the moment about +y turns the strip towards -z).
  void tip(double fraction, double* x, double* z) const {
    const double radius = rigidity() / (fraction * moment());
    const double angle = length / radius;
    *x = radius * std::sin(angle);
    *z = -radius * (1.0 - std::cos(angle));
  }
};

examples::Job rollUpJob(const RollUpData& d) {
  examples::Job job;
  job.name = d.name;
  char line[160];
  for (int32_t j = 0; j <= d.across; ++j) {
    for (int32_t i = 0; i <= d.along; ++i) {
      std::snprintf(line, sizeof line, "node %d %.17g %.17g 0\n", d.node(i, j), d.length * i / d.along,
                    d.width * j / d.across);
      job.fe += line;
    }
  }
  std::string cells, clamped, loaded, all;
  for (int32_t j = 0; j < d.across; ++j) {
    for (int32_t i = 0; i < d.along; ++i) {
      const int32_t e = 1 + i + d.along * j;
      if (d.triangles) {
        const int32_t second = e + d.along * d.across;
        std::snprintf(line, sizeof line, "shell3 %d 0 %d %d %d\nshell3 %d 0 %d %d %d\n", e, d.node(i, j),
                      d.node(i + 1, j), d.node(i + 1, j + 1), second, d.node(i, j), d.node(i + 1, j + 1),
                      d.node(i, j + 1));
        job.fe += line;
        cells += " " + std::to_string(e) + " " + std::to_string(second);
        continue;
      }
      std::snprintf(line, sizeof line, "shell4 %d 0 %d %d %d %d\n", e, d.node(i, j), d.node(i + 1, j), d.node(i, j + 1),
                    d.node(i + 1, j + 1));
      job.fe += line;
      cells += " " + std::to_string(e);
    }
  }
  for (int32_t j = 0; j <= d.across; ++j) {
    clamped += " " + std::to_string(d.node(0, j));
    for (int32_t i = 0; i <= d.along; ++i) all += " " + std::to_string(d.node(i, j));
  }
  job.geo = "bodyelement 1 = Strip\nbodyelement 1" + cells + "\nfacenode 1 = Clamped end\nfacenode 1" + clamped +
            "\nfacenode 2 = All nodes\nfacenode 2" + all + "\n";
  const std::string increment = exactNumber(1.0 / d.steps);
  std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel>\n\t<xmd_version>2.53</xmd_version>\n";
  x += "\t<system>\n\t\t<data_title>Cantilever strip rolled up by an end moment</data_title>\n";
  x += "\t\t<field_dimension>3</field_dimension>\n\t\t<geometry_formulation>" + std::to_string(d.formulation) +
       "</geometry_formulation>\n";
  x += "\t\t<sys_analysis_type>static</sys_analysis_type>\n";
  x += "\t\t<sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>\n";
  x += "\t\t<sys_timestep>\n\t\t\t<start_time>0</start_time>\n\t\t\t<finish_time>1</finish_time>\n"
       "\t\t\t<start_time_increment>" + increment + "</start_time_increment>\n\t\t</sys_timestep>\n";
  x += "\t\t<sys_timestep_solver>\n\t\t\t<solver1>solver_direct</solver1>\n\t\t\t<solver2>solver_direct</solver2>\n"
       "\t\t</sys_timestep_solver>\n";
  x += "\t\t<sys_timestep_solver_tolerance>\n\t\t\t<errornorm>" + exactNumber(d.tolerance) +
       "</errornorm>\n\t\t\t<maxiter>12</maxiter>\n\t\t\t<bool_automaticstep>0</bool_automaticstep>\n"
       "\t\t\t<minstepsize>" + increment + "</minstepsize>\n\t\t\t<maxstepsize>" + increment +
       "</maxstepsize>\n\t\t</sys_timestep_solver_tolerance>\n\t</system>\n";
  x += "\t<material i=\"0\">\n\t\t<name>strip material</name>\n\t\t<material_type i=\"0\">continuum_field"
       "</material_type>\n\t\t<geometry i=\"0\">4</geometry>\n\t\t<geometry i=\"1\">1</geometry>\n";
  x += "\t\t<prop_young_modulus>\n\t\t\t<value>" + exactNumber(d.young) + "</value>\n\t\t</prop_young_modulus>\n";
  x += "\t\t<prop_poisson_ratio>\n\t\t\t<value>" + exactNumber(d.poisson) + "</value>\n\t\t</prop_poisson_ratio>\n";
  x += "\t\t<prop_thickness>\n\t\t\t<value>" + exactNumber(d.thickness) + "</value>\n\t\t</prop_thickness>\n";
  x += "\t</material>\n";
  int32_t index = 0;
  x += condition(index++, "clamped end", "bc_nodefixed", 6, 1, {"dispx", "dispy", "dispz", "rotx", "roty", "rotz"},
                 {0, 0, 0, 0, 0, 0});
  if (d.cylindrical) x += condition(index++, "no anticlastic curvature", "bc_nodefixed", 6, 2, {"rotx", "rotz"}, {0, 0});
  for (int32_t j = 0; j <= d.across; ++j) {
    const double share = (j == 0 || j == d.across ? 0.5 : 1.0) / d.across;
    x += condition(index++, "end moment " + std::to_string(j), "bc_nodeapplied", 3, d.node(d.along, j), {"roty"},
                   {share * d.moment()});
  }
  job.xmd = x + "</feamodel>\n";
  return job;
}

// The strip rolls up: at a quarter, a half and the whole of the moment each end node lies on
// its circle within 1 % of L, and at the whole moment back at the clamped end; no step needs
// more than d.iterations (5) iterations to a tolerance of 1e-6, and each step's last error is
// below 0.05 of the one before (Newton's iteration converges quadratically).
void expectRollUp(const RollUpData& d) {
  SCOPED_TRACE(d.name);
  TempDir dir;
  const examples::Job job = rollUpJob(d);
  const std::string model = writeJob(job, dir.path());
  const std::optional<int> status = runProgram(dir, model, true);
  const std::string log = readFile(dir.file(job.name + ".log"));
  ASSERT_EQ(status, std::optional<int>(0)) << log;
  const std::vector<int32_t> iterations = iterationsPerStep(log);
  ASSERT_EQ(iterations.size(), static_cast<std::size_t>(d.steps)) << log;
  for (std::size_t k = 0; k < iterations.size(); ++k) {
    EXPECT_GE(iterations[k], 2) << "step " << k + 1;
    EXPECT_LE(iterations[k], d.iterations) << "step " << k + 1 << "\n" << log;
  }
  const std::vector<std::vector<double>> norms = iterationErrorNorms(log);
  ASSERT_EQ(norms.size(), iterations.size());
  for (std::size_t k = 0; k < norms.size(); ++k) {
    const std::vector<double>& step = norms[k];
    ASSERT_GE(step.size(), 3u) << "step " << k + 1;
    EXPECT_LT(step.back(), 0.05 * step[step.size() - 2]) << "step " << k + 1 << "\n" << log;
  }
  const ShellRun run = readShellRun(dir, job.name);
  ASSERT_EQ(run.file.steps.size(), static_cast<std::size_t>(d.steps));
  for (const int32_t step : {d.steps / 4, d.steps / 2, d.steps}) {
    const oub::Step& result = run.file.steps[static_cast<std::size_t>(step - 1)];
    const double fraction = static_cast<double>(step) / d.steps;
    ASSERT_NEAR(result.time, fraction, 1e-9);
    double x = 0.0, z = 0.0;
    d.tip(fraction, &x, &z);
    for (int32_t j = 0; j <= d.across; ++j) {
      const auto value = [&](const char* name) {
        const std::vector<float>& row = result.rows.at(static_cast<std::size_t>(d.node(d.along, j)));
        return static_cast<double>(row.at(run.column.at(name)));
      };
      SCOPED_TRACE("load fraction " + std::to_string(fraction) + ", end node " + std::to_string(d.node(d.along, j)));
      EXPECT_NEAR(d.length + value("dispx"), x, 0.01 * d.length);
      EXPECT_NEAR(value("dispz"), z, 0.01 * d.length);
      EXPECT_NEAR(value("dispy"), 0.0, 0.01 * d.length);
      // The end turns by L/R about y (the sum of the steps' turns; all about y here).
      EXPECT_NEAR(value("roty"), 2.0 * M_PI * fraction, 0.01 * 2.0 * M_PI * fraction);
    }
  }
  // Back at the root.
  const oub::Step& last = run.file.steps.back();
  for (int32_t j = 0; j <= d.across; ++j) {
    const std::vector<float>& row = last.rows.at(static_cast<std::size_t>(d.node(d.along, j)));
    const double dx = d.length + row.at(run.column.at("dispx")), dz = row.at(run.column.at("dispz"));
    EXPECT_LT(std::hypot(dx, dz), 0.01 * d.length) << "end node " << d.node(d.along, j);
  }
}

// nu = 0: the strip's rotations are all free, and EI = E b t^3/12 holds whatever the width.
TEST(ShellRollUp, StripWithoutPoissonEffectRollsIntoAFullCircle) {
  RollUpData d;
  d.name = "strip_free";
  expectRollUp(d);
}

// nu = 0.3 with the anticlastic curvature held (rotations about x and z held at every node): the
// plate strip in cylindrical bending, EI = D b; a wider cell and a Young's modulus of its own.
TEST(ShellRollUp, PlateStripInCylindricalBendingRollsIntoAFullCircle) {
  RollUpData d;
  d.name = "strip_cylindrical";
  d.poisson = 0.3;
  d.cylindrical = true;
  d.width = 1.5;
  d.young = 2.1e6;
  expectRollUp(d);
}

// Poisson's ratio 0.3 and free edges on a strip one element wide, under both finite-rotation
// formulations: the strip rolls into a full circle. Its width is three times its thickness, so
// that b^2/(R t) stays below 0.5 and the strip bends as a beam, EI = E b t^3/12 (the end lies
// within 0.2 % of L of its circle; a strip as wide as a cell is long, on two elements across,
// stiffens towards the plate's D b as it rolls up and its end stops 3.7 % of L short of the root).
// The anticlastic turn about the strip's axis frees itself along the strip through the elements'
// hourglass modes, whose forces are those of the total state, and each node's rotation relative
// to the element is carried from step to step (a step's bend of a node that has turned about
// the strip's axis does not commute with that turn); the small drilling penalty of the
// directors holds the start-of-step normal within a step, so that Newton's iteration converges
// quadratically (with the current normal it converged linearly, in 6 to 10 iterations a step,
// the last error 0.1 of the one before).
//
// The same strip of shell3, each cell two triangles across its diagonal, whose assumed-shear
// deviations are those of the total state: the diagonals couple the anticlastic bend with a
// sideways drift of the end that falls with the mesh (2.7 % of L on 12 cells, 1.4 % on 24), so
// 48 cells; their first step takes up to 10 iterations.
TEST(ShellRollUp, NarrowStripWithPoissonEffectAndFreeEdgesRollsIntoAFullCircle) {
  struct Mesh {
    bool triangles;
    int32_t along;
    int32_t iterations;
  };
  for (const Mesh mesh : {Mesh{false, 12, 8}, Mesh{true, 48, 10}}) {
    for (const int32_t formulation : {1, 2}) {
      RollUpData d;
      d.name = std::string(mesh.triangles ? "narrow3" : "narrow4") + (formulation == 1 ? "_total" : "_updated");
      d.formulation = formulation;
      d.triangles = mesh.triangles;
      d.along = mesh.along;
      d.iterations = mesh.iterations;
      d.poisson = 0.3;
      d.width = 0.3;
      d.young = 1.6e6;
      expectRollUp(d);
    }
  }
}

// The free end of a finished run: its place and turns (dispx, dispz, rotx, roty) at node j.
struct EndState {
  double x = 0.0, z = 0.0, rotx = 0.0, roty = 0.0;
};
EndState runEnd(const RollUpData& d, int32_t j) {
  TempDir dir;
  const examples::Job job = rollUpJob(d);
  const std::string model = writeJob(job, dir.path());
  const std::optional<int> status = runProgram(dir, model, true);
  const std::string log = readFile(dir.file(job.name + ".log"));
  EXPECT_EQ(status, std::optional<int>(0)) << log;
  EXPECT_EQ(log.find("Fail to converge"), std::string::npos) << log;
  const ShellRun run = readShellRun(dir, job.name);
  EndState end;
  const int32_t node = d.node(d.along, j);
  end.x = d.length + run.value("dispx", node);
  end.z = run.value("dispz", node);
  end.rotx = run.value("rotx", node);
  end.roty = run.value("roty", node);
  return end;
}

// Poisson's ratio 0.3 and free edges on a strip one element wide: the anticlastic turn about the
// strip's axis is held at the clamped end and frees itself along the strip through the
// elements' hourglass modes. Their forces are those of the total state, so the same moment (0.04
// of the roll-up moment, the end turning by about 0.24 rad) ends in the same state whether it is
// applied in one step or in ten (with the forces of each step's increment alone the hourglass
// modes lose their hold: the end's anticlastic turn in ten steps is half that of one step), and
// the end turns between M L/(D b) (anticlastic curvature held) and M L/(E I) (free).
TEST(ShellRollUp, StripWithPoissonEffectEndsInTheSameStateInOneStepAndInTen) {
  RollUpData d;
  d.name = "strip_poisson";
  d.poisson = 0.3;
  d.circles = 0.04;
  d.young = 1.6e6;
  d.steps = 1;
  const EndState one = runEnd(d, 0);
  d.steps = 10;
  const EndState ten = runEnd(d, 0);
  const double beam = d.moment() * d.length / d.rigidity();
  const double plate = beam * (1.0 - d.poisson * d.poisson);
  EXPECT_GT(one.roty, plate);
  EXPECT_LT(one.roty, beam);
  EXPECT_NEAR(ten.roty, one.roty, 1e-3 * one.roty);
  EXPECT_NEAR(ten.x, one.x, 1e-3 * d.length);
  EXPECT_NEAR(ten.z, one.z, 1e-3 * std::fabs(one.z));
  // The anticlastic turn of the end: its sign and size (about nu M/(E I) b/2).
  const double anticlastic = d.poisson * d.moment() / d.rigidity() * d.width / 2.0;
  EXPECT_GT(std::fabs(one.rotx), 0.5 * anticlastic);
  EXPECT_LT(std::fabs(one.rotx), 3.0 * anticlastic);
  EXPECT_NEAR(ten.rotx, one.rotx, 0.01 * std::fabs(one.rotx));
}

}  // namespace
}  // namespace vorbix::test
