// Friction through the program itself, headless: a block of 2 x 2 x 1 hexa8 elements (a x a x h,
// Poisson's ratio 0.3) on the rigid plane z = 0 (an analytic surface), held on its symmetry plane
// y = 0, pressed by the pressure p on its top in the first unit of time (N = p a^2 = 5) and pushed
// along x in the second, with mu = 0.3: the friction limit is mu N = 1.5 by hand. A push below the
// limit sticks and holds still once the load stops growing; a push that carries the block along
// meets the limit and never more, in 4 load steps as in 10; a push above the limit in a static
// stage has no equilibrium, and the run says so and fails. Each case runs with a fixed penalty and
// with the penalty computed from the element stiffness.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "contact_models.h"
#include "example_jobs.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

using namespace contact;

struct PushedBlock {
  double a = 1.0, h = 0.5, young = 1000.0, poisson = 0.3, p = 5.0, mu = 0.3;
  double penalty = -1e7;  // the set's penalty option: fixed per unit area, or 0 (computed)
  double increment = 0.1;
  double finish = 2.0;
  double tolerance = 1e-6;
  // A displacement of every node (the block is carried along), or a force shared by the base
  // nodes; either ramps from 0 at t = 1 to its value at t = 2 and is held after.
  bool force = false;
  double push = 0.01;

  double limit() const { return mu * p * a * a; }

  ContactJob job() const {
    ContactJob j;
    const int32_t block = j.mesh.box({0, 0, 0}, {a, a, h}, {2, 2, 1});
    j.material = elastic(young, poisson);
    j.finish = finish;
    j.tolerance = tolerance;
    const int32_t y0 = j.nodeGroup("y = 0", j.mesh.nodesWhere([](const Point& x) { return x[1] == 0.0; }));
    const int32_t all = j.nodeGroup("All", j.mesh.nodesWhere([](const Point&) { return true; }));
    const int32_t base = j.nodeGroup("Base", j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; }));
    const int32_t top = j.faceGroup("Top", facesOf(j.mesh, block, kTopSide, [&](const Point& x) { return x[2] == h; }));
    j.fix(y0, "dispy");
    j.pressure(top, p, {0.0, 0.0, 1.0, 1.0, finish, 1.0});
    const std::vector<double> second = {0.0, 0.0, 1.0, 0.0, 2.0, 1.0, std::max(finish, 2.0), 1.0};
    if (force) {
      j.force(base, "dispx", push / 9.0, second);
    } else {
      j.fix(all, "dispx", push, second);
    }
    // Set 3 of the model file (after the y support, the pressure and the push).
    j.contact({4, block + 1, 24, 0}, {7, penalty, mu});
    j.auxiliary = "<geom_plane><ax>0</ax><ay>0</ay><az>0</az><bx>0</bx><by>0</by><bz>1</bz></geom_plane>";
    return j;
  }

  // The model file with the load steps of this block.
  std::string xmd(const ContactJob& j) const {
    std::string x = j.xmd();
    const std::string one = "<start_time_increment>1</start_time_increment>";
    x.replace(x.find(one), one.size(), "<start_time_increment>" + exactNumber(increment) + "</start_time_increment>");
    return x;
  }
};

void writeJob(const TempDir& dir, const PushedBlock& b, const ContactJob& job) {
  writeFile(dir.file("contact.xmd"), b.xmd(job));
  writeFile(dir.file("contact.fe"), job.fe());
  writeFile(dir.file("contact.geo"), job.geo());
}

std::string caseName(const PushedBlock& b) {
  return std::string(b.penalty < 0.0 ? "fixed" : "computed") + " penalty, increment " + std::to_string(b.increment);
}

// ---- Sticking -------------------------------------------------------------------------------

// The base nodes carry the push T = 0.5 mu N, ramped up in [1, 2] and held for ten steps. The
// sticking nodes keep the anchors where they began to stick, so once T is constant the block does
// not move from step to step (measuring the slip from the start of each step instead let it creep
// by about 1e-4 a step). With the computed penalty the penalty is refreshed at the start of every
// step (from the area of the faces at the step's first estimate), which moves the nodes by a few
// 1e-8 in the first two held steps and then not at all: no drift from where the load stopped.
TEST(FrictionRun, StickingBlockKeepsItsAnchorUnderAConstantPush) {
  for (const double penalty : {-1e7, 0.0}) {
    PushedBlock b;
    b.penalty = penalty;
    b.force = true;
    b.push = 0.5 * b.limit();
    b.finish = 3.0;
    b.tolerance = 1e-8;
    SCOPED_TRACE(caseName(b));
    const ContactJob job = b.job();
    TempDir dir;
    writeJob(dir, b, job);
    const std::optional<Results> r = runModel(dir, dir.file("contact.xmd"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->log.find("No static equilibrium"), std::string::npos);
    ASSERT_EQ(r->file.steps.size(), 30u);
    const std::vector<int32_t> all = job.mesh.nodesWhere([](const Point&) { return true; });
    const std::vector<int32_t> base = job.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; });
    // The step at t = 2, where the push reaches its value.
    const std::size_t held = 19;
    ASSERT_NEAR(r->file.steps[held].time, 2.0, 1e-9);
    // The block is held: pushed along x, no base node slides off as a whole.
    for (const int32_t n : base) {
      const double state = r->last("contact_status", n);
      EXPECT_TRUE(state == 3.0 || state == 4.0) << "node " << n;
    }
    int32_t sticking = 0;
    for (const int32_t n : base) sticking += r->last("contact_status", n) == 4.0 ? 1 : 0;
    EXPECT_GE(sticking, 1);
    double largestStep = 0.0, largestDrift = 0.0, lateStep = 0.0;
    for (std::size_t s = held + 1; s < r->file.steps.size(); ++s) {
      for (const int32_t n : all) {
        for (const char* column : {"dispx", "dispy", "dispz"}) {
          const double now = r->value(r->file.steps[s], column, n);
          const double step = std::abs(now - r->value(r->file.steps[s - 1], column, n));
          largestStep = std::max(largestStep, step);
          // The results file holds single-precision values: a step within two of their units
          // in the last place (about 4e-9 at the block's 0.02) is no motion it can show.
          if (s >= held + 3) lateStep = std::max(lateStep, step - 2.0 * std::abs(now) * FLT_EPSILON);
          largestDrift = std::max(largestDrift, std::abs(now - r->value(r->file.steps[held], column, n)));
        }
      }
    }
    if (penalty < 0.0) {
      EXPECT_LT(largestStep, 1e-9);
    } else {
      EXPECT_LT(lateStep, 1e-9);
      EXPECT_LT(largestDrift, 1e-7);
    }
    // The block moved while the push grew, and stands where it stopped.
    double moved = 0.0;
    for (const int32_t n : all) moved = std::max(moved, r->value(r->file.steps[held], "dispx", n));
    EXPECT_GT(moved, 1e-5);
  }
}

// ---- Sliding --------------------------------------------------------------------------------

// Every node is carried along x (0.01 with the fixed penalty, 0.5 with the softer computed one,
// whose slip limit 100 mu |g| is larger), in 4 and in 10 load steps. The sum of the x reactions is
// the friction of the base nodes; it never exceeds mu N, nor does the friction's resultant in the
// plane (the y reactions are friction too: the pressed block's base was held from spreading and
// lets go once it slides). Once the block has slid the whole way every base node slides and the
// friction is mu N. The contact forces carry the pressure: the z sums vanish.
TEST(FrictionRun, CarriedBlockMeetsTheFrictionLimitAndNoMore) {
  for (const double penalty : {-1e7, 0.0}) {
    for (const double increment : {0.25, 0.1}) {
      PushedBlock b;
      b.penalty = penalty;
      b.increment = increment;
      b.push = penalty < 0.0 ? 0.01 : 0.5;
      SCOPED_TRACE(caseName(b));
      const ContactJob job = b.job();
      TempDir dir;
      writeJob(dir, b, job);
      const std::optional<Results> r = runModel(dir, dir.file("contact.xmd"));
      ASSERT_TRUE(r);
      EXPECT_EQ(r->log.find("No static equilibrium"), std::string::npos);
      const std::size_t steps = static_cast<std::size_t>(std::lround(2.0 / increment));
      ASSERT_EQ(r->file.steps.size(), steps);
      const std::vector<int32_t> all = job.mesh.nodesWhere([](const Point&) { return true; });
      const std::vector<int32_t> base = job.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; });
      const double limit = b.limit();
      for (const oub::Step& step : r->file.steps) {
        SCOPED_TRACE("t = " + std::to_string(step.time));
        const double fx = sumOver(*r, step, "sum_x", all);
        const double fy = sumOver(*r, step, "sum_y", all);
        EXPECT_LE(std::abs(fx), limit * (1.0 + 1e-3));
        EXPECT_LE(std::hypot(fx, fy), limit * (1.0 + 1e-3));
        EXPECT_LT(std::abs(sumOver(*r, step, "sum_z", all)), 1e-4 * b.p);
        if (step.time < 1.0 + 1e-9) {
          EXPECT_LT(std::abs(fx), 1e-6);
        } else {
          for (const int32_t n : base) EXPECT_EQ(r->value(step, "contact_status", n), 3.0) << "node " << n;
        }
      }
      EXPECT_TRUE(close(-sumOver(*r, r->file.steps.back(), "sum_x", all), limit, 1e-3));
      for (const int32_t n : all) EXPECT_TRUE(close(r->last("dispx", n), b.push, 1e-6)) << "node " << n;
    }
  }
}

// ---- Sliding on a deformable base -----------------------------------------------------------

// A block (0.8 x 0.6 x 0.5, 3 x 3 x 2 hexa8) on a longer base (2 x 0.8 x 0.4, 10 x 4 x 2), E 1000,
// nu 0.3, every node held in y; the pressure p on the block's top ramped over [0, 1], then its top
// carried 0.02 along x over [1, 2], in increments of 0.25 (mu 0.2, penalty 1e5 per unit area).
// The base's bottom is held in x and z: its reactions are the forces the contact passes on. Once
// the block slides, the x reaction is mu times the z reaction, every base node of the block
// slides, and every increment converges in a few iterations without a cut-back.
TEST(FrictionRun, BlockSlidesOverADeformableBaseWithTheFrictionForce) {
  const double p = 10.0, mu = 0.2;
  const BlockOverABase pushed = blockPushedOverABase(0.1, 0.7, p, mu, 0.25);
  const ContactJob& j = pushed.job;
  const std::vector<int32_t>& bottom = pushed.bottom;
  TempDir dir;
  const std::optional<Results> r = run(dir, j);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->file.steps.size(), 8u);
  EXPECT_LE(mostIterations(r->log), 8) << r->log;
  EXPECT_EQ(r->log.find("Automatic step size reduction"), std::string::npos) << r->log;
  const double N = p * 0.8 * 0.6;
  for (const oub::Step& step : r->file.steps) {
    SCOPED_TRACE("t = " + std::to_string(step.time));
    const double fz = sumOver(*r, step, "sum_z", bottom);
    EXPECT_TRUE(close(-fz, N * std::min(step.time, 1.0), 1e-5));
    if (step.time < 1.5 - 1e-9) continue;
    EXPECT_TRUE(close(std::abs(sumOver(*r, step, "sum_x", bottom)), mu * N, 0.005));
    for (const int32_t n : j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.4 && x[0] >= 0.3 && x[0] <= 1.1 && x[1] >= 0.1 && x[1] <= 0.7; })) {
      if (n <= 11 * 5 * 3) continue;  // the base's own nodes
      EXPECT_EQ(r->value(step, "contact_status", n), 3.0) << "node " << n;
    }
  }
}

// ---- Stacked blocks pushed sideways -----------------------------------------------------------

// Two blocks stacked on a base (E 1000, nu 0.3, every node held in y; meshes that do not match):
// the lower 0.8 x 0.8 x 0.4 (3 x 3 x 2) on the base 2 x 1 x 0.5 (6 x 3 x 2), the upper
// 0.6 x 0.6 x 0.4 (2 x 2 x 2) on it, mu 0.3 on both contacts. The pressure p on the upper top
// over [0, 1], then a push along x on the upper top's nodes to 0.8 mu N over [1, 2], in
// increments of 0.25. Below the friction limit the stack holds: the base's reactions are the push
// and the weight N = p 0.36 in every increment, each increment converging in at most 15
// iterations without a cut-back, with the penalties 1e4, 1e5 and 1e6 per unit area. With the
// soft 1e4 the push tips the lower block: its trailing edge lifts off the base by about 1e-3
// and leaves it in the last increment, a lift-off, not a contact lost through the base.
TEST(FrictionRun, StackedBlocksHoldASidewaysPushBelowTheFrictionLimit) {
  const double p = 10.0, mu = 0.3, N = p * 0.36, push = 0.8 * mu * N;
  for (const double penalty : {1e4, 1e5, 1e6}) {
    SCOPED_TRACE("penalty " + std::to_string(penalty));
    ContactJob j;
    j.material = elastic(1000.0, 0.3);
    j.finish = 2.0;
    j.increment = 0.25;
    const int32_t base = j.mesh.box({0, 0, 0}, {2.0, 1.0, 0.5}, {6, 3, 2});
    const int32_t lower = j.mesh.box({0.5, 0.1, 0.5}, {1.3, 0.9, 0.9}, {3, 3, 2});
    const int32_t upper = j.mesh.box({0.6, 0.2, 0.9}, {1.2, 0.8, 1.3}, {2, 2, 2});
    const std::vector<int32_t> bottom = j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; });
    const int32_t held = j.nodeGroup("Bottom", bottom);
    for (const char* v : {"dispx", "dispy", "dispz"}) j.fix(held, v);
    j.fix(j.nodeGroup("All", j.mesh.nodesWhere([](const Point&) { return true; })), "dispy");
    j.pressure(j.faceGroup("Top", facesOf(j.mesh, upper, kTopSide, [](const Point& x) { return std::abs(x[2] - 1.3) < 1e-12; })),
               p, {0.0, 0.0, 1.0, 1.0, 2.0, 1.0});
    const std::vector<int32_t> top = j.mesh.nodesWhere([](const Point& x) { return std::abs(x[2] - 1.3) < 1e-12; });
    j.force(j.nodeGroup("Top nodes", top), "dispx", push / static_cast<double>(top.size()), {0.0, 0.0, 1.0, 0.0, 2.0, 1.0});
    const auto faces = [&](const char* name, int32_t body, int32_t side, double z) {
      return j.faceGroup(name, facesOf(j.mesh, body, side, [z](const Point& x) { return std::abs(x[2] - z) < 1e-12; }));
    };
    j.contact({7, faces("Lower base", lower, kBottomSide, 0.5)}, {7, -penalty, mu});
    j.contact({7, faces("Base top", base, kTopSide, 0.5)}, {6, -penalty, mu});
    j.contact({7, faces("Upper base", upper, kBottomSide, 0.9)}, {7, -penalty, mu});
    j.contact({7, faces("Lower top", lower, kTopSide, 0.9)}, {6, -penalty, mu});
    TempDir dir;
    const std::optional<Results> r = run(dir, j);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->file.steps.size(), 8u);
    EXPECT_LE(mostIterations(r->log), 15) << r->log;
    EXPECT_EQ(r->log.find("Automatic step size reduction"), std::string::npos) << r->log;
    for (const oub::Step& step : r->file.steps) {
      SCOPED_TRACE("t = " + std::to_string(step.time));
      EXPECT_TRUE(close(sumOver(*r, step, "sum_z", bottom), -N * std::min(step.time, 1.0), 1e-5));
      EXPECT_TRUE(close(sumOver(*r, step, "sum_x", bottom), push * std::max(step.time - 1.0, 0.0), 1e-5, 1e-6 * N));
    }
  }
}

// ---- A flat punch with friction ------------------------------------------------------------

// A quarter model (symmetry planes x = 0 and y = 0): a block 1 x 1 x 1 (8 x 8 x 4 hexa8, E 1000,
// nu 0.3) held on its base in z, a punch 0.5 x 0.5 x 0.25 (3 x 3 x 1) on the corner of its top,
// every punch node driven down by 0.02 over five increments and held in x and y: a rigid flat
// punch. The block's top is the contact (its nodes and faces, penalty 12.5 E / h per unit area,
// mu 0.3), the punch's base the faces it meets. The force on the punch against the peer solver's
// on the same meshes with the same laws (CalculiX 2.20: C3D8; *SURFACE INTERACTION
// *SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=LINEAR 12500; *FRICTION 0.3, 125 (the stick slope of
// this law, a hundredth of the penalty); *CONTACT PAIR, TYPE=NODE TO SURFACE with the block's top
// faces as slave and the punch's base as master; *STATIC 0.2, 1, 0.2, 0.2; the punch's nodes
// held in x and y and driven in z; *NODE PRINT, TOTALS=ONLY RF): 1.81297, 3.625802, 5.438526,
// 7.251006, 9.063279. Each increment converges in a few iterations without a cut-back.
TEST(FrictionRun, FlatPunchWithFrictionMatchesThePeer) {
  const double young = 1000.0, mu = 0.3, depth = 0.02;
  const std::array<double, 5> peer = {1.81297, 3.625802, 5.438526, 7.251006, 9.063279};
  ContactJob j;
  j.material = elastic(young, 0.3);
  j.increment = 0.2;
  const int32_t block = j.mesh.box({0, 0, 0}, {1, 1, 1}, {8, 8, 4});
  const int32_t punch = j.mesh.box({0, 0, 1}, {0.5, 0.5, 1.25}, {3, 3, 1});
  j.fix(j.nodeGroup("Base", j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; })), "dispz");
  j.fix(j.nodeGroup("x = 0", j.mesh.nodesWhere([](const Point& x) { return x[0] == 0.0; })), "dispx");
  j.fix(j.nodeGroup("y = 0", j.mesh.nodesWhere([](const Point& x) { return x[1] == 0.0; })), "dispy");
  std::vector<int32_t> punchNodes;
  for (const int32_t e : j.mesh.bodies[static_cast<std::size_t>(punch - 1)]) {
    for (const int32_t n : j.mesh.elements[static_cast<std::size_t>(e - 1)]) punchNodes.push_back(n);
  }
  std::sort(punchNodes.begin(), punchNodes.end());
  punchNodes.erase(std::unique(punchNodes.begin(), punchNodes.end()), punchNodes.end());
  const int32_t driven = j.nodeGroup("Punch", punchNodes);
  j.fix(driven, "dispz", -depth, kRamp);
  j.fix(driven, "dispx");
  j.fix(driven, "dispy");
  const double penalty = 12.5 * young / 1.0;
  j.contact({7, j.faceGroup("Block top", facesOf(j.mesh, block, kTopSide, [](const Point& x) { return x[2] == 1.0; }))},
            {7, -penalty, mu});
  j.contact({7, j.faceGroup("Punch base", facesOf(j.mesh, punch, kBottomSide, [](const Point& x) { return x[2] == 1.0; }))},
            {6, -penalty, mu});
  TempDir dir;
  const std::optional<Results> r = run(dir, j);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->file.steps.size(), peer.size());
  EXPECT_LE(mostIterations(r->log), 15) << r->log;
  EXPECT_EQ(r->log.find("Automatic step size reduction"), std::string::npos) << r->log;
  for (std::size_t k = 0; k < peer.size(); ++k) {
    const oub::Step& step = r->file.steps[k];
    EXPECT_TRUE(close(sumOver(*r, step, "sum_z", punchNodes), peer[k], 0.02)) << "time " << step.time;
  }
}

// ---- No equilibrium -------------------------------------------------------------------------

// The base nodes are pushed by a force that grows to 1.5 mu N in [1, 2]. It passes mu N at
// t = 1 + 1 / 1.5 = 1.667: the steps up to then stick or slide in equilibrium, the first step
// beyond (t = 1.7 in steps of 0.1, 1.75 in steps of 0.25) has none in a static stage. The run ends
// with a non-zero status and says so, naming the contact set and the time. With automatic
// stepping the steps shrink until they close in on the limit from above.
TEST(FrictionRun, StaticPushBeyondTheFrictionLimitHasNoEquilibrium) {
  struct Case {
    double penalty, increment;
    bool automatic;
    double firstAbove, lastBelow;  // the failing step's time, and the last step solved before it
  };
  const std::vector<Case> cases = {{-1e7, 0.1, false, 1.7, 1.6},
                                   {-1e7, 0.25, false, 1.75, 1.5},
                                   {0.0, 0.1, false, 1.7, 1.6},
                                   {-1e7, 0.25, true, 0.0, 0.0}};
  for (const Case& c : cases) {
    PushedBlock b;
    b.penalty = c.penalty;
    b.increment = c.increment;
    b.force = true;
    b.push = 1.5 * b.limit();
    SCOPED_TRACE(caseName(b) + (c.automatic ? ", automatic stepping" : ""));
    const ContactJob job = b.job();
    TempDir dir;
    writeJob(dir, b, job);
    if (c.automatic) {
      std::string x = b.xmd(job);
      const std::string off = "<bool_automaticstep>0</bool_automaticstep>";
      x.replace(x.find(off), off.size(), "<bool_automaticstep>1</bool_automaticstep>");
      writeFile(dir.file("contact.xmd"), x);
    }
    const ProgramOutcome outcome =
        runToEnd(dir, {{dir.file("contact.xmd"), "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}, {"NUMBER_OF_PROCESSORS", "1"}}});
    const std::string log = readFile(dir.file("contact.log"));
    ASSERT_TRUE(outcome.status.has_value()) << log;
    EXPECT_NE(*outcome.status, 0) << log;
    const std::string message =
        "Error! No static equilibrium: the tangential load exceeds the friction limit of contact set 3 (contact) at time ";
    const std::size_t at = log.find(message);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("No static equilibrium"), log.rfind("No static equilibrium"));  // once only
    const double time = std::atof(log.c_str() + at + message.size());
    if (c.automatic) {
      // Beyond the limit, by less than the first step that failed.
      EXPECT_GT(time, 1.0 + 1.0 / 1.5);
      EXPECT_LT(time, 1.75);
      continue;
    }
    EXPECT_NEAR(time, c.firstAbove, 1e-9);
    // The steps below the limit were solved without an error.
    const std::string solved = "Time/Step=" + number(c.lastBelow) + " ";
    const std::size_t from = log.find(solved);
    ASSERT_NE(from, std::string::npos) << log;
    const std::size_t next = log.find("Time/Step=", from + 1);
    ASSERT_NE(next, std::string::npos) << log;
    EXPECT_EQ(log.substr(0, next).find("Error"), std::string::npos) << log.substr(0, next);
  }
}

}  // namespace
}  // namespace vorbix::test

