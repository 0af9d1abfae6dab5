// A cantilever bent far under the total Lagrangian formulation, through the program itself: its
// points decompose F = R U exactly and take the rate tangent of that decomposition, so that each
// increment converges in two iterations, and the tip follows a peer solver's.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "program_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// The Newton iterations of each step of the run, from its "Iter <n>" lines.
std::vector<int> iterationsOfEachStep(const std::string& log) {
  std::vector<int> steps;
  for (size_t at = log.find("Iter "); at != std::string::npos; at = log.find("Iter ", at + 1)) {
    if (at != 0 && log[at - 1] != '\n') continue;
    const int iteration = std::atoi(log.c_str() + at + 5);
    if (iteration == 1) steps.push_back(0);
    if (!steps.empty()) steps.back() = iteration;
  }
  return steps;
}

// Nodal forces of a fixed direction (dead loads) along z on the nodes of the end face x = L of a
// 2 x 2 cell face: a uniform traction of 100 as consistent nodal forces (each cell's 25 a quarter
// to each of its corners: 6.25 on a corner, 12.5 on an edge's middle node, 25 on the centre), in
// place of the example's tip traction (which under total_lagrangian turns with the face).
std::string deadEndForces(const std::map<int32_t, Point>& nodes, double length, double width, double height) {
  std::map<int, std::vector<int32_t>> byShares;  // quarters of a cell -> nodes
  for (const auto& [id, x] : nodes) {
    if (std::abs(x[0] - length) > 1e-9) continue;
    const bool yEdge = std::abs(x[1]) < 1e-9 || std::abs(x[1] - width) < 1e-9;
    const bool zEdge = std::abs(x[2]) < 1e-9 || std::abs(x[2] - height) < 1e-9;
    byShares[(yEdge ? 1 : 2) * (zEdge ? 1 : 2)].push_back(id);
  }
  std::string xml;
  int position = 1;
  for (const auto& [shares, members] : byShares) {
    xml += "\t<boundary_condition i=\"" + std::to_string(position) + "\">\n\t\t<bc_name>end force " +
           std::to_string(position) + "</bc_name>\n\t\t<type>bc_nodeapplied</type>\n";
    int g = 0;
    for (const int32_t id : members) {
      xml += "\t\t<geometry i=\"" + std::to_string(g++) + "\">3</geometry>\n";
      xml += "\t\t<geometry i=\"" + std::to_string(g++) + "\">" + std::to_string(id) + "</geometry>\n";
    }
    char value[32];
    std::snprintf(value, sizeof value, "%.17g", 6.25 * shares);
    xml += std::string("\t\t<type_variables i=\"0\">dispz</type_variables>\n\t\t<type_values i=\"0\">") + value +
           "</type_values>\n\t\t<time>\n\t\t\t<type>1</type>\n\t\t\t<time_values i=\"0\">0</time_values>\n"
           "\t\t\t<time_values i=\"1\">0</time_values>\n\t\t\t<time_values i=\"2\">1</time_values>\n"
           "\t\t\t<time_values i=\"3\">1</time_values>\n\t\t</time>\n\t</boundary_condition>\n";
    ++position;
  }
  return xml;
}

// The 20 x 2 x 2 hexa8 cantilever (10 x 1 x 1, E 210000, nu 0.3, the plain 2 x 2 x 2 Gauss rule)
// clamped at x = 0 under a dead tip shear of 100 along z on its end face (deadEndForces), raised
// in 10 equal fixed increments: the tip moves by about a sixth of the length and turns by some
// 0.25 rad. The mean z displacement of the end face's nodes against the peer solver ccx on the
// same mesh (C3D8, NLGEOM, the same nodal forces, 10 increments): 1.6236, within 0.3 %. Every
// increment converges in two iterations (the first in three: the run starts from no deflection
// at all); with the rate tangent of the iterated decomposition and without the stress's own
// terms it took three and more, 31 in all.
TEST(LargeDeflectionRun, CantileverUnderADeadTipShearFollowsThePeerInTwoIterationsAnIncrement) {
  examples::CantileverData beam;
  beam.young = 210000.0;
  beam.poisson = 0.3;
  beam.load = 100.0;
  beam.tolerance = 0.05;
  beam.iterations = 20;
  examples::Job job = examples::hexaCantilever(20, 2, 2, beam);
  job.xmd = replaced(job.xmd, "<field_dimension>3</field_dimension>",
                     "<field_dimension>3</field_dimension>\n\t\t<geometry_formulation>1</geometry_formulation>");
  job.xmd = replaced(job.xmd, "<start_time_increment>1</start_time_increment>",
                     "<start_time_increment>0.1</start_time_increment>");
  const size_t name = job.xmd.find("</name>", job.xmd.find("<material"));
  ASSERT_NE(name, std::string::npos);
  job.xmd.insert(name + 7, "\n\t\t<integration_type>intgauss</integration_type>");

  TempDir dir;
  writeFile(dir.file(job.name + ".fe"), job.fe);
  writeFile(dir.file(job.name + ".geo"), job.geo);
  const std::map<int32_t, Point> nodes = meshNodes(dir.file(job.name + ".fe"));
  const size_t tip = job.xmd.find("\t<boundary_condition i=\"1\">");
  const size_t tipEnd = job.xmd.find("</boundary_condition>", tip);
  ASSERT_NE(tipEnd, std::string::npos);
  ASSERT_NE(job.xmd.find("<bc_name>tip shear</bc_name>", tip), std::string::npos);
  job.xmd.replace(tip, tipEnd + 22 - tip, deadEndForces(nodes, beam.length, beam.width, beam.height));
  writeFile(dir.file(job.name + ".xmd"), job.xmd);
  ASSERT_EQ(runProgram(dir, dir.file(job.name + ".xmd"), true), 0);
  const std::string log = readFile(dir.file(job.name + ".log"));

  const std::vector<int> steps = iterationsOfEachStep(log);
  ASSERT_EQ(steps.size(), 10u) << log;
  EXPECT_LE(steps[0], 3) << log;
  for (size_t k = 1; k < steps.size(); ++k) EXPECT_EQ(steps[k], 2) << "increment " << k + 1 << "\n" << log;

  const std::map<int32_t, Point> u = lastStepDisplacements(dir.file(job.name + ".oub"));
  int count = 0;
  const double end = meanEndDeflection(nodes, u, beam.length, &count);
  ASSERT_EQ(count, 9);
  EXPECT_NEAR(end, 1.6236, 0.003 * 1.6236);
}

}  // namespace
}  // namespace vorbix::test
