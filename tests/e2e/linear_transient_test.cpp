// A linear transient stage factorises its matrix once: a dynamic plate of linear elastic tetra10
// and the transient conduction of a hexa8 beam, each in many fixed steps under a ramped load,
// factorise once for the stage, and only the first pass forms the stiffness. A step runs one
// element pass, the one after its solution: its first iterate's sums come from the passes that
// ended the steps before (in the second step, from the first and the stage's start at rest, whose
// sums are known; where the face loads leave their line, with the loads of the first pass, run at
// rest), except where those cannot give them (the first step, a new step size, face loads that
// leave their line other than in one ratio to the first pass's, a conduction stage's prescribed
// temperatures that move other than in one ratio to the move kept from a pass before; the first
// step's pass, at the start's uniform temperature moved, leaves that move). Each is run against its
// twin whose material is declared nonlinear (every pass forms the stiffness, every solution
// factorises and every iterate has its pass, as before): the same iterations and results. A stage
// whose step size changes halfway factorises once more, there; a dynamic stage with a contact
// that closes factorises at every solution as before, and says why. A cantilever whose tip is
// loaded by nodal forces (beside gravity, a pressure or Rayleigh damping) keeps the factorisation
// too, and the stage's summary names the path and the equations solved. The counts are the ones
// the log's summary gives.

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "contact_models.h"
#include "example_jobs.h"
#include "field_run.h"
#include "iteration_log.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr const char* kKept = "Linear transient stage: the matrix is factorised once for the step size ";
constexpr const char* kSizeChanged = "The step size changed from ";

// The counts of the summary line "Element passes: P (stiffness formed in S), factorisations: F".
struct Counts {
  int passes = -1;
  int stiffness = -1;
  int factorisations = -1;
};

Counts countsOf(const std::string& log) {
  Counts c;
  const std::size_t at = log.find("  Element passes: ");
  if (at != std::string::npos) {
    std::sscanf(log.c_str() + at, "  Element passes: %d (stiffness formed in %d), factorisations: %d", &c.passes,
                &c.stiffness, &c.factorisations);
  }
  return c;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A result file's bytes without the date and time of its writing (bytes 4 to 35 of the header).
std::string resultBytes(const std::string& path) {
  std::string bytes = readFile(path);
  if (bytes.size() >= 36) bytes.replace(4, 32, 32, '\0');
  return bytes;
}

// The family of a result column: its name without the component (tflux_y: tflux, dispx: disp).
std::string family(const std::string& name) {
  const std::size_t bar = name.rfind('_');
  if (bar != std::string::npos && bar > 0) return name.substr(0, bar);
  if (name.size() > 1 && (name.back() == 'x' || name.back() == 'y' || name.back() == 'z')) return name.substr(0, name.size() - 1);
  return name;
}

// The two runs' results are the same: every step at the same time, and every node value the
// same to 1e-10 of the largest value of its column's family (a component that is round-off next
// to the others is measured against them), or to the float in which the file stores it. The
// families (or the single columns) in leftOut are not compared.
void expectSameResults(const oub::File& a, const oub::File& b, const std::set<std::string>& leftOut = {}) {
  ASSERT_EQ(a.steps.size(), b.steps.size());
  ASSERT_EQ(a.nodeNames, b.nodeNames);
  std::map<std::string, double> scale;
  const auto name = [&](std::size_t c) { return c > 0 && c <= a.nodeNames.size() ? a.nodeNames[c - 1] : std::string("#"); };
  for (const oub::Step& step : a.steps) {
    for (const std::vector<float>& row : step.rows) {
      for (std::size_t c = 0; c < row.size(); ++c) {
        double& s = scale[family(name(c))];
        s = std::max(s, std::abs(double(row[c])));
      }
    }
  }
  for (std::size_t s = 0; s < a.steps.size(); ++s) {
    EXPECT_EQ(a.steps[s].time, b.steps[s].time);
    ASSERT_EQ(a.steps[s].rows.size(), b.steps[s].rows.size());
    for (std::size_t n = 0; n < a.steps[s].rows.size(); ++n) {
      const std::vector<float>& x = a.steps[s].rows[n];
      const std::vector<float>& y = b.steps[s].rows[n];
      ASSERT_EQ(x.size(), y.size());
      for (std::size_t c = 0; c < x.size(); ++c) {
        if (leftOut.count(family(name(c))) != 0 || leftOut.count(name(c)) != 0) continue;
        const bool same = std::abs(double(x[c]) - double(y[c])) <= 1e-10 * scale[family(name(c))] ||
                          std::nextafter(x[c], y[c]) == y[c];
        EXPECT_TRUE(same) << "step " << s + 1 << ", node " << n << ", " << name(c) << ": " << x[c] << " and " << y[c];
      }
    }
  }
}

// The passes after the solutions: one for each iteration after the first of every step.
int passesAfterSolutions(const std::string& log) {
  int passes = 0;
  for (const std::vector<double>& step : iterationErrorNorms(log)) passes += static_cast<int>(step.size()) - 1;
  return passes;
}

// The first iteration's error norm of every step, the same in both runs (the second's is the
// round-off of the solution). The first iterate's sums taken from the passes before agree with
// its own pass's to about 1e-12 of the force scale (the plate's velocity rows: 5e-10 against
// forces of 50 to 300); in the plate's quiet end the norm is 1e-8 to 1e-10 of that scale and
// differs there in its fifth digit, so a difference within 1e-10 of the scale counts as none.
void expectSameFirstNorms(const std::string& a, const std::string& b) {
  const std::vector<std::vector<double>> x = iterationErrorNorms(a);
  const std::vector<std::vector<double>> y = iterationErrorNorms(b);
  ASSERT_EQ(x.size(), y.size());
  for (std::size_t s = 0; s < x.size(); ++s) {
    ASSERT_FALSE(x[s].empty());
    ASSERT_FALSE(y[s].empty());
    EXPECT_NEAR(x[s][0], y[s][0], 1e-5 * std::abs(y[s][0]) + 1e-10) << "step " << s + 1;
  }
}

struct JobRun {
  std::optional<int> status;
  std::string log;
  std::string results;
  oub::File file;
  Counts counts;
  std::map<int32_t, Point> nodes;
};

JobRun runJob(const examples::Job& job) {
  TempDir dir;
  writeFile(dir.file(job.name + ".xmd"), job.xmd);
  writeFile(dir.file(job.name + ".fe"), job.fe);
  writeFile(dir.file(job.name + ".geo"), job.geo);
  JobRun run;
  run.status = runProgram(dir, dir.file(job.name + ".xmd"), true, {{"NUMBER_OF_PROCESSORS", "2"}});
  run.log = readFile(dir.file(job.name + ".log"));
  run.counts = countsOf(run.log);
  run.nodes = meshNodes(dir.file(job.name + ".fe"));
  const std::string results = dir.file(job.name + ".oub");
  if (std::filesystem::exists(results)) {
    run.results = resultBytes(results);
    run.file = oub::readOubFile(results);
  }
  return run;
}

std::string changed(const std::string& text, const std::string& part, const std::string& by) {
  const std::string result = replaced(text, part, by);
  EXPECT_NE(result, text) << "the model has no " << part;
  return result;
}

// The twin that factorises at every solution: its material declared nonlinear.
examples::Job declaredNonlinear(examples::Job job, const std::string& materialName) {
  job.xmd = changed(job.xmd, "<name>" + materialName + "</name>", "<name>" + materialName + "</name>\n\t\t<nonlinear>1</nonlinear>");
  return job;
}

// The tetra10 plate 10 x 4 x 0.5 (10 x 4 x 1 cells), E 200000, nu 0.3, density 1e-6, clamped at
// x = 0, its end pulled down by a shear that ramps up over the first 20 ms and is then held, in
// 30 implicit dynamic steps of 1 ms (from 15 ms on of `laterStep` when given). The plate's lowest
// natural period is about 2.8 ms: under the slow ramp and the strong damping of the implicit
// steps (omega dt about 2.3) its end comes to rest at the static deflection.
examples::Job dynamicPlate(double laterStep = 0.0) {
  examples::CantileverData plate;
  plate.width = 4.0;
  plate.height = 0.5;
  plate.poisson = 0.3;
  plate.tolerance = 1e-6;
  examples::Job job = examples::tetraCantilever(10, 4, 1, plate);
  std::string x = changed(job.xmd, "<sys_analysis_type>static", "<sys_analysis_type>dynamic");
  x = changed(x, "<finish_time>1</finish_time>", "<finish_time>0.03</finish_time>");
  const std::string table =
      laterStep > 0.0 ? "<opt_time_increment i=\"0\">0.015</opt_time_increment><opt_time_increment i=\"1\">" +
                            exactNumber(laterStep) + "</opt_time_increment>"
                      : "";
  x = changed(x, "<start_time_increment>1</start_time_increment>",
              "<start_time_increment>0.001</start_time_increment>" + table);
  x = changed(x, "<minstepsize>0.1</minstepsize>", "<minstepsize>1e-05</minstepsize>");
  x = changed(x, "<maxstepsize>1</maxstepsize>", "<maxstepsize>0.001</maxstepsize>");
  x = changed(x, "</prop_poisson_ratio>", "</prop_poisson_ratio>\n\t\t<prop_mass_density><value>1e-06</value></prop_mass_density>");
  // The tip shear's time function: 0 at 0, the whole load at 20 ms and after.
  const std::size_t tip = x.find("<bc_name>tip shear</bc_name>");
  const std::string whole = "<time_values i=\"2\">1</time_values>";
  const std::size_t at = x.find(whole, tip);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) x.replace(at, whole.size(), "<time_values i=\"2\">0.02</time_values>");
  job.xmd = x;
  return job;
}

TEST(LinearTransient, ADynamicPlateFactorisesOnceAndMatchesTheRefactoringTwin) {
  const examples::Job job = dynamicPlate();
  const JobRun linear = runJob(job);
  const JobRun twin = runJob(declaredNonlinear(job, "beam material"));
  ASSERT_EQ(linear.status, std::optional<int>(0)) << linear.log;
  ASSERT_EQ(twin.status, std::optional<int>(0)) << twin.log;

  const std::vector<std::vector<double>> norms = iterationErrorNorms(linear.log);
  ASSERT_EQ(norms.size(), 30u) << linear.log;
  // One factorisation for the stage; the first pass alone forms the stiffness. Each step has the
  // residual check after its solution (two iterations a step); only the first iterate of step 1
  // has a pass of its own: step 2 takes its sums from step 1's pass and the start at rest, step 21
  // (the shear's ramp ends at 20 ms: its time function leaves its line by -0.05) from the two
  // passes before less the loads of step 1's first pass (run at rest, at 0.05 of the shear).
  EXPECT_EQ(linear.counts.factorisations, 1) << linear.log;
  EXPECT_EQ(linear.counts.stiffness, 1);
  EXPECT_EQ(passesAfterSolutions(linear.log), 30);
  for (std::size_t step = 0; step < norms.size(); ++step) EXPECT_EQ(norms[step].size(), 2u) << "step " << step + 1;
  EXPECT_EQ(linear.counts.passes, 30 + 1);
  EXPECT_EQ(occurrences(linear.log, kKept), 1u);
  // The twin forms the stiffness in every pass and factorises at every solution.
  EXPECT_EQ(twin.log.find(kKept), std::string::npos);
  EXPECT_EQ(twin.counts.passes, 60);
  EXPECT_EQ(twin.counts.stiffness, 60);
  EXPECT_EQ(twin.counts.factorisations, 30);
  // The same iterations and the same results.
  expectSameFirstNorms(linear.log, twin.log);
  expectSameResults(linear.file, twin.file);

  // At rest under the whole load: the end deflects as the static cantilever does, between the
  // beam's deflection (Timoshenko) and that of a plate strip in cylindrical bending, (1 - nu^2)
  // times it (0.0365 and 0.0401; the plate is 4 wide).
  examples::CantileverData plate;
  plate.width = 4.0;
  plate.height = 0.5;
  plate.poisson = 0.3;
  ASSERT_FALSE(linear.file.steps.empty());
  std::size_t dispz = 0;
  for (std::size_t c = 0; c < linear.file.nodeNames.size(); ++c) {
    if (linear.file.nodeNames[c] == "dispz") dispz = c + 1;
  }
  ASSERT_NE(dispz, 0u);
  double sum = 0.0;
  int count = 0;
  for (const auto& [id, x] : linear.nodes) {
    if (std::abs(x[0] - plate.length) > 1e-9) continue;
    const std::vector<float>& row = linear.file.steps.back().rows.at(static_cast<std::size_t>(id));
    sum += row.at(dispz);
    ++count;
  }
  ASSERT_GT(count, 0);
  EXPECT_GT(sum / count, (1.0 - 0.3 * 0.3) * plate.tipDeflection());
  EXPECT_LT(sum / count, plate.tipDeflection());
}

TEST(LinearTransient, AStepSizeThatChangesHalfwayFactorisesOnceMore) {
  // 15 steps of 1 ms, then 6 of 2.5 ms.
  const examples::Job job = dynamicPlate(0.0025);
  const JobRun linear = runJob(job);
  const JobRun twin = runJob(declaredNonlinear(job, "beam material"));
  ASSERT_EQ(linear.status, std::optional<int>(0)) << linear.log;
  ASSERT_EQ(twin.status, std::optional<int>(0)) << twin.log;
  ASSERT_EQ(iterationErrorNorms(linear.log).size(), 21u) << linear.log;
  EXPECT_EQ(linear.counts.factorisations, 2) << linear.log;
  EXPECT_EQ(linear.counts.stiffness, 2);
  // The first iterates with a pass of their own: step 1 and 16 (the new step size: both form the
  // stiffness). 17 takes its sums from the passes of 16 and 15 (a solid's sums less their inertia
  // terms do not depend on the step size), 18 (the ramp ends at 20 ms, between 17.5 and 22.5) the
  // loads of step 1's pass beside them.
  EXPECT_EQ(linear.counts.passes, passesAfterSolutions(linear.log) + 2);
  EXPECT_EQ(passesAfterSolutions(twin.log), 21);
  EXPECT_EQ(occurrences(linear.log, kKept), 1u);
  EXPECT_EQ(occurrences(linear.log, kSizeChanged), 1u);
  EXPECT_NE(linear.log.find("The step size changed from 0.001 to 0.0025"), std::string::npos) << linear.log;
  // The line comes in the 16th step, before its first iteration.
  const std::size_t change = linear.log.find(kSizeChanged);
  const std::size_t sixteenth = linear.log.find("Time/Step=0.0175 ");
  ASSERT_NE(sixteenth, std::string::npos) << linear.log;
  EXPECT_LT(sixteenth, change);
  EXPECT_EQ(twin.counts.factorisations, 21);
  expectSameFirstNorms(linear.log, twin.log);
  expectSameResults(linear.file, twin.file);
}

// The plate's face loads on other time functions, each against its twin declared nonlinear. A
// first iterate whose loads leave their line in one ratio to those of step 1's pass (run at rest:
// the loads alone) takes that ratio of its sums: the shear held from the start (step 2 leaves the
// line 0, 1, 2 by -1, the whole shear of step 1's pass), and a sideways shear on the tip's ramp
// beside the tip shear (both leave it at 21 ms by -1 times their values at 1 ms). A sideways shear
// whose ramp ends at 10 ms leaves it at 11 ms while the tip shear keeps to its own: step 11 runs
// its pass, and so do steps 12 to 21, where the two loads no longer grow in one ratio (the measure
// of the loads through faces, a sum of their squares, then is no ratio of the last pass's).
TEST(LinearTransient, FaceLoadsThatLeaveTheirLineInOneRatioTakeTheFirstPassLoads) {
  const auto sideways = [](double end) {
    return "<boundary_condition><bc_name>sideways shear</bc_name><type>bc_force</type><geometry i=\"0\">7</geometry>"
           "<geometry i=\"1\">2</geometry><type_variables i=\"0\">dispy</type_variables><type_values i=\"0\">-1.5"
           "</type_values><time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">0"
           "</time_values><time_values i=\"2\">" + exactNumber(end) + "</time_values><time_values i=\"3\">1"
           "</time_values><time_values i=\"4\">1</time_values><time_values i=\"5\">1</time_values></time>"
           "</boundary_condition>\n</feamodel>";
  };
  const struct {
    const char* label;
    bool heldFromStart;     // the tip shear's whole value from 0 on
    std::string added;      // a set added to the model
    int ownFirstPasses;     // the first iterates with a pass of their own
  } cases[] = {
      {"tip shear held from the start", true, "", 1},
      {"sideways shear on the tip shear's ramp", false, sideways(0.02), 1},
      {"sideways shear on a ramp to 10 ms", false, sideways(0.01), 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    examples::Job job = dynamicPlate();
    if (c.heldFromStart) {
      const std::size_t tip = job.xmd.find("<bc_name>tip shear</bc_name>");
      const std::string start = "<time_values i=\"1\">0</time_values>";
      const std::size_t at = job.xmd.find(start, tip);
      ASSERT_NE(at, std::string::npos);
      job.xmd.replace(at, start.size(), "<time_values i=\"1\">1</time_values>");
    }
    if (!c.added.empty()) job.xmd = changed(job.xmd, "</feamodel>", c.added);
    const JobRun linear = runJob(job);
    const JobRun twin = runJob(declaredNonlinear(job, "beam material"));
    ASSERT_EQ(linear.status, std::optional<int>(0)) << linear.log;
    ASSERT_EQ(twin.status, std::optional<int>(0)) << twin.log;
    ASSERT_EQ(iterationErrorNorms(linear.log).size(), 30u) << linear.log;
    EXPECT_EQ(linear.counts.factorisations, 1) << linear.log;
    EXPECT_EQ(passesAfterSolutions(linear.log), 30);
    EXPECT_EQ(linear.counts.passes, 30 + c.ownFirstPasses) << linear.log;
    EXPECT_EQ(twin.counts.factorisations, 30);
    expectSameFirstNorms(linear.log, twin.log);
    expectSameResults(linear.file, twin.file);
  }
}

// The plate with stiffness and mass damping (its pass's sums take the velocities) and the plate
// under gravity (a load the pass applies through every element): each step's first iterate keeps
// a pass of its own, and the results are the twin's.
TEST(LinearTransient, DampingOrABodyLoadKeepsAPassForEveryFirstIterate) {
  const struct {
    const char* label;
    const char* at;
    const char* added;
  } cases[] = {
      {"damped", "</prop_poisson_ratio>",
       "</prop_poisson_ratio>\n\t\t<prop_stiffness_damping><value>2e-05</value></prop_stiffness_damping>"
       "<prop_mass_damping><value>30</value></prop_mass_damping>"},
      {"gravity", "</system>",
       "<sys_opt_acceleration><xacel>0</xacel><yacel>0</yacel><zacel>-9810</zacel></sys_opt_acceleration></system>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    examples::Job job = dynamicPlate();
    job.xmd = changed(job.xmd, c.at, c.added);
    const JobRun linear = runJob(job);
    const JobRun twin = runJob(declaredNonlinear(job, "beam material"));
    ASSERT_EQ(linear.status, std::optional<int>(0)) << linear.log;
    ASSERT_EQ(twin.status, std::optional<int>(0)) << twin.log;
    ASSERT_EQ(iterationErrorNorms(linear.log).size(), 30u) << linear.log;
    EXPECT_EQ(linear.counts.passes, passesAfterSolutions(linear.log) + 30) << linear.log;
    expectSameFirstNorms(linear.log, twin.log);
    expectSameResults(linear.file, twin.file);
  }
}

// The mean temperature of the last step's nodes at x = x0 (NaN where there are none).
double meanTemperatureAt(const JobRun& run, double x0) {
  std::size_t temp = 0;
  for (std::size_t c = 0; c < run.file.nodeNames.size(); ++c) {
    if (run.file.nodeNames[c] == "temp") temp = c + 1;
  }
  if (temp == 0 || run.file.steps.empty()) return NAN;
  double sum = 0.0;
  int count = 0;
  for (const auto& [id, x] : run.nodes) {
    if (std::abs(x[0] - x0) > 1e-9) continue;
    sum += run.file.steps.back().rows.at(static_cast<std::size_t>(id)).at(temp);
    ++count;
  }
  return count > 0 ? sum / count : NAN;
}

// The conduction of the 18 x 5 x 5 hexa8 beam (10 x 1 x 1, k 50, rho 7.8, c 0.46) whose end x = 0
// is raised to 100 over the first second and held, in 40 steps of 0.1 s: one factorisation, and at
// 4 s half way and at the far end the rod's series solution (72.84 and 61.60) within half a degree.
TEST(LinearTransient, TransientConductionFactorisesOnceAndMatchesTheRefactoringTwin) {
  examples::CantileverData beam;
  beam.poisson = 0.3;
  examples::Job job = examples::hexaCantilever(18, 5, 5, beam);
  job.xmd = transientConductionBeamXmd(4, 0.1, 0.01);
  const JobRun linear = runJob(job);
  const JobRun twin = runJob(declaredNonlinear(job, "steel"));
  ASSERT_EQ(linear.status, std::optional<int>(0)) << linear.log;
  ASSERT_EQ(twin.status, std::optional<int>(0)) << twin.log;
  const std::size_t steps = iterationErrorNorms(linear.log).size();
  ASSERT_EQ(steps, 40u) << linear.log;
  EXPECT_EQ(linear.counts.factorisations, 1) << linear.log;
  EXPECT_EQ(linear.counts.stiffness, 1);
  // Only the first iterate of step 1 has a pass of its own: run at the start's uniform temperature
  // with the end moved, it leaves the move of the end's temperature (10 a step over the ramp);
  // steps 2 to 10 take the last pass's sums and that move, the 30 steps after the ramp the last
  // pass's sums as they are.
  EXPECT_EQ(passesAfterSolutions(linear.log), 40);
  EXPECT_EQ(linear.counts.passes, 40 + 1);
  EXPECT_EQ(twin.counts.factorisations, 40);
  EXPECT_EQ(twin.counts.stiffness, 80);
  expectSameFirstNorms(linear.log, twin.log);
  expectSameResults(linear.file, twin.file);

  EXPECT_NEAR(meanTemperatureAt(linear, 5.0), 72.84, 0.5);
  EXPECT_NEAR(meanTemperatureAt(linear, 10.0), 61.60, 0.5);
}

// The conduction beam with prescribed temperatures that move in other ways, each against its twin
// declared nonlinear: the end's ramp bends at 0.3 s (20 a step, then 40 / 7 a step: the move of
// step 1 taken 2 / 7 times), the far end x = 10 raised to 50 over 2 s on its own time function
// (both ends move in one ratio to step 1's move up to 1 s, then the far end alone: step 11 runs its
// pass and leaves the new move), a flux through the far end's faces ramped over the first second
// beside the end's ramp (a load the pass applies through faces: its time function's steps are in
// the ratio of the temperature's, and the move kept from step 1 carries both), and the step size
// halved at 0.5 s within the ramp (the move kept at 0.1 s does not serve steps of 0.05 s: steps 6
// and 7 run their passes, 7 keeps the move of the new size, and the matrix is factorised again).
// At 4 s the mean temperatures along the beam are the rod's series solutions within half a degree
// (the 1-D rod with these end conditions, Fourier modes with each ramp's piece integrated exactly:
// 4,000 modes; they give the 72.84 and 61.60 of the ramp above; the flux value -300 is 300 a unit
// area leaving the far end: k dT/dx = -300 there).
TEST(LinearTransient, PrescribedTemperaturesThatMoveInOneRatioTakeTheKeptMove) {
  const auto timeFunction = [](const std::vector<std::pair<double, double>>& points) {
    std::string t = "<time><type>1</type>";
    for (std::size_t i = 0; i < points.size(); ++i) {
      t += "<time_values i=\"" + std::to_string(2 * i) + "\">" + exactNumber(points[i].first) + "</time_values>";
      t += "<time_values i=\"" + std::to_string(2 * i + 1) + "\">" + exactNumber(points[i].second) + "</time_values>";
    }
    return t + "</time>";
  };
  const auto condition = [&](const std::string& type, int kind, const std::string& value, const std::string& time) {
    return "<boundary_condition><type>" + type + "</type><geometry i=\"0\">" + std::to_string(kind) +
           "</geometry><geometry i=\"1\">2</geometry><type_variables i=\"0\">temp</type_variables>"
           "<type_values i=\"0\">" + value + "</type_values>" + time + "</boundary_condition>\n</feamodel>";
  };
  const struct {
    const char* label;
    std::string endTime;  // the heated end's time function, when not the ramp over 1 s
    std::string added;    // a set added to the model
    int ownFirstPasses;   // the first iterates with a pass of their own
    std::vector<std::pair<double, double>> series;  // (x, T) at 4 s, the rod's series solution
    bool halvedStep = false;
  } cases[] = {
      {"ramp bent at 0.3 s", timeFunction({{0, 0}, {0.3, 0.6}, {1, 1}, {4, 1}}), "", 1, {{5, 74.21}, {10, 63.53}}},
      {"far end on its own ramp", "", condition("bc_nodefixed", 6, "50", timeFunction({{0, 0}, {2, 1}, {4, 1}})), 2,
       {{5, 73.75}}},
      {"flux through the far end's faces on the ramp", "", condition("bc_flux", 7, "-300", timeAlways()), 1,
       {{5, 53.22}, {10, 16.27}}},
      {"step halved at 0.5 s", "", "", 3, {{5, 72.84}, {10, 61.60}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    examples::CantileverData beam;
    beam.poisson = 0.3;
    examples::Job job = examples::hexaCantilever(18, 5, 5, beam);
    job.xmd = transientConductionBeamXmd(4, 0.1, 0.01);
    if (!c.endTime.empty()) {
      const std::size_t from = job.xmd.find("<time>");
      const std::size_t to = job.xmd.find("</time>", from);
      ASSERT_NE(to, std::string::npos);
      job.xmd.replace(from, to + 7 - from, c.endTime);
    }
    if (!c.added.empty()) job.xmd = changed(job.xmd, "</feamodel>", c.added);
    if (c.halvedStep) {
      job.xmd = changed(job.xmd, "<start_time_increment>0.1</start_time_increment>",
                        "<start_time_increment>0.1</start_time_increment><opt_time_increment i=\"0\">0.5"
                        "</opt_time_increment><opt_time_increment i=\"1\">0.05</opt_time_increment>");
    }
    // 40 steps of 0.1 s, or 5 of them and 70 of 0.05 s.
    const int steps = c.halvedStep ? 75 : 40;
    const int factorisations = c.halvedStep ? 2 : 1;
    const JobRun linear = runJob(job);
    const JobRun twin = runJob(declaredNonlinear(job, "steel"));
    ASSERT_EQ(linear.status, std::optional<int>(0)) << linear.log;
    ASSERT_EQ(twin.status, std::optional<int>(0)) << twin.log;
    ASSERT_EQ(iterationErrorNorms(linear.log).size(), static_cast<std::size_t>(steps)) << linear.log;
    EXPECT_EQ(linear.counts.factorisations, factorisations) << linear.log;
    EXPECT_EQ(linear.counts.stiffness, factorisations);
    EXPECT_EQ(passesAfterSolutions(linear.log), steps);
    EXPECT_EQ(linear.counts.passes, steps + c.ownFirstPasses) << linear.log;
    EXPECT_EQ(twin.counts.factorisations, steps);
    expectSameFirstNorms(linear.log, twin.log);
    expectSameResults(linear.file, twin.file);
    for (const auto& [x, expected] : c.series) EXPECT_NEAR(meanTemperatureAt(linear, x), expected, 0.5) << "x " << x;
  }
}

// The conduction beam with a film on its far end's faces (h 5, 20 around), in 40 steps of 1 s: a
// film whose coefficient holds keeps the factorisation and gives its twin's results, and by 40 s
// the beam has come to the steady state of a rod between the end held at 100 and the film:
// k (100 - T_L) / L = h (T_L - 20) with k 50, L 10 gives T_L = 60, and 80 half way. A film whose
// coefficient ramps changes the matrix from step to step: the stage factorises at every step, and
// says so once; its summary says the matrix was kept where it held.
TEST(LinearTransient, AFilmKeepsTheFactorisationWhileItsCoefficientHolds) {
  const auto withFilm = [](const std::string& time) {
    examples::CantileverData beam;
    beam.poisson = 0.3;
    examples::Job job = examples::hexaCantilever(18, 5, 5, beam);
    job.xmd = changed(transientConductionBeamXmd(40, 1, 0.1), "</feamodel>",
                      "<boundary_condition><bc_name>film</bc_name><type>bc_convection</type><geometry i=\"0\">7"
                      "</geometry><geometry i=\"1\">2</geometry><type_values i=\"0\">5</type_values>"
                      "<type_values i=\"1\">20</type_values>" + time + "</boundary_condition>\n</feamodel>");
    return job;
  };
  const examples::Job held = withFilm(timeAlways());
  const JobRun linear = runJob(held);
  const JobRun twin = runJob(declaredNonlinear(held, "steel"));
  ASSERT_EQ(linear.status, std::optional<int>(0)) << linear.log;
  ASSERT_EQ(twin.status, std::optional<int>(0)) << twin.log;
  ASSERT_EQ(iterationErrorNorms(linear.log).size(), 40u) << linear.log;
  EXPECT_EQ(linear.counts.factorisations, 1) << linear.log;
  EXPECT_EQ(linear.counts.stiffness, 1);
  EXPECT_EQ(twin.counts.factorisations, 40);
  expectSameFirstNorms(linear.log, twin.log);
  // Not compared: the error estimate, round-off (1e-15) once the beam is near its steady state.
  expectSameResults(linear.file, twin.file, {"error"});
  EXPECT_NEAR(meanTemperatureAt(linear, 10.0), 60.0, 0.05);
  EXPECT_NEAR(meanTemperatureAt(linear, 5.0), 80.0, 0.05);

  const JobRun ramped = runJob(withFilm("<time><type>1</type><time_values i=\"0\">0</time_values><time_values "
                                        "i=\"1\">0</time_values><time_values i=\"2\">40</time_values>"
                                        "<time_values i=\"3\">1</time_values></time>"));
  ASSERT_EQ(ramped.status, std::optional<int>(0)) << ramped.log;
  // Step 1 factorises and keeps its matrix; from step 2 on the coefficient changes at every step.
  EXPECT_EQ(ramped.counts.factorisations, 40) << ramped.log;
  EXPECT_EQ(occurrences(ramped.log, kKept), 1u);
  EXPECT_EQ(occurrences(ramped.log, "Linear transient stage: the stage factorises at every step: set 2 (film) is a "
                                    "convection set whose time function changes its matrix terms.\n"),
            1u)
      << ramped.log;
  EXPECT_NE(ramped.log.find("Stage 1 (dynamic): 40 steps, factorisations: 40; solution path: the matrix is kept where "
                            "it holds, the other steps factorise: set 2 (film) is a convection set whose time function "
                            "changes its matrix terms; unknowns solved: temperatures; equations: 648 (temperatures "
                            "648)."),
            std::string::npos);
}

// Stages that start from values given them (a time function of type 0 gives start values), each
// against its twin declared nonlinear. The heat beam from 20 throughout starts at rest: only step
// 1 has a pass of its own for its first iterate (the end moves from 20 to 10, then 10 a step).
// From 20 with its heated end at 50 it does not: step 2 runs its pass and leaves the move that
// steps 3 to 10 take. The plate given a start velocity starts at rest in its displacements (step 2
// takes its sums from step 1's pass and the start), but step 1's iterate has moved, so its pass
// gives no loads alone and step 21, at the end of the shear's ramp, runs its pass.
TEST(LinearTransient, StartValuesDecideWhetherTheStartStandsForAPass) {
  const auto startValue = [](int kind, int item, const std::string& variable, double value) {
    return "<boundary_condition><bc_name>start " + variable + "</bc_name><type>bc_nodefixed</type><geometry i=\"0\">" +
           std::to_string(kind) + "</geometry><geometry i=\"1\">" + std::to_string(item) +
           "</geometry><type_variables i=\"0\">" + variable + "</type_variables><type_values i=\"0\">" +
           exactNumber(value) + "</type_values><time><type>0</type><time_values i=\"0\">0</time_values>"
           "<time_values i=\"1\">1</time_values></time></boundary_condition>\n";
  };
  const struct {
    const char* label;
    bool heat;
    std::string added;  // the start values, body 1 and node group 1 (the heated or clamped end)
    int steps;
    int ownFirstPasses;
  } cases[] = {
      {"heat beam from 20 throughout", true, startValue(4, 1, "temp", 20), 40, 1},
      {"heat beam from 20, its end from 50", true, startValue(4, 1, "temp", 20) + startValue(6, 1, "temp", 50), 40, 2},
      {"plate with a start velocity", false, startValue(4, 1, "velz", -2), 30, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    examples::Job job;
    if (c.heat) {
      examples::CantileverData beam;
      beam.poisson = 0.3;
      job = examples::hexaCantilever(18, 5, 5, beam);
      job.xmd = transientConductionBeamXmd(4, 0.1, 0.01);
    } else {
      job = dynamicPlate();
    }
    job.xmd = changed(job.xmd, "</feamodel>", c.added + "</feamodel>");
    const std::string material = c.heat ? "steel" : "beam material";
    const JobRun linear = runJob(job);
    const JobRun twin = runJob(declaredNonlinear(job, material));
    ASSERT_EQ(linear.status, std::optional<int>(0)) << linear.log;
    ASSERT_EQ(twin.status, std::optional<int>(0)) << twin.log;
    ASSERT_EQ(iterationErrorNorms(linear.log).size(), static_cast<std::size_t>(c.steps)) << linear.log;
    EXPECT_EQ(linear.counts.factorisations, 1) << linear.log;
    EXPECT_EQ(passesAfterSolutions(linear.log), c.steps);
    EXPECT_EQ(linear.counts.passes, c.steps + c.ownFirstPasses) << linear.log;
    EXPECT_EQ(twin.counts.factorisations, c.steps);
    expectSameFirstNorms(linear.log, twin.log);
    expectSameResults(linear.file, twin.file);
  }
}

// The plate 10 x 4 x 0.5 (10 x 4 x 1 cells; E 200000, nu 0.3, density 1e-6) clamped at x = 0
// under a tip shear of 3 in all, in 30 dynamic steps of `step`: held from the start, or ramped
// over the 30 steps. A stress wave crosses a cell in about 2 us (sqrt(E / rho) = 4.5e5), so in
// steps of a microsecond or two the clamp feels next to nothing of the load in the first steps.
examples::Job plateUnderAQuickLoad(bool hexa, bool held, double step) {
  examples::CantileverData plate;
  plate.width = 4.0;
  plate.height = 0.5;
  plate.poisson = 0.3;
  plate.load = 3.0;
  examples::Job job = hexa ? examples::hexaCantilever(10, 4, 1, plate) : examples::tetraCantilever(10, 4, 1, plate);
  std::string x = changed(job.xmd, "<sys_analysis_type>static", "<sys_analysis_type>dynamic");
  x = changed(x, "<finish_time>1</finish_time>", "<finish_time>" + exactNumber(30 * step) + "</finish_time>");
  x = changed(x, "<start_time_increment>1</start_time_increment>",
              "<start_time_increment>" + exactNumber(step) + "</start_time_increment>");
  x = changed(x, "<minstepsize>0.1</minstepsize>", "<minstepsize>" + exactNumber(step / 100) + "</minstepsize>");
  x = changed(x, "<maxstepsize>1</maxstepsize>", "<maxstepsize>" + exactNumber(step) + "</maxstepsize>");
  x = changed(x, "</prop_poisson_ratio>", "</prop_poisson_ratio>\n\t\t<prop_mass_density><value>1e-06</value></prop_mass_density>");
  // The tip shear's time function: the whole load from 0 on, or 0 at 0 and the whole load at the
  // end of the 30 steps.
  const std::size_t tip = x.find("<bc_name>tip shear</bc_name>");
  const std::string part = held ? "<time_values i=\"1\">0</time_values>" : "<time_values i=\"2\">1</time_values>";
  const std::size_t at = x.find(part, tip);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) {
    x.replace(at, part.size(), held ? "<time_values i=\"1\">1</time_values>"
                                    : "<time_values i=\"2\">" + exactNumber(30 * step) + "</time_values>");
  }
  job.xmd = x;
  return job;
}

// Where the clamp carries next to nothing, the forces that balance the load are the plate's
// inertia forces: each step converges in its second iteration against them, with one element
// pass a step and one factorisation. (Measured against the clamp's forces alone, the round-off of
// an exact solution read as a residual of 1e-3 to 0.4 of them: a third iteration, or a stage that
// stopped at its iteration limit.) Each run is the twin's declared nonlinear. The hexa8 plate's
// momentum is the load's impulse, F t, while the clamp holds nothing (the step's balance summed
// over the nodes: the elements' forces cancel), its mass shared equally by the corners of each
// brick (rho V / 8); the wave reaches the clamp after some 20 steps.
TEST(LinearTransient, ALoadTheClampDoesNotFeelYetIsBalancedByThePlatesInertia) {
  const struct {
    const char* label;
    bool hexa;
    bool held;
    double step;
  } cases[] = {
      {"hexa8, held from the start, steps of 1 us", true, true, 1e-6},
      {"tetra10, held from the start, steps of 1 us", false, true, 1e-6},
      {"tetra10, ramped over the steps, steps of 2 us", false, false, 2e-6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const examples::Job job = plateUnderAQuickLoad(c.hexa, c.held, c.step);
    const JobRun linear = runJob(job);
    const JobRun twin = runJob(declaredNonlinear(job, "beam material"));
    ASSERT_EQ(linear.status, std::optional<int>(0)) << linear.log;
    ASSERT_EQ(twin.status, std::optional<int>(0)) << twin.log;
    const std::vector<std::vector<double>> norms = iterationErrorNorms(linear.log);
    ASSERT_EQ(norms.size(), 30u) << linear.log;
    for (std::size_t step = 0; step < norms.size(); ++step) EXPECT_EQ(norms[step].size(), 2u) << "step " << step + 1;
    EXPECT_EQ(linear.counts.factorisations, 1) << linear.log;
    EXPECT_EQ(linear.counts.passes, 30 + 1);
    expectSameFirstNorms(linear.log, twin.log);
    // Not compared: the nodes' residuals (round-off at the free nodes, and the clamp's forces are
    // next to nothing) and the stresses' error estimate (relative to stresses that are round-off
    // where the wave has not come).
    expectSameResults(linear.file, twin.file, {"sum", "error"});
    if (!c.hexa) continue;

    std::size_t velz = 0;
    for (std::size_t k = 0; k < linear.file.nodeNames.size(); ++k) {
      if (linear.file.nodeNames[k] == "velz") velz = k + 1;
    }
    ASSERT_NE(velz, 0u);
    // The corners each node is of (element lines "hexa8 id material n1 ... n8").
    std::map<int32_t, int> corners;
    std::istringstream fe(job.fe);
    for (std::string line; std::getline(fe, line);) {
      std::istringstream words(line);
      std::string kind;
      int32_t id = 0, material = 0;
      if (!(words >> kind >> id >> material) || kind != "hexa8") continue;
      for (int32_t node = 0; words >> node;) ++corners[node];
    }
    const double cornerMass = 1e-6 * (1.0 * 1.0 * 0.5) / 8.0;
    // Over the first 10 us the clamp's impulse stays below 1e-7 of the load's.
    ASSERT_GE(linear.file.steps.size(), 10u);
    for (std::size_t s = 0; s < 10; ++s) {
      const oub::Step& step = linear.file.steps[s];
      double momentum = 0.0;
      for (const auto& [node, count] : corners) momentum += cornerMass * count * step.rows.at(static_cast<std::size_t>(node)).at(velz);
      EXPECT_NEAR(momentum, 3.0 * step.time, 1e-6 * 3.0 * step.time) << "step " << s + 1;
    }
  }
}

// A block dropped onto a held base in a dynamic stage: the contact closes in the 4th step. A stage
// with contact keeps the path that factorises at every solution and says once why: the same
// counts and results as its twin with the material declared nonlinear.
TEST(LinearTransient, AStageWithAContactThatClosesFactorisesAtEverySolution) {
  using namespace contact;
  const auto job = [](bool nonlinear) {
    ContactJob j;
    j.analysis = "dynamic";
    const double g = 9.81, dt = 0.01;
    j.acceleration = Point{0.0, 0.0, -g};
    j.material = elastic(1e5, 0.3) + "<prop_mass_density><value>2</value></prop_mass_density>" +
                 (nonlinear ? "<nonlinear>1</nonlinear>" : "");
    j.finish = 0.1;
    j.increment = dt;
    j.iterations = 20;
    // It meets the base at the end of the 4th step of free fall: g dt^2 n (n + 1) / 2.
    const double h = g * dt * dt * 4 * 5 / 2.0;
    const int32_t base = j.mesh.box({0, 0, 0}, {1, 1, 0.5}, {3, 3, 1});
    const int32_t block = j.mesh.box({0, 0, 0.5 + h}, {1, 1, 1 + h}, {2, 2, 1});
    const int32_t held = j.nodeGroup("Base", j.mesh.nodesWhere([](const Point& x) { return x[2] <= 0.5; }));
    for (const char* v : {"dispx", "dispy", "dispz"}) j.fix(held, v);
    const int32_t under =
        j.faceGroup("Block base", facesOf(j.mesh, block, kBottomSide, [&](const Point& x) { return x[2] == 0.5 + h; }));
    const int32_t over = j.faceGroup("Base top", facesOf(j.mesh, base, kTopSide, [](const Point& x) { return x[2] == 0.5; }));
    j.contact({7, under}, {7, -1e5});
    j.contact({7, over}, {6, -1e5});
    return j;
  };
  TempDir dir, twinDir;
  const std::optional<contact::Results> linear = run(dir, job(false));
  const std::optional<contact::Results> twin = run(twinDir, job(true));
  ASSERT_TRUE(linear);
  ASSERT_TRUE(twin);
  EXPECT_EQ(linear->log.find(kKept), std::string::npos) << linear->log;
  // It says once why: the first contact set, the 4th of the model file (after the base's three
  // supports).
  EXPECT_EQ(occurrences(linear->log, "Linear transient stage: the stage factorises at every step: set 4 (contact) is "
                                     "a contact set.\n"),
            1u)
      << linear->log;
  EXPECT_EQ(occurrences(linear->log, "factorises at every step"), 2u);  // the line and the stage's summary
  const Counts a = countsOf(linear->log);
  const Counts b = countsOf(twin->log);
  // Every solution factorises: one a step at least, more where the contact closes.
  const std::vector<std::vector<double>> norms = iterationErrorNorms(linear->log);
  ASSERT_EQ(norms.size(), 10u) << linear->log;
  EXPECT_GT(a.factorisations, 10) << linear->log;
  EXPECT_EQ(a.stiffness, a.passes);
  EXPECT_EQ(a.factorisations, b.factorisations);
  EXPECT_EQ(a.passes, b.passes);
  EXPECT_EQ(norms, iterationErrorNorms(twin->log));
  expectSameResults(linear->file, twin->file);
}

}  // namespace
}  // namespace vorbix::test

namespace vorbix::test {
namespace {

// A steel cantilever in mm, N and s (E 210000, nu 0.3, rho 7.85e-9), 100 x 10 x 10 in 10 x 2 x 2
// hexa8, clamped at x = 0, its tip loaded by the consistent nodal forces of a shear of 1000 N
// along -z, one bc_nodeapplied set per value as a converter writes them (the 4 corners P/16, the
// 4 edge middles P/8, the centre P/4), ramped over 30 implicit dynamic steps of 1 us. Extra: a
// body acceleration, a pressure on the top face or Rayleigh damping.
struct CantileverCase {
  const char* label;
  bool gravity = false;
  bool pressure = false;
  bool damping = false;
};

contact::ContactJob nodalLoadCantilever(const CantileverCase& c, bool nonlinear) {
  using namespace contact;
  ContactJob j;
  j.analysis = "dynamic";
  j.material = elastic(210000.0, 0.3) + "<prop_mass_density><value>7.85e-09</value></prop_mass_density>" +
               (c.damping ? "<prop_stiffness_damping><value>1e-07</value></prop_stiffness_damping>"
                            "<prop_mass_damping><value>2000</value></prop_mass_damping>"
                          : "") +
               (nonlinear ? "<nonlinear>1</nonlinear>" : "");
  j.finish = 3e-5;
  j.increment = 1e-6;
  j.iterations = 10;
  if (c.gravity) j.acceleration = Point{0.0, 0.0, -9810.0};
  const int32_t body = j.mesh.box({0, 0, 0}, {100, 10, 10}, {10, 2, 2});
  const int32_t clamp = j.nodeGroup("Clamp", j.mesh.nodesWhere([](const Point& x) { return x[0] == 0.0; }));
  for (const char* v : {"dispx", "dispy", "dispz"}) j.fix(clamp, v);
  const std::vector<double> ramp = {0.0, 0.0, 3e-5, 1.0};
  const double load = -1000.0;
  const auto onTip = [](int edges) {
    return [edges](const Point& x) {
      return x[0] == 100.0 && (x[1] == 0.0 || x[1] == 10.0) + (x[2] == 0.0 || x[2] == 10.0) == edges;
    };
  };
  j.force(j.nodeGroup("Tip corners", j.mesh.nodesWhere(onTip(2))), "dispz", load / 16.0, ramp);
  j.force(j.nodeGroup("Tip edges", j.mesh.nodesWhere(onTip(1))), "dispz", load / 8.0, ramp);
  j.force(j.nodeGroup("Tip centre", j.mesh.nodesWhere(onTip(0))), "dispz", load / 4.0, ramp);
  if (c.pressure) {
    j.pressure(j.faceGroup("Top", facesOf(j.mesh, body, kTopSide, [](const Point& x) { return x[2] == 10.0; })), 0.5,
               ramp);
  }
  return j;
}

// The cantilever's run: the model file with step-size bounds of the 1 us steps.
std::optional<contact::Results> runCantilever(const TempDir& dir, const contact::ContactJob& j) {
  writeFile(dir.file("contact.xmd"), changed(j.xmd(), "<minstepsize>0.01</minstepsize><maxstepsize>1</maxstepsize>",
                                             "<minstepsize>1e-08</minstepsize><maxstepsize>1e-06</maxstepsize>"));
  writeFile(dir.file("contact.fe"), j.fe());
  writeFile(dir.file("contact.geo"), j.geo());
  return contact::runModel(dir, dir.file("contact.xmd"));
}

// Nodal loads, with a body acceleration, a pressure or Rayleigh damping beside them, keep the
// factorisation: one for the 30 steps, the results of the twin declared nonlinear, which says once
// why it factorises at every step. The stage's summary names its path and its equations: the
// displacements of the 90 nodes off the clamp (11 x 3 x 3 nodes, 9 of them clamped), 270.
TEST(LinearTransient, NodalLoadsKeepTheFactorisationBesideGravityPressureAndDamping) {
  const CantileverCase cases[] = {
      {"nodal loads"},
      {"nodal loads and gravity", true},
      {"nodal loads and a pressure", false, true},
      {"nodal loads and Rayleigh damping", false, false, true},
  };
  for (const CantileverCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir, twinDir;
    const std::optional<contact::Results> linear = runCantilever(dir, nodalLoadCantilever(c, false));
    const std::optional<contact::Results> twin = runCantilever(twinDir, nodalLoadCantilever(c, true));
    ASSERT_TRUE(linear);
    ASSERT_TRUE(twin);
    ASSERT_EQ(iterationErrorNorms(linear->log).size(), 30u) << linear->log;
    ASSERT_EQ(linear->file.steps.size(), 30u);
    EXPECT_EQ(countsOf(linear->log).factorisations, 1) << linear->log;
    EXPECT_EQ(countsOf(linear->log).stiffness, 1);
    EXPECT_EQ(occurrences(linear->log, kKept), 1u);
    EXPECT_EQ(occurrences(linear->log, "factorises at every step"), 0u);
    EXPECT_NE(linear->log.find("Stage 1 (dynamic): 30 steps, factorisations: 1; solution path: the matrix is "
                               "factorised for its step size and kept; unknowns solved: displacements; equations: "
                               "270 (displacements 270)."),
              std::string::npos)
        << linear->log;
    EXPECT_EQ(countsOf(twin->log).factorisations, 30);
    EXPECT_EQ(occurrences(twin->log, "Linear transient stage: the stage factorises at every step: material 1 (m) is "
                                     "not linear elastic.\n"),
              1u)
        << twin->log;
    EXPECT_NE(twin->log.find("Stage 1 (dynamic): 30 steps, factorisations: 30; solution path: the stage factorises "
                             "at every step: material 1 (m) is not linear elastic; unknowns solved: displacements"),
              std::string::npos);
    expectSameFirstNorms(linear->log, twin->log);
    // Not compared: the nodes' residuals (round-off at the free nodes: 1e-9 against tip forces of
    // 62.5 to 250) and the intermediate principal stress, which the beam's bending leaves at zero
    // (round-off of 1e-9 on either side of it at a few nodes, against stresses of some 10).
    expectSameResults(linear->file, twin->file, {"sum", "sig_int"});
  }
}

}  // namespace
}  // namespace vorbix::test
