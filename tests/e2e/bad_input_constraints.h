#pragma once
// Bad input to contact, ties, rigid bodies and radiation: each a small job (a copy of the
// pendulum or stacked-blocks example with one change, two bars joined by constraint equations,
// or two plates that radiate across a gap) that the run must refuse at its set-up, with the set
// or material, the value and its place in the log, before any results are written.

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bad_input_cases.h"
#include "example_jobs.h"
#include "program_run.h"
#include "support/restart_reader.h"
#include "support/temp_dir.h"
#include "tie_models.h"

namespace vorbix::test {

namespace constraint_inputs {

using Folder = std::filesystem::path;
using Prepare = std::function<std::string(const Folder&)>;

// A copy of an example with its model file changed.
inline Prepare exampleWith(const std::string& name, std::function<std::string(const std::string&)> change) {
  return [name, change](const Folder& folder) {
    const std::string model = copyExample(name, folder);
    writeFile(model, change(readFile(model)));
    return model;
  };
}

// The change that replaces the first occurrence of a part (the test fails when it is absent).
inline std::function<std::string(const std::string&)> replacing(std::string part, std::string by) {
  return [part, by](const std::string& text) { return replaced(text, part, by); };
}

// The text with a part replaced within the first boundary-condition set after `after`.
inline std::function<std::string(const std::string&)> inSetAfter(std::string after, std::string part, std::string by) {
  return [after, part, by](const std::string& text) {
    const std::size_t from = text.find(after);
    EXPECT_NE(from, std::string::npos) << after;
    if (from == std::string::npos) return text;
    return text.substr(0, from) + replaced(text.substr(from), part, by);
  };
}

// The text without the boundary-condition set whose name is given.
inline std::string withoutSet(const std::string& text, const std::string& name) {
  const std::size_t named = text.find("<bc_name>" + name + "</bc_name>");
  EXPECT_NE(named, std::string::npos) << name;
  if (named == std::string::npos) return text;
  const std::size_t open = text.rfind("\t<boundary_condition", named);
  const std::string closing = "</boundary_condition>\n";
  const std::size_t close = text.find(closing, named) + closing.size();
  return text.substr(0, open) + text.substr(close);
}

// ---- Constraint equations: two or three one-element bars side by side --------------------------

// Bars a, b (and c) of one hexa8 each along x on sliding supports, a pulled at x = 1. Each
// equation (dependent bar, bar of its term, variable) ties every end node of the dependent bar
// to the same node of the other: u_dependent = u_term, named "eq<k>".
struct Equation {
  int dependent;
  int term;
  std::string variable;
  std::string termOrder = "1";  // the node of the other term: 1 the term bar's, 0 the dependent's own
};

inline Prepare barsWithEquations(std::vector<Equation> equations) {
  return [equations](const Folder& folder) {
    using namespace ties;
    Mesh mesh;
    std::vector<Mesh::Block> bars;
    for (int k = 0; k < 3; ++k) bars.push_back(mesh.block(1, {0, 1}, 1, {2.0 * k, 2.0 * k + 1}, 1, {0, 1}, 1));
    std::string conditions = endLoad(bars[0], 1, "dispx", 100.0);
    for (const Mesh::Block& b : bars) conditions += slidingSupport(b);
    for (std::size_t e = 0; e < equations.size(); ++e) {
      const Equation& q = equations[e];
      for (int z = 0; z <= 1; ++z)
        for (int y = 0; y <= 1; ++y) {
          // The master item (option 8, one master item) is the dependent node; term 1 (node
          // order 0) is solved for: u_term - u_dependent = 0.
          const std::string set = condition("bc_constraint", {3, bars[static_cast<std::size_t>(q.dependent)](1, y, z), 3,
                                                              bars[static_cast<std::size_t>(q.term)](1, y, z)},
                                            {q.termOrder, q.variable, "0", q.variable}, {8, 1, 1, -1, 0});
          conditions += replaced(set, "<boundary_condition>",
                                 "<boundary_condition><bc_name>eq" + std::to_string(e) + "</bc_name>");
        }
    }
    writeFile((folder / "bars.fe").string(), mesh.fe());
    writeFile((folder / "bars.geo").string(), mesh.geo());
    const std::string model = (folder / "bars.xmd").string();
    writeFile(model, modelText(mesh, conditions));
    return model;
  };
}

// ---- Radiation: two plates across a gap ---------------------------------------------------------

// Two hexa8 slabs of 1 x 1 x 0.1 stacked in z 0.002 apart, held at 1000 and 500 at their outer
// faces; the facing faces (face 5 of element 1, face 4 of element 2) radiate into one enclosure
// through the sets "lower plate" and "upper plate". Values of the sets: option bits, theta,
// sigma, emissivity, absolute zero, enclosure.
struct Plates {
  std::vector<double> lower = {1, 1, 5.67e-8, 0.8, 0, 1};
  std::vector<double> upper = {1, 1, 5.67e-8, 0.5, 0, 1};
  bool collapsedUpperFace = false;  // the upper slab's lower face drawn to a line (a wedge)
  double conductivity = 1e5;

  static int node(int layer, int i, int j) { return layer * 4 + j * 2 + i + 1; }

  std::string xmd() const {
    const std::string always =
        "<time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">1</time_values>"
        "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time>";
    const auto held = [&](int layer, double T) {
      std::string geometry;
      for (int k = 0; k < 4; ++k) {
        geometry += "<geometry i=\"" + std::to_string(2 * k) + "\">3</geometry><geometry i=\"" +
                    std::to_string(2 * k + 1) + "\">" + std::to_string(node(layer, 0, 0) + k) + "</geometry>";
      }
      return "<boundary_condition><bc_name>held</bc_name><type>bc_nodefixed</type>" + geometry +
             "<type_variables i=\"0\">temp</type_variables><type_values i=\"0\">" + exactNumber(T) +
             "</type_values>" + always + "</boundary_condition>\n";
    };
    const auto radiating = [&](const char* name, int element, int face, const std::vector<double>& values) {
      std::string x = std::string("<boundary_condition><bc_name>") + name +
                      "</bc_name><type>bc_view_radiation</type><geometry i=\"0\">1</geometry><geometry i=\"1\">" +
                      std::to_string(element) + "</geometry><geometry i=\"2\">" + std::to_string(face) + "</geometry>";
      for (std::size_t i = 0; i < values.size(); ++i) {
        x += "<type_values i=\"" + std::to_string(i) + "\">" + exactNumber(values[i]) + "</type_values>";
      }
      return x + always + "</boundary_condition>\n";
    };
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
           "<field_dimension>3</field_dimension><sys_analysis_type>static</sys_analysis_type>"
           "<sys_analysis_field i=\"0\">thermal_field</sys_analysis_field>"
           "<sys_timestep><start_time>0</start_time><finish_time>1</finish_time>"
           "<start_time_increment>1</start_time_increment></sys_timestep>"
           "<sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2>"
           "</sys_timestep_solver><sys_timestep_solver_tolerance><errornorm>1e-08</errornorm><maxiter>30</maxiter>"
           "<bool_automaticstep>0</bool_automaticstep><minstepsize>0.1</minstepsize><maxstepsize>1</maxstepsize>"
           "</sys_timestep_solver_tolerance></system>\n"
           "<material><name>m</name><material_type i=\"0\">thermal_field</material_type><geometry i=\"0\">4</geometry>"
           "<geometry i=\"1\">1</geometry><prop_thermal_conductivity><value>" +
           exactNumber(conductivity) + "</value></prop_thermal_conductivity></material>\n" + held(0, 1000.0) +
           held(3, 500.0) + radiating("lower plate", 1, 5, lower) + radiating("upper plate", 2, 4, upper) +
           "</feamodel>\n";
  }
  std::string fe() const {
    const double z[4] = {0.0, 0.1, 0.102, 0.202};
    std::string text;
    for (int l = 0; l < 4; ++l)
      for (int j = 0; j <= 1; ++j)
        for (int i = 0; i <= 1; ++i) {
          const double y = collapsedUpperFace && l == 2 ? 0.0 : j;
          text += "node " + std::to_string(node(l, i, j)) + " " + exactNumber(i) + " " + exactNumber(y) + " " +
                  exactNumber(z[l]) + "\n";
        }
    for (int slab = 0; slab < 2; ++slab) {
      text += "hexa8 " + std::to_string(slab + 1) + " 0";
      for (int l = 2 * slab; l <= 2 * slab + 1; ++l) {
        for (const auto& [i, j] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) text += " " + std::to_string(node(l, i, j));
      }
      text += "\n";
    }
    return text;
  }
  std::string write(const Folder& folder) const {
    writeFile((folder / "plates.fe").string(), fe());
    writeFile((folder / "plates.geo").string(), "bodyelement 1 1 2\n");
    const std::string model = (folder / "plates.xmd").string();
    writeFile(model, xmd());
    return model;
  }
};

inline Prepare platesWith(const std::function<void(Plates&)>& change) {
  return [change](const Folder& folder) {
    Plates plates;
    change(plates);
    return plates.write(folder);
  };
}

// The stacked blocks restarting from a restart file of their own first run whose first contact
// node record is cut from its 25 values to `values`, the length of no layout the program writes.
inline Prepare stackedBlocksFromContactRecordOf(int32_t values) {
  return [values](const Folder& folder) {
    const std::string saving = "\t\t<sys_opt_restart><bool_norestart>0</bool_norestart></sys_opt_restart>\n\t</system>";
    std::string bytes;
    {
      TempDir first;
      const std::string model = copyExample("stacked_blocks", first.path());
      writeFile(model, replaced(readFile(model), "\t</system>", saving));
      EXPECT_EQ(runProgram(first, model, true), 0);
      bytes = readFile(first.file("stacked_blocks.rs"));
    }
    // The contact part follows the nodal and element sections: its tag, then the contact node
    // section (count, header, then index, length and values of each entry).
    const restart::File parsed = restart::readRestart(bytes, false);
    std::size_t at = bytes.size() - static_cast<std::size_t>(parsed.restBytes) + 4 + 8;
    for (int32_t i = 0; i < 1000 && at + 8 <= bytes.size(); ++i) {
      int32_t n = 0;
      std::memcpy(&n, bytes.data() + at + 4, 4);
      if (n == 0) {
        at += 8;
        continue;
      }
      EXPECT_EQ(n, 25) << "the contact node record of today's layout";
      std::memcpy(bytes.data() + at + 4, &values, 4);
      bytes.erase(at + 8 + 8 * static_cast<std::size_t>(values), 8 * static_cast<std::size_t>(n - values));
      break;
    }
    writeFile((folder / "cut.rs").string(), bytes);
    const std::string model = copyExample("stacked_blocks", folder);
    writeFile(model, replaced(readFile(model), "\t</system>",
                              "\t\t<sys_opt_restart><restart>1</restart><initialization_file>cut.rs"
                              "</initialization_file></sys_opt_restart>\n\t</system>"));
    return model;
  };
}

}  // namespace constraint_inputs

// Rigid bodies and joints, on the pendulum example (a rigid arm on a revolute joint about z,
// set 2 "hinge", to a fixed rigid base; material 1 "pendulum" makes the arm's body).
inline std::vector<BadInput> badRigidBodyInputs() {
  using namespace constraint_inputs;
  const std::string jointType = "<bc_rigidjoint>\n\t\t\t<type>1</type>";
  const std::string axisZ = "<type_values i=\"5\">1</type_values>\n\t\t<bc_rigidjoint>";
  return {
      {"joint type 7", exampleWith("pendulum", replacing(jointType, "<bc_rigidjoint>\n\t\t\t<type>7</type>")),
       "Error! boundary_condition 2 (hinge) of the model file: bc_rigidjoint type 7 is no joint kind", true, true,
       "the kinds are 0 spherical, 1 revolute, 2 cylindrical and 3 prismatic"},
      {"joint type -1 with the axis (0, 0, 0)",
       exampleWith("pendulum", [=](const std::string& text) {
         return replaced(replaced(text, jointType, "<bc_rigidjoint>\n\t\t\t<type>-1</type>"), axisZ,
                         "<type_values i=\"5\">0</type_values>\n\t\t<bc_rigidjoint>");
       }),
       "Error! boundary_condition 2 (hinge) of the model file: the axis of the revolute joint (type_values 3 to 5) is "
       "(0, 0, 0)",
       true, true, "the axis needs a direction"},
      {"revolute axis (0, 0, 0)",
       exampleWith("pendulum", replacing(axisZ, "<type_values i=\"5\">0</type_values>\n\t\t<bc_rigidjoint>")),
       "Error! boundary_condition 2 (hinge) of the model file: the axis of the revolute joint (type_values 3 to 5) is "
       "(0, 0, 0)",
       true, true},
      {"prismatic axis (0, 0, 0)",
       exampleWith("pendulum",
                   [=](const std::string& text) {
                     return replaced(replaced(text, jointType, "<bc_rigidjoint>\n\t\t\t<type>3</type>"), axisZ,
                                     "<type_values i=\"5\">0</type_values>\n\t\t<bc_rigidjoint>");
                   }),
       "Error! boundary_condition 2 (hinge) of the model file: the axis of the prismatic joint", true, true},
      {"rigid-body material on group 9",
       exampleWith("pendulum", inSetAfter("<name>pendulum</name>", "<geometry i=\"1\">2</geometry>",
                                          "<geometry i=\"1\">9</geometry>")),
       "Error! material 1 (pendulum) of the model file: its prop_rigidbody part at geometry position 0 names body "
       "(bodyelement) group 9, which is not in the geometry file",
       true, true},
      {"rigid-body material on element 99",
       exampleWith("pendulum", inSetAfter("<name>pendulum</name>",
                                          "<geometry i=\"0\">4</geometry>\n\t\t<geometry i=\"1\">2</geometry>",
                                          "<geometry i=\"0\">0</geometry>\n\t\t<geometry i=\"1\">99</geometry>")),
       "Error! material 1 (pendulum) of the model file: its prop_rigidbody part at geometry position 0 names element "
       "99, which is not in the mesh",
       true, true},
  };
}

// Contact sets, on the stacked-blocks example (set 4 "upper block's nodes", option bits 7; set 5
// "lower block's faces", option bits 6).
inline std::vector<BadInput> badContactInputs() {
  using namespace constraint_inputs;
  const std::string nodesBits = "<type_values i=\"0\">7</type_values>";
  const std::string facesBits = "<type_values i=\"0\">6</type_values>";
  const std::string lowerSet = "<bc_name>lower block's faces</bc_name>";
  const std::string lowerGroup = "<geometry i=\"0\">4</geometry>\n\t\t<geometry i=\"1\">2</geometry>";
  const auto onPlane = [=](const std::string& normal) {
    return exampleWith("stacked_blocks", [=](const std::string& text) {
      const std::string changed =
          inSetAfter(lowerSet, lowerGroup, "<geometry i=\"0\">24</geometry>\n\t\t<geometry i=\"1\">0</geometry>")(text);
      return replaced(changed, "</feamodel>",
                      "\t<boundary_condition_auxiliary><geom_plane><ax>0</ax><ay>0</ay><az>0.5</az>" + normal +
                          "</geom_plane></boundary_condition_auxiliary>\n</feamodel>");
    });
  };
  return {
      {"contact option bits 0", exampleWith("stacked_blocks", replacing(facesBits, "<type_values i=\"0\">0</type_values>")),
       "Error! boundary_condition 5 (lower block's faces) of the model file: its contact option bits (type_values 0) "
       "are 0, which give the set no part in the contact",
       true, true, "bit 0 makes its nodes contact nodes, bit 1 its faces contact faces"},
      {"contact option bits 128 (same set only, no part)",
       exampleWith("stacked_blocks", replacing(nodesBits, "<type_values i=\"0\">128</type_values>")),
       "Error! boundary_condition 4 (upper block's nodes) of the model file: its contact option bits (type_values 0) "
       "are 128",
       true, true},
      {"contact nodes without a face partner",
       exampleWith("stacked_blocks",
                   [=](const std::string& text) {
                     return replaced(withoutSet(text, "lower block's faces"), nodesBits,
                                     "<type_values i=\"0\">5</type_values>");
                   }),
       "Error! boundary_condition 4 (upper block's nodes) of the model file: its contact nodes have nothing to touch: "
       "no contact set gives a contact face (option bit 1) or a rigid surface",
       true, true},
      {"contact faces of a group that does not exist",
       exampleWith("stacked_blocks",
                   [=](const std::string& text) {
                     return inSetAfter(lowerSet, lowerGroup,
                                       "<geometry i=\"0\">4</geometry>\n\t\t<geometry i=\"1\">9</geometry>")(
                         replaced(text, nodesBits, "<type_values i=\"0\">5</type_values>"));
                   }),
       "Error! boundary_condition 5 (lower block's faces) of the model file: geometry item at position 0 names body "
       "(bodyelement) group 9, which is not in the geometry file or is empty",
       true, true},
      {"contact faces without nodes",
       exampleWith("stacked_blocks", replacing(nodesBits, "<type_values i=\"0\">6</type_values>")),
       "Error! boundary_condition 4 (upper block's nodes) of the model file: its contact faces have nothing to touch "
       "them: no contact set gives contact nodes (option bit 0)",
       true, true},
      {"contact plane with the normal (0, 0, 0)", onPlane("<bx>0</bx><by>0</by><bz>0</bz>"),
       "Error! boundary_condition 5 (lower block's faces) of the model file: its rigid surface geom_plane 0 has the "
       "normal (0, 0, 0)",
       true, true, "a rigid surface needs a normal with a direction"},
      {"contact option bits 1e10", exampleWith("stacked_blocks", replacing(nodesBits, "<type_values i=\"0\">1e10</type_values>")),
       "Error! boundary_condition 4 (upper block's nodes) of the model file: its contact option bits (type_values 0) "
       "are 1e+10, not a whole number from 1 to 255",
       true, true, "a sum of the option bits 1, 2, 4, 8, 16, 32, 64 and 128"},
      {"contact option bits -3", exampleWith("stacked_blocks", replacing(facesBits, "<type_values i=\"0\">-3</type_values>")),
       "Error! boundary_condition 5 (lower block's faces) of the model file: its contact option bits (type_values 0) "
       "are -3, not a whole number",
       true, true},
      {"contact option bits 6.5", exampleWith("stacked_blocks", replacing(facesBits, "<type_values i=\"0\">6.5</type_values>")),
       "Error! boundary_condition 5 (lower block's faces) of the model file: its contact option bits (type_values 0) "
       "are 6.5, not a whole number",
       true, true},
      // One set of both roles on the upper block alone: its nodes can only meet its own faces, and
      // nothing holds the upper block up (the run would end at a singular matrix, blaming a
      // support).
      {"one contact set on one body of two",
       exampleWith("stacked_blocks", [](const std::string& text) { return withoutSet(text, "lower block's faces"); }),
       "Error! boundary_condition 4 (upper block's nodes) of the model file: its contact nodes and faces lie on one "
       "body of the mesh (the elements joined to element ",
       true, true,
       "the mesh's 1 other body takes no part in it\nThe contact lacks a partner on another body: give the faces "
       "(option bit 1) or the nodes (option bit 0) of the body it should touch"},
      {"two contact sets on one body of two",
       exampleWith("stacked_blocks",
                   inSetAfter(lowerSet, lowerGroup, "<geometry i=\"0\">4</geometry>\n\t\t<geometry i=\"1\">3</geometry>")),
       "Error! boundary_condition 4 (upper block's nodes) of the model file: its contact nodes and faces lie on one "
       "body of the mesh",
       true, true, "and so do those of every other contact set"},
      {"contact restart record of 23 values", stackedBlocksFromContactRecordOf(23), "Error! The restart file ", true,
       true,
       "cut.rs does not fit this model: entry 19 of its contact node section has 23 values, a layout that no build of the "
       "program writes (its records have 19, 22 or 25 values)"},
      {"contact plane without a normal", onPlane(""),
       "Error! boundary_condition 5 (lower block's faces) of the model file: its rigid surface geom_plane 0 has the "
       "normal (0, 0, 0)",
       true, true},
  };
}

// Constraint equations between bars (sets eq0, eq1 ...; the first equation's sets are 16 to 19,
// the second's 20 to 23, after the load (0 to 3) and the supports (4 to 15)); the end nodes at
// y = z = 0 are node 2 of bar a, 10 of bar b and 18 of bar c.
inline std::vector<BadInput> badConstraintEquationInputs() {
  using namespace constraint_inputs;
  return {
      {"circular pair of constraint equations", barsWithEquations({{1, 0, "dispx"}, {0, 1, "dispx"}}),
       "Error! boundary_condition 20 (eq1) of the model file: its term dispx of node 10 is the value that "
       "boundary_condition 16 (eq0) solves for, and that equation reads the dispx of node 2 that this one solves for",
       true, true, "the two equations leave each value to the other"},
      {"chain of constraint equations", barsWithEquations({{1, 0, "dispx"}, {2, 1, "dispx"}}),
       "Error! boundary_condition 20 (eq1) of the model file: its term dispx of node 10 is the value that "
       "boundary_condition 16 (eq0) solves for; the terms of a constraint equation must be values that no equation "
       "solves for",
       true, true},
      {"chain of constraint equations, the later link first", barsWithEquations({{2, 1, "dispx"}, {1, 0, "dispx"}}),
       "Error! boundary_condition 20 (eq1) of the model file: the dispx of node 10 that it solves for is a term of "
       "boundary_condition 16 (eq0)",
       true, true},
      {"constraint equation whose term is its solved value", barsWithEquations({{1, 0, "dispx", "0"}}),
       "Error! boundary_condition 16 (eq0) of the model file: its term dispx of node 10 is the value it solves for",
       true, true},
      {"two constraint equations solved at one node", barsWithEquations({{1, 0, "dispx"}, {1, 0, "dispy"}}),
       "Error! boundary_condition 20 (eq1) of the model file: node 10 already holds the equation of "
       "boundary_condition 16 (eq0) (for its dispx); a node holds the solved value of one constraint equation",
       true, true},
  };
}

// View-radiation sets, on two plates across a gap (set 2 "lower plate", set 3 "upper plate").
inline std::vector<BadInput> badRadiationInputs() {
  using namespace constraint_inputs;
  const std::string lower = "Error! boundary_condition 2 (lower plate) of the model file: ";
  return {
      {"radiation option bits 0", platesWith([](Plates& p) { p.lower[0] = 0; }),
       "Error! boundary_condition 2 (lower plate) of the model file: its option bits value (type_values 0) is 0", true,
       true, "bit 0 or bit 1 must give the faces' side mode"},
      {"radiation option bits 8 (reuse, no side mode)", platesWith([](Plates& p) { p.upper[0] = 8; }),
       "Error! boundary_condition 3 (upper plate) of the model file: its option bits value (type_values 0) is 8", true,
       true},
      {"negative radiation constant", platesWith([](Plates& p) { p.lower[2] = -5.67e-8; }),
       "Error! boundary_condition 2 (lower plate) of the model file: its radiation constant (type_values 2) is "
       "-5.67e-08; the constant must be a number above 0",
       true, true},
      {"radiation constant left out", platesWith([](Plates& p) { p.lower.resize(2); }),
       "Error! boundary_condition 2 (lower plate) of the model file: its radiation constant (type_values 2) is 0", true,
       true},
      {"theta 2", platesWith([](Plates& p) { p.lower[1] = 2; }),
       "Error! boundary_condition 2 (lower plate) of the model file: its weight theta (type_values 1) is 2; theta "
       "weighs the start and the end of the increment and lies between 0 and 1",
       true, true},
      {"theta -0.5", platesWith([](Plates& p) { p.upper[1] = -0.5; }),
       "Error! boundary_condition 3 (upper plate) of the model file: its weight theta (type_values 1) is -0.5", true,
       true},
      {"emissivity 1.5", platesWith([](Plates& p) { p.lower[3] = 1.5; }),
       "Error! boundary_condition 2 (lower plate) of the model file: its emissivity (type_values 3) is 1.5; an "
       "emissivity lies between 0 and 1 in magnitude",
       true, true},
      {"emissivity -1.5", platesWith([](Plates& p) { p.upper[3] = -1.5; }),
       "Error! boundary_condition 3 (upper plate) of the model file: its emissivity (type_values 3) is -1.5", true,
       true},
      {"radiating face without area", platesWith([](Plates& p) { p.collapsedUpperFace = true; }),
       "Error! boundary_condition 3 (upper plate) of the model file: face 4 of element 2 has no area to radiate from",
       true, true, "coincide or lie on one line"},
  };
}

}  // namespace vorbix::test
