// The tie set-up in real runs of the program: what each kind of geometry item of a tie set
// registers (faces, edges of plane parts, all boundary faces but a listed few, the boundary of
// body items), dependent nodes on the edge of their master face, and tied nodes in a
// frequency-domain stage. Each run is checked against the one-piece model or a closed form.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "tie_models.h"

namespace vorbix::test {
namespace {

using namespace ties;

// Hexa8 sides: 0 x-min, 1 x-max; quad4 sides: 0 x-min, 1 x-max, 2 y-min, 3 y-max.
constexpr int kXMin = 0;
constexpr int kXMax = 1;

// A bar from x0 along x, of cross-section [y0, y1] x [z0, z1], under a uniform tension of
// resultant F along x with sliding supports at x = x0 (the node at (x0, y0, z0) held in y and z):
// u = (s (x - x0), -nu s (y - y0), -nu s (z - z0)), s = F / (E A).
struct TensionField {
  double F = 100.0;
  double nu = 0.3;
  double A = 1.0;
  std::array<double, 3> origin = {0, 0, 0};
  std::array<double, 3> at(const std::array<double, 3>& x) const {
    const double s = F / (kYoung * A);
    return {s * (x[0] - origin[0]), -nu * s * (x[1] - origin[1]), -nu * s * (x[2] - origin[2])};
  }
};

void expectTensionField(const TieJob& r, const Mesh& mesh, const TensionField& field, double length) {
  const double scale = field.F * length / (kYoung * field.A);
  const char* names[3] = {"dispx", "dispy", "dispz"};
  for (const auto& [node, x] : mesh.nodes) {
    const std::array<double, 3> u = field.at(x);
    for (int c = 0; c < mesh.dimension; ++c) {
      EXPECT_NEAR(r.value(names[c], node), u[static_cast<std::size_t>(c)], 2 * kFloatTolerance * scale)
          << names[c] << " at node " << node << " (" << x[0] << ", " << x[1] << ", " << x[2] << ")";
    }
  }
}

// Face items (kind 1) of the interface x = 1 between a one-element part and a 2 x 2 x 2 part:
// the fine part's edge and corner nodes lie exactly on the edges of the coarse face. Both parts
// take both roles (parts tied to each other), in either order.
TEST(TieSetupRun, DependentNodesOnTheEdgeOfTheirMasterFaceAreTied) {
  // Coordinates that binary fractions do not hold, so that the fine edge nodes land on the
  // coarse face's edges only up to round-off.
  const std::array<double, 2> y = {0.1, 0.8}, z = {0.3, 1.0};
  TensionField field;
  field.A = (y[1] - y[0]) * (z[1] - z[0]);
  field.origin = {0.7, y[0], z[0]};
  for (const bool coarseFirst : {false, true}) {
    SCOPED_TRACE(coarseFirst ? "coarse faces listed first" : "fine faces listed first");
    Mesh mesh;
    const Mesh::Block a = mesh.block(1, {0.7, 1.9}, 1, y, 1, z, 1);
    const Mesh::Block b = mesh.block(2, {1.9, 3.1}, 2, y, 2, z, 2);
    std::vector<int> coarse = {1, a.element(0, 0, 0), kXMax};
    std::vector<int> fine;
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 2; ++j) fine.insert(fine.end(), {1, b.element(0, j, k), kXMin});
    std::vector<int> items = coarseFirst ? coarse : fine;
    const std::vector<int>& second = coarseFirst ? fine : coarse;
    items.insert(items.end(), second.begin(), second.end());
    const TieJob r = runJob(mesh, slidingSupport(a) + endLoad(b, 2, "dispx", field.F) +
                                      condition("bc_tie", items, {"all"}, {0}));
    // Every fine interface node follows the bilinear coarse face.
    for (int k = 0; k <= 2; ++k)
      for (int j = 0; j <= 2; ++j) {
        const double s = 0.5 * j, t = 0.5 * k;
        for (const char* c : {"dispx", "dispy", "dispz"}) {
          const double expected = (1 - s) * (1 - t) * r.value(c, a(1, 0, 0)) + s * (1 - t) * r.value(c, a(1, 1, 0)) +
                                  (1 - s) * t * r.value(c, a(1, 0, 1)) + s * t * r.value(c, a(1, 1, 1));
          EXPECT_NEAR(r.value(c, b(0, j, k)), expected, 2 * kFloatTolerance * field.F / kYoung)
              << c << " at face point " << s << ", " << t;
        }
      }
    expectTensionField(r, mesh, field, 2.4);
  }
}


// Body items with both roles, a 1 x 2 x 2 part and a one-element part, listed either way round:
// the nodes of each side that meet the other's nodes tie to them, the other side's coincident
// nodes are refused, and the fine part's edge and middle nodes follow the coarse face through
// the coarse corners whichever side was tied first.
TEST(TieSetupRun, BodiesTiedToEachOtherInEitherOrderCarryTheTensionField) {
  const TensionField field;
  for (const bool coarseFirst : {false, true}) {
    SCOPED_TRACE(coarseFirst ? "coarse body listed first" : "fine body listed first");
    Mesh mesh;
    const Mesh::Block a = mesh.block(1, {0, 1}, 1, {0, 1}, 2, {0, 1}, 2);
    const Mesh::Block b = mesh.block(2, {1, 2}, 1, {0, 1}, 1, {0, 1}, 1);
    const std::vector<int> items = coarseFirst ? std::vector<int>{4, 2, 4, 1} : std::vector<int>{4, 1, 4, 2};
    const TieJob r = runJob(mesh, slidingSupport(a) + endLoad(b, 1, "dispx", field.F) +
                                      condition("bc_tie", items, {"all"}, {0}));
    expectTensionField(r, mesh, field, 2.0);
  }
}

// The same bar and interface with round coordinates, and a second set that ties the coarse
// face's other corners to its corner at (1, 0, 0) (a master item): the fine face's nodes, tied
// to those corners by the first set, must follow that corner too, and the load must reach the
// support through both links.
TEST(TieSetupRun, ATieThroughANodeThatALaterSetTiesFollowsTheWholeChain) {
  constexpr double F = 100.0;
  Mesh mesh;
  const Mesh::Block a = mesh.block(1, {0, 1}, 1, {0, 1}, 1, {0, 1}, 1);
  const Mesh::Block b = mesh.block(2, {1, 2}, 2, {0, 1}, 2, {0, 1}, 2);
  std::vector<int> faces;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j) faces.insert(faces.end(), {1, b.element(0, j, k), kXMin});
  faces.insert(faces.end(), {1, a.element(0, 0, 0), kXMax});
  const int corner = a(1, 0, 0);
  const TieJob r = runJob(mesh, slidingSupport(a) + endLoad(b, 2, "dispx", F) +
                                    condition("bc_tie", faces, {"all"}, {0}) +
                                    condition("bc_tie", {3, corner, 3, a(1, 1, 0), 3, a(1, 0, 1), 3, a(1, 1, 1)},
                                              {"all"}, {8, 1}));
  const double scale = F / kYoung;
  std::vector<int> interfaceNodes = {a(1, 1, 0), a(1, 0, 1), a(1, 1, 1)};
  for (int k = 0; k <= 2; ++k)
    for (int j = 0; j <= 2; ++j) interfaceNodes.push_back(b(0, j, k));
  for (const int node : interfaceNodes) {
    for (const char* c : {"dispx", "dispy", "dispz"}) {
      EXPECT_NEAR(r.value(c, node), r.value(c, corner), 2 * kFloatTolerance * scale) << c << " at node " << node;
    }
  }
  EXPECT_GT(r.value("dispx", corner), 0.5 * scale);
  double support = 0.0;
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= 1; ++j) support += r.value("sum_x", a(0, j, k));
  EXPECT_NEAR(support, F, 1e-5 * F);
}

// Two plane strips (quad4, plane stress) pulled along x: the left one [0, 5] x [0, 1] of five
// elements, the right one [5, 10] x [0, 1] of 3 x 2 elements, tied at x = 5 by the set the case
// builds. A third strip [5, 10] x [1, 2] lies on the right one, untied, held at its x = 5 end and
// unloaded: it must not move. The field must be that of the one-piece strip.
struct PlaneStripCase {
  const char* name;
  // The tie set's geometry items (and extra geometry records) for the model.
  std::vector<int> (*items)(Mesh& mesh, const Mesh::Block& left, const Mesh::Block& right, const Mesh::Block& top);
  bool bodies = false;
};

// The edges x = 5 of both strips: an edgeelside record (element, node, node, side; one side left
// for the program to find from the nodes), and the matching edgenode record.
std::vector<int> interfaceEdgeSet(Mesh& mesh, const Mesh::Block& l, const Mesh::Block& r, const Mesh::Block&) {
  std::string sides = "edgeelside 7 " + std::to_string(l.element(4, 0)) + " " + std::to_string(l(5, 0)) + " " +
                      std::to_string(l(5, 1)) + " " + std::to_string(kXMax);
  for (int j = 0; j < 2; ++j) {
    sides += " " + std::to_string(r.element(0, j)) + " " + std::to_string(r(0, j + 1)) + " " +
             std::to_string(r(0, j)) + " " + std::to_string(j == 0 ? kXMin : -1);
  }
  std::string nodes = "edgenode 7";
  for (int n : {l(5, 0), l(5, 1), r(0, 0), r(0, 1), r(0, 2)}) nodes += " " + std::to_string(n);
  mesh.extraGeometry += sides + "\n" + nodes + "\n";
  return {9, 7};
}

// Every boundary edge of the mesh but those of the top strip (its surface set, part 3).
std::vector<int> allButTheTopStrip(Mesh&, const Mesh::Block&, const Mesh::Block&, const Mesh::Block&) {
  return {15, 0, 5, 3};
}

// The two strips as body items, each with both roles.
std::vector<int> bothBodies(Mesh&, const Mesh::Block&, const Mesh::Block&, const Mesh::Block&) {
  return {4, 2, 4, 1};
}

TEST(TieSetupRun, EdgeSetsAllButListedFacesAndBodyItemsTieTheFacesTheyName) {
  constexpr double F = 10.0;
  const auto supports = [](const Mesh::Block& b) {
    return condition("bc_nodefixed", endNodes(b, 0), {"dispx"}, {0}) +
           condition("bc_nodefixed", {3, b(0, 0)}, {"dispy"}, {0});
  };
  // The one-piece strip: u = (a x, b y).
  Mesh whole;
  whole.dimension = 2;
  const Mesh::Block w = whole.block(1, {0, 10}, 10, {0, 1}, 1);
  const TieJob one = runJob(whole, supports(w) + endLoad(w, 10, "dispx", F));
  const double ax = one.value("dispx", w(10, 0)) / 10.0;
  const double by = one.value("dispy", w(0, 1));
  ASSERT_GT(ax, 0.0);
  EXPECT_LT(by, -0.1 * ax);  // the lateral contraction is alive

  const PlaneStripCase cases[] = {
      {"edge set", interfaceEdgeSet},
      {"all boundary edges but the top strip's", allButTheTopStrip},
      {"body items", bothBodies, true},
  };
  for (const PlaneStripCase& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh mesh;
    mesh.dimension = 2;
    mesh.bodiesInTwoDimensions = c.bodies;
    const Mesh::Block l = mesh.block(1, {0, 5}, 5, {0, 1}, 1);
    const Mesh::Block r = mesh.block(2, {5, 10}, 3, {0, 1}, 2);
    const Mesh::Block t = mesh.block(3, {5, 10}, 2, {1, 2}, 1);
    const std::vector<int> items = c.items(mesh, l, r, t);
    const TieJob tied = runJob(mesh, supports(l) + supports(t) + endLoad(r, 3, "dispx", F) +
                                         condition("bc_tie", items, {"all"}, {0}));
    const double scale = 10.0 * ax;
    for (const Mesh::Block* b : {&l, &r}) {
      for (int j = 0; j <= b->ny; ++j)
        for (int i = 0; i <= b->nx; ++i) {
          const std::array<double, 3>& x = mesh.nodes.at((*b)(i, j));
          EXPECT_NEAR(tied.value("dispx", (*b)(i, j)), ax * x[0], 4 * kFloatTolerance * scale)
              << "at " << x[0] << ", " << x[1];
          EXPECT_NEAR(tied.value("dispy", (*b)(i, j)), by * x[1], 4 * kFloatTolerance * scale)
              << "at " << x[0] << ", " << x[1];
        }
    }
    for (int j = 0; j <= 1; ++j)
      for (int i = 0; i <= 2; ++i) {
        EXPECT_NEAR(tied.value("dispx", t(i, j)), 0.0, 4 * kFloatTolerance * scale);
        EXPECT_NEAR(tied.value("dispy", t(i, j)), 0.0, 4 * kFloatTolerance * scale);
      }
  }
}


// A cantilever 10 long, 1 x 1, clamped at x = 0 under a harmonic tip load in z, with mass and
// stiffness damping, at the angular frequencies 1, 2 and 3 (the second bending mode lies near 2,
// so the phases differ along the beam).
ModelOptions harmonic() {
  ModelOptions o;
  o.analysis = "frequencydomain";
  o.finishTime = 3.0;
  o.material = "<prop_mass_density><value>1</value></prop_mass_density>"
               "<prop_mass_damping><value>0.05</value></prop_mass_damping>"
               "<prop_stiffness_damping><value>0.01</value></prop_stiffness_damping>";
  return o;
}

std::string clampedWithTipLoad(const Mesh::Block& root, const Mesh::Block& tip) {
  return condition("bc_nodefixed", endNodes(root, 0), {"dispx", "dispy", "dispz"}, {0, 0, 0}) +
         endLoad(tip, tip.nx, "dispz", 1.0);
}

const char* const kAmplitudes[3] = {"dispx", "dispy", "dispz"};
const char* const kPhases[3] = {"freqphase_dispx", "freqphase_dispy", "freqphase_dispz"};

// The largest amplitude of a step.
double largestAmplitude(const TieJob& r, const Mesh& mesh, std::size_t step) {
  double largest = 0.0;
  for (const auto& [node, x] : mesh.nodes) {
    for (const char* c : kAmplitudes) largest = std::max(largest, std::fabs(r.value(c, node, step)));
  }
  return largest;
}

// Phases in degrees compared on the circle.
double phaseDifference(double a, double b) { return std::remainder(a - b, 360.0); }

TEST(TieSetupRun, TiedNodesInAFrequencyDomainStageCarryAmplitudesAndPhases) {
  Mesh whole;
  const Mesh::Block w = whole.block(1, {0, 10}, 10, {0, 1}, 1, {0, 1}, 1);
  const TieJob one = runJob(whole, clampedWithTipLoad(w, w), harmonic());
  ASSERT_EQ(one.file.steps.size(), 3u);
  ASSERT_TRUE(one.has("freqphase_dispz"));

  // Cut at x = 5 and tied across matching nodes: the tied nodes are the one-piece model's.
  Mesh cut;
  const Mesh::Block a = cut.block(1, {0, 5}, 5, {0, 1}, 1, {0, 1}, 1);
  const Mesh::Block b = cut.block(2, {5, 10}, 5, {0, 1}, 1, {0, 1}, 1);
  const TieJob two = runJob(cut, clampedWithTipLoad(a, b) + condition("bc_tie", {4, 2, 4, 1}, {"all"}, {0}), harmonic());
  ASSERT_EQ(two.file.steps.size(), 3u);
  for (std::size_t step = 0; step < 3; ++step) {
    SCOPED_TRACE("frequency " + number(one.file.steps[step].time));
    const double largest = largestAmplitude(one, whole, step);
    ASSERT_GT(largest, 0.0);
    for (int k = 0; k <= 1; ++k)
      for (int j = 0; j <= 1; ++j)
        // x = 5 twice: the tip part's dependent nodes and the root part's nodes there.
        for (int i = 0; i <= 11; ++i) {
          const int node = i <= 5 ? a(i, j, k) : b(i - 6, j, k);
          const int at = i <= 5 ? w(i, j, k) : w(i - 1, j, k);
          for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE(std::string(kAmplitudes[c]) + " at node " + std::to_string(node));
            const double amplitude = one.value(kAmplitudes[c], at, step);
            EXPECT_NEAR(two.value(kAmplitudes[c], node, step), amplitude, 1e-5 * largest);
            // Phases of components that carry motion (others are round-off).
            if (amplitude > 1e-3 * largest) {
              EXPECT_NEAR(phaseDifference(two.value(kPhases[c], node, step), one.value(kPhases[c], at, step)), 0.0,
                          1e-3);
            }
          }
        }
  }

  // A coarse root and a fine tip: a tied node on the coarse face follows the complex values of
  // its masters (amplitude and phase of the weighted sum of amplitude x e^(i phase)).
  Mesh mixed;
  const Mesh::Block root = mixed.block(1, {0, 5}, 4, {0, 1}, 1, {0, 1}, 1);
  const Mesh::Block tip = mixed.block(2, {5, 10}, 8, {0, 1}, 2, {0, 1}, 2);
  const TieJob tied =
      runJob(mixed, clampedWithTipLoad(root, tip) + condition("bc_tie", {4, 2, 4, 1}, {"all"}, {0}), harmonic());
  ASSERT_EQ(tied.file.steps.size(), 3u);
  for (std::size_t step = 0; step < 3; ++step) {
    SCOPED_TRACE("frequency " + number(tied.file.steps[step].time));
    const double largest = largestAmplitude(tied, mixed, step);
    for (int k = 0; k <= 2; ++k)
      for (int j = 0; j <= 2; ++j) {
        const double s = 0.5 * j, t = 0.5 * k;
        for (int c = 0; c < 3; ++c) {
          std::complex<double> z = 0.0;
          const int corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
          for (const auto& corner : corners) {
            const double weight = (corner[0] != 0 ? s : 1 - s) * (corner[1] != 0 ? t : 1 - t);
            const int master = root(4, corner[0], corner[1]);
            z += weight * std::polar(tied.value(kAmplitudes[c], master, step),
                                     tied.value(kPhases[c], master, step) * std::numbers::pi / 180.0);
          }
          SCOPED_TRACE(std::string(kAmplitudes[c]) + " at face point " + number(s) + ", " + number(t));
          const int node = tip(0, j, k);
          EXPECT_NEAR(tied.value(kAmplitudes[c], node, step), std::abs(z), 1e-5 * largest);
          if (std::abs(z) > 1e-3 * largest) {
            EXPECT_NEAR(phaseDifference(tied.value(kPhases[c], node, step), std::arg(z) * 180.0 / std::numbers::pi),
                        0.0, 1e-3);
          }
        }
      }
  }
}

}  // namespace
}  // namespace vorbix::test
