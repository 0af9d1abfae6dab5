// A block across the seam of two bases: two master surfaces that butt, a contact node of the
// block right on the seam, against the peer solver on the same mesh.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "contact_models.h"
#include "contact_peer.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

using namespace contact;

// Two bases 2 x 0.5 side by side, x -2 to 0 (6 x 2 cells) and 0 to 2 (9 x 2), a slab 0.25 deep
// (one cell, every node held in y: plane strain), their bottoms held in x and z and the faces
// that butt at x = 0 held in x; their tops are two contact sets of faces. A block 2.5 x 0.5
// (10 x 2 cells) lies flush on them from x -1.25 to 1.25, so that its bottom's node columns fall
// at every 0.25 and one of them right on the seam; its bottom is the contact nodes. E 1000,
// nu 0.3, plain Gauss points; penalty 1e5 per unit area on every set, mu 0.25. The pressure 5 on
// the block's top ramps over [0, 1] (N = 5 x 2.5 x 0.25 = 3.125), then a force along x spread
// equally over the top's 22 nodes ramps over [1, 2] to 0.7 mu N = 0.546875; fixed steps of 0.2.
struct SeamBlock {
  ContactJob job;
  std::vector<int32_t> left, right;  // the supports of each base (bottom and seam face)
  std::vector<int32_t> top;
  double mu = 0.25, p = 5.0, penalty = 1e5;
  double push = 0.0;
  std::vector<std::array<int32_t, 2>> blockTop, blockBottom, leftTop, rightTop;  // (element, side)
};

SeamBlock seamBlock() {
  SeamBlock m;
  ContactJob& j = m.job;
  j.material = elastic(1000.0, 0.3) + "<integration_type>intgauss</integration_type>";
  j.finish = 2.0;
  j.increment = 0.2;
  const double depth = 0.25;
  const int32_t leftBase = j.mesh.box({-2.0, 0, 0}, {0.0, depth, 0.5}, {6, 1, 2});
  const int32_t leftNodes = static_cast<int32_t>(j.mesh.nodes.size());
  const int32_t rightBase = j.mesh.box({0.0, 0, 0}, {2.0, depth, 0.5}, {9, 1, 2});
  const int32_t baseNodes = static_cast<int32_t>(j.mesh.nodes.size());
  const int32_t block = j.mesh.box({-1.25, 0, 0.5}, {1.25, depth, 1.0}, {10, 1, 2});
  for (int32_t n = 1; n <= baseNodes; ++n) {
    const Point& x = j.mesh.nodes[static_cast<std::size_t>(n - 1)];
    if (x[2] == 0.0 || x[0] == 0.0) (n <= leftNodes ? m.left : m.right).push_back(n);
  }
  m.top = j.mesh.nodesWhere([](const Point& x) { return x[2] == 1.0; });
  m.push = 0.7 * m.mu * m.p * 2.5 * depth;
  const auto pairs = [&](int32_t body, int32_t side, double z, std::vector<std::array<int32_t, 2>>& out) {
    const std::vector<int32_t> flat = facesOf(j.mesh, body, side, [z](const Point& x) { return x[2] == z; });
    for (std::size_t k = 0; k + 1 < flat.size(); k += 2) out.push_back({flat[k], flat[k + 1]});
    return flat;
  };
  const std::vector<int32_t> topFaces = pairs(block, kTopSide, 1.0, m.blockTop);
  const std::vector<int32_t> under = pairs(block, kBottomSide, 0.5, m.blockBottom);
  const std::vector<int32_t> leftTop = pairs(leftBase, kTopSide, 0.5, m.leftTop);
  const std::vector<int32_t> rightTop = pairs(rightBase, kTopSide, 0.5, m.rightTop);

  j.fix(j.nodeGroup("All", j.mesh.nodesWhere([](const Point&) { return true; })), "dispy");
  const int32_t bottom = j.nodeGroup("Bottoms", j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; }));
  j.fix(bottom, "dispx");
  j.fix(bottom, "dispz");
  std::vector<int32_t> seam;
  for (int32_t n = 1; n <= baseNodes; ++n) {
    if (j.mesh.nodes[static_cast<std::size_t>(n - 1)][0] == 0.0) seam.push_back(n);
  }
  j.fix(j.nodeGroup("Seam faces", seam), "dispx");
  j.pressure(j.faceGroup("Block top", topFaces), m.p, {0.0, 0.0, 1.0, 1.0, 2.0, 1.0});
  j.force(j.nodeGroup("Block top", m.top), "dispx", m.push / static_cast<double>(m.top.size()),
          {0.0, 0.0, 1.0, 0.0, 2.0, 1.0});
  j.contact({7, j.faceGroup("Block bottom", under)}, {7, -m.penalty, m.mu});
  j.contact({7, j.faceGroup("Left base top", leftTop)}, {6, -m.penalty, m.mu});
  j.contact({7, j.faceGroup("Right base top", rightTop)}, {6, -m.penalty, m.mu});
  return m;
}

// The same model for the peer solver (CalculiX): C3D8, the block's bottom the slave surface of two
// surface-to-surface pairs, one on each base's top; linear pressure-overclosure of the same slope
// per area, friction mu with a stick slope of 0.02 of it; one static step of fixed increments 0.2
// with the pressure and the push on amplitudes; the totals of the reactions of each base.
std::string peerDeck(const SeamBlock& m) {
  const Mesh& mesh = m.job.mesh;
  std::vector<int32_t> bottom, seam;
  for (const std::vector<int32_t>* base : {&m.left, &m.right}) {
    for (const int32_t n : *base) {
      const Point& p = mesh.nodes[static_cast<std::size_t>(n - 1)];
      if (p[2] == 0.0) bottom.push_back(n);
      if (p[0] == 0.0) seam.push_back(n);
    }
  }
  const auto flat = [](const std::vector<std::array<int32_t, 2>>& faces) {
    std::vector<int32_t> pairs;
    for (const auto& f : faces) pairs.insert(pairs.end(), {f[0], f[1]});
    return pairs;
  };
  std::ostringstream x;
  x.precision(12);
  x << peerMesh(mesh, {"LEFTBASE", "RIGHTBASE", "BLOCK"}) << "*ELSET, ELSET=EALL\nLEFTBASE, RIGHTBASE, BLOCK\n"
    << peerNodeSet("BOTTOM", bottom) << peerNodeSet("SEAM", seam) << peerNodeSet("LEFT", m.left)
    << peerNodeSet("RIGHT", m.right) << peerSurface("BLOCKBOTTOM", flat(m.blockBottom))
    << peerSurface("LEFTTOP", flat(m.leftTop)) << peerSurface("RIGHTTOP", flat(m.rightTop))
    << peerSurface("BLOCKTOP", flat(m.blockTop))
    << "*MATERIAL, NAME=M\n*ELASTIC\n1000, 0.3\n*SOLID SECTION, ELSET=EALL, MATERIAL=M\n"
    << "*SURFACE INTERACTION, NAME=SI\n*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=LINEAR\n" << m.penalty << "\n"
    << "*FRICTION\n" << m.mu << ", " << 0.02 * m.penalty << "\n"
    << "*CONTACT PAIR, INTERACTION=SI, TYPE=SURFACE TO SURFACE\nBLOCKBOTTOM, LEFTTOP\n"
    << "*CONTACT PAIR, INTERACTION=SI, TYPE=SURFACE TO SURFACE\nBLOCKBOTTOM, RIGHTTOP\n"
    << "*AMPLITUDE, NAME=PRESS\n0, 0, 1, 1, 2, 1\n*AMPLITUDE, NAME=PUSH\n0, 0, 1, 0, 2, 1\n"
    << "*BOUNDARY\nNALL, 2, 2\nBOTTOM, 1, 1\nBOTTOM, 3, 3\nSEAM, 1, 1\n"
    << "*STEP, INC=1000\n*STATIC, DIRECT\n0.2, 2.0\n*DLOAD, AMPLITUDE=PRESS\nBLOCKTOP, P, " << m.p << "\n"
    << "*CLOAD, AMPLITUDE=PUSH\n";
  for (const int32_t n : m.top) x << n << ", 1, " << m.push / static_cast<double>(m.top.size()) << "\n";
  x << "*NODE PRINT, NSET=LEFT, TOTALS=ONLY\nRF\n*NODE PRINT, NSET=RIGHT, TOTALS=ONLY\nRF\n*END STEP\n";
  return x.str();
}

// The peer (CalculiX 2.20, the deck above) reaches t 2 in ten increments without a cut-back, in
// 4, 3, 3, 2, 2, 2, 3, 3, 3 and 4 iterations; the bases' z reactions (left, right):
//   t 1.0   1.561194  1.563806
//   t 1.4   1.512507  1.612493
//   t 2.0   1.439192  1.685808
// Ours reaches t 2 without a failed attempt, every increment within 15 iterations (the peer's
// worst twice over is 8), the two bases carrying the pressure and the push between them to 1e-6 at
// every record. The block's nodes on the seam (its front and back) stand on the corner of one base
// or the other, never on both and never on neither: where they were handed over from one face to
// the other as they crossed the seam, the corner they left rose and the one they met sank, the
// nodes crossed back, and the first increment of the push failed after 40 iterations at an error
// norm of 1.39. Each base's share follows the peer's to within half the load of the block's node
// column on the seam (N / 20): the peer's surface-to-surface pairs share the block's bottom at the
// seam between the bases, ours give each node to one face (the peer's node-to-surface pairs, on
// the same deck, give the seam's nodes to both bases while they lie on it, to the right one alone
// from t 1.4: 1.4268 and 1.6982 there, 1.3577 and 1.7673 at t 2).
TEST(SeamContact, BlockAcrossTheSeamOfTwoBasesCarriesItsPushWithoutACutBack) {
  const std::array<std::array<double, 3>, 3> peer = {{{1.0, 1.561194, 1.563806},
                                                      {1.4, 1.512507, 1.612493},
                                                      {2.0, 1.439192, 1.685808}}};
  const SeamBlock m = seamBlock();
  TempDir dir;
  const std::optional<Results> r = run(dir, m.job);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->log.find("Error!"), std::string::npos) << r->log;
  EXPECT_LE(mostIterations(r->log), 15) << r->log;
  const std::vector<oub::Step>& steps = r->file.steps;
  ASSERT_EQ(steps.size(), 10u) << r->log;
  const double N = m.p * 2.5 * 0.25;
  const double seamColumn = 0.5 * N / 10.0;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const double t = 0.2 * static_cast<double>(k + 1);
    SCOPED_TRACE("t = " + std::to_string(t));
    EXPECT_NEAR(steps[k].time, t, 1e-9);
    const double x = sumOver(*r, steps[k], "sum_x", m.left) + sumOver(*r, steps[k], "sum_x", m.right);
    const double z = sumOver(*r, steps[k], "sum_z", m.left) + sumOver(*r, steps[k], "sum_z", m.right);
    EXPECT_TRUE(close(x, m.push * std::max(t - 1.0, 0.0), 0.0, 1e-6));
    EXPECT_TRUE(close(z, -N * std::min(t, 1.0), 0.0, 1e-6));
    for (const auto& [time, left, right] : peer) {
      if (std::abs(time - t) > 1e-9) continue;
      EXPECT_TRUE(close(-sumOver(*r, steps[k], "sum_z", m.left), left, 0.01, seamColumn));
      EXPECT_TRUE(close(-sumOver(*r, steps[k], "sum_z", m.right), right, 0.01, seamColumn));
    }
  }
  // The peer itself where it is installed: the same totals and shares at every increment.
  const PeerRun theirs = runPeer(dir, peerDeck(m));
  if (theirs.totals.empty()) return;
  ASSERT_EQ(theirs.totals.size(), steps.size());
  int32_t worst = 0;
  for (const int32_t n : theirs.iterations) worst = std::max(worst, n);
  EXPECT_LE(mostIterations(r->log), std::max(15, 2 * worst)) << r->log;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    SCOPED_TRACE("the peer at t = " + std::to_string(steps[k].time));
    const std::vector<std::array<double, 3>>& f = theirs.totals[k];
    ASSERT_EQ(f.size(), 2u);
    const double left = -sumOver(*r, steps[k], "sum_z", m.left), right = -sumOver(*r, steps[k], "sum_z", m.right);
    EXPECT_TRUE(close(left + right, f[0][2] + f[1][2], 1e-5));
    EXPECT_TRUE(close(left, f[0][2], 0.01, seamColumn));
    EXPECT_TRUE(close(right, f[1][2], 0.01, seamColumn));
    const double x = sumOver(*r, steps[k], "sum_x", m.left) + sumOver(*r, steps[k], "sum_x", m.right);
    EXPECT_TRUE(close(-x, f[0][0] + f[1][0], 1e-5, 1e-6));
  }
}

}  // namespace
}  // namespace vorbix::test
