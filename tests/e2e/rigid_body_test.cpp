// Rigid bodies through the program itself, headless with one worker thread, against closed
// forms read from the results file with the independent reader: the mass, centre and inertia
// of bodies of known shapes (the set-up's log line, and the free motion under a force or a
// moment, x = F t^2 / 2m and theta = M t^2 / 2I), and an elastic part attached to a fixed rigid
// body, which answers as the same part clamped where it is attached.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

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
    x += "<sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>";
    x += "<sys_timestep><start_time>0</start_time><finish_time>" + exactNumber(finish) +
         "</finish_time><start_time_increment>" + exactNumber(increment) + "</start_time_increment></sys_timestep>";
    x += "<sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2></sys_timestep_solver>";
    x += "<sys_timestep_solver_tolerance><errornorm>" + exactNumber(tolerance) + "</errornorm><maxiter>" +
         std::to_string(iterations) + "</maxiter><bool_automaticstep>0</bool_automaticstep><minstepsize>" +
         exactNumber(increment) + "</minstepsize><maxstepsize>" + exactNumber(increment) +
         "</maxstepsize></sys_timestep_solver_tolerance></system>\n";
    for (std::size_t m = 0; m < materials.size(); ++m) {
      x += "<material><name>m" + std::to_string(m) + "</name><material_type i=\"0\">continuum_field</material_type>";
      int g = 0;
      for (const int32_t set : materials[m].bodySets) {
        x += "<geometry i=\"" + std::to_string(g++) + "\">4</geometry><geometry i=\"" + std::to_string(g++) + "\">" +
             std::to_string(set) + "</geometry>";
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
      x += listed("type_values", c.values) + "<time><type>1</type>" + listed("time_values", c.time) + "</time>" +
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

// Runs the job; fails the test (nullopt) when the run fails, warns or writes no step.
std::optional<Results> run(const TempDir& dir, const std::string& name, const Job& job) {
  writeFile(dir.file(name + ".xmd"), job.xmd());
  writeFile(dir.file(name + ".fe"), job.fe());
  writeFile(dir.file(name + ".geo"), job.geo());
  const std::optional<int> status =
      runToEnd(dir, {{dir.file(name + ".xmd"), "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}}}).status;
  Results r;
  r.log = readFile(dir.file(name + ".log"));
  EXPECT_EQ(status, 0) << r.log;
  EXPECT_EQ(r.log.find("Warning"), std::string::npos) << r.log;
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
  job.increment = 0.05;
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

}  // namespace
}  // namespace vorbix::test
