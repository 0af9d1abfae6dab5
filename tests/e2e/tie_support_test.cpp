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
using ties::largestIteration;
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
  const Mesh::Block fine = mesh.block(1, {0, 5}, 5, {0, 1}, 4, {0, 1}, 4);
  const Mesh::Block coarse = mesh.block(2, {5, 10}, 5, {0, 1}, 2, {0, 1}, 2);
  const std::string supports = condition("bc_nodefixed", nodesOn(mesh, 0, 0.0), {"dispx"}, {0}) +
                               condition("bc_nodefixed", nodesOn(mesh, 1, 0.0), {"dispy"}, {0}) +
                               condition("bc_nodefixed", nodesOn(mesh, 2, 0.0), {"dispz"}, {0});
  // Both parts tied to each other, in either order; and the fine half's interface nodes tied to
  // the coarse half through twin nodes (option 8, one master item).
  std::vector<int> twinItems = {4, 2};
  for (int k = 0; k <= fine.nz; ++k)
    for (int j = 0; j <= fine.ny; ++j) twinItems.insert(twinItems.end(), {3, fine(fine.nx, j, k)});
  const std::pair<std::vector<int>, std::vector<double>> ties[] = {
      {{4, 2, 4, 1}, {0, 0, 1, 0.02}}, {{4, 1, 4, 2}, {0, 0, 1, 0.02}}, {twinItems, {8, 1, 1, 0.02}}};
  for (const auto& [items, values] : ties) {
    SCOPED_TRACE(items[1] + 10 * static_cast<int>(values[0]));
    const TieJob run = runJob(mesh, supports + endLoad(coarse, 5, "dispx", F) +
                                        condition("bc_tie", items, {"all"}, values),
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

// The reference model of a mesh on rollers: dispx held on x = 0, dispy at the node items of
// yMin, dispz on z = 0.
reference::HexaModel onRollers(const Mesh& mesh, const std::vector<int>& yMin) {
  reference::HexaModel model;
  for (const auto& [id, x] : mesh.nodes) model.nodes[id] = x;
  for (const auto& [id, list] : mesh.elements) {
    std::array<int, 8> corners{};
    std::copy_n(list.begin(), 8, corners.begin());
    model.elements.push_back({corners, {kYoung, kPoisson}});
  }
  const std::pair<int, std::vector<int>> held[3] = {{0, nodesOn(mesh, 0, 0.0)}, {1, yMin}, {2, nodesOn(mesh, 2, 0.0)}};
  for (const auto& [direction, items] : held)
    for (std::size_t k = 1; k < items.size(); k += 2) model.fixed[{items[k], direction}] = 0.0;
  return model;
}

// Every value of a step against the reference, to 1e-6 of its largest value; returns that.
double expectReference(const TieJob& run, std::size_t step, const Mesh& mesh,
                       const std::map<std::pair<int, int>, double>& u) {
  double largest = 0.0;
  for (const auto& [key, value] : u) largest = std::max(largest, std::fabs(value));
  for (const auto& [node, x] : mesh.nodes)
    for (int d = 0; d < 3; ++d) {
      EXPECT_NEAR(run.value(kNames[d], node, step), u.at({node, d}), 1e-6 * largest)
          << "step " << step << " " << kNames[d] << " of node " << node;
    }
  return largest;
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
      reference::HexaModel model = onRollers(mesh, yMin);
      for (int k = 0; k <= 1; ++k)
        for (int j = 0; j <= 1; ++j) model.forces[{a(2, j, k), 0}] += factor * F / 4;
      // The constant holds in full at every step: the set is not time dependent.
      model.constraints = constraints;
      const double largest = expectReference(run, step, mesh, model.solve());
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
  // With twins: the tip half's interface nodes follow the root half through twin nodes (option
  // 8, one master item), the root half's face nodes their twins.
  const auto run = [&](bool quarter, bool twins, Mesh& mesh) {
    const double y0 = quarter ? 0.0 : -0.5;
    const int n = quarter ? 1 : 2;
    mesh.block(1, {0, 5}, 4, {y0, 0.5}, n, {y0, 0.5}, n);
    const Mesh::Block tip = mesh.block(2, {5, 10}, 8, {y0, 0.5}, 2 * n, {y0, 0.5}, 2 * n);
    std::vector<int> items = {4, 2, 4, 1};
    std::vector<double> values = {0, 0, 1, 0.02};
    if (twins) {
      items = {4, 1};
      for (int k = 0; k <= tip.nz; ++k)
        for (int j = 0; j <= tip.ny; ++j) items.insert(items.end(), {3, tip(0, j, k)});
      values = {8, 1, 1, 0.02};
    }
    std::string conditions = condition("bc_nodefixed", nodesOn(mesh, 0, 0.0), {"dispx", "dispy", "dispz"}, {0, 0, 0}) +
                             endLoad(tip, 8, "dispz", quarter ? P / 4 : P) + condition("bc_tie", items, {"all"}, values);
    if (quarter) {
      conditions += condition("bc_nodefixed", nodesOn(mesh, 1, 0.0), {"dispy"}, {0}) +
                    condition("bc_nodefixed", nodesOn(mesh, 2, 0.0), {"dispx", "dispy"}, {0, 0});
    }
    return runJob(mesh, conditions, settings(0.5));
  };
  for (const bool twins : {false, true}) {
    SCOPED_TRACE(twins ? "twin nodes" : "parts tied to each other");
    Mesh wholeMesh, quarterMesh;
    const TieJob whole = run(false, twins, wholeMesh);
    const TieJob quarter = run(true, twins, quarterMesh);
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
}

// Two blocks tied across matching nodes are one piece. The roller dispy is put on the plane
// y = 0 of the dependent block only (B, whose interface nodes follow A's coincident ones): the
// interface nodes on it hold their point, A's coincident nodes included, as in the one-piece
// model with the roller on the same points. Under a pull and a sideways shear at x = 2.
TEST(TieSupportRun, SupportOnOneSideOfAMatchingTieHoldsThePoint) {
  const auto loads = [](const Mesh::Block& end, int column) {
    return endLoad(end, column, "dispx", 1.0) + endLoad(end, column, "dispy", 0.2);
  };
  std::vector<int> rollerOnB;
  Mesh tied;
  tied.block(1, {0, 1}, 2, {0, 1}, 2, {0, 1}, 2);
  const Mesh::Block b = tied.block(2, {1, 2}, 2, {0, 1}, 2, {0, 1}, 2);
  for (int k = 0; k <= b.nz; ++k)
    for (int i = 0; i <= b.nx; ++i) rollerOnB.insert(rollerOnB.end(), {3, b(i, 0, k)});
  const TieJob split = runJob(tied,
                              condition("bc_nodefixed", nodesOn(tied, 0, 0.0), {"dispx"}, {0}) +
                                  condition("bc_nodefixed", rollerOnB, {"dispy"}, {0}) +
                                  condition("bc_nodefixed", nodesOn(tied, 2, 0.0), {"dispz"}, {0}) + loads(b, 2) +
                                  condition("bc_tie", {4, 2, 4, 1}, {"all"}, {0, 0, 1, 0.02}),
                              settings(0.5));
  EXPECT_LE(largestIteration(split.log), 2) << split.log;

  Mesh whole;
  const Mesh::Block w = whole.block(1, {0, 2}, 4, {0, 1}, 2, {0, 1}, 2);
  std::vector<int> roller;
  for (int k = 0; k <= w.nz; ++k)
    for (int i = 2; i <= w.nx; ++i) roller.insert(roller.end(), {3, w(i, 0, k)});
  const TieJob one = runJob(whole,
                            condition("bc_nodefixed", nodesOn(whole, 0, 0.0), {"dispx"}, {0}) +
                                condition("bc_nodefixed", roller, {"dispy"}, {0}) +
                                condition("bc_nodefixed", nodesOn(whole, 2, 0.0), {"dispz"}, {0}) + loads(w, 4),
                            settings(0.5));
  double largest = 0.0;
  for (const auto& [node, x] : whole.nodes) largest = std::max(largest, std::fabs(one.value("dispy", node)));
  ASSERT_GT(largest, 1e-4);
  for (std::size_t step = 0; step < 2; ++step)
    for (const auto& [node, x] : tied.nodes) {
      const int same = nodeAt(whole, x);
      for (int d = 0; d < 3; ++d) {
        EXPECT_NEAR(split.value(kNames[d], node, step), one.value(kNames[d], same, step), 1e-6 * largest)
            << "step " << step << " " << kNames[d] << " of node " << node << " at (" << x[0] << ", " << x[1] << ", "
            << x[2] << ")";
      }
    }
}

// ---- A flexible part tied into a rigid body ---------------------------------------------------

const std::vector<std::string> kSixMotions = {"dispx", "dispy", "dispz", "rotx", "roty", "rotz"};
const std::string kRigidBody = "<prop_mass_density><value>7</value></prop_mass_density>"
                               "<prop_rigidbody><grouped>1</grouped></prop_rigidbody>";

// A cantilever 10 x 1 x 1 whose root half (x <= 5, two elements) is a rigid body held fixed, and
// whose tip half (8 x 2 x 2 elements) is tied to it at x = 5, under a tip shear and a pull over
// two steps. The tip half answers as itself clamped at x = 5, and the body's support carries the
// loads.
TEST(TieSupportRun, FlexibleHalfTiedIntoAFixedRigidBodyIsTheHalfClamped) {
  constexpr double kShear = 1.0, kPull = 10.0;
  Mesh tied;
  tied.block(1, {0, 5}, 2, {0, 1}, 1, {0, 1}, 1);
  const Mesh::Block tip = tied.block(2, {5, 10}, 8, {0, 1}, 2, {0, 1}, 2);
  ModelOptions o = settings(0.5);
  o.partProperties[1] = kRigidBody;
  const std::string loads = endLoad(tip, 8, "dispz", kShear) + endLoad(tip, 8, "dispx", kPull);
  const TieJob withBody = runJob(tied, condition("bc_rigidbody_fixed", {4, 1}, kSixMotions, {0, 0, 0, 0, 0, 0}) + loads +
                                           condition("bc_tie", {4, 2, 4, 1}, {"all"}, {0, 0, 1, 0.02}),
                                 o);
  EXPECT_LE(largestIteration(withBody.log), 2) << withBody.log;

  // A roller through the interface would hold nodes whose motion is the body's: refused, naming
  // the node.
  {
    TempDir dir;
    writeFile(dir.file("job.fe"), tied.fe());
    writeFile(dir.file("job.geo"), tied.geo());
    writeFile(dir.file("job.xmd"),
              ties::modelText(tied,
                              condition("bc_rigidbody_fixed", {4, 1}, kSixMotions, {0, 0, 0, 0, 0, 0}) + loads +
                                  condition("bc_tie", {4, 2, 4, 1}, {"all"}, {0, 0, 1, 0.02}) +
                                  condition("bc_nodefixed", nodesOn(tied, 1, 0.0), {"dispy"}, {0}),
                              o));
    EXPECT_NE(runProgram(dir, dir.file("job.xmd"), true), std::optional<int>(0));
    const std::string log = readFile(dir.file("job.log"));
    EXPECT_NE(log.find("follows rigid body 1 and also carries a support or a prescribed value"), std::string::npos)
        << log;
  }

  Mesh alone;
  const Mesh::Block half = alone.block(1, {5, 10}, 8, {0, 1}, 2, {0, 1}, 2);
  const TieJob clamped = runJob(alone,
                                condition("bc_nodefixed", nodesOn(alone, 0, 5.0), {"dispx", "dispy", "dispz"}, {0, 0, 0}) +
                                    endLoad(half, 8, "dispz", kShear) + endLoad(half, 8, "dispx", kPull),
                                settings(0.5));
  ASSERT_EQ(withBody.file.steps.size(), 2u);
  ASSERT_EQ(clamped.file.steps.size(), 2u);
  double largest = 0.0;
  for (const auto& [node, x] : alone.nodes) largest = std::max(largest, std::fabs(clamped.value("dispz", node)));
  ASSERT_GT(largest, 0.1);
  for (std::size_t step = 0; step < 2; ++step) {
    for (const auto& [node, x] : alone.nodes) {
      const int same = nodeAt(tied, x);
      for (int d = 0; d < 3; ++d) {
        EXPECT_NEAR(withBody.value(kNames[d], same, step), clamped.value(kNames[d], node, step), 1e-6 * largest)
            << "step " << step << " " << kNames[d] << " at (" << x[0] << ", " << x[1] << ", " << x[2] << ")";
      }
    }
    // The body's master node, after the mesh's nodes, carries the reactions: they balance the
    // loads of the step.
    const int master = static_cast<int>(tied.nodes.size()) + 1;
    const double factor = 0.5 * static_cast<double>(step + 1);
    EXPECT_NEAR(withBody.value("sum_x", master, step), factor * kPull, 1e-5 * kPull) << withBody.log;
    EXPECT_NEAR(withBody.value("sum_y", master, step), 0.0, 1e-5 * kPull);
    EXPECT_NEAR(withBody.value("sum_z", master, step), factor * kShear, 1e-5 * kPull);
    // And the loads' moment about it (the body's centre, x = 2.5 on the bar's axis): the pull
    // acts on the axis, the shear 7.5 away.
    EXPECT_NEAR(withBody.value("sum_mx", master, step), 0.0, 1e-5 * kPull);
    EXPECT_NEAR(withBody.value("sum_my", master, step), -7.5 * factor * kShear, 1e-5 * kPull);
    EXPECT_NEAR(withBody.value("sum_mz", master, step), 0.0, 1e-5 * kPull);
    // The body stays where it is.
    for (const auto& [node, x] : tied.nodes) {
      if (x[0] > 5.0 - 1e-12) continue;
      for (int d = 0; d < 3; ++d) EXPECT_EQ(withBody.value(kNames[d], node, step), 0.0);
    }
  }
}

// A constraint equation whose terms are values of tied nodes. A, one element [0, 1]^3, and B,
// one element beside it along x, tied where they meet (B's nodes there follow A's); a third
// block C beside A whose end nodes follow B's tied nodes by u_C = 0.5 u_B + 0.001, written after
// the tie. All three on rollers, B pulled at its far end over two steps. The equation reads B's
// tied values, which are A's: reference, the dense solution with u_B = u_A on the tied face and
// u_C = 0.5 u_A + 0.001.
TEST(TieSupportRun, EquationOverTiedNodesReadsTheirMasters) {
  ModelOptions o = settings(0.5);
  o.gauss = true;
  Mesh mesh;
  const Mesh::Block a = mesh.block(1, {0, 1}, 1, {0, 1}, 1, {0, 1}, 1);
  const Mesh::Block b = mesh.block(2, {1, 2}, 1, {0, 1}, 1, {0, 1}, 1);
  const Mesh::Block c = mesh.block(3, {0, 1}, 1, {2, 3}, 1, {0, 1}, 1);
  std::vector<int> yMin;
  for (const Mesh::Block* block : {&a, &b, &c})
    for (int k = 0; k <= 1; ++k)
      for (int i = 0; i <= 1; ++i) yMin.insert(yMin.end(), {3, (*block)(i, 0, k)});
  std::string conditions = condition("bc_nodefixed", nodesOn(mesh, 0, 0.0), {"dispx"}, {0}) +
                           condition("bc_nodefixed", yMin, {"dispy"}, {0}) +
                           condition("bc_nodefixed", nodesOn(mesh, 2, 0.0), {"dispz"}, {0}) +
                           endLoad(b, 1, "dispx", 1.0) + condition("bc_tie", {4, 2, 4, 1}, {"all"}, {0, 0, 1, 0.02});
  reference::HexaModel model = onRollers(mesh, yMin);
  for (int z = 0; z <= 1; ++z)
    for (int y = 0; y <= 1; ++y) {
      conditions += condition("bc_constraint", {3, c(1, y, z), 3, b(0, y, z)}, {"1", "dispx", "0", "dispx"},
                              {8, 1, 0.5, -1, 0.001});
      for (int d = 0; d < 3; ++d) {
        // The tie holds where B's value is not held by a roller itself.
        if (model.fixed.count({b(0, y, z), d}) == 0) model.constraints.push_back({b(0, y, z), d, {{a(1, y, z), d, 1.0}}, 0.0});
      }
      model.constraints.push_back({c(1, y, z), 0, {{a(1, y, z), 0, 0.5}}, 0.001});
    }
  const TieJob run = runJob(mesh, conditions, o);
  EXPECT_LE(largestIteration(run.log), 2) << run.log;
  ASSERT_EQ(run.file.steps.size(), 2u);
  for (std::size_t step = 0; step < 2; ++step) {
    const double factor = 0.5 * static_cast<double>(step + 1);
    model.forces.clear();
    for (int k = 0; k <= 1; ++k)
      for (int j = 0; j <= 1; ++j) model.forces[{b(1, j, k), 0}] = factor / 4;
    expectReference(run, step, mesh, model.solve());
  }
}

// ---- Nodes named by two sets ------------------------------------------------------------------

// The value of a column at a point of a block (on its boundary or inside): trilinear in the
// nodes of the element that holds the point.
double blockValue(const TieJob& run, const Mesh& mesh, const Mesh::Block& b, const std::array<double, 3>& p,
                  const std::string& name) {
  const std::array<double, 3> lower = mesh.nodes.at(b(0, 0, 0));
  const std::array<double, 3> upper = mesh.nodes.at(b(b.nx, b.ny, b.nz));
  const int n[3] = {b.nx, b.ny, b.nz};
  int cell[3];
  double s[3];
  for (int a = 0; a < 3; ++a) {
    const double t = (p[static_cast<std::size_t>(a)] - lower[static_cast<std::size_t>(a)]) /
                     (upper[static_cast<std::size_t>(a)] - lower[static_cast<std::size_t>(a)]) * n[a];
    cell[a] = std::clamp(static_cast<int>(std::floor(t)), 0, n[a] - 1);
    s[a] = t - cell[a];
  }
  double value = 0.0;
  for (int c = 0; c < 8; ++c) {
    const int d[3] = {c & 1, c >> 1 & 1, c >> 2 & 1};
    double w = 1.0;
    for (int a = 0; a < 3; ++a) w *= d[a] != 0 ? s[a] : 1.0 - s[a];
    if (w != 0.0) value += w * run.value(name, b(cell[0] + d[0], cell[1] + d[1], cell[2] + d[2]));
  }
  return value;
}

// A bar of a fine half A (x <= 5) and a coarse half B tied at x = 5 (the first set), under a cap
// C along its whole top, tied to both halves (the second set). The nodes of A on the edge x = 5,
// y = 1 lie on both interfaces: they keep the first set's tie, and the second ties the cap
// through them. Clamped at x = 0, under a tip shear and a pull on B over two steps: A's
// interface follows B's face, and the cap's underside follows the bar's top, everywhere.
TEST(TieSupportRun, NodesOnTwoTiedInterfacesKeepBothTies) {
  Mesh mesh;
  const Mesh::Block a = mesh.block(1, {0, 5}, 5, {0, 1}, 4, {0, 1}, 4);
  const Mesh::Block b = mesh.block(2, {5, 10}, 5, {0, 1}, 2, {0, 1}, 2);
  const Mesh::Block c = mesh.block(3, {0, 10}, 5, {1, 1.5}, 1, {0, 1}, 3);
  const TieJob run = runJob(mesh,
                            condition("bc_nodefixed", nodesOn(mesh, 0, 0.0), {"dispx", "dispy", "dispz"}, {0, 0, 0}) +
                                endLoad(b, 5, "dispz", 1.0) + endLoad(b, 5, "dispx", 10.0) +
                                condition("bc_tie", {4, 2, 4, 1}, {"all"}, {0, 0, 1, 0.02}) +
                                condition("bc_tie", {4, 3, 4, 1, 4, 2}, {"all"}, {0, 0, 1, 0.02}),
                            settings(0.5));
  EXPECT_LE(largestIteration(run.log), 2) << run.log;
  EXPECT_NE(run.log.find("already follows the tie of boundary_condition"), std::string::npos) << run.log;
  ASSERT_EQ(run.file.steps.size(), 2u);
  double largest = 0.0;
  for (const auto& [node, x] : mesh.nodes) largest = std::max(largest, std::fabs(run.value("dispz", node)));
  ASSERT_GT(largest, 0.1);
  for (int d = 0; d < 3; ++d) {
    for (int k = 0; k <= a.nz; ++k)
      for (int j = 0; j <= a.ny; ++j) {
        const int node = a(a.nx, j, k);
        EXPECT_NEAR(run.value(kNames[d], node), blockValue(run, mesh, b, mesh.nodes.at(node), kNames[d]), 1e-6 * largest)
            << kNames[d] << " of A's interface node " << node << " at y " << 0.25 * j << " z " << 0.25 * k;
      }
    for (int k = 0; k <= c.nz; ++k)
      for (int i = 0; i <= c.nx; ++i) {
        const int node = c(i, 0, k);
        const std::array<double, 3> x = mesh.nodes.at(node);
        const Mesh::Block& under = x[0] < 5.0 ? a : b;
        EXPECT_NEAR(run.value(kNames[d], node), blockValue(run, mesh, under, x, kNames[d]), 1e-6 * largest)
            << kNames[d] << " of the cap's node " << node << " at x " << x[0] << " z " << x[2];
      }
  }
}

// Sets that would leave a node two ties, or name a node twice, stop the run before it solves,
// naming the sets and the node.
TEST(TieSupportRun, NodeThatWouldFollowTwoSetsStopsTheRunNamingBoth) {
  Mesh mesh;
  const Mesh::Block a = mesh.block(1, {0, 1}, 1, {0, 1}, 1, {0, 1}, 1);
  const Mesh::Block b = mesh.block(2, {1, 2}, 2, {0, 1}, 2, {0, 1}, 2);
  const Mesh::Block c = mesh.block(3, {0, 1}, 1, {2, 3}, 1, {0, 1}, 1);
  const std::string base = condition("bc_nodefixed", nodesOn(mesh, 0, 0.0), {"dispx", "dispy", "dispz"}, {0, 0, 0}) +
                           endLoad(b, 2, "dispx", 1.0);
  // Set 1 of the model (the first is the support, then the loads: 9 node sets) ties B's
  // interface node that sits in the middle of A's face; a constraint equation then solves for
  // that node's dispx.
  const int loads = 9;
  const int middle = b(0, 1, 1);
  const struct {
    const char* name;
    std::string conditions;
    std::string message;
    bool atSetUp = true;  // refused before any step is written
  } cases[] = {
      {"an equation on a tied node",
       base + condition("bc_tie", {4, 2, 4, 1}, {"all"}, {0, 0, 1, 0.02}) +
           condition("bc_constraint", {3, middle, 3, c(1, 0, 0)}, {"1", "dispx", "0", "dispx"}, {8, 1, 1, -1, 0}),
       "Error! boundary_condition " + std::to_string(loads + 2) + " () of the model file: node " +
           std::to_string(middle) + ", whose dispx the equation solves for, is already tied by boundary_condition " +
           std::to_string(loads + 1) + " ()"},
      {"a tie over an equation",
       base + condition("bc_constraint", {3, middle, 3, c(1, 0, 0)}, {"1", "dispx", "0", "dispx"}, {8, 1, 1, -1, 0}) +
           condition("bc_tie", {4, 2, 4, 1}, {"all"}, {0, 0, 1, 0.02}),
       "Error! boundary_condition " + std::to_string(loads + 2) + " () of the model file ties node " +
           std::to_string(middle) + ", which already follows boundary_condition " + std::to_string(loads + 1) + " ()"},
      {"an equation solving for a supported value",
       base + condition("bc_constraint", {3, a(0, 0, 0), 3, c(1, 0, 0)}, {"1", "dispx", "0", "dispx"}, {8, 1, 1, -1, 0}),
       "Error! The dispx of node " + std::to_string(a(0, 0, 0)) +
           " is prescribed and is also the value that a constraint equation solves for",
       false},
      {"an equation naming one node twice",
       base + condition("bc_constraint", {3, c(1, 0, 0), 3, c(1, 0, 0)}, {"1", "dispx", "0", "dispy"}, {8, 1, 1, -1, 0}),
       "Error! boundary_condition " + std::to_string(loads + 1) + " () of the model file names node " +
           std::to_string(c(1, 0, 0)) + " twice"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    TempDir dir;
    writeFile(dir.file("job.fe"), mesh.fe());
    writeFile(dir.file("job.geo"), mesh.geo());
    writeFile(dir.file("job.xmd"), ties::modelText(mesh, t.conditions, settings(1.0)));
    const std::optional<int> status = runProgram(dir, dir.file("job.xmd"), true);
    const std::string log = readFile(dir.file("job.log"));
    EXPECT_NE(status, std::optional<int>(0)) << log;
    EXPECT_NE(log.find(t.message), std::string::npos) << log;
    EXPECT_EQ(log.find("The specified node order"), std::string::npos) << log;
    if (t.atSetUp) {
      EXPECT_EQ(oub::readOubFile(dir.file("job.oub")).steps.size(), 0u);
    }
  }
}

}  // namespace
}  // namespace vorbix::test
