// Rods under large deflection through the program itself: the axial force of a rod is E A times
// the logarithmic strain ln(L / L0) of its length (on its fixed area A), plus its prestress, and
// its tangent is the derivative of its nodal forces (E A / L along the rod, N / L across it), so
// that Newton's iteration converges quadratically, within four iterations a step at a tolerance
// of 1e-8, to the closed form L = L0 exp((F - N0) / (E A)) of a rod pulled by F.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "iteration_log.h"
#include "line_job.h"
#include "program_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

using namespace line_job;

// The iterations of every step at most four, the last error norm within the tolerance, each
// error norm after the second at most a hundredth of the one before it (quadratic convergence;
// the linear convergence of a tangent that does not match the force falls by ten an iteration).
void expectQuadraticConvergence(const std::string& log, std::size_t steps) {
  const std::vector<std::vector<double>> norms = iterationErrorNorms(log);
  ASSERT_EQ(norms.size(), steps) << log;
  for (std::size_t s = 0; s < norms.size(); ++s) {
    SCOPED_TRACE("step " + std::to_string(s + 1));
    ASSERT_FALSE(norms[s].empty()) << log;
    EXPECT_LE(norms[s].size(), 4u) << log;
    EXPECT_LE(norms[s].back(), 1e-8) << log;
    for (std::size_t k = 2; k < norms[s].size(); ++k) EXPECT_LE(norms[s][k], 1e-2 * norms[s][k - 1]) << log;
  }
}

std::string runLog(const TempDir& dir, const std::string& name) { return readFile(dir.file(name + ".log")); }

// A rod of E A / L = 10 pulled by 1 along its axis (x), and pushed by 1, under the total and the
// updated Lagrangian formulations: N = E A ln(L / L0) = F gives L = exp(F / (E A)), the tip
// moves by 0.105170918 (pulled) or -0.095162582 (pushed), and the rod carries the force.
TEST(RodLargeDeflectionRun, PulledRodConvergesQuadraticallyToTheLogarithmicStrain) {
  const double E = 10.0, A = 1.0, L = 1.0;
  const struct {
    int32_t formulation;
    double F;
  } cases[] = {{1, 1.0}, {1, -1.0}, {2, 1.0}, {2, -1.0}};
  for (const auto& [formulation, F] : cases) {
    SCOPED_TRACE("geometry_formulation " + std::to_string(formulation) + ", F = " + std::to_string(F));
    LineJob job;
    job.elementType = "rod";
    job.formulation = formulation;
    job.tolerance = 1e-8;
    job.iterations = 20;
    job.material = elastic(E, 0.3) + lineSection(1, {A});
    job.chain({{0, 0, 0}, {L, 0, 0}});
    job.conditions = {fixed({1}, {"dispx", "dispy", "dispz"}), fixed({2}, {"dispy", "dispz"}),
                      {"bc_nodeapplied", {2}, {"dispx"}, {F}}};
    TempDir dir;
    const std::optional<Results> r = run(dir, writeJob(dir, "pull", job));
    ASSERT_TRUE(r);
    expectQuadraticConvergence(runLog(dir, "pull"), 1);
    EXPECT_TRUE(close(r->last("dispx", 2), L * (std::exp(F / (E * A)) - 1.0)));
    ASSERT_EQ(r->element(1).size(), 1u);
    EXPECT_TRUE(close(r->element(1)[0], F));
  }
}

// A rod along the turned direction d = (2, 3, 6) / 7 (length 3.5, E A = 500), its far end free
// in all three directions, with a prestress of 80 (N0 = 40 on the area 0.5) and a force along d
// raised to 100 over four steps: each step ends at L = L0 exp((F - N0) / (E A)) (the first,
// F = 25 below N0, shorter than L0; the last 12.7 % longer), its end moved along d by L - L0,
// and converges quadratically: across the rod only the tangent's N / L holds the end.
TEST(RodLargeDeflectionRun, TurnedPrestressedRodFollowsTheClosedFormStepByStep) {
  const double E = 1000.0, A = 0.5, L0 = 3.5, s0 = 80.0, F = 100.0;
  const double d[3] = {2.0 / 7.0, 3.0 / 7.0, 6.0 / 7.0};
  const Point from = {0.3, -0.2, 0.5};
  const Point to = {from[0] + L0 * d[0], from[1] + L0 * d[1], from[2] + L0 * d[2]};
  const int32_t steps = 4;
  LineJob job;
  job.elementType = "rod";
  job.formulation = 1;
  job.finishTime = steps;
  job.tolerance = 1e-8;
  job.iterations = 20;
  const std::string prestress =
      "<prop_section_loads><type>0</type>" + listed("value", {0.0, s0, 0.0}) + "</prop_section_loads>";
  job.material = elastic(E, 0.3) + lineSection(1, {A}, {0, 1, 0}, prestress);
  job.chain({from, to});
  job.conditions = {fixed({1}, {"dispx", "dispy", "dispz"}),
                    {"bc_nodeapplied", {2}, {"dispx", "dispy", "dispz"}, {F * d[0], F * d[1], F * d[2]},
                     rampTo(steps)}};
  TempDir dir;
  const std::optional<Results> r = run(dir, writeJob(dir, "turned", job));
  ASSERT_TRUE(r);
  expectQuadraticConvergence(runLog(dir, "turned"), steps);
  ASSERT_EQ(r->file.steps.size(), static_cast<std::size_t>(steps));
  const char* const columns[3] = {"dispx", "dispy", "dispz"};
  for (int32_t k = 1; k <= steps; ++k) {
    SCOPED_TRACE("step " + std::to_string(k));
    const oub::Step& step = r->file.steps[static_cast<std::size_t>(k - 1)];
    const double load = F * k / steps;
    const double stretch = L0 * (std::exp((load - s0 * A) / (E * A)) - 1.0);
    for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(close(r->value(step, columns[i], 2), stretch * d[i], 2e-6, 1e-7)) << i;
  }
  ASSERT_EQ(r->element(1).size(), 1u);
  EXPECT_TRUE(close(r->element(1)[0], F));
}

}  // namespace
}  // namespace vorbix::test
