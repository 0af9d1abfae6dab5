// Contact through the program itself, headless: stacked blocks pressed together (matching and
// non-matching meshes), a block pushed along a rigid plane with friction, a block pressed onto a
// rigid cylinder, heat across a closed contact, and the same answer on 1 and 8 worker threads.
// Every value is read from the results file with the independent reader and compared with a
// closed form or a hand calculation.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "contact_models.h"
#include "example_jobs.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

using namespace contact;

// ---- Stacked blocks -------------------------------------------------------------------------

// Block B (z 0 to hB) on a frictionless base, block A (z hB to hB + hA) on top of it, both
// held on the symmetry planes x = 0 and y = 0, a pressure p on A's top face. Both boxes are
// contact surfaces with their nodes and faces (type bits 7) and a fixed penalty per unit area
// kp. The stress is -p everywhere; B's top moves by -p hB / E, A's top by that, less A's own
// shortening and the penetration of the penalty. The load is held for a second step; the
// contact pressure is the normal stress of the node's stresses.
// With non-matching meshes the finer box A presses its nodes onto the faces of B (one-sided:
// A's nodes, B's faces), the mesh of A nested in that of B. The contact elements' matrix is the
// derivative of their residual, so every step converges in a few Newton iterations (a tangent off
// by a factor halves the error per iteration and needs a dozen).
struct StackedBlocks {
  int32_t nA = 2, nB = 2;
  double side = 1.0, hA = 1.0, hB = 1.0;
  double young = 1000.0, poisson = 0.3, p = 1.0;
  double penalty = 1e7;  // per unit area
  // 0: both boxes' nodes and faces in one set when the meshes match, else A's nodes on B's faces;
  // 1: always A's nodes on B's faces; 2: always both boxes' nodes and faces in one set.
  int32_t sides = 0;

  ContactJob job() const {
    ContactJob j;
    const int32_t B = j.mesh.box({0, 0, 0}, {side, side, hB}, {nB, nB, 1});
    const int32_t A = j.mesh.box({0, 0, hB}, {side, side, hB + hA}, {nA, nA, 1});
    j.material = elastic(young, poisson);
    const int32_t base = j.nodeGroup("Base", j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; }));
    const int32_t x0 = j.nodeGroup("x = 0", j.mesh.nodesWhere([](const Point& x) { return x[0] == 0.0; }));
    const int32_t y0 = j.nodeGroup("y = 0", j.mesh.nodesWhere([](const Point& x) { return x[1] == 0.0; }));
    const double top = hB + hA;
    const int32_t load = j.faceGroup("Top", facesOf(j.mesh, A, kTopSide, [&](const Point& x) { return x[2] == top; }));
    j.fix(base, "dispz");
    j.fix(x0, "dispx");
    j.fix(y0, "dispy");
    j.finish = 2.0;
    j.pressure(load, p, kRampAndHold);
    if (sides == 2 || (sides == 0 && nA == nB)) {
      j.contact({4, A + 1, 4, B + 1}, {7, -penalty});
    } else {
      j.contact({4, A + 1}, {7, -penalty});
      j.contact({4, B + 1}, {6, -penalty});
    }
    return j;
  }
};

void checkStackedBlocks(const StackedBlocks& s) {
  TempDir dir;
  const ContactJob job = s.job();
  const std::optional<Results> r = run(dir, job);
  ASSERT_TRUE(r);
  const double interfaceB = s.hB;
  const std::vector<int32_t> bTop = job.mesh.nodesWhere([&](const Point& x) { return x[2] == interfaceB; });
  const double uB = -s.p * s.hB / s.young;
  double largestGap = 0.0;
  for (const int32_t n : bTop) {
    const Point& x = job.mesh.nodes[static_cast<std::size_t>(n - 1)];
    SCOPED_TRACE("node " + std::to_string(n) + " at " + std::to_string(x[0]) + ", " + std::to_string(x[1]) + ", " +
                 std::to_string(x[2]));
    // B's nodes come first; A's are contact nodes in both set-ups, B's only when they match.
    const bool ofB = static_cast<std::size_t>(n) <= static_cast<std::size_t>((s.nB + 1) * (s.nB + 1) * 2);
    if (ofB) {
      EXPECT_TRUE(close(r->last("dispz", n), uB, 1e-3));
    }
    if (!ofB || s.nA == s.nB) {
      EXPECT_TRUE(close(r->last("contact_pressure", n), s.p, 1e-3));
      EXPECT_EQ(r->last("contact_status", n), 2.0);
    }
  }
  // The penetration: A's bottom nodes below B's top, by no more than the penalty allows (p / kp
  // when one node carries its share alone), and A's top moves by the sum of the shortenings and
  // that penetration.
  const std::vector<int32_t> aTop = job.mesh.nodesWhere([&](const Point& x) { return x[2] == s.hA + s.hB; });
  for (const int32_t n : bTop) {
    const double z = job.mesh.nodes[static_cast<std::size_t>(n - 1)][2] + r->last("dispz", n);
    largestGap = std::max(largestGap, (interfaceB + uB) - z);
  }
  EXPECT_GE(largestGap, 0.0);
  EXPECT_LE(largestGap, s.p / s.penalty * 1.0001);
  EXPECT_LE(mostIterations(r->log), 4) << r->log;
  for (const int32_t n : aTop) {
    EXPECT_TRUE(close(r->last("dispz", n), uB - s.p * s.hA / s.young, 1e-3, s.p / s.penalty)) << "node " << n;
  }
}

TEST(ContactRun, StackedBlocksCarryThePressure) { checkStackedBlocks(StackedBlocks{}); }

// The penalty per unit area counts once across the interface whichever side's nodes meet the
// other's faces. With a soft penalty kp and a pressure p, the area-weighted mean sinking of A's
// base nodes into B's top (each node's depth below B's deformed top, interpolated over B's top
// nodes) is p / kp when A's nodes alone meet B's faces (the nodes' forces kp A_i g_i carry p over
// the area); when both boxes' nodes meet the other's faces, each side's pass carries half, and
// the mean of the two sides' mean depths is p / kp. Non-matching and matching meshes.
TEST(ContactRun, PenetrationIsThePressureOverThePenaltyPerUnitArea) {
  struct Case {
    int32_t nA, nB, sides;
  };
  for (const Case& c : {Case{3, 2, 1}, Case{3, 2, 2}, Case{2, 2, 2}}) {
    SCOPED_TRACE(std::to_string(c.nA) + " on " + std::to_string(c.nB) + (c.sides == 2 ? ", two-sided" : ", one-sided"));
    StackedBlocks s;
    s.nA = c.nA;
    s.nB = c.nB;
    s.sides = c.sides;
    s.p = 2.0;
    s.penalty = 1e3;
    TempDir dir;
    const ContactJob job = s.job();
    const std::optional<Results> r = run(dir, job);
    ASSERT_TRUE(r);
    // The two-sided mismatched case's steps settle their contact sets at the second iteration
    // and are balanced, contact nodes included, at the fifth (a count of four stopped the second
    // step with its contact nodes out of balance by 4.8e-4 of the step's forces).
    EXPECT_LE(mostIterations(r->log), 5) << r->log;
    const int32_t nodesOfB = (s.nB + 1) * (s.nB + 1) * 2;
    // The interface nodes of one box as a grid of n x n cells: node (i, j) and its displacement.
    struct Grid {
      int32_t n = 0;
      std::vector<double> u;  // (n + 1)^2, by i + (n + 1) j
      double at(double x, double y, double side) const {
        const double h = side / n;
        const int32_t i = std::min(static_cast<int32_t>(x / h), n - 1), j = std::min(static_cast<int32_t>(y / h), n - 1);
        const double a = x / h - i, b = y / h - j;
        const auto v = [&](int32_t k, int32_t l) { return u[static_cast<std::size_t>(k + (n + 1) * l)]; };
        return (1 - a) * (1 - b) * v(i, j) + a * (1 - b) * v(i + 1, j) + (1 - a) * b * v(i, j + 1) + a * b * v(i + 1, j + 1);
      }
    };
    const auto grid = [&](bool ofA) {
      Grid g;
      g.n = ofA ? s.nA : s.nB;
      g.u.assign(static_cast<std::size_t>((g.n + 1) * (g.n + 1)), 0.0);
      for (const int32_t n : job.mesh.nodesWhere([&](const Point& x) { return x[2] == s.hB; })) {
        if ((n > nodesOfB) != ofA) continue;
        const Point& x = job.mesh.nodes[static_cast<std::size_t>(n - 1)];
        const int32_t i = static_cast<int32_t>(std::lround(x[0] / s.side * g.n));
        const int32_t j = static_cast<int32_t>(std::lround(x[1] / s.side * g.n));
        g.u[static_cast<std::size_t>(i + (g.n + 1) * j)] = r->last("dispz", n);
      }
      return g;
    };
    const Grid a = grid(true), b = grid(false);
    // The area-weighted mean depth of one grid's nodes in the other's surface.
    const auto meanDepth = [&](const Grid& nodes, const Grid& surface, double sign) {
      double sum = 0.0;
      for (int32_t j = 0; j <= nodes.n; ++j) {
        for (int32_t i = 0; i <= nodes.n; ++i) {
          const double w = (i == 0 || i == nodes.n ? 0.5 : 1.0) * (j == 0 || j == nodes.n ? 0.5 : 1.0) / (nodes.n * nodes.n);
          const double x = s.side * i / nodes.n, y = s.side * j / nodes.n;
          sum += w * sign * (surface.at(x, y, s.side) - nodes.u[static_cast<std::size_t>(i + (nodes.n + 1) * j)]);
        }
      }
      return sum;
    };
    const double depthA = meanDepth(a, b, 1.0);
    const double depth = c.sides == 2 ? 0.5 * (depthA + meanDepth(b, a, -1.0)) : depthA;
    // Two sides of a mismatched interface share it as their depths say; the shares are taken in
    // the first passes of a step and kept for the rest of it, so the penalty of the interface
    // holds to a few per cent of one per unit area (3 on 2: 2 %). The depths at the shares where
    // they settle, 1 % from p / k, were taken from iterates whose contact nodes were out of
    // balance by 3.4e-3 of the step's forces in the first step and 4.8e-4 in the second.
    const double spread = c.sides == 2 && c.nA != c.nB ? 0.025 : 0.01;
    EXPECT_TRUE(close(depth, s.p / s.penalty, spread));
  }
}

TEST(ContactRun, StackedBlocksWithNonMatchingMeshes) {
  StackedBlocks s;
  s.nA = 4;
  s.nB = 2;
  checkStackedBlocks(s);
}


// ---- Friction on a rigid plane ------------------------------------------------------------------

// A block (2 x 2 x 1 elements, a x a x h) on the rigid plane z = 0 (an analytic surface of the
// model file), held on the symmetry plane y = 0, pressed by p on its top in the first unit of
// time. In the second it is pushed along x without a moment: by a force T below mu N on its
// base nodes (it sticks, every contact node in state 4), or by a displacement prescribed at
// every node (it slides, state 3, and the nodes carry the friction force mu N, N = p a^2).
struct FrictionBlock {
  double a = 1.0, h = 0.5, young = 1000.0, poisson = 0.3, p = 1.0, mu = 0.3;
  double penalty = 1e7;
  bool slide = true;
  double push = 0.0;  // T, shared by the nine base nodes
  // On the top faces of a base block below z = 0 (3 x 3 x 1 hexa8, every node held) in place of
  // the rigid plane: the block's base (nodes and faces) against the base's top faces.
  bool onHeldBase = false;

  ContactJob job() const {
    ContactJob j;
    const int32_t block = j.mesh.box({0, 0, 0}, {a, a, h}, {2, 2, 1});
    const std::size_t blockNodes = j.mesh.nodes.size();
    j.material = elastic(young, poisson);
    j.finish = 2.0;
    const auto ofBlock = [&](const auto& keep) {
      std::vector<int32_t> nodes;
      for (const int32_t n : j.mesh.nodesWhere(keep)) {
        if (static_cast<std::size_t>(n) <= blockNodes) nodes.push_back(n);
      }
      return nodes;
    };
    const int32_t y0 = j.nodeGroup("y = 0", ofBlock([](const Point& x) { return x[1] == 0.0; }));
    const int32_t all = j.nodeGroup("All", ofBlock([](const Point&) { return true; }));
    const int32_t base = j.nodeGroup("Base", ofBlock([](const Point& x) { return x[2] == 0.0; }));
    const int32_t load = j.faceGroup("Top", facesOf(j.mesh, block, kTopSide, [&](const Point& x) { return x[2] == h; }));
    j.fix(y0, "dispy");
    j.pressure(load, p, kRampAndHold);
    const std::vector<double> second = {0.0, 0.0, 1.0, 0.0, 2.0, 1.0};
    if (slide) {
      j.fix(all, "dispx", 0.01, second);
    } else {
      j.force(base, "dispx", push / 9.0, second);
    }
    if (!onHeldBase) {
      j.contact({4, block + 1, 24, 0}, {7, -penalty, mu});
      j.auxiliary = "<geom_plane><ax>0</ax><ay>0</ay><az>0</az><bx>0</bx><by>0</by><bz>1</bz></geom_plane>";
      return j;
    }
    const int32_t below = j.mesh.box({0, 0, -0.5}, {a, a, 0}, {3, 3, 1});
    std::vector<int32_t> held;
    for (std::size_t n = blockNodes + 1; n <= j.mesh.nodes.size(); ++n) held.push_back(static_cast<int32_t>(n));
    const int32_t baseBlock = j.nodeGroup("Base block", held);
    for (const char* v : {"dispx", "dispy", "dispz"}) j.fix(baseBlock, v);
    const auto atZero = [](const Point& x) { return x[2] == 0.0; };
    j.contact({7, j.faceGroup("Block base", facesOf(j.mesh, block, kBottomSide, atZero))}, {7, -penalty, mu});
    j.contact({7, j.faceGroup("Base top", facesOf(j.mesh, below, kTopSide, atZero))}, {6, -penalty, mu});
    return j;
  }
};

TEST(ContactRun, BlockSlidesOnARigidPlaneWithTheFrictionForce) {
  const FrictionBlock f;
  const ContactJob job = f.job();
  TempDir dir;
  const std::optional<Results> r = run(dir, job);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->file.steps.size(), 2u);
  double friction = 0.0;
  for (const int32_t n : job.mesh.nodesWhere([](const Point&) { return true; })) friction += r->last("sum_x", n);
  EXPECT_TRUE(close(std::abs(friction), f.mu * f.p * f.a * f.a, 1e-3));
  for (const int32_t n : job.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; })) {
    EXPECT_EQ(r->last("contact_status", n), 3.0) << "node " << n;
    EXPECT_TRUE(close(r->last("dispx", n), 0.01, 0.05)) << "node " << n;
  }
}

// Sticking: the base nodes stay in state 4 and slip elastically against the tangential spring
// c kp A_i (A_i the node's share of the contact area: its base faces' areas shared among their
// nodes; the block's sides stand across the contact and add nothing), so that the friction sum
// c kp sum(A_i u_i) is the push T (the base's spread under the pressure, symmetric about the
// block's middle, adds nothing to the sum): c = 0.01 on the rigid plane (an
// analytic surface), 0.02 on the faces of a held base (3 x 3 faces under the block's 2 x 2: the
// meshes do not match), the stick slopes of the two kinds of contact. The slip stays below
// 0.9 mu |g| / c, where the law lets a node slide (a softer penalty keeps |g| large enough).
TEST(ContactRun, BlockSticksBelowTheFrictionLimitOnTheStickSpringOfItsContact) {
  struct Case {
    const char* name;
    bool onHeldBase;
    double spring;  // c
  };
  for (const Case& c : {Case{"on the rigid plane", false, 0.01}, Case{"on a held base", true, 0.02}}) {
    SCOPED_TRACE(c.name);
    FrictionBlock f;
    f.slide = false;
    f.poisson = 0.3;
    f.penalty = 1e4;
    f.push = 0.3 * f.mu * f.p * f.a * f.a;
    f.onHeldBase = c.onHeldBase;
    const ContactJob job = f.job();
    TempDir dir;
    const std::optional<Results> r = run(dir, job);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->file.steps.size(), 2u);
    const double cell = f.a / 2.0;
    constexpr int32_t kBlockNodes = 3 * 3 * 2;  // the block's 2 x 2 x 1 cells, numbered first
    // Faces of the 2 x 2 grid touching a base node along one direction: 1 at the ends, 2 between.
    const auto touching = [&](double x) { return x == 0.0 || x == f.a ? 1.0 : 2.0; };
    double weighted = 0.0;
    for (const int32_t n : job.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; })) {
      if (n > kBlockNodes) continue;  // the held base's nodes
      const Point& x = job.mesh.nodes[static_cast<std::size_t>(n - 1)];
      const double share = touching(x[0]) * touching(x[1]) * cell * cell / 4.0;
      EXPECT_EQ(r->last("contact_status", n), 4.0) << "node " << n;
      EXPECT_GT(r->last("dispx", n), 0.0) << "node " << n;
      weighted += share * r->last("dispx", n);
    }
    EXPECT_TRUE(close(c.spring * f.penalty * weighted, f.push, 1e-3)) << c.spring * f.penalty * weighted;
  }
}


// ---- A rigid cylinder -------------------------------------------------------------------------

// Half a block (x 0 to a, y 0 to b, height h; symmetry planes x = 0 and y = 0) resting on a rigid
// cylinder of radius R whose axis runs along y under x = 0 (a record of the geometry file),
// pressed by p on its top: the block touches along the line x = 0 and the cylinder carries the
// whole load p a b. Each node in contact takes kp A_i |g_i| (A_i its share of the contact area:
// its base faces' deformed areas shared among their nodes; the sides stand across the contact and
// add nothing; g_i its distance from the surface), so the penetrations read from the results give
// the contact force.
TEST(ContactRun, BlockOnARigidCylinderCarriesTheLoad) {
  const double a = 1.0, b = 1.0, h = 0.5, R = 1.0, young = 1000.0, p = 1.0, kp = 1e4;
  ContactJob job;
  const int32_t block = job.mesh.box({0, 0, 0}, {a, b, h}, {4, 2, 1});
  job.material = elastic(young, 0.0);
  const int32_t x0 = job.nodeGroup("x = 0", job.mesh.nodesWhere([](const Point& x) { return x[0] == 0.0; }));
  const int32_t y0 = job.nodeGroup("y = 0", job.mesh.nodesWhere([](const Point& x) { return x[1] == 0.0; }));
  const int32_t load = job.faceGroup("Top", facesOf(job.mesh, block, kTopSide, [&](const Point& x) { return x[2] == h; }));
  job.fix(x0, "dispx");
  job.fix(y0, "dispy");
  job.pressure(load, p);
  job.contact({4, block + 1, 26, 1}, {7, -kp});
  job.geometry = "geom_cylinder 1 = Roller\ngeom_cylinder 1 " + exactNumber(R) + " 0 0 " + exactNumber(-R) + " 0 1 " +
                 exactNumber(-R) + " 1\n";
  TempDir dir;
  const std::optional<Results> r = run(dir, job);
  ASSERT_TRUE(r);
  // The base nodes by grid place (4 x 2 cells), and each one's share of the contact area: a
  // quarter of each of its base faces' areas in their deformed shape (the cells under the line of
  // contact are squeezed by about 1 %, which takes 1.3 % off the nearest nodes' areas).
  const double dx = a / 4.0, dy = b / 2.0;
  std::map<std::pair<int32_t, int32_t>, int32_t> base;
  for (const int32_t n : job.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; })) {
    const Point& x = job.mesh.nodes[static_cast<std::size_t>(n - 1)];
    base[{static_cast<int32_t>(std::lround(x[0] / dx)), static_cast<int32_t>(std::lround(x[1] / dy))}] = n;
  }
  ASSERT_EQ(base.size(), 15u);
  const auto deformed = [&](int32_t n) {
    const Point& x = job.mesh.nodes[static_cast<std::size_t>(n - 1)];
    return Point{x[0] + r->last("dispx", n), x[1] + r->last("dispy", n), x[2] + r->last("dispz", n)};
  };
  std::map<int32_t, double> share;
  for (int32_t i = 0; i < 4; ++i) {
    for (int32_t j = 0; j < 2; ++j) {
      const int32_t corners[4] = {base[{i, j}], base[{i + 1, j}], base[{i + 1, j + 1}], base[{i, j + 1}]};
      const Point p0 = deformed(corners[0]), p1 = deformed(corners[1]), p2 = deformed(corners[2]),
                  p3 = deformed(corners[3]);
      // Half the cross product of the diagonals: the area of a (possibly warped) four-corner face.
      const Point d1{p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]}, d2{p3[0] - p1[0], p3[1] - p1[1], p3[2] - p1[2]};
      const Point c{d1[1] * d2[2] - d1[2] * d2[1], d1[2] * d2[0] - d1[0] * d2[2], d1[0] * d2[1] - d1[1] * d2[0]};
      const double area = 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
      for (const int32_t n : corners) share[n] += area / 4.0;
    }
  }
  double force = 0.0;
  int32_t inContact = 0;
  for (const auto& [place, n] : base) {
    const Point X = deformed(n);
    const double gap = std::sqrt(X[0] * X[0] + (X[2] + R) * (X[2] + R)) - R;
    if (r->last("contact_status", n) < 2.0) {
      EXPECT_GT(gap, -1e-9) << "node " << n << " lies inside the cylinder without contact";
      continue;
    }
    ++inContact;
    EXPECT_LT(gap, 0.0) << "node " << n;
    force += kp * share[n] * std::abs(gap) * (X[2] + R) / (gap + R);
  }
  EXPECT_GE(inContact, 3);
  // The run ends in equilibrium: the contact forces carry the load to the accuracy of the results.
  EXPECT_TRUE(close(force, p * a * b, 1e-4)) << force;
}


// ---- Heat across a closed contact ---------------------------------------------------------------

// Two unit cubes stacked along z (one hexa8 each), their touching faces a thermal contact with
// the conductance hc per unit area (option -hc): A's face with its nodes, B's face alone, so each
// of A's four nodes conducts into B's face. Each node conducts hc times its share of the contact
// area, a^2/4, so the contact conducts H = hc per unit area. B's base is held at T0 and A's top at T1: the 1-D
// series resistance gives the flux q = (T1 - T0) / (hB/k + 1/H + hA/k) and the temperatures
// T0 + q hB / k and T1 - q hA / k on the two sides of the contact. The problem is linear and the
// contact matrix the derivative of the contact fluxes: the run converges in two iterations.
TEST(ContactRun, HeatCrossesAClosedContactThroughItsConductance) {
  const double a = 1.0, hA = 1.0, hB = 1.0, k = 2.0, hc = 3.0, T0 = 10.0, T1 = 110.0;
  ContactJob job;
  job.field = "thermal_field";
  job.material = "<prop_thermal_conductivity><value>" + exactNumber(k) + "</value></prop_thermal_conductivity>";
  job.tolerance = 1e-9;
  const int32_t B = job.mesh.box({0, 0, 0}, {a, a, hB}, {1, 1, 1});
  const int32_t A = job.mesh.box({0, 0, hB}, {a, a, hB + hA}, {1, 1, 1});
  const int32_t base = job.nodeGroup("Base", job.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; }));
  const int32_t top = job.nodeGroup("Top", job.mesh.nodesWhere([&](const Point& x) { return x[2] == hA + hB; }));
  job.fix(base, "temp", T0);
  job.fix(top, "temp", T1);
  const int32_t elementA = job.mesh.bodies[static_cast<std::size_t>(A - 1)][0];
  const int32_t elementB = job.mesh.bodies[static_cast<std::size_t>(B - 1)][0];
  job.contact({1, elementA, kBottomSide}, {11, 0, 0, -hc});
  job.contact({1, elementB, kTopSide}, {10, 0, 0, -hc});
  TempDir dir;
  const std::optional<Results> r = run(dir, job);
  ASSERT_TRUE(r);
  const double H = hc;
  const double q = (T1 - T0) / (hB / k + 1.0 / H + hA / k);
  for (const int32_t n : job.mesh.nodesWhere([&](const Point& x) { return x[2] == hB; })) {
    const bool ofB = n <= 8;
    EXPECT_TRUE(close(r->last("temp", n), ofB ? T0 + q * hB / k : T1 - q * hA / k, 1e-4)) << "node " << n;
  }
  EXPECT_LE(mostIterations(r->log), 2) << r->log;
}


// ---- Reactions -----------------------------------------------------------------------------------

// A ring (mean radius near R, wall t, n x 2 hexa8 cells around and through the wall, one across the
// width w) lying between a base block and a plate (thickness tp), the plate's top pushed down by
// the squeeze s over nine or eight increments (E, nu 0.3; every node held in y, the base's bottom
// held).
// The ring's boundary is one contact set (its nodes and faces), the base's top and the plate's
// bottom faces the others. The plate and the ring are held by the contacts alone: whatever the
// stabilising terms of the contacts, the force that the plate's prescribed nodes report must be
// the one that reaches the base through the ring, in every increment, and with small
// displacements and under nonlinear geometry alike.
struct RingSqueeze {
  double R = 1.0, t = 0.2, w = 0.3, tp = 0.5, young = 1000.0, squeeze = 0.9;
  int32_t n = 32;
  int32_t formulation = 0;
  int32_t increments = 9;

  ContactJob job(int32_t* ringBody) const {
    ContactJob j;
    j.material = elastic(young, 0.3);
    j.formulation = formulation;
    j.increment = 1.0 / increments;
    const int32_t base = j.mesh.box({-1.5 * R, 0, -0.5}, {1.5 * R, w, 0}, {6, 1, 1});
    // The ring about (0, z = R): node (k around, r through the wall, side y).
    const int32_t first = static_cast<int32_t>(j.mesh.nodes.size()) + 1;
    const auto id = [&](int32_t k, int32_t r, int32_t y) { return first + k % n + n * (r + 3 * y); };
    for (int32_t y = 0; y < 2; ++y) {
      for (int32_t r = 0; r <= 2; ++r) {
        for (int32_t k = 0; k < n; ++k) {
          const double a = 2.0 * std::numbers::pi * k / n, radius = R - t + t * r / 2.0;
          j.mesh.nodes.push_back({radius * std::sin(a), y * w, R - radius * std::cos(a)});
        }
      }
    }
    std::vector<int32_t> ring;
    for (int32_t r = 0; r < 2; ++r) {
      for (int32_t k = 0; k < n; ++k) {
        j.mesh.elements.push_back({id(k, r, 0), id(k + 1, r, 0), id(k, r + 1, 0), id(k + 1, r + 1, 0), id(k, r, 1),
                                   id(k + 1, r, 1), id(k, r + 1, 1), id(k + 1, r + 1, 1)});
        ring.push_back(static_cast<int32_t>(j.mesh.elements.size()));
      }
    }
    j.mesh.bodies.push_back(ring);
    *ringBody = static_cast<int32_t>(j.mesh.bodies.size());
    const int32_t plate = j.mesh.box({-1.5 * R, 0, 2 * R}, {1.5 * R, w, 2 * R + tp}, {6, 1, 1});
    const int32_t bottom = j.nodeGroup("Bottom", j.mesh.nodesWhere([](const Point& x) { return x[2] == -0.5; }));
    for (const char* v : {"dispx", "dispy", "dispz"}) j.fix(bottom, v);
    j.fix(j.nodeGroup("All", j.mesh.nodesWhere([](const Point&) { return true; })), "dispy");
    const int32_t top = j.nodeGroup("Top", j.mesh.nodesWhere([&](const Point& x) { return x[2] == 2 * R + tp; }));
    j.fix(top, "dispz", -squeeze, kRamp);
    j.fix(top, "dispx");
    // The ring's nodes on its vertical axis of symmetry are held across it.
    std::vector<int32_t> axis;
    for (int32_t y = 0; y < 2; ++y) {
      for (int32_t r = 0; r <= 2; ++r) axis.insert(axis.end(), {id(0, r, y), id(n / 2, r, y)});
    }
    j.fix(j.nodeGroup("Axis", axis), "dispx");
    const int32_t baseTop = j.faceGroup("Base top", facesOf(j.mesh, base, kTopSide, [](const Point& x) { return x[2] == 0.0; }));
    const int32_t plateBottom =
        j.faceGroup("Plate bottom", facesOf(j.mesh, plate, kBottomSide, [&](const Point& x) { return x[2] == 2 * R; }));
    j.contact({4, *ringBody + 1}, {7, -1e4});
    j.contact({7, baseTop}, {6, -1e4});
    j.contact({7, plateBottom}, {6, -1e4});
    return j;
  }
};

// With small displacements a squeeze within the linear range, under nonlinear geometry one that
// flattens the ring, in nine increments and (the ring taking the plate's first push at once) in
// eight. The first iteration of the first step pushes the plate alone: its reactions are not the
// forces the step ends with, and measured against them the step was taken with the prescribed
// nodes reporting a force that the base never got.
struct RingCase {
  const char* name;
  int32_t formulation;
  double squeeze;
  int32_t increments;
};

class ContactReactions : public ::testing::TestWithParam<RingCase> {};

TEST_P(ContactReactions, PrescribedNodesReportTheForceThatReachesTheBase) {
  RingSqueeze s;
  s.formulation = GetParam().formulation;
  s.squeeze = GetParam().squeeze;
  s.increments = GetParam().increments;
  int32_t ring = 0;
  const ContactJob job = s.job(&ring);
  TempDir dir;
  const std::optional<Results> r = run(dir, job);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->file.steps.size(), static_cast<std::size_t>(s.increments));
  EXPECT_LE(mostIterations(r->log), 15) << r->log;
  double last = 0.0;
  for (const oub::Step& step : r->file.steps) {
    double pushed = 0.0, carried = 0.0;
    for (const int32_t n : job.mesh.nodesWhere([&](const Point& x) { return x[2] == 2 * s.R + s.tp; })) {
      pushed += r->value(step, "sum_z", n);
    }
    for (const int32_t n : job.mesh.nodesWhere([](const Point& x) { return x[2] == -0.5; })) carried += r->value(step, "sum_z", n);
    // Within the tolerance of the iteration (1e-6) and the results' single precision.
    EXPECT_TRUE(close(pushed, -carried, 1e-6)) << "time " << step.time;
    // The plate keeps pressing the ring: the force grows from increment to increment.
    EXPECT_GT(pushed, last) << "time " << step.time;
    last = pushed;
  }
}

INSTANTIATE_TEST_SUITE_P(Formulations, ContactReactions,
                         ::testing::Values(RingCase{"SmallDisplacements", 0, 0.3, 9},
                                           RingCase{"NonlinearGeometry", 1, 0.9, 9},
                                           RingCase{"NonlinearGeometryEightIncrements", 1, 1.0, 8}),
                         [](const ::testing::TestParamInfo<RingCase>& param) { return std::string(param.param.name); });

// ---- Threads ------------------------------------------------------------------------------------

// Non-matching stacked blocks (8 x 8 on 4 x 4 elements: enough elements for eight threads) on
// one and on eight worker threads: the same results, value for value (the contact elements are
// numbered in another order, the sums are not).
TEST(ContactRun, EightThreadsGiveTheResultsOfOne) {
  StackedBlocks s;
  s.nA = 8;
  s.nB = 4;
  const ContactJob job = s.job();
  TempDir oneDir, eightDir;
  const std::optional<Results> one = run(oneDir, job, "1");
  const std::optional<Results> eight = run(eightDir, job, "8");
  ASSERT_TRUE(one && eight);
  EXPECT_NE(eight->log.find("Multithread pool total threads initialized = 8"), std::string::npos) << eight->log;
  ASSERT_EQ(one->file.steps.size(), eight->file.steps.size());
  ASSERT_EQ(one->file.nodeNames, eight->file.nodeNames);
  for (std::size_t k = 0; k < one->file.steps.size(); ++k) {
    const oub::Step& a = one->file.steps[k];
    const oub::Step& b = eight->file.steps[k];
    ASSERT_EQ(a.rows.size(), b.rows.size());
    // Each value to 1e-5 of the largest of its kind (columns sharing the first three letters of
    // their names: the stresses, the displacements ...): values that are zero in exact
    // arithmetic hold round-off that follows the order of the sums. A kind whose values all lie
    // below the run's error tolerance (the nodes' error norms of a converged step) is round-off
    // throughout and is compared on that tolerance.
    std::map<std::string, double> scale;
    const auto kind = [&](std::size_t c) { return c == 0 ? std::string() : one->file.nodeNames[c - 1].substr(0, 3); };
    for (const std::vector<float>& row : a.rows) {
      for (std::size_t c = 0; c < row.size(); ++c) scale[kind(c)] = std::max(scale[kind(c)], std::abs(double{row[c]}));
    }
    for (auto& [name, largest] : scale) largest = std::max(largest, job.tolerance);
    for (std::size_t n = 0; n < a.rows.size(); ++n) {
      ASSERT_EQ(a.rows[n].size(), b.rows[n].size());
      for (std::size_t c = 0; c < a.rows[n].size(); ++c) {
        EXPECT_TRUE(close(b.rows[n][c], a.rows[n][c], 0.0, 1e-5 * scale[kind(c)]))
            << "step " << k << " node " << n << " column " << c;
      }
    }
  }
}

// The same stacked blocks (8 x 8 on 4 x 4 elements) run twice on four worker threads: every value
// of every step is the same in both runs, bit for bit, and the same as on one thread. The workers
// share the contact nodes as they come; the contact elements enter the equations in node order
// whichever worker built them (the old program numbered them in the order the workers finished
// them, and two runs differed in the last digits of the stresses).
TEST(ContactRun, FourThreadsRepeatTheResultsOfOneBitForBit) {
  StackedBlocks stack;
  stack.nA = 8;
  stack.nB = 4;
  const ContactJob job = stack.job();
  TempDir oneDir, firstDir, secondDir;
  const std::optional<Results> one = run(oneDir, job, "1");
  const std::optional<Results> first = run(firstDir, job, "4");
  const std::optional<Results> second = run(secondDir, job, "4");
  ASSERT_TRUE(one && first && second);
  EXPECT_NE(first->log.find("Multithread pool total threads initialized = 4"), std::string::npos) << first->log;
  for (const Results* other : {&*second, &*one}) {
    ASSERT_EQ(other->file.steps.size(), first->file.steps.size());
    for (std::size_t k = 0; k < first->file.steps.size(); ++k) {
      const std::vector<std::vector<float>>& a = first->file.steps[k].rows;
      const std::vector<std::vector<float>>& b = other->file.steps[k].rows;
      ASSERT_EQ(a.size(), b.size());
      for (std::size_t n = 0; n < a.size(); ++n) {
        ASSERT_EQ(a[n].size(), b[n].size());
        for (std::size_t c = 0; c < a[n].size(); ++c) {
          ASSERT_EQ(std::bit_cast<uint32_t>(a[n][c]), std::bit_cast<uint32_t>(b[n][c]))
              << (other == &*one ? "one thread" : "second run") << ", step " << k << ", node " << n << ", column " << c;
        }
      }
    }
  }
}


// ---- The example ------------------------------------------------------------------------------

// The stacked_blocks example: the values its README names.
TEST(ContactRun, StackedBlocksExample) {
  const examples::StackedBlocksData d;
  TempDir dir;
  const std::optional<Results> r = runModel(dir, copyExample("stacked_blocks", dir.path()));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->file.steps.size(), 2u);
  const std::map<int32_t, Point> nodes = meshNodes(exampleFile("stacked_blocks", ".fe"));
  const int32_t lowerNodes = 2 * (d.divisionsB + 1) * (d.divisionsB + 1);
  int32_t checked = 0;
  for (const auto& [n, x] : nodes) {
    if (x[2] == d.heightB && n <= lowerNodes) {
      EXPECT_TRUE(close(r->last("dispz", n), d.topOfB(), 1e-3)) << n;
    }
    if (x[2] == d.heightB && n > lowerNodes) {
      EXPECT_TRUE(close(r->last("contact_pressure", n), d.pressure, 1e-3)) << n;
      ++checked;
    }
    if (x[2] == d.heightA + d.heightB) {
      EXPECT_TRUE(close(r->last("dispz", n), d.topOfA(), 1e-3, d.pressure / d.penalty)) << n;
    }
  }
  EXPECT_EQ(checked, (d.divisionsA + 1) * (d.divisionsA + 1));
}


// ---- Two dimensions -----------------------------------------------------------------------------

// Two blocks of quad4 stacked along y (B: 2 elements, A: 4 elements on top, non-matching; unit
// heights), B's base on rollers, x = 0 held, A's top pushed down by 2 d: with Poisson's ratio 0
// each block shortens by d (stress E d / h) less half the penalty's penetration, A's nodes
// pressing on B's edges.
TEST(ContactRun, PlaneBlocksPressedTogether) {
  const double young = 1000.0, d = 0.001, kp = 1e7;
  ContactJob job;
  job.dimension = 2;
  job.finish = 2.0;
  job.material = elastic(young, 0.0);
  std::vector<std::vector<int32_t>> bodies;
  const auto block = [&](int32_t n, double y0) {
    const int32_t first = static_cast<int32_t>(job.mesh.nodes.size()) + 1;
    for (int32_t j = 0; j <= 1; ++j) {
      for (int32_t i = 0; i <= n; ++i) job.mesh.nodes.push_back({1.0 * i / n, y0 + j, 0.0});
    }
    std::vector<int32_t> elements;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t a = first + i, c = first + i + n + 1;
      const int32_t e = static_cast<int32_t>(bodies.empty() ? 0 : bodies[0].size()) + static_cast<int32_t>(i) + 1;
      job.planeElements += "quad4 " + std::to_string(e) + " 0 " + std::to_string(a) + " " + std::to_string(a + 1) + " " +
                           std::to_string(c) + " " + std::to_string(c + 1) + "\n";
      elements.push_back(e);
    }
    bodies.push_back(elements);
  };
  block(2, 0.0);
  block(4, 1.0);
  std::vector<int32_t> all = bodies[0];
  all.insert(all.end(), bodies[1].begin(), bodies[1].end());
  job.mesh.bodies = {bodies[0], bodies[1]};
  job.mesh.elements.resize(all.size());
  const int32_t base = job.nodeGroup("Base", job.mesh.nodesWhere([](const Point& x) { return x[1] == 0.0; }));
  const int32_t x0 = job.nodeGroup("x = 0", job.mesh.nodesWhere([](const Point& x) { return x[0] == 0.0; }));
  const int32_t top = job.nodeGroup("Top", job.mesh.nodesWhere([](const Point& x) { return x[1] == 2.0; }));
  job.fix(base, "dispy");
  job.fix(x0, "dispx");
  job.fix(top, "dispy", -2.0 * d, kRampAndHold);
  job.contact({4, 3}, {7, -kp});
  job.contact({4, 2}, {6, -kp});
  TempDir dir;
  const std::optional<Results> r = run(dir, job);
  ASSERT_TRUE(r);
  int32_t inContact = 0;
  for (const int32_t n : job.mesh.nodesWhere([](const Point& x) { return x[1] == 1.0; })) {
    const bool ofA = n > 6;
    // B's top moves by d, less half of the penetration (at most p / kp).
    if (!ofA) {
      EXPECT_TRUE(close(r->last("dispy", n), -d, 1e-3, young * d / kp)) << "node " << n;
    } else {
      EXPECT_EQ(r->last("contact_status", n), 2.0) << "node " << n;
      EXPECT_TRUE(close(r->last("contact_pressure", n), young * d, 1e-3)) << "node " << n;
      ++inContact;
    }
  }
  EXPECT_EQ(inContact, 5);
  EXPECT_LE(mostIterations(r->log), 4) << r->log;
}


// ---- A Hertz contact ----------------------------------------------------------------------------

// A long cylinder of radius R (plane strain, E, nu) pressed by the load P per unit length onto the
// rigid plane y = 0: Hertz gives the contact half-width b = sqrt(4 P R / (pi E*)) and the peak
// pressure p0 = 2 P / (pi b), E* = E / (1 - nu^2), and the pressure p0 sqrt(1 - x^2 / b^2) across
// the contact. The model is the quarter below the centre (x >= 0, the symmetry line x = 0 held
// in x) with a small hole at the centre, meshed in polar quad4 cells: fine and even near the
// contact (h = b / 20 along the surface and into the depth), growing geometrically away from it.
// Half the load, P / 2, is spread over the nodes of the cut y = R as the uniform line load of its
// edges. The load is held for a second step. The contact pressure of a surface node is the normal
// stress -sig_yy on the plane there; the pressures are fitted by p^2 = p0^2 (1 - x^2 / b^2) (the
// nodes at more than a third of the peak; the edge of the contact is smeared over one cell),
// which gives b and p0; the peak node's pressure, the edge of the contact (between the last node
// in contact and the first open one) and the load the pressures carry are checked too. The
// contact_pressure column of every node in contact is the normal stress |sig_yy| of the stresses
// written in the same step (in both steps), and at the peak it is p0 = sqrt(P E* / (pi R)) to
// within the cell size over the half-width.
TEST(ContactRun, HertzCylinderOnARigidPlane) {
  // The cylinder's nodes only (type 5): its own faces are no partners.
  const HertzModel m = hertzModel(5);
  const ContactJob& job = m.job;
  const double P = m.P, b = m.b, p0 = m.p0, h = b / 20.0;
  const int32_t ni = m.ni;
  const auto id = [](int32_t i, int32_t) { return 1 + i; };
  TempDir dir;
  const std::optional<Results> r = run(dir, job);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->file.steps.size(), 2u);
  const double peak = p0;  // sqrt(P E* / (pi R))
  // Every step carries the full load (the ramp ends with the first step), so each must show the
  // Hertz solution, the first step as well as the held one.
  for (const oub::Step& step : r->file.steps) {
    SCOPED_TRACE("step at time " + std::to_string(step.time));
    // The surface nodes: x (current) and the contact pressure.
    std::vector<std::pair<double, double>> surface;
    double lastInContact = 0.0, firstOpen = 0.0;
    for (int32_t i = 0; i < ni; ++i) {
      const int32_t n = id(i, 0);
      const double x = job.mesh.nodes[static_cast<std::size_t>(n - 1)][0] + r->value(step, "dispx", n);
      const double pressure = -r->value(step, "sig_yy", n);
      surface.emplace_back(x, pressure);
      if (r->value(step, "contact_status", n) >= 2.0) {
        lastInContact = x;
      } else if (firstOpen == 0.0) {
        firstOpen = x;
      }
    }
    double sx = 0, sy = 0, sxx = 0, sxy = 0, count = 0;
    for (const auto& [x, pressure] : surface) {
      if (pressure < p0 / 3.0) continue;
      const double X = x * x, Y = pressure * pressure;
      sx += X, sy += Y, sxx += X * X, sxy += X * Y, ++count;
    }
    ASSERT_GE(count, 10.0);
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    const double intercept = (sy - slope * sx) / count;
    ASSERT_GT(intercept, 0.0);
    ASSERT_LT(slope, 0.0);
    const double fittedP0 = std::sqrt(intercept), fittedB = std::sqrt(-intercept / slope);
    // The pressures of the nodes in contact carry half the load (trapezoids, down to zero at the
    // first open node).
    double carried = 0.0;
    for (std::size_t k = 0; k + 1 < surface.size() && surface[k].first < firstOpen; ++k) {
      const double next = surface[k + 1].first < firstOpen ? surface[k + 1].second : 0.0;
      carried += 0.5 * (surface[k].second + next) * (surface[k + 1].first - surface[k].first);
    }
    EXPECT_TRUE(close(carried, 0.5 * P, 0.05)) << carried << " vs " << 0.5 * P;
    EXPECT_TRUE(close(fittedB, b, 0.05)) << fittedB << " vs " << b;
    EXPECT_TRUE(close(fittedP0, p0, 0.05)) << fittedP0 << " vs " << p0;
    EXPECT_TRUE(close(surface[0].second, p0, 0.05)) << surface[0].second << " vs " << p0;
    EXPECT_GT(firstOpen, lastInContact);
    EXPECT_TRUE(close(0.5 * (lastInContact + firstOpen), b, 0.05)) << 0.5 * (lastInContact + firstOpen) << " vs " << b;
    // The contact pressure column.
    for (int32_t i = 0; i < ni; ++i) {
      const int32_t n = id(i, 0);
      if (r->value(step, "contact_status", n) < 2.0) continue;
      EXPECT_TRUE(close(r->value(step, "contact_pressure", n), std::abs(r->value(step, "sig_yy", n)), 1e-6, 1e-9 * p0))
          << "node " << n;
    }
    EXPECT_EQ(r->value(step, "contact_status", id(0, 0)), 2.0);
    EXPECT_TRUE(close(r->value(step, "contact_pressure", id(0, 0)), peak, h / b))
        << r->value(step, "contact_pressure", id(0, 0)) << " vs " << peak;
  }
}


// ---- Bad input ----------------------------------------------------------------------------------

// A contact set naming a rigid surface that the files do not hold stops the run with a message
// that names the set and the item.
TEST(ContactRun, MissingRigidSurfaceIsReported) {
  for (const auto& [item, message] : std::vector<std::pair<std::vector<int32_t>, std::string>>{
           {{26, 7}, "names geom_cylinder 7, which is not in the geometry file"},
           {{24, 3}, "names geom_plane 3, which is not in the model file"}}) {
    ContactJob job;
    const int32_t block = job.mesh.box({0, 0, 0}, {1, 1, 1}, {1, 1, 1});
    job.material = elastic(1000.0, 0.3);
    job.contact({4, block + 1, item[0], item[1]}, {7});
    TempDir dir;
    writeFile(dir.file("contact.xmd"), job.xmd());
    writeFile(dir.file("contact.fe"), job.fe());
    writeFile(dir.file("contact.geo"), job.geo());
    const ProgramOutcome outcome =
        runToEnd(dir, {{dir.file("contact.xmd"), "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}}});
    EXPECT_NE(outcome.status, 0);
    const std::string log = readFile(dir.file("contact.log"));
    EXPECT_NE(log.find("Error! boundary_condition 0 (contact) of the model file: geometry item at position 2 " + message),
              std::string::npos)
        << log;
  }
}

}  // namespace
}  // namespace vorbix::test
