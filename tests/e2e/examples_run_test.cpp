// The dynamic, frequency-domain, thermal, magnetic and shell examples through the program: each
// committed job is copied into a test folder, run headless, and its results file read with the
// independent reader is compared with the closed-form value its README names.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr double kPi = 3.141592653589793;

// A results file with its columns found by name.
struct Results {
  oub::File file;
  std::map<std::string, std::size_t> column;  // row position of each named column

  explicit Results(const std::string& path) : file(oub::readOubFile(path)) {
    EXPECT_TRUE(file.sound()) << path << ": " << file.report();
    for (std::size_t c = 0; c < file.nodeNames.size(); ++c) column.emplace(file.nodeNames[c], c + 1);
  }
  bool has(const std::string& name) const { return column.count(name) != 0; }
  // The column's value at the node in the step; NAN without that column or row.
  double value(const oub::Step& step, const std::string& name, int32_t node) const {
    const auto found = column.find(name);
    if (found == column.end() || node < 0 || static_cast<std::size_t>(node) >= step.rows.size()) return NAN;
    const std::vector<float>& row = step.rows[static_cast<std::size_t>(node)];
    return found->second < row.size() ? row[found->second] : NAN;
  }
};

// Runs the committed example on a copy in the test's folder and reads its results; fails the
// test when the run fails or writes no step.
std::optional<Results> runExample(const TempDir& dir, const std::string& name) {
  const std::string model = copyExample(name, dir.path());
  const std::optional<int> status = runProgram(dir, model, true);
  EXPECT_EQ(status, 0) << readFile(dir.file(name + ".log"));
  if (status != 0) return std::nullopt;
  Results results(dir.file(name + ".oub"));
  if (results.file.steps.empty()) {
    ADD_FAILURE() << name << ".oub holds no step";
    return std::nullopt;
  }
  return results;
}

// falling_block: every node at every step moves with -g t and, one implicit Euler step on the
// velocities after another, has moved by -g dt^2 (1 + 2 + ... + n) = -g t (t + dt) / 2.
TEST(ExampleRuns, FallingBlockFallsFreely) {
  const examples::FallingBlockData d;
  TempDir dir;
  const std::optional<Results> r = runExample(dir, "falling_block");
  ASSERT_TRUE(r);
  for (const char* name : {"velz", "dispz", "dispx"}) ASSERT_TRUE(r->has(name)) << name;
  const std::map<int32_t, Point> nodes = meshNodes(exampleFile("falling_block", ".fe"));
  ASSERT_EQ(r->file.steps.size(), static_cast<std::size_t>(std::lround(d.finish / d.increment)));
  for (std::size_t s = 0; s < r->file.steps.size(); ++s) {
    const oub::Step& step = r->file.steps[s];
    const double n = static_cast<double>(s + 1);
    SCOPED_TRACE("step at time " + number(step.time));
    EXPECT_NEAR(step.time, n * d.increment, 1e-12);
    const double v = d.velocity(step.time);
    const double u = -d.gravity * d.increment * d.increment * (n * (n + 1) / 2.0);
    for (const auto& entry : nodes) {
      const int32_t node = entry.first;
      EXPECT_NEAR(r->value(step, "velz", node), v, 1e-5 * std::abs(v)) << "node " << node;
      EXPECT_NEAR(r->value(step, "dispz", node), u, 1e-5 * std::abs(u)) << "node " << node;
      EXPECT_NEAR(r->value(step, "dispx", node), 0.0, 1e-6 * std::abs(u)) << "node " << node;
    }
  }
  EXPECT_NEAR(r->file.steps.back().time, d.finish, 1e-9);
  // The README's value at the finish is the same sum.
  EXPECT_NEAR(d.displacement(d.finish), -d.gravity * d.finish * (d.finish + d.increment) / 2.0, 1e-12);
}

// damped_cube: the top nodes follow the one-degree-of-freedom amplitude and phase at each of the
// three frequencies; the resonance at w = 2 is among them.
TEST(ExampleRuns, DampedCubeFollowsTheOneDegreeOfFreedomAnswer) {
  const examples::DampedCubeData d;
  TempDir dir;
  const std::optional<Results> r = runExample(dir, "damped_cube");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has("dispz") && r->has("freqphase_dispz"));
  ASSERT_EQ(r->file.steps.size(), 3u);
  const std::map<int32_t, Point> nodes = meshNodes(exampleFile("damped_cube", ".fe"));
  const std::vector<int32_t> top = nodesAt(nodes, 2, 1.0, 1.0);
  ASSERT_EQ(top.size(), 4u);
  for (std::size_t s = 0; s < r->file.steps.size(); ++s) {
    const oub::Step& step = r->file.steps[s];
    const double w = step.time;
    SCOPED_TRACE("frequency " + number(w));
    EXPECT_NEAR(w, static_cast<double>(s + 1), 1e-9);
    const double amplitude = d.amplitude(w);
    for (const int32_t node : top) {
      EXPECT_NEAR(r->value(step, "dispz", node), amplitude, 1e-6 * amplitude) << "node " << node;
      EXPECT_NEAR(r->value(step, "freqphase_dispz", node), d.phase(w), 1e-4) << "node " << node;
    }
  }
  // The README's value at the resonance.
  EXPECT_NEAR(d.amplitude(2.0), d.pressure / (2.0 * d.damping()), 1e-12);
}

// heated_slab: linear temperature between the faces and the flux -k (T1 - T0) / L at every node.
TEST(ExampleRuns, HeatedSlabConductsTheOneDimensionalFlux) {
  const examples::HeatedSlabData d;
  TempDir dir;
  const std::optional<Results> r = runExample(dir, "heated_slab");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has("temp") && r->has("tflux_x"));
  const oub::Step& step = r->file.steps.back();
  const std::map<int32_t, Point> nodes = meshNodes(exampleFile("heated_slab", ".fe"));
  ASSERT_EQ(nodes.size(), static_cast<std::size_t>((d.elements + 1) * 4));
  for (const auto& [node, x] : nodes) {
    EXPECT_NEAR(r->value(step, "temp", node), d.temperature(x[0]), 1e-4) << "node " << node;
    EXPECT_NEAR(r->value(step, "tflux_x", node), d.flux(), 1e-3) << "node " << node;
  }
}

// round_conductor: away from the conductor (r >= 2a) the field circles it as I / (2 pi r).
TEST(ExampleRuns, RoundConductorFieldCirclesTheWire) {
  const examples::RoundConductorData d;
  TempDir dir;
  const std::optional<Results> r = runExample(dir, "round_conductor");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has("mintensity_x") && r->has("mintensity_y"));
  const oub::Step& step = r->file.steps.back();
  const std::map<int32_t, Point> nodes = meshNodes(exampleFile("round_conductor", ".fe"));
  // The current the README names: J times the area of the elements that carry it, near pi a^2.
  EXPECT_NEAR(d.current(), d.density * kPi * d.radius * d.radius, 0.05 * d.density * kPi * d.radius * d.radius);
  int32_t checked = 0;
  for (const auto& [node, x] : nodes) {
    const double radius = std::hypot(x[0], x[1]);
    if (radius < 2.0 * d.radius) continue;
    const double hx = r->value(step, "mintensity_x", node);
    const double hy = r->value(step, "mintensity_y", node);
    const double expected = d.field(radius);
    EXPECT_NEAR((-hx * x[1] + hy * x[0]) / radius, expected, 0.01 * expected) << "node " << node << " r " << radius;
    EXPECT_NEAR((hx * x[0] + hy * x[1]) / radius, 0.0, 0.01 * expected) << "node " << node << " r " << radius;
    ++checked;
  }
  EXPECT_GT(checked, 500);
}

// The shell examples as committed (the convergence runs of the shell tests make them from the
// generator): the plate's centre deflection and the roof's midside displacement within 2% of
// their references.
TEST(ExampleRuns, ShellExamplesMeetTheirReferences) {
  const examples::ShellPlateData plate;
  const examples::ShellRoofData roof;
  struct Case {
    std::string name;
    int32_t node;
    double reference;  // dispz at the node
  };
  const Case cases[] = {
      {examples::shellPlate(plate).name, plate.centreNode(), plate.centreDeflection()},
      {examples::cylindricalRoof(roof).name, roof.midsideNode(), -examples::ShellRoofData::kReference},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::optional<Results> r = runExample(dir, c.name);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->has("dispz"));
    EXPECT_NEAR(r->value(r->file.steps.back(), "dispz", c.node), c.reference, 0.02 * std::abs(c.reference));
  }
}

}  // namespace
}  // namespace vorbix::test
