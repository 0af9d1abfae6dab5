// Contact where faces end, tried as a user draws it: blocks stacked flush on a base of the same
// footprint (their contact nodes on the outer edges and corners of the faces below), a C-shaped
// slab whose arms are of equal length (the upper tip lands on the lower arm's tip edge), a node
// set against a rigid plane, a block sliding along a base, a plate laid on a rigid sphere, and one
// held only in its plane on a rigid cylinder or sphere. Every body hexa8, nu 0.3, loads ramped over
// several steps.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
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

bool cutBack(const std::string& log) { return log.find("Automatic step size reduction") != std::string::npos; }

// ---- Blocks stacked flush on a base ---------------------------------------------------------------

// A base 1 x 0.2 x 0.5 (x 1.5 ... 2.5, one cell thick in y; 4 x 1 x 2 hexa8) held on its bottom,
// and blocks 0.4 high of the same footprint stacked on it (3, 2, 3 cells along x, two through
// their height: no two meshes match), E 1000, nu 0.3, every node held in y, mu 0.3 and the
// penalty 1e5 per unit area on every interface (the upper body's base nodes and faces against
// the lower body's top faces, two sets). The pressure p on the top block over [0, 1], then a push
// along x on the top's nodes to 0.8 mu N over [1, 2], in increments of 0.25. The sides are flush:
// the end nodes of every block's base lie on the outer edges of the faces below. Below the
// friction limit the stack holds: the base's reactions are the weight N = p 0.2 and the push in
// every increment, each increment converging in at most 15 iterations without a cut-back.
struct FlushStack {
  const char* name;
  std::vector<int32_t> cells;  // cells along x of each block, from the lowest
};

class ContactFlushStack : public ::testing::TestWithParam<FlushStack> {};

TEST_P(ContactFlushStack, HoldsASidewaysPushBelowTheFrictionLimit) {
  const FlushStack& c = GetParam();
  const double p = 10.0, mu = 0.3, N = p * 0.2, push = 0.8 * mu * N, kp = 1e5;
  const double x0 = 1.5, x1 = 2.5, b = 0.2, hBase = 0.5, h = 0.4;
  ContactJob j;
  j.material = elastic(1000.0, 0.3);
  j.finish = 2.0;
  j.increment = 0.25;
  std::vector<int32_t> bodies = {j.mesh.box({x0, 0, 0}, {x1, b, hBase}, {4, 1, 2})};
  double z = hBase;
  for (const int32_t n : c.cells) {
    bodies.push_back(j.mesh.box({x0, 0, z}, {x1, b, z + h}, {n, 1, 2}));
    z += h;
  }
  const double top = z;
  const std::vector<int32_t> bottom = j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; });
  const int32_t held = j.nodeGroup("Bottom", bottom);
  for (const char* v : {"dispx", "dispy", "dispz"}) j.fix(held, v);
  j.fix(j.nodeGroup("All", j.mesh.nodesWhere([](const Point&) { return true; })), "dispy");
  const auto at = [](double level) { return [level](const Point& x) { return std::abs(x[2] - level) < 1e-12; }; };
  j.pressure(j.faceGroup("Top", facesOf(j.mesh, bodies.back(), kTopSide, at(top))), p, {0.0, 0.0, 1.0, 1.0, 2.0, 1.0});
  const std::vector<int32_t> topNodes = j.mesh.nodesWhere(at(top));
  j.force(j.nodeGroup("Top nodes", topNodes), "dispx", push / static_cast<double>(topNodes.size()),
          {0.0, 0.0, 1.0, 0.0, 2.0, 1.0});
  z = hBase;
  for (std::size_t k = 1; k < bodies.size(); ++k) {
    const std::string level = std::to_string(k);
    j.contact({7, j.faceGroup("Base of block " + level, facesOf(j.mesh, bodies[k], kBottomSide, at(z)))}, {7, -kp, mu});
    j.contact({7, j.faceGroup("Top below block " + level, facesOf(j.mesh, bodies[k - 1], kTopSide, at(z)))}, {6, -kp, mu});
    z += h;
  }
  TempDir dir;
  const std::optional<Results> r = run(dir, j);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->file.steps.size(), 8u);
  EXPECT_LE(mostIterations(r->log), 15) << r->log;
  EXPECT_FALSE(cutBack(r->log)) << r->log;
  for (const oub::Step& step : r->file.steps) {
    SCOPED_TRACE("t = " + std::to_string(step.time));
    EXPECT_TRUE(close(sumOver(*r, step, "sum_z", bottom), -N * std::min(step.time, 1.0), 1e-5));
    EXPECT_TRUE(close(sumOver(*r, step, "sum_x", bottom), push * std::max(step.time - 1.0, 0.0), 1e-5, 1e-6 * N));
  }
}

INSTANTIATE_TEST_SUITE_P(Stacks, ContactFlushStack,
                         ::testing::Values(FlushStack{"OneBlock", {3}}, FlushStack{"TwoBlocks", {3, 2}},
                                           FlushStack{"ThreeBlocks", {3, 2, 3}}),
                         [](const ::testing::TestParamInfo<FlushStack>& param) { return std::string(param.param.name); });

// ---- A softer block pressed flush on a base ------------------------------------------------------

// A block 1 x 1 x 0.5 (2 x 2 x 1 hexa8) on a base of the same footprint (1 x 1 x 0.5, 3 x 3 x 1;
// every node of the base held), E 1000, nu 0.3, penalty 1e5 per unit area, frictionless, the
// block held on its symmetry planes x = 0 and y = 0, under the pressure p on its top ramped over
// four increments. Its base swells by nu p / E beyond the base's flush edges x = 1 and y = 1,
// more than its penetration p / k, with its end and corner nodes on those edges: each keeps its
// face, each increment settles in a few iterations without a cut-back, the base carries p A and
// every node of the block's base sinks p / k into it (uniaxial stress, the penalty per unit area).
TEST(ContactFlushBlockOnABase, SofterBlockPressedSinksByTheLoadOverThePenalty) {
  const double p = 10.0, k = 1e5, young = 1000.0;
  ContactJob j;
  j.material = elastic(young, 0.3);
  j.finish = 1.0;
  j.increment = 0.25;
  const int32_t base = j.mesh.box({0, 0, 0}, {1, 1, 0.5}, {3, 3, 1});
  const int32_t baseNodeCount = static_cast<int32_t>(j.mesh.nodes.size());
  const int32_t block = j.mesh.box({0, 0, 0.5}, {1, 1, 1}, {2, 2, 1});
  std::vector<int32_t> baseNodes, blockNodes;
  for (int32_t n = 1; n <= static_cast<int32_t>(j.mesh.nodes.size()); ++n) (n <= baseNodeCount ? baseNodes : blockNodes).push_back(n);
  const int32_t held = j.nodeGroup("Base", baseNodes);
  for (const char* v : {"dispx", "dispy", "dispz"}) j.fix(held, v);
  const auto ofBlock = [&](const auto& keep) {
    std::vector<int32_t> nodes;
    for (const int32_t n : blockNodes) {
      if (keep(j.mesh.nodes[static_cast<std::size_t>(n - 1)])) nodes.push_back(n);
    }
    return nodes;
  };
  j.fix(j.nodeGroup("Block x = 0", ofBlock([](const Point& x) { return x[0] == 0.0; })), "dispx");
  j.fix(j.nodeGroup("Block y = 0", ofBlock([](const Point& x) { return x[1] == 0.0; })), "dispy");
  j.pressure(j.faceGroup("Top", facesOf(j.mesh, block, kTopSide, [](const Point& x) { return x[2] == 1.0; })), p);
  j.contact({7, j.faceGroup("Block base", facesOf(j.mesh, block, kBottomSide, [](const Point& x) { return x[2] == 0.5; }))},
            {7, -k});
  j.contact({7, j.faceGroup("Base top", facesOf(j.mesh, base, kTopSide, [](const Point& x) { return x[2] == 0.5; }))},
            {6, -k});
  TempDir dir;
  const std::optional<Results> r = run(dir, j);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->file.steps.size(), 4u);
  EXPECT_FALSE(cutBack(r->log)) << r->log;
  EXPECT_LE(mostIterations(r->log), 6) << r->log;
  const std::vector<int32_t> under = ofBlock([](const Point& x) { return x[2] == 0.5; });
  for (const oub::Step& step : r->file.steps) {
    SCOPED_TRACE("t = " + std::to_string(step.time));
    EXPECT_TRUE(close(sumOver(*r, step, "sum_z", baseNodes), -p * step.time, 1e-5));
    for (const int32_t n : under) {
      EXPECT_TRUE(close(r->value(step, "dispz", n), -p * step.time / k, 0.01)) << "node " << n;
    }
  }
  // The corner over the base's corner: swollen beyond both flush edges.
  const std::vector<int32_t> corner = ofBlock([](const Point& x) { return x[0] == 1.0 && x[1] == 1.0 && x[2] == 0.5; });
  ASSERT_EQ(corner.size(), 1u);
  EXPECT_GT(r->last("dispx", corner[0]), 10.0 * p / k);
  EXPECT_GT(r->last("dispy", corner[0]), 10.0 * p / k);
}

// ---- A coarse block flush on a fine base, as a quarter model ------------------------------------

// The height of the deformed surface of bilinear faces (four corners each, in the mesh's tensor
// order) over (X, Y): on the face whose parameters, held on [0, 1], give the point nearest to it
// in plan (a point beyond the surface's edge takes the edge).
double surfaceHeight(const std::vector<std::array<Point, 4>>& faces, double X, double Y) {
  double best = HUGE_VAL, height = NAN;
  for (const std::array<Point, 4>& c : faces) {
    const auto at = [&](double u, double v, int32_t i) {
      return (1 - u) * (1 - v) * c[0][i] + u * (1 - v) * c[1][i] + (1 - u) * v * c[2][i] + u * v * c[3][i];
    };
    double u = 0.5, v = 0.5;
    for (int32_t step = 0; step < 20; ++step) {
      const double fx = at(u, v, 0) - X, fy = at(u, v, 1) - Y;
      const double xu = (1 - v) * (c[1][0] - c[0][0]) + v * (c[3][0] - c[2][0]);
      const double xv = (1 - u) * (c[2][0] - c[0][0]) + u * (c[3][0] - c[1][0]);
      const double yu = (1 - v) * (c[1][1] - c[0][1]) + v * (c[3][1] - c[2][1]);
      const double yv = (1 - u) * (c[2][1] - c[0][1]) + u * (c[3][1] - c[1][1]);
      const double det = xu * yv - xv * yu;
      u -= (fx * yv - fy * xv) / det;
      v -= (fy * xu - fx * yu) / det;
    }
    u = std::clamp(u, 0.0, 1.0);
    v = std::clamp(v, 0.0, 1.0);
    const double off = std::hypot(at(u, v, 0) - X, at(u, v, 1) - Y);
    if (off < best) {
      best = off;
      height = at(u, v, 2);
    }
  }
  return height;
}

// The coarse block on a fine base of the tests below, from lo to a in x and y (lo 0: the quarter
// model; lo -a: the whole one), base hB high of 4 cells a unit of footprint and 2 through its
// height, block 0.5 high of one cell a unit; held in x on x = 0, in y on y = 0, the base's bottom
// in z; pressure p on the block's top over two automatic increments of 0.5. The run and what its
// records are checked against: the base's bottom nodes, the base's top faces, the block's base
// nodes and the deformed top of the base.
struct CoarseBlockRun {
  static constexpr double p = 10.0, k = 1e5, a = 2.0, h = 0.5;
  ContactJob j;
  std::vector<int32_t> bottom, baseTop;
  int32_t baseNodes = 0, block = 0;
  std::optional<Results> r;

  CoarseBlockRun(double hB, double lo) {
    j.material = elastic(1000.0, 0.3);
    j.finish = 1.0;
    j.increment = 0.5;
    const int32_t cells = static_cast<int32_t>(std::lround(a - lo));
    const int32_t base = j.mesh.box({lo, lo, 0}, {a, a, hB}, {4 * cells, 4 * cells, 2});
    baseNodes = static_cast<int32_t>(j.mesh.nodes.size());
    block = j.mesh.box({lo, lo, hB}, {a, a, hB + h}, {cells, cells, 1});
    j.fix(j.nodeGroup("x = 0", j.mesh.nodesWhere([](const Point& x) { return x[0] == 0.0; })), "dispx");
    j.fix(j.nodeGroup("y = 0", j.mesh.nodesWhere([](const Point& x) { return x[1] == 0.0; })), "dispy");
    bottom = j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; });
    j.fix(j.nodeGroup("Bottom", bottom), "dispz");
    const auto at = [](double z) { return [z](const Point& x) { return x[2] == z; }; };
    j.pressure(j.faceGroup("Top", facesOf(j.mesh, block, kTopSide, at(hB + h))), p);
    baseTop = facesOf(j.mesh, base, kTopSide, at(hB));
    j.contact({7, j.faceGroup("Block base", facesOf(j.mesh, block, kBottomSide, at(hB)))}, {7, -k});
    j.contact({7, j.faceGroup("Base top", baseTop)}, {6, -k});
    TempDir dir;
    writeFile(dir.file("contact.xmd"),
              replaced(j.xmd(), "<bool_automaticstep>0</bool_automaticstep><minstepsize>0.01</minstepsize>",
                       "<bool_automaticstep>1</bool_automaticstep><minstepsize>0.001</minstepsize>"));
    writeFile(dir.file("contact.fe"), j.fe());
    writeFile(dir.file("contact.geo"), j.geo());
    r = runModel(dir, dir.file("contact.xmd"));
  }

  // The attempts the log starts.
  std::size_t attempts() const {
    std::size_t count = 0;
    for (std::size_t line = r->log.find("Time/Step="); line != std::string::npos;
         line = r->log.find("Time/Step=", line + 1)) {
      ++count;
    }
    return count;
  }
  Point deformed(const oub::Step& step, int32_t n) const {
    const Point& x = j.mesh.nodes[static_cast<std::size_t>(n - 1)];
    return Point{x[0] + r->value(step, "dispx", n), x[1] + r->value(step, "dispy", n), x[2] + r->value(step, "dispz", n)};
  }
  // The base's deformed top faces, each by its four top corners.
  std::vector<std::array<Point, 4>> deformedTop(const oub::Step& step) const {
    std::vector<std::array<Point, 4>> top;
    for (std::size_t f = 0; f < baseTop.size(); f += 2) {
      const std::array<int32_t, 8>& n = j.mesh.elements[static_cast<std::size_t>(baseTop[f] - 1)];
      top.push_back({deformed(step, n[4]), deformed(step, n[5]), deformed(step, n[6]), deformed(step, n[7])});
    }
    return top;
  }
};

// A quarter of a block 4 x 4 x 0.5: 2 x 2 x 0.5 (2 x 2 x 1 hexa8, its base the contact nodes and
// faces) on a base of the same footprint, hB high (8 x 8 x 2 hexa8, its top the faces they meet),
// E 1000, nu 0.3, the penalty k 1e5 per unit area, frictionless; every node held on the symmetry
// planes x = 0 (in x) and y = 0 (in y), the base's bottom in z, the outer edges x = 2 and y = 2
// flush; the pressure p 10 on the block's top ramped over [0, 1] in two steps, with automatic
// stepping. Each node of the block's base stands on a node of the base and presses a dent into it,
// so the faces around it slope down to it, and at the outer edges only those inside it. Every
// record of the results is an accepted state at its own time t (0.5 and 1): the base carries p 2 2
// t, and every node of the block's base lies on the base's deformed top, pressed into it by the
// uniform pressure over the penalty, p t / k, within a half of that: no node of the block went
// into or through the base. (With the base 0.5 high the edge nodes slid off their faces over the
// iterations of the first step and the block sank through the base's whole height; the step
// converged there and the record at t 0.5 held it, the base carrying the load all the same.)
// Each run takes its two increments of 0.5 without a failed attempt, in at most `most` iterations
// each and the second in at most `second`: 8 and 6 (base 0.5 high), 8 and 7 (1), 7 and 5 (2). The
// dents are hundreds of times deeper than the penetration: they took 7!, 22!, 7, 14, 9, 7, 10, 12 /
// 25!, 8, 11, 10, 9 / 8, 40!, 9, 7 iterations an attempt (! failed, the base's nodes lost their
// faces or the matrix went singular) while the iterates' edge nodes, landing a few hundredths of
// the dent above the base, were let go and sank through it, and while the matrix took the gap along
// the blended normal where it lies along the face's own (each step converged by a factor of ten an
// iteration). They took 8 and 10 (base 0.5), 9 and 8 (1) while the nodes on the symmetry planes,
// pressed into the dents there, whose nearest points on the dents' faces lie across the plane and
// are held on the faces' edges, were taken as free to move over the faces: the matrix's columns of
// the dents' nodes were 5 % off the differences of the contact pass at the slow iterate, and the
// lowest base's second increment converged by a factor of twenty an iteration (its error norm 0.27,
// 0.014, 6.4e-4, 3.1e-5, 1.5e-6 over its last five; now 0.27, 7.8e-5, 4.2e-6, 1.3e-8, each about
// 700 times the square of the one before). The edge nodes' points, held on the dents' faces' edges,
// moved in the matrix as points free to move over the faces would, across the edge too: 8 7 (base
// 1) and 7 8 (base 2) then; with the weights following the free parameter alone the base-2 run
// takes 7 and 7 (base 1 8 and 8, the lowest base's second increment ending at an error norm of
// 1.4e-6 at its eighth iteration). Those second increments took 9, 8 and 7 while they started from
// the first's end at rest: the first correction, solved about the first increment's faces while the
// dents steepen (the normal under the outer corner node turns 0.1 from the vertical over the first
// increment, 0.085 more over the second), slid the nodes in the dents' corners over the corners
// onto the neighbouring faces, up to 40 times their final depth, and they came back over four
// iterations. Carried on by the first increment's motion they went up to 7 times their final depth
// into the corners (the response is not proportional there), the lowest base failed an attempt and
// the highest took 20; carried on with the block's base moving with the dents' faces they stay on
// them at the first increment's depth and take 6, 7 and 5. The peer (ccx, C3D8, node to surface,
// the same linear penalty, mesh and supports) cuts its increments of every base height down below
// its least size and stops; only its surface to surface contact, which spreads the pressure over
// the faces, takes 2 iterations an increment.
TEST(ContactCoarseBlockOnAFineBase, EveryRecordCarriesThePressureWithTheBlockOnTheBase) {
  constexpr double p = CoarseBlockRun::p, k = CoarseBlockRun::k, a = CoarseBlockRun::a;
  struct Base {
    double hB;
    int32_t most;    // iterations an increment
    int32_t second;  // iterations of the second increment
  };
  for (const auto& [hB, most, second] : {Base{0.5, 8, 6}, Base{1.0, 8, 7}, Base{2.0, 7, 5}}) {
    SCOPED_TRACE("base " + std::to_string(hB) + " high");
    const CoarseBlockRun run(hB, 0.0);
    const ContactJob& j = run.j;
    std::vector<int32_t> under;
    for (const int32_t e : j.mesh.bodies[static_cast<std::size_t>(run.block - 1)]) {
      for (std::size_t c = 0; c < 4; ++c) under.push_back(j.mesh.elements[static_cast<std::size_t>(e - 1)][c]);
    }
    std::sort(under.begin(), under.end());
    under.erase(std::unique(under.begin(), under.end()), under.end());
    ASSERT_EQ(under.size(), 9u);
    const std::optional<Results>& r = run.r;
    ASSERT_TRUE(r);
    ASSERT_EQ(r->file.steps.size(), 2u) << r->log;
    EXPECT_EQ(run.attempts(), 2u) << r->log;
    EXPECT_EQ(r->log.find("Error!"), std::string::npos) << r->log;
    EXPECT_LE(mostIterations(r->log), most) << r->log;
    EXPECT_LE(mostIterations(r->log.substr(r->log.rfind("Time/Step="))), second) << r->log;
    for (std::size_t s = 0; s < 2; ++s) {
      const oub::Step& step = r->file.steps[s];
      const double t = 0.5 * static_cast<double>(s + 1);
      SCOPED_TRACE("t = " + std::to_string(step.time));
      EXPECT_TRUE(close(step.time, t, 1e-12));
      EXPECT_TRUE(close(-sumOver(*r, step, "sum_z", run.bottom), p * a * a * t, 1e-7));
      const std::vector<std::array<Point, 4>> top = run.deformedTop(step);
      for (const int32_t n : under) {
        const Point x = run.deformed(step, n);
        EXPECT_TRUE(close(surfaceHeight(top, x[0], x[1]) - x[2], p * t / k, 0.5)) << "node " << n;
      }
    }
  }
}

// The whole block of the model above, 4 x 4 x 0.5 (4 x 4 x 1 hexa8) on a base of its footprint
// (16 x 16 x 2), its quarters mirror images of the quarter model: held in x on the plane x = 0 and
// in y on y = 0, the base's bottom in z, every outer edge flush. The base carries p 4 4 t (within
// the iterations' tolerance, as 289 support reactions stored to single precision sum), every
// node of the block's base lies on the base's deformed top, pressed in by p t / k within a half
// of that, and nodes that mirror one another across x = 0 and y = 0 move alike. In the second
// increment's first iterate the block's nodes in the dents at (+-1, +-1) lie 4.3e-3 deep (forty
// times their final depth) under warped faces, each near a corner of its face. The search's test
// of a point in a four-corner face splits the face along one diagonal: in two of the quarters
// that diagonal runs through the corner the node lies near, the node lay in neither triangle,
// and every face turned it down. Those nodes sank 0.11 into the base while their mirror images
// kept their faces, and the lowest base's second increment failed twice (the
// matrix singular, then 40 iterations) and took 24 iterations over five smaller ones. Now each
// run takes its two increments without a failed attempt, in at most `most` iterations each: 9
// and 6 (base 0.5 high), 7 and 7 (1), 7 and 5 (2); the second increments as the quarter model's,
// starting with the block's base moving with the dents' faces (9, 8 and 7 from a start at rest).
TEST(ContactCoarseBlockOnAFineBase, WholeBlockMirrorsItsQuarters) {
  constexpr double p = CoarseBlockRun::p, k = CoarseBlockRun::k, a = CoarseBlockRun::a;
  struct Base {
    double hB;
    int32_t most;  // iterations an increment
  };
  for (const auto& [hB, most] : {Base{0.5, 9}, Base{1.0, 7}, Base{2.0, 7}}) {
    SCOPED_TRACE("base " + std::to_string(hB) + " high");
    const CoarseBlockRun run(hB, -a);
    const ContactJob& j = run.j;
    // The block's base nodes by their place (x, y).
    std::map<std::pair<double, double>, int32_t> under;
    for (const int32_t n : j.mesh.nodesWhere([hB](const Point& x) { return x[2] == hB; })) {
      const Point& x = j.mesh.nodes[static_cast<std::size_t>(n - 1)];
      if (n > run.baseNodes) under[{x[0], x[1]}] = n;
    }
    ASSERT_EQ(under.size(), 25u);
    const std::optional<Results>& r = run.r;
    ASSERT_TRUE(r);
    ASSERT_EQ(r->file.steps.size(), 2u) << r->log;
    EXPECT_EQ(run.attempts(), 2u) << r->log;
    EXPECT_EQ(r->log.find("Error!"), std::string::npos) << r->log;
    EXPECT_LE(mostIterations(r->log), most) << r->log;
    for (std::size_t s = 0; s < 2; ++s) {
      const oub::Step& step = r->file.steps[s];
      const double t = 0.5 * static_cast<double>(s + 1);
      SCOPED_TRACE("t = " + std::to_string(step.time));
      EXPECT_TRUE(close(step.time, t, 1e-12));
      EXPECT_TRUE(close(-sumOver(*r, step, "sum_z", run.bottom), p * 4.0 * a * a * t, 1e-6));
      const std::vector<std::array<Point, 4>> top = run.deformedTop(step);
      for (const auto& [place, n] : under) {
        const Point x = run.deformed(step, n);
        EXPECT_TRUE(close(surfaceHeight(top, x[0], x[1]) - x[2], p * t / k, 0.5)) << "node " << n;
        // Its mirror images across x = 0 and y = 0: the same sinking, the same spreading.
        const auto& [X, Y] = place;
        for (const auto& [sx, sy] : {std::pair{-1.0, 1.0}, std::pair{1.0, -1.0}, std::pair{-1.0, -1.0}}) {
          const int32_t m = under.at({sx * X, sy * Y});
          EXPECT_NEAR(r->value(step, "dispz", m), r->value(step, "dispz", n), 1e-6) << "nodes " << n << " and " << m;
          EXPECT_NEAR(r->value(step, "dispx", m), sx * r->value(step, "dispx", n), 1e-6) << "nodes " << n << " and " << m;
          EXPECT_NEAR(r->value(step, "dispy", m), sy * r->value(step, "dispy", n), 1e-6) << "nodes " << n << " and " << m;
        }
      }
    }
  }
}

// ---- A node set against a rigid plane ----------------------------------------------------------

// A block a x b x 0.5 (E 1000, nu 0.3) on the rigid plane z = 0, held on its symmetry planes
// x = 0 and y = 0, under the pressure p on its top ramped over two steps. The contact set is the
// block's base face group with the option that makes only its nodes contact nodes (bit 0 and the
// mechanical bit; the faces are not registered), penalty K per unit area: each node takes K
// times its own share of the base, so the uniform pressure presses every node F / (K A) = p / K
// into the plane, end and corner nodes alike.
TEST(ContactNodeSet, PressedOnAPlaneEveryNodeSinksByTheLoadOverPenaltyAndArea) {
  struct Block {
    double a, b;
    int32_t nx, ny;
  };
  const double p = 10.0, K = 1e4, h = 0.5;
  for (const Block& c : {Block{1.0, 1.0, 1, 1}, Block{1.2, 0.8, 3, 2}}) {
    SCOPED_TRACE(std::to_string(c.nx) + " x " + std::to_string(c.ny) + " cells");
    ContactJob j;
    j.material = elastic(1000.0, 0.3);
    j.finish = 1.0;
    j.increment = 0.5;
    const int32_t block = j.mesh.box({0, 0, 0}, {c.a, c.b, h}, {c.nx, c.ny, 2});
    j.fix(j.nodeGroup("x = 0", j.mesh.nodesWhere([](const Point& x) { return x[0] == 0.0; })), "dispx");
    j.fix(j.nodeGroup("y = 0", j.mesh.nodesWhere([](const Point& x) { return x[1] == 0.0; })), "dispy");
    j.pressure(j.faceGroup("Top", facesOf(j.mesh, block, kTopSide, [&](const Point& x) { return x[2] == h; })), p);
    const int32_t base = j.faceGroup("Base", facesOf(j.mesh, block, kBottomSide, [](const Point& x) { return x[2] == 0.0; }));
    j.contact({7, base, 24, 0}, {5, -K});
    j.auxiliary = "<geom_plane><ax>0</ax><ay>0</ay><az>0</az><bx>0</bx><by>0</by><bz>1</bz></geom_plane>";
    TempDir dir;
    const std::optional<Results> r = run(dir, j);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->file.steps.size(), 2u);
    for (const oub::Step& step : r->file.steps) {
      for (const int32_t n : j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; })) {
        EXPECT_TRUE(close(r->value(step, "dispz", n), -p * step.time / K, 0.01)) << "node " << n << " at " << step.time;
      }
    }
  }
}

// ---- A plate laid on a rigid sphere -------------------------------------------------------------

// A quarter of a square plate 1 x 1 x 0.1 (4 x 4 x 1 hexa8 on the quarter, E 1000, nu 0.3; its
// symmetry planes x = 0 and y = 0 held) laid on the top of a rigid sphere of radius 1 written as
// the model input describes it (`geom_sphere n R x y z`, its centre at z = -1), under the
// pressure p on its top ramped over two steps. The plate rests on the sphere at its centre node,
// which carries the whole load F = p / 4 through its own share A of the contact (a corner of the
// quarter: (1/8)^2 / 4, of its face as deformed), sinking F / (K A) into the sphere; no node goes
// further into it.
TEST(ContactSphere, PlateLaidOnASphereRestsOnIt) {
  const double p = 0.1, K = 1e4, R = 1.0, t = 0.1;
  ContactJob j;
  j.material = elastic(1000.0, 0.3);
  j.finish = 1.0;
  j.increment = 0.5;
  const int32_t plate = j.mesh.box({0, 0, 0}, {0.5, 0.5, t}, {4, 4, 1});
  j.fix(j.nodeGroup("x = 0", j.mesh.nodesWhere([](const Point& x) { return x[0] == 0.0; })), "dispx");
  j.fix(j.nodeGroup("y = 0", j.mesh.nodesWhere([](const Point& x) { return x[1] == 0.0; })), "dispy");
  j.pressure(j.faceGroup("Top", facesOf(j.mesh, plate, kTopSide, [&](const Point& x) { return x[2] == t; })), p);
  j.contact({4, plate + 1, 23, 1}, {7, -K});
  j.geometry = "geom_sphere 1 = Ball\ngeom_sphere 1 " + exactNumber(R) + " 0 0 " + exactNumber(-R) + "\n";
  TempDir dir;
  const std::optional<Results> r = run(dir, j);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->file.steps.size(), 2u);
  for (const oub::Step& step : r->file.steps) {
    SCOPED_TRACE("t = " + std::to_string(step.time));
    // The node's share of the contact: a quarter of its bottom face (nodes 1, 2, 7, 6) as the
    // load has deformed it (the plate's bottom shrinks around the support by about 1 %).
    std::array<Point, 4> c{};
    const std::array<int32_t, 4> face = {1, 2, 7, 6};
    for (std::size_t k = 0; k < 4; ++k) {
      const Point& x0 = j.mesh.nodes[static_cast<std::size_t>(face[k] - 1)];
      c[k] = {x0[0] + r->value(step, "dispx", face[k]), x0[1] + r->value(step, "dispy", face[k]),
              x0[2] + r->value(step, "dispz", face[k])};
    }
    const double d1[3] = {c[2][0] - c[0][0], c[2][1] - c[0][1], c[2][2] - c[0][2]};
    const double d2[3] = {c[3][0] - c[1][0], c[3][1] - c[1][1], c[3][2] - c[1][2]};
    const double cross[3] = {d1[1] * d2[2] - d1[2] * d2[1], d1[2] * d2[0] - d1[0] * d2[2], d1[0] * d2[1] - d1[1] * d2[0]};
    const double A = 0.5 * std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]) / 4.0;
    EXPECT_TRUE(close(A, 0.125 * 0.125 / 4.0, 0.02));
    const double sink = p / 4.0 * step.time / (K * A);
    EXPECT_TRUE(close(r->value(step, "dispz", 1), -sink, 0.01));
    for (const int32_t n : j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; })) {
      const Point& x = j.mesh.nodes[static_cast<std::size_t>(n - 1)];
      const double X = x[0] + r->value(step, "dispx", n), Y = x[1] + r->value(step, "dispy", n);
      const double Z = x[2] + r->value(step, "dispz", n);
      EXPECT_GT(std::sqrt(X * X + Y * Y + (Z + R) * (Z + R)) - R, -1.01 * sink) << "node " << n;
    }
  }
}

// ---- A plate laid on a rigid cylinder or sphere, held only in its plane -----------------------------

// A plate 2 x 1 x 0.1 (x -1 ... 1, y 0 ... 1; 8 x 4 x 1 hexa8 on the plain Gauss rule, E 1000,
// nu 0.3) laid on the top of a rigid surface written as the model input describes it: a cylinder
// of radius 1 along y under x = 0 (`geom_cylinder n R` and the axis' end points, side 1: the
// nodes outside), touched along the line of nodes x = 0, or a sphere of radius 1 (no side value)
// under (0, 0.5), touched at the node there. The plate's nodes and faces are one contact set (its
// body), penalty 1e4 per unit area, pressure 0.01 on its top ramped over four increments. The plate
// is held only where it must be against moving in its plane: the node at (0, 0, 0) in x and y,
// the one at (0, 1, 0) in x. Nothing but the surface holds it up or keeps it from rocking about
// the line or point: the nodes there carry the whole load, their neighbours lie 0.03 above the
// surface (their gaps grow with the square of the distance). At every increment:
// - the forces of the nodes in contact, k A_i |g_i| along the surface's normal (A_i the node's
//   share of the plate's deformed base), carry the load p 2 t (hand equilibrium);
// - every other node of the base lies in front of the surface;
// - the base's deflection along y = 0.5 (for the cylinder also along its edge y = 0) is that of a
//   peer solver (ccx, C3D8, the same mesh and pressure) where the nodes in contact sit on springs
//   k A_i along z, times t: the plate bends over the line or point as two cantilevers and a
//   sinking support (by symmetry the peer holds the top node over the line or point in x, and in
//   y for the point, where the plate's own load keeps it from rocking).
// The old program stopped at the first increment, the matrix singular ("The pivot of node 59,
// dispx, vanished").
TEST(ContactCurvedSurface, PlateLaidOnItHeldOnlyInItsPlaneRestsOnIt) {
  struct Line {
    double y;
    std::vector<std::pair<double, double>> deflection;  // (x, dispz at the full load) of the peer
  };
  struct Case {
    const char* name;
    std::string geometry;
    int32_t item;
    std::function<double(const Point&)> distance;  // from the surface's axis or centre
    std::vector<Line> peer;
  };
  const double p = 0.01, K = 1e4, t = 0.1;
  const std::vector<Case> cases = {
      {"cylinder", "geom_cylinder 1 = Roller\ngeom_cylinder 1 1 0 -0.5 -1 0 1.5 -1 1\n", 26,
       [](const Point& X) { return std::hypot(X[0], X[2] + 1.0); },
       {{0.5, {{-1.0, -4.195282e-3}, {-0.75, -2.818827e-3}, {-0.5, -1.521090e-3}, {-0.25, -4.788471e-4}}},
        {0.0, {{-1.0, -4.169178e-3}}}}},
      {"sphere", "geom_sphere 1 = Ball\ngeom_sphere 1 1 0 0.5 -1\n", 23,
       [](const Point& X) { return std::sqrt(X[0] * X[0] + (X[1] - 0.5) * (X[1] - 0.5) + (X[2] + 1.0) * (X[2] + 1.0)); },
       {{0.5, {{-1.0, -4.482935e-3}, {-0.75, -3.133972e-3}, {-0.5, -1.836864e-3}, {-0.25, -7.222750e-4}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContactJob j;
    j.material = elastic(1000.0, 0.3) + "<integration_type>intgauss</integration_type>";
    j.finish = 1.0;
    j.increment = 0.25;
    const int32_t plate = j.mesh.box({-1, 0, 0}, {1, 1, t}, {8, 4, 1});
    const int32_t xy = j.nodeGroup("Hold xy", j.mesh.nodesWhere([](const Point& y) { return y == Point{0, 0, 0}; }));
    const int32_t xOnly = j.nodeGroup("Hold x", j.mesh.nodesWhere([](const Point& y) { return y == Point{0, 1, 0}; }));
    j.fix(xy, "dispx");
    j.fix(xy, "dispy");
    j.fix(xOnly, "dispx");
    j.pressure(j.faceGroup("Top", facesOf(j.mesh, plate, kTopSide, [&](const Point& x) { return x[2] == t; })), p);
    j.contact({4, plate + 1, c.item, 1}, {7, -K});
    j.geometry = c.geometry;
    TempDir dir;
    const std::optional<Results> r = run(dir, j);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->file.steps.size(), 4u);
    EXPECT_FALSE(cutBack(r->log)) << r->log;
    EXPECT_LE(mostIterations(r->log), 4) << r->log;
    const std::vector<int32_t> base = j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; });
    for (const oub::Step& step : r->file.steps) {
      SCOPED_TRACE("t = " + std::to_string(step.time));
      const auto deformed = [&](int32_t n) {
        const Point& x0 = j.mesh.nodes[static_cast<std::size_t>(n - 1)];
        return Point{x0[0] + r->value(step, "dispx", n), x0[1] + r->value(step, "dispy", n),
                     x0[2] + r->value(step, "dispz", n)};
      };
      // Each base node's share of the contact: a quarter of each of its base faces as deformed.
      std::map<int32_t, double> share;
      for (const int32_t e : j.mesh.bodies[static_cast<std::size_t>(plate - 1)]) {
        const std::array<int32_t, 8>& n = j.mesh.elements[static_cast<std::size_t>(e - 1)];
        const Point p0 = deformed(n[0]), p1 = deformed(n[1]), p2 = deformed(n[3]), p3 = deformed(n[2]);
        const double d1[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        const double d2[3] = {p3[0] - p1[0], p3[1] - p1[1], p3[2] - p1[2]};
        const double cross[3] = {d1[1] * d2[2] - d1[2] * d2[1], d1[2] * d2[0] - d1[0] * d2[2], d1[0] * d2[1] - d1[1] * d2[0]};
        const double area = 0.5 * std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
        for (const int32_t k : {n[0], n[1], n[2], n[3]}) share[k] += area / 4.0;
      }
      double force = 0.0;
      int32_t touching = 0;
      for (const int32_t n : base) {
        const Point X = deformed(n);
        const double distance = c.distance(X), gap = distance - 1.0;
        if (r->value(step, "contact_status", n) < 2.0) {
          EXPECT_GT(gap, 0.0) << "node " << n << " inside the surface without contact";
          continue;
        }
        ++touching;
        EXPECT_LT(gap, 0.0) << "node " << n;
        force += K * share[n] * std::abs(gap) * (X[2] + 1.0) / distance;
      }
      EXPECT_EQ(touching, c.item == 26 ? 5 : 1);
      EXPECT_TRUE(close(force, p * 2.0 * step.time, 1e-6)) << force;
      for (const Line& line : c.peer) {
        for (const auto& [x0, dispz] : line.deflection) {
          for (const double x : {x0, -x0}) {
            const std::vector<int32_t> at = j.mesh.nodesWhere([&](const Point& y) { return y == Point{x, line.y, 0.0}; });
            ASSERT_EQ(at.size(), 1u);
            EXPECT_TRUE(close(r->value(step, "dispz", at[0]), dispz * step.time, 1e-4)) << "x " << x << ", y " << line.y;
          }
        }
      }
    }
  }
}

// ---- The contact normal in the results -------------------------------------------------------------

// The block of the node-set case (1 x 1 x 0.5, two cells high) on the rigid plane z = 0, its base
// a contact set both ways (its nodes and its faces) and a node set alone, run with KIVO_OPTION 1:
// every base node in contact shows the plane's normal (0, 0, 1) in cnormal_x ... and status 2;
// the top's nodes, no contact nodes, show 0.
TEST(ContactNodeSet, ContactNormalColumnsShowThePlanesNormal) {
  const double p = 10.0, K = 1e4, h = 0.5;
  for (const double option : {5.0, 7.0}) {
    SCOPED_TRACE("option " + std::to_string(option));
    ContactJob j;
    j.material = elastic(1000.0, 0.3);
    j.finish = 1.0;
    j.increment = 0.5;
    const int32_t block = j.mesh.box({0, 0, 0}, {1.0, 1.0, h}, {1, 1, 2});
    j.fix(j.nodeGroup("x = 0", j.mesh.nodesWhere([](const Point& x) { return x[0] == 0.0; })), "dispx");
    j.fix(j.nodeGroup("y = 0", j.mesh.nodesWhere([](const Point& x) { return x[1] == 0.0; })), "dispy");
    j.pressure(j.faceGroup("Top", facesOf(j.mesh, block, kTopSide, [&](const Point& x) { return x[2] == h; })), p);
    const int32_t base = j.faceGroup("Base", facesOf(j.mesh, block, kBottomSide, [](const Point& x) { return x[2] == 0.0; }));
    j.contact({7, base, 24, 0}, {option, -K});
    j.auxiliary = "<geom_plane><ax>0</ax><ay>0</ay><az>0</az><bx>0</bx><by>0</by><bz>1</bz></geom_plane>";
    TempDir dir;
    writeFile(dir.file("contact.xmd"), j.xmd());
    writeFile(dir.file("contact.fe"), j.fe());
    writeFile(dir.file("contact.geo"), j.geo());
    const ProgramOutcome outcome = runToEnd(
        dir, {{dir.file("contact.xmd"), "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}, {"KIVO_OPTION", "1"}}});
    ASSERT_EQ(outcome.status, 0) << readFile(dir.file("contact.log"));
    Results r;
    r.file = oub::readOubFile(dir.file("contact.oub"));
    ASSERT_TRUE(r.file.sound()) << r.file.report();
    for (std::size_t c = 0; c < r.file.nodeNames.size(); ++c) r.column.emplace(r.file.nodeNames[c], c + 1);
    ASSERT_EQ(r.file.steps.size(), 2u);
    for (const int32_t n : j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; })) {
      EXPECT_EQ(r.last("contact_status", n), 2.0) << "node " << n;
      EXPECT_EQ(r.last("cnormal_x", n), 0.0) << "node " << n;
      EXPECT_EQ(r.last("cnormal_y", n), 0.0) << "node " << n;
      EXPECT_EQ(r.last("cnormal_z", n), 1.0) << "node " << n;
    }
    for (const int32_t n : j.mesh.nodesWhere([&](const Point& x) { return x[2] == h; })) {
      EXPECT_EQ(r.last("contact_status", n), 0.0) << "node " << n;
      EXPECT_EQ(r.last("cnormal_z", n), 0.0) << "node " << n;
    }
  }
}

}  // namespace
}  // namespace vorbix::test
