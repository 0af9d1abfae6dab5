// Contact where faces end, in the shape a user draws: a C-shaped slab whose equal arms close on
// each other under a pressure, the upper arm's tip on the lower arm's outer edge, and blocks
// stacked flush on a base pushed sideways. Automatic stepping is on in every run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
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

std::string automatic(const ContactJob& j) {
  return replaced(j.xmd(), "<bool_automaticstep>0</bool_automaticstep><minstepsize>0.01</minstepsize>",
                  "<bool_automaticstep>1</bool_automaticstep><minstepsize>0.001</minstepsize>");
}

struct AutoRun {
  int status = -1;
  std::string log;
  std::string err;  // standard error
  std::optional<Results> results;
};

// The job with automatic stepping, run to its end; the results of a clean run, and of one that
// stopped after accepting steps when `stopped` is set.
AutoRun runAutomatic(const ContactJob& j, const std::string& threads = "1", bool stopped = false) {
  TempDir dir;
  writeFile(dir.file("contact.xmd"), automatic(j));
  writeFile(dir.file("contact.fe"), j.fe());
  writeFile(dir.file("contact.geo"), j.geo());
  AutoRun r;
  const ProgramOutcome outcome =
      runToEnd(dir, {.arguments = {dir.file("contact.xmd"), "-o", "autoexit"},
                     .changes = {{"KIVO_PROCESSEXIT", ""}, {"NUMBER_OF_PROCESSORS", threads}},
                     .keepOutput = true});
  r.log = readFile(dir.file("contact.log"));
  r.err = outcome.err;
  r.status = outcome.status.value_or(-1);
  if (r.status != 0 && (!stopped || !std::filesystem::exists(dir.file("contact.oub")))) return r;
  Results results;
  results.log = r.log;
  results.file = oub::readOubFile(dir.file("contact.oub"));
  EXPECT_TRUE(results.file.sound()) << results.file.report();
  for (std::size_t c = 0; c < results.file.nodeNames.size(); ++c) results.column.emplace(results.file.nodeNames[c], c + 1);
  r.results = std::move(results);
  return r;
}

// ---- A C-shaped slab closing on itself under a pressure ---------------------------------------

// A C in the x-z plane, one cell of 0.1 thick in y (every node held in y: plane strain): the lower
// arm 4 x 0.5 (x 0 to 4, z 0 to 0.5) with its base z = 0 held in x and z, the web 0.5 wide
// (x 0 to 0.5) over the gap 0.2 (z 0.5 to 0.7), the upper arm 4 x 0.5 (z 0.7 to 1.2); the tips flush
// at x = 4; hexa8 cells 0.1 high and 4 / nx long, E 1000, nu 0.3. The pressure on the upper arm's top ramped to
// 0.4 over four steps closes the gap. The contact (penalty 1e5 per unit area, no friction) in
// three forms: 0 two sets (the upper arm's slot face the nodes and faces, the lower arm's the
// faces), 1 one set on the slot's faces (both arms' and the web's), 2 one set on the whole body.
// `rule` names the cells' integration rule (empty: the element's own).
struct CSlabModel {
  ContactJob job;
  std::vector<int32_t> base;
};

CSlabModel cSlab(int32_t form, int32_t nx = 40, double unit = 1.0, const std::string& rule = "") {
  CSlabModel m;
  ContactJob& j = m.job;
  // Drawn in a length unit `unit` times smaller, the same slab in the same force unit: stresses
  // and the penalty per unit area over unit^2 and unit^3, the forces alike.
  j.material = elastic(1000.0 / (unit * unit), 0.3);
  if (!rule.empty()) j.material += "<integration_type>" + rule + "</integration_type>";
  j.finish = 1.0;
  j.increment = 0.25;
  const double h = 0.1 * unit;
  const int32_t nz = 12, web = nx / 8;
  const double hx = 4.0 * unit / nx;
  const auto cut = [&](int32_t i, int32_t k) { return k >= 5 && k < 7 && i >= web; };  // the gap
  const auto raw = [&](int32_t i, int32_t k, int32_t l) { return i + (nx + 1) * (k + (nz + 1) * l); };
  std::vector<int32_t> number(static_cast<std::size_t>((nx + 1) * (nz + 1) * 2), 0);
  for (int32_t k = 0; k < nz; ++k) {
    for (int32_t i = 0; i < nx; ++i) {
      if (cut(i, k)) continue;
      for (int32_t c = 0; c < 4; ++c) {
        for (int32_t l = 0; l <= 1; ++l) number[static_cast<std::size_t>(raw(i + c % 2, k + c / 2, l))] = 1;
      }
    }
  }
  for (int32_t k = 0; k <= nz; ++k) {
    for (int32_t l = 0; l <= 1; ++l) {
      for (int32_t i = 0; i <= nx; ++i) {
        int32_t& n = number[static_cast<std::size_t>(raw(i, k, l))];
        if (n == 0) continue;
        j.mesh.nodes.push_back({i * hx, l * h, k * h});
        n = static_cast<int32_t>(j.mesh.nodes.size());
      }
    }
  }
  const auto id = [&](int32_t i, int32_t k, int32_t l) { return number[static_cast<std::size_t>(raw(i, k, l))]; };
  std::vector<int32_t> body, upper, lower, spine, top;
  for (int32_t k = 0; k < nz; ++k) {
    for (int32_t i = 0; i < nx; ++i) {
      if (cut(i, k)) continue;
      j.mesh.elements.push_back({id(i, k, 0), id(i + 1, k, 0), id(i, k, 1), id(i + 1, k, 1), id(i, k + 1, 0),
                                 id(i + 1, k + 1, 0), id(i, k + 1, 1), id(i + 1, k + 1, 1)});
      const int32_t e = static_cast<int32_t>(j.mesh.elements.size());
      body.push_back(e);
      if (k == 7 && i >= web) upper.insert(upper.end(), {e, kBottomSide});
      if (k == 4 && i >= web) lower.insert(lower.end(), {e, kTopSide});
      if (i == web - 1 && (k == 5 || k == 6)) spine.insert(spine.end(), {e, 1});
      if (k == nz - 1) top.insert(top.end(), {e, kTopSide});
    }
  }
  j.mesh.bodies.push_back(body);
  j.fix(j.nodeGroup("All", j.mesh.nodesWhere([](const Point&) { return true; })), "dispy");
  m.base = j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; });
  const int32_t base = j.nodeGroup("Base", m.base);
  j.fix(base, "dispx");
  j.fix(base, "dispz");
  j.pressure(j.faceGroup("Upper top", top), 0.4 / (unit * unit));
  const double penalty = -1e5 / (unit * unit * unit);
  slotContact(j, form, upper, lower, spine, penalty);
  return m;
}

// The iterations of each accepted step, read from the log (a step's last iteration line before
// the next step's header).
std::vector<int32_t> iterationsPerStep(const std::string& log) {
  std::vector<int32_t> counts;
  int32_t last = 0;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    if (line.rfind("Time/Step=", 0) == 0 && last > 0) counts.push_back(last);
    if (line.rfind("Time/Step=", 0) == 0) last = 0;
    if (line.rfind("Iter ", 0) == 0) last = std::atoi(line.c_str() + 5);
    at = end + 1;
  }
  if (last > 0) counts.push_back(last);
  return counts;
}

// The slab as two sets, as one set on the slot's faces and as one set on the body, with cells
// of 0.25 along the arms: the tip corner of the upper arm lies on the lower arm's outer edge. Each
// run reaches the end. Where an iterate reaches equilibrium (its error norm within the tolerance) and the step
// still goes on, a change of the contact kept it from ending the step: the log says so at that
// iteration, before its line, naming the change (no form starts over now; the slab driven onto
// equal arms in contact_search_test.cpp still does, and its log is checked alike).
// Where a node held closed pulls at such an iterate, every node held closed is let go at once:
// no step starts over more than twice (letting go only the pulling nodes made a neighbour pull at
// the next converged iterate, and the two sets' first two steps started over three times each,
// the arm lifting off its lower arm node by node).
// Once the upper arm has fallen onto the lower arm in the first step, every later step of the
// slab, in each form, ends in at most 5 iterations without a cut-back (the second
// took 27, 19 and 20: it began by carrying the first step's motion on, the whole gap the arm had
// closed, and pressed the arm's tip 0.2 through the lower arm; as one set on the body the tip
// corner, flush on the lower arm's end, also lost its face each time it swung beyond the end,
// the end face sharing that edge). The base carries the pressure's resultant 0.4 t x 4 x 0.1 at
// every step (statics).
TEST(ContactEnds, SlabClosingOnItselfLogsItsRestartsAndSettlesAfterTheFirstStep) {
  const double tolerance = 1e-6;
  // The first step, in which the arm falls onto the lower arm, per form: the two sets at most 9,
  // the slot's faces and one set on the body 13. They took 23, 23 and 15 while a node that had
  // gone in and out of the face twice and reopened right after the iterations diverged kept its
  // normal spring (and 17 in the third form while a node that had closed and settled open again
  // kept it once it had found another face). The slot's faces took 19 while a node was held
  // closed from its fourth switch even where that switch had left it with no face: the upper
  // arm's tip corner, 2.4e-4 off the lower arm, was pulled back and held pulling at 9e-5 until
  // iteration 15 converged, then let go, and the step started over for four more iterations.
  const int32_t firstStepMost[3] = {9, 13, 13};
  for (const int32_t form : {0, 1, 2}) {
    SCOPED_TRACE("form " + std::to_string(form));
    const CSlabModel m = cSlab(form, 16);
    const AutoRun r = runAutomatic(m.job);
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_TRUE(r.results);
    ASSERT_FALSE(r.results->file.steps.empty());
    EXPECT_NEAR(r.results->file.steps.back().time, 1.0, 1e-9);
    const std::vector<int32_t> restarts = contactRestarts(r.log, tolerance);
    for (const int32_t inStep : restarts) EXPECT_LE(inStep, 2) << r.log;
    EXPECT_EQ(r.log.find("Automatic step size reduction"), std::string::npos) << r.log;
    const std::vector<int32_t> counts = iterationsPerStep(r.log);
    ASSERT_EQ(counts.size(), 4u) << r.log;
    EXPECT_LE(counts[0], firstStepMost[form]) << r.log;
    for (std::size_t k = 1; k < counts.size(); ++k) EXPECT_LE(counts[k], 5) << "step " << k + 1 << "\n" << r.log;
    const std::vector<oub::Step>& steps = r.results->file.steps;
    ASSERT_EQ(steps.size(), 4u);
    for (const oub::Step& step : steps) {
      EXPECT_TRUE(close(-sumOver(*r.results, step, "sum_z", m.base), 0.4 * step.time * 4.0 * 0.1, 1e-5)) << step.time;
    }
  }
}

// The upper arm's tip corners on the slab's top (x 4, z 1.2, both faces of the cell in y).
std::vector<int32_t> upperTip(const CSlabModel& m, double unit = 1.0) {
  return m.job.mesh.nodesWhere([unit](const Point& x) {
    return std::abs(x[0] - 4.0 * unit) < 1e-9 * unit && std::abs(x[2] - 1.2 * unit) < 1e-9 * unit;
  });
}

// The slab of the runs above in each form against the peer solver on the same mesh (C3D8 cells,
// every node held in y, the base held in x and z, the pressure 0.4 on the upper arm's top ramped
// over four fixed increments of 0.25, small deflection, surface-to-surface contact with the linear
// pressure-overclosure slope 1e5, no friction): the upper arm's tip deflects by
//   t 0.25: -0.2008328   t 0.5: -0.2018134   t 0.75: -0.2026964   t 1: -0.2035862
// (the peer's displacement of the tip's top corner), and the base carries 0.04, 0.08, 0.12 and
// 0.16. Ours within 1 % at every step (0.2 to 0.35 % off: the tip rests on the lower arm's outer
// edge, where our contact is held by the tip corner's node and the peer's spread over the face).
//
// The force the arms pass to each other is the part of the upper arm's free deflection beyond the
// gap, taken up by the arm's stiffness, so it follows the cells' bending stiffness many times over:
// the peer's C3D8 is the plain Gauss brick, and with our hexa8's own rule (the centre's volume
// change blended in) the free arm's tip deflects 0.3247 at t 0.25 against 0.2987 with the Gauss
// rule, and the arms pass 17 % more than the peer's at t 0.25 (5.90e-3 against 5.02e-3; then 4.8,
// 2.9 and 2.1 % more) though the contact holds the tip alike. So the force is checked on the slab
// with the Gauss rule, the peer's element. Our result files carry it in the base's reaction under
// the lower arm's outer quarter (x 3 to 4), straight under the tip where it presses. The peer on
// the same mesh with surface-to-surface contact passes 5.019911e-3, 2.029311e-2, 3.559621e-2 and
// 5.095157e-2 between the arms (its total contact force) and its base carries under that quarter
//   t 0.25: 5.447423e-3   t 0.5: 2.137998e-2   t 0.75: 3.73507e-2   t 1: 5.336709e-2.
// Run with node-to-surface contact (the same linear slope 1e5 per unit area over each slave node's
// share of the upper arm's slot face, automatic increments through the same four times), the
// peer passes 5.0214e-3 and 2.0212e-2 (pressure at the tip nodes times their area) and its base
// carries 5.46052e-3 and 2.137029e-2 under that quarter at t 0.25 and 0.5: ours as two sets with
// the Gauss rule is that run within 1e-7 at every node at t 0.5, and our arms pass 5.030e-3 and
// 2.0261e-2 (the internal forces of the upper arm's slot-face nodes from our displacements). From
// t 0.75 the arm's bending carries the tip's bottom corner past the lower arm's flush end (in ours
// by 4e-3 at t 0.75 and 9e-3 at t 1), and the peer's node-to-surface run lets the tip node go: the
// tip sinks 0.012 to 0.014 below the lower arm's top beside its corner, the next node carries
// 3.834e-2 and 5.522e-2 (its base 3.912487e-2 and 5.628945e-2 under the quarter, 4.7 and 5.5 % more
// than its surface-to-surface run), while ours keeps the tip node on the edge and passes 3.548e-2
// and 5.070e-2, within 0.5 % of the surface-to-surface run: that run is the reference past t 0.5.
TEST(ContactEnds, SlabFollowsThePeerInEachForm) {
  const double peerTip[4] = {-0.2008328, -0.2018134, -0.2026964, -0.2035862};
  const double peerBase[4] = {0.04, 0.08, 0.12, 0.16};
  const double peerOuterQuarter[4] = {5.447423e-3, 2.137998e-2, 3.73507e-2, 5.336709e-2};
  const double peerOuterQuarterNodeToSurface[2] = {5.46052e-3, 2.137029e-2};
  // With the Gauss rule every run goes without a failed attempt, and the first step, in which the
  // arm falls onto the lower arm, takes at most these iterations per form (the element's own rule:
  // see the test above). As one set (the slot's faces, the whole body) it failed after 40
  // iterations (the cut-back's increments then took 2 and 14), and took 32: the lower arm's
  // corner, pressed under the upper arm's tip and over its edge, was the last node holding the
  // arm; it reopened by 3.7e-6 in the pass after the iterations diverged and was let go of its
  // spring, and the arm fell freely through the lower arm, the iterations repeating that fall
  // (the aim is 15 at most in every form). As two sets the first step took 37: every fourth
  // iterate the arm lay flat on the lower arm, the next one carried the tip 0.011 past the lower
  // arm's flush end and lifted every node by 6e-5 to 2.3e-4, more than a node not in contact takes
  // a face at, and the arm fell freely again. Now the tip node, pressed with its contact point on
  // the lower arm's edge and lifting off it by 1.5e-4, is held closed for that pass (the nodes
  // lifting off the face's middle are let go): the arm turns about its tip onto the edge, and the
  // step ends at iteration 8.
  const int32_t gaussFirstStepMost[3] = {8, 15, 15};
  for (const std::string rule : {"", "intgauss"}) {
    for (const int32_t form : {0, 1, 2}) {
      SCOPED_TRACE("form " + std::to_string(form) + ", rule '" + rule + "'");
      const CSlabModel m = cSlab(form, 16, 1.0, rule);
      const AutoRun r = runAutomatic(m.job);
      ASSERT_EQ(r.status, 0) << r.log;
      ASSERT_TRUE(r.results);
      const std::vector<oub::Step>& steps = r.results->file.steps;
      ASSERT_EQ(steps.size(), 4u) << r.log;
      if (!rule.empty()) {
        EXPECT_EQ(r.log.find("Automatic step size reduction"), std::string::npos) << r.log;
        const std::vector<int32_t> counts = iterationsPerStep(r.log);
        ASSERT_EQ(counts.size(), 4u) << r.log;
        EXPECT_LE(counts[0], gaussFirstStepMost[form]) << r.log;
        contactRestarts(r.log, 1e-6);  // every converged iterate a contact change went on from is logged
      }
      const std::vector<int32_t> tip = upperTip(m);
      ASSERT_EQ(tip.size(), 2u);
      std::vector<int32_t> outerQuarter;
      for (const int32_t n : m.base) {
        if (m.job.mesh.nodes[static_cast<std::size_t>(n - 1)][0] >= 3.0 - 1e-9) outerQuarter.push_back(n);
      }
      ASSERT_EQ(outerQuarter.size(), 10u);
      for (std::size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE("t = " + std::to_string(steps[k].time));
        EXPECT_NEAR(steps[k].time, 0.25 * static_cast<double>(k + 1), 1e-9);
        for (const int32_t n : tip) EXPECT_TRUE(close(r.results->value(steps[k], "dispz", n), peerTip[k], 0.01)) << n;
        EXPECT_TRUE(close(-sumOver(*r.results, steps[k], "sum_z", m.base), peerBase[k], 0.01));
        if (rule.empty()) continue;
        const double outer = -sumOver(*r.results, steps[k], "sum_z", outerQuarter);
        EXPECT_TRUE(close(outer, peerOuterQuarter[k], 0.01));
        if (k < 2) {
          EXPECT_TRUE(close(outer, peerOuterQuarterNodeToSurface[k], 0.01));
        }
      }
    }
  }
}

// The slab drawn in a unit 1000 times smaller and 1000 times larger (stresses and the penalty per
// unit area scaled, the same forces): in each form every step takes the iterations of the slab
// in its own unit, the base carries the same forces and the tip moves by the same share of the
// slab's size. As one set on the whole body the slab drawn 1000 times larger took 17 iterations
// in its first step against 23 in its own unit: the test of a node's path into an element with
// several contact faces took a share of the face (0.001) as the length within which the path
// counts as lying in the face's plane, so that the same path crossed the face in one unit and
// not in the other. The slab of plain Gauss bricks as two sets too: its upper arm's tip node is
// held on the lower arm's edge while it lifts off it by a share of the face, not by a length.
TEST(ContactEnds, SlabInOtherLengthUnitsTakesTheIterationsOfItsOwn) {
  struct Run {
    std::vector<int32_t> iterations;
    std::vector<double> base, tip;  // per step: the base's force, the tip's deflection over the unit
  };
  const auto runIn = [](int32_t form, double unit, const std::string& rule) {
    const CSlabModel m = cSlab(form, 16, unit, rule);
    const AutoRun r = runAutomatic(m.job);
    Run out;
    EXPECT_EQ(r.status, 0) << r.log;
    if (!r.results) return out;
    out.iterations = iterationsPerStep(r.log);
    const std::vector<int32_t> tip = upperTip(m, unit);
    EXPECT_EQ(tip.size(), 2u);
    for (const oub::Step& step : r.results->file.steps) {
      out.base.push_back(-sumOver(*r.results, step, "sum_z", m.base));
      out.tip.push_back(tip.empty() ? NAN : r.results->value(step, "dispz", tip.front()) / unit);
    }
    return out;
  };
  const struct {
    int32_t form;
    const char* rule;
  } cases[] = {{0, ""}, {1, ""}, {2, ""}, {0, "intgauss"}};
  for (const auto& c : cases) {
    const Run own = runIn(c.form, 1.0, c.rule);
    ASSERT_EQ(own.base.size(), 4u);
    for (const double unit : {1e-3, 1e3}) {
      SCOPED_TRACE(testing::Message() << "form " << c.form << ", rule '" << c.rule << "', unit " << unit);
      const Run other = runIn(c.form, unit, c.rule);
      EXPECT_EQ(other.iterations, own.iterations);
      ASSERT_EQ(other.base.size(), own.base.size());
      for (std::size_t k = 0; k < own.base.size(); ++k) {
        EXPECT_TRUE(close(other.base[k], own.base[k], 1e-6)) << "step " << k + 1;
        EXPECT_TRUE(close(other.tip[k], own.tip[k], 1e-5)) << "step " << k + 1;
      }
    }
  }
}

// ---- Blocks stacked flush and pushed sideways -----------------------------------------------

// Blocks 1 x 0.5 (`cells` hexa8 across, two through the height, one cell of 0.25 through y, every
// node held in y) stacked on a base of the same footprint (16 x 1 x 2, held on its bottom), all
// flush at both ends, E `youngs` (1000 unless given), nu 0.3, mu 0.3 and the penalty 1e5 per unit area on every interface
// (the upper body's base nodes and faces against the lower body's top faces). The pressure p 10 on
// the top over [0, 1] makes N = 10 x 0.25 = 2.5; then a force along x on the top block's top
// nodes grows to `fraction` mu N over [1, 2]. Steps of 0.1.
struct StackModel {
  ContactJob job;
  std::vector<int32_t> bottom;
  std::vector<int32_t> top;  // the top block's top nodes, which the push acts on
};

StackModel stack(const std::vector<int32_t>& cells, double fraction, double youngs = 1000.0) {
  StackModel m;
  ContactJob& j = m.job;
  const double p = 10.0, mu = 0.3, depth = 0.25, h = 0.5, N = p * depth;
  j.material = elastic(youngs, 0.3);
  j.finish = 2.0;
  j.increment = 0.1;
  std::vector<int32_t> bodies = {j.mesh.box({0, 0, 0}, {1, depth, h}, {16, 1, 2})};
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const double z = h * static_cast<double>(k + 1);
    bodies.push_back(j.mesh.box({0, 0, z}, {1, depth, z + h}, {cells[k], 1, 2}));
  }
  const auto at = [](double level) { return [level](const Point& x) { return std::abs(x[2] - level) < 1e-12; }; };
  const double top = h * static_cast<double>(cells.size() + 1);
  m.bottom = j.mesh.nodesWhere(at(0.0));
  const int32_t held = j.nodeGroup("Bottom", m.bottom);
  for (const char* v : {"dispx", "dispy", "dispz"}) j.fix(held, v);
  j.fix(j.nodeGroup("All", j.mesh.nodesWhere([](const Point&) { return true; })), "dispy");
  j.pressure(j.faceGroup("Top", facesOf(j.mesh, bodies.back(), kTopSide, at(top))), p, {0.0, 0.0, 1.0, 1.0, 2.0, 1.0});
  m.top = j.mesh.nodesWhere(at(top));
  const std::vector<int32_t>& topNodes = m.top;
  j.force(j.nodeGroup("Top nodes", topNodes), "dispx", fraction * mu * N / static_cast<double>(topNodes.size()),
          {0.0, 0.0, 1.0, 0.0, 2.0, 1.0});
  for (std::size_t k = 1; k < bodies.size(); ++k) {
    const double z = h * static_cast<double>(k);
    const std::string level = std::to_string(k);
    j.contact({7, j.faceGroup("Base of block " + level, facesOf(j.mesh, bodies[k], kBottomSide, at(z)))}, {7, -1e5, mu});
    j.contact({7, j.faceGroup("Top below block " + level, facesOf(j.mesh, bodies[k - 1], kTopSide, at(z)))}, {6, -1e5, mu});
  }
  return m;
}

// Two blocks (3 and 4 cells across) and three blocks (3, 4 and 5) pushed to 0.8 mu N: the
// trailing edges lift while the rest sticks or slides. Every step is accepted at its own time in
// at most 15 iterations without a cut-back or a failed solve, and the base carries the weight N
// and the push: 2.5 and 0.6 at the end (statics). The nodes that lift settle at a gap; while they
// kept the normal spring of a node closing on its face the last increments crept 0.35 % an
// iteration and ran out of iterations.
// The three blocks are of E 1e4: at E 1000 the stack of height 2 on a footprint of 1 bends under
// the push (1 % strain under the pressure), its interfaces turn by up to 5 degrees while the
// pressure keeps its direction, and no run reaches 0.8 mu N, neither ours nor the peer's (ccx,
// the same mesh, C3D8, node to surface contact, linear pressure-overclosure 1e5, friction 0.3
// with stick slope 1e5, small deflection, steps of 0.1: it stops at t 1.862, 0.69 mu N; surface
// to surface at t 1.95; its two blocks of E 1000 at t 1.983). At E 1e4 the peer takes 2 to 4
// iterations an increment and its base carries 0.6 and 2.5 at t 2.
TEST(ContactEnds, BlocksStackedFlushHoldAPushBelowTheFrictionLimit) {
  struct Case {
    std::vector<int32_t> cells;
    double youngs;
  };
  for (const Case& c : {Case{{3, 4}, 1000.0}, Case{{3, 4, 5}, 1e4}}) {
    SCOPED_TRACE(std::to_string(c.cells.size()) + " blocks of E " + std::to_string(c.youngs));
    const StackModel m = stack(c.cells, 0.8, c.youngs);
    const AutoRun r = runAutomatic(m.job);
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_TRUE(r.results);
    EXPECT_EQ(r.log.find("Automatic step size reduction"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("Error!"), std::string::npos) << r.log;
    EXPECT_LE(mostIterations(r.log), 15) << r.log;
    const std::vector<oub::Step>& steps = r.results->file.steps;
    ASSERT_EQ(steps.size(), 20u);
    for (std::size_t k = 0; k < steps.size(); ++k) {
      const double t = 0.1 * static_cast<double>(k + 1);
      SCOPED_TRACE("t = " + std::to_string(t));
      EXPECT_NEAR(steps[k].time, t, 1e-9);
      EXPECT_TRUE(close(sumOver(*r.results, steps[k], "sum_z", m.bottom), -2.5 * std::min(t, 1.0), 1e-5));
      EXPECT_TRUE(close(sumOver(*r.results, steps[k], "sum_x", m.bottom), 0.6 * std::max(t - 1.0, 0.0), 1e-5, 1e-6));
    }
  }
}

// The peer's deck of the stack below: one static step of fixed increments 0.2 with the pressure
// and the push on amplitudes, the totals of the base's reactions.
std::string wideBaseStackPeerDeck(const ContactJob& j, const std::vector<int32_t>& bottom,
                                  const std::vector<int32_t>& top, const std::vector<int32_t>& topFaces,
                                  const std::vector<std::vector<int32_t>>& slaves,
                                  const std::vector<std::vector<int32_t>>& masters, double p, double mu, double force) {
  std::ostringstream x;
  x.precision(12);
  x << peerMesh(j.mesh, {"BASE", "BLOCK1", "BLOCK2", "BLOCK3"}) << "*ELSET, ELSET=EALL\nBASE, BLOCK1, BLOCK2, BLOCK3\n"
    << peerNodeSet("BOTTOM", bottom) << peerSurface("TOP", topFaces);
  for (std::size_t k = 0; k < slaves.size(); ++k) {
    const std::string pair = std::to_string(k + 1);
    x << peerSurface("SLAVE" + pair, slaves[k]) << peerSurface("MASTER" + pair, masters[k]);
  }
  x << "*MATERIAL, NAME=M\n*ELASTIC\n1000, 0.3\n*SOLID SECTION, ELSET=EALL, MATERIAL=M\n"
    << "*SURFACE INTERACTION, NAME=SI\n*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=LINEAR\n1e5\n"
    << "*FRICTION\n" << mu << ", 2000\n";
  for (std::size_t k = 0; k < slaves.size(); ++k) {
    x << "*CONTACT PAIR, INTERACTION=SI, TYPE=SURFACE TO SURFACE\nSLAVE" << k + 1 << ", MASTER" << k + 1 << "\n";
  }
  x << "*AMPLITUDE, NAME=PRESS\n0, 0, 1, 1, 2, 1\n*AMPLITUDE, NAME=PUSH\n0, 0, 1, 0, 2, 1\n"
    << "*BOUNDARY\nNALL, 2, 2\nBOTTOM, 1, 1\nBOTTOM, 3, 3\n"
    << "*STEP, INC=1000\n*STATIC, DIRECT\n0.2, 2.0\n*DLOAD, AMPLITUDE=PRESS\nTOP, P, " << p << "\n"
    << "*CLOAD, AMPLITUDE=PUSH\n";
  for (const int32_t n : top) x << n << ", 1, " << force << "\n";
  x << "*NODE PRINT, NSET=BOTTOM, TOTALS=ONLY\nRF\n*END STEP\n";
  return x.str();
}

// Three blocks 1 x 0.25 x 0.5 (3, 4 and 5 x 1 x 2 hexa8) stacked flush at x 1.5 to 2.5 on a base
// 4 x 0.25 x 0.5 (16 x 1 x 2, its bottom held), E 1000, nu 0.3, the Gauss rule, every node held in
// y; mu 0.3 and the penalty 1e5 per unit area on the three interfaces (the upper body's base the
// slave). The pressure 10 on the top over [0, 1] (N = 2.5), then a force along x shared equally by
// the top block's top nodes ramped to 0.8 mu N = 0.6 over [1, 2], in ten fixed increments of 0.2.
// Each increment is accepted at its own time without a failed solve, in no more than twice the
// peer's worst increment (and 15), and the base carries 0.12, 0.24, 0.36, 0.48 and 0.60 along x
// over the push and 2.500 along z: statics, and the peer's totals where it is installed.
// The peer (ccx, the same mesh, C3D8, surface to surface, linear pressure-overclosure 1e5,
// friction 0.3 with stick slope 2000, small deflection, the same increments; the deck above, run
// where it is installed) reaches t 2 taking 2, 2, 2, 2, 2, 2, 2, 5, 8 and 8 iterations (as two
// steps, the pressure's and the push's: 2, 2, 2, 2, 2, 2, 3, 5, 6 and 8); ours takes 4, 4, 3, 3,
// 3, 4, 4, 5, 6 and 10.
// The stack stands near the friction limit of its top interface: it bends under the push and the
// middle block's top turns (0.05 rad at t 2), so that along the turned faces the interface carries
// the push plus N times the turn against mu times the load pressing on it. The peer's limit lies
// at 0.81 mu N with increments of 0.01 (0.85 with 0.2: it keeps within an increment the contact's
// direction of the increment's start). Ours lay at 0.79 mu N while the stick spring of a face
// contact was 0.01 of the penalty (the interfaces sheared some 20 % more than the peer's, and the
// stack turned further); at 0.02, the peer's slope, it lies at 0.805 mu N and the blocks' motion
// along x at t 1.8 is within 2 % of the peer's. In the last increment the top interface then
// slides whole in some iterates: its nodes take the secant along their slip, without which the
// increment went on to a singular matrix (see the stacks of ContactFlushStack).
TEST(ContactEnds, ThreeBlocksOfEThousandOnAWideBaseReachThePush) {
  ContactJob j;
  const double p = 10.0, mu = 0.3, depth = 0.25, h = 0.5, N = p * depth;
  j.material = elastic(1000.0, 0.3) + "<integration_type>intgauss</integration_type>";
  j.finish = 2.0;
  j.increment = 0.2;
  std::vector<int32_t> bodies = {j.mesh.box({0, 0, 0}, {4, depth, h}, {16, 1, 2})};
  for (const int32_t cells : {3, 4, 5}) {
    const double z = h * static_cast<double>(bodies.size());
    bodies.push_back(j.mesh.box({1.5, 0, z}, {2.5, depth, z + h}, {cells, 1, 2}));
  }
  const auto at = [](double level) { return [level](const Point& x) { return std::abs(x[2] - level) < 1e-12; }; };
  const std::vector<int32_t> bottom = j.mesh.nodesWhere(at(0.0));
  holdSlabOnItsBottom(j, bottom);
  j.pressure(j.faceGroup("Top", facesOf(j.mesh, bodies.back(), kTopSide, at(4 * h))), p, {0.0, 0.0, 1.0, 1.0, 2.0, 1.0});
  const std::vector<int32_t> top = j.mesh.nodesWhere(at(4 * h));
  ASSERT_EQ(top.size(), 12u);
  j.force(j.nodeGroup("Top nodes", top), "dispx", 0.8 * mu * N / 12.0, {0.0, 0.0, 1.0, 0.0, 2.0, 1.0});
  std::vector<std::vector<int32_t>> slaves, masters;
  for (std::size_t k = 1; k < bodies.size(); ++k) {
    const double z = h * static_cast<double>(k);
    const std::string level = std::to_string(k);
    slaves.push_back(facesOf(j.mesh, bodies[k], kBottomSide, at(z)));
    masters.push_back(facesOf(j.mesh, bodies[k - 1], kTopSide, at(z)));
    j.contact({7, j.faceGroup("Base of block " + level, slaves.back())}, {7, -1e5, mu});
    j.contact({7, j.faceGroup("Top below block " + level, masters.back())}, {6, -1e5, mu});
  }
  TempDir dir;
  const std::optional<Results> r = run(dir, j);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->log.find("Error!"), std::string::npos) << r->log;
  const std::vector<int32_t> counts = iterationsPerStep(r->log);
  ASSERT_EQ(counts.size(), 10u) << r->log;
  for (std::size_t k = 0; k < counts.size(); ++k) EXPECT_LE(counts[k], 16) << "increment " << k + 1 << "\n" << r->log;
  const std::vector<oub::Step>& steps = r->file.steps;
  ASSERT_EQ(steps.size(), 10u);
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const double t = 0.2 * static_cast<double>(k + 1);
    SCOPED_TRACE("t = " + std::to_string(t));
    EXPECT_NEAR(steps[k].time, t, 1e-9);
    EXPECT_NEAR(sumOver(*r, steps[k], "sum_z", bottom), -N * std::min(t, 1.0), 1e-5);
    EXPECT_NEAR(sumOver(*r, steps[k], "sum_x", bottom), 0.8 * mu * N * std::max(t - 1.0, 0.0), 1e-5);
  }
  // The peer itself where it is installed: t 2 in ten increments, the same reactions, and ours
  // within twice its worst increment (and 15).
  const std::vector<int32_t> topFaces = facesOf(j.mesh, bodies.back(), kTopSide, at(4 * h));
  const PeerRun theirs =
      runPeer(dir, wideBaseStackPeerDeck(j, bottom, top, topFaces, slaves, masters, p, mu, 0.8 * mu * N / 12.0));
  if (theirs.totals.empty()) return;
  ASSERT_EQ(theirs.totals.size(), steps.size());
  int32_t worst = 0;
  for (const int32_t n : theirs.iterations) worst = std::max(worst, n);
  for (std::size_t k = 0; k < counts.size(); ++k) {
    EXPECT_LE(counts[k], std::max(15, 2 * worst)) << "increment " << k + 1;
  }
  for (std::size_t k = 0; k < steps.size(); ++k) {
    SCOPED_TRACE("the peer at t = " + std::to_string(steps[k].time));
    ASSERT_EQ(theirs.totals[k].size(), 1u);
    EXPECT_NEAR(-sumOver(*r, steps[k], "sum_x", bottom), theirs.totals[k][0][0], 1e-5);
    EXPECT_NEAR(-sumOver(*r, steps[k], "sum_z", bottom), theirs.totals[k][0][2], 1e-5);
  }
}

// ---- The friction limit ----------------------------------------------------------------------

// The block over a base (3 x 3 x 2 hexa8 on 10 x 4 x 2, the full width in y, pressure 10 on
// its top: N = 10 x 0.8 x 0.8 = 6.4, mu 0.3, so mu N = 1.92 by statics) in steps of 0.25 without
// automatic stepping, with 4 iterations a step: enough for the pressure (3 to 4 iterations), too
// few for the steps in which the block slides. Pushed over [1, 2] either by a prescribed
// motion of its top (0.2, carried along far beyond the stick offset: every node of the base
// slides, and equilibrium exists, the motion holding the block), or by a force on its top nodes
// rising to 1.5 mu N (beyond mu N from t = 1 + 1 / 1.5). Both runs stop without an accepted step
// to t 2; only the push beyond the limit says it has no static equilibrium (a set that slides
// whole was named whenever a static step failed, however its load stood).
TEST(ContactEnds, FrictionLimitIsNamedOnlyWhereTheLoadExceedsIt) {
  struct Case {
    const char* name;
    bool force;
    int32_t iterations;
    const char* stops;  // the time of the step that fails
    bool named;
  };
  for (const Case& c :
       {Case{"carried by its top", false, 4, "1.25", false}, Case{"pushed by 1.5 mu N", true, 40, "1.75", true}}) {
    SCOPED_TRACE(c.name);
    BlockOverABase b = blockPushedOverABase(0.0, 0.8, 10.0, 0.3, 0.25);
    ContactJob& j = b.job;
    j.iterations = c.iterations;
    const std::string motion = "dispx</type_variables><type_values i=\"0\">0.02<";
    const auto prescribed = std::find_if(j.conditions.begin(), j.conditions.end(),
                                         [&](const std::string& x) { return x.find(motion) != std::string::npos; });
    ASSERT_NE(prescribed, j.conditions.end());
    if (c.force) {
      j.conditions.erase(prescribed);
      const std::vector<int32_t> top = j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.9 && x[0] > 0.2; });
      ASSERT_EQ(top.size(), 16u);
      j.force(j.nodeGroup("Block top", top), "dispx", 1.5 * 0.3 * 6.4 / 16.0, {0.0, 0.0, 1.0, 0.0, 2.0, 1.0});
    } else {
      *prescribed = replaced(*prescribed, motion, "dispx</type_variables><type_values i=\"0\">0.2<");
    }
    TempDir dir;
    writeFile(dir.file("contact.xmd"), j.xmd());
    writeFile(dir.file("contact.fe"), j.fe());
    writeFile(dir.file("contact.geo"), j.geo());
    const ProgramOutcome outcome =
        runToEnd(dir, {{dir.file("contact.xmd"), "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}, {"NUMBER_OF_PROCESSORS", "1"}}});
    const std::string log = readFile(dir.file("contact.log"));
    EXPECT_NE(outcome.status.value_or(0), 0) << log;
    // The pressure's steps were accepted, and the run stopped at a step of the push.
    const std::size_t last = log.rfind("Time/Step=");
    ASSERT_NE(last, std::string::npos) << log;
    EXPECT_EQ(log.substr(last, log.find(' ', last) - last), std::string("Time/Step=") + c.stops) << log;
    const std::string message = "Error! No static equilibrium: the tangential load exceeds the friction limit of contact set ";
    const std::size_t at = log.find(message);
    EXPECT_EQ(at != std::string::npos, c.named) << log;
    if (at == std::string::npos) continue;
    // The set of the base's top faces (after the three supports, the pressure and the block's
    // base; the force comes last), at the first step beyond the limit.
    const std::string said = log.substr(at + message.size(), log.find('\n', at) - at - message.size());
    EXPECT_EQ(said, "5 (contact) at time 1.75") << log;
    EXPECT_EQ(at, log.rfind(message)) << log;  // once
  }
}

// Blocks stacked flush on the base (see stack) pushed below the friction limit (three blocks of
// E 1000 to 0.8 mu N, which no run reaches: see above) and beyond it (two blocks to 1.2 mu N,
// beyond mu N from t = 1 + 1 / 1.2), with automatic stepping. Where a run stops, it names the
// friction limit at most once, and only at a push no smaller than the one at which the peer
// stops (mu N unless a case says otherwise). The stack of E 1000 bends under the push and turns
// its interfaces by up to 5 degrees at 0.8 mu N: judged along the turned faces, against the
// fixed pressure, the top interface of the three blocks came out beyond the limit in iterations
// at 0.78 mu N. Judged by the forces, its sliding nodes on faces turned against one another
// carry 1.5e-3 less than mu times their normal forces along any one direction: not at the limit.
// The two blocks of E 1000 stop short of the limit, as the peer's do (short of 0.8 mu N, above); of
// E 1e4 both stop at 0.97 mu N (the peer at t 1.809, ours at 1.811). Of steel (E 2.1e5)
// they reach the limit and the run ends with the message: the peer (as above, E 2.1e5) stops at
// t 1.8316, 0.998 mu N; ours, judged along interfaces that turn by some 3e-4 rad, at 0.9992 mu N,
// so there the earliest push allowed is 0.998 mu N (its last accepted step at 0.9974 mu N).
// Three blocks of steel pushed to 1.2 mu N: the peer (as above, E 2.1e5, three contact pairs)
// stops at t 1.81404, 0.9768 mu N. Ours accepts steps to 0.987 mu N (t 1.8225). It stopped at
// 0.93 mu N: the stack leans on the leading edges of its interfaces, whose nodes carry the push on
// their stick springs (then 1 % of the penalty) with an offset from their anchors of up to
// 1.1 ag = 110 mu |g|, 0.013 to 0.016 at the base, and so lie that far beyond the base's flush
// edge; held there only within a tenth of a face, the leading nodes lost the base, the block's
// load fell on the next column, it slid whole and the matrix was singular. Near the limit the
// top interface slides whole while its faces (the middle block's top) lean 3.1e-3 rad on the
// uneven penetration of the three interfaces below them: along them the load reaches mu times
// the load pressing on them at 0.989 mu N, and no equilibrium of the stack as discretised exists
// beyond. The attempts after the last accepted step (at which 2 of the top interface's 12
// pressed nodes still stick) fail, the last one held for 25 iterations with all 12 sliding one
// way at mu Fn and its error norm stuck at 1.7e-6: the run ends with the message, naming the top
// interface (set 11, the middle block's top faces), at 0.989 mu N, not before the peer stops.
// Judged only along the normals the interfaces met with, where the push was still within the
// limit, it ended without it. Each interface of a stack carries the same push and the same
// pressure, so each lies beyond its limit where one does: the message names the interface that an
// attempt on the way down found sliding whole under a load beyond its limit (set 7 of the two
// blocks at t 1.8336, 1.0003 mu N; set 9 of the three at t 1.8264, 0.9917 mu N, judged along the
// normals its faces met with), and it did name the top one where only the last attempt's forces
// told. The sets are, after the three supports, the hold in y, the pressure and the push, per
// interface from the base up the upper block's base (6, 8, 10) and the lower block's top (7, 9, 11);
// the message names one of the latter.
TEST(ContactEnds, StackedBlocksNameTheFrictionLimitOnlyBeyondIt) {
  struct Case {
    std::vector<int32_t> cells;
    double fraction;
    double youngs;
    bool ends;          // the run ends with the message
    double earliest;    // the least push, a share of mu N, at which the message may come
    double reaches;     // the least push, a share of mu N, of the last accepted record
    std::vector<int32_t> sets;  // the contact sets the message may name (none: not checked)
  };
  for (const Case& c : {Case{{3, 4, 5}, 0.8, 1000.0, false, 1.0, 0.0, {}}, Case{{3, 4}, 1.2, 1000.0, false, 1.0, 0.0, {}},
                        Case{{3, 4}, 1.2, 2.1e5, true, 0.998, 0.997, {7, 9}},
                        Case{{3, 4, 5}, 1.2, 2.1e5, true, 0.9768, 0.9768, {7, 9, 11}}}) {
    SCOPED_TRACE(std::to_string(c.cells.size()) + " blocks of E " + std::to_string(c.youngs) + " pushed to " +
                 std::to_string(c.fraction) + " mu N");
    const AutoRun r = runAutomatic(stack(c.cells, c.fraction, c.youngs).job, "1", true);
    const std::string message = "Error! No static equilibrium: the tangential load exceeds the friction limit of contact set ";
    const std::size_t at = r.log.find(message);
    if (c.reaches > 0.0) {
      ASSERT_TRUE(r.results) << r.log;
      ASSERT_FALSE(r.results->file.steps.empty()) << r.log;
      EXPECT_GE(c.fraction * (r.results->file.steps.back().time - 1.0), c.reaches) << r.log;
    }
    if (c.ends) {
      EXPECT_NE(r.status, 0);
      ASSERT_NE(at, std::string::npos) << r.log;
      // The message is the run's last word on the analysis.
      EXPECT_EQ(r.log.find("Time/Step=", at), std::string::npos) << r.log;
    }
    if (at == std::string::npos) continue;
    EXPECT_EQ(at, r.log.rfind(message)) << r.log;
    const std::size_t time = r.log.find(" at time ", at);
    ASSERT_NE(time, std::string::npos) << r.log;
    EXPECT_GT(std::atof(r.log.c_str() + time + 9), 1.0 + c.earliest / c.fraction) << r.log;
    if (!c.sets.empty()) {
      const std::string named = r.log.substr(at + message.size(), time - at - message.size());
      EXPECT_TRUE(std::any_of(c.sets.begin(), c.sets.end(),
                              [&](int32_t set) { return named == std::to_string(set) + " (contact)"; }))
          << named << "\n" << r.log;
    }
  }
}

// Two blocks of equal footprint 1.2 x 0.6 x 0.5 stacked flush in 3-D, the half model of a block
// 1.2 wide (held in y on the symmetry plane y = 0): the lower 5 x 3 x 2 hexa8 held on its bottom,
// the upper 6 x 4 x 2 the slave, E 1000, nu 0.3, mu 0.35, the penalty 1e5 per unit area. The
// pressure 8 on the top over [0, 1] (N = 8 x 1.2 x 0.6 = 5.76), then a shear traction along x on
// the top ramped to `fraction` mu N over [1, 2], in fixed increments of 0.2.
struct FlushPair {
  ContactJob job;
  std::vector<int32_t> bottom;
};

// The pair as the half model in 3-D, or as a plane strain slab (the same blocks 0.25 thick in
// y, one cell, every node held in y: N = 8 x 1.2 x 0.25 = 2.4); pushed by the traction, or by
// nodal forces along x spread equally over the top's nodes.
enum class FlushShape { halfModel, slab };
enum class FlushPush { traction, forces };

FlushPair flushPair(double fraction, FlushShape shape, FlushPush push) {
  FlushPair f;
  ContactJob& j = f.job;
  const double p = 8.0, mu = 0.35;
  const bool slab = shape == FlushShape::slab;
  const double width = slab ? 0.25 : 0.6;
  j.material = elastic(1000.0, 0.3);
  j.finish = 2.0;
  j.increment = 0.2;
  const int32_t lower = j.mesh.box({0, 0, 0}, {1.2, width, 0.5}, {5, slab ? 1 : 3, 2});
  const int32_t upper = j.mesh.box({0, 0, 0.5}, {1.2, width, 1.0}, {6, slab ? 1 : 4, 2});
  const auto at = [](double level) { return [level](const Point& x) { return std::abs(x[2] - level) < 1e-12; }; };
  f.bottom = j.mesh.nodesWhere(at(0.0));
  const int32_t held = j.nodeGroup("Bottom", f.bottom);
  for (const char* v : {"dispx", "dispy", "dispz"}) j.fix(held, v);
  if (slab) {
    j.fix(j.nodeGroup("All", j.mesh.nodesWhere([](const Point&) { return true; })), "dispy");
  } else {
    j.fix(j.nodeGroup("Symmetry", j.mesh.nodesWhere([](const Point& x) { return x[1] == 0.0; })), "dispy");
  }
  const int32_t top = j.faceGroup("Top", facesOf(j.mesh, upper, kTopSide, at(1.0)));
  j.pressure(top, p, {0.0, 0.0, 1.0, 1.0, 2.0, 1.0});
  const std::vector<double> ramp = {0.0, 0.0, 1.0, 0.0, 2.0, 1.0};
  if (push == FlushPush::traction) {
    j.conditions.push_back("<boundary_condition><type>bc_force</type><geometry i=\"0\">7</geometry><geometry i=\"1\">" +
                           std::to_string(top) + "</geometry><type_variables i=\"0\">dispx</type_variables>" +
                           listed("type_values", {fraction * mu * p}) + timeText(ramp) + "</boundary_condition>");
  } else {
    const std::vector<int32_t> nodes = j.mesh.nodesWhere(at(1.0));
    const double N = p * 1.2 * width;
    j.force(j.nodeGroup("Top nodes", nodes), "dispx", fraction * mu * N / static_cast<double>(nodes.size()), ramp);
  }
  j.contact({7, j.faceGroup("Upper base", facesOf(j.mesh, upper, kBottomSide, at(0.5)))}, {7, -1e5, mu});
  j.contact({7, j.faceGroup("Lower top", facesOf(j.mesh, lower, kTopSide, at(0.5)))}, {6, -1e5, mu});
  return f;
}

FlushPair flushPairIn3D(double fraction) { return flushPair(fraction, FlushShape::halfModel, FlushPush::traction); }

// Pushed to 0.9 mu N the pair reaches the end, its base carrying N and the push (statics). Pushed
// to 1.15 mu N no equilibrium exists beyond mu N (from t 1 + 1 / 1.15 = 1.87): the run ends with
// status 1 and names the friction limit of the lower block's top faces (set 7, counted from 0:
// after the bottom's three supports, the symmetry plane, the pressure, the traction and the upper
// base) at t 2, the first step beyond it, after accepting every step to t 1.8 (0.92 mu N); its results hold
// those accepted states only. The peer (ccx, the same mesh, C3D8, surface to surface, linear
// pressure-overclosure 1e5, friction 0.35 with stick slope 2000, small deflection, the traction
// as the consistent nodal forces of the top faces, the same increments) reaches t 2 at 0.9 mu N
// taking 2 iterations an increment but 5 and 4 in the last two, its base carrying 5.76 along z
// and 1.8144 along x at t 2; at 1.15 mu N it accepts every increment to t 1.8 (5 iterations at
// 0.92 mu N) and fails at t 2.
TEST(ContactEnds, FlushBlocksIn3DNameTheFrictionLimitBeyondIt) {
  const double N = 8.0 * 1.2 * 0.6, mu = 0.35;
  for (const double fraction : {0.9, 1.15}) {
    SCOPED_TRACE("pushed to " + std::to_string(fraction) + " mu N");
    const FlushPair f = flushPairIn3D(fraction);
    TempDir dir;
    writeFile(dir.file("contact.xmd"), f.job.xmd());
    writeFile(dir.file("contact.fe"), f.job.fe());
    writeFile(dir.file("contact.geo"), f.job.geo());
    const ProgramOutcome outcome = runToEnd(
        dir, {{dir.file("contact.xmd"), "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}, {"NUMBER_OF_PROCESSORS", "1"}}});
    const std::string log = readFile(dir.file("contact.log"));
    const bool beyond = fraction > 1.0;
    EXPECT_EQ(outcome.status.value_or(-1), beyond ? 1 : 0) << log;
    const std::vector<int32_t> counts = iterationsPerStep(log);
    ASSERT_EQ(counts.size(), 10u) << log;
    // Every increment below the limit within twice the peer's worst (5), or 15.
    for (std::size_t k = 0; k < (beyond ? 9u : 10u); ++k) EXPECT_LE(counts[k], 15) << "increment " << k + 1 << "\n" << log;
    const std::string message = "Error! No static equilibrium: the tangential load exceeds the friction limit of contact set ";
    const std::size_t at = log.find(message);
    ASSERT_EQ(at != std::string::npos, beyond) << log;
    if (beyond) {
      EXPECT_EQ(log.substr(at + message.size(), log.find('\n', at) - at - message.size()), "7 (contact) at time 2") << log;
      EXPECT_EQ(at, log.rfind(message)) << log;
    }
    Results r;
    r.file = oub::readOubFile(dir.file("contact.oub"));
    ASSERT_TRUE(r.file.sound()) << r.file.report();
    for (std::size_t c = 0; c < r.file.nodeNames.size(); ++c) r.column.emplace(r.file.nodeNames[c], c + 1);
    ASSERT_EQ(r.file.steps.size(), beyond ? 9u : 10u) << log;
    for (std::size_t k = 0; k < r.file.steps.size(); ++k) {
      const oub::Step& step = r.file.steps[k];
      const double t = 0.2 * static_cast<double>(k + 1);
      SCOPED_TRACE("t = " + std::to_string(t));
      EXPECT_NEAR(step.time, t, 1e-9);
      EXPECT_TRUE(close(sumOver(r, step, "sum_z", f.bottom), -N * std::min(t, 1.0), 1e-5));
      EXPECT_TRUE(close(sumOver(r, step, "sum_x", f.bottom), fraction * mu * N * std::max(t - 1.0, 0.0), 1e-5, 1e-6));
    }
  }
}

// The pair under automatic stepping (first increment 0.2, smallest 0.001), as the half model in
// 3-D and as a plane strain slab, pushed by the traction and by nodal forces. Pushed to 0.9 mu N
// every run reaches t 2, its base carrying N and the push at every record (statics). Pushed to
// 1.15 mu N the push passes mu N at t 1 + 1 / 1.15 = 1.8696: every run ends with status 1 and,
// as its last word on the analysis, names the friction limit of the lower block's top faces
// (set 7) once, at a time whose push lies beyond mu N; every record it wrote is an accepted state
// (the base carries N and the push of the record's time), none beyond mu N, the last one past
// 0.92 mu N (t 1.8, the last increment the peer accepts in fixed increments, above).
// Near the limit the iterations fail short of it: attempts from 0.96 mu N on end on a singular
// matrix or crawl to the iteration limit (the last records: the half model at t 1.8326, 0.957 mu N;
// the slab at 1.8365 and 1.8404, 0.962 and 0.966 mu N), and the cut-backs reach the smallest
// increment there. The attempts beyond mu N on the way down (t 2, 1.9) slid whole with the push
// beyond mu times the pressure: the run names the limit at the earliest of them, t 1.9 (a push of
// 1.035 mu N), and the terminal's first line says the same. It stopped at the smallest increment
// without the message (the half model), or named the limit at the failed attempt's own time 1.842
// (0.969 mu N, the slab pushed by forces), where the forces of its iterate were at the limit but
// the push was not; either way the terminal's first line named the singular solve of the first
// attempt cut back ("a missing support").
// The peer (ccx, the deck described above with *STATIC 0.2, 2.0, 0.001, 1.0 in place of the
// fixed increments; the nodal forces as *CLOAD, the slab held in y at every node) reaches t 2 at
// 0.9 mu N in 6 increments (base 5.76 along z and 1.8144 along x in 3-D); at 1.15 mu N, in every
// variant, it accepts increments to t 1.84688 (0.974 mu N) and stops on "increment size smaller
// than minimum".
TEST(ContactEnds, FlushBlocksNameTheFrictionLimitUnderAutomaticSteps) {
  struct Case {
    const char* name;
    FlushShape shape;
    FlushPush push;
    double width;  // in y: N = 8 x 1.2 x width
  };
  const double mu = 0.35;
  const std::string message = "Error! No static equilibrium: the tangential load exceeds the friction limit of contact set ";
  for (const Case& c : {Case{"3-D half model, traction", FlushShape::halfModel, FlushPush::traction, 0.6},
                        Case{"3-D half model, nodal forces", FlushShape::halfModel, FlushPush::forces, 0.6},
                        Case{"plane strain slab, traction", FlushShape::slab, FlushPush::traction, 0.25},
                        Case{"plane strain slab, nodal forces", FlushShape::slab, FlushPush::forces, 0.25}}) {
    const double N = 8.0 * 1.2 * c.width;
    for (const double fraction : {0.9, 1.15}) {
      SCOPED_TRACE(std::string(c.name) + ", pushed to " + std::to_string(fraction) + " mu N");
      const FlushPair f = flushPair(fraction, c.shape, c.push);
      const AutoRun r = runAutomatic(f.job, "1", true);
      const bool beyond = fraction > 1.0;
      EXPECT_EQ(r.status, beyond ? 1 : 0) << r.log;
      const std::size_t at = r.log.find(message);
      ASSERT_EQ(at != std::string::npos, beyond) << r.log;
      if (beyond) {
        EXPECT_EQ(at, r.log.rfind(message)) << r.log;
        EXPECT_EQ(r.log.find("Time/Step=", at), std::string::npos) << r.log;
        const std::size_t time = r.log.find(" at time ", at);
        ASSERT_NE(time, std::string::npos) << r.log;
        EXPECT_EQ(r.log.substr(at + message.size(), time - at - message.size()), "7 (contact)") << r.log;
        EXPECT_GT(fraction * (std::atof(r.log.c_str() + time + 9) - 1.0), 1.0) << r.log;
        // And so says the terminal's first line, not a singular solve of an attempt cut back.
        const std::string said = r.log.substr(at, r.log.find('\n', at) - at);
        EXPECT_EQ(r.err.rfind("Run failed: " + said + "\n", 0), 0u) << r.err;
      } else {
        EXPECT_EQ(r.log.find("Error!"), std::string::npos) << r.log;
      }
      ASSERT_TRUE(r.results) << r.log;
      const std::vector<oub::Step>& steps = r.results->file.steps;
      ASSERT_FALSE(steps.empty()) << r.log;
      if (beyond) {
        EXPECT_LE(fraction * (steps.back().time - 1.0), 1.0) << r.log;
        EXPECT_GE(fraction * (steps.back().time - 1.0), 0.92) << r.log;
      } else {
        EXPECT_NEAR(steps.back().time, 2.0, 1e-9) << r.log;
      }
      for (const oub::Step& step : steps) {
        const double t = step.time;
        SCOPED_TRACE("t = " + std::to_string(t));
        EXPECT_TRUE(close(sumOver(*r.results, step, "sum_z", f.bottom), -N * std::min(t, 1.0), 1e-5));
        EXPECT_TRUE(close(sumOver(*r.results, step, "sum_x", f.bottom), fraction * mu * N * std::max(t - 1.0, 0.0), 1e-5, 1e-6));
      }
    }
  }
}

// The attempts of a run, each the log's text from its "Time/Step=" line to the next.
std::vector<std::string> attempts(const std::string& log) {
  std::vector<std::string> out;
  for (std::size_t at = log.find("Time/Step="); at != std::string::npos;) {
    const std::size_t next = log.find("\nTime/Step=", at);
    out.push_back(log.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at));
    at = next == std::string::npos ? next : next + 1;
  }
  return out;
}

// Three blocks of E 1000 pushed to 0.8 mu N (see above) fail attempts on a singular matrix as the
// interfaces slide whole. The attempt after each failure, and the one after the retry that
// was accepted, runs its iterations: none is cut at its first iteration by the divergence rule.
// The correction of the failed solve (up to 1e11 times the solution) had stayed in place, and the
// retry's first iterate was measured against it; carried into the accepted state, it also cut
// the step after that.
// The results hold the accepted states only, each at its own time: the base carries the
// pressure and the push of the record's time (statics).
TEST(ContactEnds, AttemptAfterAFailedOneRunsItsIterations) {
  const StackModel m = stack({3, 4, 5}, 0.8);
  const AutoRun r = runAutomatic(m.job, "1", true);
  const std::vector<std::string> tries = attempts(r.log);
  int32_t failedSolves = 0;
  for (std::size_t k = 0; k < tries.size(); ++k) {
    SCOPED_TRACE(tries[k]);
    const bool singular = tries[k].find("Error! Solver Matrix singular") != std::string::npos;
    if (singular) ++failedSolves;
    if (singular && k + 1 < tries.size()) {
      EXPECT_NE(tries[k + 1].find("\nIter 2 "), std::string::npos) << r.log;
    }
    const bool cutAtOnce = tries[k].find("\nIter 2 ") == std::string::npos &&
                           tries[k].find("Automatic step size reduction due to divergence") != std::string::npos;
    EXPECT_FALSE(cutAtOnce) << r.log;
  }
  // The run shows the retries (a change that ends it without a failed solve leaves this test
  // without its subject: it then needs another model that fails a solve).
  EXPECT_GE(failedSolves, 2) << r.log;
  ASSERT_TRUE(r.results);
  const std::vector<oub::Step>& steps = r.results->file.steps;
  ASSERT_GE(steps.size(), 10u);
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const double t = steps[k].time;
    SCOPED_TRACE("t = " + std::to_string(t));
    if (k > 0) {
      EXPECT_GT(t, steps[k - 1].time);
    }
    EXPECT_TRUE(close(sumOver(*r.results, steps[k], "sum_z", m.bottom), -2.5 * std::min(t, 1.0), 1e-5));
    EXPECT_TRUE(close(sumOver(*r.results, steps[k], "sum_x", m.bottom), 0.6 * std::max(t - 1.0, 0.0), 1e-5, 1e-6));
  }
}

}  // namespace
}  // namespace vorbix::test
