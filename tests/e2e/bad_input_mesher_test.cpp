// Quillet, the mesh generator, as a user runs it without a display: bad facet files and command
// lines end with a non-zero status, one clear line on the standard error stream naming the file
// and the line, and the folder as it was; a model file the user completed is never replaced by
// Quillet's stub, and the program runs it again on the new mesh with the right numbers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bad_input_mesher.h"
#include "example_jobs.h"
#include "program_run.h"
#include "support/child_process.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// A conversion takes well under a second; a program still running after this waits for ever.
constexpr std::chrono::seconds kQuilletTimeout(60);

struct QuilletOutcome {
  std::optional<int> status;  // nullopt: killed after the time-out, or ended by a signal
  std::string out;
  std::string err;
};

// The environment of a run in the folder, with the window's profile kept out of it (the
// program saves its placement as it closes).
std::vector<std::string> quilletEnvironment(const TempDir& dir, const TempDir& profile) {
  Environment environment = programEnvironment(dir);
  environment["XDG_CONFIG_HOME"] = profile.file("config");
  environment["XDG_RUNTIME_DIR"] = profile.path().string();
  return ChildProcess::environment(environment);
}

// Quillet on the arguments, headless, its two streams kept in files of a folder of their own.
QuilletOutcome runQuillet(const TempDir& dir, const std::vector<std::string>& arguments) {
  TempDir streams;
  const std::string out = streams.file("stdout.txt");
  const std::string err = streams.file("stderr.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all{QUILLET_PROGRAM};
  all.insert(all.end(), arguments.begin(), arguments.end());
  ChildProcess child;
  QuilletOutcome outcome;
  if (child.start(all, quilletEnvironment(dir, streams), &actions)) {
    outcome.status = child.wait(kQuilletTimeout);
  } else {
    ADD_FAILURE() << "cannot start " << QUILLET_PROGRAM;
  }
  posix_spawn_file_actions_destroy(&actions);
  outcome.out = readFile(out);
  outcome.err = readFile(err);
  return outcome;
}

// Every entry of the folder, and below it, with what it is: the bytes of a regular file, the
// target of a link, or its kind. Nothing is opened but regular files (a FIFO would block).
std::map<std::string, std::string> folderState(const std::filesystem::path& folder) {
  std::map<std::string, std::string> state;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = std::filesystem::relative(entry.path(), folder).string();
    const std::filesystem::file_status status = entry.symlink_status();
    if (std::filesystem::is_symlink(status)) {
      state[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
    } else if (std::filesystem::is_regular_file(status)) {
      state[name] = "file: " + readFile(entry.path().string());
    } else if (std::filesystem::is_directory(status)) {
      state[name] = "folder";
    } else {
      state[name] = "other";
    }
  }
  return state;
}

std::string withFolder(std::string text, const std::filesystem::path& folder) {
  const std::string mark = "{dir}";
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    text.replace(at, mark.size(), folder.string());
    at += folder.string().size();
  }
  return text;
}

// A refused conversion: the status, the message first on the standard error stream, nothing on
// the standard output, and the folder as it was: no file written, none changed, none removed.
void expectRefused(const QuilletBadInput& c) {
  SCOPED_TRACE(c.what);
  TempDir dir;
  // Another job's files in the same folder.
  writeFile(dir.file("other.xmd"), "<feamodel/>\n");
  writeFile(dir.file("other.fe"), "node 1 0 0 0\n");
  const std::vector<std::string> arguments = c.prepare(dir.path());
  const std::map<std::string, std::string> before = folderState(dir.path());

  const QuilletOutcome outcome = runQuillet(dir, arguments);
  ASSERT_TRUE(outcome.status.has_value()) << "the program did not end by itself";
  EXPECT_EQ(*outcome.status, c.status);
  const std::string message = withFolder(c.message, dir.path());
  EXPECT_EQ(outcome.err.rfind(message, 0), 0u) << "expected first:\n" << message << "got:\n" << outcome.err;
  // Without a display the reason is the last word: no general line after it hides it.
  EXPECT_EQ(outcome.err.find("Error or Warning found!"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(folderState(dir.path()), before);
}

TEST(BadInputQuillet, EndsWithNonZeroStatusItsMessageAndTheFolderUnchanged) {
  for (const QuilletBadInput& c : quilletBadInputs()) expectRefused(c);
}

TEST(BadInputQuillet, AModelFileTheUserCompletedIsKept) {
  TempDir dir;
  const std::string facet = dir.file("part.facet");
  writeFile(facet, kQuilletRectangle);
  const std::string model = "<?xml version=\"1.0\"?>\n<feamodel>\n  <!-- the analysis of part, by hand -->\n</feamodel>\n";
  writeFile(dir.file("part.xmd"), model);
  writeFile(dir.file("part.fe"), "node 1 0 0 0\n");

  const QuilletOutcome outcome = runQuillet(dir, {facet});
  ASSERT_EQ(outcome.status, std::optional<int>(0)) << outcome.err;
  EXPECT_EQ(readFile(dir.file("part.xmd")), model);
  EXPECT_EQ(outcome.out, "Wrote " + dir.file("part.fe") + " and " + dir.file("part.geo") +
                             " with 5 nodes and 2 elements; kept the existing model file " + dir.file("part.xmd") +
                             ".\n");
  EXPECT_EQ(outcome.err, "fe/geo created! The existing model file " + dir.file("part.xmd") + " was kept.\n");
  const std::string mesh = readFile(dir.file("part.fe"));
  EXPECT_NE(mesh.find("node 3 2 1.5 0\n"), std::string::npos) << mesh;
  EXPECT_NE(mesh.find("shell3 2 1 1 3 4\n"), std::string::npos) << mesh;

  // Without a model file the stub is written, and a second conversion keeps it.
  std::filesystem::remove(dir.file("part.xmd"));
  QuilletOutcome first = runQuillet(dir, {facet});
  ASSERT_EQ(first.status, std::optional<int>(0)) << first.err;
  EXPECT_EQ(first.err, "xmd/fe/geo created!\n");
  const std::string stub = readFile(dir.file("part.xmd"));
  EXPECT_NE(stub.find("<data_title>plorn</data_title>"), std::string::npos) << stub;
  QuilletOutcome second = runQuillet(dir, {facet});
  ASSERT_EQ(second.status, std::optional<int>(0)) << second.err;
  EXPECT_EQ(readFile(dir.file("part.xmd")), stub);
}

TEST(BadInputQuillet, TwoConversionsOfOneFacetFileAtOnceWriteWhatOneWrites) {
  TempDir alone;
  writeFile(alone.file("part.facet"), kQuilletRectangle);
  ASSERT_EQ(runQuillet(alone, {alone.file("part.facet")}).status, std::optional<int>(0));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    const std::string facet = dir.file("part.facet");
    writeFile(facet, kQuilletRectangle);
    TempDir profile;
    std::vector<ChildProcess> children(2);
    for (ChildProcess& child : children) {
      ASSERT_TRUE(child.start({QUILLET_PROGRAM, facet}, quilletEnvironment(dir, profile)));
    }
    for (ChildProcess& child : children) EXPECT_EQ(child.wait(kQuilletTimeout), std::optional<int>(0));
    for (const char* extension : {".fe", ".geo", ".xmd"}) {
      EXPECT_EQ(readFile(dir.file(std::string("part") + extension)), readFile(alone.file(std::string("part") + extension)))
          << extension;
    }
  }
}

// ---- A part meshed again under its completed model -------------------------------------------

// A tube of radius R and length L along z as a facet file: n points around on m + 1 rings, two
// triangles per cell; its bottom and top rings as EDGE 0 and 1 and the points at 0, 90, 180 and
// 270 degrees of the bottom ring as vertex points.
struct Tube {
  int32_t around = 12;
  int32_t along = 2;
  double length = 3.0;
  double radius = 1.5;
  int32_t point(int32_t i, int32_t j) const { return (i % around) + around * j; }

  std::string facets() const {
    std::string text = "BodyID 0\nName \"tube\"\naPoints " + std::to_string(around * (along + 1)) + "\n";
    char line[160];
    for (int32_t j = 0; j <= along; ++j)
      for (int32_t i = 0; i < around; ++i) {
        const double phi = 2.0 * M_PI * i / around;
        std::snprintf(line, sizeof line, "%d %.17g %.17g %.17g\n", point(i, j), radius * std::cos(phi),
                      radius * std::sin(phi), length * j / along);
        text += line;
      }
    text += "Facets " + std::to_string(2 * around * along) + "\n";
    int32_t facet = 0;
    for (int32_t j = 0; j < along; ++j)
      for (int32_t i = 0; i < around; ++i) {
        std::snprintf(line, sizeof line, "%d %d %d %d\n%d %d %d %d\n", facet, point(i, j), point(i + 1, j),
                      point(i + 1, j + 1), facet + 1, point(i, j), point(i + 1, j + 1), point(i, j + 1));
        text += line;
        facet += 2;
      }
    std::string bottom = "EDGE 0", top = "EDGE 1";
    for (int32_t i = 0; i < around; ++i) {
      bottom += " " + std::to_string(point(i, 0));
      top += " " + std::to_string(point(i, along));
    }
    text += bottom + "\n" + top + "\npaVertexPoint";
    for (int32_t q = 0; q < 4; ++q) text += " " + std::to_string(point(q * around / 4, 0));
    return text + "\n";
  }
};

// The wall of the tube and its load.
struct TubeLoad {
  double thickness = 0.03;
  double young = 2.1e5;
  double poisson = 0.3;
  double force = 9.0;  // axial, spread evenly over the nodes of the top ring
  // The polygon's wall area: n chords of 2 R sin(pi / n) times the thickness.
  double strain(const Tube& t) const {
    return force / (young * t.around * 2.0 * t.radius * std::sin(M_PI / t.around) * thickness);
  }
};

std::string nodeCondition(const std::string& type, const std::vector<int32_t>& geometry, const std::string& variable,
                          double value) {
  std::string x = "  <boundary_condition><type>" + type + "</type>";
  for (std::size_t i = 0; i < geometry.size(); ++i) {
    x += "<geometry i=\"" + std::to_string(i) + "\">" + std::to_string(geometry[i]) + "</geometry>";
  }
  x += "<type_variables i=\"0\">" + variable + "</type_variables><type_values i=\"0\">" + exactNumber(value) +
       "</type_values>";
  x += "<time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">0</time_values>"
       "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time></boundary_condition>\n";
  return x;
}

// Quillet's stub completed as a user does: a static stage, the wall material on the body group
// (kind 4, key 1), the bottom ring held axially (edge group, kind 8, key 1), two pairs of vertex
// points holding the rigid motions across (kind 10), the load on the top ring (edge key 2).
std::string completedModel(const std::string& stub, const Tube& tube, const TubeLoad& load) {
  std::string model = stub;
  const std::size_t systemEnd = model.find("</system>");
  EXPECT_NE(systemEnd, std::string::npos) << model;
  if (systemEnd == std::string::npos) return model;
  model.insert(systemEnd,
               "  <sys_analysis_type>static</sys_analysis_type>\n"
               "  <sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>\n"
               "  <sys_timestep><start_time>0</start_time><finish_time>1</finish_time>"
               "<start_time_increment>1</start_time_increment></sys_timestep>\n"
               "  <sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2>"
               "</sys_timestep_solver>\n"
               "  <sys_timestep_solver_tolerance><errornorm>0.001</errornorm><maxiter>5</maxiter>"
               "<bool_automaticstep>0</bool_automaticstep><minstepsize>0.1</minstepsize><maxstepsize>1</maxstepsize>"
               "</sys_timestep_solver_tolerance>\n");
  std::string items = "  <material><name>tube wall</name><material_type i=\"0\">continuum_field</material_type>"
                      "<geometry i=\"0\">4</geometry><geometry i=\"1\">1</geometry>"
                      "<prop_young_modulus><value>" +
                      exactNumber(load.young) + "</value></prop_young_modulus><prop_poisson_ratio><value>" +
                      exactNumber(load.poisson) + "</value></prop_poisson_ratio><prop_thickness><value>" +
                      exactNumber(load.thickness) + "</value></prop_thickness></material>\n";
  items += nodeCondition("bc_nodefixed", {8, 1}, "dispz", 0.0);
  items += nodeCondition("bc_nodefixed", {10, 1, 10, 3}, "dispy", 0.0);
  items += nodeCondition("bc_nodefixed", {10, 2, 10, 4}, "dispx", 0.0);
  items += nodeCondition("bc_nodeapplied", {8, 2}, "dispz", load.force / tube.around);
  const std::size_t end = model.rfind("</feamodel>");
  EXPECT_NE(end, std::string::npos) << model;
  if (end != std::string::npos) model.insert(end, items);
  return model;
}

// Uniform axial tension of the polygonal tube: w = eps z, and the section shrinks by nu eps.
void expectUniformTension(const TempDir& dir, const Tube& tube, const TubeLoad& load) {
  const oub::File results = oub::readOubFile(dir.file("tube.oub"));
  ASSERT_TRUE(results.sound()) << results.report();
  ASSERT_FALSE(results.steps.empty());
  std::map<std::string, std::size_t> column;
  for (std::size_t c = 0; c < results.nodeNames.size(); ++c) column.emplace(results.nodeNames[c], c + 1);
  const std::map<int32_t, Point> nodes = meshNodes(dir.file("tube.fe"));
  ASSERT_EQ(nodes.size(), static_cast<std::size_t>(tube.around * (tube.along + 1)));
  const double eps = load.strain(tube);
  const oub::Step& step = results.steps.back();
  for (const auto& [id, x] : nodes) {
    const std::vector<float>& row = step.rows.at(static_cast<std::size_t>(id));
    EXPECT_NEAR(row[column["dispz"]], eps * x[2], 1e-4 * eps * tube.length) << id;
    EXPECT_NEAR(row[column["dispx"]], -load.poisson * eps * x[0], 1e-4 * eps * tube.radius) << id;
    EXPECT_NEAR(row[column["dispy"]], -load.poisson * eps * x[1], 1e-4 * eps * tube.radius) << id;
  }
}

TEST(QuilletRun, APartMeshedAgainKeepsItsCompletedModelAndRunsOnTheNewMesh) {
  TempDir dir;
  const TubeLoad load;
  const std::string facet = dir.file("tube.facet");
  const std::string model = dir.file("tube.xmd");
  Tube tube;
  writeFile(facet, tube.facets());
  ASSERT_EQ(runQuillet(dir, {facet}).status, std::optional<int>(0));
  writeFile(model, completedModel(readFile(model), tube, load));
  const std::string completed = readFile(model);
  ASSERT_EQ(runProgram(dir, model, true), std::optional<int>(0)) << readFile(dir.file("tube.log"));
  expectUniformTension(dir, tube, load);

  // The part made longer and meshed finer: the new mesh under the same analysis.
  tube.length = 4.5;
  tube.along = 5;
  tube.around = 16;
  writeFile(facet, tube.facets());
  const QuilletOutcome again = runQuillet(dir, {facet});
  ASSERT_EQ(again.status, std::optional<int>(0)) << again.err;
  EXPECT_NE(again.out.find("kept the existing model file " + model), std::string::npos) << again.out;
  EXPECT_EQ(readFile(model), completed);
  // The load per node of the completed model stays that of 12 nodes on the top ring; the total
  // on the 16 nodes of the new ring is 16 / 12 of it.
  TubeLoad scaled = load;
  scaled.force = load.force * 16.0 / 12.0;
  ASSERT_EQ(runProgram(dir, model, true), std::optional<int>(0)) << readFile(dir.file("tube.log"));
  expectUniformTension(dir, tube, scaled);
}

}  // namespace
}  // namespace vorbix::test
