// Only accepted states reach the results file, each under its own time, and a step is accepted only
// when every node is in balance against the step's own forces, nodes in contact included.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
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

// ---- A quarter ring squeezed by a stiff plate ----------------------------------------------------

// A quarter of a ring (mean radius 10, wall 1: inner 9.5, outer 10.5; 2 x 24 hexa8 through its
// wall and around it; a slab one cell (1) deep, every node held in z; E 1000, nu 0.3, plain
// Gauss points, total Lagrangian) in the x-y plane over x >= 0, y >= 0. Its end on y = 0 stands on
// its support (held in y), its end on x = 0 is held in x. A stiff plate 6 wide and 0.5 thick
// (12 x 1 hexa8, one layer, plain Gauss points; E 1e7, nu 0.3) lies on its top (y = 10.5), its
// nodes on x = 0 held in x, its top held in x and driven down by 3 in ten steps. The ring's outer
// faces are the contact nodes, the plate's bottom the faces they meet (penalty 1e4 per unit area).
struct QuarterRing {
  double ri = 9.5, ro = 10.5, depth = 1.0;
  double width = 6.0, thickness = 0.5, squeeze = 3.0, plateYoung = 1e7, penalty = 1e4;
  int32_t nr = 2, nt = 24, plateCells = 12, steps = 10;
  std::vector<int32_t> plateTop, support, xZero;
  std::vector<int32_t> outerFaces, plateBottomFaces;  // (element, side) pairs

  ContactJob job() {
    ContactJob j;
    j.material = ringMaterial();
    j.formulation = 1;
    j.finish = 1.0;
    j.increment = 1.0 / steps;
    // Every step takes at most 10 iterations (see QuarterRingSqueezedByAPlateConvergesInEveryStep);
    // the room beyond shows a step that creeps in the log instead of failing the run.
    j.iterations = 60;
    // The ring: node (i radial, k around from y = 0, l deep); elements in tensor order (radial,
    // around, deep).
    const int32_t first = static_cast<int32_t>(j.mesh.nodes.size()) + 1;
    for (int32_t l = 0; l <= 1; ++l) {
      for (int32_t k = 0; k <= nt; ++k) {
        for (int32_t i = 0; i <= nr; ++i) {
          const double r = ri + (ro - ri) * i / nr, a = 0.5 * std::numbers::pi * k / nt;
          // The ends exactly on y = 0 and x = 0.
          j.mesh.nodes.push_back({k == nt ? 0.0 : r * std::cos(a), k == 0 ? 0.0 : r * std::sin(a), depth * l});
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
    const int32_t plate = j.mesh.box({0, ro, 0}, {width, ro + thickness, depth}, {plateCells, 1, 1});
    std::vector<int32_t> plateBottom;
    for (const int32_t e : j.mesh.bodies[static_cast<std::size_t>(plate - 1)]) plateBottom.insert(plateBottom.end(), {e, 2});
    j.fix(j.nodeGroup("All", j.mesh.nodesWhere([](const Point&) { return true; })), "dispz");
    xZero = j.mesh.nodesWhere([](const Point& x) { return x[0] == 0.0; });
    j.fix(j.nodeGroup("x = 0", xZero), "dispx");
    support = j.mesh.nodesWhere([](const Point& x) { return x[1] == 0.0; });
    j.fix(j.nodeGroup("Support", support), "dispy");
    const double top = ro + thickness;
    plateTop = j.mesh.nodesWhere([top](const Point& x) { return x[1] == top; });
    const int32_t driven = j.nodeGroup("Plate top", plateTop);
    j.fix(driven, "dispx");
    j.fix(driven, "dispy", -squeeze, kRamp);
    outerFaces = outer;
    plateBottomFaces = plateBottom;
    j.contact({7, j.faceGroup("Ring", outer)}, {7, -penalty});
    j.contact({7, j.faceGroup("Plate bottom", plateBottom)}, {6, -penalty});
    return j;
  }

  // The same model for the peer solver (CalculiX): C3D8, NLGEOM, the ring's outer faces the slave
  // surface of a node-to-surface pair with the plate's bottom, linear pressure-overclosure of the
  // same slope per area, the plate's top driven down in the same fixed increments; the totals of
  // the reactions of the plate's top and of the support.
  std::string peerDeck(const ContactJob& j) const {
    std::ostringstream x;
    x.precision(12);
    x << peerMesh(j.mesh, {"RING", "PLATE"}) << peerNodeSet("XZERO", xZero) << peerNodeSet("SUPPORT", support)
      << peerNodeSet("TOP", plateTop) << peerSurface("RINGOUTER", outerFaces)
      << peerSurface("PLATEBOTTOM", plateBottomFaces) << "*MATERIAL, NAME=R\n*ELASTIC\n1000, 0.3\n"
      << "*MATERIAL, NAME=P\n*ELASTIC\n" << plateYoung << ", 0.3\n*SOLID SECTION, ELSET=RING, MATERIAL=R\n"
      << "*SOLID SECTION, ELSET=PLATE, MATERIAL=P\n*SURFACE INTERACTION, NAME=SI\n"
      << "*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=LINEAR\n" << penalty << "\n"
      << "*CONTACT PAIR, INTERACTION=SI, TYPE=NODE TO SURFACE\nRINGOUTER, PLATEBOTTOM\n"
      << "*BOUNDARY\nNALL, 3, 3\nXZERO, 1, 1\nSUPPORT, 2, 2\nTOP, 1, 1\n*STEP, NLGEOM, INC=1000\n"
      << "*STATIC, DIRECT\n" << 1.0 / steps << ", 1.0\n*BOUNDARY\nTOP, 2, 2, " << -squeeze << "\n"
      << "*NODE PRINT, NSET=TOP, TOTALS=ONLY\nRF\n*NODE PRINT, NSET=SUPPORT, TOTALS=ONLY\nRF\n*END STEP\n";
    return x.str();
  }

  std::string ringMaterial() const { return elastic(1000.0, 0.3) + "<integration_type>intgauss</integration_type>"; }
  // The model file: the ring's material on its body (group 2), the plate's on the plate (group 3).
  std::string xmd(const ContactJob& j) const {
    std::string x = j.xmd();
    const std::string one = "<geometry i=\"0\">4</geometry><geometry i=\"1\">1</geometry>" + ringMaterial() + "</material>";
    const std::size_t at = x.find(one);
    if (at == std::string::npos) return x;
    x.replace(at, one.size(),
              "<geometry i=\"0\">4</geometry><geometry i=\"1\">2</geometry>" + ringMaterial() +
                  "</material>\n<material><name>plate</name><material_type i=\"0\">continuum_field</material_type>"
                  "<geometry i=\"0\">4</geometry><geometry i=\"1\">3</geometry>" +
                  elastic(plateYoung, 0.3) + "<integration_type>intgauss</integration_type></material>");
    return x;
  }
};

// The ring's run in the folder, and its checks at every step against the peer's plate forces:
// each step at its own time, at most 10 iterations, the plate's force within 1 % of the peer's and
// the support balancing it to 1e-5.
std::optional<Results> runRing(const QuarterRing& ring, const ContactJob& j, const TempDir& dir) {
  writeFile(dir.file("contact.xmd"), ring.xmd(j));
  writeFile(dir.file("contact.fe"), j.fe());
  writeFile(dir.file("contact.geo"), j.geo());
  return runModel(dir, dir.file("contact.xmd"));
}

void expectRingStepsFollowThePeer(const Results& r, const QuarterRing& ring, const std::vector<double>& peer) {
  EXPECT_LE(mostIterations(r.log), 10) << r.log;
  ASSERT_EQ(r.file.steps.size(), peer.size());
  for (std::size_t k = 0; k < peer.size(); ++k) {
    const oub::Step& step = r.file.steps[k];
    SCOPED_TRACE("time " + std::to_string(step.time));
    EXPECT_NEAR(step.time, static_cast<double>(k + 1) / ring.steps, 1e-9);
    const double plate = sumOver(r, step, "sum_y", ring.plateTop);
    EXPECT_TRUE(close(plate, peer[k], 0.01));
    EXPECT_TRUE(close(-sumOver(r, step, "sum_y", ring.support), plate, 1e-5));
  }
}

// The plate 1e4 times stiffer than the ring: its first iterate of the first step, which
// compresses the plate alone by 60 % before any contact carries, holds forces some 1e8 times those
// the step ends with. Measured against them the step was taken with the plate's free bottom nodes
// out of balance. Every step must balance its plate and its support to 1e-5, and follow the peer
// solver within 1 %: CalculiX 2.20 on the same mesh, C3D8 (full integration), NLGEOM, the same
// two materials; *SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=LINEAR 1e4; *CONTACT PAIR, TYPE=NODE TO
// SURFACE with the ring's outer faces as slave and the plate's bottom as master; *STATIC, DIRECT
// in the same ten steps; *NODE PRINT, TOTALS=ONLY RF on the plate's top.
TEST(AcceptedSteps, QuarterRingUnderAStiffPlateIsInBalanceAtEveryStep) {
  const std::vector<double> peer = {0.2104164, 0.4041567, 0.5839379, 0.7519583, 0.9100199,
                                    1.059616,  1.201996,  1.338903,  1.473737,  1.603723};
  QuarterRing ring;
  const ContactJob j = ring.job();
  TempDir dir;
  const std::optional<Results> r = runRing(ring, j, dir);
  ASSERT_TRUE(r);
  expectRingStepsFollowThePeer(*r, ring, peer);
}

// The ring under a plate of E 1e6 with the penalty 1e5 per unit area, squeezed in 10 and in 20
// steps. A node of the ring beside the contact patch took the plate's face at a gap within the
// gap at which an open node meets a face (ten gap tolerances), and kept the normal spring of a
// node closing on it while it drew away with no force: the matrix held it back by a share of the
// way in every iteration, and the last of the ten steps crept 29 iterations at a contact norm of 0
// (the error norm falling by 0.3 % an iteration) until the node's gap passed that tolerance. A
// node that closed in the step and opened again likewise kept the spring while its gap stayed
// within its own gap tolerance, and the eighth step ran out of 60 iterations. Now every step takes
// at most 10 iterations (5, then 4 or 3), and the plate's reaction follows the peer solver's
// within 1 %: CalculiX 2.20 on the same mesh as above, *SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=
// LINEAR 1e5, node to surface, in 3, 2, 2, 2, 2, 2, 2, 3, 2 and 3 iterations (ten steps; 2 or 3
// in twenty); surface to surface it gives the same reactions within 0.1 %.
TEST(AcceptedSteps, QuarterRingSqueezedByAPlateConvergesInEveryStep) {
  const std::vector<double> peer10 = {0.2104534, 0.4042228, 0.5840272, 0.7520668, 0.9101445,
                                      1.059754,  1.202147,  1.338457,  1.473558,  1.603610};
  const std::vector<double> peer20 = {0.1075063, 0.2104534, 0.3092402, 0.4042234, 0.4957231, 0.5840277, 0.6693972,
                                      0.7520671, 0.8322514, 0.9101447, 0.9859249, 1.059754,  1.131783,  1.202147,
                                      1.270974,  1.338457,  1.406668,  1.473558,  1.539232,  1.603610};
  for (const std::vector<double>* peer : {&peer10, &peer20}) {
    QuarterRing ring;
    ring.plateYoung = 1e6;
    ring.penalty = 1e5;
    ring.steps = static_cast<int32_t>(peer->size());
    SCOPED_TRACE(std::to_string(ring.steps) + " steps");
    const ContactJob j = ring.job();
    TempDir dir;
    const std::optional<Results> r = runRing(ring, j, dir);
    ASSERT_TRUE(r);
    expectRingStepsFollowThePeer(*r, ring, *peer);
    if (HasFatalFailure()) return;
    // The peer itself where it is installed.
    const PeerRun theirs = runPeer(dir, ring.peerDeck(j));
    if (theirs.totals.empty()) continue;
    ASSERT_EQ(theirs.totals.size(), peer->size());
    for (std::size_t k = 0; k < peer->size(); ++k) {
      SCOPED_TRACE("the peer at time " + std::to_string(r->file.steps[k].time));
      ASSERT_EQ(theirs.totals[k].size(), 2u);
      EXPECT_TRUE(close(sumOver(*r, r->file.steps[k], "sum_y", ring.plateTop), -theirs.totals[k][0][1], 0.01));
    }
  }
}

// ---- A block pushed past the friction limit ----------------------------------------------------

// The block over a base of blockPushedOverABase (mu 0.3, the pressure 10 on its top from the
// start: N = 10 x 0.8 x 0.8 = 6.4), its top nodes pushed along x by forces that sum to 1.2 mu N,
// ramped over the unit of time in steps of 0.1: in equilibrium up to t = 1 / 1.2, beyond it the
// block slides off and no attempt converges. The run stops, with automatic stepping after its
// attempts were cut to the smallest step, without it at the first attempt that fails. Every
// record of the results is an accepted state at its own time: the times increase, and the base's
// x reactions carry the push at the record's time. (A failed attempt was written under the last
// accepted time, the base holding the failed attempt's larger push.)
TEST(AcceptedSteps, RunThatStopsAfterFailedAttemptsKeepsOnlyAcceptedStates) {
  const double mu = 0.3, p = 10.0;
  const double limit = mu * p * 0.8 * 0.8, push = 1.2 * limit;
  for (const bool automatic : {true, false}) {
    SCOPED_TRACE(automatic ? "automatic stepping" : "fixed steps");
    BlockOverABase b = blockPushedOverABase(0.0, 0.8, p, mu, 0.1);
    ContactJob& j = b.job;
    j.finish = 1.0;
    j.iterations = 20;
    j.conditions.clear();
    holdSlabOnItsBottom(j, b.bottom);
    const int32_t block = 2;
    j.pressure(j.faceGroup("Top", facesOf(j.mesh, block, kTopSide, [](const Point& x) { return x[2] == 0.9; })), p,
               kAlways);
    const std::vector<int32_t> top = j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.9; });
    j.force(j.nodeGroup("Top", top), "dispx", push / static_cast<double>(top.size()), kRamp);
    const int32_t under =
        j.faceGroup("Block base", facesOf(j.mesh, block, kBottomSide, [](const Point& x) { return x[2] == 0.4; }));
    const int32_t over = j.faceGroup("Base top", facesOf(j.mesh, 1, kTopSide, [](const Point& x) { return x[2] == 0.4; }));
    j.contact({7, under}, {7, -1e5, mu});
    j.contact({7, over}, {6, -1e5, mu});
    std::string xmd = j.xmd();
    if (automatic) {
      const std::string fixed = "<bool_automaticstep>0</bool_automaticstep>";
      xmd.replace(xmd.find(fixed), fixed.size(), "<bool_automaticstep>1</bool_automaticstep>");
    }
    TempDir dir;
    writeFile(dir.file("contact.xmd"), xmd);
    writeFile(dir.file("contact.fe"), j.fe());
    writeFile(dir.file("contact.geo"), j.geo());
    const ProgramOutcome outcome =
        runToEnd(dir, {{dir.file("contact.xmd"), "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}, {"NUMBER_OF_PROCESSORS", "1"}}});
    const std::string log = readFile(dir.file("contact.log"));
    ASSERT_TRUE(outcome.status.has_value()) << log;
    EXPECT_NE(*outcome.status, 0) << log;
    const oub::File file = oub::readOubFile(dir.file("contact.oub"));
    EXPECT_TRUE(file.sound()) << file.report();
    Results r;
    r.file = file;
    for (std::size_t c = 0; c < file.nodeNames.size(); ++c) r.column.emplace(file.nodeNames[c], c + 1);
    // The steps up to the limit are accepted, none beyond it.
    ASSERT_GE(file.steps.size(), 8u) << log;
    EXPECT_LE(file.steps.back().time, 1.0 / 1.2 + 1e-9) << log;
    double last = -1.0;
    for (const oub::Step& step : file.steps) {
      SCOPED_TRACE(testing::Message() << "t = " << step.time);
      EXPECT_GT(step.time, last);
      last = step.time;
      EXPECT_TRUE(close(sumOver(r, step, "sum_x", b.bottom), push * step.time, 1e-5, 1e-7));
    }
  }
}

}  // namespace
}  // namespace vorbix::test
