// Shells under pressure with the finite-rotation formulations, in real runs of the program.
//
// A square plate of shell4 in the plane z = 0, its four edges held in their three displacements
// (the immovable simple support; rotations free), under a uniform pressure: the reference point of
// the pressure is the origin, which lies in the plate's plane, so the side the pressure acts on is
// that of the elements' node order (+z here), chosen on the undeformed plate and kept as it
// deflects and its facets turn; the load follows the facets' normals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "program_run.h"
#include "shell_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

struct PressurePlateData {
  int32_t divisions = 16;
  double side = 10.0;
  double thickness = 0.1;
  double young = 1.0e7;
  double poisson = 0.3;
  double pressure = 0.01;
  int32_t formulation = 1;  // geometry_formulation: 1 total_lagrangian, 2 updated_lagrangian
  int32_t steps = 1;
  // The elements' node order turned over (their normals along -z).
  bool turnedOver = false;
  // The pressure's reference point (three values after the pressure); none: the origin.
  std::vector<double> referencePoint;
  std::string name = "plate";

  double rigidity() const { return young * thickness * thickness * thickness / (12.0 * (1.0 - poisson * poisson)); }
  // The thin plate's centre deflection (Navier's series): 0.00406235 q a^4 / D.
  double navier() const { return 0.00406235 * pressure * side * side * side * side / rigidity(); }
  int32_t node(int32_t i, int32_t j) const { return 1 + i + (divisions + 1) * j; }
  int32_t centreNode() const { return node(divisions / 2, divisions / 2); }
};

// A group line of the geometry file: 31 values on the first line, 30 on each continuation line.
std::string group(const char* database, int32_t id, const std::string& name, const std::vector<int32_t>& values) {
  const std::string head = std::string(database) + " " + std::to_string(id);
  std::string out = head + " = " + name + "\n" + head;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i == 31 || (i > 31 && (i - 31) % 30 == 0)) out += "\n";
    out += " " + std::to_string(values[i]);
  }
  return out + "\n";
}

examples::Job plateJob(const PressurePlateData& d) {
  examples::Job job;
  job.name = d.name;
  const int32_t n = d.divisions;
  char line[160];
  for (int32_t j = 0; j <= n; ++j) {
    for (int32_t i = 0; i <= n; ++i) {
      std::snprintf(line, sizeof line, "node %d %.17g %.17g 0\n", d.node(i, j), d.side * i / n, d.side * j / n);
      job.fe += line;
    }
  }
  std::vector<int32_t> cells, edges;
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t i = 0; i < n; ++i) {
      const int32_t e = 1 + i + n * j;
      const int32_t second = d.turnedOver ? d.node(i, j + 1) : d.node(i + 1, j);
      const int32_t third = d.turnedOver ? d.node(i + 1, j) : d.node(i, j + 1);
      std::snprintf(line, sizeof line, "shell4 %d 0 %d %d %d %d\n", e, d.node(i, j), second, third,
                    d.node(i + 1, j + 1));
      job.fe += line;
      cells.push_back(e);
    }
  }
  for (int32_t j = 0; j <= n; ++j) {
    for (int32_t i = 0; i <= n; ++i) {
      if (i == 0 || j == 0 || i == n || j == n) edges.push_back(d.node(i, j));
    }
  }
  job.geo = group("bodyelement", 1, "Plate", cells) + group("faceelement", 1, "Loaded surface", cells) +
            group("facenode", 1, "Edges", edges);
  const std::string increment = exactNumber(1.0 / d.steps);
  std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel>\n\t<xmd_version>2.53</xmd_version>\n";
  x += "\t<system>\n\t\t<data_title>Square plate under pressure</data_title>\n";
  x += "\t\t<field_dimension>3</field_dimension>\n\t\t<geometry_formulation>" + std::to_string(d.formulation) +
       "</geometry_formulation>\n";
  x += "\t\t<sys_analysis_type>static</sys_analysis_type>\n";
  x += "\t\t<sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>\n";
  x += "\t\t<sys_timestep>\n\t\t\t<start_time>0</start_time>\n\t\t\t<finish_time>1</finish_time>\n"
       "\t\t\t<start_time_increment>" +
       increment + "</start_time_increment>\n\t\t</sys_timestep>\n";
  x += "\t\t<sys_timestep_solver>\n\t\t\t<solver1>solver_direct</solver1>\n\t\t\t<solver2>solver_direct</solver2>\n"
       "\t\t</sys_timestep_solver>\n";
  x += "\t\t<sys_timestep_solver_tolerance>\n\t\t\t<errornorm>1e-06</errornorm>\n\t\t\t<maxiter>12</maxiter>\n"
       "\t\t\t<bool_automaticstep>0</bool_automaticstep>\n\t\t\t<minstepsize>" +
       increment + "</minstepsize>\n\t\t\t<maxstepsize>" + increment +
       "</maxstepsize>\n\t\t</sys_timestep_solver_tolerance>\n"
       "\t</system>\n";
  x += "\t<material i=\"0\">\n\t\t<name>plate material</name>\n\t\t<material_type i=\"0\">continuum_field"
       "</material_type>\n\t\t<geometry i=\"0\">4</geometry>\n\t\t<geometry i=\"1\">1</geometry>\n";
  x += "\t\t<prop_young_modulus>\n\t\t\t<value>" + exactNumber(d.young) + "</value>\n\t\t</prop_young_modulus>\n";
  x += "\t\t<prop_poisson_ratio>\n\t\t\t<value>" + exactNumber(d.poisson) + "</value>\n\t\t</prop_poisson_ratio>\n";
  x += "\t\t<prop_thickness>\n\t\t\t<value>" + exactNumber(d.thickness) + "</value>\n\t\t</prop_thickness>\n";
  x += "\t</material>\n";
  x += condition(0, "simple supports", "bc_nodefixed", 6, 1, {"dispx", "dispy", "dispz"}, {0, 0, 0});
  std::vector<double> values = {d.pressure};
  values.insert(values.end(), d.referencePoint.begin(), d.referencePoint.end());
  x += condition(1, "pressure", "bc_pressure", 5, 1, {}, values);
  job.xmd = x + "</feamodel>\n";
  return job;
}

struct PlateRun {
  ShellRun run;
  std::vector<int32_t> iterations;
  std::string log;
};

PlateRun runPlate(const PressurePlateData& d) {
  PlateRun out;
  TempDir dir;
  const examples::Job job = plateJob(d);
  const std::string model = writeJob(job, dir.path());
  const std::optional<int> status = runProgram(dir, model, true);
  out.log = readFile(dir.file(job.name + ".log"));
  EXPECT_EQ(status, std::optional<int>(0)) << out.log;
  out.iterations = iterationsPerStep(out.log);
  out.run = readShellRun(dir, job.name);
  return out;
}

// Every step converges to 1e-6 in at most `most` iterations, and the run reports no failure.
void expectConverged(const PlateRun& r, const PressurePlateData& d, int32_t most) {
  EXPECT_EQ(r.log.find("Fail to converge"), std::string::npos) << r.log;
  ASSERT_EQ(r.iterations.size(), static_cast<std::size_t>(d.steps)) << r.log;
  for (std::size_t k = 0; k < r.iterations.size(); ++k) {
    EXPECT_LE(r.iterations[k], most) << "step " << k + 1 << "\n" << r.log;
  }
}

// A small pressure (centre deflection 0.0044 t): both finite-rotation formulations give the
// thin plate's linear deflection within 1 % in one step of a few iterations. (Before the side
// was kept, the first deflection put the reference point, the origin, on the other side of the
// elements that had turned, their load changed direction and Newton's iteration never settled.)
TEST(ShellPressureNonlinear, SmallPressureGivesTheLinearDeflection) {
  for (const int32_t formulation : {1, 2}) {
    SCOPED_TRACE("geometry_formulation " + std::to_string(formulation));
    PressurePlateData d;
    d.formulation = formulation;
    d.name = "small_" + std::to_string(formulation);
    const PlateRun r = runPlate(d);
    expectConverged(r, d, 4);
    EXPECT_NEAR(r.run.value("dispz", d.centreNode()), d.navier(), 0.01 * d.navier());
  }
}

// A pressure of 40 (a linear deflection of 18 t): the membrane forces of the immovable edges
// carry most of it and the centre deflects by 2.1 t, in 10 equal steps. Reference: the peer
// solver's geometrically nonlinear static step (NLGEOM, follower pressure) on the same 16 x 16
// mesh of four-node shells S4 (E 1e7, nu 0.3, thickness 0.1, the edge nodes held in directions
// 1 to 3, *DLOAD P 40 on all elements, increments of 0.05): centre deflection 0.2103592 (0.2104
// on 32 x 32). The load's side follows the elements' node order when the reference point lies
// in the plate's plane, and the reference point otherwise: a point above the plate pushes it
// down (-n).
TEST(ShellPressureNonlinear, LargeDeflectionMatchesThePeerSolver) {
  constexpr double kPeer = 0.2103592;
  struct Case {
    const char* name;
    int32_t formulation;
    bool turnedOver;
    std::vector<double> referencePoint;
    double sign;
  };
  const Case cases[] = {
      {"total_in_plane", 1, false, {}, 1.0},
      {"updated_in_plane", 2, false, {}, 1.0},
      {"turned_over_in_plane", 1, true, {}, -1.0},
      {"point_above", 1, false, {5.0, 5.0, 1.0}, -1.0},
      {"turned_over_point_above", 1, true, {5.0, 5.0, 1.0}, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PressurePlateData d;
    d.name = c.name;
    d.pressure = 40.0;
    d.steps = 10;
    d.formulation = c.formulation;
    d.turnedOver = c.turnedOver;
    d.referencePoint = c.referencePoint;
    const PlateRun r = runPlate(d);
    expectConverged(r, d, 8);
    EXPECT_NEAR(r.run.value("dispz", d.centreNode()), c.sign * kPeer, 0.02 * kPeer);
  }
}

}  // namespace
}  // namespace vorbix::test
