// Loads that would select nothing, or load a member twice, through the program. A load on items
// that select nothing for it (nodes or a body for a pressure, a side an element does not have,
// an (element, face) item in a 2-D model) stops the run before its first step, its first error
// line naming the set, the group, the kind it got, the kinds it takes and what to write; a set
// the run leaves out is named in a warning (in the log and on standard error), and so is a static
// step in which nothing acts. A member the model file's list names twice, or an edge written
// with its nodes in either order, is loaded once. In a 2-D model the pairs of a face group are the
// elements' sides, and a pressure on them gives the hand values of a uniform stress.

#include "bad_input_loads.h"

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

// The program on the model, its output kept.
ProgramOutcome runKept(const TempDir& dir, const std::string& model) {
  return runToEnd(dir, {.arguments = {model, "-o", "autoexit"},
                        .changes = {{"KIVO_PROCESSEXIT", ""}},
                        .timeout = kRunTimeout,
                        .keepOutput = true});
}

// The bar of the examples copied into the folder with the time function of its set `name` taken
// out; the model file's path.
std::string barWithoutTimeFunction(const TempDir& dir, const std::string& name) {
  const std::string model = copyExample("bar", dir.path());
  std::string text = readFile(model);
  const std::size_t set = text.find("<bc_name>" + name + "</bc_name>");
  EXPECT_NE(set, std::string::npos) << name;
  const std::size_t open = text.find("\t\t<time>", set);
  const std::size_t close = text.find("</time>\n", open) + 8;
  text.erase(open, close - open);
  writeFile(model, text);
  return model;
}

// Every file of the folder but the work folder's, with its bytes.
std::map<std::string, std::string> jobFiles(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = readFile(entry.path().string());
  }
  return files;
}

// A refused run: status 1, its first error line on the terminal after "Run failed: " and as the
// log's first error, no results, the job's files as they were and no scratch file left.
void expectNamedRefusal(const NamedMistake& c) {
  SCOPED_TRACE(c.what);
  TempDir dir;
  const std::string model = c.prepare(dir.path());
  const std::map<std::string, std::string> before = jobFiles(dir.path());
  std::string line = c.firstLine;
  for (std::size_t at = line.find("{folder}"); at != std::string::npos; at = line.find("{folder}", at)) {
    line.replace(at, 8, dir.path().string());
  }
  const ProgramOutcome outcome = runKept(dir, model);
  EXPECT_EQ(outcome.status, std::optional<int>(1)) << outcome.err;
  EXPECT_EQ(outcome.err.rfind("Run failed: " + line + "\n", 0), 0u) << outcome.err;
  const std::filesystem::path job(model);
  const std::string log = readFile(std::filesystem::path(job).replace_extension(".log").string());
  const std::size_t first = log.find("Error");
  EXPECT_EQ(log.compare(first == std::string::npos ? 0 : first, line.size() + 1, line + "\n"), 0) << log;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(job).replace_extension(".oub")));
  const std::map<std::string, std::string> after = jobFiles(dir.path());
  for (const auto& [file, bytes] : before) {
    ASSERT_EQ(after.count(file), 1u) << file << " was removed";
    EXPECT_TRUE(after.at(file) == bytes) << file << " was changed";
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "work")) << "scratch files left in the working folder";
}

TEST(BadInputLoadsRun, LoadsOnItemsThatSelectNothingStopTheRunNamingTheSetTheGroupAndTheCure) {
  for (const NamedMistake& c : solidLoadMistakes()) expectNamedRefusal(c);
  for (const NamedMistake& c : planeLoadMistakes()) expectNamedRefusal(c);
}

// The sum of a node column over nodes.
double columnSum(const Results& r, const std::string& name, const std::vector<int32_t>& nodes) {
  double sum = 0.0;
  for (const int32_t n : nodes) sum += r.last(name, n);
  return sum;
}

// The bar (10 hexa8 of 1 x 1 x 1, E 200000, nu 0.3) with its end load of 1000 given another way,
// each naming a member twice: the end moves F L / (E A) = 1000 * 10 / 200000 = 0.05 (a load on
// the whole end) and the reactions of the held end sum to 1000 (1250 or 2000 when the member twice
// took its load twice).
TEST(BadInputLoadsRun, AMemberGivenTwiceIsLoadedOnce) {
  struct Case {
    const char* what;
    std::string set;     // replaces the bar's axial force (set 3)
    std::string groups;  // further lines of the geometry file
    bool uniform = true;  // the load spread over the end: every end node moves 0.05
  };
  const Case cases[] = {
      {"a node given twice in a nodal load's list",
       loadSet("axial force", "bc_nodeapplied", {3, 11, 3, 22, 3, 33, 3, 44, 3, 44}, {"dispx"}, {250.0}), ""},
      {"a node both in a group and given by itself",
       loadSet("axial force", "bc_nodeapplied", {6, 2, 3, 22}, {"dispx"}, {250.0}), ""},
      {"a face given twice in a pressure's list",
       loadSet("axial force", "bc_pressure", {1, 10, 1, 1, 10, 1}, {}, {-1000.0}), ""},
      {"a face given by itself and in a face group",
       loadSet("axial force", "bc_pressure", {7, 3, 1, 10, 1}, {}, {-1000.0}), "faceelface 3 10 1\n"},
      // 1000 per length along x on the end's edge from node 11 to node 22 (length 1).
      {"an edge given with its two nodes in either order",
       loadSet("axial force", "bc_force", {2, 10, 11, 22, -1, 2, 10, 22, 11, -1}, {"dispx"}, {1000.0}), "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string model = copyExample("bar", dir.path());
    std::string text = readFile(model);
    const std::size_t open = text.find("\t<boundary_condition i=\"3\">");
    const std::size_t close = text.find("</boundary_condition>", open) + 21;
    ASSERT_NE(open, std::string::npos);
    text.replace(open, close - open, c.set);
    writeFile(model, text);
    writeFile(dir.file("bar.geo"), readFile(dir.file("bar.geo")) + c.groups);
    const std::optional<Results> r = runFieldModel(dir, model, false);
    ASSERT_TRUE(r.has_value());
    if (c.uniform) {
      for (const int32_t n : {11, 22, 33, 44}) EXPECT_NEAR(r->last("dispx", n), 0.05, 1e-6) << "node " << n;
    }
    EXPECT_NEAR(columnSum(*r, "sum_x", {1, 12, 23, 34}), 1000.0, 1e-3);
  }

  // The strip's end pulled by 30 per area over its height 1.5 and thickness 0.5 (22.5), the end
  // side of each end element given by its two nodes in both orders.
  PlaneJob job = Strip::job();
  const int32_t a = Strip::node(4, 0), b = Strip::node(4, 1), c = Strip::node(4, 2);
  job.sets.push_back(loadSet("end pull", "bc_pressure",
                             {2, 4, a, b, -1, 2, 4, b, a, -1, 2, 8, b, c, -1, 2, 8, c, b, -1}, {}, {-30.0}));
  TempDir dir;
  const std::optional<Results> r = runFieldModel(dir, job.write(dir.path()), false);
  ASSERT_TRUE(r.has_value());
  const double stress = 30.0;
  EXPECT_NEAR(columnSum(*r, "sum_x", {Strip::node(0, 0), Strip::node(0, 1), Strip::node(0, 2)}),
              stress * Strip::kHeight * Strip::kThickness, 1e-6);
  EXPECT_NEAR(r->last("dispx", c), stress * Strip::kLength / kLoadsYoung, 1e-9);
}

// The pairs of a face group in 2-D are the elements' sides. The strip pulled by 30 per area on
// faceelface 2 (side 1 of elements 4 and 8) is in uniform tension: its end moves sigma L / E =
// 30 * 4 / 210000, its top -nu sigma H / E, and its held end carries sigma H t = 22.5. The solid
// cylinder under an outer pressure p = 5 on faceelface 2 (side B-C of elements 3 and 7), its base
// held axially, is in the uniform state sigma_r = sigma_theta = -p, sigma_z = 0: its outer
// surface moves -p R (1 - nu) / E and its top 2 nu p L / E, whatever the radius of each side.
TEST(BadInputLoadsRun, AFaceGroupLoadsTheSidesOfPlaneAndAxisymmetricElements) {
  {
    SCOPED_TRACE("strip");
    PlaneJob job = Strip::job();
    job.sets.push_back(loadSet("end pull", "bc_pressure", {7, 2}, {}, {-30.0}));
    TempDir dir;
    const std::optional<Results> r = runFieldModel(dir, job.write(dir.path()), false);
    ASSERT_TRUE(r.has_value());
    const double stress = 30.0;
    for (int32_t j = 0; j < 3; ++j) {
      EXPECT_NEAR(r->last("dispx", Strip::node(4, j)), stress * Strip::kLength / kLoadsYoung, 1e-9) << j;
    }
    for (int32_t i = 0; i < 5; ++i) {
      EXPECT_NEAR(r->last("dispy", Strip::node(i, 2)), -kLoadsPoisson * stress * Strip::kHeight / kLoadsYoung, 1e-9)
          << i;
    }
    EXPECT_NEAR(columnSum(*r, "sum_x", {Strip::node(0, 0), Strip::node(0, 1), Strip::node(0, 2)}),
                stress * Strip::kHeight * Strip::kThickness, 1e-6);
  }
  {
    SCOPED_TRACE("cylinder");
    PlaneJob job = Cylinder::job();
    const double p = 5.0;
    job.sets.push_back(loadSet("outer pressure", "bc_pressure", {7, 2}, {}, {p}));
    TempDir dir;
    const std::optional<Results> r = runFieldModel(dir, job.write(dir.path()), false);
    ASSERT_TRUE(r.has_value());
    for (int32_t j = 0; j < 5; ++j) {
      EXPECT_NEAR(r->last("dispx", Cylinder::node(4, j)), -p * Cylinder::kRadius * (1.0 - kLoadsPoisson) / kLoadsYoung,
                  1e-10)
          << j;
    }
    for (int32_t i = 0; i < 5; ++i) {
      EXPECT_NEAR(r->last("dispy", Cylinder::node(i, 4)), 2.0 * kLoadsPoisson * p * Cylinder::kLength / kLoadsYoung,
                  1e-10)
          << i;
    }
  }
}

// A set the run leaves out is named in a warning, in the log and on standard error: the bar's end
// load without a time function (the run ends clean, and its step, which carries nothing, is named
// too), its support without one (the run fails, the bar being free, and says why), and a heat flux
// on the strip, which solves no temperature, beside its pull (the pull acts as without it).
TEST(BadInputLoadsRun, ASetTheRunLeavesOutIsNamedInAWarning) {
  {
    SCOPED_TRACE("the bar's load without a time function");
    TempDir dir;
    const std::string model = barWithoutTimeFunction(dir, "axial force");
    const ProgramOutcome outcome = runKept(dir, model);
    EXPECT_EQ(outcome.status, std::optional<int>(0)) << outcome.err;
    const std::string warning =
        "Warning! boundary_condition 3 (axial force) of the model file has no time function (<time>), so the run "
        "leaves it out; a set acts in the steps by a time function of type 1 to 3 (a constant: type 1 with the "
        "pairs 0 1 1 1)\n";
    const std::string step =
        "Warning! The static step to t = 1 carries nothing: no load, no prescribed value and no temperature change "
        "acts in it, so every result of the step is 0; check the model's boundary_condition sets (their types, "
        "geometry and time functions; a set the run leaves out is named above)\n";
    EXPECT_EQ(outcome.out,
              "Run finished: results in " + dir.file("bar.oub") + ", log in " + dir.file("bar.log") + "\n");
    EXPECT_EQ(outcome.err, warning +
                               "Warning! A static step carries nothing: no load, no prescribed value and no "
                               "temperature change acts in it, so every result of the step is 0 (the log names the "
                               "step)\n");
    expectInOrder(readFile(dir.file("bar.log")), {warning, step});
  }
  {
    // The warning is the cause of a failed run too: without its support the bar slides.
    SCOPED_TRACE("the bar's support without a time function");
    TempDir dir;
    const std::string model = barWithoutTimeFunction(dir, "axial support");
    const ProgramOutcome outcome = runKept(dir, model);
    EXPECT_EQ(outcome.status, std::optional<int>(1)) << outcome.err;
    const std::string warning =
        "Warning! boundary_condition 0 (axial support) of the model file has no time function (<time>), so the run "
        "leaves it out; a set acts in the steps by a time function of type 1 to 3 (a constant: type 1 with the "
        "pairs 0 1 1 1)\n";
    EXPECT_NE(outcome.err.find(warning), std::string::npos) << outcome.err;
    EXPECT_NE(readFile(dir.file("bar.log")).find(warning), std::string::npos);
  }
  {
    SCOPED_TRACE("a heat flux in a run without temperatures");
    PlaneJob job = Strip::job();
    job.sets.push_back(loadSet("end pull", "bc_pressure", {7, 2}, {}, {-30.0}));
    job.sets.push_back(loadSet("end heat", "bc_flux", {7, 2}, {"temp"}, {4.0}));
    TempDir dir;
    const std::string model = job.write(dir.path());
    const ProgramOutcome outcome = runKept(dir, model);
    EXPECT_EQ(outcome.status, std::optional<int>(0)) << outcome.err;
    const std::string warning =
        "Warning! boundary_condition 3 (end heat) of the model file: a bc_flux acts on the temperature, which this "
        "run does not solve (sys_analysis_field has no thermal_field), so the run leaves it out\n";
    EXPECT_EQ(outcome.err, warning);
    const std::string log = readFile(dir.file("job.log"));
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    // The pull acts as without the flux: the end moves sigma L / E.
    const oub::File results = oub::readOubFile(dir.file("job.oub"));
    ASSERT_TRUE(results.sound()) << results.report();
    ASSERT_FALSE(results.steps.empty());
    const auto name = std::find(results.nodeNames.begin(), results.nodeNames.end(), "dispx");
    ASSERT_NE(name, results.nodeNames.end());
    const std::size_t column = static_cast<std::size_t>(name - results.nodeNames.begin()) + 1;
    const double moved = results.steps.back().rows.at(static_cast<std::size_t>(Strip::node(4, 1))).at(column);
    EXPECT_NEAR(moved, 30.0 * Strip::kLength / kLoadsYoung, 1e-9);
  }
}

}  // namespace
}  // namespace vorbix::test
