#pragma once
// Loads that would select nothing, or load a member twice, and the small plane and axisymmetric
// jobs they are tried on: a plane-stress strip of quad4 and a solid cylinder of tri6, both with
// uneven spacing and gaps in their numbers. In 2-D the pairs of a face group's faceelface record
// are (element, side): quad4 sides 0 at the element's first-direction -1 (nodes 0 2), 1 at +1
// (nodes 1 3), 2 and 3 at the second direction's -1 and +1; tri6 sides 0 A-B, 1 B-C, 2 C-A.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bad_input_model.h"
#include "example_jobs.h"
#include "mesh_text.h"
#include "program_run.h"

namespace vorbix::test {

inline constexpr double kLoadsYoung = 210000.0, kLoadsPoisson = 0.3;

// A set of the type on the items, its variable and values, constant over the step.
inline std::string loadSet(const std::string& name, const std::string& type, const std::vector<int32_t>& geometry,
                           const std::vector<std::string>& variables, const std::vector<double>& values,
                           bool withTime = true) {
  std::string text = "<boundary_condition><bc_name>" + name + "</bc_name><type>" + type + "</type>";
  for (std::size_t i = 0; i < geometry.size(); ++i) {
    text += "<geometry i=\"" + std::to_string(i) + "\">" + std::to_string(geometry[i]) + "</geometry>";
  }
  for (std::size_t i = 0; i < variables.size(); ++i) {
    text += "<type_variables i=\"" + std::to_string(i) + "\">" + variables[i] + "</type_variables>";
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    text += "<type_values i=\"" + std::to_string(i) + "\">" + exactNumber(values[i]) + "</type_values>";
  }
  if (withTime) {
    text +=
        "<time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">1</time_values>"
        "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time>";
  }
  return text + "</boundary_condition>\n";
}

// A 2-D job: its mesh, its groups beyond body 1 (which holds every element) and its sets.
struct PlaneJob {
  bool axisymmetric = false;
  double thickness = 0.5;  // plane stress of this thickness (not in axisymmetry)
  std::map<int32_t, Point> nodes;
  ElementList elements;
  std::string groups;  // further lines of the geometry file
  std::vector<std::string> sets;

  std::string xmd() const {
    std::string system = "<field_dimension>2</field_dimension>";
    system += axisymmetric ? "<opt_axisymmetric>1</opt_axisymmetric>" : "<opt_planestress>1</opt_planestress>";
    std::string material = "<prop_young_modulus><value>" + exactNumber(kLoadsYoung) +
                           "</value></prop_young_modulus><prop_poisson_ratio><value>" + exactNumber(kLoadsPoisson) +
                           "</value></prop_poisson_ratio>";
    if (!axisymmetric) material += "<prop_thickness><value>" + exactNumber(thickness) + "</value></prop_thickness>";
    std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>" + system +
        "<sys_analysis_type>static</sys_analysis_type><sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>"
        "<sys_timestep><start_time>0</start_time><finish_time>1</finish_time><start_time_increment>1"
        "</start_time_increment></sys_timestep><sys_timestep_solver><solver1>solver_direct</solver1><solver2>"
        "solver_direct</solver2></sys_timestep_solver><sys_timestep_solver_tolerance><errornorm>1e-08</errornorm>"
        "<maxiter>5</maxiter><bool_automaticstep>0</bool_automaticstep></sys_timestep_solver_tolerance></system>\n"
        "<material><name>m</name><material_type i=\"0\">continuum_field</material_type><geometry i=\"0\">4"
        "</geometry><geometry i=\"1\">1</geometry>" +
        material + "</material>\n";
    for (const std::string& set : sets) text += set;
    return text + "</feamodel>\n";
  }

  // Writes job.xmd, job.fe and job.geo into the folder; returns the model's path.
  std::string write(const std::filesystem::path& folder) const {
    writeFile((folder / "job.xmd").string(), xmd());
    writeFile((folder / "job.fe").string(), meshFileText(nodes, elements));
    writeFile((folder / "job.geo").string(), oneBodyGeometryText(elements.size()) + groups);
    return (folder / "job.xmd").string();
  }
};

// A plane-stress strip of 4 x 2 quad4 over x in [0, 4], y in [0, 1.5] (columns at 0, 0.7, 1.9,
// 3, 4; rows at 0, 0.6, 1.5), thickness 0.5, nodes 3 + 4 (i + 5 j). Groups: facenode 1 the nodes
// at x = 0; faceelface 2 side 1 of the two elements at x = 4 (elements 4 and 8); facenode 2
// their nodes. Sets: dispx = 0 on facenode 1, dispy = 0 at the node at the origin.
struct Strip {
  static constexpr std::array<double, 5> kX = {0.0, 0.7, 1.9, 3.0, 4.0};
  static constexpr std::array<double, 3> kY = {0.0, 0.6, 1.5};
  static constexpr double kLength = 4.0, kHeight = 1.5, kThickness = 0.5;

  static int32_t node(int32_t i, int32_t j) { return 3 + 4 * (i + 5 * j); }

  static PlaneJob job() {
    PlaneJob job;
    job.thickness = kThickness;
    for (int32_t j = 0; j < 3; ++j)
      for (int32_t i = 0; i < 5; ++i) job.nodes[node(i, j)] = {kX[i], kY[j], 0.0};
    for (int32_t j = 0; j < 2; ++j)
      for (int32_t i = 0; i < 4; ++i)
        job.elements.push_back({"quad4", {node(i, j), node(i + 1, j), node(i, j + 1), node(i + 1, j + 1)}});
    job.groups = "facenode 1 " + std::to_string(node(0, 0)) + " " + std::to_string(node(0, 1)) + " " +
                 std::to_string(node(0, 2)) + "\nfaceelface 2 4 1 8 1\nfacenode 2 " + std::to_string(node(4, 0)) + " " +
                 std::to_string(node(4, 1)) + " " + std::to_string(node(4, 2)) + "\n";
    job.sets = {loadSet("held end", "bc_nodefixed", {6, 1}, {"dispx"}, {0.0}),
                loadSet("held corner", "bc_nodefixed", {3, node(0, 0)}, {"dispy"}, {0.0})};
    return job;
  }
};

// A solid cylinder of radius 2 and length 3 (x the radius, y the axis) in 2 x 2 cells (radii 0,
// 1.2, 2; heights 0, 1.4, 3), each two tri6: (p00, p10, p11) and (p00, p11, p01). Nodes 5 + 2 (i +
// 5 j) on the fine grid of corners and mid-sides. Groups: facenode 1 the nodes at y = 0;
// faceelface 2 the outer sides, side 1 (B-C) of the first triangle of each outer cell (elements
// 3 and 7). Set: dispy = 0 on facenode 1.
struct Cylinder {
  static constexpr std::array<double, 3> kR = {0.0, 1.2, 2.0};
  static constexpr std::array<double, 3> kZ = {0.0, 1.4, 3.0};
  static constexpr double kRadius = 2.0, kLength = 3.0;

  static int32_t node(int32_t i, int32_t j) { return 5 + 2 * (i + 5 * j); }
  static double fine(const std::array<double, 3>& at, int32_t k) {
    return k % 2 == 0 ? at[static_cast<std::size_t>(k / 2)]
                      : 0.5 * (at[static_cast<std::size_t>(k / 2)] + at[static_cast<std::size_t>(k / 2 + 1)]);
  }

  static PlaneJob job(double shift = 0.0) {
    PlaneJob job;
    job.axisymmetric = true;
    for (int32_t j = 0; j < 5; ++j)
      for (int32_t i = 0; i < 5; ++i) job.nodes[node(i, j)] = {fine(kR, i) + shift, fine(kZ, j), 0.0};
    for (int32_t j = 0; j < 2; ++j)
      for (int32_t i = 0; i < 2; ++i) {
        const int32_t a = 2 * i, b = 2 * j;
        job.elements.push_back(
            {"tri6",
             {node(a, b), node(a + 1, b), node(a + 2, b), node(a + 1, b + 1), node(a + 2, b + 1), node(a + 2, b + 2)}});
        job.elements.push_back(
            {"tri6",
             {node(a, b), node(a + 1, b + 1), node(a + 2, b + 2), node(a, b + 1), node(a + 1, b + 2), node(a, b + 2)}});
      }
    job.groups = "facenode 1";
    for (int32_t i = 0; i < 5; ++i) job.groups += " " + std::to_string(node(i, 0));
    job.groups += "\nfaceelface 2 3 1 7 1\n";
    job.sets = {loadSet("held base", "bc_nodefixed", {6, 1}, {"dispy"}, {0.0})};
    return job;
  }
};

// A plane job refused for a load on items that select nothing: the mistake and the first error
// line ({folder} the job's folder).
inline std::vector<NamedMistake> planeLoadMistakes() {
  const auto strip = [](std::vector<int32_t> geometry, std::string groups = "") {
    return [geometry, groups](const std::filesystem::path& folder) {
      PlaneJob job = Strip::job();
      job.groups += groups;
      job.sets.push_back(loadSet("end pull", "bc_pressure", geometry, {}, {-30.0}));
      return job.write(folder);
    };
  };
  return {
      {"a 2-D pressure on an (element, face) item", strip({1, 4, 1}),
       "Error! boundary_condition 2 (end pull) of the model file: geometry item at position 0 names face 1 "
       "of element 4 by kind 1, which names a face of a 3-D element and selects nothing in a 2-D model; a "
       "bc_pressure takes element sides: kind 7 (a face group's faceelface pairs, each (element, side)), 2 "
       "(element, node, node, -1: the side between two corner nodes) or 9 (an edge group's edgeelside "
       "quadruples): write 2 4 with the side's two end nodes and -1, or list (4, side) in a face group's "
       "faceelface record and write 7 and the group's number"},
      {"a 2-D pressure on a face group pair naming side 5 of a quad4", strip({7, 3}, "faceelface 3 4 1 8 5\n"),
       "Error! boundary_condition 2 (end pull) of the model file: geometry item at position 0 names face "
       "group 3 by kind 7, whose pair (element 8, side 5) names a side element 8 does not have: a quad4 has "
       "the sides 0 to 3 (a 2-D element's sides are its edges); correct the pair in the faceelface record of "
       "the geometry file"},
      {"a 2-D pressure on a face group holding only nodes", strip({7, 1}),
       "Error! boundary_condition 2 (end pull) of the model file: geometry item at position 0 names face "
       "group 1 by kind 7, which holds only nodes (facenode) and no (element, side) pairs (faceelface), so "
       "the item selects no side; a bc_pressure takes element sides: kind 7 (a face group's faceelface "
       "pairs, each (element, side)), 2 (element, node, node, -1: the side between two corner nodes) or 9 "
       "(an edge group's edgeelside quadruples): give face group 1 its (element, side) pairs in a faceelface "
       "record of the geometry file"},
      {"a 2-D pressure on a node group", strip({6, 2}),
       "Error! boundary_condition 2 (end pull) of the model file: geometry item at position 0 names face "
       "group 2 by kind 6, which selects nodes; a bc_pressure takes element sides: kind 7 (a face group's "
       "faceelface pairs, each (element, side)), 2 (element, node, node, -1: the side between two corner "
       "nodes) or 9 (an edge group's edgeelside quadruples), never nodes: write 7 2 to load the faceelface "
       "pairs of face group 2"},
      {"an axisymmetric section drawn at negative radius",
       [](const std::filesystem::path& folder) {
         PlaneJob job = Cylinder::job(-1.0);
         job.sets.push_back(loadSet("outer pressure", "bc_pressure", {7, 2}, {}, {5.0}));
         return job.write(folder);
       },
       "Error! Node 5 of the mesh file {folder}/job.fe lies at the radius x = -1, below 0, in an "
       "axisymmetric model (opt_axisymmetric): x is the radius, 0 on the axis, and the section turns about "
       "the axis at every radius it covers (element 1 reaches the node); draw the section at x >= 0, its "
       "axis along y at x = 0"},
  };
}

// The bar example (10 hexa8 along x, facenode 2 its loaded end) with a further set appended
// (it is set 4), and further lines appended to its geometry file.
inline std::function<std::string(const std::filesystem::path&)> barWithSet(std::string set, std::string groups = "") {
  return [set, groups](const std::filesystem::path& folder) {
    const std::string model = copyExample("bar", folder);
    writeFile(model, replaced(readFile(model), "</feamodel>", set + "</feamodel>"));
    const std::string geometry = (folder / "bar.geo").string();
    writeFile(geometry, readFile(geometry) + groups);
    return model;
  };
}

// 3-D jobs refused for a load on items that select nothing, or a contact set on an item that
// names nothing.
inline std::vector<NamedMistake> solidLoadMistakes() {
  const auto pressure = [](std::vector<int32_t> geometry) {
    return loadSet("end pull", "bc_pressure", geometry, {}, {-1000.0});
  };
  const auto tetra = [](std::string groups, std::vector<int32_t> geometry) {
    return [groups, geometry](const std::filesystem::path& folder) {
      const std::string name = "cantilever_tetra10_20x2x2";
      const std::string model = copyExample(name, folder);
      writeFile(model, replaced(readFile(model), "</feamodel>",
                                loadSet("tip pressure", "bc_pressure", geometry, {}, {2.0}) + "</feamodel>"));
      const std::string geometryFile = (folder / (name + ".geo")).string();
      writeFile(geometryFile, readFile(geometryFile) + groups);
      return model;
    };
  };
  const std::string lowerGroup = "<geometry i=\"0\">4</geometry>\n\t\t<geometry i=\"1\">2</geometry>";
  return {
      {"a pressure on a node group", barWithSet(pressure({6, 2})),
       "Error! boundary_condition 4 (end pull) of the model file: geometry item at position 0 names face "
       "group 2 by kind 6, which selects nodes; a bc_pressure takes element faces: kind 7 (a face group's "
       "faceelface pairs), 1 (element, face), 2 (element, node, node, -1: an edge) or 9 (an edge group's "
       "edgeelside quadruples), on shells also 0 (the element) or 5 (a faceelement group), never nodes: give "
       "face group 2 its (element, face) pairs in a faceelface record of the geometry file and write 7 2"},
      {"a pressure on a body group", barWithSet(pressure({4, 1})),
       "Error! boundary_condition 4 (end pull) of the model file: geometry item at position 0 names body "
       "group 1 by kind 4, which selects the elements of a body (bodyelement), not the sides to load; a "
       "bc_pressure takes element faces: kind 7 (a face group's faceelface pairs), 1 (element, face), 2 "
       "(element, node, node, -1: an edge) or 9 (an edge group's edgeelside quadruples), on shells also 0 "
       "(the element) or 5 (a faceelement group): list the loaded faces as (element, face) pairs in the "
       "faceelface record of a face group in the geometry file and write 7 and its number"},
      {"a pressure on a face group holding only nodes", barWithSet(pressure({7, 2})),
       "Error! boundary_condition 4 (end pull) of the model file: geometry item at position 0 names face "
       "group 2 by kind 7, which holds only nodes (facenode) and no (element, face) pairs (faceelface), so "
       "the item selects no side; a bc_pressure takes element faces: kind 7 (a face group's faceelface "
       "pairs), 1 (element, face), 2 (element, node, node, -1: an edge) or 9 (an edge group's edgeelside "
       "quadruples), on shells also 0 (the element) or 5 (a faceelement group): give face group 2 its "
       "(element, face) pairs in a faceelface record of the geometry file"},
      {"a pressure on faces 4 and 7 of tetra10 elements in a face group", tetra("faceelface 9 480 4 479 7\n", {7, 9}),
       "Error! boundary_condition 2 (tip pressure) of the model file: geometry item at position 0 names face "
       "group 9 by kind 7, whose pair (element 480, face 4) names a face element 480 does not have: a "
       "tetra10 has the faces 0 to 3; correct the pair in the faceelface record of the geometry file"},
      {"a pressure on face 5 of a tetra10", tetra("", {1, 480, 5}),
       "Error! boundary_condition 2 (tip pressure) of the model file: geometry item at position 0 names face "
       "5 of element 480 by kind 1, a face it does not have: a tetra10 has the faces 0 to 3"},
      {"contact faces of a group that does not exist",
       exampleWith("stacked_blocks", ".xmd", lowerGroup,
                   "<geometry i=\"0\">4</geometry>\n\t\t<geometry i=\"1\">99</geometry>"),
       "Error! boundary_condition 5 (lower block's faces) of the model file: geometry item at position 0 "
       "names body (bodyelement) group 99, which is not in the geometry file or is empty"},
      {"contact faces of kind 77",
       exampleWith("stacked_blocks", ".xmd", lowerGroup,
                   "<geometry i=\"0\">77</geometry>\n\t\t<geometry i=\"1\">2</geometry>"),
       "Error! boundary_condition 5 (lower block's faces) of the model file: geometry item at position 0 "
       "names an unknown geometry kind 77"},
  };
}

}  // namespace vorbix::test
