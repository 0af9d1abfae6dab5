// Ties, glue and constraint equations in real runs of the program: parts of small hexa8 models
// tied across matching and non-matching interfaces, and constraint equations between nodes,
// each checked against the one-piece model or a closed form. The results file holds float32
// values, so "exact" comparisons are made to that precision.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bad_input_cases.h"
#include "example_jobs.h"
#include "hexa_reference.h"
#include "tie_models.h"
#include "program_run.h"
#include "support/eib_reader.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

using ties::condition;
using ties::kFloatTolerance;
using ties::kYoung;
using ties::largestIteration;

using ties::endLoad;
using ties::endNodes;
using ties::Mesh;
using ties::ModelOptions;
using ties::modelText;
using ties::runJob;
using ties::slidingSupport;
using ties::TieJob;

// The settings of these runs: Poisson's ratio 0 unless a run names another, and a unit mass
// density (for the modal run).
ModelOptions options(double poisson = 0.0) {
  ModelOptions o;
  o.poisson = poisson;
  o.material = "<prop_mass_density><value>1</value></prop_mass_density>";
  return o;
}

std::string clamped(const Mesh::Block& b) {
  return condition("bc_nodefixed", endNodes(b, 0), {"dispx", "dispy", "dispz"}, {0, 0, 0});
}

void expectSame(double actual, double expected, double scale) {
  EXPECT_NEAR(actual, expected, kFloatTolerance * scale + 1e-12);
}

// A cantilever 10 long, 1 x 1, under a tip shear P = 1.
constexpr double kLength = 10.0;
constexpr double kShear = 1.0;
// Tip deflection of a Timoshenko beam: PL^3/3EI + PL/kGA (nu = 0: G = E/2, k = 5/6).
double beamTipDeflection() {
  return kShear * kLength * kLength * kLength / (3.0 * kYoung / 12.0) + kShear * kLength / (5.0 / 6.0 * kYoung / 2.0);
}

// The mean dispz of the tip nodes.
double tipDeflection(const TieJob& r, const Mesh::Block& b) {
  double sum = 0.0;
  int count = 0;
  for (int k = 0; k <= b.nz; ++k)
    for (int j = 0; j <= b.ny; ++j) {
      sum += r.value("dispz", b(b.nx, j, k));
      ++count;
    }
  return sum / count;
}

// The sum of a reaction column over the clamped nodes.
double reaction(const TieJob& r, const Mesh::Block& b, const std::string& name) {
  double sum = 0.0;
  for (int k = 0; k <= b.nz; ++k)
    for (int j = 0; j <= b.ny; ++j) sum += r.value(name, b(0, j, k));
  return sum;
}

TEST(TieRun, CantileverCutAndTiedAcrossMatchingNodesIsTheOnePieceAnswer) {
  Mesh whole;
  const Mesh::Block w = whole.block(1, {0, kLength}, 10, {0, 1}, 1, {0, 1}, 1);
  const TieJob one = runJob(whole, clamped(w) + endLoad(w, 10, "dispz", kShear), options());

  Mesh cut;
  const Mesh::Block a = cut.block(1, {0, 5}, 5, {0, 1}, 1, {0, 1}, 1);
  const Mesh::Block b = cut.block(2, {5, kLength}, 5, {0, 1}, 1, {0, 1}, 1);
  // The two parts tied to each other; the second part's interface nodes become dependent.
  const TieJob two = runJob(cut, clamped(a) + endLoad(b, 5, "dispz", kShear) +
                               condition("bc_tie", {4, 2, 4, 1}, {"all"}, {0}),
                             options());
  EXPECT_NE(two.log.find("Tying set "), std::string::npos) << two.log;

  const double scale = std::fabs(tipDeflection(one, w));
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= 1; ++j) {
      for (int i = 0; i <= 10; ++i) {
        const int node = i <= 5 ? a(i, j, k) : b(i - 5, j, k);
        for (const char* c : {"dispx", "dispy", "dispz"}) {
          SCOPED_TRACE(std::string(c) + " at x = " + std::to_string(i));
          expectSame(two.value(c, node), one.value(c, w(i, j, k)), scale);
        }
      }
      // The dependent node carries exactly its master's values.
      for (const char* c : {"dispx", "dispy", "dispz"}) EXPECT_EQ(two.value(c, b(0, j, k)), two.value(c, a(5, j, k)));
    }
  // The shear goes through the interface to the support (the nodal sums there equal the load).
  EXPECT_NEAR(reaction(two, a, "sum_z"), kShear, 1e-5);
  EXPECT_NEAR(reaction(two, a, "sum_z"), reaction(one, w, "sum_z"), 1e-5);
}

TEST(TieRun, CantileverTiedAcrossNonMatchingMeshesIsWithinTheCoarseMeshError) {
  const auto onePiece = [](int nx, int n) {
    Mesh mesh;
    const Mesh::Block b = mesh.block(1, {0, kLength}, nx, {0, 1}, n, {0, 1}, n);
    return tipDeflection(runJob(mesh, clamped(b) + endLoad(b, nx, "dispz", kShear), options()), b);
  };
  const double coarse = onePiece(8, 1);
  const double fine = onePiece(16, 2);

  // Coarse half at the support, fine half at the tip; the fine side's interface nodes follow the
  // coarse faces.
  Mesh mesh;
  const Mesh::Block a = mesh.block(1, {0, 5}, 4, {0, 1}, 1, {0, 1}, 1);
  const Mesh::Block b = mesh.block(2, {5, kLength}, 8, {0, 1}, 2, {0, 1}, 2);
  const TieJob tied = runJob(mesh, clamped(a) + endLoad(b, 8, "dispz", kShear) +
                                 condition("bc_tie", {4, 2, 4, 1}, {"all"}, {0}),
                             options());
  const double deflection = tipDeflection(tied, b);
  const double exact = beamTipDeflection();
  // The tied model's space lies between the two one-piece meshes.
  EXPECT_GE(deflection, coarse * (1 - 1e-6));
  EXPECT_LE(deflection, fine * (1 + 1e-6));
  EXPECT_LE(std::fabs(deflection - exact), std::fabs(coarse - exact));
  // The mid-side interface node of the fine side sits at the mean of its two coarse masters.
  EXPECT_NEAR(tied.value("dispz", b(0, 1, 0)), 0.5 * (tied.value("dispz", a(4, 0, 0)) + tied.value("dispz", a(4, 1, 0))),
              kFloatTolerance * std::fabs(deflection));
  EXPECT_NEAR(reaction(tied, a, "sum_z"), kShear, 1e-5);
}

TEST(TieRun, GluedNonMatchingInterfaceTransmitsTensionExactly) {
  // A bar 2 long, 1 x 1, of a one-element part and a 2 x 2 x 2 part glued at x = 1, pulled by F;
  // with Poisson's ratio 0.3 the glued faces also contract sideways, by nu F / (E A) per unit
  // width. Solved by the direct solver and by the multigrid library, which assembles the glued
  // elements over their masters too (to its own tolerance, 1e-6).
  constexpr double F = 100.0;
  for (const char* solver : {"solver_direct", "solver_frontal"}) {
    SCOPED_TRACE(solver);
    for (const double nu : {0.0, 0.3}) {
      SCOPED_TRACE(nu);
      ModelOptions settings = options(nu);
      settings.solver = solver;
      const double tolerance = std::string(solver) == "solver_direct" ? kFloatTolerance : 1e-5;
      Mesh mesh;
      const Mesh::Block a = mesh.block(1, {0, 1}, 1, {0, 1}, 1, {0, 1}, 1);
      const Mesh::Block b = mesh.block(2, {1, 2}, 2, {0, 1}, 2, {0, 1}, 2);
      const TieJob glued = runJob(mesh, slidingSupport(a) + endLoad(b, 2, "dispx", F) +
                                            condition("bc_tie", {4, 2, 4, 1}, {"all"}, {0}),
                                  settings);
      // u = F x / (E A), v = -nu F y / (E A), w = -nu F z / (E A) everywhere, the glued
      // interface included.
      const double strain = F / kYoung;
      for (int k = 0; k <= 2; ++k)
        for (int j = 0; j <= 2; ++j)
          for (int i = 0; i <= 2; ++i) {
            EXPECT_NEAR(glued.value("dispx", b(i, j, k)), strain * (1.0 + 0.5 * i), tolerance * 0.2);
            EXPECT_NEAR(glued.value("dispy", b(i, j, k)), -nu * strain * 0.5 * j, tolerance * 0.2);
            EXPECT_NEAR(glued.value("dispz", b(i, j, k)), -nu * strain * 0.5 * k, tolerance * 0.2);
          }
      for (int k = 0; k <= 1; ++k)
        for (int j = 0; j <= 1; ++j) EXPECT_NEAR(glued.value("dispx", a(1, j, k)), strain, tolerance * 0.2);
      EXPECT_NEAR(reaction(glued, a, "sum_x"), F, 1e-3);
    }
  }
}

// The mesh of a model as the reference solver's, with every element of Young's modulus kYoung.
reference::HexaModel referenceModel(const Mesh& mesh, double poisson) {
  reference::HexaModel model;
  for (const auto& [id, x] : mesh.nodes) model.nodes[id] = x;
  for (const auto& [id, list] : mesh.elements) {
    std::array<int, 8> corners{};
    std::copy_n(list.begin(), std::min<std::size_t>(list.size(), 8), corners.begin());
    model.elements.push_back({corners, {kYoung, poisson}});
  }
  return model;
}

void referenceClamp(reference::HexaModel& model, const Mesh::Block& b) {
  for (int k = 0; k <= b.nz; ++k)
    for (int j = 0; j <= b.ny; ++j)
      for (int d = 0; d < 3; ++d) model.fixed[{b(0, j, k), d}] = 0.0;
}

// The nodal forces of endLoad.
void referenceEndLoad(reference::HexaModel& model, const Mesh::Block& b, int column, int direction, double P) {
  for (int k = 0; k <= b.nz; ++k)
    for (int j = 0; j <= b.ny; ++j) {
      const double share = (j == 0 || j == b.ny ? 0.5 : 1.0) * (k == 0 || k == b.nz ? 0.5 : 1.0) / (b.ny * b.nz);
      model.forces[{b(column, j, k), direction}] += P * share;
    }
}

// Every value of the run against the reference, to `relative` of the largest reference value.
void expectReference(const TieJob& run, const Mesh& mesh, const std::map<std::pair<int, int>, double>& u,
                     double relative) {
  double largest = 0.0;
  for (const auto& [key, value] : u) largest = std::max(largest, std::fabs(value));
  ASSERT_GT(largest, 0.0);
  const char* names[3] = {"dispx", "dispy", "dispz"};
  for (const auto& [node, x] : mesh.nodes)
    for (int d = 0; d < 3; ++d) {
      EXPECT_NEAR(run.value(names[d], node), u.at({node, d}), relative * largest)
          << names[d] << " of node " << node << " at (" << x[0] << ", " << x[1] << ", " << x[2] << ")";
    }
}

TEST(TieRun, NonMatchingTiedCantileverWithPoissonIsTheNodeToFaceSolution) {
  // Coarse root half (4 x 1 x 1), fine tip half (8 x 2 x 2), nu = 0.3, under a tip shear and an
  // axial pull, so that the interface stretches, contracts sideways and bends. The fine half's
  // interface nodes follow the coarse face: corners, edge mid-points (two masters each) and the
  // centre (four masters). Reference: the same node-to-face tie eliminated in a dense solution.
  ModelOptions settings = options(0.3);
  settings.gauss = true;
  settings.errorNorm = "1e-06";
  settings.maxIterations = 10;
  Mesh mesh;
  const Mesh::Block a = mesh.block(1, {0, 5}, 4, {0, 1}, 1, {0, 1}, 1);
  const Mesh::Block b = mesh.block(2, {5, kLength}, 8, {0, 1}, 2, {0, 1}, 2);
  constexpr double kPull = 10.0;
  const TieJob tied = runJob(mesh, clamped(a) + endLoad(b, 8, "dispz", kShear) + endLoad(b, 8, "dispx", kPull) +
                                        condition("bc_tie", {4, 2, 4, 1}, {"all"}, {0}),
                             settings);
  EXPECT_LE(largestIteration(tied.log), 2) << tied.log;

  reference::HexaModel model = referenceModel(mesh, settings.poisson);
  referenceClamp(model, a);
  referenceEndLoad(model, b, 8, 2, kShear);
  referenceEndLoad(model, b, 8, 0, kPull);
  for (int k = 0; k <= 2; ++k)
    for (int j = 0; j <= 2; ++j) {
      const double y = 0.5 * j, z = 0.5 * k;
      const std::pair<int, double> corners[4] = {{a(4, 0, 0), (1 - y) * (1 - z)},
                                                 {a(4, 1, 0), y * (1 - z)},
                                                 {a(4, 0, 1), (1 - y) * z},
                                                 {a(4, 1, 1), y * z}};
      for (int d = 0; d < 3; ++d) {
        reference::HexaModel::Constraint c{b(0, j, k), d, {}, 0.0};
        for (const auto& [node, w] : corners) {
          if (w != 0.0) c.terms.push_back({node, d, w});
        }
        model.constraints.push_back(c);
      }
    }
  expectReference(tied, mesh, model.solve(), 1e-6);
}

// Two bars side by side, each clamped at x = 0: A, two elements along x, loaded at its tip in
// `direction`; B, one element, whose end nodes follow A by u_A(tip) - 2 u_B + q u_A(mid) + c = 0,
// solved for u_B with its coefficient -2, so the weights are 1/2 and q/2 and the constant c/2.
struct ConstraintCase {
  const char* name;
  const char* direction;
  double midCoefficient;  // 0: a term of one master only
  double constant;
  double increment;
};

TEST(TieRun, ConstraintEquationsAreTheConstrainedEnergyMinimum) {
  const ConstraintCase cases[] = {
      {"one master with a constant", "dispx", 0.0, 0.004, 1.0},
      {"one master with a constant, two steps", "dispx", 0.0, 0.004, 0.5},
      {"two masters with a constant", "dispx", 0.5, 0.004, 1.0},
      {"two masters with a constant, sideways", "dispy", 0.5, 0.004, 1.0},
      {"two masters, sideways, two steps", "dispy", 0.5, 0.0, 0.5},
      {"one master, sideways", "dispy", 0.0, 0.0, 1.0},
  };
  for (const ConstraintCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int direction = std::string(c.direction) == "dispx" ? 0 : 1;
    ModelOptions settings = options(0.3);
    settings.gauss = true;
    settings.errorNorm = "1e-06";
    settings.maxIterations = 10;
    settings.increment = c.increment;
    Mesh mesh;
    const Mesh::Block a = mesh.block(1, {0, 2}, 2, {0, 1}, 1, {0, 1}, 1);
    const Mesh::Block b = mesh.block(2, {0, 1}, 1, {0, 1}, 1, {2, 3}, 1);
    constexpr double F = 10.0;
    std::string conditions = clamped(a) + clamped(b) + endLoad(a, 2, c.direction, F);
    reference::HexaModel model = referenceModel(mesh, settings.poisson);
    referenceClamp(model, a);
    referenceClamp(model, b);
    referenceEndLoad(model, a, 2, direction, F);
    for (int z = 0; z <= 1; ++z)
      for (int y = 0; y <= 1; ++y) {
        // One master item (option 8, count 1): B's node, node order 0; then A's tip (1) and mid
        // node (2). Term 1 is B's and the solved one (entry 1 gives both).
        std::vector<int> geometry = {3, b(1, y, z), 3, a(2, y, z)};
        std::vector<std::string> terms = {"1", c.direction, "0", c.direction};
        std::vector<double> values = {8, 1, 1, -2};
        reference::HexaModel::Constraint r{b(1, y, z), direction, {{a(2, y, z), direction, 0.5}}, c.constant / 2};
        if (c.midCoefficient != 0.0) {
          geometry.insert(geometry.end(), {3, a(1, y, z)});
          terms.insert(terms.end(), {"2", c.direction});
          values.push_back(c.midCoefficient);
          r.terms.push_back({a(1, y, z), direction, c.midCoefficient / 2});
        }
        values.push_back(c.constant);
        conditions += condition("bc_constraint", geometry, terms, values);
        model.constraints.push_back(r);
      }
    const TieJob run = runJob(mesh, conditions, settings);
    // A linear problem: each step's first solution is the answer.
    EXPECT_LE(largestIteration(run.log), 2) << run.log;
    expectReference(run, mesh, model.solve(), 1e-6);
  }
}

// Two separate one-element bars side by side, each on sliding supports; the first is pulled by
// F at x = 1, and every end node of the second is tied to the first's by u_b = k u_a + c.
TieJob constrainedBars(double k, double c, Mesh::Block& a, Mesh::Block& b) {
  Mesh mesh;
  a = mesh.block(1, {0, 1}, 1, {0, 1}, 1, {0, 1}, 1);
  b = mesh.block(2, {0, 1}, 1, {2, 3}, 1, {0, 1}, 1);
  std::string conditions = slidingSupport(a) + slidingSupport(b) + endLoad(a, 1, "dispx", 100.0);
  for (int z = 0; z <= 1; ++z)
    for (int y = 0; y <= 1; ++y) {
      // The master item (option 8, one master item) is the dependent node b; term 1 (node order
      // 0) is solved for: k u_a - u_b + c = 0.
      conditions += condition("bc_constraint", {3, b(1, y, z), 3, a(1, y, z)}, {"1", "dispx", "0", "dispx"},
                              {8, 1, k, -1, c});
    }
  return runJob(mesh, conditions, options());
}

TEST(TieRun, ConstraintEquationKeepsTwoNodesTogether) {
  Mesh::Block a, b;
  const TieJob r = constrainedBars(1.0, 0.0, a, b);
  // Both bars carry the load: u = F / (2 E A / L).
  for (int z = 0; z <= 1; ++z)
    for (int y = 0; y <= 1; ++y) {
      EXPECT_EQ(r.value("dispx", b(1, y, z)), r.value("dispx", a(1, y, z)));
      expectSame(r.value("dispx", a(1, y, z)), 100.0 / (2 * kYoung), 0.05);
    }
}

TEST(TieRun, GeneralLinearConstraintHoldsInTheResults) {
  constexpr double k = 2.0, c = 0.001, F = 100.0, stiffness = kYoung;
  Mesh::Block a, b;
  const TieJob r = constrainedBars(k, c, a, b);
  // Energy stationary in u_a: stiffness u_a + k stiffness (k u_a + c) = F.
  const double ua = (F - k * stiffness * c) / (stiffness * (1 + k * k));
  for (int z = 0; z <= 1; ++z)
    for (int y = 0; y <= 1; ++y) {
      const double va = r.value("dispx", a(1, y, z));
      const double vb = r.value("dispx", b(1, y, z));
      expectSame(va, ua, ua);
      expectSame(vb, k * va + c, vb);
    }
}

TEST(TieRun, ModeShapesOfATiedModelCarryTheDependentValues) {
  const std::string system = "<sys_analysis_eigen><noModes>3</noModes></sys_analysis_eigen>";
  const auto modes = [&](const Mesh& mesh, const std::string& conditions) {
    TempDir dir;
    writeFile(dir.file("job.fe"), mesh.fe());
    writeFile(dir.file("job.geo"), mesh.geo());
    ModelOptions o = options();
    o.analysis = "modal";
    o.system = system;
    writeFile(dir.file("job.xmd"), modelText(mesh, conditions, o));
    EXPECT_EQ(runProgram(dir, dir.file("job.xmd"), true), std::optional<int>(0)) << readFile(dir.file("job.log"));
    return eib::readEibFile(dir.file("job.eib"));
  };
  Mesh whole;
  const Mesh::Block w = whole.block(1, {0, kLength}, 10, {0, 1}, 1, {0, 1}, 1);
  const eib::File one = modes(whole, clamped(w));
  Mesh cut;
  const Mesh::Block a = cut.block(1, {0, 5}, 5, {0, 1}, 1, {0, 1}, 1);
  const Mesh::Block b = cut.block(2, {5, kLength}, 5, {0, 1}, 1, {0, 1}, 1);
  const eib::File two = modes(cut, clamped(a) + condition("bc_tie", {4, 2, 4, 1}, {"all"}, {0}));
  ASSERT_TRUE(one.sound()) << one.report();
  ASSERT_TRUE(two.sound()) << two.report();
  ASSERT_FALSE(one.solutions.empty());
  ASSERT_FALSE(two.solutions.empty());
  ASSERT_EQ(one.solutions[0].size(), two.solutions[0].size());
  const int dispz = two.column("dispz");
  const int dispy = two.column("dispy");
  ASSERT_GT(dispz, 0);
  for (std::size_t m = 0; m < two.solutions[0].size(); ++m) {
    const eib::Mode& tied = two.solutions[0][m];
    EXPECT_NEAR(tied.eigenvalue, one.solutions[0][m].eigenvalue, 1e-9 * std::fabs(one.solutions[0][m].eigenvalue));
    double largest = 0.0;
    for (const auto& row : tied.rows) {
      for (int c : {dispy, dispz}) {
        if (static_cast<std::size_t>(c) < row.size()) largest = std::max(largest, std::fabs(static_cast<double>(row[c])));
      }
    }
    ASSERT_GT(largest, 0.0) << "mode " << m;
    for (int k = 0; k <= 1; ++k)
      for (int j = 0; j <= 1; ++j) {
        const auto& dependent = tied.rows.at(static_cast<std::size_t>(b(0, j, k)));
        const auto& master = tied.rows.at(static_cast<std::size_t>(a(5, j, k)));
        for (int c : {dispy, dispz}) {
          EXPECT_EQ(dependent.at(static_cast<std::size_t>(c)), master.at(static_cast<std::size_t>(c))) << "mode " << m;
        }
        // Not the zero that a value left out of the equations would hold.
        EXPECT_GT(std::fabs(dependent.at(static_cast<std::size_t>(dispy))) +
                      std::fabs(dependent.at(static_cast<std::size_t>(dispz))),
                  1e-3 * largest)
            << "mode " << m;
      }
  }
}


// A plane strip of quad4 elements in two dimensions: a background strip 10 long, 1 high, of ten
// elements, and a component strip over [x0, x1] laid on it, both plane stress of unit thickness.
struct PlaneStrips {
  std::map<int, std::array<double, 2>> nodes;
  std::vector<std::array<int, 5>> elements;  // id, four nodes in tensor order
  std::map<int, std::vector<int>> sets;

  std::vector<int> strip(int set, double x0, double x1, int nx) {
    std::vector<int> ids;
    for (int j = 0; j <= 1; ++j)
      for (int i = 0; i <= nx; ++i) {
        const int id = static_cast<int>(nodes.size()) + 1;
        nodes[id] = {x0 + (x1 - x0) * i / nx, static_cast<double>(j)};
        ids.push_back(id);
      }
    for (int i = 0; i < nx; ++i) {
      const int id = static_cast<int>(elements.size()) + 1;
      elements.push_back({id, ids[i], ids[i + 1], ids[nx + 1 + i], ids[nx + 2 + i]});
      sets[set].push_back(id);
    }
    return ids;
  }
  std::string fe() const {
    std::string text;
    for (const auto& [id, x] : nodes) {
      text += "node " + std::to_string(id) + " " + exactNumber(x[0]) + " " + exactNumber(x[1]) + " 0\n";
    }
    for (const auto& e : elements) {
      text += "quad4 " + std::to_string(e[0]) + " 0 " + std::to_string(e[1]) + " " + std::to_string(e[2]) + " " +
              std::to_string(e[3]) + " " + std::to_string(e[4]) + "\n";
    }
    return text;
  }
  std::string geo() const {
    std::string text;
    for (const auto& [set, list] : sets) {
      text += "faceelement " + std::to_string(set);
      for (int e : list) text += " " + std::to_string(e);
      text += "\n";
    }
    return text;
  }
};

// The background strip pulled by F at x = 10 on sliding supports at x = 0, with a component
// strip of nx elements over [x0, x1] overset on it; the tip displacement.
double oversetStripTip(double x0, double x1, int nx) {
  constexpr double F = 10.0;
  PlaneStrips mesh;
  const std::vector<int> b = mesh.strip(1, 0.0, kLength, 10);
  mesh.strip(2, x0, x1, nx);
  std::string conditions = condition("bc_nodefixed", {3, b[0], 3, b[11]}, {"dispx"}, {0}) +
                           condition("bc_nodefixed", {3, b[0]}, {"dispy"}, {0}) +
                           condition("bc_nodeapplied", {3, b[10], 3, b[21]}, {"dispx"}, {F / 2}) +
                           condition("bc_overset", {5, 2}, {}, {1}) + condition("bc_overset", {5, 1}, {}, {0});
  std::string materials;
  for (int set : {1, 2}) {
    materials += "<material><name>strip " + std::to_string(set) +
                 "</name><material_type i=\"0\">continuum_field</material_type><geometry i=\"0\">5</geometry>"
                 "<geometry i=\"1\">" + std::to_string(set) + "</geometry><prop_young_modulus><value>" +
                 exactNumber(kYoung) + "</value></prop_young_modulus><prop_poisson_ratio><value>0</value>"
                 "</prop_poisson_ratio></material>\n";
  }
  std::string model = modelText(Mesh{}, materials + conditions, options());
  model = replaced(model, "<field_dimension>3</field_dimension>", "<field_dimension>2</field_dimension>");
  TempDir dir;
  writeFile(dir.file("job.fe"), mesh.fe());
  writeFile(dir.file("job.geo"), mesh.geo());
  writeFile(dir.file("job.xmd"), model);
  EXPECT_EQ(runProgram(dir, dir.file("job.xmd"), true), std::optional<int>(0)) << readFile(dir.file("job.log"));
  const oub::File file = oub::readOubFile(dir.file("job.oub"));
  EXPECT_TRUE(file.sound()) << file.report();
  if (file.steps.empty()) return NAN;
  std::size_t dispx = 0;
  for (std::size_t c = 0; c < file.nodeNames.size(); ++c) {
    if (file.nodeNames[c] == "dispx") dispx = c + 1;
  }
  const std::vector<float>& row = file.steps.back().rows.at(static_cast<std::size_t>(b[10]));
  // The part left of the overlap carries F whatever the overlap does: u = F x / EA at x = 1.
  EXPECT_NEAR(file.steps.back().rows.at(static_cast<std::size_t>(b[1])).at(dispx), F / kYoung, 1e-7);
  return row.at(dispx);
}

TEST(TieRun, OversetStripReproducesTheSingleMeshAnswerWithinItsInterpolationError) {
  const double single = 10.0 * kLength / kYoung;  // F L / E A
  // A component whose nodes meet the background's: exact.
  EXPECT_NEAR(oversetStripTip(2.0, 8.0, 6), single, kFloatTolerance * single);
  // Non-matching components: the error is that of interpolating across the fringe elements and
  // falls as the component is refined.
  const double coarse = oversetStripTip(2.5, 7.5, 4);
  const double fine = oversetStripTip(2.5, 7.5, 8);
  EXPECT_LT(std::fabs(coarse - single), 0.1 * single);
  EXPECT_LT(std::fabs(fine - single), 0.5 * std::fabs(coarse - single));
}

// A run that must stop: its exit status is not 0 and its log holds the line.
void expectStopped(const Mesh& mesh, const std::string& conditions, const std::string& line) {
  TempDir dir;
  writeFile(dir.file("job.fe"), mesh.fe());
  writeFile(dir.file("job.geo"), mesh.geo());
  writeFile(dir.file("job.xmd"), modelText(mesh, conditions, options()));
  const std::optional<int> status = runProgram(dir, dir.file("job.xmd"), true);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  const std::string log = readFile(dir.file("job.log"));
  EXPECT_NE(log.find(line), std::string::npos) << log;
}

TEST(TieRun, BadConstraintsAndThreeDimensionalOversetStopTheRun) {
  Mesh mesh;
  const Mesh::Block a = mesh.block(1, {0, 1}, 1, {0, 1}, 1, {0, 1}, 1);
  const Mesh::Block b = mesh.block(2, {0, 1}, 1, {2, 3}, 1, {0, 1}, 1);
  const std::string base = slidingSupport(a) + slidingSupport(b) + endLoad(a, 1, "dispx", 1.0);
  // Node order 2 of a set that lists two nodes.
  expectStopped(mesh,
                base + condition("bc_constraint", {3, b(1, 0, 0), 3, a(1, 0, 0)}, {"2", "dispx", "0", "dispx"},
                                 {8, 1, 1, -1, 0}),
                "Error! The specified node order of the BC_GEOMETRY in Constraint BC does not exist - please review "
                "the geometry/constraint data!\n");
  // The solved term's coefficient is 0.
  expectStopped(mesh,
                base + condition("bc_constraint", {3, b(1, 0, 0), 3, a(1, 0, 0)}, {"1", "dispx", "0", "dispx"},
                                 {8, 1, 1, 0, 0}),
                "The Constraint equation BC master node's constraint coefficient can not be zero!\n");
  expectStopped(mesh, base + condition("bc_overset", {4, 2}, {}, {1}) + condition("bc_overset", {4, 1}, {}, {0}),
                "Error! Current overset method is limited to 2-dimensional problem only!\n");
}

// The mean tip deflection of a cantilever example (its nodes at x = length) and, for the tied
// example, the check that its fine half's interface nodes lie on the root half's faces.
double exampleTipDeflection(const std::string& name) {
  TempDir dir;
  const std::string model = copyExample(name, dir.path());
  EXPECT_EQ(runProgram(dir, model, true), std::optional<int>(0)) << readFile(dir.file(name + ".log"));
  const std::map<int32_t, Point> nodes = meshNodes(dir.file(name + ".fe"));
  const std::map<int32_t, Point> u = lastStepDisplacements(dir.file(name + ".oub"));
  const examples::CantileverData d;
  double sum = 0.0;
  const std::vector<int32_t> tip = nodesAt(nodes, 0, d.length, d.length);
  for (const int32_t n : tip) sum += u.count(n) != 0 ? u.at(n)[2] : NAN;
  if (name == "tied_cantilever") {
    // Interface nodes at x = L/2: the root half's four corners and the tip half's nine, which
    // follow the root half's bilinear face: dispz at (y, z) = bilinear in the corners' values.
    std::map<std::pair<double, double>, double> corner;
    std::vector<std::pair<Point, double>> fine;
    for (const int32_t n : nodesAt(nodes, 0, d.length / 2, d.length)) {
      if (n <= 24) {
        corner[{nodes.at(n)[1], nodes.at(n)[2]}] = u.at(n)[2];
      } else {
        fine.push_back({nodes.at(n), u.at(n)[2]});
      }
    }
    EXPECT_EQ(corner.size(), 4u);
    EXPECT_EQ(fine.size(), 9u);
    for (const auto& [x, w] : fine) {
      const double y = x[1] / d.width, z = x[2] / d.height;
      const double expected = (1 - y) * (1 - z) * corner[{0.0, 0.0}] + y * (1 - z) * corner[{d.width, 0.0}] +
                              (1 - y) * z * corner[{0.0, d.height}] + y * z * corner[{d.width, d.height}];
      EXPECT_NEAR(w, expected, kFloatTolerance * std::fabs(expected) + 1e-12) << "at y " << x[1] << " z " << x[2];
    }
  }
  return tip.empty() ? NAN : sum / static_cast<double>(tip.size());
}

TEST(TieRun, TiedCantileverExampleLiesBetweenItsOnePieceMeshes) {
  const double tied = exampleTipDeflection("tied_cantilever");
  const double coarse = exampleTipDeflection("cantilever_hexa8_10x1x1");
  const double fine = exampleTipDeflection("cantilever_hexa8_20x2x2");
  const double exact = examples::CantileverData{}.tipDeflection();
  EXPECT_GT(tied, coarse);
  EXPECT_LT(tied, fine);
  EXPECT_LT(std::fabs(tied - exact), std::fabs(coarse - exact));
}

TEST(TieRun, TwinNodeTyingGivesThePlainTiesAnswer) {
  // The non-matching cantilever tied in the moving-least-squares mode (option 8, one master
  // item): the root half's face nodes follow twin nodes, and so do the tip half's interface
  // nodes with their weights; the answer is that of the plain tie.
  const auto tied = [](bool twins) {
    Mesh mesh;
    const Mesh::Block a = mesh.block(1, {0, 5}, 4, {0, 1}, 1, {0, 1}, 1);
    const Mesh::Block b = mesh.block(2, {5, kLength}, 8, {0, 1}, 2, {0, 1}, 2);
    std::string tie;
    if (twins) {
      std::vector<int> items = {4, 1};
      const std::vector<int> interface = endNodes(b, 0);
      items.insert(items.end(), interface.begin(), interface.end());
      tie = condition("bc_tie", items, {"all"}, {8, 1});
    } else {
      tie = condition("bc_tie", {4, 2, 4, 1}, {"all"}, {0});
    }
    const TieJob job = runJob(mesh, clamped(a) + endLoad(b, 8, "dispz", kShear) + tie, options());
    std::vector<double> values;
    for (int k = 0; k <= 2; ++k)
      for (int j = 0; j <= 2; ++j)
        for (int i = 0; i <= 8; ++i) values.push_back(job.value("dispz", b(i, j, k)));
    if (twins) {
      EXPECT_NE(job.log.find(", MLS nodes = 4\n"), std::string::npos) << job.log;
    }
    return values;
  };
  const std::vector<double> twin = tied(true);
  const std::vector<double> plain = tied(false);
  ASSERT_EQ(twin.size(), plain.size());
  for (std::size_t k = 0; k < twin.size(); ++k) EXPECT_NEAR(twin[k], plain[k], kFloatTolerance * 4.0) << k;
}

TEST(TieRun, ConstraintReleasedByItsActiveTimeLetsTheBarsPart) {
  // The two bars of the constraint tests over three steps under a constant F: the constraint
  // sets are time dependent (option bit 0) with an activetime of 1 until t = 1 and 0 from
  // t = 2, read at the start of each step: steps 1 and 2 share the load, step 3 starts at t = 2
  // with the constraint released, so the loaded bar takes all of F and the other springs back.
  constexpr double F = 100.0;
  Mesh mesh;
  const Mesh::Block a = mesh.block(1, {0, 1}, 1, {0, 1}, 1, {0, 1}, 1);
  const Mesh::Block b = mesh.block(2, {0, 1}, 1, {2, 3}, 1, {0, 1}, 1);
  std::string conditions = slidingSupport(a) + slidingSupport(b) + endLoad(a, 1, "dispx", F);
  const std::string active =
      "<activetime><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">1</time_values>"
      "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values><time_values i=\"4\">2</time_values>"
      "<time_values i=\"5\">0</time_values><time_values i=\"6\">3</time_values><time_values i=\"7\">0</time_values>"
      "</activetime></boundary_condition>";
  for (int z = 0; z <= 1; ++z)
    for (int y = 0; y <= 1; ++y) {
      conditions += replaced(condition("bc_constraint", {3, b(1, y, z), 3, a(1, y, z)}, {"1", "dispx", "0", "dispx"},
                                       {9, 1, 1, -1, 0}),
                             "</boundary_condition>", active);
    }
  // The load's time function goes on at its full value to t = 3.
  conditions = replaced(conditions, "<time_values i=\"3\">1</time_values></time>",
                        "<time_values i=\"3\">1</time_values><time_values i=\"4\">3</time_values>"
                        "<time_values i=\"5\">1</time_values></time>");
  TempDir dir;
  writeFile(dir.file("job.fe"), mesh.fe());
  writeFile(dir.file("job.geo"), mesh.geo());
  ModelOptions threeSteps = options();
  threeSteps.finishTime = 3.0;
  writeFile(dir.file("job.xmd"), modelText(mesh, conditions, threeSteps));
  ASSERT_EQ(runProgram(dir, dir.file("job.xmd"), true), std::optional<int>(0)) << readFile(dir.file("job.log"));
  const oub::File file = oub::readOubFile(dir.file("job.oub"));
  ASSERT_TRUE(file.sound()) << file.report();
  // The step at each whole time.
  std::map<int, std::size_t> at;
  for (std::size_t k = 0; k < file.steps.size(); ++k) at[static_cast<int>(std::lround(file.steps[k].time))] = k;
  ASSERT_EQ(at.count(1) + at.count(2) + at.count(3), 3u);
  std::size_t dispx = 0;
  for (std::size_t c = 0; c < file.nodeNames.size(); ++c) {
    if (file.nodeNames[c] == "dispx") dispx = c + 1;
  }
  const auto u = [&](std::size_t step, int node) {
    return static_cast<double>(file.steps[step].rows.at(static_cast<std::size_t>(node)).at(dispx));
  };
  for (int z = 0; z <= 1; ++z)
    for (int y = 0; y <= 1; ++y) {
      for (int time : {1, 2}) {
        expectSame(u(at[time], a(1, y, z)), F / (2 * kYoung), 0.1);
        expectSame(u(at[time], b(1, y, z)), F / (2 * kYoung), 0.1);
      }
      expectSame(u(at[3], a(1, y, z)), F / kYoung, 0.1);
      EXPECT_NEAR(u(at[3], b(1, y, z)), 0.0, 1e-9);
    }
}

}  // namespace
}  // namespace vorbix::test
