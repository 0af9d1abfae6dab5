/*
 * Builds tables of bad-input cases, each starting from a copy of an example job in a test's
 * folder. exampleWith and exampleWithout return closures that copy the example first, then edit
 * one of its files, and always hand back the model file's path, even when the edit is to the .fe
 * or .geo file. badModelReadInputs, namedMistakes and badSectionInputs pair such closures with the
 * messages the run must print. Some cases use their own lambdas to delete or rewrite a file
 * instead. groupForms instead gives whole geometry files that must read the same as the bar's own.
 */
#pragma once
// Bad input read from the model, mesh and geometry files, each made from a copy of an example
// job: what is wrong, the message the run must give and its place. Every one stops the run
// before its stages (no results file), where it would otherwise have computed a wrong answer,
// lost a load or ended with a message that blames something else.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bad_input_cases.h"
#include "example_jobs.h"

namespace vorbix::test {

// The example job with one part of one of its files replaced.
inline std::function<std::string(const std::filesystem::path&)> exampleWith(std::string name, std::string extension,
                                                                           std::string part, std::string by) {
  // The strings are captured by value, so the closure stays valid after the caller's arguments are
  // gone. The copy comes first, so the file to edit exists when it is read.
  return [=](const std::filesystem::path& folder) {
    // copyExample's result is the model path the closure returns; the edited file is built from
    // the folder, the name and the extension, not from that path.
    const std::string model = copyExample(name, folder);
    const std::string file = (folder / (name + extension)).string();
    writeFile(file, replaced(readFile(file), part, by));
    return model;
  };
}

// The model file of the example job with every match of a pattern removed (the test fails when
// there is none).
inline std::function<std::string(const std::filesystem::path&)> exampleWithout(std::string name, std::string open,
                                                                              std::string close) {
  // Unlike exampleWith, only the model file is edited, and each removed span runs from an opening
  // pattern through the end of the next closing pattern after it.
  return [=](const std::filesystem::path& folder) {
    const std::string model = copyExample(name, folder);
    std::string text = readFile(model);
    std::size_t removed = 0;
    // After an erase the search resumes at the same offset, because the text that followed the
    // removed span now starts there.
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
      const std::size_t end = text.find(close, at);
      // An opening pattern with no closing one after it ends the loop; the spans already removed
      // stay removed.
      if (end == std::string::npos) break;
      // The length counts the closing pattern. For example, with the open at 10, the close found
      // at 20 and a close of 5 characters, 15 characters go, offsets 10 to 24.
      text.erase(at, end + close.size() - at);
      ++removed;
    }
    // EXPECT_GT only records the failure, so the file is written even when nothing matched.
    EXPECT_GT(removed, 0u) << open;
    writeFile(model, text);
    return model;
  };
}

// Names, time functions, meshes and geometry groups of the bar example.
inline std::vector<BadInput> badModelReadInputs() {
  // The load's value 250 and the head of its time table, matched as one span, so each edit lands
  // on the time function that follows that value.
  const std::string loadTime = "<type_values i=\"0\">250</type_values>\n\t\t<time>\n\t\t\t<type>1</type>\n"
                               "\t\t\t<time_values i=\"0\">0</time_values>\n\t\t\t<time_values i=\"1\">0</time_values>\n"
                               "\t\t\t<time_values i=\"2\">1</time_values>\n\t\t\t<time_values i=\"3\">1</time_values>\n";
  // The load's type, its geometry (kind 6, key 2) and its first variable; the cases below change a
  // single word inside this span.
  const std::string loadType = "<type>bc_nodeapplied</type>\n\t\t<geometry i=\"0\">6</geometry>\n"
                               "\t\t<geometry i=\"1\">2</geometry>\n\t\t<type_variables i=\"0\">dispx</type_variables>";
  // In the second case the replacement keeps the value and <type>1</type> but drops the four
  // time_values lines, leaving a table with no pairs.
  return {
      {"time function of type 99",
       exampleWith("bar", ".xmd", loadTime, replaced(loadTime, "<type>1</type>", "<type>99</type>")),
       "Error! boundary_condition 3 (axial force) of the model file: its time function (type 99) is of no known type",
       true, true, "the types are 0 (start values), 1 (table), 2 (step table) and 3 (sine)"},
      {"time table without values",
       exampleWith("bar", ".xmd", loadTime, "<type_values i=\"0\">250</type_values>\n\t\t<time>\n\t\t\t<type>1</type>\n"),
       "Error! boundary_condition 3 (axial force) of the model file: its time function (type 1) is a table without "
       "values",
       true, true, "a table holds (time, value) pairs"},
      // The nearest condition type named; no word before it that the set is merely switched off.
      {"unknown condition type", exampleWith("bar", ".xmd", loadType, replaced(loadType, "bc_nodeapplied", "bc_nodeaplied")),
       "Error! boundary_condition 3 (axial force) of the model file: type \"bc_nodeaplied\" is no condition type", true,
       true, " (did you mean \"bc_nodeapplied\"?); the set would be left out\n", "Warning: boundary condition disabled"},
      {"a field name misspelt",
       exampleWith("bar", ".xmd", ">continuum_field</sys_analysis_field>", ">continuum_feild</sys_analysis_field>"),
       "Error! Model file ", true, true,
       "bar.xmd, line 8: <sys_analysis_field> \"continuum_feild\" is no field; the fields are continuum_field, "
       "thermal_field, flow_field, electric_field and magnetic_field; did you mean continuum_field?\n"},
      {"unknown condition variable", exampleWith("bar", ".xmd", loadType, replaced(loadType, ">dispx<", ">dispq<")),
       "Error! boundary_condition 3 (axial force) of the model file: type_variables 0 \"dispq\" names no variable",
       true, true, "the set would be left out", "Warning: boundary condition disabled"},
      {"unknown solver word",
       exampleWith("bar", ".xmd", "<solver1>solver_direct</solver1>", "<solver1>solver_fast</solver1>"),
       "Error! <solver1> of <sys_timestep_solver> in the model file is \"solver_fast\", which names no solver", true,
       true, "the solver words are solver_direct, solver_sparse_iterative, solver_frontal, solver_iterative and "
             "solver_gpu"},
      {"hexa8 of 11 nodes",
       exampleWith("bar", ".fe", "hexa8 3 0 3 4 14 15 25 26 36 37\n", "hexa8 3 0 3 4 14 15 25 26 36 37 38 39 40\n"),
       "Error! Element 3 (hexa8) in file ", true, true, "bar.fe, line 48 lists 11 nodes; a hexa8 element has 8"},
      {"body group listing element 99",
       exampleWith("bar", ".geo", "bodyelement 1 1 2 3 4 5 6 7 8 9 10\n", "bodyelement 1 1 2 3 4 5 6 7 8 9 10 99\n"),
       "Error! material 0 (steel) of the model file: geometry item at position 0 names body (bodyelement) group 1, "
       "which lists element 99, which is not in the mesh",
       true, true},
      {"mesh of nodes and no element",
       [](const std::filesystem::path& folder) {
         // bar.fe is rewritten with only its node lines, read back from the copy; std::to_string
         // prints six decimals, so coordinates may round, while the count of 44 nodes in the
         // message stays.
         const std::string model = copyExample("bar", folder);
         std::string nodes;
         // The nodes come from a map keyed by id, so they are written back in ascending id order.
         for (const auto& [id, x] : meshNodes((folder / "bar.fe").string())) {
           nodes += "node " + std::to_string(id) + " " + std::to_string(x[0]) + " " + std::to_string(x[1]) + " " +
                    std::to_string(x[2]) + "\n";
         }
         writeFile((folder / "bar.fe").string(), nodes);
         return model;
       },
       "Error! The mesh file ", true, true, "bar.fe holds 44 nodes and no element\n"},
  };
}

// Geometry files of the bar example whose groups are given on several lines, or list a member
// twice: each must run as the bar's own file does (a group is a set, read whole).
struct GroupForm {
  const char* what;
  const char* geometry;  // the whole .geo file
};

// Each form lists the same members as the bar's groups: elements 1 to 10, face nodes 1, 12, 23, 34
// and 11, 22, 33, 44. Some members are split over lines with the group word repeated, and some are
// listed twice, so all forms match the original when a group is read as a set.
inline std::vector<GroupForm> groupForms() {
  return {
      {"every group on several lines, its word repeated on each",
       "bodyelement 1 = Bar\nbodyelement 1 1 2 3\nbodyelement 1 4 5 6 7\nbodyelement 1 8 9 10\n"
       "facenode 1 = Supported end\nfacenode 1 1 12\nfacenode 1 23 34\n"
       "facenode 2 = Loaded end\nfacenode 2 11\nfacenode 2 22\nfacenode 2 33 44\n"},
      {"a loaded node listed twice", "bodyelement 1 1 2 3 4 5 6 7 8 9 10\nfacenode 1 1 12 23 34\n"
                                     "facenode 2 11 22 33 44 44\n"},
      {"a loaded node on two lines and an element twice",
       "bodyelement 1 1 2 3 4 5 6 7 8 9 10 3\nfacenode 1 1 12 23 34\nfacenode 2 11 22 33 44\nfacenode 2 22\n"},
  };
}

// A mistake a user new to the program makes, and the exact first error line the run must give
// for it, on the terminal after "Run failed: " and in the log ({folder} stands for the job's
// folder). Each run ends with status 1 before its stages.
struct NamedMistake {
  const char* what;
  std::function<std::string(const std::filesystem::path& folder)> prepare;  // returns the model path
  const char* firstLine;
};

// The bar example with its set i="1" written under a misspelt element name.
inline std::string barWithMisspeltSet(const std::filesystem::path& folder) {
  // Only the set i="1" is renamed, in both its opening and its closing tag, so the file stays well
  // formed and the run must name the misspelt element.
  const std::string model = copyExample("bar", folder);
  std::string text = readFile(model);
  const std::size_t open = text.find("<boundary_condition i=\"1\">");
  const std::size_t close = text.find("</boundary_condition>", open);
  EXPECT_TRUE(open != std::string::npos && close != std::string::npos);
  // The closing tag is replaced before the opening one. The new opening tag is one character
  // shorter (25 against 26), so replacing it first would move the closing tag's offset. The counts
  // 21 and 26 are the lengths of the original closing and opening tags.
  text.replace(close, 21, "</boundary_conditon>");
  text.replace(open, 26, "<boundary_conditon i=\"1\">");
  writeFile(model, text);
  return model;
}

// In these cases a message with a line number counts lines of the copied files, and each edit
// there changes words within lines, not their number. The edits that add or remove a line expect a
// message without one.
inline std::vector<NamedMistake> namedMistakes() {
  // The bar's line for element 3. The last case replaces it with corners 14 and 15, and 36 and 37,
  // swapped, which is the order around each face.
  const std::string mesher = "hexa8 3 0 3 4 14 15 25 26 36 37\n";
  return {
      {"a misspelt list element", barWithMisspeltSet,
       "Error! Model file {folder}/bar.xmd, line 53: <boundary_conditon> in <feamodel> is no element of <feamodel>; did "
       "you mean <boundary_condition>?"},
      {"a list element with a capital",
       [](const std::filesystem::path& folder) {
         // The closure from exampleWith is called at once on the folder. The closing tag is then
         // renamed as well, so <Material> is the only fault the run meets.
         const std::string model = exampleWith("bar", ".xmd", "<material i=\"0\">", "<Material i=\"0\">")(folder);
         writeFile(model, replaced(readFile(model), "</material>", "</Material>"));
         return model;
       },
       "Error! Model file {folder}/bar.xmd, line 26: <Material> in <feamodel> is no element of <feamodel>; did you "
       "mean <material>?"},
      {"a list of values without its indices",
       exampleWith("bar", ".xmd", "<geometry i=\"0\">4</geometry>\n\t\t<geometry i=\"1\">1</geometry>",
                   "<geometry>4</geometry>\n\t\t<geometry>1</geometry>"),
       "Error! Model file {folder}/bar.xmd, line 29: <geometry> in <material> is an entry of a list and has no index: "
       "write each entry with its attribute i, counted from 0 (<geometry i=\"0\">, <geometry i=\"1\">, ...)"},
      {"an empty value", exampleWith("bar", ".xmd", "<value>200000</value>", "<value></value>"),
       "Error! Model file {folder}/bar.xmd, line 32: <value> in <prop_young_modulus> is empty: it needs a number"},
      {"a missing geometry file",
       [](const std::filesystem::path& folder) {
         // The example is copied whole and bar.geo is then deleted, so the run must fail when the
         // material's group is looked up in a file it cannot read.
         const std::string model = copyExample("bar", folder);
         std::filesystem::remove(folder / "bar.geo");
         return model;
       },
       "Error! material 0 (steel) of the model file: geometry item at position 0 names body (bodyelement) group 1, "
       "but the geometry file {folder}/bar.geo, which holds the groups, cannot be read (No such file or directory)"},
      {"a material on a group that does not exist",
       exampleWith("bar", ".xmd", "<geometry i=\"1\">1</geometry>", "<geometry i=\"1\">7</geometry>"),
       "Error! material 0 (steel) of the model file: geometry item at position 0 names body (bodyelement) group 7, "
       "which the geometry file {folder}/bar.geo does not hold (its groups of that kind: 1)"},
      {"no first time step", exampleWith("bar", ".xmd", "\t\t\t<start_time_increment>1</start_time_increment>\n", ""),
       "Error! <start_time_increment> of <sys_timestep> is missing from the model file; give the first time step's "
       "size, a number above 0 and not below <minstepsize>"},
      {"a first time step below the smallest",
       exampleWith("bar", ".xmd", "<start_time_increment>1</start_time_increment>",
                   "<start_time_increment>0.05</start_time_increment>"),
       "Error! <start_time_increment> of <sys_timestep> in the model file is 0.05, below <minstepsize> 0.1 of "
       "<sys_timestep_solver_tolerance>, the smallest time step allowed; make the first step larger or the smallest "
       "one smaller"},
      {"an element word of another program", exampleWith("bar", ".fe", "hexa8 3 0 ", "C3D10 3 0 "),
       "Error! \"c3d10\" in file {folder}/bar.fe, line 48 is no record name; the mesh file's records are node, rod, "
       "beam, beam3, beam4, quad4, quad9, quad16, tri3, tri6, tri10, tetra4, tetra10, tetra20, hexa8, hexa27, hexa64, "
       "shell3, shell6, shell10, shell4, shell9, shell16"},
      {"an element word this program does not have", exampleWith("bar", ".fe", "hexa8 3 0 ", "hexa20 3 0 "),
       "Error! \"hexa20\" in file {folder}/bar.fe, line 48 is no record name; the mesh file's records are node, rod, "
       "beam, beam3, beam4, quad4, quad9, quad16, tri3, tri6, tri10, tetra4, tetra10, tetra20, hexa8, hexa27, hexa64, "
       "shell3, shell6, shell10, shell4, shell9, shell16"},
      {"an element that no material names",
       exampleWith("bar", ".geo", "bodyelement 1 1 2 3 4 5 6 7 8 9 10\n",
                   "bodyelement 1 1 2 3 4 5 6 7 8 9\nbodyelement 2 10\n"),
       "Error! Element 10 of the mesh file {folder}/bar.fe has no material: it is in bodyelement 2 of the geometry "
       "file {folder}/bar.geo, which no material in use names; name the element (geometry kind 0 and 10) or a group "
       "that holds it (kind 4 and the number of a bodyelement group, 5 of a faceelement, 11 of a lineelement group) "
       "in a material's <geometry> in the model file, or take the element out of the mesh file"},
      {"a misspelt analysis type", exampleWith("bar", ".xmd", ">static<", ">statc<"),
       "Error! Analysis type not supported: statc; the analysis types are static, dynamic, modal, modal_stiffened, "
       "modal_in_situ, modal_thermal, buckling, buckling_stiffened, buckling_in_situ, frequencydomain"},
      {"a hexa8 in a mesher's order around its faces",
       exampleWith("bar", ".fe", mesher, "hexa8 3 0 3 4 15 14 25 26 37 36\n"),
       "Error! Element 3 of the mesh file {folder}/bar.fe folds over itself: its Jacobian determinant is -0.0721688 at "
       "its integration point 3, above 0 at other points; check its node order: a hexa8 lists the corners of its face "
       "z = -1 in the order (-1,-1), (1,-1), (-1,1), (1,1), not around the face, then those of its face z = +1 in the "
       "same order (a mesher's order around each face has the third and fourth corner of each face swapped)"},
  };
}

// The cross-sections of beams (the frame example) and rods (the truss example) and the
// thickness of shells (the plate example).
inline std::vector<BadInput> badSectionInputs() {
  // Each case edits one value of the frame, truss or shell_plate_16x16 example's model file, or
  // removes one element from it.
  return {
      {"zero beam section", exampleWith("frame", ".xmd", "<property i=\"0\">1000</property>", "<property i=\"0\">0</property>"),
       "Error! material 0 (steel) of the model file: prop_section property 0 (the area) is 0; it must be a finite "
       "number above 0 (its beam elements, element 1 the first)",
       true, true},
      {"negative beam bending constant",
       exampleWith("frame", ".xmd", "<property i=\"2\">0.01</property>", "<property i=\"2\">-0.01</property>"),
       "Error! material 0 (steel) of the model file: prop_section property 2 (the second moment I_y) is -0.01", true,
       true, "it must be a finite number above 0 (its beam elements, element 1 the first)"},
      {"beam without a section direction", exampleWithout("frame", "\t\t\t<prop_section_dir ", "</prop_section_dir>\n"),
       "Error! material 0 (steel) of the model file: prop_section_dir holds 0 values", true, true,
       "a beam needs a direction of 3 finite values that orients its cross-section (its beam elements, element 1 the "
       "first)"},
      {"beam without a line section", exampleWithout("frame", "\t\t<prop_line_section>", "</prop_line_section>\n"),
       "Error! material 0 (steel) of the model file: no prop_line_section with a prop_section; a beam needs its "
       "cross-section (its beam elements, element 1 the first)",
       true, true},
      {"zero rod section", exampleWith("truss", ".xmd", "<property i=\"0\">2</property>", "<property i=\"0\">0</property>"),
       "Error! material 0 (steel) of the model file: prop_section property 0 (the area) is 0;", true, true,
       "(its rod elements, element 1 the first)"},
      {"zero shell thickness", exampleWith("shell_plate_16x16", ".xmd", "<value>0.1</value>", "<value>0</value>"),
       "Error! material 0 (plate material) of the model file: prop_thickness 0; a shell thickness must be a finite "
       "number above 0 (its shell elements, element 1 the first)",
       true, true},
      {"negative shell thickness", exampleWith("shell_plate_16x16", ".xmd", "<value>0.1</value>", "<value>-0.1</value>"),
       "Error! material 0 (plate material) of the model file: prop_thickness -0.1;", true, true,
       "a shell thickness must be a finite number above 0"},
  };
}

}  // namespace vorbix::test
