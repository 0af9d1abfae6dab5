// Rigid bodies and joints through the program itself, headless with one worker thread, against
// closed forms read from the results file with the independent reader: the mass, centre and
// inertia of bodies of known shapes (the set-up's log line, and the free motion under a force or
// a moment, x = F t^2 / 2m and theta = M t^2 / 2I); an elastic part attached to a fixed rigid
// body, which answers as the same part clamped where it is attached; a face under a rigid-body
// condition; a pendulum on a revolute joint (its period), a block on a prismatic joint, a body
// on a spherical and one on a cylindrical joint, a prescribed revolute rotation turning an
// elastic part without stress; a joint set that cannot be made; and the two examples.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

using Vec = std::array<double, 3>;

// A time table of (time, factor) pairs.
using TimeTable = std::vector<double>;
const TimeTable kConstant = {0.0, 1.0, 100.0, 1.0};

struct Condition {
  std::string type;
  std::vector<int32_t> geometry;  // (kind, id) pairs
  std::vector<std::string> variables;
  std::vector<double> values;
  TimeTable time = kConstant;
  std::string extra = {};  // further elements of the set (bc_rigidjoint)
};

struct Material {
  std::vector<int32_t> bodySets;  // bodyelement sets it is given to
  std::string properties;
};

const std::string kRigid = "<prop_rigidbody><grouped>1</grouped></prop_rigidbody>";

std::string density(double rho) {
  return "<prop_mass_density><value>" + exactNumber(rho) + "</value></prop_mass_density>";
}

std::string elastic(double young, double poisson) {
  return "<prop_young_modulus><value>" + exactNumber(young) + "</value></prop_young_modulus><prop_poisson_ratio><value>" +
         exactNumber(poisson) + "</value></prop_poisson_ratio>";
}

std::string listed(const std::string& element, const std::vector<double>& values) {
  std::string x;
  for (std::size_t i = 0; i < values.size(); ++i) {
    x += "<" + element + " i=\"" + std::to_string(i) + "\">" + exactNumber(values[i]) + "</" + element + ">";
  }
  return x;
}

// A model of hexa8 boxes: nodes are shared where boxes meet (same coordinates).
struct Job {
  std::string analysis = "static";
  std::string system = {};  // further elements of the system
  double finish = 1.0;
  double increment = 1.0;
  double tolerance = 1e-6;
  int32_t iterations = 10;
  std::vector<Vec> nodes;  // node k + 1
  std::vector<std::array<int32_t, 8>> elements;
  std::map<int32_t, std::vector<int32_t>> bodySets;  // bodyelement id -> elements
  std::map<int32_t, std::vector<int32_t>> faceSets;  // facenode id -> nodes
  std::vector<Material> materials;
  std::vector<Condition> conditions;

  int32_t node(const Vec& p) {
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      if (std::abs(nodes[k][0] - p[0]) + std::abs(nodes[k][1] - p[1]) + std::abs(nodes[k][2] - p[2]) < 1e-9) {
        return static_cast<int32_t>(k) + 1;
      }
    }
    nodes.push_back(p);
    return static_cast<int32_t>(nodes.size());
  }
  // n[0] x n[1] x n[2] elements filling the box from corner over size; their ids join the body set.
  void box(const Vec& corner, const Vec& size, std::array<int, 3> n, int32_t bodySet) {
    for (int k = 0; k < n[2]; ++k) {
      for (int j = 0; j < n[1]; ++j) {
        for (int i = 0; i < n[0]; ++i) {
          std::array<int32_t, 8> e{};
          int c = 0;
          for (int dz = 0; dz < 2; ++dz) {
            for (int dy = 0; dy < 2; ++dy) {
              for (int dx = 0; dx < 2; ++dx) {
                e[static_cast<std::size_t>(c++)] = node({corner[0] + size[0] * (i + dx) / n[0],
                                                         corner[1] + size[1] * (j + dy) / n[1],
                                                         corner[2] + size[2] * (k + dz) / n[2]});
              }
            }
          }
          elements.push_back(e);
          bodySets[bodySet].push_back(static_cast<int32_t>(elements.size()));
        }
      }
    }
  }
  // The nodes with coordinate `axis` equal to value.
  std::vector<int32_t> nodesAt(int axis, double value) const {
    std::vector<int32_t> found;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      if (std::abs(nodes[k][static_cast<std::size_t>(axis)] - value) < 1e-9) found.push_back(static_cast<int32_t>(k) + 1);
    }
    return found;
  }

  std::string xmd() const {
    std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>";
    x += "<field_dimension>3</field_dimension><sys_analysis_type>" + analysis + "</sys_analysis_type>";
    x += "<sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>" + system;
    x += "<sys_timestep><start_time>0</start_time><finish_time>" + exactNumber(finish) +
         "</finish_time><start_time_increment>" + exactNumber(increment) + "</start_time_increment></sys_timestep>";
    x += "<sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2></sys_timestep_solver>";
    x += "<sys_timestep_solver_tolerance><errornorm>" + exactNumber(tolerance) + "</errornorm><maxiter>" +
         std::to_string(iterations) + "</maxiter><bool_automaticstep>0</bool_automaticstep><minstepsize>" +
         exactNumber(increment) + "</minstepsize><maxstepsize>" + exactNumber(increment) +
         "</maxstepsize></sys_timestep_solver_tolerance></system>\n";
    for (std::size_t m = 0; m < materials.size(); ++m) {
      x += "<material><name>m" + std::to_string(m) + "</name><material_type i=\"0\">continuum_field</material_type>";
      for (std::size_t g = 0; g < materials[m].bodySets.size(); ++g) {
        x += "<geometry i=\"" + std::to_string(2 * g) + "\">4</geometry><geometry i=\"" + std::to_string(2 * g + 1) +
             "\">" + std::to_string(materials[m].bodySets[g]) + "</geometry>";
      }
      x += materials[m].properties + "</material>\n";
    }
    for (const Condition& c : conditions) {
      x += "<boundary_condition><type>" + c.type + "</type>";
      for (std::size_t i = 0; i < c.geometry.size(); ++i) {
        x += "<geometry i=\"" + std::to_string(i) + "\">" + std::to_string(c.geometry[i]) + "</geometry>";
      }
      for (std::size_t i = 0; i < c.variables.size(); ++i) {
        x += "<type_variables i=\"" + std::to_string(i) + "\">" + c.variables[i] + "</type_variables>";
      }
      x += listed("type_values", c.values) + c.extra + "<time><type>1</type>" + listed("time_values", c.time) + "</time>" +
           "</boundary_condition>\n";
    }
    return x + "</feamodel>\n";
  }
  std::string fe() const {
    std::string text;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      text += "node " + std::to_string(k + 1) + " " + exactNumber(nodes[k][0]) + " " + exactNumber(nodes[k][1]) + " " +
              exactNumber(nodes[k][2]) + "\n";
    }
    for (std::size_t e = 0; e < elements.size(); ++e) {
      text += "hexa8 " + std::to_string(e + 1) + " 0";
      for (const int32_t n : elements[e]) text += " " + std::to_string(n);
      text += "\n";
    }
    return text;
  }
  std::string geo() const {
    std::string text;
    for (const auto& [id, list] : bodySets) {
      text += "bodyelement " + std::to_string(id);
      for (const int32_t e : list) text += " " + std::to_string(e);
      text += "\n";
    }
    for (const auto& [id, list] : faceSets) {
      text += "facenode " + std::to_string(id);
      for (const int32_t n : list) text += " " + std::to_string(n);
      text += "\n";
    }
    return text;
  }
};

struct Results {
  oub::File file;
  std::map<std::string, std::size_t> column;
  std::string log;

  double value(const oub::Step& step, const std::string& name, int32_t node) const {
    const auto found = column.find(name);
    if (found == column.end() || node < 0 || static_cast<std::size_t>(node) >= step.rows.size()) return NAN;
    const std::vector<float>& row = step.rows[static_cast<std::size_t>(node)];
    return found->second < row.size() ? row[found->second] : NAN;
  }
  Vec displacement(const oub::Step& step, int32_t node) const {
    return {value(step, "dispx", node), value(step, "dispy", node), value(step, "dispz", node)};
  }
};

// Runs the job; fails the test (nullopt) when the run fails, warns (but for the allowed warning)
// or writes no step.
std::optional<Results> run(const TempDir& dir, const std::string& name, const Job& job,
                           const std::string& allowed = "") {
  writeFile(dir.file(name + ".xmd"), job.xmd());
  writeFile(dir.file(name + ".fe"), job.fe());
  writeFile(dir.file(name + ".geo"), job.geo());
  const std::optional<int> status =
      runToEnd(dir, {{dir.file(name + ".xmd"), "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}}}).status;
  Results r;
  r.log = readFile(dir.file(name + ".log"));
  EXPECT_EQ(status, 0) << r.log;
  std::string log = r.log;
  if (!allowed.empty()) {
    for (std::size_t at = log.find(allowed); at != std::string::npos; at = log.find(allowed)) log.erase(at, allowed.size());
  }
  EXPECT_EQ(log.find("Warning"), std::string::npos) << r.log;
  if (status != 0) return std::nullopt;
  r.file = oub::readOubFile(dir.file(name + ".oub"));
  EXPECT_TRUE(r.file.sound()) << r.file.report();
  if (r.file.steps.empty()) {
    ADD_FAILURE() << name << ".oub holds no step";
    return std::nullopt;
  }
  for (std::size_t c = 0; c < r.file.nodeNames.size(); ++c) r.column.emplace(r.file.nodeNames[c], c + 1);
  return r;
}

double norm(const Vec& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

std::string bodyLine(int body, int nodes, const Vec& centre, double volume, double mass) {
  char text[256];
  std::snprintf(text, sizeof text,
                "RigidBody %d: %d nodes, mass center = (%f,%f,%f) total volume = %le, total mass = %le\n", body, nodes,
                centre[0], centre[1], centre[2], volume, mass);
  return text;
}

// ---- Mass properties -----------------------------------------------------------------------

// A free body of known shape under a constant force or moment from rest, in a dynamic run: the
// log names its mass and centre, and every node follows the rigid motion x = F t^2 / 2m or the
// turn theta = M t^2 / 2I about the centre (I the inertia about that principal axis). The
// Newmark update of the bodies is exact for constant acceleration and close for the rotation
// (its incremental angle is 2 tan(theta/2)).
struct FreeBody {
  const char* what;
  double rho;
  std::vector<std::pair<Vec, Vec>> cubes;  // (corner, size) of boxes of one element each
  std::array<int, 3> divisions;
  Vec centre;
  double volume;
  int nodes;
  Vec inertia;  // principal moments about the centre along x, y, z
};

std::vector<FreeBody> freeBodies() {
  return {
      {"box 2 x 1 x 0.5 away from the origin", 3.0, {{{1, 2, 3}, {2, 1, 0.5}}}, {2, 1, 1},
       {2.0, 2.5, 3.25}, 1.0, 12, {3.0 * (1 + 0.25) / 12, 3.0 * (4 + 0.25) / 12, 3.0 * (4 + 1) / 12}},
      // Three unit cubes, grouped into one body: centre (5/6, 5/6, 1/2); about z, each cube's
      // 1/6 plus its centre's squared distance (2/9, 5/9, 5/9). z is a principal axis (the
      // products with z vanish); only the z moment is checked.
      {"L of three cubes", 2.0, {{{0, 0, 0}, {1, 1, 1}}, {{1, 0, 0}, {1, 1, 1}}, {{0, 1, 0}, {1, 1, 1}}}, {1, 1, 1},
       {5.0 / 6, 5.0 / 6, 0.5}, 3.0, 16, {NAN, NAN, 2.0 * (3.0 / 6 + 4.0 / 3)}},
  };
}

Job freeBodyJob(const FreeBody& b) {
  Job job;
  job.analysis = "dynamic";
  job.finish = 1.0;
  job.increment = 0.1;
  Material rigid{{}, density(b.rho) + kRigid};
  int32_t set = 1;
  for (const auto& [corner, size] : b.cubes) {
    job.box(corner, size, b.divisions, set);
    rigid.bodySets.push_back(set++);
  }
  job.materials = {rigid};
  return job;
}

TEST(RigidBodyRun, MassCentreAndInertiaOfKnownShapes) {
  for (const FreeBody& b : freeBodies()) {
    SCOPED_TRACE(b.what);
    const double mass = b.rho * b.volume;
    const Vec force{0.3 * mass, -0.2 * mass, 0.1 * mass};  // accelerations 0.3, -0.2, 0.1
    {
      Job job = freeBodyJob(b);
      job.conditions = {{"bc_rigidbody_applied", {4, 1}, {"dispx", "dispy", "dispz"}, {force[0], force[1], force[2]}}};
      TempDir dir;
      const std::optional<Results> r = run(dir, "push", job);
      ASSERT_TRUE(r);
      EXPECT_NE(r->log.find(bodyLine(1, b.nodes, b.centre, b.volume, mass)), std::string::npos) << r->log;
      EXPECT_NE(r->log.find("Total rigid body parts = 1 rigid joints = 0\n"), std::string::npos);
      for (const oub::Step& step : r->file.steps) {
        for (int32_t n = 1; n <= static_cast<int32_t>(job.nodes.size()); ++n) {
          const Vec u = r->displacement(step, n);
          for (int k = 0; k < 3; ++k) {
            const double expected = force[static_cast<std::size_t>(k)] / mass * step.time * step.time / 2;
            EXPECT_NEAR(u[static_cast<std::size_t>(k)], expected, 1e-6 + 1e-5 * std::abs(expected))
                << "node " << n << " at " << step.time;
          }
        }
      }
    }
    static const char* const kMoments[] = {"rotx", "roty", "rotz"};
    for (int axis = 0; axis < 3; ++axis) {
      const double I = b.inertia[static_cast<std::size_t>(axis)];
      if (std::isnan(I)) continue;
      SCOPED_TRACE(kMoments[axis]);
      // theta = M t^2 / 2I = 0.4 t^2.
      Job job = freeBodyJob(b);
      job.conditions = {{"bc_rigidbody_applied", {4, 1}, {kMoments[axis]}, {0.8 * I}}};
      TempDir dir;
      const std::optional<Results> r = run(dir, "turn", job);
      ASSERT_TRUE(r);
      const oub::Step& step = r->file.steps.back();
      ASSERT_NEAR(step.time, 1.0, 1e-9);
      const double theta = 0.4;
      const int a = (axis + 1) % 3, c = (axis + 2) % 3;
      for (int32_t n = 1; n <= static_cast<int32_t>(job.nodes.size()); ++n) {
        const Vec& X = job.nodes[static_cast<std::size_t>(n - 1)];
        const double da = X[static_cast<std::size_t>(a)] - b.centre[static_cast<std::size_t>(a)];
        const double dc = X[static_cast<std::size_t>(c)] - b.centre[static_cast<std::size_t>(c)];
        Vec expected{};
        expected[static_cast<std::size_t>(a)] = da * std::cos(theta) - dc * std::sin(theta) - da;
        expected[static_cast<std::size_t>(c)] = da * std::sin(theta) + dc * std::cos(theta) - dc;
        const Vec u = r->displacement(step, n);
        for (int k = 0; k < 3; ++k) {
          // One per cent of the arc the node travels.
          const double arc = theta * std::hypot(da, dc);
          EXPECT_NEAR(u[static_cast<std::size_t>(k)], expected[static_cast<std::size_t>(k)], 0.01 * arc + 1e-9)
              << "node " << n << " component " << k;
        }
      }
    }
  }
}

// ---- An elastic part attached to a rigid body ------------------------------------------------

// A bar of 2 x 1 x 1 elastic elements from x = 1 to x = 3, pulled and sheared at its free end.
// In one model it is attached at x = 1 to a fixed rigid cube (0 <= x <= 1); in the other its
// nodes at x = 1 are clamped. Both give the same displacements, and the rigid cube stays put.
TEST(RigidBodyRun, AttachedPartAnswersAsClampedPart) {
  const auto bar = [](Job& job, int32_t set) { job.box({1, 0, 0}, {2, 1, 1}, {2, 1, 1}, set); };
  const auto load = [](Job& job) {
    job.faceSets[1] = job.nodesAt(0, 3.0);
    job.conditions.push_back({"bc_nodeapplied", {6, 1}, {"dispx", "dispy", "dispz"}, {2.0, 0.5, -0.3}});
  };

  Job attached;
  attached.box({0, 0, 0}, {1, 1, 1}, {1, 1, 1}, 1);
  bar(attached, 2);
  attached.materials = {{{1}, density(7.0) + kRigid}, {{2}, elastic(1000.0, 0.3)}};
  attached.conditions = {
      {"bc_rigidbody_fixed", {4, 1}, {"dispx", "dispy", "dispz", "rotx", "roty", "rotz"}, {0, 0, 0, 0, 0, 0}}};
  load(attached);

  Job clamped;
  bar(clamped, 1);
  clamped.materials = {{{1}, elastic(1000.0, 0.3)}};
  clamped.faceSets[2] = clamped.nodesAt(0, 1.0);
  clamped.conditions = {{"bc_nodefixed", {6, 2}, {"dispx", "dispy", "dispz"}, {0, 0, 0}}};
  load(clamped);

  TempDir dir;
  const std::optional<Results> a = run(dir, "attached", attached);
  const std::optional<Results> c = run(dir, "clamped", clamped);
  ASSERT_TRUE(a && c);
  const oub::Step& sa = a->file.steps.back();
  const oub::Step& sc = c->file.steps.back();
  double largest = 0.0;
  for (std::size_t k = 0; k < clamped.nodes.size(); ++k) {
    const int32_t n = static_cast<int32_t>(k) + 1;
    const Vec uc = c->displacement(sc, n);
    const int32_t m = attached.node(clamped.nodes[k]);
    const Vec ua = a->displacement(sa, m);
    for (int i = 0; i < 3; ++i) {
      largest = std::max(largest, std::abs(uc[static_cast<std::size_t>(i)]));
      EXPECT_NEAR(ua[static_cast<std::size_t>(i)], uc[static_cast<std::size_t>(i)], 1e-6 * 0.01 + 1e-5 * std::abs(uc[static_cast<std::size_t>(i)]))
          << "node at " << clamped.nodes[k][0] << "," << clamped.nodes[k][1] << "," << clamped.nodes[k][2];
    }
  }
  EXPECT_GT(largest, 1e-3);
  for (const int32_t n : attached.nodesAt(0, 0.0)) {
    const Vec u = a->displacement(sa, n);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(u[static_cast<std::size_t>(i)], 0.0, 1e-9);
  }
}

// ---- Joints ----------------------------------------------------------------------------------

const std::vector<std::string> kSixMotions = {"dispx", "dispy", "dispz", "rotx", "roty", "rotz"};

Condition fixedBody(int32_t set) { return {"bc_rigidbody_fixed", {4, set}, kSixMotions, {0, 0, 0, 0, 0, 0}}; }

// A support or a prescribed value on nodes of a rigid body is refused, naming the condition set,
// the node and the body: a displacement of 0.01 on the nodes of a fixed body (it moved the whole
// body), and a clamp on the nodes of a free body (it was dropped, and the run then failed on a
// singular matrix at a node of the elastic part).
TEST(RigidBodyRun, SupportsOnTheNodesOfARigidBodyAreRefusedNamingTheSetAndTheBody) {
  for (const bool fixedCube : {true, false}) {
    SCOPED_TRACE(fixedCube ? "a displacement on a fixed rigid body" : "a clamp on a free rigid body");
    Job job;
    job.box({0, 0, 0}, {1, 1, 1}, {1, 1, 1}, 1);
    job.box({1, 0, 0}, {2, 1, 1}, {2, 1, 1}, 2);
    job.materials = {{{1}, density(7.0) + kRigid}, {{2}, elastic(1000.0, 0.3)}};
    job.faceSets[1] = job.nodesAt(0, 3.0);
    job.faceSets[3] = job.nodesAt(0, 0.0);
    if (fixedCube) job.conditions.push_back(fixedBody(1));
    job.conditions.push_back({"bc_nodeapplied", {6, 1}, {"dispx", "dispy", "dispz"}, {2.0, 0.5, -0.3}});
    job.conditions.push_back({"bc_nodefixed", {6, 3}, {"dispx", "dispy", "dispz"},
                              {fixedCube ? 0.01 : 0.0, 0.0, 0.0}});
    TempDir dir;
    writeFile(dir.file("held.xmd"), job.xmd());
    writeFile(dir.file("held.fe"), job.fe());
    writeFile(dir.file("held.geo"), job.geo());
    const std::optional<int> status =
        runToEnd(dir, {{dir.file("held.xmd"), "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}}}).status;
    const std::string log = readFile(dir.file("held.log"));
    EXPECT_EQ(status, 1) << log;
    const int set = fixedCube ? 2 : 1;
    EXPECT_NE(log.find("Error! boundary_condition " + std::to_string(set) +
                       " () of the model file holds the nodes of rigid body 1: a support or a prescribed value "
                       "cannot act on the nodes of a rigid body; the motion of a rigid body is prescribed on the body "
                       "itself (bc_rigidbody_fixed on its body set)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("singular"), std::string::npos) << log;
    EXPECT_TRUE(endsWith(log, kLastLine));
    EXPECT_FALSE(std::filesystem::exists(dir.file("held.oub")));
  }
}

// A joint between the bodies of two body sets at a point, with an axis and its settings.
Condition joint(int32_t setA, int32_t setB, const Vec& point, const Vec& axis, const std::string& settings) {
  return {"bc_rigidbody_joint", {4, setA, 4, setB}, {}, {point[0], point[1], point[2], axis[0], axis[1], axis[2]},
          kConstant, "<bc_rigidjoint>" + settings + "</bc_rigidjoint>"};
}

// Loads on a body: forces and moments, constant in time.
Condition bodyLoad(int32_t set, const Vec& force, const Vec& moment) {
  return {"bc_rigidbody_applied", {4, set}, kSixMotions, {force[0], force[1], force[2], moment[0], moment[1], moment[2]}};
}

// The mean displacement of the nodes of a set of elements (for a rigid box: its centre's).
Vec meanDisplacement(const Results& r, const oub::Step& step, const std::vector<int32_t>& nodes) {
  Vec sum{};
  for (const int32_t n : nodes) {
    const Vec u = r.displacement(step, n);
    for (std::size_t k = 0; k < 3; ++k) sum[k] += u[k] / static_cast<double>(nodes.size());
  }
  return sum;
}

std::vector<int32_t> nodesOfSet(const Job& job, int32_t set) {
  std::vector<int32_t> nodes;
  for (const int32_t e : job.bodySets.at(set)) {
    for (const int32_t n : job.elements[static_cast<std::size_t>(e - 1)]) {
      if (std::find(nodes.begin(), nodes.end(), n) == nodes.end()) nodes.push_back(n);
    }
  }
  return nodes;
}

// A fixed base cube (set 1) beside the origin, left of x = -0.5.
void addBase(Job& job) {
  job.box({-1.5, -0.5, -0.5}, {1, 1, 1}, {1, 1, 1}, 1);
  job.materials.push_back({{1}, density(1.0) + kRigid});
  job.conditions.push_back(fixedBody(1));
}

// A slender box of 0.2 x 2 x 0.2 hangs from a revolute joint about z at the origin under
// gravity; a short moment starts a small swing (about 0.09 rad). Its period is that of the
// physical pendulum, 2 pi sqrt(I / (m g d)), with I = m ((0.2^2 + 2^2) / 12 + d^2) about the
// hinge and d = 1; the hinge plane keeps every node (no z motion), and the swing keeps its size.
TEST(RigidJointRun, PendulumOnRevoluteJointSwingsWithItsPeriod) {
  const double g = 9.81;
  Job job;
  job.analysis = "dynamic";
  job.increment = 0.025;
  job.finish = 8.0;
  job.tolerance = 1e-4;
  job.system = "<sys_opt_acceleration><xacel>0</xacel><yacel>" + exactNumber(-g) +
               "</yacel><zacel>0</zacel></sys_opt_acceleration>";
  addBase(job);
  job.box({-0.1, -2, -0.1}, {0.2, 2, 0.2}, {1, 1, 1}, 2);
  job.materials.push_back({{2}, density(2.0) + kRigid});
  Condition kick = bodyLoad(2, {0, 0, 0}, {0, 0, 0.5});
  kick.time = {0.0, 1.0, 0.1, 1.0, 0.10001, 0.0, 100.0, 0.0};
  job.conditions.push_back(kick);
  job.conditions.push_back(joint(1, 2, {0, 0, 0}, {0, 0, 1}, "<type>1</type><axis>1</axis>"));
  TempDir dir;
  const std::optional<Results> r = run(dir, "pendulum", job);
  ASSERT_TRUE(r);
  EXPECT_NE(r->log.find("Total rigid body parts = 2 rigid joints = 1\n"), std::string::npos);
  EXPECT_NE(r->log.find("Joint connection 3 connect RB 0 and 1 with translation "), std::string::npos);

  // The swing: the x displacement of the bottom face's centre, 2 sin(theta).
  const std::vector<int32_t> bottom = job.nodesAt(1, -2.0);
  ASSERT_EQ(bottom.size(), 4u);
  std::vector<std::pair<double, double>> swing;
  double largestZ = 0.0;
  for (const oub::Step& step : r->file.steps) {
    swing.emplace_back(step.time, meanDisplacement(*r, step, bottom)[0]);
    for (const int32_t n : nodesOfSet(job, 2)) largestZ = std::max(largestZ, std::abs(r->displacement(step, n)[2]));
  }
  std::vector<double> crossings;
  double firstPeak = 0.0, lastPeak = 0.0;
  for (std::size_t k = 1; k < swing.size(); ++k) {
    const auto [t0, x0] = swing[k - 1];
    const auto [t1, x1] = swing[k];
    if (t0 > 0.2 && ((x0 > 0.0 && x1 <= 0.0) || (x0 < 0.0 && x1 >= 0.0))) crossings.push_back(t0 + (t1 - t0) * x0 / (x0 - x1));
    if (t1 < 2.0) firstPeak = std::max(firstPeak, std::abs(x1));
    if (t1 > 6.0) lastPeak = std::max(lastPeak, std::abs(x1));
  }
  const double m = 2.0 * 0.2 * 2.0 * 0.2;
  const double I = m * ((0.04 + 4.0) / 12.0 + 1.0);
  const double period = 2.0 * std::acos(-1.0) * std::sqrt(I / (m * g * 1.0));
  ASSERT_GE(crossings.size(), 6u) << "three periods";
  const double measured = 2.0 * (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
  EXPECT_NEAR(measured, period, 0.01 * period);
  EXPECT_GT(firstPeak, 0.1);
  EXPECT_LT(firstPeak, 0.3) << "a small swing";
  EXPECT_NEAR(lastPeak, firstPeak, 0.1 * firstPeak);
  EXPECT_LT(largestZ, 1e-6);
}

// A heavy pendulum (20 kg: a slender box of 0.2 x 2 x 0.2, density 250) hangs from a revolute
// joint about z at the origin with the default penalties, at an ordinary error norm (1e-6); a
// short moment starts a small swing (about 0.03 rad). Every step converges within a few iterations
// (the joint closed to the error norm: its penalty answers the body's inertia), and the swing keeps the period of the physical pendulum, 2 pi sqrt(I / (m g d)) with
// I = m ((0.2^2 + 2^2) / 12 + d^2) about the hinge and d = 1, within 0.5 per cent, while the hinge
// keeps its place.
TEST(RigidJointRun, HeavyPendulumConvergesAtAnOrdinaryErrorNormAndKeepsItsPeriod) {
  const double g = 9.81, rho = 250.0;
  const double m = rho * 0.2 * 2.0 * 0.2;
  const double I = m * ((0.04 + 4.0) / 12.0 + 1.0);
  const double period = 2.0 * std::acos(-1.0) * std::sqrt(I / (m * g * 1.0));
  Job job;
  job.analysis = "dynamic";
  job.increment = 0.02;
  job.finish = 1.55 * period;
  job.tolerance = 1e-6;
  job.iterations = 8;
  job.system = "<sys_opt_acceleration><xacel>0</xacel><yacel>" + exactNumber(-g) +
               "</yacel><zacel>0</zacel></sys_opt_acceleration>";
  addBase(job);
  job.box({-0.1, -2, -0.1}, {0.2, 2, 0.2}, {1, 1, 1}, 2);
  job.materials.push_back({{2}, density(rho) + kRigid});
  Condition kick = bodyLoad(2, {0, 0, 0}, {0, 0, 20.0});
  kick.time = {0.0, 1.0, 0.1, 1.0, 0.10001, 0.0, 100.0, 0.0};
  job.conditions.push_back(kick);
  job.conditions.push_back(joint(1, 2, {0, 0, 0}, {0, 0, 1}, "<type>1</type><axis>1</axis>"));
  TempDir dir;
  const std::optional<Results> r = run(dir, "heavy", job);
  ASSERT_TRUE(r);
  EXPECT_NE(r->log.find("RigidBody 2: 8 nodes, mass center = (0.000000,-1.000000,0.000000) total volume = "
                        "8.000000e-02, total mass = 2.000000e+01\n"),
            std::string::npos)
      << r->log;
  EXPECT_EQ(r->log.find("Fail to converge"), std::string::npos);
  EXPECT_EQ(r->log.find("Iter 7 "), std::string::npos) << "a few iterations a step";

  // The swing: the x displacement of the bottom face's centre.
  const std::vector<int32_t> bottom = job.nodesAt(1, -2.0);
  ASSERT_EQ(bottom.size(), 4u);
  std::vector<std::pair<double, double>> swing;
  double largestHinge = 0.0, largest = 0.0;
  for (const oub::Step& step : r->file.steps) {
    const Vec u = meanDisplacement(*r, step, bottom);
    swing.emplace_back(step.time, u[0]);
    largest = std::max(largest, std::abs(u[0]));
    // The centre of the arm's top face is the hinge: it stays put.
    largestHinge = std::max(largestHinge, norm(meanDisplacement(*r, step, job.nodesAt(1, 0.0))));
  }
  std::vector<double> crossings;
  for (std::size_t k = 1; k < swing.size(); ++k) {
    const auto [t0, x0] = swing[k - 1];
    const auto [t1, x1] = swing[k];
    if (t0 > 0.2 && ((x0 > 0.0 && x1 <= 0.0) || (x0 < 0.0 && x1 >= 0.0))) crossings.push_back(t0 + (t1 - t0) * x0 / (x0 - x1));
  }
  ASSERT_GE(crossings.size(), 3u) << "a whole period";
  const double measured = crossings[2] - crossings[0];
  EXPECT_NEAR(measured, period, 0.005 * period);
  EXPECT_GT(largest, 0.05);
  EXPECT_LT(largest, 0.15) << "a small swing";
  EXPECT_LT(largestHinge, 1e-3 * largest);
}

// A block of mass 1 on a prismatic joint along (1, 1, 0) from a fixed base, pushed from rest by a
// force with parts along and across the axis and by a moment: it slides along the axis by
// x = F t^2 / 2m with F the force's axial part, and neither moves across it nor turns.
TEST(RigidJointRun, BlockOnPrismaticJointSlidesAlongItsAxisOnly) {
  Job job;
  job.analysis = "dynamic";
  job.increment = 0.05;
  job.finish = 1.0;
  job.tolerance = 1e-4;
  addBase(job);
  job.box({0, -0.25, -0.25}, {1, 0.5, 0.5}, {1, 1, 1}, 2);
  job.materials.push_back({{2}, density(4.0) + kRigid});
  const Vec force{2.0, 0.0, 0.5};
  job.conditions.push_back(bodyLoad(2, force, {0.1, 0.0, 0.3}));
  job.conditions.push_back(joint(1, 2, {0.5, 0, 0}, {1, 1, 0}, "<type>3</type><axis>1</axis>"));
  TempDir dir;
  const std::optional<Results> r = run(dir, "slider", job);
  ASSERT_TRUE(r);
  const double s = 1.0 / std::sqrt(2.0);
  const Vec e{s, s, 0.0};
  const double axial = force[0] * e[0] + force[1] * e[1] + force[2] * e[2];
  for (const oub::Step& step : r->file.steps) {
    const double x = axial * step.time * step.time / 2.0;
    for (const int32_t n : nodesOfSet(job, 2)) {
      const Vec u = r->displacement(step, n);
      for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(u[k], x * e[k], 1e-3 * std::abs(x) + 1e-4) << "node " << n << " at " << step.time;
      }
    }
  }
  EXPECT_NEAR(r->file.steps.back().time, 1.0, 1e-9);
}

// A box turned by moments about a spherical joint at its corner, which is also pulled: the
// corner stays where it is while the rest of the box moves.
TEST(RigidJointRun, SphericalJointHoldsItsPointWhileTheBodyTurns) {
  Job job;
  job.analysis = "dynamic";
  job.increment = 0.05;
  job.finish = 1.0;
  job.tolerance = 1e-5;
  job.iterations = 25;
  addBase(job);
  job.box({0, 0, 0}, {1, 0.5, 0.25}, {1, 1, 1}, 2);
  job.materials.push_back({{2}, density(8.0) + kRigid});
  job.conditions.push_back(bodyLoad(2, {1.0, 0.0, -0.5}, {0.2, 0.0, 0.1}));
  job.conditions.push_back(joint(1, 2, {0, 0, 0}, {0, 0, 1}, "<type>0</type>"));
  TempDir dir;
  const std::optional<Results> r = run(dir, "ball", job);
  ASSERT_TRUE(r);
  const int32_t corner = job.node({0, 0, 0});
  const oub::Step& last = r->file.steps.back();
  double largest = 0.0;
  for (const int32_t n : nodesOfSet(job, 2)) largest = std::max(largest, norm(r->displacement(last, n)));
  EXPECT_GT(largest, 0.05);
  for (const oub::Step& step : r->file.steps) {
    EXPECT_LT(norm(r->displacement(step, corner)), 1e-3 * largest) << "at " << step.time;
  }
}

// A box of mass 1 centred on a cylindrical joint along z, pushed and turned about all three axes:
// its centre slides along z by F_z t^2 / 2m and it turns about z by M_z t^2 / 2 I_z (I_z = 1/6),
// while its centre keeps x = y = 0 and it does not tilt.
TEST(RigidJointRun, CylindricalJointAllowsSlidingAndTurningAboutItsAxisOnly) {
  Job job;
  job.analysis = "dynamic";
  job.increment = 0.025;
  job.finish = 1.0;
  job.tolerance = 1e-5;
  addBase(job);
  job.box({-0.5, -0.5, 1}, {1, 1, 2}, {1, 1, 1}, 2);
  job.materials.push_back({{2}, density(0.5) + kRigid});
  const double Iz = 1.0 / 6.0;
  const double Fz = 0.6, Mz = 0.8 * Iz;  // z = 0.3 t^2, theta = 0.4 t^2
  job.conditions.push_back(bodyLoad(2, {0.5, -0.2, Fz}, {0.3, 0.1, Mz}));
  job.conditions.push_back(joint(1, 2, {0, 0, 2}, {0, 0, 1}, "<type>2</type><axis>1</axis>"));
  TempDir dir;
  // The joint's block, the last to meet B's master node, has no stiffness along and about the
  // axis; the body's own block has, and the solver finds no zero diagonal.
  const std::optional<Results> r = run(dir, "cylinder", job);
  ASSERT_TRUE(r);
  const std::vector<int32_t> nodes = nodesOfSet(job, 2);
  for (const oub::Step& step : r->file.steps) {
    SCOPED_TRACE(step.time);
    const double t2 = step.time * step.time;
    const double z = Fz * t2 / 2.0;
    const double theta = Mz * t2 / (2.0 * Iz);
    const Vec centre = meanDisplacement(*r, step, nodes);
    EXPECT_NEAR(centre[0], 0.0, 1e-4);
    EXPECT_NEAR(centre[1], 0.0, 1e-4);
    EXPECT_NEAR(centre[2], z, 1e-3 * z + 1e-5);
    for (const int32_t n : nodes) {
      const Vec& X = job.nodes[static_cast<std::size_t>(n - 1)];
      const Vec u = r->displacement(step, n);
      const double arc = theta * std::hypot(X[0], X[1]);
      EXPECT_NEAR(u[0], X[0] * std::cos(theta) - X[1] * std::sin(theta) - X[0], 0.01 * arc + 1e-4) << "node " << n;
      EXPECT_NEAR(u[1], X[0] * std::sin(theta) + X[1] * std::cos(theta) - X[1], 0.01 * arc + 1e-4) << "node " << n;
      EXPECT_NEAR(u[2], z, 1e-3 * z + 1e-4) << "node " << n << ": no tilt";
    }
  }
}

// A rigid arm on a revolute joint about z at the origin, turned by a prescribed rotation of the
// joint (ramped to 0.2 rad), carries an elastic block fixed to its end: the block turns with it
// rigidly, every node on the circle of the turn, and holds no stress (finite-rotation strains).
TEST(RigidJointRun, PrescribedRevoluteRotationTurnsAnAttachedElasticPartRigidly) {
  const double phi = 0.2, E = 1000.0;
  Job job;
  job.increment = 0.25;
  job.tolerance = 1e-10;
  job.iterations = 30;
  job.system = "<geometry_formulation>1</geometry_formulation>";
  addBase(job);
  job.box({0, -0.5, -0.5}, {1, 1, 1}, {1, 1, 1}, 2);
  job.box({1, -0.5, -0.5}, {1, 1, 1}, {1, 1, 1}, 3);
  job.materials.push_back({{2}, density(1.0) + kRigid});
  job.materials.push_back({{3}, elastic(E, 0.3)});
  Condition turn = joint(1, 2, {0, 0, 0}, {0, 0, 1},
                         "<type>1</type><axis>1</axis><rot_moment>1</rot_moment><rotation>" + exactNumber(phi) +
                             "</rotation>");
  turn.time = {0.0, 0.0, 1.0, 1.0};
  job.conditions.push_back(turn);
  TempDir dir;
  const std::optional<Results> r = run(dir, "turned", job);
  ASSERT_TRUE(r);
  for (const oub::Step& step : r->file.steps) {
    SCOPED_TRACE(step.time);
    const double theta = phi * step.time;
    for (const int32_t n : nodesOfSet(job, 3)) {
      const Vec& X = job.nodes[static_cast<std::size_t>(n - 1)];
      const Vec u = r->displacement(step, n);
      EXPECT_NEAR(u[0], X[0] * std::cos(theta) - X[1] * std::sin(theta) - X[0], 1e-5) << "node " << n;
      EXPECT_NEAR(u[1], X[0] * std::sin(theta) + X[1] * std::cos(theta) - X[1], 1e-5) << "node " << n;
      EXPECT_NEAR(u[2], 0.0, 1e-5) << "node " << n;
      EXPECT_LT(std::abs(r->value(step, "sig_equiv", n)), 1e-6 * E * phi) << "node " << n;
    }
  }
  const Vec tip = r->displacement(r->file.steps.back(), job.node({2, 0.5, 0.5}));
  EXPECT_NEAR(tip[1], 2 * std::sin(phi) + 0.5 * std::cos(phi) - 0.5, 1e-5);
}

// A joint set that names a single part cannot join two bodies: the run stops with the message
// naming the set and leaves no results file.
TEST(RigidJointRun, JointWithOnePartStopsTheRunWithoutResults) {
  Job job;
  addBase(job);
  job.box({0, -0.5, -0.5}, {1, 1, 1}, {1, 1, 1}, 2);
  job.materials.push_back({{2}, elastic(1000.0, 0.3)});
  job.conditions.push_back({"bc_rigidbody_joint", {4, 1}, {}, {0, 0, 0}});
  TempDir dir;
  writeFile(dir.file("one.xmd"), job.xmd());
  writeFile(dir.file("one.fe"), job.fe());
  writeFile(dir.file("one.geo"), job.geo());
  const std::optional<int> status =
      runToEnd(dir, {{dir.file("one.xmd"), "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}}}).status;
  const std::string log = readFile(dir.file("one.log"));
  EXPECT_NE(status, 0);
  EXPECT_NE(log.find("Warning: joint connection 1 must have at least two parts!\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Rigid body joint must have two valid and different rigid body parts. Error in boundary "
                     "conidtion set =  2\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(endsWith(log, kLastLine));
  EXPECT_FALSE(std::filesystem::exists(dir.file("one.oub")));
}

// ---- The examples ----------------------------------------------------------------------------

Results runExample(const TempDir& dir, const std::string& name) {
  const std::string model = copyExample(name, dir.path());
  const std::optional<int> status = runToEnd(dir, {{model, "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}}}).status;
  Results r;
  r.log = readFile(dir.file(name + ".log"));
  EXPECT_EQ(status, 0) << r.log;
  EXPECT_EQ(r.log.find("Warning"), std::string::npos) << r.log;
  r.file = oub::readOubFile(dir.file(name + ".oub"));
  EXPECT_TRUE(r.file.sound()) << r.file.report();
  for (std::size_t c = 0; c < r.file.nodeNames.size(); ++c) r.column.emplace(r.file.nodeNames[c], c + 1);
  return r;
}

// The committed files of the rigid-body examples are what the generator makes.
TEST(RigidBodyExamples, CommittedFilesAreWhatTheGeneratorMakes) {
  for (const examples::Job& job : examples::rigidBodyExamples()) {
    SCOPED_TRACE(job.name);
    EXPECT_TRUE(readFile(exampleFile(job.name, ".xmd")) == job.xmd) << "run make_examples to renew it";
    EXPECT_TRUE(readFile(exampleFile(job.name, ".fe")) == job.fe);
    EXPECT_TRUE(readFile(exampleFile(job.name, ".geo")) == job.geo);
    EXPECT_TRUE(readFile(examplesFolder() + "/" + job.name + "/README.md") == job.readme);
  }
}

// The pendulum example swings with its period: zero crossings of its bottom nodes' x motion.
TEST(RigidBodyExamples, PendulumSwingsWithThePeriodOfThePhysicalPendulum) {
  const examples::PendulumData d;
  TempDir dir;
  const Results r = runExample(dir, "pendulum");
  ASSERT_FALSE(r.file.steps.empty());
  const std::vector<int32_t> bottom = {9, 10, 13, 14};  // the box's nodes at y = -length
  std::vector<double> crossings;
  double previousTime = 0.0, previous = 0.0;
  for (const oub::Step& step : r.file.steps) {
    const double x = meanDisplacement(r, step, bottom)[0];
    if (previousTime > 0.2 && ((previous > 0.0 && x <= 0.0) || (previous < 0.0 && x >= 0.0))) {
      crossings.push_back(previousTime + (step.time - previousTime) * previous / (previous - x));
    }
    previousTime = step.time;
    previous = x;
  }
  ASSERT_GE(crossings.size(), 6u);
  const double measured = 2.0 * (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
  EXPECT_NEAR(measured, d.period(), 0.01 * d.period());
}

// The double pendulum moves in the x-y plane and its links stay joined: the centres of the
// facing ends of the two links (0.025 from the hinge each) stay 0.05 apart.
TEST(RigidBodyExamples, MechanismLinksSwingInTheirPlaneAndStayJoined) {
  TempDir dir;
  const Results r = runExample(dir, "mechanism");
  ASSERT_FALSE(r.file.steps.empty());
  const std::map<int32_t, Point> nodes = meshNodes(dir.file("mechanism.fe"));
  std::vector<int32_t> upperEnd, lowerEnd;
  for (const auto& [id, x] : nodes) {
    if (std::abs(x[1] + 1.0) < 1e-9) upperEnd.push_back(id);
    if (std::abs(x[1] + 1.05) < 1e-9) lowerEnd.push_back(id);
  }
  ASSERT_EQ(upperEnd.size(), 4u);
  ASSERT_EQ(lowerEnd.size(), 4u);
  double largest = 0.0;
  for (const oub::Step& step : r.file.steps) {
    const Vec a = meanDisplacement(r, step, upperEnd);
    const Vec b = meanDisplacement(r, step, lowerEnd);
    const Vec gap{b[0] - a[0], -0.05 + b[1] - a[1], b[2] - a[2]};
    EXPECT_NEAR(norm(gap), 0.05, 1e-3) << "at " << step.time;
    for (const auto& [id, x] : nodes) {
      EXPECT_NEAR(r.displacement(step, id)[2], 0.0, 1e-9);
      largest = std::max(largest, std::abs(r.displacement(step, id)[0]));
    }
  }
  EXPECT_GT(largest, 0.005) << "the links move";
}

// A face of an elastic part named by a rigid-body condition becomes a body without mass: the
// set-up logs it at the mean of the face's nodes, and the face follows the condition's
// translation and small rotation rigidly about that centre.
TEST(RigidBodyRun, FaceUnderARigidBodyConditionMovesRigidly) {
  const double shift = 0.01, turn = 0.001;
  Job job;
  job.box({0, 0, 0}, {3, 1, 1}, {3, 1, 1}, 1);
  job.materials = {{{1}, elastic(1000.0, 0.3)}};
  job.faceSets[1] = job.nodesAt(0, 0.0);
  job.faceSets[2] = job.nodesAt(0, 3.0);
  job.conditions = {{"bc_nodefixed", {6, 1}, {"dispx", "dispy", "dispz"}, {0, 0, 0}},
                    {"bc_rigidbody_fixed", {6, 2}, kSixMotions, {shift, 0, 0, turn, 0, 0}}};
  TempDir dir;
  const std::optional<Results> r = run(dir, "face", job);
  ASSERT_TRUE(r);
  EXPECT_NE(r->log.find(bodyLine(1, 4, {3.0, 0.5, 0.5}, 0.0, 0.0)), std::string::npos) << r->log;
  const oub::Step& last = r->file.steps.back();
  for (const int32_t n : job.faceSets[2]) {
    const Vec& X = job.nodes[static_cast<std::size_t>(n - 1)];
    const double y = X[1] - 0.5, z = X[2] - 0.5;
    const Vec u = r->displacement(last, n);
    EXPECT_NEAR(u[0], shift, 1e-7);
    EXPECT_NEAR(u[1], y * std::cos(turn) - z * std::sin(turn) - y, 1e-7);
    EXPECT_NEAR(u[2], y * std::sin(turn) + z * std::cos(turn) - z, 1e-7);
  }
}


// ---- Supports in local nodal frames --------------------------------------------------------

// A rigid block of 20 kg rests on a roller on a 30 degree incline (a rigid-body support in the
// incline's frame: no motion normal to it or across it, no turn) and is held up the incline by an
// elastic tether (nu 0.3) clamped at its upper end. The tether carries the weight's part along
// the incline, W sin30, the roller the rest: the clamp's reactions are W sin30 along the incline
// and the block moves along the incline only. The run is linear and converges at once.
TEST(RigidFrameRun, RigidBlockOnARollerInARotatedFrameGivesTheHandReaction) {
  const double angle = std::acos(-1.0) / 6.0;
  const double c = std::cos(angle), s = std::sin(angle);
  const double rho = 10.0, g = 9.0;
  Job job;
  job.system = "<sys_opt_acceleration><xacel>0</xacel><yacel>0</yacel><zacel>" + exactNumber(-g) +
               "</zacel></sys_opt_acceleration>";
  job.box({0, 0, 0}, {2, 1, 1}, {2, 1, 1}, 1);
  job.box({2, 0, 0}, {2, 1, 1}, {2, 1, 1}, 2);
  job.materials = {{{1}, density(rho) + kRigid}, {{2}, elastic(100000.0, 0.3)}};
  job.faceSets[1] = job.nodesAt(0, 4.0);
  // Built along x, then turned onto the incline: x along t, z along the normal n.
  for (Vec& x : job.nodes) x = {c * x[0] - s * x[2], x[1], s * x[0] + c * x[2]};
  const Vec t{c, 0, s}, n{-s, 0, c};
  Condition roller{"bc_rigidbody_fixed", {4, 1}, {"dispy", "dispz", "rotx", "roty", "rotz"}, {0, 0, 0, 0, 0}};
  roller.extra = "<use_local_coordinate>1</use_local_coordinate><nodal_local_coordinates><type>1</type><ax>" +
                 exactNumber(t[0]) + "</ax><ay>0</ay><az>" + exactNumber(t[2]) +
                 "</az><bx>0</bx><by>1</by><bz>0</bz></nodal_local_coordinates>";
  job.conditions = {roller, {"bc_nodefixed", {6, 1}, {"dispx", "dispy", "dispz"}, {0, 0, 0}}};
  TempDir dir;
  const std::optional<Results> r = run(dir, "roller", job);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->log.find("Iter 3 "), std::string::npos) << r->log;

  const double W = rho * 2.0 * g;
  const oub::Step& last = r->file.steps.back();
  Vec clamp{};
  for (const int32_t k : job.faceSets[1]) {
    clamp[0] += r->value(last, "sum_x", k);
    clamp[1] += r->value(last, "sum_y", k);
    clamp[2] += r->value(last, "sum_z", k);
  }
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(clamp[k], -W * s * t[k], 1e-5 * W) << "component " << k;
  const Vec u = meanDisplacement(*r, last, nodesOfSet(job, 1));
  const double along = u[0] * t[0] + u[2] * t[2];
  EXPECT_LT(along, -1e-4) << "the tether stretches";
  for (const int32_t k : nodesOfSet(job, 1)) {
    const Vec v = r->displacement(last, k);
    EXPECT_NEAR(v[0] * n[0] + v[2] * n[2], 0.0, 1e-6 * std::abs(along)) << "node " << k << " off the roller";
    EXPECT_NEAR(v[1], 0.0, 1e-6 * std::abs(along)) << "node " << k;
    EXPECT_NEAR(v[0] * t[0] + v[2] * t[2], along, 1e-6 * std::abs(along)) << "node " << k << " turned";
  }
}

}  // namespace
}  // namespace vorbix::test
