#pragma once
// Bad input for a run, each made from a copy of the bar example: what is wrong, the message the
// run must give, and whether the run gets as far as opening its log file.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "program_run.h"

namespace vorbix::test {

struct BadInput {
  const char* what;
  // Prepares the job in the folder and returns the model path to run.
  std::function<std::string(const std::filesystem::path& folder)> prepare;
  const char* message;
  bool logged;        // the message is in the job's .log (else only in the window)
  bool beforeStages;  // the run ends before its stages: no results file
  // A further part of the log after the message: the file, the place and the value.
  const char* place = nullptr;
  // A text the log must not hold (a word that the run goes on, before it stops).
  const char* notLogged = nullptr;
};

// The model text without the boundary-condition sets of the given type.
inline std::string withoutConditions(const std::string& model, const std::string& type) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = model.find("\t<boundary_condition ", at);
    if (open == std::string::npos) break;
    const std::string closing = "</boundary_condition>\n";
    const std::size_t close = model.find(closing, open) + closing.size();
    out += model.substr(at, open - at);
    const std::string set = model.substr(open, close - open);
    if (set.find("<type>" + type + "</type>") == std::string::npos) out += set;
    at = close;
  }
  return out + model.substr(at);
}

inline std::vector<BadInput> badInputs() {
  const auto bar = [](const std::filesystem::path& folder) { return copyExample("bar", folder); };
  const auto edit = [](const std::string& path, const std::function<std::string(const std::string&)>& change) {
    writeFile(path, change(readFile(path)));
  };
  return {
      {"wrong extension",
       [bar](const std::filesystem::path& folder) {
         const std::string model = bar(folder);
         const std::string renamed = (folder / "bar.xml").string();
         std::filesystem::rename(model, renamed);
         return renamed;
       },
       "Error: Only XMD data file accepted!\n", false, true},
      {"missing mesh file",
       [bar](const std::filesystem::path& folder) {
         const std::string model = bar(folder);
         std::filesystem::remove(folder / "bar.fe");
         return model;
       },
       "Error ! can not open data file", true, true, "bar.fe: No such file or directory\n"},
      {"mesh file a folder",
       [bar](const std::filesystem::path& folder) {
         const std::string model = bar(folder);
         std::filesystem::remove(folder / "bar.fe");
         std::filesystem::create_directory(folder / "bar.fe");
         return model;
       },
       "Error ! can not open data file", true, true, "bar.fe: not a regular file\n"},
      {"malformed model file",
       [bar, edit](const std::filesystem::path& folder) {
         const std::string model = bar(folder);
         edit(model, [](const std::string& text) { return replaced(text, "</system>", "</sytsem>"); });
         return model;
       },
       "Model file ", true, true, "bar.xmd: Error: Unmatched end tag at line 25, column 4\n"},
      {"element without material",
       [bar, edit](const std::filesystem::path& folder) {
         const std::string model = bar(folder);
         edit((folder / "bar.geo").string(),
              [](const std::string& text) { return replaced(text, "bodyelement 1 1 2 3 4 5 6 7 8 9 10\n", "bodyelement 1 1 2 3 4 5 6 7 8 9\n"); });
         return model;
       },
       "Error! Element 10 of the mesh file ", true, false,
       "bar.fe has no material: no group of the geometry file "},
      {"empty geometry file",
       [bar](const std::filesystem::path& folder) {
         const std::string model = bar(folder);
         writeFile((folder / "bar.geo").string(), "");
         return model;
       },
       "Error! material 0 (steel) of the model file: geometry item at position 0 names body (bodyelement) group 1, "
       "which the geometry file ",
       true, false, "bar.geo does not hold (it holds no group of that kind)\n"},
      {"model without supports",
       [bar, edit](const std::filesystem::path& folder) {
         const std::string model = bar(folder);
         edit(model, [](const std::string& text) { return withoutConditions(text, "bc_nodefixed"); });
         return model;
       },
       "singular", true, false},
  };
}

// Bad values and names in the job's files, each made from a copy of the bar example: every one
// stops the run before its stages, with the file or set, the place and the value in the log.
// Three groups: values that would give a wrong answer, conditions that name what does not
// exist, and inputs that would make endless work.
enum class BadValueGroup { WrongAnswer, VanishingCondition, EndlessWork };

inline const std::string kLongNameWarningText =
    "Warning: model read is newer or incompatible: '" + std::string(32, 'q') + "...' does not fit any 'material' data!\n";
inline const char* const kLongNameWarning = kLongNameWarningText.c_str();

inline std::vector<BadInput> badValueInputs(BadValueGroup group) {
  using Folder = std::filesystem::path;
  // The bar job with one part of one of its files replaced.
  const auto barWith = [](const char* extension, std::string part, std::string by) {
    return [extension, part, by](const Folder& folder) {
      const std::string model = copyExample("bar", folder);
      const std::string file = (folder / (std::string("bar") + extension)).string();
      writeFile(file, replaced(readFile(file), part, by));
      return model;
    };
  };
  const auto barAppended = [](const char* extension, std::string text) {
    return [extension, text](const Folder& folder) {
      const std::string model = copyExample("bar", folder);
      const std::string file = (folder / (std::string("bar") + extension)).string();
      writeFile(file, readFile(file) + text);
      return model;
    };
  };
  // The tetra10 cantilever with one part of its mesh file replaced.
  const auto tetraWith = [](std::string part, std::string by) {
    return [part, by](const Folder& folder) {
      const std::string model = copyExample("cantilever_tetra10_20x2x2", folder);
      const std::string file = (folder / "cantilever_tetra10_20x2x2.fe").string();
      writeFile(file, replaced(readFile(file), part, by));
      return model;
    };
  };
  // The bar job with one of its files a FIFO that nobody writes.
  const auto barWithFifo = [](const char* extension) {
    return [extension](const Folder& folder) {
      const std::string model = copyExample("bar", folder);
      const Folder file = folder / (std::string("bar") + extension);
      std::filesystem::remove(file);
      EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
      return model;
    };
  };
  const std::string load = "<type_values i=\"0\">250</type_values>";
  const std::string loadGroup = "<geometry i=\"0\">6</geometry>\n\t\t<geometry i=\"1\">2</geometry>";
  const std::string loadTime = "<time_values i=\"2\">1</time_values>\n\t\t\t<time_values i=\"3\">1</time_values>\n"
                               "\t\t</time>\n\t</boundary_condition>\n</feamodel>";
  if (group == BadValueGroup::WrongAnswer) return {
      {"inverted element", barWith(".fe", "hexa8 3 0 3 4 14 15 25 26 36 37", "hexa8 3 0 4 3 15 14 26 25 37 36"),
       "Error! Element 3 is inverted or flat in the mesh", true, true, "(-0.125 at the first)"},
      // Node 2, the middle of the edge from node 1 to node 3 of elements 1 and 2, on node 1: the
      // map turns back near the corner (x = h (2a - 1) a along the edge, its slope -h at a = 0)
      // while its four integration points see volume above 0. At node 1 the edge's row of the
      // Jacobian turns from node 3 - node 1 to node 1 - node 3: the determinant is minus six
      // times the volume of the tetrahedron on nodes 1, 3, 85, 495 (0.5^3 / 6).
      {"tetra10 with a mid-side node on a corner",
       tetraWith("node 2 0.25000000 0.0000000 0.0000000", "node 2 0.0000000 0.0000000 0.0000000"),
       "Error! Element 1 of the mesh file ", true, true,
       "cantilever_tetra10_20x2x2.fe folds over itself: its Jacobian determinant is -0.125 at its node 1 (node 1 of "
       "the mesh)"},
      {"negative Young's modulus", barWith(".xmd", "<value>200000</value>", "<value>-200000</value>"),
       "Error! material 0 (steel) of the model file: prop_young_modulus -200000", true, true,
       "Young's modulus must be a finite number above 0"},
      {"Poisson's ratio 0.5", barWith(".xmd", "<value>0.3</value>", "<value>0.5</value>"),
       "Error! material 0 (steel) of the model file:", true, true, "prop_poisson_ratio 0.5; Poisson's ratio must be"},
      {"Poisson's ratio below -1", barWith(".xmd", "<value>0.3</value>", "<value>-1.5</value>"),
       "Error! material 0 (steel) of the model file:", true, true, "prop_poisson_ratio -1.5;"},
      {"load of 1e308", barWith(".xmd", load, "<type_values i=\"0\">1e308</type_values>"),
       "Error! boundary_condition 3 (axial force) of the model file: type_values 0 is 1e+308", true, true},
      {"load that is no number", barWith(".xmd", load, "<type_values i=\"0\">nan</type_values>"),
       "Error! Model file ", true, true, "bar.xmd, line 93: the value \"nan\" of <type_values> in <boundary_condition>"},
      // A number is the whole field: "210 GPa" is no 210, nor is a misspelt property no property.
      {"Young's modulus with its unit", barWith(".xmd", "<value>200000</value>", "<value>210 GPa</value>"),
       "Error! Model file ", true, true,
       "bar.xmd, line 32: the value \"210 GPa\" of <value> in <prop_young_modulus> is not a number: text follows the "
       "number\n"},
      {"misspelt material property",
       barWith(".xmd", "<prop_young_modulus>\n\t\t\t<value>200000</value>\n\t\t</prop_young_modulus>",
               "<prop_youngs_modulus>\n\t\t\t<value>200000</value>\n\t\t</prop_youngs_modulus>"),
       "Error! Model file ", true, true,
       "bar.xmd, line 31: <prop_youngs_modulus> in <material> is no element of <material>; did you mean "
       "<prop_young_modulus>?\n"},
      // A tag name of 100000 characters: the warning keeps its reason, the name shortened.
      {"element name of 100000 characters",
       barWith(".xmd", "<name>steel</name>", "<name>steel</name><" + std::string(100000, 'q') + ">1</" +
                                                 std::string(100000, 'q') + ">"),
       kLongNameWarning, true, true,
       "Error! 1 element(s) of the model file could not be read (each is named above); the model is not analysed\n"},
      {"coordinate abc", barWith(".fe", "node 5 4.0000000 0.0000000", "node 5 4.0000000 abc"),
       "Read error in .fe file, last input -> abc", true, true, "bar.fe, line 6"},
      {"coordinate left out", barWith(".fe", "node 5 4.0000000 0.0000000 0.0000000", "node 5 4.0000000 0.0000000"),
       "Error! Node 5 has 2 of its 3 coordinates in file ", true, true, "bar.fe, line 6"},
      {"coordinate beyond the double range", barWith(".fe", "node 5 4.0000000", "node 5 1e999"),
       "Read error in .fe file, last input -> 1e999", true, true, "bar.fe, line 6"},
  };
  if (group == BadValueGroup::VanishingCondition) return {
      {"load on group 99", barWith(".xmd", loadGroup, "<geometry i=\"0\">6</geometry>\n\t\t<geometry i=\"1\">99</geometry>"),
       "Error! boundary_condition 3 (axial force) of the model file: geometry item at position 0 names ", true, true,
       "group 99, which is not in the geometry file"},
      {"load on kind 77", barWith(".xmd", loadGroup, "<geometry i=\"0\">77</geometry>\n\t\t<geometry i=\"1\">2</geometry>"),
       "Error! boundary_condition 3 (axial force) of the model file: ", true, true, "names an unknown geometry kind 77"},
      {"support group of nodes 999 to 1002", barWith(".geo", "facenode 1 1 12 23 34", "facenode 1 999 1000 1001 1002"),
       "Error! boundary_condition 0 (axial support) of the model file: ", true, true,
       "group 1, which lists node 999, which is not in the mesh"},
      {"support group with node 0 and -34", barWith(".geo", "facenode 1 1 12 23 34", "facenode 1 1 12 0 -34"),
       "Error! boundary_condition 0 (axial support) of the model file: ", true, true, "lists node 0, which is not"},
      {"time table of three values", barWith(".xmd", loadTime, "<time_values i=\"2\">1</time_values>\n\t\t</time>\n\t"
                                                                "</boundary_condition>\n</feamodel>"),
       "Error! boundary_condition 3 (axial force) of the model file: its time function (type 1) ", true, true,
       "has 3 values; a table holds (time, value) pairs"},
      {"time table running back", barWith(".xmd", loadTime, "<time_values i=\"2\">-1</time_values>\n\t\t\t"
                                                             "<time_values i=\"3\">1</time_values>\n\t\t</time>\n\t"
                                                             "</boundary_condition>\n</feamodel>"),
       "Error! boundary_condition 3 (axial force) of the model file: its time function (type 1) ", true, true,
       "has the time -1 after the time 0"},
      {"node given twice", barAppended(".fe", "node 12 0 1 0\n"), "Error! Node 12 is given twice in file ", true, true,
       "bar.fe, on lines 13 and 56"},
      {"element given twice", barAppended(".fe", "hexa8 2 0 2 3 13 14 24 25 35 36\n"),
       "Error! Element 2 is given twice in file ", true, true, "bar.fe, on lines 47 and 56"},
      {"element number given again under another type", barAppended(".fe", "tetra4 2 0 1 2 12 23\n"),
       "Error! Element 2 is given twice in file ", true, true, "bar.fe, on lines 47 and 56"},
      // A hexa8 repeats nodes only as a wedge (one face drawn to an edge); each other form is
      // refused with the element's corners: one edge drawn to a point (the last one, or another),
      // a face drawn to a point, two corners across a face's diagonal taken as an edge, two faces
      // drawn to edges.
      {"hexa8 with one edge drawn to a point", barWith(".fe", "hexa8 1 0 1 2 12 13", "hexa8 1 0 1 2 12 2"),
       "Error! Element 1 in file ", true, true,
       "bar.fe, line 46 is a hexa8 whose corners are the nodes 1 2 12 2 23 24 34 35: a hexa8 repeats nodes only as a "
       "wedge, one face drawn to an edge"},
      {"hexa8 with its last edge drawn to a point", barWith(".fe", "hexa8 1 0 1 2 12 13 23 24 34 35", "hexa8 1 0 1 2 12 13 23 24 34 34"),
       "Error! Element 1 in file ", true, true, "bar.fe, line 46 is a hexa8 whose corners are the nodes 1 2 12 13 23 24 34 34:"},
      {"hexa8 with a face drawn to a point", barWith(".fe", "hexa8 1 0 1 2 12 13 23 24 34 35", "hexa8 1 0 1 2 1 13 1 24 1 35"),
       "Error! Element 1 in file ", true, true, "bar.fe, line 46 is a hexa8 whose corners are the nodes 1 2 1 13 1 24 1 35:"},
      {"hexa8 with corners 2 = 3 and 6 = 7 (across its faces z = -1 and z = +1)",
       barWith(".fe", "hexa8 1 0 1 2 12 13 23 24 34 35", "hexa8 1 0 1 2 2 13 23 24 24 35"),
       "Error! Element 1 in file ", true, true, "bar.fe, line 46 is a hexa8 whose corners are the nodes 1 2 2 13 23 24 24 35:"},
      {"hexa8 with two faces drawn to edges", barWith(".fe", "hexa8 1 0 1 2 12 13 23 24 34 35", "hexa8 1 0 1 2 1 2 23 24 23 24"),
       "Error! Element 1 in file ", true, true, "bar.fe, line 46 is a hexa8 whose corners are the nodes 1 2 1 2 23 24 23 24:"},
      {"geometry file a FIFO", barWithFifo(".geo"), "Warning ! can not open geometry dbase file", true, true,
       "bar.geo: not a regular file"},
  };
  return {
      {"finish_time that is no number", barWith(".xmd", "<finish_time>1</finish_time>", "<finish_time>nan</finish_time>"),
       "Error! Model file ", true, true, "bar.xmd, line 11: the value \"nan\" of <finish_time> in <sys_timestep>"},
      {"finish_time of 1e300", barWith(".xmd", "<finish_time>1</finish_time>", "<finish_time>1e300</finish_time>"),
       "Error! <finish_time> of <sys_timestep> in the model file is 1e+300", true, true},
      {"iterative tolerance of 1e300",
       barWith(".xmd", "<solver2>solver_direct</solver2>", "<solver2>solver_direct</solver2><iterErrorNorm>1e300</iterErrorNorm>"),
       "Error! <iterErrorNorm> of <sys_timestep_solver> in the model file is 1e+300", true, true,
       "a relative residual above 0 and below 1"},
      {"unused node numbered 1e8", barAppended(".fe", "node 100000000 0 0 0\n"),
       "Error! Node number 100000000 in file ", true, true, "bar.fe, line 56 is far beyond the 45 records"},
      {"model file a FIFO", barWithFifo(".xmd"), "Model file ", true, true,
       "bar.xmd: Error: File not found (not a regular file)"},
      {"mesh file a FIFO", barWithFifo(".fe"), "Error ! can not open data file", true, true,
       "bar.fe: not a regular file"},
  };
}

// Every file of the folder with its bytes.
inline std::map<std::string, std::string> folderFiles(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = readFile(entry.path().string());
  }
  return files;
}

}  // namespace vorbix::test
