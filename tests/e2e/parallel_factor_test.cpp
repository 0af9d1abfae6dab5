// The supernodal factorisation of a real run spread over the run's threads where its work pays
// for them: the solver log tells how (subtrees of the elimination tree, then the top shared by
// all). A cantilever of 9,000 equations is factorised and solved on three threads, its tip
// deflection the beam solution's; a bar of a few hundred equations stays on one thread whatever
// the run's count, its displacements the closed form of the uniaxial bar. Either is the same to
// the last bit on one thread and on three, the cantilever's logged residual too. A cantilever of
// wider cross sections is the same on one, three and eight threads, and one of wider still (whose
// factor leaves pages above its diagonal untouched) on one and eight. A cantilever
// solved by Newton iterations, which take what the first factorisation kept, is the same on one
// thread and on four, and with the block of its factor values kept from call to call or mapped
// afresh.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>

#include "example_jobs.h"
#include "program_run.h"
#include "solver_log_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// Two runs' displacements, the same to the last bit.
void expectSameBits(const std::map<int32_t, Point>& a, const std::map<int32_t, Point>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [id, ua] : a) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(ua[c], b.at(id)[c]) << id << " " << c;
  }
}

// The logged residual |K u - f| / |f| of a run's solution, below 1e-9: its text, which two runs
// whose products with K are summed in the same order give alike to the last digit.
std::string loggedResidual(const std::string& clg) {
  const std::size_t at = clg.find("relative residual ");
  EXPECT_NE(at, std::string::npos) << clg;
  if (at == std::string::npos) return {};
  EXPECT_LT(std::strtod(clg.c_str() + at + 18, nullptr), 1e-9) << clg;
  return clg.substr(at, clg.find(',', at) - at);
}

// A cantilever run's displacements, the mean deflection of its loaded end within 3 % of the beam
// solution with shear (hexa8 of these proportions is within a few percent; 3.1 % on 40 x 4 x 4).
std::map<int32_t, Point> cantileverDisplacements(const TempDir& dir, const examples::Job& job,
                                                 const examples::CantileverData& beam) {
  const std::map<int32_t, Point> nodes = meshNodes(dir.file(job.name + ".fe"));
  const std::map<int32_t, Point> u = lastStepDisplacements(dir.file(job.name + ".oub"));
  EXPECT_EQ(u.size(), nodes.size());
  if (u.size() != nodes.size()) return u;
  EXPECT_NEAR(meanEndDeflection(nodes, u, beam.length), beam.tipDeflection(), 0.03 * beam.tipDeflection());
  return u;
}

TEST(ParallelFactor, BarOnOneAndThreeThreadsGivesTheClosedFormBitForBit) {
  examples::BarData bar;
  bar.elements = 60;
  bar.length = 60.0;
  std::map<std::string, std::map<int32_t, Point>> results;
  for (const char* processors : {"1", "3"}) {
    SCOPED_TRACE(processors);
    TempDir dir;
    const examples::Job job = examples::uniaxialBar(bar);
    const SolverLogRun run = runKeepingSolverLog(dir, job, processors);
    ASSERT_EQ(run.status, 0);
    const std::string& clg = run.clg;
    ASSERT_FALSE(clg.empty()) << "no solver log kept in the working folder";
    // Too small a factorisation for more threads to pay: one thread takes the whole tree as its
    // top.
    const std::string layout = "direct: factor threads 1: ";
    const std::size_t at = clg.find(layout);
    ASSERT_NE(at, std::string::npos) << clg;
    EXPECT_EQ(std::strtol(clg.c_str() + at + layout.size(), nullptr, 10), 0) << clg;

    const std::map<int32_t, Point> u = barDisplacementsOnTheClosedForm(dir, job, bar);
    results[processors] = u;
  }
  ASSERT_EQ(results.size(), 2u);
  expectSameBits(results["1"], results["3"]);
}

// A hexa8 cantilever of 40 x `across` x `across` elements run on every thread count of `counts`:
// the displacements and the logged residual are the same to the last bit as on the first count, and
// the tip deflection is the beam solution's; `check` looks at each run's solver log as well.
void expectCantileverAlikeOnThreads(int across, const examples::CantileverData& beam,
                                    std::initializer_list<const char*> counts,
                                    const std::function<void(const std::string&, const std::string&)>& check) {
  std::map<std::string, std::map<int32_t, Point>> results;
  std::map<std::string, std::string> residuals;
  for (const char* processors : counts) {
    SCOPED_TRACE(processors);
    TempDir dir;
    const examples::Job job = examples::hexaCantilever(40, across, across, beam);
    const SolverLogRun run = runKeepingSolverLog(dir, job, processors);
    ASSERT_EQ(run.status, 0);
    const std::string& clg = run.clg;
    ASSERT_FALSE(clg.empty()) << "no solver log kept in the working folder";
    check(processors, clg);
    // The solution's product with K is summed over the run's threads in the order of one: the
    // same residual text on any thread count, and round-off.
    residuals[processors] = loggedResidual(clg);
    results[processors] = cantileverDisplacements(dir, job, beam);
  }
  ASSERT_EQ(results.size(), counts.size());
  const std::string first = *counts.begin();
  for (const auto& [processors, u] : results) {
    SCOPED_TRACE(processors);
    expectSameBits(results[first], u);
    EXPECT_EQ(residuals[first], residuals[processors]);
  }
}

TEST(ParallelFactor, CantileverOnOneAndThreeThreadsGivesTheBeamSolutionBitForBit) {
  examples::CantileverData beam;
  beam.poisson = 0.3;
  beam.load = 2.5;
  expectCantileverAlikeOnThreads(8, beam, {"1", "3"}, [](const std::string& processors, const std::string& clg) {
    // One thread takes the whole tree as its top; three share out subtrees first, and solve on
    // three.
    const std::string layout = "direct: factor threads " + processors + ": ";
    const std::size_t at = clg.find(layout);
    ASSERT_NE(at, std::string::npos) << clg;
    const long subtrees = std::strtol(clg.c_str() + at + layout.size(), nullptr, 10);
    if (processors == "1") {
      EXPECT_EQ(subtrees, 0) << clg;
    } else {
      EXPECT_GE(subtrees, 3) << clg;
    }
    EXPECT_NE(clg.find("solutions on " + processors + " threads"), std::string::npos) << clg;
  });
}

// A cantilever of 12 x 12 elements across (20,787 equations): the separators of its top are cross
// sections of 507 equations, wider than one group of columns a descendant's update is gathered in
// (384), so its top supernodes are gathered a group at a time, shared between threads, and take
// many updates in place. On one, three and eight threads the displacements and the logged residual
// are the same to the last bit, and the tip deflection is the beam solution's.
TEST(ParallelFactor, CantileverOfWideSeparatorsOnOneThreeAndEightThreadsGivesTheBeamSolutionBitForBit) {
  examples::CantileverData beam;
  beam.poisson = 0.3;
  beam.load = 1.5;
  expectCantileverAlikeOnThreads(12, beam, {"1", "3", "8"}, [](const std::string& processors, const std::string& clg) {
    EXPECT_NE(clg.find("direct: factor threads " + processors + ": "), std::string::npos) << clg;
  });
}

// A cantilever of 14 x 14 elements across (27,000 equations): its top supernodes are cross sections
// of 675 equations, so a column's part above their diagonal holds whole pages of the factor's
// block, which the factorisation leaves untouched; the block (over 100 MB) goes back to the system
// a slice a thread on eight threads. On one thread and on eight the displacements and the logged
// residual are the same to the last bit, and the tip deflection is the beam solution's.
TEST(ParallelFactor, CantileverOfSeparatorsWiderThanAPageOnOneAndEightThreadsGivesTheBeamSolutionBitForBit) {
  examples::CantileverData beam;
  beam.poisson = 0.3;
  beam.load = 2.0;
  expectCantileverAlikeOnThreads(14, beam, {"1", "8"}, [](const std::string&, const std::string& clg) {
    EXPECT_NE(clg.find("equations 27000,"), std::string::npos) << clg;
    EXPECT_NE(clg.find("direct: supernodal LL'"), std::string::npos) << clg;
  });
}

// A cantilever of a von Mises material that stays elastic (its yield stress far above the clamp's
// bending stress 6 P L / (b h^2) = 150), solved by Newton's method to a tight tolerance.
examples::CantileverData elasticNewtonCantilever() {
  examples::CantileverData beam;
  beam.poisson = 0.3;
  beam.load = 2.5;
  beam.yieldStress = 1e6;
  beam.hardening = 20000.0;
  beam.tolerance = 1e-12;
  beam.iterations = 8;
  return beam;
}

// A cantilever of a von Mises material that stays elastic, solved by Newton's method: the
// iterations factorise matrices of the same pattern, so the calls after the first take the kept
// analysis, the kept structure, the kept plan of the reduction and the places of the entries (its
// 432,000 element values are read and added on one thread: too few to add while they are read).
// The results on one thread and on four are the same to the last bit, and the tip deflection is
// the beam solution's.
TEST(ParallelFactor, NewtonIterationsOfOnePatternOnOneAndFourThreadsGiveTheBeamSolutionBitForBit) {
  const examples::CantileverData beam = elasticNewtonCantilever();
  std::map<std::string, std::map<int32_t, Point>> results;
  for (const char* processors : {"1", "4"}) {
    SCOPED_TRACE(processors);
    TempDir dir;
    const examples::Job job = examples::hexaCantilever(40, 6, 6, beam);
    const SolverLogRun run = runKeepingSolverLog(dir, job, processors);
    ASSERT_EQ(run.status, 0);
    const std::string& clg = run.clg;
    ASSERT_FALSE(clg.empty()) << "no solver log kept in the working folder";
    EXPECT_NE(clg.find("call 2:"), std::string::npos) << clg;
    EXPECT_NE(clg.find("kept from the last call (same pattern)"), std::string::npos) << clg;
    if (std::string(processors) == "4") {
      // The factorisation spread over more than one thread.
      EXPECT_EQ(clg.find("direct: factor threads 1:"), std::string::npos) << clg;
    }
    results[processors] = cantileverDisplacements(dir, job, beam);
  }
  ASSERT_EQ(results.size(), 2u);
  expectSameBits(results["1"], results["4"]);
}

// Newton iterations of a cantilever whose factor values (about 55 MB) lie in a block of the
// system's: under the tests' memory limit (2,000 MB) the block of one call's factor is kept and
// cleared for the next call's, under one it is a large share of (600 MB) every call maps a fresh
// block. The results are the same to the last bit, and the tip deflection is the beam solution's.
TEST(ParallelFactor, NewtonIterationsInTheKeptFactorBlockGiveTheBitsOfFreshBlocksAndTheBeamSolution) {
  const examples::CantileverData beam = elasticNewtonCantilever();
  const examples::Job job = examples::hexaCantilever(80, 8, 8, beam);
  std::map<std::string, std::map<int32_t, Point>> results;
  for (const char* limit : {"2000", "600"}) {
    SCOPED_TRACE(limit);
    TempDir dir;
    writeFile(dir.file(job.name + ".xmd"), job.xmd);
    writeFile(dir.file(job.name + ".fe"), job.fe);
    writeFile(dir.file(job.name + ".geo"), job.geo);
    const std::optional<int> status = runProgram(dir, dir.file(job.name + ".xmd"), false,
                                                 {{"KIVO_DEBUG", ""}, {"NUMBER_OF_PROCESSORS", "4"}, {"KIVO_MAXMEMORY", limit}});
    ASSERT_EQ(status, 0);
    std::string clg;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "work"))
      if (entry.path().extension() == ".clg") clg = readFile(entry.path().string());
    ASSERT_FALSE(clg.empty()) << "no solver log kept in the working folder";
    EXPECT_NE(clg.find("call 2:"), std::string::npos) << clg;
    // Factors of 32 MB and more have a block of their own: this one is well above.
    const std::size_t at = clg.find("factor entries ");
    ASSERT_NE(at, std::string::npos) << clg;
    EXPECT_GT(8.0 * std::strtod(clg.c_str() + at + 15, nullptr), 40e6) << clg;
    results[limit] = cantileverDisplacements(dir, job, beam);
  }
  ASSERT_EQ(results.size(), 2u);
  expectSameBits(results["2000"], results["600"]);
}

}  // namespace
}  // namespace vorbix::test
