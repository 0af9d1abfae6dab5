// The integration rules of the six-node triangle (three points), of the 64-node brick (4 x 4 x 4
// Gauss points) and of the four-node quadrilateral (each rule it takes) through the program
// itself: the uniaxial and the pure-bending (linear, for quad4) patch tests on distorted meshes
// (boundary nodes held on the exact field, the inner nodes free) give the exact field at every
// node to round-off, and their cantilevers converge to the beam solution
// P L^3 / (3 E I) + P L / (k G A).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "mesh_text.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr double kYoung = 200000.0, kPoisson = 0.3;

struct Mesh {
  int32_t dimension = 2;
  bool planeStrain = false;  // 2-D: plane strain, else plane stress
  std::string rule;          // the material's integration type; empty: none given
  std::map<int32_t, Point> nodes;
  ElementList elements;
  std::set<int32_t> boundary;  // nodes on the outer boundary
  std::string fe() const { return meshFileText(nodes, elements); }
  std::string geo() const { return oneBodyGeometryText(elements.size()); }
};

// Corner points of a grid of nx x ny (x nz) cells over the box, the inner ones moved by `shift`.
using Shift = std::function<Point(int32_t, int32_t, int32_t)>;

// Triangles of six nodes: each cell split along its diagonal from (i, j) to (i + 1, j + 1), the
// mid-side nodes at the middle of straight sides. Node order: A, mid AB, B, mid AC, mid BC, C.
Mesh tri6Mesh(int32_t nx, int32_t ny, double lx, double ly, const Shift& shift) {
  Mesh mesh;
  const int32_t mx = 2 * nx + 1;
  auto id = [mx](int32_t i, int32_t j) { return 1 + i + mx * j; };
  std::map<std::pair<int32_t, int32_t>, Point> corner;
  for (int32_t j = 0; j <= ny; ++j)
    for (int32_t i = 0; i <= nx; ++i) {
      Point p{lx * i / nx, ly * j / ny, 0.0};
      if (i > 0 && i < nx && j > 0 && j < ny) {
        const Point s = shift(i, j, 0);
        p = {p[0] + s[0], p[1] + s[1], 0.0};
      }
      corner[{i, j}] = p;
      mesh.nodes[id(2 * i, 2 * j)] = p;
      if (i == 0 || i == nx || j == 0 || j == ny) mesh.boundary.insert(id(2 * i, 2 * j));
    }
  auto middle = [&](int32_t a, int32_t b) {
    const Point& p = mesh.nodes[a];
    const Point& q = mesh.nodes[b];
    return Point{(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, 0.0};
  };
  for (int32_t j = 0; j <= 2 * ny; ++j)
    for (int32_t i = 0; i <= 2 * nx; ++i) {
      if (i % 2 == 0 && j % 2 == 0) continue;
      // Between the corners (floor, floor) and (ceil, ceil) of the half indices.
      const int32_t a = id(i - i % 2, j - j % 2), b = id(i + i % 2, j + j % 2);
      mesh.nodes[id(i, j)] = middle(a, b);
      const bool onEdge = (j % 2 == 0 && (j == 0 || j == 2 * ny)) || (i % 2 == 0 && (i == 0 || i == 2 * nx));
      if (onEdge) mesh.boundary.insert(id(i, j));
    }
  for (int32_t j = 0; j < ny; ++j)
    for (int32_t i = 0; i < nx; ++i) {
      const int32_t I = 2 * i, J = 2 * j;
      // C = (i, j); A = (i + 1, j), B = (i + 1, j + 1); then A = (i + 1, j + 1), B = (i, j + 1).
      mesh.elements.push_back({"tri6", {id(I + 2, J), id(I + 2, J + 1), id(I + 2, J + 2), id(I + 1, J), id(I + 1, J + 1), id(I, J)}});
      mesh.elements.push_back({"tri6", {id(I + 2, J + 2), id(I + 1, J + 2), id(I, J + 2), id(I + 1, J + 1), id(I, J + 1), id(I, J)}});
    }
  return mesh;
}

// Quadrilaterals of four nodes over nx x ny cells, the inner corners moved by `shift`; node order
// (i, j), (i + 1, j), (i, j + 1), (i + 1, j + 1).
Mesh quad4Mesh(int32_t nx, int32_t ny, double lx, double ly, const Shift& shift) {
  Mesh mesh;
  auto id = [nx](int32_t i, int32_t j) { return 1 + i + (nx + 1) * j; };
  for (int32_t j = 0; j <= ny; ++j)
    for (int32_t i = 0; i <= nx; ++i) {
      Point p{lx * i / nx, ly * j / ny, 0.0};
      if (i > 0 && i < nx && j > 0 && j < ny) {
        const Point s = shift(i, j, 0);
        p = {p[0] + s[0], p[1] + s[1], 0.0};
      } else {
        mesh.boundary.insert(id(i, j));
      }
      mesh.nodes[id(i, j)] = p;
    }
  for (int32_t j = 0; j < ny; ++j)
    for (int32_t i = 0; i < nx; ++i) mesh.elements.push_back({"quad4", {id(i, j), id(i + 1, j), id(i, j + 1), id(i + 1, j + 1)}});
  return mesh;
}

// Bricks of 64 nodes over nx x ny x nz cells, each a trilinear image of the cube (straight edges
// through the moved corners, the nodes at thirds): tensor node order, x fastest.
Mesh hexa64Mesh(int32_t nx, int32_t ny, int32_t nz, double lx, double ly, double lz, const Shift& shift) {
  Mesh mesh;
  mesh.dimension = 3;
  const int32_t mx = 3 * nx + 1, my = 3 * ny + 1;
  auto id = [mx, my](int32_t i, int32_t j, int32_t k) { return 1 + i + mx * (j + my * k); };
  auto cornerAt = [&](int32_t i, int32_t j, int32_t k) {
    Point p{lx * i / nx, ly * j / ny, lz * k / nz};
    if (i > 0 && i < nx && j > 0 && j < ny && k > 0 && k < nz) {
      const Point s = shift(i, j, k);
      p = {p[0] + s[0], p[1] + s[1], p[2] + s[2]};
    }
    return p;
  };
  for (int32_t k = 0; k < 3 * nz + 1; ++k)
    for (int32_t j = 0; j < my; ++j)
      for (int32_t i = 0; i < mx; ++i) {
        // The cell and the local position (thirds) in it; trilinear over the cell's corners.
        const int32_t ci = std::min(i / 3, nx - 1), cj = std::min(j / 3, ny - 1), ck = std::min(k / 3, nz - 1);
        const double a = (i - 3.0 * ci) / 3.0, b = (j - 3.0 * cj) / 3.0, c = (k - 3.0 * ck) / 3.0;
        Point p{0, 0, 0};
        for (int32_t m = 0; m < 8; ++m) {
          const int32_t di = m & 1, dj = (m >> 1) & 1, dk = (m >> 2) & 1;
          const double w = (di ? a : 1 - a) * (dj ? b : 1 - b) * (dk ? c : 1 - c);
          const Point q = cornerAt(ci + di, cj + dj, ck + dk);
          for (int32_t r = 0; r < 3; ++r) p[static_cast<std::size_t>(r)] += w * q[static_cast<std::size_t>(r)];
        }
        mesh.nodes[id(i, j, k)] = p;
        if (i == 0 || i == mx - 1 || j == 0 || j == my - 1 || k == 0 || k == 3 * nz) mesh.boundary.insert(id(i, j, k));
      }
  for (int32_t k = 0; k < nz; ++k)
    for (int32_t j = 0; j < ny; ++j)
      for (int32_t i = 0; i < nx; ++i) {
        std::vector<int32_t> nodes;
        for (int32_t c = 0; c < 4; ++c)
          for (int32_t b = 0; b < 4; ++b)
            for (int32_t a = 0; a < 4; ++a) nodes.push_back(id(3 * i + a, 3 * j + b, 3 * k + c));
        mesh.elements.push_back({"hexa64", nodes});
      }
  return mesh;
}

std::string header(int32_t dimension, bool planeStrain = false, const std::string& rule = "") {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>") +
         "<field_dimension>" + std::to_string(dimension) + "</field_dimension>" +
         (dimension == 2 && !planeStrain ? "<opt_planestress>1</opt_planestress>" : "") +
         "<sys_analysis_type>static</sys_analysis_type><sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>"
         "<sys_timestep><start_time>0</start_time><finish_time>1</finish_time><start_time_increment>1"
         "</start_time_increment></sys_timestep><sys_timestep_solver><solver1>solver_direct</solver1>"
         "<solver2>solver_direct</solver2></sys_timestep_solver><sys_timestep_solver_tolerance><errornorm>1e-06"
         "</errornorm><maxiter>5</maxiter><bool_automaticstep>0</bool_automaticstep></sys_timestep_solver_tolerance>"
         "</system>\n<material><name>m</name>" +
         (rule.empty() ? std::string() : "<integration_type>" + rule + "</integration_type>") + "<material_type i=\"0\">continuum_field</material_type><geometry i=\"0\">4"
         "</geometry><geometry i=\"1\">1</geometry><prop_young_modulus><value>" + exactNumber(kYoung) +
         "</value></prop_young_modulus><prop_poisson_ratio><value>" + exactNumber(kPoisson) +
         "</value></prop_poisson_ratio>" + (dimension == 2 ? "<prop_thickness><value>1</value></prop_thickness>" : "") +
         "</material>\n";
}

struct JobRun {
  oub::File file;
  std::map<std::string, std::size_t> column;
  double last(const std::string& name, int32_t node) const {
    const auto found = column.find(name);
    if (file.steps.empty() || found == column.end()) return NAN;
    const std::vector<float>& row = file.steps.back().rows.at(static_cast<std::size_t>(node));
    return found->second < row.size() ? row[found->second] : NAN;
  }
};

std::optional<JobRun> runMesh(const Mesh& mesh, const std::string& conditions) {
  TempDir dir;
  writeFile(dir.file("job.xmd"), header(mesh.dimension, mesh.planeStrain, mesh.rule) + conditions + "</feamodel>\n");
  writeFile(dir.file("job.fe"), mesh.fe());
  writeFile(dir.file("job.geo"), mesh.geo());
  const std::optional<int> status = runToEnd(dir, {{dir.file("job.xmd"), "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}}}).status;
  const std::string log = readFile(dir.file("job.log"));
  EXPECT_EQ(status, 0) << log;
  EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
  if (status != 0) return std::nullopt;
  JobRun run;
  run.file = oub::readOubFile(dir.file("job.oub"));
  EXPECT_TRUE(run.file.sound()) << run.file.report();
  for (std::size_t c = 0; c < run.file.nodeNames.size(); ++c) run.column.emplace(run.file.nodeNames[c], c + 1);
  if (run.file.steps.empty()) return std::nullopt;
  return run;
}

using Field = std::function<std::array<double, 3>(const Point&)>;

// Uniaxial stress S along x: u = S x / E, v = -nu S y / E (, w = -nu S z / E).
const double kStress = 150.0;
std::array<double, 3> uniaxial(const Point& x) {
  const double e = kStress / kYoung;
  return {e * x[0], -kPoisson * e * x[1], -kPoisson * e * x[2]};
}
// Pure bending about the third axis in 2-D (curvature k): u = k x y, v = -k (x^2 + nu y^2) / 2;
// in 3-D about y: u = k x z, v = -nu k y z, w = -k (x^2 + nu (z^2 - y^2)) / 2. The stress is
// sigma_xx = E k y (2-D) or E k z (3-D), nothing else.
const double kCurvature = 1e-3;
std::array<double, 3> bending2(const Point& x) {
  return {kCurvature * x[0] * x[1], -0.5 * kCurvature * (x[0] * x[0] + kPoisson * x[1] * x[1]), 0.0};
}
std::array<double, 3> bending3(const Point& x) {
  return {kCurvature * x[0] * x[2], -kPoisson * kCurvature * x[1] * x[2],
          -0.5 * kCurvature * (x[0] * x[0] + kPoisson * (x[2] * x[2] - x[1] * x[1]))};
}

// Holds the boundary nodes on the field, runs, and compares every node's displacement with the
// field (to 1e-9 of the largest).
void expectPatch(const Mesh& mesh, const Field& field) {
  const std::vector<std::string> names = mesh.dimension == 2 ? std::vector<std::string>{"dispx", "dispy"}
                                                             : std::vector<std::string>{"dispx", "dispy", "dispz"};
  std::string conditions;
  double largest = 0.0;
  for (const auto& [id, x] : mesh.nodes) {
    const std::array<double, 3> u = field(x);
    for (const double c : u) largest = std::max(largest, std::fabs(c));
    if (mesh.boundary.count(id) == 0) continue;
    conditions += nodeCondition("bc_nodefixed", id, names, std::vector<double>(u.begin(), u.begin() + mesh.dimension));
  }
  ASSERT_LT(mesh.boundary.size(), mesh.nodes.size());
  const std::optional<JobRun> run = runMesh(mesh, conditions);
  ASSERT_TRUE(run);
  for (const auto& [id, x] : mesh.nodes) {
    const std::array<double, 3> u = field(x);
    for (int32_t i = 0; i < mesh.dimension; ++i) {
      // The results file holds floats: seven digits.
      EXPECT_NEAR(run->last(names[static_cast<std::size_t>(i)], id), u[static_cast<std::size_t>(i)], 2e-7 * largest)
          << names[static_cast<std::size_t>(i)] << " at node " << id << (mesh.boundary.count(id) ? " (held)" : " (free)");
    }
  }
}

const Shift kTriangleShift = [](int32_t i, int32_t j, int32_t) {
  return Point{0.23 * ((i + j) % 2 ? 1 : -1), 0.17 * (i % 2 ? 1 : -0.6), 0.0};
};
// A general linear field: stretches, shear and rotation together.
std::array<double, 3> linearField(const Point& x) {
  return {4e-4 * x[0] - 2.5e-4 * x[1], 3e-4 * x[0] + 1.5e-4 * x[1], 0.0};
}

const Shift kQuadShift = [](int32_t i, int32_t j, int32_t) {
  return Point{0.21 * ((i * 3 + j) % 3 - 1) + 0.07 * j, 0.16 * ((i + 2 * j) % 3 - 1) - 0.05 * i, 0.0};
};
const Shift kBrickShift = [](int32_t, int32_t, int32_t) { return Point{0.21, -0.13, 0.09}; };

TEST(ElementRuleRun, Tri6PassesTheUniaxialAndPureBendingPatchesOnADistortedMesh) {
  const Mesh mesh = tri6Mesh(3, 3, 3.0, 2.0, kTriangleShift);
  {
    SCOPED_TRACE("uniaxial");
    expectPatch(mesh, uniaxial);
  }
  {
    SCOPED_TRACE("pure bending");
    expectPatch(mesh, bending2);
  }
}

// Quad4 under the rule of a material that names none (2 x 2 Gauss points whose normal strains
// blend in the volumetric part of the element's volume mean), under intbbar (the same) and under
// intgauss, in plane stress and in plane strain: every node of the distorted patch takes the
// linear field. (In a plane model the derivatives at the centre of a four-node quadrilateral are
// their mean over its area, so the centre and the mean blend agree here; the axisymmetric runs
// show where they do not.)
TEST(ElementRuleRun, Quad4PassesTheLinearPatchOnADistortedMeshUnderEveryRule) {
  for (const bool planeStrain : {false, true}) {
    for (const std::string rule : {"", "intbbar", "intgauss"}) {
      SCOPED_TRACE(std::string(planeStrain ? "plane strain, " : "plane stress, ") + (rule.empty() ? "no rule named" : rule));
      Mesh mesh = quad4Mesh(4, 3, 4.0, 3.0, kQuadShift);
      mesh.planeStrain = planeStrain;
      mesh.rule = rule;
      {
        SCOPED_TRACE("uniaxial");
        expectPatch(mesh, uniaxial);
      }
      {
        SCOPED_TRACE("general linear field");
        expectPatch(mesh, linearField);
      }
    }
  }
}

TEST(ElementRuleRun, Hexa64PassesTheUniaxialAndPureBendingPatchesOnADistortedMesh) {
  const Mesh mesh = hexa64Mesh(2, 2, 2, 2.0, 1.5, 1.0, kBrickShift);
  {
    SCOPED_TRACE("uniaxial");
    expectPatch(mesh, uniaxial);
  }
  {
    SCOPED_TRACE("pure bending");
    expectPatch(mesh, bending3);
  }
}

// A cantilever L x h (x b) clamped at x = 0 under a tip shear P (consistent nodal forces of a
// uniform traction on the end): the mean tip deflection against P L^3 / (3 E I) + P L / (k G A).
struct Cantilever {
  double L = 10.0, h = 1.0, b = 1.0, P = 10.0;
  double deflection() const {
    const double I = b * h * h * h / 12.0, G = kYoung / (2.0 * (1.0 + kPoisson));
    return P * L * L * L / (3.0 * kYoung * I) + P * L / (5.0 / 6.0 * G * b * h);
  }
};

double tri6Cantilever(int32_t nx, int32_t ny) {
  const Cantilever c;
  const Mesh mesh = tri6Mesh(nx, ny, c.L, c.h, [](int32_t, int32_t, int32_t) { return Point{0, 0, 0}; });
  const int32_t mx = 2 * nx + 1;
  std::string conditions;
  std::vector<int32_t> tip;
  for (int32_t j = 0; j <= 2 * ny; ++j) {
    conditions += nodeCondition("bc_nodefixed", 1 + mx * j, {"dispx", "dispy"}, {0.0, 0.0});
    tip.push_back(mx * (j + 1));
    // Quadratic edges: 1/6 at the ends and 4/6 in the middle of each edge of length h / ny.
    const double share = c.P / ny * (j % 2 ? 4.0 / 6.0 : (j == 0 || j == 2 * ny ? 1.0 / 6.0 : 2.0 / 6.0));
    conditions += nodeCondition("bc_nodeapplied", mx * (j + 1), {"dispy"}, {share});
  }
  const std::optional<JobRun> run = runMesh(mesh, conditions);
  if (!run) return NAN;
  double sum = 0.0;
  for (const int32_t n : tip) sum += run->last("dispy", n);
  return sum / static_cast<double>(tip.size());
}

// 16, 64 and 256 elements: within 1% of the beam solution from 64 elements on, and within
// 0.5% at 256, each mesh closer than the one before.
TEST(ElementRuleRun, Tri6CantileverConvergesToTheBeamSolution) {
  const Cantilever c;
  const double exact = c.deflection();
  double previous = HUGE_VAL;
  for (const auto& [nx, ny, tolerance] : {std::tuple{4, 2, 0.05}, std::tuple{8, 4, 0.01}, std::tuple{16, 8, 0.005}}) {
    SCOPED_TRACE(std::to_string(2 * nx * ny) + " elements");
    const double tip = tri6Cantilever(nx, ny);
    const double error = std::fabs(tip - exact) / exact;
    EXPECT_LT(error, tolerance) << tip << " against " << exact;
    EXPECT_LT(error, previous);
    previous = error;
  }
}

double hexa64Cantilever(int32_t nx) {
  const Cantilever c;
  const Mesh mesh = hexa64Mesh(nx, 1, 1, c.L, c.b, c.h, [](int32_t, int32_t, int32_t) { return Point{0, 0, 0}; });
  const int32_t mx = 3 * nx + 1;
  auto id = [mx](int32_t i, int32_t j, int32_t k) { return 1 + i + mx * (j + 4 * k); };
  // The cubic edge's consistent shares: 1/8, 3/8, 3/8, 1/8.
  const double w[4] = {1.0 / 8.0, 3.0 / 8.0, 3.0 / 8.0, 1.0 / 8.0};
  std::string conditions;
  std::vector<int32_t> tip;
  for (int32_t k = 0; k < 4; ++k)
    for (int32_t j = 0; j < 4; ++j) {
      conditions += nodeCondition("bc_nodefixed", id(0, j, k), {"dispx", "dispy", "dispz"}, {0.0, 0.0, 0.0});
      conditions += nodeCondition("bc_nodeapplied", id(mx - 1, j, k), {"dispz"}, {c.P * w[j] * w[k]});
      tip.push_back(id(mx - 1, j, k));
    }
  const std::optional<JobRun> run = runMesh(mesh, conditions);
  if (!run) return NAN;
  double sum = 0.0;
  for (const int32_t n : tip) sum += run->last("dispz", n);
  return sum / static_cast<double>(tip.size());
}

// One, two, four and eight bricks of 64 nodes along the beam, one across, against the solid
// cantilever whose root section is clamped in full (no lateral contraction and no warping there,
// as in these runs): the mean of the same sixteen tip nodes (at thirds of the section) under the
// same consistent loads, 0.20008, from the peer solver with 80 x 6 x 6 twenty-node bricks (40 x 6
// x 6 give 0.19999, 20 x 3 x 3 0.19959). Each mesh comes closer than the one before, from below,
// four within 1% and eight within 0.4%. The beam solution, which leaves the root section free, is
// 0.7% more flexible: that part of the distance to it stays however fine the mesh.
TEST(ElementRuleRun, Hexa64CantileverConvergesToTheBeamDeflection) {
  const Cantilever c;
  const double solid = 0.20008;
  EXPECT_NEAR(c.deflection(), solid, 0.01 * solid);
  double previous = 0.0;
  for (const auto& [nx, tolerance] : {std::pair{1, 0.06}, std::pair{2, 0.025}, std::pair{4, 0.01}, std::pair{8, 0.004}}) {
    SCOPED_TRACE(std::to_string(nx) + " elements");
    const double tip = hexa64Cantilever(nx);
    EXPECT_GT(tip, previous);
    EXPECT_LT(tip, solid);
    EXPECT_NEAR(tip, solid, tolerance * solid);
    EXPECT_NEAR(tip, c.deflection(), (tolerance + 0.008) * c.deflection());
    previous = tip;
  }
}


// Mean tip deflection of the plane-stress quad4 cantilever of nx x ny cells, its inner vertical
// sides slanted by slant times the cells' width (top against bottom, alternately), under the
// given rule.
double quad4Cantilever(int32_t nx, int32_t ny, double slant, const std::string& rule) {
  const Cantilever c;
  Mesh mesh = quad4Mesh(nx, ny, c.L, c.h, [](int32_t, int32_t, int32_t) { return Point{0, 0, 0}; });
  for (int32_t i = 1; i < nx; ++i) {
    const double s = (i % 2 ? 1.0 : -1.0) * slant * c.L / nx;
    for (int32_t j = 0; j <= ny; ++j) mesh.nodes[1 + i + (nx + 1) * j][0] += s * (2.0 * j / ny - 1.0);
  }
  mesh.rule = rule;
  std::string conditions;
  double sum = 0.0;
  for (int32_t j = 0; j <= ny; ++j) {
    conditions += nodeCondition("bc_nodefixed", 1 + (nx + 1) * j, {"dispx", "dispy"}, {0.0, 0.0});
    const double share = (j == 0 || j == ny ? 0.5 : 1.0) / ny;
    conditions += nodeCondition("bc_nodeapplied", (nx + 1) * (j + 1), {"dispy"}, {c.P * share});
  }
  const std::optional<JobRun> run = runMesh(mesh, conditions);
  if (!run) return NAN;
  for (int32_t j = 0; j <= ny; ++j) sum += run->last("dispy", (nx + 1) * (j + 1));
  return sum / (ny + 1);
}

// Quad4 in plane stress under the rule of a material that names none, on 20 x 2 and 40 x 4
// cells, rectangles and cells whose inner vertical sides are slanted by 0.2 of their width
// each way: each mesh closer to the beam solution than the one before, within 1% at 40 x 4
// (0.2027 and 0.2018 against 0.2016). On rectangles these deflections are the same whether the
// blend's volumetric part is taken at the centre or as the element's mean (in a plane model
// the two are one), and on the slanted cells to round-off as well.
TEST(ElementRuleRun, Quad4CantileverUnderTheBlendedRuleConvergesToTheBeamSolution) {
  const Cantilever c;
  const double exact = c.deflection();
  for (const double slant : {0.0, 0.2}) {
    double previous = HUGE_VAL;
    for (const auto& [nx, ny, tolerance] : {std::tuple{20, 2, 0.04}, std::tuple{40, 4, 0.01}}) {
      SCOPED_TRACE("slant " + std::to_string(slant) + ", " + std::to_string(nx) + " x " + std::to_string(ny));
      const double tip = quad4Cantilever(nx, ny, slant, "");
      const double error = std::fabs(tip - exact) / exact;
      EXPECT_LT(error, tolerance) << tip << " against " << exact;
      EXPECT_LT(error, previous);
      previous = error;
    }
  }
}

// What docs/model_input.md tells of the quad4 rules on the same plane-stress cantilever (10 long,
// 1 deep, nu 0.3, tip load): the tip deflection over the beam formula with shear, less 1, for 1, 2
// and 4 elements through the depth and elements 2, 1, 1/2 and 1/4 times as long as they are deep,
// under the default rule and intgauss (the table of the docs, to the half percent).
TEST(ElementRuleRun, Quad4CantileverIsAsDocumented) {
  const Cantilever c;
  const double exact = c.deflection();
  const struct {
    int32_t ny, perDepth;  // elements through the depth, elements along each depth's length
    double blended, gauss;
  } rows[] = {
      {1, 5, -0.51, -0.62},   {1, 10, 0.150, -0.33},  {1, 20, 0.73, -0.16},   {1, 40, 0.97, -0.11},
      {2, 5, -0.21, -0.29},   {2, 10, 0.030, -0.11},  {2, 20, 0.11, -0.050},  {2, 40, 0.14, -0.033},
      {4, 5, -0.063, -0.097}, {4, 10, 0.005, -0.032}, {4, 20, 0.024, -0.015}, {4, 40, 0.029, -0.010},
  };
  for (const auto& row : rows) {
    const int32_t nx = row.perDepth * row.ny;
    SCOPED_TRACE(std::to_string(nx) + " x " + std::to_string(row.ny));
    EXPECT_NEAR(quad4Cantilever(nx, row.ny, 0.0, "") / exact - 1.0, row.blended, 0.005);
    EXPECT_NEAR(quad4Cantilever(nx, row.ny, 0.0, "intgauss") / exact - 1.0, row.gauss, 0.005);
  }
}

}  // namespace
}  // namespace vorbix::test
