// Quillet's command line as a user meets it, the real program without a display: -h, --help and
// --version, the lines of a conversion on its two streams and nothing else (no toolkit lines),
// the template note, the earlier outputs a new conversion removes and the files it keeps.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "program_run.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// A conversion takes well under a second; a program still running after this waits for ever.
constexpr std::chrono::seconds kQuilletTimeout(60);

const char* const kUsageStart = "Usage: quillet [file.facet]\n       quillet -h | --help | --version\n";

// A rectangle of two triangles (lines 1 to 10: BodyID, aPoints, five points, Facets, two facets).
const char* const kRectangle =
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

struct QuilletOutcome {
  std::optional<int> status;  // nullopt: killed after the time-out, or ended by a signal
  std::string out;
  std::string err;
};

// Quillet headless on the arguments, with the changes over the usual environment of a run in the
// folder; its two streams pass through files of a folder of their own.
QuilletOutcome runQuillet(const TempDir& dir, const std::vector<std::string>& arguments, Environment changes = {}) {
  TempDir streams;
  Environment environment = programEnvironment(dir);
  environment["XDG_RUNTIME_DIR"] = streams.path().string();
  for (const auto& [name, value] : changes) environment[name] = value;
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
  if (child.start(all, ChildProcess::environment(environment), &actions)) {
    outcome.status = child.wait(kQuilletTimeout);
  } else {
    ADD_FAILURE() << "cannot start " << QUILLET_PROGRAM;
  }
  posix_spawn_file_actions_destroy(&actions);
  outcome.out = readFile(out);
  outcome.err = readFile(err);
  return outcome;
}

// The names and texts of the folder's regular files.
std::map<std::string, std::string> filesOf(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = readFile(entry.path().string());
  }
  return files;
}

std::string templateNote(const std::string& model) {
  return "The model file " + model +
         " is only a template: it needs a material, loads and an analysis before vorbix can run it.\n";
}

// Options and command lines that convert nothing: the status, the exact streams, the folder as
// it was.
TEST(QuilletCli, OptionsAndRefusedCommandLines) {
  struct Case {
    std::vector<std::string> arguments;  // "{facet}" stands for the facet file's path
    int status;
    std::string outStart;  // the start of the standard output ("" for none at all)
    std::string err;       // the start of the standard error stream ("" for none at all)
  };
  const Case cases[] = {
      {{"--help"}, 0, kUsageStart, ""},
      {{"-h"}, 0, kUsageStart, ""},
      // An option that ends the program wins over the file.
      {{"{facet}", "-h"}, 0, kUsageStart, ""},
      {{"--version"}, 0, "Quillet 11.000 (x64), Build 478.594, March 20, 2026\n", ""},
      {{"-x", "{facet}"}, 2, "", std::string("Unknown option: -x\n") + kUsageStart},
      {{"{facet}", "--verbose"}, 2, "", std::string("Unknown option: --verbose\n") + kUsageStart},
      {{"{facet}", "{facet}"}, 2, "", "More than one facet file given: {facet}\n" + std::string(kUsageStart)},
      {{}, 2, "", std::string("No facet file given.\n") + kUsageStart},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string facet = dir.file("part.facet");
    writeFile(facet, kRectangle);
    std::vector<std::string> arguments;
    std::string trace;
    for (const std::string& a : c.arguments) {
      arguments.push_back(a == "{facet}" ? facet : a);
      trace += a + " ";
    }
    SCOPED_TRACE(trace);
    const std::map<std::string, std::string> before = filesOf(dir);
    const QuilletOutcome outcome = runQuillet(dir, arguments);
    EXPECT_EQ(outcome.status, std::optional<int>(c.status));
    std::string err = c.err;
    if (const std::size_t at = err.find("{facet}"); at != std::string::npos) err.replace(at, 7, facet);
    if (c.outStart.empty()) {
      EXPECT_EQ(outcome.out, "");
    } else {
      EXPECT_EQ(outcome.out.rfind(c.outStart, 0), 0u) << outcome.out;
    }
    if (err.empty()) {
      EXPECT_EQ(outcome.err, "");
    } else {
      EXPECT_EQ(outcome.err.rfind(err, 0), 0u) << outcome.err;
    }
    EXPECT_EQ(filesOf(dir), before) << "nothing written";
  }
}

// Quillet belongs to the same build as vorbix: its version line is vorbix's with its own name.
TEST(QuilletCli, VersionIsThatOfTheBuild) {
  TempDir dir;
  const QuilletOutcome quillet = runQuillet(dir, {"--version"});
  const ProgramOutcome vorbix = runToEnd(
      dir, {.arguments = {"--version"}, .changes = {}, .timeout = std::chrono::seconds(60), .keepOutput = true});
  ASSERT_EQ(vorbix.status, std::optional<int>(0)) << vorbix.err;
  const std::string name = "Vorbix ";
  ASSERT_EQ(vorbix.out.rfind(name, 0), 0u) << vorbix.out;
  EXPECT_EQ(quillet.out, "Quillet " + vorbix.out.substr(name.size()));
  EXPECT_EQ(quillet.status, std::optional<int>(0));
}

// One part converted again and again, as a user works on it: each run's exact streams (the
// toolkit's lines, such as those about a missing runtime folder, among none of them) and the
// files it leaves.
TEST(QuilletCli, ConversionsOfOnePart) {
  TempDir dir;
  const std::string facet = dir.file("part.facet");
  const std::string fe = dir.file("part.fe");
  const std::string geo = dir.file("part.geo");
  const std::string xmd = dir.file("part.xmd");
  const std::string completed =
      "<?xml version=\"1.0\"?>\n<feamodel>\n  <!-- part, completed by hand -->\n</feamodel>\n";
  writeFile(dir.file("other.fe"), "another job's mesh\n");
  struct Step {
    const char* what;
    std::function<void()> prepare;
    Environment changes;
    int status;
    std::string out;
    std::string err;
    std::vector<std::string> present;  // besides part.facet and other.fe
    std::vector<std::string> absent;
  };
  const std::string wrote = "Wrote " + fe + ", " + geo + " and " + xmd + " with 5 nodes and 2 elements.\n";
  const std::string wroteKept =
      "Wrote " + fe + " and " + geo + " with 5 nodes and 2 elements; kept the existing model file " + xmd + ".\n";
  const std::string keptBox = "fe/geo created! The existing model file " + xmd + " was kept.\n";
  const std::string missingPoint = "Error: Facet 1 of body 0 names point 7, but the body has only points 0 to 4 (" +
                                   facet + ", line 10)\n";
  const Step steps[] = {
      {"the first conversion writes the template", [&] { writeFile(facet, kRectangle); },
       {{"XDG_RUNTIME_DIR", std::nullopt}}, 0, wrote + templateNote(xmd), "xmd/fe/geo created!\n",
       {"part.fe", "part.geo", "part.xmd"}, {}},
      {"a second keeps the template and still calls it one", [] {}, {}, 0, wroteKept + templateNote(xmd),
       keptBox, {"part.fe", "part.geo", "part.xmd"}, {}},
      {"a facet naming a missing point: the earlier mesh goes, the model stays",
       [&] {
         std::string text = kRectangle;
         text.replace(text.find("1 0 2 3\n"), 8, "1 0 2 7\n");
         writeFile(facet, text);
       },
       {}, 1, "", missingPoint, {"part.xmd"}, {"part.fe", "part.geo"}},
      {"the user completes the model: it is kept and called no template",
       [&] {
         writeFile(facet, kRectangle);
         writeFile(xmd, completed);
       },
       {}, 0, wroteKept, keptBox, {"part.fe", "part.geo", "part.xmd"}, {}},
      {"the facet file gone: nothing to read, nothing touched", [&] { std::filesystem::remove(facet); }, {}, 1, "",
       "Error: Cannot open facet info file: " + facet + " (No such file or directory)\n",
       {"part.fe", "part.geo", "part.xmd"}, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.prepare();
    const QuilletOutcome outcome = runQuillet(dir, {facet}, step.changes);
    EXPECT_EQ(outcome.status, std::optional<int>(step.status));
    EXPECT_EQ(outcome.out, step.out);
    EXPECT_EQ(outcome.err, step.err);
    for (const std::string& name : step.present) EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
    for (const std::string& name : step.absent) EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
    EXPECT_EQ(readFile(dir.file("other.fe")), "another job's mesh\n");
  }
  EXPECT_EQ(readFile(xmd), completed) << "the user's model file is never replaced";
  const std::string mesh = readFile(fe);
  EXPECT_NE(mesh.find("node 5 0.5 0 0\n"), std::string::npos) << mesh;
  EXPECT_NE(mesh.find("shell3 2 1 1 3 4\n"), std::string::npos) << mesh;
}

// A facet file whose name is not UTF-8 ("p\xe9", as a Latin-1 system names it) is opened as
// given, and coordinates near 1e200 (whose squares overflow) make the same two triangles as the
// rectangle of ordinary size.
TEST(QuilletCli, ANameThatIsNotUtf8AndHugeCoordinatesAreTaken) {
  TempDir dir;
  const std::string facet = dir.file("p\xe9.facet");
  writeFile(facet,
            "BodyID 0\naPoints 5\n0 0 0 0\n1 2e200 0 0\n2 2e200 1.5e200 0\n3 0 1.5e200 0\n4 0.5e200 0 0\n"
            "Facets 2\n0 0 1 2\n1 0 2 3\n");
  const QuilletOutcome outcome = runQuillet(dir, {facet});
  EXPECT_EQ(outcome.status, std::optional<int>(0)) << outcome.err;
  const std::string mesh = readFile(dir.file("p\xe9.fe"));
  for (const char* line : {"shell3 1 1 1 2 3\n", "shell3 2 1 1 3 4\n"}) {
    EXPECT_NE(mesh.find(line), std::string::npos) << line << mesh;
  }
  EXPECT_TRUE(std::filesystem::exists(dir.file("p\xe9.geo")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("p\xe9.xmd")));
}

// What the note says is so: vorbix refuses the template as Quillet writes it, and its first line
// on the terminal names what the template lacks (not a line of the run's tidying up).
TEST(QuilletCli, TheTemplateNeedsCompletingBeforeVorbixRunsIt) {
  TempDir dir;
  writeFile(dir.file("part.facet"), kRectangle);
  ASSERT_EQ(runQuillet(dir, {dir.file("part.facet")}).status, std::optional<int>(0));
  const ProgramOutcome run = runToEnd(dir, {.arguments = {dir.file("part.xmd"), "-o", "autoexit"},
                                            .changes = {},
                                            .timeout = std::chrono::seconds(120),
                                            .keepOutput = true});
  ASSERT_TRUE(run.status.has_value()) << "vorbix did not end by itself";
  EXPECT_NE(*run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
            "Run failed: Error! The model has no material and no analysis type (sys_analysis_type): there is "
            "nothing to compute.");
}

// A display named but out of reach (a stale DISPLAY over a remote shell): the conversion runs
// without a window and says so in one line, in place of the toolkit's abort.
TEST(QuilletCli, AnUnreachableDisplayGivesARunWithoutAWindow) {
  const std::string display = ":987";
  if (std::filesystem::exists("/tmp/.X11-unix/X987")) GTEST_SKIP() << "display " << display << " exists here";
  TempDir dir;
  writeFile(dir.file("part.facet"), kRectangle);
  const QuilletOutcome outcome = runQuillet(dir, {dir.file("part.facet")},
                                            {{"QT_QPA_PLATFORM", std::nullopt}, {"DISPLAY", display}});
  EXPECT_EQ(outcome.status, std::optional<int>(0));
  EXPECT_EQ(outcome.err,
            "Cannot connect to the display " + display + "; running without a window.\nxmd/fe/geo created!\n");
  EXPECT_EQ(outcome.out.rfind("Wrote " + dir.file("part.fe"), 0), 0u) << outcome.out;
  EXPECT_TRUE(std::filesystem::exists(dir.file("part.geo")));
}

}  // namespace
}  // namespace vorbix::test
