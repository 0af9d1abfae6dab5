// A block slid along a base with friction, through the program: the block's sides are flush with
// the base's (the same width, no inset). Once it slides, the friction force is mu times the
// normal force at every step, with no cut-back.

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

// A block 0.8 x 0.8 x 0.5 (3 x 3 x 2 hexa8) on a base 2 x 0.8 x 0.4 (10 x 4 x 2) of the same
// width (y 0 to 0.8 both), E 1000, nu 0.3, every node held in y, mu 0.2, penalty 1e5 per unit
// area. The pressure p on the block's top ramped over [0, 1], then its top carried 0.02 along x
// over [1, 2] in increments of 0.125. The base's bottom is held in x and z: its reactions are
// the forces the contact passes on: the weight N = p 0.64 in z at every step and, once the
// block slides (from t = 1.5), mu N in x. With the sparse direct and the sparse iterative solver.
TEST(ContactSlide, FlushBlockSlidesWithTheFrictionForceInAFewIterations) {
  const double p = 10.0, mu = 0.2, N = p * 0.8 * 0.8;
  for (const char* solver : {"solver_direct", "solver_sparse_iterative"}) {
    SCOPED_TRACE(solver);
    BlockOverABase pushed = blockPushedOverABase(0.0, 0.8, p, mu, 0.125);
    pushed.job.solver = solver;
    const ContactJob& j = pushed.job;
    const std::vector<int32_t>& bottom = pushed.bottom;
    TempDir dir;
    const std::optional<Results> r = run(dir, j);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->file.steps.size(), 16u);
    EXPECT_EQ(r->log.find("Automatic step size reduction"), std::string::npos) << r->log;
    const std::vector<std::vector<double>> norms = iterationErrorNorms(r->log);
    ASSERT_EQ(norms.size(), 16u) << r->log;
    // The sliding force mu Fn grows with the penetration, a derivative that makes the matrix
    // unsymmetric; the correction takes it in by solving again with the symmetric matrix's kept
    // factorisation (or preconditioner), so the increments in which the block slides converge as
    // fast as the others (3 to 5 iterations here; 8 to 11, linearly by about 0.3 an iteration,
    // without it).
    for (std::size_t s = 0; s < norms.size(); ++s) {
      EXPECT_LE(norms[s].size(), 8u) << "increment " << s + 1 << "\n" << r->log;
    }
    for (const oub::Step& step : r->file.steps) {
      SCOPED_TRACE("t = " + std::to_string(step.time));
      EXPECT_TRUE(close(-sumOver(*r, step, "sum_z", bottom), N * std::min(step.time, 1.0), 1e-5));
      if (step.time < 1.5 - 1e-9) continue;
      EXPECT_TRUE(close(std::abs(sumOver(*r, step, "sum_x", bottom)), mu * N, 0.01));
    }
  }
}

// A block 1 x 0.5 (4 x 2 hexa8, one cell of 0.25 through y, every node held in y) flush on a base
// of the same footprint (5 x 2, its bottom held), E 1e6, nu 0.3, density 0.04, mu 0.3, the penalty
// 1e8 per unit area, in a dynamic stage of fixed steps 1e-3: the pressure 10 on the block's top
// ramped over [0, 0.005] (N = 2.5), then a force along x of 2 mu N shared by its top nodes, on
// from the step after t 0.006. The block slides with a = (2 mu N - mu N) / m, m = 0.04 x 0.5 x 0.25.
// In the step where the push comes on every node of the block's base goes from sticking to
// sliding and the trailing edge lifts: that step took 27 iterations, swinging every four between
// the trailing nodes lifted off and pressed fifty times their depth into the base (a node that
// lifted off kept no spring, and the next correction drove it through the face), then falling
// linearly by 0.5 an iteration; now 5. Every other step takes at most 6 (the limit 15 is the
// floor of the rule of twice the peer's worst: the peer, ccx on the same mesh, C3D8, surface to
// surface, linear pressure-overclosure 1e8, friction 0.3 with stick slope 2e6, direct
// integration, does not pass the push: in fixed steps of 1e-3 it stops at t 0.007 after 7
// iterations, diverging; with its automatic steps it cuts the step to below 1e-7 at t 0.00641).
TEST(ContactSlide, BlockSlidingInADynamicStageConvergesQuadratically) {
  ContactJob j;
  const double p = 10.0, mu = 0.3, depth = 0.25, N = p * depth, m = 0.04 * 0.5 * depth;
  j.analysis = "dynamic";
  j.material = elastic(1e6, 0.3) + "<prop_mass_density><value>0.04</value></prop_mass_density>";
  j.finish = 0.016;
  j.increment = 1e-3;
  j.iterations = 40;
  const int32_t base = j.mesh.box({0, 0, 0}, {1, depth, 0.5}, {5, 1, 2});
  const int32_t block = j.mesh.box({0, 0, 0.5}, {1, depth, 1.0}, {4, 1, 2});
  const auto at = [](double level) { return [level](const Point& x) { return std::abs(x[2] - level) < 1e-12; }; };
  const std::vector<int32_t> bottom = j.mesh.nodesWhere(at(0.0));
  holdSlabOnItsBottom(j, bottom);
  j.pressure(j.faceGroup("Top", facesOf(j.mesh, block, kTopSide, at(1.0))), p, {0.0, 0.0, 0.005, 1.0, 1.0, 1.0});
  const std::vector<int32_t> top = j.mesh.nodesWhere(at(1.0));
  ASSERT_EQ(top.size(), 10u);
  j.force(j.nodeGroup("Top nodes", top), "dispx", 2.0 * mu * N / 10.0, {0.0, 0.0, 0.006, 0.0, 0.007, 1.0, 1.0, 1.0});
  j.contact({7, j.faceGroup("Block base", facesOf(j.mesh, block, kBottomSide, at(0.5)))}, {7, -1e8, mu});
  j.contact({7, j.faceGroup("Base top", facesOf(j.mesh, base, kTopSide, at(0.5)))}, {6, -1e8, mu});
  // Fixed steps of 1e-3: the smallest step allowed below them.
  const std::string model = replaced(j.xmd(), "<minstepsize>0.01</minstepsize>", "<minstepsize>1e-4</minstepsize>");
  TempDir dir;
  writeFile(dir.file("contact.xmd"), model);
  writeFile(dir.file("contact.fe"), j.fe());
  writeFile(dir.file("contact.geo"), j.geo());
  const std::optional<Results> r = runModel(dir, dir.file("contact.xmd"));
  ASSERT_TRUE(r);
  const std::vector<std::vector<double>> norms = iterationErrorNorms(r->log);
  ASSERT_EQ(norms.size(), 16u) << r->log;
  EXPECT_LE(norms[6].size(), 8u) << r->log;
  for (std::size_t s = 0; s < norms.size(); ++s) EXPECT_LE(norms[s].size(), 15u) << "step " << s + 1 << "\n" << r->log;
  ASSERT_EQ(r->file.steps.size(), 16u);
  // The block's momentum over its mass: each hexa8 gives an eighth of its mass to each corner.
  std::vector<double> share(j.mesh.nodes.size() + 1, 0.0);
  for (const int32_t e : j.mesh.bodies[static_cast<std::size_t>(block - 1)]) {
    for (const int32_t n : j.mesh.elements[static_cast<std::size_t>(e - 1)]) share[static_cast<std::size_t>(n)] += 1.0 / 64.0;
  }
  const auto velocity = [&](const oub::Step& step) {
    double v = 0.0;
    for (std::size_t n = 1; n < share.size(); ++n) {
      if (share[n] > 0.0) v += share[n] * r->value(step, "velx", static_cast<int32_t>(n));
    }
    return v;
  };
  const std::vector<oub::Step>& steps = r->file.steps;
  const double a = (velocity(steps[15]) - velocity(steps[9])) / (steps[15].time - steps[9].time);
  EXPECT_TRUE(close(a, mu * N / m, 0.01)) << a;
}

}  // namespace
}  // namespace vorbix::test
