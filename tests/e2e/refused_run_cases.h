#pragma once
// Runs that must not end with status 0 for work they did not do: each a small model that uses a
// part this build does not have, or that computes nothing, with the line its log must hold and
// the results it may leave.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bad_input_cases.h"
#include "example_jobs.h"

namespace vorbix::test {

struct RefusedRun {
  const char* what;
  // Prepares the job in the folder and returns the model path to run.
  std::function<std::string(const std::filesystem::path& folder)> prepare;
  const char* message;  // a whole line of the log
  int resultSteps = -1;  // steps of the results file; -1: no results file at all
  std::map<std::string, std::string> environment = {};  // variables set for the run
};

inline const char* const kAlways =
    "<time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">1</time_values>"
    "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time>";

// The bar example with one change of its model file.
inline std::function<std::string(const std::filesystem::path&)> barWith(
    std::function<std::string(const std::string&)> change) {
  return [change](const std::filesystem::path& folder) {
    const std::string model = copyExample("bar", folder);
    writeFile(model, change(readFile(model)));
    return model;
  };
}

// The model text with the part replaced (the test fails when it is absent).
inline std::function<std::string(const std::string&)> replacing(std::string part, std::string by) {
  return [part, by](const std::string& text) { return replaced(text, part, by); };
}

// The bar with one more condition set on its loaded end face.
inline std::function<std::string(const std::filesystem::path&)> barWithCondition(const std::string& type,
                                                                                const std::string& values) {
  return barWith(replacing("</feamodel>", "\t<boundary_condition i=\"4\"><type>" + type +
                                              "</type><geometry i=\"0\">6</geometry><geometry i=\"1\">2</geometry>" +
                                              values + kAlways + "</boundary_condition>\n</feamodel>"));
}

inline std::function<std::string(const std::filesystem::path&)> barWithSystem(const std::string& part) {
  return barWith(replacing("\t</system>", part + "\n\t</system>"));
}

inline std::function<std::string(const std::filesystem::path&)> barWithMaterial(const std::string& part) {
  return barWith(replacing("\t\t<prop_young_modulus>", part + "\n\t\t<prop_young_modulus>"));
}

// A job "one" of a single element: node 1 fixed and node 2 loaded in the first unknown of the
// field; the material of the field is given to element set 1 of the geometry kind.
inline std::string oneElementJob(const std::filesystem::path& folder, const std::string& field,
                                 const std::string& unknown, const std::string& material, const std::string& mesh,
                                 const std::string& geometry, int setKind) {
  const std::string model = (folder / "one.xmd").string();
  const auto condition = [&](const char* type, int node, const char* value) {
    return std::string("<boundary_condition><type>") + type + "</type><geometry i=\"0\">3</geometry><geometry i=\"1\">" +
           std::to_string(node) + "</geometry><type_variables i=\"0\">" + unknown +
           "</type_variables><type_values i=\"0\">" + value + "</type_values>" + kAlways + "</boundary_condition>\n";
  };
  writeFile(model,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
            "<field_dimension>3</field_dimension><sys_analysis_type>static</sys_analysis_type>"
            "<sys_analysis_field i=\"0\">" + field + "</sys_analysis_field>"
            "<sys_timestep><start_time>0</start_time><finish_time>1</finish_time>"
            "<start_time_increment>1</start_time_increment></sys_timestep>"
            "<sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2>"
            "</sys_timestep_solver><sys_timestep_solver_tolerance><errornorm>0.001</errornorm><maxiter>5</maxiter>"
            "<bool_automaticstep>0</bool_automaticstep><minstepsize>0.1</minstepsize><maxstepsize>1</maxstepsize>"
            "</sys_timestep_solver_tolerance></system>\n<material><name>m</name><material_type i=\"0\">" + field +
            "</material_type><geometry i=\"0\">" + std::to_string(setKind) + "</geometry><geometry i=\"1\">1</geometry>" +
            material + "</material>\n" + condition("bc_nodefixed", 1, "0") + condition("bc_nodeapplied", 2, "1") +
            "</feamodel>\n");
  writeFile((folder / "one.fe").string(), mesh);
  writeFile((folder / "one.geo").string(), geometry);
  return model;
}

inline const char* const kUnitCubeHexa8 =
    "node 1 0 0 0\nnode 2 1 0 0\nnode 3 0 1 0\nnode 4 1 1 0\nnode 5 0 0 1\nnode 6 1 0 1\nnode 7 0 1 1\nnode 8 1 1 1\n"
    "hexa8 1 0 1 2 3 4 5 6 7 8\n";

inline std::function<std::string(const std::filesystem::path&)> oneElement(std::string field, std::string unknown,
                                                                           std::string material, std::string mesh,
                                                                           std::string geometry, int setKind) {
  return [=](const std::filesystem::path& folder) {
    return oneElementJob(folder, field, unknown, material, mesh, geometry, setKind);
  };
}

// Stages, controls, files and solvers that this build does not have: each stops the run at the
// set-up that first meets it.
inline std::vector<RefusedRun> notBuiltRunParts() {
  return {
  };
}

// Conditions and material parts that this build does not have: the analysis set-up stops.
inline std::vector<RefusedRun> notBuiltModelParts() {
  return {
  };
}

// Element kinds and material laws the element pass does not have: its first element stops the
// run (no iteration is taken for a failed one, and no step is written).
inline std::vector<RefusedRun> notBuiltElements() {
  const std::string elastic =
      "<prop_young_modulus><value>1000</value></prop_young_modulus><prop_poisson_ratio><value>0.3</value>"
      "</prop_poisson_ratio>";
  const std::string body = "bodyelement 1 1\n";
  return {
      {"director shell",
       oneElement("continuum_field", "dispx", elastic + "<prop_thickness><value>0.1</value></prop_thickness>",
                  "node 1 0 0 0\nnode 2 0.333 0 0\nnode 3 0.667 0 0\nnode 4 1 0 0\nnode 5 0 0.333 0\n"
                  "node 6 0.333 0.333 0\nnode 7 0.667 0.333 0\nnode 8 0 0.667 0\nnode 9 0.333 0.667 0\n"
                  "node 10 0 1 0\nshell10 1 0 1 2 3 4 5 6 7 8 9 10\n",
                  "faceelement 1 1\n", 5),
       "Error! Director shell (shell10) elements are not available in this build, element 1\n"},
      {"a triangle in a strain-enriched patch of structural shells",
       [](const std::filesystem::path& folder) {
         const std::string model = copyExample("shell_plate_16x16", folder);
         writeFile(model, replaced(readFile(model), "\t</system>", "\t\t<opt_fem i=\"0\">1</opt_fem>\n\t</system>"));
         const std::string mesh = (folder / "shell_plate_16x16.fe").string();
         writeFile(mesh, replaced(readFile(mesh), "shell4 2 0 2 3 19 20\n", "tri3 2 0 2 3 19\n"));
         // The triangle leaves the loaded surface, whose pressure takes the surfaces of shells only.
         const std::string groups = (folder / "shell_plate_16x16.geo").string();
         writeFile(groups, replaced(readFile(groups), "faceelement 1 1 2 3 ", "faceelement 1 1 3 "));
         return model;
       },
       "Error! Elements other than shells in a strain-enriched layered shell patch are not available in this build, "
       "node 2\n"},
      {"a flow material on strain-enriched structural shells",
       [](const std::filesystem::path& folder) {
         const std::string model = copyExample("shell_plate_16x16", folder);
         std::string text = replaced(readFile(model), "\t</system>", "\t\t<opt_fem i=\"0\">1</opt_fem>\n\t</system>");
         text = replaced(text, "<sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>",
                         "<sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>"
                         "<sys_analysis_field i=\"1\">flow_field</sys_analysis_field>");
         text = replaced(text, "<material_type i=\"0\">continuum_field</material_type>",
                         "<material_type i=\"0\">continuum_field</material_type>"
                         "<material_type i=\"1\">flow_field</material_type>"
                         "<prop_viscosity><value>0.1</value></prop_viscosity>");
         writeFile(model, text);
         return model;
       },
       "Error! Flow fields in a strain-enriched layered shell patch are not available in this build, node 1\n"},
  };
}

// Element types that have a type code but nothing to compute them with (beam3 and beam4 have no
// element, tri10 and tetra20 no shape functions or integration rule): the mesh read stops the run,
// naming the type and the element, before any step is written.
inline std::vector<RefusedRun> notBuiltElementTypes() {
  const std::string elastic =
      "<prop_young_modulus><value>1000</value></prop_young_modulus><prop_poisson_ratio><value>0.3</value>"
      "</prop_poisson_ratio>";
  // A mesh of `count` nodes on a line (their places do not matter to the refusal) and one element
  // of the type, numbered 3, over them.
  const auto mesh = [](const std::string& type, int count) {
    std::string text;
    std::string element = type + " 3 0";
    for (int n = 1; n <= count; ++n) {
      text += "node " + std::to_string(n) + " " + std::to_string(0.25 * n) + " 0 0\n";
      element += " " + std::to_string(n);
    }
    return text + element + "\n";
  };
  struct Type {
    const char* name;
    int nodes;
    const char* message;
  };
  const Type types[] = {
      {"beam3", 3, "Error! Three-node beam (beam3) elements are not available in this build, element 3\n"},
      {"beam4", 4, "Error! Four-node beam (beam4) elements are not available in this build, element 3\n"},
      {"tri10", 10, "Error! Ten-node triangle (tri10) elements are not available in this build, element 3\n"},
      {"tetra20", 20, "Error! Twenty-node tetrahedron (tetra20) elements are not available in this build, element 3\n"},
  };
  std::vector<RefusedRun> cases;
  for (const Type& type : types) {
    cases.push_back({type.name,
                     oneElement("continuum_field", "dispx", elastic, mesh(type.name, type.nodes), "bodyelement 1 3\n", 4),
                     type.message});
  }
  return cases;
}

// Models that compute nothing.
inline std::vector<RefusedRun> nothingToCompute() {
  return {
      {"no material of the analysis field",
       barWith(replacing("<material_type i=\"0\">continuum_field</material_type>",
                         "<material_type i=\"0\">thermal_field</material_type>")),
       "Error! The analysis fields could not be set up: no stage was run.\n"},
      {"no stage to run",
       barWith(replacing("<sys_analysis_type>static</sys_analysis_type>", "<sys_analysis_type>none</sys_analysis_type>")),
       "Error! The model has no analysis stage to run (sys_analysis_type none): nothing was computed.\n"},
      // Nodes only: no element, no set, no condition.
      {"no element",
       [](const std::filesystem::path& folder) {
         const std::string model = copyExample("bar", folder);
         std::string text = withoutConditions(withoutConditions(readFile(model), "bc_nodefixed"), "bc_nodeapplied");
         writeFile(model, replaced(text, "<geometry i=\"0\">4</geometry>\n\t\t<geometry i=\"1\">1</geometry>\n", ""));
         std::string mesh;
         for (const auto& [id, x] : meshNodes((folder / "bar.fe").string())) {
           mesh += "node " + std::to_string(id) + " " + std::to_string(x[0]) + " " + std::to_string(x[1]) + " " +
                   std::to_string(x[2]) + "\n";
         }
         writeFile((folder / "bar.fe").string(), mesh);
         writeFile((folder / "bar.geo").string(), "");
         return model;
       },
       "Error! The model has no element with a material: there is nothing to compute.\n"},
  };
}

}  // namespace vorbix::test
