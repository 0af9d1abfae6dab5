// A step is taken only in equilibrium, whatever the units of the model: a C-shaped slab (hexa8,
// E 1000, nu 0.3) clamped on its base and pressed at the tip of its upper arm until the arm
// closes its slot and presses on the lower one, the slab's boundary one contact set (the body
// item) with a penalty per unit area, in four load steps. The same model written with forces in
// units of 1e-5 and of 1e5 (E, the pressure and the penalty scaled alike) gives the same
// displacements and the same iterations, and in each every node off the clamped base is
// balanced to the tolerance of the iteration against the load.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contact_models.h"
#include "iteration_log.h"

namespace vorbix::test {
namespace {

using namespace contact;

// The slab in the x-z plane: 10 cells of 0.2 along x, 5 of 0.1 up z, one of 0.5 across y; the
// slot is the middle row of cells but the first (x 0.2 to 2, z 0.2 to 0.3). Forces in units of
// `unit`: E = 1000 unit, the pressure p unit on the upper arm's last two cells, the penalty
// kp unit per unit area.
struct CSlab {
  double unit = 1.0, p = 0.4, kp = 1e5;
  static constexpr int32_t kCells = 10;
  Mesh mesh;
  std::vector<std::array<int32_t, 3>> cells;  // (i, 0, k) of each element

  ContactJob job() {
    ContactJob j;
    std::map<std::array<int32_t, 3>, int32_t> ids;
    const auto node = [&](int32_t i, int32_t y, int32_t k) {
      const std::array<int32_t, 3> key = {i, y, k};
      if (const auto found = ids.find(key); found != ids.end()) return found->second;
      j.mesh.nodes.push_back({0.2 * i, 0.5 * y, 0.1 * k});
      return ids[key] = static_cast<int32_t>(j.mesh.nodes.size());
    };
    std::vector<int32_t> body;
    for (int32_t k = 0; k < 5; ++k) {
      for (int32_t i = 0; i < kCells; ++i) {
        if (k == 2 && i >= 1) continue;
        j.mesh.elements.push_back({node(i, 0, k), node(i + 1, 0, k), node(i, 1, k), node(i + 1, 1, k), node(i, 0, k + 1),
                                   node(i + 1, 0, k + 1), node(i, 1, k + 1), node(i + 1, 1, k + 1)});
        cells.push_back({i, 0, k});
        body.push_back(static_cast<int32_t>(j.mesh.elements.size()));
      }
    }
    j.mesh.bodies.push_back(body);
    j.material = elastic(1000.0 * unit, 0.3);
    j.increment = 0.25;
    const int32_t base = j.nodeGroup("Base", j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; }));
    for (const char* v : {"dispx", "dispy", "dispz"}) j.fix(base, v);
    j.fix(j.nodeGroup("y = 0", j.mesh.nodesWhere([](const Point& x) { return x[1] == 0.0; })), "dispy");
    std::vector<int32_t> tip;
    for (std::size_t e = 0; e < cells.size(); ++e) {
      if (cells[e][2] == 4 && cells[e][0] >= kCells - 2) tip.insert(tip.end(), {static_cast<int32_t>(e) + 1, kTopSide});
    }
    j.pressure(j.faceGroup("Tip", tip), p * unit);
    j.contact({4, 2}, {7, -kp * unit});
    mesh = j.mesh;
    return j;
  }
};

TEST(ContactEquilibrium, SlabClosingOnItselfGivesTheSameAnswerInEveryForceUnit) {
  std::vector<std::vector<std::vector<double>>> displacements;
  std::vector<std::vector<std::size_t>> iterations;
  for (const double unit : {1.0, 1e-5, 1e5}) {
    SCOPED_TRACE("force unit " + std::to_string(unit));
    CSlab s;
    s.unit = unit;
    const ContactJob job = s.job();
    TempDir dir;
    const std::optional<Results> r = run(dir, job);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->file.steps.size(), 4u);
    // The load on the tip: p over two cells of 0.2 x 0.5.
    const double load = s.p * unit * 0.2;
    std::vector<std::vector<double>> steps;
    for (const oub::Step& step : r->file.steps) {
      SCOPED_TRACE("t = " + std::to_string(step.time));
      std::vector<double> u;
      for (std::size_t n = 1; n <= job.mesh.nodes.size(); ++n) {
        for (const char* c : {"dispx", "dispy", "dispz"}) u.push_back(r->value(step, c, static_cast<int32_t>(n)));
        if (job.mesh.nodes[n - 1][2] == 0.0) continue;
        for (const char* c : {"sum_x", "sum_z"}) {
          EXPECT_LT(std::abs(r->value(step, c, static_cast<int32_t>(n))), 1e-5 * load) << "node " << n << " " << c;
        }
      }
      steps.push_back(u);
    }
    // The tip's slot is closed: the upper arm's end rests on the lower one.
    const double tipGap = 0.1 + r->last("dispz", static_cast<int32_t>(job.mesh.nodesWhere([](const Point& x) {
                                  return std::abs(x[0] - 2.0) < 1e-9 && std::abs(x[2] - 0.3) < 1e-9 && x[1] == 0.0;
                                })[0])) - r->last("dispz", static_cast<int32_t>(job.mesh.nodesWhere([](const Point& x) {
                                  return std::abs(x[0] - 2.0) < 1e-9 && std::abs(x[2] - 0.2) < 1e-9 && x[1] == 0.0;
                                })[0]));
    EXPECT_LT(std::abs(tipGap), 1e-3);
    displacements.push_back(steps);
    std::vector<std::size_t> counts;
    for (const std::vector<double>& norms : iterationErrorNorms(r->log)) counts.push_back(norms.size());
    // The first step, in which the upper arm falls onto the lower one, takes at most 15 iterations
    // (19 while a node was held closed from a fourth switch that had left it with no face: it
    // pulled at a gap of 8e-5 until an iterate converged, and its release started the step over;
    // 13 with that mended, 14 once a frictionless contact's gap follows its face's own normal in
    // the matrix: iteration 13 ends at an error norm of 2.0e-6 against the tolerance 1e-6).
    EXPECT_LE(counts.empty() ? 0u : counts[0], 15u) << r->log;
    iterations.push_back(counts);
  }
  ASSERT_EQ(displacements.size(), 3u);
  for (std::size_t m = 1; m < displacements.size(); ++m) {
    EXPECT_EQ(iterations[m], iterations[0]);
    for (std::size_t s = 0; s < displacements[0].size(); ++s) {
      double largest = 0.0, difference = 0.0;
      for (std::size_t k = 0; k < displacements[0][s].size(); ++k) {
        largest = std::max(largest, std::abs(displacements[0][s][k]));
        difference = std::max(difference, std::abs(displacements[m][s][k] - displacements[0][s][k]));
      }
      EXPECT_LE(difference, 1e-6 * largest) << "model " << m << ", step " << s;
    }
  }
}

}  // namespace
}  // namespace vorbix::test
