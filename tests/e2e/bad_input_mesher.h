#pragma once
// Bad input for Quillet, the mesh generator: what is wrong, the exit status and the first line
// it must write on its standard error stream. Each row makes a small facet file (a rectangle of
// two triangles) in the folder, spoils it, and returns the program's arguments.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vorbix::test {

struct QuilletBadInput {
  const char* what;
  // Prepares the folder and returns the arguments after the program's name.
  std::function<std::vector<std::string>(const std::filesystem::path& folder)> prepare;
  int status;  // 1: a failed conversion; 2: a command line the program cannot use
  // The start of the standard error stream; "{dir}" stands for the folder.
  const char* message;
};

// Lines: 1 BodyID, 2 aPoints, 3 to 7 the points, 8 Facets, 9 and 10 the facets. Point 4 lies on
// the side from point 0 to point 1.
inline const char* const kQuilletRectangle =
    "BodyID 0\n"
    "aPoints 5\n"
    "0 0 0 0\n"
    "1 2 0 0\n"
    "2 2 1.5 0\n"
    "3 0 1.5 0\n"
    "4 0.5 0 0\n"
    "Facets 2\n"
    "0 0 1 2\n"
    "1 0 2 3\n";

// The rectangle's text with one part replaced.
inline std::string quilletRectangleWith(const std::string& part, const std::string& by) {
  std::string text = kQuilletRectangle;
  const std::size_t at = text.find(part);
  if (at != std::string::npos) text.replace(at, part.size(), by);
  return text;
}

inline std::vector<QuilletBadInput> quilletBadInputs() {
  using Folder = const std::filesystem::path&;
  using Arguments = std::vector<std::string>;
  // part.facet with the given text, converted by its path.
  const auto facet = [](const std::string& text) {
    return [text](Folder folder) {
      writeFile((folder / "part.facet").string(), text);
      return Arguments{(folder / "part.facet").string()};
    };
  };
  return {
      {"a FIFO as the facet file",
       [](Folder folder) {
         ::mkfifo((folder / "part.facet").c_str(), 0600);
         return Arguments{(folder / "part.facet").string()};
       },
       1, "Error: Cannot open facet info file: {dir}/part.facet (not a regular file)\n"},
      {"a link to a device that never ends as the facet file",
       [](Folder folder) {
         std::filesystem::create_symlink("/dev/zero", folder / "part.facet");
         return Arguments{(folder / "part.facet").string()};
       },
       1, "Error: Cannot open facet info file: {dir}/part.facet (not a regular file)\n"},
      {"a folder as the facet file",
       [](Folder folder) {
         std::filesystem::create_directory(folder / "part.facet");
         return Arguments{(folder / "part.facet").string()};
       },
       1, "Error: Cannot open facet info file: {dir}/part.facet (not a regular file)\n"},
      {"a missing facet file, named through the model file of the same base",
       [](Folder folder) {
         writeFile((folder / "part.xmd").string(), "<feamodel/>\n");
         return Arguments{(folder / "part.xmd").string()};
       },
       1,
       "Error: Cannot open facet info file: {dir}/part.facet (No such file or directory); {dir}/part.xmd was given, "
       "and Quillet converts the facet file of its base name ({dir}/part.facet), no other kind of file\n"},
      {"a file of another kind, its facet file missing",
       [](Folder folder) {
         writeFile((folder / "part.stl").string(), "solid part\nendsolid part\n");
         return Arguments{(folder / "part.stl").string()};
       },
       1,
       "Error: Cannot open facet info file: {dir}/part.facet (No such file or directory); {dir}/part.stl was given, "
       "and Quillet converts the facet file of its base name ({dir}/part.facet), no other kind of file\n"},
      {"an empty facet file", facet(""), 1,
       "Error: Facet info file did not contain any BodyID records. ({dir}/part.facet)\n"},
      {"a zero-area facet: corners on one line", facet(quilletRectangleWith("1 0 2 3\n", "1 0 4 1\n")), 1,
       "Error: Facet 1 of body 0 has zero area (corner points 0, 4, 1) ({dir}/part.facet, line 10)\n"},
      {"a zero-area facet: a corner twice", facet(quilletRectangleWith("0 0 1 2\n", "0 2 1 2\n")), 1,
       "Error: Facet 0 of body 0 has zero area (corner points 2, 1, 2) ({dir}/part.facet, line 9)\n"},
      {"a facet that no line of its block sets", facet(quilletRectangleWith("1 0 2 3\n", "0 0 2 3\n")), 1,
       "Error: Facet 1 of body 0 has zero area (corner points 0, 0, 0: no line of its Facets block sets it) "
       "({dir}/part.facet, line 8)\n"},
      {"a facet line with too few numbers", facet(quilletRectangleWith("1 0 2 3\n", "1 0 2\n")), 1,
       "Error: Invalid facet record: 1 0 2 ({dir}/part.facet, line 10)\n"},
      {"a coordinate that is no number", facet(quilletRectangleWith("2 2 1.5 0\n", "2 2 1,5 0\n")), 1,
       "Error: Expected number for point y, got: 1,5 ({dir}/part.facet, line 5)\n"},
      {"a NaN coordinate", facet(quilletRectangleWith("3 0 1.5 0\n", "3 0 1.5 NaN\n")), 1,
       "Error: Expected number for point z, got: NaN ({dir}/part.facet, line 6)\n"},
      {"a facet corner outside its body", facet(quilletRectangleWith("1 0 2 3\n", "1 0 2 5\n")), 1,
       "Error: Facet 1 of body 0 names point 5, but the body has only points 0 to 4 ({dir}/part.facet, line 10)\n"},
      {"a FIFO in the place of the mesh file",
       [](Folder folder) {
         writeFile((folder / "part.facet").string(), kQuilletRectangle);
         ::mkfifo((folder / "part.fe").c_str(), 0600);
         return Arguments{(folder / "part.facet").string()};
       },
       1, "Error: Cannot write FE file: {dir}/part.fe (not a regular file)\n"},
      {"no argument", [](Folder) { return Arguments{}; }, 2, "No facet file given.\nUsage: quillet [file.facet]\n"},
      {"an unknown option",
       [](Folder folder) {
         writeFile((folder / "part.facet").string(), kQuilletRectangle);
         return Arguments{"-o", (folder / "part.facet").string()};
       },
       2, "Unknown option: -o\nUsage: quillet [file.facet]\n"},
  };
}

}  // namespace vorbix::test
