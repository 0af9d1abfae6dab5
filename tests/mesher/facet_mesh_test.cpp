#include "mesher/facet_mesh.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/message_sink.h"
#include "mesher_test_util.h"
#include "support/recording_window.h"

namespace vorbix::test {
namespace {

using Ints = std::vector<int32_t>;

// The groups of a mesh as the lines the group file gets.
std::vector<std::string> groupLines(const FacetMesh& mesh) {
  std::vector<std::string> lines;
  for (const MeshGroup& g : mesh.groups) {
    std::string line = g.name + " " + std::to_string(g.key);
    for (int32_t id : g.ids) line += " " + std::to_string(id);
    lines.push_back(line);
  }
  return lines;
}

FacetBody triangleBody(int32_t id, std::vector<std::array<int32_t, 3>> facets) {
  FacetBody body;
  body.id = id;
  body.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  body.facets = std::move(facets);
  return body;
}

TEST(FacetConversion, FixturesGiveTheReviewedFiles) {
  for (const char* name : {"one_body", "two_bodies", "comments_crlf"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string base = dir.file(name);
    writeFile(base + ".facet", readFile(mesherFixture(std::string(name) + ".facet")));
    // Any extension of the same base name converts the .facet file.
    const Conversion c = convert(base + ".xmd");
    ASSERT_EQ(c.result, 0) << c.err;
    EXPECT_EQ(c.err, "");
    for (const char* extension : {".fe", ".geo", ".xmd"}) {
      SCOPED_TRACE(extension);
      EXPECT_EQ(readFile(base + extension), readFile(mesherFixture(name + std::string(extension))));
    }
  }
}

TEST(FacetConversion, SuccessLineNamesTheFilesAndCounts) {
  TempDir dir;
  const std::string base = dir.file("square");
  writeFile(base + ".facet", readFile(mesherFixture("one_body.facet")));
  const Conversion c = convert(base + ".facet");
  ASSERT_EQ(c.result, 0);
  EXPECT_EQ(c.out, "Wrote " + base + ".fe, " + base + ".geo and " + base + ".xmd with 4 nodes and 2 elements.\n");
}

TEST(FacetConversion, BrokenFilesGiveOneErrorLineAndResultOne) {
  struct Case {
    const char* text;
    const char* line;  // after "Error: "; the place follows in brackets
    const char* place;
  };
  const Case cases[] = {
      {"BodyID 0\naPoints -2\n", "Point count out of range: -2", "line 2"},
      {"BodyID 0\naPoints 5\n0 0 0 0\n", "Unexpected end of file while reading points.", "line 2"},
      {"BodyID 0\nFacets 1\n0 0 1\n", "Invalid facet record: 0 0 1", "line 3"},
      {"BodyID 0\naPoints 3\n0 0 0 0\n1 1 0 0\n2 0 1 0\nFacets 1\n0 0 1 5\n", "invalid vector subscript",
       "body 0, facet 0"},
      {"BodyID 3\naPoints 1\n0 0 0 0\nFacets 2\n0 0 0 0\n1 0 -1 0\n", "invalid vector subscript", "body 3, facet 1"},
      {"# nothing\n", "Facet info file did not contain any BodyID records.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    const std::string base = dir.file("part");
    writeFile(base + ".facet", c.text);
    const Conversion r = convert(base + ".facet");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, "");
    const std::string place = *c.place ? std::string(", ") + c.place : std::string();
    EXPECT_EQ(r.err, std::string("Error: ") + c.line + " (" + base + ".facet" + place + ")\n");
    EXPECT_FALSE(std::filesystem::exists(base + ".fe")) << "nothing written";
  }
}

TEST(FacetConversion, MissingFileAndUnwritableOutputs) {
  TempDir dir;
  const std::string base = dir.file("part");
  Conversion r = convert(base + ".facet");
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.err, "Error: Cannot open facet info file: " + base + ".facet\n");

  // The group file cannot be made: the mesh file written before it stays.
  writeFile(base + ".facet", readFile(mesherFixture("one_body.facet")));
  std::filesystem::create_directory(base + ".geo");
  r = convert(base + ".facet");
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.err, "Error: Cannot write GEO file: " + base + ".geo\n");
  EXPECT_EQ(readFile(base + ".fe"), readFile(mesherFixture("one_body.fe")));
  EXPECT_FALSE(std::filesystem::exists(base + ".xmd"));

  std::filesystem::remove(base + ".geo");
  std::filesystem::create_directory(base + ".xmd");
  r = convert(base + ".facet");
  EXPECT_EQ(r.err, "Error: Cannot write XMD file: " + base + ".xmd\n");
  std::filesystem::remove(base + ".fe");
  std::filesystem::create_directory(base + ".fe");
  r = convert(base + ".facet");
  EXPECT_EQ(r.err, "Error: Cannot write FE file: " + base + ".fe\n");
}

TEST(FacetConversion, AFullDiskIsAnError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  FacetMesh mesh;
  mesh.nodes.push_back({1, 0.0, 0.0, 0.0});
  try {
    writeFeFile("/dev/full", mesh);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot write FE file: /dev/full");
  }
}

TEST(FacetConversion, ADotInAFolderNameIsNoExtension) {
  TempDir dir;
  const std::filesystem::path folder = dir.path() / "v1.2";
  std::filesystem::create_directory(folder);
  const std::string base = (folder / "part").string();
  writeFile(base + ".facet", readFile(mesherFixture("one_body.facet")));
  const Conversion r = convert(base);
  ASSERT_EQ(r.result, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(base + ".fe"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("v1.fe")));
}

TEST(FacetMeshNames, ReplaceExtension) {
  struct Case {
    const char* path;
    const char* extension;
    const char* expected;
  };
  const Case cases[] = {
      {"/a/part.facet", ".fe", "/a/part.fe"},   {"/a/part.x.xmd", ".geo", "/a/part.x.geo"},
      {"/a/part", ".fe", "/a/part.fe"},         {"/a/v1.2/part", ".fe", "/a/v1.2/part.fe"},
      {"part.facet", ".xmd", "part.xmd"},       {"/a/.facet", ".fe", "/a/.fe"},
      {"/a/part.", ".fe", "/a/part.fe"},        {"", ".fe", ".fe"},
  };
  for (const Case& c : cases) EXPECT_EQ(replaceExtension(c.path, c.extension), c.expected) << c.path;
}

TEST(FacetMeshBuild, OneBodyOneFacet) {
  const FacetMesh mesh = buildFacetMesh({triangleBody(6, {{0, 1, 2}})});
  ASSERT_EQ(mesh.nodes.size(), 3u);
  EXPECT_EQ(mesh.nodes[2].id, 3);
  ASSERT_EQ(mesh.elements.size(), 1u);
  EXPECT_EQ(mesh.elements[0].id, 1);
  EXPECT_EQ(mesh.elements[0].type, "shell3");
  EXPECT_EQ(mesh.elements[0].material, 7);
  EXPECT_EQ(mesh.elements[0].nodes, (Ints{1, 2, 3}));
  EXPECT_EQ(groupLines(mesh), (std::vector<std::string>{"bodyelement 7 1"}));
}

TEST(FacetMeshBuild, FacesEdgesAndVertices) {
  FacetBody a = triangleBody(0, {{0, 1, 2}, {2, 1, 0}});
  a.faces = {{0, {1, 1, 7, -1}}};              // a facet twice, two outside the body
  a.edges = {{2, {0, 1, 1, 2, 0, 9}}, {2, {0}}};  // an adjacent and a later repeat, a point outside
  a.vertexPoints = {2, 5, 0};
  FacetBody b = triangleBody(1, {{0, 1, 2}});
  b.faces = {{0, {0}}};                        // face 0 again: both groups gather
  b.vertexPoints = {1};
  const FacetMesh mesh = buildFacetMesh({a, b});
  EXPECT_EQ(mesh.elements[2].nodes, (Ints{4, 5, 6}));
  EXPECT_EQ(groupLines(mesh), (std::vector<std::string>{
                                  "bodyelement 1 1 2",
                                  "bodyelement 2 3",
                                  "faceelement 1 2 2 3",
                                  "facenode 1 1 2 3 4 5 6",
                                  "edgenode 3 1 1 2 3",
                                  "vertexnode 1 3",
                                  "vertexnode 3 1",
                                  "vertexnode 4 5",
                              }));
}

TEST(FacetMeshBuild, IdsAtTheTopOfTheRangeHaveNoSuccessor) {
  EXPECT_THROW(buildFacetMesh({triangleBody(2147483647, {})}), std::out_of_range);
  FacetBody body = triangleBody(0, {});
  body.faces = {{2147483647, {}}};
  EXPECT_THROW(buildFacetMesh({body}), std::out_of_range);
}

TEST(FacetMeshWrite, CoordinatesReadBackAsTheSameDoubles) {
  const double values[] = {0.1, 1e-5, 1e17, -0.0, 1.0 / 3.0, 123456789.125, 5e-324, 1.7976931348623157e308, -2.5e-4};
  FacetMesh mesh;
  for (std::size_t k = 0; k < std::size(values); ++k) {
    mesh.nodes.push_back({static_cast<int32_t>(k + 1), values[k], -values[k], 0.0});
  }
  TempDir dir;
  writeFeFile(dir.file("n.fe"), mesh);
  const std::string text = readFile(dir.file("n.fe"));
  EXPECT_NE(text.find("node 1 0.10000000000000001 -0.10000000000000001 0\n"), std::string::npos);
  EXPECT_NE(text.find("node 2 1.0000000000000001e-05 "), std::string::npos);
  EXPECT_NE(text.find("node 3 1e+17 -1e+17 0\n"), std::string::npos);
  EXPECT_NE(text.find("node 4 -0 0 0\n"), std::string::npos);
  std::size_t at = text.find('\n') + 1;
  for (std::size_t k = 0; k < std::size(values); ++k) {
    const std::size_t end = text.find('\n', at);
    char* cursor = nullptr;
    const std::string line = text.substr(at, end - at);
    const char* numbers = line.c_str() + line.find(' ', 5) + 1;
    const double x = std::strtod(numbers, &cursor);
    EXPECT_EQ(std::memcmp(&x, &values[k], sizeof x), 0) << line;
    at = end + 1;
  }
}

TEST(QuilletFatalError, CodesGiveTheirTexts) {
  struct Case {
    int32_t code;
    const char* text;
    const char* logged;
  };
  const Case cases[] = {
      {91, "Execution error encounterred !", "Data file creation/read/write error!"},
      {999, "Solver error!", ""},
      {0, "KIVO error encounterred!\n", ""},
      {7, "Execution error encounterred !", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    RecordingWindow window;
    try {
      throwFatalError(c.code);
      FAIL() << "returned";
    } catch (const FatalErrorText& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    EXPECT_EQ(window.text(), c.logged);
  }
}

}  // namespace
}  // namespace vorbix::test
