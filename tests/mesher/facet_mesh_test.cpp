#include "mesher/facet_mesh.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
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
  EXPECT_EQ(c.out, "Wrote " + base + ".fe, " + base + ".geo and " + base +
                       ".xmd with 4 nodes and 2 elements.\nThe model file " + base +
                       ".xmd is only a template: it needs a material, loads and an analysis before vorbix can run "
                       "it.\n");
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
      // A facet naming a point its body does not have: the facet, the point and the points there are.
      {"BodyID 0\naPoints 3\n0 0 0 0\n1 1 0 0\n2 0 1 0\nFacets 1\n0 0 1 5\n",
       "Facet 0 of body 0 names point 5, but the body has only points 0 to 2", "line 7"},
      {"BodyID 3\naPoints 3\n0 0 0 0\n1 1 0 0\n2 0 1 0\nFacets 2\n1 0 -1 0\n0 0 1 2\n",
       "Facet 1 of body 3 names point -1, but the body has only points 0 to 2", "line 7"},
      {"BodyID 0\naPoints 1\n0 0 0 0\nFacets 1\n0 0 1 0\n",
       "Facet 0 of body 0 names point 1, but the body has only point 0", "line 5"},
      {"BodyID 7\nFacets 1\n0 2 1 0\n", "Facet 0 of body 7 names point 2, but the body has no points", "line 3"},
      {"BodyID 7\nFacets 2\n1 2 1 0\n1 2 1 0\n",
       "Facet 0 of body 7 names point 0, but the body has no points (no line of its Facets block sets the facet)",
       "line 2"},
      {"BodyID 0\naPoints 3\n0 0 0 0\n1 1 0 0\n2 0 1 0\nFacets 1\n0 0 1 nan\n",
       "Expected integer for facet n3, got: nan", "line 7"},
      {"BodyID 0\naPoints 2\n0 0 0 0\n1 1 inf 0\n", "Expected number for point y, got: inf", "line 4"},
      {"", "Facet info file did not contain any BodyID records.", ""},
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

// A facet whose corners lie on one line would become a shell3 element of zero area: the
// conversion stops at it, naming the facet, its body and its line, and writes nothing.
TEST(FacetConversion, AZeroAreaFacetIsRefused) {
  // Points 0 to 4: a right triangle (0, 1, 2), point 3 on the line from 0 to 1, point 4 on
  // point 1.
  const std::string points = "BodyID 2\naPoints 5\n0 0 0 0\n1 2 0 0\n2 0 1 0\n3 0.6 0 0\n4 2 0 0\n";
  struct Case {
    const char* what;
    std::string facets;
    std::string message;  // after "Error: "
    int64_t line;
  };
  const Case cases[] = {
      {"corners on one line", "Facets 2\n0 0 1 2\n1 0 3 1\n", "Facet 1 of body 2 has zero area (corner points 0, 3, 1)",
       10},
      {"a corner twice", "Facets 2\n1 1 2 2\n0 0 1 2\n", "Facet 1 of body 2 has zero area (corner points 1, 2, 2)", 9},
      {"two points at one place", "Facets 1\n0 1 2 4\n", "Facet 0 of body 2 has zero area (corner points 1, 2, 4)", 9},
      {"a facet no line sets", "Facets 2\n0 0 1 2\n0 0 1 2\n",
       "Facet 1 of body 2 has zero area (corner points 0, 0, 0: no line of its Facets block sets it)", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string base = dir.file("part");
    writeFile(base + ".facet", points + c.facets);
    const Conversion r = convert(base + ".facet");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.message + " (" + base + ".facet, line " + std::to_string(c.line) + ")\n");
    for (const char* extension : {".fe", ".geo", ".xmd"}) EXPECT_FALSE(std::filesystem::exists(base + extension));
  }
}

TEST(FacetMeshBuild, SmallAndSlenderTrianglesAreKept) {
  // Area is judged against the size of the triangle: a triangle of micrometres is sound, and so
  // is a sliver whose height is a millionth of its length; one whose height is lost in the
  // rounding of its length is not.
  FacetBody small = triangleBody(0, {{0, 1, 2}});
  for (auto& p : small.points)
    for (double& x : p) x *= 1e-6;
  EXPECT_EQ(buildFacetMesh({small}).elements.size(), 1u);
  FacetBody sliver = triangleBody(0, {{0, 1, 2}});
  sliver.points = {{0, 0, 0}, {1, 0, 0}, {0.5, 1e-6, 0}};
  EXPECT_EQ(buildFacetMesh({sliver}).elements.size(), 1u);
  sliver.points[2] = {1.0 / 3.0, 1e-17, 0};
  try {
    buildFacetMesh({sliver});
    ADD_FAILURE() << "no error";
  } catch (const ZeroAreaFacetError& e) {
    EXPECT_STREQ(e.what(), "Facet 0 of body 0 has zero area (corner points 0, 1, 2)");
    EXPECT_EQ(e.line(), 0) << "a body not read from a file has no lines";
  }
  // On one line in space, away from the axes, as the decimal coordinates of a file give it.
  FacetBody line = triangleBody(5, {{0, 1, 2}});
  line.points = {{0.1, 0.2, 0.3}, {0.4, 0.8, 1.2}, {1.0 / 3.0, 2.0 / 3.0, 1.0}};
  EXPECT_THROW(buildFacetMesh({line}), ZeroAreaFacetError);
}

TEST(FacetConversion, MissingFileAndUnwritableOutputs) {
  TempDir dir;
  const std::string base = dir.file("part");
  Conversion r = convert(base + ".facet");
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.err, "Error: Cannot open facet info file: " + base + ".facet (No such file or directory)\n");

  // The group file cannot be made: the mesh file written before it stays.
  writeFile(base + ".facet", readFile(mesherFixture("one_body.facet")));
  std::filesystem::create_directory(base + ".geo");
  r = convert(base + ".facet");
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.err, "Error: Cannot write GEO file: " + base + ".geo (not a regular file)\n");
  EXPECT_EQ(readFile(base + ".fe"), readFile(mesherFixture("one_body.fe")));
  EXPECT_FALSE(std::filesystem::exists(base + ".xmd"));

  std::filesystem::remove(base + ".geo");
  std::filesystem::create_directory(base + ".xmd");
  r = convert(base + ".facet");
  EXPECT_EQ(r.err, "Error: Cannot write XMD file: " + base + ".xmd (not a regular file)\n");
  std::filesystem::remove(base + ".fe");
  std::filesystem::create_directory(base + ".fe");
  r = convert(base + ".facet");
  EXPECT_EQ(r.err, "Error: Cannot write FE file: " + base + ".fe (not a regular file)\n");
}

// A FIFO in the place of an output would make the conversion wait for a reader for ever.
TEST(FacetConversion, AFifoInThePlaceOfAnOutputIsAnError) {
  struct Case {
    const char* extension;
    const char* kind;
  };
  for (const Case& c : {Case{".fe", "FE"}, Case{".geo", "GEO"}, Case{".xmd", "XMD"}}) {
    SCOPED_TRACE(c.extension);
    TempDir dir;
    const std::string base = dir.file("part");
    writeFile(base + ".facet", readFile(mesherFixture("one_body.facet")));
    ASSERT_EQ(::mkfifo((base + c.extension).c_str(), 0600), 0);
    const Conversion r = convert(base + ".facet");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.err, std::string("Error: Cannot write ") + c.kind + " file: " + base + c.extension +
                         " (not a regular file)\n");
  }
}

// The model file is the one output a user edits (its analysis, materials and conditions): a
// conversion writes it only when there is none, and says when it kept one.
TEST(FacetConversion, AnExistingModelFileIsKept) {
  TempDir dir;
  const std::string base = dir.file("part");
  writeFile(base + ".facet", readFile(mesherFixture("one_body.facet")));
  const std::string edited = readFile(mesherFixture("one_body.xmd")) + "<!-- the user's analysis -->\n";
  writeFile(base + ".xmd", edited);
  writeFile(base + ".fe", "an older mesh\n");
  ModelFileOutcome model = ModelFileOutcome::Written;
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(convertFacetFile(base + ".facet", out, err, &model), 0) << err.str();
  EXPECT_EQ(model, ModelFileOutcome::KeptOwn);
  EXPECT_EQ(out.str(), "Wrote " + base + ".fe and " + base +
                           ".geo with 4 nodes and 2 elements; kept the existing model file " + base + ".xmd.\n")
      << "the user's own model file is no template";
  EXPECT_EQ(readFile(base + ".xmd"), edited);
  EXPECT_EQ(readFile(base + ".fe"), readFile(mesherFixture("one_body.fe"))) << "the mesh is made again";
  EXPECT_EQ(readFile(base + ".geo"), readFile(mesherFixture("one_body.geo")));

  // Through a link the model file is kept as well; without one the stub is written.
  std::filesystem::rename(base + ".xmd", dir.file("elsewhere.xmd"));
  std::filesystem::create_symlink(dir.file("elsewhere.xmd"), base + ".xmd");
  ASSERT_EQ(convertFacetFile(base + ".facet", out, err, &model), 0) << err.str();
  EXPECT_EQ(model, ModelFileOutcome::KeptOwn);
  EXPECT_EQ(readFile(dir.file("elsewhere.xmd")), edited);
  std::filesystem::remove(base + ".xmd");
  ASSERT_EQ(convertFacetFile(base + ".facet", out, err, &model), 0) << err.str();
  EXPECT_EQ(model, ModelFileOutcome::Written);
  EXPECT_EQ(readFile(base + ".xmd"), readFile(mesherFixture("one_body.xmd")));

  // The template of an earlier conversion is kept too, and still called a template.
  out.str("");
  ASSERT_EQ(convertFacetFile(base + ".facet", out, err, &model), 0) << err.str();
  EXPECT_EQ(model, ModelFileOutcome::KeptTemplate);
  EXPECT_EQ(out.str(), "Wrote " + base + ".fe and " + base +
                           ".geo with 4 nodes and 2 elements; kept the existing model file " + base +
                           ".xmd.\n" + modelTemplateNote(base + ".xmd") + "\n");
}

// Only Quillet's own template, byte for byte, is a template: any change makes the file the user's.
TEST(FacetConversion, OnlyTheUntouchedTemplateIsATemplate) {
  TempDir dir;
  const std::string stub = dir.file("stub.xmd");
  ASSERT_TRUE(writeXmdFile(stub));
  EXPECT_TRUE(isModelTemplate(stub));
  const std::string text = readFile(stub);
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"a line added", text + "<!-- material -->\n"},
      {"one byte more", text + " "},
      {"the last line end missing", text.substr(0, text.size() - 1)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    writeFile(dir.file("model.xmd"), c.text);
    EXPECT_FALSE(isModelTemplate(dir.file("model.xmd"))) << c.what;
  }
  EXPECT_FALSE(isModelTemplate(dir.file("missing.xmd")));
  std::filesystem::create_directory(dir.file("folder.xmd"));
  EXPECT_FALSE(isModelTemplate(dir.file("folder.xmd")));
  // A FIFO is not read (that would wait for a writer).
  ASSERT_EQ(::mkfifo(dir.file("pipe.xmd").c_str(), 0600), 0);
  EXPECT_FALSE(isModelTemplate(dir.file("pipe.xmd")));
  std::filesystem::create_symlink(stub, dir.file("link.xmd"));
  EXPECT_TRUE(isModelTemplate(dir.file("link.xmd")));
  EXPECT_EQ(modelTemplateNote("/a/part.xmd"),
            "The model file /a/part.xmd is only a template: it needs a material, loads and an analysis before "
            "vorbix can run it.");
}

// A conversion that fails after reading its facet file leaves no mesh or group file of an earlier
// conversion that could pass for its own; the model file, the user's work, stays. Without a facet
// file to read nothing is touched.
TEST(FacetConversion, EarlierMeshAndGroupFilesGoBeforeTheNewOnes) {
  const std::string good = readFile(mesherFixture("one_body.facet"));
  const std::string bad = "BodyID 0\naPoints 3\n0 0 0 0\n1 1 0 0\n2 0 1 0\nFacets 1\n0 0 1 3\n";
  struct Case {
    const char* what;
    std::string facet;  // empty: no facet file
    bool removed;
  };
  const Case cases[] = {
      {"a facet naming a missing point", bad, true},
      {"an unreadable line", "BodyID 0\naPoints x\n", true},
      {"no body", "# nothing\n", true},
      {"no facet file", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string base = dir.file("part");
    writeFile(base + ".facet", good);
    ASSERT_EQ(convert(base + ".facet").result, 0);
    const std::string model = readFile(base + ".xmd") + "<!-- the user's analysis -->\n";
    writeFile(base + ".xmd", model);
    writeFile(dir.file("other.fe"), "another job's mesh\n");
    if (c.facet.empty()) {
      std::filesystem::remove(base + ".facet");
    } else {
      writeFile(base + ".facet", c.facet);
    }
    const Conversion r = convert(base + ".facet");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(std::filesystem::exists(base + ".fe"), !c.removed);
    EXPECT_EQ(std::filesystem::exists(base + ".geo"), !c.removed);
    EXPECT_EQ(readFile(base + ".xmd"), model);
    EXPECT_EQ(readFile(dir.file("other.fe")), "another job's mesh\n");
  }
}

// Only regular files go: a link in the place of an output stays (the write follows it, as before),
// and so does the file it points to when the conversion fails.
TEST(FacetConversion, ALinkInThePlaceOfAnOutputIsNotRemoved) {
  TempDir dir;
  const std::string base = dir.file("part");
  writeFile(dir.file("kept.fe"), "a mesh kept elsewhere\n");
  std::filesystem::create_symlink(dir.file("kept.fe"), base + ".fe");
  writeFile(base + ".facet", "BodyID 0\nFacets 1\n0 0 1 2\n");
  EXPECT_EQ(convert(base + ".facet").result, 1);
  EXPECT_TRUE(std::filesystem::is_symlink(base + ".fe"));
  EXPECT_EQ(readFile(dir.file("kept.fe")), "a mesh kept elsewhere\n");
  writeFile(base + ".facet", readFile(mesherFixture("one_body.facet")));
  ASSERT_EQ(convert(base + ".facet").result, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(base + ".fe"));
  EXPECT_EQ(readFile(dir.file("kept.fe")), readFile(mesherFixture("one_body.fe")));
}

// A write that stops part-way (a full disk; here the file-size limit) is an error naming the
// file and the system's reason; a model file made part-way is removed, as a later conversion
// would keep it as the user's.
TEST(FacetConversion, AWriteThatStopsPartWayIsAnError) {
  TempDir dir;
  FacetMesh mesh;
  for (int32_t k = 1; k <= 100; ++k) mesh.nodes.push_back({k, 0.1 * k, 0.0, 0.0});
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = before;
  limited.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  std::string feError;
  std::string xmdError;
  try {
    writeFeFile(dir.file("part.fe"), mesh);
  } catch (const std::runtime_error& e) {
    feError = e.what();
  }
  try {
    writeXmdFile(dir.file("part.xmd"));
  } catch (const std::runtime_error& e) {
    xmdError = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(feError, "Cannot write FE file: " + dir.file("part.fe") + " (File too large)");
  EXPECT_EQ(xmdError, "Cannot write XMD file: " + dir.file("part.xmd") + " (File too large)");
  EXPECT_FALSE(std::filesystem::exists(dir.file("part.xmd")));
  // A device is no output file.
  if (std::filesystem::exists("/dev/full")) {
    try {
      writeFeFile("/dev/full", mesh);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Cannot write FE file: /dev/full (not a regular file)");
    }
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
  a.faces = {{0, {1, 1, 7, -1}}};              // a facet twice (written once), two outside the body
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
                                  "faceelement 1 2 3",
                                  "facenode 1 1 2 3 4 5 6",
                                  "edgenode 3 1 2 3",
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
