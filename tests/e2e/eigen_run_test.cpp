// Modal and buckling stages run by the program itself on copies of the eigen examples: both
// eigen routes (the PCGLSS library's Lanczos solution and the subspace iteration on the frontal
// solver) give the closed-form frequencies and loads, agree with each other, and write the
// mode-shape file, read here by the independent reader; a failed eigen solution ends the run
// with a non-zero status and no mode shapes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "bad_input_cases.h"
#include "example_jobs.h"
#include "program_run.h"
#include "support/eib_reader.h"

namespace vorbix::test {
namespace {

enum class Route { Lanczos, Subspace };

const char* routeName(Route route) { return route == Route::Lanczos ? "Lanczos" : "subspace"; }

// Switches the model's eigen solution to the subspace iteration.
void useSubspaceIteration(const std::string& model) {
  std::string text = readFile(model);
  const std::size_t at = text.find("</sys_analysis_eigen>");
  ASSERT_NE(at, std::string::npos);
  text.insert(at, "\t<use_subspaceiteration>1</use_subspaceiteration>\n\t\t");
  writeFile(model, text);
}

void expectInOrder(const std::string& log, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const std::string& part : parts) {
    const std::size_t found = log.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: \"" << part << "\"\n" << log;
    at = found + part.size();
  }
}

constexpr const char* kFrequencyTable = "Mode   Hertz(Cycles/sec)  Frequency(rad/sec)  Period(sec)\n";
constexpr const char* kMultiplierTable = "Mode  Eigenvalue/Multiplier\n";

// Runs an eigen example through one route and checks what every clean eigen run leaves: the
// log with its mode table, the model files, the mode-shape file, no step results and no
// scratch file. Returns the mode-shape file as read.
eib::File runEigenExample(const std::string& name, Route route, const char* table) {
  SCOPED_TRACE(std::string(name) + " by " + routeName(route));
  TempDir dir;
  const std::string model = copyExample(name, dir.path());
  if (route == Route::Subspace) useSubspaceIteration(model);
  const std::string job = dir.file(name);
  EXPECT_EQ(runProgram(dir, model, false), 0);

  const std::string log = readFile(job + ".log");
  std::vector<std::string> order = {"Start Processing...\n", "Starting Eigen Solution ...\n"};
  if (route == Route::Subspace) order.push_back("Iteration 1 No. of Jacobi sweeps = ");
  if (route == Route::Subspace && table == kFrequencyTable)
    order.push_back("No error found in Sturm Sequence Check!\n");
  order.insert(order.end(), {table, "Process finished.\n"});
  expectInOrder(log, order);
  // ("ErrorNorm" of the Lanczos line is no error.)
  EXPECT_EQ(log.find("Error!"), std::string::npos) << log;
  EXPECT_EQ(log.find("Error found"), std::string::npos) << log;
  EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
  // The summary counts the eigen solution's factorisation of the stiffness (once, for its shift;
  // a buckling stage factorises for its static prestress first) and files its time under the
  // solver. The build before counted none for the eigen solution and filed it under "Misc".
  const std::string factorisations = table == kFrequencyTable ? "1" : "2";
  EXPECT_NE(log.find("), factorisations: " + factorisations + "\n"), std::string::npos) << log;
  double solverSeconds = -1.0;
  const std::size_t solverLine = log.find("  Solver: \t");
  if (solverLine != std::string::npos) std::sscanf(log.c_str() + solverLine, "  Solver: \t%lf", &solverSeconds);
  EXPECT_GT(solverSeconds, 0.0) << log;
  EXPECT_EQ(filesIn(dir.path()),
            (std::vector<std::string>{name + ".eib", name + ".fe", name + ".geo", name + ".log", name + ".xmd"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "work")) << "scratch files left in the working folder";
  eib::File file = eib::readEibFile(job + ".eib");
  EXPECT_TRUE(file.sound()) << file.report();
  return file;
}

// Each mode's translational shape has unit length; returns the largest deviation.
double largestNormDeviation(const eib::File& file) {
  const int32_t x = file.column("dispx"), y = file.column("dispy"), z = file.column("dispz");
  const int32_t magnitude = file.column("disp_magnitude");
  EXPECT_TRUE(x > 0 && y > 0 && z > 0 && magnitude > 0);
  double deviation = 0.0;
  for (const auto& solution : file.solutions) {
    for (const eib::Mode& mode : solution) {
      double sum = 0.0;
      for (const std::vector<float>& row : mode.rows) {
        if (row[0] == 0.0f) continue;
        const double length = std::sqrt(double{row[static_cast<std::size_t>(x)]} * row[static_cast<std::size_t>(x)] +
                                        double{row[static_cast<std::size_t>(y)]} * row[static_cast<std::size_t>(y)] +
                                        double{row[static_cast<std::size_t>(z)]} * row[static_cast<std::size_t>(z)]);
        EXPECT_NEAR(row[static_cast<std::size_t>(magnitude)], length, 1e-6);
        sum += length * length;
      }
      deviation = std::max(deviation, std::abs(sum - 1.0));
    }
  }
  return deviation;
}

std::vector<double> eigenvalues(const eib::File& file) {
  std::vector<double> values;
  if (file.solutions.size() != 1) return values;
  for (const eib::Mode& mode : file.solutions[0]) values.push_back(mode.eigenvalue);
  return values;
}

TEST(EigenRun, SlenderCantileverHasTheEulerBernoulliFrequenciesByBothRoutes) {
  const examples::ModalCantileverData beam;
  const eib::File lanczos = runEigenExample("modal_cantilever", Route::Lanczos, kFrequencyTable);
  const eib::File subspace = runEigenExample("modal_cantilever", Route::Subspace, kFrequencyTable);
  const std::vector<double> byLanczos = eigenvalues(lanczos);
  const std::vector<double> bySubspace = eigenvalues(subspace);
  ASSERT_EQ(byLanczos.size(), 6u);
  ASSERT_EQ(bySubspace.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    // Modes 1 and 2, 3 and 4, 5 and 6: bending in x and in y.
    const double exact = beam.bendingFrequency(static_cast<int32_t>(i / 2) + 1);
    EXPECT_NEAR(byLanczos[i], exact, 0.01 * exact) << "mode " << i + 1;
    EXPECT_NEAR(bySubspace[i], byLanczos[i], 1e-6 * byLanczos[i]) << "mode " << i + 1;
  }
  EXPECT_LT(largestNormDeviation(lanczos), 1e-5);
  EXPECT_LT(largestNormDeviation(subspace), 1e-5);
  // Every node has a shape, the clamped ones a zero one.
  const std::map<int32_t, Point> nodes = meshNodes(exampleFile("modal_cantilever", ".fe"));
  const int32_t z = lanczos.column("dispz");
  for (const eib::File* file : {&lanczos, &subspace}) {
    for (const eib::Mode& mode : file->solutions.at(0)) {
      ASSERT_EQ(mode.rows.size(), nodes.size() + 1);
      for (const auto& [id, x] : nodes) {
        const std::vector<float>& row = mode.rows[static_cast<std::size_t>(id)];
        EXPECT_EQ(row[0], 1.0f);
        if (x[2] == 0.0) {
          EXPECT_EQ(row[static_cast<std::size_t>(z)], 0.0f) << "clamped node " << id;
        }
      }
    }
  }
}

// The subspace passes share the right-hand-side columns out over the worker threads and read the
// pivot rows from memory; one thread streams them from the scratch file. Each column's
// arithmetic is the same, so both runs write the same mode-shape file, byte for byte past the
// date header, with the Euler-Bernoulli frequencies.
TEST(EigenRun, SubspacePassesOnFourThreadsWriteTheSameModesAsOnOne) {
  const examples::ModalCantileverData beam;
  std::vector<std::string> files;
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string(threads) + " thread(s)");
    TempDir dir;
    const std::string model = copyExample("modal_cantilever", dir.path());
    useSubspaceIteration(model);
    // An ordinary Poisson's ratio: the slender beam's bending frequencies hardly depend on it.
    std::string text = readFile(model);
    const std::size_t at = text.find("<value>0</value>", text.find("<prop_poisson_ratio>"));
    ASSERT_NE(at, std::string::npos);
    writeFile(model, text.replace(at, 16, "<value>0.3</value>"));
    ASSERT_EQ(runProgram(dir, model, false, {{"NUMBER_OF_PROCESSORS", threads}}), 0);
    const std::string job = dir.file("modal_cantilever");
    EXPECT_NE(readFile(job + ".log").find("Total front forward time"), std::string::npos);
    const eib::File file = eib::readEibFile(job + ".eib");
    ASSERT_TRUE(file.sound()) << file.report();
    const std::vector<double> values = eigenvalues(file);
    ASSERT_EQ(values.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
      const double exact = beam.bendingFrequency(static_cast<int32_t>(i / 2) + 1);
      EXPECT_NEAR(values[i], exact, 0.01 * exact) << "mode " << i + 1;
    }
    files.push_back(readFile(job + ".eib"));
  }
  ASSERT_EQ(files[0].size(), files[1].size());
  ASSERT_GT(files[0].size(), 40u);
  EXPECT_TRUE(files[0].compare(40, std::string::npos, files[1], 40, std::string::npos) == 0)
      << "the mode-shape files differ past the date header";
}

// The example's elements renumbered along the beam first: walked in that order the front would
// hold most of the beam; the subspace route walks them cross-section by cross-section instead
// (a front of a few cross-sections' equations) and gives the Euler-Bernoulli frequencies, the
// Lanczos route's frequencies of the same model, and unit-length mode shapes.
TEST(EigenRun, SubspaceRouteWalksElementsNumberedAlongTheBeamByCrossSections) {
  const examples::ModalCantileverData beam;
  // The example with an ordinary Poisson's ratio and its elements renumbered along the beam first:
  // element 1 + i + across (j + across k) (k along the beam) becomes 1 + k + along (i + across j).
  auto renumberedModel = [&beam](const TempDir& dir) {
    const std::string model = copyExample("modal_cantilever", dir.path());
    std::string settings = readFile(model);
    const std::size_t nu = settings.find("<value>0</value>", settings.find("<prop_poisson_ratio>"));
    EXPECT_NE(nu, std::string::npos);
    writeFile(model, settings.replace(nu, 16, "<value>0.3</value>"));
    const std::string mesh = dir.file("modal_cantilever.fe");
    std::istringstream lines(readFile(mesh));
    std::string text, line;
    std::map<int32_t, std::string> hexas;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string kind;
      int32_t id = 0;
      if (!(words >> kind >> id) || kind != "hexa8") {
        text += line + "\n";
        continue;
      }
      const int32_t r = id - 1;
      const int32_t i = r % beam.across, j = (r / beam.across) % beam.across, k = r / (beam.across * beam.across);
      const int32_t renumbered = 1 + k + beam.along * (i + beam.across * j);
      std::string rest;
      std::getline(words, rest);
      EXPECT_TRUE(hexas.emplace(renumbered, "hexa8 " + std::to_string(renumbered) + rest).second);
    }
    EXPECT_EQ(hexas.size(), static_cast<std::size_t>(beam.across * beam.across * beam.along));
    for (const auto& [id, hexa] : hexas) text += hexa + "\n";
    writeFile(mesh, text);
    return model;
  };

  TempDir byLanczosDir;
  const std::string lanczosModel = renumberedModel(byLanczosDir);
  ASSERT_EQ(runProgram(byLanczosDir, lanczosModel, false, {{"NUMBER_OF_PROCESSORS", "2"}}), 0);
  EXPECT_NE(readFile(byLanczosDir.file("modal_cantilever") + ".log").find("Sparse Lanczos eigen solver"),
            std::string::npos);
  const eib::File lanczos = eib::readEibFile(byLanczosDir.file("modal_cantilever") + ".eib");
  ASSERT_TRUE(lanczos.sound()) << lanczos.report();
  const std::vector<double> byLanczos = eigenvalues(lanczos);
  ASSERT_EQ(byLanczos.size(), 6u);

  TempDir dir;
  const std::string model = renumberedModel(dir);
  useSubspaceIteration(model);
  ASSERT_EQ(runProgram(dir, model, false, {{"NUMBER_OF_PROCESSORS", "2"}}), 0);
  const std::string job = dir.file("modal_cantilever");
  const std::string log = readFile(job + ".log");
  const std::size_t at = log.find("Max front=");
  ASSERT_NE(at, std::string::npos) << log;
  // One cross-section holds (across + 1)^2 nodes of 3 equations.
  const int32_t crossSection = 3 * (beam.across + 1) * (beam.across + 1);
  EXPECT_LE(std::stoi(log.substr(at + 10)), 2 * crossSection) << log.substr(at, 40);
  EXPECT_NE(log.find("No error found in Sturm Sequence Check!\n"), std::string::npos) << log;
  const eib::File file = eib::readEibFile(job + ".eib");
  ASSERT_TRUE(file.sound()) << file.report();
  const std::vector<double> values = eigenvalues(file);
  ASSERT_EQ(values.size(), 6u);
  for (std::size_t m = 0; m < 6; ++m) {
    const double exact = beam.bendingFrequency(static_cast<int32_t>(m / 2) + 1);
    EXPECT_NEAR(values[m], exact, 0.01 * exact) << "mode " << m + 1;
    EXPECT_NEAR(values[m], byLanczos[m], 1e-6 * byLanczos[m]) << "mode " << m + 1;
  }
  EXPECT_LT(largestNormDeviation(file), 1e-5);
}

TEST(EigenRun, PinnedColumnBucklesAtTheEulerLoadByBothRoutes) {
  const examples::PinnedColumnData column;
  const double euler = column.eulerLoad() / column.force;
  const std::vector<double> byLanczos = eigenvalues(runEigenExample("pinned_column", Route::Lanczos, kMultiplierTable));
  const std::vector<double> bySubspace =
      eigenvalues(runEigenExample("pinned_column", Route::Subspace, kMultiplierTable));
  ASSERT_EQ(byLanczos.size(), 1u);
  ASSERT_EQ(bySubspace.size(), 1u);
  EXPECT_NEAR(byLanczos[0], euler, 0.02 * euler);
  EXPECT_NEAR(bySubspace[0], byLanczos[0], 1e-6 * byLanczos[0]);
}

// The eigen solution does not use the solver words: a modal and a buckling stage under every
// word (the multigrid ones hand the element matrices of a static pass to their library and keep
// none) give the direct route's modes, and those the closed-form frequencies and Euler load.
TEST(EigenRun, ModalAndBucklingStagesGiveTheDirectAnswerUnderEverySolverWord) {
  const examples::ModalCantileverData beam;
  const examples::PinnedColumnData column;
  const double euler = column.eulerLoad() / column.force;
  struct Job {
    const char* name;
    std::size_t modes;
  };
  for (const Job job : {Job{"modal_cantilever", 6}, Job{"pinned_column", 1}}) {
    std::vector<double> direct;
    for (const char* word : {"solver_direct", "solver_sparse_iterative", "solver_frontal", "solver_iterative",
                             "solver_gpu"}) {
      SCOPED_TRACE(std::string(job.name) + " under " + word);
      TempDir dir;
      const std::string model = copyExample(job.name, dir.path());
      std::string text = readFile(model);
      const std::size_t nu = text.find("<value>0</value>", text.find("<prop_poisson_ratio>"));
      ASSERT_NE(nu, std::string::npos);
      text.replace(nu, 16, "<value>0.3</value>");
      text = replaced(text, "<solver1>solver_direct</solver1>", std::string("<solver1>") + word + "</solver1>");
      text = replaced(text, "<solver2>solver_direct</solver2>", std::string("<solver2>") + word + "</solver2>");
      writeFile(model, text);
      ASSERT_EQ(runProgram(dir, model, false), 0);
      const std::string log = readFile(dir.file(std::string(job.name) + ".log"));
      // ("ErrorNorm" of the Lanczos line is no error.)
      EXPECT_EQ(log.find("Error!"), std::string::npos) << log;
      EXPECT_EQ(log.find("AMG solve"), std::string::npos) << log;
      const eib::File file = eib::readEibFile(dir.file(std::string(job.name) + ".eib"));
      ASSERT_TRUE(file.sound()) << file.report();
      const std::vector<double> values = eigenvalues(file);
      ASSERT_EQ(values.size(), job.modes);
      if (direct.empty()) {
        direct = values;
        if (job.modes == 1) {
          EXPECT_NEAR(values[0], euler, 0.02 * euler);
        } else {
          for (std::size_t i = 0; i < job.modes; ++i) {
            const double exact = beam.bendingFrequency(static_cast<int32_t>(i / 2) + 1);
            EXPECT_NEAR(values[i], exact, 0.01 * exact) << "mode " << i + 1;
          }
        }
      }
      for (std::size_t i = 0; i < job.modes; ++i) {
        EXPECT_NEAR(values[i], direct[i], 1e-9 * direct[i]) << "mode " << i + 1;
      }
    }
  }
}

// A modal stage of a model without mass: by either route the run stops before the solution,
// naming what is missing, and writes no mode shape.
TEST(EigenRun, FailedEigenSolutionEndsTheRunWithoutModeShapes) {
  struct Case {
    Route route;
    const char* message;
  };
  const char* const noMass =
      "Error! The modal stage has no mass: no node carries a mass and no material gives a density (prop_mass_density; "
      "material 0 (steel) has none), so the model has no natural frequency.\n";
  for (const Case& c : {Case{Route::Lanczos, noMass}, Case{Route::Subspace, noMass}}) {
    SCOPED_TRACE(routeName(c.route));
    TempDir dir;
    const std::string model = copyExample("bar", dir.path());
    std::string text = readFile(model);
    const std::string statik = "<sys_analysis_type>static</sys_analysis_type>";
    const std::size_t at = text.find(statik);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, statik.size(),
                 "<sys_analysis_type>modal</sys_analysis_type>\n\t\t<sys_analysis_eigen>\n\t\t\t<noModes>2</noModes>\n"
                 "\t\t</sys_analysis_eigen>");
    writeFile(model, text);
    if (c.route == Route::Subspace) useSubspaceIteration(model);
    const std::optional<int> status = runProgram(dir, model, true);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    const std::string log = readFile(dir.file("bar.log"));
    expectInOrder(log, {"Starting Eigen Solution ...\n", c.message, "Process finished.\n"});
    EXPECT_FALSE(std::filesystem::exists(dir.file("bar.eib")));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "work")) << "scratch files left in the working folder";
  }
}

}  // namespace
}  // namespace vorbix::test

namespace vorbix::test {
namespace {

// A mesh and its groups with the element numbers moved up so that the first is `first`, as a
// mesher that numbers its line and surface elements before the volume ones leaves them: the
// element records of the mesh file, the body groups and the elements of the face groups (pairs
// of element and face) are renumbered; nodes and node groups stay as they are.
void numberElementsFrom(const std::string& mesh, const std::string& groups, int32_t first) {
  const int32_t shift = first - 1;
  std::istringstream meshLines(readFile(mesh));
  std::string meshText, line;
  int32_t highest = 0;
  while (std::getline(meshLines, line)) {
    std::istringstream words(line);
    std::string kind, rest;
    int32_t id = 0;
    if (line.rfind("/*", 0) == 0 || !(words >> kind >> id) || kind == "node") {
      meshText += line + "\n";
      continue;
    }
    std::getline(words, rest);
    highest = std::max(highest, id + shift);
    meshText += kind + " " + std::to_string(id + shift) + rest + "\n";
  }
  EXPECT_GT(highest, shift) << "no element in " << mesh;
  writeFile(mesh, meshText);

  std::istringstream groupLines(readFile(groups));
  std::string groupText, kind;
  std::size_t position = 0;  // of the next number in the group's list
  while (std::getline(groupLines, line)) {
    std::istringstream words(line);
    std::vector<std::string> items;
    for (std::string word; words >> word;) items.push_back(word);
    std::size_t from = 0;
    if (line.rfind("/*", 0) == 0 || items.empty() || (items.size() > 2 && items[2] == "=")) {
      groupText += line + "\n";
      continue;
    }
    if (line[0] != ' ') {
      kind = items[0];
      position = 0;
      from = 2;
    }
    std::string out = line[0] == ' ' ? "" : items[0] + " " + items[1];
    for (std::size_t k = from; k < items.size(); ++k, ++position) {
      const bool element = kind == "bodyelement" || (kind == "faceelface" && position % 2 == 0);
      const std::string word = element ? std::to_string(std::stoi(items[k]) + shift) : items[k];
      out += " " + word;
    }
    groupText += out + "\n";
  }
  writeFile(groups, groupText);
}

// A cantilevered square plate of tetra10 (10 x 10 x 0.5, clamped along x = 0, four by four
// cells with one through the thickness), steel with Poisson's ratio 0.3: its lowest four modes,
// or its buckling under a compression along x spread over the free edge.
examples::Job tetraPlate(const char* analysis) {
  examples::CantileverData data;
  data.length = 10.0;
  data.width = 10.0;
  data.height = 0.5;
  data.poisson = 0.3;
  examples::Job job = examples::tetraCantilever(4, 4, 1, data);
  job.name = std::string("plate_") + analysis;
  const bool modal = std::string(analysis) == "modal";
  job.xmd = replaced(job.xmd, "<sys_analysis_type>static</sys_analysis_type>",
                     std::string("<sys_analysis_type>") + analysis + "</sys_analysis_type>\n\t\t<sys_analysis_eigen>\n" +
                         "\t\t\t<noModes>" + (modal ? "4" : "1") + "</noModes>\n\t\t</sys_analysis_eigen>");
  if (modal) {
    job.xmd = replaced(job.xmd, "\t</material>",
                       "\t\t<prop_mass_density>\n\t\t\t<value>7.8e-09</value>\n\t\t</prop_mass_density>\n\t</material>");
  } else {
    job.xmd = replaced(job.xmd, "<type_variables i=\"0\">dispz</type_variables>\n\t\t<type_values i=\"0\">",
                       "<type_variables i=\"0\">dispx</type_variables>\n\t\t<type_values i=\"0\">-");
  }
  return job;
}

// One job of the table below, written into a folder, its elements numbered from `first`.
struct GapJob {
  const char* what;
  std::function<std::string(const std::filesystem::path&)> write;  // returns the model path
  std::size_t modes;
  const char* table;
  // The closed-form value of each mode, where there is one, and its tolerance.
  std::function<double(std::size_t)> exact;
  double tolerance = 0.0;
};

std::vector<double> gapRun(const GapJob& job, Route route, int32_t first) {
  SCOPED_TRACE(std::string(job.what) + " by " + routeName(route) + ", elements from " + std::to_string(first));
  TempDir dir;
  const std::string model = job.write(dir.path());
  if (route == Route::Subspace) useSubspaceIteration(model);
  if (first != 1) {
    numberElementsFrom(std::filesystem::path(model).replace_extension(".fe").string(),
                       std::filesystem::path(model).replace_extension(".geo").string(), first);
  }
  const std::optional<int> status = runProgram(dir, model, true);
  const std::string log = readFile(std::filesystem::path(model).replace_extension(".log").string());
  EXPECT_EQ(status, std::optional<int>(0)) << log;
  expectInOrder(log, {"Starting Eigen Solution ...\n", job.table, "Process finished.\n"});
  EXPECT_EQ(log.find("Error!"), std::string::npos) << log;
  const eib::File file = eib::readEibFile(std::filesystem::path(model).replace_extension(".eib").string());
  EXPECT_TRUE(file.sound()) << file.report();
  return eigenvalues(file);
}

// Meshes from a mesher that numbers its volume elements after its line and surface elements
// (the first at 689 or 1707, every number below without an element): by both eigen routes the
// modes and buckling loads are those of the same mesh numbered from 1, and the closed-form
// ones where there is one.
TEST(EigenRun, ElementNumbersWithAGapBelowGiveTheModesOfTheMeshNumberedFromOne) {
  const examples::ModalCantileverData beam{.poisson = 0.3};
  const examples::PinnedColumnData column{.poisson = 0.3};
  const auto generated = [](std::function<examples::Job()> make) {
    return [make](const std::filesystem::path& folder) {
      const examples::Job job = make();
      writeFile((folder / (job.name + ".fe")).string(), job.fe);
      writeFile((folder / (job.name + ".geo")).string(), job.geo);
      const std::string model = (folder / (job.name + ".xmd")).string();
      writeFile(model, job.xmd);
      return model;
    };
  };
  const std::vector<GapJob> jobs = {
      {"hexa8 cantilever, modes", generated([beam] { return examples::modalCantilever(beam); }), 6, kFrequencyTable,
       [beam](std::size_t i) { return beam.bendingFrequency(static_cast<int32_t>(i / 2) + 1); }, 0.01},
      {"hexa8 column, buckling", generated([column] { return examples::pinnedColumn(column); }), 1, kMultiplierTable,
       [column](std::size_t) { return column.eulerLoad() / column.force; }, 0.02},
      {"tetra10 plate, modes", generated([] { return tetraPlate("modal"); }), 4, kFrequencyTable, nullptr},
      {"tetra10 plate, buckling", generated([] { return tetraPlate("buckling"); }), 1, kMultiplierTable, nullptr},
  };
  for (const GapJob& job : jobs) {
    const int32_t first = std::string(job.what).rfind("tetra10", 0) == 0 ? 1707 : 689;
    for (const Route route : {Route::Lanczos, Route::Subspace}) {
      SCOPED_TRACE(std::string(job.what) + " by " + routeName(route));
      const std::vector<double> fromOne = gapRun(job, route, 1);
      const std::vector<double> withGap = gapRun(job, route, first);
      ASSERT_EQ(fromOne.size(), job.modes);
      ASSERT_EQ(withGap.size(), job.modes);
      for (std::size_t i = 0; i < job.modes; ++i) {
        EXPECT_GT(fromOne[i], 0.0) << "mode " << i + 1;
        EXPECT_NEAR(withGap[i], fromOne[i], 1e-9 * std::fabs(fromOne[i])) << "mode " << i + 1;
        if (job.exact) {
          EXPECT_NEAR(withGap[i], job.exact(i), job.tolerance * job.exact(i)) << "mode " << i + 1;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vorbix::test
