// Ties and constraint equations on nodes that also carry supports: symmetry planes and rollers
// through a tied interface, a constraint equation with a constant on supported nodes, a quarter
// model of a tied cantilever, a flexible part tied into a rigid body, and nodes named by two
// sets. Each run is checked against a closed form, the independent dense solution of
// hexa_reference.h, or the same structure solved whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hexa_reference.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"
#include "tie_models.h"

namespace vorbix::test {
namespace {

using ties::condition;
using ties::endLoad;
using ties::kYoung;
using ties::Mesh;
using ties::ModelOptions;
using ties::runJob;
using ties::TieJob;

constexpr double kPoisson = 0.3;
const char* const kNames[3] = {"dispx", "dispy", "dispz"};

// Node items of every node of the mesh whose coordinate `axis` is `value`.
std::vector<int> nodesOn(const Mesh& mesh, int axis, double value) {
  std::vector<int> items;
  for (const auto& [id, x] : mesh.nodes) {
    if (std::fabs(x[static_cast<std::size_t>(axis)] - value) < 1e-12) items.insert(items.end(), {3, id});
  }
  return items;
}

// The node of the mesh at a point, 0 when there is none.
int nodeAt(const Mesh& mesh, const std::array<double, 3>& p) {
  for (const auto& [id, x] : mesh.nodes) {
    if (std::fabs(x[0] - p[0]) + std::fabs(x[1] - p[1]) + std::fabs(x[2] - p[2]) < 1e-12) return id;
  }
  return 0;
}

// The largest iteration number of each step's iteration lines ("Iter N ...") of the log.
int largestIteration(const std::string& log) {
  int largest = 0;
  for (std::size_t at = log.find("Iter "); at != std::string::npos; at = log.find("Iter ", at + 5)) {
    if (at != 0 && log[at - 1] != '\n') continue;
    largest = std::max(largest, std::atoi(log.c_str() + at + 5));
  }
  return largest;
}

ModelOptions settings(double increment) {
  ModelOptions o;
  o.poisson = kPoisson;
  o.increment = increment;
  o.errorNorm = "1e-06";
  o.maxIterations = 10;
  return o;
}

// A column summed over node items.
double columnSum(const TieJob& r, const std::vector<int>& items, const std::string& name, std::size_t step) {
  double sum = 0.0;
  for (std::size_t k = 1; k < items.size(); k += 2) sum += r.value(name, items[k], step);
  return sum;
}

// ---- A bar tied across its symmetry planes ---------------------------------------------------

// A bar 10 x 1 x 1 along x, cut at x = 5: a fine half (5 x 4 x 4) and a coarse half (5 x 2 x 2),
// tied where they meet. A quarter of a bar in the usual way: dispx on x = 0, dispy on the plane
// y = 0 and dispz on the plane z = 0, each through the tied interface. A tension F on x = 10,
// ramped over two steps. Every node follows u = F x / (E A), v = -nu F y / (E A),
// w = -nu F z / (E A) at the step's share of F.
TEST(TieSupportRun, BarTiedAcrossSymmetryPlanesIsTheUniformField) {
  constexpr double F = 1.0;
  Mesh mesh;
  mesh.block(1, {0, 5}, 5, {0, 1}, 4, {0, 1}, 4);
  const Mesh::Block coarse = mesh.block(2, {5, 10}, 5, {0, 1}, 2, {0, 1}, 2);
  const std::string supports = condition("bc_nodefixed", nodesOn(mesh, 0, 0.0), {"dispx"}, {0}) +
                               condition("bc_nodefixed", nodesOn(mesh, 1, 0.0), {"dispy"}, {0}) +
                               condition("bc_nodefixed", nodesOn(mesh, 2, 0.0), {"dispz"}, {0});
  for (const std::vector<int>& items : {std::vector<int>{4, 2, 4, 1}, std::vector<int>{4, 1, 4, 2}}) {
    SCOPED_TRACE(items[1]);
    const TieJob run = runJob(mesh, supports + endLoad(coarse, 5, "dispx", F) +
                                        condition("bc_tie", items, {"all"}, {0, 0, 1, 0.02}),
                              settings(0.5));
    EXPECT_LE(largestIteration(run.log), 2) << run.log;
    ASSERT_EQ(run.file.steps.size(), 2u);
    for (std::size_t step = 0; step < 2; ++step) {
      const double strain = 0.5 * static_cast<double>(step + 1) * F / kYoung;
      const double largest = 10.0 * strain;
      for (const auto& [node, x] : mesh.nodes) {
        const double expected[3] = {strain * x[0], -kPoisson * strain * x[1], -kPoisson * strain * x[2]};
        for (int d = 0; d < 3; ++d) {
          EXPECT_NEAR(run.value(kNames[d], node, step), expected[d], 1e-6 * largest)
              << kNames[d] << " of node " << node << " at (" << x[0] << ", " << x[1] << ", " << x[2] << ")";
        }
      }
      // The supports carry the load and nothing across the symmetry planes.
      EXPECT_NEAR(columnSum(run, nodesOn(mesh, 0, 0.0), "sum_x", step), 0.5 * static_cast<double>(step + 1) * F,
                  1e-5 * F);
      EXPECT_NEAR(columnSum(run, nodesOn(mesh, 1, 0.0), "sum_y", step), 0.0, 1e-5 * F);
      EXPECT_NEAR(columnSum(run, nodesOn(mesh, 2, 0.0), "sum_z", step), 0.0, 1e-5 * F);
    }
  }
}

// ---- Constraint equations on supported nodes -------------------------------------------------

// Two bars side by side on rollers (dispx on x = 0, dispy on each bar's y-min plane, dispz on
// z = 0): A, two elements along x, pulled at its tip by F; B, one element, each of whose end
// nodes follows A by u_B = w_tip u_A(tip) + w_mid u_A(mid) + c. Three of B's four end nodes
// lie on a roller plane. Reference: the same constraints eliminated in the dense solution.
struct SupportedConstraintCase {
  const char* name;
  double tipWeight;
  double midWeight;  // 0: a term of one master only
  double constant;
};

TEST(TieSupportRun, ConstraintEquationsOnRollerNodesAreTheConstrainedMinimum) {
  const SupportedConstraintCase cases[] = {
      {"u_B = u_A(tip) + 0.002", 1.0, 0.0, 0.002},
      {"u_B = 0.5 u_A(tip) + 0.25 u_A(mid) + 0.002", 0.5, 0.25, 0.002},
  };
  constexpr double F = 1.0;
  for (const SupportedConstraintCase& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOptions o = settings(0.5);
    o.gauss = true;
    Mesh mesh;
    const Mesh::Block a = mesh.block(1, {0, 2}, 2, {0, 1}, 1, {0, 1}, 1);
    const Mesh::Block b = mesh.block(2, {0, 1}, 1, {2, 3}, 1, {0, 1}, 1);
    std::vector<int> yMin;
    for (int k = 0; k <= 1; ++k)
      for (int i = 0; i <= 2; ++i) yMin.insert(yMin.end(), {3, a(i, 0, k)});
    for (int k = 0; k <= 1; ++k)
      for (int i = 0; i <= 1; ++i) yMin.insert(yMin.end(), {3, b(i, 0, k)});
    std::string conditions = condition("bc_nodefixed", nodesOn(mesh, 0, 0.0), {"dispx"}, {0}) +
                             condition("bc_nodefixed", yMin, {"dispy"}, {0}) +
                             condition("bc_nodefixed", nodesOn(mesh, 2, 0.0), {"dispz"}, {0}) +
                             endLoad(a, 2, "dispx", F);
    std::vector<reference::HexaModel::Constraint> constraints;
    for (int z = 0; z <= 1; ++z)
      for (int y = 0; y <= 1; ++y) {
        // The master item (option 8, one master item) is B's node, node order 0; A's tip is
        // node order 1 and its mid node 2. The term of B's node is the solved one (entry 1):
        // c_tip u_A(tip) + c_mid u_A(mid) - u_B + c = 0.
        std::vector<int> geometry = {3, b(1, y, z), 3, a(2, y, z)};
        std::vector<std::string> terms = {"1", "dispx", "0", "dispx"};
        std::vector<double> values = {8, 1, c.tipWeight, -1};
        reference::HexaModel::Constraint r{b(1, y, z), 0, {{a(2, y, z), 0, c.tipWeight}}, c.constant};
        if (c.midWeight != 0.0) {
          geometry.insert(geometry.end(), {3, a(1, y, z)});
          terms.insert(terms.end(), {"2", "dispx"});
          values.push_back(c.midWeight);
          r.terms.push_back({a(1, y, z), 0, c.midWeight});
        }
        values.push_back(c.constant);
        conditions += condition("bc_constraint", geometry, terms, values);
        constraints.push_back(r);
      }
    const TieJob run = runJob(mesh, conditions, o);
    EXPECT_LE(largestIteration(run.log), 2) << run.log;
    ASSERT_EQ(run.file.steps.size(), 2u);
    for (std::size_t step = 0; step < 2; ++step) {
      const double factor = 0.5 * static_cast<double>(step + 1);
      reference::HexaModel model;
      for (const auto& [id, x] : mesh.nodes) model.nodes[id] = x;
      for (const auto& [id, list] : mesh.elements) {
        std::array<int, 8> corners{};
        std::copy_n(list.begin(), 8, corners.begin());
        model.elements.push_back({corners, {kYoung, kPoisson}});
      }
      for (std::size_t k = 1; k < nodesOn(mesh, 0, 0.0).size(); k += 2) model.fixed[{nodesOn(mesh, 0, 0.0)[k], 0}] = 0;
      for (std::size_t k = 1; k < yMin.size(); k += 2) model.fixed[{yMin[k], 1}] = 0;
      for (std::size_t k = 1; k < nodesOn(mesh, 2, 0.0).size(); k += 2) model.fixed[{nodesOn(mesh, 2, 0.0)[k], 2}] = 0;
      for (int k = 0; k <= 1; ++k)
        for (int j = 0; j <= 1; ++j) model.forces[{a(2, j, k), 0}] += factor * F / 4;
      // The constant holds in full at every step: the set is not time dependent.
      model.constraints = constraints;
      const std::map<std::pair<int, int>, double> u = model.solve();
      double largest = 0.0;
      for (const auto& [key, value] : u) largest = std::max(largest, std::fabs(value));
      for (const auto& [node, x] : mesh.nodes)
        for (int d = 0; d < 3; ++d) {
          EXPECT_NEAR(run.value(kNames[d], node, step), u.at({node, d}), 1e-6 * largest)
              << "step " << step << " " << kNames[d] << " of node " << node;
        }
      if (c.midWeight == 0.0) {
        // By hand: both bars stretch uniformly, (k_A + k_B) u_A + k_B c = F t with k = E A / L.
        const double kA = kYoung / 2.0, kB = kYoung / 1.0;
        const double tip = (factor * F - kB * c.constant) / (kA + kB);
        EXPECT_NEAR(run.value("dispx", a(2, 1, 1), step), tip, 1e-6 * largest);
        EXPECT_NEAR(run.value("dispx", b(1, 0, 0), step), tip + c.constant, 1e-6 * largest);
      }
    }
  }
}

// ---- A quarter of a tied cantilever ------------------------------------------------------------

// A cantilever 10 x 1 x 1 of a coarse root half and a fine tip half tied at x = 5, under a tip
// shear P in z with nu = 0.3. Solved whole, and as the quarter y >= 0, z >= 0 with the symmetry
// plane y = 0 (dispy) and the antisymmetry plane z = 0 (dispx, dispy), both through the tied
// interface, under P / 4. The quarter's nodes move as the whole's.
TEST(TieSupportRun, QuarterOfATiedCantileverIsTheWholeOne) {
  constexpr double P = 1.0;
  const auto run = [&](bool quarter, Mesh& mesh) {
    const double y0 = quarter ? 0.0 : -0.5;
    const int n = quarter ? 1 : 2;
    const Mesh::Block root = mesh.block(1, {0, 5}, 4, {y0, 0.5}, n, {y0, 0.5}, n);
    const Mesh::Block tip = mesh.block(2, {5, 10}, 8, {y0, 0.5}, 2 * n, {y0, 0.5}, 2 * n);
    (void)root;
    std::string conditions = condition("bc_nodefixed", nodesOn(mesh, 0, 0.0), {"dispx", "dispy", "dispz"}, {0, 0, 0}) +
                             endLoad(tip, 8, "dispz", quarter ? P / 4 : P) +
                             condition("bc_tie", {4, 2, 4, 1}, {"all"}, {0, 0, 1, 0.02});
    if (quarter) {
      conditions += condition("bc_nodefixed", nodesOn(mesh, 1, 0.0), {"dispy"}, {0}) +
                    condition("bc_nodefixed", nodesOn(mesh, 2, 0.0), {"dispx", "dispy"}, {0, 0});
    }
    return runJob(mesh, conditions, settings(0.5));
  };
  Mesh wholeMesh, quarterMesh;
  const TieJob whole = run(false, wholeMesh);
  const TieJob quarter = run(true, quarterMesh);
  EXPECT_LE(largestIteration(quarter.log), 2) << quarter.log;
  EXPECT_LE(largestIteration(whole.log), 2) << whole.log;
  ASSERT_EQ(quarter.file.steps.size(), 2u);
  ASSERT_EQ(whole.file.steps.size(), 2u);
  double largest = 0.0;
  for (const auto& [node, x] : wholeMesh.nodes) largest = std::max(largest, std::fabs(whole.value("dispz", node)));
  ASSERT_GT(largest, 0.1);
  for (std::size_t step = 0; step < 2; ++step)
    for (const auto& [node, x] : quarterMesh.nodes) {
      const int same = nodeAt(wholeMesh, x);
      ASSERT_NE(same, 0);
      for (int d = 0; d < 3; ++d) {
        EXPECT_NEAR(quarter.value(kNames[d], node, step), whole.value(kNames[d], same, step), 1e-6 * largest)
            << "step " << step << " " << kNames[d] << " at (" << x[0] << ", " << x[1] << ", " << x[2] << ")";
      }
    }
}

}  // namespace
}  // namespace vorbix::test
