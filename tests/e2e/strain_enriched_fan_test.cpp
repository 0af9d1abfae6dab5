// A strain-enriched node patch of structural shells larger than 64 nodes, through the program:
// a fan of 70 shell3 around one node (its patch holds 71 nodes) in an inclined plane, every
// rim node held at a linear in-plane displacement field. The membrane patch test is exact: the
// centre node takes the same field, with one and with four worker threads.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "example_jobs.h"
#include "program_run.h"
#include "shell_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// Seventy triangles around one centre node give that node a patch of 71 nodes (the centre plus 70
// rim nodes), which is the size the log must report below.
constexpr int32_t kSectors = 70;

// The fan in the plane of the example shell patch (origin o, unit axes e1 and e2): centre node 1
// off the middle, rim nodes 2 .. 71 on a wavy circle, shell3 (1, k, k + 1).
examples::Job fan(const examples::ShellPatchData& data) {
  examples::Job job;
  job.name = "fan";
  std::string conditions;
  // Each coordinate is rounded through its exact text form, so the numbers written to the mesh are
  // the same ones used for the rim displacements.
  const auto point = [&](double u, double v, double* x) {
    data.place(u, v, x);
    for (int32_t c = 0; c < 3; ++c) x[c] = std::stod(exactNumber(x[c]));
  };
  double x[3];
  // The centre sits off the middle, so the patch is not symmetric about it.
  point(0.13, -0.07, x);
  job.fe = "/* fan */\nnode 1 " + exactNumber(x[0]) + " " + exactNumber(x[1]) + " " + exactNumber(x[2]) + "\n";
  for (int32_t k = 0; k < kSectors; ++k) {
    const double angle = 2.0 * M_PI * k / kSectors;
    // The radius swings between 0.9 and 1.1 three times around the circle; at k = 0 the angle is 0
    // and r = 1.0, so node 2 lies at (1, 0) in the plane.
    const double r = 1.0 + 0.1 * std::sin(3.0 * angle);
    point(r * std::cos(angle), r * std::sin(angle), x);
    const int32_t n = k + 2;
    job.fe += "node " + std::to_string(n) + " " + exactNumber(x[0]) + " " + exactNumber(x[1]) + " " +
              exactNumber(x[2]) + "\n";
    double u[3];
    data.displacement(x, u);
    // Each rim node gets a node-fixed condition on geometry type 3 with its node id, holding
    // dispx, dispy and dispz at the field value for its rounded position.
    conditions += "<boundary_condition i=\"" + std::to_string(k) +
                  "\"><type>bc_nodefixed</type><geometry i=\"0\">3</geometry><geometry i=\"1\">" + std::to_string(n) +
                  "</geometry><type_variables i=\"0\">dispx</type_variables><type_variables i=\"1\">dispy"
                  "</type_variables><type_variables i=\"2\">dispz</type_variables>";
    for (int32_t c = 0; c < 3; ++c) {
      conditions += "<type_values i=\"" + std::to_string(c) + "\">" + exactNumber(u[c]) + "</type_values>";
    }
    conditions += "<time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">0</time_values>"
                  "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time>"
                  "</boundary_condition>\n";
  }
  job.geo = "bodyelement 1 = Fan\nbodyelement 1";
  for (int32_t k = 0; k < kSectors; ++k) {
    // Shell k + 1 joins the centre with rim nodes k + 2 and the next rim node; the modulo closes
    // the fan, so k = 69 joins nodes 71 and 2.
    job.fe += "shell3 " + std::to_string(k + 1) + " 0 1 " + std::to_string(k + 2) + " " +
              std::to_string((k + 1) % kSectors + 2) + "\n";
    job.geo += " " + std::to_string(k + 1);
  }
  job.geo += "\n";
  // The opt_fem flag set to 1 is what turns on the strain-enriched mode, the same flag the field
  // tests add only when enriched; the material covers body group 1, which holds all 70 shells.
  job.xmd = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
            "<field_dimension>3</field_dimension><opt_fem i=\"0\">1</opt_fem>"
            "<sys_analysis_type>static</sys_analysis_type>"
            "<sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>"
            "<sys_timestep><start_time>0</start_time><finish_time>1</finish_time>"
            "<start_time_increment>1</start_time_increment></sys_timestep>"
            "<sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2>"
            "</sys_timestep_solver><sys_timestep_solver_tolerance><errornorm>0.001</errornorm><maxiter>5</maxiter>"
            "<bool_automaticstep>0</bool_automaticstep><minstepsize>0.1</minstepsize><maxstepsize>1</maxstepsize>"
            "</sys_timestep_solver_tolerance></system>\n"
            "<material><name>fan</name><material_type i=\"0\">continuum_field</material_type>"
            "<geometry i=\"0\">4</geometry><geometry i=\"1\">1</geometry>"
            "<prop_young_modulus><value>" + exactNumber(data.young) + "</value></prop_young_modulus>"
            "<prop_poisson_ratio><value>0.3</value></prop_poisson_ratio>"
            "<prop_thickness><value>" + exactNumber(data.thickness) + "</value></prop_thickness></material>\n" +
            conditions + "</feamodel>\n";
  return job;
}

TEST(StrainEnrichedFanRun, APatchOfSeventyOneNodesPassesTheMembranePatchTest) {
  const examples::ShellPatchData data;
  const examples::Job job = fan(data);
  double centre[3];
  {
    // The expected centre value comes from node 1 as read back from the written mesh file, so it
    // uses exactly the coordinates the program reads.
    TempDir dir;
    writeFile(dir.file("fan.fe"), job.fe);
    const std::map<int32_t, Point> nodes = meshNodes(dir.file("fan.fe"));
    data.displacement(nodes.at(1).data(), centre);
  }
  // The same job is run with one and with four worker threads, and both runs must reproduce the
  // field at the centre.
  for (const char* threads : {"1", "4"}) {
    TempDir dir;
    const std::string model = writeJob(job, dir.path());
    const std::optional<int> status = runProgram(dir, model, true, {{"NUMBER_OF_PROCESSORS", threads}});
    const std::string log = readFile(dir.file("fan.log"));
    ASSERT_EQ(status, std::optional<int>(0)) << log;
    EXPECT_NE(log.find("Strain-Enriched Finite Element Analysis activated."), std::string::npos) << log;
    // A reported size of 71 confirms the patch really exceeds 64 nodes.
    EXPECT_NE(log.find("Maximum Dravo element size= 71,"), std::string::npos) << log;
    // The run must not fall back to a reduced enrichment for the large patch.
    EXPECT_EQ(log.find("reduced enrichment"), std::string::npos) << log;
    const ShellRun run = readShellRun(dir, job.name);
    const char* names[3] = {"dispx", "dispy", "dispz"};
    for (int32_t c = 0; c < 3; ++c) {
      // Node 1 is the only free node, so an exact patch test means its displacement matches the
      // linear field to within 1e-9.
      EXPECT_NEAR(run.value(names[c], 1), centre[c], 1e-9) << names[c] << " with " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace vorbix::test
