// The values the elements with mid-side nodes carry from their integration points to their nodes,
// through the program itself: patches of tri6, quad9, quad16, tetra10, hexa27 and hexa64 on
// distorted meshes under a bending stress field linear in space (boundary nodes held on the exact
// displacement, the others free; nu 0.3) give the exact stress at every node, corners and
// mid-sides, to 1e-9 of the largest stress (read in double precision from the saved state), and
// so do the membranes of shell6 and shell9 held on the field at every node; the
// plane-strain and axisymmetric tri6 models, stress and heat flux, are finite and exact at every
// node; and the thick cylinder under internal pressure in tetra10 from a mesher (its numbers with
// the gaps it left) reads the hoop stress of the closed form at every node of the bore within 2 %;
// and a large stretch of tri6 under several Newton iterations reads the uniform stress of tri3.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "example_jobs.h"
#include "example_models.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/restart_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr double kYoung = 200000.0, kPoisson = 0.3;

struct Mesh {
  int32_t dimension = 2;
  std::map<int32_t, Point> nodes;
  std::vector<std::pair<std::string, std::vector<int32_t>>> elements;  // type, nodes; numbered 1, 3, 5, ...
  std::string fe() const {
    std::string text;
    for (const auto& [id, p] : nodes) {
      text += "node " + std::to_string(id) + " " + exactNumber(p[0]) + " " + exactNumber(p[1]) + " " + exactNumber(p[2]) + "\n";
    }
    for (std::size_t e = 0; e < elements.size(); ++e) {
      text += elements[e].first + " " + std::to_string(2 * e + 1) + " 0";
      for (const int32_t n : elements[e].second) text += " " + std::to_string(n);
      text += "\n";
    }
    return text;
  }
  std::string geo() const {
    std::string text = "bodyelement 1";
    for (std::size_t e = 0; e < elements.size(); ++e) text += " " + std::to_string(2 * e + 1);
    return text + "\n";
  }
};

// The corners of a grid of cells over the box [0, size], the inner ones moved (the distortion).
struct Grid {
  int32_t dimension = 2;
  std::array<int32_t, 3> cells = {1, 1, 1};
  Point size = {1, 1, 1};
  double x0 = 0.0;  // the box begins at x = x0
  Point corner(int32_t i, int32_t j, int32_t k) const {
    Point p{x0 + size[0] * i / cells[0], size[1] * j / cells[1], dimension == 3 ? size[2] * k / cells[2] : 0.0};
    const bool inner = i > 0 && i < cells[0] && j > 0 && j < cells[1] && (dimension == 2 || (k > 0 && k < cells[2]));
    if (inner) {
      p[0] += 0.21 * size[0] / cells[0] * ((i + j + k) % 2 ? 1 : -1);
      p[1] += 0.17 * size[1] / cells[1] * (i % 2 ? 1 : -0.6);
      if (dimension == 3) p[2] += 0.13 * size[2] / cells[2] * (j % 2 ? -1 : 0.8);
    }
    return p;
  }
};

// Lagrange elements of `order` (quad9, quad16: 2, 3; hexa27, hexa64), each cell a bilinear or
// trilinear image of the square or cube through its moved corners, the nodes at equal steps of the
// natural coordinates in tensor order; node numbers 2 apart.
Mesh tensorMesh(const Grid& g, const std::string& type, int32_t order) {
  Mesh mesh;
  mesh.dimension = g.dimension;
  const int32_t mx = order * g.cells[0] + 1, my = order * g.cells[1] + 1, mz = g.dimension == 3 ? order * g.cells[2] + 1 : 1;
  const auto id = [&](int32_t i, int32_t j, int32_t k) { return 2 * (i + mx * (j + my * k)) + 1; };
  for (int32_t k = 0; k < mz; ++k)
    for (int32_t j = 0; j < my; ++j)
      for (int32_t i = 0; i < mx; ++i) {
        const int32_t c[3] = {std::min(i / order, g.cells[0] - 1), std::min(j / order, g.cells[1] - 1),
                              g.dimension == 3 ? std::min(k / order, g.cells[2] - 1) : 0};
        const double t[3] = {(i - order * c[0]) / double(order), (j - order * c[1]) / double(order),
                             (k - order * c[2]) / double(order)};
        Point p{0, 0, 0};
        for (int32_t m = 0; m < (g.dimension == 3 ? 8 : 4); ++m) {
          const int32_t d[3] = {m & 1, (m >> 1) & 1, (m >> 2) & 1};
          double w = 1.0;
          for (int32_t a = 0; a < g.dimension; ++a) w *= d[a] ? t[a] : 1 - t[a];
          const Point q = g.corner(c[0] + d[0], c[1] + d[1], c[2] + d[2]);
          for (int32_t a = 0; a < 3; ++a) p[a] += w * q[a];
        }
        mesh.nodes[id(i, j, k)] = p;
      }
  for (int32_t ck = 0; ck < (g.dimension == 3 ? g.cells[2] : 1); ++ck)
    for (int32_t cj = 0; cj < g.cells[1]; ++cj)
      for (int32_t ci = 0; ci < g.cells[0]; ++ci) {
        std::vector<int32_t> nodes;
        for (int32_t c = 0; c <= (g.dimension == 3 ? order : 0); ++c)
          for (int32_t b = 0; b <= order; ++b)
            for (int32_t a = 0; a <= order; ++a) nodes.push_back(id(order * ci + a, order * cj + b, order * ck + c));
        mesh.elements.push_back({type, nodes});
      }
  return mesh;
}

// Straight-sided tri6 (two per cell) or tetra10 (six per cell, around the cell's diagonal), the
// mid-side nodes at the middles of the sides; node numbers 3 apart.
Mesh simplexMesh(const Grid& g) {
  Mesh mesh;
  mesh.dimension = g.dimension;
  const int32_t nx = g.cells[0] + 1, ny = g.cells[1] + 1;
  std::map<std::array<int32_t, 3>, int32_t> cornerId;
  std::map<std::pair<int32_t, int32_t>, int32_t> middleId;
  int32_t next = 2;
  const auto corner = [&](int32_t i, int32_t j, int32_t k) {
    const auto [it, fresh] = cornerId.try_emplace({i, j, k}, next);
    if (fresh) {
      mesh.nodes[next] = g.corner(i, j, k);
      next += 3;
    }
    return it->second;
  };
  const auto middle = [&](int32_t a, int32_t b) {
    const auto [it, fresh] = middleId.try_emplace({std::min(a, b), std::max(a, b)}, next);
    if (fresh) {
      const Point& p = mesh.nodes[a];
      const Point& q = mesh.nodes[b];
      mesh.nodes[next] = {(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2};
      next += 3;
    }
    return it->second;
  };
  const auto volume = [&](const std::vector<int32_t>& v) {
    const auto d = [&](int32_t a, int32_t i) { return mesh.nodes[v[a]][i] - mesh.nodes[v[0]][i]; };
    if (g.dimension == 2) return d(1, 0) * d(2, 1) - d(1, 1) * d(2, 0);
    return d(1, 0) * (d(2, 1) * d(3, 2) - d(2, 2) * d(3, 1)) - d(1, 1) * (d(2, 0) * d(3, 2) - d(2, 2) * d(3, 0)) +
           d(1, 2) * (d(2, 0) * d(3, 1) - d(2, 1) * d(3, 0));
  };
  (void)nx, (void)ny;
  for (int32_t k = 0; k < (g.dimension == 3 ? g.cells[2] : 1); ++k)
    for (int32_t j = 0; j < g.cells[1]; ++j)
      for (int32_t i = 0; i < g.cells[0]; ++i) {
        if (g.dimension == 2) {
          // Corners C, A, B counter-clockwise: tri6 A, AB, B, AC, BC, C.
          const int32_t c00 = corner(i, j, 0), c10 = corner(i + 1, j, 0), c11 = corner(i + 1, j + 1, 0),
                        c01 = corner(i, j + 1, 0);
          for (const auto& [C, A, B] : {std::array<int32_t, 3>{c00, c10, c11}, std::array<int32_t, 3>{c00, c11, c01}}) {
            std::vector<int32_t> v{C, A, B};
            if (volume(v) < 0) std::swap(v[1], v[2]);
            const int32_t a = v[1], b = v[2], c = v[0];
            mesh.elements.push_back({"tri6", {a, middle(a, b), b, middle(a, c), middle(b, c), c}});
          }
          continue;
        }
        // Six tetrahedra from corner (0,0,0) to (1,1,1), one per order of the three steps.
        const int32_t steps[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        for (const auto& s : steps) {
          std::array<int32_t, 3> at = {i, j, k};
          std::vector<int32_t> v{corner(at[0], at[1], at[2])};
          for (const int32_t a : s) {
            ++at[a];
            v.push_back(corner(at[0], at[1], at[2]));
          }
          if (volume(v) < 0) std::swap(v[1], v[2]);
          const int32_t A = v[0], B = v[1], C = v[2], D = v[3];
          mesh.elements.push_back({"tetra10", {A, middle(A, B), B, middle(A, C), middle(B, C), C, middle(A, D),
                                               middle(B, D), middle(C, D), D}});
        }
      }
  return mesh;
}

// The six stresses (xx, xy, xz, yy, yz, zz) and the displacement of a field at a point.
struct FieldValue {
  std::array<double, 3> u{};
  std::array<double, 6> sigma{};
};
using Field = std::function<FieldValue(const Point&)>;

const char* const kStressNames[6] = {"sig_xx", "sig_xy", "sig_xz", "sig_yy", "sig_yz", "sig_zz"};

// Pure bending of curvature k about an inclined axis, in plane stress (2-D) or in 3-D: in the turned
// frame x' = R x, u' = (k x' y', -k (x'^2 + nu y'^2) / 2) and sigma'_xx = E k y' (2-D);
// u' = (k x' z', -nu k y' z', -k (x'^2 + nu (z'^2 - y'^2)) / 2) and sigma'_xx = E k z' (3-D).
// Linear in space, no body force.
FieldValue bending(const Point& x, int32_t dimension) {
  const double k = 1e-3;
  const double c = std::cos(0.5), s = std::sin(0.5);
  // R turns about z by 0.5 (3-D: after a turn about x by 0.5), so that every stress is there.
  double R[3][3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
  if (dimension == 3) {
    const double Rx[3][3] = {{1, 0, 0}, {0, c, s}, {0, -s, c}};
    double P[3][3] = {};
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b)
        for (int m = 0; m < 3; ++m) P[a][b] += R[a][m] * Rx[m][b];
    std::copy(&P[0][0], &P[0][0] + 9, &R[0][0]);
  }
  double y[3] = {};
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) y[a] += R[a][b] * x[static_cast<std::size_t>(b)];
  double v[3] = {};
  double S = 0.0;
  if (dimension == 2) {
    v[0] = k * y[0] * y[1];
    v[1] = -0.5 * k * (y[0] * y[0] + kPoisson * y[1] * y[1]);
    S = kYoung * k * y[1];
  } else {
    v[0] = k * y[0] * y[2];
    v[1] = -kPoisson * k * y[1] * y[2];
    v[2] = -0.5 * k * (y[0] * y[0] + kPoisson * (y[2] * y[2] - y[1] * y[1]));
    S = kYoung * k * y[2];
  }
  FieldValue f;
  // u = R^T u', sigma = R^T diag(S, 0, 0) R.
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) f.u[static_cast<std::size_t>(a)] += R[b][a] * v[b];
  const int pairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
  for (int q = 0; q < 6; ++q) f.sigma[static_cast<std::size_t>(q)] = S * R[0][pairs[q][0]] * R[0][pairs[q][1]];
  return f;
}

std::string timeAlways() {
  return "<time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">0</time_values>"
         "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time>";
}

std::string nodeFixed(int32_t node, const std::vector<std::string>& variables, const std::vector<double>& values) {
  std::string x = "<boundary_condition><type>bc_nodefixed</type><geometry i=\"0\">3</geometry><geometry i=\"1\">" +
                  std::to_string(node) + "</geometry>";
  for (std::size_t i = 0; i < variables.size(); ++i) {
    x += "<type_variables i=\"" + std::to_string(i) + "\">" + variables[i] + "</type_variables>";
    x += "<type_values i=\"" + std::to_string(i) + "\">" + exactNumber(values[i]) + "</type_values>";
  }
  return x + timeAlways() + "</boundary_condition>\n";
}

// The model text before the conditions: a static run of one field from t = 0 to 1 in steps of
// `increment` (the conditions ramp from 0 to their values over it), saving its state (the .rs
// holds the nodal values in double precision). system: further settings of the system.
std::string modelHead(int32_t dimension, const std::string& field, const std::string& system,
                      const std::string& properties, double increment = 1.0, double errorNorm = 1e-6) {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>") +
         "<field_dimension>" + std::to_string(dimension) + "</field_dimension>" + system +
         "<sys_analysis_type>static</sys_analysis_type><sys_analysis_field i=\"0\">" + field +
         "</sys_analysis_field><sys_timestep><start_time>0</start_time><finish_time>1</finish_time>"
         "<start_time_increment>" + exactNumber(increment) + "</start_time_increment></sys_timestep>"
         "<sys_timestep_solver><solver1>solver_direct"
         "</solver1><solver2>solver_direct</solver2></sys_timestep_solver><sys_timestep_solver_tolerance><errornorm>" +
         exactNumber(errorNorm) + "</errornorm><maxiter>30</maxiter><bool_automaticstep>0</bool_automaticstep>"
         "</sys_timestep_solver_tolerance><sys_opt_restart><bool_norestart>0</bool_norestart></sys_opt_restart>"
         "</system>\n<material><name>m</name><material_type i=\"0\">" + field + "</material_type><geometry i=\"0\">4"
         "</geometry><geometry i=\"1\">1</geometry>" + properties + "</material>\n";
}

std::string elasticProperties(bool plane) {
  return "<prop_young_modulus><value>" + exactNumber(kYoung) + "</value></prop_young_modulus><prop_poisson_ratio><value>" +
         exactNumber(kPoisson) + "</value></prop_poisson_ratio>" +
         (plane ? "<prop_thickness><value>1</value></prop_thickness>" : "");
}

// A clean run's node columns in single precision (.oub) and its nodal records in double (.rs).
struct JobResults {
  oub::File file;
  std::map<std::string, std::size_t> column;
  restart::File state;
  const std::vector<float>& row(int32_t node) const { return file.steps.back().rows.at(static_cast<std::size_t>(node)); }
  // The node's value of a column in double precision: the nodal record's value that the column
  // holds rounded, found as the record position whose values round to the column's at every node.
  std::optional<std::size_t> position(const std::string& name, const Mesh& mesh) const {
    const std::size_t c = column.at(name);
    const std::size_t width = state.nodes.entries.at(static_cast<std::size_t>(mesh.nodes.begin()->first))->size();
    for (std::size_t p = 0; p < width; ++p) {
      bool all = true;
      for (const auto& [id, x] : mesh.nodes) {
        const auto& record = state.nodes.entries.at(static_cast<std::size_t>(id));
        if (!record || record->size() <= p || static_cast<float>((*record)[p]) != row(id)[c]) {
          all = false;
          break;
        }
      }
      if (all) return p;
    }
    return std::nullopt;
  }
  double value(std::size_t position, int32_t node) const {
    return (*state.nodes.entries.at(static_cast<std::size_t>(node)))[position];
  }
};

// A clean run of the three files' texts (the model's closing tag included).
std::optional<JobResults> runFiles(const std::string& xmd, const std::string& fe, const std::string& geo) {
  TempDir dir;
  writeFile(dir.file("job.xmd"), xmd);
  writeFile(dir.file("job.fe"), fe);
  writeFile(dir.file("job.geo"), geo);
  const std::optional<int> status = runToEnd(dir, {{dir.file("job.xmd"), "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}}}).status;
  const std::string log = readFile(dir.file("job.log"));
  EXPECT_EQ(status, 0) << log;
  EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
  if (status != 0) return std::nullopt;
  JobResults run;
  run.file = oub::readOubFile(dir.file("job.oub"));
  EXPECT_TRUE(run.file.sound()) << run.file.report();
  if (run.file.steps.empty()) return std::nullopt;
  for (std::size_t c = 0; c < run.file.nodeNames.size(); ++c) run.column.emplace(run.file.nodeNames[c], c + 1);
  run.state = restart::readRestart(readFile(dir.file("job.rs")), false);
  EXPECT_TRUE(run.state.problems.empty());
  return run;
}

std::optional<JobResults> runModel(const Mesh& mesh, const std::string& model) {
  return runFiles(model + "</feamodel>\n", mesh.fe(), mesh.geo());
}

// Every node's value of each named column against the field's, to `tolerance` of the largest in
// double precision, and every value of the row finite.
void expectNodeValues(const JobResults& run, const Mesh& mesh, const std::vector<std::string>& names,
                      const std::function<double(const Point&, std::size_t)>& exact, double tolerance) {
  double largest = 0.0;
  for (const auto& [id, x] : mesh.nodes)
    for (std::size_t q = 0; q < names.size(); ++q) largest = std::max(largest, std::fabs(exact(x, q)));
  ASSERT_GT(largest, 0.0);
  for (const auto& [id, x] : mesh.nodes) {
    for (const float v : run.row(id)) ASSERT_TRUE(std::isfinite(v)) << "node " << id;
  }
  for (std::size_t q = 0; q < names.size(); ++q) {
    const std::optional<std::size_t> p = run.position(names[q], mesh);
    ASSERT_TRUE(p) << names[q] << " in the saved state";
    for (const auto& [id, x] : mesh.nodes) {
      EXPECT_NEAR(run.value(*p, id), exact(x, q), tolerance * largest) << names[q] << " at node " << id;
    }
  }
}

// The boundary nodes (on the faces of the box) held on the bending field, the others free. A
// shell mesh (in the plane z = 0, thickness 0.1) carries the plane-stress field as a membrane,
// every node held on it (shell6 integrates its membrane at its nodes, a rule that does not give a
// quadratic displacement field back at free nodes: the shells show the carrying to the nodes
// alone).
void expectBendingPatch(const Mesh& mesh, const Grid& grid, bool shell = false) {
  const int32_t d = mesh.dimension;
  const std::vector<std::string> names = d == 2 && !shell ? std::vector<std::string>{"dispx", "dispy"}
                                                          : std::vector<std::string>{"dispx", "dispy", "dispz"};
  std::string model =
      shell ? modelHead(3, "continuum_field", "",
                        elasticProperties(false) + "<prop_thickness><value>0.1</value></prop_thickness>")
            : modelHead(d, "continuum_field", d == 2 ? "<opt_planestress>1</opt_planestress>" : "",
                        elasticProperties(d == 2));
  std::size_t held = 0;
  for (const auto& [id, x] : mesh.nodes) {
    bool boundary = false;
    for (int32_t a = 0; a < d; ++a) {
      const double low = a == 0 ? grid.x0 : 0.0;
      boundary = boundary || std::fabs(x[a] - low) < 1e-12 || std::fabs(x[a] - low - grid.size[a]) < 1e-12;
    }
    if (!boundary && !shell) continue;
    const FieldValue f = bending(x, d);
    model += nodeFixed(id, names, std::vector<double>(f.u.begin(), f.u.begin() + static_cast<long>(names.size())));
    ++held;
  }
  ASSERT_EQ(held < mesh.nodes.size(), !shell);
  const std::optional<JobResults> run = runModel(mesh, model);
  ASSERT_TRUE(run);
  const std::vector<std::string> stresses(kStressNames, kStressNames + (d == 2 && !shell ? 4 : 6));
  expectNodeValues(*run, mesh, stresses, [&](const Point& x, std::size_t q) { return bending(x, d).sigma[q]; }, 1e-9);
}

TEST(NodalValuesRun, QuadraticPatchesGiveALinearStressFieldExactlyAtEveryNode) {
  Grid plane;
  plane.dimension = 2;
  plane.cells = {3, 3, 1};
  plane.size = {3.0, 2.0, 0.0};
  Grid solid;
  solid.dimension = 3;
  solid.cells = {2, 2, 2};
  solid.size = {2.0, 1.5, 1.0};
  const struct {
    const char* label;
    Mesh mesh;
    const Grid* grid;
  } cases[] = {
      {"tri6", simplexMesh(plane), &plane},
      {"quad9", tensorMesh(plane, "quad9", 2), &plane},
      {"quad16", tensorMesh(plane, "quad16", 3), &plane},
      {"tetra10", simplexMesh(solid), &solid},
      {"hexa27", tensorMesh(solid, "hexa27", 2), &solid},
      {"hexa64", tensorMesh(solid, "hexa64", 3), &solid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expectBendingPatch(c.mesh, *c.grid);
  }
  // The quadratic director shells, the membrane of the plane patches.
  Mesh shell9 = tensorMesh(plane, "shell9", 2);
  Mesh shell6 = simplexMesh(plane);
  for (auto& element : shell6.elements) element.first = "shell6";
  for (Mesh* mesh : {&shell9, &shell6}) {
    SCOPED_TRACE(mesh->elements.front().first);
    expectBendingPatch(*mesh, plane, true);
  }
}

// Plane strain or axisymmetry (x radial, y axial): the tri6 patch with every node held on a field
// whose strains are linear in space, the displacement
//   plane strain: u = (a x + b x y + c y^2, d y + e x^2 + f x y),
//   axisymmetric: u = (a r + b r y, d y + g y^2) (hoop strain u_r / r = a + b y),
// or every node held on the temperature T = 100 + 20 x - 10 y + 3 x^2 + 2 x y - 4 y^2 (heat flux
// -k grad T), each ramped up over four steps. The stresses (hoop: sig_zz) by Hooke's law of the
// strains; every node exact to 1e-9 at the end.
TEST(NodalValuesRun, SixNodeTrianglesInPlaneStrainAndAxisymmetryAreExactAtEveryNode) {
  Grid grid;
  grid.dimension = 2;
  grid.cells = {3, 2, 1};
  grid.size = {2.0, 1.5, 0.0};
  grid.x0 = 0.5;
  const Mesh mesh = simplexMesh(grid);
  const double a = 1e-3, b = 2e-4, c = -1e-4, d = -5e-4, e = 3e-4, f = 1e-4, g = 4e-4, k = 50.0;
  const double lambda = kYoung * kPoisson / ((1 + kPoisson) * (1 - 2 * kPoisson)), mu = kYoung / (2 * (1 + kPoisson));
  for (const bool axisymmetric : {false, true}) {
    SCOPED_TRACE(axisymmetric ? "axisymmetric" : "plane strain");
    const std::string system = axisymmetric ? "<opt_axisymmetric>1</opt_axisymmetric>" : "";
    {
      SCOPED_TRACE("stress");
      const auto displacement = [&](const Point& x) -> std::array<double, 2> {
        if (axisymmetric) return {a * x[0] + b * x[0] * x[1], d * x[1] + g * x[1] * x[1]};
        return {a * x[0] + b * x[0] * x[1] + c * x[1] * x[1], d * x[1] + e * x[0] * x[0] + f * x[0] * x[1]};
      };
      // xx, xy, yy, zz.
      const auto stress = [&](const Point& x, std::size_t q) {
        const double exx = a + b * x[1];
        const double eyy = axisymmetric ? d + 2 * g * x[1] : d + f * x[0];
        const double gxy = axisymmetric ? b * x[0] : b * x[0] + 2 * c * x[1] + 2 * e * x[0] + f * x[1];
        const double ezz = axisymmetric ? a + b * x[1] : 0.0;
        const double trace = exx + eyy + ezz;
        const double values[4] = {lambda * trace + 2 * mu * exx, mu * gxy, lambda * trace + 2 * mu * eyy,
                                  lambda * trace + 2 * mu * ezz};
        return values[q];
      };
      std::string model = modelHead(2, "continuum_field", system, elasticProperties(true), 0.25);
      for (const auto& [id, x] : mesh.nodes) {
        const std::array<double, 2> u = displacement(x);
        model += nodeFixed(id, {"dispx", "dispy"}, {u[0], u[1]});
      }
      const std::optional<JobResults> run = runModel(mesh, model);
      ASSERT_TRUE(run);
      EXPECT_EQ(run->file.steps.size(), 4u);
      expectNodeValues(*run, mesh, {"sig_xx", "sig_xy", "sig_yy", "sig_zz"}, stress, 1e-9);
    }
    {
      SCOPED_TRACE("heat flux");
      std::string model = modelHead(2, "thermal_field", system,
                                    "<prop_thermal_conductivity><value>" + exactNumber(k) +
                                        "</value></prop_thermal_conductivity><prop_thickness><value>1</value>"
                                        "</prop_thickness>",
                                    0.25);
      for (const auto& [id, x] : mesh.nodes) {
        const double T = 100 + 20 * x[0] - 10 * x[1] + 3 * x[0] * x[0] + 2 * x[0] * x[1] - 4 * x[1] * x[1];
        model += nodeFixed(id, {"temp"}, {T});
      }
      const std::optional<JobResults> run = runModel(mesh, model);
      ASSERT_TRUE(run);
      EXPECT_EQ(run->file.steps.size(), 4u);
      expectNodeValues(*run, mesh, {"tflux_x", "tflux_y"}, [&](const Point& x, std::size_t q) {
        return q == 0 ? -k * (20 + 6 * x[0] + 2 * x[1]) : -k * (-10 + 2 * x[0] - 8 * x[1]);
      }, 1e-9);
    }
  }
}

// A homogeneous large stretch (total Lagrangian, plane strain, two steps of several Newton
// iterations each) of the distorted tri6 patch, its boundary held on u = (F - I) x and the inner
// nodes free: every node of the tri6 reads the uniform stress that the lumped projection of the
// same patch in tri3 gives exactly, so the extrapolated values do not drift over the iterations
// (both run to an error norm of 1e-13, so that their solutions agree to round-off).
TEST(NodalValuesRun, SixNodeTrianglesUnderALargeStretchReadTheUniformStressOfThreeNodeTriangles) {
  Grid grid;
  grid.dimension = 2;
  grid.cells = {3, 2, 1};
  grid.size = {2.0, 1.5, 0.0};
  const Mesh six = simplexMesh(grid);
  Mesh three;
  three.dimension = 2;
  for (const auto& [type, nodes] : six.elements) {
    three.elements.push_back({"tri3", {nodes[0], nodes[2], nodes[5]}});
    for (const int32_t n : {nodes[0], nodes[2], nodes[5]}) three.nodes[n] = six.nodes.at(n);
  }
  const double F[2][2] = {{1.08, 0.03}, {-0.02, 0.95}};
  const auto stretched = [&](const Mesh& mesh) {
    std::string model = modelHead(2, "continuum_field", "<geometry_formulation>1</geometry_formulation>",
                                  elasticProperties(true), 0.5, 1e-13);
    for (const auto& [id, x] : mesh.nodes) {
      const bool boundary = std::fabs(x[0]) < 1e-12 || std::fabs(x[0] - grid.size[0]) < 1e-12 ||
                            std::fabs(x[1]) < 1e-12 || std::fabs(x[1] - grid.size[1]) < 1e-12;
      if (!boundary) continue;
      model += nodeFixed(id, {"dispx", "dispy"}, {(F[0][0] - 1) * x[0] + F[0][1] * x[1], F[1][0] * x[0] + (F[1][1] - 1) * x[1]});
    }
    return runModel(mesh, model);
  };
  const std::optional<JobResults> lumped = stretched(three);
  const std::optional<JobResults> extrapolated = stretched(six);
  ASSERT_TRUE(lumped && extrapolated);
  EXPECT_EQ(extrapolated->file.steps.size(), 2u);
  const std::vector<std::string> names = {"sig_xx", "sig_xy", "sig_yy", "sig_zz"};
  std::vector<double> uniform;
  for (const std::string& name : names) {
    const std::optional<std::size_t> p = lumped->position(name, three);
    ASSERT_TRUE(p) << name;
    uniform.push_back(lumped->value(*p, three.nodes.begin()->first));
  }
  ASSERT_GT(std::fabs(uniform[0]), 1000.0);
  expectNodeValues(*extrapolated, six, names, [&](const Point&, std::size_t q) { return uniform[q]; }, 1e-9);
}

// A quarter of the thick cylinder a = 1, b = 2 (height 0.25, ends held along the axis: plane
// strain) under the inner pressure p = 100, in the tetra10 of a mesher (tests/e2e/fixtures/
// thick_cylinder: its numbers with their gaps, curved faces on the bore; four points each). Lame:
// sigma_theta = A (1 + b^2 / r^2), sigma_r = A (1 - b^2 / r^2), A = p a^2 / (b^2 - a^2), and
// sigma_z = 2 nu A; at the bore 166.67, -100 and 20. Every node of the bore reads the hoop stress
// within 2 %, and the radial and axial stresses within 2 % of the hoop stress.
TEST(NodalValuesRun, ThickCylinderOfMesherTetrahedraReadsTheHoopStressOfTheClosedFormAtTheBore) {
  const std::string fixture = std::string(VORBIX_E2E_FIXTURES_DIR) + "/thick_cylinder/cylinder";
  Mesh mesh;
  mesh.dimension = 3;
  {
    std::istringstream in(readFile(fixture + ".fe"));
    std::string word;
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      int32_t id = 0;
      Point x{};
      if (fields >> word && word == "node" && fields >> id >> x[0] >> x[1] >> x[2]) mesh.nodes[id] = x;
    }
  }
  ASSERT_EQ(mesh.nodes.size(), 815u);
  std::string model = modelHead(3, "continuum_field", "", elasticProperties(false));
  const auto condition = [](const std::string& type, int32_t kind, int32_t group, const std::string& variable,
                            double value) {
    return "<boundary_condition><type>" + type + "</type><geometry i=\"0\">" + std::to_string(kind) +
           "</geometry><geometry i=\"1\">" + std::to_string(group) + "</geometry>" +
           (variable.empty() ? "" : "<type_variables i=\"0\">" + variable + "</type_variables>") +
           "<type_values i=\"0\">" + exactNumber(value) + "</type_values>" + timeAlways() + "</boundary_condition>\n";
  };
  const double p = 100.0, a = 1.0, b = 2.0;
  model += condition("bc_nodefixed", 6, 1, "dispx", 0.0) + condition("bc_nodefixed", 6, 2, "dispy", 0.0) +
           condition("bc_nodefixed", 6, 3, "dispz", 0.0) + condition("bc_pressure", 7, 4, "", p);
  TempDir dir;
  writeFile(dir.file("job.xmd"), model + "</feamodel>\n");
  writeFile(dir.file("job.fe"), readFile(fixture + ".fe"));
  writeFile(dir.file("job.geo"), readFile(fixture + ".geo"));
  const std::optional<int> status = runToEnd(dir, {{dir.file("job.xmd"), "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}}}).status;
  const std::string log = readFile(dir.file("job.log"));
  ASSERT_EQ(status, 0) << log;
  EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
  const oub::File file = oub::readOubFile(dir.file("job.oub"));
  ASSERT_TRUE(file.sound()) << file.report();
  ASSERT_FALSE(file.steps.empty());
  std::map<std::string, std::size_t> column;
  for (std::size_t c = 0; c < file.nodeNames.size(); ++c) column.emplace(file.nodeNames[c], c + 1);
  const double A = p * a * a / (b * b - a * a);
  const double hoop = A * (1 + b * b / (a * a));
  int32_t bore = 0;
  for (const auto& [id, x] : mesh.nodes) {
    const std::vector<float>& row = file.steps.back().rows.at(static_cast<std::size_t>(id));
    for (const float v : row) ASSERT_TRUE(std::isfinite(v)) << "node " << id;
    const double r = std::hypot(x[0], x[1]);
    if (std::fabs(r - a) > 1e-7) continue;
    ++bore;
    const double c = x[0] / r, s = x[1] / r;
    const double sxx = row[column.at("sig_xx")], syy = row[column.at("sig_yy")], sxy = row[column.at("sig_xy")];
    EXPECT_NEAR(sxx * s * s + syy * c * c - 2 * sxy * s * c, hoop, 0.02 * hoop) << "hoop stress at node " << id;
    EXPECT_NEAR(sxx * c * c + syy * s * s + 2 * sxy * s * c, -p, 0.02 * hoop) << "radial stress at node " << id;
    EXPECT_NEAR(row[column.at("sig_zz")], 2 * kPoisson * A, 0.02 * hoop) << "axial stress at node " << id;
  }
  EXPECT_EQ(bore, 109);
}

// The cantilevers of quadratic elements moved far from the origin: the tetra10 cantilever of the
// examples (L 10, 1 x 1, 20 x 2 x 2 cells of six, clamped, a tip shear of 1 spread over the end;
// nu 0.3 here) and a tri6 one in plane stress (the distorted grid of 20 x 2 cells, two triangles
// each, over 10 x 1; clamped at x = 0, a tip shear of 1 by the consistent shares of the quadratic
// edges), each moved by 2500 and by 1e5 on every axis (a mesh in millimetres from a CAD model
// lies there): every node's stresses are those of the same mesh at the origin to 1e-6 of the
// largest of their column, and the log has no warning. The mesh at the origin reads the bending
// stress M c / I = 30 at the top and bottom of the middle section (x = 5) within 3 %.

std::string shiftedMeshText(const std::string& fe, const Point& offset) {
  std::istringstream in(fe);
  std::string text;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string word;
    int32_t id = 0;
    Point x{};
    if (fields >> word && word == "node" && fields >> id >> x[0] >> x[1] >> x[2]) {
      line = "node " + std::to_string(id);
      for (int32_t a = 0; a < 3; ++a) line += " " + exactNumber(x[static_cast<std::size_t>(a)] + offset[static_cast<std::size_t>(a)]);
    }
    text += line + "\n";
  }
  return text;
}

TEST(NodalValuesRun, QuadraticCantileversFarFromTheOriginReadTheNodeStressesOfTheMeshAtTheOrigin) {
  struct Case {
    std::string label;
    int32_t dimension;
    std::string xmd, fe, geo;
    std::vector<std::string> names;
  };
  std::vector<Case> cases;
  {
    examples::CantileverData data;
    data.poisson = kPoisson;
    const examples::Job job = examples::tetraCantilever(20, 2, 2, data);
    std::string xmd = job.xmd;
    const std::size_t end = xmd.find("</system>");
    ASSERT_NE(end, std::string::npos);
    xmd.insert(end, "<sys_opt_restart><bool_norestart>0</bool_norestart></sys_opt_restart>");
    cases.push_back({"tetra10", 3, xmd, job.fe, job.geo, {kStressNames, kStressNames + 6}});
  }
  {
    Grid grid;
    grid.dimension = 2;
    grid.cells = {20, 2, 1};
    grid.size = {10.0, 1.0, 0.0};
    const Mesh mesh = simplexMesh(grid);
    std::string model = modelHead(2, "continuum_field", "<opt_planestress>1</opt_planestress>", elasticProperties(true));
    // Along the end: corners, then mid-sides of edges 0.5 long: shares 1/6, 4/6 of each edge's half.
    for (const auto& [id, x] : mesh.nodes) {
      if (std::fabs(x[0]) < 1e-12) model += nodeFixed(id, {"dispx", "dispy"}, {0.0, 0.0});
      if (std::fabs(x[0] - 10.0) > 1e-12) continue;
      const bool middle = std::fabs(x[1] - 0.25) < 1e-12 || std::fabs(x[1] - 0.75) < 1e-12;
      const bool end = std::fabs(x[1]) < 1e-12 || std::fabs(x[1] - 1.0) < 1e-12;
      const double share = 0.5 * (middle ? 4.0 / 6.0 : end ? 1.0 / 6.0 : 2.0 / 6.0);
      model += "<boundary_condition><type>bc_nodeapplied</type><geometry i=\"0\">3</geometry><geometry i=\"1\">" +
               std::to_string(id) + "</geometry><type_variables i=\"0\">dispy</type_variables><type_values i=\"0\">" +
               exactNumber(share) + "</type_values>" + timeAlways() + "</boundary_condition>\n";
    }
    cases.push_back({"tri6", 2, model + "</feamodel>\n", mesh.fe(), mesh.geo(), {"sig_xx", "sig_xy", "sig_yy"}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Mesh origin;
    origin.dimension = c.dimension;
    {
      std::istringstream in(c.fe);
      std::string word;
      for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        int32_t id = 0;
        Point x{};
        if (fields >> word && word == "node" && fields >> id >> x[0] >> x[1] >> x[2]) origin.nodes[id] = x;
      }
    }
    const std::optional<JobResults> atOrigin = runFiles(c.xmd, c.fe, c.geo);
    ASSERT_TRUE(atOrigin);
    std::vector<std::size_t> positions;
    std::vector<double> largest;
    for (const std::string& name : c.names) {
      const std::optional<std::size_t> p = atOrigin->position(name, origin);
      ASSERT_TRUE(p) << name;
      positions.push_back(*p);
      double big = 0.0;
      for (const auto& [id, x] : origin.nodes) big = std::max(big, std::fabs(atOrigin->value(*p, id)));
      largest.push_back(big);
    }
    // The bending stress of the middle section, top and bottom.
    int32_t fibres = 0;
    for (const auto& [id, x] : origin.nodes) {
      const double top = c.dimension == 3 ? x[2] : x[1];
      if (std::fabs(x[0] - 5.0) > 1e-12 || (std::fabs(top) > 1e-12 && std::fabs(top - 1.0) > 1e-12)) continue;
      ++fibres;
      // The shear acts along z (tetra10) or y (tri6), both towards +: tension at the bottom.
      EXPECT_NEAR(atOrigin->value(positions[0], id), top < 0.5 ? 30.0 : -30.0, 0.9) << "sig_xx at node " << id;
    }
    EXPECT_GT(fibres, 1);
    for (const double shift : {2500.0, 1e5}) {
      SCOPED_TRACE("moved by " + exactNumber(shift));
      const Point offset{shift, shift, c.dimension == 3 ? shift : 0.0};
      Mesh moved = origin;
      for (auto& [id, x] : moved.nodes)
        for (int32_t a = 0; a < 3; ++a) x[static_cast<std::size_t>(a)] += offset[static_cast<std::size_t>(a)];
      const std::optional<JobResults> far = runFiles(c.xmd, shiftedMeshText(c.fe, offset), c.geo);
      ASSERT_TRUE(far);
      for (std::size_t q = 0; q < c.names.size(); ++q) {
        const std::optional<std::size_t> p = far->position(c.names[q], moved);
        ASSERT_TRUE(p) << c.names[q];
        for (const auto& [id, x] : origin.nodes) {
          EXPECT_NEAR(far->value(*p, id), atOrigin->value(positions[q], id), 1e-6 * largest[q])
              << c.names[q] << " at node " << id;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vorbix::test
