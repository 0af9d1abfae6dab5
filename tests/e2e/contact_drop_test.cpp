// A block dropped onto a base in a dynamic stage, through the program: it falls freely until it
// meets the base, bounces and comes to rest on it. The drop height is timed so that the meeting
// comes exactly at the end of a step (the nodes then touch with a gap of 0 and no force) or in
// the middle of one. Either way Newton converges in a few iterations a step, and while the block
// is off the base between bounces it flies freely: a node at a gap keeps no spring and no damper
// that its contact does not carry.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "contact_models.h"
#include "iteration_log.h"

namespace vorbix::test {
namespace {

using namespace contact;

// Block (1 x 1 x 0.5, 2 x 2 x 1 hexa8) over a base of the same footprint (1 x 1 x 0.5,
// 3 x 3 x 1), both E 1e5, nu 0.3, density 2, gravity g along -z; every node of the base held.
// The block starts at rest, its base h above the base's top. The stage is dynamic: the unknowns
// are the velocities and each step moves a node by the step times its new velocity (implicit
// Euler), so after n free steps of dt the block has fallen g dt^2 n (n + 1) / 2.
struct DroppedBlock {
  double penalty = 1e5;  // per unit area
  double dt = 0.01;
  int32_t meeting = 10;  // the step in which the block meets the base
  bool atStepEnd = true;  // the meeting comes at the step's end, else halfway through it
  double g = 9.81, density = 2.0, young = 1e5, poisson = 0.3;
  double finish = 0.5;

  // Free fall after n steps.
  double fallen(int32_t n) const { return g * dt * dt * n * (n + 1) / 2.0; }
  // The drop height: the fall to the end of the meeting step, or to its middle.
  double height() const { return atStepEnd ? fallen(meeting) : fallen(meeting - 1) + 0.5 * g * dt * dt * meeting; }
  double weight() const { return density * g * 0.5; }

  ContactJob job() const {
    ContactJob j;
    j.analysis = "dynamic";
    j.acceleration = Point{0.0, 0.0, -g};
    j.material = elastic(young, poisson) + "<prop_mass_density><value>" + exactNumber(density) + "</value></prop_mass_density>";
    j.finish = finish;
    j.increment = dt;
    j.iterations = 20;
    const double h = height();
    const int32_t base = j.mesh.box({0, 0, 0}, {1, 1, 0.5}, {3, 3, 1});
    const int32_t block = j.mesh.box({0, 0, 0.5 + h}, {1, 1, 1 + h}, {2, 2, 1});
    const int32_t held = j.nodeGroup("Base", j.mesh.nodesWhere([](const Point& x) { return x[2] <= 0.5; }));
    for (const char* v : {"dispx", "dispy", "dispz"}) j.fix(held, v);
    const int32_t under = j.faceGroup("Block base", facesOf(j.mesh, block, kBottomSide, [&](const Point& x) { return x[2] == 0.5 + h; }));
    const int32_t over = j.faceGroup("Base top", facesOf(j.mesh, base, kTopSide, [](const Point& x) { return x[2] == 0.5; }));
    j.contact({7, under}, {7, -penalty});
    j.contact({7, over}, {6, -penalty});
    return j;
  }
};

TEST(ContactDrop, DroppedBlockFallsFreelyAndComesToRestInAFewIterationsAStep) {
  struct Case {
    const char* name;
    DroppedBlock drop;
  };
  const auto make = [](double penalty, bool atStepEnd, double young = 1e5) {
    DroppedBlock d;
    d.penalty = penalty;
    d.atStepEnd = atStepEnd;
    d.young = young;
    return d;
  };
  const std::vector<Case> cases = {
      {"penalty 1e5, meeting at a step's end", make(1e5, true)},
      {"penalty 1e4, meeting at a step's end", make(1e4, true)},
      {"penalty 1e5, meeting inside a step", make(1e5, false)},
      {"penalty 1e4, meeting inside a step", make(1e4, false)},
      // Softer (E 1000, the held base unchanged), the block spreads beyond the base's flush edges
      // by more than it sinks as it lands, within the step in which it closes: its end and
      // corner nodes keep the faces they closed on.
      {"a softer block (E 1000), penalty 1e5, meeting inside a step", make(1e5, false, 1000.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DroppedBlock& d = c.drop;
    const ContactJob job = d.job();
    TempDir dir;
    const std::optional<Results> r = run(dir, job);
    ASSERT_TRUE(r);
    const std::size_t steps = static_cast<std::size_t>(std::lround(d.finish / d.dt));
    ASSERT_EQ(r->file.steps.size(), steps) << r->log;
    EXPECT_EQ(r->log.find("Automatic step size reduction"), std::string::npos) << r->log;
    const std::vector<std::vector<double>> norms = iterationErrorNorms(r->log);
    ASSERT_EQ(norms.size(), steps) << r->log;
    for (std::size_t s = 0; s < norms.size(); ++s) EXPECT_LE(norms[s].size(), 6u) << "step " << s + 1 << "\n" << r->log;
    const std::vector<int32_t> block = job.mesh.nodesWhere([&](const Point& x) { return x[2] > 0.5; });
    const std::vector<int32_t> base = job.mesh.nodesWhere([](const Point& x) { return x[2] <= 0.5; });
    // Free fall up to the meeting. The step that ends in it, when it comes at the end, falls
    // freely as well up to the rounding of the touch.
    const int32_t free = d.atStepEnd ? d.meeting : d.meeting - 1;
    for (int32_t n = 1; n <= free; ++n) {
      const oub::Step& step = r->file.steps[static_cast<std::size_t>(n - 1)];
      const double tolerance = n < d.meeting ? 1e-6 : 1e-5;
      for (const int32_t node : block) {
        EXPECT_TRUE(close(r->value(step, "dispz", node), -d.fallen(n), tolerance)) << "step " << n << ", node " << node;
        EXPECT_TRUE(close(r->value(step, "velz", node), -d.g * d.dt * n, tolerance)) << "step " << n << ", node " << node;
      }
    }
    // Whenever the base carries no more than its own weight, no node touches it and the block
    // flies freely: every one of its nodes is in balance (the residual written at a free node is
    // what is out of balance there), none is held back by a contact that carries no force.
    for (const oub::Step& step : r->file.steps) {
      double reaction = 0.0;
      for (const int32_t node : base) reaction += r->value(step, "sum_z", node);
      if (!close(std::abs(reaction), d.weight(), 1e-6)) continue;
      for (const int32_t node : block) {
        for (const char* column : {"sum_x", "sum_y", "sum_z"}) {
          EXPECT_LT(std::abs(r->value(step, column, node)), 1e-6 * d.weight()) << "t " << step.time << ", node " << node;
        }
      }
    }
    // At rest at the end: the block no longer moves, the base carries its own weight and the
    // block's, and the block's base is pressed in by its weight over the penalty and the area.
    const oub::Step& end = r->file.steps.back();
    double reaction = 0.0;
    for (const int32_t node : base) reaction += r->value(end, "sum_z", node);
    EXPECT_TRUE(close(std::abs(reaction), 2.0 * d.weight(), 0.01));
    double sunk = 0.0;
    int32_t count = 0;
    for (const int32_t node : block) {
      EXPECT_LT(std::abs(r->value(end, "velz", node)), 1e-3 * d.g * d.dt * d.meeting) << "node " << node;
      if (job.mesh.nodes[static_cast<std::size_t>(node - 1)][2] > 0.5 + d.height() + 1e-9) continue;
      sunk += -(r->value(end, "dispz", node) + d.height());
      ++count;
    }
    EXPECT_TRUE(close(sunk / count, d.weight() / d.penalty, 0.01));
  }
}

}  // namespace
}  // namespace vorbix::test
