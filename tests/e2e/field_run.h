#pragma once
// Field jobs in real runs of the program: the model text pieces the field tests share (a time
// curve that always holds, a fixed nodal value, a valued property), and a run to its end with the
// node columns of its last step read back with the independent reader. Shared by the field-kernel
// and the strain-enriched field runs.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {

inline std::string timeAlways() {
  return "<time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">0</time_values>"
         "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time>";
}

// The transient conduction of the 10 x 1 x 1 beam of hexaCantilever (k 50, rho 7.8, c 0.46): its end
// x = 0 (node group 1) raised to 100 over the first second and held, the other faces insulated,
// from 0 to `finish` in fixed steps of `step` (`minStep` the smallest a cut may make) on the direct
// route.
inline std::string transientConductionBeamXmd(double finish, double step, double minStep) {
  const auto text = [](double v) {
    std::ostringstream out;
    out << v;
    return out.str();
  };
  const int steps = static_cast<int>(std::lround(finish / step));
  return R"(<?xml version="1.0" encoding="utf-8"?>
<feamodel>
	<xmd_version>2.53</xmd_version>
	<system>
		<data_title>Transient conduction in a beam, )" + std::to_string(steps) + R"( steps</data_title>
		<field_dimension>3</field_dimension>
		<sys_analysis_type>dynamic</sys_analysis_type>
		<sys_analysis_field i="0">thermal_field</sys_analysis_field>
		<sys_timestep>
			<start_time>0</start_time>
			<finish_time>)" + text(finish) + R"(</finish_time>
			<start_time_increment>)" + text(step) + R"(</start_time_increment>
		</sys_timestep>
		<sys_timestep_solver>
			<solver1>solver_direct</solver1>
			<solver2>solver_direct</solver2>
		</sys_timestep_solver>
		<sys_timestep_solver_tolerance>
			<errornorm>1e-06</errornorm>
			<maxiter>5</maxiter>
			<bool_automaticstep>0</bool_automaticstep>
			<minstepsize>)" + text(minStep) + R"(</minstepsize>
			<maxstepsize>)" + text(step) + R"(</maxstepsize>
		</sys_timestep_solver_tolerance>
	</system>
	<material i="0">
		<name>steel</name>
		<material_type i="0">thermal_field</material_type>
		<geometry i="0">4</geometry>
		<geometry i="1">1</geometry>
		<prop_thermal_conductivity><value>50</value></prop_thermal_conductivity>
		<prop_mass_density><value>7.8</value></prop_mass_density>
		<prop_thermal_capacity><value>0.46</value></prop_thermal_capacity>
	</material>
	<boundary_condition i="0">
		<bc_name>heated end</bc_name>
		<type>bc_nodefixed</type>
		<geometry i="0">6</geometry>
		<geometry i="1">1</geometry>
		<type_variables i="0">temp</type_variables>
		<type_values i="0">100</type_values>
		<time>
			<type>1</type>
			<time_values i="0">0</time_values>
			<time_values i="1">0</time_values>
			<time_values i="2">1</time_values>
			<time_values i="3">1</time_values>
			<time_values i="4">)" + text(finish) + R"(</time_values>
			<time_values i="5">1</time_values>
		</time>
	</boundary_condition>
</feamodel>
)";
}

// A value held on a node (kind 3) or on the node group of all nodes (kind 6, item 1).
inline std::string fixedValue(int kind, int32_t item, const std::string& variable, double value) {
  return "<boundary_condition><type>bc_nodefixed</type><geometry i=\"0\">" + std::to_string(kind) +
         "</geometry><geometry i=\"1\">" + std::to_string(item) + "</geometry><type_variables i=\"0\">" + variable +
         "</type_variables><type_values i=\"0\">" + exactNumber(value) + "</type_values>" + timeAlways() +
         "</boundary_condition>\n";
}

inline std::string valueProperty(const std::string& property, double value) {
  return "<" + property + "><value>" + exactNumber(value) + "</value></" + property + ">";
}

// The node columns of the last step of a results file, by name, and the run's log.
struct Results {
  oub::File file;
  std::map<std::string, std::size_t> column;
  std::string log;

  bool has(const std::string& name) const { return column.count(name) != 0; }
  double last(const std::string& name, int32_t node) const {
    const auto found = column.find(name);
    if (file.steps.empty() || found == column.end()) return NAN;
    const oub::Step& step = file.steps.back();
    if (node < 0 || static_cast<std::size_t>(node) >= step.rows.size()) return NAN;
    const std::vector<float>& row = step.rows[static_cast<std::size_t>(node)];
    return found->second < row.size() ? row[found->second] : NAN;
  }
};

// Runs the model to its end; nullopt (and a failed test) unless the run ends cleanly, without a
// warning, with a step. enriched: the log must show the strain-enriched mode with its smoothed
// elements. changes: further environment of the run (such as KIVO_SW for the export files).
inline std::optional<Results> runFieldModel(const TempDir& dir, const std::string& model, bool enriched,
                                            Environment changes = {}) {
  changes["KIVO_PROCESSEXIT"] = "";
  const std::optional<int> status = runToEnd(dir, {{model, "-o", "autoexit"}, changes}).status;
  const std::string job = std::filesystem::path(model).replace_extension().string();
  Results results;
  results.log = readFile(job + ".log");
  EXPECT_EQ(status, 0) << results.log;
  EXPECT_EQ(results.log.find("Warning"), std::string::npos) << results.log;
  if (enriched) {
    EXPECT_NE(results.log.find("Strain-Enriched Finite Element Analysis activated.\n"), std::string::npos) << results.log;
    EXPECT_NE(results.log.find("Maximum Dravo element size="), std::string::npos) << results.log;
  }
  if (status != 0) return std::nullopt;
  results.file = oub::readOubFile(job + ".oub");
  EXPECT_TRUE(results.file.sound()) << job << ".oub: " << results.file.report();
  for (std::size_t c = 0; c < results.file.nodeNames.size(); ++c) results.column.emplace(results.file.nodeNames[c], c + 1);
  if (results.file.steps.empty()) {
    ADD_FAILURE() << "no step in the results\n" << results.log;
    return std::nullopt;
  }
  return results;
}

// Writes a grid's job (the model text, closed here, its mesh and groups as job.*) and runs it
// as runFieldModel does. The grid gives fe() and geo().
template <class Grid>
std::optional<Results> runGridModel(const TempDir& dir, const Grid& grid, const std::string& xmd, bool enriched) {
  writeFile(dir.file("job.xmd"), xmd + "</feamodel>\n");
  writeFile(dir.file("job.fe"), grid.fe());
  writeFile(dir.file("job.geo"), grid.geo());
  return runFieldModel(dir, dir.file("job.xmd"), enriched);
}

// A conductor along x held at `voltage` at x = 0 and at 0 at x = lx: at every node of the grid
// the potential falls linearly, E = V/lx along x, J = sigma E along x (and, with crossCurrent,
// none across along y), and the current through either end (the nodal sums of the voltage rows)
// is `current`, the earthed end's the opposite. The grid gives nodes, indexX, nx and lx.
template <class Grid>
void expectOhmicConductor(const Results& results, const Grid& grid, double voltage, double sigma, double current,
                          bool crossCurrent) {
  const double field = voltage / grid.lx;
  double live = 0.0, earthed = 0.0;
  for (const auto& [id, x] : grid.nodes) {
    SCOPED_TRACE(id);
    EXPECT_NEAR(results.last("voltage", id), voltage * (1.0 - x[0] / grid.lx), 1e-6 * voltage);
    EXPECT_NEAR(results.last("eintensity_x", id), field, 1e-6 * field);
    EXPECT_NEAR(results.last("eintensity_y", id), 0.0, 1e-6 * field);
    EXPECT_NEAR(results.last("eintensity_z", id), 0.0, 1e-6 * field);
    EXPECT_NEAR(results.last("currdensity_x", id), sigma * field, 1e-6 * sigma * field);
    if (crossCurrent) {
      EXPECT_NEAR(results.last("currdensity_y", id), 0.0, 1e-6 * sigma * field);
    }
    if (grid.indexX(id) == 0) live += results.last("sum_e", id);
    if (grid.indexX(id) == grid.nx) earthed += results.last("sum_e", id);
  }
  EXPECT_NEAR(std::fabs(live), current, 1e-6 * current);
  EXPECT_NEAR(live + earthed, 0.0, 1e-6 * current);
}

}  // namespace vorbix::test
