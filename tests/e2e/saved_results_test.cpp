// What a run saves besides its binary results, through the program itself: the text results
// against the binary results of the same run, the export files of node motion and tetrahedron
// stresses against the closed form of a uniform strain, the restart file (a run stopped and
// restarted ends as the uninterrupted one; damaged or foreign restart files stop the run and
// touch nothing), a run that starts from the node results of an earlier run, and a run killed
// while it writes. Each file is read back by a reader written from its format
// (tests/support). The program runs headless with one worker thread and the C locale.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bad_input_cases.h"
#include "example_jobs.h"
#include "support/child_process.h"
#include "support/export_reader.h"
#include "support/oub_reader.h"
#include "support/restart_reader.h"
#include "support/temp_dir.h"
#include "support/text_results_reader.h"

namespace vorbix::test {
namespace {

constexpr std::chrono::seconds kRunTimeout(120);

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// ---- Jobs -------------------------------------------------------------------------------------

// A time function of type 1 through the points (0, a) and (1, b): a ramp from 0 (0, 1) or a
// constant load (1, 1).
std::string timeFunction(double a, double b) {
  return "<time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">" + number(a) +
         "</time_values><time_values i=\"2\">1</time_values><time_values i=\"3\">" + number(b) +
         "</time_values></time>";
}

struct Condition {
  std::string name;
  std::string type;
  std::vector<int32_t> geometry;  // kind, group pairs
  std::vector<std::string> variables;
  std::vector<double> values;
  std::string time = timeFunction(0.0, 1.0);
};

struct Model {
  std::string title = "job";
  std::string analysis = "static";
  std::string field = "continuum_field";
  double finish = 1.0;
  double increment = 1.0;
  double tolerance = 1e-3;
  int32_t iterations = 10;
  std::string system;    // more system elements
  std::string material;  // the material's properties
  std::vector<Condition> conditions;

  std::string text() const {
    std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel>\n<xmd_version>2.53</xmd_version>\n<system>\n";
    x += "<data_title>" + title + "</data_title>\n<field_dimension>3</field_dimension>\n";
    x += "<sys_analysis_type>" + analysis + "</sys_analysis_type>\n";
    x += "<sys_analysis_field i=\"0\">" + field + "</sys_analysis_field>\n";
    x += "<sys_timestep><start_time>0</start_time><finish_time>" + number(finish) +
         "</finish_time><start_time_increment>" + number(increment) + "</start_time_increment></sys_timestep>\n";
    x += "<sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2>"
         "</sys_timestep_solver>\n";
    x += "<sys_timestep_solver_tolerance><errornorm>" + number(tolerance) + "</errornorm><maxiter>" +
         std::to_string(iterations) + "</maxiter><bool_automaticstep>0</bool_automaticstep>"
         "</sys_timestep_solver_tolerance>\n";
    x += system + "</system>\n";
    x += "<material i=\"0\"><name>m</name><material_type i=\"0\">" + field +
         "</material_type><geometry i=\"0\">4</geometry><geometry i=\"1\">1</geometry>" + material + "</material>\n";
    for (std::size_t c = 0; c < conditions.size(); ++c) {
      const Condition& bc = conditions[c];
      x += "<boundary_condition i=\"" + std::to_string(c) + "\"><bc_name>" + bc.name + "</bc_name><type>" + bc.type +
           "</type>";
      for (std::size_t i = 0; i < bc.geometry.size(); ++i) {
        x += "<geometry i=\"" + std::to_string(i) + "\">" + std::to_string(bc.geometry[i]) + "</geometry>";
      }
      for (std::size_t i = 0; i < bc.variables.size(); ++i) {
        x += "<type_variables i=\"" + std::to_string(i) + "\">" + bc.variables[i] + "</type_variables>";
      }
      for (std::size_t i = 0; i < bc.values.size(); ++i) {
        x += "<type_values i=\"" + std::to_string(i) + "\">" + number(bc.values[i]) + "</type_values>";
      }
      x += bc.time + "</boundary_condition>\n";
    }
    return x + "</feamodel>\n";
  }
};

std::string elastic(double young, double poisson) {
  return "<prop_young_modulus><value>" + number(young) + "</value></prop_young_modulus><prop_poisson_ratio><value>" +
         number(poisson) + "</value></prop_poisson_ratio>";
}

// A mesh and its groups: bodyelement 1 holds every element; facenode groups by number.
struct Mesh {
  std::map<int32_t, Point> nodes;
  std::vector<std::pair<std::string, std::vector<int32_t>>> elements;  // type, node list (id = position + 1)
  std::map<int32_t, std::vector<int32_t>> nodeGroups;

  int32_t node(const Point& x) {
    for (const auto& [id, p] : nodes) {
      if (std::abs(p[0] - x[0]) + std::abs(p[1] - x[1]) + std::abs(p[2] - x[2]) < 1e-12) return id;
    }
    const int32_t id = static_cast<int32_t>(nodes.size()) + 1;
    nodes[id] = x;
    return id;
  }
  // Nodes whose coordinate along the axis is the value go into the group.
  void groupAt(int32_t group, int axis, double value) {
    for (const auto& [id, p] : nodes) {
      std::vector<int32_t>& list = nodeGroups[group];
      if (std::abs(p[static_cast<std::size_t>(axis)] - value) < 1e-12 &&
          std::find(list.begin(), list.end(), id) == list.end()) {
        list.push_back(id);
      }
    }
  }
  std::string header() const {
    return "/* Generated by Pravolt ver 11 Max Node =" + std::to_string(nodes.size()) +
           " Max Element =" + std::to_string(elements.size()) + " */\n";
  }
  std::string fe() const {
    std::string text = header();
    char line[160];
    for (const auto& [id, p] : nodes) {
      std::snprintf(line, sizeof line, "node %d %.9g %.9g %.9g\n", id, p[0], p[1], p[2]);
      text += line;
    }
    for (std::size_t e = 0; e < elements.size(); ++e) {
      text += elements[e].first + " " + std::to_string(e + 1) + " 0";
      for (int32_t n : elements[e].second) text += " " + std::to_string(n);
      text += "\n";
    }
    return text;
  }
  std::string geo() const {
    std::string text = header() + "bodyelement 1 = Body\nbodyelement 1";
    for (std::size_t e = 0; e < elements.size(); ++e) text += " " + std::to_string(e + 1);
    text += "\n";
    for (const auto& [group, list] : nodeGroups) {
      text += "facenode " + std::to_string(group) + " = Group\nfacenode " + std::to_string(group);
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (i == 31 || (i > 31 && (i - 31) % 30 == 0)) text += "\n";
        text += " " + std::to_string(list[i]);
      }
      text += "\n";
    }
    return text;
  }
};

// nx x ny x nz hexa8 over [x0, x0 + lx] x [0, ly] x [0, lz].
void addHexaBlock(Mesh& mesh, int32_t nx, int32_t ny, int32_t nz, double x0, double lx, double ly, double lz) {
  for (int32_t k = 0; k < nz; ++k)
    for (int32_t j = 0; j < ny; ++j)
      for (int32_t i = 0; i < nx; ++i) {
        std::vector<int32_t> list;
        for (int32_t c = 0; c < 8; ++c) {
          list.push_back(mesh.node({x0 + lx * (i + (c & 1)) / nx, ly * (j + ((c >> 1) & 1)) / ny,
                                    lz * (k + ((c >> 2) & 1)) / nz}));
        }
        mesh.elements.emplace_back("hexa8", list);
      }
}

// A unit cube at x0 split into six tetrahedra along its diagonal; tetra10 with the mid-edge nodes
// (corners at local nodes 0, 2, 5, 9), tetra4 otherwise; positively oriented.
void addTetraCube(Mesh& mesh, double x0, bool quadratic) {
  static const int32_t kPaths[6][2][3] = {{{1, 0, 0}, {1, 1, 0}}, {{1, 0, 0}, {1, 0, 1}}, {{0, 1, 0}, {1, 1, 0}},
                                          {{0, 1, 0}, {0, 1, 1}}, {{0, 0, 1}, {1, 0, 1}}, {{0, 0, 1}, {0, 1, 1}}};
  for (const auto& path : kPaths) {
    std::array<Point, 4> c{Point{0, 0, 0}, Point{0, 0, 0}, Point{0, 0, 0}, Point{1, 1, 1}};
    for (int a = 0; a < 3; ++a) {
      c[1][static_cast<std::size_t>(a)] = path[0][a];
      c[2][static_cast<std::size_t>(a)] = path[1][a];
    }
    const auto sub = [](const Point& p, const Point& q) { return Point{p[0] - q[0], p[1] - q[1], p[2] - q[2]}; };
    const Point u = sub(c[1], c[0]), v = sub(c[2], c[0]), w = sub(c[3], c[0]);
    const double volume = (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] +
                          (u[0] * v[1] - u[1] * v[0]) * w[2];
    if (volume < 0.0) std::swap(c[1], c[2]);
    for (Point& p : c) p[0] += x0;
    const auto corner = [&](int a) { return mesh.node(c[static_cast<std::size_t>(a)]); };
    const auto mid = [&](int a, int b) {
      const Point& p = c[static_cast<std::size_t>(a)];
      const Point& q = c[static_cast<std::size_t>(b)];
      return mesh.node({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2});
    };
    if (quadratic) {
      mesh.elements.emplace_back("tetra10", std::vector<int32_t>{corner(0), mid(0, 1), corner(1), mid(0, 2), mid(1, 2),
                                                                 corner(2), mid(0, 3), mid(1, 3), mid(2, 3), corner(3)});
    } else {
      mesh.elements.emplace_back("tetra4", std::vector<int32_t>{corner(0), corner(1), corner(2), corner(3)});
    }
  }
}

std::string writeJob(const std::filesystem::path& folder, const std::string& name, const Model& model,
                     const Mesh& mesh) {
  writeFile((folder / (name + ".fe")).string(), mesh.fe());
  writeFile((folder / (name + ".geo")).string(), mesh.geo());
  writeFile((folder / (name + ".xmd")).string(), model.text());
  return (folder / (name + ".xmd")).string();
}

// ---- Runs ---------------------------------------------------------------------------------------

struct RunEnd {
  std::optional<int> status;  // exit status when the program ended by itself
  int signal = 0;             // the signal that ended it, else 0
};

// The program on the model, headless, ending with the run. fileSizeLimit: a limit on the size
// of every file the run writes (the run is killed by the system when a write passes it).
RunEnd runProgram(const std::filesystem::path& folder, const std::string& model,
                  const std::map<std::string, std::string>& variables = {}, long fileSizeLimit = 0) {
  std::filesystem::create_directories(folder / "work");
  std::map<std::string, std::optional<std::string>> environment = {
      {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"QT_QPA_PLATFORM", "offscreen"},
      {"LC_ALL", "C"},
      {"NUMBER_OF_PROCESSORS", "1"},
      {"KIVO_TEMP", (folder / "work").string()},
      {"KIVO_PROCESSEXIT", ""},
      {"KIVO_OPTION", std::nullopt},
      {"KIVO_V4", std::nullopt},
      {"KIVO_SW", std::nullopt},
      {"KIVO_AFEM", std::nullopt},
      {"XDG_CONFIG_HOME", (folder / "config").string()},
      {"XDG_RUNTIME_DIR", folder.string()},
  };
  for (const auto& [name, value] : variables) environment[name] = value;
  ChildProcess child;
  rlimit size {};
  rlimit core {};
  ::getrlimit(RLIMIT_FSIZE, &size);
  ::getrlimit(RLIMIT_CORE, &core);
  if (fileSizeLimit > 0) {
    // Inherited by the child; this process writes nothing until the limits are back.
    rlimit limited = size;
    limited.rlim_cur = static_cast<rlim_t>(fileSizeLimit);
    rlimit noCore = core;
    noCore.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  const bool started = child.start({VORBIX_PROGRAM, model, "-o", "autoexit"}, ChildProcess::environment(environment));
  if (fileSizeLimit > 0) {
    ::setrlimit(RLIMIT_FSIZE, &size);
    ::setrlimit(RLIMIT_CORE, &core);
  }
  RunEnd end;
  if (!started) {
    ADD_FAILURE() << "cannot start " << VORBIX_PROGRAM;
    return end;
  }
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child.pid, &status, WNOHANG);
    if (done == child.pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the program did not end in time";
      child.terminate();
      return end;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  child.pid = -1;
  if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

std::string jobFile(const std::string& model, const char* extension) {
  return std::filesystem::path(model).replace_extension(extension).string();
}

// A clean run: status 0 and a log without errors.
void expectClean(const RunEnd& end, const std::string& model) {
  const std::string log = readFile(jobFile(model, ".log"));
  EXPECT_EQ(end.status, 0) << log;
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
}

// The node rows of an .oub column in a step: node -> value.
std::map<int32_t, double> oubColumn(const oub::File& file, const oub::Step& step, const std::string& name) {
  std::map<int32_t, double> values;
  const auto at = std::find(file.nodeNames.begin(), file.nodeNames.end(), name);
  if (at == file.nodeNames.end()) return values;
  const std::size_t column = static_cast<std::size_t>(at - file.nodeNames.begin()) + 1;
  for (std::size_t n = 0; n < step.rows.size(); ++n) {
    if (step.rows[n].size() > column && step.rows[n][0] != 0.0f) values[static_cast<int32_t>(n)] = step.rows[n][column];
  }
  return values;
}

// ---- Text results ---------------------------------------------------------------------------

// The bar example in two load steps with KIVO_V4: the .out holds, step by step and node by node,
// every number of the .oub (the binary file keeps floats, the text six digits), with the same
// columns except those the text leaves out; its end displacement is F L / E A.
TEST(TextResultsRun, TheOutFileHoldsTheNumbersOfTheBinaryResults) {
  const examples::BarData bar;
  TempDir dir;
  const std::string model = copyExample("bar", dir.path());
  writeFile(model, replaced(readFile(model), "<start_time_increment>1</start_time_increment>",
                            "<start_time_increment>0.5</start_time_increment>"));
  const RunEnd end = runProgram(dir.path(), model, {{"KIVO_V4", "1"}});
  expectClean(end, model);

  const oub::File binary = oub::readOubFile(jobFile(model, ".oub"));
  ASSERT_TRUE(binary.sound()) << binary.report();
  const out::File text = out::readOut(readFile(jobFile(model, ".out")));
  ASSERT_TRUE(text.sound()) << text.report();
  EXPECT_FALSE(std::filesystem::exists(jobFile(model, ".eou"))) << "no rods, beams or shells";

  EXPECT_EQ(text.versionLine.rfind("data_version 11 Build 478.594March 20, 2026 results date_generated ", 0), 0u)
      << text.versionLine;
  EXPECT_EQ(text.titleLine, "data_title Uniaxial bar of hexa8");
  std::vector<std::string> expectedNames;
  for (const std::string& name : binary.nodeNames) {
    if (name != "eps_equiv" && name != "node_mass" && name != "sum_1" && name != "sum_2" && name != "sum_3") {
      expectedNames.push_back(name);
    }
  }
  EXPECT_EQ(text.names, expectedNames);
  ASSERT_TRUE(std::find(binary.nodeNames.begin(), binary.nodeNames.end(), "eps_equiv") != binary.nodeNames.end());

  ASSERT_EQ(text.steps.size(), binary.steps.size());
  ASSERT_EQ(text.steps.size(), 2u);
  int32_t compared = 0;
  for (std::size_t s = 0; s < text.steps.size(); ++s) {
    const out::Step& t = text.steps[s];
    const oub::Step& b = binary.steps[s];
    EXPECT_NEAR(t.time, b.time, 1e-6 * std::abs(b.time)) << "step " << s;
    for (const std::string& name : text.names) {
      const std::map<int32_t, double> column = oubColumn(binary, b, name);
      const int position = text.column(name);
      ASSERT_EQ(t.rows.size(), column.size()) << name;
      for (const auto& [node, value] : column) {
        ASSERT_EQ(t.rows.count(node), 1u) << "node " << node;
        const double printed = t.rows.at(node)[static_cast<std::size_t>(position)];
        // Six significant digits against a float: a part in 2e5 of the value.
        EXPECT_NEAR(printed, value, 5e-6 * std::max(std::abs(printed), std::abs(value)) + 1e-37)
            << "step " << s << " node " << node << " " << name;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 1000);
  // The end of the bar, at the full load.
  const out::Step& last = text.steps.back();
  const int dispx = text.column("dispx");
  ASSERT_GE(dispx, 0);
  for (int32_t node : {11, 22, 33, 44}) {
    EXPECT_NEAR(last.rows.at(node)[static_cast<std::size_t>(dispx)], bar.endDisplacement(), 1e-5 * bar.endDisplacement());
  }
  EXPECT_NEAR(text.steps.front().rows.at(11)[static_cast<std::size_t>(dispx)], 0.5 * bar.endDisplacement(),
              1e-5 * bar.endDisplacement());
}

// ---- Export files ---------------------------------------------------------------------------

// Three unit cubes side by side and apart: six tetra4, six tetra10 and one hexa8, each held on
// its faces x = x0, y = 0 and z = 0 along their normals and pulled by dispx = d t on its face
// x = x0 + 1. The strain is uniform: eps_xx = d t, eps_yy = eps_zz = -nu d t, sigma_xx = E d t
// and every other component 0; the pulled face of each cube carries E d t.
struct PatchJob {
  double young = 1000.0;
  double poisson = 0.25;
  double stretch = 0.002;
  std::array<double, 3> origins{0.0, 2.0, 4.0};
  Mesh mesh;
  Model model;

  PatchJob() {
    addTetraCube(mesh, origins[0], false);
    addTetraCube(mesh, origins[1], true);
    addHexaBlock(mesh, 1, 1, 1, origins[2], 1.0, 1.0, 1.0);
    for (double x0 : origins) {
      mesh.groupAt(1, 0, x0);
      mesh.groupAt(4, 0, x0 + 1.0);
    }
    mesh.groupAt(2, 1, 0.0);
    mesh.groupAt(3, 2, 0.0);
    model.title = "Uniform strain of tetrahedra";
    model.finish = 1.0;
    model.increment = 0.5;
    model.material = elastic(young, poisson);
    model.conditions = {
        {"x = x0", "bc_nodefixed", {6, 1}, {"dispx"}, {0.0}},
        {"y = 0", "bc_nodefixed", {6, 2}, {"dispy"}, {0.0}},
        {"z = 0", "bc_nodefixed", {6, 3}, {"dispz"}, {0.0}},
        {"pulled", "bc_nodefixed", {6, 4}, {"dispx"}, {stretch}},
    };
  }
  double origin(double x) const {
    for (double x0 : origins) {
      if (x >= x0 - 1e-9 && x <= x0 + 1.0 + 1e-9) return x0;
    }
    return NAN;
  }
  Point displacement(const Point& x, double t) const {
    const double e = stretch * t;
    return {e * (x[0] - origin(x[0])), -poisson * e * x[1], -poisson * e * x[2]};
  }
};

TEST(ExportFilesRun, NodeMotionAndTetrahedronStressesFollowTheUniformStrain) {
  PatchJob job;
  TempDir dir;
  const std::string model = writeJob(dir.path(), "patch", job.model, job.mesh);
  const RunEnd end = runProgram(dir.path(), model, {{"KIVO_SW", "1"}});
  expectClean(end, model);
  const oub::File binary = oub::readOubFile(jobFile(model, ".oub"));
  ASSERT_TRUE(binary.sound()) << binary.report();
  ASSERT_EQ(binary.steps.size(), 2u);

  // .lcn: one directory entry per step (k = 1, 2), the nodes' displacements and reactions.
  const exports::MotionFile motion = exports::readLcn(readFile(jobFile(model, ".lcn")));
  ASSERT_TRUE(motion.sound()) << motion.report();
  const int32_t nodeCount = static_cast<int32_t>(job.mesh.nodes.size());
  EXPECT_EQ(motion.header[3], nodeCount);
  EXPECT_EQ(motion.header[4], 2);
  EXPECT_EQ(motion.header[7], 2);
  EXPECT_EQ(motion.header[0], 1366 + 2 * nodeCount);
  ASSERT_EQ(motion.steps.size(), 2u);
  for (std::size_t s = 0; s < 2; ++s) {
    const exports::MotionStep& step = motion.steps[s];
    const double t = 0.5 * static_cast<double>(s + 1);
    SCOPED_TRACE("step " + std::to_string(step.k));
    EXPECT_EQ(step.k, static_cast<int32_t>(s) + 1);
    EXPECT_EQ(step.time, static_cast<float>(t));
    ASSERT_EQ(step.nodes.size(), static_cast<std::size_t>(nodeCount));
    std::array<double, 3> pulled{0.0, 0.0, 0.0};
    for (const exports::NodeMotion& m : step.nodes) {
      const Point expected = job.displacement(job.mesh.nodes.at(m.node), t);
      for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(m.displacement[c], expected[c], 1e-9) << "node " << m.node << " component " << c;
        EXPECT_EQ(m.rotation[c], 0.0);
        EXPECT_EQ(m.moment[c], 0.0f);
      }
      const Point& x = job.mesh.nodes.at(m.node);
      if (std::abs(x[0] - job.origin(x[0]) - 1.0) < 1e-9) {
        for (std::size_t c = 0; c < 3; ++c) pulled[c] += m.force[c];
      }
    }
    // The three pulled faces carry E eps A each (the sign of the binary file's sum_x).
    const double load = 3.0 * job.young * job.stretch * t;
    double sumX = 0.0;
    for (const auto& [node, value] : oubColumn(binary, binary.steps[s], "sum_x")) {
      const Point& x = job.mesh.nodes.at(node);
      if (std::abs(x[0] - job.origin(x[0]) - 1.0) < 1e-9) sumX += value;
    }
    EXPECT_NEAR(std::abs(pulled[0]), load, 1e-5 * load);
    EXPECT_NEAR(pulled[0], sumX, 1e-5 * load);
  }

  // .stn: the element table, then per step the six tetra4 and six tetra10 records; the hexa8 has
  // none.
  const exports::StressFile stresses = exports::readStn(readFile(jobFile(model, ".stn")));
  ASSERT_TRUE(stresses.sound()) << stresses.report();
  EXPECT_EQ(stresses.header[2], 13);
  EXPECT_EQ(stresses.header[7], 6 * 81 + 6 * 135);
  EXPECT_EQ(stresses.header[6], 2);
  EXPECT_EQ(stresses.header[17], 0);
  const std::vector<int64_t> words = {1, 82, 163, 244, 325, 406, 487, 622, 757, 892, 1027, 1162, 0};
  EXPECT_EQ(stresses.elementWords, words);
  ASSERT_EQ(stresses.steps.size(), 2u);
  for (std::size_t s = 0; s < 2; ++s) {
    const exports::StressStep& step = stresses.steps[s];
    const double t = 0.5 * static_cast<double>(s + 1);
    SCOPED_TRACE("stress step " + std::to_string(step.k));
    EXPECT_EQ(step.k, static_cast<int32_t>(s) + 1);
    EXPECT_DOUBLE_EQ(step.time, t);
    ASSERT_EQ(step.elements.size(), 12u);
    const double strain = job.stretch * t;
    const std::array<double, 6> expectedStrain{strain, -job.poisson * strain, -job.poisson * strain, 0, 0, 0};
    const std::array<double, 6> expectedStress{job.young * strain, 0, 0, 0, 0, 0};
    for (std::size_t e = 0; e < step.elements.size(); ++e) {
      const exports::ElementStress& el = step.elements[e];
      const bool quadratic = e >= 6;
      EXPECT_EQ(el.element, static_cast<int32_t>(e) + 1);
      EXPECT_EQ(el.tag, quadratic ? 92 : 98);
      // The nodes of the element record, corners first for a tetra10.
      const std::vector<int32_t>& list = job.mesh.elements[e].second;
      std::vector<int32_t> order;
      for (int32_t p : quadratic ? std::vector<int32_t>{0, 2, 5, 9, 1, 4, 3, 6, 7, 8} : std::vector<int32_t>{0, 1, 2, 3}) {
        order.push_back(list[static_cast<std::size_t>(p)]);
      }
      EXPECT_EQ(el.nodes, order) << "element " << el.element;
      const double scale = job.young * strain;
      for (std::size_t c = 0; c < 6; ++c) {
        EXPECT_NEAR(el.strain[c], expectedStrain[c], 1e-6 * strain) << "element " << el.element << " strain " << c;
        EXPECT_NEAR(el.stress[c], expectedStress[c], 1e-5 * scale) << "element " << el.element << " stress " << c;
        for (const auto& nodeStress : el.nodeStress) {
          EXPECT_NEAR(nodeStress[c], expectedStress[c], 1e-5 * scale) << "element " << el.element;
        }
      }
    }
  }
}

// ---- Restart file ---------------------------------------------------------------------------

// Values of a restart section compared position by position, to a part in 1e12 of the largest
// magnitude at that position over all entries (and at least a part in 1e15 of the largest in
// the section: a position that holds only round-off, a zero flux, has no scale of its own).
void expectSectionsEqual(const restart::Section& a, const restart::Section& b, const char* what) {
  ASSERT_EQ(a.count, b.count) << what;
  ASSERT_EQ(a.header, b.header) << what;
  ASSERT_EQ(a.entries.size(), b.entries.size()) << what;
  std::vector<double> scale;
  double largest = 0.0;
  for (const auto& entry : a.entries) {
    if (!entry) continue;
    if (scale.size() < entry->size()) scale.resize(entry->size(), 0.0);
    for (std::size_t p = 0; p < entry->size(); ++p) scale[p] = std::max(scale[p], std::abs((*entry)[p]));
  }
  for (const double v : scale) largest = std::max(largest, v);
  for (double& v : scale) v = std::max(v, 1e-3 * largest);
  int32_t differing = 0;
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    ASSERT_EQ(a.entries[i].has_value(), b.entries[i].has_value()) << what << " entry " << i;
    if (!a.entries[i]) continue;
    ASSERT_EQ(a.entries[i]->size(), b.entries[i]->size()) << what << " entry " << i;
    for (std::size_t p = 0; p < a.entries[i]->size(); ++p) {
      const double x = (*a.entries[i])[p];
      const double y = (*b.entries[i])[p];
      if (std::abs(x - y) > 1e-12 * scale[p] && ++differing <= 5) {
        ADD_FAILURE() << what << " entry " << i << " value " << p << ": " << number(x) << " and " << number(y);
      }
    }
  }
  EXPECT_EQ(differing, 0) << what;
}

struct RestartCase {
  const char* what;
  std::function<Model()> model;  // the uninterrupted model; stopped at half its finish time
  std::function<Mesh()> mesh;
  // The model sets initial values: a run from the start writes that state as its first record.
  bool initialRecord = false;
};

// A cantilever block 4 x 1 x 1 clamped at x = 0 under an end load: large displacements in the
// total-Lagrangian form, loaded in four steps.
Model largeDisplacementBar() {
  Model m;
  m.title = "Total-Lagrangian bar";
  m.finish = 0.4;
  m.increment = 0.1;
  m.tolerance = 1e-4;
  m.iterations = 20;
  m.system = "<geometry_formulation>1</geometry_formulation>\n";
  m.material = elastic(200000.0, 0.3);
  m.conditions = {
      {"clamp", "bc_nodefixed", {6, 1}, {"dispx", "dispy", "dispz"}, {0.0, 0.0, 0.0}},
      {"end load", "bc_nodeapplied", {6, 2}, {"dispx", "dispz"}, {250.0, 2.5}},
  };
  return m;
}

// The same block in a dynamic run under a load switched on at the start: it vibrates, so its
// velocities and accelerations carry the state from step to step.
Model vibratingBar() {
  Model m = largeDisplacementBar();
  m.title = "Vibrating bar";
  m.system.clear();
  m.analysis = "dynamic";
  m.finish = 0.006;
  m.increment = 0.001;
  m.tolerance = 1e-6;
  m.material = elastic(200000.0, 0.3) + "<prop_mass_density><value>7.8</value></prop_mass_density>";
  m.conditions[1].time = timeFunction(1.0, 1.0);
  return m;
}

// A bar that starts at 1000 everywhere (a set of initial values: a time function of type 0) and
// cools through its end x = 0, held at 100, in a transient heat run: the restart must continue
// the restored temperatures, not lay the initial values over them again.
Model coolingBar() {
  Model m;
  m.title = "Cooling bar";
  m.analysis = "dynamic";
  m.field = "thermal_field";
  m.finish = 0.8;
  m.increment = 0.1;
  m.tolerance = 1e-6;
  m.material =
      "<prop_thermal_conductivity><value>2.5</value></prop_thermal_conductivity>"
      "<prop_thermal_capacity><value>0.8</value></prop_thermal_capacity>"
      "<prop_mass_density><value>1.3</value></prop_mass_density>";
  m.conditions = {
      {"initial temperature", "bc_nodefixed", {4, 1}, {"temp"}, {1000.0},
       "<time><type>0</type><time_values i=\"0\">0</time_values><time_values i=\"1\">1</time_values>"
       "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time>"},
      {"cooled end", "bc_nodefixed", {6, 1}, {"temp"}, {100.0}, timeFunction(1.0, 1.0)},
  };
  return m;
}

Mesh barMesh() {
  Mesh mesh;
  addHexaBlock(mesh, 4, 1, 1, 0.0, 4.0, 1.0, 1.0);
  mesh.groupAt(1, 0, 0.0);
  mesh.groupAt(2, 0, 4.0);
  return mesh;
}

std::string restartSettings(const std::string& inner) { return "<sys_opt_restart>" + inner + "</sys_opt_restart>\n"; }

TEST(RestartRun, ARunStoppedAndRestartedEndsWithTheResultsOfTheUninterruptedRun) {
  const RestartCase cases[] = {
      {"total-Lagrangian static bar", largeDisplacementBar, barMesh},
      {"dynamic bar", vibratingBar, barMesh},
      {"transient heat with initial values", coolingBar, barMesh, true},
  };
  for (const RestartCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Mesh mesh = c.mesh();
    Model whole = c.model();
    whole.system += restartSettings("<bool_norestart>0</bool_norestart>");
    Model first = whole;
    first.finish = 0.5 * whole.finish;
    Model second = c.model();
    second.system +=
        restartSettings("<restart>1</restart><bool_norestart>0</bool_norestart><initialization_file>first.rs"
                        "</initialization_file>");
    const std::string wholeModel = writeJob(dir.path(), "whole", whole, mesh);
    const std::string firstModel = writeJob(dir.path(), "first", first, mesh);
    const std::string secondModel = writeJob(dir.path(), "second", second, mesh);
    for (const std::string& model : {wholeModel, firstModel, secondModel}) {
      expectClean(runProgram(dir.path(), model), model);
    }
    const std::string secondLog = readFile(dir.file("second.log"));
    EXPECT_NE(secondLog.find("Initialization data from restart file " + dir.file("first.rs") + "\n"), std::string::npos)
        << secondLog;
    const std::vector<double> steps = [&] {
      std::vector<double> times;
      for (std::size_t at = secondLog.find("Time/Step="); at != std::string::npos; at = secondLog.find("Time/Step=", at + 1)) {
        times.push_back(std::strtod(secondLog.c_str() + at + 10, nullptr));
      }
      return times;
    }();
    const std::size_t wholeSteps = static_cast<std::size_t>(std::lround(whole.finish / whole.increment));
    ASSERT_EQ(steps.size(), wholeSteps / 2) << "the second run starts where the first ended";
    EXPECT_NEAR(steps.front(), 0.5 * whole.finish + whole.increment, 1e-12);

    // The state at the end: every nodal value and element record of the restart files.
    const restart::File a = restart::readRestart(readFile(dir.file("whole.rs")), false);
    const restart::File b = restart::readRestart(readFile(dir.file("second.rs")), false);
    ASSERT_TRUE(a.sound()) << a.report();
    ASSERT_TRUE(b.sound()) << b.report();
    EXPECT_EQ(a.version, 1.5f);
    EXPECT_EQ(a.restBytes, 0);
    EXPECT_NEAR(a.time, whole.finish, 1e-12);
    EXPECT_NEAR(b.time, a.time, 1e-12 * a.time);
    EXPECT_EQ(a.nodes.count, static_cast<int32_t>(mesh.nodes.size()) + 1);
    ASSERT_FALSE(a.nodes.entries.front().has_value()) << "no node 0";
    expectSectionsEqual(a.nodes, b.nodes, "nodal values");
    expectSectionsEqual(a.elements, b.elements, "element records");

    // The results files: the restarted run's first record is the state the first run ended
    // with (the reaction sums excepted: they are the residuals of an iteration, which a restart
    // does not save), and its last one the uninterrupted run's last.
    const oub::File wholeResults = oub::readOubFile(dir.file("whole.oub"));
    const oub::File firstResults = oub::readOubFile(dir.file("first.oub"));
    const oub::File secondResults = oub::readOubFile(dir.file("second.oub"));
    for (const oub::File* f : {&wholeResults, &firstResults, &secondResults}) ASSERT_TRUE(f->sound()) << f->report();
    ASSERT_EQ(wholeResults.steps.size(), wholeSteps + (c.initialRecord ? 1 : 0));
    ASSERT_EQ(secondResults.steps.size(), 1 + wholeSteps / 2) << "the initial state and the last steps";
    EXPECT_EQ(secondResults.nodeNames, wholeResults.nodeNames);
    for (const std::string& name : wholeResults.nodeNames) {
      if (name.rfind("sum_", 0) == 0) continue;
      EXPECT_EQ(oubColumn(secondResults, secondResults.steps.front(), name),
                oubColumn(firstResults, firstResults.steps.back(), name))
          << name;
    }
    EXPECT_EQ(secondResults.steps.front().time, firstResults.steps.back().time);
    const auto& last = wholeResults.steps.back().rows;
    const auto& restarted = secondResults.steps.back().rows;
    ASSERT_EQ(last.size(), restarted.size());
    // Round-off of a zero value (a heat flux across the bar) counts against the step's largest.
    double largestValue = 0.0;
    for (const auto& row : last)
      for (const float v : row) largestValue = std::max(largestValue, static_cast<double>(std::abs(v)));
    for (std::size_t n = 0; n < last.size(); ++n) {
      for (std::size_t k = 0; k < last[n].size(); ++k) {
        EXPECT_NEAR(restarted[n][k], last[n][k], 1e-6 * std::abs(last[n][k]) + 1e-12 * largestValue + 1e-30)
            << "node " << n << " column " << k;
      }
    }
  }
}

// A restart file that is truncated, damaged, of another version or no restart file at all stops
// the run before its first step with a message naming the file; the run writes no results and
// no restart file and leaves every other file of the folder as it was.
TEST(RestartRun, ADamagedOrForeignRestartFileStopsTheRunAndTouchesNoOtherFile) {
  TempDir source;
  const Mesh mesh = barMesh();
  Model first = largeDisplacementBar();
  first.finish = 0.2;
  first.system += restartSettings("<bool_norestart>0</bool_norestart>");
  const std::string firstModel = writeJob(source.path(), "first", first, mesh);
  expectClean(runProgram(source.path(), firstModel), firstModel);
  const std::string good = readFile(source.file("first.rs"));
  const restart::File parsed = restart::readRestart(good, false);
  ASSERT_TRUE(parsed.sound()) << parsed.report();
  const std::size_t nodeValues = parsed.nodes.entries[1]->size();
  // The first byte of node 1's entry (node 0 has none: index, 0).
  const std::size_t node1 = static_cast<std::size_t>(restart::nodeSectionStart(false)) + 8 + 8;
  const std::size_t elementSection = node1 + (parsed.nodes.entries.size() - 1) * (8 + 8 * nodeValues);

  const auto setInt = [](std::string bytes, std::size_t at, int32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
    return bytes;
  };
  const auto setFloat = [&setInt](std::string bytes, std::size_t at, float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    return setInt(std::move(bytes), at, static_cast<int32_t>(bits));
  };
  struct Damage {
    const char* what;
    std::string bytes;
    const char* message;  // part of the log's error line after the file's name
  };
  const std::vector<Damage> damages = {
      {"empty file", "", "ends inside its version: the file is incomplete"},
      {"cut inside the nodal values", good.substr(0, node1 + 8 + 20), "ends inside its nodal value section"},
      {"cut inside the element records", good.substr(0, elementSection + 8 + 8 + 40), "ends inside its element section"},
      {"older version", setFloat(good, 0, 1.4f), "was written by an older version of the program"},
      {"another program's results", readFile(source.file("first.oub")), "is not a restart file of this program"},
      {"a text file", "node 1 0 0 0\nnode 2 1 0 0\n", "is not a restart file of this program"},
      {"entry out of place", setInt(good, node1, 7), "is damaged: entry 1 of its nodal value section is numbered 7"},
      {"negative length", setInt(good, node1 + 4, -3), "is damaged: entry 1 of its nodal value section has -3 values"},
      {"record of another layout", setInt(good, node1 + 4, static_cast<int32_t>(nodeValues) - 1),
       "does not fit this model: entry 1 of its nodal value section has"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    TempDir dir;
    writeFile(dir.file("saved.rs"), d.bytes);
    Model second = largeDisplacementBar();
    second.system += restartSettings("<restart>1</restart><bool_norestart>0</bool_norestart>"
                                     "<initialization_file>saved.rs</initialization_file>");
    const std::string model = writeJob(dir.path(), "second", second, mesh);
    writeFile(dir.file("other.oub"), "results of another job");
    const std::map<std::string, std::string> before = folderFiles(dir.path());
    const RunEnd end = runProgram(dir.path(), model);
    ASSERT_TRUE(end.status.has_value()) << "ended by signal " << end.signal;
    EXPECT_NE(*end.status, 0);
    const std::string log = readFile(dir.file("second.log"));
    EXPECT_NE(log.find(std::string("Error! The restart file ") + dir.file("saved.rs") + " " + d.message), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Time/Step="), std::string::npos) << "no step was taken\n" << log;
    std::map<std::string, std::string> after = folderFiles(dir.path());
    after.erase("second.log");
    EXPECT_EQ(after, before) << "files written, changed or removed";
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "work"));
  }

  // A restart file that does not exist.
  TempDir dir;
  Model second = largeDisplacementBar();
  second.system += restartSettings("<restart>1</restart><initialization_file>missing.rs</initialization_file>");
  const std::string model = writeJob(dir.path(), "second", second, mesh);
  const RunEnd end = runProgram(dir.path(), model);
  EXPECT_NE(end.status.value_or(0), 0);
  const std::string log = readFile(dir.file("second.log"));
  EXPECT_NE(log.find("Cannot read restart initilization data from file " + dir.file("missing.rs") +
                     "\nPlease try specifying the file full path and name!\n"),
            std::string::npos)
      << log;
  EXPECT_FALSE(std::filesystem::exists(dir.file("second.oub")));
}

// ---- Earlier results ------------------------------------------------------------------------

// A bar conducting heat between 0 at x = 0 and 100 at x = L: T = 100 x / L. A second run of the
// same mesh that holds only the cold end names the first run's node results (.out, renamed with
// the extension NRS in capitals) as its initialization file: it reads them and prescribes the
// temperatures they hold, so it reproduces the first run's field, flux -k dT/dx included.
TEST(EarlierResultsRun, ARunStartsFromTheNodeResultsOfAnEarlierRun) {
  const double conductivity = 400.0;
  const double length = 4.0;
  Mesh mesh;
  addHexaBlock(mesh, 4, 1, 1, 0.0, length, 1.0, 1.0);
  mesh.groupAt(1, 0, 0.0);
  mesh.groupAt(2, 0, length);
  Model first;
  first.title = "Conducting bar";
  first.field = "thermal_field";
  first.material = "<prop_thermal_conductivity><value>" + number(conductivity) + "</value></prop_thermal_conductivity>";
  first.conditions = {
      {"cold end", "bc_nodefixed", {6, 1}, {"temp"}, {0.0}, timeFunction(1.0, 1.0)},
      {"hot end", "bc_nodefixed", {6, 2}, {"temp"}, {100.0}, timeFunction(1.0, 1.0)},
  };
  TempDir dir;
  const std::string firstModel = writeJob(dir.path(), "first", first, mesh);
  expectClean(runProgram(dir.path(), firstModel, {{"KIVO_V4", "1"}}), firstModel);
  const out::File earlier = out::readOut(readFile(dir.file("first.out")));
  ASSERT_TRUE(earlier.sound()) << earlier.report();
  ASSERT_GE(earlier.column("temp"), 0);
  std::filesystem::copy_file(dir.file("first.out"), dir.file("FIRST.NRS"));

  Model second = first;
  second.conditions.pop_back();
  second.system = restartSettings("<restart>1</restart><initialization_file>FIRST.NRS</initialization_file>");
  const std::string secondModel = writeJob(dir.path(), "second", second, mesh);
  expectClean(runProgram(dir.path(), secondModel), secondModel);
  const std::string log = readFile(dir.file("second.log"));
  EXPECT_NE(log.find("Initialization prescribed nodal data from restart file " + dir.file("FIRST.NRS") + "\n"),
            std::string::npos)
      << log;

  const oub::File results = oub::readOubFile(dir.file("second.oub"));
  ASSERT_TRUE(results.sound()) << results.report();
  const std::map<int32_t, double> temperature = oubColumn(results, results.steps.back(), "temp");
  const std::map<int32_t, double> flux = oubColumn(results, results.steps.back(), "tflux_x");
  ASSERT_EQ(temperature.size(), mesh.nodes.size());
  const int temp = earlier.column("temp");
  for (const auto& [node, value] : temperature) {
    const double x = mesh.nodes.at(node)[0];
    EXPECT_NEAR(value, 100.0 * x / length, 1e-4) << "node " << node;
    EXPECT_NEAR(value, earlier.steps.back().rows.at(node)[static_cast<std::size_t>(temp)], 1e-4) << "node " << node;
    EXPECT_NEAR(flux.at(node), -conductivity * 100.0 / length, 1e-3) << "node " << node;
  }
}

// ---- A run killed while it writes ----------------------------------------------------------

// The vibrating bar in many steps, killed by the system in the middle of writing a step (a file
// size limit that the results file passes there): the results file shows the step as torn
// while every earlier step reads as it was written. The next run of the job replaces the torn
// file and whatever the killed run left, its lock included, and writes results equal to those
// of a run that was never interrupted.
TEST(KilledRun, LeavesATornResultsFileThatTheNextRunReplaces) {
  Model model = vibratingBar();
  model.finish = 0.02;
  const Mesh mesh = barMesh();
  TempDir reference;
  const std::string referenceModel = writeJob(reference.path(), "bar", model, mesh);
  expectClean(runProgram(reference.path(), referenceModel), referenceModel);
  const oub::File complete = oub::readOubFile(reference.file("bar.oub"));
  ASSERT_TRUE(complete.sound()) << complete.report();
  ASSERT_GE(complete.steps.size(), 10u);
  // The limit lies inside the node rows of the sixth step.
  const oub::Step& cut = complete.steps[5];
  const long limit = static_cast<long>(cut.rowsAt + (cut.end - cut.rowsAt) / 2);
  ASSERT_GT(limit, static_cast<long>(readFile(reference.file("bar.log")).size()) * 2) << "the log must stay below";

  TempDir dir;
  const std::string job = writeJob(dir.path(), "bar", model, mesh);
  const RunEnd killed = runProgram(dir.path(), job, {}, limit);
  EXPECT_FALSE(killed.status.has_value()) << "the run was not killed";
  EXPECT_EQ(killed.signal, SIGXFSZ);
  const oub::File torn = oub::readOubFile(dir.file("bar.oub"));
  EXPECT_TRUE(torn.tornLastStep) << torn.report();
  ASSERT_EQ(torn.steps.size(), 6u);
  EXPECT_EQ(torn.steps.back().end, 0) << "the unfinished step has no end offset";
  for (std::size_t s = 0; s + 1 < torn.steps.size(); ++s) {
    EXPECT_EQ(torn.steps[s].rows, complete.steps[s].rows) << "step " << s;
  }
  const std::string killedLog = readFile(dir.file("bar.log"));
  EXPECT_EQ(killedLog.find("Process finished."), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir.file("bar.lck"))) << "the dead run's lock";
  // What else a killed run can leave: text and export files, a restart file being saved.
  for (const char* extension : {".out", ".eou", ".lcn", ".stn", ".rs.part"}) {
    writeFile(dir.file(std::string("bar") + extension), "left by a killed run\n");
  }

  Model again = model;
  again.system = restartSettings("<bool_norestart>0</bool_norestart>");
  writeFile(job, again.text());
  expectClean(runProgram(dir.path(), job, {{"KIVO_V4", "1"}, {"KIVO_SW", "1"}}), job);
  const oub::File fresh = oub::readOubFile(dir.file("bar.oub"));
  ASSERT_TRUE(fresh.sound()) << fresh.report();
  ASSERT_EQ(fresh.steps.size(), complete.steps.size());
  for (std::size_t s = 0; s < complete.steps.size(); ++s) {
    EXPECT_EQ(fresh.steps[s].rows, complete.steps[s].rows) << "step " << s;
    EXPECT_EQ(fresh.steps[s].time, complete.steps[s].time) << "step " << s;
  }
  const out::File text = out::readOut(readFile(dir.file("bar.out")));
  EXPECT_TRUE(text.sound()) << text.report();
  EXPECT_EQ(text.steps.size(), complete.steps.size());
  EXPECT_TRUE(exports::readLcn(readFile(dir.file("bar.lcn"))).sound());
  EXPECT_TRUE(exports::readStn(readFile(dir.file("bar.stn"))).sound());
  EXPECT_FALSE(std::filesystem::exists(dir.file("bar.eou")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("bar.rs.part")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("bar.lck")));
  const restart::File saved = restart::readRestart(readFile(dir.file("bar.rs")), false);
  EXPECT_TRUE(saved.sound()) << saved.report();
  EXPECT_EQ(saved.restBytes, 0);
}

}  // namespace
}  // namespace vorbix::test
