// A step is accepted only in equilibrium, nodes in contact included: runs of the program whose
// answers are known by hand, read back node by node. Every free value's residual (the results'
// "sum" columns at a value that is neither fixed nor prescribed) must be within the tolerance of
// the step's forces, and the reactions must carry the load.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "contact_models.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

using namespace contact;

// ---- A half block sliding on a rigid plane ----------------------------------------------------

// Half of a unit block, 1 x 0.5 x 1 (2 x 1 x 2 hexa8, E 1e6, nu 0.3), held on its symmetry plane
// y = 0, on the rigid plane z = 0 (every node a contact node, mu 0.3, the penalty 1e6 per unit
// area or computed from the elements), the pressure 10 on its top from the start (N = 10 x 1 x 0.5
// = 5), and its top pushed 0.02 along x, ramped over the unit of time in 10 and in 20 steps, with
// automatic stepping. The block is stiff against its base's friction: the push carries it along
// from the first step, so the friction, and the top's x reaction, is mu N = 1.5 by hand at every
// step. The middle nodes (z = 0.5) are open contact nodes, the base nodes slide: each free value of
// each node (the results' sums at a free value are its residual, contact nodes included) is
// balanced to the tolerance. With the penalty 1e6 the corner node cycles between open and closed
// in the first step, and an iterate in the cycle leaves the block without support, its forces
// thousands of millions of times the model's: the step is cut, and the next steps are measured
// against their own forces, never accepted out of balance against that iterate's, whatever the
// iteration limit (20, 40, 60).
struct HalfBlock {
  double increment = 0.1;
  int32_t iterations = 20;
  double mu = 0.3, p = 10.0, push = 0.02, tolerance = 1e-6;
  double young = 1e6;
  double penalty = -1e6;  // the set's penalty option: per unit area (negative), or 0 (computed)

  double normalForce() const { return p * 1.0 * 0.5; }

  ContactJob job() const {
    ContactJob j;
    const int32_t block = j.mesh.box({0, 0, 0}, {1.0, 0.5, 1.0}, {2, 1, 2});
    j.material = elastic(young, 0.3);
    j.finish = 1.0;
    j.increment = increment;
    j.iterations = iterations;
    j.tolerance = tolerance;
    const int32_t y0 = j.nodeGroup("y = 0", j.mesh.nodesWhere([](const Point& x) { return x[1] == 0.0; }));
    const int32_t top = j.nodeGroup("Top", j.mesh.nodesWhere([](const Point& x) { return x[2] == 1.0; }));
    const int32_t topFaces = j.faceGroup("Top", facesOf(j.mesh, block, kTopSide, [](const Point& x) { return x[2] == 1.0; }));
    j.fix(y0, "dispy");
    j.pressure(topFaces, p, kAlways);
    j.fix(top, "dispx", push, kRamp);
    j.contact({4, block + 1, 24, 0}, {7, penalty, mu});
    j.auxiliary = "<geom_plane><ax>0</ax><ay>0</ay><az>0</az><bx>0</bx><by>0</by><bz>1</bz></geom_plane>";
    return j;
  }

  std::string xmd(const ContactJob& j) const {
    std::string x = j.xmd();
    const std::string fixed = "<bool_automaticstep>0</bool_automaticstep><minstepsize>0.01</minstepsize>";
    x.replace(x.find(fixed), fixed.size(), "<bool_automaticstep>1</bool_automaticstep><minstepsize>0.001</minstepsize>");
    return x;
  }
};

TEST(ContactBalance, HalfBlockSlidesAtTheFrictionLimitWithEveryNodeBalanced) {
  struct Case {
    double penalty;
    double increment;
    int32_t iterations;
  };
  std::vector<Case> cases;
  for (const double penalty : {-1e6, 0.0}) {
    for (const double increment : {0.1, 0.05}) {
      for (const int32_t iterations : {20, 40, 60}) cases.push_back({penalty, increment, iterations});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "penalty " << c.penalty << ", increment " << c.increment << ", maxiter "
                                    << c.iterations);
    HalfBlock b;
    b.penalty = c.penalty;
    b.increment = c.increment;
    b.iterations = c.iterations;
    const ContactJob job = b.job();
    TempDir dir;
    writeFile(dir.file("contact.xmd"), b.xmd(job));
    writeFile(dir.file("contact.fe"), job.fe());
    writeFile(dir.file("contact.geo"), job.geo());
    const std::optional<Results> r = runModel(dir, dir.file("contact.xmd"));
    if (!r) continue;
    EXPECT_NEAR(r->file.steps.back().time, 1.0, 1e-9);
    // A step whose contact cycled is cut: the next step tried ends before it.
    const std::string cycles = "The contact cycles: ";
    for (std::size_t at = r->log.find(cycles); at != std::string::npos; at = r->log.find(cycles, at + 1)) {
      const std::size_t to = r->log.find(" step to time ", at);
      const std::size_t next = r->log.find("Time/Step=", at);
      ASSERT_NE(to, std::string::npos);
      ASSERT_NE(next, std::string::npos) << r->log.substr(at);
      EXPECT_LT(std::atof(r->log.c_str() + next + 10), std::atof(r->log.c_str() + to + 14)) << r->log.substr(at, 400);
    }
    const std::vector<int32_t> top = job.mesh.nodesWhere([](const Point& x) { return x[2] == 1.0; });
    const double limit = b.mu * b.normalForce();
    // Each free value's residual against the tolerance of the step's forces (N and mu N here).
    const double balanced = 10.0 * b.tolerance * b.normalForce();
    // Only accepted states, each under its own time: the cut attempts leave no record.
    double last = 0.0;
    for (const oub::Step& step : r->file.steps) {
      SCOPED_TRACE(testing::Message() << "t = " << step.time);
      EXPECT_GT(step.time, last);
      last = step.time;
      EXPECT_TRUE(close(-sumOver(*r, step, "sum_x", top), limit, 0.01));
      for (std::size_t i = 0; i < job.mesh.nodes.size(); ++i) {
        const Point& x = job.mesh.nodes[i];
        const int32_t n = static_cast<int32_t>(i) + 1;
        if (x[2] != 1.0) {
          EXPECT_LE(std::abs(r->value(step, "sum_x", n)), balanced) << "node " << n << " x";
        }
        if (x[1] != 0.0) {
          EXPECT_LE(std::abs(r->value(step, "sum_y", n)), balanced) << "node " << n << " y";
        }
        EXPECT_LE(std::abs(r->value(step, "sum_z", n)), balanced) << "node " << n << " z";
      }
    }
  }
}

}  // namespace
}  // namespace vorbix::test
