// Contact through the program itself, headless: current across a closed electric contact between
// two conducting blocks (one material on matching faces, two materials on faces that do not
// match), and a block pressed onto a rigid plane inclined to the axes, whose contact matrix
// couples every pair of velocity components. Every value is read from the results file with the
// independent reader and compared with a hand calculation.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "contact_models.h"
#include "example_jobs.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

using namespace contact;

// ---- Current across a closed contact ------------------------------------------------------------

// Block B (a_B x a_B in plane, height hB, conductivity sB) on the plane z = 0, block A (a_A x a_A,
// height hA, conductivity sA) centred on B's top, each one element across and a few through its
// height. A's base is an electric contact (its nodes and faces: bits 0, 1 and 5) with the
// conductance hc per unit area (option -hc), B's top the faces it conducts into (bits 1 and 5).
// The voltage V is held on A's top and 0 on B's base.
// Each of A's four base nodes conducts hc times its own share of the contact area, a_A^2 / 4,
// into the point below it on B's face, whatever B's mesh, and the contact Gc = hc a_A^2. By symmetry A's base nodes share one voltage and so do B's top nodes (each of A's
// nodes hands its current to B's four corners by the bilinear weights of its point, and each
// corner gets a quarter of the whole), so both blocks carry a uniform current density and the
// series resistance is exact: I = V / (R_A + R_B + Rc), R = h / (s a^2), Rc = 1 / Gc. The current
// is the sum of the voltage reactions (sum_e) on A's top.
struct ConductingBlocks {
  double aA = 1.0, aB = 1.0, hA = 1.0, hB = 1.0;
  double sA = 2.0, sB = 2.0;
  double hc = 3.0, V = 12.0;
  int32_t layersA = 2, layersB = 3;

  double contact() const { return hc * aA * aA; }
  double resistanceA() const { return hA / (sA * aA * aA); }
  double resistanceB() const { return hB / (sB * aB * aB); }
  double current() const { return V / (resistanceA() + resistanceB() + 1.0 / contact()); }

  ContactJob job() const {
    ContactJob j;
    j.field = "electric_field";
    j.tolerance = 1e-9;
    const double lo = (aB - aA) / 2.0;
    const int32_t B = j.mesh.box({0, 0, 0}, {aB, aB, hB}, {1, 1, layersB});
    const int32_t A = j.mesh.box({lo, lo, hB}, {lo + aA, lo + aA, hB + hA}, {1, 1, layersA});
    j.material = conductivity(sA);
    const int32_t base = j.nodeGroup("Base", j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; }));
    const int32_t top = j.nodeGroup("Top", j.mesh.nodesWhere([&](const Point& x) { return x[2] == hA + hB; }));
    j.fix(top, "voltage", V);
    j.fix(base, "voltage", 0.0);
    const int32_t bottomOfA = j.mesh.bodies[static_cast<std::size_t>(A - 1)].front();
    const int32_t topOfB = j.mesh.bodies[static_cast<std::size_t>(B - 1)].back();
    j.contact({1, bottomOfA, kBottomSide}, {35, 0, 0, 0, 0, 0, -hc});
    j.contact({1, topOfB, kTopSide}, {34, 0, 0, 0, 0, 0, -hc});
    return j;
  }
  static std::string conductivity(double s) {
    return "<prop_electric_conductivity><value>" + exactNumber(s) + "</value></prop_electric_conductivity>";
  }
  // The model text: with two conductivities the job's material goes to A's box (body 3) and a
  // second one to B's (body 2).
  std::string xmd(const ContactJob& j) const {
    std::string x = j.xmd();
    if (sA == sB) return x;
    const std::string all = "<geometry i=\"0\">4</geometry><geometry i=\"1\">1</geometry>";
    const std::size_t at = x.find(all);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return x;
    x.replace(at, all.size(), "<geometry i=\"0\">4</geometry><geometry i=\"1\">3</geometry>");
    const std::size_t end = x.find("</material>\n") + 12;
    x.insert(end, "<material><name>b</name><material_type i=\"0\">electric_field</material_type><geometry i=\"0\">4"
                  "</geometry><geometry i=\"1\">2</geometry>" + conductivity(sB) + "</material>\n");
    return x;
  }
  std::optional<Results> run(const TempDir& dir) const {
    const ContactJob j = job();
    writeFile(dir.file("contact.xmd"), xmd(j));
    writeFile(dir.file("contact.fe"), j.fe());
    writeFile(dir.file("contact.geo"), j.geo());
    return runModel(dir, dir.file("contact.xmd"));
  }

  void check(const Results& r) const {
    const ContactJob j = job();
    double live = 0.0, earthed = 0.0;
    for (const int32_t n : j.mesh.nodesWhere([&](const Point& x) { return x[2] == hA + hB; })) live += r.last("sum_e", n);
    for (const int32_t n : j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; })) earthed += r.last("sum_e", n);
    const double I = current();
    EXPECT_TRUE(close(std::abs(live), I, 1e-5));
    EXPECT_TRUE(close(live + earthed, 0.0, 0.0, 1e-5 * I));
    // The voltages on the two sides of the contact, and its drop I Rc.
    const int32_t nodesOfB = 4 * (layersB + 1);
    for (const int32_t n : j.mesh.nodesWhere([&](const Point& x) { return x[2] == hB; })) {
      const double expected = n <= nodesOfB ? I * resistanceB() : V - I * resistanceA();
      EXPECT_TRUE(close(r.last("voltage", n), expected, 1e-5)) << "node " << n;
    }
    // A linear problem whose contact matrix is the derivative of the contact currents.
    EXPECT_LE(mostIterations(r.log), 2) << r.log;
  }
};

// One material, the two faces matching: Gc = hc a^2.
TEST(ContactConduction, CurrentCrossesMatchingBlocksThroughTheContactConductance) {
  const ConductingBlocks c;
  TempDir dir;
  const std::optional<Results> r = c.run(dir);
  ASSERT_TRUE(r);
  c.check(*r);
}

// Two materials, A narrower than B, so that A's contact nodes lie inside B's face (bilinear
// weights 9/16, 3/16, 3/16, 1/16); A's conductivity five times B's, the contact resistance
// between the two blocks' resistances.
TEST(ContactConduction, CurrentCrossesTwoMaterialsOnFacesThatDoNotMatch) {
  ConductingBlocks c;
  c.aA = 0.5;
  c.aB = 1.0;
  c.hA = 0.8;
  c.hB = 1.2;
  c.sA = 10.0;
  c.sB = 2.0;
  c.hc = 1.5;
  TempDir dir;
  const std::optional<Results> r = c.run(dir);
  ASSERT_TRUE(r);
  c.check(*r);
}

// ---- Conductance per unit area on any two meshes -----------------------------------------------

// Two blocks of one footprint (w x l) stacked along z, B (height hB, nB x nB elements across) below
// A (height hA, nA x nA across), one conductivity s; A's base conducts into B's top with hc per
// unit area (A's faces with their nodes, B's faces alone). The value V is raised on A's top over
// three increments, B's base held at 0. Each of A's base nodes conducts hc times its own share of
// the contact area whatever B's mesh, spread over B's faces across its own (so that B's nodes
// between A's, where A is the coarser, take their share too): the contact is uniform, the field
// one-dimensional and the flow the series law I = V t / (hA / (s w l) + 1 / (hc w l) + hB / (s w l))
// at every time t, on matching meshes, a coarse A on a fine B and the other way round, and skewed
// faces that match nowhere (within 0.1 %: the integral over faces that cut each other is not
// exact). Given two-sided (B's top nodes are contact nodes too, meeting A's faces), each side's
// pass carries half the conductance, and the flow is the same.
struct ConductanceCase {
  const char* field;
  const char* variable;
  const char* reaction;
  int32_t nA, nB;
  bool twoSided = false;  // B's top nodes meet A's base faces as well
  int32_t skewed = 0;     // 1: A's inner nodes moved across, 2: B's
};

// Moves the nodes [from, to) of the mesh (index from 0) that lie inside the footprint w x l across
// by up to a fifth of an element (n across), the same in every layer: the elements turn into
// skewed bricks whose layers stay flat, so that a field along z is still one the elements hold.
void skewAcross(Mesh& mesh, std::size_t from, std::size_t to, double w, double l, int32_t n) {
  for (std::size_t k = from; k < to; ++k) {
    Point& x = mesh.nodes[k];
    if (!(x[0] > 0.0 && x[0] < w && x[1] > 0.0 && x[1] < l)) continue;
    const double u = x[0] / w, v = x[1] / l;
    x[0] += 0.2 * w / n * std::sin(2.0 * std::numbers::pi * v);
    x[1] += 0.2 * l / n * std::sin(std::numbers::pi * u) * std::cos(std::numbers::pi * v);
  }
}

void PrintTo(const ConductanceCase& c, std::ostream* out) {
  *out << c.field << " " << c.nA << " on " << c.nB << (c.twoSided ? " both sides" : "") << " skewed " << c.skewed;
}

class ContactConductancePerArea : public ::testing::TestWithParam<ConductanceCase> {};

TEST_P(ContactConductancePerArea, FlowFollowsTheSeriesLaw) {
  const ConductanceCase& c = GetParam();
  const bool thermal = std::string(c.field) == "thermal_field";
  const double w = 1.0, l = 1.2, hA = 1.0, hB = 0.8, s = 1.5, hc = 2.0, V = 100.0;
  ContactJob j;
  j.field = c.field;
  j.tolerance = 1e-9;
  j.finish = 3.0;
  j.increment = 1.0;
  const std::string property = thermal ? "prop_thermal_conductivity" : "prop_electric_conductivity";
  j.material = "<" + property + "><value>" + exactNumber(s) + "</value></" + property + ">";
  const int32_t B = j.mesh.box({0, 0, 0}, {w, l, hB}, {c.nB, c.nB, 2});
  const std::size_t firstOfA = j.mesh.nodes.size();
  const int32_t A = j.mesh.box({0, 0, hB}, {w, l, hB + hA}, {c.nA, c.nA, 2});
  if (c.skewed == 1) skewAcross(j.mesh, firstOfA, j.mesh.nodes.size(), w, l, c.nA);
  if (c.skewed == 2) skewAcross(j.mesh, 0, firstOfA, w, l, c.nB);
  const int32_t base = j.nodeGroup("Base", j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; }));
  const int32_t top = j.nodeGroup("Top", j.mesh.nodesWhere([&](const Point& x) { return x[2] == hA + hB; }));
  j.fix(top, c.variable, V / 3.0, {0.0, 0.0, 3.0, 3.0});
  j.fix(base, c.variable, 0.0);
  const int32_t below = j.faceGroup("A base", facesOf(j.mesh, A, kBottomSide, [&](const Point& x) { return x[2] == hB; }));
  const int32_t above = j.faceGroup("B top", facesOf(j.mesh, B, kTopSide, [&](const Point& x) { return x[2] == hB; }));
  // Bits 0 and 1 (nodes, faces) with 3 (thermal) or 5 (electric); the conductance at index 3 or 6.
  std::vector<double> values = thermal ? std::vector<double>{11, 0, 0, -hc} : std::vector<double>{35, 0, 0, 0, 0, 0, -hc};
  j.contact({7, below}, values);
  if (!c.twoSided) values[0] -= 1.0;
  j.contact({7, above}, values);
  TempDir dir;
  const std::optional<Results> r = run(dir, j);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->file.steps.size(), 3u);
  const double area = w * l;
  const double unit = 1.0 / (hA / (s * area) + 1.0 / (hc * area) + hB / (s * area));
  for (std::size_t k = 0; k < 3; ++k) {
    const oub::Step& step = r->file.steps[k];
    double flow = 0.0;
    for (const int32_t n : j.mesh.nodesWhere([&](const Point& x) { return x[2] == hA + hB; })) {
      flow += r->value(step, c.reaction, n);
    }
    const double expected = V * step.time / 3.0 * unit;
    EXPECT_TRUE(close(std::abs(flow), expected, 1e-3)) << "time " << step.time << ": " << flow << " for " << expected;
  }
  // A linear problem: the contact matrix is the derivative of the contact flows.
  EXPECT_LE(mostIterations(r->log), 2) << r->log;
}

INSTANTIATE_TEST_SUITE_P(Meshes, ContactConductancePerArea,
                         ::testing::Values(ConductanceCase{"thermal_field", "temp", "sum_t", 3, 3},
                                           ConductanceCase{"thermal_field", "temp", "sum_t", 4, 3},
                                           ConductanceCase{"thermal_field", "temp", "sum_t", 6, 4},
                                           ConductanceCase{"electric_field", "voltage", "sum_e", 3, 3},
                                           ConductanceCase{"electric_field", "voltage", "sum_e", 5, 3},
                                           ConductanceCase{"thermal_field", "temp", "sum_t", 4, 4, true},
                                           ConductanceCase{"thermal_field", "temp", "sum_t", 5, 4, true},
                                           ConductanceCase{"electric_field", "voltage", "sum_e", 3, 3, true},
                                           // A coarse side on a fine one, both ways round.
                                           ConductanceCase{"thermal_field", "temp", "sum_t", 3, 6},
                                           ConductanceCase{"thermal_field", "temp", "sum_t", 6, 3},
                                           ConductanceCase{"electric_field", "voltage", "sum_e", 3, 6},
                                           ConductanceCase{"electric_field", "voltage", "sum_e", 6, 3},
                                           ConductanceCase{"thermal_field", "temp", "sum_t", 3, 6, true},
                                           // Skewed faces that match nowhere.
                                           ConductanceCase{"thermal_field", "temp", "sum_t", 3, 5, false, 1},
                                           ConductanceCase{"thermal_field", "temp", "sum_t", 5, 3, false, 2},
                                           ConductanceCase{"electric_field", "voltage", "sum_e", 4, 7, false, 2},
                                           ConductanceCase{"electric_field", "voltage", "sum_e", 4, 7, true, 1}),
                         [](const ::testing::TestParamInfo<ConductanceCase>& param) {
                           const ConductanceCase& c = param.param;
                           return std::string(c.reaction + 4) + "_" + std::to_string(c.nA) + "_on_" +
                                  std::to_string(c.nB) + (c.twoSided ? "_both" : "") +
                                  (c.skewed == 1 ? "_skewedA" : c.skewed == 2 ? "_skewedB" : "");
                         });

// ---- A rigid plane inclined to the axes ---------------------------------------------------------

// A block (L x L x h, 2 x 2 x 2 elements, E, nu) on the rigid plane through the origin with the
// normal n = (1, 2, 2) / 3, its edges along t1 = (-2, 1, 0) / sqrt 5, t2 = n x t1 and n, pressed
// by p on its top without friction (penalty kp per unit area). The corner at the origin is held
// in x, y and z, the corner at L t1 in z (t1 has no z component: the rigid turn about n is held
// and nothing else). The stress is uniaxial, -p along n: with xi = n . x, the displacement is
// u = -p/E xi n + nu p/E (x - xi n), less the penetration of the base nodes along n (at most
// p / kp). Every base node's contact matrix kp A n n^T couples all three velocity components:
// with every coupling in the matrix Newton converges at once (the problem is linear once the
// base is in contact); with the diagonal terms alone the penalty pins the base nodes in every
// direction and the run stops far from the answer.
struct InclinedPlane {
  double L = 1.0, h = 0.5, young = 1000.0, poisson = 0.3, p = 2.0, kp = 1e9;
  Point n = {1.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0};
  Point t1 = {-2.0 / std::sqrt(5.0), 1.0 / std::sqrt(5.0), 0.0};
  Point t2 = {-2.0 / (3.0 * std::sqrt(5.0)), -4.0 / (3.0 * std::sqrt(5.0)), 5.0 / (3.0 * std::sqrt(5.0))};

  Point global(const Point& b) const {
    Point x{};
    for (int32_t i = 0; i < 3; ++i) x[i] = b[0] * t1[i] + b[1] * t2[i] + b[2] * n[i];
    return x;
  }
  Point exact(const Point& x) const {
    const double xi = x[0] * n[0] + x[1] * n[1] + x[2] * n[2];
    Point u{};
    for (int32_t i = 0; i < 3; ++i) u[i] = -p / young * xi * n[i] + poisson * p / young * (x[i] - xi * n[i]);
    return u;
  }

  ContactJob job() const {
    ContactJob j;
    // Built in the block's own axes (b0, b1, b2) and turned: x = b0 t1 + b1 t2 + b2 n.
    const int32_t block = j.mesh.box({0, 0, 0}, {L, L, h}, {2, 2, 2});
    const std::vector<int32_t> top = facesOf(j.mesh, block, kTopSide, [&](const Point& b) { return b[2] == h; });
    const std::vector<int32_t> origin = j.mesh.nodesWhere([](const Point& b) { return b == Point{0, 0, 0}; });
    const std::vector<int32_t> corner = j.mesh.nodesWhere([&](const Point& b) { return b == Point{L, 0, 0}; });
    for (Point& x : j.mesh.nodes) x = global(x);
    j.material = elastic(young, poisson);
    const int32_t pin = j.nodeGroup("Origin", origin);
    const int32_t turn = j.nodeGroup("Corner", corner);
    j.fix(pin, "dispx");
    j.fix(pin, "dispy");
    j.fix(pin, "dispz");
    j.fix(turn, "dispz");
    j.pressure(j.faceGroup("Top", top), p);
    j.contact({4, block + 1, 24, 0}, {7, -kp});
    j.auxiliary = "<geom_plane><ax>0</ax><ay>0</ay><az>0</az><bx>" + exactNumber(n[0]) + "</bx><by>" +
                  exactNumber(n[1]) + "</by><bz>" + exactNumber(n[2]) + "</bz></geom_plane>";
    j.tolerance = 1e-9;
    return j;
  }
};

// The same by each solver route: the sparse direct and iterative solvers and the multigrid
// library take the couplings beside the nodal diagonal additions.
TEST(AnalyticContactCouplings, BlockOnAnInclinedRigidPlaneConvergesAtOnce) {
  const InclinedPlane s;
  const ContactJob job = s.job();
  for (const char* solver : {"solver_direct", "solver_sparse_iterative", "solver_frontal"}) {
    SCOPED_TRACE(solver);
    std::string xmd = job.xmd();
    const std::string words = "<solver1>solver_direct</solver1><solver2>solver_direct</solver2>";
    const std::size_t at = xmd.find(words);
    ASSERT_NE(at, std::string::npos);
    xmd.replace(at, words.size(), std::string("<solver1>") + solver + "</solver1><solver2>" + solver +
                                      "</solver2><iterErrorNorm>1e-13</iterErrorNorm>");
    TempDir dir;
    writeFile(dir.file("contact.xmd"), xmd);
    writeFile(dir.file("contact.fe"), job.fe());
    writeFile(dir.file("contact.geo"), job.geo());
    const std::optional<Results> r = runModel(dir, dir.file("contact.xmd"));
    ASSERT_TRUE(r);
    const double scale = s.p / s.young * std::max(s.L, s.h);
    for (std::size_t k = 0; k < job.mesh.nodes.size(); ++k) {
      const int32_t node = static_cast<int32_t>(k) + 1;
      const Point u = s.exact(job.mesh.nodes[k]);
      const char* names[3] = {"dispx", "dispy", "dispz"};
      for (int32_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(close(r->last(names[i], node), u[i], 0.0, 1e-4 * scale)) << "node " << node << " " << names[i];
      }
    }
    // The first iteration finds the contact, the second solves the linear problem and the third
    // finds every node balanced (to the rounding of the stiff penalty's forces).
    EXPECT_LE(mostIterations(r->log), 3) << r->log;
  }
}

}  // namespace
}  // namespace vorbix::test
