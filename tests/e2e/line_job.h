/*
 * Builds line-element models for end-to-end runs and reads back what the program makes of them. A
 * LineJob holds the run settings, the material text, numbered nodes, two-node elements and
 * Condition sets, and renders them as three texts: the .xmd model, the .fe mesh and the .geo body
 * list. writeJob writes all three beside each other, and run starts the program on the .xmd path,
 * checks its exit status and log, and loads the .oub into Results. Tests then read nodal values by
 * column name and node id, and compare them with close.
 */
#pragma once
// Line-element jobs (beams and rods) for the end-to-end runs: a model of numbered nodes, two-node
// elements and nodal conditions written as the program's files, a run to its end and the results
// read back with the independent reader. Shared by the line-element and rod runs.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "example_jobs.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test::line_job {

// ---- Line jobs ------------------------------------------------------------------------------

// A time table of (time, factor) pairs.
using TimeTable = std::vector<double>;
// The pairs are (0, 1) and (1, 1): factor 1 from time 0 on. rampTo(t) gives (0, 0) and (t, 1), a
// factor that is 0 at the start and 1 at t.
inline const TimeTable kFromStart = {0.0, 1.0, 1.0, 1.0};
inline TimeTable rampTo(double time) { return {0.0, 0.0, time, 1.0}; }

struct Condition {
  std::string type;
  std::vector<int32_t> nodes;
  std::vector<std::string> variables;
  std::vector<double> values;
  // Left at kFromStart unless a test sets it; fixed() never sets it.
  TimeTable time = kFromStart;
  std::string extra = {};  // further elements of the set (bc_arclength)
};

// One zero value per listed variable, so each variable is held at 0 from the start; extra stays
// empty.
inline Condition fixed(std::vector<int32_t> nodes, std::vector<std::string> variables) {
  std::vector<double> zeros(variables.size(), 0.0);
  return {"bc_nodefixed", std::move(nodes), std::move(variables), std::move(zeros)};
}

inline const std::vector<std::string> kAllSix = {"dispx", "dispy", "dispz", "rotx", "roty", "rotz"};

// Children are numbered from 0 in order, for example listed("v", {2, 3}) gives <v i="0">…</v><v
// i="1">…</v> with exactNumber's text of 2 and 3; an empty vector gives an empty string.
inline std::string listed(const std::string& element, const std::vector<double>& values) {
  std::string x;
  for (std::size_t i = 0; i < values.size(); ++i) {
    x += "<" + element + " i=\"" + std::to_string(i) + "\">" + exactNumber(values[i]) + "</" + element + ">";
  }
  return x;
}

// Always written with <type>1</type>, followed by the table's flat (time, factor) values as
// time_values.
inline std::string timeText(const std::string& element, const TimeTable& table) {
  return "<" + element + "><type>1</type>" + listed("time_values", table) + "</" + element + ">";
}

// A line section: orientation vector, section kind and values, and the section loads' text.
inline std::string lineSection(int32_t kind, const std::vector<double>& values, std::vector<double> direction = {0, 1, 0},
                        const std::string& loads = "") {
  // The kind is written one lower: kind 1 becomes <type>0</type>. The orientation defaults to {0,
  // 1, 0}, and loads is pasted in after the section as it stands.
  return "<prop_line_section>" + listed("prop_section_dir", direction) + "<prop_section><type>" +
         std::to_string(kind - 1) + "</type>" + listed("property", values) + "</prop_section>" + loads +
         "</prop_line_section>";
}

inline std::string elastic(double young, double poisson) {
  return "<prop_young_modulus><value>" + exactNumber(young) + "</value></prop_young_modulus><prop_poisson_ratio><value>" +
         exactNumber(poisson) + "</value></prop_poisson_ratio>";
}

struct LineJob {
  int32_t dimension = 3;
  std::string analysis = "static";
  int32_t eigenModes = 0;  // noModes of the eigen settings, written when above 0
  std::string field = "continuum_field";
  int32_t formulation = 0;  // geometry_formulation: 0 linear, 1 total Lagrangian
  double finishTime = 1.0;
  int32_t iterations = 10;
  double tolerance = 1e-3;
  bool automatic = false;
  std::string material;
  std::vector<std::pair<int32_t, Point>> nodes;
  std::string elementType = "beam";
  std::vector<std::pair<int32_t, int32_t>> elements;  // node pairs, numbered from 1
  std::vector<Condition> conditions;

  // Nodes 1..n+1 along the points, n elements between them.
  void chain(const std::vector<Point>& points) {
    for (std::size_t i = 0; i < points.size(); ++i) nodes.emplace_back(static_cast<int32_t>(i) + 1, points[i]);
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
      elements.emplace_back(static_cast<int32_t>(i) + 1, static_cast<int32_t>(i) + 2);
    }
  }

  // The text is written in a fixed order: the system block, then one material named m, then one
  // boundary_condition per Condition in vector order.
  std::string xmd() const {
    std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>";
    x += "<field_dimension>" + std::to_string(dimension) + "</field_dimension>";
    x += "<sys_analysis_type>" + analysis + "</sys_analysis_type>";
    if (eigenModes > 0) {
      x += "<sys_analysis_eigen><noModes>" + std::to_string(eigenModes) + "</noModes></sys_analysis_eigen>";
    }
    x += "<sys_analysis_field i=\"0\">" + field + "</sys_analysis_field>";
    x += "<geometry_formulation>" + std::to_string(formulation) + "</geometry_formulation>";
    x += "<sys_timestep><start_time>0</start_time><finish_time>" + exactNumber(finishTime) +
         "</finish_time><start_time_increment>1</start_time_increment></sys_timestep>";
    x += "<sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2></sys_timestep_solver>";
    x += "<sys_timestep_solver_tolerance><errornorm>" + exactNumber(tolerance) + "</errornorm><maxiter>" +
         std::to_string(iterations) + "</maxiter><bool_automaticstep>" + (automatic ? "1" : "0") +
         "</bool_automaticstep><minstepsize>0.01</minstepsize><maxstepsize>1</maxstepsize>"
         "</sys_timestep_solver_tolerance></system>\n";
    // The material's type is the analysis field, and it sits on geometry 4, item 1.
    x += "<material><name>m</name><material_type i=\"0\">" + field +
         "</material_type><geometry i=\"0\">4</geometry><geometry i=\"1\">1</geometry>" + material + "</material>\n";
    for (const Condition& c : conditions) {
      x += "<boundary_condition><type>" + c.type + "</type>";
      for (std::size_t i = 0; i < c.nodes.size(); ++i) {
        // Each node takes a pair of geometry entries, kind 3 and then the node id, at indices 2i
        // and 2i + 1. For example, nodes {1, 5} give i = 0..3 holding 3, 1, 3, 5.
        x += "<geometry i=\"" + std::to_string(2 * i) + "\">3</geometry><geometry i=\"" + std::to_string(2 * i + 1) +
             "\">" + std::to_string(c.nodes[i]) + "</geometry>";
      }
      for (std::size_t i = 0; i < c.variables.size(); ++i) {
        x += "<type_variables i=\"" + std::to_string(i) + "\">" + c.variables[i] + "</type_variables>";
      }
      // extra comes after the values and before the time table, so set elements such as
      // bc_arclength land inside the same set.
      x += listed("type_values", c.values) + c.extra + timeText("time", c.time) + "</boundary_condition>\n";
    }
    return x + "</feamodel>\n";
  }
  // Each node line is "node id x y z". Elements are numbered 1, 2, … in vector order, each with a
  // 0 after its id, then its two node ids.
  std::string fe() const {
    std::string text;
    for (const auto& [id, p] : nodes) {
      text += "node " + std::to_string(id) + " " + exactNumber(p[0]) + " " + exactNumber(p[1]) + " " + exactNumber(p[2]) + "\n";
    }
    for (std::size_t e = 0; e < elements.size(); ++e) {
      text += elementType + " " + std::to_string(e + 1) + " 0 " + std::to_string(elements[e].first) + " " +
              std::to_string(elements[e].second) + "\n";
    }
    return text;
  }
  // Every element goes into body 1, listed by the same numbers fe() gives it.
  std::string geo() const {
    std::string text = "bodyelement 1";
    for (std::size_t e = 0; e < elements.size(); ++e) text += " " + std::to_string(e + 1);
    return text + "\n";
  }
};

inline std::string writeJob(const TempDir& dir, const std::string& name, const LineJob& job) {
  writeFile(dir.file(name + ".xmd"), job.xmd());
  writeFile(dir.file(name + ".fe"), job.fe());
  writeFile(dir.file(name + ".geo"), job.geo());
  // Only the .xmd path is returned; the program finds the .fe and .geo by the shared name.
  return dir.file(name + ".xmd");
}

// ---- Runs and results -----------------------------------------------------------------------

// The program on the model; ends with the run whatever its result.
inline std::optional<int> runProgram(const TempDir& dir, const std::string& model) {
  // Only the exit status is kept; it is empty when runToEnd reports none.
  return runToEnd(dir, {{model, "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}}}).status;
}

struct Results {
  oub::File file;
  std::map<std::string, std::size_t> column;

  explicit Results(const std::string& path) : file(oub::readOubFile(path)) {
    EXPECT_TRUE(file.sound()) << path << ": " << file.report();
    // Name c maps to row index c + 1, so a row's index 0 is never read by name.
    for (std::size_t c = 0; c < file.nodeNames.size(); ++c) column.emplace(file.nodeNames[c], c + 1);
  }
  double value(const oub::Step& step, const std::string& name, int32_t node) const {
    const auto found = column.find(name);
    // Rows are indexed by node id directly. An unknown name, a negative id, or an id past the
    // step's rows gives NaN rather than an exception.
    if (found == column.end() || node < 0 || static_cast<std::size_t>(node) >= step.rows.size()) return NAN;
    const std::vector<float>& row = step.rows[static_cast<std::size_t>(node)];
    // A row shorter than the column also gives NaN.
    return found->second < row.size() ? row[found->second] : NAN;
  }
  // Reads steps.back(), so it needs at least one step; run() returns nullopt before that can be
  // empty.
  double last(const std::string& name, int32_t node) const { return value(file.steps.back(), name, node); }
  // The element's values in the last step (empty when it has no record).
  std::vector<float> element(int32_t id) const {
    // The first record with a matching id wins.
    for (const oub::ElementResult& e : file.steps.back().elements) {
      if (e.element == id) return e.values;
    }
    return {};
  }
};

// Runs the job; fails the test (nullopt) when the run fails, warns (but for the allowed
// warning) or writes no step.
inline std::optional<Results> run(const TempDir& dir, const std::string& model, const std::string& allowed = "") {
  const std::optional<int> status = runProgram(dir, model);
  // The log and the .oub share the model's path without its extension.
  const std::string job = std::filesystem::path(model).replace_extension().string();
  std::string log = readFile(job + ".log");
  EXPECT_EQ(status, 0) << log;
  if (!allowed.empty()) {
    // Every occurrence of the allowed text is removed, so only a Warning outside it fails the
    // check below.
    for (std::size_t at = log.find(allowed); at != std::string::npos; at = log.find(allowed)) log.erase(at, allowed.size());
  }
  EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
  // The status and warning expectations run first, so a failed run still prints its log.
  if (status != 0) return std::nullopt;
  Results results(job + ".oub");
  if (results.file.steps.empty()) {
    ADD_FAILURE() << job << ".oub holds no step";
    return std::nullopt;
  }
  return results;
}

// Floats of the results file hold about seven digits.
inline ::testing::AssertionResult close(double got, double expected, double relative = 2e-6, double absolute = 0.0) {
  // Example: expected 10 with the default relative 2e-6 gives a tolerance of 2e-5, so 10.00001
  // passes and 10.0001 fails.
  const double tolerance = relative * std::abs(expected) + absolute;
  if (std::abs(got - expected) <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " instead of " << expected << " (tolerance " << tolerance << ")";
}

// Iterations of each step ("Iter k" lines after each "Time/Step=" line).
inline std::vector<int32_t> iterationsPerStep(const std::string& log) {
  std::vector<int32_t> steps;
  std::size_t at = 0;
  // Only line starts that follow a newline are tested. For "\nTime/Step=…\nIter 1\nIter
  // 2\nTime/Step=…\nIter 1" the result is {2, 1}.
  while ((at = log.find('\n', at)) != std::string::npos) {
    ++at;
    if (log.compare(at, 10, "Time/Step=") == 0) steps.push_back(0);
    // Iter lines before the first Time/Step= line are not counted.
    if (log.compare(at, 5, "Iter ") == 0 && !steps.empty()) ++steps.back();
  }
  return steps;
}

}  // namespace vorbix::test::line_job
