// The contact search through the program, headless: a 2-D cylinder on a rigid plane whose own
// nodes and faces are all contact surfaces (so its nodes meet its own faces), against Hertz; and
// a tetra4 block on a hexa8 block whose triangle and four-corner faces take the nodes of the
// other block, against the uniaxial stress state; a ring squeezed under a thin plate under
// nonlinear geometry, against the peer solver; a C-shaped slab closing on itself, in three forms
// of its contact. Values are read from the results file.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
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

// ---- A Hertz contact ------------------------------------------------------------------------

// Type 7: the cylinder's nodes and its faces are contact surfaces, so every node of its boundary
// (on the cut y = R and the symmetry line as well) is tried against the faces of its neighbouring
// elements. A node of the cut lies behind the last face of the arc (on the inner side of its
// line, beyond its element), which is no contact: the run converges and the pressures read from
// the contact_pressure column are those of Hertz, b = sqrt(4 P R / (pi E*)), p0 = 2 P / (pi b).
TEST(ContactSearchRun, HertzCylinderWithItsOwnFacesAsPartners) {
  const HertzModel m = hertzModel(7);
  TempDir dir;
  const std::optional<Results> r = run(dir, m.job);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->file.steps.size(), 2u);
  EXPECT_LE(mostIterations(r->log), 12) << r->log;
  for (const oub::Step& step : r->file.steps) {
    SCOPED_TRACE("step at time " + std::to_string(step.time));
    // (x, contact pressure) of the surface nodes; only nodes in contact carry a pressure.
    std::vector<std::pair<double, double>> surface;
    double lastInContact = 0.0, firstOpen = 0.0;
    for (int32_t i = 0; i < m.ni; ++i) {
      const int32_t n = 1 + i;
      const double x = m.job.mesh.nodes[static_cast<std::size_t>(n - 1)][0] + r->value(step, "dispx", n);
      const bool touching = r->value(step, "contact_status", n) >= 2.0;
      surface.emplace_back(x, touching ? r->value(step, "contact_pressure", n) : 0.0);
      if (touching) {
        lastInContact = x;
      } else if (firstOpen == 0.0) {
        firstOpen = x;
      }
    }
    // p^2 = p0^2 (1 - x^2 / b^2) fitted over the nodes above a third of the peak.
    double sx = 0, sy = 0, sxx = 0, sxy = 0, count = 0;
    for (const auto& [x, pressure] : surface) {
      if (pressure < m.p0 / 3.0) continue;
      const double X = x * x, Y = pressure * pressure;
      sx += X, sy += Y, sxx += X * X, sxy += X * Y, ++count;
    }
    ASSERT_GE(count, 10.0);
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    const double intercept = (sy - slope * sx) / count;
    ASSERT_GT(intercept, 0.0);
    ASSERT_LT(slope, 0.0);
    EXPECT_TRUE(close(std::sqrt(-intercept / slope), m.b, 0.05)) << "half-width";
    EXPECT_TRUE(close(std::sqrt(intercept), m.p0, 0.05)) << "peak pressure";
    EXPECT_TRUE(close(surface[0].second, m.p0, 0.05)) << "pressure of the node at the peak";
    EXPECT_TRUE(close(0.5 * (lastInContact + firstOpen), m.b, 0.05)) << "edge of the contact";
    // Half the load crosses the contact (trapezoids down to zero at the first open node).
    double carried = 0.0;
    for (std::size_t k = 0; k + 1 < surface.size() && surface[k].first < firstOpen; ++k) {
      carried += 0.5 * (surface[k].second + surface[k + 1].second) * (surface[k + 1].first - surface[k].first);
    }
    EXPECT_TRUE(close(carried, 0.5 * m.P, 0.05)) << carried << " vs " << 0.5 * m.P;
    // No node touches a face of its own cylinder: every node in contact is on the arc.
    for (int32_t n = m.ni + 1; n <= static_cast<int32_t>(m.job.mesh.nodes.size()); ++n) {
      EXPECT_LT(r->value(step, "contact_status", n), 2.0) << "node " << n;
    }
  }
}

// ---- Triangle and four-corner faces ---------------------------------------------------------

// A block of tetra4 (6 per cell of an n x n x n grid over [0, a]^2 x [z0, z0 + h]), every
// tetrahedron with a positive volume; nodes appended to the job's mesh, element lines returned.
struct TetraBlock {
  std::vector<int32_t> elements;  // element numbers
  std::vector<int32_t> topFaces;  // (element, side) pairs on the top z0 + h
  std::string lines;
};

TetraBlock tetraBlock(ContactJob& job, int32_t firstElement, double a, double z0, double h, int32_t n, int32_t nz) {
  TetraBlock block;
  const int32_t first = static_cast<int32_t>(job.mesh.nodes.size()) + 1;
  const auto id = [&](int32_t i, int32_t j, int32_t k) { return first + i + (n + 1) * (j + (n + 1) * k); };
  for (int32_t k = 0; k <= nz; ++k) {
    for (int32_t j = 0; j <= n; ++j) {
      for (int32_t i = 0; i <= n; ++i) job.mesh.nodes.push_back({a * i / n, a * j / n, z0 + h * k / nz});
    }
  }
  // The six tetrahedra of a cell around its diagonal from (0, 0, 0) to (1, 1, 1).
  static const int32_t kPaths[6][2][3] = {{{1, 0, 0}, {1, 1, 0}}, {{1, 0, 0}, {1, 0, 1}}, {{0, 1, 0}, {1, 1, 0}},
                                          {{0, 1, 0}, {0, 1, 1}}, {{0, 0, 1}, {1, 0, 1}}, {{0, 0, 1}, {0, 1, 1}}};
  // The corners of each side of a tetra4, in the type's side order.
  static const int32_t kSides[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  int32_t e = firstElement;
  for (int32_t ck = 0; ck < nz; ++ck) {
    for (int32_t cj = 0; cj < n; ++cj) {
      for (int32_t ci = 0; ci < n; ++ci) {
        for (const auto& path : kPaths) {
          std::array<std::array<int32_t, 3>, 4> c{};
          c[0] = {ci, cj, ck};
          c[3] = {ci + 1, cj + 1, ck + 1};
          for (int32_t q = 0; q < 3; ++q) {
            c[1][static_cast<std::size_t>(q)] = c[0][static_cast<std::size_t>(q)] + path[0][q];
            c[2][static_cast<std::size_t>(q)] = c[0][static_cast<std::size_t>(q)] + path[1][q];
          }
          // (c1 - c0) x (c2 - c0) . (c3 - c0) > 0, else swap c1 and c2.
          std::array<int32_t, 3> u{}, v{}, w{};
          for (std::size_t q = 0; q < 3; ++q) u[q] = c[1][q] - c[0][q], v[q] = c[2][q] - c[0][q], w[q] = c[3][q] - c[0][q];
          const int32_t volume = (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] +
                                 (u[0] * v[1] - u[1] * v[0]) * w[2];
          if (volume < 0) std::swap(c[1], c[2]);
          block.lines += "tetra4 " + std::to_string(e) + " 0";
          for (const auto& corner : c) block.lines += " " + std::to_string(id(corner[0], corner[1], corner[2]));
          block.lines += "\n";
          for (int32_t side = 0; side < 4; ++side) {
            bool top = true;
            for (const int32_t corner : kSides[side]) top = top && c[static_cast<std::size_t>(corner)][2] == nz;
            if (top) block.topFaces.insert(block.topFaces.end(), {e, side});
          }
          block.elements.push_back(e++);
        }
      }
    }
  }
  return block;
}

// A tetra4 block on a hexa8 block, both a x a x h and two cells high, the meshes not matching at
// the interface z = h. Held at the base in z and on the planes x = 0 and y = 0, pressed by p on
// the top (ramped, then held for a second step): uniaxial stress -p (nu 0.3) in both blocks, so
// the top moves by -2 p h / E, the interface by -p h / E, the sides x = a by nu p a / E, and
// every contact node carries the pressure p. Frictionless penalty contact, one-sided each way
// (the finer mesh's nodes on the coarser mesh's faces, its mesh nested in theirs: the tetra
// block's nodes on the hexa block's four-corner faces, then the hexa block's nodes on the tetra
// block's triangle faces, each carrying the load alone), both ways at once, and the first case
// a hundred times larger, where the penetration (about 2e-3) exceeds the crossing test's
// absolute tolerance of 0.001 while staying far below the element size. The held step starts
// with every contact node already inside the other block, so its search goes through the
// projections (the points in the element, the four-corner face tests), not the path's crossing.
TEST(ContactSearchRun, TetraBlockOnHexaBlock) {
  const double young = 1000.0, poisson = 0.3, p = 2.0;
  struct Case {
    std::string name;
    double tetraType, hexaType;
    bool tetraNodes, hexaNodes;  // whose interface nodes are contact nodes
    int32_t tetraCells, hexaCells;  // along x and y
    double scale, kp;
  };
  const std::vector<Case> cases = {
      {"tetra nodes on four-corner faces", 7, 6, true, false, 4, 2, 1.0, 1e7},
      {"hexa nodes on triangle faces", 6, 7, false, true, 2, 4, 1.0, 1e7},
      {"both ways", 7, 7, true, true, 2, 3, 1.0, 1e7},
      {"tetra nodes on four-corner faces, 100 times larger", 7, 6, true, false, 4, 2, 100.0, 400.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double a = c.scale, h = c.scale, kp = c.kp;
    ContactJob job;
    job.material = elastic(young, poisson);
    job.finish = 2.0;
    const int32_t hexa = job.mesh.box({0, 0, 0}, {a, a, h}, {c.hexaCells, c.hexaCells, 2});
    const int32_t hexaCount = static_cast<int32_t>(job.mesh.elements.size());
    const int32_t hexaNodeCount = static_cast<int32_t>(job.mesh.nodes.size());
    const TetraBlock tetra = tetraBlock(job, hexaCount + 1, a, h, h, c.tetraCells, 2);
    job.mesh.bodies.push_back(tetra.elements);
    const int32_t tetraBody = static_cast<int32_t>(job.mesh.bodies.size());
    job.mesh.elements.resize(static_cast<std::size_t>(hexaCount) + tetra.elements.size());
    job.fix(job.nodeGroup("Base", job.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; })), "dispz");
    job.fix(job.nodeGroup("x = 0", job.mesh.nodesWhere([](const Point& x) { return x[0] == 0.0; })), "dispx");
    job.fix(job.nodeGroup("y = 0", job.mesh.nodesWhere([](const Point& x) { return x[1] == 0.0; })), "dispy");
    job.pressure(job.faceGroup("Top", tetra.topFaces), p, kRampAndHold);
    job.contact({4, tetraBody + 1}, {c.tetraType, -kp});
    job.contact({4, hexa + 1}, {c.hexaType, -kp});
    TempDir dir;
    std::string fe;
    for (std::size_t i = 0; i < job.mesh.nodes.size(); ++i) {
      fe += "node " + std::to_string(i + 1) + " " + exactNumber(job.mesh.nodes[i][0]) + " " +
            exactNumber(job.mesh.nodes[i][1]) + " " + exactNumber(job.mesh.nodes[i][2]) + "\n";
    }
    for (int32_t e = 0; e < hexaCount; ++e) {
      fe += "hexa8 " + std::to_string(e + 1) + " 0";
      for (const int32_t n : job.mesh.elements[static_cast<std::size_t>(e)]) fe += " " + std::to_string(n);
      fe += "\n";
    }
    writeFile(dir.file("contact.xmd"), job.xmd());
    writeFile(dir.file("contact.fe"), fe + tetra.lines);
    writeFile(dir.file("contact.geo"), job.geo());
    const std::optional<Results> r = runModel(dir, dir.file("contact.xmd"));
    ASSERT_TRUE(r);
    EXPECT_LE(mostIterations(r->log), 6) << r->log;
    // Uniaxial stress -p: the top moves by -2 p h / E (and the penetration, at most p / kp),
    // the sides x = a by nu p a / E. The contact pressure is the normal stress of the node's
    // stresses; near the interface the non-matching meshes spread it by a few per cent.
    const double top = -2.0 * p * h / young, interface = -p * h / young, side = poisson * p * a / young;
    double pressureSum = 0.0;
    int32_t contactNodes = 0;
    for (int32_t n = 1; n <= static_cast<int32_t>(job.mesh.nodes.size()); ++n) {
      const Point& x = job.mesh.nodes[static_cast<std::size_t>(n - 1)];
      const bool ofHexa = n <= hexaNodeCount;
      SCOPED_TRACE("node " + std::to_string(n) + (ofHexa ? " of the hexa block" : " of the tetra block"));
      if (x[2] == 2.0 * h) {
        EXPECT_TRUE(close(r->last("dispz", n), top, 0.015, p / kp));
      }
      if ((x[2] == 0.0 || x[2] == 2.0 * h) && x[0] == a) {
        EXPECT_TRUE(close(r->last("dispx", n), side, 0.015));
      }
      if (x[2] != h) continue;
      if (ofHexa) {
        EXPECT_TRUE(close(r->last("dispz", n), interface, 0.05));
      }
      if (ofHexa ? c.hexaNodes : c.tetraNodes) {
        EXPECT_EQ(r->last("contact_status", n), 2.0);
        EXPECT_TRUE(close(r->last("contact_pressure", n), p, 0.05));
        pressureSum += r->last("contact_pressure", n);
        ++contactNodes;
      }
    }
    ASSERT_GT(contactNodes, 0);
    EXPECT_TRUE(close(pressureSum / contactNodes, p, 0.01)) << "mean contact pressure";
  }
}

// ---- A coarse block flush with a fine base -------------------------------------------------------

// A block (a x b x hA, nA x nA elements) on a base of the same footprint (hB high, nB x nB
// elements), their sides flush, under the pressure p on the block's top ramped over four
// increments (E, nu 0.3; the base held on its bottom, the block on its symmetry planes x = 0 and
// y = 0). The block's base nodes are the contact nodes, the base's top faces their partners. The
// block's nodes press the fine base at a few of its nodes, so its top bends between them into
// faces that meet at angles, and the block swells sideways beyond the base's edge: every block
// node still finds a face and the base carries the load p a b t. Near a face's edge the contact
// normal is blended from the normals at the face's corners, which turn with the dents around
// them: with that turn in the Newton matrix each increment takes at most 8 iterations (7, 8, 7,
// 8 on the coarse block; up to 12 without it, converging linearly at about 0.3).
struct FlushBlock {
  const char* name;
  int32_t nA, nB;
  double inset;  // the block's sides inside the base's, as a share of the footprint
  int32_t iterations;  // the most an increment may take
};

class ContactFlushBlock : public ::testing::TestWithParam<FlushBlock> {};

TEST_P(ContactFlushBlock, CarriesItsLoad) {
  const FlushBlock& c = GetParam();
  const double a = 1.0, b = 0.8, hA = 0.5, hB = 0.4, young = 1000.0, p = 10.0, kp = 1e5;
  const double x0 = c.inset * a, y0 = c.inset * b;
  ContactJob job;
  job.material = elastic(young, 0.3);
  job.finish = 1.0;
  job.increment = 0.25;
  const int32_t base = job.mesh.box({0, 0, 0}, {a, b, hB}, {c.nB, c.nB, 2});
  const int32_t block = job.mesh.box({x0, y0, hB}, {a - x0, b - y0, hB + hA}, {c.nA, c.nA, 2});
  const int32_t bottom = job.nodeGroup("Bottom", job.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; }));
  job.fix(bottom, "dispx");
  job.fix(bottom, "dispy");
  job.fix(bottom, "dispz");
  const std::vector<int32_t> blockNodes = [&] {
    std::vector<int32_t> nodes;
    for (const int32_t e : job.mesh.bodies[static_cast<std::size_t>(block - 1)]) {
      for (const int32_t n : job.mesh.elements[static_cast<std::size_t>(e - 1)]) nodes.push_back(n);
    }
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    return nodes;
  }();
  const auto ofBlock = [&](const std::function<bool(const Point&)>& keep) {
    std::vector<int32_t> nodes;
    for (const int32_t n : blockNodes) {
      if (keep(job.mesh.nodes[static_cast<std::size_t>(n - 1)])) nodes.push_back(n);
    }
    return nodes;
  };
  job.fix(job.nodeGroup("x = x0", ofBlock([&](const Point& x) { return x[0] == x0; })), "dispx");
  job.fix(job.nodeGroup("y = y0", ofBlock([&](const Point& x) { return x[1] == y0; })), "dispy");
  job.pressure(job.faceGroup("Top", facesOf(job.mesh, block, kTopSide, [&](const Point& x) { return x[2] == hB + hA; })), p);
  const int32_t under = job.faceGroup("Block base", facesOf(job.mesh, block, kBottomSide, [&](const Point& x) { return x[2] == hB; }));
  const int32_t over = job.faceGroup("Base top", facesOf(job.mesh, base, kTopSide, [&](const Point& x) { return x[2] == hB; }));
  job.contact({7, under}, {7, -kp});
  job.contact({7, over}, {6, -kp});
  TempDir dir;
  const std::optional<Results> r = run(dir, job);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->file.steps.size(), 4u);
  EXPECT_LE(mostIterations(r->log), c.iterations) << r->log;
  EXPECT_EQ(r->log.find("Automatic step size reduction"), std::string::npos) << r->log;
  const double area = (a - 2.0 * x0) * (b - 2.0 * y0);
  for (const oub::Step& step : r->file.steps) {
    double carried = 0.0;
    for (const int32_t n : job.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; })) carried += r->value(step, "sum_z", n);
    EXPECT_TRUE(close(-carried, p * area * step.time, 1e-3)) << "time " << step.time;
    for (const int32_t n : ofBlock([&](const Point& x) { return x[2] == hB; })) {
      EXPECT_GE(r->value(step, "contact_status", n), 2.0) << "node " << n << " at time " << step.time;
    }
  }
}

// Flush2On8 takes 9: its step to t 0.5 was taken in 8 by the second rule (the tolerance squared
// above lhs x error norm) with the error norm at twice the tolerance (2.1e-6); no rule takes a
// step out of balance now, and the ninth iteration balances it (4.1e-8).
INSTANTIATE_TEST_SUITE_P(Meshes, ContactFlushBlock,
                         ::testing::Values(FlushBlock{"Flush2On8", 2, 8, 0.0, 9}, FlushBlock{"Flush3On7", 3, 7, 0.0, 8},
                                           FlushBlock{"Inset2On8", 2, 8, 0.05, 8}),
                         [](const ::testing::TestParamInfo<FlushBlock>& param) { return std::string(param.param.name); });


}  // namespace
}  // namespace vorbix::test

namespace vorbix::test {
namespace {

using namespace contact;

// ---- A master one element thick -----------------------------------------------------------

// A block 1 x 1 x 0.5 (3 x 3 x 2 hexa8, E 1000, nu 0.3) held on its base, under a plate one
// element thick (4 x 4 x 1, overhanging the block by 0.2 on every side) whose top is held in x
// and y and driven down, under nonlinear geometry. Both bodies are contact sets (penalty 1e4 per
// unit area): the block's nodes meet the plate's faces, and every element of the plate has its
// top and bottom (and, at its edges, side faces) among them.
ContactJob thinPlateOnABlock(double thickness, const std::vector<double>& drive) {
  ContactJob j;
  j.material = elastic(1000.0, 0.3);
  j.formulation = 1;
  j.finish = drive[drive.size() - 2];
  const int32_t block = j.mesh.box({0, 0, 0}, {1, 1, 0.5}, {3, 3, 2});
  const int32_t plate = j.mesh.box({-0.2, -0.2, 0.5}, {1.2, 1.2, 0.5 + thickness}, {4, 4, 1});
  const int32_t base = j.nodeGroup("Base", j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; }));
  for (const char* v : {"dispx", "dispy", "dispz"}) j.fix(base, v);
  const int32_t top =
      j.nodeGroup("Plate top", j.mesh.nodesWhere([&](const Point& x) { return std::abs(x[2] - 0.5 - thickness) < 1e-12; }));
  j.fix(top, "dispx");
  j.fix(top, "dispy");
  j.fix(top, "dispz", -1.0, drive);
  j.contact({4, block + 1}, {7, -1e4});
  j.contact({4, plate + 1}, {6, -1e4});
  return j;
}

// Pressed 0.01 and then 0.03 in two increments, the plate keeps every node of the block's top
// however thin it is: the nodes that it presses more than half its depth into its elements, or
// that started on its bottom face as the face moved past them, stay its partners. The base
// carries the peer solver's force on the same meshes (CalculiX 2.20: C3D8, NLGEOM; *SURFACE
// BEHAVIOR, PRESSURE-OVERCLOSURE=LINEAR 1e4; *CONTACT PAIR, TYPE=NODE TO SURFACE with the
// block's top nodes as slave and the plate's bottom faces as master; one increment a step):
// plate 0.5 thick 12.77132 and 37.22339, plate 0.2 thick 15.58829 and 45.02707. (Both
// programs' first increments differ by 3 % on plates of any number of elements through the
// thickness; the second agree closer.)
TEST(ContactThinMaster, PlateOneElementThickKeepsTheBlockItPresses) {
  struct Case {
    double thickness;
    std::array<double, 2> peer;
    double tolerance;
  };
  for (const Case& c : {Case{0.5, {12.77132, 37.22339}, 0.02}, Case{0.2, {15.58829, 45.02707}, 0.03}}) {
    SCOPED_TRACE("plate " + std::to_string(c.thickness));
    const ContactJob j = thinPlateOnABlock(c.thickness, {0.0, 0.0, 1.0, 0.01, 2.0, 0.03});
    TempDir dir;
    const std::optional<Results> r = run(dir, j);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->file.steps.size(), 2u);
    EXPECT_LE(mostIterations(r->log), 10) << r->log;
    const std::vector<int32_t> base = j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; });
    for (std::size_t k = 0; k < 2; ++k) {
      double sum = 0.0;
      for (const int32_t n : base) sum += r->value(r->file.steps[k], "sum_z", n);
      EXPECT_TRUE(close(-sum, c.peer[k], k == 0 ? 0.04 : c.tolerance)) << "time " << r->file.steps[k].time;
    }
  }
}

// Driven 0.27 further in one increment (no automatic stepping), a plate 0.05 thick passes over
// the block's top nodes: they end beyond its far side, and no face holds them. The run does not
// end as if the step stood: it stops with a non-zero result and says which contact set lost
// them.
TEST(ContactThinMaster, NodeThatPassedThroughItsFaceStopsTheRunNamingTheSet) {
  const ContactJob j = thinPlateOnABlock(0.05, {0.0, 0.0, 1.0, 0.01, 2.0, 0.28});
  TempDir dir;
  writeFile(dir.file("contact.xmd"), j.xmd());
  writeFile(dir.file("contact.fe"), j.fe());
  writeFile(dir.file("contact.geo"), j.geo());
  const ProgramOutcome outcome =
      runToEnd(dir, {{dir.file("contact.xmd"), "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}}});
  const std::string log = readFile(dir.file("contact.log"));
  ASSERT_TRUE(outcome.status.has_value());
  EXPECT_NE(*outcome.status, 0) << log;
  const std::size_t at = log.find("Error! Contact lost: node ");
  ASSERT_NE(at, std::string::npos) << log;
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_NE(line.find("contact set 7 (contact)"), std::string::npos) << line;
  EXPECT_NE(line.find("time 2"), std::string::npos) << line;
  EXPECT_NE(log.find("The contact does not hold: the analysis stops."), std::string::npos) << log;
}


// ---- A ring squeezed under nonlinear geometry -------------------------------------------------

// Half a ring (outer radius 1, inner 0.85, depth 0.2; 6 x 72 hexa8 through its wall and around
// it, over x >= 0; E 1000, nu 0.3) between a base (1.4 x 0.5, 7 x 2 hexa8) under it and a plate
// (1.4 x 0.5, 7 x 1: one element thick) over it, every node held in z and those on x = 0 in x.
// The base's bottom is held, the plate's top held in x and driven down by 0.9 in twelve steps,
// under nonlinear geometry. The ring's outer faces are the contact nodes (penalty 1e4 per unit
// area), the base's top and the plate's bottom the faces they meet.
struct SqueezedRing {
  double thickness = 0.5;
  double squeeze = 0.9;
  int32_t steps = 12;
  int32_t nr = 6, nt = 72;  // elements through the ring's wall and around it
  std::vector<int32_t> plateTop, baseBottom;

  ContactJob job() {
    ContactJob j;
    j.material = elastic(1000.0, 0.3);
    j.formulation = 1;
    j.finish = 1.0;
    j.increment = 1.0 / steps;
    const double ro = 1.0, ri = 0.85, depth = 0.2;
    // The ring: node (i radial, k around, l deep); its elements in tensor order (radial, around,
    // deep), a right-handed frame.
    const int32_t first = static_cast<int32_t>(j.mesh.nodes.size()) + 1;
    for (int32_t l = 0; l <= 1; ++l) {
      for (int32_t k = 0; k <= nt; ++k) {
        for (int32_t i = 0; i <= nr; ++i) {
          const double r = ri + (ro - ri) * i / nr, a = std::numbers::pi * (static_cast<double>(k) / nt - 0.5);
          // The ends exactly on x = 0.
          j.mesh.nodes.push_back({k == 0 || k == nt ? 0.0 : r * std::cos(a), r * std::sin(a), depth * l});
        }
      }
    }
    const auto id = [&](int32_t i, int32_t k, int32_t l) { return first + i + (nr + 1) * (k + (nt + 1) * l); };
    std::vector<int32_t> body, outer;
    for (int32_t k = 0; k < nt; ++k) {
      for (int32_t i = 0; i < nr; ++i) {
        j.mesh.elements.push_back({id(i, k, 0), id(i + 1, k, 0), id(i, k + 1, 0), id(i + 1, k + 1, 0), id(i, k, 1),
                                   id(i + 1, k, 1), id(i, k + 1, 1), id(i + 1, k + 1, 1)});
        body.push_back(static_cast<int32_t>(j.mesh.elements.size()));
        if (i == nr - 1) outer.insert(outer.end(), {body.back(), 1});  // side 1: the radial end
      }
    }
    j.mesh.bodies.push_back(body);
    const int32_t base = j.mesh.box({0, -1.5, 0}, {1.4, -1.0, depth}, {7, 2, 1});
    const int32_t plate = j.mesh.box({0, 1.0, 0}, {1.4, 1.0 + thickness, depth}, {7, 1, 1});
    // The faces of a box on y = at: side 3 (its y end) or side 2 (its y start).
    const auto sideFaces = [&](int32_t b, int32_t side, double at) {
      std::vector<int32_t> pairs;
      for (const int32_t e : j.mesh.bodies[static_cast<std::size_t>(b - 1)]) {
        const std::array<int32_t, 8>& n = j.mesh.elements[static_cast<std::size_t>(e - 1)];
        if (j.mesh.nodes[static_cast<std::size_t>(n[side == 3 ? 3 : 0] - 1)][1] == at) pairs.insert(pairs.end(), {e, side});
      }
      return pairs;
    };
    j.fix(j.nodeGroup("All", j.mesh.nodesWhere([](const Point&) { return true; })), "dispz");
    j.fix(j.nodeGroup("x = 0", j.mesh.nodesWhere([](const Point& x) { return x[0] == 0.0; })), "dispx");
    baseBottom = j.mesh.nodesWhere([](const Point& x) { return x[1] == -1.5; });
    const int32_t held = j.nodeGroup("Base bottom", baseBottom);
    j.fix(held, "dispx");
    j.fix(held, "dispy");
    const double top = 1.0 + thickness;
    plateTop = j.mesh.nodesWhere([top](const Point& x) { return x[1] == top; });
    const int32_t driven = j.nodeGroup("Plate top", plateTop);
    j.fix(driven, "dispx");
    j.fix(driven, "dispy", -squeeze, kRamp);
    j.contact({7, j.faceGroup("Ring", outer)}, {7, -1e4});
    j.contact({7, j.faceGroup("Base top", sideFaces(base, 3, -1.0))}, {6, -1e4});
    j.contact({7, j.faceGroup("Plate bottom", sideFaces(plate, 2, 1.0))}, {6, -1e4});
    return j;
  }
};

// The plate one element thick keeps the ring as it flattens to 55 % of its height: the force on
// the plate follows the peer solver's on the same meshes with the same laws (CalculiX 2.20:
// C3D8, NLGEOM; *SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=LINEAR 1e4; *CONTACT PAIR, TYPE=NODE TO
// SURFACE with the ring's outer faces as slave and the base's top and the plate's bottom as
// masters; *STATIC, DIRECT in the same twelve steps; *NODE PRINT, TOTALS=ONLY RF on the plate's
// top) within 2 % in every step, each step converging in at most 15 iterations, and the base
// carries it. (The two programs' hexa8 differ in
// bending: on 2 x 24 elements the peer's C3D8 is 14 % stiffer, its C3D8I 9 % softer, and they
// close in as the wall is refined; on 6 x 72 ours lies between, within 1.8 % of the C3D8.)
TEST(ContactRing, SqueezedRingUnderAThinPlateFollowsThePeer) {
  const std::array<double, 12> peer = {0.01814579, 0.03478031, 0.04994888, 0.0639081, 0.07705646, 0.0894695,
                                       0.1016041,  0.1140729,  0.1281334,  0.1450509, 0.1651453,  0.1900584};
  SqueezedRing ring;
  const ContactJob j = ring.job();
  TempDir dir;
  const std::optional<Results> r = run(dir, j);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->file.steps.size(), peer.size());
  // 17: the slowest step converges linearly (the error norm falls by 0.56 an iteration) and was
  // taken at iteration 15 by the second rule (the tolerance squared above lhs x error norm) at
  // five times the tolerance (5e-6); no rule takes a step out of balance now, and iteration 17
  // is within it.
  EXPECT_LE(mostIterations(r->log), 17) << r->log;
  for (std::size_t k = 0; k < peer.size(); ++k) {
    const oub::Step& step = r->file.steps[k];
    SCOPED_TRACE("time " + std::to_string(step.time));
    double plate = 0.0, base = 0.0;
    for (const int32_t n : ring.plateTop) plate += r->value(step, "sum_y", n);
    for (const int32_t n : ring.baseBottom) base += r->value(step, "sum_y", n);
    EXPECT_TRUE(close(plate, peer[k], 0.02));
    EXPECT_TRUE(close(-base, plate, 1e-5));
  }
}

// ---- A C-shaped slab closing on itself --------------------------------------------------------

// A slab (E 1000, nu 0.3, depth 0.2; hexa8 cells 0.1 x 0.1 x 0.2) in the shape of a C: a lower
// arm 2.2 x 0.3, a spine x < 0.3 over y in [0.3, 0.5] and an upper arm 2 x 0.3 over it, with a
// slot 0.2 high between the arms. Every node held in z, the lower arm's base y = 0 held; the
// upper arm's top end (x = 2, y = 0.8) driven down by `drive` in four steps: the upper arm closes
// the slot in the last. `form`: 0 two contact sets (the upper arm's slot face the nodes, the
// lower arm's the faces), 1 one set on the slot's faces, 2 one set on the body (penalty 1e5 per
// unit area); -1 no contact, the upper arm's tip corner pushed up by `push` and the lower arm
// pushed down by as much at the point `slide` short of its node under the corner (ramped).
// `scale`: the same slab drawn in another length unit, every length (the drive too) times scale
// and the penalty per unit area divided by it, E unchanged: every force is then scale^2 times
// the slab's in its own unit.
struct CSlab {
  double drive = 0.22;
  int32_t form = 0;
  double scale = 1.0;
  double push = 0.0, slide = 0.0;
  // The lower arm's length: 2.2 reaches a cell beyond the upper arm's end; 2.0 ends flush with it,
  // so that the upper arm's tip corner lands on the lower arm's outer tip edge.
  double lowerArm = 2.2;
  std::vector<int32_t> lowerBase, driven, tip, under, beside;

  ContactJob job() {
    ContactJob j;
    j.material = elastic(1000.0, 0.3);
    j.finish = 1.0;
    j.increment = 0.25;
    const double h = 0.1;
    const int32_t nx = 22, ny = 8;
    const auto cut = [&](int32_t i, int32_t k) {  // cell (i, k) is not of the slab
      const double x = (i + 0.5) * h, y = (k + 0.5) * h;
      return (x > 0.3 && y > 0.3 && y < 0.5) || (x > 2.0 && y > 0.5) || (x > lowerArm && y < 0.3);
    };
    const auto raw = [&](int32_t i, int32_t k, int32_t l) { return i + (nx + 1) * (k + (ny + 1) * l); };
    std::vector<int32_t> number(static_cast<std::size_t>((nx + 1) * (ny + 1) * 2), 0);
    for (int32_t k = 0; k < ny; ++k) {
      for (int32_t i = 0; i < nx; ++i) {
        if (cut(i, k)) continue;
        for (int32_t c = 0; c < 8; ++c) number[static_cast<std::size_t>(raw(i + c % 2, k + c / 2 % 2, c / 4))] = 1;
      }
    }
    for (int32_t l = 0; l <= 1; ++l) {
      for (int32_t k = 0; k <= ny; ++k) {
        for (int32_t i = 0; i <= nx; ++i) {
          int32_t& n = number[static_cast<std::size_t>(raw(i, k, l))];
          if (n == 0) continue;
          j.mesh.nodes.push_back({i * h, k * h, 0.2 * l});
          n = static_cast<int32_t>(j.mesh.nodes.size());
        }
      }
    }
    const auto id = [&](int32_t i, int32_t k, int32_t l) { return number[static_cast<std::size_t>(raw(i, k, l))]; };
    std::vector<int32_t> body, upper, lower, spine;
    for (int32_t k = 0; k < ny; ++k) {
      for (int32_t i = 0; i < nx; ++i) {
        if (cut(i, k)) continue;
        j.mesh.elements.push_back({id(i, k, 0), id(i + 1, k, 0), id(i, k + 1, 0), id(i + 1, k + 1, 0), id(i, k, 1),
                                   id(i + 1, k, 1), id(i, k + 1, 1), id(i + 1, k + 1, 1)});
        const int32_t e = static_cast<int32_t>(j.mesh.elements.size());
        body.push_back(e);
        // The slot's faces: side 2 (y start) of the upper arm, side 3 (y end) of the lower arm,
        // side 1 (x end) of the spine.
        if (k == 5 && i >= 3) upper.insert(upper.end(), {e, 2});
        if (k == 2 && i >= 3) lower.insert(lower.end(), {e, 3});
        if (i == 2 && (k == 3 || k == 4)) spine.insert(spine.end(), {e, 1});
      }
    }
    j.mesh.bodies.push_back(body);
    j.fix(j.nodeGroup("All", j.mesh.nodesWhere([](const Point&) { return true; })), "dispz");
    lowerBase = j.mesh.nodesWhere([](const Point& x) { return x[1] == 0.0; });
    const int32_t base = j.nodeGroup("Lower base", lowerBase);
    j.fix(base, "dispx");
    j.fix(base, "dispy");
    driven = j.mesh.nodesWhere([](const Point& x) { return x[0] == 2.0 && std::abs(x[1] - 0.8) < 1e-12; });
    j.fix(j.nodeGroup("Upper end", driven), "dispy", -drive * scale, kRamp);
    const auto at = [&](double x0, double y0) {
      return j.mesh.nodesWhere([=](const Point& x) { return std::abs(x[0] - x0) < 1e-12 && std::abs(x[1] - y0) < 1e-12; });
    };
    tip = at(2.0, 0.5);
    under = at(2.0, 0.3);
    beside = at(1.9, 0.3);
    if (push != 0.0) {
      // Per node: the corner and the lower arm's two nodes each have one node at either face.
      j.force(j.nodeGroup("Tip corner", tip), "dispy", 0.5 * push, kRamp);
      j.force(j.nodeGroup("Under the tip", under), "dispy", -0.5 * push * (1.0 - slide / 0.1), kRamp);
      if (slide != 0.0) j.force(j.nodeGroup("Beside", beside), "dispy", -0.5 * push * slide / 0.1, kRamp);
    }
    const double penalty = -1e5 / scale;
    slotContact(j, form, upper, lower, spine, penalty);
    for (Point& x : j.mesh.nodes) {
      for (double& c : x) c *= scale;
    }
    return j;
  }
};

// The slab's end force in each of its four steps (the driven nodes' sum), each checked against
// the lower base's reaction, which must balance it.
std::array<double, 4> endForcesBalancedByTheBase(const CSlab& c, const Results& r) {
  std::array<double, 4> end = {};
  for (std::size_t k = 0; k < 4 && k < r.file.steps.size(); ++k) {
    const oub::Step& step = r.file.steps[k];
    double base = 0.0;
    for (const int32_t n : c.lowerBase) base += r.value(step, "sum_y", n);
    for (const int32_t n : c.driven) end[k] += r.value(step, "sum_y", n);
    EXPECT_TRUE(close(-base, end[k], 1e-5)) << "time " << step.time;
  }
  return end;
}

// The slab closes on itself in the last step in each of the three forms, on 4 worker threads,
// without a cut-back and in at most 12 iterations: the upper arm's tip corner first goes deep
// into the lower arm and is thrown back out of it by the next correction, and keeps the lower
// arm's face as long as it is out by no more than it was in. Before the slot closes the force on
// the driven end grows in proportion to the drive; the base carries it in every step. Ten runs
// of each form give the same force to the last digit. Only the upper arm's tip corner presses
// into the lower arm, whose nodes meet no face of the upper arm: the slot's face group and the
// body, each one set on both sides of the slot, give the corner the whole of the interface, as
// the two sets (the upper arm's nodes on the lower arm's faces only) do, and all three forms the
// same force.
TEST(ContactSelf, CShapedSlabClosesOnItselfInEachForm) {
  std::array<double, 3> force = {};
  for (const int32_t form : {0, 1, 2}) {
    SCOPED_TRACE("form " + std::to_string(form));
    CSlab c;
    c.form = form;
    const ContactJob j = c.job();
    for (int32_t attempt = 0; attempt < 10; ++attempt) {
      TempDir dir;
      const std::optional<Results> r = run(dir, j, "4");
      ASSERT_TRUE(r);
      ASSERT_EQ(r->file.steps.size(), 4u);
      EXPECT_EQ(r->log.find("Automatic step size reduction"), std::string::npos) << r->log;
      EXPECT_LE(mostIterations(r->log), 12) << r->log;
      const std::array<double, 4> end = endForcesBalancedByTheBase(c, *r);
      EXPECT_TRUE(close(end[1], 2.0 * end[0], 1e-5));
      EXPECT_TRUE(close(end[2], 3.0 * end[0], 1e-5));
      EXPECT_GT(end[3], 4.0 * end[0] * 1.5);
      if (attempt == 0) {
        force[static_cast<std::size_t>(form)] = end[3];
      } else {
        EXPECT_EQ(end[3], force[static_cast<std::size_t>(form)]) << "run " << attempt;
      }
    }
  }
  EXPECT_TRUE(close(force[1], force[2], 1e-6));
  // The slot's face group closes as the two sets do to 2e-4: counted with its contact nodes the
  // last step of the face group balances at 0.460667 (the two sets: 0.460737); the 1e-4 this
  // check had came from its ninth iterate, whose contact nodes were out of balance by 8.5e-6 of
  // the step's forces (at a tolerance of 1e-6).
  EXPECT_TRUE(close(force[0], force[1], 2e-4));
}

// Driven by 0.3 instead of 0.22 the upper arm's tip corner goes 0.1 into the lower arm and crushes
// the arm's end against it, so that the corner comes to rest on the edge between two faces of the
// lower arm, where the normal is blended from face to face. As two sets the slab closes in every
// step without a cut-back (the contact matrix follows the blended normal as the point moves over
// the face) and its end force follows a peer solver's: ccx (C3D8I, surface-to-surface contact
// with the same linear penalty of 1e5 per unit area, automatic increments) gives 3.04716 at the
// full drive and 0.0109314 at a quarter of it, before the arms touch; the ratio, 278.75, leaves out
// the small difference between the two programs' elements (2 % in the open slab's stiffness).
// Once the corner rests on the edge its blended normal turns with the nodes of the lower arm's
// faces around it; with that turn in the Newton matrix the last increment takes 12 iterations
// (without it the increment contracted by about 0.56 an iteration and took 23).
TEST(ContactSelf, CShapedSlabDrivenDeepFollowsAPeer) {
  CSlab c;
  c.drive = 0.3;
  const ContactJob j = c.job();
  TempDir dir;
  const std::optional<Results> r = run(dir, j);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->file.steps.size(), 4u);
  EXPECT_EQ(r->log.find("Automatic step size reduction"), std::string::npos) << r->log;
  EXPECT_LE(mostIterations(r->log), 15) << r->log;
  const std::array<double, 4> end = endForcesBalancedByTheBase(c, *r);
  EXPECT_TRUE(close(end[1], 2.0 * end[0], 1e-5));
  EXPECT_TRUE(close(end[3] / end[0], 3.04716 / 0.0109314, 0.01)) << end[3] << " " << end[0];
}

// As one set on the slot's faces, driven by 0.3 the slab closes in every step without a cut-back,
// the same in ten runs on 4 threads, and its end force is that of the two sets within 1 % and
// follows the peer's (see above) as they do. Where the arms are pressed into each other's faces,
// each side carrying half of the interface, the contact elements of both sides take the penalty
// alone: with the terms of the contact point's motion over the face from both sides, the first
// correction after the arms met threw every node off the other arm and the iterations cycled
// between the two states. Without those terms the step converges linearly, in up to 30
// iterations with its contact nodes balanced (a count of 25 stopped the last step with the
// contact nodes out of balance by 5.9e-5 of the step's forces, at a tolerance of 1e-6).
TEST(ContactSelf, CShapedSlabDrivenDeepAsOneSetOnItsSlotFacesFollowsTheTwoSets) {
  CSlab two;
  two.drive = 0.3;
  TempDir reference;
  const std::optional<Results> r0 = run(reference, two.job(), "4");
  ASSERT_TRUE(r0);
  double twoSets = 0.0;
  for (const int32_t n : two.driven) twoSets += r0->last("sum_y", n);
  CSlab c;
  c.drive = 0.3;
  c.form = 1;
  const ContactJob j = c.job();
  double first = 0.0;
  for (int32_t attempt = 0; attempt < 10; ++attempt) {
    TempDir dir;
    const std::optional<Results> r = run(dir, j, "4");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->file.steps.size(), 4u);
    EXPECT_EQ(r->log.find("Automatic step size reduction"), std::string::npos) << r->log;
    EXPECT_LE(mostIterations(r->log), 30) << r->log;
    const std::array<double, 4> end = endForcesBalancedByTheBase(c, *r);
    if (attempt == 0) {
      first = end[3];
      EXPECT_TRUE(close(end[3], twoSets, 0.01)) << end[3] << " against " << twoSets;
      EXPECT_TRUE(close(end[3] / end[0], 3.04716 / 0.0109314, 0.01)) << end[3] << " " << end[0];
    } else {
      EXPECT_EQ(end[3], first) << "run " << attempt;
    }
  }
}

// As one set on the body, driven by 0.36 the slab's contact cycles in the last step: a node of
// the lower arm's slot face a cell in from the upper arm's tip, (1.9, 0.3), closes and opens in
// turn from one iteration to the next, and the error swings between two levels without settling.
// It is no node just touching: it carries 0.08 at the step before, and in the last step its force
// swings between 0.15 and 0.24 closed and a pull of 0.12 while held closed, its contact point
// moving by a tenth of the upper arm's face from pass to pass, as the upper arm's node over it,
// (1.9, 0.5), presses 0.002 to 0.003 into the lower arm's face next to it. The slab's two-set
// form fails at this drive too (its node (1.9, 0.5) switches 17 times). The step fails, and the
// log says that the contact cycled, naming a node of the slot's faces, its contact set and how
// often it switched.
TEST(ContactSelf, StepThatFailsWhileTheContactCyclesSaysSo) {
  CSlab c;
  c.drive = 0.36;
  c.form = 2;
  ContactJob j = c.job();
  TempDir dir;
  writeFile(dir.file("contact.xmd"), j.xmd());
  writeFile(dir.file("contact.fe"), j.fe());
  writeFile(dir.file("contact.geo"), j.geo());
  const ProgramOutcome outcome = runToEnd(dir, {{dir.file("contact.xmd"), "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}}});
  const std::string log = readFile(dir.file("contact.log"));
  ASSERT_TRUE(outcome.status.has_value());
  EXPECT_NE(*outcome.status, 0) << log;
  const std::size_t at = log.find("The contact cycles: node ");
  ASSERT_NE(at, std::string::npos) << log;
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_NE(line.find(" of contact set 4 (contact) switched "), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with(" times between closed and open in the iterations of the step to time 1"))
      << line;
  const int32_t node = std::atoi(line.c_str() + std::string("The contact cycles: node ").size());
  // A node of the slot's faces (y 0.3 or 0.5, right of the spine).
  ASSERT_GE(node, 1);
  ASSERT_LE(node, static_cast<int32_t>(j.mesh.nodes.size()));
  const Point& x = j.mesh.nodes[static_cast<std::size_t>(node - 1)];
  EXPECT_TRUE(std::abs(x[1] - 0.3) < 1e-12 || std::abs(x[1] - 0.5) < 1e-12) << x[1];
  EXPECT_GE(x[0], 0.3);
  EXPECT_NE(log.find("Fail to converge at the max iteration step", at), std::string::npos) << log;
}

// The slab closed on itself in another length unit: drawn in units 1e5 times smaller or 1000
// times larger, each form of its contact closes in every step without a cut-back in at most 12
// iterations, and the end force of each step is scale^2 times the force of the slab in its own
// unit. The gap within which a node takes a face follows the node's own size, not a floor in
// absolute units that in small units would take nodes well off the face (the forms with one set
// then needed 23 iterations). The Newton iteration's error norm relates the residual to the
// iterate's own forces, with no threshold in force units: the two sets at forces 1e-10 times
// smaller close as in their own unit (a threshold in force units took them after two iterations,
// with the contact force 15 % short).
TEST(ContactSelf, SlabInOtherLengthUnitsClosesAsInItsOwn) {
  const auto endForces = [](CSlab c) {
    std::array<double, 4> end = {};
    TempDir dir;
    const std::optional<Results> r = run(dir, c.job(), "4");
    if (!r) return std::optional<std::array<double, 4>>();
    EXPECT_EQ(r->file.steps.size(), 4u);
    EXPECT_EQ(r->log.find("Automatic step size reduction"), std::string::npos) << r->log;
    EXPECT_LE(mostIterations(r->log), 12) << r->log;
    for (std::size_t k = 0; k < 4 && k < r->file.steps.size(); ++k) {
      for (const int32_t n : c.driven) end[k] += r->value(r->file.steps[k], "sum_y", n);
    }
    return std::optional<std::array<double, 4>>(end);
  };
  struct Case {
    double scale;
    int32_t form;
  };
  for (const Case& k : {Case{1e-5, 0}, Case{1e-5, 1}, Case{1e-5, 2}, Case{1e3, 0}, Case{1e3, 1}, Case{1e3, 2}}) {
    SCOPED_TRACE(testing::Message() << "scale " << k.scale << ", form " << k.form);
    CSlab own;
    own.form = k.form;
    const std::optional<std::array<double, 4>> reference = endForces(own);
    ASSERT_TRUE(reference);
    CSlab scaled = own;
    scaled.scale = k.scale;
    const std::optional<std::array<double, 4>> forces = endForces(scaled);
    ASSERT_TRUE(forces);
    for (std::size_t step = 0; step < 4; ++step) {
      EXPECT_TRUE(close((*forces)[step] / (k.scale * k.scale), (*reference)[step], 1e-6))
          << "step " << step << ": " << (*forces)[step] / (k.scale * k.scale) << " against " << (*reference)[step];
    }
  }
}

// The closed slab against its linear responses without contact: the drive alone (the force K on
// the driven end, the tip corner's approach d to the lower arm) and a unit pair of forces that
// push the corner up and the lower arm down at the corner's contact point, the driven end held
// (the end force r, the opening f). The corner's two nodes carry the penalty 1e5 over their share
// 2 x 0.1 x 0.2 / 4 of the slot's face, kA = 1000, so the contact force is F = kA (-0.2 - d) /
// (1 + kA f) and the end force K + r F. The contact point is where the corner has moved along the
// lower arm: its sideways motion under the drive and under F, from the same linear runs (first
// with the point under the corner, then where it moved). Each form of the contact gives that end
// force within 0.2 % (0.08 % off; 1.3 % with the point left under the corner).
// The closed slab of lower arm `lowerArm` by the hand calculation above: the end force K of the
// open slab at the full drive, the end force of the closed slab, and the contact point's distance
// `slide` short of the lower arm's node under the tip corner.
struct LinearResponses {
  double open = NAN, end = NAN, slide = NAN;
};
LinearResponses endForceOfLinearResponses(double lowerArm) {
  const auto mean = [](const Results& r, const std::vector<int32_t>& nodes, const char* name) {
    double s = 0.0;
    for (const int32_t n : nodes) s += r.last(name, n);
    return s / static_cast<double>(nodes.size());
  };
  const auto sum = [](const Results& r, const std::vector<int32_t>& nodes, const char* name) {
    double s = 0.0;
    for (const int32_t n : nodes) s += r.last(name, n);
    return s;
  };
  const double kA = 1e5 * 2.0 * 0.1 * 0.2 / 4.0;
  CSlab drive;
  drive.form = -1;
  drive.lowerArm = lowerArm;
  TempDir d1;
  const std::optional<Results> r1 = run(d1, drive.job(), "4");
  if (!r1) return {};
  const double K = sum(*r1, drive.driven, "sum_y");
  // The tip's approach to the lower arm at the point `slide` short of its node under the tip.
  const auto approach = [&](const Results& r, const CSlab& c, double slide) {
    const double w = slide / 0.1;
    return mean(r, c.tip, "dispy") - ((1.0 - w) * mean(r, c.under, "dispy") + w * mean(r, c.beside, "dispy"));
  };
  double slide = 0.0, F = 0.0, end = 0.0;
  for (int32_t round = 0; round < 2; ++round) {
    CSlab pair;
    pair.form = -1;
    pair.drive = 0.0;
    pair.push = 1.0;
    pair.slide = slide;
    pair.lowerArm = lowerArm;
    TempDir d2;
    const std::optional<Results> r2 = run(d2, pair.job(), "4");
    if (!r2) return {};
    const double d = approach(*r1, drive, slide), f = approach(*r2, pair, slide);
    F = kA * (-0.2 - d) / (1.0 + kA * f);
    end = K + sum(*r2, pair.driven, "sum_y") * F;
    slide = -(mean(*r1, drive.tip, "dispx") + F * mean(*r2, pair.tip, "dispx"));
  }
  return {K, end, slide};
}

TEST(ContactSelf, ClosedSlabCarriesTheForceOfItsLinearResponsesAndPenalty) {
  const auto sum = [](const Results& r, const std::vector<int32_t>& nodes, const char* name) {
    double s = 0.0;
    for (const int32_t n : nodes) s += r.last(name, n);
    return s;
  };
  const auto [open, end, slide] = endForceOfLinearResponses(2.2);
  EXPECT_GT(slide, 0.0);
  EXPECT_LT(slide, 0.01);
  for (const int32_t form : {0, 1, 2}) {
    SCOPED_TRACE("form " + std::to_string(form));
    CSlab c;
    c.form = form;
    TempDir dir;
    const std::optional<Results> r = run(dir, c.job(), "4");
    ASSERT_TRUE(r);
    EXPECT_TRUE(close(sum(*r, c.driven, "sum_y"), end, 0.002));
  }
}

// Arms of equal length, as two sets: the upper arm's tip corner lands on the lower arm's outer tip
// edge (its nodes are the corners of the lower slot face's last cell) and keeps that face. Every
// step converges without a cut-back, and the end force of each is within 1 % of the hand
// calculation above on the same slab: a quarter of the open slab's force per step before the arms
// touch, the closed slab's force of its linear responses and penalty in the last. The tip corner's
// contact_status is 0 (free) while the slot is open and 2 (in contact, no friction) once closed.
// Its last step starts over once, where nodes held closed pull at an iterate in equilibrium: the
// log names that change before the iterate's line.
TEST(ContactSelf, EqualArmsClosedAsTwoSetsCarryTheForceOfTheirLinearResponses) {
  const LinearResponses hand = endForceOfLinearResponses(2.0);
  ASSERT_FALSE(std::isnan(hand.end));
  EXPECT_GE(hand.slide, 0.0);
  CSlab c;
  c.lowerArm = 2.0;
  TempDir dir;
  const std::optional<Results> r = run(dir, c.job());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->file.steps.size(), 4u);
  EXPECT_EQ(r->log.find("Automatic step size reduction"), std::string::npos) << r->log;
  EXPECT_EQ(contactRestarts(r->log, c.job().tolerance), (std::vector<int32_t>{0, 0, 0, 1})) << r->log;
  const std::array<double, 4> end = endForcesBalancedByTheBase(c, *r);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_TRUE(close(end[k], hand.open * (k + 1) / 4.0, 0.01)) << "step " << k;
    // The tip corner is a contact node without a partner while the slot is open: free, 0.
    for (const int32_t n : c.tip) EXPECT_EQ(r->value(r->file.steps[k], "contact_status", n), 0.0) << "step " << k;
  }
  EXPECT_TRUE(close(end[3], hand.end, 0.01));
  for (const int32_t n : c.tip) EXPECT_EQ(r->last("contact_status", n), 2.0);
}

// The slab closing on itself as one contact set, as the slot's face group and as the body, with
// the lower arm reaching a cell beyond the upper arm's end and ending flush with it: the end force
// of every step is within 1 % of the hand calculation above (a quarter of the open slab's force
// per step before the arms touch, the closed slab's force of its linear responses and penalty in
// the last), and no free value of any node, contact nodes included, is out of balance by more
// than 1e-5 of the step's end force (the results' sums at a free value are its residual). No
// pair of nodes across the slot is held closed by forces that balance only each other.
TEST(ContactSelf, SlabClosedAsOneSetBalancesEveryNodeAndFollowsItsLinearResponses) {
  for (const double lowerArm : {2.2, 2.0}) {
    const LinearResponses hand = endForceOfLinearResponses(lowerArm);
    ASSERT_FALSE(std::isnan(hand.end));
    for (const int32_t form : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "lower arm " << lowerArm << ", form " << form);
      CSlab c;
      c.form = form;
      c.lowerArm = lowerArm;
      const ContactJob j = c.job();
      TempDir dir;
      const std::optional<Results> r = run(dir, j, "4");
      ASSERT_TRUE(r);
      ASSERT_EQ(r->file.steps.size(), 4u);
      EXPECT_EQ(r->log.find("Automatic step size reduction"), std::string::npos) << r->log;
      const std::array<double, 4> end = endForcesBalancedByTheBase(c, *r);
      for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(testing::Message() << "step " << k + 1);
        EXPECT_TRUE(close(end[k], k < 3 ? hand.open * static_cast<double>(k + 1) / 4.0 : hand.end, 0.01));
        const oub::Step& step = r->file.steps[k];
        const double balanced = 1e-5 * std::abs(end[k]);
        for (std::size_t i = 0; i < j.mesh.nodes.size(); ++i) {
          const Point& x = j.mesh.nodes[i];
          const int32_t n = static_cast<int32_t>(i) + 1;
          if (x[1] == 0.0) continue;  // the lower base, held
          EXPECT_LE(std::abs(r->value(step, "sum_x", n)), balanced) << "node " << n;
          const bool driven = std::find(c.driven.begin(), c.driven.end(), n) != c.driven.end();
          if (!driven) {
            EXPECT_LE(std::abs(r->value(step, "sum_y", n)), balanced) << "node " << n;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vorbix::test
