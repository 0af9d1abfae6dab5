#pragma once
// Contact models for the runs of the program: hexa8 boxes or plane quad4 cells with node and face
// groups, boundary-condition sets written as model-file text, the run itself and the columns of
// its results file.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test::contact {

// ---- Jobs -----------------------------------------------------------------------------------

// A mesh of hexa8 boxes. Nodes and elements are numbered from 1; every box is one body group.
struct Mesh {
  std::vector<Point> nodes;  // node i + 1
  std::vector<std::array<int32_t, 8>> elements;
  std::vector<std::vector<int32_t>> bodies;  // element numbers of each box

  // A box [lo, hi] of n[0] x n[1] x n[2] elements; returns its body index (1-based group).
  int32_t box(Point lo, Point hi, std::array<int32_t, 3> n) {
    const int32_t first = static_cast<int32_t>(nodes.size()) + 1;
    const auto id = [&](int32_t i, int32_t j, int32_t k) { return first + i + (n[0] + 1) * (j + (n[1] + 1) * k); };
    for (int32_t k = 0; k <= n[2]; ++k) {
      for (int32_t j = 0; j <= n[1]; ++j) {
        for (int32_t i = 0; i <= n[0]; ++i) {
          nodes.push_back({lo[0] + (hi[0] - lo[0]) * i / n[0], lo[1] + (hi[1] - lo[1]) * j / n[1],
                           lo[2] + (hi[2] - lo[2]) * k / n[2]});
        }
      }
    }
    std::vector<int32_t> body;
    for (int32_t k = 0; k < n[2]; ++k) {
      for (int32_t j = 0; j < n[1]; ++j) {
        for (int32_t i = 0; i < n[0]; ++i) {
          elements.push_back({id(i, j, k), id(i + 1, j, k), id(i, j + 1, k), id(i + 1, j + 1, k), id(i, j, k + 1),
                              id(i + 1, j, k + 1), id(i, j + 1, k + 1), id(i + 1, j + 1, k + 1)});
          body.push_back(static_cast<int32_t>(elements.size()));
        }
      }
    }
    bodies.push_back(body);
    return static_cast<int32_t>(bodies.size());
  }
  std::vector<int32_t> nodesWhere(const std::function<bool(const Point&)>& keep) const {
    std::vector<int32_t> out;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (keep(nodes[i])) out.push_back(static_cast<int32_t>(i) + 1);
    }
    return out;
  }
};

inline std::string listed(const std::string& element, const std::vector<double>& values) {
  std::string x;
  for (std::size_t i = 0; i < values.size(); ++i) {
    x += "<" + element + " i=\"" + std::to_string(i) + "\">" + exactNumber(values[i]) + "</" + element + ">";
  }
  return x;
}

// Time tables of (time, factor) pairs.
inline const std::vector<double> kAlways = {0.0, 1.0, 1.0, 1.0};
inline const std::vector<double> kRamp = {0.0, 0.0, 1.0, 1.0};
// Ramped over the first unit of time, then held.
inline const std::vector<double> kRampAndHold = {0.0, 0.0, 1.0, 1.0, 10.0, 1.0};

inline std::string timeText(const std::vector<double>& table) {
  return "<time><type>1</type>" + listed("time_values", table) + "</time>";
}

struct ContactJob {
  Mesh mesh;
  std::string field = "continuum_field";
  std::string analysis = "static";  // the stage: static or dynamic
  std::optional<Point> acceleration;  // a body acceleration (gravity) on every element
  std::string material;
  double finish = 1.0;
  double increment = 1.0;
  double tolerance = 1e-6;
  int32_t iterations = 40;
  std::vector<std::pair<std::string, std::vector<int32_t>>> nodeGroups;        // facenode 1, 2 ...
  std::vector<std::pair<std::string, std::vector<int32_t>>> faceGroups;        // faceelface (element, side)
  std::vector<std::string> conditions;
  std::string auxiliary;  // boundary_condition_auxiliary children
  std::string geometry;   // further lines of the geometry file
  int32_t dimension = 3;
  int32_t formulation = 0;  // geometry formulation: 0 small displacements, 1 nonlinear geometry
  std::string planeElements;  // two dimensions: the element lines of the mesh file (quad4)
  std::string solver = "solver_direct";  // the solver word of every iteration
  std::vector<std::string> moreFields;   // further fields of the system and the material (thermal_field)
  bool automatic = false;                // automatic stepping
  double minStep = 0.01;
  double maxStep = 1.0;
  std::string systemExtra;               // further children of the system element

  int32_t nodeGroup(const std::string& name, std::vector<int32_t> nodes) {
    nodeGroups.emplace_back(name, std::move(nodes));
    return static_cast<int32_t>(nodeGroups.size());
  }
  int32_t faceGroup(const std::string& name, std::vector<int32_t> pairs) {
    faceGroups.emplace_back(name, std::move(pairs));
    return static_cast<int32_t>(faceGroups.size());
  }
  void fix(int32_t group, const std::string& variable, double value = 0.0, const std::vector<double>& time = kAlways) {
    conditions.push_back("<boundary_condition><type>bc_nodefixed</type><geometry i=\"0\">6</geometry><geometry i=\"1\">" +
                         std::to_string(group) + "</geometry><type_variables i=\"0\">" + variable +
                         "</type_variables>" + listed("type_values", {value}) + timeText(time) + "</boundary_condition>");
  }
  void force(int32_t group, const std::string& variable, double value, const std::vector<double>& time) {
    conditions.push_back("<boundary_condition><type>bc_nodeapplied</type><geometry i=\"0\">6</geometry><geometry i=\"1\">" +
                         std::to_string(group) + "</geometry><type_variables i=\"0\">" + variable +
                         "</type_variables>" + listed("type_values", {value}) + timeText(time) + "</boundary_condition>");
  }
  void pressure(int32_t faces, double p, const std::vector<double>& time = kRamp) {
    conditions.push_back("<boundary_condition><type>bc_pressure</type><geometry i=\"0\">7</geometry><geometry i=\"1\">" +
                         std::to_string(faces) + "</geometry>" + listed("type_values", {p}) + timeText(time) +
                         "</boundary_condition>");
  }
  // Start values: the variable of the geometry item (kind, number) at the start, held in no step.
  void start(int32_t kind, int32_t item, const std::string& variable, double value) {
    conditions.push_back("<boundary_condition><type>bc_nodefixed</type><geometry i=\"0\">" + std::to_string(kind) +
                         "</geometry><geometry i=\"1\">" + std::to_string(item) + "</geometry><type_variables i=\"0\">" +
                         variable + "</type_variables>" + listed("type_values", {value}) +
                         "<time><type>0</type></time></boundary_condition>");
  }
  // A contact set over geometry items (pairs kind, word) with its type values.
  void contact(const std::vector<int32_t>& items, const std::vector<double>& values) {
    std::string x = "<boundary_condition><bc_name>contact</bc_name><type>bc_contact</type>";
    for (std::size_t i = 0; i < items.size(); ++i) {
      x += "<geometry i=\"" + std::to_string(i) + "\">" + std::to_string(items[i]) + "</geometry>";
    }
    conditions.push_back(x + listed("type_values", values) + timeText(kAlways) + "</boundary_condition>");
  }

  std::string xmd() const {
    std::string x =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
        "<field_dimension>" + std::to_string(dimension) + "</field_dimension><sys_analysis_type>" + analysis + "</sys_analysis_type>"
        "<sys_analysis_field i=\"0\">" + field + "</sys_analysis_field>" + listedFields("sys_analysis_field") + "<geometry_formulation>" + std::to_string(formulation) + "</geometry_formulation>"
        "<sys_timestep><start_time>0</start_time><finish_time>" + exactNumber(finish) +
        "</finish_time><start_time_increment>" + exactNumber(increment) + "</start_time_increment></sys_timestep>"
        "<sys_timestep_solver><solver1>" + solver + "</solver1><solver2>" + solver + "</solver2></sys_timestep_solver>"
        "<sys_timestep_solver_tolerance><errornorm>" + exactNumber(tolerance) + "</errornorm><maxiter>" +
        std::to_string(iterations) +
        "</maxiter><bool_automaticstep>" + (automatic ? "1" : "0") + "</bool_automaticstep><minstepsize>" +
        exactNumber(minStep) + "</minstepsize><maxstepsize>" + exactNumber(maxStep) +
        "</maxstepsize></sys_timestep_solver_tolerance>" + accelerationText() + systemExtra + "</system>\n"
        "<material><name>m</name><material_type i=\"0\">" + field + "</material_type>" +
        listedFields("material_type") + "<geometry i=\"0\">4</geometry><geometry i=\"1\">1</geometry>" + material + "</material>\n";
    for (const std::string& c : conditions) x += c + "\n";
    if (!auxiliary.empty()) x += "<boundary_condition_auxiliary>" + auxiliary + "</boundary_condition_auxiliary>\n";
    return x + "</feamodel>\n";
  }
  std::string listedFields(const std::string& element) const {
    std::string x;
    for (std::size_t i = 0; i < moreFields.size(); ++i) {
      x += "<" + element + " i=\"" + std::to_string(i + 1) + "\">" + moreFields[i] + "</" + element + ">";
    }
    return x;
  }
  std::string accelerationText() const {
    if (!acceleration) return "";
    const Point& a = *acceleration;
    return "<sys_opt_acceleration><xacel>" + exactNumber(a[0]) + "</xacel><yacel>" + exactNumber(a[1]) + "</yacel><zacel>" +
           exactNumber(a[2]) + "</zacel></sys_opt_acceleration>";
  }
  std::string fe() const {
    std::string text;
    for (std::size_t i = 0; i < mesh.nodes.size(); ++i) {
      text += "node " + std::to_string(i + 1) + " " + exactNumber(mesh.nodes[i][0]) + " " + exactNumber(mesh.nodes[i][1]) +
              " " + exactNumber(mesh.nodes[i][2]) + "\n";
    }
    if (dimension == 2) return text + planeElements;
    for (std::size_t e = 0; e < mesh.elements.size(); ++e) {
      text += "hexa8 " + std::to_string(e + 1) + " 0";
      for (const int32_t n : mesh.elements[e]) text += " " + std::to_string(n);
      text += "\n";
    }
    return text;
  }
  std::string geo() const {
    const auto line = [](const std::string& kind, int32_t id, const std::string& name, const std::vector<int32_t>& v) {
      std::string text = kind + " " + std::to_string(id) + " = " + name + "\n" + kind + " " + std::to_string(id);
      for (const int32_t x : v) text += " " + std::to_string(x);
      return text + "\n";
    };
    std::vector<int32_t> all(mesh.elements.size());
    for (std::size_t e = 0; e < all.size(); ++e) all[e] = static_cast<int32_t>(e) + 1;
    // Body 1 holds every element (the material's group); the boxes are bodies 2, 3 ...
    std::string text = line("bodyelement", 1, "All", all);
    for (std::size_t b = 0; b < mesh.bodies.size(); ++b) {
      text += line("bodyelement", static_cast<int32_t>(b) + 2, "Box " + std::to_string(b + 1), mesh.bodies[b]);
    }
    for (std::size_t g = 0; g < nodeGroups.size(); ++g) {
      text += line("facenode", static_cast<int32_t>(g) + 1, nodeGroups[g].first, nodeGroups[g].second);
    }
    for (std::size_t g = 0; g < faceGroups.size(); ++g) {
      text += line("faceelface", static_cast<int32_t>(g) + 1, faceGroups[g].first, faceGroups[g].second);
    }
    return text + geometry;
  }
};

// The contact of a C-shaped slab closing on itself (penalty given as the negated value per unit
// area), in the form given: 0 two sets (the upper arm's slot face the nodes and faces, the lower
// arm's the faces), 1 one set on the slot's faces (both arms' and the spine's), 2 one set on the
// whole body; another form adds none.
inline void slotContact(ContactJob& j, int32_t form, const std::vector<int32_t>& upper,
                        const std::vector<int32_t>& lower, const std::vector<int32_t>& spine, double penalty) {
  if (form == 0) {
    j.contact({7, j.faceGroup("Upper slot face", upper)}, {7, penalty});
    j.contact({7, j.faceGroup("Lower slot face", lower)}, {6, penalty});
  } else if (form == 1) {
    std::vector<int32_t> all = upper;
    all.insert(all.end(), lower.begin(), lower.end());
    all.insert(all.end(), spine.begin(), spine.end());
    j.contact({7, j.faceGroup("Slot", all)}, {7, penalty});
  } else if (form == 2) {
    j.contact({4, 2}, {7, penalty});
  }
}

// hexa8 sides in the element's tensor numbering: side 4 is z = low, side 5 z = high.
constexpr int32_t kBottomSide = 4;
constexpr int32_t kTopSide = 5;

inline std::vector<int32_t> facesOf(const Mesh& mesh, int32_t body, int32_t side,
                             const std::function<bool(const Point&)>& onFace) {
  std::vector<int32_t> pairs;
  for (const int32_t e : mesh.bodies[static_cast<std::size_t>(body - 1)]) {
    const std::array<int32_t, 8>& n = mesh.elements[static_cast<std::size_t>(e - 1)];
    const int32_t local = side == kTopSide ? 4 : 0;
    bool all = true;
    for (int32_t k = 0; k < 4; ++k) all = all && onFace(mesh.nodes[static_cast<std::size_t>(n[static_cast<std::size_t>(local + k)] - 1)]);
    if (all) pairs.insert(pairs.end(), {e, side});
  }
  return pairs;
}

inline std::string elastic(double young, double poisson) {
  return "<prop_young_modulus><value>" + exactNumber(young) + "</value></prop_young_modulus><prop_poisson_ratio><value>" +
         exactNumber(poisson) + "</value></prop_poisson_ratio>";
}

// ---- Runs and results -------------------------------------------------------------------------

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
  double last(const std::string& name, int32_t node) const { return value(file.steps.back(), name, node); }
};

// A slab one cell thick in y (plane strain): every node held in y, the nodes of `bottom` in x
// and z. Returns the bottom's group.
inline int32_t holdSlabOnItsBottom(ContactJob& j, const std::vector<int32_t>& bottom) {
  const int32_t held = j.nodeGroup("Bottom", bottom);
  j.fix(held, "dispx");
  j.fix(held, "dispz");
  j.fix(j.nodeGroup("All", j.mesh.nodesWhere([](const Point&) { return true; })), "dispy");
  return held;
}

// A block over the y band [yLow, yHigh] (x 0.3 to 1.1, z 0.4 to 0.9, 3 x 3 x 2 hexa8) on a base
// 2 x 0.8 x 0.4 (10 x 4 x 2), E 1000, nu 0.3, every node held in y; the pressure p on the block's
// top ramped over [0, 1], then its top carried 0.02 along x over [1, 2] in the given increments;
// both contact faces with friction mu and a penalty of 1e5 per unit area. The base's bottom
// (`bottom`) is held in x and z: its reactions are the forces the contact passes on.
struct BlockOverABase {
  ContactJob job;
  std::vector<int32_t> bottom;
};
inline BlockOverABase blockPushedOverABase(double yLow, double yHigh, double p, double mu, double increment) {
  BlockOverABase b;
  ContactJob& j = b.job;
  j.material = elastic(1000.0, 0.3);
  j.finish = 2.0;
  j.increment = increment;
  const int32_t base = j.mesh.box({0, 0, 0}, {2.0, 0.8, 0.4}, {10, 4, 2});
  const int32_t block = j.mesh.box({0.3, yLow, 0.4}, {1.1, yHigh, 0.9}, {3, 3, 2});
  b.bottom = j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; });
  holdSlabOnItsBottom(j, b.bottom);
  j.pressure(j.faceGroup("Top", facesOf(j.mesh, block, kTopSide, [](const Point& x) { return x[2] == 0.9; })), p,
             {0.0, 0.0, 1.0, 1.0, 2.0, 1.0});
  j.fix(j.nodeGroup("Top", j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.9; })), "dispx", 0.02,
        {0.0, 0.0, 1.0, 0.0, 2.0, 1.0});
  const int32_t under =
      j.faceGroup("Block base", facesOf(j.mesh, block, kBottomSide, [](const Point& x) { return x[2] == 0.4; }));
  const int32_t over = j.faceGroup("Base top", facesOf(j.mesh, base, kTopSide, [](const Point& x) { return x[2] == 0.4; }));
  j.contact({7, under}, {7, -1e5, mu});
  j.contact({7, over}, {6, -1e5, mu});
  return b;
}

// The sum of a column over the nodes at a step (a reaction summed over a support).
inline double sumOver(const Results& r, const oub::Step& step, const std::string& column,
                      const std::vector<int32_t>& nodes) {
  double sum = 0.0;
  for (const int32_t n : nodes) sum += r.value(step, column, n);
  return sum;
}

inline std::optional<Results> runModel(const TempDir& dir, const std::string& model, const std::string& threads = "1") {
  const ProgramOutcome outcome =
      runToEnd(dir, {{model, "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}, {"NUMBER_OF_PROCESSORS", threads}}});
  const std::string job = std::filesystem::path(model).replace_extension().string();
  Results r;
  r.log = readFile(job + ".log");
  EXPECT_EQ(outcome.status, 0) << r.log;
  EXPECT_EQ(r.log.find("Warning"), std::string::npos) << r.log;
  if (outcome.status != 0) return std::nullopt;
  r.file = oub::readOubFile(job + ".oub");
  EXPECT_TRUE(r.file.sound()) << r.file.report();
  for (std::size_t c = 0; c < r.file.nodeNames.size(); ++c) r.column.emplace(r.file.nodeNames[c], c + 1);
  if (r.file.steps.empty()) {
    ADD_FAILURE() << "no step in the results";
    return std::nullopt;
  }
  return r;
}

inline std::optional<Results> run(const TempDir& dir, const ContactJob& job, const std::string& threads = "1") {
  writeFile(dir.file("contact.xmd"), job.xmd());
  writeFile(dir.file("contact.fe"), job.fe());
  writeFile(dir.file("contact.geo"), job.geo());
  return runModel(dir, dir.file("contact.xmd"), threads);
}

// The steps a contact change started over, read from the log: wherever an iterate reached
// equilibrium (its error norm within the tolerance) and its step still went on, the line before
// it must name the change ("The contact changed at iteration N, in equilibrium (...): the
// iterations of the step go on"); a step's first iterate is not one (every step takes a second).
// Returns per step how many times it started over.
inline std::vector<int32_t> contactRestarts(const std::string& log, double tolerance) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    lines.push_back(log.substr(at, end - at));
    at = end + 1;
  }
  std::vector<int32_t> restarts;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].rfind("Time/Step=", 0) == 0) restarts.push_back(0);
    if (lines[k].rfind("Iter ", 0) != 0 || restarts.empty()) continue;
    const int32_t iteration = std::atoi(lines[k].c_str() + 5);
    const double norm = std::strtod(lines[k].c_str() + lines[k].find(" error_norm ") + 12, nullptr);
    const bool last = k + 1 >= lines.size() || lines[k + 1].rfind("Iter ", 0) != 0;
    const std::string said = "The contact changed at iteration " + std::to_string(iteration) + ", in equilibrium (";
    const bool logged = k > 0 && lines[k - 1].rfind(said, 0) == 0;
    if (norm <= tolerance && !last && iteration >= 2) {
      EXPECT_TRUE(logged) << lines[k];
      EXPECT_TRUE(logged && lines[k - 1].ends_with("): the iterations of the step go on")) << lines[k - 1];
    }
    restarts.back() += logged ? 1 : 0;
  }
  return restarts;
}

// The most Newton iterations any step of the run took (its "Iter <n>" lines).
inline int32_t mostIterations(const std::string& log) {
  int32_t most = 0;
  for (std::size_t at = log.find("Iter "); at != std::string::npos; at = log.find("Iter ", at + 1)) {
    if (at == 0 || log[at - 1] == '\n') most = std::max(most, std::atoi(log.c_str() + at + 5));
  }
  return most;
}

inline ::testing::AssertionResult close(double got, double expected, double relative, double absolute = 0.0) {
  const double tolerance = relative * std::abs(expected) + absolute;
  if (std::abs(got - expected) <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " instead of " << expected << " (tolerance " << tolerance << ")";
}

// ---- A Hertz contact ------------------------------------------------------------------------

// A quarter cylinder for Hertz runs (radius R, plane strain, E, nu 0.3,
// the load P per unit length on the cut y = R, a hole at the centre, polar quad4 cells of
// b / 20 near the contact growing away from it) pressed onto the rigid plane y = 0, with the
// contact set's option bits given. Hertz: b = sqrt(4 P R / (pi E*)), p0 = 2 P / (pi b),
// E* = E / (1 - nu^2). Node i + 1 is the i-th node of the arc from the symmetry line.
struct HertzModel {
  ContactJob job;
  int32_t ni = 0;  // nodes along the arc
  double P = 0, b = 0, p0 = 0;
};

inline HertzModel hertzModel(double contactType) {
  HertzModel m;
  const double R = 1.0, young = 1000.0, poisson = 0.3, kp = 1e6, hole = 0.3 * R;
  const double Estar = young / (1.0 - poisson * poisson);
  const double bTarget = 0.1 * R;
  m.P = std::numbers::pi * Estar * bTarget * bTarget / (4.0 * R);
  m.b = std::sqrt(4.0 * m.P * R / (std::numbers::pi * Estar));
  m.p0 = 2.0 * m.P / (std::numbers::pi * m.b);
  const double h = m.b / 20.0;
  const auto graded = [&](double even, double end, double growth) {
    std::vector<double> s = {0.0};
    double step = h;
    while (s.back() < end - 1e-12) {
      if (s.back() >= even - 1e-12) step *= growth;
      s.push_back(std::min(end, s.back() + step));
    }
    if (s.size() > 2 && s.back() - s[s.size() - 2] < 0.5 * step) s.erase(s.end() - 2);
    return s;
  };
  const std::vector<double> arc = graded(1.5 * m.b, 0.5 * std::numbers::pi * R, 1.2);
  const std::vector<double> depth = graded(1.0 * m.b, R - hole, 1.2);
  const int32_t ni = m.ni = static_cast<int32_t>(arc.size()), nj = static_cast<int32_t>(depth.size());
  ContactJob& job = m.job;
  job.dimension = 2;
  job.finish = 2.0;
  job.material = elastic(young, poisson);
  const auto id = [&](int32_t i, int32_t j) { return 1 + i + ni * j; };
  for (int32_t j = 0; j < nj; ++j) {
    for (int32_t i = 0; i < ni; ++i) {
      const double phi = arc[static_cast<std::size_t>(i)] / R, r = R - depth[static_cast<std::size_t>(j)];
      const double y = i == ni - 1 ? R : R - r * std::cos(phi);
      job.mesh.nodes.push_back({i == 0 ? 0.0 : r * std::sin(phi), y, 0.0});
    }
  }
  std::vector<int32_t> elements;
  for (int32_t j = 0; j + 1 < nj; ++j) {
    for (int32_t i = 0; i + 1 < ni; ++i) {
      const int32_t e = static_cast<int32_t>(elements.size()) + 1;
      job.planeElements += "quad4 " + std::to_string(e) + " 0 " + std::to_string(id(i, j)) + " " +
                           std::to_string(id(i + 1, j)) + " " + std::to_string(id(i, j + 1)) + " " +
                           std::to_string(id(i + 1, j + 1)) + "\n";
      elements.push_back(e);
    }
  }
  job.mesh.bodies = {elements};
  job.mesh.elements.resize(elements.size());
  std::vector<int32_t> axis;
  for (int32_t j = 0; j < nj; ++j) axis.push_back(id(0, j));
  job.fix(job.nodeGroup("x = 0", axis), "dispx");
  const double q = 0.5 * m.P / (R - hole);
  for (int32_t j = 0; j < nj; ++j) {
    const double before = j > 0 ? depth[static_cast<std::size_t>(j)] - depth[static_cast<std::size_t>(j - 1)] : 0.0;
    const double after = j + 1 < nj ? depth[static_cast<std::size_t>(j + 1)] - depth[static_cast<std::size_t>(j)] : 0.0;
    job.force(job.nodeGroup("Cut " + std::to_string(j), {id(ni - 1, j)}), "dispy", -q * (before + after) / 2.0,
              kRampAndHold);
  }
  job.contact({4, 2, 24, 0}, {contactType, -kp});
  job.auxiliary = "<geom_plane><ax>0</ax><ay>0</ay><az>0</az><bx>0</bx><by>1</by><bz>0</bz></geom_plane>";
  return m;
}

}  // namespace vorbix::test::contact
