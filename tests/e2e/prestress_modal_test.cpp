// Prestressed modal stages through the program itself: the static prestress of the stage's
// loads adds its geometric stiffness to the stiffness before the eigen solution, so that tension
// stiffens and compression softens, in beams, rods, shells and solids alike. Checked against
// the closed forms: a pinned beam under an axial force P has f_n = f_n0 sqrt(1 + P/P_n)
// (P_n = n^2 pi^2 E I / L^2, P negative in compression); a simply supported plate under an
// in-plane tension N_x has w^2 rho h = D (k_m^2 + k_n^2)^2 + N_x k_m^2; a node held by rods has
// the stiffness EA/L d d^T + N/L (I - d d^T) of each rod; and a solid bar's frequencies move by
// the factor sqrt(1 + P/P_cr) of its own buckling load. A static stage followed by an in-situ
// modal stage (2ndAnalysisType 1) carries the prestress of the static stage the same way.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "mesh_text.h"
#include "program_run.h"
#include "support/eib_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr double kPi = 3.141592653589793;

struct NodeCondition {
  std::string type;  // bc_nodefixed or bc_nodeapplied
  std::vector<int32_t> nodes;
  std::vector<std::string> variables;
  std::vector<double> values;
};

NodeCondition fixed(std::vector<int32_t> nodes, std::vector<std::string> variables) {
  std::vector<double> zeros(variables.size(), 0.0);
  return {"bc_nodefixed", std::move(nodes), std::move(variables), std::move(zeros)};
}

NodeCondition force(std::vector<int32_t> nodes, const std::string& variable, double value) {
  return {"bc_nodeapplied", std::move(nodes), {variable}, {value}};
}

// A job of any elements: nodes, element lines (type, nodes), one material, node conditions.
struct Job {
  std::string analysis = "modal_stiffened";
  int32_t modes = 4;
  int32_t secondStage = 0;  // 2ndAnalysisType
  std::string material;     // the material's properties
  std::map<int32_t, Point> nodes;
  ElementList elements;
  std::vector<NodeCondition> conditions;

  std::string xmd() const {
    std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
                    "<field_dimension>3</field_dimension><sys_analysis_type>" + analysis + "</sys_analysis_type>";
    x += "<sys_analysis_eigen><noModes>" + std::to_string(modes) + "</noModes>";
    if (secondStage != 0) x += "<2ndAnalysisType>" + std::to_string(secondStage) + "</2ndAnalysisType>";
    x += "</sys_analysis_eigen><sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>"
         "<geometry_formulation>0</geometry_formulation>"
         "<sys_timestep><start_time>0</start_time><finish_time>1</finish_time>"
         "<start_time_increment>1</start_time_increment></sys_timestep>"
         "<sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2></sys_timestep_solver>"
         "<sys_timestep_solver_tolerance><errornorm>0.001</errornorm><maxiter>10</maxiter>"
         "<bool_automaticstep>0</bool_automaticstep><minstepsize>0.01</minstepsize><maxstepsize>1</maxstepsize>"
         "</sys_timestep_solver_tolerance></system>\n";
    x += "<material><name>m</name><material_type i=\"0\">continuum_field</material_type><geometry i=\"0\">4</geometry>"
         "<geometry i=\"1\">1</geometry>" + material + "</material>\n";
    for (const NodeCondition& c : conditions) {
      x += "<boundary_condition><type>" + c.type + "</type>";
      for (std::size_t i = 0; i < c.nodes.size(); ++i) {
        x += "<geometry i=\"" + std::to_string(2 * i) + "\">3</geometry><geometry i=\"" + std::to_string(2 * i + 1) +
             "\">" + std::to_string(c.nodes[i]) + "</geometry>";
      }
      for (std::size_t i = 0; i < c.variables.size(); ++i) {
        x += "<type_variables i=\"" + std::to_string(i) + "\">" + c.variables[i] + "</type_variables>";
      }
      for (std::size_t i = 0; i < c.values.size(); ++i) {
        x += "<type_values i=\"" + std::to_string(i) + "\">" + exactNumber(c.values[i]) + "</type_values>";
      }
      // A load ramped from 0 at the start to its value at t = 1, the stage's time.
      x += "<time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">0</time_values>"
           "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time></boundary_condition>\n";
    }
    return x + "</feamodel>\n";
  }
  std::string fe() const { return meshFileText(nodes, elements); }
  std::string geo() const { return oneBodyGeometryText(elements.size()); }
};

std::string property(const std::string& name, double value) {
  return "<" + name + "><value>" + exactNumber(value) + "</value></" + name + ">";
}

std::string elastic(double young, double poisson, double density) {
  return property("prop_young_modulus", young) + property("prop_poisson_ratio", poisson) +
         property("prop_mass_density", density);
}

std::string lineSection(int32_t kind, const std::vector<double>& values) {
  std::string x = "<prop_line_section><prop_section_dir i=\"0\">0</prop_section_dir><prop_section_dir i=\"1\">1"
                  "</prop_section_dir><prop_section_dir i=\"2\">0</prop_section_dir><prop_section><type>" +
                  std::to_string(kind - 1) + "</type>";
  for (std::size_t i = 0; i < values.size(); ++i) {
    x += "<property i=\"" + std::to_string(i) + "\">" + exactNumber(values[i]) + "</property>";
  }
  return x + "</prop_section></prop_line_section>";
}

// The frequencies (Hz) of the run's eigen solution, from its mode-shape file; fails the test when
// the run fails or warns.
std::vector<double> frequencies(const Job& job, const std::string& name = "job") {
  TempDir dir;
  writeFile(dir.file(name + ".xmd"), job.xmd());
  writeFile(dir.file(name + ".fe"), job.fe());
  writeFile(dir.file(name + ".geo"), job.geo());
  const std::optional<int> status =
      runToEnd(dir, {{dir.file(name + ".xmd"), "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}}}).status;
  const std::string log = readFile(dir.file(name + ".log"));
  EXPECT_EQ(status, 0) << log;
  EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
  std::vector<double> values;
  if (status != 0) return values;
  const eib::File file = eib::readEibFile(dir.file(name + ".eib"));
  EXPECT_TRUE(file.sound()) << file.report();
  if (file.solutions.empty()) return values;
  for (const eib::Mode& mode : file.solutions.back()) values.push_back(mode.eigenvalue);
  return values;
}

// ---- Beams ----------------------------------------------------------------------------------

// A pinned beam of 20 beam elements along x (rectangular section 20 x 30: bending in its weak
// and its strong plane), held in torsion at both ends, with an axial force P at its far end.
struct PinnedBeam {
  double E = 200000.0, nu = 0.3, rho = 7.8e-9, L = 1000.0, b = 30.0, h = 20.0;
  int32_t n = 20;
  double area() const { return b * h; }
  double weak() const { return b * h * h * h / 12.0; }
  double strong() const { return h * b * b * b / 12.0; }
  double euler(double I, int32_t mode) const { return mode * mode * kPi * kPi * E * I / (L * L); }
  double frequency(double I, int32_t mode, double P) const {
    const double k = mode * kPi / L;
    return k * k * std::sqrt(E * I / (rho * area())) / (2.0 * kPi) * std::sqrt(1.0 + P / euler(I, mode));
  }
  Job job(double P) const {
    Job j;
    j.material = elastic(E, nu, rho) + lineSection(2, {h, b, 0.0});
    for (int32_t i = 0; i <= n; ++i) j.nodes[i + 1] = {L * i / n, 0.0, 0.0};
    for (int32_t i = 1; i <= n; ++i) j.elements.push_back({"beam", {i, i + 1}});
    j.conditions = {fixed({1}, {"dispx", "dispy", "dispz", "rotx"}), fixed({n + 1}, {"dispy", "dispz", "rotx"})};
    if (P != 0.0) j.conditions.push_back(force({n + 1}, "dispx", P));
    return j;
  }
};

// Under a tension of half the weak Euler load and under the same compression, each of the first
// four modes (weak 1, strong 1, weak 2, strong 2) within 1% of f_n0 sqrt(1 + P/P_n); unloaded,
// f_n0 itself.
TEST(PrestressedModalRun, PinnedBeamFrequenciesFollowTheAxialForce) {
  const PinnedBeam beam;
  const double half = 0.5 * beam.euler(beam.weak(), 1);
  for (const double P : {0.0, half, -half}) {
    SCOPED_TRACE("P = " + std::to_string(P));
    std::vector<std::pair<double, const char*>> expected = {
        {beam.frequency(beam.weak(), 1, P), "weak 1"},
        {beam.frequency(beam.strong(), 1, P), "strong 1"},
        {beam.frequency(beam.weak(), 2, P), "weak 2"},
        {beam.frequency(beam.strong(), 2, P), "strong 2"},
    };
    std::sort(expected.begin(), expected.end());
    const std::vector<double> hertz = frequencies(beam.job(P));
    ASSERT_EQ(hertz.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(hertz[i], expected[i].first, 0.01 * expected[i].first) << "mode " << i + 1 << " (" << expected[i].second << ")";
    }
  }
}

// ---- Rods -----------------------------------------------------------------------------------

// Node 3 held by two rods from the supports (-400, 300, 0) and (400, 300, 0) below them, and by
// a long third rod along z; a force along -y pulls the two rods (tension N = P / (2 sin a)), the
// opposite force pushes them. Each rod adds EA/L d d^T + N/L (I - d d^T) at node 3 and its
// lumped mass rho A L / 2: the lower two of the three modes of node 3 along x, y and z, by hand.
TEST(PrestressedModalRun, RodsCarryTheGeometricStiffnessOfTheirAxialForce) {
  const double E = 200000.0, A = 100.0, rho = 7.8e-9, span = 400.0, drop = 300.0, longRod = 1e5;
  const double l = std::hypot(span, drop), sine = drop / l, cosine = span / l;
  const double mass = rho * A * (2.0 * l + longRod) / 2.0;
  for (const double N : {0.0, 2e4, -2e4}) {
    SCOPED_TRACE("N = " + std::to_string(N));
    Job job;
    job.modes = 2;  // of the three of node 3
    job.material = elastic(E, 0.3, rho) + lineSection(1, {A});
    job.nodes = {{1, {-span, drop, 0.0}}, {2, {span, drop, 0.0}}, {3, {0.0, 0.0, 0.0}}, {4, {0.0, 0.0, -longRod}}};
    job.elements = {{"rod", {1, 3}}, {"rod", {3, 2}}, {"rod", {3, 4}}};
    job.conditions = {fixed({1, 2, 4}, {"dispx", "dispy", "dispz"})};
    if (N != 0.0) job.conditions.push_back(force({3}, "dispy", -2.0 * N * sine));
    const double kx = 2.0 * (E * A / l) * cosine * cosine + 2.0 * (N / l) * sine * sine;
    const double ky = 2.0 * (E * A / l) * sine * sine + 2.0 * (N / l) * cosine * cosine;
    const double kz = E * A / longRod + 2.0 * N / l;
    std::vector<double> expected;
    for (const double k : {kx, ky, kz}) expected.push_back(std::sqrt(k / mass) / (2.0 * kPi));
    std::sort(expected.begin(), expected.end());
    const std::vector<double> hertz = frequencies(job);
    ASSERT_EQ(hertz.size(), 2u);
    // The rods take N over their current length: 1e-3 of the step's stretch.
    for (std::size_t i = 0; i < 2; ++i) EXPECT_NEAR(hertz[i], expected[i], 1e-3 * expected[i]) << "mode " << i + 1;
  }
}

// ---- Shells ---------------------------------------------------------------------------------

// A simply supported plate a x b of n x m shell4 (w held on its edges, x at the edge x = 0, y
// at one node) under an in-plane tension N_x per unit length on its edge x = a (consistent
// nodal forces). Kirchhoff: w_mn^2 rho t = D (k_m^2 + k_n^2)^2 + N_x k_m^2, k_m = m pi / a.
struct TensionedPlate {
  double E = 200000.0, nu = 0.3, rho = 7.8e-9, a = 600.0, b = 400.0, t = 5.0;
  int32_t nx = 24, ny = 16;
  int32_t order = 1;  // 1: shell4; 2: shell9 (nine nodes, tensor order, x fastest) or shell6
  bool triangles = false;  // with order 2: two shell6 per cell, split along its diagonal
  int32_t mx() const { return order * nx + 1; }
  int32_t my() const { return order * ny + 1; }
  int32_t node(int32_t i, int32_t j) const { return 1 + i + mx() * j; }
  // shell4 on 24 x 16 cells, shell9 and shell6 (two per cell) on 12 x 8.
  static TensionedPlate of(const std::string& kind) {
    TensionedPlate plate;
    if (kind != "shell4") plate.order = 2, plate.nx = 12, plate.ny = 8, plate.triangles = kind == "shell6";
    return plate;
  }
  double rigidity() const { return E * t * t * t / (12.0 * (1.0 - nu * nu)); }
  double frequency(int32_t m, int32_t n, double Nx) const {
    const double km = m * kPi / a, kn = n * kPi / b;
    const double k2 = km * km + kn * kn;
    return std::sqrt((rigidity() * k2 * k2 + Nx * km * km) / (rho * t)) / (2.0 * kPi);
  }
  Job job(double Nx) const {
    Job j;
    j.material = elastic(E, nu, rho) + property("prop_thickness", t);
    for (int32_t jj = 0; jj < my(); ++jj)
      for (int32_t i = 0; i < mx(); ++i) j.nodes[node(i, jj)] = {a * i / (mx() - 1), b * jj / (my() - 1), 0.0};
    for (int32_t jj = 0; jj < ny; ++jj)
      for (int32_t i = 0; i < nx; ++i) {
        const int32_t I = order * i, J = order * jj;
        if (triangles) {
          // A, mid AB, B, mid AC, mid BC, C: C the cell's first corner, A and B along the diagonal.
          j.elements.push_back({"shell6", {node(I + 2, J), node(I + 2, J + 1), node(I + 2, J + 2), node(I + 1, J),
                                           node(I + 1, J + 1), node(I, J)}});
          j.elements.push_back({"shell6", {node(I + 2, J + 2), node(I + 1, J + 2), node(I, J + 2), node(I + 1, J + 1),
                                           node(I, J + 1), node(I, J)}});
          continue;
        }
        std::vector<int32_t> nodes;
        for (int32_t q = 0; q <= order; ++q)
          for (int32_t p = 0; p <= order; ++p) nodes.push_back(node(I + p, J + q));
        j.elements.push_back({order == 1 ? "shell4" : "shell9", nodes});
      }
    std::vector<int32_t> edges, left;
    for (int32_t jj = 0; jj < my(); ++jj)
      for (int32_t i = 0; i < mx(); ++i)
        if (i == 0 || i == mx() - 1 || jj == 0 || jj == my() - 1) edges.push_back(node(i, jj));
    for (int32_t jj = 0; jj < my(); ++jj) left.push_back(node(0, jj));
    j.conditions = {fixed(edges, {"dispz"}), fixed(left, {"dispx"}), fixed({node(0, 0)}, {"dispy"})};
    if (Nx != 0.0) {
      // Consistent shares of a uniform edge load: 1/2, 1/2 per linear edge; 1/6, 4/6, 1/6 per
      // quadratic edge.
      const double edge = Nx * b / ny;
      std::map<int32_t, double> shares;
      for (int32_t e = 0; e < ny; ++e) {
        if (order == 1) {
          shares[node(mx() - 1, e)] += edge / 2.0;
          shares[node(mx() - 1, e + 1)] += edge / 2.0;
        } else {
          shares[node(mx() - 1, 2 * e)] += edge / 6.0;
          shares[node(mx() - 1, 2 * e + 1)] += 4.0 * edge / 6.0;
          shares[node(mx() - 1, 2 * e + 2)] += edge / 6.0;
        }
      }
      for (const auto& [n, f] : shares) j.conditions.push_back(force({n}, "dispx", f));
    }
    return j;
  }
};

// Of shell4, shell9 and shell6, unloaded and under N_x = 100 N/mm: the first two modes ((1,1)
// and (2,1)) within 2% of Kirchhoff's; the tension raises each by its own factor.
TEST(PrestressedModalRun, PlateUnderInPlaneTensionStiffens) {
  for (const char* kind : {"shell4", "shell9", "shell6"}) {
    const TensionedPlate plate = TensionedPlate::of(kind);
    for (const double Nx : {0.0, 100.0}) {
      SCOPED_TRACE(std::string(kind) + ", N_x = " + std::to_string(Nx));
      Job job = plate.job(Nx);
      job.modes = 2;
      const std::vector<double> expected = {plate.frequency(1, 1, Nx), plate.frequency(2, 1, Nx)};
      const std::vector<double> hertz = frequencies(job);
      ASSERT_EQ(hertz.size(), 2u);
      for (std::size_t i = 0; i < 2; ++i) EXPECT_NEAR(hertz[i], expected[i], 0.02 * expected[i]) << "mode " << i + 1;
    }
  }
}

// The same plate, of shell4, shell9 and shell6, in a buckling stage under a compression N_x of
// 1 N/mm: the first multiplier is Kirchhoff's buckling load (pi^2 D / b^2) min over m of
// (m b / a + a / (m b))^2 (m = 2 for a = 1.5 b), within 2% (3% for shell6): the compression
// softens the shells, each at its own weight (a factor of 1.5 or 3 on the director shells'
// initial-stress matrix would divide their loads by as much).
TEST(PrestressedModalRun, PlateUnderInPlaneCompressionBucklesAtKirchhoffsLoad) {
  for (const char* kind : {"shell4", "shell9", "shell6"}) {
    SCOPED_TRACE(kind);
    const TensionedPlate plate = TensionedPlate::of(kind);
    Job job = plate.job(-1.0);
    job.analysis = "buckling";
    job.modes = 1;
    double k = HUGE_VAL;
    for (const int32_t m : {1, 2, 3}) {
      const double r = m * plate.b / plate.a + plate.a / (m * plate.b);
      k = std::min(k, r * r);
    }
    const double critical = kPi * kPi * plate.rigidity() / (plate.b * plate.b) * k;
    const std::vector<double> multipliers = frequencies(job);
    ASSERT_EQ(multipliers.size(), 1u);
    // shell6's mesh, of 192 elements, ends 2.5% below.
    const double tolerance = std::string(kind) == "shell6" ? 0.03 : 0.02;
    EXPECT_NEAR(multipliers[0], critical, tolerance * critical);
  }
}

// ---- Solids ---------------------------------------------------------------------------------

// A slender bar of hexa8 (length 400, 20 x 20 in 20 x 2 x 2 elements), its end faces held
// across (y, z) and its centre line's first node along x: pinned ends. Unloaded, under half its
// own first buckling load in tension and in compression, its first two modes (bending in y and
// in z, together) move by sqrt(1 + P/P_cr), P_cr the program's buckling load of the same mesh
// (above Euler's: two hexa8 across the depth are stiff in bending).
struct SolidBar {
  double E = 200000.0, nu = 0.3, rho = 7.8e-9, L = 400.0, w = 20.0;
  int32_t nx = 20, ny = 2;
  int32_t node(int32_t i, int32_t j, int32_t k) const { return 1 + i + (nx + 1) * (j + (ny + 1) * k); }
  double euler() const { return kPi * kPi * E * (w * w * w * w / 12.0) / (L * L); }
  Job job(const std::string& analysis, double P) const {
    Job j;
    j.analysis = analysis;
    j.modes = 2;
    j.material = elastic(E, nu, rho);
    for (int32_t k = 0; k <= ny; ++k)
      for (int32_t jj = 0; jj <= ny; ++jj)
        for (int32_t i = 0; i <= nx; ++i) j.nodes[node(i, jj, k)] = {L * i / nx, w * jj / ny - w / 2, w * k / ny - w / 2};
    for (int32_t k = 0; k < ny; ++k)
      for (int32_t jj = 0; jj < ny; ++jj)
        for (int32_t i = 0; i < nx; ++i) {
          std::vector<int32_t> corners;
          for (int32_t c = 0; c < 8; ++c) corners.push_back(node(i + (c & 1), jj + ((c >> 1) & 1), k + ((c >> 2) & 1)));
          j.elements.push_back({"hexa8", corners});
        }
    std::vector<int32_t> ends;
    for (int32_t k = 0; k <= ny; ++k)
      for (int32_t jj = 0; jj <= ny; ++jj) {
        ends.push_back(node(0, jj, k));
        ends.push_back(node(nx, jj, k));
      }
    j.conditions = {fixed(ends, {"dispy", "dispz"}), fixed({node(0, 1, 1)}, {"dispx"})};
    if (P != 0.0) {
      // Consistent forces of a uniform traction on the 2 x 2 end face: 1/16 at the corners, 1/8
      // at the mid-sides, 1/4 at the centre.
      j.conditions.push_back(force({node(nx, 0, 0), node(nx, 2, 0), node(nx, 0, 2), node(nx, 2, 2)}, "dispx", P / 16.0));
      j.conditions.push_back(force({node(nx, 1, 0), node(nx, 0, 1), node(nx, 2, 1), node(nx, 1, 2)}, "dispx", P / 8.0));
      j.conditions.push_back(force({node(nx, 1, 1)}, "dispx", P / 4.0));
    }
    return j;
  }
};

TEST(PrestressedModalRun, SolidBarFrequenciesMoveWithItsAxialForce) {
  const SolidBar bar;
  const std::vector<double> buckling = frequencies(bar.job("buckling", -1.0), "buckling");
  ASSERT_EQ(buckling.size(), 2u);
  const double Pcr = buckling[0];
  EXPECT_GT(Pcr, bar.euler());
  EXPECT_LT(Pcr, 1.4 * bar.euler());
  EXPECT_NEAR(buckling[1], Pcr, 1e-6 * Pcr);  // the same load in y and in z
  const std::vector<double> unloaded = frequencies(bar.job("modal_stiffened", 0.0));
  ASSERT_EQ(unloaded.size(), 2u);
  for (const double P : {0.5 * Pcr, -0.5 * Pcr}) {
    SCOPED_TRACE("P = " + std::to_string(P));
    const std::vector<double> hertz = frequencies(bar.job("modal_stiffened", P));
    ASSERT_EQ(hertz.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      const double expected = unloaded[i] * std::sqrt(1.0 + P / Pcr);
      EXPECT_NEAR(hertz[i], expected, 0.01 * expected) << "mode " << i + 1;
    }
  }
}

// ---- A static stage, then an in-situ eigen stage ---------------------------------------------

// The pinned beam's and the plate's static stages under tension followed by a modal stage
// (2ndAnalysisType 1): the second stage's frequencies are those of the prestressed modal stage,
// f_n0 sqrt(1 + P/P_n) and Kirchhoff's with N_x. The beam's static stage under a compression
// followed by a buckling stage (2ndAnalysisType 2): the multipliers are P_n / P.
TEST(PrestressedModalRun, InSituEigenStageCarriesTheStaticStagesPrestress) {
  const PinnedBeam beam;
  const double P = 0.5 * beam.euler(beam.weak(), 1);
  {
    SCOPED_TRACE("beam, modal");
    Job job = beam.job(P);
    job.analysis = "static";
    job.secondStage = 1;
    job.modes = 2;
    const std::vector<double> hertz = frequencies(job);
    ASSERT_EQ(hertz.size(), 2u);
    const double first = beam.frequency(beam.weak(), 1, P), second = beam.frequency(beam.strong(), 1, P);
    EXPECT_NEAR(hertz[0], first, 0.01 * first);
    EXPECT_NEAR(hertz[1], second, 0.01 * second);
  }
  {
    SCOPED_TRACE("plate, modal");
    const TensionedPlate plate;
    Job job = plate.job(100.0);
    job.analysis = "static";
    job.secondStage = 1;
    job.modes = 2;
    const std::vector<double> hertz = frequencies(job);
    ASSERT_EQ(hertz.size(), 2u);
    const double first = plate.frequency(1, 1, 100.0), second = plate.frequency(2, 1, 100.0);
    EXPECT_NEAR(hertz[0], first, 0.02 * first);
    EXPECT_NEAR(hertz[1], second, 0.02 * second);
  }
  {
    SCOPED_TRACE("beam, buckling");
    const double compression = 1000.0;
    Job job = beam.job(-compression);
    job.analysis = "static";
    job.secondStage = 2;
    job.modes = 2;
    const std::vector<double> multipliers = frequencies(job);
    ASSERT_EQ(multipliers.size(), 2u);
    const double first = beam.euler(beam.weak(), 1) / compression, second = beam.euler(beam.strong(), 1) / compression;
    EXPECT_NEAR(multipliers[0], first, 0.01 * first);
    EXPECT_NEAR(multipliers[1], second, 0.01 * second);
  }
}

}  // namespace
}  // namespace vorbix::test
