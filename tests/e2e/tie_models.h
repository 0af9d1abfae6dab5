#pragma once
// Small tied models for the end-to-end tie tests: hexa8 blocks and plane quad4 strips, each
// part its own group, the model text around them, and a run that reads the last step's node
// values back from the results file (float32 values).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test::ties {

inline constexpr double kYoung = 1000.0;
inline constexpr double kFloatTolerance = 4e-7;  // relative resolution of the stored float32 values

// A ramp from 0 at t = 0 to 1 at t = 1.
inline std::string timeFunction() {
  return "<time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">0</time_values>"
         "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time>";
}

template <typename T>
std::string list(const char* tag, const std::vector<T>& values) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::string value;
    if constexpr (std::is_same_v<T, std::string>) {
      value = values[i];
    } else {
      value = exactNumber(static_cast<double>(values[i]));
    }
    text += std::string("<") + tag + " i=\"" + std::to_string(i) + "\">" + value + "</" + tag + ">";
  }
  return text;
}

inline std::string condition(const std::string& type, const std::vector<int>& geometry,
                             const std::vector<std::string>& variables, const std::vector<double>& values) {
  return "<boundary_condition><type>" + type + "</type>" + list("geometry", geometry) +
         list("type_variables", variables) + list("type_values", values) + timeFunction() + "</boundary_condition>\n";
}

// A mesh of hexa8 blocks (three dimensions) or quad4 strips (two dimensions) with nodes and
// elements numbered from 1 across the parts. Each part is a group of the geometry file: a
// bodyelement record in three dimensions, a faceelement record in two (bodyelement too when
// asked). Further geometry records can be added as text lines.
struct Mesh {
  int dimension = 3;
  std::map<int, std::array<double, 3>> nodes;
  std::vector<std::pair<int, std::vector<int>>> elements;
  std::map<int, std::vector<int>> parts;
  bool bodiesInTwoDimensions = false;
  std::string extraGeometry;

  struct Block {
    int nx = 0, ny = 0, nz = 0;
    std::vector<int> ids;
    std::vector<int> elements;  // (k ny + j) nx + i
    int operator()(int i, int j, int k = 0) const {
      return ids[static_cast<std::size_t>((k * (ny + 1) + j) * (nx + 1) + i)];
    }
    int element(int i, int j, int k = 0) const { return elements[static_cast<std::size_t>((k * ny + j) * nx + i)]; }
  };

  // A hexa8 block (nz > 0) or a quad4 strip (nz = 0) over the box.
  Block block(int part, std::array<double, 2> x, int nx, std::array<double, 2> y, int ny,
              std::array<double, 2> z = {0, 0}, int nz = 0) {
    Block b{nx, ny, nz, {}, {}};
    const int layers = nz > 0 ? nz : 0;
    for (int k = 0; k <= layers; ++k)
      for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
          const int id = static_cast<int>(nodes.size()) + 1;
          nodes[id] = {x[0] + (x[1] - x[0]) * i / nx, y[0] + (y[1] - y[0]) * j / ny,
                       nz > 0 ? z[0] + (z[1] - z[0]) * k / nz : 0.0};
          b.ids.push_back(id);
        }
    for (int k = 0; k < std::max(nz, 1); ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          const int id = static_cast<int>(elements.size()) + 1;
          std::vector<int> n = {b(i, j, k), b(i + 1, j, k), b(i, j + 1, k), b(i + 1, j + 1, k)};
          if (nz > 0) n.insert(n.end(), {b(i, j, k + 1), b(i + 1, j, k + 1), b(i, j + 1, k + 1), b(i + 1, j + 1, k + 1)});
          elements.push_back({id, n});
          parts[part].push_back(id);
          b.elements.push_back(id);
        }
    return b;
  }

  std::string fe() const {
    std::string text;
    for (const auto& [id, x] : nodes) {
      text += "node " + std::to_string(id) + " " + exactNumber(x[0]) + " " + exactNumber(x[1]) + " " +
              exactNumber(x[2]) + "\n";
    }
    for (const auto& [id, n] : elements) {
      text += std::string(n.size() == 8 ? "hexa8 " : "quad4 ") + std::to_string(id) + " 0";
      for (int node : n) text += " " + std::to_string(node);
      text += "\n";
    }
    return text;
  }
  std::string geo() const {
    std::string text;
    for (const auto& [part, list] : parts) {
      const auto record = [&](const char* name) {
        text += std::string(name) + " " + std::to_string(part);
        for (int e : list) text += " " + std::to_string(e);
        text += "\n";
      };
      if (dimension == 3 || bodiesInTwoDimensions) record("bodyelement");
      if (dimension == 2) record("faceelement");
    }
    return text + extraGeometry;
  }
  // The kind of the geometry item that names a part's elements in the materials.
  int partItemKind() const { return dimension == 3 || bodiesInTwoDimensions ? 4 : 5; }
};

struct ModelOptions {
  double poisson = 0.3;
  std::string analysis = "static";
  std::string system;    // further elements of <system>
  std::string material;  // further properties of every material
  bool gauss = false;    // integration_type intgauss (the rule of the dense reference solution)
  double finishTime = 1.0;
  double increment = 1.0;
  std::string solver = "solver_direct";
  std::string errorNorm = "0.0001";
  int maxIterations = 5;
  std::map<int, std::string> partProperties;  // a part's properties in place of the elastic ones
};

inline std::string modelText(const Mesh& mesh, const std::string& conditions, const ModelOptions& o = {}) {
  std::string materials;
  for (const auto& [part, list] : mesh.parts) {
    materials += "<material><name>part " + std::to_string(part) +
                 "</name><material_type i=\"0\">continuum_field</material_type>" +
                 (o.gauss ? "<integration_type>intgauss</integration_type>" : "") + "<geometry i=\"0\">" +
                 std::to_string(mesh.partItemKind()) + "</geometry><geometry i=\"1\">" + std::to_string(part) +
                 "</geometry>" +
                 (o.partProperties.count(part) != 0
                      ? o.partProperties.at(part)
                      : "<prop_young_modulus><value>" + exactNumber(kYoung) +
                            "</value></prop_young_modulus><prop_poisson_ratio><value>" + exactNumber(o.poisson) +
                            "</value></prop_poisson_ratio>" + o.material) +
                 "</material>\n";
  }
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
         "<field_dimension>" + std::to_string(mesh.dimension) + "</field_dimension><sys_analysis_type>" + o.analysis +
         "</sys_analysis_type>" + o.system +
         "<sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>"
         "<sys_timestep><start_time>0</start_time><finish_time>" + exactNumber(o.finishTime) + "</finish_time>"
         "<start_time_increment>" + exactNumber(o.increment) + "</start_time_increment></sys_timestep>"
         "<sys_timestep_solver><solver1>" + o.solver + "</solver1><solver2>" + o.solver + "</solver2></sys_timestep_solver>"
         "<sys_timestep_solver_tolerance><errornorm>" + o.errorNorm + "</errornorm><maxiter>" +
         std::to_string(o.maxIterations) +
         "</maxiter><bool_automaticstep>0</bool_automaticstep><minstepsize>0.1</minstepsize>"
         "<maxstepsize>1</maxstepsize></sys_timestep_solver_tolerance></system>\n" +
         materials + conditions + "</feamodel>\n";
}

struct TieJob {
  std::optional<int> status;
  std::string log;
  oub::File file;
  std::map<std::string, std::size_t> column;

  bool has(const std::string& name) const { return column.count(name) != 0; }
  double value(const std::string& name, int node, std::size_t step) const {
    const std::vector<float>& row = file.steps.at(step).rows.at(static_cast<std::size_t>(node));
    return row.at(column.at(name));
  }
  double value(const std::string& name, int node) const { return value(name, node, file.steps.size() - 1); }
};

// The program on the model; the run must end with status 0 and a sound results file.
inline TieJob runJob(const Mesh& mesh, const std::string& conditions, const ModelOptions& o = {}) {
  TempDir dir;
  writeFile(dir.file("job.fe"), mesh.fe());
  writeFile(dir.file("job.geo"), mesh.geo());
  writeFile(dir.file("job.xmd"), modelText(mesh, conditions, o));
  TieJob r;
  r.status = runProgram(dir, dir.file("job.xmd"), true);
  r.log = readFile(dir.file("job.log"));
  EXPECT_EQ(r.status, std::optional<int>(0)) << r.log;
  r.file = oub::readOubFile(dir.file("job.oub"));
  EXPECT_TRUE(r.file.sound()) << r.file.report();
  if (r.file.steps.empty()) ADD_FAILURE() << "no step\n" << r.log;
  for (std::size_t c = 0; c < r.file.nodeNames.size(); ++c) r.column.emplace(r.file.nodeNames[c], c + 1);
  return r;
}

// The largest iteration number of the run's iteration lines ("Iter N ...").
inline int largestIteration(const std::string& log) {
  int largest = 0;
  for (std::size_t at = log.find("Iter "); at != std::string::npos; at = log.find("Iter ", at + 5)) {
    if (at != 0 && log[at - 1] != '\n') continue;
    largest = std::max(largest, std::atoi(log.c_str() + at + 5));
  }
  return largest;
}

// Node items of the block's nodes at i = column.
inline std::vector<int> endNodes(const Mesh::Block& b, int column) {
  std::vector<int> items;
  for (int k = 0; k <= b.nz; ++k)
    for (int j = 0; j <= b.ny; ++j) items.insert(items.end(), {3, b(column, j, k)});
  return items;
}

// Sliding supports at the block's i = 0 end: dispx everywhere, dispy at y = y0 and dispz at z = z0
// where rigid motions need it (the lateral contraction stays free).
inline std::string slidingSupport(const Mesh::Block& b) {
  std::string text = condition("bc_nodefixed", endNodes(b, 0), {"dispx"}, {0}) +
                     condition("bc_nodefixed", {3, b(0, 0, 0)}, {"dispy"}, {0});
  if (b.nz > 0) {
    text += condition("bc_nodefixed", {3, b(0, 0, b.nz)}, {"dispy"}, {0}) +
            condition("bc_nodefixed", {3, b(0, 0, 0), 3, b(0, b.ny, 0)}, {"dispz"}, {0});
  }
  return text;
}

// An end of the block under a uniform traction of resultant P in the direction: the consistent
// nodal forces of the linear sides.
inline std::string endLoad(const Mesh::Block& b, int column, const std::string& direction, double P) {
  std::string text;
  const int nz = std::max(b.nz, 1);
  for (int k = 0; k <= b.nz; ++k)
    for (int j = 0; j <= b.ny; ++j) {
      const double share =
          (j == 0 || j == b.ny ? 0.5 : 1.0) * (b.nz == 0 ? 1.0 : (k == 0 || k == b.nz ? 0.5 : 1.0)) / (b.ny * nz);
      text += condition("bc_nodeapplied", {3, b(column, j, k)}, {direction}, {P * share});
    }
  return text;
}

}  // namespace vorbix::test::ties
