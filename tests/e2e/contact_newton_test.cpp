// Newton's method on contact through the program: two blocks with meshes that do not match,
// pressed together in four load steps while they spread sideways (Poisson's ratio 0.3), so the
// nodes of one block slide over the faces of the other. The contact matrix is the derivative of
// the contact forces, the moving contact points and turning face normals included, so every step
// converges in a few iterations and the last one shows the quadratic rate. The displacements
// are checked against the uniaxial compression of the two blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "contact_models.h"
#include "iteration_log.h"

namespace vorbix::test {
namespace {

using namespace contact;

// Block B (3 x 3 x 1 elements, z 0 to 1) on a frictionless base, block A (4 x 4 x 1, z 1 to 2)
// on it, both held on the symmetry planes x = 0 and y = 0 and free to spread elsewhere, a
// pressure p on A's top ramped over the first unit of time in steps of 0.25.
struct SlidingStack {
  std::vector<double> contactA, contactB;  // the contact sets: type values of A's and B's sets
  bool oneSet = false;                      // both boxes in one set with contactA's values

  double young = 1000.0, poisson = 0.3, p = 30.0;

  ContactJob job() const {
    ContactJob j;
    const int32_t B = j.mesh.box({0, 0, 0}, {1, 1, 1}, {3, 3, 1});
    const int32_t A = j.mesh.box({0, 0, 1}, {1, 1, 2}, {4, 4, 1});
    j.material = elastic(young, poisson);
    j.fix(j.nodeGroup("Base", j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; })), "dispz");
    j.fix(j.nodeGroup("x = 0", j.mesh.nodesWhere([](const Point& x) { return x[0] == 0.0; })), "dispx");
    j.fix(j.nodeGroup("y = 0", j.mesh.nodesWhere([](const Point& x) { return x[1] == 0.0; })), "dispy");
    j.pressure(j.faceGroup("Top", facesOf(j.mesh, A, kTopSide, [](const Point& x) { return x[2] == 2.0; })), p);
    j.increment = 0.25;
    const std::vector<double>& a = contactA;
    const std::vector<double>& b = contactB;
    if (oneSet) {
      j.contact({4, A + 1, 4, B + 1}, a);
    } else {
      j.contact({4, A + 1}, a);
      j.contact({4, B + 1}, b);
    }
    return j;
  }
};

TEST(ContactNewton, SlidingNonMatchingBlocksConvergeQuadratically) {
  const double kp = 1e6;  // penalty per unit area
  struct Case {
    const char* name;
    SlidingStack stack;
    double topTolerance;  // relative, of A's top against the uniaxial solution; 0: not checked
    bool quadratic = true;  // the last iteration shows Newton's rate
  };
  const std::vector<Case> cases = {
      // Both blocks' nodes on the other's faces: the uniaxial stress state is carried exactly.
      {"two passes", {{7, -kp}, {}, true}, 1e-3},
      // A's nodes on B's faces only: the single pass carries it to about a per cent.
      {"one pass", {{7, -kp}, {6, -kp}, false}, 0.02},
      // A's nodes without A's faces: their normals come from A's own boundary faces, so the
      // nodes on A's sides, flush with B's sides, take B's top face and not its sides.
      {"one pass, nodes only", {{5, -kp}, {6, -kp}, false}, 0.02},
      // With friction (mu 0.3): the nodes of A's base stick to B's top or slide over it as the
      // blocks spread. The sliding force mu Fn grows with the penetration, a derivative the
      // symmetric equations cannot hold, so the rate is fast but not quadratic.
      {"one pass with friction", {{7, -kp, 0.3}, {6, -kp, 0.3}, false}, 0.02, false},
      // The penalty the law computes from the stiffness of the elements: A's top then lies
      // lower by the penetration, which has no closed form; B's own shortening has.
      {"computed penalty", {{7}, {6}, false}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SlidingStack& s = c.stack;
    const ContactJob job = s.job();
    TempDir dir;
    const std::optional<Results> r = run(dir, job);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->file.steps.size(), 4u);
    const std::vector<std::vector<double>> norms = iterationErrorNorms(r->log);
    ASSERT_EQ(norms.size(), 4u) << r->log;
    for (const std::vector<double>& step : norms) {
      EXPECT_LE(step.size(), 6u) << r->log;
      // A tangent off by a factor contracts the error by a constant ratio; Newton's rate makes
      // a step of the iteration far smaller than the one before. (Measured against the
      // iterate's own forces, the last step of some increments lies at the 1e-7 level, where
      // the iteration contracts by about 0.1 only.)
      if (c.quadratic && step.size() >= 3) {
        double fastest = 1.0;
        for (std::size_t k = 1; k < step.size(); ++k) fastest = std::min(fastest, step[k] / step[k - 1]);
        EXPECT_LT(fastest, 0.05) << r->log;
      }
    }
    // Uniaxial compression: each block shortens by p h / E.
    const double uB = -s.p * 1.0 / s.young;
    double meanB = 0.0;
    int32_t countB = 0;
    for (int32_t n = 1; n <= 16; ++n) {  // B's top nodes: the second layer of its 4 x 4 grid
      meanB += r->last("dispz", 16 + n);
      ++countB;
    }
    meanB /= countB;
    EXPECT_TRUE(close(meanB, uB, 0.02));
    if (c.topTolerance > 0.0) {
      for (const int32_t n : job.mesh.nodesWhere([](const Point& x) { return x[2] == 2.0; })) {
        EXPECT_TRUE(close(r->last("dispz", n), 2.0 * uB, c.topTolerance, 2.0 * s.p / kp)) << "node " << n;
      }
    }
  }
}

// A small block A (2 x 2 x 1 elements over [0.25, 0.75]^2, z 1 to 1.5) set on the middle of a
// large block B (4 x 4 x 1 over the unit square, z 0 to 1): A's nodes are the contact nodes
// (nodes only, no faces of their own), every boundary face of B a contact face. A node must
// take B's top face under it, never a face on B's far side (its sides, its base), behind which
// it also lies. A is held in x and y at its top, B on its base; a pressure p on A's top. B's base
// carries the load p / 4, A's base nodes touch B's top and none of B's faces but the top takes
// a node.
TEST(ContactNewton, NodesWithoutFacesTakeTheFaceTheyTouch) {
  const double young = 1000.0, poisson = 0.3, p = 10.0, kp = 1e6;
  ContactJob job;
  const int32_t B = job.mesh.box({0, 0, 0}, {1, 1, 1}, {4, 4, 1});
  const int32_t A = job.mesh.box({0.25, 0.25, 1}, {0.75, 0.75, 1.5}, {2, 2, 1});
  job.material = elastic(young, poisson);
  const int32_t base = job.nodeGroup("Base", job.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; }));
  job.fix(base, "dispx");
  job.fix(base, "dispy");
  job.fix(base, "dispz");
  const int32_t top = job.nodeGroup("Top of A", job.mesh.nodesWhere([](const Point& x) { return x[2] == 1.5; }));
  job.fix(top, "dispx");
  job.fix(top, "dispy");
  job.pressure(job.faceGroup("Top", facesOf(job.mesh, A, kTopSide, [](const Point& x) { return x[2] == 1.5; })), p);
  job.contact({4, A + 1}, {5, -kp});
  job.contact({4, B + 1}, {6, -kp});
  TempDir dir;
  const std::optional<Results> r = run(dir, job);
  ASSERT_TRUE(r);
  double reaction = 0.0;
  for (const int32_t n : job.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; })) reaction += r->last("sum_z", n);
  EXPECT_TRUE(close(std::abs(reaction), p * 0.25, 1e-3));
  const int32_t firstOfA = 5 * 5 * 2 + 1;
  for (int32_t n = firstOfA; n < firstOfA + 9; ++n) {  // A's base
    SCOPED_TRACE("node " + std::to_string(n));
    EXPECT_EQ(r->last("contact_status", n), 2.0);
    // On B's top, which sinks by less than the compression of B under the whole footprint's
    // pressure p, and not deeper than the penalty lets it.
    const double dz = r->last("dispz", n);
    EXPECT_LT(dz, 0.0);
    EXPECT_GT(dz, -p * 1.0 / young * 1.5);
    // Sideways no more than the spreading of A's base and B's top by Poisson's ratio allows.
    EXPECT_LT(std::abs(r->last("dispx", n)) + std::abs(r->last("dispy", n)), 2.0 * poisson * p / young);
  }
}

}  // namespace
}  // namespace vorbix::test
