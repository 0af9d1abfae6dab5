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

}  // namespace
}  // namespace vorbix::test
