// The element pass of real runs on one worker thread and on several: whichever worker takes which
// element, and however many the loop wakes, the sums that several elements add to (the element
// matrices, the nodal sums, the lumped inertia of a transient run) reach the solver in the same
// order, so the results are the same to the last bit; and they are right.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "field_run.h"
#include "program_run.h"
#include "support/eib_reader.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// The tied cantilever of the examples as a modal run of its 10 lowest modes, of steel (rho 7.8e-9,
// nu 0.3).
std::string writeTiedModalModel(const TempDir& dir) {
  const std::string model = copyExample("tied_cantilever", dir.path());
  std::string xmd = readFile(model);
  xmd = replaced(xmd, "<sys_analysis_type>static</sys_analysis_type>",
                 "<sys_analysis_type>modal</sys_analysis_type>\n\t\t<sys_analysis_eigen>\n\t\t\t<noModes>10</noModes>"
                 "\n\t\t</sys_analysis_eigen>");
  xmd = replaced(xmd, "<prop_poisson_ratio>\n\t\t\t<value>0</value>",
                 "<prop_mass_density>\n\t\t\t<value>7.8e-09</value>\n\t\t</prop_mass_density>\n\t\t"
                 "<prop_poisson_ratio>\n\t\t\t<value>0.3</value>");
  writeFile(model, xmd);
  return model;
}

// The tied cantilever of the examples (a 5 x 1 x 1 hexa8 root half glued to a 10 x 2 x 2 tip half
// across their non-matching interface at x = 5; 10 x 1 x 1, E 200000, clamped at x = 0) as a
// modal run of its 10 lowest modes, of steel in N, mm and s (rho 7.8e-9, nu 0.3). Its tied
// elements are condensed onto their masters and read whole, the others by their solved
// variables only. On one, four and eight threads the frequencies are the same to the last bit.
// Against the peer solver ccx on the same meshes (C3D8I, the root half's face at x = 5 as the
// master surface of a *TIE whose slaves are the tip half's nodes there, *FREQUENCY):
//   - the first torsion mode (the fifth), 78,509 Hz;
//   - the first axial mode (the sixth), 127,198 Hz, and the rod's closed form
//     sqrt(E / rho) / 4L = 126,592 Hz.
// Its first bending pair (7,488 Hz) lies 8 % below beam theory's 8,180 Hz, as the one-piece
// 10x1x1 mesh's (7,446 Hz) lies 9 % below the peer's C3D8I there (8,196 Hz): the default hexa8
// rule is that soft in bending with one element across the beam, and right once refined across
// it too (solid_modes_test.cpp).
TEST(ElementThreadsRun, TiedModalRunHasTheSameFrequenciesOnOneFourAndEightThreads) {
  std::map<std::string, std::vector<double>> frequencies;
  for (const char* processors : {"1", "4", "8"}) {
    SCOPED_TRACE(processors);
    TempDir dir;
    const std::string model = writeTiedModalModel(dir);
    ASSERT_EQ(runProgram(dir, model, true, {{"NUMBER_OF_PROCESSORS", processors}}), std::optional<int>(0))
        << readFile(dir.file("tied_cantilever.log"));
    const eib::File file = eib::readEibFile(dir.file("tied_cantilever.eib"));
    ASSERT_TRUE(file.sound()) << file.report();
    ASSERT_EQ(file.solutions.size(), 1u);
    ASSERT_EQ(file.solutions[0].size(), 10u);
    std::vector<double>& mine = frequencies[processors];
    for (const eib::Mode& mode : file.solutions[0]) mine.push_back(mode.eigenvalue);
    EXPECT_NEAR(mine[4], 78509.21, 1e-3 * 78509.21);
    EXPECT_NEAR(mine[5], 127197.6, 1e-3 * 127197.6);
    const double rod = std::sqrt(200000.0 / 7.8e-9) / (4.0 * 10.0);
    EXPECT_NEAR(mine[5], rod, 0.01 * rod);
    // The bending modes come in pairs of the square section.
    EXPECT_NEAR(mine[0], mine[1], 1e-9 * mine[0]);
  }
  EXPECT_EQ(frequencies["4"], frequencies["1"]);
  EXPECT_EQ(frequencies["8"], frequencies["1"]);
}

// The temperature of a rod 0 <= x <= L insulated but at x = 0, held at 0 and there raised to
// 100 over the first second and then held (u(0, t) = 100 min(t, 1)), of diffusivity alpha, at
// x and t >= 1: by Duhamel's principle on the modes sin(l_n x), l_n = (2n - 1) pi / 2L, of the
// rod held at x = 0 and insulated at x = L,
//   u = 100 - sum_n 100 b_n (1 - exp(-alpha l_n^2)) / (alpha l_n^2) exp(-alpha l_n^2 (t - 1)) sin(l_n x),
// b_n = 4 / ((2n - 1) pi).
double rampedRodTemperature(double x, double t, double length, double alpha) {
  const double pi = std::acos(-1.0);
  double u = 100.0;
  for (int n = 1; n < 2000; ++n) {
    const double l = (2.0 * n - 1.0) * pi / (2.0 * length);
    const double rate = alpha * l * l;
    const double b = 4.0 / ((2.0 * n - 1.0) * pi);
    u -= 100.0 * b * (1.0 - std::exp(-rate)) / rate * std::exp(-rate * (t - 1.0)) * std::sin(l * x);
  }
  return u;
}

// The beam of 18 x 5 x 5 hexa8 (10 x 1 x 1) as a conductor (k 50, rho 7.8, c 0.46: a
// diffusivity of 13.94) whose end x = 0 is raised to 100 over the first second and held, its
// other faces insulated, for 4 s in steps of 0.1 s. The capacity of a dynamic pass goes to the
// nodes' lumped-inertia records, which several elements add to: on four threads each record
// takes its elements' terms in element order, as on one, so every step's temperatures are the
// same to the last bit. Half way and at the far end they follow the rod's series solution within
// half a degree (72.75 against 72.84 and 61.47 against 61.60 at 4 s).
TEST(ElementThreadsRun, TransientConductionIsTheSameAtEveryStepOnOneAndFourThreads) {
  examples::CantileverData beam;
  beam.poisson = 0.3;
  std::map<std::string, std::vector<std::vector<float>>> temperatures;
  for (const char* processors : {"1", "4"}) {
    SCOPED_TRACE(processors);
    TempDir dir;
    examples::Job job = examples::hexaCantilever(18, 5, 5, beam);
    job.xmd = transientConductionBeamXmd(4, 0.1, 0.01);
    writeFile(dir.file(job.name + ".xmd"), job.xmd);
    writeFile(dir.file(job.name + ".fe"), job.fe);
    writeFile(dir.file(job.name + ".geo"), job.geo);
    ASSERT_EQ(runProgram(dir, dir.file(job.name + ".xmd"), true, {{"NUMBER_OF_PROCESSORS", processors}}),
              std::optional<int>(0))
        << readFile(dir.file(job.name + ".log"));
    const oub::File file = oub::readOubFile(dir.file(job.name + ".oub"));
    ASSERT_TRUE(file.sound()) << file.report();
    ASSERT_GE(file.steps.size(), 40u);
    size_t column = 0;
    for (size_t c = 0; c < file.nodeNames.size(); ++c) {
      if (file.nodeNames[c] == "temp") column = c + 1;
    }
    ASSERT_NE(column, 0u) << "no temperature column";
    std::vector<std::vector<float>>& mine = temperatures[processors];
    for (const oub::Step& step : file.steps) {
      mine.emplace_back();
      for (const std::vector<float>& row : step.rows) {
        if (!row.empty() && row[0] != 0.0f) mine.back().push_back(row[column]);
      }
    }
    // The last step's mean temperature on the cross sections at x = 5 and x = 10 against the rod.
    const std::map<int32_t, Point> nodes = meshNodes(dir.file(job.name + ".fe"));
    const oub::Step& last = file.steps.back();
    EXPECT_NEAR(last.time, 4.0, 1e-9);
    const double alpha = 50.0 / (7.8 * 0.46);
    for (const double x : {5.0, 10.0}) {
      double sum = 0.0;
      int count = 0;
      for (const auto& [id, p] : nodes) {
        if (std::fabs(p[0] - x) > 1e-6) continue;
        sum += last.rows.at(static_cast<size_t>(id)).at(column);
        ++count;
      }
      ASSERT_GT(count, 0);
      const double expected = rampedRodTemperature(x, 4.0, 10.0, alpha);
      EXPECT_NEAR(sum / count, expected, 0.5) << "x = " << x;
    }
  }
  EXPECT_EQ(temperatures["1"], temperatures["4"]);
}

// The threads a run of the program started: every one the process started (strace's count of
// the clone calls that made one), and the solver library's own count from the solver log the run
// kept (its last call's "library threads: N started in the process"; 0 when it logged none).
struct ThreadStarts {
  long process = 0;
  long library = 0;
};

std::optional<ThreadStarts> threadStartsOfARun(const TempDir& dir, const std::string& model, const char* processors) {
  ProgramCall call;
  call.program = kStrace;
  const std::string trace = dir.file("starts.txt");
  call.arguments = {"-f", "-qq", "-z", "-e", "trace=clone,clone3,fork,vfork", "-o", trace, VORBIX_PROGRAM, model, "-o",
                    "autoexit"};
  call.changes = {{"NUMBER_OF_PROCESSORS", processors}, {"KIVO_PROCESSEXIT", ""}, {"KIVO_DEBUG", ""}};
  call.keepOutput = true;
  const ProgramOutcome outcome = runToEnd(dir, call);
  EXPECT_EQ(outcome.status, std::optional<int>(0)) << outcome.err;
  if (outcome.status != std::optional<int>(0)) return std::nullopt;
  ThreadStarts starts;
  std::istringstream lines(readFile(trace));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("clone") != std::string::npos || line.find("fork") != std::string::npos) ++starts.process;
  }
  const std::filesystem::path work = dir.path() / "work";
  const std::string key = "library threads: ";
  for (const auto& entry : std::filesystem::directory_iterator(work)) {
    if (entry.path().extension() != ".clg") continue;
    const std::string clg = readFile(entry.path().string());
    const size_t at = clg.rfind(key);
    if (at != std::string::npos) {
      EXPECT_EQ(std::sscanf(clg.c_str() + at + key.size(), "%ld", &starts.library), 1);
    }
  }
  return starts;
}

// Threads are started once in a run, and not for work that does not pay for them. Against the same
// run on one thread (whose process starts its few threads of its own, which run on every count), a
// run on four starts none of the solver library's threads (its log tells how many: these solutions
// are too small to share) and, of the worker pool's, at most the three beside the calling thread,
// once: for the tied modal run (a single element pass of 46 elements) none as a rule, though a
// busy machine that slows the lone thread's first elements may make their start pay (the pass
// weighs it by time, so the count is not fixed); for the transient conduction of the 18 x 5 x 5
// beam (some 80 passes of 450 elements and 80 solutions) at least one.
TEST(ElementThreadsRun, ThreadsStartOnceAndNotForWorkThatDoesNotPayForThem) {
  {
    TempDir dir;
    if (!straceFollows(dir)) GTEST_SKIP() << "strace cannot follow a program here";
  }
  struct Case {
    const char* name;
    long poolAtLeast, poolAtMost;
  };
  const Case cases[] = {{"tied modal", 0, 3}, {"transient conduction", 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, ThreadStarts> starts;
    for (const char* processors : {"1", "4"}) {
      SCOPED_TRACE(processors);
      TempDir dir;
      std::string model;
      if (std::string(c.name) == "tied modal") {
        model = writeTiedModalModel(dir);
      } else {
        examples::CantileverData beam;
        beam.poisson = 0.3;
        examples::Job job = examples::hexaCantilever(18, 5, 5, beam);
        job.xmd = transientConductionBeamXmd(4, 0.1, 0.01);
        model = dir.file(job.name + ".xmd");
        writeFile(model, job.xmd);
        writeFile(dir.file(job.name + ".fe"), job.fe);
        writeFile(dir.file(job.name + ".geo"), job.geo);
      }
      const std::optional<ThreadStarts> run = threadStartsOfARun(dir, model, processors);
      ASSERT_TRUE(run);
      starts[processors] = *run;
    }
    EXPECT_EQ(starts["1"].library, 0);
    EXPECT_EQ(starts["4"].library, 0);
    const long pool = starts["4"].process - starts["1"].process - starts["4"].library;
    EXPECT_GE(pool, c.poolAtLeast) << starts["4"].process << " against " << starts["1"].process << ", library "
                                   << starts["4"].library;
    EXPECT_LE(pool, c.poolAtMost) << starts["4"].process << " against " << starts["1"].process << ", library "
                                  << starts["4"].library;
  }
}

}  // namespace
}  // namespace vorbix::test
